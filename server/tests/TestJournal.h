// A thread-safe record of what the test doubles see, in order: the server calls them from its own
// threads while the test reads.
#pragma once

#include <mutex>
#include <string>
#include <vector>

struct Journal {
  std::mutex mLock;
  std::vector<std::string> mCalls;
  void Add(const std::string& aCall) {
    std::lock_guard<std::mutex> theLock(mLock);
    mCalls.push_back(aCall);
  }
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> theLock(mLock);
    return mCalls;
  }
  // Whether an entry is aCall.
  bool Has(const std::string& aCall) { return IndexOf(aCall) >= 0; }
  bool HasPrefix(const std::string& aPrefix) {
    std::lock_guard<std::mutex> theLock(mLock);
    for (const std::string& theCall : mCalls)
      if (theCall.compare(0, aPrefix.size(), aPrefix) == 0) return true;
    return false;
  }
  // Whether an entry holds aText.
  bool Contains(const std::string& aText) {
    std::lock_guard<std::mutex> theLock(mLock);
    for (const std::string& theCall : mCalls)
      if (theCall.find(aText) != std::string::npos) return true;
    return false;
  }
  // Index of the first entry that is aCall, or -1.
  int IndexOf(const std::string& aCall) {
    std::lock_guard<std::mutex> theLock(mLock);
    for (size_t i = 0; i < mCalls.size(); ++i)
      if (mCalls[i] == aCall) return static_cast<int>(i);
    return -1;
  }
};
