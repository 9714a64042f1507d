// The launcher with real children: what they inherit, how they end, what cannot be started.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "yrProcess.h"

namespace fs = std::filesystem;

namespace {

// Gives each test an empty directory. The process ID and the test's name in its path keep parallel
// runs and other tests apart.
class ProcessTest : public ::testing::Test {
protected:
  void SetUp() override {
    mRoot = fs::temp_directory_path() / ("yrProcessTest-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(mRoot);
    fs::create_directories(mRoot);
  }
  void TearDown() override { fs::remove_all(mRoot); }
  // The stream is a temporary and closes at the end of its statement, so the file is complete and
  // no longer open for writing when a test launches it.
  fs::path Write(const std::string& aName, const std::string& aText, fs::perms aPerms) {
    const fs::path thePath = mRoot / aName;
    std::ofstream(thePath) << aText;
    fs::permissions(thePath, aPerms);
    return thePath;
  }
  // A file that is missing reads as an empty text, so a report the child never wrote fails the
  // comparison.
  static std::string Read(const fs::path& aPath) {
    std::ifstream theFile(aPath);
    std::stringstream theText;
    theText << theFile.rdbuf();
    return theText.str();
  }
  fs::path mRoot;
};

constexpr fs::perms kExec = fs::perms::owner_all;
constexpr fs::perms kNoExec = fs::perms::owner_read | fs::perms::owner_write;

TEST_F(ProcessTest, ChildGetsItsWordsAndNothingElse) {
  // The script reports its arguments, its open descriptors, its stdin and whether it leads its session.
  const fs::path theScript = Write("report.sh",
                                   "#!/bin/sh\n"
                                   "out=\"$1\"; leak=\"$2\"; shift 2\n"
                                   "echo \"$#:$*\" > \"$out.args\"\n"
                                   "if [ -e /proc/$$/fd/$leak ]; then echo open; else echo closed; fi > \"$out.fd\"\n"
                                   "readlink /proc/$$/fd/0 > \"$out.in\"\n"
                                   "cut -d' ' -f6 /proc/$$/stat > \"$out.sid\"\n"
                                   "exit 7\n",
                                   kExec);
  // An open descriptor of the parent that the child must not see.
  const int theLeak = open(theScript.c_str(), O_RDONLY);
  // 0 to 2 are the standard streams, which the child has in any case; only a higher number can
  // show a leak.
  ASSERT_GE(theLeak, 3);
  const std::string theOut = (mRoot / "r").string();
  int thePID = 0;
  // The line is split at runs of blanks and no shell sees it. The script takes the first two words
  // for itself, which leaves "a", "b|c" and "$HOME": three words, with the pipe sign and the
  // variable untouched.
  ASSERT_EQ(0, yrProcess_Launch(theScript.c_str(), ("  " + theOut + " " + std::to_string(theLeak) + " a  b|c $HOME ").c_str(), &thePID));
  int theStatus = 0;
  ASSERT_TRUE(yrProcess_WaitForExit(thePID, 10000, &theStatus));
  // Kept open until the child has ended, so that "closed" in its report cannot come from the
  // parent closing it early.
  close(theLeak);
  ASSERT_TRUE(WIFEXITED(theStatus));
  EXPECT_EQ(7, WEXITSTATUS(theStatus));
  EXPECT_EQ("3:a b|c $HOME\n", Read(theOut + ".args"));
  EXPECT_EQ("closed\n", Read(theOut + ".fd"));
  EXPECT_EQ("/dev/null\n", Read(theOut + ".in"));
  // The sixth field of /proc/<pid>/stat is the session ID; it equals the child's PID only when the
  // child leads its own session.
  EXPECT_EQ(std::to_string(thePID) + "\n", Read(theOut + ".sid"));
  // Reported once.
  EXPECT_FALSE(yrProcess_WaitForExit(thePID, 0, &theStatus));
}

TEST_F(ProcessTest, WhatCannotBeStarted) {
  struct Case {
    const char* mName;
    const char* mText;
    fs::perms mPerms;
  };
  // One file lacks the execute right, one has it but is in no format the system can run, and one
  // does not exist.
  static const Case kCases[] = {
      {"plain.txt", "not a program\n", kNoExec},
      {"garbage.bin", "\x01\x02 not a program\n", kExec},
      {"missing", nullptr, kExec},
  };
  for (const Case& theCase : kCases) {
    SCOPED_TRACE(theCase.mName);
    const fs::path thePath = theCase.mText != nullptr ? Write(theCase.mName, theCase.mText, theCase.mPerms)
                                                      : mRoot / theCase.mName;
    // Only existence and permission count here, so garbage.bin passes as executable although
    // launching it fails below.
    EXPECT_EQ(theCase.mPerms == kExec && theCase.mText != nullptr, yrProcess_IsExecutable(thePath.c_str()));
    int thePID = 0;
    // A failure to run the file comes back from the launch itself, not as the exit of a child, and
    // the PID stays 0.
    EXPECT_EQ(-1, yrProcess_Launch(thePath.c_str(), "x", &thePID));
    EXPECT_EQ(0, thePID);
  }
  int thePID = 0;
  EXPECT_EQ(-1, yrProcess_Launch(nullptr, "", &thePID));
  EXPECT_EQ(-1, yrProcess_Launch("", "", &thePID));
  // Directories also carry execute bits, so the permission alone would not be enough.
  EXPECT_FALSE(yrProcess_IsExecutable(mRoot.c_str()));
  EXPECT_FALSE(yrProcess_IsExecutable(nullptr));
  // Linux never hands out a PID this high, so there is no such child to wait for.
  EXPECT_FALSE(yrProcess_WaitForExit(12345678, 0, nullptr));
}

TEST_F(ProcessTest, KilledChildIsReaped) {
  int thePID = 0;
  // Sleeps longer than the wait below allows, so only the signal can end it in time.
  ASSERT_EQ(0, yrProcess_Launch("/bin/sleep", "30", &thePID));
  ASSERT_EQ(0, kill(thePID, SIGKILL));
  int theStatus = 0;
  ASSERT_TRUE(yrProcess_WaitForExit(thePID, 10000, &theStatus));
  EXPECT_TRUE(WIFSIGNALED(theStatus));
  // Reaped: no zombie left under that PID.
  EXPECT_NE(0, kill(thePID, 0));
}

}  // namespace
