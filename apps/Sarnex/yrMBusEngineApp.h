// The command tool's bus engine: prints what it receives (verbose mode) and raises the process's exit
// flag when a peer sends it "exit".
#pragma once

#include <atomic>

#include "yrMBusEngine.h"

// Set by the engine thread (or a signal), read by the main thread.
extern std::atomic<bool> gfExit;

class yrMBusEngineApp : public yrMBusEngine {
public:
  yrMBusEngineApp(const char* anMBusAddress, bool afBroadcast, bool afVerbose);
  ~yrMBusEngineApp() override;

  using yrMBusEngine::HandleCommandReceived;
  void HandleCommandReceived(const char* aSource, const char* aCommand, const char* anArgs,
                             const char* aDest) override;
  void HandleError(int aSeqNum, int anErrorCode) override;

private:
  bool mfVerbose;
};
