// Requests to the MediaServer device as a client sends them over TCP: the web server's request reader
// (request line, fields, Content-Length and chunked bodies, pipelining), then the device's routing, SOAP
// envelopes and action arguments of every service, GENA SUBSCRIBE / UNSUBSCRIBE fields and the
// description and presentation pages. The input is the bytes sent on one connection; the device runs on
// its own thread with a recording server behind it, as in the device tests (inside the private network
// namespace: the device opens its SSDP sockets).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include "FuzzCommon.h"
#include "GenericDevice.h"
#include "ILibNetwork.h"
#include "UPnPHook.h"
#include "UPnPMediaServer.h"
#include "UPnPTestCore.h"
#include "yrConfig.h"

namespace {

struct Device {
  Device() {
    const std::string theReadOnly = fuzz::Folder() + "/ro";
    const std::string theReadWrite = fuzz::Folder() + "/rw";
    mkdir(theReadOnly.c_str(), 0700);
    mkdir(theReadWrite.c_str(), 0700);
    std::ofstream(theReadOnly + "/SorvaneServer.ini")
        << "[UPnP]\nUDN=11111111-2222-3333-4444-555555555555\nDisableInitByeBye=1\n"
        << "[SSDP]\nPort=19100\nNotifyCycleSeconds=1800\n[WebServer]\nUserAgent=Test/1.0 UPnP/1.1\n";
    static const uint32_t sLoopback = inet_addr("127.0.0.1");
    ILibSetLocalIPAddressListForTest(&sLoopback, 1);
    mHooks = UPnPHook_New();
    for (int theFeature : {kUPnPHookFeature_SRSConflictResolution, kUPnPHookFeature_MSRegistrar,
                           kUPnPHookFeature_BasicManagement})
      UPnPHook_SetSupportFeature(mHooks, theFeature, 1);
    mConfig.reset(new yrConfig(theReadOnly.c_str(), theReadWrite.c_str(), "SorvaneServer.ini"));
    UPnPMediaServerParams theParams;
    theParams.mConfigFile = mConfig.get();
    theParams.mHooks = mHooks;
    mServer.reset(new UPnPMediaServer(nullptr, theParams));
    if (mServer->Setup() != 0) abort();
    UPnPDeviceObject* theDevice = mServer->GetUPnPDevice();
    if (theDevice == nullptr) abort();
    mCDS.mDIDL = "<DIDL-Lite><item id=\"1\"><dc:title>A</dc:title></item></DIDL-Lite>";
    mCDS.mNumberReturned = 1;
    mCDS.mTotalMatches = 1;
    ILibWebServer_SetTag(GenericDevice_GetWebServerToken(theDevice), &mCDS);
    mPort = theDevice->mWebServerPortNumber;
    if (mServer->Go(3) != 0) abort();
  }

  UPnPHook* mHooks = nullptr;
  std::unique_ptr<yrConfig> mConfig;
  std::unique_ptr<UPnPMediaServer> mServer;
  UPnPTestCDS mCDS;
  uint16_t mPort = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  fuzz::Quiet();
  if (aSize > 262144) return 0;
  // Made once and left running: the process ends with it.
  static Device* sDevice = new Device();
  fuzz::AssertWatch theWatch;
  const int theSocket = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in theAddress = {};
  theAddress.sin_family = AF_INET;
  theAddress.sin_port = htons(sDevice->mPort);
  theAddress.sin_addr.s_addr = inet_addr("127.0.0.1");
  if (!fuzz::Connect(theSocket, reinterpret_cast<sockaddr*>(&theAddress), sizeof theAddress, fuzz::After(8000)))
    abort();
  // The request, then the end of what the client sends: the device answers and closes. A failed send
  // is no finding: the device may close early on a refused request.
  fuzz::Send(theSocket, aData, aSize, fuzz::After(8000));
  shutdown(theSocket, SHUT_WR);
  for (int theRound = 0;; ++theRound) {
    char theBuffer[65536];
    // Generous: on a loaded machine the leak checks between inputs stop every thread for a while.
    const ssize_t theCount = fuzz::Recv(theSocket, theBuffer, sizeof theBuffer, fuzz::After(8000));
    if (theCount < 0 && errno == ETIMEDOUT) {
      fprintf(stderr, "fuzz: the device neither answered nor closed within 8 s (%d sessions open)\n",
              ILibWebServer_GetSessionCount(GenericDevice_GetWebServerToken(sDevice->mServer->GetUPnPDevice())));
      abort();
    }
    if (theCount <= 0) break;
    if (theRound > 100000) abort();
  }
  close(theSocket);
  return 0;
}
