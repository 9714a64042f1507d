// Key-value list for the plug-in boundary.
#include "yrPropertyList.h"

#include "yrMemory.h"

#include <string.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>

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
  // An entry holds no string object: its key and text live in the list's text store (below) or, for a
  // text that outgrew its room once the store holds much that is no longer used, in a block of its own.
  // A plain record, so the entries move and copy as bytes.
  struct Entry {
    const char* mKey;
    char* mText;  // null before the key's first text; kept (as room) while the key holds another type
    uint64_t mValue;
    void* mPointer;  // a pointer's value, or the object of an object entry
    yrPropertyList_FreeFunc mFree;
    yrPropertyList_CloneFunc mClone;
    // The key packed as its length and first four bytes: a look-up compares this word before the key.
    uint64_t mPacked;
    uint32_t KeyLength() const { return static_cast<uint32_t>(mPacked >> 32); }
    uint32_t mTextRoom;  // bytes at mText, its NUL included
    yrPropertyType mType : 8;
    bool mfOwnText;  // mText is a block of its own, not in the store
  };
  // Sixteen entries (an object's usual count) in one small block.
  static_assert(sizeof(Entry) <= 64, "a property list entry fits in 64 bytes");
  static constexpr size_t kUsualEntries = 16;
  static_assert(std::is_trivially_copyable<Entry>::value, "entries move as bytes");
  // The entries in set order: an array that only grows by reserve (which may throw), so that adding an
  // entry into reserved room is a plain store, and moving them on growth a plain copy.
  class Entries {
  public:
    Entries() = default;
    Entries(const Entries&) = delete;
    Entries& operator=(const Entries&) = delete;
    ~Entries() { ::operator delete(mData); }
    size_t size() const { return mSize; }
    size_t capacity() const { return mCapacity; }
    bool empty() const { return mSize == 0; }
    Entry* data() { return mData; }
    const Entry* data() const { return mData; }
    Entry& operator[](size_t anIndex) { return mData[anIndex]; }
    const Entry& operator[](size_t anIndex) const { return mData[anIndex]; }
    Entry* begin() { return mData; }
    Entry* end() { return mData + mSize; }
    const Entry* begin() const { return mData; }
    const Entry* end() const { return mData + mSize; }
    Entry& back() { return mData[mSize - 1]; }
    void reserve(size_t aCount) {
      if (aCount <= mCapacity) return;
      Entry* theData = static_cast<Entry*>(::operator new(aCount * sizeof(Entry)));
      if (mSize != 0) memcpy(static_cast<void*>(theData), mData, mSize * sizeof(Entry));
      ::operator delete(mData);
      mData = theData;
      mCapacity = aCount;
    }
    // Into room reserved before.
    void push_back(const Entry& anEntry) { mData[mSize++] = anEntry; }
    void pop_back() { --mSize; }
    void clear() { mSize = 0; }
    void erase(size_t anIndex) {
      memmove(static_cast<void*>(mData + anIndex), mData + anIndex + 1, (mSize - anIndex - 1) * sizeof(Entry));
      --mSize;
    }

  private:
    Entry* mData = nullptr;
    size_t mSize = 0;
    size_t mCapacity = 0;
  };
  Entries mEntries;
  // Taken by every change and by the copying readers, so that a key changed while the list is in use
  // (the PIN of the URI locks) can be read safely by copy. Not taken for a list of one thread.
  mutable std::mutex mLock;
  bool mfShared = true;
  // Some entry may hold a text block of its own or an object, to be freed with it; a list without (the
  // usual one) is freed without a look at its entries.
  bool mfMayHold = false;

  // The text store: blocks that never move, each filled from its start, the newest first. A list's keys
  // and texts take one or two allocations instead of one per long text, and a copy of a list one.
  // Bytes given up (a removed entry, a text moved to a larger room) are only reclaimed by a clear;
  // once they are many, texts that outgrow their room take blocks of their own, so a long-lived list
  // that keeps changing does not grow its store without end.
  struct Block {
    Block* mNext;
    size_t mRoom;
    size_t mUsed;
    char* Data() { return reinterpret_cast<char*>(this + 1); }
    const char* Data() const { return reinterpret_cast<const char*>(this + 1); }
  };
  static constexpr size_t kFirstBlock = 1024 - sizeof(Block);  // a block of 1 KB with its head
  static constexpr size_t kLargestBlock = 16384;
  static constexpr size_t kOwnText = 2048;       // a text this long or longer takes its own block
  static constexpr size_t kTolerableWaste = 1024;
  Block* mBlocks = nullptr;
  size_t mStoreUsed = 0;   // bytes handed out by the store
  size_t mStoreWaste = 0;  // of them, no longer used

  yrPropertyList() = default;
  yrPropertyList(const yrPropertyList&) = delete;
  yrPropertyList& operator=(const yrPropertyList&) = delete;
  ~yrPropertyList() {
    if (mfMayHold)
      for (Entry& theEntry : mEntries) Release(theEntry);
    FreeBlocks(nullptr);
  }

  // A key's length: the usual tag of four bytes without a call.
  static size_t LengthOf(const char* aKey) {
    if ((aKey[0] != '\0') && (aKey[1] != '\0') && (aKey[2] != '\0') && (aKey[3] != '\0') && (aKey[4] == '\0'))
      return 4;
    return strlen(aKey);
  }
  static uint64_t PackKey(const char* aKey, size_t aLength) {
    uint32_t theHead = 0;
    if (aLength >= 4) {
      memcpy(&theHead, aKey, 4);
    } else {
      for (size_t i = 0; i < aLength; ++i) theHead |= static_cast<uint32_t>(static_cast<unsigned char>(aKey[i])) << (8 * i);
    }
    return (static_cast<uint64_t>(aLength) << 32) | theHead;
  }
  // Where a key's look-up starts in mSlots: from its packed head and length and its last bytes, so that
  // keys of one head ("res@...", "upnp:...") spread.
  static size_t SlotOf(uint64_t aPacked, const char* aKey, size_t aLength) {
    uint32_t theTail = 0;
    if (aLength > 4) memcpy(&theTail, aKey + aLength - 4, 4);
    const uint64_t theHash = (aPacked ^ (static_cast<uint64_t>(theTail) << 21)) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(theHash >> 57);  // kSlots is 128
  }

  Entry* Find(const char* aKey) {
    const size_t theIndex = FindAt(aKey);
    return theIndex < mEntries.size() ? &mEntries[theIndex] : nullptr;
  }
  // The index of aKey's entry, the count when absent.
  size_t FindAt(const char* aKey) const { return FindAt(aKey, LengthOf(aKey)); }
  size_t FindAt(const char* aKey, size_t aLength) const {
    const uint64_t thePacked = PackKey(aKey, aLength);
    const size_t theCount = mEntries.size();
    const Entry* theEntries = mEntries.data();
    if (mfIndexed) {
      for (size_t theSlot = SlotOf(thePacked, aKey, aLength);; theSlot = (theSlot + 1) & (kSlots - 1)) {
        const size_t theIndex = mSlots[theSlot];
        if (theIndex == 0) return theCount;
        if ((theEntries[theIndex - 1].mPacked == thePacked) &&
            (aLength <= 4 || memcmp(theEntries[theIndex - 1].mKey, aKey, aLength) == 0))
          return theIndex - 1;
      }
    }
    for (size_t i = 0; i < theCount; ++i) {
      if (theEntries[i].mPacked != thePacked) continue;
      if (aLength <= 4 || memcmp(theEntries[i].mKey, aKey, aLength) == 0) return i;
    }
    return theCount;
  }
  const Entry* Find(const char* aKey) const { return const_cast<yrPropertyList*>(this)->Find(aKey); }

  // A list of more than a few entries finds a key through a small open-addressed table (each slot the
  // entry's index + 1, 0 when free), not by comparing every packed key: a resource's list is looked up
  // two or three times for each of its two dozen entries. Kept for lists of up to kIndexedEntries.
  static constexpr size_t kSlots = 128;
  static constexpr size_t kIndexedEntries = kSlots / 2;
  // Fewer are scanned as quickly. Most sets are of new keys, which a scan finds missing only after
  // comparing every entry, so a list is indexed from its third entry on.
  static constexpr size_t kScannedEntries = 2;
  uint8_t mSlots[kSlots] = {};
  bool mfIndexed = false;

  void IndexEntry(size_t anIndex) {
    const Entry& theEntry = mEntries[anIndex];
    size_t theSlot = SlotOf(theEntry.mPacked, theEntry.mKey, theEntry.KeyLength());
    while (mSlots[theSlot] != 0) theSlot = (theSlot + 1) & (kSlots - 1);
    mSlots[theSlot] = static_cast<uint8_t>(anIndex + 1);
  }
  // After entries were added (the new ones at the end), removed or cleared.
  void Reindex(bool afAdded) {
    const size_t theCount = mEntries.size();
    if ((theCount <= kScannedEntries) || (theCount > kIndexedEntries)) {
      if (mfIndexed) memset(mSlots, 0, sizeof(mSlots));
      mfIndexed = false;
      return;
    }
    if (mfIndexed && afAdded) {
      IndexEntry(theCount - 1);
      return;
    }
    memset(mSlots, 0, sizeof(mSlots));
    for (size_t i = 0; i < theCount; ++i) IndexEntry(i);
    mfIndexed = true;
  }

  // aSize bytes of the store (a new block when the newest has no room).
  char* Take(size_t aSize) {
    if ((mBlocks == nullptr) || (mBlocks->mRoom - mBlocks->mUsed < aSize)) {
      size_t theRoom = mBlocks != nullptr ? std::min(mBlocks->mRoom * 2, kLargestBlock) : kFirstBlock;
      AddBlock(std::max(theRoom, aSize));
    }
    char* theBytes = mBlocks->Data() + mBlocks->mUsed;
    mBlocks->mUsed += aSize;
    mStoreUsed += aSize;
    return theBytes;
  }
  void AddBlock(size_t aRoom) {
    Block* theBlock = static_cast<Block*>(::operator new(sizeof(Block) + aRoom));
    theBlock->mNext = mBlocks;
    theBlock->mRoom = aRoom;
    theBlock->mUsed = 0;
    mBlocks = theBlock;
  }
  // Frees every block but aKept.
  void FreeBlocks(Block* aKept) {
    for (Block* theBlock = mBlocks; theBlock != nullptr;) {
      Block* theNext = theBlock->mNext;
      if (theBlock != aKept) ::operator delete(theBlock);
      theBlock = theNext;
    }
    mBlocks = aKept;
    if (aKept != nullptr) {
      aKept->mNext = nullptr;
      aKept->mUsed = 0;
    }
    mStoreUsed = 0;
    mStoreWaste = 0;
  }
  // Room for a text of aSize bytes (its NUL included): from the store, or a block of its own when long
  // or when the store holds many bytes given up already.
  char* TakeText(size_t aSize, bool* afOwn) {
    *afOwn = WantsOwnText(aSize);
    return *afOwn ? new char[aSize] : Take(aSize);
  }
  void ReleaseText(Entry& anEntry) {
    if (anEntry.mText == nullptr) return;
    if (anEntry.mfOwnText)
      delete[] anEntry.mText;
    else
      mStoreWaste += anEntry.mTextRoom;
    anEntry.mText = nullptr;
    anEntry.mTextRoom = 0;
    anEntry.mfOwnText = false;
  }
  static void ReleaseObject(Entry& anEntry) {
    if (anEntry.mType != kyrProperty_Object) return;
    void* theObject = anEntry.mPointer;
    yrPropertyList_FreeFunc theFree = anEntry.mFree;
    anEntry.mType = kyrProperty_None;
    anEntry.mPointer = nullptr;
    anEntry.mFree = nullptr;
    anEntry.mClone = nullptr;
    if ((theObject != nullptr) && (theFree != nullptr)) theFree(theObject);
  }
  // What an entry holds besides the store's bytes (those are given up with the whole store).
  void Release(Entry& anEntry) {
    if (anEntry.mfOwnText) delete[] anEntry.mText;
    anEntry.mText = nullptr;
    anEntry.mfOwnText = false;
    ReleaseObject(anEntry);
  }

  // Room for one more entry, so that adding it cannot fail half way.
  void MakeRoom() {
    if (mEntries.size() < mEntries.capacity()) return;
    Reserve(std::max(kUsualEntries, mEntries.size() * 2));
  }
  void Reserve(size_t aCount) { mEntries.reserve(aCount); }
  // The entry for aKey, made at the end when new.
  Entry* Make(const char* aKey) { return Make(aKey, LengthOf(aKey)); }
  Entry* Make(const char* aKey, size_t aLength) {
    const size_t theIndex = FindAt(aKey, aLength);
    if (theIndex < mEntries.size()) return &mEntries[theIndex];
    return Append(aKey, aLength);
  }
  // A new entry for aKey, known to be absent, made at the end with no value.
  Entry* Append(const char* aKey, size_t aLength) { return Append(aKey, aLength, 0); }
  // The same with aTextRoom bytes of the store for its text right after its key (none for 0): a new
  // key and its text take one piece of the store.
  Entry* Append(const char* aKey, size_t aLength, size_t aTextRoom) {
    MakeRoom();
    char* theKey = Take(aLength + 1 + aTextRoom);
    if (aLength == 4)
      memcpy(theKey, aKey, 4);  // the usual tag: one word, not a call
    else
      memcpy(theKey, aKey, aLength);
    theKey[aLength] = '\0';
    mEntries.push_back(Entry{theKey, aTextRoom != 0 ? theKey + aLength + 1 : nullptr, 0, nullptr, nullptr, nullptr,
                             PackKey(aKey, aLength), static_cast<uint32_t>(aTextRoom), kyrProperty_None, false});
    Reindex(true);
    return &mEntries.back();
  }
  // Whether a text of aSize bytes takes a block of its own rather than room in the store.
  bool WantsOwnText(size_t aSize) const {
    return (aSize >= kOwnText) || ((mStoreWaste > kTolerableWaste) && (mStoreWaste * 2 > mStoreUsed));
  }
  // Takes back the entry just added, which holds no value yet.
  void DropLast() {
    mStoreWaste += mEntries.back().KeyLength() + 1;
    mEntries.pop_back();
    Reindex(false);
  }
  // Clears an entry's value for one of another type (the text's room is kept for a later text).
  static void SetType(Entry& anEntry, yrPropertyType aType) {
    ReleaseObject(anEntry);
    anEntry.mType = aType;
    anEntry.mValue = 0;
    anEntry.mPointer = nullptr;
  }

  // The setters' work, under the lock and with memory failures thrown (a failed set leaves no entry made
  // for it).
  void SetText(const char* aKey, size_t aLength, const char* aText) {
    const size_t theIndex = FindAt(aKey, aLength);
    const bool fNew = theIndex >= mEntries.size();
    const size_t theSize = strlen(aText) + 1;
    if (fNew && !WantsOwnText(theSize)) {
      // The usual set: a new key, and its text beside it. Nothing moves in the store: aText, even a
      // text of this list, is still there to copy.
      Entry* theEntry = Append(aKey, aLength, theSize);
      memcpy(theEntry->mText, aText, theSize);
      theEntry->mType = kyrProperty_String;
      return;
    }
    Entry* theEntry = fNew ? Append(aKey, aLength) : &mEntries[theIndex];
    if (theSize <= theEntry->mTextRoom) {
      // In the room of the old text (which aText may be, or a part of: memmove).
      memmove(theEntry->mText, aText, theSize);
    } else {
      // Nothing moves in the store: aText, even a text of this list, is still there to copy.
      bool fOwn = false;
      char* theRoom = nullptr;
      try {
        theRoom = TakeText(theSize, &fOwn);
      } catch (...) {  // no half-made entry stays
        if (fNew) DropLast();
        throw;
      }
      memcpy(theRoom, aText, theSize);
      ReleaseText(*theEntry);
      theEntry->mText = theRoom;
      theEntry->mTextRoom = static_cast<uint32_t>(theSize);
      theEntry->mfOwnText = fOwn;
      mfMayHold |= fOwn;
    }
    SetType(*theEntry, kyrProperty_String);
  }
  void SetNumber(const char* aKey, size_t aLength, yrPropertyType aType, uint64_t aValue) {
    const size_t theIndex = FindAt(aKey, aLength);
    Entry* theEntry = nullptr;
    if (theIndex < mEntries.size()) {
      theEntry = &mEntries[theIndex];
      SetType(*theEntry, aType);
    } else {
      theEntry = Append(aKey, aLength, 0);  // holds nothing yet
      theEntry->mType = aType;
    }
    theEntry->mValue = aValue;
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
    aList->SetText(aKey, yrPropertyList::LengthOf(aKey), aText != nullptr ? aText : "");
    return 1;
  });
}

int yrPropertyList_SetUInt32(yrPropertyList* aList, const char* aKey, uint32_t aValue) {
  if (aList == nullptr || aKey == nullptr) return 0;
  const ListLock theLock(aList);
  return Guarded([&] {
    aList->SetNumber(aKey, yrPropertyList::LengthOf(aKey), kyrProperty_UInt32, aValue);
    return 1;
  });
}

int yrPropertyList_SetPointer(yrPropertyList* aList, const char* aKey, void* aPointer) {
  if (aList == nullptr || aKey == nullptr) return 0;
  const ListLock theLock(aList);
  return Guarded([&] {
    yrPropertyList::Entry* theEntry = aList->Make(aKey);
    yrPropertyList::SetType(*theEntry, kyrProperty_Pointer);
    theEntry->mPointer = aPointer;
    return 1;
  });
}

const char* yrPropertyList_GetString(const yrPropertyList* aList, const char* aKey) {
  if (aList == nullptr || aKey == nullptr) return nullptr;
  const yrPropertyList::Entry* theEntry = aList->Find(aKey);
  return theEntry != nullptr && theEntry->mType == kyrProperty_String ? theEntry->mText : nullptr;
}

char* yrPropertyList_CopyString(const yrPropertyList* aList, const char* aKey) {
  if (aList == nullptr || aKey == nullptr) return nullptr;
  const ListLock theLock(aList);
  const yrPropertyList::Entry* theEntry = aList->Find(aKey);
  return theEntry != nullptr && theEntry->mType == kyrProperty_String ? yrStrDup(theEntry->mText) : nullptr;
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
    aList->SetNumber(aKey, yrPropertyList::LengthOf(aKey), kyrProperty_UInt64, aValue);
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
    yrPropertyList::SetType(*theEntry, kyrProperty_Object);  // frees an object stored before under the key
    theEntry->mPointer = theObject.release();
    theEntry->mFree = aFree;
    theEntry->mClone = aClone;
    aList->mfMayHold = true;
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
  return theEntry != nullptr && theEntry->mType == kyrProperty_Object ? theEntry->mPointer : nullptr;
}

yrPropertyList* yrPropertyList_Duplicate(const yrPropertyList* aList) {
  if (aList == nullptr) return nullptr;
  std::unique_ptr<yrPropertyList> theCopy(new (std::nothrow) yrPropertyList());
  if (!theCopy) return nullptr;
  const ListLock theLock(aList);
  const int theResult = Guarded([&] {
    const yrPropertyList::Entries& theEntries = aList->mEntries;
    // A list whose store is one block (the usual case) is copied with that block in one piece, its
    // entries pointing at the same places of the copy; otherwise key by key and text by text. Either
    // way one block, with room for the few entries a copy usually gets next (a resource's URI,
    // protocol, sizes), as it is mostly a template.
    constexpr size_t kRoomForMore = 512;
    const yrPropertyList::Block* const theSource =
        (aList->mBlocks != nullptr) && (aList->mBlocks->mNext == nullptr) ? aList->mBlocks : nullptr;
    size_t theBytes = 0;
    for (const yrPropertyList::Entry& theEntry : theEntries) {
      if (theSource == nullptr) theBytes += theEntry.KeyLength() + 1;
      if ((theEntry.mType == kyrProperty_String) && ((theSource == nullptr) || theEntry.mfOwnText))
        theBytes += strlen(theEntry.mText) + 1;
    }
    const size_t theShared = theSource != nullptr ? theSource->mUsed : 0;
    theCopy->AddBlock(theShared + theBytes + kRoomForMore);
    const char* const theFrom = theSource != nullptr ? theSource->Data() : nullptr;
    char* const theTo = theCopy->Take(theShared);
    if (theShared != 0) memcpy(theTo, theFrom, theShared);
    theCopy->mStoreWaste = theSource != nullptr ? aList->mStoreWaste : 0;
    theCopy->Reserve(std::max(theEntries.size() + 8, yrPropertyList::kUsualEntries));
    for (const yrPropertyList::Entry& theEntry : theEntries) {
      yrPropertyList::Entry theNew = theEntry;
      if (theEntry.mType == kyrProperty_Object) {
        if (theEntry.mClone == nullptr) {
          if (theSource != nullptr) theCopy->mStoreWaste += theEntry.KeyLength() + 1;
          continue;
        }
        theNew.mPointer = theEntry.mClone(theEntry.mPointer);
        if (theNew.mPointer == nullptr) return 0;
        theCopy->mfMayHold = true;
      }
      // Room was reserved: from here nothing can fail, and the copy owns the clone.
      const bool fShared = (theSource != nullptr) && !theEntry.mfOwnText;
      if (theSource != nullptr) {
        theNew.mKey = theTo + (theEntry.mKey - theFrom);
      } else {
        char* theKey = theCopy->Take(theEntry.KeyLength() + 1);
        memcpy(theKey, theEntry.mKey, theEntry.KeyLength() + 1);
        theNew.mKey = theKey;
      }
      theNew.mfOwnText = false;
      if (fShared && (theEntry.mText != nullptr)) {
        // The text, or the room kept for one, at its place in the copied block.
        theNew.mText = theTo + (theEntry.mText - theFrom);
      } else if (theEntry.mType == kyrProperty_String) {
        const size_t theSize = strlen(theEntry.mText) + 1;
        theNew.mText = theCopy->Take(theSize);
        memcpy(theNew.mText, theEntry.mText, theSize);
        theNew.mTextRoom = static_cast<uint32_t>(theSize);
      } else {
        theNew.mText = nullptr;
        theNew.mTextRoom = 0;
      }
      theCopy->mEntries.push_back(theNew);
    }
    if (theCopy->mEntries.size() == theEntries.size()) {
      // The same entries at the same places: the same table.
      memcpy(theCopy->mSlots, aList->mSlots, sizeof(theCopy->mSlots));
      theCopy->mfIndexed = aList->mfIndexed;
    } else {
      theCopy->Reindex(false);
    }
    return 1;
  });
  return theResult != 0 ? theCopy.release() : nullptr;
}

void yrPropertyList_Clear(yrPropertyList* aList) {
  if (aList == nullptr) return;
  const ListLock theLock(aList);
  if (aList->mfMayHold)
    for (yrPropertyList::Entry& theEntry : aList->mEntries) aList->Release(theEntry);
  aList->mfMayHold = false;
  aList->mEntries.clear();
  aList->Reindex(false);
  // The largest block (the newest) is kept for the list's next entries.
  aList->FreeBlocks(aList->mBlocks);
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
  yrPropertyList::Entry& theEntry = aList->mEntries[theIndex];
  aList->ReleaseText(theEntry);
  aList->mStoreWaste += theEntry.KeyLength() + 1;
  aList->ReleaseObject(theEntry);
  aList->mEntries.erase(theIndex);
  aList->Reindex(false);
  return 1;
}

uint32_t yrPropertyList_GetCount(const yrPropertyList* aList) {
  return aList != nullptr ? static_cast<uint32_t>(aList->mEntries.size()) : 0;
}

const char* yrPropertyList_GetKeyAt(const yrPropertyList* aList, uint32_t anIndex) {
  if (aList == nullptr || anIndex >= aList->mEntries.size()) return nullptr;
  return aList->mEntries[anIndex].mKey;
}

int yrPropertyList_GetEntryAt(const yrPropertyList* aList, uint32_t anIndex, const char** aKey, yrPropertyType* aType,
                              const char** aText, uint64_t* aValue) {
  if (aList == nullptr || anIndex >= aList->mEntries.size()) return 0;
  const yrPropertyList::Entry& theEntry = aList->mEntries[anIndex];
  const bool fNumber = theEntry.mType == kyrProperty_UInt32 || theEntry.mType == kyrProperty_UInt64;
  if (aKey != nullptr) *aKey = theEntry.mKey;
  if (aType != nullptr) *aType = theEntry.mType;
  if (aText != nullptr) *aText = theEntry.mType == kyrProperty_String ? theEntry.mText : nullptr;
  if (aValue != nullptr) *aValue = fNumber ? theEntry.mValue : 0;
  return 1;
}

uint32_t yrPropertyList_GetEntries(const yrPropertyList* aList, uint32_t aFirst, yrPropertyEntry* anEntries,
                                   uint32_t aRoom) {
  if (aList == nullptr || anEntries == nullptr) return 0;
  const ListLock theLock(aList);
  const size_t theCount = aList->mEntries.size();
  if (aFirst >= theCount) return 0;
  const uint32_t theTaken = static_cast<uint32_t>(std::min<size_t>(theCount - aFirst, aRoom));
  const yrPropertyList::Entry* theFrom = aList->mEntries.data() + aFirst;
  for (uint32_t i = 0; i < theTaken; ++i) {
    const yrPropertyList::Entry& theEntry = theFrom[i];
    const yrPropertyType theType = theEntry.mType;
    yrPropertyEntry& theTo = anEntries[i];
    theTo.mKey = theEntry.mKey;
    theTo.mText = theType == kyrProperty_String ? theEntry.mText : nullptr;
    theTo.mValue = theType == kyrProperty_UInt32 || theType == kyrProperty_UInt64 ? theEntry.mValue : 0;
    theTo.mType = theType;
  }
  return theTaken;
}

int yrPropertyList_SetEntries(yrPropertyList* aList, const yrPropertyEntry* anEntries, uint32_t aCount) {
  if (aList == nullptr) return 0;
  if (aCount == 0) return 1;
  if (anEntries == nullptr) return 0;
  const ListLock theLock(aList);
  return Guarded([&] {
    // Room for all of them at once (at worst a few entries too many).
    const size_t theNeeded = aList->mEntries.size() + aCount;
    if (theNeeded > aList->mEntries.capacity())
      aList->Reserve(std::max(theNeeded, std::max(yrPropertyList::kUsualEntries, aList->mEntries.size() * 2)));
    int theResult = 1;
    for (uint32_t i = 0; i < aCount; ++i) {
      const yrPropertyEntry& theEntry = anEntries[i];
      if (theEntry.mKey == nullptr) {
        theResult = 0;
        continue;
      }
      switch (theEntry.mType) {
        case kyrProperty_String:
          aList->SetText(theEntry.mKey, yrPropertyList::LengthOf(theEntry.mKey), theEntry.mText != nullptr ? theEntry.mText : "");
          break;
        case kyrProperty_UInt32:
          aList->SetNumber(theEntry.mKey, yrPropertyList::LengthOf(theEntry.mKey), kyrProperty_UInt32,
                           static_cast<uint32_t>(theEntry.mValue));
          break;
        case kyrProperty_UInt64:
          aList->SetNumber(theEntry.mKey, yrPropertyList::LengthOf(theEntry.mKey), kyrProperty_UInt64, theEntry.mValue);
          break;
        default:
          theResult = 0;
          break;
      }
    }
    return theResult;
  });
}

}  // extern "C"
