#include "yrMBusEngineApp.h"

#include <stdio.h>
#include <string.h>

#include "yrMBus.h"

std::atomic<bool> gfExit{false};

yrMBusEngineApp::yrMBusEngineApp(const char* anMBusAddress, bool afBroadcast, bool afVerbose)
    : yrMBusEngine(anMBusAddress, afBroadcast), mfVerbose(afVerbose) {}

yrMBusEngineApp::~yrMBusEngineApp() {
  // The thread must be gone before this part of the object is.
  Terminate();
}

void yrMBusEngineApp::HandleCommandReceived(const char* aSource, const char* aCommand, const char* anArgs,
                                            const char* aDest) {
  if (mfVerbose) {
    printf("Received command '%s' from source %s, dest is (%s), data = '%s'\n", aCommand, aSource, aDest, anArgs);
    fflush(stdout);
  }
  if (strcmp(aCommand, "exit") == 0) gfExit.store(true);
}

void yrMBusEngineApp::HandleError(int aSeqNum, int anErrorCode) {
  if (!mfVerbose) return;
  switch (anErrorCode) {
    case kyrMBus_ErrorUnknownDest:
      fprintf(stderr, "Warning: Trying to send reliably to an unknown address (seq=%d)\n", aSeqNum);
      break;
    case kyrMBus_ErrorDestNotUnique:
      fprintf(stderr, "Warning: Trying to send reliably but address is not unique (seq=%d)\n", aSeqNum);
      break;
    case kyrMBus_ErrorNoAck:
      fprintf(stderr, "Error: Message lost (seq=%d)\n", aSeqNum);
      break;
    default:
      fprintf(stderr, "Warning: Received error code %d for seqnum %d\n", anErrorCode, aSeqNum);
      break;
  }
  fflush(stderr);
}
