// What players show of a library made by the project's library maker (one group) with a playlist whose
// file order is not its title order: every music item is described alike in its folder, its album, a
// playlist and its own BrowseMetadata; a playlist comes in its file's order unless a sort is asked; and
// a video's .srt is announced and served as text/srt, the type Kodi's UPnP client takes subtitles by.
// Runs inside a private network namespace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "DIDLE2E.h"
#include "HelmaroE2E.h"

namespace {

namespace fs = std::filesystem;
using e2e::BrowseObjects;
using e2e::DIDLObject;
using e2e::HelmaroDeviceTest;
using e2e::ReadFile;

constexpr const char* kChildren = "BrowseDirectChildren";
constexpr const char* kMetadata = "BrowseMetadata";
constexpr const char* kAllMusic = "tmr/C/BI4";
constexpr const char* kMyMusic = "tmr/C/BI5";
constexpr const char* kByAlbum = "tmr/C/BI6";
constexpr const char* kMyVideos = "tmr/C/BI11";
constexpr const char* kAllPlaylists = "tmr/C/BI16";
// What a player shows of a track besides its title, and compares between the places it lists it.
constexpr const char* kDescription[] = {"upnp:artist", "upnp:album", "upnp:genre", "upnp:originalTrackNumber"};
// The made group's music: 20 MP3 and 10 FLAC files.
constexpr size_t kTracks = 30;

// The database key of an item: its ID's last segment, or for a playlist entry ("tmr/E/.../<key>/<playlist>")
// the one before.
std::string KeyOf(const std::string& anID) {
  const std::string theID = anID.rfind("tmr/E/", 0) == 0 ? anID.substr(0, anID.rfind('/')) : anID;
  return theID.substr(theID.rfind('/') + 1);
}

std::vector<std::string> Titles(const std::vector<DIDLObject>& anObjects) {
  std::vector<std::string> theTitles;
  for (const DIDLObject& theObject : anObjects) theTitles.push_back(theObject.mTitle);
  return theTitles;
}

// A track's description as a player shows it: title, artist, album, genre and track, one line each.
std::string Description(const DIDLObject& anObject) {
  std::string theText = "dc:title=" + anObject.mTitle + "\n";
  for (const char* theProperty : kDescription) theText += std::string(theProperty) + "=" + anObject.Property(theProperty) + "\n";
  return theText;
}

class PlayerViewsE2ETest : public HelmaroDeviceTest {
protected:
  // The items below a container, every level down (a bounded walk), each with the ID it is listed under.
  std::vector<DIDLObject> ItemsBelow(const std::string& aContainer) {
    std::vector<DIDLObject> theItems;
    std::vector<std::string> thePending{aContainer};
    for (int theBrowses = 0; !thePending.empty() && theBrowses < 200; ++theBrowses) {
      const std::string theID = thePending.back();
      thePending.pop_back();
      for (const DIDLObject& theObject : BrowseObjects(mPort, theID, kChildren, "")) {
        if (theObject.mfContainer)
          thePending.push_back(theObject.mID);
        else
          theItems.push_back(theObject);
      }
    }
    EXPECT_TRUE(thePending.empty()) << "walk below " << aContainer << " not through";
    return theItems;
  }
  // The child container of aParent titled aTitle, or an empty ID.
  std::string ChildNamed(const std::string& aParent, const std::string& aTitle) {
    for (const DIDLObject& theObject : BrowseObjects(mPort, aParent, kChildren, ""))
      if (theObject.mfContainer && theObject.mTitle == aTitle) return theObject.mID;
    return std::string();
  }

  unsigned short mPort = 0;
};

TEST_F(PlayerViewsE2ETest, ListingsPlaylistsAndSubtitlesAsPlayersTakeThem) {
  const fs::path theShared = mRoot / "media";
  const std::string theMake = std::string("bash '") + DMS_MKLIB + "' '" + theShared.string() + "' 1 >'" +
                              (mRoot / "mklib.txt").string() + "' 2>&1";
  ASSERT_EQ(0, std::system(theMake.c_str())) << ReadFile(mRoot / "mklib.txt");
  fs::remove_all(theShared / ".seed");  // the maker's seed files are not part of the library
  // A mix whose file order is not its title order, beside the album's own list.
  const fs::path theAlbum = theShared / "Music" / "Artist 1" / "Album 1";
  std::ofstream(theAlbum / "mix.m3u") << "#EXTM3U\n07 Song 7.mp3\n02 Song 2.mp3\n05 Song 5.mp3\n";
  // One video with its subtitle in a folder of its own.
  fs::create_directories(theShared / "Subtitled");
  for (const char* theFile : {"clip1.mp4", "clip1.srt"})
    fs::copy_file(theShared / "Videos" / "Set 1" / theFile, theShared / "Subtitled" / theFile);

  WriteConfig(0, DMS_PLUGIN_DIR, theShared);
  Start();
  mPort = WaitForPort();
  ASSERT_NE(0, mPort) << ReadFile(mRoot / "err.txt");

  // Scanned, the playlists linked and the subtitle related (bounded wait).
  std::string theMix, theSubtitled;
  const bool fReady = e2e::WaitUntil(
      [&] {
        if (BrowseObjects(mPort, kAllMusic, kChildren, "").size() != kTracks) return false;
        theMix.clear();
        for (const DIDLObject& thePlaylist : BrowseObjects(mPort, kAllPlaylists, kChildren, "")) {
          if (BrowseObjects(mPort, thePlaylist.mID, kChildren, "").size() != 3) return false;
          if (thePlaylist.mTitle == "mix") theMix = thePlaylist.mID;
        }
        theSubtitled = ChildNamed(ChildNamed(kMyVideos, "media"), "Subtitled");
        if (theMix.empty() || theSubtitled.empty()) return false;
        const std::vector<DIDLObject> theClip = BrowseObjects(mPort, theSubtitled, kChildren, "");
        return theClip.size() == 1 && theClip[0].Find("/tmr/", ".srt") != nullptr;
      },
      std::chrono::milliseconds(200), 6 * e2e::kTimeOut);
  ASSERT_TRUE(fReady) << ReadFile(mRoot / "err.txt");

  // The mix in its file's order, and in title order when asked.
  EXPECT_EQ((std::vector<std::string>{"Song 7", "Song 2", "Song 5"}),
            Titles(BrowseObjects(mPort, theMix, kChildren, "")));
  EXPECT_EQ((std::vector<std::string>{"Song 2", "Song 5", "Song 7"}),
            Titles(BrowseObjects(mPort, theMix, kChildren, "+dc:title")));

  // Each track as its own BrowseMetadata describes it (asked under its folder ID), then as every listing
  // and every other ID of it describe it.
  std::map<std::string, std::string> theOwn;  // by key
  for (const DIDLObject& theTrack : ItemsBelow(kMyMusic)) {
    const std::vector<DIDLObject> theMetadata = BrowseObjects(mPort, theTrack.mID, kMetadata, "");
    ASSERT_EQ(1u, theMetadata.size()) << theTrack.mID;
    theOwn[KeyOf(theTrack.mID)] = Description(theMetadata[0]);
    EXPECT_EQ(Description(theMetadata[0]), Description(theTrack)) << "in its folder: " << theTrack.mID;
    // Tagged tracks: the description has something to differ in.
    EXPECT_FALSE(theMetadata[0].Property("upnp:artist").empty()) << theTrack.mID;
  }
  ASSERT_EQ(kTracks, theOwn.size());
  EXPECT_EQ(20, std::count_if(theOwn.begin(), theOwn.end(), [](const auto& aTrack) {
              return aTrack.second.find("upnp:originalTrackNumber=\n") == std::string::npos;
            }));
  struct View {
    const char* mName;
    std::vector<DIDLObject> mItems;
    size_t mCount;
  } const kViews[] = {{"album", ItemsBelow(kByAlbum), kTracks}, {"playlist", ItemsBelow(kAllPlaylists), 6}};
  for (const View& theView : kViews) {
    EXPECT_EQ(theView.mCount, theView.mItems.size()) << theView.mName;
    for (const DIDLObject& theTrack : theView.mItems) {
      const auto theFound = theOwn.find(KeyOf(theTrack.mID));
      ASSERT_NE(theOwn.end(), theFound) << theView.mName << ": " << theTrack.mID;
      EXPECT_EQ(theFound->second, Description(theTrack)) << "in an " << theView.mName << ": " << theTrack.mID;
      const std::vector<DIDLObject> theMetadata = BrowseObjects(mPort, theTrack.mID, kMetadata, "");
      ASSERT_EQ(1u, theMetadata.size()) << theTrack.mID;
      EXPECT_EQ(theFound->second, Description(theMetadata[0])) << "metadata in an " << theView.mName << ": " << theTrack.mID;
    }
  }

  // The subtitle beside the video: announced as text/srt, served so.
  const std::vector<DIDLObject> theClip = BrowseObjects(mPort, theSubtitled, kChildren, "");
  ASSERT_EQ(1u, theClip.size());
  const e2e::Resource* theSubtitle = theClip[0].Find("/tmr/", ".srt");
  ASSERT_NE(nullptr, theSubtitle);
  EXPECT_EQ("text/srt", e2e::MimeTypeOf(theSubtitle->mProtocolInfo)) << theSubtitle->mProtocolInfo;
  const std::string theAnswer = e2e::HTTPGet(mPort, theSubtitle->mURL.substr(theSubtitle->mURL.find('/', 7)));
  EXPECT_NE(std::string::npos, theAnswer.find("\r\nContent-Type: text/srt\r\n")) << theAnswer.substr(0, 400);
  EXPECT_NE(std::string::npos, theAnswer.find("Hello")) << theAnswer.substr(0, 400);

  EXPECT_EQ(0, Stop());
}

}  // namespace
