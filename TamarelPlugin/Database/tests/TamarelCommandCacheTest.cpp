// The command cache: position in the container tree, flush rules, and what each command writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "TamarelCommandCache.h"
#include "TamarelFakes.h"
#include "TamarelTestDB.h"
#include "yrLog.h"

namespace {

namespace fs = std::filesystem;

// Gives each test its own folder, opened database and command cache, so rows and keys from one
// test can't leak into another. The tests queue work through mCache, flush it, then read the
// tables back through mDB; nothing queued shows in a table before a flush performs it.
class CommandCacheTest : public ::testing::Test {
protected:
  void SetUp() override {
    yrLog_SetLevel(0);
    mDir = FreshTestFolder("tamarelcache");
    mConfig.mDataBasePath = (mDir / "db").c_str();
    mDB = std::make_unique<TamarelDataBase>(&mConfig, nullptr, nullptr, false, (mDir / "Resources").c_str());
    ASSERT_TRUE(mDB->Open());
    // The second argument is the size limit. FlushRules builds a text of exactly 128 * 1024
    // characters to reach it, so the two values must change together.
    mCache = std::make_unique<TamarelCommandCache>(mDB.get(), 128 * 1024);
    mInfo.mRootKey = 1;
  }
  void TearDown() override {
    // The cache was given a raw pointer to the database, so it goes first; the database in turn
    // goes before the folder holding its file is deleted.
    mCache.reset();
    mDB.reset();
    yrLog_SetLevel(3);
    fs::remove_all(mDir);
  }
  // Runs straight on the database without passing through the queue, so seeded rows and triggers
  // are in place before the next flush.
  template <class... T> bool Exec(const char* aFormat, T... anArgs) {
    return yrSQLiteQuery::Execute(mDB.get(), nullptr, aFormat, anArgs...);
  }
  std::string Text(const char* aSQL) { return QueryText(mDB.get(), aSQL); }
  // Queues one file of shared folder 1 (mInfo.mRootKey), using the name as title too. The key
  // behind aKey is filled in during the flush, so the variable must live until then.
  void AddFile(const char* aName, int64_t* aKey = nullptr, const char* aDate = "2010-03-05T00:00:00") {
    mCache->Cache_AddFile(aName, aName, 2, mInfo, true, 1, 1000, aDate, "meta", 3, aKey, false);
  }

  fs::path mDir;
  FakeConfig mConfig;
  std::unique_ptr<TamarelDataBase> mDB;
  std::unique_ptr<TamarelCommandCache> mCache;
  TamarelDataBaseUpdaterInfo mInfo;
};

TEST_F(CommandCacheTest, PositionFollowsTheWalk) {
  // The last number becomes the current container and the ones before it the stack of parents,
  // above a bottom entry of 0. This takes effect without a flush, and the path is held without its
  // closing comma, which the stored CPath has again.
  mCache->Cache_SetContainerPath(",5,12,");
  EXPECT_EQ(12, mCache->GetState().mContainerKey);
  EXPECT_EQ((std::vector<int64_t>{0, 5}), mCache->GetState().mContainer);
  EXPECT_STREQ(",5,12", mCache->GetState().mCPath.c_str());
  // Starting from -1 shows that queueing itself writes the 0; the real key replaces it in the
  // flush.
  int64_t theKey = -1;
  AddFile("a.mp3", &theKey);
  EXPECT_EQ(0, theKey);  // known once performed
  // Leaves container 12 for 5. The file was queued earlier, so it still gets 12 as its parent
  // although the flush comes after this call.
  mCache->Cache_FolderAdded();
  EXPECT_TRUE(mCache->Flush(true));
  EXPECT_NE(0, theKey);
  EXPECT_EQ(theKey, mCache->GetState().mMediaKey);
  EXPECT_EQ("12|,5,12,", Text("SELECT ParentKey || '|' || CPath FROM MediaItem WHERE Name = 'a.mp3';"));
  EXPECT_EQ(5, mCache->GetState().mContainerKey);
  EXPECT_STREQ(",5", mCache->GetState().mCPath.c_str());

  // A shared folder's top container, then one folder inside it, then back out.
  mCache->Cache_ResetContainerPath();
  // The final true marks a top container, stored with a NULL parent and a path made of its own key
  // alone. The expected 23 shows that a freshly opened database numbers new containers from there,
  // so 24 and 25 follow by order of creation.
  mCache->Cache_AddFolder("top", mInfo, true, 1, true);
  mCache->Cache_AddFolder("sub", mInfo, true, 1, false);
  AddFile("b.mp3");
  mCache->Cache_FolderAdded();
  int64_t theCreated = -1;
  // By now "sub" has been left, so the parent is 23. Creating a container also enters it: of the
  // two Cache_FolderAdded calls below, the first goes from 25 back to 23 and the second from 23 to
  // 0.
  mCache->Cache_CreateContainer("/m/top/new", "new", &theCreated, mInfo, false, 1);
  mCache->Cache_FolderAdded();
  mCache->Cache_FolderAdded();
  EXPECT_TRUE(mCache->Flush(true));
  EXPECT_EQ("23|NULL|,23,", Text("SELECT ContainerKey || '|' || IFNULL(ParentKey, 'NULL') || '|' || CPath FROM "
                                 "ContainerItem WHERE Name = 'top';"));
  EXPECT_EQ("24|23|,23,24,", Text("SELECT ContainerKey || '|' || ParentKey || '|' || CPath FROM ContainerItem WHERE "
                                  "Name = 'sub';"));
  EXPECT_EQ("24|,23,24,", Text("SELECT ParentKey || '|' || CPath FROM MediaItem WHERE Name = 'b.mp3';"));
  EXPECT_EQ(25, theCreated);
  EXPECT_EQ("23|,23,25,|0", Text("SELECT ParentKey || '|' || CPath || '|' || Shared FROM ContainerItem WHERE Name = 'new';"));
  EXPECT_EQ(0, mCache->GetState().mContainerKey);
  EXPECT_STREQ("", mCache->GetState().mCPath.c_str());
  // Leaving more folders than were entered is reported and changes nothing.
  mCache->PopContainerKey();
  EXPECT_EQ(0, mCache->GetState().mContainerKey);
}

TEST_F(CommandCacheTest, FlushRules) {
  // Set to true beforehand so that the check proves Flush writes false. The return value tells of
  // success, while this flag tells whether commands were run; an empty queue gives true and false.
  bool theFlushed = true;
  EXPECT_TRUE(mCache->Flush(false, &theFlushed));
  EXPECT_FALSE(theFlushed);
  EXPECT_TRUE(mCache->Flush(true, &theFlushed));  // an empty queue, even forced
  EXPECT_FALSE(theFlushed);

  mCache->Cache_SetContainerPath(",5,");
  AddFile("one.mp3");
  // The total of 15 is below the 19 characters of the date alone, so the size is not the sum of
  // all the text passed in.
  EXPECT_EQ(4u + 7u + 4u, mCache->GetCurrentCacheSize());
  EXPECT_TRUE(mCache->Flush(false, &theFlushed));
  EXPECT_FALSE(theFlushed);
  // Setting the path did not add to the queue; the file is the one command waiting.
  EXPECT_EQ(1u, mCache->GetCommandCount());
  EXPECT_EQ("0", Text("SELECT COUNT(*) FROM MediaItem;"));
  // One large text reaches the limit: the next unforced flush runs everything in order.
  const std::string theBig(128 * 1024, 'm');
  // The metadata text counts towards the size and is as long as the whole limit. The null date
  // must end up as SQL NULL, which typeof checks below.
  mCache->Cache_AddFile("two.mp3", "two", 2, mInfo, true, 1, 1000, nullptr, theBig.c_str(), 0, nullptr, false);
  EXPECT_TRUE(mCache->Flush(false, &theFlushed));
  EXPECT_TRUE(theFlushed);
  EXPECT_EQ(0u, mCache->GetCommandCount());
  EXPECT_EQ(0u, mCache->GetCurrentCacheSize());
  EXPECT_EQ("one.mp3,two.mp3", Text("SELECT group_concat(Name) FROM (SELECT Name FROM MediaItem ORDER BY MediaKey);"));
  EXPECT_EQ("null", Text("SELECT typeof(PublishedDate) FROM MediaItem WHERE Name = 'two.mp3';"));
}

TEST_F(CommandCacheTest, AFailedAddTakesTheWholeBatchBack) {
  // RAISE(ABORT) undoes just the refused INSERT and leaves the transaction open, so the loss of
  // good.mp3 can only come from the cache rolling back the batch.
  ASSERT_TRUE(Exec("CREATE TRIGGER Refuse BEFORE INSERT ON MediaItem WHEN NEW.Name = 'bad.mp3' "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  mCache->Cache_SetContainerPath(",5,");
  AddFile("good.mp3");
  mCache->Cache_AddFileAttribute(1, 2, "Artist", "", nullptr);
  AddFile("bad.mp3");
  mCache->Cache_AddFileAttribute(1, 2, "Other", "", nullptr);
  AddFile("after.mp3");
  EXPECT_FALSE(mCache->Flush(true));
  // The queue is emptied on failure as well, so the batch is not retried: after.mp3 is missing
  // from the final result, which holds next.mp3 alone.
  EXPECT_EQ(0u, mCache->GetCommandCount());
  // The batch is one transaction: nothing of it stays, the good file before the failure included.
  EXPECT_EQ("0", Text("SELECT COUNT(*) FROM MediaItem;"));
  EXPECT_EQ("0", Text("SELECT COUNT(*) FROM MediaAttribute;"));
  // A failure of any other command is only logged; the batch goes on.
  mCache->Cache_RemoveFolder(9, "");  // refused: an empty prefix would match everything
  AddFile("next.mp3");
  EXPECT_TRUE(mCache->Flush(true));
  EXPECT_EQ("next.mp3", Text("SELECT group_concat(Name) FROM MediaItem;"));
}

// Seeds rows with fixed keys, then checks three batches in turn. Each batch works on what the
// previous one left, so the order of the blocks matters.
TEST_F(CommandCacheTest, RemovalsUpdatesAndRelations) {
  // Shared folder 1: container 30 ",30," > 31 ",30,31," > 32 ",30,31,32,"; sibling 310 ",30,310,".
  ASSERT_TRUE(Exec("INSERT INTO SharedFolderMaintenance(RootKey, Path, State, ParentalLock) VALUES (1, '/m/', 3, 0), "
                   "(2, '/n/', 3, 0);"));
  ASSERT_TRUE(Exec("INSERT INTO ContainerItem(ContainerKey, ParentKey, RootKey, Name, CPath, Shared) VALUES "
                   "(30, NULL, 1, 'm', ',30,', 1), (31, 30, 1, 'a', ',30,31,', 1), (32, 31, 1, 'b', ',30,31,32,', 1), "
                   "(310, 30, 1, 'c', ',30,310,', 1), (40, NULL, 2, 'n', ',40,', 1);"));
  ASSERT_TRUE(Exec("INSERT INTO MediaItem(MediaKey, Name, RootKey, ParentKey, MediaType, CPath, Shared) VALUES "
                   "(1, 'x', 1, 31, 3, ',30,31,', 1), (2, 'y', 1, 32, 5, ',30,31,32,', 1), "
                   "(3, 'z', 1, 310, 2, ',30,310,', 1), (4, 'w', 2, 40, 2, ',40,', 1);"));
  ASSERT_TRUE(Exec("INSERT INTO MediaAttribute(MediaKey, RootKey, MediaType, Creator) VALUES (1, 1, 3, 'a'), "
                   "(3, 1, 2, 'c'), (4, 2, 2, 'd');"));
  // The first key of each call gets Relations = 1, here 3 and 1, while 4 and 2 stay unmarked. Both
  // relations share the last argument 5, by which Cache_DeleteRelation later removes them.
  mCache->Cache_AddRelation(3, 4, 5);
  mCache->Cache_AddRelation(1, 2, 5);
  // The path comes without a closing comma, yet it must match ",30,31," and ",30,31,32," but not
  // ",30,310,". A plain prefix comparison would change container 310 and file 3 too.
  mCache->Cache_SetShared(",30,31", 0, false);
  // Selects by root key: the lock has to reach shared folder 2, its container 40 and its file 4.
  mCache->Cache_SetParentalLock(2, true);
  mCache->Cache_AddPlaylistItem(1, 3, 4, 0);
  mCache->Cache_AddPlaylistItem(1, 7, 4, 1);
  // Deletes by playlist key, the second argument of Cache_AddPlaylistItem, so 3 remains. Passing
  // 0, as the next batch does, empties the table.
  mCache->Cache_DeletePlaylistItem(7);
  ASSERT_TRUE(mCache->Flush(true));
  EXPECT_EQ("1,3", Text("SELECT group_concat(MediaKey) FROM (SELECT MediaKey FROM MediaItem WHERE Relations = 1 ORDER BY 1);"));
  EXPECT_EQ("31,32", Text("SELECT group_concat(ContainerKey) FROM (SELECT ContainerKey FROM ContainerItem WHERE Shared = 0 "
                          "ORDER BY 1);"));
  EXPECT_EQ("1,2", Text("SELECT group_concat(MediaKey) FROM (SELECT MediaKey FROM MediaItem WHERE Shared = 0 ORDER BY 1);"));
  EXPECT_EQ("4", Text("SELECT group_concat(MediaKey) FROM MediaItem WHERE ParentalLock = 1;"));
  EXPECT_EQ("40|2", Text("SELECT group_concat(ContainerKey) || '|' || (SELECT group_concat(RootKey) FROM "
                         "SharedFolderMaintenance WHERE ParentalLock = 1) FROM ContainerItem WHERE ParentalLock = 1;"));
  EXPECT_EQ("3", Text("SELECT group_concat(PlaylistKey) FROM Playlist;"));

  // Container 31 goes with 32 and their files; the sibling 310, whose CPath starts with ",30,31" too, stays.
  mCache->Cache_RemoveFolder(31, ",30,31");
  mCache->Cache_DeleteRelation(5);
  mCache->Cache_UpdateFile(2, 3, "Zed", 9, 5000, "2010-03-05", "m2", "z.mp3");
  // No media key is passed: the attributes go to the file handled just before, here 3 from
  // Cache_UpdateFile. Its former Creator 'c' gives way to NULL, since empty text is stored as
  // NULL.
  mCache->Cache_AddFileAttribute(1, 2, "", "Jazz", "");
  mCache->Cache_UpdateUploadedInfo(4, "up", 6000);
  mCache->Cache_ResetParentalLock();
  mCache->Cache_DeletePlaylistItem(0);
  ASSERT_TRUE(mCache->Flush(true));
  // The lower bound keeps containers that the test did not seed out of the result; new keys start
  // at 23 in a fresh database.
  EXPECT_EQ("30,40,310", Text("SELECT group_concat(ContainerKey) FROM (SELECT ContainerKey FROM ContainerItem WHERE "
                              "ContainerKey >= 30 ORDER BY 1);"));
  EXPECT_EQ("3,4", Text("SELECT group_concat(MediaKey) FROM (SELECT MediaKey FROM MediaItem ORDER BY 1);"));
  EXPECT_EQ("3:NULL:Jazz,4:d:NULL", Text("SELECT group_concat(R) FROM (SELECT MediaKey || ':' || IFNULL(Creator, 'NULL') "
                                         "|| ':' || IFNULL(Genre, 'NULL') AS R FROM MediaAttribute ORDER BY MediaKey);"));
  EXPECT_EQ("0", Text("SELECT COUNT(*) FROM MediaRelation;"));
  EXPECT_EQ("0", Text("SELECT SUM(Relations) FROM MediaItem;"));
  // Dates are stored as Julian day numbers. These days begin at noon, so midnight of 2010-03-05 is
  // 2455260.5, a real rather than a text.
  EXPECT_EQ("z.mp3|Zed|9|5000|real|2455260.5|m2", Text("SELECT Name || '|' || Title || '|' || ObjectUpdateID || '|' || "
                                                       "DateTime || '|' || typeof(PublishedDate) || '|' || PublishedDate "
                                                       "|| '|' || MetaData FROM MediaItem WHERE MediaKey = 3;"));
  EXPECT_EQ("up|6000", Text("SELECT MetaData || '|' || DateTime FROM MediaItem WHERE MediaKey = 4;"));
  // SUM over no rows is NULL and would make the whole sum NULL, so a result of 0 also shows that
  // all three tables still have rows.
  EXPECT_EQ("0", Text("SELECT (SELECT SUM(ParentalLock) FROM MediaItem) + (SELECT SUM(ParentalLock) FROM ContainerItem) + "
                      "(SELECT SUM(ParentalLock) FROM SharedFolderMaintenance);"));
  EXPECT_EQ("0", Text("SELECT COUNT(*) FROM Playlist;"));

  mCache->Cache_RemoveSharedFolder(2);
  // Empties the shared folder table, including the row of folder 1, but leaves the attributes of
  // file 3 in place. Those of file 4 went with shared folder 2.
  mCache->Cache_SuppressSharedFolders();
  ASSERT_TRUE(mCache->Flush(true));
  EXPECT_EQ("0|0|0", Text("SELECT (SELECT COUNT(*) FROM MediaItem WHERE RootKey = 2) || '|' || (SELECT COUNT(*) FROM "
                          "ContainerItem WHERE RootKey = 2) || '|' || (SELECT COUNT(*) FROM SharedFolderMaintenance);"));
  EXPECT_EQ("3", Text("SELECT group_concat(MediaKey) FROM MediaAttribute;"));
}

}  // namespace
