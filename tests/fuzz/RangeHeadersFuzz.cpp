// The range headers of a GET or a POST, read the way the streaming agent and the upload read them:
// "RANGE", "availableSeekRange.dlna.org", "CONTENT-RANGE", "TimeSeekRange.dlna.org", "PlaySpeed.dlna.org"
// and the other DLNA request fields. The input is the field lines of a request.
#include <stdlib.h>

#include <memory>

#include "FuzzCommon.h"
#include "ILibPacket.h"
#include "ILibWebServerStreamingHelper.h"
#include "yrDLNAProtocolInfo.h"
#include "yrHTTPRangeRequester.h"
#include "yrHTTPTimeRequester.h"

namespace {

// Takes one requester through a whole answer: the status and headers first, then the reads. The
// requester and the request stay the caller's; the response packet is made and destructed here.
void Serve(yrHTTPRangeRequester* aRequester, const packetheader* aRequest) {
  ILibWebServerStreamingHelperInfo* theInfo = new ILibWebServerStreamingHelperInfo();
  theInfo->mMimeType = "video/mpeg";
  theInfo->mContentLength = 1000000;
  theInfo->mfStreamSupport_TimeSeek_Allowed = true;
  theInfo->mfStreamSupport_PlaySpeed_Allowed = true;
  const char kProtocol[] = "http-get:*:video/mpeg:DLNA.ORG_PN=MPEG_PS_PAL;DLNA.ORG_OP=11;DLNA.ORG_FLAGS=01700000000000000000000000000000";
  // The length leaves out the terminating NUL that sizeof counts.
  theInfo->mDLNAProtocolInfo = yrDLNAProtocolInfo_New(kProtocol, sizeof(kProtocol) - 1, 0);
  theInfo->SetRequesterPacketHeader(aRequest);
  ILibWebServerStreamingHelper theHelper(theInfo);
  packetheader* theResponse = theHelper.NewPacketHeader(aRequest);
  int theQOS = 0;
  theHelper.GetDLNAStatusAndHeaders(aRequester, theResponse, &theQOS);
  aRequester->AddTimeSeekHeaders(theResponse);
  // The reads of the whole answer, a bounded number of them.
  for (int theRound = 0; theRound < 64 && aRequester->Valid(); ++theRound) {
    uint32_t theSize = 0;
    // No media is read: the size granted is simply reported back as done. If each grant were the
    // full 65536, the 1000000 bytes would take 16 rounds, well under the 64 allowed.
    if (theHelper.GetRangeRequestReadSize(aRequester, &theSize, 65536) != kyrStreamingStatus_NoError) break;
    theHelper.DoneRangeRequestReadSize(aRequester, theSize);
  }
  char* theRaw = nullptr;
  ILibGetRawPacket(theResponse, &theRaw);
  free(theRaw);
  ILibDestructPacket(theResponse);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  fuzz::Quiet();
  fuzz::AssertWatch theWatch;
  if (aSize > 16384) return 0;
  // The request line is fixed, so the input starts among the header fields; the closing blank line
  // ends the header even when the input is empty.
  const std::string theText = "GET /media/1.mpg HTTP/1.1\r\n" + fuzz::Text(aData, aSize) + "\r\n\r\n";
  packetheader* theRequest = ILibParsePacketHeader(theText.data(), 0, (int)theText.size());
  if (theRequest == nullptr) return 0;
  {
    yrHTTPRangeRequester theBytes(theRequest, 1000000, nullptr);
    theBytes.GetContentLength();
    Serve(&theBytes, theRequest);
  }
  {
    // The same fields against an empty resource, where no byte position exists to satisfy a range.
    yrHTTPRangeRequester theEmpty(theRequest, 0, nullptr);
    theEmpty.GetContentLength();
  }
  {
    yrHTTPContentRangeRequester theUpload(theRequest, 1000000);
    theUpload.GetContentLength();
  }
  {
    yrHTTPTimeRequester* theTime = new yrHTTPTimeRequester(theRequest, 3600);
    theTime->GetTimeSeekHeaders();
    // Zeroed first, so that SetRange gets defined values even if a getter stores nothing.
    yruint64 theStart = 0, theEnd = 0;
    theTime->GetStartTime(&theStart);
    theTime->GetEndTime(&theEnd);
    std::unique_ptr<yrHTTPTimeRequester> theClone(theTime->Clone());
    yrHTTPTimeByteRequester theTimeBytes(theTime, new yrHTTPRangeRequester(theRequest, 1000000, nullptr));
    // A fixed ratio turns times into byte positions: 50000 becomes 5000. Dividing both keeps their
    // order. This comes before Serve, which reads by that range.
    theTimeBytes.SetRange(theStart / 10, theEnd / 10, 1000000);
    theTimeBytes.GetTimeSeekHeaders();
    Serve(&theTimeBytes, theRequest);
  }
  // Destructed last, as every requester above was built on this packet and has gone with its
  // block.
  ILibDestructPacket(theRequest);
  return 0;
}
