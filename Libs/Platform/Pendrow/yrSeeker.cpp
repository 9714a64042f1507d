#include "yrSeeker.h"

#include <string.h>

#include <algorithm>

#include "yrDLNAProtocolInfo.h"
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

}  // namespace

yrLinearSeeker::yrLinearSeeker(const yrCString& aMimeTypes, const yrCString& aDLNAProfiles, uint32_t aPacketSize)
    : mMimeTypes(SplitList(aMimeTypes)), mProfiles(SplitList(aDLNAProfiles)), mPacketSize(aPacketSize) {}

bool yrLinearSeeker::GetBytePosition(yrStream* aStream, yruint64 aTimeMs, yruint64* aBytePosition) {
  if (aStream == nullptr || aBytePosition == nullptr) return false;
  yruint64 theSize = GetStreamSize(aStream);
  yruint64 theDurationMs = aStream->GetDuration() * 1000;
  if (theSize == 0 || theSize == kyruint64_max || theDurationMs == 0 || aTimeMs > theDurationMs) return false;
  yruint64 thePosition = MulDiv(theSize, aTimeMs, theDurationMs);
  if (mPacketSize > 1) thePosition -= thePosition % mPacketSize;
  if (thePosition >= theSize) thePosition = theSize - 1;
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
