#include "yrStreamingEngine.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>

#include "PendrowLog.h"
#include "yrClock.h"

namespace {
// The longest an agent sleeps in one go: it also bounds how late a lost wake-up would be made up for.
constexpr uint32_t kMaxWaitMs = 1000;
// An agent's thread runs the agent's steps and what they call (stream reads, seekers, the web server's
// sends); none keeps large buffers on the stack. Small, so that a few hundred transfers fit a 32-bit
// address space.
constexpr size_t kAgentStackSize = 1024 * 1024;

bool Erase(std::vector<yrStreamingAgent*>& aList, yrStreamingAgent* anAgent) {
  auto theIt = std::find(aList.begin(), aList.end(), anAgent);
  if (theIt == aList.end()) return false;
  aList.erase(theIt);
  return true;
}
}  // namespace

struct yrStreamingEngine::Shared {
  std::string mName;
  std::mutex mMutex;  // guards the fields below
  std::condition_variable mThreadEnded;
  std::vector<yrStreamingAgent*> mAgents;   // stepped by a thread of their own
  std::vector<yrStreamingAgent*> mWaiting;  // added before Go
  int mThreads = 0;                         // agent threads not yet ended
  bool mfStarted = false;
  bool mfTerminated = false;
};

void yrStreamingAgent::SetStreamingEngine(yrStreamingEngine* anEngine) {
  if (anEngine != nullptr) anEngine->AddTransferAgent(this);
}

void yrStreamingAgent::WakeUp() {
  std::lock_guard<std::mutex> theLock(mWakeMutex);
  mfWoken = true;
  mWakeCondition.notify_all();
}

void yrStreamingAgent::TransferTerminated(yrStreamingStatus aStatus) {
  mTransferStatus.store(aStatus);
  mfTerminated.store(true);
}

yrStreamingEngine::yrStreamingEngine(const char* aName) : mShared(std::make_shared<Shared>()) {
  mShared->mName = aName != nullptr ? aName : "yrStreamingEngine";
}

yrStreamingEngine::~yrStreamingEngine() { Terminate(); }

int yrStreamingEngine::Setup() { return 0; }

int yrStreamingEngine::Go(int /*aPriority*/) {
  std::lock_guard<std::mutex> theLock(mShared->mMutex);
  if (mShared->mfStarted || mShared->mfTerminated) return -1;
  mShared->mfStarted = true;
  std::vector<yrStreamingAgent*> theWaiting;
  theWaiting.swap(mShared->mWaiting);
  for (yrStreamingAgent* theAgent : theWaiting) {
    mShared->mAgents.push_back(theAgent);
    StartThread(theAgent);
  }
  return 0;
}

void yrStreamingEngine::Terminate() {
  std::vector<yrStreamingAgent*> theNotStarted;
  {
    std::unique_lock<std::mutex> theLock(mShared->mMutex);
    if (mShared->mfTerminated) return;
    mShared->mfTerminated = true;
    theNotStarted.swap(mShared->mWaiting);
    for (yrStreamingAgent* theAgent : mShared->mAgents) {
      std::lock_guard<std::mutex> theWakeLock(theAgent->mWakeMutex);
      theAgent->mfStopRequested = true;
      theAgent->mWakeCondition.notify_all();
    }
    const bool fEnded = mShared->mThreadEnded.wait_for(theLock, std::chrono::milliseconds(kTerminateWaitMs),
                                                       [this] { return mShared->mThreads == 0; });
    if (!fEnded) {
      // A step blocked on its stream (a read that hangs) cannot be cut short: its thread deletes the
      // agent whenever the read returns, without calling back into this engine, which may be gone.
      for (yrStreamingAgent* theAgent : mShared->mAgents) theAgent->mEngine.store(nullptr);
      yrLogWarning(kPendrowLogModule, "yrStreamingEngine: %d transfers still blocked at the stop are left to their threads\n",
                   mShared->mThreads);
      mShared->mAgents.clear();
    }
  }
  for (yrStreamingAgent* theAgent : theNotStarted) DeleteAgent(theAgent);
}

void yrStreamingEngine::AddTransferAgent(yrStreamingAgent* anAgent) {
  if (anAgent == nullptr) return;
  std::unique_lock<std::mutex> theLock(mShared->mMutex);
  if (mShared->mfTerminated) {
    theLock.unlock();
    yrLogWarning(kPendrowLogModule, "yrStreamingEngine: agent %p added after termination, deleted\n",
                 static_cast<void*>(anAgent));
    delete anAgent;
    return;
  }
  anAgent->mEngine.store(this);
  {
    // Its first step comes at once.
    std::lock_guard<std::mutex> theWakeLock(anAgent->mWakeMutex);
    anAgent->mfWoken = true;
  }
  if (!mShared->mfStarted) {
    mShared->mWaiting.push_back(anAgent);
    return;
  }
  mShared->mAgents.push_back(anAgent);
  StartThread(anAgent);
}

void yrStreamingEngine::RemoveTransferAgent(yrStreamingAgent* anAgent) {
  if (anAgent == nullptr) return;
  std::lock_guard<std::mutex> theLock(mShared->mMutex);
  // An agent no longer listed is being deleted (or was): it must not be touched.
  const bool fListed = std::find(mShared->mAgents.begin(), mShared->mAgents.end(), anAgent) != mShared->mAgents.end() ||
                       std::find(mShared->mWaiting.begin(), mShared->mWaiting.end(), anAgent) != mShared->mWaiting.end();
  if (!fListed) return;
  std::lock_guard<std::mutex> theWakeLock(anAgent->mWakeMutex);
  anAgent->mfRemoveRequested = true;
  anAgent->mWakeCondition.notify_all();
}

int yrStreamingEngine::GetTransferAgentCount() const {
  std::lock_guard<std::mutex> theLock(mShared->mMutex);
  return static_cast<int>(mShared->mAgents.size() + mShared->mWaiting.size());
}

void yrStreamingEngine::WakeUp() {
  std::lock_guard<std::mutex> theLock(mShared->mMutex);
  for (yrStreamingAgent* theAgent : mShared->mAgents) theAgent->WakeUp();
}

void yrStreamingEngine::DeleteAgent(yrStreamingAgent* anAgent) {
  anAgent->RemovedFromStreamingEngine();
  // Wait for any other thread still inside the agent.
  yrMutex* theLock = anAgent->GetRemovalMutex();
  if (theLock != nullptr) {
    theLock->Lock();
    theLock->Unlock();
  }
  delete anAgent;
}

struct yrStreamingEngine::ThreadStart {
  std::shared_ptr<Shared> mShared;  // keeps the engine's shared part alive for the thread
  yrStreamingAgent* mAgent;
};

void* yrStreamingEngine::ThreadEntry(void* aStart) {
  std::unique_ptr<ThreadStart> theStart(static_cast<ThreadStart*>(aStart));
  pthread_setname_np(pthread_self(), "yrStreamAgent");
  RunAgent(theStart->mShared, theStart->mAgent);
  return nullptr;
}

// Under mShared->mMutex.
bool yrStreamingEngine::StartThread(yrStreamingAgent* anAgent) {
  ThreadStart* theStart = new ThreadStart{mShared, anAgent};
  pthread_attr_t theAttributes;
  pthread_attr_init(&theAttributes);
  pthread_attr_setstacksize(&theAttributes, kAgentStackSize);
  pthread_attr_setdetachstate(&theAttributes, PTHREAD_CREATE_DETACHED);
  pthread_t theThread;
  const int theError = pthread_create(&theThread, &theAttributes, ThreadEntry, theStart);
  pthread_attr_destroy(&theAttributes);
  if (theError == 0) {
    ++mShared->mThreads;
    return true;
  }
  delete theStart;
  yrLogError(kPendrowLogModule, "yrStreamingEngine: no thread for agent %p (error %d): its transfer ends\n",
             static_cast<void*>(anAgent), theError);
  // Deleting it here would run its destructor under the engine's lock: the next removal request or
  // Terminate finds it among the waiting ones instead.
  Erase(mShared->mAgents, anAgent);
  mShared->mWaiting.push_back(anAgent);
  return false;
}

void yrStreamingEngine::RunAgent(const std::shared_ptr<Shared>& aShared, yrStreamingAgent* anAgent) {
  anAgent->AddedToStreamingEngine();
  uint64_t theDueMs = 0;  // when the agent's wait ends; 0: until woken
  for (;;) {
    bool fWoken;
    {
      std::lock_guard<std::mutex> theWakeLock(anAgent->mWakeMutex);
      if (anAgent->mfRemoveRequested || anAgent->mfStopRequested) break;
      fWoken = anAgent->mfWoken;
      anAgent->mfWoken = false;
    }
    const uint64_t theNow = yrClock_GetMonotonicMs();
    const int theDelay = anAgent->PreProcess();
    if (fWoken || theDelay == 0) {
      theDueMs = theNow;
    } else if (theDelay > 0) {
      // Keep an earlier deadline: PreProcess is asked after every wake-up, and these must not push the
      // agent's turn ever further.
      const uint64_t theDue = theNow + static_cast<uint64_t>(theDelay);
      if (theDueMs == 0 || theDueMs > theDue) theDueMs = theDue;
    } else {
      theDueMs = 0;
    }
    if (theDueMs != 0 && theDueMs <= theNow) {
      theDueMs = 0;
      anAgent->Process();
      continue;
    }
    const uint64_t theWait = theDueMs != 0 ? std::min<uint64_t>(theDueMs - theNow, kMaxWaitMs) : kMaxWaitMs;
    std::unique_lock<std::mutex> theWakeLock(anAgent->mWakeMutex);
    anAgent->mWakeCondition.wait_for(theWakeLock, std::chrono::milliseconds(theWait), [anAgent] {
      return anAgent->mfWoken || anAgent->mfRemoveRequested || anAgent->mfStopRequested;
    });
  }
  std::unique_lock<std::mutex> theLock(aShared->mMutex);
  Erase(aShared->mAgents, anAgent);
  theLock.unlock();
  DeleteAgent(anAgent);
  theLock.lock();
  --aShared->mThreads;
  aShared->mThreadEnded.notify_all();
}
