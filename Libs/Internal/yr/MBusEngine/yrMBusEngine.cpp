#include "yrMBusEngine.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "yrClock.h"
#include "yrLog.h"
#include "yrMBus.h"
#include "yrMBusAddress.h"

namespace {

constexpr int kLogModule = 12;
constexpr uint32_t kInfinite = 0xFFFFFFFFu;
// The engine whose thread this is: tells Terminate that it was called from one of its own handlers.
thread_local const void* sEngineOfThisThread = nullptr;

char* CopyText(const char* aText) { return aText != nullptr ? strdup(aText) : nullptr; }

}  // namespace

yrMBusQuery::yrMBusQuery(const char* aDest, const char* aCommand, const char* aData, bool afReliable)
    : mDest(aDest != nullptr ? aDest : ""),
      mCommand(aCommand != nullptr ? aCommand : ""),
      mData(aData != nullptr ? aData : ""),
      mfReliable(afReliable) {
  yrAssert((aDest != NULL) && (aCommand != NULL));
}

yrMBusEngine::yrMBusEngine(const char* anMBusAddress, bool afBroadcast)
    : yrStoppableThread("yrMBusEngine"), mMBusAddress(CopyText(anMBusAddress)), mfBroadcast(afBroadcast) {}

yrMBusEngine::yrMBusEngine(bool afBroadcast) : yrStoppableThread("yrMBusEngine"), mfBroadcast(afBroadcast) {}

yrMBusEngine::~yrMBusEngine() {
  mfDestroying.store(true);
  Terminate();
  free(mMBusAddress);
  mMBusAddress = nullptr;
}

void yrMBusEngine::SetMBusAddress(const char* anMBusAddress) {
  yrAssert(mMBusAddress == NULL);
  if (mMBusAddress != nullptr || anMBusAddress == nullptr) return;
  mMBusAddress = CopyText(anMBusAddress);
}

int yrMBusEngine::Setup() {
  yrAssert(mMBusAddress != NULL);
  yrAssert(mMBus == NULL);
  if (mMBusAddress == nullptr || mMBus != nullptr) return -2;
  // The loop-back interface keeps the bus on this machine; the library's own choice reaches the local link.
  mMBus = yrMBus_New(sOnCommand, sOnError, mMBusAddress, this, mfBroadcast ? "" : "127.0.0.1",
                     kyrMBusEngine_Group, kyrMBusEngine_Port);
  if (mMBus == nullptr) return -2;
  if (mfReportAdminCommand.load()) yrMBus_SetReportAdminCommand(mMBus, true);
  if (mTestClock != nullptr) yrMBus_SetClockForTest(mMBus, mTestClock, mTestClockContext);
  int theResult = 0;
  if (mSelect.Setup() != 0)
    theResult = -3;
  else if (ThreadCreate() != 0)
    theResult = -1;
  if (theResult != 0) {
    yrMBus_Delete(mMBus);
    mMBus = nullptr;
    return theResult;
  }
  mOwnAddress = yrMBus_GetAddress(mMBus);
  return 0;
}

bool yrMBusEngine::IsEngineThread() const { return sEngineOfThisThread == this; }

int yrMBusEngine::Go(int aPriority) {
  if (mMBus == nullptr) return -1;
  return yrStoppableThread::Go(aPriority);
}

void yrMBusEngine::Terminate() {
  ThreadCancel();
  mSelect.Signal();
  // On the engine thread itself the stop is only asked: the loop ends after this turn.
  if (sEngineOfThisThread == this) return;
  ThreadWaitTerminate();
  // Commands that came after the thread had ended (or for a thread never started) are not sent.
  DropQueries();
  Stop();
  yrMBus_Delete(mMBus);
  mMBus = nullptr;
}

bool yrMBusEngine::SendCommand(const char* aDest, const char* aCommand, const char* aData, bool afReliable) {
  if (aDest == nullptr || aCommand == nullptr) {
    yrAssert((aDest != NULL) && (aCommand != NULL));
    return false;
  }
  if (IsStopped()) {
    yrLogWarning(kLogModule, "MBus engine stopped: command '%s' not sent\n", aCommand);
    return false;
  }
  if (GetQueryCount() >= kyrMBusEngine_MaxPendingCommands) {
    yrLogWarning(kLogModule, "MBus engine queue full: command '%s' not sent\n", aCommand);
    return false;
  }
  AddQuery(new yrMBusQuery(aDest, aCommand, aData, afReliable));
  return true;
}

void yrMBusEngine::HandleCommandReceived(const char* aSource, const char* aCommand, const char* anArgs,
                                         const char* aDest) {
  (void)aDest;
  HandleCommandReceived(aSource, aCommand, anArgs);
}

void yrMBusEngine::HandleCommandReceived(const char* aSource, const char* aCommand, const char* anArgs) {
  (void)aSource;
  (void)aCommand;
  (void)anArgs;
}

void yrMBusEngine::HandleError(int aSeqNum, int anErrorCode) {
  (void)aSeqNum;
  (void)anErrorCode;
}

unsigned yrMBusEngine::Idle() { return kInfinite; }

void yrMBusEngine::SignalQueryToProcess() {
  if (!TestExit()) mSelect.Signal();
}

void yrMBusEngine::SetReportAdminCommand(bool afReport) {
  // The connection belongs to the engine thread: it takes the new value on its next turn.
  mfReportAdminCommand.store(afReport);
  mSelect.Signal();
}

bool yrMBusEngine::MatchAddress(const char* aSourceAddress, const char* anAddressToSearch) {
  if (aSourceAddress == nullptr || anAddressToSearch == nullptr) return false;
  std::string theSource(aSourceAddress);
  if (theSource.size() >= 2 && theSource.front() == '(' && theSource.back() == ')')
    theSource = theSource.substr(1, theSource.size() - 2);
  return yrMBusAddress_Match(theSource.c_str(), anAddressToSearch);
}

void yrMBusEngine::sOnCommand(void* aUserData, const char* aSource, const char* aCommand, const char* anArgs,
                              const char* aDest) {
  yrMBusEngine* theEngine = static_cast<yrMBusEngine*>(aUserData);
  // A subclass that did not terminate in its own destructor is already gone: hand nothing on.
  if (theEngine->mfDestroying.load()) return;
  theEngine->HandleCommandReceived(aSource, aCommand, anArgs, aDest);
}

void yrMBusEngine::sOnError(void* aUserData, int aSeq, int anError) {
  yrMBusEngine* theEngine = static_cast<yrMBusEngine*>(aUserData);
  if (theEngine->mfDestroying.load()) return;
  theEngine->HandleError(aSeq, anError);
}

bool yrMBusEngine::DrainQueries(size_t& aBacklog, bool afAll) {
  bool fQueued = false;
  while (afAll || aBacklog < kyrMBusEngine_MaxConnectionBacklog) {
    yrQuery* theQuery = GetQuery();
    if (theQuery == nullptr) break;
    yrMBusQuery* theCommand = static_cast<yrMBusQuery*>(theQuery);
    if (yrMBus_QueueMessage(mMBus, theCommand->mDest.c_str(), theCommand->mCommand.c_str(),
                            theCommand->mData.c_str(), theCommand->mfReliable) != 0) {
      theCommand->SetExecuted();
      fQueued = true;
      aBacklog++;
    }
    theQuery->Done();
  }
  return fQueued;
}

void yrMBusEngine::DropQueries() {
  while (yrQuery* theQuery = GetQuery()) {
    yrLogWarning(kLogModule, "MBus engine ended: command '%s' not sent\n",
                 static_cast<yrMBusQuery*>(theQuery)->mCommand.c_str());
    theQuery->Done();
  }
}

void yrMBusEngine::OnRun() {
  sEngineOfThisThread = this;
  yrMBus_HeartBeat(mMBus, 0);
  const int theSocket = yrMBus_GetSocket(mMBus);
  uint64_t theSendAt = yrClock_GetMonotonicMs();
  // Set between Setup and Go, the choice has not reached the connection yet: apply it here.
  bool fReportAdmin = mfReportAdminCommand.load();
  yrMBus_SetReportAdminCommand(mMBus, fReportAdmin);
  bool fReceived = false;
  // Commands handed to the connection since it last had everything sent: bounds its queue, the rest
  // waits in the query queue (itself bounded by SendCommand).
  size_t theBacklog = 0;

  while (!TestExit() || GetQueryCount() > 0) {
    const bool fStopping = TestExit();
    if (mfReportAdminCommand.load() != fReportAdmin) {
      fReportAdmin = !fReportAdmin;
      yrMBus_SetReportAdminCommand(mMBus, fReportAdmin);
    }
    const uint32_t theIdle = Idle();
    const bool fQueued = DrainQueries(theBacklog, fStopping);

    // A reliable message with no acknowledgement would hold back every later one: retransmit it, and
    // give it up after the library's limit.
    if (yrMBus_WaitingAck(mMBus)) yrMBus_Retransmit(mMBus);

    uint64_t theNow = yrClock_GetMonotonicMs();
    uint32_t theSendWait = kInfinite;
    if (!yrMBus_IsAllSent(mMBus) && !yrMBus_WaitingAck(mMBus)) {
      if (fQueued || fReceived || theNow >= theSendAt) {
        const bool fMore = yrMBus_Send(mMBus);
        theSendAt = theNow + (fMore ? kyrMBusEngine_SendPacingMs : 0);
      }
      if (!yrMBus_IsAllSent(mMBus) && !yrMBus_WaitingAck(mMBus))
        theSendWait = theSendAt > theNow ? static_cast<uint32_t>(theSendAt - theNow) : 0;
    }
    if (yrMBus_IsAllSent(mMBus)) theBacklog = 0;

    uint32_t theHeartBeatWait = kInfinite;
    const unsigned theInterval = mInterval.load();
    if (theInterval != 0)
      theHeartBeatWait = static_cast<uint32_t>(std::min<uint64_t>(yrMBus_HeartBeat(mMBus, theInterval) * 1000ull,
                                                                   kInfinite - 1));
    uint32_t theWait = std::min({theHeartBeatWait, theIdle, theSendWait});
    if (yrMBus_WaitingAck(mMBus)) theWait = std::min<uint32_t>(theWait, kyrMBusEngine_AckCheckMs);
    // Commands still queued (the backlog was full) are taken again once something was sent.
    if (GetQueryCount() > 0 && theBacklog < kyrMBusEngine_MaxConnectionBacklog) theWait = 0;
    if (fStopping) theWait = 0;

    fd_set theRead, theWrite, theExcept;
    FD_ZERO(&theRead);
    FD_ZERO(&theWrite);
    FD_ZERO(&theExcept);
    if (theSocket >= 0 && theSocket < FD_SETSIZE) FD_SET(theSocket, &theRead);
    const int theReady = mSelect.Wait(&theRead, &theWrite, &theExcept, theWait);
    fReceived = false;
    if (theReady > 0 && theSocket >= 0 && FD_ISSET(theSocket, &theRead)) {
      fReceived = yrMBus_Receive(mMBus);
    } else if (theReady < 0) {
      // Never spin on a broken wait.
      yrLogError(kLogModule, "MBus engine: wait failed\n");
      yrClock_SleepMs(kyrMBusEngine_SendPacingMs);
    }
  }
  yrMBus_Flush(mMBus, kyrMBusEngine_FinalFlushMs);
  Stop();
}
