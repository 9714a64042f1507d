#include "yrSingleInstanceChecker.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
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

}  // namespace

yrSingleInstanceChecker::yrSingleInstanceChecker(const char* anID, const char* aBrand, const char* aDirectory) {
  std::string theName = SafeName(anID);
  const std::string theBrand = SafeName(aBrand);
  if (!theBrand.empty()) theName += "-" + theBrand;
  if (theName.empty()) theName = "instance";
  mPath = LockDirectory(aDirectory) + "/" + theName + ".lock";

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
  if (theResult == 0) {
    mState = yrSingleInstanceState_Ok;
    // The pid helps a person who looks at the file; failure to write it does not matter.
    char theText[32];
    const int theLength = snprintf(theText, sizeof(theText), "%ld\n", static_cast<long>(getpid()));
    if (ftruncate(mFd, 0) == 0 && theLength > 0) {
      ssize_t theWritten = pwrite(mFd, theText, static_cast<size_t>(theLength), 0);
      (void)theWritten;
    }
  } else if (errno == EWOULDBLOCK) {
    mState = yrSingleInstanceState_AlreadyRunning;
  } else {
    yrLogError(0, "yrSingleInstanceChecker: cannot lock '%s' (%s)\n", mPath.c_str(), strerror(errno));
    mState = yrSingleInstanceState_Error;
  }
}

yrSingleInstanceChecker::~yrSingleInstanceChecker() {
  // Closing drops the lock; the file stays (removing it would race with a starting instance).
  if (mFd >= 0) close(mFd);
}
