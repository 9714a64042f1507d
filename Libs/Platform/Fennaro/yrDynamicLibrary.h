// Shared libraries opened at run time.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Opens a library with every symbol bound at once and kept private to it. Null on failure; when
// anErrorText is given it receives the loader's message (valid until the next call on this thread).
void* yrDynamicLibrary_Open(const char* aPath, const char** anErrorText);
void yrDynamicLibrary_Close(void* aLibrary);
// Address of an exported name, or null.
void* yrDynamicLibrary_GetSymbol(void* aLibrary, const char* aName);

#ifdef __cplusplus
}
#endif
