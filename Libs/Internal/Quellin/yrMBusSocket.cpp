/*
 * Opens and configures the UDP socket of one bus connection and wraps its sending and receiving.
 * The constructor function resolves the group, chooses the local interface, and then sets the
 * socket's options in a fixed order; mfValid is set only after the last step has succeeded.
 * Sending and receiving test that flag first, so a half-built record does no traffic but must
 * still be handed to yrMBusSocket_Delete.
 */
#include "yrMBusSocket.h"

#include <arpa/inet.h>
#include <stdlib.h>

#include "ILibNetwork.h"
#include "yrLog.h"

namespace {

constexpr int kLogModule = 11;
constexpr int kBufferSize = 64000;

}  // namespace

yrMBusSocket* yrMBusSocket_New(const char* anIPAddress, const char* anIPGroup, uint16_t aPort)
{
  yrMBusSocket* theSocket = new yrMBusSocket();
  // The record starts zeroed, and 0 is a valid descriptor, so "no socket" has to be written as -1.
  theSocket->mSocket = -1;
  theSocket->mPort = aPort;
  if (ILibResolveIPv4(anIPGroup, &theSocket->mGroupAddress) != 0) {
    yrLogError(kLogModule, "Unable to resolve the bus group '%s'\n", anIPGroup != nullptr ? anIPGroup : "");
    return theSocket;
  }

  int theTTL = 1;
  if (anIPAddress != nullptr && *anIPAddress != '\0') {
    if (ILibResolveIPv4(anIPAddress, &theSocket->mIPAddress) != 0) {
      yrLogError(kLogModule, "Unable to resolve the bus interface '%s'\n", anIPAddress);
      return theSocket;
    }
    // TTL 0 keeps multicast on this host; the default of 1 lets it reach the local network but not
    // cross a router.
    if (theSocket->mIPAddress == htonl(INADDR_LOOPBACK))
      theTTL = 0;
  } else {
    uint32_t* theList = nullptr;
    int theCount = ILibGetLocalIPAddressList(nullptr, &theList, 0);
    // The first address is copied out before the list is freed.
    if (theCount > 0)
      theSocket->mIPAddress = theList[0];
    free(theList);
    if (theCount <= 0) {
      yrLogError(kLogModule, "No IPv4 interface for the bus\n");
      return theSocket;
    }
  }

  int s = ILibUDP_NewSocket();
  if (s < 0) {
    yrLogError(kLogModule, "yrSocketOpen failed\n");
    return theSocket;
  }
  // Stored before the options are set, so that yrMBusSocket_Delete closes the socket even when a
  // later step fails.
  theSocket->mSocket = s;
  // Each step in order; the first that fails names itself and leaves the record invalid. Receiving
  // never blocks: the platform's receive call does not wait.
  const char* theFailure = nullptr;
  // Address reuse must come before the bind, or a second bus member on this host could not share
  // the port. Loopback is switched on so that members on the same host hear each other.
  if (ILibUDP_SetReuseAddress(s) != 0)
    theFailure = "yrSocketSetReuseAddress failed";
  else if (ILibUDP_SetSendBufferSize(s, kBufferSize) != 0)
    theFailure = "yrSocketSetSendBuffer failed";
  else if (ILibUDP_SetRecvBufferSize(s, kBufferSize) != 0)
    theFailure = "yrSocketSetRecvBuffer failed";
  else if (ILibUDP_Bind(s, htonl(INADDR_ANY), aPort) != 0)
    theFailure = "yrSocketBind failed";
  else if (ILibUDP_AddMembership(s, theSocket->mGroupAddress, theSocket->mIPAddress) != 0)
    theFailure = "yrSocketMulticastAdd failed";
  else if (ILibUDP_SetMulticastLoop(s, 1) != 0)
    theFailure = "yrSocketMulticastLoop failed";
  else if (ILibUDP_SetMulticastTTL(s, theTTL) != 0)
    theFailure = "yrSocketMulticastSetTTL failed";
  else if (ILibUDP_SetMulticastInterface(s, theSocket->mIPAddress) != 0)
    theFailure = "yrSocketSetMulticast failed";
  if (theFailure != nullptr) {
    yrLogError(kLogModule, "%s\n", theFailure);
    return theSocket;
  }
  theSocket->mfValid = 1;
  return theSocket;
}

void yrMBusSocket_Delete(yrMBusSocket* aSocket)
{
  if (aSocket == nullptr)
    return;
  ILibCloseSocket(aSocket->mSocket);
  free(aSocket->mAddress);
  delete aSocket;
}

bool yrMBusSocket_IsValid(const yrMBusSocket* aSocket) { return aSocket != nullptr && aSocket->mfValid == 1; }

int yrMBusSocket_GetSocket(const yrMBusSocket* aSocket) { return aSocket != nullptr ? aSocket->mSocket : -1; }

uint32_t yrMBusSocket_GetIPAddress(const yrMBusSocket* aSocket)
{
  return aSocket != nullptr ? aSocket->mIPAddress : 0;
}

int yrMBusSocket_Send(yrMBusSocket* aSocket, const char* aBuffer, int aSize)
{
  if (!yrMBusSocket_IsValid(aSocket))
    return -1;
  return ILibUDP_SendTo(aSocket->mSocket, aBuffer, aSize, aSocket->mGroupAddress, aSocket->mPort);
}

int yrMBusSocket_Recv(yrMBusSocket* aSocket, char* aBuffer, int aSize)
{
  if (!yrMBusSocket_IsValid(aSocket))
    return 0;
  int theLength = ILibUDP_RecvFrom(aSocket->mSocket, aBuffer, aSize, nullptr);
  // Errors become 0, and so does an empty datagram; a caller that reads until 0 stops at either.
  return theLength > 0 ? theLength : 0;
}
