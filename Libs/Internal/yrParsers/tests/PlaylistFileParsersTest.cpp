// The file playlist parsers over small playlists written here: what each format reports (URIs made full,
// titles, durations, indexes, positions), the keyword scan across read boundaries, and bad files.
#include <gtest/gtest.h>

#include <string.h>

#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ASXParser.h"
#include "M3UParser.h"
#include "PLSParser.h"
#include "PlaylistFileParsers.h"
#include "WPLParser.h"
#include "yrFileStream.h"
#include "yrMemory.h"

namespace {

using namespace std::string_literals;

constexpr char kPath[] = "/music/Album/list";

// A stream that hands out at most mStep bytes a read, and says "no data yet" at first.
class TrickleStream : public yrStream {
public:
  TrickleStream(const std::string& aText, uint32_t aStep) : mText(aText), mStep(aStep) { SetFilePath(kPath); }
  yruint64 GetStreamPosition() const override { return mPosition; }
  yrStreamingStatus SeekBytes(yruint64 aPosition) override {
    if (aPosition > mText.size()) return kyrStreamingStatus_OutOfRange;
    mPosition = static_cast<size_t>(aPosition);
    return kyrStreamingStatus_NoError;
  }
  // aSize is the room in the buffer on entry and the count delivered on return. Only the first
  // call in the stream's life answers Downloading; a seek does not bring the wait back.
  yrStreamingStatus PullGet(uint8_t* aBuffer, uint32_t* aSize, bool) override {
    if (!mfWaited) {
      mfWaited = true;
      *aSize = 0;
      return kyrStreamingStatus_Downloading;
    }
    if (mPosition >= mText.size()) {
      *aSize = 0;
      return kyrStreamingStatus_EOS;
    }
    // The smallest of the caller's room, the step and what is left: with step 3 and one byte left,
    // one byte is given.
    uint32_t theCount = std::min<uint32_t>({*aSize, mStep, static_cast<uint32_t>(mText.size() - mPosition)});
    memcpy(aBuffer, mText.data() + mPosition, theCount);
    mPosition += theCount;
    *aSize = theCount;
    return kyrStreamingStatus_NoError;
  }

private:
  std::string mText;
  uint32_t mStep;
  size_t mPosition = 0;
  bool mfWaited = false;
};

// The stream keeps its own copy, so a temporary text may be passed.
std::unique_ptr<yrStream> MemoryStream(const std::string& aText) {
  // The extra byte keeps the request above zero for an empty text; the stream is told the real
  // size.
  uint8_t* theBytes = static_cast<uint8_t*>(yrMalloc(aText.size() + 1));
  memcpy(theBytes, aText.data(), aText.size());
  std::unique_ptr<yrStream> theStream(new yrMemoryStream(theBytes, aText.size(), "", true));
  theStream->SetFilePath(kPath);
  return theStream;
}

using Make = std::function<PlaylistParser*(yrStream*)>;

// "uri|title|duration|index" per reported entry.
bool Collect(PlaylistParserEntry* anEntry, void* aUser) {
  // Returning true asks the parser to stop, so the usual answer here is false.
  auto* theList = static_cast<std::vector<std::string>*>(aUser);
  theList->push_back(std::string(anEntry->mURI.c_str()) + "|" + anEntry->mTitle.c_str() + "|" +
                     std::to_string(anEntry->mDuration) + "|" + std::to_string(anEntry->mRelativeEntryIndex));
  return theList->size() >= 10000;  // a runaway parser stops here
}

// The parser does not own the stream: RunCases passes one from the stack, and Parse frees its own
// after the parser is gone. afResult may be null when the caller needs only the entries.
std::vector<std::string> ParseWith(const Make& aMake, yrStream* aStream, bool* afResult = nullptr) {
  std::unique_ptr<PlaylistParser> theParser(aMake(aStream));
  std::vector<std::string> theEntries;
  const bool theResult = theParser->ParseAll(Collect, &theEntries);
  if (afResult != nullptr) *afResult = theResult;
  return theEntries;
}

std::vector<std::string> Parse(const Make& aMake, const std::string& aText, bool* afResult = nullptr) {
  auto theStream = MemoryStream(aText);
  return ParseWith(aMake, theStream.get(), afResult);
}

struct Case {
  const char* mName;
  std::string mText;
  std::vector<std::string> mEntries;
};

// Each text is parsed twice and must give the same entries in the same order. Reads of three bytes
// spread a keyword such as "<entry>" over at least three of them, so the parser has to join what
// it gets.
void RunCases(const Make& aMake, const std::vector<Case>& aCases) {
  for (const Case& c : aCases) {
    EXPECT_EQ(c.mEntries, Parse(aMake, c.mText)) << c.mName;
    // The same from a stream that gives a few bytes at a time and makes the reader wait.
    TrickleStream theStream(c.mText, 3);
    EXPECT_EQ(c.mEntries, ParseWith(aMake, &theStream)) << c.mName << " (trickled)";
  }
}

const Make kM3U = [](yrStream* s) { return new M3UParser(s); };
const Make kPLS = [](yrStream* s) { return new PLSParser(s); };
const Make kASX = [](yrStream* s) { return new ASXParser(s); };
const Make kWPL = [](yrStream* s) { return new WPLParser(s); };

// A missing title is taken from the file name, decoded and without its extension: "w%20v.mp3"
// gives "w v". A title and its duration are lost at a blank line, but an unrelated tag line before
// the reference does no harm. The durations -1 and 10.5 become 0. HLS tag lines take an index
// each, so seg1.ts after two of them is entry 2.
TEST(M3UParserTest, EntriesOfEachDialect) {
  RunCases(kM3U, {
      {"plain, CRLF, blank lines", "a.mp3\r\n\r\n  sub/b c.mp3\r\n\r\n",
       {"file:///music/Album/a.mp3|a|0|0", "file:///music/Album/sub/b%20c.mp3|b c|0|1"}},
      {"extended, lower case", "#EXTM3U\n#extinf:120, Artist - Title\n../x.mp3\n#EXTVLCOPT:network=1\n",
       {"file:///music/x.mp3|Artist - Title|120|0"}},
      {"V3 drops one more field", "#V3M3U\n#EXTINF:120,x,Title\nx.mp3\n", {"file:///music/Album/x.mp3|Title|120|0"}},
      {"BOM, absolute and other schemes", "\xEF\xBB\xBF#EXTM3U\n/abs/y.mp3\nhttp://h/z.mp3\nfile:///k/w%20v.mp3",
       {"file:///abs/y.mp3|y|0|0", "http://h/z.mp3|z|0|1", "file:///k/w%20v.mp3|w v|0|2"}},
      {"title then a blank line is dropped", "#EXTINF:5,Lost\n\nc.mp3\n", {"file:///music/Album/c.mp3|c|0|0"}},
      {"Latin-1 title made UTF-8, odd durations", "#EXTINF:-1,Caf\xE9\nx.mp3\n#EXTINF:10.5,\ny.mp3\n",
       {"file:///music/Album/x.mp3|Caf\xC3\xA9|0|0", "file:///music/Album/y.mp3|y|0|1"}},
      {"HLS tags are entries of their own",
       "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXTINF:9,\nseg1.ts\n#EXT-X-ENDLIST\n",
       {"SpecificsTags||0|0", "SpecificsTags||0|1", "file:///music/Album/seg1.ts|seg1|9|2", "SpecificsTags||0|3"}},
      {"empty", "", {}},
  });
}

TEST(M3UParserTest, PositionsStreamInfAndStop) {
  const std::string theText = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800\nlow.m3u8\n#EXTINF:1,B\nb.mp3\n";
  auto theStream = MemoryStream(theText);
  M3UParser theParser(theStream.get());
  PlaylistParserEntry theEntry;
  ASSERT_TRUE(theParser.FetchEntryAtIndex(0, &theEntry));
  EXPECT_EQ("#EXT-X-STREAM-INF:BANDWIDTH=800", theEntry.mSpecificTags);
  EXPECT_EQ(8u, theEntry.mStreamPos);  // the tag line's, not the reference's
  EXPECT_EQ(49u, theEntry.mNextEntryStreamPos);
  ASSERT_TRUE(theParser.FetchNextEntry(&theEntry));
  EXPECT_EQ("B", theEntry.mTitle);
  EXPECT_EQ(49u, theEntry.mStreamPos);
  EXPECT_FALSE(theParser.FetchNextEntry(&theEntry));

  // A callback that says stop: nothing after it is read.
  auto theStopStream = MemoryStream("a.mp3\nb.mp3\n");
  M3UParser theStopped(theStopStream.get());
  int theCount = 0;
  // The callback returns true on its first call. ParseAll then returns false, though nothing went
  // wrong in the file.
  EXPECT_FALSE(theStopped.ParseAll([](PlaylistParserEntry*, void* u) { return ++*static_cast<int*>(u) == 1; },
                                   &theCount));
  EXPECT_EQ(1, theCount);
}

// ParseTags answers with a tag number and a value made for that tag, to be released by FreeTag
// with the same number. The number also decides the cast: a uint32_t for the target duration, a
// byte for the cache tag, a struct for the key and stream tags.
TEST(M3UParserTest, ParseTags) {
  void* theValue = nullptr;
  EXPECT_EQ(-1, M3UParser::ParseTags("#EXTINF:1,x", &theValue));
  EXPECT_EQ(nullptr, theValue);
  ASSERT_EQ(M3UParser::kTag_TargetDuration, M3UParser::ParseTags("#ext-x-targetduration: 10", &theValue));
  EXPECT_EQ(10u, *static_cast<uint32_t*>(theValue));
  M3UParser::FreeTag(M3UParser::kTag_TargetDuration, theValue);
  ASSERT_EQ(M3UParser::kTag_Key,
            M3UParser::ParseTags("#EXT-X-KEY:METHOD=AES-128,URI=\"https://k/key\",IV=0x0123ab", &theValue));
  const auto* theKey = static_cast<M3UKeyTag*>(theValue);
  EXPECT_EQ(1u, theKey->mMethod);
  EXPECT_STREQ("https://k/key", theKey->mURI);
  EXPECT_STREQ("0123ab", theKey->mIV);
  M3UParser::FreeTag(M3UParser::kTag_Key, theValue);
  // The comma inside the quoted codecs does not end the value, so RESOLUTION after it is still
  // found and split at the "x" into 640 and 360.
  ASSERT_EQ(M3UParser::kTag_StreamInf,
            M3UParser::ParseTags("#EXT-X-STREAM-INF:PROGRAM-ID=1,BANDWIDTH=1280000,CODECS=\"avc1,mp4a\","
                                 "RESOLUTION=640x360",
                                 &theValue));
  const auto* theInfo = static_cast<M3UStreamInfTag*>(theValue);
  EXPECT_EQ(1, theInfo->mProgramID);
  EXPECT_EQ(1280000u, theInfo->mBandwidth);
  EXPECT_STREQ("avc1,mp4a", theInfo->mCodecs);
  EXPECT_EQ(640, theInfo->mWidth);
  EXPECT_EQ(360, theInfo->mHeight);
  M3UParser::FreeTag(M3UParser::kTag_StreamInf, theValue);
  // A quoted value that never closes takes the rest of the line.
  ASSERT_EQ(M3UParser::kTag_Key, M3UParser::ParseTags("#EXT-X-KEY:URI=\"open", &theValue));
  EXPECT_STREQ("open", static_cast<M3UKeyTag*>(theValue)->mURI);
  EXPECT_EQ(0u, static_cast<M3UKeyTag*>(theValue)->mMethod);
  M3UParser::FreeTag(M3UParser::kTag_Key, theValue);
  ASSERT_EQ(M3UParser::kTag_AllowCache, M3UParser::ParseTags("#EXT-X-ALLOW-CACHE:YES", &theValue));
  EXPECT_EQ(1, *static_cast<uint8_t*>(theValue));
  M3UParser::FreeTag(M3UParser::kTag_AllowCache, theValue);
}

// The number in the key ties lines to an entry, and a new number closes the one before, so Title2
// may come ahead of File2. Indexes count reported entries: with only a title for number 1, File2
// gets index 0. "FileA" has no number and ends the reading while number 2 is still open, which is
// why b.mp3 is missing there along with d.mp3.
TEST(PLSParserTest, Entries) {
  RunCases(kPLS, {
      {"numbered keys", "[playlist]\nFile1=a.mp3\nTitle1=A\nLength1=180\nFile2=b.mp3\nNumberOfEntries=2\n",
       {"file:///music/Album/a.mp3|A|180|0", "file:///music/Album/b.mp3|b|0|1"}},
      {"any case, CRLF, blanks around", "[playlist]\r\n  FILE1 = a.mp3 \r\ntitle1=A\r\nVersion=2\r\n",
       {"file:///music/Album/a.mp3|A|0|0"}},
      {"title before file", "[playlist]\nFile1=a.mp3\nTitle2=B\nFile2=b.mp3\n",
       {"file:///music/Album/a.mp3|a|0|0", "file:///music/Album/b.mp3|B|0|1"}},
      {"an entry with a title only is skipped", "Title1=T\nFile2=http://h/s\n", {"http://h/s|s|0|0"}},
      {"BOM, no line end at the end", "\xEF\xBB\xBF[playlist]\nFile1=a.mp3", {"file:///music/Album/a.mp3|a|0|0"}},
      {"nothing", "[playlist]\nNumberOfEntries=0\n", {}},
      {"length -1 goes on", "File1=a.mp3\nLength1=-1\nFile2=b.mp3\n",
       {"file:///music/Album/a.mp3|a|0|0", "file:///music/Album/b.mp3|b|0|1"}},
      {"a key without a number ends it", "File1=a.mp3\nFile2=b.mp3\nFileA=c.mp3\nFile3=d.mp3\n",
       {"file:///music/Album/a.mp3|a|0|0"}},
  });
}

// Of several refs in an entry the last one wins. An entry without a ref is dropped and takes no
// index. In both boundary cases the keyword starts at byte 1021, so three bytes of it lie before
// 1024: the second text gets there with 7 + 19 bytes of tags and 1024 - 26 - 3 = 995 blanks.
TEST(ASXParserTest, Entries) {
  const std::string theLongTitle(3000, 'T');
  RunCases(kASX, {
      {"titles, refs, any case",
       "<ASX version=\"3.0\">\r\n<Entry><Title>One &amp; Two</Title><Ref HREF=\"a.mp3\"/></Entry>\r\n"
       "<ENTRY><ref href=\"x.mp3\"/><ref href=\"b.mp3\"/></ENTRY></ASX>",
       {"file:///music/Album/a.mp3|One & Two|0|0", "file:///music/Album/b.mp3|b|0|1"}},
      {"stray end, entry without ref",
       "<asx></entry><entry><title>T</title></entry><entry><ref href=\"http://h/c.mp3\"/></entry></asx>",
       {"http://h/c.mp3|c|0|0"}},
      {"an entry longer than one read",
       "<asx><entry><title>" + theLongTitle + "</title><ref href=\"d.mp3\"/></entry></asx>",
       {"file:///music/Album/d.mp3|" + theLongTitle + "|0|0"}},
      {"a keyword across the read boundary", std::string(1021, ' ') + "<entry><ref href=\"e.mp3\"/></entry>",
       {"file:///music/Album/e.mp3|e|0|0"}},
      {"an end keyword across the read boundary",
       "<entry><ref href=\"f.mp3\"/>" + std::string(1024 - 26 - 3, ' ') + "</entry>",
       {"file:///music/Album/f.mp3|f|0|0"}},
      {"empty", "", {}},
  });
  bool theResult = false;
  // Finding no entries is not a failure: ParseAll returns true for an empty file.
  EXPECT_TRUE(Parse(kASX, "", &theResult).empty());
  EXPECT_TRUE(theResult);
}

// The first line takes 6 bytes, each entry 34 and the line end between them 1, so entry 1 runs
// from 41 to 75. Its position is the "<" of the opening keyword, and the next position is the byte
// after the closing one.
TEST(ASXParserTest, PositionsOfEntries) {
  const std::string theText = "<asx>\n<entry><ref href=\"a.mp3\"/></entry>\n<entry><ref href=\"b.mp3\"/></entry>";
  auto theStream = MemoryStream(theText);
  ASXParser theParser(theStream.get());
  PlaylistParserEntry theEntry;
  ASSERT_TRUE(theParser.FetchEntryAtIndex(1, &theEntry));
  EXPECT_EQ(theText.find("<entry><ref href=\"b"), theEntry.mStreamPos);
  EXPECT_EQ(theText.size(), theEntry.mNextEntryStreamPos);
  EXPECT_EQ(1u, theEntry.mRelativeEntryIndex);
}

// Backslashes count as folder separators, so "..\Other" leaves Album. The entity is decoded first,
// giving "R&B" as the title, and the "&" is then escaped as %26 in the URI. An element closed by
// ">" alone stays open until the next "/>", and the last src in that stretch, b.mp3, is the one
// reported.
TEST(WPLParserTest, Entries) {
  RunCases(kWPL, {
      {"media elements", "<?wpl version=\"1.0\"?>\n<smil><body><seq><media src=\"a.mp3\" tid=\"{1}\"/>\n"
                         "<media src=\"..\\Other\\R&amp;B.mp3\"/></seq></body></smil>",
       {"file:///music/Album/a.mp3|a|0|0", "file:///music/Other/R%26B.mp3|R&B|0|1"}},
      {"the attribute name keeps its case", "<seq><MEDIA SRC=\"a.mp3\"/></seq>", {}},
      {"an element that is not self-closing runs to the next end",
       "<seq><media src=\"a.mp3\"></media><media src=\"b.mp3\"/></seq>", {"file:///music/Album/b.mp3|b|0|0"}},
  });
}

// The requested type is matched without regard to case, and the parser reports its own spelling. A
// type with no playlist parser, here audio/mpeg, gives null instead of a default one.
TEST(PlaylistFileParsersTest, FactoryPicksByMimeType) {
  auto theStream = MemoryStream("[playlist]\nFile1=a.mp3\n");
  const struct {
    const char* mMimeType;
    const char* mParserMimeType;
  } kRows[] = {{"audio/x-mpegurl", "audio/x-mpegurl"}, {"AUDIO/X-SCPLS", "audio/x-scpls"},
               {"video/x-ms-asf", "video/x-ms-asf"}, {"application/vnd.ms-wpl", "application/vnd.ms-wpl"},
               {"audio/mpeg", nullptr}};
  for (const auto& r : kRows) {
    std::unique_ptr<PlaylistParser> theParser(PlaylistFileParsers_Get().Create(theStream.get(), r.mMimeType));
    if (r.mParserMimeType == nullptr) {
      EXPECT_EQ(nullptr, theParser) << r.mMimeType;
    } else {
      ASSERT_NE(nullptr, theParser) << r.mMimeType;
      EXPECT_EQ(r.mParserMimeType, theParser->GetMimeType());
      EXPECT_EQ("/music/Album/list", theParser->GetFilePath().GetFullPath());
    }
  }
}

// Bad files: every parser on every fixture and on mutations of them (flipped bytes, NUL bytes, cuts,
// unterminated tags, a huge line) must end, report only entries with a URI, and read nothing out of
// bounds (the sanitizer build checks the last part).
std::string ReadFile(const std::string& aPath) {
  std::ifstream theFile(aPath, std::ios::binary);
  std::stringstream theText;
  theText << theFile.rdbuf();
  return theText.str();
}

// Every seed goes to every parser, whatever its format: 12 seeds in 40 rounds over 4 parsers make
// 1920 full parses and as many single fetches.
TEST(PlaylistFileParsersTest, BadFilesEndCleanly) {
  std::vector<std::string> theSeeds;
  for (const char* theName : {"list.m3u", "list.pls", "list.asx", "list.wpl", "binary.m3u"})
    theSeeds.push_back(ReadFile(std::string(HALVEST_FIXTURES) + "/" + theName));
  theSeeds.push_back("<asx><entry><title>t</title><ref href=\"a.mp3\"/></entry></asx>");
  theSeeds.push_back("#EXTM3U\n#EXT-X-STREAM-INF:CODECS=\"x\nlow.m3u8\n#EXT-X-KEY:URI=\"\n");
  // Unterminated and cut-off shapes.
  theSeeds.push_back("<entry>" + std::string(300 * 1024, 'x'));
  theSeeds.push_back("<seq><media src=\"a.mp3\"" + std::string(5000, ' '));
  // The s suffix keeps the whole length; as a plain literal this seed would end at the NUL, inside
  // the href value.
  theSeeds.push_back("<asx><entry><ref href=\"a\0b.mp3\"/></entry><ent"s);
  theSeeds.push_back(std::string(200 * 1024, 'a') + "\n" + std::string(3, '\0') + "b.mp3\n");
  theSeeds.push_back("[playlist]\nFile1=" + std::string(100 * 1024, '/') + "\nFile2");

  // A fixed seed and plain remainders give the same mutations on every run, so a failure printed
  // as seed and round can be repeated.
  std::mt19937 theRandom(20261212);
  const std::string kTokens[] = {"<entry>", "</entry>", "<media", "/>",    "<ref href=", "\"",  "\r\n",
                                 "#EXTINF:", "File9=",  "&#x0;",  "&amp", "<",          "\0"s};
  // Works on its own copy, so each round starts from the unchanged seed and not from the last
  // mutation.
  auto Mutate = [&](std::string aText) {
    const int theEdits = 1 + static_cast<int>(theRandom() % 6);
    for (int e = 0; e < theEdits; ++e) {
      // The position may equal the size, which inserts at the end; only the overwrite in case 0
      // needs a byte to be there and checks for it. In case 4 half the position is never past the
      // end, so substr cannot throw, and it copies up to 40 bytes.
      const size_t thePosition = aText.empty() ? 0 : theRandom() % (aText.size() + 1);
      switch (theRandom() % 5) {
        case 0: if (thePosition < aText.size()) aText[thePosition] = static_cast<char>(theRandom()); break;
        case 1: aText.insert(thePosition, 1, '\0'); break;
        case 2: aText.resize(thePosition); break;
        case 3: aText.insert(thePosition, kTokens[theRandom() % (sizeof(kTokens) / sizeof(kTokens[0]))]); break;
        case 4: aText.insert(thePosition, aText.substr(thePosition / 2, 40)); break;
      }
    }
    return aText;
  };
  const Make kParsers[] = {kM3U, kPLS, kASX, kWPL};
  for (size_t s = 0; s < theSeeds.size(); ++s) {
    for (int round = 0; round < 40; ++round) {
      const std::string theText = round == 0 ? theSeeds[s] : Mutate(theSeeds[s]);
      for (const Make& theMake : kParsers) {
        // Collect puts the URI first, so a leading "|" would mean an entry reported without one.
        for (const std::string& theEntry : Parse(theMake, theText)) EXPECT_NE('|', theEntry[0]) << s << "/" << round;
        auto theStream = MemoryStream(theText);
        std::unique_ptr<PlaylistParser> theParser(theMake(theStream.get()));
        PlaylistParserEntry theEntry;
        if (theParser->FetchEntryAtIndex(0, &theEntry)) {
          EXPECT_FALSE(theEntry.mURI.IsEmpty());
        }
      }
    }
  }
}

}  // namespace
