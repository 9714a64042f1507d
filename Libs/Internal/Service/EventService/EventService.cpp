// Glue of the EventService: its records and typed wrappers of the service-bus calls.
#include "EventService.h"

#include <memory>
#include <mutex>
#include <vector>

#include "yrSBusGlue.h"

namespace {

// The fields of an event as its template describes them. The template takes the count with sizeof,
// so a new line here needs no other change to the count.
const yrSBusField kEventFields[] = {
    YR_SBUS_FIELD(EventService_Event, mSenderID, kyrSBusField_Text),
    YR_SBUS_FIELD(EventService_Event, mJSON, kyrSBusField_Text),
};
const yrSBusField kResultFields[] = {
    YR_SBUS_FIELD(EventService_Result, mJSONResult, kyrSBusField_Text),
};

// Gives each record type a plain function with the same signature, which its template stores as
// the way to create an empty record. T must derive from yrSBusRecord and have a default
// constructor.
template <class T>
yrSBusRecord* NewRecord() {
  return new T();
}

// What the bus gets as user data in place of the caller's own pointer. The sinks are held by
// value, so the caller's table may go away after registration; mUserData is only a pointer and
// must stay usable for as long as a sink can be called.
struct StateOwner {
  EventService_Sinks mSinks;
  void* mUserData;
};

// Sink tables handed to the service bus live as long as the process: the manager calls the sinks through
// them until it is deleted.
StateOwner* KeepOwner(const EventService_Sinks* aSinks, void* aUserData) {
  static std::mutex sLock;
  static std::vector<std::unique_ptr<StateOwner>> sOwners;
  std::lock_guard<std::mutex> theLock(sLock);
  // Each owner is allocated separately, so the pointer given to the bus stays good when the vector
  // grows and moves its elements. A null table becomes one with both sinks null, and then no sink
  // is installed.
  sOwners.emplace_back(new StateOwner{aSinks != nullptr ? *aSinks : EventService_Sinks{}, aUserData});
  return sOwners.back().get();
}

StateOwner* OwnerOf(void* aUserData) { return static_cast<StateOwner*>(aUserData); }

const EventService_Event* AsEvent(const yrSBusRecord* aRecord) {
  // The template's address serves as the type tag: the downcast happens only when the record was
  // built from exactly this template. Null and records of another type both answer null.
  return aRecord != nullptr && aRecord->mTemplate == &kEventService_Event_Template
             ? static_cast<const EventService_Event*>(aRecord)
             : nullptr;
}

// An event command without a usable event is dropped, since nobody waits for an answer. The sink
// pointer needs no test here because RegisterState_EventService installs this function only when
// the sink is set.
void sSendEvent(yrSBusManager* aManager, const char* anInstance, const char*, const yrSBusRecord* aRecord,
                void* aUserData) {
  const EventService_Event* theEvent = AsEvent(aRecord);
  if (theEvent != nullptr) OwnerOf(aUserData)->mSinks.sendevent(aManager, anInstance, theEvent, OwnerOf(aUserData)->mUserData);
}

void sRequestEvent(yrSBusManager* aManager, const char* anInstance, const char* aRequestID, const char*,
                   const yrSBusRecord* aRecord, void* aUserData) {
  // A request without an event is still handed on with an empty one, so that it gets its answer.
  const EventService_Event theEmpty;
  const EventService_Event* theEvent = AsEvent(aRecord);
  // The empty event lives on this function's stack, so the sink may use the event pointer only
  // during the call. The sink also needs the request id later, to answer with
  // EventService_requestevent_SinkResponse.
  OwnerOf(aUserData)->mSinks.requestevent(aManager, anInstance, aRequestID, theEvent != nullptr ? theEvent : &theEmpty,
                                          OwnerOf(aUserData)->mUserData);
}

typedef yrSBusGlue::StateFollowers<EventService, EventService_StateChangeCallback> Followers;

}  // namespace

// The state has no fields of its own, hence the null table and the count 0.
const yrSBusTemplate kEventService_Template = {"EventService", nullptr, 0, NewRecord<EventService>};
// There must be one object per record type, because type checks compare the address of the
// template and not its name.
const yrSBusTemplate kEventService_Event_Template = {"EventService_Event", kEventFields,
                                                     sizeof(kEventFields) / sizeof(kEventFields[0]),
                                                     NewRecord<EventService_Event>};
const yrSBusTemplate kEventService_Result_Template = {"EventService_Result", kResultFields,
                                                      sizeof(kResultFields) / sizeof(kResultFields[0]),
                                                      NewRecord<EventService_Result>};

// Each constructor passes on the address of its own template, which AsEvent and Lock_EventService
// later compare with mTemplate.
EventService::EventService() : yrSBusRecord(&kEventService_Template) {}
EventService_Event::EventService_Event() : yrSBusRecord(&kEventService_Event_Template) {}
EventService_Result::EventService_Result() : yrSBusRecord(&kEventService_Result_Template) {}

EventService_Event* New_EventService_Event() { return new EventService_Event(); }
EventService_Result* New_EventService_Result() { return new EventService_Result(); }

// A non-null answer must be given back with Unlock_EventService. After null there is nothing to
// unlock.
EventService* Lock_EventService(yrSBusManager* aManager, const char* anInstance) {
  if (aManager == nullptr) return nullptr;
  yrSBusRecord* theRecord = aManager->Lock(kEventService_Name, anInstance);
  if (theRecord != nullptr && theRecord->mTemplate != &kEventService_Template) {
    // A record of another type is released at once and unpublished; otherwise the lock would stay
    // held while the caller sees only null.
    aManager->Unlock(theRecord, false);
    return nullptr;
  }
  return static_cast<EventService*>(theRecord);
}

void Unlock_EventService(yrSBusManager* aManager, EventService* aState, bool afPublish) {
  if (aManager != nullptr && aState != nullptr) aManager->Unlock(aState, afPublish);
}

bool EventService_RegisterToStateChange(yrSBusManager* aManager, const char* anInstance,
                                        EventService_StateChangeCallback aCallback, void* aUserData) {
  return Followers::Register(aManager, kEventService_Name, anInstance, aCallback, aUserData);
}

void EventService_UnregisterToStateChange(yrSBusManager* aManager, const char* anInstance,
                                          EventService_StateChangeCallback aCallback) {
  // No user data is passed, so a registration is identified by manager, instance and callback
  // alone.
  Followers::Unregister(aManager, kEventService_Name, anInstance, aCallback);
}

bool EventService_ListenTo(yrSBusManager* aManager) {
  if (aManager == nullptr) return false;
  // The types are made known before listening starts, so that states, events and results arriving
  // afterwards can be decoded.
  aManager->RegisterTemplate(&kEventService_Template);
  aManager->RegisterTemplate(&kEventService_Event_Template);
  aManager->RegisterTemplate(&kEventService_Result_Template);
  return aManager->ListenTo(kEventService_Name);
}

bool RegisterState_EventService(yrSBusManager* aManager, const char* anInstance, const EventService_Sinks* aSinks,
                                void* aUserData) {
  if (aManager == nullptr) return false;
  // The owner decodes the events its sinks receive.
  aManager->RegisterTemplate(&kEventService_Event_Template);
  StateOwner* theOwner = KeepOwner(aSinks, aUserData);
  // One slot per member of EventService_Sinks; a further sink needs a larger array here.
  yrSBusSink theSinks[2];
  size_t theCount = 0;
  // A sink entry has a name and two handler places: the first for commands, the second for
  // requests. Only sinks that are set get an entry, so the used entries stay contiguous and
  // theCount is their number.
  if (theOwner->mSinks.sendevent != nullptr) theSinks[theCount++] = yrSBusSink{"sendevent", sSendEvent, nullptr};
  if (theOwner->mSinks.requestevent != nullptr)
    theSinks[theCount++] = yrSBusSink{"requestevent", nullptr, sRequestEvent};
  return aManager->RegisterState(kEventService_Name, anInstance, &kEventService_Template, theSinks, theCount,
                                 theOwner);
}

bool EventService_sendevent(yrSBusManager* aManager, const char* anInstance, EventService_Event* anEvent) {
  // Ownership is taken before anything is tested, so the event is freed on every path, including a
  // null manager or a failed send.
  std::unique_ptr<EventService_Event> theEvent(anEvent);
  return aManager != nullptr && theEvent &&
         aManager->ExecuteCommand(kEventService_Name, anInstance, "sendevent", nullptr, theEvent.get());
}

char* EventService_requestevent(yrSBusManager* aManager, const char* anInstance, EventService_Event* anEvent,
                                uint32_t aTimeOutMs, EventService_RequestCallback aCallback, void* aUserData) {
  std::unique_ptr<EventService_Event> theEvent(anEvent);
  if (!theEvent) return nullptr;
  // The template argument fixes the record type of the answer, which has to match the result
  // parameter of EventService_RequestCallback. The event is freed when this function returns,
  // whether or not a request id comes back.
  return yrSBusGlue::SendRequest<EventService_Result>(aManager, kEventService_Name, anInstance, "requestevent",
                                                      nullptr, theEvent.get(), aTimeOutMs, aCallback, aUserData);
}

bool EventService_requestevent_SinkResponse(yrSBusManager* aManager, const char* aRequestID,
                                            EventService_Result* aResult) {
  // aRequestID is the one the request sink received; it ties the result to the waiting request.
  // The record is handed straight on, so the caller must not use it afterwards.
  return yrSBusGlue::SendAnswer(aManager, aRequestID, aResult);
}
