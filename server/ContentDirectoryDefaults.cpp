/*
 * Chooses the concrete class behind each piece of the content directory server and holds code that
 * several pieces share. ContentDirectoryParts_Get yields the installed creator or the built-in
 * one, whose New methods return heap objects for the caller to own. The AddTimer here serves
 * devices that don't override it. PluginHandleRegistry keeps handler and handle pairs in the order
 * of adding, and its searches take the first match.
 */
#include "ContentDirectoryDefaults.h"

#include <string.h>

#include <atomic>

#include "CDSAuthorizationManager.h"
#include "CDSPluginLoader.h"
#include "CDSUPnPDevice.h"
#include "CDSUpdateInfo.h"
#include "DLNAUploadManager.h"
#include "DataProviders/CDSDP.h"
#include "DataProviders/CDSRTManager.h"
#include "ILibLifeTime.h"
#include "MSLFeatureManager.h"
#include "MSLPresentationManager.h"
#include "MSLX_ServiceManager.h"
#include "XHDLnkManager.h"

namespace {

ContentDirectoryParts sDefaultParts;
// Null means the defaults, so Get works without any earlier Set.
std::atomic<ContentDirectoryParts*> sParts{nullptr};

}  // namespace

ContentDirectoryParts* ContentDirectoryParts_Get() {
  // Loaded once, so the test and the result use the same pointer even if Set runs in between.
  ContentDirectoryParts* theParts = sParts.load();
  return theParts != nullptr ? theParts : &sDefaultParts;
}

void ContentDirectoryParts_Set(ContentDirectoryParts* aParts) { sParts.store(aParts); }

DMSStreamingEngine* ContentDirectoryParts::NewStreamingEngine() { return new PendrowStreamingEngine(); }
DMSHookSet* ContentDirectoryParts::NewHookSet() { return new BrisoltHookSet(); }
// The device keeps aHooks as a plain pointer and reads it in Setup, so the hook set must still
// exist then.
DMSUPnPDevice* ContentDirectoryParts::NewUPnPDevice(ContentDirectoryServer* aCDS, DMSHookSet* aHooks) {
  return new CDSUPnPDevice(aCDS, aHooks);
}
// CDSUpdateInfo sends its first values from its constructor, and CDSUPnPDevice drops them unless
// its Setup has succeeded before. It also keeps aDevice for later changes, so the device must
// outlive it.
DMSUpdateInfo* ContentDirectoryParts::NewUpdateInfo(ContentDirectoryServer* aCDS, DMSUPnPDevice* aDevice) {
  return new CDSUpdateInfo(aCDS, aDevice);
}
DMSAuthorizationManager* ContentDirectoryParts::NewAuthorizationManager(ContentDirectoryServer* aCDS) {
  return new CDSAuthorizationManager(aCDS);
}
DMSUploadManager* ContentDirectoryParts::NewUploadManager(ContentDirectoryServer* aCDS) {
  return new DLNAUploadManager(aCDS);
}
DMSHDLnkManager* ContentDirectoryParts::NewHDLnkManager(ContentDirectoryServer* aCDS) {
  return new XHDLnkManager(aCDS);
}
DMSTranscoderManager* ContentDirectoryParts::NewTranscoderManager(ContentDirectoryServer* aCDS, yrPropertyList* anEnvironment) {
  return new CDSRTManager(aCDS, anEnvironment);
}
DMSDataProviderManager* ContentDirectoryParts::NewDataProviderManager(ContentDirectoryServer* aCDS, yrPropertyList* anEnvironment) {
  return new CDSDPManager(aCDS, anEnvironment);
}
DMSPresentationManager* ContentDirectoryParts::NewPresentationManager(ContentDirectoryServer* aCDS) {
  return new MSLPresentationManager(aCDS);
}
DMSFeatureManager* ContentDirectoryParts::NewFeatureManager(ContentDirectoryServer* aCDS) {
  return new MSLFeatureManager(aCDS);
}
DMSServiceManager* ContentDirectoryParts::NewServiceManager(ContentDirectoryServer* aCDS) {
  return new MSLX_ServiceManager(aCDS);
}

// Fetches the timers and arms in two steps without a lock; CDSUPnPDevice overrides this to do both
// under its own.
bool DMSUPnPDevice::AddTimer(void* aData, uint64_t aMilliseconds, void (*aCallback)(void*), void (*aDrop)(void*)) {
  ILibLifeTime* theTimers = GetLifeTimeMonitor();
  if (theTimers == nullptr) return false;
  ILibLifeTime_AddEx(theTimers, aData, aMilliseconds, aCallback, aDrop);
  return true;
}

// Duplicates are accepted, and a pair added twice has to be removed twice.
void PluginHandleRegistry::Add(CDSPluginHandler* aHandler, void* aHandle) { mEntries.emplace_back(aHandler, aHandle); }

bool PluginHandleRegistry::Remove(CDSPluginHandler* aHandler, void* aHandle) {
  for (auto it = mEntries.begin(); it != mEntries.end(); ++it) {
    if (it->first != aHandler || it->second != aHandle) continue;
    mEntries.erase(it);
    return true;
  }
  return false;
}

void* PluginHandleRegistry::Get(const char* anID, CDSPluginHandler** aHandler) const {
  if (anID == nullptr) return nullptr;
  for (const auto& theEntry : mEntries) {
    // The ID is asked for anew at each comparison and must not be null, since strcmp reads it.
    if (strcmp(mGetID(theEntry.first, theEntry.second), anID) != 0) continue;
    if (aHandler != nullptr) *aHandler = theEntry.first;
    return theEntry.second;
  }
  return nullptr;
}

void* PluginHandleRegistry::GetFor(CDSPluginHandler* aHandler, size_t anIndex) const {
  for (const auto& theEntry : mEntries) {
    if (theEntry.first != aHandler) continue;
    // If aHandler owns positions 1 and 4, index 1 passes position 1, drops to 0 and returns
    // position 4.
    if (anIndex == 0) return theEntry.second;
    --anIndex;
  }
  return nullptr;
}

void PluginHandleRegistry::RemoveAll(CDSPluginHandler* aHandler) {
  // Counting down keeps the unvisited positions in place: after erasing 3, the old 4 moves there,
  // already checked, and 2 comes next.
  for (size_t i = mEntries.size(); i-- > 0;)
    if (mEntries[i].first == aHandler) mEntries.erase(mEntries.begin() + static_cast<std::ptrdiff_t>(i));
}
