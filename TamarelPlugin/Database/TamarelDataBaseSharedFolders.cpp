// The API through which the rest of the system manages shared folders and asks for maintenance work.
// Nothing here touches content tables: every call changes a SharedFolderMaintenance row or queues a
// SpecialOperation row under the maintenance lock and wakes the updater, which does the work later.
#include <string.h>

#include <vector>

#include "TamarelDataBase.h"
#include "TamarelHelper.h"
#include "yrLog.h"

namespace {

// A duration record of an API call (debug level).
class ApiTiming {
public:
  // Each API method makes its record as a local before it takes the maintenance lock. Locals go in
  // reverse order, so the measured time covers both the wait for that lock and the work done under
  // it.
  template <class... T> explicit ApiTiming(const char* aFormat, T... anArgs) {
    yrCString theName;
    // A name without arguments is taken as it is, never read as a format.
    if constexpr (sizeof...(T) == 0) theName = aFormat;
    else theName.Format(aFormat, anArgs...);
    // The scope is built here, not in an initialiser list, because its text exists only once the
    // name has been formatted.
    mScope.reset(new yrLogTimingScope(kyrLog_Debug, kTamarelDB_LogModule, theName.c_str()));
  }

private:
  std::unique_ptr<yrLogTimingScope> mScope;
};

// One row as read by ReadSharedFolders. AddSharedFolder needs all three values, as it hands them
// on to the removal of a sub-folder without querying again.
struct FolderRow {
  uint64_t mRootKey = 0;
  yrCString mPath;
  int mState = 0;
};

// The shared folders (State below 5); false when the query fails.
bool ReadSharedFolders(yrSQLiteDB* aDB, std::vector<FolderRow>* aRows) {
  auto theCursor =
      yrSQLiteQuery::ExecuteCursor(aDB, nullptr, "SELECT RootKey, Path, State FROM SharedFolderMaintenance WHERE (State < 5);");
  if (!theCursor) return false;
  while (theCursor->Next()) {
    FolderRow theRow;
    theRow.mRootKey = theCursor->GetField_UInt64(0);
    theRow.mPath = theCursor->GetField(1);
    theRow.mState = static_cast<int>(theCursor->GetField_UInt32(2));
    aRows->push_back(theRow);
  }
  // Next also returns false on an error, so the end of the loop alone doesn't prove that the list
  // is complete; only SQLITE_DONE does.
  return theCursor->GetError() == SQLITE_DONE;
}

// Whether aInner lies inside aOuter (both normalised with a final "/"): a plain byte prefix, so that
// pattern characters in folder names mean nothing.
bool IsInside(const yrCString& aInner, const yrCString& anOuter) {
  // The final "/" keeps siblings apart: "/a/b/" is inside "/a/", while "/ab/" is not. The length
  // test is strict, so a folder is not inside itself; AddSharedFolder finds an equal path by its
  // own query further on. An empty outer path contains nothing here, though it is a prefix of
  // every string.
  return (aInner.GetLength() > anOuter.GetLength()) && !anOuter.IsEmpty() &&
         (strncmp(aInner.c_str(), anOuter.c_str(), anOuter.GetLength()) == 0);
}

}  // namespace

// Keeps shared folders from nesting: a path below a shared one is already covered, and a path
// above some of them replaces them. Then the path's own row is inserted or, if it was being
// removed, turned back. The lock is held from the first read to the last write, so the list can't
// change between the test and the insert.
bool TamarelDataBase::AddSharedFolder(const char* aPath) {
  const yrCString thePath = TamarelHelper::AdjustFolderName(aPath);
  ApiTiming theTiming("Adding shared folder '%s'", thePath.c_str());
  if (thePath.IsEmpty()) {
    // An empty path would lie above every folder and unshare them all.
    yrLogError(kTamarelDB_LogModule, "Unable to add shared folder '%s'\n", thePath.c_str());
    return false;
  }
  yrMutexLocker theLock(mMaintenanceMutex);
  std::vector<FolderRow> theFolders;
  if (!ReadSharedFolders(this, &theFolders)) {
    yrLogError(kTamarelDB_LogModule, "Unable to add shared folder '%s'\n", thePath.c_str());
    return false;
  }
  // This pass ends before anything is removed, so a request that turns out to be covered by a
  // parent changes no row.
  for (const FolderRow& theRow : theFolders) {
    if (IsInside(thePath, theRow.mPath)) {
      yrLogInfo(kTamarelDB_LogModule, "No need to add shared folder '%s', parent '%s' is already shared\n",
                thePath.c_str(), theRow.mPath.c_str());
      DummyUpdate();
      return true;
    }
  }
  // A failed removal doesn't stop the loop, but its result is kept: the new folder is added only
  // if each of its sub-folders was accepted for removal.
  bool theResult = true;
  for (const FolderRow& theRow : theFolders) {
    if (!IsInside(theRow.mPath, thePath)) continue;
    yrLogInfo(kTamarelDB_LogModule, "Requesting removal of shared folder '%s' because it is a child of '%s'\n",
              theRow.mPath.c_str(), thePath.c_str());
    theResult &= RemoveSharedFolder(theRow.mRootKey, theRow.mState, theRow.mPath.c_str());
  }
  if (theResult) {
    // Unlike ReadSharedFolders, this query has no State limit, so a row whose removal is asked or
    // under way is found too and used again. Inserting without it could give one path two rows
    // with different root keys.
    auto theTable = yrSQLiteQuery::ExecuteTable(
        this, nullptr, "SELECT RootKey, State FROM SharedFolderMaintenance WHERE (Path = %Q);", thePath.c_str());
    if (!theTable) {
      theResult = false;
    } else if (theTable->GetRowCount() == 0) {
      theResult = yrSQLiteQuery::Execute(
          this, nullptr, "INSERT INTO SharedFolderMaintenance(Path, State, ParentalLock) VALUES (%Q, 1, 0);",
          thePath.c_str());
      if (theResult) yrLogInfo(kTamarelDB_LogModule, "Added shared folder '%s'\n", thePath.c_str());
    } else {
      const uint64_t theRootKey = theTable->GetField_UInt64(0, 0);
      const int theState = static_cast<int>(theTable->GetField_UInt32(0, 1));
      int theNewState = theState;
      // Each removal state goes to its counterpart that ends in a shared folder, according to how
      // far the removal has come. A state outside these three needs no change, and its row is left
      // as it is.
      switch (theState) {
        case kSharedFolder_RemovePending: theNewState = kSharedFolder_Shared; break;
        case kSharedFolder_Removing: theNewState = kSharedFolder_Clearing; break;
        case kSharedFolder_RemoveWhileAdding: theNewState = kSharedFolder_Adding; break;
        default: break;
      }
      if (theNewState == theState) {
        yrLogInfo(kTamarelDB_LogModule, "Shared folder '%s' already added (nothing to do)\n", thePath.c_str());
      } else {
        // The row keeps its RootKey, so items already stored under that key still belong to the
        // folder.
        theResult = yrSQLiteQuery::Execute(
            this, nullptr, "UPDATE SharedFolderMaintenance SET State=%u, NeedUpdate=%d WHERE (RootKey = %llu);",
            static_cast<unsigned>(theNewState), 1, static_cast<unsigned long long>(theRootKey));
        if (theResult) yrLogInfo(kTamarelDB_LogModule, "State of shared folder '%s' set to %d\n", thePath.c_str(), theNewState);
      }
    }
  }
  // Reached also when the row needed no change: the updater is woken after every success except
  // the covered case, which has returned above.
  if (theResult)
    SignalOperationPending(false);
  else
    yrLogError(kTamarelDB_LogModule, "Unable to add shared folder '%s'\n", thePath.c_str());
  return theResult;
}

// A path that isn't shared counts as success, so a repeated removal does no harm; false means an
// empty path or a failed query or removal. The row is looked up whatever its state, and the
// overload that takes the state decides what to do with it.
bool TamarelDataBase::RemoveSharedFolder(const char* aPath) {
  const yrCString thePath = TamarelHelper::AdjustFolderName(aPath);
  ApiTiming theTiming("Removing shared folder '%s'", thePath.c_str());
  if (thePath.IsEmpty()) {
    yrLogError(kTamarelDB_LogModule, "Unable to remove shared folder '%s'\n", thePath.c_str());
    return false;
  }
  yrMutexLocker theLock(mMaintenanceMutex);
  auto theTable = yrSQLiteQuery::ExecuteTable(
      this, nullptr, "SELECT RootKey, State FROM SharedFolderMaintenance WHERE (Path = %Q);", thePath.c_str());
  bool theResult = static_cast<bool>(theTable);
  if (theResult && (theTable->GetRowCount() == 0)) {
    yrLogInfo(kTamarelDB_LogModule, "Shared folder '%s' is not shared (nothing to do)\n", thePath.c_str());
  } else if (theResult) {
    theResult = RemoveSharedFolder(theTable->GetField_UInt64(0, 0), static_cast<int>(theTable->GetField_UInt32(0, 1)),
                                   thePath.c_str());
  }
  if (!theResult) yrLogError(kTamarelDB_LogModule, "Unable to remove shared folder '%s'\n", thePath.c_str());
  return theResult;
}

// Each value is closed by "|", the last one too: "/a/|/b/|" without the locks, "/a/|1|/b/|0|" with
// them. An empty result means no shared folder or a query that could not start.
yrCString TamarelDataBase::GetSharedFolders(bool afWithLock) {
  ApiTiming theTiming("GetSharedFolders(%s)", afWithLock ? "true" : "false");
  yrCString theResult;
  yrMutexLocker theLock(mMaintenanceMutex);
  auto theCursor = yrSQLiteQuery::ExecuteCursor(
      this, nullptr, "SELECT Path, ParentalLock FROM SharedFolderMaintenance WHERE (State < 5) ORDER BY Path;");
  if (!theCursor) return theResult;
  while (theCursor->Next()) {
    const char* thePath = theCursor->GetField(0);
    theResult.Append(thePath ? thePath : "").Append('|');
    if (afWithLock) theResult.Append((theCursor->GetField_UInt32(1) != 0) ? "1|" : "0|");
  }
  return theResult;
}

// The folder is compared as given, without AdjustFolderName, so it must be spelled as stored,
// final "/" included. Null or "" counts over all folders. A failure gives an empty string, never a
// shorter list.
yrCString TamarelDataBase::GetSharedMediaCount(const char* aFolder) {
  const char* theFolder = (aFolder != nullptr) ? aFolder : "";
  ApiTiming theTiming("GetSharedMediaCount(%s)", theFolder);
  bool theHasRoot = false;
  yruint64 theRootKey = 0;
  if (*theFolder != '\0') {
    yrMutexLocker theLock(mMaintenanceMutex);
    if (!GetUInt64At(&theRootKey, 0, "SELECT RootKey FROM SharedFolderMaintenance WHERE Path = %Q;", theFolder))
      return yrCString();
    theHasRoot = true;
  }
  // Pictures, music, videos, playlists, in this order.
  static const int kMediaTypes[] = {1, 2, 3, 4};
  yrCString theSQL;
  // UNION ALL keeps one row for each kind. A plain UNION would merge equal counts: 7, 0, 0 and 2
  // would come back as three rows. The "+" before MediaType keeps SQLite from using an index for
  // that term.
  for (int theType : kMediaTypes) {
    if (!theSQL.IsEmpty()) theSQL.Append(" UNION ALL ");
    if (theHasRoot)
      theSQL.AppendFormat("SELECT COUNT(*) FROM MediaItem WHERE (RootKey = %llu) AND (+MediaType = %d) AND (Shared = 1)",
                          static_cast<unsigned long long>(theRootKey), theType);
    else
      theSQL.AppendFormat("SELECT COUNT(*) FROM MediaItem WHERE (+MediaType = %d) AND (Shared = 1)", theType);
  }
  theSQL.Append(';');
  auto theCursor = yrSQLiteQuery::ExecuteCursor(this, nullptr, "%s", theSQL.c_str());
  if (!theCursor) return yrCString();
  // Comma-separated: the manager reads the counts as a CSV list of four values.
  yrCString theResult;
  int theCount = 0;
  while (theCursor->Next()) {
    if (theCount++ != 0) theResult.Append(',');
    theResult.AppendFormat("%llu", static_cast<unsigned long long>(theCursor->GetField_UInt64(0)));
  }
  if ((theCursor->GetError() != SQLITE_DONE) || (theCount != 4)) return yrCString();
  return theResult;
}

// Adds a request unless an equal one is queued; the two flags say whether text and number take
// part in that comparison. Check and insert share one lock, so two callers can't both find nothing
// and queue it twice. SetSharedFolderParentalLock calls this with the lock already held, so the
// mutex must allow the same thread to take it again.
bool TamarelDataBase::QueueRequest(const char* aName, const char* aText, uint64_t aNumber, bool afMatchText,
                                   bool afMatchNumber) {
  yrMutexLocker theLock(mMaintenanceMutex);
  bool theQueued;
  if (afMatchText && afMatchNumber)
    theQueued = HasSpecialOperation(aName, aText, aNumber);
  else if (afMatchNumber)
    theQueued = HasSpecialOperation(aName, aNumber);
  else
    theQueued = HasSpecialOperation(aName, afMatchText ? aText : nullptr);
  if (theQueued) {
    yrLogInfo(kTamarelDB_LogModule, "Special operation '%s' already requested\n", aName);
    // The queued request will do this caller's work too, so it counts as accepted.
    return true;
  }
  return AddSpecialOperation(aName, aText, aNumber, kTamarelPriority_Request, nullptr);
}

bool TamarelDataBase::ResetParentalLock() {
  ApiTiming theTiming("ResetParentalLock");
  return QueueRequest("ResetParentalLock", "", 0, false, false);
}

// Reads the lock stored in the folder's row. A change asked through SetSharedFolderParentalLock is
// only queued, so the old value can still be returned for a while. An unknown folder and a failed
// query both read as unlocked.
bool TamarelDataBase::IsLockSharedFolder(const char* aPath) {
  const yrCString thePath = TamarelHelper::AdjustFolderName(aPath);
  if (thePath.IsEmpty()) return false;
  yrMutexLocker theLock(mMaintenanceMutex);
  uint64_t theRootKey = 0;
  if (!HasSharedFolder(thePath.c_str(), &theRootKey, false)) return false;
  uint32_t theLocked = 0;
  return GetUInt32At(&theLocked, 0, "SELECT ParentalLock FROM SharedFolderMaintenance WHERE (RootKey = %llu);",
                     static_cast<unsigned long long>(theRootKey)) &&
         (theLocked != 0);
}

bool TamarelDataBase::SetSharedFolderParentalLock(const char* aPath, bool afLock) {
  const yrCString thePath = TamarelHelper::AdjustFolderName(aPath);
  ApiTiming theTiming("SetSharedFolderParentalLock(%s, %s)", thePath.c_str(), afLock ? "true" : "false");
  if (thePath.IsEmpty()) return false;
  yrMutexLocker theLock(mMaintenanceMutex);
  uint64_t theRootKey = 0;
  if (!HasSharedFolder(thePath.c_str(), &theRootKey, false)) return false;
  // The number carries the folder's root key and is compared, so requests for different folders
  // stand side by side. Locking and unlocking have different names, so neither is taken for a
  // repeat of the other.
  return QueueRequest(afLock ? "AddParentalLock" : "RemoveParentalLock", "", theRootKey, false, true);
}

bool TamarelDataBase::UpdatePath(const char* aPath) {
  const yrCString thePath = TamarelHelper::AdjustFolderName(aPath);
  ApiTiming theTiming("UpdatePath(%s)", thePath.c_str());
  if (thePath.IsEmpty()) return false;
  return QueueRequest("UpdatePath", thePath.c_str(), 0, true, false);
}

bool TamarelDataBase::SetShared(const char* aPath, bool afShared) {
  const yrCString thePath = TamarelHelper::AdjustPathName(aPath);
  ApiTiming theTiming("SetShared(%s, %s)", thePath.c_str(), afShared ? "true" : "false");
  if (thePath.IsEmpty()) return false;
  // Both text and number are compared: sharing a path (1) and unsharing it (0) are two requests,
  // and a queued one must not swallow its opposite.
  return QueueRequest("SetShared", thePath.c_str(), afShared ? 1 : 0, true, true);
}

// Marks only the rows in State 3 and wakes nobody. The updater calls it directly when it is about
// to start another round anyway; other callers go through ForceUpdate.
bool TamarelDataBase::MarkSharedFoldersForRescan() {
  yrMutexLocker theLock(mMaintenanceMutex);
  // A request takes up at once the folder work that failed or was cut, whatever its retries.
  mFolderRetries.clear();
  if (yrSQLiteQuery::Execute(this, nullptr, "UPDATE SharedFolderMaintenance SET NeedUpdate=1 WHERE (State = 3);"))
    return true;
  yrLogError(kTamarelDB_LogModule, "TamarelDataBase: Error forcing update\n");
  return false;
}

void TamarelDataBase::ForceUpdate() {
  if (!MarkSharedFoldersForRescan()) return;
  yrLogInfo(kTamarelDB_LogModule, "TamarelDataBase: Forcing update\n");
  // The marks are written and the lock is released before the wake-up, so the updater finds them
  // when it looks for work. If marking failed there is nothing to wake it for.
  SignalOperationPending(false);
}

bool TamarelDataBase::RebuildDatabase(bool afRebuildEmpty, const char* aSharedFolder) {
  const char* theFolder = (aSharedFolder != nullptr) ? aSharedFolder : "";
  ApiTiming theTiming("RebuildDatabase(%s, %s)", afRebuildEmpty ? "true" : "false", theFolder);
  // A clear drops every shared folder before it adds the named one: with no folder there to add, the
  // server would be left sharing nothing.
  if (afRebuildEmpty && (*theFolder != '\0') && !TamarelHelper::IsExistingFolder(theFolder)) {
    yrLogError(kTamarelDB_LogModule, "Clear of the database refused: '%s' is not an existing folder\n", theFolder);
    return false;
  }
  // The number tells the updater whether to clear (1) or not (0). The folder's text is compared
  // only when one is named.
  return QueueRequest("RebuildDatabase", theFolder, afRebuildEmpty ? 1 : 0, *theFolder != '\0', false);
}
