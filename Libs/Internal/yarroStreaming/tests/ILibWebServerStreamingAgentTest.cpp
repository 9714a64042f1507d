// The streaming agent over a real web server on loopback: whole answers, byte ranges, time seeks,
// redirects, refusals, a client that stops reading and one that goes away.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HttpTestClient.h"
#include "ILibWebServer.h"
#include "UPnPHook.h"
#include "ILibWebServerStreamingAgent.h"
#include "yrFile.h"
#include "yrFileStream.h"
#include "yrHTTPRedirectStream.h"
#include "yrLog.h"
#include "yrMediaInfo.h"
#include "yrSeeker.h"

namespace {

std::mutex sDeletedMutex;
std::condition_variable sDeletedChanged;
int sDeletedStreams = 0;

// A file stream that reports its deletion, so tests see the agent let go of it, and, when given a
// counter (kept by the test, since the agent deletes the stream), counts the reads asked of it.
class CountedFileStream : public yrFileStream {
public:
  CountedFileStream(yrFile* aFile, const char* aMime, const char* aPath, std::atomic<int>* aReads = nullptr)
      : yrFileStream(nullptr, aFile, aMime, aPath), mReads(aReads) {}
  ~CountedFileStream() override {
    std::lock_guard<std::mutex> theLock(sDeletedMutex);
    ++sDeletedStreams;
    sDeletedChanged.notify_all();
  }
  yrStreamingStatus PullTake(uint8_t** aBuffer, uint32_t* aSize, bool afExact) override {
    CountRead();
    return yrFileStream::PullTake(aBuffer, aSize, afExact);
  }
  yrStreamingStatus PullGet(uint8_t* aBuffer, uint32_t* aSize, bool afExact) override {
    CountRead();
    return yrFileStream::PullGet(aBuffer, aSize, afExact);
  }

private:
  void CountRead() {
    if (mReads != nullptr) ++*mReads;
  }
  std::atomic<int>* mReads;
};

// A file stream whose reads fail from a given position on.
class FailingFileStream : public CountedFileStream {
public:
  FailingFileStream(yrFile* aFile, const char* aMime, const char* aPath, yruint64 aFailAt)
      : CountedFileStream(aFile, aMime, aPath), mFailAt(aFailAt) {}
  yrStreamingStatus PullTake(uint8_t** aBuffer, uint32_t* aSize, bool afExact) override {
    yruint64 thePosition = GetStreamPosition();
    if (thePosition >= mFailAt) {
      *aBuffer = nullptr;
      *aSize = 0;
      return kyrStreamingStatus_ReadError;
    }
    if (*aSize > mFailAt - thePosition) *aSize = static_cast<uint32_t>(mFailAt - thePosition);
    return CountedFileStream::PullTake(aBuffer, aSize, afExact);
  }
  // Its bytes must pass through the failing reads, not straight from the file.
  int64_t PullToPipe(yrPipe*, uint32_t) override { return yrPipe::kUnsupported; }

private:
  yruint64 mFailAt;
};

// A file stream that does not tell its size, as a live or converted stream would not.
class UnsizedFileStream : public CountedFileStream {
public:
  using CountedFileStream::CountedFileStream;
  yruint64 GetStreamSize() const override { return kyruint64_max; }
};

// What a LateStream saw; kept by the test, since the agent deletes the stream at the end.
struct LateStreamLog {
  std::atomic<int> mEmptyReads{0};
  std::atomic<int> mSeeks{0};
  std::atomic<int> mRequesters{0};
};

// A stream with nothing to give at first, as a converter or a download still starting: its first reads
// answer no bytes (with the given status), then it serves the file, or fails.
class LateStream : public CountedFileStream {
public:
  LateStream(yrFile* aFile, const char* aPath, bool afZeroCopy, yrStreamingStatus anEmptyStatus, int anEmptyReads,
             bool afThenFails, LateStreamLog& aLog)
      : CountedFileStream(aFile, "video/mpeg", aPath),
        mEmptyStatus(anEmptyStatus),
        mEmptyReadsLeft(anEmptyReads),
        mfThenFails(afThenFails),
        mLog(aLog) {
    SetSupport(kyrStreamSupport_ZeroCopy, afZeroCopy);
  }
  yrStreamingStatus PullTake(uint8_t** aBuffer, uint32_t* aSize, bool afExact) override {
    yrStreamingStatus theStatus;
    if (NothingYet(aSize, &theStatus)) {
      *aBuffer = nullptr;
      return theStatus;
    }
    return CountedFileStream::PullTake(aBuffer, aSize, afExact);
  }
  yrStreamingStatus PullGet(uint8_t* aBuffer, uint32_t* aSize, bool afExact) override {
    yrStreamingStatus theStatus;
    if (NothingYet(aSize, &theStatus)) return theStatus;
    return CountedFileStream::PullGet(aBuffer, aSize, afExact);
  }
  yrStreamingStatus SeekBytes(yruint64 aPosition) override {
    ++mLog.mSeeks;
    return CountedFileStream::SeekBytes(aPosition);
  }
  void SetRangeRequester(yrHTTPRequester* aRequester) override {
    if (aRequester != nullptr) ++mLog.mRequesters;
    CountedFileStream::SetRangeRequester(aRequester);
  }
  // Every byte goes through the reads above.
  int64_t PullToPipe(yrPipe*, uint32_t) override { return yrPipe::kUnsupported; }

private:
  bool NothingYet(uint32_t* aSize, yrStreamingStatus* aStatus) {
    if (mEmptyReadsLeft > 0) {
      --mEmptyReadsLeft;
      ++mLog.mEmptyReads;
      *aSize = 0;
      *aStatus = mEmptyStatus;
      return true;
    }
    if (!mfThenFails) return false;
    *aSize = 0;
    *aStatus = kyrStreamingStatus_ReadError;
    return true;
  }
  yrStreamingStatus mEmptyStatus;
  int mEmptyReadsLeft;
  bool mfThenFails;
  LateStreamLog& mLog;
};

int DeletedStreams() {
  std::lock_guard<std::mutex> theLock(sDeletedMutex);
  return sDeletedStreams;
}

bool WaitDeletedStreams(int aCount, int aSeconds) {
  std::unique_lock<std::mutex> theLock(sDeletedMutex);
  return sDeletedChanged.wait_for(theLock, std::chrono::seconds(aSeconds), [aCount] { return sDeletedStreams >= aCount; });
}

// Warnings and errors logged while it exists.
class WarningCapture {
public:
  WarningCapture() { yrLog_SetSink(&Sink, this); }
  ~WarningCapture() { yrLog_SetSink(nullptr, nullptr); }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> theLock(mMutex);
    return mLines;
  }

private:
  static void Sink(int aLevel, int, const char*, int, const char* aText, void* aUser) {
    if (aLevel > kyrLog_Warning) return;
    WarningCapture* theCapture = static_cast<WarningCapture*>(aUser);
    std::lock_guard<std::mutex> theLock(theCapture->mMutex);
    theCapture->mLines.push_back(aText);
  }
  std::mutex mMutex;
  std::vector<std::string> mLines;
};

class AgentTest : public ::testing::Test {
protected:
  // Makes the stream for one request; null lets the default (the fixture file) serve.
  std::function<yrStream*()> mMakeStream;
  std::function<void(ILibWebServerStreamingAgent*)> mConfigure;
  // When set and true, the test keeps the agent instead of handing it to the engine.
  std::function<bool(ILibWebServer_Session*, ILibWebServerStreamingAgent*)> mKeep;
  // Extra response headers handed to each agent (it keeps a copy); the test owns them.
  packetheader* mExtraHeaders = nullptr;

  void SetUp() override {
    char theTemplate[] = "/tmp/pravell-agent-XXXXXX";
    ASSERT_NE(mkdtemp(theTemplate), nullptr);
    mDirectory = theTemplate;
    mSmallFile = mDirectory + "/small.mpg";
    mContent.resize(1000);
    for (size_t i = 0; i < mContent.size(); ++i) mContent[i] = static_cast<char>(i % 251);
    WriteFile(mSmallFile, mContent);

    ASSERT_EQ(mEngine.Setup(), 0);
    ASSERT_EQ(mEngine.Go(3), 0);
    mChain = ILibCreateChain();
    ILibWebServerConfig theConfig = ILibWebServerConfig();
    theConfig.mUserAgent = const_cast<char*>("Test/1.0 UPnP/1.1 Pravell/1.0");
    mHook = UPnPHook_New();
    UPnPHook_SetProperty(mHook, kUPnPHookProperty_DoNotChunkUserAgents, kUPnPHook_DefaultDoNotChunkUserAgents);
    theConfig.mUPnPHook = mHook;
    mServer = ILibWebServer_Create(mChain, &theConfig, nullptr, nullptr);
    ASSERT_NE(mServer, nullptr);
    ASSERT_EQ(ILibWebServer_RegisterVirtualDirectory(mServer, "media", 5, sVirtualDirectory, this, nullptr), 0);
    mPort = ILibWebServer_GetPortNumber(mServer);
    mThread = std::thread([this] { ILibStartChain(mChain); });
    mSeeker.reset(new yrLinearSeeker("video/*", "", 0));
    mSeekers.RegisterSeeker(mSeeker.get());
  }

  void TearDown() override {
    mEngine.Terminate();
    if (mExtraHeaders != nullptr) ILibDestructPacket(mExtraHeaders);
    if (mThread.joinable()) {
      ILibStopChain(mChain);
      mThread.join();
    }
    UPnPHook_Delete(mHook);
    remove(mSmallFile.c_str());
    if (!mBigFile.empty()) remove(mBigFile.c_str());
    rmdir(mDirectory.c_str());
  }

  static void WriteFile(const std::string& aPath, const std::string& aContent) {
    FILE* theFile = fopen(aPath.c_str(), "wb");
    ASSERT_NE(theFile, nullptr);
    ASSERT_EQ(fwrite(aContent.data(), 1, aContent.size(), theFile), aContent.size());
    fclose(theFile);
  }

  yrStream* OpenFileStream(const std::string& aPath, const char* aMime, uint32_t aDuration,
                           std::atomic<int>* aReads = nullptr) {
    yrFile* theFile = new yrFile();
    theFile->Open(aPath.c_str(), yrFile::kOpenRead);
    CountedFileStream* theStream = new CountedFileStream(theFile, aMime, aPath.c_str(), aReads);
    yrMediaInfo* theInfo = new yrMediaInfo();
    theInfo->SetString("mt", aMime);
    theInfo->SetUInt32("du", aDuration);
    theInfo->SetUInt64("fs", theStream->GetStreamSize());
    theStream->SetInfo(theInfo);
    return theStream;
  }

  static void sVirtualDirectory(ILibWebServer_Session* aSession, packetheader* aHeader, char* /*aBody*/, int* aBegin,
                                int anEnd, int afDone, void* aUser1, void* /*aUser2*/) {
    *aBegin = anEnd;
    if (!afDone) return;
    AgentTest* theTest = static_cast<AgentTest*>(aUser1);
    yrStream* theStream = theTest->mMakeStream ? theTest->mMakeStream() : nullptr;
    if (theStream == nullptr) theStream = theTest->OpenFileStream(theTest->mSmallFile, "video/mpeg", 100);
    ILibWebServerStreamingAgent* theAgent =
        new ILibWebServerStreamingAgent(aSession, aHeader, theStream, nullptr, 0, theTest->mExtraHeaders);
    theAgent->GetHelperInfo()->mSeekerManager = &theTest->mSeekers;
    if (theTest->mConfigure) theTest->mConfigure(theAgent);
    if (theTest->mKeep && theTest->mKeep(aSession, theAgent)) return;
    theAgent->SetStreamingEngine(&theTest->mEngine);
  }

  HttpTestClient::Response Get(const std::string& aRequestLines, bool afHead = false) {
    HttpTestClient theClient(mPort);
    EXPECT_TRUE(theClient.Connected());
    theClient.Send(aRequestLines + "\r\n");
    return theClient.ReadResponse(afHead);
  }

  std::string mDirectory;
  std::string mSmallFile;
  std::string mBigFile;
  std::string mContent;
  yrStreamingEngine mEngine;
  ILibBaseChain* mChain = nullptr;
  ILibWebServer* mServer = nullptr;
  unsigned short mPort = 0;
  std::thread mThread;
  std::unique_ptr<yrLinearSeeker> mSeeker;
  UPnPHook* mHook = nullptr;
  yrSeekerManager mSeekers;
};

TEST_F(AgentTest, WholeFileHasLengthForHTTP10And11) {
  HttpTestClient::Response the10 = Get("GET /media/x HTTP/1.0\r\n");
  ASSERT_TRUE(the10.mfOK);
  // The web server writes the status line in the request's version.
  EXPECT_EQ(the10.mHead.substr(0, 15), "HTTP/1.0 200 OK");
  EXPECT_EQ(the10.Field("Content-Length"), "1000");
  EXPECT_EQ(the10.Field("Accept-Ranges"), "bytes");
  EXPECT_EQ(the10.Field("Content-Type"), "video/mpeg");
  EXPECT_EQ(the10.Field("Server"), "Test/1.0 UPnP/1.1 Pravell/1.0");
  EXPECT_EQ(the10.Field("transferMode.dlna.org"), "Streaming");
  EXPECT_NE(the10.Field("Date"), "(none)");
  EXPECT_EQ(the10.mBody, mContent);

  // A player over HTTP/1.1 needs the length as much: to seek, and to reach an index at the file's end.
  HttpTestClient::Response the11 = Get("GET /media/x HTTP/1.1\r\nHost: a\r\n");
  ASSERT_TRUE(the11.mfOK);
  EXPECT_EQ(the11.mStatus, 200);
  EXPECT_EQ(the11.Field("Content-Length"), "1000");
  EXPECT_FALSE(the11.mfChunked);
  EXPECT_EQ(the11.Field("Connection"), "(none)");
  EXPECT_EQ(the11.mBody, mContent);

  HttpTestClient::Response theHead = Get("HEAD /media/x HTTP/1.1\r\nHost: a\r\n", true);
  EXPECT_EQ(theHead.mStatus, 200);
  EXPECT_EQ(theHead.Field("Content-Length"), "1000");
  EXPECT_FALSE(theHead.mfChunked);
  EXPECT_TRUE(WaitDeletedStreams(DeletedStreams(), 5));
}

TEST_F(AgentTest, HeadSendsNoBody) {
  HttpTestClient theClient(mPort);
  theClient.Send("HEAD /media/x HTTP/1.0\r\n\r\n");
  HttpTestClient::Response theHead = theClient.ReadResponse(true);
  EXPECT_EQ(theHead.mStatus, 200);
  EXPECT_EQ(theHead.Field("Content-Length"), "1000");
  // The connection closes (HTTP/1.0) without a single body byte.
  while (theClient.ReadMore()) {
  }
  EXPECT_TRUE(theClient.Ended());
  EXPECT_EQ(theClient.Received(), theHead.mHead.size() + 2);
}

// A renderer checks a file with HEAD, then GETs it on the same kept-alive connection, at once or after a
// pause: every GET is answered whole on that connection, a HEAD reads nothing of the stream (its answer
// has no body), and the road writes no warning. The file is larger than the socket takes at once: the
// GET's agent needs the web server's send-OK, which nothing of the HEAD's agent may take away.
TEST_F(AgentTest, HeadThenGetOnOneKeptAliveConnection) {
  WarningCapture theWarnings;
  mBigFile = mDirectory + "/big.mp3";
  std::string theContent(4 << 20, 'm');
  for (size_t i = 0; i < theContent.size(); i += 4096) theContent[i] = static_cast<char>(i / 4096);
  WriteFile(mBigFile, theContent);
  std::atomic<int> theReads{0};
  mMakeStream = [&] { return OpenFileStream(mBigFile, "audio/mpeg", 100, &theReads); };
  HttpTestClient theClient(mPort);
  ASSERT_TRUE(theClient.Connected());
  const int kPairs = 100;
  for (int i = 0; i < kPairs; ++i) {
    SCOPED_TRACE(i);
    const int theReadsBefore = theReads;
    ASSERT_TRUE(theClient.Send("HEAD /media/x HTTP/1.1\r\nHost: a\r\n\r\n"));
    HttpTestClient::Response theHead = theClient.ReadResponse(true);
    ASSERT_EQ(theHead.mStatus, 200);
    EXPECT_EQ(theHead.Field("Content-Length"), std::to_string(theContent.size()));
    EXPECT_EQ(theHead.Field("Connection"), "(none)");
    // The header goes out only after whatever the agent reads before it.
    EXPECT_EQ(theReads, theReadsBefore);
    if (i % 2 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(theClient.Send("GET /media/x HTTP/1.1\r\nHost: a\r\n\r\n"));
    HttpTestClient::Response theGet = theClient.ReadResponse();
    ASSERT_TRUE(theGet.mfOK);
    ASSERT_EQ(theGet.mStatus, 200);
    EXPECT_TRUE(theGet.mBody == theContent);
    EXPECT_GT(theReads, theReadsBefore);
  }
  EXPECT_FALSE(theClient.Ended());
  EXPECT_EQ(theWarnings.Lines(), std::vector<std::string>());
}

struct RangeCase {
  const char* mRange;
  int mStatus;
  const char* mContentRange;
  size_t mStart;
  size_t mLength;
};

TEST_F(AgentTest, ByteRanges) {
  const RangeCase kCases[] = {
      {"bytes=0-", 206, "bytes 0-999/1000", 0, 1000},
      {"bytes=0-499", 206, "bytes 0-499/1000", 0, 500},
      {"bytes=250-259", 206, "bytes 250-259/1000", 250, 10},
      {"bytes=900-5000", 206, "bytes 900-999/1000", 900, 100},
      // Several ranges: the first one only, as a plain single-range answer.
      {"bytes=0-99,200-299", 206, "bytes 0-99/1000", 0, 100},
      // Past the end: refused with the size, for the client to ask again within it.
      {"bytes=1000-", 416, "bytes */1000", 0, 0},
      {"bytes=-100", 400, "(none)", 0, 0},
  };
  for (const RangeCase& theCase : kCases) {
    SCOPED_TRACE(theCase.mRange);
    HttpTestClient::Response theResponse = Get(std::string("GET /media/x HTTP/1.0\r\nRange: ") + theCase.mRange + "\r\n");
    ASSERT_TRUE(theResponse.mfOK);
    EXPECT_EQ(theResponse.mStatus, theCase.mStatus);
    EXPECT_EQ(theResponse.Field("Content-Range"), theCase.mContentRange);
    if (theCase.mStatus == 206) {
      EXPECT_EQ(theResponse.Field("Content-Length"), std::to_string(theCase.mLength));
      EXPECT_EQ(theResponse.mBody, mContent.substr(theCase.mStart, theCase.mLength));
    } else {
      EXPECT_TRUE(theResponse.mBody.empty());
    }
  }
  HttpTestClient::Response the11 = Get("GET /media/x HTTP/1.1\r\nHost: a\r\nRange: bytes=10-19\r\n");
  EXPECT_EQ(the11.mStatus, 206);
  EXPECT_EQ(the11.Field("Content-Length"), "10");
  EXPECT_FALSE(the11.mfChunked);
  EXPECT_EQ(the11.mBody, mContent.substr(10, 10));
  // Refused on a keep-alive connection: a whole answer without a body, then the connection answers the
  // client's next request (a player asks at the end of a file, then elsewhere).
  HttpTestClient theClient(mPort);
  theClient.Send("GET /media/x HTTP/1.1\r\nHost: a\r\nRange: bytes=1000-\r\n\r\n");
  HttpTestClient::Response theRefused = theClient.ReadResponse();
  EXPECT_EQ(theRefused.mStatus, 416);
  EXPECT_TRUE(theRefused.mfOK);
  EXPECT_EQ(theRefused.Field("Content-Range"), "bytes */1000");
  EXPECT_EQ(theRefused.Field("Content-Length"), "0");
  EXPECT_FALSE(theRefused.mfChunked);
  EXPECT_EQ(theRefused.Field("Connection"), "(none)");
  theClient.Send("GET /media/x HTTP/1.1\r\nHost: a\r\nRange: bytes=990-\r\n\r\n");
  HttpTestClient::Response theNext = theClient.ReadResponse();
  EXPECT_TRUE(theNext.mfOK);
  EXPECT_EQ(theNext.mStatus, 206);
  EXPECT_EQ(theNext.mBody, mContent.substr(990));
}

TEST_F(AgentTest, TimeSeekThroughSeeker) {
  mMakeStream = [this] {
    yrStream* theStream = OpenFileStream(mSmallFile, "video/mpeg", 100);
    theStream->SetSupport(kyrStreamSupport_TimeSeekAllowed, true);
    return theStream;
  };
  HttpTestClient::Response theRange = Get("GET /media/x HTTP/1.0\r\nTimeSeekRange.dlna.org: npt=10-20\r\n");
  ASSERT_TRUE(theRange.mfOK);
  EXPECT_EQ(theRange.mStatus, 200);
  EXPECT_EQ(theRange.Field("TimeSeekRange.DLNA.org"), "npt=10-20/100 bytes=100-200/1000");
  EXPECT_EQ(theRange.Field("Vary"), "TimeSeekRange.DLNA.org");
  EXPECT_EQ(theRange.mBody, mContent.substr(100, 101));

  HttpTestClient::Response theOpen = Get("GET /media/x HTTP/1.0\r\nTimeSeekRange.dlna.org: npt=10-\r\n");
  EXPECT_EQ(theOpen.mStatus, 200);
  EXPECT_EQ(theOpen.Field("TimeSeekRange.DLNA.org"), "npt=10-100/100 bytes=100-999/1000");
  EXPECT_EQ(theOpen.mBody, mContent.substr(100));

  HttpTestClient::Response thePast = Get("GET /media/x HTTP/1.0\r\nTimeSeekRange.dlna.org: npt=10-200\r\n");
  EXPECT_EQ(thePast.mStatus, 416);
}

TEST_F(AgentTest, Refusals) {
  HttpTestClient::Response thePut = Get("PUT /media/x HTTP/1.0\r\n");
  EXPECT_EQ(thePut.mStatus, 400);
  EXPECT_NE(thePut.mHead.find("Bad Request"), std::string::npos);

  mMakeStream = [this] { return OpenFileStream(mDirectory + "/missing.mpg", "video/mpeg", 100); };
  HttpTestClient::Response theMissing = Get("GET /media/x HTTP/1.0\r\n");
  EXPECT_EQ(theMissing.mStatus, 404);
  EXPECT_NE(theMissing.mHead.find("File Not Found"), std::string::npos);

  // Time seek allowed but no seeker for the type and no native time seek.
  mMakeStream = [this] {
    yrStream* theStream = OpenFileStream(mSmallFile, "audio/mpeg", 100);
    theStream->SetSupport(kyrStreamSupport_TimeSeekAllowed, true);
    return theStream;
  };
  HttpTestClient::Response theTime = Get("GET /media/x HTTP/1.0\r\nTimeSeekRange.dlna.org: npt=1-\r\n");
  EXPECT_EQ(theTime.mStatus, 406);
  EXPECT_NE(theTime.mHead.find("Request Not Acceptable"), std::string::npos);
}

TEST_F(AgentTest, Redirects) {
  struct Case {
    const char* mURI;
    int mStatus;
  };
  const Case kCases[] = {{"http://x/file://a", 302}, {"file:///a", 307}};
  for (const Case& theCase : kCases) {
    mMakeStream = [&theCase] { return new yrHTTPRedirectStream(theCase.mURI, "video/mpeg"); };
    HttpTestClient::Response theResponse = Get("GET /media/x HTTP/1.1\r\nHost: a\r\n");
    ASSERT_TRUE(theResponse.mfOK);
    EXPECT_EQ(theResponse.mStatus, theCase.mStatus);
    EXPECT_EQ(theResponse.Field("Location"), theCase.mURI);
    EXPECT_TRUE(theResponse.mBody.empty());
  }
}

TEST_F(AgentTest, ValuesFromOutsideCannotStartHeaderLines) {
  mMakeStream = [] { return new yrHTTPRedirectStream("http://x/a\r\nSet-Cookie: evil", "video/mpeg"); };
  HttpTestClient::Response theResponse = Get("GET /media/x HTTP/1.1\r\nHost: a\r\nPlaySpeed.dlna.org: speed=1\r\n");
  EXPECT_EQ(theResponse.mStatus, 302);
  EXPECT_EQ(theResponse.Field("Set-Cookie"), "(none)");
}

TEST_F(AgentTest, StalledClientIsDroppedAndDisconnectEndsTheAgent) {
  mBigFile = mDirectory + "/big.mpg";
  WriteFile(mBigFile, std::string(32 * 1024 * 1024, 'x'));
  mMakeStream = [this] {
    yrStream* theStream = OpenFileStream(mBigFile, "video/mpeg", 100);
    theStream->SetSupport(kyrStreamSupport_ConnectionStallingAllowed, false);
    return theStream;
  };
  mConfigure = [](ILibWebServerStreamingAgent* anAgent) { anAgent->GetHelperInfo()->mStallingTimeOut = 1; };
  int theBefore = DeletedStreams();
  auto theStart = std::chrono::steady_clock::now();
  {
    HttpTestClient theClient(mPort, 10, 16384);
    theClient.Send("GET /media/x HTTP/1.1\r\nHost: a\r\n\r\n");
    ASSERT_TRUE(theClient.ReadMore());
    // Stop reading: the agent must give up after the stalling time-out.
    ASSERT_TRUE(WaitDeletedStreams(theBefore + 1, 10));
    EXPECT_LT(std::chrono::steady_clock::now() - theStart, std::chrono::seconds(8));
    // ...and end the connection (keep-alive): reading on finds the end, not a time-out.
    while (theClient.ReadMore()) {
    }
    EXPECT_TRUE(theClient.Ended());
  }

  // A client that goes away mid-body ends the agent (stalling allowed, so only the disconnect can).
  mMakeStream = [this] { return OpenFileStream(mBigFile, "video/mpeg", 100); };
  {
    HttpTestClient theClient(mPort, 10, 16384);
    theClient.Send("GET /media/x HTTP/1.1\r\nHost: a\r\n\r\n");
    ASSERT_TRUE(theClient.ReadMore());
  }
  EXPECT_TRUE(WaitDeletedStreams(theBefore + 2, 10));
  // The engine deletes ended agents after the round in which they ended.
  for (int i = 0; i < 100 && mEngine.GetTransferAgentCount() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(mEngine.GetTransferAgentCount(), 0);
}

TEST_F(AgentTest, ReadErrorMidBodyEndsTheConnection) {
  // A keep-alive answer that breaks off: the client learns it from the end of the connection before
  // the announced length, and the agent lets go of the stream.
  mBigFile = mDirectory + "/failing.mpg";
  WriteFile(mBigFile, std::string(200000, 'f'));
  mMakeStream = [this] {
    yrFile* theFile = new yrFile();
    theFile->Open(mBigFile.c_str(), yrFile::kOpenRead);
    return new FailingFileStream(theFile, "video/mpeg", mBigFile.c_str(), 100000);
  };
  int theBefore = DeletedStreams();
  HttpTestClient theClient(mPort);
  theClient.Send("GET /media/x HTTP/1.1\r\nHost: a\r\n\r\n");
  HttpTestClient::Response theResponse = theClient.ReadResponse();
  EXPECT_EQ(theResponse.mStatus, 200);
  EXPECT_EQ(theResponse.Field("Content-Length"), "200000");
  EXPECT_FALSE(theResponse.mfOK);
  EXPECT_TRUE(theClient.Ended());
  EXPECT_EQ(theResponse.mBody, std::string(100000, 'f'));
  EXPECT_TRUE(WaitDeletedStreams(theBefore + 1, 5));
}

TEST_F(AgentTest, TeardownWaitsForADisconnectSinkUnderWay) {
  // A client goes away while its agent is deleted: the web server's disconnect sink and the deleting
  // thread both wait on the agent's mutex (the test holds it). The mutex wakes its waiters in order,
  // so each round lines them up one way or the other; in neither may the sink run into a freed agent
  // (the sanitizer build checks).
  for (int theRound = 0; theRound < 10; ++theRound) {
    bool theDeleterFirst = theRound % 2 == 0;
    SCOPED_TRACE(theDeleterFirst ? "deleter first" : "sink first");
    std::mutex theKeptMutex;
    std::condition_variable theKeptChanged;
    ILibWebServer_Session* theSession = nullptr;
    ILibWebServerStreamingAgent* theAgent = nullptr;
    mKeep = [&](ILibWebServer_Session* aSession, ILibWebServerStreamingAgent* anAgent) {
      ILibWebServer_AddRef(aSession);
      std::lock_guard<std::mutex> theLock(theKeptMutex);
      theSession = aSession;
      theAgent = anAgent;
      theKeptChanged.notify_all();
      return true;
    };
    int theBefore = DeletedStreams();
    HttpTestClient theClient(mPort);
    theClient.Send("GET /media/x HTTP/1.1\r\nHost: a\r\n\r\n");
    {
      std::unique_lock<std::mutex> theLock(theKeptMutex);
      ASSERT_TRUE(theKeptChanged.wait_for(theLock, std::chrono::seconds(5), [&] { return theAgent != nullptr; }));
    }
    yrMutex* theAgentMutex = theAgent->GetRemovalMutex();
    theAgentMutex->Lock();
    // Neither thread's arrival at the mutex can be seen from here: each gets a moment to queue up.
    std::thread theDeleter;
    if (theDeleterFirst) {
      theDeleter = std::thread([theAgent] { delete theAgent; });
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    theClient.Close();
    for (int i = 0; i < 500 && ILibWebServerSession_IsConnected(theSession); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_FALSE(ILibWebServerSession_IsConnected(theSession));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!theDeleterFirst) {
      theDeleter = std::thread([theAgent] { delete theAgent; });
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    theAgentMutex->Unlock();
    theDeleter.join();
    EXPECT_EQ(DeletedStreams(), theBefore + 1);
    ILibWebServer_Release(theSession);
  }
}

TEST_F(AgentTest, EngineShutdownRacesClientsThatLeave) {
  // Agents blocked on clients that do not read; half of the clients leave while the engine shuts
  // down and deletes every agent. The others find their connection ended, not left open.
  mBigFile = mDirectory + "/big.mpg";
  WriteFile(mBigFile, std::string(4 * 1024 * 1024, 'b'));
  mMakeStream = [this] { return OpenFileStream(mBigFile, "video/mpeg", 100); };
  const int kClients = 12;
  int theBefore = DeletedStreams();
  std::vector<std::unique_ptr<HttpTestClient>> theClients;
  for (int i = 0; i < kClients; ++i) {
    theClients.emplace_back(new HttpTestClient(mPort, 10, 16384));
    theClients.back()->Send("GET /media/x HTTP/1.1\r\nHost: a\r\n\r\n");
    ASSERT_TRUE(theClients.back()->ReadMore());
  }
  std::thread theLeavers([&theClients] {
    for (int i = 0; i < kClients; i += 2) theClients[i]->Close();
  });
  mEngine.Terminate();
  theLeavers.join();
  EXPECT_EQ(DeletedStreams(), theBefore + kClients);
  for (int i = 1; i < kClients; i += 2) {
    while (theClients[i]->ReadMore()) {
    }
    EXPECT_TRUE(theClients[i]->Ended()) << i;
  }
}

TEST_F(AgentTest, DoNotChunkUserAgentsGetContentLength) {
  HttpTestClient::Response theXbox = Get("GET /media/x HTTP/1.1\r\nHost: a\r\nUser-Agent: Xbox/2.0 (test)\r\n");
  ASSERT_TRUE(theXbox.mfOK);
  EXPECT_FALSE(theXbox.mfChunked);
  EXPECT_EQ(theXbox.Field("Content-Length"), "1000");
  EXPECT_EQ(theXbox.mBody, mContent);
  HttpTestClient::Response theOther = Get("GET /media/x HTTP/1.1\r\nHost: a\r\nUser-Agent: Renderer/1.0\r\n");
  EXPECT_FALSE(theOther.mfChunked);
  EXPECT_EQ(theOther.Field("Content-Length"), "1000");

  // Length unknown: chunked where the client accepts it; a listed client gets the body up to the close.
  mMakeStream = [this] {
    yrFile* theFile = new yrFile();
    theFile->Open(mSmallFile.c_str(), yrFile::kOpenRead);
    return new UnsizedFileStream(theFile, "video/mpeg", mSmallFile.c_str());
  };
  struct UnsizedCase {
    const char* mRequest;
    bool mfChunked;
    const char* mConnection;
  };
  constexpr UnsizedCase kUnsized[] = {
      {"GET /media/x HTTP/1.1\r\nHost: a\r\nUser-Agent: Renderer/1.0\r\n", true, "(none)"},
      {"GET /media/x HTTP/1.1\r\nHost: a\r\nUser-Agent: Xbox/2.0 (test)\r\n", false, "close"},
      {"GET /media/x HTTP/1.0\r\n", false, "close"},
  };
  for (const UnsizedCase& theCase : kUnsized) {
    SCOPED_TRACE(theCase.mRequest);
    HttpTestClient::Response theUnsized = Get(theCase.mRequest);
    EXPECT_TRUE(theUnsized.mfOK);
    EXPECT_EQ(theUnsized.Field("Content-Length"), "(none)");
    EXPECT_EQ(theUnsized.mfChunked, theCase.mfChunked);
    EXPECT_EQ(theUnsized.Field("Connection"), theCase.mConnection);
    EXPECT_EQ(theUnsized.mBody, mContent);
  }
  mMakeStream = nullptr;
  // Feature 11 withholds Content-Length even where it could be sent.
  UPnPHook_SetSupportFeature(mHook, kUPnPHookFeature_NoHTTPContentLength, 1);
  HttpTestClient::Response theNoLength = Get("GET /media/x HTTP/1.0\r\n");
  UPnPHook_SetSupportFeature(mHook, kUPnPHookFeature_NoHTTPContentLength, 0);
  EXPECT_EQ(theNoLength.Field("Content-Length"), "(none)");
  EXPECT_EQ(theNoLength.mBody, mContent);
}

TEST_F(AgentTest, PacedAtTheBitRate) {
  // 3000 bytes over 3 s: 1000 bytes at once, none more in the first second, then 1000 more as each
  // further whole second passes; the end follows the last block without waiting for more budget.
  mBigFile = mDirectory + "/paced.mpg";
  WriteFile(mBigFile, std::string(3000, 'p'));
  mMakeStream = [this] { return OpenFileStream(mBigFile, "video/mpeg", 3); };
  UPnPHook_SetSupportFeature(mHook, kUPnPHookFeature_StreamAtBitRate, 1);
  HttpTestClient theClient(mPort);
  auto theStart = std::chrono::steady_clock::now();
  theClient.Send("GET /media/x HTTP/1.0\r\n\r\n");
  size_t theEarly = 0;
  while (theClient.ReadMore()) {
    auto theElapsed = std::chrono::steady_clock::now() - theStart;
    if (theElapsed < std::chrono::milliseconds(900)) theEarly = theClient.Received();
  }
  auto theTotal = std::chrono::steady_clock::now() - theStart;
  UPnPHook_SetSupportFeature(mHook, kUPnPHookFeature_StreamAtBitRate, 0);
  EXPECT_TRUE(theClient.Ended());
  EXPECT_GT(theEarly, 1000u);          // the header and the first second's worth
  EXPECT_LT(theEarly, 1000u + 1024u);  // but not more body than that
  EXPECT_GE(theTotal, std::chrono::milliseconds(2900));
  EXPECT_LT(theTotal, std::chrono::milliseconds(3900));
  EXPECT_GE(theClient.Received(), 3000u);
}

// The first read of a starting stream gives nothing: no status line goes out until a byte has come, the
// range is read and sought once however many times the agent tries, and a stream that then fails is
// still answered 404 rather than with a header and a broken body.
TEST_F(AgentTest, StartProbeWaitsForTheFirstByte) {
  struct Case {
    const char* mName;
    bool mfZeroCopy;
    yrStreamingStatus mEmptyStatus;
    bool mfThenFails;
  };
  const Case kCases[] = {
      {"borrowed reads, downloading", true, kyrStreamingStatus_Downloading, false},
      {"copied reads, no error", false, kyrStreamingStatus_NoError, false},
      {"borrowed reads, then a read error", true, kyrStreamingStatus_NoError, true},
      {"copied reads, downloading, then a read error", false, kyrStreamingStatus_Downloading, true},
  };
  const int kEmptyReads = 3;
  for (const Case& theCase : kCases) {
    SCOPED_TRACE(theCase.mName);
    LateStreamLog theLog;
    mMakeStream = [&] {
      yrFile* theFile = new yrFile();
      theFile->Open(mSmallFile.c_str(), yrFile::kOpenRead);
      return new LateStream(theFile, mSmallFile.c_str(), theCase.mfZeroCopy, theCase.mEmptyStatus, kEmptyReads,
                            theCase.mfThenFails, theLog);
    };
    const int theBefore = DeletedStreams();
    HttpTestClient::Response theResponse = Get("GET /media/x HTTP/1.0\r\nRange: bytes=10-19\r\n");
    if (theCase.mfThenFails) {
      EXPECT_EQ(theResponse.mStatus, 404);
      EXPECT_NE(theResponse.mHead.find("File Not Found"), std::string::npos);
      EXPECT_EQ(theResponse.Field("Content-Range"), "(none)");
    } else {
      ASSERT_TRUE(theResponse.mfOK);
      EXPECT_EQ(theResponse.mStatus, 206);
      EXPECT_EQ(theResponse.Field("Content-Range"), "bytes 10-19/1000");
      EXPECT_EQ(theResponse.mBody, mContent.substr(10, 10));
    }
    ASSERT_TRUE(WaitDeletedStreams(theBefore + 1, 5));
    EXPECT_EQ(theLog.mEmptyReads, kEmptyReads);
    EXPECT_EQ(theLog.mSeeks, 1);
    EXPECT_EQ(theLog.mRequesters, 1);
  }
}

// Extra response headers from the data provider replace the agent's own of the same name; whatever the
// sources, one contentFeatures line goes out, with the first value given.
TEST_F(AgentTest, ExtraHeadersReplaceTheAgentsOwnAndContentFeaturesKeepsOneValue) {
  const std::string kOwnFeatures = "DLNA.ORG_PN=MPEG_PS_PAL;DLNA.ORG_OP=01";
  mMakeStream = [&] {
    yrStream* theStream = OpenFileStream(mSmallFile, "video/mpeg", 100);
    theStream->SetProtocolInfo(yrCString(("http-get:*:video/mpeg:" + kOwnFeatures).c_str()));
    return theStream;
  };
  struct Header {
    const char* mName;
    const char* mValue;
  };
  struct Case {
    const char* mName;
    std::vector<Header> mDefault;  // added as they are, after the agent's own
    std::vector<Header> mExtra;    // replace the agent's own
    std::vector<Header> mExpected;  // each exactly once in the answer
  };
  const Case kCases[] = {
      {"none", {}, {}, {{"contentFeatures.dlna.org", kOwnFeatures.c_str()}, {"Content-Type", "video/mpeg"}}},
      {"a second contentFeatures among the default headers",
       {{"contentFeatures.dlna.org", "DLNA.ORG_PN=OTHER"}, {"X-Default", "d"}},
       {},
       {{"contentFeatures.dlna.org", kOwnFeatures.c_str()}, {"X-Default", "d"}}},
      {"extra headers",
       {},
       {{"Content-Type", "video/x-extra"},
        {"transferMode.dlna.org", "Interactive"},
        {"Server", "Extra/2.0"},
        {"contentFeatures.dlna.org", "DLNA.ORG_PN=EXTRA;DLNA.ORG_OP=10, DLNA.ORG_PN=SECOND"},
        {"X-Extra", "e"}},
       {{"Content-Type", "video/x-extra"},
        {"transferMode.dlna.org", "Interactive"},
        {"Server", "Extra/2.0"},
        {"contentFeatures.dlna.org", "DLNA.ORG_PN=EXTRA;DLNA.ORG_OP=10"},
        {"X-Extra", "e"},
        {"Content-Length", "1000"}}},
      {"extra headers over default ones",
       {{"contentFeatures.dlna.org", "DLNA.ORG_PN=OTHER"}, {"X-Both", "default"}},
       {{"contentFeatures.dlna.org", "DLNA.ORG_PN=EXTRA"}, {"X-Both", "extra"}},
       {{"contentFeatures.dlna.org", "DLNA.ORG_PN=EXTRA"}, {"X-Both", "extra"}}},
  };
  auto theMakePacket = [](const std::vector<Header>& aHeaders) -> packetheader* {
    if (aHeaders.empty()) return nullptr;
    packetheader* thePacket = ILibCreateEmptyPacket();
    for (const Header& theHeader : aHeaders) ILibAddHeaderEx(thePacket, theHeader.mName, theHeader.mValue);
    return thePacket;
  };
  for (const Case& theCase : kCases) {
    SCOPED_TRACE(theCase.mName);
    if (mExtraHeaders != nullptr) ILibDestructPacket(mExtraHeaders);
    mExtraHeaders = theMakePacket(theCase.mExtra);
    mConfigure = [&](ILibWebServerStreamingAgent* anAgent) {
      if (packetheader* theDefault = theMakePacket(theCase.mDefault)) anAgent->SetDefaultHeaders(theDefault);
    };
    HttpTestClient::Response theResponse = Get("GET /media/x HTTP/1.0\r\n");
    ASSERT_TRUE(theResponse.mfOK);
    EXPECT_EQ(theResponse.mStatus, 200);
    EXPECT_EQ(theResponse.mBody, mContent);
    const std::string theHead = HttpTestClient::Lower(theResponse.mHead);
    for (const Header& theHeader : theCase.mExpected) {
      SCOPED_TRACE(theHeader.mName);
      EXPECT_EQ(theResponse.Field(theHeader.mName), theHeader.mValue);
      const std::string theKey = "\r\n" + HttpTestClient::Lower(theHeader.mName) + ":";
      const size_t theFirst = theHead.find(theKey);
      EXPECT_EQ(theHead.find(theKey, theFirst + 1), std::string::npos) << theResponse.mHead;
    }
  }
}

TEST(SenderPacedInfo, BudgetFollowsWholeSeconds) {
  static uint64_t sNow = 0;
  ILIbWebServerSenderPacedInfo thePacing;
  thePacing.mClock = [] { return sNow; };
  yrMediaInfo theInfo;
  theInfo.SetUInt64("fs", 10000);
  theInfo.SetUInt32("du", 10);
  sNow = 5000;
  thePacing.SetInfo(&theInfo);
  EXPECT_EQ(thePacing.mBitRate, 1000u);
  // One second's worth at once, then nothing until the next whole second.
  EXPECT_EQ(thePacing.GetSendSize(32768), 1000u);
  EXPECT_EQ(thePacing.GetDelay(), 0);
  thePacing.AddSentSize(1000);
  sNow = 5999;
  EXPECT_EQ(thePacing.GetSendSize(32768), 0u);
  EXPECT_EQ(thePacing.GetDelay(), 250);
  sNow = 7000;
  EXPECT_EQ(thePacing.GetSendSize(32768), 1000u);
  EXPECT_EQ(thePacing.GetSendSize(300), 300u);
  ILIbWebServerSenderPacedInfo theUnpaced;
  theUnpaced.SetInfo(nullptr);
  EXPECT_EQ(theUnpaced.GetDelay(), -1);
  EXPECT_EQ(theUnpaced.GetSendSize(32768), 32768u);
}

}  // namespace
