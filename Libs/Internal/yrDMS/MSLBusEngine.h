// The server's bus engine: one multi-engine on the loop-back bus (as the manager's), with one end point
// for each server end point attached, and the service-bus manager's end point beside them.
#pragma once

#include <memory>
#include <vector>

#include "MediaServerParts.h"
#include "yrMultiMBusEngine.h"

class MSLBusEngine : public DMSBusEngine {
public:
  MSLBusEngine();
  ~MSLBusEngine() override;

  void AttachSBusManager(DMSServiceBus* aSBusManager) override;
  void AttachEndPoint(DMSBusEndPoint* anEndPoint) override;
  void DetachEndPoint(DMSBusEndPoint* anEndPoint) override;
  void RegisterAddress(DMSBusEndPoint* anEndPoint, const char* anAddress, bool afReportAdmin) override;
  // Unreliable, like every command the server sends.
  void Send(DMSBusEndPoint* aSender, const char* aDestination, const char* aCommand, const char* anArgs) override;
  int Setup() override;
  void Go(int aPriority) override;
  void Terminate() override;
  yrMultiMBusEngine* GetMultiMBusEngine() override { return &mEngine; }

private:
  class EndPoint;
  EndPoint* Find(DMSBusEndPoint* anEndPoint);

  yrMultiMBusEngine mEngine;
  std::vector<std::unique_ptr<EndPoint>> mEndPoints;
};
