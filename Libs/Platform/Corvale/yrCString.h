// Owned 8-bit text. Never null: c_str() gives "" for an empty string.
// Positions and lengths are size_t; a failed search gives yrCString::npos.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <iosfwd>
#include <string>

#include "yrTypes.h"

class yrCString {
public:
  static constexpr size_t npos = static_cast<size_t>(-1);

  yrCString() = default;
  yrCString(const char* aText);  // null gives ""
  yrCString(const char* aText, size_t aLength);
  explicit yrCString(const std::string& aText) : mText(aText) {}
  yrCString(const yrCString&) = default;
  yrCString(yrCString&&) noexcept = default;
  yrCString& operator=(const yrCString&) = default;
  yrCString& operator=(yrCString&&) noexcept = default;
  yrCString& operator=(const char* aText);
  ~yrCString() = default;

  // printf-style; replaces the content. Returns *this.
  yrCString& Format(const char* aFormat, ...) __attribute__((format(printf, 2, 3)));
  yrCString& VFormat(const char* aFormat, va_list anArgs) __attribute__((format(printf, 2, 0)));
  yrCString& AppendFormat(const char* aFormat, ...) __attribute__((format(printf, 2, 3)));
  static yrCString MakeFormat(const char* aFormat, ...) __attribute__((format(printf, 1, 2)));

  const char* c_str() const { return mText.c_str(); }
  // Writable bytes of the content (GetLength() bytes plus the terminating 0); valid until the next change.
  char* GetBuffer() { return &mText[0]; }
  const std::string& str() const { return mText; }
  size_t GetLength() const { return mText.size(); }
  bool IsEmpty() const { return mText.empty(); }
  void Empty() { mText.clear(); }
  char GetAt(size_t anIndex) const { return anIndex < mText.size() ? mText[anIndex] : '\0'; }
  char operator[](size_t anIndex) const { return GetAt(anIndex); }

  // Appending.
  yrCString& Append(const char* aText);  // null appends nothing
  yrCString& Append(const char* aText, size_t aLength);
  yrCString& Append(const yrCString& aText) { mText += aText.mText; return *this; }
  yrCString& Append(char aChar) { mText += aChar; return *this; }
  yrCString& operator+=(const char* aText) { return Append(aText); }
  yrCString& operator+=(const yrCString& aText) { return Append(aText); }
  yrCString& operator+=(char aChar) { return Append(aChar); }

  // Comparison: <0, 0, >0. Null compares as "".
  int Compare(const char* aText) const;
  int CompareNoCase(const char* aText) const;  // ASCII case folding
  int Compare(const yrCString& aText) const { return Compare(aText.c_str()); }
  int CompareNoCase(const yrCString& aText) const { return CompareNoCase(aText.c_str()); }
  bool Equals(const char* aText, bool afIgnoreCase = false) const {
    return (afIgnoreCase ? CompareNoCase(aText) : Compare(aText)) == 0;
  }
  bool StartsWith(const char* aText, bool afIgnoreCase = false) const;
  bool EndsWith(const char* aText, bool afIgnoreCase = false) const;

  // Searching; npos when not found (or aStart beyond the end).
  size_t Find(const char* aText, size_t aStart = 0) const;
  size_t Find(char aChar, size_t aStart = 0) const;
  size_t FindNoCase(const char* aText, size_t aStart = 0) const;
  size_t ReverseFind(char aChar) const;
  bool Contains(const char* aText, bool afIgnoreCase = false) const {
    return (afIgnoreCase ? FindNoCase(aText) : Find(aText)) != npos;
  }

  // Parts; out-of-range positions are clipped (never an error).
  yrCString SubString(size_t aStart, size_t aCount = npos) const;
  yrCString Left(size_t aCount) const { return SubString(0, aCount); }
  yrCString Right(size_t aCount) const;

  // Editing, in place; each returns *this.
  yrCString& Trim();       // blanks, tabs, CR, LF at both ends
  yrCString& TrimLeft();
  yrCString& TrimRight();
  yrCString& ToLower();    // ASCII only
  yrCString& ToUpper();
  yrCString& Truncate(size_t aLength);
  yrCString& Erase(size_t aStart, size_t aCount = npos);
  yrCString& Insert(size_t aPosition, const char* aText);
  // Replaces every occurrence of aFrom (non-empty) by aTo; returns the count.
  size_t Replace(const char* aFrom, const char* aTo);

  // Hands the content over as a malloc'd copy (free() it); the string becomes empty.
  char* Detach();

  // Number parsing: optional blanks around, decimal or 0x hexadecimal, a sign only for the signed forms.
  // Junk, empty text or overflow: false and the output untouched.
  bool ToUInt32(uint32_t& aValue) const;
  bool ToInt32(int32_t& aValue) const;
  bool ToUInt64(yruint64& aValue) const;
  bool ToInt64(int64_t& aValue) const;
  static bool ParseUInt32(const char* aText, uint32_t& aValue);
  static bool ParseInt32(const char* aText, int32_t& aValue);
  static bool ParseUInt64(const char* aText, yruint64& aValue);
  static bool ParseInt64(const char* aText, int64_t& aValue);

  static yrCString FromUInt32(uint32_t aValue);
  static yrCString FromInt32(int32_t aValue);
  static yrCString FromUInt64(yruint64 aValue);

private:
  std::string mText;
};

inline bool operator==(const yrCString& a, const yrCString& b) { return a.str() == b.str(); }
inline bool operator!=(const yrCString& a, const yrCString& b) { return !(a == b); }
inline bool operator<(const yrCString& a, const yrCString& b) { return a.str() < b.str(); }
inline bool operator==(const yrCString& a, const char* b) { return a.Compare(b) == 0; }
inline bool operator!=(const yrCString& a, const char* b) { return a.Compare(b) != 0; }
inline bool operator==(const char* a, const yrCString& b) { return b.Compare(a) == 0; }
inline bool operator!=(const char* a, const yrCString& b) { return b.Compare(a) != 0; }
inline yrCString operator+(const yrCString& a, const yrCString& b) { yrCString r(a); r += b; return r; }
inline yrCString operator+(const yrCString& a, const char* b) { yrCString r(a); r += b; return r; }
inline yrCString operator+(const char* a, const yrCString& b) { yrCString r(a); r += b; return r; }

// ASCII case-insensitive helpers for plain text (null counts as "").
int yrString_CompareNoCase(const char* a, const char* b);
int yrString_CompareNoCaseN(const char* a, const char* b, size_t aCount);

// Printing (test messages, streams) and use as a key of unordered containers.
std::ostream& operator<<(std::ostream& aStream, const yrCString& aText);
namespace std {
template <>
struct hash<yrCString> {
  size_t operator()(const yrCString& aText) const noexcept { return hash<string>()(aText.str()); }
};
}  // namespace std
