// Seekers map a time in a media stream to a byte position, for streams that cannot seek by time
// themselves; the seeker manager finds the seeker for a media item.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "yrCString.h"
#include "yrStream.h"
#include "yrTypes.h"

class yrMediaInfo;
struct yrDLNAProtocolInfo;

class yrSeeker {
public:
  virtual ~yrSeeker() = default;

  // Byte position of a time (ms) in the stream; false when it cannot be told.
  virtual bool GetBytePosition(yrStream* aStream, yruint64 aTimeMs, yruint64* aBytePosition) = 0;
  // The stream to serve for a time range mapped to [aStartByte, anEndByte]: the given stream or a new
  // one. A new one belongs to the caller, who then deletes the given stream.
  virtual yrStream* GetSeekableStream(yrStream* aStream, yruint64 aStartTimeMs, yruint64 aStartByte,
                                      yruint64 anEndByte) = 0;
  // Size in bytes of the stream as the seeker sees it; kyruint64_max when unknown.
  virtual yruint64 GetStreamSize(yrStream* aStream) = 0;

  // Whether the seeker serves an item of that MIME type and DLNA profile (either may be empty).
  virtual bool Accepts(const char* aMimeType, const char* aDLNAProfile) const = 0;
};

// Maps time to bytes in proportion to the bit rate (size / duration), aligned down to the container's
// packet size when one is given (188 for MPEG-TS). Where the stream's media info tells the media's own
// bytes ("ao" to "ae") and the exact length ("dm", ms), the time maps over those; for MPEG audio through
// the file's seek table when it has one, and onto the first frame header from there. It serves the MIME types and DLNA profiles it was
// given; an entry ending in '*' matches as a prefix ("video/*"), and an entry starting with '!' turns
// the value away even when another entry matches it ("!audio/x-mpegurl").
class yrLinearSeeker : public yrSeeker {
public:
  yrLinearSeeker(const yrCString& aMimeTypes, const yrCString& aDLNAProfiles, uint32_t aPacketSize = 0);

  bool GetBytePosition(yrStream* aStream, yruint64 aTimeMs, yruint64* aBytePosition) override;
  yrStream* GetSeekableStream(yrStream* aStream, yruint64 aStartTimeMs, yruint64 aStartByte,
                              yruint64 anEndByte) override;
  yruint64 GetStreamSize(yrStream* aStream) override;
  bool Accepts(const char* aMimeType, const char* aDLNAProfile) const override;

private:
  std::vector<yrCString> mMimeTypes;
  std::vector<yrCString> mProfiles;
  uint32_t mPacketSize;
};

// Holds the registered seekers (not owned: a seeker stays registered until UnregisterSeeker, and its
// owner keeps it alive that long). The first registered seeker that accepts an item wins; the library's
// standard seekers, once added, answer only for what no registered seeker takes.
class yrSeekerManager {
public:
  yrSeekerManager();
  ~yrSeekerManager();
  yrSeekerManager(const yrSeekerManager&) = delete;
  yrSeekerManager& operator=(const yrSeekerManager&) = delete;

  void RegisterSeeker(yrSeeker* aSeeker);
  void UnregisterSeeker(yrSeeker* aSeeker);
  // From the media info's "mt" and "dl" ("DLNA.ORG_PN=<profile>"); null info or no match: null.
  yrSeeker* GetSeeker(const yrMediaInfo* anInfo) const;
  // From a protocolInfo's MIME type and DLNA.ORG_PN.
  yrSeeker* GetSeeker(const yrDLNAProtocolInfo* aProtocolInfo) const;
  yrSeeker* GetSeeker(const char* aMimeType, const char* aDLNAProfile) const;
  // Registered seekers only.
  size_t GetSeekerCount() const;

  // Adds the library's own seekers (owned here; a second call does nothing): a linear one aligned to
  // 188-byte packets for MPEG transport streams, and a plain linear one for other audio and video.
  // Both need the stream's duration and size, so media without a duration is never time-sought.
  void AddStandardSeekers();

private:
  mutable std::mutex mMutex;
  std::vector<yrSeeker*> mSeekers;
  std::vector<std::unique_ptr<yrSeeker>> mStandardSeekers;
};
