// Token reader for bus message texts: symbols, unsigned integers, time stamps, parenthesised lists,
// quoted strings and reals. Works in place: it writes NUL bytes into the text and hands back pointers
// into it, so the text must outlive the parser. Every reader skips whitespace (blank and 9..13) first,
// returns true and moves past the token on success, and never reads beyond the text's terminator.
#pragma once

#include <stdint.h>
#include <sys/time.h>

#define kyrMBusParser_MagicNumber 0xbadfaceu

struct yrMBusParser {
  char* mBuffer;     // reading position
  char* mBufferEnd;  // the terminating NUL of the text as it was at creation
  uint32_t mMagicNumber;
};

yrMBusParser* yrMBusParser_New(char* aText);
void yrMBusParser_Delete(yrMBusParser* aParser);

// A run of non-whitespace starting with a printable character; NUL-terminated in place.
bool yrMBusParser_Symbol(yrMBusParser* aParser, char** aSymbol);
// Unsigned 32-bit decimal followed by whitespace or the end.
bool yrMBusParser_Int(yrMBusParser* aParser, uint32_t* aValue);
// Seconds followed by exactly three digits of milliseconds ("1700000000123"); three digits or fewer are
// milliseconds alone.
bool yrMBusParser_TimeStamp(yrMBusParser* aParser, struct timeval* aTime);
// "(" ... matching ")": *aList points after "(", NUL-terminated at the matching ")". Parentheses inside
// quoted strings or escaped by a backslash do not count.
bool yrMBusParser_List(yrMBusParser* aParser, char** aList);
// A quoted string: *aText points at the opening quote and keeps both quotes.
bool yrMBusParser_Str(yrMBusParser* aParser, char** aText);
// A real number followed by whitespace or the end.
bool yrMBusParser_Double(yrMBusParser* aParser, double* aValue);
