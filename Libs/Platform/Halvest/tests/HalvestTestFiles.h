// Whole files as bytes, for the parser and thumbnail tests.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

inline std::string ReadFile(const std::string& aPath) {
  std::ifstream theFile(aPath, std::ios::binary);
  std::stringstream theText;
  theText << theFile.rdbuf();
  return theText.str();
}
