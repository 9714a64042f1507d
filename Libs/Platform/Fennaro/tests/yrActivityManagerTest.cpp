// Idle time on a test clock: counted from the last moment any module was active.
#include "yrActivityManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Gives each test a fresh manager on a clock moved by hand: the lambda reads mNowMs through this.
// mNowMs has to be declared before mManager, whose constructor already calls the clock.
class yrActivityManagerTest : public ::testing::Test {
protected:
  uint64_t mNowMs = 1000000;
  yrActivityManager mManager{[this] { return mNowMs; }};
};

TEST_F(yrActivityManagerTest, IdleTimeCountsFromConstructionUntilAModuleIsActive) {
  EXPECT_EQ(0u, mManager.GetInactivityDuration());
  // One ms short of three seconds: 2999 / 1000 gives 2, the fraction is dropped.
  mNowMs += 2999;
  EXPECT_EQ(2u, mManager.GetInactivityDuration());
  EXPECT_FALSE(mManager.IsActive());
}

TEST_F(yrActivityManagerTest, ZeroWhileAnyModuleIsActiveThenCountsFromTheLastOneEnding) {
  mNowMs += 10000;
  mManager.SetActive("CDSQuery", true);
  mManager.SetActive("TransferAgent", true);
  mNowMs += 5000;
  EXPECT_EQ(0u, mManager.GetInactivityDuration());
  // TransferAgent is still in the set, so the idle start is not moved by this call.
  mManager.SetActive("CDSQuery", false);
  mNowMs += 5000;
  // The transfer agent still runs: not idle, whatever the query did.
  EXPECT_TRUE(mManager.IsActive());
  EXPECT_EQ(0u, mManager.GetInactivityDuration());
  mManager.SetActive("TransferAgent", false);
  EXPECT_EQ(0u, mManager.GetInactivityDuration());
  // 3500 ms after TransferAgent ended gives 3; counting from the end of CDSQuery, 5000 ms earlier,
  // would give 8.
  mNowMs += 3500;
  EXPECT_EQ(3u, mManager.GetInactivityDuration());
}

TEST_F(yrActivityManagerTest, RepeatedAndUnknownMarksDoNotMoveTheIdleStart) {
  mManager.SetActive("CDSQuery", true);
  mManager.SetActive("CDSQuery", true);
  // One false undoes two trues, because modules are held in a set and not counted.
  mManager.SetActive("CDSQuery", false);
  EXPECT_FALSE(mManager.IsModuleActive("CDSQuery"));
  mNowMs += 4000;
  // Marking idle modules idle again (the query thread does it every round) keeps the first end.
  mManager.SetActive("CDSQuery", false);
  mManager.SetActive("TransferAgent", false);
  // Had either of these names been stored, IsActive below would stay true, as nothing removes
  // them.
  mManager.SetActive(nullptr, true);
  mManager.SetActive("", true);
  EXPECT_FALSE(mManager.IsActive());
  EXPECT_EQ(4u, mManager.GetInactivityDuration());
}

TEST_F(yrActivityManagerTest, ClockBehindTheLastMarkReadsAsNoIdleTime) {
  mManager.SetActive("CDSQuery", true);
  mManager.SetActive("CDSQuery", false);
  // The clock now reads 5000 ms less than the idle start; an unsigned subtraction would wrap round
  // to a huge value.
  mNowMs -= 5000;
  EXPECT_EQ(0u, mManager.GetInactivityDuration());
}

TEST(yrActivityManagerRealClockTest, ReadFromAnotherThreadWhileMarked) {
  yrActivityManager theManager;
  std::atomic<bool> theStop{false};
  std::thread theReader([&] {
    while (!theStop.load()) (void)theManager.GetInactivityDuration();
  });
  for (int i = 0; i < 10000; ++i) {
    theManager.SetActive("CDSQuery", true);
    EXPECT_EQ(0u, theManager.GetInactivityDuration());
    theManager.SetActive("CDSQuery", false);
  }
  theStop.store(true);
  theReader.join();
  // Allows 1, since joining the reader takes time after the last module was marked idle.
  EXPECT_LE(theManager.GetInactivityDuration(), 1u);
}

}  // namespace
