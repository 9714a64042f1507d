// The allocator's policy for large blocks: once set, a large block freed by any thread goes back to the
// system, whatever larger blocks came before it.
#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "yrMemory.h"

namespace {

// Resident bytes of this process.
long long Resident() {
  std::ifstream theStatm("/proc/self/statm");
  long long theSize = 0, theResident = 0;
  theStatm >> theSize >> theResident;
  return theResident * sysconf(_SC_PAGESIZE);
}

TEST(yrMemory, LargeBlocksGoBackToTheSystem) {
  if (!yrMemory_GiveBackLargeBlocks(4u << 20)) {
    // A sanitizer's allocator keeps freed blocks aside on purpose, whatever the setting: nothing to measure.
    SUCCEED() << "the allocator does not take the setting";
    return;
  }
  const long long theBefore = Resident();
  // As a picture's decoding on a request thread: a large buffer, then smaller ones of several MB.
  std::thread theThread([] {
    for (size_t theSize : {48u << 20, 12u << 20, 6u << 20}) {
      char* theBlock = static_cast<char*>(yrMalloc(theSize));
      ASSERT_NE(nullptr, theBlock);
      memset(theBlock, 1, theSize);
      yrFree(theBlock);
    }
  });
  theThread.join();
  EXPECT_LT(Resident() - theBefore, 4ll << 20);
}

}  // namespace
