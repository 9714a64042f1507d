// A SOAP action answered later (the scheduled-recording actions wait for the recorder host). The task
// holds a reference on the request's session until it is destroyed, and guarantees an answer: a
// subclass sends the success response itself before deleting the task; every other ending (time-out,
// refusal, an error report, a request that could not even start) leaves an error on the task, and the
// destructor answers it as a SOAP fault.
#pragma once

#include "ILibLifeTime.h"
#include "ILibWebServer.h"
#include "yrAsyncTask.h"
#include "yrAsyncTaskManager.h"

class UPnPAsyncTask : public yrAsyncTask {
public:
  // The manager must already be bound to the UPnP chain. aSession may be null (nothing is answered).
  UPnPAsyncTask(yrAsyncTaskManager* aTaskManager, ILibWebServer_Session* aSession, unsigned aMSTimeOut);
  // Error set: sends the fault with its code and text; then releases the session.
  ~UPnPAsyncTask() override;

  // 501 "Action Failed".
  void TimeOut() override;
  // Keeps an error already set, else 501 "Action Failed"; returns the error code now set.
  int SetPerformError() override;

  ILibWebServer_Session* GetSession() const { return mSession; }

protected:
  ILibAsyncTaskModule* mAsyncTaskModule;
  ILibWebServer_Session* mSession;
};
