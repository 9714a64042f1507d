// The manager on a real bus (inside the private network namespace) with a test peer in the server's
// place: its engine on the local link, since a second loopback connection of this process would share
// the manager's unique word.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Dormath.h"
#include "EventService.h"
#include "MediaServerService.h"
#include "ServerRequest.h"
#include "yrMultiMBusEngine.h"
#include "yrSBusManager.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// The server's side: answers "get_scan_interval" with "900", publishes a MediaServerService state and
// posts EventService events and requests to the managers.
class Peer : public yrMBusEndPoint {
public:
  explicit Peer(yrMultiMBusEngine* anEngine) : yrMBusEndPoint(anEngine) {}
  // Leaves the bus while the engine still exists: the fixture declares mPeer after mPeerEngine, so
  // mPeer is destroyed first.
  ~Peer() override { UnregisterMBus(); }
  using yrMBusEndPoint::HandleMBusCommand;
  // The reply goes to the listener address under the request's name without "get_", and carries
  // nothing that ties it to its request. Other commands get no answer from here.
  void HandleMBusCommand(const char*, const char* aCommand, const char*, const char*) override {
    if (strcmp(aCommand, "get_scan_interval") == 0) SendMBusCommand("unit:mediaserver:listener", "scan_interval", "900");
  }
};

// Outcome of one posted request, passed to the bus as the callback's user pointer. It must stay
// alive until sOnResult has run, so the tests wait on each one before it goes out of scope.
struct Result {
  std::mutex mLock;
  std::condition_variable mDone;
  bool mfDone = false;
  bool mfSucceeded = false;
  std::string mJSON;
  static void sOnResult(yrSBusManager*, const char*, bool afSucceeded, const char*, void* aUser,
                        const EventService_Result* aResult) {
    Result* theSelf = static_cast<Result*>(aUser);
    // Notifying with the lock held keeps a waiter from returning, and destroying this object on
    // the test's stack, before notify_all is done with mDone.
    std::lock_guard<std::mutex> theLock(theSelf->mLock);
    theSelf->mfDone = true;
    theSelf->mfSucceeded = afSucceeded;
    // A failed request may bring no result; mJSON then stays empty.
    if (aResult != nullptr) theSelf->mJSON = aResult->mJSONResult.c_str();
    theSelf->mDone.notify_all();
  }
  bool Wait(std::chrono::seconds aLimit) {
    std::unique_lock<std::mutex> theLock(mLock);
    // The predicate covers an answer that came before the wait began as well as spurious wake-ups.
    // False means the limit passed first.
    return mDone.wait_for(theLock, aLimit, [this] { return mfDone; });
  }
};

// Records what the manager reports through its change callback. The callback writes on the engine
// thread while the test thread reads, hence the lock and the atomic pointer.
struct Changes {
  std::mutex mLock;
  std::vector<std::string> mSeen;
  // Null except while the test wants the callback to call back into the manager.
  std::atomic<Dormath*> mManager{nullptr};
  int mGetterResult = -1;
  Clock::duration mGetterTook{};
  static void sOnChange(void* aUser, const char* aKey, const char* aValue) {
    Changes* theSelf = static_cast<Changes*>(aUser);
    int theResult = -1;
    Clock::duration theTook{};
    // Calls a waiting getter from inside the change callback, on the engine thread, where it has
    // to be refused. mLock is taken only afterwards, so a getter that stalled would not block
    // Saw() too.
    if (strcmp(aKey, "scan_interval") == 0 && theSelf->mManager.load() != nullptr) {
      const Clock::time_point theStart = Clock::now();
      unsigned theValue = 0;
      theResult = theSelf->mManager.load()->GetUpdateInterval(&theValue);
      theTook = Clock::now() - theStart;
    }
    std::lock_guard<std::mutex> theLock(theSelf->mLock);
    // -1 means no getter was called for this change. Skipping it keeps a later change of another
    // key from overwriting the recorded result.
    if (theResult != -1) {
      theSelf->mGetterResult = theResult;
      theSelf->mGetterTook = theTook;
    }
    theSelf->mSeen.push_back(std::string(aKey) + "=" + aValue);
  }
  bool Saw(const std::string& aChange) {
    std::lock_guard<std::mutex> theLock(mLock);
    return std::find(mSeen.begin(), mSeen.end(), aChange) != mSeen.end();
  }
};

// Runs the peer and the manager in one process on two engines. The peer is fully up before the
// manager is made, so it is there for the manager's first ping.
class DormathBusTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The process ID keeps test processes running at the same time out of each other's folder.
    mRoot = fs::temp_directory_path() / ("DormathBusTest-" + std::to_string(getpid()));
    fs::create_directories(mRoot);
    std::ofstream(mRoot / "ConfigPath.ini") << "[MBus]\nBrand=unit\n";
    setenv("YR_CONFIG_PATH_FILE", (mRoot / "ConfigPath.ini").c_str(), 1);

    // Must match what the manager forms from the brand word: "%s:mediaserver" with "unit" gives
    // this address.
    mPeer.RegisterMBus("unit:mediaserver", false);
    MediaServerService_Sinks theSinks = {};
    theSinks.GetInactivityDuration = [](yrSBusManager* aManager, const char*, const char* aRequestID, void*) {
      MediaServer_InactivityDuration* theResult = New_MediaServer_InactivityDuration();
      theResult->mSeconds = 42;
      MediaServerService_GetInactivityDuration_SinkResponse(aManager, aRequestID, theResult);
    };
    // Counts for the whole database and "/a/"; any other folder is unknown (invalid answer).
    theSinks.GetSharedMediaCount = [](yrSBusManager* aManager, const char*, const char* aRequestID, const char* aPath,
                                      void*) {
      MediaServer_SharedMediaCountInformation* theResult = New_MediaServer_SharedMediaCountInformation();
      // A std::string cannot be built from null, so null becomes "" and counts as the whole
      // database.
      const std::string thePath = aPath != nullptr ? aPath : "";
      theResult->mfValid = thePath.empty() || thePath == "/a/";
      if (theResult->mfValid) {
        theResult->mAudioMediaCount = 1;
        theResult->mVideoMediaCount = 2;
        theResult->mPictureMediaCount = 3;
        // The playlist count tells the two valid answers apart: 4 for the whole database, 0 for
        // "/a/".
        theResult->mPlaylistCount = thePath.empty() ? 4 : 0;
      }
      MediaServerService_GetSharedMediaCount_SinkResponse(aManager, aRequestID, theResult);
    };
    ASSERT_TRUE(RegisterState_MediaServerService(&mPeerSBus, "", &theSinks, this));
    ASSERT_TRUE(EventService_ListenTo(&mPeerSBus));
    ASSERT_TRUE(mPeerSBus.AttachToEngine(&mPeerEngine));
    ASSERT_EQ(0, mPeerEngine.Setup());
    ASSERT_EQ(0, mPeerEngine.Go(4));
    MediaServerService* theState = Lock_MediaServerService(&mPeerSBus, "");
    ASSERT_NE(nullptr, theState);
    // The test expects this text unchanged at the manager, with %hostname% still in it.
    theState->mFriendlyNameUnresolved = "Peer %hostname%";
    Unlock_MediaServerService(&mPeerSBus, theState, true);

    mManager.reset(new Dormath(&Changes::sOnChange, &mChanges));
  }
  void TearDown() override {
    // The manager goes first, while the peer's bus still runs; the peer's service bus is shut down
    // before the engine it is attached to.
    mManager.reset();
    mPeerSBus.Shutdown();
    mPeerEngine.Terminate();
    unsetenv("YR_CONFIG_PATH_FILE");
    fs::remove_all(mRoot);
  }
  // Posts an event or a request from aSender; the request's result arrives in aResult.
  bool Post(const char* aSender, const char* aJSON, Result* aResult) {
    EventService_Event* theEvent = New_EventService_Event();
    theEvent->mSenderID = aSender;
    theEvent->mJSON = aJSON;
    if (aResult == nullptr) return EventService_sendevent(&mPeerSBus, "", theEvent);
    // Success here only means the request was sent. The outcome comes later through sOnResult, as
    // a failure when nobody answers within 3000 ms.
    char* theID = EventService_requestevent(&mPeerSBus, "", theEvent, 3000, &Result::sOnResult, aResult);
    free(theID);
    return theID != nullptr;
  }

  fs::path mRoot;
  yrMultiMBusEngine mPeerEngine{true};
  yrSBusManager mPeerSBus;
  Peer mPeer{&mPeerEngine};
  Changes mChanges;
  // Declared last and so destroyed first: its callback writes to mChanges.
  std::unique_ptr<Dormath> mManager;
};

TEST_F(DormathBusTest, StateRepliesAndServerRequests) {
  // The peer's bus answers the first ping; its state arrives on the service bus.
  const auto theEnd = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < theEnd && !mManager->IsRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(mManager->IsRunning()) << mManager->GetCurrentStatus();
  EXPECT_EQ("Peer %hostname%", std::string(mManager->GetFriendlyName().c_str()));

  // A reply through the bus; the getter the callback makes gives up at once.
  mChanges.mManager = mManager.get();
  unsigned theValue = 0;
  EXPECT_EQ(0, mManager->GetUpdateInterval(&theValue));
  EXPECT_EQ(900u, theValue);
  // The waiter is woken before the callbacks run.
  for (int i = 0; i < 500 && !mChanges.Saw("scan_interval=900"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The loop above allows 500 rounds of 10 ms, about 5 seconds.
  ASSERT_TRUE(mChanges.Saw("scan_interval=900"));
  {
    std::lock_guard<std::mutex> theLock(mChanges.mLock);
    // 2 is the refusal on the engine thread. The 500 ms bound lies well below the 2000 ms reply
    // time-out, so a getter that waited for its reply would fail here.
    EXPECT_EQ(2, mChanges.mGetterResult);
    EXPECT_LT(mChanges.mGetterTook, std::chrono::milliseconds(500));
  }
  mChanges.mManager = nullptr;

  // A request from "Server" is queued, answered by Done() with the response built on it.
  Result theAnswered;
  const auto theOwnerEnd = Clock::now() + std::chrono::seconds(10);
  bool fPosted = false;
  while (Clock::now() < theOwnerEnd && !(fPosted = Post("Server", "{\"function\":\"request\",\"parameters\":{\"Path\":\"/a/\"}}", &theAnswered)))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(fPosted);
  // The caller holds the request until Done(), which deletes it; it must not be touched after
  // that.
  ServerRequest* theRequest = mManager->WaitServerRequest(5000);
  ASSERT_NE(nullptr, theRequest);
  EXPECT_TRUE(theRequest->IsRequest());
  EXPECT_EQ("request", std::string(theRequest->GetFunctionName().c_str()));
  EXPECT_EQ("/a/", std::string(theRequest->GetParameter("Path").c_str()));
  theRequest->GetResponse().SetStatus(true);
  theRequest->GetResponse().AddStringParameter("Echo", "pong");
  theRequest->Done();
  ASSERT_TRUE(theAnswered.Wait(std::chrono::seconds(5)));
  EXPECT_TRUE(theAnswered.mfSucceeded);
  // The test never sets the response's function name; it is taken from the request.
  EXPECT_NE(std::string::npos, theAnswered.mJSON.find("\"request\"")) << theAnswered.mJSON;
  EXPECT_NE(std::string::npos, theAnswered.mJSON.find("pong")) << theAnswered.mJSON;

  // Another sender's request is dropped (its requester times out); an event is queued, and its Done()
  // answers nothing.
  Result theDropped;
  ASSERT_TRUE(Post("Other", "{\"function\":\"request\"}", &theDropped));
  ASSERT_TRUE(Post("Server", "{\"function\":\"news\"}", nullptr));
  ServerRequest* theEvent = mManager->WaitServerRequest(5000);
  ASSERT_NE(nullptr, theEvent);
  EXPECT_FALSE(theEvent->IsRequest());
  EXPECT_EQ("news", std::string(theEvent->GetFunctionName().c_str()));
  theEvent->Done();
  // Had the request from "Other" been queued, it would have turned up in place of the event or
  // here.
  EXPECT_EQ(nullptr, mManager->WaitServerRequest(100));
  ASSERT_TRUE(theDropped.Wait(std::chrono::seconds(10)));
  EXPECT_FALSE(theDropped.mfSucceeded);

  // A request kept past its manager is deleted unanswered by Done(): its requester times out.
  Result theOrphan;
  ASSERT_TRUE(Post("Server", "{\"function\":\"late\"}", &theOrphan));
  ServerRequest* theLate = mManager->WaitServerRequest(5000);
  ASSERT_NE(nullptr, theLate);
  mManager.reset();
  // The request shares ownership of the link, so the link outlives the manager. Its manager
  // pointer is cleared by then, which leaves Done() only the deletion.
  theLate->Done();
  ASSERT_TRUE(theOrphan.Wait(std::chrono::seconds(10)));
  EXPECT_FALSE(theOrphan.mfSucceeded);
}

TEST_F(DormathBusTest, ServiceBusRequests) {
  const auto theEnd = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < theEnd && !mManager->IsRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(mManager->IsRunning());
  unsigned theSeconds = 0;
  EXPECT_EQ(0, mManager->GetInactivityDuration(&theSeconds));
  EXPECT_EQ(42u, theSeconds);
  EXPECT_EQ(42u, mManager->GetInactivityDuration());
  struct Case {
    const char* mPath;
    int mResult;
    unsigned mCounts[4];
  };
  // The counts start at 9, a value the peer never sends, so the "/b/" row also shows that an
  // invalid answer (3) leaves the caller's variables untouched.
  const Case kCases[] = {{"", 0, {1, 2, 3, 4}}, {nullptr, 0, {1, 2, 3, 4}}, {"/a/", 0, {1, 2, 3, 0}}, {"/b/", 3, {9, 9, 9, 9}}};
  for (const Case& theCase : kCases) {
    SCOPED_TRACE(theCase.mPath != nullptr ? theCase.mPath : "null");
    unsigned theCounts[4] = {9, 9, 9, 9};
    EXPECT_EQ(theCase.mResult,
              mManager->GetSharedMediaCount(theCase.mPath, &theCounts[0], &theCounts[1], &theCounts[2], &theCounts[3]));
    EXPECT_EQ(std::vector<unsigned>(theCase.mCounts, theCase.mCounts + 4), std::vector<unsigned>(theCounts, theCounts + 4));
  }
  // Null out-pointers are skipped.
  unsigned theVideo = 0;
  EXPECT_EQ(0, mManager->GetSharedMediaCount("", nullptr, &theVideo, nullptr, nullptr));
  EXPECT_EQ(2u, theVideo);
}

}  // namespace
