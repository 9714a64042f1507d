/*
 * Adds a private pipe to a select call so that a byte written by another thread ends the wait.
 * Setup must succeed first: until then Wait returns -1 and Signal does nothing. Wait puts the
 * pipe's read end into a copy of the caller's read set, and takes it out of the result and the
 * count again.
 */
#include "yrSelect.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "yrLog.h"

namespace {

int HighestDescriptor(const fd_set* aSet, int aHighest) {
  if (aSet == nullptr) return aHighest;
  for (int d = FD_SETSIZE - 1; d > aHighest; d--)
    if (FD_ISSET(d, aSet)) return d;
  return aHighest;
}

void Clear(fd_set* aSet) {
  if (aSet != nullptr) FD_ZERO(aSet);
}

}  // namespace

yrSelect::~yrSelect() {
  for (int& d : mPipe) {
    if (d >= 0) close(d);
    d = -1;
  }
}

int yrSelect::Setup() {
  if (IsSetup()) return 0;
  if (pipe(mPipe) != 0) {
    yrLogError(0, "yrSelect: cannot create the wake-up pipe (errno %d)\n", errno);
    mPipe[0] = mPipe[1] = -1;
    return -1;
  }
  for (int d : mPipe) {
    // Non-blocking on both ends: a full pipe must not hold up Signal, and the drain loop in Wait
    // ends when the pipe is empty.
    fcntl(d, F_SETFL, fcntl(d, F_GETFL) | O_NONBLOCK);
    fcntl(d, F_SETFD, FD_CLOEXEC);
  }
  // FD_SET on a descriptor at or above FD_SETSIZE would write outside the set.
  if (mPipe[0] >= FD_SETSIZE) {
    yrLogError(0, "yrSelect: wake-up descriptor %d is beyond the select limit\n", mPipe[0]);
    for (int& d : mPipe) {
      close(d);
      d = -1;
    }
    return -1;
  }
  return 0;
}

void yrSelect::Signal() {
  if (mPipe[1] < 0) return;
  const char theByte = 1;
  // A full pipe already means "wake up": the result does not matter.
  ssize_t theResult = write(mPipe[1], &theByte, 1);
  (void)theResult;
}

int yrSelect::Wait(fd_set* aReadSet, fd_set* aWriteSet, fd_set* anExceptSet, uint32_t aTimeOutMs) {
  if (!IsSetup()) return -1;
  fd_set theRead;
  if (aReadSet != nullptr)
    theRead = *aReadSet;
  else
    FD_ZERO(&theRead);
  FD_SET(mPipe[0], &theRead);
  int theHighest = HighestDescriptor(&theRead, -1);
  theHighest = HighestDescriptor(aWriteSet, theHighest);
  theHighest = HighestDescriptor(anExceptSet, theHighest);

  struct timeval theTime;
  struct timeval* theTimePtr = nullptr;
  if (aTimeOutMs != kyrSelect_Infinite) {
    // 2500 ms becomes 2 s and 500000 us; tv_usec has to stay below one million.
    theTime.tv_sec = aTimeOutMs / 1000;
    theTime.tv_usec = (aTimeOutMs % 1000) * 1000;
    theTimePtr = &theTime;
  }
  int theResult = select(theHighest + 1, &theRead, aWriteSet, anExceptSet, theTimePtr);
  if (theResult < 0) {
    // An interrupting signal handler looks like a wake-up to the caller: 0 and empty sets.
    if (errno == EINTR) {
      Clear(aReadSet);
      Clear(aWriteSet);
      Clear(anExceptSet);
      return 0;
    }
    return -1;
  }
  if (theResult > 0 && FD_ISSET(mPipe[0], &theRead)) {
    char theDrain[64];
    while (read(mPipe[0], theDrain, sizeof(theDrain)) > 0) {
    }
    FD_CLR(mPipe[0], &theRead);
    theResult--;
  }
  if (aReadSet != nullptr) *aReadSet = theRead;
  if (theResult == 0) {
    Clear(aReadSet);
    Clear(aWriteSet);
    Clear(anExceptSet);
  }
  return theResult;
}
