/*
 * Splits and trims counted text, converts it to numbers and booleans, and looks up standard error
 * texts. The pieces ILibParseString returns point into the caller's buffer, so that buffer must
 * outlive them, and ILibDestructParserResults frees the list alone. The integer converters share
 * sParseInteger and differ in the limit and sign they pass; they and ILibGetBool return 0 on
 * success and write the output just then. No function keeps state between calls; the two code
 * tables are constant.
 */
#include "ILibString.h"

#include <limits.h>
#include <string.h>

// Scans once from left to right and adds a piece for the text before each delimiter, then one for
// the tail. "a,,b" split at "," is cut at 1 and 2, giving "a", "" and "b" with NumResults 3.
struct parser_result* ILibParseString(const char* aBuffer, int anOffset, int aLength, const char* aDelimiter,
                                      int aDelimiterLength)
{
  parser_result* theResult = new parser_result{nullptr, nullptr, 0};
  // Appends through LastResult, so pieces keep the order of the text and adding one needs no walk
  // along the list.
  auto theAdd = [theResult](const char* aData, int aDataLength) {
    parser_result_field* theField = new parser_result_field{const_cast<char*>(aData), aDataLength, nullptr};
    if (theResult->LastResult != nullptr)
      theResult->LastResult->NextResult = theField;
    else
      theResult->FirstResult = theField;
    theResult->LastResult = theField;
    ++theResult->NumResults;
  };
  // Even unusable input yields one empty piece, so callers may read FirstResult without a null
  // check. Its data is not null either: a null buffer is replaced by a literal.
  if (aBuffer == nullptr || aLength <= 0 || anOffset < 0) {
    theAdd(aBuffer == nullptr ? "" : aBuffer + (anOffset > 0 ? anOffset : 0), 0);
    return theResult;
  }
  const char* theText = aBuffer + anOffset;
  int theStart = 0;
  // An empty delimiter has to skip the loop: memcmp over zero bytes matches and i would then
  // advance by zero, so the loop would not end.
  if (aDelimiter != nullptr && aDelimiterLength > 0) {
    for (int i = 0; i + aDelimiterLength <= aLength;) {
      if (memcmp(theText + i, aDelimiter, (size_t)aDelimiterLength) == 0) {
        theAdd(theText + theStart, i - theStart);
        // Jumping over the whole delimiter keeps matches from overlapping: "aaa" split at "aa"
        // gives "" and "a".
        i += aDelimiterLength;
        theStart = i;
      } else {
        ++i;
      }
    }
  }
  // The tail is added even when empty, so text ending in a delimiter ends with an empty piece.
  theAdd(theText + theStart, aLength - theStart);
  return theResult;
}

void ILibDestructParserResults(struct parser_result* aResult)
{
  if (aResult == nullptr)
    return;
  parser_result_field* theField = aResult->FirstResult;
  while (theField != nullptr) {
    parser_result_field* theNext = theField->NextResult;
    delete theField;
    theField = theNext;
  }
  delete aResult;
}

static bool sIsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Nothing is written to the text; just the caller's pointer moves. Text made up of white space
// leaves the pointer at its end and returns 0, while the early exit for null or empty input leaves
// the pointer where it was.
int ILibTrimString(char** aText, int aLength)
{
  if (aText == nullptr || *aText == nullptr || aLength <= 0)
    return 0;
  char* theText = *aText;
  int theStart = 0;
  while (theStart < aLength && sIsSpace(theText[theStart]))
    ++theStart;
  int theEnd = aLength;
  while (theEnd > theStart && sIsSpace(theText[theEnd - 1]))
    --theEnd;
  *aText = theText + theStart;
  return theEnd - theStart;
}

// Reads [-]digits within the trimmed text; false on anything else or overflow beyond aMax.
static bool sParseInteger(const char* aText, int aLength, bool afSigned, uint64_t aMax, bool* afNegative,
                          uint64_t* aMagnitude)
{
  if (aText == nullptr || aLength <= 0)
    return false;
  int theStart = 0, theEnd = aLength;
  while (theStart < theEnd && sIsSpace(aText[theStart]))
    ++theStart;
  while (theEnd > theStart && sIsSpace(aText[theEnd - 1]))
    --theEnd;
  *afNegative = false;
  // One minus is consumed here. A second one, or a plus sign, fails the digit test below, and a
  // lone "-" leaves no digits and is rejected next.
  if (afSigned && theStart < theEnd && aText[theStart] == '-') {
    *afNegative = true;
    ++theStart;
  }
  if (theStart == theEnd)
    return false;
  uint64_t theValue = 0;
  for (int i = theStart; i < theEnd; ++i) {
    char c = aText[i];
    if (c < '0' || c > '9')
      return false;
    uint64_t theDigit = (uint64_t)(c - '0');
    // Tests before multiplying, so theValue can neither wrap nor pass aMax. With aMax 255, "255"
    // reaches 25 and digit 5: 25 > (255 - 5) / 10 = 25 is false, so it is taken. "256" gives 25 >
    // 24 and is refused. aMax must be at least 9, or the subtraction could wrap.
    if (theValue > (aMax - theDigit) / 10u)
      return false;
    theValue = theValue * 10u + theDigit;
  }
  *aMagnitude = theValue;
  return true;
}

int ILibGetULongLong(const char* aText, int aLength, uint64_t* aValue)
{
  bool theNegative;
  uint64_t theValue;
  if (!sParseInteger(aText, aLength, false, UINT64_MAX, &theNegative, &theValue))
    return 1;
  *aValue = theValue;
  return 0;
}

int ILibGetULong(const char* aText, int aLength, uint32_t* aValue)
{
  bool theNegative;
  uint64_t theValue;
  if (!sParseInteger(aText, aLength, false, UINT32_MAX, &theNegative, &theValue))
    return 1;
  *aValue = (uint32_t)theValue;
  return 0;
}

int ILibGetLong(const char* aText, int aLength, int32_t* aValue)
{
  bool theNegative;
  uint64_t theValue;
  // The limit is one above INT32_MAX because the magnitude of -2147483648 is 2147483648.
  if (!sParseInteger(aText, aLength, true, (uint64_t)INT32_MAX + 1u, &theNegative, &theValue))
    return 1;
  // That extra value is valid with a minus sign alone. The negation below is done in 64 bits,
  // since 2147483648 does not fit an int32_t.
  if (!theNegative && theValue > (uint64_t)INT32_MAX)
    return 1;
  *aValue = theNegative ? (int32_t)(-(int64_t)theValue) : (int32_t)theValue;
  return 0;
}

int ILibGetUInt16(const char* aText, int aLength, uint16_t* aValue)
{
  bool theNegative;
  uint64_t theValue;
  if (!sParseInteger(aText, aLength, false, UINT16_MAX, &theNegative, &theValue))
    return 1;
  *aValue = (uint16_t)theValue;
  return 0;
}

int ILibGetUInt8(const char* aText, int aLength, uint8_t* aValue)
{
  bool theNegative;
  uint64_t theValue;
  if (!sParseInteger(aText, aLength, false, UINT8_MAX, &theNegative, &theValue))
    return 1;
  *aValue = (uint8_t)theValue;
  return 0;
}

// Two empty texts are equal even when their pointers are null; a negative length equals nothing.
int ILibStringEqualsNoCase(const char* aLeft, int aLeftLength, const char* aRight, int aRightLength)
{
  if (aLeftLength != aRightLength || aLeftLength < 0)
    return 0;
  if (aLeftLength == 0)
    return 1;
  if (aLeft == nullptr || aRight == nullptr)
    return 0;
  return strncasecmp(aLeft, aRight, (size_t)aLeftLength) == 0 ? 1 : 0;
}

int ILibGetBool(const char* aText, int aLength, int* aValue)
{
  if (aText == nullptr || aLength <= 0)
    return 1;
  char* theText = const_cast<char*>(aText);
  // Trimming moves the local pointer, not the caller's. Blank text becomes length 0, matches no
  // entry and is reported as invalid.
  int theLength = ILibTrimString(&theText, aLength);
  static const struct {
    const char* mText;
    int mValue;
  } kBooleans[] = {{"1", 1}, {"0", 0}, {"true", 1}, {"false", 0}, {"yes", 1}, {"no", 0}};
  for (const auto& theEntry : kBooleans)
    if (ILibStringEqualsNoCase(theText, theLength, theEntry.mText, (int)strlen(theEntry.mText))) {
      *aValue = theEntry.mValue;
      return 0;
    }
  return 1;
}

// Matches the start of a piece, not the whole: "Abc" is found in "Xyz/1 abc/2.0". An empty token
// matches whenever aUserAgent is not null, since splitting yields at least one piece.
int ILibUserAgentHas(const char* aUserAgent, const char* aToken, int aTokenLength)
{
  if (aUserAgent == nullptr || aToken == nullptr)
    return 0;
  if (aTokenLength < 0)
    aTokenLength = (int)strlen(aToken);
  int theLength = (int)strlen(aUserAgent);
  parser_result* thePieces = ILibParseString(aUserAgent, 0, theLength, " ", 1);
  int theFound = 0;
  for (parser_result_field* thePiece = thePieces->FirstResult; thePiece != nullptr && !theFound;
       thePiece = thePiece->NextResult)
    if (thePiece->datalength >= aTokenLength && strncasecmp(thePiece->data, aToken, (size_t)aTokenLength) == 0)
      theFound = 1;
  ILibDestructParserResults(thePieces);
  return theFound;
}

namespace {
struct CodeText {
  int mCode;
  const char* mText;
};

constexpr CodeText kHTTPTexts[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request-URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Requested Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {431, "Request Header Fields Too Large"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {507, "Insufficient Storage"},
};

// Kept apart from the HTTP table because codes overlap: 401 is "Invalid Action" here and
// "Unauthorized" there.
constexpr CodeText kUPnPTexts[] = {
    {401, "Invalid Action"},
    {402, "Invalid Args"},
    {404, "Invalid Var"},
    {501, "Action Failed"},
    {600, "Argument Value Invalid"},
    {601, "Argument Value Out of Range"},
    {602, "Optional Action Not Implemented"},
    {603, "Out of Memory"},
    {604, "Human Intervention Required"},
    {605, "String Argument Too Long"},
    {606, "Action not authorized"},
    {607, "Signature failure"},
    {608, "Signature missing"},
    {609, "Not encrypted"},
    {610, "Invalid sequence"},
    {611, "Invalid control URL"},
    {612, "No such session"},
    {801, "Access Denied"},
};

// N is deduced from the table, so adding a row needs no count changed. The search is linear and
// the first match wins, so rows need no order but a code should appear once.
template <size_t N>
const char* sFind(const CodeText (&aTable)[N], int aCode, const char* aDefault)
{
  for (const CodeText& theEntry : aTable)
    if (theEntry.mCode == aCode)
      return theEntry.mText;
  return aDefault;
}
}  // namespace

const char* ILibGetHTTPErrorMessage(int aCode) { return sFind(kHTTPTexts, aCode, "Unknown"); }
const char* ILibGetUPnPErrorMessage(int aCode) { return sFind(kUPnPTexts, aCode, "Unknown Error"); }
