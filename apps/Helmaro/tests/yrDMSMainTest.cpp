/*
 * Drives the module loop with a scripted fake in place of the real server and checks exit codes,
 * restarts and quit signals. RunLoop stores a list of rounds; for each round the loop asks FakeNew
 * for a module, which takes the next entry, and FakeStart acts it out. The fake's functions share
 * their script and counters through sFake, which the fixture sets before a test and clears after
 * it. The last test needs none of this and feeds events straight to the callback.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "ApplicationHelper.h"
#include "yrCommandLineParser.h"
#include "yrDMSMain.h"
#include "yrLog.h"

namespace {

// What each fake module does when started, round by round.
enum class Plan {
  FailStart,      // start returns mCode
  StopInStart,    // stops itself with mCode before the loop ever waits
  RestartInStart, // reports the restart event and stops
  RunUntilQuit,   // runs until the program stops it
};

// mCode is read only for FailStart and StopInStart; the other plans ignore it.
struct Round {
  Plan mPlan;
  int mCode;
};

// mModule must stay the first member, because FakeStart casts the yrModule_t pointer it receives
// back to FakeModule.
struct FakeModule {
  yrModule_t mModule;
  size_t mRound;
};

// mLock guards the counters and flags, which the signal test also reads from a second thread.
// mRounds is filled before the loop starts and only read while it runs, so it is used without the
// lock.
struct FakeServer {
  std::mutex mLock;
  std::condition_variable mChanged;
  std::vector<Round> mRounds;
  size_t mNewCalls = 0;
  size_t mTerminateCalls = 0;
  size_t mDeleteCalls = 0;
  bool mfRunning = false;
  bool mfRebuildSeen = false;
};
FakeServer* sFake = nullptr;

// The loop drops what yrModule_Start returns, so a failure code from here can become the exit code
// only through a result event sent to sDMS_Callback.
int FakeStart(yrModule_t* aModule, int, char**) {
  const Round theRound = sFake->mRounds[reinterpret_cast<FakeModule*>(aModule)->mRound];
  yrCommandLineParser* theParser =
      static_cast<yrCommandLineParser*>(yrModule_GetUserData(aModule, ".commandLineParser"));
  {
    std::lock_guard<std::mutex> theLock(sFake->mLock);
    // True only if the loop attached the parser before it started the module; a missing parser
    // counts as not seen.
    sFake->mfRebuildSeen = theParser != nullptr && theParser->IsSet("rebuild_database");
  }
  switch (theRound.mPlan) {
    case Plan::FailStart:
      return theRound.mCode;
    case Plan::StopInStart:
      yrModule_StopWithCode(aModule, theRound.mCode);
      return 0;
    case Plan::RestartInStart: {
      // The event only sets a flag that the loop reads after deleting the module. The stop is what
      // ends this round and lets the loop get there.
      yrData theEvent = {kyrData_HeaderType, kyrData_HeaderProp, kyrModuleEvent_Restart};
      yrModule_ReportEvent(aModule, &theEvent, 1);
      yrModule_Stop(aModule);
      return 0;
    }
    case Plan::RunUntilQuit: {
      std::lock_guard<std::mutex> theLock(sFake->mLock);
      sFake->mfRunning = true;
      sFake->mChanged.notify_all();
      return 0;
    }
  }
  return 0;
}

int FakeTerminate(yrModule_t*) {
  std::lock_guard<std::mutex> theLock(sFake->mLock);
  ++sFake->mTerminateCalls;
  return 0;
}

void FakeDelete(yrModule_t*) {
  std::lock_guard<std::mutex> theLock(sFake->mLock);
  ++sFake->mDeleteCalls;
}

yrModule_t* FakeNew(yrModule_Callback aCallback, void* aUserData, yrDMSInfo* anInfo) {
  EXPECT_EQ(nullptr, anInfo);  // the program hands in no recorder interface
  FakeModule* theModule = static_cast<FakeModule*>(calloc(1, sizeof(FakeModule)));
  yrModule_Init(&theModule->mModule, "DMS", aCallback, aUserData);
  theModule->mModule.mStart = FakeStart;
  theModule->mModule.mTerminate = FakeTerminate;
  theModule->mModule.mDelete = FakeDelete;
  std::lock_guard<std::mutex> theLock(sFake->mLock);
  // The round is the number of modules made before this one, so the first gets 0. With a script of
  // two rounds, a third module would get index 2 and fail the check below.
  theModule->mRound = sFake->mNewCalls++;
  EXPECT_LT(theModule->mRound, sFake->mRounds.size());
  return &theModule->mModule;
}

const yrCommandLineDescription kCommandLine[] = {
    {yrCommandLineEntryType_Switch, "rebuild_database", "rebuild database", yrCommandLineParameterType_None,
     yrCommandLineFlags_ParameterOptional},
    {yrCommandLineEntryType_None, nullptr, nullptr, yrCommandLineParameterType_None, yrCommandLineFlags_None},
};

class ModuleLoopTest : public ::testing::Test {
protected:
  void SetUp() override {
    sFake = &mFake;
    // The program's own callback is installed, so a raised signal takes the same path as in the
    // server.
    ASSERT_EQ(0, ApplicationHelper_Init(yrApplication_Callback, nullptr, "test"));
    ASSERT_EQ(0, mParser.Parse(0));
  }
  void TearDown() override {
    ApplicationHelper_Close();
    sFake = nullptr;
  }
  // The fake ignores argc and argv; the rebuild switch reaches it only through the parser.
  int RunLoop(std::vector<Round> aRounds) {
    mFake.mRounds = std::move(aRounds);
    return yrDMS_Loop(1, const_cast<char**>(mArgv), &mParser, FakeNew);
  }

  FakeServer mFake;
  // Must be declared before mParser, which is built from it.
  const char* mArgv[2] = {"Helmaro", "-rebuild_database"};
  yrCommandLineParser mParser{kCommandLine, 2, mArgv};
};

TEST_F(ModuleLoopTest, ResultOfTheModuleIsTheExitCode) {
  struct Case {
    Round mRound;
    int mExpected;
  };
  const Case theCases[] = {
      {{Plan::FailStart, -106}, -106},
      {{Plan::FailStart, -103}, -103},
      {{Plan::StopInStart, 0}, 0},
      {{Plan::StopInStart, 42}, 42},
  };
  for (const Case& theCase : theCases) {
    SCOPED_TRACE(theCase.mExpected);
    mFake.mNewCalls = mFake.mTerminateCalls = mFake.mDeleteCalls = 0;
    // The limit below is under the loop's 1000 ms wait, so a single lost wake-up fails the case.
    const auto theStart = std::chrono::steady_clock::now();
    EXPECT_EQ(theCase.mExpected, RunLoop({theCase.mRound}));
    // The wake-up came before the loop waited; it was kept, not waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - theStart, std::chrono::milliseconds(900));
    EXPECT_EQ(1u, mFake.mNewCalls);
    EXPECT_EQ(1u, mFake.mTerminateCalls);
    EXPECT_EQ(1u, mFake.mDeleteCalls);
    EXPECT_TRUE(mFake.mfRebuildSeen);
    EXPECT_EQ(nullptr, yrDMS_GetCurrentModule());
  }
}

TEST_F(ModuleLoopTest, RestartEventMakesANewModule) {
  // The first round sets the restart flag; the second starts with it cleared and stops with 5, so
  // the loop ends there.
  EXPECT_EQ(5, RunLoop({{Plan::RestartInStart, 0}, {Plan::StopInStart, 5}}));
  EXPECT_EQ(2u, mFake.mNewCalls);
  EXPECT_EQ(2u, mFake.mDeleteCalls);
  // A restart that follows a result starts the next round from a clean result.
  mFake.mNewCalls = 0;
  EXPECT_EQ(0, RunLoop({{Plan::RestartInStart, 0}, {Plan::RestartInStart, 0}, {Plan::StopInStart, 0}}));
  EXPECT_EQ(3u, mFake.mNewCalls);
}

// The loop's quit flag stays set once a signal has been handled, so a test that needs a restart
// has to run earlier in the same process.
TEST_F(ModuleLoopTest, QuitSignalStopsTheRunningModule) {
  for (int theSignal : {SIGTERM, SIGINT, SIGUSR1}) {
    SCOPED_TRACE(theSignal);
    mFake.mNewCalls = 0;
    mFake.mfRunning = false;
    // The signal waits until the module runs: sent sooner, it could find no module to stop, and
    // the loop would go on waiting. The lock is released first because FakeTerminate and
    // FakeDelete take it too.
    std::thread theSender([this, theSignal] {
      std::unique_lock<std::mutex> theLock(mFake.mLock);
      if (mFake.mChanged.wait_for(theLock, std::chrono::seconds(10), [this] { return mFake.mfRunning; })) {
        theLock.unlock();
        raise(theSignal);
      }
    });
    EXPECT_EQ(0, RunLoop({{Plan::RunUntilQuit, 0}}));
    theSender.join();
    EXPECT_EQ(1u, mFake.mNewCalls);
  }
}

TEST(ModuleCallbackTest, EventsOutsideTheModuleRangeAreIgnored) {
  yrDMS_MessageData theData;
  // 0x6501 >> 8 is 0x65, the result case. The -7 is widened through intptr_t so that the
  // callback's cast back to int gives -7 again.
  yrData theResult[2] = {{1, 2, 0x6501}, {1, 2, static_cast<uintptr_t>(static_cast<intptr_t>(-7))}};
  sDMS_Callback(nullptr, theResult, &theData);
  EXPECT_EQ(-7, theData.mResult.load());
  // 0x6301 and 0x1001 lie below the accepted range 0x6400 to 0x67FF and 0x6801 above it; 0x6401 is
  // inside but has no case. None may store the 99.
  for (uint32_t theCode : {0x6300u, 0x6800u, 0x6400u, 0x1000u}) {
    yrData theEvent[2] = {{1, 2, theCode | 1u}, {1, 2, 99}};
    sDMS_Callback(nullptr, theEvent, &theData);
  }
  EXPECT_EQ(-7, theData.mResult.load());
  EXPECT_FALSE(theData.mfRestart.load());
  EXPECT_FALSE(theData.mCondition.IsSignalled());
  yrData theWakeUp = {1, 2, 0x6600};
  sDMS_Callback(nullptr, &theWakeUp, &theData);
  EXPECT_TRUE(theData.mCondition.IsSignalled());
  yrData theRestart = {1, 2, 0x6700};
  sDMS_Callback(nullptr, &theRestart, &theData);
  EXPECT_TRUE(theData.mfRestart.load());
}

}  // namespace
