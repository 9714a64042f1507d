/*
 * Implements the queue with one mutex over the deque and one condition variable. AddQuery and Stop
 * change the state under the lock and notify after releasing it, while WaitForQuery only reports
 * and leaves the removal to GetQuery.
 */
#include "yrQueryManager.h"

#include <chrono>

#include "yrQuery.h"

yrQueryManager::~yrQueryManager() {
  std::lock_guard<std::mutex> theLock(mMutex);
  for (yrQuery* theQuery : mQueries) delete theQuery;
  mQueries.clear();
}

void yrQueryManager::AddQuery(yrQuery* aQuery) {
  if (aQuery == nullptr) return;
  // InitQuery must run before the push: once the query is in the deque, the consumer may take it
  // and delete it through Done().
  InitQuery(aQuery);
  {
    std::lock_guard<std::mutex> theLock(mMutex);
    mQueries.push_back(aQuery);
  }
  mCondition.notify_one();
  SignalQueryToProcess();
}

bool yrQueryManager::WaitForQuery(int32_t aTimeOutMs) {
  std::unique_lock<std::mutex> theLock(mMutex);
  auto theReady = [this] { return !mQueries.empty() || mfStopped.load(std::memory_order_acquire); };
  if (aTimeOutMs < 0) {
    mCondition.wait(theLock, theReady);
  } else {
    mCondition.wait_for(theLock, std::chrono::milliseconds(aTimeOutMs), theReady);
  }
  // Judged by the deque alone, so after Stop() it still returns true until the queue is drained.
  return !mQueries.empty();
}

yrQuery* yrQueryManager::GetQuery() {
  std::lock_guard<std::mutex> theLock(mMutex);
  if (mQueries.empty()) return nullptr;
  yrQuery* theQuery = mQueries.front();
  mQueries.pop_front();
  return theQuery;
}

void yrQueryManager::Stop() {
  {
    // Set under the lock so a waiter between its check and its sleep cannot miss it.
    std::lock_guard<std::mutex> theLock(mMutex);
    mfStopped.store(true, std::memory_order_release);
  }
  mCondition.notify_all();
}

size_t yrQueryManager::GetQueryCount() const {
  std::lock_guard<std::mutex> theLock(mMutex);
  return mQueries.size();
}
