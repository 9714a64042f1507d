// Address changes on an injected list (any host), and, inside the private network namespace, a real
// address added to an interface.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "ILibNetwork.h"
#include "UPnPIPAddressMonitor.h"

namespace {

class MonitorTest : public ::testing::Test {
protected:
  void Start(yrSocketPolicy* aPolicy = nullptr, uint64_t aPollMs = 3600000)
  {
    mChain = ILibCreateChain();
    mMonitor = UPnPIPAddressMonitor_Create(mChain, sChanged, this, aPolicy);
    ASSERT_NE(nullptr, mMonitor);
    UPnPIPAddressMonitor_SetPollInterval(mMonitor, aPollMs);
    mThread = std::thread([this] { ILibStartChain(mChain); });
  }
  void TearDown() override
  {
    if (mThread.joinable()) {
      ILibStopChain(mChain);
      mThread.join();
    }
    ILibSetLocalIPAddressListForTest(nullptr, -1);
  }
  static void sChanged(UPnPIPAddressMonitor* aMonitor, void* aUser)
  {
    MonitorTest* theTest = static_cast<MonitorTest*>(aUser);
    std::lock_guard<std::mutex> theLock(theTest->mMutex);
    EXPECT_EQ(theTest->mMonitor, aMonitor);
    theTest->mCallbackThreads.push_back(std::this_thread::get_id());
    ++theTest->mChanges;
    theTest->mChanged.notify_all();
  }
  // The change count once it reaches at least aCount, or after aMilliseconds.
  int WaitForChanges(int aCount, int aMilliseconds = 5000)
  {
    std::unique_lock<std::mutex> theLock(mMutex);
    mChanged.wait_for(theLock, std::chrono::milliseconds(aMilliseconds), [&] { return mChanges >= aCount; });
    return mChanges;
  }
  void Inject(std::initializer_list<const char*> anAddresses)
  {
    std::vector<uint32_t> theList;
    for (const char* theAddress : anAddresses)
      theList.push_back(inet_addr(theAddress));
    ILibSetLocalIPAddressListForTest(theList.data(), (int)theList.size());
  }

  ILibBaseChain* mChain = nullptr;
  UPnPIPAddressMonitor* mMonitor = nullptr;
  std::thread mThread;
  std::mutex mMutex;
  std::condition_variable mChanged;
  int mChanges = 0;
  std::vector<std::thread::id> mCallbackThreads;
};

TEST_F(MonitorTest, CallsBackOnTheChainThreadWhenTheSetChanges)
{
  Inject({"127.0.0.1", "192.168.1.2"});
  yrSocketPolicy thePolicy;
  thePolicy.SetExcludedInterfaces("10.9.0.0/16");
  Start(&thePolicy);
  // Each step: the list the host now has, and whether that is a change of the set.
  const struct {
    std::initializer_list<const char*> mList;
    bool mfChange;
  } kSteps[] = {
      {{"127.0.0.1", "192.168.1.2"}, false},                 // the same
      {{"192.168.1.2", "127.0.0.1"}, false},                 // another order only
      {{"127.0.0.1", "192.168.1.2", "192.168.1.3"}, true},   // one more
      {{"127.0.0.1", "192.168.1.3"}, true},                  // one gone
      {{"127.0.0.1", "192.168.1.3", "10.9.1.1"}, false},     // the new one is outside the policy
      {{}, true},                                            // none at all
  };
  int theExpected = 0;
  for (const auto& theStep : kSteps) {
    Inject(theStep.mList);
    UPnPIPAddressMonitor_Trigger(mMonitor);
    theExpected += theStep.mfChange ? 1 : 0;
    // A change shows up at once; no change is checked over a short while.
    EXPECT_EQ(theExpected, WaitForChanges(theExpected + (theStep.mfChange ? 0 : 1), theStep.mfChange ? 5000 : 150));
  }
  std::lock_guard<std::mutex> theLock(mMutex);
  for (std::thread::id theThread : mCallbackThreads)
    EXPECT_EQ(mThread.get_id(), theThread);
}

TEST_F(MonitorTest, PollingNoticesAChangeWithoutATrigger)
{
  Inject({"192.168.1.2"});
  Start(nullptr, 100);
  Inject({"192.168.1.4"});
  EXPECT_EQ(1, WaitForChanges(1));
}

#ifdef BRISOLT_IN_NETNS
TEST_F(MonitorTest, KernelNoticeOfARealAddressIsSeenAtOnce)
{
  Start();  // an hour between polls: only the kernel's notice can bring the change in time
  if (!UPnPIPAddressMonitor_HasNotices(mMonitor))
    FAIL() << "no kernel address notices here";
  ASSERT_EQ(0, system("ip addr add 10.231.0.77/24 dev dms0"));
  EXPECT_EQ(1, WaitForChanges(1));
  EXPECT_EQ(0, system("ip addr del 10.231.0.77/24 dev dms0"));
  EXPECT_EQ(2, WaitForChanges(2));
}

// The same address moved to another card (cable to Wi-Fi with a fixed address) is a change although the
// set of addresses stays the same: the device must join its multicast group on the new card.
TEST_F(MonitorTest, AnAddressMovedToAnotherInterfaceIsAChange)
{
  ASSERT_EQ(0, system("ip link add dms2 type veth peer name dms3 && ip link set dms2 up && ip link set dms3 up"));
  Start();
  const char* const kSteps[] = {
      // all at once, then back in two steps
      "printf 'addr add 10.231.0.1/24 dev dms2\\naddr del 10.231.0.1/24 dev dms0\\n' | ip -batch -",
      "ip addr add 10.231.0.1/24 dev dms0",
      "ip addr del 10.231.0.1/24 dev dms2",
  };
  for (const char* theStep : kSteps) {
    const int theBefore = WaitForChanges(0, 0);
    ASSERT_EQ(0, system(theStep)) << theStep;
    UPnPIPAddressMonitor_Trigger(mMonitor);
    EXPECT_LT(theBefore, WaitForChanges(theBefore + 1)) << theStep;
  }
  EXPECT_EQ(0, system("ip link del dms2"));
}
#endif

}  // namespace
