// A snapshot of one folder's rows, by name: its subfolders and its files. The rescan takes ("pops")
// the row of each name it finds on disk; what is left afterwards no longer exists and is removed.
//
// Names may repeat (two rows of one name): each pop takes one of them. Updater thread only: no lock.
#pragma once

#include <stdint.h>

#include <string>
#include <unordered_map>

#include "yrCString.h"

class yrSQLiteDB;

struct TamarelResultCacheData {
  int64_t mKey = 0;       // ContainerKey or MediaKey
  int64_t mDateTime = 0;  // ms since 1970 UTC
  yrCString mCPath;       // containers: their CPath without the final ","; files: empty
  bool mfShared = false;
  bool mfUploading = false;  // files only
  int64_t mMediaType = 0;    // files only
  uint64_t mSize = kUnknownSize;  // files only: the size the file had when it was read
  static constexpr uint64_t kUnknownSize = ~0ull;
};

class TamarelResultCache {
public:
  explicit TamarelResultCache(yrSQLiteDB* aDB) : mDB(aDB) {}

  // The subfolders of a folder and, unless afContainersOnly, its files. False when a query failed.
  bool CacheContainer(int64_t aFolderKey, bool afContainersOnly);
  bool CacheContainerList(int64_t aFolderKey);
  bool CacheMediaList(int64_t aFolderKey);

  bool PopContainer(const char* aName, TamarelResultCacheData* aData);
  // A name ending in ".upload" that has no row of its own finds the row of the name without it: an
  // upload in progress for that row (afUploading true).
  bool PopFile(const char* aName, TamarelResultCacheData* aData, bool* afUploading);
  // The leftovers, one at a time; false once none is left.
  bool GetNextContainer(TamarelResultCacheData* aData);
  bool GetNextMedia(TamarelResultCacheData* aData);

  size_t GetContainerCount() const { return mContainerTable.size(); }
  size_t GetMediaCount() const { return mMediaTable.size(); }

private:
  using Table = std::unordered_multimap<std::string, TamarelResultCacheData>;
  static bool Pop(Table& aTable, const std::string& aName, TamarelResultCacheData* aData);

  Table mContainerTable;
  Table mMediaTable;
  yrSQLiteDB* mDB;
};
