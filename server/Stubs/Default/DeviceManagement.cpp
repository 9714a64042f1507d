#include "DeviceManagement.h"

#include <mutex>

namespace {

// Held while the callback runs: once a set returns, the callback it replaced is not running on
// another thread, so its user data may go. Re-entrant: a callback may set another one.
std::recursive_mutex sLock;
DeviceAuthorizationChangedCallback sCallback = nullptr;
void* sUserData = nullptr;

}  // namespace

extern "C" {

void setDeviceAuthorizationChangedCallback(DeviceAuthorizationChangedCallback aCallback, void* aUserData) {
  std::lock_guard<std::recursive_mutex> theLock(sLock);
  sCallback = aCallback;
  sUserData = aUserData;
}

void deviceAuthorizationChanged(int aChange) {
  std::lock_guard<std::recursive_mutex> theLock(sLock);
  if (sCallback != nullptr) sCallback(sUserData, aChange);
}

bool isDeviceAuthorisedByIPAddr(const struct sockaddr*) { return true; }

bool isDeviceAuthorisedByUDN(const char*) { return true; }

}  // extern "C"
