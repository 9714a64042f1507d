// Ini files as the server reads its settings (read-only and read-write layers merged) and as side files
// are read by path; the input is the file, given to both layers in turn and to the side-file reader.
#include <sys/stat.h>

#include "FuzzCommon.h"
#include "yrConfig.h"
#include "yrConfigFile.h"

namespace {

void Walk(const yrConfig& aConfig) {
  const uint32_t theSections = aConfig.GetSectionCount();
  for (uint32_t i = 0; i < theSections && i < 64; ++i) {
    const yrCString theSection = aConfig.GetSectionName(i);
    const uint32_t theKeys = aConfig.GetKeyCount(theSection.c_str());
    for (uint32_t k = 0; k < theKeys && k < 64; ++k) {
      const yrCString theKey = aConfig.GetKeyName(theSection.c_str(), k);
      aConfig.GetString(theSection.c_str(), theKey.c_str());
      aConfig.GetUInt32(theSection.c_str(), theKey.c_str());
      aConfig.GetInt32(theSection.c_str(), theKey.c_str());
      aConfig.GetUInt64(theSection.c_str(), theKey.c_str());
      aConfig.OptionIsSet(theSection.c_str(), theKey.c_str());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  fuzz::Quiet();
  fuzz::AssertWatch theWatch;
  if (aSize > 65536) return 0;
  static const std::string sReadOnly = [] {
    const std::string theFolder = fuzz::Folder() + "/ro";
    mkdir(theFolder.c_str(), 0700);
    return theFolder;
  }();
  static const std::string sReadWrite = [] {
    const std::string theFolder = fuzz::Folder() + "/rw";
    mkdir(theFolder.c_str(), 0700);
    return theFolder;
  }();
  static const char kBase[] = "[UPnP]\nFriendlyName=Base\n[WebServer]\nPort=0\n";
  // The input as the read-only layer, then as the read-write layer over a plain read-only one.
  fuzz::WriteFile(sReadOnly + "/Fuzz.ini", aData, aSize);
  fuzz::WriteFile(sReadWrite + "/Fuzz.ini", kBase, sizeof(kBase) - 1);
  {
    yrConfig theConfig(sReadOnly.c_str(), sReadWrite.c_str(), "Fuzz.ini");
    Walk(theConfig);
  }
  fuzz::WriteFile(sReadOnly + "/Fuzz.ini", kBase, sizeof(kBase) - 1);
  fuzz::WriteFile(sReadWrite + "/Fuzz.ini", aData, aSize);
  {
    yrConfig theConfig(sReadOnly.c_str(), sReadWrite.c_str(), "Fuzz.ini");
    Walk(theConfig);
  }
  const std::string theSide = fuzz::Folder() + "/.side.mtdt";
  fuzz::WriteFile(theSide, aData, aSize);
  yrConfigFile* theFile = yrConfigFile_New(theSide.c_str());
  const uint32_t theKeys = yrConfigFile_GetKeyCount(theFile, "metadata");
  for (uint32_t k = 0; k < theKeys && k < 64; ++k) {
    char* theKey = yrConfigFile_GetKeyName(theFile, "metadata", k);
    if (theKey != nullptr) free(yrConfigFile_GetString(theFile, "metadata", theKey, nullptr));
    free(theKey);
  }
  yrConfigFile_Delete(theFile);
  return 0;
}
