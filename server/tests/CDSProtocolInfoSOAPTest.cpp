// Protocol info and DLNA capabilities as a control point sees them: the server hosted in this process
// through yrDMS_New (its configuration's [Special] options and MediaMapper.txt read as in the program),
// the test content plug-in registering source and upload lists, and SOAP and description requests over
// loopback sockets. Runs inside a private network namespace (the device's multicast).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "ContentDirectoryServer.h"
#include "LoopbackClient.h"
#include "MediaServerConfig.h"
#include "ServerTestFiles.h"
#include "fixtures/CDSProtocolInfoCases.h"
#include "yrDMS.h"

namespace {

namespace fs = std::filesystem;
using namespace protocolinfo;

constexpr const char* kContentDirectory = "urn:schemas-upnp-org:service:ContentDirectory:1";
constexpr const char* kConnectionManager = "urn:schemas-upnp-org:service:ConnectionManager:1";
constexpr const char* kCapabilitiesStart = "<dlna:X_DLNACAP xmlns:dlna=\"urn:schemas-dlna-org:device-1-0\">";
constexpr const char* kUploadCapabilities = "av-upload,image-upload,audio-upload,create-child-container";

void IgnoreEvent(yrModule_t*, yrData*, void*) {}

// One request on its own connection; the answer's head and body.
LoopbackClient::Response Exchange(unsigned short aPort, const std::string& aRequest) {
  LoopbackClient theClient(aPort);
  EXPECT_TRUE(theClient.Connected());
  EXPECT_TRUE(theClient.Send(aRequest));
  return theClient.ReadResponse();
}

LoopbackClient::Response Action(unsigned short aPort, const char* aService, const char* aServiceType,
                                const std::string& anAction, const std::string& anArguments) {
  const std::string theBody =
      std::string("<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                  "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:") +
      anAction + " xmlns:u=\"" + aServiceType + "\">" + anArguments + "</u:" + anAction + "></s:Body></s:Envelope>";
  return Exchange(aPort, "POST /yr/MediaServer_" + std::string(aService) +
                             "/control HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"
                             "SOAPACTION: \"" + aServiceType + "#" + anAction + "\"\r\nContent-Length: " +
                             std::to_string(theBody.size()) + "\r\n\r\n" + theBody);
}

// The text of an output argument; "(none)" when the answer has no such element.
std::string Argument(const LoopbackClient::Response& anAnswer, const std::string& aName) {
  std::smatch theMatch;
  if (!std::regex_search(anAnswer.mBody, theMatch, std::regex("<" + aName + ">([^<]*)</" + aName + ">")))
    return "(none)";
  return theMatch[1];
}

std::string UploadProfiles(unsigned short aPort, const std::string& aRequested) {
  const LoopbackClient::Response theAnswer = Action(aPort, "ContentDirectory", kContentDirectory,
                                                    "X_GetDLNAUploadProfiles",
                                                    "<UploadProfiles>" + aRequested + "</UploadProfiles>");
  EXPECT_EQ(0u, theAnswer.mHead.find("HTTP/1.0 200")) << theAnswer.mHead << theAnswer.mBody;
  return Argument(theAnswer, "SupportedUploadProfiles");
}

class CDSProtocolInfoSOAPTest : public ::testing::Test {
protected:
  void SetUp() override {
    mPlugins = mFiles.ReadOnly() / "plugins";
    fs::create_directories(mPlugins);
    fs::create_symlink(fs::path(CDS_TEST_PLUGIN_DIR) / "CDS_TestA.so", mPlugins / "CDS_TestA.so");
    setenv("DMS_TEST_PLUGIN_A_BROWSERS", "tst:1", 1);
    setenv("DMS_TEST_PLUGIN_A_SOURCE_PROTOCOL_INFO", kSourceList, 1);
    setenv("DMS_TEST_PLUGIN_A_UPLOAD_PROTOCOL_INFO", kUploadList, 1);
  }
  void TearDown() override {
    StopServer();
    for (const char* theName : {"DMS_TEST_PLUGIN_A_BROWSERS", "DMS_TEST_PLUGIN_A_SOURCE_PROTOCOL_INFO",
                                "DMS_TEST_PLUGIN_A_UPLOAD_PROTOCOL_INFO"})
      unsetenv(theName);
  }

  // The server with these [Special] lines, and a media mapper when its file is there; the web server's port.
  unsigned short StartServer(const std::string& aSpecial, bool afMapper) {
    fs::remove(mFiles.ReadOnly() / "MediaMapper.txt");
    if (afMapper) mFiles.WriteReadOnly("MediaMapper.txt", kMapperText);
    mFiles.WriteReadOnly(kMediaServerConfig_ServerIniName,
                         "[UPnP]\nFriendlyName=Protocol Info\n\n[WebServer]\nPort=0\n\n[Special]\nUpload=1\n" +
                             aSpecial + "\n[Plugins]\nPath=" + mPlugins.string() + "\n");
    mModule = yrDMS_New(&IgnoreEvent, nullptr, nullptr);
    if (mModule == nullptr || yrModule_Start(mModule, 0, nullptr) != 0) return 0;
    ContentDirectoryServer* theCDS = ContentDirectoryServer_GetCurrent();
    return theCDS != nullptr ? theCDS->GetUPnPMediaServer()->GetWebServerPortNumber() : 0;
  }
  void StopServer() {
    if (mModule == nullptr) return;
    yrModule_Stop(mModule);
    EXPECT_EQ(0, yrModule_Loop(mModule));
    yrModule_Delete(mModule);
    mModule = nullptr;
  }

  ServerTestFiles mFiles;
  fs::path mPlugins;
  yrModule_t* mModule = nullptr;
};

// X_GetDLNAUploadProfiles answers the whole upload list for an empty request and the requested profiles
// it supports otherwise; GoldenDMS with a mapper keeps only what the mapper allows, in both lists; the
// CVP-2 family is announced in the device's DLNA capabilities and gets its protocol info.
TEST_F(CDSProtocolInfoSOAPTest, ControlPointSeesTheListsAndCapabilities) {
  struct Case {
    const char* mSpecial;
    bool mfMapper;
    std::string mSource;
    const char* mUpload;
    const char* mRequestedUpload;  // the answer to "JPEG_LRG,MPEG_PS_NTSC,AVC_TS_HD"
    const char* mCapabilities;
  };
  const std::string theCVP2Capabilities = std::string(kUploadCapabilities) + ",authentication-server,CVP-2_Server";
  const Case theCases[] = {
      {"", false, Join({kMP3, kNTSC, kAVC, kJPEG, kDASH}), kUploadList, "MPEG_PS_NTSC,JPEG_LRG", kUploadCapabilities},
      {"GoldenDMS=1\n", true, Join({kMP3, kAVCMapped, kJPEG, kDASH}), "MP3,JPEG_LRG", "JPEG_LRG", kUploadCapabilities},
      {"GoldenDMS=1\nCVP2RDQE=1\n", true, Join({kMP3CVP2, kAVCMapped, kJPEG, kDASH}), "MP3,JPEG_LRG", "JPEG_LRG",
       theCVP2Capabilities.c_str()},
  };
  for (const Case& theCase : theCases) {
    SCOPED_TRACE(std::string(theCase.mSpecial) + (theCase.mfMapper ? "with mapper" : "no mapper"));
    const unsigned short thePort = StartServer(theCase.mSpecial, theCase.mfMapper);
    ASSERT_NE(0, thePort);

    EXPECT_EQ(theCase.mUpload, UploadProfiles(thePort, ""));
    EXPECT_EQ(theCase.mRequestedUpload, UploadProfiles(thePort, "JPEG_LRG,MPEG_PS_NTSC,AVC_TS_HD"));
    EXPECT_EQ("", UploadProfiles(thePort, "AVC_TS_HD"));

    const LoopbackClient::Response theProtocolInfo =
        Action(thePort, "ConnectionManager", kConnectionManager, "GetProtocolInfo", "");
    EXPECT_EQ(theCase.mSource, Argument(theProtocolInfo, "Source")) << theProtocolInfo.mBody;
    EXPECT_EQ("", Argument(theProtocolInfo, "Sink"));

    const LoopbackClient::Response theDescription =
        Exchange(thePort, "GET /yr HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: SomePlayer/1.0\r\n\r\n");
    EXPECT_NE(std::string::npos, theDescription.mBody.find(std::string(kCapabilitiesStart) + theCase.mCapabilities +
                                                           "</dlna:X_DLNACAP>"))
        << theDescription.mBody;
    StopServer();
  }
}

}  // namespace
