/*
 * Routes configuration calls either to the server's own PIN, when the service ID is empty, or to
 * the plug-in that Find returns for the ID. The public calls take mLock first and hold it until
 * the plug-in or the configuration has answered. An ID without a plug-in is passed over quietly,
 * with 0 or "" as the answer, so a caller who must tell the difference asks HasService.
 */
#include "MSLX_ServiceManager.h"

#include <string.h>

#include "CDSPluginLoader.h"
#include "CDSPluginManager.h"
#include "ContentDirectoryServer.h"
#include "MediaServerConfig.h"
#include "yrLog.h"
#include "yrPropertyList.h"

namespace {

const int kLogModule = 1;
const char kServiceID_Media[] = "med";
const char kServiceID_MediaPlugin[] = "tmr";  // the media database plug-in's own ID
const char kServiceID_Every[] = "*";
const char kProperty_PinCode[] = "PIN_CODE";
const int kError_InvalidValue = 600;
const int kError_ActionFailed = 501;

const char* Text(const char* aText) { return aText != nullptr ? aText : ""; }
bool IsEmpty(const char* aText) { return aText == nullptr || aText[0] == '\0'; }

}  // namespace

MSLX_ServiceManager::MSLX_ServiceManager(ContentDirectoryServer* aCDS) : mCDS(aCDS) {}

// Takes no lock itself: the callers already hold mLock. The handler may be used only when the
// returned browser is non-null, since the last check demands both.
CDSBrowserHandler MSLX_ServiceManager::Find(const char* aServiceID, CDSPluginHandler** aHandler) const {
  *aHandler = nullptr;
  if (mCDS == nullptr) return nullptr;
  CDSPluginManager* thePlugins = mCDS->GetCDSPluginManager();
  if (thePlugins == nullptr) return nullptr;
  CDSBrowserHandler theBrowser = thePlugins->Get(aServiceID, aHandler);
  // The second lookup happens only for exactly "med" and only after the first found nothing, so a
  // plug-in registered as "med" wins over "tmr".
  if (theBrowser == nullptr && strcmp(aServiceID, kServiceID_Media) == 0)
    theBrowser = thePlugins->Get(kServiceID_MediaPlugin, aHandler);
  if (theBrowser == nullptr || *aHandler == nullptr) return nullptr;
  return theBrowser;
}

int MSLX_ServiceManager::SetProperty(const char* aServiceID, const char* aPropertyID, const char* aParameter,
                                     const char* aPropertyValue) {
  yrMutexLocker theLock(mLock);
  if (IsEmpty(aServiceID)) {
    // Other properties of the server are ignored and still answer 0.
    if (aPropertyID == nullptr || strcmp(aPropertyID, kProperty_PinCode) != 0) return 0;
    // An empty PIN would read back as the default one.
    if (IsEmpty(aPropertyValue)) {
      yrLogWarning(kLogModule, "Empty PIN code refused\n");
      return kError_InvalidValue;
    }
    // The configuration is changed first; if that fails, the environment keeps the PIN it had and
    // the caller gets 501. A non-null configuration also proves that mCDS is non-null for the
    // environment update below.
    MediaServerConfig* theConfig = mCDS != nullptr ? mCDS->GetConfig() : nullptr;
    if (theConfig == nullptr || !theConfig->SetPinCode(aPropertyValue)) {
      yrLogError(kLogModule, "Cannot save the PIN code\n");
      return kError_ActionFailed;
    }
    // The URI locks read the PIN from the environment on every request.
    yrPropertyList_SetString(mCDS->GetEnvironmentInfo(), "PinCode", aPropertyValue);
    return 0;
  }
  CDSPluginHandler* theHandler = nullptr;
  CDSBrowserHandler theBrowser = Find(aServiceID, &theHandler);
  // The answer is 0 whether or not a plug-in was found. Null texts are turned into "" before the
  // plug-in sees them.
  if (theBrowser != nullptr)
    theHandler->SetConfigProperty(theBrowser, Text(aPropertyID), Text(aParameter), Text(aPropertyValue));
  return 0;
}

yrCString MSLX_ServiceManager::GetProperty(const char* aServiceID, const char* aPropertyID, const char* aParameter) {
  yrMutexLocker theLock(mLock);
  if (IsEmpty(aServiceID)) {
    MediaServerConfig* theConfig = mCDS != nullptr ? mCDS->GetConfig() : nullptr;
    if (theConfig == nullptr || aPropertyID == nullptr || strcmp(aPropertyID, kProperty_PinCode) != 0)
      return yrCString();
    return theConfig->GetPinCode();
  }
  CDSPluginHandler* theHandler = nullptr;
  CDSBrowserHandler theBrowser = Find(aServiceID, &theHandler);
  if (theBrowser == nullptr) return yrCString();
  return theHandler->GetConfigProperty(theBrowser, Text(aPropertyID), Text(aParameter));
}

int MSLX_ServiceManager::PerformAction(const char* aServiceID, const char* anActionID, const char* aParameter) {
  yrMutexLocker theLock(mLock);
  if (IsEmpty(aServiceID) || mCDS == nullptr) return 0;
  // Tested before Find, so "*" is never looked up as a plug-in ID.
  if (strcmp(aServiceID, kServiceID_Every) == 0) {
    CDSPluginManager* thePlugins = mCDS->GetCDSPluginManager();
    if (thePlugins != nullptr) thePlugins->PerformConfigActionForEachPlugin(Text(anActionID), Text(aParameter));
    return 0;
  }
  CDSPluginHandler* theHandler = nullptr;
  CDSBrowserHandler theBrowser = Find(aServiceID, &theHandler);
  if (theBrowser != nullptr) theHandler->PerformConfigAction(theBrowser, Text(anActionID), Text(aParameter));
  return 0;
}

bool MSLX_ServiceManager::HasService(const char* aServiceID) {
  yrMutexLocker theLock(mLock);
  // The server itself and "*" need no plug-in, so both are true even when there is no content
  // directory.
  if (IsEmpty(aServiceID) || strcmp(aServiceID, kServiceID_Every) == 0) return true;
  CDSPluginHandler* theHandler = nullptr;
  return Find(aServiceID, &theHandler) != nullptr;
}
