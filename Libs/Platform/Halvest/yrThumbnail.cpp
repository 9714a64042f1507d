/*
 * Works out thumbnail dimensions and opens the source pictures as streams, either a whole file or
 * a byte range inside one. For a range, GetStream checks the bounds against the opened file, then
 * hands that file to a FilePartStream, which shifts each read by the offset and stops at the
 * range's end. The size rule is independent of the streams and works on numbers alone.
 */
#include "yrThumbnail.h"

#include <memory>

#include "yrFile.h"
#include "yrFileStream.h"
#include "yrStream.h"

namespace {

constexpr uint32_t kDefaultBox = 160;

// Bytes [offset, offset + size) of a file as a stream of its own (positions start at 0).
class FilePartStream : public yrStream {
public:
  // Takes over an open file and does not check the range itself; GetStream has done so on the same
  // file.
  FilePartStream(std::unique_ptr<yrFile> aFile, yruint64 anOffset, yruint64 aSize, const yrCString& aMimeType,
                 const yrCString& aPath)
      : mFile(std::move(aFile)), mOffset(anOffset), mSize(aSize) {
    mMimeType = aMimeType;
    mFilePath = aPath;
  }

  const char* GetID() const override { return "yrFilePart"; }
  bool IsValid() const override { return mFile != nullptr && mFile->IsOpen(); }
  yruint64 GetStreamSize() const override { return mSize; }
  yruint64 GetStreamPosition() const override { return mPosition; }
  // Cannot wrap: SeekBytes refuses positions beyond mSize, and PullGet reads no further than what
  // is left.
  yruint64 GetAvailableReadSize() const override { return mSize - mPosition; }

  yrStreamingStatus SeekBytes(yruint64 aPosition) override {
    if (aPosition > mSize) return kyrStreamingStatus_OutOfRange;
    mPosition = aPosition;
    return kyrStreamingStatus_NoError;
  }

  yrStreamingStatus PullGet(uint8_t* aBuffer, uint32_t* aSize, bool /*afExact*/) override {
    if (aSize == nullptr) return kyrStreamingStatus_InvalidState;
    if (IsInterrupted()) {
      *aSize = 0;
      return kyrStreamingStatus_Interrupted;
    }
    yruint64 theLeft = mSize - mPosition;
    uint32_t theWanted = theLeft < *aSize ? static_cast<uint32_t>(theLeft) : *aSize;
    *aSize = 0;
    if (theWanted == 0) return kyrStreamingStatus_EOS;
    uint32_t theDone = 0;
    while (theDone < theWanted) {  // the file may hand out less than asked
      int64_t theCount = mFile->ReadAt(mOffset + mPosition + theDone, aBuffer + theDone, theWanted - theDone);
      // mPosition has not moved and the reported size is 0, so bytes already copied in this call
      // do not count.
      if (theCount < 0) return kyrStreamingStatus_ReadError;
      if (theCount == 0) break;
      theDone += static_cast<uint32_t>(theCount);
    }
    mPosition += theDone;
    *aSize = theDone;
    if (theDone == 0) return kyrStreamingStatus_ReadError;  // the file is shorter than it was
    // The last bytes arrive together with EOS, so a caller must use the returned size before
    // acting on the status.
    return mPosition == mSize ? kyrStreamingStatus_EOS : kyrStreamingStatus_NoError;
  }

protected:
  bool DefaultSupport(int aCapability) const override {
    return aCapability == kyrStreamSupport_ByteSeek || yrStream::DefaultSupport(aCapability);
  }

private:
  std::unique_ptr<yrFile> mFile;
  yruint64 mOffset;
  yruint64 mSize;
  yruint64 mPosition = 0;
};

}  // namespace

bool GetThumbnailFinalSize(const ThumbnailInfo* anInfo, uint32_t aSourceWidth, uint32_t aSourceHeight,
                           uint32_t* aWidth, uint32_t* aHeight) {
  uint32_t theWidth = 0, theHeight = 0;
  bool fOK = anInfo != nullptr && aSourceWidth != 0 && aSourceHeight != 0;
  if (fOK) {
    // A wanted size takes the place of the maximum and is not limited by it; each side is chosen
    // on its own.
    double theBoxWidth = anInfo->mWidth != 0 ? anInfo->mWidth : (anInfo->mWidthMax != 0 ? anInfo->mWidthMax : kDefaultBox);
    double theBoxHeight = anInfo->mHeight != 0 ? anInfo->mHeight : (anInfo->mHeightMax != 0 ? anInfo->mHeightMax : kDefaultBox);
    // On a display whose pixels are not square, a picture shown right has more (or fewer) columns.
    double thePixelRatio = anInfo->mPixelRatioHeight != 0 && anInfo->mPixelRatioWidth != 0
                               ? static_cast<double>(anInfo->mPixelRatioHeight) / anInfo->mPixelRatioWidth
                               : 1.0;
    // With a pixel ratio of 2:1 a 100 x 100 source counts as 200 columns wide; in a 160 x 160 box
    // the scale is 0.8 and the result 160 x 80.
    double theSourceWidth = aSourceWidth * thePixelRatio;
    double theScale = theBoxWidth / theSourceWidth < theBoxHeight / aSourceHeight ? theBoxWidth / theSourceWidth
                                                                                  : theBoxHeight / aSourceHeight;
    if (theScale > 1.0) theScale = 1.0;  // thumbnails are never blown up
    // Adding 0.5 rounds to the nearest pixel. A 1920 x 1080 source in the default box gives 160.5
    // and 90.5, cut to 160 x 90. The lower limit matters for extreme shapes: 10000 x 10 would
    // otherwise have a height of 0.
    double w = theSourceWidth * theScale + 0.5, h = aSourceHeight * theScale + 0.5;
    theWidth = w < 1 ? 1 : (w > theBoxWidth ? static_cast<uint32_t>(theBoxWidth) : static_cast<uint32_t>(w));
    theHeight = h < 1 ? 1 : (h > theBoxHeight ? static_cast<uint32_t>(theBoxHeight) : static_cast<uint32_t>(h));
  }
  if (aWidth != nullptr) *aWidth = theWidth;
  if (aHeight != nullptr) *aHeight = theHeight;
  return fOK;
}

bool yrFileThumbnailSource::Exists() const { return yrPathName::FileExists(mPath.GetFullPath().c_str()); }

yrStream* yrFileThumbnailSource::GetStream(const ThumbnailInfo* /*anInfo*/) const {
  std::unique_ptr<yrFile> theFile(new yrFile());
  yrCString thePath = mPath.GetFullPath();
  if (!theFile->Open(thePath.c_str(), yrFile::kOpenRead)) return nullptr;
  // release gives up ownership at this point; on the failed open above, the unique_ptr still
  // deletes the file.
  return yrFileGetStream(theFile.release(), mMimeType, thePath);
}

bool yrFilePartThumbnailSource::Exists() const {
  yrFile theFile;
  if (mSize == 0 || !theFile.Open(mPath.GetFullPath().c_str(), yrFile::kOpenRead)) return false;
  yruint64 theLength = theFile.GetLength();
  // Subtracting instead of adding offset and size avoids overflow with huge values. With a length
  // of 1000 and an offset of 900, 100 bytes fit and 200 do not.
  return mOffset <= theLength && mSize <= theLength - mOffset;
}

yrStream* yrFilePartThumbnailSource::GetStream(const ThumbnailInfo* /*anInfo*/) const {
  std::unique_ptr<yrFile> theFile(new yrFile());
  yrCString thePath = mPath.GetFullPath();
  if (mSize == 0 || !theFile->Open(thePath.c_str(), yrFile::kOpenRead)) return nullptr;
  yruint64 theLength = theFile->GetLength();
  // Repeats the test of Exists on the file that will really be read, since Exists opened and
  // closed one of its own.
  if (mOffset > theLength || mSize > theLength - mOffset) return nullptr;  // the file changed since it was parsed
  return new FilePartStream(std::move(theFile), mOffset, mSize, mMimeType, thePath);
}
