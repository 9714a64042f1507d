// Which local interfaces the UPnP sockets use and which peers they answer.
//
// Each list is comma-separated; an entry is an interface name ("eth0"), an IPv4 address
// ("192.168.1.5") or an IPv4 network ("192.168.1.0/24"). Blanks around entries are ignored; an entry
// that is none of these is logged and skipped. An empty include list means every interface; an empty
// peer list means every peer. Loopback addresses are the host talking to itself: the interface lists
// do not apply to them, and a loopback sender is always accepted.
//
// A policy is filled once, before the chain starts, and only read afterwards (any thread).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

class yrSocketPolicy {
public:
  yrSocketPolicy() = default;
  virtual ~yrSocketPolicy() = default;

  // Each returns the number of entries skipped as malformed.
  int SetInterfaces(const char* aList);
  int SetExcludedInterfaces(const char* aList);
  int SetAllowedPeers(const char* aList);  // names are not peers: only addresses and networks count

  // An interface of the host (aName may be null or "" when unknown); the address in network order.
  bool AcceptInterface(const char* aName, uint32_t anAddress) const;
  bool AcceptPeer(uint32_t aSender) const;
  // A datagram from aSender that reached the host on aReceivingAddress (0: not known).
  bool Accept(uint32_t aSender, uint32_t aReceivingAddress) const;

  bool IsRestricted() const { return !mInclude.empty() || !mExclude.empty() || !mPeers.empty(); }

private:
  struct Entry {
    std::string mName;     // interface name, or "" for an address entry
    uint32_t mNetwork = 0; // host order
    uint32_t mMask = 0;    // host order
  };
  static int sParse(const char* aList, bool afNamesAllowed, std::vector<Entry>& anEntries);
  static bool sMatches(const std::vector<Entry>& anEntries, const char* aName, uint32_t anAddress);
  bool HasNames() const;

  std::vector<Entry> mInclude;
  std::vector<Entry> mExclude;
  std::vector<Entry> mPeers;
};
