// Growable array of pointers that crosses the plug-in boundary: plain C functions over an opaque record.
// The array frees its items with the free function given at creation (none: items are not freed).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct yrArray yrArray;
typedef void (*yrArray_FreeFunc)(void* anItem);

yrArray* yrArray_New(yrArray_FreeFunc aFree);
// Frees every item, then the array. Null is fine.
void yrArray_Delete(yrArray* anArray);
// 1 when appended; 0 on a null array or when memory runs out (the item is then not taken).
int yrArray_Append(yrArray* anArray, void* anItem);
uint32_t yrArray_GetCount(const yrArray* anArray);
// Null beyond the end.
void* yrArray_Get(const yrArray* anArray, uint32_t anIndex);
// Removes the item without freeing it and returns it (null beyond the end).
void* yrArray_Take(yrArray* anArray, uint32_t anIndex);

#ifdef __cplusplus
}
#endif
