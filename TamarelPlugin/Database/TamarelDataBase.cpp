// The database object: configuration, events, update IDs and the shared-folder state machine.
#include "TamarelDataBase.h"

#include <string.h>

#include "yrLog.h"

// Reads the settings it needs once and builds the path of the database file; the body does not
// open that file. The base class is initialised before any member, so it takes its setting from
// aConfig and not from mConfig, and aConfig must not be null.
TamarelDataBase::TamarelDataBase(TamarelConfig* aConfig, void* aMediaParserManager, CDSHandler aCDSHandler,
                                 bool afSupportUpload, const char* aResourcePath)
    : yrSQLiteDB(aConfig->SQLiteExplainQueryPlan()),
      mLocalization(aResourcePath, "MediaServer"),
      mConfig(aConfig),
      mMediaParserManager(aMediaParserManager),
      mCDSHandler(aCDSHandler),
      mfSupportUpload(afSupportUpload) {
  mLocalization.AddModule("TamarelPlugin", "TamarelPlugin");
  // The configured value is a directory. The file name and extension are set on top of it, so the
  // database is the file TamarelDB with extension yrdb in that directory.
  mDataBasePath = yrPathName::MakeDirectoryPath(mConfig->DataBasePath().c_str());
  mDataBasePath.SetName("TamarelDB");
  mDataBasePath.SetExtension("yrdb");
  // The option is a negative one: child counts are computed unless NoChildCount is set. This flag
  // and the cluster size below are copies, so a later change of the settings does not reach an
  // existing object.
  mfComputeChildCount = !mConfig->SpecialOptionIsSet("NoChildCount");
  mUnknownEntryName = mLocalization.GetLocalizedString("Unknown");
  mByIndexClusterSize = mConfig->ByIndexClusterSize();
}

// Both calls run in the body, while the members still exist; members and the SQLite base are
// destroyed only after it.
TamarelDataBase::~TamarelDataBase() {
  Close();
  FinalizeUpload();
}

// Also clears the stopped flag, so a stop recorded for an earlier updater does not carry over to
// the new one.
void TamarelDataBase::SetHelpers(TamarelOperationSink* anUpdater, TamarelBrowser* aBrowser) {
  mUpdater = anUpdater;
  mfUpdaterStopped = false;
  mBrowser = aBrowser;
}

// ---------------------------------------------------------------------------------------------
// Handles for SQL functions

uint64_t TamarelDataBase::RegisterSQLHandle(HandleKind aKind, void* aPointer) {
  yrMutexLocker theLock(mHandleMutex);
  // SQL gets this number in place of a pointer. The counter only goes up, so a number left over
  // after UnregisterSQLHandle finds nothing instead of hitting an object registered later.
  uint64_t theHandle = mNextHandle++;
  mHandles[theHandle] = {aKind, aPointer};
  return theHandle;
}

void TamarelDataBase::UnregisterSQLHandle(uint64_t aHandle) {
  yrMutexLocker theLock(mHandleMutex);
  mHandles.erase(aHandle);
}

void* TamarelDataBase::LookupSQLHandle(uint64_t aHandle, HandleKind aKind) {
  // The lock covers the map only, not the object behind the returned pointer. Whoever registered
  // it must keep it alive until the handle is unregistered and no SQL function still uses it.
  yrMutexLocker theLock(mHandleMutex);
  auto theIt = mHandles.find(aHandle);
  // The kind must match as well as the number, so a valid handle given to the wrong SQL function
  // yields null and not a pointer that would be cast to the wrong type.
  if ((theIt == mHandles.end()) || (theIt->second.first != aKind)) return nullptr;
  return theIt->second.second;
}

// ---------------------------------------------------------------------------------------------
// Events and update IDs

void TamarelDataBase::Report(int anEvent) {
  // One number record is prepared for all events and its value filled in per case. The first case
  // posts no part at all, and an unknown event posts nothing.
  yrData thePart;
  memset(&thePart, 0, sizeof(thePart));
  thePart.type = kyrData_KindNumber;
  thePart.prop = kyrData_PropNumber;
  switch (anEvent) {
    case kTamarelEvent_SystemUpdateID:
      PostEvent(1000u, nullptr, 0);
      break;
    case kTamarelEvent_StoredSystemUpdateID:
      // The server publishes from the stored value on: clients that cache by it never see it go back.
      thePart.value = static_cast<uint32_t>(mSystemUpdateID.load());
      PostEvent(1008u, &thePart, 1);
      break;
    case kTamarelEvent_UpdateStarted:
    case kTamarelEvent_UpdateFinished:
      // Start and end of an update share one event code; the value tells them apart, 1 for started
      // and 0 for finished.
      thePart.value = (anEvent == kTamarelEvent_UpdateStarted) ? 1u : 0u;
      PostEvent(1002u, &thePart, 1);
      break;
    default:
      break;
  }
}

void TamarelDataBase::ReportFileRemoved(const char* aPath) {
  yrData thePart;
  memset(&thePart, 0, sizeof(thePart));
  thePart.type = kyrData_KindText;
  thePart.prop = kyrData_PropText;
  // The record carries the bare address of the text, so aPath has to stay valid until PostEvent
  // returns. Null is sent as an empty text.
  thePart.value = reinterpret_cast<uintptr_t>((aPath != nullptr) ? aPath : "");
  PostEvent(1007u, &thePart, 1);
}

void TamarelDataBase::PostEvent(uint32_t aCode, const yrData* aParts, uint32_t aCount) {
  // The core's form: a header record (code x 256 + part count), then one record per part; the server
  // copies texts before the post returns.
  constexpr uint32_t kMaxParts = 4;
  yrData theData[1 + kMaxParts];
  memset(theData, 0, sizeof(theData));
  // The count is cut before the header is written, so the header and the copied records agree and
  // the array cannot overflow. Further parts are dropped without a message.
  if (aCount > kMaxParts) aCount = kMaxParts;
  theData[0].type = kyrData_HeaderType;
  theData[0].prop = kyrData_HeaderProp;
  // The part count sits in the low byte: code 1002 with one part gives 1002 x 256 + 1 = 256513.
  // With a count of 0 the loop below does not run, so aParts may then be null.
  theData[0].value = static_cast<uintptr_t>(aCode * 256u + aCount);
  for (uint32_t i = 0; i < aCount; i++) theData[1 + i] = aParts[i];
  CDS_PostPluginEvent(mCDSHandler, theData);
}

bool TamarelDataBase::MakeDurable() {
  // A full checkpoint syncs the log, copies it into the file and syncs the file. Without a log (another
  // journal mode, a database in memory) it answers -1 pages: each commit went to the file already.
  auto theCursor = yrSQLiteQuery::ExecuteCursor(this, nullptr, "PRAGMA wal_checkpoint(FULL);");
  if (!theCursor || !theCursor->Next()) return false;
  const int64_t theBusy = theCursor->GetField_RowID(0);
  const int64_t theLogPages = theCursor->GetField_RowID(1);
  const int64_t theCopied = theCursor->GetField_RowID(2);
  if ((theBusy == 0) && (theLogPages == theCopied)) return true;
  yrLogError(kTamarelDB_LogModule, "Checkpoint of '%s' not complete (%lld of %lld pages)\n", GetFullPath().c_str(),
             static_cast<long long>(theCopied), static_cast<long long>(theLogPages));
  return false;
}

bool TamarelDataBase::IncSystemUpdateID() {
  bool theResult = yrSQLiteQuery::Execute(this, nullptr, "UPDATE Maintenance SET SystemUpdateID = SystemUpdateID + 1;");
  Report(kTamarelEvent_SystemUpdateID);
  mSystemUpdateID++;
  // The result speaks only for the stored row; the event is posted and the counter in memory
  // raised whatever the statement returned.
  return theResult;
}

// Stamps the "All" container of a media type with the current system update ID and adds
// aDeletedCount to its running total of deleted children. Both changes are made in one
// transaction, so neither is stored without the other.
bool TamarelDataBase::UpdateContainerUpdateID(int aMediaType, uint32_t aDeletedCount) {
  // The keys are those of sMediaTypeRefID for audio, video and images. Other types, playlists
  // among them, count as success with nothing written.
  int theKey = 0;
  switch (aMediaType) {
    case 2: theKey = 4; break;
    case 3: theKey = 10; break;
    case 1: theKey = 13; break;
    default: return true;
  }
  // IMMEDIATE takes the write lock at once, so a competing writer shows up here, before anything
  // has changed. SQLite does not nest BEGIN, so the caller must not have a transaction open on
  // this connection.
  if (!yrSQLiteQuery::Execute(this, nullptr, "BEGIN IMMEDIATE;")) return false;
  bool theResult =
      yrSQLiteQuery::Execute(this, nullptr, "UPDATE ContainerItem SET ContainerUpdateID = %lld WHERE ContainerKey = %d;",
                             static_cast<long long>(mSystemUpdateID.load()), theKey) &&
      yrSQLiteQuery::Execute(this, nullptr,
                             "UPDATE ContainerItem SET TotalDeletedChildCount = TotalDeletedChildCount + %u WHERE "
                             "ContainerKey = %d;",
                             aDeletedCount, theKey);
  if (theResult) return yrSQLiteQuery::Execute(this, nullptr, "COMMIT;");
  yrSQLiteQuery::Execute(this, nullptr, "ROLLBACK;");
  return false;
}

// ---------------------------------------------------------------------------------------------
// Shared folders

bool TamarelDataBase::HasChildFolder(const char* aPath, uint64_t* aRootKey, yrCString* aSharedFolderPath) {
  // Looks for a shared folder whose path is a leading part of aPath: with "/srv/music" shared,
  // "/srv/music/rock" is found. HasSharedFolder with afPartOnly compares the other way round. The
  // first matching row wins, and the outputs are written only on a match.
  if (aPath == nullptr) return false;
  auto theCursor = yrSQLiteQuery::ExecuteCursor(this, nullptr,
                                                "SELECT Path, RootKey FROM SharedFolderMaintenance WHERE (State < 5);");
  if (!theCursor) return false;
  while (theCursor->Next()) {
    const char* theShared = theCursor->GetField(0);
    // An empty stored path has to be skipped: strncmp over 0 characters reports equality, so it
    // would match every aPath.
    if ((theShared == nullptr) || (*theShared == '\0')) continue;
    if (strncmp(aPath, theShared, strlen(theShared)) == 0) {
      if (aRootKey != nullptr) *aRootKey = theCursor->GetField_UInt64(1);
      if (aSharedFolderPath != nullptr) *aSharedFolderPath = theShared;
      return true;
    }
  }
  return false;
}

bool TamarelDataBase::HasSharedFolder(const char* aPath, uint64_t* aRootKey, bool afPartOnly) {
  // With afPartOnly, aPath must be a leading part of a stored path: "/srv" finds a shared
  // "/srv/music". Casting to BLOB makes substr count bytes, as strlen does; on text it would count
  // characters and go wrong on names outside ASCII.
  if (aPath == nullptr) return false;
  // A leading part is compared as bytes: no pattern characters, no collation.
  auto theTable =
      afPartOnly
          ? yrSQLiteQuery::ExecuteTable(this, nullptr,
                                        "SELECT COUNT(*), RootKey FROM SharedFolderMaintenance WHERE (State < 5) AND "
                                        "(substr(CAST(Path AS BLOB), 1, %d) = CAST(%Q AS BLOB));",
                                        static_cast<int>(strlen(aPath)), aPath)
          : yrSQLiteQuery::ExecuteTable(
                this, nullptr, "SELECT COUNT(*), RootKey FROM SharedFolderMaintenance WHERE (State < 5) AND (Path = %Q);",
                aPath);
  // COUNT(*) returns a row even when nothing matches, so the count has to be tested, not the
  // presence of a row. If several folders match, RootKey comes from just one of them.
  if (!theTable || !theTable->HasField(0, 0) || (theTable->GetField_UInt32(0, 0) == 0)) return false;
  if (aRootKey != nullptr) *aRootKey = theTable->GetField_UInt64(0, 1);
  return true;
}

// Turns a removal request into the next state for the folder. aCurrentState is taken as given and
// the row is not read again, so the caller must pass the state as stored.
bool TamarelDataBase::RemoveSharedFolder(uint64_t aRootKey, int aCurrentState, const char* aPath) {
  yrMutexLocker theLock(mMaintenanceMutex);
  // A removal is a new request: a folder whose work failed is not kept waiting for it.
  mFolderRetries.erase(aRootKey);
  int theNewState;
  switch (aCurrentState) {
    case kSharedFolder_RebuildPending:
    case kSharedFolder_Shared: theNewState = kSharedFolder_RemovePending; break;
    // An operation is already running in this case and the next, so the state only records the
    // wish. PerformedAddRemoveOperation sees it when the work ends and then moves on to the
    // removal or deletes the row.
    case kSharedFolder_Adding: theNewState = kSharedFolder_RemoveWhileAdding; break;
    case kSharedFolder_Clearing: theNewState = kSharedFolder_Removing; break;
    case kSharedFolder_AddPending: {
      // Not started yet: nothing to undo.
      bool theResult = yrSQLiteQuery::Execute(this, nullptr, "DELETE FROM SharedFolderMaintenance WHERE (RootKey = %llu);",
                                              static_cast<unsigned long long>(aRootKey));
      if (theResult) yrLogInfo(kTamarelDB_LogModule, "Removed shared folder '%s'\n", aPath ? aPath : "");
      return theResult;
    }
    default:
      yrLogInfo(kTamarelDB_LogModule, "Shared folder is already removed (nothing to do)\n");
      return true;
  }
  bool theResult = yrSQLiteQuery::Execute(this, nullptr,
                                          "UPDATE SharedFolderMaintenance SET State=%u, NeedUpdate=%d WHERE (RootKey = %llu);",
                                          static_cast<unsigned>(theNewState), 0,
                                          static_cast<unsigned long long>(aRootKey));
  if (!theResult) return false;
  yrLogInfo(kTamarelDB_LogModule, "State of shared folder set to %d\n", theNewState);
  // Only this state needs new work to be started; in the other two the running operation brings
  // the removal forward when it ends.
  if (theNewState == kSharedFolder_RemovePending) SignalOperationPending(false);
  return true;
}

bool TamarelDataBase::SetStateOfSharedFolder(uint64_t aRootKey, int aNewState, const char* aPath, bool afNeedUpdate) {
  // Takes no lock itself; PerformedAddRemoveOperation calls it with mMaintenanceMutex held. SQLite
  // reports success for an UPDATE that matches no row, so true does not prove that the folder
  // exists.
  bool theResult = yrSQLiteQuery::Execute(this, nullptr,
                                          "UPDATE SharedFolderMaintenance SET State=%u, NeedUpdate=%d WHERE (RootKey = %llu);",
                                          static_cast<unsigned>(aNewState), afNeedUpdate ? 1 : 0,
                                          static_cast<unsigned long long>(aRootKey));
  if (theResult)
    yrLogInfo(kTamarelDB_LogModule, "State of shared folder '%s' set to %u (NeedUdpate = %d)\n", aPath ? aPath : "",
              static_cast<unsigned>(aNewState), afNeedUpdate ? 1 : 0);
  else
    yrLogError(kTamarelDB_LogModule, "Fatal failure: Cannot set state of shared folder '%s' to %u\n",
               aPath ? aPath : "", static_cast<unsigned>(aNewState));
  return theResult;
}

// Moves a folder on when its add, clear or remove operation has ended. The next state depends on
// the state the operation started from, the state stored now and the outcome. The lock is held
// from the read to the write, so RemoveSharedFolder cannot slip in between.
bool TamarelDataBase::PerformedAddRemoveOperation(const TamarelDataBaseOperation* anOperation, uint64_t aRootKey,
                                                  int aPreviousState, const char* aPath) {
  yrMutexLocker theLock(mMaintenanceMutex);
  const unsigned long long theKey = aRootKey;
  const char* thePath = (aPath != nullptr) ? aPath : "";
  uint32_t theCurrent = 0;
  // The state is read afresh because a removal may have been requested while the operation ran. A
  // row that is gone leaves theFound false and is handled as a failure below.
  bool theFound = GetUInt32At(&theCurrent, 0, "SELECT State FROM SharedFolderMaintenance WHERE (RootKey = %llu);", theKey);
  int theWanted = -1;  // -1 keep, -2 delete the row
  bool theNeedUpdate = false;
  if (theFound) {
    if ((aPreviousState == kSharedFolder_Adding) && (theCurrent == kSharedFolder_Adding)) {
      if (anOperation->mfOK) {
        theWanted = kSharedFolder_Shared;
        // An interrupted add that still reports success makes the folder shared, but marked as
        // needing an update so the rest can be picked up.
        theNeedUpdate = (anOperation->mStatus == kTamarelStatus_Interrupted);
      } else {
        // A folder that is missing loses its row; after any other failure it waits for a rebuild.
        theWanted = (anOperation->mStatus == kTamarelStatus_Missing) ? -2 : kSharedFolder_RebuildPending;
      }
    } else if ((aPreviousState == kSharedFolder_Adding) && (theCurrent == kSharedFolder_RemoveWhileAdding)) {
      // The outcome of the add does not matter here: whatever it stored has to be removed again.
      theWanted = kSharedFolder_RemovePending;
    } else if ((aPreviousState == kSharedFolder_Clearing) || (aPreviousState == kSharedFolder_Removing)) {
      // The stored state decides, not the one the work began with. Clearing that became Removing
      // meanwhile ends with the row deleted on success, whereas plain Clearing goes on to
      // AddPending so the folder is filled anew.
      if (theCurrent == kSharedFolder_Removing)
        theWanted = anOperation->mfOK ? -2 : kSharedFolder_RemovePending;
      else if (theCurrent == kSharedFolder_Clearing)
        theWanted = anOperation->mfOK ? kSharedFolder_AddPending : kSharedFolder_RebuildPending;
    }
  }
  // If the row exists but no pair of states above fits, theWanted stays -1: nothing is written and
  // the call succeeds.
  bool theResult = theFound;
  if (theWanted == -2) {
    theResult = yrSQLiteQuery::Execute(this, nullptr, "DELETE FROM SharedFolderMaintenance WHERE (RootKey = %llu);", theKey);
    if (theResult) yrLogInfo(kTamarelDB_LogModule, "Removed shared folder '%s' (after operation)\n", thePath);
  } else if (theWanted >= 0) {
    theResult = SetStateOfSharedFolder(aRootKey, theWanted, thePath, theNeedUpdate);
  }
  if (!theResult)
    yrLogError(kTamarelDB_LogModule,
               "Fatal failure: Cannot find or change state or remove shared folder '%s' (after operation (state "
               "changing from %u to %u to %d))\n",
               thePath, static_cast<unsigned>(aPreviousState), theCurrent, theWanted);
  // A failed operation, or one whose end could not be written, is tried again later; a folder added or
  // removed for good starts anew.
  if (!theResult || (!anOperation->mfOK && (anOperation->mStatus != kTamarelStatus_Missing)))
    FolderWorkFailed(aRootKey, thePath);
  else if ((theWanted == -2) || (theWanted == kSharedFolder_Shared))
    mFolderRetries.erase(aRootKey);
  return theResult;
}

bool TamarelDataBase::PerformedSharedFolderUpdateOperation(const TamarelDataBaseOperation* anOperation) {
  yrMutexLocker theLock(mMaintenanceMutex);
  // NeedUpdate becomes 0 when nothing is left to do, 1 after an interrupted success and 2 after a
  // failure. An operation that is not OK but has a status other than Failed, such as Missing, also
  // stores 0.
  int theNeedUpdate = 0;
  if (anOperation->mfOK)
    theNeedUpdate = (anOperation->mStatus == kTamarelStatus_Interrupted) ? 1 : 0;
  else if (anOperation->mStatus == kTamarelStatus_Failed)
    theNeedUpdate = 2;
  const auto& theFolder = anOperation->c.updateSharedFolder;
  bool theResult = yrSQLiteQuery::Execute(this, nullptr,
                                          "UPDATE SharedFolderMaintenance SET NeedUpdate = %d WHERE (RootKey = %llu);",
                                          theNeedUpdate, static_cast<unsigned long long>(theFolder.mRootKey));
  yrLogInfo(kTamarelDB_LogModule, "Update shared folder '%s' (NeedUdpate = %d)\n", theFolder.mSharedFolder.c_str(),
            theNeedUpdate);
  if (!theResult || (theNeedUpdate == 2))
    FolderWorkFailed(theFolder.mRootKey, theFolder.mSharedFolder.c_str());
  else if (theNeedUpdate == 0)
    mFolderRetries.erase(theFolder.mRootKey);
  return theResult;
}
