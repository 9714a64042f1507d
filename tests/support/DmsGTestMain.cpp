// The main of a GoogleTest program that ctest runs as one test (inside the namespace runner). ctest sees only
// its exit code: a program whose cases passed but some of which were skipped ends with 77, which ctest counts
// as skipped, so that a skipped case never reads as passed. A failure stays a failure.
#include <gtest/gtest.h>

namespace {
constexpr int kExitSkipped = 77;
}

int main(int anArgc, char** anArgv) {
  testing::InitGoogleTest(&anArgc, anArgv);
  const int theResult = RUN_ALL_TESTS();
  if (theResult == 0 && testing::UnitTest::GetInstance()->skipped_test_count() > 0) return kExitSkipped;
  return theResult;
}
