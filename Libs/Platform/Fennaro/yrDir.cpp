// Directory listing on opendir/readdir, kinds from d_type where the file system gives them.
#include "yrDir.h"

#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

namespace {

// Cuts to whole milliseconds: 1 s and 2999999 ns give 1002.
int64_t ToMs(const struct timespec& aTime) {
  return static_cast<int64_t>(aTime.tv_sec) * 1000 + static_cast<int64_t>(aTime.tv_nsec / 1000000);
}

}  // namespace

// Closes before looking at the path, so a failed Open leaves the object closed and not on the
// former directory.
bool yrDir::Open(const char* aPath) {
  Close();
  if ((aPath == nullptr) || (*aPath == '\0')) return false;
  mDir = opendir(aPath);
  return mDir != nullptr;
}

void yrDir::Close() {
  if (mDir != nullptr) closedir(static_cast<DIR*>(mDir));
  // Cleared so that a second Close, such as the destructor's, does not hand the same stream to
  // closedir again.
  mDir = nullptr;
}

// Reads on until an entry of a wanted kind turns up, so one call may pass over many. anEntry is
// written only on a match; after false it still holds what it held before.
bool yrDir::GetNext(yrDirEntry* anEntry, uint32_t aMode) {
  if ((mDir == nullptr) || (anEntry == nullptr)) return false;
  DIR* theDir = static_cast<DIR*>(mDir);
  for (;;) {
    const struct dirent* theEntry = readdir(theDir);
    if (theEntry == nullptr) return false;
    const char* theName = theEntry->d_name;
    if ((strcmp(theName, ".") == 0) || (strcmp(theName, "..") == 0)) continue;
    bool theIsDirectory = false;
    bool theIsFile = false;
    switch (theEntry->d_type) {
      case DT_DIR: theIsDirectory = true; break;
      case DT_REG: theIsFile = true; break;
      case DT_LNK:
      case DT_UNKNOWN: {
        // Follow the link (or learn the kind the directory did not tell).
        struct stat theStat;
        // Looks the name up relative to the open directory, so no full path has to be built. A
        // dangling link, or an entry deleted since readdir, fails here, and continue goes on with
        // the outer loop.
        if (fstatat(dirfd(theDir), theName, &theStat, 0) != 0) continue;
        theIsDirectory = S_ISDIR(theStat.st_mode);
        theIsFile = S_ISREG(theStat.st_mode);
        break;
      }
      // Leaves both flags false, so neither test below matches and the loop moves on.
      default: break;
    }
    // With kModeFiles alone, 1 & 2 is 0 and directories are passed over.
    if (theIsDirectory && ((aMode & kModeDirectories) != 0)) {
      // Copied into the string, because the next readdir may overwrite d_name.
      anEntry->mName = theName;
      anEntry->mfDirectory = true;
      return true;
    }
    if (theIsFile && ((aMode & kModeFiles) != 0)) {
      anEntry->mName = theName;
      anEntry->mfDirectory = false;
      return true;
    }
  }
}

bool yrDir::GetTimes(const char* aPath, int64_t* aChangedMs, int64_t* aModifiedMs, int64_t* anAccessedMs) {
  struct stat theStat;
  if ((aPath == nullptr) || (*aPath == '\0') || (stat(aPath, &theStat) != 0)) return false;
  // st_ctim is the last change of the inode, such as a new mode, owner, name or content; it is not
  // a creation time.
  if (aChangedMs != nullptr) *aChangedMs = ToMs(theStat.st_ctim);
  if (aModifiedMs != nullptr) *aModifiedMs = ToMs(theStat.st_mtim);
  if (anAccessedMs != nullptr) *anAccessedMs = ToMs(theStat.st_atim);
  return true;
}

bool yrDir::GetModifiedTimeAndSize(const char* aPath, int64_t* aModifiedMs, uint64_t* aSize) {
  struct stat theStat;
  if ((aPath == nullptr) || (*aPath == '\0') || (stat(aPath, &theStat) != 0)) return false;
  if (aModifiedMs != nullptr) *aModifiedMs = ToMs(theStat.st_mtim);
  if (aSize != nullptr) *aSize = static_cast<uint64_t>(theStat.st_size);
  return true;
}

bool yrDir::SetModifiedTimeToNow(const char* aPath) {
  if ((aPath == nullptr) || (*aPath == '\0')) return false;
  // Element 0 is the access time, element 1 the modification time. With UTIME_OMIT and UTIME_NOW
  // the system ignores tv_sec.
  struct timespec theTimes[2];
  theTimes[0].tv_sec = 0;
  theTimes[0].tv_nsec = UTIME_OMIT;
  theTimes[1].tv_sec = 0;
  theTimes[1].tv_nsec = UTIME_NOW;
  return utimensat(AT_FDCWD, aPath, theTimes, 0) == 0;
}

// Inode numbers are unique only within one device, so callers have to compare both values. A
// number can also be used again once its file is gone.
bool yrDir::GetIdentity(const char* aPath, uint64_t* aDevice, uint64_t* anInode) {
  struct stat theStat;
  if ((aPath == nullptr) || (*aPath == '\0') || (stat(aPath, &theStat) != 0)) return false;
  if (aDevice != nullptr) *aDevice = static_cast<uint64_t>(theStat.st_dev);
  if (anInode != nullptr) *anInode = static_cast<uint64_t>(theStat.st_ino);
  return true;
}
