/*
 * Checks how DLNAMediaMapper loads its rules file, answers lookups and adjusts media infos, using
 * real files in a temporary folder. The fixture makes a fresh folder for each test, with one
 * directory for each of the two rule paths, and deletes it afterwards. A test writes
 * MediaMapper.txt into one or both, builds a mapper with Make and calls Load before it asks
 * anything. The last test goes through yrMediaParserManager to show that a parse result gets the
 * mapper's profile.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "DLNAMediaMapper.h"
#include "yrMediaParserManager.h"

namespace {

class DLNAMediaMapperTest : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array, not a
    // pointer to a literal.
    char theTemplate[] = "/tmp/halvest-mapper-XXXXXX";
    ASSERT_TRUE(mkdtemp(theTemplate) != nullptr);
    mRoot = theTemplate;
    mReadPath = mRoot + "/ro";
    mWritePath = mRoot + "/rw";
    ASSERT_EQ(system(("mkdir -p '" + mReadPath + "' '" + mWritePath + "'").c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(system(("rm -rf '" + mRoot + "'").c_str()), 0); }
  void Write(const std::string& aDirectory, const std::string& aText) {
    // The temporary stream is closed at the end of the statement, so the text is written out
    // before Load reads it.
    std::ofstream(aDirectory + "/MediaMapper.txt") << aText;
  }
  DLNAMediaMapper Make() {
    return DLNAMediaMapper(nullptr, mReadPath.c_str(), mWritePath.c_str(), "MediaMapper", "MediaMapper.txt");
  }

  std::string mRoot, mReadPath, mWritePath;
};

// The rules mix a comment, blank lines, spaces around "=", lower case and values that contain "="
// themselves: "MP3=DLNA.ORG_PN=MP3;DLNA.ORG_OP=01" has to split at its first "=".
const char kRules[] =
    "# site rules\n"
    "[Disabled]\n"
    "mpeg_ts_sd_eu\n"
    "\n"
    "[MimeTypes]\n"
    "video/x-matroska = AVC_MKV_MP_HD_AAC_MULT5\n"
    "[Profiles]\n"
    "MP3=DLNA.ORG_PN=MP3;DLNA.ORG_OP=01\n"
    "[Files]\n"
    "movie one.ts=http-get:*:video/vnd.dlna.mpeg-tts:DLNA.ORG_PN=MPEG_TS_HD_NA;DLNA.ORG_OP=01\n";

TEST_F(DLNAMediaMapperTest, ReadsTheRules) {
  Write(mReadPath, kRules);
  DLNAMediaMapper theMapper = Make();
  ASSERT_TRUE(theMapper.Load().IsSuccess());
  EXPECT_TRUE(theMapper.IsDisabledProfile("MPEG_TS_SD_EU"));  // without case
  EXPECT_FALSE(theMapper.IsDisabledProfile("MPEG_TS_SD_NA"));
  EXPECT_FALSE(theMapper.IsDisabledProfile(""));
  yrCString theText;
  ASSERT_TRUE(theMapper.GetProfileForMimeType("VIDEO/X-MATROSKA", theText));
  EXPECT_EQ(theText, "AVC_MKV_MP_HD_AAC_MULT5");
  ASSERT_TRUE(theMapper.GetMergedDLNAProtocolInfo("mp3", theText));
  EXPECT_EQ(theText, "DLNA.ORG_PN=MP3;DLNA.ORG_OP=01");
  ASSERT_TRUE(DLNAMediaMapper_GetFileEntry(&theMapper, "movie one.ts", theText));
  EXPECT_EQ(theText, "http-get:*:video/vnd.dlna.mpeg-tts:DLNA.ORG_PN=MPEG_TS_HD_NA;DLNA.ORG_OP=01");
  EXPECT_FALSE(DLNAMediaMapper_GetFileEntry(&theMapper, "MOVIE ONE.TS", theText));  // file names are exact
  EXPECT_FALSE(DLNAMediaMapper_GetFileEntry(nullptr, "movie one.ts", theText));

  // An entry is dropped when the profile it names is disabled; "audio/x-ogg:*" names none and
  // stays.
  EXPECT_EQ(theMapper.GetEnabledMimeTypeProfileList(
                "video/mpeg:DLNA.ORG_PN=MPEG_TS_SD_EU,video/mpeg:DLNA.ORG_PN=MPEG_TS_SD_NA,audio/x-ogg:*"),
            "video/mpeg:DLNA.ORG_PN=MPEG_TS_SD_NA,audio/x-ogg:*");
  EXPECT_EQ(theMapper.GetEnabledProfileList("MP3,MPEG_TS_SD_EU,JPEG_SM"), "MP3,JPEG_SM");
}

TEST_F(DLNAMediaMapperTest, TheReadWriteCopyWins) {
  Write(mReadPath, "[Disabled]\nJPEG_SM\n");
  Write(mWritePath, "[Disabled]\nJPEG_LRG\n");
  DLNAMediaMapper theMapper = Make();
  ASSERT_TRUE(theMapper.Load().IsSuccess());
  EXPECT_EQ(theMapper.GetLoadedPath(), yrCString((mWritePath + "/MediaMapper.txt").c_str()));
  EXPECT_TRUE(theMapper.IsDisabledProfile("JPEG_LRG"));
  // JPEG_SM is disabled only in the other copy, so this shows that the two are not merged.
  EXPECT_FALSE(theMapper.IsDisabledProfile("JPEG_SM"));
}

TEST_F(DLNAMediaMapperTest, LoadErrors) {
  struct Case {
    const char* mText;  // null: no file at all
    int mCode;
  };
  // A missing file gives 2, malformed text 22: a rule before any section, an unknown section, a
  // rule without separator and an unclosed section name.
  const Case theCases[] = {
      {nullptr, 2}, {"JPEG_SM\n", 22}, {"[Nonsense]\n", 22}, {"[MimeTypes]\nno separator\n", 22}, {"[Disabled\n", 22},
  };
  for (const Case& theCase : theCases) {
    unlink((mReadPath + "/MediaMapper.txt").c_str());
    if (theCase.mText != nullptr) Write(mReadPath, theCase.mText);
    DLNAMediaMapper theMapper = Make();
    EXPECT_EQ(theMapper.Load().GetCode(), theCase.mCode) << (theCase.mText ? theCase.mText : "(missing)");
    EXPECT_FALSE(theMapper.IsLoaded());
  }
}

TEST_F(DLNAMediaMapperTest, AdjustsParsedInfos) {
  Write(mReadPath, kRules);
  DLNAMediaMapper theMapper = Make();
  ASSERT_TRUE(theMapper.Load().IsSuccess());

  yrMediaInfo thePinned;
  thePinned.SetFilePath("/v/movie one.ts");
  thePinned.SetString("mt", "video/mpeg");
  thePinned.SetString("dl", "DLNA.ORG_PN=MPEG_TS_SD_EU_ISO");
  theMapper.AdjustMediaInfo(thePinned);
  // The type is the third colon-separated field of the file rule, and from the fourth only the
  // DLNA.ORG_PN part is taken, without DLNA.ORG_OP. Both replace what was set before.
  EXPECT_EQ(thePinned.GetString("mt"), "video/vnd.dlna.mpeg-tts");
  EXPECT_EQ(thePinned.GetString("dl"), "DLNA.ORG_PN=MPEG_TS_HD_NA");

  yrMediaInfo theMatroska;
  theMatroska.SetFilePath("/v/a.mkv");
  theMatroska.SetString("mt", "video/x-matroska");
  theMapper.AdjustMediaInfo(theMatroska);
  // dl was not set, so the MIME rule fills it; the rule holds the bare profile name and the prefix
  // is added.
  EXPECT_EQ(theMatroska.GetString("dl"), "DLNA.ORG_PN=AVC_MKV_MP_HD_AAC_MULT5");

  yrMediaInfo theProfiled;  // a profile from the parser is kept
  theProfiled.SetFilePath("/v/b.mkv");
  theProfiled.SetString("mt", "video/x-matroska");
  theProfiled.SetString("dl", "DLNA.ORG_PN=OTHER");
  theMapper.AdjustMediaInfo(theProfiled);
  EXPECT_EQ(theProfiled.GetString("dl"), "DLNA.ORG_PN=OTHER");
}

TEST_F(DLNAMediaMapperTest, TheParserManagerAppliesTheMapper) {
  Write(mReadPath, "[MimeTypes]\naudio/x-scpls=TEST_PROFILE\n");
  DLNAMediaMapper theMapper = Make();
  ASSERT_TRUE(theMapper.Load().IsSuccess());
  std::string thePlaylist = mRoot + "/x.pls";
  std::ofstream(thePlaylist) << "[playlist]\nFile1=a.mp3\n";
  yrMediaParserManager theManager(nullptr);
  theManager.AddStandardParsers(0);
  {
    yrFileMediaParserStream theStream(thePlaylist.c_str());
    std::unique_ptr<yrMediaInfo> theInfo(theManager.Parse(theStream));
    ASSERT_TRUE(theInfo != nullptr);
    // Without the mapper the same playlist has no profile, so the one found below comes from the
    // mapper.
    EXPECT_FALSE(theInfo->Has("dl"));
  }
  theManager.AddDLNAMediaMapperParser(&theMapper);
  yrFileMediaParserStream theStream(thePlaylist.c_str());
  std::unique_ptr<yrMediaInfo> theInfo(theManager.Parse(theStream));
  ASSERT_TRUE(theInfo != nullptr);
  EXPECT_EQ(theInfo->GetString("dl"), "DLNA.ORG_PN=TEST_PROFILE");
}

}  // namespace
