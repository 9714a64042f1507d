// The pieces the content directory server creates and owns: the streaming engine, the UPnP device, the
// update-ID bookkeeping, the hook set, the upload, transcoder, data-provider, authorization,
// record-destination, presentation, feature-list and X_ServiceManager managers. The server sees each only
// through the operations it calls.
//
// ContentDirectoryParts is the one place that creates them (ContentDirectoryDefaults.cpp). Tests install
// their own creator (ContentDirectoryParts_Set) to watch a piece or make it fail.
#pragma once

#include <stdint.h>

#include <memory>

#include "CDSPluginRecords.h"
#include "yrCString.h"
#include "yrError.h"

class ContentDirectoryServer;
struct ILibWebServer_Session;
class CDSPluginHandler;
class yrStreamingEngine;
struct ILibBaseChain;
struct ILibWebServer;
struct ILibLifeTime;
struct ILibWebServer_Session;
struct packetheader;
class UPnPPresentation;
class yrXMLDocument;

// The streaming engine (agents stepped on their own thread).
class DMSStreamingEngine {
public:
  virtual ~DMSStreamingEngine() = default;
  virtual int Setup() = 0;  // 0 when ready
  virtual void Go(int aPriority) = 0;
  virtual void Terminate() = 0;
  virtual int GetTransferAgentCount() const = 0;
  // The engine itself, for the pieces that hand it agents (null when there is none).
  virtual yrStreamingEngine* GetEngine() = 0;
};

// Evented state variables the core sets.
enum class DMSStateVariable {
  CM_SourceProtocolInfo,
  CM_SinkProtocolInfo,
  CM_CurrentConnectionIDs,
  CDS_SystemUpdateID,
  CDS_ContainerUpdateIDs,
  Registrar_AuthorizationDeniedUpdateID,
  Registrar_AuthorizationGrantedUpdateID,
  Registrar_ValidationRevokedUpdateID,
  Registrar_ValidationSucceededUpdateID,
  X_ServiceManager_ServiceManagerInfo,
  SRS_LastChange,
  SRS_LastChange_All,
  Count
};

// The UPnP MediaServer device with its stack thread.
class DMSUPnPDevice {
public:
  virtual ~DMSUPnPDevice() = default;
  virtual int Setup() = 0;  // 0 when the device exists
  virtual void Go(int aPriority) = 0;
  // Stops the chain and joins the stack thread; fine when never started.
  virtual void Terminate() = 0;
  virtual ILibBaseChain* GetChain() = 0;
  virtual ILibWebServer* GetWebServer() = 0;
  virtual uint16_t GetWebServerPortNumber() = 0;
  virtual ILibLifeTime* GetLifeTimeMonitor() = 0;
  // Any thread: a one-shot timer on the stack's timers (aCallback on the stack thread, or aDrop when the
  // stack goes first). False, and nothing armed, when the stack's timers are gone or never existed.
  virtual bool AddTimer(void* aData, uint64_t aMilliseconds, void (*aCallback)(void*), void (*aDrop)(void*));
  // Any thread.
  virtual void SetState(DMSStateVariable aVariable, const char* aValue) = 0;
  // Whether an address (network order) is one of the server's own.
  virtual bool IsLocalAddress(uint32_t anAddress) = 0;
};

// SystemUpdateID, ContainerUpdateIDs and the registrar's update IDs. Counters change on the query
// thread only; GetSystemUpdateID may be read from any thread.
class DMSUpdateInfo {
public:
  virtual ~DMSUpdateInfo() = default;
  virtual uint32_t GetSystemUpdateID() const = 0;
  virtual void IncrementSystemUpdateID() = 0;
  virtual void UpdateSystemUpdateID(uint32_t aValue) = 0;
  virtual void UpdateContainerID(const char* aContainerID, uint32_t anUpdateID) = 0;
  virtual void IncrementAuthorizationGrantedUpdateID() = 0;
  virtual void IncrementAuthorizationDeniedUpdateID() = 0;
};

// The hook set shared with the device stack: numbered features switched on at set-up.
class DMSHookSet {
public:
  virtual ~DMSHookSet() = default;
  virtual void SetFeature(int aFeature, bool afOn) = 0;
  virtual bool HasFeature(int aFeature) const = 0;
  virtual void SetProperty(int aProperty, const char* aValue) = 0;
  // The stack's own hook record, when there is one (handed to the device and its web server).
  virtual void* GetUPnPHook() = 0;
};

// The DLNA upload side: the object actions of the ContentDirectory (the caller answers errors; a
// successful CreateObject has answered already) and the upload transfers.
class DMSUploadManager {
public:
  virtual ~DMSUploadManager() = default;
  virtual int Setup() = 0;  // 0, or the web server's error
  virtual yrError CreateObject(ILibWebServer_Session* aSession, const char* aContainerID, const char* anElements) = 0;
  virtual yrError DestroyObject(ILibWebServer_Session* aSession, const char* anObjectID) = 0;
  virtual yrError UpdateObject(ILibWebServer_Session* aSession, const char* anObjectID, const char* aCurrentTagValue,
                               const char* aNewTagValue) = 0;
};

// Resource transcoders (resource providers that make transcoded resources) and resource URIs.
class DMSTranscoderManager {
public:
  virtual ~DMSTranscoderManager() = default;
  virtual void SetExternalIPInfo(uint32_t aGateway, uint32_t anExternalIP) = 0;
  virtual void Add(CDSPluginHandler* aHandler, CDSResourceTranscoderHandler aHandle) = 0;
  virtual void Remove(CDSPluginHandler* aHandler, CDSResourceTranscoderHandler aHandle) = 0;
  virtual CDSResourceTranscoderHandler Get(const char* anID, CDSPluginHandler** aHandler) = 0;
  virtual void RemoveAll(CDSPluginHandler* aHandler) = 0;
  virtual void BuildResourceList(CDSResourceList* aList, CDSRPResourceInfo* anInfo) = 0;
  virtual yrCString GetURIStr(CDSRPResourceInfo* anInfo) = 0;
};

// One HTTP data provider (a transfer agent).
class DMSDataProvider {
public:
  virtual ~DMSDataProvider() = default;
  virtual uint16_t GetPortNumber() = 0;
  // Serves requests under the virtual directory anID with that resource provider.
  virtual bool Register(CDSResourceProviderHandler aProvider, const char* anID) = 0;
};

class DMSDataProviderManager {
public:
  virtual ~DMSDataProviderManager() = default;
  // Installs the default data providers.
  virtual void InstallDefaults() = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  // The provider whose transfer-agent ID equals anID (exact), or null.
  virtual DMSDataProvider* Get(const char* anID) = 0;
};

// Device authorization (CDSAuthorizationManager.h): whether a device may browse (query thread; may
// ask the user and wait), and the approval answers of the request gate and the registrar (any thread;
// addresses in network order, a null or empty device ID asks by address).
class DMSAuthorizationManager {
public:
  virtual ~DMSAuthorizationManager() = default;
  virtual bool IsDeviceAuthorized(const IPRequestInfo& anIPInfo, const char* aUserAgent) = 0;
  virtual bool IsDeviceValidated(const char*, uint32_t) { return true; }
  virtual bool IsDeviceApproved(const char*, uint32_t) { return true; }
  // Shut-down: ends a question being asked, unanswered, and asks none afterwards.
  virtual void CancelQuestions() {}
};

// HDLnk record destinations: each answer is 0 with the reply filled, or the UPnP error to answer.
class DMSHDLnkManager {
public:
  virtual ~DMSHDLnkManager() = default;
  virtual yrError GetRecordDestinations(ILibWebServer_Session* aSession, yrCString& aReply) = 0;
  virtual yrError GetRecordDestinationInfo(ILibWebServer_Session* aSession, const char* aDestinationID,
                                           yrCString& aReply) = 0;
  virtual yrError GetRecordContainerID(ILibWebServer_Session* aSession, const char* anElements, yrCString& aReply) = 0;
};

// The presentation pages and the presentation-plug-in registry of the service layer.
class DMSPresentationManager {
public:
  virtual ~DMSPresentationManager() = default;
  virtual void Add(CDSPluginHandler* aHandler, CDSPresentationHandler aHandle) = 0;
  virtual void Remove(CDSPluginHandler* aHandler, CDSPresentationHandler aHandle) = 0;
  virtual CDSPresentationHandler Get(const char* anID, CDSPluginHandler** aHandler) = 0;
  // The anIndex-th (from 0) presentation aHandler registered, in registration order; null past the last.
  virtual CDSPresentationHandler GetFor(CDSPluginHandler* aHandler, size_t anIndex) = 0;
  virtual void RemoveAll(CDSPluginHandler* aHandler) = 0;
  // The file server the device hands its web server (null: none).
  virtual UPnPPresentation* GetUPnPPresentation() { return nullptr; }
  // A request below "/web/" (aDirective decoded, without "/web/"); true when it was answered.
  virtual bool HandleRequest(ILibWebServer_Session*, struct packetheader*, const char*) { return false; }
};

// The UPnP AV feature list (GetFeatureList) and the containers on which free-form queries are allowed.
class DMSFeatureManager {
public:
  virtual ~DMSFeatureManager() = default;
  virtual void AddFeature(const char* aName, unsigned aVersion, const char* anInfo) = 0;
  virtual void AddEPGObjectID(const char* anObjectID, const char* anFFQLevel) = 0;
  virtual bool IsEPGFFQObjectID(const char* anObjectID) = 0;
  virtual bool HasFeature(const char* aName, unsigned aMinimumVersion) = 0;
  // The whole Features document (not escaped for SOAP).
  virtual yrCString GetFeatureListAsXML() = 0;
  // The feature's info parsed inside its "Feature" element (the root); null when there is no such feature.
  virtual std::unique_ptr<yrXMLDocument> GetXMLForFeatureList(const char* aName) = 0;
};

// The X_ServiceManager plug-in configuration gateway. Service ID: a plug-in ID ("med" finds the media
// database plug-in), "*" for every plug-in (actions only), or none (null or "") for the server's PIN.
// Results: 0, or the UPnP error of a refused value; an unknown service changes nothing and answers 0 or "".
class DMSServiceManager {
public:
  virtual ~DMSServiceManager() = default;
  virtual int SetProperty(const char* aServiceID, const char* aPropertyID, const char* aParameter,
                          const char* aPropertyValue) = 0;
  virtual yrCString GetProperty(const char* aServiceID, const char* aPropertyID, const char* aParameter) = 0;
  virtual int PerformAction(const char* aServiceID, const char* anActionID, const char* aParameter) = 0;
  // Whether a service ID reaches something: the server itself (none), every plug-in ("*"), or a plug-in.
  virtual bool HasService(const char* /*aServiceID*/) { return true; }
};

class ContentDirectoryParts {
public:
  virtual ~ContentDirectoryParts() = default;
  virtual DMSStreamingEngine* NewStreamingEngine();
  virtual DMSHookSet* NewHookSet();
  virtual DMSUPnPDevice* NewUPnPDevice(ContentDirectoryServer* aCDS, DMSHookSet* aHooks);
  virtual DMSUpdateInfo* NewUpdateInfo(ContentDirectoryServer* aCDS, DMSUPnPDevice* aDevice);
  virtual DMSAuthorizationManager* NewAuthorizationManager(ContentDirectoryServer* aCDS);
  virtual DMSUploadManager* NewUploadManager(ContentDirectoryServer* aCDS);
  virtual DMSHDLnkManager* NewHDLnkManager(ContentDirectoryServer* aCDS);
  virtual DMSTranscoderManager* NewTranscoderManager(ContentDirectoryServer* aCDS, yrPropertyList* anEnvironment);
  virtual DMSDataProviderManager* NewDataProviderManager(ContentDirectoryServer* aCDS, yrPropertyList* anEnvironment);
  virtual DMSPresentationManager* NewPresentationManager(ContentDirectoryServer* aCDS);
  virtual DMSFeatureManager* NewFeatureManager(ContentDirectoryServer* aCDS);
  virtual DMSServiceManager* NewServiceManager(ContentDirectoryServer* aCDS);
};

// The creator in use (never null). Set replaces it (not owned; null restores the defaults); set it
// only while no server is being set up.
ContentDirectoryParts* ContentDirectoryParts_Get();
void ContentDirectoryParts_Set(ContentDirectoryParts* aParts);
