// DLNA protocolInfo: "<protocol>:<network>:<MIME type>:<additional info>", where the fourth field is
// "*" or ";"-separated parameters: DLNA.ORG_PN (profile), DLNA.ORG_OP (two digits: time-based then
// byte-based seek), DLNA.ORG_PS (play speeds, ","-separated), DLNA.ORG_CI (conversion indicator 0/1),
// DLNA.ORG_FLAGS (32 hex digits; the first 8 are the primary flags below), and any other parameter,
// kept as it came. The text form writes them in that order, other parameters last.
//
// Lists: protocolInfo lists are ","-separated; a "," inside an entry (play speeds) is escaped with "\".
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "yrCString.h"

// Bits of the primary DLNA.ORG_FLAGS word.
enum yrDLNAFlag {
  kyrDLNAFlag_SenderPaced = 31,
  kyrDLNAFlag_LOPNpt = 30,
  kyrDLNAFlag_LOPBytes = 29,
  kyrDLNAFlag_PlayContainer = 28,
  kyrDLNAFlag_S0Increasing = 27,
  kyrDLNAFlag_SNIncreasing = 26,
  kyrDLNAFlag_RTSPPause = 25,
  kyrDLNAFlag_StreamingTransfer = 24,
  kyrDLNAFlag_InteractiveTransfer = 23,
  kyrDLNAFlag_BackgroundTransfer = 22,
  kyrDLNAFlag_ConnectionStalling = 21,
  kyrDLNAFlag_DLNAV15 = 20,
};

struct yrDLNAProtocolInfo {
  int mMode = 0;
  yrCString mProtocol;
  yrCString mNetwork;
  yrCString mMimeType;
  // Fourth field.
  yrCString mProfileName;
  bool mfHasProfile = false;
  bool mfHasOP = false;
  bool mfTimeBasedSeek = false;
  bool mfByteBasedSeek = false;
  bool mfHasPlaySpeeds = false;
  yrCString mPlaySpeeds;
  int mConversionIndicator = -1;  // -1: absent
  bool mfHasFlags = false;
  uint32_t mFlags = 0;
  std::vector<std::pair<yrCString, yrCString>> mOtherParameters;
  yrCString mRawInfo;  // a fourth field that is not parameters (kept as is); "" when parameters
};

// Parses aLength bytes of aText; null when it has not four fields. aMode is kept for the caller.
yrDLNAProtocolInfo* yrDLNAProtocolInfo_New(const char* aText, size_t aLength, int aMode);
// "http-get:*:*:*".
yrDLNAProtocolInfo* yrDLNAProtocolInfo_NewEmpty(int aMode);
yrDLNAProtocolInfo* yrDLNAProtocolInfo_Duplicate(const yrDLNAProtocolInfo* anInfo);
void yrDLNAProtocolInfo_Delete(yrDLNAProtocolInfo* anInfo);
// Replaces the whole content from a text; false (content kept) when it has not four fields.
bool yrDLNAProtocolInfo_SetFromString(yrDLNAProtocolInfo* anInfo, const char* aText, size_t aLength);

// The full text, and the fourth field alone ("*" when empty).
yrCString yrDLNAProtocolInfo_GetString(const yrDLNAProtocolInfo* anInfo);
// aFull 1: the whole fourth field; 0: without DLNA.ORG_FLAGS and other parameters. aReserved unused.
yrCString yrDLNAProtocolInfo_GetDLNAInfoStr(const yrDLNAProtocolInfo* anInfo, int aFull, int aReserved);

yrCString yrDLNAProtocolInfo_GetProtocol(const yrDLNAProtocolInfo* anInfo);
// "http-get", "playsingle-http-get", "rtsp-rtp-udp", "playsingle-rtsp-rtp-udp", "file" or any other.
void yrDLNAProtocolInfo_SetProtocol(yrDLNAProtocolInfo* anInfo, const char* aProtocol);
yrCString yrDLNAProtocolInfo_GetMimeType(const yrDLNAProtocolInfo* anInfo);
void yrDLNAProtocolInfo_SetMimeType(yrDLNAProtocolInfo* anInfo, const char* aMimeType);
// DLNA.ORG_PN; "" when absent. Setting "" removes it.
yrCString yrDLNAProtocolInfo_GetProfileName(const yrDLNAProtocolInfo* anInfo);
void yrDLNAProtocolInfo_SetProfileName(yrDLNAProtocolInfo* anInfo, const char* aProfile);

// DLNA.ORG_OP digits (0 when absent).
int yrDLNAProtocolInfo_GetTimeBasedSeek(const yrDLNAProtocolInfo* anInfo);
int yrDLNAProtocolInfo_GetByteBasedSeek(const yrDLNAProtocolInfo* anInfo);
void yrDLNAProtocolInfo_SetTimeBasedSeek(yrDLNAProtocolInfo* anInfo, int aValue);
void yrDLNAProtocolInfo_SetByteBasedSeek(yrDLNAProtocolInfo* anInfo, int aValue);

// DLNA.ORG_PS: number of values, the values, replacing them ("" removes the parameter).
int yrDLNAProtocolInfo_GetPlaySpeedCount(const yrDLNAProtocolInfo* anInfo);
yrCString yrDLNAProtocolInfo_GetPlaySpeeds(const yrDLNAProtocolInfo* anInfo);
void yrDLNAProtocolInfo_SetPlaySpeeds(yrDLNAProtocolInfo* anInfo, const char* aSpeeds);
void yrDLNAProtocolInfo_RemovePlaySpeeds(yrDLNAProtocolInfo* anInfo);

// DLNA.ORG_CI: -1 when absent.
int yrDLNAProtocolInfo_GetConversionIndicator(const yrDLNAProtocolInfo* anInfo);
void yrDLNAProtocolInfo_SetConversionIndicator(yrDLNAProtocolInfo* anInfo, int aValue);

// Primary flags. Setting a flag adds DLNA.ORG_FLAGS when absent.
uint32_t yrDLNAProtocolInfo_GetFlags(const yrDLNAProtocolInfo* anInfo);
void yrDLNAProtocolInfo_SetFlags(yrDLNAProtocolInfo* anInfo, uint32_t aFlags);
int yrDLNAProtocolInfo_GetFlag(const yrDLNAProtocolInfo* anInfo, int aBit);
void yrDLNAProtocolInfo_SetFlag(yrDLNAProtocolInfo* anInfo, int aBit, int aValue);
int yrDLNAProtocolInfo_IsDLNA_1_5(const yrDLNAProtocolInfo* anInfo);
int yrDLNAProtocolInfo_GetTransmitStreaming(const yrDLNAProtocolInfo* anInfo);
int yrDLNAProtocolInfo_GetTransmitInteractive(const yrDLNAProtocolInfo* anInfo);
int yrDLNAProtocolInfo_GetTransmitBackground(const yrDLNAProtocolInfo* anInfo);
// Sets or clears the flag; afMarkDLNA15 also sets the DLNA 1.5 flag (the flags mean nothing without it).
void yrDLNAProtocolInfo_SetSNIncreasing(yrDLNAProtocolInfo* anInfo, int aValue, int afMarkDLNA15);
// 1.5 sets the DLNA 1.5 flag; 0.0 drops DLNA.ORG_FLAGS altogether.
void yrDLNAProtocolInfo_SetDLNAVersion(yrDLNAProtocolInfo* anInfo, int aMajor, int aMinor);
// Makes the fourth field "*".
void yrDLNAProtocolInfo_RemoveDLNAInfo(yrDLNAProtocolInfo* anInfo);

// A list of protocolInfos (owned).
struct yrDLNAProtocolInfoList {
  std::vector<yrDLNAProtocolInfo*> mItems;
};
yrDLNAProtocolInfoList* yrDLNAProtocolInfoList_New(void);
void yrDLNAProtocolInfoList_Delete(yrDLNAProtocolInfoList* aList);
// Entries of a ","-separated list ("\" escapes); entries that do not parse are skipped.
yrDLNAProtocolInfoList* yrDLNAProtocolInfoList_NewFromString(const char* aText);
// From "<MIME type>:<fourth field>" entries (","-separated): each becomes "<protocol>:*:<entry>", the
// protocol being "http-get" for mode 1, "rtsp-rtp-udp" for mode 2 and "file" otherwise.
yrDLNAProtocolInfoList* yrDLNAProtocolInfoList_NewFromProfileInfo(const char* aText, int aMode);
// Takes anInfo.
void yrDLNAProtocolInfoList_Add(yrDLNAProtocolInfoList* aList, yrDLNAProtocolInfo* anInfo);
// Adds copies of the entries of anOther whose text is not in aList yet.
void yrDLNAProtocolInfoList_Merge(yrDLNAProtocolInfoList* aList, const yrDLNAProtocolInfoList* anOther);
size_t yrDLNAProtocolInfoList_GetCount(const yrDLNAProtocolInfoList* aList);
yrDLNAProtocolInfo* yrDLNAProtocolInfoList_Get(const yrDLNAProtocolInfoList* aList, size_t anIndex);
bool yrDLNAProtocolInfoList_HasPN(const yrDLNAProtocolInfoList* aList, const char* aProfile);
// ","-separated text (commas inside an entry escaped). aContext is accepted and not used.
yrCString yrDLNAProtocolInfoList_ToString(const yrDLNAProtocolInfoList* aList, int aContext);

// A set of DLNA profile names (in the order first added).
struct yrDLNAProfileList {
  std::vector<yrCString> mProfiles;
};
yrDLNAProfileList* yrDLNAProfileList_New(void);
void yrDLNAProfileList_Delete(yrDLNAProfileList* aList);
// Adds the profiles of a ","-separated text whose entries are profile names, "<MIME>:DLNA.ORG_PN=X..."
// or whole protocolInfos.
void yrDLNAProfileList_Merge(yrDLNAProfileList* aList, const char* aText);
bool yrDLNAProfileList_HasProfile(const yrDLNAProfileList* aList, const char* aProfile);
// ","-separated profile names.
yrCString yrDLNAProfileList_ToString(const yrDLNAProfileList* aList);

// What a resource's protocolInfo is built from (the core completes it).
struct yrProtocolInfoBuilder {
  yrCString mFileName;
  yrCString mProtocol;
  yrCString mMimeType;
  yrCString mDLNAInfo;  // "DLNA.ORG_PN=<profile>" or empty
  bool mfTranscoded = false;
  bool mfSupportByteSeek = true;
  bool mLive = false;
};
