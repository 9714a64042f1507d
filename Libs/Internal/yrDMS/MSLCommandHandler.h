// The server's end of the manager bus protocol: turns each bus command into an action on the server,
// the content directory or the configuration gateway, each bus request into a reply text, and is the
// gate through which service-bus tasks are queued. Nothing is handled while the server is not running.
//
// Commands and requests come on the bus engine thread, tasks from the service-bus threads, commands
// also from the admin pages on the UPnP stack thread. One re-entrant lock covers each of them, and
// SetRunning takes it too: once SetRunning(false) returns, nothing handled before is still running,
// so the server may delete the content directory right after it.
#pragma once

#include <memory>

#include "MediaServerParts.h"
#include "yrMutex.h"

class DMSServiceManager;

// What the commands act on: the server object and its content directory by default; tests put a
// recording one in its place.
class MSLCommandTarget {
public:
  virtual ~MSLCommandTarget() = default;
  virtual void RequestExit() = 0;
  virtual void RequestRestart() = 0;
  // False when the name was not taken (refused, or not saved).
  virtual bool SetFriendlyName(const char* aName) = 0;
  virtual void HandlePathContentChanged(const char* aPath) = 0;
  virtual void SetExternalIPInfo(const char* anInfo) = 0;
  // The configuration gateway; null when there is none.
  virtual DMSServiceManager* GetServiceManager() = 0;
};

class MSLCommandHandler : public DMSCommandHandler {
public:
  MSLCommandHandler(MediaServer* aMediaServer, MediaServerConfig* aConfig, yrAsyncTaskManager* aTaskManager,
                    DMSServiceBus* aSBusManager);
  // Commands act on aTarget (not owned, outlives the handler).
  MSLCommandHandler(MSLCommandTarget* aTarget, yrAsyncTaskManager* aTaskManager, DMSServiceBus* aSBusManager);
  ~MSLCommandHandler() override;
  MSLCommandHandler(const MSLCommandHandler&) = delete;
  MSLCommandHandler& operator=(const MSLCommandHandler&) = delete;

  // Once.
  void SetCDS(ContentDirectoryServer* aCDS) override;
  // Waits for a command, request or task hand-over under way.
  void SetRunning(bool afRunning) override;
  bool HandleCommand(const char* aCommand, const char* anArgs) override;
  // Failed: a name not taken; an action or property for a service that has no plug-in, or that it refused.
  DMSCommandResult RunCommand(const char* aCommand, const char* anArgs) override;
  const char* HandleRequest(const char* aCommand, const char* anArgs, yrCString& aResult) override;
  void HandleAsyncCommand(yrAsyncTask* aTask) override;

  // "quit" is "exit"; any other name stays.
  static const char* MapCommand(const char* aCommand);

  yrAsyncTaskManager* GetAsyncTaskManager() const override;
  DMSServiceBus* GetSBusManager() const;
  MediaServer* GetMediaServer() const { return mMediaServer; }
  MediaServerConfig* GetConfig() const { return mConfig; }
  ContentDirectoryServer* GetCDS() const override { return mCDS; }

private:
  class ServerTarget;

  MediaServer* mMediaServer = nullptr;
  MediaServerConfig* mConfig = nullptr;
  yrAsyncTaskManager* mAsyncTaskManager;
  DMSServiceBus* mSBusManager;
  ContentDirectoryServer* mCDS = nullptr;
  std::unique_ptr<MSLCommandTarget> mOwnTarget;
  MSLCommandTarget* mTarget;
  yrMutex mHandlingLock;  // held while a command, request or task hand-over runs; guards mfRunning
  bool mfRunning = false;
};
