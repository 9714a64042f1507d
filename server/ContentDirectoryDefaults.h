// Default pieces of the content directory server (see ContentDirectoryParts.h) that have no file of their
// own: the streaming engine and the hook set are the libraries' own; the registry of plug-in handles is
// shared by the managers that keep one.
#pragma once

#include <memory>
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

