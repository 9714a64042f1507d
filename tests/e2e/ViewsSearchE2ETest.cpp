// The album, artist and genre views and Search over tags spelled in more than one letter case, as tags from
// different sources are ("Bob" and "bob", "Beta" and "beta", "Rock" and "rock"), and in letters outside
// ASCII ("Ça va"): the server program with the content plug-in over tracks tagged by the test. Each view
// lists every track under one entry per value, named by one spelling, with counts equal to what it lists
// at any offset; a Search below a container (asked as Windows Media Player asks it) answers what lies below
// that container, once each; a Search answers nothing that no Browse lists. Runs inside a private network
// namespace.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "DIDLE2E.h"
#include "HelmaroE2E.h"

namespace {

namespace fs = std::filesystem;
using e2e::DIDLObject;
using e2e::ReadFile;

constexpr const char* kChildren = "BrowseDirectChildren";
constexpr const char* kMetadata = "BrowseMetadata";
constexpr const char* kAllMusic = "tmr/C/BI4";
constexpr const char* kMyMusic = "tmr/C/BI5";
constexpr const char* kWindowsMediaPlayer = "Windows-Media-Player/12.0.7601.17514";
constexpr int kMaxBrowses = 300;  // bounds every walk whatever the server answers

// An ID3v2.3 text frame in ISO-8859-1.
std::string ID3Frame(const char* anID, const std::string& aText) {
  const std::string theData = std::string(1, '\0') + aText;
  std::string theFrame(anID);
  for (int theShift : {24, 16, 8, 0}) theFrame += static_cast<char>((theData.size() >> theShift) & 0xFF);
  return theFrame + std::string(2, '\0') + theData;
}

struct Track {
  const char* mFolder;
  const char* mFile;
  const char* mTitle;   // ISO-8859-1, as the tag holds it
  const char* mArtist;
  const char* mAlbum;
  const char* mGenre;
};
// "Flat" is the folder searched below; "Other" holds tracks of the same titles and tags outside it.
const Track kTracks[] = {
    {"Flat", "b1.mp3", "Same", "Bob", "Beta", "Rock"},
    {"Flat", "b2.mp3", "Same", "Bob", "Beta", "Rock"},
    {"Flat", "b3.mp3", "Same", "bob", "beta", "rock"},
    {"Flat", "c1.mp3", "Un", "\xC7" "a va", "Alpha", "Pop"},
    {"Flat", "c2.mp3", "Deux", "\xC7" "a va", "Alpha", "Pop"},
    {"Other", "o1.mp3", "Same", "BOB", "Gamma", "rock"},
    {"Other", "o2.mp3", "Else", "Ann", "BETA", "Jazz"},
};
constexpr size_t kTrackCount = sizeof(kTracks) / sizeof(kTracks[0]);

// One answer of a Browse or Search: the objects of its Result, its TotalMatches, and the error code of a
// fault (0 for none).
struct Answer {
  std::vector<DIDLObject> mObjects;
  long mTotal = -1;
  long mError = 0;
};

long NumberIn(const std::string& aText, const std::string& aName) {
  std::smatch theMatch;
  if (!std::regex_search(aText, theMatch, std::regex("<" + aName + ">([0-9]+)</" + aName + ">"))) return -1;
  return std::stol(theMatch[1]);
}

// A ContentDirectory action asked with the given User-Agent.
Answer Ask(unsigned short aPort, const std::string& anAction, const std::string& anArguments, const std::string& anAgent) {
  const std::string theBody =
      std::string("<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                  "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:") +
      anAction + " xmlns:u=\"" + e2e::kContentDirectory + "\">" + anArguments + "</u:" + anAction +
      "></s:Body></s:Envelope>";
  std::string theRequest =
      e2e::SOAPRequest(e2e::kControlPath, std::string(e2e::kContentDirectory) + "#" + anAction, theBody);
  const std::string theDefault = "User-Agent: e2e\r\n";
  theRequest.replace(theRequest.find(theDefault), theDefault.size(), "User-Agent: " + anAgent + "\r\n");
  const std::string theAnswer = e2e::Body(e2e::Exchange(aPort, theRequest));
  Answer theResult;
  theResult.mTotal = NumberIn(theAnswer, "TotalMatches");
  theResult.mError = std::max(0L, NumberIn(theAnswer, "errorCode"));
  std::string theDIDL;
  if (e2e::ElementText(theAnswer, "Result", &theDIDL)) theResult.mObjects = e2e::ObjectsOf(theDIDL);
  return theResult;
}

Answer Browse(unsigned short aPort, const std::string& anID, uint32_t aStart = 0, uint32_t aCount = 0,
              const char* aFlag = kChildren) {
  return Ask(aPort, "Browse",
             "<ObjectID>" + e2e::EscapeXML(anID) + "</ObjectID><BrowseFlag>" + aFlag +
                 "</BrowseFlag><Filter>*</Filter><StartingIndex>" + std::to_string(aStart) +
                 "</StartingIndex><RequestedCount>" + std::to_string(aCount) +
                 "</RequestedCount><SortCriteria></SortCriteria>",
             "e2e");
}

Answer Search(unsigned short aPort, const std::string& aContainer, const std::string& aCriteria,
              const std::string& anAgent = kWindowsMediaPlayer) {
  return Ask(aPort, "Search",
             "<ContainerID>" + e2e::EscapeXML(aContainer) + "</ContainerID><SearchCriteria>" +
                 e2e::EscapeXML(aCriteria) +
                 "</SearchCriteria><Filter>*</Filter><StartingIndex>0</StartingIndex><RequestedCount>0"
                 "</RequestedCount><SortCriteria></SortCriteria>",
             anAgent);
}

// The database key of an item: its ID's last segment.
std::string KeyOf(const std::string& anID) { return anID.substr(anID.rfind('/') + 1); }

std::vector<std::string> IDs(const std::vector<DIDLObject>& anObjects) {
  std::vector<std::string> theIDs;
  for (const DIDLObject& theObject : anObjects) theIDs.push_back(theObject.mID);
  return theIDs;
}

class ViewsSearchE2ETest : public e2e::HelmaroDeviceTest {
protected:
  // Every object below a container, every level down (a bounded walk), by ID.
  std::set<std::string> Below(const std::string& aContainer) {
    std::set<std::string> theBelow;
    std::vector<std::string> thePending{aContainer};
    for (int theBrowses = 0; !thePending.empty() && theBrowses < kMaxBrowses; ++theBrowses) {
      const std::string theID = thePending.back();
      thePending.pop_back();
      for (const DIDLObject& theObject : Browse(mPort, theID).mObjects)
        if (theBelow.insert(theObject.mID).second && theObject.mfContainer) thePending.push_back(theObject.mID);
    }
    EXPECT_TRUE(thePending.empty()) << "walk below " << aContainer << " not through";
    return theBelow;
  }
  std::string ChildNamed(const std::string& aParent, const std::string& aTitle) {
    for (const DIDLObject& theObject : Browse(mPort, aParent).mObjects)
      if (theObject.mfContainer && theObject.mTitle == aTitle) return theObject.mID;
    return std::string();
  }

  unsigned short mPort = 0;
};

TEST_F(ViewsSearchE2ETest, ViewsAndSearchAgreeWithTheLibrary) {
  const fs::path theShared = mRoot / "media";
  const std::string theAudio = ReadFile(fs::path(DMS_MEDIA_FIXTURES) / "notag.mp3");
  ASSERT_FALSE(theAudio.empty());
  for (const Track& t : kTracks) {
    fs::create_directories(theShared / t.mFolder);
    const std::string theFrames = ID3Frame("TIT2", t.mTitle) + ID3Frame("TPE1", t.mArtist) +
                                  ID3Frame("TALB", t.mAlbum) + ID3Frame("TCON", t.mGenre);
    std::string theTag = std::string("ID3\x03\0\0", 6);
    for (int theShift : {21, 14, 7, 0}) theTag += static_cast<char>((theFrames.size() >> theShift) & 0x7F);
    std::ofstream(theShared / t.mFolder / t.mFile, std::ios::binary) << theTag << theFrames << theAudio;
  }
  WriteConfig(0, DMS_PLUGIN_DIR, theShared);
  Start();
  mPort = WaitForPort();
  ASSERT_NE(0, mPort) << ReadFile(mRoot / "err.txt");
  ASSERT_TRUE(e2e::WaitUntil([&] { return Browse(mPort, kAllMusic).mTotal == static_cast<long>(kTrackCount); },
                             std::chrono::milliseconds(50)))
      << ReadFile(mRoot / "err.txt");
  std::set<std::string> theTracks;
  for (const DIDLObject& theTrack : Browse(mPort, kAllMusic).mObjects) theTracks.insert(KeyOf(theTrack.mID));
  ASSERT_EQ(kTrackCount, theTracks.size());

  // Every view: each track under exactly one entry; an entry's childCount, its TotalMatches and its
  // listing agree; the view's TotalMatches is what it lists, from any offset; the entry of "Bob", "bob"
  // and "BOB" is named by one spelling, and an ID made from another spelling reaches the same entry.
  struct View {
    const char* mID;
    std::map<std::string, size_t> mEntries;  // title: tracks
    const char* mOtherSpelling;              // an entry's ID from a spelling the list does not show
  } const kViews[] = {
      {"tmr/C/BI7", {{"BOB", 4}, {"\xC3\x87" "a va", 2}, {"Ann", 1}}, "tmr/C/MM7/bob"},
      {"tmr/C/BI6", {{"BETA", 4}, {"Alpha", 2}, {"Gamma", 1}}, "tmr/C/MM6/beta"},
      {"tmr/C/BI8", {{"Rock", 4}, {"Pop", 2}, {"Jazz", 1}}, "tmr/C/MM8/rOCK"},
  };
  for (const View& theView : kViews) {
    const Answer theList = Browse(mPort, theView.mID);
    EXPECT_EQ(static_cast<long>(theList.mObjects.size()), theList.mTotal) << theView.mID;
    std::map<std::string, size_t> theEntries;
    std::map<std::string, int> theListed;  // track key: times listed
    for (const DIDLObject& theEntry : theList.mObjects) {
      const Answer theSongs = Browse(mPort, theEntry.mID);
      theEntries[theEntry.mTitle] = theSongs.mObjects.size();
      EXPECT_EQ(static_cast<long>(theSongs.mObjects.size()), theSongs.mTotal) << theEntry.mID;
      EXPECT_EQ(std::to_string(theSongs.mObjects.size()), theEntry.mAttributes.count("childCount") != 0
                                                              ? theEntry.mAttributes.at("childCount")
                                                              : std::string("none"))
          << theEntry.mID;
      for (const DIDLObject& theSong : theSongs.mObjects) ++theListed[KeyOf(theSong.mID)];
      // Its own metadata names it as the list does.
      const Answer theMetadata = Browse(mPort, theEntry.mID, 0, 0, kMetadata);
      EXPECT_EQ(1u, theMetadata.mObjects.size()) << theEntry.mID;
      if (!theMetadata.mObjects.empty()) {
        EXPECT_EQ(theEntry.mTitle, theMetadata.mObjects[0].mTitle) << theEntry.mID;
      }
    }
    EXPECT_EQ(theView.mEntries, theEntries) << theView.mID;
    for (const std::string& theKey : theTracks) EXPECT_EQ(1, theListed[theKey]) << theView.mID << ": track " << theKey;
    const std::vector<std::string> theIDs = IDs(theList.mObjects);
    for (uint32_t theStart = 1; theStart <= theIDs.size(); ++theStart) {
      const Answer thePage = Browse(mPort, theView.mID, theStart, 10);
      EXPECT_EQ(theList.mTotal, thePage.mTotal) << theView.mID << " from " << theStart;
      EXPECT_EQ(std::vector<std::string>(theIDs.begin() + theStart, theIDs.end()), IDs(thePage.mObjects))
          << theView.mID << " from " << theStart;
    }
    const Answer theOther = Browse(mPort, theView.mOtherSpelling);
    EXPECT_EQ(4u, theOther.mObjects.size()) << theView.mOtherSpelling;
    EXPECT_EQ(4, theOther.mTotal) << theView.mOtherSpelling;
    const Answer theOtherMetadata = Browse(mPort, theView.mOtherSpelling, 0, 0, kMetadata);
    ASSERT_EQ(1u, theOtherMetadata.mObjects.size()) << theView.mOtherSpelling;
    EXPECT_EQ(1u, theView.mEntries.count(theOtherMetadata.mObjects[0].mTitle)) << theOtherMetadata.mObjects[0].mTitle;
  }

  // Search compares letters outside ASCII as the views group them.
  EXPECT_EQ(2u, Search(mPort, kAllMusic, "upnp:artist = \"\xC3\xA7" "a va\"").mObjects.size());

  // A Search below a folder and below All Music answers the objects below it, once each.
  const std::string theFlat = ChildNamed(ChildNamed(kMyMusic, "media"), "Flat");
  ASSERT_FALSE(theFlat.empty());
  struct Scope {
    std::string mContainer;
    const char* mCriteria;
    size_t mCount;
  } const kScopes[] = {
      {theFlat, "dc:title = \"Same\"", 3},
      {theFlat, "upnp:artist = \"BOB\" or upnp:genre = \"POP\"", 5},
      {kAllMusic, "upnp:artist contains \"b\" and upnp:album = \"Beta\"", 3},
      {"tmr/C/MM7/bob", "dc:title = \"Same\"", 4},
  };
  for (const Scope& b : kScopes) {
    const std::set<std::string> theBelow = Below(b.mContainer);
    const Answer theAnswer = Search(mPort, b.mContainer, b.mCriteria);
    EXPECT_EQ(0, theAnswer.mError) << b.mContainer << ": " << b.mCriteria;
    EXPECT_EQ(b.mCount, theAnswer.mObjects.size()) << b.mContainer << ": " << b.mCriteria;
    EXPECT_EQ(static_cast<long>(theAnswer.mObjects.size()), theAnswer.mTotal) << b.mContainer << ": " << b.mCriteria;
    std::set<std::string> theAnswered;
    for (const DIDLObject& theObject : theAnswer.mObjects) {
      EXPECT_TRUE(theAnswered.insert(theObject.mID).second) << "twice: " << theObject.mID;
      EXPECT_EQ(1u, theBelow.count(theObject.mID)) << theObject.mID << " is not below " << b.mContainer;
    }
  }
  // Other clients may search the root only.
  EXPECT_EQ(708, Search(mPort, theFlat, "dc:title = \"Same\"", "e2e").mError);

  // Everything a Search answers is listed by a Browse of the parent it is answered under.
  const Answer theAll = Search(mPort, "0", "*", "e2e");
  EXPECT_EQ(static_cast<long>(theAll.mObjects.size()), theAll.mTotal);
  std::map<std::string, std::set<std::string>> theChildren;  // by parent
  int theBrowses = 0;
  for (const DIDLObject& theObject : theAll.mObjects) {
    const std::string theParent =
        theObject.mAttributes.count("parentID") != 0 ? theObject.mAttributes.at("parentID") : std::string();
    if (theChildren.count(theParent) == 0 && ++theBrowses < kMaxBrowses)
      for (const DIDLObject& theChild : Browse(mPort, theParent).mObjects) theChildren[theParent].insert(theChild.mID);
    EXPECT_EQ(1u, theChildren[theParent].count(theObject.mID))
        << theObject.mID << " (\"" << theObject.mTitle << "\") is not listed under " << theParent;
  }
  EXPECT_LT(theBrowses, kMaxBrowses);

  EXPECT_EQ(0, Stop());
}

}  // namespace
