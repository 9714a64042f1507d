// A pending service-bus request: the task remembers which request to answer and through which bus.
// A time-out sends nothing: the requester's own service-bus time-out reports the failure.
#pragma once

#include "yrAsyncTask.h"
#include "yrCString.h"

class yrSBusManager;

class yrSBusAsyncTask : public yrAsyncTask {
public:
  // The manager must already know its service-bus manager.
  yrSBusAsyncTask(yrAsyncTaskManager* aTaskManager, const char* anUniqueSBusID, unsigned aMSTimeOut);

  void TimeOut() override {}

  const yrCString& GetUniqueSBusID() const { return mUniqueSBusID; }
  yrSBusManager* GetSBusManager() const { return mSBusManager; }

protected:
  yrCString mUniqueSBusID;
  yrSBusManager* mSBusManager;
};
