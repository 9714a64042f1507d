// The updater as a thread (bursts, events, timed rescans, stop) and its maintenance operations
// (rebuild, clear, parental locks, the shared flag).
#include "TamarelUpdaterFixture.h"

namespace {

using Names = std::vector<std::string>;

class UpdaterThreadTest : public UpdaterFixture {
protected:
  void Start() {
    ASSERT_EQ(0, mUpdater->Setup());
    ASSERT_EQ(0, mUpdater->Go());
  }
  // Bounded wait until the thread sleeps with the given wait (ms).
  bool WaitSleeping(uint32_t aWaitMs) {
    for (int i = 0; i < 500; i++) {
      if (mUpdater->GetLastWaitMs() == aWaitMs) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

std::atomic<int64_t> sNow{1000};
int64_t FakeNow() { return sNow.load(); }

TEST_F(UpdaterThreadTest, TimedRescanPlan) {
  sNow = 1000;
  mUpdater->SetClock(&FakeNow);
  // Never planned, then due after the interval (at least 1 s away), intervals below 300 raised.
  EXPECT_EQ(0xFFFFFFFFu, mUpdater->PostNextUpdate());
  mUpdater->SetScanInterval(300);
  EXPECT_EQ(300u, mUpdater->PostNextUpdate());
  sNow = 1000 + 299;
  EXPECT_EQ(1u, mUpdater->PostNextUpdate());
  sNow = 1000 + 5000;
  EXPECT_EQ(1u, mUpdater->PostNextUpdate());
  mUpdater->SetScanInterval(10);
  mUpdater->ForceUpdate();
  EXPECT_EQ(300u, mUpdater->PostNextUpdate());
  // Far beyond 49 days: the wait is clamped, not wrapped.
  mUpdater->SetScanInterval(0x7FFFFFFF);
  EXPECT_EQ(0x7FFFFFFFu, mUpdater->PostNextUpdate());
  // Below 1 is never, as in the settings file.
  mUpdater->SetScanInterval(0);
  EXPECT_EQ(0xFFFFFFFFu, mUpdater->PostNextUpdate());
}

TEST_F(UpdaterThreadTest, ALoneDummyUpdateOnlyPostsTheBurstEvents) {
  Start();
  ASSERT_TRUE(WaitSleeping(0xFFFFFFFFu));  // nothing planned: only a signal wakes it
  const int64_t theID = mDB->GetSystemUpdateID();
  ASSERT_TRUE(mDB->DummyUpdate());
  ASSERT_TRUE(WaitFakeEvents(2, 5000));
  const auto theEvents = FakeEventsSnapshot();
  ASSERT_EQ(2u, theEvents.size());
  EXPECT_EQ(1002u, theEvents[0].mCode);
  EXPECT_EQ(std::vector<uint32_t>{1}, theEvents[0].mValues);
  EXPECT_EQ(std::vector<uint32_t>{0}, theEvents[1].mValues);
  EXPECT_EQ(theID, mDB->GetSystemUpdateID());
  EXPECT_EQ(0, CountLogged("Delete all relations"));  // no subtitle step
}

TEST_F(UpdaterThreadTest, TimedRescanFindsNewFiles) {
  Put("song.mp3", "a.mp3");
  ShareAndScan();
  sNow = 1000;
  mUpdater->SetClock(&FakeNow);
  mUpdater->SetScanInterval(300);
  sNow = 1000 + 299;
  Put("exif.jpg", "b.jpg");
  Touch(mMedia, 10);
  Start();
  ASSERT_TRUE(WaitLogged("Timed DB forced update occurs now", 5000));
  ASSERT_TRUE(WaitLogged("Starting to update shared folder", 5000));
  ASSERT_TRUE(WaitLogged("Update shared folder '", 5000));  // the rescan is done
  mUpdater->Terminate();
  EXPECT_EQ((Names{"a.mp3", "b.jpg"}), ItemNames());
}

// A scan whose writes fail is tried again by the thread itself once its pause is over, without a request
// and without a timed rescan; while they fail the tries are paced.
TEST_F(UpdaterThreadTest, FailedScanIsRetriedAfterItsPause) {
  Put("song.mp3", "a.mp3");
  mDB->SetFolderRetryPacing(1000, 3, nullptr);
  // The folder rows cannot be written while the table Full holds a row, as on a full disk.
  ASSERT_TRUE(Exec("CREATE TABLE Full(x);"));
  ASSERT_TRUE(Exec("INSERT INTO Full VALUES (1);"));
  ASSERT_TRUE(Exec("CREATE TRIGGER FullFolder BEFORE INSERT ON ContainerItem WHEN EXISTS (SELECT 1 FROM Full) "
                   "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;"));
  ASSERT_TRUE(mDB->AddSharedFolder(SharedPath().c_str()));
  Start();
  ASSERT_TRUE(WaitLogged("Failed to update added shared folder", 5000));
  ASSERT_TRUE(WaitSleeping(1000u));  // until the retry is due, not for ever
  EXPECT_EQ(1, CountLogged("Starting to add shared folder"));
  ASSERT_TRUE(Exec("DELETE FROM Full;"));
  ASSERT_TRUE(WaitLogged("State of shared folder '" + SharedPath() + "' set to 3", 5000));
  mUpdater->Terminate();
  EXPECT_EQ(2, CountLogged("Starting to add shared folder"));
  EXPECT_EQ(0, CountLogged("Timed DB forced update occurs now"));
  EXPECT_EQ(Names{"a.mp3"}, ItemNames());
}

// A database that could not be made (no room on its disk) is made by the thread before any work: tried
// after a pause that doubles while it fails, or at once at a rescan request; nothing reaches the
// database before it is made.
TEST_F(UpdaterThreadTest, DataBaseWithoutRoomIsMadeFirst) {
  ASSERT_TRUE(mDB->Close());
  std::atomic<int> theTries{0};
  mUpdater->SetDataBaseMaker([&] { return ++theTries >= 2 && mDB->Open(); });
  Start();
  ASSERT_TRUE(WaitSleeping(15000u));
  EXPECT_EQ(0, theTries.load());  // the set-up has just failed: no try before the pause or a request
  mUpdater->ForceUpdate();
  ASSERT_TRUE(WaitSleeping(30000u));
  EXPECT_EQ(1, theTries.load());
  mUpdater->ForceUpdate();
  ASSERT_TRUE(WaitLogged("Rescanning the shared folders at the start", 5000));
  ASSERT_TRUE(WaitSleeping(0xFFFFFFFFu));
  EXPECT_EQ(2, theTries.load());
  EXPECT_EQ(0, CountLogged("no open database"));
  EXPECT_EQ(0, CountLogged("Error forcing update"));
}

// A rescan asked while a round runs, at any moment of it, is answered by a round that sees the change
// made before the request, whatever the round had already walked or written.
struct HeldMoment {
  const char* mName;
  TamarelDataBaseUpdater::Point mPoint;
  bool mfScannedBefore;  // the round is a rescan of a known folder, else the folder's first scan
};

void PrintTo(const HeldMoment& aMoment, std::ostream* anOut) { *anOut << aMoment.mName; }

class RescanRequestTest : public UpdaterThreadTest, public ::testing::WithParamInterface<HeldMoment> {};

TEST_P(RescanRequestTest, ChangeMadeBeforeTheRequestIsListed) {
  const HeldMoment& c = GetParam();
  const fs::path theSong = Put("song.mp3", "Album/song.mp3");
  Put("exif.jpg", "Other/pic.jpg");
  if (c.mfScannedBefore) {
    ShareAndScan();
    ASSERT_EQ("Song Title", Items()["song.mp3"].mTitle);
  } else {
    ASSERT_TRUE(mDB->AddSharedFolder(SharedPath().c_str()));
  }
  // The thread is held at the first such moment of its first round until the test has asked.
  std::mutex theMutex;
  std::condition_variable theChanged;
  bool theHeld = false, theReleased = false;
  mUpdater->SetTestHook([&](TamarelDataBaseUpdater::Point aPoint) {
    if (aPoint != c.mPoint) return;
    std::unique_lock<std::mutex> theLock(theMutex);
    if (theHeld) return;
    theHeld = true;
    theChanged.notify_all();
    theChanged.wait_for(theLock, std::chrono::seconds(30), [&] { return theReleased; });
  });
  auto theRelease = [&] {
    {
      std::lock_guard<std::mutex> theLock(theMutex);
      theReleased = true;
    }
    theChanged.notify_all();
  };
  // Whatever happens below, the thread is let go and stopped before the hook's state goes.
  std::unique_ptr<void, std::function<void(void*)>> theStop(this, [&](void*) {
    theRelease();
    mUpdater->Terminate();
  });
  Start();
  {
    std::unique_lock<std::mutex> theLock(theMutex);
    ASSERT_TRUE(theChanged.wait_for(theLock, std::chrono::seconds(10), [&] { return theHeld; }));
  }
  WriteBytes(theSong, ReadBytes(Fixture("notag.mp3")));
  Touch(theSong, 10);
  mUpdater->ForceUpdate();
  theRelease();
  EXPECT_TRUE(WaitLogged("Rescan requests up to 1 answered", 10000));
  EXPECT_EQ("song", Items()["song.mp3"].mTitle);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, RescanRequestTest,
    ::testing::Values(HeldMoment{"RescanWalk", TamarelDataBaseUpdater::Point::Walked, true},
                      HeldMoment{"FirstScanWalk", TamarelDataBaseUpdater::Point::Walked, false},
                      HeldMoment{"Commit", TamarelDataBaseUpdater::Point::Committed, true},
                      HeldMoment{"FirstScanCommit", TamarelDataBaseUpdater::Point::Committed, false},
                      HeldMoment{"QueueEmpty", TamarelDataBaseUpdater::Point::Finishing, true},
                      HeldMoment{"RoundEnded", TamarelDataBaseUpdater::Point::Finished, true}),
    [](const ::testing::TestParamInfo<HeldMoment>& anInfo) { return std::string(anInfo.param.mName); });

TEST_F(UpdaterThreadTest, StoppedUpdaterEndsSynchronousWaits) {
  Start();
  mUpdater->Terminate();
  // The burst that was running has closed: every 1002 with 1 has its 1002 with 0.
  yrError theError;
  EXPECT_EQ(nullptr, mDB->WaitForOperation("DummyUpdate", "", 0, &theError));
  EXPECT_EQ(501, theError.GetCode());
  int theOpen = 0;
  for (const auto& e : FakeEventsSnapshot())
    if (e.mCode == 1002u) theOpen += (e.mValues == std::vector<uint32_t>{1}) ? 1 : -1;
  EXPECT_EQ(0, theOpen);
}

TEST_F(UpdaterThreadTest, SynchronousRequestRunsOnTheThread) {
  Put("song.mp3", "a.mp3");
  ShareAndScan();
  Start();
  yrError theError;
  auto theOperation = mDB->WaitForOperation("SetShared", (mMedia / "a.mp3").c_str(), 0, &theError);
  ASSERT_NE(nullptr, theOperation);
  EXPECT_EQ(0, Items()["a.mp3"].mShared);
  // Below a hidden folder nothing can be shared or hidden.
  ASSERT_TRUE(Exec("UPDATE ContainerItem SET Shared=0 WHERE ParentKey ISNULL AND RootKey != 0;"));
  EXPECT_EQ(nullptr, mDB->WaitForOperation("SetShared", (mMedia / "a.mp3").c_str(), 1, &theError));
  EXPECT_EQ(0, Items()["a.mp3"].mShared);
  auto theUnknown = mDB->WaitForOperation("SetShared", (mMedia / "nothing.mp3").c_str(), 1, &theError);
  ASSERT_NE(nullptr, theUnknown);
  EXPECT_EQ(kTamarelStatus_Missing, theUnknown->mStatus);
  // A root has no parent to ask: the whole folder is hidden or shown.
  auto theRoot = mDB->WaitForOperation("SetShared", SharedPath().c_str(), 1, &theError);
  ASSERT_NE(nullptr, theRoot);
  EXPECT_EQ(1, Items()["a.mp3"].mShared);
}

TEST_F(UpdaterThreadTest, RemovalsRaiseTheirContainerOnce) {
  for (const char* theName : {"1.mp3", "2.mp3", "3.mp3", "keep.mp3"}) Put("song.mp3", theName);
  ShareAndScan();
  const int64_t theDeleted = Number("SELECT TotalDeletedChildCount FROM ContainerItem WHERE ContainerKey = 4;");
  for (const char* theName : {"1.mp3", "2.mp3", "3.mp3"}) fs::remove(mMedia / theName);
  Touch(mMedia, 10);
  gFakeEvents.clear();
  Rescan();
  EXPECT_EQ(theDeleted + 3, Number("SELECT TotalDeletedChildCount FROM ContainerItem WHERE ContainerKey = 4;"));
  EXPECT_EQ(mDB->GetSystemUpdateID(), Number("SELECT ContainerUpdateID FROM ContainerItem WHERE ContainerKey = 4;"));
  int theSystemEvents = 0;
  for (const auto& e : FakeEventsSnapshot()) theSystemEvents += (e.mCode == 1000u) ? 1 : 0;
  EXPECT_EQ(1, theSystemEvents);
}

TEST_F(UpdaterThreadTest, RebuildAndClear) {
  Put("clip.mp4", "movie.mp4");
  Put("clip.srt", "movie.srt");
  ShareAndScan();
  ASSERT_EQ(1, Number("SELECT COUNT(*) FROM MediaRelation;"));
  ASSERT_TRUE(Exec("INSERT INTO Playlist(PlaylistKey, RootKey, MediaKey, MediaIndex) VALUES (1, 1, 1, 0);"));

  // Right after the rebuild: no content, the folders kept and marked for a full rescan.
  TamarelDataBaseOperation theRebuild(kTamarelOp_RebuildDatabase);
  mUpdater->Operation_RebuildDatabase(&theRebuild);
  EXPECT_TRUE(theRebuild.mfOK);
  EXPECT_TRUE(ItemNames().empty());
  EXPECT_EQ(0, Number("SELECT COUNT(*) FROM MediaRelation;"));
  EXPECT_EQ(0, Number("SELECT COUNT(*) FROM Playlist;"));
  EXPECT_EQ("3|1", Text("SELECT State || '|' || NeedUpdate FROM SharedFolderMaintenance;"));
  Scan();
  EXPECT_EQ((Names{"movie.mp4", "movie.srt"}), ItemNames());

  // Clear: only the named folder stays, waiting to be added; or none at all.
  fs::create_directories(mDir / "other");
  TamarelDataBaseOperation theClear(kTamarelOp_RebuildDatabase);
  theClear.c.rebuildDatabase.mfRebuildEmpty = true;
  theClear.c.rebuildDatabase.mSharedFolder = (mDir / "other").c_str();
  mUpdater->Operation_RebuildDatabase(&theClear);
  EXPECT_TRUE(theClear.mfOK);
  EXPECT_TRUE(ItemNames().empty());
  EXPECT_EQ((mDir / "other").string() + "/|1",
            Text("SELECT group_concat(Path || '|' || State) FROM SharedFolderMaintenance;"));
  theClear.c.rebuildDatabase.mSharedFolder = "";
  mUpdater->Operation_RebuildDatabase(&theClear);
  EXPECT_EQ(0, Number("SELECT COUNT(*) FROM SharedFolderMaintenance;"));
}

// A clear whose folder is missing or is a file would drop every shared folder and add none: it is
// refused when asked for, and again when it runs (the folder may have gone in between), with nothing
// deleted either time.
TEST_F(UpdaterThreadTest, ClearWithoutItsFolderChangesNothing) {
  Put("song.mp3", "a.mp3");
  Put("clip.mp4", "movie.mp4");
  Put("clip.srt", "movie.srt");
  ShareAndScan();
  const Names theItems = ItemNames();
  ASSERT_EQ(3u, theItems.size());
  const char* const kFolders = "SELECT group_concat(Path || '|' || State) FROM SharedFolderMaintenance;";
  const std::string theFolders = Text(kFolders);
  ASSERT_EQ(SharedPath() + "|3", theFolders);
  const std::string kPaths[] = {(mDir / "nowhere").string(), (mMedia / "a.mp3").string(), (mMedia / "a.mp3/").string()};
  for (const std::string& thePath : kPaths) {
    SCOPED_TRACE(thePath);
    EXPECT_FALSE(mDB->RebuildDatabase(true, thePath.c_str()));
    EXPECT_EQ(0, Number("SELECT COUNT(*) FROM SpecialOperation;"));

    TamarelDataBaseOperation theClear(kTamarelOp_RebuildDatabase);
    theClear.c.rebuildDatabase.mfRebuildEmpty = true;
    theClear.c.rebuildDatabase.mSharedFolder = thePath.c_str();
    mUpdater->Operation_RebuildDatabase(&theClear);
    EXPECT_FALSE(theClear.mfOK);
    EXPECT_EQ(kTamarelStatus_Failed, theClear.mStatus);
    EXPECT_EQ(theFolders, Text(kFolders));
    EXPECT_EQ(theItems, ItemNames());
    EXPECT_EQ(1, Number("SELECT COUNT(*) FROM MediaRelation;"));
  }
  EXPECT_EQ(2 * static_cast<int>(std::size(kPaths)), CountLogged("Clear of the database refused"));
}

TEST_F(UpdaterThreadTest, ParentalLocks) {
  Put("song.mp3", "a/1.mp3");
  Put("song.mp3", "b/2.mp3");
  fs::create_directories(mDir / "other");
  ShareAndScan();
  ASSERT_TRUE(mDB->AddSharedFolder((mDir / "other").c_str()));
  Scan();
  ASSERT_TRUE(mDB->SetSharedFolderParentalLock(SharedPath().c_str(), true));
  Scan();
  EXPECT_TRUE(mDB->IsLockSharedFolder(SharedPath().c_str()));
  EXPECT_FALSE(mDB->IsLockSharedFolder((mDir / "other").c_str()));
  EXPECT_EQ(2, Number("SELECT COUNT(*) FROM MediaItem WHERE ParentalLock = 1;"));
  EXPECT_EQ(3, Number("SELECT COUNT(*) FROM ContainerItem WHERE ParentalLock = 1;"));
  EXPECT_EQ(0, Number("SELECT COUNT(*) FROM ContainerItem WHERE ParentalLock = 1 AND Name = 'other';"));
  ASSERT_TRUE(mDB->ResetParentalLock());
  Scan();
  EXPECT_FALSE(mDB->IsLockSharedFolder(SharedPath().c_str()));
  EXPECT_EQ(0, Number("SELECT COUNT(*) FROM MediaItem WHERE ParentalLock = 1;"));
  EXPECT_EQ(0, Number("SELECT COUNT(*) FROM ContainerItem WHERE ParentalLock = 1;"));
}

}  // namespace
