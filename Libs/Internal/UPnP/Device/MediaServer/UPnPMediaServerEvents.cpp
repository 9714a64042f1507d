/*
 * Keeps track of who is subscribed to the media server's evented services and gets state changes
 * to them. A subscription request is matched to a service by its path, linked into that service's
 * list and answered, and the current values follow as an initial event. UPnPSendEvent then sends a
 * change at once to subscribers that are ready and keeps one shared copy for the rest, which the
 * backlog pass retries. Request handlers, UPnPSendEvent and the backlog pass hold mEventLock
 * around the lists and kept events; the helpers, the expiry hook and the tear-down take no lock
 * themselves.
 */
#include "UPnPMediaServerEvents.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "GenericDeviceEvents.h"
#include "GenericDeviceSession.h"
#include "UPnPMediaServerState.h"
#include "UPnPUtil.h"
#include "yrCString.h"
#include "yrLog.h"
#include "yrSemaphore.h"

#define EventLogError(...) yrLogError(kGenericDeviceLogModule, __VA_ARGS__)
#define EventLogDebug(...) yrLogDebug(kGenericDeviceLogModule, __VA_ARGS__)

// Builds one table row from a service name. SERVICE(ContentDirectory) gives
// "MediaServer_ContentDirectory", the route "/MediaServer_ContentDirectory/event", the short name
// "ContentDirectory" and member pointers to that service's list head and count, so one piece of
// code can work on whichever list is meant.
#define SERVICE(name)                                                                          \
  {"MediaServer_" #name, "/MediaServer_" #name "/event", #name,                                \
   &UPnPExtendedDeviceObject::mHeadSubscriberPtr_MediaServer_##name,                          \
   &UPnPExtendedDeviceObject::mNumberOfSubscribers_MediaServer_##name}

// Pending initial events point at these rows and kept events point at their names, so both must
// stay at a fixed address for as long as the device runs.
const UPnPEventedService kUPnPEventedServices[8] = {
    SERVICE(BasicManagement),  SERVICE(ConfigurationManagement), SERVICE(ConnectionManager),
    SERVICE(ContentDirectory), SERVICE(EnergyManagement),        SERVICE(ScheduledRecording),
    SERVICE(X_MS_MediaReceiverRegistrar), SERVICE(X_ServiceManager),
};
#undef SERVICE

namespace {

// The cast is unchecked: it holds only because the device was created as the extended record.
UPnPExtendedDeviceObject* Extended(UPnPDeviceObject* aDevice) { return static_cast<UPnPExtendedDeviceObject*>(aDevice); }

// 200 "OK" with the SID and the granted time-out (call under the session lock).
void AnswerSubscription(ILibWebServer_Session* aSession, const char* aSID, int aSIDLength, uint32_t aTimeout) {
  struct packetheader* theHeader = ILibHTTP_CreateResponsePacketHeader(aSession, 200, "OK", 0, 1);
  ILibAddHeader(theHeader, "SID", 3, aSID, aSIDLength);
  // A granted time of 1800 goes out as "Second-1800".
  const yrCString theTimeOut = yrCString::MakeFormat("Second-%lu", (unsigned long)aTimeout);
  ILibAddHeader(theHeader, "TIMEOUT", 7, theTimeOut.c_str(), (int)theTimeOut.GetLength());
  ILibWebServer_StreamHeader(aSession, theHeader, 1);
}

// The first enabled service whose event route the path names.
const UPnPEventedService* ServiceOfPath(UPnPDeviceObject* aDevice, const char* aPath, int aPathLength) {
  // A matching route is not enough: a disabled service is passed over, so requests for it are
  // refused just like those for an unknown path.
  for (const UPnPEventedService& theService : kUPnPEventedServices)
    if (GenericDevice_PathIs(aDevice, aPath, aPathLength, theService.mEventRoute) &&
        GenericDevice_HasService(aDevice, theService.mShortName))
      return &theService;
  return nullptr;
}

// Call it under the event lock, and use the result only while that lock is held, since the
// subscriber may be released afterwards. Lengths are compared first, so a SID that is merely a
// prefix of another does not match.
SubscriberInfo* FindSubscriber(SubscriberInfo* aHead, const char* aSID) {
  const size_t theLength = strlen(aSID);
  for (SubscriberInfo* theInfo = aHead; theInfo != nullptr; theInfo = theInfo->mNext)
    if (theInfo->mSIDLength == theLength && memcmp(theInfo->mSID, aSID, theLength) == 0) return theInfo;
  return nullptr;
}

// Unlinks the subscribers of one service whose time has run out and lowers its count; the caller
// holds the event lock.
void Purge(UPnPExtendedDeviceObject* aDevice, const UPnPEventedService& aService) {
  SubscriberInfo*& theHead = aDevice->*aService.mHead;
  uint32_t& theCount = aDevice->*aService.mCount;
  for (SubscriberInfo* theInfo = theHead; theInfo != nullptr;) {
    // The successor is read first, because releasing the subscriber may free the node that holds
    // the link.
    SubscriberInfo* theNext = theInfo->mNext;
    if (GenericDevice_SubscriptionExpired(theInfo)) {
      SubscriberInfo* theRemoved =
          GenericDevice_RemoveSubscriberInfo(&theHead, &theCount, theInfo->mSID, (int)theInfo->mSIDLength);
      GenericDevice_ReleaseSubscriberInfo(theRemoved);
    }
    theInfo = theNext;
  }
}

// Joins the current values of the service's variables into one event body, which the caller must
// free. Variables without an initial value are left out, and if none remains the body stays null
// with length 0. Call it under the event lock so that the values belong together.
void InitialBody(UPnPExtendedDeviceObject* aDevice, const char* aServiceName, char** aBody, int* aLength) {
  *aBody = nullptr;
  *aLength = 0;
  for (const UPnPStateVariable& theVariable : kUPnPStateVariables)
    if (theVariable.mInitialValue != nullptr && strcmp(theVariable.mServiceName, aServiceName) == 0)
      GenericDevice_AppendInitialEventValue(aDevice, aBody, aLength, theVariable.mEventTag, theVariable.mName,
                                            aDevice->*theVariable.mInitialValue);
}

// An initial event waiting on the chain's timer for its subscriber.
struct InitialEvent {
  UPnPExtendedDeviceObject* mDevice;
  const UPnPEventedService* mService;
  // A copy of the SID rather than a pointer to the subscriber, which may be freed before the timer
  // fires. The event is matched to its subscriber again by this text.
  std::string mSID;
  // Owned by this record and freed in DropInitialEvent.
  char* mBody;
  int mLength;
};

// Given to the timer as the clean-up for an event that never fires; SendInitialEvent calls it
// itself once it has run.
void DropInitialEvent(void* anEvent) {
  InitialEvent* theEvent = static_cast<InitialEvent*>(anEvent);
  free(theEvent->mBody);
  delete theEvent;
}

// Chain thread. The subscriber may have gone meanwhile (unsubscribed or expired): then nothing leaves.
void SendInitialEvent(void* anEvent) {
  InitialEvent* theEvent = static_cast<InitialEvent*>(anEvent);
  UPnPExtendedDeviceObject* theDevice = theEvent->mDevice;
  theDevice->mEventLock->Take();
  SubscriberInfo* theInfo = FindSubscriber(theDevice->*theEvent->mService->mHead, theEvent->mSID.c_str());
  // A sequence number still at its starting 0 shows that this subscriber has had no event yet, so
  // the initial one is still due.
  if (theInfo != nullptr && theInfo->mSEQ == 0)
    GenericDevice_SendEventBody(theDevice, theEvent->mBody, theEvent->mLength, theInfo);
  theDevice->mEventLock->Give();
  DropInitialEvent(theEvent);
}

int HasBacklog(UPnPDeviceObject* aDevice) { return UPnPEventBody_HasBacklog(aDevice); }

void PreDestroy(void* aDevice) { GenericDevice_MarkDead(static_cast<UPnPDeviceObject*>(aDevice)); }

}  // namespace

// Expects the full name, such as "MediaServer_ContentDirectory"; the short name "ContentDirectory"
// finds nothing. A null or unknown name gives null, which callers must check.
const UPnPEventedService* UPnPEventedService_Find(const char* aServiceName) {
  if (aServiceName == nullptr) return nullptr;
  for (const UPnPEventedService& theService : kUPnPEventedServices)
    if (strcmp(theService.mServiceName, aServiceName) == 0) return &theService;
  return nullptr;
}

// Must run before the chain starts serving the device, since requests, event retries and the
// tear-down reach this code only through these pointers.
void UPnPMediaServer_InstallEventing(UPnPExtendedDeviceObject* aDevice) {
  aDevice->mUPnPSubscribeEvents = UPnPSubscribeEvents;
  aDevice->mUPnPUnSubscribeEvents = UPnPUnSubscribeEvents;
  aDevice->mUPnPRenewEvents = UPnPRenewEvents;
  aDevice->mUPnPExpireSubscriberInfo = UPnPExpireSubscriberInfo;
  aDevice->mSendBacklogEvent = UPnPSendBacklogEvent;
  aDevice->mUPnPProcessSUBSCRIBE = GenericDevice_ProcessSUBSCRIBE;
  aDevice->mUPnPProcessUNSUBSCRIBE = GenericDevice_ProcessUNSUBSCRIBE;
  aDevice->mUPnPHasEventBacklog = HasBacklog;
  aDevice->mUPnPHandleEventBacklog = UPnPEventBody_HandleBacklog;
  aDevice->mUPnPTearOffEventBacklog = UPnPEventBody_TearOff;
  // Setters on other threads stop before the chain takes anything of the device down.
  aDevice->mChain.mPreDestroy = PreDestroy;
}

// ---- initial events ----

#define INITIAL_BODY(name)                                                                                     \
  void UPnPGetInitialEventBody_MediaServer_##name(UPnPExtendedDeviceObject* aDevice, char** aBody, int* aLength) { \
    InitialBody(aDevice, "MediaServer_" #name, aBody, aLength);                                                \
  }
// Each use defines one named function; the first is
// UPnPGetInitialEventBody_MediaServer_BasicManagement, which asks InitialBody for
// "MediaServer_BasicManagement".
INITIAL_BODY(BasicManagement)
INITIAL_BODY(ConfigurationManagement)
INITIAL_BODY(ConnectionManager)
INITIAL_BODY(ContentDirectory)
INITIAL_BODY(EnergyManagement)
INITIAL_BODY(ScheduledRecording)
INITIAL_BODY(X_MS_MediaReceiverRegistrar)
INITIAL_BODY(X_ScheduledRecordingExt)
INITIAL_BODY(X_ServiceManager)
#undef INITIAL_BODY

void UPnPMediaServer_GetInitialEventBody(UPnPExtendedDeviceObject* aDevice, const char* aServiceName, char** aBody,
                                         int* aLength) {
  InitialBody(aDevice, aServiceName, aBody, aLength);
}

// ---- requests ----

int UPnPSubscribeEvents(char* aPath, int aPathLength, uint32_t aTimeout, char* aCallback, int aCallbackLength,
                        ILibWebServer_Session* aSession) {
  UPnPExtendedDeviceObject* theDevice = Extended(GenericDevice_GetDeviceOfSession(aSession));
  const UPnPEventedService* theService = ServiceOfPath(theDevice, aPath, aPathLength);
  if (theService == nullptr) {
    GenericDevice_HeaderOnly(aSession, 412, "Invalid Service Name");
    return 0;
  }
  return UPnPTryToSubscribe(theDevice, theService, aTimeout, aCallback, aCallbackLength, aSession);
}

// Returns 1 once the subscriber is linked and 0 when it is refused. The event lock is held from
// the limit check to the end, so no event can slip in between linking the subscriber and marking
// it busy with its initial event. Every early return must give the lock back.
int UPnPTryToSubscribe(UPnPExtendedDeviceObject* aDevice, const UPnPEventedService* aService, uint32_t aTimeout,
                       char* aCallback, int aCallbackLength, ILibWebServer_Session* aSession) {
  aDevice->mEventLock->Take();
  SubscriberInfo*& theHead = aDevice->*aService->mHead;
  uint32_t& theCount = aDevice->*aService->mCount;
  // Expired subscribers go first, so that they take up no place in the two limits below.
  if (theHead != nullptr) Purge(aDevice, *aService);
  // Shares go by the address the request came from: a CALLBACK may name any host of the network.
  const uint32_t theClient = GenericDevice_GetRemoteInterfaceToHost(aSession);
  // Two limits apply: the total for the service, and the share one client address may hold of it.
  // With a share of 4, a client that already has 4 subscriptions is refused a fifth even if the
  // service has room.
  const uint32_t theShare = GenericDevice_SubscriberShare(aDevice->mMaxEventSubscribers);
  if (theCount >= aDevice->mMaxEventSubscribers || GenericDevice_SubscribersFrom(theHead, theClient) >= theShare) {
    GenericDevice_HeaderOnly(aSession, 412, "Too Many Subscribers");
    aDevice->mEventLock->Give();
    return 0;
  }

  SubscriberInfo* theInfo = GenericDevice_NewSubscriberInfo();
  char* theUUID = UPnPUtil_NewUUID();
  theInfo->mSID = strdup(yrCString::MakeFormat("uuid:%s", theUUID != nullptr ? theUUID : "").c_str());
  free(theUUID);
  // On failure the subscriber is neither linked nor counted yet, so it is destroyed directly and
  // the list needs no repair.
  if (!GenericDevice_GetCallbackURL(aSession, theInfo, aCallback, aCallbackLength)) {
    theInfo->mRefCount = 0;
    GenericDevice_DestructSubscriberInfo(theInfo);
    aDevice->mEventLock->Give();
    return 0;
  }
  // This one reference stands for the subscriber's place in the list.
  theInfo->mRefCount = 1;
  theInfo->mClientAddress = theClient;
  theInfo->mSIDLength = (uint32_t)strlen(theInfo->mSID);
  theInfo->mSEQ = 0;
  theInfo->mfEventingInProgress = 0;
  // Due from now on, so the first event is not held back by the spacing between events.
  GenericDevice_GetTime(&theInfo->mNextEventTime);
  theInfo->mRenewByTime = theInfo->mNextEventTime;
  // The time-out is in seconds and the deadline is moved in milliseconds. The product is widened
  // to 64 bits because anything above 4294967 seconds would overflow 32 bits.
  GenericDevice_AddTime(&theInfo->mRenewByTime, (uint64_t)aTimeout * 1000u);
  // New subscribers go to the front. The head must have no predecessor, because
  // UPnPExpireSubscriberInfo walks back to it to find out which list a subscriber is in.
  theInfo->mPrevious = nullptr;
  theInfo->mNext = theHead;
  if (theHead != nullptr) theHead->mPrevious = theInfo;
  theHead = theInfo;
  ++theCount;

  char* theBody = nullptr;
  int theLength = 0;
  InitialBody(aDevice, aService->mServiceName, &theBody, &theLength);
  if (theBody != nullptr) {
    {
      // The session lock is taken inside the event lock, here and in UPnPRenewEvents. Code that
      // took them the other way round could deadlock with these two. The answer leaves before the
      // initial event is queued or sent, so the client can learn its SID first.
      GenericDeviceSessionLock theLock(aSession);
      AnswerSubscription(aSession, theInfo->mSID, (int)theInfo->mSIDLength, aTimeout);
    }
    // In progress from now on, so that later events wait in the backlog behind the initial one.
    theInfo->mfEventingInProgress = 1;
    if (aDevice->mDeviceLifeTime != nullptr) {
      // From here the timer's record owns the body, so it is not freed on this path; without a
      // timer queue it is sent at once and freed below.
      ILibLifeTime_AddEx(aDevice->mDeviceLifeTime, new InitialEvent{aDevice, aService, theInfo->mSID, theBody, theLength},
                         kGenericDevice_InitialEventDelayMs, SendInitialEvent, DropInitialEvent);
    } else {
      GenericDevice_SendEventBody(aDevice, theBody, theLength, theInfo);
      free(theBody);
    }
  }
  aDevice->mEventLock->Give();
  return 1;
}

// Returns 1 when the subscription was extended and 0 when it was refused. The sequence number and
// the pending events are left as they are.
int UPnPRenewEvents(char* aPath, int aPathLength, char* aSID, int aSIDLength, uint32_t aTimeout,
                    ILibWebServer_Session* aSession) {
  UPnPExtendedDeviceObject* theDevice = Extended(GenericDevice_GetDeviceOfSession(aSession));
  // The SID comes with a length, so it is copied into a terminated string for the search. A length
  // of zero or less gives an empty text, which matches no subscriber because their SIDs start with
  // "uuid:".
  const std::string theSID(aSID, aSIDLength > 0 ? (size_t)aSIDLength : 0);
  const UPnPEventedService* theService = ServiceOfPath(theDevice, aPath, aPathLength);
  theDevice->mEventLock->Take();
  SubscriberInfo* theInfo = theService != nullptr ? FindSubscriber(theDevice->*theService->mHead, theSID.c_str()) : nullptr;
  int theResult = 0;
  {
    GenericDeviceSessionLock theLock(aSession);
    // A subscriber past its time may still be in the list, as it is purged only on a later
    // subscription. It is refused like a missing one and cannot be revived.
    if (theInfo == nullptr || GenericDevice_SubscriptionExpired(theInfo)) {
      ILibWebServerSession_HeaderResponse(aSession, 412, "Precondition Failed (No subscription)", 0);
    } else {
      // The new time counts from now and is not added to what was left: renewing for 300 seconds,
      // 200 seconds into a subscription of 1800, makes it end at 500.
      GenericDevice_GetTime(&theInfo->mRenewByTime);
      GenericDevice_AddTime(&theInfo->mRenewByTime, (uint64_t)aTimeout * 1000u);
      AnswerSubscription(aSession, theSID.data(), (int)theSID.size(), aTimeout);
      theResult = 1;
    }
  }
  theDevice->mEventLock->Give();
  return theResult;
}

// The service is found from the request's path and only that service's list is searched, so a SID
// sent to another service's route removes nothing.
void UPnPUnSubscribeEvents(struct packetheader* aHeader, ILibWebServer_Session* aSession, char* aSID, int aSIDLength) {
  UPnPExtendedDeviceObject* theDevice = Extended(GenericDevice_GetDeviceOfSession(aSession));
  theDevice->mEventLock->Take();
  const UPnPEventedService* theService = ServiceOfPath(theDevice, aHeader->DirectiveObj, aHeader->DirectiveObjLength);
  if (theService == nullptr) {
    GenericDevice_HeaderOnly(aSession, 412, "Invalid SID");
  } else {
    SubscriberInfo* theRemoved = GenericDevice_RemoveSubscriberInfo(&(theDevice->*theService->mHead),
                                                                    &(theDevice->*theService->mCount), aSID, aSIDLength);
    GenericDevice_SubscriberInfoRemovedResponse(aSession, theRemoved);
  }
  theDevice->mEventLock->Give();
}

// Unlinks the subscriber if it is still in a list, then drops one reference whether it was or not.
// It takes no lock itself. After the call the subscriber may have been freed.
void UPnPExpireSubscriberInfo(UPnPDeviceObject* aDevice, SubscriberInfo* aSubscriber) {
  UPnPExtendedDeviceObject* theDevice = Extended(aDevice);
  SubscriberInfo* theFirst = aSubscriber;
  while (theFirst->mPrevious != nullptr) theFirst = theFirst->mPrevious;
  bool theFound = false;
  for (const UPnPEventedService& theService : kUPnPEventedServices) {
    SubscriberInfo*& theHead = theDevice->*theService.mHead;
    // A subscriber does not record its service, so its list is recognised by comparing the first
    // node of its chain with each head.
    if (theHead != theFirst) continue;
    theFound = true;
    uint32_t& theCount = theDevice->*theService.mCount;
    if (theCount > 0) --theCount;
    if (aSubscriber->mPrevious != nullptr)
      aSubscriber->mPrevious->mNext = aSubscriber->mNext;
    else
      theHead = aSubscriber->mNext;
    if (aSubscriber->mNext != nullptr) aSubscriber->mNext->mPrevious = aSubscriber->mPrevious;
    // With both links cleared, a later call for the same subscriber matches no head and only drops
    // its reference.
    aSubscriber->mNext = aSubscriber->mPrevious = nullptr;
    break;
  }
  // The usual case: the subscriber left while its last NOTIFY was on its way.
  if (!theFound) EventLogDebug("Trying to remove an unlinked event %s\n", aSubscriber->mSID);
  if (aSubscriber->mRefCount > 0) {
    if (--aSubscriber->mRefCount == 0) GenericDevice_DestructSubscriberInfo(aSubscriber);
  } else {
    EventLogError("Big problem in ref counting\n");
  }
}

// ---- raising events ----

void UPnPSendEvent(UPnPDeviceObject* aDevice, char* aBody, int aLength, const char* aServiceName) {
  UPnPExtendedDeviceObject* theDevice = Extended(aDevice);
  const UPnPEventedService* theService = UPnPEventedService_Find(aServiceName);
  theDevice->mEventLock->Take();
  if (theService != nullptr) {
    struct timeval theNow;
    GenericDevice_GetTime(&theNow);
    UPnPEventBody* theKept = nullptr;
    for (SubscriberInfo* theInfo = theDevice->*theService->mHead; theInfo != nullptr; theInfo = theInfo->mNext) {
      if (GenericDevice_SubscriptionExpired(theInfo)) continue;
      // An event goes out at once only if nothing older is waiting for this subscriber, no event
      // is on its way to it and its next allowed time has come. Without the backlog test a new
      // event could overtake a kept one.
      if (!UPnPEventBody_SubscriberHasBacklog(aDevice, theInfo) && !theInfo->mfEventingInProgress &&
          GenericDevice_TimeBefore(&theInfo->mNextEventTime, &theNow)) {
        theInfo->mfEventingInProgress = 1;
        GenericDevice_SendEventBody(aDevice, aBody, aLength, theInfo);
      } else {
        // The copy is made for the first subscriber that has to wait and shared by the others.
        // With one ready and two busy subscribers, one event is sent and one copy is kept with two
        // SIDs.
        if (theKept == nullptr) theKept = UPnPEventBody_New(aDevice, aBody, aLength, theService->mServiceName);
        UPnPEventBody_AddRef(aDevice, theKept, theInfo);
      }
    }
  }
  free(aBody);
  theDevice->mEventLock->Give();
}

// Returns 1 when the entry is finished with, either sent or pointless because the service or
// subscriber is gone, and 0 when it must be tried again. UPnPEventBody_HandleBacklog calls it with
// the event lock held, so it must not take the lock itself.
int UPnPSendBacklogEvent(UPnPDeviceObject* aDevice, void* anEvent, const char* aSID) {
  UPnPExtendedDeviceObject* theDevice = Extended(aDevice);
  UPnPEventBody* theEvent = static_cast<UPnPEventBody*>(anEvent);
  const UPnPEventedService* theService = UPnPEventedService_Find(theEvent->mEventName);
  if (theService == nullptr) return 1;
  struct timeval theNow;
  GenericDevice_GetTime(&theNow);
  SubscriberInfo* theInfo = FindSubscriber(theDevice->*theService->mHead, aSID);
  if (theInfo == nullptr || GenericDevice_SubscriptionExpired(theInfo)) return 1;
  // The same readiness test as in UPnPSendEvent, but without the backlog check: the event being
  // retried is itself in the backlog, so that check would always hold it back.
  if (!theInfo->mfEventingInProgress && GenericDevice_TimeBefore(&theInfo->mNextEventTime, &theNow)) {
    theInfo->mfEventingInProgress = 1;
    GenericDevice_SendEventBody(aDevice, theEvent->mBodyBuffer, theEvent->mBodyLength, theInfo);
    return 1;
  }
  return 0;
}

// ---- kept events ----

UPnPEventBody* UPnPEventBody_New(UPnPDeviceObject* aDevice, const char* aBody, int aLength, const char* aName) {
  // Zeroed memory leaves the SID list null until UPnPEventBody_AddRef makes one.
  UPnPEventBody* theEvent = static_cast<UPnPEventBody*>(calloc(1, sizeof(UPnPEventBody)));
  const size_t theLength = aLength > 0 ? (size_t)aLength : 0;
  // One byte more than the body for the closing zero, which the stored length leaves out: 5 bytes
  // of text take 6.
  theEvent->mBodyBuffer = static_cast<char*>(malloc(theLength + 1));
  if (theLength > 0) memcpy(theEvent->mBodyBuffer, aBody, theLength);
  theEvent->mBodyBuffer[theLength] = '\0';
  theEvent->mBodyLength = (int)theLength;
  // Not copied, so the name must outlive the event, and UPnPEventBody_Delete does not free it.
  theEvent->mEventName = aName;
  // Adding at the tail keeps the oldest event first, the order in which the backlog is sent.
  ILibLinkedList_AddTail(aDevice->mEventList, theEvent);
  return theEvent;
}

void UPnPEventBody_Delete(UPnPDeviceObject* aDevice, UPnPEventBody* anEvent) {
  if (anEvent == nullptr) return;
  // A null device means the event stays in the device's list; UPnPEventBody_TearOff uses this
  // while it is still walking that list.
  if (aDevice != nullptr) ILibLinkedList_RemoveData(aDevice->mEventList, anEvent);
  if (anEvent->mSIDList != nullptr) {
    for (ILibLinkedListNode* theNode = ILibLinkedList_GetNode_Head(anEvent->mSIDList); theNode != nullptr;
         theNode = ILibLinkedList_GetNextNode(theNode))
      free(ILibLinkedList_GetDataFromNode(theNode));
    ILibLinkedList_Destroy(anEvent->mSIDList);
  }
  free(anEvent->mBodyBuffer);
  free(anEvent);
}

void UPnPEventBody_AddRef(UPnPDeviceObject* aDevice, UPnPEventBody* anEvent, SubscriberInfo* aSubscriber) {
  if (anEvent->mSIDList == nullptr) anEvent->mSIDList = ILibLinkedList_Create();
  // The text is copied because the subscriber may be freed before the kept event is sent.
  ILibLinkedList_AddTail(anEvent->mSIDList, strdup(aSubscriber->mSID));
  // The pre-select shortens the chain's wait while events are kept.
  ILibForceUnBlockChain(aDevice->mChain.mBaseChain);
}

int UPnPEventBody_SubscriberHasBacklog(UPnPDeviceObject* aDevice, const SubscriberInfo* aSubscriber) {
  for (ILibLinkedListNode* theNode = ILibLinkedList_GetNode_Head(aDevice->mEventList); theNode != nullptr;
       theNode = ILibLinkedList_GetNextNode(theNode)) {
    UPnPEventBody* theEvent = static_cast<UPnPEventBody*>(ILibLinkedList_GetDataFromNode(theNode));
    if (theEvent->mSIDList == nullptr) continue;
    for (ILibLinkedListNode* theSID = ILibLinkedList_GetNode_Head(theEvent->mSIDList); theSID != nullptr;
         theSID = ILibLinkedList_GetNextNode(theSID))
      if (strcmp(static_cast<const char*>(ILibLinkedList_GetDataFromNode(theSID)), aSubscriber->mSID) == 0) return 1;
  }
  return 0;
}

// The result counts kept events, not waiting subscribers: one event kept for three of them counts
// as 1.
int UPnPEventBody_HasBacklog(UPnPDeviceObject* aDevice) {
  if (aDevice->mEventLock == nullptr) return 0;
  aDevice->mEventLock->Take();
  const int theCount = ILibLinkedList_GetCount(aDevice->mEventList);
  aDevice->mEventLock->Give();
  return theCount;
}

void UPnPEventBody_HandleBacklog(UPnPDeviceObject* aDevice) {
  if (aDevice->mEventLock == nullptr) return;
  aDevice->mEventLock->Take();
  ILibLinkedListNode* theNode = ILibLinkedList_GetNode_Head(aDevice->mEventList);
  while (theNode != nullptr) {
    UPnPEventBody* theEvent = static_cast<UPnPEventBody*>(ILibLinkedList_GetDataFromNode(theNode));
    // Moved on before the event is handled, because deleting the event takes its node out of the
    // list.
    theNode = ILibLinkedList_GetNextNode(theNode);
    if (theEvent->mSIDList != nullptr) {
      ILibLinkedListNode* theSID = ILibLinkedList_GetNode_Head(theEvent->mSIDList);
      while (theSID != nullptr) {
        char* theText = static_cast<char*>(ILibLinkedList_GetDataFromNode(theSID));
        // Events are tried oldest first. Sending one marks its subscriber busy, so while that mark
        // stands, the subscriber's later events stay kept and in order.
        if (aDevice->mSendBacklogEvent(aDevice, theEvent, theText) == 1) {
          // The removal returns the node to go on with, so the walk does not touch the removed
          // one.
          theSID = ILibLinkedList_Remove(theSID);
          free(theText);
        } else {
          theSID = ILibLinkedList_GetNextNode(theSID);
        }
      }
      if (ILibLinkedList_GetCount(theEvent->mSIDList) == 0) {
        ILibLinkedList_Destroy(theEvent->mSIDList);
        theEvent->mSIDList = nullptr;
      }
    }
    // Reached when the last waiting subscriber has been served or dropped, and also for an event
    // that never had a SID added.
    if (theEvent->mSIDList == nullptr) UPnPEventBody_Delete(aDevice, theEvent);
  }
  aDevice->mEventLock->Give();
}

// Throws away what is still unsent, without a last attempt to send it. A second call does nothing,
// because the list pointer is null by then.
void UPnPEventBody_TearOff(UPnPDeviceObject* aDevice) {
  if (aDevice->mEventList == nullptr) return;
  for (ILibLinkedListNode* theNode = ILibLinkedList_GetNode_Head(aDevice->mEventList); theNode != nullptr;
       theNode = ILibLinkedList_GetNextNode(theNode)) {
    UPnPEventBody* theEvent = static_cast<UPnPEventBody*>(ILibLinkedList_GetDataFromNode(theNode));
    if (theEvent->mSIDList != nullptr)
      for (ILibLinkedListNode* theSID = ILibLinkedList_GetNode_Head(theEvent->mSIDList); theSID != nullptr;
           theSID = ILibLinkedList_GetNextNode(theSID))
        EventLogDebug("Deleting unsent kept event %s (SID=%s)\n", theEvent->mEventName,
                      static_cast<const char*>(ILibLinkedList_GetDataFromNode(theSID)));
    // The null device leaves the node in place, so the loop can still step on from it; the whole
    // list is destroyed afterwards.
    UPnPEventBody_Delete(nullptr, theEvent);
  }
  ILibLinkedList_Destroy(aDevice->mEventList);
  aDevice->mEventList = nullptr;
}
