/*
 * Turns counted text into range-checked numbers and formats a UTC date for HTTP. The number
 * parsers share one path: TrimCounted narrows the pointer and length, ReadDigits consumes digits
 * from a position, and the caller then insists on having reached the end, so trailing characters
 * fail. Outputs are written only after the last check has passed.
 */
#include "yrConvert.h"

#include <string.h>
#include <time.h>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Trims blanks from a counted text.
void TrimCounted(const char*& aText, size_t& aLength) {
  while (aLength > 0 && IsBlank(*aText)) {
    ++aText;
    --aLength;
  }
  while (aLength > 0 && IsBlank(aText[aLength - 1])) --aLength;
}

// Reads 1..aMaxDigits digits at aText[*aPos]; false on none or on overflow of 64 bits.
bool ReadDigits(const char* aText, size_t aLength, size_t* aPos, uint64_t* aValue, size_t* aCount) {
  uint64_t theValue = 0;
  size_t theCount = 0;
  while (*aPos < aLength && IsDigit(aText[*aPos])) {
    unsigned theDigit = static_cast<unsigned>(aText[*aPos] - '0');
    // Tested before multiplying so the sum cannot wrap: a value of 1844674407370955161 still
    // accepts the digit 5, giving UINT64_MAX, but refuses 6.
    if (theValue > (UINT64_MAX - theDigit) / 10) return false;
    theValue = theValue * 10 + theDigit;
    ++*aPos;
    ++theCount;
  }
  if (theCount == 0) return false;
  *aValue = theValue;
  *aCount = theCount;
  return true;
}

}  // namespace

int yrConvert_dlnanptnstrtouint32(const char* aText, size_t aLength, uint32_t* aSeconds, uint32_t* aMilliseconds) {
  if (aText == nullptr || aSeconds == nullptr || aMilliseconds == nullptr) return -1;
  TrimCounted(aText, aLength);
  if (aLength == 0) return -1;
  // Up to three numbers before the fraction: H:MM:SS or plain seconds.
  uint64_t theParts[3] = {0, 0, 0};
  size_t theDigitCounts[3] = {0, 0, 0};
  int thePartCount = 0;
  size_t thePos = 0;
  for (;;) {
    // A colon after the third number leads to a fourth pass, which ends here before theParts is
    // indexed past its end. A trailing colon fails in ReadDigits, which needs a digit.
    if (thePartCount == 3) return -1;
    if (!ReadDigits(aText, aLength, &thePos, &theParts[thePartCount], &theDigitCounts[thePartCount])) return -1;
    ++thePartCount;
    if (thePos < aLength && aText[thePos] == ':') {
      ++thePos;
      continue;
    }
    break;
  }
  if (thePartCount == 2) return -1;
  uint64_t theSeconds = theParts[0];
  if (thePartCount == 3) {
    if (theDigitCounts[1] != 2 || theDigitCounts[2] != 2 || theParts[1] > 59 || theParts[2] > 59) return -1;
    // Bounding the hours to 32 bits keeps the 64-bit product below from wrapping; the sum gets its
    // own 32-bit check later. "1:02:03" gives 3600 + 120 + 3 = 3723.
    if (theParts[0] > UINT32_MAX) return -1;
    theSeconds = theParts[0] * 3600 + theParts[1] * 60 + theParts[2];
  }
  uint32_t theMs = 0;
  if (thePos < aLength && aText[thePos] == '.') {
    ++thePos;
    size_t theCount = 0;
    while (thePos < aLength && IsDigit(aText[thePos])) {
      // Digits past the third are counted but dropped, so the fraction is cut and not rounded:
      // ".1239" gives 123.
      if (theCount < 3) theMs = theMs * 10 + static_cast<uint32_t>(aText[thePos] - '0');
      ++theCount;
      ++thePos;
    }
    if (theCount == 0 || theCount > 9) return -1;
    // Scales short fractions to milliseconds: ".5" reads as 5 and two passes make it 500.
    for (size_t i = theCount; i < 3; ++i) theMs *= 10;
  }
  if (thePos != aLength) return -1;
  if (theSeconds > UINT32_MAX) return -1;
  *aSeconds = static_cast<uint32_t>(theSeconds);
  *aMilliseconds = theMs;
  return 0;
}

int yrConvert_dlnanptstrtouint32(const char* aText, uint32_t* aSeconds, uint32_t* aMilliseconds) {
  if (aText == nullptr) return -1;
  return yrConvert_dlnanptnstrtouint32(aText, strlen(aText), aSeconds, aMilliseconds);
}

int yrConvert_strtouint32(const char* aText, uint32_t* aValue) {
  if (aText == nullptr || aValue == nullptr) return -1;
  yruint64 theValue = 0;
  // Parsed in 64 bits first, so 4294967296 is refused here and does not wrap to 0.
  if (!yrULongLong_SetFromNString(theValue, aText, strlen(aText)) || theValue > UINT32_MAX) return -1;
  *aValue = static_cast<uint32_t>(theValue);
  return 0;
}

bool yrULongLong_SetFromNString(yruint64& aValue, const char* aText, size_t aLength) {
  if (aText == nullptr) return false;
  TrimCounted(aText, aLength);
  size_t thePos = 0;
  uint64_t theValue = 0;
  size_t theCount = 0;
  if (!ReadDigits(aText, aLength, &thePos, &theValue, &theCount) || thePos != aLength) return false;
  aValue = theValue;
  return true;
}

yrCString yrTime_GetRFC1123Date(int64_t aSecondsSince1970) {
  // Own name tables keep the date in English whatever the process locale is.
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t theTime = static_cast<time_t>(aSecondsSince1970);
  struct tm theTm;
  memset(&theTm, 0, sizeof(theTm));
  // On failure the zeroed fields keep the table lookups below within range.
  if (gmtime_r(&theTime, &theTm) == nullptr) theTm = tm();
  int theDay = (theTm.tm_wday >= 0 && theTm.tm_wday < 7) ? theTm.tm_wday : 0;
  int theMonth = (theTm.tm_mon >= 0 && theTm.tm_mon < 12) ? theTm.tm_mon : 0;
  return yrCString::MakeFormat("%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[theDay], theTm.tm_mday,
                               kMonths[theMonth], theTm.tm_year + 1900, theTm.tm_hour, theTm.tm_min,
                               theTm.tm_sec);
}
