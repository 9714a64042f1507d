/*
 * Builds the device and its chain, runs the chain on this object's thread and takes both down
 * again. Setup creates the parts in order of dependence, OnRun stays in the chain until it is
 * stopped, and Terminate cleans up whether or not the chain ever ran. A description request enters
 * through sGetDeviceDescription, notes the kind of client in GetDeviceDescription and then asks
 * GetReplacementStr for each key in the template. Both the chain and these callbacks read
 * mUPnPDeviceInfo, so it is freed after the thread has been joined.
 */
#include "UPnPMediaServer.h"

#include <stdlib.h>
#include <string.h>

#include "GenericDevice.h"
#include "GenericDeviceHook.h"
#include "ILibString.h"
#include "UPnPConfig.h"
#include "UPnPIPAddressListManager.h"
#include "UPnPMediaServerDevice.h"
#include "UPnPStackConfig.h"
#include "yrConfig.h"
#include "yrLog.h"
#include "yrSocketPolicy.h"
#include "yrStringSubstitution.h"

namespace {

const char kSection[] = "UPnP";

// Null is passed through because strdup must not be given one; for GetReplacementStr a null means
// the key has no value.
char* Duplicate(const char* aText) { return aText != nullptr ? strdup(aText) : nullptr; }

// The stack calls a plain function, so the server travels as the user data that
// CreateDeviceDescription stores next to the callback.
char* sGetDeviceDescription(UPnPDeviceObject* aDevice, const char* aTemplate, const char* aUserAgent) {
  UPnPMediaServer* theServer = static_cast<UPnPMediaServer*>(aDevice->mUPnPGetDeviceDescriptionUserData);
  return theServer != nullptr ? theServer->GetDeviceDescription(aDevice, aTemplate, aUserAgent) : nullptr;
}

// A key without replacement stands for nothing, so no marker is left in the document.
char* sReplacement(const char* aKey, void* aServer) {
  char* theText = static_cast<UPnPMediaServer*>(aServer)->GetReplacementStr(aKey);
  return theText != nullptr ? theText : strdup("");
}

// Services the device offers only with their feature, in this order.
struct ServiceFeature {
  int mFeature;
  const char* mService;
};
// Each service is switched off in CreateDeviceDescription when the hook set lacks its feature.
// Without kUPnPHookFeature_BasicManagement, for example, "BasicManagement" is disabled; a service
// not named here is left as the ini has it.
constexpr ServiceFeature kServiceFeatures[] = {
    {kUPnPHookFeature_SRSConflictResolution, "ScheduledRecording"},
    {kUPnPHookFeature_MSRegistrar, "X_MS_MediaReceiverRegistrar"},
    {kUPnPHookFeature_SRSExt, "X_ScheduledRecordingExt"},
    {kUPnPHookFeature_BasicManagement, "BasicManagement"},
    {kUPnPHookFeature_EnergyManagement, "EnergyManagement"},
    {kUPnPHookFeature_ConfigurationManagement, "ConfigurationManagement"},
};

}  // namespace

UPnPMediaServer::UPnPMediaServer(ContentDirectoryServer* aContentDirectoryServer, const UPnPMediaServerParams& aParams)
    : yrStoppableThread("UPnP Stack"), mContentDirectoryServer(aContentDirectoryServer), mParams(aParams) {}

// Terminate may have run already: it sets what it frees to null, so a second pass finds nothing
// more to free.
UPnPMediaServer::~UPnPMediaServer() { Terminate(); }

int UPnPMediaServer::Setup() {
  // Done first, so a failure returns 2 before anything else has been created.
  if (ThreadCreate() != 0) return 2;
  // Needed before CreateDeviceDescription, which hands the policy to the SSDP, web client and web
  // server settings.
  mSocketPolicy = UPnPConfig_CreateSocketPolicy(mParams.mConfigFile, kSection);
  mUPnPDeviceInfo = CreateDeviceDescription();
  mUPnPBaseChain = ILibCreateChain();
  mUPnPDevice = UPnPMediaServerCreateDeviceStack(mUPnPBaseChain, mUPnPDeviceInfo);
  // The type URN comes from the finished device, so it can be entered in the table only now.
  // GetReplacementStr then finds it through its general table lookup.
  mUPnPDeviceInfo->mDeviceDescription->mInfo->Set("DEVICETYPE", UPnPMediaServer_GetDeviceURN(mUPnPDevice));
  mLifeTimeMonitor = ILibCreateLifeTime(mUPnPBaseChain);
  // Comes last because it needs the device, the chain and the policy.
  mIPAddressListManager = new UPnPIPAddressListManager(mUPnPDevice, mUPnPBaseChain, mSocketPolicy);
  return 0;
}

UPnPDeviceInfo* UPnPMediaServer::CreateDeviceDescription() {
  UPnPDeviceInfo* theInfo = new UPnPDeviceInfo();
  // Fields that nothing below fills in read as zero or null.
  memset(theInfo, 0, sizeof(*theInfo));
  theInfo->mDeviceDescription = UPnPConfig_AllocateDeviceDescription();
  UPnPConfig_FetchDeviceDescription(theInfo->mDeviceDescription, mParams.mConfigFile, kSection, "DMS",
                                    kUPnPConfig_DefaultDeviceType);
  for (const ServiceFeature& theEntry : kServiceFeatures)
    if (!GenericDevice_SupportFeature(mParams.mHooks, theEntry.mFeature))
      UPnPConfig_DisableDeviceService(theInfo->mDeviceDescription, theEntry.mService);

  UPnPConfig_FetchDeviceConfig(&theInfo->mDeviceConfig, mParams.mConfigFile, kSection);
  UPnPConfig_FetchSSDPConfig(&theInfo->mSSDPConfig, mParams.mConfigFile, "SSDP", mSocketPolicy);
  UPnPConfig_FetchWebClientConfig(&theInfo->mWebClientConfig, mParams.mConfigFile, "WebClient", mSocketPolicy);
  UPnPConfig_FetchWebServerConfig(&theInfo->mWebServerConfig, mParams.mConfigFile, "WebServer", mSocketPolicy,
                                  mParams.mHooks, mParams.mPresentation, mParams.mPresentationCallback);
  theInfo->mUPnPGetDeviceDescription = sGetDeviceDescription;
  theInfo->mUPnPGetDeviceDescriptionUserData = this;
  theInfo->mUPnPHook = mParams.mHooks;

  UPnPStringTable* theTable = theInfo->mDeviceDescription->mInfo;
  // Without an ini, or with an empty entry, the built-in suffix below is used.
  yrCString theSuffix = mParams.mConfigFile != nullptr
                            ? mParams.mConfigFile->GetString(kSection, "FriendlyNameXBoxSuffix", "")
                            : yrCString();
  if (theSuffix.IsEmpty()) theSuffix = "Yarro";
  // The stored friendly name is escaped already; only the suffix needs it here.
  const char* theName = theTable->Get("friendlyName");
  // Kept beside the normal name, so one table serves both kinds of client. A stored name "Den"
  // with a suffix "TV" gives "Den: TV".
  theTable->Set("friendlyName.xbox",
                yrCString::MakeFormat("%s: %s", theName != nullptr ? theName : "",
                                      UPnPConfig_XmlEscape(UPnPConfig_Substitute(theSuffix.c_str()).c_str()).c_str())
                    .c_str());
  theTable->Set("modelName.xbox", "Windows Media Connect Compatible (Yarro)");
  return theInfo;
}

char* UPnPMediaServer::GetDeviceDescription(UPnPDeviceObject*, const char* aTemplate, const char* aUserAgent) {
  // Must be set before the substitution, which calls back into GetReplacementStr, where the flag
  // picks the names. The 5 is the length of "Xbox/".
  mfXBox = ILibUserAgentHas(aUserAgent, "Xbox/", 5) != 0;
  return yrStringSubstitution_Substitute(aTemplate, '%', 0, sReplacement, this);
}

char* UPnPMediaServer::GetReplacementStr(const char* aKey) {
  // The device information is null before Setup creates it and after Terminate frees it. The null
  // returned then becomes an empty text in sReplacement.
  if (aKey == nullptr || mUPnPDeviceInfo == nullptr) return nullptr;
  UPnPDeviceInfo* theInfo = mUPnPDeviceInfo;
  UPnPHook* theHooks = theInfo->mUPnPHook;
  const UPnPStringTable* theTable = theInfo->mDeviceDescription->mInfo;
  // The UDN lies in the description itself, not in the table, and is escaped here.
  if (strcmp(aKey, "UDN") == 0) return Duplicate(UPnPConfig_XmlEscape(theInfo->mDeviceDescription->mUDN).c_str());
  if (strcmp(aKey, "X_DLNADOC") == 0) return GenericDevice_GetX_DLNADocStr(theInfo, theHooks, 0);
  if (strcmp(aKey, "X_DLNACAP") == 0) return GenericDevice_GetX_DLNACapStr(theInfo, theHooks);
  if (strcmp(aKey, "X_JLABSDOC") == 0) return GenericDevice_GetX_JLABSDocStr(theInfo, theHooks);
  if (strcmp(aKey, "X_JLABSCAP") == 0) return GenericDevice_GetX_JLABSCapStr(theInfo, theHooks);
  if (strcmp(aKey, "X_HDLNKDOC") == 0) return GenericDevice_GetX_HDLNKDocStr(theInfo, theHooks);
  // One key covers two texts. Either may be missing and counts as empty; with both missing the key
  // has no value. The joined text is a new copy, so the two parts are freed here.
  if (strcmp(aKey, "PNPX") == 0) {
    char* thePNPX = GenericDevice_GetPNPXStr(theInfo, theHooks, 0);
    char* theMagic = GenericDevice_GetMicrosoftMagicPacketStr(theInfo, theHooks, 0);
    if (thePNPX == nullptr && theMagic == nullptr) return nullptr;
    char* theText = Duplicate(
        yrCString::MakeFormat("%s%s", thePNPX != nullptr ? thePNPX : "", theMagic != nullptr ? theMagic : "").c_str());
    free(thePNPX);
    free(theMagic);
    return theText;
  }
  // The value holds the whole element with its tags, so a device without a presentation page shows
  // no empty element.
  if (strcmp(aKey, "presentationURLEntry") == 0) {
    const char* theURL = theTable->Get("presentationURL");
    return theURL != nullptr ? Duplicate(yrCString::MakeFormat("<presentationURL>%s</presentationURL>", theURL).c_str())
                             : nullptr;
  }
  // The console names were prepared by CreateDeviceDescription; the flag is that of the request
  // being answered.
  if (strcmp(aKey, "friendlyName") == 0) return Duplicate(theTable->Get(mfXBox ? "friendlyName.xbox" : "friendlyName"));
  if (strcmp(aKey, "modelName") == 0) return Duplicate(theTable->Get(mfXBox ? "modelName.xbox" : "modelName"));
  // The prefixes are kept raw for path matching; everything else in the table is escaped already.
  if (strcmp(aKey, "descriptionPrefix") == 0 || strcmp(aKey, "descriptionPrefixSlash") == 0) {
    const char* thePrefix = theTable->Get(aKey);
    return thePrefix != nullptr ? Duplicate(UPnPConfig_XmlEscape(thePrefix).c_str()) : nullptr;
  }
  // Any other key is looked up under its own name, so a new table entry can be used in the
  // template without a change here.
  return Duplicate(theTable->Get(aKey));
}

void UPnPMediaServer::OnRun() {
  ThreadSetPriority(100);
  // Set before the chain runs. It tells Terminate that the chain is released by its own run and
  // must not be destroyed a second time.
  mfChainStarted = true;
  ILibStartChain(mUPnPBaseChain);
  // The chain freed the device, the timers and itself.
  mUPnPBaseChain = nullptr;
  mUPnPDevice = nullptr;
  mLifeTimeMonitor = nullptr;
  // Deleted after the chain has ended, because the chain's monitor calls into this manager on a
  // change.
  delete mIPAddressListManager;
  mIPAddressListManager = nullptr;
}

void UPnPMediaServer::Terminate() {
  yrLogTimingScope theTiming(kyrLog_Debug, kGenericDeviceLogModule, "UPnPMediaServer::Terminate");
  ThreadCancel();
  // Comes before the wait: the thread sits in ILibStartChain and would not end without it. The
  // pointer is null when Setup failed or never ran, or when the thread has already finished.
  if (mUPnPBaseChain != nullptr) ILibStopChain(mUPnPBaseChain);
  ThreadWaitTerminate();
  // Read after the join, when OnRun can no longer change it. With true, OnRun has already cleared
  // the pointers.
  if (!mfChainStarted && mUPnPBaseChain != nullptr) {
    // The thread never ran the chain: take it down here (this also withdraws the device).
    delete mIPAddressListManager;
    mIPAddressListManager = nullptr;
    ILibDestroyChain(mUPnPBaseChain);
    mUPnPBaseChain = nullptr;
    mUPnPDevice = nullptr;
    mLifeTimeMonitor = nullptr;
  }
  // Freed after the chain is gone, since the device was created from it and description requests
  // read it. The parts go first because they are reached through the structure.
  if (mUPnPDeviceInfo != nullptr) {
    UPnPConfig_FreeDeviceDescription(mUPnPDeviceInfo->mDeviceDescription);
    UPnPConfig_FreeWebServerConfig(&mUPnPDeviceInfo->mWebServerConfig);
    UPnPConfig_FreeSSDPConfig(&mUPnPDeviceInfo->mSSDPConfig);
    UPnPConfig_FreeWebClientConfig(&mUPnPDeviceInfo->mWebClientConfig);
    delete mUPnPDeviceInfo;
    mUPnPDeviceInfo = nullptr;
  }
  // Last of all, because the settings freed above and the address list manager were given this
  // policy.
  delete mSocketPolicy;
  mSocketPolicy = nullptr;
}
