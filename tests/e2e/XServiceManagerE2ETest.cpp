// The server program's plug-in configuration gateway and feature list as control points use them:
// curl drives X_ServiceManager (Zandrel as "med", the test plug-in's browser "aaa", the PIN, unknown
// ids), a GENA subscriber follows ServiceManagerInfo during a rescan, GetFeatureList answers the
// registered features (also to a GUPnP control point when python3-gi has it) and FreeFormQuery runs on
// the registered EPG container only. Runs inside a private network namespace (the device multicasts).
#include <gtest/gtest.h>

#include "HelmaroE2E.h"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using e2e::Clock;
using e2e::HelmaroDeviceTest;
using e2e::ReadFile;
namespace fs = std::filesystem;
using e2e::Body;
using e2e::EscapeXML;
using e2e::UnescapeXML;
using std::chrono::milliseconds;

constexpr const char* kXSM = "urn:schemas-yarro-com:service:X_ServiceManager:1";
constexpr const char* kXSMControl = "/yr/MediaServer_X_ServiceManager/control";
constexpr const char* kXSMEvent = "/yr/MediaServer_X_ServiceManager/event";

constexpr const char* kFeatureList =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Features xmlns=\"urn:schemas-upnp-org:av:avs\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:schemaLocation=\"urn:schemas-upnp-org:av:avs "
    "http://www.upnp.org/schemas/av/avs.xsd\"><Feature name=\"TST\" version=\"2\"><x/></Feature>"
    "<Feature name=\"EPG\" version=\"1\"><objectIDs>aaa/ffq</objectIDs></Feature><Feature name=\"FFQ\" "
    "version=\"1\"><objectID level = \"1\">aaa/ffq</objectID></Feature></Features>";

using e2e::NotifyListener;
using e2e::RequestHead;
using e2e::RunProgram;

class XServiceManagerE2ETest : public HelmaroDeviceTest {
protected:
  void SetUp() override {
    HelmaroDeviceTest::SetUp();
    ASSERT_EQ(0, std::system("command -v curl >/dev/null 2>&1")) << "needs curl (./dms test installs it)";
    mShared = mRoot / "media";
    fs::create_directories(mShared);
    fs::copy_file(fs::path(DMS_MEDIA_FIXTURES) / "song.mp3", mShared / "song.mp3");
    mPlugins = mRoot / "xsm-plugins";
    fs::create_directories(mPlugins);
    for (const fs::directory_entry& theEntry : fs::directory_iterator(DMS_PLUGIN_DIR))
      fs::create_symlink(theEntry.path(), mPlugins / theEntry.path().filename());
    fs::create_symlink(CDS_TEST_PLUGIN_A, mPlugins / fs::path(CDS_TEST_PLUGIN_A).filename());
    mExtraEnv.push_back("DMS_TEST_PLUGIN_A_BROWSERS=aaa:2");
    mExtraEnv.push_back("DMS_TEST_PLUGIN_A_FEATURES=1");
  }

  unsigned short StartServer(bool afFeatureList) {
    WriteConfig(0, mPlugins, mShared);
    std::ofstream(mRoot / "config" / "SorvaneServer.ini")
        << "[UPnP]\nFriendlyName=E2E Server\n\n[WebServer]\nPort=0\n\n[Special]\nSearch=1\nUpload=0\nFeatureList="
        << (afFeatureList ? 1 : 0) << "\n\n[Plugins]\nPath=" << mPlugins.string() << "\n";
    Start();
    const unsigned short thePort = WaitForPort();
    EXPECT_NE(0, thePort) << ReadFile(mRoot / "err.txt");
    return thePort;
  }

  // A SOAP action posted by curl; the answer with its status line and headers (-i), "" when curl failed.
  std::string Curl(unsigned short aPort, const std::string& aPath, const std::string& aService,
                   const std::string& anAction, const std::vector<std::pair<std::string, std::string>>& anArguments) {
    std::string theBody = std::string("<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                                      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:") +
                          anAction + " xmlns:u=\"" + aService + "\">";
    for (const auto& theArgument : anArguments)
      theBody += "<" + theArgument.first + ">" + EscapeXML(theArgument.second) + "</" + theArgument.first + ">";
    theBody += "</u:" + anAction + "></s:Body></s:Envelope>";
    const fs::path theRequest = mRoot / "request.xml";
    const fs::path theOutput = mRoot / "curl.txt";
    std::ofstream(theRequest, std::ios::binary) << theBody;
    const int theCode = RunProgram({"curl", "-s", "-S", "-i", "--max-time", "15", "-H", "Content-Type: text/xml; charset=\"utf-8\"",
                                    "-H", "SOAPACTION: \"" + aService + "#" + anAction + "\"", "--data-binary",
                                    "@" + theRequest.string(), "http://127.0.0.1:" + std::to_string(aPort) + aPath},
                                   theOutput);
    EXPECT_EQ(0, theCode) << ReadFile(theOutput);
    return theCode == 0 ? ReadFile(theOutput) : std::string();
  }
  std::string XSM(unsigned short aPort, const std::string& anAction,
                  const std::vector<std::pair<std::string, std::string>>& anArguments) {
    return Curl(aPort, kXSMControl, kXSM, anAction, anArguments);
  }
  // Value of GetProperty, "<fault>" when the answer is no success.
  std::string Get(unsigned short aPort, const std::string& aService, const std::string& aProperty,
                  const std::string& aParameter = "") {
    const std::string theAnswer =
        XSM(aPort, "GetProperty", {{"ServiceID", aService}, {"Property", aProperty}, {"Parameters", aParameter}});
    std::smatch theMatch;
    if (!IsOK(theAnswer)) return "<fault>";
    if (std::regex_search(theAnswer, theMatch, std::regex("<Value>([^<]*)</Value>"))) return UnescapeXML(theMatch[1]);
    return theAnswer.find("<Value/>") != std::string::npos ? "" : "<no value>";
  }
  bool Set(unsigned short aPort, const std::string& aService, const std::string& aProperty, const std::string& aValue) {
    return IsOK(XSM(aPort, "SetProperty",
                    {{"ServiceID", aService}, {"PropertyID", aProperty}, {"Parameter", ""}, {"PropertyValue", aValue}}));
  }
  bool Perform(unsigned short aPort, const std::string& aService, const std::string& anAction, const std::string& aParameter) {
    return IsOK(XSM(aPort, "PerformAction", {{"ServiceID", aService}, {"ActionID", anAction}, {"Parameter", aParameter}}));
  }
  static bool IsOK(const std::string& anAnswer) {
    return anAnswer.rfind("HTTP/1.1 200", 0) == 0 || anAnswer.rfind("HTTP/1.0 200", 0) == 0;
  }
  static std::string Argument(const std::string& anAnswer, const std::string& aName) {
    const size_t theStart = anAnswer.find("<" + aName + ">");
    const size_t theEnd = anAnswer.find("</" + aName + ">");
    if (theStart == std::string::npos || theEnd == std::string::npos || theEnd < theStart) return "<none>";
    return UnescapeXML(anAnswer.substr(theStart + aName.size() + 2, theEnd - theStart - aName.size() - 2));
  }

  fs::path mShared;
  fs::path mPlugins;
};

// The three actions reach Zandrel as "med", the test plug-in by its id and the server's PIN; unknown ids
// answer success and change nothing.
TEST_F(XServiceManagerE2ETest, GatewayReachesPluginsAndThePin) {
  const unsigned short thePort = StartServer(false);
  ASSERT_NE(0, thePort);

  // Zandrel's own id is "tmr": "med" reaches it.
  EXPECT_EQ("-1", Get(thePort, "med", "SCAN_INTERVAL"));
  EXPECT_TRUE(Set(thePort, "med", "SCAN_INTERVAL", "600"));
  EXPECT_EQ("600", Get(thePort, "med", "SCAN_INTERVAL"));
  EXPECT_EQ("600", Get(thePort, "tmr", "SCAN_INTERVAL"));

  // The test plug-in by its browser's id: its echo of property and parameter, a property it keeps.
  EXPECT_EQ("COLOR|blue", Get(thePort, "aaa", "COLOR", "blue"));
  EXPECT_TRUE(Set(thePort, "aaa", "TIMEOUT", "1234"));
  EXPECT_EQ("1234", Get(thePort, "aaa", "TIMEOUT"));
  EXPECT_TRUE(Perform(thePort, "aaa", "NOTHING_SPECIAL", "x"));

  // The PIN: no service id.
  EXPECT_EQ("7315", Get(thePort, "", "PIN_CODE"));
  EXPECT_TRUE(Set(thePort, "", "PIN_CODE", "2468"));
  EXPECT_EQ("2468", Get(thePort, "", "PIN_CODE"));
  EXPECT_EQ("", Get(thePort, "", "SCAN_INTERVAL"));

  // Unknown ids: success, an empty value, nothing changed.
  struct Unknown {
    const char* mService;
    const char* mProperty;
  };
  for (const Unknown& theCase : {Unknown{"zzz", "SCAN_INTERVAL"}, Unknown{"med", "NO_SUCH"}}) {
    SCOPED_TRACE(std::string(theCase.mService) + " " + theCase.mProperty);
    EXPECT_TRUE(Set(thePort, theCase.mService, theCase.mProperty, "5"));
    EXPECT_TRUE(Perform(thePort, theCase.mService, "FORCE_UPDATE_NOT", ""));
    EXPECT_EQ("", Get(thePort, theCase.mService, theCase.mProperty));
  }
  EXPECT_EQ("600", Get(thePort, "med", "SCAN_INTERVAL"));
  EXPECT_EQ("2468", Get(thePort, "", "PIN_CODE"));
  EXPECT_EQ(0, Stop());
}

// A subscriber to X_ServiceManager sees the rescan that ADD_SHARED_FOLDER starts: "updating=1", then
// "updating=0".
TEST_F(XServiceManagerE2ETest, SubscriberSeesUpdatingDuringAddSharedFolder) {
  const unsigned short thePort = StartServer(false);
  ASSERT_NE(0, thePort);
  // The first scan is through once the song is counted.
  // (picture, music, video, playlist)
  ASSERT_TRUE(e2e::WaitUntil([&] { return Get(thePort, "med", "SHARED_MEDIA_COUNT") == "0,1,0,0"; }, milliseconds(200)))
      << Get(thePort, "med", "SHARED_MEDIA_COUNT");

  NotifyListener theListener;
  ASSERT_NE(0, theListener.Port());
  const std::string theHead = RequestHead(
      thePort, std::string("SUBSCRIBE ") + kXSMEvent + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(thePort) +
                   "\r\nCALLBACK: <http://127.0.0.1:" + std::to_string(theListener.Port()) +
                   "/notify>\r\nNT: upnp:event\r\nTIMEOUT: Second-300\r\nContent-Length: 0\r\n\r\n");
  ASSERT_EQ(0u, theHead.rfind("HTTP/1.1 200", 0)) << theHead;
  EXPECT_NE(std::string::npos, theHead.find("SID: uuid:")) << theHead;
  // The initial event first.
  ASSERT_TRUE(e2e::WaitUntil([&] { return !theListener.Notifies().empty(); })) << ReadFile(mRoot / "err.txt");
  EXPECT_NE(std::string::npos, theListener.Notifies()[0].mBody.find("ServiceManagerInfo"))
      << theListener.Notifies()[0].mBody;

  const fs::path theMore = mRoot / "more media";
  fs::create_directories(theMore);
  fs::copy_file(fs::path(DMS_MEDIA_FIXTURES) / "notag.mp3", theMore / "notag.mp3");
  ASSERT_TRUE(Perform(thePort, "med", "ADD_SHARED_FOLDER", theMore.string()));

  // After the initial event: "updating=1", then "updating=0", in order of SEQ.
  const auto Sequence = [&] {
    std::string theValues;
    for (const NotifyListener::Notify& theNotify : theListener.Notifies()) {
      if (theNotify.mSeq == 0) continue;
      if (theNotify.mBody.find("updating=1") != std::string::npos) theValues += "1";
      if (theNotify.mBody.find("updating=0") != std::string::npos) theValues += "0";
    }
    return theValues;
  };
  EXPECT_TRUE(e2e::WaitUntil([&] { return Sequence().find("10") != std::string::npos; }))
      << Sequence() << "\n" << ReadFile(mRoot / "err.txt");
  EXPECT_EQ(0u, Sequence().rfind("1", 0)) << Sequence();
  std::vector<unsigned> theSeqs;
  for (const NotifyListener::Notify& theNotify : theListener.Notifies()) theSeqs.push_back(theNotify.mSeq);
  for (size_t i = 0; i < theSeqs.size(); ++i) EXPECT_EQ(i, theSeqs[i]);
  EXPECT_NE(std::string::npos, Get(thePort, "med", "SHARED_FOLDER_LIST").find(theMore.string()));
  EXPECT_EQ(0, Stop());
}

// With the feature list on: the registered feature and EPG container, exactly; free-form queries run on
// that container only.
TEST_F(XServiceManagerE2ETest, FeatureListAndFreeFormQuery) {
  const unsigned short thePort = StartServer(true);
  ASSERT_NE(0, thePort);

  const std::string theFeatures = Curl(thePort, e2e::kControlPath, e2e::kContentDirectory, "GetFeatureList", {});
  ASSERT_TRUE(IsOK(theFeatures)) << theFeatures;
  EXPECT_EQ(kFeatureList, Argument(theFeatures, "FeatureList"));

  const std::string theQuery = Curl(thePort, e2e::kControlPath, e2e::kContentDirectory, "FreeFormQuery",
                                    {{"ContainerID", "aaa/ffq"}, {"CDSView", "0"}, {"QueryRequest", "<p>one</p>|<p>two &amp;</p>"}});
  ASSERT_TRUE(IsOK(theQuery)) << theQuery;
  const std::string theResult = Argument(theQuery, "QueryResult");
  EXPECT_NE(std::string::npos, theResult.find("<p>one</p><p>two &amp;</p></DIDL-Lite>")) << theResult;
  EXPECT_NE(std::string::npos, theQuery.find("<UpdateID>")) << theQuery;

  for (const char* theContainer : {"aaa/other", "0", "tmr/C/BI2"}) {
    SCOPED_TRACE(theContainer);
    const std::string theFault = Curl(thePort, e2e::kControlPath, e2e::kContentDirectory, "FreeFormQuery",
                                      {{"ContainerID", theContainer}, {"CDSView", "0"}, {"QueryRequest", "<p>one</p>"}});
    EXPECT_NE(std::string::npos, theFault.find(" 500 ")) << theFault;
    EXPECT_NE(std::string::npos, theFault.find("<errorCode>701</errorCode>")) << theFault;
  }

  // A real control point reads the same document.
  const fs::path theOutput = mRoot / "gupnp.txt";
  // A control point that hung (killed at the bound) or died is a failure, and so is a missing GUPnP.
  const int theCode = RunProgram({"/usr/bin/python3", GUPNP_FEATURE_LIST_SCRIPT, "15"}, theOutput);
  EXPECT_EQ(0, Stop());
  if (theCode == 77) FAIL() << "GUPnP for python3 is not installed (./dms test installs it)";
  EXPECT_EQ(0, theCode) << ReadFile(theOutput);
  EXPECT_EQ(std::string(kFeatureList) + "\n", ReadFile(theOutput));
}

}  // namespace
