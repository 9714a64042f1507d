/*
 * Holds the callbacks through which FreeImage reads, writes, seeks and tells on three kinds of
 * handle, and the setup functions that put them into its table. FreeImage hands each callback the
 * handle its caller gave, and the callback casts it back to its own type, so table and handle must
 * match. The yrFile and yrStream callbacks count in bytes and convert to whole items at the end;
 * all three tells go through one range check. No state is kept here: the position belongs to the
 * handle, which is neither opened nor closed.
 */
#include "FreeImageRW.h"

#include <stdint.h>
#include <stdio.h>

#include "yrFile.h"
#include "yrLog.h"
#include "yrStream.h"

namespace {

constexpr int kLogModule = 61;
// The limit is the same where long has 64 bits, so a position fails alike on every platform.
constexpr int64_t kMaxPosition = INT32_MAX;

// Bytes asked for by a read or write: computed in 64 bits, as size x count may not fit in 32.
uint64_t ByteCount(unsigned aSize, unsigned aCount) { return static_cast<uint64_t>(aSize) * aCount; }

// Rounds down, so a partly transferred item does not count: 10 bytes of 4-byte items are 2. An
// item size of 0 gives 0 instead of a division by zero.
unsigned WholeItems(uint64_t aBytes, unsigned aSize) { return aSize == 0 ? 0 : static_cast<unsigned>(aBytes / aSize); }

long CheckedPosition(int64_t aPosition) {
  // A failed tell arrives here as a negative number and leaves as -1, without a warning.
  if (aPosition < 0) return -1;
  if (aPosition > kMaxPosition) {
    yrLogWarning(kLogModule, "Picture position %lld is out of reach\n", static_cast<long long>(aPosition));
    return -1;
  }
  return static_cast<long>(aPosition);
}

// FILE*.
unsigned DLL_CALLCONV FileRead(void* aBuffer, unsigned aSize, unsigned aCount, fi_handle aHandle) {
  return static_cast<unsigned>(fread(aBuffer, aSize, aCount, static_cast<FILE*>(aHandle)));
}
unsigned DLL_CALLCONV FileWrite(void* aBuffer, unsigned aSize, unsigned aCount, fi_handle aHandle) {
  return static_cast<unsigned>(fwrite(aBuffer, aSize, aCount, static_cast<FILE*>(aHandle)));
}
int DLL_CALLCONV FileSeek(fi_handle aHandle, long anOffset, int anOrigin) {
  return fseek(static_cast<FILE*>(aHandle), anOffset, anOrigin) == 0 ? 0 : -1;
}
long DLL_CALLCONV FileTell(fi_handle aHandle) { return CheckedPosition(ftello(static_cast<FILE*>(aHandle))); }

// yrFile*.
unsigned DLL_CALLCONV yrFileRead(void* aBuffer, unsigned aSize, unsigned aCount, fi_handle aHandle) {
  auto* theFile = static_cast<yrFile*>(aHandle);
  const uint64_t theWanted = ByteCount(aSize, aCount);
  if (theWanted > SIZE_MAX) return 0;  // no buffer of this size exists here
  uint64_t theDone = 0;
  while (theDone < theWanted) {  // the system may hand out less than asked
    int64_t theCount = theFile->Read(static_cast<uint8_t*>(aBuffer) + theDone, static_cast<size_t>(theWanted - theDone));
    // The end or an error stops the loop, but what came before still counts. With 10 bytes left
    // and three 4-byte items wanted, the result is 2, and the file has moved on by all 10 bytes.
    if (theCount <= 0) break;
    theDone += static_cast<uint64_t>(theCount);
  }
  return WholeItems(theDone, aSize);
}
unsigned DLL_CALLCONV yrFileWrite(void* aBuffer, unsigned aSize, unsigned aCount, fi_handle aHandle) {
  const uint64_t theWanted = ByteCount(aSize, aCount);
  if (theWanted > SIZE_MAX) return 0;
  // One call with no loop, unlike the read: a short write is reported as fewer items.
  int64_t theCount = static_cast<yrFile*>(aHandle)->Write(aBuffer, static_cast<size_t>(theWanted));
  return theCount <= 0 ? 0 : WholeItems(static_cast<uint64_t>(theCount), aSize);
}
int DLL_CALLCONV yrFileSeek(fi_handle aHandle, long anOffset, int anOrigin) {
  int theOrigin;
  // yrFile has its own names for the origins, so the C constants are translated rather than passed
  // through.
  switch (anOrigin) {
    case SEEK_SET: theOrigin = yrFile::kSeekSet; break;
    case SEEK_CUR: theOrigin = yrFile::kSeekCurrent; break;
    case SEEK_END: theOrigin = yrFile::kSeekEnd; break;
    default: return -1;
  }
  return static_cast<yrFile*>(aHandle)->Seek(anOffset, theOrigin) ? 0 : -1;
}
long DLL_CALLCONV yrFileTell(fi_handle aHandle) { return CheckedPosition(static_cast<yrFile*>(aHandle)->Tell()); }

// yrStream*.
bool IsGood(yrStreamingStatus aStatus) {
  // The end of the stream is no error: the pull that reports it may also have delivered the last
  // bytes.
  return aStatus == kyrStreamingStatus_NoError || aStatus == kyrStreamingStatus_EOS;
}
unsigned DLL_CALLCONV yrStreamRead(void* aBuffer, unsigned aSize, unsigned aCount, fi_handle aHandle) {
  auto* theStream = static_cast<yrStream*>(aHandle);
  const uint64_t theWanted = ByteCount(aSize, aCount);
  uint64_t theDone = 0;
  while (theDone < theWanted) {
    const uint64_t theLeft = theWanted - theDone;
    // PullGet takes its size in 32 bits, so a larger request is split. The variable goes in as the
    // bytes wanted and is read back as the bytes received.
    uint32_t theSize = theLeft > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(theLeft);
    yrStreamingStatus theStatus = theStream->PullGet(static_cast<uint8_t*>(aBuffer) + theDone, &theSize, false);
    // An error drops the whole read, even if earlier rounds have already filled part of the
    // buffer.
    if (!IsGood(theStatus)) return 0;
    theDone += theSize;
    // Tested after the bytes are added, so the last piece counts. Stopping at an empty piece keeps
    // the loop from running for ever.
    if (theStatus == kyrStreamingStatus_EOS || theSize == 0) break;
  }
  return WholeItems(theDone, aSize);
}
unsigned DLL_CALLCONV yrStreamWrite(void*, unsigned, unsigned, fi_handle) { return 0; }
int DLL_CALLCONV yrStreamSeek(fi_handle aHandle, long anOffset, int anOrigin) {
  auto* theStream = static_cast<yrStream*>(aHandle);
  yruint64 theBase;
  // SeekBytes is given a position from the start, so each origin is first turned into a base to
  // which the offset is applied.
  switch (anOrigin) {
    case SEEK_SET: theBase = 0; break;
    case SEEK_CUR: theBase = theStream->GetStreamPosition(); break;
    case SEEK_END: theBase = theStream->GetStreamSize(); break;
    default: return -1;
  }
  if (theBase == kyruint64_max) return -1;  // unknown position or size
  yruint64 theTarget;
  if (anOffset < 0) {
    // Negated as an unsigned number, since the lowest signed value has no positive counterpart.
    // From base 100, an offset of -20 leads to 80, and -120 is refused as lying before the start.
    const yruint64 theBack = 0 - static_cast<yruint64>(static_cast<int64_t>(anOffset));
    if (theBack > theBase) return -1;
    theTarget = theBase - theBack;
  } else {
    // Compared by subtraction because the sum itself could wrap around. The highest value is
    // refused too, as it stands for an unknown position.
    if (static_cast<yruint64>(anOffset) >= kyruint64_max - theBase) return -1;
    theTarget = theBase + static_cast<yruint64>(anOffset);
  }
  return IsGood(theStream->SeekBytes(theTarget)) ? 0 : -1;
}
long DLL_CALLCONV yrStreamTell(fi_handle aHandle) {
  const yruint64 thePosition = static_cast<yrStream*>(aHandle)->GetStreamPosition();
  if (thePosition == kyruint64_max) return -1;  // the stream does not know
  // Capped first, as a larger value could turn negative in the cast; CheckedPosition then warns
  // and gives -1.
  return CheckedPosition(thePosition > static_cast<yruint64>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(thePosition));
}

}  // namespace

void FreeImageRW_Setup(FreeImageIO* anIO) {
  if (anIO == nullptr) return;
  anIO->read_proc = FileRead;
  anIO->write_proc = FileWrite;
  anIO->seek_proc = FileSeek;
  anIO->tell_proc = FileTell;
}

void FreeImageRW_yrFile_Setup(FreeImageIO* anIO) {
  if (anIO == nullptr) return;
  anIO->read_proc = yrFileRead;
  anIO->write_proc = yrFileWrite;
  anIO->seek_proc = yrFileSeek;
  anIO->tell_proc = yrFileTell;
}

// The handle must be converted from a yrStream*, not from a pointer to a derived class: the
// callbacks cast the void* straight back, with no adjustment of the address.
void FreeImageRW_yrStream_Setup(FreeImageIO* anIO) {
  if (anIO == nullptr) return;
  anIO->read_proc = yrStreamRead;
  anIO->write_proc = yrStreamWrite;
  anIO->seek_proc = yrStreamSeek;
  anIO->tell_proc = yrStreamTell;
}
