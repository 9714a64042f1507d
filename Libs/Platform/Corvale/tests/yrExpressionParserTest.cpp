/*
 * Runs search criteria through a parser and checks what comes out: whether the text is accepted,
 * which relations it holds, how it evaluates, when two criteria count as the same and how it folds
 * into a condition. Two small subclasses supply what the base classes ask for: one decides which
 * property names and operators exist, the other supplies property values and hands them to the
 * relation's own match functions. Parse() comes first in each test, since evaluating, comparing
 * and folding work on its result; the tests also pin what these give when it failed or was not
 * called.
 */
#include "yrExpressionParser.h"

#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <string>

namespace {

// Refuses "like" (as the device stack's parser does) and names outside a small set.
class Parser : public yrExpressionParser {
public:
  // The text passes through c_str() and so ends at the first zero byte. The grammar case with a
  // zero inside its quotes therefore reaches the parser as a string that is not closed.
  explicit Parser(const std::string& aCriteria) : yrExpressionParser(yrCString(aCriteria.c_str())) {}
  // Ids are the position in the list plus one. The loop bound has to match the number of names,
  // and a name that is not found makes Parse() refuse the whole criteria, as "foo:bar" shows.
  int GetPropertyID(const yrCString& aName) override {
    static const char* const kKnown[] = {"dc:title", "upnp:class", "upnp:artist", "@refID", "n", "d"};
    for (int i = 0; i < 6; ++i)
      if (aName == kKnown[i]) return i + 1;
    return kyrPropertyID_Invalid;
  }
  // strcmp minds case, yet the grammar table expects "LIKE" to be refused too. This relies on the
  // parser passing the operator in lower case.
  bool OperandSupported(const char* anOperand) override { return strcmp(anOperand, "like") != 0; }
};

// Text values by property name; "n" is an integer, "d" a number.
class MapEvaluator : public yrSearchExpressionEvaluator {
public:
  std::map<std::string, std::string> mValues;
  // Counts the relations that were really evaluated, so that a test can see where evaluation
  // stopped.
  int mCalls = 0;
  bool Evaluate(yrRelExpression* aRelation) override {
    ++mCalls;
    // operator[] adds an empty string for a name that is not in the map, so a missing property
    // reads as an empty value.
    const std::string& theValue = mValues[aRelation->mProperty.str()];
    // std::stoll throws on an empty string, so a missing number counts as 0; the same holds for
    // std::stod below.
    if (aRelation->mProperty == "n") return aRelation->MatchInt(std::stoll(theValue.empty() ? "0" : theValue));
    if (aRelation->mProperty == "d") return aRelation->MatchDouble(std::stod(theValue.empty() ? "0" : theValue));
    // Everything else is matched as text, including "exists": an empty value counts as absent
    // there.
    return aRelation->MatchString(theValue.c_str());
  }
};

}  // namespace

TEST(yrExpressionParserTest, GrammarTable) {
  struct Case {
    // A std::string, because some cases are built by repetition and one contains a zero byte.
    std::string mCriteria;
    bool mfParsed;
    // The expected list names each property once, in order of first appearance, with a comma after
    // each; it is null for criteria that must be refused, where it is not read.
    const char* mList;
  } const kCases[] = {
      {"*", true, ""},
      {" \t*\r\n", true, ""},
      {"dc:title = \"a\"", true, "dc:title,"},
      {"dc:title=\"a\"", true, "dc:title,"},
      {"dc:title CONTAINS \"a\" AnD upnp:class DerivedFrom \"object.item\"", true, "dc:title,upnp:class,"},
      {"(dc:title = \"a\")and(dc:title = \"b\")or upnp:artist exists TRUE", true, "dc:title,upnp:artist,"},
      {"dc:title doesNotContain \"x\" or dc:title startsWith \"y\"", true, "dc:title,"},
      {"n >= \"5\" and n != \"7\" and n < \"9\" and n <= \"8\" and n > \"1\"", true, "n,"},
      {"@refID exists false", true, "@refID,"},
      // Refused: empty, blank, bad tokens, bad nesting, unknown names, refused operator in any case.
      {"", false, nullptr},
      {"   ", false, nullptr},
      {"dc:title contains love", false, nullptr},
      {"(dc:title = \"a\"", false, nullptr},
      {"dc:title = \"a\")", false, nullptr},
      {"dc:title = \"a\" and", false, nullptr},
      {"and dc:title = \"a\"", false, nullptr},
      {"dc:title \"a\"", false, nullptr},
      {"dc:title = \"a", false, nullptr},
      {"dc:title exists maybe", false, nullptr},
      {"dc:title exists truex", false, nullptr},
      {"dc:title like \"a\"", false, nullptr},
      {"dc:title LIKE \"a\"", false, nullptr},
      {"foo:bar = \"x\"", false, nullptr},
      {"dc:title = \"a\" xor dc:title = \"b\"", false, nullptr},
      {"* and dc:title = \"a\"", false, nullptr},
      {"dc:title contains\"a\"", false, nullptr},
      {"()", false, nullptr},
      {std::string(64, '(') + "dc:title = \"a\"" + std::string(64, ')'), true, "dc:title,"},
      {std::string(65, '(') + "dc:title = \"a\"" + std::string(65, ')'), false, nullptr},
      {std::string(100000, '('), false, nullptr},
      {"dc:title = \"" + std::string(40000, 'a') + "\"", false, nullptr},
      {std::string("dc:title = \"a\0b\"", 16), false, nullptr},
  };
  // The limits are pinned from both sides where possible: 64 nested parentheses parse and 65 do
  // not. The run of 100000 has to be refused without using up the stack. A symbol such as "=" may
  // touch its value, but a word such as "contains" needs a blank after it.
  for (const Case& c : kCases) {
    Parser theParser(c.mCriteria);
    // The message is cut to 80 characters because some criteria are tens of thousands long.
    EXPECT_EQ(c.mfParsed, theParser.Parse()) << c.mCriteria.substr(0, 80);
    if (c.mfParsed) {
      EXPECT_STREQ(c.mList, theParser.GetSearchCriteriaList().c_str()) << c.mCriteria;
    } else {
      // A refused text leaves no relations behind, not even those read before the error.
      EXPECT_TRUE(theParser.GetRelations().empty());
    }
  }
}

TEST(yrExpressionParserTest, ValuesAndEscapes) {
  // Without the C++ escapes the first value reads a\"b\\c\d. A backslash before a quote or another
  // backslash is dropped, while the one before "d" stays, which gives a"b\c\d.
  Parser theParser("dc:title = \"a\\\"b\\\\c\\d\" or upnp:artist = \"x\" or dc:title = \"%s'\" or dc:title CONTAINS \"q\"");
  ASSERT_TRUE(theParser.Parse());
  yrCString theValue;
  ASSERT_TRUE(theParser.GetRelExpressionValue("dc:title", 0, &theValue));
  EXPECT_STREQ("a\"b\\c\\d", theValue.c_str());
  // The index counts the relations on this property alone: 1 is the third relation overall, as the
  // second is on "upnp:artist". Three relations are on "dc:title", so index 3 below fails.
  ASSERT_TRUE(theParser.GetRelExpressionValue("dc:title", 1, &theValue));
  EXPECT_STREQ("%s'", theValue.c_str());
  EXPECT_FALSE(theParser.GetRelExpressionValue("dc:title", 3, &theValue));
  EXPECT_FALSE(theParser.GetRelExpressionValue("DC:TITLE", 0, &theValue));
  // GetRelations() counts all relations, and the operator written "CONTAINS" is kept in lower
  // case.
  EXPECT_STREQ("contains", theParser.GetRelations()[3].mOperatorText.c_str());
}

// A numeric relation is false, not an error, when its value is no number, does not fit (twenty
// nines exceed 64 bits) or its operator is for text. "derivedfrom" matches whole class steps:
// "object.item.audio" is no parent of "object.item.audioItem".
TEST(yrExpressionParserTest, EvaluateTable) {
  struct Case {
    const char* mCriteria;
    std::map<std::string, std::string> mValues;
    bool mfResult;
  } const kCases[] = {
      {"*", {}, true},
      {"dc:title = \"Money\"", {{"dc:title", "money"}}, true},
      {"dc:title != \"Money\"", {{"dc:title", "money"}}, false},
      {"dc:title contains \"ONE\"", {{"dc:title", "money"}}, true},
      {"dc:title doesNotContain \"ONE\"", {{"dc:title", "money"}}, false},
      {"dc:title startsWith \"mo\"", {{"dc:title", "Money"}}, true},
      {"dc:title startsWith \"on\"", {{"dc:title", "Money"}}, false},
      {"dc:title < \"b\"", {{"dc:title", "A"}}, true},
      {"dc:title >= \"b\"", {{"dc:title", "A"}}, false},
      // Letters compare as the library's views group them: case and the accents of U+00C0..U+00FF
      // folded, a letter with its accent not equal to the plain one (its text is longer).
      {"dc:title = \"Renée\"", {{"dc:title", "RENÉE"}}, true},
      {"upnp:artist = \"ça va\"", {{"upnp:artist", "Ça va"}}, true},
      {"dc:title = \"éclair 3\"", {{"dc:title", "Éclair 3"}}, true},
      {"dc:title = \"cafe\"", {{"dc:title", "Café"}}, false},
      {"dc:title != \"CAFÉ\"", {{"dc:title", "café"}}, false},
      {"dc:title contains \"ÇA\"", {{"dc:title", "Oui, ça va"}}, true},
      {"dc:title contains \"ca\"", {{"dc:title", "Oui, ça va"}}, false},
      {"dc:title doesNotContain \"É\"", {{"dc:title", "Une fée"}}, false},
      {"dc:title startsWith \"ÉCL\"", {{"dc:title", "éclair"}}, true},
      {"dc:title < \"f\"", {{"dc:title", "Éclair"}}, true},
      {"upnp:class derivedfrom \"object.item.audioItem\"", {{"upnp:class", "object.item.audioItem.musicTrack"}}, true},
      {"upnp:class derivedfrom \"object.item.audioItem\"", {{"upnp:class", "object.item.audioItem"}}, true},
      {"upnp:class derivedfrom \"object.item.audio\"", {{"upnp:class", "object.item.audioItem"}}, false},
      {"upnp:class derivedfrom \"OBJECT.ITEM\"", {{"upnp:class", "object.item.videoItem"}}, true},
      {"@refID exists false", {{"@refID", ""}}, true},
      {"@refID exists false", {{"@refID", "tmr/I/AL4/1"}}, false},
      {"@refID exists true", {{"@refID", "tmr/I/AL4/1"}}, true},
      {"n > \"6\"", {{"n", "7"}}, true},
      {"n > \"6\"", {{"n", "6"}}, false},
      {"n = \"-3\"", {{"n", "-3"}}, true},
      {"n > \"abc\"", {{"n", "7"}}, false},
      {"n contains \"7\"", {{"n", "7"}}, false},
      {"n > \"99999999999999999999\"", {{"n", "7"}}, false},
      {"d >= \"1.5\" and d < \"2\"", {{"d", "1.5"}}, true},
      {"d > \"junk\"", {{"d", "1"}}, false},
      // "and" binds tighter than "or".
      {"dc:title = \"x\" or dc:title = \"a\" and upnp:artist = \"b\"", {{"dc:title", "x"}, {"upnp:artist", "z"}}, true},
      {"(dc:title = \"x\" or dc:title = \"a\") and upnp:artist = \"b\"", {{"dc:title", "x"}, {"upnp:artist", "z"}}, false},
  };
  // In the precedence pair the title is "x" and the artist "z". Without parentheses this is true
  // or (false and false), so true; with them it is (true or false) and false, so false.
  for (const Case& c : kCases) {
    Parser theParser(c.mCriteria);
    ASSERT_TRUE(theParser.Parse()) << c.mCriteria;
    MapEvaluator theEvaluator;
    theEvaluator.mValues = c.mValues;
    EXPECT_EQ(c.mfResult, theParser.Evaluate(&theEvaluator)) << c.mCriteria;
  }
  // Left to right, stopping early.
  Parser theShort("dc:title = \"a\" or dc:title = \"b\" or dc:title = \"c\"");
  ASSERT_TRUE(theShort.Parse());
  MapEvaluator theEvaluator;
  theEvaluator.mValues["dc:title"] = "a";
  EXPECT_TRUE(theShort.Evaluate(&theEvaluator));
  // The first relation already decides the "or", so the other two must not reach the evaluator.
  EXPECT_EQ(1, theEvaluator.mCalls);
  Parser theUnparsed("dc:title = ");
  EXPECT_FALSE(theUnparsed.Parse());
  // Criteria that did not parse match nothing, unlike "*", which matches everything.
  EXPECT_FALSE(theUnparsed.Evaluate(&theEvaluator));
}

// The comparison has a direction: "*" as a value in the known criteria stands for any value, while
// in the request it is plain text. Blanks, operator case and parentheses that do not change the
// grouping are ignored; the order of relations and the case of values count.
TEST(yrExpressionParserTest, SamenessTable) {
  struct Case {
    const char* mRequest;
    const char* mKnown;
    bool mfSame;
  } const kCases[] = {
      {"upnp:class = \"object.item\"", "(upnp:class = \"object.item\")", true},
      {"((upnp:class  =  \"object.item\"))", "upnp:class = \"object.item\"", true},
      {"upnp:class = \"object.item\"", "upnp:class derivedfrom \"object.item\"", false},
      {"upnp:class = \"Object.item\"", "upnp:class = \"object.item\"", false},
      {"upnp:artist = \"Ardent\"", "upnp:artist = \"*\"", true},
      {"upnp:artist = \"*\"", "upnp:artist = \"Ardent\"", false},
      {"(dc:title = \"a\") AND (upnp:artist = \"b\")", "dc:title = \"a\" and upnp:artist = \"*\"", true},
      {"dc:title = \"a\" and (upnp:artist = \"b\" and n > \"1\")", "dc:title = \"a\" and upnp:artist = \"b\" and n > \"*\"",
       true},
      {"upnp:artist = \"b\" and dc:title = \"a\"", "dc:title = \"a\" and upnp:artist = \"b\"", false},
      {"dc:title = \"a\" or upnp:artist = \"b\"", "dc:title = \"a\" and upnp:artist = \"b\"", false},
      {"dc:title = \"a\" or upnp:artist = \"b\" and n > \"1\"", "dc:title = \"a\" or upnp:artist = \"b\"", false},
      {"@refID EXISTS FALSE", "@refID exists false", true},
      {"@refID exists true", "@refID exists false", false},
      {"*", "*", true},
      {"*", "dc:title = \"*\"", false},
  };
  for (const Case& c : kCases) {
    Parser theRequest(c.mRequest), theKnown(c.mKnown);
    ASSERT_TRUE(theRequest.Parse()) << c.mRequest;
    ASSERT_TRUE(theKnown.Parse()) << c.mKnown;
    EXPECT_EQ(c.mfSame, theRequest.IsSameAs(&theKnown)) << c.mRequest << " | " << c.mKnown;
  }
  Parser theUnparsed("dc:title = \"a\"");
  Parser theOther("dc:title = \"a\"");
  ASSERT_TRUE(theOther.Parse());
  // The text is valid and equal to the other, but without Parse() there is nothing to compare.
  EXPECT_FALSE(theUnparsed.IsSameAs(&theOther));
  EXPECT_FALSE(theOther.IsSameAs(nullptr));
}

// The criteria as a condition: relations on "dc:title" become their text (the relation's index), those
// on "upnp:class" are true, those on "upnp:artist" false; and/or fold the constants away.
TEST(yrExpressionParserTest, FoldTable) {
  // A true operand drops out of "and" and a false one out of "or"; the opposite constant decides
  // the whole group. Operands that stay are each put in parentheses, even a single one.
  struct Case {
    const char* mCriteria;
    yrExpressionCondition::Kind mKind;
    const char* mText;
  } const kCases[] = {
      {"*", yrExpressionCondition::kTrue, ""},
      {"dc:title = \"a\"", yrExpressionCondition::kText, "t0"},
      {"upnp:class = \"a\"", yrExpressionCondition::kTrue, ""},
      {"upnp:artist = \"a\"", yrExpressionCondition::kFalse, ""},
      {"dc:title = \"a\" and upnp:class = \"b\"", yrExpressionCondition::kText, "(t0)"},
      {"dc:title = \"a\" and upnp:artist = \"b\"", yrExpressionCondition::kFalse, ""},
      {"dc:title = \"a\" or upnp:artist = \"b\"", yrExpressionCondition::kText, "(t0)"},
      {"dc:title = \"a\" or upnp:class = \"b\"", yrExpressionCondition::kTrue, ""},
      {"dc:title = \"a\" and (dc:title = \"b\" or upnp:artist = \"c\") and dc:title != \"d\"",
       yrExpressionCondition::kText, "(t0) & ((t1)) & (t3)"},
      {"(dc:title = \"a\" or dc:title = \"b\") and (upnp:artist = \"c\" or upnp:class = \"d\")",
       yrExpressionCondition::kText, "((t0) | (t1))"},
      {"upnp:artist = \"a\" or (upnp:artist = \"b\" and dc:title = \"c\")", yrExpressionCondition::kFalse, ""},
  };
  for (const Case& c : kCases) {
    Parser theParser(c.mCriteria);
    ASSERT_TRUE(theParser.Parse()) << c.mCriteria;
    // The index counts relations that fold away too. In the four-relation case the artist is index
    // 2 and vanishes, so the last text is "t3"; its neighbour "t1" gets one pair of parentheses
    // from the "or" and one from the "and".
    const yrExpressionCondition theCondition = theParser.Fold(
        [](size_t anIndex, const yrRelExpression& aRelation) {
          if (aRelation.mProperty == "dc:title")
            return yrExpressionCondition::Text(yrCString(("t" + std::to_string(anIndex)).c_str()));
          return yrExpressionCondition::Constant(aRelation.mProperty == "upnp:class");
        },
        " & ", " | ");
    EXPECT_EQ(c.mKind, theCondition.mKind) << c.mCriteria;
    EXPECT_STREQ(c.mText, theCondition.mText.c_str()) << c.mCriteria;
  }
  Parser theBroken("dc:title = ");
  EXPECT_FALSE(theBroken.Parse());
  // The callback would make everything true, so kFalse shows that criteria which did not parse
  // fold to a condition that matches nothing.
  EXPECT_EQ(yrExpressionCondition::kFalse,
            theBroken.Fold([](size_t, const yrRelExpression&) { return yrExpressionCondition::Constant(true); }, "&", "|")
                .mKind);
}
