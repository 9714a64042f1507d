// Stand-ins for the server pieces whose real code is not in the tree yet. Each one does nothing and
// claims nothing: set-up succeeds without starting anything, no command or request is answered,
// bus messages are dropped (logged at debug level).
#pragma once

#include <mutex>

#include "MediaServerParts.h"

class PlaceholderBusEngine : public DMSBusEngine {
public:
  void AttachSBusManager(DMSServiceBus*) override {}
  void AttachEndPoint(DMSBusEndPoint*) override {}
  void DetachEndPoint(DMSBusEndPoint*) override {}
  void RegisterAddress(DMSBusEndPoint*, const char* anAddress, bool afReportAdmin) override;
  void Send(DMSBusEndPoint* aSender, const char* aDestination, const char* aCommand, const char* anArgs) override;
  int Setup() override { return 0; }
  void Go(int) override {}
  void Terminate() override {}
};

// Keeps the MediaServerService record in memory so that its fields can be set under its lock;
// publishing does nothing.
class PlaceholderServiceBus : public DMSServiceBus {
public:
  void SetRemoteStateCallback(DMSSBusRemoteStateCallback, void*) override {}
  void ListenToEventService() override {}
  DMSMediaServerServiceState* LockMediaServerService(const char* anInstanceName) override;
  void UnlockMediaServerService(DMSMediaServerServiceState* aState, bool afChanged) override;
  // Dropped (logged at debug level); a request is never sent.
  void SendEvent(const char* anAddress, const char* aSenderID, const char* aJSON) override;
  bool RequestEvent(const char*, const char*, const char*, uint32_t, DMSSBusRequestCallback, void*) override {
    return false;
  }
  void Shutdown() override {}

private:
  std::recursive_mutex mLock;
  DMSMediaServerServiceState mState;
};

class PlaceholderScheduledRecording : public DMSScheduledRecording {
public:
  void SetRunning(bool) override {}
  void SetCDS(ContentDirectoryServer*) override {}
};

class PlaceholderMediaServerService : public DMSMediaServerService {};

class PlaceholderMimeTypes : public DMSMimeTypes {};

