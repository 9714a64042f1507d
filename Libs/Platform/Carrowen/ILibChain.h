// The chain: one select loop that runs every network module of the UPnP stack on one thread.
//
// A module is any record whose first member is an ILibChain hook record. Each loop turn calls, for
// every module in the order added: mPerform, then mPreSelect (may add descriptors and lower the block
// time), then one select, then mPostSelect. When the chain stops, every module gets mPreDestroy, then
// mDestroy, then mPostDestroy (each pass over all modules before the next), and is then freed: with
// its mFree when set, else with free() (so plain records must come from malloc/calloc).
#pragma once

#include <stdint.h>
#include <sys/select.h>
#include <sys/time.h>

struct ILibBaseChain;
typedef struct ILibBaseChain ILibBaseChain;

typedef void (*ILibChain_PerformHandler)(void* aModule);
typedef void (*ILibChain_PreSelectHandler)(void* aModule, fd_set* aReadSet, fd_set* aWriteSet, fd_set* anErrorSet,
                                           struct timeval* aBlockTime);
typedef void (*ILibChain_PostSelectHandler)(void* aModule, int aSelectResult, fd_set* aReadSet, fd_set* aWriteSet,
                                            fd_set* anErrorSet);
typedef void (*ILibChain_DestroyHandler)(void* aModule);

// Hook record: must be the first member of every chain module.
struct ILibChain {
  ILibChain_DestroyHandler mLifeTimeCheck;  // kept for layout; never called
  ILibChain_PerformHandler mPerform;
  ILibChain_PreSelectHandler mPreSelect;
  ILibChain_PostSelectHandler mPostSelect;
  ILibChain_DestroyHandler mPreDestroy;
  ILibChain_DestroyHandler mDestroy;
  ILibChain_DestroyHandler mPostDestroy;
  ILibChain_DestroyHandler mLifeTimeDestroy;  // kept for layout; never called
  ILibChain_DestroyHandler mFree;             // frees the module's memory; null: free()
  ILibBaseChain* mBaseChain;                  // set by ILibAddToChain
};
typedef struct ILibChain ILibChain;

// Monotonic milliseconds; the chain's timers read time through it (tests inject a fake clock).
typedef uint64_t (*ILibChain_ClockFn)(void* aUserData);

ILibBaseChain* ILibCreateChain(void);
// The chain takes ownership of aModule (a record beginning with ILibChain). Any thread; a module
// added while the chain runs joins on the next turn.
void ILibAddToChain(ILibBaseChain* aChain, void* aModule);
// Runs the loop on the calling thread until ILibStopChain, destroys and frees every module and the
// chain itself, then returns. The chain handle is invalid afterwards.
void ILibStartChain(ILibBaseChain* aChain);
// Any thread, before ILibStartChain has returned: asks the loop to end.
void ILibStopChain(ILibBaseChain* aChain);
// For a chain that will never be started: destroys and frees it on the calling thread.
void ILibDestroyChain(ILibBaseChain* aChain);
// Any thread: makes the select of the current turn return at once.
void ILibForceUnBlockChain(ILibBaseChain* aChain);
// Non-zero from the stop request onwards; any thread.
int ILibIsChainBeingDestroyed(ILibBaseChain* aChain);
// Non-zero when called on the thread that runs the chain's loop.
int ILibIsRunningOnChainThread(ILibBaseChain* aChain);

// Clock of the chain's timers (default: the monotonic clock). Set before the chain starts.
void ILibChain_SetClock(ILibBaseChain* aChain, ILibChain_ClockFn aClock, void* aUserData);
uint64_t ILibChain_GetTime(ILibBaseChain* aChain);

// Descriptor set helpers for modules; descriptors outside 0..FD_SETSIZE-1 are ignored.
void ILibFDSet_Add(fd_set* aSet, int aSocket);
int ILibFDSet_IsSet(const fd_set* aSet, int aSocket);
// Lowers *aBlockTime to at most aMilliseconds.
void ILibChain_LowerBlockTime(struct timeval* aBlockTime, uint64_t aMilliseconds);
