// UTF-8 checks and repair for text that comes from outside (clients, the bus, the admin pages).
// Repair replaces each ill-formed part with U+FFFD: every byte that cannot start a sequence, and the
// longest start of a sequence that breaks off (a cut, an overlong form, a surrogate, a code point
// beyond U+10FFFF), so that "\xE2\x82" gives one U+FFFD and "\xC0\xAF" two.
#pragma once

#include <stddef.h>
#include <string.h>

#include "yrCString.h"

enum : unsigned {
  // Also the characters XML 1.0 refuses in a document: C0 controls other than tab, line feed and
  // carriage return (NUL included), U+FFFE and U+FFFF.
  kyrUTF8_XMLText = 1u,
};

// Whether aLength bytes are well-formed UTF-8 (and, with kyrUTF8_XMLText, hold only XML characters).
bool yrUTF8_IsValid(const char* aText, size_t aLength, unsigned aFlags = 0);
inline bool yrUTF8_IsValid(const char* aText, unsigned aFlags = 0) {
  return yrUTF8_IsValid(aText, aText != nullptr ? strlen(aText) : 0, aFlags);
}

// aLength bytes as well-formed UTF-8: valid text unchanged, each ill-formed part one U+FFFD.
yrCString yrUTF8_MakeValid(const char* aText, size_t aLength, unsigned aFlags = 0);
inline yrCString yrUTF8_MakeValid(const char* aText, unsigned aFlags = 0) {
  return yrUTF8_MakeValid(aText, aText != nullptr ? strlen(aText) : 0, aFlags);
}
