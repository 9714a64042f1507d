// The server's service bus: a service-bus manager with the MediaServerService and EventService glue,
// seen by the core through DMSServiceBus. The MediaServerService state itself is registered by
// MSLMediaServerService; this only locks it for the core's changes.
#pragma once

#include <memory>

#include "MediaServerParts.h"
#include "yrSBusManager.h"

struct MediaServerService;

class MSLServiceBus : public DMSServiceBus {
public:
  MSLServiceBus();
  ~MSLServiceBus() override;

  void SetRemoteStateCallback(DMSSBusRemoteStateCallback aCallback, void* aUserData) override;
  void ListenToEventService() override;
  DMSMediaServerServiceState* LockMediaServerService(const char* anInstanceName) override;
  void UnlockMediaServerService(DMSMediaServerServiceState* aState, bool afChanged) override;
  // To every EventService owner of that instance ("" the manager's).
  void SendEvent(const char* anAddress, const char* aSenderID, const char* aJSON) override;
  bool RequestEvent(const char* anAddress, const char* aSenderID, const char* aJSON, uint32_t aTimeOutMs,
                    DMSSBusRequestCallback aCallback, void* aUserData) override;
  void Shutdown() override;
  yrSBusManager* GetSBusManager() override { return mManager.get(); }

private:
  static void sRemoteState(yrSBusManager* aManager, const char* aState, bool afAdded, void* aUserData);

  std::unique_ptr<yrSBusManager> mManager;
  DMSSBusRemoteStateCallback mRemoteStateCallback = nullptr;
  void* mRemoteStateUserData = nullptr;
  // The locked state and the core's view of it; both only between Lock and Unlock, under the state's lock.
  MediaServerService* mLockedState = nullptr;
  DMSMediaServerServiceState mLockedView;
};
