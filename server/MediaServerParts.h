// The pieces of the server that MediaServer creates and drives, seen only through the operations it
// calls on them. Each piece has a placeholder (MediaServerPlaceholders.cpp) until its real code lands;
// a placeholder starts nothing, sends nothing and answers no request.
//
// MediaServerParts is the one place that creates them. Tests install their own (MediaServerParts_Set)
// to watch the bus messages or to make a piece fail.
#pragma once

#include <stdint.h>

#include "yrCString.h"
#include "yrError.h"

class MediaServer;
class MediaServerConfig;
class yrCommandLineParser;
struct SRSRequest_API;
typedef struct yrModule_t yrModule_t;
typedef struct yrPropertyList yrPropertyList;

class DMSContentDirectory;
class DMSServiceBus;

// Receives the bus commands sent to an address registered on the bus engine.
class DMSBusEndPoint {
public:
  virtual ~DMSBusEndPoint() = default;
  virtual void HandleMBusCommand(const char* aSourceAddress, const char* aCommand, const char* anArgs,
                                 const char* aDestinationAddress) = 0;
};

// The message-bus engine: one bus instance on its own thread, carrying the end points' addresses.
class DMSBusEngine {
public:
  virtual ~DMSBusEngine() = default;
  virtual void AttachSBusManager(DMSServiceBus* aSBusManager) = 0;
  virtual void AttachEndPoint(DMSBusEndPoint* anEndPoint) = 0;
  virtual void DetachEndPoint(DMSBusEndPoint* anEndPoint) = 0;
  // Commands sent to anAddress reach anEndPoint (admin commands only with afReportAdmin).
  virtual void RegisterAddress(DMSBusEndPoint* anEndPoint, const char* anAddress, bool afReportAdmin) = 0;
  virtual void Send(DMSBusEndPoint* aSender, const char* aDestination, const char* aCommand, const char* anArgs) = 0;
  // 0 on success.
  virtual int Setup() = 0;
  // Starts the engine's thread with that priority.
  virtual void Go(int aPriority) = 0;
  virtual void Terminate() = 0;
};

// The MediaServerService state record of the service bus (the fields the core touches).
struct DMSMediaServerServiceState {
  uint16_t mWebServerPortNumber = 0;
  yrCString mFriendlyName;
  yrCString mFriendlyNameUnresolved;
};

typedef void (*DMSSBusRemoteStateCallback)(void* aUserData, const char* aState, bool afAdded);

// The service-bus manager.
class DMSServiceBus {
public:
  virtual ~DMSServiceBus() = default;
  virtual void SetRemoteStateCallback(DMSSBusRemoteStateCallback aCallback, void* aUserData) = 0;
  // Subscribes the server to the EventService.
  virtual void ListenToEventService() = 0;
  // Locks the MediaServerService state of that instance ("" for the server's own); null when none.
  virtual DMSMediaServerServiceState* LockMediaServerService(const char* anInstanceName) = 0;
  // Unlocks it and publishes it when afChanged.
  virtual void UnlockMediaServerService(DMSMediaServerServiceState* aState, bool afChanged) = 0;
  virtual void Shutdown() = 0;
};

// The asynchronous task manager (time-outs on the UPnP chain, requests over the service bus).
class DMSAsyncTaskManager {
public:
  virtual ~DMSAsyncTaskManager() = default;
  virtual void SetUPnPChain(void* aChain) = 0;
  virtual void SetSBusManager(DMSServiceBus* aSBusManager) = 0;
};

// The bus command handler.
class DMSCommandHandler {
public:
  virtual ~DMSCommandHandler() = default;
  virtual void SetRunning(bool afRunning) = 0;
  virtual void SetCDS(DMSContentDirectory* aCDS) = 0;
  // True when the command was one of the handler's and it ran it.
  virtual bool HandleCommand(const char* aCommand, const char* anArgs) = 0;
  // The reply name (with aResult filled) for a known request; null otherwise.
  virtual const char* HandleRequest(const char* aCommand, const char* anArgs, yrCString& aResult) = 0;
};

// The scheduled-recording front (only with a recorder interface from the host).
class DMSScheduledRecording {
public:
  virtual ~DMSScheduledRecording() = default;
  virtual void SetRunning(bool afRunning) = 0;
  virtual void SetCDS(DMSContentDirectory* aCDS) = 0;
};

// The MediaServerService registration on the service bus; it lives from set-up to shut-down.
class DMSMediaServerService {
public:
  virtual ~DMSMediaServerService() = default;
};

// The content directory server with the UPnP device.
class DMSContentDirectory {
public:
  virtual ~DMSContentDirectory() = default;
  // 0, or the set-up error (-101, -102, -105, a provider or upload error, a plug-in loading result).
  virtual int Setup() = 0;
  // Starts the query thread, the plug-ins, the streaming engine and the UPnP stack.
  virtual void Execute() = 0;
  // Stops and joins everything Execute started; fine when Setup or Execute never ran.
  virtual void Terminate() = 0;
  // The UPnP stack's chain, for the task manager's timers; null while there is none.
  virtual void* GetUPnPBaseChain() = 0;
};

// The MIME-type table reader.
class DMSMimeTypes {
public:
  virtual ~DMSMimeTypes() = default;
};

// The DLNA media mapper ("MediaMapper.txt": MIME types to DLNA profiles).
class DMSMediaMapper {
public:
  virtual ~DMSMediaMapper() = default;
  virtual yrError Load() = 0;
};

// Creates the pieces. The defaults give the placeholders; later code overrides one creator at a time.
class MediaServerParts {
public:
  virtual ~MediaServerParts() = default;
  virtual DMSMimeTypes* NewMimeTypes(yrPropertyList* anEnvironment);
  virtual DMSBusEngine* NewBusEngine();
  virtual DMSServiceBus* NewServiceBus();
  virtual DMSMediaMapper* NewMediaMapper(DMSMimeTypes* aMimeTypes, const char* aReadPath, const char* aWritePath,
                                         const char* aName, const char* aFileName);
  virtual DMSAsyncTaskManager* NewAsyncTaskManager();
  virtual DMSCommandHandler* NewCommandHandler(MediaServer* aServer, MediaServerConfig* aConfig,
                                               DMSAsyncTaskManager* aTaskManager, DMSServiceBus* aSBusManager);
  virtual DMSScheduledRecording* NewScheduledRecording(MediaServer* aServer, MediaServerConfig* aConfig,
                                                       yrModule_t* aModule, DMSAsyncTaskManager* aTaskManager,
                                                       DMSServiceBus* aSBusManager, SRSRequest_API* anAPI);
  virtual DMSMediaServerService* NewMediaServerService(DMSCommandHandler* aCommandHandler,
                                                       DMSServiceBus* aSBusManager);
  virtual DMSContentDirectory* NewContentDirectory(MediaServer* aServer, DMSServiceBus* aSBusManager,
                                                   MediaServerConfig* aConfig, yrPropertyList* anEnvironment);
};

// The creator in use (never null). Set replaces it (not owned; null restores the defaults); set it
// only while no server is being set up.
MediaServerParts* MediaServerParts_Get();
void MediaServerParts_Set(MediaServerParts* aParts);
