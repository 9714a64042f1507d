// Counting semaphore. With an initial count of 1 it serves as a lock that is NOT re-entrant
// (a second Take by the same thread blocks).
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <mutex>

class yrSemaphore {
public:
  // aMaxCount caps the count: a Give beyond it is dropped (and reported by a false result).
  explicit yrSemaphore(uint32_t anInitialCount = 0, uint32_t aMaxCount = UINT32_MAX);
  ~yrSemaphore() = default;
  yrSemaphore(const yrSemaphore&) = delete;
  yrSemaphore& operator=(const yrSemaphore&) = delete;

  // Waits until the count is positive and decrements it. Always true.
  bool Take();
  // The same with a time-out in ms (0 = just try). False when the time ran out.
  bool Take(uint32_t aTimeOutMs);
  bool TryTake() { return Take(0u); }
  // Increments the count and wakes one waiter. False when the count was already at its maximum.
  bool Give();
  uint32_t GetCount() const;

private:
  mutable std::mutex mMutex;
  std::condition_variable mCondition;
  uint32_t mCount;
  uint32_t mMaxCount;
};
