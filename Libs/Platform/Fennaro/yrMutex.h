// Re-entrant lock: the thread that holds it may take it again (each Lock needs its Unlock).
#pragma once

#include <mutex>

class yrMutex {
public:
  yrMutex() = default;
  ~yrMutex() = default;
  yrMutex(const yrMutex&) = delete;
  yrMutex& operator=(const yrMutex&) = delete;

  void Lock() { mMutex.lock(); }
  void Unlock() { mMutex.unlock(); }
  // True when the lock was taken (also when this thread already held it).
  bool TryLock() { return mMutex.try_lock(); }

  // Standard spelling, so std::lock_guard / std::unique_lock / condition_variable_any work on it.
  void lock() { Lock(); }
  void unlock() { Unlock(); }
  bool try_lock() { return TryLock(); }

private:
  std::recursive_mutex mMutex;
};

// Holds a yrMutex for the life of the scope. A null mutex is tolerated (nothing is locked).
class yrMutexLocker {
public:
  explicit yrMutexLocker(yrMutex& aMutex) : mMutex(&aMutex) { mMutex->Lock(); }
  explicit yrMutexLocker(yrMutex* aMutex) : mMutex(aMutex) {
    if (mMutex != nullptr) mMutex->Lock();
  }
  ~yrMutexLocker() {
    if (mMutex != nullptr) mMutex->Unlock();
  }
  yrMutexLocker(const yrMutexLocker&) = delete;
  yrMutexLocker& operator=(const yrMutexLocker&) = delete;

private:
  yrMutex* mMutex;
};
