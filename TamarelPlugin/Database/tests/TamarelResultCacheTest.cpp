// The folder snapshot of a rescan: pops by name, uploads, leftovers.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "TamarelFakes.h"
#include "TamarelResultCache.h"
#include "TamarelTestDB.h"
#include "yrLog.h"

namespace {

namespace fs = std::filesystem;

// The fixture fills a small folder tree by SQL, without any scan, and each test loads one folder
// of it into a TamarelResultCache. Popping by name takes a row out of the snapshot, and the
// GetNext calls hand out whatever has not been popped. A row can therefore be had once by either
// way, and a second look needs a new CacheContainer.
class ResultCacheTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The level set here outlasts the test, so TearDown puts 3 back.
    yrLog_SetLevel(0);
    mDir = FreshTestFolder("tamarelresult");
    mConfig.mDataBasePath = (mDir / "db").c_str();
    mDB = std::make_unique<TamarelDataBase>(&mConfig, nullptr, nullptr, false, (mDir / "Resources").c_str());
    ASSERT_TRUE(mDB->Open());
    // Folder 30 holds folders 31 ("sub") and 32 ("sub", a second row of that name), files "song.mp3"
    // (uploading), "a.jpg" twice and "it's.srt"; folder 33 is empty.
    ASSERT_TRUE(yrSQLiteQuery::Execute(mDB.get(), nullptr,
                                       "INSERT INTO ContainerItem(ContainerKey, ParentKey, RootKey, Name, DateTime, CPath, "
                                       "Shared) VALUES (30, NULL, 1, 'top', 1, ',30,', 1), (31, 30, 1, 'sub', 11, "
                                       "',30,31,', 1), (32, 30, 1, 'sub', 12, ',30,32,', 0), (33, NULL, 2, 'e', 1, ',33,', 1);"));
    ASSERT_TRUE(yrSQLiteQuery::Execute(mDB.get(), nullptr,
                                       "INSERT INTO MediaItem(MediaKey, Name, RootKey, ParentKey, DateTime, CPath, Shared, "
                                       "Uploading, MediaType) VALUES (1, 'song.mp3', 1, 30, 100, ',30,', 1, 1, 2), "
                                       "(2, 'a.jpg', 1, 30, 200, ',30,', 0, 0, 1), (3, 'a.jpg', 1, 30, 300, ',30,', 1, 0, 1), "
                                       "(4, 'it''s.srt', 1, 30, 400, ',30,', 1, 0, 5), (5, 'x.mp3', 1, 31, 1, ',30,31,', 1, 0, 2);"));
  }
  void TearDown() override {
    mDB.reset();
    yrLog_SetLevel(3);
    fs::remove_all(mDir);
  }
  fs::path mDir;
  FakeConfig mConfig;
  std::unique_ptr<TamarelDataBase> mDB;
};

TEST_F(ResultCacheTest, FilesArePoppedByNameAndUploadsByTheirRow) {
  TamarelResultCache theCache(mDB.get());
  ASSERT_TRUE(theCache.CacheContainer(30, false));
  EXPECT_EQ(2u, theCache.GetContainerCount());
  // Direct children alone are loaded: x.mp3 lies in folder 31 and is not among the four.
  EXPECT_EQ(4u, theCache.GetMediaCount());
  TamarelResultCacheData theData;
  // Starts as true to prove that PopFile writes the flag and does not just leave it alone.
  bool theUploading = true;
  EXPECT_TRUE(theCache.PopFile("song.mp3", &theData, &theUploading));
  EXPECT_FALSE(theUploading);
  EXPECT_EQ(1, theData.mKey);
  EXPECT_EQ(100, theData.mDateTime);
  // Two different facts: theUploading tells whether the name asked for ended in ".upload", while
  // mfUploading is the row's own Uploading column. The plain name gives false and true here.
  EXPECT_TRUE(theData.mfUploading);
  EXPECT_EQ(2, theData.mMediaType);
  EXPECT_TRUE(theData.mCPath.IsEmpty());
  EXPECT_FALSE(theCache.PopFile("song.mp3", &theData, &theUploading));  // each row once

  // A fresh snapshot, because the row of song.mp3 has been popped from the first one.
  TamarelResultCache theAgain(mDB.get());
  ASSERT_TRUE(theAgain.CacheContainer(30, false));
  EXPECT_TRUE(theAgain.PopFile("song.mp3.upload", &theData, &theUploading));
  EXPECT_TRUE(theUploading);
  EXPECT_EQ(1, theData.mKey);
  // Names that find no row, including an empty and a null one, are a plain false, and the flag is
  // reset to false even where the name ends in ".upload".
  for (const char* theName : {"song.mp3.UPLOAD", ".upload", "song.mp3upload", "song", "", static_cast<const char*>(nullptr)}) {
    EXPECT_FALSE(theAgain.PopFile(theName, &theData, &theUploading)) << (theName ? theName : "null");
    EXPECT_FALSE(theUploading);
  }
  EXPECT_TRUE(theAgain.PopFile("it's.srt", &theData, &theUploading));
  // Two rows of one name: two pops, then none.
  std::set<int64_t> theKeys;
  while (theAgain.PopFile("a.jpg", &theData, nullptr)) theKeys.insert(theData.mKey);
  // Collected as a set, so the test does not depend on which of the two rows comes first.
  EXPECT_EQ((std::set<int64_t>{2, 3}), theKeys);
  EXPECT_EQ(0u, theAgain.GetMediaCount());
}

TEST_F(ResultCacheTest, LeftoversComeOnceAndContainersOnlyHasNoFiles) {
  TamarelResultCache theCache(mDB.get());
  ASSERT_TRUE(theCache.CacheContainer(30, true));
  TamarelResultCacheData theData;
  EXPECT_FALSE(theCache.PopFile("it's.srt", &theData, nullptr));
  EXPECT_FALSE(theCache.GetNextMedia(&theData));
  std::set<std::string> theLeft;
  // Row 31 renders as key 31, path ",30,31", "+" for shared and date 11, together "31,30,31+11".
  // The path comes without the closing comma that the CPath column has.
  while (theCache.GetNextContainer(&theData))
    theLeft.insert(std::to_string(theData.mKey) + theData.mCPath.str() + (theData.mfShared ? "+" : "-") +
                   std::to_string(theData.mDateTime));
  EXPECT_EQ((std::set<std::string>{"31,30,31+11", "32,30,32-12"}), theLeft);
  EXPECT_FALSE(theCache.GetNextContainer(&theData));

  // The same cache object is loaded again with another folder; the earlier containers-only load
  // does not keep files out of this one.
  ASSERT_TRUE(theCache.CacheContainer(31, false));
  EXPECT_TRUE(theCache.PopFile("x.mp3", &theData, nullptr));
  EXPECT_FALSE(theCache.GetNextMedia(&theData));

  TamarelResultCache theEmpty(mDB.get());
  // An empty folder still loads successfully; emptiness shows only in the pops and GetNext calls
  // returning false.
  ASSERT_TRUE(theEmpty.CacheContainer(33, false));
  EXPECT_FALSE(theEmpty.GetNextContainer(&theData));
  EXPECT_FALSE(theEmpty.GetNextMedia(&theData));
  EXPECT_FALSE(theEmpty.PopContainer("sub", &theData));
}

}  // namespace
