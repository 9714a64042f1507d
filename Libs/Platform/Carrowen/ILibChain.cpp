/*
 * Runs an event loop on one thread for the modules added to it. Each round calls their mPerform,
 * lets mPreSelect fill the descriptor sets and shorten the wait, blocks in select and passes the
 * result to mPostSelect. Other threads interrupt the wait by writing a byte to a pipe that the
 * loop also watches. When the loop ends, it tears down the modules and then the chain itself, so
 * the chain pointer must not be used once ILibStartChain has returned.
 */
#include "ILibChain.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "ILibLog.h"

struct ILibBaseChain {
  std::mutex mMutex;                 // guards mModules
  std::vector<ILibChain*> mModules;  // in the order added
  // Goes from false to true once and is never reset, so a stopped chain can't be started again.
  std::atomic<bool> mfStop{false};
  std::atomic<bool> mfRunning{false};
  // Held by a thread that stops the chain while it wakes it: the chain thread, seeing the stop, takes it
  // before it closes its pipe and frees itself, so the wake-up never writes to a closed pipe.
  std::mutex mStopMutex;
  // Written before mfRunning becomes true; readers test mfRunning first and so never compare with
  // an id that isn't set yet.
  std::thread::id mThread;
  // Read end, then write end. Both are -1 when the pipe could not be made: the chain still runs,
  // but wakes only for its modules' descriptors and timeouts.
  int mWakePipe[2] = {-1, -1};
  ILibChain_ClockFn mClock = nullptr;
  void* mClockUserData = nullptr;
};

// The monotonic clock doesn't jump when the system time is set, so timeouts based on it hold.
static uint64_t sMonotonicMs()
{
  struct timespec theNow;
  clock_gettime(CLOCK_MONOTONIC, &theNow);
  return (uint64_t)theNow.tv_sec * 1000u + (uint64_t)theNow.tv_nsec / 1000000u;
}

ILibBaseChain* ILibCreateChain(void)
{
  ILibBaseChain* theChain = new ILibBaseChain();
  if (pipe(theChain->mWakePipe) != 0) {
    ILibLogError("CARROWEN: cannot create the chain wake-up pipe (errno %d)\n", errno);
    theChain->mWakePipe[0] = theChain->mWakePipe[1] = -1;
  } else {
    for (int i = 0; i < 2; ++i) {
      // Non-blocking at both ends: the loop can drain the pipe until it is empty without hanging,
      // and a writer never waits on a full one. Close-on-exec keeps the pipe out of programs the
      // process starts.
      fcntl(theChain->mWakePipe[i], F_SETFL, fcntl(theChain->mWakePipe[i], F_GETFL) | O_NONBLOCK);
      fcntl(theChain->mWakePipe[i], F_SETFD, FD_CLOEXEC);
    }
  }
  return theChain;
}

void ILibAddToChain(ILibBaseChain* aChain, void* aModule)
{
  if (aChain == nullptr || aModule == nullptr)
    return;
  // The module must begin with an ILibChain, because its address is used as one.
  ILibChain* theHooks = static_cast<ILibChain*>(aModule);
  theHooks->mBaseChain = aChain;
  {
    std::lock_guard<std::mutex> theLock(aChain->mMutex);
    aChain->mModules.push_back(theHooks);
  }
  // A round that is already waiting works on an older copy of the list. Waking it starts the next
  // round, which includes the new module.
  ILibForceUnBlockChain(aChain);
}

// A null clock brings back the monotonic one. The two fields have no lock, so set them before the
// chain starts.
void ILibChain_SetClock(ILibBaseChain* aChain, ILibChain_ClockFn aClock, void* aUserData)
{
  aChain->mClock = aClock;
  aChain->mClockUserData = aUserData;
}

uint64_t ILibChain_GetTime(ILibBaseChain* aChain)
{
  if (aChain != nullptr && aChain->mClock != nullptr)
    return aChain->mClock(aChain->mClockUserData);
  return sMonotonicMs();
}

void ILibFDSet_Add(fd_set* aSet, int aSocket)
{
  // FD_SET beyond FD_SETSIZE would write outside the set, so such a socket is left out and simply
  // never reported as ready.
  if (aSet != nullptr && aSocket >= 0 && aSocket < FD_SETSIZE)
    FD_SET(aSocket, aSet);
}

int ILibFDSet_IsSet(const fd_set* aSet, int aSocket)
{
  if (aSet == nullptr || aSocket < 0 || aSocket >= FD_SETSIZE)
    return 0;
  return FD_ISSET(aSocket, aSet) ? 1 : 0;
}

// Only ever shortens the wait, so the most urgent module decides: from 3600 s, a request for 1500
// gives 1 s and 500000 us, and a later one for 2000 changes nothing.
void ILibChain_LowerBlockTime(struct timeval* aBlockTime, uint64_t aMilliseconds)
{
  uint64_t theCurrent = (uint64_t)aBlockTime->tv_sec * 1000u + (uint64_t)aBlockTime->tv_usec / 1000u;
  if (aMilliseconds < theCurrent) {
    aBlockTime->tv_sec = (time_t)(aMilliseconds / 1000u);
    aBlockTime->tv_usec = (suseconds_t)((aMilliseconds % 1000u) * 1000u);
  }
}

void ILibForceUnBlockChain(ILibBaseChain* aChain)
{
  if (aChain == nullptr || aChain->mWakePipe[1] < 0)
    return;
  char theByte = 1;
  // A full pipe already means "wake up": the result does not matter.
  ssize_t theResult = write(aChain->mWakePipe[1], &theByte, 1);
  (void)theResult;
}

// Returns without waiting for the loop to end; whoever needs that must join the chain's thread.
void ILibStopChain(ILibBaseChain* aChain)
{
  if (aChain == nullptr)
    return;
  std::lock_guard<std::mutex> theLock(aChain->mStopMutex);
  // The flag is set before the wake-up, so the woken thread is sure to see it.
  aChain->mfStop = true;
  ILibForceUnBlockChain(aChain);
}

int ILibIsChainBeingDestroyed(ILibBaseChain* aChain)
{
  // A null chain counts as being destroyed, so callers can treat both cases alike.
  return (aChain == nullptr || aChain->mfStop) ? 1 : 0;
}

int ILibIsRunningOnChainThread(ILibBaseChain* aChain)
{
  return (aChain != nullptr && aChain->mfRunning && aChain->mThread == std::this_thread::get_id()) ? 1 : 0;
}

// Hooks are called on a copy, without mMutex held, so a hook may itself call ILibAddToChain
// without a deadlock.
static std::vector<ILibChain*> sSnapshot(ILibBaseChain* aChain)
{
  std::lock_guard<std::mutex> theLock(aChain->mMutex);
  return aChain->mModules;
}

// Each pass runs over all modules before the next begins, and memory is released only after the
// third, so a hook can still reach the structs of other modules.
static void sDestroyAndFree(ILibBaseChain* aChain)
{
  aChain->mfStop = true;
  // Destroy hooks may still add modules (rare); take the list as it stands after each pass.
  std::vector<ILibChain*> theModules = sSnapshot(aChain);
  for (ILibChain* theModule : theModules)
    if (theModule->mPreDestroy != nullptr)
      theModule->mPreDestroy(theModule);
  theModules = sSnapshot(aChain);
  for (ILibChain* theModule : theModules)
    if (theModule->mDestroy != nullptr)
      theModule->mDestroy(theModule);
  theModules = sSnapshot(aChain);
  for (ILibChain* theModule : theModules)
    if (theModule->mPostDestroy != nullptr)
      theModule->mPostDestroy(theModule);
  {
    std::lock_guard<std::mutex> theLock(aChain->mMutex);
    theModules.swap(aChain->mModules);
    aChain->mModules.clear();
  }
  for (ILibChain* theModule : theModules) {
    // A module without mFree is released with free(), so it must have been malloc'd.
    if (theModule->mFree != nullptr)
      theModule->mFree(theModule);
    else
      free(theModule);
  }
  {
    std::lock_guard<std::mutex> theLock(aChain->mStopMutex);  // a stopper still writing finishes first
  }
  for (int i = 0; i < 2; ++i)
    if (aChain->mWakePipe[i] >= 0)
      close(aChain->mWakePipe[i]);
  delete aChain;
}

// Meant for a chain whose loop is not running, since a loop that ends destroys its chain by
// itself.
void ILibDestroyChain(ILibBaseChain* aChain)
{
  if (aChain != nullptr)
    sDestroyAndFree(aChain);
}

void ILibStartChain(ILibBaseChain* aChain)
{
  if (aChain == nullptr)
    return;
  aChain->mThread = std::this_thread::get_id();
  aChain->mfRunning = true;
  while (!aChain->mfStop) {
    std::vector<ILibChain*> theModules = sSnapshot(aChain);
    // The stop flag is tested before each call, so once one module stops the chain the others are
    // skipped.
    for (ILibChain* theModule : theModules)
      if (theModule->mPerform != nullptr && !aChain->mfStop)
        theModule->mPerform(theModule);
    if (aChain->mfStop)
      break;

    fd_set theRead, theWrite, theError;
    FD_ZERO(&theRead);
    FD_ZERO(&theWrite);
    FD_ZERO(&theError);
    struct timeval theBlockTime;
    theBlockTime.tv_sec = 3600;  // nothing to do: wake up now and then anyway
    theBlockTime.tv_usec = 0;
    ILibFDSet_Add(&theRead, aChain->mWakePipe[0]);
    for (ILibChain* theModule : theModules)
      if (theModule->mPreSelect != nullptr)
        theModule->mPreSelect(theModule, &theRead, &theWrite, &theError, &theBlockTime);

    // Modules write to the sets directly, so the highest descriptor that select needs has to be
    // searched for.
    int theMax = -1;
    for (int theFd = 0; theFd < FD_SETSIZE; ++theFd)
      if (FD_ISSET(theFd, &theRead) || FD_ISSET(theFd, &theWrite) || FD_ISSET(theFd, &theError))
        theMax = theFd;
    if (aChain->mfStop)
      break;
    int theResult = select(theMax + 1, &theRead, &theWrite, &theError, &theBlockTime);
    if (theResult < 0) {
      // EINTR or a descriptor closed under us: the sets say nothing, hand on empty ones.
      if (errno != EINTR)
        ILibLogDebug("CARROWEN: select failed (errno %d)\n", errno);
      FD_ZERO(&theRead);
      FD_ZERO(&theWrite);
      FD_ZERO(&theError);
    } else if (theResult > 0 && ILibFDSet_IsSet(&theRead, aChain->mWakePipe[0])) {
      // Several wake-ups may have piled up; emptying the pipe folds them into one round.
      char theDrain[64];
      while (read(aChain->mWakePipe[0], theDrain, sizeof(theDrain)) > 0) {
      }
      // The wake-up is the chain's own affair: it is taken out of the set and the count, so if
      // nothing else was ready the modules see 0, as after a timeout.
      FD_CLR(aChain->mWakePipe[0], &theRead);
      --theResult;
    }
    // Uses the same copy of the list as mPreSelect, so a module added during the wait is not
    // handed sets it had no part in. After a failed select the result is negative.
    for (ILibChain* theModule : theModules)
      if (theModule->mPostSelect != nullptr && !aChain->mfStop)
        theModule->mPostSelect(theModule, theResult, &theRead, &theWrite, &theError);
  }
  sDestroyAndFree(aChain);
}
