// A line-oriented command interpreter over a table of commands, for console tools.
//
// A line splits into words at blanks (spaces, tabs). Double quotes group blanks into one word; inside and
// outside quotes \" gives a quote and \\ a backslash, any other backslash is kept as it is. Empty lines
// are ignored. The first word names the command; its argument count is checked against the table before
// the handler runs. Built in: "help" (all help lines, or one command's), "exit" (leave). End of input
// leaves too. The prompt "> " is shown only when the input is a terminal.
//
// Everything is printed through the output function given, one whole line per call.
#pragma once

#include <stddef.h>
#include <stdio.h>

#include <string>
#include <vector>

enum class yrCommandArgRule { kExactly, kMinimum, kMaximum };

// Arguments without the command name.
typedef void (*yrCommandHandler)(void* aUser, int anArgc, const char* const* anArgv);
typedef void (*yrCommandOutput)(void* aUser, const char* aText);

struct yrCommandEntry {
  const char* mName;
  yrCommandArgRule mRule;
  unsigned mCount;
  yrCommandHandler mHandler;
  const char* mHelp;  // the whole help line, without "\n"
};

// Longest command line read; a longer one is refused whole.
#define kyrCommandInterpreter_MaxLine 65536

class yrCommandInterpreter {
public:
  enum class SplitResult { kOk, kUnterminatedQuote };

  yrCommandInterpreter(const yrCommandEntry* aTable, size_t aCount, void* aUser, yrCommandOutput anOutput,
                       void* anOutputUser);

  static SplitResult SplitLine(const char* aLine, std::vector<std::string>& aWords);

  // Runs one line; false when it was "exit".
  bool RunLine(const char* aLine);
  // Reads lines until "exit" or the end of anInput.
  void Run(FILE* anInput);

private:
  void Print(const std::string& aText) const;
  void PrintHelp(const char* aKeyword) const;
  bool CheckCount(yrCommandArgRule aRule, unsigned aCount, size_t aGiven) const;

  const yrCommandEntry* mTable;
  size_t mCount;
  void* mUser;
  yrCommandOutput mOutput;
  void* mOutputUser;
};
