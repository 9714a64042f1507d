// Which modules of the program are busy now ("CDSQuery", "TransferAgent", ...), and for how long the
// program has been idle: the whole seconds since the last moment any module was active, 0 while one is.
// Before any module was ever active the idle time counts from construction.
//
// Every member is safe to call from any thread (one internal lock).
#pragma once

#include <stdint.h>

#include <functional>
#include <mutex>
#include <set>
#include <string>

class yrActivityManager {
public:
  // Milliseconds on a clock that never jumps back.
  typedef std::function<uint64_t()> Clock;

  // The monotonic clock of yrClock.
  yrActivityManager();
  explicit yrActivityManager(Clock aClock);
  yrActivityManager(const yrActivityManager&) = delete;
  yrActivityManager& operator=(const yrActivityManager&) = delete;

  // Marks a module active or inactive; marking twice the same way changes nothing. Null or "" is ignored.
  void SetActive(const char* aModule, bool afActive);
  bool IsModuleActive(const char* aModule) const;
  // True while any module is active.
  bool IsActive() const;
  // 0 while a module is active; else the whole seconds since the last one became inactive.
  uint32_t GetInactivityDuration() const;

private:
  Clock mClock;
  mutable std::mutex mLock;
  std::set<std::string> mActiveModules;
  uint64_t mLastActiveMs;
};
