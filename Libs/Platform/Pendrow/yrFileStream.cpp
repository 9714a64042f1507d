/*
 * Implements two pull streams, one over a file with a read buffer and one straight over a block of
 * memory. Readers either copy with PullGet, which moves the position at once, or borrow with
 * PullTake, which leaves it alone until PullRelease says how much was used. In the file stream
 * Fill loads the buffer for PullTake, while PullGet and PullToPipe go to the file directly. They
 * all must keep mBufferOffset in step with mPosition, since seeks and fills derive file positions
 * from the pair.
 */
#include "yrFileStream.h"

#include <string.h>

#include <algorithm>

#include "PendrowLog.h"
#include "yrFile.h"
#include "yrMemory.h"

yrFileStream::yrFileStream(void* /*aStreamBuffer*/, yrFile* aFile, const yrCString& aMimeType,
                           const yrCString& aFilePath)
    : mFile(aFile), mSize(aFile != nullptr && aFile->IsOpen() ? aFile->GetLength() : 0) {
  mMimeType = aMimeType;
  mFilePath = (aFilePath.IsEmpty() && aFile != nullptr) ? yrCString(aFile->GetPath()) : aFilePath;
}

yrFileStream::~yrFileStream() {
  delete mFile;
  mFile = nullptr;
}

bool yrFileStream::IsValid() const { return mFile != nullptr && mFile->IsOpen(); }

bool yrFileStream::DefaultSupport(int aCapability) const {
  if (aCapability == kyrStreamSupport_ByteSeek || aCapability == kyrStreamSupport_ZeroCopy) return true;
  return yrStream::DefaultSupport(aCapability);
}

yrStreamingStatus yrFileStream::SeekBytes(yruint64 aPosition) {
  if (!IsValid()) return kyrStreamingStatus_ReadError;
  // The end itself is a valid target; a read there reports EOS unless the file has grown.
  if (aPosition > mSize) return kyrStreamingStatus_OutOfRange;
  // Cancels an open take, so a late release cannot move the new position.
  mTakenSize = 0;
  // Keep the buffer when the target lies inside it.
  yruint64 theBufferStart = mPosition - mBufferOffset;
  // With mPosition 1000, offset 200 and length 500 the buffer covers 800 to 1300, so a seek to 900
  // just sets the offset to 100. A target of 1300 leaves nothing buffered, and the next Fill
  // starts over at the front.
  if (aPosition >= theBufferStart && aPosition <= theBufferStart + mBufferLength) {
    mBufferOffset = static_cast<size_t>(aPosition - theBufferStart);
  } else {
    mBufferOffset = 0;
    mBufferLength = 0;
  }
  mPosition = aPosition;
  return kyrStreamingStatus_NoError;
}

int64_t yrFileStream::Fill() {
  // Allocated on the first fill, so a stream read through PullGet alone never needs the buffer.
  if (mBuffer.size() < kReadBufferSize) mBuffer.resize(kReadBufferSize);
  if (mBufferOffset > 0 && mBufferOffset == mBufferLength) {
    mBufferOffset = 0;
    mBufferLength = 0;
  } else if (mBufferOffset > 0 && mBufferLength == mBuffer.size()) {
    // Unread bytes move to the front only once there is no room behind them. This shifts data
    // under a pointer lent earlier, so a borrower must be done with it before the next take.
    memmove(mBuffer.data(), mBuffer.data() + mBufferOffset, mBufferLength - mBufferOffset);
    mBufferLength -= mBufferOffset;
    mBufferOffset = 0;
  }
  size_t theRoom = mBuffer.size() - mBufferLength;
  // Full of unread bytes: an exact take therefore gets at most kReadBufferSize bytes.
  if (theRoom == 0) return 0;
  // Buffered bytes were read but not yet consumed, so with mPosition 1000 and 300 buffered the
  // read starts at 1300.
  yruint64 theFilePosition = mPosition + Buffered();
  int64_t theCount = mFile->ReadAt(theFilePosition, mBuffer.data() + mBufferLength, theRoom);
  if (theCount < 0) {
    yrLogError(kPendrowLogModule, "yrFileStream: read error at %llu in '%s'\n",
               static_cast<unsigned long long>(theFilePosition), mFilePath.c_str());
    return -1;
  }
  mBufferLength += static_cast<size_t>(theCount);
  // The file may have grown since it was opened.
  if (theFilePosition + static_cast<yruint64>(theCount) > mSize) mSize = theFilePosition + static_cast<yruint64>(theCount);
  return theCount;
}

yrStreamingStatus yrFileStream::PullTake(uint8_t** aBuffer, uint32_t* aSize, bool afExact) {
  if (aBuffer == nullptr || aSize == nullptr) return kyrStreamingStatus_InvalidState;
  uint32_t theWanted = *aSize;
  *aBuffer = nullptr;
  *aSize = 0;
  if (IsInterrupted()) return kyrStreamingStatus_Interrupted;
  if (!IsValid()) return kyrStreamingStatus_ReadError;
  if (theWanted == 0) return kyrStreamingStatus_NoError;
  // With 100 bytes buffered and 500 wanted, a take that is not exact lends the 100 without
  // touching the file; an exact one fills until it has 500, the file ends or the buffer is full.
  while (Buffered() < theWanted && (Buffered() == 0 || afExact)) {
    int64_t theCount = Fill();
    // Bytes already buffered stay there and the position has not moved, so they can still be
    // taken.
    if (theCount < 0) return kyrStreamingStatus_ReadError;
    if (theCount == 0) break;
  }
  if (Buffered() == 0) return kyrStreamingStatus_EOS;
  mTakenSize = static_cast<uint32_t>(std::min<size_t>(theWanted, Buffered()));
  *aBuffer = mBuffer.data() + mBufferOffset;
  *aSize = mTakenSize;
  return kyrStreamingStatus_NoError;
}

yrStreamingStatus yrFileStream::PullRelease(uint8_t* /*aBuffer*/, uint32_t aSize) {
  // Only what was lent can be given back; the rest stays for the next take.
  uint32_t theUsed = std::min(aSize, mTakenSize);
  // After a take of 1000, releasing 300 makes the next take start at the 301st byte. A second
  // release of the same take moves nothing, because mTakenSize is then 0.
  mBufferOffset += theUsed;
  mPosition += theUsed;
  mTakenSize = 0;
  return kyrStreamingStatus_NoError;
}

int64_t yrFileStream::PullToPipe(yrPipe* aPipe, uint32_t aSize) {
  // At the known end the reads decide: the file may have grown, or it is the end.
  if (aPipe == nullptr || !IsValid() || IsInterrupted() || aSize == 0 || mPosition >= mSize) return yrPipe::kUnsupported;
  uint64_t theOffset = mPosition;
  // The pipe advances the local theOffset; mPosition moves below by the count reported.
  const int64_t theMoved = aPipe->MoveFromFile(mFile->GetDescriptor(), &theOffset,
                                               static_cast<size_t>(std::min<yruint64>(aSize, mSize - mPosition)));
  // Nothing moved is reported as unsupported, not as 0; negative results pass through unchanged.
  if (theMoved <= 0) return theMoved == 0 ? yrPipe::kUnsupported : theMoved;
  mTakenSize = 0;
  // What is buffered is the file's bytes too: skip it alike, or drop it once passed.
  if (static_cast<yruint64>(theMoved) < Buffered()) {
    mBufferOffset += static_cast<size_t>(theMoved);
  } else {
    mBufferOffset = 0;
    mBufferLength = 0;
  }
  mPosition += static_cast<yruint64>(theMoved);
  return theMoved;
}

yrStreamingStatus yrFileStream::PullGet(uint8_t* aBuffer, uint32_t* aSize, bool afExact) {
  if (aSize == nullptr) return kyrStreamingStatus_InvalidState;
  uint32_t theWanted = *aSize;
  *aSize = 0;
  if (IsInterrupted()) return kyrStreamingStatus_Interrupted;
  if (!IsValid()) return kyrStreamingStatus_ReadError;
  if (theWanted == 0) return kyrStreamingStatus_NoError;
  if (aBuffer == nullptr) return kyrStreamingStatus_InvalidState;
  // Copying moves the position, so a block still on loan can no longer be released.
  mTakenSize = 0;
  uint32_t theDone = 0;
  size_t theFromBuffer = std::min<size_t>(theWanted, Buffered());
  if (theFromBuffer > 0) {
    memcpy(aBuffer, mBuffer.data() + mBufferOffset, theFromBuffer);
    mBufferOffset += theFromBuffer;
    mPosition += theFromBuffer;
    theDone = static_cast<uint32_t>(theFromBuffer);
  }
  // The rest straight from the file: no point in copying twice. The buffer is spent by then.
  if (theDone < theWanted && (theDone == 0 || afExact)) {
    // The direct reads below move mPosition alone; a stale offset and length would make SeekBytes
    // place the old bytes at the wrong file position.
    mBufferOffset = 0;
    mBufferLength = 0;
  }
  while (theDone < theWanted && (theDone == 0 || afExact)) {
    int64_t theCount = mFile->ReadAt(mPosition, aBuffer + theDone, theWanted - theDone);
    if (theCount < 0) {
      *aSize = theDone;
      // Bytes already copied are delivered as a success; the error surfaces if a later call fails
      // before getting any.
      return theDone > 0 ? kyrStreamingStatus_NoError : kyrStreamingStatus_ReadError;
    }
    if (theCount == 0) break;
    theDone += static_cast<uint32_t>(theCount);
    mPosition += static_cast<yruint64>(theCount);
    if (mPosition > mSize) mSize = mPosition;
  }
  *aSize = theDone;
  return theDone == 0 ? kyrStreamingStatus_EOS : kyrStreamingStatus_NoError;
}

yrStream* yrFileGetStream(yrFile* aFile, const yrCString& aMimeType, const yrCString& aFilePath) {
  return new yrFileStream(nullptr, aFile, aMimeType, aFilePath);
}

// A null buffer counts as length 0, so reads report EOS.
yrMemoryStream::yrMemoryStream(uint8_t* aBuffer, size_t aLength, const yrCString& aMimeType, bool afTakeOwnership)
    : mBuffer(aBuffer), mLength(aBuffer != nullptr ? aLength : 0), mfOwned(afTakeOwnership) {
  mMimeType = aMimeType;
}

yrMemoryStream::~yrMemoryStream() {
  if (mfOwned) yrFree(mBuffer);
  mBuffer = nullptr;
}

bool yrMemoryStream::DefaultSupport(int aCapability) const {
  if (aCapability == kyrStreamSupport_ByteSeek || aCapability == kyrStreamSupport_ZeroCopy) return true;
  return yrStream::DefaultSupport(aCapability);
}

yrStreamingStatus yrMemoryStream::SeekBytes(yruint64 aPosition) {
  // Keeps mPosition within mLength, which the unsigned subtractions in the other methods rely on.
  if (aPosition > mLength) return kyrStreamingStatus_OutOfRange;
  mPosition = static_cast<size_t>(aPosition);
  return kyrStreamingStatus_NoError;
}

// Exactness makes no difference, as all the bytes are at hand: a short count means the end was
// reached. At the end even a request for 0 bytes gives EOS, unlike in the file stream.
yrStreamingStatus yrMemoryStream::PullGet(uint8_t* aBuffer, uint32_t* aSize, bool /*afExact*/) {
  if (aSize == nullptr) return kyrStreamingStatus_InvalidState;
  uint32_t theWanted = *aSize;
  *aSize = 0;
  if (IsInterrupted()) return kyrStreamingStatus_Interrupted;
  if (mPosition >= mLength) return kyrStreamingStatus_EOS;
  if (aBuffer == nullptr) return kyrStreamingStatus_InvalidState;
  size_t theCount = std::min<size_t>(theWanted, mLength - mPosition);
  memcpy(aBuffer, mBuffer + mPosition, theCount);
  mPosition += theCount;
  *aSize = static_cast<uint32_t>(theCount);
  return kyrStreamingStatus_NoError;
}

yrStreamingStatus yrMemoryStream::PullTake(uint8_t** aBuffer, uint32_t* aSize, bool /*afExact*/) {
  if (aBuffer == nullptr || aSize == nullptr) return kyrStreamingStatus_InvalidState;
  uint32_t theWanted = *aSize;
  *aBuffer = nullptr;
  *aSize = 0;
  if (IsInterrupted()) return kyrStreamingStatus_Interrupted;
  if (mPosition >= mLength) return kyrStreamingStatus_EOS;
  *aBuffer = mBuffer + mPosition;
  *aSize = static_cast<uint32_t>(std::min<size_t>(theWanted, mLength - mPosition));
  return kyrStreamingStatus_NoError;
}

yrStreamingStatus yrMemoryStream::PullRelease(uint8_t* /*aBuffer*/, uint32_t aSize) {
  // No record of the last take is kept; the count is capped by what is left, so releasing 25 with
  // 10 left moves 10.
  mPosition += std::min<size_t>(aSize, mLength - mPosition);
  return kyrStreamingStatus_NoError;
}
