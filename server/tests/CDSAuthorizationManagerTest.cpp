// Device authorization inside the content directory server: local browses (CDS_Browse) carrying a MAC
// pass the gate of the query thread, the question goes to a scripted service bus that answers at once
// or keeps the answer for the test to give later; and the approval pair over scripted look-ups.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CDSAuthorizationManager.h"
#include "CDSCallbacks.h"
#include "fixtures/CDSTestParts.h"
#include "ContentDirectoryServer.h"
#include "MediaServerConfig.h"
#include "ServerTestFiles.h"
#include "fixtures/FakeServiceBus.h"
#include "yrJSONMessageBuilder.h"
#include "yrPropertyList.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const uint8_t kMAC[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
const uint8_t kOtherMAC[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x07};
const char* const kAllowed = "{\"function\":\"Authorization\",\"status\":true,\"parameters\":{\"Allowed\":\"1\"}}";
const char* const kRefused = "{\"function\":\"Authorization\",\"status\":true,\"parameters\":{\"Allowed\":\"0\"}}";

// Records every question; answers it at once with the scripted JSON, or keeps it (an empty script).
class ScriptedServiceBus : public FakeServiceBus {
public:
  struct Question {
    std::string mJSON;
    uint32_t mTimeOutMs;
    DMSSBusRequestCallback mCallback;
    void* mUserData;
  };
  bool RequestEvent(const char*, const char*, const char* aJSON, uint32_t aTimeOutMs, DMSSBusRequestCallback aCallback,
                    void* aUserData) override {
    std::string theAnswer;
    {
      std::lock_guard<std::mutex> theLock(mLock);
      mQuestions.push_back({aJSON, aTimeOutMs, aCallback, aUserData});
      theAnswer = mAnswer;
      mChanged.notify_all();
    }
    if (!theAnswer.empty()) aCallback(aUserData, true, theAnswer.c_str());
    return true;
  }
  void SetAnswer(const std::string& aJSON) {
    std::lock_guard<std::mutex> theLock(mLock);
    mAnswer = aJSON;
  }
  size_t Count() {
    std::lock_guard<std::mutex> theLock(mLock);
    return mQuestions.size();
  }
  Question Last() {
    std::lock_guard<std::mutex> theLock(mLock);
    return mQuestions.back();
  }
  bool WaitForCount(size_t aCount) {
    std::unique_lock<std::mutex> theLock(mLock);
    return mChanged.wait_for(theLock, std::chrono::seconds(10), [&] { return mQuestions.size() >= aCount; });
  }

private:
  std::mutex mLock;
  std::condition_variable mChanged;
  std::vector<Question> mQuestions;
  std::string mAnswer;
};

struct TestParts : ContentDirectoryParts {
  DMSHookSet* NewHookSet() override { return new RecordingHookSet(); }
  DMSUPnPDevice* NewUPnPDevice(ContentDirectoryServer*, DMSHookSet*) override { return new RecordingUPnPDevice(); }
};

class CDSAuthorizationManagerTest : public ::testing::Test {
protected:
  void TearDown() override {
    mCDS.reset();
    ContentDirectoryParts_Set(nullptr);
    yrPropertyList_Delete(mEnvironment);
  }

  // A server with the test plug-in ("tst") and these [Authorization] lines.
  void StartServer(const std::string& anAuthorization) {
    ContentDirectoryParts_Set(&mParts);
    yrPropertyList_SetString(mEnvironment, "TestPlugin.A.Browsers", "tst:3");
    mFiles.WriteReadOnly(kMediaServerConfig_ServerIniName, std::string("[Plugins]\nPath=") + CDS_TEST_PLUGIN_DIR +
                                                               "\n\n[Authorization]\n" + anAuthorization);
    ASSERT_TRUE(mConfig.Load());
    mCDS.reset(new ContentDirectoryServer(nullptr, &mSBus, &mConfig, mEnvironment));
    ASSERT_EQ(0, mCDS->Setup());
    mCDS->Execute();
  }

  // The error code of a local browse of "tst/0" from a device with that MAC (0: answered).
  int BrowseFrom(const uint8_t* aMAC, uint32_t anAddress = 0) {
    IPRequestInfo theInfo;
    memset(&theInfo, 0, sizeof(theInfo));
    memcpy(theInfo.mRemoteMACAddress, aMAC, 6);
    theInfo.mFromAddress = anAddress;
    CDSLocalBrowseQueryResponse* theResponse = CDS_Browse(mCDS.get(), &theInfo, "tst/0", 1, "*", 0, 0, "");
    if (theResponse == nullptr) return -1;
    const int theError = theResponse->mErrorCode;
    CDSLocalBrowseQueryResponse_Delete(theResponse);
    return theError;
  }

  static yrJSONMessageBuilder Parse(const std::string& aJSON) {
    yrJSONMessageBuilder theMessage;
    EXPECT_TRUE(theMessage.LoadFromJSON(aJSON.c_str())) << aJSON;
    return theMessage;
  }

  ServerTestFiles mFiles;
  MediaServerConfig mConfig;
  yrPropertyList* mEnvironment = yrPropertyList_New();
  ScriptedServiceBus mSBus;
  TestParts mParts;
  std::unique_ptr<ContentDirectoryServer> mCDS;
};

// The question names the MAC in upper case; each answer is kept for that MAC, and the server's own
// look-ups (no session, no MAC) ask nobody.
TEST_F(CDSAuthorizationManagerTest, AnswersAreRememberedByMAC) {
  StartServer("Enable=1\nTimeout=1\n");
  mSBus.SetAnswer(kAllowed);
  EXPECT_EQ(0, BrowseFrom(kMAC));
  ASSERT_EQ(1u, mSBus.Count());
  const yrJSONMessageBuilder theQuestion = Parse(mSBus.Last().mJSON);
  EXPECT_EQ(yrCString("Authorization"), theQuestion.GetFunctionName());
  EXPECT_EQ(yrCString("00:1A:2B:3C:4D:5E"), theQuestion.GetStringParameter("MAC"));
  EXPECT_TRUE(theQuestion.HasParameter("UserAgent"));
  EXPECT_EQ(yrCString(""), theQuestion.GetStringParameter("UserAgent"));
  EXPECT_EQ(1000u, mSBus.Last().mTimeOutMs);

  mSBus.SetAnswer(kRefused);
  EXPECT_EQ(0, BrowseFrom(kMAC, 0x0100007f));  // remembered: the address does not matter with a MAC
  EXPECT_EQ(1u, mSBus.Count());
  EXPECT_EQ(715, BrowseFrom(kOtherMAC));
  EXPECT_EQ(715, BrowseFrom(kOtherMAC));
  EXPECT_EQ(2u, mSBus.Count());
  EXPECT_EQ(yrCString("02:00:00:00:00:07"), Parse(mSBus.Last().mJSON).GetStringParameter("MAC"));

  const uint8_t kNone[6] = {0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, BrowseFrom(kNone));
  EXPECT_EQ(0, BrowseFrom(kNone, 0x0200007f));
  EXPECT_EQ(2u, mSBus.Count());
}

// An answer that comes after the wait gave up goes into the question record the waiter let go of; it is
// not remembered, and the device is asked again.
TEST_F(CDSAuthorizationManagerTest, AnswerAfterTheWaitGaveUpIsHarmless) {
  StartServer("Enable=1\nTimeout=1\nDefault=deny\n");
  const auto theStart = Clock::now();
  EXPECT_EQ(715, BrowseFrom(kMAC));
  const auto theElapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - theStart).count();
  EXPECT_GE(theElapsed, 5900);
  EXPECT_LT(theElapsed, 9000);
  ASSERT_EQ(1u, mSBus.Count());
  const ScriptedServiceBus::Question theLate = mSBus.Last();
  theLate.mCallback(theLate.mUserData, true, kAllowed);

  mSBus.SetAnswer(kAllowed);
  EXPECT_EQ(0, BrowseFrom(kMAC));
  EXPECT_EQ(2u, mSBus.Count());
}

struct TimeoutCase {
  const char* mName;
  const char* mSettings;
  int mError;        // of the browse
  size_t mAsked;     // questions sent
  uint32_t mBusMs;   // the time-out the question carried
};

void PrintTo(const TimeoutCase& aCase, std::ostream* anOut) { *anOut << aCase.mName; }

const TimeoutCase kTimeoutCases[] = {
    {"ZeroAsksNobodyAllow", "Enable=1\nTimeout=0\n", 0, 0, 0},
    {"ZeroAsksNobodyDeny", "Enable=1\nTimeout=0\nDefault=deny\n", 715, 0, 0},
    // 4294968 s in ms is above 32 bits: held at the largest value instead of wrapping to 704 ms.
    {"HugeIsHeld", "Enable=1\nTimeout=4294968\nDefault=deny\n", 0, 1, 0xFFFFFFFFu},
    {"LargestExact", "Enable=1\nTimeout=4294967\nDefault=deny\n", 0, 1, 4294967000u},
    {"NotSetIsTenSeconds", "Enable=1\nDefault=deny\n", 0, 1, 10000u},
    {"DisabledAsksNobody", "Enable=0\nTimeout=1\nDefault=deny\n", 0, 0, 0},
};

class CDSAuthorizationTimeoutTest : public CDSAuthorizationManagerTest,
                                    public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(CDSAuthorizationTimeoutTest, QuestionTimeOut) {
  const TimeoutCase& theCase = GetParam();
  StartServer(theCase.mSettings);
  mSBus.SetAnswer(kAllowed);
  EXPECT_EQ(theCase.mError, BrowseFrom(kMAC));
  ASSERT_EQ(theCase.mAsked, mSBus.Count());
  if (theCase.mAsked != 0) {
    EXPECT_EQ(theCase.mBusMs, mSBus.Last().mTimeOutMs);
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, CDSAuthorizationTimeoutTest, ::testing::ValuesIn(kTimeoutCases),
                         [](const ::testing::TestParamInfo<TimeoutCase>& anInfo) { return anInfo.param.mName; });

// Stopping the server while the user is being asked does not wait for the question's time-out; the
// answer that still comes finds nothing to touch.
TEST_F(CDSAuthorizationManagerTest, StoppingWakesThePendingQuestion) {
  StartServer("Enable=1\nTimeout=60\n");
  std::atomic<int> theError{-2};
  std::thread theBrowser([&] { theError = BrowseFrom(kMAC); });
  ASSERT_TRUE(mSBus.WaitForCount(1));
  const auto theStart = Clock::now();
  mCDS->Terminate();
  theBrowser.join();
  EXPECT_LT(std::chrono::duration_cast<milliseconds>(Clock::now() - theStart).count(), 3000);
  EXPECT_NE(-2, theError.load());
  const ScriptedServiceBus::Question theLate = mSBus.Last();
  theLate.mCallback(theLate.mUserData, true, kAllowed);
  EXPECT_EQ(1u, mSBus.Count());
}

// --- approval ------------------------------------------------------------------------------------------------

struct ApprovalJournal {
  std::mutex mLock;
  std::vector<std::string> mCalls;
  bool mfAnswer = false;
  void Add(const std::string& aCall) {
    std::lock_guard<std::mutex> theLock(mLock);
    mCalls.push_back(aCall);
  }
};
ApprovalJournal sJournal;

bool ScriptedByUDN(const char* anUDN) {
  sJournal.Add(std::string("udn ") + anUDN);
  return sJournal.mfAnswer;
}

bool ScriptedByIPAddr(const struct sockaddr* anAddress) {
  const struct sockaddr_in* theAddress = reinterpret_cast<const struct sockaddr_in*>(anAddress);
  char theText[64];
  snprintf(theText, sizeof(theText), "ip %d %u %08x", theAddress->sin_family, ntohs(theAddress->sin_port),
           ntohl(theAddress->sin_addr.s_addr));
  sJournal.Add(theText);
  return sJournal.mfAnswer;
}

// With a device ID the user's list is asked by UDN, without one (null or empty) by the peer's address
// (network order in, IPv4 socket address with port 0 out); validation always answers yes.
TEST(CDSAuthorizationApprovalTest, ApprovalAsksByUDNElseByAddress) {
  CDSDeviceApprovalFunctions theFunctions;
  theFunctions.mByUDN = &ScriptedByUDN;
  theFunctions.mByIPAddr = &ScriptedByIPAddr;
  CDSAuthorizationManager theManager(nullptr, theFunctions);
  const uint32_t thePeer = htonl(0x7f000002);
  for (bool thefAnswer : {false, true}) {
    sJournal.mfAnswer = thefAnswer;
    sJournal.mCalls.clear();
    EXPECT_EQ(thefAnswer, theManager.IsDeviceApproved("uuid:4d696e69-444c-164e-9d41-b827eb000001", thePeer));
    EXPECT_EQ(thefAnswer, theManager.IsDeviceApproved("", thePeer));
    EXPECT_EQ(thefAnswer, theManager.IsDeviceApproved(nullptr, thePeer));
    EXPECT_EQ((std::vector<std::string>{"udn uuid:4d696e69-444c-164e-9d41-b827eb000001",
                                        "ip " + std::to_string(AF_INET) + " 0 7f000002",
                                        "ip " + std::to_string(AF_INET) + " 0 7f000002"}),
              sJournal.mCalls);
    EXPECT_TRUE(theManager.IsDeviceValidated("uuid:x", thePeer));
    EXPECT_TRUE(theManager.IsDeviceValidated(nullptr, 0));
  }
  // Without scripted look-ups the device-management layer's own answer (everyone) is used.
  CDSAuthorizationManager theDefault(nullptr);
  EXPECT_TRUE(theDefault.IsDeviceApproved("uuid:x", thePeer));
  EXPECT_TRUE(theDefault.IsDeviceApproved(nullptr, thePeer));
  // Without a server: authorization off.
  IPRequestInfo theInfo;
  memset(&theInfo, 0, sizeof(theInfo));
  EXPECT_TRUE(theDefault.IsDeviceAuthorized(theInfo, "UA"));
}

}  // namespace
