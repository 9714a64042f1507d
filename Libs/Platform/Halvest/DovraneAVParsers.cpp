// Containers and streams: MP4 and Matroska are read in-house (DovraneMP4Reader, DovraneMatroskaReader);
// the others go through FFmpeg. Each parser checks the magic bytes itself, then FFmpeg opens the
// demuxer it names (no probing). Stream-info decoding runs only for formats whose headers do not carry
// the stream facts (MPEG PS, TS and elementary streams, raw AC3/AAC/DTS), with small limits.
#include <string.h>

#include <memory>
#include <string>

#include "DovraneAV.h"
#include "DovraneBytes.h"
#include "DovraneParsers.h"
#include "yrDLNAProfiles.h"
#include "yrFFmpeg.h"
#include "yrLog.h"
#include "yrMediaTags.h"

namespace {

constexpr int kLogModule = 60;
// FFmpeg reads the stream through a buffer of this size, which Demuxer::Open allocates.
constexpr int kIOBufferSize = 32 * 1024;
// This and kAnalyzeDuration bound how much data avformat_find_stream_info may read and decode.
// Raising them slows down the parse of files whose headers lack the facts.
constexpr int64_t kProbeSize = 1024 * 1024;
// AV_TIME_BASE is one second in FFmpeg's units, so this stands for three seconds of media.
constexpr int64_t kAnalyzeDuration = 3 * AV_TIME_BASE;
// Counts the boxes visited on all levels together, so a damaged file full of tiny boxes cannot
// keep Dovrane_FindMP4Cover reading for long.
constexpr int kMaxMP4Boxes = 4096;

typedef DovraneAVKind AVKind;

// What FFmpeg needs to open a kind, and the file extension the kind gets by default. mDemuxer is
// FFmpeg's own short name, handed to av_find_input_format.
struct AVFormatRow {
  AVKind mKind;
  const char* mDemuxer;
  // When false, Demuxer::Open may still run the decoding step if a stream turns out to lack its
  // width or sample rate.
  bool mfStreamInfo;  // decode to learn the stream facts
  const char* mExtension;
};

// Every DovraneAVKind needs a row: ParseAV returns null for a kind without one. Dovrane_FinishAV
// takes the default extension from here too, so the MP4 and Matroska rows matter even when FFmpeg
// is not used.
constexpr AVFormatRow kFormats[] = {
    {kDovraneAV_AVI, "avi", false, "avi"},          {kDovraneAV_WAV, "wav", false, "wav"},
    {kDovraneAV_MPEGES, "mpegvideo", true, "m2v"},  {kDovraneAV_MPEGPS, "mpeg", true, "mpg"},
    {kDovraneAV_MPEGTS, "mpegts", true, "ts"},      {kDovraneAV_ASF, "asf", false, "wmv"},
    {kDovraneAV_AC3, "ac3", true, "ac3"},           {kDovraneAV_AAC, "aac", true, "aac"},
    {kDovraneAV_DTS, "dts", true, "dts"},           {kDovraneAV_OGG, "ogg", false, "ogg"},
    {kDovraneAV_MP4, "mov", false, "mp4"},          {kDovraneAV_MKV, "matroska", false, "mkv"},
};

// FFmpeg's read callback; the opaque pointer is the stream given to avio_alloc_context. FFmpeg
// expects AVERROR_EOF at the end of the data, not a count of 0, and a negative AVERROR code on
// failure.
int ReadPacket(void* anOpaque, uint8_t* aBuffer, int aSize) {
  int64_t theCount = static_cast<yrMediaParserStream*>(anOpaque)->Read(aBuffer, static_cast<size_t>(aSize));
  if (theCount < 0) return AVERROR(EIO);
  return theCount == 0 ? AVERROR_EOF : static_cast<int>(theCount);
}

// FFmpeg's seek callback. It returns the new absolute position, or -1 when the target cannot be
// reached.
int64_t SeekPacket(void* anOpaque, int64_t anOffset, int aWhence) {
  yrMediaParserStream* theStream = static_cast<yrMediaParserStream*>(anOpaque);
  int64_t theSize = static_cast<int64_t>(theStream->GetSize());
  // AVSEEK_SIZE is a question, not a move: FFmpeg wants the total size and the position must stay
  // where it is.
  if ((aWhence & AVSEEK_SIZE) != 0) return theSize;
  int64_t theBase = 0;
  // AVSEEK_FORCE is only a hint that may be mixed into the whence value, so it is masked out
  // before the comparison.
  switch (aWhence & ~AVSEEK_FORCE) {
    case SEEK_SET: theBase = 0; break;
    case SEEK_CUR: theBase = static_cast<int64_t>(theStream->GetPosition()); break;
    case SEEK_END: theBase = theSize; break;
    default: return -1;
  }
  // The first test keeps the sum from overflowing a signed 64-bit value; it must come before the
  // addition. The second refuses targets before the start, such as offset -10 from position 4.
  if ((anOffset > 0 && theBase > INT64_MAX - anOffset) || theBase + anOffset < 0) return -1;
  int64_t thePosition = theBase + anOffset;
  return theStream->Seek(static_cast<yruint64>(thePosition)) ? thePosition : -1;
}

// Owns the demuxer, its I/O context and buffer.
class Demuxer {
public:
  // The format context goes first because it still refers to mIO. With custom I/O,
  // avformat_close_input leaves the I/O context to its owner. The buffer is freed through
  // mIO->buffer and not through the pointer first allocated, since FFmpeg may have replaced the
  // buffer meanwhile.
  ~Demuxer() {
    if (mContext != nullptr) mAPI->avformat_close_input(&mContext);
    if (mIO != nullptr) {
      mAPI->av_free(mIO->buffer);
      mIO->buffer = nullptr;
      mAPI->avio_context_free(&mIO);
    }
  }
  // Opens the stream with the row's demuxer and, where needed, lets FFmpeg decode a little to
  // learn the stream facts. After a false return the destructor still releases whatever was stored
  // in a member. The stream must outlive this object, because mIO keeps a pointer to it.
  bool Open(yrMediaParserStream& aStream, const AVFormatRow& aRow) {
    mAPI = yrFFmpeg_Get();
    if (mAPI == nullptr) return false;
    const AVInputFormat* theFormat = mAPI->av_find_input_format(aRow.mDemuxer);
    if (theFormat == nullptr) return false;
    unsigned char* theBuffer = static_cast<unsigned char*>(mAPI->av_malloc(kIOBufferSize));
    if (theBuffer == nullptr) return false;
    // The 0 makes the context read-only, which is why the write callback is null.
    mIO = mAPI->avio_alloc_context(theBuffer, kIOBufferSize, 0, &aStream, ReadPacket, nullptr, SeekPacket);
    if (mIO == nullptr) {
      // Until avio_alloc_context succeeds nobody else owns the buffer, so it has to be freed here.
      mAPI->av_free(theBuffer);
      return false;
    }
    // The demuxer must start at byte 0, wherever an earlier reader left the position.
    aStream.Seek(0);
    AVFormatContext* theContext = mAPI->avformat_alloc_context();
    if (theContext == nullptr) return false;
    theContext->pb = mIO;
    theContext->flags |= AVFMT_FLAG_CUSTOM_IO;
    theContext->probesize = kProbeSize;
    theContext->max_analyze_duration = kAnalyzeDuration;
    if (mAPI->avformat_open_input(&theContext, nullptr, theFormat, nullptr) < 0) return false;  // frees the context
    // Stored only after a successful open. A failed avformat_open_input has already freed the
    // context, and the destructor would otherwise close it again.
    mContext = theContext;
    bool fNeedInfo = aRow.mfStreamInfo;
    // Even a format that normally tells all in its header can leave a gap. A video stream without
    // a width or an audio stream without a sample rate turns the decoding step on; cover pictures
    // are exempt, as their size is of no interest here.
    for (unsigned i = 0; i < mContext->nb_streams; ++i) {
      const AVCodecParameters* theCodec = mContext->streams[i]->codecpar;
      if ((theCodec->codec_type == AVMEDIA_TYPE_VIDEO && theCodec->width == 0 &&
           (mContext->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0) ||
          (theCodec->codec_type == AVMEDIA_TYPE_AUDIO && theCodec->sample_rate == 0))
        fNeedInfo = true;
    }
    if (fNeedInfo && mAPI->avformat_find_stream_info(mContext, nullptr) < 0) return false;
    return true;
  }
  AVFormatContext* Get() const { return mContext; }
  const yrFFmpegAPI* API() const { return mAPI; }

private:
  const yrFFmpegAPI* mAPI = nullptr;
  AVIOContext* mIO = nullptr;
  AVFormatContext* mContext = nullptr;
};

// Codecs without a case, such as HEVC or VP9, become kDLNAVideo_Other.
yrDLNAVideoCodec VideoCodecOf(AVCodecID anID) {
  switch (anID) {
    case AV_CODEC_ID_MPEG1VIDEO: return kDLNAVideo_MPEG1;
    case AV_CODEC_ID_MPEG2VIDEO: return kDLNAVideo_MPEG2;
    case AV_CODEC_ID_H264: return kDLNAVideo_H264;
    case AV_CODEC_ID_MPEG4: return kDLNAVideo_MPEG4P2;
    case AV_CODEC_ID_WMV1:
    case AV_CODEC_ID_WMV2:
    case AV_CODEC_ID_WMV3:
    case AV_CODEC_ID_VC1: return kDLNAVideo_WMV;
    default: return kDLNAVideo_Other;
  }
}

// Gives one yrDLNAAudioCodec bit. A null pointer means the file has no audio stream, which differs
// from kDLNAAudio_Other, a stream with a codec not listed here.
uint32_t AudioCodecOf(const AVCodecParameters* aCodec) {
  if (aCodec == nullptr) return kDLNAAudio_None;
  switch (aCodec->codec_id) {
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3: return kDLNAAudio_MPEG;
    case AV_CODEC_ID_AC3: return kDLNAAudio_AC3;
    case AV_CODEC_ID_AAC: return kDLNAAudio_AAC;
    case AV_CODEC_ID_WMAV1:
    case AV_CODEC_ID_WMAV2: return kDLNAAudio_WMA;
    case AV_CODEC_ID_WMAPRO: return kDLNAAudio_WMAPro;
    default:
      // A range test covers all PCM variants (sample size, byte order, signedness) without naming
      // them. It relies on FFmpeg's numbering, where the ADPCM ids start right after the PCM
      // block.
      if (aCodec->codec_id >= AV_CODEC_ID_FIRST_AUDIO && aCodec->codec_id < AV_CODEC_ID_ADPCM_IMA_QT)
        return kDLNAAudio_LPCM;  // the PCM family comes first among audio codec ids
      return kDLNAAudio_Other;
  }
}

// An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the previous entry back
// in moves on to the next one, so this visits the whole dictionary.
void ApplyTags(const yrFFmpegAPI& anAPI, yrMediaInfo& anInfo, const AVDictionary* aDictionary) {
  const AVDictionaryEntry* theEntry = nullptr;
  while ((theEntry = anAPI.av_dict_get(aDictionary, "", theEntry, AV_DICT_IGNORE_SUFFIX)) != nullptr)
    yrMediaTags_Apply(anInfo, theEntry->key, theEntry->value);
}

}  // namespace

// meta may also sit straight under moov.
void Dovrane_FindMP4Cover(yrMediaParserStream& aStream, yrMediaInfo& anInfo) {
  // The walk needs no recursion: theDepth is the index of the box name wanted next, and [theStart,
  // theEnd) is the range being searched. A match narrows the range to the box's children; any
  // other box is stepped over. It never climbs back out of a box it has entered.
  static const char* const kPath[] = {"moov", "udta", "meta", "ilst", "covr", "data"};
  yruint64 theStart = 0, theEnd = aStream.GetSize();
  size_t theDepth = 0;
  int theBoxes = 0;
  while (theStart + 8 <= theEnd && theBoxes++ < kMaxMP4Boxes) {
    unsigned char theHeader[16];
    if (!aStream.ReadExactAt(theStart, theHeader, 8)) return;
    yruint64 theSize = Dovrane_BE32(theHeader);
    yruint64 theHeaderSize = 8;
    // A size of 1 means that the real size follows as a 64-bit number, which makes the header 16
    // bytes long. A size of 0 means that the box runs to the end of the range.
    if (theSize == 1) {
      if (!aStream.ReadExactAt(theStart + 8, theHeader + 8, 8)) return;
      theSize = Dovrane_BE64(theHeader + 8);
      theHeaderSize = 16;
    } else if (theSize == 0) {
      theSize = theEnd - theStart;
    }
    // A box smaller than its own header would stall the walk or send it astray, and one larger
    // than the range would leave its parent. Either ends the search without a cover.
    if (theSize < theHeaderSize || theSize > theEnd - theStart) return;
    const char* theWanted = kPath[theDepth];
    bool fMetaShortcut = theDepth == 1 && memcmp(theHeader + 4, "meta", 4) == 0;  // moov/meta
    if (memcmp(theHeader + 4, theWanted, 4) == 0 || fMetaShortcut) {
      // Skips the udta level, so the code below treats this box like the meta at index 2 of kPath.
      if (fMetaShortcut) theDepth = 2;
      if (theDepth == 5) {  // data: 4 bytes type, 4 bytes locale, then the picture
        unsigned char theType[4];
        // The box must hold the 8 bytes of type and locale and at least one byte of picture.
        if (theSize < theHeaderSize + 8 + 1 || !aStream.ReadExactAt(theStart + theHeaderSize, theType, 4)) return;
        // The low 24 bits carry the type number; the top byte is cut off. Types other than 14 and
        // 27 are taken as JPEG.
        uint32_t theKind = Dovrane_BE32(theType) & 0xFFFFFF;
        const char* theMime = theKind == 14 ? "image/png" : (theKind == 27 ? "image/bmp" : "image/jpeg");
        // Only the place in the file is recorded, no picture bytes are read. A data box at 1000
        // with an 8-byte header and size 5016 gives offset 1016 and length 5000.
        anInfo.SetEmbeddedPicture(theMime, theStart + theHeaderSize + 8, theSize - theHeaderSize - 8);
        return;
      }
      // A full box has 4 bytes of version and flags before its children. For a meta box at 500
      // with size 200 the children lie from 512 to 700. The new range is worked out before
      // theStart changes, since both ends depend on the old value.
      yruint64 theChildren = theStart + theHeaderSize + (theDepth == 2 ? 4 : 0);  // meta is a full box
      theEnd = theStart + theSize;
      theStart = theChildren;
      ++theDepth;
      continue;
    }
    theStart += theSize;
  }
}

namespace {

// Opens the stream with FFmpeg, picks the main streams, copies their numbers into DovraneAVFacts
// and leaves keys, MIME type and profile to Dovrane_FinishAV. Returns null when FFmpeg cannot open
// the stream or finds neither audio nor video; otherwise the caller owns the result.
yrMediaInfo* ParseAV(yrMediaParser& aParser, yrMediaParserStream& aStream, AVKind aKind,
                     DovraneTimestamps aTimestamps = kDovraneTimestamps_None) {
  const AVFormatRow* theRow = nullptr;
  for (const AVFormatRow& theCandidate : kFormats)
    if (theCandidate.mKind == aKind) theRow = &theCandidate;
  if (theRow == nullptr) return nullptr;
  Demuxer theDemuxer;
  if (!theDemuxer.Open(aStream, *theRow)) {
    yrLogDebug(kLogModule, "Media parser %s: cannot read '%s'\n", aParser.GetName().c_str(), aStream.GetFullPath().c_str());
    return nullptr;
  }
  AVFormatContext* theContext = theDemuxer.Get();
  const AVStream* theVideo = nullptr;
  const AVStream* theAudio = nullptr;
  // The first video stream that is not a cover picture and the first audio stream count as the
  // main ones; later streams are ignored.
  for (unsigned i = 0; i < theContext->nb_streams; ++i) {
    const AVStream* theStream = theContext->streams[i];
    if (theStream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && theVideo == nullptr &&
        (theStream->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0)
      theVideo = theStream;
    else if (theStream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && theAudio == nullptr)
      theAudio = theStream;
  }
  if (theVideo == nullptr && theAudio == nullptr) return nullptr;

  std::unique_ptr<yrMediaInfo> theInfo(yrMediaParser::NewInfo(aStream));
  DovraneAVFacts theFacts;
  // The container's duration is in microseconds, so 90500000 becomes 90.5 seconds.
  if (theContext->duration != AV_NOPTS_VALUE && theContext->duration > 0) {
    theFacts.mSeconds = static_cast<double>(theContext->duration) / AV_TIME_BASE;
  } else {
    // Without a container duration the longest stream decides. Each stream counts in its own time
    // base: 270000 ticks of 1/90000 are 3 seconds.
    for (unsigned i = 0; i < theContext->nb_streams; ++i) {
      const AVStream* theStream = theContext->streams[i];
      if (theStream->duration != AV_NOPTS_VALUE && theStream->duration > 0) {
        double theStreamSeconds = static_cast<double>(theStream->duration) * av_q2d(theStream->time_base);
        if (theStreamSeconds > theFacts.mSeconds) theFacts.mSeconds = theStreamSeconds;
      }
    }
  }
  // 0xFFFFFFFF is excluded because Dovrane_FinishAV uses that value for an unknown bit rate. A
  // rate out of range stays 0, and Dovrane_FinishAV then works it out from size and duration.
  if (theContext->bit_rate > 0 && theContext->bit_rate < 0xFFFFFFFFLL)
    theFacts.mContainerBitRate = static_cast<uint32_t>(theContext->bit_rate);

  const AVCodecParameters* theAudioCodec = theAudio != nullptr ? theAudio->codecpar : nullptr;
  theFacts.mAudioCodec = AudioCodecOf(theAudioCodec);
  if (theVideo != nullptr) {
    theFacts.mfVideo = true;
    theFacts.mVideoCodec = VideoCodecOf(theVideo->codecpar->codec_id);
    theFacts.mWidth = theVideo->codecpar->width > 0 ? static_cast<uint32_t>(theVideo->codecpar->width) : 0;
    theFacts.mHeight = theVideo->codecpar->height > 0 ? static_cast<uint32_t>(theVideo->codecpar->height) : 0;
    // The average rate is preferred; r_frame_rate, FFmpeg's estimate of the base rate, steps in
    // when there is no average.
    AVRational theRate = theVideo->avg_frame_rate.num > 0 ? theVideo->avg_frame_rate : theVideo->r_frame_rate;
    // The upper limit keeps the product with 1000 inside 32 bits. A rate of 30000/1001 becomes
    // 29970.
    if (theRate.num > 0 && theRate.den > 0 && av_q2d(theRate) < 4000000.0)
      theFacts.mFrameRateMilli = static_cast<uint32_t>(av_q2d(theRate) * 1000.0 + 0.5);
    const AVCodecParameters* theVideoCodec = theVideo->codecpar;
    // A first byte of 1 marks an avcC record; raw H.264 headers begin with a start code, whose
    // first byte is 0. The bytes 01 42 C0 1E give profile 66, constraint_set1 set and level 30.
    if (theVideoCodec->codec_id == AV_CODEC_ID_H264 && theVideoCodec->extradata != nullptr &&
        theVideoCodec->extradata_size >= 4 && theVideoCodec->extradata[0] == 1) {
      // avcC: version, profile_idc, constraint flags, level_idc (the profile field is only set once
      // frames have been decoded).
      theFacts.mAVCProfile = theVideoCodec->extradata[1];
      theFacts.mfAVCConstraintSet1 = (theVideoCodec->extradata[2] & 0x40) != 0;
      theFacts.mAVCLevel = theVideoCodec->extradata[3];
    } else if (theVideoCodec->codec_id == AV_CODEC_ID_H264 && theVideoCodec->profile > 0) {
      // FFmpeg marks constraint_set1 with bit 9 beside profile_idc.
      constexpr int kConstrained = 1 << 9;
      // The mask drops FFmpeg's marker bits. A profile value of 578 is 512 + 66: profile_idc 66
      // with constraint_set1.
      theFacts.mAVCProfile = static_cast<uint32_t>(theVideo->codecpar->profile) & 0xFFu;
      theFacts.mfAVCConstraintSet1 = (theVideo->codecpar->profile & kConstrained) != 0;
      if (theVideo->codecpar->level > 0) theFacts.mAVCLevel = static_cast<uint32_t>(theVideo->codecpar->level);
    }
  }
  if (theAudioCodec != nullptr) {
    theFacts.mfAudio = true;
    if (theAudioCodec->sample_rate > 0) theFacts.mSampleRate = static_cast<uint32_t>(theAudioCodec->sample_rate);
    if (theAudioCodec->ch_layout.nb_channels > 0) theFacts.mChannels = static_cast<uint32_t>(theAudioCodec->ch_layout.nb_channels);
    // The raw sample size tells the bits really used; the coded size is the fallback. The codec
    // test below keeps sizes reported for lossy audio out of the facts.
    int theBits = theAudioCodec->bits_per_raw_sample > 0 ? theAudioCodec->bits_per_raw_sample : theAudioCodec->bits_per_coded_sample;
    if (theBits > 0 && (theFacts.mAudioCodec == kDLNAAudio_LPCM || theAudioCodec->codec_id == AV_CODEC_ID_FLAC ||
                        theAudioCodec->codec_id == AV_CODEC_ID_ALAC))
      theFacts.mBitsPerSample = static_cast<uint32_t>(theBits);
    if (theAudioCodec->bit_rate > 0 && theAudioCodec->bit_rate < 0xFFFFFFFFLL)
      theFacts.mAudioBitRate = static_cast<uint32_t>(theAudioCodec->bit_rate);
  }
  ApplyTags(*theDemuxer.API(), *theInfo, theContext->metadata);
  // Must come after the container's tags have been applied only in the sense that both go into the
  // same info; a file may have tags in either place or in both.
  if (theAudio != nullptr) ApplyTags(*theDemuxer.API(), *theInfo, theAudio->metadata);  // Ogg keeps its comments per stream
  if (aKind == kDovraneAV_MP4) Dovrane_FindMP4Cover(aStream, *theInfo);
  Dovrane_FinishAV(aParser, aStream, aKind, aTimestamps, theFacts, *theInfo);
  // From here on the info belongs to the caller; every earlier return lets the unique_ptr free it.
  return theInfo.release();
}

// True only if all aLength bytes can be read and match. A file that is too short fails, and so
// does a magic longer than the 16-byte buffer.
bool HasMagic(yrMediaParserStream& aStream, yruint64 anOffset, const void* aMagic, size_t aLength) {
  unsigned char theBytes[16];
  return aLength <= sizeof(theBytes) && aStream.ReadExactAt(anOffset, theBytes, aLength) &&
         memcmp(theBytes, aMagic, aLength) == 0;
}

// Bytes 4 to 7 hold the RIFF size and are not compared; the form name at byte 8 tells AVI from
// WAVE.
bool IsRIFF(yrMediaParserStream& aStream, const char* aForm) {
  unsigned char theHeader[12];
  return aStream.ReadExactAt(0, theHeader, sizeof(theHeader)) && memcmp(theHeader, "RIFF", 4) == 0 &&
         memcmp(theHeader + 8, aForm, 4) == 0;
}

// Where the data starts after any ID3v2 tags (some raw audio files carry one).
yruint64 SkipID3(yrMediaParserStream& aStream) {
  // The size in an ID3v2 header leaves out the 10-byte header itself and the optional 10-byte
  // footer, which flag 0x10 announces. Size bytes 00 00 02 01 mean 2 * 128 + 1 = 257, so the data
  // starts at 267, or at 277 with a footer. At most four tags in a row are skipped.
  yruint64 thePosition = 0;
  unsigned char theHeader[10];
  for (int i = 0; i < 4 && aStream.ReadExactAt(thePosition, theHeader, 10) && memcmp(theHeader, "ID3", 3) == 0; ++i)
    thePosition += 10 + static_cast<yruint64>(Dovrane_SyncSafe32(theHeader + 6)) + ((theHeader[5] & 0x10) != 0 ? 10 : 0);
  return thePosition;
}

}  // namespace

void Dovrane_FinishAV(yrMediaParser& aParser, yrMediaParserStream& aStream, DovraneAVKind aKind,
                      DovraneTimestamps aTimestamps, const DovraneAVFacts& aFacts, yrMediaInfo& anInfo) {
  // First come duration and bit rate, then the facts for the profile lookup, then the switch that
  // chooses MIME type, extension and profile. The order matters, since the audio bit rate falls
  // back on the overall one and the profile functions need the finished facts.
  yruint64 theFileSize = aStream.GetSize();
  double theSeconds = aFacts.mSeconds > 0 ? aFacts.mSeconds : 0;
  // Rounded to whole seconds: 90.5 gives 91. Less than half a second gives 0, and then "du" is not
  // set, though the bit rate below still uses the exact value.
  uint32_t theDuration = theSeconds > 0 && theSeconds < 4294967295.0 ? static_cast<uint32_t>(theSeconds + 0.5) : 0;
  // 0xFFFFFFFF stands for unknown. "br" is written in any case, unlike the other numbers, which
  // are left out when they are 0. A file of 5,000,000 bytes that lasts 40 seconds gets 1,000,000
  // bits/s.
  uint32_t theBitRate = 0xFFFFFFFFu;
  if (aFacts.mContainerBitRate != 0 && aFacts.mContainerBitRate != 0xFFFFFFFFu)
    theBitRate = aFacts.mContainerBitRate;
  else if (theSeconds > 0 && theFileSize != 0 && theFileSize * 8.0 / theSeconds < 4294967295.0)
    theBitRate = static_cast<uint32_t>(theFileSize * 8.0 / theSeconds + 0.5);
  if (theDuration != 0) anInfo.SetUInt32("du", theDuration);
  anInfo.SetUInt32("br", theBitRate);

  yrDLNAVideoFacts theFacts;
  theFacts.mAudioCodec = aFacts.mfAudio ? aFacts.mAudioCodec : static_cast<uint32_t>(kDLNAAudio_None);
  if (aFacts.mfVideo) {
    theFacts.mVideoCodec = aFacts.mVideoCodec;
    theFacts.mWidth = aFacts.mWidth;
    theFacts.mHeight = aFacts.mHeight;
    theFacts.mFrameRateMilli = aFacts.mFrameRateMilli;
    theFacts.mAVCProfile = aFacts.mAVCProfile;
    theFacts.mfAVCConstraintSet1 = aFacts.mfAVCConstraintSet1;
    theFacts.mAVCLevel = aFacts.mAVCLevel;
    if (theFacts.mWidth != 0) anInfo.SetUInt32("wi", theFacts.mWidth);
    if (theFacts.mHeight != 0) anInfo.SetUInt32("he", theFacts.mHeight);
  }
  uint32_t theAudioRate = 0, theChannels = 0, theAudioBitRate = 0;
  if (aFacts.mfAudio) {
    theAudioRate = aFacts.mSampleRate;
    theChannels = aFacts.mChannels;
    if (theAudioRate != 0) anInfo.SetUInt32("sf", theAudioRate);
    if (theChannels != 0) anInfo.SetUInt32("ac", theChannels);
    if (aFacts.mBitsPerSample != 0) anInfo.SetUInt32("bs", aFacts.mBitsPerSample);
    // In a file with audio only, the overall rate is close to that of the audio stream. With video
    // it would be far too high, so the audio rate stays 0.
    theAudioBitRate = aFacts.mAudioBitRate != 0 ? aFacts.mAudioBitRate : (aFacts.mfVideo ? 0 : theBitRate);
  }

  // MIME type, extension and DLNA profile per kind.
  const char* theMime = nullptr;
  const char* theProfile = nullptr;
  const char* theExtension = "";
  // The default extension; some cases below replace it.
  for (const AVFormatRow& theRow : kFormats)
    if (theRow.mKind == aKind) theExtension = theRow.mExtension;
  // A new kind needs a case here, otherwise theMime is still null when "mt" is set.
  switch (aKind) {
    case kDovraneAV_AVI: theMime = "video/avi"; break;
    case kDovraneAV_WAV: theMime = "audio/wav"; break;
    case kDovraneAV_MPEGES:
      theFacts.mContainer = kDLNAContainer_ES;
      theMime = "video/mpeg";
      theProfile = yrDLNA_VideoProfile(theFacts);
      break;
    case kDovraneAV_MPEGPS:
      theFacts.mContainer = kDLNAContainer_PS;
      theMime = aFacts.mfVideo ? "video/mpeg" : "audio/mpeg";
      if (aFacts.mfVideo) theProfile = yrDLNA_VideoProfile(theFacts);
      break;
    case kDovraneAV_MPEGTS:
      // Packets with a time stamp are 192 bytes long. The container and mfTimestampsSet have to be
      // set before the two calls below, which take them as input.
      theFacts.mContainer = aTimestamps != kDovraneTimestamps_None ? kDLNAContainer_TS192 : kDLNAContainer_TS188;
      theFacts.mfTimestampsSet = aTimestamps == kDovraneTimestamps_Set;
      theMime = yrDLNA_VideoMimeType(theFacts, "video/mpeg");
      if (aFacts.mfVideo) theProfile = yrDLNA_VideoProfile(theFacts);
      if (aTimestamps != kDovraneTimestamps_None) theExtension = "m2ts";
      break;
    case kDovraneAV_ASF:
      theFacts.mContainer = kDLNAContainer_ASF;
      if (aFacts.mfVideo) {
        theMime = "video/x-ms-wmv";  // never video/x-ms-asf: that one is a playlist
        theProfile = yrDLNA_VideoProfile(theFacts);
      } else {
        theMime = "audio/x-ms-wma";
        theExtension = "wma";
        // ASF audio with another codec gets no profile from here.
        if (theFacts.mAudioCodec & (kDLNAAudio_WMA | kDLNAAudio_WMAPro))
          theProfile = yrDLNA_WMAProfile(theFacts.mAudioCodec == kDLNAAudio_WMAPro, theAudioRate, theChannels, theAudioBitRate);
      }
      break;
    case kDovraneAV_AC3:
      theMime = "audio/vnd.dolby.dd-raw";
      // The codec found in the stream has to confirm the format. Anything AudioCodecOf maps
      // elsewhere, such as E-AC-3, gets no profile.
      if (theFacts.mAudioCodec == kDLNAAudio_AC3) theProfile = "AC3";
      break;
    case kDovraneAV_AAC:
      theMime = "audio/vnd.dlna.adts";
      // The first argument separates the raw ADTS form, true here, from AAC inside MP4, which
      // passes false below.
      theProfile = yrDLNA_AACProfile(true, theAudioRate, theChannels, theAudioBitRate);
      break;
    case kDovraneAV_DTS: theMime = "audio/vnd.dts"; break;
    case kDovraneAV_OGG:
      // The registered types: renderers list audio/ogg, none the older audio/x-ogg.
      theMime = aFacts.mfVideo ? "video/ogg" : "audio/ogg";
      break;
    case kDovraneAV_MP4: {
      unsigned char theBrand[12];
      bool fQuickTime = false, f3GP = false;
      // The major brand sits right behind "ftyp". Only three letters of the 3GPP brands are
      // compared, because the fourth varies, as in 3gp4 and 3gp5. A file that starts with another
      // box leaves both flags false and counts as plain MP4.
      if (aStream.ReadExactAt(0, theBrand, sizeof(theBrand)) && memcmp(theBrand + 4, "ftyp", 4) == 0) {
        fQuickTime = memcmp(theBrand + 8, "qt  ", 4) == 0;
        f3GP = memcmp(theBrand + 8, "3gp", 3) == 0 || memcmp(theBrand + 8, "3g2", 3) == 0;
      }
      if (aFacts.mfVideo) {
        theFacts.mContainer = kDLNAContainer_MP4;
        theMime = fQuickTime ? "video/quicktime" : (f3GP ? "video/3gpp" : "video/mp4");
        // QuickTime files get no profile, whatever their codecs are.
        if (!fQuickTime) theProfile = yrDLNA_VideoProfile(theFacts);
        if (fQuickTime) theExtension = "mov";
      } else {
        theMime = f3GP ? "audio/3gpp" : "audio/mp4";
        theExtension = "m4a";
        if (theFacts.mAudioCodec == kDLNAAudio_AAC && !f3GP)
          theProfile = yrDLNA_AACProfile(false, theAudioRate, theChannels, theAudioBitRate);
      }
      break;
    }
    case kDovraneAV_MKV: {
      // WebM is told from Matroska by the extension that PickExtension returns, not by anything in
      // the file's header.
      bool fWebM = aParser.PickExtension(aStream, "mkv") == "webm";
      theMime = aFacts.mfVideo ? (fWebM ? "video/webm" : "video/x-matroska") : (fWebM ? "audio/webm" : "audio/x-matroska");
      if (!aFacts.mfVideo) theExtension = "mka";
      break;
    }
  }
  anInfo.SetString("mt", theMime);
  anInfo.SetString("fe", aParser.PickExtension(aStream, theExtension));
  yrDLNA_SetProfile(anInfo, theProfile);
}

yrMediaInfo* Dovrane_ParseWithFFmpeg(yrMediaParser& aParser, yrMediaParserStream& aStream, DovraneAVKind aKind,
                                     DovraneTimestamps aTimestamps) {
  return ParseAV(aParser, aStream, aKind, aTimestamps);
}

// The in-house reader, and FFmpeg for the forms it leaves aside.
static yrMediaInfo* ReadContainer(yrMediaParser& aParser, yrMediaParserStream& aStream, DovraneAVKind aKind) {
  // Only kDovraneRead_Unsupported leads on to FFmpeg; a file the reader rejects gets no second
  // try. ParseAV creates its own info, so tags the reader had already stored do not end up in the
  // result.
  std::unique_ptr<yrMediaInfo> theInfo(yrMediaParser::NewInfo(aStream));
  DovraneReadResult theResult = aKind == kDovraneAV_MP4 ? Dovrane_ReadMP4(aParser, aStream, *theInfo)
                                                        : Dovrane_ReadMatroska(aParser, aStream, *theInfo);
  if (theResult == kDovraneRead_OK) return theInfo.release();
  if (theResult == kDovraneRead_NotMine) return nullptr;
  yrLogDebug(kLogModule, "Media parser %s: '%s' read through FFmpeg\n", aParser.GetName().c_str(), aStream.GetFullPath().c_str());
  return ParseAV(aParser, aStream, aKind);
}

RIFFParser::RIFFParser(yrPropertyList* anEnvironment) : yrMediaParser("RIFF", anEnvironment) {
  AddExtensions("avi,divx");
  AddMimeTypes("video/avi,video/x-msvideo");
}
yrMediaInfo* RIFFParser::Parse(yrMediaParserStream& aStream) {
  // The form name is four characters long, so the trailing space belongs to it.
  return IsRIFF(aStream, "AVI ") ? ParseAV(*this, aStream, kDovraneAV_AVI) : nullptr;
}
// Empty, in line with Dovrane_FinishAV, which sets no profile for AVI.
yrCString RIFFParser::GetDLNAInfo() { return yrCString(); }

WAVParser::WAVParser(yrPropertyList* anEnvironment) : yrMediaParser("WAV", anEnvironment) {
  AddExtensions("wav,wave");
  AddMimeTypes("audio/wav,audio/x-wav");
}
yrMediaInfo* WAVParser::Parse(yrMediaParserStream& aStream) {
  return IsRIFF(aStream, "WAVE") ? ParseAV(*this, aStream, kDovraneAV_WAV) : nullptr;
}
yrCString WAVParser::GetDLNAInfo() { return yrDLNA_GetProfileList(kDLNAFamily_LPCM); }

MPEGVideoParser::MPEGVideoParser(yrPropertyList* anEnvironment) : yrMediaParser("MPEGVideo", anEnvironment) {
  // MPEGPSParser2 claims mpg and mpeg as well. The two parsers tell the files apart by the fourth
  // byte: 0xB3 for a bare video stream, 0xBA for a program stream.
  AddExtensions("m1v,m2v,mpv,mpg,mpeg");
}
yrMediaInfo* MPEGVideoParser::Parse(yrMediaParserStream& aStream) {
  static const unsigned char kSequenceHeader[4] = {0, 0, 1, 0xB3};
  return HasMagic(aStream, 0, kSequenceHeader, 4) ? ParseAV(*this, aStream, kDovraneAV_MPEGES) : nullptr;
}
yrCString MPEGVideoParser::GetDLNAInfo() { return yrDLNA_GetProfileList(kDLNAFamily_MPEG_ES); }

MPEGPSParser2::MPEGPSParser2(yrPropertyList* anEnvironment) : yrMediaParser("MPEGPS", anEnvironment) {
  AddExtensions("mpg,mpeg,mpe,m2p,vob,vro,mod");
  AddMimeTypes("video/mpeg");
}
yrMediaInfo* MPEGPSParser2::Parse(yrMediaParserStream& aStream) {
  static const unsigned char kPackHeader[4] = {0, 0, 1, 0xBA};
  return HasMagic(aStream, 0, kPackHeader, 4) ? ParseAV(*this, aStream, kDovraneAV_MPEGPS) : nullptr;
}
yrCString MPEGPSParser2::GetDLNAInfo() { return yrDLNA_GetProfileList(kDLNAFamily_MPEG_PS); }

MPEGTSParser2::MPEGTSParser2(yrPropertyList* anEnvironment) : yrMediaParser("MPEGTS", anEnvironment) {
  AddExtensions("ts,m2ts,mts,tts,m2t,trp,tp");
  AddMimeTypes("video/mpeg,video/vnd.dlna.mpeg-tts");
}
yrMediaInfo* MPEGTSParser2::Parse(yrMediaParserStream& aStream) {
  // Room for three 192-byte packets and the time stamp of a fourth. A shorter file is fine, since
  // theCount limits every access below.
  unsigned char theBytes[3 * 192 + 4];
  size_t theCount = aStream.ReadAt(0, theBytes, sizeof(theBytes));
  // Looks for the sync byte 0x47 at the start of three packets: at 0, 188 and 376 for plain
  // packets, at 4, 196 and 388 behind time stamps. A file of 200 bytes passes with two matches; an
  // empty one fails, because at least one packet must have been checked.
  auto theSynced = [&](size_t anOffset, size_t aPacket) {
    for (size_t k = 0; k < 3; ++k) {
      size_t thePosition = anOffset + k * aPacket;
      if (thePosition >= theCount) return k > 0;  // a tiny file: the packets it has must agree
      if (theBytes[thePosition] != 0x47) return false;
    }
    return true;
  };
  if (theSynced(0, 188)) return ParseAV(*this, aStream, kDovraneAV_MPEGTS, kDovraneTimestamps_None);
  if (!theSynced(4, 192)) return nullptr;
  // The time stamps of the first packets: all zero, or set (a recorder's arrival times).
  bool fSet = false;
  // Looks at up to four stamps, at 0, 192, 384 and 576. One that is not zero is enough to count
  // them as set.
  for (size_t thePacket = 0; thePacket + 4 <= theCount; thePacket += 192)
    fSet = fSet || memcmp(theBytes + thePacket, "\0\0\0\0", 4) != 0;
  return ParseAV(*this, aStream, kDovraneAV_MPEGTS, fSet ? kDovraneTimestamps_Set : kDovraneTimestamps_Zero);
  return nullptr;
}
yrCString MPEGTSParser2::GetDLNAInfo() { return yrDLNA_GetProfileList(kDLNAFamily_MPEG_TS); }

WMParser::WMParser(yrPropertyList* anEnvironment) : yrMediaParser("WM", anEnvironment) {
  AddExtensions("wmv,wma,asf");
  AddMimeTypes("video/x-ms-wmv,audio/x-ms-wma");
}
yrMediaInfo* WMParser::Parse(yrMediaParserStream& aStream) {
  static const unsigned char kHeaderGUID[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                                0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  // The GUID's 16 bytes are also the most that HasMagic can compare.
  return HasMagic(aStream, 0, kHeaderGUID, 16) ? ParseAV(*this, aStream, kDovraneAV_ASF) : nullptr;
}
yrCString WMParser::GetDLNAInfo() {
  // One parser serves both audio and video files, so it joins the two profile lists with a comma.
  return yrDLNA_GetProfileList(kDLNAFamily_WMA) + "," + yrDLNA_GetProfileList(kDLNAFamily_ASF);
}

AC3Parser::AC3Parser(yrPropertyList* anEnvironment) : yrMediaParser("AC3", anEnvironment) {
  AddExtensions("ac3");
  AddMimeTypes("audio/vnd.dolby.dd-raw");
}
yrMediaInfo* AC3Parser::Parse(yrMediaParserStream& aStream) {
  static const unsigned char kSync[2] = {0x0B, 0x77};
  // The tag is skipped only for this check; Demuxer::Open starts again at byte 0.
  return HasMagic(aStream, SkipID3(aStream), kSync, 2) ? ParseAV(*this, aStream, kDovraneAV_AC3) : nullptr;
}
yrCString AC3Parser::GetDLNAInfo() { return yrDLNA_GetProfileList(kDLNAFamily_AC3); }

AACParser::AACParser(yrPropertyList* anEnvironment) : yrMediaParser("AAC", anEnvironment) {
  AddExtensions("aac,adts");
  AddMimeTypes("audio/vnd.dlna.adts,audio/aac");
}
yrMediaInfo* AACParser::Parse(yrMediaParserStream& aStream) {
  unsigned char theSync[2];
  // The mask ignores the MPEG version bit and the checksum bit but requires the two layer bits to
  // be 0. FF F1 and FF F9 pass, while an MP3 frame starting with FF FB leaves 0xF2 and is refused.
  if (!aStream.ReadExactAt(SkipID3(aStream), theSync, 2) || theSync[0] != 0xFF || (theSync[1] & 0xF6) != 0xF0)
    return nullptr;
  return ParseAV(*this, aStream, kDovraneAV_AAC);
}
yrCString AACParser::GetDLNAInfo() { return yrDLNA_GetProfileList(kDLNAFamily_AAC_ADTS); }

DTSParser::DTSParser(yrPropertyList* anEnvironment) : yrMediaParser("DTS", anEnvironment) {
  AddExtensions("dts");
  AddMimeTypes("audio/vnd.dts");
}
yrMediaInfo* DTSParser::Parse(yrMediaParserStream& aStream) {
  // The second and fourth patterns are the first and third with the bytes of each pair swapped, so
  // both byte orders are recognised.
  static const unsigned char kSyncs[4][4] = {{0x7F, 0xFE, 0x80, 0x01}, {0xFE, 0x7F, 0x01, 0x80},
                                             {0x1F, 0xFF, 0xE8, 0x00}, {0xFF, 0x1F, 0x00, 0xE8}};
  yruint64 theStart = SkipID3(aStream);
  for (const auto& theSync : kSyncs)
    if (HasMagic(aStream, theStart, theSync, 4)) return ParseAV(*this, aStream, kDovraneAV_DTS);
  return nullptr;
}
yrCString DTSParser::GetDLNAInfo() { return yrCString(); }

OGGParser::OGGParser(yrPropertyList* anEnvironment) : yrMediaParser("OGG", anEnvironment) {
  AddExtensions("ogg,oga,ogv,opus,spx");
  AddMimeTypes("audio/ogg,audio/x-ogg,video/ogg");
}
yrMediaInfo* OGGParser::Parse(yrMediaParserStream& aStream) {
  // Audio and video files share this magic; Dovrane_FinishAV picks the MIME type by whether a
  // video stream was found.
  return HasMagic(aStream, 0, "OggS", 4) ? ParseAV(*this, aStream, kDovraneAV_OGG) : nullptr;
}
yrCString OGGParser::GetDLNAInfo() { return yrCString(); }

MP4Parser::MP4Parser(yrPropertyList* anEnvironment) : yrMediaParser("MP4", anEnvironment) {
  AddExtensions("mp4,m4a,m4v,mov,3gp,3g2,m4b,qt");
  AddMimeTypes("video/mp4,audio/mp4,video/quicktime,video/3gpp");
}
yrMediaInfo* MP4Parser::Parse(yrMediaParserStream& aStream) {
  // The type stands in bytes 4 to 7, after the box size. Files need not begin with "ftyp", so
  // other boxes that can come first are accepted too.
  static const char* const kFirstBoxes[] = {"ftyp", "moov", "mdat", "free", "wide", "skip", "pnot"};
  unsigned char theHeader[8];
  if (!aStream.ReadExactAt(0, theHeader, sizeof(theHeader))) return nullptr;
  for (const char* theBox : kFirstBoxes)
    if (memcmp(theHeader + 4, theBox, 4) == 0) return ReadContainer(*this, aStream, kDovraneAV_MP4);
  return nullptr;
}
yrCString MP4Parser::GetDLNAInfo() {
  return yrDLNA_GetProfileList(kDLNAFamily_AAC_MP4) + "," + yrDLNA_GetProfileList(kDLNAFamily_MP4);
}

MKVParser::MKVParser(yrPropertyList* anEnvironment) : yrMediaParser("MKV", anEnvironment) {
  AddExtensions("mkv,mka,mk3d,webm");
  AddMimeTypes("video/x-matroska,audio/x-matroska,video/webm");
}
yrMediaInfo* MKVParser::Parse(yrMediaParserStream& aStream) {
  static const unsigned char kEBML[4] = {0x1A, 0x45, 0xDF, 0xA3};
  // Matroska and WebM both start with these EBML bytes, so the check lets either through.
  return HasMagic(aStream, 0, kEBML, 4) ? ReadContainer(*this, aStream, kDovraneAV_MKV) : nullptr;
}
yrCString MKVParser::GetDLNAInfo() { return yrCString(); }
