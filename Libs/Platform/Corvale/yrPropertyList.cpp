// Key-value list for the plug-in boundary.
#include "yrPropertyList.h"

#include "yrMemory.h"

#include <string.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {
struct ObjectFree {
  yrPropertyList_FreeFunc mFree = nullptr;
  void operator()(void* anObject) const {
    if (mFree != nullptr && anObject != nullptr) mFree(anObject);
  }
};
typedef std::unique_ptr<void, ObjectFree> ObjectPtr;
}  // namespace

struct yrPropertyList {
  struct Entry {
    // Made in place in the list: a key of a few bytes is copied once, not built and then moved. The
    // second form copies an entry but its object, which the caller cloned.
    Entry(const char* aKey, size_t aLength) : mKey(aKey, aLength) {}
    Entry(const Entry& anEntry, ObjectPtr&& anObject)
        : mKey(anEntry.mKey), mType(anEntry.mType), mText(anEntry.mText), mValue(anEntry.mValue),
          mPointer(anEntry.mPointer), mObject(std::move(anObject)),
          mClone(anEntry.mType == kyrProperty_Object ? anEntry.mClone : nullptr) {}
    std::string mKey;
    yrPropertyType mType = kyrProperty_None;
    std::string mText;
    uint64_t mValue = 0;
    void* mPointer = nullptr;
    ObjectPtr mObject;
    yrPropertyList_CloneFunc mClone = nullptr;
  };
  static constexpr size_t kUsualEntries = 16;
  std::vector<Entry> mEntries;
  // Each entry's key packed as its length and first four bytes, in the same order: a look-up scans
  // these few words rather than every entry's key text (a resource's list has two dozen entries).
  std::vector<uint64_t> mPackedKeys;
  // Taken by every change and by the copying readers, so that a key changed while the list is in use
  // (the PIN of the URI locks) can be read safely by copy. Not taken for a list of one thread.
  mutable std::mutex mLock;
  bool mfShared = true;

  static uint64_t PackKey(const char* aKey, size_t aLength) {
    uint32_t theHead = 0;
    memcpy(&theHead, aKey, aLength < 4 ? aLength : 4);
    return (static_cast<uint64_t>(aLength) << 32) | theHead;
  }

  Entry* Find(const char* aKey) {
    const size_t theIndex = FindAt(aKey);
    return theIndex < mEntries.size() ? &mEntries[theIndex] : nullptr;
  }
  // The index of aKey's entry, the count when absent.
  size_t FindAt(const char* aKey) const { return FindAt(aKey, strlen(aKey)); }
  size_t FindAt(const char* aKey, size_t aLength) const {
    const uint64_t thePacked = PackKey(aKey, aLength);
    const size_t theCount = mPackedKeys.size();
    const uint64_t* theKeys = mPackedKeys.data();
    for (size_t i = 0; i < theCount; ++i) {
      if (theKeys[i] != thePacked) continue;
      if (aLength <= 4 || memcmp(mEntries[i].mKey.data(), aKey, aLength) == 0) return i;
    }
    return theCount;
  }
  const Entry* Find(const char* aKey) const { return const_cast<yrPropertyList*>(this)->Find(aKey); }

  // The entry for aKey, made at the end when new.
  Entry* Make(const char* aKey) {
    const size_t theLength = strlen(aKey);
    const size_t theIndex = FindAt(aKey, theLength);
    if (theIndex < mEntries.size()) return &mEntries[theIndex];
    return Append(aKey, theLength);
  }
  // A new entry for aKey, known to be absent, made at the end.
  Entry* Append(const char* aKey, size_t aLength) {
    // An object's list holds about a dozen entries: one allocation instead of several regrowths.
    if (mEntries.empty()) Reserve(kUsualEntries);
    mEntries.emplace_back(aKey, aLength);
    AddPackedKey(PackKey(aKey, aLength));
    return &mEntries.back();
  }
  void Reserve(size_t aCount) {
    mEntries.reserve(aCount);
    mPackedKeys.reserve(aCount);
  }
  // After an entry was added: its packed key, or the entry taken back when there is no room for it.
  void AddPackedKey(uint64_t aKey) {
    try {
      mPackedKeys.push_back(aKey);
    } catch (...) {
      mEntries.pop_back();
      throw;
    }
  }
};

namespace {

// The list's lock for a change or a copy, when other threads may use the list too.
class ListLock {
public:
  explicit ListLock(const yrPropertyList* aList) : mLock(aList->mfShared ? &aList->mLock : nullptr) {
    if (mLock != nullptr) mLock->lock();
  }
  ~ListLock() {
    if (mLock != nullptr) mLock->unlock();
  }
  ListLock(const ListLock&) = delete;
  ListLock& operator=(const ListLock&) = delete;

private:
  std::mutex* mLock;
};

template <class F>
int Guarded(F aFunction) {
  try {
    return aFunction();
  } catch (...) {  // no exception crosses the C boundary
    return 0;
  }
}

}  // namespace

extern "C" {

yrPropertyList* yrPropertyList_New(void) { return new (std::nothrow) yrPropertyList(); }

yrPropertyList* yrPropertyList_NewUnshared(void) {
  yrPropertyList* theList = new (std::nothrow) yrPropertyList();
  if (theList != nullptr) theList->mfShared = false;
  return theList;
}

void yrPropertyList_Delete(yrPropertyList* aList) { delete aList; }

int yrPropertyList_Reserve(yrPropertyList* aList, uint32_t aCount) {
  if (aList == nullptr) return 0;
  const ListLock theLock(aList);
  return Guarded([&] {
    aList->Reserve(aCount);
    return 1;
  });
}

int yrPropertyList_SetString(yrPropertyList* aList, const char* aKey, const char* aText) {
  if (aList == nullptr || aKey == nullptr) return 0;
  const ListLock theLock(aList);
  return Guarded([&] {
    const char* theText = aText != nullptr ? aText : "";
    const size_t theLength = strlen(aKey);
    const size_t theIndex = aList->FindAt(aKey, theLength);
    yrPropertyList::Entry* theEntry = nullptr;
    if (theIndex < aList->mEntries.size()) {
      // Assigned in place (a text of its own list, even its own old value, is safe to assign from).
      theEntry = &aList->mEntries[theIndex];
      theEntry->mText.assign(theText);
    } else if (aList->mEntries.size() < aList->mEntries.capacity()) {
      // A new entry that moves no other: aText stays where it is.
      theEntry = aList->Append(aKey, theLength);
      try {
        theEntry->mText.assign(theText);
      } catch (...) {  // no half-made entry stays
        aList->mEntries.pop_back();
        aList->mPackedKeys.pop_back();
        throw;
      }
    } else {
      // The list grows, and aText may be the text of one of its entries: copied first.
      std::string theCopy(theText);
      theEntry = aList->Append(aKey, theLength);
      theEntry->mText.swap(theCopy);
    }
    theEntry->mType = kyrProperty_String;
    theEntry->mValue = 0;
    theEntry->mPointer = nullptr;
    theEntry->mObject.reset();
    return 1;
  });
}

int yrPropertyList_SetUInt32(yrPropertyList* aList, const char* aKey, uint32_t aValue) {
  if (aList == nullptr || aKey == nullptr) return 0;
  const ListLock theLock(aList);
  return Guarded([&] {
    yrPropertyList::Entry* theEntry = aList->Make(aKey);
    theEntry->mType = kyrProperty_UInt32;
    theEntry->mText.clear();
    theEntry->mValue = aValue;
    theEntry->mPointer = nullptr;
    theEntry->mObject.reset();
    return 1;
  });
}

int yrPropertyList_SetPointer(yrPropertyList* aList, const char* aKey, void* aPointer) {
  if (aList == nullptr || aKey == nullptr) return 0;
  const ListLock theLock(aList);
  return Guarded([&] {
    yrPropertyList::Entry* theEntry = aList->Make(aKey);
    theEntry->mType = kyrProperty_Pointer;
    theEntry->mText.clear();
    theEntry->mValue = 0;
    theEntry->mPointer = aPointer;
    theEntry->mObject.reset();
    return 1;
  });
}

const char* yrPropertyList_GetString(const yrPropertyList* aList, const char* aKey) {
  if (aList == nullptr || aKey == nullptr) return nullptr;
  const yrPropertyList::Entry* theEntry = aList->Find(aKey);
  return theEntry != nullptr && theEntry->mType == kyrProperty_String ? theEntry->mText.c_str() : nullptr;
}

char* yrPropertyList_CopyString(const yrPropertyList* aList, const char* aKey) {
  if (aList == nullptr || aKey == nullptr) return nullptr;
  const ListLock theLock(aList);
  const yrPropertyList::Entry* theEntry = aList->Find(aKey);
  return theEntry != nullptr && theEntry->mType == kyrProperty_String ? yrStrDup(theEntry->mText.c_str()) : nullptr;
}

int yrPropertyList_GetUInt32(const yrPropertyList* aList, const char* aKey, uint32_t* aValue) {
  if (aList == nullptr || aKey == nullptr) return 0;
  const yrPropertyList::Entry* theEntry = aList->Find(aKey);
  if (theEntry == nullptr || theEntry->mType != kyrProperty_UInt32) return 0;
  if (aValue != nullptr) *aValue = static_cast<uint32_t>(theEntry->mValue);
  return 1;
}

int yrPropertyList_GetPointer(const yrPropertyList* aList, const char* aKey, void** aPointer) {
  if (aList == nullptr || aKey == nullptr) return 0;
  const yrPropertyList::Entry* theEntry = aList->Find(aKey);
  if (theEntry == nullptr || theEntry->mType != kyrProperty_Pointer) return 0;
  if (aPointer != nullptr) *aPointer = theEntry->mPointer;
  return 1;
}

int yrPropertyList_SetUInt64(yrPropertyList* aList, const char* aKey, uint64_t aValue) {
  if (aList == nullptr || aKey == nullptr) return 0;
  const ListLock theLock(aList);
  return Guarded([&] {
    yrPropertyList::Entry* theEntry = aList->Make(aKey);
    theEntry->mType = kyrProperty_UInt64;
    theEntry->mText.clear();
    theEntry->mValue = aValue;
    theEntry->mPointer = nullptr;
    theEntry->mObject.reset();
    return 1;
  });
}

int yrPropertyList_SetObject(yrPropertyList* aList, const char* aKey, void* anObject, yrPropertyList_CloneFunc aClone,
                             yrPropertyList_FreeFunc aFree) {
  if (aList == nullptr || aKey == nullptr || anObject == nullptr) return 0;
  ObjectPtr theObject(anObject, ObjectFree{aFree});
  const ListLock theLock(aList);
  return Guarded([&] {
    yrPropertyList::Entry* theEntry = aList->Make(aKey);
    theEntry->mType = kyrProperty_Object;
    theEntry->mText.clear();
    theEntry->mValue = 0;
    theEntry->mPointer = nullptr;
    theEntry->mObject = std::move(theObject);  // frees an object stored before under the key
    theEntry->mClone = aClone;
    return 1;
  });
}

int yrPropertyList_GetUInt64(const yrPropertyList* aList, const char* aKey, uint64_t* aValue) {
  if (aList == nullptr || aKey == nullptr) return 0;
  const yrPropertyList::Entry* theEntry = aList->Find(aKey);
  if (theEntry == nullptr || theEntry->mType != kyrProperty_UInt64) return 0;
  if (aValue != nullptr) *aValue = theEntry->mValue;
  return 1;
}

void* yrPropertyList_GetObject(const yrPropertyList* aList, const char* aKey) {
  if (aList == nullptr || aKey == nullptr) return nullptr;
  const yrPropertyList::Entry* theEntry = aList->Find(aKey);
  return theEntry != nullptr && theEntry->mType == kyrProperty_Object ? theEntry->mObject.get() : nullptr;
}

yrPropertyList* yrPropertyList_Duplicate(const yrPropertyList* aList) {
  if (aList == nullptr) return nullptr;
  std::unique_ptr<yrPropertyList> theCopy(new (std::nothrow) yrPropertyList());
  if (!theCopy) return nullptr;
  const ListLock theLock(aList);
  const int theResult = Guarded([&] {
    // A copy is mostly a template that gets a few more entries (a resource's URI, protocol, sizes).
    theCopy->Reserve(std::max(aList->mEntries.size() + 8, yrPropertyList::kUsualEntries));
    for (size_t i = 0; i < aList->mEntries.size(); ++i) {
      const yrPropertyList::Entry& theEntry = aList->mEntries[i];
      if (theEntry.mType != kyrProperty_Object) {
        theCopy->mEntries.emplace_back(theEntry, ObjectPtr());
        theCopy->AddPackedKey(aList->mPackedKeys[i]);
        continue;
      }
      if (theEntry.mClone == nullptr) continue;
      ObjectPtr theObject(theEntry.mClone(theEntry.mObject.get()), theEntry.mObject.get_deleter());
      if (!theObject) return 0;
      theCopy->mEntries.emplace_back(theEntry, std::move(theObject));
      theCopy->AddPackedKey(aList->mPackedKeys[i]);
    }
    return 1;
  });
  return theResult != 0 ? theCopy.release() : nullptr;
}

void yrPropertyList_Clear(yrPropertyList* aList) {
  if (aList == nullptr) return;
  const ListLock theLock(aList);
  aList->mEntries.clear();
  aList->mPackedKeys.clear();
}

yrPropertyType yrPropertyList_GetType(const yrPropertyList* aList, const char* aKey) {
  if (aList == nullptr || aKey == nullptr) return kyrProperty_None;
  const yrPropertyList::Entry* theEntry = aList->Find(aKey);
  return theEntry != nullptr ? theEntry->mType : kyrProperty_None;
}

int yrPropertyList_Has(const yrPropertyList* aList, const char* aKey) {
  return yrPropertyList_GetType(aList, aKey) != kyrProperty_None ? 1 : 0;
}

int yrPropertyList_Remove(yrPropertyList* aList, const char* aKey) {
  if (aList == nullptr || aKey == nullptr) return 0;
  const ListLock theLock(aList);
  const size_t theIndex = aList->FindAt(aKey);
  if (theIndex >= aList->mEntries.size()) return 0;
  aList->mEntries.erase(aList->mEntries.begin() + static_cast<std::ptrdiff_t>(theIndex));
  aList->mPackedKeys.erase(aList->mPackedKeys.begin() + static_cast<std::ptrdiff_t>(theIndex));
  return 1;
}

uint32_t yrPropertyList_GetCount(const yrPropertyList* aList) {
  return aList != nullptr ? static_cast<uint32_t>(aList->mEntries.size()) : 0;
}

const char* yrPropertyList_GetKeyAt(const yrPropertyList* aList, uint32_t anIndex) {
  if (aList == nullptr || anIndex >= aList->mEntries.size()) return nullptr;
  return aList->mEntries[anIndex].mKey.c_str();
}

int yrPropertyList_GetEntryAt(const yrPropertyList* aList, uint32_t anIndex, const char** aKey, yrPropertyType* aType,
                              const char** aText, uint64_t* aValue) {
  if (aList == nullptr || anIndex >= aList->mEntries.size()) return 0;
  const yrPropertyList::Entry& theEntry = aList->mEntries[anIndex];
  const bool fNumber = theEntry.mType == kyrProperty_UInt32 || theEntry.mType == kyrProperty_UInt64;
  if (aKey != nullptr) *aKey = theEntry.mKey.c_str();
  if (aType != nullptr) *aType = theEntry.mType;
  if (aText != nullptr) *aText = theEntry.mType == kyrProperty_String ? theEntry.mText.c_str() : nullptr;
  if (aValue != nullptr) *aValue = fNumber ? theEntry.mValue : 0;
  return 1;
}

}  // extern "C"
