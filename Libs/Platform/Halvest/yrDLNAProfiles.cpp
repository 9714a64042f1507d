/*
 * Names the DLNA profile that a picture, sound or video stream fits, from facts the parsers have
 * already gathered. Pictures and video are matched against constant tables in which the first
 * fitting row wins, so the order of rows is part of the logic; sound is decided by plain
 * conditions. A null result means that no profile fits, and yrDLNA_SetProfile turns it into a
 * missing "dl" key. The lists that yrDLNA_GetProfileList builds come from a separate table, which
 * has to be kept in step by hand with the names the other functions return. Returned names are
 * string literals, so callers neither copy nor free them.
 */
#include "yrDLNAProfiles.h"

#include <string.h>

namespace {

// Both limits are inclusive: a 640x480 JPEG is still JPEG_SM. Rows of one family must go from
// small to large, or the wide row would catch everything.
struct PictureRow {
  yrDLNAFamily mFamily;
  uint32_t mMaxWidth;
  uint32_t mMaxHeight;
  const char* mProfile;
};

// Thumbnail sizes (JPEG_TN, PNG_TN) are kept for generated thumbnails: files get SM and up.
constexpr PictureRow kPictureRows[] = {
    {kDLNAFamily_JPEG, 640, 480, "JPEG_SM"},   {kDLNAFamily_JPEG, 1024, 768, "JPEG_MED"},
    {kDLNAFamily_JPEG, 4096, 4096, "JPEG_LRG"}, {kDLNAFamily_PNG, 4096, 4096, "PNG_LRG"},
    {kDLNAFamily_GIF, 1600, 1200, "GIF_LRG"},
};

// Classes of frame rates a row can ask for; RateFits holds the exact limits.
enum FrameRate { kAnyRate, kRate25, kRate30, kRateUpTo15, kRateUpTo30, kRateUpTo60 };

// H.264 profiles a row accepts, as bits; 0: the row is not H.264. A stream of another or an unknown
// profile fits no H.264 row (a High or High 4:4:4 stream is no Main profile stream).
enum AVCProfiles : uint32_t {
  kAVC_None = 0,
  kAVC_ConstrainedBaseline = 1u << 0,
  kAVC_Main = 1u << 1,
};
// Bits, so that one row can accept either profile with a single test.
constexpr uint32_t kAVC_MainOrCBP = kAVC_ConstrainedBaseline | kAVC_Main;

// One profile with all the conditions a stream must meet to get its name. The two H.264 members
// come last and have defaults, so that rows of other codecs can leave them out.
struct VideoRow {
  yrDLNAContainer mContainer;
  yrDLNAVideoCodec mVideoCodec;
  // A stream without sound matches only where kDLNAAudio_None is among the bits, so leaving it out
  // makes a sound track mandatory.
  uint32_t mAudioCodecs;  // bits of yrDLNAAudioCodec
  uint32_t mMaxWidth;
  uint32_t mMaxHeight;
  // Exclusive, unlike the maxima: with 288 here a picture 288 lines high does not fit and one of
  // 289 does. 0 sets no lower limit.
  uint32_t mMinHeight;
  FrameRate mRate;
  const char* mProfile;
  uint32_t mAVCProfiles = kAVC_None;
  // level_idc is ten times the level, so 30 stands for level 3 and 31 for level 3.1.
  uint32_t mMaxAVCLevel = 0;  // level_idc; 0 any
};

constexpr uint32_t kPSAudio = kDLNAAudio_None | kDLNAAudio_MPEG | kDLNAAudio_AC3 | kDLNAAudio_LPCM;
constexpr uint32_t kAACOrNone = kDLNAAudio_None | kDLNAAudio_AAC;

// The first fitting row wins, so narrow rows stand before wide ones. Constrained baseline in MP4
// with AAC at 25 frames/s shows it: 720x576 at level 3 takes the BL row, while 352x288 is not
// above that row's minimum of 288 and falls to AVC_MP4_MP_SD_AAC_MULT5. A 1280x720 stream at level
// 3.1 is named 720p, but at level 4 it passes on to the 1080i row. A new TS192 row also needs its
// pair in kTimestampedNames, and each new name a row in kListRows.
constexpr VideoRow kVideoRows[] = {
    // MPEG program streams (DVD-like): the IFO logic relies on the PAL and NTSC names.
    {kDLNAContainer_PS, kDLNAVideo_MPEG2, kPSAudio, 720, 576, 288, kRate25, "MPEG_PS_PAL"},
    {kDLNAContainer_PS, kDLNAVideo_MPEG2, kPSAudio, 720, 480, 240, kRate30, "MPEG_PS_NTSC"},
    {kDLNAContainer_PS, kDLNAVideo_MPEG1, kDLNAAudio_None | kDLNAAudio_MPEG, 352, 288, 0, kAnyRate, "MPEG1"},
    {kDLNAContainer_ES, kDLNAVideo_MPEG2, kDLNAAudio_None, 720, 576, 288, kRate25, "MPEG_ES_PAL"},
    {kDLNAContainer_ES, kDLNAVideo_MPEG2, kDLNAAudio_None, 720, 480, 240, kRate30, "MPEG_ES_NTSC"},
    {kDLNAContainer_ES, kDLNAVideo_MPEG1, kDLNAAudio_None, 352, 288, 0, kAnyRate, "MPEG1"},
    // Transport streams, 188-byte packets.
    {kDLNAContainer_TS188, kDLNAVideo_MPEG2, kPSAudio, 720, 576, 0, kRate25, "MPEG_TS_SD_EU_ISO"},
    {kDLNAContainer_TS188, kDLNAVideo_MPEG2, kPSAudio, 720, 480, 0, kAnyRate, "MPEG_TS_SD_NA_ISO"},
    {kDLNAContainer_TS188, kDLNAVideo_MPEG2, kPSAudio, 1920, 1080, 0, kAnyRate, "MPEG_TS_HD_NA_ISO"},
    {kDLNAContainer_TS188, kDLNAVideo_H264, kAACOrNone, 720, 576, 0, kAnyRate, "AVC_TS_MP_SD_AAC_MULT5_ISO", kAVC_MainOrCBP, 30},
    {kDLNAContainer_TS188, kDLNAVideo_H264, kDLNAAudio_AC3, 720, 576, 0, kAnyRate, "AVC_TS_MP_SD_AC3_ISO", kAVC_MainOrCBP, 30},
    {kDLNAContainer_TS188, kDLNAVideo_H264, kDLNAAudio_MPEG, 720, 576, 0, kAnyRate, "AVC_TS_MP_SD_MPEG1_L3_ISO", kAVC_MainOrCBP, 30},
    {kDLNAContainer_TS188, kDLNAVideo_H264, kAACOrNone, 1920, 1080, 0, kAnyRate, "AVC_TS_MP_HD_AAC_MULT5_ISO", kAVC_MainOrCBP, 40},
    {kDLNAContainer_TS188, kDLNAVideo_H264, kDLNAAudio_AC3, 1920, 1080, 0, kAnyRate, "AVC_TS_MP_HD_AC3_ISO", kAVC_MainOrCBP, 40},
    {kDLNAContainer_TS188, kDLNAVideo_H264, kDLNAAudio_MPEG, 1920, 1080, 0, kAnyRate, "AVC_TS_MP_HD_MPEG1_L3_ISO", kAVC_MainOrCBP, 40},
    // Timestamped transport streams, 192-byte packets.
    {kDLNAContainer_TS192, kDLNAVideo_MPEG2, kPSAudio, 720, 576, 0, kRate25, "MPEG_TS_SD_EU"},
    {kDLNAContainer_TS192, kDLNAVideo_MPEG2, kPSAudio, 720, 480, 0, kAnyRate, "MPEG_TS_SD_NA"},
    {kDLNAContainer_TS192, kDLNAVideo_MPEG2, kPSAudio, 1920, 1080, 0, kAnyRate, "MPEG_TS_HD_NA"},
    {kDLNAContainer_TS192, kDLNAVideo_H264, kAACOrNone, 720, 576, 0, kAnyRate, "AVC_TS_MP_SD_AAC_MULT5", kAVC_MainOrCBP, 30},
    {kDLNAContainer_TS192, kDLNAVideo_H264, kDLNAAudio_AC3, 720, 576, 0, kAnyRate, "AVC_TS_MP_SD_AC3", kAVC_MainOrCBP, 30},
    {kDLNAContainer_TS192, kDLNAVideo_H264, kDLNAAudio_MPEG, 720, 576, 0, kAnyRate, "AVC_TS_MP_SD_MPEG1_L3", kAVC_MainOrCBP, 30},
    {kDLNAContainer_TS192, kDLNAVideo_H264, kAACOrNone, 1920, 1080, 0, kAnyRate, "AVC_TS_MP_HD_AAC_MULT5", kAVC_MainOrCBP, 40},
    {kDLNAContainer_TS192, kDLNAVideo_H264, kDLNAAudio_AC3, 1920, 1080, 0, kAnyRate, "AVC_TS_MP_HD_AC3", kAVC_MainOrCBP, 40},
    {kDLNAContainer_TS192, kDLNAVideo_H264, kDLNAAudio_MPEG, 1920, 1080, 0, kAnyRate, "AVC_TS_MP_HD_MPEG1_L3", kAVC_MainOrCBP, 40},
    // MP4.
    // MP4. A constrained-baseline stream is also a Main profile stream: small ones are named by the
    // Main profile rows (the baseline CIF profiles bound the video bit rate, which the parsers do not
    // know). 1080i is named for 1080 lines whether interlaced or not, as profile checkers do. Every
    // one of them has a sound track.
    {kDLNAContainer_MP4, kDLNAVideo_H264, kDLNAAudio_AAC, 720, 576, 288, kRate25, "AVC_MP4_BL_L3L_SD_AAC",
     kAVC_ConstrainedBaseline, 30},
    {kDLNAContainer_MP4, kDLNAVideo_H264, kDLNAAudio_AAC, 720, 576, 0, kRateUpTo30, "AVC_MP4_MP_SD_AAC_MULT5", kAVC_MainOrCBP,
     30},
    {kDLNAContainer_MP4, kDLNAVideo_H264, kDLNAAudio_AC3, 720, 576, 0, kRateUpTo30, "AVC_MP4_MP_SD_AC3", kAVC_MainOrCBP,
     30},
    {kDLNAContainer_MP4, kDLNAVideo_H264, kDLNAAudio_MPEG, 720, 576, 0, kRateUpTo30, "AVC_MP4_MP_SD_MPEG1_L3",
     kAVC_MainOrCBP, 30},
    {kDLNAContainer_MP4, kDLNAVideo_H264, kDLNAAudio_AAC, 1280, 720, 0, kRateUpTo30, "AVC_MP4_MP_HD_720p_AAC",
     kAVC_MainOrCBP, 31},
    {kDLNAContainer_MP4, kDLNAVideo_H264, kDLNAAudio_AAC, 1920, 1080, 0, kRateUpTo30, "AVC_MP4_MP_HD_1080i_AAC",
     kAVC_MainOrCBP, 40},
    {kDLNAContainer_MP4, kDLNAVideo_H264, kDLNAAudio_AAC, 1280, 720, 0, kRateUpTo60, "AVC_MP4_MP_HD_1080i_AAC",
     kAVC_MainOrCBP, 40},
    {kDLNAContainer_MP4, kDLNAVideo_MPEG4P2, kAACOrNone, 352, 288, 0, kAnyRate, "MPEG4_P2_MP4_SP_AAC"},
    {kDLNAContainer_MP4, kDLNAVideo_MPEG4P2, kAACOrNone, 720, 576, 0, kAnyRate, "MPEG4_P2_MP4_ASP_AAC"},
    // Windows Media video.
    {kDLNAContainer_ASF, kDLNAVideo_WMV, kDLNAAudio_None | kDLNAAudio_WMA, 720, 576, 0, kAnyRate, "WMVMED_FULL"},
    {kDLNAContainer_ASF, kDLNAVideo_WMV, kDLNAAudio_WMAPro, 720, 576, 0, kAnyRate, "WMVMED_PRO"},
    {kDLNAContainer_ASF, kDLNAVideo_WMV, kDLNAAudio_None | kDLNAAudio_WMA, 1920, 1080, 0, kAnyRate, "WMVHIGH_FULL"},
    {kDLNAContainer_ASF, kDLNAVideo_WMV, kDLNAAudio_WMAPro, 1920, 1080, 0, kAnyRate, "WMVHIGH_PRO"},
};

// The profiles of 192-byte packets whose time stamps are set: the zero-stamp name with "_T".
constexpr const char* kTimestampedNames[][2] = {
    {"MPEG_TS_SD_EU", "MPEG_TS_SD_EU_T"},
    {"MPEG_TS_SD_NA", "MPEG_TS_SD_NA_T"},
    {"MPEG_TS_HD_NA", "MPEG_TS_HD_NA_T"},
    {"AVC_TS_MP_SD_AAC_MULT5", "AVC_TS_MP_SD_AAC_MULT5_T"},
    {"AVC_TS_MP_SD_AC3", "AVC_TS_MP_SD_AC3_T"},
    {"AVC_TS_MP_SD_MPEG1_L3", "AVC_TS_MP_SD_MPEG1_L3_T"},
    {"AVC_TS_MP_HD_AAC_MULT5", "AVC_TS_MP_HD_AAC_MULT5_T"},
    {"AVC_TS_MP_HD_AC3", "AVC_TS_MP_HD_AC3_T"},
    {"AVC_TS_MP_HD_MPEG1_L3", "AVC_TS_MP_HD_MPEG1_L3_T"},
};

// One advertised pair of MIME type and profile. The rows are not derived from the matching tables
// above. MPEG1 is listed under program streams alone, although elementary streams can get it too:
// with video/mpeg for both, a second row would repeat the same entry.
struct ListRow {
  yrDLNAFamily mFamily;
  const char* mMimeType;
  const char* mProfile;
};

// What the parsers can assign, for the source and upload protocol-info lists.
constexpr ListRow kListRows[] = {
    {kDLNAFamily_JPEG, "image/jpeg", "JPEG_SM"},
    {kDLNAFamily_JPEG, "image/jpeg", "JPEG_MED"},
    {kDLNAFamily_JPEG, "image/jpeg", "JPEG_LRG"},
    {kDLNAFamily_PNG, "image/png", "PNG_LRG"},
    {kDLNAFamily_GIF, "image/gif", "GIF_LRG"},
    {kDLNAFamily_MP3, "audio/mpeg", "MP3"},
    {kDLNAFamily_MP3, "audio/mpeg", "MP3X"},
    {kDLNAFamily_AAC_MP4, "audio/mp4", "AAC_ISO_320"},
    {kDLNAFamily_AAC_MP4, "audio/mp4", "AAC_ISO"},
    {kDLNAFamily_AAC_MP4, "audio/mp4", "AAC_MULT5_ISO"},
    {kDLNAFamily_AAC_ADTS, "audio/vnd.dlna.adts", "AAC_ADTS_320"},
    {kDLNAFamily_AAC_ADTS, "audio/vnd.dlna.adts", "AAC_ADTS"},
    {kDLNAFamily_AAC_ADTS, "audio/vnd.dlna.adts", "AAC_MULT5_ADTS"},
    {kDLNAFamily_AC3, "audio/vnd.dolby.dd-raw", "AC3"},
    {kDLNAFamily_WMA, "audio/x-ms-wma", "WMABASE"},
    {kDLNAFamily_WMA, "audio/x-ms-wma", "WMAFULL"},
    {kDLNAFamily_WMA, "audio/x-ms-wma", "WMAPRO"},
    {kDLNAFamily_LPCM, "audio/L16", "LPCM"},
    {kDLNAFamily_MPEG_PS, "video/mpeg", "MPEG_PS_PAL"},
    {kDLNAFamily_MPEG_PS, "video/mpeg", "MPEG_PS_NTSC"},
    {kDLNAFamily_MPEG_PS, "video/mpeg", "MPEG1"},
    {kDLNAFamily_MPEG_ES, "video/mpeg", "MPEG_ES_PAL"},
    {kDLNAFamily_MPEG_ES, "video/mpeg", "MPEG_ES_NTSC"},
    {kDLNAFamily_MPEG_TS, "video/mpeg", "MPEG_TS_SD_EU_ISO"},
    {kDLNAFamily_MPEG_TS, "video/mpeg", "MPEG_TS_SD_NA_ISO"},
    {kDLNAFamily_MPEG_TS, "video/mpeg", "MPEG_TS_HD_NA_ISO"},
    {kDLNAFamily_MPEG_TS, "video/mpeg", "AVC_TS_MP_SD_AAC_MULT5_ISO"},
    {kDLNAFamily_MPEG_TS, "video/mpeg", "AVC_TS_MP_SD_AC3_ISO"},
    {kDLNAFamily_MPEG_TS, "video/mpeg", "AVC_TS_MP_SD_MPEG1_L3_ISO"},
    {kDLNAFamily_MPEG_TS, "video/mpeg", "AVC_TS_MP_HD_AAC_MULT5_ISO"},
    {kDLNAFamily_MPEG_TS, "video/mpeg", "AVC_TS_MP_HD_AC3_ISO"},
    {kDLNAFamily_MPEG_TS, "video/mpeg", "AVC_TS_MP_HD_MPEG1_L3_ISO"},
    {kDLNAFamily_MPEG_TS, "video/vnd.dlna.mpeg-tts", "MPEG_TS_SD_EU"},
    {kDLNAFamily_MPEG_TS, "video/vnd.dlna.mpeg-tts", "MPEG_TS_SD_NA"},
    {kDLNAFamily_MPEG_TS, "video/vnd.dlna.mpeg-tts", "MPEG_TS_HD_NA"},
    {kDLNAFamily_MPEG_TS, "video/vnd.dlna.mpeg-tts", "AVC_TS_MP_SD_AAC_MULT5"},
    {kDLNAFamily_MPEG_TS, "video/vnd.dlna.mpeg-tts", "AVC_TS_MP_SD_AC3"},
    {kDLNAFamily_MPEG_TS, "video/vnd.dlna.mpeg-tts", "AVC_TS_MP_SD_MPEG1_L3"},
    {kDLNAFamily_MPEG_TS, "video/vnd.dlna.mpeg-tts", "AVC_TS_MP_HD_AAC_MULT5"},
    {kDLNAFamily_MPEG_TS, "video/vnd.dlna.mpeg-tts", "AVC_TS_MP_HD_AC3"},
    {kDLNAFamily_MPEG_TS, "video/vnd.dlna.mpeg-tts", "AVC_TS_MP_HD_MPEG1_L3"},
    {kDLNAFamily_MPEG_TS, "video/vnd.dlna.mpeg-tts", "MPEG_TS_SD_EU_T"},
    {kDLNAFamily_MPEG_TS, "video/vnd.dlna.mpeg-tts", "MPEG_TS_SD_NA_T"},
    {kDLNAFamily_MPEG_TS, "video/vnd.dlna.mpeg-tts", "MPEG_TS_HD_NA_T"},
    {kDLNAFamily_MPEG_TS, "video/vnd.dlna.mpeg-tts", "AVC_TS_MP_SD_AAC_MULT5_T"},
    {kDLNAFamily_MPEG_TS, "video/vnd.dlna.mpeg-tts", "AVC_TS_MP_SD_AC3_T"},
    {kDLNAFamily_MPEG_TS, "video/vnd.dlna.mpeg-tts", "AVC_TS_MP_SD_MPEG1_L3_T"},
    {kDLNAFamily_MPEG_TS, "video/vnd.dlna.mpeg-tts", "AVC_TS_MP_HD_AAC_MULT5_T"},
    {kDLNAFamily_MPEG_TS, "video/vnd.dlna.mpeg-tts", "AVC_TS_MP_HD_AC3_T"},
    {kDLNAFamily_MPEG_TS, "video/vnd.dlna.mpeg-tts", "AVC_TS_MP_HD_MPEG1_L3_T"},
    {kDLNAFamily_MP4, "video/mp4", "AVC_MP4_BL_L3L_SD_AAC"},
    {kDLNAFamily_MP4, "video/mp4", "AVC_MP4_MP_SD_AAC_MULT5"},
    {kDLNAFamily_MP4, "video/mp4", "AVC_MP4_MP_SD_AC3"},
    {kDLNAFamily_MP4, "video/mp4", "AVC_MP4_MP_SD_MPEG1_L3"},
    {kDLNAFamily_MP4, "video/mp4", "AVC_MP4_MP_HD_720p_AAC"},
    {kDLNAFamily_MP4, "video/mp4", "AVC_MP4_MP_HD_1080i_AAC"},
    {kDLNAFamily_MP4, "video/mp4", "MPEG4_P2_MP4_SP_AAC"},
    {kDLNAFamily_MP4, "video/mp4", "MPEG4_P2_MP4_ASP_AAC"},
    {kDLNAFamily_ASF, "video/x-ms-wmv", "WMVMED_FULL"},
    {kDLNAFamily_ASF, "video/x-ms-wmv", "WMVMED_PRO"},
    {kDLNAFamily_ASF, "video/x-ms-wmv", "WMVHIGH_FULL"},
    {kDLNAFamily_ASF, "video/x-ms-wmv", "WMVHIGH_PRO"},
};

// The rate is in thousandths of a frame per second. 29970 fits kRate30, while 23976 fits neither
// kRate25 nor kRate30. A rate of 0 fits kAnyRate alone.
bool RateFits(FrameRate aRate, uint32_t aMilli) {
  switch (aRate) {
    case kAnyRate: return true;
    case kRate25: return aMilli >= 24500 && aMilli <= 25500;
    case kRate30: return aMilli >= 29500 && aMilli <= 30500;
    case kRateUpTo15: return aMilli != 0 && aMilli <= 15500;
    // Without the test for 0 a stream of unknown rate would pass every upper limit.
    case kRateUpTo30: return aMilli != 0 && aMilli <= 30500;
    case kRateUpTo60: return aMilli != 0 && aMilli <= 60500;
  }
  // Reached only by a value outside the enumeration. The switch has no default, so compilers can
  // warn when a new class is not handled.
  return false;
}

// Translates the profile_idc of the stream into the bits used by the rows. None has no bits set,
// so it matches no H.264 row.
uint32_t AVCProfileOf(const yrDLNAVideoFacts& aFacts) {
  switch (aFacts.mAVCProfile) {
    // 66 is Baseline, which may use tools that Main lacks. Constraint set 1 signals that the
    // stream also keeps to Main's rules, so only then may it pass for constrained baseline.
    case 66: return aFacts.mfAVCConstraintSet1 ? kAVC_ConstrainedBaseline : kAVC_None;
    case 77: return kAVC_Main;
    // Among others High, 100, ends here.
    default: return kAVC_None;
  }
}

bool AVCFits(const VideoRow& aRow, const yrDLNAVideoFacts& aFacts) {
  // Rows of other codecs have no profile bits and would fail the next test, so they have to be let
  // through first.
  if (aRow.mVideoCodec != kDLNAVideo_H264) return true;
  if ((AVCProfileOf(aFacts) & aRow.mAVCProfiles) == 0) return false;
  // Where a row limits the level, a level of 0 in the facts is refused rather than assumed to be
  // low enough. Level 31 fails a row with 30 and passes one with 40.
  return aRow.mMaxAVCLevel == 0 || (aFacts.mAVCLevel != 0 && aFacts.mAVCLevel <= aRow.mMaxAVCLevel);
}

}  // namespace

const char* yrDLNA_PictureProfile(yrDLNAFamily aFamily, uint32_t aWidth, uint32_t aHeight) {
  // A size of 0 would pass every upper limit and take the family's first row.
  if (aWidth == 0 || aHeight == 0) return nullptr;
  // An 800x600 JPEG is too wide for JPEG_SM and gets JPEG_MED; 5000x3000 fits no row and ends in
  // null. A family without rows gives null as well.
  for (const PictureRow& theRow : kPictureRows)
    if (theRow.mFamily == aFamily && aWidth <= theRow.mMaxWidth && aHeight <= theRow.mMaxHeight) return theRow.mProfile;
  return nullptr;
}

// Layer 3 always gets a name here: whatever fails the conditions for MP3 becomes MP3X, such as a
// file of 22050 Hz.
const char* yrDLNA_MP3Profile(unsigned aMPEGVersion, unsigned aLayer, uint32_t aSampleRate, uint32_t aBitRate) {
  if (aLayer != 3) return nullptr;
  bool fStandardRate = aSampleRate == 32000 || aSampleRate == 44100 || aSampleRate == 48000;
  // A bit rate of 0 passes, so an MP3 whose rate was not found can still be named MP3.
  if (aMPEGVersion == 1 && fStandardRate && aBitRate <= 320000) return "MP3";
  return "MP3X";
}

const char* yrDLNA_AACProfile(bool afADTS, uint32_t aSampleRate, uint32_t aChannels, uint32_t aBitRate) {
  // AAC_ISO and AAC_ADTS are stereo at most: more channels, up to 5.1, are the MULT5 profiles.
  if (aChannels > 6) return nullptr;
  // Three to six channels need a known sample rate of at most 48000 Hz, otherwise there is no
  // profile: six channels at 96000 Hz give null.
  if (aChannels > 2)
    return aSampleRate != 0 && aSampleRate <= 48000 ? (afADTS ? "AAC_MULT5_ADTS" : "AAC_MULT5_ISO") : nullptr;
  // The _320 names demand that each value is known and within its limit. Stereo at 44100 Hz and
  // 128000 bit/s gets AAC_ISO_320, but with a bit rate of 0 it falls back to the wider AAC_ISO, as
  // does a channel count of 0.
  bool f320 = aSampleRate != 0 && aSampleRate <= 48000 && aChannels != 0 && aChannels <= 2 && aBitRate != 0 &&
              aBitRate <= 320000;
  if (afADTS) return f320 ? "AAC_ADTS_320" : "AAC_ADTS";
  return f320 ? "AAC_ISO_320" : "AAC_ISO";
}

const char* yrDLNA_WMAProfile(bool afPro, uint32_t aSampleRate, uint32_t aChannels, uint32_t aBitRate) {
  // Decided before the limits, which do not apply to this variant.
  if (afPro) return "WMAPRO";
  // An unknown bit rate, given as 0, is not taken for a low one and leads to WMAFULL.
  if (aSampleRate <= 48000 && aChannels <= 2 && aBitRate != 0 && aBitRate <= 193000) return "WMABASE";
  return "WMAFULL";
}

const char* yrDLNA_VideoProfile(const yrDLNAVideoFacts& aFacts) {
  // Zero sizes would slip under the maxima of the rows, so a stream whose picture size is unknown
  // gets no profile.
  if (aFacts.mWidth == 0 || aFacts.mHeight == 0) return nullptr;
  for (const VideoRow& theRow : kVideoRows) {
    // The audio test asks for a shared bit and the height must lie strictly above the minimum. A
    // 720x480 MPEG-2 program stream at 29.97 frames/s fits the size of MPEG_PS_PAL but not its
    // rate, and so goes on to MPEG_PS_NTSC.
    if (theRow.mContainer == aFacts.mContainer && theRow.mVideoCodec == aFacts.mVideoCodec &&
        (theRow.mAudioCodecs & aFacts.mAudioCodec) != 0 && aFacts.mWidth <= theRow.mMaxWidth &&
        aFacts.mHeight <= theRow.mMaxHeight && aFacts.mHeight > theRow.mMinHeight &&
        RateFits(theRow.mRate, aFacts.mFrameRateMilli) && AVCFits(theRow, aFacts)) {
      // The rows carry the zero-stamp names, so the match is made first and the name exchanged
      // afterwards: AVC_TS_MP_SD_AAC_MULT5 becomes AVC_TS_MP_SD_AAC_MULT5_T. The text is compared
      // because equal literals need not share one address. A name without a pair would be returned
      // unchanged.
      if (aFacts.mContainer == kDLNAContainer_TS192 && aFacts.mfTimestampsSet)
        for (const auto& theNames : kTimestampedNames)
          if (strcmp(theNames[0], theRow.mProfile) == 0) return theNames[1];
      return theRow.mProfile;
    }
  }
  return nullptr;
}

const char* yrDLNA_VideoMimeType(const yrDLNAVideoFacts& aFacts, const char* aDefault) {
  // The packet format alone decides, so a stream of 192-byte packets gets this type even when no
  // profile fits it. In all other cases the caller's default is passed through.
  return aFacts.mContainer == kDLNAContainer_TS192 ? "video/vnd.dlna.mpeg-tts" : aDefault;
}

void yrDLNA_SetProfile(yrMediaInfo& anInfo, const char* aProfile) {
  if (aProfile == nullptr || *aProfile == '\0') {
    // Removing the key, rather than storing an empty value, also clears a profile set earlier on
    // the same info.
    anInfo.Remove("dl");
    return;
  }
  // The literal has to become a yrCString first, since two plain character pointers cannot be
  // added.
  anInfo.SetString("dl", yrCString("DLNA.ORG_PN=") + aProfile);
}

// Returns entries joined by commas in table order. The MP3 family gives
// "audio/mpeg:DLNA.ORG_PN=MP3,audio/mpeg:DLNA.ORG_PN=MP3X", and a family without rows gives an
// empty list.
yrCString yrDLNA_GetProfileList(yrDLNAFamily aFamily) {
  yrCString theList;
  for (const ListRow& theRow : kListRows) {
    if (theRow.mFamily != aFamily) continue;
    // The comma goes in front of each entry but the first, so the list neither starts nor ends
    // with one.
    if (!theList.IsEmpty()) theList += ",";
    theList.AppendFormat("%s:DLNA.ORG_PN=%s", theRow.mMimeType, theRow.mProfile);
  }
  return theList;
}
