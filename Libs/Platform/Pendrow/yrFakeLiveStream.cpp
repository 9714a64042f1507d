/*
 * Plays a file as if it were an endless live source, starting again from the beginning whenever
 * the end is reached. Fill reads blocks into mBuffer, and the bytes between mStart and mEnd wait
 * there for the reader. PullGet copies them out, while PullTake lends a pointer into the buffer
 * and PullRelease then says how many were used. mDelivered grows only with bytes copied or
 * released as used.
 */
#include "yrFakeLiveStream.h"

#include <string.h>

#include <algorithm>

#include "PendrowLog.h"
#include "yrFile.h"
#include "yrMediaInfo.h"

yrFakeLiveStream::yrFakeLiveStream(yrFile* aFile, const yrCString& aMimeType, const yrCString& aFilePath)
    : mFile(aFile) {
  mMimeType = aMimeType;
  // An empty path falls back to the path of the file itself.
  mFilePath = (aFilePath.IsEmpty() && aFile != nullptr) ? yrCString(aFile->GetPath()) : aFilePath;
}

yrFakeLiveStream::~yrFakeLiveStream() {
  // The stream owns the file it was given, so the creator must not delete it.
  delete mFile;
  mFile = nullptr;
}

bool yrFakeLiveStream::IsValid() const { return !mfInvalid && mFile != nullptr && mFile->IsOpen(); }

void yrFakeLiveStream::SetInfo(yrMediaInfo* anInfo) {
  yrStream::SetInfo(anInfo);
  const uint32_t theBitRate = mInfo != nullptr ? mInfo->GetUInt32("br") : 0;
  // 0xFFFFFFFF is treated as no known rate and gives 0. The value is widened before multiplying,
  // since a large one times 100 would not fit in 32 bits; 1280 gives 16000.
  mBaseRate = theBitRate == 0xFFFFFFFFu ? 0 : static_cast<uint64_t>(theBitRate) * 100 / 8;
}

bool yrFakeLiveStream::DefaultSupport(int aCapability) const {
  // No byte seek: a live source has no fixed positions.
  if (aCapability == kyrStreamSupport_ZeroCopy) return true;
  return yrStream::DefaultSupport(aCapability);
}

yrStreamingStatus yrFakeLiveStream::SeekBytes(yruint64 aPosition) {
  // Only "from where it is now" at the very start.
  return aPosition == 0 && mDelivered == 0 ? kyrStreamingStatus_NoError : kyrStreamingStatus_NotSupported;
}

// Returns the number of bytes added, 0 when interrupted or when nothing can be read, and -1 on a
// read error. It may move or reallocate the buffer, so a pointer lent by PullTake does not outlive
// it.
int64_t yrFakeLiveStream::Fill() {
  if (mBuffer.size() < 2 * kReadBufferSize) mBuffer.resize(2 * kReadBufferSize);
  if (mStart > 0) {
    // Moves the waiting bytes to the front to make room behind them; the two ranges may overlap,
    // hence memmove.
    memmove(mBuffer.data(), mBuffer.data() + mStart, Held());
    mEnd -= mStart;
    mStart = 0;
  }
  const size_t theRoom = std::min(kReadBufferSize, mBuffer.size() - mEnd);
  if (theRoom == 0) return 0;
  uint8_t* theBlock = mBuffer.data() + mEnd;
  for (;;) {
    if (IsInterrupted()) return 0;
    const int64_t theCount = mFile->ReadAt(mFileOffset, theBlock, theRoom);
    if (theCount < 0) {
      yrLogError(kPendrowLogModule, "yrFakeLiveStream: read error at %llu in '%s'\n",
                 static_cast<unsigned long long>(mFileOffset), mFilePath.c_str());
      return -1;
    }
    if (theCount > 0) {
      mFileOffset += static_cast<uint64_t>(theCount);
      uint64_t theReady = AdaptData(theBlock, static_cast<unsigned>(theCount));
      // A result of 0 or one above the count is replaced by the whole block, so each successful
      // read moves forward. With 1000 bytes read and 940 ready, the offset ends 940 further on and
      // 60 bytes are read again.
      if (theReady == 0 || theReady > static_cast<uint64_t>(theCount)) theReady = static_cast<uint64_t>(theCount);
      // The rest is read again, whole, with the next block.
      mFileOffset -= static_cast<uint64_t>(theCount) - theReady;
      mEnd += static_cast<size_t>(theReady);
      return static_cast<int64_t>(theReady);
    }
    // The end of the file: from its start again, unless the start has nothing either.
    if (mFileOffset == 0) return 0;
    mFileOffset = 0;
    IncrementLoop();
  }
}

yrStreamingStatus yrFakeLiveStream::PullGet(uint8_t* aBuffer, uint32_t* aSize, bool afExact) {
  if (aSize == nullptr) return kyrStreamingStatus_InvalidState;
  const uint32_t theWanted = *aSize;
  *aSize = 0;
  if (IsInterrupted()) return kyrStreamingStatus_Interrupted;
  if (!IsValid()) return kyrStreamingStatus_ReadError;
  if (theWanted == 0) return kyrStreamingStatus_NoError;
  if (aBuffer == nullptr) return kyrStreamingStatus_InvalidState;
  // Takes back a block still lent out, counting none of it as used, so its bytes are copied here
  // again.
  if (mTakenSize != 0) PullRelease(nullptr, 0);
  uint32_t theDone = 0;
  bool fError = false;
  while (theDone < theWanted) {
    if (Held() == 0) {
      // Without afExact a short answer is enough, and no new read is made once something has been
      // copied.
      if (theDone > 0 && !afExact) break;
      const int64_t theCount = Fill();
      if (theCount <= 0) {
        fError = theCount < 0;
        break;
      }
    }
    const size_t theCopy = std::min<size_t>(Held(), theWanted - theDone);
    memcpy(aBuffer + theDone, mBuffer.data() + mStart, theCopy);
    mStart += theCopy;
    theDone += static_cast<uint32_t>(theCopy);
  }
  // An error or interruption is reported only when nothing was copied; otherwise the caller gets
  // the bytes first.
  if (theDone == 0) {
    if (fError) return kyrStreamingStatus_ReadError;
    return IsInterrupted() ? kyrStreamingStatus_Interrupted : kyrStreamingStatus_EOS;
  }
  *aSize = theDone;
  mDelivered += theDone;
  return kyrStreamingStatus_NoError;
}

yrStreamingStatus yrFakeLiveStream::PullTake(uint8_t** aBuffer, uint32_t* aSize, bool afExact) {
  if (aBuffer == nullptr || aSize == nullptr) return kyrStreamingStatus_InvalidState;
  // Limited to one block. The buffer is two blocks long and Fill runs only while less than the
  // wanted size is held, so there is room for a full read.
  const uint32_t theWanted = std::min<uint32_t>(*aSize, kReadBufferSize);
  *aBuffer = nullptr;
  *aSize = 0;
  if (IsInterrupted()) return kyrStreamingStatus_Interrupted;
  if (!IsValid()) return kyrStreamingStatus_ReadError;
  if (theWanted == 0) return kyrStreamingStatus_NoError;
  // Bytes lent before and never given back come again.
  if (mTakenSize != 0) PullRelease(nullptr, 0);
  bool fError = false;
  while (Held() < theWanted && (Held() == 0 || afExact)) {
    const int64_t theCount = Fill();
    if (theCount <= 0) {
      fError = theCount < 0;
      break;
    }
  }
  if (Held() == 0) {
    if (fError) return kyrStreamingStatus_ReadError;
    return IsInterrupted() ? kyrStreamingStatus_Interrupted : kyrStreamingStatus_EOS;
  }
  // mStart stays put while the bytes are lent; PullRelease moves it.
  mTakenSize = static_cast<uint32_t>(std::min<size_t>(Held(), theWanted));
  *aBuffer = mBuffer.data() + mStart;
  *aSize = mTakenSize;
  return kyrStreamingStatus_NoError;
}

yrStreamingStatus yrFakeLiveStream::PullRelease(uint8_t* /*aBuffer*/, uint32_t aSize) {
  // Bytes taken but not used stay held for the next read.
  const uint32_t theUsed = std::min(aSize, mTakenSize);
  mStart += theUsed;
  mDelivered += theUsed;
  mTakenSize = 0;
  return kyrStreamingStatus_NoError;
}
