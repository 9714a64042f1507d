// The thumbnail generator on FreeImage: decodes a picture source, brings it to 32 bits per pixel, scales
// it to the size the request allows, turns it upright as its EXIF orientation says and writes it as PNG
// (kind bit 2) or JPEG (kind bit 1), without its source's metadata, into a file. A photo whose camera stored
// a thumbnail large enough is made from that one. Safe to use from several threads at once: pictures are
// decoded side by side, as many at once as its gate lets in (the processors, a memory budget).
#pragma once

#include <FreeImage.h>

#include <deque>
#include <mutex>
#include <string>
#include <unordered_set>

#include "ThumbnailGate.h"
#include "yrThumbnail.h"

class yrStream;

class FreeImageThumbnailGenerator : public yrThumbnailGenerator {
public:
  explicit FreeImageThumbnailGenerator(const ThumbnailGate::Limits& aLimits = ThumbnailGate::HostLimits());
  ~FreeImageThumbnailGenerator() override;

  // kThumbnailJPEG | kThumbnailPNG for any "image/..." type (class compared without regard to case); else 0.
  uint32_t CanConvert(const yrCString& aSourceMimeType) override;
  // False, with nothing left allocated, when the picture cannot be read, decoded, scaled or saved, or when
  // decoding it would take more than the whole budget (a JPEG is first decoded at a smaller scale, a photo
  // made from its camera's own thumbnail): the caller then answers its stand-in picture. A picture that could
  // not be made is not tried again until its file changes. The file may then hold part of a picture: the
  // caller truncates or deletes it.
  bool BuildThumbnail(const ThumbnailInfo* anInfo, const yrThumbnailSource* aSource, yrFile* aFile) override;
  // Parental-locked thumbnails are shown as they are.
  virtual void BlurImage(FIBITMAP* aBitmap, double aRadius);
  // Drops the bitmap's metadata (EXIF, comments, XMP, its own thumbnail) and saves its pixels.
  virtual bool SaveThumbnail(FIBITMAP* aBitmap, yrFile* aFile, const ThumbnailInfo* anInfo);

  const ThumbnailGate& GetGate() const { return mGate; }

  // Most pixels of a picture that is decoded (its header tells the size): larger ones are refused
  // rather than filling the memory.
  static constexpr uint64_t kMaxSourcePixels = 1ull << 28;
  // Pictures that could not be made, remembered by file (path, time, size), the oldest forgotten first.
  static constexpr size_t kMaxFailuresKept = 1024;

private:
  enum Outcome { kMade, kPictureFailed, kFailed };  // kFailed: not the picture's fault (memory, saving)
  Outcome Make(const ThumbnailInfo& anInfo, yrStream* aStream, yrFile* aFile);
  bool HasFailed(const std::string& aKey) const;
  void RememberFailure(const std::string& aKey);

  ThumbnailGate mGate;
  mutable std::mutex mFailuresMutex;
  std::unordered_set<std::string> mFailures;
  std::deque<std::string> mFailureOrder;
};
