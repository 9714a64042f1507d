#include "yrUTF8.h"

#include <stdint.h>

namespace {

// Walks aLength bytes: each well-formed character, or each ill-formed part, in order. aSink gets the
// start, the length and whether the part is to be kept; it returns false to stop the walk.
template <class Sink>
void Walk(const char* aText, size_t aLength, unsigned aFlags, Sink aSink) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(aText);
  size_t i = 0;
  while (i < aLength) {
    size_t thePart = 1;
    bool fGood = true;
    if (p[i] < 0x80) {
      fGood = (aFlags & kyrUTF8_XMLText) == 0 || p[i] >= 0x20 || p[i] == '\t' || p[i] == '\n' || p[i] == '\r';
    } else {
      size_t theBad = 0;
      thePart = yrUTF8_CharacterAt(aText + i, aLength - i, aFlags, &theBad);
      fGood = thePart != 0;
      if (!fGood) thePart = theBad;
    }
    if (!aSink(aText + i, thePart, fGood)) return;
    i += thePart;
  }
}

}  // namespace

bool yrUTF8_IsValid(const char* aText, size_t aLength, unsigned aFlags) {
  if (aText == nullptr) return true;
  bool fValid = true;
  Walk(aText, aLength, aFlags, [&](const char*, size_t, bool afGood) { return fValid = afGood; });
  return fValid;
}

yrCString yrUTF8_MakeValid(const char* aText, size_t aLength, unsigned aFlags) {
  if (aText == nullptr) return yrCString();
  if (yrUTF8_IsValid(aText, aLength, aFlags)) return yrCString(aText, aLength);
  std::string theResult;
  theResult.reserve(aLength + 8);
  Walk(aText, aLength, aFlags, [&](const char* aPart, size_t aPartLength, bool afGood) {
    if (afGood)
      theResult.append(aPart, aPartLength);
    else
      theResult.append(kyrUTF8_Replacement, sizeof(kyrUTF8_Replacement) - 1);
    return true;
  });
  return yrCString(theResult.c_str(), theResult.size());
}
