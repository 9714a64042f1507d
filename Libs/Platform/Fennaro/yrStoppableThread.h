// A named thread that runs OnRun() once and stops through its stop request.
//
// Life: construct -> ThreadCreate() (the OS thread exists but waits) -> Go(priority) (OnRun starts)
//       -> ThreadCancel() (stop request; OnRun polls TestExit()) -> ThreadWaitTerminate() (join).
// Go() without ThreadCreate() creates the thread itself. ThreadWaitTerminate() returns at once for a
// thread that was never created, and releases a created-but-never-started thread without running OnRun.
//
// A derived class must end its thread (ThreadCancel + wake its waits + ThreadWaitTerminate) in its own
// Terminate or destructor: by the time the base destructor runs, the derived OnRun is gone. The base
// destructor still requests the stop and joins as a last resort (and reports it as an assertion).
#pragma once

#include <stdint.h>

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

class yrStoppableThread {
public:
  // The OS thread name is the first 15 characters of aName (a null name gives "yrThread").
  explicit yrStoppableThread(const char* aName);
  virtual ~yrStoppableThread();
  yrStoppableThread(const yrStoppableThread&) = delete;
  yrStoppableThread& operator=(const yrStoppableThread&) = delete;

  // Creates the OS thread, held until Go. 0 on success; -1 when it already exists; otherwise the OS
  // error number (positive).
  int ThreadCreate();

  // Starts OnRun on the thread (creating it first when needed). aPriority is recorded as by
  // ThreadSetPriority. 0 on success, -1 when already started or stopped, else ThreadCreate's error.
  virtual int Go(int aPriority = 0);

  // True once a stop was requested. OnRun polls it.
  virtual bool TestExit() const { return mfStopRequested.load(std::memory_order_acquire); }

  // Requests the stop. Does not wait and does not wake the thread's own waits: the owner signals
  // whatever the thread sleeps on, then calls ThreadWaitTerminate.
  virtual void ThreadCancel() { mfStopRequested.store(true, std::memory_order_release); }

  // A pointer for the owner's use (not used by the thread class itself).
  virtual void ThreadSetData(void* aData) { mData.store(aData); }
  void* ThreadGetData() const { return mData.load(); }

  // Joins the thread. 0 when joined or when there was no thread; -1 when called from the thread itself.
  int ThreadWaitTerminate();

  // True between Go and the end of OnRun.
  bool ThreadIsRunning() const { return mfRunning.load(std::memory_order_acquire); }

  // Best effort: the value is recorded (ThreadGetPriority); the OS scheduling is left unchanged,
  // since raising it needs privileges this program does not have. Returns 0.
  int ThreadSetPriority(int aPriority);
  int ThreadGetPriority() const { return mPriority.load(); }

  const char* ThreadGetName() const { return mName.c_str(); }

  static void ThreadSleep(uint32_t aMs);
  // Names the calling thread as a yrStoppableThread names its own (first 15 characters): for threads
  // that cannot be one (a thread that may outlive its owner).
  static void SetCurrentThreadName(const char* aName);

protected:
  // The thread's body; returns when done or when TestExit() becomes true.
  virtual void OnRun() = 0;
  // Runs on the new thread: names it, waits for Go, calls OnRun.
  virtual void Entry();

private:
  static void* EntryTrampoline(void* aThis);

  enum class GateState { kWaiting, kGo, kAbandon };

  std::string mName;
  std::atomic<bool> mfStopRequested{false};
  std::atomic<bool> mfRunning{false};
  std::atomic<void*> mData{nullptr};
  std::atomic<int> mPriority{0};

  std::mutex mJoinMutex;
  std::mutex mMutex;  // guards the fields below
  std::condition_variable mGateCondition;
  GateState mGate = GateState::kWaiting;
  bool mfCreated = false;
  bool mfStarted = false;
  bool mfJoined = false;
  pthread_t mThread{};
};
