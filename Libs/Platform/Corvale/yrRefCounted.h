// Intrusive reference counting: an object that counts its handles and is told when the last one goes
// (by default it deletes itself), and the handle type that holds one count.
#pragma once

#include <stdint.h>

#include <atomic>
#include <utility>

class yrRefCounted {
public:
  yrRefCounted() = default;
  virtual ~yrRefCounted() = default;
  yrRefCounted(const yrRefCounted&) = delete;
  yrRefCounted& operator=(const yrRefCounted&) = delete;

  void AddRef() const { mRefCount.fetch_add(1, std::memory_order_relaxed); }
  void Release() const {
    if (mRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1) const_cast<yrRefCounted*>(this)->NotifyRefCountIsNull();
  }
  uint32_t GetRefCount() const { return mRefCount.load(); }

protected:
  virtual void NotifyRefCountIsNull() { delete this; }

private:
  mutable std::atomic<uint32_t> mRefCount{0};
};

// One counted handle of a yrRefCounted object (null allowed). Copies share the object.
template <class T>
class yrRef {
public:
  yrRef() = default;
  yrRef(T* anObject) : mObject(anObject) {  // NOLINT: a new object is handed over implicitly
    if (mObject != nullptr) mObject->AddRef();
  }
  yrRef(const yrRef& anOther) : yrRef(anOther.mObject) {}
  yrRef(yrRef&& anOther) noexcept : mObject(std::exchange(anOther.mObject, nullptr)) {}
  ~yrRef() { Reset(); }
  yrRef& operator=(const yrRef& anOther) {
    yrRef theCopy(anOther);
    std::swap(mObject, theCopy.mObject);
    return *this;
  }
  yrRef& operator=(yrRef&& anOther) noexcept {
    if (this != &anOther) {
      Reset();
      mObject = std::exchange(anOther.mObject, nullptr);
    }
    return *this;
  }

  void Reset() {
    if (mObject != nullptr) std::exchange(mObject, nullptr)->Release();
  }
  T* Get() const { return mObject; }
  T* operator->() const { return mObject; }
  T& operator*() const { return *mObject; }
  explicit operator bool() const { return mObject != nullptr; }

private:
  T* mObject = nullptr;
};
