/*
 * Stores the play speeds that plug-ins register per profile and finds them again by the profile
 * name cut out of a DLNA string, searching entries in the order they were registered.
 */
#include "CDSPPSManager.h"

CDSPPSManager::CDSPPSManager(ContentDirectoryServer* /*aCDS*/) {}

CDSPPSManager::~CDSPPSManager() = default;

void CDSPPSManager::RegisterPluginPlaySpeedCapability(const char* aPluginID, const char* aProfileInfo,
                                                      const char* aCSVPlaySpeeds) {
  mPluginPlaySpeedCapabilitiesList.push_back(
      yrPluginPlaySpeedInfo{yrCString(aPluginID), yrCString(aProfileInfo), yrCSVStringList(aCSVPlaySpeeds)});
}

yrCSVStringList CDSPPSManager::GetPlaySpeedsFromDLNAInfo(const char* aDLNAInfo) const {
  yrCString theProfile(aDLNAInfo);
  const size_t theEquals = theProfile.Find('=');
  // Text without an equals sign leaves an empty profile, which matches only an entry registered
  // with an empty one. "DLNA.ORG_PN=X;DLNA.ORG_OP=01" becomes "X;DLNA.ORG_OP=01" here and "X"
  // below.
  theProfile = theEquals != yrCString::npos ? theProfile.SubString(theEquals + 1) : yrCString();
  // "DLNA.ORG_PN=X;DLNA.ORG_OP=01" names the profile X, not the whole rest.
  const size_t theSemicolon = theProfile.Find(';');
  if (theSemicolon != yrCString::npos) theProfile.Truncate(theSemicolon);
  for (const yrPluginPlaySpeedInfo& theInfo : mPluginPlaySpeedCapabilitiesList)
    if (theInfo.mProtocolInfo == theProfile) return theInfo.mSupportedPlaySpeeds;
  return yrCSVStringList("");
}
