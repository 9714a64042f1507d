/*
 * Plays a transport stream file over and over as one continuous programme by patching the clocks
 * inside each block that the base class hands over. Assess fixes the packet layout at
 * construction; AdaptData then finds the whole packets in a block, AdaptPacket patches arrival
 * stamps and clock references, and AdaptPESHeader patches presentation and decoding stamps. The
 * first loop goes out unshifted while its stamps are measured. IncrementLoop turns that
 * measurement into a duration and adds it to the running offsets at each wrap. SetInfo should come
 * before the first wrap, since the base rate refines both the duration and the gap between
 * packets.
 */
#include "yrFakeLiveTransportStream.h"

#include <limits>

#include "PravellLog.h"
#include "yrFile.h"

namespace {

constexpr size_t kTSPacketSize = 188;
constexpr uint8_t kSyncByte = 0x47;
constexpr char kMimeTS[] = "video/mpeg";
constexpr char kMimeTTS[] = "video/vnd.dlna.mpeg-tts";

uint32_t ReadBE32(const uint8_t* p) {
  // The bytes are widened before the shift: as a plain int, a first byte of 0x80 or more would be
  // shifted into the sign bit.
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

void WriteBE32(uint8_t* p, uint32_t aValue) {
  p[0] = static_cast<uint8_t>(aValue >> 24);
  p[1] = static_cast<uint8_t>(aValue >> 16);
  p[2] = static_cast<uint8_t>(aValue >> 8);
  p[3] = static_cast<uint8_t>(aValue);
}

// A 33-bit PTS or DTS in its five-byte form (prefix and marker bits around the value).
uint64_t ReadTimeStamp(const uint8_t* p) {
  // The value is spread as 3 + 8 + 7 + 8 + 7 = 33 bits. The lowest bit of the first, third and
  // fifth bytes is a marker and is shifted out.
  return (static_cast<uint64_t>((p[0] >> 1) & 0x07) << 30) | (static_cast<uint64_t>(p[1]) << 22) |
         (static_cast<uint64_t>(p[2] >> 1) << 15) | (static_cast<uint64_t>(p[3]) << 7) |
         static_cast<uint64_t>(p[4] >> 1);
}

void WriteTimeStamp(uint8_t* p, uint64_t aValue) {
  // The 0xF1 mask keeps the four prefix bits and the marker. Bits 32 to 30 of the value land in
  // bits 3 to 1, the reverse of ReadTimeStamp.
  p[0] = static_cast<uint8_t>((p[0] & 0xF1) | ((aValue >> 29) & 0x0E));
  p[1] = static_cast<uint8_t>(aValue >> 22);
  p[2] = static_cast<uint8_t>((p[2] & 0x01) | ((aValue >> 14) & 0xFE));
  p[3] = static_cast<uint8_t>(aValue >> 7);
  p[4] = static_cast<uint8_t>((p[4] & 0x01) | ((aValue << 1) & 0xFE));
}

// Moves a five-byte time stamp on by an offset in 45 kHz units; the 90 kHz odd bit stays.
void AddToTimeStamp(uint8_t* p, uint32_t anOffset45KHz) {
  // Example: 90001 splits into 45000 and an odd bit of 1; an offset of 45000, one second, gives
  // 90000, written back as 180001.
  const uint64_t theValue = ReadTimeStamp(p);
  const uint32_t the45KHz = static_cast<uint32_t>(theValue >> 1) + anOffset45KHz;
  WriteTimeStamp(p, (static_cast<uint64_t>(the45KHz) << 1) | (theValue & 1));
}

// Saturates where a plain cast would wrap a very long time into a short one.
uint32_t Clamp32(uint64_t aValue) {
  return aValue > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                       : static_cast<uint32_t>(aValue);
}

}  // namespace

yrFakeLiveTransportStream::yrFakeLiveTransportStream(yrFile* aFile, const yrCString& aMimeType,
                                                     const yrCString& aFilePath)
    : yrFakeLiveStream(aFile, aMimeType, aFilePath) {
  Layout theLayout;
  // On failure the members keep their defaults, so mPacketSize stays 188 and is never a zero
  // divisor in AdaptData.
  if (!Assess(aFile, aMimeType, true, &theLayout)) {
    SetInvalid();
    return;
  }
  mMarkerOffset = theLayout.mMarkerOffset;
  mPacketSize = theLayout.mPacketSize;
  mTimeStamped = theLayout.mfTimeStamped;
}

yrFakeLiveTransportStream::~yrFakeLiveTransportStream() = default;

bool yrFakeLiveTransportStream::IsUsable(yrFile* aFile, const yrCString& aMimeType) {
  Layout theLayout;
  return Assess(aFile, aMimeType, false, &theLayout);
}

bool yrFakeLiveTransportStream::Assess(yrFile* aFile, const yrCString& aMimeType, bool afLog, Layout* aLayout) {
  if (aMimeType == kMimeTTS) {
    aLayout->mMarkerOffset = 4;
    aLayout->mPacketSize = kTSPacketSize + 4;
  } else if (aMimeType == kMimeTS) {
    aLayout->mMarkerOffset = 0;
    aLayout->mPacketSize = kTSPacketSize;
  } else {
    if (afLog) yrLogError(kPravellLogModule, "yrFakeLiveTransportStream: Invalid file, wrong MIME type %s\n", aMimeType.c_str());
    return false;
  }
  if (aFile == nullptr || !aFile->IsOpen()) return false;
  // 768 bytes are four packets of 192, which also covers four packets of 188.
  uint8_t theStart[kAssessSize];
  size_t theRead = 0;
  // A read may return fewer bytes than asked, so it is repeated from where it stopped; zero or a
  // negative count ends it.
  while (theRead < kAssessSize) {
    const int64_t theCount = aFile->ReadAt(theRead, theStart + theRead, kAssessSize - theRead);
    if (theCount <= 0) break;
    theRead += static_cast<size_t>(theCount);
  }
  if (theRead < kAssessSize) {
    if (afLog)
      yrLogError(kPravellLogModule, "yrFakeLiveTransportStream: file too short to assess its type; %u needed\n",
                 kAssessSize);
    return false;
  }
  for (size_t i = 0; i < 4; ++i) {
    // The sync bytes are expected at 0, 188, 376 and 564 for plain packets, and at 4, 196, 388 and
    // 580 for timestamped ones.
    const size_t theOffset = aLayout->mMarkerOffset + i * aLayout->mPacketSize;
    if (theStart[theOffset] != kSyncByte) {
      if (afLog)
        yrLogError(kPravellLogModule,
                   "yrFakeLiveTransportStream: Invalid file, packet does not start at expected offset %u\n",
                   static_cast<unsigned>(theOffset));
      return false;
    }
  }
  // A zero arrival stamp on the fourth packet, at byte 576, means that the stamps are taken as
  // unused: packets are still walked in steps of 192, but their first four bytes are left alone.
  aLayout->mfTimeStamped = aLayout->mMarkerOffset != 0 && ReadBE32(theStart + 3 * aLayout->mPacketSize) != 0;
  const uint64_t theLength = aFile->GetLength();
  // With a partial packet at the end, the next loop's first packet would follow in the middle of
  // it and the receiver would lose sync.
  if (theLength % aLayout->mPacketSize != 0) {
    if (afLog)
      yrLogError(kPravellLogModule,
                 "yrFakeLiveTransportStream: Invalid file, does not contains a round number of packets %llu / %u\n",
                 static_cast<unsigned long long>(theLength), static_cast<unsigned>(aLayout->mPacketSize));
    return false;
  }
  return true;
}

void yrFakeLiveTransportStream::SetInfo(yrMediaInfo* anInfo) {
  // The base runs first because mBaseRate is read right after it. Example: a rate of 100000000, or
  // 1000000 bytes per second, gives 192 * 2700000000 / 100000000 = 5184 ticks.
  yrFakeLiveStream::SetInfo(anInfo);
  // One 192-byte packet at the base rate (bytes per 100 s), in 27 MHz ticks.
  if (mTimeStamped && mBaseRate != 0)
    mPacketDuration27MHz = Clamp32(static_cast<uint64_t>(mPacketSize) * 27000000ull * 100ull / mBaseRate);
}

void yrFakeLiveTransportStream::IncrementLoop() {
  // Measured once, at the first wrap that has seen a time stamp; without any, the duration stays 0
  // and the clocks are not moved.
  if (mDuration45KHz == 0 && mfHavePTS) {
    // The first loop's length: from its first to its latest time stamp, plus the bytes after the latest
    // one played at the base rate (or in proportion when the rate is unknown).
    const uint64_t theLength = GetFile() != nullptr ? GetFile()->GetLength() : 0;
    const uint64_t theTail = theLength > mLatestPESOffset ? theLength - mLatestPESOffset : 0;
    // The unsigned difference is also right when the clock wrapped between the two stamps.
    const uint32_t theSpan = mLatestPTS - mFirstPTS;
    uint64_t theDuration = theSpan;
    // Without a rate the span grows by the tail's share of the file: a span of 900000 with 100 of
    // 1000 bytes after the latest stamp gives 990000.
    if (mBaseRate == 0) {
      if (theLength != 0)
        theDuration = static_cast<uint64_t>(static_cast<double>(theSpan) *
                                            (1.0 + static_cast<double>(theTail) / static_cast<double>(theLength)));
    } else if (theTail <= std::numeric_limits<uint64_t>::max() / 4500000ull) {
      // 4500000 is 45000 ticks times the 100 s of the rate's unit: a tail of 1000000 bytes at rate
      // 100000000 adds 45000 ticks, one second.
      theDuration += theTail * 4500000ull / mBaseRate;
    } else {
      // Dividing first avoids overflow for a huge tail, at the price of some precision.
      theDuration += theTail / mBaseRate * 4500000ull;
    }
    mDuration45KHz = Clamp32(theDuration);
  }
  // The offset accumulates, so the third loop is moved by twice the duration. Users cut it to 32
  // bits, which matches the clock's own wrap.
  mTimeOffset45KHz += mDuration45KHz;
  // The next loop's first packet comes one packet after this loop's last.
  if (mTimeStamped) mTimeStampOffset += (mLastTimeStamp - mFirstTimeStamp) + mPacketDuration27MHz;
}

// Blocks need not start on a packet boundary. The result counts the bytes up to the end of the
// last whole packet, or the full size when no packet fits or sync is lost.
unsigned yrFakeLiveTransportStream::AdaptData(unsigned char* aData, unsigned aSize) {
  if (aData == nullptr || aSize < mPacketSize) return aSize;
  // The file offset is already past this block, so the block's start is found by going back its
  // size.
  const uint64_t theBlockPosition = GetFileOffset() - aSize;
  // For a block at 400 with 188-byte packets, 400 % 188 = 24 and the next packet starts 164 bytes
  // in, at 564. The outer modulo turns 188 into 0 for a block that is already aligned.
  const size_t theBoundary = (mPacketSize - theBlockPosition % mPacketSize) % mPacketSize;
  if (theBoundary + mPacketSize > aSize) return aSize;
  const size_t theCount = (aSize - theBoundary) / mPacketSize;
  for (size_t i = 0; i < theCount; ++i) {
    const size_t theOffset = theBoundary + i * mPacketSize;
    // Out of sync: the block goes out as it is, the next one is looked at afresh.
    if (!AdaptPacket(aData + theOffset, theBlockPosition + theOffset)) return aSize;
  }
  return static_cast<unsigned>(theBoundary + theCount * mPacketSize);
}

bool yrFakeLiveTransportStream::AdaptPacket(uint8_t* aPacket, uint64_t aPosition) {
  if (mTimeStamped) {
    // Kept as stored, before the offset is written. If it held the shifted value, IncrementLoop
    // would count the earlier loops twice.
    mLastTimeStamp = ReadBE32(aPacket);
    if (aPosition == 0 && !mfHaveFirstTimeStamp) {
      mFirstTimeStamp = mLastTimeStamp;
      mfHaveFirstTimeStamp = true;
    }
    if (mTimeStampOffset != 0) WriteBE32(aPacket, mLastTimeStamp + mTimeStampOffset);
  }
  uint8_t* p = aPacket + mMarkerOffset;
  if (p[0] != kSyncByte) {
    yrLogError(kPravellLogModule, "yrFakeLiveTransportStream: desynchronized TS, give up\n");
    return false;
  }
  // Contents marked as damaged are not parsed, yet the result is true so that the block's
  // remaining packets are still handled. The arrival stamp has been moved already.
  if ((p[1] & 0x80) != 0) {
    yrLogDebug(kPravellLogModule, "yrFakeLiveTransportStream: Transport Error Indicator in TS packet, skip\n");
    return true;
  }
  if ((p[3] & 0xC0) != 0) {
    yrLogDebug(kPravellLogModule, "yrFakeLiveTransportStream: TS packet is scrambled, skip\n");
    return true;
  }
  // Bit 1 announces an adaptation field and bit 0 a payload; a packet may have both, with the
  // payload after the field.
  const unsigned theControl = (p[3] >> 4) & 0x03;
  size_t thePayload = 4;
  if ((theControl & 0x02) != 0) {
    const size_t theLength = p[4];
    // A field longer than the packet: nothing in it or behind it can be trusted.
    if (theLength > kTSPacketSize - 5) return true;
    if (theLength > 0 && mTimeOffset45KHz != 0) {
      const uint32_t theOffset = static_cast<uint32_t>(mTimeOffset45KHz);
      const size_t theEnd = 5 + theLength;
      // Byte 4 is the field's length and byte 5 its flags, so the first clock is at 6. The second
      // is at 12, or at 6 when the first is absent.
      size_t theField = 6;
      for (const uint8_t theFlag : {uint8_t(0x10), uint8_t(0x08)}) {  // PCR, then OPCR
        if ((p[5] & theFlag) == 0) continue;
        if (theField + 6 > theEnd) break;
        // The first four bytes of a clock reference are the upper 32 bits of its 33-bit base,
        // hence 45 kHz units. The lowest base bit and the 27 MHz extension behind them stay as
        // they are.
        WriteBE32(p + theField, ReadBE32(p + theField) + theOffset);
        theField += 6;
      }
    }
    thePayload = 5 + theLength;
  }
  // A PES header can begin only in a packet with a payload and the unit start flag set.
  if ((theControl & 0x01) == 0 || (p[1] & 0x40) == 0) return true;
  const unsigned thePID = (static_cast<unsigned>(p[1] & 0x1F) << 8) | p[2];
  // These PIDs are for tables and null packets, not for audio or video streams.
  if (thePID <= 0x1F || thePID == 0x1FFB || thePID == 0x1FFF) return true;
  if (thePayload < kTSPacketSize) AdaptPESHeader(p + thePayload, kTSPacketSize - thePayload, aPosition);
  return true;
}

void yrFakeLiveTransportStream::AdaptPESHeader(uint8_t* aPayload, size_t aSize, uint64_t aPosition) {
  if (aSize < 9 || aPayload[0] != 0x00 || aPayload[1] != 0x00 || aPayload[2] != 0x01) return;
  const uint8_t theStreamID = aPayload[3];
  // Video, audio and private stream 1, which carries formats such as AC-3.
  if (!((theStreamID >= 0xC0 && theStreamID <= 0xEF) || theStreamID == 0xBD)) return;
  if ((aPayload[6] & 0xC0) != 0x80) return;
  // 2 means a presentation stamp alone and 3 means a decoding stamp as well; 0 and 1 leave nothing
  // to move.
  const unsigned theFlags = aPayload[7] >> 6;
  if ((theFlags & 0x02) == 0) return;
  const bool fDTS = theFlags == 0x03;
  const size_t theNeeded = fDTS ? 10 : 5;
  // The header must hold what its flags claim, inside this packet.
  if (aPayload[8] < theNeeded || 9 + theNeeded > aSize) return;
  uint8_t* thePTS = aPayload + 9;
  if (mDuration45KHz == 0) {
    // While the duration is unknown the stamps are measured, not moved. From 0xFFFFFFF0 to 0x10
    // the signed difference is +32, so it counts as later; a reordered frame with an earlier stamp
    // gives a negative one and is ignored.
    const uint32_t the45KHz = static_cast<uint32_t>(ReadTimeStamp(thePTS) >> 1);
    // Compared on the wrapping clock: a stream that crosses the wrap still moves forward.
    if (!mfHavePTS) {
      mFirstPTS = mLatestPTS = the45KHz;
      mLatestPESOffset = aPosition;
      mfHavePTS = true;
    } else if (static_cast<int32_t>(the45KHz - mLatestPTS) > 0) {
      mLatestPTS = the45KHz;
      mLatestPESOffset = aPosition;
    }
    return;
  }
  const uint32_t theOffset = static_cast<uint32_t>(mTimeOffset45KHz);
  AddToTimeStamp(thePTS, theOffset);
  // The decoding stamp follows the five bytes of the first, at 9 + 5. The same offset keeps the
  // distance between the two.
  if (fDTS) AddToTimeStamp(aPayload + 14, theOffset);
}
