// Single ini file through plain C functions: a yrConfig with only a read-write layer, so that Save()
// writes every key (with the file as its own read-only layer too, keys left unchanged since the load
// would be dropped from the file on save).
#include "yrConfigFile.h"

#include <new>

#include "yrConfig.h"
#include "yrMemory.h"
#include "yrPathName.h"

struct yrConfigFile {
  explicit yrConfigFile(const yrPathName& aPath)
      : mConfig("", aPath.GetDirectory().c_str(), aPath.GetFileName().c_str()) {}
  yrConfig mConfig;
};

extern "C" {

yrConfigFile* yrConfigFile_New(const char* aPath) {
  if (aPath == nullptr || aPath[0] == '\0') return nullptr;
  try {
    return new yrConfigFile(yrPathName(yrPathName::MakeFullPath(aPath)));
  } catch (...) {
    return nullptr;
  }
}

void yrConfigFile_Delete(yrConfigFile* aFile) { delete aFile; }

uint32_t yrConfigFile_GetKeyCount(yrConfigFile* aFile, const char* aSection) {
  return aFile != nullptr ? aFile->mConfig.GetKeyCount(aSection) : 0;
}

char* yrConfigFile_GetKeyName(yrConfigFile* aFile, const char* aSection, uint32_t anIndex) {
  if (aFile == nullptr || anIndex >= aFile->mConfig.GetKeyCount(aSection)) return nullptr;
  return yrStrDup(aFile->mConfig.GetKeyName(aSection, anIndex).c_str());
}

char* yrConfigFile_GetString(yrConfigFile* aFile, const char* aSection, const char* aKey, const char* aDefault) {
  if (aFile == nullptr || !aFile->mConfig.HasKey(aSection, aKey)) return yrStrDup(aDefault);
  return yrStrDup(aFile->mConfig.GetString(aSection, aKey).c_str());
}

int yrConfigFile_SetString(yrConfigFile* aFile, const char* aSection, const char* aKey, const char* aValue) {
  return aFile != nullptr && aFile->mConfig.SetString(aSection, aKey, aValue) ? 1 : 0;
}

int yrConfigFile_RemoveKey(yrConfigFile* aFile, const char* aSection, const char* aKey) {
  return aFile != nullptr && aFile->mConfig.RemoveKey(aSection, aKey) ? 1 : 0;
}

int yrConfigFile_Save(yrConfigFile* aFile) { return aFile != nullptr && aFile->mConfig.Save() ? 1 : 0; }

}  // extern "C"
