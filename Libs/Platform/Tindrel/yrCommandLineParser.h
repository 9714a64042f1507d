// Command-line parser driven by a table of yrCommandLineDescription rows ended by a row of kind
// yrCommandLineEntryType_None.
//
// Syntax: "-name" or "--name". An option's value is the next argument or follows "=" ("-name=value");
// with yrCommandLineFlags_NeedSeparator only the "=" form is taken. An option whose flags hold
// yrCommandLineFlags_ParameterOptional may be given without a value (then its value is ""); the next
// argument is taken as its value only when it does not begin with "-". "--" ends the options: what
// follows is positional. Positional arguments fill the rows of kind Parameter in table order (the last
// one with ParameterMultiple takes all the rest). Names are case-sensitive.
//
// Parse(report): 0 success; -1 a help option was given (with report non-zero the help text - usage and
// one line per row with its description - goes to stdout), whatever else the line holds; otherwise a
// positive error code (with report non-zero a one-line message goes to stderr):
//   1 unknown option, 2 missing value, 3 unexpected value (a switch given "=value"), 4 not a number,
//   5 mandatory option missing, 6 unexpected positional argument.
// A repeated option without ParameterMultiple keeps its last value.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

enum yrCommandLineEntryType {
  yrCommandLineEntryType_Switch = 0,
  yrCommandLineEntryType_Option = 1,
  yrCommandLineEntryType_Parameter = 2,
  yrCommandLineEntryType_None = 3,
};

enum yrCommandLineParameterType {
  yrCommandLineParameterType_Text = 0,
  yrCommandLineParameterType_Number = 1,
  yrCommandLineParameterType_None = 2,
};

enum yrCommandLineFlags {
  yrCommandLineFlags_None = 0,
  yrCommandLineFlags_MandatoryOption = 1,
  yrCommandLineFlags_ParameterOptional = 2,
  yrCommandLineFlags_ParameterMultiple = 4,
  yrCommandLineFlags_HelpOption = 8,
  yrCommandLineFlags_NeedSeparator = 16,
};

struct yrCommandLineDescription {
  yrCommandLineEntryType mKind;
  const char* mOptionName;
  const char* mDescription;
  yrCommandLineParameterType mType;
  unsigned mFlags;  // yrCommandLineFlags bits
};

enum yrCommandLineError {
  yrCommandLineError_None = 0,
  yrCommandLineError_Help = -1,
  yrCommandLineError_UnknownOption = 1,
  yrCommandLineError_MissingValue = 2,
  yrCommandLineError_UnexpectedValue = 3,
  yrCommandLineError_NotANumber = 4,
  yrCommandLineError_MandatoryMissing = 5,
  yrCommandLineError_UnexpectedArgument = 6,
};

class yrCommandLineParser {
public:
  // The table (kept by pointer: it must outlive the parser; normally a static array) and the
  // arguments (copied). argv[0] is the program; it also gives yrUI_GetApplicationDisplayName its
  // default.
  yrCommandLineParser(const yrCommandLineDescription* aTable, int argc, const char* const* argv);
  ~yrCommandLineParser() = default;

  int Parse(int afReport);

  // After Parse: whether the switch/option/parameter was given.
  bool IsSet(const char* aName) const;
  // Its value (anIndex-th for multiple ones): "" for a switch or a valueless option; null when not given.
  const char* GetValue(const char* aName, unsigned anIndex = 0) const;
  unsigned GetValueCount(const char* aName) const;
  // A number option's value; false when absent or not a number.
  bool GetNumber(const char* aName, int64_t& aNumber) const;

  // The help text Parse prints (also usable for messages).
  std::string GetHelpText() const;
  // The message of the last failed Parse ("" otherwise).
  const char* GetErrorText() const { return mErrorText.c_str(); }
  const char* GetProgramName() const { return mProgramName.c_str(); }

private:
  struct Given {
    const yrCommandLineDescription* mRow;
    std::vector<std::string> mValues;
  };
  const yrCommandLineDescription* FindRow(const std::string& aName) const;
  const Given* FindGiven(const char* aName) const;
  Given& Record(const yrCommandLineDescription* aRow);
  int Fail(int aCode, const std::string& aText);

  const yrCommandLineDescription* mTable;
  std::string mProgramName;
  std::vector<std::string> mArguments;
  std::vector<Given> mGiven;
  std::string mErrorText;
};
