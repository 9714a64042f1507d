// blockfs: a read-only mirror of a folder whose opens, reads and stats can be made to hang on demand, so
// that a test can show what a sleeping disk or a dead share does to the server, and wait on the moment
// the server is stuck instead of guessing it.
//
//   blockfs BACKING MOUNTPOINT CONTROL
//
// MOUNTPOINT mirrors BACKING (getattr, readdir, open, read, release, statfs). While CONTROL/open-<NAME>
// exists, an open of any file whose base name is NAME waits; CONTROL/read-<NAME> holds every read of it,
// CONTROL/stat-<NAME> its getattr. While a call waits, CONTROL/blocked-open-<NAME> (blocked-read-,
// blocked-stat-) exists. CONTROL/opened-<NAME> holds how many opens of it went through, in decimal. Removing
// the control file lets the call go on; a stop (SIGTERM, SIGINT) ends it
// with EIO, and a caller that is killed meanwhile is let go (EINTR), as a process that ends must be.
// "ready" on stdout once the mount answers. Runs in the foreground, one FUSE thread per call.
//
// Reads reach the tool every time a region is read for the first time: no read-ahead, and the page cache
// of a file is dropped at each open.
#define FUSE_USE_VERSION 312

#include <fuse3/fuse.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::string gBacking;
std::string gControl;
std::atomic<bool> gfStopping{false};

// The calls that can be held, and the prefix of their control files.
enum class Call { Open, Read, Stat };
const char* PrefixOf(Call aCall) {
  switch (aCall) {
    case Call::Open: return "open-";
    case Call::Read: return "read-";
    case Call::Stat: return "stat-";
  }
  return "";
}

// How many calls wait per blocked-... file: the file exists while one does.
std::mutex gWaitingLock;
std::map<std::string, int> gWaiting;

bool Exists(const std::string& aPath) {
  struct stat theStat;
  return lstat(aPath.c_str(), &theStat) == 0;
}

std::string BaseName(const char* aPath) {
  const char* theSlash = strrchr(aPath, '/');
  return theSlash != nullptr ? theSlash + 1 : aPath;
}

void MarkWaiting(const std::string& aMarker, int aDelta) {
  std::lock_guard<std::mutex> theLock(gWaitingLock);
  int& theCount = gWaiting[aMarker];
  theCount += aDelta;
  if (aDelta > 0 && theCount == 1) {
    const int theFile = open(aMarker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (theFile >= 0) close(theFile);
  } else if (theCount == 0) {
    unlink(aMarker.c_str());
    gWaiting.erase(aMarker);
  }
}

// Whether the thread aThread is being killed (SIGKILL pending: killed, or its process is ending). A caller
// that is only signalled stays held, as on a disk that does not answer; one that dies is let go, or it
// could never end.
bool IsKilled(pid_t aThread) {
  FILE* theStatus = fopen(("/proc/" + std::to_string(aThread) + "/status").c_str(), "r");
  if (theStatus == nullptr) return true;
  bool thefKilled = false;
  char theLine[256];
  while (!thefKilled && fgets(theLine, sizeof(theLine), theStatus) != nullptr) {
    unsigned long long theMask = 0;
    if (sscanf(theLine, "SigPnd: %llx", &theMask) == 1 || sscanf(theLine, "ShdPnd: %llx", &theMask) == 1)
      thefKilled = (theMask & (1ULL << (SIGKILL - 1))) != 0;
  }
  fclose(theStatus);
  return thefKilled;
}

// Waits while the control file of the call exists: 0 to go on, -EIO when the file system stops.
int Hold(Call aCall, const char* aPath) {
  const std::string theName = BaseName(aPath);
  const std::string theControl = gControl + "/" + PrefixOf(aCall) + theName;
  if (!Exists(theControl)) return 0;
  const std::string theMarker = gControl + "/blocked-" + PrefixOf(aCall) + theName;
  MarkWaiting(theMarker, 1);
  const struct timespec theStep = {0, 2 * 1000 * 1000};
  bool thefKilled = false;
  while (Exists(theControl) && !gfStopping.load() && !thefKilled) {
    nanosleep(&theStep, nullptr);
    thefKilled = fuse_interrupted() != 0 && IsKilled(fuse_get_context()->pid);
  }
  MarkWaiting(theMarker, -1);
  return thefKilled ? -EINTR : gfStopping.load() ? -EIO : 0;
}

std::string Backing(const char* aPath) { return gBacking + aPath; }

// Counts an open of aPath that went through in CONTROL/opened-<NAME> (written whole, then renamed in place).
std::mutex gOpenedLock;
std::map<std::string, int> gOpened;
void CountOpen(const char* aPath) {
  const std::string theName = BaseName(aPath);
  std::lock_guard<std::mutex> theLock(gOpenedLock);
  const std::string theCount = std::to_string(++gOpened[theName]) + "\n";
  const std::string theFile = gControl + "/opened-" + theName;
  const int theTemporary = open((theFile + ".new").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (theTemporary < 0) return;
  const bool thefWritten = write(theTemporary, theCount.data(), theCount.size()) == static_cast<ssize_t>(theCount.size());
  close(theTemporary);
  if (thefWritten) rename((theFile + ".new").c_str(), theFile.c_str());
}

void* Init(struct fuse_conn_info* aConnection, struct fuse_config* aConfig) {
  // Every first read of a region comes here: no read-ahead, no cache kept across opens, no attributes or
  // names remembered by the kernel (a held stat must be asked each time).
  aConnection->max_readahead = 0;
  aConfig->kernel_cache = 0;
  aConfig->direct_io = 0;
  aConfig->attr_timeout = 0;
  aConfig->entry_timeout = 0;
  aConfig->negative_timeout = 0;
  aConfig->use_ino = 1;
  return nullptr;
}

int GetAttr(const char* aPath, struct stat* aStat, struct fuse_file_info*) {
  if (const int theHeld = Hold(Call::Stat, aPath)) return theHeld;
  return lstat(Backing(aPath).c_str(), aStat) == 0 ? 0 : -errno;
}

int ReadDir(const char* aPath, void* aBuffer, fuse_fill_dir_t aFill, off_t, struct fuse_file_info*,
            enum fuse_readdir_flags) {
  DIR* theDir = opendir(Backing(aPath).c_str());
  if (theDir == nullptr) return -errno;
  while (struct dirent* theEntry = readdir(theDir)) {
    struct stat theStat = {};
    theStat.st_ino = theEntry->d_ino;
    theStat.st_mode = static_cast<mode_t>(theEntry->d_type) << 12;
    if (aFill(aBuffer, theEntry->d_name, &theStat, 0, static_cast<enum fuse_fill_dir_flags>(0)) != 0) break;
  }
  closedir(theDir);
  return 0;
}

int Open(const char* aPath, struct fuse_file_info* anInfo) {
  if ((anInfo->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  if (const int theHeld = Hold(Call::Open, aPath)) return theHeld;
  const int theFile = open(Backing(aPath).c_str(), O_RDONLY | O_CLOEXEC);
  if (theFile < 0) return -errno;
  CountOpen(aPath);
  anInfo->fh = static_cast<uint64_t>(theFile);
  anInfo->keep_cache = 0;
  anInfo->direct_io = 0;
  return 0;
}

int Read(const char* aPath, char* aBuffer, size_t aSize, off_t anOffset, struct fuse_file_info* anInfo) {
  if (const int theHeld = Hold(Call::Read, aPath)) return theHeld;
  const ssize_t theCount = pread(static_cast<int>(anInfo->fh), aBuffer, aSize, anOffset);
  return theCount >= 0 ? static_cast<int>(theCount) : -errno;
}

int Release(const char*, struct fuse_file_info* anInfo) {
  close(static_cast<int>(anInfo->fh));
  return 0;
}

int StatFS(const char* aPath, struct statvfs* aStat) {
  return statvfs(Backing(aPath).c_str(), aStat) == 0 ? 0 : -errno;
}

std::string Absolute(const char* aPath) {
  char* theReal = realpath(aPath, nullptr);
  if (theReal == nullptr) return std::string();
  std::string theResult(theReal);
  free(theReal);
  return theResult;
}

}  // namespace

int main(int anArgc, char** anArgv) {
  if (anArgc != 4) {
    fprintf(stderr, "usage: blockfs BACKING MOUNTPOINT CONTROL\n");
    return 2;
  }
  gBacking = Absolute(anArgv[1]);
  gControl = Absolute(anArgv[3]);
  const std::string theMountPoint = Absolute(anArgv[2]);
  if (gBacking.empty() || gControl.empty() || theMountPoint.empty()) {
    fprintf(stderr, "blockfs: BACKING, MOUNTPOINT and CONTROL must be existing folders\n");
    return 2;
  }
  if (access("/dev/fuse", R_OK | W_OK) != 0) {
    fprintf(stderr, "blockfs: /dev/fuse is missing or not usable here (%s)\n", strerror(errno));
    return 3;
  }
  // A test that dies takes its mount with it.
  prctl(PR_SET_PDEATHSIG, SIGTERM);

  // The stop signals are taken by this thread alone (every FUSE thread inherits the mask).
  sigset_t theStops;
  sigemptyset(&theStops);
  sigaddset(&theStops, SIGTERM);
  sigaddset(&theStops, SIGINT);
  sigaddset(&theStops, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &theStops, nullptr);

  struct fuse_operations theOperations = {};
  theOperations.init = Init;
  theOperations.getattr = GetAttr;
  theOperations.readdir = ReadDir;
  theOperations.open = Open;
  theOperations.read = Read;
  theOperations.release = Release;
  theOperations.statfs = StatFS;

  char theName[] = "blockfs";
  char theOption[] = "-o";
  char theOptions[] = "ro,fsname=blockfs,allow_other,default_permissions";
  char* theArgv[] = {theName, theOption, theOptions, nullptr};
  struct fuse_args theArgs = FUSE_ARGS_INIT(3, theArgv);
  struct fuse* theFuse = fuse_new(&theArgs, &theOperations, sizeof(theOperations), nullptr);
  fuse_opt_free_args(&theArgs);
  if (theFuse == nullptr) {
    fprintf(stderr, "blockfs: cannot set up the file system\n");
    return 1;
  }
  if (fuse_mount(theFuse, theMountPoint.c_str()) != 0) {
    fprintf(stderr, "blockfs: cannot mount on %s\n", theMountPoint.c_str());
    fuse_destroy(theFuse);
    return 1;
  }

  // Held calls keep their thread: allow many at once.
  struct fuse_loop_config* theLoop = fuse_loop_cfg_create();
  fuse_loop_cfg_set_max_threads(theLoop, 256);
  fuse_loop_cfg_set_idle_threads(theLoop, 4);
  std::atomic<bool> thefLoopEnded{false};
  std::thread theLoopThread([&] {
    fuse_loop_mt(theFuse, theLoop);
    thefLoopEnded = true;
  });
  printf("ready\n");
  fflush(stdout);

  int theSignal = 0;
  sigwait(&theStops, &theSignal);
  // Held calls end with EIO. The mount is detached at once; the file system goes once the last call on
  // it has returned and its files are closed, which ends the loop. Files still held open keep it: then the
  // process ends without waiting for them (their calls fail from then on).
  gfStopping = true;
  umount2(theMountPoint.c_str(), MNT_DETACH);
  const auto theEnd = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (!thefLoopEnded.load() && std::chrono::steady_clock::now() < theEnd)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  fuse_unmount(theFuse);
  if (thefLoopEnded.load()) {
    theLoopThread.join();
    fuse_loop_cfg_destroy(theLoop);
    fuse_destroy(theFuse);
    return 0;
  }
  fflush(stdout);
  _exit(0);
}
