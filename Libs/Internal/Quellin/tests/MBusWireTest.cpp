// The datagram layout byte for byte, its authentication, and the refusal of bad datagrams.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "yrBase64.h"
#include "yrMBusParser.h"
#include "yrMBusWire.h"
#include "yrMD5.h"

namespace {

// Holds the key for both signing and checking. Pass mLength along with mText, not the size of the
// array: the array has 23 bytes, the key 22.
struct Key {
  Key() { mLength = yrMBus_SetupHashKey(mText, sizeof(mText)); }
  char mText[23];
  size_t mLength;
};

// Builds a timeval from seconds and milliseconds. The microsecond field needs the factor 1000, so
// 7 ms is stored as 7000.
struct timeval sTime(long long aSeconds, long aMs)
{
  struct timeval theTime;
  theTime.tv_sec = (time_t)aSeconds;
  theTime.tv_usec = aMs * 1000;
  return theTime;
}

// Builds a complete datagram with fixed time, source and reliability, so that the result depends
// only on the arguments. Signing comes last because the digest covers the header and the commands;
// text added afterwards would fail authentication. An acknowledgement of -1 leaves that list
// empty.
std::string sCompose(const Key& aKey, uint32_t aSeq, const char* aDest, int64_t anAck,
                     const std::vector<std::pair<const char*, const char*>>& aCommands)
{
  std::string theText;
  yrMBusWire_SetupHeader(theText, aSeq, sTime(1700000000, 7), 'R', "id:1-00042@10.0.0.1 app:a", aDest, anAck);
  for (const auto& theCommand : aCommands)
    EXPECT_TRUE(yrMBusWire_AddCommand(theText, theCommand.first, theCommand.second));
  yrMBusWire_Sign(theText, aKey.mText, aKey.mLength);
  return theText;
}

}  // namespace

TEST(MBusWire, ComposesByteForByte)
{
  Key theKey;
  EXPECT_EQ(22u, theKey.mLength);
  std::string theText = sCompose(theKey, 42, "app:b", -1, {{"mbus.hello", ""}, {"x.y", "\"a\\ b\" 3"}});
  // Starts with the newline that follows the 16-byte digest field. The sequence number is padded
  // to six characters, which with the separating blank makes five blanks before 42.
  const std::string kBody =
      "\nmbus/1.0     42 1700000000007 R (id:1-00042@10.0.0.1 app:a) (app:b) ()\n"
      "mbus.hello ()\n"
      "x.y (\"a\\ b\" 3)\n";
  // Stops the test on a wrong size, since the substr and the offset 17 below rely on it.
  ASSERT_EQ(16 + kBody.size(), theText.size());
  EXPECT_EQ(kBody, theText.substr(16));
  // The field is Base64 of the first 12 bytes of HMAC-MD5 over the bytes after the newline.
  uint8_t theDigest[16];
  yrHMACMD5(theKey.mText, theKey.mLength, theText.data() + 17, theText.size() - 17, theDigest);
  // 12 bytes are 96 bits, at 6 bits a character exactly 16 characters, so the field is filled
  // without padding.
  EXPECT_EQ(std::string(yrBase64_Encode(theDigest, 12).c_str()), theText.substr(0, 16));
  EXPECT_EQ(kyrMBusWire_OK, yrMBusWire_Authenticate(theText.data(), theText.size(), theKey.mText, theKey.mLength));

  // A destination in parentheses is written as is; a full 7-digit sequence number and an acknowledgement.
  std::string theAck;
  yrMBusWire_SetupHeader(theAck, 1234567, sTime(12, 5), 'U', "s", "(d e)", 42);
  // Milliseconds take three digits, so 12 s and 5 ms become 12005. Six characters is a minimum
  // width only: 1234567 is written in full, while the acknowledgement 42 gets four blanks.
  EXPECT_EQ(std::string(16, ' ') + "\nmbus/1.0 1234567 12005 U (s) (d e) (    42)\n", theAck);
  // The largest sequence number is written unsigned (no negative numbers after 2^31).
  yrMBusWire_SetupHeader(theAck, 4294967295u, sTime(0, 0), 'U', "s", "()", 4294967295LL);
  // The string still held the previous header, so equality also shows that setting up a header
  // replaces the old text. Time zero is written as "0" followed by "000".
  EXPECT_EQ(std::string(16, ' ') + "\nmbus/1.0 4294967295 0000 U (s) () (4294967295)\n", theAck);
}

TEST(MBusWire, RoundTripThroughTheParser)
{
  Key theKey;
  std::string theText = sCompose(theKey, 7, "()", 99, {{"a.b", "1 2"}, {"c.d", "(x) \"y\\ z\""}});
  // The parser needs writable, terminated text. The copy must outlive it, and the header fields
  // are read while both exist.
  std::vector<char> theCopy(theText.begin(), theText.end());
  theCopy.push_back('\0');
  // Reading starts after the digest field and its newline, at the protocol version.
  yrMBusParser* theParser = yrMBusParser_New(theCopy.data() + kyrMBusWire_TextOffset);
  yrMBusHeader theHeader{};
  ASSERT_EQ(kyrMBusHeader_OK, yrMBusWire_ParseHeader(theParser, &theHeader));
  EXPECT_EQ(7u, theHeader.mSeq);
  EXPECT_EQ(1700000000, theHeader.mTime.tv_sec);
  EXPECT_EQ(7000, theHeader.mTime.tv_usec);
  EXPECT_STREQ("R", theHeader.mReliable);
  EXPECT_STREQ("id:1-00042@10.0.0.1 app:a", theHeader.mSource);
  // The "()" of the datagram arrives as an empty string, not as a null pointer.
  EXPECT_STREQ("", theHeader.mDest);
  // The acknowledgements stay raw text, padding included. Their numbers need a second parser, as
  // in sReceive.
  EXPECT_STREQ("    99", theHeader.mAck);
  char* theCommand = nullptr;
  char* theArgs = nullptr;
  ASSERT_TRUE(yrMBusWire_NextCommand(theParser, &theCommand, &theArgs));
  EXPECT_STREQ("a.b", theCommand);
  EXPECT_STREQ("1 2", theArgs);
  ASSERT_TRUE(yrMBusWire_NextCommand(theParser, &theCommand, &theArgs));
  EXPECT_STREQ("c.d", theCommand);
  EXPECT_STREQ("(x) \"y\\ z\"", theArgs);
  EXPECT_FALSE(yrMBusWire_NextCommand(theParser, &theCommand, &theArgs));
  yrMBusParser_Delete(theParser);
}

TEST(MBusWire, EncodedStringsSurviveTheRoundTrip)
{
  // Covers the characters that need a backslash, a backslash at the very end, the empty string,
  // and parentheses and quotes that could upset the list around them.
  const char* kTexts[] = {"a b\"c", "", "back\\slash", "end\\", "(\"(\")", "  "};
  char* theFive = yrMBus_EncodeStr("a b\"c");
  EXPECT_STREQ("\"a\\ b\\\"c\"", theFive);
  free(theFive);
  for (const char* theText : kTexts) {
    char* theEncoded = yrMBus_EncodeStr(theText);
    // At worst each character gains a backslash, plus the two quotes. The text of two blanks
    // reaches the limit: 2 * 2 + 2 = 6.
    EXPECT_LE(strlen(theEncoded), strlen(theText) * 2 + 2);
    // Inside a list the encoded text stays one balanced token.
    std::string theList = std::string("(") + theEncoded + ") tail";
    std::vector<char> theCopy(theList.begin(), theList.end());
    theCopy.push_back('\0');
    yrMBusParser* theParser = yrMBusParser_New(theCopy.data());
    char* theContent = nullptr;
    ASSERT_TRUE(yrMBusParser_List(theParser, &theContent)) << theText;
    EXPECT_STREQ(theEncoded, theContent);
    yrMBusParser_Delete(theParser);
    // Decoding overwrites the buffer in place, so it has to follow the comparison with the list
    // content.
    yrMBus_DecodeStr(theEncoded);
    EXPECT_STREQ(theText, theEncoded);
    free(theEncoded);
  }
}

TEST(MBusWire, OversizeCommandIsNotWritten)
{
  std::string theText;
  yrMBusWire_SetupHeader(theText, 1, sTime(1, 0), 'U', "s", "()", -1);
  std::string theHuge(kyrMBus_BufferSize, 'x');
  EXPECT_FALSE(yrMBusWire_AddCommand(theText, "big", theHuge.c_str()));
  // A refused command must leave no partial text behind, or the message could not be used for
  // further commands.
  EXPECT_LT(theText.size(), 200u);
  // "ok", the blank, both parentheses and the newline take 6 bytes. Reserving 8 therefore ends 2
  // bytes below kyrMBus_BufferSize.
  std::string theFits(kyrMBus_BufferSize - theText.size() - 8, 'x');
  EXPECT_TRUE(yrMBusWire_AddCommand(theText, "ok", theFits.c_str()));
  EXPECT_LT(theText.size(), (size_t)kyrMBus_BufferSize);
}

// Runs a datagram through the whole receiving path that does not need a connection: authentication,
// header, commands. Answers the stage that refused it (kyrMBusWire_OK and kyrMBusHeader_OK when accepted).
static std::pair<int, int> sReceive(const std::string& aDatagram, const Key& aKey, int* aCommandCount = nullptr)
{
  std::vector<char> theBuffer(aDatagram.begin(), aDatagram.end());
  theBuffer.push_back('\0');
  // The length passed is that of the datagram, without the terminator added above. Parsing starts
  // only if this check succeeds.
  int theCheck = yrMBusWire_Authenticate(theBuffer.data(), aDatagram.size(), aKey.mText, aKey.mLength);
  if (theCheck != kyrMBusWire_OK)
    return {theCheck, 0};
  yrMBusParser* theParser = yrMBusParser_New(theBuffer.data() + kyrMBusWire_TextOffset);
  yrMBusHeader theHeader{};
  int theField = yrMBusWire_ParseHeader(theParser, &theHeader);
  int theCount = 0;
  char* theCommand = nullptr;
  char* theArgs = nullptr;
  if (theField == kyrMBusHeader_OK) {
    // The acknowledgement list gets its own parser, which leaves the position of the main one
    // alone for the commands. The loop ends at the first token that is not a number, or at the end
    // of the list.
    yrMBusParser* theAcks = yrMBusParser_New(theHeader.mAck);
    uint32_t theAck = 0;
    while (yrMBusParser_Int(theAcks, &theAck)) {
    }
    yrMBusParser_Delete(theAcks);
    // The limit turns a reader that succeeds without moving forward into a finished test instead
    // of a hang.
    while (theCount < 100000 && yrMBusWire_NextCommand(theParser, &theCommand, &theArgs))
      theCount++;
  }
  yrMBusParser_Delete(theParser);
  // Not reached when authentication fails, so the caller's count then keeps its old value.
  if (aCommandCount != nullptr)
    *aCommandCount = theCount;
  return {theCheck, theField};
}

// Signs whatever body it is given, valid or not, so that a bad one gets past the digest check. The
// 16 blanks hold the place that the signature fills.
static std::string sSigned(const Key& aKey, const std::string& aBody)
{
  std::string theText = std::string(16, ' ') + "\n" + aBody;
  yrMBusWire_Sign(theText, aKey.mText, aKey.mLength);
  return theText;
}

TEST(MBusWire, BadDatagramsAreRefused)
{
  Key theKey;
  std::string theGood = sSigned(theKey, "mbus/1.0 5 1700000000007 U (s) () ()\nx (1)\n");
  // The unchanged datagram has to pass first; otherwise the refusals of its altered copies would
  // prove nothing.
  ASSERT_EQ(std::make_pair(0, 0), sReceive(theGood, theKey));

  std::string theTampered = theGood;
  // Byte 30 is byte 13 of the body, a digit of the time: 1700000000007 becomes 1710000000007. The
  // text remains well formed, so only the digest can give the change away.
  theTampered[30] ^= 1;
  std::string theBadField = theGood;
  // Picks a letter that surely differs from the one in place.
  theBadField[3] = theBadField[3] == 'A' ? 'B' : 'A';
  // The explicit length keeps the bytes after the NUL; a string built from the literal alone would
  // end there.
  std::string theNul = sSigned(theKey, std::string("mbus/1.0 5 1 U (s) () ()\nx (1\0 2)\n", 35));
  struct Case {
    const char* mName;
    std::string mDatagram;
    int mCheck;
    int mField;
  };
  // Rows with a nonzero check stop in authentication, so their field is 0. The others are
  // correctly signed and must name the first header field that cannot be read. The 20000 open
  // parentheses fit the size limit and so reach the list reader, which never finds the end.
  const std::vector<Case> kCases = {
      {"empty", "", kyrMBusWire_TooShort, 0},
      {"16 bytes", std::string(16, ' '), kyrMBusWire_TooShort, 0},
      {"body changed", theTampered, kyrMBusWire_BadDigest, 0},
      {"field changed", theBadField, kyrMBusWire_BadDigest, 0},
      {"no key used", std::string(16, ' ') + "\nmbus/1.0 5 1 U (s) () ()\n", kyrMBusWire_BadDigest, 0},
      {"no preamble", sSigned(theKey, "mbus/2.0 5 1 U (s) () ()\n"), kyrMBusWire_NoPreamble, 0},
      {"NUL inside", theNul, kyrMBusWire_BadText, 0},
      {"oversize", sSigned(theKey, "mbus/1.0 5 1 U (s) () ()\nx (" + std::string(40000, 'y') + ")\n"),
       kyrMBusWire_BadText, 0},
      {"symbol glued", sSigned(theKey, "mbus/1.0x 5 1 U (s) () ()\n"), 0, kyrMBusHeader_Version2},
      {"header cut after version", sSigned(theKey, "mbus/1.0"), 0, kyrMBusHeader_Seq},
      {"seq too big", sSigned(theKey, "mbus/1.0 4294967296 1 U (s) () ()\n"), 0, kyrMBusHeader_Seq},
      {"seq not a number", sSigned(theKey, "mbus/1.0 5x 1 U (s) () ()\n"), 0, kyrMBusHeader_Seq},
      {"no time", sSigned(theKey, "mbus/1.0 5"), 0, kyrMBusHeader_TimeStamp},
      {"bad time", sSigned(theKey, "mbus/1.0 5 12x456 U (s) () ()\n"), 0, kyrMBusHeader_TimeStamp},
      {"no reliability", sSigned(theKey, "mbus/1.0 5 1 "), 0, kyrMBusHeader_Reliable},
      {"no source", sSigned(theKey, "mbus/1.0 5 1 U s () ()\n"), 0, kyrMBusHeader_Source},
      {"unterminated source", sSigned(theKey, "mbus/1.0 5 1 U (s () ()\n"), 0, kyrMBusHeader_Source},
      {"unterminated quote", sSigned(theKey, "mbus/1.0 5 1 U (\"s) () ()\n"), 0, kyrMBusHeader_Source},
      {"no destination", sSigned(theKey, "mbus/1.0 5 1 U (s)"), 0, kyrMBusHeader_Dest},
      {"no ack list", sSigned(theKey, "mbus/1.0 5 1 U (s) ()"), 0, kyrMBusHeader_Ack},
      {"deep nesting", sSigned(theKey, "mbus/1.0 5 1 U (s) () " + std::string(20000, '(')), 0, kyrMBusHeader_Ack},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(std::make_pair(c.mCheck, c.mField), sReceive(c.mDatagram, theKey)) << c.mName;

  // Commands: a name without its list ends the message; the commands before it stand.
  int theCount = -1;
  EXPECT_EQ(std::make_pair(0, 0), sReceive(sSigned(theKey, "mbus/1.0 5 1 U (s) () ()\na (1)\nb\nc (2)\n"), theKey,
                                           &theCount));
  // After "b" the reader meets "c" where a list should open. The message ends there with one
  // command counted, and the header result stays good.
  EXPECT_EQ(1, theCount);
  EXPECT_EQ(std::make_pair(0, 0), sReceive(sSigned(theKey, "mbus/1.0 5 1 U (s) () ()\na (1\n"), theKey, &theCount));
  // The list of "a" is never closed, so not even the first command counts.
  EXPECT_EQ(0, theCount);
}

// Mutated copies of valid datagrams, signed again so that they reach the parser: nothing may crash, hang
// or read outside the datagram (the sanitizer build checks the last).
TEST(MBusWire, MutatedDatagramsAreHandledSafely)
{
  Key theKey;
  const std::vector<std::string> kSeeds = {
      "mbus/1.0     42 1700000000007 R (id:1-00042@10.0.0.1 app:a) (app:b) (    41)\n"
      "mbus.hello ()\nx.y (\"a\\ b\" (1 (2)) \"(\" 3.5)\n",
      "mbus/1.0 1 0 U () () ()\n",
      "mbus/1.0 9 12005 X (a b) (c) (1 2 3)\nq (\"\\\\\" \\) \\()\n",
  };
  // Mostly characters with a meaning in the grammar, so that edits hit quoting, nesting and
  // numbers; the last ones lie outside printable ASCII.
  const char kAlphabet[] = "()\"\\ \n\t0123456789mbus/.R U\x01\x7f\xff";
  // The fixed seed repeats the same edits on every run, so a failing round can be reproduced.
  std::mt19937 theRandom(12345);
  int theAccepted = 0;
  for (int theRound = 0; theRound < 20000; theRound++) {
    std::string theBody = kSeeds[theRound % kSeeds.size()];
    int theEdits = 1 + (int)(theRandom() % 6);
    // An erase or a truncation can empty the body, and the modulo below would then divide by zero.
    for (int e = 0; e < theEdits && !theBody.empty(); e++) {
      size_t thePos = theRandom() % theBody.size();
      switch (theRandom() % 4) {
        // The size less one leaves out the terminator of the alphabet, so no edit puts in a NUL.
        case 0: theBody[thePos] = kAlphabet[theRandom() % (sizeof(kAlphabet) - 1)]; break;
        case 1: theBody.erase(thePos, 1 + theRandom() % 8); break;
        case 2: theBody.insert(thePos, 1, kAlphabet[theRandom() % (sizeof(kAlphabet) - 1)]); break;
        case 3: theBody.resize(thePos); break;  // truncation
      }
    }
    std::string theDatagram = sSigned(theKey, theBody);
    // Exact-size copy: any read past the end shows in the sanitizer build.
    std::pair<int, int> theResult = sReceive(theDatagram, theKey);
    if (theResult == std::make_pair(0, 0))
      theAccepted++;
  }
  // Some mutations keep the datagram valid; most are refused somewhere on the way.
  EXPECT_GT(theAccepted, 0);
  // The two bounds guard the test itself: with none accepted the command reader would never run,
  // and with all accepted the edits would have tested no refusal.
  EXPECT_LT(theAccepted, 20000);
}
