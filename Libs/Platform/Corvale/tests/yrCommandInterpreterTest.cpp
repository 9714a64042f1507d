/*
 * Checks how a command line is split into words, matched against a command table and passed to a
 * handler, and how lines are read from a stream until "exit" or the end of input. Splitting is
 * tested directly; the other tests use a fixture whose interpreter reports handler calls and
 * printed text to one shared Recorder. A line goes in through RunLine, or whole input through a
 * temporary FILE. The Recorder keeps collecting, so a test that judges several inputs apart puts a
 * fresh one in its place before the next.
 */
#include "yrCommandInterpreter.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

namespace {

struct SplitCase {
  const char* mLine;
  yrCommandInterpreter::SplitResult mResult;
  std::vector<std::string> mWords;
};

TEST(yrCommandInterpreterTest, SplitsAtBlanksAndQuotes) {
  using R = yrCommandInterpreter::SplitResult;
  // Quotes group blanks but do not end a word, so a"b c"d is the one word "ab cd", and "" is an
  // empty word. A backslash escapes a quote or another backslash; before other characters it
  // stays, as in C:\dir. In the second unterminated case the first quote is escaped, so the second
  // one opens and is never closed.
  const SplitCase kCases[] = {
      {"", R::kOk, {}},
      {"  \t ", R::kOk, {}},
      {"status", R::kOk, {"status"}},
      {"  add   /a  /b\t", R::kOk, {"add", "/a", "/b"}},
      {"add \"/x/My Music\" /y", R::kOk, {"add", "/x/My Music", "/y"}},
      {"setFriendlyName \"\"", R::kOk, {"setFriendlyName", ""}},
      {"a\"b c\"d", R::kOk, {"ab cd"}},
      {"say \"a \\\"quoted\\\" word\"", R::kOk, {"say", "a \"quoted\" word"}},
      {"say a\\\\b \\\"", R::kOk, {"say", "a\\b", "\""}},
      {"say C:\\dir", R::kOk, {"say", "C:\\dir"}},  // other backslashes stay
      {"say trailing\\", R::kOk, {"say", "trailing\\"}},
      {"add \"/x/My Music", R::kUnterminatedQuote, {}},
      {"add \\\"\"", R::kUnterminatedQuote, {}},
      {"%n%s", R::kOk, {"%n%s"}},
  };
  for (const SplitCase& theCase : kCases) {
    // The old word must be gone after the call, also when splitting fails.
    std::vector<std::string> theWords{"stale"};
    EXPECT_EQ(yrCommandInterpreter::SplitLine(theCase.mLine, theWords), theCase.mResult) << theCase.mLine;
    EXPECT_EQ(theWords, theCase.mWords) << theCase.mLine;
  }
}

struct Recorder {
  std::vector<std::string> mCalls;
  std::string mOutput;
};

// Notes a call as the count and the arguments joined by bars: "add /a /b" gives "2|/a|/b". The
// command name is not among the arguments.
void Record(void* aUser, int anArgc, const char* const* anArgv) {
  std::string theCall = std::to_string(anArgc);
  for (int i = 0; i < anArgc; ++i) theCall += std::string("|") + anArgv[i];
  // The argument array ends with a null pointer behind the last argument, as that of main does.
  EXPECT_EQ(anArgv[anArgc], nullptr);
  static_cast<Recorder*>(aUser)->mCalls.push_back(theCall);
}

void Output(void* aUser, const char* aText) { static_cast<Recorder*>(aUser)->mOutput += aText; }

// The help texts carry no newline; the interpreter adds it when printing. "exit" and "help" are
// not in the table because the interpreter brings them itself.
constexpr yrCommandEntry kTable[] = {
    {"status", yrCommandArgRule::kExactly, 0, Record, "status:            Get the status"},
    {"name", yrCommandArgRule::kExactly, 1, Record, "name:              Set the name"},
    {"add", yrCommandArgRule::kMinimum, 1, Record, "add:               Add folders"},
    {"types", yrCommandArgRule::kMaximum, 3, Record, "types:             Set types"},
};

class InterpreterTest : public ::testing::Test {
protected:
  // The same Recorder is the user pointer for the handlers and for Output, so both casts to
  // Recorder hold.
  InterpreterTest() : mInterpreter(kTable, sizeof(kTable) / sizeof(kTable[0]), &mRecorder, Output, &mRecorder) {}

  // Runs aText as standard input would give it.
  void RunInput(const std::string& aText) {
    FILE* theInput = tmpfile();
    // Writing by size rather than as a C string lets NUL characters reach the interpreter.
    fwrite(aText.data(), 1, aText.size(), theInput);
    // The stream must go back to its start, or Run would begin at the end of what was just
    // written.
    rewind(theInput);
    mInterpreter.Run(theInput);
    fclose(theInput);
  }

  // Declared before the interpreter that holds its address, so it is built first and destroyed
  // last.
  Recorder mRecorder;
  yrCommandInterpreter mInterpreter;
};

struct LineCase {
  const char* mLine;
  const char* mCall;  // "" when the handler must not run
  const char* mOutput;
};

TEST_F(InterpreterTest, ChecksCountsAndNamesUnknownCommands) {
  // Counts are checked after splitting, so "a b" in quotes is one argument for "name". Command
  // names are case-sensitive, and an unknown name is printed as plain text, so '%s%n' comes back
  // unchanged.
  const LineCase kCases[] = {
      {"status", "0", ""},
      {"status x", "", "Wrong argument count 1 instead of 0 exactly\n"},
      {"name a b", "", "Wrong argument count 2 instead of 1 exactly\n"},
      {"name \"a b\"", "1|a b", ""},
      {"add", "", "Wrong argument count 0 instead of 1 minimum\n"},
      {"add /a /b /c", "3|/a|/b|/c", ""},
      {"types", "0", ""},
      {"types a b c d", "", "Wrong argument count 4 instead of 3 maximum\n"},
      {"frobnicate", "", "Unknown command 'frobnicate'. Type 'help' for the list of commands.\n"},
      {"Status", "", "Unknown command 'Status'. Type 'help' for the list of commands.\n"},
      {"help nosuch", "", "Unknown command 'nosuch'.\n"},
      {"help name", "", "name:              Set the name\n"},
      {"help exit", "", "exit:              Quit the application\n"},
      {"help a b", "", "Wrong argument count 2 instead of 1 maximum\n"},
      {"name \"open", "", "Unterminated quote in the command line.\n"},
      {"%s%n", "", "Unknown command '%s%n'. Type 'help' for the list of commands.\n"},
  };
  for (const LineCase& theCase : kCases) {
    // Assigning keeps the object at its address, so the pointers inside the interpreter stay
    // valid.
    mRecorder = Recorder();
    // A refused line gives true as well: an error is reported through Output and not by the
    // result.
    EXPECT_TRUE(mInterpreter.RunLine(theCase.mLine));
    EXPECT_EQ(mRecorder.mCalls, *theCase.mCall ? std::vector<std::string>{theCase.mCall} : std::vector<std::string>{})
        << theCase.mLine;
    EXPECT_EQ(mRecorder.mOutput, theCase.mOutput) << theCase.mLine;
  }
}

TEST_F(InterpreterTest, FullHelpEndsWithExitAndHelp) {
  mInterpreter.RunLine("help");
  EXPECT_EQ(mRecorder.mOutput,
            "status:            Get the status\n"
            "name:              Set the name\n"
            "add:               Add folders\n"
            "types:             Set types\n"
            "exit:              Quit the application\n"
            "help [keyword]:    Display full help or just help for the specified command\n");
}

TEST_F(InterpreterTest, RunsLinesUntilExitOrEndOfInput) {
  // Empty and blank lines cause neither a call nor a message, and the "status" after "exit" is not
  // reached.
  RunInput("status\n\n   \nadd /a\nexit\nstatus\n");
  EXPECT_EQ(mRecorder.mCalls, (std::vector<std::string>{"0", "1|/a"}));
  EXPECT_EQ(mRecorder.mOutput, "");  // not a terminal: no prompt

  mRecorder = Recorder();
  RunInput("add /b\nadd /c");  // last line without a newline still runs
  EXPECT_EQ(mRecorder.mCalls, (std::vector<std::string>{"1|/b", "1|/c"}));

  mRecorder = Recorder();
  // With an argument, "exit" is refused like any wrong count and the run goes on, so "status" is
  // still called.
  RunInput("exit x\nstatus\n");  // "exit" takes no argument
  EXPECT_EQ(mRecorder.mCalls, (std::vector<std::string>{"0"}));
  EXPECT_EQ(mRecorder.mOutput, "Wrong argument count 1 instead of 0 exactly\n");
}

TEST_F(InterpreterTest, RefusesOverlongAndNulLines) {
  // "add " makes this line four characters longer than the limit. The rest of it must be dropped
  // up to the newline and not run as a command of its own.
  std::string theInput = "add " + std::string(kyrCommandInterpreter_MaxLine, 'x') + "\nstatus\n";
  // The length 9 is given because the literal holds a NUL, at which the string would otherwise
  // end.
  theInput += std::string("add /a\0b\n", 9) + "status\n";
  RunInput(theInput);
  EXPECT_EQ(mRecorder.mCalls, (std::vector<std::string>{"0", "0"}));
  EXPECT_EQ(mRecorder.mOutput, "Command line too long (more than 65536 characters).\nCommand line holds a NUL character.\n");
}

}  // namespace
