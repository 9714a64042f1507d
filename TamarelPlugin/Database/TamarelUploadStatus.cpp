/*
 * Tracks one upload through its states, writes the received bytes to its file and works out when
 * it has been idle too long. A transfer goes from Initialized or Paused to Starting, back to
 * Paused, then through Uploading and Stopping to Paused again. StartUpload opens the file through
 * OpenFile, Upload writes to it, and StopUpload measures and closes it. StopUpload has to run
 * before the change to Paused, because SetState reads the result it leaves and may turn Paused
 * into Terminated or Initialized. The idle deadline in GetAutoDestroyInterval is counted from
 * mStartTime.
 */
#include "TamarelUploadStatus.h"

#include "TamarelDataBase.h"
#include "yrClock.h"
#include "yrFile.h"
#include "yrLog.h"

// Whole seconds, rounded down: 12999 ms gives 12. The idle limits are in seconds too, so they can
// be added to these times directly.
uint64_t TamarelUploadClock_Default() { return yrClock_GetMonotonicMs() / 1000u; }

TamarelUploadStatus::TamarelUploadStatus(const char* anObjectID, const yrPathName& aFilePath, const char* aMimeType,
                                         const char* aDLNAProfile, yruint64 anItemSize, bool afResumeRequested,
                                         bool afIFO, bool afHasAnIFO, TamarelUploadClock aClock)
    : mClock((aClock != nullptr) ? aClock : &TamarelUploadClock_Default),
      mItemSize(anItemSize),
      mFilePath(aFilePath.GetFullPath()),
      mObjectID(anObjectID),
      mMimeType(aMimeType),
      mDLNAProfile(aDLNAProfile),
      mfResumeUploadRequested(afResumeRequested),
      mfIFO(afIFO),
      mfHasAnIFO(afHasAnIFO) {
  // Idle time runs from creation. With mStartTime left at 0, a status made at clock 5000 would
  // seem idle for 5000 seconds and be due at the first look.
  UpdateStartTime();
}

TamarelUploadStatus::~TamarelUploadStatus() = default;

// An unexpected earlier state is only reported through _yrAssert: theAccepted stays true, so the
// change goes ahead if that call returns. Refusal, which leaves mState untouched, is kept for a
// status being destroyed or terminated and for a destruction asked for in the wrong state.
bool TamarelUploadStatus::SetState(int aNewState) {
  const int theOld = mState.load();
  int theNew = aNewState;
  bool theAccepted = true;
  if (((theOld == kTamarelUploadStatusMode_Destroying) || (theOld == kTamarelUploadStatusMode_AutoDestroying) ||
       (theOld == kTamarelUploadStatusMode_Terminated)) &&
      (aNewState != theOld)) {
    // Its object is being destroyed (or it is finished): a start or data request now would use a status
    // that the destroy is about to free, or write to a file that is already final.
    theAccepted = false;
  } else {
    switch (aNewState) {
      case kTamarelUploadStatusMode_Initialized:
        if (theOld != kTamarelUploadStatusMode_Starting)
          _yrAssert("mState == kTamarelUploadStatusMode_Starting", __FILE__, __LINE__);
        break;
      case kTamarelUploadStatusMode_Starting:
        if ((theOld != kTamarelUploadStatusMode_Initialized) && (theOld != kTamarelUploadStatusMode_Paused))
          _yrAssert("(mState == kTamarelUploadStatusMode_Initialized) || (mState == kTamarelUploadStatusMode_Paused)",
                    __FILE__, __LINE__);
        break;
      // Starting is not expected here, because a start is paused before data comes. Uploading may
      // follow itself, so several blocks can be written without a pause between them.
      case kTamarelUploadStatusMode_Uploading:
        if ((theOld != kTamarelUploadStatusMode_Uploading) && (theOld != kTamarelUploadStatusMode_Paused))
          _yrAssert("(mState == kTamarelUploadStatusMode_Uploading) || (mState == kTamarelUploadStatusMode_Paused)",
                    __FILE__, __LINE__);
        break;
      case kTamarelUploadStatusMode_Stopping:
        if (theOld != kTamarelUploadStatusMode_Uploading)
          _yrAssert("mState == kTamarelUploadStatusMode_Uploading", __FILE__, __LINE__);
        break;
      case kTamarelUploadStatusMode_Paused:
        if ((theOld != kTamarelUploadStatusMode_Stopping) && (theOld != kTamarelUploadStatusMode_Starting))
          _yrAssert("(mState == kTamarelUploadStatusMode_Stopping) || (mState == kTamarelUploadStatusMode_Starting)",
                    __FILE__, __LINE__);
        // How the transfer went decides where a pause ends. A successful upload becomes
        // Terminated, an incomplete but resumable companion that already holds data becomes
        // Initialized, and the rest stay Paused.
        if (mfUploadSuccessful)
          theNew = kTamarelUploadStatusMode_Terminated;
        else if (mfIFO && (mFileSize != 0) && mfResumeUploadRequested)
          theNew = kTamarelUploadStatusMode_Initialized;
        break;
      case kTamarelUploadStatusMode_Destroying:
      case kTamarelUploadStatusMode_AutoDestroying:
        // Repeating the same destroy request gets past the guard above but is refused here, so
        // only one caller can begin a destruction.
        theAccepted = (theOld == kTamarelUploadStatusMode_Paused) || (theOld == kTamarelUploadStatusMode_Initialized);
        break;
      case kTamarelUploadStatusMode_Terminated:
        _yrAssert("kTamarelUploadStatusMode_Terminated", __FILE__, __LINE__);
        break;
      default:
        break;
    }
  }
  if (!theAccepted) {
    yrLogWarning(kTamarelDB_LogModule, "OCM: Cannot change state from %d to %d (for '%s')\n", theOld, aNewState,
                 mObjectID.c_str());
    return false;
  }
  if (theNew != theOld)
    yrLogInfo(kTamarelDB_LogModule, "OCM: Changing state from %d to %d (for '%s')\n", theOld, theNew, mObjectID.c_str());
  // Given the check above, the state saved here is either Paused or Initialized, the two that
  // DestroyFailed can go back to.
  if ((theNew == kTamarelUploadStatusMode_Destroying || theNew == kTamarelUploadStatusMode_AutoDestroying) &&
      theNew != theOld)
    mStateBeforeDestroy = theOld;
  mState = theNew;
  return true;
}

bool TamarelUploadStatus::DestroyFailed() {
  const int theOld = mState.load();
  if ((theOld != kTamarelUploadStatusMode_Destroying) && (theOld != kTamarelUploadStatusMode_AutoDestroying))
    return false;
  yrLogInfo(kTamarelDB_LogModule, "OCM: Destruction failed, changing state from %d back to %d (for '%s')\n", theOld,
            mStateBeforeDestroy, mObjectID.c_str());
  // Counted from now: a failed automatic destruction is tried again after a full idle time, not at once.
  UpdateStartTime();
  // Set directly, because SetState refuses to move a status out of either destroying state.
  mState = mStateBeforeDestroy;
  return true;
}

void TamarelUploadStatus::UpdateStartTime() { mStartTime = Now(); }

bool TamarelUploadStatus::MatchFilePath(const yrPathName& aPath) const { return aPath.GetFullPath() == mFilePath; }

void TamarelUploadStatus::GetFileInfo(yruint64* aFileSize, yruint64* anItemSize, yrCString* aFilePath,
                                      yrCString* aMimeType, yrCString* aDLNAProfile, yrCString* anExtension) const {
  if (aFileSize != nullptr) *aFileSize = mFileSize;
  if (anItemSize != nullptr) *anItemSize = mItemSize;
  if (aFilePath != nullptr) *aFilePath = mFilePath;
  if (aMimeType != nullptr) *aMimeType = mMimeType;
  if (aDLNAProfile != nullptr) *aDLNAProfile = mDLNAProfile;
  if (anExtension != nullptr) *anExtension = mExtension;
}

bool TamarelUploadStatus::Upload(const void* aBuffer, size_t aSize) {
  if (!mFile || (aBuffer == nullptr)) return false;
  const int64_t theWritten = mFile->Write(aBuffer, aSize);
  // The counters follow what the client sent; the stop measures the file itself.
  mFileSize += aSize;
  mWrittenSize += aSize;
  // The sign is tested before the cast: a result of -1 would otherwise turn into a huge unsigned
  // number.
  const bool theWhole = (theWritten >= 0) && (static_cast<uint64_t>(theWritten) == aSize);
  // A later write that succeeds does not clear this, so one failed block stays visible through
  // GetWriteFailure.
  if (!theWhole) mWriteFailure = mFile->WriteFoundNoRoom() ? kWriteNoRoom : kWriteFailed;
  return theWhole;
}

bool TamarelUploadStatus::StartUpload(void* /*aMediaParserManager*/, yruint64 aStartPosition, const char* aMimeType,
                                      const char* aDLNAProfile, yruint64 aSize, bool* afInvalidStartPosition) {
  // Counts the bytes of this start alone, while mFileSize also includes what earlier starts
  // stored.
  mWrittenSize = 0;
  if ((aMimeType != nullptr) && (*aMimeType != '\0')) mMimeType = aMimeType;
  if ((aDLNAProfile != nullptr) && (*aDLNAProfile != '\0')) mDLNAProfile = aDLNAProfile;
  // Zero means that the size is not known, so it must not wipe out a size announced earlier.
  if (aSize != 0) mItemSize = aSize;
  // Cleared before the file is opened, so a false result with this flag still false means the open
  // failed, and one with it true means the position was wrong.
  if (afInvalidStartPosition != nullptr) *afInvalidStartPosition = false;
  if (!OpenFile()) return false;
  // With 1000 bytes stored only position 1000 is accepted; 900 would repeat data and 1100 would
  // leave a gap. After a refusal the file stays open until StopUpload.
  const bool theAtEnd = (aStartPosition == mFileSize);
  if (afInvalidStartPosition != nullptr) *afInvalidStartPosition = !theAtEnd;
  return theAtEnd;
}

bool TamarelUploadStatus::OpenFile() {
  // A file that is still open keeps its running mFileSize and is not measured again.
  if (mFile) return true;
  mFile = std::make_unique<yrFile>();
  bool theResult;
  if (!yrFile::Exists(mFilePath.c_str()))
    theResult = mFile->Create(mFilePath.c_str(), 0, 3) && mFile->Open(mFilePath.c_str(), yrFile::kOpenWrite, 3);
  else
    // New data goes after what an earlier start left in the file.
    theResult = mFile->Open(mFilePath.c_str(), yrFile::kOpenWrite | yrFile::kOpenAppend, 3);
  if (theResult) {
    mFileSize = mFile->GetLength();
    // A header goes only into an empty file. In one that already has data its length is taken off,
    // so that mFileSize counts media bytes and can be compared with the client's start position.
    if (mFileSize == 0)
      theResult = WriteHeaderIfNeeded(&mHeaderSize, false);
    else if (mFileSize > mHeaderSize)
      mFileSize -= mHeaderSize;
  }
  // The object has to go after a failure, or the next call would take the early return above and
  // report a file that never opened as ready.
  if (!theResult) {
    mFile.reset();
    mFileSize = 0;
  }
  return theResult;
}

bool TamarelUploadStatus::WriteHeaderIfNeeded(uint32_t* aHeaderSize, bool /*afUpdate*/) {
  if (aHeaderSize != nullptr) *aHeaderSize = 0;
  return true;
}

void TamarelUploadStatus::StopUpload(int anErrorCode) {
  if (mFile) {
    // The file's own length: the position of a file opened for appending says nothing before a write.
    mFileSize = mFile->GetLength();
    if (mFileSize > mHeaderSize) mFileSize -= mHeaderSize;
    // An announced size of 1000 needs exactly 1000 stored bytes and error code 0. When the size is
    // unknown (0), the error code alone decides.
    mfUploadSuccessful = (anErrorCode == 0) && ((mItemSize == 0) || (mItemSize == mFileSize));
    if (mfUploadSuccessful && (mHeaderSize != 0)) mfUploadSuccessful = WriteHeaderIfNeeded(&mHeaderSize, true);
    mFile->Close();
  }
  // Done even when no file was open, so the idle time after a failed start also counts from its
  // end.
  UpdateStartTime();
  mFile.reset();
}

uint32_t TamarelUploadStatus::GetAutoDestroyInterval(uint64_t aNow, const TamarelUploadStatus* anIFOStatus,
                                                     const TamarelUploadStatus* /*aMainStatus*/) const {
  // Seconds left until aStart + anIdle, in 64 bits (no wrap on a long-running clock).
  auto Left = [aNow](uint64_t aStart, uint64_t anIdle) -> uint32_t {
    // With a start at 100 and 30 idle seconds the end is 130: at 110 there are 20 seconds left,
    // and from 130 on the result is 0.
    const uint64_t theEnd = aStart + anIdle;
    if (theEnd <= aNow) return 0;
    const uint64_t theLeft = theEnd - aNow;
    // A real deadline is capped one below kTamarelUploadNever, so it can't be mistaken for having
    // none.
    return (theLeft >= kTamarelUploadNever) ? kTamarelUploadNever - 1 : static_cast<uint32_t>(theLeft);
  };
  // Stays in force for Starting, Uploading, Stopping and both destroying states, where a request
  // or a destroy is at work on the status.
  uint32_t theInterval = kTamarelUploadNever;
  switch (mState.load()) {
    case kTamarelUploadStatusMode_Terminated:
      theInterval = 0;
      break;
    case kTamarelUploadStatusMode_Paused:
      if (mfUploadSuccessful)
        theInterval = kTamarelUploadNever;
      else if (!mfResumeUploadRequested)
        theInterval = Left(mStartTime, kTamarelUploadIdleSeconds);
      else
        theInterval = mfResumeUploadSupported ? Left(mStartTime, kTamarelUploadResumeIdleSeconds) : 0;
      break;
    case kTamarelUploadStatusMode_Initialized: {
      uint64_t theReference = mStartTime;
      if (anIFOStatus != nullptr) {
        // While the companion is still busy the upload is not idle.
        const int theCompanion = anIFOStatus->GetState();
        // The companion's time replaces the upload's own. If the upload went idle at 100 and its
        // companion finished at 150, then at 160 there are 20 seconds left. A Paused companion
        // counts as busy and holds the full 30 seconds open.
        theReference = ((theCompanion == kTamarelUploadStatusMode_Initialized) ||
                        (theCompanion == kTamarelUploadStatusMode_AutoDestroying) ||
                        (theCompanion == kTamarelUploadStatusMode_Terminated))
                           ? anIFOStatus->mStartTime
                           : aNow;
      }
      theInterval = Left(theReference, kTamarelUploadIdleSeconds);
      break;
    }
    default:
      break;
  }
  if (theInterval != kTamarelUploadNever)
    yrLogInfo(kTamarelDB_LogModule, "OCM: Next auto destroy scheduled in %d seconds\n", static_cast<int>(theInterval));
  return theInterval;
}
