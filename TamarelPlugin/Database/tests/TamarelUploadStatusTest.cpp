// Upload statuses: the state rules, the life of an upload (with its IFO companion) through the table,
// automatic destruction times on a test clock, statuses in use kept from removal, and the table used
// from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "TamarelTestDB.h"
#include "TamarelUploadStatusHashTable.h"
#include "yrLog.h"

namespace {

namespace fs = std::filesystem;

std::atomic<uint64_t> gNow{1000};
uint64_t TestClock() { return gNow.load(); }

std::string ReadFile(const fs::path& aPath) {
  std::ifstream theFile(aPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(theFile), std::istreambuf_iterator<char>());
}

class UploadStatusTest : public ::testing::Test {
protected:
  void SetUp() override {
    yrLog_SetLevel(0);
    gNow = 1000;
    mDir = FreshTestFolder("tamarelupload");
    fs::create_directories(mDir);
    mTable = std::make_unique<TamarelUploadStatusHashTable>(nullptr, &TestClock);
  }
  void TearDown() override {
    mTable.reset();
    yrLog_SetLevel(3);
    fs::remove_all(mDir);
  }
  yrPathName Path(const char* aName) const { return yrPathName((mDir / aName).c_str()); }
  bool Create(const char* anID, const char* aFile, uint64_t aSize = 0, bool afResume = false, bool afIFO = false,
              bool afHasIFO = false) {
    return mTable->CreateUpload(anID, Path(aFile), "video/mpeg", "MPEG_PS_PAL", aSize, afResume, afIFO, afHasIFO,
                                nullptr);
  }
  // Start at aPosition as the database's start request does; the state it is released into.
  int Start(const char* anID, uint64_t aPosition, bool* afInvalid = nullptr) {
    TamarelUploadStatus* theStatus = mTable->Take(anID, kTamarelUploadStatusMode_Starting, nullptr);
    if (theStatus == nullptr) return -1;
    bool theInvalid = false;
    const bool theStarted = mTable->StartUpload(theStatus, aPosition, "", "", 0, &theInvalid);
    if (afInvalid != nullptr) *afInvalid = theInvalid;
    mTable->Release(theStatus, (theStarted || theInvalid) ? kTamarelUploadStatusMode_Paused
                                                          : kTamarelUploadStatusMode_Initialized);
    return mTable->GetState(anID);
  }
  bool Send(const char* anID, const std::string& aData) {
    TamarelUploadStatus* theStatus = mTable->Take(anID, kTamarelUploadStatusMode_Uploading, nullptr);
    if (theStatus == nullptr) return false;
    const bool theResult = mTable->Upload(theStatus, aData.data(), aData.size());
    mTable->Release(theStatus, kTamarelUploadStatusMode_Uploading);
    return theResult;
  }
  int Stop(const char* anID, int anError) {
    TamarelUploadStatus* theStatus = mTable->Take(anID, kTamarelUploadStatusMode_Stopping, nullptr);
    if (theStatus == nullptr) return -1;
    mTable->StopUpload(theStatus, anError);
    mTable->Release(theStatus, kTamarelUploadStatusMode_Paused);
    return mTable->GetState(anID);
  }
  uint64_t FileSize(const char* anID) {
    yruint64 theSize = 0;
    return mTable->GetFileInfo(anID, &theSize, nullptr, nullptr, nullptr, nullptr, nullptr) ? theSize : UINT64_MAX;
  }
  // The next automatic destruction: interval, the ID named and whether its object is to be destroyed.
  struct Next {
    uint32_t mInterval;
    std::string mID;
    bool mfDestroy;
  };
  Next AutoDestroy() {
    yrCString theID("x");
    bool theDestroy = true;
    const uint32_t theInterval = mTable->GetAutoDestroyInfo(&theID, &theDestroy);
    return {theInterval, theID.str(), theDestroy};
  }

  fs::path mDir;
  std::unique_ptr<TamarelUploadStatusHashTable> mTable;
};

TEST_F(UploadStatusTest, StateRules) {
  // The requests that reach each state from a new status (0).
  const std::vector<int> kPathTo[9] = {{}, {1}, {1, 2}, {1, 2, 3}, {}, {1, 5}, {6}, {7}, {8}};
  struct Case {
    int mFrom;
    int mRequest;
    bool mfAccepted;
    int mResult;
  } const kCases[] = {
      {0, 1, true, 1}, {5, 1, true, 1}, {1, 0, true, 0}, {1, 5, true, 5}, {2, 2, true, 2},  {5, 2, true, 2},
      {2, 3, true, 3}, {3, 5, true, 5}, {0, 6, true, 6}, {5, 6, true, 6}, {0, 7, true, 7},  {5, 7, true, 7},
      // Destroy requests are refused while a request works on the upload.
      {1, 6, false, 1}, {2, 6, false, 2}, {3, 7, false, 3}, {6, 6, false, 6}, {7, 6, false, 7}, {8, 7, false, 8},
      // An upload being destroyed, or finished, takes no start, data or stop request any more.
      {6, 1, false, 6}, {7, 1, false, 7}, {7, 2, false, 7}, {8, 1, false, 8}, {6, 5, false, 6},
      // Unexpected but allowed (reported): a stop without data.
      {5, 3, true, 3},
  };
  for (const Case& c : kCases) {
    TamarelUploadStatus theStatus("id", Path("f"), "", "", 0, false, false, false, &TestClock);
    for (int theStep : kPathTo[c.mFrom]) theStatus.SetState(theStep);
    ASSERT_EQ(c.mFrom, theStatus.GetState());
    EXPECT_EQ(c.mfAccepted, theStatus.SetState(c.mRequest)) << c.mFrom << " -> " << c.mRequest;
    EXPECT_EQ(c.mResult, theStatus.GetState()) << c.mFrom << " -> " << c.mRequest;
  }
}

TEST_F(UploadStatusTest, UploadWithItsCompanionFromCreationToRemoval) {
  const char* kMain = "tmr/I/MY11/40";
  const std::string kIFO = TamarelUploadStatusHashTable::GetIFOObjectID(kMain).str();
  EXPECT_EQ("tmr/I/MY11/40?ifo", kIFO);
  ASSERT_TRUE(Create(kMain, "movie.mpg.upload", 10, false, false, true));
  ASSERT_TRUE(Create(kIFO.c_str(), "movie.ifo.upload", UINT64_MAX, false, true, false));
  // Keys: no second status under one ID; only a companion ends with "?ifo", and a companion must.
  EXPECT_FALSE(Create(kMain, "other.upload"));
  EXPECT_FALSE(Create("tmr/I/MY11/41?ifo", "x.upload"));
  EXPECT_FALSE(Create("tmr/I/MY11/41", "x.upload", 0, false, true));
  EXPECT_FALSE(Create("?ifo", "x.upload", 0, false, true));
  EXPECT_FALSE(Create("", "x.upload"));
  EXPECT_EQ(2u, mTable->GetCount());

  // Nothing started: due 30 s after creation, the main one no sooner than its companion.
  EXPECT_EQ(30u, AutoDestroy().mInterval);
  gNow += 12;
  EXPECT_EQ(18u, AutoDestroy().mInterval);

  // The companion arrives first; while it is busy the main upload is not idle.
  EXPECT_EQ(kTamarelUploadStatusMode_Paused, Start(kIFO.c_str(), 0));
  EXPECT_TRUE(Send(kIFO.c_str(), "IFO"));
  gNow += 100;
  EXPECT_EQ(30u, AutoDestroy().mInterval);  // main: 30 s from now (companion busy); companion: uploading
  EXPECT_EQ(kTamarelUploadStatusMode_Paused, Stop(kIFO.c_str(), 0));  // size unknown: not complete
  EXPECT_EQ("IFO", ReadFile(mDir / "movie.ifo.upload"));

  // The main upload: start, two chunks, stop with the announced size.
  bool theInvalid = true;
  EXPECT_EQ(kTamarelUploadStatusMode_Paused, Start(kMain, 0, &theInvalid));
  EXPECT_FALSE(theInvalid);
  EXPECT_TRUE(Send(kMain, "0123"));
  EXPECT_EQ(4u, FileSize(kMain));
  EXPECT_TRUE(Send(kMain, "456789"));
  EXPECT_EQ(10u, FileSize(kMain));
  yrCString thePath, theMime, theProfile;
  yruint64 theItemSize = 0;
  ASSERT_TRUE(mTable->GetFileInfo(kMain, nullptr, &theItemSize, &thePath, &theMime, &theProfile, nullptr));
  EXPECT_EQ(10u, theItemSize);
  EXPECT_EQ((mDir / "movie.mpg.upload").string(), thePath.str());
  EXPECT_STREQ("video/mpeg", theMime.c_str());
  EXPECT_STREQ("MPEG_PS_PAL", theProfile.c_str());
  EXPECT_EQ(kTamarelUploadStatusMode_Terminated, Stop(kMain, 0));
  EXPECT_EQ("0123456789", ReadFile(mDir / "movie.mpg.upload"));

  // A finished upload is dropped at the next check without destroying its object; then the idle
  // companion (stopped 0 s ago) is due 30 s later and is handed out for destruction.
  Next theNext = AutoDestroy();
  EXPECT_EQ(0u, theNext.mInterval);
  EXPECT_EQ(kMain, theNext.mID);
  EXPECT_FALSE(theNext.mfDestroy);
  EXPECT_EQ(-1, mTable->GetState(kMain));
  EXPECT_EQ(30u, AutoDestroy().mInterval);
  gNow += 30;
  theNext = AutoDestroy();
  EXPECT_EQ(0u, theNext.mInterval);
  EXPECT_EQ(kIFO, theNext.mID);
  EXPECT_TRUE(theNext.mfDestroy);
  EXPECT_EQ(kTamarelUploadStatusMode_AutoDestroying, mTable->GetState(kIFO.c_str()));
  EXPECT_EQ(kTamarelUploadNever, AutoDestroy().mInterval);
  EXPECT_TRUE(mTable->Deleted(kIFO.c_str()));
  EXPECT_EQ(0u, mTable->GetCount());
  EXPECT_EQ("", AutoDestroy().mID);
}

TEST_F(UploadStatusTest, ResumableUploadAndCompanionRestartingTheMainTimer) {
  const char* kID = "tmr/I/MY5/7";
  ASSERT_TRUE(Create(kID, "song.mp3.upload", 8, true, false, true));
  EXPECT_EQ(kTamarelUploadStatusMode_Paused, Start(kID, 0));
  EXPECT_TRUE(Send(kID, "abc"));
  // The transfer broke: not complete, kept 2100 s for a resume.
  EXPECT_EQ(kTamarelUploadStatusMode_Paused, Stop(kID, 500));
  EXPECT_EQ(3u, FileSize(kID));
  gNow += 100;
  EXPECT_EQ(2000u, AutoDestroy().mInterval);
  // A resume elsewhere than where the data ends is refused but leaves the upload waiting at its size.
  bool theInvalid = false;
  EXPECT_EQ(kTamarelUploadStatusMode_Paused, Start(kID, 1, &theInvalid));
  EXPECT_TRUE(theInvalid);
  EXPECT_EQ(kTamarelUploadStatusMode_Paused, Start(kID, 3, &theInvalid));
  EXPECT_FALSE(theInvalid);
  EXPECT_TRUE(Send(kID, "defgh"));
  EXPECT_EQ(kTamarelUploadStatusMode_Terminated, Stop(kID, 0));
  EXPECT_EQ("abcdefgh", ReadFile(mDir / "song.mp3.upload"));
  yruint64 theSize = 0;
  EXPECT_TRUE(mTable->GetFileInfo(kID, &theSize, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(8u, theSize);

  // The finished song is dropped at the next check.
  EXPECT_EQ(kID, AutoDestroy().mID);
  EXPECT_EQ(0u, mTable->GetCount());

  // A resumable companion paused with data goes back to idle (0) and restarts its main upload's timer.
  const char* kMain = "tmr/I/MY11/9";
  const std::string kIFO = TamarelUploadStatusHashTable::GetIFOObjectID(kMain).str();
  ASSERT_TRUE(Create(kMain, "m.mpg.upload", 0, false, false, true));
  ASSERT_TRUE(Create(kIFO.c_str(), "m.ifo.upload", UINT64_MAX, true, true, false));
  EXPECT_EQ(kTamarelUploadStatusMode_Paused, Start(kMain, 0));
  gNow += 20;
  EXPECT_EQ(10u, AutoDestroy().mInterval);
  EXPECT_EQ(kTamarelUploadStatusMode_Paused, Start(kIFO.c_str(), 0));
  EXPECT_TRUE(Send(kIFO.c_str(), "x"));
  EXPECT_EQ(kTamarelUploadStatusMode_Initialized, Stop(kIFO.c_str(), 0));
  EXPECT_EQ(30u, AutoDestroy().mInterval);
  gNow += 29;
  EXPECT_EQ(1u, AutoDestroy().mInterval);
}

TEST_F(UploadStatusTest, StatusesInUseAreNeverRemoved) {
  ASSERT_TRUE(Create("a", "a.upload"));
  ASSERT_TRUE(Create("b", "b.upload"));
  EXPECT_EQ(kTamarelUploadStatusMode_Paused, Start("a", 0));
  TamarelUploadStatus* theBusy = mTable->Take("a", kTamarelUploadStatusMode_Uploading, nullptr);
  ASSERT_NE(nullptr, theBusy);
  // A destroy request or a removal while data flows: refused, the status stays. Asking who writes its
  // file names it and changes nothing.
  bool theInvalid = false;
  EXPECT_EQ(nullptr, mTable->Take("a", kTamarelUploadStatusMode_Destroying, &theInvalid));
  EXPECT_TRUE(theInvalid);
  EXPECT_EQ("a", mTable->AlreadyUploading(Path("a.upload")).str());
  EXPECT_EQ(kTamarelUploadStatusMode_Uploading, mTable->GetState("a"));
  const unsigned theAsserts = yrAssert_GetCount();
  EXPECT_FALSE(mTable->Deleted("a"));
  EXPECT_EQ(theAsserts + 1, yrAssert_GetCount());
  EXPECT_TRUE(mTable->Upload(theBusy, "data", 4));
  EXPECT_TRUE(mTable->Release(theBusy, kTamarelUploadStatusMode_Uploading));
  EXPECT_EQ(nullptr, mTable->Take("missing", kTamarelUploadStatusMode_Starting, &theInvalid));
  EXPECT_FALSE(theInvalid);

  // An idle upload is named too, and stays idle: nobody takes it over by its file. Once one is
  // auto-destroying a late start cannot revive it, and after removal its old pointer is no longer accepted.
  EXPECT_EQ("b", mTable->AlreadyUploading(Path("b.upload")).str());
  EXPECT_EQ(kTamarelUploadStatusMode_Initialized, mTable->GetState("b"));
  EXPECT_EQ("", mTable->AlreadyUploading(Path("none.upload")).str());
  ASSERT_TRUE(Create("c", "c.upload"));
  TamarelUploadStatus* theIdle = mTable->Take("c", kTamarelUploadStatusMode_AutoDestroying, nullptr);
  ASSERT_NE(nullptr, theIdle);
  EXPECT_EQ(nullptr, mTable->Take("c", kTamarelUploadStatusMode_Starting, &theInvalid));
  EXPECT_TRUE(theInvalid);
  EXPECT_TRUE(mTable->Deleted("c"));
  EXPECT_FALSE(mTable->Release(theIdle, kTamarelUploadStatusMode_Paused));
  EXPECT_FALSE(mTable->Upload(theIdle, "x", 1));
  EXPECT_FALSE(mTable->StopUpload(theIdle, 0));
}

// A destruction that fails (its file could not be removed) leaves the upload where it was before, idle
// for a full idle time again, from where it can be destroyed again or resumed; never stuck in a destroying
// state that refuses both.
TEST_F(UploadStatusTest, FailedDestructionGoesBackToWhereItWas) {
  struct Case {
    const char* mName;
    bool mfStarted;  // paused after a start, else idle since creation
    int mDestroyState;
    int mExpected;
  } const kCases[] = {
      {"IdleDestroyed", false, kTamarelUploadStatusMode_Destroying, kTamarelUploadStatusMode_Initialized},
      {"PausedDestroyed", true, kTamarelUploadStatusMode_Destroying, kTamarelUploadStatusMode_Paused},
      {"IdleAutoDestroyed", false, kTamarelUploadStatusMode_AutoDestroying, kTamarelUploadStatusMode_Initialized},
      {"PausedAutoDestroyed", true, kTamarelUploadStatusMode_AutoDestroying, kTamarelUploadStatusMode_Paused},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    const std::string theID = std::string("tmr/I/MY5/") + c.mName;
    ASSERT_TRUE(Create(theID.c_str(), (theID.substr(10) + ".upload").c_str(), 8));
    if (c.mfStarted) {
      ASSERT_EQ(kTamarelUploadStatusMode_Paused, Start(theID.c_str(), 0));
      ASSERT_TRUE(Send(theID.c_str(), "abc"));
      ASSERT_EQ(kTamarelUploadStatusMode_Paused, Stop(theID.c_str(), 0));
    }
    gNow += 25;
    ASSERT_NE(nullptr, mTable->Take(theID.c_str(), c.mDestroyState, nullptr));
    EXPECT_TRUE(mTable->DestroyFailed(theID.c_str()));
    EXPECT_EQ(c.mExpected, mTable->GetState(theID.c_str()));
    EXPECT_FALSE(mTable->DestroyFailed(theID.c_str()));  // once only
    // Idle from the failure on: a failed automatic destruction is not tried again at once.
    EXPECT_EQ(30u, AutoDestroy().mInterval);
    // Resumed where its data ends, then destroyed for good.
    EXPECT_EQ(kTamarelUploadStatusMode_Paused, Start(theID.c_str(), c.mfStarted ? 3 : 0));
    ASSERT_NE(nullptr, mTable->Take(theID.c_str(), kTamarelUploadStatusMode_Destroying, nullptr));
    EXPECT_TRUE(mTable->Deleted(theID.c_str()));
    EXPECT_EQ(0u, mTable->GetCount());
  }

  // Only an upload being destroyed goes back; any other state stays as it is.
  EXPECT_FALSE(mTable->DestroyFailed("missing"));
  ASSERT_TRUE(Create("done", "done.upload", 2));
  EXPECT_EQ(kTamarelUploadStatusMode_Paused, Start("done", 0));
  EXPECT_FALSE(mTable->DestroyFailed("done"));
  EXPECT_EQ(kTamarelUploadStatusMode_Paused, mTable->GetState("done"));
  EXPECT_TRUE(Send("done", "ok"));
  EXPECT_EQ(kTamarelUploadStatusMode_Terminated, Stop("done", 0));
  EXPECT_FALSE(mTable->DestroyFailed("done"));
  EXPECT_EQ(kTamarelUploadStatusMode_Terminated, mTable->GetState("done"));
}

TEST_F(UploadStatusTest, ManyThreadsShareTheTable) {
  constexpr int kUploads = 4;
  constexpr int kChunks = 200;
  const std::string kChunk(512, 'z');
  for (int i = 0; i < kUploads; i++)
    ASSERT_TRUE(Create(std::to_string(i).c_str(), (std::to_string(i) + ".upload").c_str(), kChunks * kChunk.size()));
  std::atomic<bool> theDone{false};
  std::atomic<int> theFailures{0};
  std::vector<std::thread> theThreads;
  for (int i = 0; i < kUploads; i++) {
    theThreads.emplace_back([&, i] {
      const std::string theID = std::to_string(i);
      if (Start(theID.c_str(), 0) != kTamarelUploadStatusMode_Paused) theFailures++;
      for (int k = 0; k < kChunks; k++)
        if (!Send(theID.c_str(), kChunk)) theFailures++;
      // Once released as terminated, the reader's check may drop it at once (-1).
      const int theState = Stop(theID.c_str(), 0);
      if ((theState != kTamarelUploadStatusMode_Terminated) && (theState != -1)) theFailures++;
    });
  }
  // A reader meanwhile: copies of the progress and states, and the next destruction (nothing but a
  // finished upload is due on this clock).
  theThreads.emplace_back([&] {
    for (int theRound = 0; !theDone.load() && (theRound < 100000); theRound++) {
      for (int i = 0; i < kUploads; i++) {
        const uint64_t theSize = FileSize(std::to_string(i).c_str());
        if ((theSize != UINT64_MAX) && (theSize > kChunks * kChunk.size())) theFailures++;  // MAX: dropped
      }
      yrCString theID;
      bool theDestroy = false;
      mTable->GetAutoDestroyInfo(&theID, &theDestroy);
      if (theDestroy) theFailures++;
      if (mTable->GetState("0") == kTamarelUploadStatusMode_AutoDestroying) theFailures++;
    }
  });
  for (int i = 0; i < kUploads; i++) theThreads[static_cast<size_t>(i)].join();
  theDone = true;
  theThreads.back().join();
  EXPECT_EQ(0, theFailures.load());
  for (int i = 0; i < kUploads; i++) {
    // A terminated upload may already have been dropped by the reader's check.
    EXPECT_EQ(kChunks * kChunk.size(), fs::file_size(mDir / (std::to_string(i) + ".upload")));
  }
  while (mTable->GetCount() != 0) ASSERT_EQ(0u, AutoDestroy().mInterval);
}

}  // namespace
