// Facts about the host the program runs on.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// The host's name, NUL-terminated and cut to fit aLength bytes. 0 on success; -1 when the system gives
// none (aBuffer then holds "").
int yrHost_GetName(char* aBuffer, size_t aLength);
// The operating system's release (e.g. "6.1.0"), the same way.
int yrHost_GetSystemVersion(char* aBuffer, size_t aLength);
// The ID of the running process.
unsigned long yrHost_GetProcessID(void);
// How many processors this process may use (at least 1): those it may run on (affinity), within the CPU quota
// of its control group (cgroup v2 cpu.max, v1 cpu.cfs_quota_us over cpu.cfs_period_us), rounded up.
unsigned yrHost_GetProcessorCount(void);
// The machine's memory in bytes; 0 when the system does not say.
unsigned long long yrHost_GetMemorySize(void);

// What bounds the memory a process may use.
enum yrHostMemoryBound {
  yrHostMemory_Unknown = 0,       // nothing says
  yrHostMemory_Machine = 1,       // the machine's memory
  yrHostMemory_Group = 2,         // its memory group's limit
  yrHostMemory_AddressSpace = 3,  // what its address-space limit (RLIMIT_AS) leaves beside what it has mapped
};
// The memory this process may use, in bytes: the smallest of the machine's memory, the limit of its memory group
// (cgroup v2 memory.max, v1 memory.limit_in_bytes, of its own group or a group above it) and what RLIMIT_AS leaves;
// 0 when none is known. *aBound (may be null) says which one it is.
unsigned long long yrHost_GetMemoryLimit(int* aBound);

// The same facts read from a tree of files rooted at aRoot ("" for this system's own /proc and /sys), the
// process's groups found through <aRoot>/proc/self/cgroup and <aRoot>/proc/self/mountinfo: the memory group's
// limit in bytes, 0 when it has none ("max", or v1's "no limit" of nearly 2^63)...
unsigned long long yrHost_GetGroupMemoryLimit(const char* aRoot);
// ...and the processors its CPU quota gives, rounded up; 0 when it has none.
unsigned yrHost_GetGroupProcessorQuota(const char* aRoot);

#ifdef __cplusplus
}
#endif
