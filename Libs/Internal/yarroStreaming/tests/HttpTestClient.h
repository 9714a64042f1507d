// A blocking loopback HTTP client for the agent tests: raw request text out, one answer back (chunked
// bodies decoded), every read bounded by a time-out.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

// Turns a TCP byte stream into separate answers for the tests. Reads append to one buffer, and
// ReadResponse cuts a head and then its body off the front, so surplus bytes stay for the next
// call and several requests can share a kept-alive connection. A request must be sent before its
// answer is read. The end flag and the byte count belong to the connection, not to one answer.
class HttpTestClient {
public:
  explicit HttpTestClient(unsigned short aPort, int aTimeOutSeconds = 10, int aReceiveBuffer = 0) {
    mSocket = socket(AF_INET, SOCK_STREAM, 0);
    struct timeval theTimeOut = {aTimeOutSeconds, 0};
    setsockopt(mSocket, SOL_SOCKET, SO_RCVTIMEO, &theTimeOut, sizeof(theTimeOut));
    // Set before connect, since the TCP window scale is settled in the handshake; a small buffer
    // makes a sender block soon once the test stops reading.
    if (aReceiveBuffer > 0) setsockopt(mSocket, SOL_SOCKET, SO_RCVBUF, &aReceiveBuffer, sizeof(aReceiveBuffer));
    struct sockaddr_in theAddress = {};
    theAddress.sin_family = AF_INET;
    theAddress.sin_port = htons(aPort);
    theAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    mfConnected = connect(mSocket, reinterpret_cast<sockaddr*>(&theAddress), sizeof(theAddress)) == 0;
  }
  ~HttpTestClient() { Close(); }
  void Close() {
    if (mSocket >= 0) close(mSocket);
    // Keeps the destructor from closing the number again after an explicit Close, when another
    // socket may have it.
    mSocket = -1;
  }
  bool Connected() const { return mfConnected; }
  bool Send(const std::string& aText) {
    // MSG_NOSIGNAL turns a write to a closed peer into a false result instead of a SIGPIPE that
    // would end the test process.
    return ::send(mSocket, aText.data(), aText.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(aText.size());
  }
  // False on end of stream, error or time-out.
  bool ReadMore() {
    char theBuffer[65536];
    ssize_t theCount = recv(mSocket, theBuffer, sizeof(theBuffer), 0);
    if (theCount <= 0) {
      // Only an orderly close gives 0; a time-out or error gives -1 and leaves the flag false, so
      // tests can tell the two apart.
      mfEnded = theCount == 0;
      return false;
    }
    mBuffer.append(theBuffer, static_cast<size_t>(theCount));
    mReceived += static_cast<size_t>(theCount);
    return true;
  }
  bool Ended() const { return mfEnded; }
  size_t Received() const { return mReceived; }

  struct Response {
    std::string mHead;
    std::string mBody;
    bool mfChunked = false;
    bool mfOK = false;
    int mStatus = 0;
    // Value of the first field of that name (case ignored), or "(none)".
    std::string Field(const std::string& aName) const {
      std::string theLowerHead = Lower(mHead);
      // The leading line break ties the match to the start of a line, so "Length" does not match
      // inside "Content-Length".
      std::string theKey = "\r\n" + Lower(aName) + ":";
      size_t theAt = theLowerHead.find(theKey);
      if (theAt == std::string::npos) return "(none)";
      size_t theStart = theAt + theKey.size();
      size_t theEnd = mHead.find("\r\n", theStart);
      std::string theValue = mHead.substr(theStart, theEnd - theStart);
      while (!theValue.empty() && theValue.front() == ' ') theValue.erase(0, 1);
      return theValue;
    }
  };

  // Pass afNoBody for a HEAD request, whose Content-Length announces bytes that never come.
  Response ReadResponse(bool afNoBody = false) {
    Response theResponse;
    size_t theEnd;
    while ((theEnd = mBuffer.find("\r\n\r\n")) == std::string::npos) {
      if (!ReadMore()) return theResponse;
    }
    // Keeps the last field's CRLF, which Field needs to find that value's end; the blank line is
    // dropped.
    theResponse.mHead = mBuffer.substr(0, theEnd + 2);
    mBuffer.erase(0, theEnd + 4);
    if (theResponse.mHead.size() > 12) theResponse.mStatus = atoi(theResponse.mHead.c_str() + 9);
    std::string theLength = theResponse.Field("Content-Length");
    theResponse.mfChunked = Lower(theResponse.Field("Transfer-Encoding")) == "chunked";
    if (afNoBody) {
      theResponse.mfOK = true;
    } else if (theResponse.mfChunked) {
      for (;;) {
        size_t theLineEnd;
        while ((theLineEnd = mBuffer.find("\r\n")) == std::string::npos) {
          if (!ReadMore()) return theResponse;
        }
        size_t theSize = strtoul(mBuffer.c_str(), nullptr, 16);
        // With "a\r\n", theLineEnd is 1 and the chunk needs 1+2+10+2 = 15 bytes, closing CRLF
        // included.
        while (mBuffer.size() < theLineEnd + 2 + theSize + 2) {
          if (!ReadMore()) return theResponse;
        }
        theResponse.mBody.append(mBuffer, theLineEnd + 2, theSize);
        mBuffer.erase(0, theLineEnd + 2 + theSize + 2);
        if (theSize == 0) break;
      }
      theResponse.mfOK = true;
    } else if (theLength != "(none)") {
      size_t theWanted = strtoul(theLength.c_str(), nullptr, 10);
      while (mBuffer.size() < theWanted) {
        if (!ReadMore()) {
          // Cut short: what came is the body so far.
          theResponse.mBody.swap(mBuffer);
          return theResponse;
        }
      }
      theResponse.mBody = mBuffer.substr(0, theWanted);
      mBuffer.erase(0, theWanted);
      theResponse.mfOK = true;
    } else {
      while (ReadMore()) {
      }
      theResponse.mBody.swap(mBuffer);
      // Without a length only the close marks the body complete, so a time-out leaves this false.
      theResponse.mfOK = mfEnded;
    }
    return theResponse;
  }

  static std::string Lower(std::string aText) {
    for (char& c : aText) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return aText;
  }

private:
  int mSocket = -1;
  bool mfConnected = false;
  bool mfEnded = false;
  size_t mReceived = 0;
  std::string mBuffer;
};
