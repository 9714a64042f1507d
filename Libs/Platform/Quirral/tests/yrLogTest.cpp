// Logging: level filter, capture hook, file lines, records, timing scopes and assertions.
#include "yrLog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

// mFile and mText are copies, because the text pointer a sink receives belongs to the record's own
// string and is gone soon after the call.
struct Captured {
  int mLevel;
  int mModule;
  std::string mFile;
  int mLine;
  std::string mText;
};

// CaptureSink locks this around its push. Tests read sCaptured without it, so threads that log
// must be joined before a test looks at the records.
std::mutex sCapturedMutex;
std::vector<Captured> sCaptured;

void CaptureSink(int aLevel, int aModule, const char* aFile, int aLine, const char* aText, void*) {
  std::lock_guard<std::mutex> theLock(sCapturedMutex);
  sCaptured.push_back(Captured{aLevel, aModule, aFile, aLine, aText});
}

class yrLogTest : public ::testing::Test {
protected:
  void SetUp() override {
    mOldLevel = _yrLog_Level;
    sCaptured.clear();
    yrLog_SetSink(CaptureSink, nullptr);
  }
  void TearDown() override {
    // Sink, file and level are process-wide, so each is put back here; otherwise the next test
    // would inherit them.
    yrLog_SetSink(nullptr, nullptr);
    yrLog_SetFile(nullptr);
    _yrLog_Level = mOldLevel;
  }
  int mOldLevel = 0;
};

// SetUp saved the level before the test body could change it. This expects the binary to run
// without YR_LOG_LEVEL set to another level.
TEST_F(yrLogTest, DefaultLevelIsInfo) { EXPECT_EQ(kyrLog_Info, mOldLevel); }

TEST_F(yrLogTest, LevelFiltersRecordsAndSkipsFormatting) {
  struct Case {
    int mLevel;
    size_t mExpected;  // of the four records below
  };
  // A record passes when its level is at most the current one: at 2, error (1) and warning (2)
  // pass and info (3) and debug (4) do not, so two are expected.
  const Case theCases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}};
  for (const Case& theCase : theCases) {
    sCaptured.clear();
    yrLog_SetLevel(theCase.mLevel);
    int theEvaluated = 0;
    // Counts how often a macro evaluates its argument. The macros compare the level before calling
    // yrLog_Print, so at level 2 this runs twice, not four times.
    auto theArg = [&] { return ++theEvaluated; };
    yrLogError(7, "e %d\n", theArg());
    yrLogWarning(7, "w %d\n", theArg());
    yrLogInfo(7, "i %d\n", theArg());
    yrLogDebug(7, "d %d\n", theArg());
    EXPECT_EQ(theCase.mExpected, sCaptured.size()) << "level " << theCase.mLevel;
    // Filtered records must not even evaluate their arguments.
    EXPECT_EQ(static_cast<int>(theCase.mExpected), theEvaluated) << "level " << theCase.mLevel;
  }
}

TEST_F(yrLogTest, SinkGetsLevelModuleSourceAndTextWithoutTrailingNewline) {
  yrLog_SetLevel(kyrLog_Debug);
  // Names the line of the warning call below, so the two lines must stay next to each other.
  int theLine = __LINE__ + 1;
  yrLogWarning(12, "Starting %s\n", "dms");
  yrLogDebug(3, "no newline %u", 5u);
  ASSERT_EQ(2u, sCaptured.size());
  EXPECT_EQ(kyrLog_Warning, sCaptured[0].mLevel);
  EXPECT_EQ(12, sCaptured[0].mModule);
  // The sink gets __FILE__ as the compiler spelled it, possibly with directories; only the stderr
  // and file lines are cut to the base name. Hence a search, not an equality.
  EXPECT_NE(std::string::npos, sCaptured[0].mFile.find("yrLogTest.cpp"));
  EXPECT_EQ(theLine, sCaptured[0].mLine);
  EXPECT_EQ("Starting dms", sCaptured[0].mText);
  EXPECT_EQ("no newline 5", sCaptured[1].mText);
}

TEST_F(yrLogTest, LongTextIsNotCut) {
  // Far beyond the 256-byte stack buffer in yrFormat_AppendV, so this takes its second pass, which
  // formats straight into the string.
  std::string theLong(5000, 'x');
  yrLogError(1, "%s!\n", theLong.c_str());
  ASSERT_EQ(1u, sCaptured.size());
  EXPECT_EQ(theLong + "!", sCaptured[0].mText);
}

TEST_F(yrLogTest, FileGetsOneLineEachWithStampLetterModuleAndSource) {
  // mkdtemp writes the chosen name over the X's, so this must be a writable array, not a pointer
  // to a literal.
  char theDir[] = "/tmp/yrLogTestXXXXXX";
  ASSERT_NE(nullptr, mkdtemp(theDir));
  std::string thePath = std::string(theDir) + "/log.txt";
  ASSERT_EQ(1, yrLog_SetFile(thePath.c_str()));
  yrLog_SetLevel(kyrLog_Debug);

  // Many threads at once: every line must stay whole.
  const int kThreads = 4, kRecords = 200;
  std::vector<std::thread> theThreads;
  for (int t = 0; t < kThreads; ++t)
    theThreads.emplace_back([t] {
      for (int i = 0; i < kRecords; ++i) yrLogInfo(t, "thread %d record %d\n", t, i);
    });
  for (std::thread& theThread : theThreads) theThread.join();
  // Logged after the joins, so it is certain to be the last line; the order of the threads' lines
  // is left open and only their form and number are checked.
  yrLogDebug(9, "last\n");
  // Closes the file before it is read back and removed.
  yrLog_SetFile(nullptr);

  std::ifstream theFile(thePath);
  std::string theText;
  std::regex theForm(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} ([EWID]) \[m(\d+)\] yrLogTest\.cpp:\d+ (thread \d record \d+|last))");
  int theCount = 0;
  std::string theLast;
  while (std::getline(theFile, theText)) {
    EXPECT_TRUE(std::regex_match(theText, theForm)) << theText;
    theLast = theText;
    ++theCount;
  }
  // 4 threads with 200 records each, plus the last one: 801 lines. A torn or merged line would
  // fail here or in the regex.
  EXPECT_EQ(kThreads * kRecords + 1, theCount);
  EXPECT_NE(std::string::npos, theLast.find(" D [m9] ")) << theLast;
  // rmdir removes only an empty directory, so the file goes first.
  unlink(thePath.c_str());
  rmdir(theDir);
}

// Append mode creates a missing file but not missing directories, so the open fails and 0 comes
// back.
TEST_F(yrLogTest, SetFileFailsForUnwritablePath) { EXPECT_EQ(0, yrLog_SetFile("/nonexistent-dir/x/log.txt")); }

TEST_F(yrLogTest, RecordIsWrittenOnceWhenClosedAndNotAtAllWhenFiltered) {
  yrLog_SetLevel(kyrLog_Info);
  {
    yrLogRecord theRecord(kyrLog_Info, 4);
    theRecord.SetSource("Some.cpp", 77);
    theRecord.Append("a=%d", 1);
    theRecord.Append(", b=%s\n", "two");
    // Append only collects text; nothing reaches the sink before Close.
    EXPECT_TRUE(sCaptured.empty());
    // The destructor calls Close again at the end of the block. The record is inactive by then,
    // which is why exactly one record is expected below.
    theRecord.Close();
  }
  { yrLogRecord theFiltered(kyrLog_Debug, 4); theFiltered.Append("hidden"); }
  ASSERT_EQ(1u, sCaptured.size());
  EXPECT_EQ("a=1, b=two", sCaptured[0].mText);
  EXPECT_EQ("Some.cpp", sCaptured[0].mFile);
  EXPECT_EQ(77, sCaptured[0].mLine);
}

TEST_F(yrLogTest, TimingScopeLogsDurationWhenItEnds) {
  yrLog_SetLevel(kyrLog_Info);
  {
    yrLogTimingScope theScope(kyrLog_Info, 5, "Processing CDS query");
    EXPECT_TRUE(sCaptured.empty());
    EXPECT_GE(theScope.ElapsedMicroseconds(), 0);
  }
  { yrLogTimingScope theFiltered(kyrLog_Debug, 5, "hidden"); }
  ASSERT_EQ(1u, sCaptured.size());
  EXPECT_EQ(5, sCaptured[0].mModule);
  // Milliseconds with exactly three decimals, since the scope measures whole microseconds.
  EXPECT_TRUE(std::regex_match(sCaptured[0].mText, std::regex(R"(Processing CDS query took \d+\.\d{3} ms)")))
      << sCaptured[0].mText;
  // The scope's file comes from a default argument evaluated at the call, so it names this test
  // and not yrLog.cpp.
  EXPECT_NE(std::string::npos, sCaptured[0].mFile.find("yrLogTest.cpp"));
}

// The first event is written at once; later ones wait for the second since the last line and go out as one
// line with their count (since the first of them), from where they were counted.
TEST_F(yrLogTest, RepeatedEventsMakeALineASecondWithTheirCount) {
  yrLog_SetLevel(kyrLog_Info);
  yrLogRepeated theRepeated{};
  // Nothing is held back yet, so no line is ever due.
  EXPECT_EQ(UINT64_MAX, theRepeated.DueIn(0));
  // Steps share one yrLogRepeated and run in order. After the line at 5000 the next is due at
  // 6000, so 5100 leaves 900 and 5999 leaves 1. The line at 6000 covers the events of 5100 and
  // 5400 and counts from the first: 0.9 s. The event at 6500 waits with no write step until the
  // one at 9000 releases both: 2 times in 2.5 s.
  const struct {
    uint64_t mNow;
    bool mfCount;  // else only written when due
    uint64_t mDueIn;
    const char* mLine;  // null: nothing written
  } kSteps[] = {
      {5000, true, UINT64_MAX, "flood"},
      {5100, true, 900, nullptr},
      {5400, true, 600, nullptr},
      {5999, false, 1, nullptr},
      {6000, false, UINT64_MAX, "flood (2 times in 0.9 s)"},
      {6500, true, 500, nullptr},
      {9000, true, UINT64_MAX, "flood (2 times in 2.5 s)"},
  };
  size_t theWritten = 0;
  for (const auto& theStep : kSteps) {
    SCOPED_TRACE(theStep.mNow);
    if (theStep.mfCount)
      theRepeated.Count(kyrLog_Warning, 9, "flood", theStep.mNow);
    else
      theRepeated.Write(kyrLog_Warning, 9, "flood", theStep.mNow);
    EXPECT_EQ(theStep.mDueIn, theRepeated.DueIn(theStep.mNow));
    if (theStep.mLine != nullptr) {
      ASSERT_EQ(theWritten + 1, sCaptured.size());
      EXPECT_EQ(theStep.mLine, sCaptured.back().mText);
      EXPECT_EQ(kyrLog_Warning, sCaptured.back().mLevel);
      EXPECT_NE(std::string::npos, sCaptured.back().mFile.find("yrLogTest.cpp"));
      ++theWritten;
    }
    // Also checked on steps without a line, so an extra line is caught at the step that wrote it.
    EXPECT_EQ(theWritten, sCaptured.size());
  }
}

TEST_F(yrLogTest, AssertLogsAndContinues) {
  // The counter is never reset, so only the difference from this value means anything.
  unsigned theBefore = yrAssert_GetCount();
  int theValue = 1;
  yrAssert(theValue == 1);
  EXPECT_EQ(theBefore, yrAssert_GetCount());
  EXPECT_TRUE(sCaptured.empty());
  yrAssert(theValue == 2);
  EXPECT_EQ(theBefore + 1, yrAssert_GetCount());
  ASSERT_EQ(1u, sCaptured.size());
  EXPECT_EQ(kyrLog_Error, sCaptured[0].mLevel);
  // Position 0 means the text begins with this; the line number after the colon is left out so
  // that edits above do not break the test.
  EXPECT_EQ(0u, sCaptured[0].mText.find("Assertion failed: theValue == 2 (yrLogTest.cpp:")) << sCaptured[0].mText;
}

// The environment is read before main: run this test binary again with the variables set.
TEST(yrLogEnvironmentTest, LevelAndFileComeFromTheEnvironment) {
  // The same test plays both parts: the variable is set only in the forked child, which stops the
  // child from forking again.
  if (getenv("YRLOGTEST_CHILD") != nullptr) {
    // Child side: the level is already debug and records reach the file.
    EXPECT_EQ(kyrLog_Debug, _yrLog_Level);
    yrLogDebug(2, "from the child\n");
    return;
  }
  char theDir[] = "/tmp/yrLogEnvTestXXXXXX";
  ASSERT_NE(nullptr, mkdtemp(theDir));
  std::string thePath = std::string(theDir) + "/env.log";
  // A fork alone would not do: the copy has already read its environment. Only exec runs the
  // initialisation before main again with the new variables.
  pid_t theChild = fork();
  ASSERT_GE(theChild, 0);
  if (theChild == 0) {
    setenv("YRLOGTEST_CHILD", "1", 1);
    setenv("YR_LOG_LEVEL", "4", 1);
    setenv("YR_LOG_FILE", thePath.c_str(), 1);
    int theNull = open("/dev/null", O_WRONLY);
    dup2(theNull, 1);
    dup2(theNull, 2);
    // Starts this same binary through Linux's /proc and runs only this test. execl returns only on
    // failure.
    execl("/proc/self/exe", "yrLogTest", "--gtest_filter=yrLogEnvironmentTest.*", static_cast<char*>(nullptr));
    // _exit skips the exit handlers and stdio buffers inherited from the parent; 127 makes the
    // status check below fail.
    _exit(127);
  }
  int theStatus = 0;
  // The child must have ended before its log file is read. Its exit status is 0 only if its own
  // level check passed.
  ASSERT_EQ(theChild, waitpid(theChild, &theStatus, 0));
  EXPECT_TRUE(WIFEXITED(theStatus) && WEXITSTATUS(theStatus) == 0) << theStatus;
  std::ifstream theFile(thePath);
  std::string theText((std::istreambuf_iterator<char>(theFile)), std::istreambuf_iterator<char>());
  EXPECT_NE(std::string::npos, theText.find(" D [m2] yrLogTest.cpp:")) << theText;
  EXPECT_NE(std::string::npos, theText.find("from the child\n")) << theText;
  unlink(thePath.c_str());
  rmdir(theDir);
}

}  // namespace
