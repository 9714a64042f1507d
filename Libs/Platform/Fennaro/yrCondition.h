// An event rather than a bare condition variable: a Signal given while nobody waits is kept, so the
// next Wait returns at once. The event resets itself when a waiter takes it (auto-reset).
//
//   Signal()     sets the event; at most one waiter takes it.
//   Broadcast()  wakes every thread waiting now; with nobody waiting it sets the event like Signal.
//   Wait()       waits until the event is set (or a Broadcast), takes it, returns true.
//   Wait(ms)     the same with a time-out; false when the time ran out without a signal.
//   Reset()      clears a pending signal.
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <mutex>

class yrCondition {
public:
  yrCondition() = default;
  ~yrCondition() = default;
  yrCondition(const yrCondition&) = delete;
  yrCondition& operator=(const yrCondition&) = delete;

  void Signal();
  void Broadcast();
  bool Wait();
  bool Wait(uint32_t aTimeOutMs);
  void Reset();
  // Whether a signal is pending (for tests and diagnostics; may change at once).
  bool IsSignalled() const;
  // Threads inside Wait now (diagnostics and tests).
  unsigned GetWaiterCount() const;

private:
  bool WaitUntil(bool afTimed, uint32_t aTimeOutMs);

  mutable std::mutex mMutex;
  std::condition_variable mCondition;
  bool mfSignalled = false;
  uint64_t mBroadcastGeneration = 0;
  unsigned mWaiters = 0;
};
