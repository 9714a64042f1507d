// The work items of the content directory server's query thread. Each kind carries its class name,
// which the thread dispatches on. Every query taken from the queue is finished with Done() - also when
// the server stops before handling it - so a waiter is woken and a session reference released.
//
// The SOAP browse and free-form answers are streamed DIDL-Lite (CDSDIDLBrowseQuery, CDSFreeFormQuery);
// the plug-in manager and the server callbacks only use the operations of CDSBrowseQuery and
// CDSFreeFormQuery.
#pragma once

#include <stdint.h>

#include "CDSDIDLConverter.h"
#include "CDSPluginRecords.h"
#include "yrCString.h"
#include "yrCondition.h"
#include "yrEvent.h"
#include "yrNamedClass.h"
#include "yrQuery.h"
#include "yrStringBuffer.h"

// The Browse answer's objects go to the session in chunks of at least this many bytes.
constexpr size_t kCDSDIDLBatchBytes = 65536;

class yrAsyncTaskManager;

class CDSBrowseQuery;

class CDSQuery : public yrQuery, public yrNamedClass {
public:
  explicit CDSQuery(const char* aClassName) : yrNamedClass(aClassName) {}
  // The browse or search this is, else null: asked once per object of an answer, cheaper than a cast.
  virtual CDSBrowseQuery* AsBrowseQuery() { return nullptr; }
};

// A browse or search over a CDSQueryInfo (owned; deleted with the query). The record's mCDSQuery points
// back at the query, which is how the server callbacks find it.
class CDSBrowseQuery : public CDSQuery {
public:
  explicit CDSBrowseQuery(CDSQueryInfo* aQueryInfo);
  ~CDSBrowseQuery() override;

  CDSQueryInfo* GetQueryInfo() const { return mQueryInfo; }
  CDSBrowseQuery* AsBrowseQuery() override { return this; }
  // The query at the most detailed log level.
  virtual void Dump() const;

  virtual void ResponseEmpty(uint32_t aTotalMatches, uint32_t anUpdateID) = 0;
  virtual void ResponseError(int aCode, const char* aMessage) = 0;
  // Writes one object (the object stays the caller's) and counts it in aCounters->mNumberReturned.
  virtual void Response(CDSObject* anObject, CDSPluginResponse* aCounters) = 0;
  virtual void ResponseFinished(uint32_t aNumberReturned, uint32_t aTotalMatches, uint32_t anUpdateID) = 0;

protected:
  CDSQueryInfo* mQueryInfo;
};

// An in-process browse: objects go into a CDSLocalBrowseQueryResponse; the caller waits on a condition
// that Done() always signals (with error 501 when the query was never executed).
class CDSLocalBrowseQuery : public CDSBrowseQuery {
public:
  // aResponse and aCondition stay the caller's.
  CDSLocalBrowseQuery(CDSQueryInfo* aQueryInfo, CDSLocalBrowseQueryResponse* aResponse, yrCondition* aCondition);

  void Done() override;
  void ResponseEmpty(uint32_t aTotalMatches, uint32_t anUpdateID) override;
  void ResponseError(int aCode, const char* aMessage) override;
  void Response(CDSObject* anObject, CDSPluginResponse* aCounters) override;
  void ResponseFinished(uint32_t aNumberReturned, uint32_t aTotalMatches, uint32_t anUpdateID) override;

private:
  CDSLocalBrowseQueryResponse* mResponse;
  yrCondition* mCondition;
};

// A SOAP Browse or Search answered straight into its web-server session (mUPnPToken): the HTTP 200
// header and the envelope start go out before the first object; the escaped DIDL-Lite of the objects
// gathers in the query's buffer and goes out as one chunk each time it passes kCDSDIDLBatchBytes (one
// socket write for many objects instead of one each); the rest goes with the totals that close the
// envelope. The query holds one session reference (taken by whoever
// queued it) and releases it exactly once, when it has answered; Done() answers 501 for a query that
// never answered (dropped at shut-down). Once the answer has begun a failure can no longer become a
// SOAP fault: the connection is closed without the final chunk, so the client sees a broken transfer.
class CDSDIDLBrowseQuery : public CDSBrowseQuery {
public:
  explicit CDSDIDLBrowseQuery(CDSQueryInfo* aQueryInfo);

  void Done() override;
  void ResponseEmpty(uint32_t aTotalMatches, uint32_t anUpdateID) override;
  void ResponseError(int aCode, const char* aMessage) override;
  void Response(CDSObject* anObject, CDSPluginResponse* aCounters) override;
  void ResponseFinished(uint32_t aNumberReturned, uint32_t aTotalMatches, uint32_t anUpdateID) override;

private:
  void ResponseStart();
  void ReleaseSession();

  bool mfSessionReleased;
  bool mfHaveSettings;
  CDSDIDLSettings mSettings;
  yrStringBuffer mPending;  // objects converted but not yet handed to the session
};

// A free-form query over a CDSQueryInfo (owned), answered like CDSDIDLBrowseQuery: the plug-in's text
// fragments are escaped and streamed as the "QueryResult" argument.
class CDSFreeFormQuery : public CDSQuery {
public:
  explicit CDSFreeFormQuery(CDSQueryInfo* aQueryInfo);
  ~CDSFreeFormQuery() override;

  CDSQueryInfo* GetQueryInfo() const { return mQueryInfo; }

  void Done() override;
  virtual void ResponseData(const char* aBuffer, uint32_t aLength);
  virtual void ResponseFinished(uint32_t anUpdateID);
  virtual void ResponseError(int aCode, const char* aMessage);

protected:
  CDSQueryInfo* mQueryInfo;

private:
  void ResponseStart();
  void ReleaseSession();

  bool mfSessionReleased;
};

// A plug-in event, kept as its own copy (the poster may free its records at once).
class CDSEventQuery : public CDSQuery {
public:
  explicit CDSEventQuery(const yrData* anEvent) : CDSQuery("CDSEventQuery"), mEvent(anEvent) {}
  const yrEvent& GetEvent() const { return mEvent; }

private:
  yrEvent mEvent;
};

// A lookup of the local file behind a URI, answered through the asynchronous task with mToken.
class CDSLocalFileQuery : public CDSQuery {
public:
  CDSLocalFileQuery(yrAsyncTaskManager* aTaskManager, const char* anURI, uint32_t aToken);
  ~CDSLocalFileQuery() override;

  // Takes the waiting task back from the manager (nothing when it timed out already): a CDSLocalFileTask
  // gets the answer (or none) and whether the lookup ran; any other task is only deleted. Then deletes
  // the query.
  void Done() override;

  const yrCString& GetURI() const { return mURI; }
  CDSRPRequestInfo* GetURIInfo() const { return mURIInfo; }
  // Takes the answer (the previous one is deleted).
  void SetURIInfo(CDSRPRequestInfo* anInfo);

private:
  yrCString mURI;
  CDSRPRequestInfo* mURIInfo;
  yrAsyncTaskManager* mAsyncTaskManager;
  uint32_t mToken;
};

// Faults and their texts come from the device stack (GenericDeviceSOAP.h): GenericDevice_Response_Error
// for a session that has not begun its answer, CDSError_GetString for the texts.
// Ends an answer that has begun but cannot be completed: the connection closes without the final chunk.
void CDSQuery_ResponseAbort(struct ILibWebServer_Session* aSession);
