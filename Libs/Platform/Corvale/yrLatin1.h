// One notion of equal text for names in the library: the database's "LATIN1" collation (titles, folder
// names, artists, albums, genres) and the text relations of Search both compare through it, so that a
// view groups as one entry exactly the spellings a Search takes as equal.
// ASCII capitals and the letters U+00C0..U+00FF (two UTF-8 bytes, C3 xx) fold to one plain lower-case byte
// ("É" and "é" to "e"); other bytes stay themselves. Two texts are equal when their folded forms are equal
// and their byte lengths too: "Café" = "CAFÉ", but "Café" != "Cafe".
#pragma once

#include <stddef.h>

#include <string>

// The collation's order: the folded texts byte by byte (a prefix first), then the shorter byte form first.
int yrLatin1_Compare(const char* aLeft, size_t aLeftLength, const char* aRight, size_t aRightLength);
// The folded texts alone (the byte lengths not compared).
int yrLatin1_CompareFolded(const char* aLeft, size_t aLeftLength, const char* aRight, size_t aRightLength);
inline bool yrLatin1_Equal(const char* aLeft, size_t aLeftLength, const char* aRight, size_t aRightLength) {
  return yrLatin1_Compare(aLeft, aLeftLength, aRight, aRightLength) == 0;
}
// Whether aText begins with a piece equal to aPrefix.
bool yrLatin1_StartsWith(const char* aText, size_t aTextLength, const char* aPrefix, size_t aPrefixLength);
// Whether a piece of aText (from a character's start) is equal to aNeedle; an empty needle is in every text.
bool yrLatin1_Contains(const char* aText, size_t aTextLength, const char* aNeedle, size_t aNeedleLength);
// A key that two texts share exactly when they are equal (for maps of values counted as equal).
std::string yrLatin1_Key(const char* aText, size_t aLength);

// The folding tables: ASCII capitals to lower case, and the second byte of C3 xx to its plain letter.
extern const unsigned char kUpperToLower[256];
extern const unsigned char kLatin1CollateTable[256];
