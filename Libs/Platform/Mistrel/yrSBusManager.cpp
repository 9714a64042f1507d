// The service-bus manager: local states with their sinks, remote owners with their leases, pending
// requests with their time-outs, all driven by one end point on a multi-engine.
#include "yrSBusManager.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "yrClock.h"
#include "yrConfigConfig.h"
#include "yrLog.h"
#include "yrMultiMBusEngine.h"
#include "yrMutex.h"
#include "yrSBusWire.h"

#define kSBusLogModule 10

using namespace yrSBusWire;

namespace {

// What Turn returns when nothing is scheduled; a real wait is capped one below it, so the two
// cannot be confused.
constexpr unsigned kInfinite = 0xFFFFFFFFu;
// Remote owners remembered at most; a flood of invented owners must not grow memory without end.
constexpr size_t kMaxRemoteOwners = 4096;

// Request ids are unique in the process, so managers sharing one engine never take each other's answers.
std::atomic<uint64_t> sRequestCounter{0};

uint64_t DefaultClock(void*) { return yrClock_GetMonotonicMs(); }

// The first word of a bus address, given with or without its parentheses.
std::string FirstWord(const char* anAddress) {
  if (anAddress == nullptr) return std::string();
  // Skips leading blanks and parentheses, then stops at a blank, a closing parenthesis or the end:
  // "(id:a P:sbus)" gives "id:a", "()" gives an empty string.
  const char* p = anAddress;
  while (*p == ' ' || *p == '(') ++p;
  const char* theStart = p;
  while (*p != '\0' && *p != ' ' && *p != ')') ++p;
  return std::string(theStart, static_cast<size_t>(p - theStart));
}

struct RecordDeleter {
  void operator()(yrSBusRecord* aRecord) const { yrSBusRecord_Delete(aRecord); }
};
typedef std::unique_ptr<yrSBusRecord, RecordDeleter> RecordPtr;

}  // namespace

// Holds the tables and does the work for both sides: callers' threads come in through
// yrSBusManager, the engine thread through EndPoint. mLock guards the tables. Handlers copy what a
// user callback needs, release mLock and then call, because the callback may enter the manager
// again. Where a state's own mutex and mLock are held together, the state's mutex is taken first.
struct yrSBusManagerImpl {
  struct LocalState {
    std::string mService, mInstance;
    const yrSBusTemplate* mTemplate = nullptr;
    std::vector<std::string> mOperations;  // the sinks' operation names, owned
    // Each mOperation here points into mOperations, so that vector must not change once the sinks
    // are built.
    std::vector<yrSBusSink> mSinks;
    void* mUserData = nullptr;
    yrMutex mMutex;  // held from Lock to Unlock
    RecordPtr mRecord;
    // Grows by one when Unlock finds a changed encoding; receivers compare it to tell a change
    // from a keep-alive.
    uint32_t mVersion = 1;
    std::string mEncoded;  // the record as last unlocked: what announcements carry
  };
  // One remote connection that announces an instance, known by the first word of its address. An
  // sbus.state from it renews mLastSeenMs, and Turn drops it once its lease has run out.
  struct Owner {
    std::string mUnique;
    uint64_t mLastSeenMs;
    uint32_t mVersion;
  };
  // One instance as seen from here. Several owners may announce it, yet it has a single state: the
  // last differing one received. The entry goes away with its last owner.
  struct RemoteInstance {
    std::string mService, mInstance;
    std::vector<Owner> mOwners;
    // Shared, so that a callback running without mLock keeps its record alive even when the entry
    // is replaced or erased.
    std::shared_ptr<yrSBusRecord> mState;
    std::string mEncoded;
    bool mfAnnounced = false;  // "added" was reported
  };
  // A request waiting for its answer. Whoever takes the entry out of mPending under mLock
  // (OnResponse, Turn or Shutdown) makes the call, which is what keeps the callback to one run.
  struct Pending {
    std::string mInstance;
    yrSBusRequestCallback mCallback;
    void* mUserData;
    // Absolute time on mClock, not a duration.
    uint64_t mDeadlineMs;
  };
  // Registering the same follower twice gives two entries and two calls per change.
  struct Follower {
    std::string mService, mInstance;
    yrSBusStateChangeCallback mCallback;
    void* mUserData;
  };

  // Brings the engine thread into the manager: incoming commands go to Receive, loop turns to
  // Turn.
  class EndPoint : public yrMBusEndPoint {
  public:
    EndPoint(yrMultiMBusEngine* anEngine, yrSBusManagerImpl* anImpl) : yrMBusEndPoint(anEngine), mImpl(anImpl) {}
    // Unregisters here, while the overrides and mImpl can still be used, rather than leaving it to
    // the base class.
    ~EndPoint() override { UnregisterMBus(); }
    using yrMBusEndPoint::HandleMBusCommand;
    void HandleMBusCommand(const char* aSource, const char* aCommand, const char* anArgs, const char*) override {
      mImpl->Receive(aSource, aCommand, anArgs);
    }
    // The result is the number of milliseconds until Turn has something to do again.
    unsigned Idle() override { return mImpl->Turn(); }

  private:
    yrSBusManagerImpl* mImpl;
  };

  explicit yrSBusManagerImpl(yrSBusManager* anOwner) : mOwner(anOwner) {}

  yrSBusManager* mOwner;
  yrMutex mLock;
  uint64_t (*mClock)(void*) = DefaultClock;
  void* mClockContext = nullptr;
  std::vector<const yrSBusTemplate*> mTemplates;
  yrSBusRemoteStateCallback mRemoteCallback = nullptr;
  void* mRemoteUserData = nullptr;
  yrMultiMBusEngine* mEngine = nullptr;
  std::unique_ptr<EndPoint> mEndPoint;
  std::string mWord;  // "P:sbus"
  std::string mDest;  // "(P:sbus)"
  std::string mOwnUnique;
  bool mfAttached = false;
  bool mfShutdown = false;
  bool mfAnnounced = false;  // the first engine turn has announced the local states
  uint64_t mNextKeepAliveMs = 0;
  std::vector<std::unique_ptr<LocalState>> mStates;
  std::vector<std::string> mListened;
  std::map<std::string, RemoteInstance> mRemote;  // by "Service$instance"
  // The sum of all mOwners sizes, kept so that the limit needs no scan. An owner added or erased
  // must change it too.
  size_t mRemoteOwnerCount = 0;
  std::map<std::string, Pending> mPending;  // by request id
  std::vector<Follower> mFollowers;

  uint64_t Now() { return mClock(mClockContext); }

  const yrSBusTemplate* FindTemplate(const std::string& aName) {
    for (const yrSBusTemplate* theTemplate : mTemplates)
      if (aName == theTemplate->mName) return theTemplate;
    return nullptr;
  }
  // Keeps the pointer, not a copy, so a template must outlive the manager. The first one
  // registered under a name stays; later ones of that name are ignored.
  void AddTemplate(const yrSBusTemplate* aTemplate) {
    if (aTemplate == nullptr || aTemplate->mName == nullptr || FindTemplate(aTemplate->mName) != nullptr) return;
    mTemplates.push_back(aTemplate);
  }
  // Under mLock. The pointer found stays good afterwards: states are held by unique_ptr and are
  // not removed while the manager lives.
  LocalState* FindState(const std::string& aService, const std::string& anInstance) {
    for (auto& theState : mStates)
      if (theState->mService == aService && theState->mInstance == anInstance) return theState.get();
    return nullptr;
  }
  bool IsListened(const std::string& aService) {
    return std::find(mListened.begin(), mListened.end(), aService) != mListened.end();
  }
  // Under mLock. Empty until the engine has its address.
  const std::string& OwnUnique() {
    if (mOwnUnique.empty() && mEngine != nullptr) mOwnUnique = FirstWord(mEngine->GetAddress().c_str());
    return mOwnUnique;
  }

  // Under mLock (the engine's queue is its own; no user code runs).
  bool Send(const std::string& aDest, const char* aCommand, const std::string& anArgs) {
    // The limit covers the command, one blank and the arguments: "sbus.state" takes 10 + 1 bytes,
    // which leaves kyrSBus_MaxCommandBytes - 11 for the arguments.
    if (strlen(aCommand) + 1 + anArgs.size() > kyrSBus_MaxCommandBytes) {
      yrLogWarning(kSBusLogModule, "Service bus: %s of %u bytes not sent (too large)\n", aCommand,
                   static_cast<unsigned>(anArgs.size()));
      return false;
    }
    if (!mfAttached || mEndPoint == nullptr) return false;
    return mEndPoint->SendMBusCommand(aDest.c_str(), aCommand, anArgs.c_str());
  }
  // The record comes last because it may span several tokens; OnState reads service, instance and
  // version from tokens 0 to 2 and the record from token 3 on.
  std::string StateArgs(const LocalState& aState) {
    return aState.mService + " " + Quote(aState.mInstance.c_str()) + " " + std::to_string(aState.mVersion) + " " +
           aState.mEncoded;
  }
  // The result is dropped on purpose of the protocol: the next keep-alive sends the state again.
  void SendState(const LocalState& aState) { Send(mDest, "sbus.state", StateArgs(aState)); }
  // Under mLock. Sends the full states, so one message both renews the lease at the receivers and
  // repairs a change they missed.
  void Announce() {
    for (auto& theState : mStates) SendState(*theState);
  }

  // Under mLock: takes an owner off an instance; true when that was its last owner and "removed" is due.
  bool DropOwner(std::map<std::string, RemoteInstance>::iterator anInstance, const std::string& anOwner) {
    // Erasing the last owner erases the whole entry, so the iterator passed in must not be used
    // after the call. The result is false while other owners remain, and also when "added" was
    // never reported, so that "removed" has a matching "added".
    auto& theOwners = anInstance->second.mOwners;
    auto theOwner = std::find_if(theOwners.begin(), theOwners.end(),
                                 [&](const Owner& anEntry) { return anEntry.mUnique == anOwner; });
    if (theOwner == theOwners.end()) return false;
    theOwners.erase(theOwner);
    --mRemoteOwnerCount;
    if (!theOwners.empty()) return false;
    // Read before the erase, which destroys the entry.
    const bool fReport = anInstance->second.mfAnnounced;
    mRemote.erase(anInstance);
    return fReport;
  }

  // The parameter at aTokens[aFirst..]: "-", one quoted text, or a record; null on success, else why not.
  const char* ReadParameter(const std::vector<std::string>& aTokens, size_t aFirst, bool& afText, std::string& aText,
                            RecordPtr& aRecord) {
    // Undoes ParameterArgs. For "-" and for text aRecord stays empty, and afText tells an empty
    // text from no parameter at all.
    afText = false;
    if (aFirst >= aTokens.size()) return "missing parameter";
    const std::string& theHead = aTokens[aFirst];
    if (aTokens.size() == aFirst + 1 && theHead == "-") return nullptr;
    if (!theHead.empty() && theHead[0] == '"') {
      if (aTokens.size() != aFirst + 1 || !Unquote(theHead, aText)) return "bad text parameter";
      afText = true;
      return nullptr;
    }
    // Neither "-" nor quoted: the token must be the template name that starts a record.
    return ReadRecord(aTokens, aFirst, aRecord);
  }
  const char* ReadRecord(const std::vector<std::string>& aTokens, size_t aFirst, RecordPtr& aRecord) {
    if (aFirst >= aTokens.size()) return "missing record";
    const yrSBusTemplate* theTemplate;
    {
      // Locks for the lookup alone and decodes without mLock. The pointer stays usable because
      // templates are not taken out of mTemplates.
      yrMutexLocker theLock(mLock);
      theTemplate = FindTemplate(aTokens[aFirst]);
    }
    if (theTemplate == nullptr) return "unknown template";
    aRecord.reset(DecodeRecord(theTemplate, aTokens, aFirst));
    return aRecord ? nullptr : "malformed record";
  }

  // Engine thread.
  void Receive(const char* aSource, const char* aCommand, const char* anArgs) {
    if (aCommand == nullptr) return;
    const std::string theSender = FirstWord(aSource);
    {
      yrMutexLocker theLock(mLock);
      if (mfShutdown) return;
      // The manager's own broadcasts must not make it a remote owner of its own states. The test
      // is by connection, so messages of another manager on the same engine are skipped as well.
      if (!theSender.empty() && theSender == OwnUnique()) return;
    }
    const char* theArgs = anArgs != nullptr ? anArgs : "";
    const char* theError = nullptr;
    std::vector<std::string> theTokens;
    // The first check that fails gives the reason logged below. The size is tested before Split,
    // which bounds the token vector. A handler returns null both for a message it has handled and
    // for one that is simply not meant for this process, so neither is logged.
    if (theSender.empty())
      theError = "no sender";
    else if (strlen(theArgs) > kyrSBus_MaxCommandBytes)
      theError = "too large";
    else if (!Split(theArgs, theTokens))
      theError = "bad blanks";
    else if (strcmp(aCommand, "sbus.state") == 0)
      theError = OnState(theSender, theTokens);
    else if (strcmp(aCommand, "sbus.gone") == 0)
      theError = OnGone(theSender, theTokens);
    else if (strcmp(aCommand, "sbus.query") == 0)
      theError = OnQuery(theTokens);
    else if (strcmp(aCommand, "sbus.cmd") == 0)
      theError = OnCommand(theTokens);
    else if (strcmp(aCommand, "sbus.req") == 0)
      theError = OnRequest(theSender, theTokens);
    else if (strcmp(aCommand, "sbus.rsp") == 0)
      theError = OnResponse(theTokens);
    else
      theError = "unknown command";
    // The precisions bound how much text from the bus one log line can take.
    if (theError != nullptr)
      yrLogWarning(kSBusLogModule, "Service bus: dropped %.40s from %.80s: %s\n", aCommand, theSender.c_str(), theError);
  }

  // Records a remote owner's announcement, which is a first sight, a change or a mere keep-alive.
  // Decoding runs first, without mLock; the tables are then updated under it, and the callbacks
  // run last from copies.
  const char* OnState(const std::string& aSender, const std::vector<std::string>& aTokens) {
    std::string theInstance;
    uint32_t theVersion = 0;
    // Four at least: service, instance, version and the record's template name.
    if (aTokens.size() < 4) return "missing tokens";
    if (!IsWord(aTokens[0].c_str())) return "bad service";
    if (!Unquote(aTokens[1], theInstance)) return "bad instance";
    if (!ParseUnsigned(aTokens[2], 0xFFFFFFFFu, theVersion)) return "bad version";
    RecordPtr theRecord;
    if (const char* theError = ReadRecord(aTokens, 3, theRecord)) {
      // Other processes' services whose records this one does not know are not its business.
      yrMutexLocker theLock(mLock);
      return IsListened(aTokens[0]) || FindTemplate(aTokens[3]) != nullptr ? theError : nullptr;
    }
    // Encoded again here, so that states are compared in this process's own encoding and not in
    // the sender's text.
    std::string theEncoded = EncodeRecord(theRecord.get());
    std::shared_ptr<yrSBusRecord> theState(theRecord.release(), RecordDeleter());
    const std::string theName = aTokens[0] + "$" + theInstance;
    bool fAdded = false;
    std::vector<Follower> theCalled;
    yrSBusRemoteStateCallback theRemoteCallback;
    void* theRemoteUserData;
    {
      yrMutexLocker theLock(mLock);
      // Asked again, since Shutdown may have run on another thread after the check in Receive.
      if (mfShutdown) return nullptr;
      theRemoteCallback = mRemoteCallback;
      theRemoteUserData = mRemoteUserData;
      auto theFound = mRemote.find(theName);
      if (theFound == mRemote.end()) {
        // Tested before the entry is made; otherwise a refused owner would leave an instance
        // without owners, which no lease could ever remove.
        if (mRemoteOwnerCount >= kMaxRemoteOwners) return "too many owners";
        RemoteInstance theNew;
        theNew.mService = aTokens[0];
        theNew.mInstance = theInstance;
        theFound = mRemote.emplace(theName, std::move(theNew)).first;
      }
      RemoteInstance& theRemote = theFound->second;
      auto theOwner = std::find_if(theRemote.mOwners.begin(), theRemote.mOwners.end(),
                                   [&](const Owner& anOwner) { return anOwner.mUnique == aSender; });
      bool fNewVersion = false;
      if (theOwner == theRemote.mOwners.end()) {
        // Needed for a further owner of a known instance, which did not pass the test above.
        if (mRemoteOwnerCount >= kMaxRemoteOwners) return "too many owners";
        theRemote.mOwners.push_back(Owner{aSender, Now(), theVersion});
        ++mRemoteOwnerCount;
        fNewVersion = true;
      } else {
        theOwner->mLastSeenMs = Now();
        // Any difference counts, not just a higher number, so an owner that starts again at 1 is
        // noticed.
        fNewVersion = theOwner->mVersion != theVersion;
        theOwner->mVersion = theVersion;
      }
      // An owner known at version 3 that sends 3 again has merely renewed its lease. Version 4
      // with a different encoding replaces the state and calls the followers; version 4 with the
      // same encoding does not. A second owner counts as a new version, but followers hear of it
      // only when its state differs.
      if (fNewVersion && (!theRemote.mState || theRemote.mEncoded != theEncoded)) {
        theRemote.mState = theState;
        theRemote.mEncoded = theEncoded;
        // Copied, so that the calls can be made without mLock. A follower unregistered in the
        // meantime can still get this call, so its user data must stay valid that long.
        for (const Follower& theFollower : mFollowers)
          if (theFollower.mService == theRemote.mService && theFollower.mInstance == theInstance)
            theCalled.push_back(theFollower);
      }
      // States of services not listened to are stored too, but unreported. After a later ListenTo,
      // the next sbus.state, even a plain keep-alive, gets here and reports "added".
      if (!theRemote.mfAnnounced && IsListened(theRemote.mService)) {
        theRemote.mfAnnounced = true;
        fAdded = true;
      }
    }
    // "added" first: a follower registered there gets the state at once, and is not in theCalled.
    if (fAdded && theRemoteCallback != nullptr) theRemoteCallback(mOwner, theName.c_str(), true, theRemoteUserData);
    for (const Follower& theFollower : theCalled)
      theFollower.mCallback(mOwner, theInstance.c_str(), theState.get(), theFollower.mUserData);
    return nullptr;
  }

  // Takes away the sender's ownership alone. The instance stays while another owner is left, and a
  // sender that was no owner changes nothing.
  const char* OnGone(const std::string& aSender, const std::vector<std::string>& aTokens) {
    std::string theInstance;
    if (aTokens.size() != 2) return "wrong token count";
    if (!IsWord(aTokens[0].c_str())) return "bad service";
    if (!Unquote(aTokens[1], theInstance)) return "bad instance";
    const std::string theName = aTokens[0] + "$" + theInstance;
    bool fRemoved = false;
    yrSBusRemoteStateCallback theCallback;
    void* theUserData;
    {
      yrMutexLocker theLock(mLock);
      theCallback = mRemoteCallback;
      theUserData = mRemoteUserData;
      auto theFound = mRemote.find(theName);
      if (theFound != mRemote.end()) fRemoved = DropOwner(theFound, aSender);
    }
    if (fRemoved && theCallback != nullptr) theCallback(mOwner, theName.c_str(), false, theUserData);
    return nullptr;
  }

  // Answers with a broadcast of each local instance of the service, so other listeners are
  // refreshed too. Having none is no error.
  const char* OnQuery(const std::vector<std::string>& aTokens) {
    if (aTokens.size() != 1) return "wrong token count";
    if (!IsWord(aTokens[0].c_str())) return "bad service";
    yrMutexLocker theLock(mLock);
    // Before the first turn the announcement is still to come.
    if (!mfAnnounced) return nullptr;
    for (auto& theState : mStates)
      if (theState->mService == aTokens[0]) SendState(*theState);
    return nullptr;
  }

  // The sink of a local state's operation; false when the state is not ours (not an error: commands are
  // broadcast to every manager).
  bool FindSink(const std::string& aService, const std::string& anInstance, const std::string& anOperation,
                yrSBusSink& aSink, void*& aUserData, bool& afKnownOperation) {
    // The result says whether the state is local, afKnownOperation whether it has the operation.
    // The two are kept apart because the first case is silent and the second is logged by the
    // callers.
    yrMutexLocker theLock(mLock);
    afKnownOperation = false;
    LocalState* theState = FindState(aService, anInstance);
    if (theState == nullptr) return false;
    aUserData = theState->mUserData;
    // Runs to the end, so of two sinks with the same operation name the later one is used.
    for (const yrSBusSink& theSink : theState->mSinks)
      if (anOperation == theSink.mOperation) {
        aSink = theSink;
        afKnownOperation = true;
      }
    return true;
  }

  const char* OnCommand(const std::vector<std::string>& aTokens) {
    std::string theInstance, theText;
    bool fText = false;
    RecordPtr theRecord;
    if (aTokens.size() < 4) return "missing tokens";
    if (!IsWord(aTokens[0].c_str())) return "bad service";
    if (!Unquote(aTokens[1], theInstance)) return "bad instance";
    if (!IsWord(aTokens[2].c_str())) return "bad operation";
    // Zeroed, so that both function pointers are null when the operation is not found.
    yrSBusSink theSink{};
    void* theUserData = nullptr;
    bool fKnown = false;
    // Commands go to every manager; only an owner reads the parameter.
    if (!FindSink(aTokens[0], theInstance, aTokens[2], theSink, theUserData, fKnown)) return nullptr;
    if (const char* theError = ReadParameter(aTokens, 3, fText, theText, theRecord)) return theError;
    if (!fKnown || theSink.mCommand == nullptr) return "no command sink for that operation";
    // Text and record are both null when the parameter was "-". Both are freed on return, so a
    // sink that needs them longer must copy them.
    theSink.mCommand(mOwner, theInstance.c_str(), fText ? theText.c_str() : nullptr, theRecord.get(), theUserData);
    return nullptr;
  }

  // Like OnCommand, with the request id between operation and parameter. A request from "id:a"
  // must carry an id that starts with "id:a#": "id:a#7" passes and "id:b#7" is refused, since
  // SendResponse takes the destination from that prefix.
  const char* OnRequest(const std::string& aSender, const std::vector<std::string>& aTokens) {
    std::string theInstance, theId, theText;
    bool fText = false;
    RecordPtr theRecord;
    if (aTokens.size() < 5) return "missing tokens";
    if (!IsWord(aTokens[0].c_str())) return "bad service";
    if (!Unquote(aTokens[1], theInstance)) return "bad instance";
    if (!IsWord(aTokens[2].c_str())) return "bad operation";
    // The id names its requester, whom the answer is addressed to.
    if (!Unquote(aTokens[3], theId) || theId.compare(0, aSender.size() + 1, aSender + "#") != 0 ||
        !IsWord(theId.c_str()))
      return "bad request id";
    yrSBusSink theSink{};
    void* theUserData = nullptr;
    bool fKnown = false;
    if (!FindSink(aTokens[0], theInstance, aTokens[2], theSink, theUserData, fKnown)) return nullptr;
    if (const char* theError = ReadParameter(aTokens, 4, fText, theText, theRecord)) return theError;
    if (!fKnown || theSink.mRequest == nullptr) return "no request sink for that operation";
    // The sink need not answer before it returns, but theId ends with this call: copy it for a
    // later SendResponse.
    theSink.mRequest(mOwner, theInstance.c_str(), theId.c_str(), fText ? theText.c_str() : nullptr, theRecord.get(),
                     theUserData);
    return nullptr;
  }

  const char* OnResponse(const std::vector<std::string>& aTokens) {
    std::string theId;
    RecordPtr theRecord;
    if (aTokens.size() < 2) return "missing tokens";
    if (!Unquote(aTokens[0], theId)) return "bad request id";
    // A bad answer leaves before mPending is touched, so the request can still be completed by
    // another owner's answer or by its time-out.
    if (const char* theError = ReadRecord(aTokens, 1, theRecord)) return theError;
    Pending thePending;
    {
      yrMutexLocker theLock(mLock);
      auto theFound = mPending.find(theId);
      if (theFound == mPending.end()) {
        // A later owner's answer, or one after the time-out: normal, not worth a warning.
        yrLogDebug(kSBusLogModule, "Service bus: answer to unknown request %.80s dropped\n", theId.c_str());
        return nullptr;
      }
      thePending = theFound->second;
      // Erased before the call and under mLock, so that a second answer or the time-out finds
      // nothing left to complete.
      mPending.erase(theFound);
    }
    // The record belongs to theRecord and is freed after the callback, which must copy what it
    // wants to keep.
    thePending.mCallback(mOwner, thePending.mInstance.c_str(), true, theId.c_str(), thePending.mUserData,
                         theRecord.get());
    return nullptr;
  }

  // Engine thread, each loop turn: announcements, keep-alives, leases and time-outs due now.
  unsigned Turn() {
    // Filled under mLock and reported after its release, because the callbacks may call back into
    // the manager.
    std::vector<std::pair<std::string, Pending>> theExpired;
    std::vector<std::string> theRemoved;
    yrSBusRemoteStateCallback theCallback;
    void* theUserData;
    // The earliest time at which something falls due; UINT64_MAX stands for nothing yet.
    uint64_t theNext = UINT64_MAX;
    const uint64_t theNow = Now();
    {
      yrMutexLocker theLock(mLock);
      // Until Setup has given the engine an address there is no sender name to announce under, so
      // the first announcement waits.
      if (!mfAttached || mfShutdown || OwnUnique().empty()) return kInfinite;
      theCallback = mRemoteCallback;
      theUserData = mRemoteUserData;
      // States and listened services registered before this turn go out together here. Once
      // mfAnnounced is set, RegisterState and ListenTo send for themselves.
      if (!mfAnnounced) {
        mfAnnounced = true;
        Announce();
        for (const std::string& theService : mListened) Send(mDest, "sbus.query", theService);
        mNextKeepAliveMs = theNow + kyrSBus_KeepAliveMs;
      } else if (theNow >= mNextKeepAliveMs) {
        Announce();
        mNextKeepAliveMs = theNow + kyrSBus_KeepAliveMs;
      }
      // Without local states there is nothing to keep alive, so the keep-alive time must not wake
      // the engine.
      if (!mStates.empty()) theNext = mNextKeepAliveMs;
      for (auto theInstance = mRemote.begin(); theInstance != mRemote.end();) {
        // Steps on before the entry is handled, since dropping its last owner erases it and would
        // leave the loop with a dead iterator.
        auto theCurrent = theInstance++;
        // Collected first: DropOwner erases from mOwners, which must not happen while the loop
        // runs over it.
        std::vector<std::string> theLapsed;
        for (const Owner& theOwner : theCurrent->second.mOwners) {
          // The lease ends exactly at last seen plus kyrSBus_LeaseMs: an owner seen at 1000 is
          // kept at 999 + kyrSBus_LeaseMs and dropped one millisecond later.
          if (theNow >= theOwner.mLastSeenMs + kyrSBus_LeaseMs)
            theLapsed.push_back(theOwner.mUnique);
          else
            theNext = std::min(theNext, theOwner.mLastSeenMs + kyrSBus_LeaseMs);
        }
        // A copy, because theCurrent may be erased in the loop below while the name is still
        // needed.
        const std::string theName = theCurrent->first;
        for (const std::string& theOwner : theLapsed) {
          // Looked up anew for each owner, as the entry may be gone after the previous drop.
          auto theFound = mRemote.find(theName);
          if (theFound != mRemote.end() && DropOwner(theFound, theOwner)) theRemoved.push_back(theName);
        }
      }
      for (auto thePending = mPending.begin(); thePending != mPending.end();) {
        // A deadline equal to now has expired: a request sent at 1000 with a time-out of 500 fails
        // in the first turn at 1500 or later.
        if (thePending->second.mDeadlineMs <= theNow) {
          theExpired.emplace_back(thePending->first, thePending->second);
          thePending = mPending.erase(thePending);
        } else {
          theNext = std::min(theNext, thePending->second.mDeadlineMs);
          ++thePending;
        }
      }
    }
    for (const std::string& theName : theRemoved)
      if (theCallback != nullptr) theCallback(mOwner, theName.c_str(), false, theUserData);
    // A time-out looks to the caller like any failure: false and no record.
    for (auto& theEntry : theExpired)
      theEntry.second.mCallback(mOwner, theEntry.second.mInstance.c_str(), false, theEntry.first.c_str(),
                                theEntry.second.mUserData, nullptr);
    if (theNext == UINT64_MAX) return kInfinite;
    // Read again, because the callbacks above may have taken time that the wait must not include.
    const uint64_t theNowAfter = Now();
    // Already due, so ask for a turn after the shortest wait.
    if (theNext <= theNowAfter) return 1;
    // With theNext at 5000 and the clock at 4200 the engine is asked to come back in 800 ms. The
    // cap keeps a very distant time from reading as kInfinite.
    return static_cast<unsigned>(std::min<uint64_t>(theNext - theNowAfter, kInfinite - 1));
  }

  // Text wins when both are given. The "-" keeps the token in place for the receiver's count, and
  // a text of "-" stays distinct because it is sent quoted.
  std::string ParameterArgs(const char* aText, const yrSBusRecord* aRecord) {
    if (aText != nullptr) return Quote(aText);
    if (aRecord != nullptr) return EncodeRecord(aRecord);
    return "-";
  }
  void RemoveFollowers(const char* aService, const char* anInstance, yrSBusStateChangeCallback aCallback,
                       bool afByUserData, void* aUserData) {
    if (aService == nullptr) return;
    const std::string theInstance(anInstance != nullptr ? anInstance : "");
    yrMutexLocker theLock(mLock);
    // Removes each match, so a follower registered twice goes at once. Without afByUserData the
    // user data is not compared.
    mFollowers.erase(std::remove_if(mFollowers.begin(), mFollowers.end(),
                                    [&](const Follower& aFollower) {
                                      return aFollower.mService == aService && aFollower.mInstance == theInstance &&
                                             aFollower.mCallback == aCallback &&
                                             (!afByUserData || aFollower.mUserData == aUserData);
                                    }),
                     mFollowers.end());
  }
  // Under mLock: whether some remote owner of the instance is known.
  bool HasOwner(const std::string& aService, const std::string& anInstance) {
    // Looks at remote owners alone; a state registered in this manager does not count.
    auto theFound = mRemote.find(aService + "$" + anInstance);
    return theFound != mRemote.end() && !theFound->second.mOwners.empty();
  }
};

// --- manager ------------------------------------------------------------------------------------------------

yrSBusManager::yrSBusManager() : mImpl(new yrSBusManagerImpl(this)) {}

// Requests still pending fail from here when Shutdown was not called before, so their user data
// must outlive the manager.
yrSBusManager::~yrSBusManager() { Shutdown(); }

// Null brings the default clock back. Deadlines and last-seen times already stored are not
// converted, so the clock should be set before anything is timed.
void yrSBusManager::SetClockForTest(uint64_t (*aNowMs)(void* aContext), void* aContext) {
  yrMutexLocker theLock(mImpl->mLock);
  mImpl->mClock = aNowMs != nullptr ? aNowMs : DefaultClock;
  mImpl->mClockContext = aContext;
}

void yrSBusManager::RegisterTemplate(const yrSBusTemplate* aTemplate) {
  yrMutexLocker theLock(mImpl->mLock);
  mImpl->AddTemplate(aTemplate);
}

// Both values change under one lock and are read under one, so a callback cannot be paired with
// another's user data.
void yrSBusManager::SetRemoteStateCallback(yrSBusRemoteStateCallback aCallback, void* aUserData) {
  yrMutexLocker theLock(mImpl->mLock);
  mImpl->mRemoteCallback = aCallback;
  mImpl->mRemoteUserData = aUserData;
}

bool yrSBusManager::AttachToEngine(yrMultiMBusEngine* anEngine) {
  if (anEngine == nullptr) return false;
  yrSBusManagerImpl::EndPoint* theEndPoint;
  {
    yrMutexLocker theLock(mImpl->mLock);
    if (mImpl->mfShutdown || mImpl->mfAttached) {
      yrLogError(kSBusLogModule, "Service bus: attach refused (already attached or shut down)\n");
      return false;
    }
    // The end point's word joins the connection's address only at Setup.
    if (!anEngine->GetAddress().IsEmpty()) {
      yrLogError(kSBusLogModule, "Service bus: attach refused, the bus engine is already set up\n");
      return false;
    }
    yrCString theBrand;
    yrConfigConfig::GetBrandInfo(theBrand, "MBus", "ConfigPath.ini");
    mImpl->mWord = std::string(theBrand.c_str()) + ":sbus";
    mImpl->mDest = "(" + mImpl->mWord + ")";
    // All fields are set before RegisterMBus, since the engine thread may enter Receive or Turn as
    // soon as the end point is registered.
    mImpl->mEngine = anEngine;
    mImpl->mEndPoint.reset(new yrSBusManagerImpl::EndPoint(anEngine, mImpl.get()));
    mImpl->mfAttached = true;
    theEndPoint = mImpl->mEndPoint.get();
  }
  // Outside mLock: the engine thread takes the table lock before mLock.
  theEndPoint->RegisterMBus(mImpl->mWord.c_str(), false);
  return true;
}

// Says goodbye, cuts the engine off, then fails the pending requests, in that order. It can be
// called again: the second call, such as the destructor's, returns at once.
void yrSBusManager::Shutdown() {
  std::map<std::string, yrSBusManagerImpl::Pending> thePending;
  yrSBusManagerImpl::EndPoint* theEndPoint;
  {
    yrMutexLocker theLock(mImpl->mLock);
    if (mImpl->mfShutdown) return;
    // Before the first announcement there is nothing to take back.
    if (mImpl->mfAnnounced)
      for (auto& theState : mImpl->mStates)
        mImpl->Send(mImpl->mDest, "sbus.gone", theState->mService + " " + Quote(theState->mInstance.c_str()));
    mImpl->mfShutdown = true;
    // Taken out under mLock, so that neither an answer nor a time-out can complete them as well.
    thePending.swap(mImpl->mPending);
    theEndPoint = mImpl->mEndPoint.get();
  }
  // Null when no engine was attached. mLock is released by now because unregistering waits for an
  // engine turn, and that turn may itself need mLock.
  if (theEndPoint != nullptr) {
    // Waits for a turn of the engine thread in progress; none reaches this manager afterwards.
    theEndPoint->UnregisterMBus();
    theEndPoint->SetMBusEngine(nullptr);
  }
  // These callbacks run on the thread that called Shutdown, not on the engine thread.
  for (auto& theEntry : thePending)
    theEntry.second.mCallback(this, theEntry.second.mInstance.c_str(), false, theEntry.first.c_str(),
                              theEntry.second.mUserData, nullptr);
}

bool yrSBusManager::RegisterState(const char* aService, const char* anInstance, const yrSBusTemplate* aTemplate,
                                  const yrSBusSink* aSinks, size_t aSinkCount, void* aUserData) {
  if (!IsWord(aService) || aTemplate == nullptr || (aSinks == nullptr && aSinkCount != 0)) return false;
  const std::string theInstance(anInstance != nullptr ? anInstance : "");
  std::unique_ptr<yrSBusManagerImpl::LocalState> theState(new yrSBusManagerImpl::LocalState());
  theState->mService = aService;
  theState->mInstance = theInstance;
  theState->mTemplate = aTemplate;
  theState->mUserData = aUserData;
  for (size_t i = 0; i < aSinkCount; ++i) {
    // The comparison is true when both pointers are null or both are set, so a sink must have
    // exactly one of command and request.
    if (!IsWord(aSinks[i].mOperation) || (aSinks[i].mCommand == nullptr) == (aSinks[i].mRequest == nullptr)) {
      yrLogError(kSBusLogModule, "Service bus: state %s refused, bad sink %u\n", aService, static_cast<unsigned>(i));
      return false;
    }
    // Copied, so the caller's sink array and its names may go away after the call.
    theState->mOperations.emplace_back(aSinks[i].mOperation);
  }
  // A second loop, because mOperations may move its strings as it grows, which would break
  // pointers taken from it earlier.
  for (size_t i = 0; i < aSinkCount; ++i)
    theState->mSinks.push_back(yrSBusSink{theState->mOperations[i].c_str(), aSinks[i].mCommand, aSinks[i].mRequest});
  theState->mRecord.reset(yrSBusRecord_New(aTemplate));
  if (!theState->mRecord) return false;
  // Needs no lock: nobody else can see the state yet. With it, the first announcement carries the
  // new record's initial values.
  theState->mEncoded = EncodeRecord(theState->mRecord.get());
  yrMutexLocker theLock(mImpl->mLock);
  // A second state with the same service and instance is refused.
  if (mImpl->mfShutdown || mImpl->FindState(aService, theInstance) != nullptr) return false;
  mImpl->AddTemplate(aTemplate);
  mImpl->mStates.push_back(std::move(theState));
  // Before the first turn nothing is sent, as Announce will include this state.
  if (mImpl->mfAnnounced) mImpl->SendState(*mImpl->mStates.back());
  return true;
}

yrSBusRecord* yrSBusManager::Lock(const char* aService, const char* anInstance) {
  if (aService == nullptr) return nullptr;
  yrSBusManagerImpl::LocalState* theState;
  {
    // mLock must be released before waiting for the state's mutex: its holder needs mLock in
    // Unlock, so waiting with both would deadlock.
    yrMutexLocker theLock(mImpl->mLock);
    if (mImpl->mfShutdown) return nullptr;
    theState = mImpl->FindState(aService, anInstance != nullptr ? anInstance : "");
  }
  // States live as long as the manager, so the pointer stays good without mLock.
  if (theState == nullptr) return nullptr;
  // Held when this returns; a non-null result must be passed to Unlock, even when nothing was
  // changed.
  theState->mMutex.Lock();
  return theState->mRecord.get();
}

void yrSBusManager::Unlock(yrSBusRecord* aState, bool afPublish) {
  if (aState == nullptr) return;
  yrSBusManagerImpl::LocalState* theState = nullptr;
  {
    yrMutexLocker theLock(mImpl->mLock);
    // The record's address identifies its state, so Unlock takes just the pointer that Lock
    // returned.
    for (auto& theEntry : mImpl->mStates)
      if (theEntry->mRecord.get() == aState) theState = theEntry.get();
  }
  if (theState == nullptr) {
    yrLogError(kSBusLogModule, "Service bus: unlock of a record that is no local state\n");
    return;
  }
  // The caller still holds the state's mutex, so the record stands still and can be encoded
  // without mLock.
  std::string theEncoded = EncodeRecord(aState);
  {
    yrMutexLocker theLock(mImpl->mLock);
    // An unchanged record keeps its version, so followers elsewhere are not called for it.
    if (theEncoded != theState->mEncoded) {
      const std::string theOld = theState->mEncoded;
      theState->mEncoded = theEncoded;
      if (strlen("sbus.state") + 1 + mImpl->StateArgs(*theState).size() > kyrSBus_MaxCommandBytes) {
        yrLogError(kSBusLogModule, "Service bus: state %s too large, the previous one stays\n",
                   theState->mService.c_str());
        // The announced text and version stay as they were, while the record itself keeps the new
        // values; a later Unlock compares and tries again.
        theState->mEncoded = theOld;
      } else {
        ++theState->mVersion;
      }
    }
    // afPublish decides when, not whether: mEncoded and the version are already updated, so an
    // unpublished change goes out with the next keep-alive.
    if (afPublish && mImpl->mfAnnounced && !mImpl->mfShutdown) mImpl->SendState(*theState);
  }
  // Released last, so that the next holder cannot change the record before its encoding is stored.
  theState->mMutex.Unlock();
}

bool yrSBusManager::ListenTo(const char* aService) {
  if (!IsWord(aService)) return false;
  yrMutexLocker theLock(mImpl->mLock);
  if (mImpl->mfShutdown) return false;
  // Listening twice adds no second entry, but the query below is sent again.
  if (!mImpl->IsListened(aService)) mImpl->mListened.emplace_back(aService);
  // Before the first turn this is left to Turn, which queries each listened service.
  if (mImpl->mfAnnounced) mImpl->Send(mImpl->mDest, "sbus.query", aService);
  return true;
}

bool yrSBusManager::RegisterToStateChange(const char* aService, const char* anInstance,
                                          yrSBusStateChangeCallback aCallback, void* aUserData) {
  if (!IsWord(aService) || aCallback == nullptr) return false;
  const std::string theInstance(anInstance != nullptr ? anInstance : "");
  std::shared_ptr<yrSBusRecord> theCurrent;
  {
    yrMutexLocker theLock(mImpl->mLock);
    if (mImpl->mfShutdown) return false;
    // Added and the current state read under one lock, so that no change can fall between the two.
    mImpl->mFollowers.push_back(yrSBusManagerImpl::Follower{aService, theInstance, aCallback, aUserData});
    auto theFound = mImpl->mRemote.find(std::string(aService) + "$" + theInstance);
    if (theFound != mImpl->mRemote.end()) theCurrent = theFound->second.mState;
  }
  // The known state is delivered on the calling thread, before this function returns. Nothing is
  // called when none has arrived yet.
  if (theCurrent) aCallback(this, theInstance.c_str(), theCurrent.get(), aUserData);
  return true;
}

void yrSBusManager::UnregisterToStateChange(const char* aService, const char* anInstance,
                                            yrSBusStateChangeCallback aCallback) {
  mImpl->RemoveFollowers(aService, anInstance, aCallback, false, nullptr);
}

void yrSBusManager::UnregisterToStateChange(const char* aService, const char* anInstance,
                                            yrSBusStateChangeCallback aCallback, void* aUserData) {
  mImpl->RemoveFollowers(aService, anInstance, aCallback, true, aUserData);
}

bool yrSBusManager::ExecuteCommand(const char* aService, const char* anInstance, const char* anOperation,
                                   const char* aText, const yrSBusRecord* aRecord) {
  if (!IsWord(aService) || !IsWord(anOperation)) return false;
  const std::string theInstance(anInstance != nullptr ? anInstance : "");
  const std::string theArgs = std::string(aService) + " " + Quote(theInstance.c_str()) + " " + anOperation + " " +
                              mImpl->ParameterArgs(aText, aRecord);
  yrMutexLocker theLock(mImpl->mLock);
  // False when no remote owner is known. True means that the command was sent, not that a sink has
  // run.
  if (!mImpl->mfAttached || mImpl->mfShutdown || !mImpl->HasOwner(aService, theInstance)) return false;
  // One broadcast: every owner of the instance takes it.
  return mImpl->Send(mImpl->mDest, "sbus.cmd", theArgs);
}

char* yrSBusManager::SendRequest(const char* aService, const char* anInstance, const char* anOperation,
                                 const char* aText, const yrSBusRecord* aRecord, uint32_t aTimeOutMs,
                                 yrSBusRequestCallback aCallback, void* aUserData) {
  if (!IsWord(aService) || !IsWord(anOperation) || aTimeOutMs == 0 || aCallback == nullptr) return nullptr;
  const std::string theInstance(anInstance != nullptr ? anInstance : "");
  const std::string theParameter = mImpl->ParameterArgs(aText, aRecord);
  std::string theId;
  {
    yrMutexLocker theLock(mImpl->mLock);
    if (!mImpl->mfAttached || mImpl->mfShutdown || mImpl->OwnUnique().empty() ||
        !mImpl->HasOwner(aService, theInstance))
      return nullptr;
    // For "id:a" and a counter that reaches 7 the id is "id:a#7". The part before '#' is where the
    // answer goes.
    theId = mImpl->OwnUnique() + "#" + std::to_string(++sRequestCounter);
    const std::string theArgs = std::string(aService) + " " + Quote(theInstance.c_str()) + " " + anOperation + " " +
                                Quote(theId.c_str()) + " " + theParameter;
    // Entered before sending, so that no answer can come first; taken back when nothing went out.
    mImpl->mPending[theId] =
        yrSBusManagerImpl::Pending{theInstance, aCallback, aUserData, mImpl->Now() + aTimeOutMs};
    // On failure the callback will not run, so the caller still owns aUserData.
    if (!mImpl->Send(mImpl->mDest, "sbus.req", theArgs)) {
      mImpl->mPending.erase(theId);
      return nullptr;
    }
  }
  // The caller releases the id with free(). The callback may run on the engine thread before this
  // returns, as mLock is already released.
  return strdup(theId.c_str());
}

bool yrSBusManager::SendResponse(const char* aRequestID, const yrSBusRecord* aResult) {
  if (aRequestID == nullptr || aResult == nullptr || !IsWord(aRequestID)) return false;
  // "id:a#7" gives the requester "id:a", and the answer goes to "(id:a P:sbus)", which that one
  // connection matches. An id without '#', or with nothing before it, is refused.
  const char* theHash = strchr(aRequestID, '#');
  if (theHash == nullptr || theHash == aRequestID) return false;
  const std::string theRequester(aRequestID, static_cast<size_t>(theHash - aRequestID));
  const std::string theArgs = Quote(aRequestID) + " " + EncodeRecord(aResult);
  yrMutexLocker theLock(mImpl->mLock);
  if (!mImpl->mfAttached || mImpl->mfShutdown) return false;
  return mImpl->Send("(" + theRequester + " " + mImpl->mWord + ")", "sbus.rsp", theArgs);
}
