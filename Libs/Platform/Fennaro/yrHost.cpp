#include "yrHost.h"

#include <errno.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <string>
#include <vector>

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

namespace {

// A value at or above this is v1's way of saying "no limit" (LONG_MAX rounded down to a page).
constexpr unsigned long long kNoLimit = 1ull << 62;

bool ReadText(const std::string& aPath, std::string* aText, size_t aMost = 1u << 20) {
  FILE* theFile = fopen(aPath.c_str(), "re");
  if (theFile == nullptr) return false;
  aText->clear();
  char theBuffer[4096];
  size_t theCount;
  while (aText->size() < aMost && (theCount = fread(theBuffer, 1, sizeof(theBuffer), theFile)) > 0) aText->append(theBuffer, theCount);
  fclose(theFile);
  return true;
}

std::vector<std::string> Split(const std::string& aText, char aSeparator) {
  std::vector<std::string> theParts;
  size_t theStart = 0;
  for (size_t i = 0; i <= aText.size(); ++i)
    if (i == aText.size() || aText[i] == aSeparator) {
      theParts.push_back(aText.substr(theStart, i - theStart));
      theStart = i + 1;
    }
  return theParts;
}

bool HasWord(const std::string& aList, const char* aWord) {
  for (const std::string& theWord : Split(aList, ','))
    if (theWord == aWord) return true;
  return false;
}

// A number alone on its line (a group file's value); false for "max", "-1" or anything else.
bool ParseCount(const std::string& aText, unsigned long long* aValue) {
  const char* p = aText.c_str();
  while (*p == ' ' || *p == '\t') ++p;
  if (*p < '0' || *p > '9') return false;
  char* theEnd = nullptr;
  errno = 0;
  *aValue = strtoull(p, &theEnd, 10);
  if (errno != 0) return false;
  while (*theEnd == ' ' || *theEnd == '\t' || *theEnd == '\n') ++theEnd;
  return *theEnd == '\0';
}

// The folders of the process's group for a controller, from its own folder up to the hierarchy's mount point
// (a limit set on a group above holds too). aController null: the unified (v2) hierarchy.
std::vector<std::string> GroupFolders(const std::string& aRoot, const char* aController) {
  std::string theGroups, theMounts;
  std::vector<std::string> theFolders;
  if (!ReadText(aRoot + "/proc/self/cgroup", &theGroups)) return theFolders;
  // "id:controllers:path"; v2's line is "0::path".
  std::string thePath;
  bool fFound = false;
  for (const std::string& theLine : Split(theGroups, '\n')) {
    const size_t theFirst = theLine.find(':'), theSecond = theFirst == std::string::npos ? theFirst : theLine.find(':', theFirst + 1);
    if (theSecond == std::string::npos) continue;
    const std::string theControllers = theLine.substr(theFirst + 1, theSecond - theFirst - 1);
    if (aController == nullptr ? (theLine.compare(0, theFirst, "0") == 0 && theControllers.empty()) : HasWord(theControllers, aController)) {
      thePath = theLine.substr(theSecond + 1);
      fFound = true;
      break;
    }
  }
  if (!fFound || thePath.empty() || thePath[0] != '/') return theFolders;
  // "id parent major:minor root mount-point options [fields] - type source super-options"
  std::string theMountPoint, theMountRoot;
  if (ReadText(aRoot + "/proc/self/mountinfo", &theMounts)) {
    for (const std::string& theLine : Split(theMounts, '\n')) {
      const std::vector<std::string> theFields = Split(theLine, ' ');
      size_t theDash = 0;
      while (theDash < theFields.size() && theFields[theDash] != "-") ++theDash;
      if (theDash < 6 || theDash + 3 >= theFields.size()) continue;
      const std::string& theType = theFields[theDash + 1];
      if (aController == nullptr ? theType == "cgroup2" : (theType == "cgroup" && HasWord(theFields[theDash + 3], aController))) {
        theMountRoot = theFields[3];
        theMountPoint = theFields[4];
        break;
      }
    }
  }
  if (theMountPoint.empty()) {
    // No mount table: where systems mount it.
    theMountPoint = aController == nullptr ? "/sys/fs/cgroup" : std::string("/sys/fs/cgroup/") + aController;
    theMountRoot = "/";
  }
  // Inside a container the mount shows the group from its own folder down: the path is taken from there.
  std::string theRelative = thePath;
  if (theMountRoot != "/" && thePath.compare(0, theMountRoot.size(), theMountRoot) == 0 &&
      (thePath.size() == theMountRoot.size() || thePath[theMountRoot.size()] == '/'))
    theRelative = thePath.substr(theMountRoot.size());
  if (theRelative.find("/..") != std::string::npos) return theFolders;
  while (!theRelative.empty() && theRelative.back() == '/') theRelative.pop_back();
  const std::string theTop = aRoot + theMountPoint;
  for (;;) {
    theFolders.push_back(theTop + theRelative);
    if (theRelative.empty()) break;
    theRelative.erase(theRelative.rfind('/'));
  }
  return theFolders;
}

std::string RootOf(const char* aRoot) {
  std::string theRoot = aRoot != nullptr ? aRoot : "";
  while (!theRoot.empty() && theRoot.back() == '/') theRoot.pop_back();
  return theRoot;
}

unsigned AffinityCount() {
  cpu_set_t theSet;
  CPU_ZERO(&theSet);
  if (sched_getaffinity(0, sizeof(theSet), &theSet) == 0 && CPU_COUNT(&theSet) > 0)
    return (unsigned)CPU_COUNT(&theSet);
  const long theOnline = sysconf(_SC_NPROCESSORS_ONLN);
  return theOnline > 0 ? (unsigned)theOnline : 1u;
}

}  // namespace

unsigned long long yrHost_GetGroupMemoryLimit(const char* aRoot)
{
  const std::string theRoot = RootOf(aRoot);
  unsigned long long theLimit = 0;
  auto Take = [&](const std::string& aPath) {
    std::string theText;
    unsigned long long theValue = 0;
    if (ReadText(aPath, &theText, 64) && ParseCount(theText, &theValue) && theValue < kNoLimit && (theLimit == 0 || theValue < theLimit))
      theLimit = theValue;
  };
  for (const std::string& theFolder : GroupFolders(theRoot, nullptr)) Take(theFolder + "/memory.max");
  for (const std::string& theFolder : GroupFolders(theRoot, "memory")) Take(theFolder + "/memory.limit_in_bytes");
  return theLimit;
}

unsigned yrHost_GetGroupProcessorQuota(const char* aRoot)
{
  const std::string theRoot = RootOf(aRoot);
  unsigned long long theCount = 0;
  auto Take = [&](unsigned long long aQuota, unsigned long long aPeriod) {
    if (aPeriod == 0 || aQuota == 0) return;
    const unsigned long long theProcessors = (aQuota + aPeriod - 1) / aPeriod;
    if (theCount == 0 || theProcessors < theCount) theCount = theProcessors;
  };
  std::string theText;
  for (const std::string& theFolder : GroupFolders(theRoot, nullptr)) {
    // "quota period", or "max period"
    if (!ReadText(theFolder + "/cpu.max", &theText, 64)) continue;
    const std::vector<std::string> theParts = Split(theText.substr(0, theText.find('\n')), ' ');
    unsigned long long theQuota = 0, thePeriod = 0;
    if (theParts.size() == 2 && ParseCount(theParts[0], &theQuota) && ParseCount(theParts[1], &thePeriod)) Take(theQuota, thePeriod);
  }
  for (const std::string& theFolder : GroupFolders(theRoot, "cpu")) {
    // The quota is -1 without one.
    std::string thePeriodText;
    unsigned long long theQuota = 0, thePeriod = 0;
    if (ReadText(theFolder + "/cpu.cfs_quota_us", &theText, 64) && ReadText(theFolder + "/cpu.cfs_period_us", &thePeriodText, 64) &&
        ParseCount(theText, &theQuota) && ParseCount(thePeriodText, &thePeriod))
      Take(theQuota, thePeriod);
  }
  return theCount > 0xFFFFu ? 0xFFFFu : (unsigned)theCount;
}

unsigned long long yrHost_GetMemoryLimit(int* aBound)
{
  int theBound = yrHostMemory_Unknown;
  unsigned long long theLimit = 0;
  auto Take = [&](unsigned long long aBytes, int aKind) {
    if (aBytes != 0 && (theLimit == 0 || aBytes < theLimit)) {
      theLimit = aBytes;
      theBound = aKind;
    }
  };
  Take(yrHost_GetMemorySize(), yrHostMemory_Machine);
  Take(yrHost_GetGroupMemoryLimit(""), yrHostMemory_Group);
  struct rlimit theAddressSpace;
  if (getrlimit(RLIMIT_AS, &theAddressSpace) == 0 && theAddressSpace.rlim_cur != RLIM_INFINITY) {
    // The limit counts every mapping the process holds already (its code, thread stacks, reserved heaps).
    unsigned long long theMapped = 0;
    std::string theStatus;
    if (ReadText("/proc/self/status", &theStatus)) {
      const size_t theAt = theStatus.find("\nVmSize:");
      if (theAt != std::string::npos) theMapped = strtoull(theStatus.c_str() + theAt + 8, nullptr, 10) << 10;
    }
    const unsigned long long theRoom = theAddressSpace.rlim_cur > theMapped ? theAddressSpace.rlim_cur - theMapped : 1;
    Take(theRoom, yrHostMemory_AddressSpace);
  }
  if (aBound != nullptr) *aBound = theBound;
  return theLimit;
}

unsigned yrHost_GetProcessorCount(void)
{
  // The processors this process is bound to (a container or taskset may give it fewer than the machine has),
  // and no more than its group's quota lets it keep busy.
  const unsigned theCount = AffinityCount();
  const unsigned theQuota = yrHost_GetGroupProcessorQuota("");
  return (unsigned)(theQuota != 0 && theQuota < theCount ? theQuota : theCount);
}

unsigned long long yrHost_GetMemorySize(void)
{
  const long thePages = sysconf(_SC_PHYS_PAGES), thePageSize = sysconf(_SC_PAGESIZE);
  return thePages > 0 && thePageSize > 0 ? (unsigned long long)thePages * (unsigned long long)thePageSize : 0ull;
}
