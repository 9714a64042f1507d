#include "yrCondition.h"

#include <chrono>

void yrCondition::Signal() {
  {
    std::lock_guard<std::mutex> theLock(mMutex);
    mfSignalled = true;
  }
  mCondition.notify_one();
}

void yrCondition::Broadcast() {
  {
    std::lock_guard<std::mutex> theLock(mMutex);
    if (mWaiters == 0) {
      // Nobody to wake: keep it like a Signal so the next waiter does not miss it.
      mfSignalled = true;
    } else {
      ++mBroadcastGeneration;
    }
  }
  mCondition.notify_all();
}

void yrCondition::Reset() {
  std::lock_guard<std::mutex> theLock(mMutex);
  mfSignalled = false;
}

bool yrCondition::IsSignalled() const {
  std::lock_guard<std::mutex> theLock(mMutex);
  return mfSignalled;
}

unsigned yrCondition::GetWaiterCount() const {
  std::lock_guard<std::mutex> theLock(mMutex);
  return mWaiters;
}

bool yrCondition::Wait() { return WaitUntil(false, 0); }

bool yrCondition::Wait(uint32_t aTimeOutMs) { return WaitUntil(true, aTimeOutMs); }

bool yrCondition::WaitUntil(bool afTimed, uint32_t aTimeOutMs) {
  std::unique_lock<std::mutex> theLock(mMutex);
  const uint64_t theGeneration = mBroadcastGeneration;
  auto theWoken = [&] { return mfSignalled || mBroadcastGeneration != theGeneration; };
  ++mWaiters;
  bool fWoken;
  if (afTimed) {
    fWoken = mCondition.wait_for(theLock, std::chrono::milliseconds(aTimeOutMs), theWoken);
  } else {
    mCondition.wait(theLock, theWoken);
    fWoken = true;
  }
  --mWaiters;
  // A broadcast wakes without taking the pending signal; a signal is taken by one waiter only.
  if (fWoken && mBroadcastGeneration == theGeneration) mfSignalled = false;
  return fWoken;
}
