#include "ApplicationHelper.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include "yrDebug.h"
#include "yrLog.h"
#include "yrMutex.h"
#include "yrSocket.h"
#include "yrStoppableThread.h"

namespace {

const int kLogModule = 7;
// SIGHUP too: a server run in a terminal gets it when the terminal closes or the SSH session drops, and
// must then stop as on SIGTERM (withdraw its device, close its database) rather than die at once.
const int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGUSR1};
const int kFaultSignals[] = {SIGSEGV, SIGILL, SIGBUS, SIGABRT};
// Byte the helper writes itself to wake its thread (no signal has number 0).
const unsigned char kWakeByte = 0;

yrMutex* gApplicationHelperMutex = nullptr;
std::atomic<ApplicationHelper_Callback> gCallback{nullptr};
std::atomic<void*> gCallbackUserData{nullptr};
bool sfSocketsStarted = false;

// The self-pipe: written by the signal handler, read by the signal thread.
int sSignalPipe[2] = {-1, -1};
volatile sig_atomic_t sLastQuitSignal = 0;

void QuitSignalHandler(int aSignal) {
  // Only async-signal-safe work here: remember the signal and wake the thread.
  const int theSavedErrno = errno;
  sLastQuitSignal = aSignal;
  const unsigned char theByte = static_cast<unsigned char>(aSignal);
  if (sSignalPipe[1] >= 0) {
    ssize_t theWritten = write(sSignalPipe[1], &theByte, 1);
    (void)theWritten;  // a full pipe already holds a wake-up
  }
  errno = theSavedErrno;
}

void FaultSignalHandler(int aSignal) {
  // The process is going down anyway: a report is worth the risk of logging here.
  yrLogError(kLogModule, "POSIX fault signal %d raised\n", aSignal);
  yrDebug_BackTraceCurrent();
  signal(aSignal, SIG_DFL);
  raise(aSignal);
}

void HandleQuitSignal(int aSignal) {
  yrLogInfo(kLogModule, "POSIX signal %d raised (TERM or INT or USR1)\n", aSignal);
  ApplicationHelper_Callback theCallback = gCallback.load();
  if (theCallback != nullptr) {
    yrLogInfo(kLogModule, "Requesting app exit\n");
    theCallback(kApplicationHelper_MessageQuit, gCallbackUserData.load());
  } else {
    yrLogInfo(kLogModule, "No handler registered, passing signal through\n");
    signal(aSignal, SIG_DFL);
    raise(aSignal);
  }
}

// Turns recorded quit signals into callbacks, outside signal context.
class SignalThread : public yrStoppableThread {
public:
  SignalThread() : yrStoppableThread("AppSignals") {}
  ~SignalThread() override { Stop(); }

  void Stop() {
    ThreadCancel();
    if (sSignalPipe[1] >= 0) {
      ssize_t theWritten = write(sSignalPipe[1], &kWakeByte, 1);
      (void)theWritten;
    }
    ThreadWaitTerminate();
  }

protected:
  void OnRun() override {
    while (!TestExit()) {
      unsigned char theByte = 0;
      const ssize_t theRead = read(sSignalPipe[0], &theByte, 1);
      if (theRead < 0 && errno == EINTR) continue;
      if (theRead != 1) break;  // the pipe is gone
      if (TestExit()) break;
      if (theByte != kWakeByte) HandleQuitSignal(theByte);
    }
  }
};

std::unique_ptr<SignalThread> sSignalThread;

void SetHandler(int aSignal, void (*aHandler)(int)) {
  struct sigaction theAction = {};
  theAction.sa_handler = aHandler;
  sigemptyset(&theAction.sa_mask);
  theAction.sa_flags = SA_RESTART;
  sigaction(aSignal, &theAction, nullptr);
}

void ClosePipe() {
  for (int& theFd : sSignalPipe) {
    if (theFd >= 0) close(theFd);
    theFd = -1;
  }
}

bool OpenPipe() {
  if (pipe(sSignalPipe) != 0) return false;
  for (int theFd : sSignalPipe) fcntl(theFd, F_SETFD, FD_CLOEXEC);
  // The handler must never block on a full pipe.
  fcntl(sSignalPipe[1], F_SETFL, fcntl(sSignalPipe[1], F_GETFL) | O_NONBLOCK);
  return true;
}

// The file logger and the log daemon: Quirral opens its log file from the environment when it
// starts, and this platform has no log daemon, so nothing is left to do here.
void ApplicationHelper_S_InitLogger(const char* /*aName*/) {}

}  // namespace

extern "C" int ApplicationHelper_Init(ApplicationHelper_Callback aCallback, void* aCallbackUserData, const char* aName) {
  if (gCallback.load() != nullptr || gApplicationHelperMutex != nullptr) {
    _yrAssert("gCallback == NULL", __FILE__, __LINE__);
    return -1;
  }
  if (yrSocket_Init() == 0) {
    sfSocketsStarted = true;
  } else {
    yrLogError(kLogModule, "Cannot initialise sockets\n");
  }
  ApplicationHelper_S_InitLogger(aName);
  gApplicationHelperMutex = new yrMutex();
  gCallbackUserData.store(aCallbackUserData);
  gCallback.store(aCallback);

  if (!OpenPipe()) {
    yrLogError(kLogModule, "Cannot create the signal pipe\n");
    return -1;
  }
  sSignalThread.reset(new SignalThread());
  if (sSignalThread->Go(0) != 0) {
    yrLogError(kLogModule, "Cannot start the signal thread\n");
    sSignalThread.reset();
    ClosePipe();
    return -1;
  }

  signal(SIGPIPE, SIG_IGN);
  for (int theSignal : kFaultSignals) SetHandler(theSignal, FaultSignalHandler);
  for (int theSignal : kQuitSignals) SetHandler(theSignal, QuitSignalHandler);
  return 0;
}

extern "C" void ApplicationHelper_Close(void) {
  if (sfSocketsStarted) {
    yrSocket_Uninit();
    sfSocketsStarted = false;
  }
  for (int theSignal : kQuitSignals) signal(theSignal, SIG_IGN);
  // No handler writes any more: the thread can go, then the pipe.
  sSignalThread.reset();
  ClosePipe();

  yrMutex* theMutex = gApplicationHelperMutex;
  if (theMutex != nullptr) {
    theMutex->Lock();
    gApplicationHelperMutex = nullptr;
    theMutex->Unlock();
    delete theMutex;
  }
  gCallback.store(nullptr);
  gCallbackUserData.store(nullptr);
}

extern "C" void ApplicationHelper_Lock(void) {
  yrLogError(kLogModule, "%s\n", "ApplicationHelper_Lock");
  if (gApplicationHelperMutex == nullptr) {
    _yrAssert("gApplicationHelperMutex != NULL", __FILE__, __LINE__);
    return;
  }
  gApplicationHelperMutex->Lock();
}

extern "C" void ApplicationHelper_Unlock(void) {
  yrLogError(kLogModule, "%s\n", "ApplicationHelper_Unlock");
  if (gApplicationHelperMutex == nullptr) {
    _yrAssert("gApplicationHelperMutex != NULL", __FILE__, __LINE__);
    return;
  }
  gApplicationHelperMutex->Unlock();
}

extern "C" int ApplicationHelper_FireWallIsBlocking(void) { return 0; }

extern "C" void ApplicationHelper_BringOtherProcessToForeground(void) {}
