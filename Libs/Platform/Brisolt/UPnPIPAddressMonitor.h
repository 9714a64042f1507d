// Watches the host's local IPv4 addresses from the UPnP chain and calls back on the chain thread when
// their set changes (an address added or gone, or moved to another interface; the order alone is no
// change).
//
// It listens to the kernel's address and link notices (netlink) and also polls the list, so a change
// is seen at once where notices are available and within the poll interval elsewhere. The list is the
// stack layer's (ILibGetLocalIPAddressList, loopback included, through the socket policy), so injected
// test lists are seen too.
#pragma once

#include <stdint.h>

#include "ILibChain.h"

class yrSocketPolicy;

struct UPnPIPAddressMonitor;
typedef struct UPnPIPAddressMonitor UPnPIPAddressMonitor;

// Chain thread; no lock of the monitor is held.
typedef void (*UPnPIPAddressMonitor_OnChange)(UPnPIPAddressMonitor* aMonitor, void* aUserData);

#define kUPnPIPAddressMonitor_DefaultPollMs 10000

// A module on the chain: owned by the chain and freed when it ends (the handle is valid until then).
// The policy (may be null) must outlive the chain. Reads the current list at once: only later
// changes are reported.
UPnPIPAddressMonitor* UPnPIPAddressMonitor_Create(ILibBaseChain* aChain, UPnPIPAddressMonitor_OnChange aCallback,
                                                  void* aUserData, yrSocketPolicy* aPolicy);
// Any thread: compare the list again on the next loop turn (for callers that know of a change, and tests).
void UPnPIPAddressMonitor_Trigger(UPnPIPAddressMonitor* aMonitor);
// Poll interval in milliseconds (at least 100); set before the chain starts.
void UPnPIPAddressMonitor_SetPollInterval(UPnPIPAddressMonitor* aMonitor, uint64_t aMilliseconds);
// Non-zero when kernel notices are being received.
int UPnPIPAddressMonitor_HasNotices(UPnPIPAddressMonitor* aMonitor);
