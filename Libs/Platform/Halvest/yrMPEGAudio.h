// MPEG audio (MP1, MP2, MP3) frames as the MP3 parser and the time seeker read them: frame headers, the
// first sure frame in a run of bytes, and the seek table ("TOC": 100 points, each the share of the audio
// bytes, out of 256, at which a hundredth of the playing time begins) of a Xing header or of the parser.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "yrTypes.h"

struct yrMPEGAudioFrame {
  unsigned mVersion = 0;  // 1, 2 or 25 (MPEG-2.5)
  unsigned mLayer = 0;    // 1..3
  uint32_t mBitRate = 0;  // bits/s
  uint32_t mSampleRate = 0;
  uint32_t mChannels = 0;
  uint32_t mLength = 0;   // bytes, header included
  uint32_t mSamples = 0;  // per channel
  // Same stream: version, layer and sample rate agree (the bit rate may change from frame to frame).
  bool SameStream(const yrMPEGAudioFrame& anOther) const {
    return mVersion == anOther.mVersion && mLayer == anOther.mLayer && mSampleRate == anOther.mSampleRate;
  }
};

// The 4 header bytes at p; false when they are no valid frame header.
bool yrMPEGAudio_ParseHeader(const unsigned char* p, yrMPEGAudioFrame& aFrame);

// The first frame in [p, p + aLength) that is followed by a header of the same stream (or, with
// afEndIsAudioEnd, that ends exactly at the end of the bytes): its offset, or aLength when there is none.
size_t yrMPEGAudio_FindFrame(const unsigned char* p, size_t aLength, bool afEndIsAudioEnd, yrMPEGAudioFrame* aFrame);

// A Xing/Info header in the frame at p (aLength bytes available from p, the frame's header parsed).
struct yrMPEGAudioXing {
  bool mfFound = false;
  bool mfInfo = false;  // "Info": written for a constant rate
  uint32_t mFrames = 0;  // 0 unknown
  uint32_t mBytes = 0;
  bool mfTable = false;
  unsigned char mTable[100] = {};
};
yrMPEGAudioXing yrMPEGAudio_ReadXing(const unsigned char* p, size_t aLength, const yrMPEGAudioFrame& aFrame);

// A seek table as text (200 hex digits) and back; false for a text that is none.
std::string yrMPEGAudio_TableToText(const unsigned char aTable[100]);
bool yrMPEGAudio_TableFromText(const char* aText, unsigned char aTable[100]);

// The byte offset, within aBytes of audio, at which the time aTime of aDuration begins, read from a seek
// table (interpolated between its points).
yruint64 yrMPEGAudio_TableOffset(const unsigned char aTable[100], yruint64 aTime, yruint64 aDuration, yruint64 aBytes);
