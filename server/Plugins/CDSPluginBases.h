// The two base classes a content plug-in derives its registered objects from, and the lock marker the
// plug-in writes into a resource's "prot" tag. Compiled into each plug-in (the server only sees the
// objects as opaque handles through the entry points).
#pragma once

#include <stdint.h>

#include "CDSPluginRecords.h"
#include "yrCString.h"
#include "yrError.h"

class yrStream;

// "prot" of a resource whose URI is published with the "lock" key of the PIN lock.
constexpr const char kCDSResource_MD5LockMarker[] = "md5-lock";

// Answers queries, configuration properties and actions, and upload operations.
class CDSBrowserPlugin {
public:
  CDSBrowserPlugin(void* aCookie, CDSHandler aCDSHandler, yrPropertyList* anEnvironmentInfo, const char* anID,
                   const char* aPluginName);
  virtual ~CDSBrowserPlugin() = default;
  CDSBrowserPlugin(const CDSBrowserPlugin&) = delete;
  CDSBrowserPlugin& operator=(const CDSBrowserPlugin&) = delete;

  virtual int Setup() { return 0; }
  virtual void Execute() {}
  virtual void Terminate() {}
  virtual void HandlePathContentChanged(const yrCString&) {}
  virtual int HandleQuery(CDSQueryInfo* aQuery, CDSPluginResponseHandler aResponse) = 0;
  virtual int HandleFreeFormQuery(CDSQueryInfo*) { return -1; }
  virtual yrCString GetConfigProperty(const char*, const char*) { return yrCString(); }
  virtual void SetConfigProperty(const char*, const char*, const char*) {}
  virtual void PerformConfigAction(const char*, const char*) {}
  virtual yrCString GetID() { return mID; }
  virtual yrError PerformOCMOperation(CDSOCMOperation*) { return yrError(720, "Cannot process the request"); }

  CDSHandler GetCDSHandler() const { return mCDSHandler; }
  // The registered resource provider with that ID (its cookie through aCookie when given), or null.
  CDSResourceProviderHandler GetResourceProvider(const char* aRPID, void** aCookie);
  // The ID text itself, valid while the object lives (what "CDSBP_GetID" hands the server).
  const char* GetIDText() const { return mID.c_str(); }
  const char* GetPluginName() const { return mPluginName; }

protected:
  const char* mPluginName;
  yrCString mID;
  CDSHandler mCDSHandler;
  void* mCookie;
  yrPropertyList* mEnvironmentInfo;  // the server's, not owned
};

// Resources, URIs, streams and local paths of objects.
class CDSResourceProviderPlugin {
public:
  CDSResourceProviderPlugin(void* aCookie, CDSHandler aCDSHandler, const char* anID, const char* aPluginName);
  virtual ~CDSResourceProviderPlugin() = default;
  CDSResourceProviderPlugin(const CDSResourceProviderPlugin&) = delete;
  CDSResourceProviderPlugin& operator=(const CDSResourceProviderPlugin&) = delete;

  virtual yrCString GetID() { return mID; }
  virtual yrCString GetRedirectURI(CDSRPRequestInfo*) { return yrCString(); }
  virtual yrCString GetLocalFileFullPath(CDSRPRequestInfo*) { return yrCString(); }
  virtual void BuildResourceList(CDSResourceList* aList, CDSRPResourceInfo* anInfo);
  virtual void* GetStream(CDSRPRequestInfo*) { return nullptr; }
  virtual void* GetStreamerEndPoint(CDSRPRequestInfo*, uint32_t, yrStream*) { return nullptr; }
  // The server's texts, taken over (and freed) here.
  virtual yrCString GetURIStr(CDSRPResourceInfo* anInfo);
  virtual yrCString GetDIDL(CDSRPRequestInfo* aRequest, CDSObject* anObject);

  CDSHandler GetCDSHandler() const { return mCDSHandler; }
  const char* GetIDText() const { return mID.c_str(); }
  const char* GetPluginName() const { return mPluginName; }

protected:
  yrCString mID;
  const char* mPluginName;
  CDSHandler mCDSHandler;
  void* mCookie;
};
