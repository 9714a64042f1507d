/*
 * Calls the server's hook set and socket policy for the device stack. The two template functions
 * ask the hook first and, when there is no hook set, the call fails or no text comes back, build
 * the answer from the template itself with its slots cut out. The root page has no such fallback
 * and ends in null.
 */
#include "GenericDeviceHook.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "yrSocketPolicy.h"

namespace {

// Without a hook set no optional part is offered: every "%@" becomes nothing.
char* WithoutSlots(const char* aTemplate, int aLength) {
  std::string theText;
  // A null template skips the loop and gives an empty text.
  for (int i = 0; aTemplate != nullptr && i < aLength; ++i) {
    // A '%' that is last or stands before another character is kept: "a%@b%" becomes "ab%".
    if (aTemplate[i] == '%' && i + 1 < aLength && aTemplate[i + 1] == '@') {
      ++i;
      continue;
    }
    theText += aTemplate[i];
  }
  return strdup(theText.c_str());
}

}  // namespace

int GenericDevice_SupportFeature(UPnPHook* aHooks, int aFeature) {
  return aHooks != nullptr && UPnPHook_SupportFeature(aHooks, aFeature) ? 1 : 0;
}

char* GenericDevice_HookDescription(UPnPHook* aHooks, const char* aUserAgent, const char* const* anOptions,
                                    const char* const* aTags, const int* aLengths, const char* aTemplate) {
  char* theText = nullptr;
  if (aHooks != nullptr &&
      UPnPHook_Hook(aHooks, 12, aUserAgent, anOptions, aTags, aLengths, aTemplate, &theText) == 0 && theText != nullptr)
    return theText;
  // A hook may report failure and still have set a text, which is dropped before the fallback.
  free(theText);
  return WithoutSlots(aTemplate, aTemplate != nullptr ? (int)strlen(aTemplate) : 0);
}

char* GenericDevice_HookSCPD(UPnPHook* aHooks, ILibWebServer_Session* aSession, const char* aName,
                             const char* aTemplate, int aTemplateLength, const char* const* aFragments,
                             const char* const* aTags, const int* aLengths, int* aLength) {
  char* theText = nullptr;
  int theLength = 0;
  if (aHooks == nullptr ||
      UPnPHook_Hook(aHooks, 5, aSession, aName, aTemplate, aTemplateLength, aFragments, aTags, aLengths, &theText,
                    &theLength) != 0 ||
      theText == nullptr) {
    free(theText);
    theText = WithoutSlots(aTemplate, aTemplateLength);
    // Counted anew because cutting slots shortens the text: ten characters with one "%@" leave
    // eight.
    theLength = (int)strlen(theText);
  }
  if (aLength != nullptr) *aLength = theLength;
  return theText;
}

char* GenericDevice_HookRootPage(UPnPHook* aHooks, const char* aUserAgent) {
  char* thePage = nullptr;
  if (aHooks != nullptr && UPnPHook_Hook(aHooks, 9, aUserAgent, &thePage) == 0) return thePage;
  free(thePage);
  return nullptr;
}

int GenericDevice_PolicyAccepts(yrSocketPolicy* aPolicy, const struct sockaddr_in* aSender,
                                uint32_t aReceivingAddress) {
  if (aPolicy == nullptr || aSender == nullptr) return 1;
  return aPolicy->Accept(aSender->sin_addr.s_addr, aReceivingAddress) ? 1 : 0;
}
