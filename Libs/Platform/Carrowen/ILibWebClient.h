// Outgoing HTTP requests on the chain (GENA NOTIFY and the like).
//
// ILibWebClient_PipelineRequest only queues: the response sink always runs later on the chain thread,
// never inside the call, exactly once per request, with done set. Requests to the same address and
// port go out one after the other in the order given (one connection each). On connect failure, on
// no complete response within the time-out, or when the chain ends first, the sink gets a null header
// (and anInterrupted set when the chain ends).
#pragma once

#include <netinet/in.h>
#include <stdint.h>

#include "ILibChain.h"
#include "ILibPacket.h"

class yrSocketPolicy;

struct ILibWebClient;
typedef struct ILibWebClient ILibWebClient;
struct ILibWebClient_Request;
typedef struct ILibWebClient_Request ILibWebClient_RequestToken;

struct ILibSocketSettings {
  yrSocketPolicy* mSocketPolicy;
};

struct ILibWebClientConfig {
  struct ILibSocketSettings mSocketSettings;
  uint32_t mMaxResponseSize;  // header and body of one response; 0: 1 MiB
};

// aHeader null: no response. The body is the whole response body (aBody[*aBeginPointer,
// anEndPointer)); *aPause is ignored.
typedef void (*ILibWebClient_OnResponse)(ILibWebClient_RequestToken* aToken, int anInterrupted,
                                         struct packetheader* aHeader, char* aBody, int* aBeginPointer,
                                         int anEndPointer, int afDone, void* aUser1, void* aUser2, int* aPause);

struct ILibWebClient_RequestInfo {
  ILibWebClient_OnResponse mSink;
  void* mUser1;
  void* mUser2;
  int mfSingleConnection;          // accepted; every request has its own connection anyway
  int mQoSPriority;
  unsigned mConnectTimeoutSeconds;  // also the time allowed for the response; 0: 30
  void* mTLSContext;               // not supported: must be null
  void* mConnectionID;
};

ILibWebClient* ILibCreateWebClient(ILibBaseChain* aChain, const struct ILibWebClientConfig* aConfig);
// Any thread. aPacket (the raw request text, aLength bytes) passes to the client, which frees it
// with free(). Returns the request's token (valid until its sink has run), or null when the request
// was refused at once; the sink still runs later in that case.
ILibWebClient_RequestToken* ILibWebClient_PipelineRequest(ILibWebClient* aClient, const struct sockaddr_in* aDestination,
                                                          char* aPacket, int aLength,
                                                          const struct ILibWebClient_RequestInfo* anInfo);
// Requests waiting or running (any thread).
int ILibWebClient_GetPendingCount(ILibWebClient* aClient);
