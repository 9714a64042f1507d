// The web server under many connections, seen from plain sockets (one thread, epoll). Run by hand inside
// tests/tools/netns-run; bench/connections/run.sh drives it against the server program.
//
//   load     N keep-alive connections, each sending Browse after Browse (10 children of "All Media") for a
//            while; prints answers per second, socket errors by kind and answers with an error status.
//   lockout  one address holds N connections, idle or with a request header never finished; then a client
//            at a second address asks for one Browse, on a new connection after each refusal, and the time
//            until it is answered is printed with how many of the held connections the server closed.
//
// Exit status: 0 when the run was measured (also when the probe was never answered), 1 when it could not
// run, 2 on bad arguments.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace {

const char kControl[] = "/yr/MediaServer_ContentDirectory/control";
const char kContentDirectory[] = "urn:schemas-upnp-org:service:ContentDirectory:1";
const char kAllMedia[] = "tmr/C/BI2";
const int64_t kSecondNs = 1000000000;
const int64_t kConnectLimitNs = 10 * kSecondNs;  // a connection not made by then failed
const int64_t kAnswerLimitNs = 10 * kSecondNs;   // a request not answered by then timed out
const int64_t kSweepNs = 100000000;              // how often the time limits are looked at
const size_t kMaxHeader = 65536;                 // status line and fields of one answer
const size_t kMaxLine = 4096;                    // one chunk-size or trailer line
const size_t kMaxStarts = 1000;                  // distinct StartingIndex values prepared
const int kSpareFiles = 32;                      // descriptors beyond the connections (epoll, stdio)

int64_t sNow()
{
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double sSeconds(int64_t aNs) { return (double)aNs / (double)kSecondNs; }

// ---- Command line: one table of options for both commands.

struct OptionRow {
  const char* mCommand;
  const char* mName;
  const char* mValue;
  const char* mDefault;  // nullptr: required
  const char* mMeaning;
};

constexpr OptionRow kOptions[] = {
    {"load", "host", "ADDRESS", nullptr, "the server's IPv4 address"},
    {"load", "port", "PORT", nullptr, "its web server's port"},
    {"load", "connections", "N", nullptr, "keep-alive connections"},
    {"load", "seconds", "S", "8", "how long they send"},
    {"load", "bind", "ADDRESS", "", "the local address to connect from (none: the system's choice)"},
    {"load", "children", "N", "100", "children of All Media: StartingIndex runs over 0..N-10 in steps of 10"},
    {"lockout", "host", "ADDRESS", nullptr, "the server's IPv4 address"},
    {"lockout", "port", "PORT", nullptr, "its web server's port"},
    {"lockout", "hold-from", "ADDRESS", nullptr, "the local address of the held connections"},
    {"lockout", "probe-from", "ADDRESS", nullptr, "the local address of the client that waits to be served"},
    {"lockout", "count", "N", nullptr, "held connections"},
    {"lockout", "mode", "idle|half", nullptr, "idle: nothing sent; half: a request line and fields, never the end"},
    {"lockout", "limit", "S", "60", "how long the client at the second address tries"},
    {"lockout", "retry-pause", "MS", "100", "its pause before a new connection after a refusal"},
};

void sUsage()
{
  fprintf(stderr, "usage: ConnectionBench load|lockout --option value ...\n");
  const char* theCommand = "";
  for (const OptionRow& theRow : kOptions) {
    if (strcmp(theCommand, theRow.mCommand) != 0) {
      theCommand = theRow.mCommand;
      fprintf(stderr, "%s:\n", theCommand);
    }
    std::string theLeft = std::string("  --") + theRow.mName + " " + theRow.mValue;
    fprintf(stderr, "%-28s %s", theLeft.c_str(), theRow.mMeaning);
    if (theRow.mDefault != nullptr && theRow.mDefault[0] != '\0')
      fprintf(stderr, " (default %s)", theRow.mDefault);
    fprintf(stderr, "\n");
  }
}

class Options {
public:
  // False (after a message) on an unknown, repeated or missing option.
  bool Parse(const char* aCommand, int argc, char** argv)
  {
    for (int i = 0; i < argc; i += 2) {
      const OptionRow* theRow = nullptr;
      if (strncmp(argv[i], "--", 2) == 0)
        for (const OptionRow& theCandidate : kOptions)
          if (strcmp(theCandidate.mCommand, aCommand) == 0 && strcmp(theCandidate.mName, argv[i] + 2) == 0)
            theRow = &theCandidate;
      if (theRow == nullptr || i + 1 >= argc || mValues.count(theRow->mName) != 0) {
        fprintf(stderr, "ConnectionBench %s: %s %s\n", aCommand,
                theRow == nullptr ? "unknown option" : (i + 1 >= argc ? "no value for" : "repeated option"),
                argv[i]);
        return false;
      }
      mValues[theRow->mName] = argv[i + 1];
    }
    for (const OptionRow& theRow : kOptions) {
      if (strcmp(theRow.mCommand, aCommand) != 0 || mValues.count(theRow.mName) != 0)
        continue;
      if (theRow.mDefault == nullptr) {
        fprintf(stderr, "ConnectionBench %s: --%s is required\n", aCommand, theRow.mName);
        return false;
      }
      mValues[theRow.mName] = theRow.mDefault;
    }
    return true;
  }

  const std::string& Text(const char* aName) { return mValues[aName]; }

  // A number in [aLow, aHigh]; false (after a message) otherwise.
  bool Number(const char* aName, double aLow, double aHigh, double& aValue)
  {
    const std::string& theText = mValues[aName];
    char* theEnd = nullptr;
    errno = 0;
    aValue = strtod(theText.c_str(), &theEnd);
    if (theText.empty() || errno != 0 || *theEnd != '\0' || !(aValue >= aLow && aValue <= aHigh)) {
      fprintf(stderr, "ConnectionBench: --%s %s: not a number from %g to %g\n", aName, theText.c_str(), aLow, aHigh);
      return false;
    }
    return true;
  }

  bool Address(const char* aName, in_addr& anAddress)
  {
    const std::string& theText = mValues[aName];
    if (inet_pton(AF_INET, theText.c_str(), &anAddress) != 1) {
      fprintf(stderr, "ConnectionBench: --%s %s: not an IPv4 address\n", aName, theText.c_str());
      return false;
    }
    return true;
  }

private:
  std::map<std::string, std::string> mValues;
};

// ---- The answer, read as it comes.

// One HTTP answer: status line and fields, then the body framed by Content-Length, by chunks or by the
// end of the connection. Only what framing needs is kept, so a long body costs no memory.
class AnswerReader {
public:
  enum class Result { More, Done, Bad };

  void Reset()
  {
    mPart = Part::Header;
    mText.clear();
    mLeft = 0;
    mStatus = 0;
    mfClose = false;
    mfStarted = false;
  }

  // Takes the bytes that arrived; on Done, aUsed says how many of them belonged to the answer.
  Result Feed(const char* aData, size_t aSize, size_t& aUsed)
  {
    size_t i = 0;
    if (aSize > 0)
      mfStarted = true;
    while (i < aSize && mPart != Part::Done) {
      switch (mPart) {
      case Part::Header: {
        size_t theOld = mText.size();
        size_t theTake = std::min(aSize - i, kMaxHeader + 4 - theOld);
        mText.append(aData + i, theTake);
        size_t theEnd = mText.find("\r\n\r\n", theOld >= 3 ? theOld - 3 : 0);
        if (theEnd == std::string::npos) {
          if (mText.size() > kMaxHeader)
            return Result::Bad;
          i += theTake;
          break;
        }
        i += theEnd + 4 - theOld;
        mText.resize(theEnd + 2);
        if (!ParseHeader())
          return Result::Bad;
        mText.clear();
        break;
      }
      case Part::Body:
      case Part::ChunkData: {
        size_t theTake = (size_t)std::min<uint64_t>(mLeft, aSize - i);
        i += theTake;
        mLeft -= theTake;
        if (mLeft == 0)
          mPart = mPart == Part::Body ? Part::Done : Part::ChunkEnd;
        break;
      }
      case Part::UntilClose:
        i = aSize;
        break;
      case Part::ChunkSize:
      case Part::ChunkEnd:
      case Part::Trailer: {
        char c = aData[i++];
        if (c != '\n') {
          if (mText.size() >= kMaxLine)
            return Result::Bad;
          mText.push_back(c);
          break;
        }
        if (!mText.empty() && mText.back() == '\r')
          mText.pop_back();
        if (!LineDone())
          return Result::Bad;
        mText.clear();
        break;
      }
      case Part::Done:
        break;
      }
    }
    aUsed = i;
    return mPart == Part::Done ? Result::Done : Result::More;
  }

  // The peer closed the connection: Done only when the answer runs until the close.
  Result End()
  {
    if (mPart == Part::UntilClose)
      mPart = Part::Done;
    return mPart == Part::Done ? Result::Done : Result::Bad;
  }

  int Status() const { return mStatus; }
  bool Closes() const { return mfClose; }     // the server ends the connection after this answer
  bool Started() const { return mfStarted; }  // a byte of it arrived

private:
  enum class Part { Header, Body, UntilClose, ChunkSize, ChunkData, ChunkEnd, Trailer, Done };

  static bool sStartsWithNoCase(const std::string& aText, size_t aAt, const char* aPrefix)
  {
    size_t theLength = strlen(aPrefix);
    return aText.size() - aAt >= theLength && strncasecmp(aText.c_str() + aAt, aPrefix, theLength) == 0;
  }

  static bool sHasToken(std::string aList, const char* aToken)
  {
    for (char& c : aList)
      c = (char)tolower((unsigned char)c);
    size_t theAt = 0;
    while (theAt <= aList.size()) {
      size_t theEnd = aList.find(',', theAt);
      if (theEnd == std::string::npos)
        theEnd = aList.size();
      size_t a = aList.find_first_not_of(" \t", theAt);
      size_t b = aList.find_last_not_of(" \t", theEnd == 0 ? 0 : theEnd - 1);
      if (a != std::string::npos && b != std::string::npos && a < theEnd && b >= a &&
          aList.compare(a, b - a + 1, aToken) == 0)
        return true;
      theAt = theEnd + 1;
    }
    return false;
  }

  // mText holds the status line and the fields, each ended by CRLF.
  bool ParseHeader()
  {
    if (!sStartsWithNoCase(mText, 0, "HTTP/1.") || mText.size() < 12 || mText[8] != ' ')
      return false;
    bool theOld = mText[7] == '0';
    for (size_t i = 9; i < 12; ++i)
      if (mText[i] < '0' || mText[i] > '9')
        return false;
    mStatus = atoi(mText.substr(9, 3).c_str());
    bool theChunked = false;
    bool theKeepAlive = false;
    int64_t theLength = -1;
    size_t theAt = mText.find('\n') + 1;
    while (theAt < mText.size()) {
      size_t theEnd = mText.find('\n', theAt);
      if (theEnd == std::string::npos)
        return false;
      std::string theLine = mText.substr(theAt, theEnd - theAt);
      theAt = theEnd + 1;
      if (!theLine.empty() && theLine.back() == '\r')
        theLine.pop_back();
      size_t theColon = theLine.find(':');
      if (theColon == std::string::npos)
        return false;
      std::string theName = theLine.substr(0, theColon);
      std::string theValue = theLine.substr(theColon + 1);
      if (strcasecmp(theName.c_str(), "Content-Length") == 0) {
        size_t a = theValue.find_first_not_of(" \t");
        size_t b = theValue.find_last_not_of(" \t");
        if (a == std::string::npos || b - a + 1 > 18 ||
            theValue.find_first_not_of("0123456789", a) <= b)
          return false;
        int64_t theValueNumber = strtoll(theValue.c_str() + a, nullptr, 10);
        if (theLength >= 0 && theLength != theValueNumber)
          return false;
        theLength = theValueNumber;
      } else if (strcasecmp(theName.c_str(), "Transfer-Encoding") == 0) {
        theChunked = sHasToken(theValue, "chunked");
      } else if (strcasecmp(theName.c_str(), "Connection") == 0) {
        mfClose = mfClose || sHasToken(theValue, "close");
        theKeepAlive = theKeepAlive || sHasToken(theValue, "keep-alive");
      }
    }
    if (theOld && !theKeepAlive)
      mfClose = true;
    if (mStatus >= 100 && mStatus < 200) {
      mPart = Part::Header;  // an interim answer: the real one follows
      mfClose = false;
    } else if (mStatus == 204 || mStatus == 304) {
      mPart = Part::Done;
    } else if (theChunked) {
      mPart = Part::ChunkSize;
    } else if (theLength >= 0) {
      mLeft = (uint64_t)theLength;
      mPart = theLength == 0 ? Part::Done : Part::Body;
    } else {
      mPart = Part::UntilClose;
      mfClose = true;
    }
    return true;
  }

  // A line of the chunked framing is complete in mText (without its line end).
  bool LineDone()
  {
    if (mPart == Part::ChunkEnd) {
      mPart = Part::ChunkSize;
      return mText.empty();
    }
    if (mPart == Part::Trailer) {
      if (mText.empty())
        mPart = Part::Done;
      return true;
    }
    size_t theDigits = mText.find_first_not_of("0123456789abcdefABCDEF");
    if (theDigits == 0 || (theDigits == std::string::npos ? mText.size() : theDigits) > 15)
      return false;
    if (theDigits != std::string::npos && mText[theDigits] != ';' && mText[theDigits] != ' ' &&
        mText[theDigits] != '\t')
      return false;
    mLeft = strtoull(mText.c_str(), nullptr, 16);
    mPart = mLeft == 0 ? Part::Trailer : Part::ChunkData;
    return true;
  }

  Part mPart = Part::Header;
  std::string mText;  // the header, or the current framing line
  uint64_t mLeft = 0;
  int mStatus = 0;
  bool mfClose = false;
  bool mfStarted = false;
};

// ---- Sockets.

std::string sBrowseRequest(const std::string& aHost, int aPort, int64_t aStart)
{
  char theBody[1024];
  snprintf(theBody, sizeof(theBody),
           "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:Browse xmlns:u=\"%s\">"
           "<ObjectID>%s</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag><Filter>*</Filter>"
           "<StartingIndex>%lld</StartingIndex><RequestedCount>10</RequestedCount><SortCriteria></SortCriteria>"
           "</u:Browse></s:Body></s:Envelope>",
           kContentDirectory, kAllMedia, (long long)aStart);
  char theHead[1024];
  snprintf(theHead, sizeof(theHead),
           "POST %s HTTP/1.1\r\nHost: %s:%d\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"
           "SOAPACTION: \"%s#Browse\"\r\nUser-Agent: connection-bench\r\nContent-Length: %zu\r\n\r\n",
           kControl, aHost.c_str(), aPort, kContentDirectory, strlen(theBody));
  return std::string(theHead) + theBody;
}

// A non-blocking socket connecting from aFrom (when its address is not 0) to aTo; -1 with errno set when
// it failed at once.
int sConnect(const sockaddr_in& aFrom, const sockaddr_in& aTo)
{
  int theSocket = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (theSocket < 0)
    return -1;
  if (aFrom.sin_addr.s_addr != 0) {
    // The local port is chosen at connect, per destination, so many connections from one address fit.
    int theOne = 1;
    setsockopt(theSocket, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &theOne, sizeof(theOne));
    if (bind(theSocket, reinterpret_cast<const sockaddr*>(&aFrom), sizeof(aFrom)) != 0) {
      int theError = errno;
      close(theSocket);
      errno = theError;
      return -1;
    }
  }
  if (connect(theSocket, reinterpret_cast<const sockaddr*>(&aTo), sizeof(aTo)) != 0 && errno != EINPROGRESS) {
    int theError = errno;
    close(theSocket);
    errno = theError;
    return -1;
  }
  return theSocket;
}

int sSocketError(int aSocket)
{
  int theError = 0;
  socklen_t theLength = sizeof(theError);
  if (getsockopt(aSocket, SOL_SOCKET, SO_ERROR, &theError, &theLength) != 0)
    return errno;
  return theError;
}

bool sWatch(int anEpoll, int aSocket, uint32_t anEvents, uint64_t aKey, bool afAdd)
{
  epoll_event theEvent{};
  theEvent.events = anEvents;
  theEvent.data.u64 = aKey;
  return epoll_ctl(anEpoll, afAdd ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, aSocket, &theEvent) == 0;
}

// What a read of a socket found.
enum class ReadEnd { Again, Closed, Failed };

// Reads what has arrived into aReader; Done/Bad when the answer is complete or broken, else the way the
// reading stopped in anEnd (Again: wait for more).
AnswerReader::Result sReadAnswer(int aSocket, AnswerReader& aReader, ReadEnd& anEnd, bool& afExtra)
{
  static char sBuffer[65536];
  afExtra = false;
  for (int theRound = 0; theRound < 64; ++theRound) {
    ssize_t theCount = recv(aSocket, sBuffer, sizeof(sBuffer), MSG_DONTWAIT);
    if (theCount > 0) {
      size_t theUsed = 0;
      AnswerReader::Result theResult = aReader.Feed(sBuffer, (size_t)theCount, theUsed);
      if (theResult != AnswerReader::Result::More) {
        afExtra = theResult == AnswerReader::Result::Done && theUsed < (size_t)theCount;
        return theResult;
      }
      continue;
    }
    if (theCount == 0) {
      anEnd = ReadEnd::Closed;
      return aReader.End() == AnswerReader::Result::Done ? AnswerReader::Result::Done : AnswerReader::Result::More;
    }
    if (errno == EINTR)
      continue;
    anEnd = errno == EAGAIN || errno == EWOULDBLOCK ? ReadEnd::Again : ReadEnd::Failed;
    return AnswerReader::Result::More;
  }
  anEnd = ReadEnd::Again;  // more is waiting: the next round of events reads it
  return AnswerReader::Result::More;
}

bool sRaiseFileLimit(size_t aNeeded)
{
  rlimit theLimit{};
  if (getrlimit(RLIMIT_NOFILE, &theLimit) == 0) {
    theLimit.rlim_cur = theLimit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &theLimit);
    getrlimit(RLIMIT_NOFILE, &theLimit);
  }
  if (theLimit.rlim_cur != RLIM_INFINITY && theLimit.rlim_cur < aNeeded) {
    fprintf(stderr, "ConnectionBench: %zu descriptors needed, the limit is %llu\n", aNeeded,
            (unsigned long long)theLimit.rlim_cur);
    return false;
  }
  return true;
}

sockaddr_in sAddress(in_addr anAddress, int aPort)
{
  sockaddr_in theAddress{};
  theAddress.sin_family = AF_INET;
  theAddress.sin_addr = anAddress;
  theAddress.sin_port = htons((uint16_t)aPort);
  return theAddress;
}

// ---- load

struct LoadCounts {
  uint64_t mAnswers = 0;
  uint64_t mErrorStatuses = 0;
  uint64_t mConnect = 0;   // refused, reset or not made in time
  uint64_t mReset = 0;     // reset, closed or failed with a request outstanding
  uint64_t mTimeout = 0;   // no complete answer in time
  uint64_t mMalformed = 0; // an answer that could not be read, or bytes after it
  uint64_t mToldClose = 0; // reconnections after an answer that ended the connection
  uint64_t mClosedBetween = 0;  // a kept-alive connection closed before any byte of the next answer
};

class LoadRun {
public:
  LoadRun(const sockaddr_in& aFrom, const sockaddr_in& aTo, std::vector<std::string> aRequests)
      : mFrom(aFrom), mTo(aTo), mRequests(std::move(aRequests))
  {
  }

  bool Run(size_t aConnections, int64_t aDurationNs, double& aSeconds)
  {
    mEpoll = epoll_create1(EPOLL_CLOEXEC);
    if (mEpoll < 0) {
      perror("ConnectionBench: epoll_create1");
      return false;
    }
    mConnections.resize(aConnections);
    int64_t theStart = sNow();
    int64_t theEnd = theStart + aDurationNs;
    for (size_t i = 0; i < aConnections; ++i) {
      mConnections[i].mNext = i * 7;  // spread the first pages
      Open(i);
    }
    std::vector<epoll_event> theEvents(1024);
    int64_t theSweep = theStart + kSweepNs;
    for (int64_t theNow = sNow(); theNow < theEnd; theNow = sNow()) {
      int theWaitMs = (int)std::min<int64_t>(100, (theEnd - theNow + 999999) / 1000000);
      int theCount = epoll_wait(mEpoll, theEvents.data(), (int)theEvents.size(), theWaitMs);
      if (theCount < 0 && errno != EINTR) {
        perror("ConnectionBench: epoll_wait");
        return false;
      }
      for (int e = 0; e < theCount; ++e)
        Handle((size_t)theEvents[e].data.u64, theEvents[e].events);
      // Connections that could not even start are tried again on each round.
      std::vector<size_t> theRetry;
      theRetry.swap(mRetry);
      for (size_t i : theRetry)
        Open(i);
      theNow = sNow();
      if (theNow >= theSweep) {
        theSweep = theNow + kSweepNs;
        for (size_t i = 0; i < mConnections.size(); ++i) {
          Connection& c = mConnections[i];
          if (c.mSocket >= 0 && theNow >= c.mDeadline) {
            ++(c.mState == State::Connecting ? mCounts.mConnect : mCounts.mTimeout);
            Reopen(i);
          }
        }
      }
    }
    aSeconds = sSeconds(sNow() - theStart);
    for (Connection& c : mConnections)
      if (c.mSocket >= 0)
        close(c.mSocket);
    close(mEpoll);
    return true;
  }

  const LoadCounts& Counts() const { return mCounts; }

private:
  enum class State { Connecting, Sending, Waiting };

  struct Connection {
    int mSocket = -1;
    State mState = State::Connecting;
    size_t mRequest = 0;  // into mRequests
    size_t mSent = 0;
    int64_t mDeadline = 0;
    uint64_t mAnswers = 0;  // on this connection
    uint64_t mNext = 0;     // counts the requests of this slot, for the next StartingIndex
    AnswerReader mReader;
  };

  void Open(size_t i)
  {
    Connection& c = mConnections[i];
    c.mSocket = sConnect(mFrom, mTo);
    c.mState = State::Connecting;
    c.mAnswers = 0;
    c.mDeadline = sNow() + kConnectLimitNs;
    if (c.mSocket >= 0 && sWatch(mEpoll, c.mSocket, EPOLLIN | EPOLLOUT, i, true))
      return;
    if (c.mSocket >= 0)
      close(c.mSocket);
    c.mSocket = -1;
    ++mCounts.mConnect;
    mRetry.push_back(i);
  }

  void Reopen(size_t i)
  {
    close(mConnections[i].mSocket);  // leaves the epoll set with it
    mConnections[i].mSocket = -1;
    Open(i);
  }

  void StartRequest(size_t i)
  {
    Connection& c = mConnections[i];
    c.mState = State::Sending;
    c.mRequest = (size_t)(c.mNext++ % mRequests.size());
    c.mSent = 0;
    c.mReader.Reset();
    c.mDeadline = sNow() + kAnswerLimitNs;
    Send(i);
  }

  void Send(size_t i)
  {
    Connection& c = mConnections[i];
    const std::string& theRequest = mRequests[c.mRequest];
    while (c.mSent < theRequest.size()) {
      ssize_t theCount = send(c.mSocket, theRequest.data() + c.mSent, theRequest.size() - c.mSent,
                              MSG_NOSIGNAL | MSG_DONTWAIT);
      if (theCount > 0) {
        c.mSent += (size_t)theCount;
        continue;
      }
      if (theCount < 0 && errno == EINTR)
        continue;
      if (theCount < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        sWatch(mEpoll, c.mSocket, EPOLLIN | EPOLLOUT, i, false);
        return;
      }
      Broken(i);
      return;
    }
    c.mState = State::Waiting;
    sWatch(mEpoll, c.mSocket, EPOLLIN, i, false);
  }

  // The connection failed with a request outstanding. A close before any byte of the answer, on a
  // connection that has already been answered, is the server ending a kept-alive connection while the next
  // request was on its way: counted apart, as an error all the same (the client sent a request that got no
  // answer), and the request goes again on a new connection.
  void Broken(size_t i)
  {
    Connection& c = mConnections[i];
    if (c.mAnswers > 0 && !c.mReader.Started()) {
      ++mCounts.mClosedBetween;
      --c.mNext;
    } else {
      ++mCounts.mReset;
    }
    Reopen(i);
  }

  void Handle(size_t i, uint32_t anEvents)
  {
    if (i >= mConnections.size() || mConnections[i].mSocket < 0)
      return;
    Connection& c = mConnections[i];
    if (c.mState == State::Connecting) {
      if ((anEvents & (EPOLLOUT | EPOLLERR | EPOLLHUP)) == 0)
        return;
      if (sSocketError(c.mSocket) != 0 || (anEvents & (EPOLLERR | EPOLLHUP)) != 0) {
        ++mCounts.mConnect;
        Reopen(i);
        return;
      }
      StartRequest(i);
      return;
    }
    if (c.mState == State::Sending && (anEvents & EPOLLOUT) != 0) {
      Send(i);
      if (c.mSocket < 0 || mConnections[i].mState == State::Connecting)
        return;
    }
    if ((anEvents & (EPOLLIN | EPOLLERR | EPOLLHUP)) == 0)
      return;
    ReadEnd theEnd = ReadEnd::Again;
    bool theExtra = false;
    AnswerReader::Result theResult = sReadAnswer(c.mSocket, c.mReader, theEnd, theExtra);
    if (theResult == AnswerReader::Result::Bad) {
      ++mCounts.mMalformed;
      Reopen(i);
      return;
    }
    if (theResult == AnswerReader::Result::More) {
      if (theEnd != ReadEnd::Again)
        Broken(i);
      return;
    }
    ++mCounts.mAnswers;
    ++c.mAnswers;
    if (c.mReader.Status() < 200 || c.mReader.Status() > 299)
      ++mCounts.mErrorStatuses;
    if (theExtra) {
      ++mCounts.mMalformed;
      Reopen(i);
    } else if (c.mReader.Closes() || theEnd == ReadEnd::Closed) {
      ++mCounts.mToldClose;
      Reopen(i);
    } else {
      StartRequest(i);
    }
  }

  sockaddr_in mFrom;
  sockaddr_in mTo;
  std::vector<std::string> mRequests;
  std::vector<Connection> mConnections;
  std::vector<size_t> mRetry;
  LoadCounts mCounts;
  int mEpoll = -1;
};

int sLoad(Options& anOptions)
{
  double theConnections = 0, theSeconds = 0, thePort = 0, theChildren = 0;
  in_addr theHost{}, theBind{};
  if (!anOptions.Address("host", theHost) || !anOptions.Number("port", 1, 65535, thePort) ||
      !anOptions.Number("connections", 1, 100000, theConnections) ||
      !anOptions.Number("seconds", 0.1, 3600, theSeconds) || !anOptions.Number("children", 10, 1e9, theChildren) ||
      (!anOptions.Text("bind").empty() && !anOptions.Address("bind", theBind)))
    return 2;
  if (!sRaiseFileLimit((size_t)theConnections + kSpareFiles))
    return 1;
  std::vector<std::string> theRequests;
  int64_t theStarts = std::min<int64_t>(kMaxStarts, ((int64_t)theChildren - 10) / 10 + 1);
  for (int64_t s = 0; s < theStarts; ++s)
    theRequests.push_back(sBrowseRequest(anOptions.Text("host"), (int)thePort, s * 10));

  LoadRun theRun(sAddress(theBind, 0), sAddress(theHost, (int)thePort), std::move(theRequests));
  double theElapsed = 0;
  if (!theRun.Run((size_t)theConnections, (int64_t)(theSeconds * kSecondNs), theElapsed))
    return 1;
  const LoadCounts& n = theRun.Counts();
  uint64_t theSocketErrors = n.mConnect + n.mReset + n.mClosedBetween + n.mTimeout + n.mMalformed;
  // Each answer and each socket error ends one attempt at a request.
  uint64_t theAttempts = n.mAnswers + theSocketErrors;
  printf("%.0f connections, %.1f s: %.0f requests/s (%llu answers), socket errors %llu (connect %llu, reset or "
         "closed %llu, closed before the next answer %llu, timeout %llu, malformed %llu), error statuses %llu, "
         "%.2f %% of %llu requests attempted; reconnections after \"Connection: close\": %llu\n",
         theConnections, theElapsed, (double)n.mAnswers / theElapsed, (unsigned long long)n.mAnswers,
         (unsigned long long)theSocketErrors, (unsigned long long)n.mConnect, (unsigned long long)n.mReset,
         (unsigned long long)n.mClosedBetween, (unsigned long long)n.mTimeout, (unsigned long long)n.mMalformed,
         (unsigned long long)n.mErrorStatuses,
         theAttempts == 0 ? 0.0 : 100.0 * (double)(theSocketErrors + n.mErrorStatuses) / (double)theAttempts,
         (unsigned long long)theAttempts, (unsigned long long)n.mToldClose);
  return 0;
}

// ---- lockout

const uint64_t kProbeKey = UINT64_MAX;

struct Held {
  int mSocket = -1;
  enum class State { Connecting, Open, Failed, Closed } mState = State::Connecting;
  int64_t mDeadline = 0;
};

class LockoutRun {
public:
  LockoutRun(const sockaddr_in& aHold, const sockaddr_in& aProbe, const sockaddr_in& aTo, std::string aPartial,
             std::string aRequest)
      : mHoldFrom(aHold), mProbeFrom(aProbe), mTo(aTo), mPartial(std::move(aPartial)), mRequest(std::move(aRequest))
  {
  }

  ~LockoutRun()
  {
    for (Held& h : mHeld)
      if (h.mSocket >= 0)
        close(h.mSocket);
    if (mProbe >= 0)
      close(mProbe);
    if (mEpoll >= 0)
      close(mEpoll);
  }

  bool Hold(size_t aCount)
  {
    mEpoll = epoll_create1(EPOLL_CLOEXEC);
    if (mEpoll < 0) {
      perror("ConnectionBench: epoll_create1");
      return false;
    }
    mHeld.resize(aCount);
    for (size_t i = 0; i < aCount; ++i) {
      Held& h = mHeld[i];
      h.mSocket = sConnect(mHoldFrom, mTo);
      h.mDeadline = sNow() + kConnectLimitNs;
      if (h.mSocket < 0 || !sWatch(mEpoll, h.mSocket, EPOLLOUT | EPOLLIN | EPOLLRDHUP, i, true)) {
        if (h.mSocket < 0 && (errno == EMFILE || errno == ENFILE || errno == EADDRNOTAVAIL)) {
          perror("ConnectionBench: a held connection");
          return false;
        }
        Drop(h, Held::State::Failed);
        ++mRefused;
      }
    }
    while (std::any_of(mHeld.begin(), mHeld.end(), [](const Held& h) { return h.mState == Held::State::Connecting; })) {
      if (!Round(100))
        return false;
      int64_t theNow = sNow();
      for (Held& h : mHeld)
        if (h.mState == Held::State::Connecting && theNow >= h.mDeadline) {
          Drop(h, Held::State::Failed);
          ++mNotMade;
        }
    }
    return true;
  }

  // Asks from the second address until answered or aLimitNs passed; the held connections are watched
  // meanwhile.
  bool Probe(int64_t aLimitNs, int64_t aPauseNs)
  {
    mClock = sNow();
    mClosedBefore = mClosed;
    int64_t theEnd = mClock + aLimitNs;
    int64_t theNextTry = mClock;
    while (!mfServed) {
      int64_t theNow = sNow();
      if (theNow >= theEnd)
        break;
      if (mProbe < 0 && theNow >= theNextTry) {
        mProbeReader.Reset();
        mProbeSent = 0;
        mfProbeConnected = false;
        mProbeDeadline = theNow + kConnectLimitNs;
        mProbe = sConnect(mProbeFrom, mTo);
        if (mProbe < 0 || !sWatch(mEpoll, mProbe, EPOLLOUT | EPOLLIN, kProbeKey, true)) {
          ++mProbeRefused;
          ProbeFailed(theNextTry, aPauseNs);
          continue;
        }
      }
      if (mProbe >= 0 && theNow >= mProbeDeadline) {
        ++(mfProbeConnected ? mProbeTimeouts : mProbeRefused);
        ProbeFailed(theNextTry, aPauseNs);
        continue;
      }
      int64_t theWake = std::min(theEnd, mProbe >= 0 ? mProbeDeadline : theNextTry);
      int theWaitMs = (int)std::max<int64_t>(0, std::min<int64_t>(100, (theWake - theNow + 999999) / 1000000));
      if (!Round(theWaitMs, &theNextTry, aPauseNs))
        return false;
    }
    mSeconds = sSeconds((mfServed ? mServedAt : sNow()) - mClock);
    Round(0);
    // Held connections the server has closed without the event having been read yet.
    for (Held& h : mHeld) {
      if (h.mState != Held::State::Open)
        continue;
      char theByte;
      ssize_t theCount = recv(h.mSocket, &theByte, 1, MSG_PEEK | MSG_DONTWAIT);
      if (theCount == 0 || (theCount < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        Close(h);
    }
    return true;
  }

  size_t Connected() const { return mHeld.size() - mRefused - mNotMade; }

  void Print(const char* aMode, const char* aHoldFrom, const char* aProbeFrom, double aLimit) const
  {
    printf("held %zu %s from %s: ", mHeld.size(), aMode, aHoldFrom);
    if (mfServed)
      printf("served from %s after %.2f s", aProbeFrom, mSeconds);
    else
      printf("not served from %s within %.0f s", aProbeFrom, aLimit);
    if (mfServed && (mProbeStatus < 200 || mProbeStatus > 299))
      printf(" (status %d)", mProbeStatus);
    uint64_t theRetries = mProbeReset + mProbeRefused + mProbeTimeouts;
    printf(" (%llu retries", (unsigned long long)theRetries);
    if (theRetries > 0)
      printf(": %llu reset or closed, %llu not connected, %llu timed out", (unsigned long long)mProbeReset,
             (unsigned long long)mProbeRefused, (unsigned long long)mProbeTimeouts);
    printf("); %zu held connected, %zu refused, %zu not connected in %lld s, %zu closed by the server "
           "(%zu before the clock started",
           Connected(), mRefused, mNotMade, (long long)(kConnectLimitNs / kSecondNs), mClosed, mClosedBefore);
    if (mFirstClose != 0)
      printf(", the first after it at %.2f s", sSeconds(mFirstClose - mClock));
    printf(")\n");
  }

private:
  void Drop(Held& h, Held::State aState)
  {
    if (h.mSocket >= 0)
      close(h.mSocket);
    h.mSocket = -1;
    h.mState = aState;
  }

  void Close(Held& h)
  {
    Drop(h, Held::State::Closed);
    ++mClosed;
    if (mClock != 0 && mFirstClose == 0)
      mFirstClose = sNow();
  }

  void ProbeFailed(int64_t& aNextTry, int64_t aPauseNs)
  {
    if (mProbe >= 0)
      close(mProbe);
    mProbe = -1;
    aNextTry = sNow() + aPauseNs;
  }

  // One wait for events of the held connections and the probe.
  bool Round(int aWaitMs, int64_t* aNextTry = nullptr, int64_t aPauseNs = 0)
  {
    epoll_event theEvents[256];
    int theCount = epoll_wait(mEpoll, theEvents, 256, aWaitMs);
    if (theCount < 0 && errno != EINTR) {
      perror("ConnectionBench: epoll_wait");
      return false;
    }
    for (int e = 0; e < theCount; ++e) {
      uint64_t theKey = theEvents[e].data.u64;
      if (theKey == kProbeKey) {
        if (aNextTry != nullptr)
          ProbeEvent(theEvents[e].events, *aNextTry, aPauseNs);
      } else if (theKey < mHeld.size()) {
        HeldEvent(mHeld[theKey], theEvents[e].events);
      }
    }
    return true;
  }

  void HeldEvent(Held& h, uint32_t anEvents)
  {
    if (h.mSocket < 0)
      return;
    if (h.mState == Held::State::Connecting) {
      if ((anEvents & (EPOLLOUT | EPOLLERR | EPOLLHUP)) == 0)
        return;
      if (sSocketError(h.mSocket) != 0) {
        Drop(h, Held::State::Failed);
        ++mRefused;
        return;
      }
      h.mState = Held::State::Open;
      // The server may close it in the same moment: that shows on the next read, as a close.
      if (!mPartial.empty())
        send(h.mSocket, mPartial.data(), mPartial.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      sWatch(mEpoll, h.mSocket, EPOLLIN | EPOLLRDHUP, (uint64_t)(&h - mHeld.data()), false);
      if ((anEvents & (EPOLLIN | EPOLLRDHUP | EPOLLERR | EPOLLHUP)) == 0)
        return;
    }
    // Whatever the server says to a held connection is read and dropped; its close is counted.
    char theBuffer[4096];
    for (int theRound = 0; theRound < 16; ++theRound) {
      ssize_t theCount = recv(h.mSocket, theBuffer, sizeof(theBuffer), MSG_DONTWAIT);
      if (theCount > 0)
        continue;
      if (theCount < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return;
      if (theCount < 0 && errno == EINTR)
        continue;
      Close(h);
      return;
    }
  }

  void ProbeEvent(uint32_t anEvents, int64_t& aNextTry, int64_t aPauseNs)
  {
    if (mProbe < 0)
      return;
    if (!mfProbeConnected) {
      if ((anEvents & (EPOLLOUT | EPOLLERR | EPOLLHUP)) == 0)
        return;
      if (sSocketError(mProbe) != 0) {
        ++mProbeRefused;
        ProbeFailed(aNextTry, aPauseNs);
        return;
      }
      mfProbeConnected = true;
      mProbeDeadline = sNow() + kAnswerLimitNs;
    }
    if (mProbeSent < mRequest.size()) {
      ssize_t theCount = send(mProbe, mRequest.data() + mProbeSent, mRequest.size() - mProbeSent,
                              MSG_NOSIGNAL | MSG_DONTWAIT);
      if (theCount > 0)
        mProbeSent += (size_t)theCount;
      else if (theCount < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        ++mProbeReset;
        ProbeFailed(aNextTry, aPauseNs);
        return;
      }
      sWatch(mEpoll, mProbe, mProbeSent < mRequest.size() ? EPOLLIN | EPOLLOUT : EPOLLIN, kProbeKey, false);
    }
    if ((anEvents & (EPOLLIN | EPOLLERR | EPOLLHUP)) == 0)
      return;
    ReadEnd theEnd = ReadEnd::Again;
    bool theExtra = false;
    AnswerReader::Result theResult = sReadAnswer(mProbe, mProbeReader, theEnd, theExtra);
    if (theResult == AnswerReader::Result::Done) {
      mfServed = true;
      mServedAt = sNow();
      mProbeStatus = mProbeReader.Status();
      return;
    }
    if (theResult == AnswerReader::Result::Bad || theEnd != ReadEnd::Again) {
      ++mProbeReset;
      ProbeFailed(aNextTry, aPauseNs);
    }
  }

  sockaddr_in mHoldFrom;
  sockaddr_in mProbeFrom;
  sockaddr_in mTo;
  std::string mPartial;
  std::string mRequest;
  std::vector<Held> mHeld;
  int mEpoll = -1;
  size_t mRefused = 0;   // refused or reset while connecting
  size_t mNotMade = 0;   // not connected in time
  size_t mClosed = 0;    // closed by the server after connecting
  size_t mClosedBefore = 0;
  int64_t mClock = 0;       // when the client at the second address started
  int64_t mFirstClose = 0;  // the first close by the server after that
  double mSeconds = 0;
  // The client at the second address.
  int mProbe = -1;
  bool mfProbeConnected = false;
  size_t mProbeSent = 0;
  int64_t mProbeDeadline = 0;
  AnswerReader mProbeReader;
  bool mfServed = false;
  int64_t mServedAt = 0;
  int mProbeStatus = 0;
  uint64_t mProbeReset = 0;
  uint64_t mProbeRefused = 0;
  uint64_t mProbeTimeouts = 0;
};

int sLockout(Options& anOptions)
{
  double thePort = 0, theCount = 0, theLimit = 0, thePause = 0;
  in_addr theHost{}, theHoldFrom{}, theProbeFrom{};
  if (!anOptions.Address("host", theHost) || !anOptions.Number("port", 1, 65535, thePort) ||
      !anOptions.Address("hold-from", theHoldFrom) || !anOptions.Address("probe-from", theProbeFrom) ||
      !anOptions.Number("count", 1, 100000, theCount) || !anOptions.Number("limit", 1, 3600, theLimit) ||
      !anOptions.Number("retry-pause", 0, 10000, thePause))
    return 2;
  const std::string& theMode = anOptions.Text("mode");
  if (theMode != "idle" && theMode != "half") {
    fprintf(stderr, "ConnectionBench: --mode %s: idle or half\n", theMode.c_str());
    return 2;
  }
  if (!sRaiseFileLimit((size_t)theCount + kSpareFiles))
    return 1;
  const std::string& theHostText = anOptions.Text("host");
  std::string thePartial;
  if (theMode == "half")
    thePartial = std::string("POST ") + kControl + " HTTP/1.1\r\nHost: " + theHostText + ":" +
                 std::to_string((int)thePort) + "\r\nContent-Type: text/xml\r\n";

  LockoutRun theRun(sAddress(theHoldFrom, 0), sAddress(theProbeFrom, 0), sAddress(theHost, (int)thePort),
                    thePartial, sBrowseRequest(theHostText, (int)thePort, 0));
  if (!theRun.Hold((size_t)theCount) ||
      !theRun.Probe((int64_t)(theLimit * kSecondNs), (int64_t)(thePause * 1000000.0)))
    return 1;
  theRun.Print(theMode.c_str(), anOptions.Text("hold-from").c_str(), anOptions.Text("probe-from").c_str(), theLimit);
  return 0;
}

// One row per command.
struct CommandRow {
  const char* mName;
  int (*mRun)(Options&);
};

constexpr CommandRow kCommands[] = {{"load", sLoad}, {"lockout", sLockout}};

}  // namespace

int main(int argc, char** argv)
{
  setvbuf(stdout, nullptr, _IOLBF, 0);
  for (const CommandRow& theCommand : kCommands) {
    if (argc < 2 || strcmp(argv[1], theCommand.mName) != 0)
      continue;
    Options theOptions;
    if (!theOptions.Parse(theCommand.mName, argc - 2, argv + 2)) {
      sUsage();
      return 2;
    }
    int theResult = theCommand.mRun(theOptions);
    if (theResult == 2)
      sUsage();
    return theResult;
  }
  sUsage();
  return 2;
}
