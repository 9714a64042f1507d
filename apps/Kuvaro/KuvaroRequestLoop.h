// The console's request thread: takes what the server posts to the managers and answers its "request"
// events; everything else is deleted unanswered. Runs until stopped (the console closing), not until the
// first quiet wait.
#pragma once

#include <atomic>

#include "yrStoppableThread.h"

class yrQuery;

// Where the posted requests come from (the manager; a fake in tests).
class KuvaroRequestSource {
public:
  virtual ~KuvaroRequestSource() = default;
  // The next posted request or event, or null after aMs without one.
  virtual yrQuery* WaitRequest(int aMs) = 0;
  // Whether it is a "request" to answer with Done(); anything else is deleted unanswered.
  virtual bool IsRequest(const yrQuery* aQuery) const = 0;
};

class KuvaroRequestLoop : public yrStoppableThread {
public:
  static constexpr int kTurnMs = 100;

  explicit KuvaroRequestLoop(KuvaroRequestSource& aSource);
  ~KuvaroRequestLoop() override;

  // Starts the thread; 0 on success.
  int Start();
  // Ends the thread within one turn and joins it.
  void Stop();

  unsigned GetAnsweredCount() const { return mAnswered.load(); }
  unsigned GetDroppedCount() const { return mDropped.load(); }

protected:
  void OnRun() override;

private:
  KuvaroRequestSource& mSource;
  std::atomic<unsigned> mAnswered{0};
  std::atomic<unsigned> mDropped{0};
};
