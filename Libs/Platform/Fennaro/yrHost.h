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

#ifdef __cplusplus
}
#endif
