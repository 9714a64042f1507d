#include "yrSingleInstanceChecker.h"

#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "yrLog.h"

namespace {

// Keeps file names tame whatever the brand holds (a brand comes from a configuration file).
std::string SafeName(const char* aText) {
  std::string theResult;
  for (const char* p = aText; p != nullptr && *p != '\0'; ++p) {
    const char c = *p;
    const bool fKeep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '-' || c == '_';
    theResult += fKeep ? c : '_';
  }
  if (theResult == "." || theResult == "..") theResult = "_";
  return theResult;
}

std::string LockDirectory(const char* aDirectory) {
  if (aDirectory != nullptr && aDirectory[0] != '\0') return aDirectory;
  const char* theRuntime = getenv("XDG_RUNTIME_DIR");
  struct stat theInfo {};
  if (theRuntime != nullptr && theRuntime[0] == '/' && stat(theRuntime, &theInfo) == 0 && S_ISDIR(theInfo.st_mode)) {
    return theRuntime;
  }
  return "/tmp";
}

// The abstract socket name for a lock file name: short names as they are, long ones cut and followed
// by a hash of the whole, so that the name always fits an address and two names stay apart.
std::string AbstractName(const std::string& aName) {
  const std::string thePrefix = "yr.instance.";
  const size_t theRoom = sizeof(sockaddr_un::sun_path) - 1 - thePrefix.size();
  if (aName.size() <= theRoom) return thePrefix + aName;
  uint64_t theHash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : aName) theHash = (theHash ^ c) * 1099511628211ull;
  char theText[20];
  snprintf(theText, sizeof(theText), ".%016llx", static_cast<unsigned long long>(theHash));
  return thePrefix + aName.substr(0, theRoom - strlen(theText)) + theText;
}

}  // namespace

yrSingleInstanceChecker::yrSingleInstanceChecker(const char* anID, const char* aBrand, const char* aDirectory) {
  std::string theName = SafeName(anID);
  const std::string theBrand = SafeName(aBrand);
  if (!theBrand.empty()) theName += "-" + theBrand;
  if (theName.empty()) theName = "instance";
  mPath = LockDirectory(aDirectory) + "/" + theName + ".lock";
  mSocketName = AbstractName(theName);

  mFd = open(mPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (mFd < 0 && errno == EACCES) mFd = open(mPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (mFd < 0) {
    yrLogError(0, "yrSingleInstanceChecker: cannot open '%s' (%s)\n", mPath.c_str(), strerror(errno));
    mState = yrSingleInstanceState_Error;
    return;
  }
  int theResult;
  do {
    theResult = flock(mFd, LOCK_EX | LOCK_NB);
  } while (theResult != 0 && errno == EINTR);
  if (theResult != 0) {
    if (errno == EWOULDBLOCK) {
      mState = yrSingleInstanceState_AlreadyRunning;
    } else {
      yrLogError(0, "yrSingleInstanceChecker: cannot lock '%s' (%s)\n", mPath.c_str(), strerror(errno));
      mState = yrSingleInstanceState_Error;
    }
    return;
  }
  // The pid helps a person who looks at the file; failure to write it does not matter.
  char theText[32];
  const int theLength = snprintf(theText, sizeof(theText), "%ld\n", static_cast<long>(getpid()));
  if (ftruncate(mFd, 0) == 0 && theLength > 0) {
    ssize_t theWritten = pwrite(mFd, theText, static_cast<size_t>(theLength), 0);
    (void)theWritten;
  }
  mState = HoldSocketName();
}

yrSingleInstanceState yrSingleInstanceChecker::HoldSocketName() {
  mSocket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (mSocket < 0) {
    yrLogError(0, "yrSingleInstanceChecker: cannot create a socket for the name '@%s' (%s)\n", mSocketName.c_str(),
               strerror(errno));
    return yrSingleInstanceState_Error;
  }
  struct sockaddr_un theAddress {};
  theAddress.sun_family = AF_UNIX;
  // Abstract name: a leading NUL, then the name (no terminating NUL; the length says where it ends).
  memcpy(theAddress.sun_path + 1, mSocketName.data(), mSocketName.size());
  const socklen_t theLength = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + 1 + mSocketName.size());
  if (bind(mSocket, reinterpret_cast<struct sockaddr*>(&theAddress), theLength) == 0) return yrSingleInstanceState_Ok;
  const int theError = errno;
  close(mSocket);
  mSocket = -1;
  if (theError == EADDRINUSE) return yrSingleInstanceState_AlreadyRunning;
  yrLogError(0, "yrSingleInstanceChecker: cannot bind the name '@%s' (%s)\n", mSocketName.c_str(), strerror(theError));
  return yrSingleInstanceState_Error;
}

yrSingleInstanceChecker::~yrSingleInstanceChecker() {
  // Closing drops both holds; the file stays (removing it would race with a starting instance).
  if (mSocket >= 0) close(mSocket);
  if (mFd >= 0) close(mFd);
}
