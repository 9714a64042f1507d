// Back-traces for fault reports.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Writes the call stack of the calling thread to stderr (where the log goes), one frame a line,
// preceded by "Back-trace:". Usable inside a fault-signal handler: it takes no lock and does not
// allocate (the unwinder is loaded when the library starts).
void yrDebug_BackTraceCurrent(void);
// The same to another file descriptor.
void yrDebug_BackTraceToFd(int aFd);

#ifdef __cplusplus
}
#endif
