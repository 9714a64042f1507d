// Key-value list that crosses the plug-in boundary (the server hands its environment to plug-ins).
// Plain C functions over an opaque record; free it only with yrPropertyList_Delete.
// Keys are case-sensitive; they keep the order in which they were first set (setting an existing key
// replaces its value and type in place). Text values are copied.
// Changes take the list's own lock. The getters that hand out the list's own text do not: use them for
// keys that stay as set up; a key that changes while others read it is read with
// yrPropertyList_CopyString.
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
  kyrProperty_Pointer = 3,
  kyrProperty_UInt64 = 4,
  kyrProperty_Object = 5  // owned value with its own copy and free functions
} yrPropertyType;

// Copy and free functions of an object value; a list owns its object values.
typedef void* (*yrPropertyList_CloneFunc)(const void* anObject);
typedef void (*yrPropertyList_FreeFunc)(void* anObject);

yrPropertyList* yrPropertyList_New(void);
// A list made, used and deleted by one thread: its changes take no lock. Its duplicates are ordinary lists.
yrPropertyList* yrPropertyList_NewUnshared(void);
void yrPropertyList_Delete(yrPropertyList* aList);  // null is fine
// Room for aCount entries, for a list that usually gets more than most (1 on success).
int yrPropertyList_Reserve(yrPropertyList* aList, uint32_t aCount);

// Return 1 on success, 0 on a null list or key (or memory failure). A null text is stored as "".
int yrPropertyList_SetString(yrPropertyList* aList, const char* aKey, const char* aText);
int yrPropertyList_SetUInt32(yrPropertyList* aList, const char* aKey, uint32_t aValue);
int yrPropertyList_SetPointer(yrPropertyList* aList, const char* aKey, void* aPointer);

int yrPropertyList_SetUInt64(yrPropertyList* aList, const char* aKey, uint64_t aValue);
// Takes anObject (freed with aFree when replaced, removed or when the list goes; cloned with aClone when
// the list is duplicated). aClone null: a duplicate does not carry the key. A null object is not stored
// (returns 0, and nothing is freed).
int yrPropertyList_SetObject(yrPropertyList* aList, const char* aKey, void* anObject, yrPropertyList_CloneFunc aClone,
                             yrPropertyList_FreeFunc aFree);

// Null when missing or of another type; the text stays owned by the list until the key changes.
const char* yrPropertyList_GetString(const yrPropertyList* aList, const char* aKey);
// A copy of the text, taken under the list's lock (free it with yrFree); null when missing or of
// another type (or when memory runs out).
char* yrPropertyList_CopyString(const yrPropertyList* aList, const char* aKey);
// 1 and *aValue set when the key holds a 32-bit value; 0 otherwise (*aValue untouched).
int yrPropertyList_GetUInt32(const yrPropertyList* aList, const char* aKey, uint32_t* aValue);
// 1 and *aPointer set when the key holds a pointer (which may be null); 0 otherwise.
int yrPropertyList_GetPointer(const yrPropertyList* aList, const char* aKey, void** aPointer);

// 1 and *aValue set when the key holds a 64-bit value; 0 otherwise (*aValue untouched).
int yrPropertyList_GetUInt64(const yrPropertyList* aList, const char* aKey, uint64_t* aValue);
// The object stored under the key (still owned by the list), or null.
void* yrPropertyList_GetObject(const yrPropertyList* aList, const char* aKey);

// A deep copy (object values cloned); null for a null list or when memory runs out.
yrPropertyList* yrPropertyList_Duplicate(const yrPropertyList* aList);
// Removes every key.
void yrPropertyList_Clear(yrPropertyList* aList);

yrPropertyType yrPropertyList_GetType(const yrPropertyList* aList, const char* aKey);
int yrPropertyList_Has(const yrPropertyList* aList, const char* aKey);
int yrPropertyList_Remove(yrPropertyList* aList, const char* aKey);  // 1 when it was there
uint32_t yrPropertyList_GetCount(const yrPropertyList* aList);
// Key at a position in set order; null beyond the end.
const char* yrPropertyList_GetKeyAt(const yrPropertyList* aList, uint32_t anIndex);
// The whole entry at a position in set order, for reading a list in one pass: 1 with its key, type,
// text (string entries, else null) and number (32- and 64-bit entries, else 0); 0 beyond the end. Any
// output may be null. Key and text stay owned by the list until the entry changes.
int yrPropertyList_GetEntryAt(const yrPropertyList* aList, uint32_t anIndex, const char** aKey, yrPropertyType* aType,
                              const char** aText, uint64_t* aValue);

// One entry, as read or set in bulk: a string entry's text in mText, a 32- or 64-bit entry's number in
// mValue (the other field null or 0 when read).
typedef struct {
  const char* mKey;
  const char* mText;
  uint64_t mValue;
  yrPropertyType mType;
} yrPropertyEntry;

// Up to aRoom entries in set order from position aFirst on, into anEntries, as yrPropertyList_GetEntryAt
// gives them one by one (a pointer or object entry with a null text and 0): how many (0 beyond the end or
// for a null list or array). The entries are copied under the lock of a list that others may change; the
// keys and texts stay owned by the list as with yrPropertyList_GetString.
uint32_t yrPropertyList_GetEntries(const yrPropertyList* aList, uint32_t aFirst, yrPropertyEntry* anEntries,
                                   uint32_t aRoom);
// Sets aCount string, 32- and 64-bit entries in one change, as the matching setters would one after the
// other: a key already in the list (or given twice) keeps its place and takes the last value; new keys go
// at the end in the given order. Cheaper than single sets when filling a list with many keys. 1 when every
// entry was set; 0 for a null list, or when an entry has a null key or another type (that entry is
// skipped, the others are set), or when memory runs out (the entries before are set).
int yrPropertyList_SetEntries(yrPropertyList* aList, const yrPropertyEntry* anEntries, uint32_t aCount);

#ifdef __cplusplus
}
#endif
