// The FreeImage thumbnail generator over real pictures made here, the handle adapters on files and
// streams, and the fast rescale.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FreeImageExt.h"
#include "FreeImageRW.h"
#include "FreeImageThumbnailGenerator.h"
#include "fixtures/LargePictures.h"
#include "yrFile.h"
#include "yrFileStream.h"
#include "yrLog.h"
#include "yrMemory.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Unloader {
  void operator()(FIBITMAP* aBitmap) const { FreeImage_Unload(aBitmap); }
};
using Bitmap = std::unique_ptr<FIBITMAP, Unloader>;

std::string ReadBytes(const fs::path& aPath) {
  std::ifstream theFile(aPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(theFile), {});
}
void WriteBytes(const fs::path& aPath, const std::string& aBytes) { std::ofstream(aPath, std::ios::binary) << aBytes; }

// Left half red, right half blue: a crop, a flip or a partial sampling shows in the corners.
Bitmap TwoColours(unsigned aWidth, unsigned aHeight, unsigned aBPP = 24) {
  Bitmap theBitmap(FreeImage_Allocate(aWidth, aHeight, aBPP));
  for (unsigned y = 0; y < aHeight; ++y)
    for (unsigned x = 0; x < aWidth; ++x) {
      RGBQUAD theColour = {};
      if (x < aWidth / 2) theColour.rgbRed = 255; else theColour.rgbBlue = 255;
      theColour.rgbReserved = 255;
      FreeImage_SetPixelColor(theBitmap.get(), x, y, &theColour);
    }
  return theBitmap;
}

RGBQUAD PixelAt(FIBITMAP* aBitmap, unsigned x, unsigned y) {
  RGBQUAD theColour = {};
  EXPECT_TRUE(FreeImage_GetPixelColor(aBitmap, x, y, &theColour));
  return theColour;
}

bool IsRed(const RGBQUAD& c) { return c.rgbRed > 200 && c.rgbBlue < 60; }
bool IsBlue(const RGBQUAD& c) { return c.rgbBlue > 200 && c.rgbRed < 60; }

class ThumbnailTest : public ::testing::Test {
protected:
  void SetUp() override {
    mDir = fs::temp_directory_path() / ("fithumb_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(mDir);
    fs::create_directories(mDir);
  }
  void TearDown() override { fs::remove_all(mDir); }

  fs::path Save(FIBITMAP* aBitmap, FREE_IMAGE_FORMAT aFormat, const char* aName) {
    fs::path thePath = mDir / aName;
    EXPECT_TRUE(FreeImage_Save(aFormat, aBitmap, thePath.c_str(), 0));
    return thePath;
  }
  // Runs the generator into a file; the thumbnail's bytes, or "" when it failed.
  bool Build(const ThumbnailInfo& anInfo, const fs::path& aPicture, const char* aMimeType, std::string* aBytes) {
    yrFileThumbnailSource theSource(aMimeType, yrPathName(aPicture.c_str()));
    const fs::path theOut = mDir / "thumb.out";
    fs::remove(theOut);
    yrFile theFile;
    EXPECT_TRUE(theFile.Create(theOut.c_str()) && theFile.Open(theOut.c_str(), yrFile::kOpenRead | yrFile::kOpenWrite));
    bool fBuilt = mGenerator.BuildThumbnail(&anInfo, &theSource, &theFile);
    theFile.Close();
    *aBytes = ReadBytes(theOut);
    return fBuilt;
  }
  static Bitmap Decode(const std::string& aBytes, FREE_IMAGE_FORMAT* aFormat) {
    FIMEMORY* theMemory = FreeImage_OpenMemory(reinterpret_cast<BYTE*>(const_cast<char*>(aBytes.data())),
                                               static_cast<DWORD>(aBytes.size()));
    *aFormat = FreeImage_GetFileTypeFromMemory(theMemory);
    Bitmap theBitmap(FreeImage_LoadFromMemory(*aFormat, theMemory));
    FreeImage_CloseMemory(theMemory);
    return theBitmap;
  }

  fs::path mDir;
  FreeImageThumbnailGenerator mGenerator;
};

TEST_F(ThumbnailTest, ConvertibleTypes) {
  EXPECT_EQ(3u, mGenerator.CanConvert("IMAGE/png"));
  EXPECT_EQ(3u, mGenerator.CanConvert("image/jpeg"));
  EXPECT_EQ(0u, mGenerator.CanConvert("video/mp4"));
  EXPECT_EQ(0u, mGenerator.CanConvert(""));
  EXPECT_EQ("FreeImage", mGenerator.GetName());
}

TEST_F(ThumbnailTest, PicturesOfEachFormatBecomeThumbnailsOfTheAskedKind) {
  struct Case {
    FREE_IMAGE_FORMAT mSource;
    const char* mMimeType;
    unsigned mWidth, mHeight;
    uint32_t mKind;
    bool mfFast;
    uint32_t mBoxWidth, mBoxHeight;  // asked as maxima
    FREE_IMAGE_FORMAT mOut;
    unsigned mOutWidth, mOutHeight;
  } const kCases[] = {
      {FIF_JPEG, "image/jpeg", 400, 200, 1, false, 160, 160, FIF_JPEG, 160, 80},
      {FIF_JPEG, "image/jpeg", 2000, 1000, 2, true, 160, 160, FIF_PNG, 160, 80},  // decoded at a reduced scale
      {FIF_PNG, "image/png", 300, 600, 3, false, 160, 160, FIF_PNG, 80, 160},
      {FIF_PNG, "image/png", 300, 600, 1, true, 100, 300, FIF_JPEG, 100, 200},
      {FIF_BMP, "image/bmp", 640, 480, 2, false, 0, 0, FIF_PNG, 160, 120},
      {FIF_BMP, "image/bmp", 640, 480, 1, true, 64, 64, FIF_JPEG, 64, 48},
      {FIF_PNG, "image/png", 40, 20, 3, false, 160, 160, FIF_PNG, 40, 20},  // never blown up
      // Wider than a signed 16-bit count and far beyond the fast rescale's stride: the whole row shows.
      {FIF_PNG, "image/png", 40000, 16, 3, true, 160, 160, FIF_PNG, 160, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.mWidth) + "x" + std::to_string(c.mHeight) + " kind " + std::to_string(c.mKind) +
                 (c.mfFast ? " fast" : ""));
    Bitmap thePicture = TwoColours(c.mWidth, c.mHeight);
    const fs::path thePath = Save(thePicture.get(), c.mSource, "picture");
    ThumbnailInfo theInfo;
    theInfo.mWidthMax = c.mBoxWidth;
    theInfo.mHeightMax = c.mBoxHeight;
    theInfo.mThumbnailID = c.mKind;
    theInfo.mfFastRescale = c.mfFast;
    std::string theBytes;
    ASSERT_TRUE(Build(theInfo, thePath, c.mMimeType, &theBytes));
    FREE_IMAGE_FORMAT theFormat;
    Bitmap theThumbnail = Decode(theBytes, &theFormat);
    ASSERT_TRUE(theThumbnail != nullptr);
    EXPECT_EQ(c.mOut, theFormat);
    EXPECT_EQ(c.mOutWidth, FreeImage_GetWidth(theThumbnail.get()));
    EXPECT_EQ(c.mOutHeight, FreeImage_GetHeight(theThumbnail.get()));
    const unsigned w = FreeImage_GetWidth(theThumbnail.get()), h = FreeImage_GetHeight(theThumbnail.get());
    EXPECT_TRUE(IsRed(PixelAt(theThumbnail.get(), 0, 0)));
    EXPECT_TRUE(IsBlue(PixelAt(theThumbnail.get(), w - 1, h - 1)));
  }
}

TEST_F(ThumbnailTest, ParentalLockAndKinds) {
  Bitmap thePicture = TwoColours(200, 100);
  const fs::path thePath = Save(thePicture.get(), FIF_PNG, "p.png");
  ThumbnailInfo theInfo;
  theInfo.mThumbnailID = 2;
  std::string theOpen, theLocked;
  ASSERT_TRUE(Build(theInfo, thePath, "image/png", &theOpen));
  theInfo.mfParentalLocked = true;
  ASSERT_TRUE(Build(theInfo, thePath, "image/png", &theLocked));
  EXPECT_EQ(theOpen, theLocked);

  // No kind asked: reported, and no thumbnail.
  theInfo.mThumbnailID = 0;
  const unsigned theAsserts = yrAssert_GetCount();
  std::string theNone;
  EXPECT_FALSE(Build(theInfo, thePath, "image/png", &theNone));
  EXPECT_EQ(theAsserts + 1, yrAssert_GetCount());
  EXPECT_FALSE(mGenerator.SaveThumbnail(nullptr, nullptr, &theInfo));
}

TEST_F(ThumbnailTest, CorruptAndTruncatedPicturesFail) {
  Bitmap thePicture = TwoColours(256, 256);
  std::vector<std::pair<std::string, std::string>> theInputs;  // name, bytes
  for (auto [theFormat, theName] : {std::pair<FREE_IMAGE_FORMAT, const char*>{FIF_JPEG, "jpg"}, {FIF_PNG, "png"}, {FIF_BMP, "bmp"}}) {
    const std::string theBytes = ReadBytes(Save(thePicture.get(), theFormat, theName));
    theInputs.push_back({std::string(theName) + " half", theBytes.substr(0, theBytes.size() / 2)});
    theInputs.push_back({std::string(theName) + " header", theBytes.substr(0, 40)});
    std::string theScrambled = theBytes;
    for (size_t i = 20; i < theScrambled.size(); i += 7) theScrambled[i] = static_cast<char>(theScrambled[i] ^ 0x5A);
    theInputs.push_back({std::string(theName) + " scrambled", theScrambled});
  }
  theInputs.push_back({"empty", ""});
  theInputs.push_back({"text", "this is not a picture at all"});
  ThumbnailInfo theInfo;
  theInfo.mThumbnailID = 1;
  for (const auto& [theName, theBytes] : theInputs) {
    SCOPED_TRACE(theName);
    WriteBytes(mDir / "bad", theBytes);
    std::string theOut;
    if (theName.find("scrambled") != std::string::npos) {
      // Scrambled pixel data may still decode to some picture; it must not crash or leak either way.
      Build(theInfo, mDir / "bad", "image/jpeg", &theOut);
      continue;
    }
    EXPECT_FALSE(Build(theInfo, mDir / "bad", "image/jpeg", &theOut));
  }
  // A missing source gives no stream.
  std::string theOut;
  EXPECT_FALSE(Build(theInfo, mDir / "missing.jpg", "image/jpeg", &theOut));
}

// Four colours, one to a quadrant, in the order top left, top right, bottom left, bottom right as the
// picture is seen (FreeImage counts rows from the bottom).
Bitmap Quadrants(unsigned aWidth, unsigned aHeight, const RGBQUAD (&aColours)[4]) {
  Bitmap theBitmap(FreeImage_Allocate(aWidth, aHeight, 24));
  for (unsigned y = 0; y < aHeight; ++y)
    for (unsigned x = 0; x < aWidth; ++x) {
      RGBQUAD theColour = aColours[(y < aHeight / 2 ? 0 : 2) + (x < aWidth / 2 ? 0 : 1)];
      FreeImage_SetPixelColor(theBitmap.get(), x, aHeight - 1 - y, &theColour);
    }
  return theBitmap;
}

constexpr RGBQUAD kPhotoColours[4] = {{0, 0, 255, 0}, {0, 255, 0, 0}, {255, 0, 0, 0}, {255, 255, 255, 0}};
constexpr RGBQUAD kOwnThumbnailColours[4] = {{255, 255, 0, 0}, {255, 0, 255, 0}, {0, 255, 255, 0}, {0, 0, 0, 0}};

// Index into aColours of the colour nearest the middle of each quadrant as seen (top left first).
std::vector<int> SeenQuadrants(FIBITMAP* aBitmap, const RGBQUAD (&aColours)[4]) {
  const unsigned w = FreeImage_GetWidth(aBitmap), h = FreeImage_GetHeight(aBitmap);
  std::vector<int> theSeen;
  for (unsigned y : {h / 4, 3 * h / 4})
    for (unsigned x : {w / 4, 3 * w / 4}) {
      const RGBQUAD c = PixelAt(aBitmap, x, h - 1 - y);
      int theBest = -1, theDistance = 1 << 30;
      for (int i = 0; i < 4; ++i) {
        const int dr = c.rgbRed - aColours[i].rgbRed, dg = c.rgbGreen - aColours[i].rgbGreen, db = c.rgbBlue - aColours[i].rgbBlue;
        if (dr * dr + dg * dg + db * db < theDistance) theDistance = dr * dr + dg * dg + db * db, theBest = i;
      }
      theSeen.push_back(theDistance < 3 * 60 * 60 ? theBest : -1);
    }
  return theSeen;
}

std::string EncodedJPEG(FIBITMAP* aBitmap, int aFlags = JPEG_QUALITYSUPERB) {
  FIMEMORY* theMemory = FreeImage_OpenMemory();
  EXPECT_TRUE(FreeImage_SaveToMemory(FIF_JPEG, aBitmap, theMemory, aFlags));
  BYTE* theData = nullptr;
  DWORD theSize = 0;
  FreeImage_AcquireMemory(theMemory, &theData, &theSize);
  std::string theBytes(reinterpret_cast<char*>(theData), theSize);
  FreeImage_CloseMemory(theMemory);
  return theBytes;
}

// A camera's EXIF block (APP1 segment, little-endian TIFF): the camera's name and the orientation in IFD0;
// with a thumbnail, IFD1 points at it as the camera stores its own small picture.
std::string ExifSegment(uint16_t anOrientation, const std::string& aThumbnail) {
  std::string t("II*\0\x08\0\0\0", 8);
  const auto U16 = [&t](uint32_t v) { t += static_cast<char>(v & 0xFF); t += static_cast<char>((v >> 8) & 0xFF); };
  const auto U32 = [&](uint32_t v) { U16(v & 0xFFFF); U16(v >> 16); };
  const uint32_t kMake = 8 + 2 + 2 * 12 + 4, kIFD1 = kMake + 8, kThumbnail = kIFD1 + 2 + 3 * 12 + 4;
  U16(2);
  U16(0x010F), U16(2), U32(8), U32(kMake);                    // Make
  U16(0x0112), U16(3), U32(1), U16(anOrientation), U16(0);    // Orientation
  U32(aThumbnail.empty() ? 0 : kIFD1);
  t += std::string("TestCam\0", 8);
  if (!aThumbnail.empty()) {
    U16(3);
    U16(0x0103), U16(3), U32(1), U16(6), U16(0);                                  // Compression: JPEG
    U16(0x0201), U16(4), U32(1), U32(kThumbnail);                                 // JPEGInterchangeFormat
    U16(0x0202), U16(4), U32(1), U32(static_cast<uint32_t>(aThumbnail.size()));  // its length
    U32(0);
    t += aThumbnail;
  }
  const std::string thePayload = std::string("Exif\0\0", 6) + t;
  const size_t theLength = thePayload.size() + 2;
  EXPECT_LT(theLength, 65536u);
  return std::string("\xFF\xE1", 2) + static_cast<char>(theLength >> 8) + static_cast<char>(theLength & 0xFF) + thePayload;
}

// A camera photo: the picture, stored as the sensor saw it, with its EXIF block first.
std::string CameraPhoto(FIBITMAP* aPicture, uint16_t anOrientation, const std::string& aThumbnail = "",
                        int aFlags = JPEG_QUALITYSUPERB) {
  const std::string theJPEG = EncodedJPEG(aPicture, aFlags);
  return theJPEG.substr(0, 2) + ExifSegment(anOrientation, aThumbnail) + theJPEG.substr(2);
}

// The markers of a JPEG's segments before its picture data.
std::vector<int> JPEGMarkers(const std::string& aBytes) {
  std::vector<int> theMarkers;
  for (size_t p = 2; p + 4 <= aBytes.size() && static_cast<unsigned char>(aBytes[p]) == 0xFF;) {
    const int theMarker = static_cast<unsigned char>(aBytes[p + 1]);
    theMarkers.push_back(theMarker);
    if (theMarker == 0xDA) break;
    p += 2 + (static_cast<unsigned char>(aBytes[p + 2]) << 8) + static_cast<unsigned char>(aBytes[p + 3]);
  }
  return theMarkers;
}

// The chunk types of a PNG.
std::vector<std::string> PNGChunks(const std::string& aBytes) {
  std::vector<std::string> theChunks;
  for (size_t p = 8; p + 8 <= aBytes.size();) {
    const size_t theLength = (static_cast<size_t>(static_cast<unsigned char>(aBytes[p])) << 24) |
                             (static_cast<unsigned char>(aBytes[p + 1]) << 16) |
                             (static_cast<unsigned char>(aBytes[p + 2]) << 8) | static_cast<unsigned char>(aBytes[p + 3]);
    theChunks.push_back(aBytes.substr(p + 4, 4));
    p += 12 + theLength;
  }
  return theChunks;
}

// What a viewer that honours EXIF reads of a thumbnail: the picture turned as its orientation says (none
// when it has no EXIF block), and whether it holds any of its source's metadata.
struct ThumbnailFacts {
  Bitmap mPicture;
  FREE_IMAGE_FORMAT mFormat = FIF_UNKNOWN;
  unsigned mOrientation = 1;
  bool mfMetadata = false;
};

ThumbnailFacts ReadThumbnail(const std::string& aBytes) {
  ThumbnailFacts theFacts;
  FIMEMORY* theMemory = FreeImage_OpenMemory(reinterpret_cast<BYTE*>(const_cast<char*>(aBytes.data())),
                                             static_cast<DWORD>(aBytes.size()));
  theFacts.mFormat = FreeImage_GetFileTypeFromMemory(theMemory);
  theFacts.mPicture.reset(FreeImage_LoadFromMemory(theFacts.mFormat, theMemory));
  FreeImage_CloseMemory(theMemory);
  FITAG* theTag = nullptr;
  if (theFacts.mPicture != nullptr &&
      FreeImage_GetMetadata(FIMD_EXIF_MAIN, theFacts.mPicture.get(), "Orientation", &theTag) && theTag != nullptr &&
      FreeImage_GetTagType(theTag) == FIDT_SHORT)
    theFacts.mOrientation = *static_cast<const WORD*>(FreeImage_GetTagValue(theTag));
  if (theFacts.mFormat == FIF_JPEG) {
    for (int theMarker : JPEGMarkers(aBytes))  // APP1 (EXIF, XMP) to APP15 but APP2 (colour profile), comments
      if ((theMarker >= 0xE1 && theMarker <= 0xEF && theMarker != 0xE2) || theMarker == 0xFE) theFacts.mfMetadata = true;
  } else {
    for (const std::string& theChunk : PNGChunks(aBytes))
      if (theChunk == "tEXt" || theChunk == "zTXt" || theChunk == "iTXt" || theChunk == "eXIf") theFacts.mfMetadata = true;
  }
  return theFacts;
}

// Quadrant order (top left, top right, bottom left, bottom right) of the stored picture that a viewer shows
// in each quadrant, for EXIF orientations 1 to 8.
constexpr int kSeenAs[9][4] = {{}, {0, 1, 2, 3}, {1, 0, 3, 2}, {3, 2, 1, 0}, {2, 3, 0, 1},
                               {0, 2, 1, 3}, {2, 0, 3, 1}, {3, 1, 2, 0}, {1, 3, 0, 2}};

// A photo taken on its side (or mirrored) gets a thumbnail that stands as the photo is seen, with no
// orientation of its own to turn it again and none of the camera's metadata.
TEST_F(ThumbnailTest, TurnedPhotosThumbnailsStandUprightWithoutMetadata) {
  Bitmap thePicture = Quadrants(640, 480, kPhotoColours);
  for (uint16_t theOrientation = 1; theOrientation <= 8; ++theOrientation) {
    for (uint32_t theKind : {kThumbnailJPEG, kThumbnailPNG}) {
      SCOPED_TRACE("orientation " + std::to_string(theOrientation) + " kind " + std::to_string(theKind));
      WriteBytes(mDir / "photo.jpg", CameraPhoto(thePicture.get(), theOrientation));
      ThumbnailInfo theInfo;
      theInfo.mThumbnailID = theKind;
      theInfo.mfFastRescale = theKind == kThumbnailPNG;  // both ways of scaling
      std::string theBytes;
      ASSERT_TRUE(Build(theInfo, mDir / "photo.jpg", "image/jpeg", &theBytes));
      const ThumbnailFacts theFacts = ReadThumbnail(theBytes);
      ASSERT_TRUE(theFacts.mPicture != nullptr);
      const bool fTurned = theOrientation >= 5;
      EXPECT_EQ(fTurned ? 120u : 160u, FreeImage_GetWidth(theFacts.mPicture.get()));
      EXPECT_EQ(fTurned ? 160u : 120u, FreeImage_GetHeight(theFacts.mPicture.get()));
      EXPECT_EQ(std::vector<int>(std::begin(kSeenAs[theOrientation]), std::end(kSeenAs[theOrientation])),
                SeenQuadrants(theFacts.mPicture.get(), kPhotoColours));
      EXPECT_EQ(1u, theFacts.mOrientation);
      EXPECT_FALSE(theFacts.mfMetadata);
    }
  }
}

// The camera's own small picture stands for the photo when it is at least as large as the thumbnail asked
// and of the photo's shape (not one with bars above and below); turned as the photo is; the thumbnail
// keeps the size figured from the photo, the size its resource states.
TEST_F(ThumbnailTest, APhotosOwnThumbnailServesWhenItIsLargeEnough) {
  struct Case {
    unsigned mWidth, mHeight;            // the photo as stored
    unsigned mOwnWidth, mOwnHeight;      // the camera's thumbnail as stored; 0: none
    uint16_t mOrientation;
    uint32_t mBox;                       // asked as maxima
    uint32_t mKind;
    bool mfOwn;                          // made from the camera's thumbnail
    unsigned mOutWidth, mOutHeight;
  } const kCases[] = {
      {640, 480, 160, 120, 1, 160, kThumbnailJPEG, true, 160, 120},
      {640, 480, 160, 120, 6, 160, kThumbnailJPEG, true, 120, 160},
      {640, 480, 160, 120, 8, 160, kThumbnailPNG, true, 120, 160},
      {640, 480, 160, 120, 3, 100, kThumbnailJPEG, true, 100, 75},
      {600, 400, 160, 106, 1, 160, kThumbnailJPEG, true, 160, 107},   // a row short of the photo's shape
      {640, 480, 160, 120, 1, 320, kThumbnailJPEG, false, 320, 240},  // too small for what is asked
      {640, 480, 80, 60, 6, 160, kThumbnailJPEG, false, 120, 160},
      {600, 400, 160, 120, 1, 160, kThumbnailJPEG, false, 160, 107},  // bars: another shape
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.mWidth) + "x" + std::to_string(c.mHeight) + " with " + std::to_string(c.mOwnWidth) + "x" +
                 std::to_string(c.mOwnHeight) + " orientation " + std::to_string(c.mOrientation) + " box " +
                 std::to_string(c.mBox));
    Bitmap thePicture = Quadrants(c.mWidth, c.mHeight, kPhotoColours);
    Bitmap theOwn = Quadrants(c.mOwnWidth, c.mOwnHeight, kOwnThumbnailColours);
    WriteBytes(mDir / "photo.jpg", CameraPhoto(thePicture.get(), c.mOrientation, EncodedJPEG(theOwn.get())));
    ThumbnailInfo theInfo;
    theInfo.mThumbnailID = c.mKind;
    theInfo.mWidthMax = theInfo.mHeightMax = c.mBox;
    std::string theBytes;
    ASSERT_TRUE(Build(theInfo, mDir / "photo.jpg", "image/jpeg", &theBytes));
    const ThumbnailFacts theFacts = ReadThumbnail(theBytes);
    ASSERT_TRUE(theFacts.mPicture != nullptr);
    EXPECT_EQ(c.mOutWidth, FreeImage_GetWidth(theFacts.mPicture.get()));
    EXPECT_EQ(c.mOutHeight, FreeImage_GetHeight(theFacts.mPicture.get()));
    EXPECT_EQ(std::vector<int>(std::begin(kSeenAs[c.mOrientation]), std::end(kSeenAs[c.mOrientation])),
              SeenQuadrants(theFacts.mPicture.get(), c.mfOwn ? kOwnThumbnailColours : kPhotoColours));
    EXPECT_EQ(1u, theFacts.mOrientation);
    EXPECT_FALSE(theFacts.mfMetadata);
  }
}

// A picture in memory whose stream counts the bytes read from it.
class CountedSource : public yrThumbnailSource {
public:
  explicit CountedSource(const std::string& aBytes) : yrThumbnailSource("image/jpeg"), mBytes(aBytes) {}
  bool Exists() const override { return true; }
  yrStream* GetStream(const ThumbnailInfo*) const override {
    uint8_t* theCopy = static_cast<uint8_t*>(yrMalloc(mBytes.size()));
    memcpy(theCopy, mBytes.data(), mBytes.size());
    return new Stream(theCopy, mBytes.size(), &mRead);
  }
  mutable size_t mRead = 0;

private:
  class Stream : public yrMemoryStream {
  public:
    Stream(uint8_t* aBytes, size_t aLength, size_t* aRead) : yrMemoryStream(aBytes, aLength, "image/jpeg"), mRead(aRead) {}
    yrStreamingStatus PullGet(uint8_t* aBuffer, uint32_t* aSize, bool afExact) override {
      const yrStreamingStatus theStatus = yrMemoryStream::PullGet(aBuffer, aSize, afExact);
      *mRead += *aSize;
      return theStatus;
    }

  private:
    size_t* mRead;
  };
  std::string mBytes;
};

// A photo is read once to make its thumbnail, whether its scans come all at once or one after the other
// (progressive): the size, orientation and camera's thumbnail come from its header alone.
TEST_F(ThumbnailTest, APhotoIsReadOnce) {
  // Grain, as a camera's sensor gives: the picture data is most of the file.
  Bitmap thePicture = Quadrants(1600, 1200, kPhotoColours);
  uint32_t theRandom = 59;
  for (unsigned y = 0; y < 1200; ++y) {
    BYTE* theRow = FreeImage_GetScanLine(thePicture.get(), y);
    for (unsigned i = 0; i < 1600 * 3; ++i) {
      theRandom = theRandom * 1664525u + 1013904223u;
      const int theGrain = static_cast<int>(theRandom >> 26) - 32;
      theRow[i] = static_cast<BYTE>(std::min(255, std::max(0, theRow[i] + theGrain)));
    }
  }
  for (const int theFlags : {0, JPEG_PROGRESSIVE}) {
    SCOPED_TRACE(theFlags == 0 ? "baseline" : "progressive");
    FIMEMORY* theMemory = FreeImage_OpenMemory();
    ASSERT_TRUE(FreeImage_SaveToMemory(FIF_JPEG, thePicture.get(), theMemory, theFlags | JPEG_QUALITYSUPERB));
    BYTE* theData = nullptr;
    DWORD theSize = 0;
    FreeImage_AcquireMemory(theMemory, &theData, &theSize);
    const std::string theJPEG(reinterpret_cast<char*>(theData), theSize);
    FreeImage_CloseMemory(theMemory);
    const std::string thePhoto = theJPEG.substr(0, 2) + ExifSegment(6, "") + theJPEG.substr(2);
    CountedSource theSource(thePhoto);
    ThumbnailInfo theInfo;
    theInfo.mThumbnailID = kThumbnailJPEG;
    const fs::path theOut = mDir / "thumb.out";
    yrFile theFile;
    ASSERT_TRUE(theFile.Create(theOut.c_str()) && theFile.Open(theOut.c_str(), yrFile::kOpenRead | yrFile::kOpenWrite));
    ASSERT_TRUE(mGenerator.BuildThumbnail(&theInfo, &theSource, &theFile));
    theFile.Close();
    EXPECT_GT(thePhoto.size(), 500000u);
    EXPECT_LE(theSource.mRead, thePhoto.size() + thePhoto.size() / 10) << thePhoto.size() << " bytes";
    const ThumbnailFacts theFacts = ReadThumbnail(ReadBytes(theOut));
    ASSERT_TRUE(theFacts.mPicture != nullptr);
    EXPECT_EQ(std::vector<int>(std::begin(kSeenAs[6]), std::end(kSeenAs[6])), SeenQuadrants(theFacts.mPicture.get(), kPhotoColours));
  }
}

// A generator whose thumbnails, once made, wait to be let go before they are saved: how many are being made
// at once shows.
class HeldGenerator : public FreeImageThumbnailGenerator {
public:
  using FreeImageThumbnailGenerator::FreeImageThumbnailGenerator;
  bool SaveThumbnail(FIBITMAP* aBitmap, yrFile* aFile, const ThumbnailInfo* anInfo) override {
    {
      std::unique_lock<std::mutex> theLock(mMutex);
      ++mInside;
      mMost = std::max(mMost, mInside);
      mChanged.notify_all();
      mChanged.wait_for(theLock, std::chrono::seconds(20), [this] { return mfLetGo; });
      --mInside;
    }
    return FreeImageThumbnailGenerator::SaveThumbnail(aBitmap, aFile, anInfo);
  }
  bool InsideTogether(uint32_t n) {
    std::unique_lock<std::mutex> theLock(mMutex);
    return mChanged.wait_for(theLock, std::chrono::seconds(20), [&] { return mInside >= n; });
  }
  void LetGo() {
    std::lock_guard<std::mutex> theLock(mMutex);
    mfLetGo = true;
    mChanged.notify_all();
  }
  uint32_t Most() {
    std::lock_guard<std::mutex> theLock(mMutex);
    return mMost;
  }

private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  uint32_t mInside = 0, mMost = 0;
  bool mfLetGo = false;
};

// Thumbnails asked from several threads at once are made side by side, as many at once as the gate lets
// in; the next one waits for a place, then is made too.
TEST_F(ThumbnailTest, ThumbnailsAskedAtOnceAreMadeAtOnce) {
  Bitmap thePicture = Quadrants(640, 480, kPhotoColours);
  WriteBytes(mDir / "photo.jpg", CameraPhoto(thePicture.get(), 6));
  for (uint32_t theCount : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(theCount) + " at once");
    HeldGenerator theGenerator(ThumbnailGate::Limits{theCount, 1ull << 30});
    std::vector<std::thread> theThreads;
    std::vector<int> theBuilt(theCount + 1, 0);
    for (uint32_t i = 0; i <= theCount; ++i) {
      theThreads.emplace_back([&, i] {
        const fs::path theOut = mDir / ("thumb" + std::to_string(i));
        yrFile theFile;
        if (!theFile.Create(theOut.c_str()) || !theFile.Open(theOut.c_str(), yrFile::kOpenRead | yrFile::kOpenWrite)) return;
        yrFileThumbnailSource theSource("image/jpeg", yrPathName((mDir / "photo.jpg").c_str()));
        ThumbnailInfo theInfo;
        theInfo.mThumbnailID = kThumbnailJPEG;
        theBuilt[i] = theGenerator.BuildThumbnail(&theInfo, &theSource, &theFile) ? 1 : 0;
      });
    }
    EXPECT_TRUE(theGenerator.InsideTogether(theCount));
    // The one more waits at the gate, not beside them.
    const auto theEnd = Clock::now() + std::chrono::seconds(20);
    while (theGenerator.GetGate().GetWaiting() != 1 && Clock::now() < theEnd) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(1u, theGenerator.GetGate().GetWaiting());
    EXPECT_EQ(theCount, theGenerator.GetGate().GetInside());
    theGenerator.LetGo();
    for (std::thread& theThread : theThreads) theThread.join();
    EXPECT_EQ(theCount, theGenerator.Most());
    EXPECT_EQ(std::vector<int>(theCount + 1, 1), theBuilt);
  }
}

// The gate's memory budget counts what each picture's decoding takes: a progressive JPEG's whole buffer of
// coefficients (two of these 1600 x 1200 ones, about 6 MB each, do not fit in 8 MB together), a baseline one
// only its picture at the reduced scale it is decoded at (two fit).
TEST_F(ThumbnailTest, TheMemoryBudgetCountsWhatEachDecodingTakes) {
  Bitmap thePicture = Quadrants(1600, 1200, kPhotoColours);
  for (const int theFlags : {0, JPEG_PROGRESSIVE}) {
    const bool fProgressive = theFlags != 0;
    SCOPED_TRACE(fProgressive ? "progressive" : "baseline");
    const fs::path thePath = mDir / "photo.jpg";
    ASSERT_TRUE(FreeImage_Save(FIF_JPEG, thePicture.get(), thePath.c_str(), theFlags | JPEG_QUALITYGOOD));
    HeldGenerator theGenerator(ThumbnailGate::Limits{4, 8u << 20});
    std::vector<std::thread> theThreads;
    for (int i = 0; i < 2; ++i) {
      theThreads.emplace_back([&, i] {
        const fs::path theOut = mDir / ("thumb" + std::to_string(i));
        yrFile theFile;
        if (!theFile.Create(theOut.c_str()) || !theFile.Open(theOut.c_str(), yrFile::kOpenRead | yrFile::kOpenWrite)) return;
        yrFileThumbnailSource theSource("image/jpeg", yrPathName(thePath.c_str()));
        ThumbnailInfo theInfo;
        theInfo.mThumbnailID = kThumbnailJPEG;
        EXPECT_TRUE(theGenerator.BuildThumbnail(&theInfo, &theSource, &theFile));
      });
    }
    if (fProgressive) {
      EXPECT_TRUE(theGenerator.InsideTogether(1));
      const auto theEnd = Clock::now() + std::chrono::seconds(20);
      while (theGenerator.GetGate().GetWaiting() != 1 && Clock::now() < theEnd) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      EXPECT_EQ(1u, theGenerator.GetGate().GetWaiting());
    } else {
      EXPECT_TRUE(theGenerator.InsideTogether(2));
    }
    theGenerator.LetGo();
    for (std::thread& theThread : theThreads) theThread.join();
    EXPECT_EQ(fProgressive ? 1u : 2u, theGenerator.Most());
  }
}

uint32_t CRC32(const std::string& aBytes) {
  uint32_t theCRC = 0xFFFFFFFF;
  for (unsigned char c : aBytes) {
    theCRC ^= c;
    for (int k = 0; k < 8; ++k) theCRC = (theCRC >> 1) ^ (0xEDB88320 & (0 - (theCRC & 1)));
  }
  return ~theCRC;
}

void LogSink(int, int, const char*, int, const char* aText, void* aUser) {
  static_cast<std::vector<std::string>*>(aUser)->push_back(aText);
}

// A picture whose header claims far more pixels than memory holds is refused before it is decoded.
TEST_F(ThumbnailTest, HugePictureRefusedFromItsHeader) {
  Bitmap thePicture = TwoColours(2, 2);
  std::string thePNG = ReadBytes(Save(thePicture.get(), FIF_PNG, "small.png"));
  ASSERT_EQ("IHDR", thePNG.substr(12, 4));
  const std::string theSize("\0\0\x75\x30\0\0\x75\x30", 8);  // 30000 x 30000
  thePNG.replace(16, 8, theSize);
  const uint32_t theCRC = CRC32(thePNG.substr(12, 17));
  for (int i = 0; i < 4; ++i) thePNG[29 + i] = static_cast<char>(theCRC >> (24 - 8 * i));
  WriteBytes(mDir / "huge.png", thePNG);
  std::vector<std::string> theLog;
  yrLog_SetSink(LogSink, &theLog);
  ThumbnailInfo theInfo;
  theInfo.mThumbnailID = 2;
  std::string theOut;
  EXPECT_FALSE(Build(theInfo, mDir / "huge.png", "image/png", &theOut));
  yrLog_SetSink(nullptr, nullptr);
  ASSERT_EQ(1u, theLog.size());
  EXPECT_EQ("FITB: picture of 30000 x 30000 pixels is too large", theLog[0]);
}

uint64_t StatusBytes(const char* aField) {
  std::ifstream theStatus("/proc/self/status");
  std::string theLine;
  const std::string theName = std::string(aField) + ":";
  while (std::getline(theStatus, theLine))
    if (theLine.compare(0, theName.size(), theName) == 0) return std::stoull(theLine.substr(theName.size())) << 10;
  return 0;
}

// The kinds of picture that decode far beyond their size: the small ones are made into thumbnails (the makers
// above write pictures the decoder reads), while the large ones, counted at gigabytes, are answered (here: with
// no thumbnail, so that the server answers its stand-in picture) within the generator's budget, and the
// process's peak memory shows it.
TEST_F(ThumbnailTest, PicturesThatDecodeToGigabytesAreAnsweredWithinTheBudget) {
  constexpr uint64_t kBudget = 64ull << 20;
  struct Case {
    const char* mName;
    const char* mMimeType;
    std::string (*mMake)(uint32_t, uint32_t);
    uint32_t mSide;  // of the large one: 1.3 GB (PNG), 2 GB (GIF), 768 MB of coefficients (JPEG)
  };
  const Case kCases[] = {{"one-bit.png", "image/png", OneColourPNG, 16000},
                         {"one-colour.gif", "image/gif", OneColourGIF, 20000},
                         {"progressive.jpg", "image/jpeg", OneColourProgressiveJPEG, 16000}};
  FreeImageThumbnailGenerator theGenerator(ThumbnailGate::Limits{4, kBudget});
  ThumbnailInfo theInfo;
  theInfo.mThumbnailID = kThumbnailJPEG;
  for (const Case& theCase : kCases) {
    SCOPED_TRACE(theCase.mName);
    yrFile theFile;
    const fs::path theOut = mDir / "thumb.out";
    {
      WriteBytes(mDir / "small", theCase.mMake(320, 240));
      yrFileThumbnailSource theSource(theCase.mMimeType, yrPathName((mDir / "small").c_str()));
      fs::remove(theOut);
      ASSERT_TRUE(theFile.Create(theOut.c_str()) && theFile.Open(theOut.c_str(), yrFile::kOpenRead | yrFile::kOpenWrite));
      EXPECT_TRUE(theGenerator.BuildThumbnail(&theInfo, &theSource, &theFile));
      theFile.Close();
      FREE_IMAGE_FORMAT theFormat = FIF_UNKNOWN;
      Bitmap theThumbnail = Decode(ReadBytes(theOut), &theFormat);
      ASSERT_NE(nullptr, theThumbnail);
      EXPECT_EQ(160u, FreeImage_GetWidth(theThumbnail.get()));
      EXPECT_EQ(120u, FreeImage_GetHeight(theThumbnail.get()));
    }
    const std::string theLarge = theCase.mMake(theCase.mSide, theCase.mSide);
    EXPECT_LT(theLarge.size(), 1000000u);
    WriteBytes(mDir / theCase.mName, theLarge);
    std::ofstream theReset("/proc/self/clear_refs");
    theReset << "5";  // the peak starts again from here
    theReset.close();
    ASSERT_TRUE(theReset) << "the process's peak memory cannot be reset (/proc/self/clear_refs)";
    const uint64_t theBefore = StatusBytes("VmRSS");
    ASSERT_GT(theBefore, 0u);
    yrFileThumbnailSource theSource(theCase.mMimeType, yrPathName((mDir / theCase.mName).c_str()));
    fs::remove(theOut);
    ASSERT_TRUE(theFile.Create(theOut.c_str()) && theFile.Open(theOut.c_str(), yrFile::kOpenRead | yrFile::kOpenWrite));
    const bool fBuilt = theGenerator.BuildThumbnail(&theInfo, &theSource, &theFile);
    theFile.Close();
    const uint64_t thePeak = StatusBytes("VmHWM");
    EXPECT_LT(thePeak, theBefore + kBudget + (16ull << 20)) << "peak " << (thePeak >> 20) << " MB from " << (theBefore >> 20) << " MB";
    if (fBuilt) {
      FREE_IMAGE_FORMAT theFormat = FIF_UNKNOWN;
      Bitmap theThumbnail = Decode(ReadBytes(theOut), &theFormat);
      ASSERT_NE(nullptr, theThumbnail);
      EXPECT_EQ(160u, FreeImage_GetWidth(theThumbnail.get()));
    }
    fs::remove(mDir / theCase.mName);
  }
}

// A photo counted beyond the budget is made within it where it can be: a JPEG decoded at a smaller scale (its
// thumbnail scaled up from there), a progressive one (whose coefficients take their room at any scale) from its
// camera's own thumbnail even when that one is smaller than asked; without one, none is made.
TEST_F(ThumbnailTest, APhotoBeyondTheBudgetIsMadeWithinIt) {
  struct Case {
    const char* mName;
    bool mfProgressive;
    unsigned mOwnWidth, mOwnHeight;  // 0: none
    uint32_t mBox;
    bool mfMade, mfOwn;
    unsigned mOutWidth, mOutHeight;
  } const kCases[] = {
      {"baseline, asked whole (13 MB decoded whole, 3 MB at half)", false, 0, 0, 1600, true, false, 1600, 1200},
      {"progressive with a small thumbnail of its own (6 MB of coefficients)", true, 80, 60, 160, true, true, 160, 120},
      {"progressive without", true, 0, 0, 160, false, false, 0, 0},
  };
  Bitmap thePicture = Quadrants(1600, 1200, kPhotoColours);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    FreeImageThumbnailGenerator theGenerator(ThumbnailGate::Limits{4, 4u << 20});
    Bitmap theOwn = c.mOwnWidth != 0 ? Quadrants(c.mOwnWidth, c.mOwnHeight, kOwnThumbnailColours) : nullptr;
    const std::string theBytes = CameraPhoto(thePicture.get(), 1, theOwn != nullptr ? EncodedJPEG(theOwn.get()) : "",
                                             JPEG_QUALITYGOOD | (c.mfProgressive ? JPEG_PROGRESSIVE : 0));
    WriteBytes(mDir / "photo.jpg", theBytes);
    yrFileThumbnailSource theSource("image/jpeg", yrPathName((mDir / "photo.jpg").c_str()));
    const fs::path theOut = mDir / "thumb.out";
    fs::remove(theOut);
    yrFile theFile;
    ASSERT_TRUE(theFile.Create(theOut.c_str()) && theFile.Open(theOut.c_str(), yrFile::kOpenRead | yrFile::kOpenWrite));
    ThumbnailInfo theInfo;
    theInfo.mThumbnailID = kThumbnailJPEG;
    theInfo.mWidthMax = theInfo.mHeightMax = c.mBox;
    std::vector<std::string> theLog;
    yrLog_SetSink(LogSink, &theLog);
    EXPECT_EQ(c.mfMade, theGenerator.BuildThumbnail(&theInfo, &theSource, &theFile));
    yrLog_SetSink(nullptr, nullptr);
    theFile.Close();
    if (!c.mfMade) {
      ASSERT_EQ(1u, theLog.size());
      EXPECT_EQ("FITB: picture of 1600 x 1200 pixels would take 5 MB to decode, more than the 4 MB thumbnails may take", theLog[0]);
      continue;
    }
    FREE_IMAGE_FORMAT theFormat = FIF_UNKNOWN;
    Bitmap theThumbnail = Decode(ReadBytes(theOut), &theFormat);
    ASSERT_NE(nullptr, theThumbnail);
    EXPECT_EQ(c.mOutWidth, FreeImage_GetWidth(theThumbnail.get()));
    EXPECT_EQ(c.mOutHeight, FreeImage_GetHeight(theThumbnail.get()));
    EXPECT_EQ(std::vector<int>({0, 1, 2, 3}), SeenQuadrants(theThumbnail.get(), c.mfOwn ? kOwnThumbnailColours : kPhotoColours));
  }
}

// A picture that could not be made is not read again at each ask, until its file changes.
TEST_F(ThumbnailTest, APictureThatFailedIsNotTriedAgainUntilItChanges) {
  Bitmap thePicture = TwoColours(256, 256);
  const std::string theWhole = ReadBytes(Save(thePicture.get(), FIF_JPEG, "photo.jpg"));
  const fs::path thePath = mDir / "photo.jpg";
  WriteBytes(thePath, theWhole.substr(0, theWhole.size() / 2));
  std::vector<std::string> theLog;
  const int theLevel = yrLog_GetLevel();
  yrLog_SetLevel(4);
  yrLog_SetSink(LogSink, &theLog);
  ThumbnailInfo theInfo;
  theInfo.mThumbnailID = kThumbnailJPEG;
  std::string theOut;
  auto Tries = [&] {
    return std::count(theLog.begin(), theLog.end(), std::string("FITB: picture is truncated"));
  };
  EXPECT_FALSE(Build(theInfo, thePath, "image/jpeg", &theOut));
  EXPECT_EQ(1, Tries());
  EXPECT_FALSE(Build(theInfo, thePath, "image/jpeg", &theOut));
  EXPECT_EQ(1, Tries());  // not read again
  WriteBytes(thePath, theWhole);  // mended
  EXPECT_TRUE(Build(theInfo, thePath, "image/jpeg", &theOut));
  yrLog_SetSink(nullptr, nullptr);
  yrLog_SetLevel(theLevel);
}

// Bytes [offset, offset + size) of a file, as cover art inside a media file is read.
TEST_F(ThumbnailTest, PictureInsideAnotherFile) {
  Bitmap thePicture = TwoColours(64, 32);
  const std::string thePNG = ReadBytes(Save(thePicture.get(), FIF_PNG, "p.png"));
  WriteBytes(mDir / "media", std::string(1000, 'x') + thePNG + std::string(500, 'y'));
  yrFilePartThumbnailSource theSource("image/png", yrPathName((mDir / "media").c_str()), 1000, thePNG.size());
  ThumbnailInfo theInfo;
  theInfo.mThumbnailID = 2;
  yrFile theFile;
  const fs::path theOut = mDir / "t.png";
  ASSERT_TRUE(theFile.Create(theOut.c_str()) && theFile.Open(theOut.c_str(), yrFile::kOpenRead | yrFile::kOpenWrite));
  ASSERT_TRUE(mGenerator.BuildThumbnail(&theInfo, &theSource, &theFile));
  theFile.Close();
  FREE_IMAGE_FORMAT theFormat;
  Bitmap theThumbnail = Decode(ReadBytes(theOut), &theFormat);
  ASSERT_TRUE(theThumbnail != nullptr);
  EXPECT_EQ(64u, FreeImage_GetWidth(theThumbnail.get()));
}

// Column x of row y holds x in its blue/green bytes (32 bits) or x mod 256 (8 bits).
Bitmap Columns(unsigned aWidth, unsigned aHeight, unsigned aBPP) {
  Bitmap theBitmap(FreeImage_Allocate(aWidth, aHeight, aBPP));
  for (unsigned y = 0; y < aHeight; ++y) {
    BYTE* theRow = FreeImage_GetScanLine(theBitmap.get(), y);
    for (unsigned x = 0; x < aWidth; ++x) {
      if (aBPP == 32) {
        theRow[x * 4] = static_cast<BYTE>(x & 0xFF);
        theRow[x * 4 + 1] = static_cast<BYTE>(x >> 8);
        theRow[x * 4 + 2] = static_cast<BYTE>(y);
        theRow[x * 4 + 3] = 0xFF;
      } else if (aBPP == 8) {
        theRow[x] = static_cast<BYTE>(x);
      }
    }
  }
  return theBitmap;
}
unsigned ColumnAt(FIBITMAP* aBitmap, unsigned x, unsigned y) {
  const BYTE* theRow = FreeImage_GetScanLine(aBitmap, y);
  return theRow[x * 4] | (theRow[x * 4 + 1] << 8);
}

TEST(RescaleFast, SamplesAtMostTheMaximumStrideAndReachesWideSources) {
  Bitmap theSource = Columns(4000, 4, 32);
  Bitmap theSmall(FreeImageExt_RescaleFast(theSource.get(), 100, 4, FILTER_BILINEAR));
  ASSERT_TRUE(theSmall != nullptr);
  unsigned theLast = 0;
  for (unsigned x = 0; x < 100; ++x) {
    const unsigned theColumn = ColumnAt(theSmall.get(), x, 0);
    EXPECT_EQ(32 * x, theColumn);
    theLast = theColumn;
  }
  EXPECT_LT(theLast, 3200u);

  // Beyond 32767 pixels (a signed 16-bit width) the steps still land inside the source.
  Bitmap theWide = Columns(40000, 3, 32);
  Bitmap theReduced(FreeImageExt_RescaleFast(theWide.get(), 2000, 3, FILTER_BILINEAR));
  ASSERT_TRUE(theReduced != nullptr);
  EXPECT_EQ(39980u, ColumnAt(theReduced.get(), 1999, 2));
  EXPECT_EQ(2u, FreeImage_GetScanLine(theReduced.get(), 2)[2]);  // row 2 from row 2

  // Enlarging repeats pixels.
  Bitmap theBig(FreeImageExt_RescaleFast(Columns(3, 2, 32).get(), 6, 4, FILTER_BILINEAR));
  ASSERT_TRUE(theBig != nullptr);
  EXPECT_EQ(1u, ColumnAt(theBig.get(), 2, 3));
  EXPECT_EQ(2u, ColumnAt(theBig.get(), 5, 3));

  // 8 bits keep their palette.
  Bitmap theGrey = Columns(64, 8, 8);
  FreeImage_GetPalette(theGrey.get())[5].rgbRed = 77;
  Bitmap theGreySmall(FreeImageExt_RescaleFast(theGrey.get(), 16, 2, FILTER_BOX));
  ASSERT_TRUE(theGreySmall != nullptr);
  EXPECT_EQ(8u, FreeImage_GetBPP(theGreySmall.get()));
  EXPECT_EQ(4, FreeImage_GetScanLine(theGreySmall.get(), 1)[1]);
  EXPECT_EQ(77, FreeImage_GetPalette(theGreySmall.get())[5].rgbRed);
}

TEST(RescaleFast, RefusesWhatItCannotDo) {
  const unsigned theAsserts = yrAssert_GetCount();
  Bitmap theRGB = TwoColours(50, 50, 24);
  EXPECT_EQ(nullptr, FreeImageExt_RescaleFast(theRGB.get(), 10, 10, FILTER_BILINEAR));
  Bitmap theRGBA = TwoColours(50, 50, 32);
  EXPECT_EQ(nullptr, FreeImageExt_RescaleFast(theRGBA.get(), 0, 10, FILTER_BILINEAR));
  EXPECT_EQ(nullptr, FreeImageExt_RescaleFast(nullptr, 10, 10, FILTER_BILINEAR));
  EXPECT_EQ(theAsserts + 3, yrAssert_GetCount());
}

// A stream that fails or stands far into a long file.
class OddStream : public yrStream {
public:
  yruint64 GetStreamPosition() const override { return mPosition; }
  yruint64 GetStreamSize() const override { return mSize; }
  yrStreamingStatus SeekBytes(yruint64 aPosition) override {
    mPosition = aPosition;
    return kyrStreamingStatus_NoError;
  }
  yrStreamingStatus PullGet(uint8_t*, uint32_t* aSize, bool) override {
    *aSize = 0;
    return kyrStreamingStatus_ReadError;
  }
  yruint64 mPosition = 0;
  yruint64 mSize = 0;
};

TEST_F(ThumbnailTest, StreamAdapter) {
  FreeImageIO theIO;
  FreeImageRW_yrStream_Setup(&theIO);
  uint8_t* theBytes = static_cast<uint8_t*>(yrMalloc(10));
  for (int i = 0; i < 10; ++i) theBytes[i] = static_cast<uint8_t>(i);
  yrMemoryStream theStream(theBytes, 10, "image/png");
  uint8_t theBuffer[16] = {};
  EXPECT_EQ(2u, theIO.read_proc(theBuffer, 4, 3, &theStream));  // whole items only
  EXPECT_EQ(10, theIO.tell_proc(&theStream));
  EXPECT_EQ(0, theIO.seek_proc(&theStream, -3, SEEK_END));
  EXPECT_EQ(7, theIO.tell_proc(&theStream));
  EXPECT_EQ(0, theIO.seek_proc(&theStream, 1, SEEK_CUR));
  EXPECT_EQ(1u, theIO.read_proc(theBuffer, 1, 1, &theStream));
  EXPECT_EQ(8, theBuffer[0]);
  EXPECT_EQ(-1, theIO.seek_proc(&theStream, -11, SEEK_END));
  EXPECT_EQ(-1, theIO.seek_proc(&theStream, 0, 7));
  EXPECT_EQ(0u, theIO.write_proc(theBuffer, 1, 4, &theStream));
  // size x count past 32 bits: only what is there arrives, never more.
  EXPECT_EQ(0, theIO.seek_proc(&theStream, 0, SEEK_SET));
  EXPECT_EQ(0u, theIO.read_proc(theBuffer, 0x10000, 0x10001, &theStream));
  EXPECT_EQ(10, theIO.tell_proc(&theStream));

  OddStream theOdd;
  EXPECT_EQ(0u, theIO.read_proc(theBuffer, 1, 4, &theOdd));
  theOdd.mPosition = 5000000000ull;
  EXPECT_EQ(-1, theIO.tell_proc(&theOdd));
  theOdd.mPosition = kyruint64_max;
  EXPECT_EQ(-1, theIO.tell_proc(&theOdd));
  EXPECT_EQ(-1, theIO.seek_proc(&theOdd, 0, SEEK_CUR));  // unknown position
  theOdd.mPosition = 0;
  theOdd.mSize = kyruint64_max - 1;
  EXPECT_EQ(-1, theIO.seek_proc(&theOdd, 2, SEEK_END));
}

TEST_F(ThumbnailTest, FileAdapters) {
  Bitmap thePicture = TwoColours(30, 20);
  const fs::path thePath = mDir / "rw.png";
  {
    FreeImageIO theIO;
    FreeImageRW_yrFile_Setup(&theIO);
    yrFile theFile;
    ASSERT_TRUE(theFile.Create(thePath.c_str()) && theFile.Open(thePath.c_str(), yrFile::kOpenRead | yrFile::kOpenWrite));
    ASSERT_TRUE(FreeImage_SaveToHandle(FIF_PNG, thePicture.get(), &theIO, &theFile, 0));
    ASSERT_EQ(0, theIO.seek_proc(&theFile, 0, SEEK_SET));
    Bitmap theBack(FreeImage_LoadFromHandle(FIF_PNG, &theIO, &theFile, 0));
    ASSERT_TRUE(theBack != nullptr);
    EXPECT_EQ(30u, FreeImage_GetWidth(theBack.get()));

    uint8_t theBuffer[8];
    EXPECT_EQ(0, theIO.seek_proc(&theFile, -5, SEEK_END));
    EXPECT_EQ(1u, theIO.read_proc(theBuffer, 4, 2, &theFile));
    EXPECT_EQ(static_cast<long>(fs::file_size(thePath)), theIO.tell_proc(&theFile));
    EXPECT_EQ(-1, theIO.seek_proc(&theFile, 0, 3));
    // A position beyond 32 bits is refused, not wrapped.
    EXPECT_EQ(0, theIO.seek_proc(&theFile, 0, SEEK_SET));
    ASSERT_TRUE(theFile.Seek(5000000000ll, yrFile::kSeekSet));
    EXPECT_EQ(-1, theIO.tell_proc(&theFile));
  }
  {
    FreeImageIO theIO;
    FreeImageRW_Setup(&theIO);
    FILE* theFile = fopen(thePath.c_str(), "rb");
    ASSERT_TRUE(theFile != nullptr);
    Bitmap theBack(FreeImage_LoadFromHandle(FreeImage_GetFileTypeFromHandle(&theIO, theFile), &theIO, theFile, 0));
    EXPECT_TRUE(theBack != nullptr);
    EXPECT_EQ(0, theIO.seek_proc(theFile, 3, SEEK_SET));
    EXPECT_EQ(3, theIO.tell_proc(theFile));
    fclose(theFile);
  }
}

}  // namespace
