// Answers written by an end point instead of a pull stream: a plug-in's streamer end point or a
// converter for time seek and play speed. The file provider builds, for one session, a CDSHTTPStreamer
// (thread-safe sends on the session), gives it to the end point, and hands a CDSHTTPStreamerAgent to
// the streaming engine, which steps the end point until the transfer ends and then deletes the agent,
// the end point and the streamer in that order.
//
// Locks: every streamer operation takes mMutex, then the session lock; the web server calls the
// send-OK and disconnect sinks without the session lock, so that order holds on every thread. No wait for
// sink calls happens under mMutex: a disconnect sink takes it (Disconnect(true)).
//
// Ends: the end point ends its transfer with Disconnected(), which has the engine remove the agent; a
// peer that leaves does the same through the disconnect sink, also before the engine has the agent.
// The agent ends the streamer before it deletes the end point, and the streamer's Disconnect returns
// only once no sink call of its own runs, so no sink ever reaches a deleted end point.
#pragma once

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "CDSPluginRecords.h"
#include "ILibWebServer.h"
#include "ILibWebServerStreamingHelper.h"
#include "yrMutex.h"
#include "yrStreamingEngine.h"

class CDSHTTPStreamerEndPoint;
class CDSHTTPStreamerAgent;

// What plug-ins and converters hand the server: every end point is a CDSHTTPStreamerEndPoint.
class yrStreamerEndPoint {
public:
  virtual ~yrStreamerEndPoint() = default;
};

class CDSHTTPStreamer {
public:
  CDSHTTPStreamer(ILibWebServer_Session* aSession, CDSHTTPStreamerEndPoint* anEndPoint);
  virtual ~CDSHTTPStreamer();
  CDSHTTPStreamer(const CDSHTTPStreamer&) = delete;
  CDSHTTPStreamer& operator=(const CDSHTTPStreamer&) = delete;

  virtual void SetStatus_200_OK(packetheader* aHeaders, const char* aContentType);
  // Takes aHeaders in every case.
  virtual int StreamHeader(packetheader* aHeaders);
  virtual int StreamBody(char* aBuffer, int aSize, bool afCopyBuffer, bool afDone);
  virtual int SendRaw(char* aBuffer, int aSize, bool afCopyBuffer, bool afDone);
  virtual int ReturnHTTPError(int aCode, const char* aText, bool afDone);
  virtual void Disconnect(bool afPeerDisconnected);
  virtual void Pause();
  virtual void Resume();
  virtual void SetSendBufferSize(int aSize);
  virtual void SetQOSPriority(int aPriority);

  void SignalCanSend();
  void SignalDisconnect();

  // Whether the answer can still go out: a session, no failed send, and the connection alive.
  bool IsConnected();

  uint16_t GetPortNumber() const { return mPortNumber; }
  uint32_t GetLocalInterface() const { return mLocalInterface; }
  uint32_t GetRemoteInterface() const { return mRemoteInterface; }
  const yrCString& GetUserAgent() const { return mUserAgent; }
  bool HasStreamError() const { return mfStreamError; }

private:
  static void sSendCallBack(ILibWebServer_Session* aSession, void* aUser);
  static void sDisconnectCallBack(ILibWebServer_Session* aSession, void* aUser);
  // Result bookkeeping of one send (mMutex held).
  int Sent(int aResult);
  // Our own count of the sink calls under way (see Disconnect); the wait returns at once inside one.
  void SinkCallBegin();
  void SinkCallEnd();
  void WaitForSinkCalls();

  uint16_t mPortNumber = 0;
  uint32_t mLocalInterface = 0;
  uint32_t mRemoteInterface = 0;
  yrCString mUserAgent;
  ILibWebServer_Session* mSession;
  CDSHTTPStreamerEndPoint* mCDSHTTPStreamerEndPoint;
  yrMutex mMutex;
  bool mfStreamError = false;
  std::mutex mSinkMutex;
  std::condition_variable mSinkCallsDone;
  int mSinkCalls = 0;
  std::thread::id mSinkThread;
};

class CDSHTTPStreamerEndPoint : public yrStreamerEndPoint {
public:
  // Takes anHelperInfo (a default one when null).
  CDSHTTPStreamerEndPoint(CDSRPRequestInfo* aRequest, yrPropertyList* anEnvironmentInfo,
                          ILibWebServerStreamingHelperInfo* anHelperInfo);
  ~CDSHTTPStreamerEndPoint() override;

  virtual void Start() {}
  virtual void SignalCanSend();
  virtual void SignalDisconnect();
  virtual int PreProcess() { return -1; }
  virtual void Process() {}

  // Each may be set once.
  void SetStreamer(CDSHTTPStreamer* aStreamer);
  void SetStreamerAgent(CDSHTTPStreamerAgent* anAgent);
  void Disconnected();

  CDSHTTPStreamer* GetStreamer() const { return mCDSHTTPStreamer; }
  CDSHTTPStreamerAgent* GetStreamerAgent() const { return mCDSHTTPStreamerAgent; }
  ILibWebServerStreamingHelper& GetHelper() { return mHelper; }
  const yrDLNAProtocolInfo* GetDLNAProtocolInfo() const { return mDLNAProtocolInfo; }

protected:
  yrPropertyList* mEnvironmentInfo;
  CDSHTTPStreamer* mCDSHTTPStreamer = nullptr;
  ILibWebServerStreamingHelper mHelper;
  yrDLNAProtocolInfo* mDLNAProtocolInfo;
  CDSHTTPStreamerAgent* mCDSHTTPStreamerAgent = nullptr;
};

class CDSHTTPStreamerAgent : public yrStreamingAgent {
public:
  explicit CDSHTTPStreamerAgent(CDSHTTPStreamerEndPoint* anEndPoint) : mStreamerEndPoint(anEndPoint) {}
  ~CDSHTTPStreamerAgent() override;

  void AddedToStreamingEngine() override;
  int PreProcess() override;
  void Process() override;
  void Disconnected();

private:
  CDSHTTPStreamerEndPoint* mStreamerEndPoint;
  std::atomic<bool> mfDisconnected{false};
  bool mfStarted = false;  // engine thread only
};

// The end point's protocol info for a request (a new record).
yrDLNAProtocolInfo* GetDLNAProtocolInfo(const CDSRPRequestInfo* aRequest, yrPropertyList* anEnvironmentInfo);
