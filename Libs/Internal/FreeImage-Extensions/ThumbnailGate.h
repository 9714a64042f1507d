// How many thumbnails are made at once: at most a number of pictures decoded side by side (one for each
// processor it may use) and only as many as fit in a budget of the memory their decoding takes. A picture that
// finds no place waits for one, in the order they came; one that needs more than the whole budget gets none.
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <mutex>
#include <string>

class ThumbnailGate {
public:
  struct Limits {
    uint32_t mCount;  // pictures at once (at least 1)
    uint64_t mBytes;  // memory their decoding may take together
    std::string mFrom = std::string();  // what the budget follows, for the log ("memory group limit 256 MB")
  };
  // One picture for each processor the server may use (within its CPU quota); a quarter of the memory it
  // may use (the machine's, its memory group's limit or what its address-space limit leaves, whichever is
  // least), within kMinBytes and kMaxBytes but never more than half of that memory.
  static Limits HostLimits();
  static constexpr uint64_t kMinBytes = 32ull << 20;
  static constexpr uint64_t kMaxBytes = 512ull << 20;

  explicit ThumbnailGate(const Limits& aLimits);
  ThumbnailGate(const ThumbnailGate&) = delete;
  ThumbnailGate& operator=(const ThumbnailGate&) = delete;

  // A place held; given back when the pass goes (or Leave).
  class Pass {
  public:
    Pass() = default;
    Pass(Pass&& anOther) noexcept;
    Pass& operator=(Pass&& anOther) noexcept;
    ~Pass() { Leave(); }
    void Leave();
    bool IsHeld() const { return mGate != nullptr; }

  private:
    friend class ThumbnailGate;
    Pass(ThumbnailGate* aGate, uint64_t aBytes) : mGate(aGate), mBytes(aBytes) {}
    ThumbnailGate* mGate = nullptr;
    uint64_t mBytes = 0;
  };

  // Waits for a place for a picture whose decoding takes aBytes. One that takes more than the whole budget
  // gets, at once, a pass that holds nothing: it is not to be decoded.
  Pass Enter(uint64_t aBytes);

  const Limits& GetLimits() const { return mLimits; }
  // Pictures holding a place, and waiting for one.
  uint32_t GetInside() const;
  uint32_t GetWaiting() const;

private:
  void Leave(uint64_t aBytes);
  bool Fits(uint64_t aBytes) const;  // caller holds mMutex

  const Limits mLimits;
  mutable std::mutex mMutex;
  std::condition_variable mChanged;
  uint32_t mInside = 0;
  uint64_t mBytes = 0;
  uint64_t mNextTicket = 0;  // the next comer's place in the queue
  uint64_t mServed = 0;      // the ticket whose turn it is
};
