// Clocks and sleeping. All times are 64-bit.
//   Monotonic: never jumps; for time-outs and durations (origin is arbitrary).
//   Wall: real time since 1970-01-01 UTC; for time stamps shown to people or stored.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint64_t yrClock_GetMonotonicMs(void);
uint64_t yrClock_GetMonotonicUs(void);
uint64_t yrClock_GetWallMs(void);
uint64_t yrClock_GetWallUs(void);
// Wall clock in whole seconds since 1970 (64-bit).
int64_t yrClock_GetWallSeconds(void);

// Sleeps at least the given time (restarted after signal interruptions).
void yrClock_SleepMs(uint32_t aMs);
void yrClock_SleepUs(uint64_t aUs);

#ifdef __cplusplus
}
#endif
