// The streaming engine: one named thread that steps streaming agents.
//
// Each round the engine asks every agent how long it may wait (PreProcess: ms; 0 at once, -1 until
// woken), sleeps for the smallest wait or until an agent is woken, then calls Process on every agent
// whose wait is over. WakeUp (any thread) makes the next round come at once and lets that agent run.
//
// Ownership: SetStreamingEngine hands the agent to the engine. RemoveTransferAgent (from the engine
// thread inside Process, or from any other thread) only marks the agent; the engine deletes it after
// the round, never inside the call and never while another thread holds the agent's removal lock
// (GetRemovalMutex). Terminate deletes the agents still running.
#pragma once

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "yrCondition.h"
#include "yrMutex.h"
#include "yrStoppableThread.h"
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
  std::atomic<bool> mfWoken{false};
  std::atomic<bool> mfTerminated{false};
  std::atomic<yrStreamingStatus> mTransferStatus{kyrStreamingStatus_NoError};
  uint64_t mDueMs = 0;  // engine thread only
};

class yrStreamingEngine : protected yrStoppableThread {
public:
  explicit yrStreamingEngine(const char* aName = "yrStreamingEngine");
  ~yrStreamingEngine() override;

  // 0 when ready.
  int Setup();
  // Starts the engine thread (priority recorded only). 0 on success.
  int Go(int aPriority = 3) override;
  // Stops the thread and deletes every agent. Safe to call twice.
  void Terminate();

  // Any thread. The engine owns the agent from then on.
  void AddTransferAgent(yrStreamingAgent* anAgent);
  // Any thread, also inside the agent's Process; the agent is deleted after the current round. An agent
  // that is no longer the engine's (being deleted, or deleted) is ignored.
  void RemoveTransferAgent(yrStreamingAgent* anAgent);
  // Agents added and not yet deleted.
  int GetTransferAgentCount() const;
  // Wakes the engine thread.
  void WakeUp();

protected:
  void OnRun() override;

private:
  void RunRound();
  void DeleteRemoved();
  void DeleteAgent(yrStreamingAgent* anAgent);

  mutable std::mutex mMutex;  // guards the lists
  std::vector<yrStreamingAgent*> mAgents;
  std::vector<yrStreamingAgent*> mAdded;
  std::vector<yrStreamingAgent*> mRemoved;
  yrCondition mWake;
  std::atomic<bool> mfTerminated{false};
};
