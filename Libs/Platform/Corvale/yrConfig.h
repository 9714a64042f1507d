// Ini files over two configuration directories.
//
// File syntax: "[Section]" lines, "key=value" lines, comment lines starting with ';' or '#', blank lines.
// Names and values are trimmed of blanks; a value keeps everything after the first '=' (';' inside a value
// is text, not a comment). Section and key names compare without regard to ASCII case; the first spelling
// seen is kept. Keys before any section belong to section "". Lines that are neither are ignored. Within
// one file a repeated key takes its last value.
//
// Precedence: the file is read from the read-only directory first, then the copy in the read-write
// directory overrides it key by key (keys only in the read-only file stay). Save() writes to the
// read-write directory the keys whose value differs from the read-only file's (temporary file, fsync,
// rename: the old copy stays whole on failure), so an edit of the read-only file still shows for every
// key the program never changed. RemoveKey() drops a key from the merged content; a key that the read-only file also holds
// comes back from it when the files are read again.
//
// Options (OptionIsSet): "1", "yes", "true", "on" are on; "0", "no", "false", "off" are off (any case);
// anything else, or a missing key, gives the default. SetOption writes "1" or "0".
// Numbers: decimal or 0x hexadecimal, blanks around allowed; junk, overflow or a missing key gives the
// default.
//
// Every member is safe to call from any thread (one internal lock).
#pragma once

#include <stdint.h>

#include <memory>

#include "yrCString.h"
#include "yrStringList.h"

class yrIniData;

class yrConfig {
public:
  // Reads <aReadOnlyDir>/<aFileName> then <aReadWriteDir>/<aFileName>; either may be missing.
  // An empty directory skips that layer (no read-write layer means Save() fails).
  yrConfig(const char* aReadOnlyDir, const char* aReadWriteDir, const char* aFileName);
  virtual ~yrConfig();
  yrConfig(const yrConfig&) = delete;
  yrConfig& operator=(const yrConfig&) = delete;

  // Reads both files again, dropping unsaved changes. True when at least one file was read.
  bool Reload();
  // True when at least one of the two files was read by the last load.
  bool WasRead() const;

  yrCString GetString(const char* aSection, const char* aKey, const char* aDefault = "") const;
  uint32_t GetUInt32(const char* aSection, const char* aKey, uint32_t aDefault = 0) const;
  int32_t GetInt32(const char* aSection, const char* aKey, int32_t aDefault = 0) const;
  uint64_t GetUInt64(const char* aSection, const char* aKey, uint64_t aDefault = 0) const;
  bool OptionIsSet(const char* aSection, const char* aKey, bool afDefault = false) const;
  // Option syntax on its own: 1 on, 0 off, -1 neither.
  static int ParseOption(const char* aText);

  bool HasSection(const char* aSection) const;
  bool HasKey(const char* aSection, const char* aKey) const;
  uint32_t GetKeyCount(const char* aSection) const;
  // Key name at a position in file order; "" beyond the end.
  yrCString GetKeyName(const char* aSection, uint32_t anIndex) const;
  uint32_t GetSectionCount() const;
  yrCString GetSectionName(uint32_t anIndex) const;

  // Setters change the merged content in memory; Save() writes it. They return false for a key that
  // cannot be written back (empty, or holding '=', '[', CR, LF, or starting with ';' or '#') or a section
  // holding ']', CR or LF. CR and LF inside a value become blanks, so a value can never add lines.
  bool SetString(const char* aSection, const char* aKey, const char* aValue);
  bool SetUInt32(const char* aSection, const char* aKey, uint32_t aValue);
  bool SetInt32(const char* aSection, const char* aKey, int32_t aValue);
  bool SetOption(const char* aSection, const char* aKey, bool afOn);
  bool RemoveKey(const char* aSection, const char* aKey);  // true when the key was there
  bool RemoveSection(const char* aSection);

  // Writes the merged content to <readWriteDir>/<fileName>, creating the directory when missing.
  bool Save();

  // The handle the UPnP configuration readers work on (this object).
  yrConfig* GetConfigFile() { return this; }

  const yrCString& GetReadOnlyPath() const { return mReadOnlyFile; }   // full file path or ""
  const yrCString& GetReadWritePath() const { return mReadWriteFile; } // full file path or ""

private:
  yrCString mReadOnlyFile;
  yrCString mReadWriteFile;
  std::unique_ptr<yrIniData> mData;
};
