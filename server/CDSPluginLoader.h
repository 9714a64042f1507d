// Content plug-in libraries: the loader that finds, installs and runs them, the handler that holds one
// library with its resolved entry points and wraps every call into it, and the handle table that maps
// each object a library registers back to its handler.
//
// Loading, install and run happen on the main thread during set-up and start; browser calls then come
// from the query thread, resource-provider calls from whichever thread serves the HTTP request. The
// handle table has no lock: it changes only during install and uninstall.
#pragma once

#include <stdint.h>

#include <unordered_map>

#include "CDSPluginEntries.h"
#include "yrCString.h"
#include "yrError.h"
#include "yrPluginLoader.h"

class ContentDirectoryServer;
class CDSPluginHandler;

// Object handle -> the handler of the library that registered it.
class CDSPluginHandleTable {
public:
  void RegisterHandler(CDSPluginHandler* aPluginHandler, void* aHandle);
  // Removes the handle; it must map to aPluginHandler (otherwise an assertion, and the handle stays).
  void UnregisterHandler(CDSPluginHandler* aPluginHandler, void* aHandle);
  CDSPluginHandler* GetPluginHandler(void* aHandle) const;
  // Drops every handle of a handler (its library went away).
  void RemoveAll(CDSPluginHandler* aPluginHandler);
  size_t GetCount() const { return mHandlers.size(); }

private:
  std::unordered_map<void*, CDSPluginHandler*> mHandlers;
};

// Kinds of object a library registers; each needs its own entries.
enum class CDSPluginKind { Browser, ResourceProvider, Presentation };

class CDSPluginHandler : public yrPluginHandler {
public:
  CDSPluginHandler(CDSPluginHandleTable* aTable, ContentDirectoryServer* aCDS, yrPropertyList* anEnvironment);
  // Calls "CDSPlugin_Uninstall" when the library was loaded and has it.
  ~CDSPluginHandler() override;

  // Whether the library has every entry the server calls without a fall-back for that kind.
  bool HasRequiredEntries(CDSPluginKind aKind) const;
  // The first missing entry of the library itself (Install, Execute), or null.
  const char* GetMissingLibraryEntry() const;

  CDSPluginHandleTable* GetHandleTable() const { return mPluginHandlerHashTable; }
  ContentDirectoryServer* GetCDS() const { return mCDS; }

  // Wrappers; each is null-safe and answers the fall-back when the entry is missing.
  int Install();  // -1 when the entry is missing
  void Finalize();
  void Execute();
  const char* GetBrowserPluginID(CDSBrowserHandler aBrowser) const;  // "" when missing
  int HandleQuery(CDSBrowserHandler aBrowser, CDSQueryInfo* aQuery, CDSPluginResponseHandler aResponse);
  int HandleFreeFormQuery(CDSBrowserHandler aBrowser, CDSQueryInfo* aQuery);  // 501 when missing
  void HandlePathContentChanged(CDSBrowserHandler aBrowser, const yrCString& aPath);
  yrCString GetConfigProperty(CDSBrowserHandler aBrowser, const char* aPropertyID, const char* aParameter);
  void SetConfigProperty(CDSBrowserHandler aBrowser, const char* aPropertyID, const char* aParameter,
                         const char* aValue);
  void PerformConfigAction(CDSBrowserHandler aBrowser, const char* anActionID, const char* aParameter);
  const char* GetResourceProviderPluginID(CDSResourceProviderHandler aProvider) const;
  void BuildResourceList(CDSResourceProviderHandler aProvider, CDSResourceList* aList, CDSRPResourceInfo* anInfo);
  yrCString GetRedirectURI(CDSResourceProviderHandler aProvider, CDSRPRequestInfo* aRequest);
  yrCString GetLocalFileFullPath(CDSResourceProviderHandler aProvider, CDSRPRequestInfo* aRequest);
  yrStream* GetStream(CDSResourceProviderHandler aProvider, CDSRPRequestInfo* aRequest);
  yrStreamerEndPoint* GetStreamerEndPoint(CDSResourceProviderHandler aProvider, CDSRPRequestInfo* aRequest,
                                          uint32_t aConverterType, yrStream* aStream);
  // 720 "Cannot process the request" unless the plug-in answers with its own error.
  yrError PerformOCMOperation(CDSBrowserHandler aBrowser, CDSOCMOperation* anOperation);
  const char* GetPresentationPluginID(CDSPresentationHandler aPresentation) const;
  yrStream* GetPresentationStream(CDSPresentationHandler aPresentation, CDSPresentationRequestInfo* aRequest);

private:
  template <class F>
  F Entry(CDSPluginFunc anIndex) const {
    return reinterpret_cast<F>(GetFunction(static_cast<size_t>(anIndex)));
  }

  CDSPluginHandleTable* mPluginHandlerHashTable;  // borrowed
  yrPropertyList* mEnvironmentInfo;                // borrowed
  ContentDirectoryServer* mCDS;
};

class CDSPluginLoader : public yrPluginLoader {
public:
  CDSPluginLoader(ContentDirectoryServer* aCDS, yrPropertyList* anEnvironment);
  ~CDSPluginLoader() override;

  const char* GetPluginsPath() override { return mPluginsPath.c_str(); }

  // Calls "CDSPlugin_Install" on each loaded library; a library that fails (or lacks a required entry)
  // is unloaded and dropped. Returns the number installed.
  size_t InstallPlugins();
  // Whether a library answered kCDSPlugin_ErrorStopServer at install: the server must not start.
  bool StopRequested() const { return mfStopRequested; }
  // Calls "CDSPlugin_Execute" on each installed library, in list order.
  void RunPlugins();

  CDSPluginHandler* GetCDSPluginHandler(size_t anIndex) const;
  CDSPluginHandleTable* GetHandleTable() { return &mPluginHandlerHashTable; }

protected:
  yrPluginHandler* NewPluginHandler() override;
  bool IsPluginActive(const char* aFileName) override;

private:
  void ForgetHandles(CDSPluginHandler* aHandler);

  yrPropertyList* mEnvironmentInfo;  // borrowed
  ContentDirectoryServer* mCDS;
  CDSPluginHandleTable mPluginHandlerHashTable;
  yrCString mPluginsPath;
  bool mfStopRequested = false;
};
