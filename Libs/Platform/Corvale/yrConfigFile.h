// Plain C functions over a single ini file (same syntax and option rules as yrConfig), for side files
// that live beside media files. The file is read from and saved to one path.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct yrConfigFile yrConfigFile;

// Opens aPath (a missing file gives an empty one that Save creates). Null only for a null/empty path.
yrConfigFile* yrConfigFile_New(const char* aPath);
void yrConfigFile_Delete(yrConfigFile* aFile);  // null is fine

uint32_t yrConfigFile_GetKeyCount(yrConfigFile* aFile, const char* aSection);
// Malloc'd key name at a position (free() it); null beyond the end.
char* yrConfigFile_GetKeyName(yrConfigFile* aFile, const char* aSection, uint32_t anIndex);
// Malloc'd value (free() it); a copy of aDefault when missing (null when aDefault is null).
char* yrConfigFile_GetString(yrConfigFile* aFile, const char* aSection, const char* aKey, const char* aDefault);
int yrConfigFile_SetString(yrConfigFile* aFile, const char* aSection, const char* aKey, const char* aValue);
int yrConfigFile_RemoveKey(yrConfigFile* aFile, const char* aSection, const char* aKey);
// 1 on success (written through a temporary file and renamed).
int yrConfigFile_Save(yrConfigFile* aFile);

#ifdef __cplusplus
}
#endif
