// Hidden picture files beside a media file: for /music/Album/track.mp3 the candidates are, in order,
// .track.jpg, .track.jpeg, .track.png, .track.bmp, then .Album.jpg, .Album.jpeg, .Album.png, .Album.bmp
// in /music/Album/. Only items of the listed media classes are looked at.
#pragma once

#include <stddef.h>

#include "yrCString.h"
#include "yrPathName.h"
#include "yrThumbnailProvider.h"

class SameNameThumbnailProvider : public yrIndirectThumbnailProvider {
public:
  // aMediaTypeList: the classes served, e.g. "audio,video".
  SameNameThumbnailProvider(const char* aMediaTypeList, yrThumbnailGenerator* aGenerator);
  ~SameNameThumbnailProvider() override;

  void GetFirstPath(const ThumbnailInfo* anInfo) override;
  void GetNextPath(const ThumbnailInfo* anInfo) override;

  // The same path with the file name hidden (a "." in front).
  virtual yrPathName GetHiddenFileName(const yrPathName& aPath);
  // Points the current candidate at the picture kind for the current try.
  virtual void TryExtension();

private:
  yrCString mMediaTypeList;
  size_t mTryCount;
};
