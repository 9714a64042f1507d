// Browse, Search and FreeFormQuery through the content directory server with real web-server sessions
// on loopback: a small web server calls the entry points from its request sink (as the SOAP handlers
// do on the stack thread), the test content plug-in answers on the query thread, and the test reads the
// streamed answer chunk by chunk.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CDSCallbacks.h"
#include "CDSDIDLConverter.h"
#include "CDSQuery.h"
#include "fixtures/CDSTestParts.h"
#include "ContentDirectoryServer.h"
#include "ILibWebServer.h"
#include "LoopbackClient.h"
#include "MediaServerConfig.h"
#include "fixtures/FakeServiceBus.h"
#include "ServerTestFiles.h"
#include "fixtures/CDSTestPlugin.h"
#include "yrModule.h"
#include "yrPropertyList.h"

namespace {

using Clock = std::chrono::steady_clock;

// --- expected texts, written out independently of the server's own ------------------------------------

std::string Start(const std::string& anAction, const std::string& anArgument, bool afDLNA) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<s:Envelope "
         "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
         "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">\r\n<s:Body>\r\n<u:" +
         anAction + "Response xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\"><" + anArgument +
         ">&lt;DIDL-Lite xmlns=&quot;urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/&quot; "
         "xmlns:dc=&quot;http://purl.org/dc/elements/1.1/&quot; "
         "xmlns:upnp=&quot;urn:schemas-upnp-org:metadata-1-0/upnp/&quot;" +
         (afDLNA ? " xmlns:dlna=&quot;urn:schemas-dlna-org:metadata-1-0/&quot;" : "") + "&gt;";
}

std::string Item(int anIndex) {
  const std::string n = std::to_string(anIndex);
  return "\r\n&lt;item id=&quot;tst/" + n + "&quot; parentID=&quot;0&quot; restricted=&quot;1&quot;&gt;"
         "\r\n&lt;dc:title&gt;tst " + n + "&lt;/dc:title&gt;"
         "\r\n&lt;upnp:class&gt;object.item.audioItem.musicTrack&lt;/upnp:class&gt;\r\n&lt;/item&gt;";
}

std::string End(const std::string& anAction, int aReturned, int aTotal, int anUpdateID) {
  return "&lt;/DIDL-Lite&gt;</Result>\r\n<NumberReturned>" + std::to_string(aReturned) +
         "</NumberReturned>\r\n<TotalMatches>" + std::to_string(aTotal) + "</TotalMatches>\r\n<UpdateID>" +
         std::to_string(anUpdateID) + "</UpdateID>\r\n</u:" + anAction + "Response>\r\n</s:Body>\r\n</s:Envelope>";
}

std::string FFQEnd(int anUpdateID) {
  return "&lt;/DIDL-Lite&gt;</QueryResult>\r\n<UpdateID>" + std::to_string(anUpdateID) +
         "</UpdateID>\r\n</u:FreeFormQueryResponse>\r\n</s:Body>\r\n</s:Envelope>";
}

std::string Fault(int aCode, const std::string& aText) {
  return "<s:Envelope\r\n xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><s:Fault><faultcode>s:Client"
         "</faultcode><faultstring>UPnPError</faultstring><detail><UPnPError "
         "xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
         std::to_string(aCode) + "</errorCode><errorDescription>" + aText +
         "</errorDescription></UPnPError></detail></s:Fault></s:Body></s:Envelope>";
}

// --- the answer as it arrived ----------------------------------------------------------------------------

struct Answer {
  std::string mHead;
  std::vector<std::string> mChunks;  // chunked answers, in arrival framing
  std::string mBody;                 // answers with a length
  bool mfComplete = false;           // the final chunk (or the whole body) arrived
  bool mfClosed = false;             // the server closed the connection
};

// Reads one answer (or its first chunks), bounded in time.
Answer ReadAnswer(LoopbackClient& aClient, size_t aMaxChunks = static_cast<size_t>(-1)) {
  Answer theAnswer;
  const auto theEnd = Clock::now() + std::chrono::seconds(10);
  std::string& b = aClient.mBuffer;
  auto theMore = [&] {
    if (Clock::now() > theEnd || !aClient.ReadMore()) {
      theAnswer.mfClosed = aClient.ServerClosed();
      return false;
    }
    return true;
  };
  size_t theHeadEnd;
  while ((theHeadEnd = b.find("\r\n\r\n")) == std::string::npos)
    if (!theMore()) return theAnswer;
  theAnswer.mHead = b.substr(0, theHeadEnd + 2);
  b.erase(0, theHeadEnd + 4);
  const size_t theLength = theAnswer.mHead.find("Content-Length: ");
  if (theLength != std::string::npos) {
    const size_t theCount = std::stoul(theAnswer.mHead.substr(theLength + 16));
    while (b.size() < theCount)
      if (!theMore()) return theAnswer;
    theAnswer.mBody = b.substr(0, theCount);
    b.erase(0, theCount);
    theAnswer.mfComplete = true;
    return theAnswer;
  }
  for (;;) {
    size_t theLine;
    while ((theLine = b.find("\r\n")) == std::string::npos)
      if (!theMore()) return theAnswer;
    const size_t theSize = std::stoul(b.substr(0, theLine), nullptr, 16);
    while (b.size() < theLine + 2 + theSize + 2)
      if (!theMore()) return theAnswer;
    if (theSize == 0) {
      b.erase(0, theLine + 4);
      theAnswer.mfComplete = true;
      return theAnswer;
    }
    theAnswer.mChunks.push_back(b.substr(theLine + 2, theSize));
    b.erase(0, theLine + 2 + theSize + 2);
    if (theAnswer.mChunks.size() == aMaxChunks) return theAnswer;
  }
}

// --- the server's surroundings -----------------------------------------------------------------------------

// User agents with "Denied" may not browse.
class TestAuthorization : public DMSAuthorizationManager {
public:
  bool IsDeviceAuthorized(const IPRequestInfo&, const char* aUserAgent) override {
    return aUserAgent == nullptr || strstr(aUserAgent, "Denied") == nullptr;
  }
};
struct TestParts : ContentDirectoryParts {
  DMSHookSet* NewHookSet() override { return new RecordingHookSet(); }
  DMSUPnPDevice* NewUPnPDevice(ContentDirectoryServer*, DMSHookSet*) override { return new RecordingUPnPDevice(); }
  DMSAuthorizationManager* NewAuthorizationManager(ContentDirectoryServer*) override { return new TestAuthorization(); }
};

// Request bodies are the action's arguments, one per line (the SOAP parsing is not under test here).
std::vector<std::string> Lines(const std::string& aText) {
  std::vector<std::string> theLines;
  size_t thePosition = 0;
  for (;;) {
    const size_t theEnd = aText.find('\n', thePosition);
    theLines.push_back(aText.substr(thePosition, theEnd == std::string::npos ? std::string::npos : theEnd - thePosition));
    if (theEnd == std::string::npos) return theLines;
    thePosition = theEnd + 1;
  }
}

class CDSBrowseAnswerTest : public ::testing::Test {
protected:
  void SetUp() override {
    ContentDirectoryParts_Set(&mParts);
    mHook.mOnCall = &CDSBrowseAnswerTest::OnPluginCall;
    mHook.mUserData = this;
    yrPropertyList_SetPointer(mEnvironment, "TestPlugin.Hook", &mHook);
    yrPropertyList_SetString(mEnvironment, "TestPlugin.A.Browsers", "tst:3");
    // The plug-in registers "tst/ffq" as its one container for free-form queries.
    yrPropertyList_SetUInt32(mEnvironment, "TestPlugin.A.Features", 1);
    mFiles.WriteReadOnly(kMediaServerConfig_ServerIniName, std::string("[Plugins]\nPath=") + CDS_TEST_PLUGIN_DIR + "\n");
    ASSERT_TRUE(mConfig.Load());
    mCDS.reset(new ContentDirectoryServer(nullptr, &mSBus, &mConfig, mEnvironment));
    ASSERT_EQ(0, mCDS->Setup());
    mCDS->Execute();

    mChain = ILibCreateChain();
    ILibWebServerConfig theConfig = {};
    theConfig.mUserAgent = const_cast<char*>("Test/1.0 UPnP/1.1");
    mServer = ILibWebServer_Create(mChain, &theConfig, &CDSBrowseAnswerTest::OnSession, this);
    ASSERT_NE(nullptr, mServer);
    mPort = ILibWebServer_GetPortNumber(mServer);
    mThread = std::thread([this] { ILibStartChain(mChain); });
  }
  void TearDown() override {
    if (mThread.joinable()) {
      ILibStopChain(mChain);
      mThread.join();
    }
    mCDS.reset();
    ContentDirectoryParts_Set(nullptr);
    yrPropertyList_Delete(mEnvironment);
  }

  static void OnSession(ILibWebServer_Session* aSession, void* aTest) {
    ILibWebServerSession_Lock(aSession);
    ILibWebServerSession_SetReceiveSink(aSession, &CDSBrowseAnswerTest::OnRequest, aTest);
    ILibWebServerSession_SetOnDisconnectSink(aSession, &CDSBrowseAnswerTest::OnDisconnect, aTest);
    ILibWebServerSession_Unlock(aSession);
  }

  static void OnDisconnect(ILibWebServer_Session*, void* aTest) {
    CDSBrowseAnswerTest* theTest = static_cast<CDSBrowseAnswerTest*>(aTest);
    std::lock_guard<std::mutex> theLock(theTest->mLock);
    ++theTest->mDisconnects;
    theTest->mChanged.notify_all();
  }

  // On the chain thread, like the SOAP handlers: the path names the action, the body its arguments.
  static void OnRequest(ILibWebServer_Session* aSession, int anInterrupted, packetheader* aHeader, char* aBody,
                        int* aBegin, int anEnd, int afDone, void* aTest) {
    if (anInterrupted || !afDone) return;
    CDSBrowseAnswerTest* theTest = static_cast<CDSBrowseAnswerTest*>(aTest);
    const std::string thePath(aHeader->DirectiveObj, static_cast<size_t>(aHeader->DirectiveObjLength));
    std::vector<std::string> a = Lines(aBody != nullptr ? std::string(aBody + *aBegin, aBody + anEnd) : "");
    *aBegin = anEnd;
    a.resize(6);
    ContentDirectoryServer& s = *theTest->mCDS;
    int theResult = -1;
    if (thePath == "/browse") {
      theResult = s.Browse(aSession, a[0].c_str(), a[1].c_str(), a[2].c_str(), std::stoul("0" + a[3]),
                           std::stoul("0" + a[4]), a[5].c_str());
    } else if (thePath == "/search") {
      theResult = s.Search(aSession, a[0].c_str(), a[1].c_str(), a[2].c_str(), std::stoul("0" + a[3]),
                           std::stoul("0" + a[4]), a[5].c_str());
    } else if (thePath == "/ffq") {
      theResult = s.FreeFormQuery(aSession, a[0].c_str(), 0, a[1].c_str());
    } else if (thePath == "/hold") {
      ILibWebServer_AddRef(aSession);
      std::lock_guard<std::mutex> theLock(theTest->mLock);
      theTest->mHeld = aSession;
      theTest->mChanged.notify_all();
      return;
    }
    std::lock_guard<std::mutex> theLock(theTest->mLock);
    theTest->mResults.push_back(theResult);
    theTest->mChanged.notify_all();
  }

  // A local browse from inside a plug-in query (the query thread) must not wait for itself.
  static void OnPluginCall(void* aTest, const char*, const char* aWhat) {
    CDSBrowseAnswerTest* theTest = static_cast<CDSBrowseAnswerTest*>(aTest);
    if (strcmp(aWhat, "tst/2") != 0) return;
    CDSLocalBrowseQueryResponse* theResponse = CDS_Browse(theTest->mCDS.get(), nullptr, "0", 0, "*", 0, 0, "");
    theTest->mNestedBrowseError = theResponse->mErrorCode;
    CDSLocalBrowseQueryResponse_Delete(theResponse);
  }

  // The filter bits each query handed to the plug-in carried, in order.
  static void OnPluginQuery(void* aTest, const char*, const CDSQueryInfo* aQuery) {
    CDSBrowseAnswerTest* theTest = static_cast<CDSBrowseAnswerTest*>(aTest);
    std::lock_guard<std::mutex> theLock(theTest->mLock);
    theTest->mFilterBits.push_back(aQuery->mFilterInfo);
  }
  std::vector<uint32_t> TakeFilterBits() {
    std::lock_guard<std::mutex> theLock(mLock);
    std::vector<uint32_t> theBits;
    theBits.swap(mFilterBits);
    return theBits;
  }

  Answer Post(const std::string& aPath, const std::string& aBody, const std::string& anUserAgent = "UA/1") {
    LoopbackClient theClient(mPort);
    EXPECT_TRUE(theClient.Connected());
    theClient.Send("POST " + aPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: " + anUserAgent +
                   "\r\nContent-Length: " + std::to_string(aBody.size()) + "\r\n\r\n" + aBody);
    return ReadAnswer(theClient);
  }

  // A session held open by a request to "/hold" (its reference is the caller's), or null.
  ILibWebServer_Session* HoldSession(LoopbackClient& aClient) {
    if (!aClient.Send("POST /hold HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n")) return nullptr;
    std::unique_lock<std::mutex> theLock(mLock);
    mChanged.wait_for(theLock, std::chrono::seconds(5), [this] { return mHeld != nullptr; });
    ILibWebServer_Session* theSession = mHeld;
    mHeld = nullptr;
    return theSession;
  }

  // A browse of the children answered into a held session (its reference goes with the query).
  static CDSDIDLBrowseQuery* NewBrowseQuery(ILibWebServer_Session* aSession) {
    CDSQueryInfo* q = CDSQueryInfo_New();
    q->mQueryType = kCDSQueryType_BrowseChildren;
    q->mUPnPToken = aSession;
    q->mFilterInfo = 0;
    return new CDSDIDLBrowseQuery(q);
  }

  // Music tracks "tst/0".. under the root, as the test plug-in writes them.
  static std::vector<CDSObject*> Objects(int aCount) {
    std::vector<CDSObject*> theObjects;
    for (int i = 0; i < aCount; ++i) {
      CDSObject* o = CDSObject_New();
      yrPropertyList_SetString(o->mPropertyList, kCDSTag_ID, ("tst/" + std::to_string(i)).c_str());
      yrPropertyList_SetString(o->mPropertyList, kCDSTag_ParentID, "0");
      yrPropertyList_SetString(o->mPropertyList, kCDSTag_Title, ("tst " + std::to_string(i)).c_str());
      yrPropertyList_SetString(o->mPropertyList, kCDSTag_MediaClass, "item.audioItem.musicTrack");
      theObjects.push_back(o);
    }
    return theObjects;
  }

  // Sets the SystemUpdateID the answers carry.
  void SetSystemUpdateID(uint32_t aValue) {
    yrData theEvent[3] = {{kyrData_HeaderType, kyrData_HeaderProp, (1008u << 8) | 2u},
                          {kyrData_KindNumber, kyrData_PropNumber, aValue},
                          {kyrData_KindNumber, kyrData_PropNumber, 0}};
    CDS_PostPluginEvent(mCDS.get(), theEvent);
    CDSLocalBrowseQueryResponse_Delete(CDS_Browse(mCDS.get(), nullptr, "0", 1, "*", 0, 0, ""));  // queue drained
  }

  ServerTestFiles mFiles;
  MediaServerConfig mConfig;
  yrPropertyList* mEnvironment = yrPropertyList_New();
  FakeServiceBus mSBus;
  TestParts mParts;
  CDSTestPluginHook mHook{};
  std::unique_ptr<ContentDirectoryServer> mCDS;
  std::atomic<int> mNestedBrowseError{-1};

  ILibBaseChain* mChain = nullptr;
  ILibWebServer* mServer = nullptr;
  unsigned short mPort = 0;
  std::thread mThread;
  std::mutex mLock;
  std::condition_variable mChanged;
  std::vector<int> mResults;
  int mDisconnects = 0;
  ILibWebServer_Session* mHeld = nullptr;
  std::vector<uint32_t> mFilterBits;
};

TEST_F(CDSBrowseAnswerTest, EnvelopesChunkByChunk) {
  SetSystemUpdateID(42);
  struct Case {
    const char* mPath;
    const char* mBody;
    std::vector<std::string> mChunks;
  };
  const Case kCases[] = {
      // Empty: the children of an item.
      {"/browse", "tst/1\nBrowseDirectChildren\n*\n0\n0\n",
       {Start("Browse", "Result", true), End("Browse", 0, 0, 42)}},
      // Small answers: the objects travel with the end of the envelope.
      {"/browse", "tst/1\nbrowsemetadata\ndc:title,res\n0\n0\n+dc:title,-dc:date",
       {Start("Browse", "Result", false), Item(1) + End("Browse", 1, 1, 42)}},
      {"/browse", "0\nBrowseDirectChildren\n*\n0\n0\n",
       {Start("Browse", "Result", true), Item(0) + Item(1) + Item(2) + End("Browse", 3, 3, 42)}},
      {"/browse", "0\nBrowseDirectChildren\n\n1\n1\n", {Start("Browse", "Result", false), Item(1) + End("Browse", 1, 3, 42)}},
      {"/search", "0\nupnp:class derivedfrom \"object.item\"\n@dlna:dlnaManaged\n0\n2\n",
       {Start("Search", "Result", true), Item(0) + Item(1) + End("Search", 2, 3, 42)}},
      {"/search", "tst/1\n*\n*\n0\n0\n", {Start("Search", "Result", true), End("Search", 0, 0, 42)}},
      {"/ffq", "tst/ffq\n", {Start("FreeFormQuery", "QueryResult", false), FFQEnd(42)}},
      {"/ffq", "tst/ffq\n<a x=\"1\"/>", {Start("FreeFormQuery", "QueryResult", false), "&lt;a x=&quot;1&quot;/&gt;", FFQEnd(42)}},
      {"/ffq", "tst/ffq\na&b|<c>|d",
       {Start("FreeFormQuery", "QueryResult", false), "a&amp;b", "&lt;c&gt;", "d", FFQEnd(42)}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.mPath) + " " + c.mBody);
    const Answer theAnswer = Post(c.mPath, c.mBody);
    EXPECT_EQ(0u, theAnswer.mHead.rfind("HTTP/1.1 200 OK\r\n", 0)) << theAnswer.mHead;
    EXPECT_NE(std::string::npos, theAnswer.mHead.find("Transfer-Encoding: chunked\r\n")) << theAnswer.mHead;
    EXPECT_NE(std::string::npos, theAnswer.mHead.find("Content-Type: text/xml; charset=\"utf-8\"\r\n"));
    EXPECT_TRUE(theAnswer.mfComplete);
    EXPECT_EQ(c.mChunks, theAnswer.mChunks);
  }
}

// Faults go out as a whole HTTP 500 answer, before any 200 header.
TEST_F(CDSBrowseAnswerTest, FaultsBeforeTheHeader) {
  struct Case {
    const char* mPath;
    const char* mBody;
    const char* mUserAgent;
    int mCode;
    const char* mText;
  };
  const Case kCases[] = {
      {"/browse", "0\nFoo\n*\n0\n0\n", "UA/1", 402, "Invalid value specified for BrowseFlag"},
      {"/browse", "0\nBrowseMetadata\n*\n0\n0\ndc:title", "UA/1", 709, "Unsupported or invalid sort criteria"},
      {"/search", "0\n*\n*\n0\n0\n+dc:title,dc:date", "UA/1", 709, "Unsupported or invalid sort criteria"},
      {"/ffq", "tst/1\nx", "UA/1", 701, "ObjectID does not exist"},
      {"/browse", "abc\nBrowseMetadata\n*\n0\n0\n", "UA/1", 701, "ObjectID does not exist"},
      {"/browse", "tst/9\nBrowseMetadata\n*\n0\n0\n", "UA/1", 701, "ObjectID does not exist"},
      {"/search", "abc\n*\n*\n0\n0\n", "UA/1", 710,
       "The specified ObjectID or ContainerID identifies an object that is not a container"},
      {"/browse", "0\nBrowseDirectChildren\n*\n0\n0\n", "Denied/2", 715,
       "Cannot access the specified resource: You are not autorized"},
      {"/ffq", "tst/ffq\nfail", "UA/1", 720, "Action failed. Internal error encountered"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.mPath) + " " + c.mBody);
    const Answer theAnswer = Post(c.mPath, c.mBody, c.mUserAgent);
    EXPECT_EQ(0u, theAnswer.mHead.rfind("HTTP/1.1 500 Internal\r\n", 0)) << theAnswer.mHead;
    EXPECT_TRUE(theAnswer.mfComplete);
    EXPECT_EQ(Fault(c.mCode, c.mText), theAnswer.mBody);
  }
  // The entry answered the first four itself; the rest went to the query thread (whose answer may
  // arrive before the entry has returned).
  std::unique_lock<std::mutex> theLock(mLock);
  mChanged.wait_for(theLock, std::chrono::seconds(5), [this] { return mResults.size() == 9; });
  EXPECT_EQ((std::vector<int>{402, 709, 709, 701, 0, 0, 0, 0, 0}), mResults);
}

// With sizes switched off in the server's settings, no query that reaches the plug-in asks for the
// size, whatever the filter and whichever road the query took; other bits stay as the filter asks.
TEST_F(CDSBrowseAnswerTest, SizeBitNeverReachesThePluginWhenSizesAreOff) {
  mHook.mOnQuery = &CDSBrowseAnswerTest::OnPluginQuery;
  for (const bool fProvideSize : {true, false}) {
    SCOPED_TRACE(fProvideSize ? "sizes on" : "sizes off");
    mCDS.reset();
    mFiles.WriteReadOnly(kMediaServerConfig_ServerIniName, std::string("[Plugins]\nPath=") + CDS_TEST_PLUGIN_DIR +
                                                               (fProvideSize ? "\n" : "\n[UPnP]\nProvideSize=0\n"));
    ASSERT_TRUE(mConfig.Load());
    mCDS.reset(new ContentDirectoryServer(nullptr, &mSBus, &mConfig, mEnvironment));
    ASSERT_EQ(0, mCDS->Setup());
    mCDS->Execute();
    for (const char* theFilter : {"*", "res@size", "res,res@size,res@duration", "dc:title,res@bitrate"}) {
      SCOPED_TRACE(theFilter);
      const uint32_t theAsked = CDSDIDLConverter::GetFilterBitString(theFilter);
      const uint32_t theExpected = fProvideSize ? theAsked : theAsked & ~static_cast<uint32_t>(CDSFilter_Size);
      const std::string theArguments = std::string("\n") + theFilter + "\n0\n0\n";
      EXPECT_TRUE(Post("/browse", "tst/1\nBrowseMetadata" + theArguments).mfComplete);
      EXPECT_TRUE(Post("/search", "0\n*" + theArguments).mfComplete);
      CDSLocalBrowseQueryResponse_Delete(CDS_Browse(mCDS.get(), nullptr, "tst/1", 1, theFilter, 0, 0, ""));
      EXPECT_EQ(std::vector<uint32_t>(3, theExpected), TakeFilterBits());
    }
  }
  // The filters above do ask for the size.
  EXPECT_NE(0u, CDSDIDLConverter::GetFilterBitString("res@size") & CDSFilter_Size);
}

// A failure after the 200 header can no longer be a fault: the transfer breaks off without its final chunk.
TEST_F(CDSBrowseAnswerTest, FailureAfterTheHeaderBreaksTheTransfer) {
  const Answer theAnswer = Post("/ffq", "tst/ffq\nabc|fail");
  EXPECT_EQ(0u, theAnswer.mHead.rfind("HTTP/1.1 200 OK\r\n", 0)) << theAnswer.mHead;
  EXPECT_EQ((std::vector<std::string>{Start("FreeFormQuery", "QueryResult", false), "abc"}), theAnswer.mChunks);
  EXPECT_FALSE(theAnswer.mfComplete);
  EXPECT_TRUE(theAnswer.mfClosed);
}

TEST_F(CDSBrowseAnswerTest, LocalBrowseFromTheQueryThreadIsRefusedAtOnce) {
  const Answer theAnswer = Post("/browse", "tst/2\nBrowseMetadata\n*\n0\n0\n");
  EXPECT_TRUE(theAnswer.mfComplete);
  EXPECT_EQ(501, mNestedBrowseError.load());
  // From any other thread it works.
  CDSLocalBrowseQueryResponse* theResponse = CDS_Browse(mCDS.get(), nullptr, "0", 0, "*", 0, 0, "");
  EXPECT_EQ(0, theResponse->mErrorCode);
  EXPECT_EQ(3u, theResponse->mNumberReturned);
  CDSLocalBrowseQueryResponse_Delete(theResponse);
  theResponse = CDS_Browse(mCDS.get(), nullptr, "0", 0, "*", 0, 0, "dc:title");
  EXPECT_EQ(709, theResponse->mErrorCode);
  CDSLocalBrowseQueryResponse_Delete(theResponse);
}

// A large answer goes out in batches of at least kCDSDIDLBatchBytes, byte for byte the answer of one
// chunk per object.
TEST_F(CDSBrowseAnswerTest, LargeAnswersGoOutInBatches) {
  LoopbackClient theClient(mPort);
  ILibWebServer_Session* theSession = HoldSession(theClient);
  ASSERT_NE(nullptr, theSession);
  CDSDIDLBrowseQuery* theQuery = NewBrowseQuery(theSession);
  CDSPluginResponse theCounters = {0, 0, 0, nullptr};
  // Objects of about 180 bytes: enough for four batches and a rest.
  const int kCount = static_cast<int>(4 * kCDSDIDLBatchBytes / 150);
  std::vector<CDSObject*> theObjects = Objects(kCount);
  std::string theExpected = Start("Browse", "Result", false);
  for (int i = 0; i < kCount; ++i) {
    theQuery->Response(theObjects[static_cast<size_t>(i)], &theCounters);
    theExpected += Item(i);
  }
  theQuery->ResponseFinished(kCount, kCount, 5);
  theQuery->Done();
  theExpected += End("Browse", kCount, kCount, 5);
  const Answer theAnswer = ReadAnswer(theClient);
  EXPECT_TRUE(theAnswer.mfComplete);
  std::string theBody;
  for (const std::string& theChunk : theAnswer.mChunks) theBody += theChunk;
  EXPECT_EQ(theExpected, theBody);
  ASSERT_GT(theAnswer.mChunks.size(), 3u);
  for (size_t i = 1; i + 1 < theAnswer.mChunks.size(); ++i) EXPECT_GE(theAnswer.mChunks[i].size(), kCDSDIDLBatchBytes) << i;
  for (CDSObject* o : theObjects) CDSObject_Delete(o);
}

// The client leaves after the answer began: nothing more is written, later objects still count, and
// the session reference goes exactly once (the sanitizer run catches a second release or a leak).
// A client that does not read holds up nobody: its answer (far more than the socket takes) is handed
// over without waiting, another client is answered meanwhile through the query thread, and the slow
// client still gets every byte once it reads.
TEST_F(CDSBrowseAnswerTest, SlowClientHoldsUpNobody) {
  SetSystemUpdateID(7);
  LoopbackClient theSlow(mPort);
  ILibWebServer_Session* theSession = HoldSession(theSlow);
  ASSERT_NE(nullptr, theSession);
  CDSDIDLBrowseQuery* theQuery = NewBrowseQuery(theSession);
  CDSPluginResponse theCounters = {0, 0, 0, nullptr};
  const int kCount = 40000;  // about 7 MB
  std::vector<CDSObject*> theObjects = Objects(kCount);
  std::string theExpected = Start("Browse", "Result", false);
  const auto theBegin = Clock::now();
  for (int i = 0; i < kCount; ++i) {
    theQuery->Response(theObjects[static_cast<size_t>(i)], &theCounters);
    theExpected += Item(i);
  }
  theQuery->ResponseFinished(kCount, kCount, 7);
  theQuery->Done();
  EXPECT_LT(Clock::now() - theBegin, std::chrono::seconds(5));
  theExpected += End("Browse", kCount, kCount, 7);
  for (CDSObject* o : theObjects) CDSObject_Delete(o);

  const Answer theOther = Post("/browse", "tst/1\nBrowseMetadata\ndc:title\n0\n0\n");
  EXPECT_TRUE(theOther.mfComplete);
  ASSERT_FALSE(theOther.mChunks.empty());
  EXPECT_NE(std::string::npos, theOther.mChunks.back().find("<TotalMatches>1</TotalMatches>"));

  const Answer theAnswer = ReadAnswer(theSlow);
  EXPECT_TRUE(theAnswer.mfComplete);
  std::string theBody;
  for (const std::string& theChunk : theAnswer.mChunks) theBody += theChunk;
  EXPECT_EQ(theExpected.size(), theBody.size());
  EXPECT_TRUE(theExpected == theBody);
}

TEST_F(CDSBrowseAnswerTest, ClientLeavingAfterTheAnswerBegan) {
  LoopbackClient theClient(mPort);
  ILibWebServer_Session* theSession = HoldSession(theClient);
  ASSERT_NE(nullptr, theSession);
  CDSDIDLBrowseQuery* theQuery = NewBrowseQuery(theSession);
  const CDSQueryInfo* q = theQuery->GetQueryInfo();
  CDSPluginResponse theCounters = {0, 0, 0, nullptr};
  // The header and the envelope's start wait for the first block of objects and leave with it.
  const int kObjects = 400;
  const int kFirstBlock = static_cast<int>(kCDSDIDLBatchBytes / Item(0).size()) + 1;
  std::vector<CDSObject*> theObjects = Objects(kObjects);
  theQuery->Response(theObjects[0], &theCounters);
  EXPECT_FALSE(theClient.Readable(100));
  for (int i = 1; i < kFirstBlock; ++i) theQuery->Response(theObjects[i], &theCounters);
  const Answer theFirst = ReadAnswer(theClient, 1);
  EXPECT_EQ((std::vector<std::string>{Start("Browse", "Result", false)}), theFirst.mChunks);
  theClient.Close();
  {
    std::unique_lock<std::mutex> theLock(mLock);
    ASSERT_TRUE(mChanged.wait_for(theLock, std::chrono::seconds(5), [this] { return mDisconnects == 1; }));
  }
  for (int i = kFirstBlock; i < kObjects; ++i) theQuery->Response(theObjects[i], &theCounters);
  EXPECT_EQ(static_cast<uint32_t>(kObjects), theCounters.mNumberReturned);
  theQuery->ResponseFinished(kObjects, kObjects, 0);
  EXPECT_NE(0, q->mSessionError);
  theQuery->ResponseError(501, "late");  // already answered: nothing more, no second release
  theQuery->Done();
  for (CDSObject* o : theObjects) CDSObject_Delete(o);
}

}  // namespace

namespace {

TEST(CDSObjectIDFormat, ByTheShapeOfTheID) {
  struct Case {
    const char* mID;
    int mFormat;
  };
  for (const Case& c : {Case{"0", 1}, Case{"-abc", 2}, Case{"-ab", 0}, Case{"tmr/12", 3}, Case{"tmr", 0},
                        Case{"abcd", 0}, Case{"00", 0}, Case{nullptr, 0}})
    EXPECT_EQ(c.mFormat, ContentDirectoryServer::GetObjectIDFormat(c.mID)) << (c.mID != nullptr ? c.mID : "(null)");
}

}  // namespace
