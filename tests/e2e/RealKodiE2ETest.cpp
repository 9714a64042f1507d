// Kodi, a player people use, against the server: its own UPnP client finds the server by SSDP, browses to
// a video with an .srt beside it, plays it and attaches the subtitle (fixtures/real_kodi.py drives Kodi
// under Xvfb through JSON-RPC). Kodi takes a subtitle only from a resource typed text/<format>: with the
// .srt announced as text/plain it plays the video without. Runs inside a private network namespace.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "DIDLE2E.h"
#include "HelmaroE2E.h"

namespace {

namespace fs = std::filesystem;
using e2e::BrowseObjects;
using e2e::DIDLObject;
using e2e::HelmaroDeviceTest;
using e2e::ReadFile;

constexpr const char* kChildren = "BrowseDirectChildren";
constexpr const char* kMyVideos = "tmr/C/BI11";
// The folder Kodi browses to: one video and its subtitle.
constexpr const char* kFolder = "Subtitled";

TEST_F(HelmaroDeviceTest, KodiPlaysAVideoWithTheSubtitleBesideIt) {
  // A clip long enough to be still playing when Kodi is asked about it, and its subtitle.
  const fs::path theShared = mRoot / "media";
  fs::create_directories(theShared / kFolder);
  const std::string theMake =
      "ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i testsrc=size=160x120:rate=10:duration=60 "
      "-c:v libx264 -preset ultrafast -pix_fmt yuv420p '" + (theShared / kFolder / "clip.mp4").string() +
      "' >'" + (mRoot / "ffmpeg.txt").string() + "' 2>&1";
  ASSERT_EQ(0, std::system(theMake.c_str())) << ReadFile(mRoot / "ffmpeg.txt");
  std::ofstream(theShared / kFolder / "clip.srt") << "1\n00:00:01,000 --> 00:00:30,000\nHello\n";

  WriteConfig(0, DMS_PLUGIN_DIR, theShared);
  Start();
  const unsigned short thePort = WaitForPort();
  ASSERT_NE(0, thePort) << ReadFile(mRoot / "err.txt");

  // Scanned and the subtitle related to its video before Kodi looks (bounded wait).
  std::string theAnnounced;  // the subtitle resource's protocolInfo
  const bool fReady = e2e::WaitUntil(
      [&] {
        for (const DIDLObject& theTop : BrowseObjects(thePort, kMyVideos, kChildren, ""))
          for (const DIDLObject& theFolder : BrowseObjects(thePort, theTop.mID, kChildren, ""))
            if (theFolder.mTitle == kFolder) {
              const std::vector<DIDLObject> theClip = BrowseObjects(thePort, theFolder.mID, kChildren, "");
              const e2e::Resource* theSubtitle = theClip.size() == 1 ? theClip[0].Find("/tmr/", ".srt") : nullptr;
              if (theSubtitle != nullptr) theAnnounced = theSubtitle->mProtocolInfo;
              return theSubtitle != nullptr;
            }
        return false;
      },
      std::chrono::milliseconds(200), 6 * e2e::kTimeOut);
  ASSERT_TRUE(fReady) << ReadFile(mRoot / "err.txt");

  const fs::path theKodi = mRoot / "kodi";
  fs::create_directories(theKodi);
  const fs::path theOutput = mRoot / "real_kodi.txt";
  const std::string theCommand = std::string("timeout 200 /usr/bin/python3 '") + REAL_KODI_SCRIPT + "' '" +
                                 theKodi.string() + "' 180 '" + kFolder + "' >'" + theOutput.string() + "' 2>&1";
  const int theStatus = std::system(theCommand.c_str());
  const int theCode = WIFEXITED(theStatus) ? WEXITSTATUS(theStatus) : -1;
  EXPECT_EQ(0, Stop());
  if (theCode == 77) FAIL() << "Kodi or Xvfb is not usable here (./dms test installs them):\n" << ReadFile(theOutput);
  EXPECT_EQ(0, theCode) << "the server announces the subtitle as " << theAnnounced << "\n" << ReadFile(theOutput);
  if (theCode == 0) std::cout << "subtitle announced as " << theAnnounced << "\n" << ReadFile(theOutput);
}

}  // namespace
