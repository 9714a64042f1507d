#include "yrAsyncTaskManager.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "yrAsyncTask.h"
#include "yrLog.h"

namespace {
const int kLogModule = 10;
}

// What the chain's timer and the manager share. The chain frees its task timer when it ends, and the
// manager may go before or after that: each side clears its half here, under the link's lock.
struct yrAsyncTaskTimerLink {
  std::mutex mMutex;
  std::condition_variable mIdle;
  ILibAsyncTaskModule* mModule = nullptr;  // null before SetUPnPChain and once the chain ends
  bool mfBound = false;                    // SetUPnPChain was called
  yrAsyncTaskManager* mManager = nullptr;  // null once the manager is being destroyed
  unsigned mCallsInFlight = 0;             // time-out callbacks running in the manager
};

namespace {

// A chain module whose only work is to tell the link, before any module is freed, that the timer
// is about to go.
struct ChainWatcher {
  ILibChain mHooks;  // first member: a chain module
  std::shared_ptr<yrAsyncTaskTimerLink> mLink;
};

void sWatcherPreDestroy(void* aModule) {
  ChainWatcher* theWatcher = static_cast<ChainWatcher*>(aModule);
  std::lock_guard<std::mutex> theLock(theWatcher->mLink->mMutex);
  theWatcher->mLink->mModule = nullptr;
}

void sWatcherFree(void* aModule) {
  delete static_cast<ChainWatcher*>(aModule);
}

// Chain thread. The link stays alive while the chain can run this: the watcher holds it.
void sOnTimeOut(void* aUserData, unsigned aToken) {
  yrAsyncTaskTimerLink* theLink = static_cast<yrAsyncTaskTimerLink*>(aUserData);
  yrAsyncTaskManager* theManager;
  {
    std::lock_guard<std::mutex> theLock(theLink->mMutex);
    theManager = theLink->mManager;
    if (theManager == nullptr) return;
    ++theLink->mCallsInFlight;
  }
  theManager->TimeOut(aToken);
  {
    std::lock_guard<std::mutex> theLock(theLink->mMutex);
    --theLink->mCallsInFlight;
  }
  theLink->mIdle.notify_all();
}

}  // namespace

yrAsyncTaskManager::yrAsyncTaskManager() : mLink(std::make_shared<yrAsyncTaskTimerLink>()) {
  mLink->mManager = this;
}

yrAsyncTaskManager::~yrAsyncTaskManager() {
  {
    yrMutexLocker theLock(mMutex);
    yrAssert(mTaskArray.empty());
    if (!mTaskArray.empty())
      yrLogError(kLogModule, "%u asynchronous task(s) still waiting at shut-down: ended as timed out\n",
                 (unsigned)mTaskArray.size());
  }
  TimeOutAll();
  // A time-out callback may be on its way into this manager on the chain thread: let it finish.
  std::unique_lock<std::mutex> theLock(mLink->mMutex);
  mLink->mManager = nullptr;
  mLink->mIdle.wait(theLock, [this] { return mLink->mCallsInFlight == 0; });
}

void yrAsyncTaskManager::SetUPnPChain(ILibBaseChain* aChain) {
  {
    std::lock_guard<std::mutex> theLock(mLink->mMutex);
    yrAssert(!mLink->mfBound);  // the chain is set once
    if (mLink->mfBound || aChain == nullptr) return;
    mLink->mfBound = true;
    mLink->mModule = ILibAsyncTask_Add(aChain);
  }
  ChainWatcher* theWatcher = new ChainWatcher();
  theWatcher->mHooks = ILibChain();
  theWatcher->mHooks.mPreDestroy = sWatcherPreDestroy;
  theWatcher->mHooks.mFree = sWatcherFree;
  theWatcher->mLink = mLink;
  ILibAddToChain(aChain, theWatcher);
}

ILibAsyncTaskModule* yrAsyncTaskManager::GetAsyncTaskModule() {
  std::lock_guard<std::mutex> theLock(mLink->mMutex);
  yrAssert(mLink->mfBound);
  return mLink->mModule;
}

void yrAsyncTaskManager::SetSBusManager(yrSBusManager* aSBusManager) {
  yrMutexLocker theLock(mMutex);
  yrAssert(mSBusManager == nullptr);
  if (mSBusManager == nullptr) mSBusManager = aSBusManager;
}

yrSBusManager* yrAsyncTaskManager::GetSBusManager() {
  yrMutexLocker theLock(mMutex);
  yrAssert(mSBusManager != nullptr);
  return mSBusManager;
}

bool yrAsyncTaskManager::IsListed(unsigned aToken) const {
  return std::any_of(mTaskArray.begin(), mTaskArray.end(),
                     [aToken](const yrAsyncTask* aTask) { return aTask->GetToken() == aToken; });
}

unsigned yrAsyncTaskManager::GetNextToken() {
  yrMutexLocker theLock(mMutex);
  // Ends: fewer tasks wait than there are tokens.
  for (;;) {
    if (mNextToken == 0) mNextToken = 1;
    const unsigned theToken = mNextToken++;
    if (!IsListed(theToken)) return theToken;
  }
}

void yrAsyncTaskManager::AddTask(yrAsyncTask* aTask) {
  yrAssert(aTask != nullptr);
  if (aTask == nullptr) return;
  yrAssert(aTask->GetTaskManager() == this);
  {
    yrMutexLocker theLock(mMutex);
    mTaskArray.push_back(aTask);
    aTask->SetOrphan(false);
  }
  aTask->DoPerform();
}

void yrAsyncTaskManager::CannotPerformTask(yrAsyncTask* aTask) {
  if (aTask == nullptr) return;
  aTask->SetPerformError();
  delete aTask;
}

yrAsyncTask* yrAsyncTaskManager::TakeTask(unsigned aToken) { return TakeTask(aToken, nullptr, nullptr); }

yrAsyncTask* yrAsyncTaskManager::TakeTask(unsigned aToken, bool (*aAccept)(const yrAsyncTask*, void*), void* aData) {
  if (aToken == 0) return nullptr;
  yrAsyncTask* theTask = nullptr;
  {
    yrMutexLocker theLock(mMutex);
    auto theIt = std::find_if(mTaskArray.begin(), mTaskArray.end(),
                              [aToken](const yrAsyncTask* aTask) { return aTask->GetToken() == aToken; });
    if (theIt == mTaskArray.end()) return nullptr;
    if (aAccept != nullptr && !aAccept(*theIt, aData)) return nullptr;
    theTask = *theIt;
    mTaskArray.erase(theIt);
    theTask->SetOrphan(true);
  }
  // Taking it out of the list decided the ending: a timer that fires now finds nothing.
  theTask->CancelTimeOut();
  return theTask;
}

void yrAsyncTaskManager::TimeOut(unsigned aToken) {
  yrAsyncTask* theTask = TakeTask(aToken);
  if (theTask == nullptr) return;
  theTask->TimeOut();
  delete theTask;
}

void yrAsyncTaskManager::Error(unsigned aToken, int aCode, const char* aMessage) {
  yrAsyncTask* theTask = TakeTask(aToken);
  if (theTask == nullptr) return;
  theTask->SetError(aCode, aMessage);
  delete theTask;
}

void yrAsyncTaskManager::TimeOutAll() {
  std::vector<yrAsyncTask*> theTasks;
  {
    yrMutexLocker theLock(mMutex);
    theTasks.swap(mTaskArray);
    for (yrAsyncTask* theTask : theTasks) theTask->SetOrphan(true);
  }
  for (yrAsyncTask* theTask : theTasks) {
    theTask->CancelTimeOut();
    theTask->TimeOut();
    delete theTask;
  }
}

size_t yrAsyncTaskManager::GetTaskCount() {
  yrMutexLocker theLock(mMutex);
  return mTaskArray.size();
}

void yrAsyncTaskManager::ArmTimeOut(unsigned aToken, unsigned aMilliseconds) {
  std::lock_guard<std::mutex> theLock(mLink->mMutex);
  yrAssert(mLink->mfBound);
  if (mLink->mModule == nullptr) {
    yrLogWarning(kLogModule, "No time-out for task %u: the UPnP chain is not running\n", aToken);
    return;
  }
  ILibAsyncTask_AddTask(mLink->mModule, sOnTimeOut, mLink.get(), aToken, aMilliseconds);
}

void yrAsyncTaskManager::DisarmTimeOut(unsigned aToken) {
  std::lock_guard<std::mutex> theLock(mLink->mMutex);
  if (mLink->mModule != nullptr) ILibAsyncTask_RemoveTask(mLink->mModule, aToken);
}
