// Platform names for shared libraries.
#include "yrPlatform.h"

extern "C" {
const char* yrPlatform_GetLibraryExtension(void) { return ".so"; }
const char* yrPlatform_GetLibrarySuffix(void) { return ""; }
}
