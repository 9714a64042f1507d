// A recorded MPEG transport stream served as an endless live stream: the file loops (yrFakeLiveStream)
// and every loop after the first has its clocks moved on by the loops played before, so that program
// clock references, presentation and decoding time stamps, and the 4-byte arrival time stamps of
// timestamped packets keep increasing across the wraps. Plain streams ("video/mpeg", 188-byte packets)
// and DLNA timestamped ones ("video/vnd.dlna.mpeg-tts", 192 bytes: a time stamp before each packet).
//
// The file is checked at construction (MIME type, sync bytes of the first four packets, a whole number
// of packets); a file that fails is an invalid stream. Time stamps are handled in 45 kHz units: the
// upper 32 bits of the 33-bit 90 kHz values, so that 32-bit wrapping sums are the 33-bit clock's wrap.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "yrFakeLiveStream.h"

class yrFakeLiveTransportStream : public yrFakeLiveStream {
public:
  // Takes the opened file, like its base.
  yrFakeLiveTransportStream(yrFile* aFile, const yrCString& aMimeType, const yrCString& aFilePath);
  ~yrFakeLiveTransportStream() override;

  // Whether the file would pass the construction check (nothing logged; the file's position is kept).
  static bool IsUsable(yrFile* aFile, const yrCString& aMimeType);

  const char* GetID() const override { return "yrFakeLiveTransportStream"; }
  // The base's, then the duration of one timestamped packet at the base rate.
  void SetInfo(yrMediaInfo* anInfo) override;

  static constexpr unsigned kAssessSize = 768;

protected:
  void IncrementLoop() override;
  unsigned AdaptData(unsigned char* aData, unsigned aSize) override;

private:
  struct Layout {
    size_t mMarkerOffset = 0;
    size_t mPacketSize = 0;
    bool mfTimeStamped = false;
  };
  // The construction check; false (with the reason logged when afLog) for a file that cannot be used.
  static bool Assess(yrFile* aFile, const yrCString& aMimeType, bool afLog, Layout* aLayout);
  // False when the packet is out of sync: the rest of the block is then left alone.
  bool AdaptPacket(uint8_t* aPacket, uint64_t aPosition);
  void AdaptPESHeader(uint8_t* aPayload, size_t aSize, uint64_t aPosition);

  bool mTimeStamped = false;
  size_t mMarkerOffset = 0;
  size_t mPacketSize = 188;
  uint32_t mPacketDuration27MHz = 0;
  uint32_t mFirstTimeStamp = 0;  // of the file's first packet, as stored
  bool mfHaveFirstTimeStamp = false;
  uint32_t mLastTimeStamp = 0;
  uint32_t mTimeStampOffset = 0;
  uint32_t mFirstPTS = 0;
  uint32_t mLatestPTS = 0;
  bool mfHavePTS = false;
  uint32_t mDuration45KHz = 0;
  uint64_t mLatestPESOffset = 0;
  uint64_t mTimeOffset45KHz = 0;
};
