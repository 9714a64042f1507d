// MP3 and FLAC read in-house: tags, stream facts and the offset of the cover art, without decoding.
#include <ctype.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "DovraneBytes.h"
#include "DovraneParsers.h"
#include "yrDLNAProfiles.h"
#include "yrMPEGAudio.h"
#include "yrMediaTags.h"

namespace {

// Largest text frame / metadata block read whole; bigger ones are skipped (no tag is that long).
constexpr size_t kMaxTextFrame = 16 * 1024;
// Applies to FLAC comment blocks; a longer one is stepped over and the walk goes on with the next
// block.
constexpr size_t kMaxCommentBlock = 1024 * 1024;
// How far past the tag the first MPEG frame may start.
constexpr size_t kSyncWindow = 64 * 1024;
// Bounds the walk over ID3v2 frames, so a tag full of tiny frames costs a limited number of reads.
constexpr int kMaxFrames = 4096;
// A tag unsynchronised as a whole is read into memory to be undone; larger ones are left unread.
constexpr yruint64 kMaxUnsynchronisedTag = 16 * 1024 * 1024;

// Rounds half up and clamps to 32 bits. The test is written as a negation so that NaN gives 0
// along with zero and negative lengths; the clamp comes before the cast, because converting an
// out-of-range double to an integer is undefined.
uint32_t RoundSeconds(double aSeconds) {
  if (!(aSeconds > 0)) return 0;
  if (aSeconds >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(aSeconds + 0.5);
}

// Average rate in bits per second, rounded. Where RoundSeconds answers 0, this answers 0xFFFFFFFF
// when the size or the length is unknown. For example, 4,000,000 bytes over 250 seconds give
// 128000.
uint32_t BitRate(double aBytes, double aSeconds) {
  if (!(aSeconds > 0) || !(aBytes > 0)) return 0xFFFFFFFFu;
  double theRate = aBytes * 8.0 / aSeconds;
  return theRate >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(theRate + 0.5);
}

// ---------------------------------------------------------------- ID3v2

struct ID3Picture {
  // Lower case and in "image/..." form when it comes from ParsePictureHeader; the FLAC picture
  // block keeps its own spelling apart from "image/jpg".
  std::string mMimeType;
  // Counted from the start of the file, not of the tag, so the picture can be served straight from
  // the file.
  yruint64 mOffset = 0;
  yruint64 mSize = 0;
  // Picture type as ID3v2 and FLAC number it alike: 3 is the front cover, which displaces another
  // type and is then kept.
  unsigned mType = 0;
  bool mfFound = false;
};

// Turns a text frame body into UTF-8. The first byte names the encoding and the rest is text; the
// two single-byte forms are cut at the first NUL, and strnlen keeps the search inside the body
// when there is none. An empty body or an unknown encoding gives an empty string.
std::string DecodeID3Text(const unsigned char* p, size_t aLength) {
  if (aLength == 0) return std::string();
  unsigned theEncoding = p[0];
  ++p;
  --aLength;
  switch (theEncoding) {
    case 0: return yrMediaTags_Latin1ToUTF8(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), aLength));
    case 1: return yrMediaTags_UTF16ToUTF8(p, aLength, true);
    case 2: return yrMediaTags_UTF16ToUTF8(p, aLength, false);
    case 3: return yrMediaTags_MakeValidUTF8(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), aLength));
    default: return std::string();
  }
}

// "(17)", "17", "(17)Rock", "(RX)" to a genre name.
std::string NormaliseGenre(const std::string& aText) {
  std::string theText = aText;
  // Peels one "(...)" group per pass. Free text after a group wins over its number, so "(17)Rock"
  // gives "Rock"; "(17)" alone goes through the genre table. If a code is unknown and another
  // group follows, that one is tried next, and since the text shrinks with each pass the loop
  // ends.
  while (theText.size() >= 3 && theText[0] == '(') {
    size_t theClose = theText.find(')');
    if (theClose == std::string::npos) break;
    std::string theCode = theText.substr(1, theClose - 1);
    std::string theRest = theText.substr(theClose + 1);
    if (!theRest.empty() && theRest[0] != '(') return theRest;
    if (theCode == "RX") return "Remix";
    if (theCode == "CR") return "Cover";
    // At most three digits are taken, which keeps atoi well within range.
    if (!theCode.empty() && theCode.find_first_not_of("0123456789") == std::string::npos && theCode.size() < 4) {
      const char* theName = yrMediaTags_ID3Genre(static_cast<unsigned>(atoi(theCode.c_str())));
      if (theName != nullptr) return theName;
    }
    if (theRest.empty()) return std::string();
    theText = theRest;
  }
  // A bare number is looked up too, and an unknown one gives an empty string instead of showing
  // digits as a genre. Other text falls through unchanged.
  if (!theText.empty() && theText.size() < 4 && theText.find_first_not_of("0123456789") == std::string::npos) {
    const char* theName = yrMediaTags_ID3Genre(static_cast<unsigned>(atoi(theText.c_str())));
    return theName != nullptr ? theName : std::string();
  }
  return theText;
}

// Undoes ID3v2 unsynchronisation in place by dropping the zero that follows an 0xFF byte: FF 00 E0
// becomes FF E0, and FF 00 00 becomes FF 00. The write index can't pass the read index, so no
// second buffer is needed.
void RemoveUnsynchronisation(std::string& aData) {
  size_t theOut = 0;
  for (size_t i = 0; i < aData.size(); ++i) {
    aData[theOut++] = aData[i];
    if (static_cast<unsigned char>(aData[i]) == 0xFF && i + 1 < aData.size() && aData[i + 1] == 0) ++i;
  }
  aData.resize(theOut);
}

// The frame body of an attached picture: where its bytes start, relative to the body.
bool ParsePictureHeader(const unsigned char* p, size_t aLength, unsigned aMajor, ID3Picture& aPicture, size_t& aHeaderLength) {
  // The layout is encoding byte, image format, type byte, description, picture bytes. Nothing may
  // be taken from aPicture when the result is false, since some fields may already be set by then.
  if (aLength < 4) return false;
  unsigned theEncoding = p[0];
  size_t i = 1;
  // ID3v2.2 has a fixed three-letter format where later versions have a NUL-terminated MIME type,
  // so the type byte sits at index 4.
  if (aMajor == 2) {
    std::string theFormat(reinterpret_cast<const char*>(p + 1), 3);
    aPicture.mMimeType = (theFormat == "PNG" || theFormat == "png") ? "image/png" : "image/jpeg";
    i = 4;
  } else {
    const void* theEnd = memchr(p + 1, 0, aLength - 1);
    if (theEnd == nullptr) return false;
    aPicture.mMimeType.assign(reinterpret_cast<const char*>(p + 1), static_cast<const unsigned char*>(theEnd) - (p + 1));
    i = static_cast<size_t>(static_cast<const unsigned char*>(theEnd) - p) + 1;
    for (char& c : aPicture.mMimeType) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (aPicture.mMimeType.empty() || aPicture.mMimeType == "image/jpg" || aPicture.mMimeType == "jpg")
      aPicture.mMimeType = "image/jpeg";
    else if (aPicture.mMimeType == "png")
      aPicture.mMimeType = "image/png";
  }
  if (i >= aLength) return false;
  aPicture.mType = p[i++];
  // Description, ended by one NUL (Latin-1, UTF-8) or by two on a code-unit boundary (UTF-16).
  if (theEncoding == 1 || theEncoding == 2) {
    // Stepping in pairs from the start of the description matters: in 41 00 00 00 (a little-endian
    // "A" and its terminator) a bytewise search would match one byte early and shift the picture's
    // offset.
    for (;;) {
      if (i + 1 >= aLength) return false;
      bool fEnd = p[i] == 0 && p[i + 1] == 0;
      i += 2;
      if (fEnd) break;
    }
  } else {
    const void* theEnd = memchr(p + i, 0, aLength - i);
    if (theEnd == nullptr) return false;
    i = static_cast<size_t>(static_cast<const unsigned char*>(theEnd) - p) + 1;
  }
  aHeaderLength = i;
  // Turns away types that aren't images, such as the "-->" with which ID3v2 marks a link in place
  // of picture data. The header may fill the whole buffer here; the caller checks that picture
  // bytes follow.
  return aPicture.mMimeType.compare(0, 6, "image/") == 0;
}

// Reads the ID3v2 tag at offset 0 (if any) into the info; returns where the audio starts.
yruint64 ReadID3v2(yrMediaParserStream& aStream, yrMediaInfo& anInfo, ID3Picture& aPicture) {
  unsigned char theHeader[10];
  // 0 means no tag. A real tag gives at least 10, so callers can tell the two apart by the result.
  if (!aStream.ReadExactAt(0, theHeader, sizeof(theHeader)) || memcmp(theHeader, "ID3", 3) != 0) return 0;
  unsigned theMajor = theHeader[3];
  unsigned theFlags = theHeader[5];
  // The stored size leaves out the 10-byte header, and the optional 2.4 footer adds 10 more. Size
  // bytes 00 00 02 01 mean 257, so the frames end at 267 and the audio starts there, or at 277
  // with a footer.
  yruint64 theTagEnd = 10 + static_cast<yruint64>(Dovrane_SyncSafe32(theHeader + 6));
  yruint64 theAudioStart = theTagEnd + ((theMajor == 4 && (theFlags & 0x10) != 0) ? 10 : 0);
  // A tag of an unknown version isn't read, but its length still tells where the audio starts. The
  // later early returns keep to the same rule: a damaged tag costs the tags, not the file.
  if (theMajor < 2 || theMajor > 4) return theAudioStart;
  bool fTagUnsync = (theFlags & 0x80) != 0;
  // Before 2.4 the whole tag is unsynchronised at once, frame headers and all, and the frame sizes count
  // the bytes as they were before: the frames are walked in the tag undone. Its pictures no longer lie
  // as they are in the file.
  yrMediaParserStream* theTag = &aStream;
  std::unique_ptr<yrMemoryMediaParserStream> theUndone;
  const bool fWholeTagUnsync = fTagUnsync && theMajor < 4;
  if (fWholeTagUnsync) {
    if (theTagEnd > kMaxUnsynchronisedTag || theTagEnd > aStream.GetSize()) return theAudioStart;
    std::string theBytes(static_cast<size_t>(theTagEnd), '\0');
    if (!aStream.ReadExactAt(0, &theBytes[0], theBytes.size())) return theAudioStart;
    // The 10-byte header stays in front of the undone body, so the walk below can start at
    // position 10 in either stream.
    std::string theBody = theBytes.substr(10);
    RemoveUnsynchronisation(theBody);
    theBytes.replace(10, std::string::npos, theBody);
    theUndone.reset(new yrMemoryMediaParserStream(theBytes.data(), theBytes.size(), aStream.GetFullPath().c_str()));
    theTag = theUndone.get();
    // The undone tag is shorter, so the end of the frames moves with it. theAudioStart was worked
    // out beforehand and stays a position in the file.
    theTagEnd = theBytes.size();
  }
  yruint64 thePosition = 10;
  if ((theFlags & 0x40) != 0 && theMajor >= 3) {  // extended header
    unsigned char theSize[4];
    if (!theTag->ReadExactAt(thePosition, theSize, 4)) return theAudioStart;
    // The 2.3 size leaves out its own four bytes, hence the added 4; the 2.4 size is syncsafe and
    // counts them.
    thePosition += theMajor == 3 ? 4 + static_cast<yruint64>(Dovrane_BE32(theSize)) : Dovrane_SyncSafe32(theSize);
  }
  // A 2.2 frame header is a three-letter ID and a three-byte size; later ones have four of each
  // and two flag bytes.
  size_t theFrameHeaderLength = theMajor == 2 ? 6 : 10;
  std::string theBody;
  for (int theCount = 0; theCount < kMaxFrames && thePosition + theFrameHeaderLength <= theTagEnd; ++theCount) {
    unsigned char theFrame[10];
    // A zero where an ID should begin is the padding after the last frame.
    if (!theTag->ReadExactAt(thePosition, theFrame, theFrameHeaderLength) || theFrame[0] == 0) break;
    char theID[5] = {0, 0, 0, 0, 0};
    memcpy(theID, theFrame, theMajor == 2 ? 3 : 4);
    // Only 2.4 writes frame sizes as syncsafe. The bytes 00 00 02 01 mean 257 there but 513 in
    // 2.3.
    yruint64 theSize = theMajor == 2 ? Dovrane_BE24(theFrame + 3)
                                    : (theMajor == 4 ? Dovrane_SyncSafe32(theFrame + 4) : Dovrane_BE32(theFrame + 4));
    yruint64 theBodyStart = thePosition + theFrameHeaderLength;
    if (theSize == 0 || theBodyStart + theSize > theTagEnd) break;
    // The next position is fixed before theBodyStart and theSize are trimmed below, so each
    // "continue" lands on the next frame header.
    thePosition = theBodyStart + theSize;

    // Per-frame undoing is for 2.4; older tags have been undone as a whole by now, and a second
    // pass would eat genuine zero bytes.
    bool fUnsync = fTagUnsync && !fWholeTagUnsync, fSkip = false, fLengthIndicator = false;
    if (theMajor == 3) {
      fSkip = (theFrame[9] & 0xC0) != 0;  // compressed or encrypted
      if ((theFrame[9] & 0x20) != 0) { theBodyStart += 1; --theSize; }  // group byte
    } else if (theMajor == 4) {
      // The 2.4 flag bits sit elsewhere than in 2.3: 0x0C is compression and encryption, 0x02
      // unsynchronisation, 0x40 the group byte and 0x01 a four-byte length. The extra bytes come
      // before the content in that order, so the group byte is stripped first.
      fSkip = (theFrame[9] & 0x0C) != 0;
      fUnsync = fUnsync || (theFrame[9] & 0x02) != 0;
      if ((theFrame[9] & 0x40) != 0 && theSize > 0) { theBodyStart += 1; --theSize; }
      fLengthIndicator = (theFrame[9] & 0x01) != 0;
      if (fLengthIndicator && theSize >= 4) { theBodyStart += 4; theSize -= 4; }
    }
    if (fSkip || theSize == 0) continue;

    // Maps 2.2 names to their later equivalents so the code below deals with one set.
    static const char* const kV22[][2] = {{"TT2", "TIT2"}, {"TP1", "TPE1"}, {"TP2", "TPE2"}, {"TAL", "TALB"},
                                          {"TCO", "TCON"}, {"TRK", "TRCK"}, {"TPA", "TPOS"}, {"TYE", "TYER"},
                                          {"PIC", "APIC"}};
    const char* theName = theID;
    if (theMajor == 2) {
      // A 2.2 frame without a mapping gets an empty name, which fails both the picture and the
      // text test and is skipped.
      theName = "";
      for (const auto& thePair : kV22)
        if (strcmp(thePair[0], theID) == 0) theName = thePair[1];
    }
    if (strcmp(theName, "APIC") == 0) {
      // Only pictures whose bytes lie as they are in the file can be served from an offset.
      if (fUnsync || fWholeTagUnsync || aPicture.mType == 3) continue;
      // Just the header is needed, not the picture. One whose description runs past these 512
      // bytes doesn't parse and is left out.
      unsigned char thePictureHeader[512];
      size_t theHeaderRead = aStream.ReadAt(theBodyStart, thePictureHeader,
                                            theSize < sizeof(thePictureHeader) ? static_cast<size_t>(theSize) : sizeof(thePictureHeader));
      ID3Picture theCandidate;
      size_t theHeaderLength = 0;
      // The first usable picture is taken and a front cover may replace it; once a front cover is
      // held, the test above skips further pictures.
      if (ParsePictureHeader(thePictureHeader, theHeaderRead, theMajor, theCandidate, theHeaderLength) &&
          theHeaderLength < theSize && (!aPicture.mfFound || theCandidate.mType == 3)) {
        // Whole-tag undoing was ruled out above, so theBodyStart is a file position here and the
        // sum is one too.
        theCandidate.mOffset = theBodyStart + theHeaderLength;
        theCandidate.mSize = theSize - theHeaderLength;
        theCandidate.mfFound = true;
        aPicture = theCandidate;
      }
      continue;
    }
    if (theName[0] != 'T' || theSize > kMaxTextFrame) continue;
    theBody.assign(static_cast<size_t>(theSize), '\0');
    if (!theTag->ReadExactAt(theBodyStart, &theBody[0], theBody.size())) break;
    // Undoing comes before decoding, since an inserted zero would shift the UTF-16 code units or
    // cut Latin-1 text short.
    if (fUnsync) RemoveUnsynchronisation(theBody);
    std::string theText = DecodeID3Text(reinterpret_cast<const unsigned char*>(theBody.data()), theBody.size());
    if (strcmp(theName, "TCON") == 0) theText = NormaliseGenre(theText);
    yrMediaTags_Apply(anInfo, theName, theText.c_str());
  }
  return theAudioStart;
}

// Fills gaps from the fixed 128-byte tag: title, artist, album, track and genre are set only where
// the info has none, so the longer ID3v2 texts win over these 30-byte fields.
void ReadID3v1(const unsigned char* aTag, yrMediaInfo& anInfo) {
  auto theField = [aTag](size_t anOffset, size_t aLength) {
    std::string theText = yrMediaTags_Latin1ToUTF8(reinterpret_cast<const char*>(aTag + anOffset), aLength);
    while (!theText.empty() && theText.back() == ' ') theText.pop_back();
    return theText;
  };
  if (anInfo.GetTitle().IsEmpty()) yrMediaTags_Apply(anInfo, "title", theField(3, 30).c_str());
  if (anInfo.GetCreator().IsEmpty()) yrMediaTags_Apply(anInfo, "artist", theField(33, 30).c_str());
  if (anInfo.GetAlbum().IsEmpty()) yrMediaTags_Apply(anInfo, "album", theField(63, 30).c_str());
  yrMediaTags_Apply(anInfo, "year", theField(93, 4).c_str());
  // ID3v1.1 keeps a track number in the last comment byte, marked by a zero before it. Without
  // that zero the byte belongs to the comment text.
  if (anInfo.GetTrack() == 0 && aTag[125] == 0 && aTag[126] != 0) anInfo.SetDiscTrack(anInfo.GetDisc(), aTag[126]);
  const char* theGenre = yrMediaTags_ID3Genre(aTag[127]);
  if (anInfo.GetGenre().IsEmpty() && theGenre != nullptr) anInfo.SetGenre(theGenre);
}

// Same rules as RoundSeconds; the clamp is reached at about 49.7 days.
uint32_t RoundMilliseconds(double aSeconds) {
  if (!(aSeconds > 0)) return 0;
  if (aSeconds * 1000.0 >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(aSeconds * 1000.0 + 0.5);
}

// Where the trailing tags begin (the end of the audio): an ID3v1 tag (read into the info) and, before it
// or alone, an APE tag.
yruint64 TrailingTagsStart(yrMediaParserStream& aStream, yruint64 aFirstFrame, yrMediaInfo& anInfo) {
  // The tags are peeled off from the back, ID3v1 first, because it occupies the last 128 bytes and
  // an APE footer can only be found in front of it. The size checks keep the result from falling
  // before aFirstFrame.
  yruint64 theEnd = aStream.GetSize();
  unsigned char theTrailer[128];
  if (theEnd >= aFirstFrame + 128 && aStream.ReadExactAt(theEnd - 128, theTrailer, 128) && memcmp(theTrailer, "TAG", 3) == 0) {
    ReadID3v1(theTrailer, anInfo);
    theEnd -= 128;
  }
  unsigned char theFooter[32];
  if (theEnd >= aFirstFrame + 32 && aStream.ReadExactAt(theEnd - 32, theFooter, 32) && memcmp(theFooter, "APETAGEX", 8) == 0) {
    yruint64 theSize = Dovrane_LE32(theFooter + 12);                   // items and footer
    if ((Dovrane_LE32(theFooter + 20) & 0x80000000u) != 0) theSize += 32;  // and a header
    // A size that is too small or reaches back past the first frame is ignored, and the footer
    // then counts as audio.
    if (theSize >= 32 && theSize <= theEnd - aFirstFrame) theEnd -= theSize;
  }
  return theEnd;
}

// The frames of an MP3 file without a frame count. A few places spread through the audio are looked at
// first: when every frame there has the first frame's rate, the file is taken as constant rate (its
// length follows from its size, as for almost every such file, at the cost of a few small reads).
// Otherwise every frame header is walked (a read of the whole file, for the rare variable-rate file
// without a header), which gives the exact length and a seek table.
class FrameRun {
public:
  // Keeps a reference to the stream, which must outlive the run. The range is from the first frame
  // up to, but not including, the trailing tags.
  FrameRun(yrMediaParserStream& aStream, yruint64 aStart, yruint64 anEnd, const yrMPEGAudioFrame& aFirst)
      : mStream(aStream), mStart(aStart), mEnd(anEnd), mFirst(aFirst) {}

  bool LooksConstant() {
    constexpr int kPlaces = 8;
    constexpr size_t kPlaceBytes = 4096;
    unsigned char theBuffer[kPlaceBytes];
    for (int k = 1; k <= kPlaces; ++k) {
      // The places lie at ninths of the audio: in 9,000,000 bytes they're at 1,000,000, 2,000,000
      // and so on up to 8,000,000.
      const yruint64 thePosition = mStart + (mEnd - mStart) * k / (kPlaces + 1);
      const size_t theWanted = mEnd - thePosition < kPlaceBytes ? static_cast<size_t>(mEnd - thePosition) : kPlaceBytes;
      const size_t theLength = mStream.ReadAt(thePosition, theBuffer, theWanted);
      yrMPEGAudioFrame theFrame;
      size_t i = yrMPEGAudio_FindFrame(theBuffer, theLength, thePosition + theLength == mEnd, &theFrame);
      // Follows the chain of frames within the small buffer. A place with no matching frame
      // decides nothing; one differing bit rate is enough to answer false.
      while (i + 4 <= theLength && yrMPEGAudio_ParseHeader(theBuffer + i, theFrame) && theFrame.SameStream(mFirst)) {
        if (theFrame.mBitRate != mFirst.mBitRate) return false;
        i += theFrame.mLength;
      }
    }
    return true;
  }

  // Walks every frame (once); the length in seconds.
  double Seconds() {
    // Walk adds to mFrames, mSamples and mMarks without resetting them, so this is to be called
    // once per run.
    Walk();
    return mFirst.mSampleRate != 0 ? static_cast<double>(mSamples) / mFirst.mSampleRate : 0.0;
  }

  // After Seconds: the seek table of the walk.
  bool Table(unsigned char aTable[100]) const {
    // Without a walk, or with one that met no frame, there is nothing to build from.
    if (mMarks.empty() || mFrames == 0 || mEnd <= mStart) return false;
    for (int i = 0; i < 100; ++i) {
      // Entry i is the place of i percent of the playing time, in 256ths of the audio bytes. With
      // 10000 frames and a stride of 4, entry 50 is frame 5000, so mark 1250; if that lies at
      // 2,000,000 of 4,000,000 bytes, the entry is 128.
      const yruint64 theIndex = mFrames * static_cast<yruint64>(i) / 100 / mStride;
      const yruint64 theOffset = mMarks[theIndex < mMarks.size() ? static_cast<size_t>(theIndex) : mMarks.size() - 1];
      const yruint64 theShare = theOffset * 256 / (mEnd - mStart);
      aTable[i] = static_cast<unsigned char>(theShare > 255 ? 255 : theShare);
    }
    return true;
  }

private:
  static constexpr size_t kChunk = 64 * 1024;
  static constexpr size_t kMaxMarks = 4096;

  void Walk() {
    std::vector<unsigned char> theBuffer(kChunk);
    yruint64 theBufferStart = 0;
    size_t theBufferLength = 0;
    yruint64 thePosition = mStart;
    while (thePosition + 4 <= mEnd) {
      // Refills when the four header bytes aren't wholly buffered. The frame's body needn't be,
      // since only its length is used.
      if (thePosition < theBufferStart || thePosition + 4 > theBufferStart + theBufferLength) {
        const size_t theWanted = mEnd - thePosition < kChunk ? static_cast<size_t>(mEnd - thePosition) : kChunk;
        theBufferStart = thePosition;
        theBufferLength = mStream.ReadAt(thePosition, theBuffer.data(), theWanted);
        if (theBufferLength < 4) break;
      }
      const unsigned char* p = theBuffer.data() + (thePosition - theBufferStart);
      yrMPEGAudioFrame theFrame;
      // A last frame cut off by the end isn't counted, so the length covers whole frames.
      if (yrMPEGAudio_ParseHeader(p, theFrame) && theFrame.SameStream(mFirst) && thePosition + theFrame.mLength <= mEnd) {
        // Must come before the count goes up: frame 0 then gets a mark at offset 0, and mark n
        // belongs to frame n times mStride.
        if (mFrames % mStride == 0) Mark(thePosition - mStart);
        ++mFrames;
        mSamples += theFrame.mSamples;
        thePosition += theFrame.mLength;
        continue;
      }
      // Lost (damage, junk between frames): the next sure frame in what is buffered, else further on.
      const size_t theFrom = static_cast<size_t>(thePosition - theBufferStart) + 1;
      const size_t theFound = yrMPEGAudio_FindFrame(theBuffer.data() + theFrom, theBufferLength - theFrom,
                                                    theBufferStart + theBufferLength == mEnd, nullptr);
      if (theFrom + theFound < theBufferLength) {
        thePosition = theBufferStart + theFrom + theFound;
      } else if (theBufferStart + theBufferLength >= mEnd) {
        break;
      } else {
        // A frame may begin in the buffer's last bytes without its follower there: look again from there.
        const yruint64 theAgain = theBufferStart + theBufferLength - (theBufferLength > 8192 ? 8192 : theBufferLength / 2);
        // Steps back up to 8192 bytes from the buffer's end: a full 65536-byte buffer is resumed
        // at 57344. Going at least one byte past thePosition guarantees progress, and the emptied
        // buffer forces a fresh read.
        thePosition = theAgain > thePosition ? theAgain : thePosition + 1;
        theBufferLength = 0;
      }
    }
  }

  void Mark(yruint64 anOffset) {
    if (mMarks.size() == kMaxMarks) {  // every other mark goes, and half as many are taken from now on
      // Keeping the even marks preserves the rule that mark n is frame n times mStride, now with
      // the doubled stride. This holds memory at 4096 marks however long the file is.
      for (size_t i = 0; i < kMaxMarks / 2; ++i) mMarks[i] = mMarks[2 * i];
      mMarks.resize(kMaxMarks / 2);
      mStride *= 2;
      if (mFrames % mStride != 0) return;
    }
    mMarks.push_back(anOffset);
  }

  yrMediaParserStream& mStream;
  yruint64 mStart;
  yruint64 mEnd;
  yrMPEGAudioFrame mFirst;
  yruint64 mFrames = 0;
  yruint64 mSamples = 0;
  std::vector<yruint64> mMarks;  // offset (from the first frame) of every mStride-th frame
  yruint64 mStride = 1;
};

void SetPicture(yrMediaInfo& anInfo, const ID3Picture& aPicture, yruint64 aFileSize) {
  // A picture reaching past the end of the file, as in a truncated one, isn't announced.
  if (aPicture.mfFound && aPicture.mSize != 0 && aPicture.mOffset + aPicture.mSize <= aFileSize)
    anInfo.SetEmbeddedPicture(aPicture.mMimeType.c_str(), aPicture.mOffset, aPicture.mSize);
}

}  // namespace

// ---------------------------------------------------------------- MP3

MP3Parser::MP3Parser(yrPropertyList* anEnvironment) : yrMediaParser("MP3", anEnvironment) {
  AddExtensions("mp3,mp2,mpa,mp1");
  AddMimeTypes("audio/mpeg");
}

// Returns null when no MPEG frame is found, otherwise an info the caller owns. Tags are read into
// it before the format is confirmed; the unique_ptr discards them on failure.
yrMediaInfo* MP3Parser::Parse(yrMediaParserStream& aStream) {
  std::unique_ptr<yrMediaInfo> theInfo(NewInfo(aStream));
  yruint64 theFileSize = aStream.GetSize();
  ID3Picture thePicture;
  yruint64 theAudioStart = ReadID3v2(aStream, *theInfo, thePicture);
  bool fHasTag = theAudioStart != 0;

  // First frame: a valid header followed by another valid header (or the end of the file).
  std::string theWindow(kSyncWindow, '\0');
  size_t theWindowLength = aStream.ReadAt(theAudioStart, &theWindow[0], theWindow.size());
  const unsigned char* w = reinterpret_cast<const unsigned char*>(theWindow.data());
  yrMPEGAudioFrame theFrame;
  size_t theFrameOffset = 0;
  bool fFound = false;
  // An ID3v2 tag is good evidence of MPEG audio, so the whole window is searched; without one just
  // the first 4096 bytes are, as chance matches in other data grow with the distance.
  size_t theLimit = fHasTag ? theWindowLength : (theWindowLength < 4096 ? theWindowLength : 4096);
  for (size_t i = 0; i + 4 <= theLimit && !fFound; ++i) {
    if (w[i] != 0xFF || !yrMPEGAudio_ParseHeader(w + i, theFrame)) continue;
    size_t theNext = i + theFrame.mLength;
    yrMPEGAudioFrame theSecond;
    bool fAtEnd = theAudioStart + theNext >= theFileSize;
    // The second header must agree on layer and sample rate but may differ in bit rate, or
    // variable-rate files would fail. A frame reaching the end of the file needs no follower.
    if (fAtEnd || (theNext + 4 <= theWindowLength && yrMPEGAudio_ParseHeader(w + theNext, theSecond) &&
                   theSecond.mLayer == theFrame.mLayer && theSecond.mSampleRate == theFrame.mSampleRate)) {
      fFound = true;
      theFrameOffset = i;
    }
  }
  if (!fFound) return nullptr;

  yruint64 theFirstFrame = theAudioStart + theFrameOffset;
  // Must run after ReadID3v2, so that ID3v1 finds which fields are still empty.
  yruint64 theAudioEnd = TrailingTagsStart(aStream, theFirstFrame, *theInfo);
  double theAudioBytes = theAudioEnd > theFirstFrame ? static_cast<double>(theAudioEnd - theFirstFrame) : 0.0;

  // Xing/Info or VBRI header in the first frame gives the exact frame count.
  uint32_t theFrameCount = 0;
  uint32_t theByteCount = 0;
  bool fConstantRate = false;  // an "Info" header marks a CBR file: its frame rate is the bit rate
  const unsigned char* f = w + theFrameOffset;
  size_t theAvailable = theWindowLength - theFrameOffset;
  const yrMPEGAudioXing theXing = yrMPEGAudio_ReadXing(f, theAvailable, theFrame);
  if (theXing.mfFound) {
    fConstantRate = theXing.mfInfo;
    theFrameCount = theXing.mFrames;
    theByteCount = theXing.mBytes;
  } else if (36 + 18 <= theAvailable && memcmp(f + 36, "VBRI", 4) == 0) {
    // The VBRI header sits at a fixed 36 bytes into the frame, with its byte count 10 and its
    // frame count 14 bytes after its start.
    theByteCount = Dovrane_BE32(f + 36 + 10);
    theFrameCount = Dovrane_BE32(f + 36 + 14);
  }
  double theSeconds;
  uint32_t theBitRate;
  if (theFrameCount != 0) {
    // 10000 frames of 1152 samples at 44100 Hz last 261.22 seconds.
    theSeconds = static_cast<double>(theFrameCount) * theFrame.mSamples / theFrame.mSampleRate;
    theBitRate = BitRate(theByteCount != 0 ? theByteCount : theAudioBytes, theSeconds);
    // The Info frame itself may use another rate than the audio: take the next frame's.
    yrMPEGAudioFrame theAudioFrame;
    size_t theNext = theFrameOffset + theFrame.mLength;
    if (fConstantRate && theNext + 4 <= theWindowLength && yrMPEGAudio_ParseHeader(w + theNext, theAudioFrame))
      theBitRate = theAudioFrame.mBitRate;
  } else {
    // No count: the frames themselves tell (see FrameRun).
    FrameRun theRun(aStream, theFirstFrame, theAudioEnd, theFrame);
    if (theRun.LooksConstant()) {
      theBitRate = theFrame.mBitRate;
      // Constant rate makes length a matter of size: 4,000,000 bytes at 128000 bits per second
      // last 250 seconds.
      theSeconds = theAudioBytes * 8.0 / theBitRate;
    } else {
      // Seconds has to come before Table, which reads the marks left by its walk.
      theSeconds = theRun.Seconds();
      theBitRate = BitRate(theAudioBytes, theSeconds);
      unsigned char theTable[100];
      if (theRun.Table(theTable)) theInfo->SetString("tc", yrMPEGAudio_TableToText(theTable).c_str());
    }
  }

  theInfo->SetString("mt", "audio/mpeg");
  theInfo->SetString("fe", PickExtension(aStream, theFrame.mLayer == 3 ? "mp3" : "mp2"));
  theInfo->SetUInt32("du", RoundSeconds(theSeconds));
  theInfo->SetUInt32("dm", RoundMilliseconds(theSeconds));
  theInfo->SetUInt32("br", theBitRate);
  theInfo->SetUInt32("sf", theFrame.mSampleRate);
  theInfo->SetUInt32("ac", theFrame.mChannels);
  // Where the audio lies, for a time seek to map times into it.
  theInfo->SetUInt64("ao", theFirstFrame);
  theInfo->SetUInt64("ae", theAudioEnd);
  yrDLNA_SetProfile(*theInfo, yrDLNA_MP3Profile(theFrame.mVersion, theFrame.mLayer, theFrame.mSampleRate, theBitRate));
  SetPicture(*theInfo, thePicture, theFileSize);
  return theInfo.release();
}

yrCString MP3Parser::GetDLNAInfo() { return yrDLNA_GetProfileList(kDLNAFamily_MP3); }

// ---------------------------------------------------------------- FLAC

FLACParser::FLACParser(yrPropertyList* anEnvironment) : yrMediaParser("FLAC", anEnvironment) {
  AddExtensions("flac");
  AddMimeTypes("audio/x-flac,audio/flac");
}

// Walks the metadata blocks and leaves the audio frames unread. Null means no "fLaC" mark or no
// usable stream facts; otherwise the caller owns the info.
yrMediaInfo* FLACParser::Parse(yrMediaParserStream& aStream) {
  std::unique_ptr<yrMediaInfo> theInfo(NewInfo(aStream));
  yruint64 theFileSize = aStream.GetSize();
  ID3Picture thePicture;
  yruint64 thePosition = ReadID3v2(aStream, *theInfo, thePicture);  // rare, but it happens
  unsigned char theMagic[4];
  if (!aStream.ReadExactAt(thePosition, theMagic, 4) || memcmp(theMagic, "fLaC", 4) != 0) return nullptr;
  thePosition += 4;
  uint32_t theSampleRate = 0, theChannels = 0, theBits = 0;
  yruint64 theSamples = 0;
  bool fStreamInfo = false;
  for (int theBlock = 0; theBlock < 1024; ++theBlock) {
    unsigned char theHeader[4];
    if (!aStream.ReadExactAt(thePosition, theHeader, 4)) break;
    bool fLast = (theHeader[0] & 0x80) != 0;
    unsigned theType = theHeader[0] & 0x7F;
    yruint64 theLength = Dovrane_BE24(theHeader + 1);
    yruint64 theBody = thePosition + 4;
    // A block said to reach past the end of the file stops the walk; what was gathered so far is
    // still used.
    if (theBody + theLength > theFileSize) break;
    if (theType == 0 && theLength >= 34) {
      unsigned char s[34];
      if (!aStream.ReadExactAt(theBody, s, sizeof(s))) break;
      // The fields aren't byte-aligned: 20 bits of rate, 3 of channels less one, 5 of bits per
      // sample less one, 36 of sample count. Bytes 0A C4 42 F0 from s[10] give 44100 Hz, 2
      // channels and 16 bits.
      theSampleRate = (static_cast<uint32_t>(s[10]) << 12) | (static_cast<uint32_t>(s[11]) << 4) | (s[12] >> 4);
      theChannels = ((s[12] >> 1) & 7) + 1u;
      theBits = (((s[12] & 1u) << 4) | (s[13] >> 4)) + 1u;
      theSamples = (static_cast<yruint64>(s[13] & 0x0F) << 32) | Dovrane_BE32(s + 14);
      fStreamInfo = true;
    } else if (theType == 4 && theLength >= 8 && theLength <= kMaxCommentBlock) {
      std::string theData(static_cast<size_t>(theLength), '\0');
      if (aStream.ReadExactAt(theBody, &theData[0], theData.size())) {
        const unsigned char* c = reinterpret_cast<const unsigned char*>(theData.data());
        size_t theSize = theData.size();
        // The lengths in a comment block are little-endian, unlike the rest of FLAC. The "i >= 4"
        // test below catches a sum that wraps where size_t has 32 bits.
        size_t i = 4 + static_cast<size_t>(Dovrane_LE32(c));  // after the vendor string
        if (i + 4 <= theSize && i >= 4) {
          uint32_t theCount = Dovrane_LE32(c + i);
          i += 4;
          for (uint32_t k = 0; k < theCount && i + 4 <= theSize; ++k) {
            size_t theCommentLength = Dovrane_LE32(c + i);
            i += 4;
            // Compares with what is left instead of adding to i, so a huge length can't wrap past
            // the check.
            if (theCommentLength > theSize - i) break;
            std::string theComment(reinterpret_cast<const char*>(c + i), theCommentLength);
            i += theCommentLength;
            size_t theEquals = theComment.find('=');
            if (theEquals != std::string::npos)
              yrMediaTags_Apply(*theInfo, theComment.substr(0, theEquals).c_str(), theComment.c_str() + theEquals + 1);
          }
        }
      }
    } else if (theType == 6 && theLength >= 32) {
      unsigned char p[1024];
      size_t theRead = aStream.ReadAt(theBody, p, theLength < sizeof(p) ? static_cast<size_t>(theLength) : sizeof(p));
      if (theRead >= 8) {
        unsigned thePictureType = Dovrane_BE32(p);
        yruint64 theMimeLength = Dovrane_BE32(p + 4);
        if (8 + theMimeLength + 4 <= theRead) {
          std::string theMime(reinterpret_cast<const char*>(p + 8), static_cast<size_t>(theMimeLength));
          yruint64 theDescriptionLength = Dovrane_BE32(p + 8 + theMimeLength);
          // The 16 bytes are width, height, depth and colour count, and the last 4 the data
          // length. With "image/jpeg" and no description that is 8 + 10 + 4 + 0 + 16 + 4 = 42, so
          // the data length is read at 38.
          yruint64 theHeaderLength = 8 + theMimeLength + 4 + theDescriptionLength + 16 + 4;
          if (theHeaderLength <= theRead && theHeaderLength <= theLength) {
            yruint64 theDataLength = Dovrane_BE32(p + theHeaderLength - 4);
            // Follows the rule for ID3 pictures, and thePicture may already hold one from a
            // leading tag; a front cover found there stays.
            if (theDataLength != 0 && theHeaderLength + theDataLength <= theLength &&
                theMime.compare(0, 6, "image/") == 0 && (!thePicture.mfFound || thePictureType == 3) &&
                thePicture.mType != 3) {
              thePicture.mMimeType = theMime == "image/jpg" ? "image/jpeg" : theMime;
              thePicture.mOffset = theBody + theHeaderLength;
              thePicture.mSize = theDataLength;
              thePicture.mType = thePictureType;
              thePicture.mfFound = true;
            }
          }
        }
      }
    }
    // Skips by the declared length whatever was read of the block. After the last block this is
    // where the audio frames begin, which the bit rate below relies on.
    thePosition = theBody + theLength;
    if (fLast) break;
  }
  if (!fStreamInfo || theSampleRate == 0) return nullptr;
  // FLAC writes a sample count of 0 for unknown; the length is then 0 and BitRate gives
  // 0xFFFFFFFF.
  double theSeconds = static_cast<double>(theSamples) / theSampleRate;
  theInfo->SetString("mt", "audio/x-flac");
  theInfo->SetString("fe", PickExtension(aStream, "flac"));
  theInfo->SetUInt32("du", RoundSeconds(theSeconds));
  theInfo->SetUInt32("br", BitRate(theFileSize > thePosition ? static_cast<double>(theFileSize - thePosition) : 0.0, theSeconds));
  theInfo->SetUInt32("sf", theSampleRate);
  theInfo->SetUInt32("ac", theChannels);
  theInfo->SetUInt32("bs", theBits);
  SetPicture(*theInfo, thePicture, theFileSize);
  return theInfo.release();
}

yrCString FLACParser::GetDLNAInfo() { return yrCString(); }
