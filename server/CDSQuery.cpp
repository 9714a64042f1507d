#include "CDSQuery.h"

#include "ILibString.h"
#include "MediaServerParts.h"
#include "yrLog.h"
#include "yrMemory.h"

namespace {

const int kLogModule = 1;

struct ErrorText {
  int mCode;
  const char* mText;
};
// The codes the core answers itself; others come from the stack's UPnP table.
constexpr ErrorText kErrorTexts[] = {
    {501, "Action Failed"},
    {701, "No such object"},
    {709, "Unsupported or invalid sort criteria"},
    {710, "No such container"},
    {715, "Source resource access denied"},
    {720, "Cannot process the request"},
};

}  // namespace

const char* CDSServerError_GetString(int aCode) {
  for (const ErrorText& theText : kErrorTexts)
    if (theText.mCode == aCode) return theText.mText;
  return ILibGetUPnPErrorMessage(aCode);
}

CDSBrowseQuery::CDSBrowseQuery(CDSQueryInfo* aQueryInfo) : CDSQuery("CDSBrowseQuery"), mQueryInfo(aQueryInfo) {
  if (mQueryInfo != nullptr) mQueryInfo->mCDSQuery = static_cast<CDSQuery*>(this);
}

CDSBrowseQuery::~CDSBrowseQuery() { CDSQueryInfo_Delete(mQueryInfo); }

void CDSBrowseQuery::Dump() const {
  if (mQueryInfo == nullptr) return;
  const CDSQueryInfo& q = *mQueryInfo;
  const char* theKind = q.mQueryType == kCDSQueryType_BrowseMetadata   ? "metadata"
                        : q.mQueryType == kCDSQueryType_BrowseChildren ? "children"
                                                                       : "search";
  yrLogDebug(kLogModule, "Query %s: '%s' start=%u request=%u\nfilter='%s' sort='%s'\n", theKind,
             q.mObjectID != nullptr ? q.mObjectID : "", q.mStartingIndex, q.mRequestedCount,
             q.mFilter != nullptr ? q.mFilter : "", q.mSortCriteria != nullptr ? q.mSortCriteria : "");
}

CDSLocalBrowseQuery::CDSLocalBrowseQuery(CDSQueryInfo* aQueryInfo, CDSLocalBrowseQueryResponse* aResponse,
                                         yrCondition* aCondition)
    : CDSBrowseQuery(aQueryInfo), mResponse(aResponse), mCondition(aCondition) {}

void CDSLocalBrowseQuery::Done() {
  if (!HasBeenExecuted()) ResponseError(501, CDSServerError_GetString(501));
  yrCondition* theCondition = mCondition;
  // The waiter frees the response once signalled: nothing of it is touched after this.
  mResponse = nullptr;
  mCondition = nullptr;
  if (theCondition != nullptr) theCondition->Signal();
  CDSBrowseQuery::Done();
}

void CDSLocalBrowseQuery::ResponseEmpty(uint32_t aTotalMatches, uint32_t anUpdateID) {
  ResponseFinished(0, aTotalMatches, anUpdateID);
}

void CDSLocalBrowseQuery::ResponseError(int aCode, const char* aMessage) {
  yrLogInfo(kLogModule, "CDSLocalBrowseQuery: Error processing a query: %d (%s)\n", aCode,
            aMessage != nullptr ? aMessage : "");
  if (mResponse == nullptr) return;
  mResponse->mErrorCode = aCode;
  yrFree(mResponse->mErrorMessage);
  mResponse->mErrorMessage = yrStrDup(aMessage != nullptr ? aMessage : "");
}

void CDSLocalBrowseQuery::Response(CDSObject* anObject, CDSPluginResponse* aCounters) {
  if (mResponse == nullptr) return;
  CDSObject* theObject = CDSObject_Steal(anObject);
  if (theObject == nullptr || !yrArray_Append(mResponse->mResponseArray, theObject)) {
    CDSObject_Delete(theObject);
    yrLogError(kLogModule, "CDSLocalBrowseQuery: failed to steal object\n");
    return;
  }
  if (aCounters != nullptr) ++aCounters->mNumberReturned;
}

void CDSLocalBrowseQuery::ResponseFinished(uint32_t aNumberReturned, uint32_t aTotalMatches, uint32_t anUpdateID) {
  if (mResponse == nullptr) return;
  mResponse->mNumberReturned = aNumberReturned;
  mResponse->mTotalMatches = aTotalMatches;
  mResponse->mUpdateID = anUpdateID;
}

CDSFreeFormQuery::CDSFreeFormQuery(CDSQueryInfo* aQueryInfo)
    : CDSQuery("CDSFreeFormQuery"), mQueryInfo(aQueryInfo) {
  if (mQueryInfo != nullptr) mQueryInfo->mCDSQuery = static_cast<CDSQuery*>(this);
}

CDSFreeFormQuery::~CDSFreeFormQuery() { CDSQueryInfo_Delete(mQueryInfo); }

CDSLocalFileQuery::CDSLocalFileQuery(DMSAsyncTaskManager* aTaskManager, const char* anURI, uint32_t aToken)
    : CDSQuery("CDSLocalFileQuery"), mURI(anURI), mURIInfo(nullptr), mAsyncTaskManager(aTaskManager),
      mToken(aToken) {}

CDSLocalFileQuery::~CDSLocalFileQuery() { delete mURIInfo; }

void CDSLocalFileQuery::SetURIInfo(CDSRPRequestInfo* anInfo) {
  delete mURIInfo;
  mURIInfo = anInfo;
}

void CDSLocalFileQuery::Done() {
  if (mAsyncTaskManager != nullptr) mAsyncTaskManager->GetLocalURIOfURIDone(mToken, mURIInfo, HasBeenExecuted());
  CDSQuery::Done();
}
