/*
 * Keeps a copy of the host's address list and renews it when the monitor reports a change. The
 * monitor's callback finds the manager through a process-wide pointer and calls Update, which
 * reads the list, tells the device and then calls the listeners. The mutex covers the list during
 * Update and for readers on other threads, but not the listener list, which belongs to the chain
 * thread.
 */
#include "UPnPIPAddressListManager.h"

#include <stdlib.h>
#include <string.h>

#include "GenericDevice.h"
#include "ILibNetwork.h"
#include "UPnPIPAddressMonitor.h"
#include "yrLog.h"

namespace {

std::atomic<UPnPIPAddressListManager*> sUPnPIPAddressListManager{nullptr};

void sUPnPIPAddressListChangedCallBack(UPnPIPAddressMonitor*, void*) {
  UPnPIPAddressListManager* theManager = sUPnPIPAddressListManager.load();
  if (theManager != nullptr) theManager->Update();
}

uint32_t Loopback() {
  const unsigned char theBytes[4] = {127, 0, 0, 1};
  uint32_t theAddress;
  memcpy(&theAddress, theBytes, 4);
  return theAddress;
}

}  // namespace

UPnPIPAddressListManager::UPnPIPAddressListManager(UPnPDeviceObject* aDevice, ILibBaseChain* aChain,
                                                   yrSocketPolicy* aPolicy)
    : mSocketPolicy(aPolicy), mUPnPDevice(aDevice) {
  ReadList();
  // Published after the first read, so Get hands out a manager with a filled list, and before the
  // monitor exists, because its callback looks here.
  sUPnPIPAddressListManager = this;
  if (aChain != nullptr)
    mMonitor = UPnPIPAddressMonitor_Create(aChain, sUPnPIPAddressListChangedCallBack, nullptr, aPolicy);
}

UPnPIPAddressListManager::~UPnPIPAddressListManager() {
  UPnPIPAddressListManager* theThis = this;
  // Clears the pointer just when it still names this object; a manager created later stays
  // published.
  sUPnPIPAddressListManager.compare_exchange_strong(theThis, nullptr);
}

UPnPIPAddressListManager* UPnPIPAddressListManager::Get() {
  UPnPIPAddressListManager* theManager = sUPnPIPAddressListManager.load();
  if (theManager == nullptr) _yrAssert("sUPnPIPAddressListManager != NULL", __FILE__, __LINE__);
  return theManager;
}

void UPnPIPAddressListManager::ReadList() {
  uint32_t* theList = nullptr;
  int theCount = ILibGetLocalIPAddressList(mSocketPolicy, &theList, 0);
  // The second try, with loopback allowed, runs when the first found nothing or failed. A count of
  // 0 or less there leaves an empty list.
  if (theCount <= 0) {
    free(theList);
    theList = nullptr;
    theCount = ILibGetLocalIPAddressList(mSocketPolicy, &theList, 1);
  }
  mIPAddresses.assign(theList, theList + (theCount > 0 ? theCount : 0));
  free(theList);
}

void UPnPIPAddressListManager::CheckNow() {
  if (mMonitor != nullptr) UPnPIPAddressMonitor_Trigger(mMonitor);
}

void UPnPIPAddressListManager::RegisterCallBackOnChange(UPnPIPAddressListChangedCallBack aCallBack, void* aUserData) {
  if (aCallBack != nullptr) mCallBackList.push_back({aCallBack, aUserData});
}

void UPnPIPAddressListManager::Update() {
  {
    yrMutexLocker theLock(mMutex);
    ReadList();
  }
  UpnpIPAddressListChanged(mUPnPDevice);
  // A copy, so a listener may register another one during the loop without upsetting the
  // iteration; the new one is first called at the next change. The mutex is already released, so
  // listeners can call IsLocalAddress or Fill.
  const std::vector<CallBackEntry> theCallBacks = mCallBackList;
  for (const CallBackEntry& theEntry : theCallBacks) theEntry.mCallBack(this, theEntry.mUserData);
}

bool UPnPIPAddressListManager::IsLocalAddress(uint32_t anAddress) {
  if (anAddress == Loopback()) return true;
  yrMutexLocker theLock(mMutex);
  for (uint32_t theAddress : mIPAddresses)
    if (theAddress == anAddress) return true;
  return false;
}

void UPnPIPAddressListManager::Fill(IPAddressList* aList) {
  if (aList == nullptr) return;
  yrMutexLocker theLock(mMutex);
  aList->mIPAddressCount = (uint32_t)mIPAddresses.size();
  // An empty list is passed on as count 0 with a null pointer, which free() accepts.
  aList->mIPAddressList = nullptr;
  if (!mIPAddresses.empty()) {
    aList->mIPAddressList = static_cast<uint32_t*>(malloc(mIPAddresses.size() * sizeof(uint32_t)));
    memcpy(aList->mIPAddressList, mIPAddresses.data(), mIPAddresses.size() * sizeof(uint32_t));
  }
}
