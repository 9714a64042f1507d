// Response writers of the MediaServer device's actions: each escapes its text out-arguments, writes
// one element per out-argument in description order and sends the success envelope on the session.
// Any thread (the send takes the session lock). Texts are given unescaped.
#pragma once

#include <stdint.h>

#include "ILibWebServer.h"

// One out-argument of UPnPResponse_Write.
struct UPnPOutArg {
  // Selects which value field is read: mText for kText, mNumber for the other three. It also
  // decides escaping and signedness when the element is written.
  enum Kind { kText, kInt, kUInt, kBool } mKind;
  // Element name, borrowed and written without escaping, so it should be a plain literal.
  const char* mName;
  // Unescaped value of a kText argument, null for the other kinds. It is borrowed and must stay
  // valid until UPnPResponse_Write returns.
  const char* mText;
  // 64 bits wide so that one field covers both int32_t and uint32_t in full; it also keeps the
  // braced initialisers below free of narrowing. It is 0 for kText.
  int64_t mNumber;
};
// Stores the pointer without copying or escaping; escaping happens once, in UPnPResponse_Write. A
// text escaped beforehand would be escaped twice.
inline UPnPOutArg UPnPOutText(const char* aName, const char* aValue) {
  return {UPnPOutArg::kText, aName, aValue, 0};
}
// For values that may be negative, such as connection IDs. The parameter type limits the value to
// what the later cast to int can hold.
inline UPnPOutArg UPnPOutInt(const char* aName, int32_t aValue) { return {UPnPOutArg::kInt, aName, nullptr, aValue}; }
// For counters and counts. Passing such a value through UPnPOutInt instead would turn 3000000000
// into a negative number.
inline UPnPOutArg UPnPOutUInt(const char* aName, uint32_t aValue) {
  return {UPnPOutArg::kUInt, aName, nullptr, aValue};
}
// Reduces every non-zero value to 1, so a flag test that yields 4 is still written as 1.
inline UPnPOutArg UPnPOutBool(const char* aName, int aValue) {
  return {UPnPOutArg::kBool, aName, nullptr, aValue != 0 ? 1 : 0};
}
// The writer every named writer below uses: aServiceType without version ("urn:...:ContentDirectory").
void UPnPResponse_Write(ILibWebServer_Session* aSession, const char* aServiceType, uint32_t aVersion,
                        const char* anAction, const UPnPOutArg* anArgs, int aCount);

// ConnectionManager.
void UpnpResponse_MediaServer_ConnectionManager_GetCurrentConnectionIDs(ILibWebServer_Session* aSession,
                                                                        const char* aConnectionIDs);
// aRcsID and anAVTransportID are neighbours of the same type, and so are the texts; the compiler
// will not notice two swapped arguments.
void UpnpResponse_MediaServer_ConnectionManager_GetCurrentConnectionInfo(
    ILibWebServer_Session* aSession, int32_t aRcsID, int32_t anAVTransportID, const char* aProtocolInfo,
    const char* aPeerConnectionManager, int32_t aPeerConnectionID, const char* aDirection, const char* aStatus);
// Source is what the device can send and Sink what it can receive. Both are comma-separated
// protocolInfo lists.
void UpnpResponse_MediaServer_ConnectionManager_GetProtocolInfo(ILibWebServer_Session* aSession, const char* aSource,
                                                                const char* aSink);

// ContentDirectory.
void UpnpResponse_MediaServer_ContentDirectory_CreateObject(ILibWebServer_Session* aSession, const char* anObjectID,
                                                            const char* aResult);
// Takes only the session because the action has no out-arguments; calling it reports success, so
// the object should already be gone by then.
void UpnpResponse_MediaServer_ContentDirectory_DestroyObject(ILibWebServer_Session* aSession);
// aFeatureList is a complete XML document in plain form, not an escaped fragment.
void UpnpResponse_MediaServer_ContentDirectory_GetFeatureList(ILibWebServer_Session* aSession,
                                                              const char* aFeatureList);
void UpnpResponse_MediaServer_ContentDirectory_GetFreeFormQueryCapabilities(ILibWebServer_Session* aSession,
                                                                            const char* aFFQCapabilities);
void UpnpResponse_MediaServer_ContentDirectory_GetSearchCapabilities(ILibWebServer_Session* aSession,
                                                                     const char* aSearchCaps);
void UpnpResponse_MediaServer_ContentDirectory_GetSortCapabilities(ILibWebServer_Session* aSession,
                                                                   const char* aSortCaps);
// Although the action is a different one, its result has the same shape as that of
// GetSortCapabilities: one text with the sort capabilities.
void UpnpResponse_MediaServer_ContentDirectory_GetSortCapabilitiesSpec(ILibWebServer_Session* aSession,
                                                                       const char* aSortCaps);
// anId is sent as it is given; the writer neither reads nor advances the SystemUpdateID state
// variable.
void UpnpResponse_MediaServer_ContentDirectory_GetSystemUpdateID(ILibWebServer_Session* aSession, uint32_t anId);
// Like DestroyObject, this confirms a finished change and carries no data about the object.
void UpnpResponse_MediaServer_ContentDirectory_UpdateObject(ILibWebServer_Session* aSession);
void UpnpResponse_MediaServer_ContentDirectory_X_GetDLNAUploadProfiles(ILibWebServer_Session* aSession,
                                                                       const char* aSupportedUploadProfiles);
// Returns one container ID, whereas the two writers that follow return a description and a list as
// text.
void UpnpResponse_MediaServer_ContentDirectory_X_HDLnkGetRecordContainerID(ILibWebServer_Session* aSession,
                                                                           const char* aContainerID);
void UpnpResponse_MediaServer_ContentDirectory_X_HDLnkGetRecordDestinationInfo(ILibWebServer_Session* aSession,
                                                                               const char* aRecordDestinationInfo);
void UpnpResponse_MediaServer_ContentDirectory_X_HDLnkGetRecordDestinations(ILibWebServer_Session* aSession,
                                                                            const char* aRecordDestinationList);

// ScheduledRecording (answered by the scheduled-recording tasks).
void UpnpResponse_MediaServer_ScheduledRecording_BrowseRecordSchedules(ILibWebServer_Session* aSession,
                                                                       const char* aResult, uint32_t aNumberReturned,
                                                                       uint32_t aTotalMatches, uint32_t anUpdateID);
// aNumberReturned counts the entries in aResult, aTotalMatches those that matched altogether. They
// are adjacent and of one type, so a swap compiles and misleads a control point that is paging.
void UpnpResponse_MediaServer_ScheduledRecording_BrowseRecordTasks(ILibWebServer_Session* aSession,
                                                                   const char* aResult, uint32_t aNumberReturned,
                                                                   uint32_t aTotalMatches, uint32_t anUpdateID);
// aRecordScheduleID should name the same schedule that aResult describes; the two are written
// independently and not compared.
void UpnpResponse_MediaServer_ScheduledRecording_CreateRecordSchedule(ILibWebServer_Session* aSession,
                                                                      const char* aRecordScheduleID,
                                                                      const char* aResult, uint32_t anUpdateID);
// The writers for delete, enable, disable and reset exist once for schedules and once for tasks,
// except reset, which is for tasks only. The action name in the response must match the request,
// so they are not interchangeable.
void UpnpResponse_MediaServer_ScheduledRecording_DeleteRecordSchedule(ILibWebServer_Session* aSession);
void UpnpResponse_MediaServer_ScheduledRecording_DeleteRecordTask(ILibWebServer_Session* aSession);
void UpnpResponse_MediaServer_ScheduledRecording_DisableRecordSchedule(ILibWebServer_Session* aSession);
void UpnpResponse_MediaServer_ScheduledRecording_DisableRecordTask(ILibWebServer_Session* aSession);
void UpnpResponse_MediaServer_ScheduledRecording_EnableRecordSchedule(ILibWebServer_Session* aSession);
void UpnpResponse_MediaServer_ScheduledRecording_EnableRecordTask(ILibWebServer_Session* aSession);
void UpnpResponse_MediaServer_ScheduledRecording_GetAllowedValues(ILibWebServer_Session* aSession,
                                                                  const char* aPropertyInfo);
void UpnpResponse_MediaServer_ScheduledRecording_GetPropertyList(ILibWebServer_Session* aSession,
                                                                 const char* aPropertyList);
// anUpdateID is supplied by the caller and should belong to the same state as aResult, so that a
// control point can tell later whether its copy is out of date.
void UpnpResponse_MediaServer_ScheduledRecording_GetRecordSchedule(ILibWebServer_Session* aSession,
                                                                   const char* aResult, uint32_t anUpdateID);
// The conflicting IDs are passed as one text that the caller has already joined.
void UpnpResponse_MediaServer_ScheduledRecording_GetRecordScheduleConflicts(ILibWebServer_Session* aSession,
                                                                            const char* aConflictIDList,
                                                                            uint32_t anUpdateID);
void UpnpResponse_MediaServer_ScheduledRecording_GetRecordTask(ILibWebServer_Session* aSession, const char* aResult,
                                                               uint32_t anUpdateID);
void UpnpResponse_MediaServer_ScheduledRecording_GetRecordTaskConflicts(ILibWebServer_Session* aSession,
                                                                        const char* aConflictIDList,
                                                                        uint32_t anUpdateID);
// Takes one value more than the ContentDirectory writer with the same action name: aSortLevelCap,
// sent as an unsigned number.
void UpnpResponse_MediaServer_ScheduledRecording_GetSortCapabilities(ILibWebServer_Session* aSession,
                                                                     const char* aSortCaps, uint32_t aSortLevelCap);
// The counterpart of GetSystemUpdateID for this service; both send their number in an element
// named Id.
void UpnpResponse_MediaServer_ScheduledRecording_GetStateUpdateID(ILibWebServer_Session* aSession, uint32_t anId);
void UpnpResponse_MediaServer_ScheduledRecording_ResetRecordTask(ILibWebServer_Session* aSession);

// X_MS_MediaReceiverRegistrar.
void UpnpResponse_MediaServer_X_MS_MediaReceiverRegistrar_IsAuthorized(ILibWebServer_Session* aSession,
                                                                       int32_t aResult);
// Has the same signature as IsAuthorized but answers a different action, so each handler must use
// its own writer.
void UpnpResponse_MediaServer_X_MS_MediaReceiverRegistrar_IsValidated(ILibWebServer_Session* aSession,
                                                                      int32_t aResult);

// X_ServiceManager.
void UpnpResponse_MediaServer_X_ServiceManager_GetProperty(ILibWebServer_Session* aSession, const char* aValue);
// Reports success without a result; a value produced by the action cannot be returned through this
// writer.
void UpnpResponse_MediaServer_X_ServiceManager_PerformAction(ILibWebServer_Session* aSession);
void UpnpResponse_MediaServer_X_ServiceManager_SetProperty(ILibWebServer_Session* aSession);
