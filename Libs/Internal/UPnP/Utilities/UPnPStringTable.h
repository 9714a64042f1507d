// A string-to-string table: the device description's keys and texts, and the set of disabled
// services (names with empty values). Keys compare byte for byte.
#pragma once

#include <map>
#include <string>

class UPnPStringTable {
public:
  void Set(const char* aKey, const char* aValue) {
    mEntries[aKey != nullptr ? aKey : ""] = aValue != nullptr ? aValue : "";
  }
  // The value, or null when the key is absent (valid until the key changes).
  const char* Get(const char* aKey) const {
    if (aKey == nullptr) return nullptr;
    auto theIt = mEntries.find(aKey);
    return theIt != mEntries.end() ? theIt->second.c_str() : nullptr;
  }
  bool Has(const char* aKey) const { return Get(aKey) != nullptr; }
  bool Has(const char* aKey, size_t aLength) const {
    return aKey != nullptr && mEntries.find(std::string(aKey, aLength)) != mEntries.end();
  }
  void Remove(const char* aKey) {
    if (aKey != nullptr) mEntries.erase(aKey);
  }
  size_t GetCount() const { return mEntries.size(); }
  const std::map<std::string, std::string>& GetEntries() const { return mEntries; }

private:
  std::map<std::string, std::string> mEntries;
};
