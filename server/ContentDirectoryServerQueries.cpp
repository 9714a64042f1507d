// ContentDirectoryServer: the Browse, Search and FreeFormQuery entries (UPnP stack thread), the local
// browse (any thread), and the browse hand-over on the query thread.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "CDSDIDLConverter.h"
#include "CDSPluginManager.h"
#include "CDSQuery.h"
#include "ContentDirectoryServer.h"
#include "GenericDeviceSOAP.h"
#include "ILibWebServer.h"
#include "UPnPHook.h"
#include "yrCondition.h"
#include "yrLog.h"
#include "yrMemory.h"

namespace {

const int kLogModule = 1;

// Turns a null text into an empty one and hands back a duplicate, because the queued query is
// handled later on another thread, when the request's own argument strings may be gone.
char* CopyText(const char* aText) { return yrStrDup(aText != nullptr ? aText : ""); }

const char* OrEmpty(const char* aText) { return aText != nullptr ? aText : ""; }

// Null when there is no hook set yet or any more. The Hook helpers below accept that null and then
// give their neutral answer, so callers need no check of their own.
UPnPHook* HooksOf(const ContentDirectoryServer& aCDS) {
  DMSHookSet* theHooks = aCDS.FindUPnPHook();
  return theHooks != nullptr ? static_cast<UPnPHook*>(theHooks->GetUPnPHook()) : nullptr;
}

// Hook 1: the object ID (and, for Search, the filter) this client's request stands for.
void HookObjectID(UPnPHook* aHooks, const char* aUserAgent, const char* anID, const char* aFilter, yrCString& anOutID,
                  yrCString* anOutFilter) {
  // The hook reports a replacement through these pointers. One left null means "no change", and
  // the value the client sent is used, with a null turned into "". Whatever the hook does return
  // is released here with free(), so it has to come from malloc() or a compatible allocator.
  char* theID = nullptr;
  char* theFilter = nullptr;
  if (aHooks != nullptr)
    UPnPHook_Hook(aHooks, 1, aUserAgent, anID, aFilter, &theID, anOutFilter != nullptr ? &theFilter : nullptr);
  // Both results are taken before the hook's buffers are released below; swapping the two steps
  // would read freed memory.
  anOutID = theID != nullptr ? theID : OrEmpty(anID);
  if (anOutFilter != nullptr) *anOutFilter = theFilter != nullptr ? theFilter : OrEmpty(aFilter);
  free(theID);
  free(theFilter);
}

// Hook 11: the requested count this client gets.
uint32_t HookRequestedCount(UPnPHook* aHooks, const char* aUserAgent, uint32_t aCount, const char* anID) {
  // The hook receives the address of the local copy and changes the count in place, so without
  // hooks, or when the hook leaves it alone, the requested count comes back as it was.
  if (aHooks != nullptr) UPnPHook_Hook(aHooks, 11, aUserAgent, &aCount, anID);
  return aCount;
}

// Hooks 2 and 17: flags whose neutral answer is 1.
bool HookFlag(UPnPHook* aHooks, int aPoint, const char* aUserAgent) {
  // Starting at 1 makes "no hooks" and "hook did not touch it" both read as true. For point 2 that
  // means sort names are checked; for point 17 it means the size bit stays in the filter.
  int theFlag = 1;
  if (aHooks != nullptr) UPnPHook_Hook(aHooks, aPoint, aUserAgent, &theFlag);
  return theFlag != 0;
}

// Answers the SOAP fault aCode on aSession; aCode, for the caller to return.
int RespondError(ILibWebServer_Session* aSession, int aCode) {
  GenericDevice_Response_Error(aSession, aCode, CDSError_GetString(aCode));
  return aCode;
}

struct BrowseFlag {
  const char* mName;
  int mQueryType;
};
constexpr BrowseFlag kBrowseFlags[] = {
    {"BrowseDirectChildren", kCDSQueryType_BrowseChildren},
    {"BrowseMetadata", kCDSQueryType_BrowseMetadata},
};

}  // namespace

// --- entry checks -----------------------------------------------------------------------------------------

int ContentDirectoryServer::GetObjectIDFormat(const char* anObjectID) {
  // The tests run in order and the first match wins. "0" is the root; "-abc" (length 4) is Any,
  // while "-ab" (length 3) is Unknown; "abc/12" is Plugin because its slash is at index 3. "-ab/1"
  // meets both of the later tests and counts as Any, since the dash is looked at first. The length
  // test also keeps index 3 inside the string.
  if (anObjectID == nullptr) return kCDSObjectIDFormat_Unknown;
  if (strcmp(anObjectID, "0") == 0) return kCDSObjectIDFormat_Root;
  const size_t theLength = strlen(anObjectID);
  if (theLength > 3 && anObjectID[0] == '-') return kCDSObjectIDFormat_Any;
  if (theLength > 3 && anObjectID[3] == '/') return kCDSObjectIDFormat_Plugin;
  return kCDSObjectIDFormat_Unknown;
}

bool ContentDirectoryServer::CheckSortCriteria(ILibWebServer_Session* aSession, const char* aSortCriteria) const {
  // BrowseLocal has no session and passes null; the hook is then asked with an empty user agent.
  const char* theUserAgent = aSession != nullptr ? OrEmpty(ILibWebServerSession_GetUserAgent(aSession)) : "";
  const yrCSVStringList theEntries(aSortCriteria);
  const bool fCheckNames = HookFlag(HooksOf(*this), 2, theUserAgent);
  for (size_t i = 0; i < theEntries.GetCount(); ++i) {
    const yrCString& theEntry = theEntries[i];
    // An empty entry gets the sign '\0' and fails the sign test, so the name lookup that starts
    // one character further on is never reached for it. For "+dc:title" the lookup is for
    // "dc:title"; "dc:title" without a sign is refused even when names are not checked.
    const char theSign = theEntry.IsEmpty() ? '\0' : theEntry.c_str()[0];
    const bool fValid = (theSign == '+' || theSign == '-') &&
                        (!fCheckNames || mSortCapabilities.Contains(theEntry.c_str() + 1, true));
    if (!fValid) {
      yrLogInfo(kLogModule, "Invalid sort criteria '%s'\n", OrEmpty(aSortCriteria));
      return false;
    }
  }
  return true;
}

void ContentDirectoryServer::FillFromSession(CDSQueryInfo* q, ILibWebServer_Session* aSession) const {
  q->mIPInfo.mFromAddress = ILibWebServerSession_GetRemoteInterface(aSession);
  q->mIPInfo.mOnAddress = ILibWebServerSession_GetLocalInterface(aSession);
  q->mIPInfo.mOnPort = ILibWebServerSession_GetLocalPort(aSession);
  ILibWebServerSession_GetPeerMAC(aSession, q->mIPInfo.mRemoteMACAddress, sizeof(q->mIPInfo.mRemoteMACAddress));
  // The token later serves HandleBrowseQuery to tell a network request from a local browse. Only
  // the pointer is stored here, so callers must take their reference on the session before they
  // queue the query.
  q->mUPnPToken = aSession;
  q->mSessionError = 0;
  q->mfCountingRootItems = 0;
  q->mfResponseStartSent = 0;
  q->mfForTransfer = 0;
  q->mHeaders = ILibWebServerSession_StealLastHeaders(aSession);
}

// --- Browse, Search, FreeFormQuery ----------------------------------------------------------------------

int ContentDirectoryServer::Browse(ILibWebServer_Session* aSession, const char* anObjectID, const char* aBrowseFlag,
                                   const char* aFilter, uint32_t aStartingIndex, uint32_t aRequestedCount,
                                   const char* aSortCriteria) {
  // Without a session there is nothing to send a fault on, so the code is only returned.
  if (aSession == nullptr) return 501;
  // Stays at -1 when the flag is null or matches no table entry, which relies on the query types
  // in the table not being negative. Case is ignored, so "browsemetadata" is accepted.
  int theQueryType = -1;
  for (const BrowseFlag& theFlag : kBrowseFlags)
    if (aBrowseFlag != nullptr && strcasecmp(aBrowseFlag, theFlag.mName) == 0) theQueryType = theFlag.mQueryType;
  if (theQueryType < 0) {
    yrLogInfo(kLogModule, "Encountered invalid BrowseFlag '%s'\n", OrEmpty(aBrowseFlag));
    return RespondError(aSession, 402);
  }
  return QueueDIDLQuery(aSession, theQueryType, anObjectID, nullptr, aFilter, aStartingIndex, aRequestedCount,
                        aSortCriteria);
}

int ContentDirectoryServer::Search(ILibWebServer_Session* aSession, const char* aContainerID,
                                   const char* aSearchCriteria, const char* aFilter, uint32_t aStartingIndex,
                                   uint32_t aRequestedCount, const char* aSortCriteria) {
  if (aSession == nullptr) return 501;
  return QueueDIDLQuery(aSession, kCDSQueryType_Search, aContainerID, aSearchCriteria, aFilter, aStartingIndex,
                        aRequestedCount, aSortCriteria);
}

int ContentDirectoryServer::QueueDIDLQuery(ILibWebServer_Session* aSession, int aQueryType, const char* anObjectID,
                                           const char* aSearchCriteria, const char* aFilter, uint32_t aStartingIndex,
                                           uint32_t aRequestedCount, const char* aSortCriteria) {
  // Checked before the query is created, so this refusal has nothing to release.
  if (!CheckSortCriteria(aSession, aSortCriteria)) {
    yrLogInfo(kLogModule, "Encountered invalid SortCriteria '%s'\n", OrEmpty(aSortCriteria));
    return RespondError(aSession, 709);
  }
  const bool fSearch = aQueryType == kCDSQueryType_Search;
  const char* theUserAgent = OrEmpty(ILibWebServerSession_GetUserAgent(aSession));
  UPnPHook* theHooks = HooksOf(*this);
  yrCString theObjectID;
  yrCString theFilter;
  // Only Search lets the hook change the filter too.
  HookObjectID(theHooks, theUserAgent, anObjectID, fSearch ? OrEmpty(aFilter) : nullptr, theObjectID,
               fSearch ? &theFilter : nullptr);

  CDSQueryInfo* q = CDSQueryInfo_New();
  if (q == nullptr) return RespondError(aSession, 500);
  q->mQueryType = aQueryType;
  q->mUserAgent = CopyText(theUserAgent);
  // The plug-in sees the filter as received; the bits follow the client's hooked filter.
  q->mFilter = CopyText(aFilter);
  q->mSortCriteria = CopyText(aSortCriteria);
  if (fSearch) q->mSearchCriteria = CopyText(aSearchCriteria);
  // The count hook is given the object ID already replaced by hook 1, so hook 1 has to run first.
  q->mRequestedCount = HookRequestedCount(theHooks, theUserAgent, aRequestedCount, theObjectID.c_str());
  q->mStartingIndex = aStartingIndex;
  q->mObjectID = CopyText(theObjectID.c_str());
  // The ID as the client sent it is kept beside the hooked one, which is the one that selects the
  // format and the object.
  q->mOriginalObjectID = CopyText(anObjectID);
  FillFromSession(q, aSession);
  q->mObjectIDFormat = GetObjectIDFormat(q->mObjectID);
  q->mFilterInfo = CDSDIDLConverter::GetFilterBitString(fSearch ? theFilter.c_str() : aFilter);
  if (!HookFlag(theHooks, 17, theUserAgent)) q->mFilterInfo &= ~static_cast<uint32_t>(CDSFilter_Size);
  // Cleared last, so that neither the client's filter nor a hook can bring these bits back. With a
  // golden filter of 0x20000, filter bits of 0x24000 become 0x4000.
  q->mFilterInfo &= ~mGoldenDMSFilter;

  // The reference comes before the hand-over: the query thread may handle the query, or a closed
  // queue may finish it, before AddCDSQuery returns. After that call neither the query nor its
  // info may be touched here.
  ILibWebServer_AddRef(aSession);
  AddCDSQuery(new CDSDIDLBrowseQuery(q));
  return 0;
}

int ContentDirectoryServer::FreeFormQuery(ILibWebServer_Session* aSession, const char* aContainerID, uint32_t,
                                          const char* aQueryRequest) {
  if (aSession == nullptr) return 501;
  const char* theUserAgent = OrEmpty(ILibWebServerSession_GetUserAgent(aSession));
  yrCString theContainerID;
  HookObjectID(HooksOf(*this), theUserAgent, aContainerID, nullptr, theContainerID, nullptr);
  // The test uses the hooked ID, so a hook can map a client's own container ID to one that is
  // accepted. Without a feature manager every container is answered with 701.
  if (!mFeatureManager || !mFeatureManager->IsEPGFFQObjectID(theContainerID.c_str()))
    return RespondError(aSession, 701);
  CDSQueryInfo* q = CDSQueryInfo_New();
  if (q == nullptr) return RespondError(aSession, 500);
  q->mQueryType = kCDSQueryType_FreeForm;
  q->mUserAgent = CopyText(theUserAgent);
  q->mFilter = CopyText("");
  q->mSortCriteria = CopyText("");
  q->mSearchCriteria = CopyText("");
  // This action has no paging arguments, so the query starts at 0 with the largest 32-bit count.
  // The actual request travels in mFFQRequest, and the unused text fields are set to empty
  // strings.
  q->mRequestedCount = 0xFFFFFFFFu;
  q->mStartingIndex = 0;
  q->mFilterInfo = 0;
  q->mFFQRequest = CopyText(aQueryRequest);
  q->mObjectID = CopyText(theContainerID.c_str());
  q->mOriginalObjectID = CopyText(aContainerID);
  FillFromSession(q, aSession);
  q->mObjectIDFormat = GetObjectIDFormat(q->mObjectID);

  ILibWebServer_AddRef(aSession);
  AddCDSQuery(new CDSFreeFormQuery(q));
  return 0;
}

// --- the query thread's side and the local browse ------------------------------------------------------------

void ContentDirectoryServer::HandleBrowseQuery(CDSBrowseQuery* aQuery) {
  yrLogTimingScope theTiming(kyrLog_Debug, kLogModule, "Processing CDS query");
  CDSQueryInfo* q = aQuery->GetQueryInfo();
  if (q == nullptr) return;
  int theError = 0;
  // A local browse without a MAC is the server's or a plug-in's own look-up: there is nobody to ask about.
  static const uint8_t kNoMAC[6] = {0, 0, 0, 0, 0, 0};
  // Both conditions are needed. A network request whose MAC is all zeros still has its token and
  // is checked, and so is a local browse made with a device's MAC.
  const bool thefOwnLookUp = q->mUPnPToken == nullptr && memcmp(q->mIPInfo.mRemoteMACAddress, kNoMAC, 6) == 0;
  if (mCDSAuthorizationManager && !thefOwnLookUp &&
      !mCDSAuthorizationManager->IsDeviceAuthorized(q->mIPInfo, q->mUserAgent)) {
    const uint8_t* m = q->mIPInfo.mRemoteMACAddress;
    yrLogWarning(kLogModule, "Device (%02x:%02x:%02x:%02x:%02x:%02x) not authorized to browse this server\n", m[0],
                 m[1], m[2], m[3], m[4], m[5]);
    // Authorization comes first, so a refused device gets 715 even when its object ID is malformed
    // as well.
    theError = 715;
  } else if (q->mObjectIDFormat < kCDSObjectIDFormat_Root || q->mObjectIDFormat > kCDSObjectIDFormat_Plugin) {
    // The range test relies on Root being the lowest and Plugin the highest accepted format value.
    // The same bad ID gives 710 for a Search and 701 for a browse.
    theError = q->mQueryType == kCDSQueryType_Search ? 710 : 701;
  } else if (mCDSPluginManager) {
    theError = mCDSPluginManager->HandleQuery(aQuery);
  } else {
    theError = 720;
  }
  // The checks above and a non-zero result of the plug-in manager are all answered here. On 0
  // nothing is sent from this method.
  if (theError != 0) aQuery->ResponseError(theError, CDSError_GetString(theError));
}

CDSLocalBrowseQueryResponse* ContentDirectoryServer::BrowseLocal(const IPRequestInfo* anIPInfo,
                                                                 const char* anObjectID, int afBrowseMetadata,
                                                                 const char* aFilter, uint32_t aStartingIndex,
                                                                 uint32_t aRequestedCount, const char* aSortCriteria) {
  // Failures are reported inside the answer object; null is returned only when that object itself
  // cannot be created.
  CDSLocalBrowseQueryResponse* theResponse = CDSLocalBrowseQueryResponse_New();
  if (theResponse == nullptr) return nullptr;
  const char* theObjectID = OrEmpty(anObjectID);
  if (!CheckSortCriteria(nullptr, aSortCriteria)) {
    yrLogInfo(kLogModule, "Encountered invalid SortCriteria '%s'\n", OrEmpty(aSortCriteria));
    theResponse->mErrorCode = 709;
    theResponse->mErrorMessage = CopyText(CDSError_GetString(709));
    return theResponse;
  }
  // From inside a query the thread would wait for itself.
  if (mQueryThreadID.load() == std::this_thread::get_id()) {
    yrLogError(kLogModule, "CDS local browse of '%s' refused: called on the query thread\n", theObjectID);
    theResponse->mErrorCode = 501;
    theResponse->mErrorMessage = CopyText(CDSError_GetString(501));
    return theResponse;
  }
  UPnPHook* theHooks = HooksOf(*this);
  yrCString theHookedID;
  HookObjectID(theHooks, "", theObjectID, nullptr, theHookedID, nullptr);

  CDSQueryInfo* q = CDSQueryInfo_New();
  if (q == nullptr) {
    theResponse->mErrorCode = 500;
    theResponse->mErrorMessage = CopyText(CDSError_GetString(500));
    return theResponse;
  }
  q->mQueryType = afBrowseMetadata != 0 ? kCDSQueryType_BrowseMetadata : kCDSQueryType_BrowseChildren;
  q->mUserAgent = CopyText("");
  q->mFilter = CopyText(aFilter);
  q->mSortCriteria = CopyText(aSortCriteria);
  q->mRequestedCount = HookRequestedCount(theHooks, "", aRequestedCount, theHookedID.c_str());
  q->mStartingIndex = aStartingIndex;
  q->mObjectID = CopyText(theHookedID.c_str());
  q->mOriginalObjectID = CopyText(theObjectID);
  if (anIPInfo != nullptr) q->mIPInfo = *anIPInfo;
  q->mObjectIDFormat = GetObjectIDFormat(q->mObjectID);
  // Hook 17 is not asked and the filter is used as given, since no client device is involved, but
  // the golden filter still applies.
  q->mFilterInfo = CDSDIDLConverter::GetFilterBitString(aFilter) & ~mGoldenDMSFilter;

  // The condition lives on this stack frame and the query holds its address, as well as that of
  // the answer, so this method must not return before the signal has come.
  yrCondition theCondition;
  AddCDSQuery(new CDSLocalBrowseQuery(q, theResponse, &theCondition));
  // Done() always signals, also for a query dropped at shut-down; the event keeps an early signal.
  theCondition.Wait();
  return theResponse;
}
