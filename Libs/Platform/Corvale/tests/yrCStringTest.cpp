// Owned text: formatting, comparing, searching, editing, number parsing; growing buffer.
#include "yrCString.h"
#include "yrStringBuffer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace {

// Format drops the old text, while AppendFormat keeps it and adds to its end.
TEST(yrCStringTest, FormatReplacesAndAppendFormatAppends) {
  yrCString theText("old");
  theText.Format("%s:%u:%03d", "abc", 7u, 5);
  EXPECT_EQ("abc:7:005", theText);
  theText.AppendFormat("+%s", std::string(1000, 'y').c_str());
  // "abc:7:005" has 3+1+1+1+3 = 9 characters, since %03d pads 5 to "005"; the appended piece is
  // the plus sign and 1000 letters.
  EXPECT_EQ(9u + 1001u, theText.GetLength());
  // Formatting with the string's own text as argument must not read freed memory.
  yrCString theSelf("self");
  theSelf.Format("[%s|%s]", theSelf.c_str(), theSelf.c_str());
  EXPECT_EQ("[self|self]", theSelf);
  EXPECT_EQ("x=2", yrCString::MakeFormat("x=%d", 2));
}

// A null pointer counts as empty text when constructing, comparing and appending, so callers need
// no null check of their own for these.
TEST(yrCStringTest, NullAndEmptyAreTheSame) {
  yrCString theNull(static_cast<const char*>(nullptr));
  EXPECT_TRUE(theNull.IsEmpty());
  EXPECT_STREQ("", theNull.c_str());
  EXPECT_EQ(0, theNull.Compare(nullptr));
  theNull.Append(static_cast<const char*>(nullptr));
  EXPECT_TRUE(theNull.IsEmpty());
}

TEST(yrCStringTest, CompareByteAndNoCase) {
  yrCString theText("Hello");
  EXPECT_EQ(0, theText.Compare("Hello"));
  // The expected bound stands on the left: 0 is less than the result, so "Hello" sorts after
  // "HELLO", as 'e' has a higher byte value than 'E'.
  EXPECT_LT(0, theText.Compare("HELLO"));
  EXPECT_EQ(0, theText.CompareNoCase("hELLO"));
  EXPECT_GT(0, theText.CompareNoCase("hellp"));
  // When one text is the beginning of the other, the longer one is the greater.
  EXPECT_LT(0, theText.CompareNoCase("hell"));
  EXPECT_TRUE(theText.Equals("hello", true));
  EXPECT_FALSE(theText.Equals("hello"));
  EXPECT_TRUE(theText.StartsWith("he", true));
  EXPECT_FALSE(theText.StartsWith("he"));
  EXPECT_TRUE(theText.EndsWith("LLO", true));
  // The suffix is one character longer than the text, so the answer must be false without looking
  // before the first character.
  EXPECT_FALSE(theText.EndsWith("xHello"));
}

TEST(yrCStringTest, FindAndParts) {
  yrCString theText("Foo/1.0 (bar) foo/2");
  EXPECT_EQ(3u, theText.Find('/'));
  // The search starts at offset 4, just past the slash at 3, so it finds the next one at 17.
  EXPECT_EQ(17u, theText.Find('/', 4));
  EXPECT_EQ(yrCString::npos, theText.Find('/', 100));
  EXPECT_EQ(8u, theText.Find("(bar)"));
  EXPECT_EQ(yrCString::npos, theText.Find("(baz)"));
  EXPECT_EQ(14u, theText.FindNoCase("FOO/2"));
  EXPECT_EQ(17u, theText.ReverseFind('/'));
  EXPECT_EQ("Foo", theText.Left(3));
  EXPECT_EQ("o/2", theText.Right(3));
  EXPECT_EQ("(bar)", theText.SubString(8, 5));
  EXPECT_EQ("foo/2", theText.SubString(14));
  // A start beyond the end gives empty text, and a count beyond the length, as in Right(100)
  // below, gives the whole text.
  EXPECT_EQ("", theText.SubString(100, 2));
  EXPECT_EQ(theText, theText.Right(100));
}

TEST(yrCStringTest, Editing) {
  yrCString theText(" \t a b \r\n");
  EXPECT_EQ("a b", theText.Trim());
  yrCString theCase("MiXeD");
  // Each conversion gets a temporary copy, so theCase keeps its mixed case for the line after.
  EXPECT_EQ("mixed", yrCString(theCase).ToLower());
  EXPECT_EQ("MIXED", yrCString(theCase).ToUpper());
  yrCString theReplace("a,b,,c");
  // The replacement contains the searched comma, so the search must go on behind the inserted text
  // or it would never end. The result is the number of replacements, here 3.
  EXPECT_EQ(3u, theReplace.Replace(",", ", "));
  EXPECT_EQ("a, b, , c", theReplace);
  // An empty search text matches nothing; it must not match at each position.
  EXPECT_EQ(0u, theReplace.Replace("", "x"));
  yrCString theEdit("abcdef");
  // Step by step: "abcdef" loses "bc" and is "adef", becomes "aXYdef", and is cut to its first 4
  // characters.
  theEdit.Erase(1, 2).Insert(1, "XY").Truncate(4);
  EXPECT_EQ("aXYd", theEdit);
  EXPECT_EQ("ab", yrCString("a") + "b");
  EXPECT_EQ("ab", "a" + yrCString("b"));
}

TEST(yrCStringTest, DetachHandsOverAMallocCopy) {
  yrCString theText("payload");
  // The caller owns the block and releases it with free; the string itself is empty afterwards.
  char* theBytes = theText.Detach();
  ASSERT_NE(nullptr, theBytes);
  EXPECT_STREQ("payload", theBytes);
  EXPECT_TRUE(theText.IsEmpty());
  free(theBytes);
}

TEST(yrCStringTest, NumberParsing) {
  struct Case {
    const char* mText;
    bool mfUInt32;
    uint32_t mUInt32;
    bool mfInt32;
    int32_t mInt32;
  };
  // The limits of both types are tried from either side: 4294967295 fits only the unsigned one,
  // -2147483648 only the signed one. Blanks around a number, a plus sign and hex are accepted, but
  // trailing characters, a lone sign and a bare "0x" are not.
  const Case theCases[] = {
      {"0", true, 0, true, 0},
      {" 42 ", true, 42, true, 42},
      {"0x8000", true, 0x8000, true, 0x8000},
      {"4294967295", true, 4294967295u, false, 0},
      {"4294967296", false, 0, false, 0},
      {"-1", false, 0, true, -1},
      {"-2147483648", false, 0, true, INT32_MIN},
      {"2147483648", true, 2147483648u, false, 0},
      {"+7", true, 7, true, 7},
      {"", false, 0, false, 0},
      {"12abc", false, 0, false, 0},
      {"abc", false, 0, false, 0},
      {"1 2", false, 0, false, 0},
      {"0x", false, 0, false, 0},
      {"-", false, 0, false, 0},
      {"99999999999999999999999", false, 0, false, 0},
  };
  for (const Case& theCase : theCases) {
    // A start value that no case expects shows that a failed parse leaves the output alone.
    uint32_t theU = 12345;
    int32_t theS = 12345;
    EXPECT_EQ(theCase.mfUInt32, yrCString::ParseUInt32(theCase.mText, theU)) << theCase.mText;
    EXPECT_EQ(theCase.mfUInt32 ? theCase.mUInt32 : 12345u, theU) << theCase.mText;
    EXPECT_EQ(theCase.mfInt32, yrCString::ParseInt32(theCase.mText, theS)) << theCase.mText;
    EXPECT_EQ(theCase.mfInt32 ? theCase.mInt32 : 12345, theS) << theCase.mText;
  }
  yruint64 theBig = 0;
  EXPECT_TRUE(yrCString("18446744073709551615").ToUInt64(theBig));
  EXPECT_EQ(kyruint64_max, theBig);
  int64_t theMin = 0;
  // The magnitude of this number is one more than INT64_MAX, so it cannot be parsed as a positive
  // int64_t and then negated.
  EXPECT_TRUE(yrCString::ParseInt64("-9223372036854775808", theMin));
  EXPECT_EQ(INT64_MIN, theMin);
  EXPECT_EQ("4294967295", yrCString::FromUInt32(UINT32_MAX));
  EXPECT_EQ("18446744073709551615", yrCString::FromUInt64(kyruint64_max));
}

TEST(yrStringBufferTest, GrowsAndGivesUpItsBytes) {
  yrStringBuffer theBuffer(4);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(theBuffer.AppendFormat("<%d>", i));
  ASSERT_TRUE(theBuffer.Append("end"));
  ASSERT_TRUE(theBuffer.Append(theBuffer.GetData(), 3));  // from its own bytes, across a reallocation
  std::string theExpected;
  for (int i = 0; i < 100; ++i) theExpected += "<" + std::to_string(i) + ">";
  // The first three bytes of the buffer are "<0>", which is what the append from its own data
  // repeats.
  theExpected += "end<0>";
  EXPECT_EQ(theExpected, std::string(theBuffer.GetData(), theBuffer.GetSize()));
  size_t theSize = 0;
  // The size handed out does not count the 0 byte that ends the block.
  char* theBytes = theBuffer.Detach(&theSize);
  ASSERT_NE(nullptr, theBytes);
  EXPECT_EQ(theExpected.size(), theSize);
  EXPECT_EQ('\0', theBytes[theSize]);
  EXPECT_EQ(theExpected, std::string(theBytes, theSize));
  free(theBytes);
  EXPECT_TRUE(theBuffer.IsEmpty());
  EXPECT_STREQ("", theBuffer.GetData());
  // An empty buffer still hands over a valid 0-terminated block.
  theBytes = theBuffer.Detach(&theSize);
  ASSERT_NE(nullptr, theBytes);
  EXPECT_EQ(0u, theSize);
  free(theBytes);
}

// Numbers written in place: every digit count and the edges of each (0, 9, 10, 99, 100, ...), each
// behind text so that the count and the 0 byte after it are checked.
TEST(yrStringBufferTest, WritesNumbersInPlace) {
  std::vector<uint64_t> theValues = {0, UINT64_MAX};
  // The bound keeps thePower * 10 within 64 bits: the last round has 10^18, and the 10^19 that
  // ends the loop still fits.
  for (uint64_t thePower = 1; thePower <= UINT64_MAX / 10; thePower *= 10)
    for (uint64_t v : {thePower * 10 - 1, thePower * 10, thePower * 10 + 1, thePower * 7 + 3}) theValues.push_back(v);
  yrStringBuffer theBuffer(4);  // small: appending makes it grow
  std::string theExpected;
  for (uint64_t v : theValues) {
    ASSERT_TRUE(theBuffer.Append("x", 1));
    ASSERT_TRUE(theBuffer.AppendUInt64(v));
    theExpected += "x" + std::to_string(v);
    // The whole content is compared after each append, so a number that overwrites earlier text
    // shows at once.
    ASSERT_EQ(theExpected, std::string(theBuffer.GetData(), theBuffer.GetSize()));
    ASSERT_EQ('\0', theBuffer.GetData()[theBuffer.GetSize()]);
  }
}

}  // namespace
