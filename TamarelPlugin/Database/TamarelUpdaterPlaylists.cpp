// The rebuild of the Playlist table: every playlist file of the shared folders is read with the parser
// of its format, and each entry that names an indexed picture, music or video file becomes a row.
//
// Entries come from files that anyone may have written: a reference is only linked when it resolves,
// after "." and ".." are taken out, to a regular file that the database knows as an item of a shared
// folder. Folders, files outside the shared folders, other playlists (the playlist itself included) and
// subtitles are skipped, so serving or browsing a playlist never leads into another one.
#include <string.h>

#include <memory>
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

struct PlaylistRow {
  int64_t mKey;
  uint64_t mRootKey;
  yrCString mMetaData;
};

}  // namespace

bool TamarelDataBaseUpdater::UpdatePlaylists() {
  TamarelPathCache theCache;
  mCommandCache.Clear();
  mCommandCache.Cache_DeletePlaylistItem(0);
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
  for (const PlaylistRow& theRow : theRows) {
    if (TestExit()) break;
    const yrPathName thePath = mDB->GetPath(static_cast<uint64_t>(theRow.mKey), true, &theCache);
    if (!thePath.IsEmpty()) ParsePlaylist(thePath, theRow.mKey, theRow.mMetaData.c_str(), theRow.mRootKey);
    mCommandCache.Flush(false);
  }
  return mCommandCache.Flush(true);
}

void TamarelDataBaseUpdater::ParsePlaylist(const yrPathName& aPath, int64_t aPlaylistKey, const char* aMetaData,
                                           uint64_t aRootKey) {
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
