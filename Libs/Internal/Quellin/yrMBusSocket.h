// The UDP multicast endpoint of one bus connection: joins the bus group on one local interface, sends
// datagrams to the group and reads datagrams without blocking. Datagrams go out on that interface only.
#pragma once

#include <stdint.h>

struct yrMBusSocket {
  char* mAddress;          // unused
  int mfValid;
  uint16_t mPort;
  uint32_t mGroupAddress;  // network order
  int mSocket;
  uint32_t mIPAddress;     // the local interface, network order
};

// Always answers a record; yrMBusSocket_IsValid tells whether it can be used. A null or empty
// anIPAddress takes the host's first IPv4 address; 127.0.0.1 keeps datagrams on the host (TTL 0).
yrMBusSocket* yrMBusSocket_New(const char* anIPAddress, const char* anIPGroup, uint16_t aPort);
void yrMBusSocket_Delete(yrMBusSocket* aSocket);
bool yrMBusSocket_IsValid(const yrMBusSocket* aSocket);
int yrMBusSocket_GetSocket(const yrMBusSocket* aSocket);
uint32_t yrMBusSocket_GetIPAddress(const yrMBusSocket* aSocket);
// One datagram to the group; the bytes sent (-1 on failure).
int yrMBusSocket_Send(yrMBusSocket* aSocket, const char* aBuffer, int aSize);
// One waiting datagram of at most aSize bytes; its length, 0 when none waits or on error.
int yrMBusSocket_Recv(yrMBusSocket* aSocket, char* aBuffer, int aSize);
