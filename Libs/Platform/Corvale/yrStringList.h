// Ordered lists of text.
//
// yrCSVStringList reads and writes comma-separated text. Inside an item "\," stands for a comma and "\\"
// for a backslash; on reading, "\" before any other character keeps that character, and a "\" at the very
// end stays a backslash. Items are not trimmed. "" is an empty list; "a,,b" has three items (one empty);
// "a," has two. (So a list of a single empty item writes as "" and reads back empty.)
#pragma once

#include <stddef.h>

#include <vector>

#include "yrCString.h"

class yrStringList {
public:
  static constexpr size_t npos = static_cast<size_t>(-1);

  yrStringList() = default;
  virtual ~yrStringList() = default;
  yrStringList(const yrStringList&) = default;
  yrStringList& operator=(const yrStringList&) = default;

  size_t GetCount() const { return mItems.size(); }
  bool IsEmpty() const { return mItems.empty(); }
  // A bad index gives an empty text.
  const yrCString& Get(size_t anIndex) const;
  const yrCString& operator[](size_t anIndex) const { return Get(anIndex); }

  void Append(const char* aText) { mItems.emplace_back(aText); }
  void Append(const yrCString& aText) { mItems.push_back(aText); }
  void Append(const yrStringList& aList) { mItems.insert(mItems.end(), aList.mItems.begin(), aList.mItems.end()); }
  void Insert(size_t anIndex, const char* aText);  // beyond the end appends
  bool Set(size_t anIndex, const char* aText);
  bool RemoveAt(size_t anIndex);
  // Removes every item equal to aText; returns how many went.
  size_t Remove(const char* aText, bool afIgnoreCase = false);
  void Clear() { mItems.clear(); }

  // Index of the first item equal to aText, or npos.
  size_t Find(const char* aText, bool afIgnoreCase = false) const;
  bool Contains(const char* aText, bool afIgnoreCase = false) const { return Find(aText, afIgnoreCase) != npos; }
  void Sort(bool afIgnoreCase = false);

  // Plain join/split, no escaping. Split of "" gives an empty list.
  yrCString Join(const char* aSeparator) const;
  static yrStringList Split(const char* aText, char aSeparator);

  std::vector<yrCString>::const_iterator begin() const { return mItems.begin(); }
  std::vector<yrCString>::const_iterator end() const { return mItems.end(); }

protected:
  std::vector<yrCString> mItems;
};

class yrCSVStringList : public yrStringList {
public:
  yrCSVStringList() = default;
  explicit yrCSVStringList(const char* aCSVText) { SetFromCSV(aCSVText); }

  // Replaces the items with those read from aCSVText (null counts as "").
  void SetFromCSV(const char* aCSVText);
  // Appends the items read from aCSVText.
  void AppendCSV(const char* aCSVText);
  // The items joined with "," and escaped.
  yrCString GetCSV() const;

  static yrCString Escape(const char* anItem);
};
