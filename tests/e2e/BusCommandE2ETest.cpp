// The server program driven over the real message bus, as a manager would drive it: a test peer in this
// process (a multi-engine with one end point on the listener address) sends every command and request to
// the server address and reads the replies and events; the command tool sends one as a separate program.
// Runs inside a private network namespace (the bus and the UPnP device use multicast).
#include <gtest/gtest.h>

#include "HelmaroE2E.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "yrMultiMBusEngine.h"

namespace {

using e2e::Clock;
using e2e::HelmaroDeviceTest;
using e2e::kTimeOut;
using e2e::ReadFile;
namespace fs = std::filesystem;

// What a wait gives back when nothing came.
const char* const kNoReply = "(no reply)";

struct Message {
  std::string mSource, mCommand, mArgs;
};

// The test's end point: records every command it receives, in order.
class PeerEndPoint : public yrMBusEndPoint {
public:
  explicit PeerEndPoint(yrMultiMBusEngine* anEngine) : yrMBusEndPoint(anEngine) {}

  using yrMBusEndPoint::HandleMBusCommand;
  void HandleMBusCommand(const char* aSource, const char* aCommand, const char* anArgs, const char*) override {
    {
      std::lock_guard<std::mutex> theLock(mMutex);
      mReceived.push_back(Message{aSource ? aSource : "", aCommand ? aCommand : "", anArgs ? anArgs : ""});
    }
    mChanged.notify_all();
  }

  // Where the next message will be recorded: waits look from a mark on.
  size_t Mark() {
    std::lock_guard<std::mutex> theLock(mMutex);
    return mReceived.size();
  }

  // The index of the first message at or after aFrom named aCommand (and with anArgs unless null), waiting
  // up to aWait; -1 when none came.
  long WaitFor(const std::string& aCommand, const char* anArgs, size_t aFrom,
               std::chrono::milliseconds aWait = kTimeOut) {
    std::unique_lock<std::mutex> theLock(mMutex);
    long theFound = -1;
    mChanged.wait_for(theLock, aWait, [&] {
      for (size_t i = aFrom; i < mReceived.size(); i++) {
        if (mReceived[i].mCommand == aCommand && (anArgs == nullptr || mReceived[i].mArgs == anArgs)) {
          theFound = static_cast<long>(i);
          return true;
        }
      }
      return false;
    });
    return theFound;
  }

  Message At(long anIndex) {
    std::lock_guard<std::mutex> theLock(mMutex);
    return mReceived.at(static_cast<size_t>(anIndex));
  }

  // The protocol messages from aFrom on (the bus library's own "mbus." ones left out).
  std::vector<Message> Since(size_t aFrom) {
    std::lock_guard<std::mutex> theLock(mMutex);
    std::vector<Message> theMessages;
    for (size_t i = aFrom; i < mReceived.size(); i++)
      if (mReceived[i].mCommand.rfind("mbus.", 0) != 0) theMessages.push_back(mReceived[i]);
    return theMessages;
  }

private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<Message> mReceived;
};

std::string Describe(const std::vector<Message>& aMessages) {
  std::string theText;
  for (const Message& m : aMessages) theText += "[" + m.mCommand + " '" + m.mArgs + "' from " + m.mSource + "] ";
  return theText;
}

struct Counts {
  long mPictures = -1, mMusic = -1, mVideos = -1, mPlaylists = -1;
  bool operator==(const Counts& o) const {
    return mPictures == o.mPictures && mMusic == o.mMusic && mVideos == o.mVideos && mPlaylists == o.mPlaylists;
  }
};

// "p,m,v,l"; all -1 when the text is not four decimals.
Counts ParseCounts(const std::string& aText) {
  std::smatch theMatch;
  Counts theCounts;
  if (std::regex_match(aText, theMatch, std::regex("([0-9]+),([0-9]+),([0-9]+),([0-9]+)"))) {
    theCounts.mPictures = std::stol(theMatch[1]);
    theCounts.mMusic = std::stol(theMatch[2]);
    theCounts.mVideos = std::stol(theMatch[3]);
    theCounts.mPlaylists = std::stol(theMatch[4]);
  }
  return theCounts;
}

std::string CountsText(const Counts& c) {
  return std::to_string(c.mPictures) + "," + std::to_string(c.mMusic) + "," + std::to_string(c.mVideos) + "," +
         std::to_string(c.mPlaylists);
}

// TotalMatches of a Browse answer, -1 when there is none.
int TotalMatches(const std::string& anAnswer) {
  std::smatch theMatch;
  if (!std::regex_search(anAnswer, theMatch, std::regex("<TotalMatches>([0-9]+)</TotalMatches>"))) return -1;
  return std::stoi(theMatch[1]);
}

// The command tool as a child; its exit code (-1 when it did not end in time or ended by a signal).
int RunSarnex(const std::vector<std::string>& anArgs, const fs::path& anOut) {
  std::vector<std::string> theArgs = {SARNEX_PATH};
  theArgs.insert(theArgs.end(), anArgs.begin(), anArgs.end());
  std::vector<char*> theArgv;
  for (std::string& theArg : theArgs) theArgv.push_back(&theArg[0]);
  theArgv.push_back(nullptr);
  posix_spawn_file_actions_t theActions;
  posix_spawn_file_actions_init(&theActions);
  posix_spawn_file_actions_addopen(&theActions, 1, anOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&theActions, 1, 2);
  pid_t thePid = -1;
  const int theSpawn = posix_spawn(&thePid, SARNEX_PATH, &theActions, nullptr, theArgv.data(), environ);
  posix_spawn_file_actions_destroy(&theActions);
  if (theSpawn != 0) return -1;
  int theCode = -1;
  const bool fEnded = e2e::WaitUntil([&] {
    int theStatus = 0;
    if (waitpid(thePid, &theStatus, WNOHANG) != thePid) return false;
    theCode = WIFEXITED(theStatus) ? WEXITSTATUS(theStatus) : -1;
    return true;
  });
  if (!fEnded) {
    kill(thePid, SIGKILL);
    waitpid(thePid, nullptr, 0);
  }
  return theCode;
}

// The server with the content plug-in and its own brand; the peer is on the bus before the server starts,
// so it sees "app_started".
class BusCommandTest : public HelmaroDeviceTest {
protected:
  void SetUp() override {
    HelmaroDeviceTest::SetUp();
    mBrand = "bus" + std::to_string(getpid());
    mServerAddress = mBrand + ":mediaserver";
    mListenerAddress = mServerAddress + ":listener";
    mDir = (mRoot / "media").string();
    fs::create_directories(mDir);
    for (const char* theName : {"song.mp3", "track.flac", "clip.mp4", "cover.jpg", "list.m3u"})
      fs::copy_file(fs::path(DMS_MEDIA_FIXTURES) / theName, fs::path(mDir) / theName);

    mPeer.RegisterMBus((mListenerAddress + " " + mBrand + ":testpeer").c_str(), false);
    ASSERT_EQ(0, mEngine.Setup());
    ASSERT_EQ(0, mEngine.Go(4));
  }
  void TearDown() override {
    mServer.reset();
    mEngine.Terminate();
    HelmaroDeviceTest::TearDown();
  }

  // Starts the server and waits for its "app_started"; the web-server port in mPort. With afKeepData
  // false the settings are written afresh (and the database of an earlier run goes).
  void StartServer(bool afKeepData = false) {
    if (!afKeepData) {
      WriteConfig(0, DMS_PLUGIN_DIR);
      std::ofstream(mRoot / "ConfigPath.ini") << "[Paths]\nReadOnly=" << (mRoot / "config").string()
                                              << "\nReadWrite=" << (mRoot / "data").string() << "\n\n[MBus]\nBrand="
                                              << mBrand << "\n";
    }
    const size_t theMark = mPeer.Mark();
    Start();
    mPort = WaitForPort();
    ASSERT_NE(0, mPort) << Err();
    const long theStarted = mPeer.WaitFor("app_started", nullptr, theMark);
    ASSERT_NE(-1, theStarted) << Err();
    EXPECT_EQ(mServerAddress, mPeer.At(theStarted).mArgs);
    EXPECT_NE(std::string::npos, mPeer.At(theStarted).mSource.find(mServerAddress));
  }

  std::string Err() const { return ReadFile(mRoot / "err.txt"); }

  void Send(const std::string& aCommand, const std::string& anArgs) {
    ASSERT_TRUE(mPeer.SendMBusCommand(mServerAddress.c_str(), aCommand.c_str(), anArgs.c_str()));
  }

  // Sends a request and waits for its reply; the reply's argument, or kNoReply.
  std::string Ask(const std::string& aRequest, const std::string& anArgs, const std::string& aReply) {
    const size_t theMark = mPeer.Mark();
    Send(aRequest, anArgs);
    const long theFound = mPeer.WaitFor(aReply, nullptr, theMark);
    return theFound < 0 ? kNoReply : mPeer.At(theFound).mArgs;
  }
  std::string ScanInterval() { return Ask("get_scan_interval", "", "scan_interval"); }
  std::string FolderList(const std::string& anArgs) { return Ask("get_shared_folder_list", anArgs, "shared_folder_list"); }
  std::string MediaCount(const std::string& anArgs) { return Ask("get_shared_media_count", anArgs, "shared_media_count"); }

  // Asks aRequest until its reply is anExpected (bounded by aWait); the last reply.
  std::string AskUntil(const std::string& aRequest, const std::string& anArgs, const std::string& aReply,
                       const std::string& anExpected, std::chrono::milliseconds aWait = kTimeOut) {
    std::string theLast;
    for (const auto theEnd = Clock::now() + aWait; Clock::now() < theEnd;) {
      theLast = Ask(aRequest, anArgs, aReply);
      if (theLast == anExpected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return theLast;
  }

  // Sends a command that starts a database update: "updating" "start", then "updating" "stop".
  void ExpectUpdate(const std::string& aCommand, const std::string& anArgs) {
    SCOPED_TRACE(aCommand + " '" + anArgs + "'");
    const size_t theMark = mPeer.Mark();
    Send(aCommand, anArgs);
    const long theStart = mPeer.WaitFor("updating", "start", theMark);
    ASSERT_NE(-1, theStart) << Describe(mPeer.Since(theMark));
    EXPECT_NE(-1, mPeer.WaitFor("updating", "stop", static_cast<size_t>(theStart) + 1))
        << Describe(mPeer.Since(theMark));
  }

  // Sends a command that has no reply; a request sent after it is answered, and is all that came.
  void ExpectNoReply(const std::string& aCommand, const std::string& anArgs) {
    const size_t theMark = mPeer.Mark();
    Send(aCommand, anArgs);
    EXPECT_NE(kNoReply, ScanInterval()) << Err();
    const std::vector<Message> theMessages = mPeer.Since(theMark);
    ASSERT_EQ(1u, theMessages.size()) << Describe(theMessages);
    EXPECT_EQ("scan_interval", theMessages[0].mCommand);
  }

  // Shares mDir and waits for its scan; its counts.
  Counts ShareDir() {
    ExpectUpdate("add_shared_folder", mDir);
    const Counts theCounts = ParseCounts(MediaCount(""));
    EXPECT_GE(theCounts.mPictures, 1);
    EXPECT_GE(theCounts.mMusic, 2);
    EXPECT_GE(theCounts.mVideos, 1);
    EXPECT_GE(theCounts.mPlaylists, 0);
    return theCounts;
  }

  std::string RWSetting(const char* aFile) const { return ReadFile(mRoot / "data" / aFile); }

  std::string mBrand, mServerAddress, mListenerAddress, mDir;
  unsigned short mPort = 0;
  yrMultiMBusEngine mEngine{false};
  PeerEndPoint mPeer{&mEngine};
};

TEST_F(BusCommandTest, ScanIntervalMediaTypeAndPinRoundTrip) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  EXPECT_EQ("-1", ScanInterval());

  // Each set followed by a get: below the minimum reads as the minimum, 0 and negatives mean none,
  // unreadable texts change nothing.
  struct Case {
    const char* mSet;
    const char* mGet;
  };
  constexpr Case kScanCases[] = {{"100", "300"}, {"600", "600"}, {"0", "-1"},  {"-5", "-1"},
                                 {"900", "900"}, {"abc", "900"}, {"", "900"}};
  for (const Case& c : kScanCases) {
    SCOPED_TRACE(c.mSet);
    Send("set_scan_interval", c.mSet);
    EXPECT_EQ(c.mGet, ScanInterval());
  }
  Send("set_scan_interval", "100");
  EXPECT_EQ("300", ScanInterval());
  EXPECT_NE(std::string::npos, RWSetting("TamarelDataBase.ini").find("ScanInterval=100")) << RWSetting("TamarelDataBase.ini");

  // Media types: 1 video, 2 music, 4 picture.
  EXPECT_EQ("7", Ask("get_media_type", "", "media_type"));
  Send("set_media_type", "5");
  EXPECT_EQ("5", Ask("get_media_type", "", "media_type"));
  EXPECT_NE(std::string::npos, RWSetting("TamarelDataBase.ini").find("Music=0")) << RWSetting("TamarelDataBase.ini");
  Send("set_media_type", "x");
  EXPECT_EQ("5", Ask("get_media_type", "", "media_type"));

  // The PIN: the default until one is stored; stored obfuscated; an empty one changes nothing.
  EXPECT_EQ("7315", Ask("get_pin_code", "", "pin_code"));
  Send("set_pin_code", "2468");
  EXPECT_EQ("2468", Ask("get_pin_code", "", "pin_code"));
  EXPECT_NE(std::string::npos, RWSetting("SorvaneSettings.ini").find("PinCode=")) << RWSetting("SorvaneSettings.ini");
  EXPECT_EQ(std::string::npos, RWSetting("SorvaneSettings.ini").find("2468")) << RWSetting("SorvaneSettings.ini");
  Send("set_pin_code", "");
  EXPECT_EQ("2468", Ask("get_pin_code", "", "pin_code"));
  EXPECT_EQ(0, Stop());
}

// Numbers on the bus are plain decimals: anything else leaves the setting as it was.
TEST_F(BusCommandTest, BadNumbersChangeNothing) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  Send("set_scan_interval", "600");
  ASSERT_EQ("600", ScanInterval());
  Send("set_media_type", "5");
  ASSERT_EQ("5", Ask("get_media_type", "", "media_type"));

  const std::string kLong(4096, '7');
  const std::string kCases[] = {"",     "abc",  "+3",          " 3",   "3 ",    "3 3", "(3)",
                                "\xEF\xBC\x93" /* fullwidth 3 */, "3\xC3\xA9", "0x3", kLong};
  for (const std::string& theCase : kCases) {
    SCOPED_TRACE("'" + theCase.substr(0, 16) + "'");
    Send("set_scan_interval", theCase);
    EXPECT_EQ("600", ScanInterval());
    Send("set_media_type", theCase);
    EXPECT_EQ("5", Ask("get_media_type", "", "media_type"));
  }
  // A negative mask is no mask.
  Send("set_media_type", "-1");
  EXPECT_EQ("5", Ask("get_media_type", "", "media_type"));
  EXPECT_EQ(0, Stop());
}

TEST_F(BusCommandTest, SharedFolderListCountsAndLocks) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  const Counts theCounts = ShareDir();
  const std::string theDir = mDir + "/";

  struct ListCase {
    const char* mArgs;
    bool mfWithLock;
  };
  constexpr ListCase kLists[] = {{"parental_lock", true}, {"", false}, {"PARENTAL_LOCK", false}, {"Parental_Lock", false}};
  for (const ListCase& c : kLists) {
    SCOPED_TRACE(c.mArgs);
    EXPECT_EQ(theDir + (c.mfWithLock ? "|0|" : "|"), FolderList(c.mArgs));
  }

  EXPECT_EQ(CountsText(theCounts), MediaCount(theDir));
  EXPECT_EQ("", MediaCount("/nowhere/"));

  // Locks are done by the updater: the flag shows within a few seconds.
  const std::chrono::seconds kLockWait(5);
  Send("lock_shared_folder", mDir);
  EXPECT_EQ(theDir + "|1|", AskUntil("get_shared_folder_list", "parental_lock", "shared_folder_list", theDir + "|1|", kLockWait));
  Send("unlock_shared_folder", mDir);
  EXPECT_EQ(theDir + "|0|", AskUntil("get_shared_folder_list", "parental_lock", "shared_folder_list", theDir + "|0|", kLockWait));
  Send("lock_shared_folder", mDir);
  EXPECT_EQ(theDir + "|1|", AskUntil("get_shared_folder_list", "parental_lock", "shared_folder_list", theDir + "|1|", kLockWait));
  Send("reset_shared_folders_lock", "");
  EXPECT_EQ(theDir + "|0|", AskUntil("get_shared_folder_list", "parental_lock", "shared_folder_list", theDir + "|0|", kLockWait));
  EXPECT_EQ(0, Stop());
}

// Folder arguments that name no shared folder change nothing; counts of no folder are an empty text.
TEST_F(BusCommandTest, UnknownFoldersChangeNothing) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  const Counts theCounts = ShareDir();
  const std::string theDir = mDir + "/";
  const std::string theList = theDir + "|0|";

  const std::string kLong = "/" + std::string(4095, 'd');
  struct Case {
    const char* mCommand;
    std::string mArgs;
  };
  const Case kCases[] = {
      {"remove_shared_folder", "/nowhere/"}, {"remove_shared_folder", ""},      {"remove_shared_folder", kLong},
      {"remove_shared_folder", "(" + theDir + ")"}, {"add_shared_folder", ""}, {"lock_shared_folder", "/nowhere/"},
      {"lock_shared_folder", ""},            {"lock_shared_folder", " " + theDir}, {"unlock_shared_folder", "/nowhere/"},
      {"update_path", "/nowhere/"},          {"set_upnpshared", "/nowhere/x.mp3"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.mCommand) + " '" + c.mArgs.substr(0, 40) + "'");
    Send(c.mCommand, c.mArgs);
    EXPECT_EQ(theList, FolderList("parental_lock"));
  }
  // Let the updater run whatever was queued, then nothing has moved.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(theList, FolderList("parental_lock")) << Err();
  EXPECT_EQ(CountsText(theCounts), MediaCount(""));

  const std::string kCountCases[] = {"/nowhere/", "nowhere", " " + theDir, "(" + theDir + ")", kLong,
                                     "/n\xC3\xA9" "ant/", "\xFF/"};
  for (const std::string& theCase : kCountCases) {
    SCOPED_TRACE("'" + theCase.substr(0, 40) + "'");
    EXPECT_EQ("", MediaCount(theCase));
  }
  EXPECT_EQ(0, Stop());
}

// A clear drops every shared folder before it shares the one named: a folder that is not there, or a
// file, is refused before anything goes, from the bus as from the command line.
TEST_F(BusCommandTest, ClearWithoutItsFolderChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  const Counts theCounts = ShareDir();
  const std::string theList = mDir + "/|0|";
  const int theAll = TotalMatches(e2e::Browse(mPort, "tmr/C/BI2"));
  ASSERT_GT(theAll, 0);
  auto ExpectUnchanged = [&] {
    EXPECT_EQ(theList, FolderList("parental_lock")) << Err();
    EXPECT_EQ(CountsText(theCounts), MediaCount(""));
    EXPECT_EQ(theAll, TotalMatches(e2e::Browse(mPort, "tmr/C/BI2")));
  };

  const std::string kPaths[] = {(mRoot / "nowhere").string(), mDir + "/song.mp3", mDir + "/song.mp3/"};
  for (const std::string& thePath : kPaths) {
    SCOPED_TRACE(thePath);
    Send("clear_database", thePath);
    EXPECT_TRUE(mServer->WaitForOutput("Clear of the database refused: '" + thePath + "' is not an existing folder"))
        << Err();
  }
  // Let the updater run whatever was queued, then nothing has moved.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ExpectUnchanged();
  EXPECT_EQ(0, Stop());

  // The same from the command line, on the database the first run left.
  for (const std::string& thePath : {kPaths[0], kPaths[1]}) {
    SCOPED_TRACE(thePath);
    mServerArgs = {"-clear_database", thePath};
    mServer.reset();
    ASSERT_NO_FATAL_FAILURE(StartServer(true));
    EXPECT_TRUE(mServer->WaitForOutput("Clear of the database refused: '" + thePath + "' is not an existing folder"))
        << Err();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ExpectUnchanged();
    EXPECT_EQ(0, Stop());
  }
}

TEST_F(BusCommandTest, UpdatesRescanSharingAndRemoval) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  Counts theCounts = ShareDir();
  const std::string theDir = mDir + "/";

  // One item leaves "All Media" when unshared and comes back.
  const int theAll = TotalMatches(e2e::Browse(mPort, "tmr/C/BI2"));
  ASSERT_GT(theAll, 0);
  auto WaitForAll = [&](int anExpected) {
    int theLast = -1;
    for (const auto theEnd = Clock::now() + kTimeOut; Clock::now() < theEnd && theLast != anExpected;) {
      theLast = TotalMatches(e2e::Browse(mPort, "tmr/C/BI2"));
      if (theLast != anExpected) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return theLast;
  };
  const std::string theFile = mDir + "/clip.mp4";
  Send("unset_upnpshared", theFile);
  EXPECT_EQ(theAll - 1, WaitForAll(theAll - 1));
  Send("set_upnpshared", theFile);
  EXPECT_EQ(theAll, WaitForAll(theAll));

  // Each update road counts a picture added just before it.
  struct Road {
    const char* mCommand;
    bool mfDir;
    const char* mNewFile;
  };
  constexpr Road kRoads[] = {{"update_path", true, "pic.png"}, {"path_changed", true, "pic.gif"},
                             {"force_update", false, "pic.bmp"}};
  for (const Road& r : kRoads) {
    SCOPED_TRACE(r.mCommand);
    fs::copy_file(fs::path(DMS_MEDIA_FIXTURES) / r.mNewFile, fs::path(mDir) / r.mNewFile);
    ExpectUpdate(r.mCommand, r.mfDir ? mDir : "");
    theCounts.mPictures++;
    EXPECT_EQ(CountsText(theCounts), AskUntil("get_shared_media_count", "", "shared_media_count", CountsText(theCounts)));
  }

  // Clearing and rebuilding end with the same content.
  ExpectUpdate("clear_database", mDir);
  EXPECT_EQ(CountsText(theCounts), AskUntil("get_shared_media_count", "", "shared_media_count", CountsText(theCounts)));
  ExpectUpdate("rebuild_database", "");
  EXPECT_EQ(CountsText(theCounts), AskUntil("get_shared_media_count", "", "shared_media_count", CountsText(theCounts)));

  ExpectUpdate("remove_shared_folder", mDir);
  EXPECT_EQ("", AskUntil("get_shared_folder_list", "", "shared_folder_list", ""));
  EXPECT_EQ("0,0,0,0", AskUntil("get_shared_media_count", "", "shared_media_count", "0,0,0,0"));
  EXPECT_EQ(0, Stop());
}

// Folder names pass through the bus as they are; the command tool sends one too, and refuses
// unbalanced parentheses itself.
TEST_F(BusCommandTest, FolderNamesArriveIntact) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  const std::string kNames[] = {"My Music", "Live (2019)", "Mus\xC3\xADk \xE9\x9F\xB3\xE6\xA5\xBD", "((a) (b))"};
  std::string theExpected;
  std::vector<std::string> thePaths;
  for (const std::string& theName : kNames) {
    const fs::path thePath = mRoot / theName;
    fs::create_directories(thePath);
    fs::copy_file(fs::path(DMS_MEDIA_FIXTURES) / "cover.jpg", thePath / "cover.jpg");
    thePaths.push_back(thePath.string() + "/");
  }
  for (const std::string& thePath : thePaths) ExpectUpdate("add_shared_folder", thePath.substr(0, thePath.size() - 1));
  std::sort(thePaths.begin(), thePaths.end());
  for (const std::string& thePath : thePaths) theExpected += thePath + "|";
  EXPECT_EQ(theExpected, FolderList(""));

  const fs::path theSarnexDir = mRoot / "By Sarnex (live)";
  fs::create_directories(theSarnexDir);
  const fs::path theOut = mRoot / "sarnex.txt";
  EXPECT_EQ(0, RunSarnex({"-d", mServerAddress, "-c", "add_shared_folder", "-a", theSarnexDir.string()}, theOut))
      << ReadFile(theOut);
  const std::string theWanted = theSarnexDir.string() + "/|";
  std::string theList;
  for (const auto theEnd = Clock::now() + kTimeOut; Clock::now() < theEnd;) {
    theList = FolderList("");
    if (theList.find(theWanted) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_NE(std::string::npos, theList.find(theWanted)) << theList;

  const size_t theMark = mPeer.Mark();
  EXPECT_EQ(2, RunSarnex({"-d", mServerAddress, "-c", "add_shared_folder", "-a", (mRoot / "Live (2019").string()},
                         theOut))
      << ReadFile(theOut);
  EXPECT_EQ(theList, FolderList(""));
  // Only the list's reply came (the scan of the folder the tool added may still report its progress).
  std::vector<Message> theReplies = mPeer.Since(theMark);
  theReplies.erase(std::remove_if(theReplies.begin(), theReplies.end(),
                                  [](const Message& m) { return m.mCommand == "updating"; }),
                   theReplies.end());
  EXPECT_EQ(1u, theReplies.size()) << Describe(theReplies);
  EXPECT_EQ(0, Stop());
}

TEST_F(BusCommandTest, FriendlyNameAndExternalAddress) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  ExpectNoReply("setfriendlyname", "Den");
  EXPECT_TRUE(e2e::WaitUntil([&] { return RWSetting("SorvaneServer.ini").find("FriendlyName=Den\n") != std::string::npos; }))
      << RWSetting("SorvaneServer.ini");

  // Names that would make the device description unreadable are not saved. (An argument is list text:
  // every sender keeps its parentheses balanced, as the command tool checks.)
  const std::string kBadNames[] = {"",       "Bad\x01Name", "Tab\tName", "Line\nBreak", "Del\x7f",
                                   "\xC3" "A", "\xFF\xFE",  "Cut\xE2\x82"};
  for (const std::string& theName : kBadNames) {
    SCOPED_TRACE(::testing::PrintToString(theName));
    ExpectNoReply("setfriendlyname", theName);
    const std::string theSettings = RWSetting("SorvaneServer.ini");
    EXPECT_NE(std::string::npos, theSettings.find("FriendlyName=Den\n")) << theSettings;
  }

  // Text that would break the argument list never leaves the sender, and takes no other command down.
  for (const char* theName : {"Open (", "\xC3(", "Quote \"", ") (", "\xC3(Den)"}) {
    SCOPED_TRACE(theName);
    ExpectNoReply("setfriendlyname", theName);
    EXPECT_NE(std::string::npos, RWSetting("SorvaneServer.ini").find("FriendlyName=Den\n"));
  }

  for (const char* theInfo : {"127.0.0.1=127.0.0.2", "junk", ""}) {
    SCOPED_TRACE(theInfo);
    ExpectNoReply("set_external_ip", theInfo);
  }
  EXPECT_EQ(0, Stop());
}

// Names are compared exactly: others are logged and not answered, and the server goes on.
TEST_F(BusCommandTest, UnknownNamesAreLoggedAndNotAnswered) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  constexpr const char* kNames[] = {"status", "EXIT", "QUIT", "Get_scan_interval"};
  const size_t theMark = mPeer.Mark();
  for (const char* theName : kNames) Send(theName, "");
  // Nothing comes back: wait the time a manager waits for a reply.
  EXPECT_EQ(-1, mPeer.WaitFor("scan_interval", nullptr, theMark, std::chrono::seconds(2)));
  EXPECT_TRUE(mPeer.Since(theMark).empty()) << Describe(mPeer.Since(theMark));
  for (const char* theName : {"status", "EXIT", "QUIT", "Get_scan_interval"}) {
    SCOPED_TRACE(theName);
    EXPECT_TRUE(mServer->WaitForOutput(std::string("MediaServer: Unknown MBus request '") + theName + "'")) << Err();
  }
  EXPECT_EQ("-1", ScanInterval());
  EXPECT_EQ(0, Stop());
}

TEST_F(BusCommandTest, QuitAndExitStopWithCodeZero) {
  for (const char* theCommand : {"quit", "exit"}) {
    SCOPED_TRACE(theCommand);
    ASSERT_NO_FATAL_FAILURE(StartServer());
    const size_t theMark = mPeer.Mark();
    Send(theCommand, "");
    EXPECT_NE(-1, mPeer.WaitFor("app_stopped", (mServerAddress + ",0").c_str(), theMark))
        << Describe(mPeer.Since(theMark));
    EXPECT_EQ(0, mServer->Wait()) << Err();
    mServer.reset();
  }
}

// "restart" stops the module and starts it again in the same process.
TEST_F(BusCommandTest, RestartReportsStoppedThenStarted) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  const size_t theMark = mPeer.Mark();
  Send("restart", "");
  const long theStopped = mPeer.WaitFor("app_stopped", (mServerAddress + ",0").c_str(), theMark);
  ASSERT_NE(-1, theStopped) << Describe(mPeer.Since(theMark)) << Err();
  const long theStarted = mPeer.WaitFor("app_started", mServerAddress.c_str(), static_cast<size_t>(theStopped) + 1);
  ASSERT_NE(-1, theStarted) << Describe(mPeer.Since(theMark)) << Err();
  // Still the first process: it answers and ends on request.
  EXPECT_EQ("-1", ScanInterval());
  const size_t theQuit = mPeer.Mark();
  Send("quit", "");
  EXPECT_NE(-1, mPeer.WaitFor("app_stopped", (mServerAddress + ",0").c_str(), theQuit));
  EXPECT_EQ(0, mServer->Wait()) << Err();
}

}  // namespace
