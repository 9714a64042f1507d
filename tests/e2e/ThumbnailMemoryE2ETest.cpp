// Pictures whose few hundred kB decode to gigabytes, in the shared folder of a running server, beside an ordinary
// photo: each one's JPEG_TN is answered, again when asked again, while the server's peak memory stays within its
// thumbnail budget (as its log states it) and a margin for the rest; and the server serves on, the photo's own
// thumbnail still made from the photo.
#include <gtest/gtest.h>

#include "HelmaroE2E.h"
#include "fixtures/LargePictures.h"

#include <map>
#include <regex>
#include <string>

namespace {

using e2e::Body;
using e2e::HelmaroDeviceTest;
using e2e::ReadFile;
namespace fs = std::filesystem;

// What the server holds besides the pictures it decodes (its libraries, database, threads).
constexpr uint64_t kServerMargin = 160ull << 20;

uint64_t PeakBytes(pid_t aPid) {
  std::ifstream theStatus("/proc/" + std::to_string(aPid) + "/status");
  std::string theLine;
  while (std::getline(theStatus, theLine))
    if (theLine.compare(0, 6, "VmHWM:") == 0) return std::stoull(theLine.substr(6)) << 10;
  return 0;
}

// Title -> thumbnail path of every item of the "all items" view that has one.
std::map<std::string, std::string> Thumbnails(unsigned short aPort) {
  std::map<std::string, std::string> thePaths;
  const std::string theAnswer = e2e::Browse(aPort, "tmr/C/BI2");
  const std::regex theTitle("&lt;dc:title&gt;([^&]*)&lt;/dc:title&gt;");
  const std::regex theRes("&gt;http://[0-9.]+:[0-9]+(/thj_tmr/[^&<]+)&lt;/res&gt;");
  for (size_t theStart = theAnswer.find("&lt;item "); theStart != std::string::npos;) {
    const size_t theEnd = theAnswer.find("&lt;/item&gt;", theStart);
    if (theEnd == std::string::npos) break;
    const std::string theItem = theAnswer.substr(theStart, theEnd - theStart);
    std::smatch theName, theURL;
    if (std::regex_search(theItem, theName, theTitle) && std::regex_search(theItem, theURL, theRes)) thePaths[theName[1]] = theURL[1];
    theStart = theAnswer.find("&lt;item ", theEnd);
  }
  return thePaths;
}

TEST_F(HelmaroDeviceTest, PicturesThatDecodeToGigabytesAreAnsweredWithinTheBudget) {
  const fs::path theShared = mRoot / "media";
  fs::create_directories(theShared);
  std::ofstream(theShared / "Flat.png", std::ios::binary) << OneColourPNG(16000, 16000);             // 1.3 GB whole
  std::ofstream(theShared / "Banner.gif", std::ios::binary) << OneColourGIF(20000, 20000);          // 2 GB
  std::ofstream(theShared / "Scan.jpg", std::ios::binary) << OneColourProgressiveJPEG(16000, 16000);  // 768 MB
  fs::copy_file(fs::path(DMS_MEDIA_FIXTURES) / "cover.jpg", theShared / "Photo.jpg");
  WriteConfig(0, DMS_PLUGIN_DIR, theShared);
  Start();
  const unsigned short thePort = WaitForPort();
  ASSERT_NE(0, thePort) << ReadFile(mRoot / "err.txt");
  std::smatch theBound;
  std::string theLog;
  const std::regex theBoundLine("within ([0-9]+) MB \\(([a-z ]+) ([0-9]+) MB\\)");
  ASSERT_TRUE(e2e::WaitUntil([&] { return std::regex_search(theLog = ReadFile(mRoot / "err.txt"), theBound, theBoundLine); }))
      << theLog;
  const uint64_t theBudget = std::stoull(theBound[1]) << 20;
  std::map<std::string, std::string> thePaths;
  ASSERT_TRUE(e2e::WaitUntil([&] { return (thePaths = Thumbnails(thePort)).size() == 4; }, std::chrono::milliseconds(100)))
      << e2e::Browse(thePort, "tmr/C/BI2");
  std::map<std::string, std::string> theAnswers;
  for (int theRound = 0; theRound < 2; ++theRound)
    for (const auto& [theTitle, thePath] : thePaths) {
      SCOPED_TRACE(theTitle + " " + thePath);
      const std::string theAnswer = e2e::HTTPGet(thePort, thePath);
      ASSERT_TRUE(theAnswer.rfind("HTTP/1.0 200 ", 0) == 0 || theAnswer.rfind("HTTP/1.1 200 ", 0) == 0) << theAnswer.substr(0, 200);
      const std::string theBody = Body(theAnswer);
      EXPECT_EQ(0u, theBody.rfind("\xFF\xD8\xFF", 0));
      if (theRound == 1) {
        EXPECT_EQ(theAnswers[theTitle], theBody);  // the same answer, asked again
      }
      theAnswers[theTitle] = theBody;
      const uint64_t thePeak = PeakBytes(mServer->Pid());
      EXPECT_LT(thePeak, theBudget + kServerMargin) << "peak " << (thePeak >> 20) << " MB, budget " << (theBudget >> 20) << " MB";
    }
  // The three are answered with the stand-in picture; the photo with its own thumbnail.
  EXPECT_EQ(theAnswers["Flat"], theAnswers["Banner"]);
  EXPECT_EQ(theAnswers["Flat"], theAnswers["Scan"]);
  EXPECT_NE(theAnswers["Flat"], theAnswers["Photo"]);
  EXPECT_EQ(0, Stop());
}

}  // namespace
