// The thumbnail generator alone over a folder of pictures: every picture's JPEG thumbnail (160 x 160 box, as a
// grid asks) made by 1 thread, then by N threads at once through the generator's gate; wall time, the most made at
// once and the process's peak memory for each. Shows what the generator does with threads to run it, whatever
// the server's request threads.
// Usage: ThumbnailBench DIR [--memory MB] [THREADS...]   (default threads: 1 6; --memory: the gate's budget instead of
// this machine's, as on a smaller device)
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchPeakRSS.h"
#include "FreeImageThumbnailGenerator.h"
#include "yrFile.h"
#include "yrMemory.h"

namespace {

std::vector<std::string> Pictures(const std::string& aDir) {
  std::vector<std::string> thePaths;
  if (DIR* theDir = opendir(aDir.c_str())) {
    while (dirent* theEntry = readdir(theDir)) {
      const std::string theName = theEntry->d_name;
      if (theName[0] != '.') thePaths.push_back(aDir + "/" + theName);
    }
    closedir(theDir);
  }
  std::sort(thePaths.begin(), thePaths.end());
  return thePaths;
}

const char* MimeTypeOf(const std::string& aPath) {
  std::string theExtension = aPath.substr(aPath.rfind('.') + 1);
  for (char& c : theExtension) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return theExtension == "png" ? "image/png" : (theExtension == "gif" ? "image/gif" : "image/jpeg");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: ThumbnailBench DIR [--memory MB] [THREADS...]\n");
    return 2;
  }
  const std::vector<std::string> thePictures = Pictures(argv[1]);
  ThumbnailGate::Limits theLimits = ThumbnailGate::HostLimits();
  std::vector<unsigned> theThreadCounts;
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) == "--memory" && i + 1 < argc)
      theLimits.mBytes = strtoull(argv[++i], nullptr, 10) << 20;
    else
      theThreadCounts.push_back(static_cast<unsigned>(atoi(argv[i])));
  }
  if (theThreadCounts.empty()) theThreadCounts = {1, 6};
  yrMemory_GiveBackLargeBlocks(4u << 20);  // as the server program does
  FreeImageThumbnailGenerator theGenerator(theLimits);
  printf("%zu pictures; gate: %u at once, %llu MB\n", thePictures.size(), theGenerator.GetGate().GetLimits().mCount,
         static_cast<unsigned long long>(theGenerator.GetGate().GetLimits().mBytes >> 20));
  const std::string theOut = "/tmp/thumbnail-bench-" + std::to_string(getpid());
  for (unsigned theThreads : theThreadCounts) {
    std::atomic<size_t> theNext(0), theFailed(0);
    std::atomic<uint32_t> theMost(0);
    const auto theStart = std::chrono::steady_clock::now();
    std::vector<std::thread> theWorkers;
    for (unsigned t = 0; t < theThreads; ++t) {
      theWorkers.emplace_back([&, t] {
        const std::string thePath = theOut + "-" + std::to_string(t);
        for (size_t i; (i = theNext++) < thePictures.size();) {
          yrFileThumbnailSource theSource(MimeTypeOf(thePictures[i]), yrPathName(thePictures[i].c_str()));
          ThumbnailInfo theInfo;
          theInfo.mThumbnailID = kThumbnailJPEG;
          theInfo.mWidthMax = theInfo.mHeightMax = 160;
          yrFile::Delete(thePath.c_str());
          yrFile theFile;
          if (!theFile.Create(thePath.c_str()) || !theFile.Open(thePath.c_str(), yrFile::kOpenRead | yrFile::kOpenWrite) ||
              !theGenerator.BuildThumbnail(&theInfo, &theSource, &theFile))
            ++theFailed;
          uint32_t theInside = theGenerator.GetGate().GetInside(), theSeen = theMost;
          while (theInside > theSeen && !theMost.compare_exchange_weak(theSeen, theInside)) {
          }
        }
        yrFile::Delete(thePath.c_str());
      });
    }
    for (std::thread& theWorker : theWorkers) theWorker.join();
    const double theSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - theStart).count();
    printf("%u thread%s: %.2f s (%.1f ms a picture), %zu failed, peak RSS %.0f MB\n", theThreads, theThreads == 1 ? "" : "s",
           theSeconds, 1000.0 * theSeconds / thePictures.size(), theFailed.load(), PeakRSSKiB() / 1024.0);
  }
  return 0;
}
