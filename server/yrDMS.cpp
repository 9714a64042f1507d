/*
 * Connects the module framework's callbacks to a MediaServer kept in the module record. yrDMS_New
 * allocates the record and fills in the callbacks but builds no server; start builds it, sets it
 * up and lets it go, terminate shuts it down and delete destroys it. Terminate and delete do
 * nothing on a record that has no server.
 */
#include "yrDMS.h"

#include <new>

#include "MediaServer.h"
#include "yrCommandLineParser.h"
#include "yrLog.h"
#include "yrMemory.h"

namespace {

const int kLogModule = 1;
// A start that could not even build its server (memory).
const int kStartFailed = -1;

// Valid only because mModule is the first member of yrDMSModule, so both share one address; it
// must stay first.
yrDMSModule* DMSModuleOf(yrModule_t* aModule) { return reinterpret_cast<yrDMSModule*>(aModule); }

int yrDMS_Start(yrModule_t* aModule, int /*argc*/, char** /*argv*/) {
  yrDMSModule* theDMSModule = DMSModuleOf(aModule);
  if (theDMSModule == nullptr) return kStartFailed;
  if (theDMSModule->mDMS != nullptr) {
    // One server per record: building a second one would orphan the first.
    _yrAssert("theDMSModule->mDMS == NULL", __FILE__, __LINE__);
    return kyrDMS_AlreadyStarted;
  }
  try {
    // If the constructor throws, mDMS stays null and a later start may try again. Once it is set,
    // a failing Setup leaves the server in the record until yrDMS_Delete.
    theDMSModule->mDMS = new MediaServer(aModule, theDMSModule->mSRSRequestAPI);
    yrCommandLineParser* theParser =
        static_cast<yrCommandLineParser*>(yrModule_GetUserData(aModule, ".commandLineParser"));
    const int theResult = theDMSModule->mDMS->Setup(theParser);
    // The server runs only after a Setup result of 0; any other result goes back to the caller
    // unchanged.
    if (theResult == 0) theDMSModule->mDMS->Go();
    return theResult;
  } catch (const std::exception& anException) {
    yrLogError(kLogModule, "Server start failed: %s\n", anException.what());
    return kStartFailed;
  }
}

void yrDMS_PostEvent(yrModule_t* /*aModule*/, yrData* /*anEvent*/) {}

int yrDMS_Terminate(yrModule_t* aModule) {
  yrDMSModule* theDMSModule = DMSModuleOf(aModule);
  if (theDMSModule == nullptr || theDMSModule->mDMS == nullptr) return 0;
  try {
    theDMSModule->mDMS->Terminate(0);
  } catch (const std::exception& anException) {
    yrLogError(kLogModule, "Server shut-down failed: %s\n", anException.what());
  }
  return 0;
}

void yrDMS_Delete(yrModule_t* aModule) {
  yrDMSModule* theDMSModule = DMSModuleOf(aModule);
  if (theDMSModule == nullptr || theDMSModule->mDMS == nullptr) return;
  try {
    delete theDMSModule->mDMS;
  } catch (...) {
    yrLogError(kLogModule, "Server delete failed\n");
  }
  // Cleared even when the destructor threw, so a repeated delete returns early. The record itself
  // is left to the framework.
  theDMSModule->mDMS = nullptr;
}

}  // namespace

extern "C" yrModule_t* yrDMS_New(yrModule_Callback aCallback, void* aUserData, yrDMSInfo* anInfo) {
  // The framework frees the record with free(), so it comes from the plain allocator, zero-filled.
  yrDMSModule* theDMSModule = static_cast<yrDMSModule*>(yrCalloc(1, sizeof(yrDMSModule)));
  if (theDMSModule == nullptr) return nullptr;
  yrModule_Init(&theDMSModule->mModule, "DMS", aCallback, aUserData);
  theDMSModule->mModule.mStart = yrDMS_Start;
  theDMSModule->mModule.mPostEvent = yrDMS_PostEvent;
  theDMSModule->mModule.mTerminate = yrDMS_Terminate;
  theDMSModule->mModule.mDelete = yrDMS_Delete;
  // Without an anInfo the pointer stays null from the zero-filled allocation.
  if (anInfo != nullptr) theDMSModule->mSRSRequestAPI = anInfo->mSRSRequestAPI;
  return &theDMSModule->mModule;
}
