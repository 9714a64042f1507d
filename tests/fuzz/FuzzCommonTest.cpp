// The socket calls of the fuzz targets under a storm of signals, as libFuzzer sends them: SIGALRM every
// 5 ms with a handler that does not restart calls, so every wait is cut short again and again.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/time.h>

#include <atomic>
#include <functional>
#include <thread>

#include "FuzzCommon.h"

namespace {

std::atomic<int> sAlarms{0};

void OnAlarm(int) { ++sAlarms; }

class FuzzCommonTest : public ::testing::Test {
protected:
  void SetUp() override {
    struct sigaction theAction = {};
    theAction.sa_handler = OnAlarm;
    sigemptyset(&theAction.sa_mask);
    theAction.sa_flags = 0;  // no SA_RESTART: a blocking call ends with EINTR
    ASSERT_EQ(0, sigaction(SIGALRM, &theAction, &mOldAction));
    struct itimerval theTimer = {{0, 5000}, {0, 5000}};
    ASSERT_EQ(0, setitimer(ITIMER_REAL, &theTimer, &mOldTimer));
    sAlarms = 0;
  }

  void TearDown() override {
    if (mPeer.joinable()) mPeer.join();
    setitimer(ITIMER_REAL, &mOldTimer, nullptr);
    sigaction(SIGALRM, &mOldAction, nullptr);
    for (int theFd : mFds) close(theFd);
  }

  int Keep(int aFd) {
    mFds.push_back(aFd);
    return aFd;
  }

  // The peer runs with SIGALRM blocked, so that every signal lands on the test's thread.
  void StartPeer(std::function<void()> aPeer) {
    sigset_t theAlarm, theOld;
    sigemptyset(&theAlarm);
    sigaddset(&theAlarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &theAlarm, &theOld);
    mPeer = std::thread(std::move(aPeer));
    pthread_sigmask(SIG_SETMASK, &theOld, nullptr);
  }

  // A listening loopback socket; its address in anAddress.
  int Listener(sockaddr_in& anAddress, int aBacklog = 8) {
    const int theListener = Keep(socket(AF_INET, SOCK_STREAM, 0));
    anAddress = {};
    anAddress.sin_family = AF_INET;
    anAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t theLength = sizeof anAddress;
    EXPECT_EQ(0, bind(theListener, reinterpret_cast<sockaddr*>(&anAddress), sizeof anAddress));
    EXPECT_EQ(0, listen(theListener, aBacklog));
    EXPECT_EQ(0, getsockname(theListener, reinterpret_cast<sockaddr*>(&anAddress), &theLength));
    return theListener;
  }

  struct sigaction mOldAction = {};
  struct itimerval mOldTimer = {};
  std::thread mPeer;
  std::string mReceived;  // what the peer read
  std::vector<int> mFds;
};

std::string Pattern(size_t aSize) {
  std::string theText(aSize, '\0');
  for (size_t i = 0; i < aSize; ++i) theText[i] = (char)(i * 7 + i / 251);
  return theText;
}

TEST_F(FuzzCommonTest, ASlowPeersBytesAllArriveThroughAcceptAndRecv) {
  sockaddr_in theAddress;
  const int theListener = Listener(theAddress);
  const std::string theText = Pattern(4000);
  StartPeer([theAddress, theText] {
    // Late to connect, then a little at a time: the reader waits through many signals at each step.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const int theSocket = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(theSocket, reinterpret_cast<const sockaddr*>(&theAddress), sizeof theAddress) == 0) {
      for (size_t theAt = 0; theAt < theText.size(); theAt += 200) {
        std::this_thread::sleep_for(std::chrono::milliseconds(8));
        if (send(theSocket, theText.data() + theAt, 200, MSG_NOSIGNAL) != 200) break;
      }
    }
    close(theSocket);
  });
  const int theSocket = fuzz::Accept(theListener, fuzz::After(5000));
  ASSERT_GE(theSocket, 0) << strerror(errno);
  Keep(theSocket);
  std::string theReceived;
  const fuzz::Deadline theDeadline = fuzz::After(5000);
  ssize_t theCount;
  char theBuffer[512];
  while ((theCount = fuzz::Recv(theSocket, theBuffer, sizeof theBuffer, theDeadline)) > 0)
    theReceived.append(theBuffer, (size_t)theCount);
  EXPECT_EQ(0, theCount) << strerror(errno);
  EXPECT_EQ(theText, theReceived);
  EXPECT_GT(sAlarms.load(), 5);
}

TEST_F(FuzzCommonTest, ALargeSendCompletesToASlowReaderAfterConnect) {
  sockaddr_in theAddress;
  const int theListener = Listener(theAddress);
  const std::string theText = Pattern(8 << 20);  // far more than the socket buffers hold
  StartPeer([this, theListener] {
    const int theSocket = fuzz::Accept(theListener, fuzz::After(5000));
    // At most 32 KB a millisecond: the sender waits for room through many signals.
    char theBuffer[32768];
    ssize_t theCount;
    const fuzz::Deadline theDeadline = fuzz::After(20000);
    while ((theCount = fuzz::Recv(theSocket, theBuffer, sizeof theBuffer, theDeadline)) > 0) {
      mReceived.append(theBuffer, (size_t)theCount);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    close(theSocket);
  });
  const int theSocket = Keep(socket(AF_INET, SOCK_STREAM, 0));
  ASSERT_TRUE(fuzz::Connect(theSocket, reinterpret_cast<sockaddr*>(&theAddress), sizeof theAddress,
                            fuzz::After(5000)))
      << strerror(errno);
  EXPECT_TRUE(fuzz::Send(theSocket, theText.data(), theText.size(), fuzz::After(20000))) << strerror(errno);
  shutdown(theSocket, SHUT_WR);
  mPeer.join();
  EXPECT_TRUE(theText == mReceived) << mReceived.size() << " of " << theText.size() << " bytes arrived";
  EXPECT_GT(sAlarms.load(), 5);
}

TEST_F(FuzzCommonTest, WithoutAPeerEachCallFailsAtItsDeadline) {
  // A socket pair whose far end never reads nor writes; one copy is filled up to refuse more bytes.
  int thePair[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, thePair));
  Keep(thePair[0]);
  Keep(thePair[1]);
  int theFull[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, theFull));
  Keep(theFull[0]);
  Keep(theFull[1]);
  static const char kFill[65536] = {};
  while (send(theFull[0], kFill, sizeof kFill, MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
  }
  sockaddr_in theAddress;
  const int theListener = Listener(theAddress);
  // A listener whose queue of connections is full: the kernel drops a further SYN, and the client
  // retries for far longer than the deadline.
  sockaddr_in theBusyAddress;
  const int theBusy = Listener(theBusyAddress, 0);
  (void)theBusy;
  for (int i = 0; i < 4; ++i) {
    const int theFiller = Keep(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    connect(theFiller, reinterpret_cast<sockaddr*>(&theBusyAddress), sizeof theBusyAddress);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the handshakes of the fillers settle

  struct Case {
    const char* mName;
    std::function<bool(fuzz::Deadline)> mCall;
  };
  const Case kCases[] = {
      {"Readable", [&](fuzz::Deadline aDeadline) { return fuzz::Readable(thePair[0], aDeadline); }},
      {"WaitFor", [&](fuzz::Deadline aDeadline) { return fuzz::WaitFor(thePair[0], POLLIN | POLLPRI, aDeadline); }},
      {"Recv",
       [&](fuzz::Deadline aDeadline) {
         char theByte;
         return fuzz::Recv(thePair[0], &theByte, 1, aDeadline) >= 0;
       }},
      {"Send", [&](fuzz::Deadline aDeadline) { return fuzz::Send(theFull[0], "x", 1, aDeadline); }},
      {"Accept", [&](fuzz::Deadline aDeadline) { return fuzz::Accept(theListener, aDeadline) >= 0; }},
      {"Connect",
       [&](fuzz::Deadline aDeadline) {
         const int theSocket = Keep(socket(AF_INET, SOCK_STREAM, 0));
         return fuzz::Connect(theSocket, reinterpret_cast<sockaddr*>(&theBusyAddress), sizeof theBusyAddress,
                              aDeadline);
       }},
  };
  for (const Case& theCase : kCases) {
    SCOPED_TRACE(theCase.mName);
    const int theAlarms = sAlarms;
    const auto theStart = fuzz::Clock::now();
    errno = 0;
    const bool theResult = theCase.mCall(theStart + std::chrono::milliseconds(150));
    const int theError = errno;
    const long long theTaken =
        std::chrono::duration_cast<std::chrono::milliseconds>(fuzz::Clock::now() - theStart).count();
    EXPECT_FALSE(theResult);
    EXPECT_EQ(ETIMEDOUT, theError) << strerror(theError);
    EXPECT_GE(theTaken, 150);
    EXPECT_LT(theTaken, 1500);  // the deadline holds, not a restarted wait
    EXPECT_GT(sAlarms - theAlarms, 5);
  }
}

}  // namespace
