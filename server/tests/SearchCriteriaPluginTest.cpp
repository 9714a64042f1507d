// A plug-in loaded at run time derives its search parser from the one the server library exports:
// it links no parser of its own and binds to the server's when it is opened.
#include <gtest/gtest.h>

#include <typeinfo>

#include "UPnPSearchCriteriaParser.h"
#include "yrDynamicLibrary.h"

namespace {

struct CriteriaCase {
  const char* mCriteria;
  int mExpected;
};

constexpr CriteriaCase kCriteriaCases[] = {
    {"*", 1},
    {"dc:title contains \"Gold\"", 1},
    {"dc:title = \"Gold\" and dc:title != \"Blue\"", 1},
    // The operator the server refuses, whoever derives from its parser.
    {"dc:title like \"Gold\"", 0},
    // The plug-in's own narrowing still applies.
    {"upnp:artist = \"Abba\"", 0},
};

TEST(SearchCriteriaPluginTest, APluginBuiltApartUsesTheServersParser) {
  const char* theError = nullptr;
  void* theLibrary = yrDynamicLibrary_Open(SEARCH_CRITERIA_TEST_PLUGIN, &theError);
  ASSERT_NE(nullptr, theLibrary) << (theError != nullptr ? theError : "");
  auto theParse = reinterpret_cast<int (*)(const char*)>(
      yrDynamicLibrary_GetSymbol(theLibrary, "SearchCriteriaTestPlugin_Parse"));
  auto theType = reinterpret_cast<const void* (*)()>(
      yrDynamicLibrary_GetSymbol(theLibrary, "SearchCriteriaTestPlugin_ParserType"));
  ASSERT_NE(nullptr, theParse);
  ASSERT_NE(nullptr, theType);
  // One parser class in the process: the server library's.
  EXPECT_EQ(static_cast<const void*>(&typeid(UPnPSearchCriteriaParser)), theType());
  for (const CriteriaCase& theCase : kCriteriaCases)
    EXPECT_EQ(theCase.mExpected, theParse(theCase.mCriteria)) << theCase.mCriteria;
  yrDynamicLibrary_Close(theLibrary);
}

}  // namespace
