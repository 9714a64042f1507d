// The content directory server's view of the real UPnP MediaServer device: the "UPnP Stack" thread
// with its chain, web server, timers and address list (UPnPMediaServer of the device stack).
//
// Chain, web server and timers exist from Setup until Terminate. SetState hands each value to the
// device's state setter, which stores it for initial events and notifies the subscribers; outside that
// window it is dropped. IsLocalAddress answers from any thread and says no outside that window.
#pragma once

#include <memory>
#include <mutex>

#include "ContentDirectoryParts.h"

class ContentDirectoryServer;
class UPnPMediaServer;

class CDSUPnPDevice : public DMSUPnPDevice {
public:
  CDSUPnPDevice(ContentDirectoryServer* aCDS, DMSHookSet* aHooks);
  ~CDSUPnPDevice() override;
  CDSUPnPDevice(const CDSUPnPDevice&) = delete;
  CDSUPnPDevice& operator=(const CDSUPnPDevice&) = delete;

  int Setup() override;
  void Go(int aPriority) override;
  void Terminate() override;
  ILibBaseChain* GetChain() override;
  ILibWebServer* GetWebServer() override;
  uint16_t GetWebServerPortNumber() override;
  ILibLifeTime* GetLifeTimeMonitor() override;
  // Armed under the lock that Terminate takes first, so no timer reaches a chain being taken down.
  bool AddTimer(void* aData, uint64_t aMilliseconds, void (*aCallback)(void*), void (*aDrop)(void*)) override;
  void SetState(DMSStateVariable aVariable, const char* aValue) override;
  bool IsLocalAddress(uint32_t anAddress) override;

  // The value the device holds (in its XML-escaped form); empty outside the window.
  yrCString GetState(DMSStateVariable aVariable) const;

private:
  ContentDirectoryServer* mCDS;
  DMSHookSet* mHooks;
  std::unique_ptr<UPnPMediaServer> mServer;
  // Guards the window in which the stack's objects may be used from other threads.
  mutable std::mutex mLock;
  bool mfAvailable = false;
};
