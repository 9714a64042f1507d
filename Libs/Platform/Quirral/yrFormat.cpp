// printf-style formatting into a std::string.
#include "yrFormat.h"

#include <stdio.h>

void yrFormat_AppendV(std::string& aText, const char* aFormat, va_list anArgs) {
  if (aFormat == nullptr) return;
  char theSmall[256];
  va_list theCopy;
  // A va_list can be walked only once, so the measuring pass uses a copy and anArgs stays fresh
  // for the second pass.
  va_copy(theCopy, anArgs);
  int theLength = vsnprintf(theSmall, sizeof theSmall, aFormat, theCopy);
  va_end(theCopy);
  if (theLength < 0) return;
  if (static_cast<size_t>(theLength) < sizeof theSmall) {
    aText.append(theSmall, static_cast<size_t>(theLength));
    return;
  }
  size_t theOld = aText.size();
  // vsnprintf also writes a terminating zero, so one extra byte is made and then cut off.
  aText.resize(theOld + static_cast<size_t>(theLength) + 1);
  vsnprintf(&aText[theOld], static_cast<size_t>(theLength) + 1, aFormat, anArgs);
  aText.resize(theOld + static_cast<size_t>(theLength));
}
