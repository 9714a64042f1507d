// The streaming engine steps agents until they end, honours their waits and wake-ups, and deletes
// removed agents outside their own calls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "yrStreamingEngine.h"

namespace {

struct Record {
  std::mutex mMutex;
  std::condition_variable mChanged;
  int mProcessed = 0;
  int mDeleted = 0;
  bool mfDeletedInsideProcess = false;

  template <typename P>
  bool WaitFor(P aPredicate) {
    std::unique_lock<std::mutex> theLock(mMutex);
    return mChanged.wait_for(theLock, std::chrono::seconds(5), aPredicate);
  }
};

// Counts to aSteps at once, then asks for its removal.
class CountingAgent : public yrStreamingAgent {
public:
  CountingAgent(Record& aRecord, int aSteps, int aDelay) : mRecord(aRecord), mSteps(aSteps), mDelay(aDelay) {}
  ~CountingAgent() override {
    std::lock_guard<std::mutex> theLock(mRecord.mMutex);
    if (mfInProcess) mRecord.mfDeletedInsideProcess = true;
    ++mRecord.mDeleted;
    mRecord.mChanged.notify_all();
  }
  int PreProcess() override { return mDone ? 0 : mDelay; }
  void Process() override {
    mfInProcess = true;
    {
      std::lock_guard<std::mutex> theLock(mRecord.mMutex);
      ++mRecord.mProcessed;
      mRecord.mChanged.notify_all();
    }
    if (++mCount >= mSteps) {
      mDone = true;
      TransferTerminated(kyrStreamingStatus_NoError);
      GetStreamingEngine()->RemoveTransferAgent(this);
    }
    mfInProcess = false;
  }

private:
  Record& mRecord;
  int mSteps;
  int mDelay;
  int mCount = 0;
  bool mDone = false;
  bool mfInProcess = false;
};

TEST(StreamingEngine, StepsAgentsUntilTheyEndAndDeletesThem) {
  Record theRecord;
  yrStreamingEngine theEngine;
  ASSERT_EQ(theEngine.Setup(), 0);
  ASSERT_EQ(theEngine.Go(3), 0);
  (new CountingAgent(theRecord, 5, 0))->SetStreamingEngine(&theEngine);
  (new CountingAgent(theRecord, 3, 10))->SetStreamingEngine(&theEngine);
  EXPECT_TRUE(theRecord.WaitFor([&] { return theRecord.mDeleted == 2; }));
  EXPECT_EQ(theRecord.mProcessed, 8);
  EXPECT_FALSE(theRecord.mfDeletedInsideProcess);
  EXPECT_EQ(theEngine.GetTransferAgentCount(), 0);
  theEngine.Terminate();
}

TEST(StreamingEngine, WaitsUntilWokenAndTerminateDeletesTheRest) {
  Record theRecord;
  yrStreamingEngine theEngine;
  theEngine.Go();
  CountingAgent* theAgent = new CountingAgent(theRecord, 100, -1);
  theAgent->SetStreamingEngine(&theEngine);
  // Added agents get one step; after that they sleep until woken.
  EXPECT_TRUE(theRecord.WaitFor([&] { return theRecord.mProcessed == 1; }));
  theAgent->WakeUp();
  EXPECT_TRUE(theRecord.WaitFor([&] { return theRecord.mProcessed == 2; }));
  EXPECT_EQ(theEngine.GetTransferAgentCount(), 1);
  theEngine.Terminate();
  EXPECT_EQ(theRecord.mDeleted, 1);
  theEngine.Terminate();
}

}  // namespace

namespace {

// A removal asked for an agent that is not (or no longer) the engine's, as a late disconnect does for an
// agent being deleted, is forgotten: it must not end the agent that is given that address next.
TEST(StreamingEngine, RemovalOfAnAgentNotAddedIsIgnored) {
  Record theRecord;
  yrStreamingEngine theEngine;
  ASSERT_EQ(theEngine.Setup(), 0);
  CountingAgent* theAgent = new CountingAgent(theRecord, 3, 0);
  theEngine.RemoveTransferAgent(theAgent);
  theAgent->SetStreamingEngine(&theEngine);
  ASSERT_EQ(theEngine.Go(3), 0);
  EXPECT_TRUE(theRecord.WaitFor([&] { return theRecord.mDeleted == 1; }));
  EXPECT_EQ(3, theRecord.mProcessed);
  theEngine.Terminate();
}

}  // namespace

namespace {

// A step that waits on its stream (a read from a disk that hangs) until released.
class BlockingAgent : public yrStreamingAgent {
public:
  BlockingAgent(Record& aRecord, std::atomic<bool>& aRelease, std::atomic<bool>& aBlocked)
      : mRecord(aRecord), mRelease(aRelease), mBlocked(aBlocked) {}
  ~BlockingAgent() override {
    std::lock_guard<std::mutex> theLock(mRecord.mMutex);
    ++mRecord.mDeleted;
    mRecord.mChanged.notify_all();
  }
  int PreProcess() override { return 0; }
  void Process() override {
    {
      std::lock_guard<std::mutex> theLock(mRecord.mMutex);
      mBlocked = true;
      mRecord.mChanged.notify_all();
    }
    std::unique_lock<std::mutex> theLock(mRecord.mMutex);
    mRecord.mChanged.wait(theLock, [this] { return mRelease.load(); });
    mBlocked = false;
    TransferTerminated(kyrStreamingStatus_NoError);
    if (GetStreamingEngine() != nullptr) GetStreamingEngine()->RemoveTransferAgent(this);
  }

private:
  Record& mRecord;
  std::atomic<bool>& mRelease;
  std::atomic<bool>& mBlocked;
};

void Release(Record& aRecord, std::atomic<bool>& aRelease) {
  std::lock_guard<std::mutex> theLock(aRecord.mMutex);
  aRelease = true;
  aRecord.mChanged.notify_all();
}

// One transfer whose read blocks holds up only itself: the others are stepped to their end meanwhile,
// and once its read returns it goes on.
TEST(StreamingEngine, AStepThatBlocksHoldsUpOnlyItsOwnAgent) {
  Record theRecord;
  std::atomic<bool> theRelease{false};
  std::atomic<bool> theBlocked{false};
  yrStreamingEngine theEngine;
  ASSERT_EQ(theEngine.Go(3), 0);
  (new BlockingAgent(theRecord, theRelease, theBlocked))->SetStreamingEngine(&theEngine);
  ASSERT_TRUE(theRecord.WaitFor([&] { return theBlocked.load(); }));
  (new CountingAgent(theRecord, 5, 0))->SetStreamingEngine(&theEngine);
  (new CountingAgent(theRecord, 3, 10))->SetStreamingEngine(&theEngine);
  EXPECT_TRUE(theRecord.WaitFor([&] { return theRecord.mDeleted == 2; }));
  EXPECT_EQ(theRecord.mProcessed, 8);
  EXPECT_TRUE(theBlocked.load());
  Release(theRecord, theRelease);
  EXPECT_TRUE(theRecord.WaitFor([&] { return theRecord.mDeleted == 3; }));
  EXPECT_EQ(theEngine.GetTransferAgentCount(), 0);
  theEngine.Terminate();
}

// A stop with a read still blocked ends after a bounded wait; the blocked agent is left to its thread,
// which deletes it once the read returns, without calling back into the engine that is gone.
TEST(StreamingEngine, TerminateWithAStepStillBlockedEnds) {
  Record theRecord;
  std::atomic<bool> theRelease{false};
  std::atomic<bool> theBlocked{false};
  auto theEngine = std::make_unique<yrStreamingEngine>();
  ASSERT_EQ(theEngine->Go(3), 0);
  BlockingAgent* theAgent = new BlockingAgent(theRecord, theRelease, theBlocked);
  theAgent->SetStreamingEngine(theEngine.get());
  (new CountingAgent(theRecord, 1000, -1))->SetStreamingEngine(theEngine.get());
  ASSERT_TRUE(theRecord.WaitFor([&] { return theBlocked.load() && theRecord.mProcessed >= 1; }));
  const auto theStart = std::chrono::steady_clock::now();
  theEngine->Terminate();
  EXPECT_LT(std::chrono::steady_clock::now() - theStart,
            std::chrono::milliseconds(yrStreamingEngine::kTerminateWaitMs + 1000));
  // The waiting agent was ended and deleted; the blocked one was not.
  EXPECT_EQ(theRecord.mDeleted, 1);
  EXPECT_EQ(theAgent->GetStreamingEngine(), nullptr);
  theEngine.reset();
  Release(theRecord, theRelease);
  EXPECT_TRUE(theRecord.WaitFor([&] { return theRecord.mDeleted == 2; }));
}

}  // namespace
