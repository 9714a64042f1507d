// The pieces of the server that MediaServer creates and drives, seen only through the operations it
// calls on them: the bus engine, the service bus, the command handler, the MediaServerService, the
// scheduled-recording front (Libs/Internal/yrSRS) and the content directory.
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

class ContentDirectoryServer;
class CDSRPRequestInfo;
class DMSServiceBus;
class yrAsyncTask;
class yrAsyncTaskManager;
class yrMultiMBusEngine;
class yrSBusManager;
class yrMimeTypesDotIniParser;
struct ILibWebServer_Session;
struct UPnPArgValue;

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
  // The library engine itself (the environment hands it to plug-ins); null for a stand-in.
  virtual yrMultiMBusEngine* GetMultiMBusEngine() { return nullptr; }
};

// The MediaServerService state record of the service bus (the fields the core touches).
struct DMSMediaServerServiceState {
  uint16_t mWebServerPortNumber = 0;
  yrCString mFriendlyName;
  yrCString mFriendlyNameUnresolved;
};

typedef void (*DMSSBusRemoteStateCallback)(void* aUserData, const char* aState, bool afAdded);
// Completion of an EventService request: called exactly once per sent request (afSucceeded false on a
// time-out); aResultJSON is the answer's JSON text, or null.
typedef void (*DMSSBusRequestCallback)(void* aUserData, bool afSucceeded, const char* aResultJSON);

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
  // Sends an EventService event from aSenderID with a JSON text to anAddress ("" = every listener).
  virtual void SendEvent(const char* anAddress, const char* aSenderID, const char* aJSON) = 0;
  // Sends an EventService request; true when it was sent (the callback then comes exactly once).
  virtual bool RequestEvent(const char* anAddress, const char* aSenderID, const char* aJSON, uint32_t aTimeOutMs,
                            DMSSBusRequestCallback aCallback, void* aUserData) = 0;
  virtual void Shutdown() = 0;
  // The library manager itself (the environment and the task manager get it); null for a stand-in.
  virtual yrSBusManager* GetSBusManager() { return nullptr; }
};

// What became of a command: not one of the handler's, refused while the server is not running, carried
// out, or failed (a setting that could not be saved, no plug-in to act on, the plug-in's refusal).
enum class DMSCommandResult { Unknown, NotRunning, Done, Failed };

// The bus command handler.
class DMSCommandHandler {
public:
  virtual ~DMSCommandHandler() = default;
  virtual void SetRunning(bool afRunning) = 0;
  virtual void SetCDS(ContentDirectoryServer* aCDS) = 0;
  // True when the command was one of the handler's and it ran it (also when it failed: the bus does not
  // report it back).
  virtual bool HandleCommand(const char* aCommand, const char* anArgs) = 0;
  // HandleCommand for a caller that tells its user the outcome (the admin pages).
  virtual DMSCommandResult RunCommand(const char* aCommand, const char* anArgs) {
    return HandleCommand(aCommand, anArgs) ? DMSCommandResult::Done : DMSCommandResult::Unknown;
  }
  // The reply name (with aResult filled) for a known request; null otherwise.
  virtual const char* HandleRequest(const char* aCommand, const char* anArgs, yrCString& aResult) = 0;
  // Takes the task: queued on the task manager while running, else ended with its perform error.
  virtual void HandleAsyncCommand(yrAsyncTask* aTask) = 0;
  // The task manager and the content directory the tasks of the service bus need (null: none).
  virtual yrAsyncTaskManager* GetAsyncTaskManager() const { return nullptr; }
  virtual ContentDirectoryServer* GetCDS() const { return nullptr; }
};

// The scheduled-recording front (only with a recorder interface from the host).
class DMSScheduledRecording {
public:
  virtual ~DMSScheduledRecording() = default;
  virtual void SetRunning(bool afRunning) = 0;
  virtual void SetCDS(ContentDirectoryServer* aCDS) = 0;
  // "UPnP Stack" thread: a ScheduledRecording action with its converted in-arguments (in the action
  // table's order). True when the front took it (it answers the session, now or later); false leaves
  // the answer to the caller.
  virtual bool HandleAction(ILibWebServer_Session* /*aSession*/, const char* /*anAction*/,
                            const UPnPArgValue* /*anArgs*/, int /*aCount*/) {
    return false;
  }
};

// The MediaServerService registration on the service bus; it lives from set-up to shut-down.
class DMSMediaServerService {
public:
  virtual ~DMSMediaServerService() = default;
};

// The MIME-type table reader.
class DMSMimeTypes {
public:
  virtual ~DMSMimeTypes() = default;
  // The table (owned by this object); null when a test gives none.
  virtual yrMimeTypesDotIniParser* GetMimeTypesDotIniParser() { return nullptr; }
};

// The DLNA media mapper ("MediaMapper.txt": MIME types to DLNA profiles).

// Creates the pieces. The defaults give the real ones.
class DLNAMediaMapper;

class MediaServerParts {
public:
  virtual ~MediaServerParts() = default;
  virtual DMSMimeTypes* NewMimeTypes(yrPropertyList* anEnvironment);
  virtual DMSBusEngine* NewBusEngine();
  virtual DMSServiceBus* NewServiceBus();
  virtual DLNAMediaMapper* NewMediaMapper(DMSMimeTypes* aMimeTypes, const char* aReadPath, const char* aWritePath,
                                         const char* aName, const char* aFileName);
  virtual DMSCommandHandler* NewCommandHandler(MediaServer* aServer, MediaServerConfig* aConfig,
                                               yrAsyncTaskManager* aTaskManager, DMSServiceBus* aSBusManager);
  virtual DMSScheduledRecording* NewScheduledRecording(MediaServer* aServer, MediaServerConfig* aConfig,
                                                       yrModule_t* aModule, yrAsyncTaskManager* aTaskManager,
                                                       DMSServiceBus* aSBusManager, SRSRequest_API* anAPI);
  virtual DMSMediaServerService* NewMediaServerService(DMSCommandHandler* aCommandHandler,
                                                       DMSServiceBus* aSBusManager);
  virtual ContentDirectoryServer* NewContentDirectory(MediaServer* aServer, DMSServiceBus* aSBusManager,
                                                   MediaServerConfig* aConfig, yrPropertyList* anEnvironment);
};

// The creator in use (never null). Set replaces it (not owned; null restores the defaults); set it
// only while no server is being set up.
MediaServerParts* MediaServerParts_Get();
void MediaServerParts_Set(MediaServerParts* aParts);
