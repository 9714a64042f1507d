// The content directory server: owns the UPnP device, the update IDs, the streaming engine, the
// plug-in loader and every manager of the server, and runs the one thread ("ContentDirectoryServer")
// that executes queries - every browse, search and free-form query, plug-in event and local-file lookup
// is queued and handled there one at a time, so plug-ins are never called concurrently.
//
// Life: constructed -> Setup (0: the query thread exists but waits) -> Execute (query thread, plug-ins,
// streaming engine, UPnP stack) -> Terminate -> destroyed. Queries added before Execute wait in the
// queue; a query that cannot be handled any more (added during or after Terminate, or still queued when
// the thread stops) is finished with Done() without being executed.
//
// Threads: the main thread (Setup, Execute, Terminate); the UPnP stack thread (queues queries, reads the
// getters); any thread (PostPluginEvent, BrowseLocal - never from the query thread itself).
#pragma once

#include <stdint.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "CDSPluginRecords.h"
#include "ContentDirectoryParts.h"
#include "MediaServerParts.h"
#include "yrActivityManager.h"
#include "yrCString.h"
#include "yrQueryManager.h"
#include "yrStoppableThread.h"
#include "yrStringList.h"

class MediaServer;
class MediaServerConfig;
class CDSPluginLoader;
class CDSPluginManager;
class CDSRPManager;
class CDSSeekManager;
class CDSConverterManager;
class CDSPPSManager;
class CDSQuery;
class CDSBrowseQuery;
class CDSEventQuery;
class yrJSONMessageBuilder;
class SRSUpdateInfo;
struct yrDLNAProtocolInfo;
struct yrDLNAProtocolInfoList;
struct yrDLNAProfileList;
struct yrProtocolInfoBuilder;
struct ILibWebServer_Session;
typedef struct yrData yrData;

// Set-up errors.
#define kCDS_ErrorQueryThread (-101)
#define kCDS_ErrorUPnPStack (-102)
#define kCDS_ErrorStreamingEngine (-105)

// Golden-DMS filter bits: what every query loses when the server must not announce it.
#define kCDSGoldenFilter_Duration 0x4000u
#define kCDSGoldenFilter_Size 0x20000u

// Hook-set features and properties the server switches on.
enum CDSHookFeature {
  kCDSHookFeature_Upload = 0,
  kCDSHookFeature_Search = 2,
  kCDSHookFeature_SortSpec = 3,
  kCDSHookFeature_FeatureList = 5,
  kCDSHookFeature_FFQ = 6,
  kCDSHookFeature_SRS = 7,
  kCDSHookFeature_SRSConflictResolution = 8,
  kCDSHookFeature_MSRegistrar = 9,
  kCDSHookFeature_NoHTTPContentLength = 11,
  kCDSHookFeature_ForceStreamAtBitRate = 12,
  kCDSHookFeature_UpdateObject = 13,
  kCDSHookFeature_ContainerUpdateIDs = 15,
  kCDSHookFeature_NoHTTPEXTHeader = 18,
  kCDSHookFeature_SRSExt = 20,
  kCDSHookFeature_HDLnk = 21,
  kCDSHookFeature_Jlabs = 22,
  kCDSHookFeature_CVP2RDQE_1 = 30,
  kCDSHookFeature_CVP2RDQE_2 = 37,
  kCDSHookFeature_VideoAlbumArtURI = 39,
};
#define kCDSHookProperty_DoNotChunkForUserAgent 4

// Plug-in event numbers (code >> 8).
enum CDSPluginEvent {
  kCDSEvent_SystemUpdateID = 1000,
  kCDSEvent_ContainerUpdateID = 1001,
  kCDSEvent_Updating = 1002,
  kCDSEvent_AuthorizationGranted = 1003,
  kCDSEvent_AuthorizationDenied = 1004,
  kCDSEvent_Nothing = 1005,
  kCDSEvent_UploadNew = 1006,
  kCDSEvent_UploadDestroyed = 1007,
  kCDSEvent_SetSystemUpdateID = 1008,
};

class ContentDirectoryServer;
// The server of this process (the last one constructed and not yet destroyed), or null; for the callbacks
// that carry no server handle.
ContentDirectoryServer* ContentDirectoryServer_GetCurrent();
// Completes every plug-in request (CDS_SendRequest) still waiting with a failure, once; a later answer or
// time-out is dropped. Called before the plug-ins are unloaded: their callbacks go with them.
void CDSCallbacks_FailPendingRequests();

class ContentDirectoryServer : public yrStoppableThread, public yrQueryManager {
public:
  ContentDirectoryServer(MediaServer* aMediaServer, DMSServiceBus* aSBusManager, MediaServerConfig* aConfig,
                         yrPropertyList* anEnvironment);
  ~ContentDirectoryServer() override;
  ContentDirectoryServer(const ContentDirectoryServer&) = delete;
  ContentDirectoryServer& operator=(const ContentDirectoryServer&) = delete;

  // 0, or the first failure: -101, -105, -102, the upload manager's error, a negative plug-in load result.
  virtual int Setup();
  // Starts the query thread, runs the plug-ins, starts the streaming engine and the UPnP stack.
  virtual void Execute();
  // Stops everything in a safe order; fine after a failed or missing Setup and when called again.
  virtual void Terminate();

  // Queues a copy of a plug-in event; any thread.
  void PostPluginEvent(const yrData* anEvent);
  // Queues a local-file lookup answered through the task with that token.
  void GetLocalURIOfURI(yrAsyncTaskManager* aTaskManager, const char* anURI, uint32_t aToken);
  // Queues a query; when queries are no longer taken it is finished at once, unexecuted.
  void AddCDSQuery(CDSQuery* aQuery);

  // The ContentDirectory actions, called on the UPnP stack thread by their SOAP handlers with the
  // request's web-server session and its arguments. Each checks the request and queues a query that
  // answers on the session later (the streamed result), or answers a SOAP fault at once. Returns 0 when
  // queued, else the UPnP error code already answered (402, 709, 701, 500). Never blocks.
  int Browse(ILibWebServer_Session* aSession, const char* anObjectID, const char* aBrowseFlag, const char* aFilter,
             uint32_t aStartingIndex, uint32_t aRequestedCount, const char* aSortCriteria);
  int Search(ILibWebServer_Session* aSession, const char* aContainerID, const char* aSearchCriteria,
             const char* aFilter, uint32_t aStartingIndex, uint32_t aRequestedCount, const char* aSortCriteria);
  // aCDSView is not looked at (the handler refuses a non-zero view itself).
  int FreeFormQuery(ILibWebServer_Session* aSession, const char* aContainerID, uint32_t aCDSView,
                    const char* aQueryRequest);
  // Each entry "+name" or "-name" ("," separated, "\" escapes), the names within the sort capabilities
  // when the client's hook asks for the check; "" passes. Logs the failure.
  bool CheckSortCriteria(ILibWebServer_Session* aSession, const char* aSortCriteria) const;

  // Synchronous browse (any thread but the query thread, where it answers 501 at once); the caller
  // deletes the answer.
  CDSLocalBrowseQueryResponse* BrowseLocal(const IPRequestInfo* anIPInfo, const char* anObjectID,
                                           int afBrowseMetadata, const char* aFilter, uint32_t aStartingIndex,
                                           uint32_t aRequestedCount, const char* aSortCriteria);
  static int GetObjectIDFormat(const char* anObjectID);
  // On the query thread: authorization, object-ID format, then the plug-in manager.
  void HandleBrowseQuery(CDSBrowseQuery* aQuery);

  // Protocol info (plug-in registration callbacks; set-up only).
  void AddSourceProtocolInfo(const char* aMimeTypeProfileList);
  void AddUploadProtocolInfo(const char* aProfileList);
  bool SourceProtocolInfoListHasPN(const char* aProfileName) const;
  void AdjustProtocolInfo(yrDLNAProtocolInfoList* aList) const;
  void FetchDLNAProtocolInfo(yrDLNAProtocolInfo* aProtocolInfo, const IPRequestInfo* anIPInfo,
                             const yrProtocolInfoBuilder& aBuilder, int aMode) const;

  // Service bus.
  void SendEvent(const yrJSONMessageBuilder& aBuilder);
  bool SendRequest(const yrJSONMessageBuilder& aBuilder, uint32_t aTimeOutMs, DMSSBusRequestCallback aCallback,
                   void* aUserData);

  // A change of the recorder's schedules or tasks, for the ScheduledRecording LastChange variable
  // (dropped when the server has no scheduled recording). Any thread.
  void ReportSRSChange(const char* aChangeName, const char* anObjectID, unsigned aStateUpdateID);

  // "gateway=external", both dotted.
  void SetExternalIPInfo(const char* anInfo);
  void HandlePathContentChanged(const char* aPath);

  // Accessors.
  MediaServer* GetMediaServer() const { return mMediaServer; }
  MediaServerConfig* GetConfig() const { return mConfig; }
  yrPropertyList* GetEnvironmentInfo() const { return mEnvironmentInfo; }
  DMSServiceBus* GetSBusManager() const { return mSBusManager; }
  DMSStreamingEngine* GetStreamingEngine() const;
  CDSRPManager* GetCDSRPManager() const;
  CDSPluginManager* GetCDSPluginManager() const;
  DMSDataProviderManager* GetCDSDPManager() const;
  DMSTranscoderManager* GetCDSRTManager() const;
  DMSUploadManager* GetDLNAUploadManager() const;
  DMSHDLnkManager* GetXHDLnkManager() const;
  CDSSeekManager* GetCDSSeekManager() const;
  CDSConverterManager* GetCDSConverterManager() const;
  CDSPPSManager* GetCDSPPSManager() const;
  DMSPresentationManager* GetPresentationManager() const;
  DMSFeatureManager* GetFeatureManager() const;
  DMSServiceManager* GetX_ServiceManager() const;
  DMSHookSet* GetUPnPHook() const;
  // The hook set when there is one (null before set-up and after shut-down).
  DMSHookSet* FindUPnPHook() const { return mUPnPHook.get(); }
  DMSAuthorizationManager* GetAuthorizationManager() const { return mCDSAuthorizationManager.get(); }
  DMSUPnPDevice* GetUPnPMediaServer() const { return mUPnPMediaServer.get(); }
  DMSUpdateInfo* GetCDSUpdateInfo() const { return mCDSUpdateInfo.get(); }
  CDSPluginLoader* GetPluginLoader() const { return mPluginLoader.get(); }
  DLNAMediaMapper* GetDLNAMediaMapper() const;
  ILibWebServer* GetWebServer() const;
  void* GetUPnPBaseChain() const;
  uint16_t GetDPPortNumber(const char* aDataProviderID) const;
  uint32_t GetSystemUpdateID() const;
  uint32_t GetGoldenDMSFilter() const { return mGoldenDMSFilter; }
  const yrCString& GetResourceSortPolicyName() const { return mResourceSortPolicyName; }
  // The weights of [UPnP] ResourceSortPolicy (CDSDIDLConverter).
  const uint32_t* GetResourceSortPolicy() const { return mResourceSortPolicy; }

  yrCString GetSortCapabilities(void* aSession) const;
  yrCString GetSearchCapabilities(void* aSession) const;
  yrCString GetSourceProtocolInfo() const { return mSourceProtocolInfo; }
  yrCString GetSinkProtocolInfo() const { return mSinkProtocolInfo; }
  yrCString GetCurrentConnectionInfo(void* aSession, uint32_t anID) const;
  yrCString GetSupportedUploadProfiles(const char* aRequested) const;

  // The query thread marks "CDSQuery" while it handles a query and "TransferAgent" while the streaming
  // engine has transfer agents; readable from any thread.
  yrActivityManager* GetActivityManager() { return &mActivityManager; }
  // The content directory's MIME table (null before set-up).
  yrMimeTypesDotIniParser* GetMimeTypesDotIniParser() const {
    return mMimeTypesDotIniParser ? mMimeTypesDotIniParser->GetMimeTypesDotIniParser() : nullptr;
  }

  // Forgets every registration of a library that went away without unregistering.
  void ForgetPluginHandler(CDSPluginHandler* aHandler);

protected:
  void OnRun() override;

private:
  // Fills the parts of a query common to Browse, Search and FreeFormQuery from the session.
  void FillFromSession(CDSQueryInfo* aQuery, ILibWebServer_Session* aSession) const;
  // Browse and Search past their own checks: checks the sort criteria, queues the query for the object as
  // hooked for this client; 0, or the error code already answered.
  int QueueDIDLQuery(ILibWebServer_Session* aSession, int aQueryType, const char* anObjectID,
                     const char* aSearchCriteria, const char* aFilter, uint32_t aStartingIndex,
                     uint32_t aRequestedCount, const char* aSortCriteria);
  int Setup_UPnPStack();
  void Setup_MediaServerService();
  void HandleQuery(CDSQuery* aQuery);
  void HandleEventQuery(CDSEventQuery* aQuery);
  void DrainQueries();

  MediaServerConfig* mConfig;
  DMSServiceBus* mSBusManager;
  MediaServer* mMediaServer;
  yrPropertyList* mEnvironmentInfo;

  std::unique_ptr<DMSStreamingEngine> mStreamingEngine;
  std::unique_ptr<DMSMimeTypes> mMimeTypesDotIniParser;
  std::unique_ptr<DMSTranscoderManager> mCDSRTManager;
  std::unique_ptr<CDSRPManager> mCDSRPManager;
  std::unique_ptr<CDSPluginManager> mCDSPluginManager;
  std::unique_ptr<DMSDataProviderManager> mCDSDPManager;
  std::unique_ptr<CDSPPSManager> mCDSPPSManager;
  std::unique_ptr<DMSUPnPDevice> mUPnPMediaServer;
  std::unique_ptr<CDSPluginLoader> mPluginLoader;
  std::unique_ptr<DMSUpdateInfo> mCDSUpdateInfo;
  std::unique_ptr<SRSUpdateInfo> mSRSUpdateInfo;  // only with scheduled recording
  yrCSVStringList mSortCapabilities;
  yrCSVStringList mSearchCapabilities;
  yrCString mSourceProtocolInfo;
  yrCString mSinkProtocolInfo;
  yrCString mUploadProtocolInfo;
  yrDLNAProtocolInfoList* mSourceProtocolInfoList;
  yrDLNAProfileList* mUploadProfileList;
  std::unique_ptr<DMSUploadManager> mDLNAUploadManager;
  std::unique_ptr<DMSHDLnkManager> mXHDLnkManager;
  std::unique_ptr<DMSHookSet> mUPnPHook;
  std::unique_ptr<DMSFeatureManager> mFeatureManager;
  std::unique_ptr<DMSServiceManager> mX_ServiceManager;
  std::unique_ptr<DMSPresentationManager> mMSLPresentationManager;
  std::unique_ptr<CDSSeekManager> mCDSSeekManager;
  std::unique_ptr<CDSConverterManager> mCDSConverterManager;
  uint32_t mGoldenDMSFilter;
  yrCString mResourceSortPolicyName;
  const uint32_t* mResourceSortPolicy;
  std::unique_ptr<DMSAuthorizationManager> mCDSAuthorizationManager;

  bool mfUpload;
  yrActivityManager mActivityManager;
  // The query thread, so that a local browse from inside a query is refused instead of waiting for itself.
  std::atomic<std::thread::id> mQueryThreadID{};
  // Guards the hand-over to the queue against Terminate: once closed, queries are finished at once.
  std::mutex mQueueGate;
  bool mfAcceptingQueries;
  bool mfTerminated;
};
