// The ScheduledRecording front: hands each action to the recorder host as an SRSTask, and the host's
// answers and change reports back to the client and to the LastChange variable. It exists only when the
// host gave the server a request table.
//
// Threads: actions arrive on "UPnP Stack"; answers and change reports on the host's threads (found
// through the list of running fronts, by module); time-outs on the chain's timer. Every call into the
// front counts as in flight; SetRunning(false) takes the front off the list and waits, holding no lock,
// until none is left, so the server may then end the pending tasks and delete the content directory.
#pragma once

#include "MediaServerParts.h"
#include "SRS_API.h"

class SRSTask;

class MSLScheduledRecording : public DMSScheduledRecording {
public:
  // Reports module event 38401 with the response table to aModule's program.
  MSLScheduledRecording(MediaServer* aMediaServer, MediaServerConfig* aConfig, yrModule_t* aModule,
                        yrAsyncTaskManager* anAsyncTaskManager, DMSServiceBus* aSBusManager,
                        SRSRequest_API* anAPI);
  ~MSLScheduledRecording() override;
  MSLScheduledRecording(const MSLScheduledRecording&) = delete;
  MSLScheduledRecording& operator=(const MSLScheduledRecording&) = delete;

  // Once.
  void SetCDS(ContentDirectoryServer* aCDS) override;
  // True: listed as running. False: unlisted, then waits for every call still inside.
  void SetRunning(bool afRunning) override;
  bool HandleAction(ILibWebServer_Session* aSession, const char* anAction, const UPnPArgValue* anArgs,
                    int aCount) override;

  // Running: queued on the task manager (and performed); else ended with its perform error.
  void HandleAsyncCommand(SRSTask* aTask);
  // Dropped unless running; else published through the content directory.
  void ReportChange(const char* aChangeName, const char* anObjectID, unsigned aStateUpdateID);

  yrModule_t* GetModule() const { return mModule; }
  SRSRequest_API* GetSRSRequestAPI() const { return mSRSRequestAPI; }
  yrAsyncTaskManager* GetAsyncTaskManager() const;
  // The server's response table (one for every front).
  static const SRSResponse_API* GetSRSResponseAPI();

  // For the response functions: the running front of aModule, counted in flight; null when none.
  // Every non-null result is given back with Leave.
  static MSLScheduledRecording* Enter(yrModule_t* aModule);
  void Leave();

private:
  bool EnterSelf();

  bool mfRunning = false;          // under the front list's lock
  unsigned mCallsInFlight = 0;     // under the front list's lock
  yrModule_t* mModule;
  MediaServer* mMediaServer;
  MediaServerConfig* mConfig;
  yrAsyncTaskManager* mAsyncTaskManager;
  DMSServiceBus* mSBusManager;
  ContentDirectoryServer* mCDS = nullptr;
  SRSRequest_API* mSRSRequestAPI;
};
