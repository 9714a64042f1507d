// The one thread that changes the content of the media database ("TamarelDataBaseUpdater").
//
// It takes one queued operation at a time from the database's queue, runs its handler and hands it back;
// between bursts of work it sleeps until a caller signals new work, the periodic rescan of the shared
// folders is due, or (with uploads) an abandoned upload is to be destroyed. Every write goes through its
// command cache. One burst of any number of operations posts one event 1002 with 1 and one with 0; a
// burst that changed content raises the SystemUpdateID once, with the container update IDs of the media
// types whose items were removed.
//
// The scan (folder operations), the indexing of files and the maintenance handlers are members too;
// they run on this thread only. Other threads call only OperationPending, ForceUpdate, SetScanInterval
// and Terminate.
#pragma once

#include <stdint.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "FilterSharedFolder.h"
#include "TamarelCommandCache.h"
#include "TamarelDataBase.h"
#include "TamarelResultCache.h"
#include "yrCondition.h"
#include "yrMutex.h"
#include "yrStoppableThread.h"
#include "yrStringList.h"

class DLNAMediaMapper;
class yrMediaInfo;
class yrMediaParserManager;
class yrThumbnailProviderManager;

// The plug-in settings the updater works with: read from the configuration when the updater is made
// (the exclusion lists only then), or given by the caller (tools and tests).
struct TamarelUpdaterSettings {
  uint32_t mCommandCacheSize = 128 * 1024;  // bytes
  int32_t mScanInterval = -1;               // seconds between timed rescans; -1 never, else at least 300
  uint32_t mUpdateIDInterval = 300 * 1000;  // ms; paces the flushes of a long walk
  // An unchanged folder date lets the timed rescan skip comparing the folder's files with their rows.
  bool mfDirModificationDateReliable = false;
  bool mfPrinterServerMode = false;
  bool mfThumbnailFastRescale = false;
  bool mfiTunesEnabled = false;
  bool mfSupportUpdateObject = false;  // metadata side files overlay what the parsers read
  bool mfBenchMark = false;
  yrCString mLivePrefix;
  yrCSVStringList mExcludeFileList;              // wildcard patterns on file names
  yrCSVStringList mExcludeFolderList;            // wildcard patterns on folder names
  yrCSVStringList mExcludeFolderContainingList;  // a folder holding a file of such a name is skipped
  yrCSVStringList mExcludeDLNAProfileList;       // profile names, case ignored

  // The settings of the plug-in's configuration.
  static TamarelUpdaterSettings FromConfig(const TamarelConfig& aConfig);
};

// What the walk knows of the shared folder it is in.
// (TamarelDataBaseUpdaterInfo: see TamarelCommandCache.h.)

class TamarelDataBaseUpdater;

// What the parse of one playlist file knows while it links its entries.
struct PlaylistParserInfo {
  uint32_t mIndex = 0;         // the MediaIndex of the next resolved entry
  yrPathName mBasePathName;    // the folder that holds the playlist file
  TamarelDataBaseUpdater* mDataBaseUpdater = nullptr;
  int64_t mPlaylistKey = 0;
  uint64_t mRootKey = 0;
  std::set<std::string>* mFolders = nullptr;  // gets the folder of every entry that names a local file
};

// One known folder to rescan.
struct TamarelUpdateFolderInfo {
  yrCString mFolder;  // full path
  int64_t mContainerKey = 0;
  int64_t mDBDateTime = 0;
  yrCString mCPath;
  bool mfShared = false;
};

class TamarelDataBaseUpdater : public yrStoppableThread, public TamarelOperationSink {
public:
  // Moments of a round at which a test may hold the thread: the walk of a folder is through (its rows
  // not yet written), an operation's rows are written (its end not yet recorded), the queue is empty
  // (the round's events not yet posted), the round has ended (the thread not yet asleep).
  enum class Point { Walked, Committed, Finishing, Finished };
  // Deepest folder level walked below a shared folder.
  static constexpr int kMaxFolderDepth = 64;

  TamarelDataBaseUpdater(TamarelDataBase* aDB, yrMediaParserManager* aMediaParserManager,
                         yrThumbnailProviderManager* aThumbnailProviderManager, TamarelConfig* aConfig,
                         DLNAMediaMapper* aDLNAMediaMapper, const TamarelUpdaterSettings* aSettings = nullptr);
  ~TamarelDataBaseUpdater() override;

  // Creates the thread (started later by Go); -1 on failure.
  int Setup();
  // Before Go, when the database could not be made (no room on its disk): the thread first calls aMaker
  // until it answers true (the database is made and ready), at each request (OperationPending,
  // ForceUpdate) and after pauses that grow from 15 s to 16 min; no work of the database runs before.
  void SetDataBaseMaker(std::function<bool()> aMaker) {
    mDataBaseMaker = std::move(aMaker);
    mfMakingDataBase = static_cast<bool>(mDataBaseMaker);
  }
  // Stops the thread and waits for it; waiting callers of the database give up.
  void Terminate();

  void OperationPending(bool afPriorityOperation) override;
  // The rescan a user asks for: the periodic rescan starts over from now, and every shared folder is
  // rescanned with each of its files compared with its row (date and size), whatever the folder dates say;
  // then the items of older readers are read again. Never lost: asked while a round runs (even past the
  // folders it walks), it is answered by another round, which the log names ("Rescan requests up to %u
  // answered").
  void ForceUpdate();
  bool NeedInterruptOperation() const;
  int64_t GetNextSystemUpdateID() const { return mDB->GetSystemUpdateID() + 1; }
  // Any thread; -1 never, other values below 300 become 300.
  void SetScanInterval(int32_t aSeconds);
  // Seconds until the next timed rescan; 0xFFFFFFFF when none is planned.
  uint32_t PostNextUpdate();
  // The clock of the timed rescans (monotonic seconds; the plan starts over from its now); for tests,
  // before Go.
  void SetClock(std::function<int64_t()> aClock) {
    mClock = std::move(aClock);
    mLastUpdateTime = Now();
  }

  // Called on the updater's thread at each Point; for tests, before Go.
  void SetTestHook(std::function<void(Point)> aHook) { mTestHook = std::move(aHook); }

  // One burst on the caller's thread (the loop runs it; tools and tests may too while the thread is not
  // running): operations until the queue is empty, then the subtitle step and the events. It answers the
  // rescan requests asked before it started. Returns the seconds until an abandoned upload is due
  // (0xFFFFFFFF: none).
  uint32_t RunBurst();
  // The length of the thread's last wait, in ms (diagnostics and tests).
  uint32_t GetLastWaitMs() const { return mWaitMs.load(); }

  // Burst bookkeeping.
  void State_StartUpdate();
  void State_Flush(bool afContentUpdated);
  void ResetOngoingContainerUpdates();
  void ApplyOngoingContainerUpdates();

  // Handlers (one per operation type).
  void Operation_AddSharedFolder(TamarelDataBaseOperation* anOperation);
  void Operation_RemoveSharedFolder(TamarelDataBaseOperation* anOperation);
  void Operation_UpdateSharedFolder(TamarelDataBaseOperation* anOperation);
  void Operation_ResetParentalLock(TamarelDataBaseOperation* anOperation);
  void Operation_SetParentalLock(TamarelDataBaseOperation* anOperation);
  void Operation_UpdateFolder(TamarelDataBaseOperation* anOperation);
  void Operation_SetShared(TamarelDataBaseOperation* anOperation);
  void Operation_RebuildDatabase(TamarelDataBaseOperation* anOperation);
  // Object editing and uploads (TamarelUpdaterUpload.cpp).
  void Operation_CreateContainer(TamarelDataBaseOperation* anOperation);
  void Operation_CreateUploadItem(TamarelDataBaseOperation* anOperation);
  // A successful one leaves the path the file finally took in c.stopUpload.mInfo.
  void Operation_StopUpload(TamarelDataBaseOperation* anOperation);
  void Operation_DestroyObject(TamarelDataBaseOperation* anOperation);
  void Operation_UpdateItem(TamarelDataBaseOperation* anOperation);
  // Sets the locator's parent key (from its row) and parent object ID; false when the row is gone.
  bool FetchParentKeyForDestroyObject(TamarelObjectLocator* aLocator);
  // The upload of an object whose row is gone: its receiving file and its status go with it.
  void DropUploadOfGoneObject(const yrCString& anObjectID);
  // Rescans, on this thread, the folder that holds a file or folder.
  void RescanFolderOf(const char* aPath, const char* aWho);
  // Whether the file name aPath in the folder aParentKey is held by anything but the upload with the row
  // anOwnKey (0: one still to be made) receiving into anOwnFile: a file or folder of that name, another
  // upload's receiving file "<aPath>.upload", another row of that name.
  bool IsUploadNameHeld(uint64_t aParentKey, const yrCString& aPath, int64_t anOwnKey, const yrCString& anOwnFile);
  // Links every video to the subtitle files named like it; the last flush's result.
  bool UpdateSubtitles();
  // Brings the Playlist table up to date: every playlist file's entries linked with the items they name,
  // in their order. The first time every playlist is read, then only those a change since can reach.
  // False when a flush failed or the link was cut short (the next one reads every playlist).
  bool UpdatePlaylists();
  // Links the entries of one playlist file (by its MIME type in the serialized media info); aFolders, when
  // given, gets the folders its entries name.
  void ParsePlaylist(const yrPathName& aPath, int64_t aPlaylistKey, const char* aMetaData, uint64_t aRootKey,
                     std::set<std::string>* aFolders = nullptr);
  // How many playlist files this updater has parsed (diagnostics, tests and benchmarks).
  uint64_t GetPlaylistParseCount() const { return mPlaylistParseCount; }
  // Links one entry when it names a picture, music or video item of the shared folders; the others are
  // skipped without taking an index.
  void GetPlaylistItemFilePath(PlaylistParserInfo* anInfo, const yrCString& anURI);

  // Indexing.
  // A new info (the caller deletes it), or null when the file is not to be indexed.
  // A file of a kind the parsers take that they could not read leaves mfLastFileUnread set.
  yrMediaInfo* GetFileInfo(const char* aPath);
  // Whether the file was read whole: false when it could not be read or its date is of a moment ago
  // (still being written), which leaves its folder to be walked again.
  bool AddFile(const char* aPath, const TamarelDataBaseUpdaterInfo& anInfo, bool afShared);
  // False when the file is no longer a media item (the caller removes its row). afWhole as AddFile says.
  bool UpdateFile(const char* aPath, int64_t aKey, uint64_t aRootKey, yrMediaInfo* aKnownMediaInfo,
                  bool* afWhole = nullptr);
  uint32_t GetFileThumbnail(const char* aPath, const yrMediaInfo* anInfo);
  // The items whose facts older readers read (kTamarelReaderVersions: the item's record is older, or
  // absent, or of another date, as when an earlier release read the file again) are read again in place,
  // as changed files: same key, playlists and subtitle links kept. A file that cannot be read now keeps
  // its row; a vanished one is left to the rescan. Stops at an interruption (the pass stays pending).
  // Whether rows were written.
  bool ReadAgainItemsOfOlderReaders();
  // Their keys; false when the look-up failed.
  bool FindItemsOfOlderReaders(std::vector<int64_t>* aKeys);
  // Modification time in ms since 1970 UTC; the invalid date when there is none.
  static int64_t GetDateTime(const char* aPath);
  // The date (as GetDateTime) and the size of a file from one look; false (invalid date, size 0) when
  // it cannot be examined.
  static bool GetFileState(const char* aPath, int64_t* aDateTime, uint64_t* aSize);
  // Whether a file or folder of this date is done being written: its date is more than a few seconds
  // away from now.
  static bool IsSettled(int64_t aDateTime);
  static constexpr int64_t kSettleMs = 5000;
  // "YYYY-MM-DDTHH:MM:SS" from a "da" text, else the ISO form of aDefaultDate (empty for the invalid date).
  static yrCString GetPublishedDate(const char* aCSVDateStr, int64_t aDefaultDate);
  static yrCString FormatISODateTime(int64_t aDateTimeMs);

  // Exclusions.
  bool IsFileExcluded(const yrCString& aFileName);
  bool IsFolderExcluded(const yrPathName& aPath);
  static bool IsItemExcluded(const yrStringList& aList, const char* aName);
  static bool IsFolderContaining(const yrStringList& aList, const yrPathName& aPath);
  // '*' any run, '?' one byte; the whole name must match.
  static bool MatchWildcard(const char* aPattern, const char* aName);

  TamarelCommandCache& GetCommandCache() { return mCommandCache; }

protected:
  void OnRun() override;

private:
  struct OngoingContainerUpdate {
    bool mfUpdated = false;
    uint32_t mDeletedChildCount = 0;
  };
  // A folder on the chain from the shared folder down to the one being walked.
  struct FolderIdentity {
    uint64_t mDevice = 0;
    uint64_t mInode = 0;
  };

  void AtPoint(Point aPoint) {
    if (mTestHook) mTestHook(aPoint);
  }
  // Calls the database maker until it succeeds; false when the thread was asked to stop first.
  bool MakeDataBase();
  void Dispatch(TamarelDataBaseOperation* anOperation, bool* afContentUpdated, bool* afUpdateIDUpdated);
  // The timed rescan: as ForceUpdate, files compared only in folders whose date changed, unless the
  // folder dates are not reliable (so is the rescan at the start).
  void TimedUpdate();
  uint32_t CheckAutoDestroy();
  int64_t Now() const;
  void MarkUpdated(int aMediaType, bool afRemoved);
  int GetMediaTypeOf(const yrMediaInfo& anInfo) const;

  // Scan.
  bool AddFolderContent(const yrCString& aPath, const TamarelDataBaseUpdaterInfo& anInfo, bool afShared,
                        int64_t aFolderDate, uint64_t* aDeadline, bool* afHasFlushed);
  bool UpdateSharedFolder(const TamarelDataBaseUpdaterInfo& anInfo, const TamarelUpdateFolderInfo& aFolder,
                          bool afRecursive, uint64_t* aDeadline, bool* afHasFlushed);
  // Rescans the folder of a container (its row gives the key, date, chain and flags).
  bool RescanFolder(const yrCString& aFolder, uint64_t aContainerKey, bool afRecursive, uint64_t* aDeadline,
                    bool* afHasFlushed, bool* afRowMissing);
  // Queues the folder's container (its date is set once its walk is complete) and returns its date.
  int64_t AddFolder(const yrCString& aPath, const TamarelDataBaseUpdaterInfo& anInfo, bool afShared);
  void RemoveFile(int64_t aKey, int aMediaType);
  // The flush after one added file of a walk: forced when the deadline passed, then a new deadline.
  bool PacedFlush(uint64_t* aDeadline, bool* afHasFlushed);
  // Cycle and depth guard of the walk: false (logged) when the folder must not be entered.
  bool EnterFolder(const yrCString& aPath);
  void LeaveFolder();
  void StartWalk();
  // The walk's view of a container row: its root key, lock, date, chain and shared flag.
  bool ReadContainerRow(uint64_t aKey, TamarelDataBaseUpdaterInfo* anInfo, TamarelUpdateFolderInfo* aFolder);

  TamarelUpdaterSettings mSettings;  // first: the cache is built with its size
  TamarelCommandCache mCommandCache;
  yrMediaParserManager* mMediaParserManager;
  yrThumbnailProviderManager* mThumbnailProviderManager;
  TamarelDataBase* mDB;
  TamarelConfig* mConfig;
  std::unique_ptr<FilterSharedFolder> mFilter;
  DLNAMediaMapper* mDLNAMediaMapper;
  yrCondition mUpdateCondition;
  std::atomic<int32_t> mScanInterval{-1};
  std::function<int64_t()> mClock;
  std::atomic<int64_t> mLastUpdateTime{0};
  bool mfStateUpdating = false;
  std::atomic<bool> mfInterrupt{false};
  std::atomic<bool> mfCanInterrupt{true};
  bool mIsThereExcludeFiles = false;
  bool mIsThereExcludeDirs = false;
  bool mIsThereExcludeDirsIncluding = false;
  bool mIsThereExcludeDLNAProfile = false;
  OngoingContainerUpdate mOngoingContainerUpdates[5];
  bool mfAddingSharedFolder = false;
  bool mfLastFileUnread = false;
  // Items of older readers are looked for once the queue is empty: after the start's rescan, and after a
  // rescan a user asks for.
  std::atomic<bool> mfReadAgainPending{true};
  // Rescans asked by users (ForceUpdate), numbered from 1: a request marks the folders and takes its
  // number under mRequestMutex, so a round that counts it at its start finds its folders marked. The last
  // number a round has answered (it counted it at its start), and whether the running operation compares
  // every file.
  yrMutex mRequestMutex;
  std::atomic<uint32_t> mRescanAsked{0};
  uint32_t mRescanAnswered = 0;
  bool mfCheckFiles = false;
  std::vector<FolderIdentity> mWalkChain;
  std::atomic<uint32_t> mWaitMs{0};
  std::function<bool()> mDataBaseMaker;
  std::function<void(Point)> mTestHook;
  std::atomic<bool> mfMakingDataBase{false};

  // Playlist links (TamarelUpdaterPlaylists.cpp).
  struct PlaylistRow;
  // What the last link was made from.
  struct PlaylistLinks {
    bool mfWhole = false;   // the table was made whole: the next link may read only what changed
    yrCString mSignature;   // the database file's date and the shared folders then
    uint64_t mLastItemKey = 0;
    std::map<int64_t, std::vector<std::string>> mFolders;  // playlist -> its folder and its entries' folders
    std::set<int64_t> mRewritten;                          // items rewritten in place since
  };
  yrCString PlaylistLinkSignature();
  bool RelinkAllPlaylists(const std::vector<PlaylistRow>& aRows);
  bool RelinkChangedPlaylists(const std::vector<PlaylistRow>& aRows);
  void LinkStoredPlaylist(const PlaylistRow& aRow, TamarelPathCache* aCache);
  // An item's row was rewritten (its name, kind or content may differ): its folder's playlists are read again.
  void NoteItemRewritten(int64_t aKey) { mPlaylistLinks.mRewritten.insert(aKey); }
  // The next link reads every playlist.
  void ForgetPlaylistLinks() { mPlaylistLinks = PlaylistLinks(); }
  PlaylistLinks mPlaylistLinks;
  uint64_t mPlaylistParseCount = 0;
};
