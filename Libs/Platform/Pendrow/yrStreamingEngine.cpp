#include "yrStreamingEngine.h"

#include <algorithm>

#include "PendrowLog.h"
#include "yrClock.h"

namespace {
// The longest the engine sleeps in one go: it also bounds how late a stop request is seen.
constexpr uint32_t kMaxWaitMs = 1000;
}  // namespace

void yrStreamingAgent::SetStreamingEngine(yrStreamingEngine* anEngine) {
  if (anEngine != nullptr) anEngine->AddTransferAgent(this);
}

void yrStreamingAgent::WakeUp() {
  mfWoken.store(true);
  yrStreamingEngine* theEngine = mEngine.load();
  if (theEngine != nullptr) theEngine->WakeUp();
}

void yrStreamingAgent::TransferTerminated(yrStreamingStatus aStatus) {
  mTransferStatus.store(aStatus);
  mfTerminated.store(true);
}

yrStreamingEngine::yrStreamingEngine(const char* aName) : yrStoppableThread(aName) {}

yrStreamingEngine::~yrStreamingEngine() { Terminate(); }

int yrStreamingEngine::Setup() { return 0; }

int yrStreamingEngine::Go(int aPriority) { return yrStoppableThread::Go(aPriority); }

void yrStreamingEngine::Terminate() {
  ThreadCancel();
  mWake.Signal();
  ThreadWaitTerminate();
  if (mfTerminated.exchange(true)) return;
  std::vector<yrStreamingAgent*> theAgents;
  {
    std::lock_guard<std::mutex> theLock(mMutex);
    theAgents = mAgents;
    theAgents.insert(theAgents.end(), mAdded.begin(), mAdded.end());
    mAgents.clear();
    mAdded.clear();
    mRemoved.clear();
  }
  for (yrStreamingAgent* theAgent : theAgents) DeleteAgent(theAgent);
}

void yrStreamingEngine::AddTransferAgent(yrStreamingAgent* anAgent) {
  if (anAgent == nullptr) return;
  if (mfTerminated.load()) {
    yrLogWarning(kPendrowLogModule, "yrStreamingEngine: agent %p added after termination, deleted\n",
                 static_cast<void*>(anAgent));
    delete anAgent;
    return;
  }
  anAgent->mEngine.store(this);
  anAgent->mfWoken.store(true);
  {
    std::lock_guard<std::mutex> theLock(mMutex);
    mAdded.push_back(anAgent);
  }
  mWake.Signal();
}

void yrStreamingEngine::RemoveTransferAgent(yrStreamingAgent* anAgent) {
  if (anAgent == nullptr) return;
  {
    std::lock_guard<std::mutex> theLock(mMutex);
    // An agent no longer listed is being deleted (or was): keeping its address would have the next
    // round delete whatever agent is given that address again.
    const bool fListed = std::find(mAgents.begin(), mAgents.end(), anAgent) != mAgents.end() ||
                         std::find(mAdded.begin(), mAdded.end(), anAgent) != mAdded.end();
    if (!fListed) return;
    if (std::find(mRemoved.begin(), mRemoved.end(), anAgent) == mRemoved.end()) mRemoved.push_back(anAgent);
  }
  mWake.Signal();
}

int yrStreamingEngine::GetTransferAgentCount() const {
  std::lock_guard<std::mutex> theLock(mMutex);
  return static_cast<int>(mAgents.size() + mAdded.size());
}

void yrStreamingEngine::WakeUp() { mWake.Signal(); }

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

void yrStreamingEngine::DeleteRemoved() {
  std::vector<yrStreamingAgent*> theDoomed;
  {
    std::lock_guard<std::mutex> theLock(mMutex);
    for (yrStreamingAgent* theAgent : mRemoved) {
      auto theIt = std::find(mAgents.begin(), mAgents.end(), theAgent);
      if (theIt != mAgents.end()) {
        mAgents.erase(theIt);
        theDoomed.push_back(theAgent);
        continue;
      }
      theIt = std::find(mAdded.begin(), mAdded.end(), theAgent);
      if (theIt != mAdded.end()) {
        mAdded.erase(theIt);
        theDoomed.push_back(theAgent);
      }
    }
    mRemoved.clear();
  }
  for (yrStreamingAgent* theAgent : theDoomed) DeleteAgent(theAgent);
}

void yrStreamingEngine::RunRound() {
  std::vector<yrStreamingAgent*> theNew;
  std::vector<yrStreamingAgent*> theAgents;
  {
    std::lock_guard<std::mutex> theLock(mMutex);
    theNew.swap(mAdded);
    mAgents.insert(mAgents.end(), theNew.begin(), theNew.end());
    theAgents = mAgents;
  }
  for (yrStreamingAgent* theAgent : theNew) theAgent->AddedToStreamingEngine();

  uint64_t theNow = yrClock_GetMonotonicMs();
  uint64_t theNextDue = theNow + kMaxWaitMs;
  for (yrStreamingAgent* theAgent : theAgents) {
    if (TestExit()) return;
    bool theWoken = theAgent->mfWoken.exchange(false);
    int theDelay = theAgent->PreProcess();
    if (theWoken || theDelay == 0) {
      theAgent->mDueMs = theNow;
    } else if (theDelay > 0) {
      // Keep an earlier deadline: PreProcess is asked every round, and rounds caused by other agents
      // must not push this one's turn ever further.
      uint64_t theDue = theNow + static_cast<uint64_t>(theDelay);
      if (theAgent->mDueMs == 0 || theAgent->mDueMs > theDue) theAgent->mDueMs = theDue;
    } else {
      theAgent->mDueMs = 0;  // until woken
    }
    if (theAgent->mDueMs != 0 && theAgent->mDueMs <= theNow) {
      theAgent->mDueMs = 0;
      theAgent->Process();
      // A processed agent is asked again at once next round.
      theNextDue = theNow;
    } else if (theAgent->mDueMs != 0) {
      theNextDue = std::min(theNextDue, theAgent->mDueMs);
    }
  }
  DeleteRemoved();
  uint64_t theAfter = yrClock_GetMonotonicMs();
  if (theNextDue > theAfter) {
    mWake.Wait(static_cast<uint32_t>(std::min<uint64_t>(theNextDue - theAfter, kMaxWaitMs)));
  }
}

void yrStreamingEngine::OnRun() {
  while (!TestExit()) RunRound();
}
