/*
 * Runs a web client against a web server on one chain, driven by a background thread, and checks
 * what the client's response sink is given. A test calls Request, the server answers with the
 * method and path, and sResponse stores each call as a Result under mMutex and wakes WaitFor.
 * Other tests aim at a port that refuses or a listener that stays silent. Time-outs are reached by
 * moving mClockOffset instead of waiting.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ILibWebClient.h"
#include "ILibWebServer.h"

namespace {

// One call of the response sink, copied so that a test can look at it after the sink has returned.
struct Result {
  int mStatus;  // -1: no header
  std::string mBody;
  int mDone;
  int mInterrupted;
  bool mfInsideCall;
  std::string mTag;
};

class WebClientTest : public ::testing::Test {
protected:
  // The clock is replaced and the server and client are made before the thread starts running the
  // chain.
  void SetUp() override
  {
    mChain = ILibCreateChain();
    ILibChain_SetClock(mChain, &WebClientTest::sClock, this);
    ILibWebServerConfig theConfig = ILibWebServerConfig();
    mServer = ILibWebServer_Create(mChain, &theConfig, sSession, this);
    ILibWebClientConfig theClientConfig = ILibWebClientConfig();
    mClient = ILibCreateWebClient(mChain, &theClientConfig);
    mThread = std::thread([this] { ILibStartChain(mChain); });
  }
  void TearDown() override
  {
    // The stop has to come before the join, which waits for ILibStartChain to return. A
    // std::thread destroyed while still joinable would end the program.
    ILibStopChain(mChain);
    mThread.join();
  }

  // Steady time in milliseconds plus the test's offset: adding 31000 makes the chain see 31
  // seconds pass at once.
  static uint64_t sClock(void* aUser)
  {
    return (uint64_t)std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
               .count() +
           static_cast<WebClientTest*>(aUser)->mClockOffset;
  }

  // The server answers "<method> <path>" as body.
  static void sSession(ILibWebServer_Session* aSession, void*)
  {
    ILibWebServerSession_Lock(aSession);
    ILibWebServerSession_SetReceiveSink(
        aSession,
        [](ILibWebServer_Session* aSession, int, packetheader* aHeader, char*, int*, int, int afDone, void*) {
          // The sink may be called before the request is complete; answering only at the end gives
          // one answer per request.
          if (!afDone)
            return;
          std::string theBody = std::string(aHeader->Directive, (size_t)aHeader->DirectiveLength) + " " +
                                std::string(aHeader->DirectiveObj, (size_t)aHeader->DirectiveObjLength);
          ILibWebServerSession_Lock(aSession);
          ILibWebServer_StreamHeader(aSession, ILibHTTP_CreateResponsePacketHeader(aSession, 200, "OK", -1, 0));
          // theBody is a local string, so it is lent for this call only (USER). The final 1 ends
          // the answer, whose length the header left open with -1.
          ILibWebServer_StreamBody(aSession, &theBody[0], (int)theBody.size(), ILibWebServer_MemoryOwnership_USER, 1);
          ILibWebServerSession_Unlock(aSession);
        },
        nullptr);
    ILibWebServerSession_Unlock(aSession);
  }

  static void sResponse(ILibWebClient_RequestToken*, int anInterrupted, packetheader* aHeader, char* aBody,
                        int* aBegin, int anEnd, int afDone, void* aUser1, void* aUser2, int*)
  {
    WebClientTest* theTest = static_cast<WebClientTest*>(aUser1);
    std::lock_guard<std::mutex> theLock(theTest->mMutex);
    theTest->mResults.push_back(Result{aHeader ? aHeader->StatusCode : -1,
                                       std::string(aBody + *aBegin, (size_t)(anEnd - *aBegin)), afDone, anInterrupted,
                                       theTest->mfInsideCall, static_cast<const char*>(aUser2)});
    theTest->mChanged.notify_all();
  }

  // Queues one NOTIFY request to a loopback port, given in host byte order. The packet is
  // malloc'ed because it is handed over with the call; nothing here frees it. aTag is kept as a
  // bare pointer and read when the response comes, so it must live until then, as string literals
  // do. aTimeOut is in seconds.
  void Request(unsigned short aPort, const char* aPath, const char* aTag, unsigned aTimeOut = 30)
  {
    std::string theText = std::string("NOTIFY ") + aPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";
    char* thePacket = static_cast<char*>(malloc(theText.size()));
    memcpy(thePacket, theText.data(), theText.size());
    struct sockaddr_in theDestination = {};
    theDestination.sin_family = AF_INET;
    theDestination.sin_port = htons(aPort);
    theDestination.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ILibWebClient_RequestInfo theInfo = {sResponse, this, (void*)aTag, 0, 0, aTimeOut, nullptr, nullptr};
    std::lock_guard<std::mutex> theLock(mMutex);  // the sink cannot run while we are inside the call
    mfInsideCall = true;
    ILibWebClient_PipelineRequest(mClient, &theDestination, thePacket, (int)theText.size(), &theInfo);
    mfInsideCall = false;
  }

  // Returns false if fewer than aCount results came in time. The wait runs on real time, untouched
  // by mClockOffset, and more results also satisfy it, so tests check the exact count themselves.
  bool WaitFor(size_t aCount, int aMilliseconds = 5000)
  {
    std::unique_lock<std::mutex> theLock(mMutex);
    return mChanged.wait_for(theLock, std::chrono::milliseconds(aMilliseconds),
                             [&] { return mResults.size() >= aCount; });
  }

  ILibBaseChain* mChain = nullptr;
  ILibWebServer* mServer = nullptr;
  ILibWebClient* mClient = nullptr;
  std::thread mThread;
  // Atomic because the test changes it while the chain's thread reads it through sClock.
  std::atomic<uint64_t> mClockOffset{0};
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<Result> mResults;
  bool mfInsideCall = false;
};

TEST_F(WebClientTest, ResponsesArriveLaterInOrderOncePerRequest)
{
  unsigned short thePort = ILibWebServer_GetPortNumber(mServer);
  for (const char* thePath : {"/a", "/b", "/c"})
    Request(thePort, thePath, thePath);
  ASSERT_TRUE(WaitFor(3));
  std::lock_guard<std::mutex> theLock(mMutex);
  ASSERT_EQ(3u, mResults.size());
  const char* kPaths[] = {"/a", "/b", "/c"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(200, mResults[i].mStatus);
    EXPECT_EQ(std::string("NOTIFY ") + kPaths[i], mResults[i].mBody);
    EXPECT_EQ(kPaths[i], mResults[i].mTag);
    EXPECT_EQ(1, mResults[i].mDone);
    EXPECT_FALSE(mResults[i].mfInsideCall);
  }
}

TEST_F(WebClientTest, RefusedConnectionGivesNoHeader)
{
  // A port that nothing listens on: bind one, read it, give it back.
  int theSocket = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in theAddress = {};
  theAddress.sin_family = AF_INET;
  theAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t theLength = sizeof(theAddress);
  ASSERT_EQ(0, bind(theSocket, reinterpret_cast<sockaddr*>(&theAddress), sizeof(theAddress)));
  // The port was left at 0, so the system chose a free one at bind; this reads back which.
  getsockname(theSocket, reinterpret_cast<sockaddr*>(&theAddress), &theLength);
  close(theSocket);
  Request(ntohs(theAddress.sin_port), "/x", "refused");
  ASSERT_TRUE(WaitFor(1));
  std::lock_guard<std::mutex> theLock(mMutex);
  EXPECT_EQ(-1, mResults[0].mStatus);
  EXPECT_EQ(1, mResults[0].mDone);
  // A refused connection ends the request without marking it interrupted, unlike the stopped chain
  // in the next test.
  EXPECT_EQ(0, mResults[0].mInterrupted);
}

TEST_F(WebClientTest, SilentPeerTimesOutAndPendingRequestsEndWithTheChain)
{
  // A listener that accepts (the kernel does) but never answers.
  int theListener = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in theAddress = {};
  theAddress.sin_family = AF_INET;
  theAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t theLength = sizeof(theAddress);
  ASSERT_EQ(0, bind(theListener, reinterpret_cast<sockaddr*>(&theAddress), sizeof(theAddress)));
  ASSERT_EQ(0, listen(theListener, 4));
  getsockname(theListener, reinterpret_cast<sockaddr*>(&theAddress), &theLength);
  Request(ntohs(theAddress.sin_port), "/slow", "slow", 30);
  Request(ntohs(theAddress.sin_port), "/queued", "queued", 30);
  // Nothing may arrive while the clock has not moved: the peer is silent and 30 seconds are far
  // off.
  EXPECT_FALSE(WaitFor(1, 100));
  mClockOffset += 31000;
  // Wakes the chain so that it looks at the moved clock now, 31 seconds on and past the 30 of
  // "slow".
  ILibForceUnBlockChain(mChain);
  ASSERT_TRUE(WaitFor(1));
  {
    std::lock_guard<std::mutex> theLock(mMutex);
    EXPECT_EQ("slow", mResults[0].mTag);
    EXPECT_EQ(-1, mResults[0].mStatus);
  }
  // The second one is now running; stopping the chain ends it, interrupted.
  ILibStopChain(mChain);
  mThread.join();
  // Assigning to a std::thread that is still joinable ends the program, so a join stands before
  // each new assignment here.
  mThread = std::thread([] {});
  mChain = ILibCreateChain();  // TearDown stops something harmless
  mThread.join();
  mThread = std::thread([this] { ILibStartChain(mChain); });
  // Read without mMutex: the thread that ran the sink has been joined, and the new chain has no
  // client.
  ASSERT_EQ(2u, mResults.size());
  EXPECT_EQ("queued", mResults[1].mTag);
  EXPECT_EQ(1, mResults[1].mInterrupted);
  EXPECT_EQ(-1, mResults[1].mStatus);
  close(theListener);
}

}  // namespace
