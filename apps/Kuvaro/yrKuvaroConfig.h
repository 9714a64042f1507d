// The console's settings: "Kuvaro.ini" over the configuration directories that "ConfigPath.ini" names.
//
//   [Kuvaro]
//   DMSFilename=Helmaro   file name of the server program
//   DMSPath=.             its directory (a relative one is taken against the working directory)
//
// A missing "Kuvaro.ini" gives the defaults; a missing or unusable "ConfigPath.ini" fails the load.
#pragma once

#include <memory>

#include "yrCString.h"

class yrConfig;

#define kyrKuvaroConfig_FileName "Kuvaro.ini"
#define kyrKuvaroConfig_Section "Kuvaro"

class yrKuvaroConfig {
public:
  yrKuvaroConfig();
  ~yrKuvaroConfig();
  yrKuvaroConfig(const yrKuvaroConfig&) = delete;
  yrKuvaroConfig& operator=(const yrKuvaroConfig&) = delete;

  // aPathFile: that "ConfigPath.ini"; null: looked up as every program of this system does.
  bool Load(const char* aPathFile = nullptr);

  const yrCString& GetDMSFilename() const { return mDMSFilename; }
  const yrCString& GetDMSPath() const { return mDMSPath; }
  // Full path of the server program.
  yrCString GetServerProgramPath() const;

private:
  std::unique_ptr<yrConfig> mConfig;
  yrCString mDMSFilename;
  yrCString mDMSPath;
};
