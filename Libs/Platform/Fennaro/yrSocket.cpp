#include "yrSocket.h"

#include <atomic>

#include "yrLog.h"

namespace {
std::atomic<int> sInitCount{0};
std::atomic<int> sfFailInit{0};
}  // namespace

int yrSocket_Init(void) {
  if (sfFailInit.load() != 0) {
    yrLogError(0, "yrSocket_Init: socket layer start-up failed\n");
    return -1;
  }
  sInitCount.fetch_add(1);
  return 0;
}

void yrSocket_Uninit(void) {
  int theCount = sInitCount.load();
  // Never below zero: an extra Uninit is a caller's slip, not worth a negative count.
  while (theCount > 0 && !sInitCount.compare_exchange_weak(theCount, theCount - 1)) {
  }
}

int yrSocket_GetInitCount(void) { return sInitCount.load(); }

void yrSocket_SetInitFailureForTest(int afFail) { sfFailInit.store(afFail != 0 ? 1 : 0); }
