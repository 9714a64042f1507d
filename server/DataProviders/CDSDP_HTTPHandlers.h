// The threads that handle an HTTP provider's requests, so that a request whose file does not answer (a
// disk spinning up, a share gone away) holds only itself: the provider's worker takes each request off
// its queue and hands it here, and a handler thread does the slow part.
//
// Bounded: at most the given number of handlers, made on demand and ended after a while without work;
// beyond that, requests wait for a free handler in arrival order. Requests with the same key (the same
// resource) are handled one after the other, so that clients that retry a file that hangs wait for the
// one attempt under way instead of each taking a handler. A request whose client is gone by the time a
// handler takes it is dropped unhandled.
//
// Stop: takes no more work, drops what waits, and waits a bounded time for the requests being handled.
// Those still running then are left: their thread goes on alone and ends when the request returns; it
// asks IsLeft() after every call that may hang and, when left, touches nothing but what it owns.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

class CDSDP_HTTPHandlers {
public:
  // One request's work.
  class Job {
  public:
    virtual ~Job() = default;
    // "" when the request may run beside any other.
    virtual std::string GetKey() const = 0;
    // False once nobody waits for the answer.
    virtual bool IsWanted() const { return true; }
    // On a handler thread.
    virtual void Run() = 0;
  };

  struct Limits {
    size_t mMaxHandlers;   // threads at most (at least 1)
    uint32_t mIdleMs;      // a handler without work this long ends
    uint32_t mStopWaitMs;  // how long Stop waits for the requests being handled
  };

  // aName names the threads.
  CDSDP_HTTPHandlers(const char* aName, const Limits& aLimits);
  // Stops (see Stop).
  ~CDSDP_HTTPHandlers();
  CDSDP_HTTPHandlers(const CDSDP_HTTPHandlers&) = delete;
  CDSDP_HTTPHandlers& operator=(const CDSDP_HTTPHandlers&) = delete;

  // Hands a job over. False when no handler could run it (stopped, or no thread could be made and none
  // exists): the job comes back in aJob, for the caller to run or drop.
  bool Add(std::unique_ptr<Job>& aJob);
  // See above; how many requests were left running.
  size_t Stop();

  // On a handler thread: whether the handlers it belongs to were stopped without waiting for it. Any
  // other thread: false.
  static bool IsLeft();

  // For tests and the log: handler threads alive, and those handling a request now.
  size_t GetHandlerCount() const;
  size_t GetBusyCount() const;

  struct Shared;  // what the handler threads share with the owner (outlives it for those left)

private:
  std::shared_ptr<Shared> mShared;
};
