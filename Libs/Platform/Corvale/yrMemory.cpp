// Cross-boundary allocator: plain malloc/free on both sides.
#include "yrMemory.h"

#include <stdlib.h>
#include <string.h>

extern "C" {

void* yrMalloc(size_t aSize) { return malloc(aSize > 0 ? aSize : 1); }

void* yrCalloc(size_t aCount, size_t aSize) {
  if (aCount == 0 || aSize == 0) return calloc(1, 1);
  return calloc(aCount, aSize);  // calloc checks the product for overflow
}

void* yrRealloc(void* aPointer, size_t aSize) { return realloc(aPointer, aSize > 0 ? aSize : 1); }

void yrFree(void* aPointer) { free(aPointer); }

char* yrStrDup(const char* aText) { return aText != nullptr ? strdup(aText) : nullptr; }

}  // extern "C"
