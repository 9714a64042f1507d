// A blockfs mount for a test: a folder mirrored read-only whose opens, reads and stats hang on demand
// (see blockfs.cpp). The mount lives in a mount namespace of the test process's own (MakePrivateMounts),
// so that nothing outside sees it, and it is always taken down: Stop, or the destructor, ends the tool
// (held calls end with EIO) and detaches whatever is left. Header only: the test defines BLOCKFS_PATH.
#pragma once

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

namespace blockfs {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The calls a control file can hold.
enum class Call { Open, Read, Stat };

inline const char* NameOf(Call aCall) {
  switch (aCall) {
    case Call::Open: return "open";
    case Call::Read: return "read";
    case Call::Stat: return "stat";
  }
  return "";
}

// "" when this process may mount a blockfs here, else why not.
inline std::string Unusable() {
  if (access("/dev/fuse", R_OK | W_OK) != 0)
    return std::string("blockfs needs /dev/fuse (FUSE), which is missing or not usable here: ") + strerror(errno);
  return std::string();
}

// Gives the calling thread (and the processes it starts) a mount namespace of its own, whose mounts
// nothing else sees and which ends with them. "" on success, else why not.
inline std::string MakePrivateMounts() {
  if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("cannot make a mount namespace for the blockfs mount (root needed): ") + strerror(errno);
  return std::string();
}

// Whether aPath is a mount point of this process's namespace.
inline bool IsMounted(const fs::path& aPath) {
  std::ifstream theMounts("/proc/self/mounts");
  std::string theDevice, thePoint;
  std::string theRest;
  while (theMounts >> theDevice >> thePoint && std::getline(theMounts, theRest))
    if (thePoint == aPath.string()) return true;
  return false;
}

class Mount {
public:
  // The backing folder, the mount point and the control folder are made under aRoot.
  explicit Mount(const fs::path& aRoot) : Mount(aRoot, aRoot / "mount") {}
  // The mount at aMountPoint instead (a folder whose name the test needs), the others under aRoot.
  Mount(const fs::path& aRoot, const fs::path& aMountPoint)
      : mBacking(aRoot / "backing"), mMountPoint(aMountPoint), mControl(aRoot / "control") {
    for (const fs::path& theDir : {mBacking, mMountPoint, mControl}) fs::create_directories(theDir);
  }
  ~Mount() { Stop(); }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;

  const fs::path& Backing() const { return mBacking; }
  const fs::path& MountPoint() const { return mMountPoint; }

  // Starts the tool and waits (bounded) for its "ready"; "" when mounted, else why not.
  std::string Start(std::chrono::seconds aBound = std::chrono::seconds(20)) {
    const std::string theUnusable = Unusable();
    if (!theUnusable.empty()) return theUnusable;
    int thePipe[2];
    if (pipe2(thePipe, O_CLOEXEC) != 0) return std::string("pipe: ") + strerror(errno);
    posix_spawn_file_actions_t theActions;
    posix_spawn_file_actions_init(&theActions);
    posix_spawn_file_actions_adddup2(&theActions, thePipe[1], 1);
    std::string theArgs[] = {BLOCKFS_PATH, mBacking.string(), mMountPoint.string(), mControl.string()};
    char* theArgv[] = {&theArgs[0][0], &theArgs[1][0], &theArgs[2][0], &theArgs[3][0], nullptr};
    const int theSpawn = posix_spawn(&mPid, BLOCKFS_PATH, &theActions, nullptr, theArgv, environ);
    posix_spawn_file_actions_destroy(&theActions);
    close(thePipe[1]);
    if (theSpawn != 0) {
      close(thePipe[0]);
      mPid = -1;
      return std::string("cannot start blockfs: ") + strerror(theSpawn);
    }
    std::string theOutput;
    const auto theEnd = Clock::now() + aBound;
    while (theOutput.find("ready\n") == std::string::npos && Clock::now() < theEnd) {
      struct pollfd theWatch = {thePipe[0], POLLIN, 0};
      if (poll(&theWatch, 1, 100) <= 0) continue;
      char theBuffer[256];
      const ssize_t theCount = read(thePipe[0], theBuffer, sizeof(theBuffer));
      if (theCount <= 0) break;
      theOutput.append(theBuffer, static_cast<size_t>(theCount));
    }
    close(thePipe[0]);
    if (theOutput.find("ready\n") == std::string::npos) {
      Stop();
      return "blockfs did not get ready (its output: \"" + theOutput + "\")";
    }
    return std::string();
  }

  // Holds (or lets go) every such call on files named aName.
  void Hold(Call aCall, const std::string& aName) {
    std::ofstream(mControl / (std::string(NameOf(aCall)) + "-" + aName)).flush();
  }
  void Release(Call aCall, const std::string& aName) {
    std::error_code theError;
    fs::remove(mControl / (std::string(NameOf(aCall)) + "-" + aName), theError);
  }
  // Whether such a call on aName is held now.
  bool IsHeld(Call aCall, const std::string& aName) const {
    std::error_code theError;
    return fs::exists(mControl / ("blocked-" + std::string(NameOf(aCall)) + "-" + aName), theError);
  }
  // How many opens of files named aName went through so far.
  int Opens(const std::string& aName) const {
    std::ifstream theCount(mControl / ("opened-" + aName));
    int theOpens = 0;
    return theCount >> theOpens ? theOpens : 0;
  }
  // Waits (bounded) until such a call is held, or (afHeld false) until none is.
  bool WaitHeld(Call aCall, const std::string& aName, bool afHeld = true,
                std::chrono::seconds aBound = std::chrono::seconds(20)) const {
    for (const auto theEnd = Clock::now() + aBound; Clock::now() < theEnd;) {
      if (IsHeld(aCall, aName) == afHeld) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return IsHeld(aCall, aName) == afHeld;
  }

  // Ends the tool (SIGTERM: held calls fail with EIO) and makes sure nothing stays mounted; the tool's
  // exit code, -1 when it had to be killed or never ran.
  int Stop() {
    int theCode = -1;
    if (mPid > 0) {
      kill(mPid, SIGTERM);
      bool thefEnded = false;
      for (const auto theEnd = Clock::now() + std::chrono::seconds(10); !thefEnded && Clock::now() < theEnd;) {
        int theStatus = 0;
        if (waitpid(mPid, &theStatus, WNOHANG) == mPid) {
          thefEnded = true;
          theCode = WIFEXITED(theStatus) ? WEXITSTATUS(theStatus) : -1;
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      }
      if (!thefEnded) {
        kill(mPid, SIGKILL);
        waitpid(mPid, nullptr, 0);
      }
      mPid = -1;
    }
    if (IsMounted(mMountPoint)) umount2(mMountPoint.c_str(), MNT_DETACH);
    return theCode;
  }

private:
  fs::path mBacking;
  fs::path mMountPoint;
  fs::path mControl;
  pid_t mPid = -1;
};

}  // namespace blockfs
