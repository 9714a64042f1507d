// DLNA time ranges: "TimeSeekRange.dlna.org: npt=<start>-[<end>]", checked against the duration, and
// the time-byte requester that serves such a range as bytes once a seeker has mapped it.
#pragma once

#include <stdint.h>

#include "yrHTTPRangeRequester.h"

class yrTimeRequest : public yrRangeRequest {
public:
  // "1.500", "2", "61.005": whole seconds, plus three digits of milliseconds when not 0.
  static yrCString GetTimeString(yruint64 aMilliseconds);
  // The start time, or the end time ("" when no end is known).
  yrCString GetTimeStr(bool afStart) const;
  // time = seconds * 1000 + ms; the start also makes the request valid, the end marks it known.
  void SetTime(bool afStart, yruint64 aSeconds, yruint64 aMilliseconds);

  yruint64 mStartTime = 0;  // ms
  yruint64 mEndTime = 0;    // ms
  bool mfEndTimeSpecified = false;
  yruint64 mStartByte = 0;
  yruint64 mEndByte = 0;
  yruint64 mContentSize = kyruint64_max;
  bool mfByteRangeSpecified = false;
  bool mfValid = false;
};

class yrHTTPTimeRequester : public yrHTTPRequester {
public:
  // Empty: type Invalid.
  yrHTTPTimeRequester() = default;
  // Parses the request; NoTime when it has no time range.
  yrHTTPTimeRequester(const packetheader* aRequest, const yruint64& aDurationSeconds);

  const char* GetType() const override { return kyrHTTPRequesterType_Time; }
  virtual bool GetStartTime(yruint64* aMilliseconds) const;
  virtual bool GetEndTime(yruint64* aMilliseconds) const;
  virtual void SetByteRange(const yruint64& aStart, const yruint64& anEnd, const yruint64& aSize);
  // Raw header text ("\r\n" before each line), "" when not valid.
  virtual yrCString GetTimeSeekHeaders() const;
  virtual void AddTimeSeekHeaders(packetheader* aResponse, bool afUnused = false) const;

  void SetDuration(const yruint64& aSeconds);
  yrHTTPTimeRequester* Clone() const;
  // One npt time of aLength bytes (bounded); 0 on success.
  static int StrToDuration(const char* aText, uint32_t aLength, uint32_t* aSeconds, uint32_t* aMilliseconds);

  const yrTimeRequest& GetTimeRequest() const { return mTimeRequest; }
  yruint64 GetDurationMs() const { return mDuration; }

private:
  // "npt=S-E/D[ bytes=a-b/size]" of a valid request.
  yrCString GetAnswerValue() const;

  yrTimeRequest mTimeRequest;
  yruint64 mDuration = 0;  // ms; 0 unknown
};

class yrHTTPTimeByteRequester : public yrHTTPRangeRequester {
public:
  // Takes aTimeRequester and aClearRangeRequester (either may be null).
  yrHTTPTimeByteRequester(yrHTTPTimeRequester* aTimeRequester, yrHTTPRangeRequester* aClearRangeRequester);
  ~yrHTTPTimeByteRequester() override;

  const char* GetType() const override { return kyrHTTPRequesterType_TimeByte; }
  yrCString GetTimeSeekHeaders() const override;
  void AddTimeSeekHeaders(packetheader* aResponse, bool afUnused = false) const override;

  yrHTTPTimeRequester* GetTimeRequester() const { return mTimeRequester; }
  // Queues the one range between the two bytes (either order); true when the type is TimeSeek.
  bool SetRange(const yruint64& aStart, const yruint64& anEnd, const yruint64& aSize);

private:
  yrHTTPTimeRequester* mTimeRequester;
};
