// UPnP utilities: small helpers shared by the device stack and the core.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#include "yrCString.h"

class yrConfig;

extern "C" {
#endif

// A setting outside minimum..maximum falls back to its default rather than being clamped,
// so a mistyped value behaves like an absent one.
unsigned UPnPUtil_CheckRange(unsigned value, unsigned defaultValue, unsigned minimum, unsigned maximum);

// A new random UUID "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (lower case, malloc'd; free() it), for UDNs
// and subscription IDs.
char* UPnPUtil_NewUUID(void);

#ifdef __cplusplus
}

// Replaces the %field% markers of a configured text: %hostname% (the host's name) and %osversion%
// (the operating system's release). Other markers, and "%%", are left to the base substitution's rules
// (kept as written, one '%').
yrCString UPnPUtil_Substitute(const char* aText);

// A text setting: the configured value (blanks trimmed) or aDefault when absent or empty, with its
// fields replaced when afSubstitute, then cut to at most aMaxLength bytes without splitting a UTF-8
// character (aMaxLength 0: no limit).
yrCString UPnPUtil_GetConfigString(yrConfig* aConfig, const char* aSection, const char* aKey, const char* aDefault,
                                   size_t aMaxLength, bool afSubstitute = true);
// A number setting checked with UPnPUtil_CheckRange (absent or unreadable: the default).
uint32_t UPnPUtil_GetConfigUInt32(yrConfig* aConfig, const char* aSection, const char* aKey, uint32_t aDefault,
                                  uint32_t aMinimum, uint32_t aMaximum);
bool UPnPUtil_GetConfigOption(yrConfig* aConfig, const char* aSection, const char* aKey, bool afDefault);
// Cuts aText to at most aMaxLength bytes, backing off to the start of a UTF-8 character.
void UPnPUtil_CutUTF8(yrCString& aText, size_t aMaxLength);
#endif
