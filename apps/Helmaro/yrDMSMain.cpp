#include "yrDMSMain.h"

#include "ApplicationHelper.h"
#include "yrLog.h"

namespace {

const int kLogModule = 7;
// The wake-up event ends each wait; the time-out only bounds a wait should an event never come.
const uint32_t kLoopWaitMs = 1000;

// Read by the signal thread (under the helper lock), written by the main thread.
std::atomic<yrModule_t*> gDMS{nullptr};
// A quit signal wins over a restart asked for before it: the program ends instead of coming back.
std::atomic<bool> gfQuitRequested{false};

}  // namespace

yrModule_t* yrDMS_GetCurrentModule() { return gDMS.load(); }

void sDMS_Callback(yrModule_t* /*aModule*/, yrData* anEvent, void* aUserData) {
  yrDMS_MessageData* theData = static_cast<yrDMS_MessageData*>(aUserData);
  if (anEvent == nullptr || theData == nullptr) return;
  const uint32_t theCode = static_cast<uint32_t>(anEvent[0].value);
  if (theCode < 0x6400 || theCode > 0x67FF) return;
  switch (theCode >> 8) {
    case 0x65:
      if (yrData_EventPartCount(anEvent) >= 1) {
        theData->mResult.store(static_cast<int>(static_cast<intptr_t>(anEvent[1].value)));
      }
      break;
    case 0x66:
      theData->mCondition.Signal();
      break;
    case 0x67:
      theData->mfRestart.store(true);
      break;
    default:
      break;
  }
}

void yrApplication_Callback(int aMessage, void* /*aUserData*/) {
  if (aMessage != kApplicationHelper_MessageQuit) return;
  gfQuitRequested.store(true);
  ApplicationHelper_Lock();
  yrModule_t* theModule = gDMS.load();
  if (theModule != nullptr) yrModule_Stop(theModule);
  ApplicationHelper_Unlock();
}

int yrDMS_Loop(int argc, char** argv, yrCommandLineParser* aCommandLineParser, yrDMS_NewFunction aNew) {
  yrDMS_MessageData theData;
  do {
    theData.mResult.store(0);
    theData.mfRestart.store(false);
    theData.mCondition.Reset();

    yrModule_t* theModule = aNew(sDMS_Callback, &theData, nullptr);
    if (theModule == nullptr) {
      yrLogError(kLogModule, "Cannot create the server module\n");
      return -1;
    }
    yrModule_SetUserData(theModule, ".commandLineParser", aCommandLineParser);
    gDMS.store(theModule);

    yrModule_Start(theModule, argc, argv);
    while (yrModule_Loop(theModule) != 0) theData.mCondition.Wait(kLoopWaitMs);

    // A quit request holds the same lock while it stops the module, so it never reaches a deleted one.
    ApplicationHelper_Lock();
    yrModule_Delete(theModule);
    gDMS.store(nullptr);
    ApplicationHelper_Unlock();
  } while (theData.mfRestart.load() && !gfQuitRequested.load());
  return theData.mResult.load();
}
