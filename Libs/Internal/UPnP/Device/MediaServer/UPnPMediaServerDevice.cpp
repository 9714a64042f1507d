/*
 * Creates a MediaServer device, announces it over SSDP, answers searches and takes it down again.
 * UPnPMediaServerCreateDeviceStack fills the device object and puts it on the chain, whose perform
 * hook sends the first withdrawal, starts the announcement cycle and renews the sockets after an
 * address change. Announcements and spaced search answers run as timers on mDeviceLifeTime, each
 * timer entry carrying its own state. The address list and the socket arrays of the device are
 * read together by slot, so they have to change together. UPnPPostDestroyDeviceStack releases what
 * creation allocated.
 */
#include "UPnPMediaServerDevice.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "GenericDeviceEvents.h"
#include "GenericDeviceHook.h"
#include "GenericDeviceSOAP.h"
#include "ILibString.h"
#include "UPnPMediaServerControl.h"
#include "UPnPMediaServerEvents.h"
#include "UPnPMediaServerHandlers.h"
#include "yrClock.h"
#include "yrLog.h"
#include "yrSemaphore.h"

#define DeviceLogError(...) yrLogError(kGenericDeviceLogModule, __VA_ARGS__)
#define DeviceLogDebug(...) yrLogDebug(kGenericDeviceLogModule, __VA_ARGS__)

// The position matters: NOTIFY kind k stands for entry k - 4, so kind 7 is ContentDirectory. The
// last field is the highest version accepted in a search, and the type in the middle ends in that
// same version.
const UPnPMediaServerService kUPnPMediaServerServices[9] = {
    {"BasicManagement", "urn:schemas-upnp-org:service:BasicManagement:2", 2},
    {"ConfigurationManagement", "urn:schemas-upnp-org:service:ConfigurationManagement:2", 2},
    {"ConnectionManager", "urn:schemas-upnp-org:service:ConnectionManager:1", 1},
    {"ContentDirectory", "urn:schemas-upnp-org:service:ContentDirectory:1", 1},
    {"EnergyManagement", "urn:schemas-upnp-org:service:EnergyManagement:1", 1},
    {"ScheduledRecording", "urn:schemas-upnp-org:service:ScheduledRecording:1", 1},
    {"X_MS_MediaReceiverRegistrar", "urn:microsoft.com:service:X_MS_MediaReceiverRegistrar:1", 1},
    {"X_ScheduledRecordingExt", "urn:schemas-xsrs-org:service:X_ScheduledRecordingExt:1", 1},
    {"X_ServiceManager", "urn:schemas-yarro-com:service:X_ServiceManager:1", 1},
};

namespace {

const char kDeviceURN[] = "urn:schemas-upnp-org:device:MediaServer:1";
// Size of the text buffers and the limit given to snprintf, terminator included, so at most 4999
// bytes are sent.
const int kPacketSize = 5000;
// Three device kinds plus the nine entries of kUPnPMediaServerServices. A new service needs this
// number raised as well, or it is not announced.
const int kNotifyKinds = 12;  // 1 root, 2 UDN, 3 device type, 4..12 the services
const uint32_t kSecondBurstMs = 5000;  // announcements go out twice, this far apart, against lost datagrams

// An announcement names the well-known group port in HOST whatever port it goes to; only the withdrawal
// names the configured one.
const char kAliveFormat[] =
    "NOTIFY * HTTP/1.1\r\nCONFIGID.UPNP.ORG: %d\r\nSEARCHPORT.UPNP.ORG: %u\r\nBOOTID.UPNP.ORG: %lu\r\n"
    "MAXVERSION.UPNP.ORG: %d\r\nLOCATION: http://%u.%u.%u.%u:%u%s\r\nHOST: 239.255.255.250:1900\r\nSERVER: %s\r\n"
    "NTS: ssdp:alive\r\nUSN: uuid:%s%s\r\nCACHE-CONTROL: max-age=%d\r\nNT: %s%s\r\n\r\n";
// A withdrawal carries neither LOCATION nor a cache time, so one text fits all addresses. NT is
// printed from two parts, which lets the "uuid:" prefix and the UDN be passed separately.
const char kByeByeFormat[] =
    "NOTIFY * HTTP/1.1\r\nCONFIGID.UPNP.ORG: %d\r\nBOOTID.UPNP.ORG: %lu\r\nMAXVERSION.UPNP.ORG: %d\r\n"
    "HOST: 239.255.255.250:%u\r\nNTS: ssdp:byebye\r\nUSN: uuid:%s%s\r\nNT: %s%s\r\n\r\n";
// Has the same two-part slot for ST as the NOTIFY texts have for NT, though SendAnswer leaves the
// second part empty. EXT is a header without a value.
const char kSearchAnswerFormat[] =
    "HTTP/1.1 200 OK\r\nDATE: %s\r\nCONFIGID.UPNP.ORG: %d\r\nSEARCHPORT.UPNP.ORG: %u\r\nBOOTID.UPNP.ORG: %lu\r\n"
    "MAXVERSION.UPNP.ORG: %d\r\nLOCATION: http://%u.%u.%u.%u:%u%s\r\nEXT:\r\nSERVER: %s\r\nUSN: uuid:%s%s\r\n"
    "CACHE-CONTROL: max-age=%d\r\nST: %s%s\r\n\r\n";

// Copies the bytes instead of computing a number, so the result is in network byte order on any
// host. On a little-endian machine its value reads 0xFAFFFFEF.
uint32_t SSDPGroup() {
  const unsigned char theBytes[4] = {239, 255, 255, 250};
  uint32_t theAddress;
  memcpy(&theAddress, theBytes, 4);
  return theAddress;
}

// Goes through the base type first, because the pointer was handed over as a UPnPDeviceObject. It
// is valid for objects made by UPnPMediaServerCreateDeviceStack, which allocates the extended
// type.
UPnPExtendedDeviceObject* Extended(void* aDevice) {
  return static_cast<UPnPExtendedDeviceObject*>(static_cast<UPnPDeviceObject*>(aDevice));
}

// Points into the caller's variable, so the result must not outlive it. As addresses are held in
// network order, bytes 0 to 3 are the dotted parts from left to right.
const unsigned char* Bytes(const uint32_t& anAddress) { return reinterpret_cast<const unsigned char*>(&anAddress); }

// "Sat, 12 Dec 2026 10:17:48 GMT" from the wall clock.
std::string RFC1123Date() {
  // Starts with Thursday because day 0, 1 January 1970, was one. Fixed English names keep the
  // header independent of the locale.
  static const char* const kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const int64_t theSeconds = yrClock_GetWallSeconds();
  // Expects a time from 1970 on: with a negative value the remainder would be negative too and
  // index outside kDays.
  int64_t theDays = theSeconds / 86400;
  const int64_t theRest = theSeconds % 86400;
  const char* theWeekDay = kDays[theDays % 7];
  // Civil date from days since 1970-01-01.
  theDays += 719468;
  // Adding 719468 moves day 0 to 1 March of year 0, so a leap day falls at the end of a counted
  // year. An era is 400 years or 146097 days. For 12 December 2026 the day number is 20799,
  // shifted 740267, which gives era 5 and day 9782 within it.
  const int64_t theEra = theDays / 146097;
  const int64_t theDayOfEra = theDays - theEra * 146097;
  // Takes out the leap days before dividing by 365: 9782 - 6 + 0 - 0 = 9776, and 9776 / 365 = 26.
  const int64_t theYearOfEra = (theDayOfEra - theDayOfEra / 1460 + theDayOfEra / 36524 - theDayOfEra / 146096) / 365;
  // Day within the March-based year: 9782 - (9490 + 6 - 0) = 286, counted from 0.
  const int64_t theDayOfYear = theDayOfEra - (365 * theYearOfEra + theYearOfEra / 4 - theYearOfEra / 100);
  // Five months from March on have 153 days, hence the fraction. 1432 / 153 = 9, where 0 is March,
  // so this is December; the next line gives day 286 - 275 + 1 = 12.
  const int64_t theMonthIndex = (5 * theDayOfYear + 2) / 153;
  const int64_t theDay = theDayOfYear - (153 * theMonthIndex + 2) / 5 + 1;
  // Index 9 becomes 12, while 10 and 11 wrap to January and February.
  const int64_t theMonth = theMonthIndex < 10 ? theMonthIndex + 3 : theMonthIndex - 9;
  // January and February still belong to the counted year that began the March before, so they
  // need one more. December 2026 stays at 26 + 5 * 400 = 2026.
  const int64_t theYear = theYearOfEra + theEra * 400 + (theMonth <= 2 ? 1 : 0);
  char theText[64];
  snprintf(theText, sizeof theText, "%s, %02d %s %04lld %02d:%02d:%02d GMT", theWeekDay, (int)theDay,
           kMonths[theMonth - 1], (long long)theYear, (int)(theRest / 3600), (int)(theRest / 60 % 60),
           (int)(theRest % 60));
  return theText;
}

// The first three kinds describe the device itself and are present without a check; the others
// depend on whether the service is switched on for this device.
bool ServicePresent(UPnPDeviceObject* aDevice, int aKind) {
  if (aKind <= 3) return true;
  return GenericDevice_HasService(aDevice, kUPnPMediaServerServices[aKind - 4].mName) != 0;
}

// NT (two parts) and USN suffix of a NOTIFY kind.
void NotifyParts(UPnPDeviceObject* aDevice, int aKind, std::string& aNT1, std::string& aNT2, std::string& aUSN) {
  // Cleared up front because just the UDN kind uses the second part, and the caller's string may
  // hold an earlier value.
  aNT2.clear();
  switch (aKind) {
    case 1:
      aNT1 = "upnp:rootdevice";
      aUSN = "::upnp:rootdevice";
      break;
    case 2:
      // The USN suffix stays empty here, since the formats already write "uuid:" and the UDN in
      // front of it.
      aNT1 = "uuid:";
      aNT2 = aDevice->mUDN;
      aUSN.clear();
      break;
    case 3:
      // The device type has its USN suffix ready in mURN[1], while for a service the "::" is added
      // below.
      aNT1 = aDevice->mURN[0];
      aUSN = aDevice->mURN[1];
      break;
    default:
      // Reached with kinds 4 to 12. Another value would index outside the service table.
      aNT1 = kUPnPMediaServerServices[aKind - 4].mType;
      aUSN = std::string("::") + aNT1;
      break;
  }
}

// Writes one announcement into aBuffer, which must hold kPacketSize bytes, and returns the number
// of bytes to send. The address goes into LOCATION, so the text has to be built anew for each
// address it is sent from.
int BuildAlive(UPnPDeviceObject* aDevice, int aKind, uint32_t anAddress, char* aBuffer) {
  std::string theNT1, theNT2, theUSN;
  NotifyParts(aDevice, aKind, theNT1, theNT2, theUSN);
  const unsigned char* theBytes = Bytes(anAddress);
  const int theLength =
      snprintf(aBuffer, kPacketSize, kAliveFormat, aDevice->mConfigID,
               (unsigned)aDevice->mUnicastReceiveSocketPortNumber, (unsigned long)aDevice->mBootID, 1, theBytes[0],
               theBytes[1], theBytes[2], theBytes[3], (unsigned)aDevice->mWebServerPortNumber,
               aDevice->mDescriptionPrefix, aDevice->mSSDPUserAgent, aDevice->mUDN,
               theUSN.c_str(), (int)aDevice->mNotifyCycleTime, theNT1.c_str(), theNT2.c_str());
  // snprintf returns the length the full text would have had, which can exceed the buffer. The
  // clamp keeps the send within the bytes written; a text that long goes out cut off.
  return theLength < kPacketSize ? theLength : kPacketSize - 1;
}

// Needs no address, unlike BuildAlive. It reads the UDN and the boot ID at the moment of the call,
// which UPnPMasterPerform and RenewSockets rely on to withdraw an earlier identity.
int BuildByeBye(UPnPDeviceObject* aDevice, int aKind, char* aBuffer) {
  std::string theNT1, theNT2, theUSN;
  NotifyParts(aDevice, aKind, theNT1, theNT2, theUSN);
  const int theLength =
      snprintf(aBuffer, kPacketSize, kByeByeFormat, aDevice->mConfigID, (unsigned long)aDevice->mBootID, 1,
               (unsigned)aDevice->mSSDPPort, aDevice->mUDN, theUSN.c_str(), theNT1.c_str(), theNT2.c_str());
  return theLength < kPacketSize ? theLength : kPacketSize - 1;
}

// ---- announcements ----

struct UpnpFragmentNotifyStruct {
  // Borrowed; the entry does not keep the device alive.
  UPnPDeviceObject* mDevice;
  uint32_t mPacketNumber;  // 0: the cycle master; 1..12: one NOTIFY kind
};

// Declared ahead because QueueFragment names it as the timer callback, while the function itself
// calls QueueFragment.
void FragmentNotify(void* aData);

// Hands a new entry to the timer, with the delay in milliseconds. FragmentNotify takes over the
// entry when it fires; free is passed along for an entry that is dropped before that.
void QueueFragment(UPnPDeviceObject* aDevice, uint32_t aPacketNumber, uint64_t aDelay) {
  UpnpFragmentNotifyStruct* theEntry = static_cast<UpnpFragmentNotifyStruct*>(malloc(sizeof(UpnpFragmentNotifyStruct)));
  theEntry->mDevice = aDevice;
  theEntry->mPacketNumber = aPacketNumber;
  ILibLifeTime_AddEx(aDevice->mDeviceLifeTime, theEntry, aDelay, FragmentNotify, free);
}

// The service is checked when the timer fires and not when it was queued, so a service switched
// off in between is no longer announced.
void SendAlive(UPnPDeviceObject* aDevice, int aKind) {
  if (!ServicePresent(aDevice, aKind) || aDevice->mNOTIFYSendSockets == nullptr) return;
  char theBuffer[kPacketSize];
  for (int i = 0; i < aDevice->mIPAddressCount; ++i) {
    const int theSocket = aDevice->mNOTIFYSendSockets[i];
    const uint32_t theInterface = GenericDevice_InterfaceOfSlot(aDevice, i);
    // A slot without a socket, or one whose interface cannot be set, is skipped and the other
    // addresses still get their turn.
    if (theSocket < 0 || ILibUDP_SetMulticastInterface(theSocket, aDevice->mIPAddressList[i], theInterface) != 0)
      continue;
    // Rebuilt inside the loop so that LOCATION names the address of the interface the datagram
    // leaves by.
    const int theLength = BuildAlive(aDevice, aKind, aDevice->mIPAddressList[i], theBuffer);
    ILibUDP_SendTo(theSocket, theBuffer, theLength, SSDPGroup(), aDevice->mSSDPPort);
  }
}

void FragmentNotify(void* aData) {
  UpnpFragmentNotifyStruct* theEntry = static_cast<UpnpFragmentNotifyStruct*>(aData);
  UPnPDeviceObject* theDevice = theEntry->mDevice;
  // A numbered entry is used once: it sends its kind and ends here, while the master entry goes on
  // below and is queued again.
  if (theEntry->mPacketNumber != 0) {
    SendAlive(theDevice, (int)theEntry->mPacketNumber);
    free(theEntry);
    return;
  }
  // The cycle master: two bursts five seconds apart, then itself again within the cache time.
  for (uint32_t i = 0; i < kNotifyKinds; ++i) QueueFragment(theDevice, i + 1, i * 384u + GenericDevice_Random(0, 384));
  for (uint32_t i = 0; i < kNotifyKinds; ++i)
    QueueFragment(theDevice, i + 1, kSecondBurstMs + i * 384u + GenericDevice_Random(0, 384));
  // The next cycle comes after a random time between a quarter and half of mNotifyCycleTime. With
  // 1800 seconds that is 450 to 900, well before the max-age of the same 1800 runs out at the
  // receivers.
  const uint32_t theQuarter = theDevice->mNotifyCycleTime / 4;
  const uint32_t theHalf = theDevice->mNotifyCycleTime / 2;
  const uint64_t theSeconds = (uint64_t)theQuarter + GenericDevice_Random(0, theHalf - theQuarter);
  // The master entry is queued again instead of freed, so one allocation lasts for the whole
  // cycle. The product is formed in 64 bits, which keeps long cycle times from overflowing.
  ILibLifeTime_AddEx(theDevice->mDeviceLifeTime, theEntry, theSeconds * 1000u, FragmentNotify, free);
}

// ---- address change ----

// Whether an address of anOld is no longer in the device's list.
bool AddressGone(UPnPDeviceObject* aDevice, const std::vector<uint32_t>& anOld) {
  // Looks for losses alone: going from A, B to A, B, C gives false, and going from A, B to B, C
  // gives true because A is missing. An empty old list gives false.
  for (uint32_t theAddress : anOld) {
    if (std::find(aDevice->mIPAddressList, aDevice->mIPAddressList + aDevice->mIPAddressCount, theAddress) ==
        aDevice->mIPAddressList + aDevice->mIPAddressCount)
      return true;
  }
  return false;
}

// Whether the device can send on a network, not only to the host itself.
bool HasNetworkAddress(UPnPDeviceObject* aDevice) {
  for (int i = 0; i < aDevice->mIPAddressCount; ++i)
    if ((ntohl(aDevice->mIPAddressList[i]) >> 24) != 127 && aDevice->mNOTIFYSendSockets != nullptr &&
        aDevice->mNOTIFYSendSockets[i] >= 0)
      return true;
  return false;
}

// The sockets follow the new list: the group is joined again on the card of every address, also when
// only the card of an address changed or a link came back. When an address is gone, control points that
// hold its LOCATION would keep calling it: the withdrawal set goes out first, from the addresses left and
// under the boot ID of what it withdraws; then the new announcements, twice a few seconds apart as at
// start, under the next boot ID. A new lease often drops the old address before the new one comes: with
// nothing but loopback left, the withdrawal is owed and goes out again ahead of the next announcements.
void RenewSockets(UPnPDeviceObject* aDevice) {
  // A copy, because GenericDevice_ReadIPAddressList below replaces the list that AddressGone has
  // to compare against.
  const std::vector<uint32_t> theOld(aDevice->mIPAddressList, aDevice->mIPAddressList + aDevice->mIPAddressCount);
  // Both kinds of sockets are closed before the list is read again, as their slots run parallel to
  // the addresses of the old list.
  GenericDevice_CloseUnicastReceiveSockets(aDevice);
  const int theErrors = GenericDevice_CloseSendSockets(aDevice);
  GenericDevice_ReadIPAddressList(aDevice);
  // Errors while closing the send sockets are taken as a sign that the listening socket needs
  // replacing too; otherwise it is kept.
  if (theErrors > 0) {
    DeviceLogError("Reseting device SSDP listen socket\n");
    ILibCloseSocket(aDevice->mNOTIFYReceiveSocket);
    aDevice->mNOTIFYReceiveSocket = ILibNewMulticastUDPListenSocket(aDevice->mSSDPPort);
  }
  GenericDevice_OpenSendSockets(aDevice);
  GenericDevice_BindUnicastReceiveSockets(aDevice);
  // The owed flag brings the withdrawal back on a later change in which no address went missing,
  // such as a new lease arriving when just loopback was left.
  if (AddressGone(aDevice, theOld) || aDevice->mfWithdrawalOwed) {
    // Runs after the new sockets are open, so it can go out, and before mBootID is raised, so it
    // carries the old boot ID.
    UPnPSendByeBye(aDevice);
    aDevice->mfWithdrawalOwed = HasNetworkAddress(aDevice) ? 0 : 1;
  }
  aDevice->mBootID += 1;
  // All kinds fall into the same half second here, without the 384 ms windows of the regular
  // cycle, which keeps running on its own timer. The repeats start five seconds later.
  for (uint32_t i = 1; i <= kNotifyKinds; ++i) {
    QueueFragment(aDevice, i, GenericDevice_Random(5, 500));
    QueueFragment(aDevice, i, kSecondBurstMs + GenericDevice_Random(5, 500));
  }
}

// ---- search answers ----

struct MSEARCHResponseState {
  std::string mUSN;    // USN suffix
  std::string mUSNEx;  // ST of the answer
};

// The answers of one search hold its place among the searches waiting (GenericDevice_SearchDone) until the
// last is sent or they are dropped.
struct MSEARCHResponseInfo {
  // Borrowed, and used by the destructor, so the device has to outlive the answers.
  UPnPDeviceObject* mDevice;
  // Scratch space for the text being sent; it is overwritten for each address and each answer.
  char mBuffer[kPacketSize];
  // Where the search came from, kept in network byte order as in any sockaddr_in.
  struct sockaddr_in mDestAddress;
  std::vector<uint32_t> mIPAddressList;  // the addresses answered from
  // Milliseconds between one answer of this search and the next.
  uint32_t mDelay;
  std::vector<MSEARCHResponseState> mAnswers;
  // Index of the answer to send next. The object is deleted once it reaches the size of mAnswers.
  size_t mNext = 0;
  bool mfHasTurn = false;  // the next answer has its turn and waits for it
  // -1 until UPnPPostMX_MSEARCH moves the place over from the search state.
  int mPlace = -1;

  // Giving the place back in the destructor covers every end: the last answer sent, a dropped
  // timer, or a search that matched nothing.
  ~MSEARCHResponseInfo() { GenericDevice_SearchDone(mDevice, mPlace); }
};

// The socket an answer from anAddress goes out on: one the device holds for that address (its SSDP send
// socket, else its unicast search socket), looked up at each answer since an address change renews them;
// -1 when the address has none (any more).
int AnswerSocket(UPnPDeviceObject* aDevice, uint32_t anAddress) {
  // The first slot with the address decides. If neither of its sockets is open the result is -1,
  // and no socket of another address is used in its place.
  for (int i = 0; i < aDevice->mIPAddressCount; ++i) {
    if (aDevice->mIPAddressList[i] != anAddress) continue;
    if (aDevice->mNOTIFYSendSockets != nullptr && aDevice->mNOTIFYSendSockets[i] >= 0)
      return aDevice->mNOTIFYSendSockets[i];
    if (aDevice->mUnicastReceiveSockets != nullptr && aDevice->mUnicastReceiveSockets[i] >= 0)
      return aDevice->mUnicastReceiveSockets[i];
    return -1;
  }
  return -1;
}

void SendAnswer(MSEARCHResponseInfo* anInfo, const MSEARCHResponseState& anAnswer) {
  UPnPDeviceObject* theDevice = anInfo->mDevice;
  // One date for all addresses of this answer.
  const std::string theDate = RFC1123Date();
  for (size_t i = 0; i < anInfo->mIPAddressList.size(); ++i) {
    const int theSocket = AnswerSocket(theDevice, anInfo->mIPAddressList[i]);
    // An address that vanished while the answer waited is left out, so no LOCATION is sent that
    // the device no longer serves.
    if (theSocket < 0) continue;
    const unsigned char* theBytes = Bytes(anInfo->mIPAddressList[i]);
    int theLength =
        snprintf(anInfo->mBuffer, kPacketSize, kSearchAnswerFormat, theDate.c_str(), theDevice->mConfigID,
                 (unsigned)theDevice->mUnicastReceiveSocketPortNumber, (unsigned long)theDevice->mBootID, 1,
                 theBytes[0], theBytes[1], theBytes[2], theBytes[3], (unsigned)theDevice->mWebServerPortNumber,
                 theDevice->mDescriptionPrefix, theDevice->mSSDPUserAgent, theDevice->mUDN, anAnswer.mUSN.c_str(),
                 (int)theDevice->mNotifyCycleTime, anAnswer.mUSNEx.c_str(), "");
    if (theLength >= kPacketSize) theLength = kPacketSize - 1;
    // The address stays in network order while the port is converted, as the send function takes
    // the port in host order. A failed send is logged and the remaining addresses are still tried.
    if (ILibUDP_SendTo(theSocket, anInfo->mBuffer, theLength, anInfo->mDestAddress.sin_addr.s_addr,
                       ntohs(anInfo->mDestAddress.sin_port)) < 0)
      DeviceLogError("DEVICESTACK: Error sending MSEARCH response on socket %d on address 0x%lx\n", theSocket,
                     (unsigned long)anInfo->mIPAddressList[i]);
  }
}

// Gives the timer a callback of the right shape. The object has to go through delete and not free,
// since it owns strings and vectors and its destructor gives back the search's place.
void DeleteResponseInfo(void* anInfo) { delete static_cast<MSEARCHResponseInfo*>(anInfo); }

// Sends the next answer once it has its turn among all search answers (GenericDevice_TakeAnswerTurn), then
// waits the spacing before the one after it.
void SendNextAnswer(void* anInfo) {
  MSEARCHResponseInfo* theInfo = static_cast<MSEARCHResponseInfo*>(anInfo);
  // A wait above 0 means the turn is reserved but not yet due, so the flag is set and the timer
  // calls back. On that call the flag skips the question, which would otherwise reserve another
  // turn for the same answer.
  if (!theInfo->mfHasTurn) {
    const uint64_t theWait = GenericDevice_TakeAnswerTurn(theInfo->mDevice);
    if (theWait > 0) {
      theInfo->mfHasTurn = true;
      ILibLifeTime_AddEx(theInfo->mDevice->mDeviceLifeTime, theInfo, theWait, SendNextAnswer, DeleteResponseInfo);
      return;
    }
  }
  // Cleared before sending, so the answer after this one asks for a turn of its own.
  theInfo->mfHasTurn = false;
  // Requires at least one answer, which UPnPPostMX_MSEARCH ensures. The index moves on here, so
  // the check below already looks at the next answer.
  SendAnswer(theInfo, theInfo->mAnswers[theInfo->mNext++]);
  // While answers are left, the timer owns the object; after the last it is deleted here. Nothing
  // may touch it after this function returns.
  if (theInfo->mNext < theInfo->mAnswers.size())
    ILibLifeTime_AddEx(theInfo->mDevice->mDeviceLifeTime, theInfo, theInfo->mDelay, SendNextAnswer, DeleteResponseInfo);
  else
    delete theInfo;
}

// The rest of an ST after a type prefix, read as a version number.
bool VersionAfter(const char* aST, int aSTLength, const char* aPrefix, uint32_t aMaxVersion) {
  const int thePrefixLength = (int)strlen(aPrefix);
  // The search target is handled by its length and not by a terminator. It must be longer than the
  // prefix, so a type with nothing after its last colon does not match.
  if (aSTLength <= thePrefixLength || memcmp(aST, aPrefix, (size_t)thePrefixLength) != 0) return false;
  uint32_t theVersion;
  if (ILibGetULong(aST + thePrefixLength, aSTLength - thePrefixLength, &theVersion) != 0) return false;
  // A control point asking for an older version is served too: with a maximum of 2, ":1" and ":2"
  // match and ":3" does not.
  return theVersion <= aMaxVersion;
}

// An exact match of all bytes; the length is compared first so that memcmp stays within both
// texts.
bool STIs(const char* aST, int aSTLength, const std::string& aValue) {
  return (size_t)aSTLength == aValue.size() && memcmp(aST, aValue.data(), aValue.size()) == 0;
}

void MatchSearchTarget(UPnPDeviceObject* aDevice, const char* aST, int aSTLength,
                       std::vector<MSEARCHResponseState>& anAnswers) {
  if (aST == nullptr) return;  // no ST: nothing matches
  // Kept to be echoed as the ST of a type match, because the answer names the version that was
  // asked for.
  const std::string theReceived(aST, (size_t)aSTLength);
  const std::string theUUID = std::string("uuid:") + aDevice->mUDN;
  if (STIs(aST, aSTLength, "upnp:rootdevice")) {
    anAnswers.push_back({"::upnp:rootdevice", "upnp:rootdevice"});
  } else if (STIs(aST, aSTLength, "ssdp:all")) {
    // "ssdp:all" gets three answers for the device and one for each service that is switched on,
    // so twelve at most.
    anAnswers.push_back({"::upnp:rootdevice", "upnp:rootdevice"});
    anAnswers.push_back({"", theUUID});
    anAnswers.push_back({aDevice->mURN[1], aDevice->mURN[0]});
    for (const UPnPMediaServerService& theService : kUPnPMediaServerServices)
      if (GenericDevice_HasService(aDevice, theService.mName))
        anAnswers.push_back({std::string("::") + theService.mType, theService.mType});
  } else if (STIs(aST, aSTLength, theUUID)) {
    anAnswers.push_back({"", theUUID});
  } else if (VersionAfter(aST, aSTLength, aDevice->mURN[2], 1)) {
    // The ST repeats the received type while the USN part comes from the device's own.
    anAnswers.push_back({aDevice->mURN[1], theReceived});
  } else {
    for (const UPnPMediaServerService& theService : kUPnPMediaServerServices) {
      const std::string theType = theService.mType;
      // Cuts behind the last colon and keeps it, so the type ending in "ContentDirectory:1"
      // becomes a prefix ending in "ContentDirectory:" and the rest can be read as the version.
      const std::string thePrefix = theType.substr(0, theType.rfind(':') + 1);
      if (VersionAfter(aST, aSTLength, thePrefix.c_str(), theService.mMaxVersion) &&
          GenericDevice_HasService(aDevice, theService.mName)) {
        // A search for BasicManagement:1 is answered with that as ST and a USN ending in
        // BasicManagement:2.
        anAnswers.push_back({"::" + theType, theReceived});
        // The type prefixes in the table all differ, so no later entry could match.
        break;
      }
    }
  }
}

// Records of the device that hold owned texts, in the order of the record.
char** StateValues(UPnPExtendedDeviceObject* aDevice) { return &aDevice->MediaServer_BasicManagement_ActiveTestIDs; }
// StateValues treats this many neighbouring char pointers of the record as one array. Adding,
// removing or moving a field in that stretch means adjusting the count or the start, or creation
// and teardown would touch other fields.
const int kStateValueCount = 25;

}  // namespace

// Takes ownership of the search state and turns it into a list of answers, which then live on
// their own.
void UPnPPostMX_MSEARCH(void* aSearchState) {
  MSEARCHState* theState = static_cast<MSEARCHState*>(aSearchState);
  UPnPDeviceObject* theDevice = theState->mDevice;
  MSEARCHResponseInfo* theInfo = new MSEARCHResponseInfo();
  theInfo->mDevice = theDevice;
  theInfo->mDestAddress = theState->mDestAddress;
  theInfo->mDelay = theDevice->mUDPSendDelay;
  // All addresses answer when the device is set to do so or when the local address is not known
  // (0); otherwise just that one address does.
  if (theDevice->mfSSDPMSEARCHResponseMulti || theState->mLocalAddress == 0)
    theInfo->mIPAddressList.assign(theDevice->mIPAddressList, theDevice->mIPAddressList + theDevice->mIPAddressCount);
  else
    theInfo->mIPAddressList.push_back(theState->mLocalAddress);

  // The search's place passes to its answers.
  theInfo->mPlace = theState->mPlace;
  // Leaves theInfo as the one holder, so that freeing the state does not give the place back
  // early.
  theState->mPlace = -1;
  // Has to run before the state is freed, as it reads the target text there. The answers keep
  // their own copies.
  MatchSearchTarget(theDevice, theState->mST, theState->mSTLength, theInfo->mAnswers);
  MSEARCHState_Free(theState);

  // A single answer starts at once. Several start from a timer with no delay, so their sending
  // begins outside this call.
  if (theInfo->mAnswers.size() == 1) {
    SendNextAnswer(theInfo);
  } else if (theInfo->mAnswers.size() > 1) {
    ILibLifeTime_AddEx(theDevice->mDeviceLifeTime, theInfo, 0, SendNextAnswer, DeleteResponseInfo);
  } else {
    // Nothing matched, so nothing is sent; deleting the object frees the search's place for
    // another.
    delete theInfo;
  }
}

// Sends at once and without timers, so the withdrawal is out when the call returns. RenewSockets
// and UPnPMasterPerform need that, as they change the boot ID or the UDN right after it.
void UPnPSendByeBye(UPnPDeviceObject* aDevice) {
  if (aDevice->mNOTIFYSendSockets == nullptr) return;
  char theBuffer[kPacketSize];
  for (int i = 0; i < aDevice->mIPAddressCount; ++i) {
    const int theSocket = aDevice->mNOTIFYSendSockets[i];
    const uint32_t theAddress = aDevice->mIPAddressList[i];
    const uint32_t theInterface = GenericDevice_InterfaceOfSlot(aDevice, i);
    if (theSocket < 0 || ILibUDP_SetMulticastInterface(theSocket, theAddress, theInterface) != 0) continue;
    // The whole set is repeated per address. With two addresses, three rounds and all services
    // present, that is 2 * 3 * 12 = 72 datagrams; a count of 0 sends none.
    for (uint32_t theRound = 0; theRound < aDevice->mSSDPByeByeMessageCount; ++theRound) {
      for (int theKind = 1; theKind <= kNotifyKinds; ++theKind) {
        if (!ServicePresent(aDevice, theKind)) continue;
        const int theLength = BuildByeBye(aDevice, theKind, theBuffer);
        // A failed send is logged and the loop goes on, so the other kinds still go out.
        if (ILibUDP_SendTo(theSocket, theBuffer, theLength, SSDPGroup(), aDevice->mSSDPPort) >= 0) continue;
        if (theKind <= 3)
          DeviceLogError("DEVICESTACK: Error sending Bye Bye on socket %d on address %lu\n", theSocket,
                         (unsigned long)theAddress);
        else
          DeviceLogError("DEVICESTACK: Error sending Bye Bye on socket %d on address 0x%lx\n", theSocket,
                         (unsigned long)theAddress);
      }
    }
  }
}

void UPnPMasterPerform(void* aModule) {
  UPnPDeviceObject* theDevice = static_cast<UPnPDeviceObject*>(aModule);
  // Start-up work done on the first pass of the chain, when the device is fully built.
  if (theDevice->mInitialNotify == 0) {
    theDevice->mInitialNotify = 1;
    if (!theDevice->mfNoInitByeBye) {
      // Points mUDN at the previous identity for the length of one call, since the withdrawal
      // reads it from there. Without a previous UDN the device withdraws its current one.
      if (theDevice->mPreviousUDN != nullptr) theDevice->mUDN = theDevice->mPreviousUDN;
      UPnPSendByeBye(theDevice);
      // Back to the own UDN, which is the text behind the five characters "uuid:" in mUUID.
      theDevice->mUDN = theDevice->mUUID + 5;
    }
    // Packet number 0 is the cycle master, which queues the two bursts and then itself.
    QueueFragment(theDevice, 0, GenericDevice_Random(5, 500));
  }
  // Reads and clears the request in one atomic step. A request that arrives while the sockets are
  // being renewed sets the flag again and is handled on the next pass.
  if (theDevice->mfUpdateIPAddressList.exchange(0) != 0) RenewSockets(theDevice);
}

// Releases what the device holds but not the device itself, which the chain frees with free(). No
// destructor runs for it, so owned members have to be released here by hand.
void UPnPPostDestroyDeviceStack(void* aModule) {
  UPnPExtendedDeviceObject* theDevice = Extended(aModule);
  GenericDevice_MarkDead(theDevice);
  GenericDevice_Close(theDevice);
  delete theDevice->mEventLock;
  theDevice->mEventLock = nullptr;
  // When a tear-off callback is installed, it takes care of the event list in place of the plain
  // destroy; the pointer is dropped in either case.
  if (theDevice->mUPnPTearOffEventBacklog != nullptr)
    theDevice->mUPnPTearOffEventBacklog(theDevice);
  else
    ILibLinkedList_Destroy(theDevice->mEventList);
  theDevice->mEventList = nullptr;
  char** theValues = StateValues(theDevice);
  for (int i = 0; i < kStateValueCount; ++i) {
    // Matches the strdup calls at creation, so a value put into one of these fields has to come
    // from malloc or strdup.
    free(theValues[i]);
    theValues[i] = nullptr;
  }
  free(theDevice->mIPAddressList);
  free(theDevice->mIPInterfaceList);
  theDevice->mIPAddressList = nullptr;
  theDevice->mIPInterfaceList = nullptr;
  theDevice->mIPAddressCount = 0;
  // mUDN points into mUUID, so freeing mUUID covers both, and both are cleared together.
  free(theDevice->mUUID);
  theDevice->mUUID = theDevice->mUDN = nullptr;
  free(theDevice->mUserAgent);
  free(theDevice->mPreviousUDN);
  theDevice->mUserAgent = theDevice->mPreviousUDN = nullptr;
  // Eight heads for nine services: X_ScheduledRecordingExt has no evented variable and no list
  // here.
  SubscriberInfo** theHeads[] = {
      &theDevice->mHeadSubscriberPtr_MediaServer_BasicManagement,
      &theDevice->mHeadSubscriberPtr_MediaServer_ConfigurationManagement,
      &theDevice->mHeadSubscriberPtr_MediaServer_ConnectionManager,
      &theDevice->mHeadSubscriberPtr_MediaServer_ContentDirectory,
      &theDevice->mHeadSubscriberPtr_MediaServer_EnergyManagement,
      &theDevice->mHeadSubscriberPtr_MediaServer_ScheduledRecording,
      &theDevice->mHeadSubscriberPtr_MediaServer_X_MS_MediaReceiverRegistrar,
      &theDevice->mHeadSubscriberPtr_MediaServer_X_ServiceManager,
  };
  for (SubscriberInfo** theHead : theHeads) {
    SubscriberInfo* theSubscriber = *theHead;
    while (theSubscriber != nullptr) {
      // Read before the release, which may free the subscriber. The links are cut first, so a
      // subscriber that is still held elsewhere does not point at its old neighbours.
      SubscriberInfo* theNext = theSubscriber->mNext;
      theSubscriber->mNext = theSubscriber->mPrevious = nullptr;
      GenericDevice_ReleaseSubscriberInfo(theSubscriber);
      theSubscriber = theNext;
    }
    *theHead = nullptr;
  }
  // The counts go to 0 together with the lists they belong to.
  theDevice->mNumberOfSubscribers_MediaServer_BasicManagement = 0;
  theDevice->mNumberOfSubscribers_MediaServer_ConfigurationManagement = 0;
  theDevice->mNumberOfSubscribers_MediaServer_ConnectionManager = 0;
  theDevice->mNumberOfSubscribers_MediaServer_ContentDirectory = 0;
  theDevice->mNumberOfSubscribers_MediaServer_EnergyManagement = 0;
  theDevice->mNumberOfSubscribers_MediaServer_ScheduledRecording = 0;
  theDevice->mNumberOfSubscribers_MediaServer_X_MS_MediaReceiverRegistrar = 0;
  theDevice->mNumberOfSubscribers_MediaServer_X_ServiceManager = 0;
}

const char* UPnPMediaServer_GetDeviceURN(UPnPDeviceObject* aDevice) {
  return GenericDevice_GetDeviceURNVariantEx(aDevice, 0);
}

UPnPDeviceObject* UPnPMediaServerCreateDeviceStack(ILibBaseChain* aChain, const UPnPDeviceInfo* anInfo) {
  // Leaves before anything is allocated, so there is nothing to undo.
  if (aChain == nullptr || anInfo == nullptr) return nullptr;
  // 1. One zero-filled allocation (the chain frees it with free()).
  UPnPExtendedDeviceObject* theDevice =
      static_cast<UPnPExtendedDeviceObject*>(calloc(1, sizeof(UPnPExtendedDeviceObject)));
  // The zero fill would leave 0 here, which is a valid descriptor; -1 stands for no socket.
  theDevice->mNOTIFYReceiveSocket = -1;

  // 2, 3. Settings, sockets and the URN forms.
  GenericDevice_Init(theDevice, anInfo);
  // Fills the mURN forms that the announcements and search answers read.
  GenericDevice_InitURN(theDevice, kDeviceURN);

  // 4. Hooks and callbacks.
  theDevice->mChain.mPerform = UPnPMasterPerform;
  // From here to the destroy hooks, the chain gets generic functions except for perform and
  // post-destroy, which are the MediaServer's own.
  theDevice->mChain.mPreSelect = GenericDevice_MasterPreSelect;
  theDevice->mChain.mPostSelect = GenericDevice_MasterPostSelect;
  theDevice->mChain.mDestroy = GenericDevice_DestroyDeviceStack;
  theDevice->mChain.mPostDestroy = UPnPPostDestroyDeviceStack;
  theDevice->mUPnPPostMX_MSEARCH = UPnPPostMX_MSEARCH;
  theDevice->mUPnPProcessHTTPPacket = UPnPProcessHTTPPacket;
  theDevice->mUPnPSendByeBye = UPnPSendByeBye;
  theDevice->mInitialNotify = 0;
  theDevice->mUPnPGetDeviceDescription = anInfo->mUPnPGetDeviceDescription;
  theDevice->mUPnPHook = anInfo->mUPnPHook;
  theDevice->mDeviceName = "MediaServer";
  // A random start over the full 32-bit range; RenewSockets then counts up from it.
  theDevice->mBootID = GenericDevice_Random(0, 0xFFFFFFFFu);
  theDevice->mUPnPIsAuthorized = UpnpMediaServer_IsAuthorized;
  theDevice->mUPnPProcessPOST = UPnPProcessPOST;
  theDevice->mUPnPResponseError = GenericDevice_Response_Error;
  UPnPMediaServer_InstallEventing(theDevice);

  // 5. Identity.
  const UPnPDeviceDescription* theDescription = anInfo->mDeviceDescription;
  // A missing description or UDN becomes an empty string, so the copies below do not meet a null
  // pointer.
  const char* theUDN = theDescription != nullptr && theDescription->mUDN != nullptr ? theDescription->mUDN : "";
  theDevice->mUUID = strdup((std::string("uuid:") + theUDN).c_str());
  // Shares the buffer of mUUID and skips the five characters of "uuid:", so it must not be freed
  // by itself.
  theDevice->mUDN = theDevice->mUUID + 5;
  if (theDescription != nullptr && theDescription->mPreviousUDN != nullptr)
    theDevice->mPreviousUDN = strdup(theDescription->mPreviousUDN);
  theDevice->mUserAgent =
      strdup(anInfo->mWebServerConfig.mUserAgent != nullptr ? anInfo->mWebServerConfig.mUserAgent : "");

  // 6. Evented state at creation.
  char** theValues = StateValues(theDevice);
  // Each field gets its own allocation, even for an empty text, because each is freed separately.
  for (int i = 0; i < kStateValueCount; ++i) theValues[i] = strdup("");
  // These five are of type ui4 in the service tables, where an empty text is no number, so they
  // start at "0".
  for (char** theValue : {&theDevice->MediaServer_ContentDirectory_SystemUpdateID,
                          &theDevice->MediaServer_X_MS_MediaReceiverRegistrar_AuthorizationDeniedUpdateID,
                          &theDevice->MediaServer_X_MS_MediaReceiverRegistrar_AuthorizationGrantedUpdateID,
                          &theDevice->MediaServer_X_MS_MediaReceiverRegistrar_ValidationRevokedUpdateID,
                          &theDevice->MediaServer_X_MS_MediaReceiverRegistrar_ValidationSucceededUpdateID}) {
    // Releases the empty text from the loop above before it is replaced.
    free(*theValue);
    *theValue = strdup("0");
  }

  // 7. Timers and the web server.
  theDevice->mDeviceLifeTime = ILibCreateLifeTime(aChain);
  theDevice->mHTTPServer =
      ILibWebServer_Create(aChain, &anInfo->mWebServerConfig, GenericDevice_SessionSink, theDevice);
  // A missing web server is logged and creation goes on with port 0, so a returned device does not
  // prove that its server runs.
  if (theDevice->mHTTPServer == nullptr) DeviceLogError("DEVICESTACK: cannot create the device's web server\n");
  // Every road of the web server (descriptions, control, events, pages, media, uploads) is for this device only.
  ILibWebServer_SetHostCheck(theDevice->mHTTPServer, GenericDevice_ServesHost, theDevice);
  theDevice->mWebServerPortNumber =
      theDevice->mHTTPServer != nullptr ? ILibWebServer_GetPortNumber(theDevice->mHTTPServer) : 0;
  // The port doubles as the configuration number sent in CONFIGID.UPNP.ORG, so that number changes
  // when the server gets another port.
  theDevice->mConfigID = theDevice->mWebServerPortNumber;

  // 8. The event client and the limits.
  theDevice->mEventClient = ILibCreateWebClient(aChain, &anInfo->mWebClientConfig);
  theDevice->mfUpdateIPAddressList = 0;
  theDevice->mMaxEventSubscribers = anInfo->mDeviceConfig.mMaxEventSubscribers;
  // Overrides the policy just when the web client settings bring one, and before the link module
  // is created with it.
  if (anInfo->mWebClientConfig.mSocketSettings.mSocketPolicy != nullptr)
    theDevice->mSocketPolicy = anInfo->mWebClientConfig.mSocketSettings.mSocketPolicy;
  ILibCreateWebLinkModule(aChain, theDevice->mSocketPolicy);

  // 9. The event lock and list; the device joins the chain.
  theDevice->mEventLock = new yrSemaphore(1, 1);
  theDevice->mEventList = ILibLinkedList_Create();
  // Comes after all fields are filled, since from here on the chain may call the hooks, and those
  // use the timers, sockets and lists set up above.
  ILibAddToChain(aChain, theDevice);
  GenericDevice_MarkAlive(theDevice);
  return theDevice;
}
