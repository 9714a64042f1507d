// The HTTP and DLNA logic of the streaming agent: which range type a request gets, which status line
// and headers answer it, how much the next read may take within a byte range, and the stalling timer.
// The facts about the stream and the options sit in an ILibWebServerStreamingHelperInfo, which the
// agent fills at the start of a transfer and the data provider may complete.
#pragma once

#include <stdint.h>

#include "ILibPacket.h"
#include "yrCString.h"
#include "yrHTTPRangeRequester.h"
#include "yrHTTPTimeRequester.h"
#include "yrStream.h"
#include "yrTypes.h"

struct yrDLNAProtocolInfo;
class yrSeekerManager;

enum yrMediaType {
  kyrMediaType_Unknown = 0,
  kyrMediaType_Image = 1,
  kyrMediaType_Audio = 2,
  kyrMediaType_AudioVideo = 3,
  kyrMediaType_Text = 5,
};

// A limited-operation seek range (bytes or ms); both ends kyruint64_max while unset.
class yrDLNALOPRange {
public:
  bool IsValid() const { return mBegin != kyruint64_max || mEnd != kyruint64_max; }
  void Set(yruint64 aBegin, yruint64 anEnd);

  yruint64 mBegin = kyruint64_max;
  yruint64 mEnd = kyruint64_max;
};

class ILibWebServerStreamingHelperInfo {
public:
  ILibWebServerStreamingHelperInfo();
  virtual ~ILibWebServerStreamingHelperInfo();
  ILibWebServerStreamingHelperInfo(const ILibWebServerStreamingHelperInfo&) = delete;
  ILibWebServerStreamingHelperInfo& operator=(const ILibWebServerStreamingHelperInfo&) = delete;

  // Keeps a clone (the previous one is destroyed); null clears it.
  void SetRequesterPacketHeader(const packetheader* aRequest);
  void DumpInLogs() const;

  yrSeekerManager* mSeekerManager = nullptr;  // not owned
  packetheader* mRequestPacketHeader = nullptr;
  yruint64 mContentLength = kyruint64_max;
  bool mfProvideHTTPContentLength = true;
  bool mfForceStreamAtBitRate = false;
  bool mfStreamSupport_ByteSeek = true;
  bool mfStreamSupport_ByteSeek_Allowed = true;
  bool mfStreamSupport_ConnectionStalling_Allowed = true;
  bool mfStreamSupport_TimeSeek_Allowed = false;
  bool mfStreamSupport_PlaySpeed_Allowed = false;
  bool mfAllowCaching = false;
  uint32_t mStallingTimeOut = 30;  // seconds
  yrCString mMimeType;
  yrCString mRedirectURI;
  yrDLNAProtocolInfo* mDLNAProtocolInfo = nullptr;  // owned
  yrCString mHTTPMediaServerName;
  bool mfStreamingIFOURI = false;
  bool mfIsLive = false;
  yrDLNALOPRange mLOPByteRange;
  yrDLNALOPRange mLOPTimeRange;  // ms
};

class ILibWebServerStreamingHelper {
public:
  typedef uint64_t (*ClockFunction)();

  // Takes anInfo (a default one is made when null).
  explicit ILibWebServerStreamingHelper(ILibWebServerStreamingHelperInfo* anInfo);
  virtual ~ILibWebServerStreamingHelper();
  ILibWebServerStreamingHelper(const ILibWebServerStreamingHelper&) = delete;
  ILibWebServerStreamingHelper& operator=(const ILibWebServerStreamingHelper&) = delete;

  ILibWebServerStreamingHelperInfo* GetInfo() const { return mInfo; }
  // Monotonic ms clock of the stalling timer (tests inject one).
  void SetClock(ClockFunction aClock) { mClock = aClock; }

  void SetProtocolInfo(const yrCString& aProtocolInfo);

  void StartStalling();
  void StopStalling() { mfStalling = false; }
  bool StallingTimedOut() const;
  // Remaining ms while the timer runs; false when it does not.
  bool GetRemaingStallingTime(uint32_t* aMilliseconds) const;

  // Bytes the next read may take within the current range (at most aMax); EOS once the ranges are sent.
  yrStreamingStatus GetRangeRequestReadSize(yrHTTPRequester* aRequester, uint32_t* aReadSize, uint32_t aMax);
  void DoneRangeRequestReadSize(yrHTTPRequester* aRequester, uint32_t aSize);

  // An empty answer, version 1.1, doNotChunk as the request has it.
  packetheader* NewPacketHeader(const packetheader* aRequest) const;
  yrMediaType GetMediaType(const yrCString& aMimeType, yrCString& aTransferMode) const;
  void GetDLNAStatusAndHeaders(yrHTTPRequester* aRequester, packetheader* aResponse, int* aQOS);
  void AddDLNAHeaders(packetheader* aResponse);
  yrRangeRequestType ValidateRequester(yrHTTPRequester* aRequester, yrHTTPRangeRequester** aRangeRequester,
                                       yrHTTPTimeRequester** aTimeRequester);
  // Status line and headers for the range type; true when the request is served.
  bool HandleRangeType(yrRangeRequestType aType, yrHTTPRangeRequester* aRangeRequester,
                       yrHTTPTimeRequester* aTimeRequester, packetheader* aResponse);

  void AddGenericHeaders(packetheader* aResponse);
  void AddAcceptRangesHeaders(packetheader* aResponse);
  void AddConnectionCloseHeader(packetheader* aResponse);
  void AddCacheHeaders(packetheader* aResponse);
  void AddOtherHeaders(packetheader* aResponse, const packetheader* anOther);
  bool HasContentLengthHeader() const;
  void AddContentLengthHeader(packetheader* aResponse);
  // Values lose any CR or LF: nothing from a request or a file name may start a header line.
  static void AddHeader(packetheader* aResponse, const char* aName, const char* aValue);
  static void ReplaceHeader(packetheader* aResponse, const char* aName, const char* aValue);

private:
  uint64_t Now() const { return mClock(); }

  ILibWebServerStreamingHelperInfo* mInfo;
  uint64_t mStallingTimeVal = 0;  // deadline, monotonic ms
  bool mfStalling = false;
  ClockFunction mClock;
};
