// The server program as a user runs it: command line, single instance, signals, exit codes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::chrono::seconds kTimeOut(20);

std::string ReadFile(const fs::path& aPath) {
  std::ifstream theFile(aPath);
  std::stringstream theText;
  theText << theFile.rdbuf();
  return theText.str();
}

class HelmaroProcess {
public:
  HelmaroProcess(const fs::path& aRoot, const std::string& aName, const std::vector<std::string>& anArgs,
                 const std::vector<std::string>& anEnvironment)
      : mOut(aRoot / (aName + ".out")), mErr(aRoot / (aName + ".err")) {
    std::vector<std::string> theArgs = {HELMARO_PATH};
    theArgs.insert(theArgs.end(), anArgs.begin(), anArgs.end());
    std::vector<char*> theArgv;
    for (std::string& theArg : theArgs) theArgv.push_back(&theArg[0]);
    theArgv.push_back(nullptr);

    std::vector<std::string> theEnv(anEnvironment);
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string theEntry(*e);
      bool thefOverridden = false;
      for (const std::string& theOwn : anEnvironment)
        thefOverridden |= theEntry.compare(0, theOwn.find('=') + 1, theOwn, 0, theOwn.find('=') + 1) == 0;
      if (!thefOverridden) theEnv.push_back(theEntry);
    }
    std::vector<char*> theEnvp;
    for (std::string& theEntry : theEnv) theEnvp.push_back(&theEntry[0]);
    theEnvp.push_back(nullptr);

    posix_spawn_file_actions_t theActions;
    posix_spawn_file_actions_init(&theActions);
    posix_spawn_file_actions_addopen(&theActions, 1, mOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&theActions, 2, mErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_EQ(0, posix_spawn(&mPid, theArgv[0], &theActions, nullptr, theArgv.data(), theEnvp.data()));
    posix_spawn_file_actions_destroy(&theActions);
  }
  ~HelmaroProcess() {
    if (mPid > 0 && !mfEnded) {
      kill(mPid, SIGKILL);
      waitpid(mPid, nullptr, 0);
    }
  }

  // The exit code as the shell sees it (0..255); -1 on time-out or death by a signal.
  int Wait() {
    const auto theEnd = Clock::now() + kTimeOut;
    while (Clock::now() < theEnd) {
      int theStatus = 0;
      const pid_t theResult = waitpid(mPid, &theStatus, WNOHANG);
      if (theResult == mPid) {
        mfEnded = true;
        return WIFEXITED(theStatus) ? WEXITSTATUS(theStatus) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "Helmaro did not end in time";
    return -1;
  }

  // Waits until stderr holds aText (bounded).
  bool WaitForOutput(const std::string& aText) {
    const auto theEnd = Clock::now() + kTimeOut;
    while (Clock::now() < theEnd) {
      if (ReadFile(mErr).find(aText) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  void Signal(int aSignal) { kill(mPid, aSignal); }
  std::string Out() const { return ReadFile(mOut); }
  std::string Err() const { return ReadFile(mErr); }

private:
  pid_t mPid = -1;
  bool mfEnded = false;
  fs::path mOut;
  fs::path mErr;
};

class HelmaroTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::random_device theRandom;
    mRoot = fs::temp_directory_path() / ("helmaro-e2e-" + std::to_string(theRandom()));
    fs::create_directories(mRoot / "ro");
    fs::create_directories(mRoot / "rw");
    fs::create_directories(mRoot / "plugins");
    std::ofstream(mRoot / "ConfigPath.ini") << "[Paths]\nReadOnly=ro\nReadWrite=rw\n[MBus]\nBrand=e2e\n";
    // No content plug-in: the server runs with an empty plug-in directory.
    std::ofstream(mRoot / "ro" / "SorvaneServer.ini") << "[Plugins]\nPath=" << (mRoot / "plugins").string() << "\n";
    mEnvironment = {"YR_CONFIG_PATH_FILE=" + (mRoot / "ConfigPath.ini").string(),
                    "XDG_RUNTIME_DIR=" + mRoot.string(), "YR_LOG_LEVEL=3", "YR_LOG_FILE="};
  }
  void TearDown() override { fs::remove_all(mRoot); }

  HelmaroProcess* Run(const std::string& aName, const std::vector<std::string>& anArgs) {
    mProcesses.emplace_back(new HelmaroProcess(mRoot, aName, anArgs, mEnvironment));
    return mProcesses.back().get();
  }

  fs::path mRoot;
  std::vector<std::string> mEnvironment;
  std::vector<std::unique_ptr<HelmaroProcess>> mProcesses;
};

TEST_F(HelmaroTest, HelpShowsTheOptionsAndExitsZero) {
  HelmaroProcess* theHelp = Run("help", {"-h"});
  EXPECT_EQ(0, theHelp->Wait());
  for (const char* theText : {"show this help message", "silent", "rebuild_database", "rebuild database",
                              "clear_database", "clear database"})
    EXPECT_NE(std::string::npos, theHelp->Out().find(theText)) << theText;
  EXPECT_NE(std::string::npos, theHelp->Err().find("Starting Helmaro"));
  EXPECT_NE(std::string::npos, theHelp->Err().find("Exiting Helmaro with code: 0"));
}

TEST_F(HelmaroTest, UnknownOptionExitsWithMinusFive) {
  HelmaroProcess* theBad = Run("bad", {"-no_such_option"});
  EXPECT_EQ(251, theBad->Wait());
  EXPECT_NE(std::string::npos, theBad->Err().find("Exiting Helmaro with code: -5"));
}

TEST_F(HelmaroTest, MissingConfigurationEndsWithTheServerResult) {
  fs::remove(mRoot / "ConfigPath.ini");
  HelmaroProcess* theServer = Run("noconfig", {});
  EXPECT_EQ(256 - 106, theServer->Wait());
  EXPECT_NE(std::string::npos, theServer->Err().find("Exiting Helmaro with code: -106"));
}

TEST_F(HelmaroTest, OneInstanceAtATimeAndSigtermEndsCleanly) {
  HelmaroProcess* theFirst = Run("first", {});
  ASSERT_TRUE(theFirst->WaitForOutput("Media server set-up took")) << theFirst->Err();

  HelmaroProcess* theSecond = Run("second", {});
  EXPECT_EQ(254, theSecond->Wait());
  EXPECT_NE(std::string::npos, theSecond->Err().find("Helmaro is already running")) << theSecond->Err();
  EXPECT_NE(std::string::npos, theSecond->Err().find("Helmaro: Helmaro is already running"));  // shown to the user

  HelmaroProcess* theSilent = Run("silent", {"-s"});
  EXPECT_EQ(254, theSilent->Wait());
  EXPECT_NE(std::string::npos, theSilent->Err().find("Helmaro is already running"));
  EXPECT_EQ(std::string::npos, theSilent->Err().find("Helmaro: Helmaro is already running"));

  theFirst->Signal(SIGTERM);
  EXPECT_EQ(0, theFirst->Wait());
  const std::string theLog = theFirst->Err();
  const size_t theSignal = theLog.find("POSIX signal 15 raised (TERM or INT or USR1)");
  const size_t theRequest = theLog.find("Requesting app exit");
  const size_t theExit = theLog.find("Exiting Helmaro with code: 0");
  EXPECT_NE(std::string::npos, theSignal) << theLog;
  EXPECT_NE(std::string::npos, theRequest);
  EXPECT_NE(std::string::npos, theExit);
  EXPECT_LT(theSignal, theRequest);
  EXPECT_LT(theRequest, theExit);

  // The lock went with the process: a new instance starts (and stops on SIGINT).
  HelmaroProcess* theThird = Run("third", {});
  ASSERT_TRUE(theThird->WaitForOutput("Media server set-up took")) << theThird->Err();
  theThird->Signal(SIGINT);
  EXPECT_EQ(0, theThird->Wait());
  EXPECT_NE(std::string::npos, theThird->Err().find("POSIX signal 2 raised (TERM or INT or USR1)"));
}

}  // namespace
