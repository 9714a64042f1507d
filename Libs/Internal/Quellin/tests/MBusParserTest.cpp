// The bus text reader and the address matching rules.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "yrMBusAddress.h"
#include "yrMBusParser.h"

namespace {

// Keeps a writable copy of the text beside the parser that reads it, because the parser takes a
// plain char pointer. The destructor body runs before the members are destroyed, so the parser
// goes before its text.
struct ParserHolder {
  explicit ParserHolder(const std::string& aText) : mText(aText.begin(), aText.end()) {
    // The terminator goes in before data() is taken: push_back may move the storage and would
    // leave the parser with a stale pointer.
    mText.push_back('\0');
    mParser = yrMBusParser_New(mText.data());
  }
  ~ParserHolder() { yrMBusParser_Delete(mParser); }
  std::vector<char> mText;
  yrMBusParser* mParser;
};

}  // namespace

TEST(MBusParser, ReadsEveryTokenKind)
{
  // Each call below consumes one token, so the calls must keep the order of this text. Runs of
  // blanks and the tab only separate tokens.
  ParserHolder p("  mbus/1.0 \t 42 1700000000123 (a (b c) d) x \"q \\\" r\" 2.5 (\"(\" z) ");
  char* theText = nullptr;
  uint32_t theInt = 0;
  struct timeval theTime {};
  double theDouble = 0;
  ASSERT_TRUE(yrMBusParser_Symbol(p.mParser, &theText));
  EXPECT_STREQ("mbus/1.0", theText);
  ASSERT_TRUE(yrMBusParser_Int(p.mParser, &theInt));
  EXPECT_EQ(42u, theInt);
  ASSERT_TRUE(yrMBusParser_TimeStamp(p.mParser, &theTime));
  // The last three digits are milliseconds and the rest are seconds: 1700000000123 gives
  // 1700000000 s and 123 ms, that is 123000 microseconds.
  EXPECT_EQ(1700000000, theTime.tv_sec);
  EXPECT_EQ(123000, theTime.tv_usec);
  ASSERT_TRUE(yrMBusParser_List(p.mParser, &theText));
  // A list loses its outer parentheses but keeps the nested ones.
  EXPECT_STREQ("a (b c) d", theText);
  ASSERT_TRUE(yrMBusParser_Symbol(p.mParser, &theText));
  EXPECT_STREQ("x", theText);
  ASSERT_TRUE(yrMBusParser_Str(p.mParser, &theText));
  // Unlike a list, a string keeps its quotes and its backslash; decoding is a separate step.
  EXPECT_STREQ("\"q \\\" r\"", theText);
  ASSERT_TRUE(yrMBusParser_Double(p.mParser, &theDouble));
  EXPECT_DOUBLE_EQ(2.5, theDouble);
  // A parenthesis inside a quoted string does not count.
  ASSERT_TRUE(yrMBusParser_List(p.mParser, &theText));
  EXPECT_STREQ("\"(\" z", theText);
  // Only a blank is left, and that must not count as an empty symbol.
  EXPECT_FALSE(yrMBusParser_Symbol(p.mParser, &theText));
}

TEST(MBusParser, TimeStamps)
{
  struct Case {
    const char* mText;
    bool mfOK;
    long long mSeconds;
    long mMicroseconds;
  };
  // With three digits or fewer there is no seconds part: "45" is 0 s and 45 ms, while "12005"
  // splits into 12 s and 5 ms.
  const Case kCases[] = {
      {"1700000000123", true, 1700000000, 123000}, {"45", true, 0, 45000},       {"12005", true, 12, 5000},
      {"000", true, 0, 0},                         {"12x456", false, 0, 0},      {"12a", false, 0, 0},
      {"-1000", false, 0, 0},                      {"", false, 0, 0},
      // Seconds beyond 32 bits are kept (no wrap); beyond 64 bits refused.
      {"5000000000123", true, 5000000000LL, 123000}, {"99999999999999999999999000", false, 0, 0},
  };
  for (const Case& c : kCases) {
    ParserHolder p(c.mText);
    struct timeval theTime {};
    EXPECT_EQ(c.mfOK, yrMBusParser_TimeStamp(p.mParser, &theTime)) << c.mText;
    // The time is compared only after a success; its content after a refusal is not part of the
    // contract tested here.
    if (c.mfOK) {
      EXPECT_EQ(c.mSeconds, (long long)theTime.tv_sec) << c.mText;
      EXPECT_EQ(c.mMicroseconds, (long)theTime.tv_usec) << c.mText;
    }
  }
}

TEST(MBusParser, RefusesBadTokens)
{
  struct Case {
    const char* mText;
    int mKind;  // 0 Int, 1 List, 2 Str, 3 Symbol, 4 Double
  };
  // 4294967296 is 2^32, one more than a uint32_t holds. In "(a \)" the backslash keeps the
  // parenthesis from closing the list, and in the last string row it does the same to the quote.
  const Case kCases[] = {
      {"4294967296", 0}, {"12abc", 0}, {"", 0}, {"   ", 0}, {"-3", 0}, {"99999999999999999999999", 0},
      {"(a (b c)", 1},   {"a b)", 1},  {"(\"unterminated )", 1}, {"(a \\)", 1}, {"", 1},
      {"\"abc", 2},      {"abc\"", 2}, {"\"ab\\\"", 2},
      {"", 3},           {"\x01x", 3},
      {"1e999", 4},      {"1.5x", 4},  {"", 4}, {"nan(", 4},
  };
  for (const Case& c : kCases) {
    ParserHolder p(c.mText);
    char* theText = nullptr;
    uint32_t theInt = 0;
    double theDouble = 0;
    // Starts as true so that a row whose kind has no case below fails instead of passing
    // unnoticed.
    bool fOK = true;
    switch (c.mKind) {
      case 0: fOK = yrMBusParser_Int(p.mParser, &theInt); break;
      case 1: fOK = yrMBusParser_List(p.mParser, &theText); break;
      case 2: fOK = yrMBusParser_Str(p.mParser, &theText); break;
      case 3: fOK = yrMBusParser_Symbol(p.mParser, &theText); break;
      case 4: fOK = yrMBusParser_Double(p.mParser, &theDouble); break;
    }
    EXPECT_FALSE(fOK) << c.mKind << " '" << c.mText << "'";
  }
  // The other side of the 2^32 boundary: the largest 32-bit value must still be read.
  ParserHolder theLargest("4294967295");
  uint32_t theInt = 0;
  EXPECT_TRUE(yrMBusParser_Int(theLargest.mParser, &theInt));
  EXPECT_EQ(4294967295u, theInt);
}

TEST(MBusAddress, MatchingRules)
{
  const char* kEntity = "id:1-00042@10.0.0.1 srv:listener app:main";
  struct Case {
    const char* mEntity;
    const char* mDest;
    bool mfMatch;
  };
  // The words of the destination must be found in the entity, in whatever order, so an empty
  // destination matches. Words are compared whole: "srv:" does not find "srv:listener". A "*"
  // ending an entity word accepts what follows the prefix, even nothing, but "srv" lacks the
  // colon.
  const Case kCases[] = {
      {kEntity, "srv:listener", true},
      {kEntity, "(app:main srv:listener)", true},
      {kEntity, "()", true},
      {kEntity, "", true},
      {kEntity, "srv:listener other", false},
      {kEntity, "(\tsrv:listener\n)", true},
      {kEntity, "srv:", false},
      {"srv:*", "srv:listener", true},
      {"srv:*", "srv:", true},
      {"srv:*", "srv", false},
      {"a b", "(b a)", true},
      // An entity written with its parentheses: the ")" does not stick to its last word.
      {"(a b)", "(b)", true},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.mfMatch, yrMBusAddress_Match(c.mEntity, c.mDest)) << c.mEntity << " / " << c.mDest;

  EXPECT_TRUE(yrMBusAddress_Identical("a b", "b a"));
  // One shared word is not enough: the "b" on the right has no partner on the left.
  EXPECT_FALSE(yrMBusAddress_Identical("a", "a b"));
  EXPECT_TRUE(yrMBusAddress_Identical("(x:y)", "(x:y)"));
}

TEST(MBusAddress, UniqueWordNamesProcessAndInterface)
{
  const uint32_t kAddress = htonl(0x0AE70001);  // 10.231.0.1
  char* theWord = yrMBusAddress_NewUniqueWord(kAddress, 42);
  char* theAgain = yrMBusAddress_NewUniqueWord(kAddress, 42);
  char* theOther = yrMBusAddress_NewUniqueWord(htonl(0x7F000001), 42);
  std::string theText = theWord;
  // A find result of 0 means that the word starts with "id:". The digits between that and the dash
  // are not fixed by the test.
  EXPECT_EQ(0u, theText.find("id:"));
  EXPECT_NE(std::string::npos, theText.find("-00042@10.231.0.1"));
  // Seeded with the interface address: the same address gives the same word, another address another.
  EXPECT_STREQ(theWord, theAgain);
  EXPECT_STRNE(theWord, theOther);
  // The words are handed over as heap strings, and the caller releases them with free.
  free(theWord);
  free(theAgain);
  free(theOther);
}
