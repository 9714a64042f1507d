// Every parser against cut, damaged and made-up files: a null or an info, never a crash, a hang or a
// read outside the data (the suite also runs under AddressSanitizer).
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>

#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "DovraneParsers.h"
#include "HalvestTestFiles.h"
#include "yrMediaParserManager.h"

namespace {

// Turns fixtures and hand-built headers into byte strings and hands them to a parser manager,
// asking only that parsing ends cleanly and that a returned info holds together. Fixtures are read
// whole, then cut short or overwritten; headers are assembled from small lambdas so that a chosen
// size, count or offset is false. ParseBytes is the common end of these paths and makes the checks
// on the result. A test going through a manager reuses one for all its inputs, so a parser also
// meets each input after the ones before it. The last test calls one parser directly and measures
// the process's peak memory instead.
const std::string kFixtures = HALVEST_FIXTURES;

// The bytes of a literal, embedded NULs included.
#define BYTES(aLiteral) std::string(aLiteral, sizeof(aLiteral) - 1)

// An unreadable directory gives an empty list, not a failure; the count asserted in TruncatedFiles
// is what exposes a wrong fixture path. Names come in readdir's order, unsorted.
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
  return Dovrane_NewParserManager(yrMediaParserManager::kAllParsersEverytime);
}

// A null result passes, since damaged input may be refused. The stream gets pointer and length, so
// NUL bytes inside the data do not shorten it.
void ParseBytes(yrMediaParserManager& aManager, const std::string& aBytes, const std::string& aName) {
  yrMemoryMediaParserStream theStream(aBytes.data(), aBytes.size(), aName.c_str());
  std::unique_ptr<yrMediaInfo> theInfo(aManager.Parse(theStream));
  if (theInfo) {
    // Whatever was found must survive the database round trip and point inside the file.
    yrMediaInfo theCopy;
    EXPECT_TRUE(theCopy.Deserialize(theInfo->Serialize().c_str())) << aName;
    if (theInfo->HasEmbeddedPicture()) {
      // Equality is allowed because a picture may end on the file's last byte: offset 100 and size
      // 28 fit a file of 128 bytes.
      EXPECT_LE(theInfo->GetEmbeddedPictureOffset() + theInfo->GetEmbeddedPictureSize(), aBytes.size()) << aName;
    }
  }
}

// Keeps only the last extension, so "clip.mp4" becomes "/fuzz/x.mp4" and a name without a dot
// becomes "/fuzz/x". The path is just a label; the bytes come from memory.
std::string NameFor(const std::string& aFixture) {
  size_t theDot = aFixture.rfind('.');
  return "/fuzz/x" + (theDot == std::string::npos ? std::string() : aFixture.substr(theDot));
}

TEST(ParserRobustnessTest, TruncatedFiles) {
  auto theManager = MakeManager();
  std::vector<std::string> theNames = FixtureNames();
  // Without this, a missing or nearly empty fixture directory would let the loop below pass having
  // tested little or nothing.
  ASSERT_GT(theNames.size(), 20u);
  for (const std::string& theFixture : theNames) {
    std::string theBytes = ReadFile(kFixtures + "/" + theFixture);
    size_t n = theBytes.size();
    // The short lengths end inside signatures and the first size fields, the fractions inside the
    // body. Repeated lengths in a small file only cost a second parse.
    std::vector<size_t> theLengths = {0, 1, 2, 3, 4, 7, 8, 10, 12, 16, 32, 64, 100, 128, 188, 200, 300, 512, 1000,
                                      n / 4, n / 2, 3 * n / 4};
    // Cuts around a trailing 128-byte ID3v1 tag: n - 128 removes exactly that much, n - 129 one
    // byte more, n - 1 only the last byte. The guard keeps the unsigned subtraction from wrapping;
    // with n = 100, n - 129 would be a huge number.
    if (n > 129) theLengths.insert(theLengths.end(), {n - 129, n - 128, n - 1});
    for (size_t theLength : theLengths)
      if (theLength < n) ParseBytes(*theManager, theBytes.substr(0, theLength), NameFor(theFixture));
  }
}

TEST(ParserRobustnessTest, DamagedFiles) {
  auto theManager = MakeManager();
  // One generator serves all fixtures in turn, so adding or removing a fixture changes the damage
  // done to those read after it.
  std::mt19937 theRandom(20240501);  // fixed: a failure must reproduce
  for (const std::string& theFixture : FixtureNames()) {
    std::string theOriginal = ReadFile(kFixtures + "/" + theFixture);
    // An empty file would make theSpan zero, and the modulo below would divide by it.
    if (theOriginal.empty()) continue;
    for (int theRound = 0; theRound < 40; ++theRound) {
      // Each round starts from the intact bytes, so damage never adds up over rounds.
      std::string theBytes = theOriginal;
      // Half the rounds hit the headers, where lengths and offsets live.
      size_t theSpan = theRound % 2 == 0 ? std::min<size_t>(theBytes.size(), 512) : theBytes.size();
      // One to eight overwrites. Positions may repeat, so fewer bytes may change, and the file's
      // length stays as it was.
      int theHits = 1 + static_cast<int>(theRandom() % 8);
      for (int k = 0; k < theHits; ++k) {
        size_t thePosition = theRandom() % theSpan;
        // Every third round writes 0xFF, which drives length fields to their largest values; the
        // others write random bytes. Together with the even/odd choice of span this mixes both:
        // round 0 puts 0xFF in the header, round 1 random bytes anywhere, round 2 random bytes in
        // the header, round 3 0xFF anywhere.
        theBytes[thePosition] = static_cast<char>(theRound % 3 == 0 ? 0xFF : theRandom() & 0xFF);
      }
      ParseBytes(*theManager, theBytes, NameFor(theFixture));
    }
  }
}

TEST(ParserRobustnessTest, MadeUpHeaders) {
  auto theManager = MakeManager();
  // High byte first: 0x20 gives 00 00 00 20. The casts are needed because a braced list refuses
  // narrowing.
  auto theBE32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  // Literals with NULs need BYTES, or the string would end at the first one. Some are split in
  // two, as in "\xFF" "AVI", because A and E are hex digits and would be taken into the escape
  // before them. The first case declares a tag of 268,435,455 bytes (four times seven set bits) in
  // an input of 20.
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

// Boxes and EBML elements with sizes, counts and offsets that lie.
TEST(ParserRobustnessTest, MadeUpContainerHeaders) {
  auto theManager = MakeManager();
  auto theBE32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  // The size counts the 8-byte header, so an empty box says 8. Boxes built here are honest; a
  // false size has to be put into the payload or written by hand.
  auto theBox = [&](const char* aType, const std::string& aPayload) {
    return theBE32(static_cast<uint32_t>(8 + aPayload.size())) + aType + aPayload;
  };
  const std::string theFtyp = theBox("ftyp", "isom" + theBE32(0));
  const std::string theMvhd = theBox("mvhd", std::string(4, '\0') + theBE32(0) + theBE32(0) + theBE32(1000) + theBE32(5000));
  // The enclosing boxes carry true sizes so that a reader gets down to the sample tables, where
  // the false values are.
  auto theTrack = [&](const char* aHandler, const std::string& aTables) {
    return theBox("trak", theBox("mdia", theBox("mdhd", std::string(12, '\0') + theBE32(1000) + theBE32(5000)) +
                                             theBox("hdlr", std::string(8, '\0') + aHandler + std::string(12, '\0')) +
                                             theBox("minf", theBox("stbl", aTables))));
  };
  // The first two descriptor lengths in esds, FF FF FF 7F, each decode to 268,435,455. The last
  // one says 2 while a single byte follows, so a reader trusting it runs one byte past the box.
  const std::string theAudioEntry = theBox("mp4a", std::string(16, '\0') + BYTES("\x00\x02\x00\x10") + std::string(4, '\0') +
                                                       theBE32(44100u << 16) +
                                                       theBox("esds", std::string(4, '\0') + BYTES("\x03\xFF\xFF\xFF\x7F\x00\x01\x00\x04\xFF\xFF\xFF\x7F\x40\x15") +
                                                                          std::string(11, '\0') + BYTES("\x05\x80\x80\x80\x02\xF8")));
  const std::string theStsd = theBox("stsd", theBE32(0) + theBE32(1) + theAudioEntry);
  const std::string theBigStsd = theBox("stsd", theBE32(0) + theBE32(1) + theBE32(0x7FFFFFF0) + "avc1");
  // Declares 0xFFFFFFFF entries but holds one, whose count times duration wraps to 1 in 32 bits.
  const std::string theStts = theBox("stts", theBE32(0) + theBE32(0xFFFFFFFF) + theBE32(0xFFFFFFFF) + theBE32(0xFFFFFFFF));
  const std::string theStsz = theBox("stsz", theBE32(0) + theBE32(0) + theBE32(0xFFFFFFFF) + theBE32(7));
  // A chunk offset just below 4 GiB: adding 16 or more to it in 32 bits wraps round to the start
  // of the file.
  const std::string theStco = theBox("stco", theBE32(0) + theBE32(1) + theBE32(0xFFFFFFF0));
  std::string theManyBoxes;
  // 200,000 bytes of valid, empty boxes: nothing here is malformed, only the number of steps is
  // large.
  for (int i = 0; i < 25000; ++i) theManyBoxes += theBox("free", "");

  auto theEBMLSize = [](uint64_t aSize) {  // 8-byte form
    std::string theBytes(1, '\x01');
    for (int i = 6; i >= 0; --i) theBytes += static_cast<char>(aSize >> (8 * i));
    return theBytes;
  };
  // Writes the ID and size but not the payload, which theMaster appends. Used alone it declares
  // bytes that are not there.
  auto theElement = [&](const std::string& anID, const std::string& aPayload) { return anID + theEBMLSize(aPayload.size()); };
  auto theMaster = [&](const std::string& anID, const std::string& aPayload) { return theElement(anID, aPayload) + aPayload; };
  const std::string theEBML = theMaster(BYTES("\x1A\x45\xDF\xA3"), theMaster(BYTES("\x42\x82"), "matroska"));
  const std::string theUnknown = BYTES("\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF");
  // With an unknown size the segment takes in whatever is appended after it, so the cases can be
  // joined without computing a length.
  const std::string theSegment = BYTES("\x18\x53\x80\x67") + theUnknown;
  // A SeekHead that points at itself, behind the end and at Tags far away.
  auto theSeek = [&](const std::string& anID, uint64_t aPosition) {
    std::string thePosition;
    for (int i = 7; i >= 0; --i) thePosition += static_cast<char>(aPosition >> (8 * i));
    return theMaster(BYTES("\x4D\xBB"), theMaster(BYTES("\x53\xAB"), anID) + theMaster(BYTES("\x53\xAC"), thePosition));
  };
  // Positions count from the start of the segment's data, so 0 is the SeekHead itself, also for
  // the entry that claims Tracks. ~0ULL - 5 wraps as soon as the segment's start is added to it.
  const std::string theSeekHead = theMaster(BYTES("\x11\x4D\x9B\x74"), theSeek(BYTES("\x11\x4D\x9B\x74"), 0) +
                                                                             theSeek(BYTES("\x12\x54\xC3\x67"), ~0ULL - 5) +
                                                                             theSeek(BYTES("\x16\x54\xAE\x6B"), 0));
  // The sampling rate is a NaN, and the channel count is an integer of nine bytes, one more than
  // 64 bits hold.
  const std::string theTracks = theMaster(BYTES("\x16\x54\xAE\x6B"),
      theMaster(BYTES("\xAE"), theMaster(BYTES("\x83"), BYTES("\x02")) + theMaster(BYTES("\x86"), "A_AAC") +
                                    theMaster(BYTES("\xE1"), theMaster(BYTES("\xB5"), BYTES("\x7F\xF0\x00\x00\x00\x00\x00\x01")) +
                                                                  theMaster(BYTES("\x9F"), std::string(9, '\xFF')))));
  // A time scale of 2^64 - 1 with a duration of plus infinity: neither their product nor its
  // conversion to an integer is meaningful without a range check.
  const std::string theInfo = theMaster(BYTES("\x15\x49\xA9\x66"), theMaster(BYTES("\x2A\xD7\xB1"), std::string(8, '\xFF')) +
                                                                         theMaster(BYTES("\x44\x89"), BYTES("\x7F\xF0\x00\x00\x00\x00\x00\x00")));
  std::string theDeepTag = "v";
  // 300 tags one inside the other, in about 3 KB, for readers that recurse per level.
  for (int i = 0; i < 300; ++i) theDeepTag = theMaster(BYTES("\x67\xC8"), theDeepTag);
  const std::string theTags = theMaster(BYTES("\x12\x54\xC3\x67"), theMaster(BYTES("\x73\x73"), theDeepTag));
  // The file data declares 4000 bytes and has five, while the boxes of the enclosing elements
  // count the real five.
  const std::string theAttachments = theMaster(BYTES("\x19\x41\xA4\x69"),
      theMaster(BYTES("\x61\xA7"), theMaster(BYTES("\x46\x60"), "image/png") + theElement(BYTES("\x46\x5C"), std::string(4000, 'x')) + "short"));
  std::string theVoids;
  for (int i = 0; i < 2000; ++i) theVoids += BYTES("\xEC\x80");

  // In the first case the box starts at 16, after ftyp; adding its size of 2^64 - 1 wraps to 15,
  // so a reader that did not check would step backwards and could loop for ever.
  const std::string theCases[] = {
      theFtyp + theBE32(1) + "moov" + std::string(8, '\xFF'),  // 64-bit size of all ones
      theFtyp + theBox("moov", theMvhd + theTrack("soun", theStsd + theStts + theStsz + theStco)),
      theFtyp + theBox("moov", theMvhd + theTrack("vide", theBigStsd + theStts)),
      theFtyp + theBox("moov", theBox("udta", theBox("meta", std::string(4, '\0') +
                                                             theBox("ilst", theBox("covr", theBE32(0x7FFFFFFF) + "data") +
                                                                                theBox("\xA9nam", theBE32(0x7FFFFFFF) + "data")))) +
                                   theBox("udta", theBox("\xA9nam", BYTES("\xFF\xFF\x00\x00"))) +
                                   theTrack("soun", theBox("stsd", theBE32(0) + theBE32(1) + theBox(".mp3", std::string(28, '\0'))) + theStco)),
      theFtyp + theBox("moov", theBox("mvhd", BYTES("\x01") + std::string(19, '\xFF') + theBE32(1) + std::string(8, '\xFF')) +
                                   theTrack("soun", theStsd)),
      theFtyp + theManyBoxes,
      theEBML + theSegment + theSeekHead + theInfo + theTracks + theTags + theAttachments,
      theEBML + theSegment + theVoids + theTracks,
      theEBML + theSegment + theTracks + BYTES("\x1F\x43\xB6\x75") + theUnknown + theTags,
      theEBML + BYTES("\x18\x53\x80\x67") + theEBMLSize(1ULL << 50) + theTracks,
      theEBML + theSegment + BYTES("\x16\x54\xAE\x6B\xFF\xAE\xFF\x83\x81\x02"),  // children of unknown size
      theEBML + theSegment + BYTES("\x00\x00\x00\x00\x00\x00\x00\x00"),                  // no valid ID length
  };
  // Prefixes stop below 600 bytes, at most 86 per name; going through the whole 200,016-byte case
  // in steps of 7 would take over 28,000 parses.
  for (const std::string& theBytes : theCases)
    for (const char* theName : {"/f/x.mp4", "/f/x.mkv"}) {
      ParseBytes(*theManager, theBytes, theName);
      // Every prefix too: the readers must stop cleanly wherever the file ends.
      for (size_t theLength = 1; theLength < theBytes.size() && theLength < 600; theLength += 7)
        ParseBytes(*theManager, theBytes.substr(0, theLength), theName);
    }
}

// An MP4 of a kilobyte whose sample tables declare hundreds of millions of entries: the in-house reader
// leaves it to FFmpeg, which sized its index from those counts (gigabytes) until its single allocations
// were bounded. The test runs in a process of its own, so the peak is this file's.
TEST(ParserRobustnessTest, DeclaredTableSizesDoNotCostGigabytes) {
  const std::string theBytes = ReadFile(std::string(DMS_FUZZ_CORPUS) + "/FFmpegContainer/mp4-table-of-billions");
  // ReadFile returns an empty string for a missing file, and parsing that would keep memory low
  // and prove nothing.
  ASSERT_FALSE(theBytes.empty());
  MP4Parser theParser;
  yrMemoryMediaParserStream theStream(theBytes.data(), theBytes.size(), "/media/x.mp4");
  std::unique_ptr<yrMediaInfo> theInfo(theParser.Parse(theStream));
  struct rusage theUsage;
  // Must come after Parse: ru_maxrss is the highest the process has reached, in kilobytes on
  // Linux, so the limit below is 1 GiB. The parse result itself is left unchecked.
  ASSERT_EQ(0, getrusage(RUSAGE_SELF, &theUsage));
  EXPECT_LT(theUsage.ru_maxrss, 1024L * 1024L) << "peak resident KB";
}

}  // namespace
