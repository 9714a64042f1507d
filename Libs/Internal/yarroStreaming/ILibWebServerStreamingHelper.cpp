/*
 * Turns a media request into the head of its HTTP answer: status line, DLNA headers, length, range
 * and connection handling, with the byte accounting for the body's reads beside it. The settings,
 * the cloned request header and the protocol info sit in one info object that the helper owns and
 * that nearly every step reads. A requester passes through ValidateRequester, which may change its
 * range type, and the type returned goes to HandleRangeType, which writes the matching status and
 * headers. While the body goes out, GetRangeRequestReadSize gives the size of the next read and
 * DoneRangeRequestReadSize books what was sent, so the two must alternate. The stalling timer is
 * separate and holds only a deadline and a flag.
 */
#include "ILibWebServerStreamingHelper.h"

#include <string.h>

#include "ILibString.h"
#include "PravellLog.h"
#include "yrClock.h"
#include "yrConvert.h"
#include "yrDLNAProtocolInfo.h"

namespace {

constexpr const char kMultipartBoundary[] = "--++{6B3D29A4}++--";

// Monotonic time, so a change of the wall clock cannot shorten or stretch a stalling time-out.
uint64_t DefaultClock() { return yrClock_GetMonotonicMs(); }

yrCString U64(yruint64 aValue) { return yrCString::FromUInt64(aValue); }

// Requesters carry their type as text, and this test is what makes the static_casts below valid. A
// null requester matches no type, so callers need no null check of their own.
bool IsType(const yrHTTPRequester* aRequester, const char* aType) {
  return aRequester != nullptr && strcmp(aRequester->GetType(), aType) == 0;
}

// Built from pointer and length, since the length is what bounds the name. A null pointer or a
// negative length gives an empty string.
yrCString FieldName(const packetheader_field_node* aField) {
  return yrCString(aField->Field != nullptr ? aField->Field : "", aField->FieldLength > 0 ? static_cast<size_t>(aField->FieldLength) : 0);
}

yrCString FieldValue(const packetheader_field_node* aField) {
  yrCString theValue(aField->FieldData != nullptr ? aField->FieldData : "",
                     aField->FieldDataLength > 0 ? static_cast<size_t>(aField->FieldDataLength) : 0);
  // Blanks around the value are dropped, so that " Streaming " still equals "Streaming" in the
  // comparisons below.
  return theValue.Trim();
}

// contentFeatures.dlna.org from the protocol info, unless that says no more than "*".
void AddContentFeatures(packetheader* aResponse, const yrDLNAProtocolInfo* aProtocolInfo) {
  yrCString theFeatures = yrDLNAProtocolInfo_GetDLNAInfoStr(aProtocolInfo, 1, 0);
  if (!theFeatures.IsEmpty() && theFeatures != "*")
    ILibWebServerStreamingHelper::AddHeader(aResponse, "contentFeatures.dlna.org", theFeatures.c_str());
}

// availableSeekRange.dlna.org when the content is limited to a time or byte range.
void AddAvailableSeekRange(packetheader* aResponse, const ILibWebServerStreamingHelperInfo& anInfo) {
  if (!anInfo.mLOPTimeRange.IsValid() && !anInfo.mLOPByteRange.IsValid()) return;
  // Both parts are optional and are appended in this order, time first. With a byte range of 0 to
  // 1000 and no time range the value is "0 bytes=0-1000".
  yrCString theValue("0");
  if (anInfo.mLOPTimeRange.IsValid()) {
    theValue.AppendFormat(" npt=%s-%s", yrTimeRequest::GetTimeString(anInfo.mLOPTimeRange.mBegin).c_str(),
                          yrTimeRequest::GetTimeString(anInfo.mLOPTimeRange.mEnd).c_str());
  }
  if (anInfo.mLOPByteRange.IsValid()) {
    theValue.AppendFormat(" bytes=%s-%s", U64(anInfo.mLOPByteRange.mBegin).c_str(),
                          U64(anInfo.mLOPByteRange.mEnd).c_str());
  }
  ILibWebServerStreamingHelper::AddHeader(aResponse, "availableSeekRange.dlna.org", theValue.c_str());
}

// Answers of the refused range types and the status line of the served ones.
struct StatusEntry {
  yrRangeRequestType mType;
  int mCode;
  const char* mText;
};
// HandleRangeType looks the type up here. A type without an entry gets no status line at all and
// makes it return false, so a new range type needs a line here as well as a case there.
constexpr StatusEntry kStatusTable[] = {
    {kyrRangeRequest_Partial, 206, "Partial Content"},
    {kyrRangeRequest_Multipart, 206, "Partial Content"},
    {kyrRangeRequest_All, 200, "OK"},
    {kyrRangeRequest_Redirect, 302, "Found"},
    {kyrRangeRequest_RedirectLocal, 307, "Temporary Redirect"},
    {kyrRangeRequest_TimeSeek, 200, "OK"},
    {kyrRangeRequest_NotSatisfiable, 416, "Requested range not satisfiable"},
    {kyrRangeRequest_Invalid, 400, "Bad Request"},
    {kyrRangeRequest_NotAcceptable, 406, "Request Not Acceptable"},
    {kyrRangeRequest_InvalidTime, 400, "Bad Request"},
};

}  // namespace

// The begin must lie strictly below the end: 5 to 5 fails the assertion just as 6 to 5 does.
void yrDLNALOPRange::Set(yruint64 aBegin, yruint64 anEnd) {
  if (!(aBegin < anEnd)) _yrAssert("aBegin < aEnd", __FILE__, __LINE__);
  mBegin = aBegin;
  mEnd = anEnd;
}

ILibWebServerStreamingHelperInfo::ILibWebServerStreamingHelperInfo() : mHTTPMediaServerName("Yarro Media Server") {}

ILibWebServerStreamingHelperInfo::~ILibWebServerStreamingHelperInfo() {
  SetRequesterPacketHeader(nullptr);
  yrDLNAProtocolInfo_Delete(mDLNAProtocolInfo);
  mDLNAProtocolInfo = nullptr;
}

// Keeps a clone, so the caller still owns its packet. The clone held before is destroyed first,
// and null just drops it, which is how the destructor releases it.
void ILibWebServerStreamingHelperInfo::SetRequesterPacketHeader(const packetheader* aRequest) {
  if (mRequestPacketHeader != nullptr) ILibDestructPacket(mRequestPacketHeader);
  mRequestPacketHeader = aRequest != nullptr ? ILibClonePacket(aRequest) : nullptr;
}

void ILibWebServerStreamingHelperInfo::DumpInLogs() const {
  // Tested before the call, because the arguments build many temporary strings even if the log
  // would discard them.
  if (_yrLog_Level < kyrLog_Debug) return;
  yrLogDebug(kPravellLogModule,
             "StreamingHelperInfo: contentLength=%s provideLength=%d forceBitRate=%d byteSeek=%d byteSeekAllowed=%d "
             "stallingAllowed=%d timeSeekAllowed=%d playSpeedAllowed=%d caching=%d stallingTimeOut=%u mime='%s' "
             "redirect='%s' live=%d lopBytes=%s-%s lopTime=%s-%s\n",
             U64(mContentLength).c_str(), mfProvideHTTPContentLength, mfForceStreamAtBitRate, mfStreamSupport_ByteSeek,
             mfStreamSupport_ByteSeek_Allowed, mfStreamSupport_ConnectionStalling_Allowed,
             mfStreamSupport_TimeSeek_Allowed, mfStreamSupport_PlaySpeed_Allowed, mfAllowCaching, mStallingTimeOut,
             mMimeType.c_str(), mRedirectURI.c_str(), mfIsLive, U64(mLOPByteRange.mBegin).c_str(),
             U64(mLOPByteRange.mEnd).c_str(), U64(mLOPTimeRange.mBegin).c_str(), U64(mLOPTimeRange.mEnd).c_str());
}

// Takes anInfo over, as the destructor deletes it, and creates a default one for null. The other
// methods therefore use mInfo without a check.
ILibWebServerStreamingHelper::ILibWebServerStreamingHelper(ILibWebServerStreamingHelperInfo* anInfo)
    : mInfo(anInfo != nullptr ? anInfo : new ILibWebServerStreamingHelperInfo()), mClock(DefaultClock) {}

ILibWebServerStreamingHelper::~ILibWebServerStreamingHelper() {
  delete mInfo;
  mInfo = nullptr;
}

// Replaces the parsed protocol info. An empty string leaves it null, which the header methods read
// as "no protocol info" and then skip contentFeatures and the transfer mode checks.
void ILibWebServerStreamingHelper::SetProtocolInfo(const yrCString& aProtocolInfo) {
  yrDLNAProtocolInfo_Delete(mInfo->mDLNAProtocolInfo);
  mInfo->mDLNAProtocolInfo = nullptr;
  if (!aProtocolInfo.IsEmpty()) {
    mInfo->mDLNAProtocolInfo = yrDLNAProtocolInfo_New(aProtocolInfo.c_str(), aProtocolInfo.GetLength(), 0);
  }
}

// Arms the deadline, unless the content lets a client stall its connection, in which case no timer
// runs. A second call moves the deadline forward from the current time.
void ILibWebServerStreamingHelper::StartStalling() {
  if (mInfo->mfStreamSupport_ConnectionStalling_Allowed) return;
  // The time-out is in seconds and the clock in milliseconds: 30 at clock 5000 gives the deadline
  // 35000. The cast comes before the multiplication so that a large time-out does not overflow 32
  // bits.
  mStallingTimeVal = Now() + static_cast<uint64_t>(mInfo->mStallingTimeOut) * 1000;
  mfStalling = true;
}

// False while no timer runs, because GetRemaingStallingTime then returns false and its zero does
// not count.
bool ILibWebServerStreamingHelper::StallingTimedOut() const {
  uint32_t theRemaining = 0;
  return GetRemaingStallingTime(&theRemaining) && theRemaining == 0;
}

// Returns whether the timer runs; the time left goes to aMilliseconds, which may be null. With the
// deadline at 35000 and the clock at 33500 it is 1500, and from the deadline on it stays 0.
bool ILibWebServerStreamingHelper::GetRemaingStallingTime(uint32_t* aMilliseconds) const {
  if (!mfStalling) return false;
  uint64_t theNow = Now();
  // Compared before subtracting, since the unsigned difference would wrap to a huge time once the
  // deadline has passed.
  uint64_t theRemaining = mStallingTimeVal > theNow ? mStallingTimeVal - theNow : 0;
  // Capped at the largest signed 32-bit value, so a caller may keep the result in an int.
  if (aMilliseconds != nullptr) *aMilliseconds = theRemaining > 0x7FFFFFFF ? 0x7FFFFFFFu : static_cast<uint32_t>(theRemaining);
  return true;
}

// Limits the next read to what the current range still needs: with 10000 bytes left and aMax 32768
// it gives 10000. Time requesters, a null requester and ranges of unknown length get aMax. It
// changes no counter, so asking twice gives the same answer until DoneRangeRequestReadSize is
// called.
yrStreamingStatus ILibWebServerStreamingHelper::GetRangeRequestReadSize(yrHTTPRequester* aRequester,
                                                                        uint32_t* aReadSize, uint32_t aMax) {
  yrStreamingStatus theStatus = kyrStreamingStatus_NoError;
  if (IsType(aRequester, kyrHTTPRequesterType_Time)) {
    *aReadSize = aMax;
  } else if (IsType(aRequester, kyrHTTPRequesterType_Byte) || IsType(aRequester, kyrHTTPRequesterType_TimeByte)) {
    *aReadSize = 0;
    const yrByteRangeRequest* theRange = static_cast<yrHTTPRangeRequester*>(aRequester)->GetCurrentRange();
    // No current range means that nothing is left to send: the size stays 0 and the status tells
    // the caller to end.
    if (theRange == nullptr) {
      theStatus = kyrStreamingStatus_EOS;
    } else if (theRange->mBytesLeft == kyruint64_max) {
      *aReadSize = aMax;
    } else {
      yruint64 theLeft = theRange->mBytesLeft > 0xFFFFFFFFull ? 0xFFFFFFFFull : theRange->mBytesLeft;
      *aReadSize = static_cast<uint32_t>(theLeft < aMax ? theLeft : aMax);
    }
  } else {
    *aReadSize = aMax;
  }
  yrLogDebug(kPravellLogModule, "ILibWebServerStreamingHelper::GetRangeRequestReadSize=%u, status=%d\n", *aReadSize,
             static_cast<int>(theStatus));
  return theStatus;
}

// Books aSize sent bytes on the current range. Only byte and time-byte requesters count; for
// others the call does nothing.
void ILibWebServerStreamingHelper::DoneRangeRequestReadSize(yrHTTPRequester* aRequester, uint32_t aSize) {
  if (!IsType(aRequester, kyrHTTPRequesterType_Byte) && !IsType(aRequester, kyrHTTPRequesterType_TimeByte)) return;
  yrHTTPRangeRequester* theRequester = static_cast<yrHTTPRangeRequester*>(aRequester);
  yrByteRangeRequest* theRange = theRequester->GetCurrentRange();
  if (theRange == nullptr) return;
  theRange->mBytesSent += aSize;
  // The largest value stands for an unknown length and must not be counted down, or the range
  // would turn into a bounded one. Such a range is not completed here.
  if (theRange->mBytesLeft != kyruint64_max) {
    // Stops at 0 if more was sent than was left. For example, 10000 left and 4000 sent leaves
    // 6000, and another 6000 completes the range.
    theRange->mBytesLeft = theRange->mBytesLeft > aSize ? theRange->mBytesLeft - aSize : 0;
    if (theRange->mBytesLeft == 0) theRequester->CurrentRangeComplete();
  }
}

packetheader* ILibWebServerStreamingHelper::NewPacketHeader(const packetheader* aRequest) const {
  packetheader* theHeader = ILibCreateEmptyPacket();
  ILibSetVersion(theHeader, "1.1", 3);
  // Carried over from the request so that the answer follows the same framing choice; without a
  // request chunking stays permitted.
  theHeader->doNotChunk = aRequest != nullptr ? aRequest->doNotChunk : 0;
  return theHeader;
}

// Sorts the content by the part before the slash and gives the transfer mode used when the client
// names none. The mode is set before any test, so unknown types leave with "Interactive".
yrMediaType ILibWebServerStreamingHelper::GetMediaType(const yrCString& aMimeType, yrCString& aTransferMode) const {
  aTransferMode = "Interactive";
  size_t theSlash = aMimeType.Find('/');
  yrCString theMajor = theSlash == yrCString::npos ? aMimeType : aMimeType.Left(theSlash);
  yrCString theMinor = theSlash == yrCString::npos ? yrCString() : aMimeType.SubString(theSlash + 1);
  if (theMajor.Equals("image", true)) return kyrMediaType_Image;
  if (theMajor.Equals("audio", true)) {
    aTransferMode = "Streaming";
    return kyrMediaType_Audio;
  }
  // A DASH manifest is XML by its MIME type but stands for video, so it is streamed like one.
  if (theMajor.Equals("video", true) || aMimeType.Equals("application/dash+xml", true)) {
    aTransferMode = "Streaming";
    return kyrMediaType_AudioVideo;
  }
  // Only text/xml counts as text here; text/plain, for example, ends up as unknown and gets no
  // transfer mode of its own.
  if (theMajor.Equals("text", true) && theMinor.Equals("xml", true)) return kyrMediaType_Text;
  return kyrMediaType_Unknown;
}

// Checks the request's DLNA fields first and writes headers afterwards. A refusal is put on the
// requester with SetRangeType, and if it is then no longer valid the method returns with aResponse
// untouched and *aQOS at 0. The caller must look at the requester again, since nothing is
// returned.
void ILibWebServerStreamingHelper::GetDLNAStatusAndHeaders(yrHTTPRequester* aRequester, packetheader* aResponse,
                                                           int* aQOS) {
  *aQOS = 0;
  yrCString theMode;
  yrMediaType theMediaType = GetMediaType(mInfo->mMimeType, theMode);
  if (aRequester == nullptr || !aRequester->Valid()) return;
  const yrDLNAProtocolInfo* theProtocolInfo = mInfo->mDLNAProtocolInfo;
  bool theModeGiven = false;
  bool theTimeSeek = false;
  bool thePlaySpeed = false;
  bool theRealTimeInfo = false;
  yrCString thePlaySpeedValue;
  const packetheader* theRequest = mInfo->mRequestPacketHeader;
  for (const packetheader_field_node* theField = theRequest != nullptr ? theRequest->FirstField : nullptr;
       theField != nullptr && aRequester->Valid(); theField = theField->NextField) {
    yrCString theName = FieldName(theField);
    if (theName.Equals("transferMode.dlna.org", true)) {
      theMode = FieldValue(theField);
      theModeGiven = true;
      // The mode is checked against the protocol info only for known media and DLNA 1.5 content. A
      // mode name other than the three compared here is not refused.
      if (theMediaType != kyrMediaType_Unknown && theProtocolInfo != nullptr &&
          yrDLNAProtocolInfo_IsDLNA_1_5(theProtocolInfo)) {
        bool theRefused = (theMode.Equals("Streaming", true) && !yrDLNAProtocolInfo_GetTransmitStreaming(theProtocolInfo)) ||
                          (theMode.Equals("Interactive", true) && !yrDLNAProtocolInfo_GetTransmitInteractive(theProtocolInfo)) ||
                          (theMode.Equals("Background", true) && !yrDLNAProtocolInfo_GetTransmitBackground(theProtocolInfo));
        if (theRefused) aRequester->SetRangeType(kyrRangeRequest_NotAcceptable);
      }
    } else if (theName.Equals("TimeSeekRange.dlna.org", true)) {
      theTimeSeek = true;
    } else if (theName.Equals("PlaySpeed.dlna.org", true)) {
      thePlaySpeed = true;
      thePlaySpeedValue = FieldValue(theField);
    } else if (theName.Equals("realTimeInfo.dlna.org", true)) {
      theRealTimeInfo = true;
    } else if (theName.Equals("getAvailableSeekRange.dlna.org", true)) {
      if (!FieldValue(theField).StartsWith("1")) aRequester->SetRangeType(kyrRangeRequest_Invalid);
    }
  }
  // Done after the loop because the fields may come in any order. Background and Interactive
  // transfers do not go with time seek, play speed or real-time info. theModeGiven matters: an
  // image defaults to "Interactive", and a client that sent no mode must not be refused for it.
  if (aRequester->Valid() && theModeGiven && (theMode.Equals("Background", true) || theMode.Equals("Interactive", true)) &&
      (theTimeSeek || thePlaySpeed || theRealTimeInfo)) {
    aRequester->SetRangeType(kyrRangeRequest_Invalid);
  }
  if (!aRequester->Valid()) return;
  AddGenericHeaders(aResponse);
  // Unknown media get no DLNA transfer headers and keep *aQOS at 0, even if the client named a
  // mode.
  if (theMediaType != kyrMediaType_Unknown) {
    AddHeader(aResponse, "transferMode.dlna.org", theMode.c_str());
    if (theProtocolInfo != nullptr) AddContentFeatures(aResponse, theProtocolInfo);
    AddAvailableSeekRange(aResponse, *mInfo);
    if (theMode.Equals("Background", true)) {
      *aQOS = 2;
    } else if (theMode.Equals("Streaming", true)) {
      *aQOS = 4;
    } else {
      *aQOS = 0;
    }
  }
  if (thePlaySpeed) AddHeader(aResponse, "PlaySpeed.dlna.org", thePlaySpeedValue.c_str());
}

// Adds the DLNA headers without judging the request: there is no requester to refuse it on, and
// the client's time seek and play speed values are echoed as they came.
void ILibWebServerStreamingHelper::AddDLNAHeaders(packetheader* aResponse) {
  yrCString theMode;
  yrMediaType theMediaType = GetMediaType(mInfo->mMimeType, theMode);
  bool theModeGiven = false;
  bool theVaryPlaySpeed = false;
  bool theVaryTimeSeek = false;
  const packetheader* theRequest = mInfo->mRequestPacketHeader;
  for (const packetheader_field_node* theField = theRequest != nullptr ? theRequest->FirstField : nullptr;
       theField != nullptr; theField = theField->NextField) {
    yrCString theName = FieldName(theField);
    if (theName.Equals("transferMode.dlna.org", true)) {
      theMode = FieldValue(theField);
      theModeGiven = true;
    } else if (theName.Equals("TimeSeekRange.dlna.org", true)) {
      AddHeader(aResponse, "TimeSeekRange.dlna.org", FieldValue(theField).c_str());
      theVaryTimeSeek = true;
    } else if (theName.Equals("PlaySpeed.dlna.org", true)) {
      AddHeader(aResponse, "PlaySpeed.dlna.org", FieldValue(theField).c_str());
      theVaryPlaySpeed = true;
    }
  }
  AddGenericHeaders(aResponse);
  // A mode the client named is confirmed even for unknown media, unlike in
  // GetDLNAStatusAndHeaders.
  if (theModeGiven || theMediaType != kyrMediaType_Unknown) AddHeader(aResponse, "transferMode.dlna.org", theMode.c_str());
  const yrDLNAProtocolInfo* theProtocolInfo = mInfo->mDLNAProtocolInfo;
  if (theProtocolInfo != nullptr) {
    AddContentFeatures(aResponse, theProtocolInfo);
    if (yrDLNAProtocolInfo_GetPlaySpeedCount(theProtocolInfo) > 0) theVaryPlaySpeed = true;
    if (yrDLNAProtocolInfo_GetTimeBasedSeek(theProtocolInfo)) theVaryTimeSeek = true;
  }
  AddAvailableSeekRange(aResponse, *mInfo);
  // Vary tells caches which request fields change the answer. A field is named if the client sent
  // it or the protocol info offers the feature; with both the value is
  // "PlaySpeed.dlna.org,TimeSeekRange.dlna.org".
  if (theVaryPlaySpeed || theVaryTimeSeek) {
    yrCString theVary;
    if (theVaryPlaySpeed) theVary = "PlaySpeed.dlna.org";
    if (theVaryTimeSeek) {
      if (!theVary.IsEmpty()) theVary += ",";
      theVary += "TimeSeekRange.dlna.org";
    }
    AddHeader(aResponse, "Vary", theVary.c_str());
  }
}

// Sorts the requester into at most one of the two typed pointers, both null for other types, and
// settles the range type against what the content allows. Pass the returned type on to
// HandleRangeType, as it can differ from what the requester reported.
yrRangeRequestType ILibWebServerStreamingHelper::ValidateRequester(yrHTTPRequester* aRequester,
                                                                   yrHTTPRangeRequester** aRangeRequester,
                                                                   yrHTTPTimeRequester** aTimeRequester) {
  *aRangeRequester = nullptr;
  *aTimeRequester = nullptr;
  if (aRequester == nullptr) return kyrRangeRequest_Invalid;
  bool theTime = IsType(aRequester, kyrHTTPRequesterType_Time);
  bool theTimeByte = IsType(aRequester, kyrHTTPRequesterType_TimeByte);
  if (IsType(aRequester, kyrHTTPRequesterType_Byte) || theTimeByte) {
    *aRangeRequester = static_cast<yrHTTPRangeRequester*>(aRequester);
  } else if (theTime) {
    *aTimeRequester = static_cast<yrHTTPTimeRequester*>(aRequester);
  }
  yrRangeRequestType theType = aRequester->GetRangeType();
  yrLogDebug(kPravellLogModule, "ILibWebServerStreamingHelper::ValidateRequester: range type is %d\n", static_cast<int>(theType));
  mInfo->DumpInLogs();
  bool theTimeAllowed = mInfo->mfStreamSupport_TimeSeek_Allowed;
  bool theByteAllowed = mInfo->mfStreamSupport_ByteSeek_Allowed;
  // A seek the content does not allow becomes "not acceptable": a byte range with byte seeking off
  // is answered with 406, not 206.
  switch (theType) {
    case kyrRangeRequest_TimeSeek:
      if (!theTimeAllowed) theType = kyrRangeRequest_NotAcceptable;
      break;
    case kyrRangeRequest_Partial:
    case kyrRangeRequest_Multipart:
      if (!theByteAllowed) theType = kyrRangeRequest_NotAcceptable;
      break;
    case kyrRangeRequest_NotSatisfiable:
    case kyrRangeRequest_Invalid:
      // The same holds for ranges that are malformed or out of bounds: if that kind of seek is off
      // anyway, the answer is 406 in place of 400 or 416. Time-byte requesters are judged by the
      // time permission.
      if ((theTime || theTimeByte) ? !theTimeAllowed : !theByteAllowed) theType = kyrRangeRequest_NotAcceptable;
      break;
    default:
      break;
  }
  // An answer carries one range: a body of several ranges back to back would disagree with the
  // Content-Range header, and multipart bodies are not written. Serve the first range.
  if ((theType == kyrRangeRequest_Partial || theType == kyrRangeRequest_Multipart) && *aRangeRequester != nullptr) {
    (*aRangeRequester)->KeepFirstRangeOnly();
    theType = kyrRangeRequest_Partial;
  }
  return theType;
}

// Writes the status line and the headers that go with the type. True means a served range or a
// redirect; false means a refusal, a missing requester or a type without an entry. For a refusal
// the status and Content-Length 0 are already in aResponse.
bool ILibWebServerStreamingHelper::HandleRangeType(yrRangeRequestType aType, yrHTTPRangeRequester* aRangeRequester,
                                                   yrHTTPTimeRequester* aTimeRequester, packetheader* aResponse) {
  const StatusEntry* theEntry = nullptr;
  for (const StatusEntry& theCandidate : kStatusTable) {
    if (theCandidate.mType == aType) theEntry = &theCandidate;
  }
  if (theEntry == nullptr) return false;
  ILibSetStatusCode(aResponse, theEntry->mCode, theEntry->mText, static_cast<int>(strlen(theEntry->mText)));
  const char* theMime = mInfo->mMimeType.c_str();
  switch (aType) {
    case kyrRangeRequest_Partial: {
      if (aRangeRequester == nullptr) {
        _yrAssert("aRangeRequester != NULL", __FILE__, __LINE__);
        return false;
      }
      const yrByteRangeRequest* theRange = aRangeRequester->GetCurrentRange();
      yruint64 theStart = theRange != nullptr ? theRange->mStartIndex : 0;
      yruint64 theLeft = theRange != nullptr ? theRange->mBytesLeft : 0;
      yruint64 theSize = aRangeRequester->GetContentSize();
      // The last position is inclusive, hence the minus one: start 500 with 500 bytes left of 2000
      // gives "bytes 500-999/2000". An unknown total is written as "*". This reads mBytesLeft, so
      // it must run before any body bytes are booked.
      yrCString theValue = yrCString::MakeFormat("bytes %s-%s/%s", U64(theStart).c_str(),
                                                 U64(theLeft > 0 ? theStart + theLeft - 1 : theStart).c_str(),
                                                 theSize == kyruint64_max ? "*" : U64(theSize).c_str());
      AddHeader(aResponse, "Content-Range", theValue.c_str());
      AddHeader(aResponse, "Content-Type", theMime);
      AddContentLengthHeader(aResponse);
      AddConnectionCloseHeader(aResponse);
      return true;
    }
    case kyrRangeRequest_Multipart:
      AddHeader(aResponse, "Content-Type", yrCString::MakeFormat("multipart/byteranges; boundary=%s", kMultipartBoundary).c_str());
      AddContentLengthHeader(aResponse);
      AddConnectionCloseHeader(aResponse);
      return true;
    case kyrRangeRequest_All:
      AddHeader(aResponse, "Content-Type", theMime);
      AddAcceptRangesHeaders(aResponse);
      AddContentLengthHeader(aResponse);
      AddConnectionCloseHeader(aResponse);
      return true;
    case kyrRangeRequest_Redirect:
    case kyrRangeRequest_RedirectLocal:
      AddHeader(aResponse, "Content-Type", theMime);
      AddHeader(aResponse, "Location", mInfo->mRedirectURI.c_str());
      return true;
    case kyrRangeRequest_TimeSeek:
      // Either requester can write the time seek headers, but one must be there. The time
      // requester is preferred if both are given.
      if (aRangeRequester == nullptr && aTimeRequester == nullptr) {
        _yrAssert("(aRangeRequester != NULL) || (aTimeRequester != NULL)", __FILE__, __LINE__);
        return false;
      }
      AddHeader(aResponse, "Content-Type", theMime);
      // Set directly, so a time seek closes the connection whatever AddConnectionCloseHeader would
      // decide.
      AddHeader(aResponse, "Connection", "close");
      AddAcceptRangesHeaders(aResponse);
      if (aTimeRequester != nullptr) {
        aTimeRequester->AddTimeSeekHeaders(aResponse, false);
      } else {
        aRangeRequester->AddTimeSeekHeaders(aResponse, false);
      }
      AddContentLengthHeader(aResponse);
      return true;
    case kyrRangeRequest_NotSatisfiable:
      // Where the file ends, for a player that asked past it.
      if (aRangeRequester != nullptr && aRangeRequester->GetContentSize() != kyruint64_max)
        AddHeader(aResponse, "Content-Range", ("bytes */" + U64(aRangeRequester->GetContentSize())).c_str());
      AddHeader(aResponse, "Content-Length", "0");
      return false;
    default:
      // A refusal has no body and says so: the client's next request on the connection is answered.
      AddHeader(aResponse, "Content-Length", "0");
      return false;
  }
}

void ILibWebServerStreamingHelper::AddGenericHeaders(packetheader* aResponse) {
  AddHeader(aResponse, "Server", mInfo->mHTTPMediaServerName.c_str());
  AddHeader(aResponse, "Date", yrTime_GetRFC1123Date(yrClock_GetWallSeconds()).c_str());
  if (mInfo->mRequestPacketHeader != nullptr && ILibRequestHasHeader(mInfo->mRequestPacketHeader, "Accept-Language")) {
    AddHeader(aResponse, "Content-Language", "en");
  }
}

void ILibWebServerStreamingHelper::AddAcceptRangesHeaders(packetheader* aResponse) {
  // Byte seeking must be both permitted and supported by the stream; otherwise "none" keeps
  // players from trying ranges.
  bool theBytes = mInfo->mfStreamSupport_ByteSeek_Allowed && mInfo->mfStreamSupport_ByteSeek;
  AddHeader(aResponse, "Accept-Ranges", theBytes ? "bytes" : "none");
}

void ILibWebServerStreamingHelper::AddConnectionCloseHeader(packetheader* aResponse) {
  const packetheader* theRequest = mInfo->mRequestPacketHeader;
  bool theDoNotChunk = theRequest != nullptr && theRequest->doNotChunk != 0;
  // Closes when the end of the body could not be told otherwise, as for live content or a
  // known-length header missing while chunking is off, and also when the client asked for it. An
  // unknown length alone does not close if chunking is possible, since the chunks mark the end.
  bool theClose = mInfo->mfIsLive || (theDoNotChunk && !HasContentLengthHeader()) ||
                  (theRequest != nullptr && ILibRequestHasConnectionClose(theRequest)) ||
                  !mInfo->mfProvideHTTPContentLength;
  if (theClose) AddHeader(aResponse, "Connection", "close");
}

void ILibWebServerStreamingHelper::AddCacheHeaders(packetheader* aResponse) {
  ILibSetNoCacheHeaders(aResponse, mInfo->mfAllowCaching ? 0 : 1, mInfo->mRequestPacketHeader);
}

// Copies the fields, so anOther stays with the caller. They are added and not replaced: a name
// already in aResponse is not removed first.
void ILibWebServerStreamingHelper::AddOtherHeaders(packetheader* aResponse, const packetheader* anOther) {
  if (anOther == nullptr) return;
  for (const packetheader_field_node* theField = anOther->FirstField; theField != nullptr; theField = theField->NextField) {
    AddHeader(aResponse, FieldName(theField).c_str(), FieldValue(theField).c_str());
  }
}

// A known length goes to every client, HTTP/1.0 and 1.1 alike: players need it to seek and to find an
// index at the end of a file. Chunked framing is left to answers whose length is not known.
bool ILibWebServerStreamingHelper::HasContentLengthHeader() const {
  // AddConnectionCloseHeader relies on this same test, so the decision to close and the presence
  // of Content-Length stay in step.
  return mInfo->mfProvideHTTPContentLength && !mInfo->mfIsLive && mInfo->mContentLength != kyruint64_max;
}

void ILibWebServerStreamingHelper::AddContentLengthHeader(packetheader* aResponse) {
  if (HasContentLengthHeader()) AddHeader(aResponse, "Content-Length", U64(mInfo->mContentLength).c_str());
}

namespace {
// Drops line breaks, because some values are echoed from the request and a break would start a new
// header line: "a\r\nb" becomes "ab". Null gives an empty string.
yrCString Clean(const char* aText) {
  yrCString theText;
  for (const char* p = aText != nullptr ? aText : ""; *p != '\0'; ++p) {
    if (*p != '\r' && *p != '\n') theText += *p;
  }
  return theText;
}
}  // namespace

// The header methods here add their fields through this one, so the cleaning applies to them all.
// A null packet or an empty name is skipped silently, while a null value is written as an empty
// one.
void ILibWebServerStreamingHelper::AddHeader(packetheader* aResponse, const char* aName, const char* aValue) {
  if (aResponse == nullptr || aName == nullptr || *aName == '\0') return;
  ILibAddHeaderEx(aResponse, Clean(aName).c_str(), Clean(aValue).c_str());
}

void ILibWebServerStreamingHelper::ReplaceHeader(packetheader* aResponse, const char* aName, const char* aValue) {
  if (aResponse == nullptr || aName == nullptr || *aName == '\0') return;
  // Removed first so that the old value does not go out beside the new one.
  ILibRemoveHeader(aResponse, aName, static_cast<int>(strlen(aName)));
  AddHeader(aResponse, aName, aValue);
}
