// Process-wide helpers of a server program: sockets and loggers, the helper lock, and the signals.
//
// SIGTERM, SIGINT and SIGUSR1 ask the program to quit: the handler only records the signal; the
// helper's own thread ("AppSignals") then logs it and calls the application callback with message 0
// outside signal context, so the callback may lock and log. SIGSEGV, SIGILL, SIGBUS and SIGABRT log
// a back-trace and end the process through the default action. SIGPIPE is ignored.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Message of the application callback: the user asked the program to quit.
#define kApplicationHelper_MessageQuit 0

typedef void (*ApplicationHelper_Callback)(int aMessage, void* aUserData);

// Sets everything up. 0 on success; -1 when the helper is already set up (reported as an assertion)
// or the signal thread cannot start.
int ApplicationHelper_Init(ApplicationHelper_Callback aCallback, void* aCallbackUserData, const char* aName);
// Quit signals are ignored from here on; the lock and the callback go away.
void ApplicationHelper_Close(void);
// The helper lock (re-entrant); it serialises the quit request against the program's own teardown.
void ApplicationHelper_Lock(void);
void ApplicationHelper_Unlock(void);
// Nothing blocks the program's ports on this platform.
int ApplicationHelper_FireWallIsBlocking(void);
// There is no window to raise on this platform.
void ApplicationHelper_BringOtherProcessToForeground(void);

#ifdef __cplusplus
}
#endif
