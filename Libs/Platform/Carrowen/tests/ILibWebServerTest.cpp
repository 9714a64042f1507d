#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ILibWebServer.h"
#include "LoopbackClient.h"
#include "yrLog.h"

namespace {

// One call of a receive sink as the server made it.
struct Call {
  std::string mPath;
  std::string mBody;  // the bytes from the begin offset to the end offset
  int mDone;
  int mInterrupted;
};

class WebServerTest : public ::testing::Test {
protected:
  using Handler = std::function<void(ILibWebServer_Session*, packetheader*, char*, int*, int, int)>;

  void Start(ILibWebServerConfig aConfig = ILibWebServerConfig())
  {
    mChain = ILibCreateChain();
    ILibChain_SetClock(mChain, &WebServerTest::sClock, this);
    aConfig.mUserAgent = const_cast<char*>("Test/1.0 UPnP/1.1");
    mServer = ILibWebServer_Create(mChain, &aConfig, sSession, this);
    ASSERT_NE(nullptr, mServer);
    mPort = ILibWebServer_GetPortNumber(mServer);
    ASSERT_NE(0, mPort);
    mThread = std::thread([this] { ILibStartChain(mChain); });
  }

  void TearDown() override
  {
    if (mThread.joinable()) {
      ILibStopChain(mChain);
      mThread.join();
    }
  }

  static uint64_t sClock(void* aUser)
  {
    auto theTest = static_cast<WebServerTest*>(aUser);
    return (uint64_t)std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
               .count() +
           theTest->mClockOffset;
  }

  static void sSession(ILibWebServer_Session* aSession, void* aUser)
  {
    {
      auto theTest = static_cast<WebServerTest*>(aUser);
      std::lock_guard<std::mutex> theLock(theTest->mMutex);
      ++theTest->mAccepted;
      theTest->mChanged.notify_all();
    }
    ILibWebServerSession_Lock(aSession);
    ILibWebServerSession_SetReceiveSink(aSession, sReceive, aUser);
    ILibWebServerSession_SetOnDisconnectSink(aSession, sDisconnect, aUser);
    ILibWebServerSession_SetOnSendOKSink(aSession, sSendOK, aUser);
    ILibWebServerSession_Unlock(aSession);
  }

  static void sReceive(ILibWebServer_Session* aSession, int anInterrupted, packetheader* aHeader, char* aBody,
                       int* aBegin, int anEnd, int afDone, void* aUser)
  {
    auto theTest = static_cast<WebServerTest*>(aUser);
    {
      std::lock_guard<std::mutex> theLock(theTest->mMutex);
      theTest->mCalls.push_back(Call{std::string(aHeader->DirectiveObj, (size_t)aHeader->DirectiveObjLength),
                                     aBody ? std::string(aBody + *aBegin, (size_t)(anEnd - *aBegin)) : "", afDone,
                                     anInterrupted});
      theTest->mChanged.notify_all();
    }
    if (!anInterrupted && theTest->mHandler) {
      theTest->mHandler(aSession, aHeader, aBody, aBegin, anEnd, afDone);
      // What the handler handed over (a kept session, a result) is waited for on mChanged too: a waiter
      // that looked between the call's notify above and the handler's work must be woken again.
      std::lock_guard<std::mutex> theLock(theTest->mMutex);
      theTest->mChanged.notify_all();
    }
  }

  static void sDisconnect(ILibWebServer_Session*, void* aUser)
  {
    auto theTest = static_cast<WebServerTest*>(aUser);
    std::lock_guard<std::mutex> theLock(theTest->mMutex);
    ++theTest->mDisconnects;
    theTest->mChanged.notify_all();
  }

  static void sSendOK(ILibWebServer_Session*, void* aUser)
  {
    auto theTest = static_cast<WebServerTest*>(aUser);
    std::lock_guard<std::mutex> theLock(theTest->mMutex);
    ++theTest->mSendOKs;
    theTest->mChanged.notify_all();
  }

  // Every complete request answered "in" ("/len").
  void AnswerEveryRequest()
  {
    mHandler = [](ILibWebServer_Session* aSession, packetheader* aHeader, char*, int*, int, int afDone) {
      if (afDone)
        sAnswer(aSession, aHeader, "in");
    };
  }

  // Each session whose request is complete is kept (one reference) in aKept, to be answered later from
  // another thread.
  void KeepWhenDone(std::atomic<ILibWebServer_Session*>& aKept)
  {
    mHandler = [&aKept](ILibWebServer_Session* aSession, packetheader*, char*, int*, int, int afDone) {
      if (afDone) {
        ILibWebServer_AddRef(aSession);
        aKept = aSession;
      }
    };
  }

  bool WaitFor(const std::function<bool()>& aCondition, int aMilliseconds = 5000)
  {
    std::unique_lock<std::mutex> theLock(mMutex);
    return mChanged.wait_for(theLock, std::chrono::milliseconds(aMilliseconds), aCondition);
  }

  // Answers like a small device: path decides the framing.
  static void sAnswer(ILibWebServer_Session* aSession, packetheader* aHeader, const std::string& aBody)
  {
    std::string thePath(aHeader->DirectiveObj, (size_t)aHeader->DirectiveObjLength);
    ILibWebServerSession_Lock(aSession);
    if (thePath == "/len") {
      ILibWebServer_StreamHeader(aSession,
                                 ILibHTTP_CreateResponsePacketHeader(aSession, 200, "OK", (int64_t)aBody.size(), 0), 0);
      char* theCopy = static_cast<char*>(malloc(aBody.size() + 1));
      memcpy(theCopy, aBody.data(), aBody.size());
      ILibWebServer_StreamBody(aSession, theCopy, (int)aBody.size(), ILibWebServer_MemoryOwnership_CHAIN, 1);
    } else if (thePath == "/chunk") {
      // Three pieces, one of each ownership kind.
      ILibWebServer_StreamHeader(aSession, ILibHTTP_CreateResponsePacketHeader(aSession, 200, "OK", -1, 0), 0);
      static char sEmpty[] = "";
      ILibWebServer_StreamBody(aSession, sEmpty, 0, ILibWebServer_MemoryOwnership_STATIC, 0);
      std::string theFirst = aBody.substr(0, 3);
      ILibWebServer_StreamBody(aSession, &theFirst[0], (int)theFirst.size(), ILibWebServer_MemoryOwnership_USER, 0);
      std::string theRest = aBody.size() > 3 ? aBody.substr(3) : "";
      char* theCopy = static_cast<char*>(malloc(theRest.size() + 1));
      memcpy(theCopy, theRest.data(), theRest.size());
      ILibWebServer_StreamBody(aSession, theCopy, (int)theRest.size(), ILibWebServer_MemoryOwnership_CHAIN, 0);
      ILibWebServer_StreamBody(aSession, nullptr, 0, ILibWebServer_MemoryOwnership_STATIC, 1);
    } else {
      ILibWebServerSession_HeaderResponse(aSession, 404, "Not Found", 0);
    }
    ILibWebServerSession_Unlock(aSession);
  }

  ILibBaseChain* mChain = nullptr;
  ILibWebServer* mServer = nullptr;
  unsigned short mPort = 0;
  std::thread mThread;
  std::atomic<uint64_t> mClockOffset{0};
  Handler mHandler;
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<Call> mCalls;
  int mDisconnects = 0;
  int mSendOKs = 0;
  int mAccepted = 0;  // sessions the server has made
};

// The server's log texts while it exists.
class LogCapture {
public:
  // Every level, debug included.
  LogCapture() : mLevel(yrLog_GetLevel())
  {
    yrLog_SetSink(&Sink, this);
    yrLog_SetLevel(kyrLog_Debug);
  }
  ~LogCapture()
  {
    yrLog_SetLevel(mLevel);
    yrLog_SetSink(nullptr, nullptr);
  }
  std::vector<std::string> Lines(const char* aContaining)
  {
    std::lock_guard<std::mutex> theLock(mMutex);
    std::vector<std::string> theLines;
    for (const std::string& theLine : mLines)
      if (theLine.find(aContaining) != std::string::npos)
        theLines.push_back(theLine);
    return theLines;
  }

private:
  static void Sink(int, int, const char*, int, const char* aText, void* aUser)
  {
    auto theCapture = static_cast<LogCapture*>(aUser);
    std::lock_guard<std::mutex> theLock(theCapture->mMutex);
    theCapture->mLines.push_back(aText);
  }
  int mLevel;
  std::mutex mMutex;
  std::vector<std::string> mLines;
};

// How many events a repeated-event line stands for: "(N times in S s)", else one.
uint64_t sEventsOf(const std::string& aLine)
{
  size_t theAt = aLine.find(" times in ");
  if (theAt == std::string::npos)
    return 1;
  size_t theStart = aLine.rfind('(', theAt);
  return theStart == std::string::npos ? 0 : std::stoull(aLine.substr(theStart + 1, theAt - theStart - 1));
}

TEST_F(WebServerTest, AnswersWithLengthAndChunkingByMethodAndVersion)
{
  mHandler = [](ILibWebServer_Session* aSession, packetheader* aHeader, char* aBody, int* aBegin, int anEnd,
                int afDone) {
    if (!afDone)
      return;
    std::string theBody = ILibRequestGetMethod(aHeader) == ILibHTTPMethod_POST
                              ? std::string(aBody + *aBegin, (size_t)(anEnd - *aBegin))
                              : "hello";
    sAnswer(aSession, aHeader, theBody);
  };
  Start();
  const struct {
    const char* mRequest;
    const char* mStatus;
    const char* mBody;
    bool mfChunked;
    bool mfClosed;  // the server closes after the answer
  } kCases[] = {
      {"GET /len HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK", "hello", false, false},
      {"GET /chunk HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", "hello", true, false},
      {"HEAD /len HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", "", false, false},
      {"HEAD /chunk HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", "", false, false},
      {"POST /len HTTP/1.1\r\nContent-Length: 7\r\n\r\npayload", "HTTP/1.1 200 OK", "payload", false, false},
      {"POST /chunk HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\npay\r\n4;x=y\r\nload\r\n0\r\n\r\n",
       "HTTP/1.1 200 OK", "payload", true, false},
      {"GET /chunk HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", "hello", false, true},
      {"GET /len HTTP/1.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK", "hello", false, true},
      {"GET /none HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "", false, false},
  };
  for (const auto& theCase : kCases) {
    LoopbackClient theClient(mPort);
    ASSERT_TRUE(theClient.Send(theCase.mRequest)) << theCase.mRequest;
    bool theHead = strncmp(theCase.mRequest, "HEAD", 4) == 0;
    LoopbackClient::Response theResponse = theClient.ReadResponse(theHead);
    ASSERT_TRUE(theResponse.mfOK) << theCase.mRequest;
    EXPECT_EQ(0u, theResponse.mHead.find(theCase.mStatus)) << theResponse.mHead;
    EXPECT_NE(std::string::npos, theResponse.mHead.find("Server: Test/1.0 UPnP/1.1\r\n")) << theResponse.mHead;
    EXPECT_EQ(theCase.mBody, theResponse.mBody) << theCase.mRequest;
    EXPECT_EQ(theCase.mfChunked, theResponse.mfChunked) << theCase.mRequest;
    if (theHead) {
      EXPECT_EQ("", theClient.mBuffer) << theCase.mRequest;  // no body, no chunk terminator
    }
    if (theCase.mfClosed) {
      EXPECT_TRUE(theClient.ServerClosed()) << theCase.mRequest;
    } else {
      // Keep-alive: a second request on the same connection is answered.
      ASSERT_TRUE(theClient.Send("GET /len HTTP/1.1\r\n\r\n"));
      EXPECT_EQ("hello", theClient.ReadResponse().mBody) << theCase.mRequest;
    }
  }
}

// An error answer asked for once the header and part of the body are out cannot be given: nothing of it
// is written, and the connection closes with the body short of its length or without its last chunk,
// although the client asked to keep it.
TEST_F(WebServerTest, AnErrorAfterTheHeaderCutsTheAnswerShort)
{
  mHandler = [](ILibWebServer_Session* aSession, packetheader* aHeader, char*, int*, int, int afDone) {
    if (!afDone)
      return;
    const std::string thePath(aHeader->DirectiveObj, (size_t)aHeader->DirectiveObjLength);
    ILibWebServerSession_Lock(aSession);
    ILibWebServer_StreamHeader(
        aSession, ILibHTTP_CreateResponsePacketHeader(aSession, 200, "OK", thePath.find("/len") == 0 ? 100 : -1, 0), 0);
    std::string thePiece = "hello";
    ILibWebServer_StreamBody(aSession, &thePiece[0], (int)thePiece.size(), ILibWebServer_MemoryOwnership_USER, 0);
    const int theResult = thePath.find("/page") != std::string::npos
                              ? ILibWebServer_ReturnHTTPError(aSession, 500, "Broken Source", 0)
                              : ILibWebServerSession_HeaderResponse(aSession, 500, "Broken Source", 0);
    EXPECT_LE(0, theResult) << thePath;
    ILibWebServerSession_Unlock(aSession);
  };
  Start();
  const struct {
    const char* mPath;
    const char* mBody;  // the bytes after the header, as sent
  } kCases[] = {
      {"/len/page", "hello"},
      {"/len/header", "hello"},
      {"/chunk/page", "5\r\nhello\r\n"},
      {"/chunk/header", "5\r\nhello\r\n"},
  };
  for (const auto& theCase : kCases) {
    LoopbackClient theClient(mPort);
    ASSERT_TRUE(theClient.Send(std::string("GET ") + theCase.mPath + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    const std::string theText = theClient.ReadAll();
    const size_t theHeadEnd = theText.find("\r\n\r\n");
    ASSERT_NE(std::string::npos, theHeadEnd) << theCase.mPath << ": " << theText;
    EXPECT_EQ(0u, theText.find("HTTP/1.1 200 OK\r\n")) << theCase.mPath << ": " << theText;
    EXPECT_EQ(theCase.mBody, theText.substr(theHeadEnd + 4)) << theCase.mPath;
    EXPECT_TRUE(theClient.ServerClosed()) << theCase.mPath;
  }
}

TEST_F(WebServerTest, BodyArrivesPieceByPieceWithDoneAtTheEnd)
{
  mHandler = [](ILibWebServer_Session* aSession, packetheader* aHeader, char*, int* aBegin, int anEnd, int afDone) {
    *aBegin = anEnd;  // consume what came
    if (afDone)
      sAnswer(aSession, aHeader, "ok");
  };
  Start();
  LoopbackClient theClient(mPort);
  ASSERT_TRUE(theClient.Send("POST /len HTTP/1.1\r\nContent-Length: 9\r\n\r\n"));
  ASSERT_TRUE(WaitFor([&] { return mCalls.size() >= 1; }));
  for (const char* thePiece : {"abc", "def", "ghi"}) {
    size_t theBefore = mCalls.size();
    ASSERT_TRUE(theClient.Send(thePiece));
    ASSERT_TRUE(WaitFor([&] { return mCalls.size() > theBefore; }));
  }
  EXPECT_EQ("ok", theClient.ReadResponse().mBody);
  std::lock_guard<std::mutex> theLock(mMutex);
  ASSERT_EQ(4u, mCalls.size());
  const char* kBodies[] = {"", "abc", "def", "ghi"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(kBodies[i], mCalls[i].mBody);
    EXPECT_EQ(i == 3 ? 1 : 0, mCalls[i].mDone);
  }
}

TEST_F(WebServerTest, UnconsumedBodyStaysAtTheFrontAndPipelinedRequestsWaitForTheAnswer)
{
  mHandler = [](ILibWebServer_Session* aSession, packetheader* aHeader, char* aBody, int* aBegin, int anEnd,
                int afDone) {
    if (afDone)
      sAnswer(aSession, aHeader, std::string(aBody + *aBegin, (size_t)(anEnd - *aBegin)));
  };
  Start();
  LoopbackClient theClient(mPort);
  ASSERT_TRUE(theClient.Send("POST /len HTTP/1.1\r\nContent-Length: 4\r\n\r\nab"));
  ASSERT_TRUE(WaitFor([&] { return mCalls.size() >= 1; }));
  ASSERT_TRUE(theClient.Send("cdGET /len HTTP/1.1\r\n\r\nPOST /chunk HTTP/1.1\r\nContent-Length: 5\r\n\r\n12345"));
  EXPECT_EQ("abcd", theClient.ReadResponse().mBody);
  EXPECT_EQ("", theClient.ReadResponse().mBody);
  EXPECT_EQ("12345", theClient.ReadResponse().mBody);
  std::lock_guard<std::mutex> theLock(mMutex);
  EXPECT_EQ("abcd", mCalls[1].mBody);  // the first call's "ab" was kept for the second
}

TEST_F(WebServerTest, LateAnswerAfterDisconnectFailsSafely)
{
  std::atomic<ILibWebServer_Session*> theKept{nullptr};
  KeepWhenDone(theKept);
  Start();
  {
    LoopbackClient theClient(mPort);
    ASSERT_TRUE(theClient.Send("GET /len HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(WaitFor([&] { return theKept.load() != nullptr; }));
  }
  ASSERT_TRUE(WaitFor([&] { return mDisconnects == 1; }));
  ILibWebServer_Session* theSession = theKept;
  std::thread theLate([theSession] {
    ILibWebServerSession_Lock(theSession);
    EXPECT_FALSE(ILibWebServerSession_IsConnected(theSession));
    EXPECT_LT(ILibWebServer_StreamHeader(theSession, ILibHTTP_CreateResponsePacketHeader(theSession, 200, "OK", 5, 0)),
              0);
    // Freed by the server although the send failed (the sanitizer build checks there is no leak).
    char* theBuffer = static_cast<char*>(malloc(5));
    memcpy(theBuffer, "hello", 5);
    EXPECT_LT(ILibWebServer_StreamBody(theSession, theBuffer, 5, ILibWebServer_MemoryOwnership_CHAIN, 1), 0);
    EXPECT_LT(ILibWebServerSession_HeaderResponse(theSession, 500, "Internal", 1), 0);
    ILibWebServerSession_Unlock(theSession);
    ILibWebServer_Release(theSession);
  });
  theLate.join();
  std::lock_guard<std::mutex> theLock(mMutex);
  EXPECT_EQ(1, mDisconnects);
}

// A HEAD answered later from another thread, as a streaming agent answers one: its header, then, a moment
// later, the end of its answer. The answer is over only at that end, as for any other method: the next
// request on the connection is read only then, so the end cannot land in the next answer (nor close the
// connection under it), and nothing is logged. The next request comes right after the header, pipelined
// or not, and the end follows at once or after a pause.
TEST_F(WebServerTest, AHeadAnswerEndsWhenItsAnswererEndsIt)
{
  LogCapture theLog;
  std::atomic<ILibWebServer_Session*> theHead{nullptr};
  mHandler = [&theHead](ILibWebServer_Session* aSession, packetheader* aHeader, char*, int*, int, int afDone) {
    if (!afDone)
      return;
    if (ILibRequestGetMethod(aHeader) == ILibHTTPMethod_HEAD) {
      ILibWebServer_AddRef(aSession);
      theHead = aSession;
    } else {
      sAnswer(aSession, aHeader, "in");
    }
  };
  Start();
  const int kRounds = 40;
  LoopbackClient theClient(mPort);
  for (int i = 0; i < kRounds; ++i) {
    SCOPED_TRACE(i);
    const bool thefPipelined = i % 2 == 1;
    const bool thefPause = (i / 2) % 2 == 1;
    size_t theCalls = 0;
    {
      std::lock_guard<std::mutex> theLock(mMutex);
      theCalls = mCalls.size();
    }
    ASSERT_TRUE(theClient.Send(thefPipelined ? "HEAD /len HTTP/1.1\r\n\r\nGET /len HTTP/1.1\r\n\r\n"
                                             : "HEAD /len HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(WaitFor([&] { return theHead.load() != nullptr; }));
    ILibWebServer_Session* theSession = theHead.exchange(nullptr);
    ILibWebServerSession_Lock(theSession);
    EXPECT_LE(0, ILibWebServer_StreamHeader(theSession, ILibHTTP_CreateResponsePacketHeader(theSession, 200, "OK", 5, 0)));
    ILibWebServerSession_Unlock(theSession);
    LoopbackClient::Response theHeadAnswer = theClient.ReadResponse(true);
    ASSERT_TRUE(theHeadAnswer.mfOK);
    EXPECT_NE(std::string::npos, theHeadAnswer.mHead.find("Content-Length: 5\r\n")) << theHeadAnswer.mHead;
    if (!thefPipelined) {
      ASSERT_TRUE(theClient.Send("GET /len HTTP/1.1\r\n\r\n"));
    }
    if (thefPause) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // The HEAD's answer is still under way: the GET waits.
      std::lock_guard<std::mutex> theLock(mMutex);
      EXPECT_EQ(theCalls + 1, mCalls.size());
    }
    ILibWebServerSession_Lock(theSession);
    EXPECT_EQ(ILibWebServer_SEND_OK,
              ILibWebServer_StreamBody(theSession, nullptr, 0, ILibWebServer_MemoryOwnership_STATIC, 1));
    ILibWebServerSession_Unlock(theSession);
    ILibWebServer_Release(theSession);
    LoopbackClient::Response theGet = theClient.ReadResponse();
    ASSERT_TRUE(theGet.mfOK);
    EXPECT_EQ(0u, theGet.mHead.find("HTTP/1.1 200 OK")) << theGet.mHead;
    EXPECT_EQ("in", theGet.mBody);
  }
  EXPECT_FALSE(theClient.Readable(50)) << theClient.mBuffer;  // nothing more, and not the end either
  std::lock_guard<std::mutex> theLock(mMutex);
  EXPECT_EQ(0, mDisconnects);
  EXPECT_EQ((size_t)(2 * kRounds), mCalls.size());
  EXPECT_TRUE(theLog.Lines("CARROWEN").empty()) << theLog.Lines("CARROWEN").front();
}

TEST_F(WebServerTest, LargeBodyIsQueuedAndSendOKFollowsTheDrain)
{
  const size_t kSize = 16u << 20;
  std::atomic<int> theResult{99};
  std::atomic<ILibWebServer_Session*> theKept{nullptr};
  KeepWhenDone(theKept);
  Start();
  LoopbackClient theClient(mPort);
  ASSERT_TRUE(theClient.Send("GET /big HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(WaitFor([&] { return theKept.load() != nullptr; }));
  ILibWebServer_Session* theSession = theKept;
  {
    // The body is lent (USER): the server must copy what the socket does not take at once.
    std::string theBody(kSize, 'x');
    theBody[kSize - 1] = 'y';
    ILibWebServerSession_Lock(theSession);
    ILibWebServer_StreamHeader(theSession, ILibHTTP_CreateResponsePacketHeader(theSession, 200, "OK", (int64_t)kSize, 0));
    theResult = ILibWebServer_StreamBody(theSession, &theBody[0], (int)kSize, ILibWebServer_MemoryOwnership_USER, 1);
    ILibWebServerSession_Unlock(theSession);
  }
  EXPECT_EQ(ILibWebServer_SEND_QUEUED, theResult.load());
  LoopbackClient::Response theResponse = theClient.ReadResponse();
  ASSERT_EQ(kSize, theResponse.mBody.size());
  EXPECT_EQ('y', theResponse.mBody.back());
  EXPECT_TRUE(WaitFor([&] { return mSendOKs >= 1; }));
  ILibWebServer_Release(theSession);
}

TEST_F(WebServerTest, BrokenOrOversizedRequestsAreRefused)
{
  ILibWebServerConfig theConfig = ILibWebServerConfig();
  theConfig.mMaxHeaderSize = 1024;
  theConfig.mMaxBodyBuffer = 2048;
  mHandler = [](ILibWebServer_Session*, packetheader*, char*, int*, int, int) {};  // never consumes, never answers
  Start(theConfig);
  const struct {
    std::string mRequest;
    const char* mStatus;
  } kCases[] = {
      {"BROKEN\r\n\r\n", "HTTP/1.1 400 "},
      {"GET / HTTP/1.1\r\nX: " + std::string(2000, 'a') + "\r\n\r\n", "HTTP/1.1 400 "},
      {"GET /" + std::string(2000, 'a'), "HTTP/1.1 400 "},  // no end of header in sight
      {"POST / HTTP/1.1\r\nContent-Length: 12x\r\n\r\n", "HTTP/1.1 400 "},
      {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "HTTP/1.1 400 "},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", "HTTP/1.1 501 "},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "HTTP/1.1 400 "},
      {"POST / HTTP/1.1\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'b'), "HTTP/1.1 413 "},
  };
  for (const auto& theCase : kCases) {
    LoopbackClient theClient(mPort);
    theClient.Send(theCase.mRequest);
    std::string theAnswer = theClient.ReadAll();
    EXPECT_EQ(0u, theAnswer.find(theCase.mStatus)) << theCase.mRequest.substr(0, 60) << " -> " << theAnswer;
  }
}

// A header line that is not a field ends the connection with 400: the request never reaches the
// handler, and a request pipelined behind it is not read.
TEST_F(WebServerTest, MalformedHeaderLinesAreRefusedAndTheConnectionCloses)
{
  mHandler = [](ILibWebServer_Session* aSession, packetheader* aHeader, char*, int* aBegin, int anEnd, int afDone) {
    if (afDone) {
      *aBegin = anEnd;
      sAnswer(aSession, aHeader, "fine");
    }
  };
  Start();
  const std::string kNext = "GET /len HTTP/1.1\r\nHost: a\r\n\r\n";
  const struct {
    const char* mName;
    std::string mHeader;
  } kCases[] = {
      {"line without a colon", "GET /len HTTP/1.1\r\nHost: a\r\nno colon line\r\n\r\n"},
      {"blank before the colon", "GET /len HTTP/1.1\r\nHost : a\r\n\r\n"},
      {"control byte in a name", "GET /len HTTP/1.1\r\nX\x02Y: a\r\n\r\n"},
      {"bare CR", "GET /len HTTP/1.1\r\nHost: a\rContent-Length: 5\r\n\r\n"},
  };
  for (const auto& theCase : kCases) {
    LoopbackClient theClient(mPort);
    ASSERT_TRUE(theClient.Send(theCase.mHeader + kNext));
    const std::string theAnswer = theClient.ReadAll();
    EXPECT_EQ(0u, theAnswer.find("HTTP/1.1 400 ")) << theCase.mName << " -> " << theAnswer;
    EXPECT_EQ(std::string::npos, theAnswer.find("200 OK")) << theCase.mName << " -> " << theAnswer;
    EXPECT_TRUE(theClient.ServerClosed()) << theCase.mName;
  }
  {
    std::lock_guard<std::mutex> theLock(mMutex);
    EXPECT_TRUE(mCalls.empty());
  }

  // The same request without the broken line is answered, on a connection that stays open.
  LoopbackClient theClient(mPort);
  ASSERT_TRUE(theClient.Send(kNext + kNext));
  EXPECT_EQ(0u, theClient.ReadResponse().mHead.find("HTTP/1.1 200 "));
  EXPECT_EQ(0u, theClient.ReadResponse().mHead.find("HTTP/1.1 200 "));
}

TEST_F(WebServerTest, ContinueOnlyWhenAskedAndIdleConnectionsTimeOut)
{
  ILibWebServerConfig theConfig = ILibWebServerConfig();
  theConfig.mIdleTimeoutSeconds = 10;
  mHandler = [](ILibWebServer_Session* aSession, packetheader* aHeader, char*, int*, int, int afDone) {
    ILibWebServerSession_Lock(aSession);
    if (!afDone) {
      ILibWebServer_SendContinue(aSession);
      ILibWebServer_SendContinue(aSession);  // at most once per request
    } else {
      sAnswer(aSession, aHeader, "done");
    }
    ILibWebServerSession_Unlock(aSession);
  };
  Start(theConfig);
  LoopbackClient theClient(mPort);
  ASSERT_TRUE(theClient.Send("POST /len HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n"));
  LoopbackClient::Response theContinue = theClient.ReadResponse();
  EXPECT_EQ(0u, theContinue.mHead.find("HTTP/1.1 100 Continue"));
  ASSERT_TRUE(theClient.Send("ab"));
  EXPECT_EQ("done", theClient.ReadResponse().mBody);
  // Without Expect the same handler sends no interim answer.
  ASSERT_TRUE(theClient.Send("POST /len HTTP/1.1\r\nContent-Length: 2\r\n\r\n"));
  ASSERT_TRUE(WaitFor([&] { return mCalls.size() >= 3; }));
  ASSERT_TRUE(theClient.Send("cd"));
  EXPECT_EQ(0u, theClient.ReadResponse().mHead.find("HTTP/1.1 200 OK"));
  // Idle past the time-out (moved clock; the server may still be finishing the answer when the
  // client has read it, so the clock moves until it notices): it closes and reports it.
  bool theClosed = false;
  for (int i = 0; i < 50 && !theClosed; ++i) {
    mClockOffset += 11000;
    ILibForceUnBlockChain(mChain);
    theClosed = WaitFor([&] { return mDisconnects == 1; }, 100);
  }
  EXPECT_TRUE(theClosed);
  EXPECT_TRUE(theClient.ServerClosed());
}

TEST_F(WebServerTest, VirtualDirectoriesTagAndSessionFacts)
{
  struct Seen {
    std::string mPath;
    void* mTag = nullptr;
    uint32_t mRemote = 0;
    uint32_t mLocal = 0;
    unsigned short mPort = 0;
    std::string mAgent;
    int mMAC = 0;
  };
  static Seen sSeen;
  mHandler = [](ILibWebServer_Session* aSession, packetheader* aHeader, char*, int*, int, int afDone) {
    if (afDone)
      sAnswer(aSession, aHeader, "");
  };
  Start();
  static int sTag;
  ILibWebServer_SetTag(mServer, &sTag);
  auto theDirectory = [](ILibWebServer_Session* aSession, packetheader* aHeader, char*, int*, int, int afDone,
                         void* aUser1, void*) {
    if (!afDone)
      return;
    ILibWebServerSession_Lock(aSession);
    sSeen.mPath = std::string(aHeader->DirectiveObj, (size_t)aHeader->DirectiveObjLength) + "@" +
                  static_cast<const char*>(aUser1);
    sSeen.mTag = ILibWebServerSession_GetTag(aSession);
    sSeen.mRemote = ILibWebServerSession_GetRemoteInterface(aSession);
    sSeen.mLocal = ILibWebServerSession_GetLocalInterface(aSession);
    sSeen.mPort = ILibWebServerSession_GetLocalPort(aSession);
    sSeen.mAgent = ILibWebServerSession_GetUserAgent(aSession);
    unsigned char theMAC[6];
    sSeen.mMAC = ILibWebServerSession_GetPeerMAC(aSession, theMAC, 6);
    ILibWebServerSession_HeaderResponse(aSession, 204, "No Content", 0);
    ILibWebServerSession_Unlock(aSession);
  };
  EXPECT_EQ(0, ILibWebServer_RegisterVirtualDirectory(mServer, "/media", 6, theDirectory, (void*)"m", nullptr));
  EXPECT_NE(0, ILibWebServer_RegisterVirtualDirectory(mServer, "media", 5, theDirectory, (void*)"m", nullptr));
  LoopbackClient theClient(mPort);
  ASSERT_TRUE(theClient.Send("GET /media/a/b?x HTTP/1.1\r\nUser-Agent: Probe/2\r\n\r\n"));
  EXPECT_EQ(0u, theClient.ReadResponse().mHead.find("HTTP/1.1 204"));
  EXPECT_EQ("/media/a/b?x@m", sSeen.mPath);
  EXPECT_EQ(&sTag, sSeen.mTag);
  EXPECT_EQ(htonl(INADDR_LOOPBACK), sSeen.mRemote);
  EXPECT_EQ(htonl(INADDR_LOOPBACK), sSeen.mLocal);
  EXPECT_EQ(mPort, sSeen.mPort);
  EXPECT_EQ("Probe/2", sSeen.mAgent);
  EXPECT_EQ(-1, sSeen.mMAC);  // loopback peers have no hardware address
  // A path that only begins like the directory goes to the receive sink.
  ASSERT_TRUE(theClient.Send("GET /mediax HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(0u, theClient.ReadResponse().mHead.find("HTTP/1.1 404"));
}


TEST_F(WebServerTest, UnsentLimitHoldsForItsAnswerOnly)
{
  // The limit an answer sets is on the connection while it goes out; the next request on the same
  // connection starts without it.
  static std::vector<int> sSeen;
  sSeen.clear();
  mHandler = [](ILibWebServer_Session* aSession, packetheader* aHeader, char*, int*, int, int afDone) {
    if (!afDone)
      return;
    std::string thePath(aHeader->DirectiveObj, (size_t)aHeader->DirectiveObjLength);
    if (thePath == "/limit")
      ILibWebServer_SetUnsentLimit(aSession, 65536);
    int theLimit = -1;
    socklen_t theLength = sizeof(theLimit);
    getsockopt(ILibWebServerSession_GetSocket(aSession), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &theLimit, &theLength);
    sSeen.push_back(theLimit);
    ILibWebServerSession_HeaderResponse(aSession, 204, "No Content", 0);
  };
  Start();
  LoopbackClient theClient(mPort);
  for (const char* theRequest : {"GET /limit HTTP/1.1\r\n\r\n", "GET /next HTTP/1.1\r\n\r\n"}) {
    ASSERT_TRUE(theClient.Send(theRequest));
    EXPECT_EQ(0u, theClient.ReadResponse().mHead.find("HTTP/1.1 204"));
  }
  EXPECT_EQ((std::vector<int>{65536, 0}), sSeen);
}

// At the limit a new connection takes the place of the session kept alive longest between requests;
// the others keep theirs, and a place freed by a client is taken without closing anyone.
TEST_F(WebServerTest, AtTheLimitTheLongestKeptAliveSessionMakesRoom)
{
  ILibWebServerConfig theConfig = ILibWebServerConfig();
  theConfig.mMaxSessions = 2;
  AnswerEveryRequest();
  Start(theConfig);
  LoopbackClient theFirst(mPort), theSecond(mPort);
  for (LoopbackClient* theClient : {&theFirst, &theSecond}) {
    ASSERT_TRUE(theClient->Send("GET /len HTTP/1.1\r\n\r\n"));
    EXPECT_EQ("in", theClient->ReadResponse().mBody);
  }
  // Within their grace (a busy client is about to send its next request) both keep their places.
  LoopbackClient theThird(mPort);
  ASSERT_TRUE(theThird.Send("GET /len HTTP/1.1\r\n\r\n"));
  EXPECT_FALSE(theThird.Readable(200));
  mClockOffset += 1100;
  ILibForceUnBlockChain(mChain);
  LoopbackClient::Response theAnswer = theThird.ReadResponse();
  EXPECT_EQ("in", theAnswer.mBody);
  EXPECT_EQ(std::string::npos, theAnswer.mHead.find("Connection: close"));
  EXPECT_TRUE(theFirst.ServerClosed());
  ASSERT_TRUE(WaitFor([&] { return mDisconnects == 1; }));
  ASSERT_TRUE(theSecond.Send("GET /len HTTP/1.1\r\n\r\n"));
  EXPECT_EQ("in", theSecond.ReadResponse().mBody);
  EXPECT_EQ(2, ILibWebServer_GetSessionCount(mServer));

  theSecond.Close();
  ASSERT_TRUE(WaitFor([&] { return mDisconnects == 2; }));
  LoopbackClient theFourth(mPort);
  ASSERT_TRUE(theFourth.Send("GET /len HTTP/1.1\r\n\r\n"));
  EXPECT_EQ("in", theFourth.ReadResponse().mBody);
  ASSERT_TRUE(theThird.Send("GET /len HTTP/1.1\r\n\r\n"));
  EXPECT_EQ("in", theThird.ReadResponse().mBody);
}

// Connections that never finish (or never begin) their request header keep their places for a grace of
// a second; past it the oldest makes room for a waiting connection, which is neither refused nor reset.
TEST_F(WebServerTest, AtTheLimitAnUnfinishedHeaderMakesRoomAfterItsGrace)
{
  ILibWebServerConfig theConfig = ILibWebServerConfig();
  theConfig.mMaxSessions = 2;
  AnswerEveryRequest();
  Start(theConfig);
  LoopbackClient theOldest(mPort);  // connected, nothing sent
  ASSERT_TRUE(WaitFor([&] { return mAccepted == 1; }));
  mClockOffset += 300;
  LoopbackClient theHalfSent(mPort);
  ASSERT_TRUE(theHalfSent.Send("GET /len HTTP/1.1\r\nHost:"));
  ASSERT_TRUE(WaitFor([&] { return mAccepted == 2; }));
  LoopbackClient theWaiting(mPort);
  ASSERT_TRUE(theWaiting.Send("GET /len HTTP/1.1\r\n\r\n"));
  EXPECT_FALSE(theWaiting.Readable(200));  // both within their grace: it waits
  mClockOffset += 800;                      // past the oldest one's grace
  ILibForceUnBlockChain(mChain);
  EXPECT_EQ("in", theWaiting.ReadResponse().mBody);
  EXPECT_TRUE(theOldest.ServerClosed());
  // The other kept its place and what it had sent: its request is still answered.
  ASSERT_TRUE(theHalfSent.Send(" x\r\n\r\n"));
  EXPECT_EQ("in", theHalfSent.ReadResponse().mBody);
  std::lock_guard<std::mutex> theLock(mMutex);
  EXPECT_EQ(3, mAccepted);
  EXPECT_EQ(1, mDisconnects);
}

// When every session is busy a new connection waits in the backlog, never reset, while answers end their
// connections ("Connection: close"); the first place freed is its.
TEST_F(WebServerTest, AtTheLimitWithEverySessionBusyANewConnectionWaitsForAPlace)
{
  ILibWebServerConfig theConfig = ILibWebServerConfig();
  theConfig.mMaxSessions = 2;
  std::vector<ILibWebServer_Session*> theKept;  // under mMutex
  mHandler = [&](ILibWebServer_Session* aSession, packetheader*, char*, int*, int, int afDone) {
    if (!afDone)
      return;
    ILibWebServer_AddRef(aSession);
    std::lock_guard<std::mutex> theLock(mMutex);
    theKept.push_back(aSession);
    mChanged.notify_all();
  };
  auto theAnswer = [&](size_t anIndex, const char* aBody) {
    ILibWebServer_Session* theSession;
    {
      std::lock_guard<std::mutex> theLock(mMutex);
      theSession = theKept[anIndex];
    }
    packetheader* theRequest = ILibWebServerSession_StealLastHeaders(theSession);
    sAnswer(theSession, theRequest, aBody);
    ILibDestructPacket(theRequest);
  };
  Start(theConfig);
  LoopbackClient theFirst(mPort), theSecond(mPort);
  ASSERT_TRUE(theFirst.Send("GET /len HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(theSecond.Send("GET /len HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(WaitFor([&] { return theKept.size() == 2; }));
  LoopbackClient theWaiting(mPort);
  ASSERT_TRUE(theWaiting.Connected());
  ASSERT_TRUE(theWaiting.Send("GET /len HTTP/1.1\r\n\r\n"));
  EXPECT_FALSE(theWaiting.Readable(300));  // neither answered nor reset
  EXPECT_EQ(2, ILibWebServer_GetSessionCount(mServer));

  theAnswer(0, "first");
  LoopbackClient::Response theFirstAnswer = theFirst.ReadResponse();
  EXPECT_EQ("first", theFirstAnswer.mBody);
  EXPECT_NE(std::string::npos, theFirstAnswer.mHead.find("Connection: close"));
  EXPECT_TRUE(theFirst.ServerClosed());
  ASSERT_TRUE(WaitFor([&] { return theKept.size() == 3; }));
  theAnswer(2, "waited");
  EXPECT_EQ("waited", theWaiting.ReadResponse().mBody);
  // Nobody waits any more: answers keep their connections again.
  theAnswer(1, "second");
  LoopbackClient::Response theSecondAnswer = theSecond.ReadResponse();
  EXPECT_EQ("second", theSecondAnswer.mBody);
  EXPECT_EQ(std::string::npos, theSecondAnswer.mHead.find("Connection: close"));
  for (ILibWebServer_Session* theSession : theKept)
    ILibWebServer_Release(theSession);
}

// Many connections closed at once (here: idle past their time-out) make one line, and what follows within
// the second waits for the next line, which counts it: nothing is lost, nothing floods the log.
TEST_F(WebServerTest, RepeatedClosesAreLoggedOnceASecondWithTheirCount)
{
  LogCapture theLog;
  AnswerEveryRequest();
  Start();
  const int kClients = 40;
  std::vector<std::unique_ptr<LoopbackClient>> theClients;
  for (int i = 0; i < kClients; ++i) {
    theClients.emplace_back(new LoopbackClient(mPort));
    ASSERT_TRUE(theClients.back()->Send("GET /len HTTP/1.1\r\n\r\n"));
    ASSERT_EQ("in", theClients.back()->ReadResponse().mBody) << i;
  }
  // Past the idle time-out (the server may still be finishing the last answers: the clock moves until
  // every connection is closed), then past the second of the line.
  int theJumps = 0;
  for (; theJumps < 20 && !WaitFor([&] { return mDisconnects == kClients; }, 100); ++theJumps) {
    mClockOffset += 31000;
    ILibForceUnBlockChain(mChain);
  }
  ASSERT_EQ(kClients, mDisconnects);
  mClockOffset += 1100;
  ILibForceUnBlockChain(mChain);
  const char* kText = "closed an idle connection";
  uint64_t theEvents = 0;
  std::vector<std::string> theLines;
  for (int i = 0; i < 200 && theEvents < (uint64_t)kClients; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    theLines = theLog.Lines(kText);
    theEvents = 0;
    for (const std::string& theLine : theLines)
      theEvents += sEventsOf(theLine);
  }
  EXPECT_EQ((uint64_t)kClients, theEvents);
  EXPECT_GE(theLines.size(), 2u);                    // the first at once, the rest a second later
  EXPECT_LE(theLines.size(), (size_t)theJumps + 1);  // one a second (each jump is a new second)
  for (const auto& theClient : theClients)
    EXPECT_TRUE(theClient->ServerClosed());
}

// With no descriptor left for a new connection the listening socket stays readable: accepting pauses
// instead of spinning the chain, and the connection is taken once descriptors are back.
TEST_F(WebServerTest, WithoutDescriptorsAcceptingPausesAndResumes)
{
  AnswerEveryRequest();
  Start();
  int theClient = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(theClient, 0);
  struct timeval theTimeOut = {5, 0};
  setsockopt(theClient, SOL_SOCKET, SO_RCVTIMEO, &theTimeOut, sizeof(theTimeOut));
  struct rlimit theLimit;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &theLimit));
  // The lowest free descriptor becomes the limit: no new one can be made.
  int theLowest = dup(0);
  ASSERT_GE(theLowest, 0);
  close(theLowest);
  struct rlimit theLow = theLimit;
  theLow.rlim_cur = (rlim_t)theLowest;
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &theLow));
  clockid_t theChainClock;
  ASSERT_EQ(0, pthread_getcpuclockid(mThread.native_handle(), &theChainClock));
  struct timespec theBefore, theAfter;
  clock_gettime(theChainClock, &theBefore);
  struct sockaddr_in theAddress = {};
  theAddress.sin_family = AF_INET;
  theAddress.sin_port = htons(mPort);
  theAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int theConnected = connect(theClient, reinterpret_cast<sockaddr*>(&theAddress), sizeof(theAddress));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  clock_gettime(theChainClock, &theAfter);
  setrlimit(RLIMIT_NOFILE, &theLimit);
  ASSERT_EQ(0, theConnected);
  const double theBusyMs =
      (double)(theAfter.tv_sec - theBefore.tv_sec) * 1000.0 + (double)(theAfter.tv_nsec - theBefore.tv_nsec) / 1e6;
  EXPECT_LT(theBusyMs, 100.0);  // spinning would take the whole 300 ms
  const char kRequest[] = "GET /len HTTP/1.1\r\nConnection: close\r\n\r\n";
  ASSERT_EQ((ssize_t)strlen(kRequest), send(theClient, kRequest, strlen(kRequest), MSG_NOSIGNAL));
  std::string theAnswer;
  char theBuffer[4096];
  ssize_t theCount;
  while ((theCount = recv(theClient, theBuffer, sizeof(theBuffer), 0)) > 0)
    theAnswer.append(theBuffer, (size_t)theCount);
  close(theClient);
  EXPECT_EQ(0u, theAnswer.find("HTTP/1.1 200 OK"));
  EXPECT_NE(std::string::npos, theAnswer.find("\r\n\r\nin"));
}

TEST_F(WebServerTest, SlowRequestsAreClosedAfterTheRequestTimeOut)
{
  ILibWebServerConfig theConfig = ILibWebServerConfig();
  theConfig.mRequestTimeoutSeconds = 5;
  theConfig.mIdleTimeoutSeconds = 3600;  // only the request time-out may act here
  Start(theConfig);
  const struct {
    const char* mStart;  // sent first
    const char* mMore;   // sent after 4 s (null: nothing)
    int mCalls;          // receive-sink calls expected when it is closed (the last one interrupted)
  } kCases[] = {
      {"GET /len HTTP/1.1\r\nHost:", nullptr, 0},                          // header never ends
      {"GET /len HTTP/1.1\r\n", "Host: x\r\n", 0},                        // trickling: the header clock does not restart
      {"POST /len HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", nullptr, 2},  // body stalls
  };
  int theDisconnects = 0;
  for (const auto& theCase : kCases) {
    {
      std::lock_guard<std::mutex> theLock(mMutex);
      mCalls.clear();
    }
    LoopbackClient theClient(mPort);
    ASSERT_TRUE(theClient.Send(theCase.mStart));
    if (theCase.mCalls > 0) {
      ASSERT_TRUE(WaitFor([&] { return mCalls.size() == 1; }));
    }
    if (theCase.mMore != nullptr) {
      mClockOffset += 4000;
      ASSERT_TRUE(theClient.Send(theCase.mMore));
    }
    // Still open just before the time-out...
    EXPECT_FALSE(WaitFor([&] { return mDisconnects > theDisconnects; }, 100)) << theCase.mStart;
    // ...and closed past it.
    bool theClosed = false;
    for (int i = 0; i < 20 && !theClosed; ++i) {
      mClockOffset += 2000;
      ILibForceUnBlockChain(mChain);
      theClosed = WaitFor([&] { return mDisconnects > theDisconnects; }, 100);
    }
    ASSERT_TRUE(theClosed) << theCase.mStart;
    ++theDisconnects;
    EXPECT_TRUE(theClient.ServerClosed());
    std::lock_guard<std::mutex> theLock(mMutex);
    ASSERT_EQ((size_t)theCase.mCalls, mCalls.size()) << theCase.mStart;
    if (theCase.mCalls > 0) {
      EXPECT_EQ(1, mCalls.back().mInterrupted);
    }
  }
}

// A client that ends its sending side (shutdown of writing) can send no more of its request: the server
// closes at once in every state of reading one, with an interrupted call for a request the handler saw.
// A whole request before the end is still answered. Real clock: the time-outs are far away.
TEST_F(WebServerTest, TheEndOfTheClientsInputClosesTheConnectionInEveryState)
{
  mHandler = [](ILibWebServer_Session* aSession, packetheader* aHeader, char*, int* aBegin, int anEnd, int afDone) {
    *aBegin = anEnd;
    if (afDone)
      sAnswer(aSession, aHeader, "hello");
  };
  Start();
  const struct {
    const char* mName;
    const char* mSent;
    int mCalls;            // receive-sink calls when it is closed
    const char* mAnswer;   // the start of what the client reads before the end
  } kCases[] = {
      {"before any byte", "", 0, ""},
      {"mid request line", "GET /len HT", 0, ""},
      {"mid header", "GET /len HTTP/1.1\r\nHost: a", 0, ""},
      {"after the header, before the body", "POST /len HTTP/1.1\r\nContent-Length: 10\r\n\r\n", 2, ""},
      {"mid body", "POST /len HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", 2, ""},
      {"mid chunked body", "POST /len HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", 2, ""},
      {"after a whole request", "GET /len HTTP/1.1\r\n\r\n", 1, "HTTP/1.1 200 OK"},
  };
  int theDisconnects = 0;
  for (const auto& theCase : kCases) {
    SCOPED_TRACE(theCase.mName);
    {
      std::lock_guard<std::mutex> theLock(mMutex);
      mCalls.clear();
    }
    LoopbackClient theClient(mPort);
    ASSERT_TRUE(theClient.Connected());
    ASSERT_TRUE(theClient.Send(theCase.mSent));
    theClient.EndSending();
    ASSERT_TRUE(WaitFor([&] { return mDisconnects > theDisconnects; }));
    ++theDisconnects;
    const std::string theAnswer = theClient.ReadAll();
    EXPECT_EQ(0u, theAnswer.find(theCase.mAnswer)) << theAnswer;
    EXPECT_TRUE(theClient.ServerClosed());
    std::lock_guard<std::mutex> theLock(mMutex);
    ASSERT_EQ((size_t)theCase.mCalls, mCalls.size());
    if (theCase.mCalls > 1) {
      EXPECT_EQ(1, mCalls.back().mInterrupted);
      EXPECT_EQ(0, mCalls.back().mDone);
    }
  }
}

TEST_F(WebServerTest, PauseHoldsReadingAndSendingUntilResume)
{
  ILibWebServerConfig theConfig = ILibWebServerConfig();
  theConfig.mRequestTimeoutSeconds = 5;
  std::atomic<ILibWebServer_Session*> theKept{nullptr};
  mHandler = [&](ILibWebServer_Session* aSession, packetheader*, char*, int* aBegin, int anEnd, int afDone) {
    *aBegin = anEnd;
    if (!afDone) {
      ILibWebServer_AddRef(aSession);
      ILibWebServer_Pause(aSession);
      theKept = aSession;
    }
  };
  Start(theConfig);
  LoopbackClient theClient(mPort);
  ASSERT_TRUE(theClient.Send("POST /keep HTTP/1.1\r\nContent-Length: 3\r\n\r\n"));
  ASSERT_TRUE(WaitFor([&] { return theKept.load() != nullptr; }));
  ILibWebServer_Session* theSession = theKept;

  // Reading held: the body is not delivered, not even past the request time-out.
  ASSERT_TRUE(theClient.Send("xyz"));
  mClockOffset += 60000;
  ILibForceUnBlockChain(mChain);
  EXPECT_FALSE(WaitFor([&] { return mCalls.size() > 1 || mDisconnects > 0; }, 200));
  ILibWebServer_Resume(theSession);
  ASSERT_TRUE(WaitFor([&] { return mCalls.size() == 2; }));
  {
    std::lock_guard<std::mutex> theLock(mMutex);
    EXPECT_EQ("xyz", mCalls[1].mBody);
    EXPECT_EQ(1, mCalls[1].mDone);
  }

  // Sending held: the answer queues and nothing reaches the client until Resume.
  ILibWebServer_Pause(theSession);
  ILibWebServerSession_Lock(theSession);
  EXPECT_EQ(ILibWebServer_SEND_QUEUED,
            ILibWebServer_StreamHeader(theSession, ILibHTTP_CreateResponsePacketHeader(theSession, 200, "OK", 4, 0)));
  static char sBody[] = "held";
  EXPECT_EQ(ILibWebServer_SEND_QUEUED,
            ILibWebServer_StreamBody(theSession, sBody, 4, ILibWebServer_MemoryOwnership_STATIC, 1));
  ILibWebServerSession_Unlock(theSession);
  EXPECT_FALSE(theClient.Readable(200));
  EXPECT_EQ(0, mSendOKs);
  ILibWebServer_Resume(theSession);
  EXPECT_EQ("held", theClient.ReadResponse().mBody);
  EXPECT_TRUE(WaitFor([&] { return mSendOKs == 1; }));
  EXPECT_EQ(0, mDisconnects);
  ILibWebServer_Release(theSession);
}

TEST_F(WebServerTest, OwnerWaitsForADisconnectSinkUnderWay)
{
  // The sink blocks until the test lets it go; another thread clears it meanwhile and waits.
  std::atomic<ILibWebServer_Session*> theKept{nullptr};
  KeepWhenDone(theKept);
  Start();
  static std::mutex sGateMutex;
  static std::condition_variable sGate;
  static bool sfOpen, sfEntered;
  static std::vector<std::string> sOrder;
  sfOpen = sfEntered = false;
  sOrder.clear();
  auto theSlowSink = [](ILibWebServer_Session*, void*) {
    std::unique_lock<std::mutex> theLock(sGateMutex);
    sfEntered = true;
    sGate.notify_all();
    sGate.wait_for(theLock, std::chrono::seconds(10), [] { return sfOpen; });
    sOrder.push_back("sink returned");
  };
  LoopbackClient theClient(mPort);
  ASSERT_TRUE(theClient.Send("GET /x HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(WaitFor([&] { return theKept.load() != nullptr; }));
  ILibWebServer_Session* theSession = theKept;
  ILibWebServerSession_Lock(theSession);
  ILibWebServerSession_SetOnDisconnectSink(theSession, theSlowSink, nullptr);
  ILibWebServerSession_Unlock(theSession);
  theClient.Close();
  {
    std::unique_lock<std::mutex> theLock(sGateMutex);
    ASSERT_TRUE(sGate.wait_for(theLock, std::chrono::seconds(5), [] { return sfEntered; }));
  }
  std::thread theOwner([theSession] {
    ILibWebServerSession_Lock(theSession);
    ILibWebServerSession_SetOnDisconnectSink(theSession, nullptr, nullptr);
    ILibWebServerSession_Unlock(theSession);
    ILibWebServerSession_WaitForSinkCalls(theSession);
    {
      std::lock_guard<std::mutex> theLock(sGateMutex);
      sOrder.push_back("owner done");
      sGate.notify_all();
    }
    ILibWebServer_Release(theSession);
  });
  {
    std::unique_lock<std::mutex> theLock(sGateMutex);
    EXPECT_FALSE(sGate.wait_for(theLock, std::chrono::milliseconds(200), [] { return !sOrder.empty(); }));
    sfOpen = true;
    sGate.notify_all();
  }
  theOwner.join();
  EXPECT_EQ((std::vector<std::string>{"sink returned", "owner done"}), sOrder);
}

TEST_F(WebServerTest, CloseEndsTheConnectionFromAnyThreadOnce)
{
  // A keep-alive chunked answer with a large body queued for a client that does not read: only a
  // close can end it. Then a close from inside the receive sink, before any answer.
  std::atomic<ILibWebServer_Session*> theKept{nullptr};
  mHandler = [&](ILibWebServer_Session* aSession, packetheader* aHeader, char*, int*, int, int afDone) {
    if (!afDone)
      return;
    if (std::string(aHeader->DirectiveObj, (size_t)aHeader->DirectiveObjLength) == "/inside") {
      ILibWebServerSession_Close(aSession);
      return;
    }
    ILibWebServer_AddRef(aSession);
    ILibWebServerSession_Lock(aSession);
    ILibWebServer_StreamHeader(aSession, ILibHTTP_CreateResponsePacketHeader(aSession, 200, "OK", -1, 0));
    const size_t kSize = 8u << 20;
    char* theBody = static_cast<char*>(malloc(kSize));
    memset(theBody, 'x', kSize);
    EXPECT_EQ(ILibWebServer_SEND_QUEUED,
              ILibWebServer_StreamBody(aSession, theBody, (int)kSize, ILibWebServer_MemoryOwnership_CHAIN, 0));
    ILibWebServerSession_Unlock(aSession);
    std::lock_guard<std::mutex> theLock(mMutex);
    theKept = aSession;
    mChanged.notify_all();
  };
  Start();
  LoopbackClient theClient(mPort);
  ASSERT_TRUE(theClient.Send("GET /x HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(WaitFor([&] { return theKept.load() != nullptr; }));
  ILibWebServer_Session* theSession = theKept;
  std::thread theOwner([theSession] {
    ILibWebServerSession_Close(theSession);
    ILibWebServerSession_Close(theSession);
  });
  theOwner.join();
  EXPECT_FALSE(ILibWebServerSession_IsConnected(theSession));
  ASSERT_TRUE(WaitFor([&] { return mDisconnects == 1; }));
  // The client gets what the socket had taken, then the end, without the last chunk.
  std::string theReceived = theClient.ReadAll();
  EXPECT_TRUE(theClient.ServerClosed());
  EXPECT_LT(theReceived.size(), (size_t)(8u << 20));
  EXPECT_EQ(std::string::npos, theReceived.find("\r\n0\r\n\r\n"));
  // Sends after the close fail and free what they were given; a late close does nothing.
  char* theLate = static_cast<char*>(malloc(5));
  ILibWebServerSession_Lock(theSession);
  EXPECT_EQ(ILibWebServer_SEND_ON_CLOSED,
            ILibWebServer_StreamBody(theSession, theLate, 5, ILibWebServer_MemoryOwnership_CHAIN, 1));
  ILibWebServerSession_Unlock(theSession);
  ILibWebServerSession_Close(theSession);
  ILibWebServer_Release(theSession);

  LoopbackClient theInside(mPort);
  ASSERT_TRUE(theInside.Send("GET /inside HTTP/1.1\r\n\r\n"));
  EXPECT_EQ("", theInside.ReadAll());
  EXPECT_TRUE(theInside.ServerClosed());
  EXPECT_TRUE(WaitFor([&] { return mDisconnects == 2; }));
  std::lock_guard<std::mutex> theLock(mMutex);
  EXPECT_EQ(2, mDisconnects);
}

// The pipes this process holds open, ends counted one by one.
int sOpenPipes()
{
  int theCount = 0;
  char theLink[64];
  for (int theFD = 0; theFD < 4096; ++theFD) {
    char theTarget[PATH_MAX];
    snprintf(theLink, sizeof(theLink), "/proc/self/fd/%d", theFD);
    const ssize_t theLength = readlink(theLink, theTarget, sizeof(theTarget) - 1);
    if (theLength > 0 && std::string(theTarget, (size_t)theLength).rfind("pipe:", 0) == 0)
      ++theCount;
  }
  return theCount;
}

TEST_F(WebServerTest, TheAnswersPipeIsSentWholeAndClosedOnceTheAnswerOrItsConnectionEnds)
{
  // 1 MB waiting in the answer's pipe, chunked, to a client that reads only later, through a send buffer far
  // smaller: the server keeps the pipe's read end (handed over; the answerer closes only its write end at
  // once) until every byte went out in order, then closes it while the connection stays for the next
  // request. A client that leaves mid-answer has it closed too. Then a pipe that holds fewer bytes than
  // announced fails the connection.
  std::string theContent(1u << 20, 0);
  for (size_t i = 0; i < theContent.size(); ++i)
    theContent[i] = (char)('a' + (i * 7) % 26);
  std::atomic<int> theResult{99};
  mHandler = [&](ILibWebServer_Session* aSession, packetheader* aHeader, char*, int*, int, int afDone) {
    if (!afDone)
      return;
    const bool theShort = std::string(aHeader->DirectiveObj, (size_t)aHeader->DirectiveObjLength) == "/short";
    int thePipe[2];
    ASSERT_EQ(0, pipe2(thePipe, O_CLOEXEC | O_NONBLOCK));
    fcntl(thePipe[1], F_SETPIPE_SZ, (int)theContent.size());
    const size_t theHeld = theShort ? 10 : theContent.size();
    ASSERT_EQ((ssize_t)theHeld, write(thePipe[1], theContent.data(), theHeld));
    ILibWebServerSession_Lock(aSession);
    ILibWebServer_SetSendBufferSize(aSession, 4096);
    EXPECT_EQ(0, ILibWebServer_SetAnswerPipe(aSession, thePipe[0]));
    ILibWebServer_StreamHeader(aSession, ILibHTTP_CreateResponsePacketHeader(aSession, 200, "OK", -1, 0));
    if (theShort) {
      ILibWebServer_StreamPipe(aSession, 100, 1);
    } else {
      ILibWebServer_StreamPipe(aSession, 10, 0);
      theResult = ILibWebServer_StreamPipe(aSession, (int)theContent.size() - 10, 1);
    }
    ILibWebServerSession_Unlock(aSession);
    close(thePipe[1]);
    std::lock_guard<std::mutex> theLock(mMutex);
    mChanged.notify_all();
  };
  Start();
  const int thePipesBefore = sOpenPipes();  // the chain's own among them
  auto thePipesBack = [&] {
    for (int i = 0; i < 500 && sOpenPipes() != thePipesBefore; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return sOpenPipes() == thePipesBefore;
  };
  LoopbackClient theClient(mPort);
  ASSERT_TRUE(theClient.Send("GET /pipe HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(WaitFor([&] { return theResult != 99; }));
  EXPECT_EQ(ILibWebServer_SEND_QUEUED, theResult.load());
  EXPECT_EQ(thePipesBefore + 1, sOpenPipes());  // what the client has not read waits in it
  LoopbackClient::Response theResponse = theClient.ReadResponse();
  EXPECT_TRUE(theResponse.mfChunked);
  EXPECT_TRUE(theResponse.mBody == theContent);
  EXPECT_TRUE(thePipesBack());
  // The connection served the answer whole and stays.
  theResult = 99;
  ASSERT_TRUE(theClient.Send("GET /pipe HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(WaitFor([&] { return theResult != 99; }));
  EXPECT_EQ(thePipesBefore + 1, sOpenPipes());
  theClient.Close();  // mid-answer
  EXPECT_TRUE(thePipesBack());

  LoopbackClient theShortClient(mPort);
  ASSERT_TRUE(theShortClient.Send("GET /short HTTP/1.1\r\n\r\n"));
  EXPECT_FALSE(theShortClient.ReadResponse().mfOK);
  EXPECT_TRUE(theShortClient.ServerClosed());
  EXPECT_TRUE(thePipesBack());
}

// Media answers at their bound: while none has stalled long, a new media request is refused at once (503,
// Retry-After, its connection closed), never left waiting; once the client of one has read nothing for
// 5 s, that one gives way. Requests that take no place are served beside them, beyond the session limit.
TEST_F(WebServerTest, AtTheBoundOfMediaAnswersAStalledOneGivesWay)
{
  ILibWebServerConfig theConfig = ILibWebServerConfig();
  theConfig.mMaxSessions = 2;
  std::atomic<int> thePlaces{0}, theRefusals{0};
  mHandler = [&](ILibWebServer_Session* aSession, packetheader* aHeader, char*, int*, int, int afDone) {
    if (!afDone)
      return;
    if (std::string(aHeader->DirectiveObj, (size_t)aHeader->DirectiveObjLength) != "/media")
      return sAnswer(aSession, aHeader, "in");
    if (ILibWebServerSession_TakeMediaPlace(aSession) != 0) {
      ++theRefusals;
      return;
    }
    ++thePlaces;
    // More than the socket takes: the answer stays under way while its client does not read.
    const size_t theSize = 4u << 20;
    ILibWebServerSession_Lock(aSession);
    ILibWebServer_SetSendBufferSize(aSession, 4096);
    ILibWebServer_StreamHeader(aSession, ILibHTTP_CreateResponsePacketHeader(aSession, 200, "OK", (int64_t)theSize, 0));
    ILibWebServer_StreamBody(aSession, static_cast<char*>(calloc(theSize, 1)), (int)theSize,
                             ILibWebServer_MemoryOwnership_CHAIN, 1);
    ILibWebServerSession_Unlock(aSession);
  };
  Start(theConfig);
  EXPECT_EQ(2u, ILibWebServer_GetMaxMediaAnswers(mServer));
  LoopbackClient theFirst(mPort);
  ASSERT_TRUE(theFirst.Send("GET /media HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(WaitFor([&] { return thePlaces == 1; }));
  mClockOffset += 1000;
  LoopbackClient theSecond(mPort);
  ASSERT_TRUE(theSecond.Send("GET /media HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(WaitFor([&] { return thePlaces == 2; }));

  LoopbackClient theRefused(mPort);
  ASSERT_TRUE(theRefused.Send("GET /media HTTP/1.1\r\n\r\n"));
  LoopbackClient::Response theAnswer = theRefused.ReadResponse();
  EXPECT_EQ(0u, theAnswer.mHead.find("HTTP/1.1 503 ")) << theAnswer.mHead;
  // The seconds until the first answer has stalled 5 s (its client's window may still have opened a little
  // after the clock moved on).
  std::smatch theAfter;
  ASSERT_TRUE(std::regex_search(theAnswer.mHead, theAfter, std::regex("\r\nRetry-After: ([0-9]+)\r\n"))) << theAnswer.mHead;
  EXPECT_GE(std::stoi(theAfter[1]), 4);
  EXPECT_LE(std::stoi(theAfter[1]), 5);
  EXPECT_TRUE(theRefused.ServerClosed());
  // The places are taken, and the session limit with them: others are still served.
  for (int i = 0; i < 3; ++i) {
    LoopbackClient theOther(mPort);
    ASSERT_TRUE(theOther.Send("GET /len HTTP/1.1\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ("in", theOther.ReadResponse().mBody) << i;
  }

  mClockOffset += 5100;  // both answers' clients have read nothing for 5 s
  LoopbackClient theNext(mPort);
  ASSERT_TRUE(theNext.Send("GET /media HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(WaitFor([&] { return thePlaces == 3; }));
  EXPECT_EQ(1, theRefusals.load());
  // The refused one, the three others and one of the stalled answers; the other keeps its place.
  EXPECT_TRUE(WaitFor([&] { return mDisconnects == 5; }));
  EXPECT_FALSE(WaitFor([&] { return mDisconnects > 5; }, 100));
}

// Sockets numbered past select's set are served as any other.
TEST_F(WebServerTest, SocketsNumberedPastTheSelectSetAreServed)
{
  struct rlimit theLimit;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &theLimit));
  ASSERT_GE(theLimit.rlim_max, (rlim_t)FD_SETSIZE + 64) << "the hard descriptor limit leaves no room past " << FD_SETSIZE;
  AnswerEveryRequest();
  Start();  // raises the soft limit to the hard one
  std::vector<int> theFillers;
  for (int theFD = dup(0); theFD >= 0 && theFD < FD_SETSIZE + 8; theFD = dup(0))
    theFillers.push_back(theFD);
  ASSERT_FALSE(theFillers.empty());
  const int theLast = theFillers.back();
  for (int i = 0; i < 3; ++i) {
    LoopbackClient theClient(mPort);
    ASSERT_TRUE(theClient.Send("GET /len HTTP/1.1\r\n\r\n"));
    EXPECT_EQ("in", theClient.ReadResponse().mBody) << i;
  }
  for (int theFD : theFillers)
    close(theFD);
  EXPECT_GE(theLast, FD_SETSIZE - 1);
  setrlimit(RLIMIT_NOFILE, &theLimit);
}

TEST_F(WebServerTest, CorkHoldsTheAnswerUntilUncorkOrItsEnd)
{
  // Corked, a header and a first block wait in the queue (nothing reaches the client); Uncork sends
  // them, and the rest of the answer goes out as usual. A cork that is never taken off ends with the
  // answer's last bytes. USER memory handed over while corked is copied, not kept.
  std::atomic<ILibWebServer_Session*> theKept{nullptr};
  KeepWhenDone(theKept);
  Start();
  auto theChunked = [](ILibWebServer_Session* aSession) {
    ILibWebServer_StreamHeader(aSession, ILibHTTP_CreateResponsePacketHeader(aSession, 200, "OK", -1, 0), 0);
  };
  for (const bool thefUncork : {true, false}) {
    SCOPED_TRACE(thefUncork ? "uncork" : "end of the answer");
    theKept = nullptr;
    LoopbackClient theClient(mPort);
    ASSERT_TRUE(theClient.Send("GET /corked HTTP/1.1\r\nConnection: close\r\n\r\n"));
    ASSERT_TRUE(WaitFor([&] { return theKept.load() != nullptr; }));
    ILibWebServer_Session* theSession = theKept;
    char theFirst[] = "first;";
    ILibWebServerSession_Lock(theSession);
    ILibWebServer_Cork(theSession);
    theChunked(theSession);
    EXPECT_EQ(ILibWebServer_SEND_QUEUED,
              ILibWebServer_StreamBody(theSession, theFirst, 6, ILibWebServer_MemoryOwnership_USER, 0));
    ILibWebServerSession_Unlock(theSession);
    memcpy(theFirst, "XXXXXX", 6);
    EXPECT_FALSE(theClient.Readable(100));
    ILibWebServerSession_Lock(theSession);
    if (thefUncork) {
      EXPECT_GE(ILibWebServer_Uncork(theSession), 0);
    }
    char* theLast = strdup("last");
    EXPECT_GE(ILibWebServer_StreamBody(theSession, theLast, 4, ILibWebServer_MemoryOwnership_CHAIN, 1), 0);
    ILibWebServerSession_Unlock(theSession);
    LoopbackClient::Response theResponse = theClient.ReadResponse();
    EXPECT_TRUE(theResponse.mfOK);
    EXPECT_TRUE(theResponse.mfChunked);
    EXPECT_EQ("first;last", theResponse.mBody);
    ILibWebServer_Release(theSession);
  }
}

}  // namespace
