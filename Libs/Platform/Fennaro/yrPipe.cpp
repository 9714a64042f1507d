#include "yrPipe.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

namespace {

// Descriptors below FD_SETSIZE are all that the parts still watched with select can use (event notifications,
// the bus): a pipe's ends go above them when the process may open that many.
int AboveSelectSet(int aDescriptor) {
  const int theHigh = fcntl(aDescriptor, F_DUPFD_CLOEXEC, FD_SETSIZE);
  if (theHigh < 0) return aDescriptor;  // no room above: it stays where it is
  close(aDescriptor);
  return theHigh;
}

}  // namespace

bool yrPipe::Open(size_t aCapacity) {
  Close();
  int theEnds[2];
  if (pipe2(theEnds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  mRead = AboveSelectSet(theEnds[0]);
  mWrite = AboveSelectSet(theEnds[1]);
  // Below the asked room the pipe keeps its default one (the system's limit for unprivileged programs).
  if (aCapacity > 0 && aCapacity <= 0x7FFFFFFF) (void)fcntl(mWrite, F_SETPIPE_SZ, static_cast<int>(aCapacity));
  return true;
}

void yrPipe::Close() {
  if (mRead >= 0) close(mRead);
  if (mWrite >= 0) close(mWrite);
  mRead = -1;
  mWrite = -1;
}

int yrPipe::ReleaseReadEnd() {
  const int theRead = mRead;
  mRead = -1;
  return theRead;
}

size_t yrPipe::GetBuffered() const {
  int theCount = 0;
  return mWrite >= 0 && ioctl(mWrite, FIONREAD, &theCount) == 0 && theCount > 0 ? static_cast<size_t>(theCount) : 0;
}

namespace {

// The read end may be closed by its new owner (the connection ended) while we fill the pipe: a program
// that does not ignore SIGPIPE then gets only EPIPE from this call.
ssize_t SpliceNoSignal(int aFile, off64_t* anOffset, int aPipe, size_t aCount) {
  const unsigned theFlags = SPLICE_F_MOVE | SPLICE_F_NONBLOCK;
  struct sigaction theAction;
  if (sigaction(SIGPIPE, nullptr, &theAction) == 0 && !(theAction.sa_flags & SA_SIGINFO) &&
      theAction.sa_handler == SIG_IGN)
    return splice(aFile, anOffset, aPipe, nullptr, aCount, theFlags);
  sigset_t thePipe, theOld, thePending;
  sigemptyset(&thePipe);
  sigaddset(&thePipe, SIGPIPE);
  sigemptyset(&thePending);
  sigpending(&thePending);
  const bool thefWasPending = sigismember(&thePending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &thePipe, &theOld);
  const ssize_t theMoved = splice(aFile, anOffset, aPipe, nullptr, aCount, theFlags);
  const int theError = errno;
  if (theMoved < 0 && theError == EPIPE && !thefWasPending) {
    const struct timespec theNoWait = {0, 0};
    while (sigtimedwait(&thePipe, nullptr, &theNoWait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &theOld, nullptr);
  errno = theError;
  return theMoved;
}

}  // namespace

int64_t yrPipe::MoveFromFile(int aFile, uint64_t* anOffset, size_t aCount) {
  if (mWrite < 0 || aFile < 0 || anOffset == nullptr) return kUnsupported;
  for (;;) {
    off64_t theOffset = static_cast<off64_t>(*anOffset);
    const ssize_t theMoved = SpliceNoSignal(aFile, &theOffset, mWrite, aCount);
    if (theMoved >= 0) {
      *anOffset = static_cast<uint64_t>(theOffset);
      return theMoved;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return kFull;
    // EINVAL: a file system that cannot hand its pages over; the reads serve.
    if (errno == EINVAL || errno == ENOSYS || errno == EBADF) return kUnsupported;
    return -1;
  }
}
