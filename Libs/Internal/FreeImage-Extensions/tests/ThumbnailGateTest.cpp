// The gate that bounds how many thumbnails are made at once: by count, by the memory their decoding takes,
// first come first served; and its limits on this machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ThumbnailGate.h"
#include "yrHost.h"

namespace {

constexpr std::chrono::seconds kBound(20);

// Waits (bounded) until aDone holds; whether it did. The gate tells no one when a comer starts to wait:
// its figures are looked at again and again.
template <class Done>
bool Eventually(Done aDone) {
  const auto theEnd = std::chrono::steady_clock::now() + kBound;
  while (!aDone()) {
    if (std::chrono::steady_clock::now() > theEnd) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Threads that each enter the gate with their cost and hold their place until let go.
class Holders {
public:
  explicit Holders(ThumbnailGate& aGate) : mGate(aGate) {}
  ~Holders() {
    LetGo();
    for (std::thread& theThread : mThreads) theThread.join();
  }
  void Add(uint64_t aBytes) {
    mThreads.emplace_back([this, aBytes] {
      ThumbnailGate::Pass thePass = mGate.Enter(aBytes);
      std::unique_lock<std::mutex> theLock(mMutex);
      ++mInside;
      mChanged.notify_all();
      mChanged.wait_for(theLock, kBound, [this] { return mfLetGo; });
    });
  }
  // Until n of them hold a place at once.
  bool InsideTogether(uint32_t n) {
    std::unique_lock<std::mutex> theLock(mMutex);
    return mChanged.wait_for(theLock, kBound, [&] { return mInside >= n; });
  }
  void LetGo() {
    std::lock_guard<std::mutex> theLock(mMutex);
    mfLetGo = true;
    mChanged.notify_all();
  }
  void JoinAll() {
    for (std::thread& theThread : mThreads) theThread.join();
    mThreads.clear();
  }

private:
  ThumbnailGate& mGate;
  std::vector<std::thread> mThreads;
  std::mutex mMutex;
  std::condition_variable mChanged;
  uint32_t mInside = 0;
  bool mfLetGo = false;
};

TEST(ThumbnailGate, LetsItsCountInTogetherAndTheNextWaits) {
  ThumbnailGate theGate({3, 1ull << 30});
  Holders theHolders(theGate);
  for (int i = 0; i < 3; ++i) theHolders.Add(1000);
  ASSERT_TRUE(theHolders.InsideTogether(3));
  EXPECT_EQ(3u, theGate.GetInside());

  ThumbnailGate::Pass theFourth;
  std::thread theLate([&] { theFourth = theGate.Enter(1000); });
  ASSERT_TRUE(Eventually([&] { return theGate.GetWaiting() == 1; }));
  EXPECT_EQ(3u, theGate.GetInside());
  theHolders.LetGo();
  theLate.join();  // in once a place is free
  EXPECT_EQ(0u, theGate.GetWaiting());
  theHolders.JoinAll();
  EXPECT_EQ(1u, theGate.GetInside());
  theFourth.Leave();
  EXPECT_EQ(0u, theGate.GetInside());
}

TEST(ThumbnailGate, MemoryBudgetFirstComeFirstServed) {
  ThumbnailGate theGate({4, 100});
  ThumbnailGate::Pass theFirst = theGate.Enter(60);
  ThumbnailGate::Pass theSecond, theThird;
  std::thread theLarge([&] { theSecond = theGate.Enter(60); });  // does not fit beside the first
  ASSERT_TRUE(Eventually([&] { return theGate.GetWaiting() == 1; }));
  std::thread theSmall([&] { theThird = theGate.Enter(10); });  // would fit, but comes after the large one
  ASSERT_TRUE(Eventually([&] { return theGate.GetWaiting() == 2; }));
  EXPECT_EQ(1u, theGate.GetInside());
  theFirst.Leave();
  theLarge.join();
  theSmall.join();  // 60 + 10 fit together
  EXPECT_EQ(2u, theGate.GetInside());
  EXPECT_EQ(0u, theGate.GetWaiting());
}

// Counted at more than the whole budget, a picture is never let in, not even alone: it could take the
// server down with everything it serves.
TEST(ThumbnailGate, APictureLargerThanTheBudgetGetsNoPlace) {
  ThumbnailGate theGate({4, 100});
  ThumbnailGate::Pass theHuge = theGate.Enter(500);
  EXPECT_EQ(0u, theGate.GetInside());
  EXPECT_EQ(0u, theGate.GetWaiting());
  theHuge.Leave();
  ThumbnailGate::Pass theWhole = theGate.Enter(100);  // the budget itself still fits
  EXPECT_EQ(1u, theGate.GetInside());
  ThumbnailGate::Pass theMoved = std::move(theWhole);  // a moved pass holds the one place
  EXPECT_EQ(1u, theGate.GetInside());
  theMoved.Leave();
  EXPECT_EQ(0u, theGate.GetInside());
}

// The budget follows the memory the process is given, not the machine's: a child limited to 512 MB of address
// space more than it holds gets a budget within that.
TEST(ThumbnailGate, HostLimitsFollowTheAddressSpaceLimit) {
  constexpr uint64_t kRoom = 512ull << 20;
  int thePipe[2];
  ASSERT_EQ(0, pipe(thePipe));
  const pid_t theChild = fork();
  ASSERT_GE(theChild, 0);
  if (theChild == 0) {
    uint64_t theMapped = 0;
    if (FILE* theStatus = fopen("/proc/self/status", "r")) {
      char theLine[256];
      unsigned long long theKiB = 0;
      while (fgets(theLine, sizeof(theLine), theStatus) != nullptr)
        if (sscanf(theLine, "VmSize: %llu kB", &theKiB) == 1) theMapped = theKiB << 10;
      fclose(theStatus);
    }
    const rlimit theLimit = {theMapped + kRoom, theMapped + kRoom};
    uint64_t theBytes = 0;
    if (theMapped != 0 && setrlimit(RLIMIT_AS, &theLimit) == 0) theBytes = ThumbnailGate::HostLimits().mBytes;
    _exit(write(thePipe[1], &theBytes, sizeof(theBytes)) == sizeof(theBytes) ? 0 : 1);
  }
  close(thePipe[1]);
  uint64_t theBytes = 0;
  EXPECT_EQ(static_cast<ssize_t>(sizeof(theBytes)), read(thePipe[0], &theBytes, sizeof(theBytes)));
  close(thePipe[0]);
  int theStatus = 0;
  ASSERT_EQ(theChild, waitpid(theChild, &theStatus, 0));
  EXPECT_TRUE(WIFEXITED(theStatus) && WEXITSTATUS(theStatus) == 0);
  EXPECT_GT(theBytes, 0u);
  EXPECT_LE(theBytes, kRoom / 4);
}

TEST(ThumbnailGate, HostLimits) {
  const ThumbnailGate::Limits theLimits = ThumbnailGate::HostLimits();
  EXPECT_EQ(yrHost_GetProcessorCount(), theLimits.mCount);
  // A quarter of the memory the process may use (far more than 64 MB here).
  const uint64_t theMemory = yrHost_GetMemoryLimit(nullptr);
  ASSERT_GT(theMemory, 64u << 20);
  EXPECT_EQ(std::min(std::max(theMemory / 4, ThumbnailGate::kMinBytes), ThumbnailGate::kMaxBytes), theLimits.mBytes);
  EXPECT_EQ(std::to_string(theMemory >> 20) + " MB", theLimits.mFrom.substr(theLimits.mFrom.rfind(' ', theLimits.mFrom.size() - 4) + 1));
  // No count: one at a time.
  ThumbnailGate theGate({0, 100});
  EXPECT_EQ(1u, theGate.GetLimits().mCount);
}

}  // namespace
