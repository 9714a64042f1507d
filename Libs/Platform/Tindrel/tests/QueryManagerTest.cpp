/*
 * Exercises the query queue with several producer threads, a stopped manager and an empty queue.
 * CountingQuery reports its own completion and destruction to a Counters object that outlives it,
 * since a query is deleted by Done or by the manager's destructor. HookedManager counts the calls
 * of the two virtual hooks. Together the totals show whether queries were lost, finished twice or
 * leaked.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "yrNamedClass.h"
#include "yrQuery.h"
#include "yrQueryManager.h"

namespace {

// Kept outside the queries because they are gone when the totals are checked, and atomic so that
// threads may update them freely.
struct Counters {
  std::atomic<int> mDone{0};
  std::atomic<int> mDestroyed{0};
  std::atomic<int> mExecuted{0};
};

class CountingQuery : public yrQuery, public yrNamedClass {
public:
  CountingQuery(Counters& aCounters, int aProducer, int aSequence)
      : yrNamedClass("CountingQuery"), mCounters(aCounters), mProducer(aProducer), mSequence(aSequence) {}
  ~CountingQuery() override { ++mCounters.mDestroyed; }
  // Counts before calling the base, which deletes this object; no member may be read after that
  // call.
  void Done() override {
    ++mCounters.mDone;
    if (HasBeenExecuted()) ++mCounters.mExecuted;
    yrQuery::Done();  // deletes
  }
  Counters& mCounters;
  int mProducer;
  // Position within its producer's run, from 0 up, so the consumer can detect a gap or a swap.
  int mSequence;
};

class HookedManager : public yrQueryManager {
public:
  std::atomic<int> mSignals{0};
  std::atomic<int> mInits{0};
  void SignalQueryToProcess() override { ++mSignals; }
  void InitQuery(yrQuery* aQuery) override {
    (void)aQuery;
    ++mInits;
  }
};

}  // namespace

TEST(yrQueryManager, ManyProducersOneConsumerKeepPerProducerOrder) {
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 250;
  Counters theCounters;
  HookedManager theManager;
  // Starts at -1 so that the first sequence expected from a producer is 0. The consumer alone
  // writes this and fInOrder, and the main thread reads the flag after the join, so neither needs
  // a lock.
  std::vector<int> theLastSeen(kProducers, -1);
  bool fInOrder = true;

  std::thread theConsumer([&] {
    int theTaken = 0;
    // Bounded: each wait is at most 1 s and the loop ends after every query or 200 empty waits.
    for (int theEmptyWaits = 0; theTaken < kProducers * kPerProducer && theEmptyWaits < 200;) {
      if (!theManager.WaitForQuery(1000)) {
        ++theEmptyWaits;
        continue;
      }
      // Drains the queue after each successful wait, since several queries may have arrived by
      // then.
      while (yrQuery* theQuery = theManager.GetQuery()) {
        auto* theCounting = static_cast<CountingQuery*>(theQuery);
        EXPECT_TRUE(theCounting->IsClass("CountingQuery"));
        // Order is checked per producer: after sequence 4 of producer 2 its next must be 5,
        // whatever the others added in between.
        if (theCounting->mSequence != theLastSeen[theCounting->mProducer] + 1) fInOrder = false;
        theLastSeen[theCounting->mProducer] = theCounting->mSequence;
        // Must come before Done, which reads the executed mark and then deletes the query.
        theQuery->SetExecuted();
        theQuery->Done();
        ++theTaken;
      }
    }
  });
  std::vector<std::thread> theProducers;
  for (int p = 0; p < kProducers; ++p) {
    // Takes p by value because the loop variable changes while the threads run.
    theProducers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) theManager.AddQuery(new CountingQuery(theCounters, p, i));
    });
  }
  for (std::thread& theProducer : theProducers) theProducer.join();
  theConsumer.join();

  EXPECT_TRUE(fInOrder);
  // 4 producers with 250 queries each give 1000 for every counter.
  EXPECT_EQ(theCounters.mDone.load(), kProducers * kPerProducer);
  EXPECT_EQ(theCounters.mExecuted.load(), kProducers * kPerProducer);
  EXPECT_EQ(theCounters.mDestroyed.load(), kProducers * kPerProducer);
  EXPECT_EQ(theManager.mSignals.load(), kProducers * kPerProducer);
  EXPECT_EQ(theManager.mInits.load(), kProducers * kPerProducer);
}

// The stop may arrive before or during the wait; the result has to be false either way.
TEST(yrQueryManager, StopWakesAWaiterWithoutTimeLimit) {
  yrQueryManager theManager;
  std::promise<bool> theResult;
  std::future<bool> theFuture = theResult.get_future();
  std::thread theWaiter([&] { theResult.set_value(theManager.WaitForQuery(-1)); });
  theManager.Stop();
  // A limited wait on the future turns a waiter that never wakes into a test failure.
  ASSERT_EQ(theFuture.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_FALSE(theFuture.get());
  theWaiter.join();
  EXPECT_TRUE(theManager.IsStopped());
  EXPECT_FALSE(theManager.WaitForQuery(-1));  // does not block once stopped
  EXPECT_FALSE(theManager.WaitForQuery(10));
  EXPECT_EQ(theManager.GetQuery(), nullptr);
}

TEST(yrQueryManager, QueriesAfterStopAreKeptAndDestructorFreesWithoutDone) {
  Counters theCounters;
  {
    // The inner scope destroys the manager before the counters are checked.
    yrQueryManager theManager;
    theManager.Stop();
    theManager.AddQuery(new CountingQuery(theCounters, 0, 0));
    theManager.AddQuery(new CountingQuery(theCounters, 0, 1));
    theManager.AddQuery(nullptr);
    // Two of the three calls count: the null query is ignored.
    EXPECT_EQ(theManager.GetQueryCount(), 2u);
    EXPECT_TRUE(theManager.WaitForQuery(-1));  // a queued query is still reported
    // The owner drains one with Done; the other is left to the destructor.
    yrQuery* theQuery = theManager.GetQuery();
    ASSERT_NE(theQuery, nullptr);
    theQuery->Done();
  }
  EXPECT_EQ(theCounters.mDone.load(), 1);
  // Done was called without SetExecuted, so the drained query counts as done but not as executed.
  EXPECT_EQ(theCounters.mExecuted.load(), 0);
  // One was deleted by Done and the other by the manager's destructor, which does not call Done:
  // mDone stays at 1.
  EXPECT_EQ(theCounters.mDestroyed.load(), 2);
}

TEST(yrQueryManager, TimedWaitReturnsFalseWhenEmpty) {
  yrQueryManager theManager;
  EXPECT_FALSE(theManager.WaitForQuery(20));
  EXPECT_FALSE(theManager.WaitForQuery(0));
}
