// A file served as a live source: its bytes over and over, without end. The size is unknown, bytes
// cannot be sought and the stream says it is live whatever its media info says. Each read delivers at
// most what was asked (crossing the end of the file at most once per pass); an empty file, or a file
// that shrinks to nothing, ends the stream rather than spinning. SignalInterrupted ends pending and later
// reads. ID "yrFakeLive".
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

  yrStreamingStatus SeekBytes(yruint64 aPosition) override;
  yrStreamingStatus PullGet(uint8_t* aBuffer, uint32_t* aSize, bool afExact) override;
  yrStreamingStatus PullTake(uint8_t** aBuffer, uint32_t* aSize, bool afExact) override;
  yrStreamingStatus PullRelease(uint8_t* aBuffer, uint32_t aSize) override;

  static constexpr size_t kReadBufferSize = 64 * 1024;

protected:
  bool DefaultSupport(int aCapability) const override;

private:
  // Reads up to aSize bytes at the current file offset, going back to the start of the file once at
  // its end; -1 on a read error, 0 when the file has nothing to give.
  int64_t ReadLooping(uint8_t* aBuffer, size_t aSize, bool afExact);

  yrFile* mFile;
  uint64_t mFileOffset = 0;  // next byte of the file to deliver
  yruint64 mDelivered = 0;
  std::vector<uint8_t> mBuffer;
  uint32_t mTakenSize = 0;  // lent by the last PullTake, not yet released
};
