// The streaming agent: serves one HTTP request from one yrStream over one web-server session.
//
// A data provider builds it on the session, the request header and the stream (which the agent takes),
// sets options, and hands it to the streaming engine (SetStreamingEngine); nothing is sent before. The
// engine then steps it on a thread of its own (PreProcess: how long it may wait; Process: one step), the
// web server's thread calls its send-OK and disconnect sinks, which only wake it, and the stream's
// producer wakes it through the threshold callback. Stream reads (a file's too) happen only in its
// steps and under no lock of the web server's. The engine deletes it once the transfer ended.
//
// States: 0 setup, 1 sending, 2 web server busy (stalling timer), 3 done, 4 waiting for data or for the
// pacing budget, 5 failed (waits for the peer's disconnect).
// Done modes of Disconnect: 0 normal end, 1 read error or refused request, 2 not found, 3 peer gone,
// 4 bad request, 5 stalling time-out, 6 forbidden.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "ILibPacket.h"
#include "ILibWebServer.h"
#include "ILibWebServerStreamingHelper.h"
#include "yrMutex.h"
#include "yrPipe.h"
#include "yrStreamingEngine.h"

class yrMediaInfo;

// Pacing at the media bit rate ("fs" bytes over "du" seconds).
struct ILIbWebServerSenderPacedInfo {
  typedef uint64_t (*ClockFunction)();

  void SetInfo(const yrMediaInfo* anInfo);
  // Bytes that may go now, at most aPreferred.
  uint32_t GetSendSize(uint32_t aPreferred) const;
  // -1 not paced, 0 budget left, else 250 ms.
  int GetDelay() const;
  void AddSentSize(yruint64 aSize) { mCurrentSentSize += aSize; }

  yruint64 mSize = kyruint64_max;
  uint32_t mDuration = 0;
  yruint64 mBitRate = 0;  // bytes per second; 0 not paced
  uint64_t mStartTime = 0;  // monotonic ms
  yruint64 mCurrentSentSize = 0;
  ClockFunction mClock = nullptr;  // monotonic ms; null: the system clock
};

class ILibWebServerStreamingAgent : public yrStreamingAgent {
public:
  enum { kState_Setup = 0, kState_Sending = 1, kState_Blocked = 2, kState_Done = 3, kState_Waiting = 4, kState_Failed = 5 };
  enum { kMode_Normal = 0, kMode_ReadError = 1, kMode_NotFound = 2, kMode_PeerGone = 3, kMode_BadRequest = 4,
         kMode_Stalling = 5, kMode_Forbidden = 6 };
  enum { kMethod_Other = 0, kMethod_Get = 1, kMethod_Head = 2, kMethod_Post = 3 };

  // Takes aStream; clones both headers (aExtraResponseHeaders may be null).
  ILibWebServerStreamingAgent(ILibWebServer_Session* aSession, const packetheader* aRequest, yrStream* aStream,
                              char* aBody, size_t aBodyLength, const packetheader* aExtraResponseHeaders);
  ~ILibWebServerStreamingAgent() override;

  void SetAllowCaching(bool afAllow) { mHelper.GetInfo()->mfAllowCaching = afAllow; }
  // Takes aHeaders; may be set once.
  void SetDefaultHeaders(packetheader* aHeaders);
  void SetPreferredReadSize(size_t aPreferredReadSize);
  void SetSendBufferSize(size_t aSendBufferSize);
  // The info the data provider completes (seeker manager, stalling time-out, caching).
  ILibWebServerStreamingHelperInfo* GetHelperInfo() { return mHelper.GetInfo(); }
  ILibWebServerStreamingHelper& GetHelper() { return mHelper; }

  // kMethod_Get, kMethod_Head, kMethod_Post, else kMethod_Other.
  int GetRequestMethod() const;
  yrCString GetMimeType() const;
  int GetTransferState() const { return mTransferState; }

  int PreProcess() override;
  void Process() override;
  yrMutex* GetRemovalMutex() override { return &mMutex; }

  // Web-server sinks (web-server thread): they only note the event and wake the agent.
  void SignalCanSend();
  void SignalDisconnect();

protected:
  virtual void HandleTransferError(int aMode);
  virtual yrHTTPRangeRequester* CreateHTTPRangeRequester();
  virtual yrHTTPTimeByteRequester* CreateHTTPTimeByteRequester(yrHTTPTimeRequester* aTimeRequester, yruint64& aStart,
                                                               yruint64& anEnd, yruint64 aSize);
  virtual void SetTransferState(int aState);
  virtual void SetupTransfer();
  virtual void StartTransfer();
  virtual yrStreamingStatus GetData(uint8_t** aData, uint32_t* aSize, bool* afAllocated, bool afExact);
  virtual void ReleaseData(uint8_t* aData, uint32_t aSize, bool afAllocated);
  virtual void Send();
  virtual bool ValidateTimeSeekRequest();
  virtual bool GetStatusAndHeaders(packetheader* aHeaders, int* aQOS);
  virtual bool HandleRangeType(yrRangeRequestType aType, yrHTTPRangeRequester* aRangeRequester,
                               yrHTTPTimeRequester* aTimeRequester, packetheader* aHeaders);

  void Disconnect(int aMode, yrStreamingStatus aStatus);
  // Sends the next block straight from the stream's file when it has one, through a pipe this thread fills;
  // false when the usual reads must serve (no file, a probe's bytes pending, nothing to send now, the end).
  bool SendFileRegion();
  // State after a body block went to the web server (0, 1 or a negative result); WriteError on failure.
  yrStreamingStatus HandleBodyResult(int aResult, uint32_t aSize);

private:
  static void sVirtualDirectorySendCallBack(ILibWebServer_Session* aSession, void* aUser);
  static void sVirtualDirectoryDisconnectCallBack(ILibWebServer_Session* aSession, void* aUser);
  static void sThresholdCallBack(yrStream* aStream, void* aUser);
  void PushThresholdCallBack();
  void PopThresholdCallBack();

  ILibWebServerStreamingHelper mHelper;
  ILibWebServer_Session* mSession;  // null once the transfer ended
  // The session reference taken at construction, kept until the destructor has cleared the sinks and
  // waited for a sink call under way (one may have read us just before Disconnect cleared them).
  ILibWebServer_Session* mHeldSession;
  packetheader* mPacketHeader;
  packetheader* mExtraPacketHeaderResponse;
  yrHTTPRequester* mRangeRequester = nullptr;
  yrStream* mStream;
  int mTransferState = kState_Setup;
  yrMutex mMutex;
  packetheader* mDefaultHeaders = nullptr;
  size_t mPreferredReadSize = 32768;
  size_t mSendBufferSize = 262144;
  ILIbWebServerSenderPacedInfo mSenderPacedInfo;
  bool mfSeekDone = false;
  uint8_t* mStartBuffer = nullptr;
  uint32_t mStartBufferLen = 0;
  uint32_t mSetupTransferStartSize = 1;
  bool mfCallBackPushed = false;
  bool mfSetupRetry = false;
  bool mfRemoved = false;
  bool mfBodyStarted = false;  // body bytes were handed to the web server
  yrPipe mPipe;           // a file's bytes on their way to the socket (see SendFileRegion)
  bool mfNoPipe = false;  // the stream's bytes cannot go through the pipe: the reads serve
  std::atomic<bool> mfCanSend{false};   // the web server took what it held (send-OK sink)
  std::atomic<bool> mfPeerGone{false};  // the connection is gone (disconnect sink)
};
