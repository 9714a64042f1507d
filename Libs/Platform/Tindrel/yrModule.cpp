/*
 * Runs the life of a module record: Init, Start, repeated Loop calls and Delete, calling the
 * module's slots at the right moments. These functions share a word of state bits that is changed
 * atomically, because a stop may come from another thread. Stopping just sets a bit and reports a
 * wake-up; the next Loop call runs the terminate slot and reports the result. A failed Start does
 * both at once, and Delete terminates a module that is still running, without a result event.
 * Events reach the program through the callback, on the reporting thread.
 */
#include "yrModule.h"

#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>

#include "yrLog.h"
#include "yrMutex.h"

namespace {

using UserDataTable = std::map<std::string, void*>;

// The state word and the code are touched from the main thread and from any thread that stops the
// module, so they are read and written atomically (the record itself is a plain C struct).
int LoadState(const yrModule_t* aModule) { return __atomic_load_n(&aModule->mExitState, __ATOMIC_ACQUIRE); }
// Returns the bits as they were before, so of several callers setting the same bit exactly one
// sees it clear.
int OrState(yrModule_t* aModule, int aBits) { return __atomic_fetch_or(&aModule->mExitState, aBits, __ATOMIC_ACQ_REL); }

yrMutex* MutexOf(yrModule_t* aModule) { return static_cast<yrMutex*>(aModule->mMutex); }
UserDataTable* TableOf(yrModule_t* aModule) { return static_cast<UserDataTable*>(aModule->mUserDataTable); }

void ReportSimple(yrModule_t* aModule, uint32_t aCode) {
  // Lives on the stack, so a callback that wants to keep the event must copy it.
  yrData theEvent[1] = {{kyrData_HeaderType, kyrData_HeaderProp, aCode}};
  yrModule_ReportEvent(aModule, theEvent, 1);
}

void ReportResult(yrModule_t* aModule, int aResult) {
  yrData theEvent[2] = {
      {kyrData_HeaderType, kyrData_HeaderProp, kyrModuleEvent_Result | 1u},
      {kyrData_KindNumber, kyrData_PropNumber, static_cast<uintptr_t>(static_cast<intptr_t>(aResult))},
  };
  yrModule_ReportEvent(aModule, theEvent, 2);
}

// Calls the terminate slot the first time only. True when this call did it.
bool TerminateOnce(yrModule_t* aModule) {
  // The bit is set before the slot runs, so a second call made while the slot is working returns
  // false at once.
  if ((OrState(aModule, kyrModuleState_Terminated) & kyrModuleState_Terminated) != 0) return false;
  if (aModule->mTerminate != nullptr) {
    const int theResult = aModule->mTerminate(aModule);
    if (theResult != 0) {
      yrLogWarning(0, "Module '%s' terminate returned %d\n", aModule->mName, theResult);
    }
  }
  return true;
}

}  // namespace

// Needs a zeroed record on first use, since a non-null mutex or table is taken as already
// initialised. The slots are left as they are, so they can be filled in before or after.
int yrModule_Init(yrModule_t* aModule, const char* aName, yrModule_Callback aCallback, void* aUserData) {
  if (aModule == nullptr) return -1;
  if (aModule->mMutex != nullptr || aModule->mUserDataTable != nullptr) {
    _yrAssert("yrModule_Init on an initialised record", __FILE__, __LINE__);
    return -1;
  }
  aModule->mMutex = new yrMutex();
  aModule->mUserDataTable = new UserDataTable();
  aModule->mCallback = aCallback;
  aModule->mCallbackUserData = aUserData;
  __atomic_store_n(&aModule->mExitState, 0, __ATOMIC_RELEASE);
  __atomic_store_n(&aModule->mTerminationCode, 0, __ATOMIC_RELEASE);
  memset(aModule->mName, 0, sizeof(aModule->mName));
  // Copies at most one byte less than the field, and the memset above leaves the end zero, so a
  // long name is cut but stays terminated.
  if (aName != nullptr) strncpy(aModule->mName, aName, sizeof(aModule->mName) - 1);
  return 0;
}

const char* yrModule_GetName(const yrModule_t* aModule) { return aModule != nullptr ? aModule->mName : ""; }

// Stores the pointer alone: the caller keeps ownership, and deleting the table does not free the
// data. Null removes the entry.
int yrModule_SetUserData(yrModule_t* aModule, const char* aKey, void* aData) {
  if (aModule == nullptr || aKey == nullptr || aModule->mUserDataTable == nullptr) return -1;
  yrMutexLocker theLock(MutexOf(aModule));
  if (aData == nullptr) {
    TableOf(aModule)->erase(aKey);
  } else {
    (*TableOf(aModule))[aKey] = aData;
  }
  return 0;
}

void* yrModule_GetUserData(yrModule_t* aModule, const char* aKey) {
  if (aModule == nullptr || aKey == nullptr || aModule->mUserDataTable == nullptr) return nullptr;
  yrMutexLocker theLock(MutexOf(aModule));
  const UserDataTable& theTable = *TableOf(aModule);
  // Uses find, not the index operator, so that asking for an unknown key does not add it.
  auto theEntry = theTable.find(aKey);
  return theEntry != theTable.end() ? theEntry->second : nullptr;
}

void yrModule_ReportEvent(yrModule_t* aModule, yrData* anEvent, int aCount) {
  if (aModule == nullptr || anEvent == nullptr || aCount <= 0) return;
  // The callback runs without the module's mutex held, so it may use the user data table. It is
  // not given aCount and has to take the part count from record 0.
  if (aModule->mCallback != nullptr) aModule->mCallback(aModule, anEvent, aModule->mCallbackUserData);
}

int yrModule_Start(yrModule_t* aModule, int argc, char** argv) {
  if (aModule == nullptr) return -1;
  // The bit is set before the start slot runs and stays set after a failure, so a module can be
  // started just once.
  if ((OrState(aModule, kyrModuleState_Started) & kyrModuleState_Started) != 0) {
    _yrAssert("yrModule_Start on a started module", __FILE__, __LINE__);
    return -1;
  }
  // A module without a start slot counts as started successfully.
  const int theResult = aModule->mStart != nullptr ? aModule->mStart(aModule, argc, argv) : 0;
  if (theResult != 0) {
    yrLogError(0, "Module '%s' failed to start (%d)\n", aModule->mName, theResult);
    // Stored before any event goes out, so a callback that asks for the termination code gets the
    // failure result.
    __atomic_store_n(&aModule->mTerminationCode, theResult, __ATOMIC_RELEASE);
    OrState(aModule, kyrModuleState_StartFailed);
    // Tear down what the start built before the program hears of the failure.
    TerminateOnce(aModule);
    ReportResult(aModule, theResult);
    ReportSimple(aModule, kyrModuleEvent_WakeUp);
  }
  return theResult;
}

// Returns 1 while the program should go on calling and 0 once the module has ended. The state is
// read once, so a stop that arrives while the loop slot runs and returns non-zero takes effect at
// the next call.
int yrModule_Loop(yrModule_t* aModule) {
  if (aModule == nullptr) return 0;
  const int theState = LoadState(aModule);
  if ((theState & kyrModuleState_Terminated) != 0) return 0;
  if ((theState & kyrModuleState_Started) == 0) {
    _yrAssert("yrModule_Loop before yrModule_Start", __FILE__, __LINE__);
    return 0;
  }
  if ((theState & kyrModuleState_StopRequested) == 0) {
    if (aModule->mLoop == nullptr || aModule->mLoop(aModule) != 0) return 1;
    // The module finished by itself: end it like a stop.
    OrState(aModule, kyrModuleState_StopRequested);
  }
  // The result is reported by the call that ran the terminate slot, which keeps it to one event.
  if (TerminateOnce(aModule)) ReportResult(aModule, yrModule_GetTerminationCode(aModule));
  return 0;
}

void yrModule_Stop(yrModule_t* aModule) {
  if (aModule == nullptr) return;
  // The bit goes in before the wake-up, so a program woken by the event sees the request in its
  // next loop call.
  OrState(aModule, kyrModuleState_StopRequested);
  ReportSimple(aModule, kyrModuleEvent_WakeUp);
}

void yrModule_StopWithCode(yrModule_t* aModule, int aCode) {
  if (aModule == nullptr) return;
  int theExpected = 0;
  // Stores the code if the slot still holds 0: after 3, a later 4 is ignored. A code of 0 changes
  // nothing, so a later non-zero one can still win. This happens before the stop bit is set, so
  // the loop that sees the stop also sees the code.
  __atomic_compare_exchange_n(&aModule->mTerminationCode, &theExpected, aCode, false, __ATOMIC_ACQ_REL,
                              __ATOMIC_ACQUIRE);
  yrModule_Stop(aModule);
}

// Hands the event straight to the module's slot on the calling thread, whatever the module's
// state; without a slot it is dropped.
void yrModule_PostEvent(yrModule_t* aModule, yrData* anEvent) {
  if (aModule != nullptr && aModule->mPostEvent != nullptr) aModule->mPostEvent(aModule, anEvent);
}

void yrModule_Delete(yrModule_t* aModule) {
  if (aModule == nullptr) return;
  const int theState = LoadState(aModule);
  // A module that never started has nothing to terminate, and one that already ended must not be
  // terminated twice.
  if ((theState & kyrModuleState_Started) != 0 && (theState & kyrModuleState_Terminated) == 0) {
    TerminateOnce(aModule);
  }
  // Runs while the user data table and the mutex still exist, so the slot can use both. It must
  // not free the record, which is released below.
  if (aModule->mDelete != nullptr) aModule->mDelete(aModule);
  delete TableOf(aModule);
  delete MutexOf(aModule);
  aModule->mUserDataTable = nullptr;
  aModule->mMutex = nullptr;
  // The record must be at the start of a block from malloc or calloc; a larger record with
  // yrModule_t as its first member is released whole.
  free(aModule);
}

int yrModule_IsStopRequested(const yrModule_t* aModule) {
  return aModule != nullptr && (LoadState(aModule) & kyrModuleState_StopRequested) != 0 ? 1 : 0;
}

int yrModule_GetTerminationCode(const yrModule_t* aModule) {
  return aModule != nullptr ? __atomic_load_n(&aModule->mTerminationCode, __ATOMIC_ACQUIRE) : 0;
}
