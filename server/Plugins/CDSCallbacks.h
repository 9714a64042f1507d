// The functions the server library exports for content plug-ins. A plug-in library has no link-time
// dependency on the server: these names bind when the server (which already exports them) opens it.
// Every function accepts a null handle or record and then does nothing (or answers null / 0).
#pragma once

#include <stdint.h>

#include "CDSPluginRecords.h"

class yrJSONMessageBuilder;
class yrSeeker;
class yrStream;
struct yrDLNAProtocolInfo;
struct yrProtocolInfoBuilder;
typedef struct yrData yrData;

extern "C" {

// Registration; aCookie is the one "CDSPlugin_Install" received. 0 when registered; -1 when refused
// (unknown server or cookie, or the library lacks the entries of that kind).
CDS_EXPORT int CDS_RegisterBrowserPlugin(void* aCookie, CDSHandler aCDS, CDSBrowserHandler aBrowser);
// The handle that was registered under anID (now removed), or null.
CDS_EXPORT CDSBrowserHandler CDS_UnregisterBrowserPlugin(CDSHandler aCDS, const char* anID);
// The handle registered under anID (its cookie in *aCookie when given), or null.
CDS_EXPORT CDSBrowserHandler CDS_GetBrowser(CDSHandler aCDS, const char* anID, void** aCookie);

CDS_EXPORT int CDS_RegisterResourceProviderPlugin(void* aCookie, CDSHandler aCDS,
                                                  CDSResourceProviderHandler aProvider);
CDS_EXPORT CDSResourceProviderHandler CDS_UnregisterResourceProviderPlugin(CDSHandler aCDS, const char* anID);
CDS_EXPORT CDSResourceProviderHandler CDS_GetResourceProvider(CDSHandler aCDS, const char* anID, void** aCookie);

CDS_EXPORT int CDS_RegisterPresentationPlugin(void* aCookie, CDSHandler aCDS, CDSPresentationHandler aPresentation);
CDS_EXPORT CDSPresentationHandler CDS_UnregisterPresentationPlugin(CDSHandler aCDS, const char* anID);
CDS_EXPORT CDSPresentationHandler CDS_GetPresentation(CDSHandler aCDS, const char* anID, void** aCookie);

// A transcoder is a resource provider ("CDSRPP_GetID" names it).
CDS_EXPORT int CDS_RegisterResourceTranscoderPlugin(void* aCookie, CDSHandler aCDS,
                                                    CDSResourceTranscoderHandler aTranscoder);
CDS_EXPORT CDSResourceTranscoderHandler CDS_UnregisterResourceTranscoderPlugin(CDSHandler aCDS, const char* anID);

CDS_EXPORT void CDS_RegisterSeeker(CDSHandler aCDS, yrSeeker* aSeeker);
CDS_EXPORT void CDS_RegisterConverter(CDSHandler aCDS, const char* aPluginID, uint32_t aConverterType);
CDS_EXPORT void CDS_RegisterPluginPlaySpeedCapabilities(CDSHandler aCDS, const char* aPluginID,
                                                        const char* aProfileInfo, const char* aCSVPlaySpeeds);
// "<MIME type>:<fourth field>" entries, ","-separated.
CDS_EXPORT void CDS_RegisterSourceProtocolInfo(CDSHandler aCDS, const char* aText);
CDS_EXPORT void CDS_RegisterUploadProtocolInfo(CDSHandler aCDS, const char* aText);
// A feature of the UPnP feature list: name, version (non-zero), its XML content.
CDS_EXPORT void CDS_RegisterFeature(CDSHandler aCDS, const char* aName, unsigned aVersion, const char* anInfo);
// A container on which free-form queries are allowed, with its FFQ level text.
CDS_EXPORT void CDS_RegisterEPGObjectID(CDSHandler aCDS, const char* anObjectID, const char* anFFQLevel);
CDS_EXPORT void CDS_AttachToTransferAgent(CDSHandler aCDS, const char* aTransferAgentID,
                                          CDSResourceProviderHandler aProvider, const char* anID);

// Query delivery (inside "CDSBP_HandleQuery" / "CDSBP_HandleFreeFormQuery", on the query thread).
// Takes anObject: writes it when it falls in the query's window, counts it, deletes it.
CDS_EXPORT void CDS_AddAndDeleteCDSObject(CDSQueryInfo* aQuery, CDSObject* anObject,
                                          CDSPluginResponseHandler aResponse);
// Sets the total matched and returns the previous one.
CDS_EXPORT uint32_t CDS_AdjustTotalMatched(CDSPluginResponseHandler aResponse, uint32_t aTotal);
CDS_EXPORT uint32_t CDS_GetTotalMatched(CDSPluginResponseHandler aResponse);
CDS_EXPORT void CDS_FreeFormQueryResponseFragment(CDSQueryInfo* aQuery, const char* aBuffer, uint32_t aSize);

// Resources, protocol info and DIDL-Lite.
CDS_EXPORT void CDS_BuildResourceList(CDSHandler aCDS, CDSResourceList* aList, CDSRPResourceInfo* anInfo);
// malloc'd text (free() it), or null.
CDS_EXPORT char* CDS_GetURI(CDSHandler aCDS, CDSRPResourceInfo* anInfo);
// A new protocol info the caller owns (yrDLNAProtocolInfo_Delete).
CDS_EXPORT yrDLNAProtocolInfo* CDS_GetDLNAProtocolInfoEx(CDSHandler aCDS, IPRequestInfo* anIPInfo,
                                                         const yrProtocolInfoBuilder* aBuilder, int aMode);
CDS_EXPORT yrDLNAProtocolInfo* CDS_GetDLNAProtocolInfo(CDSHandler aCDS, const yrProtocolInfoBuilder* aBuilder,
                                                       int aMode);
// Fills (or creates) the "fpri" object of a resource's tags from its other tags.
CDS_EXPORT void CDS_FetchDLNAProtocolInfoEx(CDSHandler aCDS, IPRequestInfo* anIPInfo, yrPropertyList* aProperties,
                                            int aMode);
CDS_EXPORT void CDS_FetchDLNAProtocolInfo(CDSHandler aCDS, yrPropertyList* aProperties, int aMode);
// malloc'd unescaped DIDL-Lite of the object (free() it), or null; the object stays the caller's.
CDS_EXPORT char* CDS_GetDIDL(CDSRPRequestInfo* aRequest, CDSObject* anObject, CDSHandler aCDS);
CDS_EXPORT yrStream* CDS_GetStream(CDSHandler aCDS, CDSRPRequestInfo* aRequest);
// Synchronous browse; the caller deletes the answer (CDSLocalBrowseQueryResponse_Delete). Never call it
// from the query thread (inside a plug-in query call).
CDS_EXPORT CDSLocalBrowseQueryResponse* CDS_Browse(CDSHandler aCDS, IPRequestInfo* anIPInfo, const char* anObjectID,
                                                   int afBrowseMetadata, const char* aFilter, uint32_t aStartingIndex,
                                                   uint32_t aRequestedCount, const char* aSortCriteria);
CDS_EXPORT int CDS_IsQueryFromLocalAddress(IPRequestInfo* anIPInfo);

// Events and requests. The event is copied; its number (code >> 8) is 1000..1008.
CDS_EXPORT void CDS_PostPluginEvent(CDSHandler aCDS, const yrData* anEvent);

// Completion of CDS_SendRequest: called exactly once per sent request (afSucceeded false on a time-out);
// aResult holds the answer's JSON when it succeeded.
typedef void (*CDS_SendRequestCallback)(yrJSONMessageBuilder& aResult, void* aUserData, bool afSucceeded);
CDS_EXPORT bool CDS_SendRequest(CDSHandler aCDS, yrJSONMessageBuilder& aRequest, uint32_t aTimeOutMs,
                                CDS_SendRequestCallback aCallback, void* aUserData);

}  // extern "C"
