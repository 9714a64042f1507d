/*
 * Turns an argument list into a list of Given entries, one per table row that was used, and
 * answers queries from it. The constructor copies the arguments; Parse walks them once, matching
 * options by name through FindRow and positional arguments by their order, and stores values
 * through Record. The first error is kept while the walk goes on, so that a later help option can
 * still override it. IsSet, GetValue, GetValueCount and GetNumber read what the last Parse
 * recorded, so they find nothing before it.
 */
#include "yrCommandLineParser.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "yrUI.h"

namespace {

bool HasFlag(const yrCommandLineDescription* aRow, unsigned aFlag) { return (aRow->mFlags & aFlag) != 0; }

// Accepts text that strtoll consumes to its end. Base 0 allows prefixes: "0x10" is 16 and "010" is
// 8, while "12a" is refused because parsing stops at the "a".
bool IsNumber(const std::string& aText) {
  if (aText.empty()) return false;
  // strtoll sets errno on overflow but does not clear it on success, so an old value would refuse
  // a good number.
  errno = 0;
  char* theEnd = nullptr;
  (void)strtoll(aText.c_str(), &theEnd, 0);
  return errno == 0 && theEnd != nullptr && *theEnd == '\0';
}

const char* TypeHint(const yrCommandLineDescription* aRow) {
  switch (aRow->mType) {
    case yrCommandLineParameterType_Text:
      return "<text>";
    case yrCommandLineParameterType_Number:
      return "<number>";
    default:
      return "";
  }
}

}  // namespace

yrCommandLineParser::yrCommandLineParser(const yrCommandLineDescription* aTable, int argc, const char* const* argv)
    : mTable(aTable) {
  if (argc > 0 && argv != nullptr && argv[0] != nullptr) {
    yrUI_SetDefaultApplicationName(argv[0]);
    // Keeps the part after the last slash, so "/usr/bin/prog" gives "prog" in messages; the full
    // path goes to yrUI.
    const char* theSlash = strrchr(argv[0], '/');
    mProgramName = theSlash != nullptr ? theSlash + 1 : argv[0];
  }
  // A null entry becomes an empty argument, which Parse then treats as positional.
  for (int i = 1; argv != nullptr && i < argc; ++i) mArguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
}

// Looks up an option or switch by exact name; the first matching row wins. Parameter rows are
// skipped, as their name is just a label for help and queries and must not be usable as "-name".
const yrCommandLineDescription* yrCommandLineParser::FindRow(const std::string& aName) const {
  for (const yrCommandLineDescription* theRow = mTable; theRow != nullptr && theRow->mKind != yrCommandLineEntryType_None;
       ++theRow) {
    if (theRow->mKind == yrCommandLineEntryType_Parameter || theRow->mOptionName == nullptr) continue;
    if (aName == theRow->mOptionName) return theRow;
  }
  return nullptr;
}

// Finds or creates the entry of a row, so repeats of an option share one entry. The reference
// holds until the next entry is added, because mGiven may then move.
yrCommandLineParser::Given& yrCommandLineParser::Record(const yrCommandLineDescription* aRow) {
  for (Given& theGiven : mGiven) {
    if (theGiven.mRow == aRow) return theGiven;
  }
  mGiven.push_back(Given{aRow, {}});
  return mGiven.back();
}

// Searches by name among the recorded rows. Unlike FindRow it includes Parameter rows, so
// positional values can be queried by their label.
const yrCommandLineParser::Given* yrCommandLineParser::FindGiven(const char* aName) const {
  if (aName == nullptr) return nullptr;
  for (const Given& theGiven : mGiven) {
    if (theGiven.mRow->mOptionName != nullptr && strcmp(theGiven.mRow->mOptionName, aName) == 0) return &theGiven;
  }
  return nullptr;
}

int yrCommandLineParser::Fail(int aCode, const std::string& aText) {
  // Only the first problem is reported: later ones are usually its consequence.
  if (mErrorText.empty()) mErrorText = aText;
  return aCode;
}

// Walks the arguments, then decides the outcome in order: help first, then the first error found,
// then a missing mandatory row. Errors do not undo what was recorded, so the queries may still
// return values after a failure.
int yrCommandLineParser::Parse(int afReport) {
  // Dropping the earlier results lets Parse run again on the same arguments without doubling
  // values.
  mGiven.clear();
  mErrorText.clear();
  bool fHelp = false;
  int theError = 0;
  // Keeps the first code together with its message, and returns to the walk instead of leaving
  // Parse.
  auto theFail = [&](int aCode, const std::string& aText) {
    if (theError == 0) theError = Fail(aCode, aText);
  };

  std::vector<const yrCommandLineDescription*> theParameterRows;
  for (const yrCommandLineDescription* theRow = mTable; theRow != nullptr && theRow->mKind != yrCommandLineEntryType_None;
       ++theRow) {
    if (theRow->mKind == yrCommandLineEntryType_Parameter) theParameterRows.push_back(theRow);
  }
  size_t theNextParameter = 0;
  bool fOptionsEnded = false;

  for (size_t i = 0; i < mArguments.size(); ++i) {
    const std::string& theArgument = mArguments[i];
    // Just the first "--" is swallowed; a second one is an ordinary positional argument.
    if (!fOptionsEnded && theArgument == "--") {
      fOptionsEnded = true;
      continue;
    }
    // An empty argument and a lone "-" are positional too, being shorter than two characters.
    if (fOptionsEnded || theArgument.size() < 2 || theArgument[0] != '-') {
      if (theNextParameter >= theParameterRows.size()) {
        theFail(yrCommandLineError_UnexpectedArgument, "unexpected argument '" + theArgument + "'");
        continue;
      }
      const yrCommandLineDescription* theRow = theParameterRows[theNextParameter];
      Record(theRow).mValues.push_back(theArgument);
      // A multiple row is never left, so it takes the remaining positional arguments and any
      // Parameter row after it stays empty.
      if (!HasFlag(theRow, yrCommandLineFlags_ParameterMultiple)) ++theNextParameter;
      continue;
    }

    std::string theName = theArgument.substr(theArgument[1] == '-' ? 2 : 1);
    std::string theValue;
    bool fHasValue = false;
    // Splits at the first "=", so "--def=a=b" gives the name "def" and the value "a=b".
    const size_t theEquals = theName.find('=');
    if (theEquals != std::string::npos) {
      theValue = theName.substr(theEquals + 1);
      theName.resize(theEquals);
      fHasValue = true;
    }
    const yrCommandLineDescription* theRow = FindRow(theName);
    if (theRow == nullptr) {
      theFail(yrCommandLineError_UnknownOption, "unknown option '" + theArgument + "'");
      continue;
    }
    // Tested before the value checks, so a help option written with "=value" still counts as help.
    if (HasFlag(theRow, yrCommandLineFlags_HelpOption)) {
      fHelp = true;
      continue;
    }
    if (theRow->mKind == yrCommandLineEntryType_Switch || theRow->mType == yrCommandLineParameterType_None) {
      if (fHasValue) {
        theFail(yrCommandLineError_UnexpectedValue, "option '-" + theName + "' takes no value");
        continue;
      }
      // Recorded with no values: GetValue then answers "" and GetValueCount 0.
      Record(theRow);
      continue;
    }

    // An option with a value.
    const bool fValueOptional = HasFlag(theRow, yrCommandLineFlags_ParameterOptional);
    if (!fHasValue && !HasFlag(theRow, yrCommandLineFlags_NeedSeparator) && i + 1 < mArguments.size()) {
      const std::string& theNext = mArguments[i + 1];
      // A required value is taken even if it begins with "-", so "-n -5" yields -5. With an
      // optional value, "-o -v" leaves "-v" to be read as the next option.
      if (!fValueOptional || theNext.empty() || theNext[0] != '-') {
        theValue = theNext;
        fHasValue = true;
        ++i;
      }
    }
    if (!fHasValue && !fValueOptional) {
      theFail(yrCommandLineError_MissingValue, "option '-" + theName + "' needs a value");
      continue;
    }
    // An omitted optional value skips this check and is stored as ""; GetNumber later returns
    // false for it.
    if (fHasValue && theRow->mType == yrCommandLineParameterType_Number && !IsNumber(theValue)) {
      theFail(yrCommandLineError_NotANumber, "option '-" + theName + "' needs a number, not '" + theValue + "'");
      continue;
    }
    Given& theGiven = Record(theRow);
    // Without the multiple flag a repeat replaces the value: "-a=1 -a=2" leaves just "2".
    if (!HasFlag(theRow, yrCommandLineFlags_ParameterMultiple)) theGiven.mValues.clear();
    theGiven.mValues.push_back(theValue);
  }

  // Help wins over errors found anywhere on the line, so their message is dropped.
  if (fHelp) {
    mErrorText.clear();
    if (afReport != 0) {
      const std::string theHelp = GetHelpText();
      fputs(theHelp.c_str(), stdout);
      fflush(stdout);
    }
    return yrCommandLineError_Help;
  }
  // Skipped after an earlier error, since the first one is what gets reported. The check goes by
  // name and covers Parameter rows as well.
  if (theError == 0) {
    for (const yrCommandLineDescription* theRow = mTable;
         theRow != nullptr && theRow->mKind != yrCommandLineEntryType_None; ++theRow) {
      if (HasFlag(theRow, yrCommandLineFlags_MandatoryOption) && theRow->mOptionName != nullptr &&
          FindGiven(theRow->mOptionName) == nullptr) {
        theFail(yrCommandLineError_MandatoryMissing, std::string("missing '") + theRow->mOptionName + "'");
        break;
      }
    }
  }
  if (theError != 0 && afReport != 0) {
    fprintf(stderr, "%s: %s (use -h for help)\n", mProgramName.c_str(), mErrorText.c_str());
    fflush(stderr);
  }
  return theError;
}

// Makes two passes over the table: the first puts the positional names into the usage line, the
// second writes one line per named row.
std::string yrCommandLineParser::GetHelpText() const {
  std::string theText = "Usage: " + mProgramName + " [options]";
  for (const yrCommandLineDescription* theRow = mTable; theRow != nullptr && theRow->mKind != yrCommandLineEntryType_None;
       ++theRow) {
    if (theRow->mKind == yrCommandLineEntryType_Parameter && theRow->mOptionName != nullptr) {
      theText += std::string(" <") + theRow->mOptionName + ">";
    }
  }
  theText += "\n";
  for (const yrCommandLineDescription* theRow = mTable; theRow != nullptr && theRow->mKind != yrCommandLineEntryType_None;
       ++theRow) {
    if (theRow->mOptionName == nullptr) continue;
    std::string theLeft = "  ";
    if (theRow->mKind == yrCommandLineEntryType_Parameter) {
      theLeft += std::string("<") + theRow->mOptionName + ">";
    } else {
      theLeft += std::string("-") + theRow->mOptionName;
      if (theRow->mKind == yrCommandLineEntryType_Option && theRow->mType != yrCommandLineParameterType_None) {
        const bool fOptional = HasFlag(theRow, yrCommandLineFlags_ParameterOptional);
        const bool fSeparator = HasFlag(theRow, yrCommandLineFlags_NeedSeparator);
        // Shows how the value is written: " [<text>]" when optional, "=<text>" when the separator
        // is needed, and " <text>" otherwise.
        theLeft += fOptional ? " [" : (fSeparator ? "=" : " ");
        theLeft += TypeHint(theRow);
        if (fOptional) theLeft += "]";
      }
    }
    // Descriptions start at column 30: "  -port=<number>" has 16 characters and gets 14 spaces. A
    // longer left side gets two spaces and pushes its description right.
    if (theLeft.size() < 30) theLeft.resize(30, ' ');
    else theLeft += "  ";
    theText += theLeft + (theRow->mDescription != nullptr ? theRow->mDescription : "") + "\n";
  }
  return theText;
}

bool yrCommandLineParser::IsSet(const char* aName) const { return FindGiven(aName) != nullptr; }

// The pointer leads into the recorded values and is valid until the next Parse or the end of the
// parser.
const char* yrCommandLineParser::GetValue(const char* aName, unsigned anIndex) const {
  const Given* theGiven = FindGiven(aName);
  if (theGiven == nullptr) return nullptr;
  if (theGiven->mValues.empty()) return anIndex == 0 ? "" : nullptr;
  return anIndex < theGiven->mValues.size() ? theGiven->mValues[anIndex].c_str() : nullptr;
}

// Counts stored values, so a switch gives 0 though it is set, and an option given without its
// optional value gives 1.
unsigned yrCommandLineParser::GetValueCount(const char* aName) const {
  const Given* theGiven = FindGiven(aName);
  return theGiven != nullptr ? static_cast<unsigned>(theGiven->mValues.size()) : 0u;
}

// Leaves aNumber untouched on failure. The text is checked again because the name may belong to a
// row that is not of number type.
bool yrCommandLineParser::GetNumber(const char* aName, int64_t& aNumber) const {
  const char* theValue = GetValue(aName);
  if (theValue == nullptr || !IsNumber(theValue)) return false;
  aNumber = static_cast<int64_t>(strtoll(theValue, nullptr, 0));
  return true;
}
