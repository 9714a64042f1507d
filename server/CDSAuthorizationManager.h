// Who may use the server. Two independent gates:
//
// - Browsing ([Authorization] Enable): a device not met before is referred to the user with the
//   service-bus request "Authorization" ("MAC", "UserAgent"); the answer "Allowed" = "1" lets it browse,
//   any other non-empty answer refuses it, and either is remembered until the server stops. Without an
//   answer (no peer, time-out, a failed or empty answer) [Authorization] Default decides ("allow" exactly
//   lets in) and nothing is remembered, so the device is asked again next time. A device whose MAC cannot
//   be read (all zero: loopback, routed peers) is remembered by its IPv4 address instead.
// - Approval (the request gate and the media receiver registrar): the user's device list of the
//   device-management layer, by UDN when a device ID is given, else by the peer's address.
//
// Threads: IsDeviceAuthorized runs on the query thread only (the device list has no lock) and blocks it
// while the user is asked, at most [Authorization] Timeout + 5 s. The answer arrives on a service-bus
// thread and only fills the question record, which waiter and answer share, so an answer after the
// waiter gave up writes nothing freed. CancelQuestions (main thread, at shut-down) ends a pending
// question unanswered and refuses to ask any further one. IsDeviceApproved and IsDeviceValidated may be
// called from any thread.
#pragma once

#include <stdint.h>

#include <memory>
#include <mutex>
#include <vector>

#include "CDSDeviceApprovalFunctions.h"
#include "ContentDirectoryParts.h"
#include "yrCString.h"

class ContentDirectoryServer;
class yrJSONMessageBuilder;

// One remembered answer.
struct CDSAutorizationManager_DeviceInfo {
  uint8_t mMacAddress[6];
  uint32_t mIPAddress;  // the peer's address (network order) when the MAC is all zero, else 0
  bool mfAuthorized;
};

struct _AuthorizationData_t;

class CDSAuthorizationManager : public DMSAuthorizationManager {
public:
  // The settings come from the server's configuration (none: authorization off, Default "allow",
  // Timeout 10 s).
  explicit CDSAuthorizationManager(ContentDirectoryServer* aCDS,
                                   const CDSDeviceApprovalFunctions& anApproval = CDSDeviceApprovalFunctions());
  ~CDSAuthorizationManager() override;
  CDSAuthorizationManager(const CDSAuthorizationManager&) = delete;
  CDSAuthorizationManager& operator=(const CDSAuthorizationManager&) = delete;

  bool IsDeviceAuthorized(const IPRequestInfo& anIPInfo, const char* aUserAgent) override;
  bool IsDeviceValidated(const char* aDeviceID, uint32_t anAddress) override;
  bool IsDeviceApproved(const char* aDeviceID, uint32_t anAddress) override;
  void CancelQuestions() override;

  // Asks the user about the device; true when an answer arrived (then in afAuthorized).
  bool RequestUserIsDeviceAuthorized(const uint8_t* aMAC, const char* aUserAgent, bool& afAuthorized);

  // "00:1A:2B:3C:4D:5E".
  static yrCString FormatMAC(const uint8_t* aMAC);
  // The bus time-out of a question: aSeconds x 1000 ms, held at the largest 32-bit value.
  static uint32_t RequestTimeOutMs(uint32_t aSeconds);
  // How long the question is waited for: the bus time-out and 5 s more.
  static uint64_t WaitLimitMs(uint32_t aSeconds);

private:
  static void AuthorizationCallback(yrJSONMessageBuilder& aResponse, void* aRecord, bool afSucceeded);
  const CDSAutorizationManager_DeviceInfo* Find(const IPRequestInfo& anIPInfo) const;

  bool mfSupportAuthorization;
  bool mfIsAuthorizedByDefault;
  uint32_t mRequestUserTimeout;  // seconds
  std::vector<std::unique_ptr<CDSAutorizationManager_DeviceInfo>> mDeviceList;
  ContentDirectoryServer* mCDS;
  CDSDeviceApprovalFunctions mApproval;

  // The question being asked (set by the query thread, woken by CancelQuestions).
  std::mutex mPendingLock;
  std::shared_ptr<_AuthorizationData_t> mPending;
  bool mfCancelled = false;
};
