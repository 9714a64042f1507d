#include "yrAsyncTask.h"

#include "yrAsyncTaskManager.h"
#include "yrLog.h"

yrAsyncTask::yrAsyncTask(yrAsyncTaskManager* aTaskManager, unsigned aMSTimeOut)
    : mTaskManager(aTaskManager), mTimeOut(aMSTimeOut), mToken(0), mfOrphan(true) {
  yrAssert(mTimeOut != 0);
  yrAssert(mTaskManager != nullptr);
  if (mTaskManager != nullptr) mToken = mTaskManager->GetNextToken();
}

yrAsyncTask::~yrAsyncTask() {
  yrAssert(mfOrphan);
}

void yrAsyncTask::SetError(int aCode, const char* aText) {
  mError.Set(aCode, aText != nullptr ? aText : "");
}

int yrAsyncTask::SetPerformError() {
  if (mError.IsSuccess()) SetError(-1, "Internal Error");
  return mError.GetCode();
}

void yrAsyncTask::CancelTimeOut() {
  if (mTaskManager != nullptr) mTaskManager->DisarmTimeOut(mToken);
}

void yrAsyncTask::SetTimeOut() {
  if (mTaskManager != nullptr) mTaskManager->ArmTimeOut(mToken, mTimeOut);
}

void yrAsyncTask::DoPerform() {
  // Once Perform has handed the token on, the task may already be answered and deleted: only these
  // copies are used afterwards.
  yrAsyncTaskManager* theManager = mTaskManager;
  const unsigned theToken = mToken;
  if (Perform()) return;
  if (theManager == nullptr) return;
  yrAsyncTask* theTask = theManager->TakeTask(theToken);
  if (theTask == nullptr) return;  // someone else ended it meanwhile
  theTask->SetPerformError();
  delete theTask;
}
