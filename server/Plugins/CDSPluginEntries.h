// The entry points a content plug-in library exports (plain C names, resolved by the server in table
// order when it loads the library) and the signatures the server calls them with.
//
// Required entries of a library: "CDSPlugin_Install" and "CDSPlugin_Execute". Required entries of a
// kind of object: a browser needs "CDSBP_HandleQuery", "CDSBP_GetID", "CDSBP_HandlePathContentChanged",
// "CDSBP_GetConfigProperty", "CDSBP_SetConfigProperty" and "CDSBP_PerformConfigAction"; a resource
// provider "CDSRPP_GetID" to "CDSRPP_GetLocalFileFullPath"; a presentation "CDSPresentation_GetID".
// The server refuses a library or a registration that lacks them.
#pragma once

#include <stdint.h>

#include "CDSPluginRecords.h"
#include "yrCString.h"
#include "yrError.h"

class yrStream;
class yrStreamerEndPoint;

enum CDSPluginFunc {
  kCDSPluginFunc_Install = 0,
  kCDSPluginFunc_Uninstall,
  kCDSPluginFunc_Execute,
  kCDSPluginFunc_HandleQuery,
  kCDSPluginFunc_HandleFreeFormQuery,
  kCDSPluginFunc_GetBrowserPluginID,
  kCDSPluginFunc_HandlePathContentChanged,
  kCDSPluginFunc_GetConfigProperty,
  kCDSPluginFunc_SetConfigProperty,
  kCDSPluginFunc_PerformConfigAction,
  kCDSPluginFunc_GetResourceProviderPluginID,
  kCDSPluginFunc_BuildResourceList,
  kCDSPluginFunc_GetRedirectURI,
  kCDSPluginFunc_GetLocalFileFullPath,
  kCDSPluginFunc_GetStream,
  kCDSPluginFunc_GetStreamerEndPoint,
  kCDSPluginFunc_PerformUploadOperation,
  kCDSPluginFunc_GetPresentationPluginID,
  kCDSPluginFunc_GetPresentationStream,
  kCDSPluginFunc_FunctionCount
};

// An install error that stops the server's start instead of dropping the library: what the plug-in keeps
// on disk is there but cannot be read now (a full disk, a folder without permission), and a server
// running without it would show its users an empty library.
constexpr int kCDSPlugin_ErrorStopServer = -107;

extern "C" {

// 0 when installed (else an error code, kCDSPlugin_ErrorStopServer included); aCookie is passed back to
// the registration callbacks.
typedef int (*CDSPlugin_Install_Func)(void* aCookie, CDSHandler aCDS, yrPropertyList* anEnvironment);
typedef void (*CDSPlugin_Uninstall_Func)(CDSHandler aCDS);
typedef void (*CDSPlugin_Execute_Func)(CDSHandler aCDS);

typedef int (*CDSBP_HandleQuery_Func)(CDSBrowserHandler aBrowser, CDSQueryInfo* aQuery,
                                      CDSPluginResponseHandler aResponse);
typedef int (*CDSBP_HandleFreeFormQuery_Func)(CDSBrowserHandler aBrowser, CDSQueryInfo* aQuery);
typedef const char* (*CDSBP_GetID_Func)(CDSBrowserHandler aBrowser);
typedef void (*CDSBP_HandlePathContentChanged_Func)(CDSBrowserHandler aBrowser, const yrCString& aPath);
typedef void (*CDSBP_GetConfigProperty_Func)(CDSBrowserHandler aBrowser, const char* aPropertyID,
                                             const char* aParameter, yrCString& aValue);
typedef void (*CDSBP_SetConfigProperty_Func)(CDSBrowserHandler aBrowser, const char* aPropertyID,
                                             const char* aParameter, const char* aValue);
typedef void (*CDSBP_PerformConfigAction_Func)(CDSBrowserHandler aBrowser, const char* anActionID,
                                               const char* aParameter);

typedef const char* (*CDSRPP_GetID_Func)(CDSResourceProviderHandler aProvider);
typedef void (*CDSRPP_BuildResourceList_Func)(CDSResourceProviderHandler aProvider, CDSResourceList* aList,
                                              CDSRPResourceInfo* anInfo);
typedef void (*CDSRPP_GetRedirectURI_Func)(CDSResourceProviderHandler aProvider, CDSRPRequestInfo* aRequest,
                                           yrCString& aURI);
typedef void (*CDSRPP_GetLocalFileFullPath_Func)(CDSResourceProviderHandler aProvider, CDSRPRequestInfo* aRequest,
                                                 yrCString& aPath);
typedef yrStream* (*CDSRPP_GetStream_Func)(CDSResourceProviderHandler aProvider, CDSRPRequestInfo* aRequest);
typedef yrStreamerEndPoint* (*CDSRPP_GetStreamerEndPoint_Func)(CDSResourceProviderHandler aProvider,
                                                               CDSRPRequestInfo* aRequest, uint32_t aConverterType,
                                                               yrStream* aStream);

// A heap yrError (the server deletes it) or null.
typedef yrError* (*CDSBP_PerformUploadOperation_Func)(CDSBrowserHandler aBrowser, CDSOCMOperation* anOperation);

typedef const char* (*CDSPresentation_GetID_Func)(CDSPresentationHandler aPresentation);
typedef yrStream* (*CDSPresentation_GetStream_Func)(CDSPresentationHandler aPresentation,
                                                    CDSPresentationRequestInfo* aRequest);

}  // extern "C"

// Names in table order, null-terminated.
extern const char* const sCDSPluginFunc_Name[kCDSPluginFunc_FunctionCount + 1];
