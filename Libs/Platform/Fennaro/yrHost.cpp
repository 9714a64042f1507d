#include "yrHost.h"

#include <string.h>
#include <sys/utsname.h>
#include <unistd.h>

static void sCopyCut(char* aBuffer, size_t aLength, const char* aText)
{
  size_t theLength = strlen(aText);
  if (theLength >= aLength)
    theLength = aLength - 1;
  memcpy(aBuffer, aText, theLength);
  aBuffer[theLength] = '\0';
}

int yrHost_GetSystemVersion(char* aBuffer, size_t aLength)
{
  if (aBuffer == nullptr || aLength == 0)
    return -1;
  struct utsname theSystem;
  if (uname(&theSystem) != 0) {
    aBuffer[0] = '\0';
    return -1;
  }
  sCopyCut(aBuffer, aLength, theSystem.release);
  return 0;
}

int yrHost_GetName(char* aBuffer, size_t aLength)
{
  if (aBuffer == nullptr || aLength == 0)
    return -1;
  // gethostname need not terminate a cut name: read into a larger buffer and cut ourselves.
  char theName[256];
  memset(theName, 0, sizeof(theName));
  if (gethostname(theName, sizeof(theName) - 1) != 0) {
    aBuffer[0] = '\0';
    return -1;
  }
  sCopyCut(aBuffer, aLength, theName);
  return 0;
}

unsigned long yrHost_GetProcessID(void)
{
  return (unsigned long)getpid();
}
