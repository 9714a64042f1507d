// A real renderer plays what the server hands it: Rygel's Playbin renderer, given an Ogg Vorbis file of
// the server by SetAVTransportURI with the item's own DIDL-Lite (fixtures/real_renderer.py, GUPnP as the
// control point). The renderer takes only the types it lists: it refuses the item as audio/x-ogg (fault
// 714) and plays it as audio/ogg. Runs inside a private network namespace.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "DIDLE2E.h"
#include "HelmaroE2E.h"

namespace {

namespace fs = std::filesystem;
using e2e::BrowseObjects;
using e2e::HelmaroDeviceTest;
using e2e::ReadFile;

constexpr const char* kAllMusic = "tmr/C/BI4";

TEST_F(HelmaroDeviceTest, RygelPlaysAnOggVorbisFileHandedToIt) {
  const fs::path theShared = mRoot / "media";
  fs::create_directories(theShared);
  const std::string theMake =
      "ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i sine=frequency=440:duration=20 -c:a libvorbis "
      "-metadata title=Vorbis '" + (theShared / "vorbis.ogg").string() + "' >'" + (mRoot / "ffmpeg.txt").string() + "' 2>&1";
  ASSERT_EQ(0, std::system(theMake.c_str())) << ReadFile(mRoot / "ffmpeg.txt");

  WriteConfig(0, DMS_PLUGIN_DIR, theShared);
  Start();
  const unsigned short thePort = WaitForPort();
  ASSERT_NE(0, thePort) << ReadFile(mRoot / "err.txt");
  ASSERT_TRUE(e2e::WaitUntil([&] { return BrowseObjects(thePort, kAllMusic, "BrowseDirectChildren", "").size() == 1; },
                             std::chrono::milliseconds(200), 6 * e2e::kTimeOut))
      << ReadFile(mRoot / "err.txt");

  const fs::path theRenderer = mRoot / "renderer";
  fs::create_directories(theRenderer);
  const fs::path theOutput = mRoot / "real_renderer.txt";
  const std::string theCommand = std::string("timeout 120 /usr/bin/python3 '") + REAL_RENDERER_SCRIPT + "' '" +
                                 theRenderer.string() + "' 90 '" + kAllMusic + "' Vorbis >'" + theOutput.string() +
                                 "' 2>&1";
  const int theStatus = std::system(theCommand.c_str());
  const int theCode = WIFEXITED(theStatus) ? WEXITSTATUS(theStatus) : -1;
  EXPECT_EQ(0, Stop());
  if (theCode == 77) FAIL() << "Rygel's Playbin renderer cannot run here (./dms test installs it):\n" << ReadFile(theOutput);
  EXPECT_EQ(0, theCode) << ReadFile(theOutput);
  if (theCode == 0) std::cout << ReadFile(theOutput);
}

}  // namespace
