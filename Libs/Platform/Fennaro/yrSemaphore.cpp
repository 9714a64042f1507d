/*
 * Keeps a count under a mutex; Take sleeps on the condition until the count is positive, and Give
 * raises it and wakes one sleeper.
 */
#include "yrSemaphore.h"

#include <chrono>

yrSemaphore::yrSemaphore(uint32_t anInitialCount, uint32_t aMaxCount)
    : mCount(anInitialCount < aMaxCount ? anInitialCount : aMaxCount), mMaxCount(aMaxCount) {}

bool yrSemaphore::Take() {
  std::unique_lock<std::mutex> theLock(mMutex);
  mCondition.wait(theLock, [this] { return mCount > 0; });
  --mCount;
  return true;
}

bool yrSemaphore::Take(uint32_t aTimeOutMs) {
  std::unique_lock<std::mutex> theLock(mMutex);
  // The predicate is checked before sleeping and after each wake-up, so a time-out of 0 still
  // takes an available count.
  if (!mCondition.wait_for(theLock, std::chrono::milliseconds(aTimeOutMs), [this] { return mCount > 0; })) {
    return false;
  }
  --mCount;
  return true;
}

bool yrSemaphore::Give() {
  {
    std::lock_guard<std::mutex> theLock(mMutex);
    if (mCount >= mMaxCount) return false;
    ++mCount;
  }
  mCondition.notify_one();
  return true;
}

uint32_t yrSemaphore::GetCount() const {
  std::lock_guard<std::mutex> theLock(mMutex);
  return mCount;
}
