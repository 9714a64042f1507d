// The web presentation from a library: the loader finds "UPnPPresentation_*" libraries in its path and
// the handler asks the first one for the presentation object ("yrUPnPPresentationInitialize") and gives
// it back at the end ("yrUPnPPresentationFinalize"). Without such a library the handler makes the
// built-in file server itself. The web directory comes from "UPnPPresentation.ini" ([Config]
// WebDirectory) in the configuration directories that "ConfigPath.ini" names.
#pragma once

#include <memory>

#include "yrCString.h"
#include "yrPluginLoader.h"

class ContentDirectoryServer;
class UPnPPresentation;
class yrConfig;
class yrMimeTypesDotIniParser;
struct yrPropertyList;
class yrStreamingEngine;

extern "C" {
typedef UPnPPresentation* (*yrUPnPPresentationInitialize_Func)(ContentDirectoryServer* aCDS, yrStreamingEngine* anEngine,
                                                               const yrCString& aWebDirectory,
                                                               yrMimeTypesDotIniParser* aMimeTypes);
typedef void (*yrUPnPPresentationFinalize_Func)(ContentDirectoryServer* aCDS);
}

class __attribute__((visibility("default"))) UPnPPresentationConfig {
public:
  UPnPPresentationConfig();
  ~UPnPPresentationConfig();
  // [Config] WebDirectory, "./Resources/WebFiles/DMS/" by default.
  yrCString getWebDirectory() const;

private:
  std::unique_ptr<yrConfig> mConfig;  // null when the configuration paths cannot be read
};

class __attribute__((visibility("default"))) UPnPPresentationPluginHandler : public yrPluginHandler {
public:
  UPnPPresentationPluginHandler();
  ~UPnPPresentationPluginHandler() override;  // Finalize

  // True when a presentation object exists afterwards.
  bool Initialize(ContentDirectoryServer* aCDS, yrPropertyList* anEnvironment);
  UPnPPresentation* GetUPnPPresentation();
  void Finalize();

private:
  std::unique_ptr<UPnPPresentationConfig> mUPnPPresentationConfig;
  std::unique_ptr<yrMimeTypesDotIniParser> mMimeTypesDotIniParser;
  UPnPPresentation* mUPnPPresentation = nullptr;  // the library's, or our own built-in one
  ContentDirectoryServer* mCDS = nullptr;
};

class __attribute__((visibility("default"))) UPnPPresentationPluginLoader : public yrPluginLoader {
public:
  explicit UPnPPresentationPluginLoader(ContentDirectoryServer* aCDS);
  ~UPnPPresentationPluginLoader() override;

  // Loads the "UPnPPresentation_*" libraries; with none, appends one handler without library (the
  // built-in presentation), so that the list holds exactly one.
  void LoadPlugin();
  // The first handler (there is one after LoadPlugin).
  UPnPPresentationPluginHandler* GetPluginHandler();

protected:
  bool IsPluginActive(const char* aFileName) override;
  yrPluginHandler* NewPluginHandler() override;

private:
  ContentDirectoryServer* mCDS;
};
