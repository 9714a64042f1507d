/*
 * Decides whether a device may use the server by asking over the bus and remembering the answer.
 * IsDeviceAuthorized looks in the device list first; for an unknown device it sends a question and
 * blocks until AuthorizationCallback or CancelQuestions wakes it through a shared record. An
 * unanswered question falls back to the configured default and is not remembered, so the device is
 * asked about again next time. IsDeviceApproved is a separate path that passes a device ID or an
 * address to replaceable functions.
 */
#include "CDSAuthorizationManager.h"

#include <netinet/in.h>
#include <string.h>

#include <chrono>
#include <condition_variable>

#include "CDSCallbacks.h"
#include "ContentDirectoryServer.h"
#include "DeviceManagement.h"
#include "MediaServerConfig.h"
#include "yrJSONMessageBuilder.h"
#include "yrLog.h"

namespace {

const int kLogModule = 1;
const uint32_t kDefaultTimeoutSeconds = 10;
// The bus gives up after the time-out it was handed; the wait allows it this much more to say so.
const uint64_t kWaitGraceMs = 5000;
const char* const kAllowDefault = "allow";

bool IsZeroMAC(const uint8_t* aMAC) {
  static const uint8_t kZero[6] = {0, 0, 0, 0, 0, 0};
  return memcmp(aMAC, kZero, sizeof(kZero)) == 0;
}

}  // namespace

// One question, shared by the waiting query thread and the answer (and, while pending, the manager for
// CancelQuestions): whichever lets go last frees it.
struct _AuthorizationData_t {
  std::mutex mLock;
  std::condition_variable mCondition;
  bool mfAuthorized = false;
  bool mfDone = false;       // an answer arrived
  bool mfSignalled = false;  // the bus ended the request, answered or not
  bool mfCancelled = false;  // the server is stopping
};

CDSAuthorizationManager::CDSAuthorizationManager(ContentDirectoryServer* aCDS,
                                                 const CDSDeviceApprovalFunctions& anApproval)
    : mfSupportAuthorization(false),
      mfIsAuthorizedByDefault(true),
      mRequestUserTimeout(kDefaultTimeoutSeconds),
      mCDS(aCDS),
      mApproval(anApproval) {
  // Null entries get the built-in functions, so IsDeviceApproved can call both without checking.
  if (mApproval.mByUDN == nullptr) mApproval.mByUDN = &isDeviceAuthorisedByUDN;
  if (mApproval.mByIPAddr == nullptr) mApproval.mByIPAddr = &isDeviceAuthorisedByIPAddr;
  const MediaServerConfig* theConfig = aCDS != nullptr ? aCDS->GetConfig() : nullptr;
  // Without a configuration the initial values stand: authorization is off and IsDeviceAuthorized
  // lets every device in.
  if (theConfig == nullptr) return;
  mfSupportAuthorization = theConfig->SupportAuthorization();
  // Any setting other than "allow" means that an unanswered question denies the device.
  mfIsAuthorizedByDefault = theConfig->GetAuthorizationDefault() == kAllowDefault;
  mRequestUserTimeout = theConfig->GetAuthorizationTimeout();
}

CDSAuthorizationManager::~CDSAuthorizationManager() = default;

yrCString CDSAuthorizationManager::FormatMAC(const uint8_t* aMAC) {
  return yrCString::MakeFormat("%02X:%02X:%02X:%02X:%02X:%02X", aMAC[0], aMAC[1], aMAC[2], aMAC[3], aMAC[4], aMAC[5]);
}

uint32_t CDSAuthorizationManager::RequestTimeOutMs(uint32_t aSeconds) {
  // Multiplied in 64 bits so it cannot wrap: 4294967 seconds still fit as 4294967000 ms, while
  // 4294968 seconds are capped at UINT32_MAX.
  const uint64_t theMs = static_cast<uint64_t>(aSeconds) * 1000u;
  return theMs > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(theMs);
}

// For 10 seconds this is 10000 + 5000 = 15000 ms. The sum is 64 bits wide, so even the capped
// value does not overflow.
uint64_t CDSAuthorizationManager::WaitLimitMs(uint32_t aSeconds) { return RequestTimeOutMs(aSeconds) + kWaitGraceMs; }

const CDSAutorizationManager_DeviceInfo* CDSAuthorizationManager::Find(const IPRequestInfo& anIPInfo) const {
  const bool fNoMAC = IsZeroMAC(anIPInfo.mRemoteMACAddress);
  for (const auto& theDevice : mDeviceList) {
    if (memcmp(theDevice->mMacAddress, anIPInfo.mRemoteMACAddress, sizeof(theDevice->mMacAddress)) != 0) continue;
    // Without a MAC every such peer would be the same device: the address tells them apart.
    if (fNoMAC && theDevice->mIPAddress != anIPInfo.mFromAddress) continue;
    return theDevice.get();
  }
  return nullptr;
}

bool CDSAuthorizationManager::IsDeviceAuthorized(const IPRequestInfo& anIPInfo, const char* aUserAgent) {
  if (!mfSupportAuthorization) return true;
  // A remembered refusal counts as much as a remembered permission: neither is asked about again.
  if (const CDSAutorizationManager_DeviceInfo* theDevice = Find(anIPInfo)) return theDevice->mfAuthorized;

  bool thefAuthorized = false;
  if (!RequestUserIsDeviceAuthorized(anIPInfo.mRemoteMACAddress, aUserAgent, thefAuthorized))
    return mfIsAuthorizedByDefault;
  std::unique_ptr<CDSAutorizationManager_DeviceInfo> theDevice(new CDSAutorizationManager_DeviceInfo());
  memcpy(theDevice->mMacAddress, anIPInfo.mRemoteMACAddress, sizeof(theDevice->mMacAddress));
  // The address is kept only when there is no MAC; a device with one is recognised at whatever
  // address it turns up.
  theDevice->mIPAddress = IsZeroMAC(anIPInfo.mRemoteMACAddress) ? anIPInfo.mFromAddress : 0;
  theDevice->mfAuthorized = thefAuthorized;
  mDeviceList.push_back(std::move(theDevice));
  return thefAuthorized;
}

bool CDSAuthorizationManager::RequestUserIsDeviceAuthorized(const uint8_t* aMAC, const char* aUserAgent,
                                                            bool& afAuthorized) {
  const yrCString theMAC = FormatMAC(aMAC);
  // No time to answer in: nobody is asked.
  if (mRequestUserTimeout == 0) {
    yrLogInfo(kLogModule, "CDSAuthorizationManager: no question about device %s (time-out 0)\n", theMAC.c_str());
    return false;
  }
  std::shared_ptr<_AuthorizationData_t> theRecord = std::make_shared<_AuthorizationData_t>();
  {
    // Checking for cancellation and publishing the record happen under one lock, so
    // CancelQuestions either finds the record or makes this return before asking.
    std::lock_guard<std::mutex> theLock(mPendingLock);
    if (mfCancelled) return false;
    mPending = theRecord;
  }

  yrJSONMessageBuilder theRequest;
  theRequest.SetFunctionName("Authorization");
  theRequest.AddStringParameter("MAC", theMAC.c_str());
  theRequest.AddStringParameter("UserAgent", aUserAgent != nullptr ? aUserAgent : "");
  // The answer's share, released by the answer (which comes exactly once when the request was sent).
  auto* theShare = new std::shared_ptr<_AuthorizationData_t>(theRecord);
  bool thefAnswered = false;
  if (CDS_SendRequest(mCDS, theRequest, RequestTimeOutMs(mRequestUserTimeout), &AuthorizationCallback, theShare)) {
    std::unique_lock<std::mutex> theLock(theRecord->mLock);
    // The condition is tested before sleeping, so an answer that arrived before this line is not
    // missed.
    theRecord->mCondition.wait_for(theLock, std::chrono::milliseconds(WaitLimitMs(mRequestUserTimeout)),
                                   [&] { return theRecord->mfSignalled || theRecord->mfCancelled; });
    // Cancelling wins over an answer that has already arrived.
    thefAnswered = theRecord->mfDone && !theRecord->mfCancelled;
    afAuthorized = theRecord->mfAuthorized;
  } else {
    // No callback follows a failed send, so the share has to be freed here.
    delete theShare;
    yrLogWarning(kLogModule, "CDSAuthorizationManager: the question about device %s could not be sent\n",
                 theMAC.c_str());
  }
  {
    std::lock_guard<std::mutex> theLock(mPendingLock);
    mPending.reset();
  }
  if (thefAnswered)
    yrLogInfo(kLogModule, "CDSAuthorizationManager::RequestUserIsDeviceAuthorized device %s %s\n", theMAC.c_str(),
              afAuthorized ? "allowed" : "denied");
  return thefAnswered;
}

void CDSAuthorizationManager::AuthorizationCallback(yrJSONMessageBuilder& aResponse, void* aRecord, bool afSucceeded) {
  // Takes ownership at once, so the share is released on every way out.
  std::unique_ptr<std::shared_ptr<_AuthorizationData_t>> theShare(
      static_cast<std::shared_ptr<_AuthorizationData_t>*>(aRecord));
  const yrCString theAllowed = afSucceeded ? aResponse.GetStringParameter("Allowed") : yrCString();
  const bool thefStatus = afSucceeded && aResponse.GetStatus();
  yrLogInfo(kLogModule, "AuthorizationCallback %d %d %.64s\n", afSucceeded ? 1 : 0, thefStatus ? 1 : 0,
            theAllowed.c_str());
  if (!theShare || !*theShare) return;
  _AuthorizationData_t& theRecord = **theShare;
  std::lock_guard<std::mutex> theLock(theRecord.mLock);
  // A failed request or an empty "Allowed" leaves mfDone false, so the waiting thread falls back
  // to the default. Any other text than "1" is a real answer, a refusal.
  if (thefStatus && !theAllowed.IsEmpty()) {
    theRecord.mfAuthorized = theAllowed == "1";
    theRecord.mfDone = true;
  }
  // Set even when the request failed; otherwise the waiting thread would sit out its whole limit.
  theRecord.mfSignalled = true;
  theRecord.mCondition.notify_all();
}

void CDSAuthorizationManager::CancelQuestions() {
  // The lock order is mPendingLock, then the record's. The asking thread releases the record's
  // lock before it takes mPendingLock again, so the two cannot deadlock.
  std::lock_guard<std::mutex> theLock(mPendingLock);
  // Stays set, so later questions are refused before they are sent.
  mfCancelled = true;
  if (!mPending) return;
  std::lock_guard<std::mutex> theRecordLock(mPending->mLock);
  mPending->mfCancelled = true;
  mPending->mCondition.notify_all();
}

bool CDSAuthorizationManager::IsDeviceValidated(const char*, uint32_t) { return true; }

bool CDSAuthorizationManager::IsDeviceApproved(const char* aDeviceID, uint32_t anAddress) {
  // A non-empty ID decides alone; the address is then not looked at.
  if (aDeviceID != nullptr && aDeviceID[0] != '\0') return mApproval.mByUDN(aDeviceID);
  struct sockaddr_in thePeer;
  memset(&thePeer, 0, sizeof(thePeer));
  thePeer.sin_family = AF_INET;
  thePeer.sin_port = 0;
  // Stored without conversion, so anAddress must already be in network byte order.
  thePeer.sin_addr.s_addr = anAddress;
  return mApproval.mByIPAddr(reinterpret_cast<const struct sockaddr*>(&thePeer));
}
