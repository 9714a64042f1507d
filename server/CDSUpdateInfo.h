// SystemUpdateID, the ContainerUpdateIDs waiting to be evented and the registrar's two update IDs,
// published through the device's evented states.
//
// ContainerUpdateIDs are moderated: after a quiet time the first change goes out at once and opens a
// one-second window; changes within it collect (one entry per container, in the order of its first
// change, carrying its latest update ID) and go out together when the window closes. The window's
// timer runs on the device's stack timers (chain thread); without them every change goes out at once.
//
// Threads: the counters change on the query thread and are read from any thread; UpdateContainerID
// may come from any thread; the timer fires on the chain thread. The timer never reaches a destroyed
// object.
#pragma once

#include <stdint.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "ContentDirectoryParts.h"
#include "yrCString.h"

class CDSUpdateInfo : public DMSUpdateInfo {
public:
  CDSUpdateInfo(ContentDirectoryServer* aCDS, DMSUPnPDevice* aDevice);
  ~CDSUpdateInfo() override;
  CDSUpdateInfo(const CDSUpdateInfo&) = delete;
  CDSUpdateInfo& operator=(const CDSUpdateInfo&) = delete;

  uint32_t GetSystemUpdateID() const override { return mSystemUpdateID.load(); }
  void IncrementSystemUpdateID() override;
  void UpdateSystemUpdateID(uint32_t aValue) override;
  void UpdateContainerID(const char* aContainerID, uint32_t anUpdateID) override;
  void IncrementAuthorizationGrantedUpdateID() override;
  void IncrementAuthorizationDeniedUpdateID() override;

  static const uint64_t kModerationMs = 1000;

private:
  struct ContainerChange {
    yrCString mContainerID;
    uint32_t mUpdateID;
  };
  // What the timer holds: a way back to the object that the destructor cuts.
  struct TimerLink {
    std::mutex mLock;
    CDSUpdateInfo* mOwner;
  };

  static void ModerationSink(void* aData);
  static void ModerationDrop(void* aData);
  void ModerationSinkContainerUpdateID();
  // With mLock held.
  void UpdateModeratedContainerUpdateID();
  void UpdateImmediateContainerUpdateID();
  void Publish(DMSStateVariable aVariable, uint32_t aValue);

  DMSUPnPDevice* mUPnPDevice;
  [[maybe_unused]] ContentDirectoryServer* mCDS;
  std::mutex mLock;
  std::vector<ContainerChange> mContainerUpdateID;
  bool mfModeration = false;
  std::shared_ptr<TimerLink> mTimerLink;
  std::atomic<uint32_t> mSystemUpdateID{0};
  std::atomic<uint32_t> mAuthorizationGrantedUpdateID{0};
  std::atomic<uint32_t> mAuthorizationDeniedUpdateID{0};
};
