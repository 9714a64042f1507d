/*
 * Turns what a handler reports (objects, text fragments, totals, errors) into the answer its
 * requester waits for. A streamed query opens the HTTP answer and SOAP envelope on first output,
 * sends its data in chunks, closes the envelope with the totals, then releases the session.
 * mSessionError in the query record carries the first failure through these steps, and once it is
 * non-zero nothing more is written. An in-process browse fills the caller's response record
 * instead, and a file lookup answers through a waiting task. In every kind Done() comes last: it
 * settles a query nobody answered and then lets the base class finish it.
 */
#include "CDSQuery.h"

#include <limits.h>
#include <stdlib.h>

#include <memory>

#include "CDSLocalFileTask.h"
#include "ContentDirectoryServer.h"
#include "GenericDeviceSOAP.h"
#include "ILibWebServer.h"
#include "ILibXML.h"
#include "yrAsyncTaskManager.h"
#include "yrLog.h"
#include "yrMemory.h"
#include "yrStringBuffer.h"

namespace {

const int kLogModule = 1;

const char kServiceURN[] = "urn:schemas-upnp-org:service:ContentDirectory:1";
// These pieces are already XML-escaped because the DIDL-Lite document travels as text inside a
// SOAP argument. The root tag is left open here so that a further namespace can follow before
// kDIDLRootEnd closes it.
const char kDIDLRootStart[] =
    "&lt;DIDL-Lite xmlns=&quot;urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/&quot; "
    "xmlns:dc=&quot;http://purl.org/dc/elements/1.1/&quot; "
    "xmlns:upnp=&quot;urn:schemas-upnp-org:metadata-1-0/upnp/&quot;";
const char kDIDLRootDLNA[] = " xmlns:dlna=&quot;urn:schemas-dlna-org:metadata-1-0/&quot;";
const char kDIDLRootEnd[] = "&gt;";
const char kDIDLEnd[] = "&lt;/DIDL-Lite&gt;";

// --- streaming helpers --------------------------------------------------------------------------------

// The envelope up to the opening tag of the action's response.
void AddAction(yrStringBuffer& aBuffer, const char* anAction, const char* aServiceURN) {
  aBuffer.Append(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<s:Envelope "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
      "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">\r\n<s:Body>\r\n<u:");
  aBuffer.Append(anAction);
  aBuffer.Append("Response xmlns:u=\"");
  aBuffer.Append(aServiceURN);
  aBuffer.Append("\">");
}

// afStart and afEnd let one argument span several chunks: StreamResponseStart opens the result
// element with afEnd false, and ResponseFinished closes it with afStart false. aData is appended
// as it is, so the caller must have escaped it.
void AddArgument(yrStringBuffer& aBuffer, const char* aName, const char* aData, bool afStart, bool afEnd) {
  if (afStart) {
    aBuffer.Append('<');
    aBuffer.Append(aName);
    aBuffer.Append('>');
  }
  aBuffer.Append(aData);
  if (afEnd) {
    aBuffer.Append("</");
    aBuffer.Append(aName);
    aBuffer.Append(">\r\n");
  }
}

void AddArgument(yrStringBuffer& aBuffer, const char* aName, uint32_t aValue) {
  AddArgument(aBuffer, aName, yrCString::FromUInt32(aValue).c_str(), true, true);
}

void AddResponseEnd(yrStringBuffer& aBuffer, const char* anAction) {
  aBuffer.Append("</u:");
  aBuffer.Append(anAction);
  aBuffer.Append("Response>\r\n</s:Body>\r\n</s:Envelope>");
}

// Hands the buffer's bytes to the session as one body chunk, and with them what the answer's start
// held back (afHold keeps holding). 0 when sent or queued, else the stack's answer (or 500 when the bytes
// could not be taken out of the buffer).
// The block itself goes to the web server, which frees it: the bytes are not copied again.
int CDSQuery_StreamBuffer(ILibWebServer_Session* aSession, yrStringBuffer& aBuffer, bool afDone, bool afHold = false) {
  // With no session the buffer is left untouched; the callers keep the returned code in
  // mSessionError, which stops further output.
  if (aSession == nullptr) return ILibWebServer_SEND_ON_CLOSED;
  size_t theSize = 0;
  char* theBytes = aBuffer.Detach(&theSize);
  // StreamBody takes an int length, so a larger block is refused rather than cut. Detach has
  // already passed the block to this function, which must free it on this path.
  if (theBytes == nullptr || theSize > static_cast<size_t>(INT_MAX)) {
    free(theBytes);
    return 500;
  }
  // StreamResponseStart and CDSDIDLBrowseQuery::ResponseFinished already hold this lock when they
  // call here, so the code depends on the session lock being re-entrant.
  ILibWebServerSession_Lock(aSession);
  int theResult = ILibWebServer_StreamBody(aSession, theBytes, static_cast<int>(theSize),
                                           ILibWebServer_MemoryOwnership_CHAIN, afDone ? 1 : 0);
  // Uncorking lets the held-back header leave together with the first real data. Its result
  // replaces that of StreamBody, so a failure that shows only at this point still reaches the
  // caller.
  if (!afDone && !afHold && (theResult == ILibWebServer_SEND_OK || theResult == ILibWebServer_SEND_QUEUED))
    theResult = ILibWebServer_Uncork(aSession);
  ILibWebServerSession_Unlock(aSession);
  return theResult == ILibWebServer_SEND_OK || theResult == ILibWebServer_SEND_QUEUED ? 0 : theResult;
}

// Header and envelope start, once; the first failure goes to mSessionError.
void StreamResponseStart(CDSQueryInfo& q, const char* anAction, const char* anArgument, bool afDLNANamespace,
                         size_t anInitialSize) {
  // Callers may call this before every write: only the first call does anything, and none does
  // after a failure.
  if (q.mSessionError != 0 || q.mfResponseStartSent != 0) return;
  ILibWebServer_Session* theSession = q.mUPnPToken;
  if (theSession == nullptr) {
    q.mSessionError = ILibWebServer_SEND_ON_CLOSED;
    q.mfResponseStartSent = 1;
    return;
  }
  // The lock spans the cork, the header and the envelope start, so no other holder of the lock can
  // write between them.
  ILibWebServerSession_Lock(theSession);
  // The header and the envelope's start wait for the first block of objects (or the end of a short
  // answer) and leave with it in one send.
  ILibWebServer_Cork(theSession);
  const int theHeaderResult =
      ILibWebServer_StreamHeader(theSession, ILibHTTP_CreateResponsePacketHeader(theSession, 200, "OK", -1, 0), 0);
  if (theHeaderResult != ILibWebServer_SEND_OK && theHeaderResult != ILibWebServer_SEND_QUEUED) {
    q.mSessionError = theHeaderResult;
  } else {
    yrStringBuffer theBuffer(anInitialSize);
    AddAction(theBuffer, anAction, kServiceURN);
    AddArgument(theBuffer, anArgument, kDIDLRootStart, true, false);
    if (afDLNANamespace) theBuffer.Append(kDIDLRootDLNA);
    theBuffer.Append(kDIDLRootEnd);
    // Not done, but held: the session stays corked until the next chunk that is sent without
    // afHold.
    q.mSessionError = CDSQuery_StreamBuffer(theSession, theBuffer, false, true);
  }
  // Set even when the header failed, so the start is never tried a second time; mSessionError
  // tells whether it worked.
  q.mfResponseStartSent = 1;
  ILibWebServerSession_Unlock(theSession);
}

// A failed query: a fault while nothing went out, else the connection ends without the final chunk.
void StreamResponseFailure(CDSQueryInfo& q, int aCode, const char* aMessage) {
  // After an earlier failure the client is already cut off or has its fault, so a second error is
  // not sent.
  if (q.mSessionError != 0 || q.mUPnPToken == nullptr) return;
  if (q.mfResponseStartSent != 0)
    CDSQuery_ResponseAbort(q.mUPnPToken);
  else
    GenericDevice_Response_Error(q.mUPnPToken, aCode, aMessage);
  // Storing the code also blocks later writes: a ResponseStart after a fault returns at once
  // instead of sending a 200 header behind it.
  q.mSessionError = aCode;
}

}  // namespace

void CDSQuery_ResponseAbort(ILibWebServer_Session* aSession) {
  if (aSession == nullptr) return;
  yrLogWarning(kLogModule, "CDSQuery: answer cut short, closing the connection\n");
  ILibWebServerSession_Close(aSession);
}

CDSBrowseQuery::CDSBrowseQuery(CDSQueryInfo* aQueryInfo) : CDSQuery("CDSBrowseQuery"), mQueryInfo(aQueryInfo) {
  // Stored as the base class that browse and free-form queries share, so a reader can call
  // AsBrowseQuery() on it and get null for a free-form query.
  if (mQueryInfo != nullptr) mQueryInfo->mCDSQuery = static_cast<CDSQuery*>(this);
}

// The record holds the session pointer that ReleaseSession() reads, so the release has to happen
// before the destructor runs; the streamed query does it in Done() at the latest.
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
  // This must come before mResponse is cleared, since ResponseError() writes nothing without it.
  if (!HasBeenExecuted()) ResponseError(501, CDSError_GetString(501));
  yrCondition* theCondition = mCondition;
  // The waiter frees the response once signalled: nothing of it is touched after this.
  mResponse = nullptr;
  // The condition belongs to the waiter as well, which is why both members are cleared before the
  // signal and only the local copy is used for it.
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
  // A later error replaces an earlier one, so the last code and text are what the waiter sees. The
  // text is a copy, and a null message is stored as an empty string.
  yrFree(mResponse->mErrorMessage);
  mResponse->mErrorMessage = yrStrDup(aMessage != nullptr ? aMessage : "");
}

void CDSLocalBrowseQuery::Response(CDSObject* anObject, CDSPluginResponse* aCounters) {
  if (mResponse == nullptr) return;
  // The content moves into a new object that the response array owns, while the caller still has
  // its own anObject to free. If the append fails, the new object is deleted and not counted.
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

// --- the streamed SOAP browse ------------------------------------------------------------------------

// Room for a full batch and the object that passes the mark, so a batch is one allocation.
CDSDIDLBrowseQuery::CDSDIDLBrowseQuery(CDSQueryInfo* aQueryInfo)
    : CDSBrowseQuery(aQueryInfo), mfSessionReleased(false), mfHaveSettings(false),
      mPending(kCDSDIDLBatchBytes + kCDSDIDLBatchBytes / 4) {}

// Browse when the query type is non-zero, Search when it is 0.
static const char* BrowseAction(const CDSQueryInfo& q) { return q.mQueryType != kCDSQueryType_Search ? "Browse" : "Search"; }

// The DLNA namespace is declared only when the filter asks for it.
void CDSDIDLBrowseQuery::ResponseStart() {
  if (mQueryInfo == nullptr) return;
  StreamResponseStart(*mQueryInfo, BrowseAction(*mQueryInfo), "Result",
                      (mQueryInfo->mFilterInfo & kCDSFilter_DLNANamespace) != 0, 200);
}

void CDSDIDLBrowseQuery::ReleaseSession() {
  // The flag guards the reference count and also marks the query as answered: later Response,
  // ResponseFinished and ResponseError calls return early on it, and Done() adds no 501.
  if (mfSessionReleased) return;
  mfSessionReleased = true;
  if (mQueryInfo != nullptr && mQueryInfo->mUPnPToken != nullptr) ILibWebServer_Release(mQueryInfo->mUPnPToken);
}

void CDSDIDLBrowseQuery::Response(CDSObject* anObject, CDSPluginResponse* aCounters) {
  if (mQueryInfo == nullptr || aCounters == nullptr || mfSessionReleased) return;
  CDSQueryInfo& q = *mQueryInfo;
  // Settings are read once, at the first object, so all objects of one answer are written with the
  // same ones.
  if (!mfHaveSettings) {
    mSettings = CDSDIDLSettings::FromServer(static_cast<ContentDirectoryServer*>(aCounters->mCDS));
    mSettings.AskForUserAgent(q.mUserAgent);
    mfHaveSettings = true;
  }
  // The converter writes nothing unless the whole object converts.
  const int theResult = CDSDIDLConverter::GetMediaObjectDIDLEscaped(mSettings, q.mFilterInfo, q.mUserAgent, mPending,
                                                                     anObject, 0);
  if (theResult != 0) {
    yrLogError(kLogModule, "CDSDIDLBrowseQuery::Response failed to serialize object (reason = %d)\n", theResult);
    return;
  }
  // The answer starts only after the first object has converted. If none converts, no header has
  // gone out and an error can still be sent as a proper SOAP fault.
  if (aCounters->mNumberReturned == 0) ResponseStart();
  // For example, with objects of 20000 escaped bytes, three make 60000 and stay pending; the
  // fourth makes 80000, which passes 65536, and all four leave as one chunk. That still fits the
  // 81920 bytes reserved by the constructor.
  ++aCounters->mNumberReturned;
  // Once the session failed nothing more is sent, but the object still counts.
  if (q.mSessionError != 0)
    mPending.Clear();
  else if (mPending.GetSize() >= kCDSDIDLBatchBytes)
    q.mSessionError = CDSQuery_StreamBuffer(q.mUPnPToken, mPending, false);
}

void CDSDIDLBrowseQuery::ResponseEmpty(uint32_t aTotalMatches, uint32_t anUpdateID) {
  ResponseStart();
  ResponseFinished(0, aTotalMatches, anUpdateID);
}

void CDSDIDLBrowseQuery::ResponseFinished(uint32_t aNumberReturned, uint32_t aTotalMatches, uint32_t anUpdateID) {
  if (mQueryInfo == nullptr || mfSessionReleased) return;
  CDSQueryInfo& q = *mQueryInfo;
  ILibWebServer_Session* theSession = q.mUPnPToken;
  // Held from the start of the envelope to its end, so a short answer goes out as one
  // uninterrupted sequence.
  if (theSession != nullptr) ILibWebServerSession_Lock(theSession);
  // The closing chunk never goes out without the header before it.
  ResponseStart();
  if (q.mSessionError == 0) {
    // The objects still gathered and the end of the envelope: one last chunk.
    const char* theAction = BrowseAction(q);
    // Closes the Result element that ResponseStart() opened, so it must come before the other
    // arguments.
    AddArgument(mPending, "Result", kDIDLEnd, false, true);
    AddArgument(mPending, "NumberReturned", aNumberReturned);
    AddArgument(mPending, "TotalMatches", aTotalMatches);
    AddArgument(mPending, "UpdateID", anUpdateID);
    AddResponseEnd(mPending, theAction);
    q.mSessionError = CDSQuery_StreamBuffer(theSession, mPending, true);
  }
  mPending.Clear();
  // Unlock before the release: the query's reference may be the last one keeping the session
  // alive.
  if (theSession != nullptr) ILibWebServerSession_Unlock(theSession);
  ReleaseSession();
}

void CDSDIDLBrowseQuery::ResponseError(int aCode, const char* aMessage) {
  yrLogInfo(kLogModule, "CDSDIDLBrowseQuery: Error processing a query: %d (%s)\n", aCode,
            aMessage != nullptr ? aMessage : "");
  if (mQueryInfo == nullptr || mfSessionReleased) return;
  // Objects not yet sent are dropped: after the header the answer can only break off.
  mPending.Clear();
  StreamResponseFailure(*mQueryInfo, aCode, aMessage);
  ReleaseSession();
}

// A query that never answered (not executed, or its handler left it unanswered) still answers once.
void CDSDIDLBrowseQuery::Done() {
  // The qualified call keeps to this class's own ResponseError(), which also releases the session.
  if (!mfSessionReleased) CDSDIDLBrowseQuery::ResponseError(501, CDSError_GetString(501));
  CDSBrowseQuery::Done();
}

// --- the streamed free-form query ------------------------------------------------------------------------

CDSFreeFormQuery::CDSFreeFormQuery(CDSQueryInfo* aQueryInfo)
    : CDSQuery("CDSFreeFormQuery"), mQueryInfo(aQueryInfo), mfSessionReleased(false) {
  if (mQueryInfo != nullptr) mQueryInfo->mCDSQuery = static_cast<CDSQuery*>(this);
}

CDSFreeFormQuery::~CDSFreeFormQuery() { CDSQueryInfo_Delete(mQueryInfo); }

void CDSFreeFormQuery::ResponseStart() {
  if (mQueryInfo != nullptr) StreamResponseStart(*mQueryInfo, "FreeFormQuery", "QueryResult", false, 512);
}

void CDSFreeFormQuery::ReleaseSession() {
  if (mfSessionReleased) return;
  mfSessionReleased = true;
  if (mQueryInfo != nullptr && mQueryInfo->mUPnPToken != nullptr) ILibWebServer_Release(mQueryInfo->mUPnPToken);
}

// Each fragment is escaped and sent at once, without the batching of the browse answer. The caller
// keeps aBuffer, since the escaped text goes into a block of its own.
void CDSFreeFormQuery::ResponseData(const char* aBuffer, uint32_t aLength) {
  if (mQueryInfo == nullptr || mfSessionReleased || mQueryInfo->mSessionError != 0) return;
  CDSQueryInfo& q = *mQueryInfo;
  if (aBuffer == nullptr) aLength = 0;
  // Escaping can grow a byte six-fold.
  const bool fFits = aLength <= static_cast<uint32_t>(INT_MAX / 6 - 1);
  const int theLength = fFits ? ILibXmlBufferEscapeLength(aBuffer, static_cast<int>(aLength)) : 0;
  // The extra byte keeps the size above zero, so a null block means that the fragment was too long
  // or memory ran out.
  char* theBlock = fFits ? static_cast<char*>(malloc(static_cast<size_t>(theLength) + 1)) : nullptr;
  if (theBlock == nullptr) {
    StreamResponseFailure(q, 500, CDSError_GetString(500));
    // StreamResponseFailure() leaves the code unset when there is no session, so it is set here
    // for that case too.
    q.mSessionError = 500;
    return;
  }
  // Started only once the block exists, so a failure on the first fragment can still be reported
  // as a fault.
  ResponseStart();
  if (q.mSessionError != 0) {
    free(theBlock);
    return;
  }
  ILibXmlBufferEscape(theBlock, aBuffer, static_cast<int>(aLength));
  ILibWebServer_Session* theSession = q.mUPnPToken;
  ILibWebServerSession_Lock(theSession);
  // The web server takes over theBlock with this call, so it is not freed here, whatever the
  // result.
  int theResult =
      ILibWebServer_StreamBody(theSession, theBlock, theLength, ILibWebServer_MemoryOwnership_CHAIN, 0);
  if (theResult == ILibWebServer_SEND_OK || theResult == ILibWebServer_SEND_QUEUED)
    theResult = ILibWebServer_Uncork(theSession);
  ILibWebServerSession_Unlock(theSession);
  if (theResult != ILibWebServer_SEND_OK && theResult != ILibWebServer_SEND_QUEUED) q.mSessionError = theResult;
}

void CDSFreeFormQuery::ResponseFinished(uint32_t anUpdateID) {
  if (mQueryInfo == nullptr || mfSessionReleased) return;
  CDSQueryInfo& q = *mQueryInfo;
  // A query that produced no fragments still gets its header and an empty DIDL-Lite document.
  ResponseStart();
  if (q.mSessionError == 0) {
    yrStringBuffer theBuffer(512);
    AddArgument(theBuffer, "QueryResult", kDIDLEnd, false, true);
    AddArgument(theBuffer, "UpdateID", anUpdateID);
    AddResponseEnd(theBuffer, "FreeFormQuery");
    q.mSessionError = CDSQuery_StreamBuffer(q.mUPnPToken, theBuffer, true);
  }
  ReleaseSession();
}

void CDSFreeFormQuery::ResponseError(int aCode, const char* aMessage) {
  yrLogInfo(kLogModule, "CDSFreeFormQuery: Error processing a query: %d (%s)\n", aCode,
            aMessage != nullptr ? aMessage : "");
  if (mQueryInfo == nullptr || mfSessionReleased) return;
  StreamResponseFailure(*mQueryInfo, aCode, aMessage);
  ReleaseSession();
}

void CDSFreeFormQuery::Done() {
  if (!mfSessionReleased) CDSFreeFormQuery::ResponseError(501, CDSError_GetString(501));
  CDSQuery::Done();
}

CDSLocalFileQuery::CDSLocalFileQuery(yrAsyncTaskManager* aTaskManager, const char* anURI, uint32_t aToken)
    : CDSQuery("CDSLocalFileQuery"), mURI(anURI), mURIInfo(nullptr), mAsyncTaskManager(aTaskManager),
      mToken(aToken) {}

CDSLocalFileQuery::~CDSLocalFileQuery() { delete mURIInfo; }

void CDSLocalFileQuery::SetURIInfo(CDSRPRequestInfo* anInfo) {
  // The old record is deleted first, so anInfo must not be the one already held. Null simply
  // clears the answer.
  delete mURIInfo;
  mURIInfo = anInfo;
}

void CDSLocalFileQuery::Done() {
  // TakeTask() removes the task from the manager, and the local pointer then deletes it when this
  // method ends. A task that is gone gives null, the cast gives null too, and only the query is
  // finished.
  std::unique_ptr<yrAsyncTask> theTask(mAsyncTaskManager != nullptr ? mAsyncTaskManager->TakeTask(mToken) : nullptr);
  CDSLocalFileTask* theLookup = dynamic_cast<CDSLocalFileTask*>(theTask.get());
  // mURIInfo still belongs to the query and is deleted with it, so the task may use the pointer
  // only during this call.
  if (theLookup != nullptr) theLookup->Done(mURIInfo, HasBeenExecuted());
  CDSQuery::Done();
}

CDSLocalFileTask::CDSLocalFileTask(yrAsyncTaskManager* aTaskManager, const char* anUniqueSBusID, unsigned aMSTimeOut)
    : yrSBusAsyncTask(aTaskManager, anUniqueSBusID, aMSTimeOut) {}
