/*
 * Admits picture decodings by count and by bytes through a queue of tickets. Enter takes a ticket
 * and blocks until its turn comes and its bytes fit, then returns a Pass whose end calls Leave and
 * wakes the waiters. One mutex guards the counters, and the gate must outlive its passes.
 */
#include "ThumbnailGate.h"

#include "yrHost.h"

ThumbnailGate::Limits ThumbnailGate::HostLimits() {
  int theBound = yrHostMemory_Unknown;
  const uint64_t theMemory = yrHost_GetMemoryLimit(&theBound);
  static constexpr const char* kFrom[] = {"memory unknown", "machine memory", "memory group limit", "address space left"};
  uint64_t theBytes = theMemory / 4;
  // 100 MB gives 32 MB, 40 MB gives 20 MB (its half), and unknown memory (0) gives 32 MB.
  if (theBytes < kMinBytes) theBytes = theMemory != 0 && theMemory / 2 < kMinBytes ? theMemory / 2 : kMinBytes;
  if (theBytes > kMaxBytes) theBytes = kMaxBytes;
  std::string theFrom = kFrom[theBound >= 0 && theBound <= yrHostMemory_AddressSpace ? theBound : 0];
  if (theMemory != 0) theFrom += " " + std::to_string(theMemory >> 20) + " MB";
  return Limits{yrHost_GetProcessorCount(), theBytes, theFrom};
}

ThumbnailGate::ThumbnailGate(const Limits& aLimits)
    : mLimits{aLimits.mCount != 0 ? aLimits.mCount : 1u, aLimits.mBytes, aLimits.mFrom} {}

bool ThumbnailGate::Fits(uint64_t aBytes) const {
  // The middle test refuses a sum that wraps past 64 bits.
  return mInside < mLimits.mCount && mBytes + aBytes >= mBytes && mBytes + aBytes <= mLimits.mBytes;
}

ThumbnailGate::Pass ThumbnailGate::Enter(uint64_t aBytes) {
  // It would never fit: waiting would hold up every comer after it for ever.
  if (aBytes > mLimits.mBytes) return Pass();
  std::unique_lock<std::mutex> theLock(mMutex);
  const uint64_t theTicket = mNextTicket++;
  // First come, first served: a large picture is not overtaken for ever by small ones.
  mChanged.wait(theLock, [&] { return theTicket == mServed && Fits(aBytes); });
  ++mServed;
  ++mInside;
  mBytes += aBytes;
  // The next in the queue may fit beside this one.
  mChanged.notify_all();
  return Pass(this, aBytes);
}

void ThumbnailGate::Leave(uint64_t aBytes) {
  std::lock_guard<std::mutex> theLock(mMutex);
  --mInside;
  mBytes -= aBytes;
  // Wakes all, since a single wake could reach a thread whose turn it is not.
  mChanged.notify_all();
}

uint32_t ThumbnailGate::GetInside() const {
  std::lock_guard<std::mutex> theLock(mMutex);
  return mInside;
}

uint32_t ThumbnailGate::GetWaiting() const {
  std::lock_guard<std::mutex> theLock(mMutex);
  return static_cast<uint32_t>(mNextTicket - mServed);
}

ThumbnailGate::Pass::Pass(Pass&& anOther) noexcept : mGate(anOther.mGate), mBytes(anOther.mBytes) {
  // The source lets go, so the place is given back once.
  anOther.mGate = nullptr;
}

ThumbnailGate::Pass& ThumbnailGate::Pass::operator=(Pass&& anOther) noexcept {
  if (this != &anOther) {
    // Gives back the place already held before taking over the other.
    Leave();
    mGate = anOther.mGate;
    mBytes = anOther.mBytes;
    anOther.mGate = nullptr;
  }
  return *this;
}

void ThumbnailGate::Pass::Leave() {
  if (mGate != nullptr) mGate->Leave(mBytes);
  mGate = nullptr;
}
