// %key% substitution.
#include "yrStringSubstitution.h"

#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

bool IsKeyChar(char aChar) {
  return (aChar >= 'a' && aChar <= 'z') || (aChar >= 'A' && aChar <= 'Z') || (aChar >= '0' && aChar <= '9') ||
         aChar == '_' || aChar == '-' || aChar == '.' || aChar == ':';
}

}  // namespace

extern "C" char* yrStringSubstitution_Substitute(const char* aTemplate, char aDelimiter, int aFlags,
                                                 yrStringSubstitutionCallback aCallback, void* aUserData) {
  (void)aFlags;
  if (aTemplate == nullptr) return nullptr;
  try {
    std::string theResult;
    const char* p = aTemplate;
    while (*p != '\0') {
      if (*p != aDelimiter || aDelimiter == '\0') {
        theResult += *p++;
        continue;
      }
      // Handled before the key scan, which would otherwise take the pair as a marker with an empty
      // key and pass "" to the callback.
      if (p[1] == aDelimiter) {  // doubled delimiter: one literal
        theResult += aDelimiter;
        p += 2;
        continue;
      }
      const char* theKey = p + 1;
      const char* q = theKey;
      while (*q != '\0' && IsKeyChar(*q)) ++q;
      // An unfinished "%name" at the end of the text also comes here, with q on the terminator.
      // Only the delimiter is copied and p moves one character, so the rest is scanned as plain
      // text.
      if (*q != aDelimiter) {  // no valid key here; the next delimiter may open one
        theResult += *p++;
        continue;
      }
      std::string theName(theKey, static_cast<size_t>(q - theKey));
      char* theValue = aCallback != nullptr ? aCallback(theName.c_str(), aUserData) : nullptr;
      if (theValue != nullptr) {
        theResult += theValue;
        free(theValue);
      } else {
        // The length takes in both delimiters: for "%ab%" q - p is 3, so 4 characters are copied.
        theResult.append(p, static_cast<size_t>(q - p) + 1);
      }
      p = q + 1;
    }
    // The caller releases the result with free(), so it must come from malloc and cannot be the
    // string's own buffer.
    char* theCopy = static_cast<char*>(malloc(theResult.size() + 1));
    if (theCopy != nullptr) memcpy(theCopy, theResult.c_str(), theResult.size() + 1);
    return theCopy;
  } catch (...) {  // nothing crosses the C boundary
    return nullptr;
  }
}
