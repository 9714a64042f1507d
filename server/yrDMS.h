// Module entry of the server library. The program creates the server with yrDMS_New and drives it
// through the module framework (yrModule_Start / Loop / Stop / Delete).
#pragma once

#include "yrModule.h"

#ifdef __cplusplus
class MediaServer;
#else
typedef struct MediaServer MediaServer;
#endif
typedef struct SRSRequest_API SRSRequest_API;

// What the host may hand in.
typedef struct yrDMSInfo {
  SRSRequest_API* mSRSRequestAPI;  // the host's recorder requests; null when it has none
} yrDMSInfo;

// The record yrDMS_New returns (as its yrModule_t).
typedef struct yrDMSModule {
  yrModule_t mModule;
  MediaServer* mDMS;                // null until start
  SRSRequest_API* mSRSRequestAPI;   // copied from yrDMSInfo
} yrDMSModule;

#ifdef __cplusplus
extern "C" {
#endif

typedef yrModule_t* (*yrDMS_NewFunction)(yrModule_Callback aCallback, void* aUserData, yrDMSInfo* anInfo);

// A new server module named "DMS"; anInfo may be null. Null only when memory runs out.
__attribute__((visibility("default"))) yrModule_t* yrDMS_New(yrModule_Callback aCallback, void* aUserData,
                                                             yrDMSInfo* anInfo);

#ifdef __cplusplus
}
#endif

// Error code of a start on a record whose server already exists.
#define kyrDMS_AlreadyStarted (-1)
