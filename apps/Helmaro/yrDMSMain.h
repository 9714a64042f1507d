// The program's module loop: creates the server module, runs it until it ends and creates it again
// when the server asked for a restart.
#pragma once

#include <atomic>

#include "yrCondition.h"
#include "yrDMS.h"
#include "yrModule.h"

class yrCommandLineParser;

// Shared between the loop and the module callback.
struct yrDMS_MessageData {
  yrCondition mCondition;  // a wake-up given before the loop waits is kept, so none is lost
  std::atomic<int> mResult{0};
  std::atomic<bool> mfRestart{false};
};

// The module loop over any module entry (tests pass a fake one). Returns the server's result.
int yrDMS_Loop(int argc, char** argv, yrCommandLineParser* aCommandLineParser, yrDMS_NewFunction aNew);

// The module loop over the server library.
inline int yrDMS_main(int argc, char** argv, yrCommandLineParser* aCommandLineParser) {
  return yrDMS_Loop(argc, argv, aCommandLineParser, yrDMS_New);
}

// Module events: 0x65 result, 0x66 wake-up, 0x67 restart; the rest is ignored.
void sDMS_Callback(yrModule_t* aModule, yrData* anEvent, void* aUserData);

// The application callback given to ApplicationHelper_Init: message 0 stops the running module.
void yrApplication_Callback(int aMessage, void* aUserData);

// The module being run, or null between rounds.
yrModule_t* yrDMS_GetCurrentModule();
