// The subtitle file parser behind the parser manager: subtitle files are known by their extension alone
// (whatever their content, an empty one too) and become plain-text items; other text files are not.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "SubtitleFileParser.h"
#include "yrMediaParserManager.h"
#include "yrMediaParserStream.h"

namespace {

class SubtitleFileParserTest : public ::testing::Test {
protected:
  void SetUp() override {
    mFolder = std::filesystem::temp_directory_path() /
              ("subtitles-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(mFolder);
  }
  void TearDown() override { std::filesystem::remove_all(mFolder); }

  std::string Write(const std::string& aName, const std::string& aContent) {
    const std::string thePath = (mFolder / aName).string();
    std::ofstream(thePath, std::ios::binary) << aContent;
    return thePath;
  }
  // The manager's answer for the file.
  std::unique_ptr<yrMediaInfo> Parse(const std::string& aPath) {
    yrMediaParserManager theManager(nullptr);
    theManager.Add(new SubtitleFileParser(nullptr));
    yrFileMediaParserStream theStream(aPath.c_str());
    return std::unique_ptr<yrMediaInfo>(theManager.Parse(theStream));
  }

  std::filesystem::path mFolder;
};

constexpr char kSubRip[] = "1\r\n00:00:01,000 --> 00:00:02,500\r\nHello\r\n\r\n";

TEST_F(SubtitleFileParserTest, SubtitleFilesBecomeTextItemsWithTheirFormat) {
  struct Case {
    const char* mName;
    const char* mContent;
    const char* mFormat;
    const char* mExtension;
    const char* mMimeType;  // the type players take for the format
  };
  const Case kCases[] = {
      {"Movie.SRT", kSubRip, "SUBRIP", "srt", "text/srt"},
      {"movie.en.srt", kSubRip, "SUBRIP", "srt", "text/srt"},
      {"x.srt", "", "SUBRIP", "srt", "text/srt"},  // the content is not read
      {"movie.sami", "<SAMI><BODY></BODY></SAMI>", "SAMI", "sami", "smi/caption"},
      {"movie.Smi", "not even SAMI", "SAMI", "smi", "smi/caption"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    std::unique_ptr<yrMediaInfo> theInfo = Parse(Write(c.mName, c.mContent));
    ASSERT_TRUE(theInfo);
    EXPECT_EQ(c.mFormat, theInfo->GetString("su"));
    EXPECT_STREQ(c.mMimeType, theInfo->GetString("mt").c_str());
    EXPECT_STREQ(c.mMimeType, SubtitleFileParser::GetMimeType(*theInfo).c_str());
    EXPECT_EQ(std::string("YARRO.COM_SUB=") + c.mFormat, theInfo->GetString("dl").c_str());
    EXPECT_EQ(c.mExtension, theInfo->GetString("fe"));
    EXPECT_EQ("item", theInfo->GetString("cn"));
    const std::string theName(c.mName);
    EXPECT_EQ(theName, theInfo->GetFileName().c_str());
    EXPECT_EQ(theName.substr(0, theName.rfind('.')), theInfo->GetName().c_str());
  }
}

TEST_F(SubtitleFileParserTest, OtherTextFilesAreRefused) {
  // Subtitle content under other names is not taken: the extension decides, through the manager and
  // when the parser itself is asked.
  for (const char* theName : {"movie.ssa", "movie.sub", "movie.txt", "srt", "movie.srt.bak", "notes"}) {
    SCOPED_TRACE(theName);
    EXPECT_FALSE(Parse(Write(theName, kSubRip)));
    yrMemoryMediaParserStream theStream(kSubRip, sizeof(kSubRip) - 1, theName);
    SubtitleFileParser theParser(nullptr);
    EXPECT_EQ(nullptr, std::unique_ptr<yrMediaInfo>(theParser.Parse(theStream)));
  }
}

// Subtitle infos become items, those stored by older versions as "text/plain" too; others do not.
TEST(SubtitleFileParser, AdjustsOnlySubtitleInfos) {
  SubtitleFileParser theParser(nullptr);
  EXPECT_EQ("SUB", theParser.GetName());
  EXPECT_FALSE(theParser.ReadsContent());
  yrMediaInfo theVideo;
  theVideo.SetString("mt", "video/mpeg");
  EXPECT_FALSE(theParser.AdjustDLNAInfo(&theVideo));
  EXPECT_FALSE(theVideo.Has("cn"));
  for (const char* theType : {"text/plain", "text/srt", "smi/caption"}) {
    yrMediaInfo theText;
    theText.SetString("mt", theType);
    EXPECT_TRUE(theParser.AdjustDLNAInfo(&theText)) << theType;
    EXPECT_EQ("item", theText.GetString("cn")) << theType;
  }
  EXPECT_FALSE(theParser.AdjustDLNAInfo(nullptr));
}

// A subtitle's type comes from its format: a row stored as "text/plain" by an older version is announced
// as what players take; a type of its own, and any info without a known format, keep theirs.
TEST(SubtitleFileParser, MimeTypeOfStoredInfos) {
  struct Case {
    const char* mFormat;
    const char* mStored;
    const char* mMimeType;
  } const kCases[] = {{"SUBRIP", "text/plain", "text/srt"}, {"SAMI", "text/plain", "smi/caption"},
                      {"SUBRIP", "text/srt", "text/srt"},   {"SAMI", "application/smil", "application/smil"},
                      {"", "video/mpeg", "video/mpeg"},     {"VOBSUB", "text/plain", "text/plain"}};
  for (const Case& c : kCases) {
    yrMediaInfo theInfo;
    if (*c.mFormat != '\0') theInfo.SetString("su", c.mFormat);
    theInfo.SetString("mt", c.mStored);
    EXPECT_STREQ(c.mMimeType, SubtitleFileParser::GetMimeType(theInfo).c_str()) << c.mFormat << " " << c.mStored;
  }
}

}  // namespace
