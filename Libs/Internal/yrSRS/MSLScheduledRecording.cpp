#include "MSLScheduledRecording.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "ContentDirectoryServer.h"
#include "SRSTask.h"
#include "yrAsyncTaskManager.h"
#include "yrLog.h"

namespace {

const int kLogModule = 1;

// The running fronts. Host answers name a module; the module record may be freed and its address
// reused after a restart, so it is only compared, never read. One lock covers the list, every front's
// running flag and its count of calls in flight.
std::mutex sFrontsLock;
std::condition_variable sFrontsIdle;
std::vector<MSLScheduledRecording*> sRunningFronts;

}  // namespace

MSLScheduledRecording::MSLScheduledRecording(MediaServer* aMediaServer, MediaServerConfig* aConfig,
                                             yrModule_t* aModule, yrAsyncTaskManager* anAsyncTaskManager,
                                             DMSServiceBus* aSBusManager, SRSRequest_API* anAPI)
    : mModule(aModule),
      mMediaServer(aMediaServer),
      mConfig(aConfig),
      mAsyncTaskManager(anAsyncTaskManager),
      mSBusManager(aSBusManager),
      mSRSRequestAPI(anAPI) {
  // The host learns the response table from this event.
  yrData theEvent[2] = {
      {kyrData_HeaderType, kyrData_HeaderProp, kSRS_ResponseAPIEvent},
      {kyrData_KindNumber, kyrData_PropNumber, reinterpret_cast<uintptr_t>(GetSRSResponseAPI())},
  };
  if (mModule != nullptr) yrModule_ReportEvent(mModule, theEvent, 2);
}

MSLScheduledRecording::~MSLScheduledRecording() { SetRunning(false); }

void MSLScheduledRecording::SetCDS(ContentDirectoryServer* aCDS) {
  yrAssert(mCDS == NULL);
  if (mCDS == nullptr) mCDS = aCDS;
}

void MSLScheduledRecording::SetRunning(bool afRunning) {
  std::unique_lock<std::mutex> theLock(sFrontsLock);
  const auto theIt = std::find(sRunningFronts.begin(), sRunningFronts.end(), this);
  mfRunning = afRunning;
  if (afRunning) {
    if (theIt == sRunningFronts.end()) sRunningFronts.push_back(this);
    return;
  }
  if (theIt != sRunningFronts.end()) sRunningFronts.erase(theIt);
  // The wait releases the lock: a host answering inside an entry call still gets through (and finds
  // the front gone).
  sFrontsIdle.wait(theLock, [this] { return mCallsInFlight == 0; });
}

MSLScheduledRecording* MSLScheduledRecording::Enter(yrModule_t* aModule) {
  std::lock_guard<std::mutex> theLock(sFrontsLock);
  for (MSLScheduledRecording* theFront : sRunningFronts) {
    if (theFront->mModule == aModule && theFront->mfRunning) {
      ++theFront->mCallsInFlight;
      return theFront;
    }
  }
  return nullptr;
}

bool MSLScheduledRecording::EnterSelf() {
  std::lock_guard<std::mutex> theLock(sFrontsLock);
  if (!mfRunning) return false;
  ++mCallsInFlight;
  return true;
}

void MSLScheduledRecording::Leave() {
  {
    std::lock_guard<std::mutex> theLock(sFrontsLock);
    yrAssert(mCallsInFlight > 0);
    if (mCallsInFlight > 0) --mCallsInFlight;
  }
  sFrontsIdle.notify_all();
}

yrAsyncTaskManager* MSLScheduledRecording::GetAsyncTaskManager() const {
  yrAssert(mAsyncTaskManager != NULL);
  return mAsyncTaskManager;
}

bool MSLScheduledRecording::HandleAction(ILibWebServer_Session* aSession, const char* anAction,
                                         const UPnPArgValue* anArgs, int aCount) {
  if (mAsyncTaskManager == nullptr) return false;
  SRSTask* theTask = SRSTask::New(this, aSession, anAction, anArgs, aCount);
  if (theTask == nullptr) return false;
  HandleAsyncCommand(theTask);
  return true;
}

void MSLScheduledRecording::HandleAsyncCommand(SRSTask* aTask) {
  if (aTask == nullptr) return;
  if (!EnterSelf()) {
    mAsyncTaskManager->CannotPerformTask(aTask);
    return;
  }
  mAsyncTaskManager->AddTask(aTask);
  Leave();
}

void MSLScheduledRecording::ReportChange(const char* aChangeName, const char* anObjectID, unsigned aStateUpdateID) {
  if (!EnterSelf()) {
    yrLogDebug(kLogModule, "Scheduled recording: change report while not running: dropped\n");
    return;
  }
  if (mCDS != nullptr) mCDS->ReportSRSChange(aChangeName, anObjectID, aStateUpdateID);
  Leave();
}
