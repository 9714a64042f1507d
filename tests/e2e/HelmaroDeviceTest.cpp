// The server program announces its UPnP device: started with a configuration like the one "./dms run"
// writes, it serves its device description on the web-server port it reports. Runs inside a private
// network namespace (the device opens multicast sockets).
#include <gtest/gtest.h>

#include "HelmaroE2E.h"

#include <regex>
#include <string>
#include <thread>

namespace {

using e2e::Browse;
using e2e::Clock;
using e2e::HelmaroDeviceTest;
using e2e::kTimeOut;
using e2e::ReadFile;
namespace fs = std::filesystem;

// Port 0 lets the system choose; a fixed port must be the one used.
TEST_F(HelmaroDeviceTest, ServesItsDescriptionOnTheReportedPort) {
  for (unsigned short theConfigured : {static_cast<unsigned short>(0), static_cast<unsigned short>(50123)}) {
    SCOPED_TRACE(theConfigured);
    WriteConfig(theConfigured);
    Start();
    const unsigned short thePort = WaitForPort();
    ASSERT_NE(0, thePort) << ReadFile(mRoot / "err.txt");
    if (theConfigured != 0) {
      EXPECT_EQ(theConfigured, thePort);
    }

    // The description lives under the default description prefix.
    const std::string theAnswer = e2e::HTTPGet(thePort, "/yr");
    EXPECT_EQ(0u, theAnswer.rfind("HTTP/1.0 200", 0)) << theAnswer;
    EXPECT_NE(std::string::npos, theAnswer.find("<deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>"))
        << theAnswer;
    EXPECT_NE(std::string::npos, theAnswer.find("<friendlyName>E2E Server</friendlyName>")) << theAnswer;
    EXPECT_NE(std::string::npos, theAnswer.find("urn:schemas-upnp-org:service:ContentDirectory:1")) << theAnswer;
    EXPECT_EQ(0, Stop());
  }
}

// With the content plug-in and a shared folder: the folder is scanned and its media are browsed over SOAP.
TEST_F(HelmaroDeviceTest, BrowsesTheScannedFolderOverSOAP) {
  const fs::path theShared = mRoot / "media";
  fs::create_directories(theShared / "Album");
  for (const char* theName : {"song.mp3", "track.flac", "clip.mp4", "cover.jpg"})
    fs::copy_file(fs::path(DMS_MEDIA_FIXTURES) / theName, theShared / "Album" / theName);
  WriteConfig(0, DMS_PLUGIN_DIR, theShared);
  Start();
  const unsigned short thePort = WaitForPort();
  ASSERT_NE(0, thePort) << ReadFile(mRoot / "err.txt");

  // The root lists the plug-in's top containers; "All Media" fills once the scan is through.
  const std::regex theAllMedia("id=&quot;tmr/C/BI2&quot;[^\\n]*childCount=&quot;([0-9]+)");
  std::string theRoot;
  int theCount = 0;
  for (const auto theEnd = Clock::now() + kTimeOut; Clock::now() < theEnd && theCount < 4;) {
    theRoot = Browse(thePort, "0");
    std::smatch theMatch;
    if (std::regex_search(theRoot, theMatch, theAllMedia)) theCount = std::stoi(theMatch[1]);
    if (theCount < 4) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(0u, theRoot.rfind("HTTP/1.0 200", 0)) << theRoot;
  EXPECT_NE(std::string::npos, theRoot.find("<NumberReturned>")) << theRoot;
  EXPECT_EQ(4, theCount) << theRoot;

  const std::string theItems = Browse(thePort, "tmr/C/BI2");
  EXPECT_NE(std::string::npos, theItems.find("<TotalMatches>4</TotalMatches>")) << theItems;
  EXPECT_NE(std::string::npos, theItems.find("object.item.audioItem")) << theItems;
  EXPECT_NE(std::string::npos, theItems.find("object.item.videoItem")) << theItems;
  EXPECT_NE(std::string::npos, theItems.find("object.item.imageItem")) << theItems;

  // A bad object ID is a SOAP fault.
  const std::string theFault = Browse(thePort, "tmr/X/'");
  EXPECT_EQ(0u, theFault.rfind("HTTP/1.0 500", 0)) << theFault;
  EXPECT_NE(std::string::npos, theFault.find("<errorCode>701</errorCode>")) << theFault;
  EXPECT_EQ(0, Stop());
}

}  // namespace
