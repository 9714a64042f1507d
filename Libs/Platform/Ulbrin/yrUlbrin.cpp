/*
 * Runs a menu of registered functions and writes console text for any thread. Registration fills
 * sEntries under sMenuMutex, and yrUlbrin_Main works on a copy of it. Formatted text goes from
 * yrUlbrin_Printf through yrUlbrin_VPrintf to yrUlbrin_Write, which takes sOutputMutex just for
 * the put and the flush.
 */
#include "yrUlbrin.h"

#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

struct MenuEntry {
  std::string mName;
  yrUlbrinMenuFunction mFunction;
};

std::mutex sMenuMutex;
std::vector<MenuEntry> sEntries;

std::mutex sOutputMutex;
FILE* sOutput = nullptr;

// Reads one menu number; -1 at end of input or on anything else.
int ReadChoice(FILE* anInput, size_t aCount) {
  char theLine[64];
  if (fgets(theLine, sizeof(theLine), anInput) == nullptr) return -1;
  char* theEnd = nullptr;
  long theChoice = strtol(theLine, &theEnd, 10);
  // With two entries "2\n" gives index 1, while "3\n" and "x\n" give -1. strtol stops at the first
  // character that is no digit, so the line break does no harm.
  if (theEnd == theLine || theChoice < 1 || static_cast<size_t>(theChoice) > aCount) return -1;
  return static_cast<int>(theChoice) - 1;
}

}  // namespace

bool yrUlbrin_Register(const char* aName, yrUlbrinMenuFunction aFunction) {
  if (aName == nullptr || aFunction == nullptr) return false;
  std::lock_guard<std::mutex> theLock(sMenuMutex);
  for (const MenuEntry& theEntry : sEntries) {
    if (theEntry.mName == aName) return false;
  }
  sEntries.push_back({aName, aFunction});
  return true;
}

void yrUlbrin_Clear() {
  std::lock_guard<std::mutex> theLock(sMenuMutex);
  sEntries.clear();
}

int yrUlbrin_Main(FILE* anInput) {
  // A console whose reader went away must not kill the program mid-command.
  signal(SIGPIPE, SIG_IGN);
  // The functions run from a copy, outside the lock: one that registers an entry would otherwise
  // block on the mutex its own thread holds.
  std::vector<MenuEntry> theEntries;
  {
    std::lock_guard<std::mutex> theLock(sMenuMutex);
    theEntries = sEntries;
  }
  if (theEntries.empty()) return 1;
  for (const MenuEntry& theEntry : theEntries) theEntry.mFunction(kyrUlbrin_Init);
  // Index 0 stands when there is one entry, and then no input is read.
  int theChoice = 0;
  if (theEntries.size() > 1) {
    for (size_t i = 0; i < theEntries.size(); ++i) yrUlbrin_Printf("%zu. %s\n", i + 1, theEntries[i].mName.c_str());
    theChoice = ReadChoice(anInput, theEntries.size());
  }
  if (theChoice >= 0) theEntries[theChoice].mFunction(kyrUlbrin_Run);
  // Counts from the size down to 1 and uses i - 1, because an unsigned index cannot drop below 0
  // to end the loop.
  for (size_t i = theEntries.size(); i > 0; --i) theEntries[i - 1].mFunction(kyrUlbrin_Close);
  return theChoice >= 0 ? 0 : 1;
}

void yrUlbrin_SetOutput(FILE* anOutput) {
  std::lock_guard<std::mutex> theLock(sOutputMutex);
  sOutput = anOutput;
}

void yrUlbrin_Write(const char* aText) {
  if (aText == nullptr) return;
  std::lock_guard<std::mutex> theLock(sOutputMutex);
  FILE* theOutput = sOutput != nullptr ? sOutput : stdout;
  fputs(aText, theOutput);
  fflush(theOutput);
}

void yrUlbrin_VPrintf(const char* aFormat, va_list anArgs) {
  if (aFormat == nullptr) return;
  va_list theCopy;
  // Measuring uses up an argument list, so it works on a copy and anArgs stays fresh for the
  // second pass.
  va_copy(theCopy, anArgs);
  int theLength = vsnprintf(nullptr, 0, aFormat, theCopy);
  va_end(theCopy);
  if (theLength < 0) return;
  // One character more for the terminator that vsnprintf writes: "abc" measures 3, needs 4, and is
  // cut back to 3 below.
  std::string theText(static_cast<size_t>(theLength) + 1, '\0');
  vsnprintf(&theText[0], theText.size(), aFormat, anArgs);
  theText.resize(static_cast<size_t>(theLength));
  yrUlbrin_Write(theText.c_str());
}

void yrUlbrin_Printf(const char* aFormat, ...) {
  va_list theArgs;
  va_start(theArgs, aFormat);
  yrUlbrin_VPrintf(aFormat, theArgs);
  va_end(theArgs);
}
