// Thumbnail requests and picture sources: what a thumbnail provider is asked for (ThumbnailInfo), where
// the picture comes from (a file, or a part of a file such as embedded cover art), what turns it into a
// thumbnail (yrThumbnailGenerator), and the final size rule every generator applies.
#pragma once

#include <stdint.h>

#include "yrCString.h"
#include "yrPathName.h"
#include "yrTypes.h"

class yrFile;
class yrStream;

// Thumbnail kinds, as bits: what GetPossibleThumbnailFor answers and mThumbnailID asks for.
enum : uint32_t { kThumbnailJPEG = 1, kThumbnailPNG = 2 };

struct ThumbnailInfo {
  bool mfParentalLocked = false;
  uint32_t mWidth = 0;       // wanted size; 0: none, fit within the maxima
  uint32_t mHeight = 0;
  uint32_t mWidthMax = 0;    // limits; 0: 160
  uint32_t mHeightMax = 0;
  yrCString mUniqueID;
  uint32_t mThumbnailID = 0;  // kThumbnailJPEG / kThumbnailPNG bits
  yrCString mMimeType;        // of the media item
  yrCString mDLNAInfo;
  yrPathName mFilePath;       // of the media item
  bool mfFastRescale = false;
  uint32_t mPixelRatioHeight = 1;  // the display's pixel shape: height : width
  uint32_t mPixelRatioWidth = 1;
};

// The thumbnail size for a source picture: within the box (the wanted size where given, else the
// maxima, else 160 x 160), keeping the picture's shape as the display will show it (pixel ratio), never
// larger than the source, at least 1 x 1. False (and 0 x 0) for a source without pixels.
bool GetThumbnailFinalSize(const ThumbnailInfo* anInfo, uint32_t aSourceWidth, uint32_t aSourceHeight,
                           uint32_t* aWidth, uint32_t* aHeight);

// A picture to make a thumbnail from.
class yrThumbnailSource {
public:
  explicit yrThumbnailSource(const char* aMimeType) : mMimeType(aMimeType != nullptr ? aMimeType : "") {}
  virtual ~yrThumbnailSource() = default;
  yrThumbnailSource(const yrThumbnailSource&) = delete;
  yrThumbnailSource& operator=(const yrThumbnailSource&) = delete;

  virtual bool Exists() const = 0;
  // A new stream on the picture's bytes (the caller deletes it), or null.
  virtual yrStream* GetStream(const ThumbnailInfo* anInfo) const = 0;

  const yrCString& GetMimeType() const { return mMimeType; }
  void SetMimeType(const char* aMimeType) { mMimeType = aMimeType != nullptr ? aMimeType : ""; }

protected:
  yrCString mMimeType;
};

// A whole picture file.
class yrFileThumbnailSource : public yrThumbnailSource {
public:
  yrFileThumbnailSource() : yrThumbnailSource("") {}
  yrFileThumbnailSource(const char* aMimeType, const yrPathName& aPath) : yrThumbnailSource(aMimeType), mPath(aPath) {}

  bool Exists() const override;  // a regular file
  yrStream* GetStream(const ThumbnailInfo* anInfo) const override;

  const yrPathName& GetPath() const { return mPath; }
  void SetPath(const yrPathName& aPath) { mPath = aPath; }
  void SetExtension(const char* anExtension) { mPath.SetExtension(anExtension); }

private:
  yrPathName mPath;
};

// Bytes [offset, offset + size) of a file: a picture embedded in a media file.
class yrFilePartThumbnailSource : public yrThumbnailSource {
public:
  yrFilePartThumbnailSource(const char* aMimeType, const yrPathName& aPath, yruint64 anOffset, yruint64 aSize)
      : yrThumbnailSource(aMimeType), mPath(aPath), mOffset(anOffset), mSize(aSize) {}

  bool Exists() const override;  // the part lies inside the file
  yrStream* GetStream(const ThumbnailInfo* anInfo) const override;

private:
  yrPathName mPath;
  yruint64 mOffset;
  yruint64 mSize;
};

// Turns a picture into a thumbnail file (FreeImageThumbnailGenerator in the content plug-in).
class yrThumbnailGenerator {
public:
  explicit yrThumbnailGenerator(const char* aName) : mName(aName != nullptr ? aName : "") {}
  virtual ~yrThumbnailGenerator() = default;
  yrThumbnailGenerator(const yrThumbnailGenerator&) = delete;
  yrThumbnailGenerator& operator=(const yrThumbnailGenerator&) = delete;

  // Thumbnail kinds (bits) it can make from a picture of that MIME type; 0 none.
  virtual uint32_t CanConvert(const yrCString& aSourceMimeType) = 0;
  // Writes the thumbnail the request asks for into the open file.
  virtual bool BuildThumbnail(const ThumbnailInfo* anInfo, const yrThumbnailSource* aSource, yrFile* aFile) = 0;

  const yrCString& GetName() const { return mName; }

private:
  yrCString mName;
};
