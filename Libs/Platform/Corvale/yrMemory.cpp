// Cross-boundary allocator: plain malloc/free on both sides.
#include "yrMemory.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

extern "C" {

void* yrMalloc(size_t aSize) { return malloc(aSize > 0 ? aSize : 1); }

void* yrCalloc(size_t aCount, size_t aSize) {
  if (aCount == 0 || aSize == 0) return calloc(1, 1);
  return calloc(aCount, aSize);  // calloc checks the product for overflow
}

void* yrRealloc(void* aPointer, size_t aSize) { return realloc(aPointer, aSize > 0 ? aSize : 1); }

void yrFree(void* aPointer) { free(aPointer); }

char* yrStrDup(const char* aText) { return aText != nullptr ? strdup(aText) : nullptr; }

int yrMemory_GiveBackLargeBlocks(size_t aSize) {
#if defined(__GLIBC__)
  // A fixed mapping threshold also stops it from growing with the blocks freed.
  return aSize <= static_cast<size_t>(INT_MAX) && mallopt(M_MMAP_THRESHOLD, static_cast<int>(aSize)) == 1;
#else
  (void)aSize;
  return 0;
#endif
}

}  // extern "C"
