// Helpers of the fuzz targets: quiet logs, a broken invariant counted as a finding, and the input as
// text, as pieces, or as a file.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "yrLog.h"

namespace fuzz {

// Log records are dropped: formatting thousands of them a second would be most of the work. With
// DMS_FUZZ_LOGS set they are kept (to see what the code made of one input).
inline void Quiet() {
  static bool sfDone = false;
  if (sfDone) return;
  sfDone = true;
  if (getenv("DMS_FUZZ_LOGS") != nullptr) return;
  yrLog_SetSink([](int, int, const char*, int, const char*, void*) {}, nullptr);
}

// An assertion of the code under test is a finding like a crash: the invariant was broken by input.
class AssertWatch {
public:
  AssertWatch() : mCount(yrAssert_GetCount()) {}
  ~AssertWatch() {
    if (yrAssert_GetCount() != mCount) {
      fprintf(stderr, "fuzz: an assertion of the code under test failed on this input\n");
      abort();
    }
  }

private:
  unsigned mCount;
};

inline std::string Text(const uint8_t* aData, size_t aSize) {
  return std::string(reinterpret_cast<const char*>(aData), aSize);
}

// The input cut at every occurrence of aSeparator (at most aMax pieces, the last takes the rest).
inline std::vector<std::string> Split(const std::string& aText, const std::string& aSeparator, size_t aMax) {
  std::vector<std::string> thePieces;
  size_t theStart = 0;
  while (thePieces.size() + 1 < aMax) {
    const size_t theEnd = aText.find(aSeparator, theStart);
    if (theEnd == std::string::npos) break;
    thePieces.push_back(aText.substr(theStart, theEnd - theStart));
    theStart = theEnd + aSeparator.size();
  }
  thePieces.push_back(aText.substr(theStart));
  return thePieces;
}

// A private folder of the process (made once) for targets whose parser reads a file by path.
inline const std::string& Folder() {
  static std::string sFolder = [] {
    char theTemplate[] = "/tmp/dms-fuzz-XXXXXX";
    const char* theMade = mkdtemp(theTemplate);
    if (theMade == nullptr) abort();
    std::string theFolder(theMade);
    // Removed at exit when empty of sub-folders; the files are overwritten input after input.
    static std::string sRemove = theFolder;
    atexit([] { std::string theCommand = "rm -rf '" + sRemove + "'"; if (system(theCommand.c_str()) != 0) {} });
    return theFolder;
  }();
  return sFolder;
}

inline void WriteFile(const std::string& aPath, const void* aData, size_t aSize) {
  FILE* theFile = fopen(aPath.c_str(), "wb");
  if (theFile == nullptr) abort();
  if (aSize > 0 && fwrite(aData, 1, aSize, theFile) != aSize) abort();
  fclose(theFile);
}

}  // namespace fuzz
