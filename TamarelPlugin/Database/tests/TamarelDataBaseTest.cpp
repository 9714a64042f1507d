// The media database: schema, open/recreate/repair, SQL functions, shared-folder states, events, browse.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TamarelContainerTable.h"
#include "TamarelFakes.h"
#include "TamarelHelper.h"
#include "TamarelTestDB.h"
#include "yrEnvironment.h"
#include "yrLog.h"

namespace {

namespace fs = std::filesystem;

// Fixture for the database tests: SetUp prepares an empty folder, a configuration and a log sink
// but opens nothing. A test calls OpenDB() when it is ready, so it can first change mConfig or put
// files in place, and calls it again to see what a reopen does with the same file.
class DataBaseTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Messages told at level 3 are not collected at this level. Tests that look for one, such as
    // the vacuum or index rebuild notes, raise the level themselves, and TearDown leaves it at 3.
    yrLog_SetLevel(2);
    yrLog_SetSink(&DataBaseTest::Sink, this);
    mDir = FreshTestFolder("tamareldb");
    fs::create_directories(mDir);
    mConfig.mDataBasePath = (mDir / "db").c_str();
    // gFakeEvents is a global shared by the tests, so events left by an earlier one would upset
    // the counts checked here.
    gFakeEvents.clear();
  }
  void TearDown() override {
    // The database is closed first, while the sink still points at this object and the folder
    // still exists. Closing can log and can write to the file.
    mDB.reset();
    yrLog_SetSink(nullptr, nullptr);
    yrLog_SetLevel(3);
    fs::remove_all(mDir);
  }
  // The sink is a plain function, so the fixture comes in through aUser. Each message is stored as
  // "<level> <text>", and Logged() searches for a part of it, so callers need not give the level.
  static void Sink(int aLevel, int, const char*, int, const char* aText, void* aUser) {
    static_cast<DataBaseTest*>(aUser)->mLog.push_back(std::to_string(aLevel) + " " + aText);
  }
  bool Logged(const std::string& aPart) const {
    for (const auto& l : mLog)
      if (l.find(aPart) != std::string::npos) return true;
    return false;
  }
  std::string DBFile() const { return (mDir / "db" / "TamarelDB.yrdb").string(); }
  // Opens the database at the configured path and keeps it in mDB, which owns it: the returned
  // pointer is dead after the next call. A failed Open() marks the test as failed but does not
  // stop it, so tests that expect a refusal build the object by hand.
  TamarelDataBase* OpenDB() {
    // Without this reset the assignment below would construct the new object while the old one
    // still holds the file.
    mDB.reset();
    mDB = std::make_unique<TamarelDataBase>(&mConfig, nullptr, nullptr, false, (mDir / "Resources").c_str());
    mDB->SetHelpers(&mUpdater, &mBrowser);
    EXPECT_TRUE(mDB->Open());
    return mDB.get();
  }
  // The statement goes in as an argument of "%s", not as the format, so percent signs in the SQL,
  // as in LIKE 'song%', reach SQLite unchanged.
  bool Exec(const char* aSQL) { return yrSQLiteQuery::Execute(mDB.get(), nullptr, "%s", aSQL); }
  uint32_t Number(const char* aSQL) {
    // A query that writes no value leaves 0 here. Expecting 0 from Number() therefore does not by
    // itself show that a row was found.
    uint32_t theValue = 0;
    mDB->GetUInt32At(&theValue, 0, "%s", aSQL);
    return theValue;
  }
  std::string Text(const char* aSQL) { return QueryText(mDB.get(), aSQL); }

  fs::path mDir;
  FakeConfig mConfig;
  FakeBrowser mBrowser;
  FakeUpdater mUpdater;
  // Declared after the configuration and the fakes it points to, so it is destroyed before them.
  // mLog comes later and would be gone first, but TearDown has closed the database by then.
  std::unique_ptr<TamarelDataBase> mDB;
  std::vector<std::string> mLog;
};

// ---------------------------------------------------------------------------------------------
// Schema

TEST_F(DataBaseTest, FreshDatabaseHasTheWholeSchema) {
  OpenDB();
  EXPECT_TRUE(fs::exists(DBFile()));
  EXPECT_EQ(22u, Number("SELECT COUNT(*) FROM ContainerItem;"));
  // Keys 1 to 22 index sTamarelContainerItemInfo directly, so the row for key 3 must match entry
  // 3. A container added to the table needs this bound and the counts of 22 in this file changed
  // too.
  for (int theKey = 1; theKey <= 22; theKey++) {
    const ContainerItemInfo& theInfo = sTamarelContainerItemInfo[theKey];
    auto theTable = yrSQLiteQuery::ExecuteTable(
        mDB.get(), nullptr, "SELECT ParentKey, Name, ContainerUpdateID, RootKey, Shared FROM ContainerItem WHERE "
                            "ContainerKey = %d;", theKey);
    ASSERT_NE(nullptr, theTable);
    // Fatal, because the fields of row 0 are read next.
    ASSERT_EQ(1u, theTable->GetRowCount()) << theKey;
    EXPECT_EQ(static_cast<uint32_t>(theInfo.mParentKey), theTable->GetField_UInt32(0, 0)) << theKey;
    EXPECT_STREQ(theInfo.mName, theTable->GetField(0, 1)) << theKey;
    const char* theUpdateID = theTable->GetField(0, 2);
    // An entry without an update ID must be stored as SQL NULL. An empty string would not pass
    // this check.
    if (theInfo.mContainerUpdateID == nullptr) {
      EXPECT_EQ(nullptr, theUpdateID) << theKey;
    } else {
      EXPECT_STREQ(theInfo.mContainerUpdateID, theUpdateID) << theKey;
    }
    EXPECT_STREQ("0", theTable->GetField(0, 3));
    EXPECT_STREQ("1", theTable->GetField(0, 4));
  }
  // Joins four columns into one text, so one comparison covers version 54 and the three starting
  // values of 1. A NULL in one of them would make the whole text NULL, and the check would fail.
  EXPECT_EQ("54|1|1|1", Text("SELECT Version || '|' || NextKey || '|' || SystemUpdateID || '|' || IntegrityState "
                             "FROM Maintenance;"));
  for (const char* theTable : {"SharedFolderMaintenance", "MediaItem", "MediaAttribute", "SpecialOperation",
                               "Playlist", "MediaRelation"})
    EXPECT_EQ(0u, Number(("SELECT COUNT(*) FROM " + std::string(theTable) + ";").c_str())) << theTable;

  std::set<std::string> theTables, theIndexes, thePartial;
  // The SQL is the format string here, so %% stands for a single percent sign. The filter leaves
  // out SQLite's own objects, such as automatic indexes.
  auto theCursor = yrSQLiteQuery::ExecuteCursor(
      mDB.get(), nullptr, "SELECT type, name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%%';");
  while (theCursor->Next()) {
    // Whatever is not a table lands in theIndexes, so an unexpected view or trigger would show up
    // there and fail the comparison.
    std::string theType = theCursor->GetField(0);
    (theType == "table" ? theTables : theIndexes).insert(theCursor->GetField(1));
    const char* theSQL = theCursor->GetField(2);
    // A partial index is recognised by the WHERE clause in its stored text. The sql column can be
    // NULL, hence the test of theSQL before it is searched.
    if ((theType == "index") && theSQL && std::string(theSQL).find(" WHERE ") != std::string::npos)
      thePartial.insert(theCursor->GetField(1));
  }
  EXPECT_EQ((std::set<std::string>{"Maintenance", "SharedFolderMaintenance", "ContainerItem", "MediaItem",
                                   "MediaAttribute", "SpecialOperation", "Playlist", "MediaRelation"}),
            theTables);
  EXPECT_EQ((std::set<std::string>{"MediaType_Shared", "Title", "DateTime", "PublishedDate", "MediaType_Album",
                                   "MediaType_Creator", "MediaType_Genre", "MediaType", "ParentKey_Shared",
                                   "PlaylistKey", "MediaRelation_MediaKey", "MediaType_Title", "MediaItem_ParentKey",
                                   "ContainerItem_ParentKey_Name", "MediaItem_Folder", "ContainerItem_Folder"}),
            theIndexes);
  EXPECT_EQ((std::set<std::string>{"MediaType_Album", "MediaType_Creator", "MediaType_Genre"}), thePartial);
  // With 22 built-in containers, the first row inserted without a key gets 23. Other tests use 23
  // and above for their own folders.
  EXPECT_EQ(23, yrSQLiteQuery::ExecuteInsert(mDB.get(), nullptr,
                                             "INSERT INTO ContainerItem(ParentKey, Name, CPath) VALUES (NULL, 'f', '');"));
  EXPECT_EQ(1, mDB->GetSystemUpdateID());
}

// Builds a small translation catalogue by hand, creates the database under that language, then
// drops the language again. The names must still be French afterwards, since they were fixed when
// the file was created.
TEST_F(DataBaseTest, NamesAreStoredInTheLanguageOfCreation) {
  // A French catalogue, written as msgfmt would (little-endian, UTF-8 header).
  const std::vector<std::pair<std::string, std::string>> kEntries = {
      {"", "Content-Type: text/plain; charset=UTF-8\n"}, {"Music", "Musique"}, {"Unknown", "Inconnu"}};
  std::string theIDs, theTexts, theStrings;
  const uint32_t theCount = kEntries.size();
  // The strings start after the 28-byte header and two tables of 8 bytes per entry. With three
  // entries that is 28 + 48 = 76.
  uint32_t theOffset = 28 + theCount * 16;
  // Appends a 32-bit number low byte first, whatever the byte order of the machine running the
  // test.
  auto Word = [](std::string& s, uint32_t w) {
    for (int i = 0; i < 4; i++) s.push_back(static_cast<char>((w >> (8 * i)) & 0xFF));
  };
  // Each table entry is a length without the closing zero byte, then an offset from the start of
  // the file. The empty first ID gets 0 and 76, "Music" gets 5 and 77, "Unknown" gets 7 and 83.
  // The format wants the IDs in sorted order, which kEntries keeps.
  for (const auto& e : kEntries) {
    Word(theIDs, e.first.size());
    Word(theIDs, theOffset + theStrings.size());
    theStrings += e.first + '\0';
  }
  // The translations follow the IDs in the same string area, so the first of them starts at 91.
  // This loop must run after the one above, because its offsets count on the IDs already being in
  // theStrings.
  for (const auto& e : kEntries) {
    Word(theTexts, e.second.size());
    Word(theTexts, theOffset + theStrings.size());
    theStrings += e.second + '\0';
  }
  std::string theFile;
  // Header words in order: magic number, format revision, entry count, offset of the ID table
  // (28), offset of the translation table (28 + 24 = 52), then size and offset of a hash table,
  // both 0 because there is none.
  for (uint32_t w : {0x950412deu, 0u, theCount, 28u, 28u + theCount * 8, 0u, 0u}) Word(theFile, w);
  fs::path theDir = mDir / "Resources" / "MediaServer" / "TamarelPlugin" / "Lang" / "fr";
  fs::create_directories(theDir);
  std::ofstream(theDir / "TamarelPlugin.mo", std::ios::binary) << theFile + theIDs + theTexts + theStrings;

  yrEnvironment_Set("LC_ALL", "fr");
  OpenDB();
  // Unset before the checks, so they can't pass through a fresh translation, and later tests in
  // the process don't inherit the language.
  yrEnvironment_Unset("LC_ALL");
  EXPECT_EQ("Musique", Text("SELECT Name FROM ContainerItem WHERE ContainerKey = 3;"));
  // "All Music" has no entry in the catalogue, so the untranslated text is stored.
  EXPECT_EQ("All Music", Text("SELECT Name FROM ContainerItem WHERE ContainerKey = 4;"));
  EXPECT_STREQ("Inconnu", mDB->GetUnknownEntryName().c_str());
}

// ---------------------------------------------------------------------------------------------
// Open, recreate, repair

TEST_F(DataBaseTest, ReopenKeepsContentAndOtherVersionsAreRecreated) {
  OpenDB();
  ASSERT_TRUE(Exec("INSERT INTO SharedFolderMaintenance(Path, State, ParentalLock) VALUES ('/m/', 3, 0);"));
  OpenDB();
  EXPECT_EQ(1u, Number("SELECT COUNT(*) FROM SharedFolderMaintenance;"));
  // One version below the current 54 and one above it: a newer file is replaced just like an older
  // one, with the same log message.
  for (int theVersion : {53, 55}) {
    ASSERT_TRUE(yrSQLiteQuery::Execute(mDB.get(), nullptr, "UPDATE Maintenance SET Version = %d;", theVersion));
    OpenDB();
    EXPECT_EQ(54u, mDB->GetVersion()) << theVersion;
    EXPECT_EQ(0u, Number("SELECT COUNT(*) FROM SharedFolderMaintenance;")) << theVersion;
    EXPECT_TRUE(Logged("Database version is too old")) << theVersion;
    // Puts a row back into the recreated file, so the next round again has something whose loss
    // can be seen.
    ASSERT_TRUE(Exec("INSERT INTO SharedFolderMaintenance(Path, State, ParentalLock) VALUES ('/m/', 3, 0);"));
  }
  // Closed before the file is overwritten, so that no open connection can write to it afterwards.
  // The 4096 bytes of 'x' have no SQLite header, and the open must replace them with a fresh
  // database.
  mDB.reset();
  std::ofstream(DBFile(), std::ios::binary | std::ios::trunc) << std::string(4096, 'x');
  OpenDB();
  EXPECT_EQ(54u, mDB->GetVersion());
  EXPECT_EQ(22u, Number("SELECT COUNT(*) FROM ContainerItem;"));
}

// A file whose title index covers only the title (as older builds made it) gets the covering one at
// open, its rows kept; an up-to-date file is left alone.
TEST_F(DataBaseTest, OpenUpgradesTheTitleIndexAndAddsTheRelationIndex) {
  // Compared with the text SQLite keeps in sqlite_master, which follows the creating statement as
  // written. A change of spacing or column order in the schema fails here even if the index would
  // work the same.
  const std::string kCovering = "CREATE INDEX Title ON MediaItem (Title, MediaKey, MediaType, Shared)";
  yrLog_SetLevel(3);  // the rebuild is told at info level
  OpenDB();
  EXPECT_EQ(kCovering, Text("SELECT sql FROM sqlite_master WHERE name = 'Title';"));
  // Turns the file into an older one in two ways: Title and MediaItem_ParentKey keep their names
  // but cover fewer columns, while the other indexes are missing altogether. Looking for an index
  // by name would miss the first kind.
  ASSERT_TRUE(Exec("DROP INDEX Title;"));
  ASSERT_TRUE(Exec("CREATE INDEX Title ON MediaItem (Title);"));
  ASSERT_TRUE(Exec("DROP INDEX MediaRelation_MediaKey;"));
  ASSERT_TRUE(Exec("DROP INDEX MediaType_Title;"));
  ASSERT_TRUE(Exec("DROP INDEX MediaItem_ParentKey;"));
  ASSERT_TRUE(Exec("CREATE INDEX MediaItem_ParentKey ON MediaItem (ParentKey);"));
  ASSERT_TRUE(Exec("DROP INDEX MediaItem_Folder;"));
  ASSERT_TRUE(Exec("DROP INDEX ContainerItem_Folder;"));
  ASSERT_TRUE(Exec("INSERT INTO MediaItem(Name, Title, MediaType, CPath, Shared) VALUES ('a.mp3', 'A', 2, ',23,', 1);"));
  OpenDB();
  EXPECT_EQ(kCovering, Text("SELECT sql FROM sqlite_master WHERE name = 'Title';"));
  EXPECT_TRUE(Logged("Rebuilding the title index"));
  EXPECT_EQ(1u, Number("SELECT COUNT(*) FROM MediaItem WHERE Title = 'A';"));
  EXPECT_EQ(1u, Number("SELECT COUNT(*) FROM sqlite_master WHERE name = 'MediaRelation_MediaKey';"));
  EXPECT_EQ(1u, Number("SELECT COUNT(*) FROM sqlite_master WHERE name = 'MediaType_Title';"));
  EXPECT_EQ("CREATE INDEX MediaItem_ParentKey ON MediaItem (ParentKey, Name)",
            Text("SELECT sql FROM sqlite_master WHERE name = 'MediaItem_ParentKey';"));
  EXPECT_TRUE(Logged("Rebuilding the folder's files index"));
  EXPECT_EQ("CREATE INDEX MediaItem_Folder ON MediaItem (ParentKey, MediaType, Shared, Title, MediaKey)",
            Text("SELECT sql FROM sqlite_master WHERE name = 'MediaItem_Folder';"));
  EXPECT_EQ("CREATE INDEX ContainerItem_Folder ON ContainerItem (ParentKey, Shared, CPath)",
            Text("SELECT sql FROM sqlite_master WHERE name = 'ContainerItem_Folder';"));
  // Without this the rebuild messages of the previous open would still be found, and the two
  // checks below would fail.
  mLog.clear();
  OpenDB();
  EXPECT_FALSE(Logged("Rebuilding the title index"));
  EXPECT_FALSE(Logged("Rebuilding the folder's files index"));
}

// A file made before folders were looked up by name gets that index at open, its rows kept.
TEST_F(DataBaseTest, OpenAddsTheFolderNameIndexToAnOlderFile) {
  const std::string kIndex =
      "CREATE INDEX ContainerItem_ParentKey_Name ON ContainerItem (ParentKey, Name COLLATE BINARY)";
  OpenDB();
  ASSERT_TRUE(Exec("DROP INDEX ContainerItem_ParentKey_Name;"));
  ASSERT_TRUE(Exec("INSERT INTO SharedFolderMaintenance(Path, State, ParentalLock) VALUES ('/m/', 3, 0);"));
  // Container 23 is the shared folder itself and 24 its child, so the lookup below has one right
  // answer.
  ASSERT_TRUE(Exec("INSERT INTO ContainerItem(ContainerKey, ParentKey, RootKey, Name, CPath, Shared) VALUES "
                   "(23, NULL, 1, 'm', ',23,', 1), (24, 23, 1, 'Artist', ',23,24,', 1);"));
  OpenDB();
  EXPECT_EQ(kIndex, Text("SELECT sql FROM sqlite_master WHERE name = 'ContainerItem_ParentKey_Name';"));
  // INDEXED BY makes the statement fail if the index is missing or can't serve the query, so
  // getting 24 also proves that the index is usable. The comparison names BINARY because SQLite
  // uses an index only when the collations agree.
  EXPECT_EQ("24", Text("SELECT ContainerKey FROM ContainerItem INDEXED BY ContainerItem_ParentKey_Name "
                       "WHERE ParentKey = 23 AND Name = 'Artist' COLLATE BINARY;"));
  EXPECT_EQ(1u, Number("SELECT COUNT(*) FROM SharedFolderMaintenance;"));
  // The 22 built-in containers and the two added above.
  EXPECT_EQ(24u, Number("SELECT COUNT(*) FROM ContainerItem;"));
}

// Goes from disk to RAM and back. The database in RAM starts without the stored folder, and
// deleting it must succeed without touching the file that a later open on disk uses.
TEST_F(DataBaseTest, InRamLeavesTheFileOnDiskAlone) {
  OpenDB();
  ASSERT_TRUE(Exec("INSERT INTO SharedFolderMaintenance(Path, State, ParentalLock) VALUES ('/m/', 3, 0);"));
  mDB.reset();
  // Taken after the close, when the connection can no longer change the size.
  const auto theSize = fs::file_size(DBFile());
  mConfig.mfInRAM = true;
  OpenDB();
  EXPECT_EQ(0u, Number("SELECT COUNT(*) FROM SharedFolderMaintenance;"));
  EXPECT_TRUE(mDB->Delete());
  ASSERT_TRUE(fs::exists(DBFile()));
  EXPECT_EQ(theSize, fs::file_size(DBFile()));
  mConfig.mfInRAM = false;
  OpenDB();
  EXPECT_EQ(1u, Number("SELECT COUNT(*) FROM SharedFolderMaintenance;"));
}

// Leaves rows as a stopped run would, then reopens. kBefore and kAfter are read in pairs: 2 and 4
// go back to 0, 6 and 7 become 5, while 3 and 1 stay. The path holds the old state, so each row
// can be found again after its state has changed.
TEST_F(DataBaseTest, InterruptedRunIsRepairedAtOpen) {
  OpenDB();
  const int kBefore[] = {2, 6, 7, 4, 3, 1};
  const int kAfter[] = {0, 5, 5, 0, 3, 1};
  for (int s : kBefore)
    ASSERT_TRUE(yrSQLiteQuery::Execute(mDB.get(), nullptr,
                                       "INSERT INTO SharedFolderMaintenance(Path, State, ParentalLock) VALUES ('/%d/', %d, 0);",
                                       s, s));
  // Of the three operations, 'a' with priority 2 is gone after the reopen, 'b' goes from state 1
  // back to 0 and 'c' stays as it was.
  ASSERT_TRUE(Exec("INSERT INTO SpecialOperation(Name, State, Priority) VALUES ('a', 0, 2), ('b', 1, 1), ('c', 0, 0);"));
  OpenDB();
  for (size_t i = 0; i < 6; i++) {
    // 99 is none of the expected states, so a lookup that writes nothing fails instead of passing
    // for 0.
    uint32_t theState = 99;
    mDB->GetUInt32At(&theState, 0, "SELECT State FROM SharedFolderMaintenance WHERE Path = '/%d/';", kBefore[i]);
    EXPECT_EQ(static_cast<uint32_t>(kAfter[i]), theState) << kBefore[i];
  }
  // The inner ORDER BY fixes the order in which group_concat joins the rows.
  EXPECT_EQ("b:0,c:0", Text("SELECT group_concat(Name || ':' || State) FROM (SELECT * FROM SpecialOperation ORDER BY Name);"));
}

// A file that cannot be read for a reason other than damage (here a lock another program holds past the
// busy time) is kept as it is, and the open says so, rather than being replaced by an empty one.
TEST_F(DataBaseTest, FileThatCannotBeReadNowIsKept) {
  OpenDB();
  ASSERT_TRUE(Exec("INSERT INTO SharedFolderMaintenance(Path, State, ParentalLock) VALUES ('/m/', 3, 1);"));
  mDB.reset();
  sqlite3* theOther = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(DBFile().c_str(), &theOther));
  // The exclusive transaction keeps other connections from reading as well as writing, and it
  // stays open until the ROLLBACK below.
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(theOther, "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr));
  mLog.clear();
  mDB = std::make_unique<TamarelDataBase>(&mConfig, nullptr, nullptr, false, (mDir / "Resources").c_str());
  // Shortens the wait for the lock, which this test sits through in full. It has to be set before
  // Open(), one reason why OpenDB() is not used here.
  mDB->SetBusyTimeOutMs(200);
  EXPECT_FALSE(mDB->Open());
  EXPECT_TRUE(mDB->FileKept());
  EXPECT_TRUE(Logged("Cannot read database file '" + DBFile() + "' (database is locked): the file is kept as it is"));
  EXPECT_FALSE(Logged("trying to delete and recreate"));
  mDB.reset();
  sqlite3_exec(theOther, "ROLLBACK;", nullptr, nullptr, nullptr);
  sqlite3_close(theOther);
  // With the lock released the same file opens normally, and its folder still has the parental
  // lock of 1.
  OpenDB();
  EXPECT_FALSE(mDB->FileKept());
  EXPECT_EQ("/m/|1", Text("SELECT Path || '|' || ParentalLock FROM SharedFolderMaintenance;"));
}

// A file damaged inside, found at open or by a statement while the database is in use: set aside (its
// log with it), made anew with the shared folders, their locks and the hidden folders and items that
// could be read, all folders to be scanned again, and the update ID going on.
TEST_F(DataBaseTest, DamagedFileIsSetAsideWithItsSettingsKept) {
  for (const bool afAtOpen : {true, false}) {
    SCOPED_TRACE(afAtOpen ? "at open" : "in use");
    // Starts the second round without files, so the ".damaged" copy of the first can't satisfy the
    // check further down.
    fs::remove_all(mDir / "db");
    OpenDB();
    // The folder in state 5 is on its way out. It must not come back after the repair, which is
    // why two folders are expected and not three.
    ASSERT_TRUE(Exec("INSERT INTO SharedFolderMaintenance(RootKey, Path, State, ParentalLock) VALUES (1, '/a/', 3, 1), "
                     "(2, '/b/', 3, 0), (3, '/gone/', 5, 0);"));
    // Container 30 stands for /b/. Both 31 and 32 below it are hidden, but hiding 31 covers 32, so
    // a single entry for /b/hidden/ is expected later.
    ASSERT_TRUE(Exec("INSERT INTO ContainerItem(ContainerKey, ParentKey, RootKey, Name, Shared) VALUES (30, NULL, 2, "
                     "'b', 1), (31, 30, 2, 'hidden', 0), (32, 31, 2, 'below', 0);"));
    ASSERT_TRUE(Exec("UPDATE Maintenance SET SystemUpdateID = 41;"));
    // The table was written directly. This brings the value held in memory in line with the 41
    // stored there.
    mDB->FetchSystemUpdateID();
    // Enough item rows to fill pages of their own, one of them hidden.
    ASSERT_TRUE(Exec("WITH RECURSIVE N(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM N WHERE i < 399) INSERT INTO "
                     "MediaItem(Name, Title, MediaType, RootKey, ParentKey, CPath, Shared) SELECT 'song ' || i || "
                     "'.mp3', 'Song ' || i || ' with a longer title', 2, 2, 30, ',30,', i != 7 FROM N;"));
    std::vector<long> thePages;
    // dbstat lists the pages that belong to one table, so the damage can be aimed at MediaItem and
    // leave the folders and containers readable.
    std::istringstream theList(Text("SELECT group_concat(pageno, ' ') FROM dbstat WHERE name = 'MediaItem';"));
    for (long thePage = 0; theList >> thePage;) thePages.push_back(thePage);
    // Three pages are taken from the middle of the list. With eight pages these are entries 4, 5
    // and 6, so there are intact pages on both sides.
    ASSERT_GE(thePages.size(), 8u);
    const long thePageSize = static_cast<long>(Number("PRAGMA page_size;"));
    // Overwrites three pages of MediaItem with noise, directly in the file and behind SQLite's
    // back. The seed is fixed, so each run writes the same bytes.
    const auto Damage = [&] {
      std::fstream theFile(DBFile(), std::ios::in | std::ios::out | std::ios::binary);
      std::mt19937 theRandom(37);
      std::string theNoise(static_cast<size_t>(thePageSize), '\0');
      for (size_t p = thePages.size() / 2; p < thePages.size() / 2 + 3; ++p) {
        for (char& c : theNoise) c = static_cast<char>(theRandom());
        // SQLite numbers pages from 1: page 5 of 4096 bytes starts at byte 16384.
        theFile.seekp((thePages[p] - 1) * thePageSize);
        theFile.write(theNoise.data(), thePageSize);
      }
    };
    mLog.clear();
    if (afAtOpen) {
      mDB.reset();
      Damage();
      OpenDB();
    } else {
      // Pages still in a write-ahead log would be read from there and hide the damage, so they are
      // moved into the main file first. The first column is 0 when the checkpoint was not blocked.
      ASSERT_EQ("0", Text("PRAGMA wal_checkpoint(TRUNCATE);")) << "the file holds every page";
      Damage();
      ASSERT_TRUE(Exec("PRAGMA shrink_memory;"));  // the pages are read from the file again
      const int theWakes = mUpdater.mWakes.load();
      // NOT INDEXED forces a walk through the table itself. An index could answer the query
      // without reading a damaged page, and the damage would go unnoticed.
      EXPECT_NE(400u, Number("SELECT COUNT(*) FROM MediaItem NOT INDEXED WHERE Name LIKE 'song%';"));  // the rows' pages
      EXPECT_LT(theWakes, mUpdater.mWakes.load()) << "the updater is woken to check the file";
      // The failed statement has only woken the updater. The repair itself happens in this call,
      // which the test makes directly.
      mDB->RepairIfDamaged();
    }
    EXPECT_TRUE(Logged("is damaged"));
    EXPECT_TRUE(Logged("Kept from the damaged database: 2 shared folders (1 with a parental lock) and 2 hidden items"));
    EXPECT_TRUE(fs::exists(DBFile() + ".damaged"));
    EXPECT_EQ("ok", Text("PRAGMA integrity_check;"));
    // Both folders are back in state 1, to be scanned again. /a/ shows no parental lock in its row
    // yet, because the lock is put back by the AddParentalLock operation checked next.
    EXPECT_EQ("/a/|1|0,/b/|1|0", Text("SELECT group_concat(Path || '|' || State || '|' || ParentalLock) FROM "
                                      "(SELECT * FROM SharedFolderMaintenance ORDER BY Path);"));
    // The hidden marks can't be restored on rows that are yet to be scanned, so they wait as
    // SetShared operations with value 0, addressed by path: the names of the containers were
    // joined to the path of the shared folder.
    EXPECT_EQ("AddParentalLock||1|0,SetShared|/b/hidden/|0|0,SetShared|/b/song 7.mp3|0|0",
              Text("SELECT group_concat(Name || '|' || IFNULL(ParameterStr1, '') || '|' || ParameterInt1 || '|' || "
                   "Priority) FROM (SELECT * FROM SpecialOperation ORDER BY Name, ParameterStr1);"));
    EXPECT_EQ(0u, Number("SELECT COUNT(*) FROM MediaItem;"));
    // One above the 41 stored before the damage. Starting again at 1 would let clients take the
    // new content for an older one.
    EXPECT_EQ(42, mDB->GetSystemUpdateID());
    // Checked again, the new file passes: nothing more is set aside.
    mLog.clear();
    yrLog_SetLevel(3);
    // No statement has failed on the new file, so the check is asked for by hand. Level 3 is
    // needed to see its "no damage found" message.
    mDB->RequestDamageCheck();
    mDB->RepairIfDamaged();
    yrLog_SetLevel(2);
    EXPECT_TRUE(Logged("no damage found"));
    EXPECT_FALSE(Logged("is damaged"));
  }
}

// A file marked as not whole is refused rather than served or thrown away: it stays on disk as it was.
TEST_F(DataBaseTest, OpenIsRefusedWhileIntegrityStateIsZero) {
  OpenDB();
  ASSERT_TRUE(Exec("INSERT INTO SharedFolderMaintenance(Path, State, ParentalLock) VALUES ('/m/', 3, 0);"));
  ASSERT_TRUE(Exec("UPDATE Maintenance SET IntegrityState = 0;"));
  mDB.reset();
  mLog.clear();
  // Built by hand because OpenDB() expects Open() to succeed.
  mDB = std::make_unique<TamarelDataBase>(&mConfig, nullptr, nullptr, false, (mDir / "Resources").c_str());
  EXPECT_FALSE(mDB->Open());
  EXPECT_TRUE(Logged("Unable to open/create database"));
  EXPECT_FALSE(Logged("Database is open"));
  mDB.reset();
  ASSERT_TRUE(fs::exists(DBFile()));
  // Reads the file through the plain SQLite class, so none of the checks of TamarelDataBase are
  // involved. "0|1" means that the mark is still 0 and the one shared folder is still there.
  yrSQLiteDB theFile(false);
  ASSERT_TRUE(theFile.Open(DBFile().c_str()));
  yrCString theText;
  ASSERT_TRUE(theFile.GetStringAt(&theText, 0, "SELECT IntegrityState || '|' || (SELECT COUNT(*) FROM "
                                               "SharedFolderMaintenance) FROM Maintenance;"));
  EXPECT_STREQ("0|1", theText.c_str());
}

// Each case starts from a new file. In cache_size a negative number is an amount in KiB and a
// positive one a number of pages: 256 KiB would be less than the default of 2000 KiB and is
// ignored, while 64 MiB divided by 4096 gives the 16384 pages expected.
TEST_F(DataBaseTest, CacheIsOnlyRaisedAndJournalModeIsChecked) {
  struct Case {
    uint64_t mBytes;
    const char* mJournal;
    const char* mCacheAfter;
    const char* mJournalAfter;
  } const kCases[] = {
      {256 * 1024, "", "-2000", "delete"},                  // 64 pages are less than SQLite's 2000 KiB
      {64ull * 1024 * 1024, "truncate", "16384", "truncate"},  // 16384 pages of 4096 bytes
      {0, "wal; DROP TABLE Maintenance", "-2000", "delete"},   // refused, nothing run
  };
  for (const Case& c : kCases) {
    fs::remove_all(mDir / "db");
    mConfig.mCacheSize = c.mBytes;
    mConfig.mJournalMode = c.mJournal;
    OpenDB();
    EXPECT_EQ(c.mCacheAfter, Text("PRAGMA cache_size;")) << c.mBytes;
    EXPECT_EQ(c.mJournalAfter, Text("PRAGMA journal_mode;")) << c.mJournal;
    // For the last case this shows that the text after the semicolon was not run as a statement of
    // its own.
    EXPECT_TRUE(mDB->TableExists("Maintenance"));
  }
}

// The configured write-ahead log from the first statement of a new file on; what was written before a
// kill (the files as they were, log included) is there at the next open; removing the database takes
// its side files, so that no old log or journal is replayed into the next file.
TEST_F(DataBaseTest, WriteAheadLogSurvivesAKillAndGoesWithTheFile) {
  mConfig.mJournalMode = "WAL";
  mConfig.mSynchronous = 1;
  OpenDB();
  EXPECT_EQ("wal", Text("PRAGMA journal_mode;"));
  EXPECT_EQ("1", Text("PRAGMA synchronous;"));
  EXPECT_EQ("4194304", Text("PRAGMA journal_size_limit;"));
  ASSERT_TRUE(Exec("UPDATE Maintenance SET SystemUpdateID = 77;"));
  ASSERT_TRUE(fs::exists(DBFile() + "-wal"));

  // The files of a killed server: copied while the connection is open and nothing was checkpointed.
  const fs::path theKilled = mDir / "killed";
  fs::create_directories(theKilled);
  // The "-shm" file is not copied: SQLite builds it again from the log. The log must keep the name
  // of its database plus "-wal", or it would not be found at the next open.
  for (const char* theSuffix : {"", "-wal"})
    fs::copy_file(DBFile() + theSuffix, (theKilled / "TamarelDB.yrdb").string() + theSuffix);
  mDB.reset();
  EXPECT_FALSE(fs::exists(DBFile() + "-wal"));  // a clean close checkpoints and removes the log
  fs::remove_all(mDir / "db");
  // The copied pair takes the place of the cleanly closed files. If 77 can be read now, it was
  // recovered from the log.
  fs::rename(theKilled, mDir / "db");
  OpenDB();
  EXPECT_EQ(77u, Number("SELECT SystemUpdateID FROM Maintenance;"));
  EXPECT_EQ("ok", Text("PRAGMA integrity_check;"));

  // Plants a rollback journal next to the open database, so Delete() has a side file to remove
  // that this connection did not make.
  std::ofstream(DBFile() + "-journal") << "stale";
  ASSERT_TRUE(mDB->Delete());
  for (const char* theSuffix : {"", "-wal", "-shm", "-journal"}) EXPECT_FALSE(fs::exists(DBFile() + theSuffix)) << theSuffix;

  // A journal mode that does not survive a kill is named in the log.
  mConfig.mJournalMode = "OFF";
  OpenDB();
  EXPECT_EQ("off", Text("PRAGMA journal_mode;"));
  EXPECT_TRUE(Logged("a stop in the middle of a write can corrupt the database"));
}

// A server killed while it writes and vacuums (a vacuum rewrites the whole file) leaves a database that
// opens whole, with the shared folder and its lock that were there before.
TEST_F(DataBaseTest, KillDuringWritesAndVacuumsLeavesTheDatabaseWhole) {
  mConfig.mJournalMode = "WAL";
  mConfig.mSynchronous = 1;
  OpenDB();
  ASSERT_TRUE(Exec("INSERT INTO SharedFolderMaintenance(Path, State, ParentalLock) VALUES ('/keep/', 3, 1);"));
  ASSERT_TRUE(Exec("CREATE TABLE Filler (B BLOB);"));
  mDB.reset();  // no connection crosses the fork
  // A fixed seed gives the same series of delays in each run, though the point a child has reached
  // when it is killed still varies.
  std::mt19937 theRandom(77);
  for (int theRound = 0; theRound < 8; ++theRound) {
    SCOPED_TRACE(theRound);
    const pid_t theChild = fork();
    ASSERT_GE(theChild, 0);
    if (theChild == 0) {
      // The child opens its own connection. SQLite connections must not be carried across a fork.
      TamarelDataBase theDB(&mConfig, nullptr, nullptr, false, (mDir / "Resources").c_str());
      if (theDB.Open())
        for (int i = 0; i < 200; ++i) {
          // Each pass writes 300 blobs of 3000 bytes, about 0.9 MB, and deletes them again. That
          // leaves most of the file free, so the vacuum has work to do and the kill can land in
          // the middle of it.
          yrSQLiteQuery::Execute(&theDB, nullptr,
                                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                                 "INSERT INTO Filler SELECT randomblob(3000) FROM n;");
          yrSQLiteQuery::Execute(&theDB, nullptr, "DELETE FROM Filler;");
          theDB.VacuumIfNeeded();
        }
      // Leaves without running destructors or the rest of the test. A normal return would close
      // the database cleanly and let the child's TearDown delete the folder that the parent is
      // still using.
      _exit(0);
    }
    // Between 5 and 64 ms, so the kills fall at different stages, from opening the file to writing
    // and vacuuming.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + theRandom() % 60));
    kill(theChild, SIGKILL);
    // Waits until the child is really gone and its file locks with it, before the parent opens the
    // same file.
    ASSERT_EQ(theChild, waitpid(theChild, nullptr, 0));
    OpenDB();
    EXPECT_EQ("ok", Text("PRAGMA integrity_check;"));
    EXPECT_EQ("/keep/ 1", Text("SELECT Path || ' ' || ParentalLock FROM SharedFolderMaintenance;"));
    // Closed again, so the next round also forks without an open connection.
    mDB.reset();
  }
}

// Walks from a full file to a nearly empty one. Deleting 10 of 200 equal rows frees about 5 %,
// below the tenth that is needed. Deleting the rest goes well past it, and after the vacuum no
// free page is left.
TEST_F(DataBaseTest, VacuumWhenATenthIsFree) {
  OpenDB();
  yrLog_SetLevel(3);
  EXPECT_FALSE(mDB->VacuumIfNeeded());
  ASSERT_TRUE(Exec("CREATE TABLE Filler (B BLOB);"));
  ASSERT_TRUE(Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
                   "INSERT INTO Filler SELECT randomblob(3000) FROM n;"));
  ASSERT_TRUE(Exec("DELETE FROM Filler WHERE rowid > 190;"));
  EXPECT_FALSE(mDB->VacuumIfNeeded());  // about 5 % free
  ASSERT_TRUE(Exec("DELETE FROM Filler;"));
  EXPECT_TRUE(mDB->VacuumIfNeeded());
  EXPECT_TRUE(Logged("Performed database vacuum"));
  EXPECT_EQ(0u, Number("PRAGMA freelist_count;"));
}

// Covers the functions the database adds to SQL: first plain calls with fixed results, then calls
// that must fail, then UPnPCPath with a state kept from one statement to the next.
TEST_F(DataBaseTest, SQLFunctions) {
  OpenDB();
  // Positions count from 0. In ',23,41,57,' position 3 is the comma before 41, so the chain is cut
  // after 41, and position 6 cuts it after 57. Past the end, UPnPCPath returns the whole chain and
  // UPnPCPathContainerKey nothing. LikeFilename ignores case and extensions, so 'movie.en.srt'
  // goes with 'Movie.avi'.
  struct Case {
    const char* mSQL;
    const char* mResult;
  } const kCases[] = {
      {"SELECT UPnPCPath(',23,41,57,', 3);", ",23,41"},
      {"SELECT UPnPCPath(',23,41,57,', 6);", ",23,41,57"},
      {"SELECT UPnPCPath(',23,', 40);", ",23,"},
      {"SELECT UPnPCPathContainerKey(',23,41,57,', 4);", "41"},
      {"SELECT UPnPCPathContainerKey(',23,', 99);", ""},
      {"SELECT LikeFilename('Movie.avi', 'movie.en.srt');", "1"},
      {"SELECT LikeFilename('Movie.avi', 'Other.srt');", "0"},
      {"SELECT LikeFilename('Movie', 'MOVIE');", "1"},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.mResult, Text(c.mSQL)) << c.mSQL;

  // Handles that are not registered, wrong argument counts and oversized chains fail as SQL errors.
  for (const char* theSQL : {"SELECT UPnPCPath(',23,', 1, 12345);", "SELECT UPnPSearch(1, 2);",
                             "SELECT UPnPSearch(77);", "SELECT UPnPCPath(',1,', 1, 2, 3);"}) {
    int theError = 0;
    // Both checks count: a missing table and SQLITE_ERROR together show that the call failed, not
    // that it found nothing.
    EXPECT_EQ(nullptr, yrSQLiteQuery::ExecuteTable(mDB.get(), &theError, "%s", theSQL)) << theSQL;
    EXPECT_EQ(SQLITE_ERROR, theError) << theSQL;
  }
  TamarelCPathState theState{};
  // A pointer can't be passed through SQL, so the function is given a number that stands for
  // theState. The state must stay alive until the handle is unregistered at the end.
  uint64_t theHandle = mDB->RegisterSQLHandle(TamarelDataBase::kHandle_CPathState, &theState);
  std::string theLong = "," + std::string(2000, '1') + ",";
  int theError = 0;
  EXPECT_EQ(nullptr, yrSQLiteQuery::ExecuteTable(mDB.get(), &theError, "SELECT UPnPCPath(%Q, 1, %llu);",
                                                 theLong.c_str(), static_cast<unsigned long long>(theHandle)));
  // With a handle the function answers 1 for a container not just seen and remembers its chain.
  // The next call, for ',23,41,57,' at the same position, leads to 41 again and gives 0. '0' is no
  // chain and gives 0 as well. These calls depend on their order.
  EXPECT_EQ("1", Text(("SELECT UPnPCPath(',23,41,', 4, " + std::to_string(theHandle) + ");").c_str()));
  EXPECT_STREQ(",23,41,", theState.mText);
  EXPECT_EQ("0", Text(("SELECT UPnPCPath(',23,41,57,', 4, " + std::to_string(theHandle) + ");").c_str()));
  EXPECT_EQ("0", Text(("SELECT UPnPCPath('0', 4, " + std::to_string(theHandle) + ");").c_str()));
  mDB->UnregisterSQLHandle(theHandle);
}

// ---------------------------------------------------------------------------------------------
// Shared folders, events, update IDs

TEST_F(DataBaseTest, RemovingASharedFolderFollowsItsState) {
  OpenDB();
  // States 0 and 3 become 5 and wake the updater. State 1 loses its row at once. States 2 and 4,
  // which an open would set back to 0, turn into 7 and 6 without a wake. In 5, 6 and 7 nothing
  // changes, so a second removal does no harm.
  struct Case {
    int mState;
    int mAfter;  // -1: row deleted
    int mWakes;
  } const kCases[] = {{0, 5, 1}, {3, 5, 1}, {1, -1, 0}, {2, 7, 0}, {4, 6, 0}, {5, 5, 0}, {6, 6, 0}, {7, 7, 0}};
  for (const Case& c : kCases) {
    // The rows share the path '/x/' and most of them stay in the table, so each is looked up by
    // its key.
    int64_t theKey = yrSQLiteQuery::ExecuteInsert(
        mDB.get(), nullptr, "INSERT INTO SharedFolderMaintenance(Path, State, ParentalLock) VALUES ('/x/', %d, 0);",
        c.mState);
    mUpdater.mWakes = 0;
    EXPECT_TRUE(mDB->RemoveSharedFolder(theKey, c.mState, "/x/"));
    uint32_t theState = 0;
    bool theFound = mDB->GetUInt32At(&theState, 0, "SELECT State FROM SharedFolderMaintenance WHERE RootKey = %lld;",
                                     static_cast<long long>(theKey));
    EXPECT_EQ(c.mAfter >= 0, theFound) << c.mState;
    if (theFound) {
      EXPECT_EQ(static_cast<uint32_t>(c.mAfter), theState) << c.mState;
    }
    EXPECT_EQ(c.mWakes, mUpdater.mWakes) << c.mState;
  }
}

// mPrevious is the state handed in with the finished operation, mCurrent the one found in the
// table now. They differ when something changed in the meantime: a folder whose removal was asked
// for during its adding (2, now 7) ends in 5, even though the adding succeeded.
TEST_F(DataBaseTest, StateAfterAddOrRemoveOperation) {
  OpenDB();
  struct Case {
    int mPrevious;
    int mCurrent;
    bool mfOK;
    int mStatus;
    int mAfter;  // -1: row deleted
    int mNeedUpdate;
  } const kCases[] = {
      {2, 2, false, 2, -1, 0}, {2, 2, true, 0, 3, 0}, {2, 2, true, 1, 3, 1}, {2, 2, false, 0, 0, 0},
      {2, 7, true, 0, 5, 0},   {6, 6, true, 0, -1, 0}, {4, 6, false, 0, 5, 0}, {4, 4, true, 0, 1, 0},
      {6, 4, false, 0, 0, 0},  {3, 3, true, 0, 3, 0},
  };
  for (const Case& c : kCases) {
    TamarelDataBaseOperation theOp(kTamarelOp_AddSharedFolder);
    theOp.mfOK = c.mfOK;
    theOp.mStatus = c.mStatus;
    const uint64_t theRootKey = yrSQLiteQuery::ExecuteInsert(
        mDB.get(), nullptr, "INSERT INTO SharedFolderMaintenance(Path, State, ParentalLock) VALUES ('/x/', %d, 0);",
        c.mCurrent);
    // The earlier state is an argument, while the current one is read from the row inserted above.
    EXPECT_TRUE(mDB->PerformedAddRemoveOperation(&theOp, theRootKey, c.mPrevious, "/x/"));
    auto theTable = yrSQLiteQuery::ExecuteTable(mDB.get(), nullptr,
                                                "SELECT State, NeedUpdate FROM SharedFolderMaintenance WHERE RootKey = %llu;",
                                                static_cast<unsigned long long>(theRootKey));
    const std::string theName = std::to_string(c.mPrevious) + "/" + std::to_string(c.mCurrent);
    ASSERT_EQ(c.mAfter >= 0 ? 1u : 0u, theTable->GetRowCount()) << theName;
    if (c.mAfter >= 0) {
      EXPECT_EQ(static_cast<uint32_t>(c.mAfter), theTable->GetField_UInt32(0, 0)) << theName;
      EXPECT_EQ(static_cast<uint32_t>(c.mNeedUpdate), theTable->GetField_UInt32(0, 1)) << theName;
    }
  }
}

// After a rescan of a shared folder: 1 asks for it again (it was cut short), 2 keeps a failing folder
// from being retried at once, 0 otherwise.
TEST_F(DataBaseTest, NeedUpdateAfterAFolderUpdate) {
  OpenDB();
  // With the success flag set, an interrupted scan gives 1. Without it, only the Failed status
  // gives 2; a missing folder gives 0 either way.
  struct Case {
    bool mfOK;
    int mStatus;
    int mNeedUpdate;
  } const kCases[] = {
      {true, 0, 0},
      {true, kTamarelStatus_Interrupted, 1},
      {true, kTamarelStatus_Missing, 0},
      {false, kTamarelStatus_Missing, 0},
      {false, kTamarelStatus_Failed, 2},
      {false, kTamarelStatus_Interrupted, 0},
  };
  for (const Case& c : kCases) {
    // The row starts with NeedUpdate at 1, so the cases that expect 0 show that the mark is really
    // cleared.
    const uint64_t theRootKey = yrSQLiteQuery::ExecuteInsert(
        mDB.get(), nullptr,
        "INSERT INTO SharedFolderMaintenance(Path, State, ParentalLock, NeedUpdate) VALUES ('/x/', 3, 0, 1);");
    TamarelDataBaseOperation theOp(kTamarelOp_UpdateSharedFolder);
    theOp.mfOK = c.mfOK;
    theOp.mStatus = c.mStatus;
    theOp.c.updateSharedFolder.mRootKey = theRootKey;
    theOp.c.updateSharedFolder.mSharedFolder = "/x/";
    EXPECT_TRUE(mDB->PerformedSharedFolderUpdateOperation(&theOp));
    uint32_t theNeedUpdate = 99;
    mDB->GetUInt32At(&theNeedUpdate, 0, "SELECT NeedUpdate FROM SharedFolderMaintenance WHERE RootKey = %llu;",
                     static_cast<unsigned long long>(theRootKey));
    EXPECT_EQ(static_cast<uint32_t>(c.mNeedUpdate), theNeedUpdate) << c.mfOK << "/" << c.mStatus;
  }
}

TEST_F(DataBaseTest, SharedFolderLookupsMatchBytesNotPatterns) {
  OpenDB();
  ASSERT_TRUE(Exec("INSERT INTO SharedFolderMaintenance(Path, State, ParentalLock) VALUES "
                   "('/m/[a]*/', 3, 0), ('/it''s \"q\"/', 0, 0), ('/gone/', 5, 0), ('/Music/', 3, 0);"));
  struct Case {
    const char* mPath;
    bool mfPartOnly;
    bool mResult;
    uint64_t mKey;
  } const kCases[] = {
      {"/m/[a]*/", false, true, 1}, {"/m/[a]", true, true, 1},    {"/m/a", true, false, 0},
      {"/m/", true, true, 1},       {"/it's \"q\"/", false, true, 2}, {"/it's", true, true, 2},
      {"/gone/", false, false, 0},  {"/music/", false, false, 0}, {"*", true, false, 0},
  };
  for (const Case& c : kCases) {
    uint64_t theKey = 0;
    EXPECT_EQ(c.mResult, mDB->HasSharedFolder(c.mPath, &theKey, c.mfPartOnly)) << c.mPath;
    EXPECT_EQ(c.mKey, theKey) << c.mPath;
  }
  uint64_t theKey = 0;
  yrCString theShared;
  // Here the question is turned round: the given path lies somewhere below a shared folder, and
  // the key of that folder, 4, is returned. Case matters here too.
  EXPECT_TRUE(mDB->HasChildFolder("/Music/a/b.mp3", &theKey, &theShared));
  EXPECT_EQ(4u, theKey);
  EXPECT_FALSE(mDB->HasChildFolder("/music/a/b.mp3", &theKey, &theShared));
  EXPECT_FALSE(mDB->HasChildFolder("/gone/x", &theKey, &theShared));
}

// The first increment takes the system update ID from 1 to 2, in memory and in the table. Later
// checks build on that 2, so the order of the blocks matters.
TEST_F(DataBaseTest, UpdateIDsAndEvents) {
  OpenDB();
  EXPECT_TRUE(mDB->IncSystemUpdateID());
  EXPECT_EQ(2, mDB->GetSystemUpdateID());
  EXPECT_EQ(2u, Number("SELECT SystemUpdateID FROM Maintenance;"));
  mDB->Report(kTamarelEvent_UpdateStarted);
  mDB->Report(kTamarelEvent_UpdateFinished);
  mDB->Report(99);
  // One event from the increment and two from the reports; the unknown code 99 adds none. Fatal,
  // because the entries are indexed next.
  ASSERT_EQ(3u, gFakeEvents.size());
  EXPECT_EQ(1000u, gFakeEvents[0].mCode);
  EXPECT_TRUE(gFakeEvents[0].mValues.empty());
  EXPECT_EQ(1002u, gFakeEvents[1].mCode);
  EXPECT_EQ(std::vector<uint32_t>{1}, gFakeEvents[1].mValues);
  EXPECT_EQ(std::vector<uint32_t>{0}, gFakeEvents[2].mValues);

  // Returns true, yet container 16 keeps its empty update ID and a count of 0. The call with 2
  // below does change its container: number 4 gets the current system update ID and a deleted
  // count of 3.
  EXPECT_TRUE(mDB->UpdateContainerUpdateID(4, 7));
  EXPECT_EQ("|0", Text("SELECT IFNULL(ContainerUpdateID, '') || '|' || TotalDeletedChildCount FROM ContainerItem "
                       "WHERE ContainerKey = 16;"));
  EXPECT_TRUE(mDB->UpdateContainerUpdateID(2, 3));
  EXPECT_EQ("2|3", Text("SELECT ContainerUpdateID || '|' || TotalDeletedChildCount FROM ContainerItem WHERE "
                        "ContainerKey = 4;"));

  // The event and the in-memory value follow even when the table cannot be written.
  ASSERT_TRUE(Exec("DROP TABLE Maintenance;"));
  gFakeEvents.clear();
  EXPECT_FALSE(mDB->IncSystemUpdateID());
  EXPECT_EQ(3, mDB->GetSystemUpdateID());
  ASSERT_EQ(1u, gFakeEvents.size());
  EXPECT_EQ(1000u, gFakeEvents[0].mCode);
}

// ---------------------------------------------------------------------------------------------
// Helpers

TEST(TamarelHelperTest, TextHelpers) {
  // Backslashes become slashes. The file form has no slash at the end and the folder form has one,
  // but an empty path stays empty in both and does not turn into "/".
  struct PathCase {
    const char* mIn;
    const char* mFile;
    const char* mFolder;
  } const kPaths[] = {{"a\\b\\", "a/b", "a/b/"}, {"/x", "/x", "/x/"}, {"", "", ""}, {"/y/", "/y", "/y/"}};
  for (const PathCase& c : kPaths) {
    EXPECT_STREQ(c.mFile, TamarelHelper::AdjustFileName(c.mIn).c_str()) << c.mIn;
    EXPECT_STREQ(c.mFolder, TamarelHelper::AdjustFolderName(c.mIn).c_str()) << c.mIn;
  }
  // Playlist types give 4 even when they begin with "audio/" or "video/", so they have to be
  // recognised before the general prefix decides. Case is ignored, and an unknown or empty type
  // gives 0.
  struct MimeCase {
    const char* mMime;
    int mType;
  } const kMimes[] = {{"AUDIO/MPEG", 2}, {"audio/x-mpegurl", 4}, {"application/dash+xml", 3}, {"text/plain", 0},
                      {"image/jpeg", 1}, {"video/x-ms-asf", 4}, {"application/vnd.ms-wpl", 4}, {"", 0}};
  for (const MimeCase& c : kMimes) EXPECT_EQ(c.mType, TamarelHelper::GetMediaTypeFromMimeType(c.mMime)) << c.mMime;
  // The second argument says whether the extension is cut off. Bytes that are not valid UTF-8
  // become '?': \xE9 has no continuation bytes, and in "a\xC3.b" only the stray lead byte is
  // replaced while the dot after it stays.
  EXPECT_STREQ("caf\xC3\xA9", TamarelHelper::GetTitleFromFileName("caf\xC3\xA9.mp3", true).c_str());
  EXPECT_STREQ("caf?", TamarelHelper::GetTitleFromFileName("caf\xE9.mp3", true).c_str());
  EXPECT_STREQ("a?.b", TamarelHelper::GetTitleFromFileName("a\xC3.b", false).c_str());
  EXPECT_STREQ("a_b_c_d_e_f_g_h_i_j", TamarelHelper::GetCleanFileName("a\"b*c/d:e<f>g?h\\i|j").c_str());
  bool theYear = false;
  // Missing parts are filled in with 01, and the flag tells whether a bare year was given. It is
  // still true from the first call when "2010-03" is tried, so the function must also write false.
  EXPECT_STREQ("2010-01-01", TamarelHelper::GetDateStart("2010", &theYear).c_str());
  EXPECT_TRUE(theYear);
  EXPECT_STREQ("2010-03-01", TamarelHelper::GetDateStart("2010-03", &theYear).c_str());
  EXPECT_FALSE(theYear);
  // Accepted are a year of four digits, or a year and a month of two digits from 01 to 12. A full
  // date, a one-digit month and anything trailing are refused.
  for (const char* theName : {"2010", "2010-03", "1999-12"}) EXPECT_TRUE(TamarelHelper::IsDateContainerName(theName));
  for (const char* theName : {"", "201", "2010-13", "2010-3", "2010')", "abcd", "2010-03-01", "2010-00"})
    EXPECT_FALSE(TamarelHelper::IsDateContainerName(theName)) << theName;
}

}  // namespace
