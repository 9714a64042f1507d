// A database file that SQLite finds damaged: set aside, made anew, and given back what can still be read
// from it (the shared folders, their parental locks, the items hidden from clients), so that a rescan
// brings the library back as the user had set it up.
#include <string.h>

#include <algorithm>
#include <vector>

#include "TamarelDataBase.h"
#include "yrClock.h"
#include "yrFile.h"
#include "yrLog.h"

namespace {

// The name of the damaged file set aside (the last one only) beside the database.
constexpr const char kDamagedSuffix[] = ".damaged";
// How long a repair at run time waits for pages being answered to let go of the connection.
constexpr uint32_t kIdleWaitMs = 5000;

}  // namespace

struct TamarelDataBase::Salvage {
  struct Folder {
    yrCString mPath;
    bool mfLocked = false;
  };
  std::vector<Folder> mFolders;
  std::vector<yrCString> mHidden;  // items and folders hidden from clients, by path
  yruint64 mSystemUpdateID = 0;
  bool mfFoldersRead = false;  // every row was read
  bool mfHiddenRead = false;
};

void TamarelDataBase::ReadSalvage(Salvage* aSalvage) {
  GetUInt64At(&aSalvage->mSystemUpdateID, 0, "SELECT SystemUpdateID from Maintenance;");
  auto theFolders = yrSQLiteQuery::ExecuteCursor(
      this, nullptr, "SELECT Path, ParentalLock FROM SharedFolderMaintenance WHERE (State < 5) ORDER BY RootKey;");
  while (theFolders && theFolders->Next()) {
    const char* thePath = theFolders->GetField(0);
    if ((thePath == nullptr) || (*thePath == '\0')) continue;
    aSalvage->mFolders.push_back({yrCString(thePath), theFolders->GetField_UInt32(1) != 0});
  }
  aSalvage->mfFoldersRead = theFolders && (theFolders->GetError() == SQLITE_DONE);
  // Only the topmost hidden rows: what lies below a hidden folder is hidden with it. Folders and items are
  // read apart, so that damage in one table does not hide what the other still holds.
  static const struct {
    const char* mSQL;
    bool mfMedia;
  } kHiddenQueries[] = {
      {"SELECT C.ContainerKey FROM ContainerItem C WHERE (C.Shared = 0) AND (C.RootKey != 0) AND NOT EXISTS (SELECT 1 "
       "FROM ContainerItem P WHERE (P.ContainerKey = C.ParentKey) AND (P.Shared = 0));",
       false},
      {"SELECT I.MediaKey FROM MediaItem I WHERE (I.Shared = 0) AND (I.Uploading = 0) AND EXISTS (SELECT 1 FROM "
       "ContainerItem P WHERE (P.ContainerKey = I.ParentKey) AND (P.Shared != 0));",
       true},
  };
  std::vector<std::pair<uint64_t, bool>> theKeys;
  aSalvage->mfHiddenRead = true;
  for (const auto& theQuery : kHiddenQueries) {
    auto theHidden = yrSQLiteQuery::ExecuteCursor(this, nullptr, "%s", theQuery.mSQL);
    while (theHidden && theHidden->Next()) theKeys.emplace_back(theHidden->GetField_UInt64(0), theQuery.mfMedia);
    aSalvage->mfHiddenRead &= theHidden && (theHidden->GetError() == SQLITE_DONE);
  }
  for (const auto& theKey : theKeys) {
    const yrPathName thePath = GetPath(theKey.first, theKey.second, nullptr);
    if (thePath.IsEmpty())
      aSalvage->mfHiddenRead = false;
    else
      aSalvage->mHidden.push_back(thePath.GetFullPath());
  }
}

bool TamarelDataBase::RestoreSalvage(const Salvage& aSalvage) {
  bool theResult = true;
  size_t theLocked = 0;
  for (const Salvage::Folder& theFolder : aSalvage.mFolders) {
    const int64_t theRootKey = yrSQLiteQuery::ExecuteInsert(
        this, nullptr, "INSERT INTO SharedFolderMaintenance(Path, State, ParentalLock) VALUES (%Q, %d, 0);",
        theFolder.mPath.c_str(), kSharedFolder_AddPending);
    theResult &= (theRootKey != 0);
    // Background work comes after the folders' scans, which make the rows a lock or a flag applies to.
    if ((theRootKey != 0) && theFolder.mfLocked) {
      theResult &= AddSpecialOperation("AddParentalLock", "", static_cast<uint64_t>(theRootKey),
                                       kTamarelPriority_Background, nullptr);
      theLocked++;
    }
  }
  // The paths as the database spells them (a folder with its final "/").
  for (const yrCString& thePath : aSalvage.mHidden)
    theResult &= AddSpecialOperation("SetShared", thePath.c_str(), 0, kTamarelPriority_Background, nullptr);
  // Clients compare update IDs: the new file must not count from 1 again.
  const int64_t theKnown = GetSystemUpdateID();
  const int64_t theLast = std::max(theKnown, static_cast<int64_t>(aSalvage.mSystemUpdateID));
  theResult &= yrSQLiteQuery::Execute(this, nullptr, "UPDATE Maintenance SET SystemUpdateID = %lld;",
                                      static_cast<long long>(theLast + 1));
  yrLogWarning(kTamarelDB_LogModule,
               "Kept from the damaged database: %zu shared folders (%zu with a parental lock) and %zu hidden items; "
               "the folders are scanned again\n",
               aSalvage.mFolders.size(), theLocked, aSalvage.mHidden.size());
  yrCString theLost("the media rows (rebuilt by the scan), queued requests and uploads in progress");
  if (!aSalvage.mfFoldersRead) theLost.Append(", shared folders that could not be read");
  if (!aSalvage.mfHiddenRead) theLost.Append(", hidden items that could not be read");
  yrLogWarning(kTamarelDB_LogModule, "Lost with the damaged database: %s\n", theLost.c_str());
  if (!theResult) yrLogError(kTamarelDB_LogModule, "Could not write all that was kept into the new database\n");
  return theResult;
}

bool TamarelDataBase::SetAsideDamagedFile() {
  const yrCString thePath = GetFullPath();
  yrCString theAside(thePath);
  theAside.Append(kDamagedSuffix);
  // The last damaged file only: an older one goes with its side files.
  for (const char* theSuffix : {"-wal", "-journal", "-shm", ""}) {
    yrCString theFile(theAside);
    theFile.Append(theSuffix);
    if (yrFile::Exists(theFile.c_str()) && !yrFile::Delete(theFile.c_str())) {
      yrLogError(kTamarelDB_LogModule, "Cannot remove database file '%s'\n", theFile.c_str());
      return false;
    }
  }
  // The log goes with its file, before it: left beside the new file it would be replayed into it.
  for (const char* theSuffix : {"-wal", "-journal", "-shm", ""}) {
    yrCString theFrom(thePath);
    theFrom.Append(theSuffix);
    if (!yrFile::Exists(theFrom.c_str())) continue;
    yrCString theTo(theAside);
    theTo.Append(theSuffix);
    // The shared-memory index is rebuilt from the log; it is not worth keeping.
    const bool theDone = (strcmp(theSuffix, "-shm") == 0) ? yrFile::Delete(theFrom.c_str())
                                                          : yrFile::Rename(theFrom.c_str(), theTo.c_str());
    if (!theDone) {
      yrLogError(kTamarelDB_LogModule, "Cannot set damaged database file '%s' aside\n", theFrom.c_str());
      return false;
    }
  }
  return true;
}

bool TamarelDataBase::ReplaceDamagedFile(const char* aPath, const char* aCause) {
  if (mfInRAM) return false;
  yrLogError(kTamarelDB_LogModule, "Database file '%s' is damaged (%s): it is set aside as '%s%s' and made anew\n",
             GetFullPath().c_str(), aCause, GetFullPath().c_str(), kDamagedSuffix);
  Salvage theSalvage;
  if (IsOpen()) ReadSalvage(&theSalvage);
  if (!yrSQLiteDB::Close() || !SetAsideDamagedFile()) return false;
  if (!yrSQLiteDB::Open(aPath)) {
    yrLogError(kTamarelDB_LogModule, "Failed to create a new database\n");
    return false;
  }
  ConfigureJournal();
  if (!Initialize()) {
    yrLogError(kTamarelDB_LogModule, "Failed to create a new database\n");
    return false;
  }
  yrLogInfo(kTamarelDB_LogModule, "Created a new database\n");
  RestoreSalvage(theSalvage);
  return true;
}

void TamarelDataBase::RepairIfDamaged() {
  const bool theSeen = TakeDamageSeen();
  const bool theAsked = mfCheckRequested.exchange(false);
  if ((!theSeen && !theAsked) || mfInRAM || !IsOpen()) return;
  int theCode = 0;
  yrCString theCause;
  if (QuickCheck(&theCode, &theCause)) {
    yrLogInfo(kTamarelDB_LogModule, "Database checked after a failed statement: no damage found\n");
    return;
  }
  if ((theCode != 0) && !IsDamageError(theCode)) {
    yrLogError(kTamarelDB_LogModule, "Cannot check database file '%s' (%s)\n", GetFullPath().c_str(),
               theCause.c_str());
    return;
  }
  // Callers waiting for an operation leave first (they take the maintenance lock on their way out): their
  // rows go with the damaged file.
  ReleaseWaiters();
  yrMutexLocker theMaintenance(mMaintenanceMutex);
  // A page answered on another thread holds its statement: the file is replaced once none is left, with
  // the connection's lock held so that no new one starts meanwhile.
  if (!LockIdle(kIdleWaitMs)) {
    yrLogError(kTamarelDB_LogModule, "Database file '%s' is damaged but still in use; repair at the next check\n",
               GetFullPath().c_str());
    mfCheckRequested = true;
    mfClosing = false;
    return;
  }
  const yrCString thePath = GetFullPath();
  const bool theReplaced = ReplaceDamagedFile(thePath.c_str(), theCause.c_str());
  // Not replaced: what can still be read is served from the damaged file.
  if (!theReplaced && !IsOpen()) yrSQLiteDB::Open(thePath.c_str());
  const bool theOpen = IsOpen() && PrepareConnection();
  // The reads of the damaged file failed as damaged too: not a reason to check the new one.
  TakeDamageSeen();
  mfClosing = !theOpen;
  Lock(false);
  if (!theReplaced) return;
  Report(kTamarelEvent_SystemUpdateID);
  SignalOperationPending(false);
}

void TamarelDataBase::OnDamageSeen() {
  // The updater checks the file at its next safe point; it may be asleep.
  if (mUpdater.load() != nullptr) SignalOperationPending(false);
}
