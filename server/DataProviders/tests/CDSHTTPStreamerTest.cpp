// The streamer, its end point and agent on a real web server and streaming engine: an answer written
// by an end point, sends after the end, and the ways a transfer ends while the stack thread reports a
// peer that left (an error answer at that moment, an end point still busy in its disconnect, a peer
// gone before the engine had the agent).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "CDSHTTPStreamer.h"
#include "ILibWebServer.h"
#include "LoopbackClient.h"
#include "yrLog.h"
#include "yrStreamingEngine.h"

namespace {

using namespace std::chrono_literals;

template <class Done>
bool WaitFor(Done aDone, std::chrono::milliseconds aLimit = 5000ms) {
  const auto theEnd = std::chrono::steady_clock::now() + aLimit;
  while (std::chrono::steady_clock::now() < theEnd) {
    if (aDone()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return aDone();
}

// What the end points of a test did; shared with the test, which outlives them.
struct Record {
  std::atomic<int> mStarts{0};
  std::atomic<int> mDeleted{0};
  std::atomic<int> mPeerLeft{0};
  std::atomic<bool> mfTouchedAfterDelete{false};
  // Holds a disconnect sink inside the end point until released (the test's way to order threads).
  std::mutex mMutex;
  std::condition_variable mChanged;
  bool mfHoldDisconnect = false;
  bool mfInDisconnect = false;
  bool mfRelease = false;
  // Asks an end point of kind kErrorWhenAsked for its error answer (on the engine's thread).
  std::atomic<bool> mfErrorNow{false};
  std::atomic<bool> mfErrorReturned{false};
};

class ProbeEndPoint : public CDSHTTPStreamerEndPoint {
public:
  enum Kind {
    kIdle,            // starts and waits
    kAnswer,          // writes a whole answer at start and ends
    kErrorWhenAsked,  // ends with an error answer once the record asks for it
  };
  ProbeEndPoint(Record& aRecord, Kind aKind)
      : CDSHTTPStreamerEndPoint(nullptr, nullptr, nullptr), mRecord(aRecord), mKind(aKind) {}
  ~ProbeEndPoint() override {
    mfAlive = false;
    ++mRecord.mDeleted;
  }

  void Start() override {
    ++mRecord.mStarts;
    if (mKind != kAnswer) return;
    packetheader* theHeaders = ILibCreateEmptyPacket();
    ILibSetVersion(theHeaders, "1.1", 3);
    mCDSHTTPStreamer->SetStatus_200_OK(theHeaders, "text/plain");
    ILibAddHeaderEx(theHeaders, "Content-Length", "10");
    mCDSHTTPStreamer->StreamHeader(theHeaders);
    char theFirst[] = "01234";
    mCDSHTTPStreamer->StreamBody(theFirst, 5, true, false);
    char* theSecond = static_cast<char*>(malloc(5));
    memcpy(theSecond, "56789", 5);
    mCDSHTTPStreamer->StreamBody(theSecond, 5, false, false);  // the web server frees it
    mCDSHTTPStreamer->Disconnect(false);
    Disconnected();
  }

  int PreProcess() override { return mKind == kErrorWhenAsked && !mfDone && mRecord.mfErrorNow ? 0 : -1; }

  void Process() override {
    if (mKind != kErrorWhenAsked || mfDone || !mRecord.mfErrorNow) return;
    mfDone = true;
    mCDSHTTPStreamer->ReturnHTTPError(500, "Internal Error", true);
    mRecord.mfErrorReturned = true;
    Disconnected();
  }

  void SignalDisconnect() override {
    {
      std::unique_lock<std::mutex> theLock(mRecord.mMutex);
      mRecord.mfInDisconnect = true;
      mRecord.mChanged.notify_all();
      if (mRecord.mfHoldDisconnect) mRecord.mChanged.wait_for(theLock, 5s, [this] { return mRecord.mfRelease; });
    }
    CDSHTTPStreamerEndPoint::SignalDisconnect();
    // The agent has left the engine; an end point may still have work of its own to finish here.
    std::this_thread::sleep_for(100ms);
    if (!mfAlive) mRecord.mfTouchedAfterDelete = true;
    ++mRecord.mPeerLeft;
  }

private:
  Record& mRecord;
  const Kind mKind;
  bool mfDone = false;  // engine thread only
  std::atomic<bool> mfAlive{true};
};

class CDSHTTPStreamerTest : public ::testing::Test {
protected:
  void SetUp() override {
    mChain = ILibCreateChain();
    ILibWebServerConfig theConfig = ILibWebServerConfig();
    theConfig.mUserAgent = const_cast<char*>("Test/1.0 UPnP/1.1");
    mServer = ILibWebServer_Create(mChain, &theConfig, nullptr, this);
    ASSERT_NE(nullptr, mServer);
    mPort = ILibWebServer_GetPortNumber(mServer);
    ASSERT_EQ(0, ILibWebServer_RegisterVirtualDirectory(mServer, "/st", 3, &CDSHTTPStreamerTest::sRequest, this, nullptr));
    mThread = std::thread([this] { ILibStartChain(mChain); });
    ASSERT_EQ(0, mEngine.Setup());
    ASSERT_EQ(0, mEngine.Go());
  }

  void TearDown() override {
    mEngine.Terminate();
    ReleaseSession();
    ILibStopChain(mChain);
    mThread.join();
  }

  // The web server's request callback: keeps the session of a complete request for the test.
  static void sRequest(ILibWebServer_Session* aSession, packetheader*, char*, int*, int, int afDone, void* aUser, void*) {
    if (!afDone) return;
    auto theTest = static_cast<CDSHTTPStreamerTest*>(aUser);
    ILibWebServer_AddRef(aSession);
    std::lock_guard<std::mutex> theLock(theTest->mMutex);
    theTest->mSession = aSession;
  }

  ILibWebServer_Session* WaitForSession() {
    ILibWebServer_Session* theSession = nullptr;
    WaitFor([&] {
      std::lock_guard<std::mutex> theLock(mMutex);
      theSession = mSession;
      return theSession != nullptr;
    });
    return theSession;
  }

  void ReleaseSession() {
    std::lock_guard<std::mutex> theLock(mMutex);
    if (mSession != nullptr) ILibWebServer_Release(mSession);
    mSession = nullptr;
  }

  // The objects the file provider makes for an end point, on a session; the agent is the engine's once
  // added.
  CDSHTTPStreamerAgent* MakeAgent(ILibWebServer_Session* aSession, ProbeEndPoint* anEndPoint) {
    anEndPoint->SetStreamer(new CDSHTTPStreamer(aSession, anEndPoint));
    CDSHTTPStreamerAgent* theAgent = new CDSHTTPStreamerAgent(anEndPoint);
    anEndPoint->SetStreamerAgent(theAgent);
    return theAgent;
  }

  ILibBaseChain* mChain = nullptr;
  ILibWebServer* mServer = nullptr;
  unsigned short mPort = 0;
  std::thread mThread;
  yrStreamingEngine mEngine{"StreamerTestEngine"};
  std::mutex mMutex;
  ILibWebServer_Session* mSession = nullptr;
};

TEST_F(CDSHTTPStreamerTest, EndPointWritesTheAnswerAndLeavesTheEngine) {
  Record theRecord;
  LoopbackClient theClient(mPort);
  ASSERT_TRUE(theClient.Send("GET /st/a HTTP/1.1\r\nUser-Agent: Probe/3\r\n\r\n"));
  ILibWebServer_Session* theSession = WaitForSession();
  ASSERT_NE(nullptr, theSession);
  ProbeEndPoint* theEndPoint = new ProbeEndPoint(theRecord, ProbeEndPoint::kAnswer);
  CDSHTTPStreamerAgent* theAgent = MakeAgent(theSession, theEndPoint);
  EXPECT_EQ(mPort, theEndPoint->GetStreamer()->GetPortNumber());
  EXPECT_EQ("Probe/3", theEndPoint->GetStreamer()->GetUserAgent().str());
  theAgent->SetStreamingEngine(&mEngine);

  const LoopbackClient::Response theAnswer = theClient.ReadResponse();
  EXPECT_EQ(0u, theAnswer.mHead.find("HTTP/1.1 200 OK")) << theAnswer.mHead;
  EXPECT_NE(std::string::npos, theAnswer.mHead.find("Content-Type: text/plain")) << theAnswer.mHead;
  EXPECT_EQ("0123456789", theAnswer.mBody);
  EXPECT_TRUE(WaitFor([&] { return theRecord.mDeleted == 1; }));
  EXPECT_EQ(0, mEngine.GetTransferAgentCount());
  EXPECT_EQ(1, theRecord.mStarts.load());
  EXPECT_EQ(0, theRecord.mPeerLeft.load());
}

TEST_F(CDSHTTPStreamerTest, SendsAfterTheEndAnswerMinusThreeAndReachNobody) {
  Record theRecord;
  LoopbackClient theClient(mPort);
  ASSERT_TRUE(theClient.Send("GET /st/b HTTP/1.1\r\n\r\n"));
  ILibWebServer_Session* theSession = WaitForSession();
  ASSERT_NE(nullptr, theSession);
  ProbeEndPoint theEndPoint(theRecord, ProbeEndPoint::kIdle);
  CDSHTTPStreamer* theStreamer = new CDSHTTPStreamer(theSession, &theEndPoint);
  theEndPoint.SetStreamer(theStreamer);
  EXPECT_TRUE(theStreamer->IsConnected());
  theStreamer->Disconnect(false);  // no header went out: the answer is cut short
  EXPECT_FALSE(theStreamer->IsConnected());
  char theBytes[] = "x";
  EXPECT_EQ(-3, theStreamer->StreamBody(theBytes, 1, true, false));
  EXPECT_EQ(-3, theStreamer->SendRaw(theBytes, 1, true, true));
  EXPECT_EQ(-3, theStreamer->StreamHeader(ILibCreateEmptyPacket()));  // the header is freed all the same
  EXPECT_EQ(-3, theStreamer->ReturnHTTPError(500, "x", true));
  theStreamer->Pause();
  theStreamer->Resume();
  theStreamer->SetSendBufferSize(4096);
  theStreamer->SetQOSPriority(2);
  const std::string theText = theClient.ReadAll();
  EXPECT_EQ(std::string::npos, theText.find("500")) << theText;
  EXPECT_EQ(std::string::npos, theText.find('x')) << theText;
}

// An error answer that ends the transfer while the peer's disconnect is being reported: the answer's
// Disconnect waits for that sink call, and the sink call needs the streamer's lock.
TEST_F(CDSHTTPStreamerTest, ErrorAnswerWhilePeerLeavesDoesNotDeadlock) {
  Record theRecord;
  theRecord.mfHoldDisconnect = true;
  LoopbackClient theClient(mPort);
  ASSERT_TRUE(theClient.Send("GET /st/c HTTP/1.1\r\n\r\n"));
  ILibWebServer_Session* theSession = WaitForSession();
  ASSERT_NE(nullptr, theSession);
  CDSHTTPStreamerAgent* theAgent = MakeAgent(theSession, new ProbeEndPoint(theRecord, ProbeEndPoint::kErrorWhenAsked));
  theAgent->SetStreamingEngine(&mEngine);
  ASSERT_TRUE(WaitFor([&] { return theRecord.mStarts == 1; }));

  theClient.Close();
  {
    std::unique_lock<std::mutex> theLock(theRecord.mMutex);
    ASSERT_TRUE(theRecord.mChanged.wait_for(theLock, 5s, [&] { return theRecord.mfInDisconnect; }));
  }
  // The agent is the engine's until the held sink removes it.
  theRecord.mfErrorNow = true;
  theAgent->WakeUp();
  // Let the error answer reach its wait for the sink call before the sink goes on.
  std::this_thread::sleep_for(100ms);
  {
    std::lock_guard<std::mutex> theLock(theRecord.mMutex);
    theRecord.mfRelease = true;
    theRecord.mChanged.notify_all();
  }
  if (!WaitFor([&] { return theRecord.mfErrorReturned.load(); })) {
    ADD_FAILURE() << "the error answer and the disconnect sink wait for each other";
    std::_Exit(1);  // the stack thread is stuck: nothing can be torn down
  }
  EXPECT_TRUE(WaitFor([&] { return theRecord.mDeleted == 1; }));
  EXPECT_EQ(1, theRecord.mPeerLeft.load());
  EXPECT_EQ(0, mEngine.GetTransferAgentCount());
}

// The engine deletes the agent as soon as the disconnect has removed it; the end point's own disconnect
// work must still find it whole.
TEST_F(CDSHTTPStreamerTest, PeerLeavingKeepsTheEndPointUntilItsDisconnectReturns) {
  Record theRecord;
  LoopbackClient theClient(mPort);
  ASSERT_TRUE(theClient.Send("GET /st/d HTTP/1.1\r\n\r\n"));
  ILibWebServer_Session* theSession = WaitForSession();
  ASSERT_NE(nullptr, theSession);
  CDSHTTPStreamerAgent* theAgent = MakeAgent(theSession, new ProbeEndPoint(theRecord, ProbeEndPoint::kIdle));
  theAgent->SetStreamingEngine(&mEngine);
  ASSERT_TRUE(WaitFor([&] { return theRecord.mStarts == 1; }));
  theClient.Close();
  ASSERT_TRUE(WaitFor([&] { return theRecord.mDeleted == 1; }));
  EXPECT_FALSE(theRecord.mfTouchedAfterDelete.load());
  EXPECT_EQ(1, theRecord.mPeerLeft.load());
  EXPECT_EQ(0, mEngine.GetTransferAgentCount());
}

// A peer that leaves before the engine has the agent: before the streamer was made (no disconnect is
// ever reported to it) and after (reported while the agent had no engine). Either way the agent leaves
// the engine at once and the end point never starts.
TEST_F(CDSHTTPStreamerTest, PeerGoneBeforeTheEngineHadTheAgentEndsTheTransfer) {
  for (bool fStreamerFirst : {false, true}) {
    SCOPED_TRACE(fStreamerFirst ? "left after the streamer was made" : "left before the streamer was made");
    Record theRecord;
    ReleaseSession();
    LoopbackClient theClient(mPort);
    ASSERT_TRUE(theClient.Send("GET /st/e HTTP/1.1\r\n\r\n"));
    ILibWebServer_Session* theSession = WaitForSession();
    ASSERT_NE(nullptr, theSession);
    ProbeEndPoint* theEndPoint = new ProbeEndPoint(theRecord, ProbeEndPoint::kIdle);
    CDSHTTPStreamerAgent* theAgent = fStreamerFirst ? MakeAgent(theSession, theEndPoint) : nullptr;
    theClient.Close();
    ASSERT_TRUE(WaitFor([&] { return ILibWebServerSession_IsConnected(theSession) == 0; }));
    if (fStreamerFirst) {
      ASSERT_TRUE(WaitFor([&] { return theRecord.mPeerLeft == 1; }));
    } else {
      theAgent = MakeAgent(theSession, theEndPoint);
    }
    theAgent->SetStreamingEngine(&mEngine);
    EXPECT_TRUE(WaitFor([&] { return theRecord.mDeleted == 1; }));
    EXPECT_EQ(0, theRecord.mStarts.load());
    EXPECT_EQ(0, mEngine.GetTransferAgentCount());
  }
}

}  // namespace
