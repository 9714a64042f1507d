/*
 * Parses media files through yrMediaParserManager and compares the metadata keys, DLNA profile
 * names, embedded pictures and type lists with expected values. MakeManager and ParseFile turn a
 * path into an owned yrMediaInfo, or null when no parser took the file. One table drives a
 * parameterized test over the fixture files, and further tests look closer at tags, cover art, the
 * choice of parsers and a parser that throws. The last test encodes short clips and pictures with
 * ffmpeg in a temporary directory, checks their profiles against its own table and, where
 * gupnp-dlna-info is installed, against that tool's answer too.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "DovraneParsers.h"
#include "HalvestTestFiles.h"
#include "yrMediaParserManager.h"
#include "yrStringList.h"

namespace {

const std::string kFixtures = HALVEST_FIXTURES;

// The parser list the content plug-in builds (its own subtitle and DASH parsers left out).
std::unique_ptr<yrMediaParserManager> MakeManager(uint32_t anOptions = 0) {
  // With the default of 0 no widening option is set, so the extension of the file decides which
  // parsers run.
  return Dovrane_NewParserManager(anOptions);
}

// A null result means that no parser recognized the file; callers have to check for it before they
// read a key. The MIME type is an optional hint that lets a parser run whose extension does not
// match.
std::unique_ptr<yrMediaInfo> ParseFile(yrMediaParserManager& aManager, const std::string& aPath,
                                       const char* aMimeType = nullptr) {
  // The stream lives only for this call while the info outlives it, so tests that want the picture
  // bytes read the file again at the offset the info gives.
  yrFileMediaParserStream theStream(aPath.c_str());
  // Parse hands back a raw pointer that the caller owns; wrapping it at once frees it on every way
  // out of a test, failed assertions included.
  return std::unique_ptr<yrMediaInfo>(aManager.Parse(theStream, aMimeType));
}

// One row per fixture file. The file name does triple duty: it is the path below the fixture
// directory, the expected GetFileName() and the source of the test's name.
struct Expected {
  const char* mFile;
  const char* mMime;
  const char* mExtension;
  const char* mProfile;  // "" = no "dl"
  // Compared exactly. Values that do not apply are written as 0, such as the sample rate of a
  // picture or the width of a song.
  uint32_t mWidth, mHeight, mDuration, mSampleRate, mChannels;
  // The tag's title where the file has one, otherwise the file name without its extension:
  // notag.mp3 gives "notag".
  const char* mTitle;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Expected. Without it a failing row would be printed as raw bytes instead of its file name.
void PrintTo(const Expected& anExpected, std::ostream* anOut) { *anOut << anExpected.mFile; }

class FixtureTest : public ::testing::TestWithParam<Expected> {};

TEST_P(FixtureTest, GivesTheKeysTheDatabaseReads) {
  const Expected& e = GetParam();
  auto theManager = MakeManager();
  std::string thePath = kFixtures + "/" + e.mFile;
  auto theInfo = ParseFile(*theManager, thePath);
  // A fatal check, because the lines below dereference the info. It ends the test of this row
  // only; the other rows still run.
  ASSERT_TRUE(theInfo != nullptr) << e.mFile;
  EXPECT_EQ(theInfo->GetString("mt"), e.mMime);
  EXPECT_EQ(theInfo->GetString("fe"), e.mExtension);
  // The key holds the whole protocol-info field, not the bare name: "MP3" in the table is compared
  // as "DLNA.ORG_PN=MP3". A file without a profile must read as an empty string.
  EXPECT_EQ(theInfo->GetString("dl").str(), *e.mProfile ? std::string("DLNA.ORG_PN=") + e.mProfile : std::string());
  // The size is checked against the bytes really read from disk, so a fixture can be replaced
  // without touching the table.
  EXPECT_EQ(theInfo->GetUInt64("fs"), static_cast<yruint64>(ReadFile(thePath).size()));
  EXPECT_EQ(theInfo->GetUInt32("wi"), e.mWidth);
  EXPECT_EQ(theInfo->GetUInt32("he"), e.mHeight);
  EXPECT_EQ(theInfo->GetUInt32("du"), e.mDuration);
  EXPECT_EQ(theInfo->GetUInt32("sf"), e.mSampleRate);
  EXPECT_EQ(theInfo->GetUInt32("ac"), e.mChannels);
  EXPECT_EQ(theInfo->GetTitle(), e.mTitle);
  // The name is expected without its directory but with its extension.
  EXPECT_EQ(theInfo->GetFileName(), e.mFile);
  // What the database stores must come back whole.
  yrMediaInfo theCopy;
  // The string from Serialize() is a temporary that lives until the end of this statement, long
  // enough for Deserialize to read it.
  ASSERT_TRUE(theCopy.Deserialize(theInfo->Serialize().c_str()));
  EXPECT_TRUE(theCopy == *theInfo);
}

// A file name may appear once only, since test names are made from it. Files sharing a stem are
// fine: pic.png and pic.gif become pic_png and pic_gif.
const Expected kFixtureTable[] = {
    {"song.mp3", "audio/mpeg", "mp3", "MP3", 0, 0, 1, 44100, 1, "Song Title"},
    {"notag.mp3", "audio/mpeg", "mp3", "MP3", 0, 0, 1, 44100, 1, "notag"},
    {"track.flac", "audio/x-flac", "flac", "", 0, 0, 1, 8000, 1, "Flac Title"},
    {"exif.jpg", "image/jpeg", "jpg", "JPEG_SM", 64, 48, 0, 0, 0, "exif"},
    {"big.jpg", "image/jpeg", "jpg", "JPEG_MED", 800, 600, 0, 0, 0, "big"},
    {"pic.png", "image/png", "png", "PNG_LRG", 32, 16, 0, 0, 0, "pic"},
    {"pic.gif", "image/gif", "gif", "GIF_LRG", 40, 30, 0, 0, 0, "pic"},
    {"pic.bmp", "image/bmp", "bmp", "", 16, 8, 0, 0, 0, "pic"},
    // Constrained baseline, level 1.3, 25 frames/s: beyond baseline CIF, inside Main profile SD.
    {"clip.mp4", "video/mp4", "mp4", "AVC_MP4_MP_SD_AAC_MULT5", 320, 240, 1, 22050, 1, "Clip Title"},
    {"audio.m4a", "audio/mp4", "m4a", "AAC_ISO_320", 0, 0, 1, 44100, 2, "M4A Title"},
    {"clip.mkv", "video/x-matroska", "mkv", "", 320, 240, 1, 0, 0, "MKV Title"},
    {"tags.mkv", "video/x-matroska", "mkv", "", 64, 48, 1, 8000, 1, "Tagged MKV"},
    {"tone.mka", "audio/x-matroska", "mka", "", 0, 0, 1, 8000, 1, "tone"},
    {"clip.mov", "video/quicktime", "mov", "", 64, 48, 1, 8000, 1, "QT Title"},
    // High 4:4:4 Predictive fits no DLNA profile, however small.
    {"frag.mp4", "video/mp4", "mp4", "", 64, 48, 1, 0, 0, "frag"},
    {"pal.mpg", "video/mpeg", "mpg", "MPEG_PS_PAL", 720, 576, 0, 48000, 1, "pal"},
    {"ntsc.mpg", "video/mpeg", "mpg", "MPEG_PS_NTSC", 720, 480, 0, 48000, 1, "ntsc"},
    {"clip.ts", "video/mpeg", "ts", "MPEG_TS_SD_EU_ISO", 720, 576, 0, 48000, 1, "clip"},
    {"clip.m2ts", "video/vnd.dlna.mpeg-tts", "m2ts", "AVC_TS_MP_SD_AAC_MULT5_T", 320, 240, 0, 44100, 1, "clip"},
    {"clip.m1v", "video/mpeg", "m1v", "MPEG1", 352, 288, 0, 0, 0, "clip"},
    {"clip.avi", "video/avi", "avi", "", 160, 120, 0, 0, 0, "clip"},
    {"clip.wmv", "video/x-ms-wmv", "wmv", "WMVMED_FULL", 320, 240, 0, 22050, 1, "clip"},
    {"song.wma", "audio/x-ms-wma", "wma", "WMABASE", 0, 0, 1, 22050, 1, "WMA Title"},
    {"tone.wav", "audio/wav", "wav", "", 0, 0, 0, 8000, 1, "tone"},
    {"tone.ac3", "audio/vnd.dolby.dd-raw", "ac3", "AC3", 0, 0, 0, 48000, 1, "tone"},
    {"tone.aac", "audio/vnd.dlna.adts", "aac", "AAC_ADTS_320", 0, 0, 1, 44100, 2, "tone"},
    {"tone.ogg", "audio/ogg", "ogg", "", 0, 0, 1, 22050, 1, "Ogg Title"},
    {"tone.dts", "audio/vnd.dts", "dts", "", 0, 0, 0, 48000, 2, "tone"},
    {"list.m3u", "audio/x-mpegurl", "m3u", "", 0, 0, 0, 0, 0, "list"},
    {"list.pls", "audio/x-scpls", "pls", "", 0, 0, 0, 0, 0, "list"},
    {"list.asx", "video/x-ms-asf", "asx", "", 0, 0, 0, 0, 0, "list"},
    {"list.wpl", "application/vnd.ms-wpl", "wpl", "", 0, 0, 0, 0, 0, "list"},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureTest, ::testing::ValuesIn(kFixtureTable),
                         [](const ::testing::TestParamInfo<Expected>& anInfo) {
                           // GoogleTest accepts only letters, digits and underscores in a
                           // parameter name, and the dot of a file name is neither: "clip.m2ts"
                           // has to become "clip_m2ts".
                           std::string theName = anInfo.param.mFile;
                           // The characters are changed in place through the reference. The cast
                           // to unsigned char matters because isalnum is undefined for negative
                           // values, which a plain char can hold.
                           for (char& c : theName)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return theName;
                         });

TEST(MediaParserTest, MP3TagsAndCoverArt) {
  auto theManager = MakeManager();
  std::string thePath = kFixtures + "/song.mp3";
  auto theInfo = ParseFile(*theManager, thePath);
  ASSERT_TRUE(theInfo != nullptr);
  EXPECT_EQ(theInfo->GetCreator(), "The Artist");
  EXPECT_EQ(theInfo->GetAlbum(), "The Album");
  EXPECT_EQ(theInfo->GetGenre(), "Rock");
  // Two numbers share one value, 2 in the upper 16 bits and 3 in the lower 16, which makes 131075.
  EXPECT_EQ(theInfo->GetTrackNumber(), (2u << 16) | 3u);
  EXPECT_EQ(theInfo->GetString("da"), "1995");
  EXPECT_EQ(theInfo->GetUInt32("br"), 32000u);
  // The cover is served straight from the file: its bytes must be the picture, whole.
  ASSERT_TRUE(theInfo->HasEmbeddedPicture());
  EXPECT_EQ(theInfo->GetEmbeddedPictureMimeType(), "image/jpeg");
  std::string theFile = ReadFile(thePath);
  std::string theCover = ReadFile(kFixtures + "/cover.jpg");
  // The == stands inside the macro and yields a bool, so a mismatch does not print both pictures
  // as binary text. An offset past the end of the file makes substr throw, which also fails the
  // test.
  EXPECT_EQ(theFile.substr(theInfo->GetEmbeddedPictureOffset(), theInfo->GetEmbeddedPictureSize()) == theCover, true);
}

TEST(MediaParserTest, EmbeddedPicturesLieWhereTheySay) {
  auto theManager = MakeManager();
  std::string theCover = ReadFile(kFixtures + "/cover.jpg");
  // Three containers that store a picture in different ways; the same cover.jpg must come out of
  // each, byte for byte.
  for (const char* theName : {"track.flac", "audio.m4a", "exif.jpg"}) {
    std::string thePath = kFixtures + "/" + theName;
    auto theInfo = ParseFile(*theManager, thePath);
    ASSERT_TRUE(theInfo != nullptr) << theName;
    // Fatal, since offset and size mean nothing unless a picture was found.
    ASSERT_TRUE(theInfo->HasEmbeddedPicture()) << theName;
    EXPECT_EQ(theInfo->GetEmbeddedPictureMimeType(), "image/jpeg") << theName;
    EXPECT_EQ(ReadFile(thePath).substr(theInfo->GetEmbeddedPictureOffset(), theInfo->GetEmbeddedPictureSize()), theCover)
        << theName;
  }
}

TEST(MediaParserTest, TagsOfOtherFormats) {
  auto theManager = MakeManager();
  auto theFlac = ParseFile(*theManager, kFixtures + "/track.flac");
  ASSERT_TRUE(theFlac != nullptr);
  EXPECT_EQ(theFlac->GetCreator(), "Flacist");
  EXPECT_EQ(theFlac->GetAlbum(), "Lossless");
  EXPECT_EQ(theFlac->GetTrack(), 7u);
  // Dates run from year to day with semicolons between the parts, and a time follows after another
  // semicolon. They are only as long as what is known: "1995" for the MP3 above,
  // "2008;01;02;03:04:05" for the JPEG below.
  EXPECT_EQ(theFlac->GetString("da"), "2003;04;05");
  EXPECT_EQ(theFlac->GetUInt32("bs"), 16u);

  auto theJPEG = ParseFile(*theManager, kFixtures + "/exif.jpg");
  ASSERT_TRUE(theJPEG != nullptr);
  EXPECT_EQ(theJPEG->GetString("da"), "2008;01;02;03:04:05");  // DateTimeOriginal beats DateTime
  EXPECT_EQ(theJPEG->GetUInt32("or"), 6u);
  EXPECT_EQ(theJPEG->GetUInt32("cd"), 24u);

  auto theMP4 = ParseFile(*theManager, kFixtures + "/clip.mp4");
  ASSERT_TRUE(theMP4 != nullptr);
  EXPECT_EQ(theMP4->GetString("da"), "2011;02;03;04:05:06");
  // Rules out a value with all bits set; the bit rate itself is not pinned down.
  EXPECT_NE(theMP4->GetUInt32("br"), 0xFFFFFFFFu);

  auto theOgg = ParseFile(*theManager, kFixtures + "/tone.ogg");
  ASSERT_TRUE(theOgg != nullptr);
  EXPECT_EQ(theOgg->GetCreator(), "Ogg Artist");
  auto theWav = ParseFile(*theManager, kFixtures + "/tone.wav");
  ASSERT_TRUE(theWav != nullptr);
  EXPECT_EQ(theWav->GetUInt32("bs"), 16u);
}

TEST(MediaParserTest, NonMediaAndMissingFilesGiveNull) {
  // With this option a failed first choice is followed by the other parsers, so the test shows
  // that none of them claims these files, not just that the extension kept them away.
  auto theManager = MakeManager(yrMediaParserManager::kAllParsersIfFailed);
  // binary.m3u has a playlist's extension but must still be refused for its content, and a path
  // that does not exist must end in null just like an unknown format.
  for (const char* theName : {"setup.ini", "binary.m3u", "clip.srt", "does-not-exist.mp3"})
    EXPECT_TRUE(ParseFile(*theManager, kFixtures + "/" + theName) == nullptr) << theName;
  // On Linux a directory can be opened for reading and fails only at the first read, so this takes
  // another path than the missing file does.
  EXPECT_TRUE(ParseFile(*theManager, kFixtures) == nullptr);  // a directory
}

TEST(MediaParserTest, ExtensionDecidesWhichParsersRunUnlessOptionsWiden) {
  // mkdtemp writes the final name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char theDirectory[] = "/tmp/halvest-XXXXXX";
  ASSERT_TRUE(mkdtemp(theDirectory) != nullptr);
  std::string thePath = std::string(theDirectory) + "/misnamed.jpg";
  std::string theNoExtension = std::string(theDirectory) + "/noextension";
  {
    // Each ofstream is a temporary that is destroyed at the semicolon, which flushes and closes
    // the file before anything parses it.
    std::ofstream(thePath, std::ios::binary) << ReadFile(kFixtures + "/song.mp3");
    std::ofstream(theNoExtension, std::ios::binary) << ReadFile(kFixtures + "/song.mp3");
  }
  // The content is a valid MP3, but the name selects by "jpg" and no parser chosen that way takes
  // it. Without an extension, as on the next line, nothing is selected at all.
  EXPECT_TRUE(ParseFile(*MakeManager(), thePath) == nullptr);
  EXPECT_TRUE(ParseFile(*MakeManager(), theNoExtension) == nullptr);
  // The manager is a temporary that is gone after this statement while theInfo is still read
  // below, so an info must not depend on the manager that made it.
  auto theInfo = ParseFile(*MakeManager(yrMediaParserManager::kAllParsersIfFailed), thePath);
  ASSERT_TRUE(theInfo != nullptr);
  EXPECT_EQ(theInfo->GetString("mt"), "audio/mpeg");
  EXPECT_EQ(theInfo->GetString("fe"), "mp3");  // the real format, not the name
  EXPECT_TRUE(ParseFile(*MakeManager(yrMediaParserManager::kAllParsersIfNoExtension), theNoExtension) != nullptr);
  EXPECT_TRUE(ParseFile(*MakeManager(yrMediaParserManager::kAllParsersEverytime), thePath) != nullptr);
  // A MIME type hint (as the embedded-thumbnail provider passes it) also opens the way.
  EXPECT_TRUE(ParseFile(*MakeManager(), thePath, "audio/mpeg") != nullptr);
  // rmdir removes only empty directories, so both files have to go first.
  unlink(thePath.c_str());
  unlink(theNoExtension.c_str());
  rmdir(theDirectory);
  // The extensions some parser takes by name: a scan calls such a file that gives no info unreadable.
  auto theManager = MakeManager();
  for (const char* theKind : {"mp3", "jpg"}) EXPECT_TRUE(theManager->HandlesExtension(theKind)) << theKind;
  for (const char* theKind : {"txt", "xyz", ""}) EXPECT_FALSE(theManager->HandlesExtension(theKind)) << theKind;
  // A null extension must be answered like an empty one, with false and without a crash.
  EXPECT_FALSE(theManager->HandlesExtension(nullptr));
}

TEST(MediaParserTest, DLNAInfoListsWhatTheParsersAssign) {
  // One comma-separated list gathered from the parsers, with entries of the form
  // "type:DLNA.ORG_PN=name".
  yrCString theList = MakeManager()->GetDLNAInfo();
  for (const char* theEntry : {"audio/mpeg:DLNA.ORG_PN=MP3", "audio/mp4:DLNA.ORG_PN=AAC_ISO_320",
                               "audio/mp4:DLNA.ORG_PN=AAC_MULT5_ISO", "audio/L16:DLNA.ORG_PN=LPCM",
                               "image/jpeg:DLNA.ORG_PN=JPEG_SM", "image/png:DLNA.ORG_PN=PNG_LRG",
                               "video/mpeg:DLNA.ORG_PN=MPEG_PS_PAL", "video/mpeg:DLNA.ORG_PN=MPEG_PS_NTSC",
                               "video/vnd.dlna.mpeg-tts:DLNA.ORG_PN=MPEG_TS_SD_EU",
                               "video/mp4:DLNA.ORG_PN=AVC_MP4_MP_SD_AAC_MULT5"})
    EXPECT_TRUE(theList.Contains(theEntry)) << theEntry;
  yrCSVStringList theEntries(theList.c_str());
  // Compares each entry with all later ones, so a duplicate is found wherever it stands, not only
  // beside its twin.
  for (size_t i = 0; i < theEntries.GetCount(); ++i)
    for (size_t k = i + 1; k < theEntries.GetCount(); ++k) EXPECT_NE(theEntries[i], theEntries[k]);
}

TEST(MediaParserTest, MimeTypeInfoListsEveryTypeOnce) {
  // Entries here name a MIME type followed by ":*" and no profile, so several parsers or profiles
  // of one type must still yield a single entry.
  const yrCString theList = MakeManager()->GetMimeTypeInfo();
  for (const char* theEntry : {"audio/x-flac:*", "video/x-matroska:*", "video/mp4:*", "audio/mpeg:*", "image/png:*",
                               "audio/x-mpegurl:*"})
    EXPECT_TRUE(theList.Contains(theEntry)) << theEntry;
  yrCSVStringList theEntries(theList.c_str());
  for (size_t i = 0; i < theEntries.GetCount(); ++i)
    for (size_t k = i + 1; k < theEntries.GetCount(); ++k) EXPECT_NE(theEntries[i], theEntries[k]);
}

// A parser that throws must not take the caller down, nor stop the next parser from trying.
class ThrowingParser : public yrMediaParser {
public:
  ThrowingParser() : yrMediaParser("Throwing", nullptr) {}
  // The exception leaves through the manager's Parse call, which has to turn it into "not
  // recognized" and go on.
  yrMediaInfo* Parse(yrMediaParserStream&) override { throw std::runtime_error("bad file"); }
};

TEST(MediaParserTest, AThrowingParserCountsAsNotMine) {
  // Built by hand instead of through MakeManager, so that these two parsers are the only ones and
  // the throwing one is added ahead of the one that can read the file.
  yrMediaParserManager theManager(nullptr);
  theManager.Add(new ThrowingParser());
  theManager.Add(new MP3Parser(nullptr));
  auto theInfo = ParseFile(theManager, kFixtures + "/song.mp3");
  ASSERT_TRUE(theInfo != nullptr);
  EXPECT_EQ(theInfo->GetString("mt"), "audio/mpeg");
}

}  // namespace

namespace {

// Runs a shell command, bounded; its output, or "" when it failed.
std::string Shell(const std::string& aCommand) {
  // An empty result has two meanings, failure and success without output. A caller that needs to
  // tell them apart must make the command print something.
  std::string theOutput;
  // The limit covers the first command of the line: in "ffmpeg ... && echo ok" it is ffmpeg that
  // is stopped after 30 seconds. timeout then exits with a nonzero status, which counts as failure
  // below.
  FILE* thePipe = popen(("timeout 30 " + aCommand + " 2>/dev/null").c_str(), "r");
  if (thePipe == nullptr) return theOutput;
  char theBuffer[512];
  while (fgets(theBuffer, sizeof(theBuffer), thePipe) != nullptr) theOutput += theBuffer;
  // pclose waits for the shell and returns its status. Output collected before a failure is thrown
  // away, so half an answer is never taken for a whole one.
  return pclose(thePipe) == 0 ? theOutput : std::string();
}

// The default of mChecked lets most rows end after mProfile. In mChecked, nullptr and "" differ:
// the first means the checker agrees with mProfile, the second that it names no profile.
struct ProfileCase {
  const char* mName;  // the extension picks ffmpeg's container
  const char* mVideo;  // lavfi size and rate, "" none
  const char* mCodec;  // video encoder arguments
  const char* mAudio;  // audio encoder arguments, "" none
  const char* mProfile;  // "" none
  // What the checker names where it differs, for the reason beside the row; nullptr: mProfile.
  const char* mChecked = nullptr;
};

}  // namespace

// Files made by ffmpeg and named as a DLNA profile checker names them: the H.264 profile and level
// count, not only the picture size (a High or High 4:4:4 stream is in no Main profile); the channels
// of an AAC stream, the sample rate of an MP3 one, the size of a picture.
TEST(MediaParserTest, DLNAProfilesOfEncodedFiles) {
  ASSERT_FALSE(Shell("which ffmpeg").empty()) << "needs ffmpeg (./dms test installs it)";
  // The checker is optional: without it the parsers are still held against the table.
  const bool fChecker = !Shell("which gupnp-dlna-info").empty();
  // The ultrafast preset turns off CABAC, B-frames and the 8x8 transform, so x264 writes a
  // constrained baseline stream without being told a profile.
  constexpr const char* kBaseline = "-c:v libx264 -preset ultrafast -pix_fmt yuv420p";
  constexpr const char* kMain = "-c:v libx264 -preset veryfast -profile:v main -pix_fmt yuv420p";
  constexpr const char* kHigh = "-c:v libx264 -preset veryfast -profile:v high -pix_fmt yuv420p";
  constexpr const char* kHigh444 = "-c:v libx264 -preset veryfast -profile:v high444 -pix_fmt yuv444p";
  constexpr const char* kStereo = "-c:a aac -ac 2 -b:a 128k";
  constexpr const char* kPicture = "-frames:v 1";
  // Expected names follow from size, frame rate, profile and level together. 1280x720 at 60
  // frames/s is too fast for the 720p name and gets the 1080i one; 1920x1080 at 60 fits no row and
  // expects "". The silent MP4 expects "" because the H.264 rows for MP4 ask for a sound track,
  // and 5000x3000 pictures exceed the limit of 4096 in width.
  constexpr ProfileCase kCases[] = {
      {"bl_cif.mp4", "352x288:rate=25", kBaseline, kStereo, "AVC_MP4_MP_SD_AAC_MULT5"},
      {"bl_sd.mp4", "720x576:rate=25", kBaseline, kStereo, "AVC_MP4_BL_L3L_SD_AAC"},
      {"bl_720p.mp4", "1280x720:rate=25", kBaseline, kStereo, "AVC_MP4_MP_HD_720p_AAC"},
      {"bl_1080.mp4", "1920x1080:rate=25", kBaseline, kStereo, "AVC_MP4_MP_HD_1080i_AAC"},
      {"main_cif.mp4", "352x288:rate=25", kMain, kStereo, "AVC_MP4_MP_SD_AAC_MULT5"},
      {"main_sd.mp4", "720x576:rate=25", kMain, kStereo, "AVC_MP4_MP_SD_AAC_MULT5"},
      {"main_sd_51.mp4", "720x576:rate=25", kMain, "-c:a aac -ac 6", "AVC_MP4_MP_SD_AAC_MULT5"},
      {"main_720p.mp4", "1280x720:rate=25", kMain, kStereo, "AVC_MP4_MP_HD_720p_AAC"},
      {"main_1080.mp4", "1920x1080:rate=25", kMain, kStereo, "AVC_MP4_MP_HD_1080i_AAC"},
      {"main_720p_60.mp4", "1280x720:rate=60", kMain, kStereo, "AVC_MP4_MP_HD_1080i_AAC"},
      {"main_1080_60.mp4", "1920x1080:rate=60", kMain, kStereo, ""},
      {"high_cif.mp4", "352x288:rate=25", kHigh, kStereo, ""},
      {"high_sd.mp4", "720x576:rate=25", kHigh, kStereo, ""},
      {"high_720p.mp4", "1280x720:rate=25", kHigh, kStereo, ""},
      {"high_1080.mp4", "1920x1080:rate=25", kHigh, kStereo, ""},
      {"high444_cif.mp4", "352x288:rate=25", kHigh444, kStereo, ""},
      {"high444_720p.mp4", "1280x720:rate=25", kHigh444, kStereo, ""},
      {"main_sd_mp3.mp4", "720x576:rate=25", kMain, "-c:a libmp3lame", "AVC_MP4_MP_SD_MPEG1_L3"},
      {"main_sd_silent.mp4", "720x576:rate=25", kMain, "", ""},
      // Sound alone. AAC LC: stereo up to 320 kbit/s, more channels up to 5.1.
      {"aac_stereo.m4a", "", "", kStereo, "AAC_ISO_320"},
      {"aac_51.m4a", "", "", "-c:a aac -ac 6", "AAC_MULT5_ISO"},
      {"aac_71.m4a", "", "", "-c:a aac -ac 8", ""},
      // The checker, strict, wants a bit rate that GStreamer does not report for ADTS or for an MP3
      // file with a Xing header; relaxed (-r), it names the ADTS ones as the server does.
      {"aac_stereo.aac", "", "", kStereo, "AAC_ADTS_320", ""},
      {"aac_51.aac", "", "", "-c:a aac -ac 6", "AAC_MULT5_ADTS", ""},
      {"mp3_cbr.mp3", "", "", "-c:a libmp3lame -ar 44100 -b:a 192k -write_xing 0", "MP3"},
      {"mp3_xing.mp3", "", "", "-c:a libmp3lame -ar 44100 -b:a 192k", "MP3", ""},
      {"mp3_22k.mp3", "", "", "-c:a libmp3lame -ar 22050 -b:a 64k -write_xing 0", "MP3X"},
      // A WAV file is no LPCM stream: that one is bare samples, without the RIFF header.
      {"lpcm_44k.wav", "", "", "-c:a pcm_s16le -ar 44100 -ac 2", ""},
      {"lpcm_48k.wav", "", "", "-c:a pcm_s16le -ac 1", ""},
      // Pictures. A thumbnail-sized file is named JPEG_SM/PNG_LRG, which it also meets: the thumbnail
      // names stay with the generated thumbnails, so a control point never takes the file for one.
      {"tn.jpg", "160x160", kPicture, "", "JPEG_SM", "JPEG_TN"},
      {"sm.jpg", "640x480", kPicture, "", "JPEG_SM"},
      {"med.jpg", "1024x768", kPicture, "", "JPEG_MED"},
      {"lrg.jpg", "1920x1080", kPicture, "", "JPEG_LRG"},
      {"lrg_max.jpg", "4096x4096", kPicture, "", "JPEG_LRG"},
      {"too_large.jpg", "5000x3000", kPicture, "", ""},
      {"tn.png", "160x160", kPicture, "", "PNG_LRG", "PNG_TN"},
      {"sm.png", "640x480", kPicture, "", "PNG_LRG"},
      {"lrg.png", "4096x4096", kPicture, "", "PNG_LRG"},
      {"too_large.png", "5000x3000", kPicture, "", ""},
  };
  char theDirectory[] = "/tmp/halvest-profiles-XXXXXX";
  ASSERT_NE(mkdtemp(theDirectory), nullptr);
  auto theManager = MakeManager();
  for (const ProfileCase& theCase : kCases) {
    // Adds the file name to each failure reported in this round of the loop, which the assertions
    // do not print by themselves.
    SCOPED_TRACE(theCase.mName);
    const std::string thePath = std::string(theDirectory) + "/" + theCase.mName;
    std::string theCommand = "ffmpeg -loglevel error -y ";
    // Inputs have to come before the encoder arguments, because ffmpeg applies options to the next
    // file named on its command line. An empty size leaves out the video input and gives a file
    // with sound alone.
    if (*theCase.mVideo != '\0') theCommand += std::string("-f lavfi -i testsrc2=size=") + theCase.mVideo + ":duration=1 ";
    // The source runs at 48000 Hz, which is what a row without -ar, such as lpcm_48k.wav, keeps.
    if (*theCase.mAudio != '\0') theCommand += "-f lavfi -i sine=sample_rate=48000:duration=1 ";
    // ffmpeg prints nothing on standard output here, so "echo ok" is what makes success differ
    // from failure in Shell's result.
    theCommand += std::string(theCase.mCodec) + " " + theCase.mAudio + " -shortest " + thePath + " && echo ok";
    ASSERT_FALSE(Shell(theCommand).empty()) << theCommand;
    auto theInfo = ParseFile(*theManager, thePath);
    ASSERT_TRUE(theInfo != nullptr);
    const std::string theExpected = *theCase.mProfile != '\0' ? std::string("DLNA.ORG_PN=") + theCase.mProfile : "";
    EXPECT_EQ(theExpected, theInfo->GetString("dl").str());
    if (fChecker) {
      // The checker's answer: "Profile Name: X", or no such line when none fits.
      const std::string theAnswer = Shell("gupnp-dlna-info file://" + thePath);
      // The 14 is the length of "Profile Name: ". In "Profile Name: MP3" with its newline at 17,
      // the count is 17 - 0 - 14 = 3, which gives "MP3". A missing final newline does no harm, as
      // substr stops at the end of the string.
      const size_t theAt = theAnswer.find("Profile Name: ");
      const std::string theChecked =
          theAt == std::string::npos ? "" : theAnswer.substr(theAt + 14, theAnswer.find('\n', theAt) - theAt - 14);
      EXPECT_EQ(theCase.mChecked != nullptr ? theCase.mChecked : theCase.mProfile, theChecked);
    }
    // Deleting each file in its own round keeps the use of /tmp small and leaves the directory
    // empty for rmdir.
    unlink(thePath.c_str());
  }
  rmdir(theDirectory);
}
