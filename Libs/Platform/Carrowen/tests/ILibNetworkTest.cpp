// Runs inside the private network namespace: lo 127.0.0.1, dms0 10.231.0.1, dms1 10.231.0.2.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ILibNetwork.h"

namespace {

// Network byte order, the form of s_addr, so results compare with socket addresses without
// conversion.
uint32_t sIP(const char* aText) { return inet_addr(aText); }

// Copies the list and frees the original, which belongs to the caller. An empty answer, null with
// count 0, gives an empty vector.
std::vector<uint32_t> sList(int afWithLoopback)
{
  uint32_t* theList = nullptr;
  int theCount = ILibGetLocalIPAddressList(nullptr, &theList, afWithLoopback);
  std::vector<uint32_t> theResult(theList, theList + theCount);
  free(theList);
  return theResult;
}

TEST(ILibNetwork, AddressListWithAndWithoutLoopbackAndInjected)
{
  std::vector<uint32_t> theAll = sList(1);
  std::vector<uint32_t> theOutside = sList(0);
  EXPECT_NE(theAll.end(), std::find(theAll.begin(), theAll.end(), sIP("127.0.0.1")));
  EXPECT_EQ(theOutside.end(), std::find(theOutside.begin(), theOutside.end(), sIP("127.0.0.1")));
  EXPECT_NE(theOutside.end(), std::find(theOutside.begin(), theOutside.end(), sIP("10.231.0.1")));

  const uint32_t kInjected[] = {sIP("127.0.0.1"), sIP("192.168.7.9")};
  ILibSetLocalIPAddressListForTest(kInjected, 2);
  // The loopback filter applies to an injected list too: of the two addresses only the outside one
  // is left.
  EXPECT_EQ((std::vector<uint32_t>{sIP("192.168.7.9")}), sList(0));
  EXPECT_EQ(2u, sList(1).size());
  // A count of 0 injects an empty list, a machine without addresses; -1 at the end of the test
  // lifts the injection, which would otherwise hide the real interfaces from later tests.
  ILibSetLocalIPAddressListForTest(nullptr, 0);
  // Starts as a non-null value so that the check below proves the call itself sets the pointer to
  // null.
  uint32_t* theList = reinterpret_cast<uint32_t*>(1);
  EXPECT_EQ(0, ILibGetLocalIPAddressList(nullptr, &theList, 1));
  EXPECT_EQ(nullptr, theList);
  ILibSetLocalIPAddressListForTest(nullptr, -1);
}

TEST(ILibNetwork, AddressListAndAcceptHonourThePolicyByInterfaceName)
{
  yrSocketPolicy thePolicy;
  thePolicy.SetInterfaces("dms1");
  uint32_t* theList = nullptr;
  int theCount = ILibGetLocalIPAddressList(&thePolicy, &theList, 0);
  std::vector<uint32_t> theAddresses(theList, theList + theCount);
  free(theList);
  EXPECT_EQ((std::vector<uint32_t>{sIP("10.231.0.2")}), theAddresses);
  char theName[16];
  ASSERT_EQ(0, ILibGetInterfaceNameOfAddress(sIP("10.231.0.1"), theName, sizeof(theName)));
  EXPECT_STREQ("dms0", theName);
  EXPECT_EQ(-1, ILibGetInterfaceNameOfAddress(sIP("10.9.9.9"), theName, sizeof(theName)));
  EXPECT_FALSE(thePolicy.Accept(sIP("10.231.0.9"), sIP("10.231.0.1")));
  EXPECT_TRUE(thePolicy.Accept(sIP("10.231.0.9"), sIP("10.231.0.2")));
}

TEST(ILibNetwork, MulticastDatagramIsSentAndReceived)
{
  const uint32_t kGroup = sIP("239.255.255.250");
  // Port 0 lets the system choose a free port, so the test cannot collide with an SSDP listener;
  // the port is read back for sending.
  int theListener = ILibNewMulticastUDPListenSocket(0);
  ASSERT_GE(theListener, 0);
  uint16_t thePort = ILibUDP_GetLocalPort(theListener);
  ASSERT_NE(0, thePort);
  ASSERT_EQ(0, ILibUDP_AddMembership(theListener, kGroup, sIP("10.231.0.1")));

  int theSender = ILibUDP_NewSocket();
  ASSERT_GE(theSender, 0);
  ASSERT_EQ(0, ILibUDP_SetReuseAddress(theSender));
  ASSERT_EQ(0, ILibUDP_SetMulticastTTL(theSender, 2));
  // Sender and listener share one host, so without multicast loopback the datagram would not come
  // back to the listener.
  ASSERT_EQ(0, ILibUDP_SetMulticastLoop(theSender, 1));
  // Fixes the source address that the receiver checks in theFrom.
  ASSERT_EQ(0, ILibUDP_Bind(theSender, sIP("10.231.0.1"), 0));
  ASSERT_EQ(0, ILibUDP_SetMulticastInterface(theSender, sIP("10.231.0.1")));
  const std::string kMessage = "NOTIFY * HTTP/1.1\r\nNTS: ssdp:alive\r\n\r\n";
  ASSERT_EQ((int)kMessage.size(), ILibUDP_SendTo(theSender, kMessage.data(), (int)kMessage.size(), kGroup, thePort));

  struct pollfd thePoll = {theListener, POLLIN, 0};
  ASSERT_EQ(1, poll(&thePoll, 1, 5000));
  char theBuffer[4096];
  struct sockaddr_in theFrom;
  int theCount = ILibUDP_RecvFrom(theListener, theBuffer, sizeof(theBuffer), &theFrom);
  ASSERT_EQ((int)kMessage.size(), theCount);
  EXPECT_EQ(kMessage, std::string(theBuffer, (size_t)theCount));
  EXPECT_EQ(sIP("10.231.0.1"), theFrom.sin_addr.s_addr);
  EXPECT_EQ(sIP("10.231.0.1"), ILibGetLocalAddressTo(&theFrom));
  // Must return at once with -1; a socket that blocks would hang the test here.
  EXPECT_EQ(-1, ILibUDP_RecvFrom(theListener, theBuffer, sizeof(theBuffer), nullptr));  // nothing more waits
  EXPECT_EQ(0, ILibUDP_DropMembership(theListener, kGroup, sIP("10.231.0.1")));
  ILibCloseSocket(theSender);
  ILibCloseSocket(theListener);
}

TEST(ILibNetwork, SSDPSettingsAreBroughtIntoRange)
{
  // Fields left at 0 show the defaults, such as port 1900 and TTL 2. The others show the limits: a
  // cycle of 5 is raised to 60, a delay of 99999 is cut to 1000, an MX of 0 becomes 1 and a flag
  // of 7 becomes 1.
  ILibSSDPConfig theConfig = {};
  theConfig.mSSDPNotifyCycleSeconds = 5;
  theConfig.mUDPSendDelay = 99999;
  theConfig.mSSDPDeviceMX = 0;
  theConfig.mfSSDPMSEARCHPortStrict = 7;
  ILibSSDP_ValidateConfiguration(&theConfig);
  EXPECT_EQ(1900, theConfig.mSSDPPort);
  EXPECT_EQ(2, theConfig.mSSDPTTL);
  EXPECT_EQ(1u, theConfig.mSSDPByeByeMessageCount);
  EXPECT_EQ(60u, theConfig.mSSDPNotifyCycleSeconds);
  EXPECT_EQ(1000u, theConfig.mUDPSendDelay);
  EXPECT_EQ(1u, theConfig.mSSDPDeviceMX);
  EXPECT_EQ(1, theConfig.mfSSDPMSEARCHPortStrict);
}

}  // namespace
