/*
 * Wraps the UPnP media server stack so that other threads reach its chain, web server, timers and
 * evented states only while these exist. Setup builds the server from the configuration, the hooks
 * and the presentation, then opens the window by setting mfAvailable; Terminate closes the window
 * before it takes the stack down. The accessors test that flag under mLock before they touch
 * mServer. SetState and GetState find their setter or names in a table indexed by the variable's
 * enum value. Go has an effect only after Setup has created the server.
 */
#include "CDSUPnPDevice.h"

#include "MSLPresentationManager.h"

#include <stdlib.h>

#include "ContentDirectoryServer.h"
#include "GenericDevice.h"
#include "ILibLifeTime.h"
#include "MediaServerConfig.h"
#include "UPnPIPAddressListManager.h"
#include "UPnPMediaServer.h"
#include "UPnPMediaServerState.h"

namespace {

// The device's setter of each state variable the core sets, in the order of DMSStateVariable. The
// core hands every value as text; the counters go to their setters as numbers.
struct StateSetter {
  // Read only by the compile-time order check; at run time a row is found by its position alone.
  DMSStateVariable mVariable;
  // Service and variable name are the key GetState reads the value back with.
  const char* mServiceName;
  const char* mName;
  // Each row fills exactly one of the two setters. SetState calls mSetNumber without a test
  // whenever mSetText is null.
  void (*mSetText)(UPnPDeviceObject*, const char*);
  void (*mSetNumber)(UPnPDeviceObject*, uint32_t);
};
constexpr StateSetter kStateSetters[] = {
    {DMSStateVariable::CM_SourceProtocolInfo, "MediaServer_ConnectionManager", "SourceProtocolInfo",
     &UpnpSetState_MediaServer_ConnectionManager_SourceProtocolInfo, nullptr},
    {DMSStateVariable::CM_SinkProtocolInfo, "MediaServer_ConnectionManager", "SinkProtocolInfo",
     &UpnpSetState_MediaServer_ConnectionManager_SinkProtocolInfo, nullptr},
    {DMSStateVariable::CM_CurrentConnectionIDs, "MediaServer_ConnectionManager", "CurrentConnectionIDs",
     &UpnpSetState_MediaServer_ConnectionManager_CurrentConnectionIDs, nullptr},
    {DMSStateVariable::CDS_SystemUpdateID, "MediaServer_ContentDirectory", "SystemUpdateID", nullptr,
     &UpnpSetState_MediaServer_ContentDirectory_SystemUpdateID},
    {DMSStateVariable::CDS_ContainerUpdateIDs, "MediaServer_ContentDirectory", "ContainerUpdateIDs",
     &UpnpSetState_MediaServer_ContentDirectory_ContainerUpdateIDs, nullptr},
    {DMSStateVariable::Registrar_AuthorizationDeniedUpdateID, "MediaServer_X_MS_MediaReceiverRegistrar",
     "AuthorizationDeniedUpdateID", nullptr,
     &UpnpSetState_MediaServer_X_MS_MediaReceiverRegistrar_AuthorizationDeniedUpdateID},
    {DMSStateVariable::Registrar_AuthorizationGrantedUpdateID, "MediaServer_X_MS_MediaReceiverRegistrar",
     "AuthorizationGrantedUpdateID", nullptr,
     &UpnpSetState_MediaServer_X_MS_MediaReceiverRegistrar_AuthorizationGrantedUpdateID},
    {DMSStateVariable::Registrar_ValidationRevokedUpdateID, "MediaServer_X_MS_MediaReceiverRegistrar",
     "ValidationRevokedUpdateID", nullptr,
     &UpnpSetState_MediaServer_X_MS_MediaReceiverRegistrar_ValidationRevokedUpdateID},
    {DMSStateVariable::Registrar_ValidationSucceededUpdateID, "MediaServer_X_MS_MediaReceiverRegistrar",
     "ValidationSucceededUpdateID", nullptr,
     &UpnpSetState_MediaServer_X_MS_MediaReceiverRegistrar_ValidationSucceededUpdateID},
    {DMSStateVariable::X_ServiceManager_ServiceManagerInfo, "MediaServer_X_ServiceManager", "ServiceManagerInfo",
     &UpnpSetState_MediaServer_X_ServiceManager_ServiceManagerInfo, nullptr},
    {DMSStateVariable::SRS_LastChange, "MediaServer_ScheduledRecording", "LastChange",
     &UpnpSetState_MediaServer_ScheduledRecording_LastChange, nullptr},
    {DMSStateVariable::SRS_LastChange_All, "MediaServer_ScheduledRecording", "LastChange_All",
     &UpnpSetState_MediaServer_ScheduledRecording_LastChange_All, nullptr},
};
// Count is the last enumerator, so its value is the number of variables before it, now 12. A
// variable added without a row stops the build here.
static_assert(sizeof(kStateSetters) / sizeof(kStateSetters[0]) == static_cast<size_t>(DMSStateVariable::Count),
              "one setter per state variable");

// Catches swapped rows, which the size check lets through. CDS_SystemUpdateID, for example, has
// the value 3 and so must be the row at index 3.
constexpr bool InEnumOrder() {
  for (size_t i = 0; i < sizeof(kStateSetters) / sizeof(kStateSetters[0]); ++i)
    if (static_cast<size_t>(kStateSetters[i].mVariable) != i) return false;
  return true;
}
static_assert(InEnumOrder(), "setters in the order of DMSStateVariable");

}  // namespace

CDSUPnPDevice::CDSUPnPDevice(ContentDirectoryServer* aCDS, DMSHookSet* aHooks) : mCDS(aCDS), mHooks(aHooks) {}

// Without an earlier Setup there is no mServer, and Terminate then just clears the flag.
CDSUPnPDevice::~CDSUPnPDevice() { Terminate(); }

// Returns the stack's own error unchanged. The window stays shut in that case, but mServer is
// kept, so Terminate still reaches the partly set up server.
int CDSUPnPDevice::Setup() {
  UPnPMediaServerParams theParams;
  MediaServerConfig* theConfig = mCDS != nullptr ? mCDS->GetConfig() : nullptr;
  theParams.mConfigFile = theConfig != nullptr ? theConfig->GetConfigFile() : nullptr;
  theParams.mHooks = mHooks != nullptr ? static_cast<UPnPHook*>(mHooks->GetUPnPHook()) : nullptr;
  DMSPresentationManager* thePresentation = mCDS != nullptr ? mCDS->GetPresentationManager() : nullptr;
  if (thePresentation != nullptr) {
    theParams.mPresentation = thePresentation->GetUPnPPresentation();
    // Set only together with a presentation; without one both fields keep their defaults.
    theParams.mPresentationCallback = &MSLPresentationManager::HandleUPnPPresentationCallback;
  }
  // Assigned without the lock: other threads look at mServer only after they have seen mfAvailable
  // set, which happens further down.
  mServer.reset(new UPnPMediaServer(mCDS, theParams));
  const int theResult = mServer->Setup();
  if (theResult != 0) return theResult;
  // Setting the flag under mLock makes the finished mServer visible to a thread that then reads
  // the flag under the same lock.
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
  // Called with mLock released. Stopping joins the stack thread, and a callback there that calls
  // SetState or AddTimer would otherwise wait for the lock while this thread waits for it.
  if (mServer) mServer->Terminate();
}

// The lock covers the lookup, not the later use of the pointer, so a caller must be done with it
// before Terminate. The same holds for the web server and the timers.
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
  // 0 stands for no port, outside the window or without a device.
  return theDevice != nullptr ? theDevice->mWebServerPortNumber : 0;
}

ILibLifeTime* CDSUPnPDevice::GetLifeTimeMonitor() {
  std::lock_guard<std::mutex> theLock(mLock);
  return mfAvailable ? mServer->GetLifeTimeMonitor() : nullptr;
}

bool CDSUPnPDevice::AddTimer(void* aData, uint64_t aMilliseconds, void (*aCallback)(void*), void (*aDrop)(void*)) {
  std::lock_guard<std::mutex> theLock(mLock);
  ILibLifeTime* theTimers = mfAvailable ? mServer->GetLifeTimeMonitor() : nullptr;
  // On false neither aCallback nor aDrop will run, so aData still belongs to the caller, who has
  // to free it.
  if (theTimers == nullptr) return false;
  ILibLifeTime_AddEx(theTimers, aData, aMilliseconds, aCallback, aDrop);
  return true;
}

void CDSUPnPDevice::SetState(DMSStateVariable aVariable, const char* aValue) {
  // Count is no variable; letting it through would index one row past the table.
  if (aVariable >= DMSStateVariable::Count) return;
  const StateSetter& theSetter = kStateSetters[static_cast<size_t>(aVariable)];
  // A null text clears a text variable and sets a counter to 0, since strtoul finds no digits in
  // an empty string.
  if (aValue == nullptr) aValue = "";
  // Under the lock so that two threads setting one variable leave the device with the later value.
  std::lock_guard<std::mutex> theLock(mLock);
  UPnPDeviceObject* theDevice = mfAvailable ? mServer->GetUPnPDevice() : nullptr;
  if (theDevice == nullptr) return;
  if (theSetter.mSetText != nullptr)
    theSetter.mSetText(theDevice, aValue);
  else
    theSetter.mSetNumber(theDevice, static_cast<uint32_t>(strtoul(aValue, nullptr, 10)));
}

yrCString CDSUPnPDevice::GetState(DMSStateVariable aVariable) const {
  if (aVariable >= DMSStateVariable::Count) return yrCString();
  const StateSetter& theSetter = kStateSetters[static_cast<size_t>(aVariable)];
  std::lock_guard<std::mutex> theLock(mLock);
  UPnPDeviceObject* theDevice = mfAvailable ? mServer->GetUPnPDevice() : nullptr;
  // The value comes back as a heap block that this method owns. It is copied into theText and then
  // freed; free accepts the null left when there is no device or no value.
  char* theValue =
      theDevice != nullptr ? UPnPMediaServer_GetStateValue(theDevice, theSetter.mServiceName, theSetter.mName) : nullptr;
  yrCString theText(theValue != nullptr ? theValue : "");
  free(theValue);
  return theText;
}

bool CDSUPnPDevice::IsLocalAddress(uint32_t anAddress) {
  std::lock_guard<std::mutex> theLock(mLock);
  if (!mfAvailable) return false;
  // The address list comes from a static Get, not from mServer, so the flag alone ties the answer
  // to the window.
  UPnPIPAddressListManager* theManager = UPnPIPAddressListManager::Get();
  return theManager != nullptr && theManager->IsLocalAddress(anAddress);
}
