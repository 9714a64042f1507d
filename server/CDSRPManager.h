// Registry of the resource providers that content plug-ins register. Filled during plug-in install,
// read afterwards from the UPnP stack thread, the data-provider workers and the query thread.
#pragma once

#include <stddef.h>

#include <vector>

#include "CDSPluginRecords.h"

class ContentDirectoryServer;
class CDSPluginHandler;

class CDSRPManager {
public:
  explicit CDSRPManager(ContentDirectoryServer* aCDS);
  virtual ~CDSRPManager();
  CDSRPManager(const CDSRPManager&) = delete;
  CDSRPManager& operator=(const CDSRPManager&) = delete;

  void Add(CDSPluginHandler* aHandler, CDSResourceProviderHandler aHandle);
  // Removes the first entry where both match; logs when there is none.
  void Remove(CDSPluginHandler* aHandler, CDSResourceProviderHandler aHandle);
  // First provider whose "CDSRPP_GetID" equals anID (exact); its handler in *aHandler when given.
  CDSResourceProviderHandler Get(const char* anID, CDSPluginHandler** aHandler = nullptr) const;
  // The anIndex-th provider registered by aHandler, or null past the end.
  CDSResourceProviderHandler GetFor(CDSPluginHandler* aHandler, size_t anIndex) const;
  // Drops every entry of a library (after it was unloaded without unregistering).
  void RemoveAll(CDSPluginHandler* aHandler);
  size_t GetCount() const { return mResourceProviderPluginList.size(); }

private:
  [[maybe_unused]] ContentDirectoryServer* mCDS;
  std::vector<CDSResourceProviderHandler> mResourceProviderPluginList;
  std::vector<CDSPluginHandler*> mPluginHandlerList;
};
