/*
 * Compares, searches and keys text by folding it one character at a time, so ordering, matching
 * and map keys share one idea of equal text. FoldNext reads the two lookup tables and moves the
 * caller's pointer and remaining length on by the one or two bytes it used. Folding hides whether
 * a letter took one byte or two, so the exact comparisons also check byte lengths.
 * yrLatin1_CompareFolded alone leaves that check out, and yrLatin1_Compare builds on it.
 */
#include "yrLatin1.h"

#define YR_ROW16(b) b, b + 1, b + 2, b + 3, b + 4, b + 5, b + 6, b + 7, b + 8, b + 9, b + 10, b + 11, b + 12, b + 13, b + 14, b + 15

const unsigned char kUpperToLower[256] = {
    YR_ROW16(0x00), YR_ROW16(0x10), YR_ROW16(0x20), YR_ROW16(0x30),
    // 0x40..0x5F: '@' stays, A-Z become a-z, then '[' .. '_' stay.
    0x40, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o',
    'p', 'q', 'r', 's', 't', 'u', 'v', 'w', 'x', 'y', 'z', 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
    YR_ROW16(0x60), YR_ROW16(0x70), YR_ROW16(0x80), YR_ROW16(0x90), YR_ROW16(0xA0), YR_ROW16(0xB0),
    YR_ROW16(0xC0), YR_ROW16(0xD0), YR_ROW16(0xE0), YR_ROW16(0xF0)};

#undef YR_ROW16

namespace {

// Places 64 plain letters at indexes 0x80 to 0xBF, the second bytes of the two-byte letters. The
// other entries stay 0, which FoldNext takes as "no letter here". For example "É" is C3 89: index
// 9 of the first row gives 'e'.
struct Latin1TableBuilder {
  unsigned char mTable[256];
  constexpr Latin1TableBuilder() : mTable() {
    const char* theRows = "aaaaaaaceeeeiiii" "dnoooooxouuuuyts" "aaaaaaaceeeeiiii" "dnooooo/ouuuuyty";
    for (int i = 0; i < 64; i++) mTable[0x80 + i] = static_cast<unsigned char>(theRows[i]);
  }
};
constexpr Latin1TableBuilder kLatin1Builder;

}  // namespace

// An array cannot be initialised from another array, so the macros name the builder's 256 entries
// one by one; YR_L16(0x80) covers 0x80 to 0x8F.
const unsigned char kLatin1CollateTable[256] = {
#define YR_L(i) kLatin1Builder.mTable[i]
#define YR_L16(b) YR_L(b), YR_L(b + 1), YR_L(b + 2), YR_L(b + 3), YR_L(b + 4), YR_L(b + 5), YR_L(b + 6), YR_L(b + 7), \
    YR_L(b + 8), YR_L(b + 9), YR_L(b + 10), YR_L(b + 11), YR_L(b + 12), YR_L(b + 13), YR_L(b + 14), YR_L(b + 15)
    YR_L16(0x00), YR_L16(0x10), YR_L16(0x20), YR_L16(0x30), YR_L16(0x40), YR_L16(0x50), YR_L16(0x60), YR_L16(0x70),
    YR_L16(0x80), YR_L16(0x90), YR_L16(0xA0), YR_L16(0xB0), YR_L16(0xC0), YR_L16(0xD0), YR_L16(0xE0), YR_L16(0xF0)
#undef YR_L16
#undef YR_L
};

namespace {

// One folded character: ASCII capitals lowered, a two-byte U+00C0..U+00FF letter turned into its plain letter.
inline unsigned char FoldNext(const unsigned char*& aText, size_t& aLength) {
  // Needs aLength of at least 1, which the loops calling this check first.
  unsigned char c = kUpperToLower[*aText];
  // The length is tested before the second byte is read, so a C3 at the very end of the text stays
  // a plain byte.
  if ((c == 0xC3) && (aLength > 1) && (kLatin1CollateTable[aText[1]] != 0)) {
    c = kLatin1CollateTable[aText[1]];
    aText++;
    aLength--;
  }
  aText++;
  aLength--;
  return c;
}

const unsigned char* Bytes(const char* aText) { return reinterpret_cast<const unsigned char*>(aText); }

// Whether aText begins with a piece whose folded form is aNeedle's and whose byte length is aNeedle's.
bool MatchesAt(const unsigned char* aText, size_t aTextLength, const unsigned char* aNeedle, size_t aNeedleLength) {
  const size_t theNeedleLength = aNeedleLength;
  const size_t theTextLength = aTextLength;
  while (aNeedleLength > 0) {
    if (aTextLength == 0) return false;
    if (FoldNext(aText, aTextLength) != FoldNext(aNeedle, aNeedleLength)) return false;
  }
  // Equal folding is not enough: the needle "Cafe" folds like "Café", but the text used up 5 bytes
  // against the needle's 4, so this is no match.
  return theTextLength - aTextLength == theNeedleLength;
}

}  // namespace

int yrLatin1_CompareFolded(const char* aLeft, size_t aLeftLength, const char* aRight, size_t aRightLength) {
  const unsigned char* theLeft = Bytes(aLeft);
  const unsigned char* theRight = Bytes(aRight);
  // A null text counts as empty whatever length came with it.
  if (theLeft == nullptr) aLeftLength = 0;
  if (theRight == nullptr) aRightLength = 0;
  while ((aLeftLength > 0) && (aRightLength > 0)) {
    const unsigned char l = FoldNext(theLeft, aLeftLength);
    const unsigned char r = FoldNext(theRight, aRightLength);
    if (l != r) return (l < r) ? -1 : 1;
  }
  // A folded text that is a prefix of the other sorts first.
  if (aLeftLength > 0) return 1;
  if (aRightLength > 0) return -1;
  return 0;
}

int yrLatin1_Compare(const char* aLeft, size_t aLeftLength, const char* aRight, size_t aRightLength) {
  // The folded order decides first. "Cafe" and "Café" tie there, and their lengths 4 and 5 then
  // give -1.
  const int theResult = yrLatin1_CompareFolded(aLeft, aLeftLength, aRight, aRightLength);
  if (theResult != 0) return theResult;
  if (aLeft == nullptr) aLeftLength = 0;
  if (aRight == nullptr) aRightLength = 0;
  // Folded equal: the shorter byte form (the text without accents) comes first.
  return (aLeftLength < aRightLength) ? -1 : ((aLeftLength > aRightLength) ? 1 : 0);
}

bool yrLatin1_StartsWith(const char* aText, size_t aTextLength, const char* aPrefix, size_t aPrefixLength) {
  // Tested before the text, so an empty prefix matches even a null text.
  if (aPrefix == nullptr || aPrefixLength == 0) return true;
  if (aText == nullptr) return false;
  return MatchesAt(Bytes(aText), aTextLength, Bytes(aPrefix), aPrefixLength);
}

bool yrLatin1_Contains(const char* aText, size_t aTextLength, const char* aNeedle, size_t aNeedleLength) {
  if (aNeedle == nullptr || aNeedleLength == 0) return true;
  if (aText == nullptr) return false;
  const unsigned char* p = Bytes(aText);
  // A match covers exactly aNeedleLength bytes, so later starting points cannot succeed and the
  // loop ends there.
  for (size_t i = 0; i + aNeedleLength <= aTextLength;) {
    if (MatchesAt(p + i, aTextLength - i, Bytes(aNeedle), aNeedleLength)) return true;
    // The next character's start: a folded two-byte letter is one character.
    i += ((p[i] == 0xC3) && (i + 1 < aTextLength) && (kLatin1CollateTable[p[i + 1]] != 0)) ? 2 : 1;
  }
  return false;
}

std::string yrLatin1_Key(const char* aText, size_t aLength) {
  std::string theKey;
  const unsigned char* p = Bytes(aText);
  // Kept apart because FoldNext counts theRest down to 0, while the key needs the full byte
  // length.
  const size_t theLength = (p != nullptr) ? aLength : 0;
  size_t theRest = theLength;
  while (theRest > 0) theKey.push_back(static_cast<char>(FoldNext(p, theRest)));
  // The byte length after the folded text (which may hold any byte): equal keys, equal lengths.
  theKey.push_back('\0');
  // "e" gives 'e', a 0 byte and "1"; "é" gives the same but for "2", so the two stay different
  // keys.
  theKey.append(std::to_string(theLength));
  return theKey;
}
