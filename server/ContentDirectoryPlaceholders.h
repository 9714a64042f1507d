// Default pieces of the content directory server (see ContentDirectoryParts.h). The streaming engine and
// hook set are the libraries' own (the UPnP device and the update IDs have their own files); the others
// are placeholders until their code lands: they keep what they
// are given (registries, evented states) but start nothing, serve nothing and answer no
// request as if it were done.
#pragma once

#include <atomic>
#include <bitset>
#include <memory>
#include <mutex>
#include <vector>

#include "ContentDirectoryParts.h"
#include "UPnPHook.h"
#include "yrStreamingEngine.h"

class PendrowStreamingEngine : public DMSStreamingEngine {
public:
  PendrowStreamingEngine() : mEngine(new yrStreamingEngine("yrStreamingEngine")) {}
  int Setup() override { return mEngine->Setup(); }
  void Go(int aPriority) override { mEngine->Go(aPriority); }
  void Terminate() override { mEngine->Terminate(); }
  int GetTransferAgentCount() const override { return mEngine->GetTransferAgentCount(); }
  yrStreamingEngine* GetEngine() override { return mEngine.get(); }

private:
  std::unique_ptr<yrStreamingEngine> mEngine;
};

// The UPnP utilities' hook set, shared with the device stack.
class BrisoltHookSet : public DMSHookSet {
public:
  BrisoltHookSet() : mHooks(UPnPHook_New()) {}
  ~BrisoltHookSet() override { UPnPHook_Delete(mHooks); }
  BrisoltHookSet(const BrisoltHookSet&) = delete;
  BrisoltHookSet& operator=(const BrisoltHookSet&) = delete;
  void SetFeature(int aFeature, bool afOn) override { UPnPHook_SetSupportFeature(mHooks, aFeature, afOn ? 1 : 0); }
  bool HasFeature(int aFeature) const override { return UPnPHook_SupportFeature(mHooks, aFeature) != 0; }
  void SetProperty(int aProperty, const char* aValue) override { UPnPHook_SetProperty(mHooks, aProperty, aValue); }
  void* GetUPnPHook() override { return mHooks; }

private:
  UPnPHook* mHooks;
};

// Records the features and properties it is given (for tests).
class PlaceholderHookSet : public DMSHookSet {
public:
  void SetFeature(int aFeature, bool afOn) override;
  bool HasFeature(int aFeature) const override;
  void SetProperty(int aProperty, const char* aValue) override;
  void* GetUPnPHook() override { return nullptr; }
  yrCString GetProperty(int aProperty) const;

private:
  mutable std::mutex mLock;
  std::bitset<64> mFeatures;
  std::vector<std::pair<int, yrCString>> mProperties;
};

// No network (for tests): no chain, no web server. Evented states are kept so that readers see what was set.
class PlaceholderUPnPDevice : public DMSUPnPDevice {
public:
  int Setup() override { return 0; }
  void Go(int) override {}
  void Terminate() override {}
  ILibBaseChain* GetChain() override { return nullptr; }
  ILibWebServer* GetWebServer() override { return nullptr; }
  uint16_t GetWebServerPortNumber() override { return 0; }
  ILibLifeTime* GetLifeTimeMonitor() override { return nullptr; }
  void SetState(DMSStateVariable aVariable, const char* aValue) override;
  bool IsLocalAddress(uint32_t) override { return false; }
  yrCString GetState(DMSStateVariable aVariable) const;

private:
  mutable std::mutex mLock;
  yrCString mStates[static_cast<size_t>(DMSStateVariable::Count)];
};

// Uploads and object editing not offered: every action answers 501.
class PlaceholderUploadManager : public DMSUploadManager {
public:
  int Setup() override { return 0; }
  yrError CreateObject(ILibWebServer_Session*, const char*, const char*) override { return NotOffered(); }
  yrError DestroyObject(ILibWebServer_Session*, const char*) override { return NotOffered(); }
  yrError UpdateObject(ILibWebServer_Session*, const char*, const char*, const char*) override { return NotOffered(); }

private:
  static yrError NotOffered() { return yrError(501, "Action failed"); }
};

// A registry of (handler, handle) pairs looked up by the ID the handler gives for the handle.
class PluginHandleRegistry {
public:
  typedef const char* (*GetIDFunc)(CDSPluginHandler* aHandler, void* aHandle);
  explicit PluginHandleRegistry(GetIDFunc aGetID) : mGetID(aGetID) {}
  void Add(CDSPluginHandler* aHandler, void* aHandle);
  bool Remove(CDSPluginHandler* aHandler, void* aHandle);
  void* Get(const char* anID, CDSPluginHandler** aHandler) const;
  // The anIndex-th (from 0) handle aHandler added, in the order of adding; null past the last.
  void* GetFor(CDSPluginHandler* aHandler, size_t anIndex) const;
  void RemoveAll(CDSPluginHandler* aHandler);
  size_t GetCount() const { return mEntries.size(); }

private:
  GetIDFunc mGetID;
  std::vector<std::pair<CDSPluginHandler*, void*>> mEntries;
};

// Keeps the registry; builds no resource and makes no URI.
class PlaceholderTranscoderManager : public DMSTranscoderManager {
public:
  PlaceholderTranscoderManager();
  void SetExternalIPInfo(uint32_t aGateway, uint32_t anExternalIP) override;
  void Add(CDSPluginHandler* aHandler, CDSResourceTranscoderHandler aHandle) override { mRegistry.Add(aHandler, aHandle); }
  void Remove(CDSPluginHandler* aHandler, CDSResourceTranscoderHandler aHandle) override;
  CDSResourceTranscoderHandler Get(const char* anID, CDSPluginHandler** aHandler) override {
    return mRegistry.Get(anID, aHandler);
  }
  void RemoveAll(CDSPluginHandler* aHandler) override { mRegistry.RemoveAll(aHandler); }
  void BuildResourceList(CDSResourceList*, CDSRPResourceInfo*) override {}
  yrCString GetURIStr(CDSRPResourceInfo*) override { return yrCString(); }
  uint32_t GetGateway() const { return mGateway.load(); }
  uint32_t GetExternalIP() const { return mExternalIP.load(); }

private:
  PluginHandleRegistry mRegistry;
  std::atomic<uint32_t> mGateway{0};
  std::atomic<uint32_t> mExternalIP{0};
};

// No data provider is installed: no transfer agent exists.
class PlaceholderDataProviderManager : public DMSDataProviderManager {
public:
  void InstallDefaults() override {}
  void Start() override {}
  void Stop() override {}
  DMSDataProvider* Get(const char*) override { return nullptr; }
};

