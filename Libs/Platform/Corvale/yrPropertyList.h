// Key-value list that crosses the plug-in boundary (the server hands its environment to plug-ins).
// Plain C functions over an opaque record; free it only with yrPropertyList_Delete.
// Keys are case-sensitive; they keep the order in which they were first set (setting an existing key
// replaces its value and type in place). Text values are copied.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct yrPropertyList yrPropertyList;

typedef enum {
  kyrProperty_None = 0,  // no such key
  kyrProperty_String = 1,
  kyrProperty_UInt32 = 2,
  kyrProperty_Pointer = 3
} yrPropertyType;

yrPropertyList* yrPropertyList_New(void);
void yrPropertyList_Delete(yrPropertyList* aList);  // null is fine

// Return 1 on success, 0 on a null list or key (or memory failure). A null text is stored as "".
int yrPropertyList_SetString(yrPropertyList* aList, const char* aKey, const char* aText);
int yrPropertyList_SetUInt32(yrPropertyList* aList, const char* aKey, uint32_t aValue);
int yrPropertyList_SetPointer(yrPropertyList* aList, const char* aKey, void* aPointer);

// Null when missing or of another type; the text stays owned by the list until the key changes.
const char* yrPropertyList_GetString(const yrPropertyList* aList, const char* aKey);
// 1 and *aValue set when the key holds a 32-bit value; 0 otherwise (*aValue untouched).
int yrPropertyList_GetUInt32(const yrPropertyList* aList, const char* aKey, uint32_t* aValue);
// 1 and *aPointer set when the key holds a pointer (which may be null); 0 otherwise.
int yrPropertyList_GetPointer(const yrPropertyList* aList, const char* aKey, void** aPointer);

yrPropertyType yrPropertyList_GetType(const yrPropertyList* aList, const char* aKey);
int yrPropertyList_Has(const yrPropertyList* aList, const char* aKey);
int yrPropertyList_Remove(yrPropertyList* aList, const char* aKey);  // 1 when it was there
uint32_t yrPropertyList_GetCount(const yrPropertyList* aList);
// Key at a position in set order; null beyond the end.
const char* yrPropertyList_GetKeyAt(const yrPropertyList* aList, uint32_t anIndex);

#ifdef __cplusplus
}
#endif
