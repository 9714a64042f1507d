// The manager's bus end point: sends the protocol's commands to the server, keeps the last values the
// server reported, pings it for its status, follows its MediaServerService state on the service bus and
// queues the requests and events it posts to the managers.
//
// Threads: HandleMBusCommand and the service-bus callbacks on the engine thread; everything else on the
// callers' threads. The owner's change callback runs after the value lock is released. Waiting calls
// made on the engine thread (from the change callback) return 2 at once: the values they would wait
// for come only through that thread.
#pragma once

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Dormath.h"
#include "ServerRequest.h"
#include "yrCString.h"
#include "yrMultiMBusEngine.h"
#include "yrMutex.h"
#include "yrQueryManager.h"

class yrSBusManager;
struct MediaServerService;

class DormathMBus : public yrMBusEndPoint, public yrQueryManager {
public:
  // anEngine null: an own engine, set up and started here with a first ping. Else the caller's, which
  // it sets up and starts once every end point is registered.
  // afSocketsReady false: the socket layer did not start; counted as a failed set-up.
  DormathMBus(yrMultiMBusEngine* anEngine, DormathCallback aCallback, void* aUser, bool afSocketsReady = true);
  ~DormathMBus() override;

  // Stops the service bus (no callback after it), leaves the engine and ends an own one. Idempotent.
  void Terminate();

  bool IsSetupFailed() const { return mfSetupFailed; }
  // 1 when set-up failed or the engine refused the command, else 0.
  int SendCommand(const char* aName, const char* anArgs);
  // Sends a status ping (a ping unanswered past its deadline first counts as the server's goodbye);
  // 0 sent, 1 not.
  int SendPingCommand();
  // A ping still unanswered counts as lost now ("status" "stopped").
  void ExpirePing();
  // Whether a ping is unanswered.
  bool IsPingOutstanding();
  // Waits (not on the engine thread) up to ams for an answer to the last ping; whether one came.
  bool WaitPingAnswer(unsigned ams);
  bool GetValue(const char* aKey, yrCString& aValue);
  // Removes aReply's value, sends aRequest and waits up to ams for aReply: 0 with anOut, 1 not sent,
  // 2 no reply (or called on the engine thread).
  int WaitResponse(const char* aRequest, const char* aReply, unsigned ams, yrCString& anOut, const char* anArgs);
  ServerRequest* WaitServerRequest(int ams);

  bool HasServerState();
  // 3 empty, 1 no state or not sent, 0 sent.
  int SetFriendlyName(const char* aName);
  yrCString GetFriendlyName();
  int GetInactivityDuration(unsigned* aSeconds);
  int GetSharedMediaCount(const char* aPath, unsigned* anAudio, unsigned* aVideo, unsigned* aPicture,
                          unsigned* aPlaylist);

  const yrCString& GetServerAddress() const { return mServerAddress; }
  const yrCString& GetManagerAddress() const { return mManagerAddress; }
  bool OwnsEngine() const { return mfOwnsEngine; }
  // What queued requests answer through.
  const std::shared_ptr<DormathSBusLink>& GetLink() const { return mLink; }
  // Whether the caller runs on the engine thread (where waiting would stall the bus).
  bool IsOnEngineThread() const;

  // Tests: the monotonic clock of the ping deadline, in ms.
  void SetClockForTest(uint64_t (*aNowMs)(void* aContext), void* aContext);

  void HandleMBusCommand(const char* aSource, const char* aCommand, const char* anArgs, const char* aDest) override;
  using yrMBusEndPoint::HandleMBusCommand;

private:
  typedef std::vector<std::pair<std::string, std::string>> Changes;
  // Stores what the command says (under the value lock) and reports the changes after it.
  void Apply(const char* aCommand, const char* anArgs, bool afClearsPing);
  // Under the value lock: stores and notes a change.
  void Store(const char* aKey, const std::string& aValue, Changes& aChanges);
  void Report(const Changes& aChanges);
  uint64_t NowMs();
  // Logs and answers true when a caller would wait on the engine thread.
  bool RefuseWaitOnEngineThread(const char* aWhat) const;
  // Sends one service-bus request to the server (aSend(bus, instance, time-out, callback, user) gives the
  // request's ID or null) and waits for its answer: 0 answered into aResult, 1 no server or not sent,
  // 2 refused on the engine thread, failed or no answer in time.
  template <class Record, class Send>
  int AskServer(const char* aWhat, Send aSend, Record& aResult);

  static void sOnRemoteState(yrSBusManager* aManager, const char* aState, bool afAdded, void* aUser);
  static void sOnServerState(yrSBusManager* aManager, const char* anInstance, const MediaServerService* aState,
                             void* aUser);

  yrMultiMBusEngine* mEngine = nullptr;
  bool mfOwnsEngine = false;
  bool mfSetupFailed = false;
  std::atomic<bool> mfTerminated{false};
  DormathCallback mCallback;
  void* mUser;
  yrCString mServerAddress;
  yrCString mManagerAddress;

  std::unique_ptr<yrSBusManager> mSBus;
  std::shared_ptr<DormathSBusLink> mLink;

  // Service state.
  yrMutex mStateLock;
  MediaServerService* mServerState = nullptr;
  std::string mServerInstance;
  std::vector<std::string> mFollowed;  // instances with a state-change callback

  // Value table and ping.
  yrMutex mValueLock;
  std::unordered_map<std::string, std::string> mValues;
  bool mfPingOutstanding = false;
  uint64_t mPingDeadlineMs = 0;
  // Wakes the waiters on each stored value (paired with mWaitLock, never held with mValueLock).
  std::mutex mWaitLock;
  std::condition_variable mValueArrived;
  // One reply awaited at a time: replies carry no request identity.
  std::mutex mResponseLock;
  uint64_t (*mTestClock)(void*) = nullptr;
  void* mTestClockContext = nullptr;
};
