// Matroska and WebM read from the segment's header elements: Info (duration, title, date), Tracks (the
// first video and audio track), Tags (the tags that target the whole file) and Attachments (cover art,
// served from its place in the file). Elements the file puts behind the clusters are found through the
// SeekHead, so the clusters themselves are never walked when the file has one.
//
// Every element size is 64-bit and checked against its parent; nesting depth, element counts and text
// lengths are capped.
#include <ctype.h>
#include <string.h>

#include <string>
#include <vector>

#include "DovraneAV.h"
#include "DovraneReader.h"
#include "yrCString.h"
#include "yrMediaTags.h"

namespace {

constexpr int kMaxDepth = 8;
// Counted by NextElement over the whole file. Past the cap it keeps failing, so the loops end with
// what they have.
constexpr int kMaxElements = 50000;
constexpr int kMaxTopLevel = 512;  // level-1 elements walked before relying on the SeekHead alone
constexpr size_t kMaxText = 16 * 1024;
// ReadVarInt returns this for a size whose value bits are all ones. Element::End() would wrap
// around with it, so test for it before asking for the end.
constexpr yruint64 kUnknownSize = ~0ULL;

// The IDs include their length marker bits, as ReadVarInt leaves them in when it reads an ID. That
// is also how a SeekID field stores them, so both compare directly with these values.
enum : uint32_t {
  kEBML = 0x1A45DFA3,
  kDocType = 0x4282,
  kSegment = 0x18538067,
  kSeekHead = 0x114D9B74,
  kSeek = 0x4DBB,
  kSeekID = 0x53AB,
  kSeekPosition = 0x53AC,
  kInfo = 0x1549A966,
  kTimecodeScale = 0x2AD7B1,
  kDuration = 0x4489,
  kTitle = 0x7BA9,
  kDateUTC = 0x4461,
  kTracks = 0x1654AE6B,
  kTrackEntry = 0xAE,
  kTrackType = 0x83,
  kCodecID = 0x86,
  kDefaultDuration = 0x23E383,
  kVideo = 0xE0,
  kPixelWidth = 0xB0,
  kPixelHeight = 0xBA,
  kAudio = 0xE1,
  kSamplingFrequency = 0xB5,
  kOutputSamplingFrequency = 0x78B5,
  kChannels = 0x9F,
  kBitDepth = 0x6264,
  kTags = 0x1254C367,
  kTag = 0x7373,
  kTargets = 0x63C0,
  kTagTrackUID = 0x63C5,
  kTagEditionUID = 0x63C9,
  kTagChapterUID = 0x63C4,
  kTagAttachmentUID = 0x63C6,
  kSimpleTag = 0x67C8,
  kTagName = 0x45A3,
  kTagLanguage = 0x447A,
  kTagDefault = 0x4484,
  kTagString = 0x4487,
  kAttachments = 0x1941A469,
  kAttachedFile = 0x61A7,
  kFileName = 0x466E,
  kFileMimeType = 0x4660,
  kFileData = 0x465C,
  kCluster = 0x1F43B675,
};

struct Element {
  uint32_t mID = 0;
  yruint64 mStart = 0;
  yruint64 mData = 0;
  yruint64 mSize = 0;  // kUnknownSize for a live-written master
  yruint64 End() const { return mData + mSize; }
};

// The initial values stand for fields the file leaves out, because UInt and Text do not touch
// their target on failure. An output rate of 0 means none was given.
struct TrackFacts {
  uint64_t mType = 0;
  std::string mCodec;
  uint64_t mDefaultDuration = 0;  // ns per frame
  uint64_t mWidth = 0, mHeight = 0;
  double mSampleRate = 8000.0;  // the format's defaults
  double mOutputRate = 0;
  uint64_t mChannels = 1;
  uint64_t mBitDepth = 0;
};

struct CodecRow {
  const char* mPrefix;  // CodecID, compared by prefix
  bool mfVideo;
  uint32_t mCodec;
  bool mfKeepBits;  // PCM and lossless: "bs" is meaningful
};

constexpr CodecRow kCodecs[] = {
    {"V_MPEG4/ISO/AVC", true, kDLNAVideo_H264, false}, {"V_MPEG4/ISO/", true, kDLNAVideo_MPEG4P2, false},
    {"V_MPEG2", true, kDLNAVideo_MPEG2, false},        {"V_MPEG1", true, kDLNAVideo_MPEG1, false},
    {"A_MPEG/L", false, kDLNAAudio_MPEG, false},       {"A_AC3", false, kDLNAAudio_AC3, false},
    {"A_AAC", false, kDLNAAudio_AAC, false},           {"A_PCM/", false, kDLNAAudio_LPCM, true},
    {"A_FLAC", false, kDLNAAudio_Other, true},         {"A_ALAC", false, kDLNAAudio_Other, true},
};

// Collects first and reports last: the level-1 readers fill the members below in whatever order
// the file has, and Read applies tags and facts once the SeekHead targets are done too. The cover
// is the exception and goes to mInfo as soon as it is found.
class MatroskaReader {
public:
  MatroskaReader(yrMediaParserStream& aStream, yrMediaInfo& anInfo) : mReader(aStream), mInfo(anInfo) {}
  DovraneReadResult Read(DovraneAVFacts& aFacts);

private:
  bool ReadVarInt(yruint64 aPosition, yruint64 anEnd, bool afID, yruint64& aValue, size_t& aLength);
  bool NextElement(yruint64 aPosition, yruint64 anEnd, Element& anElement);
  bool UInt(const Element& anElement, uint64_t& aValue);
  bool Float(const Element& anElement, double& aValue);
  bool Text(const Element& anElement, std::string& aText);
  // Calls aHandler for each direct child, in file order. It ends at the first child that does not
  // fit into the parent or has no known size, since the start of the next one is then not known.
  template <class F>
  void ForEachChild(const Element& aParent, F aHandler) {
    if (aParent.mSize == kUnknownSize) return;
    Element theChild;
    for (yruint64 p = aParent.mData; NextElement(p, aParent.End(), theChild) && theChild.mSize != kUnknownSize;
         p = theChild.End())
      aHandler(theChild);
  }
  void ReadLevelOne(const Element& anElement, int aDepth);
  void ReadSeekHead(const Element& aHead);
  void ReadInfo(const Element& anInfo);
  void ReadTracks(const Element& aTracks);
  void ReadTags(const Element& aTags);
  void ReadSimpleTag(const Element& aTag, int aDepth);
  void ReadAttachments(const Element& anAttachments);

  DovraneReader mReader;
  yrMediaInfo& mInfo;
  int mElements = 0;
  // Positions in a SeekHead count from here, the first byte after the segment's header, and not
  // from the start of the file.
  yruint64 mSegmentData = 0;
  yruint64 mSegmentEnd = 0;
  std::vector<std::pair<uint32_t, yruint64>> mSeeks;  // level-1 ID, absolute position
  // Level-1 elements already handled, as ID and key. It keeps one that is found by the walk and
  // again through a SeekHead from being read twice, and ends SeekHeads that point at each other.
  std::vector<std::pair<uint32_t, yruint64>> mSeen;
  uint64_t mTimecodeScale = 1000000;
  double mDuration = 0;
  std::string mTitle;
  bool mfDate = false;
  int64_t mDateUTC = 0;
  bool mfVideo = false, mfAudio = false;
  TrackFacts mVideo, mAudio;
  // Held back until Read has applied the segment's title and date, whatever order Info and Tags
  // have in the file.
  std::vector<std::pair<std::string, std::string>> mTagValues;  // global tags, in file order
  bool mfCoverNamed = false;
};

// Reads a variable-length number whose first set bit tells its length. Sizes lose that marker bit,
// IDs keep it. Example: the size 40 02 has its marker in the second bit, so it is 2 bytes long and
// gives 2.
bool MatroskaReader::ReadVarInt(yruint64 aPosition, yruint64 anEnd, bool afID, yruint64& aValue, size_t& aLength) {
  unsigned char b[8];
  // A first byte of 0 would mean more than 8 bytes. It has to be refused here, since the loop
  // below looks for a set bit and would not stop.
  if (aPosition >= anEnd || !mReader.Read(aPosition, b, 1) || b[0] == 0) return false;
  size_t theLength = 1;
  while ((b[0] & (0x80 >> (theLength - 1))) == 0) ++theLength;
  if ((afID && theLength > 4) || anEnd - aPosition < theLength || !mReader.Read(aPosition, b, theLength)) return false;
  yruint64 theValue = afID ? b[0] : (b[0] & (0xFF >> theLength));
  // Tracks whether all value bits are ones, the sign for an unknown size: FF alone means unknown,
  // so a real size of 127 has to be written as 40 7F. For 8-byte sizes the first byte has no value
  // bits and counts as all ones.
  bool fAllOnes = theValue == (afID ? b[0] : static_cast<yruint64>(0xFF >> theLength));
  for (size_t i = 1; i < theLength; ++i) {
    theValue = (theValue << 8) | b[i];
    fAllOnes = fAllOnes && b[i] == 0xFF;
  }
  aValue = (!afID && fAllOnes) ? kUnknownSize : theValue;
  aLength = theLength;
  return true;
}

bool MatroskaReader::NextElement(yruint64 aPosition, yruint64 anEnd, Element& anElement) {
  if (++mElements > kMaxElements) return false;
  yruint64 theID, theSize;
  size_t theIDLength, theSizeLength;
  if (!ReadVarInt(aPosition, anEnd, true, theID, theIDLength) ||
      !ReadVarInt(aPosition + theIDLength, anEnd, false, theSize, theSizeLength))
    return false;
  anElement.mID = static_cast<uint32_t>(theID);
  anElement.mStart = aPosition;
  anElement.mData = aPosition + theIDLength + theSizeLength;
  // Compared with the room left, so a huge size cannot overflow. An unknown size passes through
  // here, and the callers decide what to do with it.
  if (theSize != kUnknownSize && theSize > anEnd - anElement.mData) return false;
  anElement.mSize = theSize;
  return true;
}

// Big-endian with leading zeros left out, so any length up to 8 bytes is accepted. An unknown size
// is larger than 8 and fails too. On failure aValue keeps its default.
bool MatroskaReader::UInt(const Element& anElement, uint64_t& aValue) {
  unsigned char b[8];
  if (anElement.mSize > 8 || !mReader.Read(anElement.mData, b, static_cast<size_t>(anElement.mSize))) return false;
  aValue = 0;
  for (size_t i = 0; i < anElement.mSize; ++i) aValue = (aValue << 8) | b[i];
  return true;
}

bool MatroskaReader::Float(const Element& anElement, double& aValue) {
  unsigned char b[8];
  if ((anElement.mSize != 4 && anElement.mSize != 8) || !mReader.Read(anElement.mData, b, static_cast<size_t>(anElement.mSize)))
    return false;
  if (anElement.mSize == 4) {
    uint32_t theBits = (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) | (static_cast<uint32_t>(b[2]) << 8) | b[3];
    float theValue;
    memcpy(&theValue, &theBits, sizeof(theValue));
    aValue = theValue;
  } else {
    uint64_t theBits = 0;
    for (int i = 0; i < 8; ++i) theBits = (theBits << 8) | b[i];
    memcpy(&aValue, &theBits, sizeof(aValue));
  }
  // A NaN is already stored in aValue at this point and the callers do not look at the result.
  // They rely on the "> 0" tests in Read, which fail for NaN.
  return aValue == aValue;  // not NaN
}

// Text may be padded with zero bytes, so it ends at the first one. If the read fails, aText stays
// as it was.
bool MatroskaReader::Text(const Element& anElement, std::string& aText) {
  std::string theRaw;
  if (!mReader.ReadText(anElement.mData, anElement.mSize, kMaxText, theRaw)) return false;
  aText = yrMediaTags_MakeValidUTF8(theRaw.data(), strnlen(theRaw.data(), theRaw.size()));
  return true;
}

// Reached from the walk in Read and from the SeekHead targets, in either order; the first copy
// found counts. Clusters and other IDs without a case are noted as well, but a repeated ID takes
// up just one of the 64 places.
void MatroskaReader::ReadLevelOne(const Element& anElement, int aDepth) {
  // A second copy changes nothing; SeekHeads are told apart by their place (one may point to another).
  yruint64 theKey = anElement.mID == kSeekHead ? anElement.mStart : 0;
  for (const auto& theSeen : mSeen)
    if (theSeen.first == anElement.mID && theSeen.second == theKey) return;
  if (mSeen.size() >= 64) return;
  mSeen.emplace_back(anElement.mID, theKey);
  switch (anElement.mID) {
    case kSeekHead:
      if (aDepth < 2) ReadSeekHead(anElement);
      break;
    case kInfo: ReadInfo(anElement); break;
    case kTracks: ReadTracks(anElement); break;
    case kTags: ReadTags(anElement); break;
    case kAttachments: ReadAttachments(anElement); break;
    default: break;
  }
}

void MatroskaReader::ReadSeekHead(const Element& aHead) {
  ForEachChild(aHead, [this](const Element& aSeek) {
    if (aSeek.mID != kSeek || mSeeks.size() >= 64) return;
    // The position starts out as all ones, so an entry without one fails the range test below.
    // Example: with segment data at 48, a stored position of 4096 becomes 4144.
    uint64_t theID = 0, thePosition = ~0ULL;
    ForEachChild(aSeek, [&](const Element& aField) {
      if (aField.mID == kSeekID) UInt(aField, theID);
      else if (aField.mID == kSeekPosition) UInt(aField, thePosition);
    });
    if (thePosition < mSegmentEnd - mSegmentData && theID <= 0xFFFFFFFFu)
      mSeeks.emplace_back(static_cast<uint32_t>(theID), mSegmentData + thePosition);
  });
}

void MatroskaReader::ReadInfo(const Element& anInfo) {
  ForEachChild(anInfo, [this](const Element& aField) {
    uint64_t theValue;
    switch (aField.mID) {
      case kTimecodeScale:
        // A scale of 0 would turn each duration into 0, so the default of one millisecond stays.
        if (UInt(aField, theValue) && theValue != 0) mTimecodeScale = theValue;
        break;
      case kDuration: Float(aField, mDuration); break;
      case kTitle: Text(aField, mTitle); break;
      case kDateUTC:
        // The date is a signed 64-bit number and can be negative. UInt does not extend the sign of
        // a shorter one, so exactly 8 bytes are required.
        if (aField.mSize == 8 && UInt(aField, theValue)) {
          mfDate = true;
          mDateUTC = static_cast<int64_t>(theValue);
        }
        break;
      default: break;
    }
  });
}

void MatroskaReader::ReadTracks(const Element& aTracks) {
  ForEachChild(aTracks, [this](const Element& anEntry) {
    if (anEntry.mID != kTrackEntry) return;
    // A fresh object for each entry, so nothing carries over from the track before and missing
    // fields have their defaults.
    TrackFacts theTrack;
    ForEachChild(anEntry, [&](const Element& aField) {
      switch (aField.mID) {
        case kTrackType: UInt(aField, theTrack.mType); break;
        case kCodecID: Text(aField, theTrack.mCodec); break;
        case kDefaultDuration: UInt(aField, theTrack.mDefaultDuration); break;
        case kVideo:
          ForEachChild(aField, [&](const Element& aVideo) {
            if (aVideo.mID == kPixelWidth) UInt(aVideo, theTrack.mWidth);
            else if (aVideo.mID == kPixelHeight) UInt(aVideo, theTrack.mHeight);
          });
          break;
        case kAudio:
          ForEachChild(aField, [&](const Element& anAudio) {
            if (anAudio.mID == kSamplingFrequency) Float(anAudio, theTrack.mSampleRate);
            else if (anAudio.mID == kOutputSamplingFrequency) Float(anAudio, theTrack.mOutputRate);
            else if (anAudio.mID == kChannels) UInt(anAudio, theTrack.mChannels);
            else if (anAudio.mID == kBitDepth) UInt(anAudio, theTrack.mBitDepth);
          });
          break;
        default: break;
      }
    });
    if (theTrack.mCodec.empty()) return;  // a track without a codec cannot be played
    // Type 1 is video and 2 is audio. The first of each is kept, and other types, such as
    // subtitles, are ignored.
    if (theTrack.mType == 1 && !mfVideo) {
      mfVideo = true;
      mVideo = theTrack;
    } else if (theTrack.mType == 2 && !mfAudio) {
      mfAudio = true;
      mAudio = theTrack;
    }
  });
}

void MatroskaReader::ReadTags(const Element& aTags) {
  ForEachChild(aTags, [this](const Element& aTag) {
    if (aTag.mID != kTag) return;
    // Only tags about the whole file: those aimed at a track, edition, chapter or attachment are not.
    bool fGlobal = true;
    // A separate pass over the tag before its values are read, because Targets may stand behind
    // the simple tags. A UID of 0 means all tracks, editions and so on, so such a tag still counts
    // as global.
    ForEachChild(aTag, [&](const Element& aField) {
      if (aField.mID != kTargets) return;
      ForEachChild(aField, [&](const Element& aTarget) {
        uint64_t theUID = 0;
        if ((aTarget.mID == kTagTrackUID || aTarget.mID == kTagEditionUID || aTarget.mID == kTagChapterUID ||
             aTarget.mID == kTagAttachmentUID) && UInt(aTarget, theUID) && theUID != 0)
          fGlobal = false;
      });
    });
    if (!fGlobal) return;
    ForEachChild(aTag, [&](const Element& aField) {
      if (aField.mID == kSimpleTag) ReadSimpleTag(aField, 0);
    });
  });
}

void MatroskaReader::ReadSimpleTag(const Element& aTag, int aDepth) {
  if (aDepth > kMaxDepth || mTagValues.size() >= 256) return;
  std::string theName, theValue, theLanguage;
  // A missing flag counts as default. Example: a title marked as not default with language "ger"
  // is dropped, while one with "und" or no language is kept.
  uint64_t theDefault = 1;
  bool fValue = false;
  ForEachChild(aTag, [&](const Element& aField) {
    if (aField.mID == kTagName) Text(aField, theName);
    else if (aField.mID == kTagString) fValue = Text(aField, theValue);
    else if (aField.mID == kTagLanguage) Text(aField, theLanguage);
    else if (aField.mID == kTagDefault) UInt(aField, theDefault);
  });
  // A translation that is not the default does not replace the main value.
  if (fValue && !theName.empty() && (theDefault != 0 || theLanguage.empty() || theLanguage == "und"))
    mTagValues.emplace_back(theName == "PART_NUMBER" ? std::string("track") : theName, theValue);
  // Nested tags qualify their parent ("ARTIST/SORT_WITH"): none of them is one of ours.
}

void MatroskaReader::ReadAttachments(const Element& anAttachments) {
  ForEachChild(anAttachments, [this](const Element& aFile) {
    // Once a picture named as the cover is found, the remaining attachments are not looked at.
    if (aFile.mID != kAttachedFile || mfCoverNamed) return;
    std::string theName, theMime;
    Element theData;
    bool fData = false;
    // The fields can come in any order, so name, type and data place are collected before any of
    // them is judged. The picture data is not read, just located.
    ForEachChild(aFile, [&](const Element& aField) {
      if (aField.mID == kFileName) Text(aField, theName);
      else if (aField.mID == kFileMimeType) Text(aField, theMime);
      else if (aField.mID == kFileData) {
        theData = aField;
        fData = true;
      }
    });
    for (char& c : theMime) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (theMime == "image/jpg") theMime = "image/jpeg";
    if (!fData || theData.mSize == 0 || (theMime != "image/jpeg" && theMime != "image/png")) return;
    // The first picture, unless a later one says it is the cover.
    bool fNamed = yrString_CompareNoCaseN(theName.c_str(), "cover", 5) == 0;
    // A picture that is already set gives way only to one whose name starts with "cover" in any
    // case, such as "Cover.jpg".
    if (mInfo.HasEmbeddedPicture() && !fNamed) return;
    mInfo.SetEmbeddedPicture(theMime.c_str(), theData.mData, theData.mSize);
    mfCoverNamed = fNamed;
  });
}

DovraneReadResult MatroskaReader::Read(DovraneAVFacts& aFacts) {
  yruint64 theSize = mReader.GetSize();
  Element theHeader;
  if (!NextElement(0, theSize, theHeader) || theHeader.mID != kEBML || theHeader.mSize == kUnknownSize)
    return kDovraneRead_NotMine;
  // The segment follows the EBML header (possibly after Void elements).
  Element theSegment;
  yruint64 thePosition = theHeader.End();
  // Tries up to 17 elements after the header, each jumped over by its size. One of unknown size
  // ends the search, as nothing behind it can be located.
  for (int i = 0;; ++i) {
    if (i > 16 || !NextElement(thePosition, theSize, theSegment)) return kDovraneRead_NotMine;
    if (theSegment.mID == kSegment) break;
    if (theSegment.mSize == kUnknownSize) return kDovraneRead_NotMine;
    thePosition = theSegment.End();
  }
  mSegmentData = theSegment.mData;
  // A segment of unknown size is taken to run to the end of the file, which gives the children a
  // limit to be checked against.
  mSegmentEnd = theSegment.mSize == kUnknownSize ? theSize : theSegment.End();

  // Level-1 elements up to the first cluster (or further when there is no SeekHead to jump with).
  Element theChild;
  int theCount = 0;
  // p moves on in the body, at the end. Without SeekHead entries the clusters are stepped over by
  // their sizes, up to kMaxTopLevel elements, so that Tags behind them may still be found.
  for (yruint64 p = mSegmentData; theCount < kMaxTopLevel && NextElement(p, mSegmentEnd, theChild); ++theCount) {
    if (theChild.mSize == kUnknownSize) break;  // a live cluster: nothing sure lies behind it
    if (theChild.mID == kCluster && !mSeeks.empty()) break;
    ReadLevelOne(theChild, 0);
    p = theChild.End();
  }
  // Goes by index and copies the ID, because ReadLevelOne may add to mSeeks and move its storage,
  // which would leave iterators and references dangling.
  for (size_t i = 0; i < mSeeks.size(); ++i) {  // grows while a second SeekHead is read
    uint32_t theID = mSeeks[i].first;
    if (theID != kInfo && theID != kTracks && theID != kTags && theID != kAttachments && theID != kSeekHead) continue;
    Element theTarget;
    // The ID at the target must be the one the SeekHead promised, so an outdated position is
    // ignored instead of being read as the wrong element.
    if (NextElement(mSeeks[i].second, mSegmentEnd, theTarget) && theTarget.mID == theID && theTarget.mSize != kUnknownSize)
      ReadLevelOne(theTarget, 1);
  }
  if (!mfVideo && !mfAudio) return kDovraneRead_NotMine;

  // Tags as FFmpeg would list them: the segment title and date first, then the tags in file order.
  if (!mTitle.empty()) yrMediaTags_Apply(mInfo, "title", mTitle.c_str());
  if (mfDate) {
    // Nanoseconds since 2001-01-01 00:00:00 UTC.
    int64_t theSeconds = mDateUTC / 1000000000 + 978307200;
    yrMediaTags_Apply(mInfo, "creation_time", Dovrane_UTCText(theSeconds).c_str());
  }
  for (const auto& theTag : mTagValues) yrMediaTags_Apply(mInfo, theTag.first.c_str(), theTag.second.c_str());

  if (mDuration > 0) {
    // The duration counts ticks of mTimecodeScale nanoseconds: 90000 ticks at the default 1000000
    // give 90 seconds.
    double theSeconds = mDuration * static_cast<double>(mTimecodeScale) / 1e9;
    if (theSeconds < 4294967295.0) aFacts.mSeconds = theSeconds;
  }
  // Returns the first row of the wanted kind whose prefix starts the codec ID, or null, which the
  // callers turn into the Other codec.
  auto theCodec = [](const std::string& anID, bool afVideo) -> const CodecRow* {
    for (const CodecRow& theRow : kCodecs)
      if (theRow.mfVideo == afVideo && anID.compare(0, strlen(theRow.mPrefix), theRow.mPrefix) == 0) return &theRow;
    return nullptr;
  };
  if (mfVideo) {
    const CodecRow* theRow = theCodec(mVideo.mCodec, true);
    aFacts.mfVideo = true;
    aFacts.mVideoCodec = theRow != nullptr ? static_cast<yrDLNAVideoCodec>(theRow->mCodec) : kDLNAVideo_Other;
    // Sizes are stored with up to 64 bits in the file. One that does not fit into 32 bits becomes
    // 0 instead of being cut to a wrong number.
    aFacts.mWidth = mVideo.mWidth <= 0xFFFFFFFFu ? static_cast<uint32_t>(mVideo.mWidth) : 0;
    aFacts.mHeight = mVideo.mHeight <= 0xFFFFFFFFu ? static_cast<uint32_t>(mVideo.mHeight) : 0;
    if (mVideo.mDefaultDuration != 0) {
      // A frame duration of a few nanoseconds would give a rate beyond 32 bits of millihertz: no rate then.
      double theRate = 1e9 / static_cast<double>(mVideo.mDefaultDuration);
      // Example: 41708333 ns per frame is 23.976 frames per second, stored as 23976.
      if (theRate > 0 && theRate < 4000000.0) aFacts.mFrameRateMilli = static_cast<uint32_t>(theRate * 1000.0 + 0.5);
    }
  }
  if (mfAudio) {
    const CodecRow* theRow = theCodec(mAudio.mCodec, false);
    aFacts.mfAudio = true;
    aFacts.mAudioCodec = theRow != nullptr ? theRow->mCodec : kDLNAAudio_Other;
    // The output rate, if given, is what the decoder delivers. AAC with SBR may state 24000 here
    // and 48000 as output, and 48000 is reported.
    double theRate = mAudio.mOutputRate > 0 ? mAudio.mOutputRate : mAudio.mSampleRate;
    aFacts.mSampleRate = theRate > 0 && theRate < 4294967295.0 ? static_cast<uint32_t>(theRate) : 0;
    aFacts.mChannels = mAudio.mChannels <= 0xFFFFFFFFu ? static_cast<uint32_t>(mAudio.mChannels) : 0;
    if (theRow != nullptr && theRow->mfKeepBits && mAudio.mBitDepth <= 64)
      aFacts.mBitsPerSample = static_cast<uint32_t>(mAudio.mBitDepth);
  }
  return kDovraneRead_OK;
}

}  // namespace

// Entry point for Matroska and WebM. Dovrane_FinishAV runs only when Read found a video or audio
// track; any other result goes back with the facts unused.
DovraneReadResult Dovrane_ReadMatroska(yrMediaParser& aParser, yrMediaParserStream& aStream, yrMediaInfo& anInfo) {
  DovraneAVFacts theFacts;
  MatroskaReader theReader(aStream, anInfo);
  DovraneReadResult theResult = theReader.Read(theFacts);
  if (theResult == kDovraneRead_OK) Dovrane_FinishAV(aParser, aStream, kDovraneAV_MKV, kDovraneTimestamps_None, theFacts, anInfo);
  return theResult;
}
