// The served M3U document: header and equal-length lines, seeks to any byte, and the failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PlaylistParser.h"
#include "yrLog.h"
#include "yrPlaylistStream.h"

namespace {

// Entries from a list: media keys and extensions, as the database's playlists give them.
class ListParser : public PlaylistParser {
public:
  // The path supplies the "list.m3u" name and extension that the stream is later asked for.
  explicit ListParser(std::vector<std::pair<uint64_t, const char*>> anEntries) : mEntries(std::move(anEntries)) {
    SetFilePath(yrPathName("/music/list.m3u"));
  }
  bool ParseAll(PlaylistParserCallback, void*) override { return false; }
  bool FetchEntryAtIndex(uint32_t anIndex, PlaylistParserEntry* anEntry) override {
    // Counted before the bounds check, so lookups past the last entry count too; the seek test
    // relies on this.
    ++mFetches;
    if (anIndex >= mEntries.size()) return false;
    anEntry->Clear();
    anEntry->mStreamPos = mEntries[anIndex].first;
    anEntry->mURI = mEntries[anIndex].second;
    anEntry->mRelativeEntryIndex = anIndex;
    return true;
  }
  std::vector<std::pair<uint64_t, const char*>> mEntries;
  int mFetches = 0;
};

constexpr uint32_t kIP = 0x7F000001u;

// Joins reads of aChunk bytes until a status other than NoError, which is left in anEnd for the
// caller to tell EOS from an error. The read that ends the stream must also set the size to 0.
std::string ReadAll(yrPlaylistStream* aStream, uint32_t aChunk, yrStreamingStatus* anEnd) {
  std::string theText;
  std::vector<uint8_t> theBuffer(aChunk);
  // The bound makes a stream that never ends fail the test instead of hanging it.
  for (int i = 0; i < 10000; ++i) {
    uint32_t theSize = aChunk;
    *anEnd = aStream->PullGet(theBuffer.data(), &theSize, false);
    if (*anEnd != kyrStreamingStatus_NoError) {
      EXPECT_EQ(0u, theSize);
      return theText;
    }
    theText.append(reinterpret_cast<char*>(theBuffer.data()), theSize);
  }
  ADD_FAILURE() << "no end";
  return theText;
}

class PlaylistStreamTest : public ::testing::Test {
protected:
  void SetUp() override { yrLog_SetLevel(0); }
  void TearDown() override { yrLog_SetLevel(3); }
  // The keys are a small one, the largest signed 64-bit value and 2^32, whose low 32 bits are all
  // zero. The last entry has no extension. The parser is handed to the stream, and the tests do
  // not delete it.
  static ListParser* ThreeEntries() {
    return new ListParser({{12, "mp3"}, {9223372036854775807ULL, "flac"}, {4294967296ULL, ""}});
  }
};

TEST_F(PlaylistStreamTest, DocumentIsHeaderAndEqualLines) {
  yrPlaylistStream theStream(ThreeEntries(), kIP, 9000, "pla_tmr");
  EXPECT_STREQ("yrPlaylistStream", theStream.GetID());
  EXPECT_EQ("audio/x-mpegurl", theStream.GetMimeType());
  EXPECT_EQ("list.m3u", theStream.GetFileName());
  EXPECT_EQ("m3u", theStream.GetExtension());
  EXPECT_EQ(kyruint64_max, theStream.GetStreamSize());
  EXPECT_FALSE(theStream.Support(kyrStreamSupport_ZeroCopy));
  // Byte ranges are served: the HTTP side refuses them otherwise.
  EXPECT_TRUE(theStream.Support(kyrStreamSupport_ByteSeek));
  EXPECT_TRUE(theStream.Support(kyrStreamSupport_ByteSeekAllowed));

  // The first read brings the header and the whole first line when the buffer is large enough.
  uint8_t theBuffer[512];
  uint32_t theSize = sizeof(theBuffer);
  ASSERT_EQ(kyrStreamingStatus_NoError, theStream.PullGet(theBuffer, &theSize, false));
  const std::string theFirst(reinterpret_cast<char*>(theBuffer), theSize);
  // The header takes 9 bytes. Lines have equal length because the key is padded to 19 digits and
  // the name to 16 characters with its extension: 12 x and ".mp3", 11 x and ".flac", or 16 x. At
  // port 9000 a line is 68 bytes.
  EXPECT_EQ("#EXTM3U\r\nhttp://127.0.0.1:9000/pla_tmr/0000000000000000012/xxxxxxxxxxxx.mp3\r\n", theFirst);

  yrStreamingStatus theEnd;
  // Seven bytes are far less than a line, so this also checks that a line split over several reads
  // is joined without loss.
  const std::string theRest = ReadAll(&theStream, 7, &theEnd);
  EXPECT_EQ(kyrStreamingStatus_EOS, theEnd);
  const std::string theLine = theFirst.substr(9);
  EXPECT_EQ(3 * theLine.size(), theLine.size() + theRest.size());
  // Full 64-bit keys, never their low 32 bits.
  EXPECT_EQ("http://127.0.0.1:9000/pla_tmr/9223372036854775807/xxxxxxxxxxx.flac\r\n", theRest.substr(0, theLine.size()));
  EXPECT_EQ("http://127.0.0.1:9000/pla_tmr/0000000004294967296/xxxxxxxxxxxxxxxx\r\n", theRest.substr(theLine.size()));
  EXPECT_EQ(9 + 3 * theLine.size(), theStream.GetStreamPosition());
}

TEST_F(PlaylistStreamTest, SeekToAnyByteGivesTheSameBytes) {
  yrStreamingStatus theEnd;
  std::string theWhole;
  {
    yrPlaylistStream theStream(ThreeEntries(), kIP, 80, "pla_tmr");
    theWhole = ReadAll(&theStream, 1000, &theEnd);
  }
  // A new stream for each position keeps earlier seeks from helping. The positions cover the
  // inside of the header, the inside of lines and the boundaries between them.
  for (size_t thePosition = 0; thePosition < theWhole.size(); ++thePosition) {
    yrPlaylistStream theStream(ThreeEntries(), kIP, 80, "pla_tmr");
    ASSERT_EQ(kyrStreamingStatus_NoError, theStream.SeekBytes(thePosition)) << thePosition;
    EXPECT_EQ(thePosition, theStream.GetStreamPosition());
    EXPECT_EQ(theWhole.substr(thePosition), ReadAll(&theStream, 5, &theEnd)) << thePosition;
    EXPECT_EQ(kyrStreamingStatus_EOS, theEnd);
  }
}

TEST_F(PlaylistStreamTest, BadPositionsAndEmptyPlaylistFail) {
  yrStreamingStatus theEnd;
  {
    yrPlaylistStream theStream(ThreeEntries(), kIP, 80, "pla_tmr");
    // The length has to come from reading the document, since the stream reports its size as
    // unknown.
    std::string theWhole = ReadAll(&theStream, 1000, &theEnd);
    // The pointer is kept beside the stream to watch the fetch counter, and is used only while
    // theOther lives.
    ListParser* theParser = ThreeEntries();
    yrPlaylistStream theOther(theParser, kIP, 80, "pla_tmr");
    // Past the end, at the very end and at the largest positions: a read error, no entry fetched
    // beyond 32-bit indexes, and reads fail until a good seek.
    const std::vector<yruint64> kPositions = {theWhole.size(), theWhole.size() + 1000, kyruint64_max - 1,
                                              kyruint64_max, 9 + 70 * yruint64(0x100000000)};
    for (yruint64 thePosition : kPositions) {
      theParser->mFetches = 0;
      EXPECT_EQ(kyrStreamingStatus_ReadError, theOther.SeekBytes(thePosition)) << thePosition;
      // One lookup may be needed to learn that the entry does not exist; more would mean that the
      // stream walks the list.
      EXPECT_LE(theParser->mFetches, 1);
      EXPECT_EQ(kyruint64_max, theOther.GetStreamPosition());
      uint8_t theByte;
      uint32_t theSize = 1;
      EXPECT_EQ(kyrStreamingStatus_ReadError, theOther.PullGet(&theByte, &theSize, false));
      EXPECT_EQ(0u, theSize);
    }
    // The failed state must not stick: one good seek, here into the middle of the header, makes
    // reads work again.
    ASSERT_EQ(kyrStreamingStatus_NoError, theOther.SeekBytes(3));
    EXPECT_EQ(theWhole.substr(3), ReadAll(&theOther, 64, &theEnd));
  }
  yrPlaylistStream theEmpty(new ListParser({}), kIP, 80, "pla_tmr");
  EXPECT_EQ("", ReadAll(&theEmpty, 64, &theEnd));
  // An empty playlist ends in an error and not in EOS, and not even the header is delivered before
  // it.
  EXPECT_EQ(kyrStreamingStatus_ReadError, theEnd);

  // The count is taken first because asserts raised by earlier tests stay in it. The two
  // unsupported calls must add one each.
  const unsigned theAsserts = yrAssert_GetCount();
  uint8_t* theTaken = nullptr;
  uint32_t theSize = 10;
  EXPECT_EQ(kyrStreamingStatus_InvalidState, theEmpty.PullTake(&theTaken, &theSize, false));
  EXPECT_EQ(kyrStreamingStatus_InvalidState, theEmpty.PullRelease(theTaken, 0));
  EXPECT_EQ(theAsserts + 2, yrAssert_GetCount());
}

}  // namespace
