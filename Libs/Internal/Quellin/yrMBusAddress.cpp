/*
 * Compares bus addresses word by word, without regard to the order of the words.
 * yrMBusAddress_Match takes each word of the destination and has yrMBusAddress_FindStr look for it
 * in the entity; yrMBusAddress_Identical asks the same question in both directions. The unique
 * word that sets one connection apart is also made here.
 */
#include "yrMBusAddress.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <random>

#include "yrLog.h"

namespace {

bool sIsSeparator(char aChar) { return aChar == ' ' || (aChar >= 9 && aChar <= 13); }

}  // namespace

bool yrMBusAddress_FindStr(const char* anEntity, const char* aWordStart, const char* aWordEnd)
{
  size_t theWordLength = (size_t)(aWordEnd - aWordStart);
  // An entity given with its parentheses ends at ")", so that two destinations written alike compare equal.
  const char* p = anEntity;
  while (*p != '\0' && *p != ')') {
    while (*p == ' ')
      p++;
    const char* theStart = p;
    while (*p != '\0' && *p != ' ' && *p != ')')
      p++;
    size_t theLength = (size_t)(p - theStart);
    if (theLength == 0)
      continue;
    // The star works only in the entity: "media:*" takes "media:audio" because the 6 characters
    // before the star agree, and a lone "*" takes every word.
    if (theStart[theLength - 1] == '*') {
      if (theWordLength >= theLength - 1 && memcmp(theStart, aWordStart, theLength - 1) == 0)
        return true;
    } else if (theLength == theWordLength && memcmp(theStart, aWordStart, theLength) == 0) {
      return true;
    }
  }
  return false;
}

bool yrMBusAddress_Match(const char* anEntity, const char* aDest)
{
  yrAssert(anEntity != NULL);
  yrAssert(aDest != NULL);
  if (anEntity == nullptr || aDest == nullptr)
    return false;
  while (*anEntity != '\0' && (sIsSeparator(*anEntity) || *anEntity == '('))
    anEntity++;
  const char* p = aDest;
  while (*p != '\0' && (sIsSeparator(*p) || *p == '('))
    p++;
  // For "()" the opening parenthesis is already skipped, so the loop never runs and everybody
  // matches.
  while (*p != '\0' && *p != ')') {
    const char* theStart = p;
    while (*p != '\0' && *p != ')' && !sIsSeparator(*p))
      p++;
    if (!yrMBusAddress_FindStr(anEntity, theStart, p))
      return false;
    while (*p != '\0' && sIsSeparator(*p))
      p++;
  }
  return true;
}

bool yrMBusAddress_Identical(const char* anAddress1, const char* anAddress2)
{
  // A pattern is not identical to a word it covers: "a*" matches the destination "ab", but "ab"
  // does not match "a*".
  return yrMBusAddress_Match(anAddress1, anAddress2) && yrMBusAddress_Match(anAddress2, anAddress1);
}

char* yrMBusAddress_NewUniqueWord(uint32_t anIPAddress, unsigned long aProcessID)
{
  const unsigned char* theBytes = reinterpret_cast<const unsigned char*>(&anIPAddress);
  // The same address always yields the same number, so it is the process ID that tells connections
  // on one host apart.
  std::mt19937 theGenerator(ntohl(anIPAddress));
  char theWord[96];
  snprintf(theWord, sizeof(theWord), "id:%lu-%05lu@%d.%d.%d.%d", (unsigned long)theGenerator(), aProcessID,
           theBytes[0], theBytes[1], theBytes[2], theBytes[3]);
  // Allocated by strdup; the caller releases it with free.
  return strdup(theWord);
}
