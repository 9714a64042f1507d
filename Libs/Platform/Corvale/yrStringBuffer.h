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
  // The decimal digits of aValue (no sign, no leading zero), written in place: room for
  // kMaxUInt64Digits taken with Room().
  static constexpr size_t kMaxUInt64Digits = 20;
  void PutUInt64(uint64_t aValue) {
    const size_t theCount = DigitCount(aValue);
    char* p = mData + mSize + theCount;
    mSize += theCount;
    *p = '\0';
    // Two digits per division, from the last.
    while (aValue >= 100) {
      const uint64_t theRest = aValue / 100;
      p -= 2;
      memcpy(p, kDigitPairs + 2 * (aValue - theRest * 100), 2);
      aValue = theRest;
    }
    if (aValue >= 10)
      memcpy(p - 2, kDigitPairs + 2 * aValue, 2);
    else
      p[-1] = static_cast<char>('0' + aValue);
  }
  bool AppendUInt64(uint64_t aValue) {
    if (!Room(kMaxUInt64Digits)) return false;
    PutUInt64(aValue);
    return true;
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
  static constexpr char kDigitPairs[201] =  // "00" to "99"
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  static size_t DigitCount(uint64_t aValue) {
    size_t theCount = 1;
    for (;;) {
      if (aValue < 10) return theCount;
      if (aValue < 100) return theCount + 1;
      if (aValue < 1000) return theCount + 2;
      if (aValue < 10000) return theCount + 3;
      aValue /= 10000;
      theCount += 4;
    }
  }

  bool Reserve(size_t aNeeded);
  bool AppendGrowing(const char* aData, size_t aSize);

  char* mData = nullptr;
  size_t mSize = 0;
  size_t mCapacity = 0;
  size_t mInitialSize;
  bool mfFailed = false;
};
