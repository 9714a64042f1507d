// The plug-in's resource provider.
#include "CDSRPP_Tamarel.h"

#include "CDSCallbacks.h"
#include "TamarelRP.h"

CDSRPP_Tamarel::CDSRPP_Tamarel(void* aCookie, CDSHandler aCDSHandler, const char* anID)
    : CDSResourceProviderPlugin(aCookie, aCDSHandler, anID, "tamarel_rp_media") {
  // Media, JPEG and PNG thumbnails and playlist entries are served by the file agent; "red" paths are
  // redirected.
  for (const char* thePrefix : {"", "thj_", "thp_", "pla_"})
    CDS_AttachToTransferAgent(aCDSHandler, "dp/http/file", this, (yrCString(thePrefix) + mID).c_str());
  CDS_AttachToTransferAgent(aCDSHandler, "dp/http/redirect", this, "red");
}

void* CDSRPP_Tamarel::GetStream(CDSRPRequestInfo* aRequest) {
  return mRP != nullptr ? mRP->GetStream(aRequest) : nullptr;
}

yrCString CDSRPP_Tamarel::GetLocalFileFullPath(CDSRPRequestInfo* aRequest) {
  return mRP != nullptr ? mRP->GetLocalFileFullPath(aRequest) : yrCString();
}
