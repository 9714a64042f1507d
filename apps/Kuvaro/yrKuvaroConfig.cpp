/*
 * Loads the server program's name and directory and joins them into a full path. Load resolves the
 * configuration directories first and returns before changing any field if that fails, so earlier
 * values, or the constructor's defaults, stay in force.
 */
#include "yrKuvaroConfig.h"

#include "yrConfig.h"
#include "yrConfigConfig.h"
#include "yrPathName.h"

yrKuvaroConfig::yrKuvaroConfig() : mDMSFilename("Helmaro"), mDMSPath(".") {}

yrKuvaroConfig::~yrKuvaroConfig() = default;

bool yrKuvaroConfig::Load(const char* aPathFile) {
  yrConfigConfig thePaths = aPathFile != nullptr ? yrConfigConfig(aPathFile) : yrConfigConfig();
  yrCString theReadOnly, theReadWrite;
  if (!thePaths.GetAndCheckPaths(theReadOnly, theReadWrite)) return false;
  mConfig.reset(new yrConfig(theReadOnly.c_str(), theReadWrite.c_str(), kyrKuvaroConfig_FileName));
  const struct {
    const char* mKey;
    const char* mDefault;
    yrCString* mField;
  } kSettings[] = {
      {"DMSFilename", "Helmaro", &mDMSFilename},
      {"DMSPath", ".", &mDMSPath},
  };
  for (const auto& theSetting : kSettings) {
    // The default passed here does not cover a key present but empty: "DMSFilename=" reads as
    // empty, and the next line turns it into "Helmaro".
    yrCString theValue = mConfig->GetString(kyrKuvaroConfig_Section, theSetting.mKey, theSetting.mDefault);
    *theSetting.mField = theValue.IsEmpty() ? yrCString(theSetting.mDefault) : theValue;
  }
  return true;
}

yrCString yrKuvaroConfig::GetServerProgramPath() const {
  return yrPathName::MakeFullPath(yrPathName::Join(mDMSPath.c_str(), mDMSFilename.c_str()).c_str());
}
