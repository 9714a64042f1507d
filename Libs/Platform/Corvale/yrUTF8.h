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

constexpr char kyrUTF8_Replacement[] = "\xEF\xBF\xBD";  // U+FFFD, 3 bytes

// The character that starts at p with a byte above 0x7F: its length when it is well-formed (and, with
// kyrUTF8_XMLText, neither U+FFFE nor U+FFFF), else 0 and *aBad the length of the ill-formed part (at least
// 1). At most aRoom bytes are read, and none after a byte that cannot go on the character (so never past a
// NUL). The XML escape of the UPnP stack layer runs this on every byte above 0x7F of every answer.
inline size_t yrUTF8_CharacterAt(const char* p, size_t aRoom, unsigned aFlags, size_t* aBad) {
  const unsigned char c = static_cast<unsigned char>(p[0]);
  size_t theLength = 0;
  unsigned char theLow = 0x80, theHigh = 0xBF;  // the second byte's range; the later ones are 80..BF
  if (c >= 0xC2 && c <= 0xDF) {
    theLength = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    theLength = 3;
    if (c == 0xE0) theLow = 0xA0;   // no overlong form
    if (c == 0xED) theHigh = 0x9F;  // no surrogate
  } else if (c >= 0xF0 && c <= 0xF4) {
    theLength = 4;
    if (c == 0xF0) theLow = 0x90;   // no overlong form
    if (c == 0xF4) theHigh = 0x8F;  // nothing beyond U+10FFFF
  } else {
    *aBad = 1;
    return 0;
  }
  size_t k = 1;
  for (; k < theLength && k < aRoom; ++k) {
    const unsigned char b = static_cast<unsigned char>(p[k]);
    if (b < theLow || b > theHigh) break;
    theLow = 0x80;
    theHigh = 0xBF;
  }
  if (k < theLength) {
    *aBad = k;
    return 0;
  }
  // U+FFFE and U+FFFF: EF BF BE and EF BF BF.
  if ((aFlags & kyrUTF8_XMLText) != 0 && c == 0xEF && static_cast<unsigned char>(p[1]) == 0xBF &&
      static_cast<unsigned char>(p[2]) >= 0xBE) {
    *aBad = 3;
    return 0;
  }
  return theLength;
}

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
