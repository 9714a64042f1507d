// The DASH manifest parser on a small manifest written here: what it reports of the manifest, which
// representations it picks, the DLNA profiles it assigns, durations read strictly, and files that are
// not manifests.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "DASHParser.h"
#include "yrLog.h"
#include "yrMediaParserManager.h"

namespace {

// v2 and v3 are equally tall, but v3 has the higher bandwidth and the smaller width, so the values
// expected below show which one was taken. The audio set spells its type in capitals, and the
// third set has a type the parser skips.
const char kManifest[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" mediaPresentationDuration=\"PT1H2M3.5S\">\n"
    "  <Period id=\"1\" duration=\"PT1H2M3.5S\">\n"
    "    <AdaptationSet>\n"
    "      <ContentComponent id=\"1\" contentType=\"video\"/>\n"
    "      <ContentProtection schemeIdUri=\"urn:uuid:edef8ba9-79d6-4ace-a3c8-27dcd51d21ed\"/>\n"
    "      <Representation id=\"v1\" mimeType=\"video/mp4\" codecs=\"avc1.4d401e\" width=\"854\" height=\"480\" bandwidth=\"1000000\"/>\n"
    "      <Representation id=\"v2\" mimeType=\"video/mp4\" codecs=\"avc1.640028\" width=\"1920\" height=\"1080\" bandwidth=\"5000000\"/>\n"
    "      <Representation id=\"v3\" mimeType=\"video/mp4\" codecs=\"avc1.640028\" width=\"1440\" height=\"1080\" bandwidth=\"6000000\"/>\n"
    "    </AdaptationSet>\n"
    "    <AdaptationSet>\n"
    "      <ContentComponent id=\"2\" contentType=\"AUDIO\"/>\n"
    "      <Representation id=\"a1\" codecs=\"mp4a.40.2\" sampleRate=\"48000\" numChannels=\"2\" bandwidth=\"128000\"/>\n"
    "      <Representation id=\"a2\" codecs=\"mp4a.40.5\" sampleRate=\"24000\" numChannels=\"1\" bandwidth=\"64000\"/>\n"
    "    </AdaptationSet>\n"
    "    <AdaptationSet><ContentComponent contentType=\"text\"/></AdaptationSet>\n"
    "  </Period>\n"
    "</MPD>\n";

// The folder is named by process id, so two runs at once do not share it. Tests of one process
// reuse the name, which works because TearDown removes the folder each time.
class DASHParserTest : public ::testing::Test {
protected:
  void SetUp() override {
    mFolder = std::filesystem::temp_directory_path() / ("dash-" + std::to_string(getpid()));
    std::filesystem::create_directories(mFolder);
    yrLog_SetSink([](int, int, const char*, int, const char* aText, void* aUser) {
      static_cast<std::string*>(aUser)->append(aText).append("\n");
    }, &mLog);
  }
  void TearDown() override {
    // The sink still points at mLog, a member of this object, so it has to be detached before the
    // fixture is destroyed.
    yrLog_SetSink(nullptr, nullptr);
    std::filesystem::remove_all(mFolder);
  }
  std::string Write(const char* aName, const std::string& aText) {
    std::string thePath = (mFolder / aName).string();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed out. Binary mode keeps the bytes as given.
    std::ofstream(thePath, std::ios::binary) << aText;
    return thePath;
  }
  std::unique_ptr<yrMediaInfo> Parse(const std::string& aPath) {
    yrFileMediaParserStream theStream(aPath.c_str());
    return std::unique_ptr<yrMediaInfo>(mParser.Parse(theStream));
  }

  std::filesystem::path mFolder;
  std::string mLog;
  DASHParser mParser{nullptr};
};

TEST_F(DASHParserTest, ManifestGivesItsDurationBestRepresentationsAndProfile) {
  std::unique_ptr<yrMediaInfo> theInfo = Parse(Write("movie.mpd", kManifest));
  ASSERT_NE(nullptr, theInfo);
  EXPECT_EQ(yrCString("application/dash+xml"), theInfo->GetString("mt"));
  EXPECT_EQ(yrCString("DLNA.ORG_PN=DASH_MPD"), theInfo->GetString("dl"));
  EXPECT_EQ(2u, theInfo->GetUInt32("hr"));
  // 1 h 2 min 3.5 s is 3600 + 120 + 3.5 = 3723.5 s; the info holds whole seconds, cut and not
  // rounded.
  EXPECT_EQ(3723u, theInfo->GetUInt32("du"));
  EXPECT_EQ(yrCString("urn:uuid:edef8ba9-79d6-4ace-a3c8-27dcd51d21ed"), theInfo->GetString("pr"));
  // The first of the two tallest video representations.
  EXPECT_EQ(1920u, theInfo->GetUInt32("wi"));
  EXPECT_EQ(1080u, theInfo->GetUInt32("he"));
  EXPECT_EQ(5000000u, theInfo->GetUInt32("mv"));
  EXPECT_EQ(yrCString("AVC1"), theInfo->GetString("vc"));
  EXPECT_EQ(-1, theInfo->GetInt32("vr"));
  // The richest audio representation.
  EXPECT_EQ(128000u, theInfo->GetUInt32("ma"));
  EXPECT_EQ(48000u, theInfo->GetUInt32("sf"));
  EXPECT_EQ(2u, theInfo->GetUInt32("ac"));
  EXPECT_EQ(yrCString("AAC_LC"), theInfo->GetString("ca"));
  EXPECT_EQ(-1, theInfo->GetInt32("ar"));
  EXPECT_EQ(-1, theInfo->GetInt32("br"));
  EXPECT_EQ(yrCString(theInfo->GetFilePath()), yrCString((mFolder / "movie.mpd").c_str()));
  // An unknown content type costs only its own set: it is logged, and the video and audio values
  // above still stand.
  EXPECT_NE(std::string::npos, mLog.find("DASH parser: Unkown content type: text, skipping"));

  // Through the parser manager, as the plug-in uses it.
  yrMediaParserManager theManager(nullptr);
  theManager.Add(new DASHParser(nullptr));
  yrFileMediaParserStream theStream((mFolder / "movie.mpd").c_str());
  std::unique_ptr<yrMediaInfo> theManaged(theManager.Parse(theStream));
  ASSERT_NE(nullptr, theManaged);
  EXPECT_EQ(yrCString("DLNA.ORG_PN=DASH_MPD"), theManaged->GetString("dl"));
}

// The files fail in different ways, from no bytes at all to well-formed XML with another root and
// a period still open when its manifest closes. One parser object takes them in turn, and the good
// manifest at the end shows that the refusals leave nothing behind.
TEST_F(DASHParserTest, WhatIsNotAManifestGivesNothing) {
  std::string theTruncated(kManifest, sizeof(kManifest) / 2);
  // The length is given because the text starts with a NUL, where a plain literal would end: 3 + 5
  // + 1 = 9 bytes.
  std::string theBinary("\x00\x01\x02<MPD>\xff", 9);
  const std::pair<const char*, std::string> kFiles[] = {
      {"empty.mpd", ""},
      {"other.xml", "<?xml version=\"1.0\"?><playlist><Period duration=\"PT1S\"/></playlist>"},
      {"garbage.mpd", "MPD PT1H this is not XML at all"},
      {"binary.mpd", theBinary},
      {"truncated.mpd", theTruncated},
      {"unbalanced.mpd", "<MPD><Period></MPD>"},
  };
  for (const auto& f : kFiles) {
    SCOPED_TRACE(f.first);
    EXPECT_EQ(nullptr, Parse(Write(f.first, f.second)));
  }
  EXPECT_EQ(nullptr, Parse((mFolder / "missing.mpd").string()));
  // Bytes in memory go the same way as files.
  yrMemoryMediaParserStream theMemory(kManifest, sizeof(kManifest) - 1, "memory.mpd");
  std::unique_ptr<yrMediaInfo> theInfo(mParser.Parse(theMemory));
  ASSERT_NE(nullptr, theInfo);
  EXPECT_EQ(3723u, theInfo->GetUInt32("du"));
}

// The manifest itself is accepted, lower-case element names included; only the bad values drop
// out. "P1DT1H" has a day part, "1920x" has trailing text, 99999999999 exceeds the 32-bit maximum
// of 4294967295 and "-5" has a sign, so each counts as zero.
TEST_F(DASHParserTest, MissingOrBadNumbersCountAsZero) {
  std::unique_ptr<yrMediaInfo> theInfo = Parse(Write("odd.mpd",
      "<mpd><period duration=\"P1DT1H\"><AdaptationSet><ContentComponent contentType=\"video\"/>"
      "<Representation height=\"1080\" width=\"1920x\" bandwidth=\"99999999999\"/></AdaptationSet>"
      "<AdaptationSet><ContentComponent contentType=\"audio\"/><Representation bandwidth=\"-5\"/></AdaptationSet>"
      "<BaseURL>x/</BaseURL></period></mpd>"));
  ASSERT_NE(nullptr, theInfo);
  EXPECT_EQ(0u, theInfo->GetUInt32("du"));
  EXPECT_EQ(yrMediaInfo::kTypeNone, theInfo->GetType("wi"));  // width 0: no video facts
  EXPECT_EQ(yrMediaInfo::kTypeNone, theInfo->GetType("ma"));  // bandwidth 0: no audio facts
  EXPECT_TRUE(theInfo->GetString("pr").IsEmpty());
  // Both sets have a ContentComponent, but BaseURL, the period's other child, has none; it does
  // not cost the manifest its result.
  EXPECT_NE(std::string::npos, mLog.find("DASH parser: No <ContentComponent> found"));
}

// Results are milliseconds in 32 bits, and 0 stands for a refused text. 4294967 s gives
// 4294967000, which fits below 4294967295, while 4294968 s does not. 1193 h alone would fit with
// 4294800000, but 3 min more make 4294980000, so the sum has to be checked as well as each part.
TEST(DASHParserDurationTest, DurationsAreReadStrictly) {
  // Refused are units out of order or repeated, a fraction of an hour, a unit without digits, a
  // day part, a sign, and text before or after. Digits past the millisecond are cut: 1.2345 s
  // gives 1234.
  const std::pair<const char*, uint32_t> kDurations[] = {
      {"PT1H2M3.5S", 3723500}, {"PT0.5S", 500},        {"PT25H", 90000000},   {"PT1M", 60000},
      {"PT1.2345S", 1234},     {"PT4294967S", 4294967000u},                   {"PT10M0S", 600000},
      {"P1DT1H", 0},           {"", 0},                {"PT", 0},             {"PT1M1H", 0},
      {"PT1.5H", 0},           {"PT1S2S", 0},          {"PT1H ", 0},          {"-PT1S", 0},
      {"xPT1S", 0},            {"PT1.S", 0},           {"PT4294968S", 0},     {"PT1193H3M", 0},
      {"PT99999999999999999999999H", 0},               {"PTS", 0},            {"PT1X", 0},
  };
  for (const auto& d : kDurations) EXPECT_EQ(d.second, DASHParser::ParseDashTimeProperty(d.first)) << d.first;
  EXPECT_EQ(0u, DASHParser::ParseDashTimeProperty(nullptr));
}

// A height of 720 still counts as SD and 721 as HD. For the uvs type the choice also goes into the
// type itself: "sd" or "hd" is appended, then " 1" if a protection is set and " 0" if not. A type
// without a profile gets an empty "dl" but is still accepted.
TEST(DASHParserDLNATest, ProfilesFollowHeightAndProtection) {
  struct {
    const char* mMimeType;
    uint32_t mHeight;
    const char* mProtection;
    const char* mExpectedMimeType;
    const char* mExpectedDLNA;
  } kCases[] = {
      {"video/vnd.dece.uvs", 720, "", "video/vnd.dece.uvssd 0", "DLNA.ORG_PN=DASH_AVC_MP4_SD"},
      {"video/vnd.dece.uvs", 721, "", "video/vnd.dece.uvshd 0", "DLNA.ORG_PN=DASH_AVC_MP4_HD"},
      {"video/vnd.dece.uvs", 1080, "urn:x", "video/vnd.dece.uvshd 1", "DLNA.ORG_PN=DASH_AVC_MP4_HD"},
      {"video/mpeg", 1080, "", "video/mpeg", "DLNA.ORG_PN=DASH_AVC_TS_HD_ISO"},
      {"video/mpeg", 576, "", "video/mpeg", "DLNA.ORG_PN=DASH_AVC_TS_SD_ISO"},
      {"application/dash+xml", 1080, "", "application/dash+xml", "DLNA.ORG_PN=DASH_MPD"},
      {"video/webm", 1080, "", "video/webm", ""},
  };
  DASHParser theParser(nullptr);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mExpectedMimeType);
    yrMediaInfo theInfo;
    theInfo.SetString("mt", c.mMimeType);
    theInfo.SetUInt32("he", c.mHeight);
    if (c.mProtection[0] != 0) theInfo.SetString("pr", c.mProtection);
    EXPECT_TRUE(theParser.AdjustDLNAInfo(&theInfo));
    EXPECT_EQ(yrCString(c.mExpectedMimeType), theInfo.GetString("mt"));
    EXPECT_EQ(yrCString(c.mExpectedDLNA), theInfo.GetString("dl"));
    EXPECT_EQ(-1, theInfo.GetInt32("br"));
  }
  // The list is compared as one string, so its order counts too. Each uvs type stands in it twice,
  // once per protection digit, since the digit is part of the type.
  EXPECT_EQ(yrCString("video/vnd.dece.uvshd 0:DLNA.ORG_PN=DASH_AVC_MP4_HD,video/vnd.dece.uvshd 1:DLNA.ORG_PN=DASH_AVC_MP4_HD,"
                      "video/vnd.dece.uvssd 0:DLNA.ORG_PN=DASH_AVC_MP4_SD,video/vnd.dece.uvssd 1:DLNA.ORG_PN=DASH_AVC_MP4_SD,"
                      "video/mpeg:DLNA.ORG_PN=DASH_AVC_TS_HD_ISO,video/mpeg:DLNA.ORG_PN=DASH_AVC_TS_SD_ISO,"
                      "application/dash+xml:DLNA.ORG_PN=DASH_MPD"),
            theParser.GetDLNAInfo());
}

}  // namespace
