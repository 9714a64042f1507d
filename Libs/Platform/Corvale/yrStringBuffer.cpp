// Growing text buffer.
#include "yrStringBuffer.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Holds text in one realloc'd block that grows by doubling and stays 0-terminated. Nothing is
// allocated until the first append or Detach; growth goes through Reserve, which keeps the old
// block and sets mfFailed when realloc fails. The header's inline appends write into spare room
// and come here when it is short. An initial size of 0 becomes 16, since doubling 0 would never
// end.
yrStringBuffer::yrStringBuffer(size_t anInitialSize) : mInitialSize(anInitialSize > 0 ? anInitialSize : 16) {}

yrStringBuffer::~yrStringBuffer() { free(mData); }

yrStringBuffer::yrStringBuffer(yrStringBuffer&& anOther) noexcept
    : mData(anOther.mData), mSize(anOther.mSize), mCapacity(anOther.mCapacity), mInitialSize(anOther.mInitialSize),
      mfFailed(anOther.mfFailed) {
  // The source keeps its mInitialSize, so it can be filled again.
  anOther.mData = nullptr;
  anOther.mSize = anOther.mCapacity = 0;
  anOther.mfFailed = false;
}

yrStringBuffer& yrStringBuffer::operator=(yrStringBuffer&& anOther) noexcept {
  if (this != &anOther) {
    free(mData);
    mData = anOther.mData;
    mSize = anOther.mSize;
    mCapacity = anOther.mCapacity;
    mInitialSize = anOther.mInitialSize;
    mfFailed = anOther.mfFailed;
    anOther.mData = nullptr;
    anOther.mSize = anOther.mCapacity = 0;
    anOther.mfFailed = false;
  }
  return *this;
}

// Room for aNeeded content bytes plus the 0 byte.
bool yrStringBuffer::Reserve(size_t aNeeded) {
  if (aNeeded == static_cast<size_t>(-1)) {
    mfFailed = true;
    return false;
  }
  if (mData != nullptr && aNeeded + 1 <= mCapacity) return true;
  size_t theCapacity = mCapacity > 0 ? mCapacity : mInitialSize;
  // Capacity includes the 0 byte: 255 content bytes fit in 256, while 256 need 257 and double it
  // to 512.
  while (theCapacity < aNeeded + 1) {
    if (theCapacity > static_cast<size_t>(-1) / 2) {
      theCapacity = aNeeded + 1;
      break;
    }
    theCapacity *= 2;
  }
  char* theData = static_cast<char*>(realloc(mData, theCapacity));
  if (theData == nullptr) {
    mfFailed = true;
    return false;
  }
  // A first block comes uninitialised; terminate it so that empty content reads as "".
  if (mData == nullptr) theData[0] = '\0';
  mData = theData;
  mCapacity = theCapacity;
  return true;
}

bool yrStringBuffer::Append(const char* aText) {
  if (aText == nullptr) return true;
  return Append(aText, strlen(aText));
}

bool yrStringBuffer::AppendGrowing(const char* aData, size_t aSize) {
  if (aData == nullptr || aSize == 0) return Reserve(mSize);
  // Keeps mSize + aSize + 1 from wrapping around.
  if (aSize > static_cast<size_t>(-1) - mSize - 1) {
    mfFailed = true;
    return false;
  }
  // aData may point into our own bytes, which realloc could move.
  size_t theOffset = 0;
  bool theInside = mData != nullptr && aData >= mData && aData < mData + mCapacity;
  if (theInside) theOffset = static_cast<size_t>(aData - mData);
  if (!Reserve(mSize + aSize)) return false;
  // The old address may be freed by now, so rebuild it from the offset.
  if (theInside) aData = mData + theOffset;
  memmove(mData + mSize, aData, aSize);
  mSize += aSize;
  mData[mSize] = '\0';
  return true;
}

bool yrStringBuffer::AppendFormat(const char* aFormat, ...) {
  if (aFormat == nullptr) return true;
  va_list theArgs;
  va_start(theArgs, aFormat);
  va_list theCopy;
  // The measuring pass uses up its argument list; theArgs stays fresh for the write.
  va_copy(theCopy, theArgs);
  int theLength = vsnprintf(nullptr, 0, aFormat, theCopy);
  va_end(theCopy);
  bool theResult = false;
  if (theLength >= 0 && Reserve(mSize + static_cast<size_t>(theLength))) {
    vsnprintf(mData + mSize, static_cast<size_t>(theLength) + 1, aFormat, theArgs);
    mSize += static_cast<size_t>(theLength);
    theResult = true;
  }
  va_end(theArgs);
  return theResult;
}

char* yrStringBuffer::Detach(size_t* aSize) {
  // Gives an empty buffer a block too, so the caller gets "" to free rather than null.
  if (!Reserve(mSize)) {
    if (aSize != nullptr) *aSize = 0;
    mfFailed = false;
    return nullptr;
  }
  char* theData = mData;
  if (aSize != nullptr) *aSize = mSize;
  mData = nullptr;
  mSize = mCapacity = 0;
  mfFailed = false;
  return theData;
}
