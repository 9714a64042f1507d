// What the database tests share: a fresh folder per test and reading one value back.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "TamarelDataBase.h"

// <temp>/<aPrefix>-<running test's name>-<process>, emptied: every test starts from nothing, and the
// same test run at the same time from another build (or ctest -j) has a folder of its own.
inline std::filesystem::path FreshTestFolder(const std::string& aPrefix) {
  const std::filesystem::path theDir =
      std::filesystem::temp_directory_path() /
      (aPrefix + "-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
       std::to_string(getpid()));
  std::filesystem::remove_all(theDir);
  return theDir;
}

// The first column of the first row of aSQL, as text.
inline std::string QueryText(TamarelDataBase* aDB, const char* aSQL) {
  yrCString theText;
  aDB->GetStringAt(&theText, 0, "%s", aSQL);
  return theText.str();
}
