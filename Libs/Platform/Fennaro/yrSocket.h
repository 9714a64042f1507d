// Socket layer start and stop. Counted: every successful Init needs one Uninit.
// On this platform nothing has to be started; the call exists so that callers handle a failure
// (tests force one with yrSocket_SetInitFailureForTest).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// 0 on success, a negative value on failure.
int yrSocket_Init(void);
void yrSocket_Uninit(void);
// Number of Init calls not yet matched by Uninit.
int yrSocket_GetInitCount(void);

// Test hook: while set non-zero, yrSocket_Init fails (returns -1 and counts nothing).
void yrSocket_SetInitFailureForTest(int afFail);

#ifdef __cplusplus
}
#endif
