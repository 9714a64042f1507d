// What the action handlers ask of the server behind a session. aCDS is the tag of the device's web
// server (the content directory server, stored there by the server before any request arrives).
//
// The server library links UPnPMediaServerCore.cpp, which forwards to the content directory server;
// a test links its own definitions. A function returning a yrError answers code 0 when it did its
// work; any other code is turned into a SOAP fault with that code and text by the handler.
// Browse, Search, FreeFormQuery and CreateObject answer the session themselves on success.
#pragma once

#include <stdint.h>

#include "ILibWebServer.h"
#include "yrCString.h"
#include "yrError.h"

// ContentDirectory.
yrError UPnPCore_Browse(void* aCDS, ILibWebServer_Session* aSession, const char* anObjectID, const char* aBrowseFlag,
                        const char* aFilter, uint32_t aStartingIndex, uint32_t aRequestedCount,
                        const char* aSortCriteria);
yrError UPnPCore_Search(void* aCDS, ILibWebServer_Session* aSession, const char* aContainerID,
                        const char* aSearchCriteria, const char* aFilter, uint32_t aStartingIndex,
                        uint32_t aRequestedCount, const char* aSortCriteria);
yrError UPnPCore_FreeFormQuery(void* aCDS, ILibWebServer_Session* aSession, const char* aContainerID,
                               uint32_t aCDSView, const char* aQueryRequest);
yrCString UPnPCore_GetSearchCapabilities(void* aCDS, ILibWebServer_Session* aSession);
yrCString UPnPCore_GetSortCapabilities(void* aCDS, ILibWebServer_Session* aSession);
uint32_t UPnPCore_GetSystemUpdateID(void* aCDS);
yrError UPnPCore_GetFeatureList(void* aCDS, yrCString& aFeatureList);
yrCString UPnPCore_GetSupportedUploadProfiles(void* aCDS, const char* anUploadProfiles);
yrError UPnPCore_CreateObject(void* aCDS, ILibWebServer_Session* aSession, const char* aContainerID,
                              const char* anElements);
yrError UPnPCore_DestroyObject(void* aCDS, ILibWebServer_Session* aSession, const char* anObjectID);
yrError UPnPCore_UpdateObject(void* aCDS, ILibWebServer_Session* aSession, const char* anObjectID,
                              const char* aCurrentTagValue, const char* aNewTagValue);
yrError UPnPCore_GetRecordContainerID(void* aCDS, ILibWebServer_Session* aSession, const char* anElements,
                                      yrCString& aContainerID);
yrError UPnPCore_GetRecordDestinationInfo(void* aCDS, ILibWebServer_Session* aSession,
                                          const char* aRecordDestinationID, yrCString& anInfo);
yrError UPnPCore_GetRecordDestinations(void* aCDS, ILibWebServer_Session* aSession, yrCString& aList);

// ConnectionManager.
yrCString UPnPCore_GetSourceProtocolInfo(void* aCDS);
yrCString UPnPCore_GetSinkProtocolInfo(void* aCDS);
yrCString UPnPCore_GetCurrentConnectionInfo(void* aCDS, ILibWebServer_Session* aSession, uint32_t aConnectionID);

// X_ServiceManager (the plug-in configuration gateway).
yrError UPnPCore_SetProperty(void* aCDS, const char* aServiceID, const char* aPropertyID, const char* aParameter,
                             const char* aValue);
yrError UPnPCore_GetProperty(void* aCDS, const char* aServiceID, const char* aProperty, const char* aParameters,
                             yrCString& aValue);
yrError UPnPCore_PerformAction(void* aCDS, const char* aServiceID, const char* anActionID, const char* aParameter);

// ScheduledRecording: hands the action (its in-arguments in the action table's order) to the server's
// scheduled-recording front, which answers the session later. 501 when the server has none.
struct UPnPArgValue;
yrError UPnPCore_ScheduledRecording(void* aCDS, ILibWebServer_Session* aSession, const char* anAction,
                                    const UPnPArgValue* anArgs, int aCount);

// Device approval: *aResult 1 approved, 0 refused. A null device ID asks by address alone (network order).
yrError UPnPCore_IsDeviceApproved(void* aCDS, const char* aDeviceID, uint32_t anAddress, int* aResult);
yrError UPnPCore_IsDeviceValidated(void* aCDS, const char* aDeviceID, uint32_t anAddress, int* aResult);
