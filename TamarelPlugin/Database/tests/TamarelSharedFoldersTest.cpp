// The shared-folder API: normalisation, parents and children, state revival and removal, duplicate
// requests, listing, locks and media counts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TamarelFakes.h"
#include "TamarelTestDB.h"
#include "yrLog.h"

namespace {

namespace fs = std::filesystem;

// Runs the shared-folder calls of a real TamarelDataBase, opened in a folder of its own for each
// test, and checks what they leave behind. The helpers read SharedFolderMaintenance and
// SpecialOperation back with plain SQL, so a test sees the stored rows and not just the return
// values. SetState puts a folder into the state a case needs, and the mWakes counter of the fake
// updater tells whether a call woke it.
class SharedFoldersTest : public ::testing::Test {
protected:
  // The path must be in the config before Open, and a failed Open ends SetUp early: GoogleTest
  // then skips the test body but still calls TearDown.
  void SetUp() override {
    yrLog_SetLevel(1);
    mDir = FreshTestFolder("tamarelshared");
    mConfig.mDataBasePath = (mDir / "db").c_str();
    mConfig.mSynchronous = 0;
    mDB = std::make_unique<TamarelDataBase>(&mConfig, nullptr, nullptr, false, (mDir / "Resources").c_str());
    ASSERT_TRUE(mDB->Open());
    mDB->SetHelpers(&mUpdater, nullptr);
  }
  void TearDown() override {
    // The database goes first, since its files lie in mDir.
    mDB.reset();
    fs::remove_all(mDir);
  }
  // The arguments pass through C varargs, so each must have exactly the type its format names,
  // hence the cast for %llu further down.
  template <class... T> bool Exec(const char* aFormat, T... anArgs) {
    return yrSQLiteQuery::Execute(mDB.get(), nullptr, aFormat, anArgs...);
  }
  // "path:state" of every folder row, by path.
  std::vector<std::string> Folders() {
    std::vector<std::string> theRows;
    auto theCursor = yrSQLiteQuery::ExecuteCursor(mDB.get(), nullptr,
                                                  "SELECT Path, State FROM SharedFolderMaintenance ORDER BY Path;");
    // A query that gives no cursor yields an empty list, the same as an empty table.
    while (theCursor && theCursor->Next())
      theRows.push_back(std::string(theCursor->GetField(0)) + ":" + theCursor->GetField(1));
    return theRows;
  }
  std::vector<std::string> Operations() {
    std::vector<std::string> theRows;
    auto theCursor = yrSQLiteQuery::ExecuteCursor(
        mDB.get(), nullptr, "SELECT Name, ParameterStr1, ParameterInt1 FROM SpecialOperation ORDER BY OperationKey;");
    while (theCursor && theCursor->Next())
      theRows.push_back(std::string(theCursor->GetField(0)) + "|" + theCursor->GetField(1) + "|" + theCursor->GetField(2));
    return theRows;
  }
  // The path is compared as stored, so it needs its closing slash; %Q quotes it as an SQL literal.
  uint64_t RootKey(const char* aPath) {
    yruint64 theKey = 0;
    mDB->GetUInt64At(&theKey, 0, "SELECT RootKey FROM SharedFolderMaintenance WHERE Path = %Q;", aPath);
    return theKey;
  }
  void SetState(const char* aPath, int aState) {
    ASSERT_TRUE(Exec("UPDATE SharedFolderMaintenance SET State=%d WHERE Path = %Q;", aState, aPath));
  }

  fs::path mDir;
  FakeConfig mConfig;
  FakeUpdater mUpdater;
  // Declared last and so destroyed first, while the config and updater it was given pointers to
  // still exist.
  std::unique_ptr<TamarelDataBase> mDB;
};

TEST_F(SharedFoldersTest, PathsAreNormalisedAndEmptyIsRefused) {
  EXPECT_TRUE(mDB->AddSharedFolder("C:\\a\\b"));
  EXPECT_TRUE(mDB->AddSharedFolder("/m/a"));
  // Backslashes turn into slashes, a closing slash is added and a new row starts in state 1. "/"
  // sorts before "C" in byte order.
  EXPECT_EQ((std::vector<std::string>{"/m/a/:1", "C:/a/b/:1"}), Folders());
  // An empty path would lie above every folder and unshare them all.
  EXPECT_FALSE(mDB->AddSharedFolder(""));
  EXPECT_FALSE(mDB->AddSharedFolder(nullptr));
  EXPECT_FALSE(mDB->RemoveSharedFolder(""));
  EXPECT_EQ(2u, Folders().size());
}

TEST_F(SharedFoldersTest, ParentsAndChildrenByPlainPrefix) {
  ASSERT_TRUE(mDB->AddSharedFolder("/m/a/"));
  SetState("/m/a/", 3);
  // Inside a shared folder: nothing to add, the updater runs once.
  EXPECT_TRUE(mDB->AddSharedFolder("/m/a/b/"));
  EXPECT_EQ((std::vector<std::string>{"/m/a/:3"}), Folders());
  EXPECT_EQ((std::vector<std::string>{"DummyUpdate||0"}), Operations());

  ASSERT_TRUE(mDB->AddSharedFolder("/m/b/"));
  SetState("/m/b/", 3);
  // Pattern characters in a name mean nothing: "[Live]" is not a character class.
  ASSERT_TRUE(mDB->AddSharedFolder("/n/Best [Live]/"));
  // Read as a pattern, "/n/Best [Live]/" would cover "/n/Best L/", which would then count as
  // inside a shared folder and get no row.
  ASSERT_TRUE(mDB->AddSharedFolder("/n/Best L/"));
  SetState("/n/Best L/", 3);
  EXPECT_TRUE(mDB->AddSharedFolder("/n/Best [Live]/x/"));  // its parent is pending add: still a parent
  EXPECT_TRUE(mDB->AddSharedFolder("/m/"));
  // The new parent takes over: both folders below it go from 3 to 5, as a removal would do, while
  // those under /n/ keep their states.
  EXPECT_EQ((std::vector<std::string>{"/m/:1", "/m/a/:5", "/m/b/:5", "/n/Best L/:3", "/n/Best [Live]/:1"}), Folders());
}

// Adding undoes a pending removal (5 to 3, 6 to 4, 7 to 2) and leaves states 0 to 4 alone.
// Removing deletes the row only in state 1, and repeating it in states 5 to 7 changes nothing.
TEST_F(SharedFoldersTest, AddRevivesAndRemoveFollowsTheStateRule) {
  // State before -> after AddSharedFolder, and after RemoveSharedFolder ("gone": row deleted).
  struct Case {
    int mState;
    const char* mAfterAdd;
    const char* mAfterRemove;
    bool mfWakes;  // the removal woke the updater
  } const kCases[] = {
      {0, "/f/:0", "/f/:5", true},  {1, "/f/:1", "gone", false},  {2, "/f/:2", "/f/:7", false},
      {3, "/f/:3", "/f/:5", true},  {4, "/f/:4", "/f/:6", false}, {5, "/f/:3", "/f/:5", false},
      {6, "/f/:4", "/f/:6", false}, {7, "/f/:2", "/f/:7", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mState);
    ASSERT_TRUE(Exec("DELETE FROM SharedFolderMaintenance;"));
    // Inserted directly, because an add would start the row in state 1. The path has the
    // normalised form that "/f" is turned into.
    ASSERT_TRUE(Exec("INSERT INTO SharedFolderMaintenance(Path, State, ParentalLock) VALUES ('/f/', %d, 0);", c.mState));
    EXPECT_TRUE(mDB->AddSharedFolder("/f"));
    EXPECT_EQ(std::vector<std::string>{c.mAfterAdd}, Folders());
    // The add may have changed the state: case 5 is now 3, and a removal from 3 would wake the
    // updater where one from 5 must not.
    SetState("/f/", c.mState);
    // Read after the add, so that only wakes from the removal count.
    const int theWakes = mUpdater.mWakes;
    EXPECT_TRUE(mDB->RemoveSharedFolder("/f"));
    const std::vector<std::string> theRows = Folders();
    EXPECT_EQ(c.mAfterRemove, theRows.empty() ? std::string("gone") : theRows[0]);
    // Only a folder whose content must go wakes the updater.
    EXPECT_EQ(c.mfWakes ? theWakes + 1 : theWakes, mUpdater.mWakes.load());
  }
  // Removing a folder that was never shared succeeds too.
  EXPECT_TRUE(mDB->RemoveSharedFolder("/never/"));
}

TEST_F(SharedFoldersTest, RequestsAreQueuedOnce) {
  ASSERT_TRUE(mDB->AddSharedFolder("/m/a/"));
  SetState("/m/a/", 3);
  const uint64_t theRoot = RootKey("/m/a/");
  EXPECT_TRUE(mDB->UpdatePath("/m/a/x"));
  EXPECT_TRUE(mDB->UpdatePath("/m/a/x/"));
  EXPECT_TRUE(mDB->SetShared("/m/a/y.mp3", true));
  EXPECT_TRUE(mDB->SetShared("/m/a/y.mp3", true));
  // The same path with the other flag is a different request and gets its own row.
  EXPECT_TRUE(mDB->SetShared("/m/a/y.mp3", false));
  EXPECT_TRUE(mDB->ResetParentalLock());
  EXPECT_TRUE(mDB->ResetParentalLock());
  EXPECT_TRUE(mDB->SetSharedFolderParentalLock("/m/a", true));
  EXPECT_TRUE(mDB->SetSharedFolderParentalLock("/m/a/", true));
  EXPECT_FALSE(mDB->SetSharedFolderParentalLock("/m/a/b/", true));  // not exactly a shared folder
  const std::string theClear = (mDir / "x").string() + "/";
  fs::create_directories(theClear);
  EXPECT_TRUE(mDB->RebuildDatabase(true, theClear.c_str()));
  EXPECT_TRUE(mDB->RebuildDatabase(true, theClear.c_str()));
  // These succeed but add no row: the rebuild already waiting keeps its folder and its 1.
  EXPECT_TRUE(mDB->RebuildDatabase(false, ""));
  EXPECT_TRUE(mDB->RebuildDatabase(false, ""));
  // The lock request carries the folder's root key as its number and leaves the text empty.
  const std::string theLock = "AddParentalLock||" + std::to_string(theRoot);
  // A path that does not exist (yet) is taken as a folder.
  EXPECT_EQ((std::vector<std::string>{"UpdatePath|/m/a/x/|0", "SetShared|/m/a/y.mp3/|1", "SetShared|/m/a/y.mp3/|0",
                                      "ResetParentalLock||0", theLock, "RebuildDatabase|" + theClear + "|1"}),
            Operations());
}

TEST_F(SharedFoldersTest, ListsLocksAndCounts) {
  EXPECT_EQ("", mDB->GetSharedFolders(false));
  ASSERT_TRUE(mDB->AddSharedFolder("/m/b/"));
  ASSERT_TRUE(mDB->AddSharedFolder("/m/a/"));
  ASSERT_TRUE(mDB->AddSharedFolder("/m/c/"));
  // State 5 is a folder on its way out, so neither list below shows it.
  SetState("/m/c/", 5);
  ASSERT_TRUE(Exec("UPDATE SharedFolderMaintenance SET ParentalLock=1 WHERE Path = '/m/b/';"));
  // Sorted by path although /m/b/ was added first; each field ends with "|", the last one
  // included.
  EXPECT_EQ("/m/a/|/m/b/|", mDB->GetSharedFolders(false));
  EXPECT_EQ("/m/a/|0|/m/b/|1|", mDB->GetSharedFolders(true));
  // Here the path is normalised, so the missing slash does no harm.
  EXPECT_TRUE(mDB->IsLockSharedFolder("/m/b"));
  EXPECT_FALSE(mDB->IsLockSharedFolder("/m/a/"));
  EXPECT_FALSE(mDB->IsLockSharedFolder("/m/"));

  EXPECT_EQ("0,0,0,0", mDB->GetSharedMediaCount(""));
  // An unknown folder gives an empty text, unlike the zeros of a library without items.
  EXPECT_EQ("", mDB->GetSharedMediaCount("/unknown/"));
  const uint64_t theA = RootKey("/m/a/"), theB = RootKey("/m/b/");
  // Types 1-4 counted when shared; subtitles (5) and hidden items are not.
  const struct {
    uint64_t mRoot;
    int mType;
    int mShared;
  } kRows[] = {{theA, 1, 1}, {theA, 2, 1}, {theA, 2, 1}, {theA, 3, 0}, {theB, 3, 1}, {theB, 4, 1}, {theB, 5, 1}};
  for (const auto& r : kRows)
    ASSERT_TRUE(Exec("INSERT INTO MediaItem(Name, MediaType, RootKey, ParentKey, CPath, Shared) VALUES ('n', %d, %llu, 1, "
                     "',1,', %d);",
                     r.mType, static_cast<unsigned long long>(r.mRoot), r.mShared));
  // Null covers all folders: one of type 1, two of type 2, then one each of types 3 and 4, both
  // from /m/b/, as the type 3 item of /m/a/ is not shared.
  EXPECT_EQ("1,2,1,1", mDB->GetSharedMediaCount(nullptr));
  EXPECT_EQ("1,2,0,0", mDB->GetSharedMediaCount("/m/a/"));
  EXPECT_EQ("0,0,1,1", mDB->GetSharedMediaCount("/m/b/"));
  EXPECT_EQ("", mDB->GetSharedMediaCount("/m/b"));  // taken as given, not normalised
}

}  // namespace
