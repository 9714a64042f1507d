/*
 * Ties an asynchronous task to the web-server session it must answer, sending a stored error when
 * the task is destroyed.
 */
#include "UPnPAsyncTask.h"

#include "GenericDeviceSOAP.h"

namespace {
const int kActionFailed = 501;
const char* const kActionFailedText = "Action Failed";
}  // namespace

UPnPAsyncTask::UPnPAsyncTask(yrAsyncTaskManager* aTaskManager, ILibWebServer_Session* aSession, unsigned aMSTimeOut)
    : yrAsyncTask(aTaskManager, aMSTimeOut),
      mAsyncTaskModule(aTaskManager != nullptr ? aTaskManager->GetAsyncTaskModule() : nullptr),
      mSession(aSession) {
  if (mSession != nullptr) ILibWebServer_AddRef(mSession);
}

UPnPAsyncTask::~UPnPAsyncTask() {
  if (mSession == nullptr) return;
  // Sent before the release below, since dropping this reference may end the session.
  if (mError.IsError()) GenericDevice_Response_Error(mSession, mError.GetCode(), mError.GetTextPtr());
  ILibWebServer_Release(mSession);
  mSession = nullptr;
}

void UPnPAsyncTask::TimeOut() {
  SetError(kActionFailed, kActionFailedText);
}

int UPnPAsyncTask::SetPerformError() {
  // An earlier error says more than the general one, so it is kept.
  if (mError.IsSuccess()) SetError(kActionFailed, kActionFailedText);
  return mError.GetCode();
}
