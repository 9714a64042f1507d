/*
 * Gives the parsers one way to pull bytes from either an open file or a memory copy, each source
 * keeping its own position. ReadAt is built on the virtual Seek and Read, so both share its retry
 * loop, and it moves the position from which the next plain Read continues. A file that cannot be
 * used leaves a live object with no descriptor, whose reads and seeks then fail.
 */
#include "yrMediaParserStream.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

size_t yrMediaParserStream::ReadAt(yruint64 aPosition, void* aBuffer, size_t aSize) {
  if (aSize == 0 || !Seek(aPosition)) return 0;
  size_t theDone = 0;
  while (theDone < aSize) {
    int64_t theCount = Read(static_cast<char*>(aBuffer) + theDone, aSize - theDone);
    if (theCount <= 0) break;
    theDone += static_cast<size_t>(theCount);
  }
  return theDone;
}

yrFileMediaParserStream::yrFileMediaParserStream(const char* aPath) : mPath(aPath) {
  if (aPath == nullptr || *aPath == '\0') return;
  int theFile = open(aPath, O_RDONLY | O_CLOEXEC);
  if (theFile < 0) return;
  struct stat theStat;
  if (fstat(theFile, &theStat) != 0 || !S_ISREG(theStat.st_mode)) {
    close(theFile);
    return;
  }
  mFile = theFile;
  mSize = static_cast<yruint64>(theStat.st_size);
}

yrFileMediaParserStream::~yrFileMediaParserStream() {
  if (mFile >= 0) close(mFile);
}

int64_t yrFileMediaParserStream::Read(void* aBuffer, size_t aSize) {
  if (mFile < 0) return -1;
  // mSize is taken once at open, so a read starting at or past that size gives 0 even if the file
  // has grown.
  if (aSize == 0 || mPosition >= mSize) return 0;
  for (;;) {
    ssize_t theCount = pread(mFile, aBuffer, aSize, static_cast<off_t>(mPosition));
    if (theCount < 0 && errno == EINTR) continue;
    if (theCount < 0) return -1;
    mPosition += static_cast<yruint64>(theCount);
    return theCount;
  }
}

bool yrFileMediaParserStream::Seek(yruint64 aPosition) {
  // off_t is signed: a larger position would turn negative in Read's cast.
  if (mFile < 0 || aPosition > static_cast<yruint64>(INT64_MAX)) return false;
  mPosition = aPosition;
  return true;
}

yrMemoryMediaParserStream::yrMemoryMediaParserStream(const void* aData, size_t aSize, const char* aName)
    : mData(aData != nullptr ? static_cast<const char*>(aData) : "", aData != nullptr ? aSize : 0), mName(aName) {}

int64_t yrMemoryMediaParserStream::Read(void* aBuffer, size_t aSize) {
  if (mPosition >= mData.size()) return 0;
  size_t theCount = mData.size() - static_cast<size_t>(mPosition);
  if (theCount > aSize) theCount = aSize;
  memcpy(aBuffer, mData.data() + mPosition, theCount);
  mPosition += theCount;
  return static_cast<int64_t>(theCount);
}
