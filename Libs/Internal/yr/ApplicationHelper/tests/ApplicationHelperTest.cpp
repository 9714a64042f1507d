/*
 * Exercises the application helper by raising real signals in the test process and, where the
 * signal must be fatal, in a death-test child. The fixture installs a log sink and passes the same
 * recorder to the helper as callback data, so messages and log lines land in one object under one
 * mutex. Tests raise a signal, wait for the callback's message, and only then look at the log.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ApplicationHelper.h"
#include "yrLog.h"

namespace {

// Filled from whichever thread calls or logs and read by the test thread; mLock guards the
// containers and the thread id.
struct Calls {
  std::mutex mLock;
  std::condition_variable mChanged;
  std::vector<int> mMessages;
  std::thread::id mThread;
  std::vector<std::string> mLog;

  static void Callback(int aMessage, void* aUserData) {
    Calls* theCalls = static_cast<Calls*>(aUserData);
    // The callback may lock and log: it never runs inside the signal handler.
    ApplicationHelper_Lock();
    ApplicationHelper_Unlock();
    // Taken only after the helper lock is released: locking the helper logs through Sink, which
    // takes this same non-recursive mutex and would deadlock if it were already held.
    std::lock_guard<std::mutex> theLock(theCalls->mLock);
    theCalls->mMessages.push_back(aMessage);
    theCalls->mThread = std::this_thread::get_id();
    theCalls->mChanged.notify_all();
  }
  static void Sink(int aLevel, int, const char*, int, const char* aText, void* aUserData) {
    Calls* theCalls = static_cast<Calls*>(aUserData);
    std::lock_guard<std::mutex> theLock(theCalls->mLock);
    // The level becomes a prefix, so level 3 with "Requesting app exit" is stored as "3 Requesting
    // app exit".
    theCalls->mLog.push_back(std::to_string(aLevel) + " " + aText);
  }
  bool WaitForMessages(size_t aCount) {
    std::unique_lock<std::mutex> theLock(mLock);
    // The predicate looks at the stored messages, so a callback that ran before the wait began
    // still counts; false means ten seconds passed.
    return mChanged.wait_for(theLock, std::chrono::seconds(10), [&] { return mMessages.size() >= aCount; });
  }
  bool Logged(const std::string& aLine) {
    std::lock_guard<std::mutex> theLock(mLock);
    for (const std::string& theLine : mLog)
      if (theLine == aLine) return true;
    return false;
  }
};

class ApplicationHelperTest : public ::testing::Test {
protected:
  void SetUp() override { yrLog_SetSink(&Calls::Sink, &mCalls); }
  void TearDown() override {
    // Close comes before the sink is removed, as mCalls dies with the fixture. A test may already
    // have closed the helper itself.
    ApplicationHelper_Close();
    yrLog_SetSink(nullptr, nullptr);
  }
  Calls mCalls;
};

TEST_F(ApplicationHelperTest, QuitSignalsReachTheCallbackOnItsOwnThread) {
  ASSERT_EQ(0, ApplicationHelper_Init(&Calls::Callback, &mCalls, "test"));
  size_t theCount = 0;
  for (int theSignal : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) {
    raise(theSignal);
    // The count is cumulative, 1 to 4, and waiting each round keeps one quit request from
    // overlapping the next.
    ASSERT_TRUE(mCalls.WaitForMessages(++theCount)) << theSignal;
    EXPECT_TRUE(mCalls.Logged("3 POSIX signal " + std::to_string(theSignal) + " raised (TERM or INT or USR1)"));
  }
  EXPECT_EQ(std::vector<int>({0, 0, 0, 0}), mCalls.mMessages);
  EXPECT_NE(std::this_thread::get_id(), mCalls.mThread);
  EXPECT_TRUE(mCalls.Logged("3 Requesting app exit"));
  EXPECT_TRUE(mCalls.Logged("1 ApplicationHelper_Lock"));
  EXPECT_TRUE(mCalls.Logged("1 ApplicationHelper_Unlock"));

  // After Close the quit signals are ignored: the process lives on and nobody is called.
  ApplicationHelper_Close();
  raise(SIGTERM);
  raise(SIGHUP);
  raise(SIGUSR1);
  EXPECT_EQ(4u, mCalls.mMessages.size());
}

TEST_F(ApplicationHelperTest, LockWithoutInitAndSecondInitAreReported) {
  // The assertion count outlives a single test, so only differences from this start value are
  // compared.
  const unsigned theAsserts = yrAssert_GetCount();
  ApplicationHelper_Lock();
  ApplicationHelper_Unlock();
  EXPECT_EQ(theAsserts + 2, yrAssert_GetCount());

  ASSERT_EQ(0, ApplicationHelper_Init(&Calls::Callback, &mCalls, "test"));
  EXPECT_EQ(-1, ApplicationHelper_Init(&Calls::Callback, &mCalls, "test"));
  // Two from the lock pair plus one from the refused second Init; the successful Init adds none.
  EXPECT_EQ(theAsserts + 3, yrAssert_GetCount());
  EXPECT_EQ(0, ApplicationHelper_FireWallIsBlocking());
}

TEST(ApplicationHelperDeathTest, FaultSignalIsReportedAndEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Without the fixture no sink is set, and the expected text is matched against the child's
  // stderr.
  EXPECT_EXIT(
      {
        ApplicationHelper_Init(nullptr, nullptr, "test");
        raise(SIGSEGV);
      },
      ::testing::KilledBySignal(SIGSEGV), "POSIX fault signal 11 raised");
}

TEST(ApplicationHelperDeathTest, QuitSignalWithoutCallbackPassesThrough) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The loop lasts about 5 s (500 times 10 ms); reaching _exit(0) fails the test, because the
  // child must die by the signal.
  EXPECT_EXIT(
      {
        ApplicationHelper_Init(nullptr, nullptr, "test");
        raise(SIGUSR1);
        // The signal thread re-raises it; give it a bounded time.
        for (int i = 0; i < 500; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        _exit(0);
      },
      ::testing::KilledBySignal(SIGUSR1), "No handler registered, passing signal through");
}

}  // namespace
