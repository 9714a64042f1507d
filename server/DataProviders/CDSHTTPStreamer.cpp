// Streamer, end point and agent of answers written by end points.
#include "CDSHTTPStreamer.h"

#include "DLNAMediaMapper.h"
#include "MediaServerParts.h"
#include "yrDLNAProtocolInfo.h"
#include "yrLog.h"
#include "yrPathName.h"

namespace {
const int kLogModule = 1;
const int kNoSession = -3;
}  // namespace

// --- CDSHTTPStreamer -----------------------------------------------------------------------------------

CDSHTTPStreamer::CDSHTTPStreamer(ILibWebServer_Session* aSession, CDSHTTPStreamerEndPoint* anEndPoint)
    : mSession(aSession), mCDSHTTPStreamerEndPoint(anEndPoint) {
  if (mSession == nullptr) return;
  ILibWebServerSession_Lock(mSession);
  ILibWebServerSession_SetOnSendOKSink(mSession, &CDSHTTPStreamer::sSendCallBack, this);
  ILibWebServerSession_SetOnDisconnectSink(mSession, &CDSHTTPStreamer::sDisconnectCallBack, this);
  ILibWebServer_AddRef(mSession);
  mPortNumber = ILibWebServerSession_GetLocalPort(mSession);
  mLocalInterface = ILibWebServerSession_GetLocalInterface(mSession);
  mRemoteInterface = ILibWebServerSession_GetRemoteInterface(mSession);
  const char* theUserAgent = ILibWebServerSession_GetUserAgent(mSession);
  mUserAgent = theUserAgent != nullptr ? theUserAgent : "";
  ILibWebServerSession_Unlock(mSession);
}

CDSHTTPStreamer::~CDSHTTPStreamer() { Disconnect(false); }

int CDSHTTPStreamer::Sent(int aResult) {
  if (aResult < 0) mfStreamError = true;
  return aResult;
}

void CDSHTTPStreamer::SetStatus_200_OK(packetheader* aHeaders, const char* aContentType) {
  if (aHeaders == nullptr) return;
  ILibSetStatusCode(aHeaders, 200, "OK", 2);
  if (aContentType != nullptr && aContentType[0] != '\0') ILibAddHeaderEx(aHeaders, "Content-Type", aContentType);
}

int CDSHTTPStreamer::StreamHeader(packetheader* aHeaders) {
  yrMutexLocker theLock(&mMutex);
  if (mSession == nullptr || mfStreamError) {
    // The web server was not called: the header is still ours.
    if (aHeaders != nullptr) ILibDestructPacket(aHeaders);
    return kNoSession;
  }
  ILibWebServerSession_Lock(mSession);
  const int theResult = Sent(ILibWebServer_StreamHeader(mSession, aHeaders, 0));
  ILibWebServerSession_Unlock(mSession);
  return theResult;
}

int CDSHTTPStreamer::StreamBody(char* aBuffer, int aSize, bool afCopyBuffer, bool afDone) {
  yrMutexLocker theLock(&mMutex);
  if (mSession == nullptr || mfStreamError) return kNoSession;
  ILibWebServerSession_Lock(mSession);
  const int theResult = Sent(ILibWebServer_StreamBody(
      mSession, aBuffer, aSize, afCopyBuffer ? ILibWebServer_MemoryOwnership_USER : ILibWebServer_MemoryOwnership_CHAIN,
      afDone ? 1 : 0));
  ILibWebServerSession_Unlock(mSession);
  return theResult;
}

int CDSHTTPStreamer::SendRaw(char* aBuffer, int aSize, bool afCopyBuffer, bool afDone) {
  yrMutexLocker theLock(&mMutex);
  if (mSession == nullptr || mfStreamError) return kNoSession;
  ILibWebServerSession_Lock(mSession);
  const int theResult = Sent(ILibWebServer_Send_Raw(
      mSession, aBuffer, aSize, afCopyBuffer ? ILibWebServer_MemoryOwnership_USER : ILibWebServer_MemoryOwnership_CHAIN,
      afDone ? 1 : 0));
  ILibWebServerSession_Unlock(mSession);
  return theResult;
}

int CDSHTTPStreamer::ReturnHTTPError(int aCode, const char* aText, bool afDone) {
  int theResult = kNoSession;
  {
    yrMutexLocker theLock(&mMutex);
    if (mSession == nullptr || mfStreamError) return kNoSession;
    ILibWebServerSession_Lock(mSession);
    theResult = Sent(ILibWebServer_ReturnHTTPError(mSession, aCode, aText != nullptr ? aText : "", 0));
    ILibWebServerSession_Unlock(mSession);
    // The answer is over, as an error answer or (after its header) cut short: no final chunk may follow.
    if (afDone) mfStreamError = true;
  }
  // Not under mMutex: Disconnect waits for a sink call that may be waiting for it.
  if (afDone) Disconnect(false);
  return theResult;
}

void CDSHTTPStreamer::Disconnect(bool afPeerDisconnected) {
  ILibWebServer_Session* theSession = nullptr;
  {
    yrMutexLocker theLock(&mMutex);
    if (mSession != nullptr) {
      ILibWebServerSession_Lock(mSession);
      ILibWebServerSession_SetOnSendOKSink(mSession, nullptr, nullptr);
      ILibWebServerSession_SetOnDisconnectSink(mSession, nullptr, nullptr);
      yrLogDebug(kLogModule, "CDSHTTPStreamer::Disconnect %d %d\n", afPeerDisconnected ? 1 : 0, mfStreamError ? 1 : 0);
      if (!afPeerDisconnected && !mfStreamError)
        ILibWebServer_StreamBody(mSession, nullptr, 0, ILibWebServer_MemoryOwnership_STATIC, 1);
      ILibWebServerSession_Unlock(mSession);
      theSession = mSession;
      mSession = nullptr;
    }
  }
  if (theSession != nullptr) {
    // A sink call may be under way on the stack thread; it must be over before we can go.
    ILibWebServerSession_WaitForSinkCalls(theSession);
    ILibWebServer_Release(theSession);
  }
  // The disconnect sink forgets the session itself and then goes on into the end point and the agent:
  // the session can no longer tell that such a call is still running, we can.
  WaitForSinkCalls();
}

void CDSHTTPStreamer::WaitForSinkCalls() {
  std::unique_lock<std::mutex> theLock(mSinkMutex);
  // Inside a sink the only call under way is the caller's own.
  if (mSinkCalls > 0 && mSinkThread == std::this_thread::get_id()) return;
  mSinkCallsDone.wait(theLock, [this] { return mSinkCalls == 0; });
}

void CDSHTTPStreamer::SinkCallBegin() {
  std::lock_guard<std::mutex> theLock(mSinkMutex);
  ++mSinkCalls;
  mSinkThread = std::this_thread::get_id();
}

void CDSHTTPStreamer::SinkCallEnd() {
  std::lock_guard<std::mutex> theLock(mSinkMutex);
  // Notified under the lock: a waiter may delete us as soon as it runs.
  if (--mSinkCalls == 0) mSinkCallsDone.notify_all();
}

void CDSHTTPStreamer::Pause() {
  yrMutexLocker theLock(&mMutex);
  if (mSession != nullptr) ILibWebServer_Pause(mSession);
}

void CDSHTTPStreamer::Resume() {
  yrMutexLocker theLock(&mMutex);
  if (mSession != nullptr) ILibWebServer_Resume(mSession);
}

void CDSHTTPStreamer::SetSendBufferSize(int aSize) {
  yrMutexLocker theLock(&mMutex);
  if (mSession == nullptr) return;
  ILibWebServerSession_Lock(mSession);
  ILibWebServer_SetSendBufferSize(mSession, aSize);
  ILibWebServerSession_Unlock(mSession);
}

void CDSHTTPStreamer::SetQOSPriority(int aPriority) {
  yrMutexLocker theLock(&mMutex);
  if (mSession == nullptr) return;
  ILibWebServerSession_Lock(mSession);
  ILibWebServer_SetQOSPriority(mSession, aPriority);
  ILibWebServerSession_Unlock(mSession);
}

void CDSHTTPStreamer::SignalCanSend() {
  if (mCDSHTTPStreamerEndPoint != nullptr) mCDSHTTPStreamerEndPoint->SignalCanSend();
}

void CDSHTTPStreamer::SignalDisconnect() {
  if (mCDSHTTPStreamerEndPoint != nullptr) mCDSHTTPStreamerEndPoint->SignalDisconnect();
}

void CDSHTTPStreamer::sSendCallBack(ILibWebServer_Session*, void* aUser) {
  yrLogDebug(kLogModule, "CDSHTTPStreamer: Raising send signal (TA = %p)\n", aUser);
  CDSHTTPStreamer* theStreamer = static_cast<CDSHTTPStreamer*>(aUser);
  theStreamer->SinkCallBegin();
  theStreamer->SignalCanSend();
  theStreamer->SinkCallEnd();
}

void CDSHTTPStreamer::sDisconnectCallBack(ILibWebServer_Session*, void* aUser) {
  yrLogDebug(kLogModule, "CDSHTTPStreamer: Raising disconnect (TA = %p)\n", aUser);
  CDSHTTPStreamer* theStreamer = static_cast<CDSHTTPStreamer*>(aUser);
  theStreamer->SinkCallBegin();
  theStreamer->SignalDisconnect();
  theStreamer->SinkCallEnd();
}

bool CDSHTTPStreamer::IsConnected() {
  yrMutexLocker theLock(&mMutex);
  return mSession != nullptr && !mfStreamError && ILibWebServerSession_IsConnected(mSession) != 0;
}

// --- CDSHTTPStreamerEndPoint --------------------------------------------------------------------------------

CDSHTTPStreamerEndPoint::CDSHTTPStreamerEndPoint(CDSRPRequestInfo* aRequest, yrPropertyList* anEnvironmentInfo,
                                                 ILibWebServerStreamingHelperInfo* anHelperInfo)
    : mEnvironmentInfo(anEnvironmentInfo),
      mHelper(anHelperInfo),
      mDLNAProtocolInfo(::GetDLNAProtocolInfo(aRequest, anEnvironmentInfo)) {}

CDSHTTPStreamerEndPoint::~CDSHTTPStreamerEndPoint() {
  yrDLNAProtocolInfo_Delete(mDLNAProtocolInfo);
  delete mCDSHTTPStreamer;
  yrLogInfo(kLogModule, "Deleted CDSHTTPStreamerEndPoint %p\n", static_cast<void*>(this));
}

void CDSHTTPStreamerEndPoint::SetStreamer(CDSHTTPStreamer* aStreamer) {
  yrAssert(mCDSHTTPStreamer == NULL);
  if (mCDSHTTPStreamer == nullptr) mCDSHTTPStreamer = aStreamer;
}

void CDSHTTPStreamerEndPoint::SetStreamerAgent(CDSHTTPStreamerAgent* anAgent) {
  yrAssert(mCDSHTTPStreamerAgent == NULL);
  if (mCDSHTTPStreamerAgent == nullptr) mCDSHTTPStreamerAgent = anAgent;
}

void CDSHTTPStreamerEndPoint::SignalCanSend() {
  if (mCDSHTTPStreamerAgent != nullptr) mCDSHTTPStreamerAgent->WakeUp();
}

void CDSHTTPStreamerEndPoint::SignalDisconnect() {
  if (mCDSHTTPStreamer != nullptr) mCDSHTTPStreamer->Disconnect(true);
  Disconnected();
}

void CDSHTTPStreamerEndPoint::Disconnected() {
  if (mCDSHTTPStreamerAgent != nullptr) mCDSHTTPStreamerAgent->Disconnected();
}

// --- CDSHTTPStreamerAgent -------------------------------------------------------------------------------------

CDSHTTPStreamerAgent::~CDSHTTPStreamerAgent() {
  // End the answer before the end point goes: a sink call still running must not reach an end point that is
  // half destroyed (its own part goes before the part that holds the streamer).
  CDSHTTPStreamer* theStreamer = mStreamerEndPoint != nullptr ? mStreamerEndPoint->GetStreamer() : nullptr;
  if (theStreamer != nullptr) theStreamer->Disconnect(false);
  delete mStreamerEndPoint;
}

void CDSHTTPStreamerAgent::AddedToStreamingEngine() {
  CDSHTTPStreamer* theStreamer = mStreamerEndPoint != nullptr ? mStreamerEndPoint->GetStreamer() : nullptr;
  // A peer that left before the engine had us sent its disconnect to nobody (or none at all, when it left
  // before the streamer was made): end here, or no one ever would.
  if (mfDisconnected.load() || theStreamer == nullptr || !theStreamer->IsConnected()) {
    yrLogInfo(kLogModule, "CDSHTTPStreamerAgent %p: the peer left before the transfer started\n", static_cast<void*>(this));
    if (theStreamer != nullptr) theStreamer->Disconnect(true);
    Disconnected();
    return;
  }
  mfStarted = true;
  mStreamerEndPoint->Start();
}

int CDSHTTPStreamerAgent::PreProcess() { return mfStarted && mStreamerEndPoint != nullptr ? mStreamerEndPoint->PreProcess() : -1; }

void CDSHTTPStreamerAgent::Process() {
  if (mfStarted && mStreamerEndPoint != nullptr) mStreamerEndPoint->Process();
}

void CDSHTTPStreamerAgent::Disconnected() {
  // Set before the engine is looked at: when it is not there yet, AddedToStreamingEngine sees the flag.
  mfDisconnected.store(true);
  yrStreamingEngine* theEngine = GetStreamingEngine();
  if (theEngine != nullptr) theEngine->RemoveTransferAgent(this);
  WakeUp();
}

// --- protocol info ---------------------------------------------------------------------------------------------

yrDLNAProtocolInfo* GetDLNAProtocolInfo(const CDSRPRequestInfo* aRequest, yrPropertyList* anEnvironmentInfo) {
  if (aRequest == nullptr) return yrDLNAProtocolInfo_NewEmpty(2);
  yrCString theText = "http-get:*:";
  theText += aRequest->mMimeType.IsEmpty() ? "*" : aRequest->mMimeType.c_str();
  theText += ":";
  theText += aRequest->mDLNAInfo.IsEmpty() ? "*" : aRequest->mDLNAInfo.c_str();
  void* theMapper = nullptr;
  if (anEnvironmentInfo != nullptr) yrPropertyList_GetPointer(anEnvironmentInfo, "DLNAMediaMapper", &theMapper);
  yrDLNAProtocolInfo* theInfo = nullptr;
  yrCString theMapped;
  if (theMapper != nullptr && !aRequest->mfThumbnailOrTranscoded && !aRequest->mFilePath.IsEmpty() &&
      static_cast<DLNAMediaMapper*>(theMapper)->GetFileEntry(yrPathName(aRequest->mFilePath.c_str()).GetFileName().c_str(), theMapped)) {
    theText = theMapped;
    theInfo = yrDLNAProtocolInfo_New(theText.c_str(), theText.GetLength(), 2);
  } else if (aRequest->mDLNAProtocolInfo != nullptr) {
    theInfo = yrDLNAProtocolInfo_Duplicate(aRequest->mDLNAProtocolInfo);
  } else {
    theInfo = yrDLNAProtocolInfo_New(theText.c_str(), theText.GetLength(), 2);
  }
  if (theInfo == nullptr) theInfo = yrDLNAProtocolInfo_NewEmpty(2);
  const bool fHasOP = theText.Contains("DLNA.ORG_OP");
  const int theByteSeek = yrDLNAProtocolInfo_GetByteBasedSeek(theInfo);
  const int theTimeSeek = yrDLNAProtocolInfo_GetTimeBasedSeek(theInfo);
  if (aRequest->mfThumbnailOrTranscoded) yrDLNAProtocolInfo_SetConversionIndicator(theInfo, 1);
  if (fHasOP) {
    yrDLNAProtocolInfo_SetByteBasedSeek(theInfo, theByteSeek);
    yrDLNAProtocolInfo_SetTimeBasedSeek(theInfo, theTimeSeek);
  }
  return theInfo;
}
