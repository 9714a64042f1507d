/*
 * Adapts a yrSBusManager to the interface the core uses. The core changes the MediaServerService
 * state between Lock and Unlock through a copy kept in the bus object. Events leave as newly made
 * EventService_Event records, and the completion of a request comes back through RequestDone,
 * which hands it to the caller's callback by way of a heap record. Null addresses, names, sender
 * IDs and JSON texts become "" on the way to the manager.
 */
#include "MSLServiceBus.h"

#include <stdlib.h>

#include "EventService.h"
#include "MediaServerService.h"
#include "yrLog.h"

namespace {

const int kLogModule = 10;

struct RequestRecord {
  DMSSBusRequestCallback mCallback;
  void* mUserData;
};

void RequestDone(yrSBusManager*, const char*, bool afSucceeded, const char*, void* aUserData,
                 const EventService_Result* aResult) {
  // Owning the record from the first line on frees it on the early return too, when the request
  // was made without a callback.
  std::unique_ptr<RequestRecord> theRecord(static_cast<RequestRecord*>(aUserData));
  if (theRecord->mCallback == nullptr) return;
  // A success without a result counts as unanswered, so the callback gets a text exactly when its
  // flag is true. The text lies inside aResult.
  const bool fAnswered = afSucceeded && aResult != nullptr;
  theRecord->mCallback(theRecord->mUserData, fAnswered, fAnswered ? aResult->mJSONResult.c_str() : nullptr);
}

EventService_Event* NewEvent(const char* aSenderID, const char* aJSON) {
  EventService_Event* theEvent = New_EventService_Event();
  theEvent->mSenderID = aSenderID != nullptr ? aSenderID : "";
  theEvent->mJSON = aJSON != nullptr ? aJSON : "";
  return theEvent;
}

}  // namespace

MSLServiceBus::MSLServiceBus() : mManager(new yrSBusManager()) {}

MSLServiceBus::~MSLServiceBus() { mManager->Shutdown(); }

void MSLServiceBus::SetRemoteStateCallback(DMSSBusRemoteStateCallback aCallback, void* aUserData) {
  mRemoteStateCallback = aCallback;
  mRemoteStateUserData = aUserData;
  // The fields are set before this registration, so a notification that comes at once already
  // finds the callback and its user data.
  mManager->SetRemoteStateCallback(&MSLServiceBus::sRemoteState, this);
}

void MSLServiceBus::sRemoteState(yrSBusManager*, const char* aState, bool afAdded, void* aUserData) {
  MSLServiceBus* theBus = static_cast<MSLServiceBus*>(aUserData);
  if (theBus->mRemoteStateCallback != nullptr)
    theBus->mRemoteStateCallback(theBus->mRemoteStateUserData, aState, afAdded);
}

void MSLServiceBus::ListenToEventService() {
  if (!EventService_ListenTo(mManager.get())) yrLogError(kLogModule, "MediaServer: cannot listen to the EventService\n");
}

DMSMediaServerServiceState* MSLServiceBus::LockMediaServerService(const char* anInstanceName) {
  MediaServerService* theState = Lock_MediaServerService(mManager.get(), anInstanceName != nullptr ? anInstanceName : "");
  if (theState == nullptr) return nullptr;
  // A non-null mLockedState also marks the view as handed out; Unlock checks it.
  mLockedState = theState;
  mLockedView.mWebServerPortNumber = theState->mWebServerPortNumber;
  mLockedView.mFriendlyName = theState->mFriendlyName;
  mLockedView.mFriendlyNameUnresolved = theState->mFriendlyNameUnresolved;
  return &mLockedView;
}

void MSLServiceBus::UnlockMediaServerService(DMSMediaServerServiceState* aState, bool afChanged) {
  // A foreign pointer or a second Unlock for the same Lock is ignored.
  if (aState != &mLockedView || mLockedState == nullptr) return;
  MediaServerService* theState = mLockedState;
  // Cleared while the state's lock is still held: once that is released, another thread's Lock may
  // already be storing its own state here.
  mLockedState = nullptr;
  theState->mWebServerPortNumber = mLockedView.mWebServerPortNumber;
  theState->mFriendlyName = mLockedView.mFriendlyName;
  theState->mFriendlyNameUnresolved = mLockedView.mFriendlyNameUnresolved;
  Unlock_MediaServerService(mManager.get(), theState, afChanged);
}

void MSLServiceBus::SendEvent(const char* anAddress, const char* aSenderID, const char* aJSON) {
  EventService_sendevent(mManager.get(), anAddress != nullptr ? anAddress : "", NewEvent(aSenderID, aJSON));
}

bool MSLServiceBus::RequestEvent(const char* anAddress, const char* aSenderID, const char* aJSON, uint32_t aTimeOutMs,
                                 DMSSBusRequestCallback aCallback, void* aUserData) {
  // Allocated before the request, because the completion needs it. Once the request is sent the
  // record belongs to RequestDone and is not touched here again.
  RequestRecord* theRecord = new RequestRecord{aCallback, aUserData};
  char* theID = EventService_requestevent(mManager.get(), anAddress != nullptr ? anAddress : "",
                                          NewEvent(aSenderID, aJSON), aTimeOutMs, &RequestDone, theRecord);
  if (theID == nullptr) {
    delete theRecord;  // not sent: no completion comes
    return false;
  }
  free(theID);
  return true;
}

void MSLServiceBus::Shutdown() { mManager->Shutdown(); }
