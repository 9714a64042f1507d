// Owned 8-bit text.
#include "yrCString.h"
#include "yrFormat.h"

#include <ctype.h>
#include <errno.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <ostream>

namespace {

// Wraps std::string in an owned text type with ASCII-only case folding, formatting and strict
// number parsing. Null text arguments are caught before they reach std::string, which does not
// accept them. The formatting methods all end in yrFormat_AppendV, and the Parse methods share
// ParseNumber and differ in the limits they pass. The case-insensitive searches and comparisons
// rest on the two yrString_CompareNoCase functions at the end.
inline char LowerAscii(char aChar) { return (aChar >= 'A' && aChar <= 'Z') ? static_cast<char>(aChar + 32) : aChar; }
inline char UpperAscii(char aChar) { return (aChar >= 'a' && aChar <= 'z') ? static_cast<char>(aChar - 32) : aChar; }
inline bool IsBlank(char aChar) { return aChar == ' ' || aChar == '\t' || aChar == '\r' || aChar == '\n'; }


// Parses [blanks][sign]digits[blanks]; decimal or 0x hex. aMax bounds the magnitude of a positive value,
// aMinMagnitude that of a negative one (0 when no sign is allowed).
bool ParseNumber(const char* aText, uint64_t aMax, uint64_t aMinMagnitude, bool& afNegative, uint64_t& aValue) {
  if (aText == nullptr) return false;
  const char* p = aText;
  while (*p == ' ' || *p == '\t') ++p;
  afNegative = false;
  if (*p == '+' || *p == '-') {
    // The unsigned callers pass 0 here, so even "-0" is refused for them, while a '+' is accepted
    // in every form.
    if (aMinMagnitude == 0 && *p == '-') return false;
    afNegative = (*p == '-');
    ++p;
  }
  unsigned theBase = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    theBase = 16;
    p += 2;
  }
  uint64_t theValue = 0;
  // Remembering where the digits start lets the check after the loop refuse text without any, such
  // as "", "-" or "0x".
  const char* theDigits = p;
  for (;; ++p) {
    unsigned theDigit;
    if (*p >= '0' && *p <= '9') theDigit = static_cast<unsigned>(*p - '0');
    else if (theBase == 16 && *p >= 'a' && *p <= 'f') theDigit = static_cast<unsigned>(*p - 'a' + 10);
    else if (theBase == 16 && *p >= 'A' && *p <= 'F') theDigit = static_cast<unsigned>(*p - 'A' + 10);
    else break;
    // Tested before multiplying, because unsigned arithmetic would wrap silently. In base 10,
    // after 1844674407370955161 a digit 5 still fits and gives UINT64_MAX, while a digit 6 is
    // refused.
    if (theValue > (UINT64_MAX - theDigit) / theBase) return false;
    theValue = theValue * theBase + theDigit;
  }
  if (p == theDigits) return false;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p != '\0') return false;
  // Negative values get their own limit because their range is one wider: for 32 bits
  // "-2147483648" passes and "2147483648" does not. aValue is written only after this last check,
  // so a failure leaves it untouched.
  if (afNegative ? theValue > aMinMagnitude : theValue > aMax) return false;
  aValue = theValue;
  return true;
}

}  // namespace

yrCString::yrCString(const char* aText) : mText(aText != nullptr ? aText : "") {}

yrCString::yrCString(const char* aText, size_t aLength) {
  if (aText != nullptr) mText.assign(aText, aLength);
}

yrCString& yrCString::operator=(const char* aText) {
  if (aText == nullptr) mText.clear();
  else mText.assign(aText);  // safe even when aText points into mText
  return *this;
}

yrCString& yrCString::Format(const char* aFormat, ...) {
  va_list theArgs;
  va_start(theArgs, aFormat);
  VFormat(aFormat, theArgs);
  va_end(theArgs);
  return *this;
}

yrCString& yrCString::VFormat(const char* aFormat, va_list anArgs) {
  std::string theText;  // the arguments may point into this string
  yrFormat_AppendV(theText, aFormat, anArgs);
  mText.swap(theText);
  return *this;
}

yrCString& yrCString::AppendFormat(const char* aFormat, ...) {
  // Built apart from mText for the same reason as in VFormat: an argument may be this string's own
  // c_str(), which growing mText could move.
  std::string theText;
  va_list theArgs;
  va_start(theArgs, aFormat);
  yrFormat_AppendV(theText, aFormat, theArgs);
  va_end(theArgs);
  mText += theText;
  return *this;
}

yrCString yrCString::MakeFormat(const char* aFormat, ...) {
  yrCString theResult;
  va_list theArgs;
  va_start(theArgs, aFormat);
  // This one can write straight into the result, since no argument can point into a string that
  // has just been created.
  yrFormat_AppendV(theResult.mText, aFormat, theArgs);
  va_end(theArgs);
  return theResult;
}

yrCString& yrCString::Append(const char* aText) {
  if (aText != nullptr) mText.append(aText);
  return *this;
}

yrCString& yrCString::Append(const char* aText, size_t aLength) {
  if (aText != nullptr) mText.append(aText, aLength);
  return *this;
}

// strcmp stops at the first zero byte, so "a\0b" compares equal to "a" here, while operator==
// between two yrCStrings looks at the full length.
int yrCString::Compare(const char* aText) const { return strcmp(mText.c_str(), aText != nullptr ? aText : ""); }

int yrCString::CompareNoCase(const char* aText) const { return yrString_CompareNoCase(mText.c_str(), aText); }

bool yrCString::StartsWith(const char* aText, bool afIgnoreCase) const {
  if (aText == nullptr) return true;
  size_t theLength = strlen(aText);
  if (theLength > mText.size()) return false;
  return afIgnoreCase ? yrString_CompareNoCaseN(mText.c_str(), aText, theLength) == 0
                      : mText.compare(0, theLength, aText) == 0;
}

bool yrCString::EndsWith(const char* aText, bool afIgnoreCase) const {
  if (aText == nullptr) return true;
  size_t theLength = strlen(aText);
  if (theLength > mText.size()) return false;
  // The tail runs to the end of mText, so comparing up to the terminator is enough and no count is
  // needed.
  const char* theTail = mText.c_str() + mText.size() - theLength;
  return afIgnoreCase ? yrString_CompareNoCase(theTail, aText) == 0 : strcmp(theTail, aText) == 0;
}

size_t yrCString::Find(const char* aText, size_t aStart) const {
  // A start equal to the length is allowed, so an empty aText is found at the very end. The
  // single-character form refuses that start, as no character is left there.
  if (aText == nullptr || aStart > mText.size()) return npos;
  size_t thePos = mText.find(aText, aStart);
  return thePos == std::string::npos ? npos : thePos;
}

size_t yrCString::Find(char aChar, size_t aStart) const {
  if (aStart >= mText.size()) return npos;
  size_t thePos = mText.find(aChar, aStart);
  return thePos == std::string::npos ? npos : thePos;
}

size_t yrCString::FindNoCase(const char* aText, size_t aStart) const {
  if (aText == nullptr || aStart > mText.size()) return npos;
  size_t theLength = strlen(aText);
  // Adding theLength on the left avoids subtracting it from the size, which would wrap around when
  // aText is longer than the string. An empty aText matches at aStart at once.
  for (size_t i = aStart; i + theLength <= mText.size(); ++i)
    if (yrString_CompareNoCaseN(mText.c_str() + i, aText, theLength) == 0) return i;
  return npos;
}

size_t yrCString::ReverseFind(char aChar) const {
  size_t thePos = mText.rfind(aChar);
  return thePos == std::string::npos ? npos : thePos;
}

yrCString yrCString::SubString(size_t aStart, size_t aCount) const {
  // substr throws when the start is beyond the end, so that case is answered here. A count that
  // reaches too far needs no check, because substr clips it.
  if (aStart >= mText.size()) return yrCString();
  return yrCString(mText.substr(aStart, aCount));
}

yrCString yrCString::Right(size_t aCount) const {
  if (aCount >= mText.size()) return *this;
  return yrCString(mText.substr(mText.size() - aCount));
}

// The right end goes first, so TrimLeft has fewer characters to move to the front.
yrCString& yrCString::Trim() { return TrimRight().TrimLeft(); }

yrCString& yrCString::TrimLeft() {
  size_t i = 0;
  while (i < mText.size() && IsBlank(mText[i])) ++i;
  mText.erase(0, i);
  return *this;
}

yrCString& yrCString::TrimRight() {
  size_t n = mText.size();
  while (n > 0 && IsBlank(mText[n - 1])) --n;
  mText.resize(n);
  return *this;
}

yrCString& yrCString::ToLower() {
  for (char& c : mText) c = LowerAscii(c);
  return *this;
}

yrCString& yrCString::ToUpper() {
  for (char& c : mText) c = UpperAscii(c);
  return *this;
}

yrCString& yrCString::Truncate(size_t aLength) {
  // Without the check, resize would lengthen a shorter text with zero bytes.
  if (aLength < mText.size()) mText.resize(aLength);
  return *this;
}

yrCString& yrCString::Erase(size_t aStart, size_t aCount) {
  if (aStart < mText.size()) mText.erase(aStart, aCount);
  return *this;
}

yrCString& yrCString::Insert(size_t aPosition, const char* aText) {
  if (aText == nullptr) return *this;
  // The copy keeps the inserted text intact even when aText points into mText. A position beyond
  // the end appends.
  std::string theCopy(aText);
  mText.insert(aPosition < mText.size() ? aPosition : mText.size(), theCopy);
  return *this;
}

size_t yrCString::Replace(const char* aFrom, const char* aTo) {
  // An empty aFrom would be found at thePos again and again without moving on, so the loop below
  // would not end.
  if (aFrom == nullptr || aFrom[0] == '\0') return 0;
  std::string theFrom(aFrom), theTo(aTo != nullptr ? aTo : "");
  size_t theCount = 0;
  std::string theResult;
  size_t thePos = 0;
  for (;;) {
    size_t theHit = mText.find(theFrom, thePos);
    if (theHit == std::string::npos) break;
    theResult.append(mText, thePos, theHit - thePos);
    theResult += theTo;
    // The search continues behind the hit in the old text, so replacements are not scanned again:
    // "a" to "aa" in "aba" gives "aabaa" and a count of 2.
    thePos = theHit + theFrom.size();
    ++theCount;
  }
  if (theCount == 0) return 0;
  theResult.append(mText, thePos, std::string::npos);
  mText.swap(theResult);
  return theCount;
}

char* yrCString::Detach() {
  char* theCopy = static_cast<char*>(malloc(mText.size() + 1));
  // When memory runs out the caller gets null and the string keeps its content; it is emptied only
  // once the copy exists.
  if (theCopy == nullptr) return nullptr;
  memcpy(theCopy, mText.c_str(), mText.size() + 1);
  mText.clear();
  return theCopy;
}

bool yrCString::ToUInt32(uint32_t& aValue) const { return ParseUInt32(mText.c_str(), aValue); }
bool yrCString::ToInt32(int32_t& aValue) const { return ParseInt32(mText.c_str(), aValue); }
bool yrCString::ToUInt64(yruint64& aValue) const { return ParseUInt64(mText.c_str(), aValue); }
bool yrCString::ToInt64(int64_t& aValue) const { return ParseInt64(mText.c_str(), aValue); }

bool yrCString::ParseUInt32(const char* aText, uint32_t& aValue) {
  bool theNegative;
  uint64_t theValue;
  if (!ParseNumber(aText, UINT32_MAX, 0, theNegative, theValue)) return false;
  aValue = static_cast<uint32_t>(theValue);
  return true;
}

bool yrCString::ParseInt32(const char* aText, int32_t& aValue) {
  bool theNegative;
  uint64_t theValue;
  if (!ParseNumber(aText, INT32_MAX, static_cast<uint64_t>(INT32_MAX) + 1, theNegative, theValue)) return false;
  // Negated in 64 bits, because the magnitude 2147483648 does not fit an int32_t before the sign
  // is applied.
  aValue = theNegative ? static_cast<int32_t>(-static_cast<int64_t>(theValue)) : static_cast<int32_t>(theValue);
  return true;
}

bool yrCString::ParseUInt64(const char* aText, yruint64& aValue) {
  bool theNegative;
  uint64_t theValue;
  if (!ParseNumber(aText, UINT64_MAX, 0, theNegative, theValue)) return false;
  aValue = theValue;
  return true;
}

bool yrCString::ParseInt64(const char* aText, int64_t& aValue) {
  bool theNegative;
  uint64_t theValue;
  if (!ParseNumber(aText, INT64_MAX, static_cast<uint64_t>(INT64_MAX) + 1, theNegative, theValue)) return false;
  // INT64_MIN is chosen directly: its magnitude 9223372036854775808 does not fit an int64_t, so it
  // cannot be converted first and negated afterwards.
  if (theNegative) aValue = theValue == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(theValue);
  else aValue = static_cast<int64_t>(theValue);
  return true;
}

yrCString yrCString::FromUInt32(uint32_t aValue) { return MakeFormat("%" PRIu32, aValue); }
yrCString yrCString::FromInt32(int32_t aValue) { return MakeFormat("%" PRId32, aValue); }
yrCString yrCString::FromUInt64(yruint64 aValue) { return MakeFormat("%" PRIu64, aValue); }

int yrString_CompareNoCase(const char* a, const char* b) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(a != nullptr ? a : "");
  const unsigned char* q = reinterpret_cast<const unsigned char*>(b != nullptr ? b : "");
  for (;; ++p, ++q) {
    // Going through unsigned char makes bytes above 0x7F sort after ASCII, as strcmp does.
    int x = static_cast<unsigned char>(LowerAscii(static_cast<char>(*p)));
    int y = static_cast<unsigned char>(LowerAscii(static_cast<char>(*q)));
    // Equal and zero means both texts ended together, which gives 0. If one ends first, its zero
    // differs from the other's character, so "AB" sorts before "abc" with 0 - 'c' = -99.
    if (x != y || x == 0) return x - y;
  }
}

int yrString_CompareNoCaseN(const char* a, const char* b, size_t aCount) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(a != nullptr ? a : "");
  const unsigned char* q = reinterpret_cast<const unsigned char*>(b != nullptr ? b : "");
  for (size_t i = 0; i < aCount; ++i, ++p, ++q) {
    int x = static_cast<unsigned char>(LowerAscii(static_cast<char>(*p)));
    int y = static_cast<unsigned char>(LowerAscii(static_cast<char>(*q)));
    // Stopping at a common zero byte keeps the loop from reading past the end when both texts are
    // shorter than aCount.
    if (x != y || x == 0) return x - y;
  }
  return 0;
}

// Goes through std::string rather than c_str(), so zero bytes inside the text are written too.
std::ostream& operator<<(std::ostream& aStream, const yrCString& aText) { return aStream << aText.str(); }
