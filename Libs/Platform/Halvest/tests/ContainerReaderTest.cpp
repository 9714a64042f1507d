// The in-house ISO BMFF and Matroska readers against FFmpeg on the same files: the same keys, except
// where the in-house reader is deliberately better (Matroska cover art, a track name is no title).
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "DovraneAV.h"
#include "DovraneParsers.h"
#include "HalvestTestFiles.h"
#include "yrMediaParserManager.h"

namespace {

const std::string kFixtures = HALVEST_FIXTURES;

struct Case {
  const char* mFile;
  bool mfMatroska;
  bool mfCoverOnlyInHouse;  // FFmpeg gives no offset for Matroska attachments
  const char* mFFmpegTitle;  // FFmpeg lets the audio track's name replace the title; null: same title
};

void PrintTo(const Case& aCase, std::ostream* anOut) { *anOut << aCase.mFile; }

class ContainerReaderTest : public ::testing::TestWithParam<Case> {};

TEST_P(ContainerReaderTest, GivesWhatFFmpegGives) {
  const Case& c = GetParam();
  MP4Parser theMP4;
  MKVParser theMKV;
  yrMediaParser& theParser = c.mfMatroska ? static_cast<yrMediaParser&>(theMKV) : theMP4;
  yrFileMediaParserStream theStream((kFixtures + "/" + c.mFile).c_str());
  std::unique_ptr<yrMediaInfo> theOwn(theParser.Parse(theStream));
  std::unique_ptr<yrMediaInfo> theFFmpeg(
      Dovrane_ParseWithFFmpeg(theParser, theStream, c.mfMatroska ? kDovraneAV_MKV : kDovraneAV_MP4));
  ASSERT_TRUE(theOwn != nullptr);
  ASSERT_TRUE(theFFmpeg != nullptr);
  if (c.mfCoverOnlyInHouse) {
    EXPECT_TRUE(theOwn->HasEmbeddedPicture());
    EXPECT_FALSE(theFFmpeg->HasEmbeddedPicture());
    theOwn->ClearEmbeddedPicture();
  }
  if (c.mFFmpegTitle != nullptr) {
    EXPECT_EQ(theFFmpeg->GetTitle(), c.mFFmpegTitle);
    theFFmpeg->SetTitle(theOwn->GetTitle().c_str());
  }
  EXPECT_EQ(theOwn->Serialize(), theFFmpeg->Serialize());
}

const Case kCases[] = {
    {"clip.mp4", false, false, nullptr}, {"audio.m4a", false, false, nullptr}, {"clip.mov", false, false, nullptr},
    {"frag.mp4", false, false, nullptr}, {"clip.mkv", true, false, nullptr},   {"tone.mka", true, false, nullptr},
    {"tags.mkv", true, true, "English"},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, ContainerReaderTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& anInfo) {
                           std::string theName = anInfo.param.mFile;
                           for (char& c : theName)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return theName;
                         });

TEST(ContainerReaderTagsTest, MatroskaTagsDateAndCoverAttachment) {
  MKVParser theParser;
  std::string thePath = kFixtures + "/tags.mkv";
  yrFileMediaParserStream theStream(thePath.c_str());
  std::unique_ptr<yrMediaInfo> theInfo(theParser.Parse(theStream));
  ASSERT_TRUE(theInfo != nullptr);
  EXPECT_EQ(theInfo->GetTitle(), "Tagged MKV");
  EXPECT_EQ(theInfo->GetCreator(), "Mkv Artist");
  EXPECT_EQ(theInfo->GetAlbum(), "Mkv Album");
  EXPECT_EQ(theInfo->GetGenre(), "Jazz");
  EXPECT_EQ(theInfo->GetTrack(), 5u);
  EXPECT_EQ(theInfo->GetString("da"), "2012;03;04;05:06:07");
  ASSERT_TRUE(theInfo->HasEmbeddedPicture());
  EXPECT_EQ(theInfo->GetEmbeddedPictureMimeType(), "image/jpeg");
  EXPECT_EQ(ReadFile(thePath).substr(theInfo->GetEmbeddedPictureOffset(), theInfo->GetEmbeddedPictureSize()),
            ReadFile(kFixtures + "/cover.jpg"));
}

// A frame duration of one nanosecond is a rate of a billion frames a second: beyond 32 bits of millihertz,
// so no rate is taken from it (the sanitized build reports the overflowing conversion).
TEST(ContainerReaderTagsTest, MatroskaFrameDurationTooShortForARate) {
  std::string theBytes = ReadFile(kFixtures + "/clip.mkv");
  const size_t theField = theBytes.find("\x23\xE3\x83\x84");
  ASSERT_NE(std::string::npos, theField);
  theBytes.replace(theField + 4, 4, std::string("\0\0\0\1", 4));
  MKVParser theParser;
  yrMemoryMediaParserStream theStream(theBytes.data(), theBytes.size(), "/media/clip.mkv");
  std::unique_ptr<yrMediaInfo> theInfo(yrMediaParser::NewInfo(theStream));
  ASSERT_EQ(kDovraneRead_OK, Dovrane_ReadMatroska(theParser, theStream, *theInfo));
  EXPECT_EQ("video/x-matroska", theInfo->GetString("mt"));
}

TEST(ContainerReaderTagsTest, QuickTimeStringsAndPCM) {
  MP4Parser theParser;
  yrFileMediaParserStream theStream((kFixtures + "/clip.mov").c_str());
  std::unique_ptr<yrMediaInfo> theInfo(theParser.Parse(theStream));
  ASSERT_TRUE(theInfo != nullptr);
  EXPECT_EQ(theInfo->GetCreator(), "QT Artist");
  EXPECT_EQ(theInfo->GetString("da"), "2001");
  EXPECT_EQ(theInfo->GetUInt32("bs"), 16u);
}

}  // namespace
