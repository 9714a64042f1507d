#include "FreeImageThumbnailGenerator.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "DovraneParsers.h"
#include "FreeImageExt.h"
#include "FreeImageRW.h"
#include "yrDir.h"
#include "yrDynamicLibrary.h"
#include "yrFile.h"
#include "yrLog.h"
#include "yrMediaInfo.h"
#include "yrMediaParserStream.h"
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

// Load flags: the JPEG loader's size hint (it decodes at a half, a quarter or an eighth of the picture's size
// while its shorter side stays at least the hint). The picture is turned upright here, after it is scaled,
// not by the decoder.
int LoadFlags(uint32_t aHint) { return static_cast<int>((aHint > 0x7FFF ? 0x7FFF : aHint) << 16); }  // 16 bits of a signed int

// The scale the JPEG decoder reduces by for that hint (1, 2, 4 or 8).
uint64_t JPEGDecodeScale(uint32_t aHint, uint64_t aWidth, uint64_t aHeight) {
  const uint64_t theHint = static_cast<uint32_t>(LoadFlags(aHint)) >> 16;
  if (theHint == 0) return 1;
  const uint64_t theRatio = (aWidth < aHeight ? aWidth : aHeight) / theHint;
  return theRatio >= 8 ? 8 : (theRatio >= 4 ? 4 : (theRatio >= 2 ? 2 : 1));
}

// What a picture's header tells before its pixels are decoded.
struct PictureFacts {
  FREE_IMAGE_FORMAT mFormat = FIF_UNKNOWN;
  long mStart = 0;            // where the picture begins in the stream
  uint32_t mWidth = 0;        // as stored; 0 when the format cannot tell without decoding
  uint32_t mHeight = 0;
  uint32_t mBytesPerPixel = 4;  // of the decoded bitmap
  uint32_t mOrientation = 1;  // EXIF: how the stored picture is turned to be seen
  uint32_t mThumbnailWidth = 0;  // the thumbnail's size, seen upright; 0 when the header tells no size
  uint32_t mThumbnailHeight = 0;
  uint32_t mHint = 0;         // the size the decoder may reduce it to: the thumbnail's larger side
  Bitmap mOwnThumbnail;       // the camera's own small picture, when the file holds one
  uint64_t mDecodeBytes = 0;
  uint64_t mCoefficientBytes = 0;  // of them, a progressive JPEG's buffer at full size
  bool mfFromOwnThumbnail = false;  // the picture is beyond the budget: its camera's thumbnail stands for it
};

uint32_t ExifOrientation(FIBITMAP* aHeader) {
  FITAG* theTag = nullptr;
  if (!FreeImage_GetMetadata(FIMD_EXIF_MAIN, aHeader, "Orientation", &theTag) || theTag == nullptr ||
      FreeImage_GetTagType(theTag) != FIDT_SHORT || FreeImage_GetTagCount(theTag) < 1 || FreeImage_GetTagValue(theTag) == nullptr)
    return 1;
  const uint32_t theValue = *static_cast<const WORD*>(FreeImage_GetTagValue(theTag));
  return theValue >= 1 && theValue <= 8 ? theValue : 1;
}

bool IsTurnedQuarter(uint32_t anOrientation) { return anOrientation >= 5 && anOrientation <= 8; }

// The source stream from the picture's start, as the media parsers read a file.
class PictureParserStream : public yrMediaParserStream {
public:
  PictureParserStream(SourceHandle* aHandle, long aStart) : mHandle(aHandle), mStart(aStart) {}
  bool IsValid() const override { return true; }
  int64_t Read(void* aBuffer, size_t aSize) override {
    const size_t theSize = aSize < kMaxRead ? aSize : kMaxRead;
    if (mPosition > static_cast<yruint64>(INT32_MAX) || SourceSeek(mHandle, mStart + static_cast<long>(mPosition), SEEK_SET) != 0)
      return -1;
    const unsigned theCount = SourceRead(aBuffer, 1, static_cast<unsigned>(theSize), mHandle);
    mPosition += theCount;
    return theCount;
  }
  bool Seek(yruint64 aPosition) override {
    mPosition = aPosition;
    return true;
  }
  yruint64 GetPosition() const override { return mPosition; }
  yruint64 GetSize() const override {
    const yruint64 theSize = mHandle->mStream->GetStreamSize();
    return theSize > static_cast<yruint64>(mStart) ? theSize - mStart : 0;
  }
  yrCString GetFullPath() const override { return mHandle->mStream->GetFilePath(); }

private:
  static constexpr size_t kMaxRead = 1u << 20;
  SourceHandle* mHandle;
  long mStart;
  yruint64 mPosition = 0;
};

// A progressive JPEG (scans one after the other) is decoded through a buffer of all its coefficients at its
// full size, two bytes each, whatever the scale it is decoded at: their bytes, 0 for any other JPEG.
uint64_t JPEGCoefficientBytes(yrMediaParserStream& aStream) {
  DovraneJPEGFrame theFrame;
  if (!Dovrane_ReadJPEGFrame(aStream, &theFrame) || !theFrame.IsProgressive() || theFrame.mComponents == 0 ||
      theFrame.mComponents > 4)
    return 0;
  unsigned theMaxH = 1, theMaxV = 1;
  for (unsigned c = 0; c < theFrame.mComponents; ++c) {
    theMaxH = std::max(theMaxH, static_cast<unsigned>(theFrame.mSampling[c] >> 4));
    theMaxV = std::max(theMaxV, static_cast<unsigned>(theFrame.mSampling[c] & 0x0F));
  }
  uint64_t theBytes = 0;
  for (unsigned c = 0; c < theFrame.mComponents; ++c) {
    const uint64_t h = theFrame.mSampling[c] >> 4u, v = theFrame.mSampling[c] & 0x0Fu;
    theBytes += ((uint64_t{theFrame.mWidth} * h / theMaxH + 7) / 8 * 8) * ((uint64_t{theFrame.mHeight} * v / theMaxV + 7) / 8 * 8) * 2;
  }
  return theBytes;
}

// A camera's thumbnail lies in its EXIF block, which is at most 64 kB.
constexpr uint64_t kMaxOwnThumbnailBytes = 65536;

Bitmap DecodeOwnThumbnail(SourceHandle* aHandle, long aStart, const yrMediaInfo& aJPEG) {
  if (!aJPEG.HasEmbeddedPicture() || aJPEG.GetEmbeddedPictureSize() > kMaxOwnThumbnailBytes ||
      aJPEG.GetEmbeddedPictureOffset() > static_cast<yruint64>(INT32_MAX - aStart))
    return nullptr;
  std::vector<BYTE> theBytes(static_cast<size_t>(aJPEG.GetEmbeddedPictureSize()));
  if (SourceSeek(aHandle, aStart + static_cast<long>(aJPEG.GetEmbeddedPictureOffset()), SEEK_SET) != 0 ||
      SourceRead(theBytes.data(), 1, static_cast<unsigned>(theBytes.size()), aHandle) != theBytes.size())
    return nullptr;
  FIMEMORY* theMemory = FreeImage_OpenMemory(theBytes.data(), static_cast<DWORD>(theBytes.size()));
  Bitmap theThumbnail;
  if (FreeImage_GetFileTypeFromMemory(theMemory) == FIF_JPEG)
    theThumbnail.reset(FreeImage_LoadFromMemory(FIF_JPEG, theMemory, JPEG_ACCURATE));
  FreeImage_CloseMemory(theMemory);
  return theThumbnail != nullptr && FreeImage_HasPixels(theThumbnail.get()) ? std::move(theThumbnail) : nullptr;
}

// A JPEG's facts from its segments, as the media parser reads them: FreeImage's own header pass decodes the
// whole of a progressive picture. False when the parser does not read it.
bool ReadJPEGFacts(SourceHandle* aHandle, PictureFacts* aFacts) {
  PictureParserStream theStream(aHandle, aFacts->mStart);
  JPEGParser theParser(nullptr);
  std::unique_ptr<yrMediaInfo> theJPEG(theParser.Parse(theStream));
  if (theJPEG == nullptr || theJPEG->GetUInt32("wi") == 0 || theJPEG->GetUInt32("he") == 0) return false;
  aFacts->mWidth = theJPEG->GetUInt32("wi");
  aFacts->mHeight = theJPEG->GetUInt32("he");
  const uint32_t theOrientation = theJPEG->GetUInt32("or");
  aFacts->mOrientation = theOrientation >= 1 && theOrientation <= 8 ? theOrientation : 1;
  const uint32_t theDepth = theJPEG->GetUInt32("cd") / 8;
  aFacts->mBytesPerPixel = theDepth >= 1 && theDepth <= 4 ? theDepth : 3;
  aFacts->mOwnThumbnail = DecodeOwnThumbnail(aHandle, aFacts->mStart, *theJPEG);
  return true;
}

// Facts from FreeImage's header pass (no pixels), for the formats it reads that way.
bool ReadHeaderFacts(SourceHandle* aHandle, FreeImageIO* anIO, PictureFacts* aFacts) {
  if (SourceSeek(aHandle, aFacts->mStart, SEEK_SET) != 0) return false;
  Bitmap theHeader(FreeImage_LoadFromHandle(aFacts->mFormat, anIO, aHandle, FIF_LOAD_NOPIXELS));
  if (theHeader == nullptr) return false;
  aFacts->mWidth = FreeImage_GetWidth(theHeader.get());
  aFacts->mHeight = FreeImage_GetHeight(theHeader.get());
  aFacts->mBytesPerPixel = (FreeImage_GetBPP(theHeader.get()) + 7) / 8;
  if (aFacts->mFormat == FIF_JPEG) {
    aFacts->mOrientation = ExifOrientation(theHeader.get());
    FIBITMAP* theOwn = FreeImage_GetThumbnail(theHeader.get());
    if (theOwn != nullptr && FreeImage_HasPixels(theOwn)) aFacts->mOwnThumbnail.reset(FreeImage_Clone(theOwn));
  }
  return true;
}

// A GIF's size from its own header: FreeImage reads none without decoding. Its logical screen (6 bytes in) and
// its first picture, which may be larger than the screen, whichever is wider and taller. False when the header
// cannot be read.
bool ReadGIFFacts(SourceHandle* aHandle, PictureFacts* aFacts) {
  BYTE theHeader[13];
  if (SourceSeek(aHandle, aFacts->mStart, SEEK_SET) != 0 || SourceRead(theHeader, 1, sizeof(theHeader), aHandle) != sizeof(theHeader))
    return false;
  auto LE16 = [](const BYTE* p) { return static_cast<uint32_t>(p[0] | (p[1] << 8)); };
  uint32_t theWidth = LE16(theHeader + 6), theHeight = LE16(theHeader + 8);
  // Past the colour table and the extensions (each a chain of blocks, a zero size ending it) to the first
  // picture's descriptor; a bounded walk, as a file may chain blocks for ever.
  long thePosition = aFacts->mStart + 13 + ((theHeader[10] & 0x80) != 0 ? 3L << ((theHeader[10] & 7) + 1) : 0);
  for (int theSteps = 0; theSteps < 4096; ++theSteps) {
    BYTE theBlock[10];
    if (SourceSeek(aHandle, thePosition, SEEK_SET) != 0 || SourceRead(theBlock, 1, 2, aHandle) != 2) break;
    if (theBlock[0] == 0x2C) {
      if (SourceRead(theBlock + 2, 1, 8, aHandle) == 8) {
        theWidth = std::max(theWidth, LE16(theBlock + 5));
        theHeight = std::max(theHeight, LE16(theBlock + 7));
      }
      break;
    }
    if (theBlock[0] != 0x21) break;
    // Extension: label read; sub-blocks follow.
    thePosition += 2;
    for (BYTE theSize = 1; theSize != 0 && theSteps < 4096; ++theSteps) {
      if (SourceSeek(aHandle, thePosition, SEEK_SET) != 0 || SourceRead(&theSize, 1, 1, aHandle) != 1) return false;
      thePosition += 1 + theSize;
    }
  }
  aFacts->mWidth = theWidth;
  aFacts->mHeight = theHeight;
  aFacts->mBytesPerPixel = 1;
  return theWidth != 0 && theHeight != 0;
}

bool ReadFacts(const ThumbnailInfo& anInfo, SourceHandle* aHandle, FreeImageIO* anIO, uint64_t aBudget, PictureFacts* aFacts) {
  aFacts->mFormat = FreeImage_GetFileTypeFromHandle(anIO, aHandle, 0);
  if (aFacts->mFormat == FIF_UNKNOWN) {
    yrLogDebug(kLogModule, "FITB: unknown picture format\n");
    return false;
  }
  aFacts->mStart = SourceTell(aHandle);
  if (aFacts->mStart < 0) return false;
  // A JPEG the parser does not read still gets FreeImage's header pass.
  if (!(aFacts->mFormat == FIF_JPEG && ReadJPEGFacts(aHandle, aFacts))) {
    if (aFacts->mFormat == FIF_GIF) {
      if (!ReadGIFFacts(aHandle, aFacts)) return false;
    } else if (!FreeImage_FIFSupportsNoPixels(aFacts->mFormat)) {
      // Its size is known only once it is decoded, which may take any memory: it is not decoded.
      yrLogWarning(kLogModule, "FITB: the size of a %s picture cannot be read before it is decoded\n",
                   FreeImage_GetFormatFromFIF(aFacts->mFormat) != nullptr ? FreeImage_GetFormatFromFIF(aFacts->mFormat) : "?");
      return false;
    } else if (!ReadHeaderFacts(aHandle, anIO, aFacts)) {
      return false;
    }
  }
  const uint64_t theWidth = aFacts->mWidth, theHeight = aFacts->mHeight;
  // The size follows from the picture's own size as its header states it, seen upright (the size the
  // resources announce, made from the size the parser read), whatever the scale it is decoded at.
  const bool fTurned = IsTurnedQuarter(aFacts->mOrientation);
  if (GetThumbnailFinalSize(&anInfo, fTurned ? aFacts->mHeight : aFacts->mWidth, fTurned ? aFacts->mWidth : aFacts->mHeight,
                            &aFacts->mThumbnailWidth, &aFacts->mThumbnailHeight))
    aFacts->mHint = std::max(aFacts->mThumbnailWidth, aFacts->mThumbnailHeight);
  uint64_t theScale = 1;
  if (aFacts->mFormat == FIF_JPEG) {
    theScale = JPEGDecodeScale(aFacts->mHint, theWidth, theHeight);
    PictureParserStream theStream(aHandle, aFacts->mStart);
    aFacts->mCoefficientBytes = JPEGCoefficientBytes(theStream);
  }
  // The decoded bitmap and its 32-bit copy.
  auto Count = [&](uint64_t aScale) {
    return ((theWidth + aScale - 1) / aScale) * ((theHeight + aScale - 1) / aScale) * (aFacts->mBytesPerPixel + 4) + aFacts->mCoefficientBytes;
  };
  const uint64_t thePixels = ((theWidth + theScale - 1) / theScale) * ((theHeight + theScale - 1) / theScale);
  if (thePixels > FreeImageThumbnailGenerator::kMaxSourcePixels) {
    yrLogWarning(kLogModule, "FITB: picture of %u x %u pixels is too large\n", aFacts->mWidth, aFacts->mHeight);
    return false;
  }
  aFacts->mDecodeBytes = Count(theScale);
  // Beyond the budget: a JPEG is decoded smaller still (down to an eighth, its hint lowered to match), the
  // thumbnail then scaled up from it; a photo that cannot be is made from its camera's own thumbnail where it
  // has one. Anything else is not decoded at all.
  if (aFacts->mFormat == FIF_JPEG && aFacts->mDecodeBytes > aBudget) {
    const uint64_t theShorter = std::min(theWidth, theHeight);
    for (uint64_t theSmaller = theScale * 2; theSmaller <= 8 && aFacts->mDecodeBytes > aBudget; theSmaller *= 2) {
      if (theShorter / theSmaller == 0) break;
      aFacts->mHint = static_cast<uint32_t>(theShorter / theSmaller);
      aFacts->mDecodeBytes = Count(theSmaller);
    }
  }
  if (aFacts->mDecodeBytes > aBudget) {
    if (aFacts->mOwnThumbnail != nullptr) {
      aFacts->mfFromOwnThumbnail = true;
      return true;
    }
    yrLogWarning(kLogModule, "FITB: picture of %u x %u pixels would take %llu MB to decode, more than the %llu MB thumbnails may take\n",
                 aFacts->mWidth, aFacts->mHeight, static_cast<unsigned long long>(aFacts->mDecodeBytes >> 20),
                 static_cast<unsigned long long>(aBudget >> 20));
    return false;
  }
  return true;
}

// The camera's own thumbnail, when it gives the same thumbnail as the picture (to a pixel: as large as
// asked, and of the picture's shape, not one with bars); else null.
FIBITMAP* UsableOwnThumbnail(const ThumbnailInfo& anInfo, const PictureFacts& aFacts, uint32_t aWidth, uint32_t aHeight) {
  FIBITMAP* theOwn = aFacts.mOwnThumbnail.get();
  if (theOwn == nullptr) return nullptr;
  const bool fTurned = IsTurnedQuarter(aFacts.mOrientation);
  const uint32_t theOwnWidth = FreeImage_GetWidth(theOwn), theOwnHeight = FreeImage_GetHeight(theOwn);
  uint32_t theWidth = 0, theHeight = 0;
  if (!GetThumbnailFinalSize(&anInfo, fTurned ? theOwnHeight : theOwnWidth, fTurned ? theOwnWidth : theOwnHeight, &theWidth,
                             &theHeight))
    return nullptr;
  const auto Near = [](uint32_t a, uint32_t b) { return a + 1 >= b && b + 1 >= a; };
  return Near(theWidth, aWidth) && Near(theHeight, aHeight) ? theOwn : nullptr;
}

// The picture's pixels, decoded at the smallest scale that still serves the request.
Bitmap DecodePixels(SourceHandle* aHandle, FreeImageIO* anIO, const PictureFacts& aFacts) {
  if (SourceSeek(aHandle, aFacts.mStart, SEEK_SET) != 0) return nullptr;
  aHandle->mfWatchEnd = true;
  Bitmap theBitmap(FreeImage_LoadFromHandle(aFacts.mFormat, anIO, aHandle, LoadFlags(aFacts.mHint)));
  if (theBitmap != nullptr && aHandle->mfPastEnd) {
    yrLogDebug(kLogModule, "FITB: picture is truncated\n");
    return nullptr;
  }
  if (theBitmap != nullptr && !FreeImage_HasPixels(theBitmap.get())) return nullptr;
  return theBitmap;
}

// How a stored picture is turned to be seen, by EXIF orientation: mirrored left to right first, then turned
// counter-clockwise by the angle.
struct Turn {
  bool mfMirror;
  int mAngle;
};
constexpr Turn kTurns[9] = {{false, 0},  {false, 0},  {true, 0},    {false, 180}, {true, 180},
                            {true, 90},  {false, 270}, {true, 270}, {false, 90}};

Bitmap Turned(Bitmap aBitmap, uint32_t anOrientation) {
  const Turn& theTurn = kTurns[anOrientation <= 8 ? anOrientation : 1];
  if (aBitmap == nullptr || (theTurn.mfMirror && !FreeImage_FlipHorizontal(aBitmap.get()))) return nullptr;
  return theTurn.mAngle == 0 ? std::move(aBitmap) : Bitmap(FreeImage_Rotate(aBitmap.get(), theTurn.mAngle));
}

// The fast rescale samples only the first 32 source pixels per destination pixel; a stronger reduction
// goes through FreeImage's filter so that the whole picture shows.
bool FastRescaleReaches(FIBITMAP* aBitmap, uint32_t aWidth, uint32_t aHeight) {
  return FreeImage_GetWidth(aBitmap) <= static_cast<uint64_t>(aWidth) * kFreeImageExt_RescaleFastMaxStep &&
         FreeImage_GetHeight(aBitmap) <= static_cast<uint64_t>(aHeight) * kFreeImageExt_RescaleFastMaxStep;
}

}  // namespace

FreeImageThumbnailGenerator::FreeImageThumbnailGenerator(const ThumbnailGate::Limits& aLimits)
    : yrThumbnailGenerator("FreeImage"), mGate(aLimits) {
  AddFreeImageUser();
}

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
    // A picture that could not be made is not read and decoded again at each ask (a TV asks again and again),
    // until its file changes.
    std::string theKey;
    const yrCString thePath = theStream->GetFilePath();
    int64_t theModified = 0;
    uint64_t theFileSize = 0;
    if (!thePath.IsEmpty() && yrDir::GetModifiedTimeAndSize(thePath.c_str(), &theModified, &theFileSize))
      theKey = std::string(thePath.c_str()) + '\n' + std::to_string(theModified) + '\n' + std::to_string(theFileSize) + '\n' +
               std::to_string(theStream->GetStreamSize());
    if (!theKey.empty() && HasFailed(theKey)) {
      yrLogDebug(kLogModule, "FITB: '%s' could not be made before; not tried again until it changes\n", thePath.c_str());
      return false;
    }
    const Outcome theOutcome = Make(*anInfo, theStream.get(), aFile);
    if (theOutcome == kPictureFailed && !theKey.empty()) RememberFailure(theKey);
    return theOutcome == kMade;
  } catch (...) {
    yrLogWarning(kLogModule, "FITB: picture could not be read\n");
    return false;
  }
}

bool FreeImageThumbnailGenerator::HasFailed(const std::string& aKey) const {
  std::lock_guard<std::mutex> theLock(mFailuresMutex);
  return mFailures.count(aKey) != 0;
}

void FreeImageThumbnailGenerator::RememberFailure(const std::string& aKey) {
  std::lock_guard<std::mutex> theLock(mFailuresMutex);
  if (!mFailures.insert(aKey).second) return;
  mFailureOrder.push_back(aKey);
  // The oldest is forgotten first: at worst it is tried once more.
  if (mFailureOrder.size() > kMaxFailuresKept) {
    mFailures.erase(mFailureOrder.front());
    mFailureOrder.pop_front();
  }
}

FreeImageThumbnailGenerator::Outcome FreeImageThumbnailGenerator::Make(const ThumbnailInfo& anInfo, yrStream* aStream, yrFile* aFile) {
  SourceHandle theHandle;
  theHandle.mStream = aStream;
  FreeImageRW_yrStream_Setup(&theHandle.mStreamIO);
  FreeImageIO theIO = {SourceRead, SourceWrite, SourceSeek, SourceTell};
  PictureFacts theFacts;
  if (!ReadFacts(anInfo, &theHandle, &theIO, mGate.GetLimits().mBytes, &theFacts)) return kPictureFailed;

  const bool fTurned = IsTurnedQuarter(theFacts.mOrientation);
  uint32_t theWidth = theFacts.mThumbnailWidth, theHeight = theFacts.mThumbnailHeight;
  FIBITMAP* theOwn = theFacts.mfFromOwnThumbnail ? theFacts.mOwnThumbnail.get()
                     : theWidth != 0                ? UsableOwnThumbnail(anInfo, theFacts, theWidth, theHeight)
                                                    : nullptr;

  // A camera's own thumbnail costs next to nothing; decoding a picture waits for its place.
  ThumbnailGate::Pass thePass;
  Bitmap thePicture;
  if (theOwn != nullptr) {
    thePicture.reset(FreeImage_ConvertTo32Bits(theOwn));
  } else {
    thePass = mGate.Enter(theFacts.mDecodeBytes);
    if (!thePass.IsHeld()) return kPictureFailed;
    Bitmap theDecoded = DecodePixels(&theHandle, &theIO, theFacts);
    if (theDecoded == nullptr) return kPictureFailed;
    if (theWidth == 0 && !GetThumbnailFinalSize(&anInfo, FreeImage_GetWidth(theDecoded.get()), FreeImage_GetHeight(theDecoded.get()),
                                                &theWidth, &theHeight))
      return kPictureFailed;
    thePicture.reset(FreeImage_ConvertTo32Bits(theDecoded.get()));
  }
  theFacts.mOwnThumbnail.reset();
  if (thePicture == nullptr || FreeImage_GetBPP(thePicture.get()) != 32) return kFailed;

  // Scaled as stored, then turned as it is seen.
  const uint32_t theStoredWidth = fTurned ? theHeight : theWidth, theStoredHeight = fTurned ? theWidth : theHeight;
  Bitmap theThumbnail(anInfo.mfFastRescale && FastRescaleReaches(thePicture.get(), theStoredWidth, theStoredHeight)
                          ? FreeImageExt_RescaleFast(thePicture.get(), theStoredWidth, theStoredHeight, FILTER_BILINEAR)
                          : FreeImage_Rescale(thePicture.get(), theStoredWidth, theStoredHeight, FILTER_BILINEAR));
  thePicture.reset();
  theThumbnail = Turned(std::move(theThumbnail), theFacts.mOrientation);
  if (theThumbnail == nullptr) return kFailed;
  if (anInfo.mfParentalLocked) BlurImage(theThumbnail.get(), 10);
  return SaveThumbnail(theThumbnail.get(), aFile, &anInfo) ? kMade : kFailed;
}

void FreeImageThumbnailGenerator::BlurImage(FIBITMAP* /*aBitmap*/, double /*aRadius*/) {}

bool FreeImageThumbnailGenerator::SaveThumbnail(FIBITMAP* aBitmap, yrFile* aFile, const ThumbnailInfo* anInfo) {
  if (aBitmap == nullptr) {
    yrLogWarning(kLogModule, "FITB: Unable to convert image to 24 bits\n");
    return false;
  }
  if (aFile == nullptr || anInfo == nullptr) return false;
  // A thumbnail is a picture of its own: no EXIF (an orientation would turn it again, and the camera's
  // own data has no place in it), no comments, no XMP. Its colour profile stays.
  for (int theModel = FIMD_COMMENTS; theModel <= FIMD_EXIF_RAW; ++theModel)
    FreeImage_SetMetadata(static_cast<FREE_IMAGE_MDMODEL>(theModel), aBitmap, nullptr, nullptr);
  FreeImage_SetThumbnail(aBitmap, nullptr);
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
