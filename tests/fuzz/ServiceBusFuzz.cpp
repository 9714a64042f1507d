// Service-bus commands as a process's service bus receives them from a peer: states, gone, queries,
// commands, requests and responses, each with its tokens, quoted texts, numbers and records. The process
// owns a MediaServerService and an EventService state and follows both services of every peer, as the
// server and its console do. The bus is the in-memory one of the service-bus tests with its test clock.
// The input is command lines, "<command> <arguments>" each, sent by one peer.
#include <stdlib.h>

#include <memory>

#include "EventService.h"
#include "FuzzCommon.h"
#include "MediaServerService.h"
#include "yrSBusManager.h"
#include "yrSBusTestEngine.h"

namespace {

struct Process {
  Process() : mEngine(mBus, "id:srv"), mPeer(mBus, "id:peer") {
    const std::string thePathFile = fuzz::Folder() + "/ConfigPath.ini";
    fuzz::WriteFile(thePathFile, "[MBus]\nBrand=dms\n", 17);
    setenv("YR_CONFIG_PATH_FILE", thePathFile.c_str(), 1);
    mManager.SetClockForTest(yrSBusTestBus::sNow, &mBus);
    if (!mManager.AttachToEngine(&mEngine) || mEngine.Setup() != 0 || mPeer.Setup() != 0) abort();
    static const MediaServerService_Sinks kServer = {
        [](yrSBusManager*, const char*, void*) {},
        [](yrSBusManager*, const char*, const char*, void*) {},
        [](yrSBusManager*, const char*, const char*, const char*, void*) {},
        [](yrSBusManager*, const char*, const char*, const char*, void*) {},
        [](yrSBusManager*, const char*, const char*, void*) {},
    };
    static const EventService_Sinks kEvents = {
        [](yrSBusManager*, const char*, const EventService_Event*, void*) {},
        [](yrSBusManager*, const char*, const char*, const EventService_Event*, void*) {},
    };
    if (!RegisterState_MediaServerService(&mManager, "main", &kServer, this) ||
        !RegisterState_EventService(&mManager, "main", &kEvents, this))
      abort();
    MediaServerService_ListenTo(&mManager);
    EventService_ListenTo(&mManager);
    MediaServerService_RegisterToStateChange(&mManager, "main", [](yrSBusManager*, const char*, const MediaServerService*, void*) {}, this);
    EventService_RegisterToStateChange(&mManager, "main", [](yrSBusManager*, const char*, const EventService*, void*) {}, this);
    mBus.Pump();
  }

  yrSBusTestBus mBus;
  yrSBusTestEngine mEngine;
  yrSBusTestEngine mPeer;
  yrSBusManager mManager;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  fuzz::Quiet();
  if (aSize > 65536) return 0;
  static Process* sProcess = new Process();
  fuzz::AssertWatch theWatch;
  const std::vector<std::string> theLines = fuzz::Split(fuzz::Text(aData, aSize), "\n", 64);
  for (const std::string& theLine : theLines) {
    const std::string theText(theLine.c_str());  // what a bus text can carry: up to a NUL
    const size_t theBlank = theText.find(' ');
    const std::string theCommand = theText.substr(0, theBlank);
    const std::string theArgs = theBlank == std::string::npos ? std::string() : theText.substr(theBlank + 1);
    if (theCommand.empty()) continue;
    sProcess->mPeer.SendCommand("()", theCommand.c_str(), theArgs.c_str(), false);
    sProcess->mBus.Pump();
  }
  // Past every lease: what the peer announced goes, so that inputs do not pile up.
  sProcess->mBus.Advance(2 * kyrSBus_LeaseMs);
  sProcess->mBus.Pump();
  sProcess->mBus.TakeSent();
  return 0;
}
