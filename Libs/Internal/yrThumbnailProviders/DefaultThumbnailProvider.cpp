/*
 * Offers a stock JPEG picture as the thumbnail source, chosen by the item's media class. The
 * constructor finds the picture directory, makes one file source per picture and notes whether the
 * set is usable. GetPossibleThumbnailFor checks that note and the class list, then asks the
 * generator what it can make from a JPEG. BuildThumbnail picks its source the same way, through
 * PickSource, and hands it to the generator.
 */
#include "DefaultThumbnailProvider.h"

#include "ThumbnailMediaClasses.h"
#include "yrConfigConfig.h"
#include "yrLog.h"
#include "yrPathName.h"

namespace {

constexpr int kLogModule = 62;
constexpr const char* kThumbnailsDirectory = "Resources/Thumbnails";

yrCString FindDirectory() {
  yrCString theReadOnly, theReadWrite;
  yrCString theBase = yrConfigConfig().GetAndCheckPaths(theReadOnly, theReadWrite) ? theReadOnly
                                                                                    : yrPathName::GetWorkingDirectory();
  yrCString theDirectory = yrPathName::Join(theBase.c_str(), kThumbnailsDirectory);
  // Falls back to the base itself, so the pictures may also lie straight in it.
  return yrPathName::DirectoryExists(theDirectory.c_str()) ? theDirectory : theBase;
}

yrFileThumbnailSource* NewSource(const yrCString& aDirectory, const char* aName) {
  return new yrFileThumbnailSource("image/jpeg", yrPathName(yrPathName::Join(aDirectory.c_str(), aName)));
}

}  // namespace

// mDirectory must stay declared before the sources in the class: members are initialised in
// declaration order, and NewSource reads it.
DefaultThumbnailProvider::DefaultThumbnailProvider(const char* aMediaTypeList, yrThumbnailGenerator* aGenerator)
    : yrPictureThumbnailProvider(aGenerator, "Default"),
      mDirectory(FindDirectory()),
      mDefaultThumbnailSource(NewSource(mDirectory, "DefaultThumbnail.jpg")),
      mDefaultImageThumbnailSource(NewSource(mDirectory, "DefaultImageThumbnail.jpg")),
      mDefaultVideoThumbnailSource(NewSource(mDirectory, "DefaultVideoThumbnail.jpg")),
      mDefaultMusicThumbnailSource(NewSource(mDirectory, "DefaultMusicThumbnail.jpg")),
      mMediaTypeList(ThumbnailMediaClasses_Make(aMediaTypeList)) {
  // The general picture alone is enough, as it can serve any class. Without it all three others
  // must exist: with two of three GetPossibleThumbnailFor offers nothing.
  mfDefaultThumbnailExists = mDefaultThumbnailSource->Exists() ||
                             (mDefaultImageThumbnailSource->Exists() && mDefaultVideoThumbnailSource->Exists() &&
                              mDefaultMusicThumbnailSource->Exists());
  if (!mfDefaultThumbnailExists) yrLogWarning(kLogModule, "DefaultThumbnailProvider: No default thumbnail available\n");
}

DefaultThumbnailProvider::~DefaultThumbnailProvider() = default;

const yrFileThumbnailSource* DefaultThumbnailProvider::PickSource(const ThumbnailInfo* anInfo) const {
  const yrCString theClass = yrThumbnail_GetMediaClass(anInfo->mMimeType.c_str());
  const yrFileThumbnailSource* theSource = nullptr;
  if (theClass == "image") theSource = mDefaultImageThumbnailSource.get();
  else if (theClass == "video") theSource = mDefaultVideoThumbnailSource.get();
  else if (theClass == "audio") theSource = mDefaultMusicThumbnailSource.get();
  // A missing class picture falls through to the general one, as does a class with no picture of
  // its own, such as "x-musicalbum".
  if (theSource != nullptr && theSource->Exists()) return theSource;
  return mDefaultThumbnailSource->Exists() ? mDefaultThumbnailSource.get() : nullptr;
}

uint32_t DefaultThumbnailProvider::GetPossibleThumbnailFor(const ThumbnailInfo* anInfo) {
  if (anInfo == nullptr || mGenerator == nullptr || !mfDefaultThumbnailExists) return 0;
  if (!ThumbnailMediaClasses_Contains(mMediaTypeList, yrThumbnail_GetMediaClass(anInfo->mMimeType.c_str()))) return 0;
  // Only what can be made is offered: a class without its own picture needs the general one.
  return PickSource(anInfo) != nullptr ? mGenerator->CanConvert("image/jpeg") : 0;
}

bool DefaultThumbnailProvider::BuildThumbnail(const ThumbnailInfo* anInfo, yrFile* aFile) {
  // The class list is applied in GetPossibleThumbnailFor, not here.
  if (anInfo == nullptr || mGenerator == nullptr || aFile == nullptr) return false;
  const yrFileThumbnailSource* theSource = PickSource(anInfo);
  return theSource != nullptr && mGenerator->BuildThumbnail(anInfo, theSource, aFile);
}
