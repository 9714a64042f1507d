// One queued piece of work for a yrQueryManager consumer.
//
// The consumer takes a query (GetQuery), handles it, marks it executed when it did the work, and
// ALWAYS finishes it with Done() - also when it is stopping and did not handle it. Done() is the
// query's last call: the base version deletes the query. An override does its own completion
// (answer, release a waiter) and then calls yrQuery::Done() as its last statement.
#pragma once

#include <atomic>

class yrQuery {
public:
  yrQuery() = default;

  // Completes the query and deletes it.
  virtual void Done() { delete this; }
  // Whether the consumer did the work (SetExecuted).
  virtual bool HasBeenExecuted() const { return mfExecuted.load(std::memory_order_acquire); }
  virtual ~yrQuery() = default;

  void SetExecuted(bool afExecuted = true) { mfExecuted.store(afExecuted, std::memory_order_release); }

  yrQuery(const yrQuery&) = delete;
  yrQuery& operator=(const yrQuery&) = delete;

private:
  std::atomic<bool> mfExecuted{false};
};
