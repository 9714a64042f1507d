/*
 * Decides which interfaces and which senders are accepted, from comma-separated lists of IPv4
 * addresses, networks and interface names. The setters parse each list into entries that hold
 * either a name or a network with its mask, in host byte order; the accept methods take addresses
 * in network byte order and convert them before comparing. An empty include or peer list restricts
 * nothing, an exclude match beats an include match, and loopback addresses pass both checks.
 */
#include "yrSocketPolicy.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "ILibLog.h"
#include "ILibNetwork.h"

namespace {

bool sIsLoopback(uint32_t anAddress) { return (ntohl(anAddress) >> 24) == 127; }

bool sValidName(const std::string& aText)
{
  if (aText.empty() || aText.size() > 15)  // the kernel's interface names are at most 15 bytes
    return false;
  for (char c : aText)
    if (!isalnum((unsigned char)c) && c != '_' && c != '-' && c != '.' && c != ':' && c != '@')
      return false;
  return !isdigit((unsigned char)aText[0]);
}

}  // namespace

// Replaces anEntries and returns how many items were skipped; a null list just empties it. Blank
// items, as in "a,,b", are dropped without being counted.
int yrSocketPolicy::sParse(const char* aList, bool afNamesAllowed, std::vector<Entry>& anEntries)
{
  anEntries.clear();
  int theSkipped = 0;
  std::string theText = aList != nullptr ? aList : "";
  size_t theStart = 0;
  // With "<=" an empty text or a trailing comma gives one last empty item, which is dropped below.
  while (theStart <= theText.size()) {
    size_t theEnd = theText.find(',', theStart);
    if (theEnd == std::string::npos)
      theEnd = theText.size();
    std::string theItem = theText.substr(theStart, theEnd - theStart);
    theStart = theEnd + 1;
    size_t theFirst = theItem.find_first_not_of(" \t");
    if (theFirst == std::string::npos)
      continue;
    theItem = theItem.substr(theFirst, theItem.find_last_not_of(" \t") - theFirst + 1);

    Entry theEntry;
    std::string theAddress = theItem;
    int theBits = 32;
    size_t theSlash = theItem.find('/');
    if (theSlash != std::string::npos) {
      theAddress = theItem.substr(0, theSlash);
      std::string theBitsText = theItem.substr(theSlash + 1);
      char* theStop = nullptr;
      long theValue = theBitsText.empty() || !isdigit((unsigned char)theBitsText[0])
                          ? -1
                          : strtol(theBitsText.c_str(), &theStop, 10);
      // theStop is still null when theValue is -1, so the range test must come before it is read.
      // For "24x" it points at the 'x' and the entry is refused.
      theBits = (theValue < 0 || theValue > 32 || *theStop != '\0') ? -1 : (int)theValue;
    }
    struct in_addr theParsed;
    if (theBits >= 0 && inet_pton(AF_INET, theAddress.c_str(), &theParsed) == 1) {
      // Shifting a 32-bit value by 32 is undefined, so /0 gets its mask separately; /24 gives
      // 0xFFFFFF00.
      theEntry.mMask = theBits == 0 ? 0 : (0xFFFFFFFFu << (32 - theBits));
      theEntry.mNetwork = ntohl(theParsed.s_addr) & theEntry.mMask;
    } else if (afNamesAllowed && theSlash == std::string::npos && sValidName(theItem)) {
      theEntry.mName = theItem;
    } else {
      ILibLogWarning("CARROWEN: socket policy entry '%s' skipped\n", theItem.c_str());
      ++theSkipped;
      continue;
    }
    anEntries.push_back(theEntry);
  }
  return theSkipped;
}

int yrSocketPolicy::SetInterfaces(const char* aList) { return sParse(aList, true, mInclude); }
int yrSocketPolicy::SetExcludedInterfaces(const char* aList) { return sParse(aList, true, mExclude); }
int yrSocketPolicy::SetAllowedPeers(const char* aList) { return sParse(aList, false, mPeers); }

bool yrSocketPolicy::sMatches(const std::vector<Entry>& anEntries, const char* aName, uint32_t anAddress)
{
  uint32_t theHost = ntohl(anAddress);
  for (const Entry& theEntry : anEntries) {
    if (!theEntry.mName.empty()) {
      // A null name matches no name entry, but network entries are still tried.
      if (aName != nullptr && theEntry.mName == aName)
        return true;
    } else if ((theHost & theEntry.mMask) == theEntry.mNetwork) {
      return true;
    }
  }
  return false;
}

bool yrSocketPolicy::HasNames() const
{
  for (const std::vector<Entry>* theList : {&mInclude, &mExclude})
    for (const Entry& theEntry : *theList)
      if (!theEntry.mName.empty())
        return true;
  return false;
}

bool yrSocketPolicy::AcceptInterface(const char* aName, uint32_t anAddress) const
{
  if (sIsLoopback(anAddress))
    return true;
  if (!mInclude.empty() && !sMatches(mInclude, aName, anAddress))
    return false;
  return !sMatches(mExclude, aName, anAddress);
}

bool yrSocketPolicy::AcceptPeer(uint32_t aSender) const
{
  // Peers have no interface name, hence the null; SetAllowedPeers takes no names either.
  return sIsLoopback(aSender) || mPeers.empty() || sMatches(mPeers, nullptr, aSender);
}

bool yrSocketPolicy::Accept(uint32_t aSender, uint32_t aReceivingAddress) const
{
  // 0 stands for an unknown receiving address: the interface check is left out and the sender
  // alone decides.
  if (aReceivingAddress != 0) {
    char theName[64] = "";
    // The name is looked up only if some entry needs it; otherwise it stays empty, which equals no
    // stored name.
    if (HasNames())
      ILibGetInterfaceNameOfAddress(aReceivingAddress, theName, sizeof(theName));
    if (!AcceptInterface(theName, aReceivingAddress))
      return false;
  }
  return AcceptPeer(aSender);
}
