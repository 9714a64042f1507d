// The updater thread: its loop, the dispatch of operations, the burst events and the timed rescans.
#include "TamarelDataBaseUpdater.h"

#include "yrClock.h"
#include "yrLog.h"
#include "yrMediaInfo.h"

namespace {

constexpr uint32_t kNothingPlanned = 0xFFFFFFFFu;
constexpr int32_t kMinScanInterval = 300;
// A database that could not be made for want of room is tried again after this pause, doubled after
// each failure up to the longest one (a rescan request tries at once).
constexpr uint32_t kFirstRoomRetrySeconds = 15;
constexpr uint32_t kLastRoomRetrySeconds = 960;

// How each operation type is run and what it changes.
struct DispatchEntry {
  int mType;
  void (TamarelDataBaseUpdater::*mHandler)(TamarelDataBaseOperation*);
  const char* mBenchMarkLabel;
  bool mfContent;
  bool mfUpdateID;
  bool mfOnlyWhenWritten;  // the flags count only when the handler changed rows
};

constexpr DispatchEntry kDispatch[] = {
    {kTamarelOp_AddSharedFolder, &TamarelDataBaseUpdater::Operation_AddSharedFolder, "Database adding", true, true, false},
    {kTamarelOp_RemoveSharedFolder, &TamarelDataBaseUpdater::Operation_RemoveSharedFolder, "Database removing", true,
     true, false},
    // A rescan that found nothing changes no update ID.
    {kTamarelOp_UpdateSharedFolder, &TamarelDataBaseUpdater::Operation_UpdateSharedFolder, "Database updating", true,
     true, true},
    {kTamarelOp_ResetParentalLock, &TamarelDataBaseUpdater::Operation_ResetParentalLock, nullptr, false, true, false},
    {kTamarelOp_SetParentalLock, &TamarelDataBaseUpdater::Operation_SetParentalLock, nullptr, false, true, false},
    // Its flags depend on what it found (see Dispatch).
    {kTamarelOp_UpdateFolder, &TamarelDataBaseUpdater::Operation_UpdateFolder, nullptr, false, false, false},
    {kTamarelOp_DummyUpdate, nullptr, nullptr, false, false, false},
    {kTamarelOp_SetShared, &TamarelDataBaseUpdater::Operation_SetShared, nullptr, false, true, false},
    {kTamarelOp_StopUpload, &TamarelDataBaseUpdater::Operation_StopUpload, nullptr, false, true, false},
    {kTamarelOp_CreateContainer, &TamarelDataBaseUpdater::Operation_CreateContainer, nullptr, true, true, false},
    {kTamarelOp_CreateUploadItem, &TamarelDataBaseUpdater::Operation_CreateUploadItem, nullptr, true, true, false},
    {kTamarelOp_DestroyItem, &TamarelDataBaseUpdater::Operation_DestroyObject, nullptr, true, true, false},
    {kTamarelOp_RebuildDatabase, &TamarelDataBaseUpdater::Operation_RebuildDatabase, nullptr, false, true, false},
    {kTamarelOp_UpdateItem, &TamarelDataBaseUpdater::Operation_UpdateItem, nullptr, true, true, false},
};

// Below 1 is never, as the settings file and the console mean it.
int32_t ClampScanInterval(int32_t aSeconds) {
  if (aSeconds < 1) return -1;
  return (aSeconds < kMinScanInterval) ? kMinScanInterval : aSeconds;
}

}  // namespace

TamarelDataBaseUpdater::TamarelDataBaseUpdater(TamarelDataBase* aDB, yrMediaParserManager* aMediaParserManager,
                                               yrThumbnailProviderManager* aThumbnailProviderManager,
                                               TamarelConfig* aConfig, DLNAMediaMapper* aDLNAMediaMapper,
                                               const TamarelUpdaterSettings* aSettings)
    : yrStoppableThread("TamarelDataBaseUpdater"),
      mSettings(aSettings != nullptr ? *aSettings
                                     : (aConfig != nullptr ? TamarelUpdaterSettings::FromConfig(*aConfig)
                                                           : TamarelUpdaterSettings())),
      mCommandCache(aDB, mSettings.mCommandCacheSize),
      mMediaParserManager(aMediaParserManager),
      mThumbnailProviderManager(aThumbnailProviderManager),
      mDB(aDB),
      mConfig(aConfig),
      mDLNAMediaMapper(aDLNAMediaMapper) {
  mScanInterval = ClampScanInterval(mSettings.mScanInterval);
  mIsThereExcludeFiles = mSettings.mExcludeFileList.GetCount() != 0;
  mIsThereExcludeDirs = mSettings.mExcludeFolderList.GetCount() != 0;
  mIsThereExcludeDirsIncluding = mSettings.mExcludeFolderContainingList.GetCount() != 0;
  mIsThereExcludeDLNAProfile = mSettings.mExcludeDLNAProfileList.GetCount() != 0;
  mLastUpdateTime = Now();
}

TamarelUpdaterSettings TamarelUpdaterSettings::FromConfig(const TamarelConfig& aConfig) {
  TamarelUpdaterSettings theSettings;
  theSettings.mCommandCacheSize = aConfig.GetCommandCacheSize();
  theSettings.mScanInterval = aConfig.GetScanInterval();
  theSettings.mUpdateIDInterval = aConfig.GetUpdateIDInterval();
  theSettings.mfDirModificationDateReliable = aConfig.DirModificationDateReliable();
  theSettings.mfPrinterServerMode = aConfig.PrinterServerMode();
  theSettings.mfThumbnailFastRescale = aConfig.GetThumbnailFastRescale();
  theSettings.mfiTunesEnabled = aConfig.iTunesEnabled();
  theSettings.mfSupportUpdateObject = aConfig.SupportUpdateObject();
  theSettings.mfBenchMark = aConfig.BenchMarkEnabled();
  theSettings.mLivePrefix = aConfig.GetLivePrefix();
  const struct {
    const yrCSVStringList* mFrom;
    yrCSVStringList* mTo;
  } kLists[] = {{aConfig.GetExcludeFileList(), &theSettings.mExcludeFileList},
                {aConfig.GetExcludeFolderList(), &theSettings.mExcludeFolderList},
                {aConfig.GetExcludeFolderContainingList(), &theSettings.mExcludeFolderContainingList},
                {aConfig.GetExcludeDLNAProfileList(), &theSettings.mExcludeDLNAProfileList}};
  for (const auto& l : kLists)
    if (l.mFrom != nullptr) *l.mTo = *l.mFrom;
  return theSettings;
}

TamarelDataBaseUpdater::~TamarelDataBaseUpdater() { Terminate(); }

int64_t TamarelDataBaseUpdater::Now() const {
  if (mClock) return mClock();
  return static_cast<int64_t>(yrClock_GetMonotonicMs() / 1000);
}

int TamarelDataBaseUpdater::Setup() {
  if (ThreadCreate() != 0) return -1;
  ThreadSetPriority(0);
  return 0;
}

void TamarelDataBaseUpdater::Terminate() {
  {
    yrLogTimingScope theTiming(kyrLog_Info, kTamarelUpdater_LogModule, "TamarelDataBaseUpdater");
    ThreadCancel();
    mUpdateCondition.Signal();
    ThreadWaitTerminate();
  }
  // Also when the loop never ran: nobody may wait for it any more.
  mDB->UpdaterStopped();
}

void TamarelDataBaseUpdater::OperationPending(bool afPriorityOperation) {
  yrLogInfo(kTamarelUpdater_LogModule, "Requesting %soperation processing\n", afPriorityOperation ? "priority " : "");
  mfInterrupt = afPriorityOperation;
  mUpdateCondition.Signal();
}

void TamarelDataBaseUpdater::ForceUpdate() {
  mfReadAgainPending = true;
  yrMutexLocker theLock(mRequestMutex);
  const uint32_t theRequest = mRescanAsked.load() + 1;
  yrLogInfo(kTamarelUpdater_LogModule, "Rescan request %u asked\n", theRequest);
  // No database yet: the request is a try to make it; the rescan at the start of the work follows.
  if (mfMakingDataBase) OperationPending(true);
  else TimedUpdate();
  mRescanAsked = theRequest;
}

bool TamarelDataBaseUpdater::MakeDataBase() {
  // The set-up has just failed to make it: the first try waits for its pause or a request.
  for (uint32_t thePause = kFirstRoomRetrySeconds; !TestExit();
       thePause = (thePause >= kLastRoomRetrySeconds / 2) ? kLastRoomRetrySeconds : thePause * 2) {
    yrLogInfo(kTamarelUpdater_LogModule, "Database tried again in %u seconds, or at a rescan request\n", thePause);
    mWaitMs = thePause * 1000u;
    mUpdateCondition.Wait(thePause * 1000u);
    if (TestExit()) break;
    if (mDataBaseMaker()) {
      mfMakingDataBase = false;
      return true;
    }
  }
  return false;
}

void TamarelDataBaseUpdater::TimedUpdate() {
  mLastUpdateTime = Now();
  mDB->ForceUpdate();
}

bool TamarelDataBaseUpdater::NeedInterruptOperation() const {
  return (mfCanInterrupt.load() && mfInterrupt.load()) || TestExit();
}

void TamarelDataBaseUpdater::SetScanInterval(int32_t aSeconds) {
  mScanInterval = ClampScanInterval(aSeconds);
  // The sleeping thread recomputes its wake-up.
  mUpdateCondition.Signal();
}

uint32_t TamarelDataBaseUpdater::PostNextUpdate() {
  const int32_t theInterval = mScanInterval.load();
  if (theInterval == -1) {
    yrLogDebug(kTamarelUpdater_LogModule, "No DB Forced update planned\n");
    return kNothingPlanned;
  }
  const int64_t theElapsed = Now() - mLastUpdateTime.load();
  int64_t theDelay = static_cast<int64_t>(theInterval) - theElapsed;
  if (theDelay < 1) theDelay = 1;
  yrLogDebug(kTamarelUpdater_LogModule, "DB Forced update planned in %d seconds\n", static_cast<int>(theDelay));
  return static_cast<uint32_t>(theDelay);
}

uint32_t TamarelDataBaseUpdater::CheckAutoDestroy() {
  const uint32_t theInterval = mDB->CheckAutoDestroy();
  return theInterval;
}

// ---------------------------------------------------------------------------------------------
// Bursts

void TamarelDataBaseUpdater::ResetOngoingContainerUpdates() {
  for (OngoingContainerUpdate& theUpdate : mOngoingContainerUpdates) theUpdate = OngoingContainerUpdate();
}

void TamarelDataBaseUpdater::MarkUpdated(int aMediaType, bool afRemoved) {
  // Subtitles (5) and unknown types count toward no container.
  if ((aMediaType < 0) || (aMediaType >= static_cast<int>(sizeof(mOngoingContainerUpdates) / sizeof(mOngoingContainerUpdates[0]))))
    return;
  mOngoingContainerUpdates[aMediaType].mfUpdated = true;
  if (afRemoved) mOngoingContainerUpdates[aMediaType].mDeletedChildCount++;
}

void TamarelDataBaseUpdater::ApplyOngoingContainerUpdates() {
  for (int theType = 1; theType <= 3; theType++) {
    const OngoingContainerUpdate& theUpdate = mOngoingContainerUpdates[theType];
    if (theUpdate.mfUpdated) mDB->UpdateContainerUpdateID(theType, theUpdate.mDeletedChildCount);
  }
}

void TamarelDataBaseUpdater::State_StartUpdate() {
  if (mfStateUpdating) return;
  mfStateUpdating = true;
  mDB->Report(kTamarelEvent_UpdateStarted);
  ResetOngoingContainerUpdates();
}

void TamarelDataBaseUpdater::State_Flush(bool afContentUpdated) {
  if (!mfStateUpdating) return;
  mfStateUpdating = false;
  if (afContentUpdated) {
    mDB->IncSystemUpdateID();
    ApplyOngoingContainerUpdates();
  }
  mDB->Report(kTamarelEvent_UpdateFinished);
  yrLogInfo(kTamarelUpdater_LogModule, "Database update finished (SystemUpdateID %lld)\n",
            static_cast<long long>(mDB->GetSystemUpdateID()));
}

void TamarelDataBaseUpdater::Dispatch(TamarelDataBaseOperation* anOperation, bool* afContentUpdated,
                                      bool* afUpdateIDUpdated) {
  for (const DispatchEntry& theEntry : kDispatch) {
    if (theEntry.mType != anOperation->mOperation) continue;
    std::unique_ptr<yrLogTimingScope> theBenchMark;
    if (mSettings.mfBenchMark && (theEntry.mBenchMarkLabel != nullptr))
      theBenchMark.reset(new yrLogTimingScope(kyrLog_Info, kTamarelUpdater_LogModule, theEntry.mBenchMarkLabel));
    const uint64_t theWritten = mCommandCache.GetWrittenChangeCount();
    if (theEntry.mHandler != nullptr) (this->*theEntry.mHandler)(anOperation);
    if (theEntry.mfOnlyWhenWritten && (mCommandCache.GetWrittenChangeCount() == theWritten)) return;
    if (theEntry.mType == kTamarelOp_UpdateFolder) {
      const bool theUpdated = *afContentUpdated || anOperation->c.updateFolder.mfContentUpdated;
      *afContentUpdated = theUpdated;
      *afUpdateIDUpdated = theUpdated;
    } else {
      *afContentUpdated |= theEntry.mfContent;
      *afUpdateIDUpdated |= theEntry.mfUpdateID;
    }
    return;
  }
  _yrAssert("false", __FILE__, __LINE__);
}

uint32_t TamarelDataBaseUpdater::RunBurst() {
  // The requests this round answers: their folders are marked before it takes its first operation.
  uint32_t theAnswering;
  {
    yrMutexLocker theLock(mRequestMutex);
    theAnswering = mRescanAsked.load();
  }
  yrLogTimingScope theTiming(kyrLog_Debug, kTamarelUpdater_LogModule, "Updating database");
  uint32_t theInterval = kNothingPlanned;
  bool theContentUpdated = false;
  bool theUpdateIDUpdated = false;
  bool theTaken = false;
  do {
    // Between two operations nothing of the updater is under way: the one place to replace a damaged file.
    mDB->RepairIfDamaged();
    // Before anything is written (also into a file made anew): the record of the readers of each item.
    mDB->MakeReaderTable();
    mfInterrupt = false;
    mfCanInterrupt = true;
    std::unique_ptr<TamarelDataBaseOperation> theOperation = mDB->GetNextOperation();
    theTaken = static_cast<bool>(theOperation);
    if (theTaken) {
      mfCanInterrupt = theOperation->mPriority < kTamarelPriority_Waiting;
      // A rescan asked and not yet answered compares every file.
      mfCheckFiles = (mRescanAsked.load() != mRescanAnswered) || !mSettings.mfDirModificationDateReliable;
      State_StartUpdate();
      Dispatch(theOperation.get(), &theContentUpdated, &theUpdateIDUpdated);
      if (theOperation->mfDatabaseSeemsCorrupt) mDB->RequestDamageCheck();
      AtPoint(Point::Committed);
      mDB->PerformedOperation(std::move(theOperation));
    } else if (mfReadAgainPending.load() && !TestExit()) {
      // Nothing queued (the rescan of the start or of a user's request has run): what older readers read
      // is read again, in the background as a changed file is; queued requests interrupt it.
      theTaken = true;
      if (ReadAgainItemsOfOlderReaders()) theContentUpdated = theUpdateIDUpdated = true;
    }
    theInterval = CheckAutoDestroy();
  } while (!TestExit() && (theTaken || (theInterval == 0)));
  AtPoint(Point::Finishing);
  if (theContentUpdated) {
    std::unique_ptr<yrLogTimingScope> theBenchMark;
    if (mSettings.mfBenchMark)
      theBenchMark.reset(
          new yrLogTimingScope(kyrLog_Info, kTamarelUpdater_LogModule, "Update subtitles and playlists and vacuum"));
    UpdateSubtitles();
    if ((mConfig == nullptr) || mConfig->PlaylistEnabled()) UpdatePlaylists();
    else ForgetPlaylistLinks();  // the changes of this burst are not followed
    mDB->VacuumIfNeeded();
  }
  State_Flush(theUpdateIDUpdated);
  // A round cut by the stop answers nothing.
  if (!TestExit() && (theAnswering != mRescanAnswered)) {
    mRescanAnswered = theAnswering;
    yrLogInfo(kTamarelUpdater_LogModule, "Rescan requests up to %u answered\n", theAnswering);
  }
  AtPoint(Point::Finished);
  return theInterval;
}

void TamarelDataBaseUpdater::OnRun() {
  if (mfMakingDataBase && !MakeDataBase()) {
    mDB->UpdaterStopped();
    return;
  }
  // What changed while the server was stopped is found now, not a whole interval later. The timed plan
  // runs from the updater's creation.
  yrLogInfo(kTamarelUpdater_LogModule, "Rescanning the shared folders at the start\n");
  mDB->ForceUpdate();
  bool theTimedOut = false;
  while (!TestExit()) {
    const uint32_t theInterval = RunBurst();
    if (TestExit()) break;
    if (mRescanAsked.load() != mRescanAnswered) {
      // Asked while the round ran: the folders it had walked (or was adding, or had just finished) would
      // not be seen again, and its end cleared their marks. Another round, at once.
      yrLogInfo(kTamarelUpdater_LogModule, "Rescan request %u came during the round: rescanning again\n",
                mRescanAsked.load());
      mDB->MarkSharedFoldersForRescan();
      theTimedOut = false;  // this round is a rescan of every folder too
      continue;
    }
    if (theTimedOut) {
      yrLogInfo(kTamarelUpdater_LogModule, "Timed DB forced update occurs now\n");
      TimedUpdate();
    }
    uint32_t theDelay = PostNextUpdate();
    if (theInterval < theDelay) theDelay = theInterval;
    // Folder work that failed is tried again when its pause ends; that wake-up is no timed rescan.
    const uint32_t theRetry = mDB->NextFolderRetry();
    const bool theRetryFirst = theRetry < theDelay;
    if (theRetryFirst) theDelay = theRetry;
    // In 64 bits: long intervals must not wrap into early wake-ups.
    uint64_t theWaitMs = static_cast<uint64_t>(theDelay) * 1000u;
    if ((theDelay == kNothingPlanned) || (theWaitMs > kNothingPlanned)) theWaitMs = kNothingPlanned;
    mWaitMs = static_cast<uint32_t>(theWaitMs);
    theTimedOut = !mUpdateCondition.Wait(static_cast<uint32_t>(theWaitMs)) && !theRetryFirst;
  }
  mDB->UpdaterStopped();
}
