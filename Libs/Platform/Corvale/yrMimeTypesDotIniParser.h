// The MIME type of a file from its extension. Starts with a table of the common web, picture, audio
// and video types; Add puts more (or replaces one). Extensions compare without regard to case.
#pragma once

#include <map>
#include <string>

#include "yrCString.h"

class yrMimeTypesDotIniParser {
public:
  yrMimeTypesDotIniParser();

  void Add(const char* anExtension, const char* aMimeType);
  // "" when the extension is unknown (a leading dot is allowed).
  yrCString FileExtensionToMimeType(const char* anExtension) const;

private:
  std::map<std::string, std::string> mTypes;
};
