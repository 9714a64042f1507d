// Makes sure only one program instance per identifier and brand runs.
//
// The object opens the lock file "<dir>/<id>-<brand>.lock" (only letters, digits, '.', '-' and '_'
// are kept from id and brand, others become '_'; no "-<brand>" part when the brand is empty), where
// <dir> is $XDG_RUNTIME_DIR when it names a directory, else /tmp, and takes an exclusive flock() on it
// without waiting. Once it has the lock, it also binds a Unix socket to the abstract name
// "yr.instance.<id>-<brand>" (long names cut and followed by a hash): abstract names live in the
// network namespace, not in the file system, so two instances that see different lock directories
// (another XDG_RUNTIME_DIR, another /tmp) but share a network (and so a message bus, where the brand
// names the server) still find each other. Either hold taken by another holder means "already
// running". Both live as long as the object; the OS drops them when the process ends, also after a
// crash, so a stale file never blocks a later start.
#pragma once

#include <string>

enum yrSingleInstanceState {
  yrSingleInstanceState_Error = -1,          // the lock file or the socket name could not be taken (logged)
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
  // The abstract socket name, without its leading NUL.
  const char* GetSocketName() const { return mSocketName.c_str(); }

private:
  yrSingleInstanceState HoldSocketName();

  yrSingleInstanceState mState = yrSingleInstanceState_Error;
  std::string mPath;
  std::string mSocketName;
  int mFd = -1;
  int mSocket = -1;
};
