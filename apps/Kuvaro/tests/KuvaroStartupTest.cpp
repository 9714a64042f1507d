// The console program when it cannot start, run as a real process: a configuration it cannot load, and a
// message bus it cannot open. Inside the private network namespace, since the bus case makes a network
// namespace of its own ("unshare --net": its loop-back interface is down).
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& aPath) {
  std::ifstream theFile(aPath);
  std::stringstream theText;
  theText << theFile.rdbuf();
  return theText.str();
}

// A shell word for the path.
std::string Quoted(const fs::path& aPath) {
  std::string theWord = "'";
  for (char c : aPath.string()) theWord += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return theWord + "'";
}

class KuvaroStartupTest : public ::testing::Test {
protected:
  void SetUp() override {
    mRoot = fs::temp_directory_path() / ("KuvaroStartupTest." + std::to_string(getpid()));
    fs::remove_all(mRoot);
    fs::create_directories(mRoot / "ro");
    fs::create_directories(mRoot / "rw");
    std::ofstream(mRoot / "file") << "not a directory\n";
  }
  void TearDown() override { fs::remove_all(mRoot); }

  void WritePathFile(const std::string& aText) { std::ofstream(mRoot / "ConfigPath.ini") << aText; }
  std::string Paths(const fs::path& aReadOnly, const fs::path& aReadWrite) const {
    return "[Paths]\nReadOnly=" + aReadOnly.string() + "\nReadWrite=" + aReadWrite.string() +
           "\n\n[MBus]\nBrand=kst" + std::to_string(getpid()) + "\n";
  }

  // Runs the console with nothing on its input, under aWrapper (a command line that ends by executing the
  // program), bounded by a time-out; its exit code as the shell sees it (124: it did not end in time).
  int Run(const std::string& aWrapper) {
    const std::string theCommand = "env -u XDG_RUNTIME_DIR YR_CONFIG_PATH_FILE=" + Quoted(mRoot / "ConfigPath.ini") +
                                   " YR_LOG_LEVEL=3 timeout 60 " + aWrapper + " " + Quoted(KUVARO_PATH) +
                                   " </dev/null >" + Quoted(mRoot / "out") + " 2>" + Quoted(mRoot / "err");
    const int theStatus = system(theCommand.c_str());
    return WIFEXITED(theStatus) ? WEXITSTATUS(theStatus) : -1;
  }

  fs::path mRoot;
};

TEST_F(KuvaroStartupTest, StartUpFailuresAreSaidAndEndTheConsole) {
  struct Case {
    const char* mName;
    std::string mPathFile;  // empty: none written
    const char* mWrapper;
    bool mfConfiguration;  // the configuration is what failed
  };
  const Case kCases[] = {
      {"no ConfigPath.ini", "", "", true},
      {"ConfigPath.ini without [Paths]", "[MBus]\nBrand=kst\n", "", true},
      {"read-only directory missing", Paths(mRoot / "missing", mRoot / "rw"), "", true},
      {"read-write directory that cannot be made", Paths(mRoot / "ro", mRoot / "file" / "rw"), "", true},
      {"message bus that cannot be opened", Paths(mRoot / "ro", mRoot / "rw"), "unshare --net", false},
  };
  for (const Case& theCase : kCases) {
    SCOPED_TRACE(theCase.mName);
    fs::remove(mRoot / "ConfigPath.ini");
    if (!theCase.mPathFile.empty()) WritePathFile(theCase.mPathFile);
    const int theExit = Run(theCase.mWrapper);
    const std::string theOut = ReadFile(mRoot / "out");
    const std::string theErr = ReadFile(mRoot / "err");
    EXPECT_EQ(1, theExit) << theErr;
    const std::string theExpected = std::string(theCase.mfConfiguration ? "DMS_INIT: Unable to load configuration file\n"
                                                                        : "") +
                                    "Unable to start console DMS manager\n";
    EXPECT_EQ(theExpected, theOut) << theErr;
  }
}

}  // namespace
