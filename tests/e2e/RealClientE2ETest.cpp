// Real clients against the server: GUPnP and GUPnP-AV as the control point, GStreamer and ffprobe as the
// players (fixtures/real_client.py), on a library made at test time by the project's library maker. Runs
// inside a private network namespace (the device opens multicast sockets).
#include <gtest/gtest.h>

#include "HelmaroE2E.h"

#include <cstdlib>
#include <regex>
#include <string>
#include <thread>

namespace {

using e2e::Clock;
using e2e::HelmaroDeviceTest;
using e2e::kTimeOut;
using e2e::ReadFile;
namespace fs = std::filesystem;

// TotalMatches of a ContentDirectory Search of the whole tree; -1 when there is none.
int SearchCount(unsigned short aPort, const std::string& aCriteria) {
  const std::string theBody =
      std::string("<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                  "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:Search xmlns:u=\"") +
      e2e::kContentDirectory + "\"><ContainerID>0</ContainerID><SearchCriteria>" + e2e::EscapeXML(aCriteria) +
      "</SearchCriteria><Filter>*</Filter><StartingIndex>0</StartingIndex><RequestedCount>1</RequestedCount>"
      "<SortCriteria></SortCriteria></u:Search></s:Body></s:Envelope>";
  const std::string theAnswer =
      e2e::SOAPPost(aPort, e2e::kControlPath, std::string(e2e::kContentDirectory) + "#Search", theBody);
  std::smatch theMatch;
  if (!std::regex_search(theAnswer, theMatch, std::regex("<TotalMatches>([0-9]+)</TotalMatches>"))) return -1;
  return std::stoi(theMatch[1]);
}

TEST_F(HelmaroDeviceTest, RealClientsBrowseHeadPlayAndSearch) {
  const fs::path theShared = mRoot / "media";
  const std::string theMake = std::string("bash '") + DMS_MKLIB + "' '" + theShared.string() + "' 2 >'" +
                              (mRoot / "mklib.txt").string() + "' 2>&1";
  ASSERT_EQ(0, std::system(theMake.c_str())) << ReadFile(mRoot / "mklib.txt");
  fs::remove_all(theShared / ".seed");  // the maker's seed files are not part of the library

  WriteConfig(0, DMS_PLUGIN_DIR, theShared);
  Start();
  const unsigned short thePort = WaitForPort();
  ASSERT_NE(0, thePort) << ReadFile(mRoot / "err.txt");

  // Two groups: 60 audio, 30 video and 40 image files, all scanned before the clients look (bounded wait).
  constexpr int kItems = 130;
  int theItems = -1;
  for (const auto theEnd = Clock::now() + 6 * kTimeOut; Clock::now() < theEnd && theItems < kItems;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    theItems = SearchCount(thePort, "upnp:class derivedfrom \"object.item\" and @refID exists false");
  }
  ASSERT_EQ(kItems, theItems) << ReadFile(mRoot / "err.txt");

  const fs::path theOutput = mRoot / "real_client.txt";
  const std::string theCommand = std::string("timeout 200 /usr/bin/python3 '") + REAL_CLIENT_SCRIPT + "' 180 >'" +
                                 theOutput.string() + "' 2>&1";
  const int theStatus = std::system(theCommand.c_str());
  const int theCode = WIFEXITED(theStatus) ? WEXITSTATUS(theStatus) : -1;
  if (theCode == 77) {
    EXPECT_EQ(0, Stop());
    FAIL() << "GUPnP, GUPnP-AV or GStreamer's tools are not usable here (./dms test installs them)";
  }
  EXPECT_EQ(0, theCode) << ReadFile(theOutput);
  std::cout << ReadFile(theOutput);
  EXPECT_EQ(0, Stop());
}

}  // namespace
