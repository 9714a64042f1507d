#include "FreeImageThumbnailGenerator.h"

#include <memory>
#include <mutex>

#include "FreeImageExt.h"
#include "FreeImageRW.h"
#include "yrDynamicLibrary.h"
#include "yrFile.h"
#include "yrLog.h"
#include "yrStream.h"
#include "yrThumbnailProvider.h"

namespace {

constexpr int kLogModule = 61;

struct BitmapUnloader {
  void operator()(FIBITMAP* aBitmap) const { FreeImage_Unload(aBitmap); }
};
using Bitmap = std::unique_ptr<FIBITMAP, BitmapUnloader>;

void DLL_CALLCONV LogFreeImageMessage(FREE_IMAGE_FORMAT aFormat, const char* aMessage) {
  yrLogDebug(kLogModule, "FreeImage (%s): %s\n", FreeImage_GetFormatFromFIF(aFormat) != nullptr ? FreeImage_GetFormatFromFIF(aFormat) : "?",
             aMessage != nullptr ? aMessage : "");
}

// The library keeps a count of its users; the message hook points into this code, so it goes with the
// last generator (the plug-in holding this code may be unloaded while the library stays).
std::mutex sUsersMutex;
int sUsers = 0;

// FreeImage and its codec libraries set up process-wide state when they are loaded (some of it never
// freed) and are not made to be unloaded and loaded again, as the plug-in that brings them in is on each
// server restart: once loaded they stay, from the moment this code is loaded.
const bool sfFreeImageKept = yrDynamicLibrary_KeepLoaded(reinterpret_cast<const void*>(&FreeImage_Initialise));

void AddFreeImageUser() {
  std::lock_guard<std::mutex> theLock(sUsersMutex);
  if (sUsers++ == 0) {
    FreeImage_Initialise(FALSE);
    FreeImage_SetOutputMessage(LogFreeImageMessage);
  }
}

void RemoveFreeImageUser() {
  std::lock_guard<std::mutex> theLock(sUsersMutex);
  if (--sUsers == 0) {
    FreeImage_SetOutputMessage(nullptr);
    FreeImage_DeInitialise();
  }
}

// Reading the source stream for the decoder. A decoder that asks for bytes past the end of the picture
// has met a truncated file: some decoders then make up the missing part (grey rows, zeroed pixels), which
// would give a thumbnail that looks like a broken picture, so the load counts as failed.
struct SourceHandle {
  yrStream* mStream;
  FreeImageIO mStreamIO;
  bool mfWatchEnd = false;
  bool mfPastEnd = false;
};

unsigned DLL_CALLCONV SourceRead(void* aBuffer, unsigned aSize, unsigned aCount, fi_handle aHandle) {
  auto* theHandle = static_cast<SourceHandle*>(aHandle);
  const yruint64 theBefore = theHandle->mStream->GetStreamPosition();
  const unsigned theItems = theHandle->mStreamIO.read_proc(aBuffer, aSize, aCount, theHandle->mStream);
  if (theHandle->mfWatchEnd && theItems < aCount) {
    const yruint64 theGot = theHandle->mStream->GetStreamPosition() - theBefore;
    // A buffered reader (one-byte items) asks for more than is left and is fine with a part; a reader
    // that gets nothing at all, or only part of a block of known size, is missing data.
    if (theGot == 0 || aSize > 1) theHandle->mfPastEnd = true;
  }
  return theItems;
}
unsigned DLL_CALLCONV SourceWrite(void*, unsigned, unsigned, fi_handle) { return 0; }
int DLL_CALLCONV SourceSeek(fi_handle aHandle, long anOffset, int anOrigin) {
  auto* theHandle = static_cast<SourceHandle*>(aHandle);
  return theHandle->mStreamIO.seek_proc(theHandle->mStream, anOffset, anOrigin);
}
long DLL_CALLCONV SourceTell(fi_handle aHandle) {
  auto* theHandle = static_cast<SourceHandle*>(aHandle);
  return theHandle->mStreamIO.tell_proc(theHandle->mStream);
}

// Load flags: the JPEG loader's size hint (it decodes at a reduced scale when the picture is larger than
// needed) and Exif rotation.
int LoadFlags(const ThumbnailInfo& anInfo) {
  uint32_t theMaxWidth = anInfo.mWidth > anInfo.mWidthMax ? anInfo.mWidth : anInfo.mWidthMax;
  uint32_t theMaxHeight = anInfo.mHeight > anInfo.mHeightMax ? anInfo.mHeight : anInfo.mHeightMax;
  uint32_t theHint = theMaxWidth > theMaxHeight ? theMaxWidth : theMaxHeight;
  if (theHint > 0x7FFF) theHint = 0x7FFF;  // the hint has 16 bits of a signed int
  return static_cast<int>(theHint << 16) | JPEG_EXIFROTATE;
}

// aWidth and aHeight: the picture's own size as its header states it (0 when the format cannot tell it
// without decoding), whatever the scale it was decoded at.
Bitmap Decode(const ThumbnailInfo& anInfo, yrStream* aStream, uint32_t* aWidth, uint32_t* aHeight) {
  *aWidth = 0;
  *aHeight = 0;
  SourceHandle theHandle;
  theHandle.mStream = aStream;
  FreeImageRW_yrStream_Setup(&theHandle.mStreamIO);
  FreeImageIO theIO = {SourceRead, SourceWrite, SourceSeek, SourceTell};

  const FREE_IMAGE_FORMAT theFormat = FreeImage_GetFileTypeFromHandle(&theIO, &theHandle, 0);
  if (theFormat == FIF_UNKNOWN) {
    yrLogDebug(kLogModule, "FITB: unknown picture format\n");
    return nullptr;
  }
  const long theStart = SourceTell(&theHandle);
  if (theStart < 0) return nullptr;
  if (FreeImage_FIFSupportsNoPixels(theFormat)) {
    Bitmap theHeader(FreeImage_LoadFromHandle(theFormat, &theIO, &theHandle, FIF_LOAD_NOPIXELS));
    if (theHeader == nullptr) return nullptr;
    const uint64_t theWidth = FreeImage_GetWidth(theHeader.get()), theHeight = FreeImage_GetHeight(theHeader.get());
    *aWidth = static_cast<uint32_t>(theWidth);
    *aHeight = static_cast<uint32_t>(theHeight);
    uint64_t theScale = 1;
    if (theFormat == FIF_JPEG) {  // the JPEG decoder reduces by 2, 4 or 8 while the result stays above the hint
      const uint64_t theHint = static_cast<uint32_t>(LoadFlags(anInfo)) >> 16, theLarger = theWidth > theHeight ? theWidth : theHeight;
      while (theHint != 0 && theScale < 8 && theLarger / (theScale * 2) >= theHint) theScale *= 2;
    }
    if ((theWidth / theScale) * (theHeight / theScale) > FreeImageThumbnailGenerator::kMaxSourcePixels) {
      yrLogWarning(kLogModule, "FITB: picture of %u x %u pixels is too large\n", FreeImage_GetWidth(theHeader.get()),
                   FreeImage_GetHeight(theHeader.get()));
      return nullptr;
    }
    if (SourceSeek(&theHandle, theStart, SEEK_SET) != 0) return nullptr;
  }
  theHandle.mfWatchEnd = true;
  Bitmap theBitmap(FreeImage_LoadFromHandle(theFormat, &theIO, &theHandle, LoadFlags(anInfo)));
  if (theBitmap != nullptr && theHandle.mfPastEnd) {
    yrLogDebug(kLogModule, "FITB: picture is truncated\n");
    return nullptr;
  }
  if (theBitmap != nullptr && !FreeImage_HasPixels(theBitmap.get())) return nullptr;
  return theBitmap;
}

// The fast rescale samples only the first 32 source pixels per destination pixel; a stronger reduction
// goes through FreeImage's filter so that the whole picture shows.
bool FastRescaleReaches(FIBITMAP* aBitmap, uint32_t aWidth, uint32_t aHeight) {
  return FreeImage_GetWidth(aBitmap) <= static_cast<uint64_t>(aWidth) * kFreeImageExt_RescaleFastMaxStep &&
         FreeImage_GetHeight(aBitmap) <= static_cast<uint64_t>(aHeight) * kFreeImageExt_RescaleFastMaxStep;
}

}  // namespace

FreeImageThumbnailGenerator::FreeImageThumbnailGenerator() : yrThumbnailGenerator("FreeImage") { AddFreeImageUser(); }

FreeImageThumbnailGenerator::~FreeImageThumbnailGenerator() { RemoveFreeImageUser(); }

uint32_t FreeImageThumbnailGenerator::CanConvert(const yrCString& aSourceMimeType) {
  return yrThumbnail_GetMediaClass(aSourceMimeType.c_str()) == "image" ? (kThumbnailJPEG | kThumbnailPNG) : 0;
}

bool FreeImageThumbnailGenerator::BuildThumbnail(const ThumbnailInfo* anInfo, const yrThumbnailSource* aSource,
                                                 yrFile* aFile) {
  if (anInfo == nullptr || aSource == nullptr || aFile == nullptr) return false;
  try {
    std::unique_ptr<yrStream> theStream(aSource->GetStream(anInfo));
    if (theStream == nullptr || !theStream->IsValid()) return false;

    uint32_t theFullWidth = 0, theFullHeight = 0;
    Bitmap theDecoded = Decode(*anInfo, theStream.get(), &theFullWidth, &theFullHeight);
    if (theDecoded == nullptr) return false;
    Bitmap thePicture(FreeImage_ConvertTo32Bits(theDecoded.get()));
    theDecoded.reset();
    if (thePicture == nullptr || FreeImage_GetBPP(thePicture.get()) != 32) return false;

    // The size follows from the picture's own size, not from a reduced scale it was decoded at (so that
    // it is the size the resources announce, made from the size the parser read); turned as the decoder
    // turned it upright.
    uint32_t theSourceWidth = FreeImage_GetWidth(thePicture.get()), theSourceHeight = FreeImage_GetHeight(thePicture.get());
    if (theFullWidth != 0 && theFullHeight != 0) {
      const bool fTurned = theFullWidth != theFullHeight && (theSourceWidth > theSourceHeight) != (theFullWidth > theFullHeight);
      theSourceWidth = fTurned ? theFullHeight : theFullWidth;
      theSourceHeight = fTurned ? theFullWidth : theFullHeight;
    }
    uint32_t theWidth = 0, theHeight = 0;
    if (!GetThumbnailFinalSize(anInfo, theSourceWidth, theSourceHeight, &theWidth, &theHeight)) return false;
    Bitmap theThumbnail(anInfo->mfFastRescale && FastRescaleReaches(thePicture.get(), theWidth, theHeight)
                            ? FreeImageExt_RescaleFast(thePicture.get(), theWidth, theHeight, FILTER_BILINEAR)
                            : FreeImage_Rescale(thePicture.get(), theWidth, theHeight, FILTER_BILINEAR));
    thePicture.reset();
    if (theThumbnail == nullptr) return false;
    if (anInfo->mfParentalLocked) BlurImage(theThumbnail.get(), 10);
    return SaveThumbnail(theThumbnail.get(), aFile, anInfo);
  } catch (...) {
    yrLogWarning(kLogModule, "FITB: picture could not be read\n");
    return false;
  }
}

void FreeImageThumbnailGenerator::BlurImage(FIBITMAP* /*aBitmap*/, double /*aRadius*/) {}

bool FreeImageThumbnailGenerator::SaveThumbnail(FIBITMAP* aBitmap, yrFile* aFile, const ThumbnailInfo* anInfo) {
  if (aBitmap == nullptr) {
    yrLogWarning(kLogModule, "FITB: Unable to convert image to 24 bits\n");
    return false;
  }
  if (aFile == nullptr || anInfo == nullptr) return false;
  FreeImageIO theIO;
  FreeImageRW_yrFile_Setup(&theIO);
  if ((anInfo->mThumbnailID & kThumbnailPNG) != 0) return FreeImage_SaveToHandle(FIF_PNG, aBitmap, &theIO, aFile, 0) != FALSE;
  if ((anInfo->mThumbnailID & kThumbnailJPEG) != 0) {
    Bitmap theCopy;
    FIBITMAP* theBitmap = aBitmap;
    if (FreeImage_GetBPP(aBitmap) != 24) {
      theCopy.reset(FreeImage_ConvertTo24Bits(aBitmap));
      theBitmap = theCopy.get();
    }
    return theBitmap != nullptr && FreeImage_SaveToHandle(FIF_JPEG, theBitmap, &theIO, aFile, JPEG_QUALITYSUPERB) != FALSE;
  }
  _yrAssert("FITB: SaveThumbnail: unknown file type", __FILE__, __LINE__);
  return false;
}
