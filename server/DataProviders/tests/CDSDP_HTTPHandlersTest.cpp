// The handler threads of an HTTP provider: as many as there is work for, up to the limit, fewer once idle;
// one request of a key at a time, in order; requests nobody waits for are dropped; a stop waits a bounded
// time and leaves a request that hangs, which then ends alone without its owner.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CDSDP_HTTPHandlers.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds kBound(20);

// What the jobs of a test saw, and the gates that hold them.
struct Board {
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<std::string> mStarted;   // names, in the order they began
  std::vector<std::string> mFinished;  // names whose job object went, run or not
  std::vector<std::string> mOpen;      // names whose job may end ("*": all)
  int mRunning = 0;
  int mMostRunning = 0;
  bool mfSawLeft = false;

  bool IsOpen(const std::string& aName) const {
    for (const std::string& theName : mOpen)
      if (theName == "*" || theName == aName) return true;
    return false;
  }
  void Open(const std::string& aName) {
    std::lock_guard<std::mutex> theLock(mMutex);
    mOpen.push_back(aName);
    mChanged.notify_all();
  }
  // Waits (bounded) until aDone holds, under the lock.
  template <class Done>
  bool WaitFor(Done aDone) {
    std::unique_lock<std::mutex> theLock(mMutex);
    return mChanged.wait_for(theLock, kBound, aDone);
  }
};

class TestJob : public CDSDP_HTTPHandlers::Job {
public:
  TestJob(std::shared_ptr<Board> aBoard, std::string aName, std::string aKey, bool afWanted = true)
      : mBoard(std::move(aBoard)), mName(std::move(aName)), mKey(std::move(aKey)), mfWanted(afWanted) {}
  ~TestJob() override {
    std::lock_guard<std::mutex> theLock(mBoard->mMutex);
    mBoard->mFinished.push_back(mName);
    mBoard->mChanged.notify_all();
  }
  std::string GetKey() const override { return mKey; }
  bool IsWanted() const override { return mfWanted; }
  void Run() override {
    std::unique_lock<std::mutex> theLock(mBoard->mMutex);
    mBoard->mStarted.push_back(mName);
    mBoard->mMostRunning = std::max(mBoard->mMostRunning, ++mBoard->mRunning);
    mBoard->mChanged.notify_all();
    mBoard->mChanged.wait(theLock, [&] { return mBoard->IsOpen(mName); });
    --mBoard->mRunning;
    theLock.unlock();
    const bool fLeft = CDSDP_HTTPHandlers::IsLeft();
    theLock.lock();
    mBoard->mfSawLeft |= fLeft;
  }

private:
  std::shared_ptr<Board> mBoard;
  std::string mName;
  std::string mKey;
  bool mfWanted;
};

class CDSDP_HTTPHandlersTest : public ::testing::Test {
protected:
  void Add(CDSDP_HTTPHandlers& aHandlers, const std::string& aName, const std::string& aKey, bool afWanted = true) {
    std::unique_ptr<CDSDP_HTTPHandlers::Job> theJob(new TestJob(mBoard, aName, aKey, afWanted));
    EXPECT_TRUE(aHandlers.Add(theJob));
  }
  size_t Started() { return mBoard->mStarted.size(); }

  std::shared_ptr<Board> mBoard = std::make_shared<Board>();
};

TEST_F(CDSDP_HTTPHandlersTest, GrowsToTheLimitThenRequestsWait) {
  CDSDP_HTTPHandlers theHandlers("test", {3, 60000, 5000});
  for (const char* theName : {"a", "b", "c", "d", "e"}) Add(theHandlers, theName, theName);
  ASSERT_TRUE(mBoard->WaitFor([&] { return Started() == 3; }));
  EXPECT_EQ(3u, theHandlers.GetHandlerCount());
  EXPECT_EQ(3u, theHandlers.GetBusyCount());
  // Freeing one handler lets the next request in, in arrival order.
  mBoard->Open("a");
  ASSERT_TRUE(mBoard->WaitFor([&] { return Started() == 4; }));
  EXPECT_EQ("d", mBoard->mStarted[3]);
  mBoard->Open("*");
  ASSERT_TRUE(mBoard->WaitFor([&] { return mBoard->mFinished.size() == 5; }));
  EXPECT_EQ(3, mBoard->mMostRunning);
  EXPECT_EQ(3u, theHandlers.GetHandlerCount());
}

TEST_F(CDSDP_HTTPHandlersTest, OneRequestOfAKeyAtATimeInOrder) {
  CDSDP_HTTPHandlers theHandlers("test", {8, 60000, 5000});
  for (const char* theName : {"song-1", "song-2", "song-3"}) Add(theHandlers, theName, "song");
  Add(theHandlers, "track", "track");
  Add(theHandlers, "any-1", "");
  Add(theHandlers, "any-2", "");
  // The song's first request hangs: the others of its key wait, requests without a key or of another run.
  ASSERT_TRUE(mBoard->WaitFor([&] { return Started() == 4; }));
  std::vector<std::string> theStarted = mBoard->mStarted;
  std::sort(theStarted.begin(), theStarted.end());
  EXPECT_EQ((std::vector<std::string>{"any-1", "any-2", "song-1", "track"}), theStarted);
  mBoard->Open("song-1");
  mBoard->Open("song-2");
  mBoard->Open("song-3");
  ASSERT_TRUE(mBoard->WaitFor([&] { return Started() == 6; }));
  EXPECT_EQ("song-2", mBoard->mStarted[4]);
  EXPECT_EQ("song-3", mBoard->mStarted[5]);
  mBoard->Open("*");
  ASSERT_TRUE(mBoard->WaitFor([&] { return mBoard->mFinished.size() == 6; }));
}

// A request whose client is gone is dropped when its turn comes, and while it waits behind its key.
TEST_F(CDSDP_HTTPHandlersTest, DropsRequestsNobodyWaitsFor) {
  CDSDP_HTTPHandlers theHandlers("test", {2, 60000, 5000});
  Add(theHandlers, "song-1", "song");
  ASSERT_TRUE(mBoard->WaitFor([&] { return Started() == 1; }));
  Add(theHandlers, "song-gone", "song", false);
  Add(theHandlers, "song-2", "song");
  Add(theHandlers, "track-gone", "track", false);
  ASSERT_TRUE(mBoard->WaitFor([&] { return mBoard->mFinished.size() == 2; }));
  mBoard->Open("*");
  ASSERT_TRUE(mBoard->WaitFor([&] { return mBoard->mFinished.size() == 4; }));
  EXPECT_EQ((std::vector<std::string>{"song-1", "song-2"}), mBoard->mStarted);
}

TEST_F(CDSDP_HTTPHandlersTest, IdleHandlersEnd) {
  CDSDP_HTTPHandlers theHandlers("test", {4, 50, 5000});
  for (const char* theName : {"a", "b", "c"}) Add(theHandlers, theName, theName);
  ASSERT_TRUE(mBoard->WaitFor([&] { return Started() == 3; }));
  mBoard->Open("*");
  bool fShrunk = false;
  for (const auto theEnd = Clock::now() + kBound; !fShrunk && Clock::now() < theEnd;) {
    fShrunk = theHandlers.GetHandlerCount() == 0;
    if (!fShrunk) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(fShrunk);
  // And come again for new work.
  Add(theHandlers, "d", "d");
  ASSERT_TRUE(mBoard->WaitFor([&] { return mBoard->mFinished.size() == 4; }));
}

// A stop drops what waits, waits a bounded time for what runs, and leaves a request that hangs: once it
// returns, it sees it was left and ends alone, the handlers' owner long gone.
TEST_F(CDSDP_HTTPHandlersTest, StopLeavesARequestThatHangs) {
  auto theHandlers = std::make_unique<CDSDP_HTTPHandlers>("test", CDSDP_HTTPHandlers::Limits{1, 60000, 100});
  Add(*theHandlers, "hangs", "hangs");
  ASSERT_TRUE(mBoard->WaitFor([&] { return Started() == 1; }));
  Add(*theHandlers, "waits", "waits");
  const auto theStart = Clock::now();
  EXPECT_EQ(1u, theHandlers->Stop());
  EXPECT_LT(Clock::now() - theStart, std::chrono::seconds(5));
  EXPECT_EQ((std::vector<std::string>{"waits"}), mBoard->mFinished);
  std::unique_ptr<CDSDP_HTTPHandlers::Job> theLate(new TestJob(mBoard, "late", "late"));
  EXPECT_FALSE(theHandlers->Add(theLate));
  EXPECT_TRUE(theLate != nullptr);
  theLate.reset();
  theHandlers.reset();

  mBoard->Open("hangs");
  ASSERT_TRUE(mBoard->WaitFor([&] { return mBoard->mFinished.size() == 3; }));
  EXPECT_TRUE(mBoard->mfSawLeft);
  EXPECT_EQ((std::vector<std::string>{"hangs"}), mBoard->mStarted);
}

// Not on a handler thread: never left.
TEST_F(CDSDP_HTTPHandlersTest, OtherThreadsAreNeverLeft) { EXPECT_FALSE(CDSDP_HTTPHandlers::IsLeft()); }

}  // namespace
