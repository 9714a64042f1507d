// Serves one file through the streaming agent on loopback, for the speed comparison in run.sh.
// Usage: StreamingBenchServer <file> <seconds>; prints "port <n>" once listening.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <thread>

#include "ILibWebServer.h"
#include "ILibWebServerStreamingAgent.h"
#include "yrClock.h"
#include "yrFile.h"
#include "yrFileStream.h"

namespace {

std::string sPath;
yrStreamingEngine* sEngine = nullptr;

void sVirtualDirectory(ILibWebServer_Session* aSession, packetheader* aHeader, char* /*aBody*/, int* aBegin, int anEnd,
                       int afDone, void* /*aUser1*/, void* /*aUser2*/) {
  *aBegin = anEnd;
  if (!afDone) return;
  yrFile* theFile = new yrFile();
  theFile->Open(sPath.c_str(), yrFile::kOpenRead);
  yrStream* theStream = yrFileGetStream(theFile, "video/mpeg", sPath.c_str());
  ILibWebServerStreamingAgent* theAgent = new ILibWebServerStreamingAgent(aSession, aHeader, theStream, nullptr, 0, nullptr);
  theAgent->SetStreamingEngine(sEngine);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s <file> <seconds>\n", argv[0]);
    return 2;
  }
  sPath = argv[1];
  // As the server program does from its start: a client that leaves is an error of its send, no signal.
  signal(SIGPIPE, SIG_IGN);
  yrStreamingEngine theEngine;
  sEngine = &theEngine;
  theEngine.Setup();
  theEngine.Go(3);
  ILibBaseChain* theChain = ILibCreateChain();
  ILibWebServerConfig theConfig = ILibWebServerConfig();
  theConfig.mUserAgent = const_cast<char*>("Bench/1.0");
  theConfig.mListenAddress = 0x0100007F;  // 127.0.0.1 in network order on little-endian hosts
  ILibWebServer* theServer = ILibWebServer_Create(theChain, &theConfig, nullptr, nullptr);
  if (theServer == nullptr) return 1;
  ILibWebServer_RegisterVirtualDirectory(theServer, "media", 5, sVirtualDirectory, nullptr, nullptr);
  printf("port %u\n", static_cast<unsigned>(ILibWebServer_GetPortNumber(theServer)));
  fflush(stdout);
  std::thread theThread([theChain] { ILibStartChain(theChain); });
  yrClock_SleepMs(static_cast<uint32_t>(atoi(argv[2])) * 1000);
  theEngine.Terminate();
  ILibStopChain(theChain);
  theThread.join();
  return 0;
}
