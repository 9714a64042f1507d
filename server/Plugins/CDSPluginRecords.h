// The records that cross the plug-in interface, their constructor and destructor functions, and the
// four-character property tags that fill their property lists.
//
// This file and CDSPluginRecords.cpp are compiled into the server and, as identical copies, into every
// content plug-in, so either side can make and free a record without calling the other. Records are
// allocated with yrMalloc/yrCalloc and freed only through their own _Delete function; every _Delete
// accepts null. A record owns the property lists and texts it points to unless a field says borrowed.
#pragma once

#include <stdint.h>

#include "yrArray.h"
#include "yrCString.h"
#include "yrPropertyList.h"
#include "yrTypes.h"

#define CDS_EXPORT __attribute__((visibility("default")))

struct packetheader;
struct ILibWebServer_Session;
struct yrDLNAProtocolInfo;
class yrURI;

extern "C" {

// Opaque handles: pointer-sized, never dereferenced by the other side.
typedef void* CDSHandler;                    // the server (ContentDirectoryServer), given at install
typedef void* CDSBrowserHandler;             // plug-in objects registered with the server
typedef void* CDSResourceProviderHandler;
typedef void* CDSResourceTranscoderHandler;
typedef void* CDSPresentationHandler;
typedef void* CDSPluginResponseHandler;      // a CDSPluginResponse* the plug-in only passes back

// Where a request came from (addresses as the session gives them).
typedef struct IPRequestInfo {
  uint32_t mFromAddress;
  uint32_t mOnAddress;
  uint16_t mOnPort;
  uint8_t mRemoteMACAddress[6];
} IPRequestInfo;

// Query types.
#define kCDSQueryType_Search 0
#define kCDSQueryType_BrowseChildren 1
#define kCDSQueryType_BrowseMetadata 2
#define kCDSQueryType_FreeForm 4

// Object-ID formats.
#define kCDSObjectIDFormat_Unknown 0
#define kCDSObjectIDFormat_Root 1      // "0"
#define kCDSObjectIDFormat_Any 2       // begins with "-", longer than 3 characters
#define kCDSObjectIDFormat_Plugin 3    // fourth character "/": the first three name the plug-in

// Top bit of CDSQueryInfo.mFilterInfo: make resource URIs for every local address.
#define CDSFilter_AllIP 0x80000000u

// One Browse, Search, FreeFormQuery or in-process browse (created zero-filled).
typedef struct CDSQueryInfo {
  int mQueryType;
  int mObjectIDFormat;
  int mfCountingRootItems;   // objects delivered are only counted, never written
  int mfResponseStartSent;
  char* mObjectID;
  char* mOriginalObjectID;
  char* mFilter;
  uint32_t mFilterInfo;
  uint32_t mStartingIndex;
  uint32_t mRequestedCount;  // 0: no limit
  char* mSortCriteria;
  char* mSearchCriteria;
  IPRequestInfo mIPInfo;
  int mSessionError;
  struct ILibWebServer_Session* mUPnPToken;  // borrowed
  char* mUserAgent;
  int mfForTransfer;
  char* mFFQRequest;
  void* mCDSQuery;                 // the server's query object (borrowed)
  struct packetheader* mHeaders;   // request headers (owned)
} CDSQueryInfo;

// Running counts of one query (on the server's stack during a dispatch).
typedef struct CDSPluginResponse {
  uint32_t mNumberReturned;  // objects written
  uint32_t mTotalMatched;    // objects delivered so far, written or not
  uint32_t mUpdateID;        // SystemUpdateID at dispatch
  CDSHandler mCDS;
} CDSPluginResponse;

typedef struct CDSResource {
  yrPropertyList* mPropertyList;
  struct CDSResource* mNextResource;
} CDSResource;

typedef struct CDSResourceList {
  CDSResource* mFirstResource;
} CDSResourceList;

#define kCDSObject_ChildCountUnknown 0xFFFFFFFFu
#define kCDSObjectFlag_Restricted 0x1u
#define kCDSObjectFlag_Searchable 0x2u

typedef struct CDSObject {
  uint32_t mChildCount;  // kCDSObject_ChildCountUnknown: not written
  uint32_t mFlags;
  yrPropertyList* mPropertyList;
  CDSResourceList* mResourceList;
  uint32_t mDLNAManagedFlags;
} CDSObject;

typedef enum CDSRP_GenerateURIMode {
  kGenerateURI_None = 0,
  kGenerateURI_AsIs = 1,
  kGenerateURI_HTTP = 2,
  kGenerateURI_HTTPOrFile = 4,
  kGenerateURI_FileOnly = 8,
  kGenerateURI_RTSP = 16,
  kGenerateURI_PlaySingle_HTTP = 32,
  kGenerateURI_PlaySingle_RTSP = 64,
  kGenerateURI_LastMode = 64
} CDSRP_GenerateURIMode;

// Input to building resources.
typedef struct CDSRPResourceInfo {
  yrPropertyList* mPropertyList;
  IPRequestInfo mIPInfo;
  CDSRP_GenerateURIMode mGenerateURIMode;
  int mfGenerateAllIP;
  // 1: the caller reads the property list no more after the resources are built, so the last resource
  // made may take the list itself instead of a copy (the info is then left with an empty list).
  int mfListToLastResource;
} CDSRPResourceInfo;

// Answer of an in-process browse (created zero-filled).
typedef struct CDSLocalBrowseQueryResponse {
  yrArray* mResponseArray;  // CDSObject*, freed with CDSObject_FreeFunc
  int mErrorCode;
  char* mErrorMessage;
  uint32_t mNumberReturned;
  uint32_t mTotalMatches;
  uint32_t mUpdateID;
} CDSLocalBrowseQueryResponse;

// Object creation, modification and upload operations.
#define kCDSOCM_GetInfo 0
#define kCDSOCM_CreateContainer 2
#define kCDSOCM_DestroyObject 3
#define kCDSOCM_StartUpload 4
#define kCDSOCM_Upload 5
#define kCDSOCM_StopUpload 6
#define kCDSOCM_UpdateObject 7

typedef struct CDSOCMOperation {
  int mOperationID;
  const char* mPluginID;  // borrowed; "" = whichever plug-in accepts
  union {
    struct {
      const void* mItemData;
      const void* mResInfo;
      const char* mOriginalParentID;
      yrCString* mObjectID;
      yrCString* mIFOObjectID;
      yrCString* mParentID;
      yrCString* mFilePath;
    } getInfo;
    struct {
      const void* mItemData;
      const void* mResInfo;
      const char* mOriginalParentID;
      yrCString* mObjectID;
      yrCString* mParentID;
    } createContainer;
    struct {
      const char* mObjectID;
    } destroyObject;
    struct {
      const char* mObjectID;
      const char* mMimeType;
      const char* mDLNAProfile;
      uint32_t mStartPosLow;
      uint32_t mStartPosHigh;
      uint32_t mSizeLow;
      uint32_t mSizeHigh;
      int mfInvalidStartPos;
    } startUpload;
    struct {
      const char* mObjectID;
      const char* mBuffer;
      uint32_t mBufferSize;
    } upload;
    struct {
      const char* mObjectID;
      int mErrorCode;
    } stopUpload;
    struct {
      const char* mObjectID;
      const char* mCurrentTagValue;
      const char* mNewTagValue;
    } updateObject;
  } u;
} CDSOCMOperation;

// A request for a presentation page (all borrowed).
typedef struct CDSPresentationRequestInfo {
  struct ILibWebServer_Session* mSession;
  const char* mURIStr;
  const char* mRequestMethod;
  const char* mRedirectURIStr;
} CDSPresentationRequestInfo;

// Record functions.
CDS_EXPORT CDSQueryInfo* CDSQueryInfo_New(void);
CDS_EXPORT void CDSQueryInfo_Delete(CDSQueryInfo* anInfo);

// The object belongs to one thread at a time (the one filling it, then the one it is handed to): its
// property list takes no lock.
CDS_EXPORT CDSObject* CDSObject_New(void);
CDS_EXPORT void CDSObject_Delete(CDSObject* anObject);
// A new record holding the source's fields; the source keeps null lists (and can still be deleted).
CDS_EXPORT CDSObject* CDSObject_Steal(CDSObject* anObject);
CDS_EXPORT void CDSObject_FreeFunc(void* anObject);
// Tags "?n<id>" = aName and "?v<id>" = aValue.
CDS_EXPORT void AddExtraObjectProperty(CDSObject* anObject, unsigned long anID, const char* aName,
                                       const char* aValue);

CDS_EXPORT CDSResourceList* CDSResourceList_New(void);
CDS_EXPORT void CDSResourceList_Delete(CDSResourceList* aList);
CDS_EXPORT void CDSResourceList_DeleteResource(CDSResourceList* aList, CDSResource* aResource);
CDS_EXPORT void CDSResourceList_Prepend(CDSResourceList* aList, CDSResource* aResource);
// A resource whose tags are a copy of the info's, put first in the list.
CDS_EXPORT CDSResource* CDSResource_New(CDSResourceList* aList, const CDSRPResourceInfo* anInfo);
// A resource that takes the info's property list itself (no copy), put first in the list; the info is
// left with an empty list of its own. Like the info's, the taken list takes no lock: the resource goes
// on with its object, which one thread has at a time.
CDS_EXPORT CDSResource* CDSResource_NewTakingList(CDSResourceList* aList, CDSRPResourceInfo* anInfo);

// The request for an object's resources, filled, read and deleted by the thread that asks for them: its
// tags take no lock (a duplicate's do).
CDS_EXPORT CDSRPResourceInfo* CDSRPResourceInfo_New(const CDSQueryInfo* aQueryInfo);
CDS_EXPORT CDSRPResourceInfo* CDSRPResourceInfo_Duplicate(const CDSRPResourceInfo* anInfo);
CDS_EXPORT void CDSRPResourceInfo_Delete(CDSRPResourceInfo* anInfo);
CDS_EXPORT void CDSRPResourceInfo_Reset(CDSRPResourceInfo* anInfo);

CDS_EXPORT CDSLocalBrowseQueryResponse* CDSLocalBrowseQueryResponse_New(void);
CDS_EXPORT void CDSLocalBrowseQueryResponse_Delete(CDSLocalBrowseQueryResponse* aResponse);

// Tag helpers over a property list: a missing tag reads as "" or 0.
CDS_EXPORT const char* CDSTag_GetString(const yrPropertyList* aList, const char* aTag);
CDS_EXPORT uint32_t CDSTag_GetUInt32(const yrPropertyList* aList, const char* aTag);
CDS_EXPORT uint64_t CDSTag_GetUInt64(const yrPropertyList* aList, const char* aTag);
// The "fpri" object; null when absent.
CDS_EXPORT struct yrDLNAProtocolInfo* CDSTag_GetProtocolInfo(const yrPropertyList* aList);
// Stores (takes) a protocol-info object under "fpri".
CDS_EXPORT int CDSTag_SetProtocolInfo(yrPropertyList* aList, struct yrDLNAProtocolInfo* anInfo);

}  // extern "C"

// Object tags.
#define kCDSTag_Title "titl"
#define kCDSTag_MediaClass "medc"
#define kCDSTag_ParentID "paid"
#define kCDSTag_RefID "refi"
#define kCDSTag_ID "id  "
#define kCDSTag_CreateClass "crcl"
#define kCDSTag_SearchClass "secl"
#define kCDSTag_ChannelName "chna"
#define kCDSTag_ChannelNumber "chnu"
#define kCDSTag_Creator "crea"
#define kCDSTag_Genre "genr"
#define kCDSTag_Album "albu"
#define kCDSTag_Date "date"
#define kCDSTag_Artist "arti"
#define kCDSTag_TrackNumber "trac"
#define kCDSTag_DiscNumber "disc"
#define kCDSTag_ChannelGroupName "chgn"
#define kCDSTag_ChannelGroupID "chgi"
#define kCDSTag_ContainerUpdateID "cuid"
#define kCDSTag_TotalDeletedChildCount "tdcc"
#define kCDSTag_ObjectUpdateID "ouid"
#define kCDSTag_ExtraNameFormat "?n%lu"
#define kCDSTag_ExtraValueFormat "?v%lu"

// Resource tags.
#define kCDSTag_ProtocolInfo "proi"
#define kCDSTag_MimeType "mity"
#define kCDSTag_DLNAInfo "dlna"
#define kCDSTag_URI "uri "
#define kCDSTag_ImportURI "iuri"
#define kCDSTag_IFOURI "ifou"
#define kCDSTag_Width "widt"
#define kCDSTag_Height "heig"
#define kCDSTag_Duration "dura"
#define kCDSTag_Bitrate "bitr"
#define kCDSTag_ColorDepth "code"
#define kCDSTag_BitsPerSample "bpsa"
#define kCDSTag_SampleFrequency "safr"
#define kCDSTag_AudioChannels "aucc"
#define kCDSTag_MediaSize "mesi"
#define kCDSTag_UploadedSize "upsi"
#define kCDSTag_ResumeUpload "rure"
#define kCDSTag_DLNATrackTotal "dltt"
#define kCDSTag_Transcoded "_tra"
#define kCDSTag_Live "live"
#define kCDSTag_NoByteSeek "nsbs"
#define kCDSTag_Protection "prot"
#define kCDSTag_FileName "fina"
#define kCDSTag_FullProtocolInfo "fpri"
#define kCDSTag_ObjectID "obid"
#define kCDSTag_FilePath "fipa"
#define kCDSTag_DLNAFlags "dlfl"
// Non-zero on the resources of an object's own media (not its thumbnails, renderings or subtitles): they
// are ordered as media whatever their MIME type.
#define kCDSTag_OwnMedia "ownm"

#define kCDSBitrate_Unknown 0xFFFFFFFFu

// An HTTP request for a resource.
class CDSRPRequestInfo {
public:
  // With a session: the addresses, the peer's MAC and the User-Agent come from it.
  explicit CDSRPRequestInfo(struct ILibWebServer_Session* aSession = nullptr);
  ~CDSRPRequestInfo();
  CDSRPRequestInfo(const CDSRPRequestInfo&) = delete;
  CDSRPRequestInfo& operator=(const CDSRPRequestInfo&) = delete;

  yrCString mFilePath;
  yrCString mRequestURI;     // request path without its leading "/"
  yrURI* mOriginalURI;       // borrowed
  IPRequestInfo mIPInfo;
  bool mfUnlocked;
  float mPlaySpeed;
  bool mfTimeSeek;
  bool mfGetIFOURI;
  yrCString mIFOURI;
  yruint64 mFileSize;
  yrCString mMimeType;
  yrCString mDLNAInfo;
  uint32_t mLive;
  bool mfThumbnailOrTranscoded;
  bool mfTranscodeOtherPluginURI;
  bool mfStreamingIFOURI;
  yrCString mUserAgent;
  struct yrDLNAProtocolInfo* mDLNAProtocolInfo;  // owned
  uint32_t mThumbnailHeightMax;
  uint32_t mThumbnailWidthMax;
  bool mfDoNotUseDefaultThumbnail;
  struct packetheader* mExtraPacketHeader;  // owned; extra response headers
};
