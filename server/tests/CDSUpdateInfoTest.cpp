// Update IDs: the counters and the one-second moderation of ContainerUpdateIDs on the stack's timers,
// driven by a chain whose clock the test moves.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CDSUpdateInfo.h"
#include "fixtures/CDSTestParts.h"
#include "ILibChain.h"
#include "ILibLifeTime.h"

namespace {

// Keeps every publication of every variable in order; its timers are the test's.
class RecordingDevice : public RecordingUPnPDevice {
public:
  ILibLifeTime* GetLifeTimeMonitor() override { return mTimers; }
  ILibLifeTime* mTimers = nullptr;
  void SetState(DMSStateVariable aVariable, const char* aValue) override {
    std::lock_guard<std::mutex> theLock(mLock);
    mPublished.emplace_back(aVariable, aValue);
  }
  std::vector<std::string> Published(DMSStateVariable aVariable) {
    std::lock_guard<std::mutex> theLock(mLock);
    std::vector<std::string> theValues;
    for (const auto& theEntry : mPublished)
      if (theEntry.first == aVariable) theValues.push_back(theEntry.second);
    return theValues;
  }

private:
  std::mutex mLock;
  std::vector<std::pair<DMSStateVariable, std::string>> mPublished;
};

class CDSUpdateInfoTest : public ::testing::Test {
protected:
  void SetUp() override {
    mChain = ILibCreateChain();
    ILibChain_SetClock(mChain, &CDSUpdateInfoTest::Clock, this);
    mTimers = ILibCreateLifeTime(mChain);
    mThread = std::thread([this] { ILibStartChain(mChain); });
    mDevice.mTimers = mTimers;
    mUpdateInfo.reset(new CDSUpdateInfo(nullptr, &mDevice));
  }
  void TearDown() override {
    ILibStopChain(mChain);
    mThread.join();
    mUpdateInfo.reset();
  }

  static uint64_t Clock(void* aTest) { return static_cast<CDSUpdateInfoTest*>(aTest)->mNow.load(); }

  // Moves the clock and returns once the chain has run every timer due by then.
  void Advance(uint64_t aMilliseconds) {
    mNow += aMilliseconds;
    std::unique_lock<std::mutex> theLock(mProbeLock);
    mfProbed = false;
    ILibLifeTime_AddEx(mTimers, this, 0, &CDSUpdateInfoTest::Probe, nullptr);
    ILibForceUnBlockChain(mChain);
    ASSERT_TRUE(mProbed.wait_for(theLock, std::chrono::seconds(5), [this] { return mfProbed; }));
  }
  static void Probe(void* aTest) {
    CDSUpdateInfoTest* theTest = static_cast<CDSUpdateInfoTest*>(aTest);
    std::lock_guard<std::mutex> theLock(theTest->mProbeLock);
    theTest->mfProbed = true;
    theTest->mProbed.notify_all();
  }

  std::vector<std::string> Containers() { return mDevice.Published(DMSStateVariable::CDS_ContainerUpdateIDs); }

  std::atomic<uint64_t> mNow{1000000};
  ILibBaseChain* mChain = nullptr;
  ILibLifeTime* mTimers = nullptr;
  std::thread mThread;
  RecordingDevice mDevice;
  std::unique_ptr<CDSUpdateInfo> mUpdateInfo;
  std::mutex mProbeLock;
  std::condition_variable mProbed;
  bool mfProbed = false;
};

TEST_F(CDSUpdateInfoTest, FirstChangeGoesOutAtOnceTheRestAtTheEndOfTheWindow) {
  EXPECT_EQ((std::vector<std::string>{""}), Containers());  // published empty at creation
  mUpdateInfo->UpdateContainerID("A", 5);
  mUpdateInfo->UpdateContainerID("B", 7);
  mUpdateInfo->UpdateContainerID("A", 9);
  EXPECT_EQ((std::vector<std::string>{"", "A,5"}), Containers());
  Advance(999);
  EXPECT_EQ((std::vector<std::string>{"", "A,5"}), Containers());
  Advance(1);
  EXPECT_EQ((std::vector<std::string>{"", "A,5", "B,7,A,9"}), Containers());

  // The window is not re-armed: a quiet second publishes nothing, the next change goes out at once.
  Advance(1000);
  EXPECT_EQ(3u, Containers().size());
  mUpdateInfo->UpdateContainerID("C", 1);
  EXPECT_EQ("C,1", Containers().back());
  Advance(1000);
  EXPECT_EQ(4u, Containers().size());
}

TEST_F(CDSUpdateInfoTest, CountersWrapAndPublish) {
  mUpdateInfo->UpdateSystemUpdateID(0xFFFFFFFFu);
  mUpdateInfo->IncrementSystemUpdateID();
  EXPECT_EQ(0u, mUpdateInfo->GetSystemUpdateID());
  EXPECT_EQ((std::vector<std::string>{"0", "4294967295", "0"}), mDevice.Published(DMSStateVariable::CDS_SystemUpdateID));
  mUpdateInfo->IncrementAuthorizationGrantedUpdateID();
  mUpdateInfo->IncrementAuthorizationGrantedUpdateID();
  mUpdateInfo->IncrementAuthorizationDeniedUpdateID();
  EXPECT_EQ("2", mDevice.Published(DMSStateVariable::Registrar_AuthorizationGrantedUpdateID).back());
  EXPECT_EQ("1", mDevice.Published(DMSStateVariable::Registrar_AuthorizationDeniedUpdateID).back());
}

// Pending changes die with the object; its armed timer finds nobody.
TEST_F(CDSUpdateInfoTest, DestroyedWithPendingChangesPublishesNothingMore) {
  mUpdateInfo->UpdateContainerID("A", 1);
  mUpdateInfo->UpdateContainerID("B", 2);
  mUpdateInfo.reset();
  Advance(2000);
  EXPECT_EQ((std::vector<std::string>{"", "A,1"}), Containers());
}

// Without the stack's timers nothing is held back.
TEST(CDSUpdateInfoWithoutTimers, EveryChangeGoesOutAtOnce) {
  RecordingDevice theDevice;
  CDSUpdateInfo theInfo(nullptr, &theDevice);
  theInfo.UpdateContainerID("A", 1);
  theInfo.UpdateContainerID("A", 2);
  EXPECT_EQ((std::vector<std::string>{"", "A,1", "A,2"}), theDevice.Published(DMSStateVariable::CDS_ContainerUpdateIDs));
}

}  // namespace
