#include "yrUTF8.h"

#include <stdint.h>

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// The bytes a lead byte takes in all, and the range its second byte must be in (the later ones are
// always 80..BF); 0 for a byte that starts nothing.
struct Lead {
  size_t mLength;
  unsigned char mLow, mHigh;
};

Lead LeadOf(unsigned char aByte) {
  if (aByte >= 0xC2 && aByte <= 0xDF) return {2, 0x80, 0xBF};
  if (aByte == 0xE0) return {3, 0xA0, 0xBF};  // no overlong form
  if (aByte == 0xED) return {3, 0x80, 0x9F};  // no surrogate
  if (aByte >= 0xE1 && aByte <= 0xEF) return {3, 0x80, 0xBF};
  if (aByte == 0xF0) return {4, 0x90, 0xBF};  // no overlong form
  if (aByte >= 0xF1 && aByte <= 0xF3) return {4, 0x80, 0xBF};
  if (aByte == 0xF4) return {4, 0x80, 0x8F};  // nothing beyond U+10FFFF
  return {0, 0, 0};
}

bool IsXMLCharacter(const unsigned char* p, size_t aLength) {
  if (aLength == 1) return *p >= 0x20 || *p == '\t' || *p == '\n' || *p == '\r';
  // U+FFFE and U+FFFF: EF BF BE and EF BF BF.
  return !(aLength == 3 && p[0] == 0xEF && p[1] == 0xBF && (p[2] == 0xBE || p[2] == 0xBF));
}

// Walks aLength bytes: each well-formed character, or each ill-formed part, in order. aSink gets the
// start, the length and whether the part is to be kept; it returns false to stop the walk.
template <class Sink>
void Walk(const char* aText, size_t aLength, unsigned aFlags, Sink aSink) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(aText);
  size_t i = 0;
  while (i < aLength) {
    size_t thePart = 1;
    bool fGood = false;
    if (p[i] < 0x80) {
      fGood = true;
    } else {
      const Lead theLead = LeadOf(p[i]);
      if (theLead.mLength != 0) {
        // The longest start of the sequence that is still well formed.
        while (thePart < theLead.mLength && i + thePart < aLength) {
          const unsigned char c = p[i + thePart];
          const unsigned char theLow = thePart == 1 ? theLead.mLow : 0x80, theHigh = thePart == 1 ? theLead.mHigh : 0xBF;
          if (c < theLow || c > theHigh) break;
          ++thePart;
        }
        fGood = thePart == theLead.mLength;
      }
    }
    if (fGood && (aFlags & kyrUTF8_XMLText) != 0) fGood = IsXMLCharacter(p + i, thePart);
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
      theResult.append(kReplacement, sizeof(kReplacement) - 1);
    return true;
  });
  return yrCString(theResult.c_str(), theResult.size());
}
