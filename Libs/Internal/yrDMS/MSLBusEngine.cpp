#include "MSLBusEngine.h"

#include <algorithm>

#include "yrLog.h"
#include "yrSBusManager.h"

namespace {
const int kLogModule = 10;
}

// Hands what the multi-engine routes to this end point on to the server's end point.
class MSLBusEngine::EndPoint : public yrMBusEndPoint {
public:
  EndPoint(yrMultiMBusEngine* anEngine, DMSBusEndPoint* aTarget) : yrMBusEndPoint(anEngine), mTarget(aTarget) {}
  // Off the engine's table before this part goes: a command may be arriving right now.
  ~EndPoint() override { UnregisterMBus(); }
  void HandleMBusCommand(const char* aSource, const char* aCommand, const char* anArgs, const char* aDest) override {
    mTarget->HandleMBusCommand(aSource, aCommand, anArgs, aDest);
  }
  DMSBusEndPoint* GetTarget() const { return mTarget; }

private:
  DMSBusEndPoint* mTarget;
};

MSLBusEngine::MSLBusEngine() : mEngine(false) {}

MSLBusEngine::~MSLBusEngine() {
  // The engine thread may be calling an end point: it ends first.
  mEngine.Terminate();
  mEndPoints.clear();
}

void MSLBusEngine::AttachSBusManager(DMSServiceBus* aSBusManager) {
  yrSBusManager* theManager = aSBusManager != nullptr ? aSBusManager->GetSBusManager() : nullptr;
  if (theManager != nullptr && !theManager->AttachToEngine(&mEngine))
    yrLogError(kLogModule, "MediaServer: cannot attach the service bus to the bus engine\n");
}

MSLBusEngine::EndPoint* MSLBusEngine::Find(DMSBusEndPoint* anEndPoint) {
  for (const std::unique_ptr<EndPoint>& theEndPoint : mEndPoints)
    if (theEndPoint->GetTarget() == anEndPoint) return theEndPoint.get();
  return nullptr;
}

void MSLBusEngine::AttachEndPoint(DMSBusEndPoint* anEndPoint) {
  if (anEndPoint == nullptr || Find(anEndPoint) != nullptr) return;
  mEndPoints.emplace_back(new EndPoint(&mEngine, anEndPoint));
}

void MSLBusEngine::DetachEndPoint(DMSBusEndPoint* anEndPoint) {
  // The end point's destructor unregisters it, under the table lock: no command reaches it afterwards.
  mEndPoints.erase(std::remove_if(mEndPoints.begin(), mEndPoints.end(),
                                  [&](const std::unique_ptr<EndPoint>& e) { return e->GetTarget() == anEndPoint; }),
                   mEndPoints.end());
}

void MSLBusEngine::RegisterAddress(DMSBusEndPoint* anEndPoint, const char* anAddress, bool afReportAdmin) {
  EndPoint* theEndPoint = Find(anEndPoint);
  if (theEndPoint != nullptr) theEndPoint->RegisterMBus(anAddress, afReportAdmin);
}

void MSLBusEngine::Send(DMSBusEndPoint* aSender, const char* aDestination, const char* aCommand, const char* anArgs) {
  EndPoint* theEndPoint = Find(aSender);
  if (theEndPoint != nullptr)
    theEndPoint->SendMBusCommand(aDestination, aCommand, anArgs);
  else
    mEngine.SendCommand(aDestination, aCommand, anArgs, false);
}

int MSLBusEngine::Setup() { return mEngine.Setup(); }

void MSLBusEngine::Go(int aPriority) { mEngine.Go(aPriority); }

void MSLBusEngine::Terminate() { mEngine.Terminate(); }
