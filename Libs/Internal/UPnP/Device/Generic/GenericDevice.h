// The generic part of a UPnP device on the stack's chain: the device record every part of the device
// stack works on, its SSDP sockets, the chain hooks, session queries, path matching, vendor elements of
// the description and the GENA callback parser. Everything runs on the chain thread ("UPnP Stack")
// except UpnpIPAddressListChanged and what takes mEventLock.
#pragma once

#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "ILibChain.h"
#include "ILibLifeTime.h"
#include "ILibLists.h"
#include "ILibNetwork.h"
#include "ILibPacket.h"
#include "ILibWebClient.h"
#include "ILibWebServer.h"
#include "UPnPConfig.h"
#include "yrLog.h"

struct UPnPHook;
class yrSemaphore;
class yrSocketPolicy;
struct UPnPDeviceObject;

// One GENA subscription (its lists and reference counting belong to the eventing code).
struct SubscriberInfo {
  char* mSID;
  uint32_t mSIDLength;
  uint32_t mSEQ;
  uint32_t mAddress;  // network order
  uint16_t mPort;     // host order
  char* mPath;
  uint32_t mClientAddress;   // where the SUBSCRIBE came from, network order
  uint32_t mFailedNotifies;  // NOTIFYs not delivered since the last one that was
  int32_t mRefCount;
  struct timeval mRenewByTime;
  int mfEventingInProgress;
  struct timeval mNextEventTime;
  SubscriberInfo* mNext;
  SubscriberInfo* mPrevious;
};
// A zero-filled record with one reference; GenericDevice_ReleaseSubscriberInfo frees it with its texts
// when the last reference goes.
SubscriberInfo* GenericDevice_NewSubscriberInfo();
void GenericDevice_ReleaseSubscriberInfo(SubscriberInfo* aSubscriber);

// The description callback: a new text (malloc'd) from the template for that user agent.
typedef char* (*UPnPGetDeviceDescriptionFn)(UPnPDeviceObject* aDevice, const char* aTemplate, const char* aUserAgent);

// Everything the device is created from (not kept by the device).
struct UPnPDeviceInfo {
  UPnPDeviceDescription* mDeviceDescription;
  UPnPDeviceConfig mDeviceConfig;
  struct ILibSSDPConfig mSSDPConfig;
  struct ILibWebClientConfig mWebClientConfig;
  struct ILibWebServerConfig mWebServerConfig;
  UPnPGetDeviceDescriptionFn mUPnPGetDeviceDescription;
  void* mUPnPGetDeviceDescriptionUserData;
  struct UPnPHook* mUPnPHook;
};

// Request handlers of the device's HTTP routing that the control and eventing code supplies. Null
// handlers are answered by the routing itself (see UPnPProcessHTTPPacket).
typedef int (*UPnPIsAuthorizedFn)(ILibWebServer_Session* aSession);
// SOAP control: 0 when the request was handled, 1 when no action handler exists for it.
typedef int (*UPnPProcessPOSTFn)(ILibWebServer_Session* aSession, struct packetheader* aHeader, char* aBody,
                                 int anOffset, int aLength);
typedef void (*UPnPProcessGENAFn)(struct packetheader* aHeader, ILibWebServer_Session* aSession);
// A SOAP fault with that UPnP error code and text, answered on the session.
typedef void (*UPnPResponseErrorFn)(ILibWebServer_Session* aSession, int anErrorCode, const char* anErrorText);

typedef void (*UPnPDeviceFn)(UPnPDeviceObject* aDevice);
typedef int (*UPnPDeviceCountFn)(UPnPDeviceObject* aDevice);
typedef void (*UPnPPostMXFn)(void* aSearchState);
typedef void (*UPnPProcessHTTPPacketFn)(ILibWebServer_Session* aSession, struct packetheader* aHeader, char* aBody,
                                        int anOffset, int aLength);
typedef int (*UPnPSubscribeEventsFn)(char* aPath, int aPathLength, uint32_t aTimeout, char* aCallback,
                                     int aCallbackLength, ILibWebServer_Session* aSession);
typedef int (*UPnPRenewEventsFn)(char* aPath, int aPathLength, char* aSID, int aSIDLength, uint32_t aTimeout,
                                 ILibWebServer_Session* aSession);
typedef void (*UPnPUnSubscribeEventsFn)(struct packetheader* aHeader, ILibWebServer_Session* aSession, char* aSID,
                                        int aSIDLength);
typedef void (*UPnPExpireSubscriberInfoFn)(UPnPDeviceObject* aDevice, SubscriberInfo* aSubscriber);
typedef int (*UPnPSendBacklogEventFn)(UPnPDeviceObject* aDevice, void* anEvent, const char* aSID);

// Searches waiting for their answers: each takes a place from its arrival until its last answer is sent (or
// it matched nothing, or its wait was dropped). A search that finds every place taken, or its sender holding
// its share of them already, is dropped: a flood of searches costs a bounded number of timers and lets
// searches from other addresses through.
#define kGenericDevice_MaxPendingSearches 64
#define kGenericDevice_MaxPendingSearchesPerSender 16
struct GenericDevice_SearchPlace {
  int mfTaken;
  uint32_t mSender;  // IPv4, network order
};
// Search answers (one search target, sent from every answering address) go out at most this many a second,
// up to kGenericDevice_AnswerBurst of them at once after a quiet time; those past it wait for their turn.
#define kGenericDevice_AnswersPerSecond 200
#define kGenericDevice_AnswerBurst 64

// The device record. Zero-filled at creation (calloc: the chain frees it with free()).
struct UPnPDeviceObject {
  ILibChain mChain;  // first member: the record is a chain module
  ILibWebClient* mEventClient;
  std::atomic<int> mfUpdateIPAddressList;  // set from any thread, read and cleared by the perform hook
  // An address went while no other address of a network was left to withdraw the device from: the
  // withdrawal goes out again once one is (chain thread).
  int mfWithdrawalOwed;
  const char* mDeviceName;
  char* mUUID;  // "uuid:" + UDN
  char* mUDN;   // points into mUUID (5 in); the previous UDN during the initial bye-bye
  char* mPreviousUDN;
  char* mUserAgent;
  uint32_t mBootID;
  ILibLifeTime* mDeviceLifeTime;
  ILibWebServer* mHTTPServer;
  int mInitialNotify;
  int mfNoInitByeBye;
  uint32_t mUDPSendDelay;
  uint32_t mDefaultEventTimeOut;
  struct sockaddr_in mAddress;
  int mAddressLength;
  char mMessage[4096];
  uint32_t* mIPAddressList;
  int mIPAddressCount;
  // The interface index that holds each address of mIPAddressList (0: unknown); an address on two
  // interfaces has a slot for each. May be null (all unknown).
  uint32_t* mIPInterfaceList;
  uint16_t mWebServerPortNumber;
  int mConfigID;
  uint16_t mUnicastReceiveSocketPortNumber;
  int* mUnicastReceiveSockets;
  int* mNOTIFYSendSockets;
  int mNOTIFYReceiveSocket;
  uint32_t mNotifyCycleTime;
  uint8_t mSSDPTTL;
  uint16_t mSSDPPort;
  uint32_t mSSDPDeviceMX;
  uint32_t mSSDPByeByeMessageCount;
  int mfSSDPMSEARCHPortStrict;
  uint32_t mMaxEventSubscribers;
  yrSemaphore* mEventLock;
  ILibLinkedList* mEventList;
  yrLogRepeated mDroppedSubscribers;  // drops not yet logged (under mEventLock)
  yrSocketPolicy* mSocketPolicy;
  void* mUPnPGetDeviceDescriptionUserData;
  UPnPPostMXFn mUPnPPostMX_MSEARCH;
  UPnPSubscribeEventsFn mUPnPSubscribeEvents;
  UPnPUnSubscribeEventsFn mUPnPUnSubscribeEvents;
  UPnPRenewEventsFn mUPnPRenewEvents;
  UPnPExpireSubscriberInfoFn mUPnPExpireSubscriberInfo;
  UPnPProcessHTTPPacketFn mUPnPProcessHTTPPacket;
  UPnPDeviceFn mUPnPSendByeBye;
  UPnPGetDeviceDescriptionFn mUPnPGetDeviceDescription;
  UPnPSendBacklogEventFn mSendBacklogEvent;
  int mfSSDPMSEARCHResponseMulti;
  UPnPStringTable* mDisabledServices;
  char* mDescriptionPrefix;
  size_t mDescriptionPrefixLength;  // 0 for the prefix "/"
  char* mSSDPUserAgent;
  struct UPnPHook* mUPnPHook;
  char* mURN[3];
  GenericDevice_SearchPlace mSearchPlaces[kGenericDevice_MaxPendingSearches];  // chain thread only
  yrLogRepeated mDroppedSearches;                                              // chain thread only
  uint64_t mNextAnswerTurn;  // chain time (ms) that the answers given turns so far fill up to (chain thread)

  // Filled by the control and eventing code (null until then).
  UPnPIsAuthorizedFn mUPnPIsAuthorized;
  UPnPProcessPOSTFn mUPnPProcessPOST;
  UPnPResponseErrorFn mUPnPResponseError;
  UPnPProcessGENAFn mUPnPProcessSUBSCRIBE;
  UPnPProcessGENAFn mUPnPProcessUNSUBSCRIBE;
  UPnPDeviceCountFn mUPnPHasEventBacklog;  // kept events waiting (takes mEventLock itself)
  UPnPDeviceFn mUPnPHandleEventBacklog;    // works them off (post-select)
  UPnPDeviceFn mUPnPTearOffEventBacklog;   // frees them and mEventList (take-down)
};

// ---- set-up and take-down ----

// Copies the settings into the device, reads the local addresses (loopback included) and opens the
// multicast listening socket, the send sockets and the unicast search sockets. Returns 0.
int GenericDevice_Init(UPnPDeviceObject* aDevice, const UPnPDeviceInfo* anInfo);
// The three forms of the device type URN: 0 itself, 1 "::" + it, 2 up to and including its last ':'.
void GenericDevice_InitURN(UPnPDeviceObject* aDevice, const char* aURN);
const char* GenericDevice_GetDeviceURNVariantEx(UPnPDeviceObject* aDevice, int aForm);
// Closes every socket, frees the socket arrays, URN forms, prefix, SSDP user agent and disabled table.
void GenericDevice_Close(UPnPDeviceObject* aDevice);
// Chain hooks.
void GenericDevice_MasterPreSelect(void* aDevice, fd_set* aReadSet, fd_set* aWriteSet, fd_set* anErrorSet,
                                   struct timeval* aBlockTime);
void GenericDevice_MasterPostSelect(void* aDevice, int aSelectResult, fd_set* aReadSet, fd_set* aWriteSet,
                                    fd_set* anErrorSet);
void GenericDevice_DestroyDeviceStack(void* aDevice);

// ---- sockets ----

// Send sockets for the current address list (one per address, -1 where the socket failed); each bound
// send socket joins the listening socket to the SSDP group on its interface.
void GenericDevice_OpenSendSockets(UPnPDeviceObject* aDevice);
// Leaves the group and closes the send sockets; returns the number of failed leaves.
int GenericDevice_CloseSendSockets(UPnPDeviceObject* aDevice);
// Unicast search sockets on one random port 49152..65535 (up to 5 attempts).
void GenericDevice_BindUnicastReceiveSockets(UPnPDeviceObject* aDevice);
void GenericDevice_CloseUnicastReceiveSockets(UPnPDeviceObject* aDevice);
// Reads the local address list again (loopback included), with the interface of each address.
void GenericDevice_ReadIPAddressList(UPnPDeviceObject* aDevice);
// The interface index of slot aSlot of the address list; 0 when unknown.
uint32_t GenericDevice_InterfaceOfSlot(const UPnPDeviceObject* aDevice, int aSlot);
// Reads and handles one datagram of an SSDP socket (M-SEARCH requests only); 1 when one was read. afMore: the
// socket gave a datagram in this turn already, so that finding none waiting now is no failure.
int GenericDevice_MSEARCH_ProcessPacket(UPnPDeviceObject* aDevice, int aSocket, int afMore);
// What an M-SEARCH datagram asks: its search target (pointing into the packet, null when it has none)
// and its wait in seconds, at most aMaxMX.
struct GenericDevice_MSEARCHRequest {
  const char* mST;
  int mSTLength;
  uint32_t mMX;
};
// Reads a parsed datagram as a search to answer: "M-SEARCH * HTTP/1.1" with MAN "ssdp:discover" and a
// numeric MX. False for anything else.
bool GenericDevice_MSEARCH_Read(const struct packetheader* aPacket, uint32_t aMaxMX,
                                GenericDevice_MSEARCHRequest* aRequest);

// The search waiting for its MX delay, handed to mUPnPPostMX_MSEARCH.
struct MSEARCHState {
  char* mST;  // owned copy, may be null
  int mSTLength;
  UPnPDeviceObject* mDevice;
  struct sockaddr_in mDestAddress;
  uint32_t mLocalAddress;  // 0 when unknown
  int mPlace;              // its place in mSearchPlaces; -1 once handed on to its answers
};
// Frees the state and gives back its place, if it still holds one.
void MSEARCHState_Free(void* aState);
// Gives back a place of mSearchPlaces (aPlace -1: none).
void GenericDevice_SearchDone(UPnPDeviceObject* aDevice, int aPlace);
// Gives the next search answer its turn: the milliseconds to wait before sending it (0: at once).
uint64_t GenericDevice_TakeAnswerTurn(UPnPDeviceObject* aDevice);

// ---- services ----

ILibWebServer* GenericDevice_GetWebServerToken(UPnPDeviceObject* aDevice);
// True when the device has no disabled-service table or the name is not in it.
int GenericDevice_HasService(UPnPDeviceObject* aDevice, const char* aServiceName);
uint32_t GenericDevice_GetLocalInterfaceToHost(ILibWebServer_Session* aSession);
uint32_t GenericDevice_GetRemoteInterfaceToHost(ILibWebServer_Session* aSession);
int GenericDevice_GetPeerMAC(ILibWebServer_Session* aSession, unsigned char* aMAC);
unsigned short GenericDevice_GetLocalPortNumber(ILibWebServer_Session* aSession);
// Any thread: the address list changed; the next perform turn renews the sockets.
void UpnpIPAddressListChanged(UPnPDeviceObject* aDevice);

// The device's web server's host check (ILibWebServer_SetHostCheck, aDevice the device): the device
// answers requests that name it, and only those, so that a page of another site whose name is pointed at
// the device's address (DNS rebinding) reads nothing. Its names: an IPv4 address of its list or the one
// the request came in on, 127.0.0.1, "localhost", and the machine's host name or its first label, each
// with or without ".local" (case ignored).
int GenericDevice_ServesHost(ILibWebServer_Session* aSession, const struct ILibHTTPHost* aHost, void* aDevice);

// Path matching under the description prefix (one trailing '/' of the request path ignored).
int GenericDevice_PathIs(UPnPDeviceObject* aDevice, const char* aPath, int aPathLength, const char* aRoute);
int GenericDevice_DirectiveIs(UPnPDeviceObject* aDevice, const struct packetheader* aRequest, const char* aRoute);

// Whether event NOTIFYs may go to aCallback for a subscriber at aRemote whose request came in on the
// local address aLocal (all IPv4, network order). Allowed: the subscriber's own address; otherwise,
// unless the subscriber is on loopback (either end in 127.0.0.0/8), an address of the network of the
// interface that holds aLocal that is not one of the server's own. Everything else is refused, so that a
// SUBSCRIBE cannot turn the server into a sender of requests to hosts of the subscriber's choosing, nor
// to its own or other local services.
int GenericDevice_CallbackAddressAllowed(uint32_t aLocal, uint32_t aRemote, uint32_t aCallback);

// GENA CALLBACK: fills the subscriber's address, port and path from the first usable "<http://a.b.c.d:p/x>"
// and returns 1, else 0. Usable: scheme "http", a dotted IPv4 host (no name resolution on the chain
// thread) that GenericDevice_CallbackAddressAllowed(aLocal, aRemote, host) allows.
int GenericDevice_ReadCallbackURL(SubscriberInfo* aSubscriber, const char* aText, int aLength, uint32_t aLocal,
                                  uint32_t aRemote);
// GenericDevice_ReadCallbackURL for the addresses of the session's connection; on 0 it has answered
// 412 "Precondition Failed" on the session.
int GenericDevice_GetCallbackURL(ILibWebServer_Session* aSession, SubscriberInfo* aSubscriber, const char* aText,
                                 int aLength);

// Web-server sinks. The session sink also stores the device in the session's user-data slot
// kGenericDevice_SessionDeviceSlot, where GenericDevice_GetDeviceOfSession finds it.
#define kGenericDevice_SessionDeviceSlot 0
UPnPDeviceObject* GenericDevice_GetDeviceOfSession(ILibWebServer_Session* aSession);
void GenericDevice_SessionSink(ILibWebServer_Session* aSession, void* aDevice);
void GenericDevice_SessionReceiveSink(ILibWebServer_Session* aSession, int anInterrupted, struct packetheader* aHeader,
                                      char* aBody, int* aBeginPointer, int anEndPointer, int afDone, void* aDevice);

// ---- vendor elements of the description (new malloc'd texts, or null when there is nothing) ----

char* GenericDevice_GetX_DLNACapStr(const UPnPDeviceInfo* anInfo, struct UPnPHook* aHooks);
char* GenericDevice_GetX_DLNADocStr(const UPnPDeviceInfo* anInfo, struct UPnPHook* aHooks, int aReserved);
char* GenericDevice_GetX_HDLNKDocStr(const UPnPDeviceInfo* anInfo, struct UPnPHook* aHooks);
char* GenericDevice_GetX_JLABSCapStr(const UPnPDeviceInfo* anInfo, struct UPnPHook* aHooks);
char* GenericDevice_GetX_JLABSDocStr(const UPnPDeviceInfo* anInfo, struct UPnPHook* aHooks);
char* GenericDevice_GetPNPXStr(const UPnPDeviceInfo* anInfo, struct UPnPHook* aHooks, int aReserved);
char* GenericDevice_GetMicrosoftMagicPacketStr(const UPnPDeviceInfo* anInfo, struct UPnPHook* aHooks, int aReserved);

// ---- randomness (tests make it predictable) ----

// A number in aMinimum..aMaximum, both included.
uint32_t GenericDevice_Random(uint32_t aMinimum, uint32_t aMaximum);
typedef uint32_t (*GenericDevice_RandomFn)(uint32_t aMinimum, uint32_t aMaximum);
// Null restores the real generator.
void GenericDevice_SetRandomForTest(GenericDevice_RandomFn aRandom);

// Log module of the device stack.
#define kGenericDeviceLogModule 2
