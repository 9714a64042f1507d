// Test stand-ins for the database's neighbours: the core's response sink and event queue, the
// plug-in's configuration, browser and updater.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "TamarelDataBase.h"

// The response of one query, with the core's window rule; each written object is the row's columns as
// texts (the fake browser stores them in the object's property list).
struct FakeResponse {
  uint32_t mTotalMatched = 0;
  std::vector<std::map<std::string, std::string>> mWritten;
};

struct FakeEvent {
  uint32_t mCode;
  std::vector<uint32_t> mValues;
  std::vector<std::string> mTexts;  // text parts (removed files)
};
extern std::vector<FakeEvent> gFakeEvents;
// For events posted by another thread: a copy taken under the fake's lock, and a bounded wait until at
// least aCount events were posted.
std::vector<FakeEvent> FakeEventsSnapshot();
bool WaitFakeEvents(size_t aCount, int aTimeOutMs);

class FakeConfig : public TamarelConfig {
public:
  yrCString mDataBasePath;
  bool mfInRAM = false;
  yrCString mJournalMode;
  uint32_t mSynchronous = 1;
  uint32_t mTempStore = 2;
  uint64_t mCacheSize = 0;
  uint32_t mSoftHeapLimit = 0;
  bool mfNoChildCount = false;
  bool mfExplainQueryPlan = false;  // the plans of the statements logged at debug level
  bool mfMusic = true, mfVideo = true, mfPicture = true, mfAllMedia = true, mfPlaylist = true;

  yrCString DataBasePath() const override { return mDataBasePath; }
  bool SQLiteDatabaseInRAM() const override { return mfInRAM; }
  yrCString SQLiteJournalMode() const override { return mJournalMode; }
  uint32_t SQLiteSynchronousMode() const override { return mSynchronous; }
  uint32_t SQLiteTempStoreMode() const override { return mTempStore; }
  uint64_t SQLiteCacheSize() const override { return mCacheSize; }
  uint32_t SQLiteSoftHeapLimit() const override { return mSoftHeapLimit; }
  bool SQLiteExplainQueryPlan() const override { return mfExplainQueryPlan; }
  uint32_t ByIndexClusterSize() const override { return 10; }
  bool SpecialOptionIsSet(const char* anOption) const override {
    return mfNoChildCount && (std::string(anOption) == "NoChildCount");
  }
  bool MusicEnabled() const override { return mfMusic; }
  bool VideoEnabled() const override { return mfVideo; }
  bool PictureEnabled() const override { return mfPicture; }
  bool AllMediaEnabled() const override { return mfAllMedia; }
  bool PlaylistEnabled() const override { return mfPlaylist; }
};

// Copies every column of the row into the object.
class FakeBrowser : public TamarelBrowser {
public:
  void SetBrowseChildrenFields(CDSObject* anObject, CDSQueryInfo*, IPRequestInfo*, TamarelBrowsedObjectLocator*,
                               yrSQLiteResultCursor* aCursor, bool, TamarelPathCache*) override;
  void SetBrowseMetaDataFields(CDSObject* anObject, CDSQueryInfo*, TamarelObjectLocator*, yrSQLiteResultCursor* aCursor,
                               bool, TamarelPathCache*, TamarelItemInfo**) override;
};

class FakeUpdater : public TamarelOperationSink {
public:
  std::atomic<int> mWakes{0};
  std::atomic<int> mPriorityWakes{0};
  void OperationPending(bool afPriority) override {
    {
      std::lock_guard<std::mutex> theLock(mMutex);
      mWakes++;
      if (afPriority) mPriorityWakes++;
    }
    mWoken.notify_all();
  }
  // Waits (at most 5 s) until there have been aCount wakes in all.
  bool WaitWakes(int aCount) {
    std::unique_lock<std::mutex> theLock(mMutex);
    return mWoken.wait_for(theLock, std::chrono::seconds(5), [&] { return mWakes.load() >= aCount; });
  }

private:
  std::mutex mMutex;
  std::condition_variable mWoken;
};
