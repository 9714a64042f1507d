// The bus engine: one message bus connection and one thread that does all of its work. Other threads
// only queue commands (SendCommand); the engine thread packs them into bus messages, sends them, waits on
// the bus socket and hands what arrives to HandleCommandReceived and HandleError, on that thread.
//
// Life: construct -> Setup (connection, wait object, thread) -> Go -> Terminate (the thread sends what is
// still queued, flushes for up to 2 s and ends; the connection is deleted) -> destroy.
// A subclass that overrides a handler calls Terminate in its own destructor, so that the thread has ended
// before its part of the object goes away. Handlers run only on the engine thread, up to its end (the
// final flush included); none runs once Terminate has returned or destruction has begun.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <string>

#include "yrCString.h"
#include "yrQuery.h"
#include "yrQueryManager.h"
#include "yrSelect.h"
#include "yrStoppableThread.h"

struct yrMBus;

#define kyrMBusEngine_Group "224.255.222.239"
#define kyrMBusEngine_Port 47000
// Commands queued and not yet handed to the connection; SendCommand refuses more.
#define kyrMBusEngine_MaxPendingCommands 1024
// Commands handed to the connection and not yet all sent; the engine keeps further ones queued.
#define kyrMBusEngine_MaxConnectionBacklog 64
// Pacing of consecutive messages, and how often an awaited acknowledgement is checked for retransmission.
#define kyrMBusEngine_SendPacingMs 10
#define kyrMBusEngine_AckCheckMs 50
#define kyrMBusEngine_FinalFlushMs 2000

// One outgoing command.
class yrMBusQuery : public yrQuery {
public:
  // aDest and aCommand must be non-null; a null aData is sent as empty arguments.
  yrMBusQuery(const char* aDest, const char* aCommand, const char* aData, bool afReliable);

  std::string mDest;
  std::string mCommand;
  std::string mData;
  bool mfReliable;
};

class yrMBusEngine : public yrStoppableThread, public yrQueryManager {
public:
  yrMBusEngine(const char* anMBusAddress, bool afBroadcast);
  explicit yrMBusEngine(bool afBroadcast);
  ~yrMBusEngine() override;

  // Once, before Setup, for an engine built without an address.
  void SetMBusAddress(const char* anMBusAddress);

  // 0 on success, -2 when the connection cannot be created, -3 when the wait object cannot be set up,
  // -1 when the thread cannot be created. On failure the engine stays unusable (Terminate is still safe).
  virtual int Setup();
  // Starts the thread; -1 when Setup has not succeeded.
  int Go(int aPriority = 0) override;
  // Stops the thread (after it has sent what was queued and flushed) and deletes the connection. Safe to
  // call more than once, and after a failed Setup. Called on the engine thread itself (from a handler),
  // it only asks the stop.
  virtual void Terminate();

  // Any thread: queues a command. False (nothing queued) for a null destination or command, once the
  // engine has stopped, or when kyrMBusEngine_MaxPendingCommands are already waiting.
  virtual bool SendCommand(const char* aDest, const char* aCommand, const char* aData, bool afReliable);

  // Engine thread, for each received command; the default forwards to the three-argument form, whose
  // default does nothing.
  virtual void HandleCommandReceived(const char* aSource, const char* aCommand, const char* anArgs,
                                     const char* aDest);
  // Engine thread: a reliable delivery problem (1 message lost, 2 unknown address, 3 address not unique).
  virtual void HandleError(int aSeqNum, int anErrorCode);
  // Engine thread, once per loop turn: the longest time in ms the thread may wait.
  virtual unsigned Idle();
  // Wakes the engine thread unless it has been asked to stop.
  void SignalQueryToProcess() override;
  // Also pass the administrative commands ("mbus." ...) to the handler.
  virtual void SetReportAdminCommand(bool afReport);
  virtual void HandleCommandReceived(const char* aSource, const char* aCommand, const char* anArgs);

  // Seconds between heartbeats; 0 (the default) sends only the one at start.
  void SetHeartBeatInterval(unsigned aSeconds) { mInterval.store(aSeconds); }
  // The connection's own address words; empty until Setup has succeeded.
  virtual yrCString GetAddress() const { return mOwnAddress; }
  bool IsBroadcast() const { return mfBroadcast; }
  // Whether the caller runs on this engine's thread (inside a handler, Idle or the change callbacks of
  // its end points): such a caller must not wait for anything the engine thread would have to deliver.
  bool IsEngineThread() const;

  // Tests: the clock the connection uses for retransmissions and peer liveness; set before Setup.
  void SetBusClockForTest(uint64_t (*aNowMs)(void* aContext), void* aContext) {
    mTestClock = aNowMs;
    mTestClockContext = aContext;
  }

  // Whether the words of anAddressToSearch all occur in aSourceAddress (given with or without its
  // enclosing parentheses).
  static bool MatchAddress(const char* aSourceAddress, const char* anAddressToSearch);

protected:
  void OnRun() override;

private:
  static void sOnCommand(void* aUserData, const char* aSource, const char* aCommand, const char* anArgs,
                         const char* aDest);
  static void sOnError(void* aUserData, int aSeq, int anError);
  // Hands queued commands to the connection; whether any was.
  bool DrainQueries(size_t& aBacklog, bool afAll);
  void DropQueries();

  yrSelect mSelect;
  yrMBus* mMBus = nullptr;
  char* mMBusAddress = nullptr;
  yrCString mOwnAddress;  // written by Setup before the thread runs, then only read
  bool mfBroadcast;
  std::atomic<unsigned> mInterval{0};
  std::atomic<bool> mfReportAdminCommand{false};
  std::atomic<bool> mfDestroying{false};
  uint64_t (*mTestClock)(void*) = nullptr;
  void* mTestClockContext = nullptr;
};
