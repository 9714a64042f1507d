// Device approval end to end: the server hosted in this process through yrDMS_New with the media
// receiver registrar on ([Special] MSRegistrar=1) and scripted approval look-ups in place of the
// device-management layer's (one refused address, one refused UDN, each allowed later). Requests come
// from two loopback addresses. Runs inside a private network namespace (the device's multicast).
#include <gtest/gtest.h>

#include "LoopbackFrom.h"

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "CDSAuthorizationManager.h"
#include "ContentDirectoryServer.h"
#include "ILibString.h"
#include "MediaServerConfig.h"
#include "ServerTestFiles.h"
#include "yrDMS.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kRegistrar = "urn:microsoft.com:service:X_MS_MediaReceiverRegistrar:1";
constexpr const char* kRegistrarControl = "/yr/MediaServer_X_MS_MediaReceiverRegistrar/control";
constexpr const char* kServed = "127.0.0.1";
constexpr const char* kRefused = "127.0.0.2";
// The DeviceID as the client escapes it, and as the look-up must receive it.
constexpr const char* kRefusedUDN = "uuid:refused&<1>";

// The scripted device list: what was asked, and what is refused until allowed.
struct Approvals {
  std::mutex mLock;
  std::vector<std::string> mAsked;
  std::atomic<bool> mfAddressAllowed{false};
  std::atomic<bool> mfUDNAllowed{false};

  void Ask(const std::string& aWhat) {
    std::lock_guard<std::mutex> theLock(mLock);
    mAsked.push_back(aWhat);
  }
  std::vector<std::string> TakeAsked() {
    std::lock_guard<std::mutex> theLock(mLock);
    std::vector<std::string> theAsked;
    theAsked.swap(mAsked);
    return theAsked;
  }
};
Approvals sApprovals;

bool ByUDN(const char* anUDN) {
  sApprovals.Ask(std::string("udn ") + anUDN);
  return sApprovals.mfUDNAllowed || strcmp(anUDN, kRefusedUDN) != 0;
}

bool ByIPAddr(const struct sockaddr* anAddress) {
  const struct sockaddr_in* thePeer = reinterpret_cast<const struct sockaddr_in*>(anAddress);
  char theText[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &thePeer->sin_addr, theText, sizeof(theText));
  sApprovals.Ask(std::string("ip ") + theText + (thePeer->sin_family == AF_INET && thePeer->sin_port == 0 ? "" : " ?"));
  return sApprovals.mfAddressAllowed || strcmp(theText, kRefused) != 0;
}

struct ApprovalParts : ContentDirectoryParts {
  DMSAuthorizationManager* NewAuthorizationManager(ContentDirectoryServer* aCDS) override {
    CDSDeviceApprovalFunctions theFunctions;
    theFunctions.mByUDN = &ByUDN;
    theFunctions.mByIPAddr = &ByIPAddr;
    return new CDSAuthorizationManager(aCDS, theFunctions);
  }
};

void IgnoreEvent(yrModule_t*, yrData*, void*) {}

class ApprovalE2ETest : public ::testing::Test {
protected:
  void SetUp() override {
    mPlugins = mFiles.ReadOnly() / "plugins";
    fs::create_directories(mPlugins);
    fs::create_symlink(CDS_TEST_PLUGIN_A, mPlugins / fs::path(CDS_TEST_PLUGIN_A).filename());
    setenv("DMS_TEST_PLUGIN_A_BROWSERS", "aaa:2", 1);
    mFiles.WriteReadOnly(kMediaServerConfig_ServerIniName,
                         "[UPnP]\nFriendlyName=Approval E2E\n\n[WebServer]\nPort=0\n\n[Special]\nMSRegistrar=1\n\n"
                         "[Plugins]\nPath=" + mPlugins.string() + "\n");
    sApprovals.mfAddressAllowed = false;
    sApprovals.mfUDNAllowed = false;
    ContentDirectoryParts_Set(&mParts);
    mModule = yrDMS_New(&IgnoreEvent, nullptr, nullptr);
    ASSERT_NE(nullptr, mModule);
    ASSERT_EQ(0, yrModule_Start(mModule, 0, nullptr));
    ContentDirectoryServer* theCDS = ContentDirectoryServer_GetCurrent();
    ASSERT_NE(nullptr, theCDS);
    mPort = theCDS->GetUPnPMediaServer()->GetWebServerPortNumber();
    ASSERT_NE(0, mPort);
    sApprovals.TakeAsked();
  }
  void TearDown() override {
    if (mModule != nullptr) {
      yrModule_Stop(mModule);
      EXPECT_EQ(0, yrModule_Loop(mModule));
      yrModule_Delete(mModule);
    }
    ContentDirectoryParts_Set(nullptr);
    unsetenv("DMS_TEST_PLUGIN_A_BROWSERS");
  }

  std::string Registrar(const char* aSource, const char* anAction, const std::string& aDeviceID) {
    return e2e::SOAPActionFrom(aSource, mPort, kRegistrarControl, kRegistrar, anAction, {{"DeviceID", aDeviceID}});
  }
  // The Result of a registrar answer; -1 when it is not a success.
  static int ResultOf(const std::string& anAnswer) {
    std::smatch theMatch;
    if (e2e::StatusOf(anAnswer) != 200) return -1;
    if (!std::regex_search(anAnswer, theMatch, std::regex("<Result>([0-9]+)</Result>"))) return -1;
    return std::atoi(theMatch[1].str().c_str());
  }
  static void Expect801(const std::string& anAnswer) {
    EXPECT_EQ(500, e2e::StatusOf(anAnswer)) << anAnswer;
    EXPECT_EQ(801, e2e::UPnPErrorOf(anAnswer)) << anAnswer;
    EXPECT_NE(std::string::npos,
              anAnswer.find(std::string("<errorDescription>") + ILibGetUPnPErrorMessage(801) + "</errorDescription>"))
        << anAnswer;
  }
  std::string Get(const char* aSource, const std::string& aPath) {
    return e2e::ExchangeFrom(aSource, mPort, "GET " + aPath + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
  }

  ServerTestFiles mFiles;
  fs::path mPlugins;
  ApprovalParts mParts;
  yrModule_t* mModule = nullptr;
  unsigned short mPort = 0;
};

// A refused peer gets 801 for every POST and is served everything else; once the user allows it, its
// Browse passes.
TEST_F(ApprovalE2ETest, RefusedPeerIsStoppedAtEveryPost) {
  Expect801(e2e::BrowseFrom(kRefused, mPort, "0"));
  Expect801(Registrar(kRefused, "IsAuthorized", ""));
  Expect801(Registrar(kRefused, "IsValidated", "uuid:any"));
  EXPECT_EQ(200, e2e::StatusOf(Get(kRefused, "/yr"))) << Get(kRefused, "/yr");
  EXPECT_EQ(200, e2e::StatusOf(Get(kRefused, "/yr/MediaServer_ContentDirectory/scpd.xml")));
  EXPECT_EQ(200, e2e::StatusOf(Get(kRefused, "/yr/MediaServer_X_MS_MediaReceiverRegistrar/scpd.xml")));
  const std::string theSubscribe = e2e::ExchangeFrom(
      kRefused, mPort,
      "SUBSCRIBE /yr/MediaServer_ContentDirectory/event HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(mPort) +
          "\r\nCALLBACK: <http://127.0.0.2:9/notify>\r\nNT: upnp:event\r\nTIMEOUT: Second-300\r\n"
          "Content-Length: 0\r\n\r\n",
      true);
  EXPECT_EQ(200, e2e::StatusOf(theSubscribe)) << theSubscribe;

  const std::string theServed = e2e::BrowseFrom(kServed, mPort, "0");
  EXPECT_EQ(200, e2e::StatusOf(theServed)) << theServed;
  EXPECT_NE(std::string::npos, theServed.find("</u:BrowseResponse>")) << theServed;
  // Every request asked by address (IPv4, port 0), never by UDN.
  for (const std::string& theAsked : sApprovals.TakeAsked()) {
    EXPECT_TRUE(theAsked == std::string("ip ") + kRefused || theAsked == std::string("ip ") + kServed) << theAsked;
  }

  sApprovals.mfAddressAllowed = true;
  const std::string theAllowed = e2e::BrowseFrom(kRefused, mPort, "0");
  EXPECT_EQ(200, e2e::StatusOf(theAllowed)) << theAllowed;
  EXPECT_NE(std::string::npos, theAllowed.find("</u:BrowseResponse>")) << theAllowed;
}

// IsAuthorized asks by the DeviceID as received (SOAP-unescaped) and follows the user's list; an empty
// DeviceID asks by the peer's address; IsValidated says yes to anyone.
TEST_F(ApprovalE2ETest, RegistrarAnswersFromTheDeviceList) {
  EXPECT_EQ(0, ResultOf(Registrar(kServed, "IsAuthorized", kRefusedUDN)));
  EXPECT_EQ((std::vector<std::string>{std::string("ip ") + kServed, std::string("udn ") + kRefusedUDN}),
            sApprovals.TakeAsked());
  EXPECT_EQ(1, ResultOf(Registrar(kServed, "IsAuthorized", "uuid:other")));
  sApprovals.mfUDNAllowed = true;
  EXPECT_EQ(1, ResultOf(Registrar(kServed, "IsAuthorized", kRefusedUDN)));

  sApprovals.TakeAsked();
  EXPECT_EQ(1, ResultOf(Registrar(kServed, "IsAuthorized", "")));
  EXPECT_EQ((std::vector<std::string>{std::string("ip ") + kServed, std::string("ip ") + kServed}),
            sApprovals.TakeAsked());

  sApprovals.mfUDNAllowed = false;
  for (const char* theDeviceID : {kRefusedUDN, "", "uuid:other"}) {
    EXPECT_EQ(1, ResultOf(Registrar(kServed, "IsValidated", theDeviceID))) << theDeviceID;
  }
}

}  // namespace
