/* Module framework: the plain-C contract between a program and a module library (the server).
 *
 * EVENTS. An event is an array of yrData records:
 *   record 0:   type 1, prop 2, value = code << 8 | number of parts (low 8 bits)
 *   record 1..: the parts; kind (type) 1 = number (prop 2), kind 100 = text (value is a char*, prop 1).
 * The value is pointer-wide, so a text pointer fits on every target; numbers are stored as
 * (uintptr_t)(intptr_t)n and read back with (int)(intptr_t)value.
 * Codes the framework reports to the program's callback (code >> 8):
 *   0x65 result   {1,2,0x6501}{1,2,result}  the module's final result (start failure code, or the
 *                                            termination code - 0 for a normal stop)
 *   0x66 wake-up  {1,2,0x6600}              the program should call yrModule_Loop again
 *   0x67 restart  {1,2,0x6700}              reported by the server itself (then it stops the module)
 * Events are passed to the callback synchronously on the reporting thread; the callback must copy
 * what it keeps (see yrEvent.h).
 *
 * RECORD. A module library allocates its record zero-filled (calloc), with a yrModule_t as its first
 * member, calls yrModule_Init, then fills the slots. yrModule_Delete frees it with free().
 *
 * LIFECYCLE, as the program drives it (all from its main thread except yrModule_Stop/ReportEvent):
 *   m = Xxx_New(callback, userData);      // library: calloc + yrModule_Init + slots
 *   yrModule_SetUserData(m, ".commandLineParser", parser);
 *   yrModule_Start(m, argc, argv);
 *   while (yrModule_Loop(m)) wait for a wake-up event;
 *   yrModule_Delete(m);
 *
 * yrModule_Start: calls mStart (a null slot counts as success). When it returns non-zero, the code
 *   becomes the termination code, mTerminate is called (so the half-built module is torn down), then
 *   a result event with the code and a wake-up event are reported; Start returns the code. A second
 *   Start on the same record does nothing and returns -1.
 * yrModule_Loop: returns non-zero while the module should keep running (it calls mLoop when there is
 *   one; mLoop returning 0 means the module finished by itself, as if stopped). Once a stop was
 *   requested (or the module finished), it calls mTerminate exactly once, reports one result event
 *   (value = termination code, 0 for a normal stop) and returns 0. After that, and after a failed
 *   start, it returns 0 and reports nothing more.
 * yrModule_Stop: any thread, any number of times: records the stop request and reports a wake-up.
 * yrModule_Delete: when the module started and was not terminated, calls mTerminate (no event);
 *   then mDelete, then frees the framework's parts and the record. Null is ignored.
 * The framework never holds its lock while it calls a slot or the callback.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct yrData {
  uint16_t type;
  uint16_t prop;
  uintptr_t value;
} yrData;

/* Record-0 header words and part kinds. */
#define kyrData_HeaderType 1
#define kyrData_HeaderProp 2
#define kyrData_KindNumber 1
#define kyrData_PropNumber 2
#define kyrData_KindText 100
#define kyrData_PropText 1

/* Event codes (value of record 0 without the part count). */
#define kyrModuleEvent_Result 0x6500
#define kyrModuleEvent_WakeUp 0x6600
#define kyrModuleEvent_Restart 0x6700

/* Code and part count of an event (record 0). */
#define yrData_EventCode(events) ((uint32_t)((events)[0].value) & ~(uint32_t)0xFF)
#define yrData_EventNumber(events) ((uint32_t)((events)[0].value) >> 8)
#define yrData_EventPartCount(events) ((unsigned)((events)[0].value & 0xFF))

typedef struct yrModule_t yrModule_t;

typedef int (*yrModule_StartFunc)(yrModule_t* aModule, int argc, char** argv);
typedef int (*yrModule_LoopFunc)(yrModule_t* aModule);
typedef void (*yrModule_DeleteFunc)(yrModule_t* aModule);
typedef void (*yrModule_PostEventFunc)(yrModule_t* aModule, yrData* anEvent);
typedef int (*yrModule_TerminateFunc)(yrModule_t* aModule);
/* The program's message callback. */
typedef void (*yrModule_Callback)(yrModule_t* aModule, yrData* anEvent, void* aUserData);

/* Bits of mExitState (read and written atomically by the framework). */
#define kyrModuleState_Started 0x01
#define kyrModuleState_StopRequested 0x02
#define kyrModuleState_Terminated 0x04
#define kyrModuleState_StartFailed 0x08

#define kyrModule_NameSize 32

struct yrModule_t {
  /* Slots filled by the module library. */
  yrModule_StartFunc mStart;
  yrModule_LoopFunc mLoop; /* may stay null */
  yrModule_DeleteFunc mDelete;
  yrModule_PostEventFunc mPostEvent;
  yrModule_TerminateFunc mTerminate;
  /* Framework parts (set by yrModule_Init; do not touch). */
  void* mMutex;          /* guards the user-data table */
  int mExitState;        /* kyrModuleState_* bits */
  yrModule_Callback mCallback;
  void* mCallbackUserData;
  int mTerminationCode;
  char mName[kyrModule_NameSize];
  void* mUserDataTable;  /* key text -> pointer */
};

/* Sets up the framework part of a zero-filled record (the slots are left as they are). aName is
 * copied (at most 31 characters). Returns 0, or -1 for a null module. */
int yrModule_Init(yrModule_t* aModule, const char* aName, yrModule_Callback aCallback, void* aUserData);
const char* yrModule_GetName(const yrModule_t* aModule);

/* User data by key (case-sensitive). Set replaces; a null pointer removes the key. Returns 0 or -1. */
int yrModule_SetUserData(yrModule_t* aModule, const char* aKey, void* aData);
void* yrModule_GetUserData(yrModule_t* aModule, const char* aKey);

/* Passes an event of aCount records to the program's callback (nothing when none is set). */
void yrModule_ReportEvent(yrModule_t* aModule, yrData* anEvent, int aCount);

int yrModule_Start(yrModule_t* aModule, int argc, char** argv);
int yrModule_Loop(yrModule_t* aModule);
void yrModule_Stop(yrModule_t* aModule);
/* Stop with a result other than 0: sets the termination code (first non-zero code wins), then Stop. */
void yrModule_StopWithCode(yrModule_t* aModule, int aCode);
/* Hands an event to the module's mPostEvent slot (nothing when the slot is null). */
void yrModule_PostEvent(yrModule_t* aModule, yrData* anEvent);
void yrModule_Delete(yrModule_t* aModule);

int yrModule_IsStopRequested(const yrModule_t* aModule);
int yrModule_GetTerminationCode(const yrModule_t* aModule);

#ifdef __cplusplus
}
#endif
