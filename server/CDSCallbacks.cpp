// The CDS_* functions content plug-ins call back. Registration runs during plug-in install and
// uninstall; delivery and DIDL calls on the query thread inside a plug-in call; streams and protocol
// info also from the UPnP stack thread and the data-provider workers; events from any thread.
#include "CDSCallbacks.h"

#include <stdlib.h>
#include <string.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "CDSConverterManager.h"
#include "CDSDIDLConverter.h"
#include "CDSPPSManager.h"
#include "CDSPluginLoader.h"
#include "CDSPluginManager.h"
#include "CDSQuery.h"
#include "CDSRPManager.h"
#include "CDSSeekManager.h"
#include "ContentDirectoryServer.h"
#include "ILibXML.h"
#include "yrDLNAProtocolInfo.h"
#include "yrJSONMessageBuilder.h"
#include "yrLog.h"
#include "yrStringBuffer.h"

namespace {

const int kLogModule = 1;
// ID, title and class need no bit here: the DIDL-Lite writer puts them out whatever the filter
// says, so these bits only add optional parts.
const uint32_t kDIDLFilter = 0x1402;  // creator, album, res

// A plain cast with no test of its own; callers check the handle for null before they follow the
// result.
ContentDirectoryServer* CDS(CDSHandler aCDS) { return static_cast<ContentDirectoryServer*>(aCDS); }

// Only feeds the error text of RegistrationHandler.
const char* KindName(CDSPluginKind aKind) {
  switch (aKind) {
    case CDSPluginKind::Browser: return "browser";
    case CDSPluginKind::ResourceProvider: return "resource provider";
    case CDSPluginKind::Presentation: return "presentation";
  }
  // Reached only by a value outside the three kinds; the log line then names no kind.
  return "";
}

// The handler behind a cookie, when it belongs to this server and exports what that kind needs.
CDSPluginHandler* RegistrationHandler(void* aCookie, CDSHandler aCDS, void* aHandle, CDSPluginKind aKind) {
  // The cookie comes back from the plug-in as a bare pointer and is cast unseen, so it must be the
  // CDSPluginHandler that the CDS_Get... functions below hand out as a cookie too.
  CDSPluginHandler* theHandler = static_cast<CDSPluginHandler*>(aCookie);
  // The pointers are tested before GetCDS follows the handler. The last test keeps a plug-in that
  // was loaded for another server out of this server's managers.
  if (theHandler == nullptr || aCDS == nullptr || aHandle == nullptr || theHandler->GetCDS() != CDS(aCDS)) return nullptr;
  // Tested before anything is stored: the caller gets null and returns -1, and neither the handle
  // table nor a manager has changed.
  if (!theHandler->HasRequiredEntries(aKind)) {
    yrLogError(kLogModule, "Plugin '%s' cannot register a %s: entries missing\n", theHandler->GetPath(),
               KindName(aKind));
    return nullptr;
  }
  return theHandler;
}

// Null when the server handle or its loader is missing; Unregister then leaves the table alone.
CDSPluginHandleTable* HandleTable(CDSHandler aCDS) {
  CDSPluginLoader* theLoader = aCDS != nullptr ? CDS(aCDS)->GetPluginLoader() : nullptr;
  return theLoader != nullptr ? theLoader->GetHandleTable() : nullptr;
}

void Unregister(CDSHandler aCDS, CDSPluginHandler* aHandler, void* aHandle) {
  CDSPluginHandleTable* theTable = HandleTable(aCDS);
  if (theTable != nullptr) theTable->UnregisterHandler(aHandler, aHandle);
}

// The plug-ins' requests still waiting for their answer, by number: the service bus hands the number back,
// so that an answer or time-out that comes after the request was failed finds nothing and is dropped.
struct SendRequestRecord {
  // May be null; the answer is then dropped after the record is removed.
  CDS_SendRequestCallback mCallback;
  // Handed back to the callback as it came; nothing here frees it.
  void* mUserData;
};

// A record leaves the map under the lock through one of Forget, Complete or FailAll, and whoever
// took it out settles the request: Complete and FailAll call the plug-in, Forget does not.
// Callbacks run with the lock released, so they may send new requests. mRunning counts those that
// Complete has taken out but not yet finished, which the map no longer shows.
class PendingRequests {
public:
  void* Add(CDS_SendRequestCallback aCallback, void* aUserData) {
    std::lock_guard<std::mutex> theLock(mMutex);
    // Counts up from 1, so the number that travels through the bus as a pointer is not null.
    // Numbers are not reused while the counter does not wrap: a late answer to request 7 cannot
    // reach request 8.
    const uintptr_t theNumber = ++mLastNumber;
    mRecords[theNumber] = SendRequestRecord{aCallback, aUserData};
    return reinterpret_cast<void*>(theNumber);
  }
  // For a request that could not be sent: the record goes without its callback being run.
  // Forgetting a number that is already gone does nothing.
  void Forget(void* aNumber) {
    std::lock_guard<std::mutex> theLock(mMutex);
    mRecords.erase(reinterpret_cast<uintptr_t>(aNumber));
  }
  // Runs the completion of that request once; nothing when it was completed already.
  void Complete(void* aNumber, bool afSucceeded, const char* aResultJSON) {
    SendRequestRecord theRecord;
    {
      // Finding, erasing and counting are one step under the lock. Of two answers to number 5 the
      // first takes the record and the second finds none, and FailAll sees a request either in the
      // map or in mRunning, with no gap between the two.
      std::lock_guard<std::mutex> theLock(mMutex);
      auto theEntry = mRecords.find(reinterpret_cast<uintptr_t>(aNumber));
      if (theEntry == mRecords.end()) return;
      theRecord = theEntry->second;
      mRecords.erase(theEntry);
      ++mRunning;
    }
    // Called unlocked, since the callback may call CDS_SendRequest, which takes this same mutex in
    // Add.
    Call(theRecord, afSucceeded, aResultJSON);
    std::lock_guard<std::mutex> theLock(mMutex);
    // The last completion to end wakes FailAll, which may be waiting for the count to reach 0.
    if (--mRunning == 0) mIdle.notify_all();
  }
  // Fails every waiting request, then waits for completions already under way: afterwards no plug-in
  // callback runs any more.
  void FailAll() {
    std::map<uintptr_t, SendRequestRecord> theRecords;
    {
      std::lock_guard<std::mutex> theLock(mMutex);
      // Emptying the map in one swap lets the callbacks run unlocked, and an answer that arrives
      // meanwhile finds no record and is dropped.
      theRecords.swap(mRecords);
    }
    for (const auto& theEntry : theRecords) Call(theEntry.second, false, nullptr);
    // Waits for the calls made by Complete. A callback run by Complete must not call FailAll
    // itself: its own count would hold mRunning above 0 and the wait would not end.
    std::unique_lock<std::mutex> theLock(mMutex);
    mIdle.wait(theLock, [this] { return mRunning == 0; });
  }

private:
  static void Call(const SendRequestRecord& aRecord, bool afSucceeded, const char* aResultJSON) {
    // The callback takes a reference, so it gets a message in either case: the parsed answer on
    // success, an empty one on failure or when no text came with it.
    yrJSONMessageBuilder theResult;
    if (afSucceeded && aResultJSON != nullptr) theResult.LoadFromJSON(aResultJSON);
    if (aRecord.mCallback != nullptr) aRecord.mCallback(theResult, aRecord.mUserData, afSucceeded);
  }

  std::mutex mMutex;
  std::condition_variable mIdle;
  std::map<uintptr_t, SendRequestRecord> mRecords;
  uintptr_t mLastNumber = 0;
  int mRunning = 0;
};

// One for the whole process: the records of different server objects share it, so FailAll ends the
// requests of all of them.
PendingRequests sPendingRequests;

// The completion given to the server. aUserData is the number from Add and must not be followed as
// a pointer.
void SendRequestDone(void* aUserData, bool afSucceeded, const char* aResultJSON) {
  sPendingRequests.Complete(aUserData, afSucceeded, aResultJSON);
}

}  // namespace

extern "C" {

// --- registration ---------------------------------------------------------------------------------------

int CDS_RegisterBrowserPlugin(void* aCookie, CDSHandler aCDS, CDSBrowserHandler aBrowser) {
  // The four plug-in registrations share this pattern: check the cookie and the exported entries,
  // fetch the manager, then enter the handle in the handle table and in the manager. Nothing is
  // stored before the checks are through, so -1 leaves no trace, and 0 means both have been given
  // the handle.
  CDSPluginHandler* theHandler = RegistrationHandler(aCookie, aCDS, aBrowser, CDSPluginKind::Browser);
  // The manager is fetched only after the handler passed, because aCDS may be null until then.
  CDSPluginManager* theManager = theHandler != nullptr ? CDS(aCDS)->GetCDSPluginManager() : nullptr;
  if (theManager == nullptr) return -1;
  theHandler->GetHandleTable()->RegisterHandler(theHandler, aBrowser);
  theManager->Add(theHandler, aBrowser);
  return 0;
}

// The four plug-in unregistrations work alike: find the handle by its ID, take it out of the
// manager, then out of the handle table. The handle is not destroyed here but returned to the
// caller; null means the ID was not found or the loader or manager is missing.
CDSBrowserHandler CDS_UnregisterBrowserPlugin(CDSHandler aCDS, const char* anID) {
  if (aCDS == nullptr || CDS(aCDS)->GetPluginLoader() == nullptr) return nullptr;
  CDSPluginManager* theManager = CDS(aCDS)->GetCDSPluginManager();
  CDSPluginHandler* theHandler = nullptr;
  CDSBrowserHandler theBrowser = theManager != nullptr ? theManager->Get(anID, &theHandler) : nullptr;
  if (theBrowser == nullptr) return nullptr;
  theManager->Remove(theHandler, theBrowser);
  Unregister(aCDS, theHandler, theBrowser);
  return theBrowser;
}

CDSBrowserHandler CDS_GetBrowser(CDSHandler aCDS, const char* anID, void** aCookie) {
  if (aCDS == nullptr || CDS(aCDS)->GetPluginLoader() == nullptr) return nullptr;
  CDSPluginHandler* theHandler = nullptr;
  CDSBrowserHandler theBrowser = CDS(aCDS)->GetCDSPluginManager()->Get(anID, &theHandler);
  // Written only on success: when no browser is found, the caller's cookie variable keeps its old
  // value. The other CDS_Get... look-ups by ID do the same.
  if (theBrowser != nullptr && aCookie != nullptr) *aCookie = theHandler;
  return theBrowser;
}

int CDS_RegisterResourceProviderPlugin(void* aCookie, CDSHandler aCDS, CDSResourceProviderHandler aProvider) {
  CDSPluginHandler* theHandler = RegistrationHandler(aCookie, aCDS, aProvider, CDSPluginKind::ResourceProvider);
  CDSRPManager* theManager = theHandler != nullptr ? CDS(aCDS)->GetCDSRPManager() : nullptr;
  if (theManager == nullptr) return -1;
  theHandler->GetHandleTable()->RegisterHandler(theHandler, aProvider);
  theManager->Add(theHandler, aProvider);
  return 0;
}

CDSResourceProviderHandler CDS_UnregisterResourceProviderPlugin(CDSHandler aCDS, const char* anID) {
  if (aCDS == nullptr || CDS(aCDS)->GetPluginLoader() == nullptr) return nullptr;
  CDSRPManager* theManager = CDS(aCDS)->GetCDSRPManager();
  CDSPluginHandler* theHandler = nullptr;
  CDSResourceProviderHandler theProvider = theManager != nullptr ? theManager->Get(anID, &theHandler) : nullptr;
  if (theProvider == nullptr) return nullptr;
  theManager->Remove(theHandler, theProvider);
  Unregister(aCDS, theHandler, theProvider);
  return theProvider;
}

CDSResourceProviderHandler CDS_GetResourceProvider(CDSHandler aCDS, const char* anID, void** aCookie) {
  if (aCDS == nullptr || CDS(aCDS)->GetPluginLoader() == nullptr) return nullptr;
  CDSPluginHandler* theHandler = nullptr;
  CDSResourceProviderHandler theProvider = CDS(aCDS)->GetCDSRPManager()->Get(anID, &theHandler);
  if (theProvider != nullptr && aCookie != nullptr) *aCookie = theHandler;
  return theProvider;
}

int CDS_RegisterPresentationPlugin(void* aCookie, CDSHandler aCDS, CDSPresentationHandler aPresentation) {
  CDSPluginHandler* theHandler = RegistrationHandler(aCookie, aCDS, aPresentation, CDSPluginKind::Presentation);
  DMSPresentationManager* theManager = theHandler != nullptr ? CDS(aCDS)->GetPresentationManager() : nullptr;
  if (theManager == nullptr) return -1;
  theHandler->GetHandleTable()->RegisterHandler(theHandler, aPresentation);
  theManager->Add(theHandler, aPresentation);
  return 0;
}

CDSPresentationHandler CDS_UnregisterPresentationPlugin(CDSHandler aCDS, const char* anID) {
  if (aCDS == nullptr || CDS(aCDS)->GetPluginLoader() == nullptr) return nullptr;
  DMSPresentationManager* theManager = CDS(aCDS)->GetPresentationManager();
  CDSPluginHandler* theHandler = nullptr;
  CDSPresentationHandler thePresentation = theManager != nullptr ? theManager->Get(anID, &theHandler) : nullptr;
  if (thePresentation == nullptr) return nullptr;
  theManager->Remove(theHandler, thePresentation);
  Unregister(aCDS, theHandler, thePresentation);
  return thePresentation;
}

CDSPresentationHandler CDS_GetPresentation(CDSHandler aCDS, const char* anID, void** aCookie) {
  if (aCDS == nullptr || CDS(aCDS)->GetPluginLoader() == nullptr) return nullptr;
  CDSPluginHandler* theHandler = nullptr;
  CDSPresentationHandler thePresentation = CDS(aCDS)->GetPresentationManager()->Get(anID, &theHandler);
  if (thePresentation != nullptr && aCookie != nullptr) *aCookie = theHandler;
  return thePresentation;
}

int CDS_RegisterResourceTranscoderPlugin(void* aCookie, CDSHandler aCDS, CDSResourceTranscoderHandler aTranscoder) {
  // A transcoder must export the same entries as a resource provider, so it is checked as that
  // kind; only the manager it is added to differs.
  CDSPluginHandler* theHandler = RegistrationHandler(aCookie, aCDS, aTranscoder, CDSPluginKind::ResourceProvider);
  DMSTranscoderManager* theManager = theHandler != nullptr ? CDS(aCDS)->GetCDSRTManager() : nullptr;
  if (theManager == nullptr) return -1;
  theHandler->GetHandleTable()->RegisterHandler(theHandler, aTranscoder);
  theManager->Add(theHandler, aTranscoder);
  return 0;
}

CDSResourceTranscoderHandler CDS_UnregisterResourceTranscoderPlugin(CDSHandler aCDS, const char* anID) {
  if (aCDS == nullptr || CDS(aCDS)->GetPluginLoader() == nullptr) return nullptr;
  DMSTranscoderManager* theManager = CDS(aCDS)->GetCDSRTManager();
  CDSPluginHandler* theHandler = nullptr;
  CDSResourceTranscoderHandler theTranscoder = theManager != nullptr ? theManager->Get(anID, &theHandler) : nullptr;
  if (theTranscoder == nullptr) return nullptr;
  theManager->Remove(theHandler, theTranscoder);
  Unregister(aCDS, theHandler, theTranscoder);
  return theTranscoder;
}

// The forwarding calls from here to CDS_RegisterEPGObjectID do nothing without a server handle and
// report nothing back to the plug-in.
void CDS_RegisterSeeker(CDSHandler aCDS, yrSeeker* aSeeker) {
  if (aCDS != nullptr) CDS(aCDS)->GetCDSSeekManager()->RegisterSeeker(aSeeker);
}

void CDS_RegisterConverter(CDSHandler aCDS, const char* aPluginID, uint32_t aConverterType) {
  if (aCDS != nullptr) CDS(aCDS)->GetCDSConverterManager()->RegisterConverter(aPluginID, aConverterType);
}

void CDS_RegisterPluginPlaySpeedCapabilities(CDSHandler aCDS, const char* aPluginID, const char* aProfileInfo,
                                             const char* aCSVPlaySpeeds) {
  if (aCDS != nullptr)
    CDS(aCDS)->GetCDSPPSManager()->RegisterPluginPlaySpeedCapability(aPluginID, aProfileInfo, aCSVPlaySpeeds);
}

void CDS_RegisterSourceProtocolInfo(CDSHandler aCDS, const char* aText) {
  if (aCDS != nullptr) CDS(aCDS)->AddSourceProtocolInfo(aText);
}

void CDS_RegisterUploadProtocolInfo(CDSHandler aCDS, const char* aText) {
  if (aCDS != nullptr) CDS(aCDS)->AddUploadProtocolInfo(aText);
}

void CDS_RegisterFeature(CDSHandler aCDS, const char* aName, unsigned aVersion, const char* anInfo) {
  if (aCDS != nullptr) CDS(aCDS)->GetFeatureManager()->AddFeature(aName, aVersion, anInfo);
}

void CDS_RegisterEPGObjectID(CDSHandler aCDS, const char* anObjectID, const char* anFFQLevel) {
  if (aCDS != nullptr) CDS(aCDS)->GetFeatureManager()->AddEPGObjectID(anObjectID, anFFQLevel);
}

void CDS_AttachToTransferAgent(CDSHandler aCDS, const char* aTransferAgentID, CDSResourceProviderHandler aProvider,
                               const char* anID) {
  if (aCDS == nullptr) return;
  // The transfer agent must be known before a provider attaches to it. An unknown ID is only
  // logged: the attachment is not kept for later, and the plug-in gets no error.
  DMSDataProvider* theProvider = CDS(aCDS)->GetCDSDPManager()->Get(aTransferAgentID);
  if (theProvider == nullptr) {
    yrLogWarning(kLogModule, "Cannot attach RPP '%s' to transfer agent '%s' because it does not exists\n",
                 anID != nullptr ? anID : "", aTransferAgentID != nullptr ? aTransferAgentID : "");
    return;
  }
  theProvider->Register(aProvider, anID);
}

// --- query delivery ---------------------------------------------------------------------------------------

void CDS_AddAndDeleteCDSObject(CDSQueryInfo* aQuery, CDSObject* anObject, CDSPluginResponseHandler aResponse) {
  // A plug-in passes its matches here one by one. mTotalMatched, before it is raised, is the
  // position of this object, and that is how the page is cut: with mStartingIndex 10 and
  // mRequestedCount 5, the objects at 0 to 9 are only counted, those from 10 on go to the query
  // until mNumberReturned reaches 5, and later ones are again only counted.
  CDSPluginResponse* theResponse = static_cast<CDSPluginResponse*>(aResponse);
  if (aQuery != nullptr && theResponse != nullptr && anObject != nullptr) {
    // A requested count of 0 sets no upper limit. While root items are being counted nothing is
    // delivered, yet the total below still rises.
    const bool fInWindow = aQuery->mfCountingRootItems == 0 && theResponse->mTotalMatched >= aQuery->mStartingIndex &&
                           (aQuery->mRequestedCount == 0 || theResponse->mNumberReturned < aQuery->mRequestedCount);
    // A query that is not a browse query gives null here; its objects are counted but not
    // delivered.
    CDSQuery* theAny = static_cast<CDSQuery*>(aQuery->mCDSQuery);
    CDSBrowseQuery* theQuery = theAny != nullptr ? theAny->AsBrowseQuery() : nullptr;
    if (fInWindow && theQuery != nullptr) theQuery->Response(anObject, theResponse);
    ++theResponse->mTotalMatched;
  }
  // Reached on every path, also when nothing was delivered: the plug-in gives the object away with
  // this call and must not use it afterwards.
  CDSObject_Delete(anObject);
}

uint32_t CDS_AdjustTotalMatched(CDSPluginResponseHandler aResponse, uint32_t aTotal) {
  CDSPluginResponse* theResponse = static_cast<CDSPluginResponse*>(aResponse);
  if (theResponse == nullptr) return 0;
  // The total is also the position that the next object is given. A plug-in that skips the first
  // 10 matches itself can set it to 10, so that its next object counts as number 10, and set the
  // true total at the end.
  const uint32_t thePrevious = theResponse->mTotalMatched;
  theResponse->mTotalMatched = aTotal;
  return thePrevious;
}

uint32_t CDS_GetTotalMatched(CDSPluginResponseHandler aResponse) {
  const CDSPluginResponse* theResponse = static_cast<const CDSPluginResponse*>(aResponse);
  return theResponse != nullptr ? theResponse->mTotalMatched : 0;
}

void CDS_FreeFormQueryResponseFragment(CDSQueryInfo* aQuery, const char* aBuffer, uint32_t aSize) {
  if (aQuery == nullptr || aBuffer == nullptr) return;
  // A checked cast, so a fragment sent for another kind of query is dropped and not written into
  // the wrong object.
  CDSFreeFormQuery* theQuery = dynamic_cast<CDSFreeFormQuery*>(static_cast<CDSQuery*>(aQuery->mCDSQuery));
  if (theQuery != nullptr) theQuery->ResponseData(aBuffer, aSize);
}

// --- resources, protocol info, DIDL-Lite ----------------------------------------------------------------

void CDS_BuildResourceList(CDSHandler aCDS, CDSResourceList* aList, CDSRPResourceInfo* anInfo) {
  if (aCDS != nullptr) CDS(aCDS)->GetCDSRTManager()->BuildResourceList(aList, anInfo);
}

char* CDS_GetURI(CDSHandler aCDS, CDSRPResourceInfo* anInfo) {
  if (aCDS == nullptr) return nullptr;
  // The text is detached from the temporary string, which would otherwise end with this statement;
  // the caller takes it over.
  return CDS(aCDS)->GetCDSRTManager()->GetURIStr(anInfo).Detach();
}

yrDLNAProtocolInfo* CDS_GetDLNAProtocolInfoEx(CDSHandler aCDS, IPRequestInfo* anIPInfo,
                                              const yrProtocolInfoBuilder* aBuilder, int aMode) {
  if (aCDS == nullptr || aBuilder == nullptr) return nullptr;
  yrDLNAProtocolInfo* theInfo = yrDLNAProtocolInfo_NewEmpty(aMode);
  CDS(aCDS)->FetchDLNAProtocolInfo(theInfo, anIPInfo, *aBuilder, aMode);
  return theInfo;
}

yrDLNAProtocolInfo* CDS_GetDLNAProtocolInfo(CDSHandler aCDS, const yrProtocolInfoBuilder* aBuilder, int aMode) {
  return CDS_GetDLNAProtocolInfoEx(aCDS, nullptr, aBuilder, aMode);
}

void CDS_FetchDLNAProtocolInfoEx(CDSHandler aCDS, IPRequestInfo* anIPInfo, yrPropertyList* aProperties, int aMode) {
  if (aCDS == nullptr || aProperties == nullptr) return;
  // An info that the list already has is filled again, so repeated calls keep working on one
  // object.
  yrDLNAProtocolInfo* theInfo = CDSTag_GetProtocolInfo(aProperties);
  if (theInfo == nullptr) {
    // Once stored, the new object is the list's: the same pointer, no second look-up.
    theInfo = yrDLNAProtocolInfo_NewEmpty(aMode);
    if (theInfo == nullptr || CDSTag_SetProtocolInfo(aProperties, theInfo) == 0) return;
  }
  yrProtocolInfoBuilder theBuilder;
  theBuilder.mProtocol = CDSTag_GetString(aProperties, kCDSTag_ProtocolInfo);
  theBuilder.mMimeType = CDSTag_GetString(aProperties, kCDSTag_MimeType);
  theBuilder.mDLNAInfo = CDSTag_GetString(aProperties, kCDSTag_DLNAInfo);
  theBuilder.mfTranscoded = CDSTag_GetUInt32(aProperties, kCDSTag_Transcoded) != 0;
  // This tag says what is not possible, so it is turned round: 0 means that byte seek is offered.
  theBuilder.mfSupportByteSeek = CDSTag_GetUInt32(aProperties, kCDSTag_NoByteSeek) == 0;
  theBuilder.mLive = CDSTag_GetUInt32(aProperties, kCDSTag_Live) != 0;
  // The file name only counts for the media mapper's entries.
  if (CDS(aCDS)->GetDLNAMediaMapper() != nullptr && !theBuilder.mfTranscoded)
    theBuilder.mFileName = CDSTag_GetString(aProperties, kCDSTag_FileName);
  // The size and length of a live source are not final, so both are set to 0 in the caller's own
  // list; the DIDL-Lite writer leaves out a size or duration of 0. A transcoded resource keeps its
  // values.
  if (theBuilder.mLive && !theBuilder.mfTranscoded) {
    yrPropertyList_SetUInt64(aProperties, kCDSTag_MediaSize, 0);
    yrPropertyList_SetUInt32(aProperties, kCDSTag_Duration, 0);
  }
  CDS(aCDS)->FetchDLNAProtocolInfo(theInfo, anIPInfo, theBuilder, aMode);
}

void CDS_FetchDLNAProtocolInfo(CDSHandler aCDS, yrPropertyList* aProperties, int aMode) {
  CDS_FetchDLNAProtocolInfoEx(aCDS, nullptr, aProperties, aMode);
}

char* CDS_GetDIDL(CDSRPRequestInfo* aRequest, CDSObject* anObject, CDSHandler aCDS) {
  if (aCDS == nullptr || anObject == nullptr) return nullptr;
  yrStringBuffer theText(2048);
  // The last argument, 1, is playlist mode: an object without a parent ID is accepted, and
  // parentID and restricted are left out.
  const int theResult = CDSDIDLConverter::GetMediaObjectDIDLEscaped(
      CDS(aCDS), kDIDLFilter, aRequest != nullptr ? aRequest->mUserAgent.c_str() : "", theText, anObject, 1);
  if (theResult != 0) {
    yrLogError(kLogModule, "CDSDIDLBrowseQuery::Response failed to generate DIDL (reason = %d)\n", theResult);
    return nullptr;
  }
  size_t theSize = 0;
  char* theDIDL = theText.Detach(&theSize);
  // The writer escapes for the SOAP envelope as well. One level is taken off in place, which works
  // because the text only gets shorter; an ampersand in a title stays escaped once, as DIDL-Lite
  // needs it.
  if (theDIDL != nullptr) ILibInPlaceXmlUnEscape(theDIDL);
  return theDIDL;
}

yrStream* CDS_GetStream(CDSHandler aCDS, CDSRPRequestInfo* aRequest) {
  if (aCDS == nullptr || aRequest == nullptr) return nullptr;
  // The first part of the path is the provider's ID: for "dvr/12/a.ts" the provider "dvr" is
  // looked up. A URI without a slash is taken whole.
  yrCString theProviderID = aRequest->mRequestURI;
  const size_t theSlash = theProviderID.Find('/');
  if (theSlash != yrCString::npos) theProviderID.Truncate(theSlash);
  CDSPluginHandler* theHandler = nullptr;
  CDSRPManager* theManager = CDS(aCDS)->GetCDSRPManager();
  CDSResourceProviderHandler theProvider = theManager != nullptr ? theManager->Get(theProviderID.c_str(), &theHandler) : nullptr;
  // Get fills in the handler together with the provider, so the handler is followed only when a
  // provider was found.
  return theProvider != nullptr ? theHandler->GetStream(theProvider, aRequest) : nullptr;
}

CDSLocalBrowseQueryResponse* CDS_Browse(CDSHandler aCDS, IPRequestInfo* anIPInfo, const char* anObjectID,
                                        int afBrowseMetadata, const char* aFilter, uint32_t aStartingIndex,
                                        uint32_t aRequestedCount, const char* aSortCriteria) {
  if (aCDS == nullptr) return nullptr;
  return CDS(aCDS)->BrowseLocal(anIPInfo, anObjectID, afBrowseMetadata, aFilter, aStartingIndex, aRequestedCount,
                                aSortCriteria);
}

int CDS_IsQueryFromLocalAddress(IPRequestInfo* anIPInfo) {
  if (anIPInfo == nullptr) return 0;
  // The query carries no server handle: the running server is the one the process knows.
  ContentDirectoryServer* theCDS = ContentDirectoryServer_GetCurrent();
  // Without a running server or its UPnP device the answer is 0, not local.
  DMSUPnPDevice* theDevice = theCDS != nullptr ? theCDS->GetUPnPMediaServer() : nullptr;
  return theDevice != nullptr && theDevice->IsLocalAddress(anIPInfo->mFromAddress) ? 1 : 0;
}

// --- events and requests ----------------------------------------------------------------------------------

void CDS_PostPluginEvent(CDSHandler aCDS, const yrData* anEvent) {
  if (aCDS != nullptr) CDS(aCDS)->PostPluginEvent(anEvent);
}

bool CDS_SendRequest(CDSHandler aCDS, yrJSONMessageBuilder& aRequest, uint32_t aTimeOutMs,
                     CDS_SendRequestCallback aCallback, void* aUserData) {
  if (aCDS == nullptr) return false;
  // Recorded before it is sent, because the answer may arrive on another thread before SendRequest
  // returns and must find its record. When false is returned the callback does not run, so
  // aUserData is still the plug-in's to release.
  void* theNumber = sPendingRequests.Add(aCallback, aUserData);
  if (CDS(aCDS)->SendRequest(aRequest, aTimeOutMs, &SendRequestDone, theNumber)) return true;
  sPendingRequests.Forget(theNumber);  // not sent: no completion will come
  return false;
}

}  // extern "C"

// Call it while the plug-ins are still loaded: it runs callbacks that lie in their code, and
// returns once those under way have ended.
void CDSCallbacks_FailPendingRequests() { sPendingRequests.FailAll(); }
