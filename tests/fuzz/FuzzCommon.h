// Helpers of the fuzz targets: quiet logs, a broken invariant counted as a finding, the input as text,
// as pieces, or as a file, and socket calls for the targets that talk to the code over loopback.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "yrLog.h"

namespace fuzz {

// Log records are dropped: formatting thousands of them a second would be most of the work. With
// DMS_FUZZ_LOGS set they are kept (to see what the code made of one input).
inline void Quiet() {
  static bool sfDone = false;
  if (sfDone) return;
  sfDone = true;
  if (getenv("DMS_FUZZ_LOGS") != nullptr) return;
  yrLog_SetSink([](int, int, const char*, int, const char*, void*) {}, nullptr);
}

// An assertion of the code under test is a finding like a crash: the invariant was broken by input.
class AssertWatch {
public:
  AssertWatch() : mCount(yrAssert_GetCount()) {}
  ~AssertWatch() {
    if (yrAssert_GetCount() != mCount) {
      fprintf(stderr, "fuzz: an assertion of the code under test failed on this input\n");
      abort();
    }
  }

private:
  unsigned mCount;
};

inline std::string Text(const uint8_t* aData, size_t aSize) {
  return std::string(reinterpret_cast<const char*>(aData), aSize);
}

// The input cut at every occurrence of aSeparator (at most aMax pieces, the last takes the rest).
inline std::vector<std::string> Split(const std::string& aText, const std::string& aSeparator, size_t aMax) {
  std::vector<std::string> thePieces;
  size_t theStart = 0;
  while (thePieces.size() + 1 < aMax) {
    const size_t theEnd = aText.find(aSeparator, theStart);
    if (theEnd == std::string::npos) break;
    thePieces.push_back(aText.substr(theStart, theEnd - theStart));
    theStart = theEnd + aSeparator.size();
  }
  thePieces.push_back(aText.substr(theStart));
  return thePieces;
}

// A private folder of the process (made once) for targets whose parser reads a file by path.
inline const std::string& Folder() {
  static std::string sFolder = [] {
    char theTemplate[] = "/tmp/dms-fuzz-XXXXXX";
    const char* theMade = mkdtemp(theTemplate);
    if (theMade == nullptr) abort();
    std::string theFolder(theMade);
    // Removed at exit when empty of sub-folders; the files are overwritten input after input.
    static std::string sRemove = theFolder;
    atexit([] { std::string theCommand = "rm -rf '" + sRemove + "'"; if (system(theCommand.c_str()) != 0) {} });
    return theFolder;
  }();
  return sFolder;
}

inline void WriteFile(const std::string& aPath, const void* aData, size_t aSize) {
  FILE* theFile = fopen(aPath.c_str(), "wb");
  if (theFile == nullptr) abort();
  if (aSize > 0 && fwrite(aData, 1, aSize, theFile) != aSize) abort();
  fclose(theFile);
}

// Socket calls of the targets. libFuzzer's own signals (SIGALRM of -timeout, its RSS and malloc
// watchers) interrupt a blocking call with EINTR; each call goes on after one and ends at a deadline on
// the monotonic clock, so an interrupted wait neither fails early nor starts its whole time again. Each
// returns false (or -1) with errno ETIMEDOUT at the deadline. Sockets stay as the caller made them:
// the calls wait in poll and do not block in the call itself.
using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

inline Deadline After(int aMilliseconds) { return Clock::now() + std::chrono::milliseconds(aMilliseconds); }

// Waits until aFd shows one of anEvents (or an error or hang-up, which the next call then reports).
inline bool WaitFor(int aFd, short anEvents, Deadline aDeadline) {
  for (;;) {
    // Rounded up: poll never gives up before the deadline, and a deadline passed still polls once.
    const auto theLeft = std::chrono::ceil<std::chrono::milliseconds>(aDeadline - Clock::now()).count();
    struct pollfd theWatch = {aFd, anEvents, 0};
    const int theCount = poll(&theWatch, 1, theLeft <= 0 ? 0 : theLeft > INT_MAX ? INT_MAX : (int)theLeft);
    if (theCount > 0) return true;
    if (theCount < 0 && errno != EINTR) return false;
    if (theCount == 0 && Clock::now() >= aDeadline) {
      errno = ETIMEDOUT;
      return false;
    }
  }
}

inline bool Readable(int aFd, Deadline aDeadline) { return WaitFor(aFd, POLLIN, aDeadline); }

// The socket's O_NONBLOCK for the life of the guard (connect and accept have no per-call flag).
class NonBlocking {
public:
  explicit NonBlocking(int aFd) : mFd(aFd), mFlags(fcntl(aFd, F_GETFL)) {
    if (mFlags >= 0) fcntl(mFd, F_SETFL, mFlags | O_NONBLOCK);
  }
  ~NonBlocking() {
    if (mFlags >= 0) fcntl(mFd, F_SETFL, mFlags);
  }
  NonBlocking(const NonBlocking&) = delete;
  NonBlocking& operator=(const NonBlocking&) = delete;

private:
  int mFd;
  int mFlags;
};

inline bool Connect(int aFd, const struct sockaddr* anAddress, socklen_t aLength, Deadline aDeadline) {
  NonBlocking theGuard(aFd);
  if (connect(aFd, anAddress, aLength) == 0) return true;
  if (errno != EINPROGRESS && errno != EINTR) return false;
  // The connection is made in the background; the socket turns writable once it is made or refused.
  if (!WaitFor(aFd, POLLOUT, aDeadline)) return false;
  int theError = 0;
  socklen_t theSize = sizeof theError;
  if (getsockopt(aFd, SOL_SOCKET, SO_ERROR, &theError, &theSize) != 0) return false;
  errno = theError;
  return theError == 0;
}

// The next connection on aListener, or -1.
inline int Accept(int aListener, Deadline aDeadline) {
  NonBlocking theGuard(aListener);
  for (;;) {
    const int theSocket = accept(aListener, nullptr, nullptr);
    if (theSocket >= 0) {
      // Blocking like the listener was (Linux does not pass O_NONBLOCK on to it; other systems do).
      fcntl(theSocket, F_SETFL, fcntl(theSocket, F_GETFL) & ~O_NONBLOCK);
      return theSocket;
    }
    // ECONNABORTED: a client gave up in the backlog; the next one may follow.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) return -1;
    if (!Readable(aListener, aDeadline)) return -1;
  }
}

// All aSize bytes; false when the peer is gone or at the deadline (what went out is lost either way).
inline bool Send(int aFd, const void* aData, size_t aSize, Deadline aDeadline) {
  const char* theData = static_cast<const char*>(aData);
  size_t theSent = 0;
  while (theSent < aSize) {
    const ssize_t theCount = send(aFd, theData + theSent, aSize - theSent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (theCount > 0) {
      theSent += (size_t)theCount;
      continue;
    }
    if (theCount < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    if (!WaitFor(aFd, POLLOUT, aDeadline)) return false;
  }
  return true;
}

// The bytes there are (up to aSize): their count, 0 at the end of what the peer sends, -1 on an error
// or at the deadline.
inline ssize_t Recv(int aFd, void* aBuffer, size_t aSize, Deadline aDeadline) {
  for (;;) {
    const ssize_t theCount = recv(aFd, aBuffer, aSize, MSG_DONTWAIT);
    if (theCount >= 0) return theCount;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
    if (!Readable(aFd, aDeadline)) return -1;
  }
}

}  // namespace fuzz
