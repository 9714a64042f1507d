/*
 * Implements bus pieces that carry nothing: addresses, commands and events are written to the
 * debug log and dropped. The service bus still keeps one real state record behind a lock, so code
 * that fills it in works as usual.
 */
#include "MediaServerPlaceholders.h"

#include "yrLog.h"
#include "yrPathName.h"

namespace {
const int kLogModule = 1;
}

void PlaceholderBusEngine::RegisterAddress(DMSBusEndPoint*, const char* anAddress, bool) {
  // Null texts are logged as empty ones, because passing null for %s is undefined in printf-style
  // formatting.
  yrLogDebug(kLogModule, "No bus engine in this build: address '%s' not registered\n",
             anAddress != nullptr ? anAddress : "");
}

void PlaceholderBusEngine::Send(DMSBusEndPoint*, const char* aDestination, const char* aCommand, const char* anArgs) {
  yrLogDebug(kLogModule, "No bus engine in this build: '%s' '%s' to '%s' dropped\n", aCommand != nullptr ? aCommand : "",
             anArgs != nullptr ? anArgs : "", aDestination != nullptr ? aDestination : "");
}

DMSMediaServerServiceState* PlaceholderServiceBus::LockMediaServerService(const char*) {
  // The lock stays held on return, so each call needs a matching UnlockMediaServerService. Every
  // instance name gets the same record.
  mLock.lock();
  return &mState;
}

void PlaceholderServiceBus::UnlockMediaServerService(DMSMediaServerServiceState* aState, bool) {
  // A null or foreign pointer leaves the lock alone.
  if (aState == &mState) mLock.unlock();
}

void PlaceholderServiceBus::SendEvent(const char* anAddress, const char* aSenderID, const char* aJSON) {
  yrLogDebug(kLogModule, "No service bus in this build: event from '%s' to '%s' dropped: %s\n",
             aSenderID != nullptr ? aSenderID : "", anAddress != nullptr ? anAddress : "", aJSON != nullptr ? aJSON : "");
}

