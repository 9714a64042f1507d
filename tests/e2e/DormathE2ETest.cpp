// A program linking the manager library drives the real server: start, settings, folders, counts,
// database, restart, stop, and a killed server seen through the status ping.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Dormath.h"
#include "yrLog.h"
#include "yrProcess.h"

// Runs the real server, or the command tool in its place, against a manager object and judges it
// by three things: return codes, the changes the manager reports, and process exits. Each test
// works through one fixture, which builds a private directory tree with its own configuration and
// bus brand before the manager is made. Callbacks append to a mutex-guarded record that is not
// cleared during a test. A step therefore notes the record's length, issues its command, then
// waits for the expected change from that index on. What is not reported as a change is polled
// with a time limit.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// What the manager reports: its change callbacks and its own log lines.
class Watcher {
public:
  // Runs on the manager's bus thread while the test thread waits, so the record is written under
  // the lock and waiters are woken after each entry.
  static void sOnChange(void* aUser, const char* aKey, const char* aValue) {
    Watcher* theSelf = static_cast<Watcher*>(aUser);
    // The exchange disarms the flag, so one arming gives one getter call, in the first change that
    // follows. It also keeps mManager, which is null until SetUp has built the manager, from being
    // used before a test arms the flag.
    if (theSelf->mGetterFromCallback.exchange(false)) {
      // A getter on the bus thread must give up at once instead of stalling the bus.
      const Clock::time_point theStart = Clock::now();
      unsigned theValue = 0;
      theSelf->mGetterResult = theSelf->mManager->GetUpdateInterval(&theValue);
      theSelf->mGetterTook = Clock::now() - theStart;
    }
    // The getter above runs before this lock is taken, so waiters can still read the record while
    // it is under way.
    std::lock_guard<std::mutex> theLock(theSelf->mLock);
    theSelf->mChanges.push_back(std::string(aKey) + "=" + aValue);
    theSelf->mChanged.notify_all();
  }
  static void sOnLog(int, int, const char*, int, const char* aText, void* aUser) {
    Watcher* theSelf = static_cast<Watcher*>(aUser);
    std::lock_guard<std::mutex> theLock(theSelf->mLock);
    theSelf->mLog.push_back(aText);
    theSelf->mChanged.notify_all();
  }
  // Take the mark before issuing a command: a change reported while the command is still returning
  // then lies at or after the mark and is found.
  size_t Mark() {
    std::lock_guard<std::mutex> theLock(mLock);
    return mChanges.size();
  }
  // The index of aChange at or after aFrom (bounded wait), or -1.
  long WaitFor(const std::string& aChange, size_t aFrom, std::chrono::seconds aLimit = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> theLock(mLock);
    long theFound = -1;
    // The predicate is tested before the first sleep, so a change that is already recorded returns
    // at once. Log lines wake this wait too; it then just searches again.
    mChanged.wait_for(theLock, aLimit, [&] {
      for (size_t i = aFrom; i < mChanges.size(); ++i)
        if (mChanges[i] == aChange) {
          theFound = static_cast<long>(i);
          return true;
        }
      return false;
    });
    return theFound;
  }
  // The PID of the last "Server process N started" line after anOld (bounded wait), or -1.
  int WaitForStartedPID(int anOld) {
    std::unique_lock<std::mutex> theLock(mLock);
    int thePID = -1;
    mChanged.wait_for(theLock, std::chrono::seconds(10), [&] {
      const std::regex thePattern("Server process ([0-9]+) started");
      // The log keeps the lines of earlier starts, so anOld is skipped. The loop runs to the end
      // without a break, which makes the last match win.
      for (const std::string& theLine : mLog) {
        std::smatch theMatch;
        if (std::regex_search(theLine, theMatch, thePattern) && std::stoi(theMatch[1]) != anOld)
          thePID = std::stoi(theMatch[1]);
      }
      return thePID > 0;
    });
    return thePID;
  }
  std::vector<std::string> Since(size_t aMark) {
    std::lock_guard<std::mutex> theLock(mLock);
    // The clamp keeps the start iterator inside the vector; a mark past the end gives an empty
    // result.
    return std::vector<std::string>(mChanges.begin() + static_cast<long>(std::min(aMark, mChanges.size())), mChanges.end());
  }
  std::string Describe() {
    std::lock_guard<std::mutex> theLock(mLock);
    std::string theText;
    for (const std::string& theChange : mChanges) theText += theChange + "; ";
    return theText;
  }

  Dormath* mManager = nullptr;
  std::atomic<bool> mGetterFromCallback{false};
  std::atomic<int> mGetterResult{-1};
  // Not atomic: the bus thread writes it before recording the change under mLock, so it may be
  // read once WaitFor has returned that change.
  Clock::duration mGetterTook{};

private:
  std::mutex mLock;
  std::condition_variable mChanged;
  std::vector<std::string> mChanges;
  std::vector<std::string> mLog;
};

// Polls every 50 ms and asks once more after the deadline, so aDone runs at least once even with a
// limit of zero. It stops at the first true, which matters for conditions that can succeed only
// once, such as reaping a child.
template <class Done>
bool WaitUntil(Done aDone, std::chrono::milliseconds aLimit = std::chrono::seconds(20)) {
  for (const auto theEnd = Clock::now() + aLimit; Clock::now() < theEnd;) {
    if (aDone()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return aDone();
}

// The order audio, video, picture, playlist is shared by the brace-initialised expectations and
// the printed form: Counts{2, 1, 2, 1} shows as 2/1/2/1 in a failure message.
struct Counts {
  unsigned mAudio = 0, mVideo = 0, mPicture = 0, mPlaylist = 0;
  bool operator==(const Counts& o) const {
    return mAudio == o.mAudio && mVideo == o.mVideo && mPicture == o.mPicture && mPlaylist == o.mPlaylist;
  }
};
std::ostream& operator<<(std::ostream& aStream, const Counts& c) {
  return aStream << c.mAudio << "/" << c.mVideo << "/" << c.mPicture << "/" << c.mPlaylist;
}

// Gives each test a fresh tree and a manager, but no server: a test calls Start() or puts the
// command tool in the server's place. TearDown undoes the process-wide changes, namely
// environment, working directory and log sink, so that the next test starts clean.
class DormathE2ETest : public ::testing::Test {
protected:
  void SetUp() override {
    std::random_device theRandom;
    mRoot = fs::temp_directory_path() / ("dormath-e2e-" + std::to_string(theRandom()));
    mA = mRoot / "media" / "A";
    mB = mRoot / "media" / "B (live)";
    mUnshared = mRoot / "media" / "C";
    for (const fs::path& theDir : {mRoot / "config", mRoot / "data", mA, mB, mUnshared}) fs::create_directories(theDir);
    // These files fix the counts expected later: two audio, one video, two pictures and one
    // playlist in A, then one audio and one picture in B.
    for (const char* theName : {"song.mp3", "track.flac", "clip.mp4", "cover.jpg", "exif.jpg", "list.m3u"})
      fs::copy_file(fs::path(DMS_MEDIA_FIXTURES) / theName, mA / theName);
    for (const char* theName : {"notag.mp3", "pic.png"}) fs::copy_file(fs::path(DMS_MEDIA_FIXTURES) / theName, mB / theName);
    fs::copy_file(fs::path(DMS_MEDIA_FIXTURES) / "pic.gif", mUnshared / "pic.gif");

    // The process ID in the brand keeps test processes that run at the same time on different bus
    // names.
    mBrand = "dormath" + std::to_string(getpid());
    std::ofstream(mRoot / "ConfigPath.ini") << "[Paths]\nReadOnly=" << (mRoot / "config").string()
                                            << "\nReadWrite=" << (mRoot / "data").string() << "\n\n[MBus]\nBrand="
                                            << mBrand << "\n";
    std::ofstream(mRoot / "config" / "SorvaneServer.ini")
        << "[UPnP]\nFriendlyName=E2E Server\n\n[WebServer]\nPort=0\n\n[Plugins]\nPath=" << DMS_PLUGIN_DIR << "\n";
    // Only A is configured. B is added by a test, and C stays unshared to serve as the folder the
    // server does not know.
    std::ofstream(mRoot / "config" / "TamarelDataBase.ini") << "[Tamarel]\nDefaultFolders=" << mA.string() << "\n";

    // The server inherits the manager's environment and working directory.
    mOldDir = fs::current_path();
    setenv("YR_CONFIG_PATH_FILE", (mRoot / "ConfigPath.ini").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", mRoot.c_str(), 1);
    fs::current_path(mRoot);
    // The sink is set before the manager exists so that its earliest log lines are caught as well.
    yrLog_SetSink(&Watcher::sOnLog, &mWatcher);
    mManager.reset(new Dormath(&Watcher::sOnChange, &mWatcher));
    mWatcher.mManager = mManager.get();
  }
  void TearDown() override {
    // The check for a positive PID is essential: mPID is -1 when no server was started, and kill
    // with -1 signals every process the user may signal. Signal 0 only asks whether the process
    // exists.
    if (mPID > 0 && kill(mPID, 0) == 0) {
      kill(mPID, SIGKILL);
      yrProcess_WaitForExit(mPID, 10000, nullptr);
    }
    // The manager goes first, while the watcher its callbacks point to is still alive; only then
    // is the log sink removed.
    mManager.reset();
    yrLog_SetSink(nullptr, nullptr);
    // Leaves the temporary tree before it is deleted.
    fs::current_path(mOldDir);
    unsetenv("YR_CONFIG_PATH_FILE");
    unsetenv("XDG_RUNTIME_DIR");
    fs::remove_all(mRoot);
  }

  // Starts the server and waits until it runs and its service state is known.
  void Start() {
    const size_t theMark = mWatcher.Mark();
    ASSERT_EQ(0, mManager->StartDMS(HELMARO_PATH, "-s"));
    // The previous PID is passed on so that the log line of an earlier server is not taken for the
    // new one; on the first start it is -1 and excludes nothing.
    const int theOld = mPID;
    mPID = mWatcher.WaitForStartedPID(theOld);
    ASSERT_GT(mPID, 0);
    ASSERT_NE(-1, mWatcher.WaitFor("status=running", theMark)) << mWatcher.Describe();
    ASSERT_TRUE(WaitUntil([&] { return mManager->IsRunning(); }));
  }

  // The folder as the server stores it.
  static std::string Stored(const fs::path& aDir) { return aDir.string() + "/"; }

  // Pairs of path and locked flag, sorted so that comparisons do not depend on the order the
  // server lists them in. EXPECT is used because fatal assertions need a void function; a failed
  // call is recorded and gives an empty list.
  std::vector<std::pair<std::string, bool>> Folders() {
    yrPtrList* theList = nullptr;
    std::vector<std::pair<std::string, bool>> theFolders;
    EXPECT_EQ(0, mManager->GetSharedFolderList(&theList));
    if (theList == nullptr) return theFolders;
    for (size_t i = 0; i < theList->GetCount(); ++i) {
      DormathSharedFolder* theFolder = theList->GetAs<DormathSharedFolder>(i);
      theFolders.emplace_back(theFolder->path, theFolder->locked);
    }
    // The list belongs to the caller. It is freed only after the paths have been copied into
    // strings.
    Dormath::FreeSharedFolderList(theList);
    std::sort(theFolders.begin(), theFolders.end());
    return theFolders;
  }

  Counts CountOf(const std::string& aPath) {
    Counts c;
    EXPECT_EQ(0, mManager->GetSharedMediaCount(aPath.c_str(), &c.mAudio, &c.mVideo, &c.mPicture, &c.mPlaylist))
        << aPath;
    return c;
  }

  // Runs aCommand, which starts a database update; waits for its start and its end.
  template <class Command>
  void ExpectUpdate(const char* aWhat, Command aCommand) {
    SCOPED_TRACE(aWhat);
    const size_t theMark = mWatcher.Mark();
    ASSERT_EQ(0, aCommand());
    const long theStart = mWatcher.WaitFor("updating=start", theMark);
    ASSERT_NE(-1, theStart) << mWatcher.Describe();
    // The search for the end begins just after the start that was found: with the start at index 6
    // it looks from 7, so an older stop cannot satisfy it.
    ASSERT_NE(-1, mWatcher.WaitFor("updating=stop", static_cast<size_t>(theStart) + 1, std::chrono::seconds(30)))
        << mWatcher.Describe();
    EXPECT_FALSE(mManager->IsUpdating());
  }

  fs::path mRoot, mA, mB, mUnshared, mOldDir;
  std::string mBrand;
  Watcher mWatcher;
  // Declared after mWatcher and so destroyed before it, which keeps the callback target valid even
  // if TearDown did not reset the manager.
  std::unique_ptr<Dormath> mManager;
  int mPID = -1;
};

// One long test because its steps build on each other: folders, counts and the friendly name set
// in one step are what later steps compare with. Moving a step changes what the following ones
// must expect.
TEST_F(DormathE2ETest, DrivesTheServerThroughItsLife) {
  EXPECT_STREQ("unknown", mManager->GetCurrentStatus());
  unsigned theValue = 0;
  EXPECT_EQ(2, mManager->GetUpdateInterval(&theValue));  // nobody there
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_STREQ("running", mManager->GetCurrentStatus());

  // The first scan of the configured folder.
  ASSERT_TRUE(WaitUntil([&] {
    Counts c;
    // Not updating is also true before the scan has begun, so the wait also asks for the two audio
    // files of folder A.
    return !mManager->IsUpdating() &&
           mManager->GetSharedMediaCount("", &c.mAudio, &c.mVideo, &c.mPicture, &c.mPlaylist) == 0 && c.mAudio >= 2;
  }, std::chrono::seconds(30)));

  // Friendly name, as sent (unresolved).
  const yrCString theName("Test Room %hostname%");
  EXPECT_EQ(0, mManager->SetFriendlyName(theName));
  // Polled because a setter's 0 does not mean that the server has applied the value; the command
  // tool, which answers no request, gets 0 from the setters too.
  EXPECT_TRUE(WaitUntil([&] { return mManager->GetFriendlyName() == theName; })) << mManager->GetFriendlyName().c_str();

  // Scan interval.
  EXPECT_EQ(0, mManager->SetUpdateInterval(900));
  EXPECT_EQ(0, mManager->GetUpdateInterval(&theValue));
  EXPECT_EQ(900u, theValue);
  // The largest unsigned value is accepted and travels on the bus as -1. The 3000000000 below is
  // above 2147483647, the largest signed 32-bit number; it must be refused with 3 and leave the
  // stored interval as it was.
  EXPECT_EQ(0, mManager->SetUpdateInterval(4294967295u));
  EXPECT_EQ(0, mManager->GetUpdateInterval(&theValue));
  EXPECT_EQ(4294967295u, theValue);
  EXPECT_EQ(3, mManager->SetUpdateInterval(3000000000u));
  EXPECT_EQ(0, mManager->GetUpdateInterval(&theValue));
  EXPECT_EQ(4294967295u, theValue);

  // Media types.
  EXPECT_EQ(0, mManager->SetMediaTypeShared(true, false, true));
  EXPECT_EQ(5, mManager->GetMediaTypeShared());
  EXPECT_EQ(0, mManager->SetMediaTypeShared(true, true, true));
  EXPECT_EQ(7, mManager->GetMediaTypeShared());

  // Folders: add, list, lock (by the command tool), remove.
  EXPECT_EQ((std::vector<std::pair<std::string, bool>>{{Stored(mA), false}}), Folders());
  ExpectUpdate("add", [&] { return mManager->AddSharedFolder(mB.c_str()); });
  EXPECT_EQ((std::vector<std::pair<std::string, bool>>{{Stored(mA), false}, {Stored(mB), false}}), Folders());
  const std::string theRaw = mManager->GetSharedFolderListAsString().c_str();
  EXPECT_NE(std::string::npos, theRaw.find(Stored(mA))) << theRaw;
  EXPECT_NE(std::string::npos, theRaw.find(Stored(mB))) << theRaw;
#ifdef SARNEX_PATH
  {
    // The single quotes are needed because the stored path of B holds a space and parentheses,
    // which the shell would otherwise interpret.
    const std::string theCommand = std::string(SARNEX_PATH) + " -d " + mBrand + ":mediaserver -c lock_shared_folder -a '" +
                                   Stored(mB) + "' > /dev/null 2>&1";
    EXPECT_EQ(0, system(theCommand.c_str()));
    EXPECT_TRUE(WaitUntil([&] { return Folders() == std::vector<std::pair<std::string, bool>>{{Stored(mA), false}, {Stored(mB), true}}; }));
  }
#endif

  // Updates: each seen starting and ending; a getter from the callback gives up at once.
  mWatcher.mGetterFromCallback = true;
  ExpectUpdate("update", [&] { return mManager->Update(); });
  EXPECT_FALSE(mWatcher.mGetterFromCallback);
  EXPECT_EQ(2, mWatcher.mGetterResult.load());
  EXPECT_LT(mWatcher.mGetterTook, std::chrono::milliseconds(500));
  ExpectUpdate("update path", [&] { return mManager->UpdatePath(Stored(mB).c_str()); });

  // Counts: all, each folder, and a folder that is not shared.
  const Counts theAll = CountOf(""), theA = CountOf(Stored(mA)), theB = CountOf(Stored(mB));
  EXPECT_EQ((Counts{2, 1, 2, 1}), theA);
  EXPECT_EQ((Counts{1, 0, 1, 0}), theB);
  // The empty path asks for the total over all shared folders, here A plus B: 2+1, 1+0, 2+1, 1+0.
  EXPECT_EQ((Counts{3, 1, 3, 1}), theAll);
  Counts theNone;
  // Null pointers stand for counts the caller does not want. The unshared folder must give 3,
  // while the total with no count wanted at all must still succeed.
  EXPECT_EQ(3, mManager->GetSharedMediaCount(Stored(mUnshared).c_str(), &theNone.mAudio, nullptr, nullptr, nullptr));
  EXPECT_EQ(0, mManager->GetSharedMediaCount("", nullptr, nullptr, nullptr, nullptr));

  ExpectUpdate("rebuild", [&] { return mManager->RebuildDatabase(); });
  EXPECT_EQ(theAll, CountOf(""));

  // Inactivity: the server has served nobody.
  unsigned theSeconds = 12345;
  EXPECT_EQ(0, mManager->GetInactivityDuration(&theSeconds));
  EXPECT_NE(12345u, theSeconds);

  // A clear would drop every folder before sharing the one named: one that is not there, or a file, is
  // refused by the manager, and nothing changes.
  const std::vector<std::pair<std::string, bool>> theFolders = Folders();
  ASSERT_EQ(2u, theFolders.size());
  for (const fs::path& thePath : {mRoot / "nowhere", mA / "song.mp3"}) {
    SCOPED_TRACE(thePath.string());
    EXPECT_EQ(kDormath_InvalidValue, mManager->ClearDatabase(thePath.c_str()));
  }
  // There is no event to wait for when nothing should happen, so a clear sent by mistake gets a
  // second to show its effect.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(theFolders, Folders());
  EXPECT_EQ(theAll, CountOf(""));

  // Clearing with one folder leaves only it.
  ExpectUpdate("clear", [&] { return mManager->ClearDatabase(Stored(mA).c_str()); });
  EXPECT_TRUE(WaitUntil([&] { return Folders() == std::vector<std::pair<std::string, bool>>{{Stored(mA), false}}; }));
  EXPECT_EQ(theA, CountOf(""));

  // Removing a folder.
  ExpectUpdate("remove", [&] { return mManager->RemoveSharedFolder(Stored(mA).c_str()); });
  EXPECT_TRUE(Folders().empty());

  // Restart: the same process stops and serves again, with the name kept.
  {
    const size_t theMark = mWatcher.Mark();
    ASSERT_EQ(0, mManager->RestartDMS());
    const long theStopped = mWatcher.WaitFor("status=stopped", theMark);
    ASSERT_NE(-1, theStopped) << mWatcher.Describe();
    ASSERT_NE(-1, mWatcher.WaitFor("status=running", static_cast<size_t>(theStopped) + 1)) << mWatcher.Describe();
    EXPECT_EQ(0, kill(mPID, 0));
    // Signal 0 also succeeds for a process that has exited but is not yet reaped. This zero-length
    // wait must fail to show that the server is still running.
    EXPECT_FALSE(yrProcess_WaitForExit(mPID, 0, nullptr));
    EXPECT_TRUE(WaitUntil([&] { return mManager->IsRunning() && mManager->GetFriendlyName() == theName; }));
  }

  // Stop: exit 0, reaped.
  {
    const size_t theMark = mWatcher.Mark();
    ASSERT_EQ(0, mManager->StopDMS());
    EXPECT_NE(-1, mWatcher.WaitFor("status=stopped", theMark)) << mWatcher.Describe();
    int theStatus = -1;
    ASSERT_TRUE(yrProcess_WaitForExit(mPID, 20000, &theStatus));
    EXPECT_TRUE(WIFEXITED(theStatus));
    EXPECT_EQ(0, WEXITSTATUS(theStatus));
    EXPECT_STREQ("stopped", mManager->GetCurrentStatus());
  }

  // Killed: the pings say so, and the server can be started again.
  ASSERT_NO_FATAL_FAILURE(Start());
  const int theKilled = mPID;
  {
    ASSERT_EQ(0, kill(mPID, SIGKILL));
    int theStatus = 0;
    ASSERT_TRUE(yrProcess_WaitForExit(mPID, 10000, &theStatus));
    EXPECT_TRUE(WIFSIGNALED(theStatus));
    const size_t theMark = mWatcher.Mark();
    EXPECT_EQ(0, mManager->UpdateStatus());
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));  // the ping's deadline, on the real clock
    // The first call sends a ping that nobody is left to answer; this one comes after its
    // deadline, when the manager has to report the server as stopped.
    EXPECT_EQ(0, mManager->UpdateStatus());
    EXPECT_NE(-1, mWatcher.WaitFor("status=stopped", theMark, std::chrono::seconds(1))) << mWatcher.Describe();
    EXPECT_STREQ("stopped", mManager->GetCurrentStatus());
  }
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_NE(theKilled, mPID);
  EXPECT_STREQ("running", mManager->WaitStatus(2000));
  ASSERT_EQ(0, mManager->StopDMS());
  int theStatus = -1;
  EXPECT_TRUE(yrProcess_WaitForExit(mPID, 20000, &theStatus));
}

// The command tool in the server's place: listening, it shows what each method sends; sending with the
// server's word, its goodbye stops the manager's "running".
class SarnexChild {
public:
  // The argument pointers refer into theArgs, so that vector must not change before the spawn. The
  // list starts with the program path and ends with a null pointer, as posix_spawn expects.
  SarnexChild(const std::vector<std::string>& anArgs, const fs::path& anOut) : mOut(anOut) {
    std::vector<std::string> theArgs = {SARNEX_PATH};
    theArgs.insert(theArgs.end(), anArgs.begin(), anArgs.end());
    std::vector<char*> theArgv;
    for (std::string& theArg : theArgs) theArgv.push_back(&theArg[0]);
    theArgv.push_back(nullptr);
    posix_spawn_file_actions_t theActions;
    posix_spawn_file_actions_init(&theActions);
    // Standard output is opened on the file first and standard error is then duplicated from it;
    // the other order would send errors elsewhere. O_TRUNC lets successive runs share one file
    // without seeing old output.
    posix_spawn_file_actions_addopen(&theActions, 1, anOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&theActions, 1, 2);
    // Passing environ hands the child the configuration path and runtime directory set by the
    // fixture. A failed spawn leaves -1, which keeps Wait and the destructor from touching any
    // process.
    if (posix_spawn(&mPID, SARNEX_PATH, &theActions, nullptr, theArgv.data(), environ) != 0) mPID = -1;
    posix_spawn_file_actions_destroy(&theActions);
  }
  ~SarnexChild() {
    // Once Wait has reaped the child its PID may be reused, so only one that is still uncollected
    // is killed and reaped here.
    if (mPID > 0 && mCode == -2) {
      kill(mPID, SIGKILL);
      waitpid(mPID, nullptr, 0);
    }
  }
  // Its exit code after a bounded wait; -1 when it did not end.
  int Wait() {
    if (mPID <= 0) return -1;
    WaitUntil([&] {
      int theStatus = 0;
      // With WNOHANG the call returns 0 while the child runs, and the poll goes on; it returns the
      // PID once, when the child is reaped.
      if (waitpid(mPID, &theStatus, WNOHANG) != mPID) return false;
      mCode = WIFEXITED(theStatus) ? WEXITSTATUS(theStatus) : -1;
      return true;
    });
    return mCode;
  }
  std::string Out() const {
    std::ifstream theFile(mOut);
    return std::string(std::istreambuf_iterator<char>(theFile), std::istreambuf_iterator<char>());
  }

private:
  pid_t mPID = -1;
  // Stays -2 until Wait has collected the child, then holds its exit code, or -1 when a signal
  // ended it.
  int mCode = -2;
  fs::path mOut;
};

TEST_F(DormathE2ETest, TheCommandToolAsTheServer) {
  const std::string theServer = mBrand + ":mediaserver";
  const fs::path theOut = mRoot / "sarnex.txt";
  SarnexChild theTool({"-l", "-v", "-s", theServer}, theOut);
  // The tool must be listening before the manager's messages are of any use, so its own
  // announcement is awaited first.
  ASSERT_TRUE(WaitUntil([&] { return theTool.Out().find("Now listening...") != std::string::npos; })) << theTool.Out();
  // Its bus answers the manager's pings.
  EXPECT_TRUE(WaitUntil([&] { return std::string(mManager->WaitStatus(1000)) == "running"; }));

  struct Case {
    const char* mWhat;
    std::function<int(Dormath&)> mCall;
    const char* mCommand;
    const char* mArgs;
  };
  // A real directory, since ClearDatabase refuses a path that is not one, while the add, remove
  // and update calls take invented paths. The string must outlive the table, which keeps a pointer
  // into it.
  const std::string theClear = Stored(mUnshared);  // a folder of this machine
  const Case kCases[] = {
      {"restart", [](Dormath& d) { return d.RestartDMS(); }, "restart", ""},
      {"update", [](Dormath& d) { return d.Update(); }, "force_update", ""},
      {"rebuild", [](Dormath& d) { return d.RebuildDatabase(); }, "rebuild_database", ""},
      {"add", [](Dormath& d) { return d.AddSharedFolder("/x/Best of (Live)/"); }, "add_shared_folder", "/x/Best of (Live)/"},
      {"remove", [](Dormath& d) { return d.RemoveSharedFolder("/x/Don't stop/"); }, "remove_shared_folder", "/x/Don't stop/"},
      {"update path", [](Dormath& d) { return d.UpdatePath("/x/u/"); }, "update_path", "/x/u/"},
      {"clear", [&](Dormath& d) { return d.ClearDatabase(theClear.c_str()); }, "clear_database", theClear.c_str()},
      {"media", [](Dormath& d) { return d.SetMediaTypeShared(true, false, true); }, "set_media_type", "5"},
      {"interval", [](Dormath& d) { return d.SetUpdateInterval(4294967295u); }, "set_scan_interval", "-1"},
  };
  for (const Case& theCase : kCases) {
    SCOPED_TRACE(theCase.mWhat);
    EXPECT_EQ(0, theCase.mCall(*mManager));
    const std::string theLine = std::string("Received command '") + theCase.mCommand + "' from source ";
    const std::string theData = std::string("data = '") + theCase.mArgs + "'";
    EXPECT_TRUE(WaitUntil([&] {
      const std::string theText = theTool.Out();
      // Command and data must stand on the same output line, so each match is cut at its line end
      // before the data is looked for. A line still being written is simply tried again at the
      // next poll.
      for (size_t p = theText.find(theLine); p != std::string::npos; p = theText.find(theLine, p + 1)) {
        const size_t theEnd = theText.find('\n', p);
        if (theText.substr(p, theEnd - p).find(theData) != std::string::npos) return true;
      }
      return false;
    })) << theTool.Out();
  }
  // Requests: sent, never answered.
  unsigned theValue = 0;
  // Unanswered requests show how each getter reports failure: 2, -1, the text ERROR, or 2 with the
  // list pointer left null, so there is nothing to free.
  EXPECT_EQ(2, mManager->GetUpdateInterval(&theValue));
  EXPECT_EQ(-1, mManager->GetMediaTypeShared());
  EXPECT_EQ("ERROR", std::string(mManager->GetSharedFolderListAsString().c_str()));
  yrPtrList* theList = nullptr;
  EXPECT_EQ(2, mManager->GetSharedFolderList(&theList));
  EXPECT_EQ(nullptr, theList);
  // Refused paths send nothing.
  for (const char* thePath : {"/x/1) intro/", "/x/a\"b/", "/x/a\\", "/x/a\nb/", "/x/a|b/"})
    EXPECT_EQ(3, mManager->AddSharedFolder(thePath)) << thePath;
  for (const fs::path& thePath : {mRoot / "nowhere", mUnshared / "pic.gif"})
    EXPECT_EQ(3, mManager->ClearDatabase(thePath.c_str())) << thePath;
  // Last: "exit" ends it.
  EXPECT_EQ(0, mManager->StopDMS());
  // Waiting for the exit makes the output complete, which the checks for absent text below rely
  // on.
  EXPECT_EQ(0, theTool.Wait()) << theTool.Out();
  const std::string theText = theTool.Out();
  for (const char* theRefused : {"intro", "a\"b", "a|b", "nowhere", "pic.gif"})
    EXPECT_EQ(std::string::npos, theText.find(theRefused)) << theRefused;
  // The getters above failed for want of an answer, not because nothing was sent: their requests
  // did reach the tool.
  EXPECT_NE(std::string::npos, theText.find("get_scan_interval")) << theText;
  EXPECT_NE(std::string::npos, theText.find("data = 'parental_lock'")) << theText;
}

TEST_F(DormathE2ETest, TheCommandToolSendingAsTheServer) {
  const std::string theServer = mBrand + ":mediaserver";
  const std::string theListener = theServer + ":listener";
  const fs::path theOut = mRoot / "sarnex.txt";
  // A run with the server's word: hello first (running), its value, bye last (stopped).
  {
    const size_t theMark = mWatcher.Mark();
    SarnexChild theTool({"-s", theServer, "-d", theListener, "-c", "scan_interval", "-a", "900"}, theOut);
    EXPECT_EQ(0, theTool.Wait()) << theTool.Out();
    const long theRunning = mWatcher.WaitFor("status=running", theMark);
    ASSERT_NE(-1, theRunning) << mWatcher.Describe();
    EXPECT_NE(-1, mWatcher.WaitFor("scan_interval=900", theMark)) << mWatcher.Describe();
    // Searched from just after the running entry, so the order of hello and goodbye is checked as
    // well as their presence.
    EXPECT_NE(-1, mWatcher.WaitFor("status=stopped", static_cast<size_t>(theRunning) + 1)) << mWatcher.Describe();
  }
  // A manager's run, or one without the server's word: nothing changes, nothing is called.
  const size_t theMark = mWatcher.Mark();
  // Both runs must exit with 0, so a missing change means that the manager ignored them, not that
  // the tool failed to run.
  for (const std::string& theSource : {theServer + " " + mBrand + ":dormath", mBrand + ":other"}) {
    SCOPED_TRACE(theSource);
    SarnexChild theTool({"-s", theSource, "-d", theListener, "-c", "scan_interval", "-a", "1200"}, theOut);
    EXPECT_EQ(0, theTool.Wait()) << theTool.Out();
  }
  // A last run with the server's word marks the end: only its own changes come after the mark.
  {
    SarnexChild theTool({"-s", theServer, "-d", theListener, "-c", "pin_code", "-a", "end"}, theOut);
    EXPECT_EQ(0, theTool.Wait()) << theTool.Out();
    const long theEnd = mWatcher.WaitFor("status=stopped", theMark);
    ASSERT_NE(-1, theEnd) << mWatcher.Describe();
  }
  // The exact comparison shows that the value 1200 and any status from the two ignored runs were
  // not reported. The last run was sent after them, so its goodbye closes the record without a
  // fixed sleep.
  EXPECT_EQ((std::vector<std::string>{"status=running", "pin_code=end", "status=stopped"}), mWatcher.Since(theMark));
}

}  // namespace
