#include "yrSeeker.h"

#include <string.h>

#include <algorithm>

#include "yrDLNAProtocolInfo.h"
#include "yrMPEGAudio.h"
#include "yrMediaInfo.h"

namespace {

std::vector<yrCString> SplitList(const yrCString& aText) {
  std::vector<yrCString> theItems;
  size_t theStart = 0;
  while (theStart <= aText.GetLength()) {
    size_t theComma = aText.Find(',', theStart);
    yrCString theItem = aText.SubString(theStart, theComma == yrCString::npos ? yrCString::npos : theComma - theStart);
    theItem.Trim();
    if (!theItem.IsEmpty()) theItems.push_back(theItem);
    if (theComma == yrCString::npos) break;
    theStart = theComma + 1;
  }
  return theItems;
}

// Asked for every resource of a Browse answer: compared in place, nothing copied.
bool MatchesOne(const char* aPattern, size_t aLength, const char* aValue, size_t aValueLength) {
  if (aLength > 0 && aPattern[aLength - 1] == '*')
    return aLength - 1 <= aValueLength && yrString_CompareNoCaseN(aValue, aPattern, aLength - 1) == 0;
  return yrString_CompareNoCase(aValue, aPattern) == 0;
}

bool Matches(const std::vector<yrCString>& aPatterns, const char* aValue) {
  if (aValue == nullptr || *aValue == '\0') return false;
  const size_t theLength = strlen(aValue);
  bool fMatched = false;
  for (const yrCString& thePattern : aPatterns) {
    const char* p = thePattern.c_str();
    if (*p == '!') {
      if (MatchesOne(p + 1, thePattern.GetLength() - 1, aValue, theLength)) return false;
    } else if (!fMatched) {
      fMatched = MatchesOne(p, thePattern.GetLength(), aValue, theLength);
    }
  }
  return fMatched;
}

// The library's own seekers. Transport streams are cut on packet boundaries so a player resyncs at
// once; other audio and video is cut anywhere and left to the player's own resync. Playlist types
// carry audio MIME types but no media to seek in.
struct StandardSeeker {
  const char* mMimeTypes;
  const char* mProfiles;
  uint32_t mPacketSize;
};
constexpr StandardSeeker kStandardSeekers[] = {
    {"video/mp2t,video/vnd.dlna.mpeg-tts", "MPEG_TS*,AVC_TS*,HEVC_TS*,VC1_TS*", 188},
    {"audio/*,video/*,!audio/x-mpegurl,!audio/mpegurl,!audio/x-scpls,!audio/x-ms-wax,!video/x-ms-asf-plugin,"
     "!video/x-ms-wvx",
     "", 0},
};

// a * b / c without overflow of the product.
yruint64 MulDiv(yruint64 a, yruint64 b, yruint64 c) {
  if (c == 0) return 0;
  unsigned __int128 theProduct = static_cast<unsigned __int128>(a) * b;
  return static_cast<yruint64>(theProduct / c);
}

// Up to aLength bytes of the stream at aPosition, the stream's own position left as it was; the count read.
size_t ReadAt(yrStream* aStream, yruint64 aPosition, unsigned char* aBuffer, uint32_t aLength) {
  const yruint64 thePosition = aStream->GetStreamPosition();
  uint32_t theCount = aLength;
  if (aStream->SeekBytes(aPosition) != kyrStreamingStatus_NoError) theCount = 0;
  const yrStreamingStatus theStatus = theCount != 0 ? aStream->PullGet(aBuffer, &theCount, true) : kyrStreamingStatus_ReadError;
  if (theStatus != kyrStreamingStatus_NoError && theStatus != kyrStreamingStatus_EOS) theCount = 0;
  aStream->SeekBytes(thePosition);
  return theCount;
}

// An MPEG audio file's seek table: the one the parser stored (made from the frames of a variable-rate file
// without a header), else its Xing header's. A constant-rate file ("Info", or no header) has none: its
// times lie in proportion.
bool ReadSeekTable(yrStream* aStream, const yrMediaInfo& anInfo, yruint64 anAudioStart, yruint64 anAudioEnd,
                   unsigned char aTable[100]) {
  if (yrMPEGAudio_TableFromText(anInfo.GetText("tc"), aTable)) return true;
  unsigned char theFrame[2048];
  const yruint64 theLeft = anAudioEnd - anAudioStart;
  const size_t theCount = ReadAt(aStream, anAudioStart, theFrame, theLeft < sizeof(theFrame) ? static_cast<uint32_t>(theLeft) : sizeof(theFrame));
  yrMPEGAudioFrame theHeader;
  if (theCount < 4 || !yrMPEGAudio_ParseHeader(theFrame, theHeader)) return false;
  const yrMPEGAudioXing theXing = yrMPEGAudio_ReadXing(theFrame, theCount, theHeader);
  if (!theXing.mfFound || theXing.mfInfo || !theXing.mfTable) return false;
  memcpy(aTable, theXing.mTable, sizeof(theXing.mTable));
  return true;
}

// The first frame header at or after aPosition (within a few frames), so that a player starts on a whole
// frame; aPosition itself when none is found before the end.
yruint64 FrameAt(yrStream* aStream, yruint64 aPosition, yruint64 anAudioEnd) {
  unsigned char theWindow[8192];
  const yruint64 theLeft = anAudioEnd - aPosition;
  const size_t theCount = ReadAt(aStream, aPosition, theWindow, theLeft < sizeof(theWindow) ? static_cast<uint32_t>(theLeft) : sizeof(theWindow));
  const size_t theFrame = yrMPEGAudio_FindFrame(theWindow, theCount, aPosition + theCount == anAudioEnd, nullptr);
  return theFrame < theCount ? aPosition + theFrame : aPosition;
}

}  // namespace

yrLinearSeeker::yrLinearSeeker(const yrCString& aMimeTypes, const yrCString& aDLNAProfiles, uint32_t aPacketSize)
    : mMimeTypes(SplitList(aMimeTypes)), mProfiles(SplitList(aDLNAProfiles)), mPacketSize(aPacketSize) {}

bool yrLinearSeeker::GetBytePosition(yrStream* aStream, yruint64 aTimeMs, yruint64* aBytePosition) {
  if (aStream == nullptr || aBytePosition == nullptr) return false;
  yruint64 theSize = GetStreamSize(aStream);
  const yruint64 theWholeSeconds = aStream->GetDuration() * 1000;
  yruint64 theDurationMs = theWholeSeconds;
  if (theSize == 0 || theSize == kyruint64_max) return false;
  // Where the parser told them: the exact length, and the media's own bytes (an MP3 file's audio, between
  // its leading tag, cover art and all, and its trailing tags), with the file's MPEG audio frames.
  yruint64 theStart = 0, theEnd = theSize;
  bool fMPEGAudio = false;
  const yrMediaInfo* theInfo = aStream->GetInfo();
  if (theInfo != nullptr) {
    const uint32_t theExactMs = theInfo->GetUInt32("dm");
    if (theExactMs != 0) theDurationMs = theExactMs;
    const yruint64 theAudioStart = theInfo->GetUInt64("ao"), theAudioEnd = theInfo->GetUInt64("ae");
    if (theInfo->Has("ao") && theAudioStart < theAudioEnd && theAudioEnd <= theSize) {
      theStart = theAudioStart;
      theEnd = theAudioEnd;
      fMPEGAudio = theInfo->GetString("mt").Equals("audio/mpeg");
    }
  }
  // A time the whole seconds allow (as the request was checked) is at most the end.
  if (theDurationMs == 0 || aTimeMs > (theDurationMs > theWholeSeconds ? theDurationMs : theWholeSeconds)) return false;
  const yruint64 theTime = aTimeMs < theDurationMs ? aTimeMs : theDurationMs;
  unsigned char theTable[100];
  yruint64 thePosition = theStart + (fMPEGAudio && ReadSeekTable(aStream, *theInfo, theStart, theEnd, theTable)
                                         ? yrMPEGAudio_TableOffset(theTable, theTime, theDurationMs, theEnd - theStart)
                                         : MulDiv(theEnd - theStart, theTime, theDurationMs));
  if (mPacketSize > 1) thePosition -= thePosition % mPacketSize;
  if (thePosition >= theEnd) thePosition = theEnd - 1;
  if (fMPEGAudio) thePosition = FrameAt(aStream, thePosition, theEnd);
  *aBytePosition = thePosition;
  return true;
}

yrStream* yrLinearSeeker::GetSeekableStream(yrStream* aStream, yruint64 /*aStartTimeMs*/, yruint64 /*aStartByte*/,
                                            yruint64 /*anEndByte*/) {
  return aStream;
}

yruint64 yrLinearSeeker::GetStreamSize(yrStream* aStream) {
  return aStream != nullptr ? aStream->GetStreamSize() : kyruint64_max;
}

bool yrLinearSeeker::Accepts(const char* aMimeType, const char* aDLNAProfile) const {
  return Matches(mMimeTypes, aMimeType) || Matches(mProfiles, aDLNAProfile);
}

yrSeekerManager::yrSeekerManager() = default;

yrSeekerManager::~yrSeekerManager() = default;

void yrSeekerManager::AddStandardSeekers() {
  std::lock_guard<std::mutex> theLock(mMutex);
  if (!mStandardSeekers.empty()) return;
  for (const StandardSeeker& theSeeker : kStandardSeekers)
    mStandardSeekers.emplace_back(new yrLinearSeeker(theSeeker.mMimeTypes, theSeeker.mProfiles, theSeeker.mPacketSize));
}

void yrSeekerManager::RegisterSeeker(yrSeeker* aSeeker) {
  if (aSeeker == nullptr) return;
  std::lock_guard<std::mutex> theLock(mMutex);
  if (std::find(mSeekers.begin(), mSeekers.end(), aSeeker) == mSeekers.end()) mSeekers.push_back(aSeeker);
}

void yrSeekerManager::UnregisterSeeker(yrSeeker* aSeeker) {
  std::lock_guard<std::mutex> theLock(mMutex);
  mSeekers.erase(std::remove(mSeekers.begin(), mSeekers.end(), aSeeker), mSeekers.end());
}

yrSeeker* yrSeekerManager::GetSeeker(const char* aMimeType, const char* aDLNAProfile) const {
  const char* theMime = aMimeType != nullptr ? aMimeType : "";
  const char* theProfile = aDLNAProfile != nullptr ? aDLNAProfile : "";
  std::lock_guard<std::mutex> theLock(mMutex);
  for (yrSeeker* theSeeker : mSeekers) {
    if (theSeeker->Accepts(theMime, theProfile)) return theSeeker;
  }
  for (const std::unique_ptr<yrSeeker>& theSeeker : mStandardSeekers) {
    if (theSeeker->Accepts(theMime, theProfile)) return theSeeker.get();
  }
  return nullptr;
}

yrSeeker* yrSeekerManager::GetSeeker(const yrMediaInfo* anInfo) const {
  if (anInfo == nullptr) return nullptr;
  yrCString theProfile = anInfo->GetString("dl");
  size_t theEquals = theProfile.Find('=');
  if (theEquals != yrCString::npos) theProfile = theProfile.SubString(theEquals + 1);
  return GetSeeker(anInfo->GetString("mt").c_str(), theProfile.c_str());
}

yrSeeker* yrSeekerManager::GetSeeker(const yrDLNAProtocolInfo* aProtocolInfo) const {
  if (aProtocolInfo == nullptr) return nullptr;
  return GetSeeker(yrDLNAProtocolInfo_GetMimeType(aProtocolInfo).c_str(),
                   yrDLNAProtocolInfo_GetProfileName(aProtocolInfo).c_str());
}

size_t yrSeekerManager::GetSeekerCount() const {
  std::lock_guard<std::mutex> theLock(mMutex);
  return mSeekers.size();
}
