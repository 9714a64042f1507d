// The server program on full disks: small tmpfs disks mounted in a mount namespace of the test's own
// (they go with the test process), grown again by a remount. A scan cut by a full state disk is taken up
// by the next rescan request once there is room, without a restart, and is not retried back to back while
// the disk stays full; so is a database that had no room to be made; an upload cut by a full media disk
// is answered as a storage failure and leaves neither its file nor its item behind.
// Runs inside a private network namespace (the server's device and bus use multicast).
#include <gtest/gtest.h>

#include <sched.h>
#include <sqlite3.h>
#include <string.h>
#include <sys/mount.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "HelmaroE2E.h"
#include "yrSQLiteDB.h"

namespace {

namespace fs = std::filesystem;
using e2e::Clock;
using e2e::ReadFile;
using std::chrono::milliseconds;

size_t Occurrences(const std::string& aText, const std::string& aPart) {
  size_t theCount = 0;
  for (size_t i = aText.find(aPart); i != std::string::npos; i = aText.find(aPart, i + 1)) ++theCount;
  return theCount;
}

// The first column of the rows of aSQL on the database file, read-only, rows joined by "\n"; "?" when it
// cannot be read.
std::string Query(const fs::path& aFile, const std::string& aSQL) {
  sqlite3* theDB = nullptr;
  std::string theText = "?";
  if (sqlite3_open_v2(aFile.c_str(), &theDB, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(theDB, 2000);
    // The server's own collation: its indexes are ordered by it.
    sqlite3_create_collation(theDB, "LATIN1", SQLITE_UTF8, nullptr, &yrLatin1CollatingFunc);
    sqlite3_stmt* theStatement = nullptr;
    if (sqlite3_prepare_v2(theDB, aSQL.c_str(), -1, &theStatement, nullptr) == SQLITE_OK) {
      std::string theRows;
      int theStep;
      while ((theStep = sqlite3_step(theStatement)) == SQLITE_ROW) {
        const unsigned char* theValue = sqlite3_column_text(theStatement, 0);
        if (!theRows.empty()) theRows += "\n";
        theRows += theValue != nullptr ? reinterpret_cast<const char*>(theValue) : "NULL";
      }
      if (theStep == SQLITE_DONE) theText = theRows;
    }
    sqlite3_finalize(theStatement);
  }
  sqlite3_close(theDB);
  return theText;
}

// A request whose body is sent while the answer is read, as a client that watches for an early answer
// does; the answer ("" when there was none: a reset or nothing before the bound).
std::string PostWatchingAnswer(unsigned short aPort, const std::string& aHead, const std::string& aBody) {
  struct sockaddr_in theAddress = {};
  theAddress.sin_family = AF_INET;
  theAddress.sin_port = htons(aPort);
  theAddress.sin_addr.s_addr = e2e::IPv4("127.0.0.1");
  const int theSocket = socket(AF_INET, SOCK_STREAM, 0);
  if (theSocket < 0) return "";
  std::string theAnswer;
  if (connect(theSocket, reinterpret_cast<sockaddr*>(&theAddress), sizeof(theAddress)) == 0) {
    const std::string theRequest = aHead + aBody;
    size_t theSent = 0;
    std::vector<char> theBuffer(65536);
    for (const auto theEnd = Clock::now() + e2e::kTimeOut; Clock::now() < theEnd;) {
      struct pollfd theWatch = {theSocket, static_cast<short>(POLLIN | (theSent < theRequest.size() ? POLLOUT : 0)), 0};
      if (poll(&theWatch, 1, 200) <= 0) continue;
      if (theWatch.revents & POLLIN) {
        const ssize_t theCount = recv(theSocket, theBuffer.data(), theBuffer.size(), 0);
        if (theCount <= 0) break;
        theAnswer.append(theBuffer.data(), static_cast<size_t>(theCount));
      } else if (theWatch.revents & POLLOUT) {
        const ssize_t theCount = send(theSocket, theRequest.data() + theSent,
                                      std::min<size_t>(16384, theRequest.size() - theSent), MSG_NOSIGNAL);
        if (theCount <= 0) {
          theSent = theRequest.size();  // refused: only the answer is left to read
        } else {
          theSent += static_cast<size_t>(theCount);
        }
      } else {
        break;
      }
    }
  }
  close(theSocket);
  return theAnswer;
}

class FullDiskTest : public e2e::HelmaroDeviceTest {
protected:
  void SetUp() override {
    HelmaroDeviceTest::SetUp();
    // The mounts below stay in this process's own mount namespace (and its children's).
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      FAIL() << "cannot make a mount namespace for the test's small disks (root needed): " << strerror(errno);
    mfNamespace = true;
  }
  void TearDown() override {
    Stop();
    mServer.reset();
    for (const fs::path& theDisk : mDisks) umount2(theDisk.c_str(), MNT_DETACH);
    HelmaroDeviceTest::TearDown();
  }

  // A tmpfs disk of aSize ("512k") on aDir, kept what it holds; false with a failure when it cannot be.
  bool Disk(const fs::path& aDir, const std::string& aSize, bool afResize = false) {
    fs::create_directories(aDir);
    if (mount("tmpfs", aDir.c_str(), "tmpfs", afResize ? MS_REMOUNT : 0, ("size=" + aSize).c_str()) != 0) {
      ADD_FAILURE() << "cannot mount a " << aSize << " disk on " << aDir << ": " << strerror(errno);
      return false;
    }
    if (!afResize) mDisks.push_back(aDir);
    return true;
  }

  void StartServer() {
    Start();
    mPort = WaitForPort();
    ASSERT_NE(0, mPort) << ReadFile(mRoot / "err.txt");
  }
  std::string Log() { return ReadFile(mRoot / "err.txt"); }
  fs::path DBFile() const { return mRoot / "data" / "TamarelDB.yrdb"; }

  // A bus command through the command tool, sent until aTaken holds (the bus comes up after the web
  // server, and a command sent before is lost); whether it did.
  template <class Taken> bool Command(const std::string& aCommand, Taken aTaken) {
    for (int theAttempt = 0; theAttempt < 10; ++theAttempt) {
      e2e::RunProgram({SARNEX_PATH, "-d", "e2e:mediaserver", "-c", aCommand}, mRoot / "sarnex.txt");
      for (const auto theEnd = Clock::now() + std::chrono::seconds(2); Clock::now() < theEnd;) {
        if (aTaken()) return true;
        std::this_thread::sleep_for(milliseconds(50));
      }
    }
    return false;
  }
  // Bounded wait until a query on the server's database answers aWanted.
  bool WaitQuery(const std::string& aSQL, const std::string& aWanted, std::chrono::seconds aLimit) {
    for (const auto theEnd = Clock::now() + aLimit; Clock::now() < theEnd;) {
      if (Query(DBFile(), aSQL) == aWanted) return true;
      std::this_thread::sleep_for(milliseconds(100));
    }
    return false;
  }

  bool mfNamespace = false;
  std::vector<fs::path> mDisks;
  unsigned short mPort = 0;
};

TEST_F(FullDiskTest, ScanCutByAFullDiskCompletesAfterRoomAndARescan) {
  ASSERT_TRUE(mfNamespace);
  // A library larger than the state disk can hold rows for: 100 folders of 12 files, hard links.
  static const char* const kFixtures[] = {"song.mp3", "notag.mp3", "track.flac", "clip.mp4",  "clip.mkv", "cover.jpg",
                                          "big.jpg",  "pic.png",   "tone.ogg",   "audio.m4a", "tags.mkv", "song.wma"};
  const fs::path theLibrary = mRoot / "media" / "Library";
  int theFiles = 0;
  for (int f = 0; f < 100; ++f) {
    const fs::path theFolder = theLibrary / ("Folder " + std::to_string(f));
    fs::create_directories(theFolder);
    for (const char* theName : kFixtures) {
      fs::create_hard_link(fs::path(DMS_MEDIA_FIXTURES) / theName, theFolder / (std::to_string(f) + " " + theName));
      ++theFiles;
    }
  }
  const std::string kProgress = "SELECT COUNT(*) FROM MediaItem UNION ALL SELECT State || '/' || NeedUpdate FROM "
                                "SharedFolderMaintenance;";
  // On the smaller disk the failed add cannot even mark its folder; on the larger one it can, and the
  // add fails again after each clearing. (Each size lies well inside its range: the new database's
  // schema, written in one transaction, takes about 150k of either; a disk below about 164k cannot even
  // take the folder's row, one above about 260k can mark it.)
  const struct {
    const char* mSize;
    const char* mCut;
  } kDisks[] = {{"208k", "Fatal failure: Cannot set state of shared folder"},
                {"420k", "Failed to update added shared folder"}};
  for (const auto& d : kDisks) {
    const char* theSize = d.mSize;
    SCOPED_TRACE(theSize);
    Stop();
    mServer.reset();
    for (const fs::path& theDisk : mDisks) umount2(theDisk.c_str(), MNT_DETACH);
    mDisks.clear();
    WriteConfig(0, DMS_PLUGIN_DIR, theLibrary);
    ASSERT_TRUE(Disk(mRoot / "data", theSize));
    StartServer();

    // The first scan fails on the full disk (or cannot even start).
    ASSERT_TRUE(e2e::WaitUntil([&] { return Log().find(d.mCut) != std::string::npos; })) << Log();
    // While the disk stays full the add is not tried again back to back.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_GE(2u, Occurrences(Log(), "Starting to add shared folder")) << Log();

    // Room comes back, then a rescan is asked for: the scan completes without a restart.
    ASSERT_TRUE(Disk(mRoot / "data", "32m", true));
    const size_t theForced = Occurrences(Log(), "TamarelDataBase: Forcing update");
    ASSERT_TRUE(Command("force_update", [&] { return Occurrences(Log(), "TamarelDataBase: Forcing update") > theForced; }))
        << ReadFile(mRoot / "sarnex.txt");
    EXPECT_TRUE(WaitQuery(kProgress, std::to_string(theFiles) + "\n3/0", std::chrono::seconds(60)))
        << Query(DBFile(), kProgress) << "\n" << Log();
    EXPECT_EQ("ok", Query(DBFile(), "PRAGMA integrity_check;"));
    EXPECT_EQ(1u, Occurrences(Log(), "UPnP web server listening on port")) << "restarted";
  }
}

// A first start on a disk without room for the database: the plug-in is installed all the same and the
// log says why there is no library; once there is room, a rescan request makes the database and the
// library is served, without a restart. The database is written in one transaction: a disk of 508k has
// room for it (one commit for each row needed more than that).
TEST_F(FullDiskTest, DatabaseWithoutRoomIsMadeOnceThereIsRoom) {
  ASSERT_TRUE(mfNamespace);
  const fs::path theLibrary = mRoot / "media" / "Library";
  fs::create_directories(theLibrary);
  for (const char* theName : {"song.mp3", "pic.png", "clip.mp4"})
    fs::copy_file(fs::path(DMS_MEDIA_FIXTURES) / theName, theLibrary / theName);
  const std::string kLibrary = "SELECT COUNT(*) FROM MediaItem UNION ALL SELECT State FROM SharedFolderMaintenance;";
  const struct {
    const char* mSize;
    bool mfRoomForTheDataBase;
  } kDisks[] = {{"508k", true}, {"96k", false}};
  for (const auto& d : kDisks) {
    SCOPED_TRACE(d.mSize);
    Stop();
    mServer.reset();
    for (const fs::path& theDisk : mDisks) umount2(theDisk.c_str(), MNT_DETACH);
    mDisks.clear();
    WriteConfig(0, DMS_PLUGIN_DIR, theLibrary);
    ASSERT_TRUE(Disk(mRoot / "data", d.mSize));
    StartServer();
    if (!d.mfRoomForTheDataBase) {
      ASSERT_TRUE(mServer->WaitForOutput("Unable to open/create database")) << Log();
      EXPECT_FALSE(fs::exists(DBFile()));
      // Room comes back, then the web page's rescan is asked for: it is taken (the page may answer "not
      // running" while the server still starts).
      ASSERT_TRUE(Disk(mRoot / "data", "32m", true));
      std::string theRescan;
      ASSERT_TRUE(e2e::WaitUntil([&] {
        theRescan = e2e::HTTPGet(mPort, "/web/admin/forceUpdate");
        return theRescan.compare(0, 12, "HTTP/1.0 503") != 0 && theRescan.compare(0, 12, "HTTP/1.1 503") != 0;
      }, milliseconds(100))) << theRescan;
      EXPECT_EQ(std::string::npos, theRescan.find("Scan not started")) << theRescan;
      EXPECT_TRUE(e2e::WaitUntil([&] { return Log().find("TamarelDataBase: Forcing update") != std::string::npos; }))
          << Log();
      const std::string theLog = Log();
      EXPECT_NE(std::string::npos, theLog.find("Cannot make database file '" + DBFile().string() +
                                               "': no room left on its disk")) << theLog;
      EXPECT_NE(std::string::npos, theLog.find("The library is served once its database can be made")) << theLog;
      EXPECT_NE(std::string::npos, theLog.find("Database made now that there is room")) << theLog;
    }
    EXPECT_TRUE(WaitQuery(kLibrary, "3\n3", std::chrono::seconds(30))) << Query(DBFile(), kLibrary) << "\n" << Log();
    std::string theMusic;
    EXPECT_TRUE(e2e::WaitUntil([&] {
      theMusic = e2e::Browse(mPort, "tmr/C/BI2");
      return theMusic.find("Song Title") != std::string::npos;
    }, milliseconds(100))) << theMusic;
    EXPECT_EQ("ok", Query(DBFile(), "PRAGMA integrity_check;"));
    EXPECT_EQ(d.mfRoomForTheDataBase, Log().find("no room left on its disk") == std::string::npos) << Log();
    EXPECT_EQ(1u, Occurrences(Log(), "UPnP web server listening on port")) << "restarted";
  }
}

TEST_F(FullDiskTest, UploadCutByAFullDiskAnswersAStorageFailureAndLeavesNothing) {
  ASSERT_TRUE(mfNamespace);
  mfUpload = true;
  const fs::path theShared = mRoot / "media" / "Uploads";
  WriteConfig(0, DMS_PLUGIN_DIR, theShared);
  ASSERT_TRUE(Disk(theShared, "256k"));
  fs::copy_file(fs::path(DMS_MEDIA_FIXTURES) / "song.mp3", theShared / "song.mp3");
  StartServer();
  ASSERT_TRUE(WaitQuery("SELECT COUNT(*) FROM MediaItem UNION ALL SELECT State FROM SharedFolderMaintenance;", "1\n3",
                        std::chrono::seconds(30)))
      << Log();

  // An item of 1 MB announced, then its bytes, more than the disk has room for.
  const std::string theBytes(1024 * 1024, 'x');
  const std::string theDIDL =
      "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
      "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\"><item id=\"\" parentID=\"DLNA.ORG_AnyContainer\" "
      "restricted=\"0\"><dc:title>Too big</dc:title><upnp:class>object.item.audioItem.musicTrack</upnp:class>"
      "<res protocolInfo=\"http-get:*:audio/mpeg:DLNA.ORG_PN=MP3\" size=\"" + std::to_string(theBytes.size()) +
      "\"></res></item></DIDL-Lite>";
  const std::string theCreated = e2e::ContentDirectoryAction(
      mPort, "CreateObject", "<ContainerID>DLNA.ORG_AnyContainer</ContainerID><Elements>" + e2e::EscapeXML(theDIDL) +
                                 "</Elements>");
  std::smatch theMatch;
  const std::string theBody = e2e::Body(theCreated);
  ASSERT_TRUE(std::regex_search(theBody, theMatch, std::regex("importUri=&quot;http://[0-9.]+:[0-9]+(/upload/[^&]+)&quot;")))
      << theCreated;
  ASSERT_EQ("1", Query(DBFile(), "SELECT COUNT(*) FROM MediaItem WHERE Uploading != 0;"));

  const std::string theAnswer = PostWatchingAnswer(
      mPort,
      "POST " + theMatch[1].str() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: e2e\r\nContent-Type: audio/mpeg\r\n"
      "Expect: 100-continue\r\nContent-Length: " + std::to_string(theBytes.size()) + "\r\n\r\n",
      theBytes);
  std::smatch theStatus;
  ASSERT_TRUE(std::regex_search(theAnswer, theStatus, std::regex("HTTP/1\\.1 (50[07]) [A-Za-z ]+\r\n")))
      << "[" << theAnswer.substr(0, 300) << "]\n" << Log();
  // Nothing left once answered: no receiving file, no item.
  std::vector<std::string> theLeft;
  for (const fs::directory_entry& theEntry : fs::directory_iterator(theShared))
    theLeft.push_back(theEntry.path().filename().string());
  EXPECT_EQ(std::vector<std::string>{"song.mp3"}, theLeft);
  EXPECT_EQ("1\n0", Query(DBFile(), "SELECT COUNT(*) FROM MediaItem UNION ALL SELECT COUNT(*) FROM MediaItem WHERE "
                                    "Uploading != 0;"));
}

}  // namespace
