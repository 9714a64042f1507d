#include "ThumbnailGate.h"

#include "yrHost.h"

ThumbnailGate::Limits ThumbnailGate::HostLimits() {
  const uint64_t theBytes = yrHost_GetMemorySize() / 8;
  return Limits{yrHost_GetProcessorCount(), theBytes < kMinBytes ? kMinBytes : (theBytes > kMaxBytes ? kMaxBytes : theBytes)};
}

ThumbnailGate::ThumbnailGate(const Limits& aLimits)
    : mLimits{aLimits.mCount != 0 ? aLimits.mCount : 1u, aLimits.mBytes} {}

bool ThumbnailGate::Fits(uint64_t aBytes) const {
  return mInside < mLimits.mCount && (mInside == 0 || (mBytes + aBytes >= mBytes && mBytes + aBytes <= mLimits.mBytes));
}

ThumbnailGate::Pass ThumbnailGate::Enter(uint64_t aBytes) {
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
  anOther.mGate = nullptr;
}

ThumbnailGate::Pass& ThumbnailGate::Pass::operator=(Pass&& anOther) noexcept {
  if (this != &anOther) {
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
