// The handler threads of an HTTP provider (see the header).
#include "CDSDP_HTTPHandlers.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "yrLog.h"
#include "yrStoppableThread.h"

namespace {

const int kLogModule = 1;

}  // namespace

struct CDSDP_HTTPHandlers::Shared {
  struct Handler {
    std::thread mThread;
    bool mfBusy = false;
    bool mfEnded = false;  // its loop is over: join it
  };

  std::string mName;
  Limits mLimits;
  mutable std::mutex mMutex;
  std::condition_variable mWork;  // a job is ready, or the stop
  std::condition_variable mIdle;  // a handler finished a job, or ended
  std::list<Handler> mHandlers;   // alive and ended-but-not-joined ones
  size_t mAlive = 0;              // handlers whose loop runs
  size_t mWaiting = 0;            // handlers waiting for work
  size_t mBusy = 0;
  std::deque<std::unique_ptr<Job>> mReady;
  // Keys with a job ready or running, and the jobs of the same key that wait for it, in order.
  std::map<std::string, std::deque<std::unique_ptr<Job>>> mKeys;
  bool mfStopping = false;
  bool mfLeft = false;

  // Under mMutex: the job of aKey is done; the next one of that key becomes ready.
  void Finish(const std::string& aKey) {
    if (aKey.empty()) return;
    auto theKey = mKeys.find(aKey);
    if (theKey == mKeys.end()) return;
    if (theKey->second.empty() || mfStopping) {
      mKeys.erase(theKey);
      return;
    }
    mReady.push_back(std::move(theKey->second.front()));
    theKey->second.pop_front();
  }

  // Under mMutex: the jobs that wait whose client is gone (they are dropped by the caller, outside the lock).
  void TakeUnwanted(std::vector<std::unique_ptr<Job>>& aDropped) {
    for (auto& theKey : mKeys) {
      auto& theJobs = theKey.second;
      for (auto it = theJobs.begin(); it != theJobs.end();) {
        if ((*it)->IsWanted()) {
          ++it;
        } else {
          aDropped.push_back(std::move(*it));
          it = theJobs.erase(it);
        }
      }
    }
  }

  static void Loop(std::shared_ptr<Shared> aShared, Handler* aHandler);
};

namespace {

// The shared part of the handlers the calling thread belongs to (none on other threads).
thread_local CDSDP_HTTPHandlers::Shared* tCurrent = nullptr;

}  // namespace

void CDSDP_HTTPHandlers::Shared::Loop(std::shared_ptr<Shared> aShared, Handler* aHandler) {
  Shared& theShared = *aShared;
  yrStoppableThread::SetCurrentThreadName(theShared.mName.c_str());
  tCurrent = &theShared;
  std::unique_lock<std::mutex> theLock(theShared.mMutex);
  while (!theShared.mfStopping) {
    if (theShared.mReady.empty()) {
      ++theShared.mWaiting;
      const bool fWork = theShared.mWork.wait_for(theLock, std::chrono::milliseconds(theShared.mLimits.mIdleMs), [&] {
        return theShared.mfStopping || !theShared.mReady.empty();
      });
      --theShared.mWaiting;
      if (!fWork) break;  // no work for a while: one handler fewer
      continue;
    }
    std::unique_ptr<Job> theJob = std::move(theShared.mReady.front());
    theShared.mReady.pop_front();
    aHandler->mfBusy = true;
    ++theShared.mBusy;
    theLock.unlock();
    const std::string theKey = theJob->GetKey();
    try {
      if (theJob->IsWanted()) theJob->Run();
    } catch (...) {
      yrLogError(kLogModule, "%s: a request ended with an exception\n", theShared.mName.c_str());
    }
    theJob.reset();
    theLock.lock();
    aHandler->mfBusy = false;
    --theShared.mBusy;
    theShared.Finish(theKey);
    theShared.mIdle.notify_all();
  }
  --theShared.mAlive;
  aHandler->mfEnded = true;
  theShared.mIdle.notify_all();
  // The lock goes before the last reference: a handler left behind may hold the last one.
  theLock.unlock();
  tCurrent = nullptr;
}

CDSDP_HTTPHandlers::CDSDP_HTTPHandlers(const char* aName, const Limits& aLimits) : mShared(std::make_shared<Shared>()) {
  mShared->mName = aName != nullptr ? aName : "";
  mShared->mLimits = aLimits;
  mShared->mLimits.mMaxHandlers = std::max<size_t>(aLimits.mMaxHandlers, 1);
}

CDSDP_HTTPHandlers::~CDSDP_HTTPHandlers() { Stop(); }

bool CDSDP_HTTPHandlers::Add(std::unique_ptr<Job>& aJob) {
  if (!aJob) return true;
  Shared& theShared = *mShared;
  std::vector<std::unique_ptr<Job>> theDropped;
  std::list<Shared::Handler> theEnded;
  bool fAdded = false;
  {
    std::lock_guard<std::mutex> theLock(theShared.mMutex);
    if (theShared.mfStopping) return false;
    for (auto it = theShared.mHandlers.begin(); it != theShared.mHandlers.end();) {
      auto theNext = std::next(it);
      if (it->mfEnded) theEnded.splice(theEnded.end(), theShared.mHandlers, it);
      it = theNext;
    }
    theShared.TakeUnwanted(theDropped);
    const std::string theKey = aJob->GetKey();
    auto theSameKey = theKey.empty() ? theShared.mKeys.end() : theShared.mKeys.find(theKey);
    if (theSameKey != theShared.mKeys.end() && theShared.mAlive > 0) {
      // After the one of its key under way, in order.
      theSameKey->second.push_back(std::move(aJob));
      fAdded = true;
    } else {
      // A thread for the job when none waits for work and there is room for one.
      if (theShared.mReady.size() >= theShared.mWaiting && theShared.mAlive < theShared.mLimits.mMaxHandlers) {
        theShared.mHandlers.emplace_back();
        Shared::Handler* theHandler = &theShared.mHandlers.back();
        try {
          theHandler->mThread = std::thread(&Shared::Loop, mShared, theHandler);
          ++theShared.mAlive;
        } catch (const std::system_error&) {
          theShared.mHandlers.pop_back();
          yrLogWarning(kLogModule, "%s: cannot make a request handler (%zu running)\n", theShared.mName.c_str(),
                       theShared.mAlive);
        }
      }
      if (theShared.mAlive > 0) {
        if (!theKey.empty()) theShared.mKeys[theKey];
        theShared.mReady.push_back(std::move(aJob));
        theShared.mWork.notify_one();
        fAdded = true;
      }
    }
  }
  for (Shared::Handler& theHandler : theEnded)
    if (theHandler.mThread.joinable()) theHandler.mThread.join();
  return fAdded;
}

size_t CDSDP_HTTPHandlers::Stop() {
  Shared& theShared = *mShared;
  std::vector<std::unique_ptr<Job>> theDropped;
  std::list<Shared::Handler> theHandlers;
  size_t theLeft = 0;
  {
    std::unique_lock<std::mutex> theLock(theShared.mMutex);
    if (theShared.mfStopping) return 0;
    theShared.mfStopping = true;
    for (auto& theJob : theShared.mReady) theDropped.push_back(std::move(theJob));
    theShared.mReady.clear();
    for (auto& theKey : theShared.mKeys)
      for (auto& theJob : theKey.second) theDropped.push_back(std::move(theJob));
    theShared.mKeys.clear();
    theShared.mWork.notify_all();
    theShared.mIdle.wait_for(theLock, std::chrono::milliseconds(theShared.mLimits.mStopWaitMs),
                             [&] { return theShared.mBusy == 0; });
    theLeft = theShared.mBusy;
    theShared.mfLeft = theLeft > 0;
    // Those left keep their entry (the shared part outlives this object through their reference).
    for (auto it = theShared.mHandlers.begin(); it != theShared.mHandlers.end();) {
      auto theNext = std::next(it);
      if (it->mfBusy) it->mThread.detach();
      else theHandlers.splice(theHandlers.end(), theShared.mHandlers, it);
      it = theNext;
    }
  }
  if (theLeft > 0)
    yrLogWarning(kLogModule, "%s: stopped with %zu request(s) still waiting for their file; left behind\n",
                 theShared.mName.c_str(), theLeft);
  theDropped.clear();
  for (Shared::Handler& theHandler : theHandlers)
    if (theHandler.mThread.joinable()) theHandler.mThread.join();
  return theLeft;
}

bool CDSDP_HTTPHandlers::IsLeft() {
  Shared* theShared = tCurrent;
  if (theShared == nullptr) return false;
  std::lock_guard<std::mutex> theLock(theShared->mMutex);
  return theShared->mfLeft;
}

size_t CDSDP_HTTPHandlers::GetHandlerCount() const {
  std::lock_guard<std::mutex> theLock(mShared->mMutex);
  return mShared->mAlive;
}

size_t CDSDP_HTTPHandlers::GetBusyCount() const {
  std::lock_guard<std::mutex> theLock(mShared->mMutex);
  return mShared->mBusy;
}
