// A service-bus message as JSON: a function name and text parameters, in the order they were added.
//   {"function":"ServerUploadNew","parameters":{"FilePath":"/media/a.jpg"}}
// Reading accepts any JSON object: "function" must be a text; the members of "parameters" are kept as
// texts (numbers, true/false/null as their JSON spelling; nested arrays and objects as their JSON text).
// An answer tells whether its sender succeeded with a top-level "status" of true or false:
//   {"function":"ThumbnailGenerate","status":true,"parameters":{"FilePath":"/tmp/t.jpg"}}
// A message without it (every request) has no status, which reads as false.
#pragma once

#include <stddef.h>

#include <utility>
#include <vector>

#include "yrCString.h"

class yrJSONMessageBuilder {
public:
  yrJSONMessageBuilder() = default;

  // Replaces the content; false (content cleared) when the text is not such an object.
  bool LoadFromJSON(const char* aText);
  bool LoadFromJSON(const char* aText, size_t aLength);

  void SetFunctionName(const char* aName) { mFunctionName = aName; }
  const yrCString& GetFunctionName() const { return mFunctionName; }

  // The answer's status; false when the message has none.
  void SetStatus(bool afStatus) { mStatus = afStatus ? kStatusTrue : kStatusFalse; }
  bool GetStatus() const { return mStatus == kStatusTrue; }
  bool HasStatus() const { return mStatus != kStatusNone; }

  // Replaces a parameter of that name, else appends it.
  void AddStringParameter(const char* aName, const char* aValue);
  bool HasParameter(const char* aName) const;
  // "" when absent.
  yrCString GetStringParameter(const char* aName) const;
  size_t GetParameterCount() const { return mParameters.size(); }

  yrCString ToJSON() const;

  static yrCString EscapeJSON(const char* aText);

private:
  enum Status { kStatusNone, kStatusFalse, kStatusTrue };
  yrCString mFunctionName;
  Status mStatus = kStatusNone;
  std::vector<std::pair<yrCString, yrCString>> mParameters;
};
