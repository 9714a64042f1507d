// The manager over an engine that is never set up: what it would send is read from the engine's queue,
// what the server says is handed straight to the end point. No network.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Dormath.h"
#include "DormathMBus.h"
#include "yrLog.h"
#include "yrMultiMBusEngine.h"
#include "yrSocket.h"

namespace fs = std::filesystem;

namespace {

// FromServer sends as this address unless a test passes another. It carries unit:mediaserver and
// not unit:dormath; the event rows whose sender differs on either point expect to be ignored.
const char* const kServer = "(id:7-1@127.0.0.1 unit:mediaserver)";

// Holds copies of the strings, so a test can still read them after the query itself has been given
// back with Done().
struct Sent {
  std::string mDest, mCommand, mArgs;
};

// Stands in for the manager's user: Dormath gets sCallback and a pointer to this object. The lock
// is needed because AnswerLater raises callbacks on its own thread while the test thread calls
// Take().
struct Recorder {
  std::mutex mLock;
  std::vector<std::string> mCalls;  // "key=value"
  // Set and read without the lock, so assign it only while no other thread can raise a callback.
  std::function<void(const char*, const char*)> mHook;
  static void sCallback(void* aUser, const char* aKey, const char* aValue) {
    Recorder* theSelf = static_cast<Recorder*>(aUser);
    // Runs before the lock is taken, so a hook may call Take() without deadlocking; the call in
    // progress is not in the record yet at that point.
    if (theSelf->mHook) theSelf->mHook(aKey, aValue);
    std::lock_guard<std::mutex> theLock(theSelf->mLock);
    theSelf->mCalls.push_back(std::string(aKey) + "=" + aValue);
  }
  // Swapping leaves the record empty, so each check sees just the calls made since the previous
  // Take().
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> theLock(mLock);
    std::vector<std::string> theCalls;
    theCalls.swap(mCalls);
    return theCalls;
  }
};

class ManagerTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id keeps two runs of this program on one machine out of each other's folder;
    // TearDown removes it after each test.
    mRoot = fs::temp_directory_path() / ("DormathTest-" + std::to_string(getpid()));
    fs::create_directories(mRoot);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before anything can read it. The brand "unit" is also the prefix in the expected destination
    // "unit:mediaserver".
    std::ofstream(mRoot / "ConfigPath.ini") << "[MBus]\nBrand=unit\n";
    // Set before the manager is built, so its construction already runs with the test's file; the
    // final 1 replaces a value inherited from the environment.
    setenv("YR_CONFIG_PATH_FILE", (mRoot / "ConfigPath.ini").c_str(), 1);
    mManager.reset(new Dormath(&mEngine, &Recorder::sCallback, &mRecorder));
  }
  void TearDown() override {
    // The manager goes before the variable and the folder, so that it never outlives the
    // configuration it was built with.
    mManager.reset();
    unsetenv("YR_CONFIG_PATH_FILE");
    fs::remove_all(mRoot);
  }
  // Every protocol command queued for sending since the last call.
  std::vector<Sent> Drain() {
    std::vector<Sent> theSent;
    // Empties the queue completely. rfind with position 0 can match only at the start, which makes
    // it a prefix test: "sbus.x" is left out, "x.sbus." would be kept.
    while (yrQuery* theQuery = mEngine.GetQuery()) {
      // The cast is unchecked: it relies on everything queued on this engine being a yrMBusQuery.
      yrMBusQuery* theCommand = static_cast<yrMBusQuery*>(theQuery);
      // The service bus's own traffic is not the manager's.
      if (theCommand->mCommand.rfind("sbus.", 0) != 0)
        theSent.push_back({theCommand->mDest, theCommand->mCommand, theCommand->mData});
      // Comes after the strings are copied, as the query must not be touched once it is done. The
      // skipped service bus queries need it just as much.
      theQuery->Done();
    }
    return theSent;
  }
  // Runs the handler on the calling thread, so the callbacks it raises are already recorded when
  // this returns and a test can call Take() at once.
  void FromServer(const char* aCommand, const char* anArgs, const char* aSource = kServer) {
    mManager->GetMBus()->HandleMBusCommand(aSource, aCommand, anArgs, "(unit:mediaserver:listener)");
  }
  // Answers aReply once the request is queued (from another thread, as the engine would).
  std::thread AnswerLater(const std::string& aRequest, const std::string& aReply, const std::string& aValue) {
    // Capturing by value copies the three strings, which matters because callers pass literals
    // whose temporaries die when this function returns. The fixture itself is captured as a
    // pointer, so the thread has to be joined before the test ends.
    return std::thread([=] {
      // Polls for about two seconds at least, then ends without answering, so join() returns even
      // if the request never comes.
      for (int i = 0; i < 2000; ++i) {
        // Draining also discards whatever else was queued, so the test thread should not look for
        // sent commands while this thread is running.
        std::vector<Sent> theSent = Drain();
        for (const Sent& theOne : theSent)
          if (theOne.mCommand == aRequest) {
            FromServer(aReply.c_str(), aValue.c_str());
            return;
          }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }

  fs::path mRoot;
  yrMultiMBusEngine mEngine{false};
  Recorder mRecorder;
  // Declared after the engine and the recorder it is given pointers to, so it would be destroyed
  // before them even without the reset in TearDown.
  std::unique_ptr<Dormath> mManager;
};

// Each row makes one call and checks its result together with the queue. Result 0 goes with
// exactly one queued command; a refused argument (3), or a name set before any state was seen (1),
// must leave the queue empty.
TEST_F(ManagerTest, CommandsGoToTheServerWithTheirArguments) {
  struct Case {
    const char* mWhat;
    std::function<int(Dormath&)> mCall;
    const char* mCommand;  // null: nothing sent
    const char* mArgs;
    int mResult;
  };
  // A clear names a folder of this machine, where the server runs.
  const std::string theFolder = (mRoot / "x").string() + "/", theMissing = (mRoot / "nowhere").string(),
                    theFile = (mRoot / "ConfigPath.ini").string();
  // Only "x" is created. "nowhere" stays missing and ConfigPath.ini is a plain file, so the clear
  // rows cover an existing folder, a missing path and a path that is no folder.
  fs::create_directories(theFolder);
  // The three media flags travel as one decimal number: first and third set give 5 (1 + 4), none
  // gives 0. Intervals pass up to 2147483647, and 4294967295 goes out as -1; the values tried in
  // between are refused. In paths, a matched pair of brackets or double quotes passes and so does
  // an apostrophe, while an unmatched bracket or quote, a final backslash, a control character or
  // a bar is refused.
  const Case kCases[] = {
      {"stop", [](Dormath& d) { return d.StopDMS(); }, "exit", "", 0},
      {"restart", [](Dormath& d) { return d.RestartDMS(); }, "restart", "", 0},
      {"update", [](Dormath& d) { return d.Update(); }, "force_update", "", 0},
      {"rebuild", [](Dormath& d) { return d.RebuildDatabase(); }, "rebuild_database", "", 0},
      {"ping", [](Dormath& d) { return d.UpdateStatus(); }, "mbus.pim", "", 0},
      {"add", [](Dormath& d) { return d.AddSharedFolder("/x/Best of (Live)/"); }, "add_shared_folder", "/x/Best of (Live)/", 0},
      {"remove", [](Dormath& d) { return d.RemoveSharedFolder("/x/Don't stop/"); }, "remove_shared_folder", "/x/Don't stop/", 0},
      {"update path", [](Dormath& d) { return d.UpdatePath("/x/\"q\"/"); }, "update_path", "/x/\"q\"/", 0},
      {"clear", [&](Dormath& d) { return d.ClearDatabase(theFolder.c_str()); }, "clear_database", theFolder.c_str(), 0},
      {"clear with no folder", [&](Dormath& d) { return d.ClearDatabase(theMissing.c_str()); }, nullptr, nullptr, 3},
      {"clear with a file", [&](Dormath& d) { return d.ClearDatabase(theFile.c_str()); }, nullptr, nullptr, 3},
      {"media 5", [](Dormath& d) { return d.SetMediaTypeShared(true, false, true); }, "set_media_type", "5", 0},
      {"media 0", [](Dormath& d) { return d.SetMediaTypeShared(false, false, false); }, "set_media_type", "0", 0},
      {"interval 900", [](Dormath& d) { return d.SetUpdateInterval(900); }, "set_scan_interval", "900", 0},
      {"interval max", [](Dormath& d) { return d.SetUpdateInterval(2147483647u); }, "set_scan_interval", "2147483647", 0},
      {"interval never", [](Dormath& d) { return d.SetUpdateInterval(4294967295u); }, "set_scan_interval", "-1", 0},
      {"interval too big", [](Dormath& d) { return d.SetUpdateInterval(2147483648u); }, nullptr, nullptr, 3},
      {"interval 3e9", [](Dormath& d) { return d.SetUpdateInterval(3000000000u); }, nullptr, nullptr, 3},
      {"interval max-1", [](Dormath& d) { return d.SetUpdateInterval(4294967294u); }, nullptr, nullptr, 3},
      {"lone )", [](Dormath& d) { return d.AddSharedFolder("/x/1) intro/"); }, nullptr, nullptr, 3},
      {"lone (", [](Dormath& d) { return d.AddSharedFolder("/x/(intro/"); }, nullptr, nullptr, 3},
      {"lone quote", [](Dormath& d) { return d.RemoveSharedFolder("/x/a\"b/"); }, nullptr, nullptr, 3},
      {"final backslash", [](Dormath& d) { return d.UpdatePath("/x/a\\"); }, nullptr, nullptr, 3},
      {"newline", [](Dormath& d) { return d.ClearDatabase("/x/a\nb/"); }, nullptr, nullptr, 3},
      {"tab", [](Dormath& d) { return d.AddSharedFolder("/x/a\tb/"); }, nullptr, nullptr, 3},
      {"bar", [](Dormath& d) { return d.AddSharedFolder("/x/a|b/"); }, nullptr, nullptr, 3},
      {"empty", [](Dormath& d) { return d.AddSharedFolder(""); }, nullptr, nullptr, 3},
      {"null", [](Dormath& d) { return d.RemoveSharedFolder(nullptr); }, nullptr, nullptr, 3},
      {"empty name", [](Dormath& d) { return d.SetFriendlyName(""); }, nullptr, nullptr, 3},
      {"name before any state", [](Dormath& d) { return d.SetFriendlyName("Room"); }, nullptr, nullptr, 1},
  };
  // Discards whatever building the manager queued, so the first row counts only its own command.
  Drain();
  for (const Case& theCase : kCases) {
    SCOPED_TRACE(theCase.mWhat);
    EXPECT_EQ(theCase.mResult, theCase.mCall(*mManager));
    const std::vector<Sent> theSent = Drain();
    if (theCase.mCommand == nullptr) {
      EXPECT_TRUE(theSent.empty());
      continue;
    }
    // ASSERT rather than EXPECT, because the lines below index theSent[0], which must not happen
    // on an empty vector.
    ASSERT_EQ(1u, theSent.size());
    EXPECT_EQ("unit:mediaserver", theSent[0].mDest);
    EXPECT_EQ(theCase.mCommand, theSent[0].mCommand);
    EXPECT_EQ(theCase.mArgs, theSent[0].mArgs);
  }
}

// Each row starts from a fresh manager that saw the server running.
TEST_F(ManagerTest, ServerEventsAndTheirCallbacks) {
  struct Case {
    const char* mCommand;
    const char* mArgs;
    const char* mSource;
    const char* mStatus;    // GetCurrentStatus afterwards
    const char* mUpdating;  // stored "updating" afterwards ("" none)
    // Compared in order, so for a plain stop "updating=stop" has to arrive before
    // "status=stopped".
    std::vector<std::string> mCalls;
  };
  const char* const kManager = "(id:8-1@127.0.0.1 unit:mediaserver:listener unit:dormath)";
  // The number after the comma in app_stopped decides the outcome. With 3 or -2 the callback gets
  // "error:3" or "error:-2", while GetCurrentStatus says "stopped" and the updating flag stays
  // set. With 0, no number or "x" it is a plain stop, which also ends the update. mbus.bye changes
  // the status alone.
  const Case kCases[] = {
      {"app_stopped", "unit:mediaserver,3", kServer, "stopped", "start", {"status=error:3"}},
      {"app_stopped", "unit:mediaserver,-2", kServer, "stopped", "start", {"status=error:-2"}},
      {"app_stopped", "unit:mediaserver,0", kServer, "stopped", "stop", {"updating=stop", "status=stopped"}},
      {"app_stopped", "unit:mediaserver", kServer, "stopped", "stop", {"updating=stop", "status=stopped"}},
      {"app_stopped", "unit:mediaserver,x", kServer, "stopped", "stop", {"updating=stop", "status=stopped"}},
      {"mbus.bye", "", kServer, "stopped", "start", {"status=stopped"}},
      {"mbus.hello", "", kServer, "running", "start", {}},
      {"app_started", "unit:mediaserver", kServer, "running", "start", {}},
      {"updating", "start", kServer, "running", "start", {}},
      {"updating", "stop", kServer, "running", "stop", {"updating=stop"}},
      {"scan_interval", "900", kServer, "running", "start", {"scan_interval=900"}},
      {"media_type", "5", kServer, "running", "start", {"media_type=5"}},
      {"pin_code", "1234", kServer, "running", "start", {"pin_code=1234"}},
      {"shared_folder_list", "/a/|0|", kServer, "running", "start", {"shared_folder_list=/a/|0|"}},
      {"unknown_thing", "1", kServer, "running", "start", {}},
      // Not from the server, or a manager's own traffic: ignored.
      {"app_stopped", "unit:mediaserver,0", "(id:9 other:mediaserver)", "running", "start", {}},
      {"mbus.bye", "", kManager, "running", "start", {}},
      {"app_stopped", "unit:mediaserver,0", "(id:9 unit:mediaserver unit:dormath)", "running", "start", {}},
  };
  for (const Case& theCase : kCases) {
    SCOPED_TRACE(std::string(theCase.mCommand) + " " + theCase.mArgs + " from " + theCase.mSource);
    // The new manager is built before reset destroys the old one, so for a moment two of them
    // share the engine and the recorder.
    mManager.reset(new Dormath(&mEngine, &Recorder::sCallback, &mRecorder));
    EXPECT_STREQ("unknown", mManager->GetCurrentStatus());
    // Brings the manager to running and updating, so a row that expects no callback also shows
    // that neither value was disturbed.
    FromServer("mbus.pam", "");
    FromServer("updating", "start");
    // Taking the calls here also clears them, leaving only the row's own event for the next check.
    EXPECT_EQ((std::vector<std::string>{"status=running", "updating=start"}), mRecorder.Take());
    FromServer(theCase.mCommand, theCase.mArgs, theCase.mSource);
    EXPECT_EQ(theCase.mCalls, mRecorder.Take());
    EXPECT_STREQ(theCase.mStatus, mManager->GetCurrentStatus());
    // Only "start" counts as updating, so any other text in the row expects IsUpdating() to be
    // false.
    EXPECT_EQ(std::string(theCase.mUpdating) == "start", mManager->IsUpdating());
    // The same again changes nothing.
    FromServer(theCase.mCommand, theCase.mArgs, theCase.mSource);
    // This holds for plain values too: scan_interval=900 is reported the first time and not when
    // the same 900 comes again.
    EXPECT_TRUE(mRecorder.Take().empty());
    // No service state seen: never "running" for IsRunning.
    EXPECT_FALSE(mManager->IsRunning());
  }
}

// A clock the test moves by hand, so deadlines are crossed without sleeping. sNow is static and
// gets the object as a void pointer, to fit the function and context pair that SetClockForTest
// takes.
struct TestClock {
  std::atomic<uint64_t> mNow{0};
  static uint64_t sNow(void* aSelf) { return static_cast<TestClock*>(aSelf)->mNow.load(); }
};

// A lost ping is noticed inside the next UpdateStatus call, so each step sets the time, optionally
// delivers an answer, pings, and checks the callbacks of the two parts separately.
TEST_F(ManagerTest, UnansweredPingCountsAsStoppedBeforeTheNextOneLeaves) {
  TestClock theClock;
  DormathMBus* theMBus = mManager->GetMBus();
  // Installed before the first ping, so no deadline is ever measured on the real clock.
  theMBus->SetClockForTest(&TestClock::sNow, &theClock);
  // Starts from running, so that losing a ping is a change of status and raises a callback.
  FromServer("mbus.hello", "");
  mRecorder.Take();
  Drain();
  // The callback sees what has been sent by then: only the first ping.
  size_t theQueuedAtCallback = 99;
  mRecorder.mHook = [&](const char*, const char*) { theQueuedAtCallback = mEngine.GetQueryCount(); };

  struct Step {
    uint64_t mAt;
    const char* mAnswer;  // what the server says first; null nothing
    std::vector<std::string> mAnswerCalls;
    std::vector<std::string> mPingCalls;  // while pinging
  };
  // The wait counts from the oldest unanswered ping. The one sent at 0 is still waited for at 2000
  // and lost at 2100, although another went out only 100 earlier. After the answer at 5000 a new
  // ping leaves; the one at 5100 does not restart the wait, and at 7200 it has lasted 2200, so the
  // server counts as stopped.
  const Step kSteps[] = {
      {0, nullptr, {}, {}},
      {2000, nullptr, {}, {}},                  // not past the deadline yet
      {2100, nullptr, {}, {"status=stopped"}},  // lost
      {2200, "mbus.pam", {"status=running"}, {}},
      {5000, "mbus.pam", {}, {}},  // answered: no loss however late the next ping
      {5100, nullptr, {}, {}},
      {7200, nullptr, {}, {"status=stopped"}},
      {9000, nullptr, {}, {}},  // still stopped: no news
      {9500, "mbus.hello", {"status=running"}, {}},
      {9600, "mbus.hello", {}, {}},
  };
  for (const Step& theStep : kSteps) {
    SCOPED_TRACE(theStep.mAt);
    theClock.mNow = theStep.mAt;
    if (theStep.mAnswer != nullptr) {
      // Either mbus.pam or mbus.hello settles the outstanding ping, even when the status does not
      // change.
      FromServer(theStep.mAnswer, "");
      EXPECT_FALSE(theMBus->IsPingOutstanding());
    }
    EXPECT_EQ(theStep.mAnswerCalls, mRecorder.Take());
    // Empties the queue right before the ping, so a count of 0 inside the callback proves that the
    // loss was reported before the new ping was queued.
    Drain();
    // 99 marks a hook that did not run; it would fail the comparison with 0 below.
    theQueuedAtCallback = 99;
    EXPECT_EQ(0, mManager->UpdateStatus());
    EXPECT_TRUE(theMBus->IsPingOutstanding());
    EXPECT_EQ(theStep.mPingCalls, mRecorder.Take());
    if (!theStep.mPingCalls.empty()) {
      EXPECT_EQ(0u, theQueuedAtCallback);
    }
    const std::vector<Sent> theSent = Drain();
    // One ping leaves per call, even when an earlier one is still unanswered.
    ASSERT_EQ(1u, theSent.size());
    EXPECT_EQ("mbus.pim", theSent[0].mCommand);
  }
}

// The status a console prints: the ping's answer, or its loss once the wait is over.
TEST_F(ManagerTest, WaitStatusWaitsForThePingsAnswer) {
  Drain();
  EXPECT_STREQ("unknown", mManager->GetCurrentStatus());
  // Has to be started first, because WaitStatus blocks this thread until the answer or the end of
  // the wait.
  std::thread theServer = AnswerLater("mbus.pim", "mbus.pam", "");
  EXPECT_STREQ("running", mManager->WaitStatus(5000));
  theServer.join();
  EXPECT_EQ((std::vector<std::string>{"status=running"}), mRecorder.Take());
  // Nobody answers: a ping still outstanding counts as lost when the wait ends.
  const auto theStart = std::chrono::steady_clock::now();
  EXPECT_STREQ("stopped", mManager->WaitStatus(200));
  // The 10 ms of slack keeps small timing differences from failing the test.
  EXPECT_GE(std::chrono::steady_clock::now() - theStart, std::chrono::milliseconds(190));
  EXPECT_EQ((std::vector<std::string>{"status=stopped"}), mRecorder.Take());
  const std::vector<Sent> theSent = Drain();
  // Only the second wait's ping is left here; the answering thread drained the first one.
  ASSERT_EQ(1u, theSent.size());
  EXPECT_EQ("mbus.pim", theSent[0].mCommand);
}

TEST_F(ManagerTest, RepliesAreWaitedForAndReadStrictly) {
  struct Case {
    const char* mReply;
    int mResult;
    unsigned mValue;
  };
  // Both -1 and 4294967295 read as 4294967295. One more, 4294967296, no longer fits in 32 bits and
  // gives 3, as do an empty reply, a leading space, trailing letters and -2.
  const Case kIntervals[] = {
      {"900", 0, 900},       {"-1", 0, 4294967295u}, {"4294967295", 0, 4294967295u}, {"0", 0, 0},
      {"12abc", 3, 0},       {"", 3, 0},             {"4294967296", 3, 0},           {" 9", 3, 0},
      {"-2", 3, 0},          {"99999999999999999999999", 3, 0},
  };
  for (const Case& theCase : kIntervals) {
    SCOPED_TRACE(theCase.mReply);
    std::thread theServer = AnswerLater("get_scan_interval", "scan_interval", theCase.mReply);
    unsigned theValue = 0;
    EXPECT_EQ(theCase.mResult, mManager->GetUpdateInterval(&theValue));
    // Joined before the next row starts its own thread, as two of them would take each other's
    // requests from the one queue.
    theServer.join();
    if (theCase.mResult == 0) {
      EXPECT_EQ(theCase.mValue, theValue);
    }
  }
  struct MaskCase {
    const char* mReply;
    int mMask;
  };
  // Here -1 is the failure result, so the reply "-1" and the reply "5 " with its trailing space
  // end the same way as text that is no number.
  const MaskCase kMasks[] = {{"5", 5}, {"0", 0}, {"7", 7}, {"x", -1}, {"5 ", -1}, {"", -1}, {"-1", -1}};
  for (const MaskCase& theCase : kMasks) {
    SCOPED_TRACE(theCase.mReply);
    std::thread theServer = AnswerLater("get_media_type", "media_type", theCase.mReply);
    EXPECT_EQ(theCase.mMask, mManager->GetMediaTypeShared());
    theServer.join();
  }
  EXPECT_EQ(3, mManager->GetUpdateInterval(nullptr));
  EXPECT_EQ(3, mManager->GetSharedFolderList(nullptr));
  // The answering threads have already taken the earlier requests, so an empty queue shows that
  // the two calls with a null output were refused without asking the server.
  EXPECT_TRUE(Drain().empty());
}

TEST_F(ManagerTest, SharedFolderListSplitsPathsAndFlags) {
  struct Case {
    const char* mReply;
    std::vector<std::pair<std::string, bool>> mFolders;
  };
  // The reply alternates path and flag between bars. A flag of 1 or 2 means locked; 0, "x" or a
  // missing flag means not locked, so "/a/|2|/b/" gives a locked /a/ and an unlocked /b/. The
  // final bar may be left out.
  const Case kCases[] = {
      {"/a/|1|/b/|0|", {{"/a/", true}, {"/b/", false}}},
      {"/a/|x|", {{"/a/", false}}},
      {"", {}},
      {"/a/|2|/b/", {{"/a/", true}, {"/b/", false}}},
      {"/a (1)/|0|/c/|1", {{"/a (1)/", false}, {"/c/", true}}},
  };
  for (const Case& theCase : kCases) {
    SCOPED_TRACE(theCase.mReply);
    std::thread theServer = AnswerLater("get_shared_folder_list", "shared_folder_list", theCase.mReply);
    // A non-null dummy value, so the checks below show that the call really overwrites the
    // pointer.
    yrPtrList* theList = reinterpret_cast<yrPtrList*>(1);
    ASSERT_EQ(0, mManager->GetSharedFolderList(&theList));
    theServer.join();
    // An empty reply still yields a list, one with no entries, and not a null pointer.
    ASSERT_NE(nullptr, theList);
    std::vector<std::pair<std::string, bool>> theFolders;
    for (size_t i = 0; i < theList->GetCount(); ++i) {
      DormathSharedFolder* theFolder = theList->GetAs<DormathSharedFolder>(i);
      theFolders.emplace_back(theFolder->path, theFolder->locked);
    }
    // Must follow the loop above, which copies each path and flag out of the list's entries.
    Dormath::FreeSharedFolderList(theList);
    EXPECT_EQ(theCase.mFolders, theFolders);
  }
  std::thread theServer = AnswerLater("get_shared_folder_list", "shared_folder_list", "/raw/|1|");
  // The string form hands the reply back unsplit, bars and flags included.
  EXPECT_EQ("/raw/|1|", std::string(mManager->GetSharedFolderListAsString().c_str()));
  theServer.join();
}

TEST_F(ManagerTest, NobodyAnsweringTimesOut) {
  Drain();
  const auto theStart = std::chrono::steady_clock::now();
  unsigned theValue = 0;
  EXPECT_EQ(2, mManager->GetUpdateInterval(&theValue));
  const auto theTaken = std::chrono::steady_clock::now() - theStart;
  // The lower bound shows that the call really waited; the upper one, far looser, allows for a
  // busy machine.
  EXPECT_GE(theTaken, std::chrono::milliseconds(1900));
  EXPECT_LT(theTaken, std::chrono::milliseconds(4000));
  // Set to a dummy again: on a time-out the pointer has to come back null, not untouched.
  yrPtrList* theList = reinterpret_cast<yrPtrList*>(1);
  EXPECT_EQ(2, mManager->GetSharedFolderList(&theList));
  EXPECT_EQ(nullptr, theList);
  EXPECT_EQ("ERROR", std::string(mManager->GetSharedFolderListAsString().c_str()));
  EXPECT_EQ(-1, mManager->GetMediaTypeShared());
  // Nothing seen on the service bus.
  unsigned a = 0;
  // Result 1 here, unlike the 2 of the timed-out requests above. The forms without a result code
  // fall back to 0 or an empty string.
  EXPECT_EQ(1, mManager->GetSharedMediaCount("", &a, nullptr, nullptr, nullptr));
  EXPECT_EQ(1, mManager->GetInactivityDuration(&a));
  EXPECT_EQ(0u, mManager->GetInactivityDuration());
  EXPECT_EQ("", std::string(mManager->GetFriendlyName().c_str()));
  EXPECT_EQ(nullptr, mManager->WaitServerRequest(10));
}

TEST(DormathStart, MissingOrUnlaunchableServerPrograms) {
  yrMultiMBusEngine theEngine(false);
  Dormath theManager(&theEngine, nullptr, nullptr);
  const fs::path theRoot = fs::temp_directory_path() / ("DormathStart-" + std::to_string(getpid()));
  fs::create_directories(theRoot);
  std::ofstream(theRoot / "plain") << "text\n";
  struct Case {
    const char* mPath;
    int mResult;
  };
  // Kept in a variable because the table stores only its c_str() pointer.
  const std::string thePlain = (theRoot / "plain").string();
  // A path that is null, empty or missing gives 5. The plain file exists but was created without
  // execute permission, so it gets past that check and gives 2.
  const Case kCases[] = {{nullptr, 5}, {"", 5}, {"/no/such", 5}, {thePlain.c_str(), 2}};
  for (const Case& theCase : kCases) {
    SCOPED_TRACE(theCase.mPath != nullptr ? theCase.mPath : "null");
    EXPECT_EQ(theCase.mResult, theManager.StartDMS(theCase.mPath, "-s"));
  }
  fs::remove_all(theRoot);
  EXPECT_STREQ("Success", Dormath::GetResultName(0));
  EXPECT_STREQ("Not Found", Dormath::GetResultName(5));
  EXPECT_STREQ("Unknown", Dormath::GetResultName(6));
  EXPECT_STREQ("Unknown", Dormath::GetResultName(-1));
}

// Collects log text for as long as it lives. The sink holds a pointer to this object, so the
// destructor has to remove it; the lock allows for lines logged from other threads.
struct LogCapture {
  LogCapture() { yrLog_SetSink(&LogCapture::sSink, this); }
  ~LogCapture() { yrLog_SetSink(nullptr, nullptr); }
  static void sSink(int, int, const char*, int, const char* aText, void* aUser) {
    LogCapture* theSelf = static_cast<LogCapture*>(aUser);
    std::lock_guard<std::mutex> theLock(theSelf->mLock);
    theSelf->mText += std::string(aText) + "\n";
  }
  std::string Text() {
    std::lock_guard<std::mutex> theLock(mLock);
    return mText;
  }
  std::mutex mLock;
  std::string mText;
};

// The socket layer refusing to start counts as a failed set-up: nothing is sent and every command says so.
TEST(DormathSetupFailure, EveryCommandGivesCannotConnect) {
  LogCapture theLog;
  const int theCountBefore = yrSocket_GetInitCount();
  // Switched on before any engine or manager exists, so that it hits their set-up.
  yrSocket_SetInitFailureForTest(1);
  {
    yrMultiMBusEngine theEngine(false);
    // With null the manager makes its own engine, with the other it uses theEngine. The queue
    // check at the end of the loop therefore only tells something in the second round.
    for (yrMultiMBusEngine* theShared : {static_cast<yrMultiMBusEngine*>(nullptr), &theEngine}) {
      SCOPED_TRACE(theShared != nullptr ? "shared engine" : "own engine");
      Dormath theManager(theShared, nullptr, nullptr);
      EXPECT_EQ(1, theManager.StopDMS());
      EXPECT_EQ(1, theManager.RestartDMS());
      EXPECT_EQ(1, theManager.UpdateStatus());
      EXPECT_EQ(1, theManager.AddSharedFolder("/a/"));
      EXPECT_EQ(1, theManager.RemoveSharedFolder("/a/"));
      EXPECT_EQ(1, theManager.UpdatePath("/a/"));
      EXPECT_EQ(1, theManager.ClearDatabase(fs::temp_directory_path().c_str()));  // a clear names an existing folder
      EXPECT_EQ(1, theManager.Update());
      EXPECT_EQ(1, theManager.RebuildDatabase());
      EXPECT_EQ(1, theManager.SetUpdateInterval(900));
      EXPECT_EQ(1, theManager.SetMediaTypeShared(true, true, true));
      EXPECT_EQ(1, theManager.SetFriendlyName("Room"));
      unsigned theValue = 0;
      EXPECT_EQ(1, theManager.GetUpdateInterval(&theValue));
      yrPtrList* theList = nullptr;
      EXPECT_EQ(1, theManager.GetSharedFolderList(&theList));
      EXPECT_EQ(-1, theManager.GetMediaTypeShared());
      EXPECT_EQ(1, theManager.GetInactivityDuration(&theValue));
      EXPECT_EQ(1, theManager.GetSharedMediaCount("", &theValue, nullptr, nullptr, nullptr));
      // No ping could leave, so none can be lost: the status stays "unknown" and does not turn to
      // "stopped" when the wait ends.
      EXPECT_STREQ("unknown", theManager.WaitStatus(100));
      // Nothing of the manager's own went out (the service bus may have queued its announcements).
      while (yrQuery* theQuery = theEngine.GetQuery()) {
        EXPECT_EQ(0u, static_cast<yrMBusQuery*>(theQuery)->mCommand.rfind("sbus.", 0))
            << static_cast<yrMBusQuery*>(theQuery)->mCommand;
        theQuery->Done();
      }
    }
    // Two own engines alive in one process would share a unique word: the second says so.
    {
      Dormath theFirst(nullptr, nullptr);
      // The log has been collected since the start of the test, so this also shows that the loop's
      // manager with its own engine, already destroyed, caused no such message.
      EXPECT_EQ(std::string::npos, theLog.Text().find("a second manager with its own bus engine"));
      Dormath theSecond(nullptr, nullptr);
      EXPECT_NE(std::string::npos, theLog.Text().find("a second manager with its own bus engine"));
    }
    // Switched off again, since the setting would otherwise carry over to other tests in the same
    // process.
    yrSocket_SetInitFailureForTest(0);
  }
  EXPECT_NE(std::string::npos, theLog.Text().find("DormathMBus: MultiMBusEngine setup error")) << theLog.Text();
  // Checked after the block has destroyed the engine, so failed starts must leave the count
  // balanced.
  EXPECT_EQ(theCountBefore, yrSocket_GetInitCount());
}

}  // namespace
