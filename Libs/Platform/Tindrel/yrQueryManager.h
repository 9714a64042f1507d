// A first-in first-out queue of yrQuery objects with a wait: many producers, one consumer.
//
// Producers call AddQuery from any thread (the manager takes ownership). The consumer loops:
//     if (WaitForQuery(5000)) { yrQuery* q = GetQuery(); ... q->Done(); }
// Stop() wakes every waiter and makes later waits return at once; queries may still be queued after
// it (they are kept, not dropped), so the owner drains the queue with GetQuery()/Done() after its
// consumer has ended. The destructor deletes whatever is still queued WITHOUT calling Done().
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

class yrQuery;

class yrQueryManager {
public:
  yrQueryManager() = default;
  virtual ~yrQueryManager();
  yrQueryManager(const yrQueryManager&) = delete;
  yrQueryManager& operator=(const yrQueryManager&) = delete;

  // Appends a query (null is ignored): InitQuery, queue, wake a waiter, then SignalQueryToProcess.
  void AddQuery(yrQuery* aQuery);

  // Waits until a query is queued, Stop() was called or the time ran out. aTimeOutMs < 0 waits
  // without a time limit (a Stop still ends it). True when a query is queued.
  bool WaitForQuery(int32_t aTimeOutMs);

  // Removes and returns the first query, or null.
  yrQuery* GetQuery();

  // Wakes every waiter; from now on WaitForQuery does not block.
  void Stop();
  bool IsStopped() const { return mfStopped.load(std::memory_order_acquire); }

  size_t GetQueryCount() const;

  // Hook called after each AddQuery (outside the queue lock), for owners that sleep on something
  // other than WaitForQuery (a select, their own condition). Default: nothing.
  virtual void SignalQueryToProcess() {}
  // Hook called on each query just before it is queued. Default: nothing.
  virtual void InitQuery(yrQuery* aQuery) { (void)aQuery; }

private:
  mutable std::mutex mMutex;
  std::condition_variable mCondition;
  std::deque<yrQuery*> mQueries;
  std::atomic<bool> mfStopped{false};
};
