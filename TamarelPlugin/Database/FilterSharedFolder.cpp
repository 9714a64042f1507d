// Choosing the filter of a shared-folder scan, and the iTunes library filter.
#include "FilterSharedFolder.h"

#include <ctype.h>
#include <string.h>
#include <sys/stat.h>

#include "GorvaneXMLDocument.h"
#include "yrLog.h"
#include "yrMediaInfo.h"
#include "yrURI.h"
#include "yrXMLDocument.h"

namespace {

constexpr int kLogModule = 40;

constexpr const char kLibraryPath[] = "<MyMusic>/iTunes/iTunes Music Library.xml";

// Keys of the library's dictionaries.
constexpr const char kMusicFolderKey[] = "Music Folder";
constexpr const char kTrackIDKey[] = "Track ID";
constexpr const char kFilePathKey[] = "Location";
constexpr const char kTitleKey[] = "Name";
constexpr const char kArtistKey[] = "Artist";
constexpr const char kAlbumKey[] = "Album";
constexpr const char kGenreKey[] = "Genre";
constexpr const char kTracksKey[] = "Tracks";

// Elements: the top dictionary under the root, the dictionary of tracks in it, one track.
constexpr const char theNextKey[] = "dict";
constexpr const char theTargetKey[] = "dict";

constexpr const char kFileScheme[] = "file://localhost/";
constexpr const char kEmptyHostFileScheme[] = "file:///";

// A folder path as the comparison takes it: absolute ones without "." or ".." segments, all with a final "/".
yrCString AsFolderPath(const char* aPath) {
  yrCString thePath(aPath);
  if (thePath.IsEmpty()) return thePath;
  if (thePath.StartsWith("/")) thePath = yrPathName::MakeFullPath(thePath.c_str());
  if (!thePath.EndsWith("/")) thePath += '/';
  return thePath;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// iTunes library filter

iTunesMediaInfoFilter::iTunesMediaInfoFilter() { Load(yrPathName::MakeFilePath(kLibraryPath).GetFullPath()); }

iTunesMediaInfoFilter::iTunesMediaInfoFilter(const char* aLibraryPath) { Load(yrCString(aLibraryPath)); }

iTunesMediaInfoFilter::~iTunesMediaInfoFilter() = default;

void iTunesMediaInfoFilter::Load(const yrCString& aLibraryPath) {
  mDocument.reset(new GorvaneXMLDocument());
  struct stat theInfo;
  if ((stat(aLibraryPath.c_str(), &theInfo) != 0) || !S_ISREG(theInfo.st_mode)) {
    yrLogDebug(kLogModule, "No iTunes library at '%s'\n", aLibraryPath.c_str());
    return;
  }
  // The whole library is held in memory while a folder is scanned.
  if (static_cast<uint64_t>(theInfo.st_size) > kMaxLibrarySize) {
    yrLogWarning(kLogModule, "iTunes library '%s' is larger than %llu bytes, not used\n", aLibraryPath.c_str(),
                 static_cast<unsigned long long>(kMaxLibrarySize));
    return;
  }
  if (!mDocument->Load(aLibraryPath, "UTF-8")) {
    yrLogWarning(kLogModule, "iTunes library '%s' cannot be read, not used\n", aLibraryPath.c_str());
    return;
  }
  // Half a library would hide the tracks of the other half.
  if (!mDocument->IsComplete()) {
    yrLogWarning(kLogModule, "iTunes library '%s' is cut short, not used\n", aLibraryPath.c_str());
    mDocument->DeleteRoot();
    return;
  }
  const yrXMLNode* theTop = mDocument->GetRoot()->GetFirstChild(theNextKey);
  if (theTop != nullptr) RetrieveGlobalInfo(theTop);
}

void iTunesMediaInfoFilter::RetrieveGlobalInfo(const yrXMLNode* aDictionary) {
  mMapFunctors[kMusicFolderKey] = &iTunesMediaInfoFilter::AssignRootDirectory;
  ParseChildren(aDictionary);
  mMapFunctors.clear();
}

void iTunesMediaInfoFilter::ParseChildren(const yrXMLNode* aDictionary) {
  const size_t theCount = aDictionary->GetChildCount();
  // Comments sit between the pairs as nodes of their own.
  auto theNextElement = [&](size_t anIndex) {
    while ((anIndex < theCount) && !aDictionary->GetChildAt(anIndex)->IsElement()) anIndex++;
    return anIndex;
  };
  size_t i = theNextElement(0);
  while (i < theCount) {
    const yrXMLNode* theKey = aDictionary->GetChildAt(i);
    const size_t theValueIndex = theNextElement(i + 1);
    // Out of step (a value without its key): take up again at the next element.
    if (!theKey->GetName().Equals("key")) {
      i = theValueIndex;
      continue;
    }
    if (theValueIndex >= theCount) break;  // a last key without its value
    const auto theFunctor = mMapFunctors.find(theKey->GetText().str());
    if (theFunctor != mMapFunctors.end()) (this->*theFunctor->second)(aDictionary->GetChildAt(theValueIndex)->GetText());
    i = theNextElement(theValueIndex + 1);
  }
}

bool iTunesMediaInfoFilter::ParseMediaItems() {
  const yrXMLNode* theRoot = mDocument ? mDocument->GetRoot() : nullptr;
  const yrXMLNode* theTop = (theRoot != nullptr) ? theRoot->GetFirstChild(theNextKey) : nullptr;
  if (theTop == nullptr) return false;
  // The dictionary under the key "Tracks"; failing that, the first dictionary of the top one.
  const yrXMLNode* theTracks = nullptr;
  for (size_t i = 0; (i + 1 < theTop->GetChildCount()) && (theTracks == nullptr); i++) {
    const yrXMLNode* theKey = theTop->GetChildAt(i);
    const yrXMLNode* theValue = theTop->GetChildAt(i + 1);
    if (theKey->GetName().Equals("key") && theKey->GetText().Equals(kTracksKey) && theValue->GetName().Equals("dict"))
      theTracks = theValue;
  }
  if (theTracks == nullptr) theTracks = theTop->GetFirstChild(theTargetKey);
  if (theTracks == nullptr) return false;

  mMapFunctors[kTrackIDKey] = &iTunesMediaInfoFilter::AssignTrackID;
  mMapFunctors[kFilePathKey] = &iTunesMediaInfoFilter::AssignFilePath;
  mMapFunctors[kTitleKey] = &iTunesMediaInfoFilter::AssignTitle;
  mMapFunctors[kArtistKey] = &iTunesMediaInfoFilter::AssignArtist;
  mMapFunctors[kAlbumKey] = &iTunesMediaInfoFilter::AssignAlbumName;
  mMapFunctors[kGenreKey] = &iTunesMediaInfoFilter::AssignGenre;
  for (size_t i = 0; i < theTracks->GetChildCount(); i++) {
    const yrXMLNode* theTrack = theTracks->GetChildAt(i);
    if (!theTrack->IsElement() || !theTrack->GetName().Equals(theTargetKey)) continue;
    std::unique_ptr<yrMediaInfo> theInfo(new yrMediaInfo());
    mCurrentInfo = theInfo.get();
    mCurrentFileName.Empty();
    ParseChildren(theTrack);
    // Entered once the whole track is read, so its other values count wherever they stand; the first
    // track of a file name keeps it.
    if (!mCurrentFileName.IsEmpty() && (mMapFileInfo.count(mCurrentFileName.str()) == 0))
      mMapFileInfo.emplace(mCurrentFileName.str(), std::move(theInfo));
    mCurrentInfo = nullptr;
  }
  mMapFunctors.clear();
  return true;
}

bool iTunesMediaInfoFilter::IsManagedFolder(const char* aPath) const {
  const yrCString thePath = AsFolderPath(aPath);
  if (thePath.IsEmpty()) return false;
  for (const yrCString& theFolder : mRootFolders)
    if (thePath.StartsWith(theFolder.c_str())) return true;
  return false;
}

bool iTunesMediaInfoFilter::IsFileExcluded(const yrCString& aFileName) {
  return mMapFileInfo.count(aFileName.str()) == 0;
}

yrCString iTunesMediaInfoFilter::CreateDecodedString(const yrCString& aValue) {
  yrCString thePath(aValue);
  // The URI's path keeps its "/": a local path is absolute. Only a drive letter ("/C:/") drops it.
  size_t theScheme = aValue.Find(kFileScheme);
  if (theScheme != yrCString::npos) {
    thePath = aValue.SubString(theScheme + strlen(kFileScheme) - 1);
  } else if (aValue.StartsWith(kEmptyHostFileScheme)) {
    thePath = aValue.SubString(strlen(kEmptyHostFileScheme) - 1);
  }
  yrCString theDecoded = yrURI_Unescape(thePath.c_str());
  // "%00" would cut the path short where the string ends.
  if (strlen(theDecoded.c_str()) != theDecoded.GetLength()) return yrCString();
  if ((theDecoded.GetLength() >= 3) && (theDecoded[0] == '/') && isalpha(static_cast<unsigned char>(theDecoded[1])) &&
      (theDecoded[2] == ':'))
    theDecoded.Erase(0, 1);
  return theDecoded;
}

void iTunesMediaInfoFilter::AssignRootDirectory(const yrCString& aValue) {
  const yrCString theFolder = AsFolderPath(CreateDecodedString(aValue).c_str());
  // Only a real folder: the file-system root would put every shared folder under the library.
  if (!theFolder.StartsWith("/") || theFolder.Equals("/")) {
    yrLogWarning(kLogModule, "iTunes music folder '%s' ignored\n", aValue.c_str());
    return;
  }
  if (!mRootFolders.Contains(theFolder.c_str())) mRootFolders.Append(theFolder);
}

void iTunesMediaInfoFilter::AssignTrackID(const yrCString& aValue) { mTrackID = aValue; }

bool iTunesMediaInfoFilter::HasCurrentInfo() const {
  if (mCurrentInfo != nullptr) return true;
  _yrAssert("mCurrentInfo != NULL", __FILE__, __LINE__);
  return false;
}

void iTunesMediaInfoFilter::AssignFilePath(const yrCString& aValue) {
  if (!HasCurrentInfo()) return;
  mCurrentFileName = yrPathName(CreateDecodedString(aValue)).GetFileName();
}

void iTunesMediaInfoFilter::AssignTitle(const yrCString& aValue) {
  if (HasCurrentInfo()) mCurrentInfo->SetTitle(aValue.c_str());
}

void iTunesMediaInfoFilter::AssignArtist(const yrCString& aValue) {
  if (HasCurrentInfo()) mCurrentInfo->SetCreator(aValue.c_str());
}

void iTunesMediaInfoFilter::AssignAlbumName(const yrCString& aValue) {
  if (HasCurrentInfo()) mCurrentInfo->SetAlbum(aValue.c_str());
}

void iTunesMediaInfoFilter::AssignGenre(const yrCString& aValue) {
  if (HasCurrentInfo()) mCurrentInfo->SetGenre(aValue.c_str());
}

// ---------------------------------------------------------------------------------------------
// Factory

FilterSharedFolder* FilterSharedFolderFactory::GetFilterSharedFolder(bool afiTunesEnabled, const char* aFolder) {
  if (afiTunesEnabled && (aFolder != nullptr)) {
    std::unique_ptr<iTunesMediaInfoFilter> theFilter(new iTunesMediaInfoFilter());
    if (theFilter->IsManagedFolder(aFolder)) {
      if (theFilter->ParseMediaItems()) {
        yrLogInfo(kLogModule, "Folder '%s' shows the %u tracks of the iTunes library\n", aFolder,
                  static_cast<unsigned>(theFilter->GetTrackCount()));
        return theFilter.release();
      }
      // No track list at all is a damaged library, not an empty one: the folder is not hidden for it.
      yrLogWarning(kLogModule, "iTunes library has no tracks dictionary, folder '%s' is scanned whole\n", aFolder);
    }
  }
  return GetDefaultFilter();
}

FilterSharedFolder* FilterSharedFolderFactory::GetMediaProviderFilter() {
  iTunesMediaInfoFilter* theFilter = new iTunesMediaInfoFilter();
  theFilter->ParseMediaItems();
  return theFilter;
}
