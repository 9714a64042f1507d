// %key% substitution.
#include "yrStringSubstitution.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// Runs a table of templates through yrStringSubstitution_Substitute and compares each result text.
// Answer is the lookup callback: it receives a Lookup through the user-data pointer, records the
// key it was asked for and returns a heap copy or null. The table covers what comes out, while the
// recorded keys show which marker contents are taken for keys at all.
struct Lookup {
  std::vector<std::string> mAsked;
};

char* Answer(const char* aKey, void* aUserData) {
  static_cast<Lookup*>(aUserData)->mAsked.push_back(aKey);
  if (strcmp(aKey, "hostname") == 0) return strdup("box");
  if (strcmp(aKey, "empty") == 0) return strdup("");
  if (strcmp(aKey, "loop") == 0) return strdup("%hostname%");
  return nullptr;
}

TEST(yrStringSubstitutionTest, Cases) {
  struct Case {
    const char* mTemplate;
    const char* mResult;
  };
  const Case theCases[] = {
      {"Yarro Media Server (%hostname%)", "Yarro Media Server (box)"},
      {"%hostname%%hostname%", "boxbox"},
      {"a%empty%b", "ab"},
      {"%descriptionPrefixSlash%!", "%descriptionPrefixSlash%!"},  // unknown: kept
      {"100%% sure", "100% sure"},
      {"100% of %hostname%", "100% of box"},
      {"open %hostname", "open %hostname"},
      {"%loop%", "%hostname%"},  // answers are not scanned again
      {"%", "%"},
      {"", ""},
      {"no markers", "no markers"},
  };
  for (const Case& theCase : theCases) {
    Lookup theLookup;
    char* theResult = yrStringSubstitution_Substitute(theCase.mTemplate, '%', 0, Answer, &theLookup);
    ASSERT_NE(nullptr, theResult) << theCase.mTemplate;
    EXPECT_STREQ(theCase.mResult, theResult) << theCase.mTemplate;
    free(theResult);
  }
  EXPECT_EQ(nullptr, yrStringSubstitution_Substitute(nullptr, '%', 0, Answer, nullptr));
  Lookup theLookup;
  // With '$' as the marker, letters, '.', '-', '_' and ':' pass as key characters, while the blank
  // in "x y" keeps Answer from being called.
  free(yrStringSubstitution_Substitute("$a.b-c_d:e$ $x y$", '$', 0, Answer, &theLookup));
  EXPECT_EQ(std::vector<std::string>{"a.b-c_d:e"}, theLookup.mAsked);
}

}  // namespace
