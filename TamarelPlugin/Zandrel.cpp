// Zandrel, the content plug-in: the 19 entry points the server resolves by name. Three install, run and
// uninstall the plug-in; the others hand each call to the registered object it names.
#include "CDSBP_Tamarel.h"
#include "CDSCallbacks.h"
#include "CDSPluginEntries.h"
#include "CDSRPP_Tamarel.h"

// C linkage keeps the names unmangled, so a lookup by plain name finds them, and default
// visibility exports them even from a library built with hidden symbols. With C linkage two
// entries cannot share a name and differ only in their parameters.
#define ZANDREL_ENTRY extern "C" __attribute__((visibility("default")))

namespace {

// Install, Uninstall and Execute must use the same ID: it is the only link from the later calls
// back to the objects that Install created.
constexpr const char kTamarelID[] = "tmr";

// static_cast makes no run-time check, so the handle must really stand for a browser object. A
// null handle stays null, which Uninstall and Execute rely on for their tests.
CDSBrowserPlugin* Browser(CDSBrowserHandler aHandle) { return static_cast<CDSBrowserPlugin*>(aHandle); }
CDSResourceProviderPlugin* Provider(CDSResourceProviderHandler aHandle) {
  return static_cast<CDSResourceProviderPlugin*>(aHandle);
}

// This plug-in registers no presentation object; the two presentation entries only complete the table.
class CDSPresentationPlugin {
public:
  virtual ~CDSPresentationPlugin() = default;
  virtual const char* GetID() = 0;
  virtual yrStream* GetStream(CDSPresentationRequestInfo* aRequest) = 0;
};

}  // namespace

// No pointer to the two new objects is kept in this library. Uninstall gets them back from the
// server by ID and deletes them, so an object that is created here but not registered would have
// no owner.
ZANDREL_ENTRY int CDSPlugin_Install(void* aCookie, CDSHandler aCDSHandler, yrPropertyList* anEnvironmentInfo) {
  CDSBP_Tamarel* theBrowser = new CDSBP_Tamarel(aCookie, aCDSHandler, anEnvironmentInfo, kTamarelID);
  CDSRPP_Tamarel* theProvider = new CDSRPP_Tamarel(aCookie, aCDSHandler, kTamarelID);
  CDS_RegisterBrowserPlugin(aCookie, aCDSHandler, theBrowser);
  CDS_RegisterResourceProviderPlugin(aCookie, aCDSHandler, theProvider);
  // Both stay registered whatever Setup answers: the loader uninstalls a library it refuses.
  return theBrowser->Setup();
}

// Both objects are taken off the server's register before either is destroyed, so a lookup by ID
// does not find one that is half gone. The browser gets Terminate first and is deleted after it.
ZANDREL_ENTRY void CDSPlugin_Uninstall(CDSHandler aCDSHandler) {
  CDSBrowserPlugin* theBrowser = Browser(CDS_UnregisterBrowserPlugin(aCDSHandler, kTamarelID));
  CDSResourceProviderPlugin* theProvider = Provider(CDS_UnregisterResourceProviderPlugin(aCDSHandler, kTamarelID));
  // The test guards the call to Terminate. The provider needs no such test, because deleting a
  // null pointer does nothing.
  if (theBrowser != nullptr) {
    theBrowser->Terminate();
    delete theBrowser;
  }
  delete theProvider;
}

ZANDREL_ENTRY void CDSPlugin_Execute(CDSHandler aCDSHandler) {
  // The server passes no browser handle here, so the object is looked up by ID; if there is none,
  // the call does nothing.
  CDSBrowserPlugin* theBrowser = Browser(CDS_GetBrowser(aCDSHandler, kTamarelID, nullptr));
  if (theBrowser != nullptr) theBrowser->Execute();
}

// From here on the entries use the handle they are given without a null test, so the caller must
// pass a live object of the matching kind.
ZANDREL_ENTRY int CDSBP_HandleQuery(CDSBrowserHandler aBrowser, CDSQueryInfo* aQuery,
                                    CDSPluginResponseHandler aResponse) {
  return Browser(aBrowser)->HandleQuery(aQuery, aResponse);
}

ZANDREL_ENTRY int CDSBP_HandleFreeFormQuery(CDSBrowserHandler aBrowser, CDSQueryInfo* aQuery) {
  return Browser(aBrowser)->HandleFreeFormQuery(aQuery);
}

ZANDREL_ENTRY const char* CDSBP_GetID(CDSBrowserHandler aBrowser) { return Browser(aBrowser)->GetIDText(); }

ZANDREL_ENTRY void CDSBP_HandlePathContentChanged(CDSBrowserHandler aBrowser, const yrCString& aPathName) {
  Browser(aBrowser)->HandlePathContentChanged(aPathName);
}

// The answer goes into the caller's string and replaces what it held before.
ZANDREL_ENTRY void CDSBP_GetConfigProperty(CDSBrowserHandler aBrowser, const char* aProperty, const char* aParameter,
                                           yrCString& aValue) {
  aValue = Browser(aBrowser)->GetConfigProperty(aProperty, aParameter);
}

ZANDREL_ENTRY void CDSBP_SetConfigProperty(CDSBrowserHandler aBrowser, const char* aProperty, const char* aParameter,
                                           const char* aValue) {
  Browser(aBrowser)->SetConfigProperty(aProperty, aParameter, aValue);
}

ZANDREL_ENTRY void CDSBP_PerformConfigAction(CDSBrowserHandler aBrowser, const char* anActionID,
                                             const char* aParameter) {
  Browser(aBrowser)->PerformConfigAction(anActionID, aParameter);
}

// Always a new error (code 0 on success); the server deletes it.
ZANDREL_ENTRY yrError* CDSBP_PerformUploadOperation(CDSBrowserHandler aBrowser, CDSOCMOperation* anOperation) {
  // The result is copied to the heap so that it outlives this call.
  return new yrError(Browser(aBrowser)->PerformOCMOperation(anOperation));
}

ZANDREL_ENTRY const char* CDSRPP_GetID(CDSResourceProviderHandler aProvider) { return Provider(aProvider)->GetIDText(); }

ZANDREL_ENTRY void CDSRPP_BuildResourceList(CDSResourceProviderHandler aProvider, CDSResourceList* aList,
                                            CDSRPResourceInfo* anInfo) {
  Provider(aProvider)->BuildResourceList(aList, anInfo);
}

ZANDREL_ENTRY void CDSRPP_GetRedirectURI(CDSResourceProviderHandler aProvider, CDSRPRequestInfo* aRequest,
                                         yrCString& anURI) {
  anURI = Provider(aProvider)->GetRedirectURI(aRequest);
}

ZANDREL_ENTRY void CDSRPP_GetLocalFileFullPath(CDSResourceProviderHandler aProvider, CDSRPRequestInfo* aRequest,
                                               yrCString& aFilePath) {
  aFilePath = Provider(aProvider)->GetLocalFileFullPath(aRequest);
}

// The cast is unchecked: the provider must hand back a yrStream or null, and null reaches the
// server as null.
ZANDREL_ENTRY yrStream* CDSRPP_GetStream(CDSResourceProviderHandler aProvider, CDSRPRequestInfo* aRequest) {
  return static_cast<yrStream*>(Provider(aProvider)->GetStream(aRequest));
}

ZANDREL_ENTRY yrStreamerEndPoint* CDSRPP_GetStreamerEndPoint(CDSResourceProviderHandler aProvider,
                                                             CDSRPRequestInfo* aRequest, uint32_t aConverterType,
                                                             yrStream* aStream) {
  return static_cast<yrStreamerEndPoint*>(Provider(aProvider)->GetStreamerEndPoint(aRequest, aConverterType, aStream));
}

// The virtual call relies on the layout of the interface declared at the top, so the object behind
// the handle must have been built to that same declaration.
ZANDREL_ENTRY const char* CDSPresentation_GetID(CDSPresentationHandler aPresentation) {
  return static_cast<CDSPresentationPlugin*>(aPresentation)->GetID();
}

ZANDREL_ENTRY yrStream* CDSPresentation_GetStream(CDSPresentationHandler aPresentation,
                                                  CDSPresentationRequestInfo* aRequest) {
  return static_cast<CDSPresentationPlugin*>(aPresentation)->GetStream(aRequest);
}
