// HTTP header blocks as the web server, the SSDP listener and the web client read them: request or
// status line and fields, and the look-ups made on them afterwards (the Host a request names among them).
#include <stdlib.h>

#include "FuzzCommon.h"
#include "GenericDevice.h"
#include "GenericDeviceEvents.h"
#include "ILibPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  fuzz::Quiet();
  fuzz::AssertWatch theWatch;
  if (aSize > 65536) return 0;
  struct packetheader* thePacket = ILibParsePacketHeader(reinterpret_cast<const char*>(aData), 0, (int)aSize);
  if (thePacket == nullptr) return 0;
  ILibRequestGetMethod(thePacket);
  // As the web server reads the host a request names, and the device tells whether it is its own.
  int theHostLength = 0;
  const char* theHostValue = ILibRequestGetHeaderEx(thePacket, "Host", 4, &theHostLength);
  ILibHTTPHost theHost;
  if (ILibHTTP_ParseHost(theHostValue, theHostLength, &theHost) == 0 && theHost.mName[0] != '\0')
    GenericDevice_ServesHost(nullptr, &theHost, nullptr);
  int theLength = 0;
  ILibRequestGetHeaderEx(thePacket, "Content-Length", 14, &theLength);
  ILibRequestHasPragma(thePacket, "no-cache");
  ILibRequestHasConnectionClose(thePacket);
  ILibRequestIsV11OrBetter(thePacket);
  free(ILibGetHeaderLine(thePacket, "ST", 2));
  // As the SSDP listener reads a datagram.
  GenericDevice_MSEARCHRequest theSearch;
  GenericDevice_MSEARCH_Read(thePacket, 5, &theSearch);
  // As a SUBSCRIBE's TIMEOUT is read.
  int theTimeOutLength = 0;
  if (const char* theTimeOut = ILibRequestGetHeaderEx(thePacket, "TIMEOUT", 7, &theTimeOutLength)) {
    uint32_t theSeconds = 0;
    GenericDevice_ParseTimeOut(theTimeOut, theTimeOutLength, 1800, &theSeconds);
  }
  struct packetheader* theCopy = ILibClonePacket(thePacket);
  ILibRemoveHeader(theCopy, "SID", 3);
  char* theRaw = nullptr;
  ILibGetRawPacket(theCopy, &theRaw);
  free(theRaw);
  ILibDestructPacket(theCopy);
  ILibDestructPacket(thePacket);
  return 0;
}
