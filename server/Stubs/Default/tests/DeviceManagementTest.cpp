// The default device management: every device authorised, change notices passed to the callback
// that was set, and a callback replaced while notices arrive from other threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "DeviceManagement.h"

namespace {

// The members are atomic because three notifier threads can be inside CountChange for one Counter
// while the test thread sets mfGone.
struct Counter {
  std::atomic<int> mCalls{0};
  std::atomic<int> mLastChange{0};
  std::atomic<bool> mfGone{false};  // set once the owner dropped it: no call may come after
  std::atomic<int> mLateCalls{0};
};

void CountChange(void* aUserData, int aChange) {
  Counter* theCounter = static_cast<Counter*>(aUserData);
  // Looked at before counting, so a call made after the owner let go shows up in mLateCalls as
  // well as in mCalls.
  if (theCounter->mfGone.load()) theCounter->mLateCalls.fetch_add(1);
  theCounter->mCalls.fetch_add(1);
  theCounter->mLastChange.store(aChange);
}

TEST(DeviceManagementTest, EveryDeviceIsAuthorised) {
  EXPECT_TRUE(isDeviceAuthorisedByUDN("uuid:0000"));
  EXPECT_TRUE(isDeviceAuthorisedByUDN(nullptr));
  EXPECT_TRUE(isDeviceAuthorisedByIPAddr(nullptr));
}

TEST(DeviceManagementTest, ChangesReachTheCallbackThatWasSet) {
  deviceAuthorizationChanged(1);  // none set: nothing happens
  Counter theFirst;
  Counter theSecond;
  setDeviceAuthorizationChangedCallback(&CountChange, &theFirst);
  deviceAuthorizationChanged(5);
  EXPECT_EQ(1, theFirst.mCalls.load());
  EXPECT_EQ(5, theFirst.mLastChange.load());
  setDeviceAuthorizationChangedCallback(&CountChange, &theSecond);
  deviceAuthorizationChanged(-2);
  // Still 1: the second registration replaced the first instead of adding to it.
  EXPECT_EQ(1, theFirst.mCalls.load());
  EXPECT_EQ(-2, theSecond.mLastChange.load());
  setDeviceAuthorizationChangedCallback(nullptr, nullptr);
  deviceAuthorizationChanged(3);
  EXPECT_EQ(1, theSecond.mCalls.load());
}

TEST(DeviceManagementTest, AReplacedCallbackIsNotCalledAfterTheSetReturns) {
  // Sized once and not grown, because the callback is handed the address of an element and that
  // address must stay valid until the notifiers are joined.
  std::vector<Counter> theCounters(200);
  std::atomic<bool> fDone{false};
  std::vector<std::thread> theNotifiers;
  for (int t = 0; t < 3; ++t)
    theNotifiers.emplace_back([&] {
      while (!fDone.load()) deviceAuthorizationChanged(1);
    });
  for (Counter& theCounter : theCounters) {
    setDeviceAuthorizationChangedCallback(&CountChange, &theCounter);
    setDeviceAuthorizationChangedCallback(nullptr, nullptr);
    // Set after the clearing call has returned, so a notification that enters CountChange with
    // this counter from here on is counted as late.
    theCounter.mfGone.store(true);
  }
  fDone.store(true);
  // Joined before the counts are read, so no notifier can still change them.
  for (std::thread& theThread : theNotifiers) theThread.join();
  for (const Counter& theCounter : theCounters) EXPECT_EQ(0, theCounter.mLateCalls.load());
}

}  // namespace
