// The configuration gateway over the server with the test content plug-in loaded: service lookup
// ("med" finding "tmr"), every plug-in for "*", nothing for unknown services, the server's PIN.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fixtures/CDSTestParts.h"
#include "ContentDirectoryServer.h"
#include "MSLX_ServiceManager.h"
#include "MediaServerConfig.h"
#include "fixtures/FakeServiceBus.h"
#include "ServerTestFiles.h"
#include "TestJournal.h"
#include "UPnPMediaServerCore.h"
#include "fixtures/CDSTestPlugin.h"
#include "yrMemory.h"
#include "yrPropertyList.h"

namespace {

// Runs the server's X_ServiceManager gateway against real test plug-ins and checks which library
// each call reaches. TestParts supplies the recording hook set and device that the server asks
// for. The fixture hands the plug-ins a hook through the environment list; their calls come back
// through OnPluginCall into a journal, which the tests empty with TakeCalls and compare in order.
// Start has to run first in a test, because it writes the configuration, builds the server and
// fetches the gateway. The last test takes the same road through the UPnPCore functions.
struct TestParts : ContentDirectoryParts {
  DMSHookSet* NewHookSet() override { return new RecordingHookSet(); }
  DMSUPnPDevice* NewUPnPDevice(ContentDirectoryServer*, DMSHookSet*) override { return new RecordingUPnPDevice(); }
};

class MSLX_ServiceManagerTest : public ::testing::Test {
protected:
  // Parts, hook and PIN have to be set before Start builds the server, which is given this
  // environment. The hook travels as a bare pointer to a fixture member, so it stays valid as long
  // as the fixture lives.
  void SetUp() override {
    ContentDirectoryParts_Set(&mParts);
    mHook.mOnCall = &MSLX_ServiceManagerTest::OnPluginCall;
    mHook.mUserData = this;
    yrPropertyList_SetPointer(mEnvironment, "TestPlugin.Hook", &mHook);
    yrPropertyList_SetString(mEnvironment, "PinCode", "7315");
  }
  void TearDown() override {
    // The server goes first, while the parts, the environment and the hook it was set up with
    // still exist.
    mCDS.reset();
    ContentDirectoryParts_Set(nullptr);
    yrPropertyList_Delete(mEnvironment);
  }
  static void OnPluginCall(void* aUserData, const char* aLibrary, const char* aWhat) {
    const std::string theWhat = aWhat;
    // Only changes are recorded: "Set " has 4 characters and "Action " has 7. Property reads and
    // other plug-in reports are dropped, so the expected lists need not mention them.
    if (theWhat.compare(0, 4, "Set ") == 0 || theWhat.compare(0, 7, "Action ") == 0)
      static_cast<MSLX_ServiceManagerTest*>(aUserData)->mPluginCalls.Add(std::string(aLibrary) + " " + aWhat);
  }

  // Library A registers its browsers, library B its own.
  void Start(const char* aBrowsersA, const char* aBrowsersB) {
    yrPropertyList_SetString(mEnvironment, "TestPlugin.A.Browsers", aBrowsersA);
    yrPropertyList_SetString(mEnvironment, "TestPlugin.B.Browsers", aBrowsersB);
    mFiles.WriteReadOnly(kMediaServerConfig_ServerIniName, std::string("[Plugins]\nPath=") + CDS_TEST_PLUGIN_DIR + "\n");
    ASSERT_TRUE(mConfig.Load());
    mCDS.reset(new ContentDirectoryServer(nullptr, &mSBus, &mConfig, mEnvironment));
    ASSERT_EQ(0, mCDS->Setup());
    mGateway = mCDS->GetX_ServiceManager();
    // The server hands out the gateway by its base type; the cast proves that the real
    // MSLX_ServiceManager is behind it.
    ASSERT_NE(nullptr, dynamic_cast<MSLX_ServiceManager*>(mGateway));
  }
  // Empties the journal after copying it, so a later check sees only the calls made since this
  // one.
  std::vector<std::string> TakeCalls() {
    std::vector<std::string> theCalls = mPluginCalls.Get();
    mPluginCalls.mCalls.clear();
    return theCalls;
  }
  std::string EnvironmentPin() {
    // The list returns a copy that the caller owns and must release with yrFree, hence the custom
    // deleter.
    std::unique_ptr<char, void (*)(void*)> thePin(yrPropertyList_CopyString(mEnvironment, "PinCode"), &yrFree);
    return thePin ? thePin.get() : "(none)";
  }

  ServerTestFiles mFiles;
  MediaServerConfig mConfig;
  yrPropertyList* mEnvironment = yrPropertyList_New();
  FakeServiceBus mSBus;
  TestParts mParts;
  Journal mPluginCalls;
  CDSTestPluginHook mHook{};
  std::unique_ptr<ContentDirectoryServer> mCDS;
  DMSServiceManager* mGateway = nullptr;
};

TEST_F(MSLX_ServiceManagerTest, MedFallsBackToTheMediaDatabasePlugin) {
  Start("tmr:1", "aaa:1");
  // There is no plug-in "med" here, so the call goes to "tmr", which library A registered. The
  // journal shows library, kind, name and argument: "A Action FORCE_UPDATE|/x".
  EXPECT_EQ(0, mGateway->PerformAction("med", "FORCE_UPDATE", "/x"));
  EXPECT_EQ(0, mGateway->SetProperty("med", "SCAN_INTERVAL", "", "600"));
  EXPECT_EQ(0, mGateway->PerformAction("aaa", "CLEAR_DATABASE", ""));
  // Null name, argument and value arrive at the plug-in as empty texts, which leaves "A Set ||".
  EXPECT_EQ(0, mGateway->SetProperty("tmr", nullptr, nullptr, nullptr));
  EXPECT_EQ((std::vector<std::string>{"A Action FORCE_UPDATE|/x", "A Set SCAN_INTERVAL||600", "B Action CLEAR_DATABASE|",
                                      "A Set ||"}),
            TakeCalls());
  // The test plug-in answers a read with name and argument joined by "|", which shows that both
  // were passed on. Reads do not appear in TakeCalls.
  EXPECT_EQ(yrCString("SCAN_INTERVAL|p"), mGateway->GetProperty("med", "SCAN_INTERVAL", "p"));
  EXPECT_EQ(yrCString("|"), mGateway->GetProperty("aaa", nullptr, nullptr));
}

// An exact match wins over the fallback: "med" reaches library B and "tmr" still reaches library
// A.
TEST_F(MSLX_ServiceManagerTest, APluginNamedMedIsUsedItself) {
  Start("tmr:1", "med:1");
  mGateway->PerformAction("med", "FORCE_UPDATE", "");
  mGateway->PerformAction("tmr", "FORCE_UPDATE", "");
  EXPECT_EQ((std::vector<std::string>{"B Action FORCE_UPDATE|", "A Action FORCE_UPDATE|"}), TakeCalls());
}

TEST_F(MSLX_ServiceManagerTest, UnknownServicesChangeNothing) {
  Start("aaa:1", "");
  // "med" finds nothing because "tmr" is not loaded either, "AAA" fails because names are compared
  // with case, and "*" has a meaning for actions only, not for properties. All of them still
  // answer 0.
  for (const char* theService : {"zzz", "med", "AAA", "*"}) {
    SCOPED_TRACE(theService);
    EXPECT_EQ(0, mGateway->SetProperty(theService, "SCAN_INTERVAL", "", "1"));
    EXPECT_EQ(yrCString(), mGateway->GetProperty(theService, "SCAN_INTERVAL", ""));
  }
  EXPECT_EQ(0, mGateway->PerformAction("zzz", "FORCE_UPDATE", ""));
  EXPECT_EQ(0, mGateway->PerformAction("med", "FORCE_UPDATE", ""));
  EXPECT_EQ(0, mGateway->PerformAction("", "FORCE_UPDATE", ""));
  EXPECT_EQ(0, mGateway->PerformAction(nullptr, "FORCE_UPDATE", ""));
  EXPECT_TRUE(TakeCalls().empty());
}

// Counts plug-ins, not libraries: A registered two browsers and gets the action twice, B
// registered one and gets it once.
TEST_F(MSLX_ServiceManagerTest, StarRunsTheActionOnEveryPlugin) {
  Start("tmr:1,aaa:1", "bbb:1");
  EXPECT_EQ(0, mGateway->PerformAction("*", "REBUILD_DATABASE", "p"));
  EXPECT_EQ((std::vector<std::string>{"A Action REBUILD_DATABASE|p", "A Action REBUILD_DATABASE|p",
                                      "B Action REBUILD_DATABASE|p"}),
            TakeCalls());
}

TEST_F(MSLX_ServiceManagerTest, WithoutAServiceOnlyThePinIsKnown) {
  Start("tmr:1", "");
  for (const char* theService : {"", static_cast<const char*>(nullptr)}) {
    EXPECT_EQ(yrCString("7315"), mGateway->GetProperty(theService, "PIN_CODE", ""));
    EXPECT_EQ(yrCString(), mGateway->GetProperty(theService, "SCAN_INTERVAL", ""));
    EXPECT_EQ(yrCString(), mGateway->GetProperty(theService, nullptr, nullptr));
  }

  // One write has to show up in three places: the gateway's own answer, the configuration and the
  // "PinCode" entry of the environment.
  EXPECT_EQ(0, mGateway->SetProperty("", "PIN_CODE", "", "2468"));
  EXPECT_EQ(yrCString("2468"), mGateway->GetProperty("", "PIN_CODE", ""));
  EXPECT_EQ(yrCString("2468"), mConfig.GetPinCode());
  EXPECT_EQ("2468", EnvironmentPin());

  // Other names, and an empty PIN (it would read back as the default), leave it.
  EXPECT_EQ(0, mGateway->SetProperty("", "OTHER", "", "1111"));
  EXPECT_EQ(0, mGateway->SetProperty(nullptr, "pin_code", "", "1111"));
  // An empty or null PIN is refused with 600, while the unknown names above answer 0 and are
  // ignored. The reads that follow prove that 2468 survived all four attempts.
  EXPECT_EQ(600, mGateway->SetProperty("", "PIN_CODE", "", ""));
  EXPECT_EQ(600, mGateway->SetProperty(nullptr, "PIN_CODE", "", nullptr));
  EXPECT_EQ(yrCString("2468"), mGateway->GetProperty(nullptr, "PIN_CODE", ""));
  EXPECT_EQ("2468", EnvironmentPin());
  EXPECT_TRUE(TakeCalls().empty());
}

// The X_ServiceManager actions of the UPnP device reach the gateway: unknown services answer success
// with nothing changed and an empty value; a refused PIN answers its fault.
TEST_F(MSLX_ServiceManagerTest, UPnPActionsGoThroughTheGateway) {
  Start("tmr:1", "");
  void* const theCDS = mCDS.get();
  yrCString theValue = "old";
  EXPECT_EQ(0, UPnPCore_GetProperty(theCDS, "med", "SCAN_INTERVAL", "x", theValue).GetCode());
  EXPECT_EQ(yrCString("SCAN_INTERVAL|x"), theValue);
  // theValue still holds the previous answer at this point, so the check after it shows that an
  // unknown service overwrites it with an empty text.
  EXPECT_EQ(0, UPnPCore_GetProperty(theCDS, "zzz", "SCAN_INTERVAL", "x", theValue).GetCode());
  EXPECT_EQ(yrCString(), theValue);
  EXPECT_EQ(0, UPnPCore_SetProperty(theCDS, "med", "p", "", "1").GetCode());
  EXPECT_EQ(0, UPnPCore_SetProperty(theCDS, "zzz", "p", "", "1").GetCode());
  EXPECT_EQ(0, UPnPCore_PerformAction(theCDS, "tmr", "FORCE_UPDATE", "").GetCode());
  EXPECT_EQ(0, UPnPCore_PerformAction(theCDS, "zzz", "FORCE_UPDATE", "").GetCode());
  // Four changing calls were made, but the two for "zzz" reached no plug-in and leave no trace.
  EXPECT_EQ((std::vector<std::string>{"A Set p||1", "A Action FORCE_UPDATE|"}), TakeCalls());

  EXPECT_EQ(0, UPnPCore_SetProperty(theCDS, "", "PIN_CODE", "", "1357").GetCode());
  EXPECT_EQ(0, UPnPCore_GetProperty(theCDS, "", "PIN_CODE", "", theValue).GetCode());
  EXPECT_EQ(yrCString("1357"), theValue);
  EXPECT_EQ(600, UPnPCore_SetProperty(theCDS, "", "PIN_CODE", "", "").GetCode());

  yrCString theFeatures;
  EXPECT_EQ(0, UPnPCore_GetFeatureList(theCDS, theFeatures).GetCode());
  EXPECT_TRUE(theFeatures.StartsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Features "));
}

}  // namespace
