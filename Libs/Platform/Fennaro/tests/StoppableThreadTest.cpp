/*
 * Runs yrStoppableThread through a small subclass whose body loops until TestExit reports a stop
 * request. The tests step it through ThreadCreate, Go and ThreadWaitTerminate and check return
 * values and counters. mStarted tells the test that OnRun has begun, and mWake cuts the worker's
 * sleep short when it is stopped.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <string>

#include "yrCondition.h"
#include "yrStoppableThread.h"

namespace {

// Loops until stopped, waking at least every 1000 ms; the owner signals mWake after ThreadCancel.
class LoopingThread : public yrStoppableThread {
public:
  explicit LoopingThread(const char* aName) : yrStoppableThread(aName) {}
  // Stops here and not in the base class, because OnRun uses mWake, mStarted and mOSName, which
  // are destroyed before the base destructor runs.
  ~LoopingThread() override { Stop(); }
  void Stop() {
    // The request must come before the signal: a loop woken first could find TestExit still false
    // and sleep for another 1000 ms.
    ThreadCancel();
    mWake.Signal();
    ThreadWaitTerminate();
  }
  std::atomic<int> mRuns{0};
  std::atomic<int> mTurns{0};
  yrCondition mStarted;
  yrCondition mWake;
  std::string mOSName;

protected:
  void OnRun() override {
    char theName[32] = {};
    pthread_getname_np(pthread_self(), theName, sizeof(theName));
    // A plain string, written before mStarted is signalled, so a test that has waited on mStarted
    // can read it without a lock.
    mOSName = theName;
    ++mRuns;
    mStarted.Signal();
    while (!TestExit()) {
      ++mTurns;
      mWake.Wait(1000);
    }
  }
};

}  // namespace

TEST(yrStoppableThread, RunsUntilStopRequestedThenJoins) {
  LoopingThread theThread("ContentDirectoryServer");
  EXPECT_EQ(theThread.ThreadCreate(), 0);
  EXPECT_EQ(theThread.ThreadCreate(), -1);
  EXPECT_FALSE(theThread.ThreadIsRunning());
  EXPECT_EQ(theThread.Go(3), 0);
  EXPECT_EQ(theThread.ThreadGetPriority(), 3);
  ASSERT_TRUE(theThread.mStarted.Wait(5000));
  EXPECT_TRUE(theThread.ThreadIsRunning());
  EXPECT_EQ(theThread.Go(3), -1);  // only once
  theThread.Stop();
  EXPECT_FALSE(theThread.ThreadIsRunning());
  EXPECT_TRUE(theThread.TestExit());
  EXPECT_EQ(theThread.mRuns.load(), 1);
  // The OS name keeps the first 15 characters.
  EXPECT_EQ(theThread.mOSName, "ContentDirector");
  EXPECT_EQ(theThread.ThreadWaitTerminate(), 0);  // again: returns at once
}

TEST(yrStoppableThread, GoWithoutCreateCreatesTheThread) {
  LoopingThread theThread("worker");
  EXPECT_EQ(theThread.Go(0), 0);
  ASSERT_TRUE(theThread.mStarted.Wait(5000));
  EXPECT_EQ(theThread.mOSName, "worker");
}

TEST(yrStoppableThread, JoinOfNeverStartedThreadReturnsAtOnce) {
  LoopingThread theNeverCreated("idle");
  EXPECT_EQ(theNeverCreated.ThreadWaitTerminate(), 0);

  // Created but never started: released without running OnRun.
  LoopingThread theCreated("held");
  ASSERT_EQ(theCreated.ThreadCreate(), 0);
  EXPECT_EQ(theCreated.ThreadWaitTerminate(), 0);
  EXPECT_EQ(theCreated.mRuns.load(), 0);
  EXPECT_EQ(theCreated.Go(3), -1);  // a joined thread cannot start
}

TEST(yrStoppableThread, ThreadDataIsKept) {
  LoopingThread theThread("data");
  int theValue = 7;
  theThread.ThreadSetData(&theValue);
  EXPECT_EQ(theThread.ThreadGetData(), &theValue);
}
