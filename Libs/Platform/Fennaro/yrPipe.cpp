#include "yrPipe.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

bool yrPipe::Open(size_t aCapacity) {
  Close();
  int theEnds[2];
  if (pipe2(theEnds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  mRead = theEnds[0];
  mWrite = theEnds[1];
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

size_t yrPipe::GetBuffered() const {
  int theCount = 0;
  return mRead >= 0 && ioctl(mRead, FIONREAD, &theCount) == 0 && theCount > 0 ? static_cast<size_t>(theCount) : 0;
}

int64_t yrPipe::MoveFromFile(int aFile, uint64_t* anOffset, size_t aCount) {
  if (mWrite < 0 || aFile < 0 || anOffset == nullptr) return kUnsupported;
  for (;;) {
    off64_t theOffset = static_cast<off64_t>(*anOffset);
    const ssize_t theMoved = splice(aFile, &theOffset, mWrite, nullptr, aCount, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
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
