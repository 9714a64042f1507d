// What the end user sees outside the log.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The program's display name: the name set with yrUI_SetApplicationDisplayName, else the file name of
// argv[0] as the command-line parser saw it, else "application". Valid until the name changes.
const char* yrUI_GetApplicationDisplayName(void);
void yrUI_SetApplicationDisplayName(const char* aName);
// Used by the command-line parser: the default name from argv[0] (directory dropped).
void yrUI_SetDefaultApplicationName(const char* anArgv0);

// Shows a message to the person running the program. A console program has no window: it prints
// "<title>: <text>" as one line on stderr.
void yrUI_DisplayToEndUser(const char* aTitle, const char* aText);

#ifdef __cplusplus
}
#endif
