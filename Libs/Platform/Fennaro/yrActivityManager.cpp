/*
 * Keeps the set of busy module names and the time at which it last became empty, both guarded by
 * mLock. SetActive changes them, and the queries read them under the same lock, so a set is never
 * paired with the wrong time. After construction the clock is called with the lock held, so it
 * must not call back into the manager.
 */
#include "yrActivityManager.h"

#include "yrClock.h"

yrActivityManager::yrActivityManager() : yrActivityManager(Clock(&yrClock_GetMonotonicMs)) {}

// An empty function falls back to the yrClock time. mClock must stay declared before
// mLastActiveMs, which is initialised by calling it.
yrActivityManager::yrActivityManager(Clock aClock)
    : mClock(aClock ? std::move(aClock) : Clock(&yrClock_GetMonotonicMs)), mLastActiveMs(mClock()) {}

void yrActivityManager::SetActive(const char* aModule, bool afActive) {
  if (aModule == nullptr || aModule[0] == '\0') return;
  std::lock_guard<std::mutex> theGuard(mLock);
  if (afActive) {
    mActiveModules.insert(aModule);
  } else if (mActiveModules.erase(aModule) != 0 && mActiveModules.empty()) {
    // Reached only when this call took out the last name; a repeated false erases nothing and
    // keeps the earlier time.
    mLastActiveMs = mClock();
  }
}

bool yrActivityManager::IsModuleActive(const char* aModule) const {
  if (aModule == nullptr) return false;
  std::lock_guard<std::mutex> theGuard(mLock);
  return mActiveModules.count(aModule) != 0;
}

bool yrActivityManager::IsActive() const {
  std::lock_guard<std::mutex> theGuard(mLock);
  return !mActiveModules.empty();
}

uint32_t yrActivityManager::GetInactivityDuration() const {
  std::lock_guard<std::mutex> theGuard(mLock);
  if (!mActiveModules.empty()) return 0;
  const uint64_t theNow = mClock();
  // A clock behind the last mark (a test clock set back) reads as no idle time, never as a huge one.
  const uint64_t theSeconds = theNow > mLastActiveMs ? (theNow - mLastActiveMs) / 1000 : 0;
  return theSeconds > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(theSeconds);
}
