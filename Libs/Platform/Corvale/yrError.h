// An error code with its text, returned by value. Code 0 means success.
#pragma once

#include "yrCString.h"

// Pairs a code with a text; the code alone decides success, so a text may accompany code 0. Set
// and Clear change both members together, so no text outlives its code. Success returns the same
// state as default construction.
class yrError {
public:
  yrError() = default;
  yrError(int aCode, const char* aText) : mCode(aCode), mText(aText) {}
  yrError(int aCode, const yrCString& aText) : mCode(aCode), mText(aText) {}
  static yrError Make(int aCode, const char* aFormat, ...) __attribute__((format(printf, 2, 3)));
  static yrError Success() { return yrError(); }

  int GetCode() const { return mCode; }
  const yrCString& GetText() const { return mText; }
  const char* GetTextPtr() const { return mText.c_str(); }
  bool IsSuccess() const { return mCode == 0; }
  bool IsError() const { return mCode != 0; }
  void Set(int aCode, const char* aText) { mCode = aCode; mText = aText; }
  void Clear() { mCode = 0; mText.Empty(); }

private:
  int mCode = 0;
  yrCString mText;
};
