/*
 * Turns raw ini settings into values the UPnP layer can use directly. A text is read, trimmed,
 * given its default, substituted and then cut, in that order; a number outside its bounds is
 * replaced by its default. The three config readers accept a null config and treat the setting as
 * absent. Nothing here keeps state between calls.
 */
#include "UPnPUtil.h"

#include <stdlib.h>
#include <string.h>

#include "yrConfig.h"
#include "yrHost.h"
#include "yrStringSubstitution.h"
#include "yrUUID.h"

unsigned UPnPUtil_CheckRange(unsigned value, unsigned defaultValue, unsigned minimum, unsigned maximum)
{
  if (value < minimum || value > maximum)
    return defaultValue;
  return value;
}

char* UPnPUtil_NewUUID(void) { return yrUUID_New().Detach(); }

namespace {

// Looks up one marker for the substitution and returns a malloc'd text. A failed host lookup gives
// the same null as an unknown field.
char* sField(const char* aKey, void*)
{
  char theText[256];
  if (aKey == nullptr)
    return nullptr;
  if (strcmp(aKey, "hostname") == 0)
    return yrHost_GetName(theText, sizeof(theText)) == 0 ? strdup(theText) : nullptr;
  if (strcmp(aKey, "osversion") == 0)
    return yrHost_GetSystemVersion(theText, sizeof(theText)) == 0 ? strdup(theText) : nullptr;
  return nullptr;  // unknown fields stay as written
}

}  // namespace

yrCString UPnPUtil_Substitute(const char* aText)
{
  char* theResult = yrStringSubstitution_Substitute(aText != nullptr ? aText : "", '%', 0, sField, nullptr);
  if (theResult == nullptr)
    return yrCString(aText);
  yrCString theText(theResult);
  free(theResult);
  return theText;
}

void UPnPUtil_CutUTF8(yrCString& aText, size_t aMaxLength)
{
  if (aText.GetLength() <= aMaxLength)
    return;
  // aText[theCut] is the first byte dropped, so the cut is right once that byte starts a
  // character: "ab\xC3\xA9" cut to 3 finds A9, steps back to 2 and leaves "ab".
  size_t theCut = aMaxLength;
  // Continuation bytes are 10xxxxxx: never cut before one.
  while (theCut > 0 && (((unsigned char)aText[theCut]) & 0xC0) == 0x80)
    --theCut;
  aText.Truncate(theCut);
}

yrCString UPnPUtil_GetConfigString(yrConfig* aConfig, const char* aSection, const char* aKey, const char* aDefault,
                                   size_t aMaxLength, bool afSubstitute)
{
  yrCString theValue = aConfig != nullptr ? aConfig->GetString(aSection, aKey, "") : yrCString();
  theValue.Trim();
  // The default goes in before the substitution, so its own markers are replaced too.
  if (theValue.IsEmpty())
    theValue = aDefault;
  if (afSubstitute)
    theValue = UPnPUtil_Substitute(theValue.c_str());
  // Cutting comes last because a replaced marker can make the text longer than what was
  // configured.
  if (aMaxLength > 0)
    UPnPUtil_CutUTF8(theValue, aMaxLength);
  return theValue;
}

uint32_t UPnPUtil_GetConfigUInt32(yrConfig* aConfig, const char* aSection, const char* aKey, uint32_t aDefault,
                                  uint32_t aMinimum, uint32_t aMaximum)
{
  uint32_t theValue = aConfig != nullptr ? aConfig->GetUInt32(aSection, aKey, aDefault) : aDefault;
  return UPnPUtil_CheckRange(theValue, aDefault, aMinimum, aMaximum);
}

bool UPnPUtil_GetConfigOption(yrConfig* aConfig, const char* aSection, const char* aKey, bool afDefault)
{
  return aConfig != nullptr ? aConfig->OptionIsSet(aSection, aKey, afDefault) : afDefault;
}
