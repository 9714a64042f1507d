// The action handlers' way into the content directory server of the server library. Part of the
// device stack's archive; linked only where the server library defines the content directory server
// (a test that defines these functions itself never pulls this file in).
//
// Where the server offers no entry for an action yet, the action is answered with fault 501 rather
// than a made-up success.
#include "UPnPMediaServerCore.h"

#include "ContentDirectoryParts.h"
#include "ContentDirectoryServer.h"
#include "GenericDeviceSOAP.h"
#include "MediaServer.h"
#include "yrLog.h"

namespace {

// The cast checks nothing, so the pointer must be the non-null ContentDirectoryServer the device
// was tagged with. The action handlers deal with a null tag before they call in here.
ContentDirectoryServer* CDS(void* aCDS) { return static_cast<ContentDirectoryServer*>(aCDS); }

// anEntry goes to the log alone; the control point gets the standard text for 501. The functions
// below return this error unchanged, and the handler turns it into the fault.
yrError NotOffered(const char* anEntry) {
  yrLogWarning(2, "The server offers no %s: answered 501\n", anEntry);
  return yrError(501, CDSError_GetString(501));
}

}  // namespace

// The core answers on the session itself, also its own faults (its result is that fault's code).
yrError UPnPCore_Browse(void* aCDS, ILibWebServer_Session* aSession, const char* anObjectID, const char* aBrowseFlag,
                        const char* aFilter, uint32_t aStartingIndex, uint32_t aRequestedCount,
                        const char* aSortCriteria) {
  // The server's result is dropped on purpose. Passing on a code for a fault that has already been
  // sent would make the handler send a second answer on the same session.
  CDS(aCDS)->Browse(aSession, anObjectID, aBrowseFlag, aFilter, aStartingIndex, aRequestedCount, aSortCriteria);
  return yrError();
}

yrError UPnPCore_Search(void* aCDS, ILibWebServer_Session* aSession, const char* aContainerID,
                        const char* aSearchCriteria, const char* aFilter, uint32_t aStartingIndex,
                        uint32_t aRequestedCount, const char* aSortCriteria) {
  // As with Browse, success here means "already answered", not "found something".
  CDS(aCDS)->Search(aSession, aContainerID, aSearchCriteria, aFilter, aStartingIndex, aRequestedCount, aSortCriteria);
  return yrError();
}

yrError UPnPCore_FreeFormQuery(void* aCDS, ILibWebServer_Session* aSession, const char* aContainerID,
                               uint32_t aCDSView, const char* aQueryRequest) {
  // The handler lets through view 0 alone; the value is passed on unchanged and the session is
  // answered by the server.
  CDS(aCDS)->FreeFormQuery(aSession, aContainerID, aCDSView, aQueryRequest);
  return yrError();
}

yrCString UPnPCore_GetSearchCapabilities(void* aCDS, ILibWebServer_Session* aSession) {
  // Returned as plain text with no error beside it, so the handler has no fault to send for this
  // action.
  return CDS(aCDS)->GetSearchCapabilities(aSession);
}

yrCString UPnPCore_GetSortCapabilities(void* aCDS, ILibWebServer_Session* aSession) {
  return CDS(aCDS)->GetSortCapabilities(aSession);
}

uint32_t UPnPCore_GetSystemUpdateID(void* aCDS) { return CDS(aCDS)->GetSystemUpdateID(); }

yrError UPnPCore_GetFeatureList(void* aCDS, yrCString& aFeatureList) {
  // This forwarder reports success in every case; the list goes back through aFeatureList and the
  // handler wraps it in the response.
  aFeatureList = CDS(aCDS)->GetFeatureManager()->GetFeatureListAsXML();
  return yrError();
}

yrCString UPnPCore_GetSupportedUploadProfiles(void* aCDS, const char* anUploadProfiles) {
  return CDS(aCDS)->GetSupportedUploadProfiles(anUploadProfiles);
}

yrError UPnPCore_CreateObject(void* aCDS, ILibWebServer_Session* aSession, const char* aContainerID,
                              const char* anElements) {
  // Without an upload manager the action gets 501. Otherwise the manager's own error is passed on,
  // and on success it has answered the session already.
  DMSUploadManager* theManager = CDS(aCDS)->GetDLNAUploadManager();
  return theManager != nullptr ? theManager->CreateObject(aSession, aContainerID, anElements) : NotOffered("CreateObject");
}

yrError UPnPCore_DestroyObject(void* aCDS, ILibWebServer_Session* aSession, const char* anObjectID) {
  // Unlike CreateObject, success is not answered here: the handler sends the empty response once
  // code 0 comes back.
  DMSUploadManager* theManager = CDS(aCDS)->GetDLNAUploadManager();
  return theManager != nullptr ? theManager->DestroyObject(aSession, anObjectID) : NotOffered("DestroyObject");
}

yrError UPnPCore_UpdateObject(void* aCDS, ILibWebServer_Session* aSession, const char* anObjectID,
                              const char* aCurrentTagValue, const char* aNewTagValue) {
  // The current and new tag values are handed over as received; nothing is parsed or compared at
  // this level.
  DMSUploadManager* theManager = CDS(aCDS)->GetDLNAUploadManager();
  return theManager != nullptr ? theManager->UpdateObject(aSession, anObjectID, aCurrentTagValue, aNewTagValue)
                               : NotOffered("UpdateObject");
}

yrError UPnPCore_GetRecordContainerID(void* aCDS, ILibWebServer_Session* aSession, const char* anElements,
                                      yrCString& aContainerID) {
  // aContainerID is the manager's to fill in. Without a manager it stays as the caller passed it,
  // and the handler does not use it because the code is 501.
  DMSHDLnkManager* theManager = CDS(aCDS)->GetXHDLnkManager();
  return theManager != nullptr ? theManager->GetRecordContainerID(aSession, anElements, aContainerID)
                               : NotOffered("record container");
}

yrError UPnPCore_GetRecordDestinationInfo(void* aCDS, ILibWebServer_Session* aSession, const char* anID,
                                          yrCString& anInfo) {
  // Same pattern as the record container: the text is used by the handler only when the code is 0.
  DMSHDLnkManager* theManager = CDS(aCDS)->GetXHDLnkManager();
  return theManager != nullptr ? theManager->GetRecordDestinationInfo(aSession, anID, anInfo)
                               : NotOffered("record destination info");
}

yrError UPnPCore_GetRecordDestinations(void* aCDS, ILibWebServer_Session* aSession, yrCString& aList) {
  // The list carries the whole answer, so the manager needs nothing but the session.
  DMSHDLnkManager* theManager = CDS(aCDS)->GetXHDLnkManager();
  return theManager != nullptr ? theManager->GetRecordDestinations(aSession, aList) : NotOffered("record destinations");
}

yrCString UPnPCore_GetSourceProtocolInfo(void* aCDS) { return CDS(aCDS)->GetSourceProtocolInfo(); }

yrCString UPnPCore_GetSinkProtocolInfo(void* aCDS) { return CDS(aCDS)->GetSinkProtocolInfo(); }

yrCString UPnPCore_GetCurrentConnectionInfo(void* aCDS, ILibWebServer_Session* aSession, uint32_t aConnectionID) {
  // The handler refuses IDs other than 0 beforehand, so through it this is asked about connection
  // 0 alone.
  return CDS(aCDS)->GetCurrentConnectionInfo(aSession, aConnectionID);
}

// An unknown service changes nothing and answers success with an empty value; a refused value answers
// its UPnP error.
yrError UPnPCore_SetProperty(void* aCDS, const char* aServiceID, const char* aPropertyID, const char* aParameter,
                             const char* aValue) {
  // The service manager reports a bare number. 0 becomes an empty error, and any other code is
  // paired with its standard text, so 501 turns into error 501 with the text for 501.
  const int theCode = CDS(aCDS)->GetX_ServiceManager()->SetProperty(aServiceID, aPropertyID, aParameter, aValue);
  return theCode == 0 ? yrError() : yrError(theCode, CDSError_GetString(theCode));
}

yrError UPnPCore_GetProperty(void* aCDS, const char* aServiceID, const char* aProperty, const char* aParameters,
                             yrCString& aValue) {
  // Only a text comes back, so a missing property cannot be told from an empty one here; both go
  // out as a success.
  aValue = CDS(aCDS)->GetX_ServiceManager()->GetProperty(aServiceID, aProperty, aParameters);
  return yrError();
}

yrError UPnPCore_PerformAction(void* aCDS, const char* aServiceID, const char* anActionID, const char* aParameter) {
  // The code is translated the same way as in SetProperty, and no result text is returned to the
  // control point.
  const int theCode = CDS(aCDS)->GetX_ServiceManager()->PerformAction(aServiceID, anActionID, aParameter);
  return theCode == 0 ? yrError() : yrError(theCode, CDSError_GetString(theCode));
}

yrError UPnPCore_ScheduledRecording(void* aCDS, ILibWebServer_Session* aSession, const char* anAction,
                                    const UPnPArgValue* anArgs, int aCount) {
  MediaServer* theServer = CDS(aCDS)->GetMediaServer();
  // The front is reached through the media server, and either of them may be missing.
  DMSScheduledRecording* theFront = theServer != nullptr ? theServer->GetScheduledRecording() : nullptr;
  // Three cases end in the same 501: no media server, no front, or a front that returns false for
  // the action. Since the 501 becomes a fault on this session, HandleAction must not have answered
  // it when it returns false.
  if (theFront == nullptr || !theFront->HandleAction(aSession, anAction, anArgs, aCount))
    return NotOffered("scheduled recording");
  return yrError();
}

// Asked before every request: not logged each time. Without the authorization manager (before set-up,
// after shut-down) the server cannot tell: 501.
yrError UPnPCore_IsDeviceApproved(void* aCDS, const char* aDeviceID, uint32_t anAddress, int* aResult) {
  DMSAuthorizationManager* theManager = CDS(aCDS)->GetAuthorizationManager();
  // *aResult is left untouched here, so callers set it beforehand and look at the code first. The
  // check made before dispatch lets the request pass on this error, while the IsAuthorized action
  // reports it as a fault.
  if (theManager == nullptr) return yrError(501, CDSError_GetString(501));
  *aResult = theManager->IsDeviceApproved(aDeviceID, anAddress) ? 1 : 0;
  return yrError();
}

yrError UPnPCore_IsDeviceValidated(void* aCDS, const char* aDeviceID, uint32_t anAddress, int* aResult) {
  DMSAuthorizationManager* theManager = CDS(aCDS)->GetAuthorizationManager();
  // Logged, unlike the approval check, because this is asked when a control point calls the
  // IsValidated action and not before each request.
  if (theManager == nullptr) return NotOffered("device validation");
  *aResult = theManager->IsDeviceValidated(aDeviceID, anAddress) ? 1 : 0;
  return yrError();
}
