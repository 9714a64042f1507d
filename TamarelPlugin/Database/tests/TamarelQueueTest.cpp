// The operation queue: order of work, parameters of special rows, completion, and the synchronous wait.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "TamarelFakes.h"
#include "TamarelTestDB.h"
#include "yrLog.h"

namespace {

namespace fs = std::filesystem;

// Each test opens a real database in a fresh folder and stands in for the updater itself. Work
// enters as table rows, through Add or plain SQL; GetNextOperation hands out one operation at a
// time, and PerformedOperation takes it back with the mfOK and mStatus the test has set. Tests
// then compare the order of operations, the rows left in the two tables, the operation list and
// the captured log. FakeUpdater performs nothing: it counts wakes, which also tells a test when a
// caller on another thread has queued its row.
class QueueTest : public ::testing::Test {
protected:
  void SetUp() override {
    yrLog_SetLevel(3);
    yrLog_SetSink(&QueueTest::Sink, this);
    mDir = FreshTestFolder("tamarelqueue");
    mConfig.mDataBasePath = (mDir / "db").c_str();
    mDB = std::make_unique<TamarelDataBase>(&mConfig, nullptr, nullptr, false, (mDir / "Resources").c_str());
    ASSERT_TRUE(mDB->Open());
    mDB->SetHelpers(&mUpdater, nullptr);
  }
  void TearDown() override {
    // The database goes first, while the log sink, the helper objects and its folder still exist;
    // the folder can be removed once nothing holds files open in it.
    mDB.reset();
    yrLog_SetSink(nullptr, nullptr);
    fs::remove_all(mDir);
  }
  static void Sink(int aLevel, int, const char*, int, const char* aText, void* aUser) {
    auto* theTest = static_cast<QueueTest*>(aUser);
    // Tests run WaitForOperation on a second thread, so log lines can arrive from two threads at
    // once.
    std::lock_guard<std::mutex> theLock(theTest->mLogMutex);
    theTest->mLog.push_back(std::to_string(aLevel) + " " + aText);
  }
  bool Logged(const std::string& aPart) {
    std::lock_guard<std::mutex> theLock(mLogMutex);
    for (const auto& l : mLog)
      if (l.find(aPart) != std::string::npos) return true;
    return false;
  }
  template <class... T> bool Exec(const char* aFormat, T... anArgs) {
    return yrSQLiteQuery::Execute(mDB.get(), nullptr, aFormat, anArgs...);
  }
  std::string Text(const char* aSQL) { return QueryText(mDB.get(), aSQL); }
  int64_t Add(const char* aName, const char* aText, uint64_t aNumber, int aPriority) {
    // The maintenance mutex is held around AddSpecialOperation, and the new row's key comes back
    // through the last argument.
    yrMutexLocker theLock(mDB->GetMaintenanceMutex());
    int64_t theKey = 0;
    EXPECT_TRUE(mDB->AddSpecialOperation(aName, aText, aNumber, aPriority, &theKey));
    return theKey;
  }
  // Takes and completes every piece of work (all succeed); the order as "type:detail".
  std::vector<std::string> Drain() {
    std::vector<std::string> theOrder;
    // The cap ends the loop even if the queue keeps handing out the same work, so such a failure
    // shows up as a wrong order and not as a hang.
    for (int i = 0; i < 50; i++) {
      auto theOp = mDB->GetNextOperation();
      if (!theOp) break;
      std::string theDetail;
      switch (theOp->mOperation) {
        case kTamarelOp_AddSharedFolder: theDetail = theOp->c.addSharedFolder.mSharedFolder.str(); break;
        case kTamarelOp_RemoveSharedFolder:
          // The state follows the path directly: folder /a/ taken in state 6 reads "/a/6", which
          // tells a removal (6) from a clearing (4), both being the same operation type.
          theDetail = theOp->c.removeSharedFolder.mSharedFolder.str() + std::to_string(theOp->c.removeSharedFolder.mState);
          break;
        case kTamarelOp_UpdateSharedFolder: theDetail = theOp->c.updateSharedFolder.mSharedFolder.str(); break;
        case kTamarelOp_SetShared:
          theDetail = theOp->c.setShared.mPath.str() + (theOp->c.setShared.mfShared ? "+" : "-");
          break;
        // Other operations show their priority as the detail, so an UpdatePath row of priority 1
        // becomes "6:1".
        default: theDetail = std::to_string(theOp->mPriority); break;
      }
      // The text is complete before the move below, which gives the operation away.
      theOrder.push_back(std::to_string(theOp->mOperation) + ":" + theDetail);
      theOp->mfOK = true;
      EXPECT_TRUE(mDB->PerformedOperation(std::move(theOp)));
    }
    return theOrder;
  }

  fs::path mDir;
  FakeConfig mConfig;
  FakeUpdater mUpdater;
  std::unique_ptr<TamarelDataBase> mDB;
  std::mutex mLogMutex;
  std::vector<std::string> mLog;
};

// Rows of both tables compete in one order: special rows of priority 1 and up come before folder
// work, and priority 0 comes after it. Among folders, clearing and removal come first, then adds,
// then rescans. In the fourth case /z/ (state 0) is cleared as state 4, /a/ (state 5) is removed
// as state 6, /c/ is added, /z/ returns as an add, and /d/ is rescanned for its NeedUpdate; /e/,
// at state 3 without that flag, gives no work.
TEST_F(QueueTest, WorkIsTakenInPriorityOrder) {
  struct Case {
    const char* mName;
    const char* mFolders;  // rows of SharedFolderMaintenance (Path, State, NeedUpdate)
    std::vector<std::tuple<const char*, const char*, int, int>> mSpecials;  // name, text, number, priority
    std::vector<std::string> mOrder;
    const char* mFoldersAfter;  // Path:State:NeedUpdate
  } const kCases[] = {
      {"a request goes before folder work", "('/b/', 1, 0)", {{"UpdatePath", "/b/x/", 0, 1}}, {"6:1", "1:/b/"}, "/b/:3:0"},
      {"background waits for folders", "('/b/', 1, 0)", {{"DummyUpdate", "", 0, 0}}, {"1:/b/", "7:0"}, "/b/:3:0"},
      {"auto-destroy before a waiting caller", "('/b/', 3, 0)", {{"StopUpload", "", 0, 2}, {"DestroyItem", "", 1, 3}},
       {"12:3", "9:2"}, "/b/:3:0"},
      {"clear, remove, add, rescan", "('/a/', 5, 0), ('/z/', 0, 0), ('/c/', 1, 0), ('/d/', 3, 1), ('/e/', 3, 0)",
       {},
       {"2:/z/4", "2:/a/6", "1:/c/", "1:/z/", "3:/d/"}, "/c/:3:0|/d/:3:0|/e/:3:0|/z/:3:0"},
      {"equal priorities in the order asked", "", {{"SetShared", "/p/", 1, 1}, {"SetShared", "/p/", 0, 1}},
       {"8:/p/+", "8:/p/-"}, ""},
      {"unknown names are dropped", "('/b/', 1, 0)", {{"FromAnOlderRelease", "", 0, 2}, {"DummyUpdate", "", 0, 0}},
       {"1:/b/", "7:0"}, "/b/:3:0"},
  };
  for (const Case& c : kCases) {
    ASSERT_TRUE(Exec("DELETE FROM SharedFolderMaintenance;"));
    ASSERT_TRUE(Exec("DELETE FROM SpecialOperation;"));
    // An empty list would leave VALUES with nothing after it, which is not valid SQL.
    if (*c.mFolders != '\0') {
      // %s pastes the text unquoted, so the row list is read as SQL; %Q would turn it into one
      // string.
      ASSERT_TRUE(Exec("INSERT INTO SharedFolderMaintenance(Path, State, NeedUpdate) VALUES %s;", c.mFolders));
    }
    for (const auto& s : c.mSpecials) Add(std::get<0>(s), std::get<1>(s), std::get<2>(s), std::get<3>(s));
    EXPECT_EQ(c.mOrder, Drain()) << c.mName;
    // This covers the unknown name too: its row is deleted although no operation was ever handed
    // out for it.
    EXPECT_EQ("0", Text("SELECT COUNT(*) FROM SpecialOperation;")) << c.mName;
    // Removed folders are gone, a cleared one is added again, a rescanned one is up to date.
    EXPECT_EQ(c.mFoldersAfter, Text("SELECT group_concat(R, '|') FROM (SELECT Path || ':' || State || ':' || "
                                    "NeedUpdate AS R FROM SharedFolderMaintenance ORDER BY Path);"))
        << c.mName;
  }
  EXPECT_TRUE(Logged("Unknown special operation 'FromAnOlderRelease'"));
}

TEST_F(QueueTest, SpecialRowsGiveTheirParameters) {
  const int64_t theKey = Add("UpdateItem", "id\nA\nB", 0, 1);
  EXPECT_TRUE(Logged("Special operation 'UpdateItem' requested (ID = " + std::to_string(theKey) + ")"));
  EXPECT_EQ("0|1", Text("SELECT State || '|' || Priority FROM SpecialOperation;"));
  Add("RemoveParentalLock", "", 7, 1);
  Add("AddParentalLock", "", 8, 1);
  Add("RebuildDatabase", "/x/", 1, 1);
  Add("CreateContainer", "/m/new", 23, 2);
  EXPECT_EQ(1, mUpdater.mPriorityWakes.load());  // only the priority-2 row asks to interrupt a scan

  auto theOp = mDB->GetNextOperation();  // priority 2 first
  ASSERT_NE(nullptr, theOp);
  EXPECT_EQ(kTamarelOp_CreateContainer, theOp->mOperation);
  EXPECT_EQ("/m/new", theOp->c.createContainer.mPath.str());
  EXPECT_EQ(23u, theOp->c.createContainer.mParentKey);
  EXPECT_EQ("1", Text("SELECT State FROM SpecialOperation WHERE Name = 'CreateContainer';"));
  // Assigning over theOp destroys the previous operation without PerformedOperation. Its row
  // therefore stays at State 1, which is what the nullptr check and the HasSpecialOperation checks
  // further down build on.
  theOp = mDB->GetNextOperation();
  ASSERT_NE(nullptr, theOp);
  EXPECT_EQ(theKey, theOp->mOperationKey);
  EXPECT_EQ("id", theOp->c.updateItem.mObjectID.str());
  // Only the first newline of the row's text separates the object ID from the update data; later
  // ones belong to the data, so "id\nA\nB" splits into "id" and "A\nB".
  EXPECT_EQ("A\nB", theOp->c.updateItem.mUpdateData.str());
  // Two row names lead to one operation type, and the name decides the flag: RemoveParentalLock
  // with number 7 gives false, AddParentalLock with 8 gives true. They come in the order they were
  // added, as their priorities are equal.
  for (std::pair<uint64_t, bool> theLock : {std::make_pair(7ull, false), std::make_pair(8ull, true)}) {
    theOp = mDB->GetNextOperation();
    ASSERT_NE(nullptr, theOp);
    EXPECT_EQ(kTamarelOp_SetParentalLock, theOp->mOperation);
    EXPECT_EQ(theLock.first, theOp->c.setParentalLock.mRootKey);
    EXPECT_EQ(theLock.second, theOp->c.setParentalLock.mfParentalLock);
  }
  theOp = mDB->GetNextOperation();
  ASSERT_NE(nullptr, theOp);
  // For RebuildDatabase the row's number is a flag, here 1, and its text is the shared folder.
  EXPECT_TRUE(theOp->c.rebuildDatabase.mfRebuildEmpty);
  EXPECT_EQ("/x/", theOp->c.rebuildDatabase.mSharedFolder.str());
  EXPECT_EQ(nullptr, mDB->GetNextOperation());  // everything is running

  // The cast selects the text overload. A null text matches on the name alone, whereas a given
  // text must equal the whole stored text, so "id" does not match below. Rows already taken still
  // count.
  EXPECT_TRUE(mDB->HasSpecialOperation("UpdateItem", static_cast<const char*>(nullptr)));
  EXPECT_TRUE(mDB->HasSpecialOperation("UpdateItem", "id\nA\nB"));
  EXPECT_FALSE(mDB->HasSpecialOperation("UpdateItem", "id"));
  EXPECT_TRUE(mDB->HasSpecialOperation("AddParentalLock", uint64_t(8)));
  // Number 7 does exist, but on the RemoveParentalLock row: name and number have to match on the
  // same row.
  EXPECT_FALSE(mDB->HasSpecialOperation("AddParentalLock", uint64_t(7)));
  EXPECT_TRUE(mDB->HasSpecialOperation("RebuildDatabase", "/x/", 1));
  EXPECT_FALSE(mDB->HasSpecialOperation("RebuildDatabase", "/x/", 0));

  EXPECT_TRUE(mDB->DummyUpdate());
  // A second request reports success without adding a row while the first one is still waiting.
  EXPECT_TRUE(mDB->DummyUpdate());
  EXPECT_EQ("1", Text("SELECT COUNT(*) FROM SpecialOperation WHERE Name = 'DummyUpdate';"));
}

TEST_F(QueueTest, CompletionDeletesRowsExceptAnInterruptedUpdatePath) {
  struct Case {
    const char* mName;
    int mPriority;
    bool mfOK;
    int mStatus;
    // A row is kept in one combination: UpdatePath that succeeded with status 1. The same name
    // with status 0, or with mfOK false, loses its row, and so does SetShared with status 1.
    bool mfRowKept;
    // Number of finished operations held in the operation list afterwards. Priority alone does not
    // decide it: at priority 3 a StopUpload is held and a DestroyItem is not, while a DestroyItem
    // of priority 2 is held even though it failed.
    size_t mInList;
  } const kCases[] = {
      {"UpdatePath", 1, true, 1, true, 0},  {"UpdatePath", 1, true, 0, false, 0}, {"UpdatePath", 1, false, 1, false, 0},
      {"SetShared", 1, true, 1, false, 0},  {"DestroyItem", 3, true, 0, false, 0}, {"DestroyItem", 2, false, 3, false, 1},
      {"StopUpload", 3, true, 0, false, 1},
  };
  for (const Case& c : kCases) {
    // Removes the row the first case leaves behind, which would otherwise be counted in the next
    // one.
    ASSERT_TRUE(Exec("DELETE FROM SpecialOperation;"));
    const int64_t theKey = Add(c.mName, "t", 0, c.mPriority);
    auto theOp = mDB->GetNextOperation();
    ASSERT_NE(nullptr, theOp);
    theOp->mfOK = c.mfOK;
    theOp->mStatus = c.mStatus;
    EXPECT_TRUE(mDB->PerformedOperation(std::move(theOp))) << c.mName;
    EXPECT_EQ(c.mfRowKept ? "1" : "0", Text("SELECT COUNT(*) FROM SpecialOperation WHERE State = 1;")) << c.mName;
    EXPECT_EQ(c.mInList, mDB->GetOperationList().GetCount()) << c.mName;
    // GetOperation takes the result out of the list and the caller owns it, hence the delete.
    // Without this the last case would find two entries instead of one.
    delete mDB->GetOperationList().GetOperation(theKey);
  }
  EXPECT_TRUE(Logged("UpdateFolder operation interrupted, will resume later"));
  EXPECT_TRUE(Logged("Done special operation"));
}

// Folder work whose last state write failed (a full disk) stays where the write left it; the next rescan
// request takes it up again, and nothing takes it before (a failed rescan is not run again at once).
TEST_F(QueueTest, FolderWorkCutByAFailedStateWriteResumesOnRequest) {
  int64_t theNow = 0;
  // The clock stands still at 0 in this test, so no pause ever runs out and a paced retry cannot
  // be mistaken for the effect of ForceUpdate.
  mDB->SetFolderRetryPacing(5000, 3, [&] { return theNow; });
  // Every state write fails while the table Full holds a row, as on a full disk.
  ASSERT_TRUE(Exec("CREATE TABLE Full(x);"));
  // INSERT has no trigger, so the test can still add its rows. RAISE(ABORT) undoes the failing
  // statement, which leaves the folder row exactly as it was before the write.
  for (const char* theWhen : {"UPDATE", "DELETE"})
    ASSERT_TRUE(Exec("CREATE TRIGGER Full%s BEFORE %s ON SharedFolderMaintenance WHEN EXISTS (SELECT 1 FROM Full) "
                     "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;",
                     theWhen, theWhen));
  struct Case {
    const char* mName;
    int mState;        // before the operation is taken
    int mNeedUpdate;
    bool mfRemoveWhileRunning;
    bool mfOK;         // the operation's own result
    const char* mCut;  // State:NeedUpdate left by the failed write
    std::vector<std::string> mOrder;  // after the request
    const char* mAfter;
  } const kCases[] = {
      {"failed add", 1, 0, false, false, "2:0", {"2:/m/4", "1:/m/"}, "/m/:3:0"},
      {"add whose end was not written", 1, 0, false, true, "2:0", {"2:/m/4", "1:/m/"}, "/m/:3:0"},
      {"clearing", 0, 0, false, true, "4:0", {"2:/m/4", "1:/m/"}, "/m/:3:0"},
      {"removal", 5, 0, false, true, "6:0", {"2:/m/6"}, ""},
      {"removal asked while adding", 1, 0, true, true, "7:0", {"2:/m/6"}, ""},
      {"failed rescan", 3, 1, false, false, "3:1", {"3:/m/"}, "/m/:3:0"},
  };
  for (const Case& c : kCases) {
    ASSERT_TRUE(Exec("DELETE FROM SharedFolderMaintenance;"));
    mDB->ForceUpdate();  // nothing left of the previous case
    ASSERT_TRUE(Exec("INSERT INTO SharedFolderMaintenance(Path, State, NeedUpdate) VALUES ('/m/', %d, %d);", c.mState,
                     c.mNeedUpdate));
    auto theOp = mDB->GetNextOperation();
    ASSERT_NE(nullptr, theOp) << c.mName;
    // The removal has to be asked before Full is filled, because it writes the row itself: the
    // running add at state 2 becomes 7, and that is the state the failed completion leaves.
    if (c.mfRemoveWhileRunning) {
      EXPECT_TRUE(mDB->RemoveSharedFolder("/m/")) << c.mName;
    }
    theOp->mfOK = c.mfOK;
    theOp->mStatus = c.mfOK ? 0 : kTamarelStatus_Failed;
    // Filled only now, so that the state write made when the operation was taken has gone through
    // (1 became 2, 0 became 4, 5 became 6) and just the final one fails.
    ASSERT_TRUE(Exec("INSERT INTO Full VALUES (1);"));
    EXPECT_FALSE(mDB->PerformedOperation(std::move(theOp))) << c.mName;
    ASSERT_TRUE(Exec("DELETE FROM Full;"));
    EXPECT_EQ(c.mCut, Text("SELECT State || ':' || NeedUpdate FROM SharedFolderMaintenance;")) << c.mName;
    // Room is back, but no request yet: the cut work waits.
    EXPECT_EQ(std::vector<std::string>(), Drain()) << c.mName;
    mDB->ForceUpdate();
    // A cut add cannot simply continue: from state 2 the folder is first cleared as state 4 and
    // then added again. Cut removals, left at 6 or 7, both resume as a removal in state 6, after
    // which the row is gone.
    EXPECT_EQ(c.mOrder, Drain()) << c.mName;
    EXPECT_EQ(c.mAfter, Text("SELECT group_concat(Path || ':' || State || ':' || NeedUpdate) FROM SharedFolderMaintenance;"))
        << c.mName;
  }
}

// A folder whose work keeps failing (its state writes succeed) is tried again after a pause, a bounded
// number of times, then waits for the next rescan request.
TEST_F(QueueTest, FailingFolderWorkIsRetriedPacedThenWaitsForARequest) {
  int64_t theNow = 0;
  // Pause in milliseconds, number of retries, and the clock, which the test moves by hand so that
  // no real time passes.
  mDB->SetFolderRetryPacing(5000, 3, [&] { return theNow; });
  ASSERT_TRUE(Exec("INSERT INTO SharedFolderMaintenance(Path, State) VALUES ('/m/', 1);"));
  // Takes what is due now and fails every add; the operations taken.
  const auto Run = [&] {
    std::vector<std::string> theTaken;
    for (int i = 0; i < 10; i++) {
      auto theOp = mDB->GetNextOperation();
      if (!theOp) break;
      theTaken.push_back(std::to_string(theOp->mOperation));
      // Clearing succeeds and just the add fails, so every retry gets as far as the add again.
      theOp->mfOK = theOp->mOperation != kTamarelOp_AddSharedFolder;
      theOp->mStatus = theOp->mfOK ? 0 : kTamarelStatus_Failed;
      mDB->PerformedOperation(std::move(theOp));
    }
    return theTaken;
  };
  // The first attempt starts from state 1 with nothing to clear; each later one follows a failed
  // add and so clears the folder before adding it.
  const std::vector<std::string> kAdd = {"1"}, kClearAndAdd = {"2", "1"}, kNothing;
  EXPECT_EQ(kAdd, Run());
  for (int theRetry = 1; theRetry <= 3; theRetry++) {
    SCOPED_TRACE(theRetry);
    // The answer is in whole seconds, rounded up: 5000 ms left gives 5, and after 4999 ms the last
    // millisecond still gives 1. Rounding down would give 0 before the work is due.
    EXPECT_EQ(5u, mDB->NextFolderRetry());
    theNow += 4999;
    EXPECT_EQ(kNothing, Run());
    EXPECT_EQ(1u, mDB->NextFolderRetry());
    theNow += 1;
    EXPECT_EQ(kClearAndAdd, Run());
  }
  // Four failures: nothing more until a request, however long it waits.
  EXPECT_EQ(0xFFFFFFFFu, mDB->NextFolderRetry());
  theNow += 3600 * 1000;
  EXPECT_EQ(kNothing, Run());
  EXPECT_TRUE(Logged("waiting for the next rescan request"));
  mDB->ForceUpdate();
  EXPECT_EQ(kClearAndAdd, Run());
  // The request also starts a new round: its failed add is followed by a pause again, although the
  // three retries had been used up.
  EXPECT_EQ(5u, mDB->NextFolderRetry());
  // A success ends the retries.
  theNow += 5000;
  // The first operation is the clearing and the second the add; the retries end once the add has
  // succeeded as well.
  auto theOp = mDB->GetNextOperation();
  ASSERT_NE(nullptr, theOp);
  theOp->mfOK = true;
  mDB->PerformedOperation(std::move(theOp));
  theOp = mDB->GetNextOperation();
  ASSERT_NE(nullptr, theOp);
  theOp->mfOK = true;
  mDB->PerformedOperation(std::move(theOp));
  EXPECT_EQ("/m/:3:0", Text("SELECT Path || ':' || State || ':' || NeedUpdate FROM SharedFolderMaintenance;"));
  EXPECT_EQ(0xFFFFFFFFu, mDB->NextFolderRetry());
}

// Plays the updater: takes one operation, lets aHandler fill its results, completes it.
void RunOne(TamarelDataBase* aDB, const std::function<void(TamarelDataBaseOperation*)>& aHandler) {
  auto theOp = aDB->GetNextOperation();
  ASSERT_NE(nullptr, theOp);
  // The handler merely borrows the operation; ownership passes on with PerformedOperation.
  aHandler(theOp.get());
  aDB->PerformedOperation(std::move(theOp));
}

TEST_F(QueueTest, WaitingCallerGetsTheResultOrTheError) {
  for (bool theSuccess : {true, false}) {
    // Read before the thread starts, so that waiting for one wake more means this caller's row is
    // in the queue and RunOne will find it.
    const int theWakes = mUpdater.mWakes.load();
    yrError theError;
    std::unique_ptr<TamarelDataBaseOperation> theResult;
    std::thread theCaller([&] { theResult = mDB->WaitForOperation("CreateContainer", "/m/new", 23, &theError); });
    ASSERT_TRUE(mUpdater.WaitWakes(theWakes + 1));
    RunOne(mDB.get(), [&](TamarelDataBaseOperation* anOp) {
      anOp->mfOK = theSuccess;
      // Results travel back inside the operation itself: the waiting caller receives this key
      // through theResult.
      anOp->c.createContainer.mContainerKey = 77;
      if (!theSuccess) anOp->mError.Set(712, "Bad metadata");
    });
    // theResult and theError are written by the caller's thread and may be read only after the
    // join.
    theCaller.join();
    if (theSuccess) {
      ASSERT_NE(nullptr, theResult);
      EXPECT_EQ(77u, theResult->c.createContainer.mContainerKey);
      EXPECT_EQ(0, theError.GetCode());
    } else {
      EXPECT_EQ(nullptr, theResult);
      EXPECT_EQ(712, theError.GetCode());
      EXPECT_STREQ("Bad metadata", theError.GetTextPtr());
    }
    // The waiting caller has taken its result out of the list, on failure as well as on success.
    EXPECT_EQ(0u, mDB->GetOperationList().GetCount());
    EXPECT_EQ("0", Text("SELECT COUNT(*) FROM SpecialOperation;"));
  }
  EXPECT_TRUE(Logged("Special operation CreateContainer failed Bad metadata"));
}

TEST_F(QueueTest, WaitingEndsWhenNobodyCanPerformTheOperation) {
  // No updater: nothing is queued at all.
  mDB->SetHelpers(nullptr, nullptr);
  yrError theError;
  // Called on the test's own thread, since it must return at once: with no updater there is nobody
  // to wait for.
  EXPECT_EQ(nullptr, mDB->WaitForOperation("StopUpload", "{}", 0, &theError));
  EXPECT_EQ(501, theError.GetCode());
  EXPECT_STREQ("Action failed (Cannot add operation)", theError.GetTextPtr());
  EXPECT_EQ("0", Text("SELECT COUNT(*) FROM SpecialOperation;"));
  mDB->SetHelpers(&mUpdater, nullptr);

  // The updater stops while the row waits: the row is taken back.
  int theWakes = mUpdater.mWakes.load();
  std::thread theCaller([&] { EXPECT_EQ(nullptr, mDB->WaitForOperation("StopUpload", "{}", 0, &theError)); });
  // Stopping earlier could make the caller fail before it queued its row, which is the first part
  // of this test and not this one.
  ASSERT_TRUE(mUpdater.WaitWakes(theWakes + 1));
  mDB->UpdaterStopped();
  theCaller.join();
  EXPECT_EQ(501, theError.GetCode());
  EXPECT_EQ("0", Text("SELECT COUNT(*) FROM SpecialOperation;"));

  // The updater stops while running it: the late result is dropped, not kept for nobody.
  mDB->SetHelpers(&mUpdater, nullptr);
  theWakes = mUpdater.mWakes.load();
  theCaller = std::thread([&] { EXPECT_EQ(nullptr, mDB->WaitForOperation("StopUpload", "{}", 0, &theError)); });
  ASSERT_TRUE(mUpdater.WaitWakes(theWakes + 1));
  auto theRunning = mDB->GetNextOperation();
  ASSERT_NE(nullptr, theRunning);
  mDB->UpdaterStopped();
  // The caller leaves while the test still holds the operation as running; the join would hang if
  // it waited for the completion.
  theCaller.join();
  theRunning->mfOK = true;
  mDB->PerformedOperation(std::move(theRunning));
  EXPECT_EQ(0u, mDB->GetOperationList().GetCount());

  // The database closes under a waiting caller: Close lets it leave first.
  mDB->SetHelpers(&mUpdater, nullptr);
  theWakes = mUpdater.mWakes.load();
  theCaller = std::thread([&] { EXPECT_EQ(nullptr, mDB->WaitForOperation("StopUpload", "{}", 0, &theError)); });
  ASSERT_TRUE(mUpdater.WaitWakes(theWakes + 1));
  // Close succeeds with the caller still inside WaitForOperation, which then ends with the same
  // 501 as a stopped updater.
  EXPECT_TRUE(mDB->Close());
  theCaller.join();
  EXPECT_EQ(501, theError.GetCode());
  ASSERT_TRUE(mDB->Open());
  EXPECT_EQ("0", Text("SELECT COUNT(*) FROM SpecialOperation;"));  // a priority-2 row never survives an open
}

}  // namespace
