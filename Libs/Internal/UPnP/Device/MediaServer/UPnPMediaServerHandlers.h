// Action handlers of the MediaServer device: the one link from the device stack to the server. Each
// finds the content directory server of its session and answers at once through a response writer,
// hands the request to the server (which answers later), or answers a fixed fault. Chain thread.
#pragma once

#include <stdint.h>

#include "ILibWebServer.h"
#include "UPnPMediaServerControl.h"

// The content directory server of a session (the tag of its web server), or null.
void* UPnPMediaServer_GetCDS(ILibWebServer_Session* aSession);

// ContentDirectory.
void UpnpMediaServer_ContentDirectory_Browse(ILibWebServer_Session* aSession, const char* anObjectID,
                                             const char* aBrowseFlag, const char* aFilter, uint32_t aStartingIndex,
                                             uint32_t aRequestedCount, const char* aSortCriteria);
void UpnpMediaServer_ContentDirectory_Search(ILibWebServer_Session* aSession, const char* aContainerID,
                                             const char* aSearchCriteria, const char* aFilter,
                                             uint32_t aStartingIndex, uint32_t aRequestedCount,
                                             const char* aSortCriteria);
void UpnpMediaServer_ContentDirectory_FreeFormQuery(ILibWebServer_Session* aSession, const char* aContainerID,
                                                    uint32_t aCDSView, const char* aQueryRequest);
void UpnpMediaServer_ContentDirectory_GetSearchCapabilities(ILibWebServer_Session* aSession);
void UpnpMediaServer_ContentDirectory_GetSortCapabilities(ILibWebServer_Session* aSession);
void UpnpMediaServer_ContentDirectory_GetSortCapabilitiesSpec(ILibWebServer_Session* aSession,
                                                              const char* aSortCapsSpec);
void UpnpMediaServer_ContentDirectory_GetSystemUpdateID(ILibWebServer_Session* aSession);
void UpnpMediaServer_ContentDirectory_GetFeatureList(ILibWebServer_Session* aSession);
void UpnpMediaServer_ContentDirectory_GetFreeFormQueryCapabilities(ILibWebServer_Session* aSession);
void UpnpMediaServer_ContentDirectory_X_GetDLNAUploadProfiles(ILibWebServer_Session* aSession,
                                                              const char* anUploadProfiles);
void UpnpMediaServer_ContentDirectory_CreateObject(ILibWebServer_Session* aSession, const char* aContainerID,
                                                   const char* anElements);
void UpnpMediaServer_ContentDirectory_DestroyObject(ILibWebServer_Session* aSession, const char* anObjectID);
void UpnpMediaServer_ContentDirectory_UpdateObject(ILibWebServer_Session* aSession, const char* anObjectID,
                                                   const char* aCurrentTagValue, const char* aNewTagValue);
// Every request whose path begins with "/web" (the presentation pages).
void UpnpMediaServer_PresentationRequest(ILibWebServer_Session* aSession, struct packetheader* aHeader);

void UpnpMediaServer_ContentDirectory_X_HDLnkGetRecordContainerID(ILibWebServer_Session* aSession,
                                                                  const char* aRecordDestinationID,
                                                                  const char* anElements);
void UpnpMediaServer_ContentDirectory_X_HDLnkGetRecordDestinationInfo(ILibWebServer_Session* aSession,
                                                                      const char* aRecordDestinationID);
void UpnpMediaServer_ContentDirectory_X_HDLnkGetRecordDestinations(ILibWebServer_Session* aSession);

// ConnectionManager.
void UpnpMediaServer_ConnectionManager_GetProtocolInfo(ILibWebServer_Session* aSession);
void UpnpMediaServer_ConnectionManager_GetCurrentConnectionIDs(ILibWebServer_Session* aSession);
void UpnpMediaServer_ConnectionManager_GetCurrentConnectionInfo(ILibWebServer_Session* aSession,
                                                                int32_t aConnectionID);
void UpnpMediaServer_ConnectionManager_PrepareForConnection(ILibWebServer_Session* aSession,
                                                            const char* aRemoteProtocolInfo,
                                                            const char* aPeerConnectionManager,
                                                            int32_t aPeerConnectionID, const char* aDirection);
void UpnpMediaServer_ConnectionManager_ConnectionComplete(ILibWebServer_Session* aSession, int32_t aConnectionID);

// X_ServiceManager.
void UpnpMediaServer_X_ServiceManager_SetProperty(ILibWebServer_Session* aSession, const char* aServiceID,
                                                  const char* aPropertyID, const char* aParameter,
                                                  const char* aPropertyValue);
void UpnpMediaServer_X_ServiceManager_GetProperty(ILibWebServer_Session* aSession, const char* aServiceID,
                                                  const char* aProperty, const char* aParameters);
void UpnpMediaServer_X_ServiceManager_PerformAction(ILibWebServer_Session* aSession, const char* aServiceID,
                                                    const char* anActionID, const char* aParameter);

// X_MS_MediaReceiverRegistrar.
void UpnpMediaServer_X_MS_MediaReceiverRegistrar_IsAuthorized(ILibWebServer_Session* aSession,
                                                              const char* aDeviceID);
void UpnpMediaServer_X_MS_MediaReceiverRegistrar_IsValidated(ILibWebServer_Session* aSession, const char* aDeviceID);

// Every action of BasicManagement, ConfigurationManagement and EnergyManagement: fault 606.
void UpnpMediaServer_NotAuthorized(ILibWebServer_Session* aSession);
// PrepareForConnection, ConnectionComplete and X_ScheduledRecordingExt: fault 500 without description.
void UpnpMediaServer_NotSupported(ILibWebServer_Session* aSession);

// ScheduledRecording, every action: handed to the server's scheduled-recording front, which answers
// later (UPnPCore_ScheduledRecording); a server without one answers fault 501. anArgs holds the
// in-arguments in table order.
void UpnpMediaServer_ScheduledRecording(ILibWebServer_Session* aSession, const UPnPAction& anAction,
                                        const UPnPArgValue* anArgs);

// HTTP routing: whether the peer of a session may control the device.
int UpnpMediaServer_IsAuthorized(ILibWebServer_Session* aSession);
