/*
 * Checks how the event, mutex, semaphore and select wrappers behave at their edges: signals given
 * early, time-outs, nested locking and count limits. Helper threads are joined before the locals
 * they capture go away. Waits on a condition or semaphore that another thread must end have a 5000
 * ms limit, so a lost wake-up fails the test and does not hang it.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "yrClock.h"
#include "yrCondition.h"
#include "yrMutex.h"
#include "yrSelect.h"
#include "yrSemaphore.h"

TEST(yrCondition, SignalGivenBeforeWaitIsKeptAndTakenOnce) {
  yrCondition theCondition;
  theCondition.Signal();
  EXPECT_TRUE(theCondition.IsSignalled());
  EXPECT_TRUE(theCondition.Wait(0));
  // Auto-reset: the signal was consumed by the first wait.
  EXPECT_FALSE(theCondition.IsSignalled());
  EXPECT_FALSE(theCondition.Wait(20));
}

TEST(yrCondition, TimedWaitTimesOutWithoutSignal) {
  yrCondition theCondition;
  const uint64_t theStart = yrClock_GetMonotonicMs();
  EXPECT_FALSE(theCondition.Wait(50));
  // Tolerates a wait that measures up to 5 ms short of the 50 asked for.
  EXPECT_GE(yrClock_GetMonotonicMs() - theStart, 45u);
}

TEST(yrCondition, SignalFromAnotherThreadWakesWaiter) {
  yrCondition theCondition;
  // The signal may come before or after the wait begins; both pass, because an early signal is
  // kept.
  std::thread theSignaller([&] { theCondition.Signal(); });
  EXPECT_TRUE(theCondition.Wait(5000));
  theSignaller.join();
}

TEST(yrCondition, BroadcastWakesEveryWaiterAndIsKeptWhenNobodyWaits) {
  yrCondition theCondition;
  std::atomic<int> theWoken{0};
  std::vector<std::thread> theThreads;
  for (int i = 0; i < 3; ++i) {
    theThreads.emplace_back([&] {
      if (theCondition.Wait(5000)) ++theWoken;
    });
  }
  // Polls until all three threads are counted as waiters. A broadcast with nobody waiting leaves a
  // single pending signal, which would release just one of them.
  const uint64_t theDeadline = yrClock_GetMonotonicMs() + 5000;
  while (theCondition.GetWaiterCount() < 3 && yrClock_GetMonotonicMs() < theDeadline) yrClock_SleepMs(1);
  ASSERT_EQ(theCondition.GetWaiterCount(), 3u);
  theCondition.Broadcast();
  for (std::thread& theThread : theThreads) theThread.join();
  EXPECT_EQ(theWoken.load(), 3);
  EXPECT_FALSE(theCondition.IsSignalled());  // a broadcast to waiters leaves nothing pending

  yrCondition theLonely;
  theLonely.Broadcast();
  EXPECT_TRUE(theLonely.Wait(0));
}

TEST(yrMutex, IsReentrantAndExcludesOtherThreads) {
  yrMutex theMutex;
  theMutex.Lock();
  EXPECT_TRUE(theMutex.TryLock());  // same thread again
  // Starts as true, so the false expected below shows that the other thread really tried and was
  // refused.
  bool fOtherGotIt = true;
  // The attempt needs another thread, as the owner would simply get the mutex once more.
  std::thread([&] { fOtherGotIt = theMutex.TryLock(); }).join();
  EXPECT_FALSE(fOtherGotIt);
  theMutex.Unlock();
  std::thread([&] { fOtherGotIt = theMutex.TryLock(); }).join();
  EXPECT_FALSE(fOtherGotIt);  // still held once
  theMutex.Unlock();
  // Lock and TryLock are now balanced by two Unlocks, so this attempt succeeds. The helper has to
  // unlock before it ends, since the mutex belongs to the thread that took it.
  std::thread([&] {
    fOtherGotIt = theMutex.TryLock();
    if (fOtherGotIt) theMutex.Unlock();
  }).join();
  EXPECT_TRUE(fOtherGotIt);
  {
    yrMutexLocker theLocker(theMutex);
    yrMutexLocker theNested(&theMutex);
    yrMutexLocker theNull(nullptr);
  }
  EXPECT_TRUE(theMutex.TryLock());
  theMutex.Unlock();
}

TEST(yrSemaphore, CountsAndServesAsNonReentrantLock) {
  // A start of one and a cap of one make the semaphore a lock: the first Take brings the count to
  // 0, so a second one fails even on the same thread.
  yrSemaphore theLock(1, 1);
  EXPECT_TRUE(theLock.Take());
  EXPECT_FALSE(theLock.TryTake());  // not re-entrant
  EXPECT_FALSE(theLock.Take(20u));
  EXPECT_TRUE(theLock.Give());
  EXPECT_FALSE(theLock.Give());  // capped at one
  EXPECT_EQ(theLock.GetCount(), 1u);

  // Without a cap of one the count can grow: three Gives make 3, and three takes bring it back to
  // 0.
  yrSemaphore theCounter(0);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(theCounter.Give());
  EXPECT_EQ(theCounter.GetCount(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(theCounter.TryTake());
  EXPECT_FALSE(theCounter.TryTake());

  // The count is 0 here, so the Take below can only succeed through this Give.
  std::thread theGiver([&] { theCounter.Give(); });
  EXPECT_TRUE(theCounter.Take(5000u));
  theGiver.join();
}

TEST(yrSelect, SignalWakesTheWaitAndReadyDescriptorsAreReported) {
  yrSelect theSelect;
  fd_set theRead;
  FD_ZERO(&theRead);
  EXPECT_EQ(-1, theSelect.Wait(&theRead, nullptr, nullptr, 0));  // not set up
  ASSERT_EQ(0, theSelect.Setup());

  // Nothing ready: the time limit ends the wait.
  uint64_t theStart = yrClock_GetMonotonicMs();
  EXPECT_EQ(0, theSelect.Wait(nullptr, nullptr, nullptr, 30));
  EXPECT_GE(yrClock_GetMonotonicMs() - theStart, 25u);

  // A signal given before the wait is not lost, and is consumed by it.
  theSelect.Signal();
  // The unlimited wait below returns only if a signal given beforehand was kept; with none pending
  // it would hang.
  theSelect.Signal();
  theStart = yrClock_GetMonotonicMs();
  EXPECT_EQ(0, theSelect.Wait(nullptr, nullptr, nullptr, kyrSelect_Infinite));
  EXPECT_EQ(0, theSelect.Wait(nullptr, nullptr, nullptr, 20));

  // A signal from another thread ends a wait without a time limit.
  std::thread theSignaller([&] {
    yrClock_SleepMs(30);
    theSelect.Signal();
  });
  EXPECT_EQ(0, theSelect.Wait(nullptr, nullptr, nullptr, kyrSelect_Infinite));
  theSignaller.join();
  // theStart dates from before the two earlier waits, so the limit covers all three waits
  // together.
  EXPECT_LT(yrClock_GetMonotonicMs() - theStart, 5000u);

  // A readable descriptor is reported in the caller's set, together with a pending signal.
  int thePipe[2];
  ASSERT_EQ(0, pipe(thePipe));
  // One unread byte makes the read end ready, so the next wait meets a descriptor and a signal at
  // once.
  ASSERT_EQ(1, write(thePipe[1], "x", 1));
  theSelect.Signal();
  FD_ZERO(&theRead);
  FD_SET(thePipe[0], &theRead);
  // The result is 1 and not 2: the pending signal is not counted among the ready descriptors.
  EXPECT_EQ(1, theSelect.Wait(&theRead, nullptr, nullptr, 1000));
  EXPECT_TRUE(FD_ISSET(thePipe[0], &theRead));
  close(thePipe[0]);
  close(thePipe[1]);
}
