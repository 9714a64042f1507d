// Growing text buffer for answers built piece by piece. The bytes can be handed over (Detach) to a
// consumer that frees them with free(), e.g. the web server sending a streamed answer.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

class yrStringBuffer {
public:
  explicit yrStringBuffer(size_t anInitialSize = 256);
  ~yrStringBuffer();
  yrStringBuffer(const yrStringBuffer&) = delete;
  yrStringBuffer& operator=(const yrStringBuffer&) = delete;
  yrStringBuffer(yrStringBuffer&& anOther) noexcept;
  yrStringBuffer& operator=(yrStringBuffer&& anOther) noexcept;

  // Each returns false when memory runs out (the content is then unchanged, and Failed() tells).
  bool Append(const char* aText);  // null appends nothing
  bool Append(const char* aData, size_t aSize) {
    // Most pieces fit: no call, no check of where the bytes come from (realloc cannot move them).
    if (aData != nullptr && aSize != 0 && mData != nullptr && aSize < mCapacity - mSize) {
      Put(aData, aSize);
      return true;
    }
    return AppendGrowing(aData, aSize);
  }
  bool Append(char aChar) { return Append(&aChar, 1); }
  template <size_t N>
  bool AppendLiteral(const char (&aText)[N]) {
    if (!Room(N - 1)) return false;
    PutLiteral(aText);
    return true;
  }
  bool AppendFormat(const char* aFormat, ...) __attribute__((format(printf, 2, 3)));

  // Writers that put several pieces at once take room for all of them first, then put them without a
  // check each. Room() is false when memory ran out.
  bool Room(size_t aSize) { return (mData != nullptr && aSize < mCapacity - mSize) || Reserve(mSize + aSize); }
  // For pieces whose room was taken with Room() (the buffer's own content may be copied: it ends before
  // the room).
  void Put(const char* aData, size_t aSize) {
    char* const theEnd = mData + mSize;
    // Short pieces (names, most values) without a library call.
    if (aSize >= 8 && aSize <= 16) {
      uint64_t theHead, theTail;
      memcpy(&theHead, aData, 8);
      memcpy(&theTail, aData + aSize - 8, 8);
      memcpy(theEnd, &theHead, 8);
      memcpy(theEnd + aSize - 8, &theTail, 8);
    } else if (aSize >= 4 && aSize < 8) {
      uint32_t theHead, theTail;
      memcpy(&theHead, aData, 4);
      memcpy(&theTail, aData + aSize - 4, 4);
      memcpy(theEnd, &theHead, 4);
      memcpy(theEnd + aSize - 4, &theTail, 4);
    } else if (aSize < 4) {
      for (size_t i = 0; i < aSize; ++i) theEnd[i] = aData[i];
    } else {
      memcpy(theEnd, aData, aSize);
    }
    mSize += aSize;
    mData[mSize] = '\0';
  }
  template <size_t N>
  void PutLiteral(const char (&aText)[N]) {
    memcpy(mData + mSize, aText, N - 1);
    mSize += N - 1;
    mData[mSize] = '\0';
  }

  // Content, always followed by a 0 byte that is not counted in GetSize().
  const char* GetData() const { return mData != nullptr ? mData : ""; }
  size_t GetSize() const { return mSize; }
  bool IsEmpty() const { return mSize == 0; }
  // Whether an append ran out of memory since the last Clear, Truncate or Detach: a writer of several
  // pieces asks once at its end rather than after each piece.
  bool Failed() const { return mfFailed; }
  void Clear() { Truncate(0); }
  // Back to an earlier size (no larger than the current one).
  void Truncate(size_t aSize) {
    mSize = aSize;
    if (mData != nullptr) mData[mSize] = '\0';
    mfFailed = false;
  }
  // Gives up the bytes: *aSize gets the length; the result (0-terminated, never null unless memory ran out)
  // belongs to the caller, to be released with free(). The buffer is empty afterwards.
  char* Detach(size_t* aSize);

private:
  bool Reserve(size_t aNeeded);
  bool AppendGrowing(const char* aData, size_t aSize);

  char* mData = nullptr;
  size_t mSize = 0;
  size_t mCapacity = 0;
  size_t mInitialSize;
  bool mfFailed = false;
};
