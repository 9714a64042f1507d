/*
 * Runs thumbnail sources, providers and the provider manager on small files in a temporary
 * directory. A provider picks a source, the generator reads that source's stream, and the bytes
 * land in an output file. Because the test generator copies instead of scaling, the output's text
 * tells which source was used. The manager test adds the order of providers, the default one and
 * the clean-up after a failure. The last test is plain arithmetic on sizes and needs no files.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "HalvestTestFiles.h"
#include "yrFile.h"
#include "yrStream.h"
#include "yrThumbnailProviderManager.h"

namespace {

// The stream is a temporary, so it is flushed and closed before the function returns and the file
// can be read at once. An existing file is replaced.
void WriteFile(const std::string& aPath, const std::string& aBytes) { std::ofstream(aPath, std::ios::binary) << aBytes; }

// Copies the source's bytes into the thumbnail file: what was used shows in the result.
class CopyGenerator : public yrThumbnailGenerator {
public:
  CopyGenerator() : yrThumbnailGenerator("Copy") {}
  // The 3 is a marker: the provider tests expect exactly this value back, which shows that the
  // answer came from the generator.
  uint32_t CanConvert(const yrCString& aMimeType) override { return aMimeType.StartsWith("image/", true) ? 3u : 0u; }
  // Succeeds only when the stream reports its end; a null stream, a short write, another status or
  // running out of passes gives false.
  bool BuildThumbnail(const ThumbnailInfo* anInfo, const yrThumbnailSource* aSource, yrFile* aFile) override {
    std::unique_ptr<yrStream> theStream(aSource->GetStream(anInfo));
    if (!theStream) return false;
    uint8_t theBuffer[7];  // small on purpose: many reads
    for (int i = 0; i < 100000; ++i) {
      // PullGet overwrites the size with the count it delivered, so it is set anew for each pass;
      // otherwise a short read would shrink the next request.
      uint32_t theSize = sizeof(theBuffer);
      yrStreamingStatus theStatus = theStream->PullGet(theBuffer, &theSize, false);
      // Written before the status is looked at, since the end can be reported together with the
      // last bytes: 9 bytes arrive as 7, then 2.
      if (theSize > 0 && aFile->Write(theBuffer, theSize) != static_cast<int64_t>(theSize)) return false;
      if (theStatus == kyrStreamingStatus_EOS) return true;
      if (theStatus != kyrStreamingStatus_NoError) return false;
    }
    return false;
  }
};

// Candidates are the given files, in order.
class ListProvider : public yrIndirectThumbnailProvider {
public:
  ListProvider(yrThumbnailGenerator* aGenerator, std::vector<std::string> aPaths)
      : yrIndirectThumbnailProvider(aGenerator, "List"), mPaths(std::move(aPaths)) {}
  // The cursor goes back to zero because one provider is asked more than once, first whether it
  // has a thumbnail and then to build it.
  void GetFirstPath(const ThumbnailInfo* anInfo) override {
    mNext = 0;
    GetNextPath(anInfo);
  }
  // Moves the cursor on without looking whether the file exists; that is judged outside this
  // class. EndTries marks the end of the list.
  void GetNextPath(const ThumbnailInfo*) override {
    if (mNext >= mPaths.size()) {
      EndTries();
      return;
    }
    mSource.reset(new yrFileThumbnailSource("image/png", yrPathName(mPaths[mNext++].c_str())));
  }

private:
  std::vector<std::string> mPaths;
  size_t mNext = 0;
};

// Writes something, then fails: the next provider's picture must not follow that.
class FailingProvider : public yrThumbnailProvider {
public:
  FailingProvider() : yrThumbnailProvider("Failing") {}
  // Non-zero, so the provider claims it can deliver and its failure shows only in BuildThumbnail.
  uint32_t GetPossibleThumbnailFor(const ThumbnailInfo*) override { return 1; }
  bool BuildThumbnail(const ThumbnailInfo*, yrFile* aFile) override {
    aFile->Write("garbage", 7);
    return false;
  }
};

class ThumbnailProviderTest : public ::testing::Test {
protected:
  void SetUp() override {
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X
    // characters.
    char theTemplate[] = "/tmp/halvest-thumb-XXXXXX";
    ASSERT_TRUE(mkdtemp(theTemplate) != nullptr);
    mDirectory = theTemplate;
    mPicture = mDirectory + "/photo.jpg";
    WriteFile(mPicture, "JPEGBYTES");
  }
  // Runs even when an ASSERT has left the test early, so output files go along with the directory.
  void TearDown() override { system(("rm -rf '" + mDirectory + "'").c_str()); }
  ThumbnailInfo Info(const char* aMimeType, const std::string& aPath) {
    ThumbnailInfo theInfo;
    theInfo.mMimeType = aMimeType;
    theInfo.mFilePath = yrPathName(aPath.c_str());
    return theInfo;
  }
  std::string mDirectory, mPicture;
  // Providers and managers hold its address. As a fixture member it outlives those, which are
  // locals of the test bodies.
  CopyGenerator mGenerator;
};

TEST_F(ThumbnailProviderTest, PictureProviderServesPicturesOnly) {
  yrPictureThumbnailProvider theProvider(&mGenerator);
  EXPECT_EQ(theProvider.GetName(), "Picture");
  // Both name the same JPEG file, so only the MIME type can make the answers differ.
  ThumbnailInfo thePicture = Info("IMAGE/jpeg", mPicture), theSong = Info("audio/mpeg", mPicture);
  EXPECT_EQ(theProvider.GetPossibleThumbnailFor(&thePicture), 3u);
  EXPECT_EQ(theProvider.GetPossibleThumbnailFor(&theSong), 0u);
  std::string theOut = mDirectory + "/out";
  yrFile theFile;
  ASSERT_TRUE(theFile.Open(theOut.c_str(), yrFile::kOpenWrite));
  EXPECT_TRUE(theProvider.BuildThumbnail(&thePicture, &theFile));
  theFile.Close();
  EXPECT_EQ(ReadFile(theOut), "JPEGBYTES");
}

TEST_F(ThumbnailProviderTest, IndirectProviderUsesTheFirstExistingCandidate) {
  std::string theSecond = mDirectory + "/.cover.png";
  WriteFile(theSecond, "PNGBYTES");
  // The first path is never written and both others exist. PNGBYTES in the output shows that the
  // search skips the absent file and stops at the next one.
  ListProvider theProvider(&mGenerator, {mDirectory + "/missing.png", theSecond, mPicture});
  ThumbnailInfo theSong = Info("audio/mpeg", mDirectory + "/song.mp3");
  EXPECT_EQ(theProvider.GetPossibleThumbnailFor(&theSong), 3u);
  std::string theOut = mDirectory + "/out";
  yrFile theFile;
  ASSERT_TRUE(theFile.Open(theOut.c_str(), yrFile::kOpenWrite));
  EXPECT_TRUE(theProvider.BuildThumbnail(&theSong, &theFile));
  theFile.Close();
  EXPECT_EQ(ReadFile(theOut), "PNGBYTES");
  ListProvider theEmpty(&mGenerator, {mDirectory + "/a.png", mDirectory + "/b.png"});
  EXPECT_EQ(theEmpty.GetPossibleThumbnailFor(&theSong), 0u);
}

TEST_F(ThumbnailProviderTest, FilePartSourceGivesExactlyItsBytes) {
  std::string theMedia = mDirectory + "/song.mp3";
  WriteFile(theMedia, "ID3......COVERBYTES....audio");
  // "ID3" and six dots make offset 9, and COVERBYTES is 10 bytes long.
  yrFilePartThumbnailSource theCover("image/jpeg", yrPathName(theMedia.c_str()), 9, 10);
  EXPECT_TRUE(theCover.Exists());
  std::unique_ptr<yrStream> theStream(theCover.GetStream(nullptr));
  ASSERT_TRUE(theStream != nullptr);
  EXPECT_EQ(theStream->GetStreamSize(), 10u);
  uint8_t theBuffer[64];
  uint32_t theSize = sizeof(theBuffer);
  EXPECT_EQ(theStream->PullGet(theBuffer, &theSize, false), kyrStreamingStatus_EOS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(theBuffer), theSize), "COVERBYTES");
  // Seeks count from the start of the part, not of the file: 5 is file offset 14, after COVER.
  // Reading 3 of the 5 bytes left is not yet the end, hence NoError.
  EXPECT_EQ(theStream->SeekBytes(5), kyrStreamingStatus_NoError);
  theSize = 3;
  EXPECT_EQ(theStream->PullGet(theBuffer, &theSize, false), kyrStreamingStatus_NoError);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(theBuffer), theSize), "BYT");
  EXPECT_NE(theStream->SeekBytes(11), kyrStreamingStatus_NoError);
  // A part that no longer lies inside the file (the file was cut since it was parsed).
  for (auto theRange : {std::make_pair(20ULL, 10ULL), std::make_pair(~0ULL - 2, 5ULL), std::make_pair(0ULL, 0ULL)}) {
    // The file has 28 bytes. 20 + 10 = 30 runs past it; the second pair's sum wraps round to 2, so
    // comparing the plain sum with the size would let it through; an empty part does not count as
    // existing.
    yrFilePartThumbnailSource theBad("image/jpeg", yrPathName(theMedia.c_str()), theRange.first, theRange.second);
    EXPECT_FALSE(theBad.Exists());
    EXPECT_TRUE(theBad.GetStream(nullptr) == nullptr);
  }
}

TEST_F(ThumbnailProviderTest, ManagerAsksInOrderWithTheDefaultLast) {
  std::string theCover = mDirectory + "/.cover.png";
  WriteFile(theCover, "PNGBYTES");
  yrThumbnailProviderManager theManager(nullptr, &mGenerator);
  // Set before the other provider is added, yet still asked after it: being the default decides
  // its place, not the order of the calls.
  theManager.SetDefaultProvider(new ListProvider(&mGenerator, {theCover}));
  theManager.AddProvider(new yrPictureThumbnailProvider(&mGenerator));
  EXPECT_EQ(theManager.GetThumbnailDLNAProfiles(), "image/jpeg:DLNA.ORG_PN=JPEG_TN,image/png:DLNA.ORG_PN=PNG_TN");

  ThumbnailInfo thePicture = Info("image/jpeg", mPicture), theSong = Info("audio/mpeg", mDirectory + "/song.mp3");
  EXPECT_EQ(theManager.GetPossibleThumbnailFor(&theSong), 3u);          // the default answers
  EXPECT_EQ(theManager.GetPossibleThumbnailFor(&theSong, false), 0u);   // unless it may not
  std::string theOut = mDirectory + "/thumb";
  // The default's cover exists too, so JPEGBYTES below proves that the picture provider was asked
  // first.
  std::unique_ptr<yrFile> theFile(theManager.GetThumbnailFile(&thePicture, theOut.c_str()));
  ASSERT_TRUE(theFile != nullptr);
  theFile.reset();
  EXPECT_EQ(ReadFile(theOut), "JPEGBYTES");
  // theOut still holds the picture from the call before, so a refusal also clears away an older
  // file at that path.
  EXPECT_TRUE(theManager.GetThumbnailFile(&theSong, theOut.c_str(), false) == nullptr);
  EXPECT_FALSE(yrFile::Exists(theOut.c_str()));  // nothing left behind

  // A provider that fails after writing leaves nothing in front of the next provider's picture.
  yrThumbnailProviderManager theSecond(nullptr, &mGenerator);
  // Added first so that its 7 bytes are written before the picture; if they stayed, the file would
  // read "garbageJPEGBYTES".
  theSecond.AddProvider(new FailingProvider());
  theSecond.AddProvider(new yrPictureThumbnailProvider(&mGenerator));
  theFile.reset(theSecond.GetThumbnailFile(&thePicture, theOut.c_str()));
  ASSERT_TRUE(theFile != nullptr);
  theFile.reset();
  EXPECT_EQ(ReadFile(theOut), "JPEGBYTES");
}

TEST(ThumbnailFinalSizeTest, FitsTheBoxKeepsTheShapeNeverEnlarges) {
  // Rows are filled by position: wanted size, limits, pixel ratio with height before width, source
  // size, expected size. A zero in the first four means not given.
  struct Case {
    uint32_t mWidth, mHeight, mWidthMax, mHeightMax, mPixelH, mPixelW, mSourceW, mSourceH, mW, mH;
  };
  const Case kCases[] = {
      {0, 0, 0, 0, 1, 1, 4000, 3000, 160, 120},   // default box 160 x 160
      {0, 0, 0, 0, 1, 1, 100, 50, 100, 50},       // already small: kept
      {320, 0, 0, 0, 1, 1, 640, 480, 213, 160},   // wanted width, default height limit
      {0, 0, 1024, 768, 1, 1, 600, 1200, 384, 768},
      {0, 0, 160, 160, 2, 1, 100, 100, 160, 80},  // tall pixels: twice the columns to look square
      {0, 0, 0, 0, 1, 1, 10000, 1, 160, 1},       // never below one pixel
  };
  for (const Case& c : kCases) {
    ThumbnailInfo theInfo;
    theInfo.mWidth = c.mWidth;
    theInfo.mHeight = c.mHeight;
    theInfo.mWidthMax = c.mWidthMax;
    theInfo.mHeightMax = c.mHeightMax;
    theInfo.mPixelRatioHeight = c.mPixelH;
    theInfo.mPixelRatioWidth = c.mPixelW;
    uint32_t w = 0, h = 0;
    // The tighter side sets the scale. For 640 x 480 with width 320 and height limit 160, height
    // wins: 640 * 160 / 480 = 213. With 2:1 pixels, 100 x 100 first becomes 200 x 100, then
    // shrinks to 160 x 80. For 10000 x 1 the height would be 0.016 and is raised to 1.
    EXPECT_TRUE(GetThumbnailFinalSize(&theInfo, c.mSourceW, c.mSourceH, &w, &h));
    EXPECT_EQ(w, c.mW) << c.mSourceW << "x" << c.mSourceH;
    EXPECT_EQ(h, c.mH) << c.mSourceW << "x" << c.mSourceH;
  }
  ThumbnailInfo theInfo;
  // Start at 5 so that the zero checked below must have been written by the failing call.
  uint32_t w = 5, h = 5;
  EXPECT_FALSE(GetThumbnailFinalSize(&theInfo, 0, 100, &w, &h));
  EXPECT_EQ(w, 0u);
  EXPECT_FALSE(GetThumbnailFinalSize(nullptr, 10, 10, &w, &h));
}

}  // namespace
