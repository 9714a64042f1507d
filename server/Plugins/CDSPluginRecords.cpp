/*
 * Creates, fills, links, moves and frees the records that pass between the server and its
 * plug-ins, keeping no state of its own between calls. Tags gathered in a CDSRPResourceInfo end up
 * in a CDSResource, either copied by CDSResource_New or moved by CDSResource_NewTakingList, and
 * that resource is linked into the list an object owns. A finished object can change hands through
 * CDSObject_Steal or sit in a browse answer, whose array is given CDSObject_FreeFunc for its
 * elements. Ownership follows the pointers: deleting an object deletes its tags, its resource list
 * and each resource's tags.
 */
#include "CDSPluginRecords.h"

#include <stdio.h>
#include <string.h>

#include "ILibPacket.h"
#include "ILibWebServer.h"
#include "yrDLNAProtocolInfo.h"
#include "yrMemory.h"

namespace {

// Tags an item's resource request usually ends with.
constexpr uint32_t kResourceInfoTags = 32;

// Given to the property list with each stored protocol info as its copy function. The result is a
// separate object, released on its own through FreeProtocolInfo.
void* CloneProtocolInfo(const void* anInfo) {
  return yrDLNAProtocolInfo_Duplicate(static_cast<const yrDLNAProtocolInfo*>(anInfo));
}

void FreeProtocolInfo(void* anInfo) { yrDLNAProtocolInfo_Delete(static_cast<yrDLNAProtocolInfo*>(anInfo)); }

}  // namespace

extern "C" {

// Zero-filling leaves unset texts null, so a partly filled query can be deleted. It also means a
// fresh record already reads as a Search (type 0) with no limit on the count, until the caller
// sets these fields.
CDSQueryInfo* CDSQueryInfo_New(void) { return static_cast<CDSQueryInfo*>(yrCalloc(1, sizeof(CDSQueryInfo))); }

// Frees the texts and the request headers, but leaves mUPnPToken and mCDSQuery alone because both
// are borrowed. Texts put in the record must come from the yrMalloc family.
void CDSQueryInfo_Delete(CDSQueryInfo* anInfo) {
  if (anInfo == nullptr) return;
  yrFree(anInfo->mObjectID);
  yrFree(anInfo->mOriginalObjectID);
  yrFree(anInfo->mFilter);
  yrFree(anInfo->mSortCriteria);
  yrFree(anInfo->mSearchCriteria);
  yrFree(anInfo->mUserAgent);
  yrFree(anInfo->mFFQRequest);
  if (anInfo->mHeaders != nullptr) ILibDestructPacket(anInfo->mHeaders);
  yrFree(anInfo);
}

CDSObject* CDSObject_New(void) {
  CDSObject* theObject = static_cast<CDSObject*>(yrCalloc(1, sizeof(CDSObject)));
  if (theObject == nullptr) return nullptr;
  // Zero would claim an empty container, so the unknown count has its own value, 0xFFFFFFFF.
  theObject->mChildCount = kCDSObject_ChildCountUnknown;
  theObject->mFlags = kCDSObjectFlag_Restricted;
  // Filled by the thread of the query, then handed on whole: its changes take no lock.
  theObject->mPropertyList = yrPropertyList_NewUnshared();
  theObject->mResourceList = CDSResourceList_New();
  if (theObject->mPropertyList == nullptr || theObject->mResourceList == nullptr) {
    // One of the two lists may exist already; the zero-filled record lets the ordinary delete
    // release whichever was made.
    CDSObject_Delete(theObject);
    return nullptr;
  }
  return theObject;
}

void CDSObject_Delete(CDSObject* anObject) {
  if (anObject == nullptr) return;
  yrPropertyList_Delete(anObject->mPropertyList);
  CDSResourceList_Delete(anObject->mResourceList);
  yrFree(anObject);
}

// Moves the contents into a new shell. If the allocation fails the source is untouched and still
// owns its lists; on success the caller still has to delete the emptied source.
CDSObject* CDSObject_Steal(CDSObject* anObject) {
  if (anObject == nullptr) return nullptr;
  CDSObject* theCopy = static_cast<CDSObject*>(yrMalloc(sizeof(CDSObject)));
  if (theCopy == nullptr) return nullptr;
  *theCopy = *anObject;
  // Both records point to the same lists after the assignment; clearing the source's pointers
  // keeps its later delete from freeing them under the copy.
  anObject->mPropertyList = nullptr;
  anObject->mResourceList = nullptr;
  return theCopy;
}

void CDSObject_FreeFunc(void* anObject) { CDSObject_Delete(static_cast<CDSObject*>(anObject)); }

void AddExtraObjectProperty(CDSObject* anObject, unsigned long anID, const char* aName, const char* aValue) {
  if (anObject == nullptr) return;
  char theTag[16];
  // The ID pairs the two tags: ID 12 stores the name under "?n12" and the value under "?v12".
  snprintf(theTag, sizeof(theTag), kCDSTag_ExtraNameFormat, anID);
  yrPropertyList_SetString(anObject->mPropertyList, theTag, aName);
  snprintf(theTag, sizeof(theTag), kCDSTag_ExtraValueFormat, anID);
  yrPropertyList_SetString(anObject->mPropertyList, theTag, aValue);
}

CDSResourceList* CDSResourceList_New(void) {
  return static_cast<CDSResourceList*>(yrCalloc(1, sizeof(CDSResourceList)));
}

void CDSResourceList_Delete(CDSResourceList* aList) {
  if (aList == nullptr) return;
  CDSResource* theResource = aList->mFirstResource;
  while (theResource != nullptr) {
    // The link is read before the resource holding it is freed.
    CDSResource* theNext = theResource->mNextResource;
    yrPropertyList_Delete(theResource->mPropertyList);
    yrFree(theResource);
    theResource = theNext;
  }
  yrFree(aList);
}

void CDSResourceList_DeleteResource(CDSResourceList* aList, CDSResource* aResource) {
  if (aList == nullptr || aResource == nullptr) return;
  // Walks the links rather than the resources, so the head needs no special case. Removing B from
  // A, B, C stops at A's mNextResource, which is then set to C. A resource that is not in the list
  // is neither unlinked nor freed.
  for (CDSResource** theLink = &aList->mFirstResource; *theLink != nullptr; theLink = &(*theLink)->mNextResource) {
    if (*theLink != aResource) continue;
    *theLink = aResource->mNextResource;
    yrPropertyList_Delete(aResource->mPropertyList);
    yrFree(aResource);
    return;
  }
}

void CDSResourceList_Prepend(CDSResourceList* aList, CDSResource* aResource) {
  if (aList == nullptr || aResource == nullptr) return;
  // The old head must be saved in the new resource before it is overwritten. Adding A, B, C in
  // turn gives the order C, B, A.
  aResource->mNextResource = aList->mFirstResource;
  aList->mFirstResource = aResource;
}

// The info keeps its own list. With a null info, or when the copy fails, the resource starts with
// an empty list instead. With a null aList it is linked nowhere and belongs to the caller alone.
CDSResource* CDSResource_New(CDSResourceList* aList, const CDSRPResourceInfo* anInfo) {
  CDSResource* theResource = static_cast<CDSResource*>(yrCalloc(1, sizeof(CDSResource)));
  if (theResource == nullptr) return nullptr;
  theResource->mPropertyList =
      anInfo != nullptr ? yrPropertyList_Duplicate(anInfo->mPropertyList) : yrPropertyList_New();
  if (theResource->mPropertyList == nullptr) theResource->mPropertyList = yrPropertyList_New();
  CDSResourceList_Prepend(aList, theResource);
  return theResource;
}

CDSResource* CDSResource_NewTakingList(CDSResourceList* aList, CDSRPResourceInfo* anInfo) {
  if (anInfo == nullptr || anInfo->mPropertyList == nullptr) return CDSResource_New(aList, anInfo);
  // The replacement list is made before anything moves, so the info is never left without one. If
  // it cannot be made, the tags are copied instead.
  yrPropertyList* theEmpty = yrPropertyList_NewUnshared();
  if (theEmpty == nullptr) return CDSResource_New(aList, anInfo);
  CDSResource* theResource = static_cast<CDSResource*>(yrCalloc(1, sizeof(CDSResource)));
  if (theResource == nullptr) {
    yrPropertyList_Delete(theEmpty);
    return nullptr;
  }
  theResource->mPropertyList = anInfo->mPropertyList;
  anInfo->mPropertyList = theEmpty;
  CDSResourceList_Prepend(aList, theResource);
  return theResource;
}

// The addresses in mIPInfo stay zero; only the all-addresses choice is taken from the query.
CDSRPResourceInfo* CDSRPResourceInfo_New(const CDSQueryInfo* aQueryInfo) {
  CDSRPResourceInfo* theInfo = static_cast<CDSRPResourceInfo*>(yrCalloc(1, sizeof(CDSRPResourceInfo)));
  if (theInfo == nullptr) return nullptr;
  theInfo->mPropertyList = yrPropertyList_NewUnshared();
  if (theInfo->mPropertyList == nullptr) {
    yrFree(theInfo);
    return nullptr;
  }
  // An item's request gets its media values and then its URI, name and locks: about two dozen tags.
  yrPropertyList_Reserve(theInfo->mPropertyList, kResourceInfoTags);
  theInfo->mGenerateURIMode = kGenerateURI_None;
  // Reduces the top bit to 1 or 0: a mFilterInfo of 0x80000003 gives 1, 0x00000003 gives 0, and so
  // does a null query.
  theInfo->mfGenerateAllIP = aQueryInfo != nullptr && (aQueryInfo->mFilterInfo & CDSFilter_AllIP) != 0 ? 1 : 0;
  return theInfo;
}

CDSRPResourceInfo* CDSRPResourceInfo_Duplicate(const CDSRPResourceInfo* anInfo) {
  if (anInfo == nullptr) return nullptr;
  CDSRPResourceInfo* theCopy = static_cast<CDSRPResourceInfo*>(yrMalloc(sizeof(CDSRPResourceInfo)));
  if (theCopy == nullptr) return nullptr;
  *theCopy = *anInfo;
  theCopy->mfListToLastResource = 0;  // the copy's user has promised nothing yet
  // The assignment above copied the source's list pointer, so the copy needs its own list. On
  // failure only the shell is freed, as the source still owns the original.
  theCopy->mPropertyList = yrPropertyList_Duplicate(anInfo->mPropertyList);
  if (theCopy->mPropertyList == nullptr) {
    yrFree(theCopy);
    return nullptr;
  }
  return theCopy;
}

void CDSRPResourceInfo_Delete(CDSRPResourceInfo* anInfo) {
  if (anInfo == nullptr) return;
  yrPropertyList_Delete(anInfo->mPropertyList);
  yrFree(anInfo);
}

// Empties the tags but keeps the addresses and mfGenerateAllIP, so one info can serve several
// resources of the same query.
void CDSRPResourceInfo_Reset(CDSRPResourceInfo* anInfo) {
  if (anInfo == nullptr) return;
  yrPropertyList_Clear(anInfo->mPropertyList);
  anInfo->mGenerateURIMode = kGenerateURI_None;
  anInfo->mfListToLastResource = 0;
}

CDSLocalBrowseQueryResponse* CDSLocalBrowseQueryResponse_New(void) {
  CDSLocalBrowseQueryResponse* theResponse =
      static_cast<CDSLocalBrowseQueryResponse*>(yrCalloc(1, sizeof(CDSLocalBrowseQueryResponse)));
  if (theResponse == nullptr) return nullptr;
  theResponse->mResponseArray = yrArray_New(&CDSObject_FreeFunc);
  if (theResponse->mResponseArray == nullptr) {
    yrFree(theResponse);
    return nullptr;
  }
  return theResponse;
}

void CDSLocalBrowseQueryResponse_Delete(CDSLocalBrowseQueryResponse* aResponse) {
  if (aResponse == nullptr) return;
  yrArray_Delete(aResponse->mResponseArray);
  // The message is freed here, so it must be a yrMalloc-family text, not a literal.
  yrFree(aResponse->mErrorMessage);
  yrFree(aResponse);
}

// Saves callers a null check, but a missing tag and an empty one look the same.
const char* CDSTag_GetString(const yrPropertyList* aList, const char* aTag) {
  const char* theText = yrPropertyList_GetString(aList, aTag);
  return theText != nullptr ? theText : "";
}

uint32_t CDSTag_GetUInt32(const yrPropertyList* aList, const char* aTag) {
  uint32_t theValue = 0;
  yrPropertyList_GetUInt32(aList, aTag, &theValue);
  return theValue;
}

// Falls back to a 32-bit read, widened, when the 64-bit read fails, so a size may be stored in
// either width.
uint64_t CDSTag_GetUInt64(const yrPropertyList* aList, const char* aTag) {
  uint64_t theValue = 0;
  if (yrPropertyList_GetUInt64(aList, aTag, &theValue)) return theValue;
  uint32_t theShort = 0;
  yrPropertyList_GetUInt32(aList, aTag, &theShort);
  return theShort;
}

// The object still belongs to the list; callers must not delete it.
yrDLNAProtocolInfo* CDSTag_GetProtocolInfo(const yrPropertyList* aList) {
  return static_cast<yrDLNAProtocolInfo*>(yrPropertyList_GetObject(aList, kCDSTag_FullProtocolInfo));
}

int CDSTag_SetProtocolInfo(yrPropertyList* aList, yrDLNAProtocolInfo* anInfo) {
  if (aList == nullptr || anInfo == nullptr) {
    // The info is taken even when there is no list to hold it, so the caller must not use or free
    // it after a 0 from here.
    yrDLNAProtocolInfo_Delete(anInfo);
    return 0;
  }
  return yrPropertyList_SetObject(aList, kCDSTag_FullProtocolInfo, anInfo, &CloneProtocolInfo, &FreeProtocolInfo);
}

}  // extern "C"

CDSRPRequestInfo::CDSRPRequestInfo(ILibWebServer_Session* aSession)
    : mOriginalURI(nullptr),
      mIPInfo(),
      mfUnlocked(false),
      mPlaySpeed(1.0f),
      mfTimeSeek(false),
      mfGetIFOURI(false),
      mFileSize(0),
      mLive(0),
      mfThumbnailOrTranscoded(false),
      mfTranscodeOtherPluginURI(false),
      mfStreamingIFOURI(false),
      mDLNAProtocolInfo(nullptr),
      mThumbnailHeightMax(0),
      mThumbnailWidthMax(0),
      mfDoNotUseDefaultThumbnail(false),
      mExtraPacketHeader(ILibCreateEmptyPacket()) {
  memset(&mIPInfo, 0, sizeof(mIPInfo));
  // Without a session the addresses, port and MAC stay zero and the User-Agent stays empty.
  if (aSession == nullptr) return;
  mIPInfo.mFromAddress = ILibWebServerSession_GetRemoteInterface(aSession);
  mIPInfo.mOnAddress = ILibWebServerSession_GetLocalInterface(aSession);
  mIPInfo.mOnPort = ILibWebServerSession_GetLocalPort(aSession);
  ILibWebServerSession_GetPeerMAC(aSession, mIPInfo.mRemoteMACAddress, sizeof(mIPInfo.mRemoteMACAddress));
  mUserAgent = ILibWebServerSession_GetUserAgent(aSession);
}

// Frees the two owned pointers; mOriginalURI is borrowed and left alone.
CDSRPRequestInfo::~CDSRPRequestInfo() {
  yrDLNAProtocolInfo_Delete(mDLNAProtocolInfo);
  if (mExtraPacketHeader != nullptr) ILibDestructPacket(mExtraPacketHeader);
}
