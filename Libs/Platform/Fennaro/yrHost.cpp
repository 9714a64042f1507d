#include "yrHost.h"

#include <sched.h>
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

unsigned yrHost_GetProcessorCount(void)
{
  // The processors this process is bound to (a container or taskset may give it fewer than the machine has).
  cpu_set_t theSet;
  CPU_ZERO(&theSet);
  if (sched_getaffinity(0, sizeof(theSet), &theSet) == 0 && CPU_COUNT(&theSet) > 0)
    return (unsigned)CPU_COUNT(&theSet);
  const long theOnline = sysconf(_SC_NPROCESSORS_ONLN);
  return theOnline > 0 ? (unsigned)theOnline : 1u;
}

unsigned long long yrHost_GetMemorySize(void)
{
  const long thePages = sysconf(_SC_PHYS_PAGES), thePageSize = sysconf(_SC_PAGESIZE);
  return thePages > 0 && thePageSize > 0 ? (unsigned long long)thePages * (unsigned long long)thePageSize : 0ull;
}
