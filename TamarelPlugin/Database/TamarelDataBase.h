// The content plug-in's media database: the SQLite file "TamarelDB.yrdb" (schema 54), its opening and
// repair, the shared-folder state machine, the update IDs and events, and the Browse queries.
//
// Lock order: mMaintenanceMutex before the connection lock (yrSQLiteDB), never the reverse.
#pragma once

#include <stdint.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "TamarelBrowserView.h"
#include "TamarelConfig.h"
#include "TamarelCoreView.h"
#include "TamarelDataBaseOperation.h"
#include "TamarelUpdaterView.h"
#include "TamarelUploadStatusHashTable.h"
#include "yrCString.h"
#include "yrLocalization.h"
#include "yrMutex.h"
#include "yrPathName.h"
#include "yrSQLiteDB.h"

constexpr int kTamarelDB_LogModule = 39;
constexpr uint32_t kTamarelDB_Version = 54;
constexpr const char kTamarelDB_FileName[] = "TamarelDB.yrdb";

// The version of the media readers, by the media type of the items they read (0 none, 1 picture,
// 2 music, 3 video, 4 playlist, 5 subtitle). Each item records the version its facts were read by (the
// table MediaReader; an item stored before it existed counts as 0). Raise a kind's number in a release
// whose readers of that kind store more or otherwise: at the next start the updater reads its items again
// once, in place, instead of keeping their facts until the files change. The schema number stays.
constexpr uint32_t kTamarelReaderVersions[] = {0, 1, 1, 1, 1, 1};
constexpr uint32_t TamarelReaderVersion(int aMediaType) {
  return ((aMediaType >= 0) && (aMediaType < static_cast<int>(sizeof(kTamarelReaderVersions) / sizeof(uint32_t))))
             ? kTamarelReaderVersions[aMediaType]
             : 0;
}

// Events passed to Report.
enum {
  kTamarelEvent_SystemUpdateID = 1,  // posts 1000
  kTamarelEvent_UpdateStarted = 2,   // posts 1002 with 1
  kTamarelEvent_UpdateFinished = 3,  // posts 1002 with 0
  kTamarelEvent_StoredSystemUpdateID = 4,  // posts 1008 with the stored SystemUpdateID
};

// Shared-folder states.
enum {
  kSharedFolder_RebuildPending = 0,
  kSharedFolder_AddPending = 1,
  kSharedFolder_Adding = 2,
  kSharedFolder_Shared = 3,
  kSharedFolder_Clearing = 4,
  kSharedFolder_RemovePending = 5,
  kSharedFolder_Removing = 6,
  kSharedFolder_RemoveWhileAdding = 7,
};

// Where folder work left in a running state starts again (at open, and after a write that failed): an add or a
// clearing from a cleared folder, a removal as asked again.
struct TamarelCutFolderState {
  int mCut;
  int mResumed;
};
constexpr TamarelCutFolderState kTamarelCutFolderStates[] = {
    {kSharedFolder_Adding, kSharedFolder_RebuildPending},
    {kSharedFolder_Clearing, kSharedFolder_RebuildPending},
    {kSharedFolder_Removing, kSharedFolder_RemovePending},
    {kSharedFolder_RemoveWhileAdding, kSharedFolder_RemovePending}};

class TamarelSearchOptimizer;
void TamarelSearchOptimizer_Delete(TamarelSearchOptimizer* anOptimizer);

// Scratch state of UPnPCPath(CPath, length, handle): the last sub-container chain answered.
struct TamarelCPathState {
  char mText[1024];
  uint32_t mLength;
};

class yrMediaInfo;
class yrPackedData;
struct yrDLNAProfileList;

class TamarelDataBase : public yrSQLiteDB {
public:
  TamarelDataBase(TamarelConfig* aConfig, void* aMediaParserManager, CDSHandler aCDSHandler, bool afSupportUpload,
                  const char* aResourcePath = "./Resources");
  ~TamarelDataBase() override;

  void SetHelpers(TamarelOperationSink* anUpdater, TamarelBrowser* aBrowser);
  bool SupportUpload() const { return mfSupportUpload; }
  // The DLNA profiles accepted for uploads (the plug-in's list, not owned).
  void SetUploadProfileList(yrDLNAProfileList* aList) { mUploadProfileList = aList; }
  yrDLNAProfileList* GetUploadProfileList() const { return mUploadProfileList; }
  yrCString GetUnknownEntryName() const { return mUnknownEntryName; }
  const yrPathName& GetDataBasePath() const { return mDataBasePath; }
  TamarelConfig* GetConfig() const { return mConfig; }
  uint32_t GetByIndexClusterSize() const { return mByIndexClusterSize; }
  bool ComputeChildCount() const { return mfComputeChildCount; }
  int64_t GetSystemUpdateID() const { return mSystemUpdateID.load(); }
  const yrCString& GetDBDateTimeStr() const { return mDBDateTimeStr; }
  double GetDBDateTimeJulian() const { return mDBDateTimeJulian; }
  yrMutex& GetMaintenanceMutex() { return mMaintenanceMutex; }

  // File and schema.
  bool Initialize();
  bool UpgradeIndexes();
  // The record of the readers that read each item (kTamarelReaderVersions), made when missing.
  bool MakeReaderTable();
  uint32_t GetVersion();
  bool GetIntegrityState();
  bool Close() override;
  bool Delete();

  // Opening, repair, maintenance. Open replaces only a file of another schema or one SQLite finds
  // damaged (the damaged one is set aside, its shared folders, locks and hidden items carried over);
  // any other failure (full disk, no permission, I/O error, lock held) keeps the file, and FileKept then
  // answers true: the library is there but cannot be read now (false when there is no file at all).
  bool Open();
  bool FileKept() const { return mfFileKept; }
  // After a failed Open: a new database could not be made for want of room on its disk (nothing of it is
  // left); an Open once there is room makes it.
  bool WaitsForRoom() const { return mfWaitsForRoom; }
  // At a point where no operation of the updater is under way: when a statement failed as damaged (or
  // a check was asked for), the file is checked and, when damaged, set aside and made anew as at Open.
  void RepairIfDamaged();
  // An operation found the database inconsistent: check it at the next safe point.
  void RequestDamageCheck() { mfCheckRequested = true; }

protected:
  void OnDamageSeen() override;

public:
  bool FixDataBase();
  bool FetchSystemUpdateID();
  void GetDBDateTime();
  // Journal mode and synchronous level, set as soon as the file is open (before a new file is filled).
  void ConfigureJournal();
  void ConfigureMemoryUsage();
  int RegisterSQLiteFunctions();
  bool Consolidate() { return false; }
  bool VacuumIfNeeded();

  // Handles that SQL functions accept instead of addresses.
  enum HandleKind { kHandle_CPathState = 1, kHandle_SearchRowTest = 2 };
  uint64_t RegisterSQLHandle(HandleKind aKind, void* aPointer);
  void UnregisterSQLHandle(uint64_t aHandle);
  void* LookupSQLHandle(uint64_t aHandle, HandleKind aKind);

  // Events and update IDs.
  void Report(int anEvent);
  // Event 1007: a media file was removed from disk (the server copies the path).
  void ReportFileRemoved(const char* aPath);
  bool IncSystemUpdateID();
  bool UpdateContainerUpdateID(int aMediaType, uint32_t aDeletedCount);

  // Shared folders.
  bool HasChildFolder(const char* aPath, uint64_t* aRootKey, yrCString* aSharedFolderPath);
  bool HasSharedFolder(const char* aPath, uint64_t* aRootKey, bool afPartOnly);
  bool RemoveSharedFolder(uint64_t aRootKey, int aCurrentState, const char* aPath);
  bool SetStateOfSharedFolder(uint64_t aRootKey, int aNewState, const char* aPath, bool afNeedUpdate);
  bool PerformedAddRemoveOperation(const TamarelDataBaseOperation* anOperation, uint64_t aRootKey,
                                   int aPreviousState, const char* aPath);
  bool PerformedSharedFolderUpdateOperation(const TamarelDataBaseOperation* anOperation);

  // Shared-folder and maintenance API, on the caller's thread: each call changes a SharedFolderMaintenance
  // row or queues a SpecialOperation row (once: an equal request already queued counts as done) and
  // wakes the updater. Folder paths are normalised ("\" -> "/", final "/"); an empty path is refused.
  bool AddSharedFolder(const char* aPath);
  bool RemoveSharedFolder(const char* aPath);
  // "path|path|" or, with locks, "path|0|path|1|"; "" when there are none.
  yrCString GetSharedFolders(bool afWithLock);
  // "pictures,music,videos,playlists" shared counts of one folder (as registered) or of all ("" or null);
  // "" for an unknown folder or a failed count.
  yrCString GetSharedMediaCount(const char* aFolder);
  bool ResetParentalLock();
  // False unless the path is exactly a shared folder (then its lock flag).
  bool IsLockSharedFolder(const char* aPath);
  bool SetSharedFolderParentalLock(const char* aPath, bool afLock);
  bool UpdatePath(const char* aPath);
  bool SetShared(const char* aPath, bool afShared);
  // Writes what the log holds into the file and syncs it: true once every commit so far survives a power
  // cut.
  bool MakeDurable();
  // Every shared folder is rescanned by the next burst, and folder work cut by a failure is taken up again.
  void ForceUpdate();
  // The marks of ForceUpdate alone, without waking the updater (its own thread, between bursts); false
  // when they could not be written.
  bool MarkSharedFoldersForRescan();
  // Folder work that failed (or whose state could not be written) is tried again after a pause, a few
  // times, then only after the next ForceUpdate. Seconds until the next retry is due, at least 1;
  // 0xFFFFFFFF when none is planned.
  uint32_t NextFolderRetry();
  // The pause between retries, their number and the clock (milliseconds) they are timed by.
  void SetFolderRetryPacing(uint32_t aPauseMs, int aRetries, std::function<int64_t()> aClock);
  // Rebuild (every folder rescanned from scratch) or, with afRebuildEmpty, clear (then only aSharedFolder,
  // when given, is shared).
  bool RebuildDatabase(bool afRebuildEmpty, const char* aSharedFolder);

  // Operation queue. AddSpecialOperation expects mMaintenanceMutex held; the key of the new row goes
  // to aKey (0 on failure).
  bool AddSpecialOperation(const char* aName, const char* aText, uint64_t aNumber, int aPriority, int64_t* aKey);
  // Whether a row (waiting or running) has the name and the text (any text when null) / the number.
  bool HasSpecialOperation(const char* aName, const char* aText);
  bool HasSpecialOperation(const char* aName, uint64_t aNumber);
  bool HasSpecialOperation(const char* aName, const char* aText, uint64_t aNumber);
  void SignalOperationPending(bool afPriorityOperation);
  // Queues "DummyUpdate" once (background priority).
  bool DummyUpdate();
  // The next piece of work for the updater thread, already marked as started; null when none.
  std::unique_ptr<TamarelDataBaseOperation> GetNextOperation();
  // Completion of what GetNextOperation gave: next folder state or row removal; a waiting caller's
  // operation goes to the performed list, the others are freed.
  bool PerformedOperation(std::unique_ptr<TamarelDataBaseOperation> anOperation);
  bool PerformedSpecialOperation(TamarelDataBaseOperation* anOperation);
  // Queues at priority 2 and waits until the updater has performed it. Ends with 501 when the
  // operation cannot be queued, or when the updater is absent or stops or the database closes first.
  std::unique_ptr<TamarelDataBaseOperation> WaitForOperation(const char* aName, const char* aText, uint64_t aNumber,
                                                             yrError* anError);
  // Called by the updater when its loop has ended: waiting callers give up.
  void UpdaterStopped();
  TamarelSpecialOperationList& GetOperationList() { return mOperationList; }

  // Paths. GetPathInfo answers the key of the file or folder at a path (0 when not indexed); an
  // uploaded item is looked up without its ".upload" ending among the rows still uploading.
  uint64_t GetPathInfo(const char* aPath, uint64_t* aRootKey, uint64_t* aParentKey, bool* afIsMedia,
                       yrCString* aMetaData, bool* afShared, bool afUploadedItem);
  // The folder of a container (a directory path), empty when it cannot be built.
  yrPathName GetPathForContainer(uint64_t aContainerKey);
  // The file of an item, or the folder of a container; the cache keeps the last folder.
  yrPathName GetPath(uint64_t aKey, bool afIsMedia, TamarelPathCache* aCache);
  // Uploads cut by the stop of an earlier run: a resumable one whose partial file is there and whose last
  // bytes came less than 35 minutes ago gets its upload status again (RestoreUpload) and takes the rest
  // of its bytes; any other has its files, row and attribute row removed. An upload with a status (in
  // flight) is left alone.
  bool FixUpload();
  // The status of a resumable upload cut by a stop, made from its row's metadata and its partial file at
  // "<aFinalPath>.upload" (with its DVD companion's when that is still receiving); false when it cannot be.
  bool RestoreUpload(const yrCString& anObjectID, const yrCString& aFinalPath, const yrMediaInfo& anInfo);
  // The upload status table: made by Open (a reopen keeps the statuses of uploads in flight), freed with
  // the database. Null before the first Open.
  bool InitializeUpload();
  void FinalizeUpload();
  TamarelUploadStatusHashTable* GetUploadStatusTable() const { return mUploadStatusHashTable.get(); }
  // The clock (seconds) of the idle times of uploads, for tests that move time; taken only while no
  // upload is in flight (false otherwise).
  bool SetUploadClock(TamarelUploadClock aClock);

  // Object editing and uploads (TamarelDataBaseUpload.cpp), on the thread of the request: each checks
  // its input, then has the updater do the change and waits for it. Errors: 712 bad metadata, 713
  // restricted parent, 720 cannot process, 501 action failed.
  yrError CreateContainer(const yrPackedData* anItemData, const yrPackedData* aResInfo, const char* aParentID,
                          yrCString* anObjectID, yrCString* aParentObjectID);
  yrError GetUploadInfo(const yrPackedData* anItemData, const yrPackedData* aResInfo, const char* aParentID,
                        yrCString* anObjectID, yrCString* anIFOObjectID, yrCString* aParentObjectID,
                        yrCString* aFilePath);
  yrError StartUpload(yruint64 aStartPosition, const char* anObjectID, const char* aMimeType,
                      const char* aDLNAProfile, yruint64 aSize, bool* afInvalidStartPosition);
  // Refused (nothing written) when the bytes would go past the announced size.
  yrError Upload(const char* anObjectID, const void* aBuffer, size_t aSize);
  yrError StopUpload(const char* anObjectID, int anErrorCode);
  bool FetchUploadedSize(const char* anObjectID, yruint64* aSize);
  yrError DestroyObject(const char* anObjectID);
  yrError UpdateObject(const char* anObjectID, const char* aCurrentTagValue, const char* aNewTagValue);
  // Queues the destruction of an idle upload when one is due; seconds until the next (kTamarelUploadNever).
  uint32_t CheckAutoDestroy();
  // The status moved to aNewState (null: unknown object, or the change refused: afInvalidState).
  TamarelUploadStatus* TakeUploadStatus(const char* anObjectID, int aNewState, bool* afInvalidState);
  bool UploadCreated(const char* anObjectID, const yrPathName& aFilePath, const char* aMimeType,
                     const char* aDLNAProfile, yruint64 anItemSize, bool afResumeRequested, bool afIFO,
                     bool afHasAnIFO, const yrMediaInfo* anInfo);
  bool UploadDestroyed(const char* anObjectID);
  // The destruction of an upload in progress failed: it can be destroyed again or resumed.
  bool UploadDestroyFailed(const char* anObjectID);
  yrCString AlreadyUploading(const yrPathName& aPath);
  yrError GetParentIDToUploadItem(int aMediaType, const char* aParentID, uint64_t* aParentKey,
                                  yrCString* aParentObjectID);
  // The first shared folder's container.
  bool GetDefaultFolderForUpload(uint64_t* aKey);
  // The file that receives an upload: "<folder>/<clean name>.<extension of the MIME type>.upload";
  // empty when the folder, the name or the extension is not usable.
  yrPathName GetFilePathUpload(uint64_t aParentKey, const char* aFileName, void* aParserManager,
                               const char* aMimeType);
  // The folder of a new container under the parent; empty when the name is not usable.
  yrPathName GetContainerPathUpload(uint64_t aParentKey, const char* aContainerName);
  bool FetchInfoFromParent(uint64_t aParentKey, uint64_t* aRootKey, yrCString* aCPath, bool* afParentalLock,
                           bool* afShared);
  // A name from a client as one path part: the characters no file name may hold replaced, control bytes
  // too; "" when nothing usable is left ("", ".", "..") or when it is too long for a file name.
  static yrCString GetSafeUploadName(const char* aName);
  void* GetMediaParserManager() const { return mMediaParserManager; }

  // Browse.
  void HandleBrowse(TamarelBrowsedObjectLocator* aLocator, TamarelBrowserInfo* anInfo);
  void HandleGetInfo(TamarelBrowsedObjectLocator* aLocator, TamarelBrowserInfo* anInfo);
  std::unique_ptr<yrSQLiteResultCursor> PerformBrowse(TamarelBrowsedObjectLocator* aLocator,
                                                      TamarelBrowserInfo* anInfo, uint32_t* aTotalMatched);
  std::unique_ptr<yrSQLiteResultCursor> PerformGetInfo(TamarelObjectLocator* aLocator);
  // The item info of one object (a music album's with "mt" "x-musicalbum"); null for an identifier that
  // does not parse, a playlist, another container or a missing row. With anObject, the filled object is
  // handed over too (the caller frees it with CDSObject_Delete).
  std::unique_ptr<yrMediaInfo> GetInfo(const char* anObjectID, CDSObject** anObject);
  bool GetChildCountForContainerKey(TamarelObjectLocator* aLocator, uint32_t* aCount);
  // While one is open (on the thread that opened it), the child counts of album, artist and genre
  // entries may come from one grouped count of the whole view, made when counting the entries one by
  // one has become the dearer way (genres: each entry holds a large share of the tracks). It lives for
  // one answer, and a raised SystemUpdateID drops what it counted. Opening one inside another, or
  // while another thread has one open, does nothing (those counts go entry by entry).
  class ChildCountScope {
  public:
    explicit ChildCountScope(TamarelDataBase* aDB);
    ~ChildCountScope();
    ChildCountScope(const ChildCountScope&) = delete;
    ChildCountScope& operator=(const ChildCountScope&) = delete;
    struct State;

  private:
    TamarelDataBase* mDB;
    std::unique_ptr<State> mState;  // null when another scope is open
  };
  static yrCString GetOrderByPart(uint32_t aSortingInfo, bool afContainer);
  static void GetOrderByLimitPart(uint32_t aSortingInfo, uint32_t aStartingIndex, uint32_t aRequestedCount,
                                  yrCString* aLimit, yrCString* aMediaOrder, yrCString* aContainerOrder);
  yrCString GetRootContainerIDList() const;

  // Search (TamarelSearchRequest.cpp). Who may search: the root "0" by anyone, other objects only by
  // the clients that need it (Xbox, Windows Media Player).
  static bool SearchAllowed(const char* anObjectID, const char* aUserAgent);
  // Whether the My view of aMediaType lists folder aFolder (a top folder, or one holding such media).
  bool IsFolderListed(int64_t aFolder, int aMediaType);
  void HandleSearch(TamarelBrowsedObjectLocator* aLocator, TamarelBrowserInfo* anInfo);
  // The cursor of the chosen query (null: nothing to answer; 708 in the info for bad criteria); the
  // generic query's cursor owns its search parser as user data.
  std::unique_ptr<yrSQLiteResultCursor> PerformSearch(TamarelBrowsedObjectLocator* aLocator, TamarelBrowserInfo* anInfo,
                                                      uint32_t* aTotalMatched, bool* afOptimized);
  // Tests only: off, every search takes the generic road.
  void SetSearchOptimizerEnabled(bool afEnabled) { mfSearchOptimizerEnabled = afEnabled; }
  // Tests only: off, the generic query walks the whole content tree as it did before its SQL filter.
  void SetSearchFilterEnabled(bool afEnabled) { mfSearchFilterEnabled = afEnabled; }
  bool SearchFilterEnabled() const { return mfSearchFilterEnabled; }
  // The rows the last generic search read from its query (each made into candidates and tested).
  uint32_t GetLastGenericSearchRows() const { return mLastGenericSearchRows; }
  // The letter-index set of the music views for a generic search: the last one made, while nothing
  // was written on this connection and no update ID was reported since (its grouping reads every
  // music attribute of the library).
  yrRef<TamarelByInfoSet> GetSearchByInfoSet();
  yrCString GetAllMediaTypeList() const;
  // "(+column = 2 OR ...)" of the same types, "(0)" for none.
  yrCString GetAllMediaTypeTest(const char* aColumn) const;
  bool IsMediaTypeEnabled(int aMediaType) const;
  bool IsContainerEnabled(int64_t aContainerKey) const;

private:
  std::unique_ptr<yrSQLiteResultCursor> PerformBrowseMusicContainer(TamarelObjectLocator* aLocator,
                                                                    TamarelBrowserInfo* anInfo,
                                                                    const yrCString& anOrder,
                                                                    const yrCString& aLimit);
  // The items of a stored playlist's shared entries: in the playlist's own order, or in the one a client
  // asked for (anOrder).
  std::unique_ptr<yrSQLiteResultCursor> PerformBrowsePlaylist(TamarelObjectLocator* aLocator,
                                                              TamarelBrowserInfo* anInfo, const yrCString& anOrder,
                                                              const yrCString& aLimit);
  std::unique_ptr<yrSQLiteResultCursor> PerformBrowseFixed(TamarelObjectLocator* aLocator,
                                                           TamarelBrowserInfo* anInfo, const yrCString& aMediaOrder,
                                                           const yrCString& aContainerOrder, const yrCString& aLimit);
  std::unique_ptr<yrSQLiteResultCursor> PerformBrowseFolder(TamarelObjectLocator* aLocator,
                                                            const TamarelBrowserInfo* anInfo, bool afAttributes,
                                                            const yrCString& aMediaOrder, const yrCString& aLimit);
  // The window of a page of a title-ordered item view (filter aFilter) as the values of a kept
  // statement ending in kBoundLimit: ?1 the count (-1 all), ?2 the rows to skip, and when the page
  // starts from an anchor, aCondition the extra WHERE term with the anchor's title and key as ?3, ?4.
  void PageWindow(const yrCString& aFilter, const TamarelBrowserInfo* anInfo, yrCString* aCondition,
                  std::vector<yrSQLiteBinding>* aValues);
  // A page deep in such a view seeks from the nearest anchor before its start instead of skipping
  // every earlier row: on success the condition, the anchor and the rows left to skip after it.
  // False (nothing changed) when no anchor helps.
  bool SeekPageAnchor(const yrCString& aFilter, const TamarelBrowserInfo* anInfo, yrCString* aCondition,
                      std::string* aTitle, int64_t* aKey, uint32_t* anOffset);
  // The same for a folder's title-ordered page (aFolders its sub-folder condition on C).
  bool SeekFolderAnchor(TamarelObjectLocator* aLocator, const yrCString& aFolders, const TamarelBrowserInfo* anInfo,
                        std::string* aTitle, int64_t* aKey, uint32_t* anOffset);
  // The anchor of row aStart of the view named aName whose (title, key) rows aWalk lists in order, walked
  // once per change; false when none before it can be a bound.
  bool FindPageAnchor(const std::string& aName, const yrCString& aWalk, bool afDescending, uint32_t aStart,
                      std::string* aTitle, int64_t* aKey, uint32_t* anOffset);
  // The keys of rows aStart to aStart + aCount (0: to the end) of the view named aName whose keys aWalk
  // lists in order, as a comma-separated list; walked once per change. False when the walk fails.
  bool FindSortedPage(const std::string& aName, const yrCString& aWalk, uint32_t aStart, uint32_t aCount,
                      std::string* aKeys);
  bool CountFolderChildren(TamarelObjectLocator* aLocator, uint32_t* aCount);
  bool CountFixedContainerCached(int64_t aKey, uint32_t* aCount);
  bool CountFixedContainer(TamarelObjectLocator* aLocator, uint32_t* aCount);
  bool CountOtherContainer(TamarelObjectLocator* aLocator, uint32_t* aCount);
  bool CountAttributeEntry(TamarelObjectLocator* aLocator, const char* aColumn, uint32_t* aCount);
  // The letter index of container 20-22: the locator's own set, else loaded now.
  yrRef<TamarelByInfo> GetLetterIndex(TamarelObjectLocator* aLocator, int64_t anIndexKey);
  // The attribute column and SQL condition of an "MI" locator's range; false for a range of no entry.
  bool GetLetterRange(TamarelObjectLocator* aLocator, const char** aColumn, yrCString* aRange);
  bool WantsAttributes(const TamarelBrowserInfo* anInfo) const;
  bool CanWaitForOperation() const;
  std::unique_ptr<TamarelDataBaseOperation> NextFolderOperation();
  // Folder work cut by a failure (all under mMaintenanceMutex): whether the folder waits (its pause, or
  // for the next request), a failure counted, the folders left in a running state set to start again.
  int64_t RetryNow() const;
  bool IsFolderHeld(uint64_t aRootKey);
  void FolderWorkFailed(uint64_t aRootKey, const char* aPath);
  void ResumeCutFolders();
  std::unique_ptr<TamarelDataBaseOperation> NextSpecialOperation();
  void PostEvent(uint32_t aCode, const yrData* aParts, uint32_t aCount);
  // Queues a request at priority 1 unless one with the same name (and text / number where given) exists.
  bool QueueRequest(const char* aName, const char* aText, uint64_t aNumber, bool afMatchText, bool afMatchNumber);
  yrCString GetFullPath() const { return mDataBasePath.GetFullPath(); }
  // What Open makes of the file it finds.
  enum class FileVerdict { kUsable, kReplace, kDamaged, kUnreadable };
  FileVerdict ExamineFile(const char* aPath, int* aCode, yrCString* aCause);
  // PRAGMA quick_check: true when it answers "ok"; else aCode (the SQLite result, 0 when it ran) and
  // aCause (its first findings or SQLite's message).
  bool QuickCheck(int* aCode, yrCString* aCause);
  // What can still be read from a damaged file, carried into the new one.
  struct Salvage;
  void ReadSalvage(Salvage* aSalvage);
  bool RestoreSalvage(const Salvage& aSalvage);
  // Sets the damaged file aside and makes a new one at aPath with what could be read from it. The
  // connection lock is held by the caller at run time.
  bool ReplaceDamagedFile(const char* aPath, const char* aCause);
  bool SetAsideDamagedFile();
  // Waiting callers (uploads, editing) give up before the connection closes.
  void ReleaseWaiters();
  // The settings of an open connection: memory, SQL functions, dates, update ID.
  bool PrepareConnection();

  int64_t mDBDateTime = 0;
  yrCString mDBDateTimeStr;
  double mDBDateTimeJulian = 0.0;
  yrLocalization mLocalization;
  yrPathName mDataBasePath;
  yrCString mUnknownEntryName;
  TamarelConfig* mConfig;
  void* mMediaParserManager;
  CDSHandler mCDSHandler;
  yrMutex mMaintenanceMutex;
  std::atomic<TamarelOperationSink*> mUpdater{nullptr};
  std::atomic<bool> mfUpdaterStopped{false};
  std::atomic<bool> mfClosing{false};
  std::atomic<int> mWaiterCount{0};
  // Folders whose work failed, by root key (under mMaintenanceMutex).
  struct FolderRetry {
    int mFailures = 0;
    int64_t mNotBeforeMs = 0;
  };
  std::unordered_map<uint64_t, FolderRetry> mFolderRetries;
  uint32_t mFolderRetryPauseMs = 5000;
  int mFolderRetryCount = 3;
  std::function<int64_t()> mRetryClock;
  TamarelSpecialOperationList mOperationList;
  TamarelBrowser* mBrowser = nullptr;
  std::unique_ptr<TamarelUploadStatusHashTable> mUploadStatusHashTable;
  bool mfSupportUpload;
  yrDLNAProfileList* mUploadProfileList = nullptr;
  bool mfComputeChildCount = true;
  // The thread whose answer has a child-count scope open (none: no thread), and that scope's state,
  // which only that thread touches.
  std::atomic<std::thread::id> mChildCountThread{};
  ChildCountScope::State* mChildCountState = nullptr;
  std::atomic<int64_t> mSystemUpdateID{0};
  uint32_t mByIndexClusterSize = 0;
  bool mfInRAM = false;
  bool mfFileKept = false;
  bool mfWaitsForRoom = false;
  std::atomic<bool> mfCheckRequested{false};

  // The last count of each fixed view, with what it was counted under.
  struct FixedCount {
    bool mfValid = false;
    int mChanges = 0;
    int64_t mUpdateID = 0;
    yrCString mViews;
    uint32_t mCount = 0;
  };
  yrMutex mFixedCountMutex;
  static constexpr int kFixedCountSlots = 20;  // the fixed views below the letter indexes
  FixedCount mFixedCounts[kFixedCountSlots];

  // Every kPageAnchorStep-th row of a title-ordered item view (its filter and direction as the key),
  // with what the walk was made under, as the fixed counts.
  static constexpr uint32_t kPageAnchorStep = 256;
  static constexpr size_t kPageAnchorViews = 64;
  struct PageAnchors {
    int mChanges = 0;
    int64_t mUpdateID = 0;
    bool mfWalked = false;
    bool mfUsable = false;  // false for a descending view with untitled items (they sort last)
    std::vector<std::pair<std::string, int64_t>> mRows;  // row i is the (i + 1) * step-th of the view
    std::vector<uint32_t> mKeys;  // of a view sorted by creator or date: every row's key, in order
  };
  yrMutex mPageAnchorMutex;
  std::unordered_map<std::string, PageAnchors> mPageAnchors;
  std::string mSortedView;  // the one view whose sorted keys are kept (a row's key takes 4 bytes)

  yrMutex mHandleMutex;
  uint64_t mNextHandle = 1;
  std::unordered_map<uint64_t, std::pair<HandleKind, void*>> mHandles;

  // The known search criteria, parsed on the first search; read-only afterwards.
  bool mfSearchOptimizerEnabled = true;
  bool mfSearchFilterEnabled = true;
  uint32_t mLastGenericSearchRows = 0;
  yrMutex mSearchByInfoMutex;
  yrRef<TamarelByInfoSet> mSearchByInfoSet;
  int mSearchByInfoChanges = 0;
  int64_t mSearchByInfoUpdateID = 0;
  uint32_t mSearchByInfoClusterSize = 0;
  std::unique_ptr<TamarelSearchOptimizer, void (*)(TamarelSearchOptimizer*)> mSearchOptimizer{
      nullptr, &TamarelSearchOptimizer_Delete};
};
