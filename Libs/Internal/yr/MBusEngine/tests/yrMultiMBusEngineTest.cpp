// Routing of the multi-engine: received commands driven straight into HandleCommandReceived, and the
// address a real Setup joins (inside the private network namespace).
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "yrLog.h"
#include "yrMultiMBusEngine.h"

namespace {

// Stands in for a real client of the engine and keeps the names of the commands routed to it. One
// test appends from a receiver thread while the test thread reads, so the list is touched only
// under mLock.
class RecordingEndPoint : public yrMBusEndPoint {
public:
  // The default idle value means no limit, so an end point built without one never lowers the
  // engine's minimum.
  explicit RecordingEndPoint(yrMultiMBusEngine* anEngine, unsigned anIdle = 0xFFFFFFFFu)
      : yrMBusEndPoint(anEngine), mIdle(anIdle) {}
  // Before the members go: the base destructor would leave the engine too late for this class.
  ~RecordingEndPoint() override { UnregisterMBus(); }
  using yrMBusEndPoint::HandleMBusCommand;
  void HandleMBusCommand(const char*, const char* aCommand, const char*, const char*) override {
    std::lock_guard<std::mutex> theLock(mLock);
    mCommands.push_back(aCommand);
  }
  unsigned Idle() override { return mIdle; }
  // Returns a copy made under the lock, so the caller can examine it while further commands
  // arrive.
  std::vector<std::string> Commands() {
    std::lock_guard<std::mutex> theLock(mLock);
    return mCommands;
  }

private:
  std::mutex mLock;
  std::vector<std::string> mCommands;
  unsigned mIdle;
};

// Drives the dispatch directly, with no Setup and no engine thread: handlers have run by the time
// HandleCommandReceived returns, so the counts can be read without waiting.
TEST(MultiMBusEngine, RoutesByDestinationWordOncePerEndPoint) {
  yrMultiMBusEngine theEngine(false);
  RecordingEndPoint theFirst(&theEngine), theSecond(&theEngine), theBoth(&theEngine), theAdmin(&theEngine);
  theFirst.RegisterMBus("p:shared", false);
  theSecond.RegisterMBus("p:shared p:second", false);
  theBoth.RegisterMBus("p:one  p:two ", false);
  theAdmin.RegisterMBus("p:admin", true);
  // Words come back in registration order with duplicates kept, and the double and trailing blanks
  // given to theBoth leave no empty word behind.
  EXPECT_EQ("p:shared p:shared p:second p:one p:two p:admin", std::string(theEngine.GetRegisteredWords().c_str()));

  struct Case {
    const char* mCommand;
    const char* mDest;
    const char* mReached;  // which end points took it: f s b a
  };
  // The admin rows are the subtle ones. "mbus.pim" sent to p:shared reaches only the admin end
  // point, although two others own that word, while "mbus.pam" with the same destination reaches
  // those two and not the admin. An empty destination delivers "mbus.hello" to the admin but a
  // plain command to nobody.
  static constexpr Case kCases[] = {
      {"to_shared", "(p:shared)", "fs"},
      {"to_shared_bare", "p:shared", "fs"},
      {"to_second", "(p:second)", "s"},
      {"to_both_words", "(p:one p:two)", "b"},
      {"to_one_and_shared", "(p:one p:shared)", "fsb"},
      {"to_unique_and_word", "(id:123-00001@127.0.0.1 p:two)", "b"},
      {"to_nobody", "(p:nobody)", ""},
      {"mbus.hello", "", "a"},
      {"mbus.hello", nullptr, "a"},
      {"mbus.pim", "(p:shared)", "a"},
      {"mbus.pam", "(p:shared)", "fs"},
      {"plain_no_dest", "", ""},
  };
  // Must stay in the same order as kLetters, since index i pairs an end point with its letter.
  RecordingEndPoint* const thePoints[] = {&theFirst, &theSecond, &theBoth, &theAdmin};
  const char kLetters[] = "fsba";
  for (const Case& theCase : kCases) {
    SCOPED_TRACE(std::string(theCase.mCommand) + " " + (theCase.mDest != nullptr ? theCase.mDest : "null"));
    // The end points live through all rows and their lists keep growing, so each row compares
    // against the counts taken just before its command.
    std::vector<size_t> theBefore;
    for (RecordingEndPoint* thePoint : thePoints) theBefore.push_back(thePoint->Commands().size());
    theEngine.HandleCommandReceived("(id:9 p:peer)", theCase.mCommand, "", theCase.mDest);
    for (size_t i = 0; i < 4; ++i) {
      const bool fExpected = strchr(theCase.mReached, kLetters[i]) != nullptr;
      // An exact increment also catches double delivery: "(p:one p:two)" matches both words of
      // theBoth, yet its count may rise by one only.
      EXPECT_EQ(theBefore[i] + (fExpected ? 1 : 0), thePoints[i]->Commands().size()) << kLetters[i];
    }
  }
  // A null command must be dropped before any handler: the recorder would build a std::string from
  // the null pointer.
  theEngine.HandleCommandReceived("(id:9 p:peer)", nullptr, "", "(p:shared)");
}

TEST(MultiMBusEngine, IdleIsTheSmallestOfTheEndPoints) {
  yrMultiMBusEngine theEngine(false);
  yrMultiMBusEngine theOther(false);  // outlives the end points that move to it
  EXPECT_EQ(0xFFFFFFFFu, theEngine.Idle());
  RecordingEndPoint theSlow(&theEngine, 5000), theQuick(&theEngine, 40);
  theSlow.RegisterMBus("p:slow", false);
  EXPECT_EQ(5000u, theEngine.Idle());
  theQuick.RegisterMBus("p:quick", false);
  EXPECT_EQ(40u, theEngine.Idle());
  // The minimum is worked out from the end points still registered: min(5000, 40) gives 40, and
  // without theQuick it returns to 5000.
  theQuick.UnregisterMBus();
  EXPECT_EQ(5000u, theEngine.Idle());
  // Moving to another engine leaves the first one.
  theSlow.SetMBusEngine(&theOther);
  EXPECT_EQ(0xFFFFFFFFu, theEngine.Idle());
  EXPECT_EQ("", std::string(theEngine.GetRegisteredWords().c_str()));
  // Only the new word shows up in theOther, so "p:slow" was not carried along by the move.
  theSlow.RegisterMBus("p:moved", false);
  EXPECT_EQ("p:moved", std::string(theOther.GetRegisteredWords().c_str()));
}

// Unregistering returns only once no command is being handed to the end point: after it, the end point
// may be deleted while commands keep arriving.
TEST(MultiMBusEngine, UnregisteringWhileCommandsArriveIsSafe) {
  yrMultiMBusEngine theEngine(false);
  // Keeps "p:word" owned throughout, so the receiver always has someone to deliver to while the
  // others come and go.
  RecordingEndPoint theStaying(&theEngine);
  theStaying.RegisterMBus("p:word", false);
  std::atomic<bool> fStop{false};
  std::thread theReceiver([&] {
    for (int i = 0; i < 200000 && !fStop.load(); ++i) theEngine.HandleCommandReceived("(id:1 p:x)", "c", "", "(p:word)");
  });
  // The receiver is running before the end points come and go.
  for (int i = 0; i < 1000000 && theStaying.Commands().empty(); ++i) std::this_thread::yield();
  ASSERT_FALSE(theStaying.Commands().empty());
  for (int i = 0; i < 300; ++i) {
    std::unique_ptr<RecordingEndPoint> theGoing(new RecordingEndPoint(&theEngine));
    theGoing->RegisterMBus("p:word p:other", false);
    std::this_thread::yield();
    theGoing->UnregisterMBus();
    // Taken after UnregisterMBus has returned; a later rise would mean a command was still being
    // handed over.
    const size_t theCount = theGoing->Commands().size();
    std::this_thread::yield();
    EXPECT_EQ(theCount, theGoing->Commands().size());
    // Even rounds delete an end point that is registered again, so the destructor has to do the
    // waiting; odd rounds delete one already unregistered.
    if (i % 2 == 0) theGoing->RegisterMBus("p:word", false);  // its destructor unregisters
  }
  fStop = true;
  theReceiver.join();
}

// The rows a manager relies on: wildcard words, a foreign brand, admin commands without destination.
TEST(MultiMBusEngine, RoutesAdminAndWildcardRows) {
  struct Case {
    const char* mWordsX;
    bool mfAdminX;
    const char* mWordsY;  // null: no Y
    bool mfAdminY;
    const char* mDest;
    const char* mCommand;
    unsigned mToX, mToY;
  };
  // With an empty destination "mbus.pam" goes to the admin end point, unlike the earlier table's
  // row that names a word. "a:*" accepts "a:anything", but "a:srv" does not accept "b:srv".
  static constexpr Case kCases[] = {
      {"a:srv", false, "a:srv", false, "a:srv", "cmd", 1, 1},
      {"a:one a:two", false, nullptr, false, "a:one a:two", "cmd", 1, 0},
      {"a:srv", true, "a:other", false, "", "mbus.hello", 1, 0},
      {"a:srv", true, "a:other", false, "", "mbus.pam", 1, 0},
      {"a:srv", true, "a:srv", false, "a:srv", "mbus.pim", 1, 0},
      {"a:*", false, nullptr, false, "a:anything", "cmd", 1, 0},
      {"a:srv", false, nullptr, false, "b:srv", "cmd", 0, 0},
  };
  for (const Case& theCase : kCases) {
    SCOPED_TRACE(std::string(theCase.mWordsX) + " <- " + theCase.mDest + " " + theCase.mCommand);
    // A fresh engine and end points for each row, so the expected numbers are totals and not
    // increments.
    yrMultiMBusEngine theEngine(false);
    RecordingEndPoint theX(&theEngine), theY(&theEngine);
    theX.RegisterMBus(theCase.mWordsX, theCase.mfAdminX);
    if (theCase.mWordsY != nullptr) theY.RegisterMBus(theCase.mWordsY, theCase.mfAdminY);
    theEngine.HandleCommandReceived("(id:9 a:peer)", theCase.mCommand, "", theCase.mDest);
    EXPECT_EQ(theCase.mToX, theX.Commands().size());
    EXPECT_EQ(theCase.mToY, theY.Commands().size());
  }
}

// Collects log lines for as long as it lives. Declare it before the engine and end points, so that
// it is destroyed after them and their last messages still find a sink. The destructor sets a null
// sink, not the previous one, so captures must not be nested.
struct LogCapture {
  LogCapture() { yrLog_SetSink(&LogCapture::sSink, this); }
  ~LogCapture() { yrLog_SetSink(nullptr, nullptr); }
  static void sSink(int aLevel, int, const char*, int, const char* aText, void* aUser) {
    LogCapture* theSelf = static_cast<LogCapture*>(aUser);
    std::lock_guard<std::mutex> theLock(theSelf->mLock);
    // Stored as level letter, blank, text, which is why the tests search for "E MultiMBusEngine:
    // ..." or "W ".
    theSelf->mLines.push_back(std::string(1, yrLog_LevelLetter(aLevel)) + " " + aText);
  }
  bool Has(const std::string& aText) {
    std::lock_guard<std::mutex> theLock(mLock);
    for (const std::string& theLine : mLines)
      if (theLine.find(aText) != std::string::npos) return true;
    return false;
  }
  std::mutex mLock;
  std::vector<std::string> mLines;
};

// An end point that changes the table from inside its handler: refused, the walk goes on unharmed.
class MeddlingEndPoint : public yrMBusEndPoint {
public:
  // The victim is only borrowed and must still exist whenever a command reaches this end point.
  MeddlingEndPoint(yrMultiMBusEngine* anEngine, yrMBusEndPoint* aVictim) : yrMBusEndPoint(anEngine), mVictim(aVictim) {}
  ~MeddlingEndPoint() override { UnregisterMBus(); }
  using yrMBusEndPoint::HandleMBusCommand;
  void HandleMBusCommand(const char*, const char*, const char*, const char*) override {
    ++mCalls;
    // Repeated so that accepted registrations would grow the table considerably in the middle of
    // the walk.
    for (int i = 0; i < 50; ++i) RegisterMBus("p:late", false);
    mVictim->UnregisterMBus();
  }
  yrMBusEndPoint* mVictim;
  int mCalls = 0;
};

TEST(MultiMBusEngine, TableChangesFromAHandlerAreRefused) {
  LogCapture theLog;
  yrMultiMBusEngine theEngine(false);
  RecordingEndPoint theVictim(&theEngine);
  MeddlingEndPoint theMeddler(&theEngine, &theVictim);
  theMeddler.RegisterMBus("p:word", false);
  theVictim.RegisterMBus("p:word", false);
  theEngine.HandleCommandReceived("(id:9 p:peer)", "cmd", "", "(p:word)");
  EXPECT_EQ(1, theMeddler.mCalls);
  // The victim still gets the command because the meddler's attempt to remove it was refused.
  EXPECT_EQ(1u, theVictim.Commands().size());
  EXPECT_EQ("p:word p:word", std::string(theEngine.GetRegisteredWords().c_str()));
  EXPECT_TRUE(theLog.Has("E MultiMBusEngine: 'p:late' not registered"));
  EXPECT_TRUE(theLog.Has("E MultiMBusEngine: end point not unregistered"));
  // Outside a dispatch the same calls work.
  theMeddler.RegisterMBus("p:late", false);
  theVictim.UnregisterMBus();
  // The victim's "p:word" is gone; the one left belongs to the meddler, followed by its new word.
  EXPECT_EQ("p:word p:late", std::string(theEngine.GetRegisteredWords().c_str()));
  EXPECT_FALSE(theEngine.IsEngineThread());
}

// Makes PrepareAddress callable, so the test can reach the state after the words were collected
// without opening a bus connection.
class PreparedEngine : public yrMultiMBusEngine {
public:
  PreparedEngine() : yrMultiMBusEngine(false) {}
  using yrMultiMBusEngine::PrepareAddress;
};

TEST(MultiMBusEngine, AWordAfterSetupIsKeptAndLogged) {
  LogCapture theLog;
  PreparedEngine theEngine;
  RecordingEndPoint theFirst(&theEngine), theSecond(&theEngine);
  theFirst.RegisterMBus("a b", false);
  theSecond.RegisterMBus("c", false);
  // Words registered before the address is prepared must log no warning, so the one checked below
  // can only come from "d".
  EXPECT_FALSE(theLog.Has("W "));
  theEngine.PrepareAddress();
  theSecond.RegisterMBus("d", false);
  EXPECT_TRUE(theLog.Has("W MultiMBusEngine: word 'd' registered after Setup"));
  // The late word is missing from the prepared address, but the routing table has it: a command
  // that does arrive for it is delivered.
  theEngine.HandleCommandReceived("(id:9 p:peer)", "cmd", "", "(d)");
  EXPECT_EQ(1u, theSecond.Commands().size());
}

#ifdef MULTI_IN_NETNS
TEST(MultiMBusEngine, SetupJoinsTheWordsIntoTheAddress) {
  yrMultiMBusEngine theEngine(false);
  RecordingEndPoint theFirst(&theEngine), theSecond(&theEngine);
  theFirst.RegisterMBus("p:first", false);
  theSecond.RegisterMBus("p:second p:third", true);
  EXPECT_EQ("", std::string(theEngine.GetAddress().c_str()));
  ASSERT_EQ(0, theEngine.Setup());
  const std::string theAddress = theEngine.GetAddress().c_str();
  // Position 0 means the address begins with the unique word; the registered words follow it in
  // registration order.
  EXPECT_EQ(0u, theAddress.find("id:"));
  EXPECT_NE(std::string::npos, theAddress.find(" p:first p:second p:third")) << theAddress;
  EXPECT_FALSE(theEngine.IsEngineThread());
  // Go was never called, so this also covers ending an engine that was set up but not started.
  theEngine.Terminate();
}
#endif

}  // namespace
