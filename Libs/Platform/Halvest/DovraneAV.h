// Shared between the container parsers: the stream facts a container gives, whoever read them (the
// in-house ISO BMFF and Matroska readers, or FFmpeg for the other containers), and the one place that
// turns them into keys, MIME type and DLNA profile. Internal to Halvest.
#pragma once

#include <stdint.h>

#include "yrDLNAProfiles.h"
#include "yrMediaInfo.h"
#include "yrMediaParser.h"
#include "yrMediaParserStream.h"

enum DovraneAVKind {
  kDovraneAV_AVI,
  kDovraneAV_WAV,
  kDovraneAV_MPEGES,
  kDovraneAV_MPEGPS,
  kDovraneAV_MPEGTS,
  kDovraneAV_ASF,
  kDovraneAV_AC3,
  kDovraneAV_AAC,
  kDovraneAV_DTS,
  kDovraneAV_OGG,
  kDovraneAV_MP4,
  kDovraneAV_MKV,
};

struct DovraneAVFacts {
  bool mfVideo = false;  // a main video stream (attached pictures do not count)
  bool mfAudio = false;
  double mSeconds = 0;           // duration; 0 unknown
  uint32_t mContainerBitRate = 0;  // bits/s as the container states it; 0: from the size and duration
  yrDLNAVideoCodec mVideoCodec = kDLNAVideo_Other;
  uint32_t mWidth = 0;
  uint32_t mHeight = 0;
  uint32_t mFrameRateMilli = 0;
  uint32_t mAVCProfile = 0;  // H.264 profile_idc, constraint_set1 and level_idc; 0 unknown
  bool mfAVCConstraintSet1 = false;
  uint32_t mAVCLevel = 0;
  uint32_t mAudioCodec = kDLNAAudio_None;  // one yrDLNAAudioCodec bit
  uint32_t mSampleRate = 0;
  uint32_t mChannels = 0;
  uint32_t mBitsPerSample = 0;  // only for PCM and lossless audio
  uint32_t mAudioBitRate = 0;   // 0 unknown
};

// A transport stream's packets: 188 bytes, or 192 with a 4-byte time stamp in front, all zero or set.
enum DovraneTimestamps { kDovraneTimestamps_None, kDovraneTimestamps_Zero, kDovraneTimestamps_Set };

// Sets the stream keys, "mt", "fe" and "dl" on anInfo (tags and cover art are the reader's business).
void Dovrane_FinishAV(yrMediaParser& aParser, yrMediaParserStream& aStream, DovraneAVKind aKind,
                      DovraneTimestamps aTimestamps, const DovraneAVFacts& aFacts, yrMediaInfo& anInfo);

// Through FFmpeg (loaded on first use); null when FFmpeg cannot read the stream.
yrMediaInfo* Dovrane_ParseWithFFmpeg(yrMediaParser& aParser, yrMediaParserStream& aStream, DovraneAVKind aKind,
                                     DovraneTimestamps aTimestamps = kDovraneTimestamps_None);

enum DovraneReadResult {
  kDovraneRead_OK,           // anInfo is complete
  kDovraneRead_NotMine,      // damaged or without any audio or video stream: no info
  kDovraneRead_Unsupported,  // a form the reader leaves to FFmpeg (compressed or fragmented movie header)
};

// In-house readers: tags, cover art and the facts, from the headers only.
DovraneReadResult Dovrane_ReadMP4(yrMediaParser& aParser, yrMediaParserStream& aStream, yrMediaInfo& anInfo);
DovraneReadResult Dovrane_ReadMatroska(yrMediaParser& aParser, yrMediaParserStream& aStream, yrMediaInfo& anInfo);

// moov/udta/meta/ilst/covr/data (or moov/meta/...): the cover as it lies in the file.
void Dovrane_FindMP4Cover(yrMediaParserStream& aStream, yrMediaInfo& anInfo);
