/*
 * Puts null checks and plain results around the system loader. Each successful Open holds one
 * counted reference, which one Close gives back; addresses from GetSymbol are good only while the
 * library stays loaded.
 */
#include "yrDynamicLibrary.h"

#include <dlfcn.h>

void* yrDynamicLibrary_Open(const char* aPath, const char** anErrorText) {
  if (anErrorText != nullptr) *anErrorText = nullptr;
  if (aPath == nullptr || aPath[0] == '\0') {
    if (anErrorText != nullptr) *anErrorText = "empty library path";
    return nullptr;
  }
  // Drops an older error, so the text fetched below belongs to this dlopen.
  dlerror();
  void* theLibrary = dlopen(aPath, RTLD_NOW | RTLD_LOCAL);
  if (theLibrary == nullptr && anErrorText != nullptr) {
    const char* theError = dlerror();
    *anErrorText = theError != nullptr ? theError : "unknown loader error";
  }
  return theLibrary;
}

void yrDynamicLibrary_Close(void* aLibrary) {
  if (aLibrary != nullptr) dlclose(aLibrary);
}

void* yrDynamicLibrary_GetSymbol(void* aLibrary, const char* aName) {
  if (aLibrary == nullptr || aName == nullptr) return nullptr;
  return dlsym(aLibrary, aName);
}


int yrDynamicLibrary_KeepLoaded(const void* anAddress) {
  Dl_info theLibrary;
  // dladdr gives the file name of the library around the address. RTLD_NOLOAD below then finds the
  // copy already in memory and loads nothing new.
  if (anAddress == nullptr || dladdr(anAddress, &theLibrary) == 0 || theLibrary.dli_fname == nullptr) return 0;
  // The reference taken here is never given back.
  return dlopen(theLibrary.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr ? 1 : 0;
}
