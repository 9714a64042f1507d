// Fixed default pictures for items of the listed media classes: one for pictures, videos and music each,
// and a general one for the rest (and for a class whose own picture is missing). The pictures are
// "DefaultThumbnail.jpg", "DefaultImageThumbnail.jpg", "DefaultVideoThumbnail.jpg" and
// "DefaultMusicThumbnail.jpg" in <read-only configuration directory>/Resources/Thumbnails.
#pragma once

#include <memory>

#include "yrCString.h"
#include "yrThumbnailProvider.h"

class DefaultThumbnailProvider : public yrPictureThumbnailProvider {
public:
  // aMediaTypeList: the classes served, e.g. "image,audio,video,x-musicalbum".
  DefaultThumbnailProvider(const char* aMediaTypeList, yrThumbnailGenerator* aGenerator);
  ~DefaultThumbnailProvider() override;

  uint32_t GetPossibleThumbnailFor(const ThumbnailInfo* anInfo) override;
  bool BuildThumbnail(const ThumbnailInfo* anInfo, yrFile* aFile) override;

  // Where the pictures are looked for.
  const yrCString& GetDirectory() const { return mDirectory; }

private:
  // The picture for the item's class, the general one when that is missing; null when none exists.
  const yrFileThumbnailSource* PickSource(const ThumbnailInfo* anInfo) const;

  yrCString mDirectory;
  std::unique_ptr<yrFileThumbnailSource> mDefaultThumbnailSource;
  std::unique_ptr<yrFileThumbnailSource> mDefaultImageThumbnailSource;
  std::unique_ptr<yrFileThumbnailSource> mDefaultVideoThumbnailSource;
  std::unique_ptr<yrFileThumbnailSource> mDefaultMusicThumbnailSource;
  bool mfDefaultThumbnailExists;
  yrCString mMediaTypeList;
};
