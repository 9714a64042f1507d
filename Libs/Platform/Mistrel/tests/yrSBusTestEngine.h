// An in-memory bus for service-bus tests: multi-engines that open no socket, a queue of the commands
// they send, a pump that delivers them by destination word as the bus does, and a test clock.
#pragma once

#include <stdint.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "yrMultiMBusEngine.h"

class yrSBusTestEngine;

class yrSBusTestBus {
public:
  struct Message {
    std::string mSource, mDest, mCommand, mArgs;
  };

  // The clock handed to managers: SetClockForTest(yrSBusTestBus::sNow, &theBus).
  static uint64_t sNow(void* aBus) { return static_cast<yrSBusTestBus*>(aBus)->mNowMs; }
  void Advance(uint64_t aMs) { mNowMs += aMs; }

  // Delivers queued commands and gives every engine its turns until nothing is left to send (bounded).
  void Pump();
  // Commands sent so far with that name.
  size_t CountSent(const std::string& aCommand);
  std::vector<Message> TakeSent();
  // Drops what the engine sends from now on (a peer that went silent).
  void Silence(yrSBusTestEngine* anEngine);

  void Join(yrSBusTestEngine* anEngine);
  void Leave(yrSBusTestEngine* anEngine);
  void Push(yrSBusTestEngine* aSender, const Message& aMessage);

private:
  std::mutex mLock;
  std::vector<yrSBusTestEngine*> mEngines;
  std::vector<yrSBusTestEngine*> mSilenced;
  std::deque<Message> mQueue;
  std::vector<Message> mSent;
  uint64_t mNowMs = 1000000;
};

class yrSBusTestEngine : public yrMultiMBusEngine {
public:
  // aUnique: the word the real bus would make unique ("id:a").
  yrSBusTestEngine(yrSBusTestBus& aBus, const char* aUnique) : yrMultiMBusEngine(false), mBus(aBus), mUnique(aUnique) {}
  ~yrSBusTestEngine() override;

  // Joins the in-memory bus with the registered words.
  int Setup() override;
  yrCString GetAddress() const override { return yrCString(mAddress.c_str()); }
  bool SendCommand(const char* aDest, const char* aCommand, const char* aData, bool afReliable) override;

private:
  yrSBusTestBus& mBus;
  std::string mUnique;
  std::string mAddress;
};
