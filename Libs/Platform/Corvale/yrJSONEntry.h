// A JSON value: null, true or false, a number, a text, an array, or an object whose members keep the
// order they were added in.
//
// Writing (ToJSON) gives compact JSON text that is always well formed: texts are written as UTF-8 with
// the quote, the backslash and control bytes escaped, and any byte that does not belong to a valid
// UTF-8 sequence written as U+FFFD; numbers that are not finite are written as null.
// Reading (Parse) takes RFC 8259 JSON only (one value, UTF-8, nesting at most kMaxDepth); when a name
// occurs twice in one object the last value wins, at the place of the first.
#pragma once

#include <stddef.h>

#include <vector>

#include "yrCString.h"

class yrJSONEntry {
public:
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  static constexpr unsigned kMaxDepth = 1024;

  yrJSONEntry() = default;
  explicit yrJSONEntry(const yrCString& aText) { SetString(aText); }
  explicit yrJSONEntry(const char* aText) { SetString(aText); }

  Kind GetKind() const { return mKind; }
  bool IsNull() const { return mKind == kNull; }

  // Each setter replaces the whole value (an array or object setter leaves it empty).
  void SetNull();
  void SetBool(bool afValue);
  void SetNumber(double aValue);
  void SetString(const yrCString& aText);
  void SetArray();
  void SetObject();

  // The value when of that kind; false, 0 or "" otherwise.
  bool GetBool() const { return mKind == kBool && mfBool; }
  double GetNumber() const { return mKind == kNumber ? mNumber : 0.0; }
  const yrCString& GetString() const;

  // Array items or object members; 0 for any other kind.
  size_t GetCount() const { return mItems.size(); }
  // Null when out of range.
  yrJSONEntry* GetAt(size_t anIndex);
  const yrJSONEntry* GetAt(size_t anIndex) const;
  // An object member's name; "" for arrays and out of range.
  const yrCString& GetNameAt(size_t anIndex) const;
  // An object member by name; null when none (or not an object).
  yrJSONEntry* Find(const char* aName);
  const yrJSONEntry* Find(const char* aName) const;

  // Appends an item (a value that is not an array becomes an empty array first); returns it.
  yrJSONEntry& Append(yrJSONEntry anItem);
  yrJSONEntry& Append();  // a null item
  // Sets a member, replacing one of the same name (a value that is not an object becomes an empty
  // object first); returns it.
  yrJSONEntry& Set(const char* aName, yrJSONEntry aValue);
  yrJSONEntry& Set(const char* aName);  // a null value
  // Appends a member without looking for one of the same name: for builders that know the names are
  // new (Set costs a search per call).
  yrJSONEntry& AddNew(const char* aName, yrJSONEntry aValue);
  yrJSONEntry& AddNew(const char* aName);  // a null value

  yrCString ToJSON() const;
  // Replaces the value; false (value null) when the text is not one JSON value.
  bool Parse(const char* aText, size_t aLength);
  bool Parse(const yrCString& aText) { return Parse(aText.c_str(), aText.GetLength()); }

  bool operator==(const yrJSONEntry& anOther) const;
  bool operator!=(const yrJSONEntry& anOther) const { return !(*this == anOther); }

private:
  void WriteTo(std::string& aText) const;

  Kind mKind = kNull;
  bool mfBool = false;
  double mNumber = 0.0;
  yrCString mText;
  std::vector<yrJSONEntry> mItems;
  std::vector<yrCString> mNames;  // objects: one per item
};
