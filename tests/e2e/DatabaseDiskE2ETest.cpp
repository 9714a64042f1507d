// The media database on a failing disk, through the real server program:
// - data/ on a small tmpfs that is full at start: the server keeps the file, says why and exits with an
//   error; with room back it serves the whole library with its shared folder;
// - a file with noise written over pages in its middle: it is set aside as "TamarelDB.yrdb.damaged", a
//   new one is made with the shared folder, its parental lock and the hidden folder, and the rescan
//   brings every item back.
// Runs inside a private network namespace (the server's device and bus use multicast); the tmpfs is
// mounted in a mount namespace of the test's own, so that it never shows outside the test.
#include <gtest/gtest.h>

#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>

#include <errno.h>
#include <string.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HelmaroE2E.h"
#include "yrSQLiteDB.h"

namespace {

namespace fs = std::filesystem;
using e2e::Clock;
using e2e::HelmaroDeviceTest;
using e2e::ReadFile;

// Copies of the fixture song in each of kFolders folders: item rows over a few dozen pages.
constexpr int kFolders = 12;
constexpr int kSongsPerFolder = 25;
constexpr int kItems = kFolders * kSongsPerFolder + 1;  // and the hidden folder's picture

// A connection of the test; the first column of every row, rows joined by "\n" ("" when it fails).
std::string Query(const fs::path& aPath, const std::string& aSQL, int aFlags = SQLITE_OPEN_READONLY) {
  sqlite3* theDB = nullptr;
  std::string theText;
  if (sqlite3_open_v2(aPath.c_str(), &theDB, aFlags, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(theDB, 2000);
    sqlite3_create_collation(theDB, "LATIN1", SQLITE_UTF8, nullptr, &yrLatin1CollatingFunc);
    sqlite3_stmt* theStatement = nullptr;
    if (sqlite3_prepare_v2(theDB, aSQL.c_str(), -1, &theStatement, nullptr) == SQLITE_OK) {
      while (sqlite3_step(theStatement) == SQLITE_ROW) {
        const unsigned char* theValue = sqlite3_column_text(theStatement, 0);
        if (!theText.empty()) theText += "\n";
        theText += theValue != nullptr ? reinterpret_cast<const char*>(theValue) : "NULL";
      }
      sqlite3_finalize(theStatement);
    }
  }
  sqlite3_close(theDB);
  return theText;
}

class DatabaseDiskTest : public HelmaroDeviceTest {
protected:
  void SetUp() override {
    HelmaroDeviceTest::SetUp();
    mMedia = mRoot / "media";
    for (int f = 0; f < kFolders; ++f) {
      const fs::path theFolder = mMedia / ("Album " + std::to_string(f));
      fs::create_directories(theFolder);
      for (int s = 0; s < kSongsPerFolder; ++s)
        fs::create_hard_link(fs::path(DMS_MEDIA_FIXTURES) / "song.mp3", theFolder / ("song " + std::to_string(s) + ".mp3"));
    }
    fs::create_directories(mMedia / "hidden");
    fs::copy_file(fs::path(DMS_MEDIA_FIXTURES) / "pic.png", mMedia / "hidden" / "pic.png");
  }
  void TearDown() override {
    mServer.reset();
    if (mfMounted) umount2((mRoot / "data").c_str(), MNT_DETACH);
    HelmaroDeviceTest::TearDown();
  }

  fs::path DBFile() const { return mRoot / "data" / "TamarelDB.yrdb"; }
  // What the running server's database holds, read from a copy of the file and its log: the copy's own
  // index is rebuilt from the log, so the reading never depends on the index file the server maps.
  std::string Live(const std::string& aSQL) {
    const fs::path theCopy = mRoot / "peek" / "TamarelDB.yrdb";
    fs::create_directories(theCopy.parent_path());
    std::error_code theError;
    for (const char* theSuffix : {"", "-wal", "-shm"}) fs::remove(theCopy.string() + theSuffix, theError);
    fs::copy_file(DBFile(), theCopy, theError);
    if (theError) return std::string();
    fs::copy_file(DBFile().string() + "-wal", theCopy.string() + "-wal", theError);
    return Query(theCopy, aSQL, SQLITE_OPEN_READWRITE);
  }
  bool WaitLive(const std::string& aSQL, const std::string& aWanted) {
    for (const auto theEnd = Clock::now() + std::chrono::seconds(60); Clock::now() < theEnd;) {
      mLastLive = Live(aSQL);
      if (mLastLive == aWanted) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // The shared folder scanned, no work left, every item listed.
  bool WaitLibrary() {
    return WaitLive("SELECT COUNT(*) FROM SharedFolderMaintenance WHERE State = 3 UNION ALL SELECT COUNT(*) FROM "
                    "SpecialOperation UNION ALL SELECT COUNT(*) FROM MediaItem;",
                    "1\n0\n" + std::to_string(kItems));
  }
  void StartServer() {
    Start();
    mPort = WaitForPort();
    ASSERT_NE(0, mPort) << ReadFile(mRoot / "err.txt");
  }
  // Stops the server; its exit code.
  int StopServer() {
    const int theCode = Stop();
    mServer.reset();
    return theCode;
  }
  // A first start shares the media folder; it is scanned, then the server stops cleanly.
  void MakeLibrary() {
    WriteConfig(0, DMS_PLUGIN_DIR, mMedia);
    StartServer();
    ASSERT_TRUE(WaitLibrary()) << ReadFile(mRoot / "err.txt");
    ASSERT_EQ(0, StopServer());
  }
  // The number of songs a Search answers.
  std::string SearchCount() {
    const std::string theAnswer = e2e::SOAPPost(
        mPort, e2e::kControlPath, std::string(e2e::kContentDirectory) + "#Search",
        std::string("<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
                    "<u:Search xmlns:u=\"") + e2e::kContentDirectory + "\"><ContainerID>0</ContainerID><SearchCriteria>"
                    "upnp:class derivedfrom \"object.item.audioItem\" and @refID exists false</SearchCriteria><Filter>*</Filter><StartingIndex>0"
                    "</StartingIndex><RequestedCount>1</RequestedCount><SortCriteria></SortCriteria></u:Search>"
                    "</s:Body></s:Envelope>");
    const size_t theStart = theAnswer.find("<TotalMatches>");
    if (theStart == std::string::npos) return theAnswer.substr(0, 200);
    return theAnswer.substr(theStart + 14, theAnswer.find('<', theStart + 14) - theStart - 14);
  }

  fs::path mMedia;
  unsigned short mPort = 0;
  bool mfMounted = false;
  std::string mLastLive;  // what the last wait read
};

TEST_F(DatabaseDiskTest, FullDiskAtStartKeepsTheFileAndTheLibraryComesBackWithRoom) {
  // The tmpfs goes with this mount namespace: the test's process alone sees it.
  ASSERT_EQ(0, unshare(CLONE_NEWNS)) << "no mount namespace for the test's tmpfs: " << strerror(errno);
  ASSERT_EQ(0, mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr)) << strerror(errno);
  WriteConfig(0, DMS_PLUGIN_DIR, mMedia);
  // Room for the scan's write-ahead log and its index beside the file: a disk too small for them fails the
  // test's own readers (SQLite cannot grow the index they map).
  ASSERT_EQ(0, mount("tmpfs", (mRoot / "data").c_str(), "tmpfs", 0, "size=8m")) << strerror(errno);
  mfMounted = true;
  StartServer();
  ASSERT_TRUE(WaitLibrary()) << "last read: \"" << mLastLive << "\"\n" << ReadFile(mRoot / "err.txt");
  ASSERT_EQ(0, StopServer());
  ASSERT_TRUE(fs::exists(DBFile()));
  const uintmax_t theSize = fs::file_size(DBFile());

  // The disk filled to its last byte.
  {
    std::ofstream theFiller(mRoot / "data" / "filler", std::ios::binary);
    const std::string theBlock(4096, 'f');
    for (int i = 0; i < 4096 && theFiller.write(theBlock.data(), theBlock.size()); ++i) {
    }
  }
  ASSERT_EQ(0u, fs::space(mRoot / "data").available);
  Start();
  const int theCode = mServer->Wait();
  mServer.reset();
  const std::string theLog = ReadFile(mRoot / "err.txt");
  EXPECT_NE(0, theCode) << theLog;
  EXPECT_NE(std::string::npos, theLog.find("Cannot read database file '" + DBFile().string() + "'")) << theLog;
  EXPECT_NE(std::string::npos, theLog.find("the file is kept as it is")) << theLog;
  ASSERT_TRUE(fs::exists(DBFile()));
  EXPECT_EQ(theSize, fs::file_size(DBFile()));

  // Room again: the next start serves the whole library.
  fs::remove(mRoot / "data" / "filler");
  StartServer();
  EXPECT_TRUE(WaitLibrary()) << ReadFile(mRoot / "err.txt");
  EXPECT_EQ(mMedia.string() + "/", Live("SELECT Path FROM SharedFolderMaintenance;"));
  EXPECT_EQ(std::to_string(kFolders * kSongsPerFolder), SearchCount());
  EXPECT_EQ(0, StopServer());
}

TEST_F(DatabaseDiskTest, DamagedFileIsSetAsideAndTheLibraryComesBackWithItsSettings) {
  MakeLibrary();
  // The user's setup: the folder locked, its "hidden" folder and picture hidden from clients.
  Query(DBFile(), "UPDATE SharedFolderMaintenance SET ParentalLock = 1;", SQLITE_OPEN_READWRITE);
  Query(DBFile(), "UPDATE ContainerItem SET ParentalLock = 1 WHERE RootKey != 0;", SQLITE_OPEN_READWRITE);
  Query(DBFile(), "UPDATE MediaItem SET ParentalLock = 1;", SQLITE_OPEN_READWRITE);
  Query(DBFile(), "UPDATE ContainerItem SET Shared = 0 WHERE Name = 'hidden';", SQLITE_OPEN_READWRITE);
  Query(DBFile(), "UPDATE MediaItem SET Shared = 0 WHERE Name = 'pic.png';", SQLITE_OPEN_READWRITE);
  ASSERT_EQ("1", Live("SELECT ParentalLock FROM SharedFolderMaintenance;"));
  ASSERT_EQ("0", Live("SELECT Shared FROM ContainerItem WHERE Name = 'hidden';"));
  // Everything in the file itself, so that the noise below is what the server finds.
  ASSERT_EQ("0", Query(DBFile(), "PRAGMA wal_checkpoint(TRUNCATE);", SQLITE_OPEN_READWRITE));

  // Noise over four pages in the middle of the item rows.
  const std::string thePageSize = Query(DBFile(), "PRAGMA page_size;");
  std::vector<long> thePages;
  std::istringstream theList(Query(DBFile(), "SELECT pageno FROM dbstat WHERE name = 'MediaItem' ORDER BY pageno;"));
  for (std::string theLine; std::getline(theList, theLine);) thePages.push_back(std::stol(theLine));
  ASSERT_GE(thePages.size(), 8u) << "the item rows fill too few pages (or SQLite has no dbstat table)";
  ASSERT_FALSE(thePageSize.empty());
  {
    std::fstream theFile(DBFile(), std::ios::in | std::ios::out | std::ios::binary);
    std::mt19937 theRandom(37);
    std::string theNoise(static_cast<size_t>(std::stol(thePageSize)), '\0');
    for (size_t p = thePages.size() / 2; p < thePages.size() / 2 + 4; ++p) {
      for (char& c : theNoise) c = static_cast<char>(theRandom());
      theFile.seekp(static_cast<std::streamoff>((thePages[p] - 1) * std::stol(thePageSize)));
      theFile.write(theNoise.data(), static_cast<std::streamsize>(theNoise.size()));
    }
  }
  ASSERT_NE("ok", Query(DBFile(), "PRAGMA integrity_check;"));

  StartServer();
  EXPECT_TRUE(mServer->WaitForOutput("Kept from the damaged database")) << ReadFile(mRoot / "err.txt");
  EXPECT_TRUE(WaitLibrary()) << ReadFile(mRoot / "err.txt");
  const std::string theLog = ReadFile(mRoot / "err.txt");
  EXPECT_NE(std::string::npos, theLog.find("is damaged")) << theLog;
  EXPECT_NE(std::string::npos,
            theLog.find("Kept from the damaged database: 1 shared folders (1 with a parental lock) and 1 hidden items"))
      << theLog;
  EXPECT_TRUE(fs::exists(DBFile().string() + ".damaged"));
  EXPECT_EQ("ok", Live("PRAGMA integrity_check;"));
  // The lock and the flags are set again once the scan has made the rows (their writes may follow the
  // end of the queued work by a moment).
  EXPECT_TRUE(WaitLive("SELECT Path || ' ' || ParentalLock FROM SharedFolderMaintenance;", mMedia.string() + "/ 1"));
  EXPECT_TRUE(WaitLive("SELECT COUNT(*) FROM MediaItem WHERE ParentalLock = 0;", "0"));
  EXPECT_TRUE(WaitLive("SELECT Shared FROM ContainerItem WHERE Name = 'hidden';", "0"));
  EXPECT_TRUE(WaitLive("SELECT Shared FROM MediaItem WHERE Name = 'pic.png';", "0"));
  EXPECT_EQ(std::to_string(kFolders * kSongsPerFolder), SearchCount());
  EXPECT_EQ(0, StopServer());
}

}  // namespace
