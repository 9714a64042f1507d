/*
 * Owns the upload statuses by object ID and runs the operations on them under one mutex. A request
 * calls Take to find a status and change its state in one step, works on it through StartUpload,
 * Upload or StopUpload, and ends with Release. Those calls check the pointer against the table
 * before following it. GetAutoDestroyInfo looks for a status whose idle time is over, and Deleted
 * or DestroyFailed then reports how the destruction ended. Main uploads and their IFO companions
 * are separate entries, linked only by their IDs and flags.
 */
#include "TamarelUploadStatusHashTable.h"

#include <string.h>

#include "TamarelDataBase.h"
#include "yrFile.h"
#include "yrLog.h"

namespace {

// sizeof counts the closing null character as well: 5 - 1 gives the 4 characters of "?ifo".
constexpr size_t kIFOEndingLength = sizeof(kTamarelUploadIFOEnding) - 1;
// The error a transfer cut by a stop of the server ends with: never a complete upload.
constexpr int kCutByStop = -1;

// The ID must be longer than the ending, so "?ifo" alone, with no main ID before it, is not a
// companion's. For "movie?ifo" the comparison starts at 9 - 4 = 5.
bool IsCompanionID(const std::string& anObjectID) {
  return (anObjectID.size() > kIFOEndingLength) &&
         (anObjectID.compare(anObjectID.size() - kIFOEndingLength, kIFOEndingLength, kTamarelUploadIFOEnding) == 0);
}

}  // namespace

TamarelUploadStatusHashTable::TamarelUploadStatusHashTable(void* aMediaParserManager, TamarelUploadClock aClock)
    : mMediaParserManager(aMediaParserManager), mClock((aClock != nullptr) ? aClock : &TamarelUploadClock_Default) {}

TamarelUploadStatusHashTable::~TamarelUploadStatusHashTable() {
  yrMutexLocker theLock(mMutex);
  mHashTable.clear();
}

yrCString TamarelUploadStatusHashTable::GetIFOObjectID(const char* aMainObjectID) {
  return yrCString(aMainObjectID) + kTamarelUploadIFOEnding;
}

TamarelUploadStatus* TamarelUploadStatusHashTable::Find(const std::string& anObjectID) const {
  auto theIt = mHashTable.find(anObjectID);
  return (theIt != mHashTable.end()) ? theIt->second.get() : nullptr;
}

// Walks the whole table, because a pointer whose status may have been freed cannot be asked for
// its ID.
bool TamarelUploadStatusHashTable::Holds(const TamarelUploadStatus* aStatus) const {
  if (aStatus == nullptr) return false;
  for (const auto& theEntry : mHashTable)
    if (theEntry.second.get() == aStatus) return true;
  return false;
}

// Null when no companion was announced and also when it was announced but has no entry, for
// instance not yet created or already dropped.
TamarelUploadStatus* TamarelUploadStatusHashTable::GetCompanion(const TamarelUploadStatus& aStatus) const {
  if (!aStatus.HasAnIFO()) return nullptr;
  TamarelUploadStatus* theCompanion = Find(GetIFOObjectID(aStatus.GetObjectID().c_str()).str());
  return ((theCompanion != nullptr) && theCompanion->IsIFO()) ? theCompanion : nullptr;
}

TamarelUploadStatus* TamarelUploadStatusHashTable::GetMain(const TamarelUploadStatus& aStatus) const {
  if (!aStatus.IsIFO()) return nullptr;
  const std::string& theID = aStatus.GetObjectID().str();
  // Searches from the end because a main ID may itself contain a question mark: "a?b?ifo" is cut
  // at position 3, which gives "a?b".
  const size_t theMark = theID.rfind('?');
  if (theMark == std::string::npos) return nullptr;
  TamarelUploadStatus* theMain = Find(theID.substr(0, theMark));
  return ((theMain != nullptr) && !theMain->IsIFO()) ? theMain : nullptr;
}

bool TamarelUploadStatusHashTable::CreateUpload(const char* anObjectID, const yrPathName& aFilePath,
                                                const char* aMimeType, const char* aDLNAProfile, yruint64 anItemSize,
                                                bool afResumeRequested, bool afIFO, bool afHasAnIFO,
                                                const yrMediaInfo* /*aMediaInfo*/) {
  const std::string theID = (anObjectID != nullptr) ? anObjectID : "";
  yrMutexLocker theLock(mMutex);
  // The ending and the flag must agree both ways: "movie?ifo" without afIFO is refused, and so is
  // "movie" with it. A null ID has become the empty string by now and fails here too.
  if (theID.empty() || (IsCompanionID(theID) != afIFO) || (Find(theID) != nullptr)) {
    yrLogError(kTamarelDB_LogModule, "OCM: Cannot create upload status for '%s'%s\n", theID.c_str(),
               afIFO ? " (IFO)" : "");
    return false;
  }
  // The status gets the table's own clock. Its start time is later compared with a reading of
  // mClock in GetAutoDestroyInfo, and times from two clocks could not be compared.
  mHashTable[theID] = std::make_unique<TamarelUploadStatus>(theID.c_str(), aFilePath, aMimeType, aDLNAProfile,
                                                            anItemSize, afResumeRequested, afIFO, afHasAnIFO, mClock);
  return true;
}

bool TamarelUploadStatusHashTable::RestoreUpload(const char* anObjectID, const yrPathName& aFilePath,
                                                 const char* aMimeType, const char* aDLNAProfile, yruint64 anItemSize,
                                                 bool afResumeRequested, bool afIFO, bool afHasAnIFO) {
  const std::string theID = (anObjectID != nullptr) ? anObjectID : "";
  yrMutexLocker theLock(mMutex);
  // The file must already exist, since OpenFile would create a missing one and the upload would
  // come back as an empty file.
  if (theID.empty() || (IsCompanionID(theID) != afIFO) || (Find(theID) != nullptr) ||
      !yrFile::Exists(aFilePath.GetFullPath().c_str()))
    return false;
  auto theStatus = std::make_unique<TamarelUploadStatus>(theID.c_str(), aFilePath, aMimeType, aDLNAProfile, anItemSize,
                                                         afResumeRequested, afIFO, afHasAnIFO, mClock);
  // The steps of a transfer that ended early: started, its file measured and closed, paused.
  theStatus->SetState(kTamarelUploadStatusMode_Starting);
  // The status is not in the table yet, so returning here frees it and leaves no half-restored
  // entry behind.
  if (!theStatus->OpenFile()) return false;
  // The nonzero code keeps the upload from counting as successful even if its file has the full
  // announced size; otherwise the pause below would make it Terminated and it would be dropped.
  // The pause comes second because it also depends on the size measured here.
  theStatus->StopUpload(kCutByStop);
  theStatus->SetState(kTamarelUploadStatusMode_Paused);
  mHashTable[theID] = std::move(theStatus);
  return true;
}

bool TamarelUploadStatusHashTable::Deleted(const char* anObjectID) {
  if (anObjectID == nullptr) return false;
  yrMutexLocker theLock(mMutex);
  auto theIt = mHashTable.find(anObjectID);
  if (theIt == mHashTable.end()) return false;
  const int theState = theIt->second->GetState();
  if ((theState != kTamarelUploadStatusMode_Destroying) && (theState != kTamarelUploadStatusMode_AutoDestroying) &&
      (theState != kTamarelUploadStatusMode_Terminated)) {
    // Someone is using it (a request that took it): freeing it now would pull it from under them.
    _yrAssert("(theState == kTamarelUploadStatusMode_Destroying) || (theState == kTamarelUploadStatusMode_AutoDestroying) "
              "|| (theState == kTamarelUploadStatusMode_Terminated)",
              __FILE__, __LINE__);
    return false;
  }
  // Erasing the entry frees the status with it, so pointers from an earlier Take are dead from
  // here on; Holds no longer finds them.
  mHashTable.erase(theIt);
  return true;
}

bool TamarelUploadStatusHashTable::DestroyFailed(const char* anObjectID) {
  if (anObjectID == nullptr) return false;
  yrMutexLocker theLock(mMutex);
  TamarelUploadStatus* theStatus = Find(anObjectID);
  return (theStatus != nullptr) && theStatus->DestroyFailed();
}

// Lookup and state change share one hold of the lock, so Deleted cannot remove the status between
// the two.
TamarelUploadStatus* TamarelUploadStatusHashTable::Take(const char* anObjectID, int aNewState, bool* afInvalidState) {
  if (afInvalidState != nullptr) *afInvalidState = false;
  if (anObjectID == nullptr) return nullptr;
  yrMutexLocker theLock(mMutex);
  TamarelUploadStatus* theStatus = Find(anObjectID);
  if (theStatus == nullptr) return nullptr;
  if (!theStatus->SetState(aNewState)) {
    if (afInvalidState != nullptr) *afInvalidState = true;
    return nullptr;
  }
  return theStatus;
}

bool TamarelUploadStatusHashTable::Release(TamarelUploadStatus* aStatus, int aNewState) {
  yrMutexLocker theLock(mMutex);
  if (!Holds(aStatus)) return false;
  if (aStatus->IsIFO() && (aNewState == kTamarelUploadStatusMode_Paused)) {
    const bool theResult = aStatus->SetState(aNewState);
    const int theState = aStatus->GetState();
    // The state is read back because SetState may have turned Paused into one of these two. A
    // companion that really stays Paused is not finished, and its main upload's time is left
    // alone.
    if ((theState == kTamarelUploadStatusMode_Terminated) || (theState == kTamarelUploadStatusMode_Initialized)) {
      TamarelUploadStatus* theMain = GetMain(*aStatus);
      // Once the finished companion is dropped, the main upload is judged by its own start time
      // again. If it went idle at 100 and the companion ended at 150, its deadline is now 180;
      // without this step it would be 130, already past.
      if (theMain != nullptr) theMain->UpdateStartTime();
    }
    return theResult;
  }
  return aStatus->SetState(aNewState);
}

// Closes and measures the file but leaves the state as it is; the Release that follows makes the
// change to Paused.
bool TamarelUploadStatusHashTable::StopUpload(TamarelUploadStatus* aStatus, int anErrorCode) {
  yrMutexLocker theLock(mMutex);
  if (!Holds(aStatus)) return false;
  aStatus->StopUpload(anErrorCode);
  return true;
}

// The lock is held during the file write, so blocks of different uploads are written one after
// another and a slow disk delays the other calls on the table.
bool TamarelUploadStatusHashTable::Upload(TamarelUploadStatus* aStatus, const void* aBuffer, size_t aSize) {
  yrMutexLocker theLock(mMutex);
  return Holds(aStatus) && aStatus->Upload(aBuffer, aSize);
}

bool TamarelUploadStatusHashTable::StartUpload(TamarelUploadStatus* aStatus, yruint64 aStartPosition,
                                               const char* aMimeType, const char* aDLNAProfile, yruint64 aSize,
                                               bool* afInvalidStartPosition) {
  yrMutexLocker theLock(mMutex);
  if (!Holds(aStatus)) {
    // Cleared so that the caller does not take an unknown status for a wrong start position.
    if (afInvalidStartPosition != nullptr) *afInvalidStartPosition = false;
    return false;
  }
  return aStatus->StartUpload(mMediaParserManager, aStartPosition, aMimeType, aDLNAProfile, aSize,
                              afInvalidStartPosition);
}

bool TamarelUploadStatusHashTable::GetFileInfo(const char* anObjectID, yruint64* aFileSize, yruint64* anItemSize,
                                               yrCString* aFilePath, yrCString* aMimeType, yrCString* aDLNAProfile,
                                               yrCString* anExtension) {
  if (anObjectID == nullptr) return false;
  yrMutexLocker theLock(mMutex);
  const TamarelUploadStatus* theStatus = Find(anObjectID);
  if (theStatus == nullptr) return false;
  theStatus->GetFileInfo(aFileSize, anItemSize, aFilePath, aMimeType, aDLNAProfile, anExtension);
  return true;
}

uint32_t TamarelUploadStatusHashTable::GetAutoDestroyInfo(yrCString* anObjectID, bool* afDestroy) {
  if (anObjectID != nullptr) anObjectID->Empty();
  if (afDestroy != nullptr) *afDestroy = false;
  yrMutexLocker theLock(mMutex);
  // One reading serves the whole pass, so all deadlines are measured against the same moment.
  const uint64_t theNow = mClock();
  uint32_t theMinimum = kTamarelUploadNever;
  TamarelUploadStatus* theDue = nullptr;
  for (const auto& theEntry : mHashTable) {
    TamarelUploadStatus* theStatus = theEntry.second.get();
    const uint32_t theInterval = theStatus->GetAutoDestroyInterval(theNow, GetCompanion(*theStatus), GetMain(*theStatus));
    if (theInterval < theMinimum) theMinimum = theInterval;
    // Only the first due upload in ID order is handled per call. It is then erased or moved to
    // AutoDestroying, which has no deadline, so a later call can reach the next one.
    if (theInterval == 0) {
      theDue = theStatus;
      break;
    }
  }
  if (theDue == nullptr) return theMinimum;
  // A copy of its own, because Deleted frees the status that holds the original while the ID is
  // still in use.
  const yrCString theID = theDue->GetObjectID();
  if (anObjectID != nullptr) *anObjectID = theID;
  // A deadline of 0 comes from Terminated, or from Paused or Initialized when the time has run
  // out. The last two are the states from which SetState accepts a destruction.
  if (theDue->GetState() == kTamarelUploadStatusMode_Terminated) {
    // Deleted locks mMutex again on the thread that already holds it, so this call relies on a
    // mutex that the same thread may lock twice.
    Deleted(theID.c_str());
  } else if (theDue->SetState(kTamarelUploadStatusMode_AutoDestroying) && (afDestroy != nullptr)) {
    *afDestroy = true;
  }
  return theMinimum;
}

yrCString TamarelUploadStatusHashTable::AlreadyUploading(const yrPathName& aPath) {
  yrMutexLocker theLock(mMutex);
  // Compares full paths as text and stops at the first match in ID order.
  for (const auto& theEntry : mHashTable)
    if (theEntry.second->MatchFilePath(aPath)) return theEntry.second->GetObjectID();
  return yrCString();
}

// -1 lies outside the state values, which begin at 0 for Initialized, so an unknown ID can't be
// read as an idle upload.
int TamarelUploadStatusHashTable::GetState(const char* anObjectID) {
  if (anObjectID == nullptr) return -1;
  yrMutexLocker theLock(mMutex);
  const TamarelUploadStatus* theStatus = Find(anObjectID);
  return (theStatus != nullptr) ? theStatus->GetState() : -1;
}

size_t TamarelUploadStatusHashTable::GetCount() {
  yrMutexLocker theLock(mMutex);
  return mHashTable.size();
}
