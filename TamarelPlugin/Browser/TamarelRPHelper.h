// What the resource logic asks of the server, without knowing its callbacks: the plug-in's resource
// provider implements it.
#pragma once

#include "CDSPluginRecords.h"
#include "yrCString.h"

class TamarelRPHelper {
public:
  virtual ~TamarelRPHelper() = default;
  virtual void DoBuildResourceList(CDSResourceList* aList, CDSRPResourceInfo* anInfo) = 0;
  virtual yrCString DoGetID() = 0;
  virtual yrCString DoGetURIStr(CDSRPResourceInfo* anInfo) = 0;
  virtual yrCString DoGetDIDL(CDSRPRequestInfo* aRequest, CDSObject* anObject) = 0;
};
