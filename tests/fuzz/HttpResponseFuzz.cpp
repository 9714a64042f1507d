// HTTP responses as the web client reads them (the answers to GENA NOTIFYs and the server's other
// outgoing requests): status line, fields, Content-Length, chunked or closing bodies. The input is what
// a peer on loopback sends back to one request before it closes the connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "FuzzCommon.h"
#include "ILibChain.h"
#include "ILibWebClient.h"

namespace {

struct Client {
  Client() {
    mListener = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in theAddress = {};
    theAddress.sin_family = AF_INET;
    theAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t theLength = sizeof theAddress;
    if (bind(mListener, reinterpret_cast<sockaddr*>(&theAddress), sizeof theAddress) != 0 || listen(mListener, 8) != 0 ||
        getsockname(mListener, reinterpret_cast<sockaddr*>(&theAddress), &theLength) != 0)
      abort();
    mPort = theAddress.sin_port;
    mChain = ILibCreateChain();
    ILibWebClientConfig theConfig = ILibWebClientConfig();
    mClient = ILibCreateWebClient(mChain, &theConfig);
    mThread = std::thread([this] { ILibStartChain(mChain); });
    mThread.detach();  // runs until the process ends
  }

  static void sResponse(ILibWebClient_RequestToken*, int, struct packetheader* aHeader, char* aBody, int* aBegin,
                        int anEnd, int afDone, void* aUser, void*, int*) {
    Client* theClient = static_cast<Client*>(aUser);
    // Read what the client hands over, as a sink does.
    if (aHeader != nullptr) {
      for (packetheader_field_node* theField = aHeader->FirstField; theField != nullptr; theField = theField->NextField)
        theClient->mSum += (size_t)theField->FieldLength + (size_t)theField->FieldDataLength;
      theClient->mSum += (size_t)aHeader->StatusCode;
    }
    if (aBody != nullptr && aBegin != nullptr)
      for (int i = *aBegin; i < anEnd; ++i) theClient->mSum += (unsigned char)aBody[i];
    if (!afDone) return;
    std::lock_guard<std::mutex> theLock(theClient->mMutex);
    theClient->mfDone = true;
    theClient->mDone.notify_all();
  }

  int mListener = -1;
  uint16_t mPort = 0;
  ILibBaseChain* mChain = nullptr;
  ILibWebClient* mClient = nullptr;
  std::thread mThread;
  std::mutex mMutex;
  std::condition_variable mDone;
  bool mfDone = false;
  size_t mSum = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  fuzz::Quiet();
  if (aSize > 262144) return 0;
  static Client* sClient = new Client();
  fuzz::AssertWatch theWatch;
  {
    std::lock_guard<std::mutex> theLock(sClient->mMutex);
    sClient->mfDone = false;
  }
  static const char kRequest[] = "NOTIFY /event HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";
  char* thePacket = static_cast<char*>(malloc(sizeof kRequest - 1));
  memcpy(thePacket, kRequest, sizeof kRequest - 1);
  struct sockaddr_in theDestination = {};
  theDestination.sin_family = AF_INET;
  theDestination.sin_port = sClient->mPort;
  theDestination.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ILibWebClient_RequestInfo theInfo = {Client::sResponse, sClient, nullptr, 0, 0, 5, nullptr, nullptr};
  ILibWebClient_PipelineRequest(sClient->mClient, &theDestination, thePacket, (int)sizeof kRequest - 1, &theInfo);
  // The peer: takes the request, answers with the input, closes.
  const int theSocket = fuzz::Accept(sClient->mListener, fuzz::After(5000));
  if (theSocket < 0) abort();
  std::string theReceived;
  const fuzz::Deadline theDeadline = fuzz::After(5000);
  while (theReceived.find("\r\n\r\n") == std::string::npos) {
    char theBuffer[4096];
    const ssize_t theCount = fuzz::Recv(theSocket, theBuffer, sizeof theBuffer, theDeadline);
    if (theCount <= 0) break;
    theReceived.append(theBuffer, (size_t)theCount);
  }
  // The client may stop reading at any point of a broken response: what it leaves unread is no finding.
  fuzz::Send(theSocket, aData, aSize, fuzz::After(5000));
  close(theSocket);
  std::unique_lock<std::mutex> theLock(sClient->mMutex);
  if (!sClient->mDone.wait_for(theLock, std::chrono::seconds(10), [] { return sClient->mfDone; })) {
    fprintf(stderr, "fuzz: the web client never finished the request\n");
    abort();
  }
  return 0;
}
