// Resource URIs and protocolInfo: turns the resource descriptions of resource-provider plug-ins into
// DIDL-Lite "res" entries (one per allowed generation mode and server address, each with its URI and
// protocolInfo), keeps the server's address list and external address, and is the registry of the
// resource-transcoder plug-ins that add transcoded variants.
//
// Threads: the address list changes on the UPnP stack thread (address monitor); the builders run on
// the query thread and the providers' workers. Both sides meet under mIPAddressesMutex, and a request
// only ever reorders its own copy of the list.
#pragma once

#include <stdint.h>

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "ContentDirectoryParts.h"
#include "yrCString.h"

class CDSURIText;
class ContentDirectoryServer;
class UPnPIPAddressListManager;

// The data providers' ports as one object's resources found them (0: not asked yet).
struct CDSProviderPorts {
  uint32_t mHTTP = 0;
  uint32_t mRTSP = 0;
};

// One URI to make.
struct CDSGenerateMode {
  int mURIKind = 0;  // 0 "uri ", 1 "iuri", 2 "ifou"
  uint32_t mGenerateMode = 0;
  uint32_t mIPAddress = 0;  // network order
  bool mfCanServeAsFile = false;
  bool mfServeUsingExternalIP = false;
  CDSResource* mResource = nullptr;
  CDSProviderPorts* mPorts = nullptr;  // kept by the caller for all of one object's resources; may be null
};

class CDSRTManager : public DMSTranscoderManager {
public:
  // afWatchAddresses: follow the UPnP stack's address list (when one exists).
  CDSRTManager(ContentDirectoryServer* aCDS, yrPropertyList* anEnvironmentInfo, bool afWatchAddresses = true);
  ~CDSRTManager() override;
  CDSRTManager(const CDSRTManager&) = delete;
  CDSRTManager& operator=(const CDSRTManager&) = delete;

  void SetExternalIPInfo(uint32_t aGateway, uint32_t anExternalIP) override;
  void Add(CDSPluginHandler* aHandler, CDSResourceTranscoderHandler aHandle) override;
  void Remove(CDSPluginHandler* aHandler, CDSResourceTranscoderHandler aHandle) override;
  CDSResourceTranscoderHandler Get(const char* anID, CDSPluginHandler** aHandler) override;
  void RemoveAll(CDSPluginHandler* aHandler) override;
  void BuildResourceList(CDSResourceList* aList, CDSRPResourceInfo* anInfo) override;
  yrCString GetURIStr(CDSRPResourceInfo* anInfo) override;
  void BuildTranscodedResourceList(CDSResourceList* aList, CDSRPResourceInfo* anInfo);

  // Replaces the address list (network order) and posts the SystemUpdateID event.
  void SetIPAddressList(const std::vector<uint32_t>& anAddresses);
  void UpdateIPAddressList(UPnPIPAddressListManager* aManager);
  // The entry closest to the request's on-address (smallest XOR); 0 for an empty list.
  uint32_t GetBestIPAddress(const CDSRPResourceInfo* anInfo);
  // The one address a requester is given for this server, in every answer it gets (Browse and Search
  // results, playlists, import URIs): the address its request arrived on, which it reached us on, loopback
  // included; when that is unknown, the first entry of the list that is not loopback (loopback when it is
  // the only one). 0 for an empty list. The external address, when one is set, is applied by the callers.
  static uint32_t RequesterAddress(const std::vector<uint32_t>& aList, uint32_t anOnAddress);
  // The list as a request on that on-address sees it: RequesterAddress first (swapped with the entry
  // that held it, else in place of the first). A copy; the shared list stays as it is.
  static std::vector<uint32_t> ReorderForRequest(std::vector<uint32_t> aList, uint32_t anOnAddress);
  // The protocolInfo text a resource gets for a generation mode (also stored as its "proi").
  yrCString FetchProtocolInfo(yrPropertyList* aResource, uint32_t aMode);
  yrCString GetURIStrFast(const CDSGenerateMode& aMode);

private:
  // The tags of a resource that decide its URI, each read once.
  struct ResourceTexts {
    const char* mPath;  // the URI kind's tag
    const char* mFilePath;
    const char* mProtection;
  };
  void FetchGenerateInfo(const CDSGenerateMode& aMode, const ResourceTexts& aTexts, bool* afHTTP, bool* afRTSP,
                         bool* afFile) const;
  // A data provider's port, asked once per object when aPorts is given.
  uint32_t ProviderPort(CDSProviderPorts* aPorts, uint32_t CDSProviderPorts::*aField, const char* anID) const;
  // The URI of a mode onto aURI (empty when none); false for an unknown URI kind.
  bool WriteURI(const CDSGenerateMode& aMode, CDSURIText& aURI);
  bool FetchURI(CDSGenerateMode& aMode);
  // afIFO: the info has an IFO URI (and is no upload); afTakeList: the resource takes the info's list.
  void AddResource(CDSResourceList* aList, CDSRPResourceInfo* anInfo, CDSGenerateMode aMode, bool afIFO,
                   bool afTranscoded, bool afTakeList);
  static void sIPAddressChanged(UPnPIPAddressListManager* aManager, void* aUser);
  // FetchProtocolInfo without the returned copy, "_tra" given.
  void StoreProtocolInfo(yrPropertyList* aResource, uint32_t aMode, bool afTranscoded);
  // Stores the text of a ready protocolInfo with another protocol (and conversion indicator 1 when
  // afTranscoded), from the texts made before when one had the same fields.
  void StoreProtocolInfoText(yrPropertyList* aResource, const struct yrDLNAProtocolInfo* aReady, const char* aProtocol,
                             bool afTranscoded);

  ContentDirectoryServer* mCDS;
  yrPropertyList* mEnvironmentInfo;
  std::vector<std::pair<CDSPluginHandler*, CDSResourceTranscoderHandler>> mTranscoders;
  std::vector<uint32_t> mIPAddresses;
  std::mutex mIPAddressesMutex;
  uint32_t mAllowedURIModes;
  uint32_t mGatewayIP = 0;
  uint32_t mExternalIP = 0;
  // The last protocolInfo texts made (a resource of every object of an answer has one of a few).
  static constexpr size_t kProtocolInfoTexts = 16;
  std::mutex mProtocolInfoTextsMutex;
  std::vector<std::pair<std::unique_ptr<struct yrDLNAProtocolInfo, void (*)(struct yrDLNAProtocolInfo*)>, yrCString>>
      mProtocolInfoTexts;
  size_t mNextProtocolInfoText = 0;
};
