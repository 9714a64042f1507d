// Browse and metadata on a fixture database: every container kind, ordering, paging, child counts,
// and object identifiers that try to smuggle SQL.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iomanip>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TamarelFakes.h"
#include "TamarelHelper.h"
#include "TamarelTestDB.h"
#include "yrLog.h"

namespace {

namespace fs = std::filesystem;

const char* const kFixture[] = {
    "INSERT INTO SharedFolderMaintenance(Path, State, ParentalLock) VALUES ('/m/', 3, 0);",
    "INSERT INTO ContainerItem(ContainerKey, ParentKey, RootKey, Name, CPath, Shared) VALUES "
    "(23, NULL, 1, 'm', ',23,', 1), (24, 23, 1, 'Albums', ',23,24,', 1), (25, 24, 1, 'Deep', ',23,24,25,', 1), "
    "(26, 23, 1, 'Empty', ',23,26,', 1);",
    "INSERT INTO MediaItem(MediaKey, Name, Title, MediaType, RootKey, ParentKey, PublishedDate, CPath, Shared, "
    "TrackNumber) VALUES "
    "(1, 'b.mp3', 'Beta', 2, 1, 23, NULL, ',23,', 1, 2), (2, 'a.mp3', 'alpha', 2, 1, 24, NULL, ',23,24,', 1, 1), "
    "(3, 'c.mp3', 'Gamma', 2, 1, 25, NULL, ',23,24,25,', 1, 0), (4, 'h.mp3', 'Hidden', 2, 1, 23, NULL, ',23,', 0, 0), "
    "(5, 'v1.avi', 'v1', 3, 1, 23, julianday('2010-03-01'), ',23,', 1, 0), "
    "(6, 'v2.avi', 'v2', 3, 1, 23, julianday('2010-03-31T23:00:00'), ',23,', 1, 0), "
    "(7, 'v3.avi', 'v3', 3, 1, 23, julianday('2010-04-01'), ',23,', 1, 0), "
    "(8, 'v4.avi', 'v4', 3, 1, 23, julianday('2009-12-31'), ',23,', 1, 0), "
    "(9, 'p1.jpg', 'p1', 1, 1, 23, NULL, ',23,', 1, 0), (10, 'list.m3u', 'list', 4, 1, 23, NULL, ',23,', 1, 0);",
    "INSERT INTO MediaAttribute(MediaKey, RootKey, MediaType, Creator, Genre, Album) VALUES "
    "(1, 1, 2, 'Zed', 'Pop', 'A1'), (2, 1, 2, NULL, 'Pop', 'A1'), (3, 1, 2, 'Abba', NULL, NULL), "
    "(4, 1, 2, 'Secret', 'Pop', 'A1');",
    "INSERT INTO Playlist(PlaylistKey, RootKey, MediaKey, MediaIndex) VALUES (10, 1, 1, 0), (10, 1, 4, 1), (10, 1, 2, 2);",
};

struct Browse {
  std::vector<std::string> mTitles;
  uint32_t mTotal = 0;
  int mError = 0;
};

class BrowseTest : public ::testing::Test {
protected:
  void SetUp() override {
    yrLog_SetLevel(2);
    yrLog_SetSink(&BrowseTest::Sink, this);
    mDir = FreshTestFolder("tamarelbrowse");
    mConfig.mDataBasePath = mDir.c_str();
    mDB = std::make_unique<TamarelDataBase>(&mConfig, nullptr, nullptr, false, (mDir / "Resources").c_str());
    mDB->SetHelpers(nullptr, &mBrowser);
    ASSERT_TRUE(mDB->Open());
    for (const char* theSQL : kFixture) ASSERT_TRUE(yrSQLiteQuery::Execute(mDB.get(), nullptr, "%s", theSQL));
    mLog.clear();
  }
  void TearDown() override {
    mDB.reset();
    yrLog_SetSink(nullptr, nullptr);
    yrLog_SetLevel(3);
    fs::remove_all(mDir);
  }
  static void Sink(int aLevel, int, const char*, int, const char* aText, void* aUser) {
    if (aLevel <= 1) static_cast<BrowseTest*>(aUser)->mLog.push_back(aText);
  }

  static TamarelBrowsedObjectLocator Loc(bool afContainer, int64_t anID, const char* aMarker = "BI", int aMediaType = 0,
                                         int anAttribute = -1, const char* aName = "", bool afPlaylist = false) {
    TamarelBrowsedObjectLocator theLocator;
    theLocator.mBrowsed.mfContainer = afContainer;
    theLocator.mBrowsed.mfPlaylist = afPlaylist;
    theLocator.mBrowsed.mID = anID;
    theLocator.mBrowsed.mMarker[0] = aMarker[0];
    theLocator.mBrowsed.mMarker[1] = aMarker[1];
    theLocator.mBrowsed.mMediaType = aMediaType;
    theLocator.mBrowsed.mMediaAttribute = anAttribute;
    theLocator.mBrowsed.mName = aName;
    return theLocator;
  }

  Browse Run(TamarelBrowsedObjectLocator aLocator, uint32_t aSort = 0, uint32_t aStart = 0, uint32_t aCount = 0,
             const char* aSortCriteria = "+dc:title", bool afMetadata = false) {
    std::vector<Row> theRows;
    Browse theResult = Ask(aLocator, aSort, aStart, aCount, aSortCriteria, afMetadata, &theRows);
    for (const Row& theRow : theRows) {
      auto theTitle = theRow.find("Title");
      theResult.mTitles.push_back(theTitle != theRow.end() ? theTitle->second : "?");
    }
    return theResult;
  }

  // The rows handed to the browser, each as its columns' texts; the total and the error in the result.
  using Row = std::map<std::string, std::string>;
  Browse Ask(TamarelBrowsedObjectLocator aLocator, uint32_t aSort, uint32_t aStart, uint32_t aCount,
             const char* aSortCriteria, bool afMetadata, std::vector<Row>* aRows, uint32_t aFilter = 0x100 | 0x2) {
    CDSQueryInfo theQuery{};
    theQuery.mStartingIndex = aStart;
    theQuery.mRequestedCount = aCount;
    theQuery.mSortCriteria = const_cast<char*>(aSortCriteria);
    theQuery.mFilterInfo = aFilter;
    FakeResponse theResponse;
    TamarelBrowserInfo theInfo;
    theInfo.mResponseHandler = &theResponse;
    theInfo.mCDSQuery = &theQuery;
    theInfo.mLocator = &aLocator;
    theInfo.mSortingInfo = aSort;
    theInfo.mStartingIndex = aStart;
    theInfo.mRequestedCount = aCount;
    if (afMetadata)
      mDB->HandleGetInfo(&aLocator, &theInfo);
    else
      mDB->HandleBrowse(&aLocator, &theInfo);
    Browse theResult;
    *aRows = theResponse.mWritten;
    theResult.mTotal = afMetadata ? theInfo.mTotalMatch : theResponse.mTotalMatched;
    theResult.mError = theInfo.mError;
    return theResult;
  }

  fs::path mDir;
  FakeConfig mConfig;
  FakeBrowser mBrowser;
  std::unique_ptr<TamarelDataBase> mDB;
  std::vector<std::string> mLog;
};

using Titles = std::vector<std::string>;

TEST(BrowseClauses, OrderAndPaging) {
  struct Case {
    uint32_t mSort;
    bool mfContainer;
    const char* mClause;
  } const kOrders[] = {{0x81, false, " ORDER BY Creator DESC"}, {0x84, false, " ORDER BY PublishedDate DESC"},
                       {0x01, false, " ORDER BY Creator"},       {0x02, false, " ORDER BY Title"},
                       {0x81, true, " ORDER BY Title DESC"},     {0x04, true, " ORDER BY Title"}};
  for (const Case& c : kOrders)
    EXPECT_STREQ(c.mClause, TamarelDataBase::GetOrderByPart(c.mSort, c.mfContainer).c_str()) << c.mSort;
  struct Paging {
    uint32_t mStart;
    uint32_t mCount;
    const char* mClause;
  } const kPaging[] = {{10, 0, " LIMIT -1 OFFSET 10"}, {0, 0, ""}, {0, 5, " LIMIT 5 OFFSET 0"},
                       {3, 0xFFFFFFFF, " LIMIT -1 OFFSET 3"}, {7, 2, " LIMIT 2 OFFSET 7"}};
  for (const Paging& p : kPaging) {
    yrCString theLimit, theMedia, theContainer;
    TamarelDataBase::GetOrderByLimitPart(0, p.mStart, p.mCount, &theLimit, &theMedia, &theContainer);
    EXPECT_STREQ(p.mClause, theLimit.c_str()) << p.mStart << "/" << p.mCount;
  }
}

// The browser writes the usual dates itself: the same text as SQLite's strftime for every day number of
// the range, the edges of days, seconds and the range, and values that round to the next millisecond.
TEST(BrowseClauses, JulianDayTextMatchesStrftime) {
  sqlite3* theDB = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(":memory:", &theDB));
  sqlite3_stmt* theStatement = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(theDB, "SELECT strftime('%Y-%m-%dT%H:%M:%S', ?);", -1, &theStatement, nullptr));
  std::vector<double> theDays = {TamarelHelper::kJulianDayFormatFirst, TamarelHelper::kJulianDayFormatEnd - 1e-9,
                                 2299160.5, 2299161.5, 2451544.5, 2451604.5, 2455256.5, 2460000.4999999942,
                                 2460000.49999999, 2460000.5, 2460000.0000000058};
  uint64_t theSeed = 12345;
  for (int i = 0; i < 200000; ++i) {
    theSeed = theSeed * 6364136223846793005ULL + 1442695040888963407ULL;
    const double theUnit = static_cast<double>(theSeed >> 11) / 9007199254740992.0;
    const double theSpan = TamarelHelper::kJulianDayFormatEnd - TamarelHelper::kJulianDayFormatFirst;
    // Half the values near today's dates, half anywhere in the range; some on whole seconds.
    double theDay = (i % 2) != 0 ? 2415020.5 + theUnit * 73000.0 : TamarelHelper::kJulianDayFormatFirst + theUnit * theSpan;
    if ((i % 5) == 0) theDay = std::floor(theDay * 86400.0) / 86400.0;
    theDays.push_back(theDay);
  }
  for (const double theDay : theDays) {
    char theText[20];
    ASSERT_TRUE(TamarelHelper::FormatJulianDay(theDay, theText)) << theDay;
    sqlite3_bind_double(theStatement, 1, theDay);
    ASSERT_EQ(SQLITE_ROW, sqlite3_step(theStatement));
    const char* theExpected = reinterpret_cast<const char*>(sqlite3_column_text(theStatement, 0));
    ASSERT_STREQ(theExpected, theText) << std::setprecision(17) << theDay;
    sqlite3_reset(theStatement);
  }
  char theText[20];
  EXPECT_FALSE(TamarelHelper::FormatJulianDay(TamarelHelper::kJulianDayFormatFirst - 1e-6, theText));
  EXPECT_FALSE(TamarelHelper::FormatJulianDay(TamarelHelper::kJulianDayFormatEnd, theText));
  EXPECT_FALSE(TamarelHelper::FormatJulianDay(std::nan(""), theText));
  sqlite3_finalize(theStatement);
  sqlite3_close(theDB);
}

TEST_F(BrowseTest, EveryContainerKind) {
  struct Case {
    const char* mName;
    TamarelBrowsedObjectLocator mLocator;
    uint32_t mSort;
    uint32_t mStart;
    uint32_t mCount;
    Titles mTitles;
    uint32_t mTotal;
  } const kCases[] = {
      {"root", Loc(true, 1), 0, 0, 0, {"All Media", "Music", "Picture", "Playlists", "Video"}, 5},
      {"music category", Loc(true, 3), 0x80, 0, 0,
       {"My Music", "By Genre/Index", "By Genre", "By Artist/Index", "By Artist", "By Album/Index", "By Album",
        "All Music"}, 8},
      {"all music by title", Loc(true, 4), 0, 0, 0, {"alpha", "Beta", "Gamma"}, 3},
      {"all music by creator desc", Loc(true, 4), 0x81, 0, 0, {"Beta", "Gamma", "alpha"}, 3},
      {"all videos by date desc", Loc(true, 10), 0x84, 0, 0, {"v3", "v2", "v1", "v4"}, 4},
      {"a page of all music", Loc(true, 4), 0, 1, 1, {"Beta"}, 3},
      {"all media, one from 5", Loc(true, 2), 0, 5, 1, {"v2"}, 8},
      {"my music", Loc(true, 5), 0, 0, 0, {"m"}, 1},
      {"by artist", Loc(true, 7), 0, 0, 0, {"Abba", "Unknown", "Zed"}, 3},
      {"by album", Loc(true, 6), 0, 0, 0, {"A1", "Unknown"}, 2},
      {"artist Unknown", Loc(true, 0, "MM", 2, 1, "Unknown"), 0, 0, 0, {"alpha"}, 1},
      {"album by track", Loc(true, 0, "MM", 2, 3, "A1"), 0, 0, 0, {"alpha", "Beta"}, 2},
      {"video years", Loc(true, 18), 0, 0, 0, {"2009", "2010"}, 2},
      {"year 2010", Loc(true, 0, "YD", 3, 4, "2010"), 0, 0, 0, {"2010-03", "2010-04"}, 2},
      {"month 2010-03", Loc(true, 0, "YD", 3, 4, "2010-03"), 0, 0, 0, {"v1", "v2"}, 2},
      {"playlist keeps hidden entries out", Loc(false, 10, "AL", 4, -1, "", true), 0, 0, 0, {"alpha", "Beta"}, 2},
      {"folder: items and sub-folders", Loc(true, 23, "MY", 2), 0, 0, 0, {"Albums", "Beta"}, 2},
      {"sub-folder", Loc(true, 24, "MY", 2), 0, 0, 0, {"alpha", "Deep"}, 2},
      {"empty folder", Loc(true, 26, "MY", 2), 0, 0, 0, {}, 0},
      {"an item with a small key has no children", Loc(false, 3, "AL", 2), 0, 0, 0, {}, 0},
  };
  for (const Case& c : kCases) {
    // The album entry is asked without sort criteria: it then comes in track order.
    const bool theNoCriteria = std::string(c.mName) == "album by track";
    Browse theResult = Run(c.mLocator, c.mSort, c.mStart, c.mCount, theNoCriteria ? "" : "+dc:title");
    EXPECT_EQ(c.mTitles, theResult.mTitles) << c.mName;
    EXPECT_EQ(c.mTotal, theResult.mTotal) << c.mName;
    uint32_t theCount = 0;
    TamarelObjectLocator theLocator = c.mLocator.mBrowsed;
    if (theLocator.mfContainer || theLocator.mfPlaylist) {
      EXPECT_TRUE(mDB->GetChildCountForContainerKey(&theLocator, &theCount)) << c.mName;
      EXPECT_EQ(c.mTotal, theCount) << c.mName;
    }
  }
  EXPECT_EQ(std::vector<std::string>{}, mLog);
}

TEST_F(BrowseTest, DisabledViewsHaveNoChildren) {
  mConfig.mfMusic = false;
  EXPECT_EQ((Titles{"All Media", "Picture", "Playlists", "Video"}), Run(Loc(true, 1)).mTitles);
  Browse theAllMusic = Run(Loc(true, 4));
  EXPECT_TRUE(theAllMusic.mTitles.empty());
  EXPECT_EQ(0u, theAllMusic.mTotal);
  EXPECT_EQ((Titles{"p1", "v1", "v2", "v3", "v4"}), Run(Loc(true, 2)).mTitles);
}

// The fixed views' counts are kept between answers: every write, a disabled view and a new update ID
// must still show at once.
TEST_F(BrowseTest, FixedViewCountsFollowEveryChange) {
  struct Step {
    const char* mName;
    const char* mSQL;  // run before counting ("" none)
    bool mfMusic;
    uint32_t mAllMedia;
    uint32_t mAllMusic;
  } const kSteps[] = {
      {"first count", "", true, 8, 3},
      {"counted again", "", true, 8, 3},
      {"an item added",
       "INSERT INTO MediaItem(MediaKey, Name, Title, MediaType, RootKey, ParentKey, CPath, Shared) VALUES "
       "(11, 'd.mp3', 'Delta', 2, 1, 23, ',23,', 1);",
       true, 9, 4},
      {"an item unshared", "UPDATE MediaItem SET Shared = 0 WHERE MediaKey = 1;", true, 8, 3},
      {"music disabled", "", false, 5, 3},
      {"music enabled again", "", true, 8, 3},
      {"items removed", "DELETE FROM MediaItem WHERE MediaType = 3;", true, 4, 3},
  };
  for (const Step& theStep : kSteps) {
    if (*theStep.mSQL != '\0') {
      ASSERT_TRUE(yrSQLiteQuery::Execute(mDB.get(), nullptr, "%s", theStep.mSQL));
    }
    mConfig.mfMusic = theStep.mfMusic;
    for (const auto& theView : {std::make_pair(2, theStep.mAllMedia), std::make_pair(4, theStep.mAllMusic)}) {
      TamarelObjectLocator theLocator = Loc(true, theView.first).mBrowsed;
      uint32_t theCount = 0;
      EXPECT_TRUE(mDB->GetChildCountForContainerKey(&theLocator, &theCount)) << theStep.mName;
      EXPECT_EQ(theView.second, theCount) << theStep.mName << ", view " << theView.first;
      // A disabled view lists nothing, whatever its count.
      const uint32_t theListed = (theStep.mfMusic || theView.first != 4) ? theView.second : 0;
      EXPECT_EQ(theListed, Run(Loc(true, theView.first)).mTotal) << theStep.mName << ", view " << theView.first;
    }
  }
}

TEST_F(BrowseTest, IdentifierTextNeverReachesSQLRaw) {
  const char* const kNames[] = {"2010') UNION SELECT Path FROM SharedFolderMaintenance --",
                                "2010-03' OR '1'='1", "%", "*", "[a]", "2010-0%", "2010-1*", "'", "\"", "2010-13"};
  for (const char* theName : kNames) {
    Browse theDate = Run(Loc(true, 0, "YD", 3, 4, theName));
    EXPECT_EQ(701, theDate.mError) << theName;
    EXPECT_TRUE(theDate.mTitles.empty()) << theName;
    Browse theArtist = Run(Loc(true, 0, "MM", 2, 1, theName));
    EXPECT_EQ(0, theArtist.mError) << theName;
    EXPECT_TRUE(theArtist.mTitles.empty()) << theName;
    Browse theInfo = Run(Loc(true, 0, "MM", 2, 1, theName), 0, 0, 0, "", true);
    EXPECT_TRUE(theInfo.mTitles.empty()) << theName;
  }
  // An attribute index from outside the table answers nothing.
  EXPECT_TRUE(Run(Loc(true, 0, "MM", 2, 9, "A1")).mTitles.empty());
  for (const auto& theLine : mLog) EXPECT_EQ(std::string::npos, theLine.find("Error")) << theLine;  // no SQL error
}

TEST_F(BrowseTest, Metadata) {
  struct Case {
    const char* mName;
    TamarelBrowsedObjectLocator mLocator;
    Titles mTitles;
  } const kCases[] = {
      {"item", Loc(false, 1, "AL", 2), {"Beta"}},
      {"hidden item", Loc(false, 4, "AL", 2), {}},
      {"playlist", Loc(false, 10, "AL", 4, -1, "", true), {"list"}},
      {"fixed container", Loc(true, 4), {"?"}},  // container rows carry Name; the browser titles them
      {"artist Unknown", Loc(true, 0, "MM", 2, 1, "Unknown"), {"Unknown"}},
      {"artist", Loc(true, 0, "MM", 2, 1, "Zed"), {"Zed"}},
      {"month", Loc(true, 0, "YD", 3, 4, "2010-03"), {"2010-03"}},
      {"folder", Loc(true, 24, "MY", 2), {"?"}},
  };
  for (const Case& c : kCases) {
    Browse theResult = Run(c.mLocator, 0, 0, 0, "", true);
    EXPECT_EQ(c.mTitles, theResult.mTitles) << c.mName;
    EXPECT_EQ(c.mTitles.size(), theResult.mTotal) << c.mName;
  }
}

// A playlist plays in its own order: without sort criteria its entries come as its file lists them (a
// song listed twice twice), with criteria in the order asked; in either order a page is a part of the
// whole list, and entries whose item is hidden (alone or with its folder) are neither listed nor counted.
TEST_F(BrowseTest, PlaylistsListTheirEntriesInTheirOwnOrder) {
  ASSERT_TRUE(yrSQLiteQuery::Execute(mDB.get(), nullptr, "%s",
                                     "INSERT INTO Playlist(PlaylistKey, RootKey, MediaKey, MediaIndex) VALUES "
                                     "(10, 1, 3, 3), (10, 1, 1, 4);"));
  const TamarelBrowsedObjectLocator thePlaylist = Loc(false, 10, "AL", 4, -1, "", true);
  struct Case {
    const char* mName;
    const char* mCriteria;
    uint32_t mSort;
    uint32_t mStart;
    uint32_t mCount;
    Titles mTitles;
  } const kCases[] = {
      {"file order", "", 0, 0, 0, {"Beta", "alpha", "Gamma", "Beta"}},
      {"file order, a page", "", 0, 1, 2, {"alpha", "Gamma"}},
      {"file order, the last page", "", 0, 3, 5, {"Beta"}},
      {"by title", "+dc:title", 0, 0, 0, {"alpha", "Beta", "Beta", "Gamma"}},
      {"by title, descending", "-dc:title", 0x80, 0, 0, {"Gamma", "Beta", "Beta", "alpha"}},
      {"by title, a page", "+dc:title", 0, 2, 1, {"Beta"}},
      // No artist first, then Abba and Zed.
      {"by artist", "+dc:creator", 0x01, 0, 0, {"alpha", "Gamma", "Beta", "Beta"}},
  };
  for (const Case& c : kCases) {
    Browse theResult = Run(thePlaylist, c.mSort, c.mStart, c.mCount, c.mCriteria);
    EXPECT_EQ(c.mTitles, theResult.mTitles) << c.mName;
    EXPECT_EQ(4u, theResult.mTotal) << c.mName;
  }
  // Gamma's folder hidden: it goes from the list, the count and every page.
  ASSERT_TRUE(yrSQLiteQuery::Execute(mDB.get(), nullptr, "%s", "UPDATE MediaItem SET Shared = 0 WHERE CPath GLOB ',23,24,25,*';"));
  Browse theAll = Run(thePlaylist, 0, 0, 0, "");
  EXPECT_EQ((Titles{"Beta", "alpha", "Beta"}), theAll.mTitles);
  EXPECT_EQ(3u, theAll.mTotal);
  EXPECT_EQ((Titles{"Beta"}), Run(thePlaylist, 0, 2, 5, "").mTitles);
  TamarelObjectLocator theLocator = thePlaylist.mBrowsed;
  uint32_t theCount = 0;
  EXPECT_TRUE(mDB->GetChildCountForContainerKey(&theLocator, &theCount));
  EXPECT_EQ(3u, theCount);
  EXPECT_EQ(std::vector<std::string>{}, mLog);
}

// An item is described alike wherever it is listed: its rows in a folder, an album, a playlist and All
// Music carry the title, artist, genre, album and track (with its disc) of its own metadata row.
TEST_F(BrowseTest, ListedItemsCarryWhatTheirMetadataCarries) {
  ASSERT_TRUE(yrSQLiteQuery::Execute(mDB.get(), nullptr, "%s",
                                     "UPDATE MediaItem SET TrackNumber = (2 << 16) + 7 WHERE MediaKey = 3;"));
  const char* const kColumns[] = {"Title", "Creator", "Genre", "Album", "TrackNumber"};
  struct Case {
    const char* mName;
    TamarelBrowsedObjectLocator mLocator;
    size_t mItems;
  } const kCases[] = {
      {"folder", Loc(true, 23, "MY", 2), 1},
      {"sub-folder", Loc(true, 24, "MY", 2), 1},
      {"deepest folder", Loc(true, 25, "MY", 2), 1},
      {"album", Loc(true, 0, "MM", 2, 3, "A1"), 2},
      {"artist", Loc(true, 0, "MM", 2, 1, "Abba"), 1},
      {"playlist", Loc(false, 10, "AL", 4, -1, "", true), 2},
      {"all music", Loc(true, 4), 3},
  };
  for (const Case& c : kCases) {
    std::vector<Row> theRows;
    Ask(c.mLocator, 0, 0, 0, "", false, &theRows);
    size_t theItems = 0;
    for (const Row& theRow : theRows) {
      const auto theKey = theRow.find("MediaKey");
      if (theKey == theRow.end() || theKey->second == "0") continue;  // a sub-folder
      ++theItems;
      std::vector<Row> theOwn;
      Ask(Loc(false, std::stoll(theKey->second), "AL", 2), 0, 0, 0, "", true, &theOwn);
      ASSERT_EQ(1u, theOwn.size()) << c.mName << ", item " << theKey->second;
      for (const char* theColumn : kColumns) {
        const auto theListed = theRow.find(theColumn);
        EXPECT_EQ(theOwn[0].at(theColumn), theListed != theRow.end() ? theListed->second : "(none)")
            << c.mName << ", item " << theKey->second << ": " << theColumn;
      }
    }
    EXPECT_EQ(c.mItems, theItems) << c.mName;
  }
  EXPECT_EQ(std::vector<std::string>{}, mLog);
}

// The item views name the columns their readers take (the browser, the item info, the resources): each
// such column of a row holds what the item's own row and attributes hold, the attributes only when the
// filter asks for them (their absence is what writes "Unknown").
TEST_F(BrowseTest, ItemViewsCarryTheColumnsTheReadersTake) {
  ASSERT_TRUE(yrSQLiteQuery::Execute(mDB.get(), nullptr, "%s",
                                     "UPDATE MediaItem SET ObjectUpdateID = MediaKey * 3, MetaData = 'md' || MediaKey, "
                                     "Relations = MediaKey % 2, ParentalLock = MediaKey % 3 = 0, "
                                     "Uploading = MediaKey = 5;"));
  const char* const kItemColumns[] = {"MediaKey",      "MediaType", "Title",     "Name",         "ParentKey",
                                      "ObjectUpdateID", "PublishedDate", "MetaData", "Relations", "ParentalLock",
                                      "Uploading",     "TrackNumber"};
  const char* const kAttributeColumns[] = {"Creator", "Genre", "Album"};
  struct Case {
    const char* mName;
    TamarelBrowsedObjectLocator mLocator;
    uint32_t mSort;
    uint32_t mFilter;
    size_t mRows;
    bool mfAttributes;
  } const kCases[] = {
      {"all media", Loc(true, 2), 0, 0x100 | 0x2, 8, true},
      {"all media, no attributes", Loc(true, 2), 0x80, 0x100, 8, false},
      {"all music by creator", Loc(true, 4), 0x81, 0x100 | 0x2, 3, true},
      // An album's rows have their attributes whatever the filter, a month's none.
      {"album", Loc(true, 0, "MM", 2, 3, "A1"), 0, 0x100, 2, true},
      {"month", Loc(true, 0, "YD", 3, 4, "2010-03"), 0, 0x100 | 0x2, 2, false},
  };
  for (const Case& c : kCases) {
    CDSQueryInfo theQuery{};
    theQuery.mSortCriteria = const_cast<char*>("+dc:title");
    theQuery.mFilterInfo = c.mFilter;
    FakeResponse theResponse;
    TamarelBrowsedObjectLocator theLocator = c.mLocator;
    TamarelBrowserInfo theInfo;
    theInfo.mResponseHandler = &theResponse;
    theInfo.mCDSQuery = &theQuery;
    theInfo.mLocator = &theLocator;
    theInfo.mSortingInfo = c.mSort;
    mDB->HandleBrowse(&theLocator, &theInfo);
    ASSERT_EQ(c.mRows, theResponse.mWritten.size()) << c.mName;
    for (const auto& theRow : theResponse.mWritten) {
      auto theItem = yrSQLiteQuery::ExecuteCursor(
          mDB.get(), nullptr,
          "SELECT * FROM MediaItem LEFT JOIN MediaAttribute ON (MediaItem.MediaKey = MediaAttribute.MediaKey) "
          "WHERE MediaItem.MediaKey = %s;",
          theRow.at("MediaKey").c_str());
      ASSERT_TRUE(theItem && theItem->Next()) << c.mName;
      auto Expected = [&](const char* aColumn) {
        const char* theValue = theItem->GetField(theItem->GetFieldIndex(aColumn));
        return std::string(theValue != nullptr ? theValue : "NULL");
      };
      for (const char* theColumn : kItemColumns) {
        auto theFound = theRow.find(theColumn);
        ASSERT_NE(theRow.end(), theFound) << c.mName << ": " << theColumn;
        EXPECT_EQ(Expected(theColumn), theFound->second) << c.mName << ": " << theColumn;
      }
      for (const char* theColumn : kAttributeColumns) {
        auto theFound = theRow.find(theColumn);
        if (!c.mfAttributes) {
          EXPECT_EQ(theRow.end(), theFound) << c.mName << ": " << theColumn;
        } else {
          ASSERT_NE(theRow.end(), theFound) << c.mName << ": " << theColumn;
          EXPECT_EQ(Expected(theColumn), theFound->second) << c.mName << ": " << theColumn;
        }
      }
    }
  }
  EXPECT_EQ(std::vector<std::string>{}, mLog);
}

// An item view leaves a date in the usual range to the browser (MediaDateTime NULL, the day number in
// PublishedDate) and gives strftime's text for the rest: either way the text is strftime's, whatever
// the stored value's kind (a whole number, text or a blob in the REAL column, a day out of range).
TEST_F(BrowseTest, ItemViewDatesReadAsStrftimeWritesThem) {
  const char* const kDates[] = {"julianday('2010-03-01T12:34:56')", "2455000", "1000.25", "6000000.5",
                                "'2010-05-06 07:08:09'", "'soon'", "x'0102'", "NULL", "1721425.5", "5373484.0",
                                "1721425.4999999998", "5373483.9999999991"};
  struct DateBrowser : FakeBrowser {
    std::vector<std::pair<std::string, std::string>> mDates;  // MediaKey, the date text as the browser makes it
    void SetBrowseChildrenFields(CDSObject* anObject, CDSQueryInfo* aQuery, IPRequestInfo* anIP,
                                 TamarelBrowsedObjectLocator* aLocator, yrSQLiteResultCursor* aCursor, bool afCount,
                                 TamarelPathCache* aCache) override {
      FakeBrowser::SetBrowseChildrenFields(anObject, aQuery, anIP, aLocator, aCursor, afCount, aCache);
      const char* theText = nullptr;
      char theFormatted[20];
      double theDay = 0.0;
      std::string theDate = "NULL";
      if (aCursor->GetTextNotNull("MediaDateTime", &theText))
        theDate = theText;
      else if (aCursor->GetReal("PublishedDate", &theDay) && TamarelHelper::FormatJulianDay(theDay, theFormatted))
        theDate = theFormatted;
      int64_t theKey = 0;
      aCursor->GetInt64NotNull("MediaKey", &theKey);
      mDates.emplace_back(std::to_string(theKey), theDate);
    }
  } theBrowser;
  mDB->SetHelpers(nullptr, &theBrowser);
  const TamarelBrowsedObjectLocator kViews[] = {Loc(true, 2), Loc(true, 0, "MM", 2, 3, "A1")};
  for (const char* theValue : kDates) {
    ASSERT_TRUE(yrSQLiteQuery::Execute(mDB.get(), nullptr, "UPDATE MediaItem SET PublishedDate = %s;", theValue));
    for (const TamarelBrowsedObjectLocator& theView : kViews) {
      theBrowser.mDates.clear();
      TamarelBrowsedObjectLocator theLocator = theView;
      Run(theLocator);
      ASSERT_FALSE(theBrowser.mDates.empty()) << theValue;
      for (const auto& theRow : theBrowser.mDates) {
        yrCString theExpected;
        if (!mDB->GetStringAt(&theExpected, 0,
                              "SELECT strftime('%%Y-%%m-%%dT%%H:%%M:%%S', PublishedDate) FROM MediaItem WHERE "
                              "MediaKey = %s;",
                              theRow.first.c_str()))
          theExpected = "NULL";
        EXPECT_EQ(std::string(theExpected.c_str()), theRow.second) << theValue << ", item " << theRow.first;
      }
    }
  }
  mDB->SetHelpers(nullptr, &mBrowser);
  EXPECT_EQ(std::vector<std::string>{}, mLog);
}

// Letter indexes over the artists (cluster size 10): "A-B" holds Abba and ten B names, "O-Z" the rest
// of the letters; "#" the digits, "*" the others. Hidden items name no range and no value. A value in two
// letter cases is one entry of its range, named as By Artist names it, holding both spellings' songs.
TEST_F(BrowseTest, LetterIndexViews) {
  std::string theRows;
  const char* const kCreators[] = {"10cc", "\xC3\x89lan", "O'Neil", "B0", "B1", "B2", "B3", "B4", "B5", "B6", "B7",
                                   "B8", "B9", "o'neil"};
  int theKey = 100;
  for (const char* theCreator : kCreators) {
    ASSERT_TRUE(yrSQLiteQuery::Execute(mDB.get(), nullptr,
                                       "INSERT INTO MediaItem(MediaKey, Name, Title, MediaType, RootKey, ParentKey, "
                                       "CPath, Shared) VALUES (%d, 'x.mp3', %Q, 2, 1, 23, ',23,', 1);",
                                       theKey, (std::string("t ") + theCreator).c_str()));
    ASSERT_TRUE(yrSQLiteQuery::Execute(mDB.get(), nullptr,
                                       "INSERT INTO MediaAttribute(MediaKey, RootKey, MediaType, Creator) VALUES "
                                       "(%d, 1, 2, %Q);",
                                       theKey++, theCreator));
  }
  auto Parsed = [&](const char* anID) {
    TamarelBrowsedObjectLocator theLocator;
    EXPECT_TRUE(TamarelHelper::ParseObjectID(mDB.get(), anID, &theLocator, 1)) << anID;
    return theLocator;
  };
  struct Case {
    const char* mID;
    uint32_t mStart, mCount;
    Titles mTitles;
    uint32_t mTotal;
  } const kCases[] = {
      {"tmr/C/BI21", 0, 0, {"#", "*", "A-B", "O-Z"}, 4},
      {"tmr/C/BI21", 1, 2, {"*", "A-B"}, 4},
      {"tmr/C/MI21/O-Z", 0, 0, {"O'Neil", "Unknown", "Zed"}, 3},
      {"tmr/C/MI21/A-B", 8, 0, {"B7", "B8", "B9"}, 11},
      {"tmr/C/MI21/$23", 0, 0, {"10cc"}, 1},
      {"tmr/C/MI21/*", 0, 0, {"\xC3\x89lan"}, 1},
      {"tmr/C/MI21/O-Z/O'Neil", 0, 0, {"t O'Neil", "t o'neil"}, 2},
      {"tmr/C/MI21/O-Z/Unknown", 0, 0, {"alpha"}, 1},
      {"tmr/C/MI21/A-B/B3", 0, 0, {"t B3"}, 1},
      {"tmr/C/BI20", 0, 0, {"A-U"}, 1},  // albums: "A1" and NULL ("U")
      {"tmr/C/BI22", 0, 0, {"P-U"}, 1},  // genres: "Pop" and NULL
  };
  for (const Case& c : kCases) {
    const TamarelBrowsedObjectLocator theLocator = Parsed(c.mID);
    Browse theResult = Run(theLocator, 0, c.mStart, c.mCount);
    EXPECT_EQ(c.mTitles, theResult.mTitles) << c.mID;
    EXPECT_EQ(c.mTotal, theResult.mTotal) << c.mID;
    EXPECT_EQ(0, theResult.mError) << c.mID;
    uint32_t theCount = 0;
    TamarelObjectLocator theBrowsed = theLocator.mBrowsed;
    EXPECT_TRUE(mDB->GetChildCountForContainerKey(&theBrowsed, &theCount)) << c.mID;
    EXPECT_EQ(c.mTotal, theCount) << c.mID;
  }
  // A locator that comes without its index (a row of another view) loads it to count.
  uint32_t theCount = 0;
  TamarelObjectLocator theBare = Loc(true, 21).mBrowsed;
  EXPECT_TRUE(mDB->GetChildCountForContainerKey(&theBare, &theCount));
  EXPECT_EQ(4u, theCount);
  EXPECT_EQ((Titles{"O-Z"}), Run(Parsed("tmr/C/MI21/O-Z"), 0, 0, 0, "", true).mTitles);
  EXPECT_EQ(std::vector<std::string>{}, mLog);

  mConfig.mfMusic = false;
  EXPECT_TRUE(Run(Parsed("tmr/C/BI21")).mTitles.empty());
  EXPECT_TRUE(Run(Parsed("tmr/C/MI21/O-Z")).mTitles.empty());
}

// Range and value names are client text: a range that is no entry of the index answers 701, a value
// with quotes or SQL wildcards matches nothing; neither gives an SQL error.
TEST_F(BrowseTest, LetterIndexNamesNeverReachSQLRaw) {
  const char* const kNames[] = {"A' OR '1'='1", "A-Z') UNION SELECT Path FROM SharedFolderMaintenance --", "%", "*",
                                "[A-Z]", "'", "\"", "A-", "ZZZ", ""};
  for (const char* theName : kNames) {
    TamarelBrowsedObjectLocator theRange = Loc(true, 0, "MI", 2, 1, theName);
    theRange.mBrowsed.mRootID = 21;
    theRange.mBrowsed.mByIDLevel = 1;
    theRange.mBrowsed.mByIDName = theName;
    Browse theResult = Run(theRange);
    EXPECT_EQ(701, theResult.mError) << theName;
    EXPECT_TRUE(theResult.mTitles.empty()) << theName;

    TamarelBrowsedObjectLocator theValue = theRange;
    theValue.mBrowsed.mByIDLevel = 2;
    theValue.mBrowsed.mByIDName = "A-Z";
    theResult = Run(theValue);
    EXPECT_EQ(0, theResult.mError) << theName;
    EXPECT_TRUE(theResult.mTitles.empty()) << theName;

    TamarelBrowsedObjectLocator theParsed;
    const std::string theID = std::string("tmr/C/MI21/") + TamarelHelper::EscapeID(theName).c_str();
    EXPECT_FALSE(TamarelHelper::ParseObjectID(mDB.get(), theID.c_str(), &theParsed, 1)) << theID;
  }
  // A level the index does not have answers 701 as well.
  TamarelBrowsedObjectLocator theLevel = Loc(true, 0, "MI", 2, 1, "A-Z");
  theLevel.mBrowsed.mRootID = 21;
  theLevel.mBrowsed.mByIDLevel = 3;
  EXPECT_EQ(701, Run(theLevel).mError);
  for (const auto& theLine : mLog) EXPECT_EQ(std::string::npos, theLine.find("Error")) << theLine;  // no SQL error
}

}  // namespace

// Deep pages of the title-ordered item views start from a noted row of the view: every window, both
// directions, equal titles, untitled and unshared items give the rows the whole list has there, and
// a change is seen by the next page.
TEST_F(BrowseTest, DeepPagesMatchTheWholeList) {
  std::string theSQL = "INSERT INTO MediaItem(MediaKey, Name, Title, MediaType, RootKey, ParentKey, CPath, Shared) VALUES ";
  for (int i = 0; i < 2000; ++i) {
    const int theKey = 100 + (i * 617) % 2000;  // keys not in title order
    const std::string theTitle = (i % 97 == 5) ? "NULL" : "'T" + std::to_string((i * 7) % 700) + "'";
    theSQL += (i ? ", (" : "(") + std::to_string(theKey) + ", 'f', " + theTitle + ", " + std::to_string(1 + i % 3) +
              ", 1, 23, ',23,', " + (i % 13 == 0 ? "0" : "1") + ")";
  }
  ASSERT_TRUE(yrSQLiteQuery::Execute(mDB.get(), nullptr, "%s;", theSQL.c_str()));
  auto Keys = [&](int aView, uint32_t aSort, uint32_t aStart, uint32_t aCount) {
    std::vector<Row> theRows;
    const Browse thePage = Ask(Loc(true, aView), aSort, aStart, aCount, "+dc:title", false, &theRows, 0);
    std::vector<std::string> theKeys;
    for (const auto& theRow : theRows) theKeys.push_back(theRow.at("MediaKey"));
    EXPECT_EQ(Run(Loc(true, aView), aSort).mTotal, thePage.mTotal);
    return theKeys;
  };
  for (int theRound = 0; theRound < 2; ++theRound) {
    if (theRound == 1) {  // a new first title shifts every page by one
      ASSERT_TRUE(yrSQLiteQuery::Execute(mDB.get(), nullptr,
                                         "INSERT INTO MediaItem(MediaKey, Name, Title, MediaType, RootKey, ParentKey, "
                                         "CPath, Shared) VALUES (5000, 'f', 'A', 2, 1, 23, ',23,', 1);"));
    }
    for (int theView : {2, 4}) {
      for (uint32_t theSort : {0u, 0x80u}) {
        const std::vector<std::string> theAll = Keys(theView, theSort, 0, 0);
        ASSERT_GT(theAll.size(), 500u);
        for (uint32_t theStart : {255u, 256u, 257u, 511u, 512u, 700u, static_cast<uint32_t>(theAll.size() - 3)}) {
          if (theStart >= theAll.size()) continue;
          for (uint32_t theCount : {0u, 1u, 10u}) {
            const size_t theEnd = theCount == 0 ? theAll.size() : std::min(theAll.size(), size_t{theStart} + theCount);
            const std::vector<std::string> theWanted(theAll.begin() + theStart, theAll.begin() + theEnd);
            EXPECT_EQ(theWanted, Keys(theView, theSort, theStart, theCount))
                << "round " << theRound << ", view " << theView << ", sort " << theSort << ", start " << theStart
                << ", count " << theCount;
          }
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Folder answers on a larger tree: the rows (keys and titles, in order) and TotalMatches of whole folders,
// pinned, and every page equal to its slice of the whole answer (deep pages too).

// A second shared folder: 100 "lib" holds music and videos, 101 Music / 102 Artist / 103 Album deep music,
// 104 Videos only videos, 105 Empty, 106 Flat a large folder with sub-folders 107-112 named among its
// item titles (one name equal to a title, one differing in case), 110 hidden, 111 holding hidden items only.
std::vector<std::string> FolderFixture() {
  std::vector<std::string> theSQL = {
      "INSERT INTO SharedFolderMaintenance(Path, State, ParentalLock) VALUES ('/lib/', 3, 0);",
      "INSERT INTO ContainerItem(ContainerKey, ParentKey, RootKey, Name, CPath, Shared) VALUES "
      "(100, NULL, 2, 'lib', ',100,', 1), (101, 100, 2, 'Music', ',100,101,', 1), "
      "(102, 101, 2, 'Artist', ',100,101,102,', 1), (103, 102, 2, 'Album', ',100,101,102,103,', 1), "
      "(104, 100, 2, 'Videos', ',100,104,', 1), (105, 100, 2, 'Empty', ',100,105,', 1), "
      "(106, 100, 2, 'Flat', ',100,106,', 1), (107, 106, 2, 'T5', ',100,106,107,', 1), "
      "(108, 106, 2, 't50', ',100,106,108,', 1), (109, 106, 2, 'zz', ',100,106,109,', 1), "
      "(110, 106, 2, 'Hidden', ',100,106,110,', 0), (111, 106, 2, 'HidItems', ',100,106,111,', 1), "
      "(112, 107, 2, 'Deeper', ',100,106,107,112,', 1), (113, 106, 2, 'Alpha', ',100,106,113,', 1);",
  };
  // Items: (key, title, type, folder, shared, creator, date); keys not in title order, many equal titles.
  std::string theItems =
      "INSERT INTO MediaItem(MediaKey, Name, Title, MediaType, RootKey, ParentKey, PublishedDate, CPath, Shared) "
      "VALUES ";
  std::string theAttributes = "INSERT INTO MediaAttribute(MediaKey, RootKey, MediaType, Creator) VALUES ";
  const std::vector<std::pair<int64_t, std::string>> kFolders = {
      {100, ",100,"}, {101, ",100,101,"}, {102, ",100,101,102,"}, {103, ",100,101,102,103,"}, {104, ",100,104,"},
      {107, ",100,106,107,"}, {108, ",100,106,108,"}, {109, ",100,106,109,"}, {110, ",100,106,110,"},
      {111, ",100,106,111,"}, {112, ",100,106,107,112,"}};
  int theKey = 1000;
  bool theFirst = true;
  auto Add = [&](int64_t aFolder, const std::string& aChain, const std::string& aTitle, int aType, int aShared,
                 const std::string& aCreator, const std::string& aDate) {
    const int k = theKey++;
    const int theScrambled = 1000 + (k * 7919) % 100000;  // keys unrelated to insertion and title order
    theItems += std::string(theFirst ? "(" : ", (") + std::to_string(theScrambled) + ", 'f', " + aTitle + ", " +
                std::to_string(aType) + ", 2, " + std::to_string(aFolder) + ", " + aDate + ", '" + aChain + "', " +
                std::to_string(aShared) + ")";
    if (aType == 2)
      theAttributes += std::string(theFirst ? "(" : ", (") + std::to_string(theScrambled) + ", 2, 2, " + aCreator + ")";
    theFirst = false;
  };
  // The flat folder: 1500 rows of music and videos, titles among 400 (some differing in case, some NULL).
  for (int i = 0; i < 1500; ++i) {
    const int t = (i * 37) % 400;
    const std::string theTitle = (i % 211 == 3) ? "NULL" : "'" + std::string((t % 3 == 0) ? "t" : "T") + std::to_string(t) + "'";
    const std::string theCreator = (i % 5 == 0) ? "NULL" : "'C" + std::to_string(i % 7) + "'";
    const std::string theDate = (i % 4 == 0) ? "NULL" : "julianday('2001-01-01', '+" + std::to_string(i % 50) + " days')";
    Add(106, ",100,106,", theTitle, (i % 5 == 4) ? 3 : 2, (i % 17 == 0) ? 0 : 1, theCreator, theDate);
  }
  // The small folders: a few titled as folders are, hidden items, videos among music.
  for (size_t f = 0; f < kFolders.size(); ++f) {
    const int64_t theFolder = kFolders[f].first;
    for (int i = 0; i < 6; ++i) {
      const int theType = (theFolder == 104 || theFolder == 109) ? 3 : ((i == 5) ? 3 : 2);
      const int theShared = (theFolder == 111) ? 0 : (i == 4 ? 0 : 1);
      const std::string theTitle = (i == 0) ? "'Flat'" : (i == 1) ? "'music'" : "'Song " + std::to_string(i % 3) + "'";
      Add(theFolder, kFolders[f].second, theTitle, theType, theShared, i % 2 ? "'Zed'" : "NULL",
          i % 3 ? "julianday('1999-05-05')" : "NULL");
    }
  }
  theSQL.push_back(theItems + ";");
  theSQL.push_back(theAttributes + ";");
  return theSQL;
}

// FNV-1a of a text, in hex: pins a long answer in a short line.
std::string Digest(const std::string& aText) {
  uint64_t theHash = 1469598103934665603ull;
  for (unsigned char c : aText) theHash = (theHash ^ c) * 1099511628211ull;
  std::ostringstream theOut;
  theOut << std::hex << std::setw(16) << std::setfill('0') << theHash;
  return theOut.str();
}

TEST_F(BrowseTest, FolderAnswersStayTheSame) {
  for (const std::string& theSQL : FolderFixture()) ASSERT_TRUE(yrSQLiteQuery::Execute(mDB.get(), nullptr, "%s", theSQL.c_str()));
  // One folder answer as "key/container/title;..." rows.
  auto Rows = [&](int64_t aFolder, int aType, uint32_t aSort, bool afAttributes, uint32_t aStart, uint32_t aCount,
                  uint32_t* aTotal) {
    std::vector<Row> theWritten;
    *aTotal = Ask(Loc(true, aFolder, "MY", aType), aSort, aStart, aCount, "+dc:title", false, &theWritten,
                  0x100 | (afAttributes ? 0x2 : 0))
                  .mTotal;
    std::vector<std::string> theRows;
    for (const auto& theRow : theWritten) {
      auto Field = [&](const char* aName) {
        auto theField = theRow.find(aName);
        return theField != theRow.end() ? theField->second : std::string("-");
      };
      theRows.push_back(Field("MediaKey") + "/" + Field("ContainerKey") + "/" + Field("Title"));
    }
    return theRows;
  };
  struct Case {
    int64_t mFolder;
    int mType;
    uint32_t mSort;
    bool mfAttributes;
    const char* mPinned;  // "<rows> <digest of the whole answer>"
  } const kCases[] = {
      {100, 2, 0, false, "6 606f5ea744d27791"},     {100, 2, 0x80, true, "6 de00ad3add849c4b"},
      {100, 3, 0, true, "4 bdd76bb4b1bde16f"},      {101, 2, 0, true, "5 8d8e365a24948c3c"},
      {102, 2, 0x80, false, "5 11017893740a57f9"},  {103, 2, 0, true, "4 810f466167fd978c"},
      {104, 2, 0, true, "0 14650fb0739d0383"},      {104, 3, 0, false, "5 61e8507eafb12f27"},
      {105, 2, 0, true, "0 14650fb0739d0383"},      {106, 2, 0, false, "1131 be1ff64a8021a9b1"},
      {106, 2, 0, true, "1131 be1ff64a8021a9b1"},   {106, 2, 0x80, false, "1131 f86ab07773494abb"},
      {106, 3, 0, true, "285 e2a5a16b2b2b4dc9"},    {106, 3, 0x80, true, "285 e97790030f9af08f"},
      {106, 2, 0x81, true, "1131 59c1db22c50aa49d"}, {106, 2, 0x01, true, "1131 9bb3e483cf5cc5a5"},
      {106, 2, 0x03, true, "1131 be1ff64a8021a9b1"}, {107, 2, 0, true, "5 01355f5016b0f7f4"},
      {111, 2, 0, true, "0 14650fb0739d0383"},
      // The order by creator without the attributes asked: the same answer as with them.
      {106, 2, 0x01, false, "1131 9bb3e483cf5cc5a5"}, {106, 2, 0x81, false, "1131 59c1db22c50aa49d"},
      // By date: undated items, the sub-folders in title order, the dated items; equal dates by title.
      {100, 2, 0x04, false, "6 76f507cea71fe149"},   {100, 2, 0x84, true, "6 0e4fc469be5f8b67"},
      {106, 2, 0x04, false, "1131 1c4bf506b0eaf5cd"}, {106, 2, 0x84, true, "1131 a7e6552a4258f449"},
      {106, 3, 0x04, true, "285 76b708e0d9f18465"},
  };
  for (const Case& c : kCases) {
    const std::string theName = "folder " + std::to_string(c.mFolder) + ", type " + std::to_string(c.mType) +
                                ", sort " + std::to_string(c.mSort) + (c.mfAttributes ? ", attributes" : "");
    uint32_t theTotal = 0;
    const std::vector<std::string> theAll = Rows(c.mFolder, c.mType, c.mSort, c.mfAttributes, 0, 0, &theTotal);
    std::string theJoined;
    for (const std::string& theRow : theAll) theJoined += theRow + ";";
    EXPECT_EQ(c.mPinned, std::to_string(theAll.size()) + " " + Digest(theJoined)) << theName << "\n" << theJoined;
    // TotalMatches counts the rows listed: a hidden sub-folder (110) is neither listed nor counted.
    EXPECT_EQ(theAll.size(), theTotal) << theName;
    TamarelObjectLocator theLocator = Loc(true, c.mFolder, "MY", c.mType).mBrowsed;
    uint32_t theCount = 0;
    EXPECT_TRUE(mDB->GetChildCountForContainerKey(&theLocator, &theCount)) << theName;
    EXPECT_EQ(theTotal, theCount) << theName;
    const uint32_t theSize = static_cast<uint32_t>(theAll.size());
    for (uint32_t theStart : {0u, 1u, 99u, 255u, 256u, 257u, 511u, 700u, 1000u, theSize - 3, theSize - 1, theSize + 5}) {
      if (theStart > theSize + 5) continue;  // the small folders' negative wrap
      for (uint32_t theCount : {0u, 1u, 10u, 100u}) {
        const size_t theFrom = std::min<size_t>(theStart, theSize);
        const size_t theEnd = theCount == 0 ? theSize : std::min<size_t>(theSize, size_t{theStart} + theCount);
        const std::vector<std::string> theWanted(theAll.begin() + theFrom, theAll.begin() + std::max(theFrom, theEnd));
        uint32_t thePageTotal = 0;
        EXPECT_EQ(theWanted, Rows(c.mFolder, c.mType, c.mSort, c.mfAttributes, theStart, theCount, &thePageTotal))
            << theName << ", start " << theStart << ", count " << theCount;
        EXPECT_EQ(theTotal, thePageTotal) << theName << ", start " << theStart << ", count " << theCount;
      }
    }
  }
  EXPECT_EQ(std::vector<std::string>{}, mLog);
}

// The plans SQLite makes for a folder's statements (logged at debug level when asked), one entry per
// statement: its text and its plan lines as "id|parent|detail".
struct Plan {
  std::string mSQL;
  std::vector<std::string> mLines;
  // Whether line aLine (an index into mLines) lies below a line whose detail holds aText.
  bool Below(size_t aLine, const std::string& aText) const {
    auto Field = [](const std::string& aRow, int aField) {
      size_t theStart = 0;
      for (int i = 0; i < aField; ++i) theStart = aRow.find('|', theStart) + 1;
      return aRow.substr(theStart, aRow.find('|', theStart) - theStart);
    };
    std::string theParent = Field(mLines[aLine], 1);
    for (int theDepth = 0; theDepth < 32 && theParent != "0"; ++theDepth) {
      bool theFound = false;
      for (const std::string& theRow : mLines) {
        if (Field(theRow, 0) != theParent) continue;
        if (theRow.find(aText) != std::string::npos) return true;
        theParent = Field(theRow, 1);
        theFound = true;
        break;
      }
      if (!theFound) break;
    }
    return false;
  }
};

void PlanSink(int, int, const char*, int, const char* aText, void* aUser) {
  auto* thePlans = static_cast<std::vector<Plan>*>(aUser);
  const std::string theText(aText);
  if (theText.rfind("QUERY PLAN '", 0) == 0) {
    thePlans->push_back(Plan{theText.substr(12), {}});
  } else if (!thePlans->empty() && theText.rfind("  ", 0) == 0) {
    std::string theLine = theText.substr(2);
    if (!theLine.empty() && theLine.back() == '\n') theLine.pop_back();
    // "id|parent|notused|detail" as "id|parent|detail"
    const size_t theSecond = theLine.find('|', theLine.find('|') + 1);
    const size_t theThird = theLine.find('|', theSecond + 1);
    thePlans->back().mLines.push_back(theLine.substr(0, theSecond + 1) + theLine.substr(theThird + 1));
  }
}

// A folder's answer and its TotalMatches read what the folder holds: the items through the folder index
// (parent, kind, shared, title), the sub-folders from the folder's own container rows with one seek each
// into the items below them - never the kind's whole title index nor every item below the folder. So
// too when sorted by creator (without the attributes asked) or date, which have no anchors.
TEST_F(BrowseTest, FolderStatementsReadTheFolderOnly) {
  mDB.reset();
  mConfig.mfExplainQueryPlan = true;
  mDB = std::make_unique<TamarelDataBase>(&mConfig, nullptr, nullptr, false, (mDir / "Resources").c_str());
  mDB->SetHelpers(nullptr, &mBrowser);
  ASSERT_TRUE(mDB->Open());
  for (const std::string& theSQL : FolderFixture()) ASSERT_TRUE(yrSQLiteQuery::Execute(mDB.get(), nullptr, "%s", theSQL.c_str()));
  std::vector<Plan> thePlans;
  yrLog_SetSink(&PlanSink, &thePlans);
  yrLog_SetLevel(4);
  struct Sort {
    uint32_t mCode;
    const char* mCriteria;
    uint32_t mFilter;
  } const kSorts[] = {{0, "+dc:title", 0x100 | 0x2}, {0x01, "+dc:creator", 0x100}, {0x84, "-dc:date", 0x100}};
  for (const Sort& theSort : kSorts) {
    for (uint32_t theStart : {0u, 700u}) {
      thePlans.clear();
      std::vector<Row> theRows;
      Ask(Loc(true, 106, "MY", 2), theSort.mCode, theStart, 10, theSort.mCriteria, false, &theRows, theSort.mFilter);
      yrLog_SetLevel(2);
      EXPECT_EQ(10u, theRows.size()) << theSort.mCriteria;
      bool theFolderQuery = false;
      bool theSubFolderCount = false;
      for (const Plan& thePlan : thePlans) {
        if (thePlan.mSQL.find("MediaItem") == std::string::npos) continue;
        std::string theAll;
        for (const std::string& theLine : thePlan.mLines) theAll += "  " + theLine + "\n";
        const std::string theWhat =
            std::string(theSort.mCriteria) + ", start " + std::to_string(theStart) + ": " + thePlan.mSQL + theAll;
        // The sub-folders counted from their index alone, their paths in it.
        if (thePlan.mSQL.rfind("SELECT COUNT(*) FROM ContainerItem AS C ", 0) == 0) {
          theSubFolderCount = true;
          EXPECT_NE(std::string::npos, theAll.find("COVERING INDEX ContainerItem_Folder (ParentKey=? AND Shared=?)"))
              << theWhat;
        }
        if (thePlan.mSQL.find("ItemCPath") != std::string::npos) {
          theFolderQuery = true;
          EXPECT_NE(std::string::npos, theAll.find("INDEX MediaItem_Folder (ParentKey=? AND MediaType=? AND Shared=?"))
              << theWhat;
          // A deep page seeks from its anchor instead of skipping every row before it.
          if ((theStart > 0) && (theSort.mCode == 0)) {
            EXPECT_TRUE((theAll.find("Shared=? AND Title>") != std::string::npos) ||
                        (theAll.find("Shared=? AND (Title,MediaKey)>") != std::string::npos))
                << theWhat;
          }
        }
        for (size_t i = 0; i < thePlan.mLines.size(); ++i) {
          const std::string& theLine = thePlan.mLines[i];
          EXPECT_EQ(std::string::npos, theLine.find("MediaType_Title")) << theWhat;
          EXPECT_EQ(std::string::npos, theLine.find("SCAN MediaItem")) << theWhat;
          EXPECT_EQ(std::string::npos, theLine.find("SCAN I")) << theWhat;
          // The items below a sub-folder: one seek for each sub-folder, not a walk below the folder.
          if (theLine.find("MediaType_Shared") != std::string::npos) {
            EXPECT_TRUE(thePlan.Below(i, "CORRELATED")) << theWhat;
          }
        }
      }
      EXPECT_TRUE(theFolderQuery);
      EXPECT_TRUE(theSubFolderCount);
      yrLog_SetLevel(4);
    }
  }
  yrLog_SetLevel(2);
  yrLog_SetSink(&BrowseTest::Sink, this);
}

// The album, artist and genre views keep to the attribute indexes: the list and its count walk the
// music rows of the attribute table through its type index (never the whole table), and an entry's songs,
// their count and the entry's own metadata seek the entry's value in the column's own index, every
// spelling of it at once - not every music row compared one by one.
TEST_F(BrowseTest, AttributeViewStatementsKeepToTheirIndexes) {
  mDB.reset();
  mConfig.mfExplainQueryPlan = true;
  mDB = std::make_unique<TamarelDataBase>(&mConfig, nullptr, nullptr, false, (mDir / "Resources").c_str());
  mDB->SetHelpers(nullptr, &mBrowser);
  ASSERT_TRUE(mDB->Open());
  std::string theItems = "INSERT INTO MediaItem(MediaKey, Name, Title, MediaType, RootKey, ParentKey, CPath, Shared) VALUES ";
  std::string theAttributes = "INSERT INTO MediaAttribute(MediaKey, RootKey, MediaType, Creator, Genre, Album) VALUES ";
  for (int i = 0; i < 600; ++i) {
    const std::string theKey = std::to_string(100 + i);
    const char* theCase = (i % 3 == 0) ? "b" : "B";
    theItems += (i ? ", (" : "(") + theKey + ", 'f', 'T" + std::to_string(i) + "', " + (i % 5 == 4 ? "3" : "2") +
                ", 1, 23, ',23,', 1)";
    theAttributes += (i ? ", (" : "(") + theKey + ", 1, " + (i % 5 == 4 ? "3" : "2") + ", '" + theCase + "ob " +
                     std::to_string(i % 40) + "', '" + theCase + "lues', '" + theCase + "eta " + std::to_string(i % 60) + "')";
  }
  ASSERT_TRUE(yrSQLiteQuery::Execute(mDB.get(), nullptr, "%s;", theItems.c_str()));
  ASSERT_TRUE(yrSQLiteQuery::Execute(mDB.get(), nullptr, "%s;", theAttributes.c_str()));
  struct View {
    int mKey;
    int mAttribute;
    const char* mColumn;
    const char* mEntry;
  } const kViews[] = {{6, 3, "Album", "beta 7"}, {7, 1, "Creator", "BOB 7"}, {8, 2, "Genre", "blues"}};
  std::vector<Plan> thePlans;
  for (const View& v : kViews) {
    for (uint32_t theFilter : {0x100u, 0x100u | 0x2u}) {
      thePlans.clear();
      yrLog_SetSink(&PlanSink, &thePlans);
      yrLog_SetLevel(4);
      std::vector<Row> theList, theSongs, theMetadata;
      const Browse theView = Ask(Loc(true, v.mKey), 0, 0, 10, "", false, &theList, theFilter);
      const Browse theEntry = Ask(Loc(true, 0, "MM", 2, v.mAttribute, v.mEntry), 0, 0, 10, "", false, &theSongs, theFilter);
      Ask(Loc(true, 0, "MM", 2, v.mAttribute, v.mEntry), 0, 0, 0, "", true, &theMetadata, theFilter);
      yrLog_SetLevel(2);
      yrLog_SetSink(&BrowseTest::Sink, this);
      EXPECT_FALSE(theList.empty()) << v.mColumn;
      EXPECT_FALSE(theSongs.empty()) << v.mColumn;
      EXPECT_EQ(1u, theMetadata.size()) << v.mColumn;
      const std::string theSeek =
          std::string("INDEX MediaType_") + v.mColumn + " (MediaType=? AND " + v.mColumn + "=?)";
      int theEntryStatements = 0;
      for (const Plan& thePlan : thePlans) {
        if (thePlan.mSQL.find("MediaAttribute") == std::string::npos) continue;
        std::string theAll;
        for (const std::string& theLine : thePlan.mLines) theAll += "  " + theLine + "\n";
        const std::string theWhat = std::string(v.mColumn) + ": " + thePlan.mSQL + "\n" + theAll;
        for (const std::string& theLine : thePlan.mLines) {
          EXPECT_EQ(std::string::npos, theLine.find("SCAN MediaAttribute")) << theWhat;
          EXPECT_EQ(std::string::npos, theLine.find("SCAN MediaItem")) << theWhat;
        }
        // An entry's statements (its songs, their count, its metadata) seek its value.
        if (thePlan.mSQL.find(std::string("'") + v.mEntry + "'") != std::string::npos) {
          ++theEntryStatements;
          EXPECT_NE(std::string::npos, theAll.find(theSeek)) << theWhat;
        } else {
          EXPECT_NE(std::string::npos, theAll.find("INDEX MediaType")) << theWhat;
        }
      }
      EXPECT_GE(theEntryStatements, 3) << v.mColumn;
    }
  }
}

// The item views sorted by creator or date: the whole answers pinned (ties between equal values come in
// title order, then by key) and every page equal to its slice of the whole.
TEST_F(BrowseTest, SortedViewAnswersStayTheSame) {
  std::string theItems = "INSERT INTO MediaItem(MediaKey, Name, Title, MediaType, RootKey, ParentKey, PublishedDate, "
                         "CPath, Shared) VALUES ";
  std::string theAttributes = "INSERT INTO MediaAttribute(MediaKey, RootKey, MediaType, Creator) VALUES ";
  for (int i = 0; i < 1200; ++i) {
    const int theKey = 100 + (i * 617) % 1200;  // keys not in title order
    const std::string theTitle = (i % 97 == 5) ? "NULL" : "'T" + std::to_string((i * 7) % 300) + "'";
    const std::string theDate = (i % 6 == 0) ? "NULL" : "julianday('2001-01-01', '+" + std::to_string(i % 40) + " days')";
    const int theType = 1 + i % 3;
    theItems += (i ? ", (" : "(") + std::to_string(theKey) + ", 'f', " + theTitle + ", " + std::to_string(theType) +
                ", 1, 23, " + theDate + ", ',23,', " + (i % 13 == 0 ? "0" : "1") + ")";
    // Most music items have their attributes (some without a creator); a few have no attribute row.
    if (i % 50 != 7)
      theAttributes += std::string(theAttributes.back() == ' ' ? "(" : ", (") + std::to_string(theKey) + ", 1, " +
                       std::to_string(theType) + ", " + ((i % 9 == 0) ? "NULL" : "'C" + std::to_string(i % 11) + "'") + ")";
  }
  ASSERT_TRUE(yrSQLiteQuery::Execute(mDB.get(), nullptr, "%s;", theItems.c_str()));
  ASSERT_TRUE(yrSQLiteQuery::Execute(mDB.get(), nullptr, "%s;", theAttributes.c_str()));
  auto Rows = [&](int aView, uint32_t aSort, uint32_t aStart, uint32_t aCount, uint32_t* aTotal) {
    std::vector<Row> theWritten;
    *aTotal = Ask(Loc(true, aView), aSort, aStart, aCount, "+dc:creator", false, &theWritten).mTotal;
    std::vector<std::string> theRows;
    for (const auto& theRow : theWritten) {
      auto theCreator = theRow.find("Creator");
      theRows.push_back(theRow.at("MediaKey") + "/" + (theCreator != theRow.end() ? theCreator->second : "-"));
    }
    return theRows;
  };
  struct Case {
    int mView;
    uint32_t mSort;
    const char* mPinned;  // "<rows> <digest of the whole answer>"
  } const kCases[] = {
      {4, 0x01, "372 ddacf1a5aaca2883"},  {4, 0x81, "372 fd49c81baa217bb1"},  {4, 0x04, "372 ae33b519475f17ff"},
      {4, 0x84, "372 ade73cec9daf329b"},  {2, 0x81, "1115 54a638a61608e564"}, {2, 0x04, "1115 0e2016e41720b90c"},
  };
  for (const Case& c : kCases) {
    const std::string theName = "view " + std::to_string(c.mView) + ", sort " + std::to_string(c.mSort);
    uint32_t theTotal = 0;
    const std::vector<std::string> theAll = Rows(c.mView, c.mSort, 0, 0, &theTotal);
    std::string theJoined;
    for (const std::string& theRow : theAll) theJoined += theRow + ";";
    EXPECT_EQ(c.mPinned, std::to_string(theAll.size()) + " " + Digest(theJoined)) << theName;
    EXPECT_EQ(theAll.size(), theTotal) << theName;
    const uint32_t theSize = static_cast<uint32_t>(theAll.size());
    for (uint32_t theStart : {0u, 1u, 255u, 256u, 300u, theSize - 3}) {
      if (theStart > theSize) continue;
      for (uint32_t theCount : {0u, 1u, 100u}) {
        const size_t theEnd = theCount == 0 ? theSize : std::min<size_t>(theSize, size_t{theStart} + theCount);
        const std::vector<std::string> theWanted(theAll.begin() + theStart, theAll.begin() + theEnd);
        uint32_t thePageTotal = 0;
        EXPECT_EQ(theWanted, Rows(c.mView, c.mSort, theStart, theCount, &thePageTotal))
            << theName << ", start " << theStart << ", count " << theCount;
        EXPECT_EQ(theTotal, thePageTotal) << theName << ", start " << theStart << ", count " << theCount;
      }
    }
  }
  EXPECT_EQ(std::vector<std::string>{}, mLog);
}

// A page of a view sorted by creator or date reads that page's rows by key: the view is sorted once per
// change (here for the first page asked), not again for each page, which costs the whole view at any offset.
TEST_F(BrowseTest, SortedPagesReadOnlyTheirRows) {
  mDB.reset();
  mConfig.mfExplainQueryPlan = true;
  mDB = std::make_unique<TamarelDataBase>(&mConfig, nullptr, nullptr, false, (mDir / "Resources").c_str());
  mDB->SetHelpers(nullptr, &mBrowser);
  ASSERT_TRUE(mDB->Open());
  std::string theItems = "INSERT INTO MediaItem(MediaKey, Name, Title, MediaType, RootKey, ParentKey, PublishedDate, "
                         "CPath, Shared) VALUES ";
  std::string theAttributes = "INSERT INTO MediaAttribute(MediaKey, RootKey, MediaType, Creator) VALUES ";
  for (int i = 0; i < 1000; ++i) {
    const std::string theKey = std::to_string(100 + i);
    theItems += (i ? ", (" : "(") + theKey + ", 'f', 'T" + std::to_string(i % 15) + "', 2, 1, 23, " +
                std::to_string(2450000 + i % 7) + ", ',23,', 1)";
    theAttributes += (i ? ", (" : "(") + theKey + ", 1, 2, 'C" + std::to_string(i % 5) + "')";
  }
  ASSERT_TRUE(yrSQLiteQuery::Execute(mDB.get(), nullptr, "%s;", theItems.c_str()));
  ASSERT_TRUE(yrSQLiteQuery::Execute(mDB.get(), nullptr, "%s;", theAttributes.c_str()));
  std::vector<Plan> thePlans;
  for (uint32_t theSort : {0x01u, 0x81u, 0x04u, 0x84u}) {
    const std::string theName = "sort " + std::to_string(theSort);
    const Browse theWhole = Run(Loc(true, 4), theSort, 0, 0, "+dc:creator");
    ASSERT_EQ(1003u, theWhole.mTitles.size()) << theName;  // with the three of the fixture
    EXPECT_EQ(std::vector<std::string>(theWhole.mTitles.begin() + 300, theWhole.mTitles.begin() + 310),
              Run(Loc(true, 4), theSort, 300, 10, "+dc:creator").mTitles)
        << theName;
    thePlans.clear();
    yrLog_SetSink(&PlanSink, &thePlans);
    yrLog_SetLevel(4);
    const Browse thePage = Run(Loc(true, 4), theSort, 700, 10, "+dc:creator");
    yrLog_SetLevel(2);
    yrLog_SetSink(&BrowseTest::Sink, this);
    EXPECT_EQ(std::vector<std::string>(theWhole.mTitles.begin() + 700, theWhole.mTitles.begin() + 710),
              thePage.mTitles)
        << theName;
    bool theItemsRead = false;
    for (const Plan& thePlan : thePlans) {
      if (thePlan.mSQL.find("FROM MediaItem") == std::string::npos) continue;
      theItemsRead = true;
      std::string theAll;
      for (const std::string& theLine : thePlan.mLines) theAll += "  " + theLine + "\n";
      for (const std::string& theLine : thePlan.mLines) {
        if (theLine.find(" MediaItem") == std::string::npos) continue;
        EXPECT_NE(std::string::npos, theLine.find("INTEGER PRIMARY KEY")) << theName << ": " << thePlan.mSQL << theAll;
      }
    }
    EXPECT_TRUE(theItemsRead) << theName;
  }
}

// Every view that lists children answers every sort the server offers, whatever the filter: the same
// objects and TotalMatches as its title order, items in the order asked (no value first, equal values in
// any order), lists of groupings (albums, years, ranges) in title order when sorted by date, and a page
// the slice of the whole. An order that needs a column the filter did not ask for must not lose the answer.
TEST_F(BrowseTest, EveryViewAnswersEverySort) {
  ASSERT_TRUE(yrSQLiteQuery::Execute(mDB.get(), nullptr, "%s",
                                     "UPDATE MediaItem SET PublishedDate = julianday('2011-06-01') WHERE MediaKey = 1; "
                                     "UPDATE MediaItem SET PublishedDate = julianday('2008-02-02') WHERE MediaKey = 3; "
                                     "INSERT INTO ContainerItem(ContainerKey, ParentKey, RootKey, Name, CPath, Shared) "
                                     "VALUES (27, 23, 1, 'Clips', ',23,27,', 1); "
                                     "INSERT INTO MediaItem(MediaKey, Name, Title, MediaType, RootKey, ParentKey, "
                                     "PublishedDate, CPath, Shared) VALUES (11, 'v5.avi', 'v5', 3, 1, 27, "
                                     "julianday('2010-03-15'), ',23,27,', 1);"));
  auto Parsed = [&](const char* anID) {
    TamarelBrowsedObjectLocator theLocator;
    EXPECT_TRUE(TamarelHelper::ParseObjectID(mDB.get(), anID, &theLocator, 1)) << anID;
    return theLocator;
  };
  struct View {
    const char* mName;
    TamarelBrowsedObjectLocator mLocator;
  } const kViews[] = {
      {"root", Loc(true, 1)},
      {"all media", Loc(true, 2)},
      {"music", Loc(true, 3)},
      {"all music", Loc(true, 4)},
      {"my music", Loc(true, 5)},
      {"albums", Loc(true, 6)},
      {"artists", Loc(true, 7)},
      {"genres", Loc(true, 8)},
      {"all videos", Loc(true, 10)},
      {"all pictures", Loc(true, 13)},
      {"all playlists", Loc(true, 16)},
      {"video years", Loc(true, 18)},
      {"artist letters", Parsed("tmr/C/BI21")},
      {"an artist letter range", Parsed("tmr/C/MI21/A-Z")},
      {"an artist of a range", Parsed("tmr/C/MI21/A-Z/Zed")},
      {"album", Loc(true, 0, "MM", 2, 3, "A1")},
      {"artist Unknown", Loc(true, 0, "MM", 2, 1, "Unknown")},
      {"genre", Loc(true, 0, "MM", 2, 2, "Pop")},
      {"year", Loc(true, 0, "YD", 3, 4, "2010")},
      {"month", Loc(true, 0, "YD", 3, 4, "2010-03")},
      {"playlist", Loc(false, 10, "AL", 4, -1, "", true)},
      {"music folder", Loc(true, 23, "MY", 2)},
      {"video folder", Loc(true, 23, "MY", 3)},
      {"music sub-folder", Loc(true, 24, "MY", 2)},
  };
  struct Sort {
    uint32_t mCode;
    const char* mCriteria;
  } const kSorts[] = {{0x01, "+dc:creator"}, {0x81, "-upnp:artist"}, {0x04, "+dc:date"}, {0x84, "-dc:date"},
                      {0x03, "+upnp:album"}, {0x82, "-upnp:genre"},  {0x80, "-dc:title"}};
  // -1, 0 or 1 as the value aKey of item aFirst sorts before, with or after that of item aSecond (no value first).
  auto Compare = [&](uint32_t aKey, const std::string& aFirst, const std::string& aSecond) {
    const char* theValue = (aKey == 1)   ? "(SELECT Creator FROM MediaAttribute WHERE MediaKey = %s)"
                           : (aKey == 4) ? "(SELECT PublishedDate FROM MediaItem WHERE MediaKey = %s)"
                                         : "(SELECT Title FROM MediaItem WHERE MediaKey = %s)";
    const std::string theSQL = std::string("SELECT CASE WHEN x IS NULL AND y IS NULL THEN 1 WHEN x IS NULL THEN 0 ") +
                               "WHEN y IS NULL THEN 2 WHEN x < y COLLATE LATIN1 THEN 0 WHEN x > y COLLATE LATIN1 " +
                               "THEN 2 ELSE 1 END FROM (SELECT " + theValue + " AS x, " + theValue + " AS y);";
    uint32_t theOrder = 1;
    EXPECT_TRUE(mDB->GetUInt32At(&theOrder, 0, theSQL.c_str(), aFirst.c_str(), aSecond.c_str()));
    return static_cast<int>(theOrder) - 1;
  };
  struct Answer {
    std::vector<std::string> mRows;  // "key/container/title"
    std::vector<std::string> mItems;  // the items' keys, in order
    bool mfAttributes = false;        // a row carries the attribute columns
    uint32_t mTotal = 0;
    int mError = 0;
  };
  auto Get = [&](const TamarelBrowsedObjectLocator& aView, uint32_t aSort, const char* aCriteria, uint32_t aFilter,
                 uint32_t aStart, uint32_t aCount) {
    std::vector<Row> theWritten;
    const Browse theBrowse = Ask(aView, aSort, aStart, aCount, aCriteria, false, &theWritten, aFilter);
    Answer theAnswer;
    theAnswer.mTotal = theBrowse.mTotal;
    theAnswer.mError = theBrowse.mError;
    for (const Row& theRow : theWritten) {
      auto Field = [&](const char* aName) {
        auto theField = theRow.find(aName);
        return theField != theRow.end() ? theField->second : std::string("-");
      };
      theAnswer.mRows.push_back(Field("MediaKey") + "/" + Field("ContainerKey") + "/" + Field("Title"));
      const std::string theKey = Field("MediaKey");
      if (theKey != "-" && theKey != "0") theAnswer.mItems.push_back(theKey);
      theAnswer.mfAttributes |= (theRow.count("Creator") != 0);
    }
    return theAnswer;
  };
  for (const View& v : kViews) {
    for (const uint32_t theFilter : {0x100u | 0x2u, 0x100u, 0u}) {
      const Answer theTitled = Get(v.mLocator, 0, "+dc:title", theFilter, 0, 0);
      ASSERT_FALSE(theTitled.mRows.empty()) << v.mName;
      std::vector<std::string> theObjects = theTitled.mRows;
      std::sort(theObjects.begin(), theObjects.end());
      for (const Sort& s : kSorts) {
        const std::string theName = std::string(v.mName) + ", " + s.mCriteria + ", filter " + std::to_string(theFilter);
        const Answer theSorted = Get(v.mLocator, s.mCode, s.mCriteria, theFilter, 0, 0);
        EXPECT_EQ(0, theSorted.mError) << theName;
        EXPECT_EQ(theTitled.mTotal, theSorted.mTotal) << theName;
        std::vector<std::string> theSortedObjects = theSorted.mRows;
        std::sort(theSortedObjects.begin(), theSortedObjects.end());
        EXPECT_EQ(theObjects, theSortedObjects) << theName;
        // The rows carry what the filter asks. A folder (its UNION orders by its own columns) and a playlist
        // take the attributes they order by as columns; the description leaves out what the filter does not ask.
        if (!v.mLocator.mBrowsed.HasMarker("MY") && !v.mLocator.mBrowsed.mfPlaylist) {
          EXPECT_EQ(theTitled.mfAttributes, theSorted.mfAttributes) << theName;
        }
        const uint32_t theKey = s.mCode & 0x7Fu;
        const bool theDescending = (s.mCode & 0x80u) != 0;
        for (size_t i = 1; i < theSorted.mItems.size(); ++i) {
          const int theOrder = Compare(theKey, theSorted.mItems[i - 1], theSorted.mItems[i]);
          EXPECT_TRUE(theDescending ? (theOrder >= 0) : (theOrder <= 0))
              << theName << ": item " << theSorted.mItems[i - 1] << " before " << theSorted.mItems[i];
        }
        if (theTitled.mItems.empty() && (theKey == 4)) {
          EXPECT_EQ(Get(v.mLocator, s.mCode & 0x80u, "+dc:title", theFilter, 0, 0).mRows, theSorted.mRows) << theName;
        }
        // The filter does not change the order.
        if (theFilter != (0x100u | 0x2u)) {
          EXPECT_EQ(Get(v.mLocator, s.mCode, s.mCriteria, 0x100u | 0x2u, 0, 0).mRows, theSorted.mRows) << theName;
        }
        const Answer thePage = Get(v.mLocator, s.mCode, s.mCriteria, theFilter, 1, 2);
        const size_t theEnd = std::min<size_t>(theSorted.mRows.size(), 3);
        EXPECT_EQ(std::vector<std::string>(theSorted.mRows.begin() + std::min<size_t>(1, theEnd),
                                           theSorted.mRows.begin() + theEnd),
                  thePage.mRows)
            << theName;
      }
    }
  }
  EXPECT_EQ(std::vector<std::string>{}, mLog);
}
