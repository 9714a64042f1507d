// Scanning shared folders: the first walk, rescans that find exactly what changed, exclusions, link
// loops, interrupted walks, and the rows and metadata of indexed files.
#include <sys/types.h>

#include "EmbeddedThumbnailProvider.h"
#include "FreeImageThumbnailGenerator.h"
#include "TamarelUpdaterFixture.h"
#include "TamarelHelper.h"
#include "yrDir.h"
#include "yrMediaInfo.h"

namespace {

using Names = std::vector<std::string>;

class UpdaterScanTest : public UpdaterFixture {};

TEST_F(UpdaterScanTest, FirstScanIndexesMediaFilesAndFolders) {
  Put("song.mp3", "a.mp3");
  Put("exif.jpg", "sub/b.jpg");
  Put("song.mp3", ".hidden.mp3");
  Put("exif.jpg", ".hiddendir/c.jpg");
  Write("notes.txt", "not media");
  AgeAll();  // copied long ago: read whole
  TamarelUpdaterSettings theSettings;
  theSettings.mfDirModificationDateReliable = true;
  MakeUpdater(theSettings);
  const int64_t theStartID = mDB->GetSystemUpdateID();
  ShareAndScan();

  EXPECT_EQ((Names{"a.mp3", "b.jpg"}), ItemNames());
  auto theFolders = Containers();
  ASSERT_EQ(2u, theFolders.size());
  const std::string theRootKey = theFolders["media"].substr(0, theFolders["media"].find(':'));
  EXPECT_EQ(theRootKey + ":NULL:," + theRootKey + ",", theFolders["media"]);
  const std::string theSubKey = theFolders["sub"].substr(0, theFolders["sub"].find(':'));
  EXPECT_EQ(theSubKey + ":" + theRootKey + ":," + theRootKey + "," + theSubKey + ",", theFolders["sub"]);

  auto theItems = Items();
  const ItemRow& a = theItems["a.mp3"];
  EXPECT_EQ(2, a.mType);
  EXPECT_EQ("Song Title", a.mTitle);
  EXPECT_EQ("," + theRootKey + ",", a.mCPath);
  EXPECT_EQ(theStartID + 1, a.mObjectUpdateID);
  int64_t theModified = 0;
  ASSERT_TRUE(yrDir::GetTimes((mMedia / "a.mp3").c_str(), nullptr, &theModified, nullptr));
  EXPECT_EQ(theModified, a.mDateTime);
  yrMediaInfo theInfo;
  ASSERT_TRUE(theInfo.Deserialize(a.mMetaData.c_str()));
  EXPECT_EQ("mp3", theInfo.GetString("id"));
  EXPECT_EQ(1, theItems["b.jpg"].mType);
  EXPECT_EQ("," + theRootKey + "," + theSubKey + ",", theItems["b.jpg"].mCPath);
  // Dates are Julian days; attributes have one row per item.
  EXPECT_EQ("real", Text("SELECT typeof(PublishedDate) FROM MediaItem WHERE Name = 'a.mp3';"));
  EXPECT_EQ(2, Number("SELECT COUNT(*) FROM MediaAttribute;"));
  EXPECT_EQ(3, Number("SELECT State FROM SharedFolderMaintenance;"));
  EXPECT_EQ(theStartID + 1, mDB->GetSystemUpdateID());

  const auto theEvents = FakeEventsSnapshot();
  ASSERT_EQ(3u, theEvents.size());
  EXPECT_EQ(1002u, theEvents[0].mCode);
  EXPECT_EQ(std::vector<uint32_t>{1}, theEvents[0].mValues);
  EXPECT_EQ(1000u, theEvents[1].mCode);
  EXPECT_EQ(std::vector<uint32_t>{0}, theEvents[2].mValues);

  // Nothing changed: unchanged folders are listed for subfolders only and no row is touched.
  Rescan();
  EXPECT_EQ(theItems.size(), Items().size());
  EXPECT_EQ(a.mKey, Items()["a.mp3"].mKey);
  EXPECT_EQ(theStartID + 1, Items()["a.mp3"].mObjectUpdateID);
  EXPECT_EQ(2, CountLogged("Parsing only directories"));
  // A rescan that found nothing raises no update ID.
  EXPECT_EQ(theStartID + 1, mDB->GetSystemUpdateID());
}

TEST_F(UpdaterScanTest, RescanFindsExactlyWhatChanged) {
  Put("song.mp3", "a.mp3");
  Put("song.mp3", "keep.mp3");
  Put("exif.jpg", "pics/old.jpg");
  Put("exif.jpg", "pics/gone.jpg");
  Put("clip.mp4", "videos/clip.mp4");
  ShareAndScan();
  const auto theBefore = Items();
  const int64_t theAlbumsDeleted = Number("SELECT TotalDeletedChildCount FROM ContainerItem WHERE ContainerKey = 13;");

  // Content changed, time kept: read again since its size changed (the folder's listing is, its date
  // having changed).
  const auto theTime = fs::last_write_time(mMedia / "a.mp3");
  Put("notag.mp3", "a.mp3");
  fs::last_write_time(mMedia / "a.mp3", theTime);
  Touch(mMedia, 5);
  Rescan();
  EXPECT_EQ("a", Items()["a.mp3"].mTitle);

  // Changed, added, renamed and deleted.
  Touch(mMedia / "a.mp3", 10);
  Put("pic.png", "pics/new.png");
  fs::rename(mMedia / "pics/old.jpg", mMedia / "pics/renamed.jpg");
  fs::remove(mMedia / "pics/gone.jpg");
  Touch(mMedia / "pics", 10);
  const int64_t theNextID = mDB->GetSystemUpdateID() + 1;
  gFakeEvents.clear();
  Rescan();

  const auto theAfter = Items();
  EXPECT_EQ((Names{"a.mp3", "clip.mp4", "keep.mp3", "new.png", "renamed.jpg"}), ItemNames());
  EXPECT_EQ("a", theAfter.at("a.mp3").mTitle);  // untagged: the file's name
  EXPECT_EQ(theBefore.at("a.mp3").mKey, theAfter.at("a.mp3").mKey);
  EXPECT_EQ(theNextID, theAfter.at("a.mp3").mObjectUpdateID);
  // Untouched rows stay as they were.
  for (const char* theName : {"keep.mp3", "clip.mp4"}) {
    EXPECT_EQ(theBefore.at(theName).mKey, theAfter.at(theName).mKey);
    EXPECT_EQ(theBefore.at(theName).mObjectUpdateID, theAfter.at(theName).mObjectUpdateID);
  }
  EXPECT_EQ(theNextID, mDB->GetSystemUpdateID());
  // Two pictures went (one deleted, one under its old name): the picture container says so.
  EXPECT_EQ(theAlbumsDeleted + 2, Number("SELECT TotalDeletedChildCount FROM ContainerItem WHERE ContainerKey = 13;"));
  EXPECT_EQ(theNextID, Number("SELECT ContainerUpdateID FROM ContainerItem WHERE ContainerKey = 13;"));
  EXPECT_EQ(1, Number("SELECT COUNT(*) FROM MediaAttribute WHERE MediaKey = (SELECT MediaKey FROM MediaItem WHERE "
                      "Name = 'a.mp3');"));
  int theSystemEvents = 0;
  for (const auto& e : FakeEventsSnapshot()) theSystemEvents += (e.mCode == 1000u) ? 1 : 0;
  EXPECT_EQ(1, theSystemEvents);

  // A whole folder removed from disk.
  fs::remove_all(mMedia / "pics");
  Touch(mMedia, 20);
  Rescan();
  EXPECT_EQ((Names{"a.mp3", "clip.mp4", "keep.mp3"}), ItemNames());
  EXPECT_EQ(0u, Containers().count("pics"));
}

TEST_F(UpdaterScanTest, ReliableFolderDatesHideNewFilesButNotNewFolders) {
  Put("song.mp3", "a.mp3");
  AgeAll();
  TamarelUpdaterSettings theSettings;
  theSettings.mfDirModificationDateReliable = true;
  MakeUpdater(theSettings);
  ShareAndScan();
  const auto theTime = fs::last_write_time(mMedia);
  Put("exif.jpg", "new.jpg");
  Put("exif.jpg", "newdir/inside.jpg");
  fs::last_write_time(mMedia, theTime);
  Rescan();
  EXPECT_EQ((Names{"a.mp3", "inside.jpg"}), ItemNames());

  theSettings.mfDirModificationDateReliable = false;
  MakeUpdater(theSettings);
  Rescan();
  EXPECT_EQ((Names{"a.mp3", "inside.jpg", "new.jpg"}), ItemNames());
}

// With reliable folder dates, a folder is stored as walked only when each of its files was read whole.
// A copy still being written when the rescan passed (a date of a moment ago) or one the parsers could
// not read yet (an MP4 whose index is not there) leaves its folder to be walked with its files by the
// next rescan, which reads the file again once its date or size changed.
TEST_F(UpdaterScanTest, FilesNotReadWholeAreReadAgainOnceComplete) {
  const std::string kMP3 = ReadBytes(Fixture("notag.mp3"));
  const std::string kMP4 = ReadBytes(Fixture("clip.mp4"));
  const struct {
    const char* mName;
    const std::string& mBytes;
    size_t mCut;
    int mAge;  // seconds between the last write of the cut copy and the rescan
    const char* mTitle;
  } kCopies[] = {
      {"copying/a.mp3", kMP3, kMP3.size() / 2, 0, "a"},
      {"stalled/b.mp4", kMP4, kMP4.size() / 3, 600, "Clip Title"},
      {"slow/c.mp3", kMP3, kMP3.size() / 2, 2, "c"},
  };
  TamarelUpdaterSettings theSettings;
  theSettings.mfDirModificationDateReliable = true;
  MakeUpdater(theSettings);
  const auto theLongAgo = fs::file_time_type::clock::now() - std::chrono::seconds(900);
  fs::last_write_time(Put("song.mp3", "old.mp3"), theLongAgo);
  fs::last_write_time(mMedia, theLongAgo);
  ShareAndScan();
  const auto theRootDate = fs::last_write_time(mMedia);
  for (const auto& c : kCopies) {
    WriteBytes(mMedia / c.mName, c.mBytes.substr(0, c.mCut));
    fs::last_write_time(mMedia / c.mName, fs::file_time_type::clock::now() - std::chrono::seconds(c.mAge));
    fs::last_write_time((mMedia / c.mName).parent_path(), theLongAgo);
  }
  fs::last_write_time(mMedia, theRootDate + std::chrono::seconds(5));
  Rescan();
  for (const auto& c : kCopies) {
    WriteBytes(mMedia / c.mName, c.mBytes.substr(c.mCut), std::ios::app);
    // Finished a while ago; the folder's date is not changed by a write to a file in it.
    fs::last_write_time(mMedia / c.mName, fs::file_time_type::clock::now() - std::chrono::seconds(30));
    fs::last_write_time((mMedia / c.mName).parent_path(), theLongAgo);
  }
  Rescan();
  auto theItems = Items();
  for (const auto& c : kCopies) {
    SCOPED_TRACE(c.mName);
    const std::string theName = fs::path(c.mName).filename().string();
    ASSERT_EQ(1u, theItems.count(theName));
    EXPECT_EQ(c.mTitle, theItems[theName].mTitle);
    yrMediaInfo theInfo;
    ASSERT_TRUE(theInfo.Deserialize(theItems[theName].mMetaData.c_str()));
    EXPECT_EQ(c.mBytes.size(), theInfo.GetUInt64("fs"));
  }
  // Once read whole, the folders are dated again: the next rescan lists their subfolders only.
  const int theDirectoriesOnly = CountLogged("Parsing only directories");
  Rescan();
  EXPECT_EQ(theDirectoriesOnly + 4, CountLogged("Parsing only directories"));
}

// A file rewritten in place, its folder untouched: the rescan a user asks for reads it again when its
// date or its size changed; the timed rescan too unless the folder dates are said reliable.
TEST_F(UpdaterScanTest, FilesRewrittenInPlaceAreReadAgain) {
  const struct {
    const char* mCase;
    bool mfReliable;
    bool mfAsked;     // the user's rescan (else the timed one)
    bool mfKeepDate;  // the new content keeps the old date
    bool mfReadAgain;
  } kCases[] = {
      {"asked, new date", true, true, false, true},
      {"asked, date kept, size changed", true, true, true, true},
      {"timed, new date", false, false, false, true},
      {"timed, date kept, size changed", false, false, true, true},
      {"timed, reliable folder dates", true, false, false, false},
  };
  const auto theLongAgo = fs::file_time_type::clock::now() - std::chrono::seconds(900);
  for (size_t i = 0; i < std::size(kCases); i++) {
    const fs::path theFile = Put("song.mp3", "case" + std::to_string(i) + "/x" + std::to_string(i) + ".mp3");
    fs::last_write_time(theFile, theLongAgo);
    fs::last_write_time(theFile.parent_path(), theLongAgo);
  }
  fs::last_write_time(mMedia, theLongAgo);
  TamarelUpdaterSettings theSettings;
  theSettings.mfDirModificationDateReliable = true;
  MakeUpdater(theSettings);
  ShareAndScan();
  for (size_t i = 0; i < std::size(kCases); i++) {
    const auto& c = kCases[i];
    SCOPED_TRACE(c.mCase);
    const std::string theName = "x" + std::to_string(i) + ".mp3";
    const fs::path theFile = mMedia / ("case" + std::to_string(i)) / theName;
    ASSERT_EQ("Song Title", Items()[theName].mTitle);
    theSettings.mfDirModificationDateReliable = c.mfReliable;
    MakeUpdater(theSettings);
    Put("notag.mp3", "case" + std::to_string(i) + "/" + theName);
    fs::last_write_time(theFile, c.mfKeepDate ? theLongAgo : theLongAgo + std::chrono::seconds(10));
    fs::last_write_time(theFile.parent_path(), theLongAgo);
    if (c.mfAsked) mUpdater->ForceUpdate();
    else mDB->ForceUpdate();
    Scan();
    EXPECT_EQ(c.mfReadAgain ? "x" + std::to_string(i) : std::string("Song Title"), Items()[theName].mTitle);
  }
}

TEST_F(UpdaterScanTest, ExclusionListsAndFilterSkipSubtrees) {
  TamarelUpdaterSettings theSettings;
  theSettings.mExcludeFileList.SetFromCSV("*.png,skip?.jpg");
  theSettings.mExcludeFolderList.SetFromCSV("Tmp*");
  theSettings.mExcludeFolderContainingList.SetFromCSV(".nomedia");
  MakeUpdater(theSettings);
  Put("pic.png", "p.png");
  Put("exif.jpg", "skip1.jpg");
  Put("exif.jpg", "skip12.jpg");
  Put("exif.jpg", "TmpStuff/t.jpg");
  Put("exif.jpg", "private/deep/x.jpg");
  Write("private/.nomedia", "");
  Put("exif.jpg", "ok/y.jpg");
  ShareAndScan();
  EXPECT_EQ((Names{"skip12.jpg", "y.jpg"}), ItemNames());
  EXPECT_EQ(0u, Containers().count("private"));
  EXPECT_EQ(0u, Containers().count("TmpStuff"));
}

TEST_F(UpdaterScanTest, FileAndFolderSwapNamesInOneRescan) {
  Put("song.mp3", "x.mp3");
  Put("exif.jpg", "d.jpg/inner.jpg");
  ShareAndScan();
  ASSERT_EQ((Names{"inner.jpg", "x.mp3"}), ItemNames());
  fs::remove(mMedia / "x.mp3");
  Put("exif.jpg", "x.mp3/now.jpg");
  fs::remove_all(mMedia / "d.jpg");
  Put("exif.jpg", "d.jpg");
  Touch(mMedia, 10);
  Rescan();
  EXPECT_EQ((Names{"d.jpg", "now.jpg"}), ItemNames());
  EXPECT_EQ(1u, Containers().count("x.mp3"));
  EXPECT_EQ(0u, Containers().count("d.jpg"));
}

TEST_F(UpdaterScanTest, UploadingRowsAreLeftAlone) {
  Put("song.mp3", "up.mp3");
  Put("song.mp3", "gone.mp3");
  ShareAndScan();
  ASSERT_TRUE(Exec("UPDATE MediaItem SET Uploading=1;"));
  const auto theBefore = Items();
  Put("notag.mp3", "up.mp3");
  Touch(mMedia / "up.mp3", 10);
  fs::remove(mMedia / "gone.mp3");
  Touch(mMedia, 10);
  Rescan();
  const auto theAfter = Items();
  ASSERT_EQ((Names{"gone.mp3", "up.mp3"}), ItemNames());
  EXPECT_EQ(theBefore.at("up.mp3").mTitle, theAfter.at("up.mp3").mTitle);
  EXPECT_EQ(theBefore.at("up.mp3").mObjectUpdateID, theAfter.at("up.mp3").mObjectUpdateID);
}

TEST_F(UpdaterScanTest, LinkLoopsAndDeepTreesEndTheWalk) {
  Put("exif.jpg", "a/pic.jpg");
  fs::create_directory_symlink(mMedia, mMedia / "a/up");      // back to the shared folder
  fs::create_directory_symlink(mMedia / "a", mMedia / "a/self");  // back to itself
  fs::create_directory_symlink(mMedia / "a", mMedia / "alias");   // the same folder twice, not a loop
  fs::path theDeep = mMedia / "deep";
  for (int i = 0; i < TamarelDataBaseUpdater::kMaxFolderDepth + 5; i++) theDeep /= "d";
  fs::create_directories(theDeep);
  Put("exif.jpg", (theDeep / "bottom.jpg").lexically_relative(mMedia).string());
  Put("exif.jpg", "deep/d/top.jpg");
  ShareAndScan();
  EXPECT_EQ(2, Number("SELECT COUNT(*) FROM MediaItem WHERE Name = 'pic.jpg';"));
  EXPECT_EQ(1, Number("SELECT COUNT(*) FROM MediaItem WHERE Name = 'top.jpg';"));
  EXPECT_EQ(0, Number("SELECT COUNT(*) FROM MediaItem WHERE Name = 'bottom.jpg';"));
  EXPECT_EQ(0u, Containers().count("up"));
  EXPECT_EQ(0u, Containers().count("self"));
  EXPECT_EQ(4, CountLogged("link loop"));  // "up" and "self", under "a" and under "alias"
  EXPECT_EQ(1, CountLogged("levels deep"));
  const int64_t theCount = Number("SELECT COUNT(*) FROM MediaItem;");
  Touch(mMedia, 10);
  Rescan();
  EXPECT_EQ(theCount, Number("SELECT COUNT(*) FROM MediaItem;"));
}

TEST_F(UpdaterScanTest, InterruptedWalkIsCompletedLater) {
  for (int i = 0; i < 8; i++) Put("exif.jpg", "sub/p" + std::to_string(i) + ".jpg");
  Write("sub/now.stop", "");
  for (int i = 0; i < 8; i++) Put("exif.jpg", "q" + std::to_string(i) + ".jpg");
  ASSERT_TRUE(mDB->AddSharedFolder(SharedPath().c_str()));
  Scan();
  // The request came in the middle of the walk: the add stopped there, the rescan went on with it.
  EXPECT_TRUE(mInterrupting->mfFired.load());
  EXPECT_EQ(1, CountLogged("Starting to update shared folder"));
  EXPECT_EQ(16u, Items().size());
  EXPECT_EQ(0, Number("SELECT NeedUpdate FROM SharedFolderMaintenance;"));
}

TEST_F(UpdaterScanTest, UpdatePathRescansOneFolder) {
  Put("exif.jpg", "one/a.jpg");
  Put("exif.jpg", "two/b.jpg");
  ShareAndScan();
  Put("exif.jpg", "one/new.jpg");
  Put("exif.jpg", "two/other.jpg");
  Touch(mMedia / "one", 10);
  Touch(mMedia / "two", 10);

  TamarelDataBaseOperation theUnknown(kTamarelOp_UpdateFolder);
  theUnknown.c.updateFolder.mFolder = (mDir / "elsewhere/").c_str();
  mUpdater->Operation_UpdateFolder(&theUnknown);
  EXPECT_TRUE(theUnknown.mfOK);
  EXPECT_EQ(kTamarelStatus_Missing, theUnknown.mStatus);
  EXPECT_FALSE(theUnknown.c.updateFolder.mfContentUpdated);

  ASSERT_TRUE(mDB->UpdatePath((mMedia / "one").c_str()));
  Scan();
  EXPECT_EQ((Names{"a.jpg", "b.jpg", "new.jpg"}), ItemNames());
  EXPECT_EQ(0, Number("SELECT COUNT(*) FROM SpecialOperation;"));
  // A file's path rescans the folder that holds it.
  TamarelDataBaseOperation theFile(kTamarelOp_UpdateFolder);
  theFile.c.updateFolder.mFolder = (mMedia / "two/b.jpg").c_str();
  mUpdater->Operation_UpdateFolder(&theFile);
  EXPECT_TRUE(theFile.mfOK);
  EXPECT_TRUE(theFile.c.updateFolder.mfContentUpdated);
  EXPECT_EQ((Names{"a.jpg", "b.jpg", "new.jpg", "other.jpg"}), ItemNames());
}

TEST_F(UpdaterScanTest, RemovingAndLosingASharedFolder) {
  Put("song.mp3", "a.mp3");
  Put("exif.jpg", "s/b.jpg");
  ShareAndScan();
  // The folder vanishes from disk: its rows go, the folder stays registered.
  fs::rename(mMedia, mDir / "moved");
  Rescan();
  EXPECT_TRUE(ItemNames().empty());
  EXPECT_TRUE(Containers().empty());
  EXPECT_EQ("3", Text("SELECT State FROM SharedFolderMaintenance;"));
  // It comes back: added again by the rescan.
  fs::rename(mDir / "moved", mMedia);
  Rescan();
  EXPECT_EQ((Names{"a.mp3", "b.jpg"}), ItemNames());
  ASSERT_TRUE(mDB->RemoveSharedFolder(SharedPath().c_str()));
  Scan();
  EXPECT_TRUE(ItemNames().empty());
  EXPECT_EQ(0, Number("SELECT COUNT(*) FROM SharedFolderMaintenance;"));
  EXPECT_EQ(0, Number("SELECT COUNT(*) FROM MediaAttribute;"));
}

TEST_F(UpdaterScanTest, SubtitlesAreLinkedToVideosOfTheSameName) {
  Put("clip.mp4", "Movie.mp4");
  Put("clip.srt", "movie.srt");
  Put("clip.mp4", "Other.mp4");
  ShareAndScan();
  auto theItems = Items();
  EXPECT_EQ(5, theItems["movie.srt"].mType);
  EXPECT_EQ(1, theItems["Movie.mp4"].mRelations);
  EXPECT_EQ(0, theItems["Other.mp4"].mRelations);
  EXPECT_EQ(1, Number("SELECT COUNT(*) FROM MediaRelation WHERE RelatedType = 5;"));
  EXPECT_EQ(theItems["movie.srt"].mKey,
            Number("SELECT RelatedKey FROM MediaRelation WHERE MediaKey = (SELECT MediaKey FROM MediaItem WHERE Name = "
                   "'Movie.mp4');"));
  fs::remove(mMedia / "movie.srt");
  Touch(mMedia, 10);
  Rescan();
  EXPECT_EQ(0, Number("SELECT COUNT(*) FROM MediaRelation;"));
  EXPECT_EQ(0, Items()["Movie.mp4"].mRelations);
}

// "folder/video" -> its linked subtitles as "folder/name" joined by spaces, in key order.
std::map<std::string, std::string> SubtitleLinks(TamarelDataBase* aDB) {
  std::map<std::string, std::string> theLinks;
  auto theCursor = yrSQLiteQuery::ExecuteCursor(
      aDB, nullptr,
      "SELECT CV.Name || '/' || V.Name, CS.Name || '/' || S.Name FROM MediaRelation R "
      "JOIN MediaItem V ON V.MediaKey = R.MediaKey JOIN MediaItem S ON S.MediaKey = R.RelatedKey "
      "JOIN ContainerItem CV ON CV.ContainerKey = V.ParentKey JOIN ContainerItem CS ON CS.ContainerKey = S.ParentKey "
      "WHERE R.RelatedType = 5 ORDER BY R.MediaKey, R.RelatedKey;");
  while (theCursor && theCursor->Next()) {
    std::string& theList = theLinks[theCursor->GetField(0)];
    theList += (theList.empty() ? "" : " ") + std::string(theCursor->GetField(1));
  }
  return theLinks;
}

// The subtitle pass after a change rewrites only the links and flags that change: with nothing to
// change it writes no row at all (every item's flag was rewritten before).
TEST_F(UpdaterScanTest, TheSubtitlePassWritesOnlyWhatChanges) {
  Put("clip.mp4", "a/clip.mp4");
  Put("clip.srt", "a/clip.srt");
  Put("clip.mp4", "b/movie.mp4");
  Put("clip.srt", "b/movie.srt");
  for (const char* theName : {"c/1.mp3", "c/2.mp3", "c/3.mp3"}) Put("song.mp3", theName);
  Put("exif.jpg", "c/x.jpg");
  ShareAndScan();
  const auto theLinks = SubtitleLinks(mDB.get());
  EXPECT_EQ(2u, theLinks.size());
  const int theBefore = mDB->GetChangeCount();
  EXPECT_TRUE(mUpdater->UpdateSubtitles());
  EXPECT_EQ(0, mDB->GetChangeCount() - theBefore);
  EXPECT_EQ(theLinks, SubtitleLinks(mDB.get()));
  EXPECT_EQ(2, Number("SELECT COUNT(*) FROM MediaItem WHERE Relations = 1;"));

  // A missing link row is written again and a stale flag cleared, and nothing else.
  ASSERT_TRUE(Exec("DELETE FROM MediaRelation WHERE MediaKey = (SELECT MediaKey FROM MediaItem WHERE Name = 'movie.mp4');"));
  ASSERT_TRUE(Exec("UPDATE MediaItem SET Relations = 1 WHERE Name = '1.mp3';"));
  const int theStale = mDB->GetChangeCount();
  EXPECT_TRUE(mUpdater->UpdateSubtitles());
  // The movie's link row (its flag stayed 1) and the song's flag.
  EXPECT_EQ(2, mDB->GetChangeCount() - theStale);
  EXPECT_EQ(theLinks, SubtitleLinks(mDB.get()));
  EXPECT_EQ(2, Number("SELECT COUNT(*) FROM MediaItem WHERE Relations = 1;"));
  EXPECT_EQ(0, Items()["1.mp3"].mRelations);
}

TEST_F(UpdaterScanTest, SubtitlesAreLinkedOnlyWithinTheirOwnFolder) {
  struct Link {
    const char* mVideo;
    const char* mSubtitles;
  };
  for (const char* theFolder : {"a", "b", "c"}) {
    Put("clip.mp4", std::string(theFolder) + "/clip.mp4");
    Put("clip.srt", std::string(theFolder) + "/clip.srt");
  }
  Put("clip.mp4", "d/clip.mp4");
  Put("clip.srt", "d/clip.en.srt");
  Put("clip.srt", "d/clip.fr.srt");
  Put("clip.srt", "d/other.srt");
  Put("clip.srt", "e/clip.srt");  // no video of that name in its folder
  ShareAndScan();

  constexpr Link kFirst[] = {
      {"a/clip.mp4", "a/clip.srt"},
      {"b/clip.mp4", "b/clip.srt"},
      {"c/clip.mp4", "c/clip.srt"},
      {"d/clip.mp4", "d/clip.en.srt d/clip.fr.srt"},
  };
  // A subtitle moved to another folder follows at the next scan.
  constexpr Link kAfterMove[] = {
      {"a/clip.mp4", "a/clip.srt a/clip.fr.srt"},
      {"b/clip.mp4", "b/clip.srt"},
      {"c/clip.mp4", "c/clip.srt"},
      {"d/clip.mp4", "d/clip.en.srt"},
  };
  for (int theRound = 0; theRound < 2; theRound++) {
    if (theRound == 1) {
      fs::rename(mMedia / "d/clip.fr.srt", mMedia / "a/clip.fr.srt");
      Touch(mMedia / "a", 10);
      Touch(mMedia / "d", 10);
      Rescan();
    }
    const auto theLinks = SubtitleLinks(mDB.get());
    const auto& theExpected = (theRound == 0) ? kFirst : kAfterMove;
    EXPECT_EQ(std::size(theExpected), theLinks.size()) << "round " << theRound;
    for (const Link& theLink : theExpected) {
      const auto theFound = theLinks.find(theLink.mVideo);
      ASSERT_NE(theLinks.end(), theFound) << "round " << theRound << ": " << theLink.mVideo;
      EXPECT_EQ(theLink.mSubtitles, theFound->second) << "round " << theRound << ": " << theLink.mVideo;
    }
    EXPECT_EQ(4, Number("SELECT COUNT(*) FROM MediaItem WHERE MediaType = 3 AND Relations = 1;"));
    EXPECT_EQ(0, Number("SELECT COUNT(*) FROM MediaItem WHERE MediaType = 5 AND Relations != 0;"));
  }
}

TEST_F(UpdaterScanTest, IndexedMetadata) {
  Put("song.mp3", "x.mp3");
  Write("x.mp3.playsingle", "");
  Touch(mMedia / "x.mp3.playsingle", 100);
  Put("pal.mpg", "dvd/pal.mpg");
  Write("dvd/pal.IFO", "");
  Put("exif.jpg", "small.jpg");
  Put("big.jpg", "big.jpg");
  ShareAndScan();
  auto theItems = Items();
  const ItemRow& theSingle = theItems["x.mp3.playsingle"];
  EXPECT_EQ("Song Title (playsingle)", theSingle.mTitle);
  EXPECT_EQ(theItems["x.mp3"].mDateTime, theSingle.mDateTime);
  yrMediaInfo theInfo;
  ASSERT_TRUE(theInfo.Deserialize(theSingle.mMetaData.c_str()));
  EXPECT_EQ(1u, theInfo.GetUInt32("ps"));
  ASSERT_TRUE(theInfo.Deserialize(theItems["pal.mpg"].mMetaData.c_str()));
  EXPECT_EQ(1u, theInfo.GetUInt32("hi"));
  ASSERT_TRUE(theInfo.Deserialize(theItems["x.mp3"].mMetaData.c_str()));
  EXPECT_FALSE(theInfo.Has("hi"));

  // Profiles left out by name (case ignored), and the printer server's pictures only.
  struct Case {
    const char* mExcluded;
    bool mfPrinter;
    Names mIndexed;
  } const kCases[] = {
      {"jpeg_sm", false, {"big.jpg", "pal.mpg", "x.mp3", "x.mp3.playsingle"}},
      {"", true, {"small.jpg"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mExcluded);
    TamarelUpdaterSettings theSettings;
    theSettings.mExcludeDLNAProfileList.SetFromCSV(c.mExcluded);
    theSettings.mfPrinterServerMode = c.mfPrinter;
    MakeUpdater(theSettings);
    ASSERT_TRUE(mDB->RebuildDatabase(false, ""));
    Scan();
    EXPECT_EQ(c.mIndexed, ItemNames());
  }
}

// The kinds of thumbnail each file can have are stored with it: cover art inside an MP3, the picture itself.
TEST_F(UpdaterScanTest, IndexedThumbnailKinds) {
  mThumbnailGenerator = std::make_unique<FreeImageThumbnailGenerator>();
  mThumbnails = std::make_unique<yrThumbnailProviderManager>(nullptr, mThumbnailGenerator.get());
  mThumbnails->AddProvider(new yrPictureThumbnailProvider(mThumbnailGenerator.get(), "Picture"));
  mThumbnails->AddProvider(new EmbeddedThumbnailProvider(mParsers.get(), mThumbnailGenerator.get()));
  MakeUpdater(TamarelUpdaterSettings());
  Put("song.mp3", "cover.mp3");
  Put("notag.mp3", "plain.mp3");
  Put("pic.png", "pic.png");
  ShareAndScan();
  auto theItems = Items();
  for (const auto& [theName, theKinds] : std::map<std::string, uint32_t>{{"cover.mp3", 3}, {"plain.mp3", 0}, {"pic.png", 3}}) {
    SCOPED_TRACE(theName);
    yrMediaInfo theInfo;
    ASSERT_TRUE(theInfo.Deserialize(theItems[theName].mMetaData.c_str()));
    EXPECT_EQ(theKinds, theInfo.GetUInt32("th"));
  }
}

TEST_F(UpdaterScanTest, VanishedFilesAreNotIndexed) {
  Put("song.mp3", "a.mp3");
  ShareAndScan();
  const yrCString theGone((mMedia / "never.mp3").c_str());
  EXPECT_EQ(nullptr, mUpdater->GetFileInfo(theGone.c_str()));
  TamarelDataBaseUpdaterInfo theInfo;
  mUpdater->AddFile(theGone.c_str(), theInfo, true);
  EXPECT_EQ(0u, mUpdater->GetCommandCache().GetCommandCount());
  EXPECT_FALSE(mUpdater->UpdateFile(theGone.c_str(), Items()["a.mp3"].mKey, 1, nullptr));
  EXPECT_EQ(0, CountLogged("Cannot read file"));
}

// A folder gone from disk is no longer a path of the database: UpdatePath on it changes nothing; on the
// folder that held it, the vanished folder goes with everything under it.
TEST_F(UpdaterScanTest, UpdatePathOfAVanishedFolder) {
  Put("exif.jpg", "one/a.jpg");
  Put("exif.jpg", "one/deep/b.jpg");
  Put("exif.jpg", "two/c.jpg");
  ShareAndScan();
  fs::remove_all(mMedia / "one");
  const int64_t theID = mDB->GetSystemUpdateID();
  ASSERT_TRUE(mDB->UpdatePath((mMedia / "one").c_str()));
  Scan();
  EXPECT_EQ(1, CountLogged("is not indexed in the database, nothing to do"));
  EXPECT_EQ((Names{"a.jpg", "b.jpg", "c.jpg"}), ItemNames());
  EXPECT_EQ(theID, mDB->GetSystemUpdateID());

  ASSERT_TRUE(mDB->UpdatePath(mMedia.c_str()));
  Scan();
  EXPECT_EQ((Names{"c.jpg"}), ItemNames());
  EXPECT_EQ(0u, Containers().count("one"));
  EXPECT_EQ(0u, Containers().count("deep"));
  EXPECT_EQ(theID + 1, mDB->GetSystemUpdateID());
  EXPECT_EQ(0, Number("SELECT COUNT(*) FROM SpecialOperation;"));
}

// A rescan cut short by a priority request is asked for again (and completes in the same burst); one
// whose writes fail is not retried until the next forced rescan.
TEST_F(UpdaterScanTest, InterruptedAndFailedRescansMarkTheFolder) {
  Put("song.mp3", "a.mp3");
  ShareAndScan();
  Put("exif.jpg", "b.jpg");
  Write("now.stop", "");
  Touch(mMedia, 10);
  Rescan();
  EXPECT_TRUE(mInterrupting->mfFired.load());
  EXPECT_EQ(1, CountLogged("(NeedUdpate = 1)"));
  EXPECT_EQ(2, CountLogged("Updating content of shared folder"));
  EXPECT_EQ((Names{"a.mp3", "b.jpg"}), ItemNames());
  EXPECT_EQ(0, Number("SELECT NeedUpdate FROM SharedFolderMaintenance;"));

  ASSERT_TRUE(Exec("CREATE TRIGGER NoNewItem BEFORE INSERT ON MediaItem BEGIN SELECT RAISE(ABORT, 'disk full'); END;"));
  Put("exif.jpg", "c.jpg");
  Touch(mMedia, 20);
  Rescan();
  EXPECT_EQ(2, Number("SELECT NeedUpdate FROM SharedFolderMaintenance;"));
  EXPECT_EQ(1, CountLogged("Failed to update shared folder"));
  EXPECT_EQ((Names{"a.mp3", "b.jpg"}), ItemNames());
  Scan();  // another burst does not take it again
  EXPECT_EQ(1, CountLogged("Failed to update shared folder"));

  ASSERT_TRUE(Exec("DROP TRIGGER NoNewItem;"));
  Rescan();
  EXPECT_EQ(0, Number("SELECT NeedUpdate FROM SharedFolderMaintenance;"));
  EXPECT_EQ((Names{"a.mp3", "b.jpg", "c.jpg"}), ItemNames());
}

// Files under the live prefix are marked live: the prefix may stand anywhere in the path, '\' is read as
// '/', and it starts at a folder's name.
TEST_F(UpdaterScanTest, LivePrefixMarksFiles) {
  Put("song.mp3", "live/a.mp3");
  Put("song.mp3", "live/tv/b.mp3");
  Put("song.mp3", "olive/c.mp3");
  struct Case {
    const char* mPrefix;
    const char* mFile;
    bool mfLive;
  } const kCases[] = {
      {"live", "live/a.mp3", true},        {"live", "live/tv/b.mp3", true},     {"live", "olive/c.mp3", false},
      {"/live/", "live/a.mp3", true},      {"live\\tv", "live/tv/b.mp3", true}, {"live\\tv", "live/a.mp3", false},
      {"", "live/a.mp3", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.mPrefix) + " " + c.mFile);
    TamarelUpdaterSettings theSettings;
    theSettings.mLivePrefix = c.mPrefix;
    MakeUpdater(theSettings);
    std::unique_ptr<yrMediaInfo> theInfo(mUpdater->GetFileInfo((mMedia / c.mFile).c_str()));
    ASSERT_NE(nullptr, theInfo);
    EXPECT_EQ(c.mfLive, theInfo->Has("lv"));
    EXPECT_EQ(c.mfLive ? 1u : 0u, theInfo->GetUInt32("lv"));
  }
  // And stored so with the item.
  TamarelUpdaterSettings theSettings;
  theSettings.mLivePrefix = "live";
  MakeUpdater(theSettings);
  ShareAndScan();
  auto theItems = Items();
  for (const auto& [theName, theLive] : std::map<std::string, bool>{{"a.mp3", true}, {"b.mp3", true}, {"c.mp3", false}}) {
    yrMediaInfo theInfo;
    ASSERT_TRUE(theInfo.Deserialize(theItems[theName].mMetaData.c_str())) << theName;
    EXPECT_EQ(theLive, theInfo.Has("lv")) << theName;
  }
}

// A profile the site's media mapper switches off is never indexed; other profiles are.
TEST_F(UpdaterScanTest, ProfilesTheMediaMapperDisablesAreNotIndexed) {
  const fs::path theMapperDir = mDir / "mapper";
  fs::create_directories(theMapperDir);
  std::ofstream(theMapperDir / "MediaMapper.txt") << "[Disabled]\nmp3\n";
  mMapper = std::make_unique<DLNAMediaMapper>(nullptr, theMapperDir.c_str(), "", "MediaMapper", "MediaMapper.txt");
  ASSERT_FALSE(mMapper->Load().IsError());
  MakeUpdater(TamarelUpdaterSettings());
  Put("song.mp3", "a.mp3");
  Put("exif.jpg", "b.jpg");
  ShareAndScan();
  EXPECT_EQ((Names{"b.jpg"}), ItemNames());
  EXPECT_EQ(1, Number("SELECT COUNT(*) FROM MediaAttribute;"));
}

TEST(UpdaterPublishedDate, FieldsAndFallBack) {
  const struct {
    const char* mText;
    const char* mExpected;
  } kCases[] = {
      {"2010;13;0", "2010-01-01T00:00:00"},
      {"2010", "2010-01-01T00:00:00"},
      {"2010;5;6;25:10:10", "2010-05-06T00:00:00"},
      {"2010;5;6;12:61:10", "2010-05-06T12:00:00"},
      {"1999;12;31;23:59:58", "1999-12-31T23:59:58"},
      {"2001;2", "2001-02-01T00:00:00"},
      {"abc", "2001-09-09T01:46:40"},  // the fall-back date
      {"", "2001-09-09T01:46:40"},
      {"2010;1;1;00:00:00;extra", "2001-09-09T01:46:40"},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(c.mExpected, TamarelDataBaseUpdater::GetPublishedDate(c.mText, 1000000000000LL).str()) << c.mText;
  EXPECT_EQ("1969-12-31T23:59:59", TamarelDataBaseUpdater::FormatISODateTime(-1).str());
  EXPECT_EQ("", TamarelDataBaseUpdater::FormatISODateTime(TamarelHelper::GetInvalidDate()).str());
}

TEST(UpdaterWildcard, Patterns) {
  const struct {
    const char* mPattern;
    const char* mName;
    bool mfMatch;
  } kCases[] = {
      {"*.png", "a.png", true},   {"*.png", "a.png.jpg", false}, {"a?c", "abc", true},   {"a?c", "ac", false},
      {"*", "", true},            {"", "a", false},              {"*a*b*", "xxaxxbx", true}, {"*a*b", "xxaxxbx", false},
      {"Tmp*", "Tmp", true},      {"[ab]", "a", false},          {"**x", "yx", true},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(c.mfMatch, TamarelDataBaseUpdater::MatchWildcard(c.mPattern, c.mName)) << c.mPattern << " " << c.mName;
}

}  // namespace
