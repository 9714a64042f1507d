// The pending request that a local-file lookup of the content directory answers (the service bus's
// GetLocalURIOfURI request derives from it). The lookup runs on the content directory thread; its
// query takes the task back from the task manager by token and calls Done, then deletes the task.
#pragma once

#include "yrSBusAsyncTask.h"

class CDSRPRequestInfo;

class CDSLocalFileTask : public yrSBusAsyncTask {
public:
  CDSLocalFileTask(yrAsyncTaskManager* aTaskManager, const char* anUniqueSBusID, unsigned aMSTimeOut);

  // anInfo: what the plug-ins found, null when nothing (it stays the query's); afExecuted false when the
  // server stopped before the lookup ran.
  virtual void Done(CDSRPRequestInfo* anInfo, bool afExecuted) = 0;
};
