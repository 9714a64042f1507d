/*
 * Each test writes ini text into a temporary directory, opens it as a yrConfig and compares what
 * the UPnPConfig functions make of it with the expected values. The tables begin with an empty
 * file, which yields the defaults, and go on to values that are kept and values that are replaced
 * or cut. A record is freed in the round that fetched it, while the policy and the hook set
 * outlive the rounds because the records only point to them.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "UPnPStackConfig.h"
#include "UPnPUtil.h"
#include "yrConfig.h"
#include "yrHost.h"

namespace fs = std::filesystem;

namespace {

class UPnPStackConfigTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    // The process id and the test name keep test programs that run side by side out of each
    // other's files.
    mRoot = fs::temp_directory_path() /
            ("BrisoltConfigTest-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an aborted run with the same process id may have left behind.
    fs::remove_all(mRoot);
    fs::create_directories(mRoot);
  }
  void TearDown() override { fs::remove_all(mRoot); }

  // Rewrites the single Server.ini and lends out the new config. The next call deletes that
  // yrConfig, so a returned pointer is good only until then.
  yrConfig* Open(const std::string& aText)
  {
    // The stream is a temporary: it is flushed and closed at the end of this statement, before
    // yrConfig reads the file.
    std::ofstream(mRoot / "Server.ini") << aText;
    mConfig.reset(new yrConfig(mRoot.c_str(), "", "Server.ini"));
    return mConfig.get();
  }

  // Asks for the name at run time, so the expected texts fit whichever machine runs the test.
  static std::string Host()
  {
    char theName[256];
    yrHost_GetName(theName, sizeof(theName));
    return theName;
  }

  fs::path mRoot;
  std::unique_ptr<yrConfig> mConfig;
};

TEST_F(UPnPStackConfigTest, SSDPSettingsTakeDefaultsForAbsentAndOutOfRangeValues)
{
  // The second row has values on a bound, such as 60, 10, 0 and 120, which are kept. The third is
  // one step outside, such as 59, 11 and 1001. The fourth has texts that are no usable number:
  // 4294967296 is one more than 32 bits can hold. Port 70000 would turn into 4464 if it were
  // narrowed to 16 bits before the range check, so the expected 1900 also proves the order of
  // those steps.
  const struct {
    const char* mText;
    uint16_t mPort;
    uint8_t mTTL;
    uint32_t mCycle, mByeBye, mDelay, mMX;
    int mfStrict, mfMulti;
  } kCases[] = {
      {"", 1900, 2, 1800, 2, 50, 5, 0, 0},
      {"[SSDP]\nPort=1901\nTTL=4\nNotifyCycleSeconds=60\nByeByeMessageCount=10\nSendDelayMs=0\nMaxMX=120\n"
       "MSEARCHPortStrict=yes\nMSEARCHResponseMulti=1\n",
       1901, 4, 60, 10, 0, 120, 1, 1},
      {"[SSDP]\nPort=0\nTTL=256\nNotifyCycleSeconds=59\nByeByeMessageCount=11\nSendDelayMs=1001\nMaxMX=0\n"
       "MSEARCHPortStrict=maybe\n",
       1900, 2, 1800, 2, 50, 5, 0, 0},
      {"[SSDP]\nPort=70000\nTTL=x\nNotifyCycleSeconds=-5\nMaxMX=4294967296\n", 1900, 2, 1800, 2, 50, 5, 0, 0},
  };
  yrSocketPolicy thePolicy;
  for (const auto& theCase : kCases) {
    // Nothing is set before the call, so the fetch has to fill each field that is read below.
    ILibSSDPConfig theConfig;
    UPnPConfig_FetchSSDPConfig(&theConfig, Open(theCase.mText), "SSDP", &thePolicy);
    // What the reader gives, the stack's own check keeps (the checks below come after it).
    ILibSSDP_ValidateConfiguration(&theConfig);
    EXPECT_EQ(&thePolicy, theConfig.mSocketPolicy);
    EXPECT_EQ(theCase.mPort, theConfig.mSSDPPort) << theCase.mText;
    EXPECT_EQ(theCase.mTTL, theConfig.mSSDPTTL) << theCase.mText;
    EXPECT_EQ(theCase.mCycle, theConfig.mSSDPNotifyCycleSeconds) << theCase.mText;
    EXPECT_EQ(theCase.mByeBye, theConfig.mSSDPByeByeMessageCount) << theCase.mText;
    EXPECT_EQ(theCase.mDelay, theConfig.mUDPSendDelay) << theCase.mText;
    EXPECT_EQ(theCase.mMX, theConfig.mSSDPDeviceMX) << theCase.mText;
    EXPECT_EQ(theCase.mfStrict, theConfig.mfSSDPMSEARCHPortStrict) << theCase.mText;
    EXPECT_EQ(theCase.mfMulti, theConfig.mfSSDPMSEARCHResponseMulti) << theCase.mText;
    UPnPConfig_FreeSSDPConfig(&theConfig);
    // The user agent belongs to the record, so freeing must also clear the pointer to it.
    EXPECT_EQ(nullptr, theConfig.mUserAgent);
  }
}

TEST_F(UPnPStackConfigTest, UserAgentIsSubstitutedAndCut)
{
  char theVersion[256];
  ASSERT_EQ(0, yrHost_GetSystemVersion(theVersion, sizeof(theVersion)));
  const std::string kLong(300, 'a');
  // Each text gives both sections the same user agent, so one expected value serves both readers.
  // The last row is 254 + 2 + 1 = 257 bytes long: a cut at 255 would fall on the second byte of
  // the character, so it moves back to 254.
  const struct {
    std::string mText;
    std::string mExpected;
  } kCases[] = {
      {"", std::string("Linux/") + theVersion + " UPnP/1.1 Yarro/1.0"},
      {"[SSDP]\nUserAgent=Box/%hostname% UPnP/1.1\n[WebServer]\nUserAgent=Box/%hostname% UPnP/1.1\n",
       "Box/" + Host() + " UPnP/1.1"},
      {"[SSDP]\nUserAgent=" + kLong + "\n[WebServer]\nUserAgent=" + kLong + "\n", std::string(255, 'a')},
      // Cut before a two-byte character that would straddle the limit.
      {"[SSDP]\nUserAgent=" + std::string(254, 'b') + "\xC3\xA9z\n[WebServer]\nUserAgent=" + std::string(254, 'b') +
           "\xC3\xA9z\n",
       std::string(254, 'b')},
  };
  for (const auto& theCase : kCases) {
    yrConfig* theFile = Open(theCase.mText);
    ILibSSDPConfig theSSDP;
    // The policy may be null here, as may the hooks and the presentation below, since only the
    // text is checked.
    UPnPConfig_FetchSSDPConfig(&theSSDP, theFile, "SSDP", nullptr);
    EXPECT_EQ(theCase.mExpected, theSSDP.mUserAgent);
    UPnPConfig_FreeSSDPConfig(&theSSDP);
    ILibWebServerConfig theServer;
    UPnPConfig_FetchWebServerConfig(&theServer, theFile, "WebServer", nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(theCase.mExpected, theServer.mUserAgent);
    UPnPConfig_FreeWebServerConfig(&theServer);
  }
}

// Serves only as an address to compare; no server runs in this test, so it is never called.
int sPresent(ILibWebServer_Session*, packetheader*, const char*) { return 0; }

TEST_F(UPnPStackConfigTest, WebServerAndClientSettings)
{
  // The second row includes the lower bounds 65536 and 4096, which are kept. The third is out of
  // range throughout, and the last goes one past the limit of 512 sessions. The defaults 4u << 20
  // and 1u << 20 are 4194304 and 1048576 bytes.
  const struct {
    const char* mText;
    uint16_t mPort;
    uint32_t mSessions, mIdle, mRequest, mHeader, mBody, mResponse;
  } kCases[] = {
      {"", 0, 256, 30, 30, 16384, 4u << 20, 1u << 20},
      {"[WebServer]\nPort=9000\nMaxSessions=8\nIdleTimeoutSeconds=5\nRequestTimeoutSeconds=7\nMaxHeaderSize=2048\n"
       "MaxBodyBuffer=65536\n[WebClient]\nMaxResponseSize=4096\n",
       9000, 8, 5, 7, 2048, 65536, 4096},
      {"[WebServer]\nPort=65536\nMaxSessions=0\nIdleTimeoutSeconds=3601\nRequestTimeoutSeconds=0\nMaxHeaderSize=100\n"
       "MaxBodyBuffer=1\n[WebClient]\nMaxResponseSize=1\n",
       0, 256, 30, 30, 16384, 4u << 20, 1u << 20},
      {"[WebServer]\nMaxSessions=513\n", 0, 256, 30, 30, 16384, 4u << 20, 1u << 20},
  };
  yrSocketPolicy thePolicy;
  UPnPHook* theHooks = UPnPHook_New();
  for (const auto& theCase : kCases) {
    yrConfig* theFile = Open(theCase.mText);
    ILibWebServerConfig theServer;
    // The cast policy stands for a presentation module: its address is stored and compared, never
    // used as an object of that type.
    UPnPConfig_FetchWebServerConfig(&theServer, theFile, "WebServer", &thePolicy, theHooks,
                                    reinterpret_cast<UPnPPresentation*>(&thePolicy), sPresent);
    EXPECT_EQ(theCase.mPort, theServer.mPortNumber) << theCase.mText;
    EXPECT_EQ(theCase.mSessions, theServer.mMaxSessions) << theCase.mText;
    EXPECT_EQ(theCase.mIdle, theServer.mIdleTimeoutSeconds) << theCase.mText;
    EXPECT_EQ(theCase.mRequest, theServer.mRequestTimeoutSeconds) << theCase.mText;
    EXPECT_EQ(theCase.mHeader, theServer.mMaxHeaderSize) << theCase.mText;
    EXPECT_EQ(theCase.mBody, theServer.mMaxBodyBuffer) << theCase.mText;
    EXPECT_EQ(&thePolicy, theServer.mSocketPolicy);
    EXPECT_EQ(theHooks, theServer.mUPnPHook);
    EXPECT_EQ(reinterpret_cast<UPnPPresentation*>(&thePolicy), theServer.mPresentationModule);
    EXPECT_EQ(&sPresent, theServer.mPresentationCallback);
    // The listen address is not among the settings in the text; 0 stands for every local address.
    EXPECT_EQ(0u, theServer.mListenAddress);
    UPnPConfig_FreeWebServerConfig(&theServer);
    EXPECT_EQ(nullptr, theServer.mUserAgent);

    ILibWebClientConfig theClient;
    UPnPConfig_FetchWebClientConfig(&theClient, theFile, "WebClient", &thePolicy);
    // The web client record holds the policy one level down, in its socket settings.
    EXPECT_EQ(&thePolicy, theClient.mSocketSettings.mSocketPolicy);
    EXPECT_EQ(theCase.mResponse, theClient.mMaxResponseSize) << theCase.mText;
    UPnPConfig_FreeWebClientConfig(&theClient);
  }
  // Freeing the records leaves the hook set alone, so it can serve every round and is deleted once
  // here.
  UPnPHook_Delete(theHooks);
}

TEST_F(UPnPStackConfigTest, SocketPolicyComesFromTheSection)
{
  // The function returns a new policy that the caller owns, hence the unique_ptr.
  std::unique_ptr<yrSocketPolicy> thePolicy(UPnPConfig_CreateSocketPolicy(
      Open("[UPnP]\nNetworkInterfaces = 192.168.1.0/24, eth1\nExcludedNetworkInterfaces=192.168.1.9\n"
           "AllowedPeers=192.168.0.0/16\n"),
      "UPnP"));
  EXPECT_TRUE(thePolicy->AcceptInterface("eth0", inet_addr("192.168.1.5")));
  EXPECT_TRUE(thePolicy->AcceptInterface("eth1", inet_addr("10.0.0.5")));
  EXPECT_FALSE(thePolicy->AcceptInterface("eth0", inet_addr("10.0.0.5")));
  // The address lies inside the allowed network, but the exclusion wins.
  EXPECT_FALSE(thePolicy->AcceptInterface("eth0", inet_addr("192.168.1.9")));
  EXPECT_TRUE(thePolicy->AcceptPeer(inet_addr("192.168.7.7")));
  EXPECT_FALSE(thePolicy->AcceptPeer(inet_addr("10.1.1.1")));
  // An empty section restricts nothing.
  thePolicy.reset(UPnPConfig_CreateSocketPolicy(Open(""), "UPnP"));
  EXPECT_FALSE(thePolicy->IsRestricted());
}

}  // namespace
