// Temporary configuration trees for the server tests: a read-only and a read-write directory and a
// path file "ConfigPath.ini" that YR_CONFIG_PATH_FILE points at.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "yrConfigConfig.h"
#include "yrEnvironment.h"

// Builds a directory tree of its own under the system's temporary directory for the running test,
// points the configuration variable at the path file in it, and undoes both on destruction. Each
// path is derived from the one root, so the constructor sets that before it uses them. The
// variable belongs to the whole process, so two of these objects must not live at once: the first
// to go would unset it for the other.
class ServerTestFiles {
public:
  ServerTestFiles() {
    // Null outside a running test, so the object must be made within one, for example as a fixture
    // member.
    const ::testing::TestInfo* theInfo = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string theName = std::string(theInfo->test_suite_name()) + "-" + theInfo->name();
    // Parameterized tests have slashes in their names: "Rows/Table" with "Browse/Off" becomes
    // "Rows_Table-Browse_Off", a single directory level that the destructor can remove whole.
    for (char& c : theName)
      if (c == '/') c = '_';
    // A random part keeps parallel runs (normal and sanitizer builds) apart.
    std::random_device theRandom;
    mRoot = std::filesystem::temp_directory_path() / ("dms-" + theName + "-" + std::to_string(theRandom()));
    std::filesystem::remove_all(mRoot);
    std::filesystem::create_directories(ReadOnly());
    std::filesystem::create_directories(ReadWrite());
    WritePathFile("abc");
    yrEnvironment_Set(kyrConfigConfig_EnvVar, PathFile().c_str());
  }
  ~ServerTestFiles() {
    yrEnvironment_Unset(kyrConfigConfig_EnvVar);
    std::filesystem::remove_all(mRoot);
  }

  std::filesystem::path ReadOnly() const { return mRoot / "ro"; }
  std::filesystem::path ReadWrite() const { return mRoot / "rw"; }
  std::filesystem::path PathFile() const { return mRoot / "ConfigPath.ini"; }

  void WritePathFile(const std::string& aBrand) const {
    std::ofstream(PathFile()) << "[Paths]\nReadOnly=ro\nReadWrite=rw\n[MBus]\nBrand=" << aBrand << "\n";
  }
  void WriteReadOnly(const char* aFile, const std::string& aText) const { std::ofstream(ReadOnly() / aFile) << aText; }
  void WriteReadWrite(const char* aFile, const std::string& aText) const { std::ofstream(ReadWrite() / aFile) << aText; }
  // A missing file reads as an empty string, the same as an empty one.
  std::string ReadReadWrite(const char* aFile) const {
    std::ifstream theFile(ReadWrite() / aFile);
    std::stringstream theText;
    theText << theFile.rdbuf();
    return theText.str();
  }

private:
  std::filesystem::path mRoot;
};
