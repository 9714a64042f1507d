/*
 * Gives a UPnP device its SSDP sockets, its intake of searches, and the checks on request paths,
 * host names and event callbacks. GenericDevice_Init copies the configuration, reads the local
 * addresses and opens the sockets; the socket arrays run parallel to mIPAddressList, slot for
 * slot, so they must be closed before that list is read again. The chain hooks watch the sockets
 * and hand datagrams to GenericDevice_MSEARCH_ProcessPacket. An accepted search holds a place in
 * mSearchPlaces and waits as an MSEARCHState in mDeviceLifeTime for mUPnPPostMX_MSEARCH to answer
 * it.
 */
#include "GenericDevice.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <random>
#include <string>

#include "GenericDeviceEvents.h"
#include "GenericDeviceHook.h"
#include "ILibString.h"
#include "yrCString.h"
#include "yrHost.h"
#include "yrLog.h"
#include "yrSemaphore.h"
#include "yrURI.h"

#define DeviceLogError(...) yrLogError(kGenericDeviceLogModule, __VA_ARGS__)
#define DeviceLogWarning(...) yrLogWarning(kGenericDeviceLogModule, __VA_ARGS__)
#define DeviceLogDebug(...) yrLogDebug(kGenericDeviceLogModule, __VA_ARGS__)

namespace {

// 239.255.255.250 in network order, built byte by byte so that it does not depend on the host order.
uint32_t SSDPGroup() {
  const unsigned char theBytes[4] = {239, 255, 255, 250};
  uint32_t theAddress;
  memcpy(&theAddress, theBytes, 4);
  return theAddress;
}

// Guards sRandomEngine: each draw changes the engine's state, so two threads must not draw at
// once.
std::mutex sRandomMutex;
std::mt19937 sRandomEngine{std::random_device{}()};
// Null means that the real engine is used. Atomic, so that a test can swap it without taking
// sRandomMutex.
std::atomic<GenericDevice_RandomFn> sRandomForTest{nullptr};

// Null stays null, since strdup must not be given it. The copy is released with free().
char* Duplicate(const char* aText) { return aText != nullptr ? strdup(aText) : nullptr; }

// Dotted IPv4 only (four decimal parts 0..255); no name is ever resolved here.
bool ParseDottedIPv4(const char* aText, uint32_t* anAddress) {
  // The bytes are stored in the order of the text, which is network order on any host. anAddress
  // is written only when the whole text was accepted.
  unsigned char theBytes[4];
  const char* theChar = aText;
  for (int i = 0; i < 4; ++i) {
    if (*theChar < '0' || *theChar > '9') return false;
    unsigned theValue = 0;
    int theDigits = 0;
    while (*theChar >= '0' && *theChar <= '9') {
      theValue = theValue * 10 + (unsigned)(*theChar - '0');
      // Checked after each digit, so theValue cannot overflow: "256" fails at its third digit and
      // "0001" at its fourth, while "010" is read as decimal 10.
      if (++theDigits > 3 || theValue > 255) return false;
      ++theChar;
    }
    theBytes[i] = (unsigned char)theValue;
    // The first three parts must each be followed by a dot, which is stepped over here. After the
    // fourth the text must end, so a port or a fifth part is refused.
    if (i < 3 && *theChar++ != '.') return false;
  }
  if (*theChar != '\0') return false;
  memcpy(anAddress, theBytes, 4);
  return true;
}

std::string DottedIPv4(uint32_t anAddress) {
  unsigned char theBytes[4];
  memcpy(theBytes, &anAddress, 4);
  // Sixteen characters hold the longest form, four parts of three digits with three dots, and the
  // final zero.
  char theText[16];
  snprintf(theText, sizeof(theText), "%u.%u.%u.%u", theBytes[0], theBytes[1], theBytes[2], theBytes[3]);
  return theText;
}

// A request target must stay one token on the request line: anything outside visible ASCII is escaped.
std::string EscapePath(const std::string& aPath) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string theOut;
  // Read as unsigned, so that bytes from 0x80 up stay positive and index kHex correctly: a blank
  // becomes "%20", byte 0xC3 becomes "%C3". A '%' is left alone, so a path that is already escaped
  // is not escaped twice.
  for (unsigned char theChar : aPath) {
    if (theChar <= 0x20 || theChar >= 0x7F) {
      theOut += '%';
      theOut += kHex[theChar >> 4];
      theOut += kHex[theChar & 15];
    } else {
      theOut += (char)theChar;
    }
  }
  return theOut;
}

// An array of empty slots, where -1 means no socket. It has at least one element, so a device
// without addresses gets a real array too; null is kept for "not opened". Released with free().
int* NewSocketArray(int aCount) {
  int* theArray = static_cast<int*>(malloc(sizeof(int) * (size_t)(aCount > 0 ? aCount : 1)));
  for (int i = 0; i < (aCount > 0 ? aCount : 1); ++i) theArray[i] = -1;
  return theArray;
}

const char kDroppedSearch[] = "DEVICESTACK: dropped a search: too many wait for their answers";

// A free place for a search from aSender; -1 when every place is taken or the sender holds its share.
int FindSearchPlace(UPnPDeviceObject* aDevice, uint32_t aSender) {
  // The whole table is scanned even after a free place was found, because the sender's share is
  // the count over all taken places. The place is only found here; the caller marks it taken.
  int theFree = -1;
  int theSendersOwn = 0;
  for (int i = 0; i < kGenericDevice_MaxPendingSearches; ++i) {
    const GenericDevice_SearchPlace& thePlace = aDevice->mSearchPlaces[i];
    if (!thePlace.mfTaken) {
      // The sender stored in a free place is left over from an earlier search, so mSender is
      // compared only where the place is taken.
      if (theFree < 0) theFree = i;
    } else if (thePlace.mSender == aSender) {
      ++theSendersOwn;
    }
  }
  if (theFree < 0 || theSendersOwn >= kGenericDevice_MaxPendingSearchesPerSender) return -1;
  return theFree;
}

bool IsOwnAddress(UPnPDeviceObject* aDevice, uint32_t anAddress) {
  for (int i = 0; i < aDevice->mIPAddressCount; ++i)
    if (aDevice->mIPAddressList[i] == anAddress) return true;
  return false;
}

}  // namespace

// ---- randomness ----

uint32_t GenericDevice_Random(uint32_t aMinimum, uint32_t aMaximum) {
  // Both ends are included in the range. A maximum below the minimum is raised to it, since the
  // distribution requires an ordered pair.
  if (aMaximum < aMinimum) aMaximum = aMinimum;
  // Loaded once, so the pointer that is tested is also the one that is called, even if another
  // thread clears it in between.
  GenericDevice_RandomFn theOverride = sRandomForTest.load();
  if (theOverride != nullptr) {
    uint32_t theValue = theOverride(aMinimum, aMaximum);
    // The override is held to the same range as the real engine, so callers can rely on the limits
    // under test too.
    return theValue < aMinimum ? aMinimum : (theValue > aMaximum ? aMaximum : theValue);
  }
  std::lock_guard<std::mutex> theLock(sRandomMutex);
  return std::uniform_int_distribution<uint32_t>(aMinimum, aMaximum)(sRandomEngine);
}

void GenericDevice_SetRandomForTest(GenericDevice_RandomFn aRandom) { sRandomForTest.store(aRandom); }

// ---- subscribers ----

SubscriberInfo* GenericDevice_NewSubscriberInfo() {
  // Zeroed memory leaves mSID and mPath null, which the release can pass to free() as they are.
  // The caller holds the first reference.
  SubscriberInfo* theSubscriber = static_cast<SubscriberInfo*>(calloc(1, sizeof(SubscriberInfo)));
  if (theSubscriber != nullptr) theSubscriber->mRefCount = 1;
  return theSubscriber;
}

void GenericDevice_ReleaseSubscriberInfo(SubscriberInfo* aSubscriber) {
  // Only the call that takes the count to zero frees the strings and the record, so a holder must
  // not touch the subscriber after its own release.
  if (aSubscriber == nullptr || --aSubscriber->mRefCount > 0) return;
  free(aSubscriber->mSID);
  free(aSubscriber->mPath);
  free(aSubscriber);
}

// ---- set-up ----

void GenericDevice_InitURN(UPnPDeviceObject* aDevice, const char* aURN) {
  // Frees the forms of an earlier call, so the entries must be null or allocated, and aURN must
  // not point into mURN itself.
  for (char*& theForm : aDevice->mURN) {
    free(theForm);
    theForm = nullptr;
  }
  // From "urn:x:device:Type:1" come three forms: [0] is the text itself, [1] is
  // "::urn:x:device:Type:1", and [2] is "urn:x:device:Type:", up to and including the last colon.
  // Without a colon, [2] is empty.
  aDevice->mURN[0] = Duplicate(aURN);
  aDevice->mURN[1] = Duplicate(yrCString::MakeFormat("::%s", aURN).c_str());
  const char* theLastColon = strrchr(aURN, ':');
  aDevice->mURN[2] =
      Duplicate(yrCString(aURN, theLastColon != nullptr ? (size_t)(theLastColon - aURN) + 1 : 0).c_str());
}

const char* GenericDevice_GetDeviceURNVariantEx(UPnPDeviceObject* aDevice, int aForm) {
  // The answer still belongs to the device and goes stale with the next GenericDevice_InitURN or
  // GenericDevice_Close.
  if (aDevice == nullptr || aForm < 0 || aForm > 2) return nullptr;
  return aDevice->mURN[aForm];
}

void GenericDevice_ReadIPAddressList(UPnPDeviceObject* aDevice) {
  // The loops that close sockets go by mIPAddressCount, and dropping a multicast group needs the
  // old address and card, so sockets opened for the old list must be closed before this runs.
  free(aDevice->mIPAddressList);
  free(aDevice->mIPInterfaceList);
  aDevice->mIPAddressList = nullptr;
  aDevice->mIPInterfaceList = nullptr;
  aDevice->mIPAddressCount = ILibGetLocalIPAddressListEx(aDevice->mSocketPolicy, &aDevice->mIPAddressList,
                                                         &aDevice->mIPInterfaceList, 1);
  // A failed read counts as no addresses; the test for == 0 in
  // GenericDevice_BindUnicastReceiveSockets would miss a negative count.
  if (aDevice->mIPAddressCount < 0) aDevice->mIPAddressCount = 0;
}

uint32_t GenericDevice_InterfaceOfSlot(const UPnPDeviceObject* aDevice, int aSlot) {
  // 0 tells the caller that no card is known for the slot: the list is absent or the slot is out
  // of range.
  return aDevice->mIPInterfaceList != nullptr && aSlot >= 0 && aSlot < aDevice->mIPAddressCount
             ? aDevice->mIPInterfaceList[aSlot]
             : 0;
}

int GenericDevice_Init(UPnPDeviceObject* aDevice, const UPnPDeviceInfo* anInfo) {
  const UPnPDeviceDescription* theDescription = anInfo->mDeviceDescription;
  // The device keeps a copy of its own, which GenericDevice_Close deletes, so the caller's table
  // may go after Init.
  if (theDescription != nullptr && theDescription->mDisabledServices != nullptr)
    aDevice->mDisabledServices = new UPnPStringTable(*theDescription->mDisabledServices);
  aDevice->mUPnPGetDeviceDescriptionUserData = anInfo->mUPnPGetDeviceDescriptionUserData;

  const char* thePrefix = theDescription != nullptr && theDescription->mInfo != nullptr
                              ? theDescription->mInfo->Get("descriptionPrefix")
                              : nullptr;
  // A missing prefix becomes an empty text, because the strcmp below and the comparison in
  // GenericDevice_PathIs need a pointer.
  aDevice->mDescriptionPrefix = Duplicate(thePrefix != nullptr ? thePrefix : "");
  // A prefix of "/" counts as length 0, since routes bring their own leading slash; otherwise
  // "/desc.xml" would be expected as "//desc.xml". A prefix of "/dms" has length 4.
  aDevice->mDescriptionPrefixLength =
      strcmp(aDevice->mDescriptionPrefix, "/") == 0 ? 0 : strlen(aDevice->mDescriptionPrefix);

  // Validated in a local copy, so the caller's configuration stays as it was. The device takes its
  // values from the validated copy.
  struct ILibSSDPConfig theSSDP = anInfo->mSSDPConfig;
  ILibSSDP_ValidateConfiguration(&theSSDP);
  aDevice->mSSDPTTL = theSSDP.mSSDPTTL;
  aDevice->mSSDPPort = theSSDP.mSSDPPort;
  aDevice->mfSSDPMSEARCHPortStrict = theSSDP.mfSSDPMSEARCHPortStrict;
  aDevice->mSSDPByeByeMessageCount = theSSDP.mSSDPByeByeMessageCount;
  aDevice->mfSSDPMSEARCHResponseMulti = theSSDP.mfSSDPMSEARCHResponseMulti;
  aDevice->mUDPSendDelay = theSSDP.mUDPSendDelay;
  aDevice->mSSDPDeviceMX = theSSDP.mSSDPDeviceMX;
  aDevice->mSSDPUserAgent = Duplicate(theSSDP.mUserAgent != nullptr ? theSSDP.mUserAgent : "");
  aDevice->mNotifyCycleTime = theSSDP.mSSDPNotifyCycleSeconds;
  aDevice->mfNoInitByeBye = anInfo->mDeviceConfig.mfDisableInitByeBye;
  aDevice->mDefaultEventTimeOut = anInfo->mDeviceConfig.mDefaultEventTimeOut;
  // A policy set before Init wins over the one in the configuration. This must be settled before
  // the address list is read, which is given the policy.
  if (aDevice->mSocketPolicy == nullptr) aDevice->mSocketPolicy = theSSDP.mSocketPolicy;

  ILibSetIPAddress(&aDevice->mAddress, 0, aDevice->mSSDPPort);
  aDevice->mAddressLength = 16;

  // The order matters: the addresses give the socket arrays their size, and the listening socket
  // must exist before GenericDevice_OpenSendSockets joins the multicast group on it.
  GenericDevice_ReadIPAddressList(aDevice);
  aDevice->mNOTIFYReceiveSocket = ILibNewMulticastUDPListenSocket(aDevice->mSSDPPort);
  if (aDevice->mNOTIFYReceiveSocket < 0)
    DeviceLogError("DEVICESTACK: cannot open the SSDP listening socket on port %u\n", (unsigned)aDevice->mSSDPPort);
  GenericDevice_OpenSendSockets(aDevice);
  GenericDevice_BindUnicastReceiveSockets(aDevice);
  return 0;
}

// ---- sockets ----

void GenericDevice_OpenSendSockets(UPnPDeviceObject* aDevice) {
  // Only the array is freed here, so any sockets still open in it must have been closed with
  // GenericDevice_CloseSendSockets beforehand.
  free(aDevice->mNOTIFYSendSockets);
  aDevice->mNOTIFYSendSockets = NewSocketArray(aDevice->mIPAddressCount);
  for (int i = 0; i < aDevice->mIPAddressCount; ++i) {
    const uint32_t theAddress = aDevice->mIPAddressList[i];
    int theSocket = ILibUDP_NewSocket();
    // A slot that fails keeps its -1 and the other addresses go on. It joins no group either,
    // which GenericDevice_CloseSendSockets relies on.
    if (theSocket < 0) continue;
    // Has to come before the bind, which it affects: the listening socket already uses the same
    // SSDP port.
    if (ILibUDP_SetReuseAddress(theSocket) != 0) {
      DeviceLogError("DEVICESTACK: Unable to reuse address for socket %d\n", theSocket);
      // Never used: an unbound socket would send from a port nobody expects.
      ILibCloseSocket(theSocket);
      continue;
    }
    // Not fatal: the socket is kept and sends with the TTL it already has.
    if (ILibUDP_SetMulticastTTL(theSocket, aDevice->mSSDPTTL) != 0)
      DeviceLogError("DEVICESTACK: Unable to set TTL on socket %d\n", theSocket);
    if (ILibUDP_Bind(theSocket, theAddress, aDevice->mSSDPPort) != 0) {
      DeviceLogError("DEVICESTACK: Unable to bind socket %d on interface 0x%lx\n", theSocket,
                     (unsigned long)theAddress);
      ILibCloseSocket(theSocket);
      continue;
    }
    // Stored only once bound. A filled slot also marks an address whose group is joined below, on
    // the listening socket and not on this one.
    aDevice->mNOTIFYSendSockets[i] = theSocket;
    // Joined on the card that holds the address: by address alone the kernel would pick one card when
    // the address sits on two, and keep the group there after the address moved on.
    if (ILibUDP_AddMembership(aDevice->mNOTIFYReceiveSocket, SSDPGroup(), theAddress,
                              GenericDevice_InterfaceOfSlot(aDevice, i)) != 0)
      DeviceLogError("DEVICESTACK: Unable to join multicast group for socket %d on interface 0x%lx\n", theSocket,
                     (unsigned long)theAddress);
  }
}

int GenericDevice_CloseSendSockets(UPnPDeviceObject* aDevice) {
  // Counts the groups that could not be left, so that the caller can tell when the listening
  // socket needs a reset. mIPAddressList and the card list must still be the ones the sockets were
  // opened with.
  int theErrors = 0;
  if (aDevice->mNOTIFYSendSockets == nullptr) return 0;
  for (int i = 0; i < aDevice->mIPAddressCount; ++i) {
    // An empty slot joined no group; dropping one for it would be counted as an error.
    if (aDevice->mNOTIFYSendSockets[i] < 0) continue;
    if (ILibUDP_DropMembership(aDevice->mNOTIFYReceiveSocket, SSDPGroup(), aDevice->mIPAddressList[i],
                               GenericDevice_InterfaceOfSlot(aDevice, i)) != 0) {
      ++theErrors;
      DeviceLogError(
          "Dropping socket from multicast group (IP_DROP_MEMBERSHIP) for device failed (need to reset device SSDP "
          "listen socket)\n");
    }
    // Closed even when leaving the group failed, so the slot does not keep the port in use.
    ILibCloseSocket(aDevice->mNOTIFYSendSockets[i]);
    aDevice->mNOTIFYSendSockets[i] = -1;
  }
  free(aDevice->mNOTIFYSendSockets);
  aDevice->mNOTIFYSendSockets = nullptr;
  return theErrors;
}

void GenericDevice_CloseUnicastReceiveSockets(UPnPDeviceObject* aDevice) {
  // Null means that nothing is open, which makes a repeated call do nothing. Otherwise the count
  // must still be the one the array was made with.
  if (aDevice->mUnicastReceiveSockets == nullptr) return;
  for (int i = 0; i < aDevice->mIPAddressCount; ++i) ILibCloseSocket(aDevice->mUnicastReceiveSockets[i]);
  free(aDevice->mUnicastReceiveSockets);
  aDevice->mUnicastReceiveSockets = nullptr;
}

void GenericDevice_BindUnicastReceiveSockets(UPnPDeviceObject* aDevice) {
  // All addresses share one port, because the SEARCHPORT header can name only one. An attempt that
  // binds no address at all is repeated with a new random port, five times at most; a single bound
  // address is enough.
  for (int theAttempt = 0; theAttempt < 5; ++theAttempt) {
    GenericDevice_CloseUnicastReceiveSockets(aDevice);
    aDevice->mUnicastReceiveSockets = NewSocketArray(aDevice->mIPAddressCount);
    // 0xC000 to 0xFFFF is 49152 to 65535, the range for dynamic ports, and fits in 16 bits.
    aDevice->mUnicastReceiveSocketPortNumber = (uint16_t)GenericDevice_Random(0xC000, 0xFFFF);
    int theBound = 0;
    for (int i = 0; i < aDevice->mIPAddressCount; ++i) {
      int theSocket = ILibUDP_NewSocket();
      if (theSocket < 0) continue;
      if (ILibUDP_Bind(theSocket, aDevice->mIPAddressList[i], aDevice->mUnicastReceiveSocketPortNumber) != 0) {
        ILibCloseSocket(theSocket);
        continue;
      }
      aDevice->mUnicastReceiveSockets[i] = theSocket;
      ++theBound;
    }
    // Without addresses there is nothing to bind, and further attempts would change nothing.
    if (aDevice->mIPAddressCount == 0 || theBound > 0) return;
  }
  // The SEARCHPORT header still names this port; multicast searches are answered all the same.
  DeviceLogError("DEVICESTACK: no unicast search socket could be bound (last port %u)\n",
                 (unsigned)aDevice->mUnicastReceiveSocketPortNumber);
}

// Pointers are set to null and the listening socket to -1 as they are released, so a second call
// finds nothing left to free. mIPAddressCount must still match the socket arrays.
void GenericDevice_Close(UPnPDeviceObject* aDevice) {
  GenericDevice_CloseUnicastReceiveSockets(aDevice);
  delete aDevice->mDisabledServices;
  aDevice->mDisabledServices = nullptr;
  free(aDevice->mDescriptionPrefix);
  aDevice->mDescriptionPrefix = nullptr;
  free(aDevice->mSSDPUserAgent);
  aDevice->mSSDPUserAgent = nullptr;
  // Closing the listening socket also ends its group memberships, so the send sockets below are
  // closed without leaving the groups one by one.
  ILibCloseSocket(aDevice->mNOTIFYReceiveSocket);
  aDevice->mNOTIFYReceiveSocket = -1;
  if (aDevice->mNOTIFYSendSockets != nullptr)
    for (int i = 0; i < aDevice->mIPAddressCount; ++i) ILibCloseSocket(aDevice->mNOTIFYSendSockets[i]);
  for (char*& theForm : aDevice->mURN) {
    free(theForm);
    theForm = nullptr;
  }
  free(aDevice->mNOTIFYSendSockets);
  aDevice->mNOTIFYSendSockets = nullptr;
}

// ---- chain hooks ----

void GenericDevice_MasterPreSelect(void* aModule, fd_set* aReadSet, fd_set*, fd_set*, struct timeval* aBlockTime) {
  UPnPDeviceObject* theDevice = static_cast<UPnPDeviceObject*>(aModule);
  ILibFDSet_Add(aReadSet, theDevice->mNOTIFYReceiveSocket);
  if (theDevice->mUnicastReceiveSockets != nullptr)
    for (int i = 0; i < theDevice->mIPAddressCount; ++i) ILibFDSet_Add(aReadSet, theDevice->mUnicastReceiveSockets[i]);
  // While events wait, the chain wakes after at most 100 ms, so that
  // GenericDevice_MasterPostSelect gets to the backlog even when no socket becomes readable.
  if (theDevice->mUPnPHasEventBacklog != nullptr && theDevice->mUPnPHasEventBacklog(theDevice) > 0)
    ILibChain_LowerBlockTime(aBlockTime, 100);
  GenericDevice_FlushEventLog(theDevice, aBlockTime);
  // Dropped searches held back are counted in a line once their second has passed, also when no more come.
  const uint64_t theNow = ILibChain_GetTime(theDevice->mChain.mBaseChain);
  // Written before DueIn is asked, with the same time, so a line that has just gone out does not
  // shorten the wait again.
  theDevice->mDroppedSearches.Write(kyrLog_Warning, kGenericDeviceLogModule, kDroppedSearch, theNow);
  const uint64_t theDueIn = theDevice->mDroppedSearches.DueIn(theNow);
  // UINT64_MAX means that nothing is held back; the block time then stays as it is.
  if (theDueIn != UINT64_MAX) ILibChain_LowerBlockTime(aBlockTime, theDueIn);
}

// A readable SSDP socket may hold a burst of datagrams: several are handled in one turn of the chain, which
// costs far less than a turn for each.
void ReadDatagrams(UPnPDeviceObject* aDevice, int aSocket) {
  // The limit keeps a steady stream of datagrams from holding up the other modules of the chain.
  // What is left stays in the socket, which select reports as readable again in the next turn.
  constexpr int kDatagramsPerTurn = 32;
  // Stops at the first failed receive, which normally means that the socket is empty; for that the
  // receive must not block. From the second datagram on, afMore keeps this expected failure out of
  // the log.
  for (int i = 0; i < kDatagramsPerTurn; ++i)
    if (!GenericDevice_MSEARCH_ProcessPacket(aDevice, aSocket, i > 0)) return;
}

void GenericDevice_MasterPostSelect(void* aModule, int aSelectResult, fd_set* aReadSet, fd_set*, fd_set*) {
  UPnPDeviceObject* theDevice = static_cast<UPnPDeviceObject*>(aModule);
  // After a timeout or an error the sets say nothing about the sockets, so they are looked at only
  // for a positive result.
  if (aSelectResult > 0) {
    if (theDevice->mUnicastReceiveSockets != nullptr)
      for (int i = 0; i < theDevice->mIPAddressCount; ++i)
        if (ILibFDSet_IsSet(aReadSet, theDevice->mUnicastReceiveSockets[i]))
          ReadDatagrams(theDevice, theDevice->mUnicastReceiveSockets[i]);
    if (ILibFDSet_IsSet(aReadSet, theDevice->mNOTIFYReceiveSocket))
      ReadDatagrams(theDevice, theDevice->mNOTIFYReceiveSocket);
  }
  // Runs in each turn, also after a timeout, which is what the 100 ms limit in
  // GenericDevice_MasterPreSelect is for.
  if (theDevice->mUPnPHandleEventBacklog != nullptr) theDevice->mUPnPHandleEventBacklog(theDevice);
}

void GenericDevice_DestroyDeviceStack(void* aModule) {
  UPnPDeviceObject* theDevice = static_cast<UPnPDeviceObject*>(aModule);
  // Only says goodbye. Sockets and texts are left to GenericDevice_Close, which therefore has to
  // come after this.
  if (theDevice->mUPnPSendByeBye != nullptr) theDevice->mUPnPSendByeBye(theDevice);
}

// ---- M-SEARCH reception ----

void GenericDevice_SearchDone(UPnPDeviceObject* aDevice, int aPlace) {
  // To be called once for each taken place: by a second call the place may already belong to
  // another search.
  if (aDevice == nullptr || aPlace < 0 || aPlace >= kGenericDevice_MaxPendingSearches) return;
  aDevice->mSearchPlaces[aPlace].mfTaken = 0;
}

uint64_t GenericDevice_TakeAnswerTurn(UPnPDeviceObject* aDevice) {
  // Each answer takes the next slot of kAnswerSpacingMs; the slots may run ahead of the clock by a burst.
  constexpr uint64_t kAnswerSpacingMs = 1000 / kGenericDevice_AnswersPerSecond;
  constexpr uint64_t kAheadMs = (kGenericDevice_AnswerBurst - 1) * kAnswerSpacingMs;
  // Returns how many milliseconds the answer has to wait, and uses up a turn with each call. With
  // a spacing of 10 ms and a burst of 3, five calls at one moment get the turns 0, 10, 20, 30 and
  // 40 ms ahead and return 0, 0, 0, 10 and 20.
  const uint64_t theNow = ILibChain_GetTime(aDevice->mChain.mBaseChain);
  // After a pause the turns start again at the present time, so a long silence earns no more than
  // one burst.
  const uint64_t theTurn = aDevice->mNextAnswerTurn > theNow ? aDevice->mNextAnswerTurn : theNow;
  aDevice->mNextAnswerTurn = theTurn + kAnswerSpacingMs;
  // The subtraction is made only when the turn lies beyond the allowed lead, so the unsigned
  // result cannot wrap.
  return theTurn > theNow + kAheadMs ? theTurn - kAheadMs - theNow : 0;
}

void MSEARCHState_Free(void* aState) {
  // Handed to ILibLifeTime_AddEx together with the state. The place in mSearchPlaces is given back
  // here with the memory, so the two cannot come apart.
  MSEARCHState* theState = static_cast<MSEARCHState*>(aState);
  if (theState == nullptr) return;
  GenericDevice_SearchDone(theState->mDevice, theState->mPlace);
  free(theState->mST);
  free(theState);
}

bool GenericDevice_MSEARCH_Read(const struct packetheader* aPacket, uint32_t aMaxMX,
                                GenericDevice_MSEARCHRequest* aRequest) {
  // The length is tested before the memcmp, so the comparison stays inside the field; the same
  // holds for the version below.
  if (aPacket->Directive == nullptr || aPacket->DirectiveLength != 8 || memcmp(aPacket->Directive, "M-SEARCH", 8) != 0)
    return false;
  if (aPacket->DirectiveObj == nullptr || aPacket->DirectiveObjLength < 1 || aPacket->DirectiveObj[0] != '*')
    return false;
  if (aPacket->Version == nullptr || aPacket->VersionLength < 3 || memcmp(aPacket->Version, "1.1", 3) != 0)
    return false;

  // Reset before the fields are read, because the caller's struct may hold anything. mST will
  // point into the packet, without a final zero, and is good only as long as the packet. A search
  // without ST leaves it null and is not refused for that.
  aRequest->mST = nullptr;
  aRequest->mSTLength = 0;
  aRequest->mMX = 0;
  bool theMAN = false;
  bool theMXOK = false;
  for (const struct packetheader_field_node* theField = aPacket->FirstField; theField != nullptr;
       theField = theField->NextField) {
    if (ILibStringEqualsNoCase(theField->Field, theField->FieldLength, "ST", 2)) {
      aRequest->mST = theField->FieldData;
      aRequest->mSTLength = theField->FieldDataLength;
    } else if (ILibStringEqualsNoCase(theField->Field, theField->FieldLength, "MAN", 3)) {
      // The value must begin with ssdp:discover in its quotes, 15 characters in all; whatever
      // follows is ignored.
      if (theField->FieldDataLength >= 15 && memcmp(theField->FieldData, "\"ssdp:discover\"", 15) == 0) theMAN = true;
    } else if (ILibStringEqualsNoCase(theField->Field, theField->FieldLength, "MX", 2)) {
      uint32_t theValue;
      // An MX that is not a number does not set theMXOK, so alone it gets the search refused. A
      // larger one is cut to the device's limit: 120 becomes 5 when aMaxMX is 5. 0 is accepted.
      if (ILibGetULong(theField->FieldData, theField->FieldDataLength, &theValue) == 0) {
        theMXOK = true;
        aRequest->mMX = theValue > aMaxMX ? aMaxMX : theValue;
      }
    }
  }
  return theMAN && theMXOK;
}

// Reads one datagram and, if it is a search to be answered, queues the answer. Returns 0 only when
// the receive failed; an ignored datagram returns 1, so that ReadDatagrams goes on to the next.
// mMessage and mAddress belong to the device and are overwritten by each receive, so calls for one
// device must not overlap.
int GenericDevice_MSEARCH_ProcessPacket(UPnPDeviceObject* aDevice, int aSocket, int afMore) {
  const int theCount = ILibUDP_RecvFrom(aSocket, aDevice->mMessage, (int)sizeof(aDevice->mMessage), &aDevice->mAddress);
  if (theCount < 0) {
    if (!afMore) DeviceLogDebug("DEVICESTACK: UDP receive failed [GenericDevice_MSEARCH_ProcessPacket]");
    return 0;
  }
  // UDP allows an empty datagram, so this does not end the reading.
  if (theCount == 0) {
    DeviceLogDebug("DEVICESTACK: UDP socket used for SSDP seems to be closed [GenericDevice_MSEARCH_ProcessPacket]\n");
    return 1;
  }
  struct packetheader* thePacket = ILibParsePacketHeader(aDevice->mMessage, 0, theCount);
  if (thePacket == nullptr) {
    DeviceLogDebug("DEVICESTACK: cannot parse UDP packet [GenericDevice_MSEARCH_ProcessPacket]\n");
    return 1;
  }
  // Destroys the packet on each of the returns below.
  struct Guard {
    struct packetheader* mPacket;
    ~Guard() { ILibDestructPacket(mPacket); }
  } theGuard{thePacket};

  // The multicast socket also receives the announcements of other devices; they end here without a
  // log line.
  if (thePacket->Directive == nullptr || thePacket->DirectiveLength != 8 ||
      memcmp(thePacket->Directive, "M-SEARCH", 8) != 0)
    return 1;

  const uint16_t theSenderPort = ntohs(aDevice->mAddress.sin_port);
  // In strict mode the sender's port must lie above 1024 and must not be 1900: 1024 is refused,
  // 1025 accepted.
  if (aDevice->mfSSDPMSEARCHPortStrict && aDevice->mAddress.sin_family == AF_INET &&
      (theSenderPort <= 1024 || theSenderPort == 1900)) {
    DeviceLogDebug("DEVICESTACK: Received MSEARCH on invalid port %u [GenericDevice_MSEARCH_ProcessPacket]\n",
                   (unsigned)theSenderPort);
    return 1;
  }

  GenericDevice_MSEARCHRequest theRequest;
  if (!GenericDevice_MSEARCH_Read(thePacket, aDevice->mSSDPDeviceMX, &theRequest)) return 1;
  const char* theST = theRequest.mST;
  const int theSTLength = theRequest.mSTLength;
  const uint32_t theMX = theRequest.mMX;
  // Without a hook to answer or a timer to wait in, the search ends before it takes a place.
  if (aDevice->mUPnPPostMX_MSEARCH == nullptr || aDevice->mDeviceLifeTime == nullptr) return 1;

  // A search without a place is dropped before the route to its sender is looked up: the look-up takes a
  // socket of its own each time, and most of what a flood would cost.
  const uint32_t theSender = aDevice->mAddress.sin_addr.s_addr;
  const int thePlace = FindSearchPlace(aDevice, theSender);
  if (thePlace < 0) {
    aDevice->mDroppedSearches.Count(kyrLog_Warning, kGenericDeviceLogModule, kDroppedSearch,
                                    ILibChain_GetTime(aDevice->mChain.mBaseChain));
    return 1;
  }
  const uint32_t theLocalAddress = ILibGetLocalAddressTo(&aDevice->mAddress);
  if (!GenericDevice_PolicyAccepts(aDevice->mSocketPolicy, &aDevice->mAddress, theLocalAddress)) return 1;
  // Marked only now, after the policy has accepted the sender, so that a refused search has no
  // place to give back.
  aDevice->mSearchPlaces[thePlace].mfTaken = 1;
  aDevice->mSearchPlaces[thePlace].mSender = theSender;

  // Spreads the answers of many devices over the time the sender is willing to wait: MX 3 gives 0
  // to 3000 ms. A search from this machine, or with MX 0, is answered without delay.
  const uint32_t theDelay =
      (theMX == 0 || IsOwnAddress(aDevice, theSender)) ? 0 : GenericDevice_Random(0, theMX * 1000u);

  MSEARCHState* theState = static_cast<MSEARCHState*>(calloc(1, sizeof(MSEARCHState)));
  // Set at once, because the 0 left by calloc is a valid place and would name someone else's.
  theState->mPlace = thePlace;
  if (theST != nullptr) {
    // Copied with a final zero of its own, since the packet that holds the text is destroyed on
    // return.
    theState->mST = static_cast<char*>(malloc((size_t)theSTLength + 1));
    memcpy(theState->mST, theST, (size_t)theSTLength);
    theState->mST[theSTLength] = '\0';
    theState->mSTLength = theSTLength;
  }
  theState->mDevice = aDevice;
  // A copy, because the next datagram overwrites the device's mAddress.
  theState->mDestAddress = aDevice->mAddress;
  theState->mLocalAddress = theLocalAddress;
  DeviceLogDebug("%s: About to respond to a request in %d milliseconds for '%s' (max requested delay was %d seconds)\n",
                 aDevice->mDeviceName != nullptr ? aDevice->mDeviceName : "", (int)theDelay,
                 theState->mST != nullptr ? theState->mST : "", (int)theMX);
  // The state is handed over with its release function and may be gone once this returns, which is
  // why the log line that reads it comes first.
  ILibLifeTime_AddEx(aDevice->mDeviceLifeTime, theState, theDelay,
                     reinterpret_cast<ILibLifeTime_OnCallback>(aDevice->mUPnPPostMX_MSEARCH), MSEARCHState_Free);
  return 1;
}

// ---- services ----

ILibWebServer* GenericDevice_GetWebServerToken(UPnPDeviceObject* aDevice) {
  return aDevice != nullptr ? aDevice->mHTTPServer : nullptr;
}

int GenericDevice_HasService(UPnPDeviceObject* aDevice, const char* aServiceName) {
  // A service counts as present unless the table of disabled ones names it, so a missing table or
  // name answers 1.
  if (aDevice == nullptr || aDevice->mDisabledServices == nullptr || aServiceName == nullptr) return 1;
  return aDevice->mDisabledServices->Has(aServiceName) ? 0 : 1;
}

uint32_t GenericDevice_GetLocalInterfaceToHost(ILibWebServer_Session* aSession) {
  // The session is locked only for the read, and the value is returned as a copy. The three
  // readers below work the same way; none of them accepts a null session.
  ILibWebServerSession_Lock(aSession);
  const uint32_t theAddress = ILibWebServerSession_GetLocalInterface(aSession);
  ILibWebServerSession_Unlock(aSession);
  return theAddress;
}

uint32_t GenericDevice_GetRemoteInterfaceToHost(ILibWebServer_Session* aSession) {
  ILibWebServerSession_Lock(aSession);
  const uint32_t theAddress = ILibWebServerSession_GetRemoteInterface(aSession);
  ILibWebServerSession_Unlock(aSession);
  return theAddress;
}

int GenericDevice_GetPeerMAC(ILibWebServer_Session* aSession, unsigned char* aMAC) {
  ILibWebServerSession_Lock(aSession);
  // The caller's buffer must have room for 6 bytes. The web server's result code is passed on as
  // it is.
  const int theResult = ILibWebServerSession_GetPeerMAC(aSession, aMAC, 6);
  ILibWebServerSession_Unlock(aSession);
  return theResult;
}

unsigned short GenericDevice_GetLocalPortNumber(ILibWebServer_Session* aSession) {
  ILibWebServerSession_Lock(aSession);
  const unsigned short thePort = ILibWebServerSession_GetLocalPort(aSession);
  ILibWebServerSession_Unlock(aSession);
  return thePort;
}

void UpnpIPAddressListChanged(UPnPDeviceObject* aDevice) {
  if (aDevice == nullptr) return;
  // Nothing is read again here: the flag is set first and the chain woken after it, so the turn
  // that follows already finds the flag.
  aDevice->mfUpdateIPAddressList = 1;
  ILibForceUnBlockChain(aDevice->mChain.mBaseChain);
}

int GenericDevice_PathIs(UPnPDeviceObject* aDevice, const char* aPath, int aPathLength, const char* aRoute) {
  if (aDevice == nullptr || aPath == nullptr || aRoute == nullptr || aPathLength < 0) return 0;
  // One final slash is ignored. With the prefix "/dms", the route "/desc.xml" needs 4 + 9 = 13
  // characters, so "/dms/desc.xml" matches and so does "/dms/desc.xml/". A route must itself be
  // given without a final slash, or it cannot match.
  if (aPathLength > 0 && aPath[aPathLength - 1] == '/') --aPathLength;
  const size_t thePrefixLength = aDevice->mDescriptionPrefixLength;
  const size_t theRouteLength = strlen(aRoute);
  // The lengths must agree exactly, which also keeps both comparisons inside aPath; it need not
  // end in a zero.
  if ((size_t)aPathLength != thePrefixLength + theRouteLength) return 0;
  return memcmp(aPath, aDevice->mDescriptionPrefix, thePrefixLength) == 0 &&
                 memcmp(aPath + thePrefixLength, aRoute, theRouteLength) == 0
             ? 1
             : 0;
}

int GenericDevice_DirectiveIs(UPnPDeviceObject* aDevice, const struct packetheader* aRequest, const char* aRoute) {
  if (aRequest == nullptr) return 0;
  return GenericDevice_PathIs(aDevice, aRequest->DirectiveObj, aRequest->DirectiveObjLength, aRoute);
}

int GenericDevice_CallbackAddressAllowed(uint32_t aLocal, uint32_t aRemote, uint32_t aCallback) {
  // A subscriber may name its own address, wherever it is. Any other must be a different host on
  // the network the request came in on: with a 24-bit mask and the request received on host 10, a
  // callback to host 30 passes, while host 10 itself and a host of the neighbouring network are
  // refused.
  if (aCallback == aRemote && aRemote != 0) return 1;
  const auto IsLoopback = [](uint32_t anAddress) {
    unsigned char theBytes[4];
    memcpy(theBytes, &anAddress, 4);
    return theBytes[0] == 127;  // 127.0.0.0/8, whatever the host order
  };
  // When either end is loopback, only the requester's own address, accepted above, is possible.
  if (IsLoopback(aLocal) || IsLoopback(aRemote)) return 0;
  uint32_t theMask = 0xFFFFFFFFu;
  // Without a local address or its mask the network cannot be compared, so the answer is no.
  if (aLocal == 0 || ILibGetNetmaskOfAddress(aLocal, &theMask) != 0) return 0;
  if ((aCallback & theMask) != (aLocal & theMask)) return 0;
  // The server's own addresses lie on that network too; NOTIFYs there would reach its local services.
  return ILibGetNetmaskOfAddress(aCallback, nullptr) != 0 ? 1 : 0;
}

int GenericDevice_ReadCallbackURL(SubscriberInfo* aSubscriber, const char* aText, int aLength, uint32_t aLocal,
                                  uint32_t aRemote) {
  std::string theValue = aText != nullptr && aLength > 0 ? std::string(aText, (size_t)aLength) : std::string();
  char* theStart = &theValue[0];
  // The trimming moves theStart forward inside theValue and returns the new length, so theValue
  // must stay alive and unchanged until theList is copied from it.
  const int theTrimmed = theValue.empty() ? 0 : ILibTrimString(&theStart, (int)theValue.size());
  std::string theList(theStart, (size_t)theTrimmed);
  // Both outer brackets and at least one character between them are required; a bare "<>" is
  // refused.
  if (theList.size() <= 2 || theList.front() != '<' || theList.back() != '>') return 0;
  // Without the outer brackets, the addresses of a list are separated by "><" alone, and the loop
  // can split on that.
  theList = theList.substr(1, theList.size() - 2);
  size_t thePosition = 0;
  for (;;) {
    const size_t theSplit = theList.find("><", thePosition);
    const std::string theURL =
        theList.substr(thePosition, theSplit == std::string::npos ? std::string::npos : theSplit - thePosition);
    yrURI theURI(theURL.c_str());
    uint32_t theAddress;
    // Other schemes and host names are passed over without a word, and the search goes on with the
    // next address. The first one that is allowed is taken.
    if (theURI.GetScheme() == "http" && ParseDottedIPv4(theURI.GetHost().c_str(), &theAddress)) {
      if (GenericDevice_CallbackAddressAllowed(aLocal, aRemote, theAddress)) {
        std::string thePath = theURI.GetPath().str();
        if (thePath.empty()) thePath = "/";
        if (!theURI.GetQuery().IsEmpty()) thePath += "?" + theURI.GetQuery().str();
        // The subscriber is changed only from here on, so a list without a usable address leaves
        // it as it was.
        aSubscriber->mAddress = theAddress;
        // A URL without a port reports 0 and gets the HTTP default, 80.
        aSubscriber->mPort = theURI.GetPort() != 0 ? theURI.GetPort() : 80;
        free(aSubscriber->mPath);
        aSubscriber->mPath = strdup(EscapePath(thePath).c_str());
        return 1;
      }
      DeviceLogWarning("Event callback %s refused for the subscriber at %s (request to %s): not the subscriber's "
                       "address, nor another host of the network of the interface the request came in on\n",
                       DottedIPv4(theAddress).c_str(), DottedIPv4(aRemote).c_str(), DottedIPv4(aLocal).c_str());
    }
    if (theSplit == std::string::npos) break;
    thePosition = theSplit + 2;
  }
  return 0;
}

int GenericDevice_GetCallbackURL(ILibWebServer_Session* aSession, SubscriberInfo* aSubscriber, const char* aText,
                                 int aLength) {
  const uint32_t theLocal = aSession != nullptr ? GenericDevice_GetLocalInterfaceToHost(aSession) : 0;
  const uint32_t theRemote = aSession != nullptr ? GenericDevice_GetRemoteInterfaceToHost(aSession) : 0;
  // On a refusal the 412 answer is sent right here, so a caller that gets 0 must not answer the
  // request again.
  if (GenericDevice_ReadCallbackURL(aSubscriber, aText, aLength, theLocal, theRemote)) return 1;
  ILibWebServerSession_Lock(aSession);
  ILibWebServerSession_HeaderResponse(aSession, 412, "Precondition Failed", 0);
  ILibWebServerSession_Unlock(aSession);
  return 0;
}

// ---- the names the device answers to ----

namespace {

// aName without a final ".local" (the name mDNS gives the machine).
std::string WithoutLocal(std::string aName) {
  const char kLocal[] = ".local";
  const size_t theLength = sizeof(kLocal) - 1;
  // "attic.local" becomes "attic", while a name that is nothing but ".local" is kept, so the
  // result is not empty for it. The comparison minds the case.
  if (aName.size() > theLength && aName.compare(aName.size() - theLength, theLength, kLocal) == 0)
    aName.resize(aName.size() - theLength);
  return aName;
}

}  // namespace

int GenericDevice_ServesHost(ILibWebServer_Session* aSession, const struct ILibHTTPHost* aHost, void* aDevice) {
  UPnPDeviceObject* theDevice = static_cast<UPnPDeviceObject*>(aDevice);
  if (aHost == nullptr) return 0;
  if (aHost->mfIPv4) {
    const unsigned char kLoopback[4] = {127, 0, 0, 1};
    uint32_t theLoopback;
    memcpy(&theLoopback, kLoopback, 4);
    return aHost->mAddress == theLoopback ||
           (aSession != nullptr && aHost->mAddress == ILibWebServerSession_GetLocalInterface(aSession)) ||
           (theDevice != nullptr && IsOwnAddress(theDevice, aHost->mAddress));
  }
  const std::string theName = WithoutLocal(aHost->mName);
  if (theName == "localhost") return 1;
  // Read each time: the machine may be renamed while the server runs.
  char theBuffer[256];
  // If the machine's name cannot be read, only "localhost" and the addresses above are served.
  if (yrHost_GetName(theBuffer, sizeof(theBuffer)) != 0 || theBuffer[0] == '\0') return 0;
  std::string theHost(theBuffer);
  for (char& c : theHost) c = (char)tolower((unsigned char)c);
  // The final dot of a full name goes before WithoutLocal, which would not find the ending
  // otherwise: "Attic.local." becomes "attic.local." by the loop above, then "attic.local", then
  // "attic".
  if (!theHost.empty() && theHost.back() == '.') theHost.pop_back();
  theHost = WithoutLocal(theHost);
  // A machine called "nas.home" is served under that name and under "nas". The comparison is
  // exact, so the name in aHost must be in lower case already.
  return !theHost.empty() && (theName == theHost || theName == theHost.substr(0, theHost.find('.')));
}

// ---- web-server sinks ----

void GenericDevice_SessionSink(ILibWebServer_Session* aSession, void* aDevice) {
  ILibWebServerSession_Lock(aSession);
  // The device is given to the session twice: as the sink's argument, and in a slot where
  // GenericDevice_GetDeviceOfSession finds it. Both are bare pointers, so the device must outlive
  // the session.
  ILibWebServerSession_SetReceiveSink(aSession, GenericDevice_SessionReceiveSink, aDevice);
  ILibWebServerSession_SetUserData(aSession, kGenericDevice_SessionDeviceSlot, aDevice);
  ILibWebServerSession_Unlock(aSession);
}

UPnPDeviceObject* GenericDevice_GetDeviceOfSession(ILibWebServer_Session* aSession) {
  if (aSession == nullptr) return nullptr;
  ILibWebServerSession_Lock(aSession);
  void* theDevice = ILibWebServerSession_GetUserData(aSession, kGenericDevice_SessionDeviceSlot);
  ILibWebServerSession_Unlock(aSession);
  return static_cast<UPnPDeviceObject*>(theDevice);
}

void GenericDevice_SessionReceiveSink(ILibWebServer_Session* aSession, int anInterrupted, struct packetheader* aHeader,
                                      char* aBody, int* aBeginPointer, int anEndPointer, int afDone, void* aDevice) {
  // An interrupted request is dropped whole and its handler is not called.
  if (aHeader == nullptr || anInterrupted) return;
  UPnPDeviceObject* theDevice = static_cast<UPnPDeviceObject*>(aDevice);
  // While the body is still coming in, aBeginPointer is left alone, so nothing counts as used and
  // the handler later gets the body in one piece.
  if (!afDone) {
    // Only an HTTP/1.1 client that asked for it waits for the interim answer; the web server sends it
    // at most once per request.
    if (ILibRequestIsV11OrBetter(aHeader)) {
      ILibWebServerSession_Lock(aSession);
      ILibWebServer_SendContinue(aSession);
      ILibWebServerSession_Unlock(aSession);
    }
    return;
  }
  const int theBegin = aBeginPointer != nullptr ? *aBeginPointer : 0;
  // The handler gets the offset of the body in aBody and its length: a begin of 20 and an end of
  // 520 give 20 and 500.
  if (theDevice != nullptr && theDevice->mUPnPProcessHTTPPacket != nullptr)
    theDevice->mUPnPProcessHTTPPacket(aSession, aHeader, aBody, theBegin, anEndPointer - theBegin);
  // Marks the whole body as used, whether or not there was a handler for it.
  if (aBeginPointer != nullptr) *aBeginPointer = anEndPointer;
}
