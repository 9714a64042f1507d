/*
 * Supplies the base behaviour of a pull stream that has no data of its own: reads end at once,
 * only byte position 0 can be sought, and duration and liveness come from the attached media info,
 * which the stream owns. Capability questions go through Support, where a forced value beats
 * DefaultSupport, and some defaults ask Support again about another capability. Threshold
 * callbacks sit in a list under a recursive mutex, which NotifyThreshold holds while it calls
 * them.
 */
#include "yrStream.h"

#include "yrDLNAProtocolInfo.h"
#include "yrMediaInfo.h"

yrStream::~yrStream() {
  delete mInfo;
  mInfo = nullptr;
}

yruint64 yrStream::GetDuration() const {
  if (mInfo == nullptr) return 0;
  uint32_t theDuration = mInfo->GetUInt32("du", 0);
  // Parsers write 0xFFFFFFFF for "unknown".
  return theDuration == 0xFFFFFFFFu ? 0 : theDuration;
}

yrCString yrStream::GetFileName() const {
  yrCString thePath = GetFilePath();
  size_t theSlash = thePath.ReverseFind('/');
  return theSlash == yrCString::npos ? thePath : thePath.SubString(theSlash + 1);
}

// Searches the file name, not the whole path, so a dot in a folder does not count: "/a.b/clip"
// gives an empty string, "/a.b/clip.tar.gz" gives "gz".
yrCString yrStream::GetExtension() const {
  yrCString theName = GetFileName();
  size_t theDot = theName.ReverseFind('.');
  return theDot == yrCString::npos ? yrCString() : theName.SubString(theDot + 1);
}

bool yrStream::IsLive() const { return mInfo != nullptr && mInfo->GetUInt32("lv", 0) != 0; }

void yrStream::SetInfo(yrMediaInfo* anInfo) {
  // Setting the current info again must stop here, or the delete below would leave mInfo pointing
  // at freed memory.
  if (anInfo == mInfo) return;
  delete mInfo;
  mInfo = anInfo;
}

bool yrStream::Support(int aCapability) const {
  // The range check keeps the array index valid; other values fall through to DefaultSupport,
  // whose base version answers false.
  if (aCapability > 0 && aCapability < kyrStreamSupport_Count && mForcedSupport[aCapability] >= 0) {
    return mForcedSupport[aCapability] != 0;
  }
  return DefaultSupport(aCapability);
}

void yrStream::SetSupport(int aCapability, bool afValue) {
  if (aCapability > 0 && aCapability < kyrStreamSupport_Count) mForcedSupport[aCapability] = afValue ? 1 : 0;
}

void yrStream::ClearSupport(int aCapability) {
  if (aCapability > 0 && aCapability < kyrStreamSupport_Count) mForcedSupport[aCapability] = -1;
}

bool yrStream::ProtocolInfoHasTimeSeek() const {
  if (mProtocolInfo.IsEmpty()) return false;
  yrDLNAProtocolInfo* theInfo = yrDLNAProtocolInfo_New(mProtocolInfo.c_str(), mProtocolInfo.GetLength(), 0);
  // A protocolInfo that yields no parsed object counts as offering no time seek.
  const bool fTimeSeek = theInfo != nullptr && yrDLNAProtocolInfo_GetTimeBasedSeek(theInfo) != 0;
  yrDLNAProtocolInfo_Delete(theInfo);
  return fTimeSeek;
}

bool yrStream::DefaultSupport(int aCapability) const {
  switch (aCapability) {
    case kyrStreamSupport_ByteSeekAllowed:
      // Asks Support, not DefaultSupport, so forcing ByteSeek to 1 also turns ByteSeekAllowed on
      // unless that one is forced itself.
      return Support(kyrStreamSupport_ByteSeek);
    case kyrStreamSupport_TimeSeekAllowed:
      // A stream published with time-based seek (DLNA.ORG_OP=1x) is sought through a seeker.
      return Support(kyrStreamSupport_NativeTimeSeek) || ProtocolInfoHasTimeSeek();
    case kyrStreamSupport_ConnectionStallingAllowed:
      return true;
    default:
      return false;
  }
}

yrStreamingStatus yrStream::SeekBytes(yruint64 aPosition) {
  return aPosition == 0 ? kyrStreamingStatus_NoError : kyrStreamingStatus_NotSupported;
}

yrStreamingStatus yrStream::SeekTime(yruint64 /*aMilliseconds*/) { return kyrStreamingStatus_NotSupported; }

yrStreamingStatus yrStream::PullGet(uint8_t* /*aBuffer*/, uint32_t* aSize, bool /*afExact*/) {
  if (aSize != nullptr) *aSize = 0;
  // An interrupt takes precedence over the end of the stream, so the reader can tell a cancelled
  // read from a finished one.
  return IsInterrupted() ? kyrStreamingStatus_Interrupted : kyrStreamingStatus_EOS;
}

yrStreamingStatus yrStream::PullTake(uint8_t** aBuffer, uint32_t* aSize, bool /*afExact*/) {
  if (aBuffer != nullptr) *aBuffer = nullptr;
  if (aSize != nullptr) *aSize = 0;
  return IsInterrupted() ? kyrStreamingStatus_Interrupted : kyrStreamingStatus_EOS;
}

yrStreamingStatus yrStream::PullRelease(uint8_t* /*aBuffer*/, uint32_t /*aSize*/) { return kyrStreamingStatus_NoError; }

bool yrStream::GetAvailableSeekRangeByte(yruint64* /*aBegin*/, yruint64* /*anEnd*/) const { return false; }

bool yrStream::GetAvailableSeekRangeTime(yruint64* /*aBegin*/, yruint64* /*anEnd*/) const { return false; }

void yrStream::PushThresholdCallBack(yrStreamThresholdCallBack aCallBack, void* aUserData) {
  if (aCallBack == nullptr) return;
  std::lock_guard<std::recursive_mutex> theLock(mCallBackMutex);
  mCallBacks.push_back({aCallBack, aUserData});
}

bool yrStream::PopThresholdCallBack(yrStreamThresholdCallBack aCallBack, void* aUserData) {
  std::lock_guard<std::recursive_mutex> theLock(mCallBackMutex);
  // Runs from the newest entry down; i stays one above the index, so the unsigned counter stops at
  // 0 without wrapping. With A, B, A pushed, popping A removes index 2.
  for (size_t i = mCallBacks.size(); i > 0; --i) {
    if (mCallBacks[i - 1].mCallBack == aCallBack && mCallBacks[i - 1].mUserData == aUserData) {
      mCallBacks.erase(mCallBacks.begin() + static_cast<std::ptrdiff_t>(i - 1));
      return true;
    }
  }
  return false;
}

void yrStream::NotifyThreshold() {
  // The lock is held during the calls so that a pop from another thread returns only once no call
  // to that entry is under way (the agent behind it may be deleted next). Calls go over a copy, since
  // a callback may push or pop on this thread.
  std::lock_guard<std::recursive_mutex> theLock(mCallBackMutex);
  // An entry pushed by a callback during this round gets its first call in the next one.
  std::vector<ThresholdEntry> theEntries = mCallBacks;
  for (const ThresholdEntry& theEntry : theEntries) theEntry.mCallBack(this, theEntry.mUserData);
}
