/*
 * Turns JSON text into a tree of values and back. Parsing is a recursive descent with one cursor
 * over the text; it fills a separate entry, which replaces the current value only after the whole
 * text has been accepted. Writing walks the tree recursively and appends to one shared string. An
 * entry has fields for every kind, and the setters clear them all before filling one, so nothing
 * of the former kind remains. An object keeps its names and its items in two parallel vectors that
 * must grow together. The escape decoder at namespace level also serves the message builder's
 * reader.
 */
#include "yrJSONEntry.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <charconv>
#include <string>
#include <unordered_map>

#include "yrJSONEscape.h"

namespace {

// The text getters return references, so the empty result needs an object that outlives the call.
const yrCString kEmptyText;

// Length of the valid UTF-8 sequence at aText (at most aLeft bytes), 0 when the byte there does not
// start one. Overlong forms, surrogates and code points above U+10FFFF are not valid.
size_t UTF8SequenceLength(const unsigned char* aText, size_t aLeft) {
  // Reads one byte unconditionally, so aLeft must be at least 1; both callers test for the end
  // first.
  const unsigned char c = aText[0];
  if (c < 0x80) return 1;
  size_t theLength = 0;
  uint32_t theMin = 0;
  uint32_t theCode = 0;
  // The lead byte fixes the length and the smallest code allowed for it. C0 and C1 could only
  // start overlong forms and F5 to FF only codes above U+10FFFF, so they fall through to 0 like
  // stray continuation bytes.
  if (c >= 0xC2 && c <= 0xDF) {
    theLength = 2, theMin = 0x80, theCode = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    theLength = 3, theMin = 0x800, theCode = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    theLength = 4, theMin = 0x10000, theCode = c & 0x07;
  } else {
    return 0;
  }
  if (theLength > aLeft) return 0;
  // Each continuation byte adds six bits: E2 82 AC starts as 2, becomes 0x82 and ends as 0x20AC.
  for (size_t i = 1; i < theLength; ++i) {
    if ((aText[i] & 0xC0) != 0x80) return 0;
    theCode = (theCode << 6) | (aText[i] & 0x3F);
  }
  // The lead byte alone does not exclude these: E0 80 80 decodes to 0, below 0x800; ED A0 80 gives
  // the surrogate 0xD800; F4 90 80 80 gives 0x110000.
  if (theCode < theMin || theCode > 0x10FFFF || (theCode >= 0xD800 && theCode <= 0xDFFF)) return 0;
  return theLength;
}

// Does not check aCode: the caller must already have excluded surrogates and codes above U+10FFFF.
void AppendUTF8(std::string& aText, uint32_t aCode) {
  if (aCode < 0x80) {
    aText += static_cast<char>(aCode);
  } else if (aCode < 0x800) {
    aText += static_cast<char>(0xC0 | (aCode >> 6));
    aText += static_cast<char>(0x80 | (aCode & 0x3F));
  } else if (aCode < 0x10000) {
    aText += static_cast<char>(0xE0 | (aCode >> 12));
    aText += static_cast<char>(0x80 | ((aCode >> 6) & 0x3F));
    aText += static_cast<char>(0x80 | (aCode & 0x3F));
  } else {
    aText += static_cast<char>(0xF0 | (aCode >> 18));
    aText += static_cast<char>(0x80 | ((aCode >> 12) & 0x3F));
    aText += static_cast<char>(0x80 | ((aCode >> 6) & 0x3F));
    aText += static_cast<char>(0x80 | (aCode & 0x3F));
  }
}

void WriteText(std::string& aJSON, const yrCString& aText) {
  static const char kHex[] = "0123456789abcdef";
  const unsigned char* p = reinterpret_cast<const unsigned char*>(aText.c_str());
  const unsigned char* theEnd = p + aText.GetLength();
  aJSON += '"';
  while (p < theEnd) {
    const unsigned char c = *p;
    if (c == '"' || c == '\\') {
      aJSON += '\\';
      aJSON += static_cast<char>(c);
      ++p;
    } else if (c < 0x20) {
      switch (c) {
        case '\n': aJSON += "\\n"; break;
        case '\r': aJSON += "\\r"; break;
        case '\t': aJSON += "\\t"; break;
        case '\b': aJSON += "\\b"; break;
        case '\f': aJSON += "\\f"; break;
        default:
          aJSON += "\\u00";
          aJSON += kHex[c >> 4];
          aJSON += kHex[c & 0xF];
      }
      ++p;
    } else {
      const size_t theLength = UTF8SequenceLength(p, static_cast<size_t>(theEnd - p));
      if (theLength == 0) {
        aJSON += "\\ufffd";
        ++p;
      } else {
        aJSON.append(reinterpret_cast<const char*>(p), theLength);
        p += theLength;
      }
    }
  }
  aJSON += '"';
}

void WriteNumber(std::string& aJSON, double aValue) {
  if (!isfinite(aValue)) {
    aJSON += "null";
    return;
  }
  // The shortest text that reads back as the same double has at most 24 characters, so the buffer
  // is large enough for either branch below.
  char theBuffer[32];
  std::to_chars_result theResult;
  // Whole numbers that a double holds exactly are written without fraction or exponent.
  if (aValue == floor(aValue) && fabs(aValue) < 9007199254740992.0)
    theResult = std::to_chars(theBuffer, theBuffer + sizeof(theBuffer), static_cast<long long>(aValue));
  else
    theResult = std::to_chars(theBuffer, theBuffer + sizeof(theBuffer), aValue);
  // to_chars writes no terminator; the end of the text is known only from theResult.ptr.
  aJSON.append(theBuffer, theResult.ptr);
}

// A strict reader of one JSON text; every step checks the end.
class Reader {
public:
  Reader(const char* aText, size_t aLength) : mPos(aText), mEnd(aText + aLength) {}

  // The outermost value has depth 1. Anything but blanks after it makes the document invalid, so
  // "1 2" is refused.
  bool ReadDocument(yrJSONEntry& anEntry) {
    if (!ReadValue(anEntry, 1)) return false;
    SkipBlanks();
    return mPos == mEnd;
  }

private:
  void SkipBlanks() {
    while (mPos < mEnd && (*mPos == ' ' || *mPos == '\t' || *mPos == '\r' || *mPos == '\n')) ++mPos;
  }
  bool Take(char c) {
    // A failed Take may still have moved past blanks, but never past another character, so callers
    // can try one character after the other.
    SkipBlanks();
    if (mPos >= mEnd || *mPos != c) return false;
    ++mPos;
    return true;
  }
  // Does not look at what follows the word. In "truex" the word is taken, and the leftover x then
  // fails in the caller, which expects a separator, a closing bracket or the end.
  bool TakeWord(const char* aWord) {
    const size_t theLength = strlen(aWord);
    if (static_cast<size_t>(mEnd - mPos) < theLength || memcmp(mPos, aWord, theLength) != 0) return false;
    mPos += theLength;
    return true;
  }

  bool ReadValue(yrJSONEntry& anEntry, unsigned aDepth) {
    SkipBlanks();
    if (mPos >= mEnd) return false;
    switch (*mPos) {
      // The depth is tested before descending, which bounds the recursion. Only objects and arrays
      // count: a number inside the innermost allowed array is still accepted.
      case '{': return aDepth <= yrJSONEntry::kMaxDepth && ReadObject(anEntry, aDepth);
      case '[': return aDepth <= yrJSONEntry::kMaxDepth && ReadArray(anEntry, aDepth);
      case '"': {
        std::string theText;
        if (!ReadString(theText)) return false;
        anEntry.SetString(yrCString(theText));
        return true;
      }
      // The entry is set before the word is checked. A wrong word leaves it changed, which does
      // not matter because Parse() then drops the whole tree.
      case 't': anEntry.SetBool(true); return TakeWord("true");
      case 'f': anEntry.SetBool(false); return TakeWord("false");
      case 'n': anEntry.SetNull(); return TakeWord("null");
      default: return ReadNumber(anEntry);
    }
  }

  bool ReadObject(yrJSONEntry& anEntry, unsigned aDepth) {
    ++mPos;
    anEntry.SetObject();
    if (Take('}')) return true;
    // Maps each name to its position so that a repeated name is found without searching all
    // members. Positions are kept rather than pointers because adding members can move the items.
    // {"a":1,"b":2,"a":3} ends as a = 3, b = 2.
    std::unordered_map<std::string, size_t> theIndex;
    for (;;) {
      std::string theName;
      // ReadString() expects the quote right at the cursor and skips no blanks itself.
      SkipBlanks();
      if (!ReadString(theName) || !Take(':')) return false;
      yrJSONEntry theValue;
      if (!ReadValue(theValue, aDepth + 1)) return false;
      auto theFound = theIndex.find(theName);
      if (theFound != theIndex.end()) {
        *anEntry.GetAt(theFound->second) = std::move(theValue);
      } else {
        // The count before adding is the position the new member is about to get.
        theIndex.emplace(theName, anEntry.GetCount());
        anEntry.AddNew(theName.c_str(), std::move(theValue));
      }
      if (Take('}')) return true;
      // After a comma the loop demands another name, so a trailing comma as in {"a":1,} is
      // refused.
      if (!Take(',')) return false;
    }
  }

  bool ReadArray(yrJSONEntry& anEntry, unsigned aDepth) {
    ++mPos;
    anEntry.SetArray();
    if (Take(']')) return true;
    for (;;) {
      // The item is appended first and filled in place. The reference stays valid during the
      // recursion, since nested values grow only the vectors of that item and not this one.
      if (!ReadValue(anEntry.Append(), aDepth + 1)) return false;
      if (Take(']')) return true;
      if (!Take(',')) return false;
    }
  }

  bool ReadString(std::string& aText) {
    if (mPos >= mEnd || *mPos != '"') return false;
    ++mPos;
    while (mPos < mEnd) {
      const unsigned char c = static_cast<unsigned char>(*mPos);
      if (c == '"') {
        ++mPos;
        return true;
      }
      // Control bytes may occur in a string only as escapes; a raw line break makes the text
      // invalid.
      if (c < 0x20) return false;
      if (c != '\\') {
        // Copies whole sequences, so a malformed or cut off one fails the parse, whereas writing
        // replaces such bytes.
        const size_t theLength = UTF8SequenceLength(reinterpret_cast<const unsigned char*>(mPos), static_cast<size_t>(mEnd - mPos));
        if (theLength == 0) return false;
        aText.append(mPos, theLength);
        mPos += theLength;
        continue;
      }
      // Steps over the backslash; the decoder then moves mPos past the rest of the escape.
      if (++mPos >= mEnd || !yrJSON_ReadEscape(mPos, mEnd, aText)) return false;
    }
    return false;
  }

  // Walks the JSON grammar before converting, because from_chars is laxer: it would also take
  // "inf", "nan" or "1.".
  bool ReadNumber(yrJSONEntry& anEntry) {
    const char* theStart = mPos;
    auto theDigits = [this]() {
      const char* theFirst = mPos;
      while (mPos < mEnd && *mPos >= '0' && *mPos <= '9') ++mPos;
      return mPos > theFirst;
    };
    if (mPos < mEnd && *mPos == '-') ++mPos;
    // A leading zero must stand alone. Of "01" only the 0 is taken, and the 1 left over fails in
    // the caller.
    if (mPos < mEnd && *mPos == '0') {
      ++mPos;
    } else if (!theDigits()) {
      return false;
    }
    if (mPos < mEnd && *mPos == '.') {
      ++mPos;
      if (!theDigits()) return false;
    }
    if (mPos < mEnd && (*mPos == 'e' || *mPos == 'E')) {
      ++mPos;
      if (mPos < mEnd && (*mPos == '+' || *mPos == '-')) ++mPos;
      if (!theDigits()) return false;
    }
    double theValue = 0.0;
    const std::from_chars_result theResult = std::from_chars(theStart, mPos, theValue);
    // Out of range: the grammar was right, the value is as near as a double comes.
    if (theResult.ec == std::errc::result_out_of_range) {
      theValue = *theStart == '-' ? -HUGE_VAL : HUGE_VAL;
      const char* theExponent = static_cast<const char*>(memchr(theStart, 'e', static_cast<size_t>(mPos - theStart)));
      if (theExponent == nullptr) theExponent = static_cast<const char*>(memchr(theStart, 'E', static_cast<size_t>(mPos - theStart)));
      if (theExponent != nullptr && theExponent[1] == '-') theValue = *theStart == '-' ? -0.0 : 0.0;
    } else if (theResult.ec != std::errc() || theResult.ptr != mPos) {
      return false;
    }
    anEntry.SetNumber(theValue);
    return true;
  }

  const char* mPos;
  const char* mEnd;
};

}  // namespace

namespace {

// Moves aPos even when a digit is bad, so the position is of no use after false. "00e9" gives
// 0xE9.
bool ReadHex4(const char*& aPos, const char* anEnd, uint32_t& aCode) {
  if (anEnd - aPos < 4) return false;
  aCode = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = *aPos++;
    aCode <<= 4;
    if (c >= '0' && c <= '9') aCode |= static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') aCode |= static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') aCode |= static_cast<uint32_t>(c - 'A' + 10);
    else return false;
  }
  return true;
}

}  // namespace

bool yrJSON_ReadEscape(const char*& aPos, const char* anEnd, std::string& aText) {
  if (aPos >= anEnd) return false;
  switch (*aPos++) {
    case '"': aText += '"'; return true;
    case '\\': aText += '\\'; return true;
    case '/': aText += '/'; return true;
    case 'b': aText += '\b'; return true;
    case 'f': aText += '\f'; return true;
    case 'n': aText += '\n'; return true;
    case 'r': aText += '\r'; return true;
    case 't': aText += '\t'; return true;
    case 'u': break;
    default: return false;
  }
  uint32_t theCode = 0;
  if (!ReadHex4(aPos, anEnd, theCode)) return false;
  if (theCode >= 0xD800 && theCode <= 0xDBFF) {
    uint32_t theLow = 0;
    if (anEnd - aPos < 2 || aPos[0] != '\\' || aPos[1] != 'u') return false;
    aPos += 2;
    if (!ReadHex4(aPos, anEnd, theLow) || theLow < 0xDC00 || theLow > 0xDFFF) return false;
    theCode = 0x10000 + ((theCode - 0xD800) << 10) + (theLow - 0xDC00);
  } else if (theCode >= 0xDC00 && theCode <= 0xDFFF) {
    return false;
  }
  AppendUTF8(aText, theCode);
  return true;
}

// The common reset behind every setter. GetCount() looks only at mItems, so it depends on this
// clearing for its 0 on other kinds. Pointers and references to items obtained earlier become
// invalid.
void yrJSONEntry::SetNull() {
  mKind = kNull;
  mfBool = false;
  mNumber = 0.0;
  mText.Empty();
  mItems.clear();
  mNames.clear();
}

void yrJSONEntry::SetBool(bool afValue) {
  SetNull();
  mKind = kBool;
  mfBool = afValue;
}

void yrJSONEntry::SetNumber(double aValue) {
  SetNull();
  mKind = kNumber;
  mNumber = aValue;
}

void yrJSONEntry::SetString(const yrCString& aText) {
  yrCString theText(aText);  // aText may be our own
  SetNull();
  mKind = kString;
  mText = std::move(theText);
}

void yrJSONEntry::SetArray() {
  SetNull();
  mKind = kArray;
}

void yrJSONEntry::SetObject() {
  SetNull();
  mKind = kObject;
}

const yrCString& yrJSONEntry::GetString() const { return mKind == kString ? mText : kEmptyText; }

yrJSONEntry* yrJSONEntry::GetAt(size_t anIndex) { return anIndex < mItems.size() ? &mItems[anIndex] : nullptr; }

const yrJSONEntry* yrJSONEntry::GetAt(size_t anIndex) const {
  return anIndex < mItems.size() ? &mItems[anIndex] : nullptr;
}

const yrCString& yrJSONEntry::GetNameAt(size_t anIndex) const {
  return mKind == kObject && anIndex < mNames.size() ? mNames[anIndex] : kEmptyText;
}

// Casting const away is valid because this overload is called on an entry that is not const.
yrJSONEntry* yrJSONEntry::Find(const char* aName) {
  return const_cast<yrJSONEntry*>(static_cast<const yrJSONEntry*>(this)->Find(aName));
}

// Searches in order and returns the first match, so when AddNew() has added a name twice, the
// later member is reachable only by index.
const yrJSONEntry* yrJSONEntry::Find(const char* aName) const {
  if (mKind != kObject || aName == nullptr) return nullptr;
  for (size_t i = 0; i < mNames.size(); ++i)
    if (mNames[i].Equals(aName)) return &mItems[i];
  return nullptr;
}

// The item comes by value, so it is complete before SetArray() clears anything, even when it was
// copied from this entry. The returned reference lasts only until the next append may move the
// items.
yrJSONEntry& yrJSONEntry::Append(yrJSONEntry anItem) {
  if (mKind != kArray) SetArray();
  mItems.push_back(std::move(anItem));
  return mItems.back();
}

yrJSONEntry& yrJSONEntry::Append() { return Append(yrJSONEntry()); }

yrJSONEntry& yrJSONEntry::Set(const char* aName) { return Set(aName, yrJSONEntry()); }

yrJSONEntry& yrJSONEntry::AddNew(const char* aName) { return AddNew(aName, yrJSONEntry()); }

yrJSONEntry& yrJSONEntry::Set(const char* aName, yrJSONEntry aValue) {
  yrJSONEntry* theFound = Find(aName);
  if (theFound == nullptr) return AddNew(aName, std::move(aValue));
  *theFound = std::move(aValue);
  return *theFound;
}

// Discards any value that is not an object. Name and item are pushed as a pair, since Find(),
// WriteTo() and the comparison use one index for both vectors.
yrJSONEntry& yrJSONEntry::AddNew(const char* aName, yrJSONEntry aValue) {
  if (mKind != kObject) SetObject();
  mNames.push_back(yrCString(aName));
  mItems.push_back(std::move(aValue));
  return mItems.back();
}

void yrJSONEntry::WriteTo(std::string& aText) const {
  switch (mKind) {
    case kNull: aText += "null"; break;
    case kBool: aText += mfBool ? "true" : "false"; break;
    case kNumber: WriteNumber(aText, mNumber); break;
    case kString: WriteText(aText, mText); break;
    case kArray:
      aText += '[';
      for (size_t i = 0; i < mItems.size(); ++i) {
        if (i > 0) aText += ',';
        mItems[i].WriteTo(aText);
      }
      aText += ']';
      break;
    case kObject:
      aText += '{';
      for (size_t i = 0; i < mItems.size(); ++i) {
        if (i > 0) aText += ',';
        WriteText(aText, mNames[i]);
        aText += ':';
        mItems[i].WriteTo(aText);
      }
      aText += '}';
      break;
  }
}

yrCString yrJSONEntry::ToJSON() const {
  std::string theText;
  WriteTo(theText);
  return yrCString(theText);
}

bool yrJSONEntry::Parse(const char* aText, size_t aLength) {
  SetNull();
  if (aText == nullptr) return false;
  // Reads into a local entry, so a failure halfway leaves this one null instead of partly filled.
  yrJSONEntry theEntry;
  if (!Reader(aText, aLength).ReadDocument(theEntry)) return false;
  *this = std::move(theEntry);
  return true;
}

bool yrJSONEntry::operator==(const yrJSONEntry& anOther) const {
  if (mKind != anOther.mKind) return false;
  switch (mKind) {
    case kNull: return true;
    case kBool: return mfBool == anOther.mfBool;
    // Compared as doubles: 0.0 equals -0.0, and a NaN makes the entry unequal even to its own
    // copy.
    case kNumber: return mNumber == anOther.mNumber;
    case kString: return mText.str() == anOther.mText.str();
    case kArray:
    case kObject:
      if (mItems.size() != anOther.mItems.size()) return false;
      for (size_t i = 0; i < mItems.size(); ++i) {
        // Members are compared by position, so {"a":1,"b":2} and {"b":2,"a":1} are not equal.
        if (mKind == kObject && mNames[i].str() != anOther.mNames[i].str()) return false;
        if (mItems[i] != anOther.mItems[i]) return false;
      }
      return true;
  }
  return false;
}
