/*
 * Turns lines of text into calls on a caller-supplied command table. Run gathers one line at a
 * time and passes it to RunLine, which has SplitLine cut it into words, checks the argument count
 * and then runs a built-in or the matching table handler. A false from RunLine goes back to Run
 * and ends its loop; errors are printed and reading goes on. The table and the user pointers are
 * held as plain pointers, so they must stay valid as long as the interpreter is used.
 */
#include "yrCommandInterpreter.h"

#include <string.h>
#include <unistd.h>

namespace {

constexpr const char* kExitHelp = "exit:              Quit the application";
constexpr const char* kHelpHelp = "help [keyword]:    Display full help or just help for the specified command";

// CheckCount indexes this with the numeric value of yrCommandArgRule, so the order must match the
// enumerators.
constexpr const char* kRuleNames[] = {"exactly", "minimum", "maximum"};

bool IsBlank(char aChar) { return aChar == ' ' || aChar == '\t' || aChar == '\r' || aChar == '\n'; }

}  // namespace

yrCommandInterpreter::yrCommandInterpreter(const yrCommandEntry* aTable, size_t aCount, void* aUser,
                                           yrCommandOutput anOutput, void* anOutputUser)
    : mTable(aTable), mCount(aCount), mUser(aUser), mOutput(anOutput), mOutputUser(anOutputUser) {}

// The line say "a b" c\"d gives the three words say, a b and c"d. A null line counts as an empty
// one.
yrCommandInterpreter::SplitResult yrCommandInterpreter::SplitLine(const char* aLine, std::vector<std::string>& aWords) {
  aWords.clear();
  if (aLine == nullptr) return SplitResult::kOk;
  const char* theChar = aLine;
  while (true) {
    while (IsBlank(*theChar)) ++theChar;
    if (*theChar == '\0') return SplitResult::kOk;
    std::string theWord;
    bool theQuoted = false;
    for (; *theChar != '\0' && (theQuoted || !IsBlank(*theChar)); ++theChar) {
      // Looking one character ahead stays inside the string: *theChar is not the terminator here,
      // so theChar[1] is at worst the terminator.
      if (*theChar == '\\' && (theChar[1] == '"' || theChar[1] == '\\')) {
        theWord += theChar[1];
        ++theChar;
      } else if (*theChar == '"') {
        // Quotes only switch the mode and may stand in the middle of a word: a"b c"d is the one
        // word ab cd, and a bare "" gives an empty word.
        theQuoted = !theQuoted;
      } else {
        theWord += *theChar;
      }
    }
    if (theQuoted) {
      // Drops the words already found, so a caller gets either the whole line or nothing.
      aWords.clear();
      return SplitResult::kUnterminatedQuote;
    }
    aWords.push_back(std::move(theWord));
  }
}

void yrCommandInterpreter::Print(const std::string& aText) const {
  if (mOutput != nullptr) mOutput(mOutputUser, aText.c_str());
}

void yrCommandInterpreter::PrintHelp(const char* aKeyword) const {
  if (aKeyword == nullptr) {
    for (size_t i = 0; i < mCount; ++i) Print(std::string(mTable[i].mHelp) + "\n");
    Print(std::string(kExitHelp) + "\n");
    Print(std::string(kHelpHelp) + "\n");
    return;
  }
  for (size_t i = 0; i < mCount; ++i) {
    if (strcmp(mTable[i].mName, aKeyword) == 0) return Print(std::string(mTable[i].mHelp) + "\n");
  }
  if (strcmp(aKeyword, "exit") == 0) return Print(std::string(kExitHelp) + "\n");
  if (strcmp(aKeyword, "help") == 0) return Print(std::string(kHelpHelp) + "\n");
  Print("Unknown command '" + std::string(aKeyword) + "'.\n");
}

bool yrCommandInterpreter::CheckCount(yrCommandArgRule aRule, unsigned aCount, size_t aGiven) const {
  bool theOk = aRule == yrCommandArgRule::kExactly   ? aGiven == aCount
               : aRule == yrCommandArgRule::kMinimum ? aGiven >= aCount
                                                     : aGiven <= aCount;
  if (!theOk) {
    // Two arguments for a command that takes at most one print "Wrong argument count 2 instead of
    // 1 maximum".
    Print("Wrong argument count " + std::to_string(aGiven) + " instead of " + std::to_string(aCount) + " " +
          kRuleNames[static_cast<int>(aRule)] + "\n");
  }
  return theOk;
}

bool yrCommandInterpreter::RunLine(const char* aLine) {
  std::vector<std::string> theWords;
  if (SplitLine(aLine, theWords) != SplitResult::kOk) {
    Print("Unterminated quote in the command line.\n");
    return true;
  }
  if (theWords.empty()) return true;
  const std::string& theName = theWords[0];
  // At least one word exists here, so the subtraction cannot wrap.
  size_t theArgCount = theWords.size() - 1;
  // Only a bare "exit" returns false; "exit now" prints the count error and the session goes on.
  if (theName == "exit") return !CheckCount(yrCommandArgRule::kExactly, 0, theArgCount);
  if (theName == "help") {
    if (CheckCount(yrCommandArgRule::kMaximum, 1, theArgCount)) PrintHelp(theArgCount == 1 ? theWords[1].c_str() : nullptr);
    return true;
  }
  for (size_t i = 0; i < mCount; ++i) {
    const yrCommandEntry& theEntry = mTable[i];
    if (theName != theEntry.mName) continue;
    if (!CheckCount(theEntry.mRule, theEntry.mCount, theArgCount)) return true;
    std::vector<const char*> theArgs;
    // These pointers refer to the strings in theWords, so a handler must copy any argument it
    // wants to keep after it returns.
    for (size_t a = 1; a < theWords.size(); ++a) theArgs.push_back(theWords[a].c_str());
    // The closing null is not part of the count passed on, as with the argv of main.
    theArgs.push_back(nullptr);
    if (theEntry.mHandler != nullptr) theEntry.mHandler(mUser, static_cast<int>(theArgCount), theArgs.data());
    return true;
  }
  Print("Unknown command '" + theName + "'. Type 'help' for the list of commands.\n");
  return true;
}

void yrCommandInterpreter::Run(FILE* anInput) {
  if (anInput == nullptr) return;
  const bool thePrompt = isatty(fileno(anInput)) != 0;
  std::string theLine;
  while (true) {
    if (thePrompt) Print("> ");
    theLine.clear();
    bool theTooLong = false;
    // An int, because EOF must stay distinct from every byte value.
    int theChar;
    while ((theChar = fgetc(anInput)) != EOF && theChar != '\n') {
      // The rest of an overlong line is still read and dropped; otherwise its tail would run as a
      // separate command.
      if (theLine.size() < kyrCommandInterpreter_MaxLine) {
        theLine += static_cast<char>(theChar);
      } else {
        theTooLong = true;
      }
    }
    // Only an end of input with nothing before it leaves here; a last line without a newline is
    // still run, and the check at the bottom of the loop then leaves.
    if (theChar == EOF && theLine.empty() && !theTooLong) {
      if (thePrompt) Print("\n");
      return;
    }
    if (theTooLong) {
      Print("Command line too long (more than " + std::to_string(kyrCommandInterpreter_MaxLine) + " characters).\n");
    } else if (theLine.find('\0') != std::string::npos) {
      // RunLine takes a C string, so such a line would be cut at the NUL and its first part run as
      // a command.
      Print("Command line holds a NUL character.\n");
    } else if (!RunLine(theLine.c_str())) {
      return;
    }
    if (theChar == EOF) return;
  }
}
