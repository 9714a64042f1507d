// The two services' glue between a server and a manager over the in-memory bus: typed sinks, typed
// answers, typed states.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "EventService.h"
#include "MediaServerService.h"
#include "yrSBusTestEngine.h"

namespace {

// One end of the bus: an engine on the shared test bus and the manager that is attached to it in
// the test. The manager reads its time through yrSBusTestBus::sNow with the bus as argument, so
// both ends go by one clock.
struct Side {
  Side(yrSBusTestBus& aBus, const char* aUnique) : mEngine(aBus, aUnique) {
    mManager.SetClockForTest(yrSBusTestBus::sNow, &aBus);
  }
  // Declared before mManager, so it is built first and destroyed last: the manager never outlives
  // the engine it is attached to.
  yrSBusTestEngine mEngine;
  yrSBusManager mManager;
  // Filled by the sinks through their user pointer; the order of the entries is the order of
  // delivery.
  std::vector<std::string> mLog;
};

// The user pointer handed over at registration is the Side itself, so a Side must live as long as
// its registration.
Side* SideOf(void* aUser) { return static_cast<Side*>(aUser); }

// Server sinks: each request answers at once with a recognisable record.
const MediaServerService_Sinks kServerSinks = {
    [](yrSBusManager*, const char*, void* aUser) { SideOf(aUser)->mLog.push_back("exit"); },
    [](yrSBusManager*, const char*, const char* aName, void* aUser) {
      SideOf(aUser)->mLog.push_back(std::string("name:") + aName);
    },
    [](yrSBusManager* aManager, const char*, const char* anId, const char* anURI, void*) {
      MediaServer_LocalFileInformation* theInfo = New_MediaServer_LocalFileInformation();
      theInfo->mURI = (std::string("file:///") + anURI).c_str();
      theInfo->mMimeType = "video/mp4";
      theInfo->mDLNAInfo = "DLNA.ORG_OP=01";
      // The record belongs to the response call from here on, so the sink neither frees nor reads
      // it again.
      EXPECT_TRUE(MediaServerService_GetLocalFileNameForURI_SinkResponse(aManager, anId, theInfo));
    },
    [](yrSBusManager* aManager, const char*, const char* anId, const char* aPath, void*) {
      MediaServer_SharedMediaCountInformation* theCount = New_MediaServer_SharedMediaCountInformation();
      // Each count gets a different value, so that two swapped fields would show: 1, 2, 3 and the
      // length of "/music", 6, are read back below as "1236".
      theCount->mPictureMediaCount = 1;
      theCount->mAudioMediaCount = 2;
      theCount->mVideoMediaCount = 3;
      theCount->mPlaylistCount = static_cast<uint32_t>(strlen(aPath));
      theCount->mfValid = true;
      EXPECT_TRUE(MediaServerService_GetSharedMediaCount_SinkResponse(aManager, anId, theCount));
    },
    [](yrSBusManager* aManager, const char*, const char* anId, void*) {
      MediaServer_InactivityDuration* theDuration = New_MediaServer_InactivityDuration();
      theDuration->mSeconds = 42;
      EXPECT_TRUE(MediaServerService_GetInactivityDuration_SinkResponse(aManager, anId, theDuration));
    },
};

// Manager sinks: events recorded, request-events answered with the JSON turned round.
const EventService_Sinks kManagerSinks = {
    [](yrSBusManager*, const char*, const EventService_Event* anEvent, void* aUser) {
      SideOf(aUser)->mLog.push_back(std::string("event:") + anEvent->mSenderID.c_str() + ":" + anEvent->mJSON.c_str());
    },
    [](yrSBusManager* aManager, const char*, const char* anId, const EventService_Event* anEvent, void*) {
      EventService_Result* theResult = New_EventService_Result();
      theResult->mJSONResult = (std::string("re:") + anEvent->mJSON.c_str()).c_str();
      EXPECT_TRUE(EventService_requestevent_SinkResponse(aManager, anId, theResult));
    },
};

// Runs both services in both directions over one bus: the server owns MediaServerService and
// listens to EventService, the manager the other way round. Nothing is delivered until
// theBus.Pump(), so each group of expectations stands after the pump that carries its messages.
TEST(SBusServiceGlue, RequestsCommandsEventsAndStatesReachTheSinksTyped) {
  // A writable array, because mkdtemp puts the directory's real name over the X characters in
  // place.
  char theDir[] = "/tmp/sbusglueXXXXXX";
  ASSERT_NE(nullptr, mkdtemp(theDir));
  const std::string thePathFile = std::string(theDir) + "/ConfigPath.ini";
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // environment variable names it.
  std::ofstream(thePathFile) << "[MBus]\nBrand=glue\n";
  setenv("YR_CONFIG_PATH_FILE", thePathFile.c_str(), 1);

  // Declared before the two sides, which hold on to it, and therefore destroyed after them.
  yrSBusTestBus theBus;
  Side theServer(theBus, "id:server");
  Side theClient(theBus, "id:manager");
  ASSERT_TRUE(RegisterState_MediaServerService(&theServer.mManager, "", &kServerSinks, &theServer));
  ASSERT_TRUE(EventService_ListenTo(&theServer.mManager));
  ASSERT_TRUE(RegisterState_EventService(&theClient.mManager, "", &kManagerSinks, &theClient));
  ASSERT_TRUE(MediaServerService_ListenTo(&theClient.mManager));
  MediaServerService* theState = Lock_MediaServerService(&theServer.mManager, "");
  ASSERT_NE(nullptr, theState);
  // Set before the server is attached and unlocked without publishing; the manager is still
  // expected to see port 9000 after the first pump.
  theState->mWebServerPortNumber = 9000;
  theState->mFriendlyName = "Attic: server";
  Unlock_MediaServerService(&theServer.mManager, theState, false);
  ASSERT_TRUE(theServer.mManager.AttachToEngine(&theServer.mEngine));
  ASSERT_TRUE(theClient.mManager.AttachToEngine(&theClient.mEngine));
  ASSERT_EQ(0, theServer.mEngine.Setup());
  ASSERT_EQ(0, theClient.mEngine.Setup());
  // Brings the server's state to the manager. The registration below then reports it at once:
  // theSeen is checked without another pump.
  theBus.Pump();

  std::vector<std::string> theSeen;
  ASSERT_TRUE(MediaServerService_RegisterToStateChange(
      &theClient.mManager, "",
      [](yrSBusManager*, const char*, const MediaServerService* aState, void* aUser) {
        static_cast<std::vector<std::string>*>(aUser)->push_back(std::to_string(aState->mWebServerPortNumber) + " " +
                                                                 aState->mFriendlyName.c_str());
      },
      &theSeen));
  EXPECT_EQ(std::vector<std::string>{"9000 Attic: server"}, theSeen);

  std::vector<std::string> theAnswers;
  // Three requests go from the manager to the server. The fourth goes the other way and is filled
  // in below, because its record has to be prepared first.
  char* theIds[4] = {
      MediaServerService_GetLocalFileNameForURI(
          &theClient.mManager, "", "media/a b.mp4", 10000,
          [](yrSBusManager*, const char*, bool afOk, const char*, void* aUser,
             const MediaServer_LocalFileInformation* anInfo) {
            // A failing ASSERT leaves only this lambda, not the test; the answer is then missing
            // from theAnswers and the comparison below fails as well.
            ASSERT_TRUE(afOk);
            static_cast<std::vector<std::string>*>(aUser)->push_back(std::string(anInfo->mURI.c_str()) + " " +
                                                                     anInfo->mMimeType.c_str() + " " +
                                                                     anInfo->mDLNAInfo.c_str());
          },
          &theAnswers),
      MediaServerService_GetSharedMediaCount(
          &theClient.mManager, "", "/music", 10000,
          [](yrSBusManager*, const char*, bool afOk, const char*, void* aUser,
             const MediaServer_SharedMediaCountInformation* aCount) {
            ASSERT_TRUE(afOk);
            static_cast<std::vector<std::string>*>(aUser)->push_back(
                std::to_string(aCount->mPictureMediaCount) + std::to_string(aCount->mAudioMediaCount) +
                std::to_string(aCount->mVideoMediaCount) + std::to_string(aCount->mPlaylistCount) +
                (aCount->mfValid ? " valid" : " invalid"));
          },
          &theAnswers),
      MediaServerService_GetInactivityDuration(
          &theClient.mManager, "", 10000,
          [](yrSBusManager*, const char*, bool afOk, const char*, void* aUser,
             const MediaServer_InactivityDuration* aDuration) {
            ASSERT_TRUE(afOk);
            static_cast<std::vector<std::string>*>(aUser)->push_back(std::to_string(aDuration->mSeconds) + " s");
          },
          &theAnswers),
      nullptr};
  EventService_Event* theRequest = New_EventService_Event();
  theRequest->mSenderID = "Server";
  theRequest->mJSON = "{\"f\":\"ThumbnailGenerate\"}";
  // The sender takes over theRequest, so it is not touched after this call.
  theIds[3] = EventService_requestevent(
      &theServer.mManager, "", theRequest, 10000,
      [](yrSBusManager*, const char*, bool afOk, const char*, void* aUser, const EventService_Result* aResult) {
        ASSERT_TRUE(afOk);
        static_cast<std::vector<std::string>*>(aUser)->push_back(aResult->mJSONResult.c_str());
      },
      &theAnswers);
  for (char* theId : theIds) EXPECT_NE(nullptr, theId);
  EventService_Event* theEvent = New_EventService_Event();
  theEvent->mSenderID = "Server";
  theEvent->mJSON = "{}";
  EXPECT_TRUE(EventService_sendevent(&theServer.mManager, "", theEvent));
  EXPECT_TRUE(MediaServerService_setfriendlyname(&theClient.mManager, "", "Den & 100%"));
  EXPECT_TRUE(MediaServerService_exit(&theClient.mManager, ""));
  theBus.Pump();

  // The answers are expected in the order the requests were sent. The extra parentheses keep the
  // commas of the braced list from splitting the macro's arguments.
  EXPECT_EQ((std::vector<std::string>{"file:///media/a b.mp4 video/mp4 DLNA.ORG_OP=01", "1236 valid", "42 s",
                                      "re:{\"f\":\"ThumbnailGenerate\"}"}),
            theAnswers);
  EXPECT_EQ(std::vector<std::string>{"event:Server:{}"}, theClient.mLog);
  EXPECT_EQ((std::vector<std::string>{"name:Den & 100%", "exit"}), theServer.mLog);
  // The ids were allocated for the caller and are released only after the callbacks have run.
  for (char* theId : theIds) free(theId);

  // The state follows the server's publication.
  theState = Lock_MediaServerService(&theServer.mManager, "");
  // Only the name changes; the port in "9000 Den" shows that the rest of the state is published
  // along with it.
  theState->mFriendlyName = "Den";
  Unlock_MediaServerService(&theServer.mManager, theState, true);
  theBus.Pump();
  EXPECT_EQ("9000 Den", theSeen.back());
  // The server merely listens to EventService and so has no local state to lock. The manager
  // registered one, gets it, and has to unlock it again.
  EXPECT_EQ(nullptr, Lock_EventService(&theServer.mManager, ""));
  EventService* theOwn = Lock_EventService(&theClient.mManager, "");
  EXPECT_NE(nullptr, theOwn);
  Unlock_EventService(&theClient.mManager, theOwn, false);

  // Senders take over their records even when nothing is sent.
  EXPECT_EQ(nullptr, EventService_requestevent(&theServer.mManager, "elsewhere", New_EventService_Event(), 1000,
                                               [](yrSBusManager*, const char*, bool, const char*, void*,
                                                  const EventService_Result*) { FAIL(); },
                                               nullptr));
  EXPECT_FALSE(EventService_sendevent(&theServer.mManager, "elsewhere", New_EventService_Event()));
  // A null record is answered as an empty one. The id is made up by the test, so only the sending
  // is checked, not an arrival.
  EXPECT_TRUE(MediaServerService_GetInactivityDuration_SinkResponse(&theServer.mManager, "id:manager#999", nullptr));

  // The vectors the callbacks write to were declared after the two sides and go before them, so
  // the managers are shut down while those vectors still exist.
  theServer.mManager.Shutdown();
  theClient.mManager.Shutdown();
  unsetenv("YR_CONFIG_PATH_FILE");
  // rmdir removes only an empty directory, so the file has to go first.
  unlink(thePathFile.c_str());
  rmdir(theDir);
}

}  // namespace
