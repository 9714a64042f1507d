// Object identifiers over a small fixture database: every form built, parsed and built again to the same
// text; the refused forms; parent and reference IDs; shortcuts; sort codes; letter indexes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "TamarelBrowserView.h"
#include "TamarelByInfo.h"
#include "TamarelConfig.h"
#include "TamarelContainerTable.h"
#include "TamarelDataBase.h"
#include "TamarelHelper.h"
#include "yrLog.h"
#include "yrPropertyList.h"

namespace {

namespace fs = std::filesystem;

// Google Test builds a new fixture object for each test, so every test starts from its own
// directory, settings and newly opened database, and rows added by one test never reach another.
// The identifiers are parsed against that real database because some forms, such as letter ranges,
// depend on the rows in it.
class IdentifierTest : public ::testing::Test {
protected:
  void SetUp() override {
    yrLog_SetLevel(0);
    // The test name and process ID keep tests that run side by side out of each other's directory.
    // Process IDs get reused, so a directory left by an aborted run is removed before the new one
    // is made.
    mDir = fs::temp_directory_path() / ("tamarelid-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" + std::to_string(getpid()));
    fs::remove_all(mDir);
    fs::create_directories(mDir);
    // The path has to be in the property list before the configuration is built from it, and the
    // configuration before the database, which receives a raw pointer to it.
    yrPropertyList_SetString(mEnvironment, "ReadWriteConfigPath", mDir.c_str());
    mConfig = std::make_unique<TamarelConfig>(mEnvironment);
    mDB = std::make_unique<TamarelDataBase>(mConfig.get(), nullptr, nullptr, true, (mDir / "Resources").c_str());
    // A fatal failure here makes Google Test skip the test body, so no test works on a database
    // that did not open. TearDown still runs.
    ASSERT_TRUE(mDB->Open());
  }
  void TearDown() override {
    // Teardown goes in reverse order of construction: the database was given the configuration's
    // raw pointer and the configuration was given the property list, so each user goes before what
    // it was given. The directory goes last, once the database object that works in it is gone.
    mDB.reset();
    mConfig.reset();
    yrPropertyList_Delete(mEnvironment);
    // The log level is global to the process, so it is raised again for whatever runs after this
    // test.
    yrLog_SetLevel(3);
    fs::remove_all(mDir);
  }
  // Music attribute rows: aCount distinct creators beginning with each letter of aLetters.
  void AddCreators(const std::vector<std::pair<std::string, int>>& aGroups) {
    // Keys run on across the groups but start at 1000 again on each call. A test that calls this
    // twice must empty MediaItem and MediaAttribute in between, or the second call reuses the same
    // keys.
    int theKey = 1000;
    for (const auto& theGroup : aGroups)
      for (int i = 0; i < theGroup.second; ++i, ++theKey) {
        // ASSERT in a helper returns from the helper only; the calling test is marked failed but
        // carries on.
        ASSERT_TRUE(yrSQLiteQuery::Execute(mDB.get(), nullptr,
                                           "INSERT INTO MediaItem(MediaKey, Name, MediaType, RootKey, CPath, Shared) "
                                           "VALUES (%d, 'f', 2, 1, ',', 1);",
                                           theKey));
        // The creator is the group's text plus a running number, so {"A", 3} gives A0, A1 and A2.
        // %Q writes the SQL quotes itself, which is why the template has none around it.
        ASSERT_TRUE(yrSQLiteQuery::Execute(mDB.get(), nullptr,
                                           "INSERT INTO MediaAttribute(MediaKey, RootKey, MediaType, Creator) VALUES "
                                           "(%d, 1, 2, %Q);",
                                           theKey, (theGroup.first + std::to_string(i)).c_str()));
      }
  }
  // Query type 2 addresses the object itself, and 1 its children, which is the type the shortcuts
  // switch to and the one used to obtain a template for a child in mCurrent.
  bool Parse(const char* anID, TamarelBrowsedObjectLocator* aLocator, int aQueryType = 2) {
    return TamarelHelper::ParseObjectID(mDB.get(), anID, aLocator, aQueryType);
  }

  fs::path mDir;
  // Created with the fixture object, so it exists before SetUp writes to it; TearDown owns the
  // matching delete.
  yrPropertyList* mEnvironment = yrPropertyList_New();
  std::unique_ptr<TamarelConfig> mConfig;
  std::unique_ptr<TamarelDataBase> mDB;
};

// Parents are checked by climbing one level at a time: the month 2011-05 leads to the year 2011,
// the year to BI18. Named containers carry their text in mName and have the numeric ID 0, while
// items inside them have both.
TEST_F(IdentifierTest, EveryFormRoundTripsWithItsParent) {
  AddCreators({{"A", 3}, {"B", 2}});
  // This name holds the characters most likely to break an identifier: the segment separator, the
  // escape sign itself, both quotes, a percent sign and multi-byte UTF-8.
  const std::string theOdd = "a/b$c 'q' \"d\" 100% \xC3\xA9t\xC3\xA9";
  const std::string theEscaped = TamarelHelper::EscapeID(theOdd.c_str()).c_str();
  // A slash left in the escaped name would split it into two segments when parsed.
  EXPECT_EQ(std::string::npos, theEscaped.find('/'));
  struct Case {
    std::string mID;
    bool mfContainer;
    int64_t mID64;
    int64_t mRoot;
    const char* mMarker;
    std::string mName;
    std::string mParent;
  };
  const Case theCases[] = {
      {"tmr/C/BI1", true, 1, 1, "BI", "", "-1"},
      {"tmr/C/BI3", true, 3, 1, "BI", "", "0"},
      {"tmr/C/BI4", true, 4, 1, "BI", "", "tmr/C/BI3"},
      {"tmr/C/MY5/873", true, 873, 5, "MY", "", "tmr/C/BI5"},
      {"tmr/C/MM6/" + theEscaped, true, 0, 6, "MM", theOdd, "tmr/C/BI6"},
      {"tmr/C/YD18/2011", true, 0, 18, "YD", "2011", "tmr/C/BI18"},
      {"tmr/C/YD18/2011-05", true, 0, 18, "YD", "2011-05", "tmr/C/YD18/2011"},
      {"tmr/C/MI21/A-B", true, 0, 21, "MI", "A-B", "tmr/C/BI21"},
      {"tmr/I/AL4/215", false, 215, 4, "AL", "", "tmr/C/BI4"},
      {"tmr/I/AM2/7", false, 7, 2, "AM", "", "tmr/C/BI2"},
      {"tmr/I/MM7/" + theEscaped + "/12", false, 12, 7, "MM", theOdd, "tmr/C/MM7/" + theEscaped},
      {"tmr/I/YD19/2011-05/3", false, 3, 19, "YD", "2011-05", "tmr/C/YD19/2011-05"},
      {"tmr/P/AL16/7", false, 7, 16, "AL", "", "tmr/C/BI16"},
      {"tmr/E/AL16/12/7", false, 12, 16, "AL", "", "tmr/P/AL16/7"},
  };
  for (const Case& theCase : theCases) {
    SCOPED_TRACE(theCase.mID);
    TamarelBrowsedObjectLocator theLocator;
    ASSERT_TRUE(Parse(theCase.mID.c_str(), &theLocator));
    TamarelObjectLocator& l = theLocator.mBrowsed;
    EXPECT_EQ(theCase.mfContainer, l.mfContainer);
    EXPECT_EQ(theCase.mID64, l.mID);
    EXPECT_EQ(theCase.mRoot, l.mRootID);
    EXPECT_TRUE(l.HasMarker(theCase.mMarker));
    EXPECT_EQ(theCase.mName, l.mName.c_str());
    // The parent is asked for before the code below overwrites mParentID, so the check sees the
    // locator just as the parser left it.
    EXPECT_EQ(theCase.mParent, TamarelHelper::GetParentObjectID(&l).c_str());
    if (l.mfPlaylist || l.mParentPlaylistID != 0 || l.mRootID == 2 || l.mRootID == 4 || !l.mfContainer ||
        l.HasMarker("BI") || l.HasMarker("MY") || l.HasMarker("MM") || l.HasMarker("YD") || l.HasMarker("MI")) {
      // The entry's parent key is its playlist when built.
      if (l.mParentPlaylistID != 0) l.mParentID = l.mParentPlaylistID;
      TamarelHelper::FetchItemObjectID(&l);
      EXPECT_EQ(theCase.mID, l.mObjectIDStr.c_str());
    }
  }
  // A value within a letter range, built from the children template of the range.
  TamarelBrowsedObjectLocator theRange;
  // Only creators starting with A and B were added, which is what makes A-B a range of this index.
  // The slash in Abba/2 is byte 2F, so the value becomes Abba$2F2, and its parent is the range
  // rather than BI21.
  ASSERT_TRUE(Parse("tmr/C/MI21/A-B", &theRange, 1));
  theRange.mCurrent.mfContainer = true;
  theRange.mCurrent.mName = "Abba/2";
  TamarelHelper::FetchItemObjectID(&theRange.mCurrent);
  EXPECT_STREQ("tmr/C/MI21/A-B/Abba$2F2", theRange.mCurrent.mObjectIDStr.c_str());
  EXPECT_STREQ("tmr/C/MI21/A-B", TamarelHelper::GetParentObjectID(&theRange.mCurrent).c_str());
}

// The list covers surplus segments, unknown kinds, trailing characters, signs and blanks before a
// number, month 13, an escape cut short (bad$2), a zero playlist key and 18446744073709551616, one
// more than 64 bits hold. Q is refused as no creator starts with it.
TEST_F(IdentifierTest, RefusedIdentifiers) {
  AddCreators({{"A", 3}});
  for (const char* theID : {"tmr/C/BI23", "tmr/C/BI0", "tmr/C/BI", "tmr/C/BI2/x", "tmr/X/BI2", "tmr/CC/BI2",
                            "tmr/I/MM6/Abba", "tmr/C/MM9/Abba", "tmr/I/AL3/5", "tmr/E/AL16/12/0", "-", "tmr/C/BI3x",
                            "tmr/I/AL4/5x", "tmr/C/YD18/20x1", "tmr/C/YD18/2011-13", "tmr/I/AL4/+5", "tmr/I/AL4/ 5",
                            "tmr/C/MI21/Q", "tmr/C/MM6/bad$2", "tmr/I/AL4/18446744073709551616", "-nothing", "tmr/"}) {
    // A new locator for each identifier keeps anything set by one parse from affecting the next.
    TamarelBrowsedObjectLocator theLocator;
    EXPECT_FALSE(Parse(theID, &theLocator)) << theID;
  }
  TamarelBrowsedObjectLocator theLocator;
  // The item letter in front of a built-in container is tolerated, and the result is still a
  // container. The plain "0" stands for the root, whose own ID is 1.
  EXPECT_TRUE(Parse("tmr/I/BI2", &theLocator));
  EXPECT_TRUE(theLocator.mBrowsed.mfContainer);
  EXPECT_TRUE(Parse("0", &theLocator));
  EXPECT_EQ(1, theLocator.mBrowsed.mID);
  EXPECT_TRUE(theLocator.mBrowsed.mfSearchable);
}

TEST_F(IdentifierTest, ShortcutsAreChildrenBrowses) {
  TamarelBrowsedObjectLocator theLocator;
  ASSERT_TRUE(Parse("-music", &theLocator, 2));
  // The caller asked for type 2, but a shortcut replaces it with 1, so callers must read the type
  // back from the locator.
  EXPECT_EQ(1, theLocator.mQueryType);
  EXPECT_STREQ("tmr/C/BI3", theLocator.mBrowsed.mObjectIDStr.c_str());
  ASSERT_TRUE(Parse("-picturedate", &theLocator, 2));
  EXPECT_STREQ("tmr/C/BI19", theLocator.mBrowsed.mObjectIDStr.c_str());
  // No shared folder and no [Upload] folder: nowhere to upload to.
  EXPECT_FALSE(Parse("-uploadvideo", &theLocator, 2));

  // Without an [Upload] folder of its type, each upload shortcut lists the first shared folder, writable.
  ASSERT_TRUE(yrSQLiteQuery::Execute(mDB.get(), nullptr,
                                     "INSERT INTO ContainerItem(ContainerKey, ParentKey, RootKey, Name, CPath, Shared) "
                                     "VALUES (23, NULL, 23, 'm', ',23,', 1), (24, 23, 23, 's', ',23,24,', 1), "
                                     "(25, NULL, 25, 'n', ',25,', 1);"));
  // Folder 23 wins over its child 24 and the later top folder 25. The same key appears under a
  // different root for each media type: 5 for music, 14 for pictures and 11 for video.
  for (const auto& theCase : {std::make_pair("-uploadmusic", "tmr/C/MY5/23"), std::make_pair("-uploadpicture", "tmr/C/MY14/23"),
                              std::make_pair("-uploadvideo", "tmr/C/MY11/23")}) {
    SCOPED_TRACE(theCase.first);
    ASSERT_TRUE(Parse(theCase.first, &theLocator, 2));
    EXPECT_EQ(1, theLocator.mQueryType);
    EXPECT_STREQ(theCase.second, theLocator.mBrowsed.mObjectIDStr.c_str());
    EXPECT_EQ(23, theLocator.mBrowsed.mID);
    EXPECT_FALSE(theLocator.mBrowsed.mfRestricted);
  }
}

TEST_F(IdentifierTest, ReferenceIDsAndRestriction) {
  TamarelObjectLocator theItem;
  theItem.mID = 42;
  theItem.mMediaType = kMediaType_Audio;
  theItem.mRootID = kContainer_MyMusics_ID;
  // The reference ID points to the item's form in the all-music container. An item already
  // addressed there gets an empty text, and so does a subtitle, even under the music folders.
  EXPECT_STREQ("tmr/I/AL4/42", TamarelHelper::GetObjectIDRef(&theItem).c_str());
  theItem.mRootID = kContainer_AllMusics_ID;
  EXPECT_STREQ("", TamarelHelper::GetObjectIDRef(&theItem).c_str());
  theItem.mRootID = kContainer_MyMusics_ID;
  theItem.mMediaType = kMediaType_Subtitle;
  EXPECT_STREQ("", TamarelHelper::GetObjectIDRef(&theItem).c_str());

  TamarelBrowsedObjectLocator theLocator;
  // The test adds no folder 30, so parsing a folder key says nothing about whether the folder
  // exists.
  ASSERT_TRUE(Parse("tmr/C/MY14/30", &theLocator));
  EXPECT_FALSE(theLocator.mBrowsed.mfRestricted);  // upload supported, a My folder
  ASSERT_TRUE(Parse("tmr/C/MY17/30", &theLocator));
  EXPECT_TRUE(theLocator.mBrowsed.mfRestricted);
  EXPECT_STREQ("tmr/I/MY5/9?ifo", TamarelHelper::GetObjectIDForUpload(kMediaType_Audio, 9, true).c_str());
  EXPECT_STREQ("tmr/C/MY14/31", TamarelHelper::GetContainerObjectIDForUpload(kMediaType_Image, 31).c_str());
  EXPECT_STREQ("", TamarelHelper::GetContainerObjectIDForUpload(kMediaType_Playlist, 31).c_str());
}

TEST(SortCode, Criteria) {
  const struct {
    const char* mCriteria;
    // One byte per criterion, the first in the lowest byte, with 0x80 added for descending. Date
    // is 4, so -dc:date gives 0x84 and +dc:title adds 0x00 above it. upnp:class takes no byte,
    // artist and creator share code 1, and a fifth criterion is dropped because only four bytes
    // fit.
    uint32_t mCode;
  } theCases[] = {
      {"-dc:date,+dc:title", 0x00000084u},
      {"+upnp:class,-upnp:artist", 0x00000081u},
      {"-upnp:class,+dc:title", 0x00000000u},
      {"+dc:title,+dc:creator,+upnp:genre,+upnp:album,+dc:date", 0x03020100u},
      {"", 0u},
      {"-DC:TITLE", 0x80u},
  };
  for (const auto& theCase : theCases)
    EXPECT_EQ(theCase.mCode, TamarelHelper::GetSortBitString(theCase.mCriteria)) << theCase.mCriteria;
}

// With the limit of 30, A and B make 25, so C is still taken in and A-C holds 35; D has 40 and
// stands alone, and E is what remains. Range ends are letters that have rows, hence B-Y. Digits
// share "#", and É falls under "*", which comes last.
TEST_F(IdentifierTest, LetterIndexEntries) {
  struct Case {
    std::vector<std::pair<std::string, int>> mGroups;
    std::vector<std::string> mEntries;
  };
  const Case theCases[] = {
      {{{"A", 10}, {"B", 15}, {"C", 10}, {"D", 40}, {"E", 5}}, {"A-C", "D", "E"}},
      {{}, {}},
      {{{"1", 3}, {"9", 2}}, {"#"}},
      {{{"\xC3\x89", 2}, {"B", 2}, {"Y", 1}}, {"B-Y", "*"}},
  };
  for (const Case& theCase : theCases) {
    // Both tables are emptied because AddCreators starts its keys at 1000 again.
    ASSERT_TRUE(yrSQLiteQuery::Execute(mDB.get(), nullptr, "DELETE FROM MediaAttribute;"));
    ASSERT_TRUE(yrSQLiteQuery::Execute(mDB.get(), nullptr, "DELETE FROM MediaItem;"));
    AddCreators(theCase.mGroups);
    yrRef<TamarelByInfo> theIndex = TamarelByInfo::New(mDB.get(), "Creator", 30);
    std::vector<std::string> theEntries;
    for (uint32_t i = 0; i < theIndex->GetCount(); ++i) theEntries.push_back(theIndex->GetEntryNameAt(i));
    EXPECT_EQ(theCase.mEntries, theEntries);
    // Compares two truth values, so it checks both directions: no entries must give no root
    // browse, and some entries must give one. The search query below follows the same rule.
    EXPECT_EQ(theCase.mEntries.empty(), theIndex->BrowseRoot("", "") == nullptr);
    EXPECT_EQ(theCase.mEntries.empty(), theIndex->GetSearchQuery(mDB.get(), "byartistindex").IsEmpty());
  }
  ASSERT_TRUE(yrSQLiteQuery::Execute(mDB.get(), nullptr, "DELETE FROM MediaAttribute;"));
  ASSERT_TRUE(yrSQLiteQuery::Execute(mDB.get(), nullptr, "DELETE FROM MediaItem;"));
  AddCreators({{"A", 10}, {"B", 15}, {"C", 10}, {"D", 40}});
  yrRef<TamarelByInfo> theIndex = TamarelByInfo::New(mDB.get(), "Creator", 30);
  EXPECT_EQ(35u, theIndex->GetEntryCount("A-C"));
  // Names map to entries by their first character, regardless of case. "#" and "*" come back even
  // though no creator here starts with a digit or a symbol.
  EXPECT_STREQ("#", theIndex->GetEntryName("123"));
  EXPECT_STREQ("*", theIndex->GetEntryName("(live)"));
  EXPECT_STREQ("A-C", theIndex->GetEntryName("abba"));
  EXPECT_STREQ("D", theIndex->GetEntryName("Doors"));
  EXPECT_STREQ("Alpha = 'D'", TamarelByInfo::GetLetterRangeForSQL("D").c_str());
  EXPECT_STREQ("Alpha BETWEEN 'A' AND 'C'", TamarelByInfo::GetLetterRangeForSQL("A-C").c_str());
  EXPECT_STREQ("Alpha BETWEEN '0' AND '9'", TamarelByInfo::GetLetterRangeForSQL("#").c_str());
  // The condition for "*" is the complement of the digit and letter ranges together, so each first
  // character falls under exactly one kind of entry.
  EXPECT_STREQ("Alpha NOT BETWEEN '0' AND '9' AND Alpha NOT BETWEEN 'A' AND 'Z'",
               TamarelByInfo::GetLetterRangeForSQL("*").c_str());
  // A range without its second letter gives an empty text instead of half a condition.
  EXPECT_STREQ("", TamarelByInfo::GetLetterRangeForSQL("A-").c_str());
}

}  // namespace
