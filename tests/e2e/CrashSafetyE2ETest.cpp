// The server killed (SIGKILL) ten times in a row: during the first scan of a made library, during
// rescans of it, and during a loop of uploads and side-file edits. After each kill the database as the
// kill left it (the file and its write-ahead log, copied aside so that the test's own connection does not
// tidy them) passes SQLite's integrity check and still holds everything the server had confirmed: both
// shared folders, the parental lock, the unshared folder, the last side-file edit and every upload
// answered 200. The last start finishes the scan: the database then lists exactly the files on disk.
// Runs inside a private network namespace (the server's device and bus use multicast). Folder A is seen
// through a file system of the test's own (tests/tools/blockfs) that holds a scan at a folder or at a
// new file, so that the scan kills fall inside their scans however fast or loaded the machine is.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BlockFS.h"
#include "HelmaroE2E.h"
#include "yrSQLiteDB.h"

namespace {

namespace fs = std::filesystem;
using e2e::Clock;
using e2e::Exchange;
using e2e::HelmaroDeviceTest;
using e2e::ReadFile;
using std::chrono::milliseconds;

// Groups of the made library (67 files each); the first kGroups are shared, the others are linked in
// by the rescans, kGroupsPerRescan at a time.
constexpr int kGroups = 12;
constexpr int kGroupsPerRescan = 3;
constexpr int kMadeGroups = kGroups + 3 * kGroupsPerRescan;
// Uploads and edits of one round of the loop, at most.
constexpr int kMaxLoopSteps = 40;

std::string ReadBytes(const fs::path& aPath) {
  std::ifstream theFile(aPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(theFile), std::istreambuf_iterator<char>());
}

std::vector<std::string> Lines(const std::string& aText) {
  std::vector<std::string> theLines;
  for (size_t theStart = 0; theStart < aText.size();) {
    const size_t theEnd = std::min(aText.find('\n', theStart), aText.size());
    theLines.push_back(aText.substr(theStart, theEnd - theStart));
    theStart = theEnd + 1;
  }
  return theLines;
}

size_t Occurrences(const std::string& aText, const std::string& aPart) {
  size_t theCount = 0;
  for (size_t i = aText.find(aPart); i != std::string::npos; i = aText.find(aPart, i + 1)) ++theCount;
  return theCount;
}

std::string StatusOf(const std::string& anAnswer) { return anAnswer.substr(0, anAnswer.find("\r\n")); }

// One SQLite connection of the test; the first column of every row, rows joined by "\n".
class Database {
public:
  Database(const fs::path& aPath, int aFlags) {
    if (sqlite3_open_v2(aPath.c_str(), &mDB, aFlags, nullptr) != SQLITE_OK) {
      sqlite3_close(mDB);
      mDB = nullptr;
    } else {
      sqlite3_busy_timeout(mDB, 2000);
      // The server's own collation: its indexes are ordered by it.
      sqlite3_create_collation(mDB, "LATIN1", SQLITE_UTF8, nullptr, &yrLatin1CollatingFunc);
    }
  }
  ~Database() { sqlite3_close(mDB); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  bool IsOpen() const { return mDB != nullptr; }
  std::string Text(const std::string& aSQL, bool* afOK = nullptr) const {
    if (afOK != nullptr) *afOK = false;
    if (mDB == nullptr) return "";
    sqlite3_stmt* theStatement = nullptr;
    if (sqlite3_prepare_v2(mDB, aSQL.c_str(), -1, &theStatement, nullptr) != SQLITE_OK) return "";
    std::string theText;
    int theStep = SQLITE_ROW;
    while ((theStep = sqlite3_step(theStatement)) == SQLITE_ROW) {
      const unsigned char* theValue = sqlite3_column_text(theStatement, 0);
      if (!theText.empty()) theText += "\n";
      theText += theValue != nullptr ? reinterpret_cast<const char*>(theValue) : "NULL";
    }
    sqlite3_finalize(theStatement);
    if (afOK != nullptr) *afOK = (theStep == SQLITE_DONE);
    return theText;
  }

private:
  sqlite3* mDB = nullptr;
};

// An upload or an edit that the server answered with success.
struct Confirmed {
  std::mutex mMutex;
  std::vector<std::string> mUploads;  // file names
  std::string mTitle;                 // the last title the side file was given
};

class CrashSafetyTest : public HelmaroDeviceTest {
protected:
  void SetUp() override {
    HelmaroDeviceTest::SetUp();
    mBrand = "crash" + std::to_string(getpid());
    mA = mRoot / "media" / "A";
    mB = mRoot / "media" / "B";
    const std::string theMounts = blockfs::MakePrivateMounts();
    ASSERT_EQ("", theMounts);
    mFS = std::make_unique<blockfs::Mount>(mRoot / "blockfs", mA);
    mDiskA = mFS->Backing();
    const std::string theStarted = mFS->Start();
    ASSERT_EQ("", theStarted);
    fs::create_directories(mB / "hidden");
    for (const char* theName : {"song.mp3", "track.flac", "clip.mp4", "cover.jpg"})
      fs::copy_file(fs::path(DMS_MEDIA_FIXTURES) / theName, mB / theName);
    fs::copy_file(fs::path(DMS_MEDIA_FIXTURES) / "pic.png", mB / "hidden" / "pic.png");
    fs::copy_file(fs::path(DMS_MEDIA_FIXTURES) / "tone.ogg", mB / "hidden" / "tone.ogg");
    mUploadBytes = ReadBytes(fs::path(DMS_MEDIA_FIXTURES) / "notag.mp3");
  }
  void TearDown() override {
    // The server first: an open it still waits on ends with the file system.
    mServer.reset();
    mFS.reset();
    HelmaroDeviceTest::TearDown();
  }

  // The made library (cached in the build tree: the seed files take ffmpeg a while), its first kGroups
  // groups linked into A.
  bool MakeLibrary() {
    const fs::path theCache = DMS_CRASH_LIBRARY;
    const fs::path theDone = theCache / (".made-" + std::to_string(kMadeGroups));
    if (!fs::exists(theDone)) {
      const std::string theCommand = "MKLIB_LINK=1 bash '" + std::string(DMS_MKLIB) + "' '" + theCache.string() + "' " +
                                     std::to_string(kMadeGroups) + " >'" + (mRoot / "mklib.txt").string() + "' 2>&1";
      if (std::system(theCommand.c_str()) != 0) return false;
      std::ofstream(theDone) << "made\n";
    }
    for (int g = 1; g <= kGroups; ++g) LinkGroup(g);
    return true;
  }
  void LinkGroup(int aGroup) {
    const fs::path theCache = DMS_CRASH_LIBRARY;
    for (const std::string& theDir : {"Music/Artist " + std::to_string(aGroup % 50) + "/Album " + std::to_string(aGroup),
                                      "Videos/Set " + std::to_string(aGroup), "Pictures/Trip " + std::to_string(aGroup)}) {
      fs::create_directories((mDiskA / theDir).parent_path());
      fs::copy(theCache / theDir, mDiskA / theDir, fs::copy_options::recursive | fs::copy_options::create_hard_links);
    }
  }

  void WriteSettings() {
    std::ofstream(mRoot / "ConfigPath.ini") << "[Paths]\nReadOnly=" << (mRoot / "config").string()
                                            << "\nReadWrite=" << (mRoot / "data").string() << "\n\n[MBus]\nBrand="
                                            << mBrand << "\n";
    std::ofstream(mRoot / "config" / "SorvaneServer.ini")
        << "[UPnP]\nFriendlyName=Crash Server\n\n[WebServer]\nPort=0\n\n[Special]\nSearch=1\nUpload=1\nUpdateObject=1"
        << "\n\n[Plugins]\nPath=" << DMS_PLUGIN_DIR << "\n";
    // Small write batches: a scan writes in many short batches, so that kills fall between them and in them.
    std::ofstream(mRoot / "config" / "TamarelDataBase.ini") << "[Tamarel]\nUpdateIDInterval=10\nCommandCacheSize=1\n";
  }

  void StartServer() {
    Start();
    mPort = WaitForPort();
    ASSERT_NE(0, mPort) << ReadFile(mRoot / "err.txt");
  }
  // The names of the files a scan finds new: those of a made group (every group has the same ones), and
  // aMore.
  std::vector<std::string> NewNames(const std::string& aMore) {
    const fs::path theCache = DMS_CRASH_LIBRARY;
    std::vector<std::string> theNames = {aMore};
    for (const char* theDir : {"Music/Artist 1/Album 1", "Videos/Set 1", "Pictures/Trip 1"})
      for (const fs::directory_entry& theEntry : fs::directory_iterator(theCache / theDir))
        theNames.push_back(theEntry.path().filename().string());
    return theNames;
  }
  // The folders of the made groups aFirst to aLast.
  static std::vector<std::string> GroupFolders(int aFirst, int aLast) {
    std::vector<std::string> theNames;
    for (int g = aFirst; g <= aLast; ++g)
      for (const char* thePrefix : {"Album ", "Set ", "Trip "}) theNames.push_back(thePrefix + std::to_string(g));
    return theNames;
  }
  // Kills the server during a scan, once aDue holds. Every aCall on an entry named in aNames is held from
  // before anAsk (which sets the scan going) on: the scan stops at the first such entry, and is let on one
  // at a time until aDue (files' opens: one file; folders' stats: one folder). The kill falls while a call
  // is held, so the scan cannot have ended, however fast or loaded the machine. Bounded; whether the kill
  // fell so. The holds go after it.
  template <class Ask, class Due>
  bool KillWhileHeld(blockfs::Call aCall, const std::vector<std::string>& aNames, Ask anAsk, Due aDue) {
    for (const std::string& theName : aNames) mFS->Hold(aCall, theName);
    bool thefHeld = anAsk();
    for (const auto theEnd = Clock::now() + std::chrono::seconds(120); thefHeld;) {
      if (Clock::now() >= theEnd) {
        thefHeld = false;
        break;
      }
      const auto theHeld = std::find_if(aNames.begin(), aNames.end(),
                                        [&](const std::string& aName) { return mFS->IsHeld(aCall, aName); });
      if (theHeld == aNames.end()) {
        std::this_thread::sleep_for(milliseconds(1));
        continue;
      }
      if (aDue()) break;
      // On to the next entry: this one goes. A file's name recurs in every group: the next file of that
      // name is held again. A folder is looked up again for each of its files: it stays let go.
      mFS->Release(aCall, *theHeld);
      if (aCall == blockfs::Call::Open) {
        mFS->WaitHeld(aCall, *theHeld, false);
        mFS->Hold(aCall, *theHeld);
      }
    }
    Kill();
    for (const std::string& theName : aNames) mFS->Release(aCall, theName);
    return thefHeld;
  }
  long RowsOfA() {
    const std::string theCount = Live("SELECT COUNT(*) FROM MediaItem WHERE RootKey = " + mRootA + ";");
    return theCount.empty() ? -1 : std::stol(theCount);
  }
  void ResetLive() {
    std::lock_guard<std::mutex> theLock(mLiveMutex);
    mLive.reset();
  }
  void Kill() {
    ResetLive();
    if (!mServer) return;
    mServer->Signal(SIGKILL);
    mServer->Wait();
    mServer.reset();
  }

  // The bus command tool; its exit code.
  int Sarnex(const std::string& aCommand, const std::string& anArgument) {
    const std::string theCommand = "'" + std::string(SARNEX_PATH) + "' -d " + mBrand + ":mediaserver -c " + aCommand +
                                   (anArgument.empty() ? "" : " -a '" + anArgument + "'") + " >>'" +
                                   (mRoot / "sarnex.txt").string() + "' 2>&1";
    const int theStatus = std::system(("timeout 20 " + theCommand).c_str());
    return WIFEXITED(theStatus) ? WEXITSTATUS(theStatus) : -1;
  }

  // Sends a command until aTaken shows that the server took it (bounded): the server's bus comes up
  // after its web server, and a command sent before is lost.
  template <class Taken> bool Command(const std::string& aCommand, const std::string& anArgument, Taken aTaken) {
    for (int theAttempt = 0; theAttempt < 10; ++theAttempt) {
      if (Sarnex(aCommand, anArgument) != 0) continue;
      for (const auto theEnd = Clock::now() + std::chrono::seconds(2); Clock::now() < theEnd;) {
        if (aTaken()) return true;
        std::this_thread::sleep_for(milliseconds(50));
      }
    }
    return false;
  }
  // A new scan interval, saved by the server in its read-write settings: the bus is up once it shows.
  bool SetScanInterval() {
    const std::string theValue = std::to_string(++mScanInterval);
    return Command("set_scan_interval", theValue, [&] {
      return ReadFile(mRoot / "data" / "TamarelDataBase.ini").find("ScanInterval=" + theValue + "\n") != std::string::npos;
    });
  }
  bool SQLCommand(const std::string& aCommand, const std::string& anArgument, const std::string& aSQL,
                  const std::string& aWanted) {
    return Command(aCommand, anArgument, [&] { return Live(aSQL) == aWanted; });
  }

  fs::path DBFile() const { return mRoot / "data" / "TamarelDB.yrdb"; }

  // A query on the running server's database (read-only; "" while it cannot be read). The connection
  // stays open between queries (polls follow a fast scan) and goes with the server.
  std::string Live(const std::string& aSQL) {
    std::lock_guard<std::mutex> theLock(mLiveMutex);  // the upload loop reads it too
    if (!mLive || !mLive->IsOpen()) mLive = std::make_unique<Database>(DBFile(), SQLITE_OPEN_READONLY);
    bool theOK = false;
    const std::string theText = mLive->Text(aSQL, &theOK);
    if (!theOK) mLive.reset();
    return theText;
  }
  // Bounded wait until a query on the running server's database answers aWanted.
  bool WaitLive(const std::string& aSQL, const std::string& aWanted, std::chrono::seconds aLimit = std::chrono::seconds(60)) {
    for (const auto theEnd = Clock::now() + aLimit; Clock::now() < theEnd;) {
      if (Live(aSQL) == aWanted) return true;
      std::this_thread::sleep_for(milliseconds(50));
    }
    return false;
  }
  // Until every one of aFolders shared folders is scanned and no operation waits.
  bool WaitScanned(int aFolders, std::chrono::seconds aLimit = std::chrono::seconds(90)) {
    return WaitLive("SELECT COUNT(*) FROM SharedFolderMaintenance WHERE State = 3 AND NeedUpdate = 0 "
                    "UNION ALL SELECT COUNT(*) FROM SharedFolderMaintenance UNION ALL SELECT COUNT(*) FROM SpecialOperation;",
                    std::to_string(aFolders) + "\n" + std::to_string(aFolders) + "\n0", aLimit);
  }

  std::string FolderRows(const Database& aDB) {
    return aDB.Text("SELECT substr(Path, " + std::to_string(mRoot.string().size() + 2) +
                    ") || ' lock=' || ParentalLock FROM SharedFolderMaintenance WHERE State < 5 ORDER BY Path;");
  }

  // What a kill must never lose, checked on the database as the kill left it.
  void CheckAfterKill(const std::string& aWhen) {
    SCOPED_TRACE(aWhen);
    const fs::path theCopy = mRoot / "killed";
    fs::remove_all(theCopy);
    fs::create_directories(theCopy);
    for (const char* theSuffix : {"", "-wal"})
      if (fs::exists(DBFile().string() + theSuffix))
        fs::copy_file(DBFile().string() + theSuffix, (theCopy / "TamarelDB.yrdb").string() + theSuffix);
    Database theDB(theCopy / "TamarelDB.yrdb", SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(theDB.IsOpen());
    // Where the kill fell: the folders' states, the work still queued and the number of rows.
    SCOPED_TRACE("states " + theDB.Text("SELECT group_concat(State || '/' || NeedUpdate) FROM SharedFolderMaintenance") +
                 ", operations " + theDB.Text("SELECT COUNT(*) FROM SpecialOperation;") + ", rows " +
                 theDB.Text("SELECT COUNT(*) FROM MediaItem;"));
    bool theOK = false;
    EXPECT_EQ("ok", theDB.Text("PRAGMA integrity_check;", &theOK));
    EXPECT_TRUE(theOK);
    EXPECT_EQ("media/A/ lock=0\nmedia/B/ lock=1", FolderRows(theDB));
    // The lock and the unshared folder reach every row the scans had written under them.
    EXPECT_EQ("", theDB.Text("SELECT Name FROM MediaItem WHERE RootKey = " + mRootB + " AND ParentalLock = 0;"));
    EXPECT_EQ("0", theDB.Text("SELECT Shared FROM ContainerItem WHERE Name = 'hidden' AND RootKey = " + mRootB + ";"));
    EXPECT_EQ("", theDB.Text("SELECT Name FROM MediaItem WHERE ParentKey = (SELECT ContainerKey FROM ContainerItem "
                             "WHERE Name = 'hidden' AND RootKey = " + mRootB + ") AND Shared != 0;"));
    // The settings file the server writes is whole and holds the last scan interval it took (or a later one).
    const std::string theSettings = ReadFile(mRoot / "data" / "TamarelDataBase.ini");
    std::smatch theInterval;
    ASSERT_TRUE(std::regex_search(theSettings, theInterval, std::regex("\nScanInterval=([0-9]+)\n"))) << theSettings;
    EXPECT_LE(mScanInterval, std::stoi(theInterval[1]));
    std::lock_guard<std::mutex> theLock(mConfirmed.mMutex);
    for (const std::string& theName : mConfirmed.mUploads) {
      EXPECT_EQ("0", theDB.Text("SELECT Uploading FROM MediaItem WHERE Name = '" + theName + "';")) << theName;
      EXPECT_EQ(mUploadBytes, ReadBytes(mB / theName)) << theName;
    }
    if (!mConfirmed.mTitle.empty()) {
      // The side file is whole and holds the last confirmed title or a later one; the row took it.
      const std::string theSide = ReadFile(mB / ".song.mtdt");
      EXPECT_NE(std::string::npos, theSide.find("[metadata]")) << theSide;
      std::smatch theMatch;
      ASSERT_TRUE(std::regex_search(theSide, theMatch, std::regex("dc:title=Edit ([0-9]+)\n"))) << theSide;
      EXPECT_LE(std::stoi(mConfirmed.mTitle.substr(5)), std::stoi(theMatch[1])) << theSide;
      const std::string theRow = theDB.Text("SELECT Title FROM MediaItem WHERE Name = 'song.mp3' AND RootKey = " + mRootB + ";");
      EXPECT_LE(std::stoi(mConfirmed.mTitle.substr(5)), std::stoi(theRow.substr(theRow.find(' ') + 1))) << theRow;
    }
  }

  // A SOAP action of the ContentDirectory; the whole answer.
  std::string Action(const std::string& anAction, const std::string& anArguments) {
    const std::string theBody =
        std::string("<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                    "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:") +
        anAction + " xmlns:u=\"" + e2e::kContentDirectory + "\">" + anArguments + "</u:" + anAction +
        "></s:Body></s:Envelope>";
    return e2e::SOAPPost(mPort, e2e::kControlPath, std::string(e2e::kContentDirectory) + "#" + anAction, theBody);
  }

  // CreateObject and the POST of an MP3 titled aTitle into B; whether both were answered with success.
  bool Upload(const std::string& aTitle) {
    const std::string theDIDL =
        "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
        "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\"><item id=\"\" parentID=\"" + mContainerB +
        "\" restricted=\"0\"><dc:title>" + aTitle + "</dc:title><upnp:class>object.item.audioItem.musicTrack</upnp:class>"
        "<res protocolInfo=\"http-get:*:audio/mpeg:DLNA.ORG_PN=MP3\" size=\"" + std::to_string(mUploadBytes.size()) +
        "\"></res></item></DIDL-Lite>";
    const std::string theCreated =
        Action("CreateObject", "<ContainerID>" + mContainerB + "</ContainerID><Elements>" + e2e::EscapeXML(theDIDL) +
                                   "</Elements>");
    std::smatch theMatch;
    const std::string theBody = e2e::Body(theCreated);
    if (StatusOf(theCreated).find(" 200 ") == std::string::npos ||
        !std::regex_search(theBody, theMatch, std::regex("importUri=&quot;http://[0-9.]+:[0-9]+(/upload/[^&]+)&quot;")))
      return false;
    const std::string theAnswer =
        Exchange(mPort, "POST " + theMatch[1].str() + " HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: e2e\r\n"
                        "Content-Type: audio/mpeg\r\nExpect: 100-continue\r\nContent-Length: " +
                            std::to_string(mUploadBytes.size()) + "\r\n\r\n" + mUploadBytes);
    return theAnswer.find(" 200 ") != std::string::npos;
  }

  // UpdateObject of B's song: its served title to aTitle; whether it was answered with success.
  bool Edit(const std::string& aTitle) {
    const std::string theKey = Live("SELECT MediaKey FROM MediaItem WHERE Name = 'song.mp3' AND RootKey = " + mRootB + ";");
    const std::string theTitle = Live("SELECT Title FROM MediaItem WHERE Name = 'song.mp3' AND RootKey = " + mRootB + ";");
    if (theKey.empty() || theTitle.empty()) return false;
    const std::string theAnswer =
        Action("UpdateObject", "<ObjectID>tmr/I/MY5/" + theKey + "</ObjectID><CurrentTagValue>" +
                                   e2e::EscapeXML("<dc:title>" + theTitle + "</dc:title>") + "</CurrentTagValue><NewTagValue>" +
                                   e2e::EscapeXML("<dc:title>" + aTitle + "</dc:title>") + "</NewTagValue>");
    return StatusOf(theAnswer).find(" 200 ") != std::string::npos;
  }

  // Uploads and edits, one after the other, until aStop or kMaxLoopSteps; the confirmed ones recorded.
  void UploadLoop(const std::atomic<bool>& aStop) {
    for (int i = 0; i < kMaxLoopSteps && !aStop.load(); ++i) {
      const int theNumber = mNextNumber++;
      if (i % 3 == 2) {
        const std::string theTitle = "Edit " + std::to_string(theNumber);
        if (Edit(theTitle)) {
          std::lock_guard<std::mutex> theLock(mConfirmed.mMutex);
          mConfirmed.mTitle = theTitle;
        }
      } else {
        const std::string theTitle = "Upload " + std::to_string(theNumber);
        if (Upload(theTitle)) {
          std::lock_guard<std::mutex> theLock(mConfirmed.mMutex);
          mConfirmed.mUploads.push_back(theTitle + ".mp3");
        }
      }
    }
  }

  // Every media file on disk under A and B, as "A/..." paths.
  std::set<std::string> FilesOnDisk() {
    static const std::set<std::string> kMedia = {".mp3", ".flac", ".mp4", ".mkv", ".jpg", ".png", ".ogg", ".m3u", ".srt"};
    std::set<std::string> theFiles;
    for (const fs::path& theRoot : {mA, mB})
      for (const fs::directory_entry& theEntry : fs::recursive_directory_iterator(theRoot)) {
        const std::string theName = theEntry.path().filename().string();
        if (theEntry.is_regular_file() && theName[0] != '.' && kMedia.count(theEntry.path().extension().string()) != 0)
          theFiles.insert(fs::relative(theEntry.path(), mRoot / "media").string());
      }
    return theFiles;
  }

  std::string mBrand;
  fs::path mA, mB;
  std::unique_ptr<blockfs::Mount> mFS;  // A as the server sees it
  fs::path mDiskA;                      // A as it is on disk
  unsigned short mPort = 0;
  std::string mRootA, mRootB;  // the shared folders' root keys
  std::string mContainerB;  // B's container for CreateObject
  std::string mUploadBytes;
  std::atomic<int> mNextNumber{1};
  int mScanInterval = 3600;  // never due during the test
  std::mutex mLiveMutex;
  std::unique_ptr<Database> mLive;
  Confirmed mConfirmed;
};

TEST_F(CrashSafetyTest, TenKillsDuringScansUploadsAndEditsLoseNothing) {
  ASSERT_TRUE(MakeLibrary()) << ReadFile(mRoot / "mklib.txt");
  WriteSettings();
  std::mt19937 theRandom(20261212);

  // The settings, each confirmed in the database: B shared, locked, its "hidden" folder unshared; one
  // upload and one edit. Then a clean stop.
  StartServer();
  ASSERT_TRUE(SetScanInterval()) << ReadFile(mRoot / "err.txt");
  ASSERT_TRUE(SQLCommand("add_shared_folder", mB.string(), "SELECT COUNT(*) FROM SharedFolderMaintenance;", "1"));
  ASSERT_TRUE(WaitScanned(1)) << ReadFile(mRoot / "err.txt");
  mRootB = Live("SELECT RootKey FROM SharedFolderMaintenance;");
  ASSERT_TRUE(SQLCommand("lock_shared_folder", mB.string() + "/", "SELECT ParentalLock FROM SharedFolderMaintenance;", "1"));
  ASSERT_TRUE(SQLCommand("unset_upnpshared", (mB / "hidden").string() + "/",
                         "SELECT Shared FROM ContainerItem WHERE Name = 'hidden';", "0"))
      << Live("SELECT Name || ' ' || Shared || ' ' || CPath || ' ' || ParentKey FROM ContainerItem WHERE RootKey != 0 "
              "UNION ALL SELECT Name || ' ' || Shared || ' ' || CPath FROM MediaItem;");
  ASSERT_TRUE(WaitScanned(1));
  mContainerB = "tmr/C/MY5/" + Live("SELECT ContainerKey FROM ContainerItem WHERE ParentKey IS NULL AND RootKey = " + mRootB + ";");
  ASSERT_TRUE(Upload("Upload 0")) << ReadFile(mRoot / "err.txt");
  mConfirmed.mUploads.push_back("Upload 0.mp3");
  ASSERT_TRUE(Edit("Edit 0")) << ReadFile(mRoot / "err.txt");
  mConfirmed.mTitle = "Edit 0";
  ResetLive();
  EXPECT_EQ(0, Stop());
  mServer.reset();

  // Kills 1 to 4: during the first scan of A, each once the scan has written a random share of A's rows
  // (each start takes the scan up again from its beginning).
  const long theFilesOfA = static_cast<long>(FilesOnDisk().size()) - 6;  // B holds 6 media files
  const std::string kStateOfA = "SELECT State FROM SharedFolderMaintenance WHERE Path GLOB '*/A/';";
  StartServer();
  ASSERT_TRUE(SetScanInterval());  // the bus is up: the folder is added at once
  int theKills = 0;
  for (int i = 0; i < 4; ++i) {
    const long theShare = 10 + static_cast<long>(theRandom() % static_cast<unsigned>(theFilesOfA * 8 / 10));
    const auto Ask = [&] {
      if (i == 0) return Sarnex("add_shared_folder", mA.string()) == 0;
      StartServer();
      return mPort != 0;
    };
    ASSERT_TRUE(KillWhileHeld(blockfs::Call::Stat, GroupFolders(1, kGroups), Ask, [&] {
      if (Live(kStateOfA) != "2") return false;
      const std::string theRows = Live("SELECT COUNT(*) FROM MediaItem WHERE RootKey = (SELECT RootKey FROM "
                                       "SharedFolderMaintenance WHERE Path GLOB '*/A/');");
      return !theRows.empty() && std::stol(theRows) >= theShare;
    })) << "the scan was not held with " << theShare << " rows written\n" << ReadFile(mRoot / "err.txt");
    CheckAfterKill("scan kill " + std::to_string(++theKills));
    EXPECT_NE("3", Live(kStateOfA)) << "not during the scan";
  }
  StartServer();
  mRootA = Live("SELECT RootKey FROM SharedFolderMaintenance WHERE Path GLOB '*/A/';");
  // Kills 5 to 7: during rescans, each after the library changed on disk (new groups in; then also a folder
  // out; then also a file in an existing folder), once the rescan has changed a random number of rows.
  ASSERT_TRUE(WaitScanned(2)) << ReadFile(mRoot / "err.txt");
  const std::vector<std::string> theNewNames = NewNames("extra.mp3");
  for (int i = 0; i < 3; ++i) {
    for (int g = 0; g < kGroupsPerRescan; ++g) LinkGroup(kGroups + 1 + i * kGroupsPerRescan + g);
    if (i == 1) fs::remove_all(mDiskA / "Pictures" / "Trip 1");
    if (i == 2) fs::copy_file(mB / "song.mp3", mDiskA / "Videos" / "Set 2" / "extra.mp3");
    ASSERT_TRUE(SetScanInterval());
    // Taken once the updater is asked for work (the server is idle before).
    const auto Requests = [&] { return Occurrences(ReadFile(mRoot / "err.txt"), "Requesting operation processing"); };
    const size_t theBefore = Requests();
    const long theRows = RowsOfA();
    const long theSteps = 1 + static_cast<long>(theRandom() % 15);
    ASSERT_TRUE(KillWhileHeld(
        blockfs::Call::Open, theNewNames, [&] { return Command("force_update", "", [&] { return Requests() > theBefore; }); },
        [&] {
          const long theNow = RowsOfA();
          return theNow >= 0 && std::labs(theNow - theRows) >= theSteps;
        }))
        << "the rescan was not held with " << theSteps << " rows changed\n" << ReadFile(mRoot / "err.txt");
    CheckAfterKill("rescan kill " + std::to_string(++theKills));
    EXPECT_EQ("1", Live("SELECT NeedUpdate FROM SharedFolderMaintenance WHERE RootKey = " + mRootA + ";"))
        << "not during the rescan";
    StartServer();
    ASSERT_TRUE(WaitScanned(2)) << ReadFile(mRoot / "err.txt");
  }
  // Kills 8 to 10: during a loop of uploads and edits.
  for (int i = 0; i < 3; ++i) {
    std::atomic<bool> theStop{false};
    std::thread theLoop([&] { UploadLoop(theStop); });
    std::this_thread::sleep_for(milliseconds(300 + theRandom() % 1200));
    Kill();
    theStop = true;
    theLoop.join();
    CheckAfterKill("upload kill " + std::to_string(++theKills));
    StartServer();
  }
  EXPECT_EQ(10, theKills);

  // The last start finishes: every file on disk is listed once, nothing else; the settings hold.
  ASSERT_TRUE(WaitScanned(2)) << ReadFile(mRoot / "err.txt");
  ResetLive();
  EXPECT_EQ(0, Stop());
  mServer.reset();
  CheckAfterKill("clean stop");
  Database theDB(DBFile(), SQLITE_OPEN_READONLY);
  // An upload cut short by a kill keeps its row (marked uploading) until it is resumed or too old; its
  // file is not a finished one.
  std::set<std::string> theOnDisk = FilesOnDisk();
  for (const std::string& theName : Lines(theDB.Text("SELECT Name FROM MediaItem WHERE Uploading != 0;"))) theOnDisk.erase("B/" + theName);
  const std::string thePaths = theDB.Text(
      "WITH RECURSIVE Folder(Key, Path) AS (SELECT ContainerKey, Name FROM ContainerItem WHERE ParentKey IS NULL AND "
      "RootKey != 0 UNION ALL SELECT C.ContainerKey, F.Path || '/' || C.Name FROM ContainerItem C JOIN Folder F ON "
      "C.ParentKey = F.Key) SELECT F.Path || '/' || M.Name FROM MediaItem M JOIN Folder F ON M.ParentKey = F.Key "
      "WHERE M.Uploading = 0 ORDER BY 1;");
  const std::vector<std::string> theRows = Lines(thePaths);
  const std::set<std::string> theListed(theRows.begin(), theRows.end());
  EXPECT_EQ(theRows.size(), theListed.size()) << "a file listed twice";
  EXPECT_EQ(std::to_string(theRows.size()), theDB.Text("SELECT COUNT(*) FROM MediaItem WHERE Uploading = 0;"))
      << "rows outside the tree";
  std::vector<std::string> theMissing, theExtra;
  std::set_difference(theOnDisk.begin(), theOnDisk.end(), theListed.begin(), theListed.end(), std::back_inserter(theMissing));
  std::set_difference(theListed.begin(), theListed.end(), theOnDisk.begin(), theOnDisk.end(), std::back_inserter(theExtra));
  EXPECT_TRUE(theMissing.empty()) << theMissing.size() << " missing, first " << theMissing.front();
  EXPECT_TRUE(theExtra.empty()) << theExtra.size() << " extra, first " << theExtra.front();
  EXPECT_EQ("", theDB.Text("SELECT MediaKey FROM MediaAttribute WHERE MediaKey NOT IN (SELECT MediaKey FROM MediaItem);"));
  EXPECT_EQ("", theDB.Text("SELECT ContainerKey FROM ContainerItem WHERE RootKey != 0 AND CPath IS NULL;"));
}

}  // namespace
