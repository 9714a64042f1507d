// Timers on the chain: one-shot callbacks run on the chain thread, and the async-task timer module.
#pragma once

#include "ILibChain.h"

struct ILibLifeTime;
typedef struct ILibLifeTime ILibLifeTime;

// Called once on the chain thread when the entry is due.
typedef void (*ILibLifeTime_OnCallback)(void* aData);
// Called instead when the entry is dropped unrun (ILibLifeTime_Remove, ILibLifeTime_Flush, chain end).
typedef void (*ILibLifeTime_OnDestroy)(void* aData);

// A timer queue module on the chain (owned by the chain).
ILibLifeTime* ILibCreateLifeTime(ILibBaseChain* aChain);

// Any thread. Due entries run in order of due time, then in the order added; a delay of 0 runs on the
// next loop turn. aDestroy may be null.
void ILibLifeTime_AddEx(ILibLifeTime* aTimers, void* aData, uint64_t aMilliseconds, ILibLifeTime_OnCallback aCallback,
                        ILibLifeTime_OnDestroy aDestroy);
// The same; the last two arguments only name the caller in debug builds of other stacks and are ignored.
void ILibLifeTime_AddEx_Debug(ILibLifeTime* aTimers, void* aData, uint64_t aMilliseconds,
                              ILibLifeTime_OnCallback aCallback, ILibLifeTime_OnDestroy aDestroy, int aLine,
                              const char* aFile);
// Seconds instead of milliseconds.
void ILibLifeTime_Add(ILibLifeTime* aTimers, void* aData, unsigned aSeconds, ILibLifeTime_OnCallback aCallback,
                      ILibLifeTime_OnDestroy aDestroy);
// Drops every waiting entry for aData, calling its destroy callback. Returns how many were dropped.
int ILibLifeTime_Remove(ILibLifeTime* aTimers, void* aData);
// Drops every waiting entry, calling the destroy callbacks.
void ILibLifeTime_Flush(ILibLifeTime* aTimers);
// Number of waiting entries.
int ILibLifeTime_Count(ILibLifeTime* aTimers);

// Async-task module: time-outs of pending tasks, keyed by a token.
struct ILibAsyncTaskModule;
typedef struct ILibAsyncTaskModule ILibAsyncTaskModule;
typedef void (*ILibAsyncTask_Callback)(void* aUserData, unsigned aToken);

ILibAsyncTaskModule* ILibAsyncTask_Add(ILibBaseChain* aChain);
// Any thread: aCallback(aUserData, aToken) runs once on the chain thread after aMilliseconds, unless
// the token is removed before.
void ILibAsyncTask_AddTask(ILibAsyncTaskModule* aModule, ILibAsyncTask_Callback aCallback, void* aUserData,
                           unsigned aToken, uint64_t aMilliseconds);
// Any thread; also from inside a callback. Returns how many entries were removed.
int ILibAsyncTask_RemoveTask(ILibAsyncTaskModule* aModule, unsigned aToken);
