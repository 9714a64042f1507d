// How long converting one object to escaped DIDL-Lite and streaming it into a Browse answer takes.
//
// A web server on loopback holds one session; a reader thread drains the answer like a client. The
// bench plays the query thread: 1,000 music tracks (title, artist, album, genre, date, one MP3
// resource with size, duration and bit rate, filter "*") go through CDSDIDLBrowseQuery::Response, then
// ResponseFinished closes the envelope. Objects are made before the clock starts. Prints the best and
// the median time per object over the rounds, and the converter alone for comparison.
//
// Usage: DIDLBench [rounds [client low-water bytes]]   (defaults 20, 0: the client reads every chunk)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CDSDIDLConverter.h"
#include "CDSQuery.h"
#include "ILibWebServer.h"
#include "yrStringBuffer.h"

namespace {

using Clock = std::chrono::steady_clock;
const int kObjects = 1000;
int sLowWater = 0;

std::mutex sLock;
std::condition_variable sChanged;
ILibWebServer_Session* sSession = nullptr;

void OnRequest(ILibWebServer_Session* aSession, int anInterrupted, packetheader*, char*, int* aBegin, int anEnd,
               int afDone, void*) {
  *aBegin = anEnd;
  if (anInterrupted || !afDone) return;
  ILibWebServer_AddRef(aSession);  // the query's reference
  std::lock_guard<std::mutex> theLock(sLock);
  sSession = aSession;
  sChanged.notify_all();
}

void OnSession(ILibWebServer_Session* aSession, void*) {
  ILibWebServerSession_Lock(aSession);
  ILibWebServerSession_SetReceiveSink(aSession, &OnRequest, nullptr);
  ILibWebServerSession_Unlock(aSession);
}

CDSObject* Track(int anIndex) {
  CDSObject* o = CDSObject_New();
  yrPropertyList* p = o->mPropertyList;
  const std::string n = std::to_string(anIndex);
  yrPropertyList_SetString(p, kCDSTag_ID, ("tmr/I/AM2/" + n).c_str());
  yrPropertyList_SetString(p, kCDSTag_ParentID, "tmr/C/5");
  yrPropertyList_SetString(p, kCDSTag_Title, ("Track " + n + " & friends").c_str());
  yrPropertyList_SetString(p, kCDSTag_MediaClass, "item.audioItem.musicTrack");
  yrPropertyList_SetString(p, kCDSTag_Artist, "Some Artist");
  yrPropertyList_SetString(p, kCDSTag_Album, "Some <Album>");
  yrPropertyList_SetString(p, kCDSTag_Genre, "Rock");
  yrPropertyList_SetString(p, kCDSTag_Date, "2001-01-01");
  yrPropertyList_SetUInt32(p, kCDSTag_TrackNumber, static_cast<uint32_t>(anIndex % 20 + 1));
  CDSResource* r = CDSResource_New(o->mResourceList, nullptr);
  yrPropertyList* t = r->mPropertyList;
  yrPropertyList_SetString(t, kCDSTag_ProtocolInfo,
                           "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_FLAGS=01700000000000000000000000000000");
  yrPropertyList_SetString(t, kCDSTag_DLNAInfo, "DLNA.ORG_PN=MP3");
  yrPropertyList_SetString(t, kCDSTag_MimeType, "audio/mpeg");
  yrPropertyList_SetUInt32(t, kCDSTag_Duration, 200 + static_cast<uint32_t>(anIndex));
  yrPropertyList_SetUInt64(t, kCDSTag_MediaSize, 4000000 + static_cast<uint64_t>(anIndex));
  yrPropertyList_SetUInt32(t, kCDSTag_Bitrate, 128000);
  yrPropertyList_SetString(t, kCDSTag_URI, ("http://10.0.0.2:9000/tmr/" + n + ".mp3").c_str());
  return o;
}

// One Browse answer over loopback; nanoseconds per object spent in the query's Response calls.
double Round(unsigned short aPort, const std::vector<CDSObject*>& anObjects) {
  {
    std::lock_guard<std::mutex> theLock(sLock);
    sSession = nullptr;
  }
  const int theSocket = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in theAddress = {};
  theAddress.sin_family = AF_INET;
  theAddress.sin_port = htons(aPort);
  theAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(theSocket, reinterpret_cast<sockaddr*>(&theAddress), sizeof(theAddress)) != 0) return -1;
  // A client that takes the answer in large reads (as a remote one would see it arrive) instead of
  // being woken for every chunk on this same machine.
  if (sLowWater > 0) setsockopt(theSocket, SOL_SOCKET, SO_RCVLOWAT, &sLowWater, sizeof(sLowWater));
  // The server closes after the answer, so a reader waiting for more than is left still ends.
  const char kRequest[] = "POST /control HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
  send(theSocket, kRequest, sizeof(kRequest) - 1, MSG_NOSIGNAL);
  std::atomic<size_t> theReceived{0};
  std::thread theReader([&] {
    char theBuffer[65536];
    std::string theTail;
    for (;;) {
      const ssize_t theCount = recv(theSocket, theBuffer, sizeof(theBuffer), 0);
      if (theCount <= 0) break;
      theReceived += static_cast<size_t>(theCount);
      theTail.append(theBuffer, static_cast<size_t>(theCount));
      if (theTail.size() > 16) theTail.erase(0, theTail.size() - 16);
      if (theTail.find("0\r\n\r\n") != std::string::npos) break;
    }
  });
  ILibWebServer_Session* theSession = nullptr;
  {
    std::unique_lock<std::mutex> theLock(sLock);
    sChanged.wait_for(theLock, std::chrono::seconds(5), [] { return sSession != nullptr; });
    theSession = sSession;
  }
  double theNanos = -1;
  if (theSession != nullptr) {
    CDSQueryInfo* q = CDSQueryInfo_New();
    q->mQueryType = kCDSQueryType_BrowseChildren;
    q->mUPnPToken = theSession;
    q->mFilterInfo = CDSDIDLConverter::GetFilterBitString("*");
    q->mUserAgent = strdup("Bench/1.0");
    CDSDIDLBrowseQuery* theQuery = new CDSDIDLBrowseQuery(q);
    CDSPluginResponse theCounters = {0, 0, 0, nullptr};
    const auto theStart = Clock::now();
    for (CDSObject* o : anObjects) theQuery->Response(o, &theCounters);
    const auto theStop = Clock::now();
    theQuery->ResponseFinished(theCounters.mNumberReturned, kObjects, 0);
    theQuery->Done();
    theNanos = std::chrono::duration<double, std::nano>(theStop - theStart).count() / anObjects.size();
  }
  theReader.join();
  close(theSocket);
  if (theReceived.load() < static_cast<size_t>(kObjects) * 500) fprintf(stderr, "short answer: %zu bytes\n", theReceived.load());
  return theNanos;
}

double Median(std::vector<double> aValues) {
  std::sort(aValues.begin(), aValues.end());
  return aValues[aValues.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int theRounds = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
  sLowWater = argc > 2 ? std::max(0, atoi(argv[2])) : 0;
  ILibBaseChain* theChain = ILibCreateChain();
  ILibWebServerConfig theConfig = {};
  theConfig.mUserAgent = const_cast<char*>("Bench/1.0 UPnP/1.1");
  ILibWebServer* theServer = ILibWebServer_Create(theChain, &theConfig, &OnSession, nullptr);
  const unsigned short thePort = ILibWebServer_GetPortNumber(theServer);
  std::thread theChainThread([theChain] { ILibStartChain(theChain); });

  std::vector<CDSObject*> theObjects;
  for (int i = 0; i < kObjects; ++i) theObjects.push_back(Track(i));

  std::vector<double> theStreamed, theConverted;
  size_t theBytes = 0;
  for (int r = 0; r < theRounds; ++r) {
    theStreamed.push_back(Round(thePort, theObjects));
    yrStringBuffer theBuffer(2048 * kObjects);
    const auto theStart = Clock::now();
    for (CDSObject* o : theObjects)
      CDSDIDLConverter::GetMediaObjectDIDLEscaped(CDSDIDLSettings(), kCDSFilter_All, "Bench/1.0", theBuffer, o, 0);
    theConverted.push_back(std::chrono::duration<double, std::nano>(Clock::now() - theStart).count() / kObjects);
    theBytes = theBuffer.GetSize();
  }
  printf("objects per answer: %d, DIDL bytes per object: %zu, rounds: %d\n", kObjects, theBytes / kObjects, theRounds);
  printf("convert + stream: best %.0f ns, median %.0f ns per object\n",
         *std::min_element(theStreamed.begin(), theStreamed.end()), Median(theStreamed));
  printf("convert only:     best %.0f ns, median %.0f ns per object\n",
         *std::min_element(theConverted.begin(), theConverted.end()), Median(theConverted));

  for (CDSObject* o : theObjects) CDSObject_Delete(o);
  ILibStopChain(theChain);
  theChainThread.join();
  return 0;
}
