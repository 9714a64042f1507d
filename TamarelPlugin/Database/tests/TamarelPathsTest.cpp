// Paths and files: the key of a path, the folder of a container, upload names, file removal, and
// the start-up clean-up of stale uploads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TamarelFakes.h"
#include "TamarelHelper.h"
#include "TamarelTestDB.h"
#include "yrClock.h"
#include "yrLog.h"
#include "yrMediaInfo.h"
#include "yrPackedData.h"

namespace {

namespace fs = std::filesystem;

void Touch(const fs::path& aPath) { std::ofstream(aPath) << "x"; }

class PathsTest : public ::testing::Test {
protected:
  void SetUp() override {
    yrLog_SetLevel(1);
    mDir = FreshTestFolder("tamarelpaths");
    fs::create_directories(mDir / "share" / "Music");
    fs::create_directories(mDir / "share" / "music");
    fs::create_directories(mDir / "share" / "it's [x]");
    Touch(mDir / "share" / "Music" / "a.mp3");
    Touch(mDir / "share" / "Music" / "new.mp3");
    mConfig.mDataBasePath = (mDir / "db").c_str();
    mDB = std::make_unique<TamarelDataBase>(&mConfig, nullptr, nullptr, false, (mDir / "Resources").c_str());
    ASSERT_TRUE(mDB->Open());
    gFakeEvents.clear();
    mShare = (mDir / "share").string() + "/";
    // share (23) -> Music (24) with a.mp3 and the upload b.mp3, music (25), it's [x] (26).
    ASSERT_TRUE(Exec("INSERT INTO SharedFolderMaintenance(Path, State, ParentalLock) VALUES (%Q, 3, 0);", mShare.c_str()));
    ASSERT_TRUE(Exec("INSERT INTO ContainerItem(ContainerKey, ParentKey, RootKey, Name, CPath, Shared) VALUES "
                     "(23, NULL, 1, 'share', ',23,', 1), (24, 23, 1, 'Music', ',23,24,', 1), "
                     "(25, 23, 1, 'music', ',23,25,', 0), (26, 23, 1, 'it''s [x]', ',23,26,', 1);"));
    ASSERT_TRUE(Exec("INSERT INTO MediaItem(MediaKey, Name, RootKey, ParentKey, CPath, MetaData, Shared, Uploading) "
                     "VALUES (100, 'a.mp3', 1, 24, ',23,24,', 'meta-a', 1, 0), "
                     "(101, 'b.mp3', 1, 24, ',23,24,', 'meta-b', 0, 1);"));
  }
  void TearDown() override {
    mDB.reset();
    yrLog_SetLevel(3);
    fs::remove_all(mDir);
  }
  template <class... T> bool Exec(const char* aFormat, T... anArgs) {
    return yrSQLiteQuery::Execute(mDB.get(), nullptr, aFormat, anArgs...);
  }
  std::string P(const std::string& aRelative) const { return mShare + aRelative; }

  fs::path mDir;
  std::string mShare;
  FakeConfig mConfig;
  std::unique_ptr<TamarelDataBase> mDB;
};

TEST_F(PathsTest, PathInfoFindsRowsByExactNames) {
  struct Case {
    std::string mPath;
    bool mfUpload;
    uint64_t mKey;
    uint64_t mParent;
    bool mfMedia;
    bool mfShared;
    const char* mMetaData;
  } const kCases[] = {
      {P(""), false, 23, 0, false, true, ""},
      {P("Music"), false, 24, 23, false, true, ""},
      {P("music/"), false, 25, 23, false, false, ""},  // not the "Music" row, though LATIN1 calls them equal
      {P("it's [x]"), false, 26, 23, false, true, ""},
      {P("Music/a.mp3"), false, 100, 24, true, true, "meta-a"},
      {P("Music/b.mp3.upload"), true, 101, 24, true, false, "meta-b"},  // no file yet: an upload
      {P("Music/b.mp3.upload"), false, 0, 0, false, false, ""},
      {P("Music/a.mp3.upload"), true, 0, 0, false, false, ""},          // a.mp3 is not uploading
      {P("Music/.upload"), true, 0, 0, false, false, ""},
      {P("Music/new.mp3"), false, 0, 0, false, false, ""},              // on disk, not indexed
      {(mDir / "elsewhere").string(), false, 0, 0, false, false, ""},
      {"", false, 0, 0, false, false, ""},
  };
  for (const Case& c : kCases) {
    uint64_t theRoot = 9, theParent = 9;
    bool theMedia = !c.mfMedia, theShared = !c.mfShared;
    yrCString theMeta;
    uint64_t theKey = mDB->GetPathInfo(c.mPath.c_str(), &theRoot, &theParent, &theMedia, &theMeta, &theShared, c.mfUpload);
    EXPECT_EQ(c.mKey, theKey) << c.mPath;
    if (theKey == 0) continue;
    EXPECT_EQ(1u, theRoot) << c.mPath;
    EXPECT_EQ(c.mParent, theParent) << c.mPath;
    EXPECT_EQ(c.mfMedia, theMedia) << c.mPath;
    EXPECT_EQ(c.mfShared, theShared) << c.mPath;
    EXPECT_STREQ(c.mMetaData, theMeta.c_str()) << c.mPath;
  }
}

// Each level of a path is found by its parent and name through the index made for it, not by reading
// every sibling folder (a music folder holds thousands of artist folders), and so is its file, not by
// reading every file of its folder (a playlist in a flat folder of thousands of songs lists them all).
TEST_F(PathsTest, PathLevelsAreFoundThroughTheNameIndexes) {
  mConfig.mfExplainQueryPlan = true;
  mDB.reset();
  mDB = std::make_unique<TamarelDataBase>(&mConfig, nullptr, nullptr, false, (mDir / "Resources").c_str());
  ASSERT_TRUE(mDB->Open());
  std::vector<std::string> theLog;
  yrLog_SetLevel(kyrLog_Debug);
  yrLog_SetSink([](int, int, const char*, int, const char* aText, void* aLog) {
    static_cast<std::vector<std::string>*>(aLog)->push_back(aText);
  }, &theLog);
  const uint64_t theKey = mDB->GetPathInfo(P("Music/a.mp3").c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, false);
  yrLog_SetSink(nullptr, nullptr);
  EXPECT_EQ(100u, theKey);
  // The plan lines follow the statement they explain.
  std::string theFolderPlan, theFilePlan;
  std::string* thePlan = nullptr;
  for (const std::string& l : theLog) {
    if (l.rfind("QUERY PLAN ", 0) == 0)
      thePlan = l.find("FROM ContainerItem WHERE (ParentKey = ") != std::string::npos ? &theFolderPlan
                : l.find("FROM MediaItem WHERE (ParentKey = ") != std::string::npos  ? &theFilePlan
                                                                                      : nullptr;
    else if (thePlan != nullptr)
      *thePlan += l;
  }
  EXPECT_NE(std::string::npos, theFolderPlan.find("USING INDEX ContainerItem_ParentKey_Name (ParentKey=? AND Name=?)"))
      << theFolderPlan;
  EXPECT_NE(std::string::npos, theFilePlan.find("USING INDEX MediaItem_ParentKey (ParentKey=? AND Name=?)"))
      << theFilePlan;
}

TEST_F(PathsTest, FoldersAndFilesOfKeys) {
  EXPECT_EQ(P("Music/"), mDB->GetPathForContainer(24).GetFullPath().str());
  EXPECT_EQ(P(""), mDB->GetPathForContainer(23).GetFullPath().str());
  EXPECT_EQ(P("it's [x]/"), mDB->GetPathForContainer(26).GetFullPath().str());
  EXPECT_TRUE(mDB->GetPathForContainer(3).IsEmpty());  // a fixed view, no folder
  EXPECT_TRUE(mDB->GetPathForContainer(999).IsEmpty());
  // A parent chain that loops ends with an empty path instead of spinning.
  ASSERT_TRUE(Exec("INSERT INTO ContainerItem(ContainerKey, ParentKey, RootKey, Name) VALUES (40, 41, 1, 'x'), "
                   "(41, 40, 1, 'y');"));
  EXPECT_TRUE(mDB->GetPathForContainer(40).IsEmpty());

  TamarelPathCache theCache;
  EXPECT_EQ(P("Music/a.mp3"), mDB->GetPath(100, true, &theCache).GetFullPath().str());
  EXPECT_EQ(24, theCache.mKey);
  // The cached folder is used as it is for the next item of that folder.
  theCache.mPath = yrPathName("/cached/");
  EXPECT_EQ("/cached/b.mp3", mDB->GetPath(101, true, &theCache).GetFullPath().str());
  EXPECT_EQ(P("music/"), mDB->GetPath(25, false, nullptr).GetFullPath().str());
  EXPECT_TRUE(mDB->GetPath(555, true, nullptr).IsEmpty());
}

TEST_F(PathsTest, UploadsCutByAStopAreResumedOrRemovedAtOpen) {
  // Rows of uploads that stopped with the last run. A resumable one whose partial file is there and whose
  // last bytes came less than 35 minutes ago keeps its row and file and gets its status again, paused
  // after the bytes of its file (what a client reads to resume) and destroyed once idle for 35 minutes.
  // Every other loses its receiving file, row and attribute row; indexed files stay, and so does a file
  // under the name the upload would have taken, which it never wrote.
  const unsigned long long theNow = yrClock_GetWallMs();
  yrMediaInfo theResumable;
  theResumable.SetUInt32("ru", 1);
  theResumable.SetString("mt", "audio/mpeg");
  theResumable.SetString("dl", "DLNA.ORG_PN=MP3");
  theResumable.SetUInt64("fs", 10);
  const std::string theResume = theResumable.Serialize().str();
  const struct Row {
    int mKey;
    const char* mName;
    unsigned long long mAgeMs;
    const char* mMetaData;
    bool mfPartialFile;
    bool mfKept;
  } kRows[] = {
      {101, "b.mp3", 2200000, theResume.c_str(), true, false},   // left too long ago
      {102, "young.mp3", 2000000, theResume.c_str(), true, true},
      {103, "plain.mp3", 1000, "", true, false},                  // not resumable: its client cannot come back
      {104, "lost.mp3", 1000, theResume.c_str(), false, false},  // its partial file is gone
  };
  ASSERT_TRUE(Exec("UPDATE MediaItem SET DateTime = %llu;", theNow - 2200000ULL));
  ASSERT_TRUE(Exec("DELETE FROM MediaItem WHERE MediaKey = 101;"));
  for (const Row& r : kRows) {
    ASSERT_TRUE(Exec("INSERT INTO MediaItem(MediaKey, Name, MediaType, RootKey, ParentKey, CPath, Uploading, DateTime, "
                     "MetaData) VALUES (%d, %Q, 2, 1, 24, ',23,24,', 1, %llu, %Q);",
                     r.mKey, r.mName, theNow - r.mAgeMs, r.mMetaData));
    if (r.mfPartialFile) std::ofstream(mDir / "share" / "Music" / (std::string(r.mName) + ".upload")) << "12345";
  }
  Touch(mDir / "share" / "Music" / "b.mp3");
  // A DVD video with its IFO file, both still receiving.
  yrMediaInfo theDVD(theResumable);
  theDVD.SetUInt32("hi", 1);
  theDVD.SetString("mt", "video/mpeg");
  ASSERT_TRUE(Exec("INSERT INTO MediaItem(MediaKey, Name, MediaType, RootKey, ParentKey, CPath, Uploading, DateTime, "
                   "MetaData) VALUES (105, 'dvd.mpg', 3, 1, 24, ',23,24,', 1, %llu, %Q);",
                   theNow - 1000ULL, theDVD.Serialize().c_str()));
  std::ofstream(mDir / "share" / "Music" / "dvd.mpg.upload") << "123";
  std::ofstream(mDir / "share" / "Music" / "dvd.ifo.upload").flush();
  ASSERT_TRUE(Exec("INSERT INTO MediaAttribute(MediaKey, RootKey, MediaType) VALUES (100, 1, 2), (101, 1, 2), "
                   "(102, 1, 2), (103, 1, 2), (104, 1, 2), (105, 1, 3);"));
  ASSERT_TRUE(mDB->Open());
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.mName);
    EXPECT_EQ(r.mfKept, fs::exists(mDir / "share" / "Music" / (std::string(r.mName) + ".upload")));
    EXPECT_EQ(r.mfKept ? 2 : -1, std::stoi(QueryText(mDB.get(), ("SELECT IFNULL(MAX(MediaType), -1) FROM MediaItem "
                                                                 "WHERE MediaKey = " + std::to_string(r.mKey)).c_str())));
    EXPECT_EQ(r.mfKept ? kTamarelUploadStatusMode_Paused : -1,
              mDB->GetUploadStatusTable()->GetState(("tmr/I/MY5/" + std::to_string(r.mKey)).c_str()));
  }
  EXPECT_TRUE(fs::exists(mDir / "share" / "Music" / "b.mp3"));
  EXPECT_TRUE(fs::exists(mDir / "share" / "Music" / "a.mp3"));
  EXPECT_EQ("100,102,105",
            QueryText(mDB.get(), "SELECT group_concat(MediaKey) FROM (SELECT MediaKey FROM MediaItem ORDER BY 1);"));
  EXPECT_EQ("100,102,105",
            QueryText(mDB.get(), "SELECT group_concat(MediaKey) FROM (SELECT MediaKey FROM MediaAttribute ORDER BY 1);"));
  // The video and its companion, each with its own file.
  TamarelUploadStatusHashTable* theStatuses = mDB->GetUploadStatusTable();
  EXPECT_EQ(kTamarelUploadStatusMode_Paused, theStatuses->GetState("tmr/I/MY11/105"));
  EXPECT_EQ(kTamarelUploadStatusMode_Paused, theStatuses->GetState("tmr/I/MY11/105?ifo"));
  yrCString theIFOPath;
  ASSERT_TRUE(theStatuses->GetFileInfo("tmr/I/MY11/105?ifo", nullptr, nullptr, &theIFOPath, nullptr, nullptr, nullptr));
  EXPECT_EQ(P("Music/dvd.ifo.upload"), theIFOPath.str());

  // The kept one as its stop left it: its file's bytes, its announced size and type, resumable.
  TamarelUploadStatusHashTable* theTable = mDB->GetUploadStatusTable();
  yruint64 theHeld = 0, theSize = 0;
  yrCString thePath, theMime, theProfile;
  ASSERT_TRUE(theTable->GetFileInfo("tmr/I/MY5/102", &theHeld, &theSize, &thePath, &theMime, &theProfile, nullptr));
  EXPECT_EQ(5u, theHeld);
  EXPECT_EQ(10u, theSize);
  EXPECT_EQ(P("Music/young.mp3.upload"), thePath.str());
  EXPECT_EQ("audio/mpeg", theMime.str());
  EXPECT_EQ("DLNA.ORG_PN=MP3", theProfile.str());
  yrCString theDue;
  bool theDestroy = false;
  const uint32_t theIdle = theTable->GetAutoDestroyInfo(&theDue, &theDestroy);
  EXPECT_LE(2099u, theIdle);
  EXPECT_GE(2100u, theIdle);
  EXPECT_FALSE(theDestroy);
  // It takes the rest where its file ends, and only there.
  bool theInvalid = false;
  TamarelUploadStatus* theStatus = theTable->Take("tmr/I/MY5/102", kTamarelUploadStatusMode_Starting, nullptr);
  ASSERT_NE(nullptr, theStatus);
  EXPECT_FALSE(theTable->StartUpload(theStatus, 0, "", "", 0, &theInvalid));
  EXPECT_TRUE(theInvalid);
  EXPECT_TRUE(theTable->StartUpload(theStatus, 5, "", "", 0, &theInvalid));
  theTable->Release(theStatus, kTamarelUploadStatusMode_Paused);
}

// /proc/self/fd entries: open files of this process.
size_t OpenFileCount() {
  return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST_F(PathsTest, UploadTableLivesFromOpenToDestruction) {
  // Open made the table; a reopen keeps it (an upload in flight keeps its status) without a report.
  TamarelUploadStatusHashTable* theTable = mDB->GetUploadStatusTable();
  ASSERT_NE(nullptr, theTable);
  ASSERT_TRUE(theTable->CreateUpload("tmr/I/MY5/101", yrPathName(P("Music/b.mp3.upload").c_str()), "audio/mpeg", "MP3", 0,
                                     false, false, false, nullptr));
  const unsigned theAsserts = yrAssert_GetCount();
  ASSERT_TRUE(mDB->Open());
  EXPECT_EQ(theTable, mDB->GetUploadStatusTable());
  EXPECT_EQ(kTamarelUploadStatusMode_Initialized, theTable->GetState("tmr/I/MY5/101"));
  EXPECT_EQ(theAsserts, yrAssert_GetCount());
  EXPECT_TRUE(mDB->InitializeUpload());  // a second table is a broken invariant: reported, the first kept
  EXPECT_EQ(theAsserts + 1, yrAssert_GetCount());
  EXPECT_EQ(theTable, mDB->GetUploadStatusTable());

  // The destructor frees the statuses with the database: an upload's open file is closed with it.
  const size_t theBefore = OpenFileCount();
  {
    TamarelDataBase theDB(&mConfig, nullptr, nullptr, true, (mDir / "Resources").c_str());
    EXPECT_EQ(nullptr, theDB.GetUploadStatusTable());
    ASSERT_TRUE(theDB.Open());
    TamarelUploadStatusHashTable* theOther = theDB.GetUploadStatusTable();
    ASSERT_NE(nullptr, theOther);
    ASSERT_TRUE(theOther->CreateUpload("tmr/I/MY5/7", yrPathName(P("Music/c.mp3.upload").c_str()), "audio/mpeg", "MP3", 0,
                                       false, false, false, nullptr));
    const size_t theOpen = OpenFileCount();
    TamarelUploadStatus* theStatus = theOther->Take("tmr/I/MY5/7", kTamarelUploadStatusMode_Starting, nullptr);
    ASSERT_NE(nullptr, theStatus);
    ASSERT_TRUE(theOther->StartUpload(theStatus, 0, "", "", 0, nullptr));
    theOther->Release(theStatus, kTamarelUploadStatusMode_Paused);
    EXPECT_EQ(theOpen + 1, OpenFileCount());
  }
  EXPECT_EQ(theBefore, OpenFileCount());
  EXPECT_TRUE(fs::exists(P("Music/c.mp3.upload")));
}

TEST_F(PathsTest, UploadFileNames) {
  struct Case {
    const char* mPath;
    const char* mEnding;
    const char* mResult;
  } const kWithout[] = {{"a.mp3.upload", ".upload", "a.mp3"}, {".upload", ".upload", ""},
                        {"a.mp3.UPLOAD", ".upload", ""},      {"a.mp3", "", "a.mp3"}};
  for (const Case& c : kWithout)
    EXPECT_STREQ(c.mResult, TamarelHelper::GetFilePathWithoutExtension(c.mPath, c.mEnding).c_str()) << c.mPath;

  const std::string theDir = P("Music/");
  EXPECT_EQ(theDir + "song.mp4", TamarelHelper::GetFilePathWithFinalExtension((theDir + "song.upload").c_str(), "mp4", ".upload").str());
  EXPECT_EQ(theDir + "song.MP4", TamarelHelper::GetFilePathWithFinalExtension((theDir + "song.MP4").c_str(), "mp4", "").str());
  Touch(theDir + "song.mp4");
  EXPECT_EQ(theDir + "song(0).mp4", TamarelHelper::GetFilePathWithFinalExtension((theDir + "song").c_str(), "mp4", "").str());
  Touch(theDir + "song(0).mp4");
  EXPECT_EQ(theDir + "song(1).mp4", TamarelHelper::GetFilePathWithFinalExtension((theDir + "song.mp4").c_str(), "mp4", "").str());
  // A name that already ends in a number in parentheses counts on from it.
  Touch(theDir + "take(7).mp4");
  EXPECT_EQ(theDir + "take(8).mp4", TamarelHelper::GetFilePathWithFinalExtension((theDir + "take(7).mp4").c_str(), "mp4", "").str());
  // After 1000 taken names there is no free one.
  for (int i = 1; i < 1000; i++) Touch(theDir + "song(" + std::to_string(i) + ").mp4");
  EXPECT_EQ("", TamarelHelper::GetFilePathWithFinalExtension((theDir + "song.mp4").c_str(), "mp4", "").str());

  EXPECT_EQ("", TamarelHelper::GetIFOFilePath((theDir + "movie.mpg").c_str()).str());
  Touch(theDir + "movie.ifo");
  EXPECT_EQ(theDir + "movie.ifo", TamarelHelper::GetIFOFilePath((theDir + "movie.mpg").c_str()).str());

  bool theNew = false, theNewCompanion = false;
  EXPECT_TRUE(TamarelHelper::GetOrCreateFileUpload((theDir + "u.mpg.upload").c_str(), &theNew,
                                                   (theDir + "u.ifo.upload").c_str(), &theNewCompanion));
  EXPECT_TRUE(theNew && theNewCompanion);
  EXPECT_TRUE(TamarelHelper::GetOrCreateFileUpload((theDir + "u.mpg.upload").c_str(), &theNew, "", &theNewCompanion));
  EXPECT_FALSE(theNew || theNewCompanion);
  EXPECT_TRUE(fs::exists(theDir + "u.ifo.upload"));
  EXPECT_FALSE(TamarelHelper::GetOrCreateFileUpload((mDir / "no" / "dir.upload").c_str(), &theNew, nullptr, nullptr));
}

TEST_F(PathsTest, RemovingFilesReportsRealFilesOnly) {
  const std::string theDir = P("Music/");
  for (const char* theName : {"movie.mpg", "movie.mpg.upload", "movie.ifo", "movie.ifo.upload", "clip.mp4.upload"})
    Touch(theDir + theName);
  // An item's file and its DVD companion, each reported; receiving files are no item's.
  EXPECT_TRUE(TamarelHelper::RemoveFileAndCompanion((theDir + "movie.mpg").c_str(), mDB.get()));
  for (const char* theName : {"movie.mpg", "movie.ifo"}) EXPECT_FALSE(fs::exists(theDir + theName)) << theName;
  for (const char* theName : {"movie.mpg.upload", "movie.ifo.upload"})
    EXPECT_TRUE(fs::exists(theDir + theName)) << theName;
  ASSERT_EQ(2u, gFakeEvents.size());
  for (size_t i = 0; i < 2; i++) {
    EXPECT_EQ(1007u, gFakeEvents[i].mCode);
    ASSERT_EQ(1u, gFakeEvents[i].mTexts.size());
  }
  EXPECT_EQ(theDir + "movie.mpg", gFakeEvents[0].mTexts[0]);
  EXPECT_EQ(theDir + "movie.ifo", gFakeEvents[1].mTexts[0]);

  // An unfinished upload's files: the final name stays, the companion's only when it has one; nothing is
  // reported; missing files are no failure.
  gFakeEvents.clear();
  Touch(theDir + "clip.mp4");
  Touch(theDir + "clip.ifo.upload");
  EXPECT_TRUE(TamarelHelper::RemoveUploadFiles((theDir + "clip.mp4").c_str(), false));
  EXPECT_TRUE(fs::exists(theDir + "clip.mp4"));
  EXPECT_FALSE(fs::exists(theDir + "clip.mp4.upload"));
  EXPECT_TRUE(fs::exists(theDir + "clip.ifo.upload"));
  EXPECT_TRUE(TamarelHelper::RemoveUploadFiles((theDir + "movie.mpg").c_str(), true));
  for (const char* theName : {"movie.mpg.upload", "movie.ifo.upload"})
    EXPECT_FALSE(fs::exists(theDir + theName)) << theName;
  EXPECT_TRUE(TamarelHelper::RemoveFileAndCompanion((theDir + "gone.mp4").c_str(), mDB.get()));
  EXPECT_TRUE(TamarelHelper::RemoveUploadFiles((theDir + "gone.mp4").c_str(), true));
  EXPECT_TRUE(gFakeEvents.empty());

  EXPECT_FALSE(TamarelHelper::RemoveFile(""));
  EXPECT_FALSE(TamarelHelper::RemoveDir(nullptr));
  EXPECT_TRUE(TamarelHelper::RemoveDir((mDir / "missing").c_str()));
  EXPECT_FALSE(TamarelHelper::RemoveDir(P("Music").c_str()));  // not empty: never recursive
  EXPECT_TRUE(fs::exists(theDir + "a.mp3"));
  EXPECT_TRUE(TamarelHelper::RemoveDir(P("music").c_str()));
  EXPECT_FALSE(fs::exists(P("music")));
}

TEST_F(PathsTest, SmallHelpers) {
  EXPECT_DOUBLE_EQ(2451545.0, TamarelHelper::DateTimeToJulianDay(mDB.get(), "2000-01-01T12:00:00"));
  EXPECT_DOUBLE_EQ(0.0, TamarelHelper::DateTimeToJulianDay(mDB.get(), "junk"));
  EXPECT_STREQ(P("Music/a.mp3").c_str(), TamarelHelper::AdjustPathName(P("Music/a.mp3").c_str()).c_str());
  EXPECT_STREQ(P("Music/").c_str(), TamarelHelper::AdjustPathName(P("Music").c_str()).c_str());
  EXPECT_EQ(kTamarelInvalidDateTime, TamarelHelper::GetInvalidDate());
}

// The metadata of a CreateObject request: each packed tag to its media-info key and out value.
TEST(PackedUploadMetadata, TagsToMediaInfoKeys) {
  struct Text {
    uint16_t mTag;
    const char* mValue;
  };
  struct Number {
    uint16_t mTag;
    uint64_t mValue;
    bool mf64;
  };
  struct Case {
    const char* mName;
    std::vector<Text> mItem;
    bool mfResource;
    std::vector<Text> mResTexts;
    std::vector<Number> mResNumbers;
    // Expected: text keys ("" value = absent) and number keys (UINT64_MAX = absent), then the outs.
    std::vector<std::pair<const char*, const char*>> mTexts;
    std::vector<std::pair<const char*, uint64_t>> mNumbers;
    const char* mMime;
    const char* mProtocolInfo;
    uint64_t mSize;
  };
  constexpr uint64_t kAbsent = UINT64_MAX;
  const Case kCases[] = {
      {"item tags",
       {{0, "Holiday.Clip.MPG"}, {10, "object.item.videoItem"}, {14, "object.container"}, {1, "Me"}, {3, "Home"},
        {4, "2010"}, {2, "ignored"}},
       false, {}, {},
       {{"ocm.title", "Holiday.Clip.MPG"}, {"cn", "object.item.videoItem"}, {"cr", "Me"}, {"ge", "Home"},
        {"an", "2010"}, {"fe", "MPG"}, {"mt", ""}, {"dl", ""}},
       {{"fs", kAbsent}, {"hi", kAbsent}, {"ru", kAbsent}}, "", "", 0},
      {"title without a dot has no extension", {{0, "Song"}}, false, {}, {}, {{"ocm.title", "Song"}, {"fe", ""}}, {},
       "", "", 0},
      {"extension made valid UTF-8", {{0, "a.\xE9x"}}, false, {}, {}, {{"fe", "?x"}}, {}, "", "", 0},
      {"protocolInfo with a profile and the numbers",
       {{0, "t.mp3"}},
       true,
       {{1, "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01"}, {8, "http://x/ifo"}},
       {{3, 215, false}, {4, 16000, false}, {5, 24, false}, {11, 2, false}, {6, 5000000000ULL, true}, {7, 1, false}},
       {{"mt", "audio/mpeg"}, {"dl", "DLNA.ORG_PN=MP3"}},
       {{"du", 215}, {"br", 16000}, {"cd", 24}, {"ac", 2}, {"fs", 5000000000ULL}, {"hi", 1}, {"ru", 1}},
       "audio/mpeg", "DLNA.ORG_PN=MP3", 5000000000ULL},
      {"protocolInfo without a profile, size 0 and no resume",
       {{0, "t"}},
       true,
       {{1, "http-get:*:video/mp4:*"}},
       {{6, 0, true}, {7, 0, false}},
       {{"mt", "video/mp4"}, {"dl", ""}},
       {{"fs", kAbsent}, {"ru", kAbsent}, {"hi", kAbsent}},
       "video/mp4", "", 0},
      {"protocolInfo that does not parse", {}, true, {{1, "audio/mpeg"}}, {}, {{"mt", ""}, {"dl", ""}}, {}, "", "", 0},
      {"empty resource record", {{0, "x.jpg"}}, true, {}, {}, {{"fe", "jpg"}, {"mt", ""}}, {{"fs", kAbsent}}, "", "", 0},
  };
  for (const Case& c : kCases) {
    yrPackedData theItem;
    if (!c.mItem.empty()) theItem.AddEntry();
    for (const Text& t : c.mItem) theItem.SetString(0, t.mTag, t.mValue);
    yrPackedData theRes;
    if (!c.mResTexts.empty() || !c.mResNumbers.empty()) theRes.AddEntry();
    for (const Text& t : c.mResTexts) theRes.SetString(0, t.mTag, t.mValue);
    for (const Number& n : c.mResNumbers) {
      if (n.mf64)
        theRes.SetUInt64(0, n.mTag, n.mValue);
      else
        theRes.SetUInt32(0, n.mTag, static_cast<uint32_t>(n.mValue));
    }
    yrCString theTitle("x"), theClass("x"), theCreate("x"), theMime("x"), theProtocol("x");
    yruint64 theSize = 99;
    const yrCString theText = TamarelHelper::GetMetaDataFromPackedData(
        &theItem, c.mfResource ? &theRes : nullptr, &theTitle, &theClass, &theCreate, &theMime, &theProtocol, &theSize);
    yrMediaInfo theInfo;
    ASSERT_TRUE(theInfo.Deserialize(theText.c_str())) << c.mName;
    for (const auto& t : c.mTexts) {
      EXPECT_EQ(*t.second != '\0', theInfo.Has(t.first)) << c.mName << " " << t.first;
      EXPECT_STREQ(t.second, theInfo.GetString(t.first).c_str()) << c.mName << " " << t.first;
    }
    for (const auto& n : c.mNumbers) {
      EXPECT_EQ(n.second != kAbsent, theInfo.Has(n.first)) << c.mName << " " << n.first;
      if (n.second != kAbsent) {
        EXPECT_EQ(n.second, theInfo.GetUInt64(n.first)) << c.mName << " " << n.first;
      }
    }
    const char* theExpectedTitle = "";
    const char* theExpectedClass = "";
    const char* theExpectedCreate = "";
    for (const Text& t : c.mItem) {
      if (t.mTag == 0) theExpectedTitle = t.mValue;
      if (t.mTag == 10) theExpectedClass = t.mValue;
      if (t.mTag == 14) theExpectedCreate = t.mValue;
    }
    EXPECT_STREQ(theExpectedTitle, theTitle.c_str()) << c.mName;
    EXPECT_STREQ(theExpectedTitle, theInfo.GetTitle().c_str()) << c.mName;
    EXPECT_STREQ(theExpectedClass, theClass.c_str()) << c.mName;
    EXPECT_STREQ(theExpectedCreate, theCreate.c_str()) << c.mName;
    EXPECT_STREQ(c.mMime, theMime.c_str()) << c.mName;
    EXPECT_STREQ(c.mProtocolInfo, theProtocol.c_str()) << c.mName;
    EXPECT_EQ(c.mSize, theSize) << c.mName;
  }

  // Records that arrived cut short are refused by the packed form and read as empty; a null record too.
  yrPackedData theItem;
  theItem.AddEntry();
  theItem.SetString(0, 0, "Song.mp3");
  std::vector<uint8_t> theBytes = theItem.GetBytes();
  theBytes.pop_back();
  yrPackedData theReceived;
  EXPECT_FALSE(theReceived.SetBytes(theBytes.data(), theBytes.size()));
  yrCString theTitle("x");
  yrMediaInfo theInfo;
  ASSERT_TRUE(theInfo.Deserialize(
      TamarelHelper::GetMetaDataFromPackedData(&theReceived, nullptr, &theTitle, nullptr, nullptr, nullptr, nullptr, nullptr)
          .c_str()));
  EXPECT_STREQ("", theTitle.c_str());
  EXPECT_FALSE(theInfo.Has("fe"));
  EXPECT_TRUE(theInfo.Deserialize(
      TamarelHelper::GetMetaDataFromPackedData(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)
          .c_str()));

  // CopyStrFromPackedData: stored only when present and a key is given; another entry by index.
  yrPackedData theTwo;
  theTwo.AddEntry();
  theTwo.AddEntry();
  theTwo.SetString(1, 0, "second");
  theTwo.SetUInt32(0, 5, 3);
  yrMediaInfo theStore;
  EXPECT_STREQ("second", TamarelHelper::CopyStrFromPackedData(&theTwo, 0, &theStore, "k", 1).c_str());
  EXPECT_STREQ("second", theStore.GetString("k").c_str());
  EXPECT_STREQ("", TamarelHelper::CopyStrFromPackedData(&theTwo, 0, &theStore, "m").c_str());
  EXPECT_STREQ("", TamarelHelper::CopyStrFromPackedData(&theTwo, 5, &theStore, "n").c_str());  // a number
  EXPECT_FALSE(theStore.Has("m") || theStore.Has("n"));
}

}  // namespace
