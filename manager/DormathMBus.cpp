/*
 * Joins one manager to the server over two channels: text commands on the message bus, and typed
 * requests and states on the service bus. Incoming commands pass through HandleMBusCommand, Apply,
 * Store and Report; values change under mValueLock, and waiters and the change callback are told
 * after it is released. Server states arrive under mStateLock and name the instance that AskServer
 * and SetFriendlyName address. Posted events are queued as ServerRequest objects, which reach the
 * bus through a shared link because they can outlive the manager. The constructor registers
 * everything before it starts an engine of its own, and Terminate stops callbacks before it clears
 * what they use.
 */
#include "DormathMBus.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "DormathProtocol.h"
#include "EventService.h"
#include "MediaServerService.h"
#include "yrClock.h"
#include "yrConfigConfig.h"
#include "yrLog.h"
#include "yrSBusManager.h"

namespace P = DormathProtocol;

namespace {

constexpr int kLogModule = 40;

// Own-engine end points alive in this process: a second one shares the first one's unique bus word.
std::atomic<int> sOwnEngines{0};

// The result of one service-bus request, shared by the caller and the callback: whichever ends last
// frees it, so a late answer never writes into a caller that has given up.
template <class Record>
struct SharedWait {
  std::mutex mLock;
  std::condition_variable mDone;
  bool mfDone = false;
  bool mfSucceeded = false;
  Record mResult;

  static void sOnAnswer(yrSBusManager*, const char*, bool afSucceeded, const char*, void* aUser,
                        const Record* aResult) {
    // aUser is a heap-allocated shared_ptr, the callback's own share of the record. It keeps the
    // record alive even when AskServer has timed out and dropped its share.
    std::shared_ptr<SharedWait>* theHeld = static_cast<std::shared_ptr<SharedWait>*>(aUser);
    {
      std::lock_guard<std::mutex> theLock((*theHeld)->mLock);
      (*theHeld)->mfSucceeded = afSucceeded && aResult != nullptr;
      // Copied, because the record has to be readable by the waiting thread after this callback
      // has returned.
      if (aResult != nullptr) (*theHeld)->mResult = *aResult;
      (*theHeld)->mfDone = true;
    }
    (*theHeld)->mDone.notify_all();
    // Has to come last and outside the lock: if the caller has already given up, this frees the
    // record together with its mutex.
    delete theHeld;
  }
  // 0 answered, 2 failed or no callback in time.
  int Wait() {
    std::unique_lock<std::mutex> theLock(mLock);
    // The predicate covers an answer that arrives before the wait begins, and wake-ups without an
    // answer.
    if (!mDone.wait_for(theLock, std::chrono::milliseconds(P::kServiceWaitMs), [this] { return mfDone; })) return 2;
    return mfSucceeded ? 0 : 2;
  }
};

}  // namespace

// --- ServerRequest ------------------------------------------------------------------------------------------

ServerRequest::ServerRequest(std::shared_ptr<DormathSBusLink> aLink, const char* aJSON, const char* anID)
    : mLink(std::move(aLink)), mRequestID(anID) {
  mRequest.LoadFromJSON(aJSON != nullptr ? aJSON : "");
  // The answer carries the same function name as the request; the code that handles the request
  // fills in the rest before Done().
  mResponse.SetFunctionName(mRequest.GetFunctionName().c_str());
}

void ServerRequest::Done() {
  if (IsRequest() && mLink) {
    // Held across the whole send, so Terminate cannot clear the manager in the middle of it. Once
    // the manager is cleared the answer is dropped silently, but the record still ends through
    // yrQuery::Done below.
    std::lock_guard<std::mutex> theLock(mLink->mLock);
    if (mLink->mManager != nullptr) {
      EventService_Result* theResult = New_EventService_Result();
      theResult->mJSONResult = mResponse.ToJSON();
      if (!EventService_requestevent_SinkResponse(mLink->mManager, mRequestID.c_str(), theResult))
        yrLogWarning(kLogModule, "ServerRequest: answer to '%s' not sent\n", mRequestID.c_str());
    }
  }
  // Ends the record itself, so nothing may touch its members after this call.
  yrQuery::Done();
}

// --- DormathMBus --------------------------------------------------------------------------------------------

namespace {

// Declared ahead because the constructor puts both addresses in its sink table, while the
// definitions stand further down with the other service-bus callbacks.
void sOnEvent(yrSBusManager*, const char*, const EventService_Event* anEvent, void* aUser);
void sOnRequestEvent(yrSBusManager*, const char*, const char* aRequestID, const EventService_Event* anEvent,
                     void* aUser);

}  // namespace

// The sinks reach the private queue through this.
struct DormathMBusSinks {
  static void Queue(DormathMBus* anEndPoint, const std::shared_ptr<DormathSBusLink>& aLink,
                    const EventService_Event* anEvent, const char* anID) {
    if (anEvent == nullptr) return;
    // Only the server posts to managers; anything else on the bus is not ours to answer.
    if (anEvent->mSenderID != P::kServerSenderID) {
      yrLogDebug(kLogModule, "DormathMBus: event from '%s' dropped\n", anEvent->mSenderID.c_str());
      return;
    }
    // An empty anID marks a plain event, which gets no answer; otherwise it is the id that Done()
    // answers to. The request holds the link and not the end point.
    anEndPoint->AddQuery(new ServerRequest(aLink, anEvent->mJSON.c_str(), anID));
  }
};

DormathMBus::DormathMBus(yrMultiMBusEngine* anEngine, DormathCallback aCallback, void* aUser, bool afSocketsReady)
    : mCallback(aCallback), mUser(aUser), mSBus(new yrSBusManager()), mLink(std::make_shared<DormathSBusLink>()) {
  // No engine given means this object creates, starts, terminates and deletes its own. A shared
  // engine is only used here; its owner does all of that.
  mfOwnsEngine = anEngine == nullptr;
  mEngine = mfOwnsEngine ? new yrMultiMBusEngine(false) : anEngine;
  SetMBusEngine(mEngine);
  // fetch_add returns the count before the addition: the first own engine sees 0 and stays quiet,
  // a second one sees 1 and warns. Managers on a shared engine are not counted, and the destructor
  // subtracts under the same condition.
  if (mfOwnsEngine && sOwnEngines.fetch_add(1) > 0)
    yrLogWarning(kLogModule,
                 "DormathMBus: a second manager with its own bus engine in this process: share one engine\n");

  mLink->mManager = mSBus.get();
  mSBus->SetRemoteStateCallback(&DormathMBus::sOnRemoteState, this);
  // Static, so the table still exists when the bus calls the sinks after the constructor has
  // returned.
  static const EventService_Sinks kSinks = {&sOnEvent, &sOnRequestEvent};
  if (!RegisterState_EventService(mSBus.get(), "", &kSinks, this))
    yrLogError(kLogModule, "DormathMBus: EventService not registered\n");
  MediaServerService_ListenTo(mSBus.get());
  if (!mSBus->AttachToEngine(mEngine)) yrLogError(kLogModule, "DormathMBus: service bus not attached\n");

  yrCString theBrand;
  yrConfigConfig::GetBrandInfo(theBrand, P::kBrandSection, P::kPathFile);
  // Both addresses must be set before RegisterMBus, since HandleMBusCommand compares every source
  // against them.
  mServerAddress.Format(P::kServerAddressFormat, theBrand.c_str());
  mManagerAddress.Format(P::kManagerAddressFormat, theBrand.c_str());
  yrCString theWords;
  theWords.Format("%s%s %s", mServerAddress.c_str(), P::kListenerSuffix, mManagerAddress.c_str());
  RegisterMBus(theWords.c_str(), true);

  if (!afSocketsReady) {
    // From here on commands, pings and requests return 1 without touching the bus. The object
    // stays usable, so callers see an error code and need no test for a half-built manager.
    mfSetupFailed = true;
    yrLogError(kLogModule, "DormathMBus: MultiMBusEngine setup error\n");
  } else if (mfOwnsEngine) {
    // Started only after the service bus is attached and the bus words are registered, so no end
    // point joins a running engine. With a shared engine the caller has to keep this order.
    if (mEngine->Setup() != 0 || mEngine->Go(3) != 0) {
      mfSetupFailed = true;
      yrLogError(kLogModule, "DormathMBus: MultiMBusEngine setup error\n");
    } else {
      SendPingCommand();
    }
  }
}

DormathMBus::~DormathMBus() {
  Terminate();
  // The service bus is attached to the engine, so it has to go before the engine is deleted below.
  mSBus.reset();
  // The base destructor would otherwise leave an engine deleted below.
  SetMBusEngine(nullptr);
  if (mfOwnsEngine) {
    delete mEngine;
    sOwnEngines.fetch_sub(1);
  }
  mEngine = nullptr;
}

void DormathMBus::Terminate() {
  // The exchange lets just one caller through, so an explicit Terminate followed by the destructor
  // does the work once.
  if (mfTerminated.exchange(true)) return;
  // No service-bus callback after this; a request answered later finds no manager.
  mSBus->Shutdown();
  {
    std::lock_guard<std::mutex> theLock(mLink->mLock);
    // Requests still held by the application share this link. Clearing the pointer under the lock
    // waits for a Done() that is sending, and later ones see null instead of a deleted manager.
    mLink->mManager = nullptr;
  }
  {
    yrMutexLocker theLock(mStateLock);
    yrSBusRecord_Delete(mServerState);
    mServerState = nullptr;
  }
  // Takes the table lock: no command is being handed to this end point once it returns.
  UnregisterMBus();
  if (mfOwnsEngine) mEngine->Terminate();
  Stop();
}

bool DormathMBus::IsOnEngineThread() const { return mEngine != nullptr && mEngine->IsEngineThread(); }

bool DormathMBus::RefuseWaitOnEngineThread(const char* aWhat) const {
  // Replies and pongs are handled on the bus thread, so a wait there could not be ended by what it
  // waits for. Each waiting method tests this before it blocks.
  if (!IsOnEngineThread()) return false;
  yrLogError(kLogModule, "DormathMBus: %s called on the bus thread (from a change callback): not waiting\n", aWhat);
  return true;
}

void DormathMBus::SetClockForTest(uint64_t (*aNowMs)(void*), void* aContext) {
  // The same lock under which SendPingCommand reads the clock, so function and context are never
  // seen half changed. NowMs takes no lock itself and relies on its caller.
  yrMutexLocker theLock(mValueLock);
  mTestClock = aNowMs;
  mTestClockContext = aContext;
}

uint64_t DormathMBus::NowMs() { return mTestClock != nullptr ? mTestClock(mTestClockContext) : yrClock_GetMonotonicMs(); }

int DormathMBus::SendCommand(const char* aName, const char* anArgs) {
  if (mfSetupFailed || mfTerminated) return 1;
  // 0 says that the bus took the command, not that a server received it. Null arguments are sent
  // as empty text.
  return SendMBusCommand(mServerAddress.c_str(), aName, anArgs != nullptr ? anArgs : "") ? 0 : 1;
}

int DormathMBus::SendPingCommand() {
  if (mfSetupFailed || mfTerminated) return 1;
  bool fLost = false;
  {
    yrMutexLocker theLock(mValueLock);
    const uint64_t theNow = NowMs();
    // Only the first unanswered ping sets the deadline. Pings repeated before it leave it alone;
    // if each one moved it, a caller polling faster than P::kPingLossMs would never notice a dead
    // server.
    if (!mfPingOutstanding) {
      mPingDeadlineMs = theNow + P::kPingLossMs;
    } else if (theNow > mPingDeadlineMs) {
      fLost = true;
      // A new period starts with the loss, so continued silence is handled once a period and not
      // on every ping. The loss is noticed only when somebody pings, as no timer runs here.
      mPingDeadlineMs = theNow + P::kPingLossMs;
    }
    mfPingOutstanding = true;
  }
  // Handled as the server's goodbye, outside the lock: the owner's callback must not run under it.
  if (fLost) Apply(P::kBye, "", false);
  return SendCommand(P::kPing, "");
}

void DormathMBus::ExpirePing() {
  // Gives up on the ping before its deadline, for a caller whose own wait has ended. The test
  // skips the goodbye if the answer came in meanwhile. The ping stays outstanding, since Apply is
  // told not to clear it.
  if (IsPingOutstanding()) Apply(P::kBye, "", false);
}

bool DormathMBus::IsPingOutstanding() {
  yrMutexLocker theLock(mValueLock);
  return mfPingOutstanding;
}

bool DormathMBus::WaitPingAnswer(unsigned ams) {
  if (RefuseWaitOnEngineThread("WaitStatus")) return false;
  std::unique_lock<std::mutex> theLock(mWaitLock);
  // The predicate takes mValueLock while mWaitLock is held. The order is therefore wait lock
  // first, value lock second, and nobody may take mWaitLock while holding mValueLock. Returns true
  // at once when no ping is outstanding.
  return mValueArrived.wait_for(theLock, std::chrono::milliseconds(ams), [this] { return !IsPingOutstanding(); });
}

bool DormathMBus::GetValue(const char* aKey, yrCString& aValue) {
  if (aKey == nullptr) return false;
  yrMutexLocker theLock(mValueLock);
  auto theFound = mValues.find(aKey);
  if (theFound == mValues.end()) return false;
  // Copied under the lock, because the bus thread may replace the stored text at any moment.
  // aValue is left alone when the key has no value.
  aValue = theFound->second.c_str();
  return true;
}

int DormathMBus::WaitResponse(const char* aRequest, const char* aReply, unsigned ams, yrCString& anOut,
                              const char* anArgs) {
  if (RefuseWaitOnEngineThread(aRequest)) return 2;
  // One question at a time: a second caller asking for the same key would erase the reply the
  // first one is about to read. The time spent waiting for this lock does not count towards ams.
  std::lock_guard<std::mutex> theOne(mResponseLock);
  {
    yrMutexLocker theLock(mValueLock);
    // Removes the old value before sending, so that only a value arriving from now on can end the
    // wait; erasing after the send could lose a fast reply. The key has no value until the reply
    // comes, and Store then reports it as a change even if the text is the same as before.
    mValues.erase(aReply);
  }
  const int theSent = SendCommand(aRequest, anArgs);
  if (theSent != 0) return theSent;
  std::unique_lock<std::mutex> theLock(mWaitLock);
  // The predicate fills anOut itself. Any message from the server with this key ends the wait,
  // whether it answers this request or was sent by itself.
  if (!mValueArrived.wait_for(theLock, std::chrono::milliseconds(ams), [&] { return GetValue(aReply, anOut); }))
    return 2;
  return 0;
}

ServerRequest* DormathMBus::WaitServerRequest(int ams) {
  // On the bus thread a positive wait becomes a plain look into the queue, so a request that is
  // already there can still be fetched from a callback.
  if (ams > 0 && RefuseWaitOnEngineThread("WaitServerRequest")) ams = 0;
  if (!WaitForQuery(ams)) return nullptr;
  // The cast is right as long as DormathMBusSinks::Queue adds nothing but ServerRequest objects.
  return static_cast<ServerRequest*>(GetQuery());
}

void DormathMBus::HandleMBusCommand(const char* aSource, const char* aCommand, const char* anArgs, const char*) {
  if (aSource == nullptr || aCommand == nullptr) return;
  // Only the server speaks; another manager's copy of its own traffic (same words) is not news.
  if (!yrMBusEngine::MatchAddress(aSource, mServerAddress.c_str()) ||
      yrMBusEngine::MatchAddress(aSource, mManagerAddress.c_str()))
    return;
  // Passes true because this really came from the server and so may answer a ping; the goodbyes
  // made up for lost pings pass false.
  Apply(aCommand, anArgs != nullptr ? anArgs : "", true);
}

void DormathMBus::Store(const char* aKey, const std::string& aValue, Changes& aChanges) {
  auto theFound = mValues.find(aKey);
  // Called with mValueLock held. An equal value adds nothing to the changes, so repeated pongs
  // store "running" without calling the owner again.
  if (theFound != mValues.end() && theFound->second == aValue) return;
  mValues[aKey] = aValue;
  aChanges.emplace_back(aKey, aValue);
}

void DormathMBus::Apply(const char* aCommand, const char* anArgs, bool afClearsPing) {
  static constexpr const char* kStoredAsIs[] = {P::kScanInterval, P::kPinCode, P::kSharedFolderList, P::kUpdating,
                                                P::kMediaType};
  Changes theChanges;
  {
    yrMutexLocker theLock(mValueLock);
    const bool fAlive = strcmp(aCommand, P::kPong) == 0 || strcmp(aCommand, P::kHello) == 0 ||
                        strcmp(aCommand, P::kAppStarted) == 0;
    const bool fStopped = strcmp(aCommand, P::kAppStopped) == 0;
    const bool fBye = strcmp(aCommand, P::kBye) == 0;
    // Any word about the server's life answers the ping, including that it has stopped. Plain
    // values such as the scan interval do not.
    if ((fAlive || fStopped || fBye) && afClearsPing) mfPingOutstanding = false;
    if (fAlive) {
      Store(P::kStatus, P::kStatusRunning, theChanges);
    } else if (fBye) {
      Store(P::kStatus, P::kStatusStopped, theChanges);
    } else if (fStopped) {
      long theError = 0;
      const char* theComma = strchr(anArgs, ',');
      // The number after the first comma is the error code: "x,12" gives 12 and the error form of
      // the status, while "x,0" or a text without a comma gives 0 and a normal stop.
      if (theComma != nullptr) theError = strtol(theComma + 1, nullptr, 10);
      if (theError != 0) {
        yrCString theStatus;
        theStatus.Format(P::kStatusErrorFormat, theError);
        Store(P::kStatus, theStatus.c_str(), theChanges);
      } else {
        Store(P::kUpdating, P::kUpdatingStop, theChanges);
        Store(P::kStatus, P::kStatusStopped, theChanges);
      }
    } else {
      // For these the command name is also the key, and the argument is stored unparsed. Commands
      // that match nothing here change no value.
      for (const char* theKey : kStoredAsIs)
        if (strcmp(aCommand, theKey) == 0) Store(theKey, anArgs, theChanges);
    }
  }
  // Called even without changes: a pong while the status is already "running" changes no value,
  // but it clears the ping that WaitPingAnswer waits for. mValueLock is released by now, as the
  // lock order requires.
  Report(theChanges);
}

void DormathMBus::Report(const Changes& aChanges) {
  {
    // Waiters check under this lock: taking it once orders the notification after their check.
    std::lock_guard<std::mutex> theLock(mWaitLock);
  }
  mValueArrived.notify_all();
  if (mCallback == nullptr) return;
  // Runs with none of this class's value or wait locks held, so the callback may read values. It
  // runs on the thread that called Apply: the bus thread for messages, the pinging thread for a
  // lost ping.
  for (const auto& theChange : aChanges) mCallback(mUser, theChange.first.c_str(), theChange.second.c_str());
}

// --- service bus --------------------------------------------------------------------------------------------

namespace {

void sOnEvent(yrSBusManager*, const char*, const EventService_Event* anEvent, void* aUser) {
  DormathMBus* theSelf = static_cast<DormathMBus*>(aUser);
  DormathMBusSinks::Queue(theSelf, theSelf->GetLink(), anEvent, "");
}

void sOnRequestEvent(yrSBusManager*, const char*, const char* aRequestID, const EventService_Event* anEvent,
                     void* aUser) {
  DormathMBus* theSelf = static_cast<DormathMBus*>(aUser);
  // Without an id no answer could be addressed, so such a request is not queued.
  if (aRequestID == nullptr || aRequestID[0] == '\0') return;
  DormathMBusSinks::Queue(theSelf, theSelf->GetLink(), anEvent, aRequestID);
}

}  // namespace

void DormathMBus::sOnRemoteState(yrSBusManager* aManager, const char* aState, bool afAdded, void* aUser) {
  DormathMBus* theSelf = static_cast<DormathMBus*>(aUser);
  if (aState == nullptr) return;
  // State names are the service name, "$" and the instance: with service name N, "N$abc" gives the
  // instance "abc". The "$" in the prefix keeps out services whose names merely begin with N.
  const std::string thePrefix = std::string(kMediaServerService_Name) + "$";
  if (strncmp(aState, thePrefix.c_str(), thePrefix.size()) != 0) return;
  const std::string theInstance = aState + thePrefix.size();
  yrMutexLocker theLock(theSelf->mStateLock);
  auto theFollowed = std::find(theSelf->mFollowed.begin(), theSelf->mFollowed.end(), theInstance);
  if (afAdded) {
    // An instance announced twice is followed once. A failed registration is not remembered, so
    // the next announcement tries again.
    if (theFollowed == theSelf->mFollowed.end() &&
        MediaServerService_RegisterToStateChange(aManager, theInstance.c_str(), &DormathMBus::sOnServerState, theSelf))
      theSelf->mFollowed.push_back(theInstance);
    return;
  }
  if (theFollowed != theSelf->mFollowed.end()) {
    MediaServerService_UnregisterToStateChange(aManager, theInstance.c_str(), &DormathMBus::sOnServerState);
    theSelf->mFollowed.erase(theFollowed);
  }
  // The stored state goes only if it came from the instance that left; the state of another server
  // stays in use.
  if (theSelf->mServerState != nullptr && theSelf->mServerInstance == theInstance) {
    yrSBusRecord_Delete(theSelf->mServerState);
    theSelf->mServerState = nullptr;
  }
}

void DormathMBus::sOnServerState(yrSBusManager*, const char* anInstance, const MediaServerService* aState,
                                 void* aUser) {
  DormathMBus* theSelf = static_cast<DormathMBus*>(aUser);
  if (aState == nullptr) return;
  // Cloned before the lock is taken, to keep the lock short; the clone belongs to this object.
  // With several servers the last one to report replaces the others, and later requests go to it.
  MediaServerService* theClone = static_cast<MediaServerService*>(yrSBusRecord_Clone(aState));
  yrMutexLocker theLock(theSelf->mStateLock);
  yrSBusRecord_Delete(theSelf->mServerState);
  theSelf->mServerState = theClone;
  theSelf->mServerInstance = anInstance != nullptr ? anInstance : "";
}

bool DormathMBus::HasServerState() {
  yrMutexLocker theLock(mStateLock);
  return mServerState != nullptr;
}

int DormathMBus::SetFriendlyName(const char* aName) {
  if (aName == nullptr || aName[0] == '\0') return 3;
  if (mfSetupFailed) return 1;
  std::string theInstance;
  {
    yrMutexLocker theLock(mStateLock);
    if (mServerState == nullptr) return 1;
    // The instance is copied so that the lock is free before the bus is called. After Terminate
    // there is no server state, so the call ends with 1 above.
    theInstance = mServerInstance;
  }
  return MediaServerService_setfriendlyname(mSBus.get(), theInstance.c_str(), aName) ? 0 : 1;
}

yrCString DormathMBus::GetFriendlyName() {
  yrMutexLocker theLock(mStateLock);
  return mServerState != nullptr ? mServerState->mFriendlyNameUnresolved : yrCString();
}

template <class Record, class Send>
int DormathMBus::AskServer(const char* aWhat, Send aSend, Record& aResult) {
  // Common path of the typed requests: pick the server instance, send through aSend, wait, copy
  // the result out. aResult is written only when 0 is returned; 1 means no server or not sent, 2 a
  // failed or late answer.
  if (mfSetupFailed) return 1;
  if (RefuseWaitOnEngineThread(aWhat)) return 2;
  std::string theInstance;
  {
    yrMutexLocker theLock(mStateLock);
    if (mServerState == nullptr) return 1;
    theInstance = mServerInstance;
  }
  typedef SharedWait<Record> Wait;
  std::shared_ptr<Wait> theWait = std::make_shared<Wait>();
  // A second share, handed to the callback. When the send is accepted sOnAnswer deletes it; when
  // it is refused the code below must, as no callback will.
  std::shared_ptr<Wait>* theHeld = new std::shared_ptr<Wait>(theWait);
  char* theID = aSend(mSBus.get(), theInstance.c_str(), P::kServiceTimeOutMs, &Wait::sOnAnswer, theHeld);
  if (theID == nullptr) {
    delete theHeld;
    return 1;
  }
  free(theID);
  const int theResult = theWait->Wait();
  if (theResult != 0) return theResult;
  std::lock_guard<std::mutex> theLock(theWait->mLock);
  aResult = theWait->mResult;
  return 0;
}

int DormathMBus::GetInactivityDuration(unsigned* aSeconds) {
  MediaServer_InactivityDuration theDuration;
  const int theResult = AskServer("GetInactivityDuration", &MediaServerService_GetInactivityDuration, theDuration);
  if (theResult != 0) return theResult;
  if (aSeconds != nullptr) *aSeconds = theDuration.mSeconds;
  return 0;
}

int DormathMBus::GetSharedMediaCount(const char* aPath, unsigned* anAudio, unsigned* aVideo, unsigned* aPicture,
                                     unsigned* aPlaylist) {
  // Null and empty both ask for the whole database.
  const char* thePath = aPath != nullptr ? aPath : "";
  MediaServer_SharedMediaCountInformation theCounts;
  const int theResult = AskServer(
      "GetSharedMediaCount",
      [thePath](yrSBusManager* aBus, const char* anInstance, uint32_t aTimeOut,
          MediaServerService_SharedMediaCountCallback aCallback, void* aUser) {
        return MediaServerService_GetSharedMediaCount(aBus, anInstance, thePath, aTimeOut, aCallback, aUser);
      },
      theCounts);
  if (theResult != 0) return theResult;
  // The request itself succeeded, but the server knows no such folder. The caller's counts stay
  // untouched, so this is not mistaken for a folder with zero files.
  if (!theCounts.mfValid) return 3;
  if (anAudio != nullptr) *anAudio = theCounts.mAudioMediaCount;
  if (aVideo != nullptr) *aVideo = theCounts.mVideoMediaCount;
  if (aPicture != nullptr) *aPicture = theCounts.mPictureMediaCount;
  if (aPlaylist != nullptr) *aPlaylist = theCounts.mPlaylistCount;
  return 0;
}
