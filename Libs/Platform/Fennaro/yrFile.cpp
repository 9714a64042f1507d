/*
 * Unbuffered file access on one descriptor, mFile, which is -1 while closed. Read, Write, Seek and
 * Tell share the system's file position; ReadAt leaves it alone. On a closed object they report
 * failure, and GetLength gives 0. The static members work on paths and need no open file.
 */
#include "yrFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

bool yrFile::Open(const char* aPath, uint32_t anOpenFlags, uint32_t /*anAccessFlags*/) {
  Close();
  if (aPath == nullptr || *aPath == '\0') return false;
  // Keeps the descriptor from leaking into programs started by exec.
  int theFlags = O_CLOEXEC;
  bool theRead = (anOpenFlags & kOpenRead) != 0;
  // Appending implies writing, so kOpenAppend alone opens write-only and creates a missing file.
  bool theWrite = (anOpenFlags & (kOpenWrite | kOpenAppend)) != 0;
  if (theRead && theWrite) {
    theFlags |= O_RDWR;
  } else if (theWrite) {
    theFlags |= O_WRONLY;
  } else {
    theFlags |= O_RDONLY;
  }
  if (anOpenFlags & kOpenAppend) theFlags |= O_APPEND;
  // Creates but does not truncate: the bytes of an existing file stay until overwritten.
  if (theWrite) theFlags |= O_CREAT;
  int theFile;
  do {
    theFile = ::open(aPath, theFlags, 0644);
  } while (theFile < 0 && errno == EINTR);
  if (theFile < 0) return false;
  struct stat theStat;
  // A directory can be opened for reading without an error, so it is turned away here.
  if (fstat(theFile, &theStat) != 0 || S_ISDIR(theStat.st_mode)) {
    ::close(theFile);
    return false;
  }
  // Stored only after the checks, so a failed Open leaves the object closed.
  mFile = theFile;
  mPath = aPath;
  return true;
}

// An existing file keeps its contents and also gives true, so true does not mean the file is new.
bool yrFile::Create(const char* aPath, uint32_t /*aFlags*/, uint32_t /*anAccessFlags*/) {
  if (aPath == nullptr || *aPath == '\0') return false;
  int theFile = ::open(aPath, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (theFile < 0) return false;
  ::close(theFile);
  return true;
}

void yrFile::Close() {
  if (mFile >= 0) ::close(mFile);
  mFile = -1;
}

// Makes one read that may return fewer bytes than asked, and 0 at the end of the file; only an
// interrupted call is repeated.
int64_t yrFile::Read(void* aBuffer, size_t aSize) {
  if (mFile < 0 || (aBuffer == nullptr && aSize != 0)) return -1;
  ssize_t theCount;
  do {
    theCount = ::read(mFile, aBuffer, aSize);
  } while (theCount < 0 && errno == EINTR);
  return theCount;
}

// Goes on after short writes until all is written or an error comes. If 4 of 10 bytes are written
// and the disk is then full, it returns 4 with mfNoRoom set, so callers must compare the result
// with aSize. An error before the first byte gives -1.
int64_t yrFile::Write(const void* aBuffer, size_t aSize) {
  if (mFile < 0 || (aBuffer == nullptr && aSize != 0)) return -1;
  size_t theDone = 0;
  const char* theBytes = static_cast<const char*>(aBuffer);
  mfNoRoom = false;
  while (theDone < aSize) {
    ssize_t theCount = ::write(mFile, theBytes + theDone, aSize - theDone);
    if (theCount < 0) {
      if (errno == EINTR) continue;
      // Disk full, quota used up or file size limit reached; other errors leave it false.
      mfNoRoom = (errno == ENOSPC) || (errno == EDQUOT) || (errno == EFBIG);
      return theDone > 0 ? static_cast<int64_t>(theDone) : -1;
    }
    theDone += static_cast<size_t>(theCount);
  }
  return static_cast<int64_t>(theDone);
}

int64_t yrFile::ReadAt(uint64_t aPosition, void* aBuffer, size_t aSize) {
  // off_t is signed, so a position above INT64_MAX would turn negative in the cast.
  if (mFile < 0 || (aBuffer == nullptr && aSize != 0) || aPosition > static_cast<uint64_t>(INT64_MAX)) return -1;
  ssize_t theCount;
  do {
    theCount = ::pread(mFile, aBuffer, aSize, static_cast<off_t>(aPosition));
  } while (theCount < 0 && errno == EINTR);
  return theCount;
}

bool yrFile::Seek(int64_t anOffset, int anOrigin) {
  if (mFile < 0) return false;
  // An unknown origin becomes -1 and is refused before lseek sees it.
  int theWhence = anOrigin == kSeekSet ? SEEK_SET : anOrigin == kSeekCurrent ? SEEK_CUR : anOrigin == kSeekEnd ? SEEK_END : -1;
  if (theWhence < 0) return false;
  return ::lseek(mFile, static_cast<off_t>(anOffset), theWhence) >= 0;
}

int64_t yrFile::Tell() const {
  if (mFile < 0) return -1;
  // Moving by 0 from the current place returns the position without changing it.
  return ::lseek(mFile, 0, SEEK_CUR);
}

uint64_t yrFile::GetLength() const {
  struct stat theStat;
  // 0 stands for an empty file and for a failure alike.
  if (mFile < 0 || fstat(mFile, &theStat) != 0 || theStat.st_size < 0) return 0;
  return static_cast<uint64_t>(theStat.st_size);
}

bool yrFile::Exists(const char* aPath) {
  struct stat theStat;
  // stat follows links: a dangling link counts as missing, while a directory counts as existing.
  return aPath != nullptr && ::stat(aPath, &theStat) == 0;
}

bool yrFile::Rename(const char* aFrom, const char* aTo) {
  // Replaces an existing target file in one step, but fails between different file systems.
  return aFrom != nullptr && aTo != nullptr && ::rename(aFrom, aTo) == 0;
}

bool yrFile::Delete(const char* aPath) { return aPath != nullptr && ::unlink(aPath) == 0; }

std::string yrFile::CreateUnique(const char* aDirectory, const char* aPrefix) {
  if (aDirectory == nullptr || *aDirectory == '\0') return std::string();
  std::string theTemplate(aDirectory);
  if (theTemplate.back() != '/') theTemplate += '/';
  theTemplate += aPrefix != nullptr ? aPrefix : "";
  // mkostemp needs these six characters at the end and overwrites them in place, so theTemplate
  // holds the real path afterwards. The file is created at the same time and stays, empty, for the
  // caller to fill or delete.
  theTemplate += "XXXXXX";
  int theFile = ::mkostemp(&theTemplate[0], O_CLOEXEC);
  if (theFile < 0) return std::string();
  ::close(theFile);
  return theTemplate;
}
