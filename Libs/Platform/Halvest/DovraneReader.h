// Bounded, cached reads for the container readers (ISO BMFF, Matroska).
//
// Box and element walks read many small headers close to each other: one window of the file is kept in
// memory so that each header does not cost a system call. Every read states its exact length and
// either delivers all of it or fails; nothing is ever read outside [0, size).
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "yrMediaParserStream.h"

class DovraneReader {
public:
  explicit DovraneReader(yrMediaParserStream& aStream) : mStream(aStream), mSize(aStream.GetSize()) {}
  DovraneReader(const DovraneReader&) = delete;
  DovraneReader& operator=(const DovraneReader&) = delete;

  yruint64 GetSize() const { return mSize; }
  yrMediaParserStream& GetStream() const { return mStream; }

  // All aLength bytes at aPosition, or false.
  bool Read(yruint64 aPosition, void* aBuffer, size_t aLength) {
    if (aLength == 0) return true;
    if (aPosition > mSize || aLength > mSize - aPosition) return false;
    if (aLength > kWindowSize) return mStream.ReadExactAt(aPosition, aBuffer, aLength);
    if (aPosition < mWindowStart || aPosition + aLength > mWindowStart + mWindowLength) {
      if (mWindow.empty()) mWindow.resize(kWindowSize);
      yruint64 theLeft = mSize - aPosition;
      size_t theWanted = theLeft < kWindowSize ? static_cast<size_t>(theLeft) : kWindowSize;
      mWindowStart = aPosition;
      mWindowLength = mStream.ReadAt(aPosition, mWindow.data(), theWanted);
      if (mWindowLength < aLength) {
        mWindowLength = 0;
        return false;
      }
    }
    memcpy(aBuffer, mWindow.data() + (aPosition - mWindowStart), aLength);
    return true;
  }

  // Text of at most aMaxLength bytes (longer ones are refused: no tag is that long).
  bool ReadText(yruint64 aPosition, yruint64 aLength, size_t aMaxLength, std::string& aText) {
    if (aLength > aMaxLength) return false;
    aText.assign(static_cast<size_t>(aLength), '\0');
    return Read(aPosition, &aText[0], aText.size());
  }

private:
  static constexpr size_t kWindowSize = 16 * 1024;

  yrMediaParserStream& mStream;
  yruint64 mSize;
  std::vector<unsigned char> mWindow;
  yruint64 mWindowStart = 0;
  size_t mWindowLength = 0;
};

// "YYYY-MM-DDTHH:MM:SS" for seconds since 1970-01-01 UTC (civil calendar, no time zone involved).
inline std::string Dovrane_UTCText(int64_t aSeconds) {
  int64_t theDays = aSeconds / 86400;
  int64_t theRest = aSeconds % 86400;
  if (theRest < 0) {
    theRest += 86400;
    --theDays;
  }
  theDays += 719468;
  int64_t theEra = (theDays >= 0 ? theDays : theDays - 146096) / 146097;
  int64_t theDayOfEra = theDays - theEra * 146097;
  int64_t theYearOfEra = (theDayOfEra - theDayOfEra / 1460 + theDayOfEra / 36524 - theDayOfEra / 146096) / 365;
  int64_t theYear = theYearOfEra + theEra * 400;
  int64_t theDayOfYear = theDayOfEra - (365 * theYearOfEra + theYearOfEra / 4 - theYearOfEra / 100);
  int64_t theMonthIndex = (5 * theDayOfYear + 2) / 153;
  int64_t theDay = theDayOfYear - (153 * theMonthIndex + 2) / 5 + 1;
  int64_t theMonth = theMonthIndex < 10 ? theMonthIndex + 3 : theMonthIndex - 9;
  if (theMonth <= 2) ++theYear;
  char theText[64];
  snprintf(theText, sizeof(theText), "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld", static_cast<long long>(theYear),
           static_cast<long long>(theMonth), static_cast<long long>(theDay), static_cast<long long>(theRest / 3600),
           static_cast<long long>(theRest / 60 % 60), static_cast<long long>(theRest % 60));
  return theText;
}
