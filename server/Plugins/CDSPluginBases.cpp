// Base behaviour of the plug-in objects: what the server builds is asked of the server.
#include "CDSPluginBases.h"

#include <stdlib.h>

#include "CDSCallbacks.h"

namespace {
// Takes over a text the server allocated.
yrCString TakeText(char* aText) {
  // The string has to be built before the free, because aText is gone afterwards.
  yrCString theText(aText);
  // Matches the malloc behind the texts of CDS_GetURI and CDS_GetDIDL; free accepts their null
  // answer.
  free(aText);
  return theText;
}
}  // namespace

// mPluginName keeps the bare pointer, so aPluginName must outlive the object; a string literal
// does.
CDSBrowserPlugin::CDSBrowserPlugin(void* aCookie, CDSHandler aCDSHandler, yrPropertyList* anEnvironmentInfo,
                                   const char* anID, const char* aPluginName)
    : mPluginName(aPluginName),
      mID(anID),
      mCDSHandler(aCDSHandler),
      mCookie(aCookie),
      mEnvironmentInfo(anEnvironmentInfo) {}

CDSResourceProviderHandler CDSBrowserPlugin::GetResourceProvider(const char* aRPID, void** aCookie) {
  // Looks the provider up among those registered with this plug-in's server handle, so the result
  // depends on what is registered at the time of the call.
  return CDS_GetResourceProvider(mCDSHandler, aRPID, aCookie);
}

CDSResourceProviderPlugin::CDSResourceProviderPlugin(void* aCookie, CDSHandler aCDSHandler, const char* anID,
                                                     const char* aPluginName)
    : mID(anID), mPluginName(aPluginName), mCDSHandler(aCDSHandler), mCookie(aCookie) {}

void CDSResourceProviderPlugin::BuildResourceList(CDSResourceList* aList, CDSRPResourceInfo* anInfo) {
  CDS_BuildResourceList(mCDSHandler, aList, anInfo);
}

yrCString CDSResourceProviderPlugin::GetURIStr(CDSRPResourceInfo* anInfo) {
  return TakeText(CDS_GetURI(mCDSHandler, anInfo));
}

yrCString CDSResourceProviderPlugin::GetDIDL(CDSRPRequestInfo* aRequest, CDSObject* anObject) {
  // The server handle goes last here, unlike in CDS_GetURI. Only the returned text is freed;
  // anObject still belongs to the caller.
  return TakeText(CDS_GetDIDL(aRequest, anObject, mCDSHandler));
}
