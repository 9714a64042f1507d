// The file-system side of the updater: the folder operations (add, remove and rescan a shared folder,
// rescan one path), the walk of a new folder, the incremental rescan against a folder's rows, and the
// exclusion tests. Every change is queued in the command cache.
#include <string.h>

#include "TamarelDataBaseUpdater.h"
#include "TamarelHelper.h"
#include "yrClock.h"
#include "yrDir.h"
#include "yrLog.h"

namespace {

// A folder path with its final "/" (the walk joins names to it).
yrCString AsFolder(const yrCString& aPath) {
  // "/a/b" becomes "/a/b/", and a path that already ends in "/" comes back unchanged, so callers
  // may pass either form.
  yrCString theFolder(aPath);
  if (!theFolder.EndsWith("/")) theFolder.Append('/');
  return theFolder;
}

// The last segment of a folder path ("/a/b/" -> "b"; "/" -> "").
yrCString FolderName(const yrCString& aPath) {
  // The final slashes go first, because otherwise the last "/" found would be the closing one and
  // the name would come out empty. A path with no "/" left is returned whole.
  yrCString theText(aPath);
  while (theText.EndsWith("/")) theText.Truncate(theText.GetLength() - 1);
  const size_t theSlash = theText.ReverseFind('/');
  return (theSlash == yrCString::npos) ? theText : theText.SubString(theSlash + 1);
}

// A CPath without its final comma, as folder removal and sharing take it.
yrCString WithoutFinalComma(const char* aCPath) {
  // A null CPath counts as an empty one, so AncestorsOf can pass on what it was given without a
  // test of its own.
  yrCString thePath(aCPath != nullptr ? aCPath : "");
  if (thePath.EndsWith(",")) thePath.Truncate(thePath.GetLength() - 1);
  return thePath;
}

// A CPath less its own (last) key: the chain of the container's ancestors, ",5," for ",5,12,".
yrCString AncestorsOf(const char* aCPath) {
  // For ",5,12," the final comma goes first (",5,12"), the last comma is then at index 2, and
  // cutting to 3 characters leaves ",5,". A top container ",5," gives "," and a text without a
  // comma gives an empty one.
  yrCString thePath = WithoutFinalComma(aCPath);
  const size_t theComma = thePath.ReverseFind(',');
  thePath.Truncate((theComma == yrCString::npos) ? 0 : theComma + 1);
  return thePath;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Exclusions

bool TamarelDataBaseUpdater::MatchWildcard(const char* aPattern, const char* aName) {
  // The comparison is byte by byte and case-sensitive: "*.TMP" does not match "a.tmp", and a
  // letter that takes two bytes in UTF-8 needs two "?".
  if ((aPattern == nullptr) || (aName == nullptr)) return false;
  // Greedy match with one backtrack point: linear in practice, never recursive.
  const char* theStar = nullptr;
  const char* theResume = nullptr;
  while (*aName != '\0') {
    // A "*" in the pattern is kept out of the literal comparison, so it acts as a wildcard even
    // when the name has a "*" at the same place.
    if ((*aPattern == '?') || ((*aPattern != '*') && (*aPattern == *aName))) {
      aPattern++;
      aName++;
    } else if (*aPattern == '*') {
      // The star first stands for nothing: the pattern moves past it while the name stays. A later
      // star replaces this backtrack point, which loses no match, since the part before it has
      // already matched.
      theStar = aPattern++;
      theResume = aName;
    } else if (theStar != nullptr) {
      // On a mismatch the last star takes in one more byte and the rest of the pattern starts
      // again. With "*.tmp" and "a.tm.tmp", the try at the first "." fails on "p" against the
      // second ".", the star then grows to "a.tm", and ".tmp" matches to the end.
      aPattern = theStar + 1;
      aName = ++theResume;
    } else {
      return false;
    }
  }
  while (*aPattern == '*') aPattern++;
  // The name is used up here, so only stars may remain in the pattern: "abc*" matches "abc",
  // "abc?" does not.
  return *aPattern == '\0';
}

// One matching pattern is enough. An empty pattern matches just an empty name, so a blank entry in
// the list excludes no real file or folder.
bool TamarelDataBaseUpdater::IsItemExcluded(const yrStringList& aList, const char* aName) {
  for (size_t i = 0; i < aList.GetCount(); i++)
    if (MatchWildcard(aList.Get(i).c_str(), aName)) return true;
  return false;
}

// The entries are literal file names here, not wildcards: each is joined to the folder and looked
// up on disk. The cost is one look-up per entry for each folder tested, until one is found.
bool TamarelDataBaseUpdater::IsFolderContaining(const yrStringList& aList, const yrPathName& aPath) {
  for (size_t i = 0; i < aList.GetCount(); i++) {
    // Joined to the folder, an empty entry would give the folder's own path, and the test would no
    // longer be about a file inside it.
    if (aList.Get(i).IsEmpty()) continue;
    yrCString theFile(AsFolder(aPath.GetFullPath()));
    theFile.Append(aList.Get(i));
    if (yrPathName::FileExists(theFile.c_str())) return true;
  }
  return false;
}

// The patterns of the settings are tried first, then the filter of the shared folder. The
// operation that starts a walk must have set mFilter; if it is null and the assertion returns, the
// name counts as not excluded.
bool TamarelDataBaseUpdater::IsFileExcluded(const yrCString& aFileName) {
  if (mIsThereExcludeFiles && IsItemExcluded(mSettings.mExcludeFileList, aFileName.c_str())) return true;
  if (mFilter == nullptr) {
    _yrAssert("mFilter != NULL", __FILE__, __LINE__);
    return false;
  }
  return mFilter->IsFileExcluded(aFileName);
}

bool TamarelDataBaseUpdater::IsFolderExcluded(const yrPathName& aPath) {
  if (mIsThereExcludeDirsIncluding && IsFolderContaining(mSettings.mExcludeFolderContainingList, aPath)) return true;
  if (mIsThereExcludeDirs && IsItemExcluded(mSettings.mExcludeFolderList, FolderName(aPath.GetFullPath()).c_str()))
    return true;
  if (mFilter == nullptr) {
    _yrAssert("mFilter != NULL", __FILE__, __LINE__);
    return false;
  }
  return mFilter->IsFolderExcluded(aPath);
}

// ---------------------------------------------------------------------------------------------
// Walk guards and pacing

void TamarelDataBaseUpdater::StartWalk() { mWalkChain.clear(); }

// Returns true only after adding the folder to mWalkChain, so a caller that goes on must call
// LeaveFolder when it is done with the folder, while a refused folder needs no such call.
// StartWalk must come before the first folder of a walk, or folders of an earlier walk would count
// as its ancestors.
bool TamarelDataBaseUpdater::EnterFolder(const yrCString& aPath) {
  FolderIdentity theIdentity;
  // Folders are recognised by device and inode rather than by path, because a link gives the same
  // folder another, longer path at each turn.
  if (!yrDir::GetIdentity(aPath.c_str(), &theIdentity.mDevice, &theIdentity.mInode)) {
    yrLogWarning(kTamarelUpdater_LogModule, "Cannot examine folder '%s', skipped\n", aPath.c_str());
    return false;
  }
  // A link back to a folder of the chain would be walked forever.
  for (const FolderIdentity& theAbove : mWalkChain) {
    // Both numbers must agree, since an inode number is unique only within its device. Only the
    // chain is searched: the same folder reached twice through two separate branches is walked
    // twice, as that ends by itself.
    if ((theAbove.mDevice == theIdentity.mDevice) && (theAbove.mInode == theIdentity.mInode)) {
      yrLogWarning(kTamarelUpdater_LogModule, "Folder '%s' leads back to a folder above it (link loop), skipped\n",
                   aPath.c_str());
      return false;
    }
  }
  // The chain still lacks the new folder here, so the starting folder plus kMaxFolderDepth levels
  // below it are accepted. With a limit of 3, the folder entered at size 3 passes and the next
  // one, at size 4, is skipped.
  if (mWalkChain.size() > static_cast<size_t>(kMaxFolderDepth)) {
    yrLogWarning(kTamarelUpdater_LogModule, "Folder '%s' is more than %d levels deep, skipped\n", aPath.c_str(),
                 kMaxFolderDepth);
    return false;
  }
  mWalkChain.push_back(theIdentity);
  return true;
}

void TamarelDataBaseUpdater::LeaveFolder() {
  if (!mWalkChain.empty()) mWalkChain.pop_back();
}

// Flushes the queue, passing true to Flush once the deadline is over. The deadline and the flag
// belong to the whole operation and are handed down through the recursion, so the pace holds
// across folders and does not restart in each one.
bool TamarelDataBaseUpdater::PacedFlush(uint64_t* aDeadline, bool* afHasFlushed) {
  const uint64_t theNow = yrClock_GetMonotonicMs();
  const bool theTimeOut = theNow >= *aDeadline;
  bool theFlushed = false;
  const bool theResult = mCommandCache.Flush(theTimeOut, &theFlushed);
  // A flush before the deadline is remembered too, so the deadline can move on even if the call
  // that finds it over writes nothing itself.
  if (theFlushed) *afHasFlushed = true;
  // The next deadline counts from now, not from the old one: with an interval of 2000, a deadline
  // of 10000 noticed at 10050 becomes 12050. If nothing was flushed since the last move, the
  // deadline stays over and the next call passes true again.
  if (theTimeOut && *afHasFlushed) {
    *aDeadline = theNow + mSettings.mUpdateIDInterval;
    *afHasFlushed = false;
  }
  return theResult;
}

// ---------------------------------------------------------------------------------------------
// Walks

int64_t TamarelDataBaseUpdater::AddFolder(const yrCString& aPath, const TamarelDataBaseUpdaterInfo& anInfo,
                                          bool afShared) {
  // The date is read before the walk. An entry added during the walk then leaves a later date on
  // disk than the one AddFolderContent may store, and the next rescan sees the difference. Until
  // then the row holds the invalid date.
  const int64_t theDate = GetDateTime(aPath.c_str());
  mCommandCache.Cache_AddFolder(FolderName(aPath).c_str(), anInfo, afShared, TamarelHelper::GetInvalidDate(), false);
  return theDate;
}

// The media type has to be that of the row being removed, as it tells MarkUpdated which kind of
// content changed; the file on disk may be gone or be something else by now.
void TamarelDataBaseUpdater::RemoveFile(int64_t aKey, int aMediaType) {
  MarkUpdated(aMediaType, true);
  mCommandCache.Cache_RemoveFile(aKey);
}

// Walks a folder that has no rows below it yet, depth first. The caller must have queued the
// folder's own row and entered it in the walk chain; Cache_FolderAdded closes that row at the end.
// A false result leaves the row open in the queue, so the callers then clear the command cache.
bool TamarelDataBaseUpdater::AddFolderContent(const yrCString& aPath, const TamarelDataBaseUpdaterInfo& anInfo,
                                              bool afShared, int64_t aFolderDate, uint64_t* aDeadline,
                                              bool* afHasFlushed) {
  const yrCString theFolder = AsFolder(aPath);
  bool theResult = true;
  yrDir theDir;
  if (!theDir.Open(theFolder.c_str())) yrLogWarning(kTamarelUpdater_LogModule, "Cannot list folder '%s'\n", theFolder.c_str());
  yrDirEntry theEntry;
  // A folder changed a moment ago may change again within the same second of its date.
  bool theComplete = theDir.IsOpen() && IsSettled(aFolderDate);
  while (theResult && theDir.GetNext(&theEntry, yrDir::kModeAll)) {
    if (NeedInterruptOperation()) {
      theComplete = false;
      break;
    }
    // Besides hidden entries this drops "." and "..", which must not be walked as subfolders.
    if (theEntry.mName.empty() || (theEntry.mName[0] == '.')) continue;
    yrCString thePath(theFolder);
    thePath.Append(theEntry.mName.c_str());
    if (!theEntry.mfDirectory) {
      if (IsFileExcluded(yrCString(theEntry.mName.c_str()))) continue;
      yrLogDebug(kTamarelUpdater_LogModule, "Parsing file '%s'\n", thePath.c_str());
      // A file that could not be read whole does not stop the walk; it only keeps the folder from
      // getting its date, so the next rescan lists the files again.
      if (!AddFile(thePath.c_str(), anInfo, afShared)) theComplete = false;
      theResult = PacedFlush(aDeadline, afHasFlushed);
    } else {
      // The order matters: EnterFolder comes last because it changes the chain. An excluded folder
      // never gets into it, so leaving by "continue" needs no LeaveFolder.
      if (IsFolderExcluded(yrPathName(AsFolder(thePath))) || !EnterFolder(thePath)) continue;
      yrLogDebug(kTamarelUpdater_LogModule, "Parsing directory '%s'\n", thePath.c_str());
      const int64_t theDate = AddFolder(thePath, anInfo, afShared);
      theResult = AddFolderContent(thePath, anInfo, afShared, theDate, aDeadline, afHasFlushed);
      LeaveFolder();
    }
  }
  AtPoint(Point::Walked);
  // Asked again because the interruption may have come inside a subfolder or after the last entry,
  // where the test in the loop did not see it. The folder is still closed below, but without a
  // date.
  if (theResult && NeedInterruptOperation()) theComplete = false;
  if (theResult) {
    // Only a folder walked to its end with every file read whole gets its date: the next rescan walks
    // any other with its files.
    if (theComplete) mCommandCache.Cache_SetFolderDateTime(aFolderDate);
    mCommandCache.Cache_FolderAdded();
    theResult = mCommandCache.Flush(false);
  }
  yrLogDebug(kTamarelUpdater_LogModule, "%s: Parsed directory '%s'\n", theResult ? "Succedeed" : "Failed",
             theFolder.c_str());
  return theResult;
}

// Compares one indexed folder with its rows. Each entry on disk takes its row out of a snapshot: a
// row found is checked for changes, an entry without a row is added, and rows left at the end are
// removed. Indexed subfolders recurse here; new ones go to AddFolderContent. The folder must
// already be in the walk chain.
bool TamarelDataBaseUpdater::UpdateSharedFolder(const TamarelDataBaseUpdaterInfo& anInfo,
                                                const TamarelUpdateFolderInfo& aFolder, bool afRecursive,
                                                uint64_t* aDeadline, bool* afHasFlushed) {
  yrLogDebug(kTamarelUpdater_LogModule, "Updating content of folder '%s'\n", aFolder.mFolder.c_str());
  const yrPathName thePath = yrPathName::MakeExistingPath(aFolder.mFolder.c_str());
  // This return has to stay ahead of PushContainerKey; after the push, every way out goes through
  // the matching pop at the end.
  if (!thePath.IsDirectoryPath()) return false;
  const yrCString theFolder = thePath.GetFullPath();
  const int64_t theDate = GetDateTime(theFolder.c_str());
  // An unchanged date says no entry was added, removed or renamed, not that no file was rewritten: a
  // rescan that compares every file lists them all.
  const bool theDirectoriesOnly = (theDate == aFolder.mDBDateTime) && !mfCheckFiles;
  // A listing of directories alone says nothing about the files, so it never makes the folder
  // complete. A date too recent to be settled does not either.
  bool theComplete = !theDirectoriesOnly && IsSettled(theDate);
  yrLogDebug(kTamarelUpdater_LogModule, "Parsing %s\n", theDirectoriesOnly ? "only directories" : "directories and files");

  // Rows added below belong to the container on top of this stack, so the key is pushed before any
  // change is queued and popped after the last one.
  mCommandCache.PushContainerKey(aFolder.mContainerKey);
  TamarelResultCache theSnapshot(mDB);
  // The snapshot and the directory listing get the same flag and must cover the same kinds of
  // entry. With files in the snapshot but not in the listing, each file row would be left over and
  // removed as missing.
  bool theResult = theSnapshot.CacheContainer(aFolder.mContainerKey, theDirectoriesOnly);
  yrDir theDir;
  if (theResult && !theDir.Open(theFolder.c_str())) {
    yrLogWarning(kTamarelUpdater_LogModule, "Cannot list folder '%s'\n", theFolder.c_str());
    theResult = false;
  }
  yrDirEntry theEntry;
  while (theResult && !NeedInterruptOperation() &&
         theDir.GetNext(&theEntry, theDirectoriesOnly ? yrDir::kModeDirectories : yrDir::kModeAll)) {
    if (theEntry.mName.empty() || (theEntry.mName[0] == '.')) continue;
    const char* theName = theEntry.mName.c_str();
    yrCString theEntryPath(theFolder);
    theEntryPath.Append(theName);
    yrLogDebug(kTamarelUpdater_LogModule, "Parsing file/dir '%s'\n", theEntryPath.c_str());
    TamarelResultCacheData theRow;
    bool theUploading = false;
    if (!theEntry.mfDirectory) {
      // Taking the row out of the snapshot is what marks the file as still there, so this comes
      // before the upload test: a file being uploaded is left alone but is not counted as missing.
      if (theSnapshot.PopFile(theName, &theRow, &theUploading)) {
        if (theUploading || theRow.mfUploading) {
          theComplete = false;  // its upload owns it, and it may still grow
          continue;
        }
        int64_t theFileDate = 0;
        uint64_t theFileSize = 0;
        GetFileState(theEntryPath.c_str(), &theFileDate, &theFileSize);
        // A file read while it was being written has the size it had then.
        if ((theFileDate != theRow.mDateTime) ||
            ((theRow.mSize != TamarelResultCacheData::kUnknownSize) && (theFileSize != theRow.mSize))) {
          bool theWhole = true;
          // A false result means the file should no longer have a row, so it is removed; theWhole
          // tells apart a file that keeps its row but was not read to its end.
          if (!UpdateFile(theEntryPath.c_str(), theRow.mKey, anInfo.mRootKey, nullptr, &theWhole))
            RemoveFile(theRow.mKey, static_cast<int>(theRow.mMediaType));
          if (!theWhole) theComplete = false;
          // Changes found by the rescan are flushed one by one with true; the paced deadline is
          // used only inside AddFolderContent, for the content of new folders.
          theResult = mCommandCache.Flush(true);
        } else if (!IsSettled(theFileDate)) {
          // Date and size agree, but the file may still be rewritten within the same second and at
          // the same size. Leaving the folder's date unstored makes the next rescan look at the
          // file again.
          theComplete = false;
        }
        continue;
      }
      if (theSnapshot.PopContainer(theName, &theRow)) {
        // The folder became a file.
        mCommandCache.Cache_RemoveFolder(theRow.mKey, theRow.mCPath.c_str());
        theResult = mCommandCache.Flush(true);
      }
      // Only an entry without a row reaches the exclusion test, including one whose folder row was
      // just removed.
      if (theResult && !IsFileExcluded(yrCString(theName))) {
        if (!AddFile(theEntryPath.c_str(), anInfo, aFolder.mfShared)) theComplete = false;
        theResult = mCommandCache.Flush(true);
      }
      continue;
    }
    const yrCString theChildFolder = AsFolder(theEntryPath);
    if (theSnapshot.PopContainer(theName, &theRow)) {
      // Without recursion an indexed subfolder is left as it is. Its row has already been popped,
      // which keeps it from being removed as missing. A subfolder without a row is still added
      // with all its content further down.
      if (!afRecursive) continue;
      if (!EnterFolder(theEntryPath)) {
        // It leads back up (or too deep) now: what was indexed under it goes.
        mCommandCache.Cache_RemoveFolder(theRow.mKey, theRow.mCPath.c_str());
        theResult = mCommandCache.Flush(true);
        continue;
      }
      TamarelUpdateFolderInfo theChild;
      theChild.mFolder = theChildFolder;
      theChild.mContainerKey = theRow.mKey;
      // The child is compared with the date in its own row, so an unchanged folder may still hold
      // changed ones: each level decides for itself whether to list files.
      theChild.mDBDateTime = theRow.mDateTime;
      theChild.mCPath = theRow.mCPath;
      theChild.mfShared = theRow.mfShared;
      theResult = UpdateSharedFolder(anInfo, theChild, afRecursive, aDeadline, afHasFlushed);
      LeaveFolder();
      continue;
    }
    if (theSnapshot.PopFile(theName, &theRow, &theUploading)) {
      // The file became a folder.
      if (theUploading || theRow.mfUploading) continue;
      RemoveFile(theRow.mKey, static_cast<int>(theRow.mMediaType));
      theResult = mCommandCache.Flush(true);
    }
    // A failed flush above stops here, before the new folder is added over a file row that may
    // still exist. EnterFolder is again the last test, so that each true result meets its
    // LeaveFolder.
    if (theResult && !IsFolderExcluded(yrPathName(theChildFolder)) && EnterFolder(theEntryPath)) {
      const int64_t theChildDate = AddFolder(theEntryPath, anInfo, aFolder.mfShared);
      theResult = AddFolderContent(theEntryPath, anInfo, aFolder.mfShared, theChildDate, aDeadline, afHasFlushed) &&
                  mCommandCache.Flush(true);
      LeaveFolder();
    }
  }
  AtPoint(Point::Walked);
  // Asked once and kept, so the removal of missing rows and the clearing of the queue act on the
  // same answer. After an interrupted listing, the rows left in the snapshot may simply not have
  // been reached yet.
  const bool theInterrupted = NeedInterruptOperation();
  if (theResult && !theInterrupted) {
    // What is left was not found on disk.
    TamarelResultCacheData theRow;
    while (theSnapshot.GetNextContainer(&theRow)) mCommandCache.Cache_RemoveFolder(theRow.mKey, theRow.mCPath.c_str());
    while (theSnapshot.GetNextMedia(&theRow))
      if (!theRow.mfUploading) RemoveFile(theRow.mKey, static_cast<int>(theRow.mMediaType));
    // Walked whole with its files: reliable folder dates let the next rescan list its subfolders only.
    if (theComplete && (theDate != aFolder.mDBDateTime)) mCommandCache.Cache_SetFolderDateTime(theDate);
    theResult = mCommandCache.Flush(true);
  }
  mCommandCache.PopContainerKey();
  // Drops only what is still queued. Changes flushed earlier stay in the database, and since the
  // folder's date was not stored, a later rescan finds the rest.
  if (!theResult || theInterrupted) mCommandCache.Clear();
  return theResult;
}

// Returns false when the query fails or has no row; columns that are NULL are no error and get a
// default.
bool TamarelDataBaseUpdater::ReadContainerRow(uint64_t aKey, TamarelDataBaseUpdaterInfo* anInfo,
                                              TamarelUpdateFolderInfo* aFolder) {
  auto theCursor = yrSQLiteQuery::ExecuteCursor(mDB, nullptr, "SELECT * FROM ContainerItem WHERE (ContainerKey = %llu);",
                                                static_cast<unsigned long long>(aKey));
  if (!theCursor || !theCursor->Next()) return false;
  unsigned theIndex = 0;
  anInfo->mRootKey = theCursor->HasFieldNotNull("RootKey", &theIndex) ? theCursor->GetField_UInt64(theIndex) : 0;
  anInfo->mfParentalLock =
      theCursor->HasFieldNotNull("ParentalLock", &theIndex) && (theCursor->GetField_UInt32(theIndex) != 0);
  aFolder->mContainerKey = static_cast<int64_t>(aKey);
  // A NULL date is read as 0, so a folder with any other date on disk is listed with its files.
  aFolder->mDBDateTime = theCursor->HasFieldNotNull("DateTime", &theIndex) ? theCursor->GetField_RowID(theIndex) : 0;
  aFolder->mCPath = theCursor->HasFieldNotNull("CPath", &theIndex) ? theCursor->GetField(theIndex) : "";
  aFolder->mfShared = theCursor->HasFieldNotNull("Shared", &theIndex) && (theCursor->GetField_UInt32(theIndex) != 0);
  return true;
}

// Rescans one indexed folder from its own row. afRowMissing is set to true when the row cannot be
// read and is otherwise left alone, so the caller must start it at false.
bool TamarelDataBaseUpdater::RescanFolder(const yrCString& aFolder, uint64_t aContainerKey, bool afRecursive,
                                          uint64_t* aDeadline, bool* afHasFlushed, bool* afRowMissing) {
  TamarelDataBaseUpdaterInfo theInfo;
  TamarelUpdateFolderInfo theFolder;
  if (!ReadContainerRow(aContainerKey, &theInfo, &theFolder)) {
    if (afRowMissing != nullptr) *afRowMissing = true;
    return false;
  }
  theFolder.mFolder = AsFolder(aFolder);
  // The cache's position ends at the folder's parent; the rescan enters the folder itself.
  mCommandCache.Cache_SetContainerPath(AncestorsOf(theFolder.mCPath.c_str()).c_str());
  // The rescanned folder is entered first, so a link below that leads back to it is caught. No
  // LeaveFolder is needed after it, because the next walk starts by emptying the chain.
  StartWalk();
  const bool theResult =
      EnterFolder(theFolder.mFolder) && UpdateSharedFolder(theInfo, theFolder, afRecursive, aDeadline, afHasFlushed);
  mCommandCache.Cache_ResetContainerPath();
  return theResult;
}

// ---------------------------------------------------------------------------------------------
// Folder operations

void TamarelDataBaseUpdater::Operation_AddSharedFolder(TamarelDataBaseOperation* anOperation) {
  auto& theParams = anOperation->c.addSharedFolder;
  yrCString theTitle;
  theTitle.Format("Adding content of shared folder '%s'", theParams.mSharedFolder.c_str());
  yrLogTimingScope theTiming(kyrLog_Debug, kTamarelUpdater_LogModule, theTitle.c_str());
  const yrPathName thePath = yrPathName::MakeDirectoryPath(theParams.mSharedFolder.c_str());
  const yrCString theFolder = thePath.GetFullPath();
  anOperation->mfOK = thePath.IsExistingDirectory();
  // Leaves before the container path, the filter or mfAddingSharedFolder is touched, so there is
  // nothing to undo.
  if (!anOperation->mfOK) {
    anOperation->mStatus = kTamarelStatus_Missing;
    yrLogError(kTamarelUpdater_LogModule, "Shared folder does not exists '%s'\n", theFolder.c_str());
    return;
  }
  TamarelDataBaseUpdaterInfo theInfo;
  theInfo.mRootKey = theParams.mRootKey;
  theInfo.mfParentalLock = false;
  const int64_t theDate = GetDateTime(theFolder.c_str());
  mCommandCache.Cache_ResetContainerPath();
  mCommandCache.Cache_AddFolder(FolderName(theFolder).c_str(), theInfo, true, TamarelHelper::GetInvalidDate(), true);
  // The filter must exist before the walk, as the exclusion tests rely on it, and lasts only for
  // this operation.
  mFilter.reset(FilterSharedFolderFactory::GetFilterSharedFolder(mSettings.mfiTunesEnabled, theFolder.c_str()));
  mfAddingSharedFolder = true;
  // The first deadline comes after a quarter of the interval, so new content shows up early: with
  // 2000 ms it is over after 500 ms, and PacedFlush then uses the full interval.
  uint64_t theDeadline = yrClock_GetMonotonicMs() + mSettings.mUpdateIDInterval / 4;
  bool theHasFlushed = false;
  StartWalk();
  anOperation->mfOK = EnterFolder(theFolder) &&
                      AddFolderContent(theFolder, theInfo, true, theDate, &theDeadline, &theHasFlushed);
  if (anOperation->mfOK)
    anOperation->mfOK = mCommandCache.Flush(true);
  else
    mCommandCache.Clear();
  mfAddingSharedFolder = false;
  mCommandCache.Cache_ResetContainerPath();
  mFilter.reset();
  if (!anOperation->mfOK) {
    anOperation->mStatus = kTamarelStatus_Failed;
    yrLogError(kTamarelUpdater_LogModule, "Failed to update added shared folder '%s'\n", theFolder.c_str());
  } else if (NeedInterruptOperation()) {
    // An interrupted walk still counts as OK: what was found is written, and the folders that were
    // not finished keep the invalid date, so a later rescan completes them.
    anOperation->mStatus = kTamarelStatus_Interrupted;
  }
}

void TamarelDataBaseUpdater::Operation_RemoveSharedFolder(TamarelDataBaseOperation* anOperation) {
  auto& theParams = anOperation->c.removeSharedFolder;
  yrCString theTitle;
  theTitle.Format("Removing content of shared folder '%s'", theParams.mSharedFolder.c_str());
  yrLogTimingScope theTiming(kyrLog_Debug, kTamarelUpdater_LogModule, theTitle.c_str());
  // Works from the root key alone, without looking at the disk, so a folder that no longer exists
  // can be removed as well.
  mCommandCache.Cache_RemoveSharedFolder(theParams.mRootKey);
  anOperation->mfOK = mCommandCache.Flush(true);
  if (!anOperation->mfOK) {
    anOperation->mStatus = kTamarelStatus_Failed;
    yrLogError(kTamarelUpdater_LogModule, "Failed to remove shared folder '%s'\n", theParams.mSharedFolder.c_str());
  }
}

// Row and disk decide together: with both, the folder is rescanned; with a row only, its rows are
// removed; with the folder only, it is added as new; with neither, the operation is OK with status
// Missing.
void TamarelDataBaseUpdater::Operation_UpdateSharedFolder(TamarelDataBaseOperation* anOperation) {
  auto& theParams = anOperation->c.updateSharedFolder;
  yrCString theTitle;
  theTitle.Format("Updating content of shared folder '%s'", theParams.mSharedFolder.c_str());
  yrLogTimingScope theTiming(kyrLog_Debug, kTamarelUpdater_LogModule, theTitle.c_str());
  uint64_t theDeadline = yrClock_GetMonotonicMs() + mSettings.mUpdateIDInterval;
  bool theHasFlushed = false;
  const yrPathName thePath = yrPathName::MakeDirectoryPath(theParams.mSharedFolder.c_str());
  const yrCString theFolder = thePath.GetFullPath();
  const bool theExists = thePath.IsExistingDirectory();
  if (theExists)
    mFilter.reset(FilterSharedFolderFactory::GetFilterSharedFolder(mSettings.mfiTunesEnabled, theFolder.c_str()));

  TamarelDataBaseUpdaterInfo theInfo;
  TamarelUpdateFolderInfo theRoot;
  bool theFound = false;
  {
    auto theCursor = yrSQLiteQuery::ExecuteCursor(
        mDB, nullptr, "SELECT ContainerKey FROM ContainerItem WHERE (ParentKey ISNULL) AND (RootKey = %llu);",
        static_cast<unsigned long long>(theParams.mRootKey));
    uint64_t theKey = 0;
    if (theCursor && theCursor->Next()) theKey = theCursor->GetField_UInt64(0);
    // The cursor is closed before ReadContainerRow runs its own query on the same database.
    theCursor.reset();
    theFound = (theKey != 0) && ReadContainerRow(theKey, &theInfo, &theRoot);
  }
  if (theFound && theExists) {
    theInfo.mRootKey = theParams.mRootKey;
    theRoot.mFolder = theFolder;
    mCommandCache.Cache_ResetContainerPath();
    StartWalk();
    anOperation->mfOK = EnterFolder(theFolder) && UpdateSharedFolder(theInfo, theRoot, true, &theDeadline, &theHasFlushed);
    mCommandCache.Cache_ResetContainerPath();
    if (!anOperation->mfOK) {
      anOperation->mStatus = kTamarelStatus_Failed;
      yrLogError(kTamarelUpdater_LogModule, "Failed to update shared folder '%s'\n", theFolder.c_str());
    } else if (NeedInterruptOperation()) {
      anOperation->mStatus = kTamarelStatus_Interrupted;
    }
  } else if (theFound) {
    // The folder is gone from disk: its rows go, the folder stays registered.
    mCommandCache.Cache_RemoveFolder(theRoot.mContainerKey, WithoutFinalComma(theRoot.mCPath.c_str()).c_str());
    anOperation->mfOK = mCommandCache.Flush(true);
    if (!anOperation->mfOK) anOperation->mStatus = kTamarelStatus_Failed;
  } else if (theExists) {
    TamarelDataBaseOperation theAdd(kTamarelOp_AddSharedFolder);
    theAdd.c.addSharedFolder.mRootKey = theParams.mRootKey;
    theAdd.c.addSharedFolder.mSharedFolder = theParams.mSharedFolder;
    theAdd.c.addSharedFolder.mState = 0;
    // The nested operation sets its own filter and deadline and reports into theAdd, so its result
    // and status are copied back afterwards.
    Operation_AddSharedFolder(&theAdd);
    anOperation->mfOK = theAdd.mfOK;
    anOperation->mStatus = theAdd.mStatus;
  } else {
    anOperation->mfOK = true;
    anOperation->mStatus = kTamarelStatus_Missing;
    yrLogError(kTamarelUpdater_LogModule, "Shared folder '%s' does not exists\n", theFolder.c_str());
  }
  mFilter.reset();
}

// Takes the path of a folder or of a file and rescans one level. A path without a row is not added
// here: the operation ends as OK with status Missing.
void TamarelDataBaseUpdater::Operation_UpdateFolder(TamarelDataBaseOperation* anOperation) {
  auto& theParams = anOperation->c.updateFolder;
  yrCString theTitle;
  theTitle.Format("Updating content of folder '%s'\n", theParams.mFolder.c_str());
  yrLogTimingScope theTiming(kyrLog_Debug, kTamarelUpdater_LogModule, theTitle.c_str());
  uint64_t theDeadline = yrClock_GetMonotonicMs() + mSettings.mUpdateIDInterval;
  bool theHasFlushed = false;
  uint64_t theRootKey = 0, theParentKey = 0;
  bool theIsMedia = false;
  yrCString theMetaData;
  const uint64_t theKey =
      mDB->GetPathInfo(theParams.mFolder.c_str(), &theRootKey, &theParentKey, &theIsMedia, &theMetaData, nullptr, false);
  if (theKey == 0) {
    anOperation->mfOK = true;
    anOperation->mStatus = kTamarelStatus_Missing;
    yrLogError(kTamarelUpdater_LogModule, "Folder '%s' is not indexed in the database, nothing to do\n",
               theParams.mFolder.c_str());
    return;
  }
  mFilter.reset(FilterSharedFolderFactory::GetFilterSharedFolder(mSettings.mfiTunesEnabled, theParams.mFolder.c_str()));
  // A folder is rescanned with its own row; a file with the row of the folder that holds it.
  yrCString theFolder(theParams.mFolder);
  if (theIsMedia) {
    // For "/a/b/c.jpg" this leaves "/a/b/", which has to go with theParentKey in the call below:
    // path and key must name the same folder.
    const size_t theSlash = theFolder.ReverseFind('/');
    theFolder.Truncate((theSlash == yrCString::npos) ? 0 : theSlash + 1);
  }
  bool theRowMissing = false;
  // The count is taken before the rescan, so any difference afterwards means this operation wrote
  // something.
  const uint64_t theWritten = mCommandCache.GetWrittenChangeCount();
  anOperation->mfOK = RescanFolder(theFolder, theIsMedia ? theParentKey : theKey, false, &theDeadline, &theHasFlushed,
                                   &theRowMissing);
  if (theRowMissing) {
    // The path was found a moment ago, yet the container row its key names cannot be read, so the
    // database contradicts itself.
    anOperation->mfDatabaseSeemsCorrupt = true;
    anOperation->mStatus = kTamarelStatus_Failed;
  } else {
    theParams.mfContentUpdated = mCommandCache.GetWrittenChangeCount() != theWritten;
  }
  if (!anOperation->mfOK) {
    // Keeps a more precise status if one was already set.
    if (anOperation->mStatus == 0) anOperation->mStatus = kTamarelStatus_Failed;
  } else if (NeedInterruptOperation()) {
    anOperation->mStatus = kTamarelStatus_Interrupted;
  }
  mFilter.reset();
}
