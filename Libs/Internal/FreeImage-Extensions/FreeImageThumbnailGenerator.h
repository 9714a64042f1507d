// The thumbnail generator on FreeImage: decodes a picture source, brings it to 32 bits per pixel, scales
// it to the size the request allows and writes it as PNG (kind bit 2) or JPEG (kind bit 1) into a file.
// Safe to use from several threads at once (no state of its own).
#pragma once

#include <FreeImage.h>

#include "yrThumbnail.h"

class FreeImageThumbnailGenerator : public yrThumbnailGenerator {
public:
  FreeImageThumbnailGenerator();
  ~FreeImageThumbnailGenerator() override;

  // kThumbnailJPEG | kThumbnailPNG for any "image/..." type (class compared without regard to case); else 0.
  uint32_t CanConvert(const yrCString& aSourceMimeType) override;
  // False, with nothing left allocated, when the picture cannot be read, decoded, scaled or saved. The
  // file may then hold part of a picture: the caller truncates or deletes it.
  bool BuildThumbnail(const ThumbnailInfo* anInfo, const yrThumbnailSource* aSource, yrFile* aFile) override;
  // Parental-locked thumbnails are shown as they are.
  virtual void BlurImage(FIBITMAP* aBitmap, double aRadius);
  virtual bool SaveThumbnail(FIBITMAP* aBitmap, yrFile* aFile, const ThumbnailInfo* anInfo);

  // Most pixels of a picture that is decoded (its header tells the size): larger ones are refused
  // rather than filling the memory.
  static constexpr uint64_t kMaxSourcePixels = 1ull << 28;
};
