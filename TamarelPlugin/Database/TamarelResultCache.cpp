// The folder snapshot of a rescan.
#include "TamarelResultCache.h"

#include "yrMediaInfo.h"
#include "yrSQLiteDB.h"

// Loads one folder's rows from the database into two tables keyed by name, then hands them out by
// erasing each row it returns. Subfolders are read first, and files only if that succeeded.
// Loading adds to the tables without clearing them, so a second folder would mix with the first. A
// failed load keeps the rows read so far, so the result must be checked before leftovers are taken
// as gone from disk.
bool TamarelResultCache::CacheContainer(int64_t aFolderKey, bool afContainersOnly) {
  const bool theResult = CacheContainerList(aFolderKey);
  if (!theResult || afContainersOnly) return theResult;
  return CacheMediaList(aFolderKey);
}

bool TamarelResultCache::CacheContainerList(int64_t aFolderKey) {
  auto theCursor = yrSQLiteQuery::ExecuteCursor(mDB, nullptr, "SELECT * FROM ContainerItem WHERE (ParentKey = %lld);",
                                                static_cast<long long>(aFolderKey));
  if (!theCursor) return false;
  while (theCursor->Next()) {
    // SELECT * fixes no column order here, so HasField looks up each index by name; CacheMediaList
    // lists its columns and can use constant positions.
    unsigned theName = 0, theKey = 0, theDate = 0, theCPath = 0, theShared = 0;
    if (!theCursor->HasFieldNotNull("Name", &theName) || !theCursor->HasField("ContainerKey", &theKey) ||
        !theCursor->HasField("DateTime", &theDate) || !theCursor->HasField("CPath", &theCPath) ||
        !theCursor->HasField("Shared", &theShared))
      continue;
    TamarelResultCacheData theData;
    theData.mKey = theCursor->GetField_RowID(theKey);
    theData.mDateTime = theCursor->GetField_RowID(theDate);
    theData.mCPath = theCursor->GetField(theCPath);
    // The prefix that folder removal and sharing take: the chain without its final comma.
    if (theData.mCPath.EndsWith(",")) theData.mCPath.Truncate(theData.mCPath.GetLength() - 1);
    theData.mfShared = theCursor->GetField_UInt32(theShared) != 0;
    mContainerTable.emplace(theCursor->GetField(theName), theData);
  }
  // The loop also ends when a step fails, so only SQLITE_DONE proves that the snapshot is
  // complete.
  return theCursor->GetError() == SQLITE_DONE;
}

bool TamarelResultCache::CacheMediaList(int64_t aFolderKey) {
  auto theCursor = yrSQLiteQuery::ExecuteCursor(
      mDB, nullptr,
      "SELECT MediaKey,Name,DateTime,Shared,Uploading,MediaType,MetaData FROM MediaItem WHERE (ParentKey = %lld);",
      static_cast<long long>(aFolderKey));
  if (!theCursor) return false;
  while (theCursor->Next()) {
    const char* theName = theCursor->GetField(1);
    if (theName == nullptr) continue;
    TamarelResultCacheData theData;
    theData.mKey = theCursor->GetField_RowID(0);
    theData.mDateTime = theCursor->GetField_RowID(2);
    theData.mfShared = theCursor->GetField_UInt32(3) != 0;
    theData.mfUploading = theCursor->GetField_UInt32(4) != 0;
    theData.mMediaType = theCursor->GetField_RowID(5);
    yruint64 theSize = 0;
    // Without a readable "fs" value mSize stays kUnknownSize, which keeps an unknown size distinct
    // from an empty file's 0.
    if (yrMediaInfo::PeekUInt64(theCursor->GetField(6), "fs", theSize)) theData.mSize = theSize;
    mMediaTable.emplace(theName, theData);
  }
  return theCursor->GetError() == SQLITE_DONE;
}

bool TamarelResultCache::Pop(Table& aTable, const std::string& aName, TamarelResultCacheData* aData) {
  auto theIt = aTable.find(aName);
  if (theIt == aTable.end()) return false;
  if (aData != nullptr) *aData = theIt->second;
  // The copy comes before the erase, which destroys the row. aName may refer to this row's own
  // key, as in GetNextContainer, so it must not be read after this line.
  aTable.erase(theIt);
  return true;
}

bool TamarelResultCache::PopContainer(const char* aName, TamarelResultCacheData* aData) {
  return (aName != nullptr) && Pop(mContainerTable, aName, aData);
}

bool TamarelResultCache::PopFile(const char* aName, TamarelResultCacheData* aData, bool* afUploading) {
  if (afUploading != nullptr) *afUploading = false;
  if (aName == nullptr) return false;
  const std::string theName(aName);
  // The exact name goes first, so a file really called "x.upload" with its own row is not taken
  // for an upload of "x".
  if (Pop(mMediaTable, theName, aData)) return true;
  static const std::string kUpload(".upload");
  const size_t theDot = theName.rfind('.');
  // Exactly the extension "upload", after a non-empty name.
  if ((theDot == std::string::npos) || (theDot == 0) || (theName.compare(theDot, std::string::npos, kUpload) != 0))
    return false;
  // For "film.mp4.upload" the last dot is at 8, so the row sought is "film.mp4".
  if (!Pop(mMediaTable, theName.substr(0, theDot), aData)) return false;
  if (afUploading != nullptr) *afUploading = true;
  return true;
}

// Takes whichever row the hash table holds first, so leftovers come in no particular order.
bool TamarelResultCache::GetNextContainer(TamarelResultCacheData* aData) {
  if (mContainerTable.empty()) return false;
  return Pop(mContainerTable, mContainerTable.begin()->first, aData);
}

bool TamarelResultCache::GetNextMedia(TamarelResultCacheData* aData) {
  if (mMediaTable.empty()) return false;
  return Pop(mMediaTable, mMediaTable.begin()->first, aData);
}
