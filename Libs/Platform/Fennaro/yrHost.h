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
// How many processors this process may run on (at least 1).
unsigned yrHost_GetProcessorCount(void);
// The machine's memory in bytes; 0 when the system does not say.
unsigned long long yrHost_GetMemorySize(void);

#ifdef __cplusplus
}
#endif
