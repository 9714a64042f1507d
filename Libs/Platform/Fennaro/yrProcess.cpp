/*
 * Starts child programs and lets callers wait, with a time limit, for them to end. Each launch
 * starts a detached thread that blocks in waitpid, stores the result in a shared table and wakes
 * the waiters. The table and its condition variable are guarded by one mutex. A child's result can
 * be collected once, and only for a process launched here.
 */
#include "yrProcess.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "yrLog.h"

extern char** environ;

namespace {

constexpr int kLogModule = 3;

// Children launched here: running ones map to -1 until their waiter stores the wait status.
struct Children {
  std::mutex mLock;
  std::condition_variable mEnded;
  std::map<int, int> mStatus;
  // An entry exists from the launch until a wait collects it: false while the child runs, true
  // once mStatus holds its result.
  std::map<int, bool> mfEnded;
};

Children& sChildren() {
  // Never destroyed: waiter threads may still report while the process exits.
  static Children* sTheChildren = new Children();
  return *sTheChildren;
}

void Reap(int aPID) {
  int theStatus = 0;
  pid_t theResult;
  do {
    theResult = waitpid(aPID, &theStatus, 0);
  } while (theResult < 0 && errno == EINTR);
  if (theResult < 0) {
    yrLogError(kLogModule, "Process %d: waitpid failed (%s)\n", aPID, strerror(errno));
    // With no wait status to report, -1 is stored and the child still marked as ended, so a waiter
    // is not left until its time-out.
    theStatus = -1;
  } else if (WIFEXITED(theStatus)) {
    yrLogInfo(kLogModule, "Process %d ended with status %d\n", aPID, WEXITSTATUS(theStatus));
  } else if (WIFSIGNALED(theStatus)) {
    yrLogInfo(kLogModule, "Process %d ended by signal %d\n", aPID, WTERMSIG(theStatus));
  }
  Children& theChildren = sChildren();
  std::lock_guard<std::mutex> theLock(theChildren.mLock);
  theChildren.mStatus[aPID] = theStatus;
  theChildren.mfEnded[aPID] = true;
  // Wakes every waiter because they share one condition variable but may be waiting for different
  // processes.
  theChildren.mEnded.notify_all();
}

}  // namespace

bool yrProcess_IsExecutable(const char* aPath) {
  if (aPath == nullptr || aPath[0] == '\0') return false;
  struct stat theInfo;
  // Directories can carry the execute permission too, so only regular files go on to the access
  // check.
  if (stat(aPath, &theInfo) != 0 || !S_ISREG(theInfo.st_mode)) return false;
  return access(aPath, X_OK) == 0;
}

int yrProcess_Launch(const char* aPath, const char* anArgs, int* aPID) {
  if (aPath == nullptr || aPath[0] == '\0' || aPID == nullptr) return -1;
  std::vector<std::string> theWords{aPath};
  // Splits on spaces only, with no quoting: "-a  b" gives the two words "-a" and "b", and runs of
  // spaces make no empty word.
  for (const char* p = anArgs != nullptr ? anArgs : ""; *p != '\0';) {
    while (*p == ' ') ++p;
    const char* theStart = p;
    while (*p != '\0' && *p != ' ') ++p;
    if (p > theStart) theWords.emplace_back(theStart, static_cast<size_t>(p - theStart));
  }
  std::vector<char*> theArgv;
  // These pointers refer to the strings inside theWords, which must stay unchanged until the spawn
  // is done.
  for (std::string& theWord : theWords) theArgv.push_back(&theWord[0]);
  theArgv.push_back(nullptr);

  posix_spawn_file_actions_t theActions;
  posix_spawnattr_t theAttributes;
  posix_spawn_file_actions_init(&theActions);
  posix_spawnattr_init(&theAttributes);
  posix_spawn_file_actions_addopen(&theActions, 0, "/dev/null", O_RDONLY, 0);
  // Closes descriptors from 3 up in the child, so it keeps none of our files or sockets; 1 and 2
  // are still shared with us.
  posix_spawn_file_actions_addclosefrom_np(&theActions, 3);
  posix_spawnattr_setflags(&theAttributes, POSIX_SPAWN_SETSID);
  pid_t thePID = -1;
  // glibc reports a failed exec as the result here.
  const int theError = posix_spawn(&thePID, aPath, &theActions, &theAttributes, theArgv.data(), environ);
  posix_spawnattr_destroy(&theAttributes);
  posix_spawn_file_actions_destroy(&theActions);
  if (theError != 0) {
    yrLogError(kLogModule, "Cannot start '%s': %s\n", aPath, strerror(theError));
    return -1;
  }
  {
    Children& theChildren = sChildren();
    std::lock_guard<std::mutex> theLock(theChildren.mLock);
    // Must be set before the waiter thread starts, or it could overwrite that thread's true and
    // hide the exit. Assigning also resets an uncollected entry if the system reuses the PID.
    theChildren.mfEnded[thePID] = false;
  }
  yrLogInfo(kLogModule, "Process %d started: %s\n", static_cast<int>(thePID), aPath);
  std::thread(Reap, static_cast<int>(thePID)).detach();
  *aPID = thePID;
  return 0;
}

bool yrProcess_WaitForExit(int aPID, uint32_t aTimeOutMs, int* aStatus) {
  Children& theChildren = sChildren();
  std::unique_lock<std::mutex> theLock(theChildren.mLock);
  // An unknown or already collected PID returns at once; a time-out also gives false but leaves
  // the entry, so the caller may wait again.
  if (theChildren.mfEnded.find(aPID) == theChildren.mfEnded.end()) return false;
  if (!theChildren.mEnded.wait_for(theLock, std::chrono::milliseconds(aTimeOutMs),
                                   [&] { return theChildren.mfEnded[aPID]; }))
    return false;
  // This is the raw wait status, to be read with WIFEXITED and its relatives: exit code 3 arrives
  // as 768 on Linux.
  if (aStatus != nullptr) *aStatus = theChildren.mStatus[aPID];
  theChildren.mfEnded.erase(aPID);
  theChildren.mStatus.erase(aPID);
  return true;
}
