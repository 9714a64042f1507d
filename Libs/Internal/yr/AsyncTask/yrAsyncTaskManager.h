// Keeps the pending asynchronous tasks by token and ends each exactly once: taken back by its answerer,
// by its time-out on the UPnP chain, or by an error report. Whoever takes a task out of the list owns
// it; the others find nothing.
//
// Threads: tasks are added from the "UPnP Stack" thread and service-bus threads, taken from the
// recorder host's threads, the content directory thread and the chain's timer. The list and the token
// counter are under one lock; Perform, TimeOut and deletion always run outside it.
#pragma once

#include <memory>
#include <vector>

#include "ILibLifeTime.h"
#include "yrMutex.h"

class yrAsyncTask;
class yrSBusManager;
struct yrAsyncTaskTimerLink;

class yrAsyncTaskManager {
public:
  yrAsyncTaskManager();
  // No task may still wait: leftovers are reported and ended as timed out, so none leaks unanswered.
  // Waits for a time-out callback under way on the chain thread, so never call it from inside one.
  virtual ~yrAsyncTaskManager();
  yrAsyncTaskManager(const yrAsyncTaskManager&) = delete;
  yrAsyncTaskManager& operator=(const yrAsyncTaskManager&) = delete;

  // Binds the time-outs to the chain's task timer; once. Any thread, before or after the chain starts.
  // When the chain ends, later time-out requests are dropped instead of touching the freed timer.
  void SetUPnPChain(ILibBaseChain* aChain);
  // The chain's task timer; null once the chain has ended.
  ILibAsyncTaskModule* GetAsyncTaskModule();
  // Once.
  void SetSBusManager(yrSBusManager* aSBusManager);
  yrSBusManager* GetSBusManager();

  // 1, 2, 3, ...; never 0, never the token of a task still listed (after wrapping).
  unsigned GetNextToken();
  // Lists the task, then performs it (outside the lock). A task that fails to start is ended with its
  // perform error.
  void AddTask(yrAsyncTask* aTask);
  // For a task that is never listed (the service is not running): perform error, then delete.
  void CannotPerformTask(yrAsyncTask* aTask);
  // Removes the task with that token, marks it orphan and cancels its time-out; null for token 0 or
  // when no such task waits (answered, timed out or cancelled already). The caller owns the result.
  yrAsyncTask* TakeTask(unsigned aToken);
  // The same, but only when aAccept(task, aData) holds for the listed task; otherwise the task stays
  // listed and untouched, and the result is null. aAccept runs under the manager's lock (it must not
  // call the manager); it is not called when no task has that token.
  yrAsyncTask* TakeTask(unsigned aToken, bool (*aAccept)(const yrAsyncTask* aTask, void* aData), void* aData);
  // The time-out path: takes the task, calls its TimeOut(), deletes it.
  void TimeOut(unsigned aToken);
  // An error report for the token: takes the task, sets the error, deletes it.
  void Error(unsigned aToken, int aCode, const char* aMessage);
  // Shut-down: ends every waiting task as timed out. Call it before the chain stops so that the
  // clients still get their answers.
  void TimeOutAll();
  // Number of waiting tasks.
  size_t GetTaskCount();

private:
  friend class yrAsyncTask;
  friend struct yrAsyncTaskManagerTestPeer;  // the tests move the token counter near its wrap
  void ArmTimeOut(unsigned aToken, unsigned aMilliseconds);
  void DisarmTimeOut(unsigned aToken);
  bool IsListed(unsigned aToken) const;  // under mMutex

  std::vector<yrAsyncTask*> mTaskArray;          // waiting tasks, in insertion order
  std::shared_ptr<yrAsyncTaskTimerLink> mLink;   // the chain's task timer, shared with the chain
  yrSBusManager* mSBusManager = nullptr;
  yrMutex mMutex;                                 // guards mTaskArray and mNextToken
  unsigned mNextToken = 0;
};
