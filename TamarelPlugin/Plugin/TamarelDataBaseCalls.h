// The media database as the plug-in calls it. The plug-in's code sees the server's records while the
// database's own headers still carry their view of them, so the two never meet in one file: the plug-in
// reaches the database only through this interface (whose product form forwards to TamarelDataBase),
// and tests put a recording double in its place.
#pragma once

#include <stdint.h>

#include "yrCString.h"
#include "yrError.h"

class TamarelBrowser;
class TamarelConfig;
class TamarelDataBase;
class TamarelItemInfo;
class TamarelOperationSink;
class yrMediaParserManager;
class yrSQLiteDB;
struct TamarelBrowsedObjectLocator;
struct TamarelBrowserInfo;
struct TamarelObjectLocator;
struct TamarelPathCache;
struct yrDLNAProfileList;

class TamarelDataBaseCalls {
public:
  virtual ~TamarelDataBaseCalls() = default;

  // The database object itself (for the identifier parser) and its SQLite connection; null in doubles.
  virtual TamarelDataBase* GetDataBase() = 0;
  virtual yrSQLiteDB* GetDB() = 0;

  virtual bool Open() = 0;
  virtual void SetHelpers(TamarelOperationSink* anUpdater, TamarelBrowser* aBrowser) = 0;
  virtual void SetUploadProfileList(yrDLNAProfileList* aList) = 0;
  virtual yrCString GetUnknownEntryName() = 0;
  virtual yrCString GetDBDateTimeStr() = 0;
  // Changes with every change of the content (names cached documents).
  virtual int64_t GetSystemUpdateID() = 0;
  virtual bool SupportUpload() = 0;

  // Queries (the info's mError carries a UPnP error).
  virtual void HandleBrowse(TamarelBrowsedObjectLocator* aLocator, TamarelBrowserInfo* anInfo) = 0;
  virtual void HandleGetInfo(TamarelBrowsedObjectLocator* aLocator, TamarelBrowserInfo* anInfo) = 0;
  virtual void HandleSearch(TamarelBrowsedObjectLocator* aLocator, TamarelBrowserInfo* anInfo) = 0;
  virtual bool GetChildCountForContainerKey(TamarelObjectLocator* aLocator, uint32_t* aCount) = 0;
  // Full path of an item (or folder); "" when the key is unknown.
  virtual yrCString GetPath(int64_t aKey, bool afIsMedia, TamarelPathCache* aCache) = 0;
  virtual bool FetchUploadedSize(const char* anObjectID, uint64_t* aSize) = 0;
  // The item info of an object ID read as a metadata request (a music album's with MIME type
  // "x-musicalbum"); null for an ID that does not parse, a missing row, a playlist or another container.
  // The caller deletes it. Doubles know no objects.
  virtual TamarelItemInfo* GetInfo(const char* anObjectID) {
    (void)anObjectID;
    return nullptr;
  }

  // Shared folders and maintenance.
  virtual bool RebuildDatabase(bool afClear, const char* aFolder) = 0;
  virtual yrCString GetSharedFolders(bool afWithLock) = 0;
  virtual yrCString GetSharedMediaCount(const char* aFolder) = 0;
  virtual bool AddSharedFolder(const char* aPath) = 0;
  // Whether what was written so far is on disk for good (a power cut keeps it).
  virtual bool MakeDurable() = 0;
  virtual bool RemoveSharedFolder(const char* aPath) = 0;
  virtual bool SetSharedFolderParentalLock(const char* aPath, bool afLock) = 0;
  virtual bool ResetParentalLock() = 0;
  virtual bool IsLockSharedFolder(const char* aPath) = 0;
  virtual bool UpdatePath(const char* aPath) = 0;
  virtual bool SetShared(const char* aPath, bool afShared) = 0;

  // Object creation, uploads and updates.
  virtual yrError GetUploadInfo(const void* anItemData, const void* aResInfo, const char* anOriginalParentID,
                                yrCString* anObjectID, yrCString* anIFOObjectID, yrCString* aParentID,
                                yrCString* aFilePath) = 0;
  virtual yrError CreateContainer(const void* anItemData, const void* aResInfo, const char* anOriginalParentID,
                                  yrCString* anObjectID, yrCString* aParentID) = 0;
  virtual yrError DestroyObject(const char* anObjectID) = 0;
  virtual yrError StartUpload(uint64_t aStartPos, const char* anObjectID, const char* aMimeType,
                              const char* aDLNAProfile, uint64_t aSize, bool* afInvalidStartPos) = 0;
  virtual yrError Upload(const char* anObjectID, const void* aBuffer, size_t aSize) = 0;
  virtual yrError StopUpload(const char* anObjectID, int anErrorCode) = 0;
  virtual yrError UpdateObject(const char* anObjectID, const char* aCurrentTagValue, const char* aNewTagValue) = 0;
};

// The product form: a new TamarelDataBase (owned by the returned object); nothing is opened yet.
TamarelDataBaseCalls* TamarelDataBaseCalls_New(TamarelConfig* aConfig, yrMediaParserManager* aParserManager,
                                               void* aCDSHandler, bool afSupportUpload);
