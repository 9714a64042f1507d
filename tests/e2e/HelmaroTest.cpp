// The server program as a user runs it: command line, single instance, signals, exit codes.
#include <gtest/gtest.h>

#include "HelmaroE2E.h"

#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using e2e::HelmaroProcess;
namespace fs = std::filesystem;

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

  HelmaroProcess* Run(const std::string& aName, const std::vector<std::string>& anArgs,
                      const std::vector<std::string>& anExtraEnvironment = {},
                      const std::vector<std::string>& aWrapper = {}) {
    // anExtraEnvironment replaces the fixture's settings of the same names.
    std::vector<std::string> theEnvironment(anExtraEnvironment);
    for (const std::string& theEntry : mEnvironment) {
      const std::string theName = theEntry.substr(0, theEntry.find('=') + 1);
      bool thefReplaced = false;
      for (const std::string& theExtra : anExtraEnvironment) thefReplaced |= theExtra.rfind(theName, 0) == 0;
      if (!thefReplaced) theEnvironment.push_back(theEntry);
    }
    mProcesses.emplace_back(new HelmaroProcess(anArgs, e2e::ServerEnvironment(theEnvironment),
                                               mRoot / (aName + ".out"), mRoot / (aName + ".err"), aWrapper));
    EXPECT_EQ(0, mProcesses.back()->SpawnResult());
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

// Lines logged at error level, and anything that looks like a failed assertion.
std::string ErrorLines(const std::string& aLog) {
  std::string theLines;
  std::istringstream theStream(aLog);
  for (std::string theLine; std::getline(theStream, theLine);)
    if (theLine.find(" E [") != std::string::npos || theLine.find("ssert") != std::string::npos)
      theLines += theLine + "\n";
  return theLines;
}

// The server of a brand holds its network: a second start that sees another lock directory (another
// XDG_RUNTIME_DIR, as another user or a service manager would give it) is refused all the same, with
// the one warning and nothing at error level. A server in another network namespace has a bus of its
// own and starts.
TEST_F(HelmaroTest, OneServerPerBrandOnANetworkWhateverTheLockDirectory) {
  fs::create_directories(mRoot / "other-runtime");
  const std::string theOtherRuntime = "XDG_RUNTIME_DIR=" + (mRoot / "other-runtime").string();
  HelmaroProcess* theFirst = Run("first", {});
  ASSERT_TRUE(theFirst->WaitForOutput("Media server set-up took")) << theFirst->Err();

  HelmaroProcess* theSecond = Run("second", {}, {theOtherRuntime});
  EXPECT_EQ(254, theSecond->Wait()) << theSecond->Err();
  EXPECT_TRUE(std::regex_search(theSecond->Err(), std::regex(" W \\[m7\\] [^\n]* Helmaro is already running\n")))
      << theSecond->Err();
  EXPECT_EQ("", ErrorLines(theSecond->Err()));
  EXPECT_EQ(std::string::npos, theSecond->Err().find("set-up")) << theSecond->Err();

  // Another network namespace (loopback up, multicast routed to it for the bus and SSDP).
  HelmaroProcess* theElsewhere =
      Run("elsewhere", {}, {theOtherRuntime},
          {"unshare", "--net", "sh", "-c",
           "ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo && exec \"$0\" \"$@\""});
  ASSERT_TRUE(theElsewhere->WaitForOutput("Media server set-up took")) << theElsewhere->Err();
  theElsewhere->Signal(SIGTERM);
  EXPECT_EQ(0, theElsewhere->Wait());

  theFirst->Signal(SIGTERM);
  EXPECT_EQ(0, theFirst->Wait());
  // The name went with the first server: a start with the other directory now runs.
  HelmaroProcess* theThird = Run("third", {}, {theOtherRuntime});
  ASSERT_TRUE(theThird->WaitForOutput("Media server set-up took")) << theThird->Err();
  theThird->Signal(SIGTERM);
  EXPECT_EQ(0, theThird->Wait());
}

// A single-instance check that cannot be made says what failed and why, and the program ends with -1.
TEST_F(HelmaroTest, FailedSingleInstanceCheckNamesTheLockFileAndTheReason) {
  const fs::path theRuntime = mRoot / "runtime";
  const fs::path theLock = theRuntime / "beab8045-b05f-4afb-9b62-0e52efd3e3b7-e2e.lock";
  fs::create_directories(theLock);  // a directory where the lock file belongs
  HelmaroProcess* theServer = Run("broken", {}, {"XDG_RUNTIME_DIR=" + theRuntime.string()});
  EXPECT_EQ(255, theServer->Wait());
  const std::string theLog = theServer->Err();
  EXPECT_NE(std::string::npos, theLog.find("cannot open '" + theLock.string() + "' (Is a directory)")) << theLog;
  EXPECT_NE(std::string::npos, theLog.find("Error creating single instance checker")) << theLog;
  EXPECT_NE(std::string::npos, theLog.find("Exiting Helmaro with code: -1")) << theLog;
  EXPECT_EQ(std::string::npos, ErrorLines(theLog).find("ssert")) << theLog;
}

}  // namespace
