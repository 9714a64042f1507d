// What the parsers tell of files made here by ffmpeg (and of tags written by hand where ffmpeg writes no
// such form): MP3 lengths with and without a Xing/Info/VBRI header, the audio's place in the file, ID3v2
// unsynchronisation, ID3v1 genres, M4A dates, timestamped transport streams.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "DovraneParsers.h"
#include "HalvestTestFiles.h"
#include "yrMediaParserManager.h"

namespace {

const std::string kFixtures = HALVEST_FIXTURES;

// Runs a shell command, bounded; its output, or "" when it failed.
std::string Shell(const std::string& aCommand) {
  std::string theOutput;
  FILE* thePipe = popen(("timeout 120 " + aCommand + " 2>/dev/null").c_str(), "r");
  if (thePipe == nullptr) return theOutput;
  char theBuffer[512];
  while (fgets(theBuffer, sizeof(theBuffer), thePipe) != nullptr) theOutput += theBuffer;
  return pclose(thePipe) == 0 ? theOutput : std::string();
}

std::unique_ptr<yrMediaInfo> ParseFile(const std::string& aPath) {
  auto theManager = Dovrane_NewParserManager(0);
  yrFileMediaParserStream theStream(aPath.c_str());
  return std::unique_ptr<yrMediaInfo>(theManager->Parse(theStream, nullptr));
}

void WriteFile(const std::string& aPath, const std::string& aBytes) {
  std::ofstream(aPath, std::ios::binary) << aBytes;
}

class MediaFactsTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(Shell("which ffmpeg").empty()) << "needs ffmpeg (./dms test installs it)";
    char theDirectory[] = "/tmp/halvest-facts-XXXXXX";
    ASSERT_NE(mkdtemp(theDirectory), nullptr);
    mDirectory = theDirectory;
  }
  void TearDown() override {
    if (!mDirectory.empty()) Shell("rm -rf '" + mDirectory + "'");
  }
  std::string Path(const std::string& aName) const { return mDirectory + "/" + aName; }
  // ffmpeg with the given arguments, writing aName; its path.
  std::string Make(const std::string& aName, const std::string& anArguments) {
    const std::string thePath = Path(aName);
    EXPECT_FALSE(Shell("ffmpeg -nostdin -loglevel error -y " + anArguments + " '" + thePath + "' && echo ok").empty())
        << anArguments;
    return thePath;
  }
  // The length of an MP3 file as a decoder counts it: its frames times their samples.
  static double DecodedSeconds(const std::string& aPath) {
    const std::string theText = Shell("ffprobe -v error -count_packets -show_entries stream=nb_read_packets,sample_rate "
                                      "-of csv=p=0 '" + aPath + "'");
    unsigned long theRate = 0, thePackets = 0;
    if (sscanf(theText.c_str(), "%lu,%lu", &theRate, &thePackets) != 2 || theRate == 0) return 0;
    return thePackets * 1152.0 / theRate;
  }

  std::string mDirectory;
};

// A 60 s track whose first 20 s are near silence and the rest loud noise, as VBR, and the same as CBR:
// each with and without its Xing/Info header. The length is the decoded one within 1 %, the rate the
// audio's bytes over that length, and the audio's place in the file is told (after the ID3v2 tag,
// before the ID3v1 tag).
TEST_F(MediaFactsTest, MP3LengthAndRateWithOrWithoutAHeader) {
  const std::string theSource = Make("source.wav",
      "-f lavfi -i anullsrc=r=44100:cl=stereo:d=20 -f lavfi -i anoisesrc=r=44100:d=40:a=0.5 "
      "-filter_complex [0:a][1:a]concat=n=2:v=0:a=1 -ac 2");
  struct Case {
    const char* mName;
    const char* mCodec;
  };
  const Case kCases[] = {
      {"vbr_noheader.mp3", "-c:a libmp3lame -q:a 2 -write_xing 0"},
      {"vbr_xing.mp3", "-c:a libmp3lame -q:a 2"},
      {"cbr_noheader.mp3", "-c:a libmp3lame -b:a 128k -write_xing 0"},
      {"cbr_info.mp3", "-c:a libmp3lame -b:a 128k"},
  };
  for (const Case& theCase : kCases) {
    SCOPED_TRACE(theCase.mName);
    const std::string thePath = Make(theCase.mName, "-i '" + theSource + "' " + theCase.mCodec +
                                                        " -id3v2_version 3 -write_id3v1 1 -metadata title=T");
    const double theTruth = DecodedSeconds(thePath);
    ASSERT_GT(theTruth, 59.0);
    auto theInfo = ParseFile(thePath);
    ASSERT_TRUE(theInfo != nullptr);
    EXPECT_NEAR(theTruth, theInfo->GetUInt32("du"), theTruth / 100);
    EXPECT_NEAR(theTruth * 1000, theInfo->GetUInt32("dm"), theTruth * 10);
    const std::string theBytes = ReadFile(thePath);
    const yruint64 theStart = theInfo->GetUInt64("ao"), theEnd = theInfo->GetUInt64("ae");
    ASSERT_LT(theStart, theEnd);
    EXPECT_EQ(theBytes.size() - 128, theEnd);
    EXPECT_EQ("TAG", theBytes.substr(theEnd, 3));
    EXPECT_EQ("ID3", theBytes.substr(0, 3));
    EXPECT_EQ('\xFF', theBytes[theStart]);
    EXPECT_EQ(0xE0, static_cast<unsigned char>(theBytes[theStart + 1]) & 0xE0);
    const double theRate = (theEnd - theStart) * 8.0 / theTruth;
    EXPECT_NEAR(theRate, theInfo->GetUInt32("br"), theRate / 50);
  }
}

// The whole tag unsynchronised (ID3v2.3: the frame sizes count the bytes before it was): every frame
// reads, not the first alone. ID3v2.4 unsynchronises each frame, its size counting the bytes as stored.
TEST_F(MediaFactsTest, UnsynchronisedID3v2TagsGiveAllTheirFrames) {
  auto theFrame = [](int aMajor, const std::string& anID, const std::string& aText) {
    const std::string theData = std::string(1, '\0') + aText;  // ISO-8859-1
    std::string theFrame(anID);
    for (int theShift : {24, 16, 8, 0}) theFrame += static_cast<char>((theData.size() >> theShift) & (aMajor == 4 ? 0x7F : 0xFF));
    return theFrame + std::string(2, '\0') + theData;
  };
  auto theUnsynchronise = [](const std::string& aBytes) {
    std::string theOut;
    for (size_t i = 0; i < aBytes.size(); ++i) {
      theOut += aBytes[i];
      const unsigned char theNext = i + 1 < aBytes.size() ? static_cast<unsigned char>(aBytes[i + 1]) : 0;
      if (static_cast<unsigned char>(aBytes[i]) == 0xFF && (theNext == 0 || theNext >= 0xE0)) theOut += '\0';
    }
    return theOut;
  };
  auto theTag = [](int aMajor, int aFlags, const std::string& aBody) {
    std::string theTag = std::string("ID3") + static_cast<char>(aMajor) + '\0' + static_cast<char>(aFlags);
    for (int theShift : {21, 14, 7, 0}) theTag += static_cast<char>((aBody.size() >> theShift) & 0x7F);
    return theTag + aBody;
  };
  const std::string kTitle = "\xFF\xFF\xFF Title";  // each 0xFF before 0xFF or a blank... needs a zero after it
  const std::vector<std::pair<std::string, std::string>> kFrames = {
      {"TIT2", kTitle}, {"TPE1", "Artist \xFF"}, {"TALB", "Album"}, {"TRCK", "7"}, {"TYER", "1987"}};
  const std::string theAudio = ReadFile(kFixtures + "/notag.mp3");
  struct Case {
    const char* mName;
    std::string mTag;
  };
  std::string theV23, theV24;
  for (const auto& theEntry : kFrames) {
    theV23 += theFrame(3, theEntry.first, theEntry.second);
    // v2.4: each frame unsynchronised on its own, flagged so, its size that of the stored bytes.
    std::string theData = theUnsynchronise(std::string(1, '\0') + theEntry.second);
    std::string theStored(theEntry.first == "TYER" ? "TDRC" : theEntry.first);
    for (int theShift : {21, 14, 7, 0}) theStored += static_cast<char>((theData.size() >> theShift) & 0x7F);
    theV24 += theStored + std::string(1, '\0') + '\x02' + theData;
  }
  const Case kCases[] = {
      {"v23.mp3", theTag(3, 0x80, theUnsynchronise(theV23))},
      {"v24.mp3", theTag(4, 0, theV24)},
      {"v23_plain.mp3", theTag(3, 0, theV23)},
  };
  for (const Case& theCase : kCases) {
    SCOPED_TRACE(theCase.mName);
    WriteFile(Path(theCase.mName), theCase.mTag + theAudio);
    auto theInfo = ParseFile(Path(theCase.mName));
    ASSERT_TRUE(theInfo != nullptr);
    EXPECT_EQ(theInfo->GetTitle(), "\xC3\xBF\xC3\xBF\xC3\xBF Title");
    EXPECT_EQ(theInfo->GetCreator(), "Artist \xC3\xBF");
    EXPECT_EQ(theInfo->GetAlbum(), "Album");
    EXPECT_EQ(theInfo->GetTrack(), 7u);
    EXPECT_EQ(theInfo->GetString("da"), "1987");
    EXPECT_EQ(theInfo->GetUInt64("ao"), theCase.mTag.size());
  }
}

// ID3v1 genre numbers of the extended list that taggers write (80 and above); 255 is "none".
TEST_F(MediaFactsTest, ID3v1GenresOfTheExtendedList) {
  const std::string theAudio = ReadFile(kFixtures + "/notag.mp3");
  const std::pair<int, const char*> kGenres[] = {
      {17, "Rock"}, {79, "Hard Rock"}, {80, "Folk"}, {101, "Speech"}, {131, "Indie"}, {147, "Synthpop"},
      {186, "Podcast"}, {191, "Psybient"}, {192, ""}, {255, ""}};
  for (const auto& theGenre : kGenres) {
    SCOPED_TRACE(theGenre.first);
    std::string theTag = "TAG" + std::string("Title") + std::string(25, '\0') + std::string(30 + 30 + 4 + 30, '\0');
    theTag += static_cast<char>(theGenre.first);
    ASSERT_EQ(128u, theTag.size());
    WriteFile(Path("genre.mp3"), theAudio + theTag);
    auto theInfo = ParseFile(Path("genre.mp3"));
    ASSERT_TRUE(theInfo != nullptr);
    EXPECT_EQ(theInfo->GetGenre(), theGenre.second);
    EXPECT_EQ(theInfo->GetTitle(), "Title");
  }
}

// An M4A whose movie header carries the time it was encoded and whose tags the year it was released:
// the tag's year, whichever of the two boxes comes first.
TEST_F(MediaFactsTest, M4AReleaseYearBeatsTheEncodingTime) {
  const std::string thePath = Make("dated.m4a", "-f lavfi -i sine=duration=1 -c:a aac -metadata date=1999 "
                                                "-metadata creation_time=2024-03-05T10:00:00Z -metadata title=Dated");
  const std::string theBytes = ReadFile(thePath);
  // The same file with the movie's user data moved in front of its header (the moov box keeps its size
  // and place, so no sample offset changes).
  auto theBE32 = [](const std::string& s, size_t i) {
    return (static_cast<uint32_t>(static_cast<unsigned char>(s[i])) << 24) |
           (static_cast<uint32_t>(static_cast<unsigned char>(s[i + 1])) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(s[i + 2])) << 8) | static_cast<unsigned char>(s[i + 3]);
  };
  size_t theMoov = 0;
  while (theMoov + 8 <= theBytes.size() && theBytes.compare(theMoov + 4, 4, "moov") != 0) theMoov += theBE32(theBytes, theMoov);
  ASSERT_LT(theMoov + 8, theBytes.size());
  const size_t theMoovEnd = theMoov + theBE32(theBytes, theMoov);
  std::string theUserData, theOthers;
  for (size_t i = theMoov + 8; i + 8 <= theMoovEnd; i += theBE32(theBytes, i))
    (theBytes.compare(i + 4, 4, "udta") == 0 ? theUserData : theOthers) += theBytes.substr(i, theBE32(theBytes, i));
  ASSERT_FALSE(theUserData.empty());
  ASSERT_NE(std::string::npos, theOthers.find("mvhd"));
  WriteFile(Path("dated_udta_first.m4a"),
            theBytes.substr(0, theMoov + 8) + theUserData + theOthers + theBytes.substr(theMoovEnd));
  for (const char* theName : {"dated.m4a", "dated_udta_first.m4a"}) {
    SCOPED_TRACE(theName);
    auto theInfo = ParseFile(Path(theName));
    ASSERT_TRUE(theInfo != nullptr);
    EXPECT_EQ(theInfo->GetTitle(), "Dated");
    EXPECT_EQ(theInfo->GetString("da"), "1999");
  }
  // Without a date tag, the encoding time stands.
  const std::string theUndated = Make("undated.m4a", "-f lavfi -i sine=duration=1 -c:a aac "
                                                     "-metadata creation_time=2024-03-05T10:00:00Z");
  auto theInfo = ParseFile(theUndated);
  ASSERT_TRUE(theInfo != nullptr);
  EXPECT_EQ(theInfo->GetString("da"), "2024;03;05;10:00:00");
}

// A 192-byte transport stream names its profile after its time stamps: set ones "_T", zero ones without.
TEST_F(MediaFactsTest, TimestampedTransportStreamsNamedByTheirStamps) {
  const std::string theStamped = ReadFile(kFixtures + "/clip.m2ts");
  std::string theZero = theStamped;
  for (size_t i = 0; i + 192 <= theZero.size(); i += 192) theZero.replace(i, 4, std::string(4, '\0'));
  WriteFile(Path("stamped.m2ts"), theStamped);
  WriteFile(Path("zero.m2ts"), theZero);
  const std::pair<const char*, const char*> kCases[] = {{"stamped.m2ts", "DLNA.ORG_PN=AVC_TS_MP_SD_AAC_MULT5_T"},
                                                       {"zero.m2ts", "DLNA.ORG_PN=AVC_TS_MP_SD_AAC_MULT5"}};
  for (const auto& theCase : kCases) {
    SCOPED_TRACE(theCase.first);
    auto theInfo = ParseFile(Path(theCase.first));
    ASSERT_TRUE(theInfo != nullptr);
    EXPECT_EQ(theInfo->GetString("mt"), "video/vnd.dlna.mpeg-tts");
    EXPECT_EQ(theInfo->GetString("dl"), theCase.second);
  }
}

}  // namespace
