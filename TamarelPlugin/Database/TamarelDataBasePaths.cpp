// Between file-system paths and database keys: the key of a path, the folder of a container, the
// start-up clean-up of uploads that an earlier run left unfinished, and the upload status table.
#include <string.h>

#include <vector>

#include "TamarelDataBase.h"
#include "TamarelHelper.h"
#include "yrClock.h"
#include "yrFile.h"
#include "yrLog.h"
#include "yrMediaInfo.h"

namespace {

// A corrupt parent chain must not loop: a CPath of 1024 bytes holds fewer levels than this.
constexpr int kMaxContainerDepth = 512;
// An upload row older than this at start-up has no writer any more (a resumable upload waits this long).
constexpr uint64_t kStaleUploadMs = 2100000;
constexpr const char kUploadEnding[] = ".upload";

// The outputs of one row of GetPathInfo.
struct PathRow {
  uint64_t mKey = 0;
  uint64_t mParentKey = 0;
  uint64_t mRootKey = 0;
  bool mfShared = false;
  bool mfHasMetaData = false;
  yrCString mMetaData;
};

bool ReadPathRow(yrSQLiteResultCursor* aCursor, const char* aKeyColumn, PathRow* aRow) {
  if ((aCursor == nullptr) || !aCursor->Next()) return false;
  unsigned theIndex = 0;
  if (!aCursor->HasField(aKeyColumn, &theIndex)) return false;
  aRow->mKey = aCursor->GetField_UInt64(theIndex);
  aRow->mParentKey = aCursor->HasFieldNotNull("ParentKey", &theIndex) ? aCursor->GetField_UInt64(theIndex) : 0;
  aRow->mRootKey = aCursor->HasFieldNotNull("RootKey", &theIndex) ? aCursor->GetField_UInt64(theIndex) : 0;
  aRow->mfShared = aCursor->HasFieldNotNull("Shared", &theIndex) && (aCursor->GetField_UInt32(theIndex) != 0);
  aRow->mfHasMetaData = aCursor->HasFieldNotNull("MetaData", &theIndex);
  aRow->mMetaData = aRow->mfHasMetaData ? aCursor->GetField(theIndex) : "";
  return aRow->mKey != 0;
}

}  // namespace

uint64_t TamarelDataBase::GetPathInfo(const char* aPath, uint64_t* aRootKey, uint64_t* aParentKey, bool* afIsMedia,
                                      yrCString* aMetaData, bool* afShared, bool afUploadedItem) {
  if ((aPath == nullptr) || (*aPath == '\0')) return 0;
  bool theIsMedia = false;
  yrCString thePath;
  if (yrPathName::FileExists(aPath)) {
    thePath = TamarelHelper::AdjustFileName(aPath);
    theIsMedia = true;
  } else if (yrPathName::DirectoryExists(aPath)) {
    thePath = TamarelHelper::AdjustFolderName(aPath);
  } else if (afUploadedItem) {
    thePath = TamarelHelper::AdjustFileName(aPath);
    theIsMedia = true;
  } else {
    return 0;
  }
  if (afIsMedia != nullptr) *afIsMedia = theIsMedia;

  uint64_t theRootKey = 0;
  yrCString theSharedPath;
  if (!HasChildFolder(thePath.c_str(), &theRootKey, &theSharedPath)) return 0;
  PathRow theRow;
  {
    auto theCursor = yrSQLiteQuery::ExecuteCursor(
        this, nullptr, "SELECT * FROM ContainerItem WHERE (ParentKey ISNULL) AND (RootKey = %llu);",
        static_cast<unsigned long long>(theRootKey));
    if (!ReadPathRow(theCursor.get(), "ContainerKey", &theRow)) return 0;
  }

  // The rest of the path, one segment per level; the last segment of a file is an item.
  yrCString theRest = thePath.SubString(theSharedPath.GetLength());
  size_t theStart = 0;
  while (theStart < theRest.GetLength()) {
    size_t theSlash = theRest.Find('/', theStart);
    const bool theLast = (theSlash == yrCString::npos);
    if (theLast) theSlash = theRest.GetLength();
    yrCString theName = theRest.SubString(theStart, theSlash - theStart);
    theStart = theSlash + 1;
    if (theName.IsEmpty()) continue;
    const unsigned long long theParent = theRow.mKey;
    std::unique_ptr<yrSQLiteResultCursor> theCursor;
    const char* theKeyColumn = "ContainerKey";
    if (theLast && theIsMedia) {
      if (afUploadedItem) {
        theName = TamarelHelper::GetFilePathWithoutExtension(theName.c_str(), kUploadEnding);
        if (theName.IsEmpty()) return 0;
      }
      theKeyColumn = "MediaKey";
      theCursor = yrSQLiteQuery::ExecuteCursor(this, nullptr,
                                               "SELECT * FROM MediaItem WHERE (ParentKey = %llu) AND (Name = %Q)%s;",
                                               theParent, theName.c_str(), afUploadedItem ? " AND (Uploading = 1)" : "");
    } else {
      // Folder names compare as bytes: "Music" and "music" are two folders on this file system.
      theCursor = yrSQLiteQuery::ExecuteCursor(
          this, nullptr, "SELECT * FROM ContainerItem WHERE (ParentKey = %llu) AND (Name = %Q COLLATE BINARY);",
          theParent, theName.c_str());
    }
    if (!ReadPathRow(theCursor.get(), theKeyColumn, &theRow)) return 0;
  }
  if (aRootKey != nullptr) *aRootKey = theRow.mRootKey;
  if (aParentKey != nullptr) *aParentKey = theRow.mParentKey;
  if (afShared != nullptr) *afShared = theRow.mfShared;
  if ((aMetaData != nullptr) && theRow.mfHasMetaData) *aMetaData = theRow.mMetaData;
  return theRow.mKey;
}

yrPathName TamarelDataBase::GetPathForContainer(uint64_t aContainerKey) {
  yrCString theRelative;
  uint64_t theKey = aContainerKey;
  uint64_t theRootKey = 0;
  for (int theDepth = 0;; theDepth++) {
    if (theDepth >= kMaxContainerDepth) {
      yrLogError(kTamarelDB_LogModule, "Container %llu: parent chain too deep or looping\n",
                 static_cast<unsigned long long>(aContainerKey));
      return yrPathName();
    }
    auto theCursor = yrSQLiteQuery::ExecuteCursor(this, nullptr, "SELECT * FROM ContainerItem WHERE (ContainerKey = %llu);",
                                                  static_cast<unsigned long long>(theKey));
    if (!theCursor || !theCursor->Next()) return yrPathName();
    unsigned theIndex = 0;
    if (!theCursor->HasFieldNotNull("ParentKey", &theIndex)) {
      // The shared folder's own container: its folder is the registered path.
      theRootKey = theCursor->HasFieldNotNull("RootKey", &theIndex) ? theCursor->GetField_UInt64(theIndex) : 0;
      break;
    }
    const uint64_t theParent = theCursor->GetField_UInt64(theIndex);
    const char* theName = theCursor->HasFieldNotNull("Name", &theIndex) ? theCursor->GetField(theIndex) : nullptr;
    if ((theName == nullptr) || (*theName == '\0')) return yrPathName();
    yrCString theLevel(theName);
    theLevel.Append('/').Append(theRelative);
    theRelative = theLevel;
    theKey = theParent;
  }
  yrCString theShared;
  {
    yrMutexLocker theLock(mMaintenanceMutex);
    if (!GetStringAt(&theShared, 1, "SELECT * FROM SharedFolderMaintenance WHERE (RootKey = %llu);",
                     static_cast<unsigned long long>(theRootKey)) ||
        theShared.IsEmpty())
      return yrPathName();
  }
  theShared = TamarelHelper::AdjustFolderName(theShared.c_str());
  theShared.Append(theRelative);
  return yrPathName(theShared);
}

yrPathName TamarelDataBase::GetPath(uint64_t aKey, bool afIsMedia, TamarelPathCache* aCache) {
  uint64_t theParent = aKey;
  yrCString theName;
  if (afIsMedia) {
    auto theCursor = yrSQLiteQuery::ExecuteCursor(this, nullptr, "SELECT * FROM MediaItem WHERE (MediaKey = %llu);",
                                                  static_cast<unsigned long long>(aKey));
    unsigned theIndex = 0;
    if (!theCursor || !theCursor->Next() || !theCursor->HasFieldNotNull("ParentKey", &theIndex)) return yrPathName();
    theParent = theCursor->GetField_UInt64(theIndex);
    if (theCursor->HasFieldNotNull("Name", &theIndex)) theName = theCursor->GetField(theIndex);
  }
  yrPathName thePath;
  if ((aCache != nullptr) && (aCache->mKey != 0) && (static_cast<uint64_t>(aCache->mKey) == theParent)) {
    thePath = aCache->mPath;
  } else {
    thePath = GetPathForContainer(theParent);
    if (thePath.IsEmpty()) return thePath;
    if (aCache != nullptr) {
      aCache->mKey = static_cast<int64_t>(theParent);
      aCache->mPath = thePath;
    }
  }
  if (afIsMedia) thePath.SetFullPath((thePath.GetDirectory() + theName).c_str());
  return thePath;
}

bool TamarelDataBase::FixUpload() {
  // Rows of uploads that the last run left unfinished. One whose client may still come back for the rest
  // (it asked for a resumable upload, its partial file is there, its last bytes came less than the time a
  // resumable upload waits) takes its bytes again: its status is made anew, paused after what its file
  // holds, as the end of its transfer left it, and is destroyed once idle as it would have been. Any
  // other can never complete: it goes now, with its files, before the library is served.
  uint64_t theCutOff = yrClock_GetWallMs();
  if (theCutOff > kStaleUploadMs) theCutOff -= kStaleUploadMs;
  struct UploadRow {
    uint64_t mKey;
    int mMediaType;
    bool mfStale;
    yrCString mMetaData;
  };
  std::vector<UploadRow> theRows;
  {
    auto theCursor = yrSQLiteQuery::ExecuteCursor(
        this, nullptr, "SELECT MediaKey, MediaType, (DateTime < %llu), MetaData FROM MediaItem WHERE (Uploading != 0);",
        static_cast<unsigned long long>(theCutOff));
    if (!theCursor) return true;
    // The rows first: the file look-ups run their own statements.
    while (theCursor->Next()) {
      const char* theMetaData = theCursor->GetField(3);
      theRows.push_back({theCursor->GetField_UInt64(0), static_cast<int>(theCursor->GetField_UInt32(1)),
                         theCursor->GetField_UInt32(2) != 0, yrCString(theMetaData != nullptr ? theMetaData : "")});
    }
  }
  TamarelPathCache theCache;
  bool theResult = true;
  for (const UploadRow& theRow : theRows) {
    const yrCString theID = TamarelHelper::GetObjectIDForUpload(theRow.mMediaType, static_cast<int64_t>(theRow.mKey), false);
    // Its upload is in flight (the file was opened again while running): it is the status's to finish.
    if (!theID.IsEmpty() && mUploadStatusHashTable && (mUploadStatusHashTable->GetState(theID.c_str()) >= 0)) continue;
    const yrPathName thePath = GetPath(theRow.mKey, true, &theCache);
    const yrCString theFinal = thePath.IsEmpty() ? yrCString() : thePath.GetFullPath();
    const yrCString theUpload = theFinal + kUploadEnding;
    yrMediaInfo theInfo;
    theInfo.Deserialize(theRow.mMetaData.c_str());
    const char* theCause = nullptr;
    if (theRow.mfStale)
      theCause = "left too long ago";
    else if (theInfo.GetUInt32("ru") == 0)
      theCause = "not resumable";
    else if (theID.IsEmpty() || theFinal.IsEmpty() || !yrFile::Exists(theUpload.c_str()))
      theCause = "its file is gone";
    else if (!RestoreUpload(theID, theFinal, theInfo))
      theCause = "its file cannot be opened";
    if (theCause == nullptr) {
      yrLogInfo(kTamarelDB_LogModule, "Upload of '%s' cut by the last stop can be resumed\n", theUpload.c_str());
      continue;
    }
    yrLogInfo(kTamarelDB_LogModule, "Upload of '%s' cut by the last stop is removed (%s)\n",
              theFinal.IsEmpty() ? theID.c_str() : theUpload.c_str(), theCause);
    // Its row names the file it would have become: only what it was receiving goes.
    if (!theFinal.IsEmpty()) TamarelHelper::RemoveUploadFiles(theFinal.c_str(), theInfo.GetUInt32("hi") != 0);
    // Its attribute row goes first, while the item still says which it is.
    theResult &= yrSQLiteQuery::Execute(this, nullptr, "DELETE FROM MediaAttribute WHERE (MediaKey = %llu);",
                                        static_cast<unsigned long long>(theRow.mKey)) &&
                 yrSQLiteQuery::Execute(this, nullptr, "DELETE FROM MediaItem WHERE (MediaKey = %llu);",
                                        static_cast<unsigned long long>(theRow.mKey));
  }
  return theResult;
}

bool TamarelDataBase::RestoreUpload(const yrCString& anObjectID, const yrCString& aFinalPath, const yrMediaInfo& anInfo) {
  if (!mUploadStatusHashTable) return false;
  const bool theHasAnIFO = anInfo.GetUInt32("hi") != 0;
  if (!mUploadStatusHashTable->RestoreUpload(anObjectID.c_str(), yrPathName((aFinalPath + kUploadEnding).c_str()),
                                             anInfo.GetString("mt").c_str(), anInfo.GetString("dl").c_str(),
                                             anInfo.GetUInt64("fs"), true, false, theHasAnIFO))
    return false;
  if (!theHasAnIFO) return true;
  // Its DVD companion, when that was still receiving too (a finished one has its final name already).
  const yrCString theIFO = TamarelHelper::GetCompanionPath(aFinalPath.c_str()) + kUploadEnding;
  if (yrFile::Exists(theIFO.c_str()))
    mUploadStatusHashTable->RestoreUpload(TamarelUploadStatusHashTable::GetIFOObjectID(anObjectID.c_str()).c_str(),
                                          yrPathName(theIFO.c_str()), "application/octet-stream", "", UINT64_MAX, true,
                                          true, false);
  return true;
}

bool TamarelDataBase::InitializeUpload() {
  if (mUploadStatusHashTable) {
    _yrAssert("mUploadStatusHashTable == NULL", __FILE__, __LINE__);
    return true;
  }
  mUploadStatusHashTable = std::make_unique<TamarelUploadStatusHashTable>(mMediaParserManager);
  return true;
}

void TamarelDataBase::FinalizeUpload() { mUploadStatusHashTable.reset(); }

bool TamarelDataBase::SetUploadClock(TamarelUploadClock aClock) {
  if (mUploadStatusHashTable && mUploadStatusHashTable->GetCount() != 0) return false;
  mUploadStatusHashTable = std::make_unique<TamarelUploadStatusHashTable>(mMediaParserManager, aClock);
  return true;
}
