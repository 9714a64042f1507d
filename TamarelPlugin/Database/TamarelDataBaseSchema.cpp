// The database file: its tables, indexes and the rows of a new database (schema 54).
#include "TamarelContainerTable.h"
#include "TamarelDataBase.h"
#include "yrClock.h"
#include "yrFile.h"
#include "yrLog.h"

namespace {

// How long Close lets waiting callers leave.
constexpr uint64_t kCloseWaitMs = 5000;

// In title order (ties by key, as the rowid would), with what the browse filters test: a page deep in a
// view skips its earlier rows in the index alone, never reading their table rows.
constexpr const char kTitleIndex[] = "CREATE INDEX Title ON MediaItem (Title, MediaKey, MediaType, Shared);";

// The relations of an item (its subtitles) found by its key: a Browse page of videos looks them up
// row by row.
// The items of one kind in title order (ties by key, as in the title index): a page of "All Music" seeks
// to its kind instead of stepping over every title of the other kinds before its own.
constexpr const char kKindTitleIndex[] =
    "CREATE INDEX IF NOT EXISTS MediaType_Title ON MediaItem (MediaType, Shared, Title, MediaKey);";

constexpr const char kRelationIndex[] =
    "CREATE INDEX IF NOT EXISTS MediaRelation_MediaKey ON MediaRelation (MediaKey, RelatedType);";

// The files of one folder, and one of them by its name: a rescan compares each folder's files with their
// rows, which without it reads the whole table once per folder, and a path (a playlist's entry, an upload)
// ends with its file's name, which without the name reads every file of that folder.
constexpr const char kParentIndex[] = "CREATE INDEX MediaItem_ParentKey ON MediaItem (ParentKey, Name);";

// A sub-folder by its name, as a path is looked up level by level: without it each level reads every
// sibling folder. Names compare as bytes there, so the index orders them so.
constexpr const char kFolderNameIndex[] =
    "CREATE INDEX IF NOT EXISTS ContainerItem_ParentKey_Name ON ContainerItem (ParentKey, Name COLLATE BINARY);";

// The items of one kind in one folder in title order (ties by key): a folder's page reads that folder's
// rows only, from its first title on, whatever the size of the library.
constexpr const char kFolderIndex[] =
    "CREATE INDEX IF NOT EXISTS MediaItem_Folder ON MediaItem (ParentKey, MediaType, Shared, Title, MediaKey);";

// A folder's sub-folders with their paths: the count of those holding items of a kind (one seek into the
// items for each) reads the index alone, not every sub-folder's row.
constexpr const char kSubFolderIndex[] =
    "CREATE INDEX IF NOT EXISTS ContainerItem_Folder ON ContainerItem (ParentKey, Shared, CPath);";

// Which version of the readers read each item (kTamarelReaderVersions), with the item's date and kind
// then: an item an earlier release read again since has another date, and the start's check reads this
// and the date index only, never the items' rows. Earlier releases leave it alone. The updater makes it
// before it writes, so that a new file needs no more room than the tables of its schema.
constexpr const char kReaderTable[] =
    "CREATE TABLE IF NOT EXISTS MediaReader (MediaKey INTEGER PRIMARY KEY, MediaType INTEGER, Version INTEGER, "
    "DateTime INTEGER);";

constexpr const char* kTables[] = {
    "CREATE TABLE Maintenance (Version INTEGER, NextKey INTEGER, SystemUpdateID INTEGER, IntegrityState INTEGER);",
    "CREATE TABLE SharedFolderMaintenance (RootKey INTEGER PRIMARY KEY AUTOINCREMENT, Path TEXT, State INTEGER, "
    "ParentalLock INTEGER, NeedUpdate INTEGER DEFAULT 0);",
    "CREATE TABLE ContainerItem (ContainerKey INTEGER PRIMARY KEY AUTOINCREMENT, ParentKey INTEGER DEFAULT NULL, "
    "RootKey INTEGER, Name TEXT COLLATE LATIN1, DateTime INTEGER, CPath TEXT COLLATE BINARY, "
    "ParentalLock INTEGER DEFAULT 0, Shared INTEGER DEFAULT 0, ContainerUpdateID INTEGER DEFAULT NULL, "
    "TotalDeletedChildCount INTEGER DEFAULT 0);",
    "CREATE TABLE MediaItem (MediaKey INTEGER PRIMARY KEY AUTOINCREMENT, Name TEXT, Title TEXT COLLATE LATIN1, "
    "MediaType INTEGER DEFAULT 0, RootKey INTEGER, ParentKey INTEGER, ObjectUpdateID INTEGER, DateTime INTEGER, "
    "PublishedDate REAL DEFAULT NULL, MetaData TEXT, CPath TEXT NOT NULL COLLATE BINARY, "
    "Relations INTEGER DEFAULT 0, ParentalLock INTEGER DEFAULT 0, Shared INTEGER DEFAULT 0, "
    "Uploading INTEGER DEFAULT 0, TrackNumber INTEGER DEFAULT 0);",
    "CREATE TABLE MediaAttribute (MediaKey INTEGER UNIQUE, RootKey INTEGER, MediaType INTEGER, "
    "Creator TEXT DEFAULT NULL COLLATE LATIN1, Genre TEXT DEFAULT NULL COLLATE LATIN1, "
    "Album TEXT DEFAULT NULL COLLATE LATIN1);",
    "CREATE TABLE SpecialOperation (OperationKey INTEGER PRIMARY KEY AUTOINCREMENT, Name TEXT, ParameterStr1 TEXT, "
    "ParameterInt1 INTEGER, State INTEGER, Priority INTEGER DEFAULT 1);",
    "CREATE TABLE Playlist (PlaylistKey INTEGER, RootKey INTEGER, MediaKey INTEGER, MediaIndex INTEGER);",
    "CREATE TABLE MediaRelation (MediaKey INTEGER, RelatedKey INTEGER, RelatedType INTEGER);",
};

constexpr const char* kIndexes[] = {
    "CREATE INDEX MediaType_Shared ON MediaItem (MediaType, CPath, Shared, ParentKey);",
    kTitleIndex,
    "CREATE INDEX DateTime ON MediaItem (DateTime COLLATE BINARY);",
    "CREATE INDEX PublishedDate ON MediaItem (PublishedDate COLLATE BINARY);",
    "CREATE INDEX MediaType_Album ON MediaAttribute (MediaType, Album) WHERE Album IS NOT NULL;",
    "CREATE INDEX MediaType_Creator ON MediaAttribute (MediaType, Creator) WHERE Creator IS NOT NULL;",
    "CREATE INDEX MediaType_Genre ON MediaAttribute (MediaType, Genre) WHERE Genre IS NOT NULL;",
    "CREATE INDEX MediaType ON MediaAttribute (MediaType);",
    "CREATE INDEX ParentKey_Shared ON ContainerItem (ParentKey, Shared);",
    "CREATE INDEX PlaylistKey ON Playlist (PlaylistKey);",
    kRelationIndex,
    kKindTitleIndex,
    kParentIndex,
    kFolderNameIndex,
    kFolderIndex,
    kSubFolderIndex,
};

}  // namespace

// A file made before the title index covered the browse filters gets the covering one, and one made
// before a path's file was looked up by name gets the folder's files indexed by name; one made before
// relations were looked up by item, before the views of one kind sought it, before paths were looked up
// by folder name or before folders were read by their own index or before sub-folders were counted from
// an index, gets that index.
bool TamarelDataBase::UpgradeIndexes() {
  for (const char* theIndex : {kRelationIndex, kKindTitleIndex, kFolderNameIndex, kFolderIndex, kSubFolderIndex})
    if (!yrSQLiteQuery::Execute(this, nullptr, "%s", theIndex)) return false;
  // Indexes whose columns grew: one of another definition is made again.
  static const struct {
    const char* mName;
    const char* mStatement;
    size_t mLength;
    const char* mWhat;
  } kRebuilt[] = {{"Title", kTitleIndex, sizeof(kTitleIndex), "title"},
                  {"MediaItem_ParentKey", kParentIndex, sizeof(kParentIndex), "folder's files"}};
  for (const auto& r : kRebuilt) {
    yrCString theSQL;
    GetStringAt(&theSQL, 0, "SELECT sql FROM sqlite_master WHERE type = 'index' AND name = %Q;", r.mName);
    const yrCString theWanted(r.mStatement, r.mLength - 2);  // as stored: without the ';'
    if (theSQL.Equals(theWanted.c_str(), false)) continue;
    if (!theSQL.IsEmpty()) yrLogInfo(kTamarelDB_LogModule, "Rebuilding the %s index\n", r.mWhat);
    if (!yrSQLiteQuery::Execute(this, nullptr, "DROP INDEX IF EXISTS %s;", r.mName) ||
        !yrSQLiteQuery::Execute(this, nullptr, "%s", r.mStatement))
      return false;
  }
  return true;
}

bool TamarelDataBase::MakeReaderTable() { return yrSQLiteQuery::Execute(this, nullptr, "%s", kReaderTable); }

bool TamarelDataBase::Initialize() {
  yrLogInfo(kTamarelDB_LogModule, "Initializing database\n");
  // One transaction: the journal holds each page of the new file once, not once for each row (a small
  // disk has room for the one and not for the other), and a stop half-way leaves nothing half made.
  yrSQLiteTransaction theSchema(this);
  for (const char* theStatement : kTables)
    if (!yrSQLiteQuery::Execute(this, nullptr, "%s", theStatement)) return false;
  for (const char* theStatement : kIndexes)
    if (!yrSQLiteQuery::Execute(this, nullptr, "%s", theStatement)) return false;
  const unsigned long long theNow = yrClock_GetWallMs();
  for (int i = 1; sTamarelContainerItemInfo[i].mName != nullptr; i++) {
    const ContainerItemInfo& theInfo = sTamarelContainerItemInfo[i];
    // The root has no title; every other name is stored in the language of the server at creation.
    const char* theName = (*theInfo.mName != '\0') ? mLocalization.GetLocalizedString(theInfo.mName) : "";
    if (!yrSQLiteQuery::Execute(this, nullptr,
                                "INSERT INTO ContainerItem(ContainerKey, ParentKey, RootKey, Name, Shared, DateTime, "
                                "ContainerUpdateID) VALUES (%d, %d, 0, %Q, 1, %llu, %Q);",
                                theInfo.mKey, theInfo.mParentKey, theName, theNow, theInfo.mContainerUpdateID))
      return false;
  }
  return yrSQLiteQuery::Execute(
      this, nullptr, "INSERT INTO Maintenance(Version, NextKey, SystemUpdateID, IntegrityState) VALUES (%u, 1, 1, 1);",
      kTamarelDB_Version) && theSchema.Commit();
}

uint32_t TamarelDataBase::GetVersion() {
  uint32_t theVersion = 0;
  GetUInt32At(&theVersion, 0, "SELECT Version from Maintenance;");
  return theVersion;
}

bool TamarelDataBase::GetIntegrityState() {
  uint32_t theState = 0;
  GetUInt32At(&theState, 0, "SELECT IntegrityState from Maintenance;");
  return theState != 0;
}

bool TamarelDataBase::Close() {
  ReleaseWaiters();
  if (yrSQLiteDB::Close()) return true;
  yrLogError(kTamarelDB_LogModule, "Cannot close database file '%s'\n", GetFullPath().c_str());
  return false;
}

void TamarelDataBase::ReleaseWaiters() {
  // Callers waiting for an operation give up first: they poll the connection and the performed list.
  mfClosing = true;
  const uint64_t theDeadline = yrClock_GetMonotonicMs() + kCloseWaitMs;
  while ((mWaiterCount.load() > 0) && (yrClock_GetMonotonicMs() < theDeadline)) {
    mOperationList.WakeAll();
    yrClock_SleepMs(5);
  }
  if (mWaiterCount.load() > 0)
    yrLogError(kTamarelDB_LogModule, "Closing with %d callers still waiting for operations\n", mWaiterCount.load());
}

bool TamarelDataBase::Delete() {
  if (!Close()) return false;
  // An in-memory database goes with its connection; the file of an on-disk run stays untouched.
  if (mfInRAM) return true;
  const yrCString thePath = GetFullPath();
  // The side files go with the file: a write-ahead log or a rollback journal left beside a new file
  // would be replayed into it at its first open. They go first, so that a stop between two removals
  // never leaves them without the file they belong to.
  bool theResult = true;
  for (const char* theSuffix : {"-wal", "-journal", "-shm", ""}) {
    yrCString theFile(thePath);
    theFile.Append(theSuffix);
    if (!yrPathName::FileExists(theFile.c_str())) continue;
    if (!yrFile::Delete(theFile.c_str())) {
      yrLogError(kTamarelDB_LogModule, "Cannot remove database file '%s'\n", theFile.c_str());
      theResult = false;
      break;
    }
  }
  return theResult;
}
