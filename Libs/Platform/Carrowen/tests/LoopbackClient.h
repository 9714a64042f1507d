// A blocking loopback HTTP client for the tests: sends raw text, reads answers with a time-out.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

class LoopbackClient {
public:
  explicit LoopbackClient(unsigned short aPort)
  {
    mSocket = socket(AF_INET, SOCK_STREAM, 0);
    struct timeval theTimeOut = {5, 0};
    setsockopt(mSocket, SOL_SOCKET, SO_RCVTIMEO, &theTimeOut, sizeof(theTimeOut));
    struct sockaddr_in theAddress = {};
    theAddress.sin_family = AF_INET;
    theAddress.sin_port = htons(aPort);
    theAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    mfConnected = connect(mSocket, reinterpret_cast<sockaddr*>(&theAddress), sizeof(theAddress)) == 0;
  }
  ~LoopbackClient() { Close(); }
  void Close()
  {
    if (mSocket >= 0)
      close(mSocket);
    mSocket = -1;
  }
  bool Connected() const { return mfConnected; }
  // The end of what this client sends; it still reads.
  void EndSending() { shutdown(mSocket, SHUT_WR); }
  bool Send(const std::string& aText)
  {
    return ::send(mSocket, aText.data(), aText.size(), MSG_NOSIGNAL) == (ssize_t)aText.size();
  }
  // Reads more bytes into mBuffer; false on end of stream or time-out.
  bool ReadMore()
  {
    char theBuffer[65536];
    ssize_t theCount = recv(mSocket, theBuffer, sizeof(theBuffer), 0);
    if (theCount <= 0) {
      mfEnded = theCount == 0;
      return false;
    }
    mBuffer.append(theBuffer, (size_t)theCount);
    return true;
  }
  // True when bytes (or the end) arrive within aMilliseconds.
  bool Readable(int aMilliseconds)
  {
    struct pollfd theWatch = {mSocket, POLLIN, 0};
    return !mBuffer.empty() || poll(&theWatch, 1, aMilliseconds) > 0;
  }
  // Everything until the peer closes (or the time-out).
  std::string ReadAll()
  {
    while (ReadMore()) {
    }
    std::string theText;
    theText.swap(mBuffer);
    return theText;
  }

  struct Response {
    std::string mHead;  // status line and fields
    std::string mBody;  // decoded
    bool mfChunked = false;
    bool mfOK = false;
  };
  // One answer; aNoBody for answers to HEAD.
  Response ReadResponse(bool aNoBody = false)
  {
    Response theResponse;
    size_t theEnd;
    while ((theEnd = mBuffer.find("\r\n\r\n")) == std::string::npos)
      if (!ReadMore())
        return theResponse;
    theResponse.mHead = mBuffer.substr(0, theEnd + 2);
    mBuffer.erase(0, theEnd + 4);
    std::string theLower = theResponse.mHead;
    for (char& c : theLower)
      c = (char)tolower(c);
    if (aNoBody || theLower.compare(0, 12, "http/1.1 100") == 0) {
      theResponse.mfOK = true;
      return theResponse;
    }
    size_t theLength = theLower.find("content-length:");
    if (theLength != std::string::npos) {
      size_t theCount = std::stoul(theLower.substr(theLength + 15));
      while (mBuffer.size() < theCount)
        if (!ReadMore())
          return theResponse;
      theResponse.mBody = mBuffer.substr(0, theCount);
      mBuffer.erase(0, theCount);
    } else if (theLower.find("transfer-encoding: chunked") != std::string::npos) {
      theResponse.mfChunked = true;
      for (;;) {
        size_t theLine;
        while ((theLine = mBuffer.find("\r\n")) == std::string::npos)
          if (!ReadMore())
            return theResponse;
        size_t theSize = std::stoul(mBuffer.substr(0, theLine), nullptr, 16);
        while (mBuffer.size() < theLine + 2 + theSize + 2)
          if (!ReadMore())
            return theResponse;
        theResponse.mBody += mBuffer.substr(theLine + 2, theSize);
        mBuffer.erase(0, theLine + 2 + theSize + 2);
        if (theSize == 0)
          break;
      }
    } else {
      theResponse.mBody = ReadAll();
    }
    theResponse.mfOK = true;
    return theResponse;
  }
  // True when the server closed the connection (no further bytes).
  bool ServerClosed()
  {
    while (ReadMore()) {
    }
    return mfEnded;
  }

  std::string mBuffer;

private:
  int mSocket = -1;
  bool mfConnected = false;
  bool mfEnded = false;
};
