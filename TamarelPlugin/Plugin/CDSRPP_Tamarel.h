// The plug-in's resource provider ("tmr", "tamarel_rp_media"): the server reaches the resource logic
// through it, and the resource logic reaches the server through its TamarelRPHelper side.
#pragma once

#include "CDSPluginBases.h"
#include "TamarelRPHelper.h"

class TamarelRP;

class CDSRPP_Tamarel : public CDSResourceProviderPlugin, public TamarelRPHelper {
public:
  CDSRPP_Tamarel(void* aCookie, CDSHandler aCDSHandler, const char* anID);

  // The resource logic (owned by the browser plug-in); set once during its set-up.
  void SetRP(TamarelRP* aRP) { mRP = aRP; }
  TamarelRP* GetRP() const { return mRP; }

  void* GetStream(CDSRPRequestInfo* aRequest) override;
  yrCString GetLocalFileFullPath(CDSRPRequestInfo* aRequest) override;

  void DoBuildResourceList(CDSResourceList* aList, CDSRPResourceInfo* anInfo) override { BuildResourceList(aList, anInfo); }
  yrCString DoGetID() override { return GetID(); }
  yrCString DoGetURIStr(CDSRPResourceInfo* anInfo) override { return GetURIStr(anInfo); }
  yrCString DoGetDIDL(CDSRPRequestInfo* aRequest, CDSObject* anObject) override { return GetDIDL(aRequest, anObject); }

private:
  TamarelRP* mRP = nullptr;
};
