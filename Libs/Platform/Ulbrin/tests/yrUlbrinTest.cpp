/*
 * Checks the order of the menu calls, the reading of a choice and the console output. The menu
 * functions append to sCalls what they were called with, and the fixture sends the output to a
 * temporary file that Output() reads back. The registry and the output are process-wide, so the
 * fixture resets them around each test.
 */
#include "yrUlbrin.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> sCalls;

void First(int aChoice) { sCalls.push_back("first " + std::to_string(aChoice)); }
void Second(int aChoice) { sCalls.push_back("second " + std::to_string(aChoice)); }

// Rewound so that reading starts at the first character. The caller closes the file, which also
// deletes it.
FILE* InputOf(const char* aText) {
  FILE* theFile = tmpfile();
  fputs(aText, theFile);
  rewind(theFile);
  return theFile;
}

class UlbrinTest : public ::testing::Test {
protected:
  void SetUp() override {
    sCalls.clear();
    yrUlbrin_Clear();
    mOutput = tmpfile();
    yrUlbrin_SetOutput(mOutput);
  }
  void TearDown() override {
    // The output goes back to stdout before the file is closed, so no later write can reach a
    // closed file.
    yrUlbrin_SetOutput(nullptr);
    fclose(mOutput);
    yrUlbrin_Clear();
  }
  std::string Output() {
    // Reads from the start, so the result holds everything written since SetUp, not just the
    // newest text.
    rewind(mOutput);
    std::string theText;
    char theBuffer[256];
    size_t theCount;
    while ((theCount = fread(theBuffer, 1, sizeof(theBuffer), mOutput)) > 0) theText.append(theBuffer, theCount);
    return theText;
  }
  FILE* mOutput = nullptr;
};

TEST_F(UlbrinTest, OnlyEntryInitialisesRunsAndCloses) {
  ASSERT_TRUE(yrUlbrin_Register("First", First));
  EXPECT_FALSE(yrUlbrin_Register("First", Second));
  EXPECT_FALSE(yrUlbrin_Register(nullptr, Second));
  EXPECT_EQ(yrUlbrin_Main(stdin), 0);
  // The refused second registration left the first function in place, and a single entry runs
  // without reading stdin.
  EXPECT_EQ(sCalls, (std::vector<std::string>{"first -1", "first 1", "first -2"}));
}

TEST_F(UlbrinTest, SeveralEntriesAskForAChoiceAndCloseInReverse) {
  yrUlbrin_Register("First", First);
  yrUlbrin_Register("Second", Second);
  FILE* theInput = InputOf("2\n");
  EXPECT_EQ(yrUlbrin_Main(theInput), 0);
  fclose(theInput);
  EXPECT_EQ(sCalls, (std::vector<std::string>{"first -1", "second -1", "second 1", "second -2", "first -2"}));
  // Checked before the loop below, because each further run prints the menu again.
  EXPECT_EQ(Output(), "1. First\n2. Second\n");

  // No usable choice: nothing runs, everything is still closed.
  for (const char* theText : {"3\n", "x\n", ""}) {
    sCalls.clear();
    theInput = InputOf(theText);
    EXPECT_EQ(yrUlbrin_Main(theInput), 1) << theText;
    fclose(theInput);
    EXPECT_EQ(sCalls, (std::vector<std::string>{"first -1", "second -1", "second -2", "first -2"})) << theText;
  }
}

TEST_F(UlbrinTest, NothingRegistered) { EXPECT_EQ(yrUlbrin_Main(stdin), 1); }

// Lines printed by several threads at once come out whole.
TEST_F(UlbrinTest, LinesOfSeveralThreadsStayWhole) {
  const std::string theLong(300, 'x');
  std::vector<std::thread> theThreads;
  for (int t = 0; t < 4; ++t) {
    theThreads.emplace_back([t, &theLong] {
      for (int i = 0; i < 200; ++i) yrUlbrin_Printf("thread %d line %d %s\n", t, i, theLong.c_str());
    });
  }
  // All writers must have ended before Output() moves the position of the shared file.
  for (std::thread& theThread : theThreads) theThread.join();
  std::string theText = Output();
  size_t theLines = 0, theStart = 0, theEnd;
  while ((theEnd = theText.find('\n', theStart)) != std::string::npos) {
    std::string theLine = theText.substr(theStart, theEnd - theStart);
    ASSERT_EQ(theLine.rfind("thread ", 0), 0u) << theLine;
    ASSERT_EQ(theLine.substr(theLine.size() - theLong.size()), theLong);
    ++theLines;
    theStart = theEnd + 1;
  }
  // 4 threads with 200 lines each give 800.
  EXPECT_EQ(theLines, 800u);
  // Equal only when nothing follows the last line break.
  EXPECT_EQ(theStart, theText.size());
}

TEST_F(UlbrinTest, WriteTakesTextAsItIs) {
  yrUlbrin_Write("100% %s %n\n");
  EXPECT_EQ(Output(), "100% %s %n\n");
}

}  // namespace
