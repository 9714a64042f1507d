// GENA over real loopback HTTP: SUBSCRIBE, renewal and UNSUBSCRIBE with their answers, the NOTIFY
// requests to a loopback callback server (headers, bodies, SEQ, pacing, backlog), the evented state
// variables and their setters, also while the device goes away.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "GenericDeviceEvents.h"
#include "UPnPMediaServerDevice.h"
#include "UPnPMediaServerEvents.h"
#include "UPnPMediaServerState.h"
#include "UPnPTestDevice.h"
#include "UPnPTestListener.h"
#include "yrClock.h"
#include "yrSemaphore.h"

using namespace upnptest;

namespace {

const char kCDSEvent[] = "/yr/MediaServer_ContentDirectory/event";
const char kCMEvent[] = "/yr/MediaServer_ConnectionManager/event";

// The device's clock runs this many seconds ahead of the real one.
std::atomic<uint64_t> sSkewSeconds{0};
uint64_t SkewedClock() { return yrClock_GetMonotonicUs() + sSkewSeconds.load() * 1000000u; }

std::string NotifyBody(const std::string& anEvent) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\">"
         "<e:property><" +
         anEvent + "></e:property></e:propertyset>\r\n";
}

std::string Reason(const std::string& anAnswer) {
  const std::string theLine = StatusLine(anAnswer);
  return theLine.size() > 13 ? theLine.substr(9) : theLine;
}

// A loopback port nobody listens on: a connection to it is refused.
uint16_t ClosedPort() {
  const int theSocket = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in theAddress = {};
  theAddress.sin_family = AF_INET;
  theAddress.sin_addr.s_addr = inet_addr("127.0.0.1");
  socklen_t theLength = sizeof theAddress;
  bind(theSocket, reinterpret_cast<sockaddr*>(&theAddress), sizeof theAddress);
  getsockname(theSocket, reinterpret_cast<sockaddr*>(&theAddress), &theLength);
  close(theSocket);
  return ntohs(theAddress.sin_port);
}

// How many times log lines say a thing happened: "(N times in S s)", else once.
uint64_t Times(const std::vector<std::string>& aLines) {
  uint64_t theTimes = 0;
  for (const std::string& theLine : aLines) {
    const size_t theAt = theLine.find(" times in ");
    const size_t theStart = theAt == std::string::npos ? std::string::npos : theLine.rfind('(', theAt);
    theTimes += theStart == std::string::npos ? 1 : std::stoull(theLine.substr(theStart + 1, theAt - theStart - 1));
  }
  return theTimes;
}

}  // namespace

class UPnPMediaServerEventsTest : public DeviceFixture {
protected:
  void SetUp() override {
    DeviceFixture::SetUp();
    sSkewSeconds = 0;
    GenericDevice_SetClockForTest(SkewedClock);
  }
  void TearDown() override {
    DeviceFixture::TearDown();
    GenericDevice_SetClockForTest(nullptr);
  }

  std::string Subscribe(const std::string& aPath, const std::string& aFields) {
    return Request("SUBSCRIBE", aPath, aFields);
  }
  // A new subscription with that callback; returns the SID ("" when refused).
  std::string NewSubscriber(const std::string& aPath, const CallbackServer& aServer,
                            const std::string& aTimeOut = "Second-1800") {
    const std::string theAnswer =
        Subscribe(aPath, "NT: upnp:event\r\nCALLBACK: " + aServer.Callback() + "\r\nTIMEOUT: " + aTimeOut + "\r\n");
    return Field(theAnswer, "SID");
  }
  UPnPExtendedDeviceObject* Device() { return static_cast<UPnPExtendedDeviceObject*>(mDevice); }

  // Waits (at most 5 s) until no event is kept and no NOTIFY to a ContentDirectory subscriber is on its
  // way; whether that came.
  bool Settle() {
    for (int i = 0; i < 500; ++i) {
      bool thefBusy = UPnPEventBody_HasBacklog(mDevice) != 0;
      Device()->mEventLock->Take();
      for (SubscriberInfo* theInfo = Device()->mHeadSubscriberPtr_MediaServer_ContentDirectory;
           theInfo != nullptr && !thefBusy; theInfo = theInfo->mNext)
        thefBusy = theInfo->mfEventingInProgress != 0;
      Device()->mEventLock->Give();
      if (!thefBusy) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  uint32_t DirectorySubscribers() {
    Device()->mEventLock->Take();
    const uint32_t theCount = Device()->mNumberOfSubscribers_MediaServer_ContentDirectory;
    Device()->mEventLock->Give();
    return theCount;
  }
};

TEST_F(UPnPMediaServerEventsTest, SubscribeAnswersAndTimeOuts) {
  UPnPHook_SetSupportFeature(mHooks, kUPnPHookFeature_SRSExt, 1);
  Start("MaxEventSubscribers=40\n");  // every case comes from loopback: a share of 10 holds them all
  CallbackServer theServer;
  const std::string theCallback = "CALLBACK: " + theServer.Callback() + "\r\n";
  struct Case {
    const char* mName;
    std::string mPath;
    std::string mFields;
    std::string mStatus;   // reason line after the code
    const char* mTimeOut;  // granted, for 200
  } const kCases[] = {
      {"1800", kCDSEvent, theCallback + "TIMEOUT: Second-1800\r\n", "200 OK", "Second-1800"},
      {"below the default", kCDSEvent, theCallback + "TIMEOUT: Second-10\r\n", "200 OK", "Second-300"},
      {"infinite", kCDSEvent, theCallback + "TIMEOUT: Second-infinite\r\n", "200 OK", "Second-300"},
      {"absent", kCDSEvent, theCallback, "200 OK", "Second-300"},
      {"no dash", kCDSEvent, theCallback + "TIMEOUT: 1800\r\n", "200 OK", "Second-300"},
      {"beyond a day", kCDSEvent, theCallback + "TIMEOUT: Second-4294967295\r\n", "200 OK", "Second-86400"},
      {"lower-case names", kCDSEvent, "callback: " + theServer.Callback() + "\r\nnt: upnp:event\r\n", "200 OK",
       "Second-300"},
      {"no path in the callback", kCMEvent,
       "CALLBACK: <http://127.0.0.1:" + std::to_string(theServer.Port()) + ">\r\n", "200 OK", "Second-300"},
      {"second URL usable", kCMEvent, "CALLBACK: <https://127.0.0.1/x>" + theServer.Callback() + "\r\n", "200 OK",
       "Second-300"},
      {"not a number", kCDSEvent, theCallback + "TIMEOUT: Second-abc\r\n",
       "500 Unable to accept renewal (invalid timeout)", nullptr},
      {"wrong NT", kCDSEvent, "NT: upnp:propchange\r\n" + theCallback, "412 Precondition Failed (Invalid NT)",
       nullptr},
      {"SID and CALLBACK", kCDSEvent, "SID: uuid:x\r\n" + theCallback, "400 Bad Request (Incompatible headers)",
       nullptr},
      {"nothing", kCDSEvent, "NT: upnp:event\r\n", "412 Precondition Failed (Missing or invalid CALLBACK)", nullptr},
      {"unknown path", "/yr/MediaServer_Nothing/event", theCallback, "412 Invalid Service Name", nullptr},
      {"recording extension", "/yr/MediaServer_X_ScheduledRecordingExt/event", theCallback,
       "412 Invalid Service Name", nullptr},
      {"disabled service", "/yr/MediaServer_ScheduledRecording/event", theCallback, "412 Invalid Service Name",
       nullptr},
      {"https only", kCDSEvent, "CALLBACK: <https://127.0.0.1/x>\r\n", "412 Precondition Failed", nullptr},
      {"no brackets", kCDSEvent, "CALLBACK: http://127.0.0.1:1/x\r\n", "412 Precondition Failed", nullptr},
  };
  for (const Case& theCase : kCases) {
    SCOPED_TRACE(theCase.mName);
    const std::string theAnswer = Subscribe(theCase.mPath, theCase.mFields);
    EXPECT_EQ(theCase.mStatus, Reason(theAnswer));
    if (theCase.mTimeOut == nullptr) continue;
    EXPECT_EQ(theCase.mTimeOut, Field(theAnswer, "TIMEOUT"));
    EXPECT_EQ(0u, Field(theAnswer, "SID").find("uuid:"));
  }
  // Every accepted subscriber got its initial event; the one without a path at "/".
  const std::vector<Notify> theNotifies = theServer.WaitFor(9);
  ASSERT_EQ(9u, theNotifies.size());
  size_t theRootPaths = 0;
  for (const Notify& theNotify : theNotifies) theRootPaths += theNotify.mRequestLine == "NOTIFY / HTTP/1.1" ? 1 : 0;
  EXPECT_EQ(1u, theRootPaths);
}

TEST_F(UPnPMediaServerEventsTest, InitialAndLaterEventsInOrder) {
  UPnPHook_SetSupportFeature(mHooks, kUPnPHookFeature_ContainerUpdateIDs, 1);
  Start();
  CallbackServer theServer;
  const std::string theAnswer =
      Subscribe(kCDSEvent, "NT: upnp:event\r\nCALLBACK: " + theServer.Callback() + "\r\nTIMEOUT: Second-600\r\n");
  EXPECT_EQ("200 OK", Reason(theAnswer));
  const std::string theSID = Field(theAnswer, "SID");

  std::vector<Notify> theNotifies = theServer.WaitFor(1);
  ASSERT_EQ(1u, theNotifies.size());
  const Notify& theInitial = theNotifies[0];
  EXPECT_EQ("NOTIFY /cb HTTP/1.1", theInitial.mRequestLine);
  EXPECT_EQ((std::vector<std::string>{"Host", "Server", "NT", "NTS", "SID", "SEQ", "Content-Type", "Content-Length"}),
            theInitial.mOrder);
  EXPECT_EQ("text/xml; charset=\"utf-8\"", theInitial.mFields.at("Content-Type"));
  EXPECT_EQ("127.0.0.1:" + std::to_string(theServer.Port()), theInitial.mFields.at("Host"));
  EXPECT_EQ("Test/1.0 UPnP/1.1", theInitial.mFields.at("Server"));
  EXPECT_EQ("upnp:event", theInitial.mFields.at("NT"));
  EXPECT_EQ("upnp:propchange", theInitial.mFields.at("NTS"));
  EXPECT_EQ(theSID, theInitial.mFields.at("SID"));
  EXPECT_EQ("0", theInitial.mFields.at("SEQ"));
  // No record destinations without HDLnk.
  const std::string theEvent = "ContainerUpdateIDs></ContainerUpdateIDs></e:property><e:property><SystemUpdateID>0"
                               "</SystemUpdateID";
  EXPECT_EQ(NotifyBody(theEvent), theInitial.mBody);
  EXPECT_EQ(std::to_string(theEvent.size() + 139), theInitial.mFields.at("Content-Length"));

  // Once the initial event is done (and 180 ms after), the next goes at once.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  UpnpSetState_MediaServer_ContentDirectory_SystemUpdateID(mDevice, 5);
  theNotifies = theServer.WaitFor(2);
  ASSERT_EQ(2u, theNotifies.size());
  EXPECT_EQ(NotifyBody("SystemUpdateID>5</SystemUpdateID"), theNotifies[1].mBody);
  EXPECT_EQ("171", theNotifies[1].mFields.at("Content-Length"));
  EXPECT_EQ("1", theNotifies[1].mFields.at("SEQ"));

  // Events raised at once are kept and leave one by one, in order, at least 180 ms apart.
  UpnpSetState_MediaServer_ContentDirectory_SystemUpdateID(mDevice, 6);
  UpnpSetState_MediaServer_ContentDirectory_ContainerUpdateIDs(mDevice, "a&b<c");
  UpnpSetState_MediaServer_ContentDirectory_SystemUpdateID(mDevice, 4294967295u);
  theNotifies = theServer.WaitFor(5);
  ASSERT_EQ(5u, theNotifies.size());
  EXPECT_EQ(NotifyBody("SystemUpdateID>6</SystemUpdateID"), theNotifies[2].mBody);
  EXPECT_EQ(NotifyBody("ContainerUpdateIDs>a&amp;b&lt;c</ContainerUpdateIDs"), theNotifies[3].mBody);
  EXPECT_EQ(NotifyBody("SystemUpdateID>4294967295</SystemUpdateID"), theNotifies[4].mBody);
  for (size_t i = 2; i < 5; ++i) {
    EXPECT_EQ(std::to_string(i), theNotifies[i].mFields.at("SEQ"));
    if (i > 2) {
      EXPECT_GE(theNotifies[i].mArrival - theNotifies[i - 1].mArrival, std::chrono::milliseconds(175));
    }
  }

  // A later subscriber gets the stored (escaped) values.
  CallbackServer theLater;
  ASSERT_FALSE(NewSubscriber(kCDSEvent, theLater).empty());
  theNotifies = theLater.WaitFor(1);
  ASSERT_EQ(1u, theNotifies.size());
  EXPECT_EQ(NotifyBody("ContainerUpdateIDs>a&amp;b&lt;c</ContainerUpdateIDs></e:property><e:property>"
                       "<SystemUpdateID>4294967295</SystemUpdateID"),
            theNotifies[0].mBody);
}

// A control point records the SID from the SUBSCRIBE answer and drops a NOTIFY that comes before:
// the initial event leaves a moment after the answer, for every service, and again after each
// unsubscribe and subscribe; a subscriber gone within that moment gets nothing.
TEST_F(UPnPMediaServerEventsTest, InitialEventLeavesAfterTheAnswer) {
  Start();
  for (const char* thePath : {kCDSEvent, kCMEvent}) {
    SCOPED_TRACE(thePath);
    CallbackServer theServer;
    for (size_t i = 0; i < 5; ++i) {
      const std::string theSID = NewSubscriber(thePath, theServer);
      const auto theAnswered = std::chrono::steady_clock::now();
      ASSERT_FALSE(theSID.empty());
      const std::vector<Notify> theNotifies = theServer.WaitFor(i + 1);
      ASSERT_EQ(i + 1, theNotifies.size());
      EXPECT_EQ(theSID, theNotifies[i].mFields.at("SID"));
      EXPECT_EQ("0", theNotifies[i].mFields.at("SEQ"));
      EXPECT_EQ("text/xml; charset=\"utf-8\"", theNotifies[i].mFields.at("Content-Type"));
      EXPECT_GE(theNotifies[i].mArrival - theAnswered, std::chrono::milliseconds(kGenericDevice_InitialEventDelayMs - 20));
      EXPECT_LT(theNotifies[i].mArrival - theAnswered, std::chrono::seconds(1));
      EXPECT_EQ("200 OK", Reason(Request("UNSUBSCRIBE", thePath, "SID: " + theSID + "\r\n")));
    }
    const std::string theGone = NewSubscriber(thePath, theServer);
    EXPECT_EQ("200 OK", Reason(Request("UNSUBSCRIBE", thePath, "SID: " + theGone + "\r\n")));
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * kGenericDevice_InitialEventDelayMs + 100));
    EXPECT_EQ(5u, theServer.Count());
  }
}

TEST_F(UPnPMediaServerEventsTest, GatedAndNumericVariables) {
  // Only the recording service and the registrar among the optional ones; ":extra" and
  // ":containerupdateids" are off.
  UPnPHook_SetSupportFeature(mHooks, kUPnPHookFeature_SRSConflictResolution, 1);
  UPnPHook_SetSupportFeature(mHooks, kUPnPHookFeature_MSRegistrar, 1);
  Start();
  UpnpSetState_MediaServer_ContentDirectory_ContainerUpdateIDs(mDevice, "1,2");
  UpnpSetState_MediaServer_BasicManagement_SequenceMode(mDevice, -1);
  char* theValue = UPnPMediaServer_GetStateValue(mDevice, "MediaServer_ContentDirectory", "ContainerUpdateIDs");
  EXPECT_STREQ("", theValue);
  free(theValue);
  theValue = UPnPMediaServer_GetStateValue(mDevice, "MediaServer_BasicManagement", "SequenceMode");
  EXPECT_STREQ("", theValue);
  free(theValue);

  CallbackServer theRegistrar;
  UpnpSetState_MediaServer_X_MS_MediaReceiverRegistrar_AuthorizationGrantedUpdateID(mDevice, 4294967295u);
  ASSERT_FALSE(NewSubscriber("/yr/MediaServer_X_MS_MediaReceiverRegistrar/event", theRegistrar).empty());
  ASSERT_EQ(1u, theRegistrar.WaitFor(1).size());
  EXPECT_EQ(NotifyBody("AuthorizationDeniedUpdateID>0</AuthorizationDeniedUpdateID></e:property><e:property>"
                       "<AuthorizationGrantedUpdateID>4294967295</AuthorizationGrantedUpdateID></e:property>"
                       "<e:property><ValidationRevokedUpdateID>0</ValidationRevokedUpdateID></e:property>"
                       "<e:property><ValidationSucceededUpdateID>0</ValidationSucceededUpdateID"),
            theRegistrar.WaitFor(1)[0].mBody);

  // The whole LastChange document is stored for new subscribers only.
  CallbackServer theServer;
  ASSERT_FALSE(NewSubscriber("/yr/MediaServer_ScheduledRecording/event", theServer).empty());
  ASSERT_EQ(1u, theServer.WaitFor(1).size());
  EXPECT_EQ(NotifyBody("LastChange></LastChange"), theServer.WaitFor(1)[0].mBody);
  UpnpSetState_MediaServer_ScheduledRecording_LastChange_All(mDevice, "<All/>");
  CallbackServer theLater;
  ASSERT_FALSE(NewSubscriber("/yr/MediaServer_ScheduledRecording/event", theLater).empty());
  ASSERT_EQ(1u, theLater.WaitFor(1).size());
  EXPECT_EQ(NotifyBody("LastChange>&lt;All/&gt;</LastChange"), theLater.WaitFor(1)[0].mBody);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(1u, theServer.Count());

  // Without a hook set nothing is gated; signed values are stored as their unsigned equivalent.
  Stop();
  UPnPHook_Delete(mHooks);
  mHooks = nullptr;
  Start();
  UpnpSetState_MediaServer_BasicManagement_SequenceMode(mDevice, -1);
  theValue = UPnPMediaServer_GetStateValue(mDevice, "MediaServer_BasicManagement", "SequenceMode");
  EXPECT_STREQ("4294967295", theValue);
  free(theValue);
  CallbackServer theDirectory;
  ASSERT_FALSE(NewSubscriber(kCDSEvent, theDirectory).empty());
  ASSERT_EQ(1u, theDirectory.WaitFor(1).size());
  EXPECT_EQ(NotifyBody("ContainerUpdateIDs></ContainerUpdateIDs></e:property><e:property><SystemUpdateID>0"
                       "</SystemUpdateID></e:property><e:property><X_A_ARG_TYPE_RecordDestinationList>"
                       "</X_A_ARG_TYPE_RecordDestinationList"),
            theDirectory.WaitFor(1)[0].mBody);
}

TEST_F(UPnPMediaServerEventsTest, RenewalUnsubscribeAndExpiry) {
  Start("MaxEventSubscribers=1\n");
  CallbackServer theServer;
  const std::string theSID = NewSubscriber(kCDSEvent, theServer, "Second-300");
  ASSERT_FALSE(theSID.empty());

  std::string theAnswer = Subscribe(kCDSEvent, "SID: " + theSID + "\r\nTIMEOUT: Second-1000\r\n");
  EXPECT_EQ("200 OK", Reason(theAnswer));
  EXPECT_EQ(theSID, Field(theAnswer, "SID"));
  EXPECT_EQ("Second-1000", Field(theAnswer, "TIMEOUT"));
  EXPECT_EQ("412 Precondition Failed (No subscription)", Reason(Subscribe(kCDSEvent, "SID: uuid:nobody\r\n")));
  EXPECT_EQ("412 Precondition Failed (No subscription)", Reason(Subscribe(kCMEvent, "SID: " + theSID + "\r\n")));

  // One subscriber per service at most; other services are counted apart.
  CallbackServer theSecond;
  EXPECT_EQ("412 Too Many Subscribers",
            Reason(Subscribe(kCDSEvent, "CALLBACK: " + theSecond.Callback() + "\r\n")));
  const std::string theCMSID = NewSubscriber(kCMEvent, theSecond);
  EXPECT_FALSE(theCMSID.empty());

  // Still live during its renew-by second, expired after it.
  sSkewSeconds = 999;
  EXPECT_EQ("200 OK", Reason(Subscribe(kCDSEvent, "SID: " + theSID + "\r\nTIMEOUT: Second-300\r\n")));
  sSkewSeconds = 999 + 301;
  EXPECT_EQ("412 Precondition Failed (No subscription)", Reason(Subscribe(kCDSEvent, "SID: " + theSID + "\r\n")));
  // An expired subscriber gets no events and is purged by the next subscription.
  const size_t theBefore = theServer.Count();
  UpnpSetState_MediaServer_ContentDirectory_SystemUpdateID(mDevice, 3);
  const std::string theNewSID = NewSubscriber(kCDSEvent, theSecond);
  EXPECT_FALSE(theNewSID.empty());
  EXPECT_EQ(1u, Device()->mNumberOfSubscribers_MediaServer_ContentDirectory);
  EXPECT_EQ(theBefore, theServer.Count());

  // UNSUBSCRIBE.
  EXPECT_EQ("412 Invalid SID", Reason(Request("UNSUBSCRIBE", kCDSEvent, "SID: " + theSID + "\r\n")));
  EXPECT_EQ("400 Bad Request (Incompatible headers)",
            Reason(Request("UNSUBSCRIBE", kCDSEvent, "SID: " + theNewSID + "\r\nNT: upnp:event\r\n")));
  EXPECT_EQ("412 Precondition Failed (Missing SID)", Reason(Request("UNSUBSCRIBE", kCDSEvent, "SID: \r\n")));
  EXPECT_EQ("412 Precondition Failed (Missing SID)", Reason(Request("UNSUBSCRIBE", kCDSEvent, "")));
  EXPECT_EQ("412 Invalid SID",
            Reason(Request("UNSUBSCRIBE", "/yr/MediaServer_X_ScheduledRecordingExt/event", "SID: " + theNewSID + "\r\n")));
  EXPECT_EQ("200 OK", Reason(Request("UNSUBSCRIBE", kCDSEvent, "SID: " + theNewSID + "\r\n")));
  EXPECT_EQ("412 Invalid SID", Reason(Request("UNSUBSCRIBE", kCDSEvent, "SID: " + theNewSID + "\r\n")));
  EXPECT_EQ(0u, Device()->mNumberOfSubscribers_MediaServer_ContentDirectory);
  EXPECT_EQ("200 OK", Reason(Request("UNSUBSCRIBE", kCMEvent, "SID: " + theCMSID + "\r\n")));
}

TEST_F(UPnPMediaServerEventsTest, BacklogKeptOnceAndDroppedPerSubscriber) {
  Start();
  CallbackServer theA, theB, theC;
  std::vector<std::string> theSIDs;
  for (CallbackServer* theServer : {&theA, &theB, &theC}) {
    theSIDs.push_back(NewSubscriber(kCDSEvent, *theServer));
    ASSERT_FALSE(theSIDs.back().empty());
    ASSERT_EQ(1u, theServer->WaitFor(1).size());
  }
  // The initial events have just completed: the next event must wait and is kept once for all three.
  UpnpSetState_MediaServer_ContentDirectory_SystemUpdateID(mDevice, 1);
  EXPECT_EQ(1, UPnPEventBody_HasBacklog(mDevice));
  UpnpSetState_MediaServer_ContentDirectory_SystemUpdateID(mDevice, 2);
  EXPECT_EQ(2, UPnPEventBody_HasBacklog(mDevice));
  EXPECT_EQ("200 OK", Reason(Request("UNSUBSCRIBE", kCDSEvent, "SID: " + theSIDs[1] + "\r\n")));

  for (CallbackServer* theServer : {&theA, &theC}) {
    const std::vector<Notify> theNotifies = theServer->WaitFor(3);
    ASSERT_EQ(3u, theNotifies.size());
    EXPECT_EQ(NotifyBody("SystemUpdateID>1</SystemUpdateID"), theNotifies[1].mBody);
    EXPECT_EQ(NotifyBody("SystemUpdateID>2</SystemUpdateID"), theNotifies[2].mBody);
  }
  EXPECT_EQ(1u, theB.Count());
  for (int i = 0; i < 100 && UPnPEventBody_HasBacklog(mDevice) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(0, UPnPEventBody_HasBacklog(mDevice));
}

TEST_F(UPnPMediaServerEventsTest, FailedDeliveryUsesItsSEQAndUnsubscribeInFlight) {
  Start();
  std::unique_ptr<CallbackServer> theServer(new CallbackServer());
  const uint16_t thePort = theServer->Port();
  const std::string theSID = NewSubscriber(kCDSEvent, *theServer);
  ASSERT_EQ(1u, theServer->WaitFor(1).size());
  theServer.reset();  // nobody listens: the next NOTIFY fails
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  UpnpSetState_MediaServer_ContentDirectory_SystemUpdateID(mDevice, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  theServer.reset(new CallbackServer(thePort));
  UpnpSetState_MediaServer_ContentDirectory_SystemUpdateID(mDevice, 2);
  std::vector<Notify> theNotifies = theServer->WaitFor(1);
  ASSERT_EQ(1u, theNotifies.size());
  EXPECT_EQ("2", theNotifies[0].mFields.at("SEQ"));
  EXPECT_EQ(NotifyBody("SystemUpdateID>2</SystemUpdateID"), theNotifies[0].mBody);

  // UNSUBSCRIBE while a NOTIFY waits for its answer: answered at once, the record goes when it completes.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  theServer->Hold(true);
  UpnpSetState_MediaServer_ContentDirectory_SystemUpdateID(mDevice, 3);
  ASSERT_EQ(2u, theServer->WaitFor(2).size());
  EXPECT_EQ("200 OK", Reason(Request("UNSUBSCRIBE", kCDSEvent, "SID: " + theSID + "\r\n")));
  EXPECT_EQ(0u, Device()->mNumberOfSubscribers_MediaServer_ContentDirectory);
  theServer->Hold(false);
  UpnpSetState_MediaServer_ContentDirectory_SystemUpdateID(mDevice, 4);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(2u, theServer->Count());
}

// One control point (one address) cannot take every place of a service: past its share, a quarter of
// MaxEventSubscribers and at least 2, it is answered as a full table is, while another address still
// subscribes. The share counts per service; renewing what it holds is never refused, and a place it gives
// back is its own again.
TEST_F(UPnPMediaServerEventsTest, EachAddressGetsItsShareOfAService) {
  const char kOther[] = "10.231.0.2";  // the other end of the namespace's network
  const struct {
    const char* mIni;
    size_t mShare;
    bool mfOtherGetsIn;  // false: the table itself is full
  } kCases[] = {
      {"", 5, true},
      {"MaxEventSubscribers=3\n", 2, true},
      {"MaxEventSubscribers=11\n", 2, true},
      {"MaxEventSubscribers=200\n", 50, true},
      {"MaxEventSubscribers=1\n", 1, false},
  };
  for (const auto& theCase : kCases) {
    SCOPED_TRACE(theCase.mIni);
    Start(theCase.mIni);
    CallbackServer theLocal;
    CallbackServer theOther(0, kOther);
    std::vector<std::string> theSIDs;
    for (size_t i = 0; i < theCase.mShare + 2; ++i) {
      const std::string theAnswer = Subscribe(kCDSEvent, "CALLBACK: " + theLocal.Callback() + "\r\n");
      if (i < theCase.mShare) {
        ASSERT_EQ("200 OK", Reason(theAnswer)) << i;
        theSIDs.push_back(Field(theAnswer, "SID"));
      } else {
        EXPECT_EQ("412 Too Many Subscribers", Reason(theAnswer)) << i;
      }
    }
    for (const std::string& theSID : theSIDs)
      EXPECT_EQ("200 OK", Reason(Subscribe(kCDSEvent, "SID: " + theSID + "\r\nTIMEOUT: Second-600\r\n")));
    EXPECT_EQ(theCase.mfOtherGetsIn ? "200 OK" : "412 Too Many Subscribers",
              Reason(Request("SUBSCRIBE", kCDSEvent, "CALLBACK: " + theOther.Callback() + "\r\n", "", kOther)));
    EXPECT_EQ("200 OK", Reason(Subscribe(kCMEvent, "CALLBACK: " + theLocal.Callback() + "\r\n")));
    EXPECT_EQ("200 OK", Reason(Request("UNSUBSCRIBE", kCDSEvent, "SID: " + theSIDs.back() + "\r\n")));
    EXPECT_EQ("200 OK", Reason(Subscribe(kCDSEvent, "CALLBACK: " + theLocal.Callback() + "\r\n")));
    EXPECT_EQ(theCase.mfOtherGetsIn ? 1u : 0u, theOther.WaitFor(1, theCase.mfOtherGetsIn ? 5000 : 300).size());
    Stop();
  }
}

// A subscriber whose NOTIFYs all fail, because nobody listens at its callback or the listener resets
// every connection, is dropped once three in a row have failed (the initial event included); the other
// subscribers keep getting every event. Drops at one moment make one log line at once and one line with
// the count of the rest once their second has passed.
TEST_F(UPnPMediaServerEventsTest, SubscriberWhoseNotifiesAllFailIsDropped) {
  Start();
  LogCapture theLog;
  const char kDropped[] = "Dropped an event subscriber";
  CallbackServer theGood;
  CallbackServer theResetting;
  theResetting.ResetEveryConnection(true);
  const std::string theClosed = "<http://127.0.0.1:" + std::to_string(ClosedPort()) + "/cb>";
  for (const std::string& theCallback :
       {theGood.Callback(), theClosed, theClosed, theResetting.Callback(), theResetting.Callback()})
    ASSERT_EQ("200 OK", Reason(Subscribe(kCDSEvent, "CALLBACK: " + theCallback + "\r\n")));
  ASSERT_EQ(1u, theGood.WaitFor(1).size());
  ASSERT_TRUE(Settle());
  UpnpSetState_MediaServer_ContentDirectory_SystemUpdateID(mDevice, 1);
  ASSERT_TRUE(Settle());
  // Two failed each: all still there.
  EXPECT_EQ(5u, DirectorySubscribers());
  EXPECT_EQ(0u, theLog.Lines(kDropped).size());
  UpnpSetState_MediaServer_ContentDirectory_SystemUpdateID(mDevice, 2);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(1u, DirectorySubscribers());
  EXPECT_EQ(6, theResetting.Resets());
  ASSERT_EQ(3u, theGood.WaitFor(3).size());
  EXPECT_EQ(NotifyBody("SystemUpdateID>2</SystemUpdateID"), theGood.WaitFor(3)[2].mBody);

  for (int i = 0; i < 300 && Times(theLog.Lines(kDropped)) < 4; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::vector<std::string> theLines = theLog.Lines(kDropped);
  EXPECT_EQ(4u, Times(theLines));
  ASSERT_EQ(2u, theLines.size());
  EXPECT_EQ(std::string::npos, theLines[0].find(" times in "));
  EXPECT_NE(std::string::npos, theLines[1].find("(3 times in "));
  // The dropped ones get nothing more.
  UpnpSetState_MediaServer_ContentDirectory_SystemUpdateID(mDevice, 3);
  ASSERT_EQ(4u, theGood.WaitFor(4).size());
  ASSERT_TRUE(Settle());
  EXPECT_EQ(6, theResetting.Resets());
}

// Only failures in a row count: one delivered NOTIFY between them starts the count again.
TEST_F(UPnPMediaServerEventsTest, OneDeliveredNotifyStartsTheFailureCountAgain) {
  Start();
  std::unique_ptr<CallbackServer> theServer(new CallbackServer());
  const uint16_t thePort = theServer->Port();
  ASSERT_EQ("200 OK", Reason(Subscribe(kCDSEvent, "CALLBACK: " + theServer->Callback() + "\r\n")));
  ASSERT_EQ(1u, theServer->WaitFor(1).size());
  uint32_t theValue = 0;
  const auto Raise = [&](size_t aCount) {
    for (size_t i = 0; i < aCount; ++i) {
      UpnpSetState_MediaServer_ContentDirectory_SystemUpdateID(mDevice, ++theValue);
      ASSERT_TRUE(Settle());
    }
  };
  ASSERT_TRUE(Settle());
  for (int theRound = 0; theRound < 3; ++theRound) {
    SCOPED_TRACE(theRound);
    theServer.reset();
    Raise(2);
    EXPECT_EQ(1u, DirectorySubscribers());
    theServer.reset(new CallbackServer(thePort));
    Raise(1);
    ASSERT_EQ(1u, theServer->WaitFor(1).size());
    EXPECT_EQ(std::to_string(theValue), theServer->WaitFor(1)[0].mFields.at("SEQ"));
  }
  theServer.reset();
  Raise(3);
  EXPECT_EQ(0u, DirectorySubscribers());
}

TEST_F(UPnPMediaServerEventsTest, SettersDuringAndAfterTakeDown) {
  Start();
  CallbackServer theServer;
  ASSERT_FALSE(NewSubscriber(kCDSEvent, theServer).empty());
  std::atomic<bool> theStop{false};
  UPnPDeviceObject* theDevice = mDevice;
  // Setters from another thread while the stack stops, and after it has gone.
  std::thread theSetter([&] {
    for (uint32_t i = 0; !theStop.load() && i < 100000; ++i) {
      UpnpSetState_MediaServer_ContentDirectory_SystemUpdateID(theDevice, i);
      UpnpSetState_MediaServer_ConnectionManager_SourceProtocolInfo(theDevice, "http-get:*:*:*");
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  theStop = true;
  theSetter.join();
  UpnpSetState_MediaServer_ContentDirectory_SystemUpdateID(theDevice, 1);
  EXPECT_EQ(nullptr, UPnPMediaServer_GetStateValue(theDevice, "MediaServer_ContentDirectory", "SystemUpdateID"));
}

TEST(UPnPMediaServerEventsParts, TimeOutRules) {
  struct Case {
    const char* mValue;  // null: absent
    int mResult;
    uint32_t mSeconds;
  } const kCases[] = {
      {nullptr, 0, 300},          {"Second-1800", 0, 1800}, {"Second-10", 0, 300},
      {"Second-INFINITE", 0, 300}, {"1800", 0, 300},         {"Second-18-00", 0, 300},
      {"Second-", -1, 0},          {"Second-abc", -1, 0},    {"Second-86401", 0, 86400},
      {"Second-4294967296", -1, 0}, {"x-300", 0, 300},
  };
  for (const Case& theCase : kCases) {
    uint32_t theSeconds = 0;
    EXPECT_EQ(theCase.mResult,
              GenericDevice_ParseTimeOut(theCase.mValue, theCase.mValue != nullptr ? (int)strlen(theCase.mValue) : 0,
                                         300, &theSeconds))
        << (theCase.mValue != nullptr ? theCase.mValue : "absent");
    if (theCase.mResult == 0) {
      EXPECT_EQ(theCase.mSeconds, theSeconds) << theCase.mValue;
    }
  }
}
