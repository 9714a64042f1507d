// Registry of the browser plug-ins and the dispatcher that hands them every Browse, Search,
// FreeFormQuery, object operation and local-file lookup; it answers the root container's metadata
// itself. Runs on the query thread (registration during plug-in install, before that thread serves).
#pragma once

#include <stddef.h>

#include <vector>

#include "CDSPluginRecords.h"
#include "yrCString.h"
#include "yrError.h"

class ContentDirectoryServer;
class CDSPluginHandler;
class CDSBrowseQuery;
class CDSFreeFormQuery;
class CDSLocalFileQuery;

class CDSPluginManager {
public:
  explicit CDSPluginManager(ContentDirectoryServer* aCDS);
  virtual ~CDSPluginManager();
  CDSPluginManager(const CDSPluginManager&) = delete;
  CDSPluginManager& operator=(const CDSPluginManager&) = delete;

  virtual int HandleQuery(CDSBrowseQuery* aQuery);
  virtual void HandleGetLocalURIOfURI(CDSLocalFileQuery* aQuery);
  virtual int HandleFreeFormQuery(CDSFreeFormQuery* aQuery);

  void Add(CDSPluginHandler* aHandler, CDSBrowserHandler aHandle);
  // Removes the first entry where both match; logs when there is none.
  void Remove(CDSPluginHandler* aHandler, CDSBrowserHandler aHandle);
  // First browser whose "CDSBP_GetID" equals anID (exact, case-sensitive); its handler in *aHandler.
  CDSBrowserHandler Get(const char* anID, CDSPluginHandler** aHandler = nullptr) const;
  // Drops every entry of a library (after it was unloaded without unregistering).
  void RemoveAll(CDSPluginHandler* aHandler);
  size_t GetCount() const { return mBrowserPluginList.size(); }

  void HandleBrowseRootMetadata(CDSBrowseQuery* aQuery, CDSPluginResponse* aResponse);
  void HandlePathContentChanged(const yrCString& aPath);
  void PerformConfigActionForEachPlugin(const char* anActionID, const char* aParameter);
  yrError PerformOCMOperation(CDSOCMOperation* anOperation);

  // The text before the first "/" of an object ID ("" when it has none).
  static yrCString GetObjectIDID(const char* anObjectID);

private:
  ContentDirectoryServer* mCDS;
  std::vector<CDSBrowserHandler> mBrowserPluginList;
  std::vector<CDSPluginHandler*> mPluginHandlerList;
};
