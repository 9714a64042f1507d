// Maintenance handlers of the updater: parental locks, the shared flag of one item or folder, rebuild
// and clear, and the video-subtitle links recomputed after every burst that changed content.
#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "TamarelDataBaseUpdater.h"
#include "TamarelHelper.h"
#include "yrLog.h"

namespace {

constexpr int kRelation_Subtitle = 5;
constexpr int kMediaType_Video = 3;
constexpr int kMediaType_Subtitle = 5;

}  // namespace

void TamarelDataBaseUpdater::Operation_ResetParentalLock(TamarelDataBaseOperation* anOperation) {
  yrLogTimingScope theTiming(kyrLog_Debug, kTamarelUpdater_LogModule, "Resetting parental lock");
  mCommandCache.Cache_ResetParentalLock();
  anOperation->mfOK = mCommandCache.Flush(true);
  if (!anOperation->mfOK) {
    anOperation->mStatus = kTamarelStatus_Failed;
    yrLogError(kTamarelUpdater_LogModule, "Failed to reset parental lock\n");
  }
}

void TamarelDataBaseUpdater::Operation_SetParentalLock(TamarelDataBaseOperation* anOperation) {
  const auto& theParams = anOperation->c.setParentalLock;
  const unsigned long long theKey = theParams.mRootKey;
  yrCString theTitle;
  theTitle.Format("%s parental lock for root key '%llu'", theParams.mfParentalLock ? "Settting" : "Unsetting", theKey);
  yrLogTimingScope theTiming(kyrLog_Debug, kTamarelUpdater_LogModule, theTitle.c_str());
  mCommandCache.Cache_SetParentalLock(theParams.mRootKey, theParams.mfParentalLock);
  anOperation->mfOK = mCommandCache.Flush(true);
  if (!anOperation->mfOK) {
    anOperation->mStatus = kTamarelStatus_Failed;
    yrLogError(kTamarelUpdater_LogModule, "Failed to set/unset parental lock for key '%llu'\n", theKey);
  }
}

void TamarelDataBaseUpdater::Operation_SetShared(TamarelDataBaseOperation* anOperation) {
  const auto& theParams = anOperation->c.setShared;
  const char* thePath = theParams.mPath.c_str();
  yrCString theTitle;
  theTitle.Format("%s item '%s'\n", theParams.mfShared ? "Sharing" : "Unsharing", thePath);
  yrLogTimingScope theTiming(kyrLog_Debug, kTamarelUpdater_LogModule, theTitle.c_str());
  uint64_t theRootKey = 0, theParentKey = 0;
  bool theIsMedia = false;
  const uint64_t theKey = mDB->GetPathInfo(thePath, &theRootKey, &theParentKey, &theIsMedia, nullptr, nullptr, false);
  if (theKey == 0) {
    anOperation->mfOK = true;
    anOperation->mStatus = kTamarelStatus_Missing;
    yrLogError(kTamarelUpdater_LogModule, "Item '%s' is not indexed in the database, nothing to do\n", thePath);
    return;
  }
  if (theParentKey != 0) {
    // Below a shared-folder root, the flag follows the parent's: an item of a hidden folder stays hidden.
    auto theTable = yrSQLiteQuery::ExecuteTable(mDB, nullptr, "SELECT Shared FROM ContainerItem WHERE (ContainerKey = %llu);",
                                                static_cast<unsigned long long>(theParentKey));
    if (!theTable || (theTable->GetRowCount() != 1)) {
      anOperation->mfOK = false;
      anOperation->mfDatabaseSeemsCorrupt = true;
      anOperation->mStatus = kTamarelStatus_Failed;
      return;
    }
    if (theTable->GetField_UInt32(0, 0) == 0) {
      anOperation->mfOK = false;
      anOperation->mStatus = kTamarelStatus_Refused;
      yrLogError(kTamarelUpdater_LogModule, "Cannot change shared status for item '%s' because parent is not shared\n",
                 thePath);
      return;
    }
  }
  auto theTable = theIsMedia
                      ? yrSQLiteQuery::ExecuteTable(mDB, nullptr, "SELECT * FROM MediaItem WHERE (MediaKey = %llu);",
                                                    static_cast<unsigned long long>(theKey))
                      : yrSQLiteQuery::ExecuteTable(mDB, nullptr, "SELECT * FROM ContainerItem WHERE (ContainerKey = %llu);",
                                                    static_cast<unsigned long long>(theKey));
  if (!theTable || (theTable->GetRowCount() == 0)) {
    anOperation->mfOK = false;
    anOperation->mfDatabaseSeemsCorrupt = true;
    anOperation->mStatus = kTamarelStatus_Failed;
    return;
  }
  if (theIsMedia) {
    mCommandCache.Cache_SetShared("", static_cast<int64_t>(theKey), theParams.mfShared);
  } else {
    unsigned theColumn = 0;
    yrCString theCPath;
    if (theTable->HasColumn("CPath", &theColumn) && (theTable->GetField(0, theColumn) != nullptr))
      theCPath = theTable->GetField(0, theColumn);
    if (theCPath.EndsWith(",")) theCPath.Truncate(theCPath.GetLength() - 1);
    mCommandCache.Cache_SetShared(theCPath.c_str(), 0, theParams.mfShared);
  }
  anOperation->mfOK = mCommandCache.Flush(true);
  if (!anOperation->mfOK) anOperation->mStatus = kTamarelStatus_Failed;
}

void TamarelDataBaseUpdater::Operation_RebuildDatabase(TamarelDataBaseOperation* anOperation) {
  const auto& theParams = anOperation->c.rebuildDatabase;
  // The folder may have gone since the clear was asked for (or the request came from an older run):
  // nothing is deleted unless the folder that replaces the others is there.
  if (theParams.mfRebuildEmpty && !theParams.mSharedFolder.IsEmpty() &&
      !TamarelHelper::IsExistingFolder(theParams.mSharedFolder.c_str())) {
    anOperation->mfOK = false;
    anOperation->mStatus = kTamarelStatus_Failed;
    yrLogError(kTamarelUpdater_LogModule, "Clear of the database refused: '%s' is not an existing folder\n",
               theParams.mSharedFolder.c_str());
    return;
  }
  yrMutexLocker theLock(mDB->GetMaintenanceMutex());
  yrLogTimingScope theTiming(kyrLog_Debug, kTamarelUpdater_LogModule, "Rebuilding database");
  {
    auto theCursor = yrSQLiteQuery::ExecuteCursor(mDB, nullptr, "SELECT RootKey FROM SharedFolderMaintenance;");
    while (theCursor && theCursor->Next()) mCommandCache.Cache_RemoveSharedFolder(theCursor->GetField_UInt64(0));
  }
  mCommandCache.Cache_DeleteRelation(kRelation_Subtitle);
  mCommandCache.Cache_DeletePlaylistItem(0);
  if (theParams.mfRebuildEmpty) mCommandCache.Cache_SuppressSharedFolders();
  anOperation->mfOK = mCommandCache.Flush(true);
  if (!anOperation->mfOK) {
    anOperation->mStatus = kTamarelStatus_Failed;
    yrLogError(kTamarelUpdater_LogModule, "Failed to rebuild database\n");
  }
  if (theParams.mfRebuildEmpty) {
    if (!theParams.mSharedFolder.IsEmpty()) mDB->AddSharedFolder(theParams.mSharedFolder.c_str());
  } else if (!yrSQLiteQuery::Execute(mDB, nullptr, "UPDATE SharedFolderMaintenance SET NeedUpdate=1 WHERE (State = 3);")) {
    yrLogWarning(kTamarelUpdater_LogModule, "Error forcing update\n");
  }
}

bool TamarelDataBaseUpdater::UpdateSubtitles() {
  mCommandCache.Clear();
  using Pair = std::pair<int64_t, int64_t>;
  // The pairs first: the cursors are closed before the links are written on the same connection.
  // A subtitle belongs to the videos of its own folder only; items of one folder share their CPath, so each
  // subtitle finds its videos through the (MediaType, CPath) index instead of a join of every video with
  // every subtitle.
  std::vector<Pair> theWanted;
  {
    auto theCursor = yrSQLiteQuery::ExecuteCursor(
        mDB, nullptr,
        "SELECT M.MediaKey MKey, S.MediaKey SKey FROM MediaItem S, MediaItem M INDEXED BY MediaType_Shared "
        "WHERE S.MediaType = %d AND M.MediaType = %d AND M.CPath = S.CPath AND M.ParentKey = S.ParentKey "
        "AND LikeFilename(M.Name, S.Name) ORDER BY M.MediaKey, S.MediaKey;",
        kMediaType_Subtitle, kMediaType_Video);
    while (theCursor && theCursor->Next()) theWanted.emplace_back(theCursor->GetField_RowID(0), theCursor->GetField_RowID(1));
  }
  std::vector<Pair> theStored;
  {
    auto theCursor = yrSQLiteQuery::ExecuteCursor(
        mDB, nullptr, "SELECT MediaKey, RelatedKey FROM MediaRelation WHERE RelatedType = %d ORDER BY MediaKey, RelatedKey;",
        kRelation_Subtitle);
    while (theCursor && theCursor->Next()) theStored.emplace_back(theCursor->GetField_RowID(0), theCursor->GetField_RowID(1));
  }
  // Only the links that change are written: a rescan that changed one file rewrites no other row. A link
  // stored twice goes and comes back once.
  std::sort(theWanted.begin(), theWanted.end());
  theWanted.erase(std::unique(theWanted.begin(), theWanted.end()), theWanted.end());
  std::vector<Pair> theGone, theNew;
  std::set_difference(theStored.begin(), theStored.end(), theWanted.begin(), theWanted.end(), std::back_inserter(theGone));
  std::set_difference(theWanted.begin(), theWanted.end(), theStored.begin(), theStored.end(), std::back_inserter(theNew));
  theGone.erase(std::unique(theGone.begin(), theGone.end()), theGone.end());
  for (const Pair& thePair : theGone) {
    mCommandCache.Cache_RemoveRelation(thePair.first, thePair.second, kRelation_Subtitle);
    if (std::binary_search(theWanted.begin(), theWanted.end(), thePair)) theNew.push_back(thePair);
    mCommandCache.Flush(false);
  }
  for (const Pair& thePair : theNew) {
    mCommandCache.Cache_AddRelation(thePair.first, thePair.second, kRelation_Subtitle);
    mCommandCache.Flush(false);
  }
  // The flags last: an item whose link went (with its subtitle's row, or above) is cleared.
  mCommandCache.Cache_SetRelationFlags(kRelation_Subtitle);
  return mCommandCache.Flush(true);
}
