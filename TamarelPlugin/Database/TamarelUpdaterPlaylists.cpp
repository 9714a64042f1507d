// The Playlist table: every playlist file of the shared folders is read with the parser of its format,
// and each entry that names an indexed picture, music or video file becomes a row.
//
// Entries come from files that anyone may have written: a reference is only linked when it resolves,
// after "." and ".." are taken out, to a regular file that the database knows as an item of a shared
// folder. Folders, files outside the shared folders, other playlists (the playlist itself included) and
// subtitles are skipped, so serving or browsing a playlist never leads into another one.
//
// The first link of the updater's life reads every playlist. After it, a change reads again only the
// playlists it can reach, for the same rows: the updater keeps, for each playlist, its own folder and the
// folders its entries name (linked or not). A playlist is read again when it is new or was rewritten, when
// it linked an item that went or is no longer a picture, music or video, or when one of its folders gained
// an item or had one rewritten. What else a link depends on (the shared folders, the database file) makes
// the next link a whole one when it changes.
#include <string.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "PlaylistFileParsers.h"
#include "TamarelContainerTable.h"
#include "TamarelDataBaseUpdater.h"
#include "yrFile.h"
#include "yrFileStream.h"
#include "yrLog.h"
#include "yrMediaInfo.h"
#include "yrURI.h"

namespace {

bool sPlaylistParserCallback(PlaylistParserEntry* anEntry, void* aUserData) {
  auto* theInfo = static_cast<PlaylistParserInfo*>(aUserData);
  if ((anEntry != nullptr) && (theInfo != nullptr) && (theInfo->mDataBaseUpdater != nullptr))
    theInfo->mDataBaseUpdater->GetPlaylistItemFilePath(theInfo, anEntry->mURI);
  return false;  // all entries
}

// A folder as the link bookkeeping compares it: runs of "/" as one, ASCII letters in lower case. Two
// spellings of one folder compare equal; two folders that differ only in case do too, which reads a
// playlist more often than needed, never less.
std::string FolderKey(const char* aPath, size_t aLength) {
  std::string theKey;
  theKey.reserve(aLength);
  for (size_t i = 0; i < aLength; i++) {
    const char c = aPath[i];
    if ((c == '/') && !theKey.empty() && (theKey.back() == '/')) continue;
    theKey.push_back(((c >= 'A') && (c <= 'Z')) ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return theKey;
}

// The folder of a file path: up to its last "/".
std::string FolderKeyOf(const char* aFilePath) {
  const char* theSlash = strrchr(aFilePath, '/');
  return FolderKey(aFilePath, (theSlash != nullptr) ? static_cast<size_t>(theSlash - aFilePath + 1) : 0);
}

}  // namespace

struct TamarelDataBaseUpdater::PlaylistRow {
  int64_t mKey;
  uint64_t mRootKey;
  yrCString mMetaData;
};

yrCString TamarelDataBaseUpdater::PlaylistLinkSignature() {
  // A database file made anew has another date; path look-ups see the shared folders below removal.
  yrCString theSignature;
  mDB->GetStringAt(&theSignature, 0,
                   "SELECT IFNULL((SELECT DateTime FROM ContainerItem WHERE ParentKey = 0), '') || '|' || "
                   "IFNULL((SELECT group_concat(RootKey || ':' || length(Path) || ':' || Path, '|') FROM (SELECT "
                   "RootKey, Path FROM SharedFolderMaintenance WHERE (State < 5) ORDER BY RootKey)), '');");
  return theSignature;
}

void TamarelDataBaseUpdater::LinkStoredPlaylist(const PlaylistRow& aRow, TamarelPathCache* aCache) {
  std::set<std::string> theFolders;
  const yrPathName thePath = mDB->GetPath(static_cast<uint64_t>(aRow.mKey), true, aCache);
  if (!thePath.IsEmpty()) {
    const yrCString theFullPath = thePath.GetFullPath();
    theFolders.insert(FolderKeyOf(theFullPath.c_str()));
    ParsePlaylist(thePath, aRow.mKey, aRow.mMetaData.c_str(), aRow.mRootKey, &theFolders);
  }
  mPlaylistLinks.mFolders[aRow.mKey].assign(theFolders.begin(), theFolders.end());
}

bool TamarelDataBaseUpdater::UpdatePlaylists() {
  const yrCString theSignature = PlaylistLinkSignature();
  // Item keys only grow (AUTOINCREMENT): the items above the last link's largest key came since.
  yruint64 theLastItemKey = 0;
  mDB->GetUInt64At(&theLastItemKey, 0, "SELECT seq FROM sqlite_sequence WHERE name = 'MediaItem';");
  const bool theSince = mPlaylistLinks.mfWhole && theSignature.Equals(mPlaylistLinks.mSignature.c_str(), false) &&
                        (theLastItemKey >= mPlaylistLinks.mLastItemKey);
  mPlaylistLinks.mfWhole = false;  // until this link is done
  // The rows first: the cursor is closed before the parses run their own statements and the cache
  // writes on the same connection.
  std::vector<PlaylistRow> theRows;
  {
    auto theCursor = yrSQLiteQuery::ExecuteCursor(mDB, nullptr, "SELECT * FROM MediaItem WHERE (MediaType = %d);",
                                                  static_cast<int>(kMediaType_Playlist));
    unsigned theKey = 0, theRoot = 0, theMetaData = 0;
    while (theCursor && theCursor->Next()) {
      if (!theCursor->HasFieldNotNull("MediaKey", &theKey)) continue;
      PlaylistRow theRow{theCursor->GetField_RowID(theKey), 0, yrCString()};
      if (theCursor->HasFieldNotNull("RootKey", &theRoot)) theRow.mRootKey = theCursor->GetField_UInt64(theRoot);
      if (theCursor->HasFieldNotNull("MetaData", &theMetaData)) theRow.mMetaData = theCursor->GetField(theMetaData);
      theRows.push_back(theRow);
    }
  }
  const bool theDone = theSince ? RelinkChangedPlaylists(theRows) : RelinkAllPlaylists(theRows);
  mPlaylistLinks.mRewritten.clear();
  if (!theDone) return false;
  mPlaylistLinks.mfWhole = true;
  mPlaylistLinks.mSignature = theSignature;
  mPlaylistLinks.mLastItemKey = theLastItemKey;
  return true;
}

bool TamarelDataBaseUpdater::RelinkAllPlaylists(const std::vector<PlaylistRow>& aRows) {
  TamarelPathCache theCache;
  mCommandCache.Clear();
  mCommandCache.Cache_DeletePlaylistItem(0);
  mPlaylistLinks.mFolders.clear();
  bool theWhole = true;
  for (const PlaylistRow& theRow : aRows) {
    if (TestExit()) {
      theWhole = false;
      break;
    }
    LinkStoredPlaylist(theRow, &theCache);
    mCommandCache.Flush(false);
  }
  return mCommandCache.Flush(true) && theWhole;
}

bool TamarelDataBaseUpdater::RelinkChangedPlaylists(const std::vector<PlaylistRow>& aRows) {
  mCommandCache.Clear();
  // The folders that gained an item since the last link, and those that had one rewritten (an item that
  // went since is found by its links below).
  std::set<std::string> theChanged;
  {
    std::set<uint64_t> theParents;
    {
      auto theCursor = yrSQLiteQuery::ExecuteCursor(mDB, nullptr,
                                                    "SELECT DISTINCT ParentKey FROM MediaItem WHERE (MediaKey > %llu);",
                                                    static_cast<unsigned long long>(mPlaylistLinks.mLastItemKey));
      while (theCursor && theCursor->Next()) theParents.insert(theCursor->GetField_UInt64(0));
    }
    for (int64_t theKey : mPlaylistLinks.mRewritten) {
      yruint64 theParent = 0;
      if (mDB->GetUInt64At(&theParent, 0, "SELECT ParentKey FROM MediaItem WHERE (MediaKey = %lld);",
                           static_cast<long long>(theKey)))
        theParents.insert(theParent);
    }
    for (uint64_t theParent : theParents) {
      const yrCString theFolder = mDB->GetPathForContainer(theParent).GetFullPath();
      if (!theFolder.IsEmpty()) theChanged.insert(FolderKey(theFolder.c_str(), theFolder.GetLength()));
    }
  }
  // The playlists that linked an item which went, or which is no longer a picture, music or video.
  std::set<int64_t> theBroken;
  {
    auto theCursor = yrSQLiteQuery::ExecuteCursor(
        mDB, nullptr,
        "SELECT DISTINCT L.PlaylistKey FROM Playlist L LEFT JOIN MediaItem M ON M.MediaKey = L.MediaKey "
        "WHERE (M.MediaKey IS NULL) OR (M.MediaType NOT IN (%d, %d, %d));",
        static_cast<int>(kMediaType_Image), static_cast<int>(kMediaType_Audio), static_cast<int>(kMediaType_Video));
    while (theCursor && theCursor->Next()) theBroken.insert(theCursor->GetField_RowID(0));
  }
  // The rows of playlists that went.
  std::set<int64_t> thePresent;
  for (const PlaylistRow& theRow : aRows) thePresent.insert(theRow.mKey);
  for (auto i = mPlaylistLinks.mFolders.begin(); i != mPlaylistLinks.mFolders.end();) {
    if (thePresent.count(i->first) != 0) {
      ++i;
      continue;
    }
    mCommandCache.Cache_DeletePlaylistItem(i->first);
    theBroken.erase(i->first);
    i = mPlaylistLinks.mFolders.erase(i);
  }
  for (int64_t theKey : theBroken)
    if (thePresent.count(theKey) == 0) mCommandCache.Cache_DeletePlaylistItem(theKey);

  TamarelPathCache theCache;
  bool theWhole = true;
  uint32_t theRead = 0;
  for (const PlaylistRow& theRow : aRows) {
    if (TestExit()) {
      theWhole = false;
      break;
    }
    const auto theKnown = mPlaylistLinks.mFolders.find(theRow.mKey);
    bool theReach = (theKnown == mPlaylistLinks.mFolders.end()) || (theBroken.count(theRow.mKey) != 0);
    for (size_t i = 0; !theReach && (theKnown != mPlaylistLinks.mFolders.end()) && (i < theKnown->second.size()); i++)
      theReach = theChanged.count(theKnown->second[i]) != 0;
    if (!theReach) continue;
    mCommandCache.Cache_DeletePlaylistItem(theRow.mKey);
    LinkStoredPlaylist(theRow, &theCache);
    theRead++;
    mCommandCache.Flush(false);
  }
  yrLogDebug(kTamarelUpdater_LogModule, "Playlists read again: %u of %u\n", theRead, static_cast<unsigned>(aRows.size()));
  return mCommandCache.Flush(true) && theWhole;
}

void TamarelDataBaseUpdater::ParsePlaylist(const yrPathName& aPath, int64_t aPlaylistKey, const char* aMetaData,
                                           uint64_t aRootKey, std::set<std::string>* aFolders) {
  mPlaylistParseCount++;
  const yrCString theFullPath = aPath.GetFullPath();
  std::unique_ptr<yrFile> theFile(new yrFile());
  if (!theFile->Open(theFullPath.c_str(), yrFile::kOpenRead)) return;
  std::unique_ptr<yrStream> theStream(yrFileGetStream(theFile.release(), yrCString(), theFullPath));
  yrMediaInfo theMediaInfo;
  if ((aMetaData == nullptr) || !theMediaInfo.Deserialize(aMetaData)) return;
  const yrCString theMimeType = theMediaInfo.GetString("mt");
  // By MIME type only: a file that was not indexed as a playlist of a known format is not read.
  std::unique_ptr<PlaylistParser> theParser(PlaylistFileParsers_Get().Create(theStream.get(), theMimeType.c_str()));
  if (!theParser) return;
  PlaylistParserInfo theInfo;
  theInfo.mDataBaseUpdater = this;
  theInfo.mBasePathName.SetFullPath(aPath.GetDirectory().c_str());
  theInfo.mPlaylistKey = aPlaylistKey;
  theInfo.mRootKey = aRootKey;
  theInfo.mFolders = aFolders;
  theParser->ParseAll(sPlaylistParserCallback, &theInfo);
  yrLogDebug(kTamarelUpdater_LogModule, "Playlist '%s': %u entries linked\n", theFullPath.c_str(), theInfo.mIndex);
}

void TamarelDataBaseUpdater::GetPlaylistItemFilePath(PlaylistParserInfo* anInfo, const yrCString& anURI) {
  if (anInfo == nullptr) return;
  const yrURI theURI(anURI.c_str());
  // Local files only: a file URL naming another host is not a file of this device.
  if (!theURI.GetScheme().Equals("file", true) || theURI.GetPath().IsEmpty()) return;
  if (!theURI.GetHost().IsEmpty() && !theURI.GetHost().Equals("localhost", true)) return;
  const yrCString theDecoded = yrURI_Unescape(theURI.GetPath().c_str());
  // An escaped NUL would cut the path short into another file's name.
  if (strlen(theDecoded.c_str()) != theDecoded.GetLength()) return;
  // Against the playlist's folder, with "." and ".." taken out before the database is asked.
  const yrPathName theCandidate =
      yrPathName::MakeCombinedFilePath(anInfo->mBasePathName.GetDirectory().c_str(), theDecoded.c_str());
  const yrCString thePath = theCandidate.GetFullPath();
  // Named, linked or not: a file added there later may link.
  if (anInfo->mFolders != nullptr) anInfo->mFolders->insert(FolderKeyOf(thePath.c_str()));
  if (!yrPathName::FileExists(thePath.c_str())) return;
  bool theIsMedia = false;
  const uint64_t theKey = mDB->GetPathInfo(thePath.c_str(), nullptr, nullptr, &theIsMedia, nullptr, nullptr, false);
  if ((theKey == 0) || !theIsMedia || (static_cast<int64_t>(theKey) == anInfo->mPlaylistKey)) return;
  uint32_t theMediaType = kMediaType_Unknown;
  if (!mDB->GetUInt32At(&theMediaType, 0, "SELECT MediaType FROM MediaItem WHERE (MediaKey = %llu);",
                        static_cast<unsigned long long>(theKey)))
    return;
  if ((theMediaType != kMediaType_Image) && (theMediaType != kMediaType_Audio) && (theMediaType != kMediaType_Video))
    return;
  mCommandCache.Cache_AddPlaylistItem(anInfo->mRootKey, anInfo->mPlaylistKey, static_cast<int64_t>(theKey),
                                      anInfo->mIndex);
  anInfo->mIndex++;
}
