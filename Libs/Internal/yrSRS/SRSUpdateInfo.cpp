/*
 * Gathers the host's change reports as XML fragments and publishes them as one StateEvent document
 * in the LastChange variable. ReportChange checks and escapes a report, appends it under the lock
 * and lets UpdateModerated decide between sending now and waiting. The moderation flag means a
 * timer is pending; the timer's sink or drop callback clears it.
 */
#include "SRSUpdateInfo.h"

#include <ctype.h>

#include <string>

#include "ContentDirectoryParts.h"
#include "ILibXML.h"
#include "yrLog.h"

namespace {

const int kLogModule = 1;
const char* const kStateEventStart =
    "<StateEvent xmlns=\"urn:schemas-upnp-org:av:srs-event\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xsi:schemaLocation=\"urn:schemas-upnp-org:av:srs-event http://www.upnp.org/schemas/av/srs-event.xsd\">";
const char* const kStateEventEnd = "</StateEvent>";

}  // namespace

// The device (and its timers) is terminated before this object goes: a pending timer is then dropped.
SRSUpdateInfo::SRSUpdateInfo(ContentDirectoryServer* aCDS, DMSUPnPDevice* aDevice)
    : mCDS(aCDS), mUPnPDevice(aDevice) {
  if (mUPnPDevice == nullptr) return;
  mUPnPDevice->SetState(DMSStateVariable::SRS_LastChange, "");
  mUPnPDevice->SetState(DMSStateVariable::SRS_LastChange_All, "");
}

bool SRSUpdateInfo::IsValidChangeName(const char* aChangeName) {
  if (aChangeName == nullptr || aChangeName[0] == '\0') return false;
  for (const char* c = aChangeName; *c != '\0'; ++c) {
    // isalnum is undefined for negative values, which a plain char above 127 can have.
    const unsigned char theByte = static_cast<unsigned char>(*c);
    if (!(isalnum(theByte) || theByte == '_' || theByte == '-' || theByte == '.')) return false;
  }
  return true;
}

void SRSUpdateInfo::ReportChange(const char* aChangeName, const char* anObjectID, unsigned aStateUpdateID) {
  // The name becomes an element name: anything else would break the document for every subscriber.
  if (!IsValidChangeName(aChangeName)) {
    yrLogWarning(kLogModule, "Scheduled recording: change name refused (not an element name): dropped\n");
    return;
  }
  const char* theObjectID = anObjectID != nullptr ? anObjectID : "";
  // One call measures and the next writes. The extra byte leaves room for a terminator, and the
  // resize cuts the string to the length written.
  std::string theEscaped(static_cast<size_t>(ILibXmlEscapeLength(theObjectID)) + 1, '\0');
  theEscaped.resize(static_cast<size_t>(ILibXmlEscape(&theEscaped[0], theObjectID)));

  std::lock_guard<std::recursive_mutex> theLock(mLock);
  mSRSChange.AppendFormat("<%s updateID=\"%u\" objectID=\"%s\"/>", aChangeName, aStateUpdateID, theEscaped.c_str());
  UpdateModerated();
}

void SRSUpdateInfo::UpdateModerated() {
  // With reports at 0, 300 and 700 ms, the first goes out at once; the other two return here and
  // leave together when the timer fires at about 1000 ms.
  if (mSRSChange.IsEmpty() || mModerationFlag) return;
  // Set before AddTimer, which may run ModerationDrop before it returns; setting it afterwards
  // would undo that clearing and block later reports.
  mModerationFlag = true;
  UpdateImmediate();
  // Without timers (the stack is going) nothing would ever clear the flag.
  if (mUPnPDevice == nullptr || !mUPnPDevice->AddTimer(this, kModerationMS, &ModerationSink, &ModerationDrop))
    mModerationFlag = false;
}

void SRSUpdateInfo::UpdateImmediate() {
  if (mSRSChange.IsEmpty()) return;
  yrCString theDocument(kStateEventStart);
  theDocument += mSRSChange;
  theDocument += kStateEventEnd;
  // Emptied under the same lock that guards appending, so no fragment is lost or sent twice.
  mSRSChange = "";
  if (mUPnPDevice != nullptr) mUPnPDevice->SetState(DMSStateVariable::SRS_LastChange, theDocument.c_str());
}

void SRSUpdateInfo::ModerationSink(void* aData) {
  SRSUpdateInfo* theInfo = static_cast<SRSUpdateInfo*>(aData);
  std::lock_guard<std::recursive_mutex> theLock(theInfo->mLock);
  // Does nothing if no report came in meanwhile. The timer is not armed again here; the next
  // report does that.
  theInfo->UpdateImmediate();
  theInfo->mModerationFlag = false;
}

void SRSUpdateInfo::ModerationDrop(void* aData) {
  SRSUpdateInfo* theInfo = static_cast<SRSUpdateInfo*>(aData);
  std::lock_guard<std::recursive_mutex> theLock(theInfo->mLock);
  // Publishes nothing: fragments still held stay in mSRSChange and go out with the next accepted
  // report.
  theInfo->mModerationFlag = false;
}
