/*
 * Implements one-shot timers for the chain. ILibLifeTime and ILibAsyncTaskModule are both chain
 * modules that put an ILibChain hook record in front of a TimerQueue. Adding an entry stores its
 * absolute due time and unblocks the chain; during a turn sPreSelect shortens the select to the
 * earliest due time, and the post-select hook runs what is due through RunDue. The queue's mutex
 * guards the entries but is released before timer and destroy callbacks run, so these may add or
 * remove entries themselves. The modules differ when entries are dropped unrun: lifetime entries
 * get their destroy callback, task entries vanish silently.
 */
#include "ILibLifeTime.h"

#include <map>
#include <mutex>
#include <utility>

namespace {

// One queue of due-ordered entries shared by the lifetime and async-task modules.
struct TimerEntry {
  // Handed to the callbacks and used by ILibLifeTime_Remove to find entries; the queue itself
  // never frees it.
  void* mData;
  // Lets ILibAsyncTask_RemoveTask find entries; lifetime entries store 0 here.
  unsigned mToken;
  ILibLifeTime_OnCallback mCallback;
  ILibLifeTime_OnDestroy mDestroy;
  // Set for task entries, which leave mCallback and mDestroy null; lifetime entries leave this one
  // null.
  ILibAsyncTask_Callback mTaskCallback;
};

class TimerQueue {
public:
  // (due, sequence) orders entries by time, then by insertion.
  using Key = std::pair<uint64_t, uint64_t>;

  void Add(ILibBaseChain* aChain, uint64_t aDelay, const TimerEntry& anEntry)
  {
    {
      std::lock_guard<std::mutex> theLock(mMutex);
      // The key holds the absolute due time: at clock 1000 a delay of 250 gives 1250. The sequence
      // number, taken under the same lock, keeps equal due times in insertion order and tells
      // RunDue which entries are new.
      mEntries.emplace(Key(ILibChain_GetTime(aChain) + aDelay, mNextSequence++), anEntry);
    }
    // The chain must recompute its block time (also when called on the chain thread from a module
    // that runs before us in this turn).
    ILibForceUnBlockChain(aChain);
  }

  // Moves the matching entries out under the lock and hands them back in due order. Callers run
  // destroy callbacks on the result after the lock is gone; under the lock, a callback that used
  // the queue again would block on this non-recursive mutex.
  template <class Match>
  std::multimap<Key, TimerEntry> Take(Match aMatch)
  {
    std::multimap<Key, TimerEntry> theTaken;
    std::lock_guard<std::mutex> theLock(mMutex);
    for (auto theIt = mEntries.begin(); theIt != mEntries.end();) {
      if (aMatch(theIt->second)) {
        theTaken.insert(*theIt);
        theIt = mEntries.erase(theIt);
      } else {
        ++theIt;
      }
    }
    return theTaken;
  }

  void LowerBlockTime(ILibBaseChain* aChain, struct timeval* aBlockTime)
  {
    std::lock_guard<std::mutex> theLock(mMutex);
    if (mEntries.empty())
      return;
    uint64_t theNow = ILibChain_GetTime(aChain);
    // The map is sorted, so its first entry is the earliest. Due 1250 at clock 1000 leaves 250 ms;
    // an overdue entry gives 0 instead of an unsigned wrap-around.
    uint64_t theDue = mEntries.begin()->first.first;
    ILibChain_LowerBlockTime(aBlockTime, theDue > theNow ? theDue - theNow : 0);
  }

  // Runs the entries that are due now and were added before this pass began, one at a time, so that
  // an entry removed by an earlier callback of the same pass does not run.
  template <class Run>
  void RunDue(ILibBaseChain* aChain, Run aRun)
  {
    uint64_t theNow = ILibChain_GetTime(aChain);
    uint64_t theLimit;
    {
      std::lock_guard<std::mutex> theLock(mMutex);
      // Later additions get a sequence of at least theLimit. With now 100 and limit 7, a callback
      // that adds an entry with delay 0 creates (100, 7), which is due but waits for the next
      // turn; without the bound, a callback re-adding itself could hold the loop here.
      theLimit = mNextSequence;
    }
    for (;;) {
      TimerEntry theEntry;
      {
        std::lock_guard<std::mutex> theLock(mMutex);
        // The search starts afresh for each entry, because the callback just run may have changed
        // the map.
        auto theIt = mEntries.begin();
        while (theIt != mEntries.end() && theIt->first.first <= theNow && theIt->first.second >= theLimit)
          ++theIt;  // added during this pass: next turn
        if (theIt == mEntries.end() || theIt->first.first > theNow)
          return;
        theEntry = theIt->second;
        // Erased before the callback runs, so a remove call made from inside it no longer finds
        // the running entry, and mDestroy is not called for an entry that ran.
        mEntries.erase(theIt);
      }
      aRun(theEntry);
    }
  }

  int Count()
  {
    std::lock_guard<std::mutex> theLock(mMutex);
    return (int)mEntries.size();
  }

private:
  std::mutex mMutex;
  std::multimap<Key, TimerEntry> mEntries;
  uint64_t mNextSequence = 0;
};

}  // namespace

struct ILibLifeTime {
  ILibChain mHooks;  // first member: a chain module
  TimerQueue mQueue;
};

struct ILibAsyncTaskModule {
  ILibChain mHooks;
  TimerQueue mQueue;
};

template <class Module>
static void sPreSelect(void* aModule, fd_set*, fd_set*, fd_set*, struct timeval* aBlockTime)
{
  Module* theModule = static_cast<Module*>(aModule);
  theModule->mQueue.LowerBlockTime(theModule->mHooks.mBaseChain, aBlockTime);
}

// Runs the destroy callbacks on the thread that dropped the entries, with the queue's lock already
// released.
static void sDropEntries(std::multimap<TimerQueue::Key, TimerEntry>&& anEntries)
{
  for (auto& theItem : anEntries)
    if (theItem.second.mDestroy != nullptr)
      theItem.second.mDestroy(theItem.second.mData);
}

static void sLifeTimePostSelect(void* aModule, int, fd_set*, fd_set*, fd_set*)
{
  ILibLifeTime* theTimers = static_cast<ILibLifeTime*>(aModule);
  theTimers->mQueue.RunDue(theTimers->mHooks.mBaseChain, [](const TimerEntry& anEntry) {
    if (anEntry.mCallback != nullptr)
      anEntry.mCallback(anEntry.mData);
  });
}

static void sLifeTimeDestroy(void* aModule)
{
  ILibLifeTime_Flush(static_cast<ILibLifeTime*>(aModule));
}

static void sLifeTimeFree(void* aModule)
{
  delete static_cast<ILibLifeTime*>(aModule);
}

ILibLifeTime* ILibCreateLifeTime(ILibBaseChain* aChain)
{
  ILibLifeTime* theTimers = new ILibLifeTime();
  theTimers->mHooks = ILibChain();
  theTimers->mHooks.mPreSelect = sPreSelect<ILibLifeTime>;
  theTimers->mHooks.mPostSelect = sLifeTimePostSelect;
  theTimers->mHooks.mDestroy = sLifeTimeDestroy;
  // The module comes from new and has C++ members, so the chain has to delete it through this hook
  // rather than use its default free().
  theTimers->mHooks.mFree = sLifeTimeFree;
  // The hooks must be complete before this call: a chain already running on another thread picks
  // the module up on its next turn.
  ILibAddToChain(aChain, theTimers);
  return theTimers;
}

void ILibLifeTime_AddEx(ILibLifeTime* aTimers, void* aData, uint64_t aMilliseconds, ILibLifeTime_OnCallback aCallback,
                        ILibLifeTime_OnDestroy aDestroy)
{
  if (aTimers == nullptr)
    return;
  if (ILibIsChainBeingDestroyed(aTimers->mHooks.mBaseChain)) {
    // Nothing will run any more: the entry is dropped at once.
    if (aDestroy != nullptr)
      aDestroy(aData);
    return;
  }
  aTimers->mQueue.Add(aTimers->mHooks.mBaseChain, aMilliseconds, TimerEntry{aData, 0, aCallback, aDestroy, nullptr});
}

void ILibLifeTime_AddEx_Debug(ILibLifeTime* aTimers, void* aData, uint64_t aMilliseconds,
                              ILibLifeTime_OnCallback aCallback, ILibLifeTime_OnDestroy aDestroy, int, const char*)
{
  ILibLifeTime_AddEx(aTimers, aData, aMilliseconds, aCallback, aDestroy);
}

void ILibLifeTime_Add(ILibLifeTime* aTimers, void* aData, unsigned aSeconds, ILibLifeTime_OnCallback aCallback,
                      ILibLifeTime_OnDestroy aDestroy)
{
  // Widened before multiplying: 5,000,000 seconds are 5,000,000,000 ms, which does not fit in 32
  // bits.
  ILibLifeTime_AddEx(aTimers, aData, (uint64_t)aSeconds * 1000u, aCallback, aDestroy);
}

// The count includes entries that have no destroy callback. An entry whose callback has already
// started is out of the queue and is not counted.
int ILibLifeTime_Remove(ILibLifeTime* aTimers, void* aData)
{
  if (aTimers == nullptr)
    return 0;
  auto theTaken = aTimers->mQueue.Take([aData](const TimerEntry& anEntry) { return anEntry.mData == aData; });
  int theCount = (int)theTaken.size();
  sDropEntries(std::move(theTaken));
  return theCount;
}

void ILibLifeTime_Flush(ILibLifeTime* aTimers)
{
  if (aTimers == nullptr)
    return;
  sDropEntries(aTimers->mQueue.Take([](const TimerEntry&) { return true; }));
}

int ILibLifeTime_Count(ILibLifeTime* aTimers)
{
  return aTimers == nullptr ? 0 : aTimers->mQueue.Count();
}

static void sAsyncPostSelect(void* aModule, int, fd_set*, fd_set*, fd_set*)
{
  ILibAsyncTaskModule* theModule = static_cast<ILibAsyncTaskModule*>(aModule);
  theModule->mQueue.RunDue(theModule->mHooks.mBaseChain, [](const TimerEntry& anEntry) {
    if (anEntry.mTaskCallback != nullptr)
      anEntry.mTaskCallback(anEntry.mData, anEntry.mToken);
  });
}

static void sAsyncDestroy(void* aModule)
{
  // Pending time-outs simply lapse: the task owners clean up their own tasks.
  static_cast<ILibAsyncTaskModule*>(aModule)->mQueue.Take([](const TimerEntry&) { return true; });
}

static void sAsyncFree(void* aModule)
{
  delete static_cast<ILibAsyncTaskModule*>(aModule);
}

ILibAsyncTaskModule* ILibAsyncTask_Add(ILibBaseChain* aChain)
{
  ILibAsyncTaskModule* theModule = new ILibAsyncTaskModule();
  theModule->mHooks = ILibChain();
  theModule->mHooks.mPreSelect = sPreSelect<ILibAsyncTaskModule>;
  theModule->mHooks.mPostSelect = sAsyncPostSelect;
  theModule->mHooks.mDestroy = sAsyncDestroy;
  theModule->mHooks.mFree = sAsyncFree;
  ILibAddToChain(aChain, theModule);
  return theModule;
}

void ILibAsyncTask_AddTask(ILibAsyncTaskModule* aModule, ILibAsyncTask_Callback aCallback, void* aUserData,
                           unsigned aToken, uint64_t aMilliseconds)
{
  // Unlike ILibLifeTime_AddEx, a task refused here triggers no callback, so the caller still has
  // to clean up aUserData.
  if (aModule == nullptr || ILibIsChainBeingDestroyed(aModule->mHooks.mBaseChain))
    return;
  aModule->mQueue.Add(aModule->mHooks.mBaseChain, aMilliseconds,
                      TimerEntry{aUserData, aToken, nullptr, nullptr, aCallback});
}

int ILibAsyncTask_RemoveTask(ILibAsyncTaskModule* aModule, unsigned aToken)
{
  if (aModule == nullptr)
    return 0;
  // Tokens need not be unique: all waiting entries with this token go, whatever their user data.
  return (int)aModule->mQueue.Take([aToken](const TimerEntry& anEntry) { return anEntry.mToken == aToken; }).size();
}
