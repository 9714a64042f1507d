/*
 * Checks the helpers that need no config file: the range check, the field substitution, the UTF-8
 * cut and the UUID maker. Most cases are table rows that pair an input with its expected result.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include "UPnPUtil.h"
#include "yrHost.h"
#include "yrUUID.h"

TEST(UPnPUtil, CheckRangeKeepsInsideAndDefaultsOutside)
{
  struct Case { unsigned value, def, min, max, expected; };
  // Both bounds belong to the range. The last row takes the largest 32-bit value against a maximum
  // one below it.
  const Case cases[] = {
    {5, 7, 1, 10, 5},    // inside
    {1, 7, 1, 10, 1},    // lower bound included
    {10, 7, 1, 10, 10},  // upper bound included
    {0, 7, 1, 10, 7},    // below
    {11, 7, 1, 10, 7},   // above
    {0xFFFFFFFFu, 3, 0, 0xFFFFFFFEu, 3},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, UPnPUtil_CheckRange(c.value, c.def, c.min, c.max)) << c.value;
}

TEST(UPnPUtil, SubstitutionReplacesKnownFieldsOnly)
{
  char theHost[256];
  ASSERT_EQ(0, yrHost_GetName(theHost, sizeof(theHost)));
  // The "%" at the end of "100%" has no partner, so it stays as text.
  const struct {
    const char* mText;
    std::string mExpected;
  } kCases[] = {
      {"Yarro Media Server (%hostname%)", std::string("Yarro Media Server (") + theHost + ")"},
      {"%unknown% and 100%", "%unknown% and 100%"},
      {"", ""},
  };
  for (const auto& theCase : kCases)
    EXPECT_EQ(theCase.mExpected, UPnPUtil_Substitute(theCase.mText).c_str()) << theCase.mText;
}

TEST(UPnPUtil, CutNeverSplitsACharacter)
{
  // The three-byte character E2 82 AC after "a" needs 4 bytes: a limit of 3 steps back over 82 to
  // 1 and leaves "a". A limit of 0 really empties the text here, while UPnPUtil_GetConfigString
  // takes 0 as no limit.
  const struct {
    const char* mText;
    size_t mMax;
    const char* mExpected;
  } kCases[] = {
      {"abcdef", 3, "abc"},     {"abc", 3, "abc"},     {"ab\xC3\xA9", 3, "ab"},
      {"a\xE2\x82\xAC", 3, "a"}, {"a\xE2\x82\xAC", 4, "a\xE2\x82\xAC"}, {"\xC3\xA9", 0, ""},
  };
  for (const auto& theCase : kCases) {
    yrCString theText(theCase.mText);
    UPnPUtil_CutUTF8(theText, theCase.mMax);
    EXPECT_STREQ(theCase.mExpected, theText.c_str());
  }
}

TEST(UPnPUtil, NewUUIDsAreWellFormedAndDistinct)
{
  char* theFirst = UPnPUtil_NewUUID();
  char* theSecond = UPnPUtil_NewUUID();
  ASSERT_NE(nullptr, theFirst);
  EXPECT_EQ(36u, strlen(theFirst));
  EXPECT_TRUE(yrUUID_IsValid(theFirst));
  EXPECT_STRNE(theFirst, theSecond);
  free(theFirst);
  free(theSecond);
}
