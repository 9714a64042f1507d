// The redirect provider.
#include "CDSDP_HTTP_Redirect.h"

#include "CDSPluginLoader.h"
#include "ContentDirectoryServer.h"
#include "yrURI.h"

// Answers a request with a redirect to whatever URI the provider's plug-in names for it: the URI
// lock is checked first, then the plug-in is found by its handle and asked. Without a server,
// loader or handler the target stays empty and still goes to Redirect.
void CDSDP_HTTP_Redirect::VirtualDirectoryRequest(CDSResourceProviderHandler aProvider, ILibWebServer_Session* aSession,
                                                  packetheader* aHeader, const char* aPath, const char*, size_t) {
  CDSRPRequestInfo theRequest(aSession);
  yrURI theURI(aPath);
  theRequest.mfUnlocked = IsURIUnlocked(theURI);
  theRequest.mRequestURI = GetUnescapedURIWithoutQueryAndFragment(theURI);
  theRequest.mOriginalURI = &theURI;
  // A "lock" key that does not verify is refused before the plug-in is asked.
  yrCString theLock;
  if (!theRequest.mfUnlocked && CDSDPURI::GetQueryValue(theURI, "lock", theLock)) {
    theRequest.mOriginalURI = nullptr;
    ReturnError(aSession, 401);
    return;
  }
  CDSPluginLoader* theLoader = mCDS != nullptr ? mCDS->GetPluginLoader() : nullptr;
  CDSPluginHandler* theHandler = theLoader != nullptr ? theLoader->GetHandleTable()->GetPluginHandler(aProvider) : nullptr;
  yrCString theTarget;
  if (theHandler != nullptr) theTarget = theHandler->GetRedirectURI(aProvider, &theRequest);
  theTarget.Trim();
  Redirect(aSession, aHeader, theTarget, &theRequest);
  // theURI is declared after theRequest and so is destroyed before it; the pointer is cleared on
  // both ways out.
  theRequest.mOriginalURI = nullptr;
}
