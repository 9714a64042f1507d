// The escape sequences of JSON strings, shared by the library's JSON readers.
#pragma once

#include <string>

// Reads the escape sequence that follows a backslash at aPos (which moves past it) and appends its UTF-8
// bytes to aText. False for an unknown escape, bad hex digits, a lone or unpaired surrogate, or a text
// that ends inside the sequence.
bool yrJSON_ReadEscape(const char*& aPos, const char* anEnd, std::string& aText);
