/*
 * Keeps the MediaServer's state variables and raises an event when one is set. A table row ties
 * each variable to its service, an optional event tag and the device member that holds its text;
 * StateIndex names the rows. The public setters are generated by macros and go through SetText or
 * SetNumber, which check that the device is live and supports the event, then hand an XML-ready
 * string to Store. Store swaps the value under the event lock and sends the event after releasing
 * it. Reading takes the same lock and returns a copy.
 */
#include "UPnPMediaServerState.h"

#include <stdlib.h>
#include <string.h>

#include "GenericDeviceEvents.h"
#include "GenericDeviceSOAP.h"
#include "UPnPMediaServerEvents.h"
#include "yrCString.h"
#include "yrSemaphore.h"

// Builds a row for the usual case, where the current value is also what a new subscriber gets, so
// both member pointers are the same. VARIABLE(ContentDirectory, SystemUpdateID, nullptr) yields
// the service name MediaServer_ContentDirectory and the member
// MediaServer_ContentDirectory_SystemUpdateID.
#define VARIABLE(service, name, tag) \
  {"MediaServer_" #service, #name, tag, &UPnPExtendedDeviceObject::MediaServer_##service##_##name, \
   &UPnPExtendedDeviceObject::MediaServer_##service##_##name, true}

// Row order must match StateIndex, since the setters index this table by it. A row too many fails
// to compile, but one too few leaves a zeroed row whose null names would reach strcmp.
const UPnPStateVariable kUPnPStateVariables[kUPnPStateVariableCount] = {
    VARIABLE(BasicManagement, ActiveTestIDs, ":dlnabm"),
    VARIABLE(BasicManagement, DeviceStatus, nullptr),
    VARIABLE(BasicManagement, LogURIs, ":extra"),
    VARIABLE(BasicManagement, SequenceMode, ":extra"),
    VARIABLE(BasicManagement, TestIDs, ":dlnabm"),
    VARIABLE(ConfigurationManagement, AlarmsEnabled, ":extra"),
    VARIABLE(ConfigurationManagement, AttributeValuesUpdate, ":extra"),
    VARIABLE(ConfigurationManagement, ConfigurationUpdate, nullptr),
    VARIABLE(ConfigurationManagement, InconsistentStatus, ":extra"),
    VARIABLE(ConfigurationManagement, SupportedDataModelsUpdate, nullptr),
    VARIABLE(ConfigurationManagement, SupportedParametersUpdate, nullptr),
    VARIABLE(ConnectionManager, CurrentConnectionIDs, nullptr),
    VARIABLE(ConnectionManager, SinkProtocolInfo, nullptr),
    VARIABLE(ConnectionManager, SourceProtocolInfo, nullptr),
    VARIABLE(ContentDirectory, ContainerUpdateIDs, ":containerupdateids"),
    VARIABLE(ContentDirectory, SystemUpdateID, nullptr),
    VARIABLE(ContentDirectory, X_A_ARG_TYPE_RecordDestinationList, ":hdlnk"),
    VARIABLE(EnergyManagement, NetworkInterfaceInfo, nullptr),
    // A new subscriber gets the whole document, later subscribers' events only the changes.
    {"MediaServer_ScheduledRecording", "LastChange", nullptr,
     &UPnPExtendedDeviceObject::MediaServer_ScheduledRecording_LastChange,
     &UPnPExtendedDeviceObject::MediaServer_ScheduledRecording_LastChange_All, true},
    {"MediaServer_ScheduledRecording", "LastChange_All", nullptr,
     &UPnPExtendedDeviceObject::MediaServer_ScheduledRecording_LastChange_All, nullptr, false},
    VARIABLE(X_MS_MediaReceiverRegistrar, AuthorizationDeniedUpdateID, nullptr),
    VARIABLE(X_MS_MediaReceiverRegistrar, AuthorizationGrantedUpdateID, nullptr),
    VARIABLE(X_MS_MediaReceiverRegistrar, ValidationRevokedUpdateID, nullptr),
    VARIABLE(X_MS_MediaReceiverRegistrar, ValidationSucceededUpdateID, nullptr),
    VARIABLE(X_ServiceManager, ServiceManagerInfo, nullptr),
};
#undef VARIABLE

namespace {

// Positions in kUPnPStateVariables, counted from 0: kSystemUpdateID is 15 and kLastChange 18. A
// row inserted in the table needs its entry at the same place here, or later setters would write
// to the wrong variable.
enum StateIndex {
  kActiveTestIDs,
  kDeviceStatus,
  kLogURIs,
  kSequenceMode,
  kTestIDs,
  kAlarmsEnabled,
  kAttributeValuesUpdate,
  kConfigurationUpdate,
  kInconsistentStatus,
  kSupportedDataModelsUpdate,
  kSupportedParametersUpdate,
  kCurrentConnectionIDs,
  kSinkProtocolInfo,
  kSourceProtocolInfo,
  kContainerUpdateIDs,
  kSystemUpdateID,
  kRecordDestinationList,
  kNetworkInterfaceInfo,
  kLastChange,
  kLastChangeAll,
  kAuthorizationDeniedUpdateID,
  kAuthorizationGrantedUpdateID,
  kValidationRevokedUpdateID,
  kValidationSucceededUpdateID,
  kServiceManagerInfo,
};

// Stores aText (malloc'd, already in its XML form) and raises the event; aText passes to this function.
void Store(UPnPDeviceObject* aDevice, int anIndex, char* aText) {
  const UPnPStateVariable& theVariable = kUPnPStateVariables[anIndex];
  UPnPExtendedDeviceObject* theDevice = static_cast<UPnPExtendedDeviceObject*>(aDevice);
  // Guards the value pointers against other setters and against UPnPMediaServer_GetStateValue,
  // which copies the string under the same lock.
  theDevice->mEventLock->Take();
  // The old value is freed here, so the member may hold only malloc'd text or null, never a
  // literal.
  free(theDevice->*theVariable.mValue);
  theDevice->*theVariable.mValue = aText;
  yrCString theBody;
  // Formatted while the lock is held, because another setter may free aText once it is released.
  // The body starts at the variable's name, without the opening bracket, and likewise ends without
  // the closing one.
  if (theVariable.mfEvented) theBody.Format("%s>%s</%s", theVariable.mName, aText, theVariable.mName);
  theDevice->mEventLock->Give();
  if (!theVariable.mfEvented) return;
  // Read in its own statement: Detach gives the buffer away, and the order in which call arguments
  // are evaluated is not fixed.
  const int theLength = (int)theBody.GetLength();
  UPnPSendEvent(aDevice, theBody.Detach(), theLength, theVariable.mServiceName);
}

void SetText(UPnPDeviceObject* aDevice, int anIndex, const char* aValue) {
  const UPnPStateVariable& theVariable = kUPnPStateVariables[anIndex];
  // Held to the end: the chain's take-down waits for it, so nothing of the device goes away under us.
  GenericDevice_LiveGuard theGuard(aDevice);
  if (!theGuard.IsLive()) return;
  // A tagged variable the device does not support is left as it was: no new value, no event. A
  // null tag skips the test.
  if (theVariable.mEventTag != nullptr && !GenericDevice_SupportEvent(aDevice, theVariable.mEventTag)) return;
  Store(aDevice, anIndex, GenericDevice_XmlEscape(aValue));
}

void SetNumber(UPnPDeviceObject* aDevice, int anIndex, uint32_t aValue) {
  const UPnPStateVariable& theVariable = kUPnPStateVariables[anIndex];
  GenericDevice_LiveGuard theGuard(aDevice);
  if (!theGuard.IsLive()) return;
  if (theVariable.mEventTag != nullptr && !GenericDevice_SupportEvent(aDevice, theVariable.mEventTag)) return;
  // Digits need no XML escaping, so the formatted buffer goes straight to Store, which takes it
  // over.
  Store(aDevice, anIndex, yrCString::MakeFormat("%u", (unsigned)aValue).Detach());
}

}  // namespace

// The index is given separately from the name, so both must denote the same variable; nothing
// checks that they agree.
#define TEXT_SETTER(service, name, index) \
  void UpnpSetState_MediaServer_##service##_##name(UPnPDeviceObject* aDevice, const char* aValue) { \
    SetText(aDevice, index, aValue);                                                                \
  }
// The parameter type follows the variable, but signed values are cast and stored in unsigned
// decimal form; 1 becomes the text 1.
#define NUMBER_SETTER(service, name, type, index)                                            \
  void UpnpSetState_MediaServer_##service##_##name(UPnPDeviceObject* aDevice, type aValue) { \
    SetNumber(aDevice, index, (uint32_t)aValue);                                             \
  }

// One public setter per table row. LastChange and LastChange_All are set separately: only the
// first raises an event, while the second just stores the full document for new subscribers.
TEXT_SETTER(BasicManagement, ActiveTestIDs, kActiveTestIDs)
TEXT_SETTER(BasicManagement, DeviceStatus, kDeviceStatus)
TEXT_SETTER(BasicManagement, LogURIs, kLogURIs)
NUMBER_SETTER(BasicManagement, SequenceMode, int32_t, kSequenceMode)
TEXT_SETTER(BasicManagement, TestIDs, kTestIDs)
NUMBER_SETTER(ConfigurationManagement, AlarmsEnabled, int32_t, kAlarmsEnabled)
TEXT_SETTER(ConfigurationManagement, AttributeValuesUpdate, kAttributeValuesUpdate)
TEXT_SETTER(ConfigurationManagement, ConfigurationUpdate, kConfigurationUpdate)
NUMBER_SETTER(ConfigurationManagement, InconsistentStatus, int32_t, kInconsistentStatus)
TEXT_SETTER(ConfigurationManagement, SupportedDataModelsUpdate, kSupportedDataModelsUpdate)
TEXT_SETTER(ConfigurationManagement, SupportedParametersUpdate, kSupportedParametersUpdate)
TEXT_SETTER(ConnectionManager, CurrentConnectionIDs, kCurrentConnectionIDs)
TEXT_SETTER(ConnectionManager, SinkProtocolInfo, kSinkProtocolInfo)
TEXT_SETTER(ConnectionManager, SourceProtocolInfo, kSourceProtocolInfo)
TEXT_SETTER(ContentDirectory, ContainerUpdateIDs, kContainerUpdateIDs)
NUMBER_SETTER(ContentDirectory, SystemUpdateID, uint32_t, kSystemUpdateID)
TEXT_SETTER(ContentDirectory, X_A_ARG_TYPE_RecordDestinationList, kRecordDestinationList)
TEXT_SETTER(EnergyManagement, NetworkInterfaceInfo, kNetworkInterfaceInfo)
TEXT_SETTER(ScheduledRecording, LastChange, kLastChange)
TEXT_SETTER(ScheduledRecording, LastChange_All, kLastChangeAll)
NUMBER_SETTER(X_MS_MediaReceiverRegistrar, AuthorizationDeniedUpdateID, uint32_t, kAuthorizationDeniedUpdateID)
NUMBER_SETTER(X_MS_MediaReceiverRegistrar, AuthorizationGrantedUpdateID, uint32_t, kAuthorizationGrantedUpdateID)
NUMBER_SETTER(X_MS_MediaReceiverRegistrar, ValidationRevokedUpdateID, uint32_t, kValidationRevokedUpdateID)
NUMBER_SETTER(X_MS_MediaReceiverRegistrar, ValidationSucceededUpdateID, uint32_t, kValidationSucceededUpdateID)
TEXT_SETTER(X_ServiceManager, ServiceManagerInfo, kServiceManagerInfo)

#undef TEXT_SETTER
#undef NUMBER_SETTER

char* UPnPMediaServer_GetStateValue(UPnPDeviceObject* aDevice, const char* aServiceName, const char* aName) {
  // The guard stays in scope through the copy, so the device cannot be taken down while its
  // members are read.
  GenericDevice_LiveGuard theGuard(aDevice);
  if (!theGuard.IsLive() || aServiceName == nullptr || aName == nullptr) return nullptr;
  UPnPExtendedDeviceObject* theDevice = static_cast<UPnPExtendedDeviceObject*>(aDevice);
  for (const UPnPStateVariable& theVariable : kUPnPStateVariables) {
    // Both names must match exactly, with the service in its prefixed form, such as
    // MediaServer_ContentDirectory. An unknown pair ends in null.
    if (strcmp(theVariable.mServiceName, aServiceName) != 0 || strcmp(theVariable.mName, aName) != 0) continue;
    theDevice->mEventLock->Take();
    // Copied under the lock because a setter may free the stored string right afterwards. The
    // caller must free the copy, which is in XML form, so texts are still escaped.
    char* theCopy = strdup(theDevice->*theVariable.mValue);
    theDevice->mEventLock->Give();
    return theCopy;
  }
  return nullptr;
}
