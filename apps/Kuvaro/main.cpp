// Kuvaro: an interactive console that drives the media server of this machine through the manager
// library. It runs as the one entry of the test-menu framework.
#include <stdio.h>

#include <memory>

#include "Dormath.h"
#include "KuvaroConsole.h"
#include "KuvaroRequestLoop.h"
#include "ServerRequest.h"
#include "yrKuvaroConfig.h"
#include "yrMultiMBusEngine.h"
#include "yrUlbrin.h"

namespace {

// The server's posts to the managers, as the request thread takes them.
class ManagerRequests : public KuvaroRequestSource {
public:
  explicit ManagerRequests(Dormath& aManager) : mManager(aManager) {}
  yrQuery* WaitRequest(int aMs) override { return mManager.WaitServerRequest(aMs); }
  bool IsRequest(const yrQuery* aQuery) const override {
    const ServerRequest* theRequest = static_cast<const ServerRequest*>(aQuery);
    return theRequest->IsRequest() && theRequest->GetFunctionName() == "request";
  }

private:
  Dormath& mManager;
};

// The console's process-wide objects, made at initialisation and gone at closing.
struct Console {
  std::unique_ptr<yrKuvaroConfig> mConfig;
  std::unique_ptr<yrMultiMBusEngine> mEngine;
  std::unique_ptr<Dormath> mManager;
  std::unique_ptr<ManagerRequests> mRequests;
  std::unique_ptr<KuvaroRequestLoop> mRequestLoop;
  bool mfStarted = false;
  int mExitCode = 0;
};

Console sConsole;

void Initialise() {
  sConsole.mConfig.reset(new yrKuvaroConfig());
  if (!sConsole.mConfig->Load()) {
    yrUlbrin_Printf("DMS_INIT: Unable to load configuration file\n");
    sConsole.mConfig.reset();
    return;
  }
  sConsole.mEngine.reset(new yrMultiMBusEngine(false));
  sConsole.mManager.reset(new Dormath(sConsole.mEngine.get(), KuvaroConsole::PrintValueChange, nullptr));
  if (sConsole.mEngine->Setup() == 0 && sConsole.mEngine->Go(3) == 0) sConsole.mfStarted = true;
  sConsole.mManager->UpdateStatus();
  sConsole.mRequests.reset(new ManagerRequests(*sConsole.mManager));
  sConsole.mRequestLoop.reset(new KuvaroRequestLoop(*sConsole.mRequests));
  sConsole.mRequestLoop->Start();
}

void RunConsole() {
  if (!sConsole.mfStarted) {
    yrUlbrin_Printf("Unable to start console DMS manager\n");
    sConsole.mExitCode = 1;
    return;
  }
  KuvaroConsole theConsole(*sConsole.mManager, *sConsole.mConfig);
  theConsole.Run(stdin);
}

void Close() {
  // The request thread takes from the manager: it ends first.
  if (sConsole.mRequestLoop) sConsole.mRequestLoop->Stop();
  sConsole.mRequestLoop.reset();
  sConsole.mRequests.reset();
  sConsole.mManager.reset();
  if (sConsole.mEngine) sConsole.mEngine->Terminate();
  sConsole.mEngine.reset();
  sConsole.mfStarted = false;
  sConsole.mConfig.reset();
}

void ConsoleMenu(int aChoice) {
  switch (aChoice) {
    case kyrUlbrin_Init:
      Initialise();
      break;
    case kyrUlbrin_Run:
      RunConsole();
      break;
    case kyrUlbrin_Close:
      Close();
      break;
    default:
      break;
  }
}

}  // namespace

int main() {
  yrUlbrin_Register("Console DMS Manager", ConsoleMenu);
  int theResult = yrUlbrin_Main(stdin);
  return theResult != 0 ? theResult : sConsole.mExitCode;
}
