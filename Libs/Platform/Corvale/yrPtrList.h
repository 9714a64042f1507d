// Ordered list of pointers; it owns nothing (the caller frees the pointed-to items).
#pragma once

#include <stddef.h>

#include <vector>

class yrPtrList {
public:
  static constexpr size_t npos = static_cast<size_t>(-1);

  size_t GetCount() const { return mItems.size(); }
  bool IsEmpty() const { return mItems.empty(); }
  void* Get(size_t anIndex) const { return anIndex < mItems.size() ? mItems[anIndex] : nullptr; }
  template <class T> T* GetAs(size_t anIndex) const { return static_cast<T*>(Get(anIndex)); }
  void* GetFirst() const { return Get(0); }
  void* GetLast() const { return mItems.empty() ? nullptr : mItems.back(); }

  void Append(void* anItem) { mItems.push_back(anItem); }
  void Prepend(void* anItem) { mItems.insert(mItems.begin(), anItem); }
  // anIndex beyond the end appends.
  void Insert(size_t anIndex, void* anItem) {
    mItems.insert(anIndex < mItems.size() ? mItems.begin() + static_cast<std::ptrdiff_t>(anIndex) : mItems.end(), anItem);
  }
  // Returns the removed pointer (null for a bad index).
  void* RemoveAt(size_t anIndex) {
    if (anIndex >= mItems.size()) return nullptr;
    void* theItem = mItems[anIndex];
    mItems.erase(mItems.begin() + static_cast<std::ptrdiff_t>(anIndex));
    return theItem;
  }
  // Removes the first occurrence; false when absent.
  bool Remove(void* anItem) {
    size_t theIndex = Find(anItem);
    if (theIndex == npos) return false;
    RemoveAt(theIndex);
    return true;
  }
  size_t Find(const void* anItem) const {
    for (size_t i = 0; i < mItems.size(); ++i)
      if (mItems[i] == anItem) return i;
    return npos;
  }
  void Clear() { mItems.clear(); }

  std::vector<void*>::const_iterator begin() const { return mItems.begin(); }
  std::vector<void*>::const_iterator end() const { return mItems.end(); }

private:
  std::vector<void*> mItems;
};
