/*
 * Walks through up to eight hidden picture names for one item, pointing mSource at each in turn.
 * GetFirstPath restarts the count and sets the item's own hidden name; GetNextPath raises the
 * count, changes to the folder's name halfway and ends the tries after the last. TryExtension
 * turns the count into an extension and a MIME type. The walk's state lives in the object, so
 * GetFirstPath must come before GetNextPath.
 */
#include "SameNameThumbnailProvider.h"

#include "ThumbnailMediaClasses.h"

namespace {

struct ScannedExtension {
  const char* mExtension;
  const char* mMimeType;
};
constexpr ScannedExtension sScannedExtensions[] = {
    {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"png", "image/png"}, {"bmp", "image/bmp"}};
constexpr size_t kExtensionCount = sizeof(sScannedExtensions) / sizeof(sScannedExtensions[0]);
// The file's own name, then its folder's name, each with every extension.
constexpr size_t kTryCount = 2 * kExtensionCount;

// Last component of a directory path ("/music/Album/" gives "Album").
yrCString FolderName(const yrCString& aDirectory) {
  // The path "/" is cut down to an empty string, which GetNextPath takes as having no folder name.
  yrCString theDirectory = aDirectory;
  while (theDirectory.EndsWith("/")) theDirectory.Truncate(theDirectory.GetLength() - 1);
  const size_t theSlash = theDirectory.ReverseFind('/');
  return theSlash == yrCString::npos ? theDirectory : theDirectory.SubString(theSlash + 1);
}

}  // namespace

SameNameThumbnailProvider::SameNameThumbnailProvider(const char* aMediaTypeList, yrThumbnailGenerator* aGenerator)
    : yrIndirectThumbnailProvider(aGenerator, "SameName"),
      mMediaTypeList(ThumbnailMediaClasses_Make(aMediaTypeList)),
      mTryCount(0) {}

SameNameThumbnailProvider::~SameNameThumbnailProvider() = default;

yrPathName SameNameThumbnailProvider::GetHiddenFileName(const yrPathName& aPath) {
  yrPathName theHidden = aPath;
  theHidden.SetName(("." + aPath.GetName()).c_str());
  return theHidden;
}

void SameNameThumbnailProvider::TryExtension() {
  if (mSource == nullptr) return;
  // The remainder starts the extensions again for the second name: try 5 gives 5 % 4 = 1, the
  // "jpeg" folder picture.
  const ScannedExtension& theKind = sScannedExtensions[mTryCount % kExtensionCount];
  mSource->SetExtension(theKind.mExtension);
  mSource->SetMimeType(theKind.mMimeType);
}

void SameNameThumbnailProvider::GetFirstPath(const ThumbnailInfo* anInfo) {
  mTryCount = 0;
  mSource.reset(new yrFileThumbnailSource());
  if (anInfo == nullptr || anInfo->mFilePath.GetName().IsEmpty() ||
      !ThumbnailMediaClasses_Contains(mMediaTypeList, yrThumbnail_GetMediaClass(anInfo->mMimeType.c_str()))) {
    EndTries();
    return;
  }
  // The name still carries the item's extension here, as in ".track.mp3"; TryExtension then makes
  // it ".track.jpg".
  mSource->SetPath(GetHiddenFileName(anInfo->mFilePath));
  TryExtension();
}

void SameNameThumbnailProvider::GetNextPath(const ThumbnailInfo* anInfo) {
  ++mTryCount;
  if (mSource == nullptr || anInfo == nullptr || mTryCount >= kTryCount) {
    EndTries();
    return;
  }
  // True once per walk, at try 4, when the item's own four names are used up. On the other tries
  // the path stays and only the extension and MIME type change.
  if (mTryCount == kExtensionCount) {
    const yrCString theFolder = FolderName(anInfo->mFilePath.GetDirectory());
    if (theFolder.IsEmpty()) {  // a file in the root has no folder picture
      EndTries();
      return;
    }
    yrPathName theFolderPicture;
    theFolderPicture.SetDirectory(anInfo->mFilePath.GetDirectory().c_str());
    theFolderPicture.SetName(("." + theFolder).c_str());
    mSource->SetPath(theFolderPicture);
  }
  TryExtension();
}
