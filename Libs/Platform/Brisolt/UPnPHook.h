// The hook set: numbered feature switches and numbered hook points that the device stack and the
// server ask per request, mostly per user agent.
//
// Features are set once at start-up (before the UPnP chain runs) and only read afterwards, from any
// thread. Properties likewise.
//
// Hook points (UPnPHook_Hook(hooks, point, ...)); texts handed back are malloc'd, the caller free()s
// them; flags are int. Points 1, 2, 3, 4 and 17 always write their answers; 13 and 14 write theirs.
//   1  (const char* userAgent, const char* objectID, const char* filter or null,
//       char** outObjectID, char** outFilter or null)        the ID (and filter) to use
//   2  (const char* userAgent, int* outCheck)                 check sort names against the capabilities: 1
//   3  (const char* userAgent, int* outBitsPerSecond)         bit rates in bits/s instead of bytes/s: 0
//   4  (const char* userAgent, const char* upnpClass, char** outClass)  replacement class: null (none)
//   5  (ILibWebServer_Session* session, const char* serviceName, const char* scpdTemplate,
//       int templateLength, const char* const* fragments, const char* const* tags, const int* lengths,
//       char** outText, int* outLength)                      the SCPD with each %@ slot filled
//   9  (const char* userAgent, char** outPage)                the root page
//   10 (int* inOutFlag)                                       advertise sort specifications: feature 3
//   11 (const char* userAgent, uint32_t* inOutRequestedCount, const char* objectID)  count kept
//   12 (const char* userAgent, const char* const* blocks, const char* const* tags, const int* lengths,
//       const char* descriptionTemplate, char** outText)     the description with each %@ slot filled
//   13 (const char* userAgent, int* inOutChunk)               0 when the agent is in property 4, else 1
//   14 (const char* eventTag, int* inOutSend)                 0 when the tag's feature is off
//   17 (const char* userAgent, int* outWithSize)              resources carry their size: 1
// Template lists hold one entry per %@ slot in slot order and end with a null or empty entry; a
// length of 0 or less, or null lengths, means the text's own length. A slot is filled when its tag
// is on (below), else left empty; %@ beyond the list are left empty. A tag is on when its feature is
// on: ":search" 2, ":upload" 0, ":featurelist" 5, ":ffq" 6, ":updateobject" 13, ":hdlnk" 21,
// ":containerupdateids" 15, ":basicmanagement" 25, ":configurationmanagement" 27, ":energymanagement" 23,
// ":srs" 8, ":msregistrar" 9, ":srsext" 20. ":pfc", ":extra" and ":dlnabm" are always off (their
// actions are never served); a missing tag or one not known here is on. So the description lists a
// service exactly when the server offers it, an SCPD lists what its handlers serve, and hook 14 lets an
// event through exactly when its variable is in the SCPD.
// Unknown points answer nothing and return -1.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct UPnPHook;
typedef struct UPnPHook UPnPHook;

enum {
  kUPnPHookFeature_Upload = 0,
  kUPnPHookFeature_Search = 2,
  kUPnPHookFeature_SortSpec = 3,
  kUPnPHookFeature_FeatureList = 5,
  kUPnPHookFeature_FFQ = 6,
  kUPnPHookFeature_SRS = 7,
  kUPnPHookFeature_SRSConflictResolution = 8,
  kUPnPHookFeature_MSRegistrar = 9,
  kUPnPHookFeature_NoHTTPContentLength = 11,
  kUPnPHookFeature_StreamAtBitRate = 12,
  kUPnPHookFeature_UpdateObject = 13,
  kUPnPHookFeature_ContainerUpdateIDs = 15,
  kUPnPHookFeature_NoHTTPEXTHeader = 18,
  kUPnPHookFeature_SRSExt = 20,
  kUPnPHookFeature_HDLnk = 21,
  kUPnPHookFeature_JLabs = 22,
  kUPnPHookFeature_EnergyManagement = 23,
  kUPnPHookFeature_BasicManagement = 25,
  kUPnPHookFeature_ConfigurationManagement = 27,
  kUPnPHookFeature_AuthenticationServer = 30,
  kUPnPHookFeature_CVP2Server = 37,
  kUPnPHookFeature_VideoAlbumArt = 39,
  kUPnPHookFeature_Count = 64  // features are numbered 0..63
};

// Property 4: comma-separated user-agent tokens (matched as ILibUserAgentHas does) that never get a
// chunked answer.
#define kUPnPHookProperty_DoNotChunkUserAgents 4
#define kUPnPHook_DefaultDoNotChunkUserAgents "Xbox/,XBMC/,Windows-Media-Player/"

UPnPHook* UPnPHook_New(void);
void UPnPHook_Delete(UPnPHook* aHooks);  // null: nothing
// Features outside 0..63 are ignored (and read as off).
void UPnPHook_SetSupportFeature(UPnPHook* aHooks, int aFeature, int afOn);
int UPnPHook_SupportFeature(UPnPHook* aHooks, int aFeature);
// 0 when the property is known (only 4); the text is copied (null: empty list).
int UPnPHook_SetProperty(UPnPHook* aHooks, int aProperty, const char* aText);
// 0 when the point was answered, -1 for an unknown point or a null hook set.
int UPnPHook_Hook(UPnPHook* aHooks, int aPoint, ...);

// The feature a description or SCPD tag depends on: a feature number, -1 for tags that are always
// off, -2 for tags that are always on (unknown tags).
int UPnPHook_FeatureOfTag(const char* aTag);

#ifdef __cplusplus
}
#endif
