// The service bus's wire tokens, shared by the record functions and the manager.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "yrSBusManager.h"

namespace yrSBusWire {

// Longest service, operation or template name.
constexpr size_t kMaxWordLength = 128;

// A name that can travel as one bare token: 1 to 128 printable ASCII bytes without blank, quote or "$".
bool IsWord(const char* aText);
// A text as one token: its bytes in Base64 between double quotes.
std::string Quote(const char* aText);
// The bytes of a quoted token; false when it is not one (or holds a NUL byte, which no text can carry).
bool Unquote(const std::string& aToken, std::string& aText);
// Blank-separated tokens; false when two blanks follow each other or the text begins or ends with one.
bool Split(const char* aText, std::vector<std::string>& aTokens);
// Plain decimal (digits only, no sign) up to aMax.
bool ParseUnsigned(const std::string& aText, uint32_t aMax, uint32_t& aValue);

// The record as tokens: template name then field=value.
std::string EncodeRecord(const yrSBusRecord* aRecord);
// The record from aTokens[aFirst..] with that template; null when malformed.
yrSBusRecord* DecodeRecord(const yrSBusTemplate* aTemplate, const std::vector<std::string>& aTokens, size_t aFirst);

}  // namespace yrSBusWire
