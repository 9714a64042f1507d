// The path file "ConfigPath.ini": where the configuration directories are and the bus brand.
//
//   [Paths]
//   ReadOnly=<dir>      relative directories are taken against the path file's own directory
//   ReadWrite=<dir>
//   [MBus]
//   Brand=<word>        letters, digits, '.', '_' and '-'; "dms" when missing or unusable
//
// Where the path file is looked for: the environment variable YR_CONFIG_PATH_FILE (full path of the
// file), else "ConfigPath.ini" in the working directory, else beside the running program.
#pragma once

#include "yrCString.h"

#define kyrConfigConfig_FileName "ConfigPath.ini"
#define kyrConfigConfig_EnvVar "YR_CONFIG_PATH_FILE"
#define kyrConfigConfig_DefaultBrand "dms"

class yrConfigConfig {
public:
  // Looks the path file up as above.
  yrConfigConfig();
  // Uses exactly this path file.
  explicit yrConfigConfig(const char* aPathFile);

  // Full path of the file found (or given); "" when none was found.
  const yrCString& GetFilePath() const { return mFilePath; }

  // Full paths (no trailing "/") of both directories. False when the file is missing or unreadable, a key
  // is missing or empty, the read-only directory does not exist, or the read-write directory is missing
  // and cannot be made. The outputs are only written on success.
  bool GetAndCheckPaths(yrCString& aReadOnly, yrCString& aReadWrite) const;

  // Brand word from aSection/"Brand" of the path file aFile (looked up as above; an absolute aFile is
  // used as it is). Always sets aBrand ("dms" by default); true when the file gave a usable brand.
  static bool GetBrandInfo(yrCString& aBrand, const char* aSection = "MBus",
                           const char* aFile = kyrConfigConfig_FileName);

  // Lookup of a path file by name as described above; "" when not found.
  static yrCString FindPathFile(const char* aFileName = kyrConfigConfig_FileName);

private:
  yrCString mFilePath;
};
