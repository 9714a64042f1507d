// ISO base media files (MP4, M4A, MOV, 3GP) read from the movie header alone: the box tree under moov
// gives the tracks (handler, time scale, first sample description, sample timing) and the tags (iTunes
// ilst items and QuickTime "©xxx" strings), and the covr item gives the cover art's place in the file.
//
// The walk is bounded everywhere: 64-bit box sizes checked against their parent, a depth and box-count
// cap, tables read in fixed chunks, texts capped. A movie header that is compressed (cmov) or a
// fragmented movie (mvex) is left to FFmpeg.
#include <string.h>

#include <string>
#include <vector>

#include "DovraneAV.h"
#include "DovraneBytes.h"
#include "DovraneReader.h"
#include "yrMediaTags.h"

namespace {

constexpr int kMaxDepth = 12;
// NextBox counts the boxes of the whole file against this, sample entries and ilst data boxes
// included. Once it is passed, NextBox keeps returning false, so the loops end and what was read
// until then stays.
constexpr int kMaxBoxes = 20000;
constexpr size_t kMaxTracks = 64;
constexpr size_t kMaxText = 16 * 1024;
// A chunk holds 512 stts entries of 8 bytes (4096 / 8) or 1024 stsz sizes of 4 bytes, so it must
// stay a multiple of 8.
constexpr size_t kTableChunk = 4096;  // bytes of a sample table read at once
// A longer table is not read at all: ReadTiming then leaves the track without timing and DataSize
// returns 0. The limit also keeps sums of 32-bit values far below 64 bits, since 2^24 entries of
// at most 2^32 add up to 2^56.
constexpr yruint64 kMaxTableEntries = 16 * 1024 * 1024;
// Seconds from 1904-01-01 (the movie clock's origin) to 1970-01-01.
constexpr yruint64 kMacEpochOffset = 2082844800ULL;

// Packs four characters the way Dovrane_BE32 reads them from the file, so "moov" gives 0x6D6F6F76
// and compares directly with Box::mType. The cast through unsigned char keeps a byte such as 0xA9
// from being sign-extended into the bits above it.
constexpr uint32_t FourCC(const char* a) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(a[0])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(a[1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(a[2])) << 8) | static_cast<unsigned char>(a[3]);
}

// The positions are absolute file offsets. NextBox fills them so that mStart < mPayload <= mEnd <=
// the parent's end, which is why PayloadSize cannot wrap below zero.
struct Box {
  uint32_t mType = 0;
  yruint64 mStart = 0;    // the box header
  yruint64 mPayload = 0;  // after the header
  yruint64 mEnd = 0;
  yruint64 PayloadSize() const { return mEnd - mPayload; }
};

// One trak box, filled piece by piece as its children turn up in file order. Zero means "not
// found" for the handler, format, time scale and positions, and Read tests for it before it uses
// them.
struct Track {
  uint32_t mHandler = 0;
  uint32_t mTimeScale = 0;
  yruint64 mDuration = 0;  // media time scale
  yruint64 mCreation = 0;  // seconds since 1904 (or 1970), 0 none
  uint32_t mFormat = 0;    // first sample description
  yrDLNAVideoCodec mVideoCodec = kDLNAVideo_Other;
  uint32_t mAudioCodec = kDLNAAudio_Other;
  uint32_t mWidth = 0, mHeight = 0;
  uint32_t mAVCProfile = 0, mAVCLevel = 0;  // from avcC
  bool mfAVCConstraintSet1 = false;
  uint32_t mSampleRate = 0, mChannels = 0, mSampleBits = 0;
  uint32_t mDescriptorBitRate = 0;  // esds average bit rate
  yruint64 mSampleCount = 0;        // from stts
  yruint64 mTimedDuration = 0;      // sum of stts durations
  bool mfTiming = false;
  // The walk keeps just the table's place. DataSize reads it later, and Read asks for that only
  // when the file has no video, so the large tables of a film are not read.
  yruint64 mSizeTable = 0;  // stsz payload, 0 none
  yruint64 mSizeTableEnd = 0;
  yruint64 mFirstChunk = 0;  // file offset of the first sample (stco/co64), 0 unknown
};

// Works in two steps: Walk and Handle go down the box tree and collect tracks in mTracks, then
// Read picks one video and one audio track and turns them into facts. Tags and the cover go
// straight into mInfo during the walk, so they are there even if Read ends with something other
// than kDovraneRead_OK.
class MP4Reader {
public:
  MP4Reader(yrMediaParserStream& aStream, yrMediaInfo& anInfo) : mReader(aStream), mInfo(anInfo) {}
  DovraneReadResult Read(DovraneAVFacts& aFacts);

private:
  bool NextBox(yruint64 aPosition, yruint64 anEnd, Box& aBox);
  void Walk(yruint64 aStart, yruint64 anEnd, uint32_t aParent, int aDepth);
  void Handle(const Box& aBox, uint32_t aParent, int aDepth);
  void ReadMovieHeader(const Box& aBox);
  void ReadMediaHeader(const Box& aBox, Track& aTrack);
  void ReadSampleDescription(const Box& aBox, Track& aTrack);
  void ReadVisualEntry(const Box& anEntry, Track& aTrack);
  void ReadAudioEntry(const Box& anEntry, Track& aTrack);
  void ReadESDescriptor(const Box& aBox, Track& aTrack);
  void ReadTiming(const Box& aBox, Track& aTrack);
  yruint64 DataSize(const Track& aTrack);
  void ReadItem(const Box& anItem);
  void ReadQuickTimeString(const Box& aBox);
  void ApplyDate(yruint64 aMacSeconds);
  // Points into mTracks, so it is valid until the next emplace_back. That holds because a trak is
  // accepted directly under moov alone: no track can be added while another one is being walked.
  Track* Current() { return mfInTrack && !mTracks.empty() ? &mTracks.back() : nullptr; }
  // On a failed read aValue keeps its old contents; the callers count on that, having set it to
  // zero or a default first.
  bool U32(yruint64 aPosition, uint32_t& aValue) {
    unsigned char b[4];
    if (!mReader.Read(aPosition, b, 4)) return false;
    aValue = Dovrane_BE32(b);
    return true;
  }

  DovraneReader mReader;
  yrMediaInfo& mInfo;
  int mBoxes = 0;
  bool mfMovie = false;
  // Set by cmov or mvex anywhere the walk under moov meets them. The walk still goes on, and Read
  // reports the result at its end.
  bool mfUnsupported = false;
  bool mfInTrack = false;
  uint32_t mMovieTimeScale = 0;
  yruint64 mMovieDuration = 0;
  std::vector<Track> mTracks;
};

// Reads the box header at aPosition and checks it against the parent's end. False means no further
// box can be read here, be it the end, a failed read, a bad size or the box cap, and the calling
// loops stop there. Example: size 24 at position 32 gives payload 40 and end 56.
bool MP4Reader::NextBox(yruint64 aPosition, yruint64 anEnd, Box& aBox) {
  // anEnd < 8 is tested first because anEnd - 8 would wrap around. Past this line at least 8 bytes
  // are left, so anEnd - aPosition below cannot wrap either.
  if (anEnd < 8 || aPosition > anEnd - 8 || ++mBoxes > kMaxBoxes) return false;
  unsigned char theHeader[16];
  if (!mReader.Read(aPosition, theHeader, 8)) return false;
  yruint64 theSize = Dovrane_BE32(theHeader);
  yruint64 theHeaderSize = 8;
  // A 32-bit size of 1 announces a 64-bit size in the 8 bytes after the type, which makes the
  // header 16 bytes long.
  if (theSize == 1) {
    if (anEnd - aPosition < 16 || !mReader.Read(aPosition + 8, theHeader + 8, 8)) return false;
    theSize = Dovrane_BE64(theHeader + 8);
    theHeaderSize = 16;
  } else if (theSize == 0) {
    theSize = anEnd - aPosition;  // runs to the end of its parent
  }
  // Compared with the room that is left, because aPosition + theSize could overflow for a huge
  // 64-bit size. A size below the header's is refused too: with it mEnd might not move past
  // aPosition, and the loops that continue from mEnd would not end.
  if (theSize < theHeaderSize || theSize > anEnd - aPosition) return false;
  aBox.mType = Dovrane_BE32(theHeader + 4);
  aBox.mStart = aPosition;
  aBox.mPayload = aPosition + theHeaderSize;
  aBox.mEnd = aPosition + theSize;
  return true;
}

// Goes through the siblings between aStart and anEnd and gives each to Handle, which calls back
// here for the containers it knows. aParent is the type of the enclosing box, 0 at the top of the
// file. Since each step jumps to mEnd, large boxes such as mdat cost one header read.
void MP4Reader::Walk(yruint64 aStart, yruint64 anEnd, uint32_t aParent, int aDepth) {
  if (aDepth > kMaxDepth) return;
  Box theBox;
  for (yruint64 thePosition = aStart; NextBox(thePosition, anEnd, theBox); thePosition = theBox.mEnd) {
    Handle(theBox, aParent, aDepth);
    if (aParent == 0 && mfMovie) return;  // the movie header is all we need
  }
}

// Decides by type and parent together, so a known type in an unexpected place is passed over.
// Boxes that match no branch are skipped by their size.
void MP4Reader::Handle(const Box& aBox, uint32_t aParent, int aDepth) {
  static constexpr uint32_t kMoov = FourCC("moov"), kTrak = FourCC("trak"), kMdia = FourCC("mdia"),
                            kMinf = FourCC("minf"), kStbl = FourCC("stbl"), kUdta = FourCC("udta"),
                            kMeta = FourCC("meta"), kIlst = FourCC("ilst");
  uint32_t theType = aBox.mType;
  if (aParent == 0) {
    if (theType == kMoov) {
      // Set before going down, so even an empty moov ends the top-level walk. Read then finds no
      // track and answers kDovraneRead_NotMine.
      mfMovie = true;
      Walk(aBox.mPayload, aBox.mEnd, kMoov, aDepth + 1);
    }
    return;
  }
  // Below ilst each child is an item whose type is a tag name, so this comes before the type tests
  // and no item is taken for a structural box.
  if (aParent == kIlst) {
    ReadItem(aBox);
    return;
  }
  if (theType == FourCC("cmov") || theType == FourCC("mvex")) {
    mfUnsupported = true;
  } else if (theType == FourCC("mvhd") && aParent == kMoov) {
    ReadMovieHeader(aBox);
  } else if (theType == kTrak && aParent == kMoov) {
    // Tracks past the cap are skipped whole. Returning before mfInTrack is set also keeps their
    // boxes from being written into the last accepted track.
    if (mTracks.size() >= kMaxTracks) return;
    mTracks.emplace_back();
    mfInTrack = true;
    Walk(aBox.mPayload, aBox.mEnd, kTrak, aDepth + 1);
    mfInTrack = false;
  } else if ((theType == kMdia && aParent == kTrak) || (theType == kMinf && aParent == kMdia) ||
             (theType == kStbl && aParent == kMinf)) {
    Walk(aBox.mPayload, aBox.mEnd, theType, aDepth + 1);
  } else if (Current() != nullptr && aParent == kMdia && theType == FourCC("mdhd")) {
    ReadMediaHeader(aBox, *Current());
  } else if (Current() != nullptr && aParent == kMdia && theType == FourCC("hdlr")) {
    // The handler type follows 4 bytes of version and flags and 4 more bytes. If the read fails
    // mHandler stays 0, and Read will not pick the track.
    U32(aBox.mPayload + 8, Current()->mHandler);
  } else if (Current() != nullptr && aParent == kStbl) {
    if (theType == FourCC("stsd")) ReadSampleDescription(aBox, *Current());
    else if (theType == FourCC("stts")) ReadTiming(aBox, *Current());
    else if (theType == FourCC("stsz")) {
      Current()->mSizeTable = aBox.mPayload;
      Current()->mSizeTableEnd = aBox.mEnd;
    } else if (theType == FourCC("stco") || theType == FourCC("co64")) {
      // Version and flags, the entry count, then the first chunk offset: 12 bytes with 32-bit
      // offsets, 16 with the 64-bit ones of co64. An empty table leaves mFirstChunk at 0, which
      // Read takes as unknown.
      unsigned char b[16];
      bool fWide = theType == FourCC("co64");
      if (aBox.PayloadSize() >= (fWide ? 16u : 12u) && mReader.Read(aBox.mPayload, b, fWide ? 16 : 12) && Dovrane_BE32(b + 4) != 0)
        Current()->mFirstChunk = fWide ? Dovrane_BE64(b + 8) : Dovrane_BE32(b + 8);
    }
  } else if (theType == kUdta && aParent == kMoov) {
    // User data is followed below moov but not below trak, so a track's own strings do not end up
    // as tags of the file.
    Walk(aBox.mPayload, aBox.mEnd, kUdta, aDepth + 1);
  } else if (theType == kMeta && (aParent == kUdta || aParent == kMoov)) {
    // iTunes writes meta as a full box (4 bytes of version and flags), QuickTime without them: the
    // first child tells which.
    unsigned char theProbe[12];
    // With version and flags in front, the child's type would stand at byte 8 of the probe;
    // without them, at byte 4. Finding "hdlr" at byte 4 with a plausible size before it therefore
    // means the children start at once. Otherwise, also when the probe cannot be read, 4 bytes are
    // skipped.
    yruint64 theChildren = aBox.mPayload + 4;
    if (mReader.Read(aBox.mPayload, theProbe, sizeof(theProbe)) && memcmp(theProbe + 4, "hdlr", 4) == 0 &&
        Dovrane_BE32(theProbe) >= 8)
      theChildren = aBox.mPayload;
    // A meta box of fewer than 4 bytes would put the start of its children behind its end.
    if (theChildren <= aBox.mEnd) Walk(theChildren, aBox.mEnd, kMeta, aDepth + 1);
  } else if (theType == kIlst && aParent == kMeta) {
    Walk(aBox.mPayload, aBox.mEnd, kIlst, aDepth + 1);
  } else if (aParent == kUdta && (theType >> 24) == 0xA9) {
    ReadQuickTimeString(aBox);
  }
}

// Takes seconds since 1904, but a value below the offset is used as seconds since 1970 already.
// Example: 3786912000 is above 2082844800 and becomes 1704067200. Zero means no date and applies
// nothing.
void MP4Reader::ApplyDate(yruint64 aSeconds) {
  if (aSeconds == 0) return;
  if (aSeconds >= kMacEpochOffset) aSeconds -= kMacEpochOffset;
  if (aSeconds > 253402300799ULL) return;  // past year 9999: not a date
  yrMediaTags_Apply(mInfo, "creation_time", Dovrane_UTCText(static_cast<int64_t>(aSeconds)).c_str());
}

// The version byte is read alone first because it sets the layout. Version 0 has 32-bit times,
// with the time scale at 12 and the duration at 16 (20 bytes); version 1 has 64-bit times, which
// moves them to 20 and 24 (32 bytes).
void MP4Reader::ReadMovieHeader(const Box& aBox) {
  unsigned char b[32];
  if (aBox.PayloadSize() < 20 || !mReader.Read(aBox.mPayload, b, 1)) return;
  yruint64 theCreation;
  if (b[0] == 1) {
    if (aBox.PayloadSize() < 32 || !mReader.Read(aBox.mPayload, b, 32)) return;
    theCreation = Dovrane_BE64(b + 4);
    mMovieTimeScale = Dovrane_BE32(b + 20);
    mMovieDuration = Dovrane_BE64(b + 24);
  } else {
    if (!mReader.Read(aBox.mPayload, b, 20)) return;
    theCreation = Dovrane_BE32(b + 4);
    mMovieTimeScale = Dovrane_BE32(b + 12);
    mMovieDuration = Dovrane_BE32(b + 16);
    // All ones stands for an unknown duration. As 0 it sends Read to the longest track instead of
    // giving a movie of 2^32 - 1 ticks.
    if (mMovieDuration == 0xFFFFFFFFu) mMovieDuration = 0;
  }
  ApplyDate(theCreation);
}

// Same layout as the movie header up to the duration, but in the track's own time scale. The
// creation date is just stored: Read applies the one of the chosen audio track after the walk.
void MP4Reader::ReadMediaHeader(const Box& aBox, Track& aTrack) {
  unsigned char b[32];
  if (aBox.PayloadSize() < 20 || !mReader.Read(aBox.mPayload, b, 1)) return;
  if (b[0] == 1) {
    if (aBox.PayloadSize() < 32 || !mReader.Read(aBox.mPayload, b, 32)) return;
    aTrack.mCreation = Dovrane_BE64(b + 4);
    aTrack.mTimeScale = Dovrane_BE32(b + 20);
    aTrack.mDuration = Dovrane_BE64(b + 24);
  } else {
    if (!mReader.Read(aBox.mPayload, b, 20)) return;
    aTrack.mCreation = Dovrane_BE32(b + 4);
    aTrack.mTimeScale = Dovrane_BE32(b + 12);
    aTrack.mDuration = Dovrane_BE32(b + 16);
    if (aTrack.mDuration == 0xFFFFFFFFu) aTrack.mDuration = 0;
  }
}

struct CodecRow {
  const char* mFormat;
  bool mfVideo;
  uint32_t mCodec;  // yrDLNAVideoCodec or a yrDLNAAudioCodec bit
  uint32_t mBits;   // bits per sample the format implies (PCM), 0 from the entry
};

// Sits in the top bit beside the codec value in Track::mAudioCodec, and Read masks it off before
// the codec goes into the facts. Compare a track's codec with that in mind.
constexpr uint32_t kLossless = 1u << 31;  // not a DLNA codec: marks ALAC and FLAC, whose bits are kept

// Matched on all four characters, spaces and case included. A format without a row still gets its
// track read, with the codec left at Other.
constexpr CodecRow kCodecs[] = {
    {"avc1", true, kDLNAVideo_H264, 0},     {"avc3", true, kDLNAVideo_H264, 0},
    {"mp4v", true, kDLNAVideo_MPEG4P2, 0},  {"m2v1", true, kDLNAVideo_MPEG2, 0},
    {"mp2v", true, kDLNAVideo_MPEG2, 0},    {"hdv2", true, kDLNAVideo_MPEG2, 0},
    {"xdv2", true, kDLNAVideo_MPEG2, 0},    {"mx5p", true, kDLNAVideo_MPEG2, 0},
    {"mx5n", true, kDLNAVideo_MPEG2, 0},    {"m1v1", true, kDLNAVideo_MPEG1, 0},
    {"mp1v", true, kDLNAVideo_MPEG1, 0},    {"mp4a", false, kDLNAAudio_AAC, 0},
    {".mp3", false, kDLNAAudio_MPEG, 0},    {"ac-3", false, kDLNAAudio_AC3, 0},
    {"sac3", false, kDLNAAudio_AC3, 0},     {"sowt", false, kDLNAAudio_LPCM, 16},
    {"twos", false, kDLNAAudio_LPCM, 16},   {"lpcm", false, kDLNAAudio_LPCM, 0},
    {"in24", false, kDLNAAudio_LPCM, 24},   {"in32", false, kDLNAAudio_LPCM, 32},
    {"fl32", false, kDLNAAudio_LPCM, 32},   {"fl64", false, kDLNAAudio_LPCM, 64},
    {"raw ", false, kDLNAAudio_LPCM, 8},    {"NONE", false, kDLNAAudio_LPCM, 0},
    {"ulaw", false, kDLNAAudio_LPCM, 8},    {"alaw", false, kDLNAAudio_LPCM, 8},
    {"alac", false, kDLNAAudio_Other | kLossless, 0}, {"fLaC", false, kDLNAAudio_Other | kLossless, 0},
};

// Takes codec and format details from the first entry. If there is none, mFormat stays 0 and Read
// passes over the track.
void MP4Reader::ReadSampleDescription(const Box& aBox, Track& aTrack) {
  uint32_t theCount = 0;
  if (aBox.PayloadSize() < 8 || !U32(aBox.mPayload + 4, theCount) || theCount == 0) return;
  Box theEntry;
  if (!NextBox(aBox.mPayload + 8, aBox.mEnd, theEntry)) return;  // the first entry describes the track
  aTrack.mFormat = theEntry.mType;
  const CodecRow* theRow = nullptr;
  for (const CodecRow& theCandidate : kCodecs)
    if (FourCC(theCandidate.mFormat) == theEntry.mType) theRow = &theCandidate;
  uint32_t theHandler = aTrack.mHandler;
  // The handler decides the kind when hdlr has been read. If stsd comes first the handler is still
  // 0, and the codec row decides instead, so "avc1" is read as a visual entry and "mp4a" as an
  // audio one.
  bool fVideo = theHandler == FourCC("vide") || (theHandler == 0 && theRow != nullptr && theRow->mfVideo);
  bool fAudio = theHandler == FourCC("soun") || (theHandler == 0 && theRow != nullptr && !theRow->mfVideo);
  if (fVideo) {
    aTrack.mVideoCodec = theRow != nullptr && theRow->mfVideo ? static_cast<yrDLNAVideoCodec>(theRow->mCodec) : kDLNAVideo_Other;
    ReadVisualEntry(theEntry, aTrack);
  } else if (fAudio) {
    aTrack.mAudioCodec = theRow != nullptr && !theRow->mfVideo ? theRow->mCodec : kDLNAAudio_Other;
    ReadAudioEntry(theEntry, aTrack);
    // Must follow ReadAudioEntry, which stores the entry's own figure. For "in24" the 24 from the
    // table replaces whatever the entry says.
    if (theRow != nullptr && theRow->mBits != 0) aTrack.mSampleBits = theRow->mBits;
  }
}

void MP4Reader::ReadVisualEntry(const Box& anEntry, Track& aTrack) {
  unsigned char b[4];
  // A visual entry has 78 fixed bytes, with width and height as 16-bit values at 24 and 26. Its
  // child boxes (avcC, esds) start right after them.
  if (anEntry.PayloadSize() < 78 || !mReader.Read(anEntry.mPayload + 24, b, 4)) return;
  aTrack.mWidth = Dovrane_BE16(b);
  aTrack.mHeight = Dovrane_BE16(b + 2);
  Box theChild;
  for (yruint64 p = anEntry.mPayload + 78; NextBox(p, anEntry.mEnd, theChild); p = theChild.mEnd) {
    if (theChild.mType == FourCC("esds")) ReadESDescriptor(theChild, aTrack);
    // avcC: version, profile_idc, constraint flags, level_idc.
    unsigned char theConfig[4];
    if (theChild.mType == FourCC("avcC") && theChild.PayloadSize() >= 4 && mReader.Read(theChild.mPayload, theConfig, 4) &&
        theConfig[0] == 1) {
      // Example: config bytes 01 42 E0 1E give profile 66, constraint set 1 true (E0 & 40 is not
      // zero) and level 30.
      aTrack.mAVCProfile = theConfig[1];
      aTrack.mfAVCConstraintSet1 = (theConfig[2] & 0x40) != 0;
      aTrack.mAVCLevel = theConfig[3];
    }
  }
}

// Reads the fixed part of a sound entry, then the child boxes that know better. The values set
// first are defaults: ReadESDescriptor and the dac3 branch overwrite them when the stream's
// configuration says otherwise.
void MP4Reader::ReadAudioEntry(const Box& anEntry, Track& aTrack) {
  unsigned char b[64];
  if (anEntry.PayloadSize() < 28 || !mReader.Read(anEntry.mPayload, b, 28)) return;
  unsigned theVersion = Dovrane_BE16(b + 8);
  yruint64 theChildren = anEntry.mPayload + 28;
  aTrack.mChannels = Dovrane_BE16(b + 16);
  aTrack.mSampleBits = Dovrane_BE16(b + 18);
  // The rate is 16.16 fixed point, so the upper half is whole hertz: 0xAC440000 >> 16 is 44100.
  aTrack.mSampleRate = Dovrane_BE32(b + 24) >> 16;
  if (theVersion == 1) {
    // A version 1 entry carries four more 32-bit fields before its child boxes. Without the skip
    // they would be read as a box header.
    theChildren += 16;
  } else if (theVersion == 2) {
    // Version 2 keeps its real values in a longer fixed part of 64 bytes: the rate as a double at
    // 32, channels at 40 and bits at 48. The fields read above are placeholders in this version,
    // hence the second read.
    if (anEntry.PayloadSize() < 64 || !mReader.Read(anEntry.mPayload, b, 64)) return;
    uint64_t theBits = Dovrane_BE64(b + 32);
    double theRate;
    memcpy(&theRate, &theBits, sizeof(theRate));
    // The test also fails for NaN, and it keeps the cast within 32 bits, since converting a double
    // that does not fit is undefined.
    aTrack.mSampleRate = theRate > 0 && theRate < 4294967295.0 ? static_cast<uint32_t>(theRate) : 0;
    aTrack.mChannels = Dovrane_BE32(b + 40);
    aTrack.mSampleBits = Dovrane_BE32(b + 48);
    theChildren = anEntry.mPayload + 64;
  }
  if (theChildren > anEntry.mEnd) return;
  // esds sits in the entry, or (QuickTime) inside a wave box.
  Box theChild;
  for (yruint64 p = theChildren; NextBox(p, anEntry.mEnd, theChild); p = theChild.mEnd) {
    if (theChild.mType == FourCC("esds")) {
      ReadESDescriptor(theChild, aTrack);
    } else if (theChild.mType == FourCC("dac3")) {
      // AC-3 specific box: fscod(2) bsid(5) bsmod(3) acmod(3) lfeon(1): the real channel count.
      static constexpr uint32_t kModeChannels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
      unsigned char b[3];
      // The channel mode is in bits 5 to 3 of the second byte and the LFE flag in bit 2. Example:
      // 0x3C gives mode 7, five channels, plus 1 for the LFE, so 6.
      if (theChild.PayloadSize() >= 3 && mReader.Read(theChild.mPayload, b, 3))
        aTrack.mChannels = kModeChannels[(b[1] >> 3) & 7] + ((b[1] >> 2) & 1);
    } else if (theChild.mType == FourCC("wave")) {
      Box theInner;
      // Goes one level into wave and looks for esds alone; other boxes in it are passed over.
      for (yruint64 q = theChild.mPayload; NextBox(q, theChild.mEnd, theInner); q = theInner.mEnd)
        if (theInner.mType == FourCC("esds")) ReadESDescriptor(theInner, aTrack);
    }
  }
}

// The MPEG-4 elementary stream descriptor: object type, average bit rate and, for AAC, the audio
// specific config (which states the real sample rate and channel count).
void MP4Reader::ReadESDescriptor(const Box& aBox, Track& aTrack) {
  // At most 256 bytes are read, and each index below is checked against theLength. Any early
  // return keeps what was set so far, so a cut-off descriptor leaves the sample entry's values in
  // place.
  unsigned char b[256];
  yruint64 theLength64 = aBox.PayloadSize();
  if (theLength64 < 4) return;
  size_t theLength = theLength64 < sizeof(b) ? static_cast<size_t>(theLength64) : sizeof(b);
  if (!mReader.Read(aBox.mPayload, b, theLength)) return;
  size_t i = 4;  // version and flags
  // Descriptor: tag, then a length of 1-4 bytes (7 bits each).
  auto theDescriptor = [&](unsigned aTag, size_t& aBodyLength) {
    if (i >= theLength || b[i] != aTag) return false;
    ++i;
    size_t theValue = 0;
    for (int k = 0; k < 4; ++k) {
      if (i >= theLength) return false;
      unsigned char c = b[i++];
      theValue = (theValue << 7) | (c & 0x7F);
      if ((c & 0x80) == 0) break;
    }
    aBodyLength = theValue;
    return true;
  };
  size_t theBody = 0;
  // The body starts with a 2-byte stream id and a flag byte. The flags announce optional fields
  // that have to be stepped over to reach the next descriptor: 2 bytes for 0x80, a counted string
  // for 0x40 and 2 bytes for 0x20.
  if (!theDescriptor(0x03, theBody) || i + 3 > theLength) return;
  unsigned theFlags = b[i + 2];
  i += 3;
  if (theFlags & 0x80) i += 2;
  if (theFlags & 0x40) {
    if (i >= theLength) return;
    i += 1 + b[i];
  }
  if (theFlags & 0x20) i += 2;
  // The decoder configuration has 13 fixed bytes: the object type at 0, stream type and buffer
  // size, the maximum bit rate at 5 and the average at 9. The optional specific config follows
  // them.
  if (!theDescriptor(0x04, theBody) || i + 13 > theLength) return;
  unsigned theObjectType = b[i];
  uint32_t theAverage = Dovrane_BE32(b + i + 9);
  if (theAverage != 0 && theAverage < 0x7FFFFFFFu) aTrack.mDescriptorBitRate = theAverage;
  size_t theConfigStart = i + 13;
  struct ObjectRow { unsigned mFirst, mLast; bool mfVideo; uint32_t mCodec; };
  static constexpr ObjectRow kObjects[] = {
      {0x20, 0x20, true, kDLNAVideo_MPEG4P2}, {0x21, 0x21, true, kDLNAVideo_H264},
      {0x60, 0x65, true, kDLNAVideo_MPEG2},   {0x6A, 0x6A, true, kDLNAVideo_MPEG1},
      {0x40, 0x40, false, kDLNAAudio_AAC},    {0x66, 0x68, false, kDLNAAudio_AAC},
      {0x69, 0x69, false, kDLNAAudio_MPEG},   {0x6B, 0x6B, false, kDLNAAudio_MPEG},
      {0xA5, 0xA5, false, kDLNAAudio_AC3},
  };
  // ReadVisualEntry stores the width before it looks at the children, so a video track is
  // recognised here even if its handler has not been read yet.
  bool fVideoTrack = aTrack.mWidth != 0 || aTrack.mHandler == FourCC("vide");
  for (const ObjectRow& theRow : kObjects) {
    // A row has to be of the track's own kind, so a wrong object type cannot put a video codec on
    // a sound track. With no match the codec from the sample entry stays.
    if (theObjectType < theRow.mFirst || theObjectType > theRow.mLast || theRow.mfVideo != fVideoTrack) continue;
    if (theRow.mfVideo) aTrack.mVideoCodec = static_cast<yrDLNAVideoCodec>(theRow.mCodec);
    else aTrack.mAudioCodec = theRow.mCodec;
  }
  i = theConfigStart;
  // The config below is in AAC's format. An "mp4a" entry whose object type turned out to be MPEG
  // audio (0x6B) or AC-3 (0xA5) stops here, with the rate and channels of its entry.
  if (fVideoTrack || aTrack.mAudioCodec != kDLNAAudio_AAC || !theDescriptor(0x05, theBody) || theBody < 2) return;
  // Audio specific config, read bit by bit.
  size_t theEnd = i + theBody < theLength ? i + theBody : theLength;
  size_t theBit = i * 8;
  // Takes aCount bits, highest first, and moves theBit along. It fails at theEnd, which is the end
  // of the config or of the buffer, whichever comes first.
  auto theBits = [&](unsigned aCount, uint32_t& aValue) {
    aValue = 0;
    for (unsigned k = 0; k < aCount; ++k, ++theBit) {
      if (theBit / 8 >= theEnd) return false;
      aValue = (aValue << 1) | ((b[theBit / 8] >> (7 - theBit % 8)) & 1);
    }
    return true;
  };
  static constexpr uint32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                          22050, 16000, 12000, 11025, 8000,  7350};
  static constexpr uint32_t kChannels[8] = {0, 1, 2, 3, 4, 5, 6, 8};
  // Index 15 means the rate follows as a 24-bit number. Indexes 13 and 14 have no rate and give 0,
  // which leaves the entry's rate unchanged further down.
  auto theRate = [&](uint32_t& aRate) {
    uint32_t theIndex;
    if (!theBits(4, theIndex)) return false;
    if (theIndex == 15) return theBits(24, aRate);
    aRate = theIndex < 13 ? kRates[theIndex] : 0;
    return true;
  };
  // Example: the config 12 10 is 00010 0100 0010 in bits, so type 2, rate index 4 (44100) and
  // channel configuration 2.
  uint32_t theType, theSampleRate, theChannelConfig, theExtensionRate = 0;
  if (!theBits(5, theType)) return;
  // Type 31 is an escape: the real type is 32 plus the next 6 bits.
  if (theType == 31) {
    uint32_t theMore;
    if (!theBits(6, theMore)) return;
    theType = 32 + theMore;
  }
  if (!theRate(theSampleRate) || !theBits(4, theChannelConfig)) return;
  if (theType == 5 || theType == 29) theRate(theExtensionRate);  // explicit SBR: the output rate
  uint32_t theRateOut = theExtensionRate != 0 ? theExtensionRate : theSampleRate;
  if (theRateOut != 0) aTrack.mSampleRate = theRateOut;
  // Configuration 7 means 8 channels, hence the table. Configuration 0 names no count, so the one
  // from the sample entry is kept.
  if (theChannelConfig < 8 && kChannels[theChannelConfig] != 0) aTrack.mChannels = kChannels[theChannelConfig];
}

// Sums up the run-length pairs (sample count, duration of each). The results are stored after the
// last entry, so mfTiming is true only for a table that was read to its end.
void MP4Reader::ReadTiming(const Box& aBox, Track& aTrack) {
  uint32_t theEntries = 0;
  if (aBox.PayloadSize() < 8 || !U32(aBox.mPayload + 4, theEntries)) return;
  // The entry count comes from the file, so it is cut to the pairs of 8 bytes that fit into the
  // box.
  yruint64 theAvailable = (aBox.PayloadSize() - 8) / 8;
  yruint64 theCount = theEntries < theAvailable ? theEntries : theAvailable;
  if (theCount > kMaxTableEntries) return;
  unsigned char theChunk[kTableChunk];
  yruint64 theSamples = 0, theDuration = 0;
  for (yruint64 k = 0; k < theCount;) {
    size_t theBatch = static_cast<size_t>(theCount - k < kTableChunk / 8 ? theCount - k : kTableChunk / 8);
    if (!mReader.Read(aBox.mPayload + 8 + k * 8, theChunk, theBatch * 8)) return;
    for (size_t e = 0; e < theBatch; ++e) {
      yruint64 theSampleCount = Dovrane_BE32(theChunk + e * 8);
      yruint64 theDelta = Dovrane_BE32(theChunk + e * 8 + 4);
      // Checks the addition before it is made. The product of two 32-bit values fits into 64 bits;
      // the running sum is what could overflow.
      if (theDelta != 0 && theSampleCount > (UINT64_MAX - theDuration) / theDelta) return;  // nonsense timing
      theSamples += theSampleCount;
      theDuration += theSampleCount * theDelta;
    }
    k += theBatch;
  }
  aTrack.mSampleCount = theSamples;
  aTrack.mTimedDuration = theDuration;
  aTrack.mfTiming = true;
}

// Bytes of all samples of a track (stsz); 0 when unknown.
yruint64 MP4Reader::DataSize(const Track& aTrack) {
  // The table starts with 12 bytes: version and flags, a common sample size and the sample count.
  // A common size other than zero means no list follows, and the total is a plain product.
  if (aTrack.mSizeTable == 0 || aTrack.mSizeTableEnd - aTrack.mSizeTable < 12) return 0;
  unsigned char b[12];
  if (!mReader.Read(aTrack.mSizeTable, b, 12)) return 0;
  yruint64 theUniform = Dovrane_BE32(b + 4);
  yruint64 theCount = Dovrane_BE32(b + 8);
  if (theUniform != 0) return theUniform * theCount;
  yruint64 theAvailable = (aTrack.mSizeTableEnd - aTrack.mSizeTable - 12) / 4;
  // A count the box cannot hold gives 0 rather than a partial sum, which would make the bit rate
  // too low. Read then falls back to the descriptor's average.
  if (theCount > theAvailable || theCount > kMaxTableEntries) return 0;
  unsigned char theChunk[kTableChunk];
  yruint64 theTotal = 0;
  for (yruint64 k = 0; k < theCount;) {
    size_t theBatch = static_cast<size_t>(theCount - k < kTableChunk / 4 ? theCount - k : kTableChunk / 4);
    if (!mReader.Read(aTrack.mSizeTable + 12 + k * 4, theChunk, theBatch * 4)) return 0;
    for (size_t e = 0; e < theBatch; ++e) theTotal += Dovrane_BE32(theChunk + e * 4);
    k += theBatch;
  }
  return theTotal;
}

struct ItemRow {
  const char* mType;
  const char* mTag;  // name for yrMediaTags_Apply
};

// Serves both ReadItem and ReadQuickTimeString. Some literals are split after \xA9 because a hex
// escape takes in all hex digits that follow: the A of "ART", the a of "alb" or the d of "day"
// would become part of it.
constexpr ItemRow kItems[] = {
    {"\xA9nam", "title"}, {"\xA9" "ART", "artist"}, {"aART", "album_artist"}, {"\xA9" "alb", "album"},
    {"\xA9gen", "genre"}, {"\xA9" "day", "date"},   {"trkn", "track"},        {"disk", "disc"},
    {"gnre", "genre"},
};

// One ilst item: its first data box holds the value (4 bytes of type, 4 of locale, then the value).
void MP4Reader::ReadItem(const Box& anItem) {
  Box theData;
  if (!NextBox(anItem.mPayload, anItem.mEnd, theData) || theData.mType != FourCC("data") || theData.PayloadSize() < 8)
    return;
  uint32_t theKind = 0;
  if (!U32(theData.mPayload, theKind)) return;
  // The lower three bytes are the value's type. The top byte is dropped so that it cannot disturb
  // the comparisons below.
  theKind &= 0xFFFFFF;
  yruint64 theValue = theData.mPayload + 8;
  yruint64 theLength = theData.mEnd - theValue;
  if (anItem.mType == FourCC("covr")) {
    // The first picture wins. Just its place and length are handed on; the image itself is not
    // read here.
    if (theLength == 0 || mInfo.HasEmbeddedPicture()) return;
    const char* theMime = theKind == 14 ? "image/png" : (theKind == 27 ? "image/bmp" : "image/jpeg");
    mInfo.SetEmbeddedPicture(theMime, theValue, theLength);
    return;
  }
  const ItemRow* theRow = nullptr;
  for (const ItemRow& theCandidate : kItems)
    if (FourCC(theCandidate.mType) == anItem.mType) theRow = &theCandidate;
  if (theRow == nullptr) return;
  std::string theText;
  if (anItem.mType == FourCC("trkn") || anItem.mType == FourCC("disk")) {
    // Two bytes of padding, the number, then for most files the total, which is not used. Example:
    // 00 00 00 03 00 0C gives "3". Zero means no number was set.
    unsigned char b[4];
    if (theLength < 4 || !mReader.Read(theValue, b, 4)) return;
    unsigned theNumber = Dovrane_BE16(b + 2);
    if (theNumber == 0) return;
    theText = std::to_string(theNumber);
  } else if (anItem.mType == FourCC("gnre")) {
    unsigned char b[2];
    if (theLength < 2 || !mReader.Read(theValue, b, 2)) return;
    unsigned theNumber = Dovrane_BE16(b);
    // The stored number is the ID3 genre plus one, so 18 asks for genre 17, and 0 stands for none.
    const char* theGenre = theNumber > 0 ? yrMediaTags_ID3Genre(theNumber - 1) : nullptr;
    if (theGenre == nullptr) return;
    theText = theGenre;
  } else {
    std::string theRaw;
    if (!mReader.ReadText(theValue, theLength, kMaxText, theRaw)) return;
    // Kind 2 is UTF-16, whose bytes include zeros, so it is converted at full length. Other kinds
    // are taken as UTF-8 and end at the first zero byte.
    if (theKind == 2)
      theText = yrMediaTags_UTF16ToUTF8(reinterpret_cast<const unsigned char*>(theRaw.data()), theRaw.size(), false);
    else
      theText = yrMediaTags_MakeValidUTF8(theRaw.data(), strnlen(theRaw.data(), theRaw.size()));
  }
  yrMediaTags_Apply(mInfo, theRow->mTag, theText.c_str());
}

// QuickTime user data string: 2 bytes of length, 2 of language, then the text.
void MP4Reader::ReadQuickTimeString(const Box& aBox) {
  const ItemRow* theRow = nullptr;
  for (const ItemRow& theCandidate : kItems)
    if (FourCC(theCandidate.mType) == aBox.mType && (aBox.mType >> 24) == 0xA9) theRow = &theCandidate;
  unsigned char b[4];
  if (theRow == nullptr || aBox.PayloadSize() < 4 || !mReader.Read(aBox.mPayload, b, 4)) return;
  yruint64 theLength = Dovrane_BE16(b);
  // A length beyond the box drops the string. Just the first string of a box is used, whatever its
  // language.
  if (theLength > aBox.PayloadSize() - 4) return;
  std::string theRaw;
  if (!mReader.ReadText(aBox.mPayload + 4, theLength, kMaxText, theRaw)) return;
  yrMediaTags_Apply(mInfo, theRow->mTag, yrMediaTags_MakeValidUTF8(theRaw.data(), strnlen(theRaw.data(), theRaw.size())).c_str());
}

DovraneReadResult MP4Reader::Read(DovraneAVFacts& aFacts) {
  Walk(0, mReader.GetSize(), 0, 0);
  // Comes before the track search: a compressed header shows no tracks, so the file would
  // otherwise be reported as kDovraneRead_NotMine.
  if (mfUnsupported) return kDovraneRead_Unsupported;
  if (!mfMovie) return kDovraneRead_NotMine;
  const Track* theVideo = nullptr;
  const Track* theAudio = nullptr;
  // Takes the first track of each kind that has both a handler and a sample description. Later
  // ones, such as a second language, do not reach the facts.
  for (const Track& theTrack : mTracks) {
    if (theTrack.mHandler == FourCC("vide") && theVideo == nullptr && theTrack.mFormat != 0) theVideo = &theTrack;
    else if (theTrack.mHandler == FourCC("soun") && theAudio == nullptr && theTrack.mFormat != 0) theAudio = &theTrack;
  }
  if (theVideo == nullptr && theAudio == nullptr) return kDovraneRead_NotMine;

  // The movie's duration, else the longest track's.
  if (mMovieTimeScale != 0 && mMovieDuration != 0) {
    aFacts.mSeconds = static_cast<double>(mMovieDuration) / mMovieTimeScale;
  } else {
    for (const Track& theTrack : mTracks) {
      if (theTrack.mTimeScale == 0) continue;
      double theSeconds = static_cast<double>(theTrack.mDuration) / theTrack.mTimeScale;
      if (theSeconds > aFacts.mSeconds) aFacts.mSeconds = theSeconds;
    }
  }
  if (theVideo != nullptr) {
    aFacts.mfVideo = true;
    aFacts.mVideoCodec = theVideo->mVideoCodec;
    aFacts.mWidth = theVideo->mWidth;
    aFacts.mHeight = theVideo->mHeight;
    aFacts.mAVCProfile = theVideo->mAVCProfile;
    aFacts.mfAVCConstraintSet1 = theVideo->mfAVCConstraintSet1;
    aFacts.mAVCLevel = theVideo->mAVCLevel;
    if (theVideo->mfTiming && theVideo->mTimedDuration != 0 && theVideo->mTimeScale != 0) {
      // Samples per second over the whole track, so a variable rate comes out as its average.
      // Example: 300 samples of 1001 ticks at time scale 30000 give 29.97, stored as 29970. The
      // limit of 4000000 keeps the value times 1000 within 32 bits.
      double theRate = static_cast<double>(theVideo->mSampleCount) * theVideo->mTimeScale / theVideo->mTimedDuration;
      if (theRate > 0 && theRate < 4000000.0) aFacts.mFrameRateMilli = static_cast<uint32_t>(theRate * 1000.0 + 0.5);
    }
  }
  if (theAudio != nullptr) {
    aFacts.mfAudio = true;
    aFacts.mAudioCodec = theAudio->mAudioCodec & ~kLossless;
    aFacts.mSampleRate = theAudio->mSampleRate;
    aFacts.mChannels = theAudio->mChannels;
    // MPEG audio carries no configuration in the header (the entry says 2 channels whatever the
    // stream has): the first frame header tells.
    unsigned char theFrame[4];
    // The file's bytes are read at the first chunk, and the 11 sync bits make sure a frame starts
    // there. The top two bits of the fourth byte are the channel mode: 0xC4 gives 3, mono; 0x44
    // gives 1, two channels.
    if (aFacts.mAudioCodec == kDLNAAudio_MPEG && theAudio->mFirstChunk != 0 && mReader.Read(theAudio->mFirstChunk, theFrame, 4) &&
        theFrame[0] == 0xFF && (theFrame[1] & 0xE0) == 0xE0)
      aFacts.mChannels = (theFrame[3] >> 6) == 3 ? 1 : 2;
    if (aFacts.mAudioCodec == kDLNAAudio_LPCM || (theAudio->mAudioCodec & kLossless) != 0)
      aFacts.mBitsPerSample = theAudio->mSampleBits;
    // The audio bit rate only matters to the profile of a file without video: the sample sizes give
    // it exactly, the descriptor's average is the fall-back.
    yruint64 theDuration = theAudio->mDuration;
    // Uses the shorter of the media header's duration and the sum of the sample durations, or the
    // sum alone when the header has none.
    if (theAudio->mfTiming && theAudio->mTimedDuration != 0 && (theDuration == 0 || theAudio->mTimedDuration < theDuration))
      theDuration = theAudio->mTimedDuration;
    yruint64 theBytes = theVideo == nullptr ? DataSize(*theAudio) : 0;
    if (theBytes != 0 && theDuration != 0 && theAudio->mTimeScale != 0) {
      // Example: 4000000 bytes over 11025000 ticks at time scale 44100 (250 seconds) give 128000
      // bits per second.
      double theRate = static_cast<double>(theBytes) * 8.0 * theAudio->mTimeScale / static_cast<double>(theDuration);
      if (theRate >= 1 && theRate < 4294967295.0) aFacts.mAudioBitRate = static_cast<uint32_t>(theRate);
    }
    if (aFacts.mAudioBitRate == 0) aFacts.mAudioBitRate = theAudio->mDescriptorBitRate;
    ApplyDate(theAudio->mCreation);  // a track date only fills a missing one
  }
  return kDovraneRead_OK;
}

}  // namespace

// Entry point for this format. The facts are passed on only after kDovraneRead_OK; with any other
// result they are dropped and the result goes back to the caller.
DovraneReadResult Dovrane_ReadMP4(yrMediaParser& aParser, yrMediaParserStream& aStream, yrMediaInfo& anInfo) {
  DovraneAVFacts theFacts;
  MP4Reader theReader(aStream, anInfo);
  DovraneReadResult theResult = theReader.Read(theFacts);
  if (theResult == kDovraneRead_OK) Dovrane_FinishAV(aParser, aStream, kDovraneAV_MP4, kDovraneTimestamps_None, theFacts, anInfo);
  return theResult;
}
