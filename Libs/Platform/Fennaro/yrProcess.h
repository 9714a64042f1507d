// Launching a program from a library that must not disturb its host: no shell, no inherited
// descriptors, no terminal, no SIGCHLD handler. Each launched child gets a waiter thread that reaps it
// (waitpid on that PID only) and logs how it ended.
#pragma once

#include <stdint.h>

// Whether aPath names a regular file this process may execute.
bool yrProcess_IsExecutable(const char* aPath);

// Starts aPath with the arguments of anArgs split at blanks (no quoting, no shell; null or "" gives
// none; the program name is aPath), in a session of its own (setsid), stdin from /dev/null, stdout and
// stderr shared, descriptors from 3 closed, working directory and environment inherited.
// 0 with *aPID set; -1 when it cannot be started (also when the exec itself fails).
int yrProcess_Launch(const char* aPath, const char* anArgs, int* aPID);

// Waits up to aTimeOutMs for the waiter to reap aPID (launched here); true with *aStatus the wait status
// (see <sys/wait.h>). Each ended child is reported once; false for an unknown PID or on time-out.
bool yrProcess_WaitForExit(int aPID, uint32_t aTimeOutMs, int* aStatus);
