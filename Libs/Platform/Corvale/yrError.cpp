// Error code with text.
#include "yrError.h"

// Builds an error whose text is formatted printf-style directly into the returned object.
yrError yrError::Make(int aCode, const char* aFormat, ...) {
  yrError theError;
  theError.mCode = aCode;
  va_list theArgs;
  va_start(theArgs, aFormat);
  theError.mText.VFormat(aFormat, theArgs);
  va_end(theArgs);
  return theError;
}
