// UTF-8 checks and repair: a table of well-formed and ill-formed texts with what repair makes of them.
#include "yrUTF8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Drives yrUTF8_IsValid and yrUTF8_MakeValid over one table of byte strings, in plain mode and
// with kyrUTF8_XMLText. Each row holds the input and the two expected repairs, and the test
// derives from these whether the input counts as valid. Expected texts are built with R, which
// repeats this three-byte form of the replacement character U+FFFD.
constexpr const char* kFFFD = "\xEF\xBF\xBD";

struct Case {
  const char* mName;
  std::string mText;
  std::string mRepaired;   // as plain UTF-8
  std::string mAsXMLText;  // with kyrUTF8_XMLText
};

// GoogleTest finds this overload through the argument's type and prints the row's name instead of
// dumping the bytes of the struct.
void PrintTo(const Case& aCase, std::ostream* anOut) { *anOut << aCase.mName; }

std::string R(int aCount) {
  std::string theText;
  for (int i = 0; i < aCount; ++i) theText += kFFFD;
  return theText;
}

// The number given to R follows one rule: a sequence that is well-formed but cut short gives one
// replacement (E2 82 gives R(1)), while bytes that fit no legal sequence give one each (E0 80 AF
// gives R(3), since 80 may not follow E0). The Nul row passes its length, as a plain literal would
// end at the zero byte.
const Case kCases[] = {
    {"Empty", "", "", ""},
    {"Ascii", "Tom & Jerry <#1>", "Tom & Jerry <#1>", "Tom & Jerry <#1>"},
    {"TwoThreeFourBytes", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5",
     "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5"},
    {"Limits", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBD\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
     "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBD\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
     "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBD\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
    {"Latin1", "caf\xE9", "caf" + R(1), "caf" + R(1)},
    {"LoneContinuation", "a\x80z", "a" + R(1) + "z", "a" + R(1) + "z"},
    {"TwoContinuations", "\x80\xBF", R(2), R(2)},
    {"CutTwoByte", "Cut \xC3", "Cut " + R(1), "Cut " + R(1)},
    {"CutThreeByteIsOnePart", "Cut \xE2\x82", "Cut " + R(1), "Cut " + R(1)},
    {"CutFourByteIsOnePart", "\xF0\x9F\x8E!", R(1) + "!", R(1) + "!"},
    {"BrokenByAscii", "\xC3\x28", R(1) + "(", R(1) + "("},
    {"OverlongTwoByte", "\xC0\xAF", R(2), R(2)},
    {"OverlongThreeByte", "\xE0\x80\xAF", R(3), R(3)},
    {"OverlongFourByte", "\xF0\x8F\xBF\xBF", R(4), R(4)},
    {"Surrogate", "\xED\xA0\x80", R(3), R(3)},
    {"BeyondUnicode", "\xF4\x90\x80\x80", R(4), R(4)},
    {"BadLeads", "\xF5\xF8\xFE\xFF", R(4), R(4)},
    {"FiveByteForm", "\xF8\x88\x80\x80\x80", R(5), R(5)},
    {"ControlsKeptAsUTF8", "Tab\tLF\nCR\rEsc\x1B\x01", "Tab\tLF\nCR\rEsc\x1B\x01",
     "Tab\tLF\nCR\rEsc" + R(2)},
    {"Nul", std::string("a\0b", 3), std::string("a\0b", 3), "a" + R(1) + "b"},
    {"NonCharacters", "\xEF\xBF\xBE\xEF\xBF\xBF", "\xEF\xBF\xBE\xEF\xBF\xBF", R(2)},
};

class yrUTF8Test : public ::testing::TestWithParam<Case> {};

TEST_P(yrUTF8Test, ChecksAndRepairs) {
  const Case& c = GetParam();
  // A row is valid exactly when repair leaves it unchanged, so no separate flag can contradict the
  // texts. The modes may differ: "Nul" is valid as plain UTF-8 but not as XML text.
  const bool fValid = c.mText == c.mRepaired;
  const bool fXMLValid = c.mText == c.mAsXMLText;
  EXPECT_EQ(fValid, yrUTF8_IsValid(c.mText.data(), c.mText.size()));
  EXPECT_EQ(fXMLValid, yrUTF8_IsValid(c.mText.data(), c.mText.size(), kyrUTF8_XMLText));
  const yrCString theRepaired = yrUTF8_MakeValid(c.mText.data(), c.mText.size());
  // The length is passed along so that a zero byte inside the repaired text is compared too.
  EXPECT_EQ(c.mRepaired, std::string(theRepaired.c_str(), theRepaired.GetLength()));
  const yrCString theXML = yrUTF8_MakeValid(c.mText.data(), c.mText.size(), kyrUTF8_XMLText);
  EXPECT_EQ(c.mAsXMLText, std::string(theXML.c_str(), theXML.GetLength()));
  // What repair gives is left as it is.
  EXPECT_TRUE(yrUTF8_IsValid(theRepaired.c_str(), theRepaired.GetLength()));
  EXPECT_TRUE(yrUTF8_IsValid(theXML.c_str(), theXML.GetLength(), kyrUTF8_XMLText));
}

// mName becomes part of the test name, so it must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Texts, yrUTF8Test, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& anInfo) { return std::string(anInfo.param.mName); });

TEST(yrUTF8, NullIsEmptyAndValid) {
  EXPECT_TRUE(yrUTF8_IsValid(nullptr));
  EXPECT_TRUE(yrUTF8_MakeValid(nullptr).IsEmpty());
}

}  // namespace
