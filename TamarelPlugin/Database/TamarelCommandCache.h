// The updater's write-behind queue: while a shared folder is walked, writes are queued as commands and
// run together in a flush, when the queued texts reach the size limit or when the caller forces it.
//
// The cache also keeps the position in the container tree (a stack of container keys and the CPath
// ",5,12" of the current container): added files and folders take their parent and CPath from it
// when they are performed, so queued commands and position calls must follow the walk's order.
//
// A flush is not atomic: every statement commits by itself (the connection runs no transactions), so
// after a failed flush the commands performed before the failure stay written. The failing add stops
// the flush and the rest of the queue is dropped; the caller marks its folder for a new scan.
//
// Updater thread only: no lock.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <vector>

#include "yrCString.h"

class yrSQLiteDB;

// Logging module of the updater and its cache.
constexpr int kTamarelUpdater_LogModule = 40;

// What the walk knows of the shared folder it is in.
struct TamarelDataBaseUpdaterInfo {
  uint64_t mRootKey = 0;
  bool mfParentalLock = false;
};

// The position in the container tree.
struct yrSQLiteCommandState {
  std::vector<int64_t> mContainer;  // saved keys, one per push
  int64_t mContainerKey = 0;        // 0: at the shared-folder level
  int64_t mMediaKey = 0;            // last file added or updated by a flush
  yrCString mCPath;                 // ",5,12": no final comma; empty at the shared-folder level
};

class TamarelCommandCache {
public:
  // aCacheSize: the limit in bytes of the accounted size (4 a command plus its named texts).
  TamarelCommandCache(yrSQLiteDB* aDB, uint32_t aCacheSize);
  ~TamarelCommandCache();
  TamarelCommandCache(const TamarelCommandCache&) = delete;
  TamarelCommandCache& operator=(const TamarelCommandCache&) = delete;

  // Queued commands (performed at the next flush). Out keys are set to 0 now and to the new key when
  // performed; they must stay valid until then.
  void Cache_AddFile(const char* aFileName, const char* aTitle, int aMediaType, const TamarelDataBaseUpdaterInfo& anInfo,
                     bool afShared, uint64_t anObjectUpdateID, int64_t aDateTime, const char* aPublishedDate,
                     const char* aMetaData, uint32_t aTrackNumber, int64_t* aMediaKey, bool afUploading);
  void Cache_AddFolder(const char* aFolderName, const TamarelDataBaseUpdaterInfo& anInfo, bool afShared,
                       int64_t aDateTime, bool afSharedFolder);
  // Empty texts are stored as NULL; applies to the file last added or updated.
  void Cache_AddFileAttribute(uint64_t aRootKey, int aMediaType, const char* aCreator, const char* aGenre,
                              const char* anAlbum);
  // Records, for the file last added or updated, the version of the readers that read it, with its
  // media type and date then.
  void Cache_SetReader(int aMediaType, uint32_t aVersion, int64_t aDateTime);
  // Stores the date of the current container (the folder whose content was walked to its end): until
  // then a new folder keeps the invalid date, so a walk cut short is walked again by the next rescan.
  void Cache_SetFolderDateTime(int64_t aDateTime);
  void Cache_FolderAdded();
  void Cache_RemoveSharedFolder(uint64_t aRootKey);
  void Cache_RemoveFile(int64_t aMediaKey);
  // aPathPrefix: the folder's CPath without its final comma; the folder and all below it go.
  void Cache_RemoveFolder(int64_t aContainerKey, const char* aPathPrefix);
  void Cache_UpdateFile(int aMediaType, int64_t aMediaKey, const char* aTitle, uint64_t anObjectUpdateID,
                        int64_t aDateTime, const char* aPublishedDate, const char* aMetaData, const char* aName);
  void Cache_SetParentalLock(uint64_t aRootKey, bool afLock);
  void Cache_ResetParentalLock();
  // With a media key that item only; else every container and item whose CPath starts with the prefix.
  void Cache_SetShared(const char* aPathPrefix, int64_t aMediaKey, bool afShared);
  void Cache_CreateContainer(const char* aContainerPath, const char* aDirectoryName, int64_t* aContainerKey,
                             const TamarelDataBaseUpdaterInfo& anInfo, bool afShared, int64_t aDateTime);
  void Cache_UpdateUploadedInfo(int64_t aMediaKey, const char* aMetaData, int64_t aDateTime);
  void Cache_AddPlaylistItem(uint64_t aRootKey, int64_t aPlaylistKey, int64_t aMediaKey, uint32_t anIndex);
  // Key 0 empties the whole playlist table.
  void Cache_DeletePlaylistItem(int64_t aPlaylistKey);
  void Cache_AddRelation(int64_t aMediaKey, int64_t aRelatedKey, int aRelationType);
  void Cache_DeleteRelation(int aRelationType);
  void Cache_RemoveRelation(int64_t aMediaKey, int64_t aRelatedKey, int aRelationType);
  // Relations 1 on the items that hold a relation of the type, 0 on those that hold none.
  void Cache_SetRelationFlags(int aRelationType);
  void Cache_SuppressSharedFolders();

  // Position, changed at once.
  void PushContainerKey(int64_t aKey);
  void PopContainerKey();
  // Enters every container of a CPath (",5,12," or ",5,12"); the stack must be empty.
  void Cache_SetContainerPath(const char* aCPath);
  void Cache_ResetContainerPath();
  const yrSQLiteCommandState& GetState() const { return mState; }

  // Drops every queued command unperformed.
  void Clear();
  // Runs the queue when it is not empty and the size limit is reached or afFlushAnyway is set; always
  // empties it. False when an add of a file, folder or attribute failed.
  bool Flush(bool afFlushAnyway, bool* afHasFlushed = nullptr);

  size_t GetCommandCount() const { return mCommandList.size(); }
  // Commands that changed content (rows added, updated or removed), written since the cache was made.
  uint64_t GetWrittenChangeCount() const { return mWrittenChangeCount; }
  uint64_t GetCurrentCacheSize() const { return mCurrentCacheSize; }
  uint32_t GetCacheSize() const { return mCacheSize; }

  // One queued command (defined with the cache).
  class Command;

private:
  template <class F> void Queue(int aCommandID, uint64_t aSize, F&& aPerform);
  bool EnterNewContainer(int64_t aKey);

  yrSQLiteDB* mDB;
  std::vector<std::unique_ptr<Command>> mCommandList;
  uint32_t mCacheSize;
  uint64_t mCurrentCacheSize = 0;
  uint64_t mWrittenChangeCount = 0;
  yrSQLiteCommandState mState;
};
