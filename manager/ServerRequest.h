// A request or event the server posted to the managers over the service bus (EventService), queued by
// DormathMBus until the owner takes it with WaitServerRequest. Done() answers a request with the
// response built here (an event gets no answer) and deletes the record, as every query does.
#pragma once

#include <memory>
#include <mutex>

#include "yrCString.h"
#include "yrJSONMessageBuilder.h"
#include "yrQuery.h"

class yrSBusManager;

// The service-bus manager to answer through, cleared when the end point shuts it down: a request kept
// past that is deleted unanswered.
struct DormathSBusLink {
  std::mutex mLock;
  yrSBusManager* mManager = nullptr;
};

class ServerRequest : public yrQuery {
public:
  // anID empty: an event (nothing to answer).
  ServerRequest(std::shared_ptr<DormathSBusLink> aLink, const char* aJSON, const char* anID);

  bool IsRequest() const { return !mRequestID.IsEmpty(); }
  const yrCString& GetFunctionName() const { return mRequest.GetFunctionName(); }
  yrCString GetParameter(const char* aName) const { return mRequest.GetStringParameter(aName); }
  const yrJSONMessageBuilder& GetRequest() const { return mRequest; }
  // Filled by the owner before Done(); its function name is the request's.
  yrJSONMessageBuilder& GetResponse() { return mResponse; }

  // Answers a request with the response's JSON, then deletes this.
  void Done() override;

private:
  std::shared_ptr<DormathSBusLink> mLink;
  yrJSONMessageBuilder mRequest;
  yrCString mRequestID;
  yrJSONMessageBuilder mResponse;
};
