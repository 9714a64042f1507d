// Every parser against cut, damaged and made-up files: a null or an info, never a crash, a hang or a
// read outside the data (the suite also runs under AddressSanitizer).
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "DovraneParsers.h"
#include "yrMediaParserManager.h"

namespace {

const std::string kFixtures = HALVEST_FIXTURES;

// The bytes of a literal, embedded NULs included.
#define BYTES(aLiteral) std::string(aLiteral, sizeof(aLiteral) - 1)

std::string ReadFile(const std::string& aPath) {
  std::ifstream theFile(aPath, std::ios::binary);
  std::stringstream theText;
  theText << theFile.rdbuf();
  return theText.str();
}

std::vector<std::string> FixtureNames() {
  std::vector<std::string> theNames;
  DIR* theDirectory = opendir(kFixtures.c_str());
  if (theDirectory == nullptr) return theNames;
  while (dirent* theEntry = readdir(theDirectory))
    if (theEntry->d_name[0] != '.') theNames.push_back(theEntry->d_name);
  closedir(theDirectory);
  return theNames;
}

// Every parser is offered every input, whatever its name.
std::unique_ptr<yrMediaParserManager> MakeManager() {
  std::unique_ptr<yrMediaParserManager> theManager(new yrMediaParserManager(nullptr));
  theManager->AddStandardParsers(yrMediaParserManager::kAllParsersEverytime);
  for (yrMediaParser* theParser : std::initializer_list<yrMediaParser*>{
           new JPEGParser(), new JPSParser(), new MPOParser(), new PNGParser(), new MP3Parser(), new RIFFParser(),
           new MPEGVideoParser(), new MPEGPSParser2(), new MPEGTSParser2(), new WMParser(), new GIFParser(),
           new BMPParser(), new WAVParser(), new AC3Parser(), new AACParser(), new DTSParser(), new ELFParser(),
           new EXEParser(), new ZIPParser(), new OGGParser(), new IniParser(), new MP4Parser(), new MKVParser()})
    theManager->Add(theParser);
  return theManager;
}

void ParseBytes(yrMediaParserManager& aManager, const std::string& aBytes, const std::string& aName) {
  yrMemoryMediaParserStream theStream(aBytes.data(), aBytes.size(), aName.c_str());
  std::unique_ptr<yrMediaInfo> theInfo(aManager.Parse(theStream));
  if (theInfo) {
    // Whatever was found must survive the database round trip and point inside the file.
    yrMediaInfo theCopy;
    EXPECT_TRUE(theCopy.Deserialize(theInfo->Serialize().c_str())) << aName;
    if (theInfo->HasEmbeddedPicture()) {
      EXPECT_LE(theInfo->GetEmbeddedPictureOffset() + theInfo->GetEmbeddedPictureSize(), aBytes.size()) << aName;
    }
  }
}

std::string NameFor(const std::string& aFixture) {
  size_t theDot = aFixture.rfind('.');
  return "/fuzz/x" + (theDot == std::string::npos ? std::string() : aFixture.substr(theDot));
}

TEST(ParserRobustnessTest, TruncatedFiles) {
  auto theManager = MakeManager();
  std::vector<std::string> theNames = FixtureNames();
  ASSERT_GT(theNames.size(), 20u);
  for (const std::string& theFixture : theNames) {
    std::string theBytes = ReadFile(kFixtures + "/" + theFixture);
    size_t n = theBytes.size();
    std::vector<size_t> theLengths = {0, 1, 2, 3, 4, 7, 8, 10, 12, 16, 32, 64, 100, 128, 188, 200, 300, 512, 1000,
                                      n / 4, n / 2, 3 * n / 4};
    if (n > 129) theLengths.insert(theLengths.end(), {n - 129, n - 128, n - 1});
    for (size_t theLength : theLengths)
      if (theLength < n) ParseBytes(*theManager, theBytes.substr(0, theLength), NameFor(theFixture));
  }
}

TEST(ParserRobustnessTest, DamagedFiles) {
  auto theManager = MakeManager();
  std::mt19937 theRandom(20240501);  // fixed: a failure must reproduce
  for (const std::string& theFixture : FixtureNames()) {
    std::string theOriginal = ReadFile(kFixtures + "/" + theFixture);
    if (theOriginal.empty()) continue;
    for (int theRound = 0; theRound < 40; ++theRound) {
      std::string theBytes = theOriginal;
      // Half the rounds hit the headers, where lengths and offsets live.
      size_t theSpan = theRound % 2 == 0 ? std::min<size_t>(theBytes.size(), 512) : theBytes.size();
      int theHits = 1 + static_cast<int>(theRandom() % 8);
      for (int k = 0; k < theHits; ++k) {
        size_t thePosition = theRandom() % theSpan;
        theBytes[thePosition] = static_cast<char>(theRound % 3 == 0 ? 0xFF : theRandom() & 0xFF);
      }
      ParseBytes(*theManager, theBytes, NameFor(theFixture));
    }
  }
}

TEST(ParserRobustnessTest, MadeUpHeaders) {
  auto theManager = MakeManager();
  auto theBE32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  const std::string theCases[] = {
      BYTES("ID3\x03\x00\x00\x7F\x7F\x7F\x7F") + "TIT2" + theBE32(0xFFFFFFF0) + std::string(2, '\0'),
      BYTES("ID3\x04\x00\x40\x00\x00\x01\x00") + theBE32(0x7F7F7F7F),  // extended header larger than the tag
      BYTES("ID3\x03\x00\x00\x00\x00\x00\x30") + "APIC" + theBE32(0x20) + std::string(2, '\0') +
          BYTES("\x01image/jpeg\0\x03\xFF\xFE") + std::string(16, 'a'),  // description never ends
      BYTES("\xFF\xD8\xFF\xE1\x00\x02"),                                    // APP1 of length 2
      BYTES("\xFF\xD8\xFF\xE1\x00\x10" "Exif\0\0II*\0\xFF\xFF\xFF\x7F"),   // IFD far away
      BYTES("\xFF\xD8\xFF\xC0\x00\x11\x08\x00\x00\x00\x00\x03"),           // zero size
      BYTES("\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x08\x09\x00\x00\x00"),
      BYTES("fLaC\x06\xFF\xFF\xFF") + theBE32(3) + theBE32(0xFFFFFFFF),
      BYTES("fLaC\x04\x00\x00\x10") + BYTES("\xFF\xFF\xFF\x7F\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"),
      theBE32(1) + "ftyp" + std::string(8, '\xFF'),               // 64-bit box size past the end
      theBE32(16) + "moov" + theBE32(0) + "udta" + theBE32(8),    // zero-size box inside
      BYTES("RIFF\xFF\xFF\xFF\xFF" "AVI LIST"),
      std::string("OggS") + std::string(60, '\0'),
      BYTES("\x1A\x45\xDF\xA3\x01\x00\x00\x00\x00\x00\x00\x7F"),
      std::string(1024, '\x47'),
      BYTES("\x00\x00\x01\xBA") + std::string(100, '\xFF'),
      std::string("BM") + std::string(12, '\0') + BYTES("\x28\x00\x00\x00\x00\x00\x00\x80\x00\x00\x00\x80\x01\x00\x20\x00"),
  };
  const char* const theNames[] = {"/f/x.mp3", "/f/x.flac", "/f/x.jpg", "/f/x.png", "/f/x.mp4", "/f/x"};
  for (const std::string& theBytes : theCases)
    for (const char* theName : theNames) ParseBytes(*theManager, theBytes, theName);
}

}  // namespace
