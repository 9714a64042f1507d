// The server program as a user runs it: command line, single instance, signals, exit codes.
#include <gtest/gtest.h>

#include "HelmaroE2E.h"

#include <memory>
#include <random>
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

  HelmaroProcess* Run(const std::string& aName, const std::vector<std::string>& anArgs) {
    mProcesses.emplace_back(new HelmaroProcess(anArgs, e2e::ServerEnvironment(mEnvironment),
                                               mRoot / (aName + ".out"), mRoot / (aName + ".err")));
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

}  // namespace
