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
// Keeps the loaded library that holds this address (a function of it) in the process until it ends: later
// closes leave it loaded. For libraries that cannot be unloaded and loaded again. False when no loaded
// library holds the address.
int yrDynamicLibrary_KeepLoaded(const void* anAddress);

#ifdef __cplusplus
}
#endif
