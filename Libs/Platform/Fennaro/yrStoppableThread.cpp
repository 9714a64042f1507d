/*
 * Runs a derived class's OnRun on a pthread that is held at a gate until it is released. Go opens
 * the gate to run OnRun; ThreadWaitTerminate lets a thread still waiting there leave without it,
 * then joins. mMutex guards the gate and the life-cycle flags, while the stop request and the
 * running flag are atomics that can be read without it. An object serves for one run: after a
 * successful Go or a join, Go returns -1.
 */
#include "yrStoppableThread.h"

#include <string.h>

#include "yrClock.h"
#include "yrLog.h"

namespace {
constexpr size_t kOSThreadNameLength = 15;  // the kernel keeps 16 bytes with the terminator
}

yrStoppableThread::yrStoppableThread(const char* aName)
    : mName(aName != nullptr && aName[0] != '\0' ? aName : "yrThread") {}

yrStoppableThread::~yrStoppableThread() {
  bool fStillRunning;
  {
    std::lock_guard<std::mutex> theLock(mMutex);
    fStillRunning = mfCreated && !mfJoined && mfStarted;
  }
  if (fStillRunning && ThreadIsRunning()) {
    // The derived part is already gone; the owner should have joined in its Terminate.
    _yrAssert("thread joined before destruction", __FILE__, __LINE__);
  }
  // In a destructor this calls the base ThreadCancel, whatever a derived class overrides.
  ThreadCancel();
  ThreadWaitTerminate();
}

int yrStoppableThread::ThreadCreate() {
  std::lock_guard<std::mutex> theLock(mMutex);
  if (mfCreated) return -1;
  mGate = GateState::kWaiting;
  // The new thread needs mMutex to look at the gate, so it cannot pass before mThread and
  // mfCreated are set.
  const int theError = pthread_create(&mThread, nullptr, &yrStoppableThread::EntryTrampoline, this);
  if (theError != 0) {
    yrLogError(0, "yrStoppableThread: cannot create thread '%s' (%s)\n", mName.c_str(), strerror(theError));
    return theError;
  }
  mfCreated = true;
  return 0;
}

int yrStoppableThread::Go(int aPriority) {
  bool fCreated;
  {
    std::lock_guard<std::mutex> theLock(mMutex);
    if (mfStarted || mfJoined) return -1;
    fCreated = mfCreated;
  }
  if (!fCreated) {
    const int theError = ThreadCreate();
    if (theError != 0) return theError;
  }
  ThreadSetPriority(aPriority);
  {
    std::lock_guard<std::mutex> theLock(mMutex);
    // Checked again because the lock was released for ThreadCreate, which takes it itself: another
    // thread may have started or joined meanwhile.
    if (mfStarted || mfJoined || mGate != GateState::kWaiting) return -1;
    mfStarted = true;
    // Marked here, not on the thread, so ThreadIsRunning is true as soon as Go returns.
    mfRunning.store(true, std::memory_order_release);
    mGate = GateState::kGo;
  }
  mGateCondition.notify_all();
  return 0;
}

int yrStoppableThread::ThreadWaitTerminate() {
  {
    std::lock_guard<std::mutex> theLock(mMutex);
    if (!mfCreated) return 0;
    if (pthread_equal(mThread, pthread_self())) {
      _yrAssert("ThreadWaitTerminate called from its own thread", __FILE__, __LINE__);
      return -1;
    }
  }
  // Serialises joiners: a second caller returns only once the thread has really ended.
  std::lock_guard<std::mutex> theJoinLock(mJoinMutex);
  pthread_t theThread;
  {
    std::lock_guard<std::mutex> theLock(mMutex);
    if (mfJoined) return 0;
    // A thread created but never started leaves without running OnRun.
    if (mGate == GateState::kWaiting) mGate = GateState::kAbandon;
    mfJoined = true;
    theThread = mThread;
  }
  mGateCondition.notify_all();
  // mMutex is free by now; the thread needs it to get through the gate, and holding it here would
  // block both for good.
  pthread_join(theThread, nullptr);
  return 0;
}

int yrStoppableThread::ThreadSetPriority(int aPriority) {
  mPriority.store(aPriority);
  return 0;
}

void yrStoppableThread::ThreadSleep(uint32_t aMs) { yrClock_SleepMs(aMs); }

void* yrStoppableThread::EntryTrampoline(void* aThis) {
  static_cast<yrStoppableThread*>(aThis)->Entry();
  return nullptr;
}

void yrStoppableThread::SetCurrentThreadName(const char* aName) {
  const std::string theOSName = std::string(aName != nullptr ? aName : "").substr(0, kOSThreadNameLength);
  if (!theOSName.empty()) pthread_setname_np(pthread_self(), theOSName.c_str());
}

void yrStoppableThread::Entry() {
  SetCurrentThreadName(mName.c_str());
  {
    std::unique_lock<std::mutex> theLock(mMutex);
    mGateCondition.wait(theLock, [this] { return mGate != GateState::kWaiting; });
    // mfRunning was never set on this path, so nothing has to be reset.
    if (mGate == GateState::kAbandon) return;
  }
  OnRun();
  mfRunning.store(false, std::memory_order_release);
}
