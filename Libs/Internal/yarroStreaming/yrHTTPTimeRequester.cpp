/*
 * Turns a DLNA time range into start and end times in milliseconds, and later into the answer's
 * headers. The parsing constructor reads the request field and has SetDuration check it; the
 * outcome lies in the range type and the valid flag, which the getters and header builders
 * consult. The time-byte requester owns a time requester and copies its range type. Once SetRange
 * gives it the matching bytes, it queues them and hands them to the time requester, so that the
 * answer can name them too.
 */
#include "yrHTTPTimeRequester.h"

#include <string.h>

#include "PravellLog.h"
#include "yrConvert.h"

namespace {

constexpr const char kTimeSeekRangeField[] = "TimeSeekRange.dlna.org";
// Longer npt texts are refused: a time needs far fewer characters.
constexpr uint32_t kMaxNptLength = 64;

yrCString SizeText(yruint64 aSize) {
  return aSize == kyruint64_max ? yrCString("*") : yrCString::FromUInt64(aSize);
}

}  // namespace

yrCString yrTimeRequest::GetTimeString(yruint64 aMilliseconds) {
  yrCString theText = yrCString::FromUInt64(aMilliseconds / 1000);
  unsigned theMs = static_cast<unsigned>(aMilliseconds % 1000);
  // The padding to three digits matters: 61005 ms gives 61 and a remainder of 5, written "61.005",
  // while "61.5" would mean half a second.
  if (theMs != 0) theText.AppendFormat(".%03u", theMs);
  return theText;
}

yrCString yrTimeRequest::GetTimeStr(bool afStart) const {
  if (afStart) return GetTimeString(mStartTime);
  return mfEndTimeSpecified ? GetTimeString(mEndTime) : yrCString();
}

void yrTimeRequest::SetTime(bool afStart, yruint64 aSeconds, yruint64 aMilliseconds) {
  yruint64 theTime = aSeconds * 1000 + aMilliseconds;
  if (afStart) {
    mStartTime = theTime;
    mfValid = true;
  } else {
    mEndTime = theTime;
    mfEndTimeSpecified = true;
  }
  yrLogDebug(kPravellLogModule, "yrTimeRequest: %s time set to %llu s %u ms\n", afStart ? "start" : "end",
             static_cast<unsigned long long>(aSeconds), static_cast<unsigned>(aMilliseconds));
}

int yrHTTPTimeRequester::StrToDuration(const char* aText, uint32_t aLength, uint32_t* aSeconds,
                                       uint32_t* aMilliseconds) {
  // Checked before the text is logged or converted, so neither step handles more than
  // kMaxNptLength characters. Callers take any result but 0 as a refusal.
  if (aText == nullptr || aLength > kMaxNptLength) return -1;
  yrLogDebug(kPravellLogModule, "yrTimeRequest: setting time from '%.*s'\n", static_cast<int>(aLength), aText);
  return yrConvert_dlnanptnstrtouint32(aText, aLength, aSeconds, aMilliseconds);
}

yrHTTPTimeRequester::yrHTTPTimeRequester(const packetheader* aRequest, const yruint64& aDurationSeconds) {
  mRangeType = kyrRangeRequest_NoTime;
  bool theParsed = false;
  const packetheader_field_node* theField = aRequest != nullptr ? aRequest->FirstField : nullptr;
  // The type stays NoTime after a good field, so the loop runs on and can find a second one; any
  // error changes the type and ends the search.
  for (; theField != nullptr && mRangeType == kyrRangeRequest_NoTime; theField = theField->NextField) {
    // Negative lengths become 0: a negative precision in "%.*s" counts as none, and the log would
    // then read on to a terminating zero.
    int theNameLength = theField->FieldLength > 0 ? theField->FieldLength : 0;
    int theValueLength = theField->FieldDataLength > 0 ? theField->FieldDataLength : 0;
    yrLogDebug(kPravellLogModule, "yrTimeRequest: parsing header '%.*s: %.*s'\n", theNameLength, theField->Field,
               theValueLength, theField->FieldData);
    if (!ILibStringEqualsNoCase(theField->Field, theNameLength, kTimeSeekRangeField,
                                static_cast<int>(sizeof(kTimeSeekRangeField) - 1))) {
      continue;
    }
    // A second time range makes the whole request invalid, even if it repeats the first.
    if (theParsed) {
      mRangeType = kyrRangeRequest_InvalidTime;
      break;
    }
    yrCString theValue(theField->FieldData, static_cast<size_t>(theValueLength));
    theValue.Trim();
    // For "npt=10-20" the equals sign is at 3: the unit is "npt" and the range text "10-20".
    size_t theEquals = theValue.Find('=');
    if (theEquals == yrCString::npos || !theValue.Left(theEquals).Equals("npt", true)) {
      mRangeType = kyrRangeRequest_InvalidTime;
      break;
    }
    yrCString theRange = theValue.SubString(theEquals + 1);
    size_t theDash = theRange.Find('-');
    // Exactly one dash is accepted: "10-20" and "10-" pass this test, "10" and "10-20-30" do not.
    if (theDash == yrCString::npos || theRange.Find('-', theDash + 1) != yrCString::npos) {
      mRangeType = kyrRangeRequest_InvalidTime;
      break;
    }
    uint32_t theSeconds = 0;
    uint32_t theMs = 0;
    if (StrToDuration(theRange.c_str(), static_cast<uint32_t>(theDash), &theSeconds, &theMs) != 0) {
      mRangeType = kyrRangeRequest_InvalidTime;
      break;
    }
    mTimeRequest.SetTime(true, theSeconds, theMs);
    yrCString theEnd = theRange.SubString(theDash + 1);
    // An empty end, as in "10-", is no error: SetDuration fills it in from the duration.
    if (!theEnd.IsEmpty()) {
      // An overlong end is passed as kMaxNptLength + 1, which StrToDuration refuses; casting the
      // real length to 32 bits could wrap it to a small, acceptable value.
      if (StrToDuration(theEnd.c_str(), static_cast<uint32_t>(theEnd.GetLength() > kMaxNptLength ? kMaxNptLength + 1 : theEnd.GetLength()),
                        &theSeconds, &theMs) != 0) {
        mRangeType = kyrRangeRequest_InvalidTime;
        break;
      }
      mTimeRequest.SetTime(false, theSeconds, theMs);
    }
    theParsed = true;
  }
  if (theParsed && mRangeType == kyrRangeRequest_NoTime) mRangeType = kyrRangeRequest_TimeSeek;
  // SetTime has already set the flag for the start, so it must be set anew here: a bad end or a
  // second field found afterwards leaves a stored start that must not count.
  mTimeRequest.mfValid = mRangeType == kyrRangeRequest_TimeSeek;
  if (mTimeRequest.mfValid) SetDuration(aDurationSeconds);
}

void yrHTTPTimeRequester::SetDuration(const yruint64& aSeconds) {
  // Seconds too large to be held as milliseconds become the maximum instead of wrapping to a short
  // duration.
  mDuration = aSeconds > kyruint64_max / 1000 ? kyruint64_max : aSeconds * 1000;
  // With a duration of 60 s, an end of 61.005 s is 61005 > 60000 and is refused; an end equal to
  // the duration passes.
  if (mTimeRequest.mfEndTimeSpecified && mTimeRequest.mEndTime > mDuration) {
    mRangeType = kyrRangeRequest_NotSatisfiable;
    mTimeRequest.mfValid = false;
    yrLogInfo(kPravellLogModule,
              "yrTimeRequest: trying to seek past duration (pos = %s, duration = %s), range marked as invalid\n",
              yrTimeRequest::GetTimeString(mTimeRequest.mEndTime).c_str(), yrTimeRequest::GetTimeString(mDuration).c_str());
  }
  // "npt=10-" with 60 s becomes 10000 to 60000 ms. From here on the filled-in end can't be told
  // from one the client sent.
  if (mTimeRequest.mfValid && !mTimeRequest.mfEndTimeSpecified) {
    mTimeRequest.mEndTime = mDuration;
    mTimeRequest.mfEndTimeSpecified = true;
  }
  // Must follow the filling-in of the end, so that it also catches an open range that starts too
  // late: "npt=70-" with 60 s has end 60000 < 70000. Equal start and end are accepted.
  if (mTimeRequest.mfValid && mTimeRequest.mEndTime < mTimeRequest.mStartTime) {
    mRangeType = kyrRangeRequest_InvalidTime;
    mTimeRequest.mfValid = false;
    yrLogInfo(kPravellLogModule, "yrTimeRequest: end time less than start time, range marked as invalid\n");
  }
}

bool yrHTTPTimeRequester::GetStartTime(yruint64* aMilliseconds) const {
  // On false the output is left untouched; a null pointer merely asks whether there is a start
  // time.
  if (!mTimeRequest.mfValid) return false;
  if (aMilliseconds != nullptr) *aMilliseconds = mTimeRequest.mStartTime;
  return true;
}

bool yrHTTPTimeRequester::GetEndTime(yruint64* aMilliseconds) const {
  if (!mTimeRequest.mfValid || !mTimeRequest.mfEndTimeSpecified) return false;
  if (aMilliseconds != nullptr) *aMilliseconds = mTimeRequest.mEndTime;
  return true;
}

void yrHTTPTimeRequester::SetByteRange(const yruint64& aStart, const yruint64& anEnd, const yruint64& aSize) {
  if (!mTimeRequest.mfValid) return;
  mTimeRequest.mStartByte = aStart;
  mTimeRequest.mEndByte = anEnd;
  mTimeRequest.mContentSize = aSize;
  mTimeRequest.mfByteRangeSpecified = true;
}

yrCString yrHTTPTimeRequester::GetAnswerValue() const {
  yrCString theDuration = mDuration != 0 ? yrTimeRequest::GetTimeString(mDuration) : yrCString("*");
  yrCString theEnd = mTimeRequest.mfEndTimeSpecified ? yrTimeRequest::GetTimeString(mTimeRequest.mEndTime)
                     : mDuration != 0                 ? theDuration
                                                      : yrCString();
  // Start 10000, end 20000 and duration 60000 ms give "npt=10-20/60"; bytes 100 to 199 of 1000
  // then add " bytes=100-199/1000". An unknown content size is written as "*".
  yrCString theValue = yrCString::MakeFormat("npt=%s-%s/%s", yrTimeRequest::GetTimeString(mTimeRequest.mStartTime).c_str(),
                                             theEnd.c_str(), theDuration.c_str());
  if (mTimeRequest.mfByteRangeSpecified) {
    theValue.AppendFormat(" bytes=%llu-%llu/%s", static_cast<unsigned long long>(mTimeRequest.mStartByte),
                          static_cast<unsigned long long>(mTimeRequest.mEndByte), SizeText(mTimeRequest.mContentSize).c_str());
  }
  return theValue;
}

yrCString yrHTTPTimeRequester::GetTimeSeekHeaders() const {
  if (!mTimeRequest.mfValid) return yrCString();
  // The text starts with a line break and ends without one, so it fits behind a header line not
  // yet ended. Vary tells caches that the answer depends on this request field.
  return yrCString::MakeFormat("\r\nVary: TimeSeekRange.DLNA.org\r\nTimeSeekRange.DLNA.org: %s", GetAnswerValue().c_str());
}

void yrHTTPTimeRequester::AddTimeSeekHeaders(packetheader* aResponse, bool /*afUnused*/) const {
  if (!mTimeRequest.mfValid || aResponse == nullptr) return;
  ILibAddHeaderEx(aResponse, "Vary", "TimeSeekRange.DLNA.org");
  ILibAddHeaderEx(aResponse, "TimeSeekRange.DLNA.org", GetAnswerValue().c_str());
}

// Copies the parsed state without parsing or checking again, so a refused range keeps its refusal
// type. The caller owns the copy.
yrHTTPTimeRequester* yrHTTPTimeRequester::Clone() const {
  yrHTTPTimeRequester* theClone = new yrHTTPTimeRequester();
  theClone->mTimeRequest = mTimeRequest;
  theClone->mDuration = mDuration;
  theClone->mRangeType = mRangeType;
  return theClone;
}

// The range type is copied once; later changes in the time requester, such as a refusal by
// SetDuration, don't reach this object. Without a time requester the type is Invalid and SetRange
// refuses.
yrHTTPTimeByteRequester::yrHTTPTimeByteRequester(yrHTTPTimeRequester* aTimeRequester,
                                                 yrHTTPRangeRequester* aClearRangeRequester)
    : yrHTTPRangeRequester(nullptr,
                           aTimeRequester != nullptr ? aTimeRequester->GetRangeType() : kyrRangeRequest_Invalid,
                           aClearRangeRequester),
      mTimeRequester(aTimeRequester) {}

yrHTTPTimeByteRequester::~yrHTTPTimeByteRequester() {
  delete mTimeRequester;
  mTimeRequester = nullptr;
}

yrCString yrHTTPTimeByteRequester::GetTimeSeekHeaders() const {
  return mTimeRequester != nullptr ? mTimeRequester->GetTimeSeekHeaders() : yrCString();
}

void yrHTTPTimeByteRequester::AddTimeSeekHeaders(packetheader* aResponse, bool afUnused) const {
  if (mTimeRequester != nullptr) mTimeRequester->AddTimeSeekHeaders(aResponse, afUnused);
}

bool yrHTTPTimeByteRequester::SetRange(const yruint64& aStart, const yruint64& anEnd, const yruint64& aSize) {
  if (mRangeType != kyrRangeRequest_TimeSeek) return false;
  mContentSize = aSize;
  yruint64 theLow = aStart < anEnd ? aStart : anEnd;
  yruint64 theHigh = aStart < anEnd ? anEnd : aStart;
  // Emptied first, so a repeated call replaces the range instead of adding one.
  EmptyQueue();
  // Both ends are inclusive, hence the + 1: 100 and 199, in either order, queue 100 bytes from
  // 100.
  EnQueue(theLow, theHigh - theLow + 1);
  // The time requester gets the bounds in the order given, not sorted, and its header shows them
  // that way.
  if (mTimeRequester != nullptr) mTimeRequester->SetByteRange(aStart, anEnd, mContentSize);
  return true;
}
