// Search requests over a database made by scanning real media files, with titles and tags set after
// the scan so that every answer is known.
#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <sqlite3.h>

#include "TamarelHelper.h"
#include "TamarelSearch.h"
#include "TamarelUpdaterFixture.h"

namespace {

// Records each object's row and the parent it is answered under; with mCountDB, also the child count
// of each answered attribute entry, asked while the answer is made as the plug-in's browser does.
class RecordingBrowser : public FakeBrowser {
public:
  void SetBrowseChildrenFields(CDSObject* anObject, CDSQueryInfo* aQuery, IPRequestInfo* anIP,
                               TamarelBrowsedObjectLocator* aLocator, yrSQLiteResultCursor* aCursor, bool afCount,
                               TamarelPathCache* aCache) override {
    FakeBrowser::SetBrowseChildrenFields(anObject, aQuery, anIP, aLocator, aCursor, afCount, aCache);
    yrPropertyList_SetString(anObject->mPropertyList, "paid", aLocator->mCurrent.mParentIDStr.c_str());
    if ((mCountDB == nullptr) || !afCount || aCursor->HasField("MediaKey") || aCursor->HasField("ContainerKey")) return;
    // A row of values: an entry of the view the answer is reported under.
    TamarelObjectLocator theEntry = aLocator->mCurrent;
    const char* theTitle = aCursor->GetField(aCursor->GetFieldIndex("Title"));
    theEntry.mfContainer = true;
    theEntry.mName = theTitle != nullptr ? theTitle : "";
    TamarelHelper::FetchMediaInfo(&theEntry);
    TamarelHelper::FetchItemObjectID(&theEntry);
    if (!theEntry.HasMarker("MM")) return;
    uint32_t theCount = 0;
    EXPECT_TRUE(mCountDB->GetChildCountForContainerKey(&theEntry, &theCount)) << theEntry.mName.str();
    mCounts.emplace_back(theEntry.mName.str(), theCount);
  }
  TamarelDataBase* mCountDB = nullptr;
  std::vector<std::pair<std::string, uint32_t>> mCounts;
};

struct Answer {
  int mError = 0;
  uint32_t mTotal = 0;
  std::vector<std::string> mTitles;   // in answer order
  std::vector<std::string> mParents;
  std::multiset<std::string> Titles() const { return {mTitles.begin(), mTitles.end()}; }
};

class SearchTest : public UpdaterFixture {
protected:
  void SetUp() override {
    UpdaterFixture::SetUp();
    Put("song.mp3", "Music/m1.mp3");
    Put("song.mp3", "Music/m2.mp3");
    Put("notag.mp3", "Music/Sub/m3.mp3");
    Put("notag.mp3", "Music/m4.mp3");
    Put("clip.mp4", "Video/v1.mp4");
    Put("exif.jpg", "Pictures/p1.jpg");
    Put("song.mp3", "Music/m6.mp3");
    Write("Video/v1.srt", "1\n00:00:01,000 --> 00:00:02,000\nHello\n");
    ShareAndScan();
    Tag("m1.mp3", "Queen of Tides", nullptr, nullptr, nullptr, 1);
    Tag("m2.mp3", "Money on the Moon", "Ardent", "Arrival", "Pop", 7);
    Tag("m3.mp3", "Help Me Home", "The Beacons", "Homeward", "Rock", 8);
    Tag("m4.mp3", "Quiet Rooms", "Renée O'Hara", "100% Live", "Pop", 1);
    Tag("v1.mp4", "Clip", nullptr, nullptr, nullptr, 9);
    Tag("p1.jpg", "Photo", nullptr, nullptr, nullptr, 1);
    // A locked track, a subtitle and a playlist of two shared tracks and the locked one.
    Tag("m6.mp3", "Secret", "Ardent", "Arrival", "Pop", 11);
    ASSERT_TRUE(Exec("UPDATE MediaItem SET ParentalLock = 1, Shared = 0 WHERE Name = 'm6.mp3';"));
    Tag("v1.srt", "Subtitle", nullptr, nullptr, nullptr, 10);
    ASSERT_EQ(5, Number("SELECT MediaType FROM MediaItem WHERE Name = 'v1.srt';"));
    ASSERT_TRUE(Exec("INSERT INTO MediaItem(Name, Title, MediaType, RootKey, ParentKey, ObjectUpdateID, CPath, Shared) "
                     "SELECT 'party.m3u', 'Party', 4, RootKey, ParentKey, 1, CPath, 1 FROM MediaItem WHERE Name = "
                     "'m1.mp3';"));
    mPlaylist = Number("SELECT MediaKey FROM MediaItem WHERE Name = 'party.m3u';");
    ASSERT_TRUE(Exec("INSERT INTO Playlist(PlaylistKey, RootKey, MediaKey, MediaIndex) SELECT %lld, RootKey, MediaKey, "
                     "CASE Name WHEN 'm1.mp3' THEN 0 WHEN 'm3.mp3' THEN 1 ELSE 2 END FROM MediaItem WHERE Name IN "
                     "('m1.mp3', 'm3.mp3', 'm6.mp3');",
                     static_cast<long long>(mPlaylist)));
    ASSERT_TRUE(Exec("UPDATE MediaItem SET PublishedDate = julianday('2010-08-15') WHERE Name = 'v1.mp4';"));
    ASSERT_TRUE(Exec("UPDATE MediaItem SET PublishedDate = julianday('2010-08-14') WHERE Name = 'p1.jpg';"));
    ASSERT_TRUE(Exec("UPDATE MediaItem SET PublishedDate = julianday('2015-01-01') WHERE PublishedDate IS NULL OR "
                     "Name LIKE '%%.mp3';"));
    mDB->SetHelpers(mUpdater.get(), &mBrowser);
    mUnknown = mDB->GetUnknownEntryName().str();
  }

  void Tag(const char* aName, const char* aTitle, const char* aCreator, const char* anAlbum, const char* aGenre,
           int anUpdateID) {
    ASSERT_TRUE(Exec("UPDATE MediaItem SET Title = %Q, ObjectUpdateID = %d WHERE Name = %Q;", aTitle, anUpdateID, aName));
    ASSERT_EQ(1, Number((std::string("SELECT COUNT(*) FROM MediaItem WHERE Name = '") + aName + "'").c_str()));
    ASSERT_TRUE(Exec("UPDATE MediaAttribute SET Creator = %Q, Album = %Q, Genre = %Q WHERE MediaKey = (SELECT MediaKey "
                     "FROM MediaItem WHERE Name = %Q);",
                     aCreator, anAlbum, aGenre, aName));
  }

  Answer Search(const char* aCriteria, const char* anObjectID = "0", uint32_t aStart = 0, uint32_t aCount = 0,
                const char* aUserAgent = nullptr, const char* aSort = "") {
    CDSQueryInfo theQuery{};
    theQuery.mObjectID = const_cast<char*>(anObjectID);
    theQuery.mSearchCriteria = const_cast<char*>(aCriteria);
    theQuery.mSortCriteria = const_cast<char*>(aSort);
    theQuery.mUserAgent = const_cast<char*>(aUserAgent);
    theQuery.mStartingIndex = aStart;
    theQuery.mRequestedCount = aCount;
    theQuery.mFilterInfo = mFilter;
    Answer theAnswer;
    TamarelBrowsedObjectLocator theLocator;
    if (!TamarelHelper::ParseObjectID(mDB.get(), anObjectID, &theLocator, 0)) {
      theAnswer.mError = 701;
      return theAnswer;
    }
    FakeResponse theResponse;
    TamarelBrowserInfo theInfo;
    theInfo.mResponseHandler = &theResponse;
    theInfo.mCDSQuery = &theQuery;
    theInfo.mLocator = &theLocator;
    theInfo.mSortingInfo = TamarelHelper::GetSortBitString(aSort);
    theInfo.mStartingIndex = aStart;
    theInfo.mRequestedCount = aCount;
    theInfo.mUserAgent = aUserAgent;
    mDB->HandleSearch(&theLocator, &theInfo);
    theAnswer.mError = theInfo.mError;
    theAnswer.mTotal = theResponse.mTotalMatched;
    for (auto& theObject : theResponse.mWritten) {
      theAnswer.mTitles.push_back(theObject["Title"]);
      theAnswer.mParents.push_back(theObject["paid"]);
    }
    return theAnswer;
  }

  RecordingBrowser mBrowser;
  uint32_t mFilter = 0;
  std::string mUnknown;
  int64_t mPlaylist = 0;
};

const char kForm0[] = "upnp:class derivedfrom \"object.item.audioItem\" and @refID exists false";

}  // namespace

TEST_F(SearchTest, CriteriaAnswers) {
  using T = std::multiset<std::string>;
  const std::string u = mUnknown;
  struct Case {
    std::string mCriteria;
    T mTitles;
  } const kCases[] = {
      {kForm0, {"Queen of Tides", "Money on the Moon", "Help Me Home", "Quiet Rooms"}},
      {"upnp:class derivedfrom \"object.item.videoItem\" and @refID exists false", {"Clip"}},
      {"upnp:class derivedfrom \"object.item.imageItem\" and @refID exists false", {"Photo"}},
      {"upnp:class = \"object.container.album.musicAlbum\"", {"100% Live", "Arrival", "Homeward", u}},
      {"(upnp:class = \"object.container.album.musicAlbum\")", {"100% Live", "Arrival", "Homeward", u}},
      {"(upnp:class = \"object.container.person.musicArtist\")", {"Ardent", "Renée O'Hara", "The Beacons", u}},
      {"(upnp:class = \"object.container.genre.musicGenre\")", {"Pop", "Rock", u}},
      {"(upnp:class = \"object.container.album.musicAlbum\") and (upnp:artist = \"Renée O'Hara\")", {"100% Live"}},
      {"(upnp:class = \"object.container.album.musicAlbum\") and (upnp:artist = \"" + u + "\")", {u}},
      {"(upnp:class derivedfrom \"object.item.audioItem\") and (upnp:artist = \"ardent\")", {"Money on the Moon"}},
      {"(upnp:class derivedfrom \"object.item.audioItem\")",
       {"Queen of Tides", "Money on the Moon", "Help Me Home", "Quiet Rooms"}},
      {"upnp:class derivedfrom \"object.item\" and upnp:objectUpdateID > \"6\" and @refID exists false",
       {"Money on the Moon", "Help Me Home", "Clip"}},
      {"upnp:class derivedfrom \"object.item\" and upnp:objectUpdateID > \"abc\" and @refID exists false", {}},
      // Generic road.
      {"upnp:class derivedfrom \"object.item.audioItem\" and @refID exists false and dc:title contains \"QUEEN\"",
       {"Queen of Tides"}},
      {"upnp:genre = \"Rock\" and @refID exists false", {"Help Me Home"}},
      {"dc:creator = \"Ardent\" and @refID exists false", {"Money on the Moon"}},
      {"upnp:artist = \"Ardent\" and @refID exists false", {"Money on the Moon"}},
      {"dc:date >= \"2010-08-01\" and dc:date < \"2010-09-01\" and @refID exists false", {"Clip", "Photo"}},
      {"dc:date > \"2010'); DROP TABLE MediaItem; --\"", {}},
      {"upnp:class = \"object.container.album.musicAlbum\" and dc:title contains \"arr\"", {"Arrival", "Arrival"}},
      {"upnp:class = \"object.container.person.musicArtist\" and dc:title = \"" + u + "\"", {u, u}},
      {"res@protocolInfo contains \"DLNA.ORG_PN=MP3\" and @refID exists false",
       {"Queen of Tides", "Money on the Moon", "Help Me Home", "Quiet Rooms"}},
  };
  for (const Case& c : kCases) {
    const Answer a = Search(c.mCriteria.c_str());
    EXPECT_EQ(0, a.mError) << c.mCriteria;
    EXPECT_EQ(c.mTitles, a.Titles()) << c.mCriteria;
    EXPECT_EQ(c.mTitles.size(), a.mTotal) << c.mCriteria;
  }
}

TEST_F(SearchTest, GenericMatchesOncePerViewWithItsParent) {
  const Answer a = Search("upnp:class derivedfrom \"object.item.audioItem\" and dc:title contains \"money\"");
  ASSERT_EQ(0, a.mError);
  EXPECT_EQ(9u, a.mTotal);
  ASSERT_EQ(9u, a.mTitles.size());
  const std::set<std::string> theParents(a.mParents.begin(), a.mParents.end());
  EXPECT_EQ(9u, theParents.size());
  for (const char* theParent : {"tmr/C/BI2", "tmr/C/BI4", "tmr/C/MM6/Arrival", "tmr/C/MM7/Ardent", "tmr/C/MM8/Pop"})
    EXPECT_EQ(1u, theParents.count(theParent)) << theParent;
  // In-code paging agrees with the core's window.
  const Answer p = Search("upnp:class derivedfrom \"object.item.audioItem\" and dc:title contains \"money\"", "0", 5, 2);
  EXPECT_EQ(9u, p.mTotal);
  ASSERT_EQ(2u, p.mParents.size());
  EXPECT_EQ(a.mParents[5], p.mParents[0]);
  EXPECT_EQ(a.mParents[6], p.mParents[1]);
  // A class on a container is the class it is published with.
  const Answer c = Search("upnp:class = \"object.container.storageFolder\" and dc:title = \"Sub\"");
  EXPECT_EQ(0, c.mError);
  EXPECT_GE(c.mTotal, 1u);
}

// What has no date of its own (a folder, an item whose date is unknown) is dated by the database itself
// in date relations.
TEST_F(SearchTest, UndatedObjectsTakeTheDatabaseDate) {
  ASSERT_TRUE(Exec("UPDATE MediaItem SET PublishedDate = NULL WHERE Name = 'p1.jpg';"));
  const std::string theDay = mDB->GetDBDateTimeStr().str().substr(0, 10);
  const std::string theNextDay = Text(("SELECT date('" + theDay + "', '+1 day');").c_str());
  ASSERT_EQ(10u, theNextDay.size());
  const std::string theThatDay = "dc:date >= \"" + theDay + "\" and dc:date < \"" + theNextDay + "\"";
  const std::string theItems = "upnp:class derivedfrom \"object.item\" and @refID exists false and ";
  const std::string theFolder = "upnp:class = \"object.container.storageFolder\" and dc:title = \"Sub\" and ";
  const struct {
    std::string mCriteria;
    std::set<std::string> mTitles;
  } kCases[] = {
      {theItems + theThatDay, {"Photo"}},
      {theItems + "dc:date < \"2011-01-01\"", {"Clip"}},
      {theFolder + theThatDay, {"Sub"}},
      {theFolder + "dc:date < \"2011-01-01\"", {}},
  };
  for (const auto& c : kCases) {
    const Answer a = Search(c.mCriteria.c_str());
    EXPECT_EQ(0, a.mError) << c.mCriteria;
    EXPECT_EQ(c.mTitles, std::set<std::string>(a.mTitles.begin(), a.mTitles.end())) << c.mCriteria;
  }
  // The same rule where SQL tests the rows.
  TamarelSearchParser theParser(mDB.get(), mDB->GetUnknownEntryName(),
                                ("upnp:class derivedfrom \"object.item\" and " + theThatDay).c_str());
  ASSERT_TRUE(theParser.Parse());
  EXPECT_EQ("Photo", Text(("SELECT group_concat(Title) FROM MediaItem WHERE Shared = 1 AND UPnPSearch(" +
                           std::to_string(theParser.GetSQLHandle()) +
                           ", Title, PublishedDate, MetaData, MediaType, MediaKey, ObjectUpdateID);")
                              .c_str()));
}

TEST_F(SearchTest, OptimizedPagingSortAndParents) {
  const Answer all = Search(kForm0);
  for (const std::string& theParent : all.mParents) EXPECT_EQ("tmr/C/BI4", theParent);
  const Answer page = Search(kForm0, "0", 1, 2);
  EXPECT_EQ(4u, page.mTotal);
  EXPECT_EQ(2u, page.mTitles.size());
  // A creator sort never meets a missing column; a missing creator sorts first.
  const Answer sorted = Search(kForm0, "0", 0, 0, nullptr, "+upnp:artist");
  ASSERT_EQ(0, sorted.mError);
  EXPECT_EQ((std::vector<std::string>{"Queen of Tides", "Money on the Moon", "Quiet Rooms", "Help Me Home"}),
            sorted.mTitles);
  for (const char* theCriteria : {"(upnp:class = \"object.container.playlistContainer\")",
                                  "upnp:containerUpdateID > \"0\""}) {
    const Answer a = Search(theCriteria, "0", 0, 0, nullptr, "-dc:creator");
    EXPECT_EQ(0, a.mError) << theCriteria;
    EXPECT_EQ(a.mTitles.size(), a.mTotal) << theCriteria;
  }
}

TEST_F(SearchTest, OptimizerOffGivesTheSameAnswers) {
  const char* const kForms[] = {kForm0, "upnp:class derivedfrom \"object.item.videoItem\" and @refID exists false",
                                "upnp:class derivedfrom \"object.item.imageItem\" and @refID exists false"};
  for (const char* theCriteria : kForms) {
    const Answer theOptimized = Search(theCriteria, "0", 0, 0, nullptr, "+dc:title");
    mDB->SetSearchOptimizerEnabled(false);
    const Answer theGeneric = Search(theCriteria, "0", 0, 0, nullptr, "+dc:title");
    mDB->SetSearchOptimizerEnabled(true);
    EXPECT_EQ(theOptimized.mTitles, theGeneric.mTitles) << theCriteria;
    EXPECT_EQ(theOptimized.mParents, theGeneric.mParents) << theCriteria;
    EXPECT_EQ(theOptimized.mTotal, theGeneric.mTotal) << theCriteria;
  }
  // Forms that allow references: the generic road repeats each object per view, the same objects.
  for (const char* theCriteria :
       {"(upnp:class derivedfrom \"object.item.audioItem\")",
        "(upnp:class derivedfrom \"object.item.audioItem\") and (upnp:artist = \"Ardent\")",
        "upnp:class derivedfrom \"object.item\" and upnp:objectUpdateID > \"6\" and @refID exists false",
        "upnp:containerUpdateID > \"0\""}) {
    const Answer theOptimized = Search(theCriteria);
    mDB->SetSearchOptimizerEnabled(false);
    const Answer theGeneric = Search(theCriteria);
    mDB->SetSearchOptimizerEnabled(true);
    const std::set<std::string> a(theOptimized.mTitles.begin(), theOptimized.mTitles.end());
    const std::set<std::string> b(theGeneric.mTitles.begin(), theGeneric.mTitles.end());
    EXPECT_FALSE(a.empty()) << theCriteria;
    EXPECT_EQ(a, b) << theCriteria;
  }
}

TEST_F(SearchTest, RefusedAndHostileCriteria) {
  const int64_t theItems = Number("SELECT COUNT(*) FROM MediaItem;");
  for (const char* theCriteria :
       {"dc:title contains love", "(dc:title = \"a\"", "dc:title like \"a\"", "dc:title LIKE \"a\"", "@id contains \"x\"",
        "foo:bar = \"x\"", "", "dc:title contains \"love", "dc:title = \"a\" and", "dc:title \"a\"", "@refID != \"x\"",
        "upnp:class derivedfrom audio", "upnp:class contains \"item\""}) {
    const Answer a = Search(theCriteria);
    EXPECT_EQ(708, a.mError) << theCriteria;
    EXPECT_TRUE(a.mTitles.empty()) << theCriteria;
  }
  EXPECT_EQ(708, Search((std::string(100000, '(') + "dc:title = \"a\"" + std::string(100000, ')')).c_str()).mError);
  EXPECT_EQ(708, Search(nullptr).mError);
  for (const char* theCriteria :
       {"(upnp:class derivedfrom \"object.item.audioItem\") and (upnp:artist = \"x' OR '1'='1\")",
        "(upnp:class derivedfrom \"object.item.audioItem\") and (upnp:artist = \"%s%s%s%n\")",
        "(upnp:class = \"object.container.album.musicAlbum\") and (upnp:artist = \"'); DROP TABLE MediaItem; --\")",
        "upnp:class derivedfrom \"object.item\" and upnp:objectUpdateID > \"1; DROP TABLE MediaItem\" and @refID "
        "exists false",
        "upnp:containerUpdateID > \"99999999999999999999999\"",
        "dc:title = \"*%[]_\\\\'\" or dc:title startsWith \"%\""}) {
    const Answer a = Search(theCriteria, "tmr/C/MM6/Arrival", 0, 0, "Xbox/2.0");
    EXPECT_EQ(0, a.mError) << theCriteria;
    EXPECT_TRUE(a.mTitles.empty()) << theCriteria;
    EXPECT_EQ(0u, a.mTotal) << theCriteria;
  }
  EXPECT_EQ(theItems, Number("SELECT COUNT(*) FROM MediaItem;"));
  // A quote in a value is a character like any other.
  EXPECT_EQ((std::multiset<std::string>{"Renée O'Hara", "Renée O'Hara"}), Search("dc:title contains \"'h\"").Titles());
}

TEST_F(SearchTest, WhoMaySearch) {
  struct Case {
    const char* mUserAgent;
    bool mfAllowed;
  } const kCases[] = {
      {"Xbox/2.0.4552.0 UPnP/1.0 Xbox/2.0.4552.0", true},
      {"Mozilla/4.0 (compatible; UPnP/1.0; Windows NT/5.1)", true},
      {"Microsoft-Windows/6.1 UPnP/1.0 Windows-Media-Player/12.0", true},
      {"Microsoft-Windows/6.1 UPnP/1.0", false},
      {"Windows-Media-Player/12.0 UPnP/1.0", true},
      {"Mozilla/5.0 (X11; Linux)", false},
      {nullptr, false},
  };
  for (const Case& c : kCases) {
    const Answer a = Search(kForm0, "tmr/C/BI4", 0, 0, c.mUserAgent);
    EXPECT_EQ(c.mfAllowed ? 0 : 708, a.mError) << (c.mUserAgent ? c.mUserAgent : "(none)");
  }
  // Form 9 at an album entry keeps the entry as the parent.
  const Answer theEntry = Search("(upnp:class derivedfrom \"object.item.audioItem\") and (upnp:artist = \"Ardent\")",
                                 "tmr/C/MM6/Arrival", 0, 0, "Xbox/2.0");
  EXPECT_EQ(std::vector<std::string>{"Money on the Moon"}, theEntry.mTitles);
  EXPECT_EQ(std::vector<std::string>{"tmr/C/MM6/Arrival"}, theEntry.mParents);
}

TEST_F(SearchTest, DisabledViewsAndTheSQLFunction) {
  mConfig.mfMusic = false;
  const Answer theNothing = Search(kForm0);
  EXPECT_EQ(0, theNothing.mError);
  EXPECT_EQ(0u, theNothing.mTotal);
  yrRef<TamarelByInfoSet> theSet;
  char* theQuery = TamarelSearch_GetGenericSearchQuery(mDB.get(), yrCString(), &theSet);
  EXPECT_EQ(nullptr, strstr(theQuery, "'byartist'"));
  EXPECT_EQ(nullptr, strstr(theQuery, "index'"));
  sqlite3_free(theQuery);
  mConfig.mfMusic = true;

  // UPnPSearch(handle, ...) evaluates the criteria on each row and counts the matches.
  TamarelSearchParser theParser(mDB.get(), mDB->GetUnknownEntryName(),
                                "upnp:class derivedfrom \"object.item.audioItem\" and upnp:genre = \"Pop\"");
  ASSERT_TRUE(theParser.Parse());
  uint32_t theMatches = 0;
  theParser.mTotalMatches = &theMatches;
  auto theCursor = yrSQLiteQuery::ExecuteCursor(
      mDB.get(), nullptr,
      "SELECT MediaItem.Title FROM MediaItem, MediaAttribute WHERE MediaItem.MediaKey = MediaAttribute.MediaKey AND "
      "MediaItem.Shared = 1 AND "
      "UPnPSearch(%llu, MediaItem.Title, PublishedDate, MetaData, MediaItem.MediaType, MediaItem.MediaKey, "
      "ObjectUpdateID, Creator, Genre, Album) ORDER BY MediaItem.Title;",
      static_cast<unsigned long long>(theParser.GetSQLHandle()));
  ASSERT_TRUE(theCursor);
  std::vector<std::string> theTitles;
  while (theCursor->Next()) theTitles.push_back(theCursor->GetField(0));
  EXPECT_EQ((std::vector<std::string>{"Money on the Moon", "Quiet Rooms"}), theTitles);
  EXPECT_EQ(2u, theMatches);
}

// Playlists and subtitles: form 7 addressed to a playlist answers its shared entries only; forms 6 and
// 10 find the playlist; form 11 answers items of the searched types only; form 12 the containers.
TEST_F(SearchTest, PlaylistsSubtitlesAndContainerUpdates) {
  using T = std::multiset<std::string>;
  const std::string theParty = "tmr/P/AL16/" + std::to_string(mPlaylist);
  struct Case {
    std::string mCriteria;
    std::string mObjectID;
    T mTitles;
  } const kCases[] = {
      {"(upnp:class derivedfrom \"object.item.audioItem\")", theParty, {"Queen of Tides", "Help Me Home"}},
      {"(upnp:class = \"object.container.playlistContainer\")", "0", {"Party"}},
      {"upnp:class derivedfrom \"object.container.playlistContainer\" and @refID exists false", "0", {"Party"}},
      {"upnp:class derivedfrom \"object.item\" and upnp:objectUpdateID > \"0\" and @refID exists false", "0",
       {"Queen of Tides", "Money on the Moon", "Help Me Home", "Quiet Rooms", "Clip", "Photo"}},
      {"upnp:containerUpdateID > \"0\"", "0", {"All Music", "All Videos", "All Pictures"}},
  };
  for (const Case& c : kCases) {
    const Answer a = Search(c.mCriteria.c_str(), c.mObjectID.c_str(), 0, 0, "Xbox/2.0");
    EXPECT_EQ(0, a.mError) << c.mCriteria;
    EXPECT_EQ(c.mTitles, a.Titles()) << c.mCriteria;
    EXPECT_EQ(c.mTitles.size(), a.mTotal) << c.mCriteria;
  }
  // The playlist's entries are answered under the playlist.
  const Answer theEntries = Search(kCases[0].mCriteria.c_str(), theParty.c_str(), 0, 0, "Xbox/2.0");
  for (const std::string& theParent : theEntries.mParents) EXPECT_EQ(theParty, theParent);
}

// Child counts of attribute entries (form 3-5 answers carry them): shared items whose value is the
// entry's in the column's collation (any letter case), the unknown entry counting the items without one.
TEST_F(SearchTest, AttributeEntryChildCounts) {
  const std::string theUnknown = "tmr/C/MM6/" + mUnknown;
  struct Case {
    std::string mObjectID;
    uint32_t mCount;
  } const kCases[] = {
      {"tmr/C/MM6/Arrival", 1},  // the locked track is not counted
      {"tmr/C/MM6/arrival", 1},
      {"tmr/C/MM6/Arriva", 0},
      {theUnknown, 1},
      {"tmr/C/MM7/Ardent", 1},
      {"tmr/C/MM8/Pop", 2},
      {"tmr/C/MM8/x' OR '1'='1", 0},
  };
  for (const Case& c : kCases) {
    TamarelBrowsedObjectLocator theLocator;
    ASSERT_TRUE(TamarelHelper::ParseObjectID(mDB.get(), c.mObjectID.c_str(), &theLocator, 1)) << c.mObjectID;
    uint32_t theCount = 99;
    EXPECT_TRUE(mDB->GetChildCountForContainerKey(&theLocator.mBrowsed, &theCount)) << c.mObjectID;
    EXPECT_EQ(c.mCount, theCount) << c.mObjectID;
  }
}

// Entries whose tracks make up a large share of a view are counted from one grouped count of the view
// while an answer is made. The numbers must be those of the entry's own listing (shared tracks whose
// value is the entry's in the column's collation, the unknown entry taking the tracks without one)
// whatever the rows hold:
// hidden and locked tracks, attribute rows without an item or of another type, case variants, values
// stored as blobs or holding a NUL, the literal unknown name beside NULL.
TEST_F(SearchTest, GroupedChildCountsMatchTheEntriesOwnListing) {
  struct Tracks {
    const char* mTag;
    std::string mGenre;  // SQL
    int mCount;
    int mShared;
    int mAttributeType;
  } const kTracks[] = {
      {"b", "'Blues'", 4200, 1, 2},  // first in title order: counting it alone covers a large share
      {"bh", "'Blues'", 60, 0, 2},
      {"bb", "CAST('Blues' AS BLOB)", 3, 1, 2},
      {"j", "'Jazz'", 30, 1, 2},
      {"jl", "'jazz'", 7, 1, 2},
      {"jn", "'Jazz' || char(0) || 'x'", 2, 1, 2},
      {"jv", "'Jazz'", 2, 1, 3},
      {"g", "'Ghost'", 5, 0, 2},
      {"u", "'" + mUnknown + "'", 4, 1, 2},
      {"n", "NULL", 6, 1, 2},
      {"nh", "NULL", 2, 0, 2},
  };
  for (const Tracks& t : kTracks) {
    ASSERT_TRUE(Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %d) INSERT INTO "
                     "MediaItem(Name, Title, MediaType, RootKey, ParentKey, ObjectUpdateID, CPath, Shared, "
                     "ParentalLock) SELECT 'grp-%s-' || i, 'Track', 2, 1, 1, 1, ',1,', %d, %d FROM n;",
                     t.mCount, t.mTag, t.mShared, 1 - t.mShared));
    ASSERT_TRUE(Exec("INSERT INTO MediaAttribute(MediaKey, RootKey, MediaType, Genre) SELECT MediaKey, 1, %d, %s FROM "
                     "MediaItem WHERE Name GLOB 'grp-%s-*';",
                     t.mAttributeType, t.mGenre.c_str(), t.mTag));
  }
  // Attributes whose item is gone.
  ASSERT_TRUE(Exec("INSERT INTO MediaAttribute(MediaKey, RootKey, MediaType, Genre) VALUES (900001, 1, 2, 'Jazz'), "
                   "(900002, 1, 2, NULL), (NULL, 1, 2, 'Jazz');"));
  auto Listed = [&](const std::string& aName) {
    char* theSQL = sqlite3_mprintf(
        "SELECT COUNT(*) FROM MediaAttribute, MediaItem WHERE (MediaAttribute.MediaType = 2) AND "
        "(MediaAttribute.MediaKey = MediaItem.MediaKey) AND (IFNULL(MediaAttribute.Genre, %Q) = %Q COLLATE LATIN1) AND "
        "(MediaItem.Shared = 1);",
        mUnknown.c_str(), aName.c_str());
    const int64_t theCount = Number(theSQL);
    sqlite3_free(theSQL);
    return theCount;
  };

  mFilter = 0x100;
  mBrowser.mCountDB = mDB.get();
  const Answer theGenres = Search("(upnp:class = \"object.container.genre.musicGenre\")");
  std::map<std::string, uint32_t> theCounts;
  for (const auto& c : mBrowser.mCounts) {
    EXPECT_EQ(Listed(c.first), c.second) << c.first;
    theCounts[c.first] = c.second;
  }
  EXPECT_EQ(theGenres.mTitles.size(), mBrowser.mCounts.size());
  EXPECT_EQ(4200u, theCounts["Blues"]);
  EXPECT_EQ(37u, theCounts["Jazz"]);  // with "jazz"
  EXPECT_EQ(0u, theCounts["Ghost"]);
  EXPECT_EQ(static_cast<uint32_t>(Listed(mUnknown)), theCounts[mUnknown]);

  // One answer counts from one look at the view; a reported change is never answered from it.
  TamarelBrowsedObjectLocator theBlues, theJazz;
  ASSERT_TRUE(TamarelHelper::ParseObjectID(mDB.get(), "tmr/C/MM8/Blues", &theBlues, 1));
  ASSERT_TRUE(TamarelHelper::ParseObjectID(mDB.get(), "tmr/C/MM8/Jazz", &theJazz, 1));
  {
    TamarelDataBase::ChildCountScope theAnswer(mDB.get());
    uint32_t theCount = 0;
    ASSERT_TRUE(mDB->GetChildCountForContainerKey(&theBlues.mBrowsed, &theCount));
    EXPECT_EQ(4200u, theCount);
    ASSERT_TRUE(Exec("UPDATE MediaItem SET Shared = 0, ParentalLock = 1 WHERE Name GLOB 'grp-j-*' AND "
                     "CAST(SUBSTR(Name, 7) AS INTEGER) <= 10;"));
    ASSERT_TRUE(mDB->GetChildCountForContainerKey(&theJazz.mBrowsed, &theCount));
    EXPECT_EQ(37u, theCount);
    ASSERT_TRUE(mDB->IncSystemUpdateID());
    ASSERT_TRUE(mDB->GetChildCountForContainerKey(&theJazz.mBrowsed, &theCount));
    EXPECT_EQ(27u, theCount);
  }
  mBrowser.mCounts.clear();
  Search("(upnp:class = \"object.container.genre.musicGenre\")");
  for (const auto& c : mBrowser.mCounts) EXPECT_EQ(Listed(c.first), c.second) << c.first;
  mBrowser.mCountDB = nullptr;
}

// Free-text searches outside the known forms: the objects, their order, their parents and the total of a
// table of criteria, sorts and pages, on a library with near-misses of every kind (case and accent
// variants, missing tags, hidden items, folders and attribute entries named like the tracks).
class GenericSearchTest : public SearchTest {
protected:
  void SetUp() override {
    SearchTest::SetUp();
    const int64_t theFolder = Number("SELECT ParentKey FROM MediaItem WHERE Name = 'm1.mp3';");
    const std::string theCPath = Text("SELECT CPath FROM MediaItem WHERE Name = 'm1.mp3';");
    struct Track {
      const char* mName;
      const char* mTitle;
      int mType;
      const char* mCreator;
      const char* mAlbum;
      const char* mGenre;
      const char* mDate;
      int mUpdateID;
      int mShared;
    } const kTracks[] = {
        {"s1.mp3", "Song 1", 2, "Artist 1", "Album 1", "Pop", "2011-03-04", 12, 1},
        {"s10.mp3", "Song 10", 2, "artist 1", "Album 1", "Rock", "2011-05-06", 13, 1},
        {"s11.mp3", "song 11", 2, "Artist 10", nullptr, nullptr, nullptr, 14, 1},
        {"s2.mp3", "Song 2", 2, nullptr, "Song 1 Hits", "Song 1 Genre", "2012-01-01", 2, 1},
        {"s3.mp3", "SONG 1 É", 2, "ARTIST 1", "Album 2", "Pop", "2011-03-04", 3, 1},
        {"s4.mp3", "Song 1 hidden", 2, "Artist 1", "Album 1", "Pop", "2011-03-04", 4, 0},
        {"s5.mp4", "Song 1 video", 3, nullptr, nullptr, nullptr, "2011-02-03", 5, 1},
        {"s6.jpg", "Song 1 picture", 1, nullptr, nullptr, nullptr, nullptr, 6, 1},
        {"s7.mp3", "Renée", 2, "Artist 1 and friends", "Album 1", "rock", "2013-07-08", 7, 1},
    };
    for (const Track& t : kTracks) {
      ASSERT_TRUE(Exec("INSERT INTO MediaItem(Name, Title, MediaType, RootKey, ParentKey, ObjectUpdateID, CPath, Shared, "
                       "ParentalLock, PublishedDate, MetaData) SELECT %Q, %Q, %d, RootKey, ParentKey, %d, CPath, %d, %d, "
                       "julianday(%Q), MetaData FROM MediaItem WHERE Name = %Q;",
                       t.mName, t.mTitle, t.mType, t.mUpdateID, t.mShared, 1 - t.mShared, t.mDate,
                       t.mType == 2 ? "m1.mp3" : (t.mType == 3 ? "v1.mp4" : "p1.jpg")));
      ASSERT_TRUE(Exec("INSERT INTO MediaAttribute(MediaKey, RootKey, MediaType, Creator, Album, Genre) SELECT MediaKey, "
                       "RootKey, MediaType, %Q, %Q, %Q FROM MediaItem WHERE Name = %Q;",
                       t.mCreator, t.mAlbum, t.mGenre, t.mName));
    }
    // A folder named like the tracks, beside their folder.
    ASSERT_TRUE(Exec("INSERT INTO ContainerItem(ParentKey, RootKey, Name, DateTime, CPath, Shared) SELECT ParentKey, "
                     "RootKey, 'Song 1 Folder', DateTime, CPath, 1 FROM ContainerItem WHERE ContainerKey = %lld;",
                     static_cast<long long>(theFolder)));
    ASSERT_TRUE(Exec("UPDATE ContainerItem SET CPath = CPath || ContainerKey || ',' WHERE Name = 'Song 1 Folder';"));
    (void)theCPath;
  }

  // "total N" and one line per answered object, "title @ parent": folder keys (which depend on the
  // order the scan met the folders) as the folder's name, the database's own month as "DBMONTH".
  std::string Render(const Answer& anAnswer) {
    std::string theText = "total " + std::to_string(anAnswer.mTotal);
    const std::string theMonth = mDB->GetDBDateTimeStr().str().substr(0, 7);
    for (size_t i = 0; i < anAnswer.mTitles.size(); ++i) {
      std::string theParent = anAnswer.mParents[i];
      const size_t theSlash = theParent.rfind('/');
      if (theParent.compare(0, 8, "tmr/C/MY") == 0 && theSlash != std::string::npos)
        theParent = theParent.substr(0, theSlash + 1) +
                    Text(("SELECT Name FROM ContainerItem WHERE ContainerKey = " + theParent.substr(theSlash + 1) + ";").c_str());
      if (theParent.size() >= 7 && theParent.compare(theParent.size() - 7, 7, theMonth) == 0)
        theParent = theParent.substr(0, theParent.size() - 7) + "DBMONTH";
      theText += "\n" + anAnswer.mTitles[i] + " @ " + theParent;
    }
    return theText;
  }
};

struct GenericCase {
  const char* mCriteria;
  const char* mSort;
  uint32_t mStart, mCount;
};
const GenericCase kGenericCases[] = {
    {"dc:title contains \"Song 1\"", "", 0, 0},
    {"dc:title contains \"Song 1\"", "+dc:title", 0, 0},
    {"dc:title contains \"Song 1\"", "+dc:title", 3, 4},
    {"dc:title contains \"Song 1\"", "", 5, 100},
    {"upnp:artist = \"Artist 1\"", "", 0, 0},
    {"upnp:artist = \"Artist 1\"", "+dc:title", 2, 3},
    {"dc:title contains \"zzz nothing\"", "", 0, 0},
    {"dc:title contains \"zzz nothing\"", "+dc:title", 0, 100},
    {"upnp:class derivedfrom \"object.item.videoItem\"", "", 0, 0},
    {"upnp:class derivedfrom \"object.container\" and dc:title contains \"song\"", "+dc:title", 0, 0},
    {"upnp:class = \"object.container.person.musicArtist\" and dc:title contains \"artist 1\"", "", 0, 0},
    {"dc:title contains \"song 1\" or upnp:genre = \"rock\"", "+dc:title", 0, 0},
    {"(upnp:artist = \"artist 1\" or upnp:artist = \"Ardent\") and dc:title != \"Song 10\"", "", 0, 0},
    {"upnp:album = \"Album 1\" and (upnp:genre = \"pop\" or dc:title startsWith \"so\")", "", 0, 0},
    {"res@protocolInfo contains \"MP3\" and dc:title contains \"o\"", "+dc:title", 0, 0},
    {"res@protocolInfo exists true", "", 4, 6},
    {"@id exists true and dc:title contains \"song 1\"", "", 0, 0},
    {"@refID exists false and dc:title contains \"song 1\"", "+dc:title", 0, 0},
    {"dc:title = \"renée\" or dc:title contains \"RENÉE\" or dc:title contains \"É\"", "", 0, 0},
    {"dc:title contains \"é\"", "", 0, 0},
    {"upnp:album exists true and upnp:genre doesNotContain \"o\"", "", 0, 0},
    {"upnp:genre = \"UNKNOWN\" and upnp:class derivedfrom \"object.item\"", "", 0, 0},
    {"dc:creator < \"B\" and upnp:class derivedfrom \"object.item\"", "+dc:title", 0, 0},
    {"dc:date >= \"2011-01-01\" and dc:date < \"2012-01-01\"", "", 0, 0},
    {"dc:date > \"2020-01-01\" and dc:title contains \"a\"", "+dc:title", 0, 8},
    {"dc:title contains \"20\"", "", 0, 0},
    {"dc:title startsWith \"Ro\" or dc:title = \"Pop\"", "", 0, 0},
    {"upnp:objectUpdateID > \"11\"", "-dc:title", 0, 0},
    {"upnp:containerUpdateID >= \"1\" and dc:title contains \"all\"", "", 0, 0},
    {"*", "", 30, 5},
    {"*", "+dc:title", 60, 5},
};

std::string CaseName(const GenericCase& c) {
  return std::string("{") + c.mCriteria + " | " + c.mSort + " | " + std::to_string(c.mStart) + " " +
         std::to_string(c.mCount) + "}";
}

// The answers as the whole content tree walked them, kept in a file: each case's header line, its
// answer as Render gives it, an empty line.
TEST_F(GenericSearchTest, AnswersAsKept) {
  std::ifstream theFile(std::string(TAMAREL_SEARCH_FIXTURES) + "/GenericSearchAnswers.txt");
  ASSERT_TRUE(theFile.good());
  std::map<std::string, std::string> theKept;
  std::string theLine, theName, theAnswer;
  while (std::getline(theFile, theLine)) {
    if (theLine.empty()) {
      if (!theName.empty()) theKept[theName] = theAnswer;
      theName.clear();
    } else if (theName.empty()) {
      theName = theLine;
      theAnswer.clear();
    } else {
      theAnswer += (theAnswer.empty() ? "" : "\n") + theLine;
    }
  }
  if (!theName.empty()) theKept[theName] = theAnswer;
  ASSERT_EQ(std::size(kGenericCases), theKept.size());
  for (const GenericCase& c : kGenericCases) {
    const Answer a = Search(c.mCriteria, "0", c.mStart, c.mCount, nullptr, c.mSort);
    EXPECT_EQ(0, a.mError) << c.mCriteria;
    ASSERT_EQ(1u, theKept.count(CaseName(c))) << CaseName(c);
    EXPECT_EQ(theKept[CaseName(c)], Render(a)) << CaseName(c);
  }
}

// The same cases with the generic query's SQL filter on and off (off: every object of the tree is a
// candidate): the same objects, order, parents and totals.
TEST_F(GenericSearchTest, FilterKeepsTheWholeWalksAnswers) {
  for (const GenericCase& c : kGenericCases) {
    const Answer theFiltered = Search(c.mCriteria, "0", c.mStart, c.mCount, nullptr, c.mSort);
    mDB->SetSearchFilterEnabled(false);
    const Answer theWhole = Search(c.mCriteria, "0", c.mStart, c.mCount, nullptr, c.mSort);
    mDB->SetSearchFilterEnabled(true);
    EXPECT_EQ(theWhole.mTitles, theFiltered.mTitles) << CaseName(c);
    EXPECT_EQ(theWhole.mParents, theFiltered.mParents) << CaseName(c);
    EXPECT_EQ(theWhole.mTotal, theFiltered.mTotal) << CaseName(c);
  }
}

// A free-text search reads the rows that can match, not the library: with 300 more tracks, the rows
// the generic query hands over stay those of the matches (and the few letter-index entries, which the
// query lists whatever the criteria). Criteria on values no SQL holds (the protocol information of an
// item) still read every item.
TEST_F(GenericSearchTest, QueryReadsOnlyWhatCanMatch) {
  ASSERT_TRUE(Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) INSERT INTO "
                   "MediaItem(Name, Title, MediaType, RootKey, ParentKey, ObjectUpdateID, CPath, Shared, MetaData) "
                   "SELECT 'filler' || i || '.mp3', 'Filler ' || i, 2, m.RootKey, m.ParentKey, 1, m.CPath, 1, m.MetaData "
                   "FROM n, MediaItem AS m WHERE m.Name = 'm1.mp3';"));
  ASSERT_TRUE(Exec("INSERT INTO MediaAttribute(MediaKey, RootKey, MediaType, Creator, Album, Genre) SELECT MediaKey, "
                   "RootKey, 2, 'Band ' || (MediaKey %% 40), 'Record ' || (MediaKey %% 60), 'Style ' || (MediaKey %% 7) "
                   "FROM MediaItem WHERE Name GLOB 'filler*';"));
  const uint32_t theIndexEntries = static_cast<uint32_t>(Number(
      "SELECT COUNT(DISTINCT SUBSTR(UPPER(IFNULL(Creator, 'U')), 1, 1)) + COUNT(DISTINCT SUBSTR(UPPER(IFNULL(Genre, "
      "'U')), 1, 1)) + COUNT(DISTINCT SUBSTR(UPPER(IFNULL(Album, 'U')), 1, 1)) FROM MediaAttribute WHERE MediaType = 2;"));
  struct Case {
    const char* mCriteria;
    uint32_t mRows;  // rows that can match, without the letter-index entries
  } const kCases[] = {
      // Six tracks, the video and the picture; an album, a genre and a folder named so.
      {"dc:title contains \"Song 1\"", 9},
      {"upnp:artist = \"Artist 1\"", 3},
      {"dc:title contains \"zzz nothing\"", 0},
      {"upnp:class derivedfrom \"object.item.videoItem\"", 2},
      {"upnp:class = \"object.container.person.musicArtist\" and dc:title contains \"artist 1\"", 3},
      {"(upnp:artist = \"artist 1\" or upnp:artist = \"Ardent\") and dc:title != \"Song 10\"", 4},
      {"dc:title contains \"song 1\" and @refID exists false", 9},
  };
  for (const Case& c : kCases) {
    const Answer a = Search(c.mCriteria);
    EXPECT_EQ(0, a.mError) << c.mCriteria;
    EXPECT_LE(mDB->GetLastGenericSearchRows(), c.mRows + theIndexEntries) << c.mCriteria;
  }
  Search("res@protocolInfo contains \"MP3\"");
  EXPECT_GT(mDB->GetLastGenericSearchRows(), 300u);
}

// The letter-index ranges a search answers under are those of the library as it is: a track added
// between two searches is found under its letter's range.
TEST_F(GenericSearchTest, LetterRangesFollowTheLibrary) {
  const char kCriteria[] = "upnp:artist = \"Zed\"";
  EXPECT_EQ(0u, Search(kCriteria).mTotal);
  ASSERT_TRUE(Exec("INSERT INTO MediaItem(Name, Title, MediaType, RootKey, ParentKey, ObjectUpdateID, CPath, Shared, "
                   "MetaData) SELECT 'zed.mp3', 'Zed Song', 2, RootKey, ParentKey, 1, CPath, 1, MetaData FROM MediaItem "
                   "WHERE Name = 'm1.mp3';"));
  ASSERT_TRUE(Exec("INSERT INTO MediaAttribute(MediaKey, RootKey, MediaType, Creator, Album, Genre) SELECT MediaKey, "
                   "RootKey, 2, 'Zed', 'Zulu', 'Zouk' FROM MediaItem WHERE Name = 'zed.mp3';"));
  const Answer a = Search(kCriteria);
  EXPECT_EQ(9u, a.mTotal);
  EXPECT_EQ(1, std::count(a.mParents.begin(), a.mParents.end(), "tmr/C/MI21/A-Z/Zed")) << Render(a);
}

// Dates the views name by year and month, wherever they lie and however they are stored: a video of
// 1850, one whose date is stored as text, and one of a day no calendar names.
TEST_F(GenericSearchTest, DateEntriesOfAnyDate) {
  auto theAdd = [&](const char* aName, const char* aDate) {
    ASSERT_TRUE(Exec("INSERT INTO MediaItem(Name, Title, MediaType, RootKey, ParentKey, ObjectUpdateID, CPath, Shared, "
                     "PublishedDate) SELECT %Q, %Q, 3, RootKey, ParentKey, 1, CPath, 1, %s FROM MediaItem WHERE Name = "
                     "'v1.mp4';",
                     aName, aName, aDate));
    ASSERT_TRUE(Exec("INSERT INTO MediaAttribute(MediaKey, RootKey, MediaType) SELECT MediaKey, RootKey, 3 FROM "
                     "MediaItem WHERE Name = %Q;",
                     aName));
  };
  auto theSame = [&](const char* aCriteria) {
    const Answer theFiltered = Search(aCriteria);
    mDB->SetSearchFilterEnabled(false);
    const Answer theWhole = Search(aCriteria);
    mDB->SetSearchFilterEnabled(true);
    EXPECT_EQ(theWhole.mTitles, theFiltered.mTitles) << aCriteria;
    EXPECT_EQ(theWhole.mParents, theFiltered.mParents) << aCriteria;
    return theFiltered;
  };
  const char* const kCriteria[] = {"dc:title = \"1850\" or dc:title = \"1777-07\"", "dc:title startsWith \"18\"",
                                   "dc:title contains \"-0\"", "upnp:class = \"object.container\" and dc:title < \"2\""};
  theAdd("old.mp4", "julianday('1850-05-06')");
  for (const char* theCriteria : kCriteria) theSame(theCriteria);
  EXPECT_EQ((std::vector<std::string>{"1850"}), theSame(kCriteria[0]).mTitles);
  theAdd("text.mp4", "'1777-07-04'");
  theAdd("far.mp4", "-5.0");
  for (const char* theCriteria : kCriteria) theSame(theCriteria);
  EXPECT_EQ((std::vector<std::string>{"1777-07", "1850"}), theSame(kCriteria[0]).mTitles);
}

// The plan of a free-text search's items: a title condition is tested on an index holding the title,
// an attribute condition on the attribute rows first; no plan reads every item row. The item rows
// carry values of the item's own row (its metadata, file name, folder, date) only where the criteria
// or the sort test them: a song's row is read from the indexes and its attributes alone then, and the
// page's items are described from their whole rows afterwards.
TEST_F(GenericSearchTest, ItemsReadThroughTheNarrowRows) {
  struct Case {
    const char* mCriteria;
    uint32_t mSort;
    const char* mScan;
    std::vector<std::string> mOwnValues;  // the item row's own columns the part selects
  } const kCases[] = {
      {"dc:title contains \"Song 1\"", 0, "USING INDEX MediaType_Title", {}},
      {"upnp:artist = \"Artist 1\"", 0, "SCAN MediaAttribute", {}},
      {"upnp:album = \"Album 1\" and (upnp:genre = \"pop\" or upnp:artist startsWith \"so\")", 0, "SCAN MediaAttribute",
       {}},
      {"dc:title contains \"Song 1\"", kSortOrder_Date, "USING INDEX MediaType_Title", {"MediaItem.PublishedDate"}},
      {"dc:date > \"2011-01-01\"", 0, "MediaItem", {"MediaItem.PublishedDate"}},
      {"@id exists true and dc:title contains \"song 1\"", 0, "USING INDEX MediaType_Title", {"MediaItem.ParentKey"}},
      {"upnp:objectUpdateID > \"11\"", 0, "MediaItem", {"MediaItem.ObjectUpdateID"}},
      {"res@protocolInfo contains \"MP3\"", 0, "MediaItem", {"MediaItem.MetaData"}},
  };
  const std::string kOwnValues[] = {"MediaItem.Name",           "MediaItem.PublishedDate", "MediaItem.ParentKey",
                                    "MediaItem.MetaData",       "MediaItem.ObjectUpdateID", "MediaItem.Uploading",
                                    "MediaItem.Relations"};
  for (const Case& c : kCases) {
    TamarelSearchParser theParser(mDB.get(), mDB->GetUnknownEntryName(), c.mCriteria);
    ASSERT_TRUE(theParser.Parse());
    yrRef<TamarelByInfoSet> theSet;
    char* theQuery = TamarelSearch_GetGenericSearchQuery(mDB.get(), yrCString(" ORDER BY Title"), &theSet, &theParser,
                                                         TamarelSearch_GenericRowValues(&theParser, c.mSort));
    // The items' part alone: the one that reads MediaItem with MediaAttribute.
    const std::string theText(theQuery);
    sqlite3_free(theQuery);
    const size_t theStart = theText.find(" UNION ALL SELECT MediaItem.Title AS Title");
    ASSERT_NE(std::string::npos, theStart) << c.mCriteria;
    const std::string thePart = theText.substr(theStart + 11, theText.find(" ORDER BY") - theStart - 11);
    for (const std::string& theValue : kOwnValues) {
      // Selected as the column itself (a video's or picture's date inside a CASE is read all the same: it
      // names their date views).
      const bool theSelected = thePart.find(", " + theValue + " A") != std::string::npos;
      EXPECT_EQ(std::count(c.mOwnValues.begin(), c.mOwnValues.end(), theValue) == 1, theSelected)
          << c.mCriteria << ": " << theValue;
    }
    auto theCursor = yrSQLiteQuery::ExecuteCursor(mDB.get(), nullptr, "EXPLAIN QUERY PLAN %s", thePart.c_str());
    ASSERT_TRUE(theCursor) << thePart;
    std::string thePlan;
    while (theCursor->Next()) thePlan += std::string(theCursor->GetField(3)) + "\n";
    EXPECT_NE(std::string::npos, thePlan.find(c.mScan)) << c.mCriteria << "\n" << thePlan;
    EXPECT_EQ(std::string::npos, thePlan.find("SCAN MediaItem\n")) << c.mCriteria << "\n" << thePlan;
  }
}
