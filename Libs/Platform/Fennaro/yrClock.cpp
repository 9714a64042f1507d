/*
 * Reads the system clocks in microseconds and derives ms and seconds by whole division, so those
 * round down.
 */
#include "yrClock.h"

#include <errno.h>
#include <time.h>

namespace {

uint64_t ReadUs(clockid_t aClock) {
  struct timespec theTime {};
  clock_gettime(aClock, &theTime);
  // For example, 2 s and 5000999 ns give 2005000 us.
  return static_cast<uint64_t>(theTime.tv_sec) * 1000000u + static_cast<uint64_t>(theTime.tv_nsec) / 1000u;
}

}  // namespace

uint64_t yrClock_GetMonotonicUs(void) { return ReadUs(CLOCK_MONOTONIC); }
uint64_t yrClock_GetMonotonicMs(void) { return yrClock_GetMonotonicUs() / 1000u; }
uint64_t yrClock_GetWallUs(void) { return ReadUs(CLOCK_REALTIME); }
uint64_t yrClock_GetWallMs(void) { return yrClock_GetWallUs() / 1000u; }
int64_t yrClock_GetWallSeconds(void) { return static_cast<int64_t>(yrClock_GetWallUs() / 1000000u); }

void yrClock_SleepUs(uint64_t aUs) {
  struct timespec theDelay {};
  // Split in two because nanosleep refuses a tv_nsec of a full second or more: 2500000 us become 2
  // s and 500000000 ns.
  theDelay.tv_sec = static_cast<time_t>(aUs / 1000000u);
  theDelay.tv_nsec = static_cast<long>((aUs % 1000000u) * 1000u);
  // A signal interrupts nanosleep; go on with what is left so the caller gets the full delay.
  while (nanosleep(&theDelay, &theDelay) != 0 && errno == EINTR) {
  }
}

// Widened before multiplying, as 32 bits would overflow above 4294967 ms, about 71 minutes.
void yrClock_SleepMs(uint32_t aMs) { yrClock_SleepUs(static_cast<uint64_t>(aMs) * 1000u); }
