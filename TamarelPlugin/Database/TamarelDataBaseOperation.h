// One unit of database maintenance work for the updater thread, and the list where performed
// synchronous operations wait for their callers.
//
// Folder work (types 1-3) comes from SharedFolderMaintenance rows; everything else from a
// SpecialOperation row whose Name selects the type.
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <mutex>
#include <unordered_set>

#include "yrCString.h"
#include "yrError.h"
#include "yrPtrList.h"

enum TamarelOperationType {
  kTamarelOp_AddSharedFolder = 1,
  kTamarelOp_RemoveSharedFolder = 2,
  kTamarelOp_UpdateSharedFolder = 3,
  kTamarelOp_ResetParentalLock = 4,
  kTamarelOp_SetParentalLock = 5,
  kTamarelOp_UpdateFolder = 6,
  kTamarelOp_DummyUpdate = 7,
  kTamarelOp_SetShared = 8,
  kTamarelOp_StopUpload = 9,
  kTamarelOp_CreateContainer = 10,
  kTamarelOp_CreateUploadItem = 11,
  kTamarelOp_DestroyItem = 12,
  kTamarelOp_RebuildDatabase = 13,
  kTamarelOp_UpdateItem = 14,
};

// Priorities of special rows.
enum {
  kTamarelPriority_Background = 0,   // never keeps folder work waiting
  kTamarelPriority_Request = 1,      // asynchronous API request
  kTamarelPriority_Waiting = 2,      // a caller waits for the result
  kTamarelPriority_AutoDestroy = 3,  // abandoned upload, nobody waits
};

// Status values a handler reports beside mfOK.
enum {
  kTamarelStatus_Interrupted = 1,  // more work remains
  kTamarelStatus_Missing = 2,      // the folder or item is not there (or not indexed)
  kTamarelStatus_Failed = 3,
  kTamarelStatus_Refused = 4,      // e.g. sharing below an unshared parent
};

class TamarelDataBaseOperation {
public:
  explicit TamarelDataBaseOperation(int anOperation) : mOperation(anOperation) {}
  TamarelDataBaseOperation(const TamarelDataBaseOperation&) = delete;
  TamarelDataBaseOperation& operator=(const TamarelDataBaseOperation&) = delete;

  // The SpecialOperation name of a type ("AddParentalLock" for type 5), or null for folder work.
  static const char* GetName(int anOperation);
  // The type of a SpecialOperation name (0 when unknown); aParentalLock tells Add from Remove.
  static int GetType(const char* aName, bool* aParentalLock = nullptr);
  // Every known name, quoted for SQL: "'ResetParentalLock', 'AddParentalLock', ...".
  static const yrCString& GetNameListSQL();

  int mOperation;
  int mPriority = 0;
  bool mfOK = false;
  int mStatus = 0;
  bool mfDatabaseSeemsCorrupt = false;
  int64_t mOperationKey = 0;
  yrError mError;

  // Parameters by type; only the part of mOperation is used.
  struct {
    struct {
      uint64_t mRootKey = 0;
      yrCString mSharedFolder;
      int mState = 0;  // the state set when the work was taken
    } addSharedFolder, removeSharedFolder;
    struct {
      uint64_t mRootKey = 0;
      yrCString mSharedFolder;
    } updateSharedFolder;
    struct {
      uint64_t mRootKey = 0;
      bool mfParentalLock = false;
    } setParentalLock;
    struct {
      yrCString mFolder;
      bool mfContentUpdated = false;
    } updateFolder;
    struct {
      yrCString mPath;
      bool mfShared = false;
    } setShared;
    struct {
      yrCString mInfo;
    } stopUpload;
    struct {
      yrCString mPath;
      uint64_t mParentKey = 0;
      uint64_t mContainerKey = 0;  // result
    } createContainer;
    struct {
      yrCString mMetaData;
      uint64_t mParentKey = 0;
      yrCString mObjectID;  // results
      yrCString mIFOObjectID;
      yrCString mFilePath;
      bool mfAlreadyUploading = false;
    } createUploadItem;
    struct {
      yrCString mObjectID;
      bool mfUploadInProgress = false;
    } destroyItem;
    struct {
      bool mfRebuildEmpty = false;
      yrCString mSharedFolder;
    } rebuildDatabase;
    struct {
      yrCString mObjectID;
      yrCString mUpdateData;
    } updateItem;
  } c;
};

// Performed operations of waiting callers, each taken out by its caller through its key.
class TamarelSpecialOperationList {
public:
  TamarelSpecialOperationList() = default;
  // Leftovers (a caller that gave up) are freed and logged.
  ~TamarelSpecialOperationList();
  TamarelSpecialOperationList(const TamarelSpecialOperationList&) = delete;
  TamarelSpecialOperationList& operator=(const TamarelSpecialOperationList&) = delete;

  // Takes ownership; an operation whose caller has given up is freed at once.
  void AddPerformedOperation(TamarelDataBaseOperation* anOperation);
  // Removes and returns the operation of the key, or null.
  TamarelDataBaseOperation* GetOperation(int64_t aKey);
  // Waits up to aTimeOutMs for the operation of the key; null when it is not there by then.
  TamarelDataBaseOperation* WaitOperation(int64_t aKey, uint32_t aTimeOutMs);
  // The caller of the key no longer waits: its operation is dropped when it comes.
  void Abandon(int64_t aKey);
  // Wakes every waiter so it checks whether it should go on waiting.
  void WakeAll() { mAdded.notify_all(); }
  size_t GetCount() const;

private:
  TamarelDataBaseOperation* TakeLocked(int64_t aKey);

  mutable std::mutex mMutex;
  std::condition_variable mAdded;
  yrPtrList mList;
  std::unordered_set<int64_t> mAbandoned;
};
