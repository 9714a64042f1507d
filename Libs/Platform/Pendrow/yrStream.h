// A pull stream of bytes: the source that streaming agents send and parsers read.
//
// Readers either copy (PullGet) or, when Support(kyrStreamSupport_ZeroCopy) holds, borrow the
// stream's own bytes (PullTake) and hand back how many they used (PullRelease; bytes not released stay
// in the stream for the next take). Sizes, positions and times are 64-bit; kyruint64_max means unknown.
//
// The base class answers sane defaults so that a subclass overrides only what it has: an empty,
// unseekable stream of unknown size whose reads end at once.
//
// Threads: one reader at a time. SignalInterrupted and the threshold callbacks may be used from any
// thread: producers call NotifyThreshold when data arrives, which calls every pushed callback.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "yrCString.h"
#include "yrPipe.h"
#include "yrTypes.h"

class yrMediaInfo;
class yrHTTPRequester;  // the streaming agents' parsed request range (in-house type; borrowed here)
class yrStream;

enum yrStreamingStatus {
  kyrStreamingStatus_NoError = 0,
  kyrStreamingStatus_EOS = 1,
  kyrStreamingStatus_Downloading = 2,  // no data yet; more will come (threshold callback)
  kyrStreamingStatus_InvalidState = 4,
  kyrStreamingStatus_Interrupted = 7,
  kyrStreamingStatus_ReadError = 8,
  kyrStreamingStatus_WriteError = 9,
  kyrStreamingStatus_NotSupported = 10,
  kyrStreamingStatus_OutOfRange = 11,
};

// Capabilities asked through yrStream::Support.
enum yrStreamSupport {
  kyrStreamSupport_ByteSeek = 1,
  kyrStreamSupport_ZeroCopy = 3,
  kyrStreamSupport_NativeTimeSeek = 4,
  kyrStreamSupport_ByteSeekAllowed = 5,
  kyrStreamSupport_TimeSeekAllowed = 6,
  kyrStreamSupport_ConnectionStallingAllowed = 7,
  kyrStreamSupport_PlaySpeedAllowed = 8,
  kyrStreamSupport_Count = 9,
};

typedef void (*yrStreamThresholdCallBack)(yrStream* aStream, void* aUserData);

class yrStream {
public:
  yrStream() = default;
  virtual ~yrStream();
  yrStream(const yrStream&) = delete;
  yrStream& operator=(const yrStream&) = delete;

  // Deletes a stream (null allowed).
  static void Delete(yrStream* aStream) { delete aStream; }

  // Identity and facts.
  virtual const char* GetID() const { return "yrStream"; }
  virtual bool IsValid() const { return true; }
  virtual yruint64 GetStreamSize() const { return kyruint64_max; }
  virtual yruint64 GetStreamPosition() const { return 0; }
  // Duration in whole seconds; 0 when unknown. Default: the media info's "du".
  virtual yruint64 GetDuration() const;
  virtual yrCString GetMimeType() const { return mMimeType; }
  virtual yrCString GetFileName() const;
  virtual yrCString GetFilePath() const { return mFilePath; }
  virtual yrCString GetExtension() const;
  // Bytes that can be read now without waiting; kyruint64_max when unknown.
  virtual yruint64 GetAvailableReadSize() const { return kyruint64_max; }
  // Default: the media info's "lv" (non-zero means live).
  virtual bool IsLive() const;

  // Media info: the stream takes the info (deleting a previous one). May be null.
  virtual void SetInfo(yrMediaInfo* anInfo);
  virtual yrMediaInfo* GetInfo() const { return mInfo; }
  virtual void SetProtocolInfo(const yrCString& aProtocolInfo) { mProtocolInfo = aProtocolInfo; }
  virtual yrCString GetProtocolInfo() const { return mProtocolInfo; }
  void SetMimeType(const yrCString& aMimeType) { mMimeType = aMimeType; }
  void SetFilePath(const yrCString& aPath) { mFilePath = aPath; }

  // Capabilities (yrStreamSupport). The base answers from DefaultSupport unless a value was forced
  // with SetSupport (data providers restrict what a client may do; tests force stalling off).
  virtual bool Support(int aCapability) const;
  void SetSupport(int aCapability, bool afValue);
  void ClearSupport(int aCapability);

  // Seeking. Default: only position 0 (bytes) is reachable; time seek is not supported.
  virtual yrStreamingStatus SeekBytes(yruint64 aPosition);
  virtual yrStreamingStatus SeekTime(yruint64 aMilliseconds);

  // Reading. aSize: in, the most wanted; out, the count delivered. afExact asks for exactly aSize
  // bytes unless the end comes first.
  virtual yrStreamingStatus PullGet(uint8_t* aBuffer, uint32_t* aSize, bool afExact);
  virtual yrStreamingStatus PullTake(uint8_t** aBuffer, uint32_t* aSize, bool afExact);
  virtual yrStreamingStatus PullRelease(uint8_t* aBuffer, uint32_t aSize);

  // Sending without reading: when the stream's next bytes are a file's own bytes as they lie on disk,
  // moves up to aSize of them into aPipe (their way to a socket) and past them; waits on the disk as a
  // read does. The count moved, or yrPipe::kFull, yrPipe::kUnsupported (the default: read with PullTake or
  // PullGet) or -1 as yrPipe::MoveFromFile answers. A stream that changes the bytes must not move them.
  virtual int64_t PullToPipe(yrPipe* aPipe, uint32_t aSize) {
    (void)aPipe, (void)aSize;
    return yrPipe::kUnsupported;
  }

  // Limited-operation seek ranges (bytes, ms). False when the stream has none; null outputs allowed.
  virtual bool GetAvailableSeekRangeByte(yruint64* aBegin, yruint64* anEnd) const;
  virtual bool GetAvailableSeekRangeTime(yruint64* aBegin, yruint64* anEnd) const;

  // The request's parsed range (borrowed; the agent owns it and outlives the reads).
  virtual void SetRangeRequester(yrHTTPRequester* aRequester) { mRangeRequester = aRequester; }
  yrHTTPRequester* GetRangeRequester() const { return mRangeRequester; }

  // Threshold callbacks: called by NotifyThreshold; a pushed callback stays until popped.
  void PushThresholdCallBack(yrStreamThresholdCallBack aCallBack, void* aUserData);
  // Removes the latest entry with that callback and user data; false when there was none.
  bool PopThresholdCallBack(yrStreamThresholdCallBack aCallBack, void* aUserData);
  void NotifyThreshold();

  // Makes pending and later reads end (Interrupted); any thread.
  virtual void SignalInterrupted() { mfInterrupted.store(true); }
  bool IsInterrupted() const { return mfInterrupted.load(); }

protected:
  // What Support answers when nothing was forced. Base: byte seek allowed follows byte seek, time seek
  // allowed follows native time seek or a protocolInfo that offers time-based seek, stalling is
  // allowed, nothing else.
  virtual bool DefaultSupport(int aCapability) const;
  bool ProtocolInfoHasTimeSeek() const;

  yrCString mMimeType;
  yrCString mFilePath;
  yrCString mProtocolInfo;
  yrMediaInfo* mInfo = nullptr;
  yrHTTPRequester* mRangeRequester = nullptr;
  std::atomic<bool> mfInterrupted{false};

private:
  struct ThresholdEntry {
    yrStreamThresholdCallBack mCallBack;
    void* mUserData;
  };
  std::recursive_mutex mCallBackMutex;
  std::vector<ThresholdEntry> mCallBacks;
  // -1 not forced, 0 or 1 forced.
  signed char mForcedSupport[kyrStreamSupport_Count] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
};
