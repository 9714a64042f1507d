// Pointer array for the plug-in boundary.
#include "yrArray.h"

#include <new>
#include <vector>

// Keeps untyped pointers in a std::vector behind plain C functions. The free function stored at
// creation runs on whatever is still in the array at deletion, so an item removed with
// yrArray_Take escapes it and belongs to the caller.
struct yrArray {
  yrArray_FreeFunc mFree;
  std::vector<void*> mItems;
};

extern "C" {

yrArray* yrArray_New(yrArray_FreeFunc aFree) {
  yrArray* theArray = new (std::nothrow) yrArray();
  if (theArray != nullptr) theArray->mFree = aFree;
  return theArray;
}

void yrArray_Delete(yrArray* anArray) {
  if (anArray == nullptr) return;
  if (anArray->mFree != nullptr)
    for (void* theItem : anArray->mItems) anArray->mFree(theItem);
  delete anArray;
}

int yrArray_Append(yrArray* anArray, void* anItem) {
  if (anArray == nullptr) return 0;
  try {
    anArray->mItems.push_back(anItem);
  } catch (...) {  // no exception crosses the C boundary
    return 0;
  }
  return 1;
}

uint32_t yrArray_GetCount(const yrArray* anArray) {
  return anArray != nullptr ? static_cast<uint32_t>(anArray->mItems.size()) : 0;
}

void* yrArray_Get(const yrArray* anArray, uint32_t anIndex) {
  if (anArray == nullptr || anIndex >= anArray->mItems.size()) return nullptr;
  // A stored null looks the same as an index beyond the end; yrArray_GetCount tells the two apart.
  return anArray->mItems[anIndex];
}

void* yrArray_Take(yrArray* anArray, uint32_t anIndex) {
  if (anArray == nullptr || anIndex >= anArray->mItems.size()) return nullptr;
  void* theItem = anArray->mItems[anIndex];
  // Later items move down by one, so indexes above anIndex are no longer valid for the same items.
  anArray->mItems.erase(anArray->mItems.begin() + anIndex);
  return theItem;
}

}  // extern "C"
