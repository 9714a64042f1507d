// The running server: owns the configuration, the bus engine and its addresses, the service bus, the
// environment handed to every plug-in, the asynchronous task manager, the command handler, scheduled
// recording and the content directory server. Set up, started and terminated from the program's main
// thread through the module entry (yrDMS.cpp).
#pragma once

#include <stdint.h>

#include <memory>

#include "MediaServerConfig.h"
#include "MediaServerParts.h"
#include "yrCString.h"

class ContentDirectoryServer;
class yrAsyncTaskManager;
class yrCommandLineParser;
typedef struct yrModule_t yrModule_t;
typedef struct yrPropertyList yrPropertyList;
struct SRSRequest_API;

// Set-up errors.
#define kMediaServer_ErrorMBus (-103)
#define kMediaServer_ErrorSockets (-104)
#define kMediaServer_ErrorConfig (-106)

class MediaServer : public DMSBusEndPoint {
public:
  MediaServer(yrModule_t* aModule, SRSRequest_API* anAPI);
  ~MediaServer() override;
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  // Bus end point.
  void SetMBusEngine(DMSBusEngine* anEngine);
  void RegisterMBus(const char* anAddress, bool afReportAdmin);
  void SendMBusCommand(const char* aDestination, const char* aCommand, const char* anArgs);
  // A command for the server's address: the command handler first, then its requests; a reply goes to
  // the listener address whatever the source was.
  void HandleMBusCommand(const char* aSourceAddress, const char* aCommand, const char* anArgs,
                         const char* aDestinationAddress) override;

  // 0, or the first failure (-104 sockets, -106 configuration, the content directory's error, -103 bus).
  virtual int Setup(yrCommandLineParser* aParser);
  void Go();
  // Stops and frees everything; fine after a failed or missing Setup and when called again. Returns 0.
  virtual int Terminate(int anError);

  void RequestRestart();
  void RequestExit();
  // Saves and publishes a new friendly name; an empty or unfit one (IsValidFriendlyName) changes nothing.
  // False when the name is refused or cannot be saved (the server keeps its name).
  bool SetFriendlyName(const char* aName);
  // Valid UTF-8 without control bytes (below 0x20, 0x7F): anything else would make the device
  // description unreadable.
  static bool IsValidFriendlyName(const char* aName);
  void ReportUpdateState(bool afUpdating);
  static void SBusRemoteStateChange(void* aUserData, const char* aState, bool afAdded);

  // Loads the media mapper; on failure logs it and leaves the mapper null.
  void LoadMediaMapper();

  yrModule_t* GetModule() const { return mDMSModule; }
  yrAsyncTaskManager* GetAsyncTaskManager() const { return mAsyncTaskManager.get(); }
  DMSCommandHandler* GetCommandHandler() const { return mCommandHandler.get(); }
  DMSScheduledRecording* GetScheduledRecording() const { return mScheduledRecording.get(); }
  ContentDirectoryServer* GetContentDirectoryServer() const { return mContentDirectoryServer.get(); }
  MediaServerConfig* GetConfig() const { return mConfig.get(); }
  yrPropertyList* GetEnvironmentInfo() const { return mEnvironmentInfo.get(); }
  DMSBusEngine* GetMBusEngine() const { return mMBus.get(); }
  DMSServiceBus* GetSBusManager() const { return mSBusManager.get(); }
  DLNAMediaMapper* GetDLNAMediaMapper() const { return mDLNAMediaMapper.get(); }
  const yrCString& GetServerMBusAddress() const { return mServerMBusAddress; }
  const yrCString& GetServerListenerMBusAddress() const { return mServerListenerMBusAddress; }

private:
  struct PropertyListDeleter {
    void operator()(yrPropertyList* aList) const;
  };

  void FillEnvironment(yrCommandLineParser* aParser, const yrCString& aReadOnlyPath, const yrCString& aReadWritePath,
                       const yrCString& anUDN);

  std::unique_ptr<MediaServerConfig> mConfig;
  std::unique_ptr<yrAsyncTaskManager> mAsyncTaskManager;
  std::unique_ptr<ContentDirectoryServer> mContentDirectoryServer;
  std::unique_ptr<DMSBusEngine> mMBus;
  std::unique_ptr<DMSServiceBus> mSBusManager;
  std::unique_ptr<yrPropertyList, PropertyListDeleter> mEnvironmentInfo;
  yrModule_t* mDMSModule;
  std::unique_ptr<DMSCommandHandler> mCommandHandler;
  std::unique_ptr<DMSMediaServerService> mMediaServerService;
  std::unique_ptr<DMSScheduledRecording> mScheduledRecording;
  SRSRequest_API* mSRSRequestAPI;
  yrCString mServerMBusAddress;
  yrCString mServerListenerMBusAddress;
  std::unique_ptr<DLNAMediaMapper> mDLNAMediaMapper;
  std::unique_ptr<DMSMimeTypes> mMimeTypesDotIniParser;

  DMSBusEngine* mAttachedEngine;  // the engine this end point is attached to, if any
  bool mfSocketsStarted;
};
