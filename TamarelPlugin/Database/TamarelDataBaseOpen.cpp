// Opening the database: create or recreate, repair after an interrupted run, tuning, vacuum and the
// SQL functions that the browse and search queries call.
#include <string.h>
#include <strings.h>

#include "TamarelDataBase.h"
#include "yrClock.h"
#include "yrFile.h"
#include "yrLog.h"

namespace {

// Findings of the check at open that go to the log.
constexpr int kCheckFindings = 5;

constexpr const char* kJournalModes[] = {"DELETE", "TRUNCATE", "PERSIST", "MEMORY", "WAL", "OFF"};

// Bytes the write-ahead log keeps on disk after a checkpoint.
constexpr unsigned kWALSizeLimit = 4u * 1024u * 1024u;

const char* ValueText(sqlite3_value* aValue) {
  const unsigned char* theText = sqlite3_value_text(aValue);
  return theText ? reinterpret_cast<const char*>(theText) : "";
}

int64_t ValueLength(sqlite3_value* aValue) { return sqlite3_value_int64(aValue); }

// UPnPCPath(CPath, length): the chain one level below the prefix of the given length, without its comma.
void SQL_UPnPCPath2(sqlite3_context* aContext, int anArgC, sqlite3_value** anArgs) {
  if (anArgC != 2) {
    sqlite3_result_error(aContext, "UPnPCPath: anArgC == 2", -1);
    return;
  }
  const char* thePath = ValueText(anArgs[0]);
  int64_t theTextLength = static_cast<int64_t>(strlen(thePath));
  int64_t theStart = ValueLength(anArgs[1]) + 1;
  int64_t theEnd = theTextLength;
  if ((theStart >= 0) && (theStart < theTextLength)) {
    const char* theComma = strchr(thePath + theStart, ',');
    if (theComma != nullptr) theEnd = theComma - thePath;
  }
  sqlite3_result_text(aContext, thePath, static_cast<int>(theEnd), SQLITE_TRANSIENT);
}

// UPnPCPathContainerKey(CPath, length): the key that follows the prefix, as text.
void SQL_UPnPCPathContainerKey(sqlite3_context* aContext, int anArgC, sqlite3_value** anArgs) {
  if (anArgC != 2) {
    sqlite3_result_error(aContext, "UPnPCPathContainerKey: anArgC == 2", -1);
    return;
  }
  const char* thePath = ValueText(anArgs[0]);
  int64_t theTextLength = static_cast<int64_t>(strlen(thePath));
  int64_t theStart = ValueLength(anArgs[1]);
  if ((theStart < 0) || (theStart > theTextLength)) theStart = theTextLength;
  size_t theCount = strcspn(thePath + theStart, ",");
  sqlite3_result_text(aContext, thePath + theStart, static_cast<int>(theCount), SQLITE_TRANSIENT);
}

// LikeFilename(name, other): other begins with name's base (before its last '.'), ASCII case ignored.
void SQL_LikeFilename(sqlite3_context* aContext, int anArgC, sqlite3_value** anArgs) {
  if (anArgC != 2) {
    sqlite3_result_error(aContext, "LikeFilename: anArgC == 2", -1);
    return;
  }
  const char* theName = ValueText(anArgs[0]);
  const char* theOther = ValueText(anArgs[1]);
  const char* theDot = strrchr(theName, '.');
  size_t theBase = theDot ? static_cast<size_t>(theDot - theName) : strlen(theName);
  sqlite3_result_int(aContext, (strlen(theOther) >= theBase) && (strncasecmp(theName, theOther, theBase) == 0));
}

}  // namespace

// ---------------------------------------------------------------------------------------------

// Functions that need the database (handle look-ups) get it as their user data.
static void SQL_UPnPCPath3(sqlite3_context* aContext, int anArgC, sqlite3_value** anArgs) {
  if (anArgC != 3) {
    sqlite3_result_error(aContext, "UPnPCPath: anArgC == 3", -1);
    return;
  }
  TamarelDataBase* theDB = static_cast<TamarelDataBase*>(sqlite3_user_data(aContext));
  auto* theState = static_cast<TamarelCPathState*>(theDB->LookupSQLHandle(
      static_cast<uint64_t>(sqlite3_value_int64(anArgs[2])), TamarelDataBase::kHandle_CPathState));
  if (theState == nullptr) {
    sqlite3_result_error(aContext, "UPnPCPath: unknown state handle", -1);
    return;
  }
  const char* thePath = ValueText(anArgs[0]);
  if (strcmp(thePath, "0") == 0) {
    sqlite3_result_int(aContext, 0);
    return;
  }
  size_t theTextLength = strlen(thePath);
  if ((theState->mLength != 0) && (theState->mLength <= theTextLength) &&
      (memcmp(thePath, theState->mText, theState->mLength) == 0)) {
    sqlite3_result_int(aContext, 0);
    return;
  }
  int64_t theStart = ValueLength(anArgs[1]);
  if ((theStart < 0) || (static_cast<uint64_t>(theStart) > theTextLength)) theStart = static_cast<int64_t>(theTextLength);
  const char* theComma = strchr(thePath + theStart, ',');
  size_t theLength = theComma ? static_cast<size_t>(theComma - thePath) + 1 : theTextLength;
  if (theLength >= sizeof(theState->mText)) {
    sqlite3_result_error(aContext, "UPnPCPath: chain too long", -1);
    return;
  }
  memcpy(theState->mText, thePath, theLength);
  theState->mText[theLength] = '\0';
  theState->mLength = static_cast<uint32_t>(theLength);
  sqlite3_result_int(aContext, 1);
}

static void SQL_UPnPSearch(sqlite3_context* aContext, int anArgC, sqlite3_value** anArgs) {
  if ((anArgC != 1) && (anArgC != 7) && (anArgC != 10)) {
    sqlite3_result_error(aContext, "UPnPSearch: (anArgC == 7) || (anArgC == 10) || (anArgC == 1)", -1);
    return;
  }
  TamarelDataBase* theDB = static_cast<TamarelDataBase*>(sqlite3_user_data(aContext));
  auto* theTest = static_cast<TamarelSearchRowTest*>(theDB->LookupSQLHandle(
      static_cast<uint64_t>(sqlite3_value_int64(anArgs[0])), TamarelDataBase::kHandle_SearchRowTest));
  if (theTest == nullptr) {
    sqlite3_result_error(aContext, "UPnPSearch: unknown parser handle", -1);
    return;
  }
  sqlite3_result_int(aContext, theTest->TestRow(anArgC - 1, anArgs + 1) ? 1 : 0);
}

// UPnPSearchTerm(handle, relation, value): one relation of a search's criteria on one value.
static void SQL_UPnPSearchTerm(sqlite3_context* aContext, int anArgC, sqlite3_value** anArgs) {
  if (anArgC != 3) {
    sqlite3_result_error(aContext, "UPnPSearchTerm: anArgC == 3", -1);
    return;
  }
  // The handle is a constant of the statement: looked up once per statement, not once per row.
  auto* theTest = static_cast<TamarelSearchRowTest*>(sqlite3_get_auxdata(aContext, 0));
  if (theTest == nullptr) {
    TamarelDataBase* theDB = static_cast<TamarelDataBase*>(sqlite3_user_data(aContext));
    theTest = static_cast<TamarelSearchRowTest*>(theDB->LookupSQLHandle(
        static_cast<uint64_t>(sqlite3_value_int64(anArgs[0])), TamarelDataBase::kHandle_SearchRowTest));
    if (theTest == nullptr) {
      sqlite3_result_error(aContext, "UPnPSearchTerm: unknown parser handle", -1);
      return;
    }
    sqlite3_set_auxdata(aContext, 0, theTest, nullptr);
  }
  sqlite3_result_int(aContext, theTest->TestTerm(sqlite3_value_int64(anArgs[1]), anArgs[2]) ? 1 : 0);
}

int TamarelDataBase::RegisterSQLiteFunctions() {
  struct Function {
    const char* mName;
    int mArgCount;
    void (*mFunc)(sqlite3_context*, int, sqlite3_value**);
  } const kFunctions[] = {
      {"UPnPSearch", -1, &SQL_UPnPSearch},
      {"UPnPSearchTerm", 3, &SQL_UPnPSearchTerm},
      {"UPnPCPath", 2, &SQL_UPnPCPath2},
      {"UPnPCPath", 3, &SQL_UPnPCPath3},
      {"UPnPCPathContainerKey", 2, &SQL_UPnPCPathContainerKey},
      {"LikeFilename", 2, &SQL_LikeFilename},
  };
  int theResult = SQLITE_OK;
  for (const Function& f : kFunctions) {
    theResult = RegisterFunction(f.mName, f.mArgCount, this, f.mFunc, nullptr, nullptr);
    if (theResult != SQLITE_OK) LogLastError(GetDB(), theResult, "sqlite3_create_function", f.mName);
  }
  return theResult;
}

// ---------------------------------------------------------------------------------------------

bool TamarelDataBase::Open() {
  Close();
  mfFileKept = false;
  mfWaitsForRoom = false;
  mfInRAM = mConfig->SQLiteDatabaseInRAM();
  yrCString thePath = GetFullPath();
  if (mfInRAM) {
    yrLogDebug(kTamarelDB_LogModule, "TamarelDataBase database stored in RAM\n");
    thePath = ":memory:";
  } else {
    // The configured directory may not exist yet on a first start.
    yrPathName::CreateDirectories(mDataBasePath.GetDirectory().c_str());
  }
  // Before the repair: an upload cut by the last stop gets its status again there.
  if (!mUploadStatusHashTable) InitializeUpload();
  bool theResult = false;
  int theCode = 0;
  yrCString theCause;
  switch (ExamineFile(thePath.c_str(), &theCode, &theCause)) {
    case FileVerdict::kUsable:
      ConfigureJournal();
      theResult = PrepareConnection();
      break;
    case FileVerdict::kReplace:
      // Of another schema, or new: there is nothing in it to keep.
      if (Delete() && yrSQLiteDB::Open(thePath.c_str())) {
        yrLogInfo(kTamarelDB_LogModule, "Created a new database\n");
        TakeNoRoomSeen();
        // Journalled from its first statement on: a new file is filled under the same protection.
        ConfigureJournal();
        theResult = Initialize();
        // A disk without room for it: nothing of it stays, and an Open once there is room makes it.
        mfWaitsForRoom = !theResult && TakeNoRoomSeen() && !mfInRAM;
        if (mfWaitsForRoom)
          yrLogError(kTamarelDB_LogModule, "Cannot make database file '%s': no room left on its disk\n",
                     GetFullPath().c_str());
        if (!theResult) Delete();
      } else {
        yrLogError(kTamarelDB_LogModule, "Failed to create a new database\n");
      }
      if (theResult) theResult = PrepareConnection();
      break;
    case FileVerdict::kDamaged:
      theResult = ReplaceDamagedFile(thePath.c_str(), theCause.c_str()) && PrepareConnection();
      mfFileKept = !theResult;
      break;
    case FileVerdict::kUnreadable:
      // A full disk, a folder without permission, a lock held for too long: the file may be whole, and
      // a new empty one in its place would throw the library and its settings away.
      mfFileKept = !mfInRAM && yrFile::Exists(GetFullPath().c_str());
      if (mfFileKept)
        yrLogError(kTamarelDB_LogModule, "Cannot read database file '%s' (%s): the file is kept as it is\n",
                   GetFullPath().c_str(), theCause.c_str());
      else
        yrLogError(kTamarelDB_LogModule, "Cannot create database file '%s' (%s)\n", GetFullPath().c_str(),
                   theCause.c_str());
      break;
  }
  if (!theResult) yrSQLiteDB::Close();
  // What the examination and the salvage met is dealt with: the file in use now is a checked one.
  TakeDamageSeen();
  mfClosing = !theResult;
  if (theResult)
    yrLogInfo(kTamarelDB_LogModule, "Database is open\n");
  else
    yrLogError(kTamarelDB_LogModule, "Unable to open/create database\n");
  return theResult;
}

TamarelDataBase::FileVerdict TamarelDataBase::ExamineFile(const char* aPath, int* aCode, yrCString* aCause) {
  // Only SQLite's own verdict of damage lets the file go; every other failure keeps it.
  auto theFailure = [aCode, aCause](int anError) {
    *aCode = anError;
    *aCause = sqlite3_errstr(anError);
    return IsDamageError(anError) ? FileVerdict::kDamaged : FileVerdict::kUnreadable;
  };
  if (!yrSQLiteDB::Open(aPath)) return theFailure(GetOpenError());
  int theError = 0;
  if (!TableExists("Maintenance", &theError)) {
    if (theError != 0) return theFailure(theError);
    yrLogWarning(kTamarelDB_LogModule,
                 "Database seems empty (or internal SQLite database format has changed), trying to delete and "
                 "recreate\n");
    return FileVerdict::kReplace;
  }
  auto theTable = yrSQLiteQuery::ExecuteTable(this, &theError, "SELECT Version from Maintenance;");
  if (!theTable) return theFailure(theError);
  const uint32_t theVersion = theTable->HasField(0, 0) ? theTable->GetField_UInt32(0, 0) : 0;
  if (theVersion != kTamarelDB_Version) {
    yrLogWarning(kTamarelDB_LogModule, "Database version is too old (%u < %u), trying to delete and recreate\n",
                 theVersion, kTamarelDB_Version);
    return FileVerdict::kReplace;
  }
  if (QuickCheck(&theError, aCause)) return FileVerdict::kUsable;
  *aCode = theError;
  return ((theError == 0) || IsDamageError(theError)) ? FileVerdict::kDamaged : FileVerdict::kUnreadable;
}

bool TamarelDataBase::QuickCheck(int* aCode, yrCString* aCause) {
  yrLogTimingScope theTiming(kyrLog_Info, kTamarelDB_LogModule, "Database quick check");
  *aCode = 0;
  aCause->Empty();
  int theError = 0;
  auto theCursor = yrSQLiteQuery::ExecuteCursor(this, &theError, "PRAGMA quick_check(%d);", kCheckFindings);
  bool theOK = false;
  unsigned theRows = 0;
  while (theCursor && theCursor->Next()) {
    const char* theText = theCursor->GetField(0);
    if (theText == nullptr) theText = "";
    theOK = (theRows == 0) && (strcmp(theText, "ok") == 0);
    if (!aCause->IsEmpty()) aCause->Append("; ");
    aCause->Append(theText);
    theRows++;
  }
  if (theCursor) theError = theCursor->GetError();
  if ((theError != SQLITE_DONE) && (theError != SQLITE_OK)) {
    *aCode = theError;
    *aCause = sqlite3_errstr(theError);
    return false;
  }
  return theOK && (theRows == 1);
}

bool TamarelDataBase::PrepareConnection() {
  GetDBDateTime();
  ConfigureMemoryUsage();
  RegisterSQLiteFunctions();
  if (!UpgradeIndexes()) yrLogWarning(kTamarelDB_LogModule, "Could not rebuild the title index\n");
  bool theResult = true;
  if (FixDataBase() && !GetIntegrityState()) theResult = Consolidate();
  return theResult && FetchSystemUpdateID();
}

void TamarelDataBase::GetDBDateTime() {
  yruint64 theDate = 0;
  GetUInt64At(&theDate, 0, "SELECT DateTime FROM ContainerItem WHERE ParentKey = 0;");
  if (theDate == 0) theDate = yrClock_GetWallMs();
  mDBDateTime = static_cast<int64_t>(theDate);
  GetStringAt(&mDBDateTimeStr, 0, "SELECT strftime('%%Y-%%m-%%dT%%H:%%M:%%S', %lld / 1000, 'unixepoch');",
              static_cast<long long>(mDBDateTime));
  auto theCursor = yrSQLiteQuery::ExecuteCursor(this, nullptr, "SELECT julianday(%Q)", mDBDateTimeStr.c_str());
  mDBDateTimeJulian = (theCursor && theCursor->Next()) ? theCursor->GetField_Double(0) : 0.0;
}

void TamarelDataBase::ConfigureJournal() {
  yrCString theMode = mConfig->SQLiteJournalMode();
  theMode.Trim();
  yrCString theAnswer;
  if (theMode.IsEmpty()) {
    if (GetStringAt(&theAnswer, 0, "PRAGMA journal_mode;"))
      yrLogInfo(kTamarelDB_LogModule, "journal_mode mode is %s\n", theAnswer.c_str());
  } else {
    bool theKnown = false;
    for (const char* theName : kJournalModes) theKnown |= theMode.Equals(theName, true);
    if (!theKnown) {
      yrLogWarning(kTamarelDB_LogModule, "Unknown journal mode '%s' ignored\n", theMode.c_str());
    } else if (GetStringAt(&theAnswer, 0, "PRAGMA journal_mode = %s;", theMode.c_str())) {
      yrLogInfo(kTamarelDB_LogModule, "journal_mode mode is now %s\n", theAnswer.c_str());
    }
  }
  // Without a journal on disk a write cut short by a kill or a crash leaves half-written pages behind.
  if (!mfInRAM && (theAnswer.Equals("off", true) || theAnswer.Equals("memory", true)))
    yrLogWarning(kTamarelDB_LogModule,
                 "Journal mode %s: a stop in the middle of a write can corrupt the database (WAL keeps it whole)\n",
                 theAnswer.c_str());
  // The write-ahead log is emptied at each checkpoint but keeps its size; a vacuum or a large scan would
  // otherwise leave a log as large as the database beside it.
  yrCString theLimit;
  if (theAnswer.Equals("wal", true)) GetStringAt(&theLimit, 0, "PRAGMA journal_size_limit = %u;", kWALSizeLimit);
  const unsigned theSynchronous = mConfig->SQLiteSynchronousMode();
  if (yrSQLiteQuery::Execute(this, nullptr, "PRAGMA synchronous = %u;", theSynchronous))
    yrLogInfo(kTamarelDB_LogModule, "synchronous mode is now %u\n", theSynchronous);
}

void TamarelDataBase::ConfigureMemoryUsage() {
  const unsigned theTempStore = mConfig->SQLiteTempStoreMode();
  if (yrSQLiteQuery::Execute(this, nullptr, "PRAGMA temp_store = %u;", theTempStore))
    yrLogInfo(kTamarelDB_LogModule, "temp_store mode is now %u\n", theTempStore);
  yrCString theCacheText;
  int64_t theCacheSize = 0;
  yruint64 thePageSize = 0;
  if (GetStringAt(&theCacheText, 0, "PRAGMA cache_size;") && theCacheText.ToInt64(theCacheSize) &&
      GetUInt64At(&thePageSize, 0, "PRAGMA page_size;") && (thePageSize != 0)) {
    // A negative cache size is SQLite's way of saying kibibytes.
    const unsigned long long theCurrent =
        (theCacheSize < 0) ? static_cast<unsigned long long>(-theCacheSize) * 1024ULL / thePageSize
                           : static_cast<unsigned long long>(theCacheSize);
    const unsigned long long theWanted = mConfig->SQLiteCacheSize() / thePageSize;
    // Never made smaller than SQLite's own choice.
    if ((theCurrent < theWanted) && yrSQLiteQuery::Execute(this, nullptr, "PRAGMA cache_size = %llu;", theWanted))
      yrLogInfo(kTamarelDB_LogModule, "Cache size is now %llu pages of %llu bytes\n", theWanted,
                static_cast<unsigned long long>(thePageSize));
  }
  const uint32_t theHeapLimit = mConfig->SQLiteSoftHeapLimit();
  if (theHeapLimit != 0) {
    sqlite3_soft_heap_limit64(theHeapLimit);
    yrLogInfo(kTamarelDB_LogModule, "Soft heap limit set to %llu bytes\n", static_cast<unsigned long long>(theHeapLimit));
  }
}

bool TamarelDataBase::FixDataBase() {
  bool theResult = false;
  for (const auto& f : kTamarelCutFolderStates)
    theResult |= yrSQLiteQuery::Execute(this, nullptr, "UPDATE SharedFolderMaintenance SET State=%d WHERE (State = %d);",
                                        f.mResumed, f.mCut);
  theResult |= yrSQLiteQuery::Execute(this, nullptr, "DELETE FROM SpecialOperation WHERE (Priority = %d);", 2);
  theResult |= yrSQLiteQuery::Execute(this, nullptr, "UPDATE SpecialOperation SET State=0 WHERE (State = 1);");
  theResult |= FixUpload();
  return theResult;
}

bool TamarelDataBase::FetchSystemUpdateID() {
  yruint64 theID = 0;
  if (!GetUInt64At(&theID, 0, "SELECT SystemUpdateID from MAINTENANCE;")) return false;
  mSystemUpdateID = static_cast<int64_t>(theID);
  return true;
}

bool TamarelDataBase::VacuumIfNeeded() {
  yruint64 theFree = 0;
  yruint64 thePages = 0;
  if (!GetUInt64At(&theFree, 0, "PRAGMA freelist_count;") || (theFree == 0)) return false;
  if (!GetUInt64At(&thePages, 0, "PRAGMA page_count;")) return false;
  if (theFree < thePages / 10) return false;
  bool theResult = yrSQLiteQuery::Execute(this, nullptr, "VACUUM;");
  if (theResult) yrLogInfo(kTamarelDB_LogModule, "Performed database vacuum\n");
  return theResult;
}
