// A piece of pending work that someone answers later: a SOAP action whose reply comes from the
// recorder host, a service-bus request answered from the content directory's thread.
//
// The task carries a token that travels to whoever will answer. While it waits it belongs to its
// manager; whoever takes it back (the answerer, the time-out, an error report) owns it and deletes it.
#pragma once

#include <atomic>

#include "yrError.h"

class yrAsyncTaskManager;

class yrAsyncTask {
public:
  // aMSTimeOut must not be 0. The task takes the manager's next token and starts orphan (not listed).
  yrAsyncTask(yrAsyncTaskManager* aTaskManager, unsigned aMSTimeOut);
  // A task is never destroyed while its manager still lists it.
  virtual ~yrAsyncTask();
  yrAsyncTask(const yrAsyncTask&) = delete;
  yrAsyncTask& operator=(const yrAsyncTask&) = delete;

  // Starts the work; true when the task now waits for its answer. Arm the time-out before handing the
  // token on: from then on another thread may complete and delete the task, so touch nothing after.
  virtual bool Perform() = 0;
  // The time-out fired (the manager took the task and deletes it afterwards).
  virtual void TimeOut() = 0;
  // The work could not be started: keeps an error already set, else sets -1 "Internal Error".
  // Returns the error code now set.
  virtual int SetPerformError();
  // Removes the token from the chain's task timer.
  virtual void CancelTimeOut();
  // Arms the chain's task timer for the token after mTimeOut ms.
  virtual void SetTimeOut();

  void SetError(int aCode, const char* aText);
  void SetOrphan(bool afOrphan) { mfOrphan = afOrphan; }
  bool IsOrphan() const { return mfOrphan; }
  const yrError& GetError() const { return mError; }
  unsigned GetToken() const { return mToken; }
  unsigned GetTimeOutMS() const { return mTimeOut; }
  yrAsyncTaskManager* GetTaskManager() const { return mTaskManager; }

  // Calls Perform; when it fails, takes the task back and ends it with its perform error.
  void DoPerform();

protected:
  yrError mError;
  yrAsyncTaskManager* mTaskManager;
  unsigned mTimeOut;
  unsigned mToken;
  std::atomic<bool> mfOrphan;
};
