/*
 * Decides whether a media item can have a thumbnail and passes the making to a generator that is
 * not owned. A picture item serves as its own source, while the indirect provider walks a
 * subclass's candidates until one exists. The current candidate is shared between requests, so it
 * is searched, read and dropped under one lock.
 */
#include "yrThumbnailProvider.h"

#include <ctype.h>

namespace {

// A provider subclass may loop forever by never ending its tries: not more candidates than this.
constexpr int kMaxCandidates = 256;

}  // namespace

yrCString yrThumbnail_GetMediaClass(const char* aMimeType) {
  yrCString theClass;
  // "Image/JPEG" gives "image" and a text without a slash is taken whole; null gives an empty
  // class, which never equals "image".
  for (const char* p = aMimeType; p != nullptr && *p != '\0' && *p != '/'; ++p)
    theClass += static_cast<char>(tolower(static_cast<unsigned char>(*p)));
  return theClass;
}

uint32_t yrPictureThumbnailProvider::GetPossibleThumbnailFor(const ThumbnailInfo* anInfo) {
  if (anInfo == nullptr || mGenerator == nullptr || yrThumbnail_GetMediaClass(anInfo->mMimeType.c_str()) != "image")
    return 0;
  return mGenerator->CanConvert(anInfo->mMimeType);
}

bool yrPictureThumbnailProvider::BuildThumbnail(const ThumbnailInfo* anInfo, yrFile* aFile) {
  // A nonzero answer also proves anInfo and mGenerator non-null, and both are dereferenced below.
  if (GetPossibleThumbnailFor(anInfo) == 0 || aFile == nullptr) return false;
  yrFileThumbnailSource theSource(anInfo->mMimeType.c_str(), anInfo->mFilePath);
  return theSource.Exists() && mGenerator->BuildThumbnail(anInfo, &theSource, aFile);
}

bool yrIndirectThumbnailProvider::FindSource(const ThumbnailInfo* anInfo) {
  GetFirstPath(anInfo);
  for (int theTries = 0; mSource != nullptr && theTries < kMaxCandidates; ++theTries) {
    if (mSource->Exists()) return true;
    GetNextPath(anInfo);
  }
  // The limit can stop the loop with a candidate still set, so the tries are ended here as well.
  EndTries();
  return false;
}

uint32_t yrIndirectThumbnailProvider::GetPossibleThumbnailFor(const ThumbnailInfo* anInfo) {
  if (anInfo == nullptr || mGenerator == nullptr) return 0;
  std::lock_guard<std::mutex> theLock(mSearchMutex);
  uint32_t theKinds = FindSource(anInfo) ? mGenerator->CanConvert(mSource->GetMimeType()) : 0;
  // The candidate must not outlive the lock, so it goes after its MIME type has been used.
  EndTries();
  return theKinds;
}

bool yrIndirectThumbnailProvider::BuildThumbnail(const ThumbnailInfo* anInfo, yrFile* aFile) {
  if (anInfo == nullptr || mGenerator == nullptr || aFile == nullptr) return false;
  // Only the search holds the lock: the thumbnail is made from a copy of the candidate found, side by side
  // with the other requests' thumbnails.
  yrFileThumbnailSource theSource;
  {
    std::lock_guard<std::mutex> theLock(mSearchMutex);
    const bool fFound = FindSource(anInfo);
    if (fFound) {
      theSource.SetPath(mSource->GetPath());
      theSource.SetMimeType(mSource->GetMimeType().c_str());
    }
    EndTries();
    if (!fFound) return false;
  }
  return mGenerator->BuildThumbnail(anInfo, &theSource, aFile);
}
