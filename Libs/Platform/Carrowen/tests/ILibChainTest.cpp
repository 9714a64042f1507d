/*
 * Drives the chain, its timers, its modules and the list containers from outside, mostly with the
 * chain on a thread of its own. A test adds timers, tasks or modules while the chain stands still,
 * starts it, moves a fake clock and wakes the chain, and the callbacks write what happened into a
 * journal. The test thread waits on that journal for a count of events, then compares the whole
 * sequence. Stopping joins the chain thread, so whatever the chain destroys at its end is recorded
 * before the final checks. The containers are tested on one thread, without a chain.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ILibChain.h"
#include "ILibLifeTime.h"
#include "ILibLists.h"

namespace {

// A fake clock the test moves by hand; the chain reads it for its timers.
struct FakeClock {
  // Atomic because the test thread advances it while the chain thread reads it through Read.
  std::atomic<uint64_t> mNow{1000};
  static uint64_t Read(void* aUser) { return static_cast<FakeClock*>(aUser)->mNow; }
};

// Runs a chain on its own thread and lets the test post work onto it.
class ChainRunner {
public:
  // The clock is replaced before the timers exist and before any thread runs, so no due time is
  // taken from another clock. With a null aClock the chain keeps its own.
  explicit ChainRunner(FakeClock* aClock = nullptr) : mChain(ILibCreateChain())
  {
    if (aClock != nullptr)
      ILibChain_SetClock(mChain, FakeClock::Read, aClock);
    mTimers = ILibCreateLifeTime(mChain);
  }
  // Kept apart from the constructor so that a test can add and remove timers before anything can
  // fire, which makes the expected order certain.
  void Start()
  {
    mThread = std::thread([this] { ILibStartChain(mChain); });
  }
  // May be called twice, by the test and again by the destructor: after the join the thread is no
  // longer joinable and the second call does nothing. When it returns, the callbacks of the
  // chain's end have run.
  void Stop()
  {
    if (mThread.joinable()) {
      ILibStopChain(mChain);
      mThread.join();
    }
  }
  // A failed ASSERT returns from the test early; without the join here the std::thread would be
  // destroyed while joinable, which terminates the process.
  ~ChainRunner() { Stop(); }

  // Not to be used after Stop, since the chain frees itself when it ends; the same holds for
  // mTimers.
  ILibBaseChain* mChain;
  ILibLifeTime* mTimers;
  std::thread mThread;
};

// Records events in order and lets the test wait for a count.
struct Journal {
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<std::string> mEvents;

  // Called from the chain thread and, for timers dropped without a running chain, from the test
  // thread as well.
  void Add(const std::string& anEvent)
  {
    std::lock_guard<std::mutex> theLock(mMutex);
    mEvents.push_back(anEvent);
    mChanged.notify_all();
  }
  // True once at least aCount events are there, including those added before the call; false after
  // five seconds. Surplus events pass too, so tests compare the full list afterwards.
  bool WaitFor(size_t aCount)
  {
    std::unique_lock<std::mutex> theLock(mMutex);
    return mChanged.wait_for(theLock, std::chrono::seconds(5), [&] { return mEvents.size() >= aCount; });
  }
  // Returns a copy made under the lock, so the caller can compare it while the chain goes on
  // adding.
  std::vector<std::string> Get()
  {
    std::lock_guard<std::mutex> theLock(mMutex);
    return mEvents;
  }
};

// Belongs to its timer once added: either sFired or sDropped deletes it, so a test must not touch
// it after that.
struct TimerData {
  Journal* mJournal;
  std::string mName;
};

void sFired(void* aData)
{
  TimerData* theData = static_cast<TimerData*>(aData);
  theData->mJournal->Add("fire " + theData->mName);
  delete theData;
}

void sDropped(void* aData)
{
  TimerData* theData = static_cast<TimerData*>(aData);
  theData->mJournal->Add("drop " + theData->mName);
  delete theData;
}

// The clock starts at 1000, so the timers are due at 1100 (a), 1200 (b1, b2), 1300 (c) and 101000
// (late).
TEST(ILibChain, TimersFireInDueOrderThenTheRestAreDestroyedAtTheEnd)
{
  // Clock and journal are declared outside the runner's block because the chain uses both until it
  // has been joined.
  FakeClock theClock;
  Journal theJournal;
  {
    ChainRunner theRunner(&theClock);
    // Added out of order; equal due times keep the order in which they were added.
    const struct {
      const char* mName;
      uint64_t mDelay;
    } kTimers[] = {{"c", 300}, {"a", 100}, {"b1", 200}, {"b2", 200}, {"late", 100000}};
    for (const auto& theTimer : kTimers)
      ILibLifeTime_AddEx_Debug(theRunner.mTimers, new TimerData{&theJournal, theTimer.mName}, theTimer.mDelay, sFired,
                               sDropped, -1, "");
    theRunner.Start();
    // 1250 is past a, b1 and b2 but short of c, so exactly three events are expected.
    theClock.mNow += 250;
    // Moving the fake clock wakes nobody; the chain may be waiting by real time and must be
    // unblocked to read the clock again.
    ILibForceUnBlockChain(theRunner.mChain);
    ASSERT_TRUE(theJournal.WaitFor(3));
    theClock.mNow += 100;
    ILibForceUnBlockChain(theRunner.mChain);
    ASSERT_TRUE(theJournal.WaitFor(4));
    // Now at 1350 c has fired as well, and only "late" is still counted. Stop then hands it to
    // sDropped instead of firing it.
    EXPECT_EQ(1, ILibLifeTime_Count(theRunner.mTimers));
    theRunner.Stop();
  }
  EXPECT_EQ((std::vector<std::string>{"fire a", "fire b1", "fire b2", "fire c", "drop late"}), theJournal.Get());
}

TEST(ILibChain, ZeroDelayRunsOnANextTurnAndRemoveDropsOnlyItsData)
{
  Journal theJournal;
  ChainRunner theRunner;
  TimerData* theKept = new TimerData{&theJournal, "kept"};
  TimerData* theRemoved = new TimerData{&theJournal, "removed"};
  ILibLifeTime_AddEx(theRunner.mTimers, theRemoved, 0, sFired, sDropped);
  ILibLifeTime_AddEx(theRunner.mTimers, theKept, 0, sFired, sDropped);
  // Removed before the start, so its drop is recorded first. It was added ahead of "kept"; had it
  // stayed, "fire removed" would lead the journal. The pointer is dead after this call.
  EXPECT_EQ(1, ILibLifeTime_Remove(theRunner.mTimers, theRemoved));
  theRunner.Start();
  ASSERT_TRUE(theJournal.WaitFor(2));
  EXPECT_EQ((std::vector<std::string>{"drop removed", "fire kept"}), theJournal.Get());
}

// A timer that re-arms itself with delay 0 must not starve the loop: other modules keep running.
struct Rearm {
  ILibLifeTime* mTimers;
  std::atomic<int> mCount{0};
};
// Runs on the chain thread and puts the same object back. The destroy callback is null because the
// Rearm lives on the test's stack and must not be freed.
void sRearm(void* aData)
{
  Rearm* theRearm = static_cast<Rearm*>(aData);
  ++theRearm->mCount;
  ILibLifeTime_AddEx(theRearm->mTimers, theRearm, 0, sRearm, nullptr);
}

// The hooks come first, so a pointer to the module is also a pointer to its ILibChain, and the
// callbacks can cast their argument back to the module.
struct CountingModule {
  ILibChain mHooks;
  std::atomic<int>* mPerforms;
  std::atomic<int>* mDestroys;
};

TEST(ILibChain, ModulesRunEveryTurnAndAreDestroyedOnStopFromAnotherThread)
{
  std::atomic<int> thePerforms{0}, theDestroys{0};
  Rearm theRearm;
  {
    ChainRunner theRunner;
    theRearm.mTimers = theRunner.mTimers;
    // Allocated with calloc to match the chain's free(); the zeroed memory also leaves hooks that
    // are not set null.
    CountingModule* theModule = static_cast<CountingModule*>(calloc(1, sizeof(CountingModule)));
    theModule->mPerforms = &thePerforms;
    theModule->mDestroys = &theDestroys;
    theModule->mHooks.mPerform = [](void* aModule) { ++*static_cast<CountingModule*>(aModule)->mPerforms; };
    theModule->mHooks.mDestroy = [](void* aModule) { ++*static_cast<CountingModule*>(aModule)->mDestroys; };
    ILibAddToChain(theRunner.mChain, theModule);
    EXPECT_EQ(theRunner.mChain, theModule->mHooks.mBaseChain);
    ILibLifeTime_AddEx(theRunner.mTimers, &theRearm, 0, sRearm, nullptr);
    EXPECT_FALSE(ILibIsChainBeingDestroyed(theRunner.mChain));
    theRunner.Start();
    // Waits up to 500 times 10 ms for both counters. If the timer starved the loop, mCount would
    // climb while thePerforms stayed below 5.
    for (int i = 0; i < 500 && (theRearm.mCount < 5 || thePerforms < 5); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(theRearm.mCount.load(), 5);
    EXPECT_GE(thePerforms.load(), 5);
    theRunner.Stop();  // the module is freed with free() by the chain
  }
  EXPECT_EQ(1, theDestroys.load());
}

// A stop from another thread wakes the chain, which may then free itself at once: the wake-up must not
// write to its pipe after it was closed (SIGPIPE ends the test) or freed (the sanitized build reports it).
TEST(ILibChain, StopFromAnotherThreadNeverWritesToTheClosedPipe)
{
  struct sigaction theDefault = {}, thePrevious = {};
  // The default action is set explicitly, since an ignored SIGPIPE would let a write to a closed
  // pipe pass unnoticed. The earlier action is put back at the end.
  theDefault.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &theDefault, &thePrevious);
  std::atomic<int> thePerforms{0}, theDestroys{0};
  // The outcome depends on how the two threads interleave, hence many rounds with a fresh chain
  // each.
  for (int i = 0; i < 300; ++i) {
    ChainRunner theRunner;
    CountingModule* theModule = static_cast<CountingModule*>(calloc(1, sizeof(CountingModule)));
    theModule->mPerforms = &thePerforms;
    theModule->mDestroys = &theDestroys;
    theModule->mHooks.mPerform = [](void* aModule) { ++*static_cast<CountingModule*>(aModule)->mPerforms; };
    ILibAddToChain(theRunner.mChain, theModule);
    // The counter runs on across rounds, so only a change from this value shows that the new chain
    // has made a turn. The wait is bounded and cannot hang the test.
    const int theBefore = thePerforms;
    theRunner.Start();
    // Every other round the stop comes while the chain waits in select, the others at once.
    for (int j = 0; i % 2 == 0 && j < 100000 && thePerforms == theBefore; ++j)
      std::this_thread::yield();
    theRunner.Stop();
  }
  sigaction(SIGPIPE, &thePrevious, nullptr);
}

TEST(ILibChain, AsyncTaskTimeOutRunsUnlessRemoved)
{
  FakeClock theClock;
  Journal theJournal;
  ChainRunner theRunner(&theClock);
  ILibAsyncTaskModule* theTasks = ILibAsyncTask_Add(theRunner.mChain);
  auto theCallback = [](void* aUser, unsigned aToken) {
    static_cast<Journal*>(aUser)->Add("timeout " + std::to_string(aToken));
  };
  ILibAsyncTask_AddTask(theTasks, theCallback, &theJournal, 1, 50);
  ILibAsyncTask_AddTask(theTasks, theCallback, &theJournal, 2, 20);
  ILibAsyncTask_AddTask(theTasks, theCallback, &theJournal, 3, 10);
  // Task 3 would be due first, so a removal without effect would show at the head of the journal.
  // The second removal finds no such token and returns 0.
  EXPECT_EQ(1, ILibAsyncTask_RemoveTask(theTasks, 3));
  EXPECT_EQ(0, ILibAsyncTask_RemoveTask(theTasks, 3));
  theRunner.Start();
  // Passes both remaining delays at once; the expected order is by due time, 20 before 50, not the
  // order of adding.
  theClock.mNow += 100;
  ILibForceUnBlockChain(theRunner.mChain);
  ASSERT_TRUE(theJournal.WaitFor(2));
  EXPECT_EQ((std::vector<std::string>{"timeout 2", "timeout 1"}), theJournal.Get());
}

// Uses no ChainRunner, which only ends chains it has started. ILibDestroyChain works on the
// calling thread, so the drop is recorded when it returns.
TEST(ILibChain, UnstartedChainIsDestroyedWithItsTimers)
{
  Journal theJournal;
  ILibBaseChain* theChain = ILibCreateChain();
  ILibLifeTime* theTimers = ILibCreateLifeTime(theChain);
  ILibLifeTime_AddEx(theTimers, new TimerData{&theJournal, "x"}, 10, sFired, sDropped);
  ILibDestroyChain(theChain);
  EXPECT_EQ((std::vector<std::string>{"drop x"}), theJournal.Get());
}

TEST(ILibLists, LinkedListQueueAndHashTree)
{
  ILibLinkedList_Destroy(nullptr);  // harmless
  ILibLinkedList* theList = ILibLinkedList_Create();
  int theValues[3] = {1, 2, 3};
  for (int& theValue : theValues)
    ILibLinkedList_AddTail(theList, &theValue);
  ILibLinkedListNode* theNode = ILibLinkedList_GetNextNode(ILibLinkedList_GetNode_Head(theList));
  // Removing the middle node returns the one after it, which lets a caller delete while walking
  // the list.
  EXPECT_EQ(&theValues[2], ILibLinkedList_GetDataFromNode(ILibLinkedList_Remove(theNode)));
  EXPECT_EQ(2, ILibLinkedList_GetCount(theList));
  EXPECT_EQ(&theValues[2], ILibLinkedList_GetDataFromNode(ILibLinkedList_GetNode_Tail(theList)));
  ILibLinkedList_Destroy(theList);

  ILibQueue* theQueue = ILibQueue_Create();
  EXPECT_EQ(nullptr, ILibQueue_DeQueue(theQueue));
  ILibQueue_EnQueue(theQueue, &theValues[0]);
  ILibQueue_EnQueue(theQueue, &theValues[1]);
  // Peeking leaves the entry in place: the next dequeue yields the same pointer.
  EXPECT_EQ(&theValues[0], ILibQueue_PeekQueue(theQueue));
  EXPECT_EQ(&theValues[0], ILibQueue_DeQueue(theQueue));
  EXPECT_EQ(&theValues[1], ILibQueue_DeQueue(theQueue));
  EXPECT_TRUE(ILibQueue_IsEmpty(theQueue));
  ILibQueue_Destroy(theQueue);

  ILibHashTree* theTree = ILibInitHashTree();
  // The length decides the key, not the NUL: only "ab" is stored, so "ab" is found and "abc" with
  // length 3 is not.
  ILibAddEntry(theTree, "abc", 2, &theValues[0]);
  EXPECT_EQ(&theValues[0], ILibGetEntry(theTree, "ab", 2));
  EXPECT_FALSE(ILibHasEntry(theTree, "abc", 3));
  EXPECT_EQ(1, ILibHashTree_GetCount(theTree));
  ILibDestroyHashTree(theTree);
}

}  // namespace
