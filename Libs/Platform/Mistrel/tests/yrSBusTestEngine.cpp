/*
 * Runs several bus engines in one process without sockets, so that a test can step their traffic
 * by hand. An engine's Setup builds its address and joins the bus; its SendCommand then appends to
 * a shared queue and to a log of what was sent. Nothing is delivered until the test calls Pump,
 * which gives the engines their idle turns and hands queued messages to matching addresses on the
 * caller's thread. One mutex guards the engine lists, the queue and the log.
 */
#include "yrSBusTestEngine.h"

#include <algorithm>

void yrSBusTestBus::Join(yrSBusTestEngine* anEngine) {
  std::lock_guard<std::mutex> theLock(mLock);
  mEngines.push_back(anEngine);
}

void yrSBusTestBus::Leave(yrSBusTestEngine* anEngine) {
  std::lock_guard<std::mutex> theLock(mLock);
  mEngines.erase(std::remove(mEngines.begin(), mEngines.end(), anEngine), mEngines.end());
}

void yrSBusTestBus::Silence(yrSBusTestEngine* anEngine) {
  std::lock_guard<std::mutex> theLock(mLock);
  mSilenced.push_back(anEngine);
}

void yrSBusTestBus::Push(yrSBusTestEngine* aSender, const Message& aMessage) {
  std::lock_guard<std::mutex> theLock(mLock);
  // Silenced engines lose what they send, as a peer that went away would.
  if (std::find(mSilenced.begin(), mSilenced.end(), aSender) != mSilenced.end()) return;
  mSent.push_back(aMessage);
  mQueue.push_back(aMessage);
}

size_t yrSBusTestBus::CountSent(const std::string& aCommand) {
  std::lock_guard<std::mutex> theLock(mLock);
  return static_cast<size_t>(
      std::count_if(mSent.begin(), mSent.end(), [&](const Message& aMessage) { return aMessage.mCommand == aCommand; }));
}

std::vector<yrSBusTestBus::Message> yrSBusTestBus::TakeSent() {
  std::lock_guard<std::mutex> theLock(mLock);
  std::vector<Message> theSent;
  theSent.swap(mSent);
  return theSent;
}

void yrSBusTestBus::Pump() {
  for (int theRound = 0; theRound < 100; ++theRound) {
    std::vector<yrSBusTestEngine*> theEngines;
    {
      // Works on a copy with mLock released: Idle and the handlers can end in Push, which takes
      // this same non-recursive mutex.
      std::lock_guard<std::mutex> theLock(mLock);
      theEngines = mEngines;
    }
    for (yrSBusTestEngine* theEngine : theEngines) theEngine->Idle();
    bool fAny = false;
    for (int theCount = 0; theCount < 10000; ++theCount) {
      Message theMessage;
      {
        std::lock_guard<std::mutex> theLock(mLock);
        if (mQueue.empty()) break;
        theMessage = mQueue.front();
        mQueue.pop_front();
        theEngines = mEngines;
      }
      fAny = true;
      // Cuts the unique word out of the source: in "(id:a P:sbus)" the blank is at 5, so 4
      // characters from 1 give "id:a".
      const std::string theSender = theMessage.mSource.substr(1, theMessage.mSource.find(' ') - 1);
      for (yrSBusTestEngine* theEngine : theEngines) {
        // A connection takes a message when its address holds every word of the destination; its own
        // messages do not come back.
        const std::string theAddress = theEngine->GetAddress().c_str();
        if (theAddress.compare(0, theSender.size() + 1, theSender + " ") == 0) continue;
        if (!yrMBusEngine::MatchAddress(theAddress.c_str(), theMessage.mDest.c_str())) continue;
        theEngine->HandleCommandReceived(theMessage.mSource.c_str(), theMessage.mCommand.c_str(),
                                         theMessage.mArgs.c_str(), theMessage.mDest.c_str());
      }
    }
    // A round without a delivery ends the pump: the idle turns just given queued nothing.
    if (!fAny) return;
  }
}

yrSBusTestEngine::~yrSBusTestEngine() { mBus.Leave(this); }

int yrSBusTestEngine::Setup() {
  PrepareAddress();
  mAddress = mUnique + " " + GetRegisteredWords().c_str();
  mBus.Join(this);
  return 0;
}

bool yrSBusTestEngine::SendCommand(const char* aDest, const char* aCommand, const char* aData, bool) {
  // Fails before Setup, while mAddress is still empty.
  if (aDest == nullptr || aCommand == nullptr || mAddress.empty()) return false;
  mBus.Push(this, yrSBusTestBus::Message{"(" + mAddress + ")", aDest, aCommand, aData != nullptr ? aData : ""});
  return true;
}
