// The streaming engine: steps streaming agents, each on a thread of its own.
//
// An agent's thread asks it how long it may wait (PreProcess: ms; 0 at once, -1 until woken), sleeps for
// that long or until the agent is woken, then calls Process. WakeUp (any thread) cuts the agent's wait
// short. A step that waits on its stream (a file on a disk that sleeps, a share that hangs) holds up
// only its own transfer: no other agent, and no thread of the caller, waits for it.
//
// Ownership: SetStreamingEngine hands the agent to the engine. RemoveTransferAgent (from inside Process,
// or from any other thread) only marks the agent; its thread deletes it after the current step, never
// inside the call and never while another thread holds the agent's removal lock (GetRemovalMutex).
// Terminate ends every agent's thread and deletes the agents; one whose step is still blocked after a
// bounded wait is left to its thread, which deletes it once the step returns, without touching the
// engine again.
#pragma once

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "yrMutex.h"
#include "yrStream.h"

class yrStreamingEngine;

class yrStreamingAgent {
public:
  yrStreamingAgent() = default;
  virtual ~yrStreamingAgent() = default;
  yrStreamingAgent(const yrStreamingAgent&) = delete;
  yrStreamingAgent& operator=(const yrStreamingAgent&) = delete;

  // Hands the agent to the engine, which owns it from then on. A null engine deletes nothing and
  // keeps the agent with its caller.
  void SetStreamingEngine(yrStreamingEngine* anEngine);
  yrStreamingEngine* GetStreamingEngine() const { return mEngine.load(); }

  virtual void AddedToStreamingEngine() {}
  virtual void RemovedFromStreamingEngine() {}
  // Ms the agent may wait before its next Process; 0 at once; -1 until woken.
  virtual int PreProcess() { return -1; }
  virtual void Process() {}

  // Any thread: the agent wants a Process soon.
  void WakeUp();
  // Records how the transfer ended.
  void TransferTerminated(yrStreamingStatus aStatus);
  yrStreamingStatus GetTransferStatus() const { return mTransferStatus.load(); }
  bool IsTransferTerminated() const { return mfTerminated.load(); }

  // A lock the agent holds while other threads run inside it; the engine takes it once before deleting
  // the agent, so deletion waits for them. Null: no such lock.
  virtual yrMutex* GetRemovalMutex() { return nullptr; }

private:
  friend class yrStreamingEngine;
  std::atomic<yrStreamingEngine*> mEngine{nullptr};
  std::atomic<bool> mfTerminated{false};
  std::atomic<yrStreamingStatus> mTransferStatus{kyrStreamingStatus_NoError};
  // The agent's wait: woken, removal asked, or the engine stopping end it early.
  std::mutex mWakeMutex;
  std::condition_variable mWakeCondition;
  bool mfWoken = false;           // under mWakeMutex
  bool mfRemoveRequested = false;  // under mWakeMutex
  bool mfStopRequested = false;    // under mWakeMutex
};

class yrStreamingEngine {
public:
  explicit yrStreamingEngine(const char* aName = "yrStreamingEngine");
  ~yrStreamingEngine();
  yrStreamingEngine(const yrStreamingEngine&) = delete;
  yrStreamingEngine& operator=(const yrStreamingEngine&) = delete;

  // 0 when ready.
  int Setup();
  // Starts stepping agents (the priority is recorded only); agents added before wait for it. 0 on
  // success, -1 when already started or terminated.
  int Go(int aPriority = 3);
  // Ends every agent's thread and deletes the agents. Safe to call twice.
  void Terminate();

  // Any thread. The engine owns the agent from then on.
  void AddTransferAgent(yrStreamingAgent* anAgent);
  // Any thread, also inside the agent's Process; the agent is deleted after its current step. An agent
  // that is no longer the engine's (being deleted, or deleted) is ignored.
  void RemoveTransferAgent(yrStreamingAgent* anAgent);
  // Agents added and not yet deleted.
  int GetTransferAgentCount() const;
  // Wakes every agent.
  void WakeUp();

  // How long Terminate waits for agents whose step is under way before it leaves them to their threads.
  static constexpr uint32_t kTerminateWaitMs = 2000;

private:
  struct Shared;
  struct ThreadStart;
  static void* ThreadEntry(void* aStart);
  // One agent's thread: steps it until it is removed or the engine stops.
  static void RunAgent(const std::shared_ptr<Shared>& aShared, yrStreamingAgent* anAgent);
  static void DeleteAgent(yrStreamingAgent* anAgent);
  bool StartThread(yrStreamingAgent* anAgent);

  std::shared_ptr<Shared> mShared;
};
