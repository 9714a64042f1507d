/*
 * Reads tokens one after another from a writable, NUL-terminated text that the caller owns. Each
 * reader skips whitespace, checks the token and moves mBuffer past it; symbols, lists and strings
 * are returned as pointers into the text, ended by a NUL written there. The text must therefore
 * outlive both parser and results. A failed read passes only the leading whitespace and writes
 * nothing, so another kind of token can be tried at the same place.
 */
#include "yrMBusParser.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "ILibString.h"
#include "yrLog.h"

namespace {

constexpr int kLogModule = 11;

bool sIsSpace(char aChar) { return aChar == ' ' || (aChar >= 9 && aChar <= 13); }
// Bytes from 128 up are refused whether char is signed or not: they are either negative or not
// below 127.
bool sIsGraphic(char aChar) { return aChar > ' ' && aChar < 127; }

// Skips whitespace; false (logged) when nothing is left to read.
bool sSkip(yrMBusParser* aParser)
{
  yrAssert(aParser != nullptr && aParser->mMagicNumber == kyrMBusParser_MagicNumber);
  while (aParser->mBuffer < aParser->mBufferEnd && sIsSpace(*aParser->mBuffer))
    aParser->mBuffer++;
  if (aParser->mBuffer >= aParser->mBufferEnd) {
    yrLogDebug(kLogModule, "Parse aMBusParser->mBuffer overflow\n");
    return false;
  }
  return true;
}

// End of the non-whitespace run that starts at the reading position (a written NUL ends it too).
char* sTokenEnd(yrMBusParser* aParser)
{
  char* theEnd = aParser->mBuffer;
  while (theEnd < aParser->mBufferEnd && *theEnd != '\0' && !sIsSpace(*theEnd))
    theEnd++;
  return theEnd;
}

// Moves past aPosition without leaving the text.
void sMoveTo(yrMBusParser* aParser, char* aPosition)
{
  aParser->mBuffer = aPosition < aParser->mBufferEnd ? aPosition : aParser->mBufferEnd;
}

// An empty run is not a number, hence the final test.
bool sAllDigits(const char* aText, size_t aLength)
{
  for (size_t i = 0; i < aLength; i++)
    if (aText[i] < '0' || aText[i] > '9')
      return false;
  return aLength > 0;
}

}  // namespace

yrMBusParser* yrMBusParser_New(char* aText)
{
  if (aText == nullptr)
    return nullptr;
  yrMBusParser* theParser = new yrMBusParser;
  theParser->mBuffer = aText;
  // The end is fixed now, before any reader writes a NUL into the text.
  theParser->mBufferEnd = aText + strlen(aText);
  theParser->mMagicNumber = kyrMBusParser_MagicNumber;
  return theParser;
}

void yrMBusParser_Delete(yrMBusParser* aParser)
{
  if (aParser == nullptr)
    return;
  yrAssert(aParser->mMagicNumber == kyrMBusParser_MagicNumber);
  aParser->mMagicNumber = 0;
  delete aParser;
}

bool yrMBusParser_Symbol(yrMBusParser* aParser, char** aSymbol)
{
  // Only the first character has to be graphic; the symbol then runs to the next whitespace.
  if (!sSkip(aParser) || !sIsGraphic(*aParser->mBuffer))
    return false;
  char* theEnd = sTokenEnd(aParser);
  *aSymbol = aParser->mBuffer;
  *theEnd = '\0';
  // For the last token theEnd + 1 lies past the terminator, and sMoveTo stops at mBufferEnd.
  sMoveTo(aParser, theEnd + 1);
  return true;
}

bool yrMBusParser_Int(yrMBusParser* aParser, uint32_t* aValue)
{
  if (!sSkip(aParser))
    return false;
  char* theStart = aParser->mBuffer;
  char* theEnd = theStart;
  while (theEnd < aParser->mBufferEnd && *theEnd >= '0' && *theEnd <= '9')
    theEnd++;
  // The digits must fill the whole token: "12a" is refused rather than read as 12, and so is a
  // sign.
  if (theEnd == theStart || (theEnd < aParser->mBufferEnd && *theEnd != '\0' && !sIsSpace(*theEnd)))
    return false;
  if (ILibGetULong(theStart, (int)(theEnd - theStart), aValue) != 0) {
    yrLogDebug(kLogModule, "Integer out of range\n");
    return false;
  }
  // Nothing was overwritten, so the position can stay on the character after the number.
  sMoveTo(aParser, theEnd);
  return true;
}

bool yrMBusParser_TimeStamp(yrMBusParser* aParser, struct timeval* aTime)
{
  if (!sSkip(aParser))
    return false;
  char* theStart = aParser->mBuffer;
  char* theEnd = sTokenEnd(aParser);
  size_t theLength = (size_t)(theEnd - theStart);
  // The last three digits are milliseconds and those before them seconds: "1234567" gives 1234 s
  // and 567000 us, while "45" gives 0 s and 45000 us.
  size_t theMsLength = theLength > 3 ? 3 : theLength;
  char* theMs = theEnd - theMsLength;
  uint32_t theMilliseconds = 0;
  if (!sAllDigits(theMs, theMsLength) || ILibGetULong(theMs, (int)theMsLength, &theMilliseconds) != 0) {
    yrLogDebug(kLogModule, "Failed to parse millisecond\n");
    return false;
  }
  uint64_t theSeconds = 0;
  if (theLength > 3) {
    // Seconds are kept in 64 bits; a value the time type cannot hold is refused.
    if (!sAllDigits(theStart, theLength - 3) || ILibGetULongLong(theStart, (int)(theLength - 3), &theSeconds) != 0 ||
        theSeconds >= (uint64_t)INT64_MAX) {
      yrLogDebug(kLogModule, "Failed to parse second\n");
      return false;
    }
  }
  aTime->tv_sec = (time_t)theSeconds;
  aTime->tv_usec = (suseconds_t)theMilliseconds * 1000;
  *theEnd = '\0';
  sMoveTo(aParser, theEnd + 1);
  return true;
}

// Returns the content between the outer parentheses, with nested lists left in it as plain text.
// From "(a (b) c) d" it yields "a (b) c" and leaves the position before " d".
bool yrMBusParser_List(yrMBusParser* aParser, char** aList)
{
  if (!sSkip(aParser) || *aParser->mBuffer != '(')
    return false;
  char* theStart = aParser->mBuffer + 1;
  bool fInString = false;
  int theLevel = 0;
  for (char* p = theStart; p < aParser->mBufferEnd && *p != '\0'; p++) {
    // A backslash takes the next character literally (an escaped backslash escapes nothing further).
    if (*p == '\\') {
      if (p + 1 >= aParser->mBufferEnd || p[1] == '\0')
        break;
      p++;
      continue;
    }
    // Parentheses inside quotes are text and do not count towards the level.
    if (*p == '"') {
      fInString = !fInString;
    } else if (!fInString && *p == '(') {
      theLevel++;
    } else if (!fInString && *p == ')') {
      // At level 0 this closes the list itself; otherwise it closes a nested one.
      if (theLevel == 0) {
        *p = '\0';
        *aList = theStart;
        sMoveTo(aParser, p + 1);
        return true;
      }
      theLevel--;
    }
  }
  return false;
}

// The result keeps both quotes and its backslashes; the escapes are only stepped over to find the
// real closing quote.
bool yrMBusParser_Str(yrMBusParser* aParser, char** aText)
{
  if (!sSkip(aParser) || *aParser->mBuffer != '"')
    return false;
  char* theStart = aParser->mBuffer;
  for (char* p = theStart + 1; p < aParser->mBufferEnd && *p != '\0'; p++) {
    if (*p == '\\') {
      if (p + 1 >= aParser->mBufferEnd || p[1] == '\0')
        break;
      p++;
      continue;
    }
    if (*p == '"') {
      // The closing quote stays; the byte after it ends the text (the terminator when it is last).
      p[1] = '\0';
      *aText = theStart;
      sMoveTo(aParser, p + 2);
      return true;
    }
  }
  return false;
}

bool yrMBusParser_Double(yrMBusParser* aParser, double* aValue)
{
  if (!sSkip(aParser))
    return false;
  char* theEnd = sTokenEnd(aParser);
  size_t theLength = (size_t)(theEnd - aParser->mBuffer);
  // strtod needs a terminated text, and the copy leaves the original unchanged. Tokens of 64
  // characters or more are refused.
  char theCopy[64];
  if (theLength == 0 || theLength >= sizeof(theCopy))
    return false;
  memcpy(theCopy, aParser->mBuffer, theLength);
  theCopy[theLength] = '\0';
  char* theUsed = nullptr;
  errno = 0;
  double theValue = strtod(theCopy, &theUsed);
  // The whole token must be consumed, so "1.5x" fails.
  if (theUsed != theCopy + theLength)
    return false;
  // strtod also accepts "inf" and "nan", which isfinite turns away.
  if (errno == ERANGE || !isfinite(theValue)) {
    yrLogDebug(kLogModule, "Float out of range\n");
    return false;
  }
  *aValue = theValue;
  sMoveTo(aParser, theEnd);
  return true;
}
