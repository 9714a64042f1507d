// The host's current local IPv4 addresses for the whole server. One instance, created on the UPnP
// stack's set-up right after the device and deleted when the stack thread ends; a monitor on the chain
// reports changes, which renew the device's SSDP sockets and reach every registered listener.
#pragma once

#include <stdint.h>

#include <atomic>
#include <vector>

#include "ILibChain.h"
#include "yrMutex.h"

struct UPnPDeviceObject;
class yrSocketPolicy;
struct UPnPIPAddressMonitor;

// A copy of the list: addresses in network order; the holder frees mIPAddressList with free().
struct IPAddressList {
  uint32_t mIPAddressCount;
  uint32_t* mIPAddressList;
};

class UPnPIPAddressListManager;
typedef void (*UPnPIPAddressListChangedCallBack)(UPnPIPAddressListManager* aManager, void* aUserData);

class UPnPIPAddressListManager {
public:
  // Reads the list (without loopback; with it when that gives none) and watches the chain for changes.
  UPnPIPAddressListManager(UPnPDeviceObject* aDevice, ILibBaseChain* aChain, yrSocketPolicy* aPolicy);
  ~UPnPIPAddressListManager();
  UPnPIPAddressListManager(const UPnPIPAddressListManager&) = delete;
  UPnPIPAddressListManager& operator=(const UPnPIPAddressListManager&) = delete;

  // The instance; asking while none exists is a programming error (reported, null returned).
  static UPnPIPAddressListManager* Get();

  // Listeners run on the chain thread after each change, in registration order.
  void RegisterCallBackOnChange(UPnPIPAddressListChangedCallBack aCallBack, void* aUserData);
  // Reads the list again, tells the device, then the listeners (chain thread).
  void Update();
  // Any thread. 127.0.0.1 always counts as local.
  bool IsLocalAddress(uint32_t anAddress);
  // Any thread: a copy of the current list.
  void Fill(IPAddressList* aList);
  // Any thread: have the monitor compare the list on the chain's next turn (changes are otherwise
  // seen from kernel notices or the monitor's polling).
  void CheckNow();

private:
  struct CallBackEntry {
    UPnPIPAddressListChangedCallBack mCallBack;
    void* mUserData;
  };
  void ReadList();

  std::vector<CallBackEntry> mCallBackList;
  std::vector<uint32_t> mIPAddresses;
  yrSocketPolicy* mSocketPolicy;
  UPnPDeviceObject* mUPnPDevice;
  yrMutex mMutex;
  UPnPIPAddressMonitor* mMonitor = nullptr;  // belongs to the chain
};
