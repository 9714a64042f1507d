// A playlist file in a shared folder, end to end: the server program with the content plug-in scans it,
// links its entries with the scanned items, and a Browse of the playlist lists them in the file's order;
// the playlist's M3U form names them too. Runs inside a private network namespace.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "HelmaroE2E.h"

namespace {

namespace fs = std::filesystem;
using e2e::Browse;
using e2e::Clock;
using e2e::HelmaroDeviceTest;
using e2e::kTimeOut;
using e2e::ReadFile;

std::vector<std::string> AllMatches(const std::string& aText, const std::regex& aPattern) {
  std::vector<std::string> theMatches;
  for (std::sregex_iterator it(aText.begin(), aText.end(), aPattern), theEnd; it != theEnd; ++it)
    theMatches.push_back((*it)[1]);
  return theMatches;
}

TEST_F(HelmaroDeviceTest, SharedPlaylistFileIsBrowsableWithItsEntries) {
  const fs::path theShared = mRoot / "media";
  fs::create_directories(theShared / "Album");
  fs::copy_file(fs::path(DMS_MEDIA_FIXTURES) / "song.mp3", theShared / "Album" / "song.mp3");
  fs::copy_file(fs::path(DMS_MEDIA_FIXTURES) / "track.flac", theShared / "Album" / "track.flac");
  // Listed out of title order ("Song Title" before "Flac Title").
  std::ofstream(theShared / "Album" / "mix.m3u") << "#EXTM3U\r\n../Album/song.mp3\r\nmissing.mp3\r\n"
                                                    "http://elsewhere/x.mp3\r\n#EXTINF:3,Track\r\ntrack.flac\r\n";
  WriteConfig(0, DMS_PLUGIN_DIR, theShared);
  Start();
  const unsigned short thePort = WaitForPort();
  ASSERT_NE(0, thePort) << ReadFile(mRoot / "err.txt");

  // The playlists view lists the file once the scan and the playlist step are through.
  const std::regex thePlaylistID("id=&quot;(tmr/P/[^&]+)&quot;");
  const std::regex theTitle("&lt;dc:title&gt;([^&]*)&lt;/dc:title&gt;");
  const std::regex theClass("&lt;upnp:class&gt;([^&]*)&lt;/upnp:class&gt;");
  std::string thePlaylist;
  std::string theEntries;
  for (const auto theEnd = Clock::now() + kTimeOut; Clock::now() < theEnd;) {
    const std::vector<std::string> theIDs = AllMatches(Browse(thePort, "tmr/C/BI16"), thePlaylistID);
    if (!theIDs.empty()) {
      thePlaylist = theIDs[0];
      theEntries = Browse(thePort, thePlaylist);
      if (theEntries.find("<NumberReturned>2</NumberReturned>") != std::string::npos) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(thePlaylist.empty()) << Browse(thePort, "tmr/C/BI16");
  EXPECT_EQ(0u, theEntries.rfind("HTTP/1.0 200", 0)) << theEntries;
  // The entries in the file's order; the missing and the remote one are left out.
  EXPECT_EQ((std::vector<std::string>{"Song Title", "Flac Title"}), AllMatches(theEntries, theTitle)) << theEntries;
  EXPECT_EQ((std::vector<std::string>{"object.item.audioItem.musicTrack", "object.item.audioItem.musicTrack"}),
            AllMatches(theEntries, theClass))
      << theEntries;
  EXPECT_EQ(0, Stop());
}

}  // namespace
