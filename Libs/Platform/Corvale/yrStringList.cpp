// Lists of text and the comma-separated form.
#include "yrStringList.h"

#include <algorithm>

namespace {
// Get hands this out by reference for an index out of range, so it has to live as long as the
// program; a local would leave the caller with a dangling reference.
const yrCString sEmpty;
}

const yrCString& yrStringList::Get(size_t anIndex) const { return anIndex < mItems.size() ? mItems[anIndex] : sEmpty; }

void yrStringList::Insert(size_t anIndex, const char* aText) {
  // The index is checked before an iterator is built from it, because begin() plus an offset
  // beyond the end is undefined. With three items, 3 and 7 both give end() and so append.
  auto thePos = anIndex < mItems.size() ? mItems.begin() + static_cast<std::ptrdiff_t>(anIndex) : mItems.end();
  mItems.insert(thePos, yrCString(aText));
}

bool yrStringList::Set(size_t anIndex, const char* aText) {
  if (anIndex >= mItems.size()) return false;
  mItems[anIndex] = aText;
  return true;
}

bool yrStringList::RemoveAt(size_t anIndex) {
  if (anIndex >= mItems.size()) return false;
  mItems.erase(mItems.begin() + static_cast<std::ptrdiff_t>(anIndex));
  return true;
}

size_t yrStringList::Remove(const char* aText, bool afIgnoreCase) {
  size_t theBefore = mItems.size();
  // remove_if moves the kept items forward in their old order, and erase cuts the leftover tail.
  // The size difference is then the number removed.
  mItems.erase(std::remove_if(mItems.begin(), mItems.end(),
                              [&](const yrCString& anItem) { return anItem.Equals(aText, afIgnoreCase); }),
               mItems.end());
  return theBefore - mItems.size();
}

size_t yrStringList::Find(const char* aText, bool afIgnoreCase) const {
  for (size_t i = 0; i < mItems.size(); ++i)
    if (mItems[i].Equals(aText, afIgnoreCase)) return i;
  return npos;
}

void yrStringList::Sort(bool afIgnoreCase) {
  // A stable sort keeps items that compare equal in their earlier order, so with afIgnoreCase "b"
  // before "B" stays that way.
  std::stable_sort(mItems.begin(), mItems.end(), [afIgnoreCase](const yrCString& a, const yrCString& b) {
    return afIgnoreCase ? a.CompareNoCase(b) < 0 : a.Compare(b) < 0;
  });
}

yrCString yrStringList::Join(const char* aSeparator) const {
  yrCString theResult;
  for (size_t i = 0; i < mItems.size(); ++i) {
    if (i > 0) theResult += aSeparator;
    theResult += mItems[i];
  }
  return theResult;
}

yrStringList yrStringList::Split(const char* aText, char aSeparator) {
  yrStringList theList;
  if (aText == nullptr || aText[0] == '\0') return theList;
  const char* theStart = aText;
  // The terminator is handled like a separator before the loop ends, so the last piece is stored
  // too: "x;;y" split at ';' gives "x", "" and "y".
  for (const char* p = aText;; ++p) {
    if (*p == aSeparator || *p == '\0') {
      theList.mItems.emplace_back(theStart, static_cast<size_t>(p - theStart));
      if (*p == '\0') break;
      theStart = p + 1;
    }
  }
  return theList;
}

void yrCSVStringList::SetFromCSV(const char* aCSVText) {
  mItems.clear();
  AppendCSV(aCSVText);
}

void yrCSVStringList::AppendCSV(const char* aCSVText) {
  if (aCSVText == nullptr || aCSVText[0] == '\0') return;
  yrCString theItem;
  for (const char* p = aCSVText;; ++p) {
    // Tested before the comma, so an escaped comma goes into the item and does not end it: a\,b,c
    // gives "a,b" and "c".
    if (*p == '\\') {
      // Without this check the step below would land on the terminator and the loop would run past
      // the end of the text.
      if (p[1] == '\0') {
        theItem += '\\';  // a lone backslash at the end is kept
      } else {
        ++p;
        theItem += *p;
      }
    } else if (*p == ',' || *p == '\0') {
      mItems.push_back(theItem);
      theItem.Empty();
      if (*p == '\0') break;
    } else {
      theItem += *p;
    }
  }
}

yrCString yrCSVStringList::Escape(const char* anItem) {
  yrCString theResult;
  if (anItem == nullptr) return theResult;
  for (const char* p = anItem; *p != '\0'; ++p) {
    // The backslash needs escaping as well, since AppendCSV would take a bare one as the start of
    // an escape and drop it.
    if (*p == '\\' || *p == ',') theResult += '\\';
    theResult += *p;
  }
  return theResult;
}

yrCString yrCSVStringList::GetCSV() const {
  yrCString theResult;
  for (size_t i = 0; i < mItems.size(); ++i) {
    if (i > 0) theResult += ',';
    theResult += Escape(mItems[i].c_str());
  }
  return theResult;
}
