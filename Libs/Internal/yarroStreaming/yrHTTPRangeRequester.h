// Request range parsers: the base of every requester, the byte-range requester of "RANGE" (and of
// "availableSeekRange.dlna.org"), and the upload variant of "CONTENT-RANGE".
//
// A requester turns the range headers of a request into a range type and a queue of byte ranges that
// the streaming agent sends one after the other.
#pragma once

#include <stdint.h>

#include "ILibLists.h"
#include "ILibPacket.h"
#include "ILibString.h"
#include "yrCString.h"
#include "yrTypes.h"

enum yrRangeRequestType {
  kyrRangeRequest_Partial = 0,
  kyrRangeRequest_FirstValid = 0,
  kyrRangeRequest_Multipart = 1,
  kyrRangeRequest_All = 2,
  kyrRangeRequest_Redirect = 3,
  kyrRangeRequest_RedirectLocal = 4,
  kyrRangeRequest_TimeSeek = 5,
  kyrRangeRequest_NotSatisfiable = -1,
  kyrRangeRequest_Invalid = -2,
  kyrRangeRequest_NotAcceptable = -3,
  kyrRangeRequest_InvalidTime = -4,
  kyrRangeRequest_NoTime = -5,
};

// Requester kinds as GetType answers them.
#define kyrHTTPRequesterType_Byte "byte"
#define kyrHTTPRequesterType_Time "time"
#define kyrHTTPRequesterType_TimeByte "timebyte"

class yrHTTPRequester {
public:
  yrHTTPRequester() = default;
  virtual ~yrHTTPRequester() = default;
  yrHTTPRequester(const yrHTTPRequester&) = delete;
  yrHTTPRequester& operator=(const yrHTTPRequester&) = delete;

  virtual const char* GetType() const = 0;
  // Bytes the answer carries; kyruint64_max when unknown.
  virtual yruint64 GetContentLength() const { return kyruint64_max; }
  // Size of the whole resource; kyruint64_max when unknown.
  virtual yruint64 GetContentSize() const { return kyruint64_max; }
  virtual yrRangeRequestType GetRangeType() const { return mRangeType; }
  virtual void SetRangeType(yrRangeRequestType aType) { mRangeType = aType; }
  virtual bool Valid() const { return GetRangeType() >= 0; }

protected:
  yrRangeRequestType mRangeType = kyrRangeRequest_Invalid;
};

class yrRangeRequest {
public:
  virtual ~yrRangeRequest() = default;
};

class yrByteRangeRequest : public yrRangeRequest {
public:
  yruint64 mStartIndex = 0;  // kyruint64_max: a suffix range
  yruint64 mBytesSent = 0;
  yruint64 mBytesLeft = 0;  // kyruint64_max: open-ended
};

class yrHTTPRangeRequester : public yrHTTPRequester {
public:
  // No parsing: an empty queue and type Invalid.
  explicit yrHTTPRangeRequester(const yruint64& aContentSize);
  // Parses "RANGE", else "availableSeekRange.dlna.org". Takes aClearRangeRequester (may be null).
  yrHTTPRangeRequester(const packetheader* aRequest, const yruint64& aContentSize,
                       yrHTTPRangeRequester* aClearRangeRequester);
  // No parsing: content size 0, the given type (redirects, time-byte requesters).
  yrHTTPRangeRequester(const packetheader* aRequest, yrRangeRequestType aType,
                       yrHTTPRangeRequester* aClearRangeRequester);
  ~yrHTTPRangeRequester() override;

  const char* GetType() const override { return kyrHTTPRequesterType_Byte; }
  yruint64 GetContentLength() const override;
  yruint64 GetContentSize() const override { return mContentSize; }

  virtual yrCString GetTimeSeekHeaders() const { return yrCString(); }
  virtual void AddTimeSeekHeaders(packetheader* /*aResponse*/, bool /*afUnused*/ = false) const {}
  virtual void ParseHeaderField(const packetheader* aRequest, const char* aFieldName);

  bool IsRangeSpecified() const { return mfRangeSpecified; }
  yrHTTPRangeRequester* GetClearRangeRequester() const { return mHTTPClearRangeRequester; }
  yrByteRangeRequest* GetCurrentRange() const;
  // Index of the last byte of the current range; kyruint64_max when none or a suffix range.
  yruint64 GetCurrentRangeSize() const;
  // Drops the current range; true when none is left.
  bool CurrentRangeComplete();
  int GetRangeCount() const;
  // Drops every range after the first (an answer carries one range).
  void KeepFirstRangeOnly();

protected:
  void EmptyQueue();
  void EnQueue(yruint64 aStart, yruint64 aLeft);

  ILibQueue* mQueue;
  yruint64 mContentSize;
  bool mfRangeSpecified = false;
  yrHTTPRangeRequester* mHTTPClearRangeRequester;
};

// Upload ranges: "CONTENT-LENGTH" and "CONTENT-RANGE: bytes a-b/total".
class yrHTTPContentRangeRequester : public yrHTTPRangeRequester {
public:
  yrHTTPContentRangeRequester(const packetheader* aRequest, const yruint64& aContentSize);

  yruint64 GetContentLength() const override { return mContentLength; }

private:
  yruint64 mContentLength = 0;
};
