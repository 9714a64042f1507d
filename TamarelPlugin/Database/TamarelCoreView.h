// The media database's view of the server core's plug-in interface: the records and CDS_* callbacks it
// uses, declared as the core exports them. The core's own plug-in headers replace this file when they
// exist; until then the functions are left for the linking side (the server, or a test) to provide.
#pragma once

#include <stdint.h>

extern "C" {

typedef void* CDSHandler;
typedef void* CDSPluginResponseHandler;

// Where a request came from.
struct IPRequestInfo {
  uint32_t mFromAddress;
  uint32_t mOnAddress;
  uint16_t mOnPort;
  uint8_t mRemoteMACAddress[6];
};

// One query, as the core hands it to the plug-in (the database reads the filter bits, the sort text, the
// window and the origin).
struct CDSQueryInfo {
  int mQueryType;
  int mObjectIDFormat;
  int mfCountingRootItems;
  int mfResponseStartSent;
  char* mObjectID;
  char* mOriginalObjectID;
  char* mFilter;
  uint32_t mFilterInfo;
  uint32_t mStartingIndex;
  uint32_t mRequestedCount;
  char* mSortCriteria;
  char* mSearchCriteria;
  IPRequestInfo mIPInfo;
  int mSessionError;
  void* mUPnPToken;
  char* mUserAgent;
  int mfForTransfer;
};

// Filter bits read by the database.
constexpr uint32_t kCDSFilter_ChildCount = 0x100;
constexpr uint32_t kCDSFilter_Attributes = 0x400C02;  // creator, album, genre, artist

// A content object; the plug-in's browser fills it, the core writes and frees it.
typedef struct CDSObject CDSObject;

CDSObject* CDSObject_New(void);
void CDSObject_Delete(CDSObject* anObject);
// Counts the object, writes it when inside the requested window, and always deletes it.
void CDS_AddAndDeleteCDSObject(CDSQueryInfo* aQuery, CDSObject* anObject, CDSPluginResponseHandler aResponse);
// Sets the running total-matched count and returns the previous one.
uint32_t CDS_AdjustTotalMatched(CDSPluginResponseHandler aResponse, uint32_t aTotal);
// Queues an event record for the content directory thread; the callee copies what it keeps.
void CDS_PostPluginEvent(CDSHandler aHandler, const void* anEvent);

}  // extern "C"

// Event records posted by the database: a 12-byte header then parts, unset words zeroed. A part
// carries a number, or (kinds 100, 1: the removed file of event 1007) a text that the callee copies
// before it returns; on a 32-bit target a part is 12 bytes either way.
constexpr uint16_t kCDSPluginEventPart_TextKind1 = 100;
constexpr uint16_t kCDSPluginEventPart_TextKind2 = 1;
struct CDSPluginEventPart {
  uint16_t mKind1;
  uint16_t mKind2;
  uint32_t mReserved;
  union {
    uint32_t mValue;
    const char* mText;
  };
};
struct CDSPluginEventRecord {
  uint16_t mKind1;
  uint16_t mKind2;
  uint32_t mReserved;
  uint32_t mCodeAndPartCount;  // event code x 256 + number of parts
  CDSPluginEventPart mParts[1];
};
static_assert(sizeof(CDSPluginEventPart) == ((sizeof(void*) == 4) ? 12 : 16), "event part layout");
