// Bus engines talking over real multicast inside the private network namespace (lo 127.0.0.1 and dms0
// 10.231.0.1). Two engines in one process need different interfaces, or their unique words would be
// the same: one uses the loop-back interface, the other the local link.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "yrClock.h"
#include "yrLog.h"
#include "yrMBusEngine.h"

namespace {

struct Received {
  std::string mSource, mCommand, mArgs, mDest;
};

class RecordingEngine : public yrMBusEngine {
public:
  RecordingEngine(const char* aWords, bool afBroadcast) : yrMBusEngine(aWords, afBroadcast) {}
  ~RecordingEngine() override { Terminate(); }

  using yrMBusEngine::HandleCommandReceived;
  void HandleCommandReceived(const char* aSource, const char* aCommand, const char* anArgs,
                             const char* aDest) override {
    std::lock_guard<std::mutex> theLock(mMutex);
    mCommands.push_back(Received{aSource, aCommand, anArgs, aDest});
    if (mOnCommand) mOnCommand(aCommand);
  }
  void HandleError(int aSeqNum, int anErrorCode) override {
    (void)aSeqNum;
    std::lock_guard<std::mutex> theLock(mMutex);
    mErrors.push_back(anErrorCode);
  }
  unsigned Idle() override {
    mIdleCalls++;
    return mIdleLimit;
  }

  size_t Count(const std::string& aCommand) {
    std::lock_guard<std::mutex> theLock(mMutex);
    size_t theCount = 0;
    for (const Received& r : mCommands) theCount += r.mCommand == aCommand ? 1 : 0;
    return theCount;
  }
  Received Find(const std::string& aCommand) {
    std::lock_guard<std::mutex> theLock(mMutex);
    for (const Received& r : mCommands)
      if (r.mCommand == aCommand) return r;
    return Received{};
  }
  std::vector<int> Errors() {
    std::lock_guard<std::mutex> theLock(mMutex);
    return mErrors;
  }

  std::function<void(const std::string&)> mOnCommand;
  std::atomic<unsigned> mIdleCalls{0};
  unsigned mIdleLimit = 0xFFFFFFFFu;

private:
  std::mutex mMutex;
  std::vector<Received> mCommands;
  std::vector<int> mErrors;
};

// Polls until aDone holds or aMs have passed.
bool WaitFor(const std::function<bool()>& aDone, uint64_t aMs = 3000) {
  const uint64_t theEnd = yrClock_GetMonotonicMs() + aMs;
  while (!aDone()) {
    if (yrClock_GetMonotonicMs() >= theEnd) return false;
    yrClock_SleepMs(5);
  }
  return true;
}

class MBusEngineTest : public ::testing::Test {
protected:
  void Start(RecordingEngine& anEngine) {
    ASSERT_EQ(0, anEngine.Setup());
    ASSERT_EQ(0, anEngine.Go(4));
  }
  RecordingEngine mA{"test:a", false};
  RecordingEngine mB{"test:b other:b", true};
};

}  // namespace

TEST(MBusEngine, StartsStopsPromptlyAndRefusesMisuse) {
  const unsigned theAsserts = yrAssert_GetCount();
  {
    // Without an address, or before Setup, nothing starts; Terminate is still safe.
    yrMBusEngine theEngine(false);
    EXPECT_EQ(-2, theEngine.Setup());
    EXPECT_GT(yrAssert_GetCount(), theAsserts);
    EXPECT_EQ(-1, theEngine.Go(4));
    theEngine.Terminate();
    // Words that break the address: no connection.
    yrMBusEngine theBadWords("bad(word", false);
    EXPECT_EQ(-2, theBadWords.Setup());
    EXPECT_EQ(-1, theBadWords.Go(4));
  }
  yrMBusEngine theEngine(false);
  theEngine.SetMBusAddress("test:start");
  EXPECT_EQ("", std::string(theEngine.GetAddress().c_str()));
  ASSERT_EQ(0, theEngine.Setup());
  // The loop-back interface: the unique word carries its address.
  EXPECT_NE(std::string::npos, std::string(theEngine.GetAddress().c_str()).find("@127.0.0.1 test:start"));
  ASSERT_EQ(0, theEngine.Go(4));
  EXPECT_TRUE(theEngine.ThreadIsRunning());
  yrClock_SleepMs(50);

  // The thread sleeps without a time limit; a stop request wakes it at once.
  const uint64_t theStart = yrClock_GetMonotonicMs();
  theEngine.Terminate();
  EXPECT_LT(yrClock_GetMonotonicMs() - theStart, 1000u);
  EXPECT_FALSE(theEngine.ThreadIsRunning());
  EXPECT_FALSE(theEngine.SendCommand("()", "late", "", false));
  theEngine.Terminate();
  EXPECT_FALSE(theEngine.SendCommand(nullptr, "x", "", false));
}

TEST(MBusEngine, PendingCommandsAreBounded) {
  RecordingEngine theEngine("test:full", false);
  ASSERT_EQ(0, theEngine.Setup());
  // Thread not started: nothing is taken from the queue.
  for (int i = 0; i < kyrMBusEngine_MaxPendingCommands; i++)
    ASSERT_TRUE(theEngine.SendCommand("nobody:here", "fill", "", false));
  EXPECT_FALSE(theEngine.SendCommand("nobody:here", "one too many", "", false));
  EXPECT_EQ((size_t)kyrMBusEngine_MaxPendingCommands, theEngine.GetQueryCount());
  // A thread never started is released; its queued commands are dropped.
  theEngine.Terminate();
  EXPECT_EQ(0u, theEngine.GetQueryCount());
}

TEST(MBusEngine, MatchAddressIgnoresEnclosingParentheses) {
  struct Case {
    const char* mSource;
    const char* mSearch;
    bool mfMatch;
  } const theCases[] = {
      {"(a b)", "b", true},        {"a b", "b", true},     {"(a b)", "(a b)", true}, {"(a b)", "c", false},
      {"(a b)", "b c", false},     {"(srv:*)", "srv:x", true}, {"(a b)", "()", true}, {"(", "a", false},
      {"", "", true},
  };
  for (const Case& c : theCases)
    EXPECT_EQ(c.mfMatch, yrMBusEngine::MatchAddress(c.mSource, c.mSearch)) << c.mSource << " / " << c.mSearch;
  EXPECT_FALSE(yrMBusEngine::MatchAddress(nullptr, "a"));
  EXPECT_FALSE(yrMBusEngine::MatchAddress("a", nullptr));
}

TEST_F(MBusEngineTest, CommandsTravelBothWaysAndReliableOnesOnce) {
  Start(mA);
  Start(mB);
  EXPECT_NE(std::string::npos, std::string(mB.GetAddress().c_str()).find("@10.231.0."));

  ASSERT_TRUE(mA.SendCommand("test:b", "greet", "1 \"two words\" (3)", false));
  ASSERT_TRUE(WaitFor([&] { return mB.Count("greet") == 1; }));
  Received theGreet = mB.Find("greet");
  EXPECT_EQ("1 \"two words\" (3)", theGreet.mArgs);
  EXPECT_TRUE(yrMBusEngine::MatchAddress(theGreet.mSource.c_str(), "test:a"));
  EXPECT_TRUE(yrMBusEngine::MatchAddress(theGreet.mSource.c_str(), mA.GetAddress().c_str()));
  EXPECT_EQ("test:b", theGreet.mDest);

  // A has been heard, so a reliable command to it is acknowledged with no error; several in a row are
  // all delivered, each once.
  for (int i = 0; i < 3; i++) ASSERT_TRUE(mB.SendCommand("test:a", "sure", std::to_string(i).c_str(), true));
  ASSERT_TRUE(WaitFor([&] { return mA.Count("sure") == 3; }));
  yrClock_SleepMs(300);  // past the first retransmission time
  EXPECT_EQ(3u, mA.Count("sure"));
  EXPECT_TRUE(mB.Errors().empty());
  // Commands to a word B does not own do not reach it.
  ASSERT_TRUE(mA.SendCommand("test:c", "elsewhere", "", false));
  ASSERT_TRUE(mA.SendCommand("other:b", "mark", "", false));
  ASSERT_TRUE(WaitFor([&] { return mB.Count("mark") == 1; }));
  EXPECT_EQ(0u, mB.Count("elsewhere"));
}

TEST_F(MBusEngineTest, ACommandQueuedJustBeforeTerminateIsSentAndNoHandlerRunsAfterIt) {
  Start(mB);
  Start(mA);
  ASSERT_TRUE(mA.SendCommand("test:b", "last", "words", false));
  mA.Terminate();
  ASSERT_TRUE(WaitFor([&] { return mB.Count("last") == 1; }));

  RecordingEngine theOther("test:other", false);
  Start(theOther);
  mB.Terminate();
  ASSERT_TRUE(theOther.SendCommand("test:b", "too late", "", false));
  yrClock_SleepMs(200);
  EXPECT_EQ(0u, mB.Count("too late"));
}

TEST_F(MBusEngineTest, AHandlerMayStopItsOwnEngine) {
  mB.mOnCommand = [&](const std::string& aCommand) {
    if (aCommand == "quit") mB.Terminate();
  };
  Start(mB);
  Start(mA);
  ASSERT_TRUE(mA.SendCommand("test:b", "quit", "", false));
  ASSERT_TRUE(WaitFor([&] { return !mB.ThreadIsRunning(); }));
  EXPECT_FALSE(mB.SendCommand("test:a", "after quit", "", false));
}

TEST_F(MBusEngineTest, AdminCommandsHeartbeatsAndIdleTurns) {
  mB.SetReportAdminCommand(true);
  mB.mIdleLimit = 20;
  Start(mB);
  // The idle limit bounds the wait: the loop turns without any traffic.
  ASSERT_TRUE(WaitFor([&] { return mB.mIdleCalls.load() >= 5; }, 1000));

  mA.SetHeartBeatInterval(1);
  Start(mA);
  // "mbus.hello" at start, then one a second.
  ASSERT_TRUE(WaitFor([&] { return mB.Count("mbus.hello") >= 1; }));
  EXPECT_TRUE(yrMBusEngine::MatchAddress(mB.Find("mbus.hello").mSource.c_str(), "test:a"));
  ASSERT_TRUE(WaitFor([&] { return mB.Count("mbus.hello") >= 2; }, 3000));

  // Switched off while running: no more admin commands reach the handler.
  mB.SetReportAdminCommand(false);
  yrClock_SleepMs(100);
  const size_t theHellos = mB.Count("mbus.hello");
  yrClock_SleepMs(1300);
  EXPECT_EQ(theHellos, mB.Count("mbus.hello"));
}

namespace {
std::atomic<uint64_t> sFakeNowMs{5000000};
uint64_t FakeClock(void*) { return sFakeNowMs.load(); }
}  // namespace

TEST_F(MBusEngineTest, AnUnacknowledgedReliableCommandDoesNotHoldBackLaterOnes) {
  mA.SetBusClockForTest(FakeClock, nullptr);
  Start(mB);
  Start(mA);
  ASSERT_TRUE(mA.SendCommand("nobody:here", "lost", "", true));
  ASSERT_TRUE(mA.SendCommand("test:b", "after", "", false));
  // Unknown destination: reported, sent anyway, then the acknowledgement is awaited.
  ASSERT_TRUE(WaitFor([&] { return mA.Errors().size() >= 2; }));
  EXPECT_EQ(2, mA.Errors()[0]);
  EXPECT_EQ(3, mA.Errors()[1]);
  yrClock_SleepMs(100);
  EXPECT_EQ(0u, mB.Count("after"));
  // Past the library's limit the message is given up (error 1) and the next one goes out.
  sFakeNowMs += 11000;
  ASSERT_TRUE(WaitFor([&] { return mB.Count("after") == 1; }));
  ASSERT_EQ(3u, mA.Errors().size());
  EXPECT_EQ(1, mA.Errors()[2]);
}
