// Base64 with the standard alphabet (A-Z a-z 0-9 + /) and "=" padding.
// Decoding skips blanks, tabs, CR and LF; it rejects any other character outside the alphabet, a length
// that is not a multiple of 4, and "=" anywhere but the last one or two places.
#pragma once

#include <stddef.h>
#include <string.h>

#include <string>

#include "yrCString.h"

// Encoded text of aSize bytes.
yrCString yrBase64_Encode(const void* aData, size_t aSize);
// Decoded bytes into aData (replaced); false on bad input (aData then empty).
bool yrBase64_Decode(const char* aText, size_t aLength, std::string& aData);
inline bool yrBase64_Decode(const char* aText, std::string& aData) {
  return yrBase64_Decode(aText, aText != nullptr ? strlen(aText) : 0, aData);
}
