// DLNA profile names from the facts a parser found (codec, container, size, frame rate, rates).
// One table per media kind; the first row that fits wins. Full conformance is not the aim: a profile is
// given when the file is clearly inside it, otherwise none.
#pragma once

#include <stdint.h>

#include "yrCString.h"
#include "yrMediaInfo.h"

enum yrDLNAFamily {
  kDLNAFamily_JPEG,
  kDLNAFamily_PNG,
  kDLNAFamily_GIF,
  kDLNAFamily_MP3,
  kDLNAFamily_AAC_MP4,
  kDLNAFamily_AAC_ADTS,
  kDLNAFamily_AC3,
  kDLNAFamily_WMA,
  kDLNAFamily_LPCM,
  kDLNAFamily_MPEG_PS,
  kDLNAFamily_MPEG_ES,
  kDLNAFamily_MPEG_TS,
  kDLNAFamily_MP4,
  kDLNAFamily_ASF,
  kDLNAFamily_None,  // no profile (BMP, WAV, MKV, ...)
};

enum yrDLNAContainer { kDLNAContainer_PS, kDLNAContainer_ES, kDLNAContainer_TS188, kDLNAContainer_TS192,
                       kDLNAContainer_MP4, kDLNAContainer_ASF, kDLNAContainer_Other };
enum yrDLNAVideoCodec { kDLNAVideo_MPEG1, kDLNAVideo_MPEG2, kDLNAVideo_H264, kDLNAVideo_MPEG4P2, kDLNAVideo_WMV,
                        kDLNAVideo_Other };
// Audio codecs as bits, so a table row can accept several.
enum yrDLNAAudioCodec : uint32_t {
  kDLNAAudio_None = 1u << 0,
  kDLNAAudio_MPEG = 1u << 1,  // MPEG-1/2 layers 1-3
  kDLNAAudio_AC3 = 1u << 2,
  kDLNAAudio_AAC = 1u << 3,
  kDLNAAudio_LPCM = 1u << 4,
  kDLNAAudio_WMA = 1u << 5,
  kDLNAAudio_WMAPro = 1u << 6,
  kDLNAAudio_Other = 1u << 7,
};

struct yrDLNAVideoFacts {
  yrDLNAContainer mContainer = kDLNAContainer_Other;
  yrDLNAVideoCodec mVideoCodec = kDLNAVideo_Other;
  uint32_t mAudioCodec = kDLNAAudio_None;
  uint32_t mWidth = 0;
  uint32_t mHeight = 0;
  uint32_t mFrameRateMilli = 0;  // frames per 1000 s; 0 unknown
  // H.264 only: profile_idc (66 baseline, 77 main, 100 high, ...), 0 unknown; constraint_set1 (a
  // baseline stream that is constrained baseline); level_idc (level times 10), 0 unknown.
  uint32_t mAVCProfile = 0;
  bool mfAVCConstraintSet1 = false;
  uint32_t mAVCLevel = 0;
  // 192-byte transport stream packets whose time stamps are set (the "_T" profiles); all zero otherwise.
  bool mfTimestampsSet = false;
};

// Profile name, or null when none applies.
const char* yrDLNA_PictureProfile(yrDLNAFamily aFamily, uint32_t aWidth, uint32_t aHeight);
// aMPEGVersion 1, 2 or 25 (MPEG-2.5); aLayer 1..3; bit rate in bits/s (0 unknown).
const char* yrDLNA_MP3Profile(unsigned aMPEGVersion, unsigned aLayer, uint32_t aSampleRate, uint32_t aBitRate);
const char* yrDLNA_AACProfile(bool afADTS, uint32_t aSampleRate, uint32_t aChannels, uint32_t aBitRate);
const char* yrDLNA_WMAProfile(bool afPro, uint32_t aSampleRate, uint32_t aChannels, uint32_t aBitRate);
const char* yrDLNA_VideoProfile(const yrDLNAVideoFacts& aFacts);
// MIME type that goes with a video profile of the transport-stream family (timestamped packets differ).
const char* yrDLNA_VideoMimeType(const yrDLNAVideoFacts& aFacts, const char* aDefault);

// Sets "dl" to "DLNA.ORG_PN=<profile>", or removes it when the profile is null.
void yrDLNA_SetProfile(yrMediaInfo& anInfo, const char* aProfile);

// "mime:DLNA.ORG_PN=PROFILE" entries of one family, comma-separated.
yrCString yrDLNA_GetProfileList(yrDLNAFamily aFamily);
