#include "CDSUPnPDevice.h"

#include "ContentDirectoryServer.h"
#include "GenericDevice.h"
#include "ILibLifeTime.h"
#include "MediaServerConfig.h"
#include "UPnPIPAddressListManager.h"
#include "UPnPMediaServer.h"

CDSUPnPDevice::CDSUPnPDevice(ContentDirectoryServer* aCDS, DMSHookSet* aHooks) : mCDS(aCDS), mHooks(aHooks) {}

CDSUPnPDevice::~CDSUPnPDevice() { Terminate(); }

int CDSUPnPDevice::Setup() {
  UPnPMediaServerParams theParams;
  MediaServerConfig* theConfig = mCDS != nullptr ? mCDS->GetConfig() : nullptr;
  theParams.mConfigFile = theConfig != nullptr ? theConfig->GetConfigFile() : nullptr;
  theParams.mHooks = mHooks != nullptr ? static_cast<UPnPHook*>(mHooks->GetUPnPHook()) : nullptr;
  // No presentation pages yet: requests under "/web" get the stack's own answer.
  mServer.reset(new UPnPMediaServer(mCDS, theParams));
  const int theResult = mServer->Setup();
  if (theResult != 0) return theResult;
  std::lock_guard<std::mutex> theLock(mLock);
  mfAvailable = true;
  return 0;
}

void CDSUPnPDevice::Go(int aPriority) {
  if (mServer) mServer->Go(aPriority);
}

void CDSUPnPDevice::Terminate() {
  {
    // Nobody may reach the address list or the web server once the chain starts to go.
    std::lock_guard<std::mutex> theLock(mLock);
    mfAvailable = false;
  }
  if (mServer) mServer->Terminate();
}

ILibBaseChain* CDSUPnPDevice::GetChain() {
  std::lock_guard<std::mutex> theLock(mLock);
  return mfAvailable ? mServer->GetUPnPBaseChain() : nullptr;
}

ILibWebServer* CDSUPnPDevice::GetWebServer() {
  std::lock_guard<std::mutex> theLock(mLock);
  return mfAvailable ? GenericDevice_GetWebServerToken(mServer->GetUPnPDevice()) : nullptr;
}

uint16_t CDSUPnPDevice::GetWebServerPortNumber() {
  std::lock_guard<std::mutex> theLock(mLock);
  UPnPDeviceObject* theDevice = mfAvailable ? mServer->GetUPnPDevice() : nullptr;
  return theDevice != nullptr ? theDevice->mWebServerPortNumber : 0;
}

ILibLifeTime* CDSUPnPDevice::GetLifeTimeMonitor() {
  std::lock_guard<std::mutex> theLock(mLock);
  return mfAvailable ? mServer->GetLifeTimeMonitor() : nullptr;
}

bool CDSUPnPDevice::AddTimer(void* aData, uint64_t aMilliseconds, void (*aCallback)(void*), void (*aDrop)(void*)) {
  std::lock_guard<std::mutex> theLock(mLock);
  ILibLifeTime* theTimers = mfAvailable ? mServer->GetLifeTimeMonitor() : nullptr;
  if (theTimers == nullptr) return false;
  ILibLifeTime_AddEx(theTimers, aData, aMilliseconds, aCallback, aDrop);
  return true;
}

void CDSUPnPDevice::SetState(DMSStateVariable aVariable, const char* aValue) {
  if (aVariable >= DMSStateVariable::Count) return;
  std::lock_guard<std::mutex> theLock(mLock);
  mStates[static_cast<size_t>(aVariable)] = aValue;
}

yrCString CDSUPnPDevice::GetState(DMSStateVariable aVariable) const {
  if (aVariable >= DMSStateVariable::Count) return yrCString();
  std::lock_guard<std::mutex> theLock(mLock);
  return mStates[static_cast<size_t>(aVariable)];
}

bool CDSUPnPDevice::IsLocalAddress(uint32_t anAddress) {
  std::lock_guard<std::mutex> theLock(mLock);
  if (!mfAvailable) return false;
  UPnPIPAddressListManager* theManager = UPnPIPAddressListManager::Get();
  return theManager != nullptr && theManager->IsLocalAddress(anAddress);
}
