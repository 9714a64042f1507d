// The providers that serve requests of the server's web server. The web server's callback (on the
// "UPnP Stack" thread) only queues a complete request; the provider's own worker thread, named after
// its transfer-agent ID, takes the requests in order and hands each to a handler thread of the provider
// (CDSDP_HTTPHandlers), which checks it and hands it to the subclass: a request that waits for its file
// holds only itself. A provider has one handler unless it asks for more (GetMaxHandlers). Requests of one
// connection come one at a time: the web server reads the next only once the answer is complete.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

#include "CDSDP.h"
#include "CDSDP_HTTPHandlers.h"
#include "ILibWebServer.h"
#include "yrQuery.h"
#include "yrQueryManager.h"
#include "yrStoppableThread.h"

// Session user-data slots the providers use.
enum { kCDSDP_SessionSlot_Provider = 3, kCDSDP_SessionSlot_ResourceProvider = 4 };

// One complete request: a session reference, a copy of the header and a copy of the body bytes (the
// web server may reuse its buffer once the callback returns).
class CDSDP_HTTPQuery : public yrQuery {
public:
  CDSDP_HTTPQuery(ILibWebServer_Session* aSession, const packetheader* aHeader, const char* aBody, int aBegin, int anEnd);
  ~CDSDP_HTTPQuery() override;

  ILibWebServer_Session* mSession;
  packetheader* mHeader;
  std::string mBody;
};

class CDSDP_HTTP : public CDSDP, public yrStoppableThread, public yrQueryManager {
public:
  CDSDP_HTTP(ContentDirectoryServer* aCDS, yrPropertyList* anEnvironmentInfo, const char* anID);
  ~CDSDP_HTTP() override;

  bool Register(CDSResourceProviderHandler aProvider, const char* anID) override;
  uint16_t GetPortNumber() override;
  yrCString GetTransferScheme() const override { return yrCString("http"); }
  int Setup() override;
  void Execute() override;
  void Terminate() override;

  // A header-only answer with the provider's text for the code.
  static void ReturnError(ILibWebServer_Session* aSession, int anErrorCode);
  static const char* GetErrorText(int anErrorCode);
  // 302 to anURI for GET and HEAD; the error answers of an empty target or another method.
  virtual void Redirect(ILibWebServer_Session* aSession, const packetheader* aHeader, const yrCString& anURI,
                        const CDSRPRequestInfo* aRequest);
  // The request, with its path without the leading "/". The base answers 404.
  virtual void VirtualDirectoryRequest(CDSResourceProviderHandler aProvider, ILibWebServer_Session* aSession,
                                       packetheader* aHeader, const char* aPath, const char* aBody, size_t aBodyLength);

  // Requests handled so far (tests).
  uint32_t GetHandledCount() const { return mHandledCount.load(); }

protected:
  virtual void HandleQuery(CDSDP_HTTPQuery* aQuery);
  void OnRun() override;
  // How many requests may be handled at once.
  virtual size_t GetMaxHandlers() const { return 1; }
  // Whether the request's answer holds a file and a pipe besides its connection (a media place of the web
  // server's, taken before the request is queued).
  virtual bool NeedsMediaPlace(const packetheader*) const { return false; }

private:
  class Request;
  static void VirtualDirectoryRequestCallBack(ILibWebServer_Session* aSession, packetheader* aHeader, char* aBody,
                                              int* aBeginPointer, int anEndPointer, int afDone, void* aUser1,
                                              void* aUser2);
  std::atomic<uint32_t> mHandledCount{0};
  bool mfThreadCreated = false;
  std::unique_ptr<CDSDP_HTTPHandlers> mHandlers;
};
