/*
 * Runs the content directory server: builds its parts, starts them, works off a queue of queries
 * on a thread of its own and takes everything down again. Setup must succeed before Execute sets
 * the parts going; Terminate stops them, and the destructor calls it if nobody has. Plug-in events
 * and local file requests enter through AddCDSQuery, OnRun takes them off the queue and
 * HandleQuery passes each on by its class. Profiles merged into the source and upload lists become
 * the protocol info texts that Setup publishes as evented state. Options come from the
 * configuration and the shared environment property list, and most parts keep a pointer back to
 * this server.
 */
#include "ContentDirectoryServer.h"

#include <stdio.h>
#include <string.h>

#include "DLNAMediaMapper.h"
#include "CDSConverterManager.h"
#include "CDSDIDLConverter.h"
#include "CDSPPSManager.h"
#include "CDSPluginLoader.h"
#include "CDSPluginManager.h"
#include "CDSQuery.h"
#include "CDSRPManager.h"
#include "CDSSeekManager.h"
#include "GenericDeviceSOAP.h"
#include "ILibWebServer.h"
#include "MediaServer.h"
#include "MediaServerConfig.h"
#include "SRSUpdateInfo.h"
#include "UPnPConfig.h"
#include "yrDLNAProtocolInfo.h"
#include "yrEnvironment.h"
#include "yrJSONMessageBuilder.h"
#include "yrLog.h"
#include "yrMemory.h"
#include "yrPropertyList.h"

namespace {

const int kLogModule = 1;
const int kThreadPriority = 3;
// Longest wait for a query, 5 seconds. When it runs out OnRun goes round once more, so an idle
// server still tests for exit and refreshes the transfer agent activity.
const int32_t kQueryWaitMs = 5000;
const char* const kUPnPSection = "UPnP";
const char* const kPlaySpeeds = "-300,-60,-30,-15,-5,-2,-1/2,-1/3,1/3,1/2,2,5,15,30,6";
const char* const kPlaySingleSuffix = ".playsingle";
const int kSourceProtocolInfoContext = 4;
// Activity names for mActivityManager. The same name has to be used to switch an activity on and
// off again, so OnRun takes both from here.
const char kActivity_Query[] = "CDSQuery";
const char kActivity_TransferAgent[] = "TransferAgent";

// [Special] options of the hook set, in the order they are switched on.
struct SpecialFeature {
  // Option name passed to MediaServerConfig::SpecialOptionIsSet; the answer becomes the on or off
  // state of the feature beside it.
  const char* mKey;
  int mFeature;
};
constexpr SpecialFeature kSpecialFeatures[] = {
    {"Upload", kCDSHookFeature_Upload},         {"Search", kCDSHookFeature_Search},
    {"SortSpec", kCDSHookFeature_SortSpec},     {"FeatureList", kCDSHookFeature_FeatureList},
    {"FFQ", kCDSHookFeature_FFQ},               {"UpdateObject", kCDSHookFeature_UpdateObject},
};
// Applied after the two SRS features, which depend on scheduled recording and not on a [Special]
// option.
constexpr SpecialFeature kLaterSpecialFeatures[] = {
    {"MSRegistrar", kCDSHookFeature_MSRegistrar},
};
// Applied after the content length and bit rate features, which have configuration getters of
// their own.
constexpr SpecialFeature kLastSpecialFeatures[] = {
    {"ContainerUpdateIDs", kCDSHookFeature_ContainerUpdateIDs}, {"SRSExt", kCDSHookFeature_SRSExt},
    {"HDLnk", kCDSHookFeature_HDLnk},                           {"Jlabs", kCDSHookFeature_Jlabs},
    {"NoHTTPEXTHeader", kCDSHookFeature_NoHTTPEXTHeader},
};

// True only when the key can be read as a number and that number is not 0; a missing key and a
// stored 0 both count as off.
bool EnvironmentFlag(const yrPropertyList* anEnvironment, const char* aKey) {
  uint32_t theValue = 0;
  return yrPropertyList_GetUInt32(anEnvironment, aKey, &theValue) != 0 && theValue != 0;
}

// Dotted IPv4 text to an address in network order (the byte order sessions give); 0 when malformed.
uint32_t ParseDottedAddress(const yrCString& aText) {
  // Works on a trimmed copy, so blanks around the whole address are accepted. Exactly four parts
  // are needed: "1.2.3" and "1.2.3.4.5" both give 0.
  yrStringList theParts = yrStringList::Split(yrCString(aText).Trim().c_str(), '.');
  if (theParts.GetCount() != 4) return 0;
  uint8_t theBytes[4];
  for (size_t i = 0; i < 4; ++i) {
    uint32_t theValue = 0;
    // The empty test comes first, so "1..3.4" is refused whatever ToUInt32 makes of empty text.
    // Values above 255 would be cut short by the cast to a byte below.
    if (theParts[i].IsEmpty() || !theParts[i].ToUInt32(theValue) || theValue > 255) return 0;
    theBytes[i] = static_cast<uint8_t>(theValue);
  }
  uint32_t theAddress = 0;
  memcpy(&theAddress, theBytes, sizeof(theAddress));
  return theAddress;
}

// The profile named by "DLNA.ORG_PN=<profile>[;...]".
yrCString ProfileOfDLNAInfo(const yrCString& aDLNAInfo) {
  // Takes what lies between the first '=' and the next ';': "DLNA.ORG_PN=AVC_X;DLNA.ORG_OP=01"
  // gives "AVC_X". The key is not checked, so the profile has to be the first entry. Text without
  // '=' gives an empty profile.
  const size_t theEquals = aDLNAInfo.Find('=');
  if (theEquals == yrCString::npos) return yrCString();
  yrCString theProfile = aDLNAInfo.SubString(theEquals + 1);
  const size_t theSemicolon = theProfile.Find(';');
  if (theSemicolon != yrCString::npos) theProfile.Truncate(theSemicolon);
  return theProfile;
}

// The server constructed last, or null. It is atomic because it may be read on one thread while a
// server is made or destroyed on another.
std::atomic<ContentDirectoryServer*> sCurrentServer{nullptr};

}  // namespace

// Returns a borrowed pointer, or null when no server exists. It is set in the constructor already,
// so a server returned here need not have been through Setup.
ContentDirectoryServer* ContentDirectoryServer_GetCurrent() { return sCurrentServer.load(); }

ContentDirectoryServer::ContentDirectoryServer(MediaServer* aMediaServer, DMSServiceBus* aSBusManager,
                                               MediaServerConfig* aConfig, yrPropertyList* anEnvironment)
    : yrStoppableThread("ContentDirectoryServer"),
      mConfig(aConfig),
      mSBusManager(aSBusManager),
      mMediaServer(aMediaServer),
      mEnvironmentInfo(anEnvironment),
      mSourceProtocolInfoList(yrDLNAProtocolInfoList_New()),
      mUploadProfileList(yrDLNAProfileList_New()),
      mGoldenDMSFilter(0),
      mResourceSortPolicy(kCDSResourceSorter_Default),
      mfUpload(false),
      mfAcceptingQueries(true),
      mfTerminated(false) {
  // Publishes the object's own address as text in the environment variable, for code that finds
  // the server that way. The 40 characters leave ample room for a 64-bit pointer in hexadecimal.
  char theAddress[40];
  snprintf(theAddress, sizeof(theAddress), "%p", static_cast<void*>(this));
  yrEnvironment_Set("gCDSHandler", theAddress);
  sCurrentServer.store(this);
}

// Terminate does nothing if it ran before, so an owner may call it early. After it the parts are
// deleted one by one, in an order fixed here instead of the one the member declarations would
// give. Resetting a pointer that is still null is harmless, so a server whose Setup failed
// half-way comes through here too.
ContentDirectoryServer::~ContentDirectoryServer() {
  Terminate();
  // The exchange clears the global only if it still names this object; a newer server's entry
  // stays. It needs a local variable because a failed exchange overwrites the expected value.
  ContentDirectoryServer* theThis = this;
  sCurrentServer.compare_exchange_strong(theThis, nullptr);
  // The upload manager leaves the device's web server: it goes before the device.
  mDLNAUploadManager.reset();
  mUPnPMediaServer.reset();
  mXHDLnkManager.reset();
  mStreamingEngine.reset();
  mCDSPluginManager.reset();
  mCDSRPManager.reset();
  mCDSPPSManager.reset();
  mCDSDPManager.reset();
  mCDSRTManager.reset();
  mPluginLoader.reset();
  mCDSUpdateInfo.reset();
  mMSLPresentationManager.reset();
  mFeatureManager.reset();
  mX_ServiceManager.reset();
  mMimeTypesDotIniParser.reset();
  // The two lists are plain handles from the constructor, with no smart pointer to free them. They
  // go last, after the parts that could still reach them through this server.
  yrDLNAProtocolInfoList_Delete(mSourceProtocolInfoList);
  yrDLNAProfileList_Delete(mUploadProfileList);
}

// --- set-up -------------------------------------------------------------------------------------------

int ContentDirectoryServer::Setup() {
  // Returns 0 or the code of the first step that failed. An early return leaves the parts built so
  // far in place; Terminate and the destructor cope with those that are still null.
  yrLogTimingScope theTiming(kyrLog_Info, kLogModule, "Content directory set-up");
  ContentDirectoryParts* theParts = ContentDirectoryParts_Get();
  mfUpload = mConfig != nullptr && mConfig->SpecialOptionIsSet("Upload");

  // Comes before any part is built, so a failure here leaves nothing else to undo. Execute calls
  // Go on the thread later.
  if (ThreadCreate() != 0) return kCDS_ErrorQueryThread;

  // Collects a bit for each attribute the configuration says not to provide; without a
  // configuration none is set. This has to precede Setup_UPnPStack, which turns the size bit into
  // the "no content length" feature.
  mGoldenDMSFilter = 0;
  if (mConfig != nullptr && !mConfig->ProvideDuration()) mGoldenDMSFilter |= kCDSGoldenFilter_Duration;
  if (mConfig != nullptr && !mConfig->ProvideSize()) mGoldenDMSFilter |= kCDSGoldenFilter_Size;
  mResourceSortPolicyName = mConfig != nullptr ? mConfig->GetResourceSortPolicy() : yrCString("default");
  mResourceSortPolicy = CDSDIDLConverter::GetResourceSortPolicy(mResourceSortPolicyName.c_str());

  mStreamingEngine.reset(theParts->NewStreamingEngine());
  if (mStreamingEngine->Setup() != 0) return kCDS_ErrorStreamingEngine;

  mMimeTypesDotIniParser.reset(MediaServerParts_Get()->NewMimeTypes(mEnvironmentInfo));
  mMSLPresentationManager.reset(theParts->NewPresentationManager(this));
  mX_ServiceManager.reset(theParts->NewServiceManager(this));
  mFeatureManager.reset(theParts->NewFeatureManager(this));

  // Creates the hook set, the device and the update info. The port number and the web server exist
  // only after this, so the steps that use them follow.
  const int theStackResult = Setup_UPnPStack();
  if (theStackResult != 0) return theStackResult;

  const uint16_t theWebServerPort = mUPnPMediaServer->GetWebServerPortNumber();
  yrLogInfo(kLogModule, "UPnP web server listening on port %u\n", static_cast<unsigned>(theWebServerPort));
  // The port and the engine go into the environment list before the managers and the plug-in
  // loader that receive this list are built, so these can read both from the start. The engine
  // pointer is borrowed: mStreamingEngine still owns it.
  yrPropertyList_SetUInt32(mEnvironmentInfo, "CDSPortNumber", theWebServerPort);
  yrPropertyList_SetPointer(mEnvironmentInfo, "StreamingEngine", mStreamingEngine->GetEngine());

  mCDSAuthorizationManager.reset(theParts->NewAuthorizationManager(this));
  mDLNAUploadManager.reset(theParts->NewUploadManager(this));
  const int theUploadResult = mDLNAUploadManager->Setup();
  if (theUploadResult != 0) return theUploadResult;

  mXHDLnkManager.reset(theParts->NewHDLnkManager(this));
  mCDSRPManager.reset(new CDSRPManager(this));
  mCDSRTManager.reset(theParts->NewTranscoderManager(this, mEnvironmentInfo));
  mCDSPluginManager.reset(new CDSPluginManager(this));
  mCDSDPManager.reset(theParts->NewDataProviderManager(this, mEnvironmentInfo));
  mCDSSeekManager.reset(new CDSSeekManager(this, mEnvironmentInfo));
  mCDSConverterManager.reset(new CDSConverterManager(this, mEnvironmentInfo));
  mCDSPPSManager.reset(new CDSPPSManager(this));

  mCDSDPManager->InstallDefaults();
  mCDSDPManager->Start();

  mPluginLoader.reset(new CDSPluginLoader(this, mEnvironmentInfo));
  // Only a negative result counts as failure and ends the set-up; zero or more goes on to the
  // installation.
  const int theLoadResult = mPluginLoader->LoadPlugins("CDS_*", false, true);
  if (theLoadResult < 0) {
    yrLogError(kLogModule, "ContentDirectoryServer::Setup: At least, 1 plugin can't be load, Exiting...\n");
    return theLoadResult;
  }
  mPluginLoader->InstallPlugins();
  // Tested after InstallPlugins because a plug-in can ask for the stop while it is being
  // installed. The server then refuses to start instead of running without that plug-in's stored
  // data.
  if (mPluginLoader->StopRequested()) {
    yrLogError(kLogModule, "ContentDirectoryServer::Setup: a plugin cannot read what it keeps on disk, Exiting...\n");
    return kCDSPlugin_ErrorStopServer;
  }

  // The list is turned into text once, after the plug-ins are installed, so profiles they add
  // during installation are included. A profile merged into the list later does not change this
  // text by itself.
  mSourceProtocolInfo = yrDLNAProtocolInfoList_ToString(mSourceProtocolInfoList, kSourceProtocolInfoContext);
  if (mfUpload) mUploadProtocolInfo = yrDLNAProfileList_ToString(mUploadProfileList);

  // Replaces the empty values that Setup_UPnPStack gave these states before the profiles were
  // known.
  mUPnPMediaServer->SetState(DMSStateVariable::CM_SourceProtocolInfo, mSourceProtocolInfo.c_str());
  mUPnPMediaServer->SetState(DMSStateVariable::CM_SinkProtocolInfo, mSinkProtocolInfo.c_str());

  // Last step, so the port and name reach the service bus only when everything before has
  // succeeded.
  Setup_MediaServerService();
  return 0;
}

// Switches the features on first, then creates the device with the finished hook set, then gives
// the evented states their first values. A missing configuration counts as every option being off.
int ContentDirectoryServer::Setup_UPnPStack() {
  ContentDirectoryParts* theParts = ContentDirectoryParts_Get();
  MediaServerConfig* c = mConfig;
  const bool fScheduledRecording = mMediaServer != nullptr && mMediaServer->GetScheduledRecording() != nullptr;
  const bool fCVP2RDQE = EnvironmentFlag(mEnvironmentInfo, "CVP2RDQE");

  mUPnPHook.reset(theParts->NewHookSet());
  for (const SpecialFeature& theFeature : kSpecialFeatures)
    mUPnPHook->SetFeature(theFeature.mFeature, c != nullptr && c->SpecialOptionIsSet(theFeature.mKey));
  mUPnPHook->SetFeature(kCDSHookFeature_SRS, fScheduledRecording);
  // Needs both scheduled recording and the configuration's consent; either one alone leaves the
  // feature off.
  mUPnPHook->SetFeature(kCDSHookFeature_SRSConflictResolution,
                        fScheduledRecording && c != nullptr && c->SupportSRSConflictResolution());
  for (const SpecialFeature& theFeature : kLaterSpecialFeatures)
    mUPnPHook->SetFeature(theFeature.mFeature, c != nullptr && c->SpecialOptionIsSet(theFeature.mKey));
  mUPnPHook->SetFeature(kCDSHookFeature_NoHTTPContentLength, (mGoldenDMSFilter & kCDSGoldenFilter_Size) != 0);
  mUPnPHook->SetFeature(kCDSHookFeature_ForceStreamAtBitRate, c != nullptr && c->ForceStreamAtBitRate());
  for (const SpecialFeature& theFeature : kLastSpecialFeatures)
    mUPnPHook->SetFeature(theFeature.mFeature, c != nullptr && c->SpecialOptionIsSet(theFeature.mKey));
  mUPnPHook->SetFeature(kCDSHookFeature_VideoAlbumArtURI, c != nullptr && c->HasVideoAlbumArtURI());
  // One environment flag drives both features. When it is off they are left untouched, unlike the
  // features above, which are set to false explicitly.
  if (fCVP2RDQE) {
    mUPnPHook->SetFeature(kCDSHookFeature_CVP2RDQE_1, true);
    mUPnPHook->SetFeature(kCDSHookFeature_CVP2RDQE_2, true);
  }
  mUPnPHook->SetProperty(kCDSHookProperty_DoNotChunkForUserAgent,
                         c != nullptr ? c->GetDoNotChunkUserAgentList().c_str() : "");

  // The search capabilities are filled only when the "Search" option is on, the same option that
  // switches on the hook feature. Otherwise GetSearchCapabilities joins a list that nothing here
  // has filled.
  if (c != nullptr) {
    mSortCapabilities.SetFromCSV(c->GetSortCapabilities().c_str());
    if (c->SpecialOptionIsSet("Search")) mSearchCapabilities = c->GetSearchCapabilities();
  }

  // The device receives a plain pointer to the hook set; ownership stays with mUPnPHook.
  mUPnPMediaServer.reset(theParts->NewUPnPDevice(this, mUPnPHook.get()));
  if (mUPnPMediaServer->Setup() != 0) return kCDS_ErrorUPnPStack;
  // The tag lets code that has only the web server find its way back to this object. A device
  // without a network, such as the placeholder, returns null here and is left alone.
  if (mUPnPMediaServer->GetWebServer() != nullptr) ILibWebServer_SetTag(mUPnPMediaServer->GetWebServer(), this);

  // Gives the evented states a defined value from the start. The two protocol infos are set again
  // at the end of Setup.
  mUPnPMediaServer->SetState(DMSStateVariable::CM_SourceProtocolInfo, "");
  mUPnPMediaServer->SetState(DMSStateVariable::CM_SinkProtocolInfo, "");
  mUPnPMediaServer->SetState(DMSStateVariable::CM_CurrentConnectionIDs, "0");
  for (DMSStateVariable theVariable :
       {DMSStateVariable::Registrar_AuthorizationDeniedUpdateID, DMSStateVariable::Registrar_AuthorizationGrantedUpdateID,
        DMSStateVariable::Registrar_ValidationRevokedUpdateID, DMSStateVariable::Registrar_ValidationSucceededUpdateID})
    mUPnPMediaServer->SetState(theVariable, "0");

  // The update info reports through the device, so it can be made only once the device is set up.
  // The SRS counterpart exists only with scheduled recording, which is why ReportSRSChange tests
  // it.
  mCDSUpdateInfo.reset(theParts->NewUpdateInfo(this, mUPnPMediaServer.get()));
  if (fScheduledRecording) mSRSUpdateInfo.reset(new SRSUpdateInfo(this, mUPnPMediaServer.get()));
  return 0;
}

void ContentDirectoryServer::ReportSRSChange(const char* aChangeName, const char* anObjectID,
                                             unsigned aStateUpdateID) {
  if (mSRSUpdateInfo) mSRSUpdateInfo->ReportChange(aChangeName, anObjectID, aStateUpdateID);
}

void ContentDirectoryServer::Setup_MediaServerService() {
  if (mSBusManager == nullptr || mConfig == nullptr) return;
  // Both forms of the friendly name are read before the lock is taken, so the shared service state
  // is held just for three assignments. The last argument selects the resolved name (true) or the
  // name as configured (false).
  const yrCString theResolved =
      UPnPConfig_GetFriendlyName(mConfig->GetConfigFile(), kUPnPSection, kUPnPConfig_DefaultDeviceType, true);
  const yrCString theRaw =
      UPnPConfig_GetFriendlyName(mConfig->GetConfigFile(), kUPnPSection, kUPnPConfig_DefaultDeviceType, false);
  DMSMediaServerServiceState* theState = mSBusManager->LockMediaServerService("");
  // Null means no state was locked, so there is nothing to unlock. Past this point the unlock
  // below must be reached on every path.
  if (theState == nullptr) return;
  theState->mWebServerPortNumber = mUPnPMediaServer->GetWebServerPortNumber();
  theState->mFriendlyName = theResolved;
  theState->mFriendlyNameUnresolved = theRaw;
  mSBusManager->UnlockMediaServerService(theState, false);
}

void ContentDirectoryServer::Execute() {
  // Does nothing once Terminate has run. Otherwise the query thread goes first, then the plug-ins
  // and the engine, and the device last, so that network requests find the rest already set going.
  if (mfTerminated) return;
  Go(kThreadPriority);
  if (mPluginLoader) mPluginLoader->RunPlugins();
  if (mStreamingEngine) mStreamingEngine->Go(kThreadPriority);
  if (mUPnPMediaServer) mUPnPMediaServer->Go(kThreadPriority);
}

// The stack stops first so that no new request arrives; the query thread is joined before anything a
// running query may use (engine, providers, managers, plug-in code, hooks) goes away.
void ContentDirectoryServer::Terminate() {
  // Makes a second call harmless, such as the one from the destructor after an explicit shut-down.
  if (mfTerminated) return;
  mfTerminated = true;
  yrLogTimingScope theTiming(kyrLog_Info, kLogModule, "Content directory shut-down");

  // Sets the exit request that TestExit reports. From here on OnRun finishes a query it takes off
  // the queue without handling it.
  ThreadCancel();
  // A query waiting for the user's answer would hold up the join until the question's time-out.
  if (mCDSAuthorizationManager) mCDSAuthorizationManager->CancelQuestions();
  if (mUPnPMediaServer) mUPnPMediaServer->Terminate();
  {
    // Closes the queue under the lock that AddCDSQuery holds while it tests the flag and adds. A
    // query is therefore either in the queue before this point, where the drain below finds it, or
    // turned away.
    std::lock_guard<std::mutex> theLock(mQueueGate);
    mfAcceptingQueries = false;
  }
  yrQueryManager::Stop();
  ThreadWaitTerminate();
  // Runs after the join, so no other thread is taking queries. Those left over get Done without
  // having been executed, and whoever waits for them is released.
  DrainQueries();

  // The providers' workers hand agents to the engine: they stop first.
  if (mCDSDPManager) mCDSDPManager->Stop();
  if (mStreamingEngine) mStreamingEngine->Terminate();
  // Both managers and the pending requests are finished while the plug-in code is still loaded;
  // UnloadPlugins follows only then, because they may lead into that code.
  mCDSSeekManager.reset();
  mCDSConverterManager.reset();
  CDSCallbacks_FailPendingRequests();
  if (mPluginLoader) mPluginLoader->UnloadPlugins();
  mUPnPHook.reset();
  mCDSAuthorizationManager.reset();
}

void ContentDirectoryServer::DrainQueries() {
  while (yrQuery* theQuery = GetQuery()) theQuery->Done();
}

// --- queue and query thread ---------------------------------------------------------------------------

void ContentDirectoryServer::AddCDSQuery(CDSQuery* aQuery) {
  // The caller hands the query over and must not finish it itself. Done is called exactly once: by
  // OnRun, by DrainQueries, or right here when the queue is closed. A null query is ignored.
  if (aQuery == nullptr) return;
  {
    // The lock covers both the test and AddQuery. If it were released in between, Terminate could
    // close and drain the queue first, and the query would stay there without ever getting its
    // Done.
    std::lock_guard<std::mutex> theLock(mQueueGate);
    if (mfAcceptingQueries) {
      AddQuery(aQuery);
      return;
    }
  }
  // Called outside the lock, so whatever Done sets off cannot block on mQueueGate.
  aQuery->Done();
}

void ContentDirectoryServer::PostPluginEvent(const yrData* anEvent) {
  // The event is only queued here. HandleEventQuery acts on it later on the query thread, so
  // posting returns without waiting for the update.
  if (anEvent == nullptr) return;
  AddCDSQuery(new CDSEventQuery(anEvent));
}

void ContentDirectoryServer::GetLocalURIOfURI(yrAsyncTaskManager* aTaskManager, const char* anURI,
                                              uint32_t aToken) {
  // Queues the request and returns at once; the plug-in manager handles it on the query thread.
  // During shut-down the query is finished without being handled.
  AddCDSQuery(new CDSLocalFileQuery(aTaskManager, anURI, aToken));
}

void ContentDirectoryServer::OnRun() {
  // Has to be stored from inside the thread, since get_id names the thread that calls it.
  mQueryThreadID.store(std::this_thread::get_id());
  while (!TestExit()) {
    // Null after a wait that ran out; the loop then only refreshes the transfer agent activity.
    yrQuery* theQuery = WaitForQuery(kQueryWaitMs) ? GetQuery() : nullptr;
    if (theQuery != nullptr) {
      // Exit may have been requested during the wait. The query is then not handled or marked as
      // executed, but it still gets its Done below.
      if (!TestExit()) {
        mActivityManager.SetActive(kActivity_Query, true);
        // The cast gives null for a query that is not a CDSQuery, and HandleQuery ignores null.
        // Queries are handled one at a time here, so a slow one delays all those behind it.
        HandleQuery(dynamic_cast<CDSQuery*>(theQuery));
        theQuery->SetExecuted(true);
        mActivityManager.SetActive(kActivity_Query, false);
      }
      theQuery->Done();
    }
    // Refreshed on every pass, after a query as well as after an empty wait, so the activity lags
    // behind the engine by at most one wait or one query.
    mActivityManager.SetActive(kActivity_TransferAgent,
                               mStreamingEngine && mStreamingEngine->GetTransferAgentCount() > 0);
  }
}

void ContentDirectoryServer::HandleQuery(CDSQuery* aQuery) {
  if (aQuery == nullptr) return;
  // The class name decides the type, and only that check makes the static_cast below it valid. A
  // query of an unlisted class is passed over; OnRun still finishes it.
  if (aQuery->IsClass("CDSEventQuery")) {
    HandleEventQuery(static_cast<CDSEventQuery*>(aQuery));
  } else if (aQuery->IsClass("CDSLocalFileQuery")) {
    if (mCDSPluginManager) mCDSPluginManager->HandleGetLocalURIOfURI(static_cast<CDSLocalFileQuery*>(aQuery));
  } else if (aQuery->IsClass("CDSBrowseQuery")) {
    HandleBrowseQuery(static_cast<CDSBrowseQuery*>(aQuery));
  } else if (aQuery->IsClass("CDSFreeFormQuery")) {
    CDSFreeFormQuery* theQuery = static_cast<CDSFreeFormQuery*>(aQuery);
    // Without a plug-in manager the query is answered with error 720, so the requester gets a
    // reply and not silence.
    if (mCDSPluginManager)
      mCDSPluginManager->HandleFreeFormQuery(theQuery);
    else
      theQuery->ResponseError(720, CDSError_GetString(720));
  }
}

void ContentDirectoryServer::HandleEventQuery(CDSEventQuery* aQuery) {
  const yrEvent& theEvent = aQuery->GetEvent();
  const uint32_t theNumber = theEvent.GetNumber();
  // Numbers outside the range are dropped before any argument is read. An event added below the
  // first or above the last bound needs this test widened as well as a case of its own.
  if (theNumber < kCDSEvent_SystemUpdateID || theNumber > kCDSEvent_SetSystemUpdateID) return;
  DMSUpdateInfo* theUpdateInfo = mCDSUpdateInfo.get();
  // Arguments are numbered from 1. They are read as plain values here; the cases that expect text
  // fetch the same part again with GetPartText.
  const uintptr_t theArgument1 = theEvent.GetPartValue(1);
  const uintptr_t theArgument2 = theEvent.GetPartValue(2);
  switch (theNumber) {
    case kCDSEvent_SystemUpdateID:
      if (theUpdateInfo != nullptr) theUpdateInfo->IncrementSystemUpdateID();
      break;
    case kCDSEvent_ContainerUpdateID: {
      const char* theContainerID = theEvent.GetPartText(1);
      // Part 1 is the container's ID as text and part 2 the new value as a number; without an ID
      // there is nothing to update.
      if (theContainerID != nullptr && theUpdateInfo != nullptr)
        theUpdateInfo->UpdateContainerID(theContainerID, static_cast<uint32_t>(theArgument2));
      break;
    }
    case kCDSEvent_Updating:
      // The same state goes two ways: to the media server object and, as an evented variable, to
      // subscribers on the network.
      if (mMediaServer != nullptr) mMediaServer->ReportUpdateState(theArgument1 != 0);
      if (mUPnPMediaServer)
        mUPnPMediaServer->SetState(DMSStateVariable::X_ServiceManager_ServiceManagerInfo,
                                   theArgument1 != 0 ? "updating=1" : "updating=0");
      break;
    case kCDSEvent_AuthorizationGranted:
      if (theUpdateInfo != nullptr) theUpdateInfo->IncrementAuthorizationGrantedUpdateID();
      break;
    case kCDSEvent_AuthorizationDenied:
      if (theUpdateInfo != nullptr) theUpdateInfo->IncrementAuthorizationDeniedUpdateID();
      break;
    case kCDSEvent_UploadNew:
    case kCDSEvent_UploadDestroyed: {
      const char* thePath = theEvent.GetPartText(1);
      // A missing path, a missing configuration or notifications switched off all end here, and
      // nothing goes out on the bus.
      if (thePath == nullptr || mConfig == nullptr || !mConfig->SupportUploadNotification()) break;
      yrJSONMessageBuilder theMessage;
      theMessage.SetFunctionName(theNumber == kCDSEvent_UploadNew ? "ServerUploadNew" : "ServerUploadDestroy");
      theMessage.AddStringParameter("FilePath", thePath);
      SendEvent(theMessage);
      break;
    }
    case kCDSEvent_SetSystemUpdateID:
      // Sets the ID to the given number, where kCDSEvent_SystemUpdateID only moves it on.
      if (theUpdateInfo != nullptr) theUpdateInfo->UpdateSystemUpdateID(static_cast<uint32_t>(theArgument1));
      break;
    default:
      break;
  }
}

// --- protocol info ------------------------------------------------------------------------------------

void ContentDirectoryServer::AddSourceProtocolInfo(const char* aMimeTypeProfileList) {
  DLNAMediaMapper* theMapper = GetDLNAMediaMapper();
  yrCString theList(aMimeTypeProfileList);
  // The list is narrowed to the enabled profiles only when a mapper exists and the GoldenDMS flag
  // is on; otherwise it is used as given.
  if (theMapper != nullptr && EnvironmentFlag(mEnvironmentInfo, "GoldenDMS"))
    theList = theMapper->GetEnabledMimeTypeProfileList(theList.c_str());
  yrDLNAProtocolInfoList* theInfos = yrDLNAProtocolInfoList_NewFromProfileInfo(theList.c_str(), 1);
  if (theInfos == nullptr) return;
  // Adjusted before the merge, so only the new entries are changed and those already in
  // mSourceProtocolInfoList stay as they are.
  AdjustProtocolInfo(theInfos);
  yrDLNAProtocolInfoList_Merge(mSourceProtocolInfoList, theInfos);
  yrDLNAProtocolInfoList_Delete(theInfos);
}

void ContentDirectoryServer::AdjustProtocolInfo(yrDLNAProtocolInfoList* aList) const {
  DLNAMediaMapper* theMapper = GetDLNAMediaMapper();
  const bool fCVP2RDQE = EnvironmentFlag(mEnvironmentInfo, "CVP2RDQE");
  const size_t theCount = yrDLNAProtocolInfoList_GetCount(aList);
  for (size_t i = 0; i < theCount; ++i) {
    yrDLNAProtocolInfo* theInfo = yrDLNAProtocolInfoList_Get(aList, i);
    const yrCString theProfile = yrDLNAProtocolInfo_GetProfileName(theInfo);
    yrCString theMapperField;
    // A mapper entry wins over the defaults below. It supplies just the fourth field; protocol and
    // MIME type are kept, giving text such as "http-get:*:video/mpeg:" followed by the mapper's
    // field.
    if (theMapper != nullptr && theMapper->GetMergedDLNAProtocolInfo(theProfile.c_str(), theMapperField)) {
      yrCString theText;
      theText.Format("%s:*:%s:%s", yrDLNAProtocolInfo_GetProtocol(theInfo).c_str(),
                     yrDLNAProtocolInfo_GetMimeType(theInfo).c_str(), theMapperField.c_str());
      yrDLNAProtocolInfo_SetFromString(theInfo, theText.c_str(), theText.GetLength());
      continue;
    }
    // This profile gets version 0.0 and none of the flags or seek settings below.
    if (theProfile == "DASH_MPD") {
      yrDLNAProtocolInfo_SetDLNAVersion(theInfo, 0, 0);
      continue;
    }
    yrDLNAProtocolInfo_SetDLNAVersion(theInfo, 1, 5);
    yrDLNAProtocolInfo_SetFlag(theInfo, kyrDLNAFlag_ConnectionStalling, 1);
    yrDLNAProtocolInfo_SetByteBasedSeek(theInfo, 1);
    // Everything below applies only with the CVP2RDQE flag, and never to images. With the flag on,
    // "image/jpeg" stops here, while "video/mpeg" also gets the extra flags, time-based seek and
    // play speeds.
    if (!fCVP2RDQE || yrDLNAProtocolInfo_GetMimeType(theInfo).StartsWith("image/", true)) continue;
    for (int theFlag : {kyrDLNAFlag_S0Increasing, kyrDLNAFlag_SNIncreasing, kyrDLNAFlag_SenderPaced,
                        kyrDLNAFlag_LOPBytes, kyrDLNAFlag_LOPNpt})
      yrDLNAProtocolInfo_SetFlag(theInfo, theFlag, 1);
    yrDLNAProtocolInfo_SetTimeBasedSeek(theInfo, 1);
    yrDLNAProtocolInfo_SetPlaySpeeds(theInfo, kPlaySpeeds);
  }
}

void ContentDirectoryServer::AddUploadProtocolInfo(const char* aProfileList) {
  DLNAMediaMapper* theMapper = GetDLNAMediaMapper();
  yrCString theList(aProfileList);
  if (theMapper != nullptr && EnvironmentFlag(mEnvironmentInfo, "GoldenDMS"))
    theList = theMapper->GetEnabledProfileList(theList.c_str());
  // Extends the list only. The text in mUploadProtocolInfo is made from it in Setup, so a profile
  // merged after that is missing from the text, though GetSupportedUploadProfiles can still match
  // it by name.
  yrDLNAProfileList_Merge(mUploadProfileList, theList.c_str());
}

bool ContentDirectoryServer::SourceProtocolInfoListHasPN(const char* aProfileName) const {
  return yrDLNAProtocolInfoList_HasPN(mSourceProtocolInfoList, aProfileName);
}

void ContentDirectoryServer::FetchDLNAProtocolInfo(yrDLNAProtocolInfo* aProtocolInfo, const IPRequestInfo*,
                                                   const yrProtocolInfoBuilder& aBuilder, int) const {
  // Fills the info in layers: the mapper's entry for the file if there is one, otherwise the
  // builder's fields, then the conversion indicator, and last the changes for live content. Later
  // layers overwrite earlier ones, so their order matters.
  if (aProtocolInfo == nullptr) return;
  DLNAMediaMapper* theMapper = GetDLNAMediaMapper();
  bool fFromMapper = false;
  // The mapper describes files as they are stored, so transcoded content and builders without a
  // file name skip it.
  if (theMapper != nullptr && !aBuilder.mfTranscoded && !aBuilder.mFileName.IsEmpty()) {
    yrCString theFileName = aBuilder.mFileName;
    // The entry is looked up under the plain file name: "a.mpg.playsingle" has 16 characters,
    // loses the 11 of the suffix and becomes "a.mpg".
    if (theFileName.EndsWith(kPlaySingleSuffix)) theFileName.Truncate(theFileName.GetLength() - strlen(kPlaySingleSuffix));
    yrCString theEntry;
    if (theMapper->GetFileEntry(theFileName.c_str(), theEntry))
      fFromMapper = yrDLNAProtocolInfo_SetFromString(aProtocolInfo, theEntry.c_str(), theEntry.GetLength());
  }
  // The profile named by the DLNA info, for the seeker and the text alike.
  const yrCString theProfile = ProfileOfDLNAInfo(aBuilder.mDLNAInfo);
  // Runs only without a mapper, so it never overwrites an entry taken from one. Time-based seek is
  // offered when a seeker exists for the MIME type and profile or when at least one play speed is
  // known: no seeker but the speeds "2,5" still gives 1.
  if (theMapper == nullptr) {
    yrSeeker* theSeeker = mCDSSeekManager ? mCDSSeekManager->GetSeekerManager()->GetSeeker(
                                                aBuilder.mMimeType.c_str(), theProfile.c_str())
                                          : nullptr;
    const yrCSVStringList theSpeeds =
        mCDSPPSManager ? mCDSPPSManager->GetPlaySpeedsFromDLNAInfo(aBuilder.mDLNAInfo.c_str()) : yrCSVStringList();
    yrDLNAProtocolInfo_SetPlaySpeeds(aProtocolInfo, theSpeeds.Join(",").c_str());
    yrDLNAProtocolInfo_SetTimeBasedSeek(aProtocolInfo, theSeeker != nullptr || theSpeeds.GetCount() > 0 ? 1 : 0);
  }
  // Empty builder fields are skipped, so whatever the caller had put into the info stays.
  if (!fFromMapper) {
    if (!aBuilder.mProtocol.IsEmpty()) yrDLNAProtocolInfo_SetProtocol(aProtocolInfo, aBuilder.mProtocol.c_str());
    if (!aBuilder.mMimeType.IsEmpty()) yrDLNAProtocolInfo_SetMimeType(aProtocolInfo, aBuilder.mMimeType.c_str());
    if (!aBuilder.mDLNAInfo.IsEmpty())
      yrDLNAProtocolInfo_SetProfileName(aProtocolInfo, theProfile.c_str());
    yrDLNAProtocolInfo_SetFlag(aProtocolInfo, kyrDLNAFlag_ConnectionStalling, 1);
    yrDLNAProtocolInfo_SetByteBasedSeek(aProtocolInfo, aBuilder.mfSupportByteSeek ? 1 : 0);
  }
  // Set for mapper entries too, after they are read, so it reflects this builder whatever the
  // entry said.
  yrDLNAProtocolInfo_SetConversionIndicator(aProtocolInfo, aBuilder.mfTranscoded ? 1 : 0);
  if (!aBuilder.mfTranscoded && aBuilder.mLive) {
    for (int theFlag : {kyrDLNAFlag_S0Increasing, kyrDLNAFlag_SNIncreasing, kyrDLNAFlag_SenderPaced})
      yrDLNAProtocolInfo_SetFlag(aProtocolInfo, theFlag, 1);
    // Must follow the speed settings above, which could otherwise leave play speeds on live
    // content.
    yrDLNAProtocolInfo_RemovePlaySpeeds(aProtocolInfo);
    yrDLNAProtocolInfo_SetFlag(aProtocolInfo, kyrDLNAFlag_LOPBytes, aBuilder.mfSupportByteSeek ? 1 : 0);
    yrDLNAProtocolInfo_SetFlag(aProtocolInfo, kyrDLNAFlag_LOPNpt, 1);
  }
}

// --- service bus --------------------------------------------------------------------------------------

void ContentDirectoryServer::SendEvent(const yrJSONMessageBuilder& aBuilder) {
  // The JSON text is sure to last only until this call returns. Without a bus the event is dropped
  // silently.
  if (mSBusManager != nullptr) mSBusManager->SendEvent("", "Server", aBuilder.ToJSON().c_str());
}

bool ContentDirectoryServer::SendRequest(const yrJSONMessageBuilder& aBuilder, uint32_t aTimeOutMs,
                                         DMSSBusRequestCallback aCallback, void* aUserData) {
  // False means that the request was not sent, and this function does not call aCallback in that
  // case; the caller has to deal with it.
  if (mSBusManager == nullptr) return false;
  return mSBusManager->RequestEvent("", "Server", aBuilder.ToJSON().c_str(), aTimeOutMs, aCallback, aUserData);
}

// --- small operations and accessors ----------------------------------------------------------------------

void ContentDirectoryServer::SetExternalIPInfo(const char* anInfo) {
  // Expects the gateway, then '=', then the external address. ParseDottedAddress trims each side,
  // so blanks around the '=' do no harm.
  const yrCString theText(anInfo);
  const size_t theEquals = theText.Find('=');
  if (theEquals == yrCString::npos) return;
  const uint32_t theGateway = ParseDottedAddress(theText.Left(theEquals));
  const uint32_t theExternal = ParseDottedAddress(theText.SubString(theEquals + 1));
  // All or nothing: if either address is malformed, or the transcoder manager is not there yet,
  // the earlier pair stays in force.
  if (theGateway != 0 && theExternal != 0 && mCDSRTManager) mCDSRTManager->SetExternalIPInfo(theGateway, theExternal);
}

void ContentDirectoryServer::HandlePathContentChanged(const char* aPath) {
  if (mCDSPluginManager) mCDSPluginManager->HandlePathContentChanged(yrCString(aPath));
}

void ContentDirectoryServer::ForgetPluginHandler(CDSPluginHandler* aHandler) {
  // Clears the handler out of each registry that keeps its pointer. A further registry of plug-in
  // handlers needs a line here too, or it would hold on to a handler that is gone. Parts not built
  // yet or already deleted are skipped.
  if (mCDSPluginManager) mCDSPluginManager->RemoveAll(aHandler);
  if (mCDSRPManager) mCDSRPManager->RemoveAll(aHandler);
  if (mCDSRTManager) mCDSRTManager->RemoveAll(aHandler);
  if (mMSLPresentationManager) mMSLPresentationManager->RemoveAll(aHandler);
}

// Generates the plain getters. They return borrowed pointers that the server keeps owning, and
// they assert that the part exists. Some parts are gone before the destructor runs: Terminate
// already deletes the seek and converter managers and the hook set.
#define CDS_ACCESSOR(aType, aName, aMember)              \
  aType ContentDirectoryServer::aName() const {          \
    yrAssert(aMember != NULL);                           \
    return aMember.get();                                \
  }
CDS_ACCESSOR(DMSStreamingEngine*, GetStreamingEngine, mStreamingEngine)
CDS_ACCESSOR(CDSRPManager*, GetCDSRPManager, mCDSRPManager)
CDS_ACCESSOR(CDSPluginManager*, GetCDSPluginManager, mCDSPluginManager)
CDS_ACCESSOR(DMSDataProviderManager*, GetCDSDPManager, mCDSDPManager)
CDS_ACCESSOR(DMSTranscoderManager*, GetCDSRTManager, mCDSRTManager)
CDS_ACCESSOR(DMSUploadManager*, GetDLNAUploadManager, mDLNAUploadManager)
CDS_ACCESSOR(DMSHDLnkManager*, GetXHDLnkManager, mXHDLnkManager)
CDS_ACCESSOR(CDSSeekManager*, GetCDSSeekManager, mCDSSeekManager)
CDS_ACCESSOR(CDSConverterManager*, GetCDSConverterManager, mCDSConverterManager)
CDS_ACCESSOR(CDSPPSManager*, GetCDSPPSManager, mCDSPPSManager)
CDS_ACCESSOR(DMSPresentationManager*, GetPresentationManager, mMSLPresentationManager)
CDS_ACCESSOR(DMSFeatureManager*, GetFeatureManager, mFeatureManager)
CDS_ACCESSOR(DMSServiceManager*, GetX_ServiceManager, mX_ServiceManager)
CDS_ACCESSOR(DMSHookSet*, GetUPnPHook, mUPnPHook)
#undef CDS_ACCESSOR

DLNAMediaMapper* ContentDirectoryServer::GetDLNAMediaMapper() const {
  // Looked up afresh on each call and not cached, so a mapper put into the list later is found.
  // The null start value is what callers get when the entry is missing, and they treat it as "no
  // mapper".
  void* theMapper = nullptr;
  yrPropertyList_GetPointer(mEnvironmentInfo, "DLNAMediaMapper", &theMapper);
  return static_cast<DLNAMediaMapper*>(theMapper);
}

ILibWebServer* ContentDirectoryServer::GetWebServer() const {
  yrAssert(mUPnPMediaServer != NULL);
  // Can be null even with a device, since a device need not have a web server.
  return mUPnPMediaServer ? mUPnPMediaServer->GetWebServer() : nullptr;
}

// Unlike GetWebServer this does not assert, so it may be asked before the device exists and then
// gives null.
void* ContentDirectoryServer::GetUPnPBaseChain() const {
  return mUPnPMediaServer ? static_cast<void*>(mUPnPMediaServer->GetChain()) : nullptr;
}

uint16_t ContentDirectoryServer::GetDPPortNumber(const char* aDataProviderID) const {
  DMSDataProvider* theProvider = mCDSDPManager ? mCDSDPManager->Get(aDataProviderID) : nullptr;
  // 0 stands for an unknown provider as well as for a manager that does not exist yet.
  return theProvider != nullptr ? theProvider->GetPortNumber() : 0;
}

uint32_t ContentDirectoryServer::GetSystemUpdateID() const {
  // Gives 0 until Setup_UPnPStack has made the update info.
  return mCDSUpdateInfo ? mCDSUpdateInfo->GetSystemUpdateID() : 0;
}

yrCString ContentDirectoryServer::GetSortCapabilities(void*) const { return mSortCapabilities.Join(","); }

yrCString ContentDirectoryServer::GetSearchCapabilities(void*) const { return mSearchCapabilities.Join(","); }

yrCString ContentDirectoryServer::GetCurrentConnectionInfo(void*, uint32_t) const { return yrCString(); }

yrCString ContentDirectoryServer::GetSupportedUploadProfiles(const char* aRequested) const {
  // No request means the whole list, as the text Setup made. Setup makes it only when the "Upload"
  // option is on, so otherwise the answer is empty.
  if (aRequested == nullptr || aRequested[0] == '\0') return mUploadProtocolInfo;
  yrDLNAProfileList* theRequested = yrDLNAProfileList_New();
  yrDLNAProfileList_Merge(theRequested, aRequested);
  yrStringList theMatches;
  // Goes through the server's own list, so the answer keeps that order and not the requested one:
  // with A, B, C supported, a request for "C,A,X" returns "A,C". Unknown names simply drop out.
  for (const yrCString& theProfile : mUploadProfileList->mProfiles)
    if (yrDLNAProfileList_HasProfile(theRequested, theProfile.c_str())) theMatches.Append(theProfile);
  yrDLNAProfileList_Delete(theRequested);
  return theMatches.Join(",");
}
