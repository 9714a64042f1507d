/*
 * Runs the string helpers over small inputs, several of them in tables whose rows print their text
 * when they fail. The number and bool tests start their outputs at a value that no accepted row
 * yields, so a parser that writes although it rejects is caught. The tests share no state.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ILibString.h"

namespace {

// Copies each piece out by pointer and length before the results are freed, so the returned
// strings do not depend on them.
std::vector<std::string> sSplit(const std::string& aText, const std::string& aDelimiter)
{
  std::vector<std::string> thePieces;
  parser_result* theResult =
      ILibParseString(aText.data(), 0, (int)aText.size(), aDelimiter.data(), (int)aDelimiter.size());
  for (parser_result_field* theField = theResult->FirstResult; theField != nullptr; theField = theField->NextResult)
    thePieces.emplace_back(theField->data, (size_t)theField->datalength);
  // The result's own count must agree with the list just walked. A mismatch is reported without
  // leaving the function, so the free below still runs.
  EXPECT_EQ((int)thePieces.size(), theResult->NumResults);
  ILibDestructParserResults(theResult);
  return thePieces;
}

TEST(ILibString, ParseStringSplitsAtEveryDelimiter)
{
  // A text with n delimiters gives n + 1 pieces: "a##b#" holds three and gives "a", "", "b" and
  // "". Empty text therefore gives one empty piece, and a delimiter longer than the text leaves it
  // whole.
  const struct {
    const char* mText;
    const char* mDelimiter;
    std::vector<std::string> mPieces;
  } kCases[] = {
      {"urn:x#Browse\"", "#", {"urn:x", "Browse\""}},
      {"Browse\"", "#", {"Browse\""}},
      {"", "#", {""}},
      {"a##b#", "#", {"a", "", "b", ""}},
      {"a><b><c", "><", {"a", "b", "c"}},
      {"ab", "abc", {"ab"}},
  };
  for (const auto& theCase : kCases)
    EXPECT_EQ(theCase.mPieces, sSplit(theCase.mText, theCase.mDelimiter)) << theCase.mText;
}

TEST(ILibString, TrimSkipsWhiteSpaceAtBothEnds)
{
  char theText[] = " \t\r\nvalue x \r\n";
  char* theStart = theText;
  // sizeof counts the terminating null, hence the minus one: 14 characters go in, the start moves
  // past 4 of them, and 7 remain because the blank inside "value x" stays.
  int theLength = ILibTrimString(&theStart, (int)sizeof(theText) - 1);
  EXPECT_EQ("value x", std::string(theStart, (size_t)theLength));
  char theBlank[] = "   ";
  theStart = theBlank;
  EXPECT_EQ(0, ILibTrimString(&theStart, 3));
}

TEST(ILibString, NumberParsersRejectJunkAndOverflow)
{
  const struct {
    const char* mText;
    int mULong;  // 0 parsed, 1 rejected
    // Compared only when mULong is 0; in a rejected row the 0 is a filler.
    uint32_t mULongValue;
    int mLong;
    int32_t mLongValue;
    // For the two narrow types only the verdict is checked, not the value stored.
    int mUInt16;
    int mUInt8;
  } kCases[] = {
      {"0", 0, 0, 0, 0, 0, 0},
      {" 42 ", 0, 42, 0, 42, 0, 0},
      {"255", 0, 255, 0, 255, 0, 0},
      {"256", 0, 256, 0, 256, 0, 1},
      {"65536", 0, 65536, 0, 65536, 1, 1},
      {"4294967295", 0, 4294967295u, 1, 0, 1, 1},
      {"4294967296", 1, 0, 1, 0, 1, 1},
      {"2147483647", 0, 2147483647u, 0, 2147483647, 1, 1},
      {"-2147483648", 1, 0, 0, INT32_MIN, 1, 1},
      {"-2147483649", 1, 0, 1, 0, 1, 1},
      {"-1", 1, 0, 0, -1, 1, 1},
      {"", 1, 0, 1, 0, 1, 1},
      {"-", 1, 0, 1, 0, 1, 1},
      {"12a", 1, 0, 1, 0, 1, 1},
      {"+5", 1, 0, 1, 0, 1, 1},
      {"1 2", 1, 0, 1, 0, 1, 1},
      {"0x10", 1, 0, 1, 0, 1, 1},
      {"99999999999999999999999", 1, 0, 1, 0, 1, 1},
  };
  for (const auto& theCase : kCases) {
    int theLength = (int)strlen(theCase.mText);
    // No row expects the value 7, so finding it afterwards shows that a rejected text left the
    // output alone.
    uint32_t theULong = 7;
    int32_t theLong = 7;
    uint16_t theUInt16 = 7;
    uint8_t theUInt8 = 7;
    EXPECT_EQ(theCase.mULong, ILibGetULong(theCase.mText, theLength, &theULong) != 0) << theCase.mText;
    EXPECT_EQ(theCase.mULong ? 7u : theCase.mULongValue, theULong) << theCase.mText;
    EXPECT_EQ(theCase.mLong, ILibGetLong(theCase.mText, theLength, &theLong) != 0) << theCase.mText;
    EXPECT_EQ(theCase.mLong ? 7 : theCase.mLongValue, theLong) << theCase.mText;
    EXPECT_EQ(theCase.mUInt16, ILibGetUInt16(theCase.mText, theLength, &theUInt16) != 0) << theCase.mText;
    EXPECT_EQ(theCase.mUInt8, ILibGetUInt8(theCase.mText, theLength, &theUInt8) != 0) << theCase.mText;
  }
  // The length counts: digits beyond it are not read.
  uint32_t theValue = 0;
  EXPECT_EQ(0, ILibGetULong("12345", 2, &theValue));
  EXPECT_EQ(12u, theValue);
}

TEST(ILibString, BoolAcceptsTheUsualWords)
{
  const struct {
    const char* mText;
    int mResult;
    int mValue;
  } kCases[] = {{"1", 0, 1}, {"0", 0, 0}, {"TRUE", 0, 1}, {"False", 0, 0}, {"yes", 0, 1},
                {" no ", 0, 0}, {"2", 1, -1}, {"", 1, -1}, {"truex", 1, -1}, {"y", 1, -1}};
  for (const auto& theCase : kCases) {
    // Neither truth value, so a rejected word must leave it at -1.
    int theValue = -1;
    EXPECT_EQ(theCase.mResult, ILibGetBool(theCase.mText, (int)strlen(theCase.mText), &theValue) != 0)
        << theCase.mText;
    EXPECT_EQ(theCase.mValue, theValue) << theCase.mText;
  }
}

TEST(ILibString, UserAgentHasMatchesPieceBeginnings)
{
  const char* kAgent = "Mozilla/4.0 (compatible; MSIE 5.5; Windows NT/5.1) Xbox/2.0.4552.0";
  // The 5 is the length of "Xbox/"; the calls below leave the length out. Case does not matter, as
  // the next line shows.
  EXPECT_TRUE(ILibUserAgentHas(kAgent, "Xbox/", 5));
  EXPECT_TRUE(ILibUserAgentHas(kAgent, "xbox/"));
  EXPECT_TRUE(ILibUserAgentHas(kAgent, "NT/5.1)"));
  EXPECT_FALSE(ILibUserAgentHas(kAgent, "5.1)"));  // inside a piece, not at its start
  EXPECT_FALSE(ILibUserAgentHas(nullptr, "Xbox/"));
  EXPECT_FALSE(ILibUserAgentHas("Xb", "Xbox/"));
}

TEST(ILibString, ErrorTexts)
{
  EXPECT_STREQ("Not Found", ILibGetHTTPErrorMessage(404));
  EXPECT_STREQ("Conflict", ILibGetHTTPErrorMessage(409));
  EXPECT_STREQ("Unknown", ILibGetHTTPErrorMessage(999));
  EXPECT_STREQ("Invalid Action", ILibGetUPnPErrorMessage(401));
  EXPECT_STREQ("Access Denied", ILibGetUPnPErrorMessage(801));
  EXPECT_STREQ("Unknown Error", ILibGetUPnPErrorMessage(12345));
}

}  // namespace
