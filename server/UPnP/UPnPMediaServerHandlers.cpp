/*
 * Turns each action a control point calls into a question to the server and sends the outcome back
 * on the session. A handler fetches the server from the session's tag, calls the matching UPnPCore
 * function and sends either a fault or the response. Each session must get one answer, so it
 * matters who gives it: for Browse, Search, FreeFormQuery, CreateObject and ScheduledRecording the
 * server answers a success itself and the handler sends faults alone. Some actions have fixed
 * answers and need no server. UpnpMediaServer_IsAuthorized sends nothing; it just decides whether
 * a request may go on.
 */
#include "UPnPMediaServerHandlers.h"

#include "GenericDevice.h"
#include "GenericDeviceSOAP.h"
#include "UPnPHook.h"
#include "UPnPMediaServerCore.h"
#include "UPnPMediaServerResponses.h"
#include "UPnPPresentation.h"

namespace {

// For faults decided in the handlers themselves: the text follows from the code.
void Fault(ILibWebServer_Session* aSession, int aCode) {
  GenericDevice_Response_Error(aSession, aCode, CDSError_GetString(aCode));
}

// For errors that come back from the core: their own text is kept, so wording chosen by a manager
// reaches the control point.
void FaultOf(ILibWebServer_Session* aSession, const yrError& anError) {
  GenericDevice_Response_Error(aSession, anError.GetCode(), anError.GetTextPtr());
}

// The server of the session, or null after answering the fault: a device without its server
// cannot do anything but say so.
void* CDSOrFault(ILibWebServer_Session* aSession) {
  // A null result means the fault has already been sent, so the caller must return without
  // answering again.
  void* theCDS = UPnPMediaServer_GetCDS(aSession);
  if (theCDS == nullptr) Fault(aSession, 501);
  return theCDS;
}

}  // namespace

// Reads the tag under the session lock and gives the lock back before returning, so the handlers
// call the core without holding it. A null session is treated like a missing server.
void* UPnPMediaServer_GetCDS(ILibWebServer_Session* aSession) {
  if (aSession == nullptr) return nullptr;
  ILibWebServerSession_Lock(aSession);
  void* theTag = ILibWebServerSession_GetTag(aSession);
  ILibWebServerSession_Unlock(aSession);
  return theTag;
}

// ---- ContentDirectory ----

void UpnpMediaServer_ContentDirectory_Browse(ILibWebServer_Session* aSession, const char* anObjectID,
                                             const char* aBrowseFlag, const char* aFilter, uint32_t aStartingIndex,
                                             uint32_t aRequestedCount, const char* aSortCriteria) {
  void* theCDS = CDSOrFault(aSession);
  if (theCDS == nullptr) return;
  // Code 0 means the server has answered the session, so there is no response call on the success
  // path.
  const yrError theError = UPnPCore_Browse(theCDS, aSession, anObjectID, aBrowseFlag, aFilter, aStartingIndex,
                                           aRequestedCount, aSortCriteria);
  if (theError.IsError()) FaultOf(aSession, theError);
}

void UpnpMediaServer_ContentDirectory_Search(ILibWebServer_Session* aSession, const char* aContainerID,
                                             const char* aSearchCriteria, const char* aFilter,
                                             uint32_t aStartingIndex, uint32_t aRequestedCount,
                                             const char* aSortCriteria) {
  void* theCDS = CDSOrFault(aSession);
  if (theCDS == nullptr) return;
  // Same contract as Browse: a response sent from here would be a second one.
  const yrError theError = UPnPCore_Search(theCDS, aSession, aContainerID, aSearchCriteria, aFilter, aStartingIndex,
                                           aRequestedCount, aSortCriteria);
  if (theError.IsError()) FaultOf(aSession, theError);
}

void UpnpMediaServer_ContentDirectory_FreeFormQuery(ILibWebServer_Session* aSession, const char* aContainerID,
                                                    uint32_t aCDSView, const char* aQueryRequest) {
  // View 0 is the one view accepted. The test comes before the server lookup, so view 1 gets 724
  // even on a device without a server.
  if (aCDSView != 0) {
    Fault(aSession, 724);
    return;
  }
  void* theCDS = CDSOrFault(aSession);
  if (theCDS == nullptr) return;
  const yrError theError = UPnPCore_FreeFormQuery(theCDS, aSession, aContainerID, aCDSView, aQueryRequest);
  if (theError.IsError()) FaultOf(aSession, theError);
}

void UpnpMediaServer_ContentDirectory_GetSearchCapabilities(ILibWebServer_Session* aSession) {
  void* theCDS = CDSOrFault(aSession);
  if (theCDS == nullptr) return;
  yrCString theCapabilities = UPnPCore_GetSearchCapabilities(theCDS, aSession);
  // Starts at 0, so the extra capability stays out when there is no hook set or the hook leaves
  // the value alone.
  int theSortSpec = 0;
  // The lock covers fetching the hook set and not the hook call, so the hook runs without the
  // session held.
  ILibWebServerSession_Lock(aSession);
  UPnPHook* theHooks = ILibWebServerSession_GetUPnPHook(aSession);
  ILibWebServerSession_Unlock(aSession);
  if (theHooks != nullptr) UPnPHook_Hook(theHooks, 10, &theSortSpec);
  if (theSortSpec) {
    // The comma is added only between entries: "dc:title" becomes "dc:title,yarro:sortspec", while
    // an empty list becomes "yarro:sortspec" with no leading comma.
    if (!theCapabilities.IsEmpty()) theCapabilities += ",";
    theCapabilities += "yarro:sortspec";
  }
  UpnpResponse_MediaServer_ContentDirectory_GetSearchCapabilities(aSession, theCapabilities.c_str());
}

void UpnpMediaServer_ContentDirectory_GetSortCapabilities(ILibWebServer_Session* aSession) {
  void* theCDS = CDSOrFault(aSession);
  if (theCDS == nullptr) return;
  // The returned string is a temporary that lives until the whole call ends, so its c_str() stays
  // valid while the response is built. The other handlers that pass such a result directly rely on
  // the same rule.
  UpnpResponse_MediaServer_ContentDirectory_GetSortCapabilities(aSession,
                                                                UPnPCore_GetSortCapabilities(theCDS, aSession).c_str());
}

// The unnamed argument has no influence: the answer is the same list that GetSortCapabilities
// gives.
void UpnpMediaServer_ContentDirectory_GetSortCapabilitiesSpec(ILibWebServer_Session* aSession, const char*) {
  void* theCDS = CDSOrFault(aSession);
  if (theCDS == nullptr) return;
  UpnpResponse_MediaServer_ContentDirectory_GetSortCapabilitiesSpec(
      aSession, UPnPCore_GetSortCapabilities(theCDS, aSession).c_str());
}

void UpnpMediaServer_ContentDirectory_GetSystemUpdateID(ILibWebServer_Session* aSession) {
  void* theCDS = CDSOrFault(aSession);
  if (theCDS == nullptr) return;
  UpnpResponse_MediaServer_ContentDirectory_GetSystemUpdateID(aSession, UPnPCore_GetSystemUpdateID(theCDS));
}

void UpnpMediaServer_ContentDirectory_GetFeatureList(ILibWebServer_Session* aSession) {
  void* theCDS = CDSOrFault(aSession);
  if (theCDS == nullptr) return;
  yrCString theList;
  // theList is filled by the call and counts only when the code is 0; on an error it is dropped
  // and the fault goes out instead.
  const yrError theError = UPnPCore_GetFeatureList(theCDS, theList);
  if (theError.IsError())
    FaultOf(aSession, theError);
  else
    UpnpResponse_MediaServer_ContentDirectory_GetFeatureList(aSession, theList.c_str());
}

void UpnpMediaServer_ContentDirectory_GetFreeFormQueryCapabilities(ILibWebServer_Session* aSession) {
  // A constant answer, so it is given even when the session has no server.
  UpnpResponse_MediaServer_ContentDirectory_GetFreeFormQueryCapabilities(aSession, "");
}

void UpnpMediaServer_ContentDirectory_X_GetDLNAUploadProfiles(ILibWebServer_Session* aSession,
                                                              const char* anUploadProfiles) {
  void* theCDS = CDSOrFault(aSession);
  if (theCDS == nullptr) return;
  // The profiles asked for are passed on as received; the core's text is the whole answer and no
  // fault can come from it.
  UpnpResponse_MediaServer_ContentDirectory_X_GetDLNAUploadProfiles(
      aSession, UPnPCore_GetSupportedUploadProfiles(theCDS, anUploadProfiles).c_str());
}

void UpnpMediaServer_ContentDirectory_CreateObject(ILibWebServer_Session* aSession, const char* aContainerID,
                                                   const char* anElements) {
  void* theCDS = CDSOrFault(aSession);
  if (theCDS == nullptr) return;
  // On success the upload manager has answered already (it knows the new object).
  const yrError theError = UPnPCore_CreateObject(theCDS, aSession, aContainerID, anElements);
  if (theError.IsError()) FaultOf(aSession, theError);
}

void UpnpMediaServer_ContentDirectory_DestroyObject(ILibWebServer_Session* aSession, const char* anObjectID) {
  void* theCDS = CDSOrFault(aSession);
  if (theCDS == nullptr) return;
  // The core does not answer a successful delete, so both outcomes are sent from here. This
  // differs from CreateObject.
  const yrError theError = UPnPCore_DestroyObject(theCDS, aSession, anObjectID);
  if (theError.IsError())
    FaultOf(aSession, theError);
  else
    UpnpResponse_MediaServer_ContentDirectory_DestroyObject(aSession);
}

void UpnpMediaServer_ContentDirectory_UpdateObject(ILibWebServer_Session* aSession, const char* anObjectID,
                                                   const char* aCurrentTagValue, const char* aNewTagValue) {
  void* theCDS = CDSOrFault(aSession);
  if (theCDS == nullptr) return;
  // As with DestroyObject, success has no values to return, but the response must still be sent or
  // the session would stay unanswered.
  const yrError theError = UPnPCore_UpdateObject(theCDS, aSession, anObjectID, aCurrentTagValue, aNewTagValue);
  if (theError.IsError())
    FaultOf(aSession, theError);
  else
    UpnpResponse_MediaServer_ContentDirectory_UpdateObject(aSession);
}

void UpnpMediaServer_PresentationRequest(ILibWebServer_Session* aSession, struct packetheader* aHeader) {
  // No server lookup here: page requests go straight to the presentation code, which also takes
  // over the answer.
  UpnpPresentationRequest(aSession, aHeader);
}

// The unnamed second argument is ignored; the container is chosen from the elements alone.
void UpnpMediaServer_ContentDirectory_X_HDLnkGetRecordContainerID(ILibWebServer_Session* aSession, const char*,
                                                                  const char* anElements) {
  void* theCDS = CDSOrFault(aSession);
  if (theCDS == nullptr) return;
  yrCString theReply;
  const yrError theError = UPnPCore_GetRecordContainerID(theCDS, aSession, anElements, theReply);
  if (theError.IsError())
    FaultOf(aSession, theError);
  else
    UpnpResponse_MediaServer_ContentDirectory_X_HDLnkGetRecordContainerID(aSession, theReply.c_str());
}

void UpnpMediaServer_ContentDirectory_X_HDLnkGetRecordDestinationInfo(ILibWebServer_Session* aSession,
                                                                      const char* aRecordDestinationID) {
  void* theCDS = CDSOrFault(aSession);
  if (theCDS == nullptr) return;
  yrCString theReply;
  // The ID is not checked here. Whatever the core says about an unknown one reaches the control
  // point as a fault or as the reply text.
  const yrError theError = UPnPCore_GetRecordDestinationInfo(theCDS, aSession, aRecordDestinationID, theReply);
  if (theError.IsError())
    FaultOf(aSession, theError);
  else
    UpnpResponse_MediaServer_ContentDirectory_X_HDLnkGetRecordDestinationInfo(aSession, theReply.c_str());
}

void UpnpMediaServer_ContentDirectory_X_HDLnkGetRecordDestinations(ILibWebServer_Session* aSession) {
  void* theCDS = CDSOrFault(aSession);
  if (theCDS == nullptr) return;
  yrCString theReply;
  // theReply is local and is read by the response call before it goes out of scope.
  const yrError theError = UPnPCore_GetRecordDestinations(theCDS, aSession, theReply);
  if (theError.IsError())
    FaultOf(aSession, theError);
  else
    UpnpResponse_MediaServer_ContentDirectory_X_HDLnkGetRecordDestinations(aSession, theReply.c_str());
}

// ---- ConnectionManager ----

void UpnpMediaServer_ConnectionManager_GetProtocolInfo(ILibWebServer_Session* aSession) {
  void* theCDS = CDSOrFault(aSession);
  if (theCDS == nullptr) return;
  // The order matters: source first, then sink. Both are plain texts, so swapping them would
  // compile without complaint.
  UpnpResponse_MediaServer_ConnectionManager_GetProtocolInfo(aSession, UPnPCore_GetSourceProtocolInfo(theCDS).c_str(),
                                                             UPnPCore_GetSinkProtocolInfo(theCDS).c_str());
}

void UpnpMediaServer_ConnectionManager_GetCurrentConnectionIDs(ILibWebServer_Session* aSession) {
  // Connection 0 is the one connection this device reports, which matches the ID accepted by
  // GetCurrentConnectionInfo.
  UpnpResponse_MediaServer_ConnectionManager_GetCurrentConnectionIDs(aSession, "0");
}

void UpnpMediaServer_ConnectionManager_GetCurrentConnectionInfo(ILibWebServer_Session* aSession,
                                                                int32_t aConnectionID) {
  // Any ID but 0 is refused with 706 before the server is looked up, so 5 and -1 both end here.
  if (aConnectionID != 0) {
    Fault(aSession, 706);
    return;
  }
  void* theCDS = CDSOrFault(aSession);
  if (theCDS == nullptr) return;
  // The protocol text is the one value taken from the server. The others are constants, since the
  // device keeps no separate state per connection here.
  UpnpResponse_MediaServer_ConnectionManager_GetCurrentConnectionInfo(
      aSession, -1, -1, UPnPCore_GetCurrentConnectionInfo(theCDS, aSession, 0).c_str(), "", -1, "Output", "OK");
}

void UpnpMediaServer_ConnectionManager_PrepareForConnection(ILibWebServer_Session* aSession, const char*, const char*,
                                                            int32_t, const char*) {
  // The device offers just its fixed connection 0, so there is nothing to prepare and the
  // arguments are not looked at.
  UpnpMediaServer_NotSupported(aSession);
}

void UpnpMediaServer_ConnectionManager_ConnectionComplete(ILibWebServer_Session* aSession, int32_t) {
  UpnpMediaServer_NotSupported(aSession);
}

// ---- X_ServiceManager ----

void UpnpMediaServer_X_ServiceManager_SetProperty(ILibWebServer_Session* aSession, const char* aServiceID,
                                                  const char* aPropertyID, const char* aParameter,
                                                  const char* aPropertyValue) {
  void* theCDS = CDSOrFault(aSession);
  if (theCDS == nullptr) return;
  // The session is not passed to the core, so the core cannot answer it; both the fault and the
  // empty response are sent from here.
  const yrError theError = UPnPCore_SetProperty(theCDS, aServiceID, aPropertyID, aParameter, aPropertyValue);
  if (theError.IsError())
    FaultOf(aSession, theError);
  else
    UpnpResponse_MediaServer_X_ServiceManager_SetProperty(aSession);
}

void UpnpMediaServer_X_ServiceManager_GetProperty(ILibWebServer_Session* aSession, const char* aServiceID,
                                                  const char* aProperty, const char* aParameters) {
  void* theCDS = CDSOrFault(aSession);
  if (theCDS == nullptr) return;
  yrCString theValue;
  // An empty value with code 0 is a valid answer and is sent as one, not as a fault.
  const yrError theError = UPnPCore_GetProperty(theCDS, aServiceID, aProperty, aParameters, theValue);
  if (theError.IsError())
    FaultOf(aSession, theError);
  else
    UpnpResponse_MediaServer_X_ServiceManager_GetProperty(aSession, theValue.c_str());
}

void UpnpMediaServer_X_ServiceManager_PerformAction(ILibWebServer_Session* aSession, const char* aServiceID,
                                                    const char* anActionID, const char* aParameter) {
  void* theCDS = CDSOrFault(aSession);
  if (theCDS == nullptr) return;
  // Only success or failure is reported; the action has no result value to send back.
  const yrError theError = UPnPCore_PerformAction(theCDS, aServiceID, anActionID, aParameter);
  if (theError.IsError())
    FaultOf(aSession, theError);
  else
    UpnpResponse_MediaServer_X_ServiceManager_PerformAction(aSession);
}

// ---- X_MS_MediaReceiverRegistrar ----

void UpnpMediaServer_X_MS_MediaReceiverRegistrar_IsAuthorized(ILibWebServer_Session* aSession,
                                                              const char* aDeviceID) {
  void* theCDS = CDSOrFault(aSession);
  if (theCDS == nullptr) return;
  // Starts as refused, so a core that reports success without writing a result does not approve
  // the device.
  int theResult = 0;
  const yrError theError =
      UPnPCore_IsDeviceApproved(theCDS, aDeviceID, GenericDevice_GetRemoteInterfaceToHost(aSession), &theResult);
  // An error becomes a fault here because the control point asked for a definite answer.
  // UpnpMediaServer_IsAuthorized treats the same error as permission.
  if (theError.IsError())
    FaultOf(aSession, theError);
  else
    UpnpResponse_MediaServer_X_MS_MediaReceiverRegistrar_IsAuthorized(aSession, theResult ? 1 : 0);
}

void UpnpMediaServer_X_MS_MediaReceiverRegistrar_IsValidated(ILibWebServer_Session* aSession, const char* aDeviceID) {
  void* theCDS = CDSOrFault(aSession);
  if (theCDS == nullptr) return;
  // Handled like approval, with 0 as the starting value, but the core is asked a separate
  // question, so the two answers may differ for one device.
  int theResult = 0;
  const yrError theError =
      UPnPCore_IsDeviceValidated(theCDS, aDeviceID, GenericDevice_GetRemoteInterfaceToHost(aSession), &theResult);
  if (theError.IsError())
    FaultOf(aSession, theError);
  else
    UpnpResponse_MediaServer_X_MS_MediaReceiverRegistrar_IsValidated(aSession, theResult ? 1 : 0);
}

// ---- fixed answers ----

void UpnpMediaServer_NotAuthorized(ILibWebServer_Session* aSession) { Fault(aSession, 606); }

// Sent directly instead of through Fault, which would add the standard text for the code. It also
// differs from the 501 used when the server or one of its parts is absent.
void UpnpMediaServer_NotSupported(ILibWebServer_Session* aSession) {
  GenericDevice_Response_Error(aSession, 500, "");
}

// ---- ScheduledRecording ----

void UpnpMediaServer_ScheduledRecording(ILibWebServer_Session* aSession, const UPnPAction& anAction,
                                        const UPnPArgValue* anArgs) {
  void* theCDS = CDSOrFault(aSession);
  if (theCDS == nullptr) return;
  // The action's name tells the server what to do, and mArgCount says how many entries of anArgs
  // it may read, so the array must hold at least that many.
  const yrError theError = UPnPCore_ScheduledRecording(theCDS, aSession, anAction.mName, anArgs, anAction.mArgCount);
  // With code 0 the server has taken over the session and answers it later, so nothing may be sent
  // here.
  if (theError.IsError()) FaultOf(aSession, theError);
}

// ---- routing ----

int UpnpMediaServer_IsAuthorized(ILibWebServer_Session* aSession) {
  // Uses the plain lookup and not CDSOrFault, because this function merely decides; a fault sent
  // here would come on top of the handler's own answer.
  void* theCDS = UPnPMediaServer_GetCDS(aSession);
  // Without a server nothing is dispatched anyway; its handlers answer the fault.
  if (theCDS == nullptr) return 1;
  // Set to refused first, so a request passes on a result of 1 or on one of the two exceptions, a
  // missing server or an error.
  int theResult = 0;
  const yrError theError =
      UPnPCore_IsDeviceApproved(theCDS, nullptr, GenericDevice_GetRemoteInterfaceToHost(aSession), &theResult);
  // A server that cannot tell keeps the device usable rather than refusing every control point.
  if (theError.IsError()) return 1;
  // Reached only when the core gave a clear answer for the caller's address: 1 lets the request go
  // on and 0 refuses it.
  return theResult ? 1 : 0;
}
