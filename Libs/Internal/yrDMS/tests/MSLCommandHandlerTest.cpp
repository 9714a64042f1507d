// The bus command handler against a recording server and gateway: every command and request reaches
// its call with the argument as it came, nothing is handled while the server is not running, and
// stopping waits for a command under way.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ContentDirectoryParts.h"
#include "MSLCommandHandler.h"
#include "TestJournal.h"
#include "yrAsyncTask.h"
#include "yrAsyncTaskManager.h"
#include "yrLog.h"

namespace {

// Holds one gateway call until the test releases it.
struct Gate {
  std::mutex mLock;
  std::condition_variable mCondition;
  bool mfArmed = false;
  bool mfEntered = false;
  bool mfReleased = false;
  void Pass() {
    std::unique_lock<std::mutex> theLock(mLock);
    // An unarmed gate lets calls straight through, so only the test that arms it is slowed down.
    if (!mfArmed) return;
    mfEntered = true;
    mCondition.notify_all();
    // The wait gives up the mutex, which lets WaitEntered and Release in. The ten seconds keep a
    // broken test from hanging forever.
    mCondition.wait_for(theLock, std::chrono::seconds(10), [this] { return mfReleased; });
  }
  // False when no call entered the gate within ten seconds. A call that entered earlier is seen as
  // well, because the flag stays set.
  bool WaitEntered() {
    std::unique_lock<std::mutex> theLock(mLock);
    return mCondition.wait_for(theLock, std::chrono::seconds(10), [this] { return mfEntered; });
  }
  void Release() {
    std::lock_guard<std::mutex> theLock(mLock);
    // Stays true, so a call that comes to the gate after the release does not wait.
    mfReleased = true;
    mCondition.notify_all();
  }
};

// Writes each property or action call as one journal entry with its fields joined by "|", so an
// empty field shows as two bars side by side or a bar at the end. The fields are appended as C
// strings and therefore must not be null; the handler has to turn missing arguments into "".
class RecordingGateway : public DMSServiceManager {
public:
  explicit RecordingGateway(Journal& aJournal) : mJournal(aJournal) {}
  int SetProperty(const char* aServiceID, const char* aPropertyID, const char* aParameter,
                  const char* aValue) override {
    mJournal.Add(std::string("Set|") + aServiceID + "|" + aPropertyID + "|" + aParameter + "|" + aValue);
    return mResult;
  }
  yrCString GetProperty(const char* aServiceID, const char* aPropertyID, const char* aParameter) override {
    mJournal.Add(std::string("Get|") + aServiceID + "|" + aPropertyID + "|" + aParameter);
    // Naming the property in the value lets a test prove that the result it got came from this
    // very call.
    return yrCString((std::string("value of ") + aPropertyID).c_str());
  }
  int PerformAction(const char* aServiceID, const char* anActionID, const char* aParameter) override {
    // The gate comes before the journal entry, so a held action is recorded only after its
    // release. The stopping test relies on that order.
    mGate.Pass();
    mJournal.Add(std::string("Action|") + aServiceID + "|" + anActionID + "|" + aParameter);
    return mResult;
  }
  // The empty ID stands for the server itself and is present even when plug-ins are switched off.
  bool HasService(const char* aServiceID) override { return mfHasServices || aServiceID[0] == '\0'; }
  Gate mGate;
  int mResult = 0;            // what actions and property changes answer
  bool mfHasServices = true;  // whether plug-in IDs reach a plug-in

private:
  Journal& mJournal;
};

// Shares one journal with its gateway, so a test sees the calls to both in the order they came.
class RecordingTarget : public MSLCommandTarget {
public:
  explicit RecordingTarget(Journal& aJournal) : mJournal(aJournal), mGateway(aJournal) {}
  void RequestExit() override { mJournal.Add("RequestExit"); }
  void RequestRestart() override { mJournal.Add("RequestRestart"); }
  bool SetFriendlyName(const char* aName) override {
    mJournal.Add(std::string("SetFriendlyName|") + aName);
    return mfNameTaken;
  }
  void HandlePathContentChanged(const char* aPath) override {
    mJournal.Add(std::string("HandlePathContentChanged|") + aPath);
  }
  void SetExternalIPInfo(const char* anInfo) override { mJournal.Add(std::string("SetExternalIPInfo|") + anInfo); }
  DMSServiceManager* GetServiceManager() override { return &mGateway; }

  Journal& mJournal;
  RecordingGateway mGateway;
  bool mfNameTaken = true;
};

class RecordingTask : public yrAsyncTask {
public:
  RecordingTask(yrAsyncTaskManager* aManager, Journal& aJournal) : yrAsyncTask(aManager, 30000), mJournal(aJournal) {}
  // The entry shows when the task is freed, which means the journal has to outlive the task.
  ~RecordingTask() override { mJournal.Add("task deleted"); }
  bool Perform() override {
    mJournal.Add("task performed");
    // After true the task stays with the manager, waiting for its completion;
    // TasksAreQueuedWhileRunning finds it there.
    return true;
  }
  void TimeOut() override { mJournal.Add("task timed out"); }
  int SetPerformError() override {
    // The base class chooses the code and this only records it, so the tests see the real value.
    const int theCode = yrAsyncTask::SetPerformError();
    mJournal.Add("task refused " + std::to_string(theCode));
    return theCode;
  }

private:
  Journal& mJournal;
};

// An entry is the level, a blank and the text, for example "1 MediaServer: ..." for level 1.
void LogSink(int aLevel, int, const char*, int, const char* aText, void* aUserData) {
  static_cast<Journal*>(aUserData)->Add(std::to_string(aLevel) + " " + aText);
}

class MSLCommandHandlerTest : public ::testing::Test {
protected:
  void SetUp() override { yrLog_SetSink(&LogSink, &mLog); }
  // The sink points at mLog, which dies with the fixture, so it is taken out before that.
  void TearDown() override { yrLog_SetSink(nullptr, nullptr); }

  // The order of these members matters: the target keeps a reference to this journal, and the
  // handler gets pointers to the target and the task manager. Destruction runs the other way
  // round, so the handler goes first and the journals last.
  Journal mCalls;
  Journal mLog;
  RecordingTarget mTarget{mCalls};
  yrAsyncTaskManager mTasks;
  // The null is the service-bus manager: these tests run without a bus, and the accessor test
  // expects an assertion for it.
  MSLCommandHandler mHandler{&mTarget, &mTasks, nullptr};
};

// An argument with blanks, parentheses, a comma and non-ASCII bytes.
const char kArgs[] = "/media/My (old) Files,\xc3\xa9t\xc3\xa9";

// Each row pairs a command name with the one journal entry it must cause. Shared-folder and
// database commands pass the argument as the action's parameter, while the two property commands
// pass it as the value and leave the parameter empty, as in "Set|med|SCAN_INTERVAL||" followed by
// the argument.
TEST_F(MSLCommandHandlerTest, EveryCommandReachesItsCallWithTheArgumentUnchanged) {
  struct Case {
    const char* mCommand;
    std::string mCall;
  };
  const std::string theArgs = kArgs;
  const Case kCases[] = {
      {"exit", "RequestExit"},
      {"quit", "RequestExit"},
      {"restart", "RequestRestart"},
      {"setfriendlyname", "SetFriendlyName|" + theArgs},
      {"path_changed", "HandlePathContentChanged|" + theArgs},
      {"set_external_ip", "SetExternalIPInfo|" + theArgs},
      {"add_shared_folder", "Action|med|ADD_SHARED_FOLDER|" + theArgs},
      {"remove_shared_folder", "Action|med|REMOVE_SHARED_FOLDER|" + theArgs},
      {"lock_shared_folder", "Action|med|LOCK_SHARED_FOLDER|" + theArgs},
      {"unlock_shared_folder", "Action|med|UNLOCK_SHARED_FOLDER|" + theArgs},
      {"reset_shared_folders_lock", "Action|med|RESET_SHARED_FOLDERS_LOCK|" + theArgs},
      {"force_update", "Action|med|FORCE_UPDATE|" + theArgs},
      {"set_upnpshared", "Action|med|SET_UPNPSHARED|" + theArgs},
      {"unset_upnpshared", "Action|med|UNSET_UPNPSHARED|" + theArgs},
      {"update_path", "Action|med|UPDATE_PATH|" + theArgs},
      {"set_media_type", "Action|med|SET_MEDIA_TYPE|" + theArgs},
      {"clear_database", "Action|med|CLEAR_DATABASE|" + theArgs},
      {"rebuild_database", "Action|med|REBUILD_DATABASE|" + theArgs},
      {"set_scan_interval", "Set|med|SCAN_INTERVAL||" + theArgs},
      {"set_pin_code", "Set||PIN_CODE||" + theArgs},
  };
  // A new handler refuses everything until it is told that the server runs.
  mHandler.SetRunning(true);
  for (const Case& theCase : kCases) {
    SCOPED_TRACE(theCase.mCommand);
    // The count before the call shows that the command caused exactly one entry, not merely that
    // the last one fits. With the assertion below it also makes sure that back() has an entry to
    // return.
    const size_t theBefore = mCalls.Get().size();
    EXPECT_TRUE(mHandler.HandleCommand(theCase.mCommand, kArgs));
    const std::vector<std::string> theCalls = mCalls.Get();
    ASSERT_EQ(theBefore + 1, theCalls.size());
    EXPECT_EQ(theCase.mCall, theCalls.back());
  }
  // A command is never answered as a request.
  yrCString theResult;
  EXPECT_EQ(nullptr, mHandler.HandleRequest("exit", "", theResult));
}

// The admin pages tell their user what became of a command; the bus goes on seeing every command taken.
TEST_F(MSLCommandHandlerTest, RunCommandSaysWhatBecameOfIt) {
  struct Case {
    const char* mCommand;
    // The next three fields set up the recording target and gateway; the last is the expected
    // result.
    bool mfNameTaken;
    bool mfHasServices;
    int mGatewayResult;
    DMSCommandResult mResult;
  };
  const Case kCases[] = {
      {"setfriendlyname", true, true, 0, DMSCommandResult::Done},
      {"setfriendlyname", false, true, 0, DMSCommandResult::Failed},  // refused, or the save failed
      {"force_update", true, true, 0, DMSCommandResult::Done},
      {"force_update", true, false, 0, DMSCommandResult::Failed},  // no plug-in to scan with
      {"force_update", true, true, 501, DMSCommandResult::Failed},
      {"set_scan_interval", true, true, 600, DMSCommandResult::Failed},
      {"set_pin_code", true, false, 0, DMSCommandResult::Done},  // the server's own, no plug-in needed
      {"set_pin_code", true, true, 501, DMSCommandResult::Failed},
      {"restart", true, false, 0, DMSCommandResult::Done},
      {"status", true, true, 0, DMSCommandResult::Unknown},
  };
  mHandler.SetRunning(true);
  for (const Case& theCase : kCases) {
    // The two flags print as digits: a rescan without plug-ins is traced as "force_update 10 0".
    SCOPED_TRACE(std::string(theCase.mCommand) + " " + std::to_string(theCase.mfNameTaken) +
                 std::to_string(theCase.mfHasServices) + " " + std::to_string(theCase.mGatewayResult));
    mTarget.mfNameTaken = theCase.mfNameTaken;
    mTarget.mGateway.mfHasServices = theCase.mfHasServices;
    mTarget.mGateway.mResult = theCase.mGatewayResult;
    EXPECT_EQ(theCase.mResult, mHandler.RunCommand(theCase.mCommand, "x"));
    // The bus sees true even for a command that failed; only an unknown name gives false here.
    // This second call runs the command again, which the count after the loop takes into account.
    EXPECT_EQ(theCase.mResult != DMSCommandResult::Unknown, mHandler.HandleCommand(theCase.mCommand, "x"));
  }
  // A service without a plug-in is not even asked: two of the three rescans reached the gateway, twice each.
  const std::vector<std::string> theCalls = mCalls.Get();
  EXPECT_EQ(4, std::count(theCalls.begin(), theCalls.end(), "Action|med|FORCE_UPDATE|x"));
  // The name is looked up before the running state is considered: a stopped handler answers
  // NotRunning for "restart" but still Unknown for "status".
  mHandler.SetRunning(false);
  EXPECT_EQ(DMSCommandResult::NotRunning, mHandler.RunCommand("restart", ""));
  EXPECT_EQ(DMSCommandResult::Unknown, mHandler.RunCommand("status", ""));
  EXPECT_FALSE(mHandler.HandleCommand("restart", ""));
}

// A null argument must reach the target as "", so each expected entry ends in a bare bar. A null
// name is treated like an unknown one: false for a command, null for a request.
TEST_F(MSLCommandHandlerTest, MissingArgumentsArriveEmpty) {
  mHandler.SetRunning(true);
  EXPECT_TRUE(mHandler.HandleCommand("add_shared_folder", nullptr));
  EXPECT_TRUE(mHandler.HandleCommand("setfriendlyname", nullptr));
  yrCString theResult;
  EXPECT_STREQ("scan_interval", mHandler.HandleRequest("get_scan_interval", nullptr, theResult));
  EXPECT_EQ((std::vector<std::string>{"Action|med|ADD_SHARED_FOLDER|", "SetFriendlyName|", "Get|med|SCAN_INTERVAL|"}),
            mCalls.Get());
  EXPECT_FALSE(mHandler.HandleCommand(nullptr, "x"));
  EXPECT_EQ(nullptr, mHandler.HandleRequest(nullptr, "x", theResult));
}

// Checks three things for each request: the property that is read, the name under which the reply
// goes out, and that the value read is what comes back in the result.
TEST_F(MSLCommandHandlerTest, RequestsReadTheirPropertyAndNameTheirReply) {
  struct Case {
    const char* mRequest;
    const char* mArgs;
    const char* mReply;
    std::string mCall;
  };
  const std::string theArgs = kArgs;
  const Case kCases[] = {
      {"get_shared_media_count", kArgs, "shared_media_count", "Get|med|SHARED_MEDIA_COUNT|" + theArgs},
      {"get_scan_interval", kArgs, "scan_interval", "Get|med|SCAN_INTERVAL|" + theArgs},
      {"get_pin_code", kArgs, "pin_code", "Get||PIN_CODE|" + theArgs},
      {"get_media_type", kArgs, "media_type", "Get|med|GET_MEDIA_TYPE|" + theArgs},
      // Only the exact word asks for the lock flags.
      {"get_shared_folder_list", "parental_lock", "shared_folder_list", "Get|med|SHARED_FOLDER_LIST|PARENTAL_LOCK"},
      {"get_shared_folder_list", "PARENTAL_LOCK", "shared_folder_list", "Get|med|SHARED_FOLDER_LIST|"},
      {"get_shared_folder_list", "", "shared_folder_list", "Get|med|SHARED_FOLDER_LIST|"},
      {"get_shared_folder_list", kArgs, "shared_folder_list", "Get|med|SHARED_FOLDER_LIST|"},
  };
  mHandler.SetRunning(true);
  for (const Case& theCase : kCases) {
    SCOPED_TRACE(std::string(theCase.mRequest) + " " + theCase.mArgs);
    // Requests and commands are separate sets of names, so a request sent as a command is not
    // taken.
    EXPECT_FALSE(mHandler.HandleCommand(theCase.mRequest, theCase.mArgs));
    yrCString theResult;
    const char* theReply = mHandler.HandleRequest(theCase.mRequest, theCase.mArgs, theResult);
    ASSERT_NE(nullptr, theReply);
    EXPECT_STREQ(theCase.mReply, theReply);
    EXPECT_EQ(theCase.mCall, mCalls.Get().back());
    // Cuts the property name out of the expected entry. Searching from index 4 skips "Get|" and
    // finds the bar behind the service ID: index 7 in "Get|med|SCAN_INTERVAL|", index 4 in
    // "Get||PIN_CODE|" where the ID is empty. What follows is "SCAN_INTERVAL|..." or
    // "PIN_CODE|...", and the next line cuts it at its first bar.
    const std::string theProperty = theCase.mCall.substr(theCase.mCall.find('|', 4) + 1);
    EXPECT_EQ("value of " + theProperty.substr(0, theProperty.find('|')), theResult.c_str());
  }
}

TEST_F(MSLCommandHandlerTest, UnknownNamesAreLoggedAndAnswerNothing) {
  mHandler.SetRunning(true);
  // Names match exactly: case counts, a trailing blank is not trimmed, and the empty name is
  // unknown too.
  for (const char* theName : {"QUIT", "EXIT", "status", "Get_scan_interval", "", "exit "}) {
    SCOPED_TRACE(theName);
    EXPECT_FALSE(mHandler.HandleCommand(theName, ""));
    yrCString theResult;
    EXPECT_EQ(nullptr, mHandler.HandleRequest(theName, "", theResult));
    EXPECT_EQ("1 MediaServer: Unknown MBus request '" + std::string(theName) + "'", mLog.Get().back());
  }
  EXPECT_TRUE(mCalls.Get().empty());
  // Only the alias is replaced. A name the mapping does not know comes back as it was, so "QUIT"
  // does not become "exit".
  EXPECT_STREQ("exit", MSLCommandHandler::MapCommand("quit"));
  EXPECT_STREQ("QUIT", MSLCommandHandler::MapCommand("QUIT"));
}

TEST_F(MSLCommandHandlerTest, NothingIsHandledBeforeStartOrAfterStop) {
  // The first pass uses a handler that was never started, the second one that was started and
  // stopped again; both must refuse alike.
  for (bool fStarted : {false, true}) {
    SCOPED_TRACE(fStarted ? "after stop" : "before start");
    if (fStarted) {
      mHandler.SetRunning(true);
      mHandler.SetRunning(false);
    }
    EXPECT_FALSE(mHandler.HandleCommand("exit", ""));
    EXPECT_FALSE(mHandler.HandleCommand("add_shared_folder", "/x"));
    // The preset text shows that a refused request leaves the caller's result alone.
    yrCString theResult = "untouched";
    EXPECT_EQ(nullptr, mHandler.HandleRequest("get_scan_interval", "", theResult));
    EXPECT_EQ(yrCString("untouched"), theResult);
    // The handler takes ownership even when it refuses: the task gets its error code, -1 here, and
    // is then deleted without being performed. The test must not delete it again.
    mHandler.HandleAsyncCommand(new RecordingTask(&mTasks, mCalls));
    EXPECT_EQ((std::vector<std::string>{"task refused -1", "task deleted"}), mCalls.Get());
    EXPECT_EQ(0u, mTasks.GetTaskCount());
    // Emptied so that the second pass compares only its own entries.
    mCalls.mCalls.clear();
  }
  // Nothing unknown was logged either: a refused name is not an unknown one.
  EXPECT_FALSE(mLog.Contains("Unknown MBus request"));
}

TEST_F(MSLCommandHandlerTest, TasksAreQueuedWhileRunning) {
  mHandler.SetRunning(true);
  RecordingTask* theTask = new RecordingTask(&mTasks, mCalls);
  // Read before the handover, because from then on the task belongs to the handler and the
  // manager.
  const unsigned theToken = theTask->GetToken();
  mHandler.HandleAsyncCommand(theTask);
  // The entry is already there when HandleAsyncCommand returns, so the test needs no waiting.
  EXPECT_EQ(std::vector<std::string>{"task performed"}, mCalls.Get());
  ASSERT_EQ(1u, mTasks.GetTaskCount());
  // TakeTask gives the waiting task back to the caller, who then has to delete it.
  delete mTasks.TakeTask(theToken);
}

TEST_F(MSLCommandHandlerTest, StoppingWaitsForTheCommandUnderWay) {
  mHandler.SetRunning(true);
  // Armed before the bus thread exists, so that thread is sure to see the flag.
  mTarget.mGateway.mGate.mfArmed = true;
  std::thread theBusThread([this] { mHandler.HandleCommand("force_update", "slow"); });
  // Only once the command is inside the gateway may the stop begin; otherwise the stop could come
  // first and the command would simply be refused.
  ASSERT_TRUE(mTarget.mGateway.mGate.WaitEntered());

  std::mutex theLock;
  std::condition_variable theCondition;
  bool fStopped = false;
  std::thread theMainThread([&] {
    mHandler.SetRunning(false);
    // Recorded only after SetRunning has returned, so its place in the journal tells when the stop
    // finished.
    mCalls.Add("stopped");
    std::lock_guard<std::mutex> theGuard(theLock);
    fStopped = true;
    theCondition.notify_all();
  });
  {
    // While the command runs, the stop does not return.
    std::unique_lock<std::mutex> theGuard(theLock);
    // The wait gives up theLock, so the stopping thread could set the flag if it got that far. The
    // result is the flag's value at the end: false after 200 ms means the stop is still held up.
    EXPECT_FALSE(theCondition.wait_for(theGuard, std::chrono::milliseconds(200), [&] { return fStopped; }));
  }
  mTarget.mGateway.mGate.Release();
  theBusThread.join();
  theMainThread.join();
  // The action is journaled after the gate opens, so finding it ahead of "stopped" proves that the
  // stop waited for the whole command.
  EXPECT_EQ((std::vector<std::string>{"Action|med|FORCE_UPDATE|slow", "stopped"}), mCalls.Get());
  EXPECT_FALSE(mHandler.HandleCommand("force_update", ""));
}

TEST_F(MSLCommandHandlerTest, AccessorsAndASecondContentDirectoryAreAsserted) {
  // The counter is not reset for each test, so the checks below compare against its value at the
  // start.
  const unsigned theAsserts = yrAssert_GetCount();
  EXPECT_EQ(&mTasks, mHandler.GetAsyncTaskManager());
  // The assertion is counted and logged but does not end the program; the caller still gets the
  // null pointer.
  EXPECT_EQ(nullptr, mHandler.GetSBusManager());
  EXPECT_EQ(theAsserts + 1, yrAssert_GetCount());
  EXPECT_TRUE(mLog.Contains("mSBusManager != NULL"));

  // Made-up addresses suffice because the pointers are only stored and compared here, never
  // followed.
  ContentDirectoryServer* const theFirst = reinterpret_cast<ContentDirectoryServer*>(0x1000);
  mHandler.SetCDS(theFirst);
  EXPECT_EQ(theAsserts + 1, yrAssert_GetCount());
  // The second content directory raises an assertion and is not taken over: the last check still
  // finds the first one.
  mHandler.SetCDS(reinterpret_cast<ContentDirectoryServer*>(0x2000));
  EXPECT_EQ(theAsserts + 2, yrAssert_GetCount());
  EXPECT_TRUE(mLog.Contains("mCDS == NULL"));
  EXPECT_EQ(theFirst, mHandler.GetCDS());
}

}  // namespace
