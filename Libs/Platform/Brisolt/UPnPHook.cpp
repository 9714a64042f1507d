/*
 * Answers numbered questions from the device stack: which optional parts of a template to show,
 * whether an answer may be chunked, which ID, filter or page to use. Feature switches sit in one
 * atomic word and are read without a lock, while the list of user-agent tokens is guarded by a
 * mutex. Template filling and the event check decide through the same tag lookup, so they agree on
 * what is on. Filled texts are built as C++ strings and handed out as malloc'd copies, which C
 * callers can release with free().
 */
#include "UPnPHook.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "ILibString.h"

struct UPnPHook {
  // Bit n stands for feature n, so features 0 and 5 alone give 0x21.
  std::atomic<uint64_t> mFeatures{0};
  std::mutex mMutex;  // guards the property
  std::vector<std::string> mDoNotChunk;
};

namespace {

// Both markers are negative so that they cannot collide with a feature number, which starts at 0.
const int kTagAlwaysOff = -1;
const int kTagAlwaysOn = -2;

// Optional parts of the description and the SCPDs, by tag, and the feature that brings them.
const struct {
  const char* mTag;
  int mFeature;
} kTagFeatures[] = {
    {":search", kUPnPHookFeature_Search},
    {":upload", kUPnPHookFeature_Upload},
    {":featurelist", kUPnPHookFeature_FeatureList},
    {":ffq", kUPnPHookFeature_FFQ},
    {":updateobject", kUPnPHookFeature_UpdateObject},
    {":hdlnk", kUPnPHookFeature_HDLnk},
    {":containerupdateids", kUPnPHookFeature_ContainerUpdateIDs},
    {":basicmanagement", kUPnPHookFeature_BasicManagement},
    {":configurationmanagement", kUPnPHookFeature_ConfigurationManagement},
    {":energymanagement", kUPnPHookFeature_EnergyManagement},
    // The recording service is described only with conflict resolution (the device disables it
    // otherwise), so its block follows the same feature.
    {":srs", kUPnPHookFeature_SRSConflictResolution},
    {":msregistrar", kUPnPHookFeature_MSRegistrar},
    {":srsext", kUPnPHookFeature_SRSExt},
    // Actions whose handlers only ever answer a fault: better not offered.
    {":pfc", kTagAlwaysOff},
    {":extra", kTagAlwaysOff},
    {":dlnabm", kTagAlwaysOff},
};

const char kRootPage[] =
    "<html><head><title>Yarro Media Server</title></head>"
    "<body><p>Yarro Media Server</p></body></html>";

char* sCopy(const char* aText) { return strdup(aText != nullptr ? aText : ""); }

bool sTagOn(UPnPHook* aHooks, const char* aTag)
{
  // The two markers must be handled before the feature lookup: that one reads every negative
  // number as off, which would turn the always-on tags off.
  int theFeature = UPnPHook_FeatureOfTag(aTag);
  if (theFeature == kTagAlwaysOn)
    return true;
  if (theFeature == kTagAlwaysOff)
    return false;
  return UPnPHook_SupportFeature(aHooks, theFeature) != 0;
}

// Fills each "%@" of the template with the fragment of the same slot when its tag is on.
std::string sFill(UPnPHook* aHooks, const char* aTemplate, size_t aTemplateLength, const char* const* aFragments,
                  const char* const* aTags, const int* aLengths)
{
  std::vector<std::string> theSlots;
  // A null or empty fragment ends the list, so an empty text cannot hold a place in the middle:
  // all fragments after it would be dropped. The tag and length arrays, when given, need an entry
  // for each fragment before that end.
  for (size_t i = 0; aFragments != nullptr && aFragments[i] != nullptr && aFragments[i][0] != '\0'; ++i) {
    const char* theTag = aTags != nullptr ? aTags[i] : nullptr;
    if (!sTagOn(aHooks, theTag)) {
      // A fragment that is off still takes its slot, as an empty text, so later ones stay with
      // their own mark. With A, B, C and B off, "x%@y%@z%@" becomes "xAyzC".
      theSlots.emplace_back();
      continue;
    }
    size_t theLength = strlen(aFragments[i]);
    // A given length can only shorten: "abcdef" with 4 gives "abcd", with 0 or 9 all six
    // characters. The fragment must be null-terminated even so, since strlen runs first.
    if (aLengths != nullptr && aLengths[i] > 0 && (size_t)aLengths[i] < theLength)
      theLength = (size_t)aLengths[i];
    theSlots.emplace_back(aFragments[i], theLength);
  }
  std::string theText;
  theText.reserve(aTemplateLength + 256);
  size_t theSlot = 0;
  for (size_t i = 0; i < aTemplateLength; ++i) {
    // Only the template is scanned, so a "%@" inside a fragment is copied as it is. A '%' followed
    // by anything else, or standing last, is plain text.
    if (aTemplate[i] == '%' && i + 1 < aTemplateLength && aTemplate[i + 1] == '@') {
      if (theSlot < theSlots.size())
        theText += theSlots[theSlot];
      // Counts marks past the end of the list too; those vanish from the result.
      ++theSlot;
      ++i;
    } else {
      theText += aTemplate[i];
    }
  }
  return theText;
}

char* sDetach(const std::string& aText)
{
  // The extra byte is for the terminator. Null comes back when memory runs out, so callers must
  // test the result before using it.
  char* theCopy = static_cast<char*>(malloc(aText.size() + 1));
  if (theCopy != nullptr) {
    memcpy(theCopy, aText.data(), aText.size());
    theCopy[aText.size()] = '\0';
  }
  return theCopy;
}

bool sDoNotChunk(UPnPHook* aHooks, const char* aUserAgent)
{
  // Held for the whole scan, because a property change swaps the vector and would pull the tokens
  // away from under the loop.
  std::lock_guard<std::mutex> theLock(aHooks->mMutex);
  for (const std::string& theToken : aHooks->mDoNotChunk)
    if (ILibUserAgentHas(aUserAgent, theToken.c_str(), (int)theToken.size()))
      return true;
  return false;
}

void sSetInt(int* aFlag, int aValue)
{
  if (aFlag != nullptr)
    *aFlag = aValue;
}

}  // namespace

int UPnPHook_FeatureOfTag(const char* aTag)
{
  if (aTag == nullptr || aTag[0] == '\0')
    return kTagAlwaysOn;
  // Whole tags are compared, case included, so ":srs" does not catch ":srsext". ":search" gives 2,
  // ":pfc" gives -1 and an unlisted tag falls through to -2.
  for (const auto& theEntry : kTagFeatures)
    if (strcmp(theEntry.mTag, aTag) == 0)
      return theEntry.mFeature;
  return kTagAlwaysOn;
}

UPnPHook* UPnPHook_New(void)
{
  UPnPHook* theHooks = new UPnPHook();
  // The default list goes through the same parser as later ones, so it is split and trimmed alike.
  UPnPHook_SetProperty(theHooks, kUPnPHookProperty_DoNotChunkUserAgents, kUPnPHook_DefaultDoNotChunkUserAgents);
  return theHooks;
}

void UPnPHook_Delete(UPnPHook* aHooks) { delete aHooks; }

void UPnPHook_SetSupportFeature(UPnPHook* aHooks, int aFeature, int afOn)
{
  if (aHooks == nullptr || aFeature < 0 || aFeature >= kUPnPHookFeature_Count)
    return;
  // The cast comes before the shift: features such as 37 and 39 do not fit a 32-bit int.
  uint64_t theBit = (uint64_t)1 << aFeature;
  if (afOn)
    aHooks->mFeatures |= theBit;
  else
    aHooks->mFeatures &= ~theBit;
}

int UPnPHook_SupportFeature(UPnPHook* aHooks, int aFeature)
{
  // The range test also protects the shift below, which is undefined for negative counts and for
  // 64 or more.
  if (aHooks == nullptr || aFeature < 0 || aFeature >= kUPnPHookFeature_Count)
    return 0;
  return (aHooks->mFeatures.load() >> aFeature) & 1 ? 1 : 0;
}

int UPnPHook_SetProperty(UPnPHook* aHooks, int aProperty, const char* aText)
{
  if (aHooks == nullptr || aProperty != kUPnPHookProperty_DoNotChunkUserAgents)
    return -1;
  // Parsed into a local list before the lock is taken, so readers wait only for the swap. The old
  // tokens end up here and are released after the lock.
  std::vector<std::string> theTokens;
  std::string theList = aText != nullptr ? aText : "";
  size_t theStart = 0;
  // An empty list still makes one pass, whose blank token is dropped; the start then moves past
  // the size and ends the loop.
  while (theStart <= theList.size()) {
    size_t theEnd = theList.find(',', theStart);
    if (theEnd == std::string::npos)
      theEnd = theList.size();
    std::string theToken = theList.substr(theStart, theEnd - theStart);
    size_t theFirst = theToken.find_first_not_of(" \t");
    // Blank pieces are skipped and outer spaces and tabs cut: " Xbox/ , ,XBMC/" gives "Xbox/" and
    // "XBMC/". For the first piece the text runs from index 1 to 5, a length of 5.
    if (theFirst != std::string::npos)
      theTokens.push_back(theToken.substr(theFirst, theToken.find_last_not_of(" \t") - theFirst + 1));
    theStart = theEnd + 1;
  }
  std::lock_guard<std::mutex> theLock(aHooks->mMutex);
  aHooks->mDoNotChunk.swap(theTokens);
  return 0;
}

int UPnPHook_Hook(UPnPHook* aHooks, int aPoint, ...)
{
  if (aHooks == nullptr)
    return -1;
  int theResult = 0;
  va_list theArguments;
  // Arguments carry no type information, so each case must read them in the caller's order and
  // with the caller's types. Unused ones are read as well when a needed one follows, or the rest
  // would shift.
  va_start(theArguments, aPoint);
  switch (aPoint) {
    case 1: {
      va_arg(theArguments, const char*);  // user agent
      const char* theObjectID = va_arg(theArguments, const char*);
      const char* theFilter = va_arg(theArguments, const char*);
      char** theOutObjectID = va_arg(theArguments, char**);
      char** theOutFilter = va_arg(theArguments, char**);
      if (theOutObjectID != nullptr)
        *theOutObjectID = sCopy(theObjectID);
      // A null filter stays null, so the caller can tell it from an empty one; a null object ID
      // becomes an empty text instead.
      if (theOutFilter != nullptr)
        *theOutFilter = theFilter != nullptr ? sCopy(theFilter) : nullptr;
      break;
    }
    case 2:
    case 3:
    case 13:
    case 17: {
      const char* theUserAgent = va_arg(theArguments, const char*);
      int* theFlag = va_arg(theArguments, int*);
      if (aPoint == 3)
        sSetInt(theFlag, 0);
      else if (aPoint == 13)
        sSetInt(theFlag, sDoNotChunk(aHooks, theUserAgent) ? 0 : 1);
      else
        sSetInt(theFlag, 1);
      break;
    }
    case 4: {
      va_arg(theArguments, const char*);  // user agent
      va_arg(theArguments, const char*);  // class
      char** theOutClass = va_arg(theArguments, char**);
      if (theOutClass != nullptr)
        *theOutClass = nullptr;
      break;
    }
    case 5: {
      va_arg(theArguments, void*);        // session
      va_arg(theArguments, const char*);  // service name
      const char* theTemplate = va_arg(theArguments, const char*);
      int theTemplateLength = va_arg(theArguments, int);
      const char* const* theFragments = va_arg(theArguments, const char* const*);
      const char* const* theTags = va_arg(theArguments, const char* const*);
      const int* theLengths = va_arg(theArguments, const int*);
      char** theOut = va_arg(theArguments, char**);
      int* theOutLength = va_arg(theArguments, int*);
      // A positive length is an upper bound: "abc" with 10 counts 3, with 2 counts 2. Zero or less
      // measures the whole text.
      size_t theLength = theTemplate == nullptr ? 0
                         : theTemplateLength > 0 ? strnlen(theTemplate, (size_t)theTemplateLength)
                                                 : strlen(theTemplate);
      std::string theText =
          theTemplate != nullptr ? sFill(aHooks, theTemplate, theLength, theFragments, theTags, theLengths) : "";
      if (theOut != nullptr)
        *theOut = sDetach(theText);
      // The length is 0 when no text was handed out, whether the caller gave no place for it or
      // the copy failed.
      sSetInt(theOutLength, theOut != nullptr && *theOut != nullptr ? (int)theText.size() : 0);
      break;
    }
    case 9: {
      va_arg(theArguments, const char*);  // user agent
      char** theOut = va_arg(theArguments, char**);
      if (theOut != nullptr)
        *theOut = sCopy(kRootPage);
      break;
    }
    case 10:
      sSetInt(va_arg(theArguments, int*), UPnPHook_SupportFeature(aHooks, kUPnPHookFeature_SortSpec));
      break;
    case 11:
      break;  // the requested count stays as asked
    case 12: {
      va_arg(theArguments, const char*);  // user agent
      // Here the lists come before the template and no template length is passed, unlike point 5.
      const char* const* theBlocks = va_arg(theArguments, const char* const*);
      const char* const* theTags = va_arg(theArguments, const char* const*);
      const int* theLengths = va_arg(theArguments, const int*);
      const char* theTemplate = va_arg(theArguments, const char*);
      char** theOut = va_arg(theArguments, char**);
      if (theOut != nullptr)
        *theOut = theTemplate != nullptr
                      ? sDetach(sFill(aHooks, theTemplate, strlen(theTemplate), theBlocks, theTags, theLengths))
                      : nullptr;
      break;
    }
    case 14: {
      const char* theTag = va_arg(theArguments, const char*);
      int* theFlag = va_arg(theArguments, int*);
      // The flag is written only when the tag is off; otherwise it keeps what the caller put
      // there, so it must be set beforehand.
      if (!sTagOn(aHooks, theTag))
        sSetInt(theFlag, 0);
      break;
    }
    default:
      theResult = -1;
      break;
  }
  // Cases leave with break rather than return, so that every path after va_start gets here.
  va_end(theArguments);
  return theResult;
}
