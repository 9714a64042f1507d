// Evented state variables of the MediaServer device: the stored value of each (escaped text or decimal
// digits, never null while the device exists) and its setter. A setter stores the value so that later
// subscribers get it in their initial event and raises an event with that one variable to the live
// subscribers of its service.
//
// Any thread. A setter called while the device's chain is being taken down, or after, does nothing.
#pragma once

#include <stdint.h>

#include "UPnPMediaServerDevice.h"

// One evented variable, in the order of the device record.
struct UPnPStateVariable {
  const char* mServiceName;  // "MediaServer_ContentDirectory"
  const char* mName;         // "SystemUpdateID": the element name in events
  const char* mEventTag;     // the hook-set tag that gates it, or null
  char* UPnPExtendedDeviceObject::*mValue;
  // What the initial event carries for it; null: left out of initial events.
  char* UPnPExtendedDeviceObject::*mInitialValue;
  bool mfEvented;  // false: stored only
};
#define kUPnPStateVariableCount 25
extern const UPnPStateVariable kUPnPStateVariables[kUPnPStateVariableCount];

// The setters. Texts are copied (escaped); numbers are stored as "%u" (a negative signed value as its
// unsigned 32-bit equivalent).
void UpnpSetState_MediaServer_BasicManagement_ActiveTestIDs(UPnPDeviceObject* aDevice, const char* aValue);
void UpnpSetState_MediaServer_BasicManagement_DeviceStatus(UPnPDeviceObject* aDevice, const char* aValue);
void UpnpSetState_MediaServer_BasicManagement_LogURIs(UPnPDeviceObject* aDevice, const char* aValue);
void UpnpSetState_MediaServer_BasicManagement_SequenceMode(UPnPDeviceObject* aDevice, int32_t aValue);
void UpnpSetState_MediaServer_BasicManagement_TestIDs(UPnPDeviceObject* aDevice, const char* aValue);
void UpnpSetState_MediaServer_ConfigurationManagement_AlarmsEnabled(UPnPDeviceObject* aDevice, int32_t aValue);
void UpnpSetState_MediaServer_ConfigurationManagement_AttributeValuesUpdate(UPnPDeviceObject* aDevice,
                                                                            const char* aValue);
void UpnpSetState_MediaServer_ConfigurationManagement_ConfigurationUpdate(UPnPDeviceObject* aDevice,
                                                                          const char* aValue);
void UpnpSetState_MediaServer_ConfigurationManagement_InconsistentStatus(UPnPDeviceObject* aDevice, int32_t aValue);
void UpnpSetState_MediaServer_ConfigurationManagement_SupportedDataModelsUpdate(UPnPDeviceObject* aDevice,
                                                                                const char* aValue);
void UpnpSetState_MediaServer_ConfigurationManagement_SupportedParametersUpdate(UPnPDeviceObject* aDevice,
                                                                                const char* aValue);
void UpnpSetState_MediaServer_ConnectionManager_CurrentConnectionIDs(UPnPDeviceObject* aDevice, const char* aValue);
void UpnpSetState_MediaServer_ConnectionManager_SinkProtocolInfo(UPnPDeviceObject* aDevice, const char* aValue);
void UpnpSetState_MediaServer_ConnectionManager_SourceProtocolInfo(UPnPDeviceObject* aDevice, const char* aValue);
void UpnpSetState_MediaServer_ContentDirectory_ContainerUpdateIDs(UPnPDeviceObject* aDevice, const char* aValue);
void UpnpSetState_MediaServer_ContentDirectory_SystemUpdateID(UPnPDeviceObject* aDevice, uint32_t aValue);
void UpnpSetState_MediaServer_ContentDirectory_X_A_ARG_TYPE_RecordDestinationList(UPnPDeviceObject* aDevice,
                                                                                 const char* aValue);
void UpnpSetState_MediaServer_EnergyManagement_NetworkInterfaceInfo(UPnPDeviceObject* aDevice, const char* aValue);
void UpnpSetState_MediaServer_ScheduledRecording_LastChange(UPnPDeviceObject* aDevice, const char* aValue);
// Stores the whole LastChange document for later initial events; raises no event.
void UpnpSetState_MediaServer_ScheduledRecording_LastChange_All(UPnPDeviceObject* aDevice, const char* aValue);
void UpnpSetState_MediaServer_X_MS_MediaReceiverRegistrar_AuthorizationDeniedUpdateID(UPnPDeviceObject* aDevice,
                                                                                      uint32_t aValue);
void UpnpSetState_MediaServer_X_MS_MediaReceiverRegistrar_AuthorizationGrantedUpdateID(UPnPDeviceObject* aDevice,
                                                                                       uint32_t aValue);
void UpnpSetState_MediaServer_X_MS_MediaReceiverRegistrar_ValidationRevokedUpdateID(UPnPDeviceObject* aDevice,
                                                                                    uint32_t aValue);
void UpnpSetState_MediaServer_X_MS_MediaReceiverRegistrar_ValidationSucceededUpdateID(UPnPDeviceObject* aDevice,
                                                                                      uint32_t aValue);
void UpnpSetState_MediaServer_X_ServiceManager_ServiceManagerInfo(UPnPDeviceObject* aDevice, const char* aValue);

// A copy of the stored value of a variable of that service and name (malloc'd), or null. Any thread.
char* UPnPMediaServer_GetStateValue(UPnPDeviceObject* aDevice, const char* aServiceName, const char* aName);
