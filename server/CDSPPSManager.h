// Play speeds that plug-ins support per DLNA profile. Filled during plug-in install; read afterwards.
#pragma once

#include <vector>

#include "yrCString.h"
#include "yrStringList.h"

class ContentDirectoryServer;

struct yrPluginPlaySpeedInfo {
  yrCString mPluginID;
  yrCString mProtocolInfo;  // the DLNA profile it applies to
  yrCSVStringList mSupportedPlaySpeeds;
};

class CDSPPSManager {
public:
  explicit CDSPPSManager(ContentDirectoryServer* aCDS);
  virtual ~CDSPPSManager();
  CDSPPSManager(const CDSPPSManager&) = delete;
  CDSPPSManager& operator=(const CDSPPSManager&) = delete;

  void RegisterPluginPlaySpeedCapability(const char* aPluginID, const char* aProfileInfo, const char* aCSVPlaySpeeds);
  // The speeds of the first entry whose profile equals the profile of aDLNAInfo ("DLNA.ORG_PN=<profile>",
  // further ";" parameters ignored); an empty list when none.
  yrCSVStringList GetPlaySpeedsFromDLNAInfo(const char* aDLNAInfo) const;

private:
  std::vector<yrPluginPlaySpeedInfo> mPluginPlaySpeedCapabilitiesList;
};
