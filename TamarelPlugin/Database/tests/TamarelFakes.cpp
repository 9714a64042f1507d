// Test stand-ins for the core's CDS_* callbacks and the plug-in's browser.
#include "TamarelFakes.h"

// Stands in for the core during database tests and records what the database sends out. Rows pass
// from the cursor through the browser into an object's property list, and
// CDS_AddAndDeleteCDSObject turns that list into a map kept in the query's FakeResponse. Events
// take a separate path into gFakeEvents, which one mutex guards for posting, snapshots and waits.
std::vector<FakeEvent> gFakeEvents;

namespace {
std::mutex sFakeEventsMutex;
std::condition_variable sFakeEventPosted;
}  // namespace

std::vector<FakeEvent> FakeEventsSnapshot() {
  std::lock_guard<std::mutex> theLock(sFakeEventsMutex);
  return gFakeEvents;
}

bool WaitFakeEvents(size_t aCount, int aTimeOutMs) {
  std::unique_lock<std::mutex> theLock(sFakeEventsMutex);
  // The predicate is tested before sleeping, so events already in the list count and a late call
  // returns at once. False means the time ran out first.
  return sFakeEventPosted.wait_for(theLock, std::chrono::milliseconds(aTimeOutMs),
                                   [&] { return gFakeEvents.size() >= aCount; });
}

namespace {
void CopyRow(CDSObject* anObject, yrSQLiteResultCursor* aCursor) {
  // An existing list is kept, so properties set earlier win over columns of the same name.
  if (anObject->mPropertyList == nullptr) anObject->mPropertyList = yrPropertyList_New();
  for (unsigned i = 0; i < aCursor->GetColumnCount(); i++) {
    const char* theName = aCursor->GetColumnName(i);
    // An SQL NULL is stored as the text "NULL", which keeps it distinct from an empty string.
    const char* theValue = aCursor->GetField(i);
    // The first column of a name wins, as the browser reads them.
    if ((theName != nullptr) && !yrPropertyList_Has(anObject->mPropertyList, theName))
      yrPropertyList_SetString(anObject->mPropertyList, theName, theValue ? theValue : "NULL");
  }
}

std::map<std::string, std::string> Properties(const CDSObject* anObject) {
  std::map<std::string, std::string> theMap;
  const yrPropertyList* theList = anObject->mPropertyList;
  for (uint32_t i = 0; i < yrPropertyList_GetCount(theList); i++) {
    const char* theKey = yrPropertyList_GetKeyAt(theList, i);
    const char* theValue = yrPropertyList_GetString(theList, theKey);
    theMap.emplace(theKey, theValue ? theValue : "");
  }
  return theMap;
}
}  // namespace

void FakeBrowser::SetBrowseChildrenFields(CDSObject* anObject, CDSQueryInfo*, IPRequestInfo*,
                                          TamarelBrowsedObjectLocator*, yrSQLiteResultCursor* aCursor, bool,
                                          TamarelPathCache*) {
  CopyRow(anObject, aCursor);
}

void FakeBrowser::SetBrowseMetaDataFields(CDSObject* anObject, CDSQueryInfo*, TamarelObjectLocator*,
                                          yrSQLiteResultCursor* aCursor, bool, TamarelPathCache*, TamarelItemInfo**) {
  CopyRow(anObject, aCursor);
}

extern "C" {

void CDS_AddAndDeleteCDSObject(CDSQueryInfo* aQuery, CDSObject* anObject, CDSPluginResponseHandler aResponse) {
  auto* theResponse = static_cast<FakeResponse*>(aResponse);
  const uint32_t theStart = aQuery ? aQuery->mStartingIndex : 0;
  const uint32_t theCount = aQuery ? aQuery->mRequestedCount : 0;
  // mTotalMatched still holds this object's zero-based position. With start 10 and count 5,
  // positions 0 to 9 are only counted, 10 to 14 are written, and later ones are only counted. A
  // count of 0 means no limit.
  if ((theResponse->mTotalMatched >= theStart) && ((theCount == 0) || (theResponse->mWritten.size() < theCount)))
    theResponse->mWritten.push_back(Properties(anObject));
  theResponse->mTotalMatched++;
  // The object is consumed even when it falls outside the window, so callers must not touch it
  // afterwards.
  CDSObject_Delete(anObject);
}

uint32_t CDS_AdjustTotalMatched(CDSPluginResponseHandler aResponse, uint32_t aTotal) {
  auto* theResponse = static_cast<FakeResponse*>(aResponse);
  uint32_t thePrevious = theResponse->mTotalMatched;
  theResponse->mTotalMatched = aTotal;
  return thePrevious;
}

void CDS_PostPluginEvent(CDSHandler, const yrData* anEvent) {
  FakeEvent theEvent{yrData_EventNumber(anEvent), {}, {}};
  // Element 0 is the event's header, so the parts run from 1 up to and including the count.
  for (unsigned i = 1; i <= yrData_EventPartCount(anEvent); i++) {
    const yrData& thePart = anEvent[i];
    if ((thePart.type == kyrData_KindText) && (thePart.prop == kyrData_PropText))
      theEvent.mTexts.push_back(thePart.value ? reinterpret_cast<const char*>(thePart.value) : "");
    else
      theEvent.mValues.push_back(static_cast<uint32_t>(thePart.value));
  }
  {
    std::lock_guard<std::mutex> theLock(sFakeEventsMutex);
    gFakeEvents.push_back(theEvent);
  }
  // Notifying after the lock is released lets a woken waiter take the mutex at once.
  sFakeEventPosted.notify_all();
}

}  // extern "C"
