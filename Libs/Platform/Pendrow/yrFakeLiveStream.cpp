#include "yrFakeLiveStream.h"

#include <algorithm>

#include "PendrowLog.h"
#include "yrFile.h"

yrFakeLiveStream::yrFakeLiveStream(yrFile* aFile, const yrCString& aMimeType, const yrCString& aFilePath)
    : mFile(aFile) {
  mMimeType = aMimeType;
  mFilePath = (aFilePath.IsEmpty() && aFile != nullptr) ? yrCString(aFile->GetPath()) : aFilePath;
}

yrFakeLiveStream::~yrFakeLiveStream() {
  delete mFile;
  mFile = nullptr;
}

bool yrFakeLiveStream::IsValid() const { return mFile != nullptr && mFile->IsOpen(); }

bool yrFakeLiveStream::DefaultSupport(int aCapability) const {
  // No byte seek: a live source has no fixed positions.
  if (aCapability == kyrStreamSupport_ZeroCopy) return true;
  return yrStream::DefaultSupport(aCapability);
}

yrStreamingStatus yrFakeLiveStream::SeekBytes(yruint64 aPosition) {
  // Only "from where it is now" at the very start.
  return aPosition == 0 && mDelivered == 0 ? kyrStreamingStatus_NoError : kyrStreamingStatus_NotSupported;
}

int64_t yrFakeLiveStream::ReadLooping(uint8_t* aBuffer, size_t aSize, bool afExact) {
  size_t theDone = 0;
  bool fWrapped = false;
  while (theDone < aSize && (theDone == 0 || afExact)) {
    if (IsInterrupted()) break;
    const int64_t theCount = mFile->ReadAt(mFileOffset, aBuffer + theDone, aSize - theDone);
    if (theCount < 0) {
      yrLogError(kPendrowLogModule, "yrFakeLiveStream: read error at %llu in '%s'\n",
                 static_cast<unsigned long long>(mFileOffset), mFilePath.c_str());
      return theDone > 0 ? static_cast<int64_t>(theDone) : -1;
    }
    if (theCount > 0) {
      theDone += static_cast<size_t>(theCount);
      mFileOffset += static_cast<uint64_t>(theCount);
      fWrapped = false;
      continue;
    }
    // The end of the file: from its start again, unless the start has nothing either.
    if (fWrapped || mFileOffset == 0) break;
    mFileOffset = 0;
    fWrapped = true;
  }
  return static_cast<int64_t>(theDone);
}

yrStreamingStatus yrFakeLiveStream::PullGet(uint8_t* aBuffer, uint32_t* aSize, bool afExact) {
  if (aSize == nullptr) return kyrStreamingStatus_InvalidState;
  const uint32_t theWanted = *aSize;
  *aSize = 0;
  if (IsInterrupted()) return kyrStreamingStatus_Interrupted;
  if (!IsValid()) return kyrStreamingStatus_ReadError;
  if (theWanted == 0) return kyrStreamingStatus_NoError;
  if (aBuffer == nullptr) return kyrStreamingStatus_InvalidState;
  if (mTakenSize != 0) PullRelease(nullptr, 0);
  const int64_t theCount = ReadLooping(aBuffer, theWanted, afExact);
  if (theCount < 0) return kyrStreamingStatus_ReadError;
  if (theCount == 0) return IsInterrupted() ? kyrStreamingStatus_Interrupted : kyrStreamingStatus_EOS;
  *aSize = static_cast<uint32_t>(theCount);
  mDelivered += static_cast<yruint64>(theCount);
  return kyrStreamingStatus_NoError;
}

yrStreamingStatus yrFakeLiveStream::PullTake(uint8_t** aBuffer, uint32_t* aSize, bool afExact) {
  if (aBuffer == nullptr || aSize == nullptr) return kyrStreamingStatus_InvalidState;
  const uint32_t theWanted = std::min<uint32_t>(*aSize, kReadBufferSize);
  *aBuffer = nullptr;
  *aSize = 0;
  if (IsInterrupted()) return kyrStreamingStatus_Interrupted;
  if (!IsValid()) return kyrStreamingStatus_ReadError;
  if (theWanted == 0) return kyrStreamingStatus_NoError;
  // Bytes lent before and never given back are read again.
  if (mTakenSize != 0) PullRelease(nullptr, 0);
  if (mBuffer.size() < kReadBufferSize) mBuffer.resize(kReadBufferSize);
  const int64_t theCount = ReadLooping(mBuffer.data(), theWanted, afExact);
  if (theCount < 0) return kyrStreamingStatus_ReadError;
  if (theCount == 0) return IsInterrupted() ? kyrStreamingStatus_Interrupted : kyrStreamingStatus_EOS;
  mTakenSize = static_cast<uint32_t>(theCount);
  *aBuffer = mBuffer.data();
  *aSize = mTakenSize;
  return kyrStreamingStatus_NoError;
}

yrStreamingStatus yrFakeLiveStream::PullRelease(uint8_t* /*aBuffer*/, uint32_t aSize) {
  // Bytes taken but not used are read again next time: step the file offset back over them.
  const uint32_t theUsed = std::min(aSize, mTakenSize);
  uint64_t theUnused = mTakenSize - theUsed;
  const uint64_t theLength = mFile != nullptr ? mFile->GetLength() : 0;
  if (theUnused > 0 && theLength > 0) {
    theUnused %= theLength;
    mFileOffset = mFileOffset >= theUnused ? mFileOffset - theUnused : theLength - (theUnused - mFileOffset);
  }
  mDelivered += theUsed;
  mTakenSize = 0;
  return kyrStreamingStatus_NoError;
}
