// The operation queue: other threads add folder work or special rows under the maintenance lock and
// wake the updater; the updater takes the next piece of work, runs it and hands it back.
#include "TamarelDataBase.h"
#include "yrClock.h"
#include "yrLog.h"

namespace {

// How often a waiting caller checks that its operation can still come.
constexpr uint32_t kWaitPollMs = 20;
// Bound on the rows with unknown names dropped in one choice.
constexpr int kMaxUnknownRowsPerChoice = 1000;

// Given to a waiting caller in two cases: its row could not be added, or the wait ended before a
// result came.
constexpr int kErrorActionFailed = 501;

// Returned by NextFolderRetry when no folder has a retry due. As the largest uint32_t it also
// starts the search for the minimum, so a real delay compares smaller.
constexpr uint32_t kNoRetry = 0xFFFFFFFFu;

}  // namespace

// Does not take the maintenance lock itself: DummyUpdate and WaitForOperation hold it around the
// call. The row is stored with State 0 (waiting), and true means only that it was stored, not that
// an updater was there to be woken.
bool TamarelDataBase::AddSpecialOperation(const char* aName, const char* aText, uint64_t aNumber, int aPriority,
                                          int64_t* aKey) {
  const int64_t theKey = yrSQLiteQuery::ExecuteInsert(
      this, nullptr,
      "INSERT INTO SpecialOperation(Name, ParameterStr1, ParameterInt1, State, Priority) VALUES (%Q, %Q, %llu, %d, %d);",
      aName, aText, static_cast<unsigned long long>(aNumber), 0, aPriority);
  // Written before the check, so on failure the caller's key becomes 0 and does not keep an old
  // value.
  if (aKey != nullptr) *aKey = theKey;
  if (theKey == 0) {
    yrLogError(kTamarelDB_LogModule, "Cannot add special operation '%s'\n", aName ? aName : "");
    return false;
  }
  yrLogInfo(kTamarelDB_LogModule, "Special operation '%s' requested (ID = %lld)\n", aName ? aName : "",
            static_cast<long long>(theKey));
  // Only priorities above kTamarelPriority_Request are signalled as urgent. PerformedOperation
  // uses the same limit to decide whether a caller waits for the result.
  SignalOperationPending(aPriority > kTamarelPriority_Request);
  return true;
}

// Counts running rows as well as waiting ones, since State is not part of the condition. A null
// text means any text and needs its own query: %Q writes null as NULL, and in SQL a comparison
// with NULL matches no row.
bool TamarelDataBase::HasSpecialOperation(const char* aName, const char* aText) {
  uint32_t theCount = 0;
  if (aText != nullptr)
    GetUInt32At(&theCount, 0, "SELECT COUNT(*) FROM SpecialOperation WHERE (Name = %Q) AND (ParameterStr1 = %Q);",
                aName, aText);
  else
    GetUInt32At(&theCount, 0, "SELECT COUNT(*) FROM SpecialOperation WHERE (Name = %Q);", aName);
  return theCount != 0;
}

bool TamarelDataBase::HasSpecialOperation(const char* aName, uint64_t aNumber) {
  uint32_t theCount = 0;
  GetUInt32At(&theCount, 0, "SELECT COUNT(*) FROM SpecialOperation WHERE (Name = %Q) AND (ParameterInt1 = %llu);", aName,
              static_cast<unsigned long long>(aNumber));
  return theCount != 0;
}

// Both parameters must match. Unlike the overload without a number, a null text is not a wildcard
// here and matches no row.
bool TamarelDataBase::HasSpecialOperation(const char* aName, const char* aText, uint64_t aNumber) {
  uint32_t theCount = 0;
  GetUInt32At(&theCount, 0,
              "SELECT COUNT(*) FROM SpecialOperation WHERE (Name = %Q) AND (ParameterStr1 = %Q) AND "
              "(ParameterInt1 = %llu);",
              aName, aText, static_cast<unsigned long long>(aNumber));
  return theCount != 0;
}

// The pointer is loaded once, so the test and the call use the same updater. With no updater the
// row just stays in its table, where GetNextOperation can still find it.
void TamarelDataBase::SignalOperationPending(bool afPriorityOperation) {
  TamarelOperationSink* theUpdater = mUpdater.load();
  if (theUpdater == nullptr) {
    yrLogError(kTamarelDB_LogModule, "TamarelDataBase: Unable to signal operation (no updater)\n");
    return;
  }
  yrLogInfo(kTamarelDB_LogModule, "TamarelDataBase: signaling operation to updater\n");
  theUpdater->OperationPending(afPriorityOperation);
}

bool TamarelDataBase::DummyUpdate() {
  // Held over the check and the insert, so that two callers using this lock cannot both find no
  // row and add one each.
  yrMutexLocker theLock(mMaintenanceMutex);
  if (HasSpecialOperation("DummyUpdate", static_cast<const char*>(nullptr))) return true;
  return AddSpecialOperation("DummyUpdate", "", 0, kTamarelPriority_Background, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Choosing the next operation

std::unique_ptr<TamarelDataBaseOperation> TamarelDataBase::NextFolderOperation() {
  // Comes before the queries, so that a folder put back into a waiting state here can already be
  // chosen in this same call.
  ResumeCutFolders();
  // Removal and rebuild clearing first (State 0 before 5), then adds, then rescans; a folder whose work
  // failed waits for its retry.
  static const struct {
    const char* mSQL;
    int mType;
    const char* mLog;
  } kFolderWork[] = {
      {"SELECT * FROM SharedFolderMaintenance WHERE (State = 5) OR (State = 0) ORDER BY State, Path;",
       kTamarelOp_RemoveSharedFolder, "Starting to remove shared folder '%s'\n"},
      {"SELECT * FROM SharedFolderMaintenance WHERE (State = 1) ORDER BY Path;", kTamarelOp_AddSharedFolder,
       "Starting to add shared folder '%s'\n"},
      {"SELECT * FROM SharedFolderMaintenance WHERE (State = 3) AND (NeedUpdate = 1) ORDER BY Path;",
       kTamarelOp_UpdateSharedFolder, "Starting to update shared folder '%s'\n"},
  };
  // A kind of work is passed over when all its folders are held, so one failing folder does not
  // block the rest. With folder 7 in State 5 and held, and folder 9 in State 1, the first query
  // finds nothing to run and the second starts the add of folder 9.
  for (const auto& w : kFolderWork) {
    uint64_t theRootKey = 0;
    yrCString thePath;
    int theState = 0;
    {
      // The inner block ends the cursor before SetStateOfSharedFolder writes to the table it
      // reads.
      auto theCursor = yrSQLiteQuery::ExecuteCursor(this, nullptr, "%s", w.mSQL);
      bool theFound = false;
      while (!theFound && theCursor && theCursor->Next()) {
        // Read by position: RootKey, Path, State.
        theRootKey = theCursor->GetField_UInt64(0);
        theFound = !IsFolderHeld(theRootKey);
      }
      if (!theFound) continue;
      thePath = theCursor->GetField(1);
      theState = static_cast<int>(theCursor->GetField_UInt32(2));
    }
    auto theOperation = std::make_unique<TamarelDataBaseOperation>(w.mType);
    bool theStarted = true;
    // Choosing a rescan writes nothing to the folder's row here; only adds and removals change its
    // state at the start and can therefore fail to start.
    if (w.mType == kTamarelOp_UpdateSharedFolder) {
      theOperation->c.updateSharedFolder.mRootKey = theRootKey;
      theOperation->c.updateSharedFolder.mSharedFolder = thePath;
    } else {
      // Must be a reference into the operation: PerformedOperation later reads the key, path and
      // state back from these same members.
      auto& theFolder = (w.mType == kTamarelOp_AddSharedFolder) ? theOperation->c.addSharedFolder
                                                                 : theOperation->c.removeSharedFolder;
      theFolder.mRootKey = theRootKey;
      theFolder.mSharedFolder = thePath;
      // A removal and the clearing for a rebuild share one operation type. The running state
      // chosen here is what tells them apart, and PerformedOperation passes it on to
      // PerformedAddRemoveOperation.
      if (w.mType == kTamarelOp_AddSharedFolder)
        theFolder.mState = kSharedFolder_Adding;
      else
        theFolder.mState = (theState == kSharedFolder_RemovePending) ? kSharedFolder_Removing : kSharedFolder_Clearing;
      // Written before the operation is handed out, so the folder no longer matches the queries
      // for waiting work. If its end is never written, ResumeCutFolders finds it by this state.
      theStarted = SetStateOfSharedFolder(theRootKey, theFolder.mState, thePath.c_str(), false);
    }
    // The failure is counted and the folder held for the pause. Returning null ends the folder
    // choice for this call, and GetNextOperation goes on to the special rows.
    if (!theStarted) {
      FolderWorkFailed(theRootKey, thePath.c_str());
      return nullptr;
    }
    yrLogInfo(kTamarelDB_LogModule, w.mLog, thePath.c_str());
    return theOperation;
  }
  return nullptr;
}

std::unique_ptr<TamarelDataBaseOperation> TamarelDataBase::NextSpecialOperation() {
  // Each pass either returns or drops one unknown row and looks again. The bound limits how long
  // one call can keep the maintenance lock, which GetNextOperation holds throughout.
  for (int theDropped = 0; theDropped <= kMaxUnknownRowsPerChoice; theDropped++) {
    // Equal priorities run in the order they were asked for.
    auto theCursor = yrSQLiteQuery::ExecuteCursor(
        this, nullptr, "SELECT * FROM SpecialOperation WHERE (State = 0) ORDER BY Priority DESC, OperationKey LIMIT 1;");
    if (!theCursor || !theCursor->Next()) return nullptr;
    // Read by position: OperationKey, Name, ParameterStr1, ParameterInt1, State, Priority.
    const int64_t theKey = theCursor->GetField_RowID(0);
    const yrCString theName(theCursor->GetField(1));
    const yrCString theText(theCursor->GetField(2));
    const uint64_t theNumber = theCursor->GetField_UInt64(3);
    const int thePriority = static_cast<int>(theCursor->GetField_UInt32(5));
    // The cursor is closed before the row it stands on is deleted or updated below; everything
    // needed from the row is in locals by now.
    theCursor.reset();

    bool theLock = false;
    // The lock flag comes from the operation's name, because the number column of a parental lock
    // row already holds the root key.
    const int theType = TamarelDataBaseOperation::GetType(theName.c_str(), &theLock);
    if (theType == 0) {
      // A row nobody can run would be chosen first forever and hold up all later work.
      yrLogError(kTamarelDB_LogModule, "Unknown special operation '%s' (ID = %lld) removed\n", theName.c_str(),
                 static_cast<long long>(theKey));
      // If the row cannot be deleted the choice ends, since the next pass would only read the same
      // row again.
      if (!yrSQLiteQuery::Execute(this, nullptr, "DELETE FROM SpecialOperation WHERE (OperationKey = %lld);",
                                  static_cast<long long>(theKey)))
        return nullptr;
      continue;
    }
    auto theOperation = std::make_unique<TamarelDataBaseOperation>(theType);
    // The key ties the operation to its row: PerformedSpecialOperation deletes the row by it, and
    // WaitForOperation finds the result by it.
    theOperation->mOperationKey = theKey;
    theOperation->mPriority = thePriority;
    auto& c = theOperation->c;
    // The two parameter columns change meaning with the type. For CreateContainer the number is
    // the parent's key, while for SetShared it is a flag: number 0 with a path gives mfShared =
    // false, which hides that path.
    switch (theType) {
      case kTamarelOp_SetParentalLock:
        c.setParentalLock.mRootKey = theNumber;
        c.setParentalLock.mfParentalLock = theLock;
        break;
      case kTamarelOp_UpdateFolder: c.updateFolder.mFolder = theText; break;
      case kTamarelOp_SetShared:
        c.setShared.mPath = theText;
        c.setShared.mfShared = (theNumber != 0);
        break;
      case kTamarelOp_StopUpload: c.stopUpload.mInfo = theText; break;
      case kTamarelOp_CreateContainer:
        c.createContainer.mPath = theText;
        c.createContainer.mParentKey = theNumber;
        break;
      case kTamarelOp_CreateUploadItem:
        c.createUploadItem.mMetaData = theText;
        c.createUploadItem.mParentKey = theNumber;
        break;
      case kTamarelOp_DestroyItem:
        c.destroyItem.mObjectID = theText;
        c.destroyItem.mfUploadInProgress = (theNumber != 0);
        break;
      case kTamarelOp_RebuildDatabase:
        c.rebuildDatabase.mfRebuildEmpty = (theNumber != 0);
        c.rebuildDatabase.mSharedFolder = theText;
        break;
      case kTamarelOp_UpdateItem: {
        // The object ID, a line feed, then the update data (which may hold more line feeds).
        const size_t theBreak = theText.Find('\n');
        // Only the first line feed separates. The text "42\nA\nB" has theBreak = 2, giving the
        // object ID "42" and the update data "A\nB". Without a line feed the whole text is the
        // object ID and the update data is left as constructed.
        c.updateItem.mObjectID = (theBreak == yrCString::npos) ? theText : theText.Left(theBreak);
        if (theBreak != yrCString::npos) c.updateItem.mUpdateData = theText.SubString(theBreak + 1);
        break;
      }
      default: break;  // no parameters
    }
    // State 1 keeps the row from being chosen twice and tells a caller giving up its wait that the
    // work has begun. If the write fails nothing is handed out, and the row can be chosen again
    // later.
    if (!yrSQLiteQuery::Execute(this, nullptr, "UPDATE SpecialOperation SET State=1 WHERE (OperationKey = %lld);",
                                static_cast<long long>(theKey))) {
      yrLogError(kTamarelDB_LogModule, "Cannot start special operation '%s'\n", theName.c_str());
      return nullptr;
    }
    yrLogInfo(kTamarelDB_LogModule, "Starting special operation '%s'\n", theName.c_str());
    return theOperation;
  }
  return nullptr;
}

std::unique_ptr<TamarelDataBaseOperation> TamarelDataBase::GetNextOperation() {
  // Covers the whole choice, because NextFolderOperation, NextSpecialOperation and the helpers
  // they call for held, failed and cut folders do not lock for themselves.
  yrMutexLocker theLock(mMaintenanceMutex);
  // A waiting request (priority 1 and up) goes before further folder work; background rows do not,
  // nor rows of unknown names (dropped when the special rows come next).
  uint32_t theRequests = 0;
  GetUInt32At(&theRequests, 0,
              "SELECT COUNT(*) FROM SpecialOperation WHERE (State = 0) AND (Priority != 0) AND (Name IN (%s));",
              TamarelDataBaseOperation::GetNameListSQL().c_str());
  // With an add pending, a waiting row of priority 0 leaves the count at 0 and the folder goes
  // first; a known row of priority 1 makes it 1 and the row goes first. Background rows get their
  // turn when the folder step gives nothing, which includes all folders being held.
  if (theRequests == 0) {
    auto theOperation = NextFolderOperation();
    if (theOperation) return theOperation;
  }
  return NextSpecialOperation();
}

// ---------------------------------------------------------------------------------------------
// Completion

bool TamarelDataBase::PerformedSpecialOperation(TamarelDataBaseOperation* anOperation) {
  const unsigned long long theKey = static_cast<unsigned long long>(anOperation->mOperationKey);
  const bool theInterrupted = anOperation->mfOK && (anOperation->mStatus == kTamarelStatus_Interrupted);
  // Only an interrupted UpdateFolder keeps its row. Other types lose theirs below even when
  // interrupted or failed, and so does an UpdateFolder whose mfOK is false.
  if (theInterrupted && (anOperation->mOperation == kTamarelOp_UpdateFolder)) {
    // Its row stays running; the next opening of the database makes it wait again.
    yrLogInfo(kTamarelDB_LogModule, "UpdateFolder operation interrupted, will resume later\n");
    return true;
  }
  yrMutexLocker theLock(mMaintenanceMutex);
  if (!yrSQLiteQuery::Execute(this, nullptr, "DELETE FROM SpecialOperation WHERE (OperationKey = %llu);", theKey)) {
    yrLogError(kTamarelDB_LogModule, "Cannot remove completed special operation %llu\n", theKey);
    return false;
  }
  yrLogInfo(kTamarelDB_LogModule, "Done special operation %llu\n", theKey);
  return true;
}

bool TamarelDataBase::PerformedOperation(std::unique_ptr<TamarelDataBaseOperation> anOperation) {
  // Takes ownership of the operation; unless it goes to the list below, it is freed on return.
  if (!anOperation) return false;
  bool theResult = false;
  const auto& c = anOperation->c;
  switch (anOperation->mOperation) {
    case kTamarelOp_AddSharedFolder:
      theResult = PerformedAddRemoveOperation(anOperation.get(), c.addSharedFolder.mRootKey, c.addSharedFolder.mState,
                                              c.addSharedFolder.mSharedFolder.c_str());
      break;
    case kTamarelOp_RemoveSharedFolder:
      theResult = PerformedAddRemoveOperation(anOperation.get(), c.removeSharedFolder.mRootKey,
                                              c.removeSharedFolder.mState, c.removeSharedFolder.mSharedFolder.c_str());
      break;
    case kTamarelOp_UpdateSharedFolder: theResult = PerformedSharedFolderUpdateOperation(anOperation.get()); break;
    default:
      // Relies on the order of the type values: a special operation must lie between these two, or
      // its row is not removed here and the result stays false.
      if ((anOperation->mOperation >= kTamarelOp_ResetParentalLock) &&
          (anOperation->mOperation <= kTamarelOp_UpdateItem)) {
        theResult = PerformedSpecialOperation(anOperation.get());
      } else {
        _yrAssert("false", __FILE__, __LINE__);
      }
      break;
  }
  // A waiting caller takes its operation from the list; an auto-destroy has nobody waiting.
  const bool theWaited = (anOperation->mPriority > kTamarelPriority_Request) &&
                         !((anOperation->mOperation == kTamarelOp_DestroyItem) &&
                           (anOperation->mPriority == kTamarelPriority_AutoDestroy));
  // Comes last because release gives the operation away, and a waiting caller may take and free it
  // at once. It is handed over even when theResult is false, so the caller is not left waiting.
  if (theWaited) mOperationList.AddPerformedOperation(anOperation.release());
  return theResult;
}

// ---------------------------------------------------------------------------------------------
// Synchronous requests

bool TamarelDataBase::CanWaitForOperation() const {
  // Asked before a row is added and again after each wait that brings nothing, so any one of these
  // conditions failing ends the wait.
  return (mUpdater.load() != nullptr) && !mfUpdaterStopped.load() && !mfClosing.load() && IsOpen();
}

void TamarelDataBase::UpdaterStopped() {
  // Set before the wake-up, so that a caller woken by it already finds CanWaitForOperation false.
  mfUpdaterStopped = true;
  mOperationList.WakeAll();
}

std::unique_ptr<TamarelDataBaseOperation> TamarelDataBase::WaitForOperation(const char* aName, const char* aText,
                                                                            uint64_t aNumber, yrError* anError) {
  // Counted so that Close lets this caller leave before the connection goes.
  struct WaiterCount {
    // A reference to the database's own counter. The guard is the first local of WaitForOperation
    // and so is destroyed last, after the other locals, on every way out.
    std::atomic<int>& mCount;
    explicit WaiterCount(std::atomic<int>& aCount) : mCount(aCount) { mCount++; }
    ~WaiterCount() { mCount--; }
  } theWaiter(mWaiterCount);

  int64_t theKey = 0;
  bool theAdded = false;
  if (CanWaitForOperation()) {
    // Until this block ends the updater cannot choose the new row, as GetNextOperation needs the
    // same lock. For that reason the lock must also be released before the wait below, or the row
    // could never be started.
    yrMutexLocker theLock(mMaintenanceMutex);
    theAdded = AddSpecialOperation(aName, aText, aNumber, kTamarelPriority_Waiting, &theKey);
  }
  if (!theAdded) {
    yrLogError(kTamarelDB_LogModule, "Cannot add special operation %s\n", aName ? aName : "");
    if (anError != nullptr) anError->Set(kErrorActionFailed, "Action failed (Cannot add operation)");
    return nullptr;
  }

  std::unique_ptr<TamarelDataBaseOperation> theOperation;
  while (!theOperation) {
    theOperation.reset(mOperationList.WaitOperation(theKey, kWaitPollMs));
    // Serves two cases: with a result the loop condition ends the loop, and without one the wait
    // starts again as long as the updater can still run the row.
    if (theOperation || CanWaitForOperation()) continue;
    // Nobody will run it any more: take the row back while it waits, else drop the result when it comes.
    theOperation.reset(mOperationList.GetOperation(theKey));
    // A result may have arrived between the end of the wait and the check above; it is then
    // treated like any other.
    if (theOperation) break;
    {
      // Keeps the updater from starting the row between the reading of its state and the delete.
      yrMutexLocker theLock(mMaintenanceMutex);
      uint32_t theState = 0;
      // Column 4 is State, counted from 0. A row still at 0 has not begun and is deleted; if it is
      // running, gone or unreadable, the key is marked as abandoned instead.
      if (IsOpen() && GetUInt32At(&theState, 4, "SELECT * FROM SpecialOperation WHERE (OperationKey = %lld);",
                                  static_cast<long long>(theKey)) &&
          (theState == 0))
        yrSQLiteQuery::Execute(this, nullptr, "DELETE FROM SpecialOperation WHERE (OperationKey = %lld);",
                               static_cast<long long>(theKey));
      else
        mOperationList.Abandon(theKey);
    }
    yrLogError(kTamarelDB_LogModule, "Special operation %s abandoned: the updater stopped or the database closed\n",
               aName ? aName : "");
    if (anError != nullptr) anError->Set(kErrorActionFailed, "Action failed (Operation not performed)");
    return nullptr;
  }

  // Copied on success too, and before the failure return below frees the operation. A caller that
  // gets null learns the reason only from here.
  if (anError != nullptr) *anError = theOperation->mError;
  if (!theOperation->mfOK) {
    yrLogError(kTamarelDB_LogModule, "Special operation %s failed %s\n", aName ? aName : "",
               theOperation->mError.GetTextPtr());
    return nullptr;
  }
  yrLogInfo(kTamarelDB_LogModule, "Special operation %s succeeded\n", aName ? aName : "");
  return theOperation;
}

// ---------------------------------------------------------------------------------------------
// Folder work cut by a failure

int64_t TamarelDataBase::RetryNow() const {
  // A clock set through SetFolderRetryPacing must count milliseconds like the monotonic one, since
  // the pause is added to its value directly.
  return mRetryClock ? mRetryClock() : static_cast<int64_t>(yrClock_GetMonotonicMs());
}

void TamarelDataBase::SetFolderRetryPacing(uint32_t aPauseMs, int aRetries, std::function<int64_t()> aClock) {
  yrMutexLocker theLock(mMaintenanceMutex);
  mFolderRetryPauseMs = aPauseMs;
  mFolderRetryCount = aRetries;
  // An empty function brings back the monotonic clock. Deadlines already stored are not converted,
  // so they are compared with the new clock as they are.
  mRetryClock = std::move(aClock);
}

bool TamarelDataBase::IsFolderHeld(uint64_t aRootKey) {
  auto theRetry = mFolderRetries.find(aRootKey);
  if (theRetry == mFolderRetries.end()) return false;
  // With a retry count of 3, failures 1 to 3 hold the folder only until its deadline, and a fourth
  // holds it whatever the time. At the exact deadline the folder is free again.
  return (theRetry->second.mFailures > mFolderRetryCount) || (RetryNow() < theRetry->second.mNotBeforeMs);
}

void TamarelDataBase::FolderWorkFailed(uint64_t aRootKey, const char* aPath) {
  FolderRetry& theRetry = mFolderRetries[aRootKey];
  theRetry.mFailures++;
  // The pause does not grow with the failures and runs from this one: at clock 10000 with a pause
  // of 5000, the folder is free at 15000.
  theRetry.mNotBeforeMs = RetryNow() + mFolderRetryPauseMs;
  if (theRetry.mFailures > mFolderRetryCount)
    yrLogError(kTamarelDB_LogModule, "Shared folder '%s' failed %d times: waiting for the next rescan request\n",
               aPath ? aPath : "", theRetry.mFailures);
  else
    yrLogWarning(kTamarelDB_LogModule, "Shared folder '%s' failed: tried again in %u ms\n", aPath ? aPath : "",
                 mFolderRetryPauseMs);
}

// Answers in seconds, although the deadlines are kept in milliseconds.
uint32_t TamarelDataBase::NextFolderRetry() {
  yrMutexLocker theLock(mMaintenanceMutex);
  uint32_t theDelay = kNoRetry;
  const int64_t theNow = RetryNow();
  for (const auto& theEntry : mFolderRetries) {
    // A folder out of retries has no due time, so it must not cause a wake-up.
    if (theEntry.second.mFailures > mFolderRetryCount) continue;
    // Signed, because a deadline may have passed: 200 ms overdue gives -200 and so 1 second, while
    // 2500 ms left gives (2500 + 999) / 1000 = 3.
    const int64_t theLeftMs = theEntry.second.mNotBeforeMs - theNow;
    // Whole seconds, rounded up: never a wake-up before it is due, never a wait of 0.
    const uint32_t theSeconds = (theLeftMs <= 1000) ? 1u : static_cast<uint32_t>((theLeftMs + 999) / 1000);
    if (theSeconds < theDelay) theDelay = theSeconds;
  }
  return theDelay;
}

void TamarelDataBase::ResumeCutFolders() {
  // Only the updater runs folder work, one piece at a time, and it is not running one now: a folder in a
  // running state is one whose end could not be written.
  struct CutFolder {
    uint64_t mRootKey;
    int mResumed;
    yrCString mPath;
  };
  // Collected first and changed afterwards, so that no cursor is open on the table while the
  // states are rewritten.
  std::vector<CutFolder> theCut;
  for (const auto& s : kTamarelCutFolderStates) {
    auto theCursor = yrSQLiteQuery::ExecuteCursor(
        this, nullptr, "SELECT RootKey, Path FROM SharedFolderMaintenance WHERE (State = %d);", s.mCut);
    while (theCursor && theCursor->Next())
      theCut.push_back({theCursor->GetField_UInt64(0), s.mResumed, yrCString(theCursor->GetField(1))});
  }
  for (const CutFolder& theFolder : theCut) {
    // A held folder keeps its running state and is looked at again in a later choice.
    if (IsFolderHeld(theFolder.mRootKey)) continue;
    // A failed write here counts towards the same retry limit as a failed start in
    // NextFolderOperation.
    if (SetStateOfSharedFolder(theFolder.mRootKey, theFolder.mResumed, theFolder.mPath.c_str(), false))
      yrLogInfo(kTamarelDB_LogModule, "Taking up the cut work of shared folder '%s' again\n", theFolder.mPath.c_str());
    else
      FolderWorkFailed(theFolder.mRootKey, theFolder.mPath.c_str());
  }
}
