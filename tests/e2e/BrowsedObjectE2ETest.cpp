// What the content plug-in fills into each browsed object, read as a control point reads it: the server
// program with the content plug-in over a tagged and an untagged track, asked over SOAP (Browse and
// Search), the DIDL-Lite Result read with expat. Creator, artist, album and genre (or the unknown name),
// the date, the update IDs, and the writable folders of uploads with their DLNA managed flags and the
// classes that may be created in them, and the folder a recorder is told to record into. Runs inside a
// private network namespace.
#include <gtest/gtest.h>

#include <time.h>
#include <utime.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "DIDLE2E.h"
#include "HelmaroE2E.h"

namespace {

namespace fs = std::filesystem;
using e2e::Element;
using e2e::HelmaroDeviceTest;
using e2e::ReadFile;

constexpr const char* kChildren = "BrowseDirectChildren";
constexpr const char* kMetadata = "BrowseMetadata";
constexpr const char* kAllMusic = "tmr/C/BI4";
constexpr const char* kAttributeFilter = "dc:creator,upnp:artist,upnp:album,upnp:genre,dc:date";
constexpr const char* kUpdateIDFilter = "upnp:containerUpdateID,upnp:totalDeletedChildCount,upnp:objectUpdateID";

// One object of a DIDL-Lite Result: its attributes and the elements inside it, in document order.
struct BrowsedObject {
  std::map<std::string, std::string> mAttributes;
  std::vector<Element> mProperties;

  std::string Attribute(const std::string& aName) const {
    const auto theFound = mAttributes.find(aName);
    return theFound == mAttributes.end() ? std::string() : theFound->second;
  }
  bool HasAttribute(const std::string& aName) const { return mAttributes.count(aName) != 0; }
  // The text of the first element named aName; afFound tells whether there was one.
  std::string Property(const std::string& aName, bool* afFound = nullptr) const {
    for (const Element& theElement : mProperties) {
      if (theElement.mName != aName) continue;
      if (afFound != nullptr) *afFound = true;
      return theElement.mText;
    }
    if (afFound != nullptr) *afFound = false;
    return std::string();
  }
  bool HasProperty(const std::string& aName) const {
    bool fFound = false;
    Property(aName, &fFound);
    return fFound;
  }
  // The createClass elements as "class,includeDerived", joined by ";".
  std::string CreateClasses() const {
    std::string theList;
    for (const Element& theElement : mProperties) {
      if (theElement.mName != "upnp:createClass") continue;
      const auto theDerived = theElement.mAttributes.find("includeDerived");
      theList += (theList.empty() ? "" : ";") + theElement.mText + "," +
                 (theDerived == theElement.mAttributes.end() ? std::string("?") : theDerived->second);
    }
    return theList;
  }
};

// The objects of a DIDL-Lite document; none when it is not well-formed XML.
std::vector<BrowsedObject> ObjectsIn(const std::string& aDIDL) {
  std::vector<Element> theElements;
  std::vector<BrowsedObject> theObjects;
  if (!e2e::ReadXML(aDIDL, &theElements)) return theObjects;
  for (const Element& theElement : theElements) {
    if (theElement.mName == "item" || theElement.mName == "container") {
      theObjects.emplace_back();
      theObjects.back().mAttributes = theElement.mAttributes;
    } else if (!theObjects.empty()) {
      theObjects.back().mProperties.push_back(theElement);
    }
  }
  return theObjects;
}

// The ID's last segment: the database key of a folder or an item.
std::string KeyOf(const std::string& anID) { return anID.substr(anID.rfind('/') + 1); }

// A wall-clock time as the database writes dates ("2011-05-04T10:20:30", UTC).
// The modification time given to the untagged track's file: 2001-02-03T04:05:06 UTC.
constexpr time_t kNoTagFileTime = 981173106;

std::string DateText(time_t aTime) {
  struct tm theParts = {};
  gmtime_r(&aTime, &theParts);
  char theText[32];
  strftime(theText, sizeof(theText), "%Y-%m-%dT%H:%M:%S", &theParts);
  return theText;
}

class BrowsedObjectE2ETest : public HelmaroDeviceTest {
protected:
  // The server over media/song.mp3 (tagged) and media/Sub/notag.mp3 (no tags), with update IDs on and
  // uploads as asked; false when it did not come up or did not list both tracks in time.
  bool StartOverTwoTracks(bool afUpload) {
    const fs::path theShared = mRoot / "media";
    fs::create_directories(theShared / "Sub");
    fs::copy_file(fs::path(DMS_MEDIA_FIXTURES) / "song.mp3", theShared / "song.mp3");
    fs::copy_file(fs::path(DMS_MEDIA_FIXTURES) / "notag.mp3", theShared / "Sub" / "notag.mp3");
    // A date of its own, far from the database's: a track without a date tag is dated by its file.
    const struct utimbuf theTimes = {kNoTagFileTime, kNoTagFileTime};
    if (utime((theShared / "Sub" / "notag.mp3").c_str(), &theTimes) != 0) return false;
    mfUpload = afUpload;
    mServerIniExtra = "\n[UPnP]\nObjectUpdateID=1\n";
    mStarted = time(nullptr);
    WriteConfig(0, DMS_PLUGIN_DIR, theShared);
    Start();
    mPort = WaitForPort();
    if (mPort == 0) return false;
    if (!e2e::WaitUntil([&] { return Query(kAllMusic, kChildren, "dc:title").size() == 2; },
                        std::chrono::milliseconds(50)))
      return false;
    // The keys of the shared folder (the one root of the folder views) and of the tagged track.
    mRootKey = KeyOf(Find(Query("tmr/C/BI5", kChildren, "dc:title"), "media").Attribute("id"));
    mSongKey = KeyOf(Find(Query(kAllMusic, kChildren, "dc:title"), "Song Title").Attribute("id"));
    return !mRootKey.empty() && !mSongKey.empty();
  }

  // A Browse of anID; the objects of its Result (none when the answer or the Result is not well formed).
  std::vector<BrowsedObject> Query(const std::string& anID, const char* aFlag, const char* aFilter) {
    const std::string theAnswer = e2e::ContentDirectoryAction(
        mPort, "Browse",
        "<ObjectID>" + e2e::EscapeXML(anID) + "</ObjectID><BrowseFlag>" + aFlag + "</BrowseFlag><Filter>" + aFilter +
            "</Filter><StartingIndex>0</StartingIndex><RequestedCount>0</RequestedCount><SortCriteria></SortCriteria>");
    std::string theResult;
    if (!e2e::ElementText(e2e::Body(theAnswer), "Result", &theResult)) return {};
    return ObjectsIn(theResult);
  }
  // The audio items under the root, through Search.
  std::vector<BrowsedObject> SearchTracks(const char* aFilter) {
    const std::string theAnswer = e2e::ContentDirectoryAction(
        mPort, "Search",
        std::string("<ContainerID>0</ContainerID><SearchCriteria>") +
            e2e::EscapeXML("upnp:class derivedfrom \"object.item.audioItem\"") + "</SearchCriteria><Filter>" +
            aFilter + "</Filter><StartingIndex>0</StartingIndex><RequestedCount>0</RequestedCount><SortCriteria>"
                      "</SortCriteria>");
    std::string theResult;
    if (!e2e::ElementText(e2e::Body(theAnswer), "Result", &theResult)) return {};
    return ObjectsIn(theResult);
  }
  // The object titled aTitle (an empty one when there is none).
  static BrowsedObject Find(const std::vector<BrowsedObject>& anObjects, const std::string& aTitle) {
    for (const BrowsedObject& theObject : anObjects)
      if (theObject.Property("dc:title") == aTitle) return theObject;
    return BrowsedObject();
  }
  // anID with "{root}" and "{song}" replaced by the keys found at the start.
  std::string Expand(std::string anID) const {
    for (const auto& theKey : {std::make_pair(std::string("{root}"), mRootKey), std::make_pair(std::string("{song}"), mSongKey)}) {
      const size_t theAt = anID.find(theKey.first);
      if (theAt != std::string::npos) anID.replace(theAt, theKey.first.size(), theKey.second);
    }
    return anID;
  }

  unsigned short mPort = 0;
  time_t mStarted = 0;
  std::string mRootKey;
  std::string mSongKey;
};

// The tagged track shows its tags and date, the untagged one the unknown name for each and its file's date,
// on every road that fills a track: the All Music list, the folder list, the metadata of each, a search.
TEST_F(BrowsedObjectE2ETest, TracksCarryTheirTagsOrTheUnknownName) {
  ASSERT_TRUE(StartOverTwoTracks(true)) << ReadFile(mRoot / "err.txt");
  // A row without a date of its own (a built-in container) gives the database's date: that of its making.
  const std::string theDBDate = Find(Query("tmr/C/BI3", kMetadata, "dc:date"), "Music").Property("dc:date");
  EXPECT_LE(DateText(mStarted), theDBDate);
  EXPECT_GE(DateText(time(nullptr)), theDBDate);

  struct Track {
    const char* mTitle;
    const char* mCreator;  // also the artist
    const char* mAlbum;
    const char* mGenre;
    const char* mDate;
  };
  static constexpr Track kTracks[] = {
      {"Song Title", "The Artist", "The Album", "Rock", "1995-01-01T00:00:00"},
      {"notag", "Unknown", "Unknown", "Unknown", "2001-02-03T04:05:06"},
  };
  // Where the tracks are listed (no ID: a search); the metadata of each listed track is read too.
  const std::string theSubID =
      Find(Query(Expand("tmr/C/MY5/{root}"), kChildren, "dc:title"), "Sub").Attribute("id");
  ASSERT_FALSE(theSubID.empty());
  const std::pair<const char*, std::string> theRoads[] = {
      {"All Music", kAllMusic}, {"shared folder", Expand("tmr/C/MY5/{root}")}, {"sub-folder", theSubID}, {"search", ""}};
  int theSeen[2] = {0, 0};
  for (const auto& theRoad : theRoads) {
    SCOPED_TRACE(theRoad.first);
    const std::vector<BrowsedObject> theListed =
        !theRoad.second.empty() ? Query(theRoad.second, kChildren, kAttributeFilter) : SearchTracks(kAttributeFilter);
    ASSERT_FALSE(theListed.empty());
    for (size_t i = 0; i < sizeof(kTracks) / sizeof(kTracks[0]); ++i) {
      const Track& theTrack = kTracks[i];
      const BrowsedObject theListedTrack = Find(theListed, theTrack.mTitle);
      if (theListedTrack.mAttributes.empty()) continue;  // in the other folder
      ++theSeen[i];
      const std::vector<BrowsedObject> theMetadata = Query(theListedTrack.Attribute("id"), kMetadata, kAttributeFilter);
      ASSERT_EQ(1u, theMetadata.size()) << theListedTrack.Attribute("id");
      for (const BrowsedObject* theObject : {&theListedTrack, &theMetadata[0]}) {
        SCOPED_TRACE(theTrack.mTitle + std::string(theObject == &theListedTrack ? " listed" : " metadata"));
        EXPECT_EQ(theTrack.mCreator, theObject->Property("dc:creator"));
        EXPECT_EQ(theTrack.mCreator, theObject->Property("upnp:artist"));
        EXPECT_EQ(theTrack.mAlbum, theObject->Property("upnp:album"));
        EXPECT_EQ(theTrack.mGenre, theObject->Property("upnp:genre"));
        EXPECT_EQ(theTrack.mDate, theObject->Property("dc:date"));
      }
    }
  }
  // Each track was listed on every road: once in a folder, once in All Music, once by the search.
  EXPECT_EQ(3, theSeen[0]);
  EXPECT_EQ(3, theSeen[1]);

  // A filter that does not ask for them gets none of them.
  for (const BrowsedObject& theObject : Query(kAllMusic, kChildren, "dc:title"))
    for (const char* theName : {"dc:creator", "upnp:artist", "upnp:album", "upnp:genre", "dc:date"})
      EXPECT_FALSE(theObject.HasProperty(theName)) << theName;
  EXPECT_EQ(0, Stop());
}

// The update IDs as the filter asks for them: All Music carries its container update ID and deleted-child
// count, a track its object update ID, the same on every road; a container without one shows none.
// Destroying a track raises All Music's update ID and counts the deleted child.
TEST_F(BrowsedObjectE2ETest, UpdateIDsAsTheFilterAsksForThem) {
  ASSERT_TRUE(StartOverTwoTracks(true)) << ReadFile(mRoot / "err.txt");
  const BrowsedObject theAllMusic = Find(Query(kAllMusic, kMetadata, kUpdateIDFilter), "All Music");
  const std::string theContainerUpdateID = theAllMusic.Property("upnp:containerUpdateID");
  ASSERT_FALSE(theContainerUpdateID.empty());
  EXPECT_LT(0u, std::stoull(theContainerUpdateID));
  EXPECT_EQ("0", theAllMusic.Property("upnp:totalDeletedChildCount"));
  EXPECT_FALSE(theAllMusic.HasProperty("upnp:objectUpdateID"));
  const std::string theObjectUpdateID =
      Find(Query(kAllMusic, kChildren, kUpdateIDFilter), "Song Title").Property("upnp:objectUpdateID");
  ASSERT_FALSE(theObjectUpdateID.empty());
  EXPECT_LT(0u, std::stoull(theObjectUpdateID));

  struct Case {
    const char* mID;
    const char* mFlag;
    const char* mFilter;
    const char* mTitle;
    // What is shown: "cuid" the container update ID above, "ouid" the object update ID above, "0", or
    // null: no such element.
    const char* mContainerUpdateID;
    const char* mTotalDeletedChildCount;
    const char* mObjectUpdateID;
  };
  static constexpr Case kCases[] = {
      {kAllMusic, kMetadata, kUpdateIDFilter, "All Music", "cuid", "0", nullptr},
      {"tmr/C/BI3", kChildren, kUpdateIDFilter, "All Music", "cuid", "0", nullptr},
      {kAllMusic, kMetadata, "upnp:containerUpdateID", "All Music", "cuid", nullptr, nullptr},
      {kAllMusic, kMetadata, "upnp:totalDeletedChildCount", "All Music", nullptr, "0", nullptr},
      {kAllMusic, kMetadata, "dc:title,upnp:objectUpdateID", "All Music", nullptr, nullptr, nullptr},
      // Built-in containers other than the All lists carry no update ID.
      {"tmr/C/BI3", kChildren, kUpdateIDFilter, "By Album", nullptr, nullptr, nullptr},
      {"tmr/C/BI5", kMetadata, kUpdateIDFilter, "My Music", nullptr, nullptr, nullptr},
      {kAllMusic, kChildren, kUpdateIDFilter, "Song Title", nullptr, nullptr, "ouid"},
      {"tmr/I/AL4/{song}", kMetadata, kUpdateIDFilter, "Song Title", nullptr, nullptr, "ouid"},
      {"tmr/I/MY5/{song}", kMetadata, kUpdateIDFilter, "Song Title", nullptr, nullptr, "ouid"},
      {kAllMusic, kChildren, "upnp:objectUpdateID", "Song Title", nullptr, nullptr, "ouid"},
      {kAllMusic, kChildren, "dc:title,upnp:containerUpdateID", "Song Title", nullptr, nullptr, nullptr},
  };
  for (const Case& theCase : kCases) {
    SCOPED_TRACE(std::string(theCase.mID) + " " + theCase.mFlag + " " + theCase.mFilter + ": " + theCase.mTitle);
    const BrowsedObject theObject = Find(Query(Expand(theCase.mID), theCase.mFlag, theCase.mFilter), theCase.mTitle);
    ASSERT_FALSE(theObject.mAttributes.empty());
    const struct {
      const char* mElement;
      const char* mExpected;
    } kElements[] = {{"upnp:containerUpdateID", theCase.mContainerUpdateID},
                     {"upnp:totalDeletedChildCount", theCase.mTotalDeletedChildCount},
                     {"upnp:objectUpdateID", theCase.mObjectUpdateID}};
    for (const auto& theElement : kElements) {
      SCOPED_TRACE(theElement.mElement);
      bool fFound = false;
      const std::string theValue = theObject.Property(theElement.mElement, &fFound);
      EXPECT_EQ(theElement.mExpected != nullptr, fFound);
      if (theElement.mExpected == nullptr || !fFound) continue;
      const std::string theWanted = std::string(theElement.mExpected) == "cuid"   ? theContainerUpdateID
                                    : std::string(theElement.mExpected) == "ouid" ? theObjectUpdateID
                                                                                  : theElement.mExpected;
      EXPECT_EQ(theWanted, theValue);
    }
  }

  // The untagged track destroyed through its writable folder: All Music has one deleted child and a new
  // update ID once the change is through.
  const std::string theNotag = Find(Query(kAllMusic, kChildren, "dc:title"), "notag").Attribute("id");
  ASSERT_FALSE(theNotag.empty());
  const std::string theDestroyed = e2e::ContentDirectoryAction(
      mPort, "DestroyObject", "<ObjectID>tmr/I/MY5/" + KeyOf(theNotag) + "</ObjectID>");
  ASSERT_NE(std::string::npos, theDestroyed.find(" 200 ")) << theDestroyed;
  BrowsedObject theAfter;
  e2e::WaitUntil([&] {
    theAfter = Find(Query(kAllMusic, kMetadata, kUpdateIDFilter), "All Music");
    return theAfter.Property("upnp:totalDeletedChildCount") != "0";
  }, std::chrono::milliseconds(50));
  EXPECT_EQ("1", theAfter.Property("upnp:totalDeletedChildCount"));
  ASSERT_FALSE(theAfter.Property("upnp:containerUpdateID").empty());
  EXPECT_LT(std::stoull(theContainerUpdateID), std::stoull(theAfter.Property("upnp:containerUpdateID")));
  EXPECT_EQ(1u, Query(kAllMusic, kChildren, "dc:title").size());
  EXPECT_EQ(0, Stop());
}

// With uploads on, the folders under My Music, My Videos and My Pictures are writable: restricted="0",
// the DLNA managed flags of a container (create items and containers) and the classes that may be
// created there; a track in such a folder may be managed (flags 4) but nothing is created in it. My
// Playlists and every other view stay restricted, without flags or classes.
TEST_F(BrowsedObjectE2ETest, WritableFoldersShowTheirManagedFlagsAndCreateClasses) {
  ASSERT_TRUE(StartOverTwoTracks(true)) << ReadFile(mRoot / "err.txt");
  struct Case {
    const char* mID;
    const char* mFlag;
    const char* mTitle;
    const char* mRestricted;
    const char* mManaged;       // "": no dlna:dlnaManaged attribute
    const char* mCreateClasses;  // "class,includeDerived" joined by ";"
  };
  static constexpr Case kCases[] = {
      {"tmr/C/BI5", kChildren, "media", "0", "00000003", "object.container,1;object.item.audioItem,1"},
      {"tmr/C/BI11", kChildren, "media", "0", "00000003", "object.container,1;object.item.videoItem,1"},
      {"tmr/C/BI14", kChildren, "media", "0", "00000003", "object.container,1;object.item.imageItem,1"},
      {"tmr/C/MY14/{root}", kMetadata, "media", "0", "00000003", "object.container,1;object.item.imageItem,1"},
      {"tmr/C/MY5/{root}", kChildren, "Sub", "0", "00000003", "object.container,1;object.item.audioItem,1"},
      {"tmr/C/MY5/{root}", kChildren, "Song Title", "0", "00000004", ""},
      {"tmr/I/MY5/{song}", kMetadata, "Song Title", "0", "00000004", ""},
      {"tmr/C/BI17", kChildren, "media", "1", "", ""},
      {"tmr/C/BI3", kChildren, "My Music", "1", "", ""},
      {"tmr/C/BI5", kMetadata, "My Music", "1", "", ""},
      {kAllMusic, kChildren, "Song Title", "1", "", ""},
      {"tmr/I/AL4/{song}", kMetadata, "Song Title", "1", "", ""},
  };
  for (const Case& theCase : kCases) {
    SCOPED_TRACE(std::string(theCase.mID) + " " + theCase.mFlag + ": " + theCase.mTitle);
    const BrowsedObject theObject =
        Find(Query(Expand(theCase.mID), theCase.mFlag, "dc:title,@dlna:dlnaManaged"), theCase.mTitle);
    ASSERT_FALSE(theObject.mAttributes.empty());
    EXPECT_EQ(theCase.mRestricted, theObject.Attribute("restricted"));
    EXPECT_EQ(theCase.mManaged, theObject.Attribute("dlna:dlnaManaged"));
    EXPECT_EQ(theCase.mCreateClasses, theObject.CreateClasses());
  }
  // Without the filter's @dlna:dlnaManaged neither the flags nor the classes are written.
  const BrowsedObject theFolder = Find(Query("tmr/C/BI14", kChildren, "dc:title"), "media");
  EXPECT_EQ("0", theFolder.Attribute("restricted"));
  EXPECT_FALSE(theFolder.HasAttribute("dlna:dlnaManaged"));
  EXPECT_EQ("", theFolder.CreateClasses());
  EXPECT_EQ(0, Stop());
}

// Without uploads nothing is writable: the same folders and tracks are restricted, with neither managed
// flags nor classes to create (the plug-in restricts them and the writer says so, each on its own).
TEST_F(BrowsedObjectE2ETest, WithoutUploadsEveryObjectIsRestricted) {
  ASSERT_TRUE(StartOverTwoTracks(false)) << ReadFile(mRoot / "err.txt");
  for (const auto& theCase : {std::make_pair("tmr/C/BI14", "media"), std::make_pair("tmr/C/BI5", "media"),
                              std::make_pair("tmr/C/MY5/{root}", "Sub"), std::make_pair("tmr/C/MY5/{root}", "Song Title")}) {
    SCOPED_TRACE(std::string(theCase.first) + ": " + theCase.second);
    const BrowsedObject theObject = Find(Query(Expand(theCase.first), kChildren, "*"), theCase.second);
    ASSERT_FALSE(theObject.mAttributes.empty());
    EXPECT_EQ("1", theObject.Attribute("restricted"));
    EXPECT_FALSE(theObject.HasAttribute("dlna:dlnaManaged"));
    EXPECT_EQ("", theObject.CreateClasses());
  }
  // Nor can a track be destroyed through its folder: the action is not there, the file stays.
  const std::string theRefused = e2e::ContentDirectoryAction(mPort, "DestroyObject",
                                                             "<ObjectID>" + Expand("tmr/I/MY5/{song}") + "</ObjectID>");
  std::string theCode;
  EXPECT_TRUE(e2e::ElementText(e2e::Body(theRefused), "errorCode", &theCode)) << theRefused;
  EXPECT_EQ("602", theCode);
  EXPECT_TRUE(fs::exists(mRoot / "media" / "song.mp3"));
  EXPECT_EQ(0, Stop());
}

// A recorder asks where its recording goes: with uploads and HDLnk switched on in the saved settings and no
// [Upload] folder of any type, a music track goes to the one shared folder, answered by the content plug-in.
TEST_F(BrowsedObjectE2ETest, RecordingsGoToTheSharedFolderWithoutAnUploadFolder) {
  mSavedIni = "[Special]\nUpload=1\nHDLnk=1\n";
  ASSERT_TRUE(StartOverTwoTracks(false)) << ReadFile(mRoot / "err.txt");
  const std::string theTrack =
      "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
      "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\"><item id=\"\" parentID=\"\" restricted=\"0\">"
      "<upnp:class>object.item.audioItem.musicTrack</upnp:class></item></DIDL-Lite>";
  const std::string theAnswer = e2e::ContentDirectoryAction(
      mPort, "X_HDLnkGetRecordContainerID",
      "<RecordDestinationID>0</RecordDestinationID><Elements>" + e2e::EscapeXML(theTrack) + "</Elements>");
  std::string theContainer;
  ASSERT_TRUE(e2e::ElementText(e2e::Body(theAnswer), "ContainerID", &theContainer)) << theAnswer;
  EXPECT_EQ(Expand("tmr/C/MY5/{root}"), theContainer);
  // The shortcut itself lists that folder, whatever the browse asked for.
  EXPECT_FALSE(Find(Query("-uploadmusic", kMetadata, "dc:title"), "Song Title").mAttributes.empty());
  EXPECT_EQ(0, Stop());
}

}  // namespace
