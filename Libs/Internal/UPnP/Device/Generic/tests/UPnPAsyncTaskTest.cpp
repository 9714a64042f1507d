/*
 * Checks how pending UPnP actions end: the client must get one answer, and the task manager must
 * be empty afterwards. The fixture runs a chain and web server on their own thread, and a loopback
 * client posts an empty request whose arrival makes mOnRequest create the task on that thread. The
 * task's Perform publishes its token through mToken and a condition variable. A helper thread
 * waits for the token, then plays the recorder by advancing the fake clock, reporting an error,
 * sending the answer or ending all tasks. One test uses no client and drives the manager directly
 * with a task that has no session.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "GenericDeviceSOAP.h"
#include "ILibChain.h"
#include "ILibWebServer.h"
#include "LoopbackClient.h"
#include "UPnPAsyncTask.h"
#include "yrLog.h"

namespace {

// Must be in the unit of the fake clock, because the time-out case adds it to mNow to reach the
// deadline.
const unsigned kRecorderTimeOut = 29000;

// How the pending action ends.
enum class Ending { kTimeOut, kRecorderError, kRefused, kNotRunning, kSuccess };

// A recorder action: Perform arms the time-out and hands the token to the "recorder" (the test).
class RecorderTask : public UPnPAsyncTask {
public:
  RecorderTask(yrAsyncTaskManager* aManager, ILibWebServer_Session* aSession, bool afPerforms,
               std::function<void(unsigned)> aStarted)
      : UPnPAsyncTask(aManager, aSession, kRecorderTimeOut), mfPerforms(afPerforms), mStarted(std::move(aStarted)) {}
  // Returning false stands for a recorder that refuses the action; the token is then never
  // published, so nobody may wait for it.
  bool Perform() override {
    if (!mfPerforms) return false;
    // The time-out is armed before the token goes out. The helper thread may move the clock as
    // soon as it has the token, and a deadline set after that jump would lie beyond it.
    SetTimeOut();
    mStarted(mToken);
    return true;
  }

private:
  bool mfPerforms;
  std::function<void(unsigned)> mStarted;
};

// A chain with a fake clock, a web server on loopback and a task manager bound to the chain. Each
// complete request runs mOnRequest on the chain thread.
class UPnPAsyncTaskTest : public ::testing::Test {
protected:
  void SetUp() override {
    mChain = ILibCreateChain();
    ILibChain_SetClock(mChain, [](void* aUser) { return static_cast<UPnPAsyncTaskTest*>(aUser)->mNow.load(); },
                       this);
    ILibWebServerConfig theConfig = ILibWebServerConfig();
    theConfig.mUserAgent = const_cast<char*>("Test/1.0 UPnP/1.1");
    theConfig.mListenAddress = htonl(INADDR_LOOPBACK);
    // Far beyond the recorder's time-out: the fake clock jumps past it.
    theConfig.mIdleTimeoutSeconds = 3600;
    theConfig.mRequestTimeoutSeconds = 3600;
    mServer = ILibWebServer_Create(mChain, &theConfig, &UPnPAsyncTaskTest::sSession, this);
    ASSERT_NE(nullptr, mServer);
    mPort = ILibWebServer_GetPortNumber(mServer);
    mManager.reset(new yrAsyncTaskManager());
    mManager->SetUPnPChain(mChain);
    // The chain thread starts last, once the clock, server and manager are wired up, so it never
    // sees a half-built fixture.
    mThread = std::thread([this] { ILibStartChain(mChain); });
  }
  void TearDown() override {
    // Not joinable when SetUp stopped at its assertion, before the thread was started.
    if (mThread.joinable()) {
      ILibStopChain(mChain);
      mThread.join();
    }
    // The manager goes after the join, when the chain thread can no longer run a callback that
    // uses it.
    mManager.reset();
  }

  static void sSession(ILibWebServer_Session* aSession, void* aUser) {
    ILibWebServerSession_Lock(aSession);
    ILibWebServerSession_SetReceiveSink(aSession, &UPnPAsyncTaskTest::sReceive, aUser);
    ILibWebServerSession_Unlock(aSession);
  }
  // Marks all bytes up to anEnd as consumed, and starts the action only for a request that is
  // complete and was not interrupted.
  static void sReceive(ILibWebServer_Session* aSession, int anInterrupted, packetheader*, char*, int* aBegin,
                       int anEnd, int afDone, void* aUser) {
    *aBegin = anEnd;
    if (afDone && !anInterrupted) static_cast<UPnPAsyncTaskTest*>(aUser)->mOnRequest(aSession);
  }

  // The token the recorder got (0 after five seconds without one).
  unsigned WaitForToken() {
    std::unique_lock<std::mutex> theLock(mMutex);
    // The predicate covers a token that arrived before the wait began as well as spurious
    // wake-ups.
    mStarted.wait_for(theLock, std::chrono::seconds(5), [this] { return mToken != 0; });
    return mToken;
  }
  std::function<void(unsigned)> Recorder() {
    return [this](unsigned aToken) {
      std::lock_guard<std::mutex> theLock(mMutex);
      mToken = aToken;
      mStarted.notify_all();
    };
  }
  LoopbackClient::Response Post(LoopbackClient& aClient) {
    EXPECT_TRUE(aClient.Connected());
    aClient.Send("POST /MediaServer_ScheduledRecording/control HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                 "Content-Length: 0\r\n\r\n");
    return aClient.ReadResponse();
  }

  // Atomic because the chain thread reads it through the clock callback while test threads advance
  // it.
  std::atomic<uint64_t> mNow{1000};
  ILibBaseChain* mChain = nullptr;
  ILibWebServer* mServer = nullptr;
  unsigned short mPort = 0;
  std::unique_ptr<yrAsyncTaskManager> mManager;
  std::thread mThread;
  // Set by each test before it posts, so the chain thread finds it filled when the request
  // arrives.
  std::function<void(ILibWebServer_Session*)> mOnRequest;
  std::mutex mMutex;
  std::condition_variable mStarted;
  unsigned mToken = 0;
};

struct EndingCase {
  const char* mName;
  Ending mEnding;
  const char* mPresetError;  // the task's own error before it ends, or null
  const char* mStatusLine;
  const char* mExpectedBody;  // a piece the answer's body must hold
};

// GoogleTest picks this up to print the case by name in its messages instead of dumping the
// struct.
void PrintTo(const EndingCase& aCase, std::ostream* anOut) { *anOut << aCase.mName; }

class UPnPAsyncTaskEnding : public UPnPAsyncTaskTest, public ::testing::WithParamInterface<EndingCase> {};

// Every pending action is answered exactly once, on a real session.
TEST_P(UPnPAsyncTaskEnding, AnswersTheSessionOnce) {
  const EndingCase& theCase = GetParam();
  mOnRequest = [this, &theCase](ILibWebServer_Session* aSession) {
    // The task is handed to the manager and not deleted here; the test deletes it only after
    // taking it back with TakeTask.
    RecorderTask* theTask =
        new RecorderTask(mManager.get(), aSession, theCase.mEnding != Ending::kRefused, Recorder());
    if (theCase.mPresetError != nullptr) theTask->SetError(714, theCase.mPresetError);
    if (theCase.mEnding == Ending::kNotRunning)
      mManager->CannotPerformTask(theTask);
    else
      mManager->AddTask(theTask);
  };
  LoopbackClient theClient(mPort);
  // Runs beside the test thread because Post blocks there until the answer arrives, and that
  // answer depends on what this thread does.
  std::thread theRecorder([&] {
    // These two endings publish no token, so waiting would cost five seconds and then fail the
    // assertion.
    if (theCase.mEnding == Ending::kRefused || theCase.mEnding == Ending::kNotRunning) return;
    const unsigned theToken = WaitForToken();
    ASSERT_NE(0u, theToken);
    switch (theCase.mEnding) {
      case Ending::kTimeOut:
        mNow += kRecorderTimeOut;
        // Wakes the chain so that it looks at the clock again; the jump of mNow alone does not
        // interrupt its wait.
        ILibForceUnBlockChain(mChain);
        break;
      case Ending::kRecorderError:
        // The text holds characters special to XML, so the expected body shows them as entities.
        mManager->Error(theToken, 712, "Bad <schedule> & more");
        break;
      case Ending::kSuccess:
        // Taking the task out of the manager makes this thread its owner, hence the delete after
        // the response has been sent.
        if (yrAsyncTask* theTask = mManager->TakeTask(theToken)) {
          GenericDevice_ResponseEx(static_cast<UPnPAsyncTask*>(theTask)->GetSession(),
                                   "urn:schemas-upnp-org:service:ScheduledRecording", 1, "GetStateUpdateID",
                                   "<Id>3</Id>");
          delete theTask;
        }
        break;
      default:
        break;
    }
  });
  const LoopbackClient::Response theAnswer = Post(theClient);
  // Joined before the fatal assertions, since an early return with a joinable thread would
  // terminate the program.
  theRecorder.join();
  ASSERT_TRUE(theAnswer.mfOK);
  EXPECT_EQ(theCase.mStatusLine, theAnswer.mHead.substr(0, theAnswer.mHead.find("\r\n")));
  EXPECT_NE(std::string::npos, theAnswer.mBody.find(theCase.mExpectedBody)) << theAnswer.mBody;
  EXPECT_EQ(0u, mManager->GetTaskCount());
  // Nothing more follows on the connection: no second answer from a late time-out.
  mNow += 2 * kRecorderTimeOut;
  ILibForceUnBlockChain(mChain);
  EXPECT_FALSE(theClient.Readable(50));
}

const char* const kActionFailedFault = "<errorCode>501</errorCode><errorDescription>Action Failed</errorDescription>";
const char* const kPresetFault = "<errorCode>714</errorCode><errorDescription>No such record</errorDescription>";

INSTANTIATE_TEST_SUITE_P(
    Cases, UPnPAsyncTaskEnding,
    ::testing::Values(
        EndingCase{"TimeOut", Ending::kTimeOut, nullptr, "HTTP/1.1 500 Internal", kActionFailedFault},
        EndingCase{"RecorderError", Ending::kRecorderError, nullptr, "HTTP/1.1 500 Internal",
                   "<errorCode>712</errorCode><errorDescription>Bad &lt;schedule&gt; &amp; more</errorDescription>"},
        EndingCase{"Refused", Ending::kRefused, nullptr, "HTTP/1.1 500 Internal", kActionFailedFault},
        EndingCase{"RefusedKeepsItsError", Ending::kRefused, "No such record", "HTTP/1.1 500 Internal",
                   kPresetFault},
        EndingCase{"NotRunning", Ending::kNotRunning, nullptr, "HTTP/1.1 500 Internal", kActionFailedFault},
        EndingCase{"NotRunningKeepsItsError", Ending::kNotRunning, "No such record", "HTTP/1.1 500 Internal",
                   kPresetFault},
        EndingCase{"Success", Ending::kSuccess, nullptr, "HTTP/1.1 200 OK", "<Id>3</Id></u:GetStateUpdateIDResponse>"}),
    [](const ::testing::TestParamInfo<EndingCase>& anInfo) { return std::string(anInfo.param.mName); });

// Without a session the task still ends, with its error, and answers nothing.
TEST_F(UPnPAsyncTaskTest, NullSessionTimesOutSilently) {
  int theCode = 0;
  class Probe : public UPnPAsyncTask {
  public:
    Probe(yrAsyncTaskManager* aManager, int& aCode) : UPnPAsyncTask(aManager, nullptr, 10), mCode(aCode) {}
    // The error is copied out in the destructor because the task is gone by the time the test can
    // check it.
    ~Probe() override { mCode = mError.GetCode(); }
    bool Perform() override { return true; }

  private:
    int& mCode;
  };
  Probe* theTask = new Probe(mManager.get(), theCode);
  // Read before AddTask, so that the test need not touch the task pointer once the manager holds
  // it.
  const unsigned theToken = theTask->GetToken();
  mManager->AddTask(theTask);
  mManager->TimeOut(theToken);
  EXPECT_EQ(501, theCode);
  EXPECT_EQ(0u, mManager->GetTaskCount());
}

// A recorder that never answers while the server shuts down: the client still gets its fault, and
// the task's session reference goes with the task.
TEST_F(UPnPAsyncTaskTest, ShutDownAnswersWaitingActions) {
  mOnRequest = [this](ILibWebServer_Session* aSession) {
    mManager->AddTask(new RecorderTask(mManager.get(), aSession, true, Recorder()));
  };
  LoopbackClient theClient(mPort);
  std::thread theHost([&] {
    ASSERT_NE(0u, WaitForToken());
    // Ends the waiting action without moving the clock, so the 501 fault comes from this call and
    // not from an elapsed deadline.
    mManager->TimeOutAll();
  });
  const LoopbackClient::Response theAnswer = Post(theClient);
  theHost.join();
  ASSERT_TRUE(theAnswer.mfOK);
  EXPECT_NE(std::string::npos, theAnswer.mBody.find(kActionFailedFault));
  EXPECT_EQ(0u, mManager->GetTaskCount());
}

}  // namespace
