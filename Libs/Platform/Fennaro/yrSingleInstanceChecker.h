// Makes sure only one program instance per identifier and brand runs.
//
// The object opens the lock file "<dir>/<id>-<brand>.lock" (only letters, digits, '.', '-' and '_'
// are kept from id and brand, others become '_'; no "-<brand>" part when the brand is empty), where
// <dir> is $XDG_RUNTIME_DIR when it names a directory, else /tmp, and takes an exclusive flock() on it
// without waiting. The lock lives as long as the object; the OS drops it when the process ends, also
// after a crash, so a stale file never blocks a later start.
#pragma once

#include <string>

enum yrSingleInstanceState {
  yrSingleInstanceState_Error = -1,          // the lock file could not be opened
  yrSingleInstanceState_Ok = 0,              // this is the only instance
  yrSingleInstanceState_AlreadyRunning = 1,  // another holder exists (another process or object)
};

class yrSingleInstanceChecker {
public:
  // aDirectory overrides the lock directory (tests); null uses the rule above.
  yrSingleInstanceChecker(const char* anID, const char* aBrand, const char* aDirectory = nullptr);
  ~yrSingleInstanceChecker();
  yrSingleInstanceChecker(const yrSingleInstanceChecker&) = delete;
  yrSingleInstanceChecker& operator=(const yrSingleInstanceChecker&) = delete;

  yrSingleInstanceState GetState() const { return mState; }
  bool HasError() const { return mState == yrSingleInstanceState_Error; }
  bool IsAnotherInstanceRunning() const { return mState == yrSingleInstanceState_AlreadyRunning; }
  const char* GetLockFilePath() const { return mPath.c_str(); }

private:
  yrSingleInstanceState mState = yrSingleInstanceState_Error;
  std::string mPath;
  int mFd = -1;
};
