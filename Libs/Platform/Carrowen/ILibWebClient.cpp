/*
 * Sends ready-made HTTP requests over non-blocking TCP sockets and reports each result to the
 * request's sink. ILibWebClient_PipelineRequest queues a request in mWaiting and wakes the chain;
 * sPreSelect moves it to mActive once its destination is free, and sPostSelect connects, sends and
 * reads until sExamine sees a complete answer or a failure. An accepted request ends in sFinish,
 * which calls the sink and frees everything. Each request has a connection of its own, and one
 * address and port serves one request at a time, in queue order. mMutex covers mWaiting; mActive
 * needs no lock because the chain's hooks alone touch it.
 */
#include "ILibWebClient.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "ILibLog.h"
#include "ILibString.h"

// One request from queueing to sFinish, which deletes it. It owns mPacket, mSocket and mHeader,
// and its address is the token the caller receives, so the token must not be dereferenced after
// the sink has returned.
struct ILibWebClient_Request {
  struct sockaddr_in mDestination;
  char* mPacket;
  size_t mLength;
  size_t mSent = 0;
  ILibWebClient_RequestInfo mInfo;
  int mSocket = -1;
  bool mfConnected = false;
  // Chain time in milliseconds. It is pushed forward by mTimeOutMs whenever bytes are sent or
  // received, so it limits silence, not the total duration.
  uint64_t mDeadline = 0;
  uint64_t mTimeOutMs = 30000;
  std::string mInput;
  packetheader* mHeader = nullptr;
  // Offset in mInput of the first byte after the header block. For "HTTP/1.1 200 OK" and an empty
  // line, the blank-line search hits at 15 and the body starts at 19.
  size_t mBodyStart = 0;
};

namespace {
enum class Outcome { Pending, Response, Failed };
}

struct ILibWebClient {
  // Kept as the first member, so the client pointer given to ILibAddToChain is also the address of
  // its hooks.
  ILibChain mHooks;
  std::mutex mMutex;  // guards mWaiting (filled from any thread)
  std::deque<ILibWebClient_Request*> mWaiting;
  std::vector<ILibWebClient_Request*> mActive;  // chain thread only
  // Counts waiting and active requests together. It is atomic because requests are added outside
  // the chain thread.
  std::atomic<int> mPending{0};
  size_t mMaxResponseSize = 1u << 20;
};

namespace {

bool sSameDestination(const ILibWebClient_Request* a, const ILibWebClient_Request* b)
{
  return a->mDestination.sin_addr.s_addr == b->mDestination.sin_addr.s_addr &&
         a->mDestination.sin_port == b->mDestination.sin_port;
}

// The caller must already have taken the request out of mWaiting or mActive, as it is deleted
// here. The sink tells the outcomes apart by its arguments: a header means a response, no header
// with 0 a failure or timeout, no header with 1 that the client was shut down.
void sFinish(ILibWebClient* aClient, ILibWebClient_Request* aRequest, bool afResponse, bool afInterrupted)
{
  if (aRequest->mSocket >= 0)
    close(aRequest->mSocket);
  aRequest->mSocket = -1;
  packetheader* theHeader = afResponse ? aRequest->mHeader : nullptr;
  std::vector<char> theBody;
  if (afResponse && aRequest->mInput.size() > aRequest->mBodyStart)
    theBody.assign(aRequest->mInput.begin() + (long)aRequest->mBodyStart, aRequest->mInput.end());
  // The extra zero makes the body NUL-terminated and keeps data() valid for an empty body. It is
  // left out of the length passed to the sink.
  theBody.push_back(0);
  int theBegin = 0;
  int thePause = 0;
  if (aRequest->mInfo.mSink != nullptr)
    aRequest->mInfo.mSink(aRequest, afInterrupted ? 1 : 0, theHeader, theBody.data(), &theBegin,
                          (int)theBody.size() - 1, 1, aRequest->mInfo.mUser1, aRequest->mInfo.mUser2, &thePause);
  // Header and body live just for the duration of the sink call, so a sink that needs them later
  // has to copy them.
  ILibDestructPacket(aRequest->mHeader);
  free(aRequest->mPacket);
  delete aRequest;
  // Lowered after the sink has run, so a count taken inside the sink still includes this request.
  --aClient->mPending;
}

// Decodes a chunked body in place of mInput[mBodyStart..]; returns 1 complete, 0 more needed, -1 broken.
int sDechunk(ILibWebClient_Request* aRequest, std::string* aBody)
{
  size_t p = aRequest->mBodyStart;
  const std::string& theInput = aRequest->mInput;
  aBody->clear();
  for (;;) {
    size_t theLineEnd = theInput.find("\r\n", p);
    if (theLineEnd == std::string::npos)
      return 0;
    uint64_t theSize = 0;
    size_t theDigits = 0;
    while (p + theDigits < theLineEnd && isxdigit((unsigned char)theInput[p + theDigits])) {
      // At most 15 hex digits keep theSize below 2^60, so neither the multiplication nor p +
      // theSize + 2 below can wrap.
      if (theDigits >= 15)
        return -1;
      char c = theInput[p + theDigits];
      theSize = theSize * 16u + (uint64_t)(isdigit((unsigned char)c) ? c - '0' : tolower(c) - 'a' + 10);
      ++theDigits;
    }
    if (theDigits == 0)
      return -1;
    // Moves past the whole size line, so anything after the digits, such as a chunk extension, is
    // skipped.
    p = theLineEnd + 2;
    if (theSize == 0)
      return theInput.find("\r\n", p) != std::string::npos ? 1 : 0;  // trailer ends with an empty line
    // The 2 stands for the CRLF that follows the chunk's data; the chunk is taken once that has
    // arrived as well.
    if (theInput.size() < p + theSize + 2)
      return 0;
    aBody->append(theInput, p, (size_t)theSize);
    p += (size_t)theSize + 2;
  }
}

// Looks at what arrived: Pending, Response (complete) or Failed.
Outcome sExamine(ILibWebClient* aClient, ILibWebClient_Request* aRequest, bool afEnded)
{
  if (aRequest->mHeader == nullptr) {
    size_t theEnd = aRequest->mInput.find("\r\n\r\n");
    if (theEnd == std::string::npos)
      return afEnded ? Outcome::Failed : Outcome::Pending;
    aRequest->mHeader = ILibParsePacketHeader(aRequest->mInput.data(), 0, (int)theEnd + 4);
    // A packet parsed from a request line has StatusCode -1, so a peer that sends a request
    // instead of a status line is refused.
    if (aRequest->mHeader == nullptr || aRequest->mHeader->StatusCode < 0)
      return Outcome::Failed;
    aRequest->mBodyStart = theEnd + 4;
    if (aRequest->mHeader->StatusCode == 100) {
      // Interim answer: forget it and wait for the real one.
      aRequest->mInput.erase(0, theEnd + 4);
      ILibDestructPacket(aRequest->mHeader);
      aRequest->mHeader = nullptr;
      return sExamine(aClient, aRequest, afEnded);
    }
  }
  size_t theHave = aRequest->mInput.size() - aRequest->mBodyStart;
  int theLengthLength = 0;
  char* theLength = ILibRequestGetHeaderEx(aRequest->mHeader, "Content-Length", 14, &theLengthLength);
  char* theTE = ILibRequestGetHeader(aRequest->mHeader, "Transfer-Encoding");
  int theCode = aRequest->mHeader->StatusCode;
  if (theCode == 204 || theCode == 304 || (theCode >= 100 && theCode < 200))
    return Outcome::Response;
  // Tested before Content-Length, so chunked coding wins when a response carries both.
  if (theTE != nullptr && strcasecmp(theTE, "chunked") == 0) {
    std::string theBody;
    int theResult = sDechunk(aRequest, &theBody);
    if (theResult < 0)
      return Outcome::Failed;
    if (theResult == 0)
      return afEnded ? Outcome::Failed : Outcome::Pending;
    // Replaces the chunked text with the decoded body, so sFinish can take everything from
    // mBodyStart on in either case.
    aRequest->mInput.replace(aRequest->mBodyStart, std::string::npos, theBody);
    return Outcome::Response;
  }
  if (theLength != nullptr) {
    uint64_t theWanted = 0;
    // An oversized announcement fails at once instead of after the data has been read.
    if (ILibGetULongLong(theLength, theLengthLength, &theWanted) != 0 || theWanted > aClient->mMaxResponseSize)
      return Outcome::Failed;
    if (theHave >= theWanted) {
      // Drops bytes beyond the announced length: with 12 received and 10 wanted, the last 2 are
      // cut. The connection is not reused, so they belong to no later answer.
      aRequest->mInput.resize(aRequest->mBodyStart + (size_t)theWanted);
      return Outcome::Response;
    }
    return afEnded ? Outcome::Failed : Outcome::Pending;
  }
  // No length: the body ends with the connection.
  return afEnded ? Outcome::Response : Outcome::Pending;
}

// Returns true when the connection is made or under way. On false the socket may still be open;
// sFinish closes it.
bool sStart(ILibWebClient_Request* aRequest, uint64_t aNow)
{
  aRequest->mDeadline = aNow + aRequest->mTimeOutMs;
  if (aRequest->mInfo.mTLSContext != nullptr) {
    ILibLogError("CARROWEN: TLS requests are not supported\n");
    return false;
  }
  aRequest->mSocket = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  // An fd_set has room for descriptors below FD_SETSIZE; a higher one would make the later set
  // operations write outside it.
  if (aRequest->mSocket < 0 || aRequest->mSocket >= FD_SETSIZE)
    return false;
  if (connect(aRequest->mSocket, reinterpret_cast<const sockaddr*>(&aRequest->mDestination),
              sizeof(aRequest->mDestination)) == 0) {
    aRequest->mfConnected = true;
    return true;
  }
  // A non-blocking connect normally reports EINPROGRESS. The socket turns writable when the
  // attempt ends, and sPostSelect then reads the result.
  return errno == EINPROGRESS;
}

// Runs before each select: starts what can start, ends what has expired, and registers each
// remaining socket for the one direction it waits on.
void sPreSelect(void* aModule, fd_set* aRead, fd_set* aWrite, fd_set*, struct timeval* aBlockTime)
{
  ILibWebClient* theClient = static_cast<ILibWebClient*>(aModule);
  uint64_t theNow = ILibChain_GetTime(theClient->mHooks.mBaseChain);
  // Start waiting requests whose destination is free.
  std::vector<ILibWebClient_Request*> theFailed;
  {
    std::lock_guard<std::mutex> theLock(theClient->mMutex);
    for (auto theIt = theClient->mWaiting.begin(); theIt != theClient->mWaiting.end();) {
      ILibWebClient_Request* theRequest = *theIt;
      bool theBusy = std::any_of(theClient->mActive.begin(), theClient->mActive.end(),
                                 [&](ILibWebClient_Request* anActive) { return sSameDestination(anActive, theRequest); });
      // An earlier waiting request to the same place goes first.
      bool theBehind = std::any_of(theClient->mWaiting.begin(), theIt, [&](ILibWebClient_Request* anEarlier) {
        return sSameDestination(anEarlier, theRequest);
      });
      if (theBusy || theBehind) {
        ++theIt;
        continue;
      }
      theIt = theClient->mWaiting.erase(theIt);
      if (sStart(theRequest, theNow))
        theClient->mActive.push_back(theRequest);
      else
        theFailed.push_back(theRequest);
    }
  }
  // Done after the lock is released, because a sink may queue a new request and
  // ILibWebClient_PipelineRequest takes the same mutex, which is not recursive.
  for (ILibWebClient_Request* theRequest : theFailed)
    sFinish(theClient, theRequest, false, false);
  if (!theFailed.empty())
    ILibChain_LowerBlockTime(aBlockTime, 0);  // later requests to the same place may start now

  std::vector<ILibWebClient_Request*> theExpired;
  // Expired requests are gathered first and removed afterwards, since erasing from mActive inside
  // this loop would invalidate its iterator.
  for (ILibWebClient_Request* theRequest : theClient->mActive) {
    if (theNow >= theRequest->mDeadline) {
      theExpired.push_back(theRequest);
      continue;
    }
    // Makes select wake up by the nearest deadline even when no socket becomes ready.
    ILibChain_LowerBlockTime(aBlockTime, theRequest->mDeadline - theNow);
    // Reading begins once the whole packet has been sent; until then the socket is watched for
    // writing, which also signals the end of the connect.
    if (!theRequest->mfConnected || theRequest->mSent < theRequest->mLength)
      ILibFDSet_Add(aWrite, theRequest->mSocket);
    else
      ILibFDSet_Add(aRead, theRequest->mSocket);
  }
  for (ILibWebClient_Request* theRequest : theExpired) {
    ILibLogDebug("CARROWEN: request to port %u timed out\n", (unsigned)ntohs(theRequest->mDestination.sin_port));
    theClient->mActive.erase(std::find(theClient->mActive.begin(), theClient->mActive.end(), theRequest));
    sFinish(theClient, theRequest, false, false);
  }
  if (!theExpired.empty())
    ILibChain_LowerBlockTime(aBlockTime, 0);
}

void sPostSelect(void* aModule, int aResult, fd_set* aRead, fd_set* aWrite, fd_set*)
{
  ILibWebClient* theClient = static_cast<ILibWebClient*>(aModule);
  // On a timeout or an error of select the sets say nothing usable.
  if (aResult <= 0)
    return;
  uint64_t theNow = ILibChain_GetTime(theClient->mHooks.mBaseChain);
  // Works on a copy because finished requests are erased from mActive during the loop. Each pass
  // deletes no request but its own, so the remaining pointers stay valid.
  std::vector<ILibWebClient_Request*> theActive = theClient->mActive;
  for (ILibWebClient_Request* theRequest : theActive) {
    Outcome theOutcome = Outcome::Pending;
    if (ILibFDSet_IsSet(aWrite, theRequest->mSocket)) {
      if (!theRequest->mfConnected) {
        int theError = 0;
        socklen_t theLength = sizeof(theError);
        // Being writable does not mean the connect succeeded; SO_ERROR holds its real result, with
        // 0 for success.
        getsockopt(theRequest->mSocket, SOL_SOCKET, SO_ERROR, &theError, &theLength);
        if (theError != 0)
          theOutcome = Outcome::Failed;
        else
          theRequest->mfConnected = true;
      }
      if (theOutcome == Outcome::Pending && theRequest->mfConnected) {
        // MSG_NOSIGNAL turns a connection closed by the peer into an error return instead of a
        // SIGPIPE that could end the process. A partial send is normal: mSent advances and the
        // rest goes out on a later pass.
        ssize_t theSent = send(theRequest->mSocket, theRequest->mPacket + theRequest->mSent,
                               theRequest->mLength - theRequest->mSent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (theSent > 0) {
          theRequest->mSent += (size_t)theSent;
          theRequest->mDeadline = theNow + theRequest->mTimeOutMs;
        } else if (theSent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          theOutcome = Outcome::Failed;
        }
      }
    }
    if (theOutcome == Outcome::Pending && ILibFDSet_IsSet(aRead, theRequest->mSocket)) {
      char theBuffer[16384];
      ssize_t theCount = recv(theRequest->mSocket, theBuffer, sizeof(theBuffer), MSG_DONTWAIT);
      if (theCount > 0) {
        theRequest->mInput.append(theBuffer, (size_t)theCount);
        theRequest->mDeadline = theNow + theRequest->mTimeOutMs;
        // The limit applies to headers, chunk framing and body together, hence the 65536 bytes on
        // top. With the default of 1048576, input beyond 1114112 bytes fails the request.
        theOutcome = theRequest->mInput.size() > theClient->mMaxResponseSize + 65536
                         ? Outcome::Failed
                         : sExamine(theClient, theRequest, false);
      } else if (theCount == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        theOutcome = sExamine(theClient, theRequest, true);
        if (theOutcome == Outcome::Pending)
          theOutcome = Outcome::Failed;
      }
    }
    if (theOutcome != Outcome::Pending) {
      theClient->mActive.erase(std::find(theClient->mActive.begin(), theClient->mActive.end(), theRequest));
      sFinish(theClient, theRequest, theOutcome == Outcome::Response, false);
      ILibForceUnBlockChain(theClient->mHooks.mBaseChain);  // the next request to that place may go
    }
  }
}

// Ends all requests as interrupted, the active ones first. Both lists are emptied before the first
// sink runs, and the lock is not held during the calls, so a sink can take the mutex again.
void sDestroy(void* aModule)
{
  ILibWebClient* theClient = static_cast<ILibWebClient*>(aModule);
  std::deque<ILibWebClient_Request*> theWaiting;
  {
    std::lock_guard<std::mutex> theLock(theClient->mMutex);
    theWaiting.swap(theClient->mWaiting);
  }
  std::vector<ILibWebClient_Request*> theActive;
  theActive.swap(theClient->mActive);
  for (ILibWebClient_Request* theRequest : theActive)
    sFinish(theClient, theRequest, false, true);
  for (ILibWebClient_Request* theRequest : theWaiting)
    sFinish(theClient, theRequest, false, true);
}

// Releases the client alone. The lists hold raw pointers that its destructor does not follow, so
// sDestroy must have run before.
void sFree(void* aModule) { delete static_cast<ILibWebClient*>(aModule); }

}  // namespace

ILibWebClient* ILibCreateWebClient(ILibBaseChain* aChain, const struct ILibWebClientConfig* aConfig)
{
  ILibWebClient* theClient = new ILibWebClient();
  theClient->mHooks = ILibChain();
  theClient->mHooks.mPreSelect = sPreSelect;
  theClient->mHooks.mPostSelect = sPostSelect;
  theClient->mHooks.mDestroy = sDestroy;
  theClient->mHooks.mFree = sFree;
  // A limit of 0, or no configuration at all, keeps the default of 1 MiB.
  if (aConfig != nullptr && aConfig->mMaxResponseSize != 0)
    theClient->mMaxResponseSize = aConfig->mMaxResponseSize;
  ILibAddToChain(aChain, theClient);
  return theClient;
}

// Takes over aPacket whether or not it accepts the request, so the packet must come from malloc
// and the caller must not touch it afterwards. The destination and the info structure are copied;
// what the info's pointers refer to has to stay valid until the sink has been called. A null
// return means that the sink will not be called.
ILibWebClient_RequestToken* ILibWebClient_PipelineRequest(ILibWebClient* aClient, const struct sockaddr_in* aDestination,
                                                          char* aPacket, int aLength,
                                                          const struct ILibWebClient_RequestInfo* anInfo)
{
  if (aClient == nullptr || aDestination == nullptr || anInfo == nullptr || aPacket == nullptr || aLength <= 0) {
    // Nothing to answer through: only the packet is ours to free.
    free(aPacket);
    return nullptr;
  }
  ILibWebClient_Request* theRequest = new ILibWebClient_Request();
  theRequest->mDestination = *aDestination;
  theRequest->mPacket = aPacket;
  theRequest->mLength = (size_t)aLength;
  theRequest->mInfo = *anInfo;
  // Zero seconds selects 30, that is 30000 ms. The value covers sending and receiving too, not
  // just the connect.
  theRequest->mTimeOutMs = (uint64_t)(anInfo->mConnectTimeoutSeconds != 0 ? anInfo->mConnectTimeoutSeconds : 30) * 1000u;
  // Raised before the request is queued; otherwise the chain thread could finish it first and the
  // count would briefly be too low.
  ++aClient->mPending;
  // Queued also while the chain ends: our destroy hook then reports it as interrupted.
  {
    std::lock_guard<std::mutex> theLock(aClient->mMutex);
    aClient->mWaiting.push_back(theRequest);
  }
  // Wakes a chain that may be blocked in select, so the request does not wait for an unrelated
  // event or timeout.
  ILibForceUnBlockChain(aClient->mHooks.mBaseChain);
  return theRequest;
}

int ILibWebClient_GetPendingCount(ILibWebClient* aClient) { return aClient != nullptr ? aClient->mPending.load() : 0; }
