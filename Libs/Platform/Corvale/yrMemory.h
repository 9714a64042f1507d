// Allocator for records that cross the plug-in boundary: both sides use plain malloc/free, so a record
// made by one library can be freed by the other.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void* yrMalloc(size_t aSize);
void* yrCalloc(size_t aCount, size_t aSize);  // zero-filled; null on overflow
void* yrRealloc(void* aPointer, size_t aSize);
void yrFree(void* aPointer);
char* yrStrDup(const char* aText);  // null gives null

#ifdef __cplusplus
}
#endif
