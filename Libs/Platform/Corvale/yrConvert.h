// Text-to-number conversions for values that come from outside (HTTP headers, URIs), and the
// RFC 1123 date of HTTP answers. Every parser is bounded: it reads at most the given length and
// never writes past what its caller gave it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "yrCString.h"
#include "yrTypes.h"

// One DLNA npt time: "S[.fff]" or "H:MM:SS[.fff]" (blanks around allowed; minutes and seconds of the
// second form 0..59; up to 9 fraction digits, milliseconds taken from the first three).
// 0 on success (outputs written); non-zero on any other text or when the seconds overflow 32 bits.
int yrConvert_dlnanptstrtouint32(const char* aText, uint32_t* aSeconds, uint32_t* aMilliseconds);
// Same on a counted text (no terminator needed).
int yrConvert_dlnanptnstrtouint32(const char* aText, size_t aLength, uint32_t* aSeconds, uint32_t* aMilliseconds);

// Decimal digits only, blanks around allowed, range-checked. 0 on success.
int yrConvert_strtouint32(const char* aText, uint32_t* aValue);

// Decimal value of a counted text (blanks around allowed). False (value untouched) when it is not a
// number or does not fit 64 bits.
bool yrULongLong_SetFromNString(yruint64& aValue, const char* aText, size_t aLength);

// "Sun, 06 Nov 1994 08:49:37 GMT" for the given wall-clock seconds since 1970.
yrCString yrTime_GetRFC1123Date(int64_t aSecondsSince1970);
