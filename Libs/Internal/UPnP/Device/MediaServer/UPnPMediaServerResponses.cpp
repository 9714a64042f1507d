/*
 * Turns the results of MediaServer actions into SOAP success responses. Each named function pairs
 * a service type and an action name with its out-arguments and goes through Write, or through
 * WriteEmpty when the action returns nothing. Both end in UPnPResponse_Write, which builds the
 * argument elements in one string and gives it to GenericDevice_ResponseEx together with the
 * session. No state is kept between calls, so what is sent depends on the arguments alone. Element
 * names and their order are fixed by the array literals here, and a change to them changes what
 * control points receive.
 */
#include "UPnPMediaServerResponses.h"

#include <stdlib.h>

#include "GenericDeviceSOAP.h"
#include "yrCString.h"

namespace {

// Service types without their version, which UPnPResponse_Write takes as a separate number. The
// type has to be that of the service the action belongs to: GetSortCapabilities is answered under
// both kCDS and kSRS, so the action name alone does not identify a response.
const char kCM[] = "urn:schemas-upnp-org:service:ConnectionManager";
const char kCDS[] = "urn:schemas-upnp-org:service:ContentDirectory";
const char kSRS[] = "urn:schemas-upnp-org:service:ScheduledRecording";
// This type and the next have their own domains, so the five types share no common prefix that
// could be factored out.
const char kMSRR[] = "urn:microsoft.com:service:X_MS_MediaReceiverRegistrar";
const char kXSM[] = "urn:schemas-yarro-com:service:X_ServiceManager";

// N is deduced from the braced list at the call, so the count cannot drift from the arguments: two
// entries for GetProtocolInfo give N = 2. The temporary array lives until the call returns, which
// is long enough because UPnPResponse_Write keeps no pointer to it.
template <size_t N>
void Write(ILibWebServer_Session* aSession, const char* aType, const char* anAction, const UPnPOutArg (&anArgs)[N]) {
  // Version 1 is fixed here and in WriteEmpty for all the named writers; a service answered under
  // a higher version would have to call UPnPResponse_Write itself.
  UPnPResponse_Write(aSession, aType, 1, anAction, anArgs, (int)N);
}
// Needed beside Write because C++ has no arrays of length zero, so an empty list could not bind to
// its array parameter.
void WriteEmpty(ILibWebServer_Session* aSession, const char* aType, const char* anAction) {
  UPnPResponse_Write(aSession, aType, 1, anAction, nullptr, 0);
}

}  // namespace

// Appends one element per argument in array order, then sends the lot in a single call. A count of
// 0 skips the loop, so anArgs may then be null and the parameter string stays empty.
void UPnPResponse_Write(ILibWebServer_Session* aSession, const char* aServiceType, uint32_t aVersion,
                        const char* anAction, const UPnPOutArg* anArgs, int aCount) {
  yrCString theParams;
  for (int i = 0; i < aCount; ++i) {
    const UPnPOutArg& theArg = anArgs[i];
    // There is no default case: a kind added to the enum without a case here would drop its
    // element from the response without any error.
    switch (theArg.mKind) {
      case UPnPOutArg::kText: {
        // The escaped text is a separate heap buffer that belongs to this function and is freed
        // once AppendFormat has copied it. The caller's text is only read, so it may be released
        // as soon as the writer returns.
        char* theEscaped = GenericDevice_XmlEscape(theArg.mText);
        // The text goes in as an argument and not as the format, so a percent sign in a title or
        // URL comes out unchanged. Names are not escaped and must already be valid element names.
        theParams.AppendFormat("<%s>%s</%s>", theArg.mName, theEscaped, theArg.mName);
        free(theEscaped);
        break;
      }
      // Signed output keeps negative numbers readable: a connection ID of -1 is written as -1,
      // where the unsigned case below would give 4294967295.
      case UPnPOutArg::kInt:
        theParams.AppendFormat("<%s>%d</%s>", theArg.mName, (int)theArg.mNumber, theArg.mName);
        break;
      // Both kinds print unsigned. A uint32_t of 4294967295 is held in the 64-bit mNumber without
      // loss, and the cast brings the same value back for %u; a kBool value is already 0 or 1.
      case UPnPOutArg::kUInt:
      case UPnPOutArg::kBool:
        theParams.AppendFormat("<%s>%u</%s>", theArg.mName, (unsigned)theArg.mNumber, theArg.mName);
        break;
    }
  }
  // Sent even when no element was appended: an action without out-arguments still needs its
  // success response, or the control point would keep waiting.
  GenericDevice_ResponseEx(aSession, aServiceType, aVersion, anAction, theParams.c_str());
}

// ---- ConnectionManager ----

void UpnpResponse_MediaServer_ConnectionManager_GetCurrentConnectionIDs(ILibWebServer_Session* aSession,
                                                                        const char* aConnectionIDs) {
  // The IDs travel as one text, so a list of several connections has to be joined by the caller
  // before it gets here.
  Write(aSession, kCM, "GetCurrentConnectionIDs", {UPnPOutText("ConnectionIDs", aConnectionIDs)});
}

void UpnpResponse_MediaServer_ConnectionManager_GetCurrentConnectionInfo(
    ILibWebServer_Session* aSession, int32_t aRcsID, int32_t anAVTransportID, const char* aProtocolInfo,
    const char* aPeerConnectionManager, int32_t aPeerConnectionID, const char* aDirection, const char* aStatus) {
  // Three of the seven values are signed, which lets the caller pass -1 for an ID that does not
  // apply. The order of the literal is the order on the wire, with PeerConnectionID between two
  // texts, so new entries must not be grouped by type.
  Write(aSession, kCM, "GetCurrentConnectionInfo",
        {UPnPOutInt("RcsID", aRcsID), UPnPOutInt("AVTransportID", anAVTransportID),
         UPnPOutText("ProtocolInfo", aProtocolInfo), UPnPOutText("PeerConnectionManager", aPeerConnectionManager),
         UPnPOutInt("PeerConnectionID", aPeerConnectionID), UPnPOutText("Direction", aDirection),
         UPnPOutText("Status", aStatus)});
}

void UpnpResponse_MediaServer_ConnectionManager_GetProtocolInfo(ILibWebServer_Session* aSession, const char* aSource,
                                                                const char* aSink) {
  // Source comes before Sink, and both elements are written even if one list is empty: an empty
  // text gives an empty element, not a missing one.
  Write(aSession, kCM, "GetProtocolInfo", {UPnPOutText("Source", aSource), UPnPOutText("Sink", aSink)});
}

// ---- ContentDirectory ----

void UpnpResponse_MediaServer_ContentDirectory_CreateObject(ILibWebServer_Session* aSession, const char* anObjectID,
                                                            const char* aResult) {
  // Result is itself an XML document carried as text. Escaping turns its markup into character
  // data, so the control point has to unescape the argument before it parses the new object's
  // description.
  Write(aSession, kCDS, "CreateObject", {UPnPOutText("ObjectID", anObjectID), UPnPOutText("Result", aResult)});
}
void UpnpResponse_MediaServer_ContentDirectory_DestroyObject(ILibWebServer_Session* aSession) {
  WriteEmpty(aSession, kCDS, "DestroyObject");
}
void UpnpResponse_MediaServer_ContentDirectory_GetFeatureList(ILibWebServer_Session* aSession,
                                                              const char* aFeatureList) {
  // The feature list is another XML document inside a text argument and must arrive here
  // unescaped; escaping it beforehand would leave the control point with one layer too many.
  Write(aSession, kCDS, "GetFeatureList", {UPnPOutText("FeatureList", aFeatureList)});
}
void UpnpResponse_MediaServer_ContentDirectory_GetFreeFormQueryCapabilities(ILibWebServer_Session* aSession,
                                                                            const char* aFFQCapabilities) {
  Write(aSession, kCDS, "GetFreeFormQueryCapabilities", {UPnPOutText("FFQCapabilities", aFFQCapabilities)});
}
void UpnpResponse_MediaServer_ContentDirectory_GetSearchCapabilities(ILibWebServer_Session* aSession,
                                                                     const char* aSearchCaps) {
  Write(aSession, kCDS, "GetSearchCapabilities", {UPnPOutText("SearchCaps", aSearchCaps)});
}
void UpnpResponse_MediaServer_ContentDirectory_GetSortCapabilities(ILibWebServer_Session* aSession,
                                                                   const char* aSortCaps) {
  Write(aSession, kCDS, "GetSortCapabilities", {UPnPOutText("SortCaps", aSortCaps)});
}
void UpnpResponse_MediaServer_ContentDirectory_GetSortCapabilitiesSpec(ILibWebServer_Session* aSession,
                                                                       const char* aSortCaps) {
  // The out-argument is called SortCaps here as well, the same as for GetSortCapabilities; only
  // the action name differs.
  Write(aSession, kCDS, "GetSortCapabilitiesSpec", {UPnPOutText("SortCaps", aSortCaps)});
}
void UpnpResponse_MediaServer_ContentDirectory_GetSystemUpdateID(ILibWebServer_Session* aSession, uint32_t anId) {
  // The element is spelled Id, not ID as in ObjectID or UpdateID. Unsigned output matters once the
  // counter passes 2147483647, where signed printing would turn negative.
  Write(aSession, kCDS, "GetSystemUpdateID", {UPnPOutUInt("Id", anId)});
}
void UpnpResponse_MediaServer_ContentDirectory_UpdateObject(ILibWebServer_Session* aSession) {
  WriteEmpty(aSession, kCDS, "UpdateObject");
}
void UpnpResponse_MediaServer_ContentDirectory_X_GetDLNAUploadProfiles(ILibWebServer_Session* aSession,
                                                                       const char* aSupportedUploadProfiles) {
  Write(aSession, kCDS, "X_GetDLNAUploadProfiles", {UPnPOutText("SupportedUploadProfiles", aSupportedUploadProfiles)});
}
void UpnpResponse_MediaServer_ContentDirectory_X_HDLnkGetRecordContainerID(ILibWebServer_Session* aSession,
                                                                           const char* aContainerID) {
  Write(aSession, kCDS, "X_HDLnkGetRecordContainerID", {UPnPOutText("ContainerID", aContainerID)});
}
void UpnpResponse_MediaServer_ContentDirectory_X_HDLnkGetRecordDestinationInfo(ILibWebServer_Session* aSession,
                                                                               const char* aRecordDestinationInfo) {
  // The X_HDLnk actions are answered under the ContentDirectory type like the standard ones; they
  // have no service type of their own.
  Write(aSession, kCDS, "X_HDLnkGetRecordDestinationInfo",
        {UPnPOutText("RecordDestinationInfo", aRecordDestinationInfo)});
}
void UpnpResponse_MediaServer_ContentDirectory_X_HDLnkGetRecordDestinations(ILibWebServer_Session* aSession,
                                                                            const char* aRecordDestinationList) {
  Write(aSession, kCDS, "X_HDLnkGetRecordDestinations",
        {UPnPOutText("RecordDestinationList", aRecordDestinationList)});
}

// ---- ScheduledRecording ----

void UpnpResponse_MediaServer_ScheduledRecording_BrowseRecordSchedules(ILibWebServer_Session* aSession,
                                                                       const char* aResult, uint32_t aNumberReturned,
                                                                       uint32_t aTotalMatches, uint32_t anUpdateID) {
  // The counts are written as given, with no check against Result. For a page of 10 schedules out
  // of 25, the caller passes 10 and then 25, followed by the update ID.
  Write(aSession, kSRS, "BrowseRecordSchedules",
        {UPnPOutText("Result", aResult), UPnPOutUInt("NumberReturned", aNumberReturned),
         UPnPOutUInt("TotalMatches", aTotalMatches), UPnPOutUInt("UpdateID", anUpdateID)});
}
void UpnpResponse_MediaServer_ScheduledRecording_BrowseRecordTasks(ILibWebServer_Session* aSession,
                                                                   const char* aResult, uint32_t aNumberReturned,
                                                                   uint32_t aTotalMatches, uint32_t anUpdateID) {
  // Same four elements as BrowseRecordSchedules, so the action name is what separates a task
  // listing from a schedule listing.
  Write(aSession, kSRS, "BrowseRecordTasks",
        {UPnPOutText("Result", aResult), UPnPOutUInt("NumberReturned", aNumberReturned),
         UPnPOutUInt("TotalMatches", aTotalMatches), UPnPOutUInt("UpdateID", anUpdateID)});
}
void UpnpResponse_MediaServer_ScheduledRecording_CreateRecordSchedule(ILibWebServer_Session* aSession,
                                                                      const char* aRecordScheduleID,
                                                                      const char* aResult, uint32_t anUpdateID) {
  // The new ID is sent on its own as well as with the Result text, so a control point can refer to
  // the schedule without parsing Result.
  Write(aSession, kSRS, "CreateRecordSchedule",
        {UPnPOutText("RecordScheduleID", aRecordScheduleID), UPnPOutText("Result", aResult),
         UPnPOutUInt("UpdateID", anUpdateID)});
}
void UpnpResponse_MediaServer_ScheduledRecording_DeleteRecordSchedule(ILibWebServer_Session* aSession) {
  // Success is the whole message for the delete, disable, enable and reset actions; a failure has
  // to be answered by other means, since this path writes success only.
  WriteEmpty(aSession, kSRS, "DeleteRecordSchedule");
}
void UpnpResponse_MediaServer_ScheduledRecording_DeleteRecordTask(ILibWebServer_Session* aSession) {
  WriteEmpty(aSession, kSRS, "DeleteRecordTask");
}
void UpnpResponse_MediaServer_ScheduledRecording_DisableRecordSchedule(ILibWebServer_Session* aSession) {
  WriteEmpty(aSession, kSRS, "DisableRecordSchedule");
}
void UpnpResponse_MediaServer_ScheduledRecording_DisableRecordTask(ILibWebServer_Session* aSession) {
  WriteEmpty(aSession, kSRS, "DisableRecordTask");
}
void UpnpResponse_MediaServer_ScheduledRecording_EnableRecordSchedule(ILibWebServer_Session* aSession) {
  WriteEmpty(aSession, kSRS, "EnableRecordSchedule");
}
void UpnpResponse_MediaServer_ScheduledRecording_EnableRecordTask(ILibWebServer_Session* aSession) {
  WriteEmpty(aSession, kSRS, "EnableRecordTask");
}
void UpnpResponse_MediaServer_ScheduledRecording_GetAllowedValues(ILibWebServer_Session* aSession,
                                                                  const char* aPropertyInfo) {
  Write(aSession, kSRS, "GetAllowedValues", {UPnPOutText("PropertyInfo", aPropertyInfo)});
}
void UpnpResponse_MediaServer_ScheduledRecording_GetPropertyList(ILibWebServer_Session* aSession,
                                                                 const char* aPropertyList) {
  Write(aSession, kSRS, "GetPropertyList", {UPnPOutText("PropertyList", aPropertyList)});
}
void UpnpResponse_MediaServer_ScheduledRecording_GetRecordSchedule(ILibWebServer_Session* aSession,
                                                                   const char* aResult, uint32_t anUpdateID) {
  // A single schedule needs no counts, so the update ID follows Result directly, unlike in the
  // Browse answers.
  Write(aSession, kSRS, "GetRecordSchedule", {UPnPOutText("Result", aResult), UPnPOutUInt("UpdateID", anUpdateID)});
}
void UpnpResponse_MediaServer_ScheduledRecording_GetRecordScheduleConflicts(ILibWebServer_Session* aSession,
                                                                            const char* aConflictIDList,
                                                                            uint32_t anUpdateID) {
  // The element name carries the kind of conflict, RecordScheduleConflictIDList here and
  // RecordTaskConflictIDList for tasks, although both functions call their parameter
  // aConflictIDList. Copying one body to the other needs both the action and the element changed.
  Write(aSession, kSRS, "GetRecordScheduleConflicts",
        {UPnPOutText("RecordScheduleConflictIDList", aConflictIDList), UPnPOutUInt("UpdateID", anUpdateID)});
}
void UpnpResponse_MediaServer_ScheduledRecording_GetRecordTask(ILibWebServer_Session* aSession, const char* aResult,
                                                               uint32_t anUpdateID) {
  Write(aSession, kSRS, "GetRecordTask", {UPnPOutText("Result", aResult), UPnPOutUInt("UpdateID", anUpdateID)});
}
void UpnpResponse_MediaServer_ScheduledRecording_GetRecordTaskConflicts(ILibWebServer_Session* aSession,
                                                                        const char* aConflictIDList,
                                                                        uint32_t anUpdateID) {
  Write(aSession, kSRS, "GetRecordTaskConflicts",
        {UPnPOutText("RecordTaskConflictIDList", aConflictIDList), UPnPOutUInt("UpdateID", anUpdateID)});
}
void UpnpResponse_MediaServer_ScheduledRecording_GetSortCapabilities(ILibWebServer_Session* aSession,
                                                                     const char* aSortCaps, uint32_t aSortLevelCap) {
  // This service's answer has a second element, SortLevelCap, which the ContentDirectory action of
  // the same name does not send.
  Write(aSession, kSRS, "GetSortCapabilities",
        {UPnPOutText("SortCaps", aSortCaps), UPnPOutUInt("SortLevelCap", aSortLevelCap)});
}
void UpnpResponse_MediaServer_ScheduledRecording_GetStateUpdateID(ILibWebServer_Session* aSession, uint32_t anId) {
  Write(aSession, kSRS, "GetStateUpdateID", {UPnPOutUInt("Id", anId)});
}
void UpnpResponse_MediaServer_ScheduledRecording_ResetRecordTask(ILibWebServer_Session* aSession) {
  WriteEmpty(aSession, kSRS, "ResetRecordTask");
}

// ---- X_MS_MediaReceiverRegistrar ----

void UpnpResponse_MediaServer_X_MS_MediaReceiverRegistrar_IsAuthorized(ILibWebServer_Session* aSession,
                                                                       int32_t aResult) {
  // The number is passed through without being reduced to 0 or 1, so the caller decides exactly
  // what appears in Result.
  Write(aSession, kMSRR, "IsAuthorized", {UPnPOutInt("Result", aResult)});
}
void UpnpResponse_MediaServer_X_MS_MediaReceiverRegistrar_IsValidated(ILibWebServer_Session* aSession,
                                                                      int32_t aResult) {
  Write(aSession, kMSRR, "IsValidated", {UPnPOutInt("Result", aResult)});
}

// ---- X_ServiceManager ----

void UpnpResponse_MediaServer_X_ServiceManager_GetProperty(ILibWebServer_Session* aSession, const char* aValue) {
  // The value is sent as text whatever the property holds; a numeric property has to be formatted
  // by the caller.
  Write(aSession, kXSM, "GetProperty", {UPnPOutText("Value", aValue)});
}
void UpnpResponse_MediaServer_X_ServiceManager_PerformAction(ILibWebServer_Session* aSession) {
  WriteEmpty(aSession, kXSM, "PerformAction");
}
void UpnpResponse_MediaServer_X_ServiceManager_SetProperty(ILibWebServer_Session* aSession) {
  WriteEmpty(aSession, kXSM, "SetProperty");
}
