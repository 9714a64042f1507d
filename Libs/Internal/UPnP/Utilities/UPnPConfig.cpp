#include "UPnPConfig.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "yrConfig.h"
#include "yrLog.h"
#include "yrStringSubstitution.h"
#include "yrUUID.h"

namespace {

const int kLogModule = 2;

char* SubstituteField(const char* aKey, void* /*aUserData*/) {
  if (aKey != nullptr && strcmp(aKey, "hostname") == 0) {
    yrCString theHost = UPnPConfig_GetHostName();
    return theHost.Detach();
  }
  return nullptr;  // unknown fields are left as written
}

}  // namespace

yrCString UPnPConfig_GetHostName() {
  // The base libraries have no host-name call yet; this is the only system call of this folder.
  char theName[256];
  if (gethostname(theName, sizeof theName) != 0) return yrCString();
  theName[sizeof theName - 1] = '\0';
  return yrCString(theName);
}

yrCString UPnPConfig_Substitute(const char* aText) {
  char* theResult = yrStringSubstitution_Substitute(aText != nullptr ? aText : "", '%', 0, SubstituteField, nullptr);
  if (theResult == nullptr) return yrCString(aText);
  yrCString theText(theResult);
  free(theResult);
  return theText;
}

yrCString UPnPConfig_GetUDN(yrConfig* aConfigFile, const char* aSection) {
  if (aConfigFile == nullptr) return yrCString();
  const char* theSection = aSection != nullptr ? aSection : "UPnP";
  yrCString theUDN = aConfigFile->GetString(theSection, "UDN", "");
  theUDN.Trim();
  if (!theUDN.IsEmpty()) return theUDN;
  theUDN = yrUUID_New();
  yrLogInfo(kLogModule, "UPnPConfig: No UDN found in the config, using new UDN '%s'\n", theUDN.c_str());
  aConfigFile->SetString(theSection, "UDN", theUDN.c_str());
  if (!aConfigFile->Save()) {
    // The device still comes up under the new UDN; the next start makes another one.
    yrLogWarning(kLogModule, "UPnPConfig: cannot save the new UDN\n");
  }
  return theUDN;
}

yrCString UPnPConfig_GetFriendlyName(yrConfig* aConfigFile, const char* aSection, const char* aDeviceType,
                                     bool afResolved) {
  yrCString theDefault;
  theDefault.Format("Yarro %s (%%hostname%%)", aDeviceType != nullptr ? aDeviceType : kUPnPConfig_DefaultDeviceType);
  yrCString theName = aConfigFile != nullptr
                          ? aConfigFile->GetString(aSection != nullptr ? aSection : "UPnP", "FriendlyName", "")
                          : yrCString();
  if (theName.IsEmpty()) theName = theDefault;
  return afResolved ? UPnPConfig_Substitute(theName.c_str()) : theName;
}
