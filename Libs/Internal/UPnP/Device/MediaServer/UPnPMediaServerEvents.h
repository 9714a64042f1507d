// GENA of the MediaServer device: its eight evented services with their subscriber lists, new
// subscriptions, renewals and UNSUBSCRIBE, the initial event of each service, raising an event to the
// live subscribers of a service, and the backlog of kept events that the chain works off.
//
// Threads: requests, completions and the backlog run on the chain thread; UPnPSendEvent on whatever
// thread calls a state setter. mEventLock guards the lists, the records, the kept events and the
// stored values; it is taken before a session lock, never after.
#pragma once

#include <stdint.h>

#include "UPnPMediaServerDevice.h"

// One kept event: a copy of its body and the SIDs that still have to receive it.
struct UPnPEventBody {
  char* mBodyBuffer;
  int mBodyLength;
  const char* mEventName;  // a constant service name
  ILibLinkedList* mSIDList;  // owned SID copies, or null when none is left
};

// The evented services in their fixed order.
struct UPnPEventedService {
  const char* mServiceName;  // "MediaServer_ContentDirectory"
  const char* mEventRoute;   // "/MediaServer_ContentDirectory/event", after the description prefix
  const char* mShortName;    // "ContentDirectory": the disabled-service table's key
  SubscriberInfo* UPnPExtendedDeviceObject::*mHead;
  uint32_t UPnPExtendedDeviceObject::*mCount;
};
extern const UPnPEventedService kUPnPEventedServices[8];
// The service of that name (exact), or null.
const UPnPEventedService* UPnPEventedService_Find(const char* aServiceName);

// Fills the device's eventing callbacks (called at creation).
void UPnPMediaServer_InstallEventing(UPnPExtendedDeviceObject* aDevice);

// Requests (chain thread).
int UPnPSubscribeEvents(char* aPath, int aPathLength, uint32_t aTimeout, char* aCallback, int aCallbackLength,
                        ILibWebServer_Session* aSession);
int UPnPTryToSubscribe(UPnPExtendedDeviceObject* aDevice, const UPnPEventedService* aService, uint32_t aTimeout,
                       char* aCallback, int aCallbackLength, ILibWebServer_Session* aSession);
int UPnPRenewEvents(char* aPath, int aPathLength, char* aSID, int aSIDLength, uint32_t aTimeout,
                    ILibWebServer_Session* aSession);
void UPnPUnSubscribeEvents(struct packetheader* aHeader, ILibWebServer_Session* aSession, char* aSID, int aSIDLength);
// A NOTIFY completed holding the record's last reference (mEventLock held).
void UPnPExpireSubscriberInfo(UPnPDeviceObject* aDevice, SubscriberInfo* aSubscriber);

// Raises an event of one service; aBody (malloc'd) passes to this function. Any thread.
void UPnPSendEvent(UPnPDeviceObject* aDevice, char* aBody, int aLength, const char* aServiceName);
// 1 when the SID is done with the kept event, 0 to keep it (backlog pass, mEventLock held).
int UPnPSendBacklogEvent(UPnPDeviceObject* aDevice, void* anEvent, const char* aSID);

// Kept events (mEventLock held unless said otherwise).
UPnPEventBody* UPnPEventBody_New(UPnPDeviceObject* aDevice, const char* aBody, int aLength, const char* aName);
void UPnPEventBody_Delete(UPnPDeviceObject* aDevice, UPnPEventBody* anEvent);
void UPnPEventBody_AddRef(UPnPDeviceObject* aDevice, UPnPEventBody* anEvent, SubscriberInfo* aSubscriber);
int UPnPEventBody_SubscriberHasBacklog(UPnPDeviceObject* aDevice, const SubscriberInfo* aSubscriber);
int UPnPEventBody_HasBacklog(UPnPDeviceObject* aDevice);  // takes mEventLock itself
void UPnPEventBody_HandleBacklog(UPnPDeviceObject* aDevice);  // takes mEventLock itself
void UPnPEventBody_TearOff(UPnPDeviceObject* aDevice);  // take-down: no lock any more

// Initial event bodies from the stored values (mEventLock held); null and 0 when no property.
void UPnPGetInitialEventBody_MediaServer_BasicManagement(UPnPExtendedDeviceObject* aDevice, char** aBody, int* aLength);
void UPnPGetInitialEventBody_MediaServer_ConfigurationManagement(UPnPExtendedDeviceObject* aDevice, char** aBody,
                                                                 int* aLength);
void UPnPGetInitialEventBody_MediaServer_ConnectionManager(UPnPExtendedDeviceObject* aDevice, char** aBody,
                                                           int* aLength);
void UPnPGetInitialEventBody_MediaServer_ContentDirectory(UPnPExtendedDeviceObject* aDevice, char** aBody,
                                                          int* aLength);
void UPnPGetInitialEventBody_MediaServer_EnergyManagement(UPnPExtendedDeviceObject* aDevice, char** aBody,
                                                          int* aLength);
void UPnPGetInitialEventBody_MediaServer_ScheduledRecording(UPnPExtendedDeviceObject* aDevice, char** aBody,
                                                            int* aLength);
void UPnPGetInitialEventBody_MediaServer_X_MS_MediaReceiverRegistrar(UPnPExtendedDeviceObject* aDevice, char** aBody,
                                                                     int* aLength);
void UPnPGetInitialEventBody_MediaServer_X_ScheduledRecordingExt(UPnPExtendedDeviceObject* aDevice, char** aBody,
                                                                 int* aLength);
void UPnPGetInitialEventBody_MediaServer_X_ServiceManager(UPnPExtendedDeviceObject* aDevice, char** aBody,
                                                          int* aLength);
// The same for the evented service of that name.
void UPnPMediaServer_GetInitialEventBody(UPnPExtendedDeviceObject* aDevice, const char* aServiceName, char** aBody,
                                         int* aLength);
