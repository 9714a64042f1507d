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

// Blocks of aSize bytes or more are mapped on their own and go back to the system as soon as they are freed.
// Without it the system's allocator raises that size to the largest block freed so far (up to 32 MB), and each
// thread keeps what it freed below it for itself: a few threads that once decoded a large picture would hold
// that memory for good. For the whole process; whether the allocator took it (a sanitizer's does not).
int yrMemory_GiveBackLargeBlocks(size_t aSize);

#ifdef __cplusplus
}
#endif
