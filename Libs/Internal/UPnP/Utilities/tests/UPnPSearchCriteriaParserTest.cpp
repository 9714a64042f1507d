/*
 * Checks the operator veto on its own and then whole criteria through the base parser, using a
 * small derived parser that supplies the property rules. Parse asks that parser for property IDs
 * and allowed operators; the property list and the relations are read only after it has succeeded.
 * The last test covers nesting depth and deletion through a base pointer.
 */
#include "UPnPSearchCriteriaParser.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// A plug-in-like parser: knows three properties and allows only "=" and derivedfrom on upnp:class.
class TestParser : public UPnPSearchCriteriaParser {
public:
  // The flag is written by the destructor, so it must outlive the parser.
  explicit TestParser(const char* aCriteria, bool* aDestroyed = nullptr)
      : UPnPSearchCriteriaParser(aCriteria), mDestroyed(aDestroyed) {}
  ~TestParser() override {
    if (mDestroyed != nullptr) *mDestroyed = true;
  }
  // The ID is the index in kKnown, so the order matters: OperandSupportedForProperty treats 0 as
  // upnp:class, and a test below expects 1 for dc:title. -1 means unknown.
  int GetPropertyID(const yrCString& aName) override {
    const char* const kKnown[] = {"upnp:class", "dc:title", "upnp:artist", "@refID"};
    for (int i = 0; i < 4; ++i)
      if (aName == kKnown[i]) return i;
    return -1;
  }
  bool OperandSupportedForProperty(int anOperator, int aPropertyID) override {
    return aPropertyID != 0 || anOperator == kyrExpr_Equal || anOperator == kyrExpr_DerivedFrom;
  }

private:
  bool* mDestroyed;
};

}  // namespace

TEST(UPnPSearchCriteriaParserTest, OnlyLikeIsRefused) {
  UPnPSearchCriteriaParser theParser("*");
  EXPECT_FALSE(theParser.OperandSupported("like"));
  // Even "" and "likes" pass: the method only refuses one text and does not check that an operand
  // exists.
  for (const char* theOperand : {"LIKE", "Like", "contains", "", "=", "likes"})
    EXPECT_TRUE(theParser.OperandSupported(theOperand)) << theOperand;
}

TEST(UPnPSearchCriteriaParserTest, CriteriaTable) {
  struct Case {
    const char* mCriteria;
    bool mfParsed;
    const char* mList;  // GetSearchCriteriaList when parsed
  } const kCases[] = {
      {"*", true, ""},
      {"  *  ", true, ""},
      {"upnp:class derivedfrom \"object.item.audioItem\"", true, "upnp:class,"},
      {"upnp:class = \"object.item\" and dc:title contains \"Blue\"", true, "upnp:class,dc:title,"},
      {"(upnp:class derivedfrom \"object.container\" or dc:title = \"a\\\"b\") and upnp:artist exists true", true,
       "upnp:class,dc:title,upnp:artist,"},
      {"dc:title>=\"m\"", true, "dc:title,"},
      {"@refID exists false", true, "@refID,"},
      {"dc:title like \"%a%\"", false, nullptr},        // refused operator
      {"dc:title LIKE \"%a%\"", false, nullptr},        // operators are kept in one spelling
      {"upnp:class contains \"item\"", false, nullptr},  // not allowed for that property
      {"upnp:genre = \"Rock\"", false, nullptr},         // unknown property
      {"dc:title = Blue", false, nullptr},
      {"dc:title = \"Blue", false, nullptr},
      {"dc:title contains\"Blue\"", false, nullptr},
      {"dc:title exists maybe", false, nullptr},
      {"(dc:title = \"a\"", false, nullptr},
      {"dc:title = \"a\" and", false, nullptr},
      {"dc:title = \"a\" xor dc:title = \"b\"", false, nullptr},
      {"* and dc:title = \"a\"", false, nullptr},
      {"", false, nullptr},
      {")", false, nullptr},
  };
  for (const Case& theCase : kCases) {
    TestParser theParser(theCase.mCriteria);
    EXPECT_EQ(theCase.mfParsed, theParser.Parse()) << theCase.mCriteria;
    // A refused row has a null list, so the comparison is left out for it.
    if (theCase.mfParsed) {
      EXPECT_STREQ(theCase.mList, theParser.GetSearchCriteriaList().c_str()) << theCase.mCriteria;
    }
  }
  // Without the C++ escapes the criteria reads dc:title = "a\"b\\c", and the stored value must be
  // a"b\c, with each backslash pair reduced to one character.
  TestParser theEscaped("dc:title = \"a\\\"b\\\\c\"");
  ASSERT_TRUE(theEscaped.Parse());
  ASSERT_EQ(1u, theEscaped.GetRelations().size());
  EXPECT_STREQ("a\"b\\c", theEscaped.GetRelations()[0].mValue.c_str());
  EXPECT_EQ(1, theEscaped.GetRelations()[0].mPropertyID);
}

TEST(UPnPSearchCriteriaParserTest, HostileInputAndDeletionThroughTheBase) {
  // Deep nesting is refused, not recursed into without end.
  EXPECT_FALSE(TestParser((std::string(100000, '(') + "dc:title = \"a\"" + std::string(100000, ')')).c_str()).Parse());
  // Ten levels still have to parse, so the depth limit must not refuse ordinary nesting.
  EXPECT_TRUE(TestParser((std::string(10, '(') + "dc:title = \"a\"" + std::string(10, ')')).c_str()).Parse());
  bool theDestroyed = false;
  // Held by the outermost base type, so the flag is set only if the virtual destructor reaches
  // TestParser.
  std::unique_ptr<yrExpressionParser> theParser(new TestParser("*", &theDestroyed));
  theParser.reset();
  EXPECT_TRUE(theDestroyed);
}
