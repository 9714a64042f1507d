/*
 * Keeps the converters that plug-ins register in a plain list and, for a stream, asks their
 * resource providers in turn for an end point until one gives it.
 */
#include "CDSConverterManager.h"

#include "CDSPluginLoader.h"
#include "CDSRPManager.h"

CDSConverterManager::CDSConverterManager(ContentDirectoryServer* /*aCDS*/, yrPropertyList* /*anEnvironment*/) {}

CDSConverterManager::~CDSConverterManager() = default;

void CDSConverterManager::RegisterConverter(const char* aPluginID, uint32_t aConverterType) {
  mConverterArray.push_back(yrConverterInfo{yrCString(aPluginID), aConverterType});
}

yrStreamerEndPoint* CDSConverterManager::GetStreamerEndPoint(CDSRPManager* anRPManager, CDSRPRequestInfo* aRequest,
                                                             uint32_t aConverterType, yrStream* aStream) const {
  if (anRPManager == nullptr) return nullptr;
  for (const yrConverterInfo& theConverter : mConverterArray) {
    // Every requested bit must be offered: a converter with 3 serves a request for 2 (3 & 2 is 2),
    // one with 1 is passed over for 3 (1 & 3 is 1).
    if ((theConverter.mConverterType & aConverterType) != aConverterType) continue;
    CDSPluginHandler* theHandler = nullptr;
    CDSResourceProviderHandler theProvider = anRPManager->Get(theConverter.mPluginID.c_str(), &theHandler);
    if (theProvider == nullptr || theHandler == nullptr) continue;
    yrStreamerEndPoint* theEndPoint = theHandler->GetStreamerEndPoint(theProvider, aRequest, aConverterType, aStream);
    if (theEndPoint != nullptr) return theEndPoint;
  }
  return nullptr;
}
