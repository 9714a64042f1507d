/*
 * Wraps the C environment calls. Set and Unset refuse a name with '=' in it, because that sign
 * ends the name in a stored name=value entry.
 */
#include "yrEnvironment.h"

#include <stdlib.h>
#include <string.h>

int yrEnvironment_Set(const char* aName, const char* aValue) {
  if (aName == nullptr || aName[0] == '\0' || strchr(aName, '=') != nullptr) return -1;
  return setenv(aName, aValue != nullptr ? aValue : "", 1) == 0 ? 0 : -1;
}

int yrEnvironment_Unset(const char* aName) {
  if (aName == nullptr || aName[0] == '\0' || strchr(aName, '=') != nullptr) return -1;
  return unsetenv(aName) == 0 ? 0 : -1;
}

const char* yrEnvironment_Get(const char* aName) {
  if (aName == nullptr) return nullptr;
  return getenv(aName);
}
