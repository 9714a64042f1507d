// Platform names for shared libraries.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// ".so" here.
const char* yrPlatform_GetLibraryExtension(void);
// Suffix that debug or release builds add to library names before the extension; "" here (none).
const char* yrPlatform_GetLibrarySuffix(void);

#ifdef __cplusplus
}
#endif
