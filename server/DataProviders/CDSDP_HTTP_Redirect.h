// "dp/http/redirect": every request is answered with a redirect to the URI its resource provider
// names; no content passes through the server.
#pragma once

#include "CDSDP_HTTP.h"

class CDSDP_HTTP_Redirect : public CDSDP_HTTP {
public:
  using CDSDP_HTTP::CDSDP_HTTP;

  void VirtualDirectoryRequest(CDSResourceProviderHandler aProvider, ILibWebServer_Session* aSession,
                               packetheader* aHeader, const char* aPath, const char* aBody, size_t aBodyLength) override;
};
