/*
 * Keeps two names under one mutex, the one the program set and the one taken from argv[0], and
 * decides between them at each read.
 */
#include "yrUI.h"

#include <stdio.h>
#include <string.h>

#include <mutex>
#include <string>

namespace {
std::mutex sMutex;
std::string sDisplayName;
std::string sDefaultName;
}  // namespace

const char* yrUI_GetApplicationDisplayName(void) {
  std::lock_guard<std::mutex> theLock(sMutex);
  if (!sDisplayName.empty()) return sDisplayName.c_str();
  if (!sDefaultName.empty()) return sDefaultName.c_str();
  return "application";
}

void yrUI_SetApplicationDisplayName(const char* aName) {
  std::lock_guard<std::mutex> theLock(sMutex);
  // Null clears the name, so the default applies again.
  sDisplayName = aName != nullptr ? aName : "";
}

void yrUI_SetDefaultApplicationName(const char* anArgv0) {
  if (anArgv0 == nullptr) return;
  const char* theSlash = strrchr(anArgv0, '/');
  std::lock_guard<std::mutex> theLock(sMutex);
  // "/usr/bin/tool" gives "tool"; a text without a slash is kept whole.
  sDefaultName = theSlash != nullptr ? theSlash + 1 : anArgv0;
}

void yrUI_DisplayToEndUser(const char* aTitle, const char* aText) {
  fprintf(stderr, "%s: %s\n", aTitle != nullptr ? aTitle : "", aText != nullptr ? aText : "");
  fflush(stderr);
}
