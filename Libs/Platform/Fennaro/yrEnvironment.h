// Process environment variables.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Sets (overwrites) a variable. 0 on success, -1 on failure (bad name, no memory).
int yrEnvironment_Set(const char* aName, const char* aValue);
// Removes a variable. 0 on success, -1 on failure.
int yrEnvironment_Unset(const char* aName);
// Value or null. The pointer is only valid until the environment changes: copy it.
const char* yrEnvironment_Get(const char* aName);

#ifdef __cplusplus
}
#endif
