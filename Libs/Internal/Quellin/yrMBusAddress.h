// Bus addresses: lists of words, optionally in parentheses. A message is for every connection whose
// address holds all the words of its destination; an address word ending in "*" stands for every word
// that begins with the rest of it.
#pragma once

#include <stddef.h>
#include <stdint.h>

// True when every word of aDest is a word of anEntity (a destination without words matches everybody).
bool yrMBusAddress_Match(const char* anEntity, const char* aDest);
// Match both ways.
bool yrMBusAddress_Identical(const char* anAddress1, const char* anAddress2);
// Is the word [aWordStart, aWordEnd) one of the blank-separated words of anEntity.
bool yrMBusAddress_FindStr(const char* anEntity, const char* aWordStart, const char* aWordEnd);

// The unique word of a connection: "id:<random>-<pid, 5 digits at least>@a.b.c.d" for the IPv4 address
// anIPAddress (network order). The random number comes from a generator seeded with that address.
char* yrMBusAddress_NewUniqueWord(uint32_t anIPAddress, unsigned long aProcessID);
