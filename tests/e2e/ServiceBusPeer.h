// A test peer of the server program on the bus: one multi-engine carrying a bus end point (the server's
// listener address and a word of its own) and a service-bus manager that follows MediaServerService and
// owns EventService "" (events recorded; request-events answered as scripted per function, or not when
// silent). Everything it sees is recorded under one lock, with bounded waits for the tests. Runs the
// engine of its own process: the brand comes from the path file that YR_CONFIG_PATH_FILE names when the
// peer starts.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "EventService.h"
#include "MediaServerService.h"
#include "yrBase64.h"
#include "yrJSONMessageBuilder.h"
#include "yrMultiMBusEngine.h"
#include "yrSBusManager.h"

namespace e2e {

class ServiceBusPeer {
public:
  struct Event {
    std::string mSender;
    std::string mJSON;
  };
  struct BusCommand {
    std::string mCommand;
    std::string mArgs;
  };
  struct ServerState {
    unsigned mPort = 0;
    std::string mFriendlyName;
    std::string mFriendlyNameUnresolved;
  };
  // "ThumbnailGenerate" for a media file whose name holds "raw" answers aRawJPEG as "RawData", "path"
  // answers "FilePath" = anAnswerFile; any other name gets no answer. Other requests answer kFixedAnswer.
  static constexpr const char* kFixedAnswer = "{\"function\":\"TestRequest\",\"status\":true,\"parameters\":{\"Echo\":\"pong\"}}";

  // aWords: the bus end point's words (blank-separated); afEventService: own EventService "".
  ServiceBusPeer(const std::string& aWords, bool afEventService) : mWords(aWords), mfEventService(afEventService) {}
  ~ServiceBusPeer() { Stop(); }
  ServiceBusPeer(const ServiceBusPeer&) = delete;
  ServiceBusPeer& operator=(const ServiceBusPeer&) = delete;

  void SetThumbnailAnswers(const std::string& aRawJPEG, const std::string& anAnswerFile) {
    std::lock_guard<std::mutex> theLock(mLock);
    mRawJPEG = aRawJPEG;
    mAnswerFile = anAnswerFile;
  }
  void SetSilent(bool afSilent) {
    std::lock_guard<std::mutex> theLock(mLock);
    mfSilent = afSilent;
  }
  // Request-events naming aFunction ("Authorization") are answered with the JSON text aJSON, or not at
  // all with afSilent, until scripted again.
  void SetAnswer(const std::string& aFunction, const std::string& aJSON, bool afSilent = false) {
    std::lock_guard<std::mutex> theLock(mLock);
    mScripted[aFunction] = {afSilent, aJSON};
  }
  // The request-events naming aFunction received so far.
  size_t RequestCount(const std::string& aFunction) {
    std::lock_guard<std::mutex> theLock(mLock);
    size_t theCount = 0;
    for (const Event& theRequest : mRequests) {
      yrJSONMessageBuilder theJSON;
      if (!theJSON.LoadFromJSON(theRequest.mJSON.c_str())) continue;
      if (aFunction == theJSON.GetFunctionName().c_str()) ++theCount;
    }
    return theCount;
  }

  // Engine, end point, service bus; false when any step failed.
  bool Start() {
    mEndPoint.mPeer = this;
    mEndPoint.SetMBusEngine(&mEngine);
    mEndPoint.RegisterMBus(mWords.c_str(), false);
    mSBus.SetRemoteStateCallback(&ServiceBusPeer::sOnRemoteState, this);
    if (!MediaServerService_ListenTo(&mSBus)) return false;
    mfFollowing = MediaServerService_RegisterToStateChange(&mSBus, "", &ServiceBusPeer::sOnServerState, this);
    if (mfEventService) {
      static const EventService_Sinks kSinks = {&ServiceBusPeer::sOnEvent, &ServiceBusPeer::sOnRequestEvent};
      if (!RegisterState_EventService(&mSBus, "", &kSinks, this)) return false;
    }
    if (!mSBus.AttachToEngine(&mEngine)) return false;
    if (mEngine.Setup() != 0) return false;
    mfStarted = true;
    return mEngine.Go(4) == 0;
  }
  void Stop() {
    if (!mfStarted) return;
    mfStarted = false;
    mSBus.Shutdown();
    mEngine.Terminate();
    mEndPoint.UnregisterMBus();
  }

  yrSBusManager* SBus() { return &mSBus; }
  bool SendBusCommand(const std::string& aDest, const std::string& aCommand, const std::string& anArgs) {
    return mEndPoint.SendMBusCommand(aDest.c_str(), aCommand.c_str(), anArgs.c_str());
  }

  // Waits (bounded) until aCondition holds on the records, evaluated under the lock.
  bool WaitFor(const std::function<bool()>& aCondition, std::chrono::milliseconds aLimit = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> theLock(mLock);
    return mChanged.wait_for(theLock, aLimit, aCondition);
  }
  // Copies of the records.
  template <class T>
  T Read(const std::function<T()>& aReader) {
    std::lock_guard<std::mutex> theLock(mLock);
    return aReader();
  }

  // Guarded by mLock (read them inside WaitFor or Read).
  std::vector<std::pair<std::string, bool>> mRemoteStates;  // "Service$instance", added
  std::vector<ServerState> mServerStates;                   // every MediaServerService "" seen
  std::vector<Event> mEvents;                               // "sendevent"
  std::vector<Event> mRequests;                             // "requestevent", answered or not
  std::vector<BusCommand> mBusCommands;

private:
  struct EndPoint : yrMBusEndPoint {
    void HandleMBusCommand(const char*, const char* aCommand, const char* anArgs, const char*) override {
      std::lock_guard<std::mutex> theLock(mPeer->mLock);
      mPeer->mBusCommands.push_back({aCommand != nullptr ? aCommand : "", anArgs != nullptr ? anArgs : ""});
      mPeer->mChanged.notify_all();
    }
    ServiceBusPeer* mPeer = nullptr;
  };

  static void sOnRemoteState(yrSBusManager* aManager, const char* aState, bool afAdded, void* aUserData) {
    ServiceBusPeer* thePeer = static_cast<ServiceBusPeer*>(aUserData);
    const std::string theState = aState != nullptr ? aState : "";
    // Following may need the instance to be known first.
    if (afAdded && theState == std::string(kMediaServerService_Name) + "$" && !thePeer->mfFollowing)
      thePeer->mfFollowing =
          MediaServerService_RegisterToStateChange(aManager, "", &ServiceBusPeer::sOnServerState, thePeer);
    std::lock_guard<std::mutex> theLock(thePeer->mLock);
    thePeer->mRemoteStates.push_back({theState, afAdded});
    thePeer->mChanged.notify_all();
  }
  static void sOnServerState(yrSBusManager*, const char*, const MediaServerService* aState, void* aUserData) {
    ServiceBusPeer* thePeer = static_cast<ServiceBusPeer*>(aUserData);
    if (aState == nullptr) return;
    std::lock_guard<std::mutex> theLock(thePeer->mLock);
    thePeer->mServerStates.push_back(
        {aState->mWebServerPortNumber, aState->mFriendlyName.c_str(), aState->mFriendlyNameUnresolved.c_str()});
    thePeer->mChanged.notify_all();
  }
  static void sOnEvent(yrSBusManager*, const char*, const EventService_Event* anEvent, void* aUserData) {
    ServiceBusPeer* thePeer = static_cast<ServiceBusPeer*>(aUserData);
    if (anEvent == nullptr) return;
    std::lock_guard<std::mutex> theLock(thePeer->mLock);
    thePeer->mEvents.push_back({anEvent->mSenderID.c_str(), anEvent->mJSON.c_str()});
    thePeer->mChanged.notify_all();
  }
  static void sOnRequestEvent(yrSBusManager* aManager, const char*, const char* aRequestID,
                              const EventService_Event* anEvent, void* aUserData) {
    ServiceBusPeer* thePeer = static_cast<ServiceBusPeer*>(aUserData);
    if (anEvent == nullptr) return;
    std::string theAnswer;
    {
      std::lock_guard<std::mutex> theLock(thePeer->mLock);
      thePeer->mRequests.push_back({anEvent->mSenderID.c_str(), anEvent->mJSON.c_str()});
      thePeer->mChanged.notify_all();
      if (thePeer->mfSilent) return;
      yrJSONMessageBuilder theRequest;
      theRequest.LoadFromJSON(anEvent->mJSON.c_str());
      const auto theScripted = thePeer->mScripted.find(theRequest.GetFunctionName().c_str());
      if (theScripted != thePeer->mScripted.end()) {
        if (theScripted->second.first) return;
        theAnswer = theScripted->second.second;
      } else if (theRequest.GetFunctionName() == "ThumbnailGenerate") {
        const std::string theMedia = theRequest.GetStringParameter("FilePath").c_str();
        const std::string theName = theMedia.substr(theMedia.rfind('/') + 1);
        yrJSONMessageBuilder theResult;
        theResult.SetFunctionName("ThumbnailGenerate");
        theResult.SetStatus(true);
        if (theName.find("raw") != std::string::npos)
          theResult.AddStringParameter("RawData", yrBase64_Encode(thePeer->mRawJPEG.data(), thePeer->mRawJPEG.size()).c_str());
        else if (theName.find("path") != std::string::npos)
          theResult.AddStringParameter("FilePath", thePeer->mAnswerFile.c_str());
        else
          return;
        theAnswer = theResult.ToJSON().c_str();
      } else {
        theAnswer = kFixedAnswer;
      }
    }
    EventService_Result* theResult = New_EventService_Result();
    theResult->mJSONResult = theAnswer.c_str();
    EventService_requestevent_SinkResponse(aManager, aRequestID, theResult);
  }

  const std::string mWords;
  const bool mfEventService;
  // Destroyed last to first: the end point leaves the engine before the engine goes.
  yrMultiMBusEngine mEngine{false};
  yrSBusManager mSBus;
  EndPoint mEndPoint;
  bool mfStarted = false;
  bool mfFollowing = false;

  std::mutex mLock;
  std::condition_variable mChanged;
  bool mfSilent = false;
  std::string mRawJPEG;
  std::string mAnswerFile;
  std::map<std::string, std::pair<bool, std::string>> mScripted;  // function: silent, answer
};

// A request sent by the peer and waited for: the callback runs exactly once (answer, time-out or
// shut-down), so the record lives on the heap and is dropped by whichever of the two ends last.
template <class Record>
class PendingRequest {
public:
  static PendingRequest* New() { return new PendingRequest(); }
  // The answer (a copy) or false when the request failed; aLimit bounds the wait.
  bool Wait(std::chrono::milliseconds aLimit, Record& aResult, bool& afAnswered) {
    std::unique_lock<std::mutex> theLock(mLock);
    afAnswered = mChanged.wait_for(theLock, aLimit, [this] { return mfDone; });
    if (afAnswered) aResult = mResult;
    return afAnswered && mfSucceeded;
  }
  // Drops the waiter's share.
  void Release() {
    bool thefLast = false;
    {
      std::lock_guard<std::mutex> theLock(mLock);
      thefLast = --mShares == 0;
    }
    if (thefLast) delete this;
  }
  // The request was not sent: the callback will not run.
  void NotSent() { Release(); }
  static void sCallback(yrSBusManager*, const char*, bool afSucceeded, const char*, void* aUserData,
                        const Record* aResult) {
    PendingRequest* theRequest = static_cast<PendingRequest*>(aUserData);
    {
      std::lock_guard<std::mutex> theLock(theRequest->mLock);
      theRequest->mfDone = true;
      theRequest->mfSucceeded = afSucceeded && aResult != nullptr;
      if (aResult != nullptr) theRequest->mResult = *aResult;
      theRequest->mChanged.notify_all();
    }
    theRequest->Release();
  }

private:
  PendingRequest() = default;
  std::mutex mLock;
  std::condition_variable mChanged;
  int mShares = 2;  // the waiter and the callback
  bool mfDone = false;
  bool mfSucceeded = false;
  Record mResult;
};

}  // namespace e2e
