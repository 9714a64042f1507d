#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ILibChain.h"
#include "ILibLifeTime.h"
#include "yrAsyncTask.h"
#include "yrAsyncTaskManager.h"
#include "yrLog.h"
#include "yrSBusManager.h"

struct yrAsyncTaskManagerTestPeer {
  static void SetNextToken(yrAsyncTaskManager& aManager, unsigned aToken) { aManager.mNextToken = aToken; }
};

namespace {

// A clock the test moves by hand; the chain's timers read it.
struct FakeClock {
  std::atomic<uint64_t> mNow{1000};
  static uint64_t Read(void* aUser) { return static_cast<FakeClock*>(aUser)->mNow; }
};

// A chain on its own thread with the fake clock.
class ChainRunner {
public:
  explicit ChainRunner(FakeClock& aClock) : mChain(ILibCreateChain()) {
    ILibChain_SetClock(mChain, FakeClock::Read, &aClock);
  }
  void Start() {
    mThread = std::thread([this] { ILibStartChain(mChain); });
  }
  void Stop() {
    if (mThread.joinable()) {
      ILibStopChain(mChain);
      mThread.join();
    } else if (mChain != nullptr) {
      ILibDestroyChain(mChain);
    }
    mChain = nullptr;
  }
  ~ChainRunner() { Stop(); }
  ILibBaseChain* mChain;
  std::thread mThread;
};

// What the tasks did, in order; the test waits on it with a time-out.
class Journal {
public:
  void Add(const std::string& anEvent) {
    std::lock_guard<std::mutex> theLock(mMutex);
    mEvents.push_back(anEvent);
    mChanged.notify_all();
  }
  bool WaitFor(const std::string& anEvent) {
    std::unique_lock<std::mutex> theLock(mMutex);
    return mChanged.wait_for(theLock, std::chrono::seconds(5), [&] { return CountLocked(anEvent) > 0; });
  }
  size_t Count(const std::string& anEvent) {
    std::lock_guard<std::mutex> theLock(mMutex);
    return CountLocked(anEvent);
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> theLock(mMutex);
    std::vector<std::string> theEvents;
    theEvents.swap(mEvents);
    return theEvents;
  }

private:
  size_t CountLocked(const std::string& anEvent) const {
    size_t theCount = 0;
    for (const std::string& theEvent : mEvents) theCount += theEvent == anEvent ? 1 : 0;
    return theCount;
  }
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<std::string> mEvents;
};

// Logs its life; Perform arms the time-out (when told) and answers as told.
class TestTask : public yrAsyncTask {
public:
  TestTask(yrAsyncTaskManager* aManager, Journal& aJournal, bool afPerforms = true, bool afArms = true,
           unsigned aTimeOut = 100)
      : yrAsyncTask(aManager, aTimeOut), mJournal(aJournal), mfPerforms(afPerforms), mfArms(afArms) {}
  ~TestTask() override {
    mJournal.Add("end " + std::to_string(mToken) + " " + std::to_string(mError.GetCode()) + " " +
                 mError.GetText().c_str());
  }
  bool Perform() override {
    if (mfArms) SetTimeOut();
    return mfPerforms;
  }
  void TimeOut() override { mJournal.Add("timeout " + std::to_string(mToken)); }

private:
  Journal& mJournal;
  bool mfPerforms;
  bool mfArms;
};

std::string End(unsigned aToken, const char* aRest = "0 ") { return "end " + std::to_string(aToken) + " " + aRest; }

TEST(yrAsyncTaskManager, TokensStartAtOneAndSkipZeroAndWaitingTasks) {
  Journal theJournal;
  yrAsyncTaskManager theManager;
  EXPECT_EQ(nullptr, theManager.TakeTask(0));
  EXPECT_EQ(1u, theManager.GetNextToken());
  EXPECT_EQ(2u, theManager.GetNextToken());
  // Token 3 waits while the counter wraps: neither 0 nor 3 comes out again.
  TestTask* theWaiting = new TestTask(&theManager, theJournal, true, false);
  ASSERT_EQ(3u, theWaiting->GetToken());
  theManager.AddTask(theWaiting);
  yrAsyncTaskManagerTestPeer::SetNextToken(theManager, UINT_MAX);
  std::vector<unsigned> theTokens;
  for (int i = 0; i < 4; ++i) theTokens.push_back(theManager.GetNextToken());
  EXPECT_EQ((std::vector<unsigned>{UINT_MAX, 1u, 2u, 4u}), theTokens);

  // Taking the same token twice gives the task once.
  EXPECT_EQ(theWaiting, theManager.TakeTask(3));
  EXPECT_TRUE(theWaiting->IsOrphan());
  EXPECT_EQ(nullptr, theManager.TakeTask(3));
  delete theWaiting;
  EXPECT_EQ(0u, theManager.GetTaskCount());
}

// What is set once stays as first set: a second chain or service-bus manager is refused with an
// assertion, and so is a task without a time-out.
TEST(yrAsyncTaskManager, SettingTwiceAndAZeroTimeOutAreRefused) {
  FakeClock theClock;
  ChainRunner theFirstChain(theClock);
  ChainRunner theSecondChain(theClock);
  yrSBusManager theFirstBus;
  yrSBusManager theSecondBus;
  Journal theJournal;
  yrAsyncTaskManager theManager;
  unsigned theAsserts = yrAssert_GetCount();

  theManager.SetSBusManager(&theFirstBus);
  theManager.SetUPnPChain(theFirstChain.mChain);
  ILibAsyncTaskModule* theModule = theManager.GetAsyncTaskModule();
  EXPECT_NE(nullptr, theModule);
  EXPECT_EQ(&theFirstBus, theManager.GetSBusManager());
  EXPECT_EQ(theAsserts, yrAssert_GetCount());

  theManager.SetSBusManager(&theSecondBus);
  EXPECT_EQ(++theAsserts, yrAssert_GetCount());
  EXPECT_EQ(&theFirstBus, theManager.GetSBusManager());
  theManager.SetUPnPChain(theSecondChain.mChain);
  EXPECT_EQ(++theAsserts, yrAssert_GetCount());
  EXPECT_EQ(theModule, theManager.GetAsyncTaskModule());

  TestTask* theTask = new TestTask(&theManager, theJournal, true, false, 0);
  EXPECT_EQ(++theAsserts, yrAssert_GetCount());
  delete theTask;
  EXPECT_EQ(theAsserts, yrAssert_GetCount());
}

// A taker that only wants some tasks: the others stay listed and untouched, and the check runs only
// for a listed token.
TEST(yrAsyncTaskManager, TakeWithACheckLeavesOtherTasksListed) {
  Journal theJournal;
  yrAsyncTaskManager theManager;
  TestTask* theTask = new TestTask(&theManager, theJournal, true, false);
  theManager.AddTask(theTask);
  int theChecks = 0;
  auto theRefuse = [](const yrAsyncTask*, void* aCount) {
    ++*static_cast<int*>(aCount);
    return false;
  };
  auto theAccept = [](const yrAsyncTask*, void* aCount) {
    ++*static_cast<int*>(aCount);
    return true;
  };
  EXPECT_EQ(nullptr, theManager.TakeTask(theTask->GetToken(), theRefuse, &theChecks));
  EXPECT_EQ(1, theChecks);
  EXPECT_FALSE(theTask->IsOrphan());
  EXPECT_EQ(1u, theManager.GetTaskCount());
  EXPECT_EQ(nullptr, theManager.TakeTask(theTask->GetToken() + 1, theAccept, &theChecks));
  EXPECT_EQ(1, theChecks);
  EXPECT_EQ(theTask, theManager.TakeTask(theTask->GetToken(), theAccept, &theChecks));
  EXPECT_EQ(2, theChecks);
  EXPECT_TRUE(theTask->IsOrphan());
  EXPECT_TRUE(theTask->GetError().IsSuccess());
  delete theTask;
  EXPECT_EQ(0u, theManager.GetTaskCount());
}

// Every ending that is not a success, by what happened before: the error the task is deleted with.
struct EndingCase {
  const char* mName;
  bool mfPresetError;  // the task set its own error before failing
  enum { kPerformFails, kCannotPerform, kError } mHow;
  const char* mExpected;
};

void PrintTo(const EndingCase& aCase, std::ostream* anOut) { *anOut << aCase.mName; }

class yrAsyncTaskEnding : public ::testing::TestWithParam<EndingCase> {};

TEST_P(yrAsyncTaskEnding, EndsOnceWithItsError) {
  const EndingCase& theCase = GetParam();
  Journal theJournal;
  const unsigned theAsserts = yrAssert_GetCount();
  {
    yrAsyncTaskManager theManager;
    TestTask* theTask = new TestTask(&theManager, theJournal, theCase.mHow == EndingCase::kError, false);
    const unsigned theToken = theTask->GetToken();
    if (theCase.mfPresetError) theTask->SetError(714, "No such resource");
    if (theCase.mHow == EndingCase::kCannotPerform) {
      theManager.CannotPerformTask(theTask);
    } else {
      theManager.AddTask(theTask);
      if (theCase.mHow == EndingCase::kError) {
        EXPECT_EQ(1u, theManager.GetTaskCount());
        theManager.Error(theToken, 712, "Bad metadata");
        theManager.Error(theToken, 500, "late");  // a second report finds nothing
      }
    }
    EXPECT_EQ(0u, theManager.GetTaskCount());
    EXPECT_EQ((std::vector<std::string>{End(theToken, theCase.mExpected)}), theJournal.Take());
  }
  EXPECT_EQ(theAsserts, yrAssert_GetCount());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, yrAsyncTaskEnding,
    ::testing::Values(EndingCase{"PerformFails", false, EndingCase::kPerformFails, "-1 Internal Error"},
                      EndingCase{"PerformFailsKeepsError", true, EndingCase::kPerformFails, "714 No such resource"},
                      EndingCase{"CannotPerform", false, EndingCase::kCannotPerform, "-1 Internal Error"},
                      EndingCase{"CannotPerformKeepsError", true, EndingCase::kCannotPerform,
                                 "714 No such resource"},
                      EndingCase{"ErrorReport", false, EndingCase::kError, "712 Bad metadata"},
                      EndingCase{"ErrorReportReplaces", true, EndingCase::kError, "712 Bad metadata"}),
    [](const ::testing::TestParamInfo<EndingCase>& anInfo) { return std::string(anInfo.param.mName); });

TEST(yrAsyncTaskManager, TimeOutFiresOnTheChainUnlessTaken) {
  FakeClock theClock;
  ChainRunner theRunner(theClock);
  Journal theJournal;
  yrAsyncTaskManager theManager;
  theManager.SetUPnPChain(theRunner.mChain);
  EXPECT_NE(nullptr, theManager.GetAsyncTaskModule());
  TestTask* theTaken = new TestTask(&theManager, theJournal);
  TestTask* theLeft = new TestTask(&theManager, theJournal);
  const unsigned theTakenToken = theTaken->GetToken();
  const unsigned theLeftToken = theLeft->GetToken();
  theManager.AddTask(theTaken);
  theManager.AddTask(theLeft);
  theRunner.Start();
  ASSERT_EQ(theTaken, theManager.TakeTask(theTakenToken));
  delete theTaken;
  theClock.mNow += 100;
  ILibForceUnBlockChain(theRunner.mChain);
  ASSERT_TRUE(theJournal.WaitFor(End(theLeftToken)));
  // The taken task's timer was cancelled: only the other one timed out.
  EXPECT_EQ((std::vector<std::string>{End(theTakenToken), "timeout " + std::to_string(theLeftToken),
                                      End(theLeftToken)}),
            theJournal.Take());
  EXPECT_EQ(nullptr, theManager.TakeTask(theLeftToken));
}

// The answer and the time-out arrive together: exactly one of them gets the task.
TEST(yrAsyncTaskManager, TakeRacingTheTimeOutEndsTheTaskOnce) {
  FakeClock theClock;
  ChainRunner theRunner(theClock);
  Journal theJournal;
  yrAsyncTaskManager theManager;
  theManager.SetUPnPChain(theRunner.mChain);
  theRunner.Start();
  int theTakes = 0;
  const int kRounds = 300;
  for (int i = 0; i < kRounds; ++i) {
    TestTask* theTask = new TestTask(&theManager, theJournal, true, true, 10);
    const unsigned theToken = theTask->GetToken();
    theManager.AddTask(theTask);
    theClock.mNow += 10;
    ILibForceUnBlockChain(theRunner.mChain);
    for (int theSpin = 0; theSpin < i % 50; ++theSpin) std::this_thread::yield();
    if (yrAsyncTask* theMine = theManager.TakeTask(theToken)) {
      ++theTakes;
      delete theMine;
    }
    ASSERT_TRUE(theJournal.WaitFor(End(theToken))) << "round " << i;
  }
  const std::vector<std::string> theEvents = theJournal.Take();
  size_t theTimeOuts = 0;
  size_t theEnds = 0;
  for (const std::string& theEvent : theEvents) {
    theTimeOuts += theEvent.compare(0, 8, "timeout ") == 0 ? 1 : 0;
    theEnds += theEvent.compare(0, 4, "end ") == 0 ? 1 : 0;
  }
  EXPECT_EQ((size_t)kRounds, theEnds);
  EXPECT_EQ((size_t)kRounds, theTimeOuts + (size_t)theTakes);
  EXPECT_EQ(0u, theManager.GetTaskCount());
}

// The chain ends first, then the manager: late answers and the shut-down touch no freed timer, and a
// task still waiting is reported and ended as timed out rather than leaked.
TEST(yrAsyncTaskManager, OutlivesItsChainAndEndsLeftoverTasks) {
  FakeClock theClock;
  Journal theJournal;
  const unsigned theAsserts = yrAssert_GetCount();
  unsigned theLeftover = 0;
  {
    ChainRunner theRunner(theClock);
    yrAsyncTaskManager theManager;
    theManager.SetUPnPChain(theRunner.mChain);
    theRunner.Start();
    TestTask* theAnswered = new TestTask(&theManager, theJournal);
    TestTask* theForgotten = new TestTask(&theManager, theJournal);
    const unsigned theAnsweredToken = theAnswered->GetToken();
    theLeftover = theForgotten->GetToken();
    theManager.AddTask(theAnswered);
    theManager.AddTask(theForgotten);
    theRunner.Stop();
    EXPECT_EQ(nullptr, theManager.GetAsyncTaskModule());
    theManager.Error(theAnsweredToken, 501, "Action Failed");
    EXPECT_EQ((std::vector<std::string>{End(theAnsweredToken, "501 Action Failed")}), theJournal.Take());
  }
  EXPECT_EQ(theAsserts + 1, yrAssert_GetCount());
  EXPECT_EQ((std::vector<std::string>{"timeout " + std::to_string(theLeftover), End(theLeftover)}),
            theJournal.Take());
}

// The manager goes first while the chain runs on: a stray timer for one of its tokens finds no manager.
TEST(yrAsyncTaskManager, StrayTimerAfterTheManagerIsGoneDoesNothing) {
  FakeClock theClock;
  ChainRunner theRunner(theClock);
  Journal theJournal;
  theRunner.Start();
  unsigned theToken = 0;
  {
    yrAsyncTaskManager theManager;
    theManager.SetUPnPChain(theRunner.mChain);
    TestTask* theTask = new TestTask(&theManager, theJournal, true, false);
    theToken = theTask->GetToken();
    theManager.AddTask(theTask);
    ASSERT_EQ(theTask, theManager.TakeTask(theToken));
    theTask->SetTimeOut();  // armed after being taken: nobody will cancel it
    delete theTask;
  }
  // A later timer on the same chain shows the stray one has had its turn.
  std::atomic<bool> theFired{false};
  ILibLifeTime* theTimers = ILibCreateLifeTime(theRunner.mChain);
  ILibLifeTime_AddEx(theTimers, &theFired, 200, [](void* aFlag) { *static_cast<std::atomic<bool>*>(aFlag) = true; },
                     nullptr);
  theClock.mNow += 200;
  ILibForceUnBlockChain(theRunner.mChain);
  for (int i = 0; i < 500 && !theFired; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(theFired);
  EXPECT_EQ((std::vector<std::string>{End(theToken)}), theJournal.Take());
}

}  // namespace
