// Carries a class-name text, so a consumer can dispatch on what kind of object it holds.
#pragma once

#include <string.h>

#include <string>

class yrNamedClass {
public:
  explicit yrNamedClass(const char* aClassName) : mClassName(aClassName != nullptr ? aClassName : "") {}
  virtual ~yrNamedClass() = default;

  const char* GetClassName() const { return mClassName.c_str(); }
  // Exact, case-sensitive comparison of the class name.
  bool IsClass(const char* aClassName) const {
    return aClassName != nullptr && strcmp(mClassName.c_str(), aClassName) == 0;
  }

private:
  std::string mClassName;
};
