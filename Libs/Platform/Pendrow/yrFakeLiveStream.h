// A file served as a live source: its bytes over and over, without end. The size is unknown, bytes
// cannot be sought and the stream says it is live whatever its media info says. Each read delivers at
// most what was asked (crossing the end of the file at most once per pass); an empty file, or a file
// that shrinks to nothing, ends the stream rather than spinning. SignalInterrupted ends pending and later
// reads. ID "yrFakeLive".
//
// Subclasses rewrite what they read so that the loops look like one stream: AdaptData sees each block
// once, as read from the file, before it is delivered, and IncrementLoop runs at each wrap, after the
// last block of the pass was adapted and before the first of the next. Bytes taken and not released are
// delivered again as adapted, never read or adapted twice.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "yrStream.h"

class yrFile;

class yrFakeLiveStream : public yrStream {
public:
  // Takes the opened file (closed and deleted with the stream); the path names it (may be empty).
  yrFakeLiveStream(yrFile* aFile, const yrCString& aMimeType, const yrCString& aFilePath);
  ~yrFakeLiveStream() override;

  const char* GetID() const override { return "yrFakeLive"; }
  bool IsValid() const override;
  bool IsLive() const override { return true; }
  // Bytes delivered so far (they keep growing past the file's length).
  yruint64 GetStreamPosition() const override { return mDelivered; }
  // The base's, then the base rate from the info's bit rate "br" (0 when unknown).
  void SetInfo(yrMediaInfo* anInfo) override;

  yrStreamingStatus SeekBytes(yruint64 aPosition) override;
  yrStreamingStatus PullGet(uint8_t* aBuffer, uint32_t* aSize, bool afExact) override;
  yrStreamingStatus PullTake(uint8_t** aBuffer, uint32_t* aSize, bool afExact) override;
  yrStreamingStatus PullRelease(uint8_t* aBuffer, uint32_t aSize) override;

  static constexpr size_t kReadBufferSize = 64 * 1024;

  // Bytes per 100 seconds (the byte rate × 100, so that low rates keep their precision); 0 unknown.
  uint64_t GetBaseRate() const { return mBaseRate; }

protected:
  bool DefaultSupport(int aCapability) const override;

  // At each wrap of the file.
  virtual void IncrementLoop() {}
  // A block just read: aSize bytes that end at the file's current position (GetFileOffset). Returns how
  // many of them are ready to go out; the rest (a unit cut by the read) is read again with the next
  // block. 0 or more than aSize count as all of them.
  virtual unsigned AdaptData(unsigned char* aData, unsigned aSize) {
    (void)aData;
    return aSize;
  }

  yrFile* GetFile() const { return mFile; }
  // Position in the file of the next byte to read.
  uint64_t GetFileOffset() const { return mFileOffset; }
  // For a file found unusable at construction: the stream then reports itself invalid.
  void SetInvalid() { mfInvalid = true; }

  uint64_t mBaseRate = 0;

private:
  // Reads one block into the buffer behind the bytes held, adapted, going back to the start of the file
  // once at its end; the count added, 0 when the file has nothing to give, -1 on a read error.
  int64_t Fill();
  size_t Held() const { return mEnd - mStart; }

  yrFile* mFile;
  bool mfInvalid = false;
  uint64_t mFileOffset = 0;  // next byte of the file to read
  yruint64 mDelivered = 0;
  std::vector<uint8_t> mBuffer;  // adapted bytes not yet delivered: [mStart, mEnd)
  size_t mStart = 0;
  size_t mEnd = 0;
  uint32_t mTakenSize = 0;  // lent by the last PullTake, not yet released
};
