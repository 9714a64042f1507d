/*
 * Keeps a sorted list of interface and address pairs and calls back when a fresh reading differs
 * from it. A reading is caused by a kernel notice, by the poll time or by a flag that another
 * thread may set. The chain drives this: the pre-select hook runs due polls and limits the wait,
 * the post-select hook empties the notice socket, and both end in the same comparison. As they run
 * on the chain thread, the stored list needs no lock.
 */
#include "UPnPIPAddressMonitor.h"

#include <errno.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "ILibNetwork.h"
#include "ILibLog.h"

struct UPnPIPAddressMonitor {
  ILibChain mHooks;  // must stay first: the chain calls through it
  UPnPIPAddressMonitor_OnChange mCallback = nullptr;
  void* mUserData = nullptr;
  yrSocketPolicy* mPolicy = nullptr;
  int mNoticeSocket = -1;
  uint64_t mPollMs = kUPnPIPAddressMonitor_DefaultPollMs;
  uint64_t mNextPoll = 0;  // chain clock
  std::atomic<bool> mfTriggered{false};
  std::vector<std::pair<uint32_t, uint32_t>> mAddresses;  // (interface, address), sorted; chain thread after creation
};

namespace {

// (interface index, address) pairs: an address that moves to another card is a change, since the
// device must join its multicast group there.
std::vector<std::pair<uint32_t, uint32_t>> sReadList(yrSocketPolicy* aPolicy)
{
  uint32_t* theList = nullptr;
  uint32_t* theInterfaces = nullptr;
  const int theCount = ILibGetLocalIPAddressListEx(aPolicy, &theList, &theInterfaces, 1);
  std::vector<std::pair<uint32_t, uint32_t>> theAddresses;
  for (int i = 0; i < theCount; ++i)
    theAddresses.emplace_back(theInterfaces[i], theList[i]);
  free(theList);
  free(theInterfaces);
  // Sorting makes the order of the reading irrelevant to the later comparison, and it puts
  // duplicates side by side, which unique needs. A count of zero or less simply yields an empty
  // list.
  std::sort(theAddresses.begin(), theAddresses.end());
  theAddresses.erase(std::unique(theAddresses.begin(), theAddresses.end()), theAddresses.end());
  return theAddresses;
}

int sOpenNoticeSocket()
{
  int theSocket = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (theSocket < 0)
    return -1;
  struct sockaddr_nl theAddress;
  memset(&theAddress, 0, sizeof(theAddress));
  theAddress.nl_family = AF_NETLINK;
  theAddress.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_LINK;
  // An fd_set has no room for descriptors of FD_SETSIZE and above, so such a socket is given up
  // and polling does the work.
  if (theSocket >= FD_SETSIZE || bind(theSocket, reinterpret_cast<struct sockaddr*>(&theAddress), sizeof(theAddress)) != 0) {
    close(theSocket);
    return -1;
  }
  return theSocket;
}

// The notices only tell that something changed: they are read and dropped, never parsed.
void sDrainNotices(UPnPIPAddressMonitor* aMonitor)
{
  char theBuffer[8192];
  // Bounded so that a flood of notices cannot hold up the chain. What is left keeps the socket
  // readable and is taken on a later turn.
  for (int i = 0; i < 64; ++i) {
    ssize_t theCount = recv(aMonitor->mNoticeSocket, theBuffer, sizeof(theBuffer), MSG_DONTWAIT);
    if (theCount > 0)
      continue;
    if (theCount < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ENOBUFS))
      return;  // ENOBUFS: notices were lost, which the comparison that follows makes up for
    // Closed or broken: go on by polling alone.
    ILibLogWarning("UPnPIPAddressMonitor: kernel notices lost (errno %d), polling only\n", errno);
    close(aMonitor->mNoticeSocket);
    // With -1 both select hooks pass over the socket, while the polls go on.
    aMonitor->mNoticeSocket = -1;
    return;
  }
}

void sCompare(UPnPIPAddressMonitor* aMonitor)
{
  std::vector<std::pair<uint32_t, uint32_t>> theAddresses = sReadList(aMonitor->mPolicy);
  if (theAddresses == aMonitor->mAddresses)
    return;
  ILibLogInfo("UPnPIPAddressMonitor: local addresses changed (%u now)\n", (unsigned)theAddresses.size());
  // The new list is stored before the callback, so a comparison made after it does not report the
  // same change twice.
  aMonitor->mAddresses.swap(theAddresses);
  if (aMonitor->mCallback != nullptr)
    aMonitor->mCallback(aMonitor, aMonitor->mUserData);
}

void sPreSelect(void* aModule, fd_set* aRead, fd_set*, fd_set*, struct timeval* aBlockTime)
{
  UPnPIPAddressMonitor* theMonitor = static_cast<UPnPIPAddressMonitor*>(aModule);
  uint64_t theNow = ILibChain_GetTime(theMonitor->mHooks.mBaseChain);
  // Reads and clears the flag in one step, before the comparison: a trigger that arrives during it
  // stays set for the next turn.
  bool theTriggered = theMonitor->mfTriggered.exchange(false);
  if (theTriggered || theNow >= theMonitor->mNextPoll) {
    // Counted from now and not from the missed time, so a late turn is followed by one poll, not a
    // burst. At 25000 with an interval of 10000 the next one is due at 35000.
    theMonitor->mNextPoll = theNow + theMonitor->mPollMs;
    sCompare(theMonitor);
  }
  // By now the next poll lies after theNow, either because it was not due or because it was just
  // moved, so the unsigned difference cannot wrap.
  ILibChain_LowerBlockTime(aBlockTime, theMonitor->mNextPoll - theNow);
  if (theMonitor->mNoticeSocket >= 0)
    ILibFDSet_Add(aRead, theMonitor->mNoticeSocket);
}

void sPostSelect(void* aModule, int aResult, fd_set* aRead, fd_set*, fd_set*)
{
  UPnPIPAddressMonitor* theMonitor = static_cast<UPnPIPAddressMonitor*>(aModule);
  // The sets say nothing useful after a timeout or a failed select, so the result is tested first.
  if (aResult <= 0 || theMonitor->mNoticeSocket < 0 || !ILibFDSet_IsSet(aRead, theMonitor->mNoticeSocket))
    return;
  // Emptied before the list is read: a notice that comes in afterwards makes the socket readable
  // again, and its change is not missed.
  sDrainNotices(theMonitor);
  sCompare(theMonitor);
}

void sDestroy(void* aModule)
{
  UPnPIPAddressMonitor* theMonitor = static_cast<UPnPIPAddressMonitor*>(aModule);
  if (theMonitor->mNoticeSocket >= 0)
    close(theMonitor->mNoticeSocket);
  // Marks the socket as closed, so that a repeated call does not close a descriptor number that
  // may since belong to something else.
  theMonitor->mNoticeSocket = -1;
}

void sFree(void* aModule) { delete static_cast<UPnPIPAddressMonitor*>(aModule); }

}  // namespace

UPnPIPAddressMonitor* UPnPIPAddressMonitor_Create(ILibBaseChain* aChain, UPnPIPAddressMonitor_OnChange aCallback,
                                                  void* aUserData, yrSocketPolicy* aPolicy)
{
  if (aChain == nullptr)
    return nullptr;
  UPnPIPAddressMonitor* theMonitor = new UPnPIPAddressMonitor();
  theMonitor->mHooks = ILibChain();
  theMonitor->mHooks.mPreSelect = sPreSelect;
  theMonitor->mHooks.mPostSelect = sPostSelect;
  theMonitor->mHooks.mDestroy = sDestroy;
  theMonitor->mHooks.mFree = sFree;
  theMonitor->mCallback = aCallback;
  theMonitor->mUserData = aUserData;
  theMonitor->mPolicy = aPolicy;
  theMonitor->mAddresses = sReadList(aPolicy);
  theMonitor->mNoticeSocket = sOpenNoticeSocket();
  if (theMonitor->mNoticeSocket < 0)
    ILibLogInfo("UPnPIPAddressMonitor: no kernel notices, polling every %u ms\n",
              (unsigned)theMonitor->mPollMs);
  theMonitor->mNextPoll = ILibChain_GetTime(aChain) + theMonitor->mPollMs;
  // Added last, once the hooks, list and socket are in place, since the chain may call the hooks
  // from then on.
  ILibAddToChain(aChain, theMonitor);
  return theMonitor;
}

void UPnPIPAddressMonitor_Trigger(UPnPIPAddressMonitor* aMonitor)
{
  if (aMonitor == nullptr)
    return;
  // The flag is set before the chain is woken; the other way round the loop could wake, see
  // nothing and wait again.
  aMonitor->mfTriggered = true;
  if (aMonitor->mHooks.mBaseChain != nullptr)
    ILibForceUnBlockChain(aMonitor->mHooks.mBaseChain);
}

void UPnPIPAddressMonitor_SetPollInterval(UPnPIPAddressMonitor* aMonitor, uint64_t aMilliseconds)
{
  if (aMonitor == nullptr)
    return;
  aMonitor->mPollMs = aMilliseconds < 100 ? 100 : aMilliseconds;
  // The running wait is restarted too, so a shorter interval takes effect without first sitting
  // out the old one.
  aMonitor->mNextPoll = ILibChain_GetTime(aMonitor->mHooks.mBaseChain) + aMonitor->mPollMs;
}

int UPnPIPAddressMonitor_HasNotices(UPnPIPAddressMonitor* aMonitor)
{
  return aMonitor != nullptr && aMonitor->mNoticeSocket >= 0 ? 1 : 0;
}
