// The content directory server end to end in one process: the test content plug-in (CDS_TestA and
// CDS_TestB, see fixtures/CDSTestPlugin.h) is loaded from a plug-in directory, installed, queried through
// the query thread and the plug-in manager, and the server is set up, fed events and shut down.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CDSCallbacks.h"
#include "CDSConverterManager.h"
#include "CDSHTTPStreamer.h"
#include "CDSLocalFileTask.h"
#include "CDSPPSManager.h"
#include "CDSPluginLoader.h"
#include "CDSPluginManager.h"
#include "CDSQuery.h"
#include "CDSRPManager.h"
#include "CDSRTManager.h"
#include "fixtures/CDSTestParts.h"
#include "ContentDirectoryServer.h"
#include "MediaServerConfig.h"
#include "UPnPIPAddressListManager.h"
#include "fixtures/FakeServiceBus.h"
#include "ServerTestFiles.h"
#include "TestJournal.h"
#include "fixtures/CDSTestPlugin.h"
#include "yrAsyncTaskManager.h"
#include "yrEnvironment.h"
#include "yrJSONMessageBuilder.h"
#include "yrLog.h"
#include "yrMemory.h"
#include "yrModule.h"
#include "yrPropertyList.h"

namespace {

void LogSink(int, int, const char*, int, const char* aText, void* aUserData) {
  static_cast<Journal*>(aUserData)->Add(aText);
}

// Lets a test hold the plug-in inside one query ("tst/1") until it says go.
struct QueryGate {
  std::mutex mLock;
  std::condition_variable mCondition;
  bool mfEntered = false;
  bool mfReleased = true;
  void Enter() {
    std::unique_lock<std::mutex> theLock(mLock);
    mfEntered = true;
    mCondition.notify_all();
    mCondition.wait_for(theLock, std::chrono::seconds(10), [this] { return mfReleased; });
  }
  bool WaitEntered() {
    std::unique_lock<std::mutex> theLock(mLock);
    return mCondition.wait_for(theLock, std::chrono::seconds(10), [this] { return mfEntered; });
  }
  void Release() {
    std::lock_guard<std::mutex> theLock(mLock);
    mfReleased = true;
    mCondition.notify_all();
  }
};

class FailingEngine : public DMSStreamingEngine {
public:
  int Setup() override { return -1; }
  void Go(int) override {}
  void Terminate() override {}
  int GetTransferAgentCount() const override { return 0; }
  yrStreamingEngine* GetEngine() override { return nullptr; }
};

class TestDevice : public RecordingUPnPDevice {
public:
  TestDevice(int aSetupResult, uint16_t aPort) : mSetupResult(aSetupResult), mPort(aPort) {}
  int Setup() override { return mSetupResult; }
  uint16_t GetWebServerPortNumber() override { return mPort; }

private:
  int mSetupResult;
  uint16_t mPort;
};

// The real transcoder manager, with the external address it is handed recorded.
class RecordingTranscoderManager : public CDSRTManager {
public:
  RecordingTranscoderManager(ContentDirectoryServer* aCDS, yrPropertyList* anEnvironment, Journal& aJournal)
      : CDSRTManager(aCDS, anEnvironment), mJournal(aJournal) {}
  void SetExternalIPInfo(uint32_t aGateway, uint32_t anExternalIP) override {
    mJournal.Add(std::to_string(aGateway) + "=" + std::to_string(anExternalIP));
    CDSRTManager::SetExternalIPInfo(aGateway, anExternalIP);
  }

private:
  Journal& mJournal;
};

class TestUploadManager : public RefusingUploadManager {
public:
  explicit TestUploadManager(int aSetupResult) : mSetupResult(aSetupResult) {}
  int Setup() override { return mSetupResult; }

private:
  int mSetupResult;
};

struct TestParts : ContentDirectoryParts {
  DMSStreamingEngine* NewStreamingEngine() override {
    return mfEngineFails ? new FailingEngine() : ContentDirectoryParts::NewStreamingEngine();
  }
  DMSHookSet* NewHookSet() override { return mHooks = new RecordingHookSet(); }
  DMSUPnPDevice* NewUPnPDevice(ContentDirectoryServer*, DMSHookSet*) override {
    return mDevice = new TestDevice(mDeviceSetup, mDevicePort);
  }
  DMSUploadManager* NewUploadManager(ContentDirectoryServer*) override { return new TestUploadManager(mUploadSetup); }
  DMSTranscoderManager* NewTranscoderManager(ContentDirectoryServer* aCDS, yrPropertyList* anEnvironment) override {
    return new RecordingTranscoderManager(aCDS, anEnvironment, mExternalIPs);
  }

  bool mfEngineFails = false;
  int mDeviceSetup = 0;
  uint16_t mDevicePort = 0;
  Journal mExternalIPs;  // "<gateway>=<external>", both in network order, as the transcoder manager got them
  int mUploadSetup = 0;
  RecordingHookSet* mHooks = nullptr;
  TestDevice* mDevice = nullptr;
};

class RecordingServiceBus : public FakeServiceBus {
public:
  void SendEvent(const char* anAddress, const char* aSenderID, const char* aJSON) override {
    mJournal.Add(std::string(anAddress) + "|" + aSenderID + "|" + aJSON);
  }
  Journal mJournal;
};

// Waiting requests (no chain: no time-out armed) that record how they end.
class RecordingLocalFileTask : public CDSLocalFileTask {
public:
  RecordingLocalFileTask(yrAsyncTaskManager* aManager, Journal& aJournal)
      : CDSLocalFileTask(aManager, "sbus-1", 30000), mJournal(aJournal) {}
  bool Perform() override { return true; }
  void TimeOut() override { mJournal.Add(std::to_string(GetToken()) + " timed out"); }
  void Done(CDSRPRequestInfo* anInfo, bool afExecuted) override {
    mJournal.Add(std::to_string(GetToken()) + " " + (anInfo != nullptr ? anInfo->mFilePath.c_str() : "(none)") +
                 (afExecuted ? " executed" : ""));
  }

private:
  Journal& mJournal;
};
class OtherTask : public yrAsyncTask {
public:
  OtherTask(yrAsyncTaskManager* aManager, Journal& aJournal) : yrAsyncTask(aManager, 30000), mJournal(aJournal) {}
  ~OtherTask() override { mJournal.Add(std::to_string(GetToken()) + " deleted"); }
  bool Perform() override { return true; }
  void TimeOut() override { mJournal.Add(std::to_string(GetToken()) + " timed out"); }

private:
  Journal& mJournal;
};

// A free-form query that records its answer.
class RecordingFreeFormQuery : public CDSFreeFormQuery {
public:
  RecordingFreeFormQuery(const char* anObjectID, Journal& aJournal) : CDSFreeFormQuery(CDSQueryInfo_New()), mJournal(aJournal) {
    mQueryInfo->mObjectID = yrStrDup(anObjectID);
    mQueryInfo->mQueryType = kCDSQueryType_FreeForm;
  }
  void ResponseData(const char*, uint32_t) override {}
  void ResponseFinished(uint32_t) override { mJournal.Add("ffq finished"); }
  void ResponseError(int aCode, const char* aMessage) override {
    mJournal.Add("ffq " + std::to_string(aCode) + " " + aMessage);
  }

private:
  Journal& mJournal;
};

std::vector<std::string> IDs(const CDSLocalBrowseQueryResponse* aResponse) {
  std::vector<std::string> theIDs;
  for (uint32_t i = 0; i < yrArray_GetCount(aResponse->mResponseArray); ++i) {
    const CDSObject* theObject = static_cast<const CDSObject*>(yrArray_Get(aResponse->mResponseArray, i));
    theIDs.push_back(CDSTag_GetString(theObject->mPropertyList, kCDSTag_ID));
  }
  return theIDs;
}

class ContentDirectoryServerTest : public ::testing::Test {
protected:
  void SetUp() override {
    ContentDirectoryParts_Set(&mParts);
    yrLog_SetSink(&LogSink, &mLog);
    mHook.mOnCall = &ContentDirectoryServerTest::OnPluginCall;
    mHook.mUserData = this;
    yrPropertyList_SetPointer(mEnvironment, "TestPlugin.Hook", &mHook);
    SetBrowsers("tst:10", "two:1,thr:5");
  }
  void TearDown() override {
    mCDS.reset();
    yrLog_SetSink(nullptr, nullptr);
    ContentDirectoryParts_Set(nullptr);
    yrPropertyList_Delete(mEnvironment);
  }

  static void OnPluginCall(void* aUserData, const char* aLibrary, const char* aWhat) {
    ContentDirectoryServerTest* theTest = static_cast<ContentDirectoryServerTest*>(aUserData);
    theTest->mPluginCalls.Add(std::string(aLibrary) + " " + aWhat);
    if (std::string(aWhat) == "tst/1") theTest->mGate.Enter();
  }

  void SetBrowsers(const char* anA, const char* aB) {
    yrPropertyList_SetString(mEnvironment, "TestPlugin.A.Browsers", anA);
    yrPropertyList_SetString(mEnvironment, "TestPlugin.B.Browsers", aB);
  }

  // Writes the server ini (plug-in directory first) and sets the server up.
  int Start(const std::string& anIni = "", const std::string& aPluginDir = CDS_TEST_PLUGIN_DIR) {
    mFiles.WriteReadOnly(kMediaServerConfig_ServerIniName, "[Plugins]\nPath=" + aPluginDir + "\n" + anIni);
    EXPECT_TRUE(mConfig.Load());
    mCDS.reset(new ContentDirectoryServer(nullptr, &mSBus, &mConfig, mEnvironment));
    return mCDS->Setup();
  }
  int StartAndRun(const std::string& anIni = "") {
    const int theResult = Start(anIni);
    if (theResult == 0) mCDS->Execute();
    return theResult;
  }

  CDSLocalBrowseQueryResponse* Browse(const char* anObjectID, bool afMetadata, uint32_t aStart = 0,
                                      uint32_t aCount = 0) {
    return CDS_Browse(mCDS.get(), nullptr, anObjectID, afMetadata ? 1 : 0, "*", aStart, aCount, "");
  }

  // Posts an event (number << 8 | part count) whose first parts are the values (a text part when aText
  // is set); further parts are zero numbers.
  void Post(uint32_t aNumber, uintptr_t aValue1 = 0, const char* aText = nullptr, uintptr_t aValue2 = 0,
            unsigned aPartCount = 2) {
    yrData theEvent[8] = {};
    theEvent[0] = {kyrData_HeaderType, kyrData_HeaderProp, (aNumber << 8) | aPartCount};
    for (unsigned i = 1; i < 8; ++i) theEvent[i] = {kyrData_KindNumber, kyrData_PropNumber, 0};
    theEvent[1].value = aValue1;
    theEvent[2].value = aValue2;
    if (aText != nullptr) theEvent[1] = {kyrData_KindText, kyrData_PropText, reinterpret_cast<uintptr_t>(aText)};
    CDS_PostPluginEvent(mCDS.get(), theEvent);
  }
  // Everything queued before has been handled once a browse comes back.
  void Sync() { CDSLocalBrowseQueryResponse_Delete(Browse("0", true)); }
  // The bus carried exactly one server event, aFunction about the file aPath.
  void ExpectOneServerEvent(const char* aFunction, const char* aPath) {
    const std::vector<std::string> theEvents = mSBus.mJournal.Get();
    ASSERT_EQ(1u, theEvents.size());
    ASSERT_EQ(0u, theEvents[0].find("|Server|"));
    yrJSONMessageBuilder theMessage;
    ASSERT_TRUE(theMessage.LoadFromJSON(theEvents[0].c_str() + strlen("|Server|")));
    EXPECT_EQ(yrCString(aFunction), theMessage.GetFunctionName());
    EXPECT_EQ(yrCString(aPath), theMessage.GetStringParameter("FilePath"));
  }

  ServerTestFiles mFiles;
  MediaServerConfig mConfig;
  yrPropertyList* mEnvironment = yrPropertyList_New();
  RecordingServiceBus mSBus;
  TestParts mParts;
  Journal mLog;
  Journal mPluginCalls;
  QueryGate mGate;
  CDSTestPluginHook mHook{};
  std::unique_ptr<ContentDirectoryServer> mCDS;
};

TEST_F(ContentDirectoryServerTest, SetupFailuresGiveTheirCodes) {
  enum class Fault { Thread, Engine, Device, Upload, PluginLoad };
  struct Case {
    Fault mFault;
    int mCode;
  };
  const std::filesystem::path theBrokenDir = mFiles.ReadOnly() / "broken-plugins";
  std::filesystem::create_directories(theBrokenDir);
  std::ofstream(theBrokenDir / "CDS_Broken.so") << "not a library";
  for (const Case& theCase : {Case{Fault::Thread, -101}, Case{Fault::Engine, -105}, Case{Fault::Device, -102},
                              Case{Fault::Upload, 77}, Case{Fault::PluginLoad, -1}}) {
    SCOPED_TRACE(static_cast<int>(theCase.mFault));
    mParts.mfEngineFails = theCase.mFault == Fault::Engine;
    mParts.mDeviceSetup = theCase.mFault == Fault::Device ? 3 : 0;
    mParts.mUploadSetup = theCase.mFault == Fault::Upload ? 77 : 0;
    mFiles.WriteReadOnly(kMediaServerConfig_ServerIniName,
                         "[Plugins]\nPath=" +
                             (theCase.mFault == Fault::PluginLoad ? theBrokenDir.string() : std::string(CDS_TEST_PLUGIN_DIR)) +
                             "\n");
    ASSERT_TRUE(mConfig.Load());
    mCDS.reset(new ContentDirectoryServer(nullptr, &mSBus, &mConfig, mEnvironment));
    if (theCase.mFault == Fault::Thread) {
      ASSERT_EQ(0, mCDS->ThreadCreate());  // the server's own create then fails
    }
    EXPECT_EQ(theCase.mCode, mCDS->Setup());
    EXPECT_EQ(theCase.mFault == Fault::PluginLoad,
              mLog.Contains("ContentDirectoryServer::Setup: At least, 1 plugin can't be load, Exiting..."));
    mCDS->Terminate();
    mCDS.reset();
  }
}

TEST_F(ContentDirectoryServerTest, SetupPublishesStatesFiltersAndProtocolInfo) {
  ASSERT_EQ(0, Start("[UPnP]\nProvideDuration=0\nProvideSize=0\n[Special]\nSearch=1\n"));
  EXPECT_EQ(0x24000u, mCDS->GetGoldenDMSFilter());
  EXPECT_TRUE(mParts.mHooks->HasFeature(kCDSHookFeature_NoHTTPContentLength));
  EXPECT_TRUE(mParts.mHooks->HasFeature(kCDSHookFeature_Search));
  EXPECT_FALSE(mParts.mHooks->HasFeature(kCDSHookFeature_Upload));
  EXPECT_EQ(yrCString("0"), mParts.mDevice->GetState(DMSStateVariable::CM_CurrentConnectionIDs));
  EXPECT_EQ(yrCString("0"), mParts.mDevice->GetState(DMSStateVariable::Registrar_ValidationSucceededUpdateID));
  EXPECT_TRUE(mCDS->GetCurrentConnectionInfo(nullptr, 0).IsEmpty());
  EXPECT_EQ(yrCString("dc:title,dc:creator,dc:date,upnp:album,upnp:genre"), mCDS->GetSortCapabilities(nullptr));

  // Both libraries registered the same list once: a DASH entry without DLNA flags, MP3 as DLNA 1.5.
  const yrCString theSource = mParts.mDevice->GetState(DMSStateVariable::CM_SourceProtocolInfo);
  EXPECT_EQ(theSource, mCDS->GetSourceProtocolInfo());
  const yrStringList theEntries = yrStringList::Split(theSource.c_str(), ',');
  ASSERT_EQ(2u, theEntries.GetCount()) << theSource;
  EXPECT_TRUE(theEntries[0].StartsWith("http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_FLAGS=")) << theSource;
  EXPECT_EQ(yrCString("http-get:*:application/dash+xml:DLNA.ORG_PN=DASH_MPD"), theEntries[1]);
  EXPECT_TRUE(mCDS->SourceProtocolInfoListHasPN("MP3"));

  char theAddress[40];
  snprintf(theAddress, sizeof(theAddress), "%p", static_cast<void*>(mCDS.get()));
  EXPECT_STREQ(theAddress, yrEnvironment_Get("gCDSHandler"));
}

// Install in name order, a failed install drops its library (the next one moves to its index), run
// once after the thread started, uninstall at shut-down; a library switched off is never opened.
TEST_F(ContentDirectoryServerTest, PluginLibrariesLifeCycle) {
  struct Case {
    const char* mIni;
    uint32_t mInstallErrorA;
    size_t mInstalled;
    std::vector<std::string> mCalls;
  };
  const Case theCases[] = {
      {"", 0, 2, {"A Install", "B Install", "A Execute", "B Execute", "B Uninstall", "A Uninstall"}},
      {"", 5, 1, {"A Install", "A Uninstall", "B Install", "B Execute", "B Uninstall"}},
      {"[Plugins]\nTestB=0\n", 0, 1, {"A Install", "A Execute", "A Uninstall"}},
  };
  for (const Case& theCase : theCases) {
    SCOPED_TRACE(theCase.mInstallErrorA);
    mPluginCalls.mCalls.clear();
    yrPropertyList_SetUInt32(mEnvironment, "TestPlugin.A.InstallError", theCase.mInstallErrorA);
    mFiles.WriteReadOnly(kMediaServerConfig_ServerIniName,
                         std::string("[Plugins]\nPath=") + CDS_TEST_PLUGIN_DIR + "\n" + theCase.mIni);
    ASSERT_TRUE(mConfig.Load());
    mCDS.reset(new ContentDirectoryServer(nullptr, &mSBus, &mConfig, mEnvironment));
    ASSERT_EQ(0, mCDS->Setup());
    mCDS->Execute();
    EXPECT_EQ(theCase.mInstalled, mCDS->GetPluginLoader()->GetPluginCount());
    if (theCase.mInstallErrorA != 0) {
      EXPECT_TRUE(mLog.Contains("Cannot install plugin '" + std::string(CDS_TEST_PLUGIN_DIR) +
                                "/CDS_TestA.so' (error = 5)"));
      EXPECT_NE(std::string::npos,
                std::string(mCDS->GetPluginLoader()->GetPluginHandler(0)->GetPath()).find("CDS_TestB.so"));
      EXPECT_EQ(nullptr, CDS_GetBrowser(mCDS.get(), "tst", nullptr));
    }
    mCDS->Terminate();
    mCDS.reset();
    EXPECT_EQ(theCase.mCalls, mPluginCalls.Get());
  }
}

TEST_F(ContentDirectoryServerTest, BrowsesRunThroughTheQueryThreadAndThePlugins) {
  ASSERT_EQ(0, StartAndRun());
  struct Case {
    const char* mObjectID;
    bool mfMetadata;
    uint32_t mStart;
    uint32_t mCount;
    int mError;
    std::vector<std::string> mIDs;
    uint32_t mTotal;
  };
  const Case theCases[] = {
      {"0", false, 0, 12, 0, {"tst/0", "tst/1", "tst/2", "tst/3", "tst/4", "tst/5", "tst/6", "tst/7", "tst/8",
                              "tst/9", "two/0", "thr/0"}, 16},
      // Windows across browsers of 10, 1 and 5 matches: each browser skips only its own part of the start.
      {"0", false, 12, 2, 0, {"thr/1", "thr/2"}, 16},
      // A count of 0 has no limit, also across browsers.
      {"0", false, 10, 0, 0, {"two/0", "thr/0", "thr/1", "thr/2", "thr/3", "thr/4"}, 16},
      {"tst/3", true, 0, 0, 0, {"tst/3"}, 1},
      {"tst/3", false, 0, 0, 0, {}, 0},
      {"-thrx", true, 0, 0, 0, {"thr/0"}, 1},
      {"-nonex", true, 0, 0, 701, {}, 0},
      {"zzz/1", true, 0, 0, 701, {}, 0},
      {"tst/99", true, 0, 0, 701, {}, 0},
      {"abcd", true, 0, 0, 701, {}, 0},
  };
  for (const Case& theCase : theCases) {
    SCOPED_TRACE(std::string(theCase.mObjectID) + " start " + std::to_string(theCase.mStart));
    CDSLocalBrowseQueryResponse* theResponse = Browse(theCase.mObjectID, theCase.mfMetadata, theCase.mStart, theCase.mCount);
    ASSERT_NE(nullptr, theResponse);
    EXPECT_EQ(theCase.mError, theResponse->mErrorCode);
    EXPECT_EQ(theCase.mIDs, IDs(theResponse));
    if (theCase.mError == 0) {
      EXPECT_EQ(theCase.mIDs.size(), theResponse->mNumberReturned);
      EXPECT_EQ(theCase.mTotal, theResponse->mTotalMatches);
    }
    CDSLocalBrowseQueryResponse_Delete(theResponse);
  }

  // The root container itself: the server's own object with all browsers' root children counted.
  CDSLocalBrowseQueryResponse* theRoot = Browse("0", true);
  ASSERT_EQ(1u, yrArray_GetCount(theRoot->mResponseArray));
  const CDSObject* theObject = static_cast<const CDSObject*>(yrArray_Get(theRoot->mResponseArray, 0));
  EXPECT_EQ(16u, theObject->mChildCount);
  EXPECT_EQ(kCDSObjectFlag_Restricted | kCDSObjectFlag_Searchable, theObject->mFlags);
  EXPECT_STREQ("Sorvane Server", CDSTag_GetString(theObject->mPropertyList, kCDSTag_Title));
  EXPECT_STREQ("-1", CDSTag_GetString(theObject->mPropertyList, kCDSTag_ParentID));
  EXPECT_EQ(1u, theRoot->mNumberReturned);
  EXPECT_EQ(1u, theRoot->mTotalMatches);
  CDSLocalBrowseQueryResponse_Delete(theRoot);
}

TEST_F(ContentDirectoryServerTest, PluginEventsChangeTheUpdateIDs) {
  ASSERT_EQ(0, StartAndRun("[Upload]\nNotify=1\n"));
  Post(kCDSEvent_SystemUpdateID);
  Post(kCDSEvent_SystemUpdateID, 0, nullptr, 0, 5);  // the low byte is not part of the number
  Post(1009);
  Post(999);
  Sync();
  EXPECT_EQ(2u, mCDS->GetSystemUpdateID());
  EXPECT_EQ(yrCString("2"), mParts.mDevice->GetState(DMSStateVariable::CDS_SystemUpdateID));

  Post(kCDSEvent_SetSystemUpdateID, 41);
  Post(kCDSEvent_ContainerUpdateID, 0, nullptr, 7);  // no container text: ignored
  Post(kCDSEvent_UploadNew);                          // no path: ignored
  Post(kCDSEvent_Updating, 1);
  std::string thePath = "/media/up/a.jpg";
  Post(kCDSEvent_ContainerUpdateID, 0, "c1", 7);
  Post(kCDSEvent_UploadNew, 0, thePath.c_str());
  thePath.assign("overwritten at once: the event keeps its own copy");
  Sync();
  EXPECT_EQ(41u, mCDS->GetSystemUpdateID());
  EXPECT_EQ(yrCString("c1,7"), mParts.mDevice->GetState(DMSStateVariable::CDS_ContainerUpdateIDs));
  EXPECT_EQ(yrCString("updating=1"), mParts.mDevice->GetState(DMSStateVariable::X_ServiceManager_ServiceManagerInfo));
  ExpectOneServerEvent("ServerUploadNew", "/media/up/a.jpg");
}

TEST_F(ContentDirectoryServerTest, UploadEventsNeedNotifyOn) {
  ASSERT_EQ(0, StartAndRun());
  Post(kCDSEvent_UploadNew, 0, "/media/a.jpg");
  Post(kCDSEvent_UploadDestroyed, 0, "/media/a.jpg");
  Sync();
  EXPECT_TRUE(mSBus.mJournal.Get().empty());
}

// Events from another thread are handled in order on the query thread: the registrar's update IDs
// count up, and a destroyed upload is told on the bus when notification is on.
TEST_F(ContentDirectoryServerTest, RegistrarAndUploadDestroyEvents) {
  ASSERT_EQ(0, StartAndRun("[Upload]\nNotify=1\n"));
  std::thread thePoster([this] {
    Post(kCDSEvent_AuthorizationGranted);
    Post(kCDSEvent_AuthorizationDenied);
    Post(kCDSEvent_AuthorizationGranted);
    Post(kCDSEvent_UploadDestroyed, 0, "/media/up/gone.jpg");
    Post(kCDSEvent_Nothing, 0, "/media/up/other.jpg");
  });
  thePoster.join();
  Sync();
  EXPECT_EQ(yrCString("2"), mParts.mDevice->GetState(DMSStateVariable::Registrar_AuthorizationGrantedUpdateID));
  EXPECT_EQ(yrCString("1"), mParts.mDevice->GetState(DMSStateVariable::Registrar_AuthorizationDeniedUpdateID));
  EXPECT_EQ(0u, mCDS->GetSystemUpdateID());
  ExpectOneServerEvent("ServerUploadDestroy", "/media/up/gone.jpg");
}

// Plug-ins find the device's web-server port and the streaming engine in the environment list.
TEST_F(ContentDirectoryServerTest, SetupPutsThePortAndTheEngineInTheEnvironment) {
  mParts.mDevicePort = 49234;
  ASSERT_EQ(0, Start());
  uint32_t thePort = 0;
  EXPECT_TRUE(yrPropertyList_GetUInt32(mEnvironment, "CDSPortNumber", &thePort));
  EXPECT_EQ(49234u, thePort);
  void* theEngine = nullptr;
  EXPECT_TRUE(yrPropertyList_GetPointer(mEnvironment, "StreamingEngine", &theEngine));
  ASSERT_NE(nullptr, mCDS->GetStreamingEngine()->GetEngine());
  EXPECT_EQ(static_cast<void*>(mCDS->GetStreamingEngine()->GetEngine()), theEngine);
}

// "<gateway>=<external>" in dotted form reaches the transcoder manager only when both addresses read as
// non-zero IPv4 addresses.
TEST_F(ContentDirectoryServerTest, ExternalAddressNeedsTwoValidAddresses) {
  ASSERT_EQ(0, Start());
  // An address in network order from its four bytes, as sessions give them.
  auto Address = [](uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    const uint8_t theBytes[4] = {a, b, c, d};
    uint32_t theAddress = 0;
    memcpy(&theAddress, theBytes, sizeof(theAddress));
    return std::to_string(theAddress);
  };
  struct Case {
    const char* mText;
    std::string mPassed;  // "" when nothing reaches the manager
  };
  const Case kCases[] = {
      {"192.168.1.1=203.0.113.7", Address(192, 168, 1, 1) + "=" + Address(203, 0, 113, 7)},
      {"10.0.0.138=198.51.100.255", Address(10, 0, 0, 138) + "=" + Address(198, 51, 100, 255)},
      {"gw=ext", ""},
      {"0.0.0.0=203.0.113.7", ""},
      {"192.168.1.1=0.0.0.0", ""},
      {"192.168.1.1=", ""},
      {"=203.0.113.7", ""},
      {"192.168.1.1", ""},
      {"", ""},
      {nullptr, ""},
      {"192.168.1=203.0.113.7", ""},
      {"192.168.1.1=203.0.113.7.5", ""},
      {"192.168.1.256=203.0.113.7", ""},
      {"192.168.1.1=203.0.113.x", ""},
      {"192.168..1=203.0.113.7", ""},
      {"192.168.1.1=203.0.113.7=1.2.3.4", ""},
  };
  for (const Case& theCase : kCases) {
    SCOPED_TRACE(theCase.mText != nullptr ? theCase.mText : "(null)");
    mParts.mExternalIPs.mCalls.clear();
    mCDS->SetExternalIPInfo(theCase.mText);
    EXPECT_EQ(theCase.mPassed.empty() ? std::vector<std::string>{} : std::vector<std::string>{theCase.mPassed},
              mParts.mExternalIPs.Get());
  }
}

// A query runs inside the plug-in while the server stops: it completes, the one queued behind it is
// finished unexecuted (its waiter wakes with 501), and the plug-ins are unloaded only afterwards.
TEST_F(ContentDirectoryServerTest, ShutDownWhileAQueryRuns) {
  ASSERT_EQ(0, StartAndRun());
  mGate.mfReleased = false;
  CDSLocalBrowseQueryResponse* theRunning = nullptr;
  CDSLocalBrowseQueryResponse* theQueued = nullptr;
  std::thread theFirst([&] { theRunning = Browse("tst/1", true); });
  ASSERT_TRUE(mGate.WaitEntered());
  std::atomic<bool> fSecondCalled{false};
  std::thread theSecond([&] {
    fSecondCalled = true;
    theQueued = Browse("tst/2", true);
  });
  // The second browse is queued once its thread has handed it over.
  const auto theDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((!fSecondCalled || mCDS->GetQueryCount() == 0) && std::chrono::steady_clock::now() < theDeadline)
    std::this_thread::yield();
  ASSERT_EQ(1u, mCDS->GetQueryCount());

  std::thread theStopper([&] { mCDS->Terminate(); });
  while (!mCDS->IsStopped() && std::chrono::steady_clock::now() < theDeadline) std::this_thread::yield();
  EXPECT_FALSE(mPluginCalls.Contains("Uninstall"));
  mGate.Release();
  theStopper.join();
  theFirst.join();
  theSecond.join();

  ASSERT_NE(nullptr, theRunning);
  EXPECT_EQ(0, theRunning->mErrorCode);
  EXPECT_EQ(std::vector<std::string>{"tst/1"}, IDs(theRunning));
  ASSERT_NE(nullptr, theQueued);
  EXPECT_EQ(501, theQueued->mErrorCode);
  EXPECT_FALSE(mPluginCalls.Contains("A tst/2"));
  EXPECT_TRUE(mPluginCalls.Contains("A Uninstall"));
  CDSLocalBrowseQueryResponse_Delete(theRunning);
  CDSLocalBrowseQueryResponse_Delete(theQueued);

  // After the stop a browse is answered at once, unexecuted.
  CDSLocalBrowseQueryResponse* theLate = Browse("tst/2", true);
  EXPECT_EQ(501, theLate->mErrorCode);
  CDSLocalBrowseQueryResponse_Delete(theLate);
}

TEST_F(ContentDirectoryServerTest, PluginCallsAndFallBacks) {
  ASSERT_EQ(0, StartAndRun());
  CDSPluginManager* theManager = mCDS->GetCDSPluginManager();
  CDSPluginHandler* theHandler = nullptr;
  CDSBrowserHandler theBrowser = theManager->Get("tst", &theHandler);
  ASSERT_NE(nullptr, theBrowser);
  EXPECT_EQ(nullptr, theManager->Get("TST"));

  // Null texts reach the plug-in as "".
  EXPECT_EQ(yrCString("|"), theHandler->GetConfigProperty(theBrowser, nullptr, nullptr));
  theHandler->SetConfigProperty(theBrowser, "p", nullptr, nullptr);
  mCDS->HandlePathContentChanged("/media/new");
  EXPECT_TRUE(mPluginCalls.Contains("A Set p||"));
  EXPECT_TRUE(mPluginCalls.Contains("B PathChanged /media/new"));

  // Upload operations: the plug-in's heap error, its null (720), and unknown plug-ins.
  struct Case {
    const char* mPluginID;
    int mOperation;
    int mCode;
    const char* mText;
  };
  for (const Case& theCase : {Case{"tst", kCDSOCM_DestroyObject, 713, "x"},
                              Case{"tst", kCDSOCM_CreateContainer, 720, "Cannot process the request"},
                              Case{"zzz", kCDSOCM_DestroyObject, 701, "No such object"},
                              Case{"zzz", kCDSOCM_UpdateObject, 701, "No such object"},
                              Case{"zzz", kCDSOCM_CreateContainer, 710, "No such container"},
                              Case{"", kCDSOCM_DestroyObject, 713, "x"}}) {
    CDSOCMOperation theOperation{};
    theOperation.mOperationID = theCase.mOperation;
    theOperation.mPluginID = theCase.mPluginID;
    const yrError theError = theManager->PerformOCMOperation(&theOperation);
    EXPECT_EQ(theCase.mCode, theError.GetCode()) << theCase.mPluginID << " " << theCase.mOperation;
    EXPECT_EQ(yrCString(theCase.mText), theError.GetText());
  }

  // Free-form queries: library B has no free-form entry (501); A knows no such container, and no
  // browser has the ID "zzz" (701).
  mCDS->AddCDSQuery(new RecordingFreeFormQuery("two/1", mPluginCalls));
  mCDS->AddCDSQuery(new RecordingFreeFormQuery("tst/1", mPluginCalls));
  mCDS->AddCDSQuery(new RecordingFreeFormQuery("zzz/1", mPluginCalls));
  // Local-file lookups go through each library's resource providers.
  // The answer goes to the waiting task with that token; a task of another kind is ended unanswered,
  // a token nobody waits on finds nothing.
  yrAsyncTaskManager theTasks;
  Journal theAnswers;
  std::vector<unsigned> theTokens;
  for (yrAsyncTask* theTask : std::initializer_list<yrAsyncTask*>{new RecordingLocalFileTask(&theTasks, theAnswers),
                                                                  new RecordingLocalFileTask(&theTasks, theAnswers),
                                                                  new OtherTask(&theTasks, theAnswers),
                                                                  new RecordingLocalFileTask(&theTasks, theAnswers),
                                                                  new RecordingLocalFileTask(&theTasks, theAnswers)}) {
    theTokens.push_back(theTask->GetToken());
    theTasks.AddTask(theTask);
  }
  mCDS->GetLocalURIOfURI(&theTasks, "http://10.0.0.1:9000/thr/music/a.mp3", theTokens[0]);
  mCDS->GetLocalURIOfURI(&theTasks, "/nobody/a.mp3", theTokens[1]);
  mCDS->GetLocalURIOfURI(&theTasks, "http://10.0.0.1:9000/thr/music/a.mp3", theTokens[2]);
  mCDS->GetLocalURIOfURI(&theTasks, "http://10.0.0.1:9000/thr/music/a.mp3", theTokens[0]);
  // The path is decoded as a GET of it would be; one that decodes to a NUL names no file.
  mCDS->GetLocalURIOfURI(&theTasks, "http://10.0.0.1:9000/thr/My%20Music/a%20b%25.mp3?x=%20#y", theTokens[3]);
  mCDS->GetLocalURIOfURI(&theTasks, "http://10.0.0.1:9000/thr/music/a%00b.mp3", theTokens[4]);
  Sync();
  const std::vector<std::string> theCalls = mPluginCalls.Get();
  EXPECT_EQ(1, std::count(theCalls.begin(), theCalls.end(), "ffq 501 Action failed. Internal error encountered"));
  EXPECT_EQ(2, std::count(theCalls.begin(), theCalls.end(), "ffq 701 ObjectID does not exist"));
  const std::string t0 = std::to_string(theTokens[0]), t1 = std::to_string(theTokens[1]),
                    t2 = std::to_string(theTokens[2]), t3 = std::to_string(theTokens[3]),
                    t4 = std::to_string(theTokens[4]);
  EXPECT_EQ((std::vector<std::string>{t0 + " /media/music/a.mp3 executed", t1 + " (none) executed", t2 + " deleted",
                                      t3 + " /media/My Music/a b%.mp3 executed", t4 + " (none) executed"}),
            theAnswers.Get());
  EXPECT_EQ(0u, theTasks.GetTaskCount());

  // Registries: providers per library in order; play speeds by profile; attach to a missing agent.
  CDSPluginHandler* theB = nullptr;
  ASSERT_NE(nullptr, theManager->Get("two", &theB));
  CDSRPManager* theProviders = mCDS->GetCDSRPManager();
  EXPECT_EQ(theProviders->Get("two"), theProviders->GetFor(theB, 0));
  EXPECT_EQ(theProviders->Get("thr"), theProviders->GetFor(theB, 1));
  EXPECT_EQ(nullptr, theProviders->GetFor(theB, 2));
  theProviders->Remove(theHandler, theProviders->Get("two"));
  EXPECT_TRUE(mLog.Contains("CDSRPManager: Unable to remove a Resource Provider plugin"));
  CDS_RegisterPluginPlaySpeedCapabilities(mCDS.get(), "tst", "AVC_TS_HD", "1/2,2,4");
  EXPECT_EQ(yrCString("1/2,2,4"),
            mCDS->GetCDSPPSManager()->GetPlaySpeedsFromDLNAInfo("DLNA.ORG_PN=AVC_TS_HD;DLNA.ORG_OP=01").Join(","));
  EXPECT_EQ(0u, mCDS->GetCDSPPSManager()->GetPlaySpeedsFromDLNAInfo("DLNA.ORG_PN=MP3").GetCount());
  CDS_AttachToTransferAgent(mCDS.get(), "dp/none", nullptr, "tmr");
  EXPECT_TRUE(mLog.Contains("Cannot attach RPP 'tmr' to transfer agent 'dp/none' because it does not exists"));

  // An object the DIDL writer refuses: null and the log line.
  CDSObject* theObject = CDSObject_New();
  EXPECT_EQ(nullptr, CDS_GetDIDL(nullptr, theObject, mCDS.get()));
  EXPECT_TRUE(mLog.Contains("CDSDIDLBrowseQuery::Response failed to generate DIDL (reason = -8)"));
  CDSObject_Delete(theObject);

  // A live resource: protocol info made, size and duration zeroed; transcoded ones keep theirs.
  for (uint32_t theTranscoded : {0u, 1u}) {
    yrPropertyList* theProperties = yrPropertyList_New();
    yrPropertyList_SetUInt32(theProperties, kCDSTag_Live, 1);
    yrPropertyList_SetUInt32(theProperties, kCDSTag_Transcoded, theTranscoded);
    yrPropertyList_SetUInt64(theProperties, kCDSTag_MediaSize, 99);
    yrPropertyList_SetUInt32(theProperties, kCDSTag_Duration, 5);
    yrPropertyList_SetString(theProperties, kCDSTag_MimeType, "video/mpeg");
    CDS_FetchDLNAProtocolInfoEx(mCDS.get(), nullptr, theProperties, 1);
    ASSERT_NE(nullptr, CDSTag_GetProtocolInfo(theProperties));
    EXPECT_EQ(theTranscoded ? 99u : 0u, CDSTag_GetUInt64(theProperties, kCDSTag_MediaSize));
    EXPECT_EQ(theTranscoded ? 5u : 0u, CDSTag_GetUInt32(theProperties, kCDSTag_Duration));
    yrPropertyList_Delete(theProperties);
  }
}

// The converter registry filled through the plug-in interface: library A registers each case's
// converters at install ("!": no provider of that ID is registered with it). A request asks, in
// registration order, the converters whose type bits hold every requested bit; a converter whose
// provider is unknown or gives no end point is passed over; the first end point is the answer.
// The transcoder the plug-in registers is found by its exact ID with its handler; an entry is removed only
// where handler and handle both match, else the manager logs it; the plug-in gives it back at uninstall.
TEST_F(ContentDirectoryServerTest, TranscoderRegistryMatchesIDsHandlersAndHandles) {
  yrPropertyList_SetUInt32(mEnvironment, "TestPlugin.A.Transcoder", 1);
  ASSERT_EQ(0, StartAndRun());
  DMSTranscoderManager* theManager = mCDS->GetCDSRTManager();
  CDSPluginHandler* theHandler = nullptr;
  const CDSResourceTranscoderHandler theTranscoder = theManager->Get("trA", &theHandler);
  ASSERT_NE(nullptr, theTranscoder);
  ASSERT_NE(nullptr, theHandler);
  EXPECT_EQ(theTranscoder, theManager->Get("trA", nullptr));
  for (const char* theID : {"tra", "tr", "trA ", "tst", ""}) EXPECT_EQ(nullptr, theManager->Get(theID, nullptr)) << theID;

  // Twice in the list: each Remove takes one; a handle under another handler is not removed.
  theManager->Add(theHandler, theTranscoder);
  theManager->Remove(nullptr, theTranscoder);
  EXPECT_TRUE(mLog.Contains("CDSRTManager: Unable to remove a Resource Transcoder plugin"));
  theManager->Remove(theHandler, theTranscoder);
  EXPECT_EQ(theTranscoder, theManager->Get("trA", nullptr));
  theManager->Remove(theHandler, theTranscoder);
  EXPECT_EQ(nullptr, theManager->Get("trA", nullptr));
  theManager->Add(theHandler, theTranscoder);

  mCDS.reset();
  const std::vector<std::string> theCalls = mPluginCalls.Get();
  EXPECT_EQ(1, std::count(theCalls.begin(), theCalls.end(), "A Transcoder trA unregistered, then gone"));
  EXPECT_FALSE(mLog.Contains("a Resource Transcoder Plugin has not been uninstalled"));
}

// A stream asked for through the server comes from the resource provider that the request path's first
// segment names.
TEST_F(ContentDirectoryServerTest, GetStreamAsksTheProviderOfThePathsFirstSegment) {
  yrPropertyList_SetString(mEnvironment, "TestPlugin.A.Converters", "cvA:1");
  ASSERT_EQ(0, Start());
  struct Case {
    const char* mPath;
    bool mfStream;  // the converter provider "cvA" gives streams of "cvA/<name>"
  } const kCases[] = {
      {"cvA/item", true}, {"cvA/a/b", true}, {"cvA", false}, {"cvAx/item", false}, {"cv/item", false},
      {"tst/1", false},  // a provider without streams
      {"", false},
  };
  for (const Case& theCase : kCases) {
    SCOPED_TRACE(theCase.mPath);
    CDSRPRequestInfo theRequest;
    theRequest.mRequestURI = theCase.mPath;
    yrStream* theStream = CDS_GetStream(mCDS.get(), &theRequest);
    EXPECT_EQ(theCase.mfStream, theStream != nullptr);
    if (theStream != nullptr) {
      EXPECT_EQ(20000u, theStream->GetStreamSize());
    }
    yrStream::Delete(theStream);
  }
  EXPECT_EQ(nullptr, CDS_GetStream(nullptr, nullptr));
}

// New server addresses raise the SystemUpdateID, so that clients fetch the URIs again, and the URIs name
// the new addresses.
TEST_F(ContentDirectoryServerTest, NewAddressesRaiseTheSystemUpdateID) {
  ASSERT_EQ(0, StartAndRun());
  CDSRTManager* theManager = dynamic_cast<CDSRTManager*>(mCDS->GetCDSRTManager());
  ASSERT_NE(nullptr, theManager);
  CDSRPResourceInfo* theInfo = CDSRPResourceInfo_New(nullptr);
  yrPropertyList_SetString(theInfo->mPropertyList, kCDSTag_URI, "tst/1.mp3");
  theInfo->mGenerateURIMode = kGenerateURI_HTTP;
  EXPECT_EQ("", std::string(theManager->GetURIStr(theInfo).c_str()));  // no address yet

  UPnPIPAddressListManager theAddresses(nullptr, nullptr, nullptr);
  IPAddressList theList = {0, nullptr};
  theAddresses.Fill(&theList);
  ASSERT_LT(0u, theList.mIPAddressCount);
  const uint8_t* theFirst = reinterpret_cast<const uint8_t*>(&theList.mIPAddressList[0]);
  const std::string theHost = std::to_string(theFirst[0]) + "." + std::to_string(theFirst[1]) + "." +
                              std::to_string(theFirst[2]) + "." + std::to_string(theFirst[3]);
  theInfo->mIPInfo.mOnAddress = theList.mIPAddressList[0];
  free(theList.mIPAddressList);
  theManager->UpdateIPAddressList(&theAddresses);
  Sync();
  EXPECT_EQ(1u, mCDS->GetSystemUpdateID());
  EXPECT_EQ(yrCString("1"), mParts.mDevice->GetState(DMSStateVariable::CDS_SystemUpdateID));
  EXPECT_EQ(0u, std::string(theManager->GetURIStr(theInfo).c_str()).rfind("http://" + theHost + ":", 0));
  theManager->UpdateIPAddressList(&theAddresses);
  Sync();
  EXPECT_EQ(2u, mCDS->GetSystemUpdateID());
  CDSRPResourceInfo_Delete(theInfo);
}

TEST_F(ContentDirectoryServerTest, ConvertersAnswerByTheirTypeBits) {
  struct Case {
    const char* mConverters;
    uint32_t mRequested;
    const char* mAsked;  // the providers asked, "<id> <requested bits>|..."
    bool mfAnswered;
  };
  constexpr Case kCases[] = {
      {"cvA:0x3", 0x1, "cvA 1", true},
      {"cvA:0x3", 0x2, "cvA 2", true},
      {"cvA:0x3", 0x3, "cvA 3", true},
      {"cvA:0x1", 0x1, "cvA 1", true},
      {"cvA:0x1", 0x3, "", false},
      {"cvA:0x1", 0x2, "", false},
      {"cwA:0x1,cvA:0x3", 0x2, "cvA 2", true},
      {"cwA:0x3,cvA:0x3", 0x1, "cwA 1", true},
      {"!cxA:0x3,cvA:0x3", 0x3, "cvA 3", true},
      {"!cxA:0x3", 0x1, "", false},
      {"!tst:0x3,cvA:0x1", 0x1, "tst 1|cvA 1", true},
      // Library B has no end-point entry: its provider is passed over without a call.
      {"!two:0x3,cvA:0x1", 0x1, "cvA 1", true},
  };
  for (const Case& theCase : kCases) {
    SCOPED_TRACE(std::string(theCase.mConverters) + " asked " + std::to_string(theCase.mRequested));
    yrPropertyList_SetString(mEnvironment, "TestPlugin.A.Converters", theCase.mConverters);
    ASSERT_EQ(0, Start());
    const size_t theFirstCall = mPluginCalls.Get().size();
    CDSRPRequestInfo theRequest;
    yrStreamerEndPoint* theEndPoint = mCDS->GetCDSConverterManager()->GetStreamerEndPoint(
        mCDS->GetCDSRPManager(), &theRequest, theCase.mRequested, nullptr);
    EXPECT_EQ(theCase.mfAnswered, theEndPoint != nullptr);
    delete theEndPoint;
    std::string theAsked;
    const std::vector<std::string> theCalls = mPluginCalls.Get();
    for (size_t i = theFirstCall; i < theCalls.size(); ++i) {
      if (theCalls[i].rfind("A EndPoint ", 0) != 0) continue;
      theAsked += (theAsked.empty() ? "" : "|") + theCalls[i].substr(11);
    }
    EXPECT_EQ(theCase.mAsked, theAsked);
    mCDS.reset();
  }
}

}  // namespace
