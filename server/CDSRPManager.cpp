/*
 * Keeps the resource providers of plug-ins in two parallel vectors: slot i of one holds the
 * provider's handle, slot i of the other the handler it was registered with. Add appends to both,
 * and Remove and RemoveAll erase the same slot from both, so one index serves the two. Lookups
 * scan from the front, so the earliest registration wins when IDs are equal.
 */
#include "CDSRPManager.h"

#include <string.h>

#include "CDSPluginLoader.h"
#include "yrLog.h"

namespace {
const int kLogModule = 1;
}

CDSRPManager::CDSRPManager(ContentDirectoryServer* aCDS) : mCDS(aCDS) {}

CDSRPManager::~CDSRPManager() {
  // Only reports leftovers; the handles themselves are not released here.
  if (!mResourceProviderPluginList.empty())
    yrLogError(kLogModule, "CDSRPManager: a Resource Provider Plugin has not been uninstalled\n");
}

void CDSRPManager::Add(CDSPluginHandler* aHandler, CDSResourceProviderHandler aHandle) {
  mResourceProviderPluginList.push_back(aHandle);
  mPluginHandlerList.push_back(aHandler);
}

void CDSRPManager::Remove(CDSPluginHandler* aHandler, CDSResourceProviderHandler aHandle) {
  for (size_t i = 0; i < mResourceProviderPluginList.size(); ++i) {
    if (mResourceProviderPluginList[i] != aHandle || mPluginHandlerList[i] != aHandler) continue;
    mResourceProviderPluginList.erase(mResourceProviderPluginList.begin() + static_cast<std::ptrdiff_t>(i));
    mPluginHandlerList.erase(mPluginHandlerList.begin() + static_cast<std::ptrdiff_t>(i));
    return;
  }
  yrLogError(kLogModule, "CDSRPManager: Unable to remove a Resource Provider plugin\n");
}

CDSResourceProviderHandler CDSRPManager::Get(const char* anID, CDSPluginHandler** aHandler) const {
  if (anID == nullptr) return nullptr;
  for (size_t i = 0; i < mResourceProviderPluginList.size(); ++i) {
    if (strcmp(mPluginHandlerList[i]->GetResourceProviderPluginID(mResourceProviderPluginList[i]), anID) != 0)
      continue;
    if (aHandler != nullptr) *aHandler = mPluginHandlerList[i];
    return mResourceProviderPluginList[i];
  }
  return nullptr;
}

CDSResourceProviderHandler CDSRPManager::GetFor(CDSPluginHandler* aHandler, size_t anIndex) const {
  for (size_t i = 0; i < mResourceProviderPluginList.size(); ++i) {
    if (mPluginHandlerList[i] != aHandler) continue;
    // With slots A, B, A and a request for A's index 1, slot 0 lowers anIndex to 0, slot 1 is
    // skipped and slot 2 is returned.
    if (anIndex == 0) return mResourceProviderPluginList[i];
    --anIndex;
  }
  return nullptr;
}

void CDSRPManager::RemoveAll(CDSPluginHandler* aHandler) {
  // Runs backwards because erase moves later slots down, and those have been checked already.
  for (size_t i = mPluginHandlerList.size(); i-- > 0;) {
    if (mPluginHandlerList[i] != aHandler) continue;
    mResourceProviderPluginList.erase(mResourceProviderPluginList.begin() + static_cast<std::ptrdiff_t>(i));
    mPluginHandlerList.erase(mPluginHandlerList.begin() + static_cast<std::ptrdiff_t>(i));
  }
}
