// Items whose facts older readers stored are read again once at the start, in place: rows stored before
// items said which readers read them, rows of an older number of their kind's readers, and rows an
// earlier release rewrote since. They keep their keys, their playlist entries and their subtitle links;
// a start with nothing to read again reads no file.
#include <regex>

#include "TamarelUpdaterFixture.h"
#include "yrMediaInfo.h"

namespace {

class UpdaterReadAgainTest : public UpdaterFixture {
protected:
  // A start of the server: a new updater whose first burst follows the start's rescan. With reliable
  // folder dates that rescan compares no file of an unchanged folder.
  void Start() {
    TamarelUpdaterSettings theSettings;
    theSettings.mfDirModificationDateReliable = true;
    MakeUpdater(theSettings);
    mDB->ForceUpdate();
    Scan();
  }
  // An MP3 row as the reader before exact lengths stored it: no exact length, audio span or seek table,
  // and the length a first frame's rate gives.
  void AsTheEarlierReaderStoredIt(const std::string& aName) {
    yrMediaInfo theInfo;
    ASSERT_TRUE(theInfo.Deserialize(Items()[aName].mMetaData.c_str()));
    for (const char* theKey : {"dm", "ao", "ae", "tc"}) theInfo.Remove(theKey);
    theInfo.SetUInt32("du", theInfo.GetUInt32("du") * 36 / 100);
    ASSERT_TRUE(Exec("UPDATE MediaItem SET MetaData = %Q WHERE Name = %Q;", theInfo.Serialize().c_str(), aName.c_str()));
  }
  // "item key: playlist key" of every playlist entry, and "video: subtitle" of every link, in order.
  std::string Links() {
    return Text("SELECT group_concat(L, ' ') FROM (SELECT MediaKey || ':' || PlaylistKey || '@' || MediaIndex AS L FROM "
                "Playlist UNION ALL SELECT MediaKey || '>' || RelatedKey FROM MediaRelation ORDER BY 1);");
  }
};

TEST_F(UpdaterReadAgainTest, ItemsOfEarlierReadersAreReadAgainInPlace) {
  Put("song.mp3", "a.mp3");
  Put("notag.mp3", "sub/b.mp3");
  Put("clip.mp4", "sub/Movie.mp4");
  Put("clip.srt", "sub/movie.srt");
  Put("exif.jpg", "c.jpg");
  Write("list.m3u", "a.mp3\nsub/b.mp3\nc.jpg\n");
  AgeAll();
  TamarelUpdaterSettings theSettings;
  theSettings.mfDirModificationDateReliable = true;
  MakeUpdater(theSettings);
  ShareAndScan();
  const auto theFresh = Items();
  ASSERT_EQ(6u, theFresh.size());
  const std::string theLinks = Links();
  ASSERT_NE(std::string::npos, theLinks.find('>')) << theLinks;
  ASSERT_NE(std::string::npos, theLinks.find('@')) << theLinks;

  // The file as the release before this one left it: no record of the readers, the MP3 facts of the
  // reader of then.
  for (const char* theName : {"a.mp3", "b.mp3"}) AsTheEarlierReaderStoredIt(theName);
  ASSERT_TRUE(Exec("DROP TABLE IF EXISTS MediaReader;"));
  ASSERT_TRUE(mDB->Close());
  ASSERT_TRUE(mDB->Open());
  EXPECT_EQ(54u, mDB->GetVersion());
  const int64_t theUpdateID = mDB->GetSystemUpdateID();
  Start();

  const auto theAfter = Items();
  ASSERT_EQ(theFresh.size(), theAfter.size());
  for (const auto& theFreshRow : theFresh) {
    SCOPED_TRACE(theFreshRow.first);
    const ItemRow& theRow = theAfter.at(theFreshRow.first);
    EXPECT_EQ(theFreshRow.second.mKey, theRow.mKey);
    EXPECT_EQ(theFreshRow.second.mMetaData, theRow.mMetaData);
    EXPECT_EQ(theFreshRow.second.mTitle, theRow.mTitle);
    EXPECT_EQ(theFreshRow.second.mCPath, theRow.mCPath);
    // Rewritten: a control point that cached the item sees it changed.
    EXPECT_EQ(theUpdateID + 1, theRow.mObjectUpdateID);
  }
  EXPECT_EQ(theLinks, Links());
  EXPECT_EQ(6, Number("SELECT COUNT(*) FROM MediaReader;"));
  // One burst: one SystemUpdateID more.
  EXPECT_EQ(theUpdateID + 1, mDB->GetSystemUpdateID());

  // Read once: the next start reads no file and changes nothing.
  const int theReads = CountLogged("Updating file");
  Start();
  EXPECT_EQ(theReads, CountLogged("Updating file"));
  EXPECT_EQ(theUpdateID + 1, mDB->GetSystemUpdateID());
  for (const auto& theRow : Items()) EXPECT_EQ(theUpdateID + 1, theRow.second.mObjectUpdateID) << theRow.first;

  // The record of an item goes with it.
  fs::remove_all(mMedia / "sub");
  fs::remove(mMedia / "c.jpg");
  Rescan();
  EXPECT_EQ(2u, Items().size());
  EXPECT_EQ(2, Number("SELECT COUNT(*) FROM MediaReader;"));
}

TEST_F(UpdaterReadAgainTest, WhichItemsAreReadAgain) {
  const struct {
    const char* mCase;
    const char* mName;
    bool mfReadAgain;
  } kCases[] = {
      {"stored before items said which readers read them", "before.mp3", true},
      {"read by an older number of its kind's readers", "older.mp3", true},
      {"rewritten by an earlier release since", "rewritten.mp3", true},
      {"read by today's readers", "today.mp3", false},
      {"being uploaded", "uploading.mp3", false},
      {"unreadable now (kept as it is)", "unreadable.mp3", false},
      {"gone from its folder (the rescan's)", "gone.mp3", false},
  };
  for (const auto& c : kCases) Put("song.mp3", std::string("f/") + c.mName);
  AgeAll();
  TamarelUpdaterSettings theSettings;
  theSettings.mfDirModificationDateReliable = true;
  MakeUpdater(theSettings);
  ShareAndScan();
  const auto theBefore = Items();
  ASSERT_EQ(std::size(kCases), theBefore.size());
  const char* kKeyOf = "(SELECT MediaKey FROM MediaItem WHERE Name = %Q)";
  auto theExec = [&](const std::string& aSQL, const char* aName) {
    const std::string theSQL = std::regex_replace(aSQL, std::regex("KEY"), kKeyOf);
    ASSERT_TRUE(Exec(theSQL.c_str(), aName)) << theSQL;
  };
  theExec("DELETE FROM MediaReader WHERE MediaKey = KEY;", "before.mp3");
  theExec("UPDATE MediaReader SET Version = Version - 1 WHERE MediaKey = KEY;", "older.mp3");
  // The earlier release read it again after a change: the row has the file's new date, the record the old one.
  const fs::path theRewritten = mMedia / "f" / "rewritten.mp3";
  Touch(theRewritten, 10);
  ASSERT_TRUE(Exec("UPDATE MediaItem SET DateTime = %lld WHERE Name = 'rewritten.mp3';",
                   static_cast<long long>(TamarelDataBaseUpdater::GetDateTime(theRewritten.c_str()))));
  theExec("DELETE FROM MediaReader WHERE MediaKey = KEY;", "uploading.mp3");
  theExec("UPDATE MediaItem SET Uploading = 1 WHERE MediaKey = KEY;", "uploading.mp3");
  theExec("DELETE FROM MediaReader WHERE MediaKey = KEY;", "unreadable.mp3");
  const fs::path theUnreadable = mMedia / "f" / "unreadable.mp3";
  const auto theDate = fs::last_write_time(theUnreadable);
  WriteBytes(theUnreadable, std::string(4096, 'x'));
  fs::last_write_time(theUnreadable, theDate);
  theExec("DELETE FROM MediaReader WHERE MediaKey = KEY;", "gone.mp3");
  const auto theFolderDate = fs::last_write_time(mMedia / "f");
  fs::remove(mMedia / "f" / "gone.mp3");
  fs::last_write_time(mMedia / "f", theFolderDate);

  const int64_t theUpdateID = mDB->GetSystemUpdateID();
  Start();
  const auto theAfter = Items();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mCase);
    ASSERT_EQ(1u, theAfter.count(c.mName));
    const ItemRow& theRow = theAfter.at(c.mName);
    EXPECT_EQ(theBefore.at(c.mName).mKey, theRow.mKey);
    EXPECT_EQ(c.mfReadAgain ? theUpdateID + 1 : theBefore.at(c.mName).mObjectUpdateID, theRow.mObjectUpdateID);
    EXPECT_EQ(theBefore.at(c.mName).mMetaData, theRow.mMetaData);
  }
  // What could not be read now is tried again at the next start, and only that.
  const std::string theUnread = "Cannot parse file '" + theUnreadable.string();
  EXPECT_EQ(1, CountLogged(theUnread));
  const int theReads = CountLogged("Updating file");
  Start();
  EXPECT_EQ(theReads, CountLogged("Updating file"));
  EXPECT_EQ(2, CountLogged(theUnread));
}

// The look-up at every start reads the date index and the records, never an item's row: its cost stays
// small whatever the size of the items' metadata.
TEST_F(UpdaterReadAgainTest, TheLookUpAtTheStartReadsNoItemRow) {
  Put("song.mp3", "a.mp3");
  Put("exif.jpg", "b.jpg");
  ShareAndScan();
  mUpdater->Terminate();
  mDB->SetHelpers(nullptr, nullptr);
  mUpdater.reset();
  mConfig.mfExplainQueryPlan = true;
  mDB = std::make_unique<TamarelDataBase>(&mConfig, nullptr, nullptr, mfSupportUpload, (mDir / "Resources").c_str());
  ASSERT_TRUE(mDB->Open());
  MakeUpdater(TamarelUpdaterSettings());
  {
    std::lock_guard<std::mutex> theLock(mLogMutex);
    mLog.clear();
  }
  std::vector<int64_t> theKeys;
  ASSERT_TRUE(mUpdater->FindItemsOfOlderReaders(&theKeys));
  EXPECT_TRUE(theKeys.empty());
  // The plan lines follow the statement they explain.
  std::string thePlan;
  bool theFound = false;
  for (const std::string& l : mLog) {
    if (l.find("QUERY PLAN ") != std::string::npos) theFound = l.find("JOIN MediaReader") != std::string::npos;
    else if (theFound) thePlan += l;
  }
  EXPECT_NE(std::string::npos, thePlan.find("SCAN M USING COVERING INDEX DateTime")) << thePlan;
  EXPECT_NE(std::string::npos, thePlan.find("SEARCH R USING INTEGER PRIMARY KEY")) << thePlan;
}

// A request that comes while items are read again runs first; the reading goes on after it, in the
// same burst.
TEST_F(UpdaterReadAgainTest, ARequestInTheMiddleRunsFirst) {
  TamarelUpdaterSettings theSettings;
  theSettings.mfDirModificationDateReliable = true;
  MakeUpdater(theSettings);
  ShareAndScan();
  // The first item in key order is one whose reading asks for a request (a file the parsers then
  // cannot read: kept as it is).
  for (const char* theName : {"a.mp3", "b.mp3", "c.mp3"}) Put("song.mp3", theName);
  const fs::path theStop = Write("x.stop", "stop");
  AgeAll();
  const int64_t theRoot = Number("SELECT ContainerKey FROM ContainerItem WHERE ParentKey ISNULL AND RootKey != 0;");
  ASSERT_TRUE(Exec("INSERT INTO MediaItem(Name, Title, MediaType, RootKey, ParentKey, DateTime, MetaData, CPath, Shared) "
                   "SELECT 'x.stop', 'x', 2, RootKey, ContainerKey, %lld, '', CPath, 1 FROM ContainerItem WHERE "
                   "ContainerKey = %lld;",
                   static_cast<long long>(TamarelDataBaseUpdater::GetDateTime(theStop.c_str())),
                   static_cast<long long>(theRoot)));
  Rescan();
  ASSERT_FALSE(mInterrupting->mfFired);
  ASSERT_TRUE(Exec("DELETE FROM MediaReader;"));
  const auto theBefore = Items();
  ASSERT_EQ(4u, theBefore.size());
  mInterrupting->mOnFire = [this] {
    Put("song.mp3", "asked.mp3");
    ASSERT_TRUE(mDB->UpdatePath(SharedPath().c_str()));
  };
  const int64_t theUpdateID = mDB->GetSystemUpdateID();
  Start();
  EXPECT_TRUE(mInterrupting->mfFired);
  const auto theAfter = Items();
  ASSERT_EQ(1u, theAfter.count("asked.mp3"));
  for (const char* theName : {"a.mp3", "b.mp3", "c.mp3"}) {
    EXPECT_EQ(theBefore.at(theName).mKey, theAfter.at(theName).mKey) << theName;
    EXPECT_EQ(theUpdateID + 1, theAfter.at(theName).mObjectUpdateID) << theName;
  }
  // Looked up twice: before the request and after it.
  EXPECT_EQ(2, CountLogged("items were read by older readers"));
  EXPECT_EQ(theUpdateID + 1, mDB->GetSystemUpdateID());
}

}  // namespace
