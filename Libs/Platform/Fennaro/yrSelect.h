// A select wait that another thread can interrupt: the waiting thread passes its descriptor sets and a
// time limit; Signal() from any thread makes the current or the next Wait return at once (a wake-up is
// never lost between the waiter's last check and its wait).
#pragma once

#include <stdint.h>
#include <sys/select.h>

#define kyrSelect_Infinite 0xFFFFFFFFu

class yrSelect {
public:
  yrSelect() = default;
  ~yrSelect();
  yrSelect(const yrSelect&) = delete;
  yrSelect& operator=(const yrSelect&) = delete;

  // Opens the wake-up channel. 0 on success (also when already set up), -1 on failure.
  int Setup();
  bool IsSetup() const { return mPipe[0] >= 0; }

  // Any thread: wakes the waiter. Signals are not counted: one Wait consumes all pending ones.
  void Signal();

  // Waits until a descriptor of the sets is ready, Signal is called or aTimeOutMs has passed
  // (kyrSelect_Infinite: no limit). Null sets are allowed. Answers the number of ready descriptors of the
  // caller's sets (the sets then hold only those), 0 after a signal or the time-out (the sets are then
  // cleared), -1 on error or when not set up.
  int Wait(fd_set* aReadSet, fd_set* aWriteSet, fd_set* anExceptSet, uint32_t aTimeOutMs);

private:
  int mPipe[2] = {-1, -1};
};
