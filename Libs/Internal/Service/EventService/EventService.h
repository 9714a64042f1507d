// The EventService of the service bus: events ("sendevent") and request-events ("requestevent")
// between the server and a manager, each an EventService_Event (sender and JSON); a request-event is
// answered with an EventService_Result. Both the server and the manager compile these functions in.
//
// Every sender takes over the record it is given. The request sender answers an allocated request id
// (free it with free()) or null when the request was not sent; the callback then runs exactly once.
#pragma once

#include <stdint.h>

#include "yrCString.h"
#include "yrSBusManager.h"

#define kEventService_Name "EventService"

struct EventService : yrSBusRecord {
  EventService();
};

struct EventService_Event : yrSBusRecord {
  EventService_Event();
  yrCString mSenderID;
  yrCString mJSON;
};

struct EventService_Result : yrSBusRecord {
  EventService_Result();
  yrCString mJSONResult;
};

extern const yrSBusTemplate kEventService_Template;
extern const yrSBusTemplate kEventService_Event_Template;
extern const yrSBusTemplate kEventService_Result_Template;

EventService_Event* New_EventService_Event();
EventService_Result* New_EventService_Result();

EventService* Lock_EventService(yrSBusManager* aManager, const char* anInstance);
void Unlock_EventService(yrSBusManager* aManager, EventService* aState, bool afPublish);

typedef void (*EventService_StateChangeCallback)(yrSBusManager* aManager, const char* anInstance,
                                                 const EventService* aState, void* aUserData);
bool EventService_RegisterToStateChange(yrSBusManager* aManager, const char* anInstance,
                                        EventService_StateChangeCallback aCallback, void* aUserData);
void EventService_UnregisterToStateChange(yrSBusManager* aManager, const char* anInstance,
                                          EventService_StateChangeCallback aCallback);
bool EventService_ListenTo(yrSBusManager* aManager);

// The owner's sinks; either may be null. The request sink answers with EventService_requestevent_SinkResponse.
struct EventService_Sinks {
  void (*sendevent)(yrSBusManager* aManager, const char* anInstance, const EventService_Event* anEvent,
                    void* aUserData);
  void (*requestevent)(yrSBusManager* aManager, const char* anInstance, const char* aRequestID,
                       const EventService_Event* anEvent, void* aUserData);
};
bool RegisterState_EventService(yrSBusManager* aManager, const char* anInstance, const EventService_Sinks* aSinks,
                                void* aUserData);

bool EventService_sendevent(yrSBusManager* aManager, const char* anInstance, EventService_Event* anEvent);

typedef void (*EventService_RequestCallback)(yrSBusManager* aManager, const char* anInstance, bool afSucceeded,
                                             const char* aRequestID, void* aUserData,
                                             const EventService_Result* aResult);
char* EventService_requestevent(yrSBusManager* aManager, const char* anInstance, EventService_Event* anEvent,
                                uint32_t aTimeOutMs, EventService_RequestCallback aCallback, void* aUserData);
bool EventService_requestevent_SinkResponse(yrSBusManager* aManager, const char* aRequestID,
                                            EventService_Result* aResult);
