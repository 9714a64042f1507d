/*
 * Checks how command lines are parsed against a table of switches, options and parameters, and how
 * messages reach the user. Each row of kCases pairs an argument list with the result code and
 * values it must give, and CommandLineCase runs it on a fresh parser over kTable. Separate tests
 * cover the printed help and errors, repeated values, numbers and mandatory options. The last one
 * follows the application display name, which is reached through free functions and not through
 * the parser object.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "yrCommandLineParser.h"
#include "yrUI.h"

namespace {

// The server program's own table, plus rows for the kinds it does not use.
const yrCommandLineDescription kTable[] = {
    {yrCommandLineEntryType_Switch, "h", "show this help message", yrCommandLineParameterType_None,
     yrCommandLineFlags_HelpOption},
    {yrCommandLineEntryType_Switch, "s", "silent", yrCommandLineParameterType_None, yrCommandLineFlags_ParameterOptional},
    {yrCommandLineEntryType_Switch, "rebuild_database", "rebuild database", yrCommandLineParameterType_None,
     yrCommandLineFlags_ParameterOptional},
    {yrCommandLineEntryType_Option, "clear_database", "clear database", yrCommandLineParameterType_Text,
     yrCommandLineFlags_ParameterOptional},
    {yrCommandLineEntryType_Option, "port", "port number", yrCommandLineParameterType_Number, yrCommandLineFlags_None},
    {yrCommandLineEntryType_Option, "tag", "tags", yrCommandLineParameterType_Text,
     yrCommandLineFlags_ParameterMultiple | yrCommandLineFlags_NeedSeparator},
    {yrCommandLineEntryType_Parameter, "folder", "shared folder", yrCommandLineParameterType_Text,
     yrCommandLineFlags_None},
    {yrCommandLineEntryType_None, nullptr, nullptr, yrCommandLineParameterType_None, yrCommandLineFlags_None},
};

// Kept apart from kTable: a mandatory option there would turn the cases that leave it out into
// errors.
const yrCommandLineDescription kMandatoryTable[] = {
    {yrCommandLineEntryType_Option, "config", "configuration", yrCommandLineParameterType_Text,
     yrCommandLineFlags_MandatoryOption},
    {yrCommandLineEntryType_None, nullptr, nullptr, yrCommandLineParameterType_None, yrCommandLineFlags_None},
};

// mValues tells three states apart: null for an entry that was not given, "" for one given without
// a value, and any other text for its value.
struct Case {
  std::vector<const char*> mArguments;  // after the program name
  int mResult;
  // name -> expected value (null: not set)
  std::vector<std::pair<const char*, const char*>> mValues;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case. A
// failing row is then shown by its arguments.
void PrintTo(const Case& aCase, std::ostream* anOut) {
  *anOut << "argv:";
  for (const char* theArgument : aCase.mArguments) *anOut << ' ' << theArgument;
}

// Rows that fix less obvious rules: a value is split off at the first "=", so
// "--clear_database=/music=x" gives "/music=x". An optional value is not taken from an argument
// starting with "-", so "-clear_database -s" sets both. A repeated single option keeps the last
// value, so port ends as 3. "-tag a" lacks a value because that entry needs the separator, as in
// "-tag=a". Names are case-sensitive, so "-S" is unknown, and after "--" even "-s" is a folder.
const Case kCases[] = {
    {{}, 0, {{"s", nullptr}, {"clear_database", nullptr}, {"folder", nullptr}}},
    {{"-s", "--rebuild_database"}, 0, {{"s", ""}, {"rebuild_database", ""}}},
    {{"-clear_database", "/music"}, 0, {{"clear_database", "/music"}}},
    {{"--clear_database=/music=x"}, 0, {{"clear_database", "/music=x"}}},
    {{"-clear_database"}, 0, {{"clear_database", ""}}},
    {{"-clear_database", "-s"}, 0, {{"clear_database", ""}, {"s", ""}}},
    {{"-port", "8200", "/data"}, 0, {{"port", "8200"}, {"folder", "/data"}}},
    {{"-port", "-1"}, 0, {{"port", "-1"}}},  // a required value may begin with "-"
    {{"-port=2", "-port=3"}, 0, {{"port", "3"}}},
    {{"--", "-s"}, 0, {{"s", nullptr}, {"folder", "-s"}}},
    {{"-x"}, yrCommandLineError_UnknownOption, {}},
    {{"-S"}, yrCommandLineError_UnknownOption, {}},
    {{"-port"}, yrCommandLineError_MissingValue, {}},
    {{"-tag", "a"}, yrCommandLineError_MissingValue, {}},
    {{"-s=1"}, yrCommandLineError_UnexpectedValue, {}},
    {{"-port", "80x"}, yrCommandLineError_NotANumber, {}},
    {{"/a", "/b"}, yrCommandLineError_UnexpectedArgument, {}},
    {{"-h"}, yrCommandLineError_Help, {}},
    {{"-x", "--h"}, yrCommandLineError_Help, {}},  // help wins over errors
};

class CommandLineCase : public ::testing::TestWithParam<Case> {};

}  // namespace

TEST_P(CommandLineCase, ParsesAsExpected) {
  const Case& theCase = GetParam();
  // The first element stands for the program name, so the arguments of the case begin at index 1,
  // as in main.
  std::vector<const char*> theArgv{"/usr/bin/Helmaro"};
  theArgv.insert(theArgv.end(), theCase.mArguments.begin(), theCase.mArguments.end());
  yrCommandLineParser theParser(kTable, static_cast<int>(theArgv.size()), theArgv.data());
  EXPECT_EQ(theParser.Parse(0), theCase.mResult);
  for (const auto& theValue : theCase.mValues) {
    // For an entry that was not given, IsSet and GetValue must agree: false and null, not an empty
    // string.
    if (theValue.second == nullptr) {
      EXPECT_FALSE(theParser.IsSet(theValue.first)) << theValue.first;
      EXPECT_EQ(theParser.GetValue(theValue.first), nullptr) << theValue.first;
    } else {
      EXPECT_TRUE(theParser.IsSet(theValue.first)) << theValue.first;
      ASSERT_NE(theParser.GetValue(theValue.first), nullptr) << theValue.first;
      EXPECT_STREQ(theParser.GetValue(theValue.first), theValue.second) << theValue.first;
    }
  }
  // A positive result must come with an error text, and any other result must leave the text
  // empty.
  EXPECT_EQ(theCase.mResult > 0, theParser.GetErrorText()[0] != '\0');
}

// Makes one test of each row, so a failing row is reported by itself and does not stop the others.
INSTANTIATE_TEST_SUITE_P(Table, CommandLineCase, ::testing::ValuesIn(kCases));

TEST(yrCommandLineParser, HelpGoesToStdoutAndErrorsToStderr) {
  const char* theHelpArgv[] = {"Helmaro", "-h"};
  yrCommandLineParser theHelp(kTable, 2, theHelpArgv);
  // Capturing must start before Parse(1), since only output written after this call is caught.
  testing::internal::CaptureStdout();
  EXPECT_EQ(theHelp.Parse(1), -1);
  const std::string theOut = testing::internal::GetCapturedStdout();
  EXPECT_NE(theOut.find("Usage: Helmaro"), std::string::npos);
  // Brackets mark a value that may be left out, as for clear_database; port needs its value and
  // shows a bare "<number>".
  for (const char* theText : {"-h", "show this help message", "-s", "silent", "-rebuild_database",
                              "-clear_database [<text>]", "clear database", "-port <number>", "<folder>"}) {
    EXPECT_NE(theOut.find(theText), std::string::npos) << theText;
  }

  const char* theBadArgv[] = {"Helmaro", "-bogus"};
  yrCommandLineParser theBad(kTable, 2, theBadArgv);
  // Both streams are captured, to show that the error goes to stderr and also that nothing of it
  // appears on stdout.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(theBad.Parse(1), yrCommandLineError_UnknownOption);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("unknown option '-bogus'"), std::string::npos);
}

TEST(yrCommandLineParser, MultipleValuesNumbersAndMandatoryOptions) {
  // One and two dashes name the same option, so both tags land in one list, in the order given.
  const char* theArgv[] = {"Helmaro", "-tag=a", "--tag=b", "-port", "0x10"};
  yrCommandLineParser theParser(kTable, 5, theArgv);
  ASSERT_EQ(theParser.Parse(0), 0);
  EXPECT_EQ(theParser.GetValueCount("tag"), 2u);
  EXPECT_STREQ(theParser.GetValue("tag", 0), "a");
  EXPECT_STREQ(theParser.GetValue("tag", 1), "b");
  // Two values have the indexes 0 and 1; asking past the end gives null.
  EXPECT_EQ(theParser.GetValue("tag", 2), nullptr);
  int64_t thePort = 0;
  EXPECT_TRUE(theParser.GetNumber("port", thePort));
  // The "0x" prefix is read as hexadecimal, so "0x10" is 16.
  EXPECT_EQ(thePort, 16);
  // The tag value "a" is no number, so GetNumber reports failure through its result.
  EXPECT_FALSE(theParser.GetNumber("tag", thePort));

  // With only the program name given, the mandatory option is absent and Parse must say so,
  // although no argument is wrong in itself.
  const char* theNone[] = {"tool"};
  yrCommandLineParser theMissing(kMandatoryTable, 1, theNone);
  EXPECT_EQ(theMissing.Parse(0), yrCommandLineError_MandatoryMissing);
  const char* theGiven[] = {"tool", "-config", "a.ini"};
  yrCommandLineParser theOk(kMandatoryTable, 3, theGiven);
  EXPECT_EQ(theOk.Parse(0), 0);
}

TEST(yrUI, DisplayNameFollowsArgv0UnlessSetAndMessagesGoToStderr) {
  const char* theArgv[] = {"/opt/dms/bin/Helmaro"};
  // Parse is not called: constructing the parser is enough for the display name to become the last
  // part of argv[0].
  yrCommandLineParser theParser(kTable, 1, theArgv);
  EXPECT_STREQ(yrUI_GetApplicationDisplayName(), "Helmaro");
  yrUI_SetApplicationDisplayName("Yarro Media Server");
  EXPECT_STREQ(yrUI_GetApplicationDisplayName(), "Yarro Media Server");
  // Null drops the name that was set and brings back the one taken from argv[0].
  yrUI_SetApplicationDisplayName(nullptr);
  EXPECT_STREQ(yrUI_GetApplicationDisplayName(), "Helmaro");

  testing::internal::CaptureStderr();
  yrUI_DisplayToEndUser("Helmaro", "Helmaro is already running");
  // The whole output is compared: title, colon, space, message and one newline added at the end.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Helmaro: Helmaro is already running\n");
}
