// Test stand-ins for the core's CDS_* callbacks and the plug-in's browser.
#include "TamarelFakes.h"

std::vector<FakeEvent> gFakeEvents;

namespace {
void CopyRow(CDSObject* anObject, yrSQLiteResultCursor* aCursor) {
  for (unsigned i = 0; i < aCursor->GetColumnCount(); i++) {
    const char* theName = aCursor->GetColumnName(i);
    const char* theValue = aCursor->GetField(i);
    // The first column of a name wins, as the browser reads them.
    if (theName != nullptr) anObject->mProperties.emplace(theName, theValue ? theValue : "NULL");
  }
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

CDSObject* CDSObject_New(void) { return new CDSObject(); }
void CDSObject_Delete(CDSObject* anObject) { delete anObject; }

void CDS_AddAndDeleteCDSObject(CDSQueryInfo* aQuery, CDSObject* anObject, CDSPluginResponseHandler aResponse) {
  auto* theResponse = static_cast<FakeResponse*>(aResponse);
  const uint32_t theStart = aQuery ? aQuery->mStartingIndex : 0;
  const uint32_t theCount = aQuery ? aQuery->mRequestedCount : 0;
  if ((theResponse->mTotalMatched >= theStart) && ((theCount == 0) || (theResponse->mWritten.size() < theCount)))
    theResponse->mWritten.push_back(anObject->mProperties);
  theResponse->mTotalMatched++;
  CDSObject_Delete(anObject);
}

uint32_t CDS_AdjustTotalMatched(CDSPluginResponseHandler aResponse, uint32_t aTotal) {
  auto* theResponse = static_cast<FakeResponse*>(aResponse);
  uint32_t thePrevious = theResponse->mTotalMatched;
  theResponse->mTotalMatched = aTotal;
  return thePrevious;
}

void CDS_PostPluginEvent(CDSHandler, const void* anEvent) {
  const auto* theRecord = static_cast<const CDSPluginEventRecord*>(anEvent);
  FakeEvent theEvent{theRecord->mCodeAndPartCount >> 8, {}, {}};
  for (uint32_t i = 0; i < (theRecord->mCodeAndPartCount & 0xFF); i++) {
    const CDSPluginEventPart& thePart = theRecord->mParts[i];
    if ((thePart.mKind1 == kCDSPluginEventPart_TextKind1) && (thePart.mKind2 == kCDSPluginEventPart_TextKind2))
      theEvent.mTexts.push_back(thePart.mText ? thePart.mText : "");
    else
      theEvent.mValues.push_back(thePart.mValue);
  }
  gFakeEvents.push_back(theEvent);
}

}  // extern "C"
