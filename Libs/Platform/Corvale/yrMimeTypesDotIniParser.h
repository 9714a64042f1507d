// The MIME type of a file from its extension. Starts with a table of the common web, picture, audio
// and video types; Add puts more (or replaces one). Extensions compare without regard to case.
//
// Built over an environment list, it also reads section [MimeTypes] (extension=type) of "MimeTypes.ini"
// in the read-only configuration directory ("ReadOnlyConfigPath"), then in the read-write one
// ("ReadWriteConfigPath"), the later file winning key by key; without those keys the directories come
// from the path file "ConfigPath.ini" (yrConfigConfig). A missing file leaves the built-in table;
// an entry that could not go into a header as it is (no "/", blanks or control bytes) is skipped.
#pragma once

#include <map>
#include <string>

#include "yrCString.h"

typedef struct yrPropertyList yrPropertyList;

class yrMimeTypesDotIniParser {
public:
  yrMimeTypesDotIniParser();
  // aFlags is reserved (0).
  yrMimeTypesDotIniParser(const yrPropertyList* anEnvironment, unsigned aFlags);

  void Add(const char* anExtension, const char* aMimeType);
  // "" when the extension is unknown (a leading dot is allowed).
  yrCString FileExtensionToMimeType(const char* anExtension) const;
  // The entries taken from the files alone (extension in lower case without its dot, type): the types a
  // user chose, which the media files of those extensions are listed and served with.
  const std::map<std::string, std::string>& GetFileEntries() const { return mFileEntries; }

  // Longest extension and MIME type taken from a file.
  static constexpr size_t kMaxExtensionLength = 32;
  static constexpr size_t kMaxMimeTypeLength = 255;

private:
  std::map<std::string, std::string> mTypes;
  std::map<std::string, std::string> mFileEntries;
};
