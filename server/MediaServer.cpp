/*
 * Builds the server's parts in dependency order, starts them, passes commands between the bus and
 * the command handler, and takes everything down again. Setup stops at the first failure and
 * leaves what it has built so far to Terminate, which therefore copes with members that are still
 * null. Go runs after a successful Setup and announces the server once its parts are started. Bus
 * traffic goes through mAttachedEngine, which SetMBusEngine sets and Terminate clears. The
 * property list made in the constructor is filled during Setup, before the content directory
 * receives it.
 */
#include "MediaServer.h"

#include "DLNAMediaMapper.h"
#include "ContentDirectoryServer.h"
#include "UPnPConfig.h"
#include "yrAsyncTaskManager.h"
#include "yrCommandLineParser.h"
#include "yrConfigConfig.h"
#include "yrLog.h"
#include "yrModule.h"
#include "yrPropertyList.h"
#include "yrSocket.h"
#include "yrUTF8.h"

namespace {

const int kLogModule = 1;
// Section of the configuration file from which both the UDN and the friendly name are read.
const char* const kUPnPSection = "UPnP";
const int kBusEnginePriority = 3;

}  // namespace

// The list comes from yrPropertyList_New, so the smart pointer has to release it with the matching
// function instead of plain delete.
void MediaServer::PropertyListDeleter::operator()(yrPropertyList* aList) const { yrPropertyList_Delete(aList); }

// The environment list is created here and not in Setup, so a non-null list means that Terminate
// has not run yet; the destructor relies on that.
MediaServer::MediaServer(yrModule_t* aModule, SRSRequest_API* anAPI)
    : mEnvironmentInfo(yrPropertyList_New()),
      mDMSModule(aModule),
      mSRSRequestAPI(anAPI),
      mAttachedEngine(nullptr),
      mfSocketsStarted(false) {}

MediaServer::~MediaServer() {
  // The framework terminates before it deletes; this only catches a server deleted without that
  // (Terminate always frees the environment list).
  if (mEnvironmentInfo) Terminate(0);
}

// Attaching the engine that is already attached does nothing. Otherwise the old engine lets go of
// this end point before the new one gets it, and a null engine just detaches.
void MediaServer::SetMBusEngine(DMSBusEngine* anEngine) {
  if (mAttachedEngine == anEngine) return;
  if (mAttachedEngine != nullptr) mAttachedEngine->DetachEndPoint(this);
  mAttachedEngine = anEngine;
  if (mAttachedEngine != nullptr) mAttachedEngine->AttachEndPoint(this);
}

// Without an attached engine the registration is dropped silently, so SetMBusEngine has to come
// first, as it does in Setup.
void MediaServer::RegisterMBus(const char* anAddress, bool afReportAdmin) {
  if (mAttachedEngine != nullptr) mAttachedEngine->RegisterAddress(this, anAddress, afReportAdmin);
}

// Commands sent before an engine is attached, or after Terminate has detached it, are dropped
// without an error. Callers such as ReportUpdateState need no check of their own.
void MediaServer::SendMBusCommand(const char* aDestination, const char* aCommand, const char* anArgs) {
  if (mAttachedEngine != nullptr) mAttachedEngine->Send(this, aDestination, aCommand, anArgs);
}

// HandleCommand gets the first try, and true from it ends the matter without a reply. Otherwise
// HandleRequest returns the name of the reply command and fills theResult with its arguments; a
// null name means that nothing is sent back.
void MediaServer::HandleMBusCommand(const char* /*aSourceAddress*/, const char* aCommand, const char* anArgs,
                                    const char* /*aDestinationAddress*/) {
  if (!mCommandHandler || aCommand == nullptr) return;
  if (mCommandHandler->HandleCommand(aCommand, anArgs)) return;
  yrCString theResult;
  const char* theReply = mCommandHandler->HandleRequest(aCommand, anArgs, theResult);
  if (theReply != nullptr) SendMBusCommand(mServerListenerMBusAddress.c_str(), theReply, theResult.c_str());
}

// Reads mConfig, mMBus and mSBusManager without a check, so Setup must have created them before
// the call. The pointers put into the list stay owned by this object's members or by the caller.
void MediaServer::FillEnvironment(yrCommandLineParser* aParser, const yrCString& aReadOnlyPath,
                                  const yrCString& aReadWritePath, const yrCString& anUDN) {
  yrPropertyList* theEnv = mEnvironmentInfo.get();
  yrPropertyList_SetString(theEnv, "Variant", "YarroBlack");
  yrPropertyList_SetString(theEnv, "ReadOnlyConfigPath", aReadOnlyPath.c_str());
  yrPropertyList_SetString(theEnv, "ReadWriteConfigPath", aReadWritePath.c_str());
  yrPropertyList_SetUInt32(theEnv, "CTTContext", mConfig->GetCTTContext());
  yrPropertyList_SetUInt32(theEnv, "Upload", mConfig->SpecialOptionIsSet("Upload") ? 1u : 0u);
  yrPropertyList_SetString(theEnv, "MediaServerUDN", anUDN.c_str());
  yrPropertyList_SetPointer(theEnv, "MultiMBusEngine", mMBus->GetMultiMBusEngine());
  yrPropertyList_SetPointer(theEnv, "SBusManager", mSBusManager->GetSBusManager());
  yrPropertyList_SetUInt32(theEnv, "GoldenDMS", mConfig->SpecialOptionIsSet("GoldenDMS") ? 1u : 0u);
  yrPropertyList_SetUInt32(theEnv, "CVP2RDQE", mConfig->SpecialOptionIsSet("CVP2RDQE") ? 1u : 0u);
  yrPropertyList_SetUInt32(theEnv, "UpdateObject", mConfig->SpecialOptionIsSet("UpdateObject") ? 1u : 0u);
  // Null when LoadMediaMapper could not load its configuration; Setup carries on in that case, so
  // readers of this entry must expect it.
  yrPropertyList_SetPointer(theEnv, "DLNAMediaMapper", mDLNAMediaMapper.get());
  yrPropertyList_SetString(theEnv, "PinCode", mConfig->GetPinCode().c_str());
  yrPropertyList_SetPointer(theEnv, "CommandLineParser", aParser);
  yrPropertyList_SetUInt32(theEnv, "PlaySpeedOptions", mConfig->GetPlaySpeedOptions());
}

// The order of the steps matters, because later parts are constructed with raw pointers to earlier
// ones. A failure returns at once without any clean-up here.
int MediaServer::Setup(yrCommandLineParser* aParser) {
  yrLogTimingScope theTiming(kyrLog_Info, kLogModule, "Media server set-up");
  MediaServerParts* theParts = MediaServerParts_Get();

  if (yrSocket_Init() != 0) return kMediaServer_ErrorSockets;
  // Set only after a successful start, so that Terminate does not stop sockets that were never
  // started.
  mfSocketsStarted = true;

  mConfig.reset(new MediaServerConfig());
  if (!mConfig->Load()) return kMediaServer_ErrorConfig;

  yrCString theReadOnlyPath, theReadWritePath;
  mConfig->GetPaths(theReadOnlyPath, theReadWritePath);

  // Only the UDN: the previous one belongs to the device set-up.
  const yrCString theUDN = UPnPConfig_GetUDN(mConfig->GetConfigFile(), kUPnPSection);

  // The MIME table has to exist before LoadMediaMapper, which hands it to the new mapper.
  mMimeTypesDotIniParser.reset(theParts->NewMimeTypes(mEnvironmentInfo.get()));
  mMBus.reset(theParts->NewBusEngine());
  mSBusManager.reset(theParts->NewServiceBus());
  LoadMediaMapper();

  FillEnvironment(aParser, theReadOnlyPath, theReadWritePath, theUDN);

  mAsyncTaskManager.reset(new yrAsyncTaskManager());
  // Constructed before the content directory exists, which is why the command handler and
  // scheduled recording get that pointer later through SetCDS.
  mCommandHandler.reset(
      theParts->NewCommandHandler(this, mConfig.get(), mAsyncTaskManager.get(), mSBusManager.get()));
  // Scheduled recording is optional: without the request API the member stays null, and later uses
  // test for that.
  if (mSRSRequestAPI != nullptr) {
    mScheduledRecording.reset(theParts->NewScheduledRecording(this, mConfig.get(), mDMSModule, mAsyncTaskManager.get(),
                                                              mSBusManager.get(), mSRSRequestAPI));
  }

  mSBusManager->ListenToEventService();
  mMediaServerService.reset(theParts->NewMediaServerService(mCommandHandler.get(), mSBusManager.get()));

  mContentDirectoryServer.reset(
      theParts->NewContentDirectory(this, mSBusManager.get(), mConfig.get(), mEnvironmentInfo.get()));
  // The content directory's own error code is passed on unchanged.
  const int theCDSResult = mContentDirectoryServer->Setup();
  if (theCDSResult != 0) return theCDSResult;

  mSBusManager->SetRemoteStateCallback(&MediaServer::SBusRemoteStateChange, this);
  mMBus->AttachSBusManager(mSBusManager.get());

  yrCString theBrand;
  yrConfigConfig::GetBrandInfo(theBrand, "MBus", "ConfigPath.ini");
  // With the brand "abc" the server registers as "abc:mediaserver" and sends its reports to
  // "abc:mediaserver:listener".
  mServerMBusAddress.Format("%s:mediaserver", theBrand.c_str());
  mServerListenerMBusAddress = mServerMBusAddress + ":listener";

  SetMBusEngine(mMBus.get());
  RegisterMBus(mServerMBusAddress.c_str(), false);

  // The chain belongs to the content directory, so the task manager can be given it only now that
  // the content directory is set up.
  mAsyncTaskManager->SetUPnPChain(static_cast<ILibBaseChain*>(mContentDirectoryServer->GetUPnPBaseChain()));
  // A stand-in service bus (tests) has no manager of its own: its tasks then answer nobody.
  if (mSBusManager->GetSBusManager() != nullptr) mAsyncTaskManager->SetSBusManager(mSBusManager->GetSBusManager());

  mCommandHandler->SetCDS(mContentDirectoryServer.get());
  if (mScheduledRecording) mScheduledRecording->SetCDS(mContentDirectoryServer.get());

  // The bus is set up last, when the address is registered and the command handler knows the
  // content directory.
  if (mMBus->Setup() != 0) return kMediaServer_ErrorMBus;
  return 0;
}

// The handlers are switched to running before the content directory and the bus start, so a
// command that arrives early finds them ready. The "app_started" report comes last and carries the
// server's own address.
void MediaServer::Go() {
  if (mCommandHandler) mCommandHandler->SetRunning(true);
  if (mScheduledRecording) mScheduledRecording->SetRunning(true);
  if (mContentDirectoryServer) mContentDirectoryServer->Execute();
  if (mMBus) mMBus->Go(kBusEnginePriority);
  SendMBusCommand(mServerListenerMBusAddress.c_str(), "app_started", mServerMBusAddress.c_str());
}

// Each step tests its member, so the call also works after a partial Setup or a second time.
// anError goes into the "app_stopped" report and does not change the result.
int MediaServer::Terminate(int anError) {
  yrLogTimingScope theTiming(kyrLog_Info, kLogModule, "Media server shut-down");

  if (mCommandHandler) mCommandHandler->SetRunning(false);
  if (mScheduledRecording) mScheduledRecording->SetRunning(false);
  // Nothing adds tasks any more; the waiting ones answer while the chain can still carry the answers.
  if (mAsyncTaskManager) mAsyncTaskManager->TimeOutAll();

  // The content directory was constructed with pointers to the service bus, the configuration and
  // the environment list, so it is ended and freed ahead of them.
  if (mContentDirectoryServer) {
    mContentDirectoryServer->Terminate();
    mContentDirectoryServer.reset();
  }

  if (mMBus) {
    // Before step 14 of the set-up nobody listens yet: there is no address to report to.
    if (!mServerListenerMBusAddress.IsEmpty()) {
      yrCString theArgs;
      // For the brand "abc" and error 0 the arguments read "abc:mediaserver,0".
      theArgs.Format("%s,%d", mServerMBusAddress.c_str(), anError);
      SendMBusCommand(mServerListenerMBusAddress.c_str(), "app_stopped", theArgs.c_str());
    }
    // Detaching comes after the last report, which needs the attached engine, and before the
    // engine is freed, or mAttachedEngine would point to a deleted object.
    SetMBusEngine(nullptr);
    if (mSBusManager) mSBusManager->Shutdown();
    mMBus->Terminate();
  }

  mSBusManager.reset();
  mMBus.reset();
  mMediaServerService.reset();
  // The command handler and scheduled recording hold what they were given of the task manager and
  // the configuration, so those two are freed later.
  mCommandHandler.reset();
  mScheduledRecording.reset();
  mAsyncTaskManager.reset();
  mDLNAMediaMapper.reset();
  mConfig.reset();
  // The null list left here tells the destructor that the shut-down is done.
  mEnvironmentInfo.reset();
  mMimeTypesDotIniParser.reset();

  // Each successful socket start is matched by one stop, so restarts do not pile them up.
  if (mfSocketsStarted) {
    yrSocket_Uninit();
    mfSocketsStarted = false;
  }
  return 0;
}

// The event is what sets a restart apart from RequestExit, as both stop the module in the same
// way. It is reported first, while the module has not yet been asked to stop.
void MediaServer::RequestRestart() {
  yrData theEvent = {kyrData_HeaderType, kyrData_HeaderProp, kyrModuleEvent_Restart};
  yrModule_ReportEvent(mDMSModule, &theEvent, 1);
  yrModule_Stop(mDMSModule);
}

void MediaServer::RequestExit() { yrModule_Stop(mDMSModule); }

bool MediaServer::IsValidFriendlyName(const char* aName) {
  // The bytes are read as unsigned: with a signed char, 0xC3, the first byte of "é" in UTF-8,
  // would be negative, count as below 0x20 and get the name refused.
  if (aName == nullptr) return false;
  // No control byte at all, not even those XML would carry: the name is one line everywhere it shows.
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(aName); *c != 0; ++c)
    if (*c < 0x20 || *c == 0x7f) return false;
  return yrUTF8_IsValid(aName, kyrUTF8_XMLText);
}

// Saving comes before publishing, so a name that could not be stored is not shown to anyone.
bool MediaServer::SetFriendlyName(const char* aName) {
  if (aName == nullptr || aName[0] == '\0' || !mConfig) return false;
  if (!IsValidFriendlyName(aName)) {
    yrLogWarning(kLogModule, "MediaServer: friendly name refused (control byte or invalid UTF-8)\n");
    return false;
  }
  if (!mConfig->SetFriendlyName(aName)) return false;
  // Both forms are read back from the configuration instead of copied from aName, so the published
  // state matches what was stored.
  const yrCString theResolved =
      UPnPConfig_GetFriendlyName(mConfig->GetConfigFile(), kUPnPSection, kUPnPConfig_DefaultDeviceType, true);
  const yrCString theRaw =
      UPnPConfig_GetFriendlyName(mConfig->GetConfigFile(), kUPnPSection, kUPnPConfig_DefaultDeviceType, false);
  // From here on the name is saved, so a missing service bus or state still counts as success.
  if (!mSBusManager) return true;
  // A state that was obtained must be handed back through UnlockMediaServerService; nothing
  // between the two calls may return early.
  DMSMediaServerServiceState* theState = mSBusManager->LockMediaServerService("");
  if (theState == nullptr) return true;
  theState->mFriendlyName = theResolved;
  theState->mFriendlyNameUnresolved = theRaw;
  mSBusManager->UnlockMediaServerService(theState, true);
  return true;
}

void MediaServer::ReportUpdateState(bool afUpdating) {
  SendMBusCommand(mServerListenerMBusAddress.c_str(), "updating", afUpdating ? "start" : "stop");
}

void MediaServer::SBusRemoteStateChange(void* /*aUserData*/, const char* /*aState*/, bool /*afAdded*/) {}

// The mapper is held locally until its Load succeeds, so a half-loaded one does not reach the
// member. During Setup the member is still null and stays so on failure.
void MediaServer::LoadMediaMapper() {
  if (!mConfig) return;
  yrCString theReadPath, theWritePath;
  mConfig->GetMediaMapperPaths(theReadPath, theWritePath);
  std::unique_ptr<DLNAMediaMapper> theMapper(MediaServerParts_Get()->NewMediaMapper(
      mMimeTypesDotIniParser.get(), theReadPath.c_str(), theWritePath.c_str(), "MediaMapper", "MediaMapper.txt"));
  if (!theMapper) return;
  const yrError theError = theMapper->Load();
  if (theError.IsError()) {
    yrLogWarning(kLogModule, "Unable to load media mapper configuration '%s':%s\n", theReadPath.c_str(),
                 theError.GetTextPtr());
    return;
  }
  mDLNAMediaMapper = std::move(theMapper);
}
