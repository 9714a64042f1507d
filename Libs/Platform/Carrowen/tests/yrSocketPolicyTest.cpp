/*
 * Checks how the include, exclude and peer lists of yrSocketPolicy decide over interfaces and
 * senders. A table runs the interface rules with a new policy for each row; after it, one policy
 * is used to check the skipped-entry counts, the peer list and the combined decision.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "yrSocketPolicy.h"

namespace {

// inet_addr gives network byte order, which is what the policy's methods expect.
uint32_t sIP(const char* aText) { return inet_addr(aText); }

TEST(yrSocketPolicy, ListsDecideInterfacesAndPeers)
{
  const struct {
    const char* mInclude;
    const char* mExclude;
    const char* mName;
    const char* mAddress;
    bool mfAccepted;
  } kInterfaces[] = {
      {"", "", "eth0", "192.168.1.5", true},                       // no lists: everything
      {"eth1", "", "eth0", "192.168.1.5", false},                  // by name
      {"eth1", "", "eth1", "192.168.1.5", true},
      {" 192.168.1.0/24 ,eth9", "", "eth0", "192.168.1.77", true}, // by network, blanks ignored
      {"192.168.1.0/24", "", "eth0", "192.168.2.1", false},
      {"192.168.1.5", "", nullptr, "192.168.1.5", true},           // single address, name unknown
      {"", "eth0", "eth0", "10.0.0.1", false},                     // excluded wins
      {"10.0.0.0/8", "10.0.0.1", "eth0", "10.0.0.1", false},
      {"eth1", "", "eth0", "127.0.0.1", true},                     // loopback is never restricted
      {"0.0.0.0/0", "", "x", "1.2.3.4", true},
      {"bad/entry, 300.1.1.1, 1.2.3.4/33", "", "eth0", "1.2.3.4", true},  // all skipped: no restriction
  };
  for (const auto& theCase : kInterfaces) {
    // A new policy for each row, so no list carries over from the row before.
    yrSocketPolicy thePolicy;
    thePolicy.SetInterfaces(theCase.mInclude);
    thePolicy.SetExcludedInterfaces(theCase.mExclude);
    EXPECT_EQ(theCase.mfAccepted, thePolicy.AcceptInterface(theCase.mName, sIP(theCase.mAddress)))
        << theCase.mInclude << " / " << theCase.mExclude << " / " << theCase.mAddress;
  }
  yrSocketPolicy thePolicy;
  // Three entries are skipped for three reasons: a prefix length that is no number, an octet above
  // 255, and a prefix length above 32.
  EXPECT_EQ(3, thePolicy.SetInterfaces("bad/entry, 300.1.1.1, 1.2.3.4/33"));
  EXPECT_EQ(1, thePolicy.SetAllowedPeers("eth0, 192.168.0.0/16"));  // a name is no peer
  EXPECT_TRUE(thePolicy.AcceptPeer(sIP("192.168.3.4")));
  EXPECT_FALSE(thePolicy.AcceptPeer(sIP("10.1.1.1")));
  EXPECT_TRUE(thePolicy.AcceptPeer(sIP("127.0.0.1")));
  // Replaces the former interface list, while the peer list set above stays in force.
  thePolicy.SetInterfaces("192.168.1.0/24");
  EXPECT_TRUE(thePolicy.Accept(sIP("192.168.3.4"), sIP("192.168.1.2")));
  EXPECT_TRUE(thePolicy.Accept(sIP("192.168.3.4"), 0));  // receiving address not known
  // The sender is allowed here but the receiving address is not; the next line has it the other
  // way round, as both must pass.
  EXPECT_FALSE(thePolicy.Accept(sIP("192.168.3.4"), sIP("10.0.0.2")));
  EXPECT_FALSE(thePolicy.Accept(sIP("10.1.1.1"), sIP("192.168.1.2")));
}

}  // namespace
