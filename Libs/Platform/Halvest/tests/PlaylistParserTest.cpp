/*
 * Checks the line reader and the playlist parser base through a small concrete parser that
 * inherits both. Text goes from a memory stream through GetNextLine into ParseAll, which turns
 * each non-blank line into an entry and hands it to a callback. The fetch calls share the stream's
 * position, so the order in which they are made is part of what is tested. Other tests cover URL
 * resolution, fixed-length URL lines and the factory's choice of parser.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "PlaylistParser.h"
#include "TextLineParser.h"
#include "yrFileStream.h"

namespace {

// The simplest line playlist: every non-empty line is a reference.
class ListParser : public PlaylistParser, public TextLineParser {
public:
  // The path comes from the stream so that relative references have a folder to resolve against; a
  // parent URL, when given, takes precedence in GetFullURLFor.
  explicit ListParser(yrStream* aStream, const char* aParentURL = nullptr)
      : PlaylistParser(aParentURL), TextLineParser(aStream) {
    SetMimeType("audio/x-test");
    MakeFilePath(aStream->GetFilePath());
  }
  static PlaylistParser* Create(yrStream* aStream) { return new ListParser(aStream); }
  // Both bases take part in a seek. The line reader goes first, and a failure there leaves the
  // playlist side untouched.
  bool SeekBytes(const yruint64& aPosition) override {
    return TextLineParser::SeekBytes(aPosition) && PlaylistParser::SeekBytes(aPosition);
  }
  // Returns true when the lines run out and false when the callback ends the walk by returning
  // true. The line is already consumed by then, so reading can carry on with the one after it.
  bool ParseAll(PlaylistParserCallback aCallback, void* aUserData) override {
    char* theLine = nullptr;
    while (GetNextLine(&theLine) == 0) {
      if (*theLine == '\0') continue;
      PlaylistParserEntry theEntry;
      theEntry.mStreamPos = GetLinePosition();
      // The length counts the line-end bytes, so the sum is where the following line starts: 9 +
      // 21 = 30 for the second entry in the fetch test.
      theEntry.mNextEntryStreamPos = GetLinePosition() + GetLineLength();
      theEntry.mURI = GetFullURLFor(yrCString(theLine));
      // Taken only after the blank-line check, so blank lines use up no index.
      theEntry.mRelativeEntryIndex = TakeEntryIndex();
      FixEntry(&theEntry);
      if (aCallback(&theEntry, aUserData)) return false;
    }
    return true;
  }
};

// A memory stream named like a playlist file.
std::unique_ptr<yrStream> MakeStream(const std::string& aText, const char* aPath = "/music/Album/list.m3u") {
  std::unique_ptr<yrStream> theStream(new yrMemoryStream(
      reinterpret_cast<uint8_t*>(const_cast<char*>(aText.data())), aText.size(), "audio/x-mpegurl", false));
  theStream->SetFilePath(aPath);
  return theStream;
}

struct Line {
  std::string mText;
  yruint64 mPosition;
  size_t mLength;
};

std::vector<Line> AllLines(const std::string& aText) {
  auto theStream = MakeStream(aText);
  TextLineParser theParser(theStream.get());
  std::vector<Line> theLines;
  char* theLine = nullptr;
  // The limit ends the loop should the reader never report an end; theLine then still points at
  // text and the check below fails.
  while (theParser.GetNextLine(&theLine) == 0 && theLines.size() < 100000)
    theLines.push_back(Line{theLine, theParser.GetLinePosition(), theParser.GetLineLength()});
  EXPECT_TRUE(theLine == nullptr);
  return theLines;
}

TEST(TextLineParserTest, LineEndsPositionsAndTheLastLine) {
  std::vector<Line> theLines = AllLines("\xEF\xBB\xBF#EXTM3U\r\na.mp3\n\nb.mp3\rc.mp3");
  ASSERT_EQ(theLines.size(), 5u);
  // Positions are byte offsets in the raw text: the 3-byte mark is left out of the line but
  // counted, then 3 + 9 = 12 and 12 + 6 = 18. CR LF adds two to a length, a lone CR or LF one, and
  // the unterminated last line nothing.
  const Line kExpected[] = {{"#EXTM3U", 3, 9}, {"a.mp3", 12, 6}, {"", 18, 1}, {"b.mp3", 19, 6}, {"c.mp3", 25, 5}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(theLines[i].mText, kExpected[i].mText) << i;
    EXPECT_EQ(theLines[i].mPosition, kExpected[i].mPosition) << i;
    EXPECT_EQ(theLines[i].mLength, kExpected[i].mLength) << i;
  }
  EXPECT_TRUE(AllLines("").empty());
}

TEST(TextLineParserTest, ReadBoundariesAndOverlongLines) {
  // A CR LF pair split by the reader's 4096-byte chunks is one line end.
  std::string theText = std::string(4095, 'a') + "\r\nnext\n";
  std::vector<Line> theLines = AllLines(theText);
  ASSERT_EQ(theLines.size(), 2u);
  EXPECT_EQ(theLines[0].mLength, 4097u);
  EXPECT_EQ(theLines[1].mText, "next");
  EXPECT_EQ(theLines[1].mPosition, 4097u);
  // A line past the cap is cut, and what follows it is still found where it is.
  theText = std::string(TextLineParser::kMaxLineLength + 5000, 'x') + "\nafter\n";
  theLines = AllLines(theText);
  ASSERT_EQ(theLines.size(), 2u);
  EXPECT_EQ(theLines[0].mText.size(), TextLineParser::kMaxLineLength);
  EXPECT_EQ(theLines[1].mText, "after");
  // Dropped bytes still count: 5000 past the cap plus the newline.
  EXPECT_EQ(theLines[1].mPosition, TextLineParser::kMaxLineLength + 5001u);
}

TEST(PlaylistParserTest, ReferencesBecomeFullURLs) {
  auto theStream = MakeStream("");
  ListParser theParser(theStream.get());
  EXPECT_EQ(theParser.GetFilePath().GetFullPath(), "/music/Album/list.m3u");
  const std::pair<const char*, const char*> kCases[] = {
      {"a b.mp3", "file:///music/Album/a%20b.mp3"},
      {"../Other/x.mp3", "file:///music/Other/x.mp3"},
      {"/abs/y#1.mp3", "file:///abs/y%231.mp3"},
      {"sub\\w.mp3", "file:///music/Album/sub/w.mp3"},
      {"  http://host/z.mp3 ", "http://host/z.mp3"},
      {"file:///keep/as%20is.mp3", "file:///keep/as%20is.mp3"},
      {"   ", ""},
  };
  for (const auto& theCase : kCases) EXPECT_EQ(theParser.GetFullURLFor(theCase.first), theCase.second) << theCase.first;

  // With a parent URL, a relative name replaces its last segment and a rooted one its whole path,
  // while host and port stay. The stream's own path no longer matters.
  ListParser theRemote(theStream.get(), "http://h:8/live/index.m3u8");
  EXPECT_EQ(theRemote.GetFullURLFor("seg1.ts"), "http://h:8/live/seg1.ts");
  EXPECT_EQ(theRemote.GetFullURLFor("/other/seg.ts"), "http://h:8/other/seg.ts");

  auto theURLStream = MakeStream("", "file:///a%20b/c.m3u");
  ListParser theFromURL(theURLStream.get());
  EXPECT_EQ(theFromURL.GetFilePath().GetFullPath(), "/a b/c.m3u");
}

TEST(PlaylistParserTest, FetchOperationsAndEntryFixes) {
  std::string theText = "one.mp3\n\nsub/Two%20Words.flac\nthree.ogg\n";
  auto theStream = MakeStream(theText);
  ListParser theParser(theStream.get());
  PlaylistParserEntry theEntry;
  ASSERT_TRUE(theParser.FetchEntryAtIndex(1, &theEntry));
  // A plain line is a file name, not a URL, so its percent sign is itself encoded: %20 becomes
  // %2520. Decoding once for the title gives back %20.
  EXPECT_EQ(theEntry.mURI, "file:///music/Album/sub/Two%2520Words.flac");
  EXPECT_EQ(theEntry.mTitle, "Two%20Words");  // the file's name, decoded once
  EXPECT_EQ(theEntry.mStreamPos, 9u);
  EXPECT_EQ(theEntry.mNextEntryStreamPos, 30u);
  ASSERT_TRUE(theParser.FetchNextEntry(&theEntry));
  EXPECT_EQ(theEntry.mTitle, "three");
  EXPECT_EQ(theEntry.mRelativeEntryIndex, 2u);
  EXPECT_FALSE(theParser.FetchNextEntry(&theEntry));
  // Seeking by position still works after the fetch above has hit the end, and index 0 below is
  // found again from further on.
  ASSERT_TRUE(theParser.FetchEntryAtPos(9, &theEntry));
  EXPECT_EQ(theEntry.mTitle, "Two%20Words");
  ASSERT_TRUE(theParser.FetchEntryAtIndex(0, &theEntry));
  EXPECT_EQ(theEntry.mTitle, "one");

  PlaylistParserEntry theOdd;
  // A lone E9 byte is not valid UTF-8; it is taken as Latin-1 and becomes C3 A9, and the outer
  // spaces go.
  theOdd.mTitle = "  Caf\xE9  ";
  PlaylistParser::FixEntry(&theOdd);
  EXPECT_EQ(theOdd.mTitle, "Caf\xC3\xA9");
}

TEST(PlaylistParserTest, ServedLinesAllHaveTheSameLength) {
  size_t theLength = 0;
  yrCString thePrefix = PlaylistParser::GetURLPrefix(0xC0A80001u, 9000, "pla_tmr", &theLength);
  EXPECT_EQ(thePrefix, "http://192.168.0.1:9000/pla_tmr/");
  const std::pair<yruint64, const char*> kEntries[] = {{77, "mp3"}, {0, ""}, {4294967295ULL, "jpeg"},
                                                       {9223372036854775807ULL, "mp3"}, {UINT64_MAX, "mp3"},
                                                       {12, "a/b?c=d&e"}, {5, "averyveryverylongextension"}};
  for (const auto& theCase : kEntries) {
    PlaylistParserEntry theEntry;
    theEntry.mStreamPos = theCase.first;
    theEntry.mURI = theCase.second;
    // Here mURI carries only an extension. With the 32-character prefix a line is 32 + 19 digits +
    // 1 slash + 16 for the padded name + 2 for CR LF = 70, and empty, overlong or odd extensions
    // and a 20-digit key must not change that.
    yrCString theLine = PlaylistParser::GetURLFor(thePrefix, &theEntry);
    EXPECT_EQ(theLine.GetLength(), theLength) << theLine.c_str();
    EXPECT_TRUE(theLine.EndsWith("\r\n"));
    EXPECT_EQ(theLine.Find(' '), yrCString::npos);
  }
  PlaylistParserEntry theEntry;
  theEntry.mStreamPos = 77;
  theEntry.mURI = "mp3";
  EXPECT_EQ(PlaylistParser::GetURLFor(thePrefix, &theEntry), "http://192.168.0.1:9000/pla_tmr/0000000000000000077/xxxxxxxxxxxx.mp3\r\n");
  // Keys above 32 bits come back whole.
  theEntry.mStreamPos = 9223372036854775807ULL;
  EXPECT_EQ(PlaylistParser::GetURLFor(thePrefix, &theEntry), "http://192.168.0.1:9000/pla_tmr/9223372036854775807/xxxxxxxxxxxx.mp3\r\n");
}

TEST(PlaylistParserTest, FactoryPicksByMimeTypeThenExtension) {
  PlaylistParserFactory theFactory;
  theFactory.Register(ListParser::Create, "audio/x-test", "tst");
  auto theStream = MakeStream("a.mp3\n");
  // The caller owns the parser. MIME types and extensions match whatever their case, the extension
  // decides when the MIME type is empty, and no match gives null.
  std::unique_ptr<PlaylistParser> theParser(theFactory.Create(theStream.get(), "AUDIO/X-Test"));
  ASSERT_TRUE(theParser != nullptr);
  EXPECT_EQ(theParser->GetMimeType(), "audio/x-test");
  theParser.reset(theFactory.Create(theStream.get(), "", "TST"));
  EXPECT_TRUE(theParser != nullptr);
  EXPECT_TRUE(theFactory.Create(theStream.get(), "audio/x-scpls", "pls") == nullptr);
  EXPECT_FALSE(theFactory.Handles("video/x-ms-asf", "asx"));
}

}  // namespace
