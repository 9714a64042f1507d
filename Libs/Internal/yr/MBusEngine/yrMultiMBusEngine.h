// One bus connection for every end point of a process: the multi-engine carries a table of address
// words, each bound to an end point, and hands each received command to the end points whose words it
// is addressed to (each end point at most once a command, whatever number of its words match).
//
// Threads: Register, UnRegister and Setup on the owner's threads; HandleCommandReceived and Idle on the
// engine thread, under the table lock, which is held while end points are called: registering or
// unregistering from inside a handler or Idle is refused (logged). A word registered after Setup is kept
// but logged: the bus address was fixed at Setup.
#pragma once

#include <stdint.h>

#include <vector>

#include "yrCString.h"
#include "yrMBusEngine.h"
#include "yrMutex.h"

class yrMultiMBusEngine;

// An end point: receives the commands sent to the words it registered.
class yrMBusEndPoint {
public:
  yrMBusEndPoint() = default;
  explicit yrMBusEndPoint(yrMultiMBusEngine* anEngine) : mMBusEngine(anEngine) {}
  // Unregisters from its engine. A subclass whose engine may still deliver commands unregisters in its own
  // destructor: by the time this one runs, the subclass's part is gone while a command may be arriving.
  virtual ~yrMBusEndPoint();
  yrMBusEndPoint(const yrMBusEndPoint&) = delete;
  yrMBusEndPoint& operator=(const yrMBusEndPoint&) = delete;

  // Unregisters from the old engine and keeps the new one (null allowed).
  virtual void SetMBusEngine(yrMultiMBusEngine* anEngine);
  yrMultiMBusEngine* GetMBusEngine() const { return mMBusEngine; }
  // Engine thread.
  virtual void HandleMBusCommand(const char* aSource, const char* aCommand, const char* anArgs,
                                 const char* aDest) = 0;
  // Unreliable; false when the engine refused it or there is none.
  virtual bool SendMBusCommand(const char* aDest, const char* aCommand, const char* anArgs);
  // Engine thread, once a loop turn: the longest time in ms before this end point wants a turn again.
  virtual unsigned Idle() { return 0xFFFFFFFFu; }
  virtual void HandleMBusCommand(const char* /*aSource*/, const char* /*aCommand*/, const char* /*anArgs*/) {}

  // The space-separated words go to the engine, bound to this end point; admin commands ("mbus." ones
  // without destination, and "mbus.pim") reach it with afReportAdmin. Before the engine's Setup.
  void RegisterMBus(const char* aWords, bool afReportAdmin);
  void UnregisterMBus();

private:
  yrMultiMBusEngine* mMBusEngine = nullptr;
};

class yrMultiMBusEngine : public yrMBusEngine {
public:
  explicit yrMultiMBusEngine(bool afBroadcast);
  ~yrMultiMBusEngine() override;

  void Register(const char* aWords, yrMBusEndPoint* anEndPoint, bool afReportAdmin);
  void UnRegister(yrMBusEndPoint* anEndPoint);

  // Joins the registered words into the connection's address, then sets the connection up.
  int Setup() override;
  unsigned Idle() override;
  void HandleCommandReceived(const char* aSource, const char* aCommand, const char* anArgs,
                             const char* aDest) override;
  // The flag computed at Setup wins over the argument.
  void SetReportAdminCommand(bool afReport) override;

  // The registered words joined by single blanks (what Setup gives the connection).
  yrCString GetRegisteredWords();
  // Whether this thread is handing a command (or Idle) to this engine's end points right now.
  bool IsDispatching() const;

protected:
  // Computes the address and the admin flag from the table; Setup's first step.
  void PrepareAddress();

private:
  struct Record {
    yrCString mWord;
    yrMBusEndPoint* mEndPoint;
    bool mfReportAdmin;
  };
  yrMutex mTableLock;
  std::vector<Record> mTable;
  bool mfReportAdmin = false;
  bool mfSetUp = false;  // under the table lock
};
