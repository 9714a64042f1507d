/*
 * Wraps the IPv4 side of the socket API for the stack: listing local addresses, opening and
 * configuring UDP sockets, sending, receiving and resolving names, plus range checks for the SSDP
 * settings. Addresses are passed in network byte order and ports in host order; ILibSetIPAddress
 * and ILibUDP_GetLocalPort do the port conversion. The address, name and netmask queries all read
 * sLocalInterfaces, which returns either the system's interfaces or a list injected for tests,
 * guarded by sTestListMutex. A listening socket is created, made reusable and bound in that order,
 * and joins its multicast groups by separate calls.
 */
#include "ILibNetwork.h"

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <net/if.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

static std::mutex sTestListMutex;
// Kept apart from the list itself, so that an injected empty list can stand for a host without
// addresses.
static bool sfTestList = false;
static std::vector<uint32_t> sTestList;
// Always as long as sTestList, because sLocalInterfaces reads both with the same index.
static std::vector<uint32_t> sTestMasks;

static bool sIsLoopback(uint32_t anAddress) { return (ntohl(anAddress) >> 24) == 127; }

// A negative aCount switches back to the real interfaces, while 0 injects an empty list. The
// values are copied. When aMasks is given, it must hold one mask for each address taken from
// aList.
void ILibSetLocalIPAddressListForTest(const uint32_t* aList, int aCount, const uint32_t* aMasks)
{
  std::lock_guard<std::mutex> theLock(sTestListMutex);
  sfTestList = aCount >= 0;
  sTestList.assign(aList != nullptr && aCount > 0 ? aList : nullptr,
                   aList != nullptr && aCount > 0 ? aList + aCount : nullptr);
  // Without aMasks each address gets a host mask, so its subnet contains just itself.
  sTestMasks.assign(sTestList.size(), 0xFFFFFFFFu);
  if (aMasks != nullptr)
    sTestMasks.assign(aMasks, aMasks + sTestList.size());
}

namespace {
struct LocalInterface {
  std::string mName;  // "" for injected test addresses
  uint32_t mAddress;
  uint32_t mMask;  // network order
  uint32_t mIndex;  // interface index; 0 for injected test addresses
};

// The index of an interface from its name or one of its address labels ("eth0:1"); 0 when unknown.
uint32_t sInterfaceIndex(const char* aName) {
  if (aName == nullptr || *aName == '\0')
    return 0;
  const std::string theName(aName);
  // Without a colon, find returns npos and substr keeps the whole name. if_nametoindex returns 0
  // for an unknown name, the same value used above for no name.
  return if_nametoindex(theName.substr(0, theName.find(':')).c_str());
}

// Gives one record per address, so an interface with two IPv4 addresses appears twice. Interfaces
// that are down or have no IPv4 address are left out, and the result is empty if the system query
// fails.
std::vector<LocalInterface> sLocalInterfaces()
{
  std::vector<LocalInterface> theAll;
  {
    std::lock_guard<std::mutex> theLock(sTestListMutex);
    if (sfTestList) {
      for (size_t i = 0; i < sTestList.size(); ++i)
        theAll.push_back(LocalInterface{std::string(), sTestList[i], sTestMasks[i], 0});
      return theAll;
    }
  }
  struct ifaddrs* theInterfaces = nullptr;
  if (getifaddrs(&theInterfaces) == 0) {
    for (struct ifaddrs* theIt = theInterfaces; theIt != nullptr; theIt = theIt->ifa_next)
      if (theIt->ifa_addr != nullptr && theIt->ifa_addr->sa_family == AF_INET && (theIt->ifa_flags & IFF_UP)) {
        // A missing or non-IPv4 netmask becomes a host mask, so no neighbours are assumed.
        const uint32_t theMask =
            theIt->ifa_netmask != nullptr && theIt->ifa_netmask->sa_family == AF_INET
                ? reinterpret_cast<struct sockaddr_in*>(theIt->ifa_netmask)->sin_addr.s_addr
                : 0xFFFFFFFFu;
        theAll.push_back(LocalInterface{theIt->ifa_name != nullptr ? theIt->ifa_name : "",
                                        reinterpret_cast<struct sockaddr_in*>(theIt->ifa_addr)->sin_addr.s_addr,
                                        theMask, sInterfaceIndex(theIt->ifa_name)});
      }
    freeifaddrs(theInterfaces);
  }
  return theAll;
}
}  // namespace

// Hands the values over as a malloc block that the caller releases with free(). An empty list
// gives a null pointer, and a null anOut means the caller does not want this array.
static void sCopyOut(const std::vector<uint32_t>& aValues, uint32_t** anOut)
{
  if (anOut == nullptr)
    return;
  *anOut = nullptr;
  if (!aValues.empty()) {
    *anOut = static_cast<uint32_t*>(malloc(aValues.size() * sizeof(uint32_t)));
    memcpy(*anOut, aValues.data(), aValues.size() * sizeof(uint32_t));
  }
}

int ILibGetLocalIPAddressListEx(yrSocketPolicy* aPolicy, uint32_t** aList, uint32_t** anInterfaces,
                                int afWithLoopback)
{
  std::vector<uint32_t> theList;
  std::vector<uint32_t> theIndexes;
  for (const LocalInterface& theInterface : sLocalInterfaces()) {
    // Loopback addresses depend on afWithLoopback alone and are never shown to the policy. Other
    // addresses need the policy's consent, or pass when there is none.
    if (sIsLoopback(theInterface.mAddress) ? !afWithLoopback
                                           : (aPolicy != nullptr &&
                                              !aPolicy->AcceptInterface(theInterface.mName.c_str(), theInterface.mAddress)))
      continue;
    // Both vectors grow together, so entry i of the address array and entry i of the index array
    // describe the same interface.
    theList.push_back(theInterface.mAddress);
    theIndexes.push_back(theInterface.mIndex);
  }
  sCopyOut(theList, aList);
  sCopyOut(theIndexes, anInterfaces);
  return (int)theList.size();
}

int ILibGetLocalIPAddressList(yrSocketPolicy* aPolicy, uint32_t** aList, int afWithLoopback)
{
  return ILibGetLocalIPAddressListEx(aPolicy, aList, nullptr, afWithLoopback);
}

int ILibGetInterfaceNameOfAddress(uint32_t anAddress, char* aName, int aLength)
{
  if (aName == nullptr || aLength <= 0)
    return -1;
  aName[0] = '\0';
  // Injected test addresses have no name, so they end in -1 like unknown ones. A name longer than
  // the buffer is cut but still terminated.
  for (const LocalInterface& theInterface : sLocalInterfaces())
    if (theInterface.mAddress == anAddress && !theInterface.mName.empty()) {
      snprintf(aName, (size_t)aLength, "%s", theInterface.mName.c_str());
      return 0;
    }
  return -1;
}

int ILibGetNetmaskOfAddress(uint32_t anAddress, uint32_t* aMask)
{
  for (const LocalInterface& theInterface : sLocalInterfaces())
    if (theInterface.mAddress == anAddress) {
      if (aMask != nullptr)
        *aMask = theInterface.mMask;
      return 0;
    }
  // An unknown address still yields a usable host mask, so callers may ignore the -1.
  if (aMask != nullptr)
    *aMask = 0xFFFFFFFFu;
  return -1;
}

int ILibUDP_NewSocket(void)
{
  int theSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // A select set holds descriptors 0 to FD_SETSIZE-1; with a size of 1024, descriptor 1024 is the
  // first one refused. A failed socket call gives -1, which passes this test and is returned as it
  // is.
  if (theSocket >= FD_SETSIZE) {
    // The chain selects on it: a number beyond the set cannot be watched.
    close(theSocket);
    return -1;
  }
  return theSocket;
}

void ILibCloseSocket(int aSocket)
{
  if (aSocket >= 0)
    close(aSocket);
}

// Reduces setsockopt to 0 or -1 and rejects a negative descriptor, so the option setters need no
// check of their own.
static int sOption(int aSocket, int aLevel, int aName, const void* aValue, socklen_t aLength)
{
  return (aSocket >= 0 && setsockopt(aSocket, aLevel, aName, aValue, aLength) == 0) ? 0 : -1;
}

// Must be called before ILibUDP_Bind, as the options affect whether a port already in use can be
// bound.
int ILibUDP_SetReuseAddress(int aSocket)
{
  int theOne = 1;
  if (sOption(aSocket, SOL_SOCKET, SO_REUSEADDR, &theOne, sizeof(theOne)) != 0)
    return -1;
#ifdef SO_REUSEPORT
  // The result is ignored on purpose: a kernel may lack this option at run time, and success
  // depends on SO_REUSEADDR alone.
  sOption(aSocket, SOL_SOCKET, SO_REUSEPORT, &theOne, sizeof(theOne));
#endif
  return 0;
}

int ILibUDP_SetMulticastTTL(int aSocket, int aTTL)
{
  // Passed as a single byte, so aTTL has to lie within 0 to 255.
  unsigned char theTTL = (unsigned char)aTTL;
  return sOption(aSocket, IPPROTO_IP, IP_MULTICAST_TTL, &theTTL, sizeof(theTTL));
}

int ILibUDP_SetMulticastLoop(int aSocket, int afOn)
{
  unsigned char theLoop = afOn ? 1 : 0;
  return sOption(aSocket, IPPROTO_IP, IP_MULTICAST_LOOP, &theLoop, sizeof(theLoop));
}

int ILibUDP_SetMulticastInterface(int aSocket, uint32_t anInterface, uint32_t anInterfaceIndex)
{
  // With an index the kernel picks the interface by number, which stays unambiguous when two
  // interfaces have the same address. Index 0, as for injected test addresses, falls back to
  // selection by address.
  if (anInterfaceIndex != 0) {
    struct ip_mreqn theRequest;
    memset(&theRequest, 0, sizeof(theRequest));
    theRequest.imr_address.s_addr = anInterface;
    theRequest.imr_ifindex = (int)anInterfaceIndex;
    return sOption(aSocket, IPPROTO_IP, IP_MULTICAST_IF, &theRequest, sizeof(theRequest));
  }
  struct in_addr theInterface;
  theInterface.s_addr = anInterface;
  return sOption(aSocket, IPPROTO_IP, IP_MULTICAST_IF, &theInterface, sizeof(theInterface));
}

int ILibUDP_SetSendBufferSize(int aSocket, int aSize)
{
  return sOption(aSocket, SOL_SOCKET, SO_SNDBUF, &aSize, sizeof(aSize));
}

int ILibUDP_SetRecvBufferSize(int aSocket, int aSize)
{
  return sOption(aSocket, SOL_SOCKET, SO_RCVBUF, &aSize, sizeof(aSize));
}

// On failure *anAddress is left untouched. If a name has several addresses, the first one returned
// by the resolver is used.
int ILibResolveIPv4(const char* aName, uint32_t* anAddress)
{
  if (aName == nullptr || *aName == '\0' || anAddress == nullptr)
    return -1;
  struct in_addr theParsed;
  // Dotted addresses are parsed locally; only real names reach getaddrinfo, which can block the
  // calling thread while it asks the resolver.
  if (inet_pton(AF_INET, aName, &theParsed) == 1) {
    *anAddress = theParsed.s_addr;
    return 0;
  }
  struct addrinfo theHints;
  memset(&theHints, 0, sizeof(theHints));
  // Restricting the family to IPv4 is what makes the sockaddr_in cast of the result below valid.
  theHints.ai_family = AF_INET;
  theHints.ai_socktype = SOCK_DGRAM;
  struct addrinfo* theResult = nullptr;
  if (getaddrinfo(aName, nullptr, &theHints, &theResult) != 0 || theResult == nullptr)
    return -1;
  *anAddress = reinterpret_cast<struct sockaddr_in*>(theResult->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(theResult);
  return 0;
}

// Port 0 lets the system choose a free port, which ILibUDP_GetLocalPort can then read back.
int ILibUDP_Bind(int aSocket, uint32_t anAddress, uint16_t aPort)
{
  struct sockaddr_in theAddress;
  ILibSetIPAddress(&theAddress, anAddress, aPort);
  return (aSocket >= 0 && bind(aSocket, reinterpret_cast<sockaddr*>(&theAddress), sizeof(theAddress)) == 0) ? 0 : -1;
}

// Shared by join and leave, so a drop with the same arguments as the earlier add names the same
// membership. As in ILibUDP_SetMulticastInterface, a non-zero index selects the interface by
// number.
static int sMembership(int aSocket, int anOption, uint32_t aGroup, uint32_t anInterface, uint32_t anInterfaceIndex)
{
  if (anInterfaceIndex != 0) {
    struct ip_mreqn theRequest;
    memset(&theRequest, 0, sizeof(theRequest));
    theRequest.imr_multiaddr.s_addr = aGroup;
    theRequest.imr_address.s_addr = anInterface;
    theRequest.imr_ifindex = (int)anInterfaceIndex;
    return sOption(aSocket, IPPROTO_IP, anOption, &theRequest, sizeof(theRequest));
  }
  struct ip_mreq theRequest;
  theRequest.imr_multiaddr.s_addr = aGroup;
  theRequest.imr_interface.s_addr = anInterface;
  return sOption(aSocket, IPPROTO_IP, anOption, &theRequest, sizeof(theRequest));
}

int ILibUDP_AddMembership(int aSocket, uint32_t aGroup, uint32_t anInterface, uint32_t anInterfaceIndex)
{
  return sMembership(aSocket, IP_ADD_MEMBERSHIP, aGroup, anInterface, anInterfaceIndex);
}

int ILibUDP_DropMembership(int aSocket, uint32_t aGroup, uint32_t anInterface, uint32_t anInterfaceIndex)
{
  return sMembership(aSocket, IP_DROP_MEMBERSHIP, aGroup, anInterface, anInterfaceIndex);
}

// Returns 0 on error and also for a socket that has no port yet.
uint16_t ILibUDP_GetLocalPort(int aSocket)
{
  struct sockaddr_in theAddress;
  socklen_t theLength = sizeof(theAddress);
  if (aSocket < 0 || getsockname(aSocket, reinterpret_cast<sockaddr*>(&theAddress), &theLength) != 0)
    return 0;
  return ntohs(theAddress.sin_port);
}

// Listens on all local addresses but joins no group; call ILibUDP_AddMembership for each interface
// on which multicast is wanted.
int ILibNewMulticastUDPListenSocket(uint16_t aPort)
{
  int theSocket = ILibUDP_NewSocket();
  if (theSocket < 0)
    return -1;
  if (ILibUDP_SetReuseAddress(theSocket) != 0 || ILibUDP_Bind(theSocket, htonl(INADDR_ANY), aPort) != 0) {
    // The socket is still owned here, so it is closed before reporting failure; otherwise the
    // descriptor would leak.
    close(theSocket);
    return -1;
  }
  return theSocket;
}

// Never waits: -1 means an error or simply that no datagram is queued, while 0 is a valid empty
// datagram. A datagram longer than aLength is cut, and no terminator is appended to the buffer.
int ILibUDP_RecvFrom(int aSocket, char* aBuffer, int aLength, struct sockaddr_in* aFrom)
{
  if (aSocket < 0 || aBuffer == nullptr || aLength <= 0)
    return -1;
  struct sockaddr_in theFrom;
  socklen_t theLength = sizeof(theFrom);
  memset(&theFrom, 0, sizeof(theFrom));
  ssize_t theCount =
      recvfrom(aSocket, aBuffer, (size_t)aLength, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&theFrom), &theLength);
  // Written on failure too; the memset above ensures that the caller then sees zeroes instead of
  // stack contents.
  if (aFrom != nullptr)
    *aFrom = theFrom;
  return theCount < 0 ? -1 : (int)theCount;
}

// A length of 0 is allowed and sends an empty datagram.
int ILibUDP_SendTo(int aSocket, const char* aBuffer, int aLength, uint32_t anAddress, uint16_t aPort)
{
  if (aSocket < 0 || aBuffer == nullptr || aLength < 0)
    return -1;
  struct sockaddr_in theAddress;
  ILibSetIPAddress(&theAddress, anAddress, aPort);
  ssize_t theCount = sendto(aSocket, aBuffer, (size_t)aLength, MSG_NOSIGNAL,
                            reinterpret_cast<sockaddr*>(&theAddress), sizeof(theAddress));
  return theCount < 0 ? -1 : (int)theCount;
}

// Finds the local address the system would use to reach a destination, or 0 when there is no route
// or another step fails.
uint32_t ILibGetLocalAddressTo(const struct sockaddr_in* aDestination)
{
  if (aDestination == nullptr)
    return 0;
  // Opened directly rather than through ILibUDP_NewSocket: it is closed again below without any
  // select, so the FD_SETSIZE limit does not matter.
  int theSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (theSocket < 0)
    return 0;
  uint32_t theResult = 0;
  struct sockaddr_in theLocal;
  socklen_t theLength = sizeof(theLocal);
  // Connecting a UDP socket sends no packet. It makes the kernel choose a route and source
  // address, which getsockname then reads.
  if (connect(theSocket, reinterpret_cast<const sockaddr*>(aDestination), sizeof(*aDestination)) == 0 &&
      getsockname(theSocket, reinterpret_cast<sockaddr*>(&theLocal), &theLength) == 0)
    theResult = theLocal.sin_addr.s_addr;
  close(theSocket);
  return theResult;
}

void ILibSetIPAddress(struct sockaddr_in* anAddress, uint32_t anIPAddress, uint16_t aPort)
{
  if (anAddress == nullptr)
    return;
  memset(anAddress, 0, sizeof(*anAddress));
  anAddress->sin_family = AF_INET;
  anAddress->sin_addr.s_addr = anIPAddress;
  anAddress->sin_port = htons(aPort);
}

// Callers name T explicitly, because deducing it from both a uint32_t field and plain int limits
// would conflict. aMinimum must not exceed aMaximum.
template <class T>
static void sClamp(T& aValue, T aMinimum, T aMaximum)
{
  if (aValue < aMinimum)
    aValue = aMinimum;
  if (aValue > aMaximum)
    aValue = aMaximum;
}

// Corrects the settings in place and reports nothing about what it changed.
void ILibSSDP_ValidateConfiguration(struct ILibSSDPConfig* aConfig)
{
  if (aConfig == nullptr)
    return;
  // For port and TTL, zero means not set and selects the default: 1900, the standard SSDP port,
  // and a TTL of 2. Other values are kept.
  if (aConfig->mSSDPPort == 0)
    aConfig->mSSDPPort = 1900;
  if (aConfig->mSSDPTTL == 0)
    aConfig->mSSDPTTL = 2;
  // Out-of-range values move to the nearer limit: a count of 0 becomes 1, and 50 becomes 10.
  sClamp<uint32_t>(aConfig->mSSDPByeByeMessageCount, 1, 10);
  sClamp<uint32_t>(aConfig->mSSDPNotifyCycleSeconds, 60, 86400);
  // The value is unsigned, so only the upper limit of 1000 has an effect here.
  sClamp<uint32_t>(aConfig->mUDPSendDelay, 0, 1000);
  sClamp<uint32_t>(aConfig->mSSDPDeviceMX, 1, 120);
  // Any non-zero flag becomes exactly 1, so later code may compare it with 1.
  aConfig->mfSSDPMSEARCHResponseMulti = aConfig->mfSSDPMSEARCHResponseMulti ? 1 : 0;
  aConfig->mfSSDPMSEARCHPortStrict = aConfig->mfSSDPMSEARCHPortStrict ? 1 : 0;
}

void* ILibCreateWebLinkModule(ILibBaseChain* aChain, yrSocketPolicy*)
{
  // Zeroed memory leaves all hooks null, so the module does no work in the loop. A null mFree also
  // makes the chain release it with free(), which matches calloc.
  ILibChain* theModule = static_cast<ILibChain*>(calloc(1, sizeof(ILibChain)));
  ILibAddToChain(aChain, theModule);
  return theModule;
}
