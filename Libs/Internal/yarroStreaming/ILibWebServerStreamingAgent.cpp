#include "ILibWebServerStreamingAgent.h"

#include <stdlib.h>
#include <string.h>

#include "ILibString.h"
#include "PravellLog.h"
#include "yrClock.h"
#include "yrHTTPRedirectStream.h"
#include "yrMediaInfo.h"
#include "yrMemory.h"
#include "yrSeeker.h"

#include "UPnPHook.h"

namespace {

// Hook point 13 answers whether the client may get a chunked body; features 11 (no Content-Length)
// and 12 (pace at the bit rate) are per client.
bool HookAllowsChunking(struct UPnPHook* aHook, const char* aUserAgent) {
  int theEnableChunk = 1;
  if (aHook != nullptr) UPnPHook_Hook(aHook, 13, aUserAgent, &theEnableChunk);
  return theEnableChunk != 0;
}

bool HookSupportsFeature(struct UPnPHook* aHook, int aFeature) {
  return aHook != nullptr && UPnPHook_SupportFeature(aHook, aFeature) != 0;
}

uint64_t SystemClock() { return yrClock_GetMonotonicMs(); }

bool IsType(const yrHTTPRequester* aRequester, const char* aType) {
  return aRequester != nullptr && strcmp(aRequester->GetType(), aType) == 0;
}

bool IsRangeType(const yrHTTPRequester* aRequester) {
  return IsType(aRequester, kyrHTTPRequesterType_Byte) || IsType(aRequester, kyrHTTPRequesterType_TimeByte);
}

// Retry delay of a start probe that found no data yet; the threshold callback cuts it short.
constexpr int kSetupRetryDelayMs = 20;
// How often a failed transfer checks that its connection is gone, in case no disconnect comes.
constexpr int kFailedCheckDelayMs = 1000;
// The least the socket may hold unsent (see StartTransfer).
constexpr size_t kMinUnsentLimit = 32768;
// File blocks sent in one step at most while the socket takes them whole (see Send).
constexpr int kFileBlocksPerStep = 8;
// Room of the pipe a file's bytes pass through (see SendFileRegion): a step's blocks.
constexpr size_t kPipeCapacity = 256 * 1024;

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Pacing

void ILIbWebServerSenderPacedInfo::SetInfo(const yrMediaInfo* anInfo) {
  ClockFunction theClock = mClock;
  *this = ILIbWebServerSenderPacedInfo();
  mClock = theClock;
  if (anInfo != nullptr) {
    mSize = anInfo->GetUInt64("fs", kyruint64_max);
    mDuration = anInfo->GetUInt32("du", 0);
    if (mDuration == 0xFFFFFFFFu) mDuration = 0;
  }
  mBitRate = (mSize != kyruint64_max && mSize != 0 && mDuration != 0) ? mSize / mDuration : 0;
  mStartTime = mClock != nullptr ? mClock() : SystemClock();
}

uint32_t ILIbWebServerSenderPacedInfo::GetSendSize(uint32_t aPreferred) const {
  if (mBitRate == 0) return aPreferred;
  uint64_t theNow = mClock != nullptr ? mClock() : SystemClock();
  uint64_t theElapsed = theNow > mStartTime ? (theNow - mStartTime) / 1000 : 0;
  unsigned __int128 theAllowed128 = static_cast<unsigned __int128>(mBitRate) * theElapsed;
  yruint64 theAllowed = theAllowed128 > kyruint64_max ? kyruint64_max : static_cast<yruint64>(theAllowed128);
  yruint64 theBudget = 0;
  if (mCurrentSentSize < theAllowed) {
    theBudget = theAllowed - mCurrentSentSize;
  } else if (mCurrentSentSize == 0) {
    theBudget = mBitRate;
  }
  if (theBudget > 0xFFFFFFFFull) theBudget = 0xFFFFFFFFull;
  return static_cast<uint32_t>(theBudget < aPreferred ? theBudget : aPreferred);
}

int ILIbWebServerSenderPacedInfo::GetDelay() const {
  if (mBitRate == 0) return -1;
  return GetSendSize(0xFFFFFFFFu) != 0 ? 0 : 250;
}

// ---------------------------------------------------------------------------------------------------
// Construction

ILibWebServerStreamingAgent::ILibWebServerStreamingAgent(ILibWebServer_Session* aSession, const packetheader* aRequest,
                                                         yrStream* aStream, char* /*aBody*/, size_t /*aBodyLength*/,
                                                         const packetheader* aExtraResponseHeaders)
    : mHelper(new ILibWebServerStreamingHelperInfo()),
      mSession(aSession),
      mHeldSession(aSession),
      mPacketHeader(aRequest != nullptr ? ILibClonePacket(aRequest) : nullptr),
      mExtraPacketHeaderResponse(aExtraResponseHeaders != nullptr ? ILibClonePacket(aExtraResponseHeaders) : nullptr),
      mStream(aStream) {
  if (mSession == nullptr) return;
  ILibWebServerSession_Lock(mSession);
  const char* theUserAgent = mPacketHeader != nullptr ? ILibRequestGetHeader(mPacketHeader, "USER-AGENT") : nullptr;
  bool theChunkAllowed = HookAllowsChunking(ILibWebServerSession_GetUPnPHook(mSession), theUserAgent);
  if (!theChunkAllowed) {
    if (mPacketHeader != nullptr) mPacketHeader->doNotChunk = 1;
    packetheader* theSessionHeader = ILibWebServerSession_GetHeader(mSession);
    if (theSessionHeader != nullptr) theSessionHeader->doNotChunk = 1;
  }
  ILibWebServerSession_SetOnSendOKSink(mSession, sVirtualDirectorySendCallBack, this);
  ILibWebServerSession_SetOnDisconnectSink(mSession, sVirtualDirectoryDisconnectCallBack, this);
  ILibWebServer_AddRef(mSession);
  const char* theServerName = ILibWebServerSession_GetServerUserAgent(mSession);
  if (theServerName != nullptr && *theServerName != '\0') mHelper.GetInfo()->mHTTPMediaServerName = theServerName;
  ILibWebServerSession_Unlock(mSession);
}

ILibWebServerStreamingAgent::~ILibWebServerStreamingAgent() {
  ILibWebServer_Session* theSession = mHeldSession;
  if (theSession != nullptr) {
    {
      yrMutexLocker theLock(mMutex);
      // Once the transfer ended (Disconnect cleared our sinks), the session's sinks may already be those
      // of the agent of the connection's next request: they are not ours to clear.
      if (mSession != nullptr) {
        ILibWebServerSession_Lock(theSession);
        ILibWebServerSession_SetOnSendOKSink(theSession, nullptr, nullptr);
        ILibWebServerSession_SetOnDisconnectSink(theSession, nullptr, nullptr);
        // Deleted before the transfer ended (engine shut down): the client must not wait for the rest.
        ILibWebServerSession_Close(theSession);
        mSession = nullptr;
        ILibWebServerSession_Unlock(theSession);
      }
    }
    // A sink call that read us before the sinks were cleared may still be on its way to our mutex;
    // it finds the transfer ended and returns. Only then may we go.
    ILibWebServerSession_WaitForSinkCalls(theSession);
  }
  {
    yrMutexLocker theLock(mMutex);
    if (mPacketHeader != nullptr) ILibDestructPacket(mPacketHeader);
    mPacketHeader = nullptr;
    if (mExtraPacketHeaderResponse != nullptr) ILibDestructPacket(mExtraPacketHeaderResponse);
    mExtraPacketHeaderResponse = nullptr;
    PopThresholdCallBack();
    yrStream::Delete(mStream);
    mStream = nullptr;
    delete mRangeRequester;
    mRangeRequester = nullptr;
    if (mDefaultHeaders != nullptr) ILibDestructPacket(mDefaultHeaders);
    mDefaultHeaders = nullptr;
    yrFree(mStartBuffer);
    mStartBuffer = nullptr;
    mHeldSession = nullptr;
  }
  ILibWebServer_Release(theSession);
}

void ILibWebServerStreamingAgent::SetDefaultHeaders(packetheader* aHeaders) {
  yrMutexLocker theLock(mMutex);
  if (mDefaultHeaders != nullptr) {
    _yrAssert("mDefaultHeaders == NULL", __FILE__, __LINE__);
    if (aHeaders != nullptr) ILibDestructPacket(aHeaders);
    return;
  }
  mDefaultHeaders = aHeaders;
}

void ILibWebServerStreamingAgent::SetPreferredReadSize(size_t aPreferredReadSize) {
  if (aPreferredReadSize == 0) {
    _yrAssert("aPreferredReadSize != 0", __FILE__, __LINE__);
    return;
  }
  mPreferredReadSize = aPreferredReadSize > 0x7FFFFFFF ? 0x7FFFFFFF : aPreferredReadSize;
}

void ILibWebServerStreamingAgent::SetSendBufferSize(size_t aSendBufferSize) {
  if (aSendBufferSize == 0) {
    _yrAssert("aSendBufferSize != 0", __FILE__, __LINE__);
    return;
  }
  mSendBufferSize = aSendBufferSize > 0x7FFFFFFF ? 0x7FFFFFFF : aSendBufferSize;
}

int ILibWebServerStreamingAgent::GetRequestMethod() const {
  if (mPacketHeader == nullptr || mPacketHeader->Directive == nullptr) return kMethod_Other;
  static const struct {
    const char* mName;
    int mCode;
  } kMethods[] = {{"GET", kMethod_Get}, {"HEAD", kMethod_Head}, {"POST", kMethod_Post}};
  for (const auto& theMethod : kMethods) {
    if (ILibStringEqualsNoCase(mPacketHeader->Directive, mPacketHeader->DirectiveLength, theMethod.mName,
                               static_cast<int>(strlen(theMethod.mName)))) {
      return theMethod.mCode;
    }
  }
  return kMethod_Other;
}

yrCString ILibWebServerStreamingAgent::GetMimeType() const {
  yrCString theMime = mStream != nullptr ? mStream->GetMimeType() : yrCString();
  return theMime.Trim();
}

// ---------------------------------------------------------------------------------------------------
// Callbacks

void ILibWebServerStreamingAgent::sVirtualDirectorySendCallBack(ILibWebServer_Session* /*aSession*/, void* aUser) {
  if (aUser != nullptr) static_cast<ILibWebServerStreamingAgent*>(aUser)->SignalCanSend();
}

void ILibWebServerStreamingAgent::sVirtualDirectoryDisconnectCallBack(ILibWebServer_Session* /*aSession*/, void* aUser) {
  if (aUser != nullptr) static_cast<ILibWebServerStreamingAgent*>(aUser)->SignalDisconnect();
}

void ILibWebServerStreamingAgent::sThresholdCallBack(yrStream* /*aStream*/, void* aUser) {
  if (aUser != nullptr) static_cast<ILibWebServerStreamingAgent*>(aUser)->WakeUp();
}

void ILibWebServerStreamingAgent::PushThresholdCallBack() {
  if (mfCallBackPushed || mStream == nullptr) return;
  mStream->PushThresholdCallBack(sThresholdCallBack, this);
  mfCallBackPushed = true;
}

void ILibWebServerStreamingAgent::PopThresholdCallBack() {
  if (!mfCallBackPushed || mStream == nullptr) return;
  mStream->PopThresholdCallBack(sThresholdCallBack, this);
  mfCallBackPushed = false;
}

// The sinks only note what happened and wake the agent: its own thread reads the stream and sends. The
// web server's thread must never wait for the agent, whose step may be waiting on a slow disk.
void ILibWebServerStreamingAgent::SignalCanSend() {
  mfCanSend.store(true);
  WakeUp();
}

void ILibWebServerStreamingAgent::SignalDisconnect() {
  mfPeerGone.store(true);
  WakeUp();
}

// ---------------------------------------------------------------------------------------------------
// Engine steps

int ILibWebServerStreamingAgent::PreProcess() {
  yrMutexLocker theLock(mMutex);
  if (mSession != nullptr && mfPeerGone.load()) return 0;
  switch (mTransferState) {
    case kState_Setup:
      return mfSetupRetry ? kSetupRetryDelayMs : 0;
    case kState_Sending:
    case kState_Done:
      return 0;
    case kState_Blocked: {
      if (mfCanSend.load()) return 0;
      uint32_t theRemaining = 0;
      return mHelper.GetRemaingStallingTime(&theRemaining) ? static_cast<int>(theRemaining) : -1;
    }
    case kState_Waiting:
      return mSenderPacedInfo.GetDelay();
    case kState_Failed:
      return kFailedCheckDelayMs;
    default:
      return -1;
  }
}

void ILibWebServerStreamingAgent::Process() {
  yrMutexLocker theLock(mMutex);
  if (mSession != nullptr && mfPeerGone.load()) {
    Disconnect(kMode_PeerGone, kyrStreamingStatus_WriteError);
    return;
  }
  // The web server took what it held: the next block may go.
  if (mfCanSend.exchange(false) && mTransferState == kState_Blocked) SetTransferState(kState_Sending);
  switch (mTransferState) {
    case kState_Setup:
      SetupTransfer();
      break;
    case kState_Sending:
    case kState_Waiting:
      Send();
      break;
    case kState_Blocked:
      if (mHelper.StallingTimedOut()) {
        yrLogInfo(kPravellLogModule, "ILibWebServerStreamingAgent: Forcing stalling error\n");
        Disconnect(kMode_Stalling, kyrStreamingStatus_WriteError);
      }
      break;
    case kState_Done:
      if (!mfRemoved && GetStreamingEngine() != nullptr) {
        mfRemoved = true;
        GetStreamingEngine()->RemoveTransferAgent(this);
      }
      break;
    case kState_Failed:
      // The web server reports a lost connection through the disconnect sink; should that never come,
      // do not keep the stream and the session for ever.
      if (mSession != nullptr && !ILibWebServerSession_IsConnected(mSession)) {
        Disconnect(kMode_PeerGone, kyrStreamingStatus_WriteError);
      }
      break;
    default:
      break;
  }
}

void ILibWebServerStreamingAgent::SetTransferState(int aState) {
  mTransferState = aState;
  if (aState == kState_Blocked) {
    mHelper.StartStalling();
  } else {
    mHelper.StopStalling();
  }
}

// ---------------------------------------------------------------------------------------------------
// Setup

yrHTTPRangeRequester* ILibWebServerStreamingAgent::CreateHTTPRangeRequester() {
  return new yrHTTPRangeRequester(mPacketHeader, mStream->GetStreamSize(), nullptr);
}

yrHTTPTimeByteRequester* ILibWebServerStreamingAgent::CreateHTTPTimeByteRequester(yrHTTPTimeRequester* aTimeRequester,
                                                                                  yruint64& aStart, yruint64& anEnd,
                                                                                  yruint64 aSize) {
  yrHTTPTimeByteRequester* theRequester = new yrHTTPTimeByteRequester(aTimeRequester, nullptr);
  theRequester->SetRange(aStart, anEnd, aSize);
  return theRequester;
}

void ILibWebServerStreamingAgent::SetupTransfer() {
  const int theMethod = GetRequestMethod();
  if (theMethod == kMethod_Other) {
    Disconnect(kMode_BadRequest, kyrStreamingStatus_NotSupported);
    return;
  }
  PushThresholdCallBack();
  uint32_t theSize = mSetupTransferStartSize;
  yrStreamingStatus theStatus = kyrStreamingStatus_NoError;
  if (mStream == nullptr || !mStream->IsValid()) {
    yrLogError(kPravellLogModule, "ILibWebServerStreamingAgent:SetupTransfer() Invalid stream !\n");
    theStatus = kyrStreamingStatus_ReadError;
  } else if (!mfSeekDone) {
    if (strcmp(mStream->GetID(), "httpredirect") != 0) {
      yrHTTPTimeRequester* theTime = new yrHTTPTimeRequester(mPacketHeader, mStream->GetDuration());
      if (theTime->GetRangeType() == kyrRangeRequest_NoTime) {
        delete theTime;
        mRangeRequester = CreateHTTPRangeRequester();
      } else {
        mRangeRequester = theTime;
        ValidateTimeSeekRequest();
      }
    } else {
      yrHTTPRedirectStream* theRedirect = static_cast<yrHTTPRedirectStream*>(mStream);
      mRangeRequester = new yrHTTPRangeRequester(
          mPacketHeader, theRedirect->IsRedirectLocal() ? kyrRangeRequest_RedirectLocal : kyrRangeRequest_Redirect, nullptr);
      mHelper.GetInfo()->mRedirectURI = theRedirect->GetURI();
    }
    yruint64 theStartTime = 0;
    if (mRangeRequester->Valid() && IsType(mRangeRequester, kyrHTTPRequesterType_Time) &&
        static_cast<yrHTTPTimeRequester*>(mRangeRequester)->GetStartTime(&theStartTime)) {
      theStatus = mStream->SeekTime(theStartTime);
    } else if (mRangeRequester->Valid() && IsRangeType(mRangeRequester)) {
      yrHTTPRangeRequester* theRange = static_cast<yrHTTPRangeRequester*>(mRangeRequester);
      const yrByteRangeRequest* theCurrent = theRange->GetCurrentRange();
      if (theCurrent != nullptr) {
        yrHTTPRangeRequester* theClear = theRange->GetClearRangeRequester();
        const yrByteRangeRequest* theClearRange = theClear != nullptr ? theClear->GetCurrentRange() : nullptr;
        if (theClearRange != nullptr) {
          theStatus = mStream->SeekBytes(theClearRange->mStartIndex);
        } else if (!mStream->GetAvailableSeekRangeByte(nullptr, nullptr)) {
          theStatus = mStream->SeekBytes(theCurrent->mStartIndex);
        } else if (theRange->IsRangeSpecified()) {
          theStatus = mStream->SeekBytes(theCurrent->mStartIndex);
        }
      }
    }
    mStream->SetRangeRequester(mRangeRequester);
    mfSeekDone = true;
  }
  // The probe makes sure the body can begin before the header promises it. A HEAD answer has no body:
  // its probe would read a stream's first buffer (a whole read-ahead of a file) for nobody.
  if (theMethod != kMethod_Head && theStatus == kyrStreamingStatus_NoError && mRangeRequester != nullptr &&
      mRangeRequester->Valid()) {
    if (mStream->Support(kyrStreamSupport_ZeroCopy)) {
      uint8_t* theBuffer = nullptr;
      theStatus = mStream->PullTake(&theBuffer, &theSize, false);
      mStream->PullRelease(theBuffer, 0);
    } else if (mStartBuffer == nullptr) {
      mStartBuffer = static_cast<uint8_t*>(yrMalloc(theSize));
      theStatus = mStream->PullGet(mStartBuffer, &theSize, false);
      mStartBufferLen = theSize;
      if (theSize == 0) {
        yrFree(mStartBuffer);
        mStartBuffer = nullptr;
      }
    }
  }
  if (theStatus != kyrStreamingStatus_NoError && theStatus != kyrStreamingStatus_EOS &&
      theStatus != kyrStreamingStatus_Downloading) {
    Disconnect(theStatus == kyrStreamingStatus_OutOfRange ? kMode_BadRequest : kMode_NotFound, theStatus);
    return;
  }
  if (theSize == mSetupTransferStartSize || theStatus == kyrStreamingStatus_EOS || mRangeRequester == nullptr ||
      !mRangeRequester->Valid() || mStartBuffer != nullptr) {
    mfSetupRetry = false;
    StartTransfer();
  } else {
    // No data yet: try again soon, or at once when the stream signals data.
    mfSetupRetry = true;
  }
}

bool ILibWebServerStreamingAgent::ValidateTimeSeekRequest() {
  if (!IsType(mRangeRequester, kyrHTTPRequesterType_Time) || mRangeRequester->GetRangeType() != kyrRangeRequest_TimeSeek) {
    return false;
  }
  if (mStream->Support(kyrStreamSupport_NativeTimeSeek)) return false;
  yrHTTPTimeRequester* theTime = static_cast<yrHTTPTimeRequester*>(mRangeRequester);
  bool theMapped = false;
  if (!mStream->Support(kyrStreamSupport_ByteSeek)) {
    yrLogWarning(kPravellLogModule,
                 "Time seek requested on a stream that does not support native time seek nor byte seek\n");
  } else {
    yrSeekerManager* theManager = mHelper.GetInfo()->mSeekerManager;
    yrSeeker* theSeeker = theManager != nullptr ? theManager->GetSeeker(mStream->GetInfo()) : nullptr;
    if (theSeeker == nullptr) {
      yrLogWarning(kPravellLogModule, "Time seek requested but no seeker available\n");
    } else {
      yruint64 theSize = theSeeker->GetStreamSize(mStream);
      yruint64 theDurationMs = mStream->GetDuration() * 1000;
      yruint64 theStartMs = 0;
      yruint64 theEndMs = 0;
      theTime->GetStartTime(&theStartMs);
      bool theHasEnd = theTime->GetEndTime(&theEndMs);
      yruint64 theStartByte = 0;
      yruint64 theEndByte = 0;
      bool theStartKnown = false;
      bool theEndKnown = false;
      if (theStartMs == 0) {
        theStartKnown = true;
      }
      if (theHasEnd && theEndMs == theDurationMs && theDurationMs != 0 && theSize != 0 && theSize != kyruint64_max) {
        theEndByte = theSize - 1;
        theEndKnown = true;
      }
      if (!theStartKnown) {
        theStartKnown = theSeeker->GetBytePosition(mStream, theStartMs, &theStartByte);
        if (!theStartKnown) {
          yrLogWarning(kPravellLogModule, "Time Seek failed to return start position for time: %s\n",
                       yrTimeRequest::GetTimeString(theStartMs).c_str());
        }
      }
      if (theStartKnown && !theEndKnown && theHasEnd) {
        theEndKnown = theSeeker->GetBytePosition(mStream, theEndMs, &theEndByte);
        if (!theEndKnown) {
          yrLogWarning(kPravellLogModule, "Time Seek failed to return end position for time: %s\n",
                       yrTimeRequest::GetTimeString(theEndMs).c_str());
        }
      }
      if (theStartKnown && theEndKnown) {
        yrStream* theNew = theSeeker->GetSeekableStream(mStream, theStartMs, theStartByte, theEndByte);
        if (theNew != nullptr && theNew != mStream) {
          // The callback lives on the stream we read: move it, and drop the stream the seeker replaced.
          PopThresholdCallBack();
          yrStream::Delete(mStream);
          mStream = theNew;
          PushThresholdCallBack();
        }
        mRangeRequester = CreateHTTPTimeByteRequester(theTime, theStartByte, theEndByte, theSize);
        theMapped = true;
      }
    }
  }
  if (!theMapped) {
    theTime->SetRangeType(kyrRangeRequest_NotAcceptable);
    yrLogWarning(kPravellLogModule, "Time seek position computation failed\n");
  }
  return theMapped;
}

// ---------------------------------------------------------------------------------------------------
// Answer

bool ILibWebServerStreamingAgent::GetStatusAndHeaders(packetheader* aHeaders, int* aQOS) {
  if (mRangeRequester == nullptr) {
    _yrAssert("mRangeRequester != NULL", __FILE__, __LINE__);
    return false;
  }
  mHelper.GetDLNAStatusAndHeaders(mRangeRequester, aHeaders, aQOS);
  mHelper.AddCacheHeaders(aHeaders);
  mHelper.AddOtherHeaders(aHeaders, mDefaultHeaders);
  yrHTTPRangeRequester* theRange = nullptr;
  yrHTTPTimeRequester* theTime = nullptr;
  yrRangeRequestType theType = mHelper.ValidateRequester(mRangeRequester, &theRange, &theTime);
  mHelper.GetInfo()->mContentLength = mRangeRequester->GetContentLength();
  return HandleRangeType(theType, theRange, theTime, aHeaders);
}

bool ILibWebServerStreamingAgent::HandleRangeType(yrRangeRequestType aType, yrHTTPRangeRequester* aRangeRequester,
                                                  yrHTTPTimeRequester* aTimeRequester, packetheader* aHeaders) {
  return mHelper.HandleRangeType(aType, aRangeRequester, aTimeRequester, aHeaders);
}

void ILibWebServerStreamingAgent::StartTransfer() {
  ILibWebServerStreamingHelperInfo* theInfo = mHelper.GetInfo();
  ILibWebServerSession_Lock(mSession);
  ILibWebServer_SetSendBufferSize(mSession, static_cast<int>(mSendBufferSize));
  // About one block waits in the socket unsent, no more. From a fuller socket, the bytes a client's
  // window opens for are sent from the client's own reads instead of from our sends: on loopback the
  // client then does the sending's work too and reads far slower.
  ILibWebServer_SetUnsentLimit(mSession, static_cast<int>(mPreferredReadSize > kMinUnsentLimit ? mPreferredReadSize
                                                                                              : kMinUnsentLimit));
  struct UPnPHook* theHook = ILibWebServerSession_GetUPnPHook(mSession);
  ILibWebServerSession_Unlock(mSession);

  mHelper.SetProtocolInfo(mStream->GetProtocolInfo());
  theInfo->SetRequesterPacketHeader(mPacketHeader);
  theInfo->mfProvideHTTPContentLength = !HookSupportsFeature(theHook, 11);
  theInfo->mfForceStreamAtBitRate = HookSupportsFeature(theHook, 12);
  theInfo->mMimeType = GetMimeType();
  theInfo->mfStreamSupport_ByteSeek_Allowed = mStream->Support(kyrStreamSupport_ByteSeekAllowed);
  theInfo->mfStreamSupport_ByteSeek = mStream->Support(kyrStreamSupport_ByteSeek);
  theInfo->mfStreamSupport_ConnectionStalling_Allowed = mStream->Support(kyrStreamSupport_ConnectionStallingAllowed);
  theInfo->mfStreamSupport_TimeSeek_Allowed = mStream->Support(kyrStreamSupport_TimeSeekAllowed);
  theInfo->mfStreamSupport_PlaySpeed_Allowed = mStream->Support(kyrStreamSupport_PlaySpeedAllowed);
  theInfo->mfIsLive = mStream->IsLive();
  yruint64 theBegin = 0;
  yruint64 theEnd = 0;
  if (mStream->GetAvailableSeekRangeByte(&theBegin, &theEnd) && theBegin < theEnd) theInfo->mLOPByteRange.Set(theBegin, theEnd);
  if (mStream->GetAvailableSeekRangeTime(&theBegin, &theEnd) && theBegin < theEnd) theInfo->mLOPTimeRange.Set(theBegin, theEnd);

  packetheader* theHeaders = mHelper.NewPacketHeader(mPacketHeader);
  int theQOS = 0;
  bool theValid = GetStatusAndHeaders(theHeaders, &theQOS);
  if (theHeaders->StatusCode < 0) {
    // A range type without an answer of its own: refuse it plainly rather than send a request line.
    ILibSetStatusCode(theHeaders, 400, "Bad Request", 11);
    ILibWebServerStreamingHelper::ReplaceHeader(theHeaders, "Content-Length", "0");
    theValid = false;
  }
  if (mExtraPacketHeaderResponse != nullptr) {
    for (const packetheader_field_node* theField = mExtraPacketHeaderResponse->FirstField; theField != nullptr;
         theField = theField->NextField) {
      yrCString theName(theField->Field, theField->FieldLength > 0 ? static_cast<size_t>(theField->FieldLength) : 0);
      yrCString theValue(theField->FieldData, theField->FieldDataLength > 0 ? static_cast<size_t>(theField->FieldDataLength) : 0);
      ILibWebServerStreamingHelper::ReplaceHeader(theHeaders, theName.c_str(), theValue.c_str());
    }
  }
  char* theFeatures = ILibRequestGetHeader(theHeaders, "contentFeatures.dlna.org");
  if (theFeatures != nullptr) {
    yrCString theFirst(theFeatures);
    size_t theComma = theFirst.Find(',');
    if (theComma != yrCString::npos) theFirst.Truncate(theComma);
    theFirst.Trim();
    ILibWebServerStreamingHelper::ReplaceHeader(theHeaders, "contentFeatures.dlna.org", theFirst.c_str());
  }
  int theStatusCode = theHeaders->StatusCode;
  if (theValid) {
    ILibWebServerSession_Lock(mSession);
    ILibWebServer_SetQOSPriority(mSession, theQOS);
    ILibWebServerSession_Unlock(mSession);
    yruint64 theStartTime = 0;
    if (IsType(mRangeRequester, kyrHTTPRequesterType_Time) &&
        static_cast<yrHTTPTimeRequester*>(mRangeRequester)->GetStartTime(&theStartTime)) {
      mStream->SeekTime(theStartTime);
    }
  } else {
    yrLogInfo(kPravellLogModule, "ILibWebServerStreamingAgent::StartTransfer failed (status code=%d)\n", theStatusCode);
  }
  ILibWebServerSession_Lock(mSession);
  int theResult = ILibWebServer_StreamHeader(mSession, theHeaders);
  ILibWebServerSession_Unlock(mSession);
  SetTransferState(theResult == 0 ? kState_Sending : theResult == 1 ? kState_Blocked : kState_Failed);
  if (theInfo->mfForceStreamAtBitRate) mSenderPacedInfo.SetInfo(mStream->GetInfo());
  if (mTransferState == kState_Failed) return;
  if (!theValid && theStatusCode >= 400) {
    // A refusal is whole (no body, its length said): ended as any answer, the connection serves the
    // client's next request.
    Disconnect(kMode_Normal, kyrStreamingStatus_ReadError);
  } else if (!theValid) {
    Disconnect(kMode_ReadError, kyrStreamingStatus_ReadError);
  } else if (GetRequestMethod() == kMethod_Head || (theStatusCode >= 300 && theStatusCode <= 399)) {
    Disconnect(kMode_Normal, kyrStreamingStatus_NoError);
  }
}

// ---------------------------------------------------------------------------------------------------
// Body

yrStreamingStatus ILibWebServerStreamingAgent::GetData(uint8_t** aData, uint32_t* aSize, bool* afAllocated, bool afExact) {
  uint32_t theMax = mSenderPacedInfo.GetSendSize(static_cast<uint32_t>(mPreferredReadSize));
  *afAllocated = false;
  *aData = nullptr;
  *aSize = 0;
  // The range is asked first: a paced transfer whose bytes are all out ends now, not once the next
  // second's budget comes.
  uint32_t theSize = 0;
  yrStreamingStatus theStatus = mHelper.GetRangeRequestReadSize(mRangeRequester, &theSize, theMax);
  if (theStatus != kyrStreamingStatus_NoError || theMax == 0) return theStatus;
  if (theSize == 0) return kyrStreamingStatus_NoError;
  if (mStream->Support(kyrStreamSupport_ZeroCopy)) {
    *aSize = theSize;
    return mStream->PullTake(aData, aSize, afExact);
  }
  uint8_t* theBuffer = static_cast<uint8_t*>(yrMalloc(theSize));
  if (theBuffer == nullptr) return kyrStreamingStatus_ReadError;
  *afAllocated = true;
  *aData = theBuffer;
  uint32_t theStartLength = 0;
  if (mStartBuffer != nullptr && mStartBufferLen > 0) {
    if (mStartBufferLen > theSize) _yrAssert("mStartBufferLen <= (*aSize)", __FILE__, __LINE__);
    theStartLength = mStartBufferLen <= theSize ? mStartBufferLen : theSize;
    memcpy(theBuffer, mStartBuffer, theStartLength);
    yrFree(mStartBuffer);
    mStartBuffer = nullptr;
    mStartBufferLen = 0;
  }
  uint32_t theRead = theSize - theStartLength;
  theStatus = kyrStreamingStatus_NoError;
  if (theRead > 0) theStatus = mStream->PullGet(theBuffer + theStartLength, &theRead, afExact);
  *aSize = theStartLength + theRead;
  // Bytes of the start probe still go out when the stream has nothing more to say.
  if (theStartLength > 0 && theStatus == kyrStreamingStatus_EOS) theStatus = kyrStreamingStatus_NoError;
  return theStatus;
}

void ILibWebServerStreamingAgent::ReleaseData(uint8_t* aData, uint32_t aSize, bool afAllocated) {
  if (mStream->Support(kyrStreamSupport_ZeroCopy) && !afAllocated) mStream->PullRelease(aData, aSize);
  mHelper.DoneRangeRequestReadSize(mRangeRequester, aSize);
}

bool ILibWebServerStreamingAgent::SendFileRegion() {
  // The probe's bytes go first, through the usual reads.
  if (mStartBuffer != nullptr || mfNoPipe) return false;
  uint32_t theMax = mSenderPacedInfo.GetSendSize(static_cast<uint32_t>(mPreferredReadSize));
  uint32_t theSize = 0;
  if (theMax == 0 || mHelper.GetRangeRequestReadSize(mRangeRequester, &theSize, theMax) != kyrStreamingStatus_NoError ||
      theSize == 0) {
    return false;
  }
  if (!mPipe.IsOpen()) {
    if (!mPipe.Open(kPipeCapacity)) {
      mfNoPipe = true;
      return false;
    }
    // The read end is the web server's from now on: it closes it once the answer is sent or the connection
    // ends. We keep the write end.
    ILibWebServerSession_Lock(mSession);
    const int theHanded = ILibWebServer_SetAnswerPipe(mSession, mPipe.ReleaseReadEnd());
    ILibWebServerSession_Unlock(mSession);
    if (theHanded < 0) {
      HandleBodyResult(theHanded, 0);
      return true;
    }
  }
  // Here, on our own thread and under no lock of the web server's, the bytes are read from the disk into
  // the pipe; the web server's thread only moves them on to the socket.
  const int64_t theMoved = mStream->PullToPipe(&mPipe, theSize);
  if (theMoved == yrPipe::kFull && mPipe.GetBuffered() > 0) {
    // The web server still sends what the pipe holds, and says when it is done.
    SetTransferState(kState_Blocked);
    return true;
  }
  if (theMoved <= 0) {
    // The reads serve: the end, an error they report, or a file that cannot be moved so (an empty pipe
    // that takes nothing is one).
    if (theMoved == yrPipe::kFull) mfNoPipe = true;
    return false;
  }
  const uint32_t theCount = static_cast<uint32_t>(theMoved);
  ILibWebServerSession_Lock(mSession);
  int theResult = ILibWebServer_StreamPipe(mSession, static_cast<int>(theCount), 0);
  ILibWebServerSession_Unlock(mSession);
  if (theResult >= 0) mHelper.DoneRangeRequestReadSize(mRangeRequester, theCount);
  HandleBodyResult(theResult, theCount);
  return true;
}

yrStreamingStatus ILibWebServerStreamingAgent::HandleBodyResult(int aResult, uint32_t aSize) {
  mfBodyStarted = true;
  mSenderPacedInfo.AddSentSize(aSize);
  if (aResult == 0) {
    SetTransferState(kState_Sending);
    WakeUp();
  } else if (aResult == 1) {
    SetTransferState(kState_Blocked);
    yrLogDebug(kPravellLogModule, "ILibWebServerStreamingAgent: Waiting web server on signal (TA = %p), Result = %d\n",
               static_cast<void*>(this), aResult);
  } else {
    SetTransferState(kState_Failed);
    mStream->SignalInterrupted();
    yrLogInfo(kPravellLogModule, "ILibWebServerStreamingAgent: Error streaming (TA = %p) (result=%d)\n",
              static_cast<void*>(this), aResult);
    return kyrStreamingStatus_WriteError;
  }
  return kyrStreamingStatus_NoError;
}

void ILibWebServerStreamingAgent::Send() {
  if (mSession == nullptr) return;
  // Whole files and byte ranges of them go from the file to the socket without a copy of ours. Blocks
  // the socket takes at once follow each other in this step: a step per block costs more than its send.
  bool thefSent = false;
  for (int i = 0; i < kFileBlocksPerStep && SendFileRegion(); ++i) {
    thefSent = true;
    if (mTransferState != kState_Sending || mSession == nullptr) break;
  }
  if (thefSent) return;
  uint8_t* theData = nullptr;
  uint32_t theSize = 0;
  bool theAllocated = false;
  yrStreamingStatus theStatus = GetData(&theData, &theSize, &theAllocated, false);
  bool theEnded = false;
  if (theStatus != kyrStreamingStatus_NoError && theStatus != kyrStreamingStatus_EOS &&
      theStatus != kyrStreamingStatus_Downloading) {
    if (theAllocated) yrFree(theData);
    theData = nullptr;
    theSize = 0;
    theEnded = true;
  } else if (theSize > 0) {
    ILibWebServerSession_Lock(mSession);
    int theResult = ILibWebServer_StreamBody(mSession, reinterpret_cast<char*>(theData), static_cast<int>(theSize),
                                             theAllocated ? ILibWebServer_MemoryOwnership_CHAIN
                                                          : ILibWebServer_MemoryOwnership_USER,
                                             0);
    ILibWebServerSession_Unlock(mSession);
    if (HandleBodyResult(theResult, theSize) != kyrStreamingStatus_NoError) theStatus = kyrStreamingStatus_WriteError;
  } else {
    if (theStatus != kyrStreamingStatus_EOS) {
      SetTransferState(kState_Waiting);
      yrLogDebug(kPravellLogModule, "ILibWebServerStreamingAgent: Waiting provider (TA = %p)\n", static_cast<void*>(this));
    }
    if (theAllocated) yrFree(theData);
    theData = nullptr;
  }
  if (theStatus == kyrStreamingStatus_EOS) {
    theEnded = true;
    yrLogDebug(kPravellLogModule, "ILibWebServerStreamingAgent: EOS (TA = %p)\n", static_cast<void*>(this));
  }
  ReleaseData(theAllocated ? nullptr : theData, theSize, theAllocated);
  if (theEnded) {
    if (theStatus == kyrStreamingStatus_EOS) theStatus = kyrStreamingStatus_NoError;
    Disconnect(theStatus != kyrStreamingStatus_NoError ? kMode_ReadError : kMode_Normal, theStatus);
  }
}

// ---------------------------------------------------------------------------------------------------
// End

void ILibWebServerStreamingAgent::HandleTransferError(int aMode) {
  switch (aMode) {
    case kMode_ReadError:
    case kMode_Stalling:
      yrLogInfo(kPravellLogModule,
                "ILibWebServerStreamingAgent::HandleTransferError ReadError or StallingError -> Close the connection\n");
      ILibWebServerSession_Lock(mSession);
      // Once body bytes went out, a last block would make a broken chunked answer look complete; a
      // refused request still gets its empty body.
      if (!mfBodyStarted) ILibWebServer_StreamBody(mSession, nullptr, 0, ILibWebServer_MemoryOwnership_STATIC, 1);
      // The last block alone would leave a keep-alive client waiting (or, stalled, holding our queue):
      // the end of the connection is what tells it the answer ended here.
      ILibWebServerSession_Close(mSession);
      ILibWebServerSession_Unlock(mSession);
      break;
    case kMode_NotFound:
      ILibWebServerSession_HeaderResponse(mSession, 404, "File Not Found", 1);
      break;
    case kMode_BadRequest:
      ILibWebServerSession_HeaderResponse(mSession, 400, "Bad Request", 1);
      break;
    case kMode_Forbidden:
      ILibWebServerSession_HeaderResponse(mSession, 403, "Forbidden", 1);
      break;
    default:
      break;
  }
}

void ILibWebServerStreamingAgent::Disconnect(int aMode, yrStreamingStatus aStatus) {
  if (mSession == nullptr) return;
  ILibWebServerSession_Lock(mSession);
  yrLogInfo(kPravellLogModule,
            "ILibWebServerStreamingAgent: End of file transfer for socket %d, done mode=%d, status=%d (TA=%p)\n",
            ILibWebServerSession_GetSocket(mSession), aMode, static_cast<int>(aStatus), static_cast<void*>(this));
  ILibWebServerSession_SetOnSendOKSink(mSession, nullptr, nullptr);
  ILibWebServerSession_SetOnDisconnectSink(mSession, nullptr, nullptr);
  if (aMode != kMode_Normal) {
    HandleTransferError(aMode);
  } else {
    ILibWebServer_StreamBody(mSession, nullptr, 0, ILibWebServer_MemoryOwnership_STATIC, 1);
  }
  if (aStatus != kyrStreamingStatus_NoError && mStream != nullptr) mStream->SignalInterrupted();
  ILibWebServerSession_Unlock(mSession);
  // The reference itself is kept (mHeldSession) until the destructor.
  mSession = nullptr;
  SetTransferState(kState_Done);
  TransferTerminated(aStatus);
  WakeUp();
}
