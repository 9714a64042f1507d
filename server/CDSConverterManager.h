// Stream converters that plug-ins offer (time seek 1, play speed 2), each served by a resource provider.
// Filled during plug-in install; read from serving threads afterwards.
#pragma once

#include <stdint.h>

#include <vector>

#include "CDSPluginRecords.h"
#include "yrCString.h"

class ContentDirectoryServer;
class CDSRPManager;
class yrStream;
class yrStreamerEndPoint;

struct yrConverterInfo {
  yrCString mPluginID;      // the resource provider's ID
  uint32_t mConverterType;  // conversions it offers
};

class CDSConverterManager {
public:
  CDSConverterManager(ContentDirectoryServer* aCDS, yrPropertyList* anEnvironment);
  virtual ~CDSConverterManager();
  CDSConverterManager(const CDSConverterManager&) = delete;
  CDSConverterManager& operator=(const CDSConverterManager&) = delete;

  void RegisterConverter(const char* aPluginID, uint32_t aConverterType);
  // The first converter (in registration order) offering every requested bit whose provider is
  // registered and gives an end point; null when none does.
  yrStreamerEndPoint* GetStreamerEndPoint(CDSRPManager* anRPManager, CDSRPRequestInfo* aRequest,
                                          uint32_t aConverterType, yrStream* aStream) const;
  size_t GetCount() const { return mConverterArray.size(); }

private:
  std::vector<yrConverterInfo> mConverterArray;
};
