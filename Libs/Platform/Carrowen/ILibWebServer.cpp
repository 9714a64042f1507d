#include "ILibWebServer.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ILibLifeTime.h"
#include "ILibLog.h"
#include "ILibString.h"

namespace {

struct VirtualDirectoryEntry {
  std::string mName;
  ILibWebServer_VirtualDirectory mCallback;
  void* mUser1;
  void* mUser2;
};

// What sessions need of their server; shared so that a session kept past the server's end stays safe.
struct ServerShared {
  std::atomic<void*> mTag{nullptr};
  std::string mUserAgent;
  UPnPHook* mHook = nullptr;
  UPnPPresentation* mPresentationModule = nullptr;
  ILibWebServer_PresentationCallback mPresentationCallback = nullptr;
  std::mutex mDirectoryMutex;
  std::vector<VirtualDirectoryEntry> mDirectories;
  uint64_t mIdleTimeoutMs = 30000;
  uint64_t mRequestTimeoutMs = 30000;
  size_t mMaxHeaderSize = 16384;
  size_t mMaxBodyBuffer = 4u << 20;
  size_t mMaxSessions = 256;
  size_t mMaxMediaAnswers = 256;  // what the descriptors the process has can hold (see ILibWebServer_Create)
  // Every place is taken and connections wait in the backlog: answers begun now end their connection.
  std::atomic<bool> mfConnectionsWaiting{false};
};

// One piece of outgoing data.
struct Segment {
  const char* mData;
  size_t mLength;
  size_t mSent;
  char* mFree;          // freed with free() when done (CHAIN buffers, copies)
  std::string mInline;  // small framing texts
  // >= 0: the bytes wait in the answer's pipe (the session's, see ILibWebServer_SetAnswerPipe), already read
  // from their file: sending them never waits on a disk.
  int mPipe = -1;
};

void sRelease(Segment& aSegment)
{
  free(aSegment.mFree);
  aSegment.mFree = nullptr;
  aSegment.mPipe = -1;
}

enum class ReceiveState { WaitHeader, Body, Delivered };
enum class Framing { None, Length, Chunked, Close };

// At the session limit, a connection waiting for its request (kept alive after an answer, or with a request
// header unfinished or not begun) is given this long before it may lose its place to a waiting one: a busy
// client sends its next request at once, a client that has just connected is sending its first, and closing
// the connection then would lose that request.
constexpr uint64_t kWaitingGraceMs = 1000;
// After the system refused a descriptor (or memory) for a new connection, accepting waits this long: the
// listening socket stays readable meanwhile and would spin the chain.
constexpr uint64_t kAcceptRetryMs = 100;
// A media answer whose client has read nothing for this long may give its place to a new media request.
constexpr uint64_t kStalledMs = 5000;
// While media answers are held, this many connections beyond the session limit are kept for the requests
// that take no place of theirs (descriptions, Browse, events, the web pages), so that those never wait
// behind media answers.
constexpr size_t kReservedSessions = 32;
// What a media answer holds: its connection, its file and the two ends of its pipe.
constexpr size_t kDescriptorsPerMediaAnswer = 4;
// Descriptors kept for everything else: the database, the logs, the SSDP, bus and event sockets, the
// reserved connections and the files a request opens for a moment.
constexpr size_t kDescriptorsBesideMediaAnswers = 160;

// What a flood of clients can make the server do again and again: logged at most once a second.
enum class Repeated { AcceptFailed, ClosedKeptAlive, ClosedUnfinished, ClosedIdle, ClosedSlow, OtherHost, MediaGaveWay,
                      MediaRefused, Count };

struct RepeatedText {
  Repeated mEvent;
  int mLevel;
  const char* mText;
};

constexpr RepeatedText kRepeatedTexts[] = {
    {Repeated::AcceptFailed, kyrLog_Warning,
     "CARROWEN: cannot accept connections (no descriptor or memory left): trying again in 100 ms"},
    {Repeated::ClosedKeptAlive, kyrLog_Warning,
     "CARROWEN: all sessions taken: closed a connection kept alive between requests for a waiting one"},
    {Repeated::ClosedUnfinished, kyrLog_Warning,
     "CARROWEN: all sessions taken: closed a connection without a whole request header for a waiting one"},
    {Repeated::ClosedIdle, kyrLog_Debug, "CARROWEN: closed an idle connection"},
    {Repeated::ClosedSlow, kyrLog_Debug, "CARROWEN: closed a connection whose request made no progress"},
    // A page of another site whose name was pointed at this server's address (DNS rebinding) names its own.
    {Repeated::OtherHost, kyrLog_Warning, "CARROWEN: refused a request for another host"},
    {Repeated::MediaGaveWay, kyrLog_Warning,
     "CARROWEN: all media answers taken: closed the one whose client read nothing for longest for a new one"},
    {Repeated::MediaRefused, kyrLog_Warning,
     "CARROWEN: all media answers taken, none stalled: refused a media request (503, Retry-After)"},
};
constexpr bool sRepeatedTextsInOrder()
{
  for (size_t i = 0; i < sizeof(kRepeatedTexts) / sizeof(kRepeatedTexts[0]); ++i)
    if ((size_t)kRepeatedTexts[i].mEvent != i)
      return false;
  return sizeof(kRepeatedTexts) / sizeof(kRepeatedTexts[0]) == (size_t)Repeated::Count;
}
static_assert(sRepeatedTextsInOrder(), "one text for each repeated event, in the order of the events");


}  // namespace

struct ILibWebServer_Session {
  std::recursive_mutex mLock;
  std::atomic<int> mRefCount{1};  // the server's reference
  std::shared_ptr<ServerShared> mShared;
  ILibWebServer* mServer = nullptr;  // null once the connection is gone
  ILibBaseChain* mChain = nullptr;
  int mSocket = -1;
  bool mfOpen = true;     // under mLock
  bool mfFailed = false;  // a send failed, or the owner asked to close: the chain closes it
  bool mfKeptAlive = false;  // answered a request and kept the connection for the next one
  bool mfMediaPlace = false;  // the answer under way holds a media place (chain thread)
  // epoll: what the socket is registered for (0: not registered), what it was found ready for (chain thread).
  uint32_t mEvents = 0;
  bool mfReadyRead = false, mfReadyWrite = false;
  uint32_t mLocalAddress = 0, mRemoteAddress = 0;
  uint16_t mLocalPort = 0, mRemotePort = 0;
  // The peer's hardware address, looked up in the neighbour table by the first request that asks
  // (0 not yet, 1 found, -1 none: a loopback peer or one behind a router). Under mLock.
  int mPeerMACState = 0;
  unsigned char mPeerMAC[6] = {0, 0, 0, 0, 0, 0};

  // Receiving (chain thread; header and body also read by callers under the lock).
  std::string mInput;
  ReceiveState mState = ReceiveState::WaitHeader;
  packetheader* mHeader = nullptr;
  std::vector<char> mBody;
  bool mfBodyChunked = false;
  uint64_t mBodyRemaining = 0;  // Content-Length left, or bytes left in the current chunk
  int mChunkState = 0;          // 0 size line, 1 data, 2 CRLF after data, 3 trailer
  bool mfRequestComplete = false;
  bool mfPaused = false;
  bool mfCorked = false;    // answer bytes are held until the cork is taken off (or the answer ends)
  bool mfCorkHeld = false;  // what the queue holds waits for the cork only, not for the socket
  uint64_t mLastProgress = 0;
  uint64_t mRequestStart = 0;
  ILibWebServer_VirtualDirectory mDirectory = nullptr;
  void* mDirectoryUser1 = nullptr;
  void* mDirectoryUser2 = nullptr;
  ILibWebServer_Session_OnReceive mReceiveSink = nullptr;
  void* mReceiveUser = nullptr;

  // Request facts for the answer.
  bool mfHead = false;
  bool mfVersion11 = false;
  bool mfRequestClose = false;
  bool mfExpectContinue = false;
  bool mfContinueSent = false;
  int mPipeSignal = -1;  // SIGPIPE ignored by the program (1) or not (0), asked at the first piped bytes of an answer

  // Sending (under mLock).
  std::deque<Segment> mQueue;
  // Chain time the client last took bytes, or the queue was last empty: with bytes queued, how long it has
  // read nothing.
  uint64_t mLastSent = 0;
  // The answer's pipe (its read end, ours): closed once the answer is sent or the connection ends.
  int mAnswerPipe = -1;
  Framing mFraming = Framing::None;
  bool mfHeaderSent = false;
  bool mfResponseDone = false;
  bool mfCloseAfterResponse = false;
  bool mfSendOKPending = false;
  uint64_t mBodyLeft = 0;  // for Length framing

  ILibWebServer_Session_OnEvent mSendOKSink = nullptr;
  void* mSendOKUser = nullptr;
  ILibWebServer_Session_OnEvent mDisconnectSink = nullptr;
  void* mDisconnectUser = nullptr;
  bool mfDisconnectReported = false;
  // Sink calls under way (chain thread), so that an owner can wait for them before freeing a sink's
  // user value (ILibWebServerSession_WaitForSinkCalls).
  int mSinkCalls = 0;
  std::thread::id mSinkThread;
  std::condition_variable_any mSinkCallsDone;
  void* mUserData[ILibWebServer_UserDataSlots] = {};
  int mQoS = 0;
  bool mfUnsentLimit = false;  // ILibWebServer_SetUnsentLimit set one for the current answer
};

struct ILibWebServer {
  ILibChain mHooks;
  int mListenSocket = -1;
  uint16_t mPort = 0;
  std::shared_ptr<ServerShared> mShared;
  std::vector<ILibWebServer_Session*> mSessions;  // chain thread only
  ILibWebServer_OnSession mSessionSink = nullptr;
  void* mUser = nullptr;
  ILibLifeTime* mTimers = nullptr;
  std::atomic<int> mSessionCount{0};
  uint64_t mAcceptRetryAt = 0;  // chain time before which the listening socket is not watched
  // The sessions' sockets are watched through epoll, whose descriptor alone is in the chain's select set:
  // sockets numbered past FD_SETSIZE are served as any other.
  int mEpoll = -1;
  std::vector<struct epoll_event> mEventBuffer;  // chain thread only
  size_t mMediaAnswers = 0;  // sessions holding a media place (chain thread only)
  bool mfAboveSelectSet = false;  // the descriptor limit leaves room above FD_SETSIZE for the sockets
  yrLogRepeated mRepeated[(size_t)Repeated::Count] = {};  // chain thread only
  ILibWebServer_HostCheck mHostCheck = nullptr;
  void* mHostCheckUser = nullptr;
};

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

void sFreeOwned(char* aBuffer, int anOwnership)
{
  if (anOwnership == ILibWebServer_MemoryOwnership_CHAIN)
    free(aBuffer);
}

// A sink call: begun under the session lock (where the sink and its user value are read), ended
// after the sink returned.
void sSinkCallBegin(ILibWebServer_Session* aSession)
{
  ++aSession->mSinkCalls;
  aSession->mSinkThread = std::this_thread::get_id();
}

void sSinkCallEnd(ILibWebServer_Session* aSession)
{
  Lock theLock(aSession->mLock);
  if (--aSession->mSinkCalls == 0)
    aSession->mSinkCallsDone.notify_all();
}

// A send-OK or disconnect call: the sink and its user value as read under the session lock.
struct EventCall {
  ILibWebServer_Session_OnEvent mSink = nullptr;
  void* mUser = nullptr;
};

// Under the session lock: the call, begun when there is a sink.
EventCall sBeginEventCall(ILibWebServer_Session* aSession, ILibWebServer_Session_OnEvent aSink, void* aUser)
{
  if (aSink != nullptr)
    sSinkCallBegin(aSession);
  return EventCall{aSink, aUser};
}

// Outside the lock: calls the sink, if any, and ends the call.
void sFinishEventCall(ILibWebServer_Session* aSession, const EventCall& aCall)
{
  if (aCall.mSink == nullptr)
    return;
  aCall.mSink(aSession, aCall.mUser);
  sSinkCallEnd(aSession);
}

void sWake(ILibWebServer_Session* aSession)
{
  if (aSession->mfOpen && aSession->mChain != nullptr && !ILibIsRunningOnChainThread(aSession->mChain))
    ILibForceUnBlockChain(aSession->mChain);
}

// splice has no MSG_NOSIGNAL: a peer that went away would raise SIGPIPE in whatever thread sends.
// A program that ignores the signal (the server does from its start) needs nothing more.
bool sPipeSignalIgnored()
{
  struct sigaction theAction;
  return sigaction(SIGPIPE, nullptr, &theAction) == 0 && !(theAction.sa_flags & SA_SIGINFO) &&
         theAction.sa_handler == SIG_IGN;
}

// From a pipe to the socket, never waiting. Else the signal is held back for the call and a pending one
// taken, so a broken connection is only EPIPE.
ssize_t sSpliceNoSignal(int aSocket, int aPipe, size_t aCount, bool afPipeSignalIgnored)
{
  const unsigned theFlags = SPLICE_F_NONBLOCK | SPLICE_F_MOVE;
  if (afPipeSignalIgnored)
    return splice(aPipe, nullptr, aSocket, nullptr, aCount, theFlags);
  sigset_t thePipe, theOld;
  sigemptyset(&thePipe);
  sigaddset(&thePipe, SIGPIPE);
  sigset_t thePending;
  sigemptyset(&thePending);
  sigpending(&thePending);
  const bool thefWasPending = sigismember(&thePending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &thePipe, &theOld);
  ssize_t theSent = splice(aPipe, nullptr, aSocket, nullptr, aCount, theFlags);
  const int theError = errno;
  if (theSent < 0 && theError == EPIPE && !thefWasPending) {
    const struct timespec theNoWait = {0, 0};
    while (sigtimedwait(&thePipe, nullptr, &theNoWait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &theOld, nullptr);
  errno = theError;
  return theSent;
}

// Writes as much of the queue as the socket takes now. False when the connection broke. Only memory and
// bytes already in a pipe are queued: this runs on the chain thread, which must never wait on a disk.
bool sFlush(ILibWebServer_Session* aSession)
{
  while (!aSession->mQueue.empty()) {
    Segment& theFirst = aSession->mQueue.front();
    if (theFirst.mPipe >= 0) {
      // The signal's disposition is asked once an answer, not once a block.
      if (aSession->mPipeSignal < 0)
        aSession->mPipeSignal = sPipeSignalIgnored() ? 1 : 0;
      ssize_t theSent = sSpliceNoSignal(aSession->mSocket, theFirst.mPipe, theFirst.mLength - theFirst.mSent,
                                        aSession->mPipeSignal == 1);
      if (theSent < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
          return true;
        if (errno == EINTR)
          continue;
        return false;
      }
      if (theSent == 0)
        return false;  // the pipe holds fewer bytes than announced
      aSession->mLastSent = ILibChain_GetTime(aSession->mChain);
      theFirst.mSent += (size_t)theSent;
      if (theFirst.mSent == theFirst.mLength) {
        sRelease(theFirst);
        aSession->mQueue.pop_front();
      }
      continue;
    }
    struct iovec theVectors[16];
    int theCount = 0;
    bool thefPipeFollows = false;
    for (auto theIt = aSession->mQueue.begin(); theIt != aSession->mQueue.end() && theCount < 16; ++theIt, ++theCount) {
      if (theIt->mPipe >= 0) {
        thefPipeFollows = true;
        break;
      }
      theVectors[theCount].iov_base = const_cast<char*>(theIt->mData + theIt->mSent);
      theVectors[theCount].iov_len = theIt->mLength - theIt->mSent;
    }
    struct msghdr theMessage;
    memset(&theMessage, 0, sizeof(theMessage));
    theMessage.msg_iov = theVectors;
    theMessage.msg_iovlen = (size_t)theCount;
    // A chunk size line before piped bytes waits for them rather than leaving as a packet of its own.
    ssize_t theSent = sendmsg(aSession->mSocket, &theMessage, MSG_NOSIGNAL | MSG_DONTWAIT | (thefPipeFollows ? MSG_MORE : 0));
    if (theSent < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK)
        return true;
      if (errno == EINTR)
        continue;
      return false;
    }
    size_t theLeft = (size_t)theSent;
    if (theSent > 0)
      aSession->mLastSent = ILibChain_GetTime(aSession->mChain);
    while (theLeft > 0 && !aSession->mQueue.empty()) {
      Segment& theFront = aSession->mQueue.front();
      size_t theTake = std::min(theLeft, theFront.mLength - theFront.mSent);
      theFront.mSent += theTake;
      theLeft -= theTake;
      if (theFront.mSent == theFront.mLength) {
        free(theFront.mFree);
        aSession->mQueue.pop_front();
      }
    }
    if (theSent == 0)
      return true;
  }
  return true;
}

void sCloseAnswerPipe(ILibWebServer_Session* aSession)
{
  if (aSession->mAnswerPipe >= 0)
    close(aSession->mAnswerPipe);
  aSession->mAnswerPipe = -1;
}

// The connection ends: nothing more goes out. The answer's pipe stays until the session's last reference
// goes: its writer may be filling it from a disk that hangs, which holds the pipe's lock, and a close here
// (on the chain thread) would wait for that disk.
void sClearQueue(ILibWebServer_Session* aSession)
{
  for (Segment& theSegment : aSession->mQueue)
    sRelease(theSegment);
  aSession->mQueue.clear();
}

// A write failed: nothing more goes out, and the chain closes the connection.
int sFail(ILibWebServer_Session* aSession)
{
  sClearQueue(aSession);
  aSession->mfFailed = true;
  sWake(aSession);
  return ILibWebServer_SEND_FAILED;
}

// Appends data to the queue and tries to write. Ownership rules are applied here in every case.
// Returns 0, 1 or a negative result.
int sSend(ILibWebServer_Session* aSession, std::vector<Segment>&& aSegments, bool afBorrowed)
{
  if (!aSession->mfOpen || aSession->mfFailed) {
    for (Segment& theSegment : aSegments)
      free(theSegment.mFree);
    return ILibWebServer_SEND_ON_CLOSED;
  }
  bool theWasEmpty = aSession->mQueue.empty() || aSession->mfCorkHeld;
  if (aSession->mQueue.empty())
    aSession->mLastSent = ILibChain_GetTime(aSession->mChain);
  for (Segment& theSegment : aSegments) {
    if (!theSegment.mInline.empty()) {
      aSession->mQueue.push_back(Segment{nullptr, 0, 0, nullptr, std::move(theSegment.mInline)});
      Segment& theBack = aSession->mQueue.back();
      theBack.mData = theBack.mInline.data();
      theBack.mLength = theBack.mInline.size();
    } else if (theSegment.mLength > 0) {
      aSession->mQueue.push_back(theSegment);
    } else {
      free(theSegment.mFree);
    }
  }
  bool theOK = true;
  if (aSession->mfCorked) {
    aSession->mfCorkHeld = true;
  } else if (theWasEmpty && !aSession->mfPaused) {
    aSession->mfCorkHeld = false;
    theOK = sFlush(aSession);
  }
  if (!theOK) {
    return sFail(aSession);
  }
  if (aSession->mQueue.empty())
    return ILibWebServer_SEND_OK;
  if (afBorrowed) {
    // What the caller lent must be copied before the call returns.
    for (Segment& theSegment : aSession->mQueue)
      if (theSegment.mFree == nullptr && theSegment.mInline.empty() && theSegment.mPipe < 0) {
        size_t theLeft = theSegment.mLength - theSegment.mSent;
        char* theCopy = static_cast<char*>(malloc(theLeft > 0 ? theLeft : 1));
        memcpy(theCopy, theSegment.mData + theSegment.mSent, theLeft);
        theSegment.mData = theCopy;
        theSegment.mFree = theCopy;
        theSegment.mLength = theLeft;
        theSegment.mSent = 0;
      }
  }
  aSession->mfSendOKPending = true;
  // The chain only needs waking for a queue it does not watch yet: held bytes wait for the uncork
  // (which sends or wakes), and bytes queued behind others are sent with them. A wake is a pipe write
  // and a thread switch, paid by every streamed answer otherwise.
  if (theWasEmpty && !aSession->mfCorked)
    sWake(aSession);
  return ILibWebServer_SEND_QUEUED;
}

Segment sInline(std::string aText) { return Segment{nullptr, 0, 0, nullptr, std::move(aText)}; }

Segment sData(char* aBuffer, int aLength, int anOwnership)
{
  return Segment{aBuffer, (size_t)(aLength > 0 ? aLength : 0), 0,
                 anOwnership == ILibWebServer_MemoryOwnership_CHAIN ? aBuffer : nullptr, std::string()};
}

void sMarkResponseDone(ILibWebServer_Session* aSession)
{
  aSession->mfResponseDone = true;
  // An answer given before the request was read to its end leaves unread bytes: close afterwards.
  if (!aSession->mfRequestComplete)
    aSession->mfCloseAfterResponse = true;
  sWake(aSession);
}

std::string sRFC1123Date()
{
  time_t theNow = time(nullptr);
  struct tm theTime;
  gmtime_r(&theNow, &theTime);
  char theText[64];
  strftime(theText, sizeof(theText), "%a, %d %b %Y %H:%M:%S GMT", &theTime);
  return theText;
}

uint64_t sNow(ILibWebServer_Session* aSession) { return ILibChain_GetTime(aSession->mChain); }

}  // namespace

// ---- references and locking ----

void ILibWebServer_AddRef(ILibWebServer_Session* aSession)
{
  if (aSession != nullptr)
    ++aSession->mRefCount;
}

void ILibWebServer_Release(ILibWebServer_Session* aSession)
{
  if (aSession == nullptr)
    return;
  if (--aSession->mRefCount == 0) {
    sClearQueue(aSession);
    sCloseAnswerPipe(aSession);
    ILibDestructPacket(aSession->mHeader);
    delete aSession;
  }
}

void ILibWebServerSession_Lock(ILibWebServer_Session* aSession)
{
  if (aSession != nullptr)
    aSession->mLock.lock();
}

void ILibWebServerSession_Unlock(ILibWebServer_Session* aSession)
{
  if (aSession != nullptr)
    aSession->mLock.unlock();
}

// ---- session settings and queries ----

void ILibWebServerSession_SetReceiveSink(ILibWebServer_Session* aSession, ILibWebServer_Session_OnReceive aSink,
                                         void* aUser)
{
  Lock theLock(aSession->mLock);
  aSession->mReceiveSink = aSink;
  aSession->mReceiveUser = aUser;
}

void ILibWebServerSession_SetVirtualDirectoryHandler(ILibWebServer_Session* aSession,
                                                     ILibWebServer_VirtualDirectory aCallback, void* aUser1,
                                                     void* aUser2)
{
  Lock theLock(aSession->mLock);
  aSession->mDirectory = aCallback;
  aSession->mDirectoryUser1 = aUser1;
  aSession->mDirectoryUser2 = aUser2;
}

void ILibWebServerSession_SetOnSendOKSink(ILibWebServer_Session* aSession, ILibWebServer_Session_OnEvent aSink,
                                          void* aUser)
{
  Lock theLock(aSession->mLock);
  aSession->mSendOKSink = aSink;
  aSession->mSendOKUser = aUser;
}

void ILibWebServerSession_SetOnDisconnectSink(ILibWebServer_Session* aSession, ILibWebServer_Session_OnEvent aSink,
                                              void* aUser)
{
  Lock theLock(aSession->mLock);
  aSession->mDisconnectSink = aSink;
  aSession->mDisconnectUser = aUser;
}

void ILibWebServerSession_SetUserData(ILibWebServer_Session* aSession, int aSlot, void* aValue)
{
  if (aSession == nullptr || aSlot < 0 || aSlot >= ILibWebServer_UserDataSlots)
    return;
  Lock theLock(aSession->mLock);
  aSession->mUserData[aSlot] = aValue;
}

void* ILibWebServerSession_GetUserData(ILibWebServer_Session* aSession, int aSlot)
{
  if (aSession == nullptr || aSlot < 0 || aSlot >= ILibWebServer_UserDataSlots)
    return nullptr;
  Lock theLock(aSession->mLock);
  return aSession->mUserData[aSlot];
}

void* ILibWebServerSession_GetTag(ILibWebServer_Session* aSession)
{
  return aSession != nullptr ? aSession->mShared->mTag.load() : nullptr;
}

struct UPnPHook* ILibWebServerSession_GetUPnPHook(ILibWebServer_Session* aSession)
{
  return aSession != nullptr ? aSession->mShared->mHook : nullptr;
}

ILibWebServer_PresentationCallback ILibWebServerSession_GetPresentationCallback(ILibWebServer_Session* aSession)
{
  return aSession != nullptr ? aSession->mShared->mPresentationCallback : nullptr;
}

UPnPPresentation* ILibWebServerSession_GetPresentationModule(ILibWebServer_Session* aSession)
{
  return aSession != nullptr ? aSession->mShared->mPresentationModule : nullptr;
}

const char* ILibWebServerSession_GetServerUserAgent(ILibWebServer_Session* aSession)
{
  return aSession != nullptr ? aSession->mShared->mUserAgent.c_str() : "";
}

struct packetheader* ILibWebServerSession_GetHeader(ILibWebServer_Session* aSession)
{
  if (aSession == nullptr)
    return nullptr;
  Lock theLock(aSession->mLock);
  return aSession->mHeader;
}

struct packetheader* ILibWebServerSession_StealLastHeaders(ILibWebServer_Session* aSession)
{
  if (aSession == nullptr)
    return nullptr;
  Lock theLock(aSession->mLock);
  return ILibClonePacket(aSession->mHeader);
}

const char* ILibWebServerSession_GetUserAgent(ILibWebServer_Session* aSession)
{
  if (aSession == nullptr)
    return nullptr;
  Lock theLock(aSession->mLock);
  return ILibRequestGetHeader(aSession->mHeader, "User-Agent");
}

int ILibWebServerSession_GetSocket(ILibWebServer_Session* aSession)
{
  return aSession != nullptr ? aSession->mSocket : -1;
}

uint32_t ILibWebServerSession_GetLocalInterface(ILibWebServer_Session* aSession)
{
  return aSession != nullptr ? aSession->mLocalAddress : 0;
}

uint32_t ILibWebServerSession_GetRemoteInterface(ILibWebServer_Session* aSession)
{
  return aSession != nullptr ? aSession->mRemoteAddress : 0;
}

unsigned short ILibWebServerSession_GetLocalPort(ILibWebServer_Session* aSession)
{
  return aSession != nullptr ? aSession->mLocalPort : 0;
}

unsigned short ILibWebServerSession_GetRemotePort(ILibWebServer_Session* aSession)
{
  return aSession != nullptr ? aSession->mRemotePort : 0;
}

int ILibWebServerSession_GetPeerMAC(ILibWebServer_Session* aSession, unsigned char* aMAC, int aLength)
{
  if (aMAC == nullptr || aLength < 6)
    return -1;
  memset(aMAC, 0, (size_t)aLength);
  if (aSession == nullptr)
    return -1;
  // A connection keeps its peer: the table is read once for it, not for every request it sends (a file
  // opened and parsed per Browse of a client paging a container).
  Lock theLock(aSession->mLock);
  if (aSession->mPeerMACState != 0) {
    if (aSession->mPeerMACState > 0)
      memcpy(aMAC, aSession->mPeerMAC, sizeof(aSession->mPeerMAC));
    return aSession->mPeerMACState > 0 ? 0 : -1;
  }
  // The neighbour table: "IP address  HW type  Flags  HW address  Mask  Device".
  FILE* theTable = fopen("/proc/net/arp", "r");
  if (theTable == nullptr)
    return -1;
  char theAddress[INET_ADDRSTRLEN];
  struct in_addr theRemote;
  theRemote.s_addr = aSession->mRemoteAddress;
  inet_ntop(AF_INET, &theRemote, theAddress, sizeof(theAddress));
  char theLine[256];
  int theResult = -1;
  bool thefListed = false;
  while (theResult != 0 && fgets(theLine, sizeof(theLine), theTable) != nullptr) {
    char theIP[64], theType[16], theFlags[16], theHW[64];
    if (sscanf(theLine, "%63s %15s %15s %63s", theIP, theType, theFlags, theHW) != 4 || strcmp(theIP, theAddress) != 0)
      continue;
    thefListed = true;
    unsigned int theBytes[6];
    if (sscanf(theHW, "%x:%x:%x:%x:%x:%x", &theBytes[0], &theBytes[1], &theBytes[2], &theBytes[3], &theBytes[4],
               &theBytes[5]) == 6) {
      unsigned theSum = 0;
      for (int i = 0; i < 6; ++i) {
        aMAC[i] = (unsigned char)theBytes[i];
        theSum |= theBytes[i];
      }
      theResult = theSum != 0 ? 0 : -1;  // incomplete entries read as all zeros
    }
  }
  fclose(theTable);
  // Kept when found, or when the peer is not a neighbour at all; an entry still being resolved is
  // looked up again by the next request.
  if (theResult == 0) {
    memcpy(aSession->mPeerMAC, aMAC, sizeof(aSession->mPeerMAC));
    aSession->mPeerMACState = 1;
  } else if (!thefListed) {
    aSession->mPeerMACState = -1;
  }
  return theResult;
}

int ILibWebServerSession_IsConnected(ILibWebServer_Session* aSession)
{
  if (aSession == nullptr)
    return 0;
  Lock theLock(aSession->mLock);
  return (aSession->mfOpen && !aSession->mfFailed) ? 1 : 0;
}

void ILibWebServerSession_Close(ILibWebServer_Session* aSession)
{
  if (aSession == nullptr)
    return;
  Lock theLock(aSession->mLock);
  if (!aSession->mfOpen || aSession->mfFailed)
    return;
  ILibLogDebug("CARROWEN: closing the connection on socket %d at its owner's request\n", aSession->mSocket);
  // Nothing more goes out: a client that stopped reading would otherwise hold the queue for ever.
  sClearQueue(aSession);
  aSession->mfSendOKPending = false;
  aSession->mfFailed = true;
  // Also from the chain thread itself: a sink run before select must not leave the close to the
  // next time-out.
  if (aSession->mChain != nullptr)
    ILibForceUnBlockChain(aSession->mChain);
}

void ILibWebServerSession_WaitForSinkCalls(ILibWebServer_Session* aSession)
{
  if (aSession == nullptr)
    return;
  std::unique_lock<std::recursive_mutex> theLock(aSession->mLock);
  // Inside a sink the only call under way is the caller's own (sinks run on the chain thread alone).
  if (aSession->mSinkCalls > 0 && aSession->mSinkThread == std::this_thread::get_id())
    return;
  aSession->mSinkCallsDone.wait(theLock, [aSession] { return aSession->mSinkCalls == 0; });
}

namespace {
struct LifeTimeEntry {
  ILibWebServer_Session* mSession;
  ILibWebServer_Session_OnLifeTime mCallback;
};
void sLifeTimeRun(void* aData)
{
  LifeTimeEntry* theEntry = static_cast<LifeTimeEntry*>(aData);
  theEntry->mCallback(theEntry->mSession);
  ILibWebServer_Release(theEntry->mSession);
  delete theEntry;
}
void sLifeTimeDrop(void* aData)
{
  LifeTimeEntry* theEntry = static_cast<LifeTimeEntry*>(aData);
  ILibWebServer_Release(theEntry->mSession);
  delete theEntry;
}
}  // namespace

void ILibWebServerSession_AddLifeTime(ILibWebServer_Session* aSession, unsigned aMilliseconds,
                                      ILibWebServer_Session_OnLifeTime aCallback)
{
  if (aSession == nullptr || aCallback == nullptr)
    return;
  Lock theLock(aSession->mLock);
  if (aSession->mServer == nullptr) {
    ILibLogWarning("CARROWEN: life-time callback for a closed session dropped\n");
    return;
  }
  ILibWebServer_AddRef(aSession);
  ILibLifeTime_AddEx(aSession->mServer->mTimers, new LifeTimeEntry{aSession, aCallback}, aMilliseconds, sLifeTimeRun,
                     sLifeTimeDrop);
}

void ILibWebServer_SetSendBufferSize(ILibWebServer_Session* aSession, int aSize)
{
  if (aSession == nullptr || aSize <= 0)
    return;
  Lock theLock(aSession->mLock);
  if (aSession->mfOpen)
    setsockopt(aSession->mSocket, SOL_SOCKET, SO_SNDBUF, &aSize, sizeof(aSize));
}

void ILibWebServer_SetUnsentLimit(ILibWebServer_Session* aSession, int aSize)
{
  if (aSession == nullptr)
    return;
  Lock theLock(aSession->mLock);
  const int theLimit = aSize > 0 ? aSize : 0;  // 0: the system's default
  if (aSession->mfOpen && setsockopt(aSession->mSocket, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &theLimit, sizeof(theLimit)) == 0)
    aSession->mfUnsentLimit = theLimit > 0;
}

void ILibWebServer_SetQOSPriority(ILibWebServer_Session* aSession, int aPriority)
{
  if (aSession == nullptr)
    return;
  Lock theLock(aSession->mLock);
  aSession->mQoS = aPriority;
  if (aSession->mfOpen) {
    int theTOS = (aPriority & 7) << 5;  // priority classes become precedence bits
    setsockopt(aSession->mSocket, IPPROTO_IP, IP_TOS, &theTOS, sizeof(theTOS));
  }
}

void ILibWebServer_Pause(ILibWebServer_Session* aSession)
{
  if (aSession == nullptr)
    return;
  Lock theLock(aSession->mLock);
  aSession->mfPaused = true;
}

void ILibWebServer_Cork(ILibWebServer_Session* aSession)
{
  if (aSession == nullptr)
    return;
  Lock theLock(aSession->mLock);
  aSession->mfCorked = true;
}

int ILibWebServer_Uncork(ILibWebServer_Session* aSession)
{
  if (aSession == nullptr)
    return ILibWebServer_SEND_ON_CLOSED;
  Lock theLock(aSession->mLock);
  if (!aSession->mfOpen || aSession->mfFailed)
    return ILibWebServer_SEND_ON_CLOSED;
  const bool thefHeld = aSession->mfCorked && aSession->mfCorkHeld;
  aSession->mfCorked = false;
  if (!thefHeld || aSession->mfPaused) {
    if (!aSession->mQueue.empty())
      sWake(aSession);
    return aSession->mQueue.empty() ? ILibWebServer_SEND_OK : ILibWebServer_SEND_QUEUED;
  }
  aSession->mfCorkHeld = false;
  if (!sFlush(aSession)) {
    return sFail(aSession);
  }
  if (aSession->mQueue.empty())
    return ILibWebServer_SEND_OK;
  aSession->mfSendOKPending = true;
  sWake(aSession);
  return ILibWebServer_SEND_QUEUED;
}

void ILibWebServer_Resume(ILibWebServer_Session* aSession)
{
  if (aSession == nullptr)
    return;
  Lock theLock(aSession->mLock);
  if (aSession->mfPaused && aSession->mChain != nullptr && aSession->mfOpen) {
    // The pause was ours, not the client's: its time does not count against the request time-out.
    aSession->mLastProgress = sNow(aSession);
    aSession->mRequestStart = aSession->mLastProgress;
  }
  aSession->mfPaused = false;
  sWake(aSession);
}

// ---- answers ----

struct packetheader* ILibHTTP_CreateResponsePacketHeader(ILibWebServer_Session* aSession, int aStatusCode,
                                                         const char* aReason, int64_t aContentLength, int aNoBody)
{
  packetheader* theHeader = ILibCreateEmptyPacket();
  if (aReason == nullptr)
    aReason = ILibGetHTTPErrorMessage(aStatusCode);
  ILibSetStatusCode(theHeader, aStatusCode, aReason, -1);
  if (aSession != nullptr && !aSession->mShared->mUserAgent.empty())
    ILibAddHeader(theHeader, "Server", 6, aSession->mShared->mUserAgent.c_str(), -1);
  std::string theDate = sRFC1123Date();
  ILibAddHeader(theHeader, "Date", 4, theDate.c_str(), (int)theDate.size());
  if (!aNoBody && aContentLength != 0)
    ILibAddHeader(theHeader, "Content-Type", 12, "text/xml; charset=\"utf-8\"", -1);
  if (aContentLength >= 0) {
    char theLength[32];
    int theTextLength = snprintf(theLength, sizeof(theLength), "%lld", (long long)aContentLength);
    ILibAddHeader(theHeader, "Content-Length", 14, theLength, theTextLength);
  } else if (aNoBody) {
    ILibAddHeader(theHeader, "Content-Length", 14, "0", 1);
  }
  return theHeader;
}

int ILibWebServer_StreamHeader(ILibWebServer_Session* aSession, struct packetheader* aHeader, int afDone)
{
  if (aSession == nullptr) {
    ILibDestructPacket(aHeader);
    return ILibWebServer_SEND_ON_CLOSED;
  }
  Lock theLock(aSession->mLock);
  if (aHeader == nullptr)
    return ILibWebServer_SEND_OK;
  if (!aSession->mfOpen || aSession->mfFailed) {
    ILibDestructPacket(aHeader);
    return ILibWebServer_SEND_ON_CLOSED;
  }
  if (aSession->mfHeaderSent) {
    ILibLogWarning("CARROWEN: second response header on socket %d ignored\n", aSession->mSocket);
    ILibDestructPacket(aHeader);
    return ILibWebServer_SEND_OK;
  }
  int theCode = aHeader->StatusCode;
  bool theNoBody = afDone || aSession->mfHead || (theCode >= 100 && theCode < 200) || theCode == 204 || theCode == 304;
  int theLengthTextLength = 0;
  char* theLengthText = ILibRequestGetHeaderEx(aHeader, "Content-Length", 14, &theLengthTextLength);
  uint64_t theLength = 0;
  bool theHasLength = theLengthText != nullptr && ILibGetULongLong(theLengthText, theLengthTextLength, &theLength) == 0;
  bool theDoNotChunk = aSession->mHeader != nullptr && aSession->mHeader->doNotChunk;
  ILibRemoveHeader(aHeader, "Transfer-Encoding", 17);
  if (theHasLength) {
    aSession->mFraming = Framing::Length;
    aSession->mBodyLeft = theLength;
  } else if (afDone) {
    // No body will follow: say so rather than leaving the client to wait for one.
    ILibReplaceHeader(aHeader, "Content-Length", 14, "0", 1);
    aSession->mFraming = Framing::Length;
    aSession->mBodyLeft = 0;
  } else if (aSession->mfVersion11 && !theDoNotChunk) {
    ILibAddHeader(aHeader, "Transfer-Encoding", 17, "chunked", 7);
    aSession->mFraming = Framing::Chunked;
  } else {
    aSession->mFraming = Framing::Close;
    aSession->mfCloseAfterResponse = true;
  }
  // Connections wait for a place: this answer ends its connection to give them one.
  if (aSession->mShared->mfConnectionsWaiting)
    aSession->mfCloseAfterResponse = true;
  const char* theConnection = ILibRequestGetHeader(aHeader, "Connection");
  if (aSession->mfRequestClose || (theConnection != nullptr && strcasestr(theConnection, "close") != nullptr))
    aSession->mfCloseAfterResponse = true;
  if (aSession->mfCloseAfterResponse)
    ILibReplaceHeader(aHeader, "Connection", 10, "close", 5);
  // Answer in the version of the request (at most 1.1).
  ILibSetVersion(aHeader, aSession->mfVersion11 ? "1.1" : "1.0", 3);
  if (theNoBody)
    aSession->mFraming = Framing::None;
  char* theRaw = nullptr;
  int theRawLength = ILibGetRawPacket(aHeader, &theRaw);
  ILibDestructPacket(aHeader);
  aSession->mfHeaderSent = true;
  std::vector<Segment> theSegments;
  theSegments.push_back(sData(theRaw, theRawLength, ILibWebServer_MemoryOwnership_CHAIN));
  int theResult = sSend(aSession, std::move(theSegments), false);
  // A HEAD answer, like any other, ends when its answerer ends it (afDone here, or its last body call):
  // ended here, the next request could begin before that last call, which would then land in its answer.
  if (afDone)
    sMarkResponseDone(aSession);
  return theResult;
}

// afPipe: the body bytes wait in the answer's pipe (aBuffer unused).
static int sStreamBody(ILibWebServer_Session* aSession, char* aBuffer, int aLength, int anOwnership, int afDone,
                       bool afRaw, bool afPipe = false)
{
  if (aSession == nullptr) {
    sFreeOwned(aBuffer, anOwnership);
    return ILibWebServer_SEND_ON_CLOSED;
  }
  Lock theLock(aSession->mLock);
  if ((aBuffer == nullptr && !afPipe) || aLength < 0)
    aLength = 0;
  if (!aSession->mfOpen || aSession->mfFailed) {
    sFreeOwned(aBuffer, anOwnership);
    return ILibWebServer_SEND_ON_CLOSED;
  }
  if (aSession->mfResponseDone) {
    ILibLogWarning("CARROWEN: body data after the end of the answer on socket %d dropped\n", aSession->mSocket);
    sFreeOwned(aBuffer, anOwnership);
    return ILibWebServer_SEND_OK;
  }
  if (afDone)
    aSession->mfCorked = false;  // the end of an answer goes out with whatever was held
  std::vector<Segment> theSegments;
  Framing theFraming = afRaw ? Framing::Close : aSession->mFraming;
  if (!afRaw && !aSession->mfHeaderSent) {
    ILibLogWarning("CARROWEN: body before header on socket %d\n", aSession->mSocket);
    theFraming = Framing::Close;
    aSession->mfCloseAfterResponse = true;
  }
  if (theFraming == Framing::None) {
    // HEAD and bodiless statuses: nothing goes out.
    sFreeOwned(aBuffer, anOwnership);
  } else {
    if (theFraming == Framing::Length && (uint64_t)aLength > aSession->mBodyLeft) {
      ILibLogWarning("CARROWEN: body longer than its Content-Length on socket %d, cut\n", aSession->mSocket);
      aLength = (int)aSession->mBodyLeft;
    }
    if (theFraming == Framing::Length)
      aSession->mBodyLeft -= (uint64_t)aLength;
    if (theFraming == Framing::Chunked && aLength > 0) {
      char theSize[32];
      snprintf(theSize, sizeof(theSize), "%x\r\n", (unsigned)aLength);
      theSegments.push_back(sInline(theSize));
    }
    if (aLength > 0 && afPipe) {
      if (aSession->mAnswerPipe < 0) {
        ILibLogError("CARROWEN: piped body bytes without a pipe on socket %d\n", aSession->mSocket);
        return sFail(aSession);
      }
      Segment thePiped = sData(nullptr, aLength, ILibWebServer_MemoryOwnership_USER);
      thePiped.mPipe = aSession->mAnswerPipe;
      theSegments.push_back(thePiped);
    } else if (aLength > 0) {
      theSegments.push_back(sData(aBuffer, aLength, anOwnership));
    } else {
      sFreeOwned(aBuffer, anOwnership);
    }
    if (theFraming == Framing::Chunked && aLength > 0)
      theSegments.push_back(sInline("\r\n"));
    if (theFraming == Framing::Chunked && afDone)
      theSegments.push_back(sInline("0\r\n\r\n"));
    if (theFraming == Framing::Length && afDone && aSession->mBodyLeft > 0) {
      // The body ended short of its announced length: the only honest end is to close.
      aSession->mfCloseAfterResponse = true;
    }
  }
  int theResult = theSegments.empty() ? ILibWebServer_SEND_OK
                                      : sSend(aSession, std::move(theSegments),
                                              anOwnership == ILibWebServer_MemoryOwnership_USER);
  if (theResult == ILibWebServer_SEND_OK && !aSession->mQueue.empty())
    theResult = ILibWebServer_SEND_QUEUED;  // earlier data still waits: this one waits behind it
  if (afDone)
    sMarkResponseDone(aSession);
  return theResult;
}

int ILibWebServer_StreamBody(ILibWebServer_Session* aSession, char* aBuffer, int aLength, int anOwnership, int afDone)
{
  return sStreamBody(aSession, aBuffer, aLength, anOwnership, afDone, false);
}

int ILibWebServer_SetAnswerPipe(ILibWebServer_Session* aSession, int aPipe)
{
  if (aSession == nullptr) {
    if (aPipe >= 0)
      close(aPipe);
    return ILibWebServer_SEND_ON_CLOSED;
  }
  Lock theLock(aSession->mLock);
  if (!aSession->mfOpen || aSession->mfFailed) {
    if (aPipe >= 0)
      close(aPipe);
    return ILibWebServer_SEND_ON_CLOSED;
  }
  if (aSession->mAnswerPipe >= 0 && aSession->mAnswerPipe != aPipe) {
    for (const Segment& theSegment : aSession->mQueue)
      if (theSegment.mPipe == aSession->mAnswerPipe) {
        // Bytes of the first pipe still wait: the answer cannot go on in order.
        ILibLogError("CARROWEN: a second pipe for the answer on socket %d\n", aSession->mSocket);
        if (aPipe >= 0)
          close(aPipe);
        return sFail(aSession);
      }
    sCloseAnswerPipe(aSession);
  }
  aSession->mAnswerPipe = aPipe;
  return ILibWebServer_SEND_OK;
}

int ILibWebServer_StreamPipe(ILibWebServer_Session* aSession, int aLength, int afDone)
{
  return sStreamBody(aSession, nullptr, aLength, ILibWebServer_MemoryOwnership_USER, afDone, false, true);
}

int ILibWebServer_Send_Raw(ILibWebServer_Session* aSession, char* aBuffer, int aLength, int anOwnership, int afDone)
{
  if (aSession != nullptr) {
    Lock theLock(aSession->mLock);
    aSession->mfHeaderSent = true;  // the caller writes its own header
  }
  return sStreamBody(aSession, aBuffer, aLength, anOwnership, afDone, true);
}

// An error found once the header has gone out can no longer be answered: the status is said, and an
// error page would land in the body. The answer is cut short instead: what was handed over still goes
// out, then the connection closes, with the body short of its Content-Length or without its last chunk
// so that the client sees it broken. True when the header had gone out (the answer is then over).
static bool sCutStartedAnswer(ILibWebServer_Session* aSession, int aStatusCode)
{
  if (!aSession->mfHeaderSent)
    return false;
  if (!aSession->mfResponseDone) {
    ILibLogWarning("CARROWEN: error %d after the header on socket %d: the answer is cut short\n", aStatusCode,
                   aSession->mSocket);
    aSession->mfCloseAfterResponse = true;
    sMarkResponseDone(aSession);
  }
  return true;
}

int ILibWebServerSession_HeaderResponse(ILibWebServer_Session* aSession, int aStatusCode, const char* aText,
                                        int afClose)
{
  if (aSession == nullptr)
    return ILibWebServer_SEND_ON_CLOSED;
  Lock theLock(aSession->mLock);
  if (!aSession->mfOpen || aSession->mfFailed)
    return ILibWebServer_SEND_ON_CLOSED;
  if (sCutStartedAnswer(aSession, aStatusCode))
    return ILibWebServer_SEND_OK;
  packetheader* theHeader = ILibHTTP_CreateResponsePacketHeader(aSession, aStatusCode, aText, 0, 1);
  if (afClose)
    aSession->mfCloseAfterResponse = true;
  return ILibWebServer_StreamHeader(aSession, theHeader, 1);
}

int ILibWebServer_ReturnHTTPError(ILibWebServer_Session* aSession, int aStatusCode, const char* aText, int afClose)
{
  if (aSession == nullptr)
    return ILibWebServer_SEND_ON_CLOSED;
  if (aText == nullptr)
    aText = ILibGetHTTPErrorMessage(aStatusCode);
  std::string theBody = "<html><body><h1>" + std::to_string(aStatusCode) + " ";
  for (const char* p = aText; *p != 0; ++p) {
    const char* theEntity = *p == '<' ? "&lt;" : *p == '>' ? "&gt;" : *p == '&' ? "&amp;" : nullptr;
    if (theEntity != nullptr)
      theBody += theEntity;
    else
      theBody += *p;
  }
  theBody += "</h1></body></html>";
  Lock theLock(aSession->mLock);
  if (!aSession->mfOpen || aSession->mfFailed)
    return ILibWebServer_SEND_ON_CLOSED;
  if (sCutStartedAnswer(aSession, aStatusCode))
    return ILibWebServer_SEND_OK;
  packetheader* theHeader =
      ILibHTTP_CreateResponsePacketHeader(aSession, aStatusCode, aText, (int64_t)theBody.size(), 0);
  ILibReplaceHeader(theHeader, "Content-Type", 12, "text/html", 9);
  if (afClose)
    aSession->mfCloseAfterResponse = true;
  int theResult = ILibWebServer_StreamHeader(aSession, theHeader, 0);
  if (theResult < 0)
    return theResult;
  return ILibWebServer_StreamBody(aSession, &theBody[0], (int)theBody.size(), ILibWebServer_MemoryOwnership_USER, 1);
}

int ILibWebServer_SendContinue(ILibWebServer_Session* aSession)
{
  if (aSession == nullptr)
    return ILibWebServer_SEND_ON_CLOSED;
  Lock theLock(aSession->mLock);
  if (!aSession->mfExpectContinue || aSession->mfContinueSent || aSession->mfHeaderSent)
    return aSession->mfOpen ? ILibWebServer_SEND_OK : ILibWebServer_SEND_ON_CLOSED;
  aSession->mfContinueSent = true;
  std::vector<Segment> theSegments;
  theSegments.push_back(sInline("HTTP/1.1 100 Continue\r\n\r\n"));
  return sSend(aSession, std::move(theSegments), false);
}

// ---- the server module (chain thread) ----

namespace {

// Ends the connection: socket closed, queue dropped, sinks told, the server's reference released.
void sCloseSession(ILibWebServer* aServer, ILibWebServer_Session* aSession)
{
  ILibWebServer_Session_OnReceive theReceive = nullptr;
  void* theReceiveUser = nullptr;
  packetheader* theHeader = nullptr;
  bool theReport = false;
  {
    Lock theLock(aSession->mLock);
    // Taken out of epoll before the close: a copy of the socket in a child between fork and exec would
    // otherwise keep it registered, and report it for a session gone.
    if (aSession->mEvents != 0)
      epoll_ctl(aServer->mEpoll, EPOLL_CTL_DEL, aSession->mSocket, nullptr);
    aSession->mEvents = 0;
    if (aSession->mSocket >= 0)
      close(aSession->mSocket);
    aSession->mfOpen = false;
    if (aSession->mfMediaPlace)
      --aServer->mMediaAnswers;
    aSession->mfMediaPlace = false;
    aSession->mServer = nullptr;
    sClearQueue(aSession);
    if (!aSession->mfDisconnectReported) {
      aSession->mfDisconnectReported = true;
      theReport = true;
    }
    if (aSession->mState == ReceiveState::Body && aSession->mDirectory == nullptr && aSession->mReceiveSink != nullptr) {
      // The receive sink saw the start of a request that will never end (virtual directories learn
      // it from their disconnect sink).
      theReceive = aSession->mReceiveSink;
      theReceiveUser = aSession->mReceiveUser;
      theHeader = aSession->mHeader;
      sSinkCallBegin(aSession);
    }
    aSession->mState = ReceiveState::Delivered;
  }
  if (theReceive != nullptr) {
    int theBegin = 0;
    theReceive(aSession, 1, theHeader, nullptr, &theBegin, 0, 0, theReceiveUser);
    sSinkCallEnd(aSession);
  }
  if (theReport) {
    // Read only now: the receive sink above may have cleared or replaced it.
    EventCall theDisconnect;
    {
      Lock theLock(aSession->mLock);
      theDisconnect = sBeginEventCall(aSession, aSession->mDisconnectSink, aSession->mDisconnectUser);
    }
    sFinishEventCall(aSession, theDisconnect);
  }
  aServer->mSessions.erase(std::remove(aServer->mSessions.begin(), aServer->mSessions.end(), aSession),
                           aServer->mSessions.end());
  --aServer->mSessionCount;
  ILibWebServer_Release(aSession);
}

// Facts for answering a request that could not be read: HTTP/1.1, not HEAD.
void sDefaultRequestFacts(ILibWebServer_Session* aSession)
{
  aSession->mfHead = false;
  aSession->mfVersion11 = true;
  aSession->mfRequestClose = false;
  aSession->mfExpectContinue = false;
  aSession->mfHeaderSent = false;
  aSession->mfResponseDone = false;
}

// Counts an event that is logged at most once a second (see yrLogRepeated); aWhat: what this one was
// about, for the line (it keeps the last).
void sCountRepeated(ILibWebServer* aServer, Repeated anEvent, uint64_t aNow, const std::string& aWhat = std::string());

// Answers a broken request and closes after the answer.
void sRefuse(ILibWebServer_Session* aSession, int aCode)
{
  Lock theLock(aSession->mLock);
  aSession->mfRequestComplete = true;  // nothing more of it will be read
  aSession->mfCloseAfterResponse = true;
  aSession->mState = ReceiveState::Delivered;
  aSession->mInput.clear();
  if (!aSession->mfHeaderSent)
    ILibWebServerSession_HeaderResponse(aSession, aCode, ILibGetHTTPErrorMessage(aCode), 1);
  else
    sMarkResponseDone(aSession);
}

// Finds the end of the header block in mInput: offset after the empty line, or 0.
size_t sHeaderEnd(const std::string& anInput)
{
  for (size_t i = 0; i < anInput.size(); ++i) {
    if (anInput[i] != '\n')
      continue;
    if (i + 1 < anInput.size() && anInput[i + 1] == '\n')
      return i + 2;
    if (i + 2 < anInput.size() && anInput[i + 1] == '\r' && anInput[i + 2] == '\n')
      return i + 3;
  }
  return 0;
}

// Whether the server serves the host a request names; what a refusal is about for the log line otherwise.
bool sServesHost(ILibWebServer* aServer, ILibWebServer_Session* aSession, const packetheader* aHeader,
                 std::string* aWhy)
{
  if (aServer->mHostCheck == nullptr)
    return true;
  const char* theValue = nullptr;
  int theLength = 0;
  int theCount = 0;
  for (const packetheader_field_node* theField = aHeader->FirstField; theField != nullptr; theField = theField->NextField)
    if (ILibStringEqualsNoCase(theField->Field, theField->FieldLength, "Host", 4) && theCount++ == 0) {
      theValue = theField->FieldData;
      theLength = theField->FieldDataLength;
    }
  ILibHTTPHost theHost;
  if (theCount <= 1 && ILibHTTP_ParseHost(theValue, theLength, &theHost) == 0 &&
      (theHost.mName[0] == '\0' || aServer->mHostCheck(aSession, &theHost, aServer->mHostCheckUser) != 0))
    return true;
  // The value as the log can show it: printable, and short.
  std::string theShown;
  for (int i = 0; i < theLength && theShown.size() < 80; ++i)
    theShown += theValue[i] >= 0x20 && theValue[i] < 0x7f && theValue[i] != '"' ? theValue[i] : '?';
  const unsigned char* theFrom = reinterpret_cast<const unsigned char*>(&aSession->mRemoteAddress);
  char theText[160];
  snprintf(theText, sizeof(theText), "%sHost \"%s\" from %u.%u.%u.%u", theCount > 1 ? "two fields, the first " : "",
           theShown.c_str(), theFrom[0], theFrom[1], theFrom[2], theFrom[3]);
  *aWhy = theText;
  return false;
}

// Starts a request from a complete header block. False when it was refused.
bool sStartRequest(ILibWebServer* aServer, ILibWebServer_Session* aSession, size_t aHeaderEnd)
{
  ServerShared& theShared = *aServer->mShared;
  sDefaultRequestFacts(aSession);
  packetheader* theHeader = ILibParsePacketHeader(aSession->mInput.data(), 0, (int)aHeaderEnd);
  aSession->mInput.erase(0, aHeaderEnd);
  if (theHeader == nullptr || theHeader->Directive == nullptr) {
    ILibDestructPacket(theHeader);
    sRefuse(aSession, 400);
    return false;
  }
  ILibDestructPacket(aSession->mHeader);
  aSession->mHeader = theHeader;
  aSession->mBody.clear();
  aSession->mfHeaderSent = false;
  aSession->mfResponseDone = false;
  aSession->mfCloseAfterResponse = false;
  aSession->mfContinueSent = false;
  aSession->mFraming = Framing::None;
  aSession->mfHead = ILibRequestGetMethod(theHeader) == ILibHTTPMethod_HEAD;
  aSession->mfVersion11 = ILibRequestIsV11OrBetter(theHeader) != 0;
  aSession->mPipeSignal = -1;
  if (aSession->mfUnsentLimit) {
    // The limit was the last answer's: the next one starts with the system's default.
    const int theDefault = 0;
    setsockopt(aSession->mSocket, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &theDefault, sizeof(theDefault));
    aSession->mfUnsentLimit = false;
  }
  aSession->mfRequestClose = ILibRequestHasConnectionClose(theHeader) != 0;
  const char* theExpect = ILibRequestGetHeader(theHeader, "Expect");
  aSession->mfExpectContinue = theExpect != nullptr && strcasecmp(theExpect, "100-continue") == 0;
  std::string theWhy;
  if (!sServesHost(aServer, aSession, theHeader, &theWhy)) {
    sCountRepeated(aServer, Repeated::OtherHost, sNow(aSession), theWhy);
    sRefuse(aSession, 400);
    return false;
  }

  // Body length: Content-Length, or chunked; anything else in Transfer-Encoding is refused.
  int theTELength = 0;
  char* theTE = ILibRequestGetHeaderEx(theHeader, "Transfer-Encoding", 17, &theTELength);
  int theCLLength = 0;
  char* theCL = ILibRequestGetHeaderEx(theHeader, "Content-Length", 14, &theCLLength);
  aSession->mfBodyChunked = false;
  aSession->mBodyRemaining = 0;
  aSession->mChunkState = 0;
  if (theTE != nullptr) {
    if (!ILibStringEqualsNoCase(theTE, theTELength, "chunked", 7) || theCL != nullptr) {
      sRefuse(aSession, theCL != nullptr ? 400 : 501);
      return false;
    }
    aSession->mfBodyChunked = true;
  } else if (theCL != nullptr) {
    if (ILibGetULongLong(theCL, theCLLength, &aSession->mBodyRemaining) != 0) {
      sRefuse(aSession, 400);
      return false;
    }
  }
  aSession->mfRequestComplete = !aSession->mfBodyChunked && aSession->mBodyRemaining == 0;

  // Route: a virtual directory named by the first path segment, else the receive sink.
  aSession->mDirectory = nullptr;
  std::string thePath(theHeader->DirectiveObj, (size_t)theHeader->DirectiveObjLength);
  size_t theStart = thePath.empty() || thePath[0] != '/' ? 0 : 1;
  size_t theEnd = thePath.find_first_of("/?", theStart);
  std::string theSegment = thePath.substr(theStart, theEnd == std::string::npos ? std::string::npos : theEnd - theStart);
  {
    std::lock_guard<std::mutex> theLock(theShared.mDirectoryMutex);
    for (const VirtualDirectoryEntry& theEntry : theShared.mDirectories)
      if (theEntry.mName == theSegment) {
        aSession->mDirectory = theEntry.mCallback;
        aSession->mDirectoryUser1 = theEntry.mUser1;
        aSession->mDirectoryUser2 = theEntry.mUser2;
        break;
      }
  }
  aSession->mState = ReceiveState::Body;
  return true;
}

// Moves body bytes from mInput into mBody. False when the body is malformed (answered already).
bool sTakeBody(ILibWebServer_Session* aSession, bool* afProgress)
{
  while (!aSession->mfRequestComplete && !aSession->mInput.empty()) {
    if (!aSession->mfBodyChunked) {
      size_t theTake = (size_t)std::min<uint64_t>(aSession->mBodyRemaining, aSession->mInput.size());
      aSession->mBody.insert(aSession->mBody.end(), aSession->mInput.begin(), aSession->mInput.begin() + (long)theTake);
      aSession->mInput.erase(0, theTake);
      aSession->mBodyRemaining -= theTake;
      *afProgress = *afProgress || theTake > 0;
      if (aSession->mBodyRemaining == 0)
        aSession->mfRequestComplete = true;
      continue;
    }
    if (aSession->mChunkState == 1) {
      size_t theTake = (size_t)std::min<uint64_t>(aSession->mBodyRemaining, aSession->mInput.size());
      aSession->mBody.insert(aSession->mBody.end(), aSession->mInput.begin(), aSession->mInput.begin() + (long)theTake);
      aSession->mInput.erase(0, theTake);
      aSession->mBodyRemaining -= theTake;
      *afProgress = *afProgress || theTake > 0;
      if (aSession->mBodyRemaining == 0)
        aSession->mChunkState = 2;
      continue;
    }
    size_t theLineEnd = aSession->mInput.find('\n');
    if (theLineEnd == std::string::npos) {
      if (aSession->mInput.size() > 1024) {
        sRefuse(aSession, 400);
        return false;
      }
      return true;
    }
    std::string theLine = aSession->mInput.substr(0, theLineEnd);
    aSession->mInput.erase(0, theLineEnd + 1);
    if (!theLine.empty() && theLine.back() == '\r')
      theLine.pop_back();
    if (aSession->mChunkState == 2) {
      if (!theLine.empty()) {
        sRefuse(aSession, 400);
        return false;
      }
      aSession->mChunkState = 0;
    } else if (aSession->mChunkState == 3) {
      if (theLine.empty()) {
        aSession->mfRequestComplete = true;
        *afProgress = true;
      }
    } else {
      // Size line: hexadecimal digits, then optional extensions after ';'.
      size_t theDigits = 0;
      uint64_t theSize = 0;
      while (theDigits < theLine.size() && isxdigit((unsigned char)theLine[theDigits])) {
        if (theDigits >= 15) {
          sRefuse(aSession, 400);
          return false;
        }
        char c = theLine[theDigits];
        theSize = theSize * 16u + (uint64_t)(isdigit((unsigned char)c) ? c - '0' : (tolower(c) - 'a' + 10));
        ++theDigits;
      }
      if (theDigits == 0 || (theDigits < theLine.size() && theLine[theDigits] != ';' && theLine[theDigits] != ' ')) {
        sRefuse(aSession, 400);
        return false;
      }
      aSession->mBodyRemaining = theSize;
      aSession->mChunkState = theSize == 0 ? 3 : 1;
    }
  }
  return true;
}

// Works the received bytes: starts requests and hands body bytes to the callee.
void sProcessInput(ILibWebServer* aServer, ILibWebServer_Session* aSession)
{
  ServerShared& theShared = *aServer->mShared;
  for (int theRound = 0; theRound < 64; ++theRound) {
    bool theFirstCall = false;
    bool theProgress = false;
    {
      Lock theLock(aSession->mLock);
      if (!aSession->mfOpen || aSession->mfFailed || aSession->mState == ReceiveState::Delivered)
        return;
      if (aSession->mState == ReceiveState::WaitHeader) {
        size_t theEnd = sHeaderEnd(aSession->mInput);
        if (theEnd == 0 || theEnd > theShared.mMaxHeaderSize) {
          if (theEnd > theShared.mMaxHeaderSize ||
              (theEnd == 0 && aSession->mInput.size() > theShared.mMaxHeaderSize)) {
            sDefaultRequestFacts(aSession);
            sRefuse(aSession, 400);
          }
          return;
        }
        if (!sStartRequest(aServer, aSession, theEnd))
          return;
        theFirstCall = true;
        aSession->mLastProgress = sNow(aSession);
      }
      if (!sTakeBody(aSession, &theProgress))
        return;
      if (aSession->mBody.size() > theShared.mMaxBodyBuffer) {
        sRefuse(aSession, 413);
        return;
      }
    }
    if (!theFirstCall && !theProgress)
      return;

    // Call the callee without the session lock.
    packetheader* theHeader;
    char* theBody;
    int theEndPointer;
    int theDone;
    ILibWebServer_VirtualDirectory theDirectory;
    void *theUser1, *theUser2, *theReceiveUser;
    ILibWebServer_Session_OnReceive theReceive;
    {
      Lock theLock(aSession->mLock);
      theHeader = aSession->mHeader;
      theBody = aSession->mBody.data();
      theEndPointer = (int)aSession->mBody.size();
      theDone = aSession->mfRequestComplete ? 1 : 0;
      theDirectory = aSession->mDirectory;
      theUser1 = aSession->mDirectoryUser1;
      theUser2 = aSession->mDirectoryUser2;
      theReceive = aSession->mReceiveSink;
      theReceiveUser = aSession->mReceiveUser;
      if (theDone)
        aSession->mState = ReceiveState::Delivered;  // wait for the answer before reading on
      sSinkCallBegin(aSession);
    }
    int theBegin = 0;
    ILibWebServer_AddRef(aSession);
    if (theDirectory != nullptr)
      theDirectory(aSession, theHeader, theBody, &theBegin, theEndPointer, theDone, theUser1, theUser2);
    else if (theReceive != nullptr)
      theReceive(aSession, 0, theHeader, theBody, &theBegin, theEndPointer, theDone, theReceiveUser);
    else if (theDone)
      ILibWebServerSession_HeaderResponse(aSession, 404, ILibGetHTTPErrorMessage(404), 0);
    sSinkCallEnd(aSession);
    {
      Lock theLock(aSession->mLock);
      // Consumed bytes leave the front; after the done call the buffer stays as it is for the callee.
      if (!theDone && theBegin > 0 && theBegin <= (int)aSession->mBody.size())
        aSession->mBody.erase(aSession->mBody.begin(), aSession->mBody.begin() + theBegin);
    }
    ILibWebServer_Release(aSession);
  }
}

// After an answer is complete and written: close, or read the next request.
void sFinishResponse(ILibWebServer* aServer, ILibWebServer_Session* aSession)
{
  bool theClose = false;
  bool theNext = false;
  {
    Lock theLock(aSession->mLock);
    if (!aSession->mfOpen || !aSession->mfResponseDone || !aSession->mQueue.empty())
      return;
    // The answer is sent (its writer made its last call, it fills the pipe no more): what it held is given back.
    sCloseAnswerPipe(aSession);
    if (aSession->mfMediaPlace)
      --aServer->mMediaAnswers;
    aSession->mfMediaPlace = false;
    if (aSession->mfCloseAfterResponse) {
      theClose = true;
    } else if (aSession->mState == ReceiveState::Delivered && aSession->mfRequestComplete) {
      aSession->mState = ReceiveState::WaitHeader;
      aSession->mfResponseDone = false;
      aSession->mfHeaderSent = false;
      aSession->mfKeptAlive = true;
      aSession->mLastProgress = sNow(aSession);
      aSession->mRequestStart = aSession->mLastProgress;
      theNext = true;
    }
  }
  if (theClose)
    sCloseSession(aServer, aSession);
  else if (theNext)
    sProcessInput(aServer, aSession);
}

void sCallSendOK(ILibWebServer_Session* aSession)
{
  EventCall theSendOK;
  {
    Lock theLock(aSession->mLock);
    if (!aSession->mfSendOKPending || !aSession->mQueue.empty() || !aSession->mfOpen || aSession->mfFailed)
      return;
    aSession->mfSendOKPending = false;
    theSendOK = sBeginEventCall(aSession, aSession->mSendOKSink, aSession->mSendOKUser);
  }
  sFinishEventCall(aSession, theSendOK);
}

// aWhat: what this one was about, for the line (it keeps the last).
void sCountRepeated(ILibWebServer* aServer, Repeated anEvent, uint64_t aNow, const std::string& aWhat)
{
  const RepeatedText& theText = kRepeatedTexts[(size_t)anEvent];
  yrLogRepeated& theCount = aServer->mRepeated[(size_t)anEvent];
  if (!aWhat.empty())
    theCount.About(aWhat.c_str());
  theCount.Count(theText.mLevel, kILibLogModule, theText.mText, aNow);
}

// Lines held back are written once their second has passed, even when nothing else happens then.
void sFlushRepeated(ILibWebServer* aServer, uint64_t aNow, struct timeval* aBlockTime)
{
  for (size_t i = 0; i < (size_t)Repeated::Count; ++i) {
    yrLogRepeated& theCount = aServer->mRepeated[i];
    theCount.Write(kRepeatedTexts[i].mLevel, kILibLogModule, kRepeatedTexts[i].mText, aNow);
    const uint64_t theDueIn = theCount.DueIn(aNow);
    if (theDueIn != UINT64_MAX)
      ILibChain_LowerBlockTime(aBlockTime, theDueIn);
  }
}

// At the session limit: the session that has waited longest with nothing in progress, whose place a new
// connection may take, once its grace is over. One kept alive between requests first, else one whose request
// header is unfinished (or not begun); null when there is none (then *aNextChance, if given, is lowered to
// when the first grace ends). With afReadyCounts, sessions found readable this turn have bytes to read: they
// are not waiting any more.
ILibWebServer_Session* sFindRoom(ILibWebServer* aServer, uint64_t aNow, bool afReadyCounts, uint64_t* aNextChance,
                                 Repeated* anEvent)
{
  ILibWebServer_Session* theKeptAlive = nullptr;
  uint64_t theKeptAliveSince = UINT64_MAX;
  ILibWebServer_Session* theUnfinished = nullptr;
  uint64_t theUnfinishedSince = UINT64_MAX;
  for (ILibWebServer_Session* theSession : aServer->mSessions) {
    if (afReadyCounts && theSession->mfReadyRead)
      continue;
    Lock theLock(theSession->mLock);
    if (!theSession->mfOpen || theSession->mfFailed || theSession->mState != ReceiveState::WaitHeader ||
        !theSession->mQueue.empty() || theSession->mfPaused)
      continue;
    if (theSession->mInput.empty() && theSession->mfKeptAlive) {
      if (theSession->mLastProgress < theKeptAliveSince) {
        theKeptAlive = theSession;
        theKeptAliveSince = theSession->mLastProgress;
      }
    } else if (theSession->mRequestStart < theUnfinishedSince) {
      theUnfinished = theSession;
      theUnfinishedSince = theSession->mRequestStart;
    }
  }
  if (theKeptAlive != nullptr && aNow >= theKeptAliveSince + kWaitingGraceMs) {
    *anEvent = Repeated::ClosedKeptAlive;
    return theKeptAlive;
  }
  if (theUnfinished != nullptr && aNow >= theUnfinishedSince + kWaitingGraceMs) {
    *anEvent = Repeated::ClosedUnfinished;
    return theUnfinished;
  }
  if (aNextChance != nullptr) {
    if (theKeptAlive != nullptr)
      *aNextChance = std::min(*aNextChance, theKeptAliveSince + kWaitingGraceMs);
    if (theUnfinished != nullptr)
      *aNextChance = std::min(*aNextChance, theUnfinishedSince + kWaitingGraceMs);
  }
  return nullptr;
}

// Connections taken at once: the session limit, and while media answers are held, the reserve for the
// requests that hold no place of theirs.
size_t sSessionLimit(const ILibWebServer* aServer)
{
  return aServer->mShared->mMaxSessions + std::min(aServer->mMediaAnswers, kReservedSessions);
}

// Descriptors below FD_SETSIZE are all that the modules still watched with select can use (event
// notifications, the bus): a connection's socket goes above them when the process may open that many.
int sAboveSelectSet(int aSocket)
{
  if (aSocket >= FD_SETSIZE)
    return aSocket;
  const int theHigh = fcntl(aSocket, F_DUPFD_CLOEXEC, FD_SETSIZE);
  if (theHigh < 0)
    return aSocket;  // no room above: it stays where it is
  close(aSocket);
  return theHigh;
}

// Registers the session's socket for anEvents (level-triggered); none: taken out, since epoll would report
// a hang-up even then, again and again, for a session that does not want to hear of it now.
void sWatch(ILibWebServer* aServer, ILibWebServer_Session* aSession, uint32_t anEvents)
{
  if (anEvents == aSession->mEvents)
    return;
  struct epoll_event theWatch;
  memset(&theWatch, 0, sizeof(theWatch));
  theWatch.events = anEvents;
  theWatch.data.ptr = aSession;
  const int theOperation = anEvents == 0 ? EPOLL_CTL_DEL : aSession->mEvents == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
  if (epoll_ctl(aServer->mEpoll, theOperation, aSession->mSocket, &theWatch) == 0) {
    aSession->mEvents = anEvents;
  } else if (theOperation != EPOLL_CTL_DEL) {
    // No memory for the registration: the connection cannot be served.
    ILibLogWarning("CARROWEN: cannot watch socket %d (errno %d): closing it\n", aSession->mSocket, errno);
    aSession->mfFailed = true;
    ILibForceUnBlockChain(aSession->mChain);
  }
}

// Whether the listening socket is watched this turn: below the limit, or with a place to make. At the limit
// the kernel keeps new connections in the backlog, and while any waits there every answer begun ends its
// connection, so that the next free place takes it. When no place can be made the socket is watched only
// until a connection waits (it stays readable then).
void sWatchListen(ILibWebServer* aServer, uint64_t aNow, fd_set* aRead, struct timeval* aBlockTime)
{
  ServerShared& theShared = *aServer->mShared;
  const bool thefFull = aServer->mSessions.size() >= sSessionLimit(aServer);
  if (aNow < aServer->mAcceptRetryAt) {
    ILibChain_LowerBlockTime(aBlockTime, aServer->mAcceptRetryAt - aNow);
    return;
  }
  bool thefWatch = true;
  bool thefWaiting = false;
  if (thefFull) {
    uint64_t theNextChance = UINT64_MAX;
    Repeated theEvent = Repeated::ClosedKeptAlive;
    const bool thefRoom = sFindRoom(aServer, aNow, false, &theNextChance, &theEvent) != nullptr;
    if (theNextChance != UINT64_MAX)
      ILibChain_LowerBlockTime(aBlockTime, theNextChance - aNow);
    struct pollfd theListen = {aServer->mListenSocket, POLLIN, 0};
    thefWaiting = poll(&theListen, 1, 0) > 0 && (theListen.revents & POLLIN) != 0;
    thefWatch = thefRoom || !thefWaiting;
  }
  if (theShared.mfConnectionsWaiting.load(std::memory_order_relaxed) != thefWaiting)
    theShared.mfConnectionsWaiting = thefWaiting;
  if (thefWatch)
    ILibFDSet_Add(aRead, aServer->mListenSocket);
}

void sServerPreSelect(void* aModule, fd_set* aRead, fd_set*, fd_set*, struct timeval* aBlockTime)
{
  ILibWebServer* theServer = static_cast<ILibWebServer*>(aModule);
  ServerShared& theShared = *theServer->mShared;
  std::vector<ILibWebServer_Session*> theSessions = theServer->mSessions;
  uint64_t theNow = ILibChain_GetTime(theServer->mHooks.mBaseChain);
  for (ILibWebServer_Session* theSession : theSessions) {
    bool theClose = false;
    bool theFinish = false;
    bool theSendOK = false;
    bool theProcess = false;
    {
      Lock theLock(theSession->mLock);
      if (theSession->mfFailed) {
        theClose = true;
      } else {
        bool theWaiting = theSession->mState == ReceiveState::WaitHeader;
        bool theIdle = theWaiting && theSession->mInput.empty();
        bool theReceiving = (theWaiting && !theSession->mInput.empty()) || theSession->mState == ReceiveState::Body;
        uint64_t theDeadline = UINT64_MAX;
        if (theIdle && theSession->mQueue.empty())
          theDeadline = theSession->mLastProgress + theShared.mIdleTimeoutMs;
        else if (theReceiving && !theSession->mfPaused)
          theDeadline = std::min(theSession->mLastProgress, theWaiting ? theSession->mRequestStart : UINT64_MAX) +
                        theShared.mRequestTimeoutMs;
        if (theDeadline != UINT64_MAX) {
          if (theNow >= theDeadline) {
            sCountRepeated(theServer, theIdle ? Repeated::ClosedIdle : Repeated::ClosedSlow, theNow);
            theClose = true;
          } else {
            ILibChain_LowerBlockTime(aBlockTime, theDeadline - theNow);
          }
        }
        if (!theClose) {
          // Keep reading while waiting for an answer (to notice a peer that leaves), within bounds.
          bool theRead = !theSession->mfPaused && theSession->mInput.size() < theShared.mMaxHeaderSize * 2;
          bool theWrite = !theSession->mQueue.empty() && !theSession->mfPaused && !theSession->mfCorked;
          sWatch(theServer, theSession, (theRead ? EPOLLIN : 0u) | (theWrite ? EPOLLOUT : 0u));
          theFinish = theSession->mfResponseDone && theSession->mQueue.empty();
          theSendOK = theSession->mfSendOKPending && theSession->mQueue.empty();
          theProcess = theSession->mState == ReceiveState::WaitHeader && !theSession->mInput.empty();
        }
      }
    }
    if (theClose) {
      sCloseSession(theServer, theSession);
      continue;
    }
    if (theSendOK)
      sCallSendOK(theSession);
    if (theFinish)
      sFinishResponse(theServer, theSession);  // may close it, or read a pipelined request
    else if (theProcess)
      sProcessInput(theServer, theSession);
  }
  // After the closes above: they make places.
  if (theServer->mListenSocket >= 0)
    sWatchListen(theServer, theNow, aRead, aBlockTime);
  if (!theServer->mSessions.empty())
    ILibFDSet_Add(aRead, theServer->mEpoll);
  sFlushRepeated(theServer, theNow, aBlockTime);
}

// Sessions found readable this turn keep their place.
void sAccept(ILibWebServer* aServer)
{
  const uint64_t theNow = ILibChain_GetTime(aServer->mHooks.mBaseChain);
  for (int theCount = 0; theCount < 16; ++theCount) {
    // At the limit a connection is taken only in the place of a waiting session; else it stays in the
    // backlog.
    ILibWebServer_Session* theMakeRoom = nullptr;
    Repeated theMakeRoomEvent = Repeated::ClosedKeptAlive;
    if (aServer->mSessions.size() >= sSessionLimit(aServer)) {
      theMakeRoom = sFindRoom(aServer, theNow, true, nullptr, &theMakeRoomEvent);
      if (theMakeRoom == nullptr)
        return;
    }
    struct sockaddr_in theRemote;
    socklen_t theLength = sizeof(theRemote);
    int theSocket = accept4(aServer->mListenSocket, reinterpret_cast<sockaddr*>(&theRemote), &theLength,
                            SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (theSocket < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        aServer->mAcceptRetryAt = theNow + kAcceptRetryMs;
        sCountRepeated(aServer, Repeated::AcceptFailed, theNow);
      }
      return;
    }
    if (aServer->mfAboveSelectSet)
      theSocket = sAboveSelectSet(theSocket);
    struct epoll_event theWatch;
    memset(&theWatch, 0, sizeof(theWatch));
    theWatch.events = EPOLLIN;
    if (epoll_ctl(aServer->mEpoll, EPOLL_CTL_ADD, theSocket, &theWatch) != 0) {
      close(theSocket);
      aServer->mAcceptRetryAt = theNow + kAcceptRetryMs;
      sCountRepeated(aServer, Repeated::AcceptFailed, theNow);
      return;
    }
    if (theMakeRoom != nullptr) {
      sCountRepeated(aServer, theMakeRoomEvent, theNow);
      sCloseSession(aServer, theMakeRoom);
    }
    int theOne = 1;
    setsockopt(theSocket, IPPROTO_TCP, TCP_NODELAY, &theOne, sizeof(theOne));
    ILibWebServer_Session* theSession = new ILibWebServer_Session();
    theWatch.data.ptr = theSession;
    // Registered before the session existed, with no pointer yet: nothing was read from it meanwhile.
    epoll_ctl(aServer->mEpoll, EPOLL_CTL_MOD, theSocket, &theWatch);
    theSession->mShared = aServer->mShared;
    theSession->mServer = aServer;
    theSession->mChain = aServer->mHooks.mBaseChain;
    theSession->mSocket = theSocket;
    theSession->mEvents = EPOLLIN;
    theSession->mRemoteAddress = theRemote.sin_addr.s_addr;
    theSession->mRemotePort = ntohs(theRemote.sin_port);
    struct sockaddr_in theLocal;
    theLength = sizeof(theLocal);
    if (getsockname(theSocket, reinterpret_cast<sockaddr*>(&theLocal), &theLength) == 0) {
      theSession->mLocalAddress = theLocal.sin_addr.s_addr;
      theSession->mLocalPort = ntohs(theLocal.sin_port);
    }
    theSession->mLastProgress = ILibChain_GetTime(theSession->mChain);
    theSession->mRequestStart = theSession->mLastProgress;
    aServer->mSessions.push_back(theSession);
    ++aServer->mSessionCount;
    if (aServer->mSessionSink != nullptr) {
      ILibWebServer_AddRef(theSession);
      aServer->mSessionSink(theSession, aServer->mUser);
      ILibWebServer_Release(theSession);
    }
  }
}

void sServerPostSelect(void* aModule, int aResult, fd_set* aRead, fd_set*, fd_set*)
{
  ILibWebServer* theServer = static_cast<ILibWebServer*>(aModule);
  if (aResult <= 0)
    return;
  for (ILibWebServer_Session* theSession : theServer->mSessions)
    theSession->mfReadyRead = theSession->mfReadyWrite = false;
  if (ILibFDSet_IsSet(aRead, theServer->mEpoll)) {
    // Every session registered is alive until sCloseSession, which takes it out first: the pointers
    // are good here, before anything of this turn closes one.
    theServer->mEventBuffer.resize(theServer->mSessions.size() + 1);
    const int theCount = epoll_wait(theServer->mEpoll, theServer->mEventBuffer.data(),
                                    (int)theServer->mEventBuffer.size(), 0);
    for (int i = 0; i < theCount; ++i) {
      ILibWebServer_Session* theSession = static_cast<ILibWebServer_Session*>(theServer->mEventBuffer[(size_t)i].data.ptr);
      if (theSession == nullptr)
        continue;
      const uint32_t theEvents = theServer->mEventBuffer[(size_t)i].events;
      // A hang-up or an error is for the read (which finds the end) and the write (which finds the error).
      theSession->mfReadyRead = (theEvents & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0;
      theSession->mfReadyWrite = (theEvents & (EPOLLOUT | EPOLLHUP | EPOLLERR)) != 0;
    }
  }
  if (ILibFDSet_IsSet(aRead, theServer->mListenSocket))
    sAccept(theServer);
  std::vector<ILibWebServer_Session*> theSessions = theServer->mSessions;
  for (ILibWebServer_Session* theSession : theSessions) {
    if (std::find(theServer->mSessions.begin(), theServer->mSessions.end(), theSession) == theServer->mSessions.end())
      continue;  // closed by an earlier sink of this pass
    bool theClose = false;
    bool theInput = false;
    {
      Lock theLock(theSession->mLock);
      if (!theSession->mfOpen)
        continue;
      if (theSession->mfReadyWrite && !theSession->mQueue.empty() && !theSession->mfPaused &&
          !theSession->mfCorked) {
        if (!sFlush(theSession))
          theClose = true;
      }
      if (!theClose && theSession->mfReadyRead) {
        char theBuffer[16384];
        ssize_t theCount = recv(theSession->mSocket, theBuffer, sizeof(theBuffer), MSG_DONTWAIT);
        if (theCount == 0 || (theCount < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          theClose = true;
        } else if (theCount > 0) {
          theSession->mInput.append(theBuffer, (size_t)theCount);
          theSession->mLastProgress = ILibChain_GetTime(theSession->mChain);
          if (theSession->mState == ReceiveState::WaitHeader && theSession->mInput.size() == (size_t)theCount)
            theSession->mRequestStart = theSession->mLastProgress;
          theInput = true;
        }
      }
    }
    if (theClose) {
      sCloseSession(theServer, theSession);
      continue;
    }
    sCallSendOK(theSession);
    if (theInput)
      sProcessInput(theServer, theSession);
    sFinishResponse(theServer, theSession);
  }
}

void sServerDestroy(void* aModule)
{
  ILibWebServer* theServer = static_cast<ILibWebServer*>(aModule);
  while (!theServer->mSessions.empty())
    sCloseSession(theServer, theServer->mSessions.front());
  if (theServer->mListenSocket >= 0)
    close(theServer->mListenSocket);
  theServer->mListenSocket = -1;
  if (theServer->mEpoll >= 0)
    close(theServer->mEpoll);
  theServer->mEpoll = -1;
}

void sServerFree(void* aModule) { delete static_cast<ILibWebServer*>(aModule); }

// The media answers the process's descriptors can hold, at most aMaxSessions. The soft limit is raised as
// far as the hard one allows first: the soft one is often 1024, the number select once needed.
size_t sMediaAnswersAllowed(size_t aMaxSessions)
{
  struct rlimit theLimit;
  if (getrlimit(RLIMIT_NOFILE, &theLimit) != 0)
    return aMaxSessions;
  if (theLimit.rlim_cur < theLimit.rlim_max) {
    struct rlimit theRaised = theLimit;
    // An unlimited hard limit is still bounded by the system's own (fs.nr_open, 1M by default).
    theRaised.rlim_cur = theLimit.rlim_max == RLIM_INFINITY ? (rlim_t)1 << 20 : theLimit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &theRaised) == 0 || getrlimit(RLIMIT_NOFILE, &theLimit) != 0)
      theLimit.rlim_cur = theRaised.rlim_cur;
  }
  const uint64_t theDescriptors = (uint64_t)theLimit.rlim_cur;
  const uint64_t theAnswers = theDescriptors > kDescriptorsBesideMediaAnswers
                                  ? (theDescriptors - kDescriptorsBesideMediaAnswers) / kDescriptorsPerMediaAnswer
                                  : 0;
  if (theAnswers >= aMaxSessions)
    return aMaxSessions;
  const size_t theBound = theAnswers > 0 ? (size_t)theAnswers : 1;
  ILibLogWarning("CARROWEN: the process may open %llu descriptors: at most %zu media answers at once, not %zu (each "
                 "holds %zu: its connection, its file and its pipe's two ends; %zu are kept for everything else)\n",
                 (unsigned long long)theDescriptors, theBound, aMaxSessions, kDescriptorsPerMediaAnswer,
                 kDescriptorsBesideMediaAnswers);
  return theBound;
}

}  // namespace

ILibWebServer* ILibWebServer_Create(ILibBaseChain* aChain, const struct ILibWebServerConfig* aConfig,
                                    ILibWebServer_OnSession aSessionSink, void* aUser)
{
  if (aChain == nullptr)
    return nullptr;
  ILibWebServerConfig theConfig;
  memset(&theConfig, 0, sizeof(theConfig));
  if (aConfig != nullptr)
    theConfig = *aConfig;

  int theSocket = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (theSocket < 0) {
    ILibLogError("CARROWEN: cannot create the web server socket (errno %d)\n", errno);
    return nullptr;
  }
  int theOne = 1;
  setsockopt(theSocket, SOL_SOCKET, SO_REUSEADDR, &theOne, sizeof(theOne));
  struct sockaddr_in theAddress;
  memset(&theAddress, 0, sizeof(theAddress));
  theAddress.sin_family = AF_INET;
  theAddress.sin_addr.s_addr = theConfig.mListenAddress;
  theAddress.sin_port = htons(theConfig.mPortNumber);
  if (bind(theSocket, reinterpret_cast<sockaddr*>(&theAddress), sizeof(theAddress)) != 0) {
    ILibLogWarning("CARROWEN: web server port %u is taken (errno %d), using a free one\n",
                   (unsigned)theConfig.mPortNumber, errno);
    theAddress.sin_port = 0;
    if (bind(theSocket, reinterpret_cast<sockaddr*>(&theAddress), sizeof(theAddress)) != 0) {
      ILibLogError("CARROWEN: cannot bind the web server socket (errno %d)\n", errno);
      close(theSocket);
      return nullptr;
    }
  }
  socklen_t theLength = sizeof(theAddress);
  // A full backlog drops new connections' SYNs; connections waiting for a session wait here.
  if (listen(theSocket, SOMAXCONN) != 0 ||
      getsockname(theSocket, reinterpret_cast<sockaddr*>(&theAddress), &theLength) != 0 || theSocket >= FD_SETSIZE) {
    ILibLogError("CARROWEN: cannot listen on the web server socket (errno %d)\n", errno);
    close(theSocket);
    return nullptr;
  }
  // The sessions' sockets are watched through this one descriptor, in the select set with the listening one.
  const int theEpoll = epoll_create1(EPOLL_CLOEXEC);
  if (theEpoll < 0 || theEpoll >= FD_SETSIZE) {
    ILibLogError("CARROWEN: cannot watch the web server's connections (errno %d)\n", errno);
    if (theEpoll >= 0)
      close(theEpoll);
    close(theSocket);
    return nullptr;
  }

  ILibWebServer* theServer = new ILibWebServer();
  theServer->mHooks = ILibChain();
  theServer->mHooks.mPreSelect = sServerPreSelect;
  theServer->mHooks.mPostSelect = sServerPostSelect;
  theServer->mHooks.mDestroy = sServerDestroy;
  theServer->mHooks.mFree = sServerFree;
  theServer->mListenSocket = theSocket;
  theServer->mEpoll = theEpoll;
  theServer->mPort = ntohs(theAddress.sin_port);
  theServer->mSessionSink = aSessionSink;
  theServer->mUser = aUser;
  theServer->mShared = std::make_shared<ServerShared>();
  ServerShared& theShared = *theServer->mShared;
  theShared.mUserAgent = theConfig.mUserAgent != nullptr ? theConfig.mUserAgent : "";
  theShared.mHook = theConfig.mUPnPHook;
  theShared.mPresentationModule = theConfig.mPresentationModule;
  theShared.mPresentationCallback = theConfig.mPresentationCallback;
  if (theConfig.mMaxSessions != 0)
    theShared.mMaxSessions = theConfig.mMaxSessions;
  if (theConfig.mIdleTimeoutSeconds != 0)
    theShared.mIdleTimeoutMs = (uint64_t)theConfig.mIdleTimeoutSeconds * 1000u;
  if (theConfig.mRequestTimeoutSeconds != 0)
    theShared.mRequestTimeoutMs = (uint64_t)theConfig.mRequestTimeoutSeconds * 1000u;
  if (theConfig.mMaxHeaderSize != 0)
    theShared.mMaxHeaderSize = theConfig.mMaxHeaderSize;
  if (theConfig.mMaxBodyBuffer != 0)
    theShared.mMaxBodyBuffer = theConfig.mMaxBodyBuffer;
  theShared.mMaxMediaAnswers = sMediaAnswersAllowed(theShared.mMaxSessions);
  struct rlimit theLimit;
  theServer->mfAboveSelectSet = getrlimit(RLIMIT_NOFILE, &theLimit) == 0 && theLimit.rlim_cur > (rlim_t)FD_SETSIZE;
  // Session life-time callbacks run on a timer queue of our own; entries dropped at the end only
  // release their session reference.
  theServer->mTimers = ILibCreateLifeTime(aChain);
  ILibAddToChain(aChain, theServer);
  return theServer;
}

unsigned short ILibWebServer_GetPortNumber(ILibWebServer* aServer) { return aServer != nullptr ? aServer->mPort : 0; }

void ILibWebServer_SetTag(ILibWebServer* aServer, void* aTag)
{
  if (aServer != nullptr)
    aServer->mShared->mTag = aTag;
}

void* ILibWebServer_GetTag(ILibWebServer* aServer) { return aServer != nullptr ? aServer->mShared->mTag.load() : nullptr; }

int ILibWebServer_GetSessionCount(ILibWebServer* aServer) { return aServer != nullptr ? aServer->mSessionCount.load() : 0; }

static std::string sDirectoryName(const char* aName, int aNameLength)
{
  std::string theName(aName, (size_t)(aNameLength < 0 ? (int)strlen(aName) : aNameLength));
  while (!theName.empty() && theName[0] == '/')
    theName.erase(0, 1);
  while (!theName.empty() && theName.back() == '/')
    theName.pop_back();
  return theName;
}

int ILibWebServer_RegisterVirtualDirectory(ILibWebServer* aServer, const char* aName, int aNameLength,
                                           ILibWebServer_VirtualDirectory aCallback, void* aUser1, void* aUser2)
{
  if (aServer == nullptr || aName == nullptr || aCallback == nullptr)
    return 1;
  std::string theName = sDirectoryName(aName, aNameLength);
  if (theName.empty())
    return 1;
  std::lock_guard<std::mutex> theLock(aServer->mShared->mDirectoryMutex);
  for (const VirtualDirectoryEntry& theEntry : aServer->mShared->mDirectories)
    if (theEntry.mName == theName)
      return 1;
  aServer->mShared->mDirectories.push_back(VirtualDirectoryEntry{theName, aCallback, aUser1, aUser2});
  return 0;
}

void ILibWebServer_SetHostCheck(ILibWebServer* aServer, ILibWebServer_HostCheck aCheck, void* aUser)
{
  if (aServer == nullptr)
    return;
  aServer->mHostCheck = aCheck;
  aServer->mHostCheckUser = aUser;
}

int ILibWebServer_UnRegisterVirtualDirectory(ILibWebServer* aServer, const char* aName, int aNameLength)
{
  if (aServer == nullptr || aName == nullptr)
    return 1;
  std::string theName = sDirectoryName(aName, aNameLength);
  std::lock_guard<std::mutex> theLock(aServer->mShared->mDirectoryMutex);
  auto& theDirectories = aServer->mShared->mDirectories;
  auto theIt = std::find_if(theDirectories.begin(), theDirectories.end(),
                            [&](const VirtualDirectoryEntry& anEntry) { return anEntry.mName == theName; });
  if (theIt == theDirectories.end())
    return 1;
  theDirectories.erase(theIt);
  return 0;
}

int ILibWebServerSession_TakeMediaPlace(ILibWebServer_Session* aSession)
{
  if (aSession == nullptr)
    return -1;
  ILibWebServer* theServer = nullptr;
  {
    Lock theLock(aSession->mLock);
    if (aSession->mfMediaPlace)
      return 0;
    theServer = aSession->mServer;
    if (theServer == nullptr || !aSession->mfOpen || aSession->mfFailed)
      return -1;
  }
  const uint64_t theNow = ILibChain_GetTime(theServer->mHooks.mBaseChain);
  ILibWebServer_Session* theStalled = nullptr;
  if (theServer->mMediaAnswers >= theServer->mShared->mMaxMediaAnswers) {
    // The answer whose client has read nothing for longest gives way, once it has for a while: its player,
    // when it comes back, asks again from where it was, as players do.
    uint64_t theSince = UINT64_MAX;
    for (ILibWebServer_Session* theOther : theServer->mSessions) {
      Lock theLock(theOther->mLock);
      if (theOther->mfMediaPlace && theOther->mfOpen && !theOther->mfFailed && !theOther->mQueue.empty() &&
          theOther->mLastSent < theSince) {
        theStalled = theOther;
        theSince = theOther->mLastSent;
      }
    }
    if (theStalled == nullptr || theNow < theSince + kStalledMs) {
      // Refused at once rather than left to wait: the client hears when one may be free.
      const uint64_t theWaitMs = theStalled != nullptr ? theSince + kStalledMs - theNow : kStalledMs;
      const std::string theSeconds = std::to_string((theWaitMs + 999) / 1000);
      sCountRepeated(theServer, Repeated::MediaRefused, theNow);
      Lock theLock(aSession->mLock);
      packetheader* theHeader = ILibHTTP_CreateResponsePacketHeader(aSession, 503, "Service Unavailable", 0, 1);
      ILibAddHeader(theHeader, "Retry-After", 11, theSeconds.c_str(), (int)theSeconds.size());
      aSession->mfCloseAfterResponse = true;
      ILibWebServer_StreamHeader(aSession, theHeader, 1);
      return -1;
    }
    sCountRepeated(theServer, Repeated::MediaGaveWay, theNow);
    {
      Lock theLock(theStalled->mLock);
      theStalled->mfMediaPlace = false;
    }
    ILibWebServerSession_Close(theStalled);
    --theServer->mMediaAnswers;
  }
  Lock theLock(aSession->mLock);
  aSession->mfMediaPlace = true;
  ++theServer->mMediaAnswers;
  return 0;
}

size_t ILibWebServer_GetMaxMediaAnswers(ILibWebServer* aServer)
{
  return aServer != nullptr ? aServer->mShared->mMaxMediaAnswers : 0;
}
