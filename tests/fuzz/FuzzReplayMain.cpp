// Runs a fuzz target over files once, without libFuzzer: every argument is a file, or a folder whose
// files (not its sub-folders) are fed one by one. The normal and the sanitized builds link each target
// with this, so the seed corpus and every kept finding are replayed by ctest.
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize);
extern "C" int LLVMFuzzerInitialize(int* anArgc, char*** anArgv) __attribute__((weak));

namespace {

bool IsFolder(const std::string& aPath) {
  struct stat theStat;
  return stat(aPath.c_str(), &theStat) == 0 && S_ISDIR(theStat.st_mode);
}

std::vector<std::string> FilesOf(const std::string& aPath) {
  std::vector<std::string> theFiles;
  if (!IsFolder(aPath)) {
    theFiles.push_back(aPath);
    return theFiles;
  }
  if (DIR* theFolder = opendir(aPath.c_str())) {
    while (dirent* theEntry = readdir(theFolder)) {
      if (theEntry->d_name[0] == '.') continue;
      const std::string theFile = aPath + "/" + theEntry->d_name;
      if (!IsFolder(theFile)) theFiles.push_back(theFile);
    }
    closedir(theFolder);
  }
  std::sort(theFiles.begin(), theFiles.end());
  return theFiles;
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  size_t theCount = 0;
  double theSlowest = 0;
  std::string theSlowestName;
  for (int i = 1; i < argc; ++i) {
    for (const std::string& theFile : FilesOf(argv[i])) {
      std::ifstream theStream(theFile, std::ios::binary);
      if (!theStream) {
        fprintf(stderr, "cannot read %s\n", theFile.c_str());
        return 1;
      }
      const std::vector<uint8_t> theBytes((std::istreambuf_iterator<char>(theStream)), std::istreambuf_iterator<char>());
      const auto theStart = std::chrono::steady_clock::now();
      // A copy of exactly the file's size, so that a read past the end is seen by the sanitizers.
      std::vector<uint8_t> theInput(theBytes);
      static uint8_t theNothing = 0;
      LLVMFuzzerTestOneInput(theInput.empty() ? &theNothing : theInput.data(), theInput.size());
      const double theSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - theStart).count();
      if (theSeconds > theSlowest) {
        theSlowest = theSeconds;
        theSlowestName = theFile;
      }
      ++theCount;
    }
  }
  if (theCount == 0) {
    fprintf(stderr, "no input found\n");
    return 1;
  }
  printf("%zu inputs replayed; slowest %.3f s (%s)\n", theCount, theSlowest, theSlowestName.c_str());
  return 0;
}
