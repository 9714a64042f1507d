// Settings obfuscation: stored text = Base64(RC4(text, key)). Kept for compatibility with existing
// settings files; the fixed key makes it obfuscation only, not secrecy.
#pragma once

#include "yrCString.h"

#define kyrObfuscate_Key "Pelq surfaceXZ"

yrCString yrObfuscate_Encode(const char* aText, const char* aKey = kyrObfuscate_Key);
// False (aText emptied) when aStored is not valid Base64 or decodes to text holding a 0 byte.
bool yrObfuscate_Decode(const char* aStored, yrCString& aText, const char* aKey = kyrObfuscate_Key);
