/*
 * Turns update-ID changes into evented device states. The counters are atomics whose new value
 * goes straight to the device as decimal text, while container changes pass through
 * mContainerUpdateID and leave as one comma-separated list. UpdateContainerID records a change,
 * sends it if no window is open and arms the timer; ModerationSink later sends what has gathered.
 * Locks are taken in the order timer link, mLock, device.
 */
#include "CDSUpdateInfo.h"

#include <string.h>

#include "yrStringBuffer.h"

CDSUpdateInfo::CDSUpdateInfo(ContentDirectoryServer* aCDS, DMSUPnPDevice* aDevice)
    : mUPnPDevice(aDevice), mCDS(aCDS), mTimerLink(std::make_shared<TimerLink>()) {
  mTimerLink->mOwner = this;
  if (mUPnPDevice == nullptr) return;
  mUPnPDevice->SetState(DMSStateVariable::CDS_SystemUpdateID, "0");
  mUPnPDevice->SetState(DMSStateVariable::CDS_ContainerUpdateIDs, "");
  mUPnPDevice->SetState(DMSStateVariable::X_ServiceManager_ServiceManagerInfo, "");
}

// Pending changes are dropped unpublished. A timer still queued finds no owner any more.
CDSUpdateInfo::~CDSUpdateInfo() {
  {
    // ModerationSink holds this lock during its whole call into the owner, so the destructor waits
    // for a running one to finish.
    std::lock_guard<std::mutex> theLink(mTimerLink->mLock);
    mTimerLink->mOwner = nullptr;
  }
  std::lock_guard<std::mutex> theLock(mLock);
  mContainerUpdateID.clear();
}

void CDSUpdateInfo::Publish(DMSStateVariable aVariable, uint32_t aValue) {
  if (mUPnPDevice != nullptr) mUPnPDevice->SetState(aVariable, yrCString::FromUInt32(aValue).c_str());
}

void CDSUpdateInfo::IncrementSystemUpdateID() {
  // fetch_add returns the old value, hence the + 1: a counter at 7 is stored and published as 8.
  Publish(DMSStateVariable::CDS_SystemUpdateID, mSystemUpdateID.fetch_add(1) + 1);
}

void CDSUpdateInfo::UpdateSystemUpdateID(uint32_t aValue) {
  mSystemUpdateID.store(aValue);
  Publish(DMSStateVariable::CDS_SystemUpdateID, aValue);
}

void CDSUpdateInfo::IncrementAuthorizationGrantedUpdateID() {
  Publish(DMSStateVariable::Registrar_AuthorizationGrantedUpdateID, mAuthorizationGrantedUpdateID.fetch_add(1) + 1);
}

void CDSUpdateInfo::IncrementAuthorizationDeniedUpdateID() {
  Publish(DMSStateVariable::Registrar_AuthorizationDeniedUpdateID, mAuthorizationDeniedUpdateID.fetch_add(1) + 1);
}

void CDSUpdateInfo::UpdateContainerID(const char* aContainerID, uint32_t anUpdateID) {
  if (aContainerID == nullptr) return;
  std::lock_guard<std::mutex> theLock(mLock);
  ContainerChange* theChange = nullptr;
  for (ContainerChange& theEntry : mContainerUpdateID)
    if (strcmp(theEntry.mContainerID.c_str(), aContainerID) == 0) {
      theChange = &theEntry;
      break;
    }
  if (theChange == nullptr) {
    mContainerUpdateID.push_back(ContainerChange{yrCString(aContainerID), 0});
    theChange = &mContainerUpdateID.back();
  }
  theChange->mUpdateID = anUpdateID;
  UpdateModeratedContainerUpdateID();
}

void CDSUpdateInfo::UpdateModeratedContainerUpdateID() {
  if (mContainerUpdateID.empty() || mfModeration) return;
  // Sends before arming, so the list is empty when the window opens.
  UpdateImmediateContainerUpdateID();
  if (mUPnPDevice == nullptr) return;
  // The timer gets its own heap-held reference, which keeps the link alive after this object is
  // gone.
  std::shared_ptr<TimerLink>* theLink = new std::shared_ptr<TimerLink>(mTimerLink);
  mfModeration = mUPnPDevice->AddTimer(theLink, kModerationMs, &ModerationSink, &ModerationDrop);
  // A refused timer has taken nothing over, and the flag stays false, so the next change is sent
  // at once too.
  if (!mfModeration) delete theLink;
}

void CDSUpdateInfo::UpdateImmediateContainerUpdateID() {
  if (mContainerUpdateID.empty()) return;
  size_t theSize = 1;
  // Beyond the ID an entry needs two commas and up to ten digits, which 13 covers. Changes A to 5
  // and B to 12 give "A,5,B,12".
  for (const ContainerChange& theEntry : mContainerUpdateID) theSize += theEntry.mContainerID.GetLength() + 13;
  yrStringBuffer theText(theSize);
  for (size_t i = 0; i < mContainerUpdateID.size(); ++i)
    theText.AppendFormat(i == 0 ? "%s,%u" : ",%s,%u", mContainerUpdateID[i].mContainerID.c_str(),
                         mContainerUpdateID[i].mUpdateID);
  mContainerUpdateID.clear();
  if (mUPnPDevice != nullptr) mUPnPDevice->SetState(DMSStateVariable::CDS_ContainerUpdateIDs, theText.GetData());
}

void CDSUpdateInfo::ModerationSinkContainerUpdateID() {
  std::lock_guard<std::mutex> theLock(mLock);
  UpdateImmediateContainerUpdateID();
  mfModeration = false;
}

void CDSUpdateInfo::ModerationSink(void* aData) {
  std::shared_ptr<TimerLink>* theLink = static_cast<std::shared_ptr<TimerLink>*>(aData);
  {
    std::lock_guard<std::mutex> theLock((*theLink)->mLock);
    if ((*theLink)->mOwner != nullptr) (*theLink)->mOwner->ModerationSinkContainerUpdateID();
  }
  // Outside the block, because this may be the last reference and the mutex must be unlocked
  // before it is destroyed.
  delete theLink;
}

void CDSUpdateInfo::ModerationDrop(void* aData) { delete static_cast<std::shared_ptr<TimerLink>*>(aData); }
