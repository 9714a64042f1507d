// UDP and address services: the local IPv4 address list, multicast sockets and the plain socket
// operations that the SSDP code needs (this layer is the only place that calls the socket API).
// Addresses are IPv4 in network order; ports in host order. Socket results: -1 on failure.
#pragma once

#include <netinet/in.h>
#include <stdint.h>

#include "ILibChain.h"

#include "yrSocketPolicy.h"

// The host's IPv4 addresses of interfaces that are up, in interface order; loopback addresses only
// when afWithLoopback. Other addresses only when the policy (may be null) accepts their interface.
// *aList is malloc'd (caller frees with free(); null when the count is 0).
int ILibGetLocalIPAddressList(yrSocketPolicy* aPolicy, uint32_t** aList, int afWithLoopback);
// The same list with, in *anInterfaces (same count, malloc'd, may be null when not wanted), the index of
// the interface that holds each address (0 for injected test addresses). An address held by two
// interfaces is listed once for each.
int ILibGetLocalIPAddressListEx(yrSocketPolicy* aPolicy, uint32_t** aList, uint32_t** anInterfaces,
                                int afWithLoopback);
// The name of the interface holding anAddress, cut to aLength bytes. 0 when found; -1 otherwise
// (aName then holds ""). Injected test addresses have no name.
int ILibGetInterfaceNameOfAddress(uint32_t anAddress, char* aName, int aLength);
// The network mask of the interface holding anAddress, in *aMask (network order). 0 when found; -1
// otherwise (*aMask then 255.255.255.255).
int ILibGetNetmaskOfAddress(uint32_t anAddress, uint32_t* aMask);
// Tests: make the list read as aList (aCount entries; loopback entries still follow afWithLoopback),
// with the masks aMasks (aCount entries; null: 255.255.255.255 for each). A negative count returns to
// the real interfaces.
void ILibSetLocalIPAddressListForTest(const uint32_t* aList, int aCount, const uint32_t* aMasks = nullptr);

// A UDP socket bound to any address on aPort with address reuse, ready for multicast joins.
int ILibNewMulticastUDPListenSocket(uint16_t aPort);
int ILibUDP_NewSocket(void);
void ILibCloseSocket(int aSocket);
// Each returns 0 on success, -1 on failure.
int ILibUDP_SetReuseAddress(int aSocket);
int ILibUDP_SetMulticastTTL(int aSocket, int aTTL);
int ILibUDP_SetMulticastLoop(int aSocket, int afOn);
// anInterfaceIndex, when not 0, names the interface itself: the address alone is ambiguous while it
// sits on two interfaces.
int ILibUDP_SetMulticastInterface(int aSocket, uint32_t anInterface, uint32_t anInterfaceIndex = 0);
// Kernel send and receive buffer sizes in bytes.
int ILibUDP_SetSendBufferSize(int aSocket, int aSize);
int ILibUDP_SetRecvBufferSize(int aSocket, int aSize);
int ILibUDP_Bind(int aSocket, uint32_t anAddress, uint16_t aPort);
// Joins or leaves aGroup on the interface of anInterface (an address), or on the interface
// anInterfaceIndex when it is not 0.
int ILibUDP_AddMembership(int aSocket, uint32_t aGroup, uint32_t anInterface, uint32_t anInterfaceIndex = 0);
int ILibUDP_DropMembership(int aSocket, uint32_t aGroup, uint32_t anInterface, uint32_t anInterfaceIndex = 0);
uint16_t ILibUDP_GetLocalPort(int aSocket);
// One datagram of at most aLength bytes; the sender in *aFrom (may be null). Returns the byte
// count, 0 for an empty datagram, -1 on failure (also when nothing waits).
int ILibUDP_RecvFrom(int aSocket, char* aBuffer, int aLength, struct sockaddr_in* aFrom);
int ILibUDP_SendTo(int aSocket, const char* aBuffer, int aLength, uint32_t anAddress, uint16_t aPort);
// The local address the host would use to reach aDestination (0 when unknown).
uint32_t ILibGetLocalAddressTo(const struct sockaddr_in* aDestination);

// A dotted IPv4 address or a host name resolved to its first IPv4 address, in *anAddress (network order).
// 0 on success, -1 otherwise.
int ILibResolveIPv4(const char* aName, uint32_t* anAddress);

// Fills an IPv4 socket address.
void ILibSetIPAddress(struct sockaddr_in* anAddress, uint32_t anIPAddress, uint16_t aPort);

// SSDP settings (filled by the UPnP utilities' reader).
struct ILibSSDPConfig {
  yrSocketPolicy* mSocketPolicy;
  uint16_t mSSDPPort;
  uint8_t mSSDPTTL;
  uint32_t mSSDPByeByeMessageCount;
  uint32_t mSSDPNotifyCycleSeconds;
  int mfSSDPMSEARCHResponseMulti;
  uint32_t mUDPSendDelay;  // milliseconds
  int mfSSDPMSEARCHPortStrict;
  uint32_t mSSDPDeviceMX;  // seconds
  char* mUserAgent;
};
// Brings every SSDP setting into its sound range (port 0 -> 1900, TTL 1..255 (0 -> 2), bye-bye
// count 1..10, notify cycle 60..86400 s, send delay at most 1000 ms, MX ceiling 1..120 s).
void ILibSSDP_ValidateConfiguration(struct ILibSSDPConfig* aConfig);

// A chain module that does nothing (kept for callers that create one).
void* ILibCreateWebLinkModule(ILibBaseChain* aChain, yrSocketPolicy* aPolicy);
