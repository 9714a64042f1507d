// The MediaServer device on the UPnP stack's chain: its extended device record (evented state and
// subscriber lists), its creation, SSDP (search answers, announcements, withdrawals, address changes)
// and its HTTP routing with the device description and the service descriptions.
#pragma once

#include <stdint.h>

#include "GenericDevice.h"

// The device's services in their fixed order (announcements, withdrawals, "ssdp:all" answers, SOAP).
struct UPnPMediaServerService {
  const char* mName;     // "ContentDirectory": disabled table, HasService
  const char* mType;     // NT / ST, with its own version
  uint32_t mMaxVersion;  // highest version accepted in a search
};
extern const UPnPMediaServerService kUPnPMediaServerServices[9];

// The device record with the current value of every evented state variable (owned texts, escaped,
// never null while the device exists) and, per evented service, its subscriber list and count.
struct UPnPExtendedDeviceObject : UPnPDeviceObject {
  char* MediaServer_BasicManagement_ActiveTestIDs;
  char* MediaServer_BasicManagement_DeviceStatus;
  char* MediaServer_BasicManagement_LogURIs;
  char* MediaServer_BasicManagement_SequenceMode;
  char* MediaServer_BasicManagement_TestIDs;
  char* MediaServer_ConfigurationManagement_AlarmsEnabled;
  char* MediaServer_ConfigurationManagement_AttributeValuesUpdate;
  char* MediaServer_ConfigurationManagement_ConfigurationUpdate;
  char* MediaServer_ConfigurationManagement_InconsistentStatus;
  char* MediaServer_ConfigurationManagement_SupportedDataModelsUpdate;
  char* MediaServer_ConfigurationManagement_SupportedParametersUpdate;
  char* MediaServer_ConnectionManager_CurrentConnectionIDs;
  char* MediaServer_ConnectionManager_SinkProtocolInfo;
  char* MediaServer_ConnectionManager_SourceProtocolInfo;
  char* MediaServer_ContentDirectory_ContainerUpdateIDs;
  char* MediaServer_ContentDirectory_SystemUpdateID;
  char* MediaServer_ContentDirectory_X_A_ARG_TYPE_RecordDestinationList;
  char* MediaServer_EnergyManagement_NetworkInterfaceInfo;
  char* MediaServer_ScheduledRecording_LastChange;
  char* MediaServer_ScheduledRecording_LastChange_All;
  char* MediaServer_X_MS_MediaReceiverRegistrar_AuthorizationDeniedUpdateID;
  char* MediaServer_X_MS_MediaReceiverRegistrar_AuthorizationGrantedUpdateID;
  char* MediaServer_X_MS_MediaReceiverRegistrar_ValidationRevokedUpdateID;
  char* MediaServer_X_MS_MediaReceiverRegistrar_ValidationSucceededUpdateID;
  char* MediaServer_X_ServiceManager_ServiceManagerInfo;

  SubscriberInfo* mHeadSubscriberPtr_MediaServer_BasicManagement;
  uint32_t mNumberOfSubscribers_MediaServer_BasicManagement;
  SubscriberInfo* mHeadSubscriberPtr_MediaServer_ConfigurationManagement;
  uint32_t mNumberOfSubscribers_MediaServer_ConfigurationManagement;
  SubscriberInfo* mHeadSubscriberPtr_MediaServer_ConnectionManager;
  uint32_t mNumberOfSubscribers_MediaServer_ConnectionManager;
  SubscriberInfo* mHeadSubscriberPtr_MediaServer_ContentDirectory;
  uint32_t mNumberOfSubscribers_MediaServer_ContentDirectory;
  SubscriberInfo* mHeadSubscriberPtr_MediaServer_EnergyManagement;
  uint32_t mNumberOfSubscribers_MediaServer_EnergyManagement;
  SubscriberInfo* mHeadSubscriberPtr_MediaServer_ScheduledRecording;
  uint32_t mNumberOfSubscribers_MediaServer_ScheduledRecording;
  SubscriberInfo* mHeadSubscriberPtr_MediaServer_X_MS_MediaReceiverRegistrar;
  uint32_t mNumberOfSubscribers_MediaServer_X_MS_MediaReceiverRegistrar;
  SubscriberInfo* mHeadSubscriberPtr_MediaServer_X_ServiceManager;
  uint32_t mNumberOfSubscribers_MediaServer_X_ServiceManager;
};

// Creates the device on the chain (the chain owns it; it is taken down when the chain ends) with its
// web server, web client, timer queue and SSDP sockets. Nothing is sent before the chain runs.
UPnPDeviceObject* UPnPMediaServerCreateDeviceStack(ILibBaseChain* aChain, const UPnPDeviceInfo* anInfo);
// "urn:schemas-upnp-org:device:MediaServer:1".
const char* UPnPMediaServer_GetDeviceURN(UPnPDeviceObject* aDevice);

// Chain hooks and callbacks of the device (set at creation).
void UPnPMasterPerform(void* aDevice);
void UPnPPostMX_MSEARCH(void* aSearchState);
void UPnPSendByeBye(UPnPDeviceObject* aDevice);
void UPnPPostDestroyDeviceStack(void* aDevice);
void UPnPProcessHTTPPacket(ILibWebServer_Session* aSession, struct packetheader* aHeader, char* aBody, int anOffset,
                           int aLength);
