// Text helpers of the UPnP stack layer: splitting, trimming, strict number parsing, user-agent tokens,
// standard HTTP and UPnP error texts.
#pragma once

#include <stdint.h>

struct parser_result_field {
  char* data;  // points into the parsed buffer; not NUL-terminated
  int datalength;
  struct parser_result_field* NextResult;
};
struct parser_result {
  struct parser_result_field* FirstResult;
  struct parser_result_field* LastResult;
  int NumResults;
};

// Splits aBuffer[anOffset, anOffset+aLength) at every occurrence of aDelimiter. Always at least one
// result (an empty text gives one empty piece); adjacent delimiters give empty pieces.
struct parser_result* ILibParseString(const char* aBuffer, int anOffset, int aLength, const char* aDelimiter,
                                      int aDelimiterLength);
void ILibDestructParserResults(struct parser_result* aResult);

// Skips white space (blank, tab, CR, LF) at both ends: moves *aText and returns the new length.
int ILibTrimString(char** aText, int aLength);

// Strict converters: decimal digits only (a leading '-' only for the signed one), surrounding white
// space allowed, range-checked, nothing else. 0 = parsed (out written), non-zero = invalid (out untouched).
int ILibGetULong(const char* aText, int aLength, uint32_t* aValue);
int ILibGetLong(const char* aText, int aLength, int32_t* aValue);
int ILibGetUInt16(const char* aText, int aLength, uint16_t* aValue);
int ILibGetUInt8(const char* aText, int aLength, uint8_t* aValue);
int ILibGetULongLong(const char* aText, int aLength, uint64_t* aValue);
// "1", "0", "true", "false", "yes", "no" in any ASCII case; *aValue becomes 1 or 0.
int ILibGetBool(const char* aText, int aLength, int* aValue);

// Non-zero when one of the blank-separated pieces of aUserAgent begins with aToken (ASCII case
// ignored). aTokenLength < 0: strlen(aToken). A null user agent has no pieces.
int ILibUserAgentHas(const char* aUserAgent, const char* aToken, int aTokenLength = -1);

// Static standard texts: the HTTP reason phrase of a status code ("Unknown" when none) and the
// description of a UPnP error code ("Unknown Error" when none).
const char* ILibGetHTTPErrorMessage(int aCode);
const char* ILibGetUPnPErrorMessage(int aCode);

// Case-insensitive (ASCII) comparison of two counted texts; 1 when equal.
int ILibStringEqualsNoCase(const char* aLeft, int aLeftLength, const char* aRight, int aRightLength);
