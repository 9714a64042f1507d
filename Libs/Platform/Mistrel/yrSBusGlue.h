// Helpers for a service's typed glue over the untyped service-bus calls: typed request callbacks, typed
// answers, typed state-change callbacks.
#pragma once

#include <stdint.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

#include "yrSBusManager.h"

namespace yrSBusGlue {

template <class Callback>
struct RequestContext {
  Callback mCallback;
  void* mUserData;
};

// The service bus's request callback for answers of Record; an answer of another template counts as a
// failure rather than a wrong cast.
template <class Record, class Callback>
void OnAnswer(yrSBusManager* aManager, const char* anInstance, bool afSucceeded, const char* aRequestID,
              void* aUserData, const yrSBusRecord* aResult) {
  std::unique_ptr<RequestContext<Callback>> theContext(static_cast<RequestContext<Callback>*>(aUserData));
  const Record* theResult = nullptr;
  if (aResult != nullptr && aResult->mTemplate == Record().mTemplate) theResult = static_cast<const Record*>(aResult);
  theContext->mCallback(aManager, anInstance, afSucceeded && theResult != nullptr, aRequestID,
                        theContext->mUserData, theResult);
}

// Sends a request whose answer is a Record; the callback runs once when an id is returned.
template <class Record, class Callback>
char* SendRequest(yrSBusManager* aManager, const char* aService, const char* anInstance, const char* anOperation,
                  const char* aText, const yrSBusRecord* aRecord, uint32_t aTimeOutMs, Callback aCallback,
                  void* aUserData) {
  if (aManager == nullptr || aCallback == nullptr) return nullptr;
  RequestContext<Callback>* theContext = new RequestContext<Callback>{aCallback, aUserData};
  char* theId = aManager->SendRequest(aService, anInstance, anOperation, aText, aRecord, aTimeOutMs,
                                      OnAnswer<Record, Callback>, theContext);
  if (theId == nullptr) delete theContext;
  return theId;
}

// Sends and frees the answer; an empty one when none is given.
template <class Record>
bool SendAnswer(yrSBusManager* aManager, const char* aRequestID, Record* aResult) {
  std::unique_ptr<Record> theResult(aResult != nullptr ? aResult : new Record());
  return aManager != nullptr && aManager->SendResponse(aRequestID, theResult.get());
}

// Typed state-change callbacks. Each (manager, instance, callback) gets one context for the life of the
// process, so a callback in flight on the engine thread never sees it freed; there are few such triples.
template <class Record, class Callback>
class StateFollowers {
public:
  static bool Register(yrSBusManager* aManager, const char* aService, const char* anInstance, Callback aCallback,
                       void* aUserData) {
    if (aManager == nullptr || aCallback == nullptr) return false;
    Context* theContext = Find(aManager, anInstance, aCallback);
    theContext->mUserData = aUserData;
    return aManager->RegisterToStateChange(aService, anInstance, OnChange, theContext);
  }
  static void Unregister(yrSBusManager* aManager, const char* aService, const char* anInstance, Callback aCallback) {
    if (aManager == nullptr || aCallback == nullptr) return;
    aManager->UnregisterToStateChange(aService, anInstance, OnChange, Find(aManager, anInstance, aCallback));
  }

private:
  struct Context {
    Callback mCallback;
    void* mUserData;
  };
  static Context* Find(yrSBusManager* aManager, const char* anInstance, Callback aCallback) {
    static std::mutex sLock;
    static std::map<std::tuple<yrSBusManager*, std::string, Callback>, std::unique_ptr<Context>> sContexts;
    std::lock_guard<std::mutex> theLock(sLock);
    auto& theContext = sContexts[std::make_tuple(aManager, std::string(anInstance != nullptr ? anInstance : ""),
                                                 aCallback)];
    if (!theContext) theContext.reset(new Context{aCallback, nullptr});
    return theContext.get();
  }
  static void OnChange(yrSBusManager* aManager, const char* anInstance, const yrSBusRecord* aState,
                       void* aUserData) {
    Context* theContext = static_cast<Context*>(aUserData);
    if (aState != nullptr && aState->mTemplate == Record().mTemplate)
      theContext->mCallback(aManager, anInstance, static_cast<const Record*>(aState), theContext->mUserData);
  }
};

}  // namespace yrSBusGlue
