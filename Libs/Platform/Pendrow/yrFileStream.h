// Streams over a file on disk and over bytes in memory.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "yrStream.h"

class yrFile;

// A file stream with 64-bit positions, byte seek and zero-copy reads from its own read buffer.
// It takes the file (closed and deleted with the stream). ID "yrFile".
class yrFileStream : public yrStream {
public:
  // aStreamBuffer is accepted for callers that pass one and not used (pass null).
  yrFileStream(void* aStreamBuffer, yrFile* aFile, const yrCString& aMimeType, const yrCString& aFilePath);
  ~yrFileStream() override;

  const char* GetID() const override { return "yrFile"; }
  bool IsValid() const override;
  yruint64 GetStreamSize() const override { return mSize; }
  yruint64 GetStreamPosition() const override { return mPosition; }
  yruint64 GetAvailableReadSize() const override { return mSize > mPosition ? mSize - mPosition : 0; }

  yrStreamingStatus SeekBytes(yruint64 aPosition) override;
  yrStreamingStatus PullGet(uint8_t* aBuffer, uint32_t* aSize, bool afExact) override;
  yrStreamingStatus PullTake(uint8_t** aBuffer, uint32_t* aSize, bool afExact) override;
  yrStreamingStatus PullRelease(uint8_t* aBuffer, uint32_t aSize) override;
  int64_t PullToPipe(yrPipe* aPipe, uint32_t aSize) override;

  static constexpr size_t kReadBufferSize = 256 * 1024;

protected:
  bool DefaultSupport(int aCapability) const override;

private:
  size_t Buffered() const { return mBufferLength - mBufferOffset; }
  // Reads more bytes behind what is buffered; -1 on error, else the count added (0 at the end).
  int64_t Fill();

  yrFile* mFile;
  yruint64 mSize;
  yruint64 mPosition = 0;  // next byte handed to a reader
  std::vector<uint8_t> mBuffer;
  size_t mBufferOffset = 0;  // mBuffer[mBufferOffset] is the byte at mPosition
  size_t mBufferLength = 0;
  uint32_t mTakenSize = 0;  // lent by the last PullTake, not yet released
};

// Makes a file stream over an opened file (which it takes); the path names it (may be empty).
yrStream* yrFileGetStream(yrFile* aFile, const yrCString& aMimeType, const yrCString& aFilePath);

// Bytes in memory. With afTakeOwnership the stream frees the buffer with yrFree (it must come from
// yrMalloc); otherwise the caller keeps it alive for the stream's life. ID "yrMemory".
class yrMemoryStream : public yrStream {
public:
  yrMemoryStream(uint8_t* aBuffer, size_t aLength, const yrCString& aMimeType, bool afTakeOwnership = true);
  ~yrMemoryStream() override;

  const char* GetID() const override { return "yrMemory"; }
  yruint64 GetStreamSize() const override { return mLength; }
  yruint64 GetStreamPosition() const override { return mPosition; }
  yruint64 GetAvailableReadSize() const override { return mLength - mPosition; }

  yrStreamingStatus SeekBytes(yruint64 aPosition) override;
  yrStreamingStatus PullGet(uint8_t* aBuffer, uint32_t* aSize, bool afExact) override;
  yrStreamingStatus PullTake(uint8_t** aBuffer, uint32_t* aSize, bool afExact) override;
  yrStreamingStatus PullRelease(uint8_t* aBuffer, uint32_t aSize) override;

protected:
  bool DefaultSupport(int aCapability) const override;

private:
  uint8_t* mBuffer;
  size_t mLength;
  size_t mPosition = 0;
  bool mfOwned;
};
