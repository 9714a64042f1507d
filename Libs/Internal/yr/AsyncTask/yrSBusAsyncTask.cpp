/*
 * Captures the request ID and the manager's current service bus at construction; null arguments
 * become an empty ID or a null bus.
 */
#include "yrSBusAsyncTask.h"

#include "yrAsyncTaskManager.h"

yrSBusAsyncTask::yrSBusAsyncTask(yrAsyncTaskManager* aTaskManager, const char* anUniqueSBusID, unsigned aMSTimeOut)
    : yrAsyncTask(aTaskManager, aMSTimeOut),
      mUniqueSBusID(anUniqueSBusID != nullptr ? anUniqueSBusID : ""),
      mSBusManager(aTaskManager != nullptr ? aTaskManager->GetSBusManager() : nullptr) {}
