// The generic half of GENA: SUBSCRIBE and UNSUBSCRIBE header checks, subscriber list removal, the
// NOTIFY request and its completion, event tags, initial-event bodies, the device's clock, and the
// registry that tells whether a device may still be touched from another thread.
//
// Locks: mEventLock (not re-entrant) is taken before a session lock, never after. GenericDevice_
// SendEventBody is called with mEventLock held and takes no lock; its completion takes it.
#pragma once

#include <stdint.h>
#include <sys/time.h>

#include "GenericDevice.h"

// Longest subscription granted, whatever the client asks for (one day).
#define kGenericDevice_MaxEventTimeOut 86400u
// Pause after a completed NOTIFY before the next one to the same subscriber.
#define kGenericDevice_EventSpacingMs 180u
// Pause between the SUBSCRIBE answer and the initial NOTIFY: a control point records the SID from the
// answer and drops a NOTIFY that arrives before it has.
#define kGenericDevice_InitialEventDelayMs 150u
// NOTIFYs in a row that may fail (no connection, no answer) before their subscriber is dropped: a control
// point that is gone would keep its place until its time ran out, which may be a day.
#define kGenericDevice_MaxFailedNotifies 3u
// Fixed bytes of a NOTIFY body around the event text (propertyset envelope and final CR LF).
#define kGenericDevice_NotifyBodyOverhead 139

// ---- requests (chain thread) ----

void GenericDevice_ProcessSUBSCRIBE(struct packetheader* aHeader, ILibWebServer_Session* aSession);
void GenericDevice_ProcessUNSUBSCRIBE(struct packetheader* aHeader, ILibWebServer_Session* aSession);
// The granted time-out of a TIMEOUT value (null: absent): 0 and *aSeconds, or -1 when the number is
// not readable. Never below aDefault, never above kGenericDevice_MaxEventTimeOut.
int GenericDevice_ParseTimeOut(const char* aValue, int aLength, uint32_t aDefault, uint32_t* aSeconds);

// ---- subscriber records (under mEventLock) ----

// Unlinks the record with exactly that SID, lowers *aCount and returns it (its list reference still
// held), or null.
SubscriberInfo* GenericDevice_RemoveSubscriberInfo(SubscriberInfo** aHead, uint32_t* aCount, const char* aSID,
                                                   int aSIDLength);
// Null: 412 "Invalid SID"; else releases the list's reference and answers 200 "OK".
void GenericDevice_SubscriberInfoRemovedResponse(ILibWebServer_Session* aSession, SubscriberInfo* aSubscriber);
// How many subscriptions to one service one client address may hold: a quarter of the limit, at least 2,
// so that a control point that subscribes again and again leaves places for the next one.
uint32_t GenericDevice_SubscriberShare(uint32_t aMaxSubscribers);
// Subscriptions in the list that came from that client address.
uint32_t GenericDevice_SubscribersFrom(const SubscriberInfo* aHead, uint32_t aClientAddress);
// Non-zero once the renew-by second has passed.
int GenericDevice_SubscriptionExpired(const SubscriberInfo* aSubscriber);
// Frees the record and its texts (its reference count must be 0).
void GenericDevice_DestructSubscriberInfo(SubscriberInfo* aSubscriber);

// ---- event delivery ----

// One NOTIFY of aBody to the subscriber (mEventLock held): advances its SEQ and takes a reference
// for the request.
void GenericDevice_SendEventBody(UPnPDeviceObject* aDevice, const char* aBody, int aLength,
                                 SubscriberInfo* aSubscriber);
// The web client's completion of a NOTIFY (chain thread). A subscriber still listed whose last
// kGenericDevice_MaxFailedNotifies NOTIFYs all failed is dropped (mUPnPExpireSubscriberInfo).
void GenericDevice_SendEventSink(ILibWebClient_RequestToken* aToken, int anInterrupted, struct packetheader* aHeader,
                                 char* aBody, int* aBeginPointer, int anEndPointer, int afDone, void* aSubscriber,
                                 void* aDevice, int* aPause);
// Writes the line of dropped subscribers held back once its second has passed, and lowers the chain's
// wait to when the next one is due (pre-select; takes mEventLock).
void GenericDevice_FlushEventLog(UPnPDeviceObject* aDevice, struct timeval* aBlockTime);
// 1 when the hook set lets events of that tag through (no hook set: 1).
int GenericDevice_SupportEvent(UPnPDeviceObject* aDevice, const char* anEventTag);
// Appends "name>value</name" to a malloc'd initial body (joined by the property separator) unless
// the tag is unsupported. aTag may be null (never gated).
void GenericDevice_AppendInitialEventValue(UPnPDeviceObject* aDevice, char** aBody, int* aLength,
                                           const char* anEventTag, const char* aName, const char* aValue);

// ---- time (monotonic; tests may inject their own clock in microseconds) ----

void GenericDevice_GetTime(struct timeval* aTime);
typedef uint64_t (*GenericDevice_ClockFn)(void);
void GenericDevice_SetClockForTest(GenericDevice_ClockFn aClock);  // null: the real clock
// aTime plus aMilliseconds.
void GenericDevice_AddTime(struct timeval* aTime, uint64_t aMilliseconds);
// Non-zero when a is earlier than b.
int GenericDevice_TimeBefore(const struct timeval* a, const struct timeval* b);

// ---- whether another thread may still use a device ----
//
// A device is live from its creation until the chain starts taking it down. A thread other than the
// chain's holds a GenericDevice_LiveGuard while it works on a device: the device then stays live (the
// chain's take-down waits) and is not being destroyed.
void GenericDevice_MarkAlive(UPnPDeviceObject* aDevice);
void GenericDevice_MarkDead(UPnPDeviceObject* aDevice);
class GenericDevice_LiveGuard {
public:
  explicit GenericDevice_LiveGuard(UPnPDeviceObject* aDevice);
  ~GenericDevice_LiveGuard();
  GenericDevice_LiveGuard(const GenericDevice_LiveGuard&) = delete;
  GenericDevice_LiveGuard& operator=(const GenericDevice_LiveGuard&) = delete;
  bool IsLive() const { return mfLive; }

private:
  bool mfLive;
};
