// The plug-in's resource provider.
#include "CDSRPP_Tamarel.h"

CDSRPP_Tamarel::CDSRPP_Tamarel(void* aCookie, CDSHandler aCDSHandler, const char* anID)
    : CDSResourceProviderPlugin(aCookie, aCDSHandler, anID, "tamarel_rp_media") {}
