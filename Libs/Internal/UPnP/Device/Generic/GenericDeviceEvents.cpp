/*
 * Checks SUBSCRIBE and UNSUBSCRIBE headers, keeps a service's subscriber list, and sends event
 * NOTIFYs. A request that passes its checks goes to the callbacks stored in the device object;
 * otherwise it is answered here with an error status. GenericDevice_SendEventBody takes a
 * reference to the subscriber and hands the request to the web client, which reports back to
 * GenericDevice_SendEventSink, where that reference is given up and failures are counted. The
 * times used here come from GenericDevice_GetTime, so an injected clock moves them together. A
 * mutex-guarded list of live devices is separate from mEventLock and lets other threads test a
 * device pointer before using it.
 */
#include "GenericDeviceEvents.h"
#include "GenericDeviceSession.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "ILibString.h"
#include "UPnPHook.h"
#include "yrClock.h"
#include "yrCString.h"
#include "yrLog.h"
#include "yrSemaphore.h"

#define EventLogError(...) yrLogError(kGenericDeviceLogModule, __VA_ARGS__)
#define EventLogDebug(...) yrLogDebug(kGenericDeviceLogModule, __VA_ARGS__)

namespace {

// Takes the raw header text, then the event text. The format supplies the outermost "<" and ">",
// so an event text starts with a bare name and ends without the bracket, as in "Volume>5</Volume".
// The fixed characters after the first %s add up to kGenericDevice_NotifyBodyOverhead (139); a
// change here must change that number too, or Content-Length will be wrong.
const char kNotifyFormat[] =
    "%s<?xml version=\"1.0\" encoding=\"utf-8\"?><e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\">"
    "<e:property><%s></e:property></e:propertyset>\r\n";
// Closes one property and opens the next in the middle of an event text, relying on the same
// missing outer brackets as kNotifyFormat.
const char kPropertySeparator[] = "></e:property><e:property><";

// Atomic, so the clock can be swapped while other threads are reading the time.
std::atomic<GenericDevice_ClockFn> sClockForTest{nullptr};

// Guards sLiveDevices and stays locked for the whole life of a GenericDevice_LiveGuard. Recursive,
// so a thread holding a guard can create another or call MarkAlive and MarkDead without blocking
// itself.
std::recursive_mutex sLiveMutex;
std::vector<UPnPDeviceObject*> sLiveDevices;

// One header field: its value and length when the name matches (the last occurrence wins).
struct FieldValue {
  // Null means the header was absent. A header that came without data gets "" instead, so it still
  // counts as present.
  const char* mValue = nullptr;
  int mLength = 0;
  bool Present() const { return mValue != nullptr; }
};

// Points the results into the header's own fields, so they are valid only as long as aHeader and
// must be used with their lengths. A null result pointer skips that name, as UNSUBSCRIBE does for
// TIMEOUT.
void ReadFields(const struct packetheader* aHeader, FieldValue* aNT, FieldValue* aSID, FieldValue* aCallback,
                FieldValue* aTimeOut) {
  struct Wanted {
    const char* mName;
    FieldValue* mValue;
  } const kWanted[] = {{"NT", aNT}, {"SID", aSID}, {"CALLBACK", aCallback}, {"TIMEOUT", aTimeOut}};
  for (const struct packetheader_field_node* theField = aHeader->FirstField; theField != nullptr;
       theField = theField->NextField)
    for (const Wanted& theWanted : kWanted)
      if (theWanted.mValue != nullptr &&
          ILibStringEqualsNoCase(theField->Field, theField->FieldLength, theWanted.mName,
                                 (int)strlen(theWanted.mName))) {
        theWanted.mValue->mValue = theField->FieldData != nullptr ? theField->FieldData : "";
        theWanted.mValue->mLength = theField->FieldData != nullptr ? theField->FieldDataLength : 0;
      }
}

// Given both to Count, when a subscriber is dropped, and to Write, when a held-back line is
// flushed, so both log the same text.
const char kDroppedSubscriber[] = "Dropped an event subscriber: its last 3 NOTIFYs were not delivered";
static_assert(kGenericDevice_MaxFailedNotifies == 3, "the log line says how many NOTIFYs failed");

uint64_t NowMs() {
  struct timeval theNow;
  GenericDevice_GetTime(&theNow);
  return (uint64_t)theNow.tv_sec * 1000u + (uint64_t)theNow.tv_usec / 1000u;
}

// A device that is null or has no chain counts as ending, so callers can return before they
// dereference it.
bool ChainEnding(UPnPDeviceObject* aDevice) {
  return aDevice == nullptr || aDevice->mChain.mBaseChain == nullptr ||
         ILibIsChainBeingDestroyed(aDevice->mChain.mBaseChain);
}

}  // namespace

// ---- time ----

void GenericDevice_SetClockForTest(GenericDevice_ClockFn aClock) { sClockForTest.store(aClock); }

void GenericDevice_GetTime(struct timeval* aTime) {
  // Loaded once, so the null test and the call see the same pointer even if the clock is replaced
  // in between.
  GenericDevice_ClockFn theClock = sClockForTest.load();
  const uint64_t theMicroseconds = theClock != nullptr ? theClock() : yrClock_GetMonotonicUs();
  aTime->tv_sec = (time_t)(theMicroseconds / 1000000u);
  aTime->tv_usec = (suseconds_t)(theMicroseconds % 1000000u);
}

// Expects tv_usec below 1000000 and keeps it there by carrying into the seconds: 10 s 900000 us
// plus 180 ms gives 1080000 us, stored as 11 s 80000 us. Whole seconds are split off before the
// multiplication, so a large aMilliseconds does not overflow it.
void GenericDevice_AddTime(struct timeval* aTime, uint64_t aMilliseconds) {
  const uint64_t theMicroseconds = (uint64_t)aTime->tv_usec + (aMilliseconds % 1000u) * 1000u;
  aTime->tv_sec += (time_t)(aMilliseconds / 1000u + theMicroseconds / 1000000u);
  aTime->tv_usec = (suseconds_t)(theMicroseconds % 1000000u);
}

// Equal times give 0. Both values must have tv_usec below one second, as GetTime and AddTime leave
// them.
int GenericDevice_TimeBefore(const struct timeval* a, const struct timeval* b) {
  return (a->tv_sec < b->tv_sec || (a->tv_sec == b->tv_sec && a->tv_usec < b->tv_usec)) ? 1 : 0;
}

// ---- live registry ----

void GenericDevice_MarkAlive(UPnPDeviceObject* aDevice) {
  std::lock_guard<std::recursive_mutex> theLock(sLiveMutex);
  // A device is listed once however often it is marked, so a single MarkDead is enough to remove
  // it.
  if (std::find(sLiveDevices.begin(), sLiveDevices.end(), aDevice) == sLiveDevices.end())
    sLiveDevices.push_back(aDevice);
}

// Blocks while another thread holds a GenericDevice_LiveGuard, which is what makes the take-down
// wait. A device that is not listed is ignored.
void GenericDevice_MarkDead(UPnPDeviceObject* aDevice) {
  std::lock_guard<std::recursive_mutex> theLock(sLiveMutex);
  sLiveDevices.erase(std::remove(sLiveDevices.begin(), sLiveDevices.end(), aDevice), sLiveDevices.end());
}

// Takes the lock whether or not the device is live, and the destructor releases it. The lock is
// shared by all devices, so long work under a guard also delays threads that use other devices.
GenericDevice_LiveGuard::GenericDevice_LiveGuard(UPnPDeviceObject* aDevice) {
  sLiveMutex.lock();
  // The order matters: ChainEnding reads the device's memory, so it may run only after the pointer
  // has been found in the list. A stale pointer is merely compared, not dereferenced.
  mfLive = aDevice != nullptr && std::find(sLiveDevices.begin(), sLiveDevices.end(), aDevice) != sLiveDevices.end() &&
           !ChainEnding(aDevice);
}

GenericDevice_LiveGuard::~GenericDevice_LiveGuard() { sLiveMutex.unlock(); }

// ---- SUBSCRIBE / UNSUBSCRIBE ----

int GenericDevice_ParseTimeOut(const char* aValue, int aLength, uint32_t aDefault, uint32_t* aSeconds) {
  uint32_t theSeconds = aDefault;
  if (aValue != nullptr && aLength >= 0) {
    struct parser_result* thePieces = ILibParseString(aValue, 0, aLength, "-", 1);
    int theResult = 0;
    if (thePieces->NumResults == 2) {
      const parser_result_field* theSecond = thePieces->FirstResult->NextResult;
      // INFINITE is not granted as such; it leaves the default in place.
      if (!ILibStringEqualsNoCase(theSecond->data, theSecond->datalength, "INFINITE", 8)) {
        uint32_t theRequested = 0;
        if (ILibGetULong(theSecond->data, theSecond->datalength, &theRequested) != 0)
          theResult = -1;
        else if (theRequested > theSeconds)
          theSeconds = theRequested;
      }
    }
    // The pieces are freed before the error return, which is why the failure is carried in
    // theResult instead of returned from inside the block.
    ILibDestructParserResults(thePieces);
    if (theResult != 0) return theResult;
  }
  // A granted time beyond a day is not a promise anyone needs, and keeps renew-by times far from
  // any limit of the time type.
  if (theSeconds > kGenericDevice_MaxEventTimeOut) theSeconds = kGenericDevice_MaxEventTimeOut;
  *aSeconds = theSeconds;
  return 0;
}

void GenericDevice_ProcessSUBSCRIBE(struct packetheader* aHeader, ILibWebServer_Session* aSession) {
  UPnPDeviceObject* theDevice = GenericDevice_GetDeviceOfSession(aSession);
  if (aHeader == nullptr || ChainEnding(theDevice)) return;
  FieldValue theNT, theSID, theCallback, theTimeOut;
  ReadFields(aHeader, &theNT, &theSID, &theCallback, &theTimeOut);

  uint32_t theGranted = 0;
  // Parsed up front, but a bad value is reported only after the header combinations have been
  // checked, so those errors take precedence.
  const bool theValidTimeOut =
      GenericDevice_ParseTimeOut(theTimeOut.mValue, theTimeOut.mLength, theDevice->mDefaultEventTimeOut,
                                 &theGranted) == 0;

  // The order of these tests decides which error a request with several faults receives. NT must
  // match byte for byte, including case. Past the error branches, a SID means a renewal, and
  // otherwise a CALLBACK is known to be present.
  if (theNT.Present() && !(theNT.mLength == 10 && memcmp(theNT.mValue, "upnp:event", 10) == 0)) {
    GenericDevice_HeaderOnly(aSession, 412, "Precondition Failed (Invalid NT)");
  } else if (theSID.Present() && (theNT.Present() || theCallback.Present())) {
    GenericDevice_HeaderOnly(aSession, 400, "Bad Request (Incompatible headers)");
  } else if (!theSID.Present() && !theCallback.Present()) {
    GenericDevice_HeaderOnly(aSession, 412, "Precondition Failed (Missing or invalid CALLBACK)");
  } else if (!theValidTimeOut) {
    GenericDevice_HeaderOnly(aSession, 500, "Unable to accept renewal (invalid timeout)");
  } else if (theSID.Present()) {
    if (theDevice->mUPnPRenewEvents != nullptr)
      theDevice->mUPnPRenewEvents(aHeader->DirectiveObj, aHeader->DirectiveObjLength, const_cast<char*>(theSID.mValue),
                                  theSID.mLength, theGranted, aSession);
  } else if (theDevice->mUPnPSubscribeEvents != nullptr) {
    theDevice->mUPnPSubscribeEvents(aHeader->DirectiveObj, aHeader->DirectiveObjLength, theGranted,
                                    const_cast<char*>(theCallback.mValue), theCallback.mLength, aSession);
  }
}

void GenericDevice_ProcessUNSUBSCRIBE(struct packetheader* aHeader, ILibWebServer_Session* aSession) {
  UPnPDeviceObject* theDevice = GenericDevice_GetDeviceOfSession(aSession);
  if (aHeader == nullptr || ChainEnding(theDevice)) return;
  FieldValue theNT, theSID, theCallback;
  ReadFields(aHeader, &theNT, &theSID, &theCallback, nullptr);
  if (theSID.Present() && (theNT.Present() || theCallback.Present()))
    GenericDevice_HeaderOnly(aSession, 400, "Bad Request (Incompatible headers)");
  else if (!theSID.Present() || theSID.mLength == 0)
    GenericDevice_HeaderOnly(aSession, 412, "Precondition Failed (Missing SID)");
  else if (theDevice->mUPnPUnSubscribeEvents != nullptr)
    theDevice->mUPnPUnSubscribeEvents(aHeader, aSession, const_cast<char*>(theSID.mValue), theSID.mLength);
}

// ---- subscriber records ----

SubscriberInfo* GenericDevice_RemoveSubscriberInfo(SubscriberInfo** aHead, uint32_t* aCount, const char* aSID,
                                                   int aSIDLength) {
  if (aHead == nullptr || aCount == nullptr || aSID == nullptr || aSIDLength < 0) return nullptr;
  SubscriberInfo* theFound = nullptr;
  // The lengths are compared first, so a SID that is only a prefix of another does not match and
  // memcmp stays inside both texts.
  for (SubscriberInfo* theInfo = *aHead; theInfo != nullptr; theInfo = theInfo->mNext)
    if ((int)theInfo->mSIDLength == aSIDLength && memcmp(theInfo->mSID, aSID, (size_t)aSIDLength) == 0) {
      theFound = theInfo;
      break;
    }
  if (theFound == nullptr) return nullptr;
  if (theFound->mPrevious != nullptr)
    theFound->mPrevious->mNext = theFound->mNext;
  else
    *aHead = theFound->mNext;
  if (theFound->mNext != nullptr) theFound->mNext->mPrevious = theFound->mPrevious;
  // Cleared so that the returned record holds no pointers into a list it has left.
  theFound->mNext = theFound->mPrevious = nullptr;
  // Guarded because the count is unsigned and would wrap from 0 to its maximum.
  if (*aCount > 0) --*aCount;

  // Cross-checks the count against the list by walking what remains. A mismatch is only logged;
  // *aCount keeps its value.
  uint32_t theCounted = 0;
  for (SubscriberInfo* theInfo = *aHead; theInfo != nullptr; theInfo = theInfo->mNext) ++theCounted;
  if (theCounted != *aCount)
    EventLogError("Remaining subscribers count is invalid (supposed = %u, counted= %u)\n", (unsigned)*aCount,
                  (unsigned)theCounted);
  return theFound;
}

void GenericDevice_SubscriberInfoRemovedResponse(ILibWebServer_Session* aSession, SubscriberInfo* aSubscriber) {
  if (aSubscriber == nullptr) {
    GenericDevice_HeaderOnly(aSession, 412, "Invalid SID");
    return;
  }
  // This may drop the last reference, so the record must not be used after this line.
  GenericDevice_ReleaseSubscriberInfo(aSubscriber);
  GenericDevice_HeaderOnly(aSession, 200, "OK");
}

// A limit of 20 gives 5 and a limit of 10 gives 2. The floor of 2 also applies to a limit of 1, so
// the share can exceed the limit itself.
uint32_t GenericDevice_SubscriberShare(uint32_t aMaxSubscribers) {
  return aMaxSubscribers / 4u > 2u ? aMaxSubscribers / 4u : 2u;
}

// Compares mClientAddress, not mAddress, which is where the NOTIFYs are sent.
uint32_t GenericDevice_SubscribersFrom(const SubscriberInfo* aHead, uint32_t aClientAddress) {
  uint32_t theCount = 0;
  for (const SubscriberInfo* theInfo = aHead; theInfo != nullptr; theInfo = theInfo->mNext)
    if (theInfo->mClientAddress == aClientAddress) ++theCount;
  return theCount;
}

// Compares whole seconds only: a renew-by time of 100.2 s is not yet expired at 100.9 s, but is at
// 101.0 s. A subscription may thus last up to a second longer, but does not end early.
int GenericDevice_SubscriptionExpired(const SubscriberInfo* aSubscriber) {
  struct timeval theNow;
  GenericDevice_GetTime(&theNow);
  return aSubscriber->mRenewByTime.tv_sec < theNow.tv_sec ? 1 : 0;
}

void GenericDevice_DestructSubscriberInfo(SubscriberInfo* aSubscriber) {
  if (aSubscriber == nullptr) return;
  if (aSubscriber->mRefCount != 0) EventLogError("Destroying a subscriber that is still referenced\n");
  free(aSubscriber->mPath);
  free(aSubscriber->mSID);
  free(aSubscriber);
}

// ---- event delivery ----

void GenericDevice_SendEventBody(UPnPDeviceObject* aDevice, const char* aBody, int aLength,
                                 SubscriberInfo* aSubscriber) {
  struct ILibWebClient_RequestInfo theInfo;
  memset(&theInfo, 0, sizeof theInfo);
  theInfo.mSink = GenericDevice_SendEventSink;
  // The web client returns these two as the last pointers of the sink, which casts them back by
  // position: the subscriber first, then the device. Both must stay valid until the completion.
  theInfo.mUser1 = aSubscriber;
  theInfo.mUser2 = aDevice;
  theInfo.mfSingleConnection = 0;
  theInfo.mQoSPriority = 0;
  theInfo.mConnectTimeoutSeconds = 30;

  struct sockaddr_in theDestination;
  memset(&theDestination, 0, sizeof theDestination);
  theDestination.sin_family = AF_INET;
  // mAddress is stored in network byte order and copied as it is, while mPort is in host order and
  // needs htons.
  theDestination.sin_addr.s_addr = aSubscriber->mAddress;
  theDestination.sin_port = htons(aSubscriber->mPort);

  struct packetheader* theHeader = ILibCreateEmptyPacket();
  ILibSetDirective(theHeader, "NOTIFY", 6, aSubscriber->mPath, (int)strlen(aSubscriber->mPath));
  ILibAddHeaderIPAddress(theHeader, "Host", 4, aSubscriber->mAddress, aSubscriber->mPort);
  ILibAddHeader(theHeader, "Server", 6, aDevice->mUserAgent != nullptr ? aDevice->mUserAgent : "", -1);
  ILibAddHeader(theHeader, "NT", 2, "upnp:event", 10);
  ILibAddHeader(theHeader, "NTS", 3, "upnp:propchange", 15);
  ILibAddHeader(theHeader, "SID", 3, aSubscriber->mSID, (int)aSubscriber->mSIDLength);
  ILibAddHeaderUInt32(theHeader, "SEQ", 3, aSubscriber->mSEQ);
  ILibAddHeader(theHeader, "Content-Type", 12, "text/xml; charset=\"utf-8\"", -1);
  // aLength must be the exact byte count of the event text: for the 16 bytes of "Volume>5</Volume"
  // the header says 155.
  ILibAddHeaderUInt32(theHeader, "Content-Length", 14, (uint32_t)aLength + kGenericDevice_NotifyBodyOverhead);
  char* theHeaderText = nullptr;
  ILibGetRawPacket(theHeader, &theHeaderText);
  ILibDestructPacket(theHeader);

  yrCString thePacket;
  // The event text comes with a length and need not end in a zero, so it is copied into a string
  // that does before %s reads it.
  thePacket.Format(kNotifyFormat, theHeaderText != nullptr ? theHeaderText : "",
                   std::string(aBody != nullptr ? aBody : "", aBody != nullptr && aLength > 0 ? (size_t)aLength : 0)
                       .c_str());
  free(theHeaderText);

  // SEQ 0 belongs to the initial event only.
  if (++aSubscriber->mSEQ == 0) aSubscriber->mSEQ = 1;
  // Taken before the request is handed over, because the completion releases it. It keeps the
  // record alive if the subscriber is removed from the list in the meantime.
  ++aSubscriber->mRefCount;
  // Read in a statement of its own: the order in which arguments are evaluated is unspecified, so
  // Detach could otherwise empty the string before its length is taken.
  const int thePacketLength = (int)thePacket.GetLength();
  ILibWebClient_PipelineRequest(aDevice->mEventClient, &theDestination, thePacket.Detach(), thePacketLength, &theInfo);
}

// Acts only on the final call for a request; earlier calls with afDone at 0 just take and give the
// lock. mEventLock is held during the expire callback, so that callback must not take it again.
void GenericDevice_SendEventSink(ILibWebClient_RequestToken*, int, struct packetheader* aHeader, char*, int*, int,
                                 int afDone, void* aSubscriber, void* aDevice, int*) {
  UPnPDeviceObject* theDevice = static_cast<UPnPDeviceObject*>(aDevice);
  SubscriberInfo* theSubscriber = static_cast<SubscriberInfo*>(aSubscriber);
  theDevice->mEventLock->Take();
  if (afDone) {
    if (!theSubscriber->mfEventingInProgress) EventLogError("NOTIFY completed for a subscriber that sent none\n");
    theSubscriber->mfEventingInProgress = 0;
    GenericDevice_GetTime(&theSubscriber->mNextEventTime);
    GenericDevice_AddTime(&theSubscriber->mNextEventTime, kGenericDevice_EventSpacingMs);
    // Only a missing answer counts as a failure. Any answer with a header, whatever its status,
    // resets the run of failures to 0.
    if (aHeader == nullptr) {
      EventLogDebug("NOTIFY to %s not delivered\n", theSubscriber->mSID);
      ++theSubscriber->mFailedNotifies;
    } else {
      theSubscriber->mFailedNotifies = 0;
    }
    // One NOTIFY at most is on its way to a subscriber: a second reference beside this request's is the
    // list's, so the subscriber is still listed.
    if (theSubscriber->mRefCount > 1 && theSubscriber->mFailedNotifies >= kGenericDevice_MaxFailedNotifies &&
        theDevice->mUPnPExpireSubscriberInfo != nullptr) {
      theDevice->mUPnPExpireSubscriberInfo(theDevice, theSubscriber);  // unlinks it, releases the list's reference
      theDevice->mDroppedSubscribers.Count(kyrLog_Info, kGenericDeviceLogModule, kDroppedSubscriber, NowMs());
      // Releases the request's own reference, after the callback has released the list's.
      GenericDevice_ReleaseSubscriberInfo(theSubscriber);
    } else if (theSubscriber->mRefCount == 1 && theDevice->mUPnPExpireSubscriberInfo != nullptr) {
      // Only the request's reference is left, so the subscriber is no longer listed. The callback
      // is left to deal with that last reference, so none is released here.
      theDevice->mUPnPExpireSubscriberInfo(theDevice, theSubscriber);
    } else {
      GenericDevice_ReleaseSubscriberInfo(theSubscriber);
    }
  }
  theDevice->mEventLock->Give();
}

void GenericDevice_FlushEventLog(UPnPDeviceObject* aDevice, struct timeval* aBlockTime) {
  if (aDevice->mEventLock == nullptr) return;
  // Must come from the same clock as the time given to Count in the sink, because both feed
  // mDroppedSubscribers.
  const uint64_t theNow = NowMs();
  aDevice->mEventLock->Take();
  aDevice->mDroppedSubscribers.Write(kyrLog_Info, kGenericDeviceLogModule, kDroppedSubscriber, theNow);
  const uint64_t theDueIn = aDevice->mDroppedSubscribers.DueIn(theNow);
  aDevice->mEventLock->Give();
  // UINT64_MAX means nothing is waiting to be written, so the chain's wait stays as it was.
  if (theDueIn != UINT64_MAX) ILibChain_LowerBlockTime(aBlockTime, theDueIn);
}

// The answer starts as 1 and the hook may overwrite it through the pointer. A null device, hook
// set or tag leaves it at 1.
int GenericDevice_SupportEvent(UPnPDeviceObject* aDevice, const char* anEventTag) {
  int theSend = 1;
  if (aDevice != nullptr && aDevice->mUPnPHook != nullptr && anEventTag != nullptr)
    UPnPHook_Hook(aDevice->mUPnPHook, 14, anEventTag, &theSend);
  return theSend;
}

// Start with *aBody null; each call then replaces it with a longer text. Appending Volume 5 and
// then Mute 0 gives "Volume>5</Volume></e:property><e:property><Mute>0</Mute", ready for
// kNotifyFormat. A null aValue becomes an empty element. aValue is inserted unchanged, so it must
// already be escaped for XML.
void GenericDevice_AppendInitialEventValue(UPnPDeviceObject* aDevice, char** aBody, int* aLength,
                                           const char* anEventTag, const char* aName, const char* aValue) {
  if (anEventTag != nullptr && !GenericDevice_SupportEvent(aDevice, anEventTag)) return;
  yrCString theBody;
  theBody.Format("%s%s%s>%s</%s", *aBody != nullptr ? *aBody : "", *aBody != nullptr ? kPropertySeparator : "",
                 aName, aValue != nullptr ? aValue : "", aName);
  // Freed only now, because Format has just read the old text. The detached buffer takes its place
  // and is freed the same way by the next call.
  free(*aBody);
  *aLength = (int)theBody.GetLength();
  *aBody = theBody.Detach();
}
