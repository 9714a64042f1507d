// The description texts are built once from compact service tables, so that every argument names its
// state variable in one place and the optional parts line up with their slots.
//
// Service table syntax, one entry per line:
//   A[tag] Name [in:Variable ...] [>out:Variable ...]      an action with its arguments in order
//   V[tag] yes|no Name dataType [=v1,v2...] [[min,max]] [~default]
// An entry with a tag (":search" ...) is optional: it becomes one "%@" slot and one fragment.
#include "UPnPMediaServerDescriptions.h"

#include <string.h>

#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The raw string opens with a line break, so the table starts with an empty line that BuildSCPD
// skips. The two ":pfc" actions name variables that all stand untagged below, so they can be left
// out or put in without touching the variable list. The built template has two slots.
const char kConnectionManager[] = R"(
A GetCurrentConnectionInfo ConnectionID:A_ARG_TYPE_ConnectionID >RcsID:A_ARG_TYPE_RcsID >AVTransportID:A_ARG_TYPE_AVTransportID >ProtocolInfo:A_ARG_TYPE_ProtocolInfo >PeerConnectionManager:A_ARG_TYPE_ConnectionManager >PeerConnectionID:A_ARG_TYPE_ConnectionID >Direction:A_ARG_TYPE_Direction >Status:A_ARG_TYPE_ConnectionStatus
A GetProtocolInfo >Source:SourceProtocolInfo >Sink:SinkProtocolInfo
A GetCurrentConnectionIDs >ConnectionIDs:CurrentConnectionIDs
A:pfc PrepareForConnection RemoteProtocolInfo:A_ARG_TYPE_ProtocolInfo PeerConnectionManager:A_ARG_TYPE_ConnectionManager PeerConnectionID:A_ARG_TYPE_ConnectionID Direction:A_ARG_TYPE_Direction >ConnectionID:A_ARG_TYPE_ConnectionID >AVTransportID:A_ARG_TYPE_AVTransportID >RcsID:A_ARG_TYPE_RcsID
A:pfc ConnectionComplete ConnectionID:A_ARG_TYPE_ConnectionID
V no A_ARG_TYPE_ProtocolInfo string
V no A_ARG_TYPE_ConnectionStatus string =OK,ContentFormatMismatch,InsufficientBandwidth,UnreliableChannel,Unknown
V no A_ARG_TYPE_AVTransportID i4
V no A_ARG_TYPE_RcsID i4
V no A_ARG_TYPE_ConnectionID i4
V no A_ARG_TYPE_ConnectionManager string
V yes SourceProtocolInfo string
V yes SinkProtocolInfo string
V no A_ARG_TYPE_Direction string =Input,Output
V yes CurrentConnectionIDs string
)";

// This table gives 24 slots: eleven tagged actions and thirteen tagged variables. An action and
// the variables it alone needs share a tag, such as Search and A_ARG_TYPE_SearchCriteria under
// ":search", so a choice by tag keeps or drops both. A variable that an untagged action also
// names, such as A_ARG_TYPE_Filter for Browse, has to stay untagged, or the remaining action would
// point at an undeclared variable.
const char kContentDirectory[] = R"(
A Browse ObjectID:A_ARG_TYPE_ObjectID BrowseFlag:A_ARG_TYPE_BrowseFlag Filter:A_ARG_TYPE_Filter StartingIndex:A_ARG_TYPE_Index RequestedCount:A_ARG_TYPE_Count SortCriteria:A_ARG_TYPE_SortCriteria >Result:A_ARG_TYPE_Result >NumberReturned:A_ARG_TYPE_Count >TotalMatches:A_ARG_TYPE_Count >UpdateID:A_ARG_TYPE_UpdateID
A:search Search ContainerID:A_ARG_TYPE_ObjectID SearchCriteria:A_ARG_TYPE_SearchCriteria Filter:A_ARG_TYPE_Filter StartingIndex:A_ARG_TYPE_Index RequestedCount:A_ARG_TYPE_Count SortCriteria:A_ARG_TYPE_SortCriteria >Result:A_ARG_TYPE_Result >NumberReturned:A_ARG_TYPE_Count >TotalMatches:A_ARG_TYPE_Count >UpdateID:A_ARG_TYPE_UpdateID
A GetSearchCapabilities >SearchCaps:SearchCapabilities
A GetSortCapabilities >SortCaps:SortCapabilities
A GetSystemUpdateID >Id:SystemUpdateID
A:upload DestroyObject ObjectID:A_ARG_TYPE_ObjectID
A:upload CreateObject ContainerID:A_ARG_TYPE_ObjectID Elements:A_ARG_TYPE_Result >ObjectID:A_ARG_TYPE_ObjectID >Result:A_ARG_TYPE_Result
A:upload X_GetDLNAUploadProfiles UploadProfiles:X_A_ARG_Type_UploadProfiles >SupportedUploadProfiles:X_A_ARG_Type_SupportedUploadProfiles
A:featurelist GetFeatureList >FeatureList:FeatureList
A:ffq FreeFormQuery ContainerID:A_ARG_TYPE_ObjectID CDSView:A_ARG_TYPE_CDSView QueryRequest:A_ARG_TYPE_QueryRequest >QueryResult:A_ARG_TYPE_QueryResult >UpdateID:A_ARG_TYPE_UpdateID
A:ffq GetFreeFormQueryCapabilities >FFQCapabilities:A_ARG_TYPE_FFQCapabilities
A:updateobject UpdateObject ObjectID:A_ARG_TYPE_ObjectID CurrentTagValue:A_ARG_TYPE_TagValueList NewTagValue:A_ARG_TYPE_TagValueList
A:hdlnk X_HDLnkGetRecordDestinationInfo RecordDestinationID:X_A_ARG_TYPE_RecordDestinationID >RecordDestinationInfo:X_A_ARG_TYPE_RecordDestinationInfo
A:hdlnk X_HDLnkGetRecordContainerID RecordDestinationID:X_A_ARG_TYPE_RecordDestinationID Elements:A_ARG_TYPE_Result >ContainerID:A_ARG_TYPE_ObjectID
A:hdlnk X_HDLnkGetRecordDestinations >RecordDestinationList:X_A_ARG_TYPE_RecordDestinationList
V no A_ARG_TYPE_BrowseFlag string =BrowseMetadata,BrowseDirectChildren
V yes SystemUpdateID ui4
V:containerupdateids yes ContainerUpdateIDs string
V no A_ARG_TYPE_Count ui4
V no A_ARG_TYPE_SortCriteria string
V:search no A_ARG_TYPE_SearchCriteria string
V no SortCapabilities string
V no A_ARG_TYPE_Index ui4
V no A_ARG_TYPE_ObjectID string
V no A_ARG_TYPE_UpdateID ui4
V no A_ARG_TYPE_Result string
V no SearchCapabilities string
V no A_ARG_TYPE_Filter string
V:upload no X_A_ARG_Type_UploadProfiles string
V:upload no X_A_ARG_Type_SupportedUploadProfiles string
V:featurelist no FeatureList string
V:ffq no A_ARG_TYPE_CDSView ui4
V:ffq no A_ARG_TYPE_QueryRequest string
V:ffq no A_ARG_TYPE_QueryResult string
V:ffq no A_ARG_TYPE_FFQCapabilities string
V:updateobject no A_ARG_TYPE_TagValueList string
V:hdlnk yes X_A_ARG_TYPE_RecordDestinationList string
V:hdlnk no X_A_ARG_TYPE_RecordDestinationID string
V:hdlnk no X_A_ARG_TYPE_RecordDestinationInfo string
)";

// With the tagged entries left out, GetDeviceStatus and DeviceStatus remain, so both lists of the
// description still hold an entry. SequenceMode shows the default form ("~0") and A_ARG_TYPE_DSCP
// the range form ("[0,63]"). Allowed values are split at commas alone, so the underscore in
// Error_Internal is part of the value.
const char kBasicManagement[] = R"(
A GetDeviceStatus >DeviceStatus:DeviceStatus
A:extra Reboot
A:extra BaselineReset
A:extra SetSequenceMode NewSequenceMode:SequenceMode
A:extra GetSequenceMode >CurrentSequenceMode:SequenceMode
A:extra GetBandwidthTestInfo >BandwidthTestInfo:A_ARG_TYPE_BandwidthTestInfo
A:extra BandwidthTest BandwidthTestSpec:A_ARG_TYPE_BandwidthTestSpec TestEndpoint:A_ARG_TYPE_TestEndpoint TestSchedule:A_ARG_TYPE_TestSchedule TestSessID:A_ARG_TYPE_TestSessID >TestID:A_ARG_TYPE_TestID
A:extra GetBandwidthTestResult TestID:A_ARG_TYPE_TestID >Status:A_ARG_TYPE_BandwidthTestStatus >BandwidthTestResult:A_ARG_TYPE_BandwidthTestResult
A:extra InterfaceReset Interfaces:A_ARG_TYPE_Interfaces >TestID:A_ARG_TYPE_TestID
A:extra GetInterfaceResetResult TestID:A_ARG_TYPE_TestID >Status:A_ARG_TYPE_InterfaceResetStatus
A:extra GetLogURIs >LogURIs:LogURIs
A:extra SetLogInfo LogURI:A_ARG_TYPE_LogURI Enabled:A_ARG_TYPE_Boolean LogLevel:A_ARG_TYPE_LogLevel
A:extra GetLogInfo LogURI:A_ARG_TYPE_LogURI >Enabled:A_ARG_TYPE_Boolean >LogLevel:A_ARG_TYPE_LogLevel >LogURL:A_ARG_TYPE_LogURL >MaxSize:A_ARG_TYPE_LogMaxSize >LastChange:A_ARG_TYPE_DateTime
A:extra GetACLData >ACL:A_ARG_TYPE_ACL
A:dlnabm Ping Host:A_ARG_TYPE_Host NumberOfRepetitions:A_ARG_TYPE_UInt Timeout:A_ARG_TYPE_MSecs DataBlockSize:A_ARG_TYPE_UShort DSCP:A_ARG_TYPE_DSCP >TestID:A_ARG_TYPE_TestID
A:dlnabm GetPingResult TestID:A_ARG_TYPE_TestID >Status:A_ARG_TYPE_PingStatus >AdditionalInfo:A_ARG_TYPE_String >SuccessCount:A_ARG_TYPE_UInt >FailureCount:A_ARG_TYPE_UInt >AverageResponseTime:A_ARG_TYPE_MSecs >MinimumResponseTime:A_ARG_TYPE_MSecs >MaximumResponseTime:A_ARG_TYPE_MSecs
A:dlnabm NSLookup HostName:A_ARG_TYPE_HostName DNSServer:A_ARG_TYPE_Host NumberOfRepetitions:A_ARG_TYPE_UInt Timeout:A_ARG_TYPE_MSecs >TestID:A_ARG_TYPE_TestID
A:dlnabm GetNSLookupResult TestID:A_ARG_TYPE_TestID >Status:A_ARG_TYPE_NSLookupStatus >AdditionalInfo:A_ARG_TYPE_String >SuccessCount:A_ARG_TYPE_UInt >Result:A_ARG_TYPE_NSLookupResult
A:dlnabm Traceroute Host:A_ARG_TYPE_Host Timeout:A_ARG_TYPE_MSecs DataBlockSize:A_ARG_TYPE_UShort MaxHopCount:A_ARG_TYPE_UInt DSCP:A_ARG_TYPE_DSCP >TestID:A_ARG_TYPE_TestID
A:dlnabm GetTracerouteResult TestID:A_ARG_TYPE_TestID >Status:A_ARG_TYPE_TracerouteStatus >AdditionalInfo:A_ARG_TYPE_String >ResponseTime:A_ARG_TYPE_MSecs >HopHosts:A_ARG_TYPE_Hosts
A:dlnabm SelfTest >TestID:A_ARG_TYPE_TestID
A:dlnabm GetSelfTestResult TestID:A_ARG_TYPE_TestID >Result:A_ARG_TYPE_Boolean >AdditionalInfo:A_ARG_TYPE_String
A:dlnabm GetTestIDs >TestIDs:TestIDs
A:dlnabm GetActiveTestIDs >TestIDs:ActiveTestIDs
A:dlnabm GetTestInfo TestID:A_ARG_TYPE_TestID >Type:A_ARG_TYPE_TestType >State:A_ARG_TYPE_TestState
A:dlnabm CancelTest TestID:A_ARG_TYPE_TestID
V yes DeviceStatus string
V:extra yes SequenceMode boolean ~0
V:extra yes LogURIs string
V:extra no A_ARG_TYPE_DateTime dateTime
V:extra no A_ARG_TYPE_RebootStatus string
V:extra no A_ARG_TYPE_TestEndpoint string =Client,Server
V:extra no A_ARG_TYPE_TestSchedule string
V:extra no A_ARG_TYPE_TestSessID string
V:extra no A_ARG_TYPE_BandwidthTestInfo string
V:extra no A_ARG_TYPE_BandwidthTestSpec string
V:extra no A_ARG_TYPE_BandwidthTestStatus string
V:extra no A_ARG_TYPE_BandwidthTestResult string
V:extra no A_ARG_TYPE_Interfaces string =AllInterfaces,NorthboundInterfaces,RequestInterface
V:extra no A_ARG_TYPE_InterfaceResetStatus string
V:extra no A_ARG_TYPE_LogURI string
V:extra no A_ARG_TYPE_LogURL string
V:extra no A_ARG_TYPE_LogLevel string =Alert,Critical,Debug,Emergency,Error,Informational,Notice,Warning
V:extra no A_ARG_TYPE_LogMaxSize ui4
V:extra no A_ARG_TYPE_ACL string
V:dlnabm yes TestIDs string
V:dlnabm yes ActiveTestIDs string
V:dlnabm no A_ARG_TYPE_Boolean boolean
V:dlnabm no A_ARG_TYPE_String string
V:dlnabm no A_ARG_TYPE_UShort ui2
V:dlnabm no A_ARG_TYPE_UInt ui4
V:dlnabm no A_ARG_TYPE_MSecs ui4
V:dlnabm no A_ARG_TYPE_TestID ui4
V:dlnabm no A_ARG_TYPE_TestType string =NSLookup,Ping,Traceroute,SelfTest,BandwidthTest,InterfaceReset
V:dlnabm no A_ARG_TYPE_TestState string =Requested,InProgress,Canceled,Completed
V:dlnabm no A_ARG_TYPE_DSCP ui1 [0,63]
V:dlnabm no A_ARG_TYPE_Host string
V:dlnabm no A_ARG_TYPE_Hosts string
V:dlnabm no A_ARG_TYPE_HostName string
V:dlnabm no A_ARG_TYPE_PingStatus string =Success,Error_CannotResolveHostName,Error_Internal,Error_Other
V:dlnabm no A_ARG_TYPE_NSLookupStatus string =Success,Error_DNSServerNotResolved,Error_Internal,Error_Other
V:dlnabm no A_ARG_TYPE_NSLookupResult string
V:dlnabm no A_ARG_TYPE_TracerouteStatus string =Success,Error_CannotResolveHostName,Error_MaxHopCountExceeded,Error_Internal,Error_Other
)";

// One tag, ":extra", covers ten actions and five variables, which makes 15 slots.
// A_ARG_TYPE_ChangeStatus stays untagged although just ":extra" actions name it: without them it
// is declared but unused, which leaves no dangling reference.
const char kConfigurationManagement[] = R"(
A GetSupportedDataModels >SupportedDataModels:A_ARG_TYPE_SupportedDataModels
A GetSupportedParameters StartingNode:A_ARG_TYPE_PartialPath SearchDepth:A_ARG_TYPE_SearchDepth >Result:A_ARG_TYPE_StructurePathList
A GetInstances StartingNode:A_ARG_TYPE_PartialPath SearchDepth:A_ARG_TYPE_SearchDepth >Result:A_ARG_TYPE_InstancePathList
A GetValues Parameters:A_ARG_TYPE_ContentPathList >ParameterValueList:A_ARG_TYPE_ParameterValueList
A:extra GetSelectedValues StartingNode:A_ARG_TYPE_PartialPath Filter:A_ARG_TYPE_Filter >ParameterValueList:A_ARG_TYPE_ParameterValueList
A:extra SetValues ParameterValueList:A_ARG_TYPE_ParameterValueList >Status:A_ARG_TYPE_ChangeStatus
A:extra CreateInstance MultiInstanceName:A_ARG_TYPE_MultiInstancePath ChildrenInitialization:A_ARG_TYPE_ParameterInitialValueList >InstanceIdentifier:A_ARG_TYPE_InstancePath >Status:A_ARG_TYPE_ChangeStatus
A:extra DeleteInstance InstanceIdentifier:A_ARG_TYPE_InstancePath >Status:A_ARG_TYPE_ChangeStatus
A GetAttributes Parameters:A_ARG_TYPE_NodeAttributePathList >NodeAttributeValueList:A_ARG_TYPE_NodeAttributeValueList
A:extra SetAttributes NodeAttributeValueList:A_ARG_TYPE_NodeAttributeValueList >Status:A_ARG_TYPE_ChangeStatus
A:extra GetInconsistentStatus >StateVariableValue:InconsistentStatus
A GetConfigurationUpdate >StateVariableValue:ConfigurationUpdate
A GetCurrentConfigurationVersion >StateVariableValue:CurrentConfigurationVersion
A GetSupportedDataModelsUpdate >StateVariableValue:SupportedDataModelsUpdate
A GetSupportedParametersUpdate >StateVariableValue:SupportedParametersUpdate
A:extra GetAttributeValuesUpdate >StateVariableValue:AttributeValuesUpdate
A:extra GetAlarmsEnabled >StateVariableValue:AlarmsEnabled
A:extra SetAlarmsEnabled StateVariableValue:AlarmsEnabled
A:extra GetACLData StartingNodes:A_ARG_TYPE_ACLDataPathList >ACL:A_ARG_TYPE_ACL
V yes ConfigurationUpdate string
V no CurrentConfigurationVersion ui4
V yes SupportedDataModelsUpdate string
V yes SupportedParametersUpdate string
V:extra yes AttributeValuesUpdate string
V:extra yes InconsistentStatus boolean
V:extra yes AlarmsEnabled boolean
V no A_ARG_TYPE_StructurePath string
V no A_ARG_TYPE_StructurePathList string
V no A_ARG_TYPE_PartialPath string
V no A_ARG_TYPE_ParameterValueList string
V no A_ARG_TYPE_NodeAttributeValueList string
V no A_ARG_TYPE_ParameterInitialValueList string
V no A_ARG_TYPE_Filter string
V no A_ARG_TYPE_SupportedDataModels string
V no A_ARG_TYPE_SearchDepth ui4
V no A_ARG_TYPE_ChangeStatus string =ChangesCommitted,ChangesApplied
V no A_ARG_TYPE_InstancePathList string
V no A_ARG_TYPE_ContentPathList string
V no A_ARG_TYPE_MultiInstancePath string
V no A_ARG_TYPE_InstancePath string
V no A_ARG_TYPE_NodeAttributePathList string
V:extra no A_ARG_TYPE_ACLDataPathList string
V:extra no A_ARG_TYPE_ACL string
)";

// No line has a tag, so the built text has no "%@" and its record has an mOptionalCount of 0.
// A_ARG_TYPE_Duration types both the requested and the granted duration.
const char kEnergyManagement[] = R"(
A GetInterfaceInfo >NetworkInterfaceInfo:NetworkInterfaceInfo >ProxiedNetworkInterfaceInfo:ProxiedNetworkInterfaceInfo
A ServiceSubscription UniqueServiceName:A_ARG_TYPE_UniqueServiceName ResourceURI:A_ARG_TYPE_URI DurationRequest:A_ARG_TYPE_Duration >ServiceSubscriptionID:A_ARG_TYPE_ServiceSubscriptionID >DurationGranted:A_ARG_TYPE_Duration
A ServiceRenewal DurationRequest:A_ARG_TYPE_Duration ServiceSubscriptionID:A_ARG_TYPE_ServiceSubscriptionID >DurationGranted:A_ARG_TYPE_Duration
A ServiceRelease ServiceSubscriptionID:A_ARG_TYPE_ServiceSubscriptionID
V yes NetworkInterfaceInfo string
V no ProxiedNetworkInterfaceInfo string
V no A_ARG_TYPE_Duration string
V no A_ARG_TYPE_ServiceSubscriptionID ui4
V no A_ARG_TYPE_UniqueServiceName string
V no A_ARG_TYPE_URI uri
)";

// The allowed values of A_ARG_TYPE_DataTypeID are themselves names of variables in this table, so
// renaming A_ARG_TYPE_RecordSchedule, A_ARG_TYPE_RecordTask or A_ARG_TYPE_RecordScheduleParts
// means changing that list too. LastChange is the one evented variable, and no action returns it.
const char kScheduledRecording[] = R"(
A GetSortCapabilities >SortCaps:SortCapabilities >SortLevelCap:SortLevelCapability
A GetPropertyList DataTypeID:A_ARG_TYPE_DataTypeID >PropertyList:A_ARG_TYPE_PropertyList
A GetAllowedValues DataTypeID:A_ARG_TYPE_DataTypeID Filter:A_ARG_TYPE_PropertyList >PropertyInfo:A_ARG_TYPE_PropertyInfo
A GetStateUpdateID >Id:StateUpdateID
A BrowseRecordSchedules Filter:A_ARG_TYPE_PropertyList StartingIndex:A_ARG_TYPE_Index RequestedCount:A_ARG_TYPE_Count SortCriteria:A_ARG_TYPE_SortCriteria >Result:A_ARG_TYPE_RecordSchedule >NumberReturned:A_ARG_TYPE_Count >TotalMatches:A_ARG_TYPE_Count >UpdateID:StateUpdateID
A BrowseRecordTasks RecordScheduleID:A_ARG_TYPE_ObjectID Filter:A_ARG_TYPE_PropertyList StartingIndex:A_ARG_TYPE_Index RequestedCount:A_ARG_TYPE_Count SortCriteria:A_ARG_TYPE_SortCriteria >Result:A_ARG_TYPE_RecordTask >NumberReturned:A_ARG_TYPE_Count >TotalMatches:A_ARG_TYPE_Count >UpdateID:StateUpdateID
A CreateRecordSchedule Elements:A_ARG_TYPE_RecordScheduleParts >RecordScheduleID:A_ARG_TYPE_ObjectID >Result:A_ARG_TYPE_RecordSchedule >UpdateID:StateUpdateID
A DeleteRecordSchedule RecordScheduleID:A_ARG_TYPE_ObjectID
A GetRecordSchedule RecordScheduleID:A_ARG_TYPE_ObjectID Filter:A_ARG_TYPE_PropertyList >Result:A_ARG_TYPE_RecordSchedule >UpdateID:StateUpdateID
A EnableRecordSchedule RecordScheduleID:A_ARG_TYPE_ObjectID
A DisableRecordSchedule RecordScheduleID:A_ARG_TYPE_ObjectID
A DeleteRecordTask RecordTaskID:A_ARG_TYPE_ObjectID
A GetRecordTask RecordTaskID:A_ARG_TYPE_ObjectID Filter:A_ARG_TYPE_PropertyList >Result:A_ARG_TYPE_RecordTask >UpdateID:StateUpdateID
A EnableRecordTask RecordTaskID:A_ARG_TYPE_ObjectID
A DisableRecordTask RecordTaskID:A_ARG_TYPE_ObjectID
A ResetRecordTask RecordTaskID:A_ARG_TYPE_ObjectID
A GetRecordScheduleConflicts RecordScheduleID:A_ARG_TYPE_ObjectID >RecordScheduleConflictIDList:A_ARG_TYPE_ObjectIDList >UpdateID:StateUpdateID
A GetRecordTaskConflicts RecordTaskID:A_ARG_TYPE_ObjectID >RecordTaskConflictIDList:A_ARG_TYPE_ObjectIDList >UpdateID:StateUpdateID
V no SortCapabilities string
V no SortLevelCapability ui4
V no StateUpdateID ui4
V yes LastChange string
V no A_ARG_TYPE_PropertyList string
V no A_ARG_TYPE_DataTypeID string =A_ARG_TYPE_RecordSchedule,A_ARG_TYPE_RecordTask,A_ARG_TYPE_RecordScheduleParts
V no A_ARG_TYPE_ObjectID string
V no A_ARG_TYPE_ObjectIDList string
V no A_ARG_TYPE_PropertyInfo string
V no A_ARG_TYPE_Index ui4
V no A_ARG_TYPE_Count ui4
V no A_ARG_TYPE_SortCriteria string
V no A_ARG_TYPE_RecordSchedule string
V no A_ARG_TYPE_RecordTask string
V no A_ARG_TYPE_RecordScheduleParts string
)";

// The four evented counters have no action that reads them, so a control point learns them by
// subscribing. Variable names are local to a table: A_ARG_TYPE_Result is an int here but a string
// in the ContentDirectory table.
const char kMediaReceiverRegistrar[] = R"(
A IsAuthorized DeviceID:A_ARG_TYPE_DeviceID >Result:A_ARG_TYPE_Result
A IsValidated DeviceID:A_ARG_TYPE_DeviceID >Result:A_ARG_TYPE_Result
V no A_ARG_TYPE_DeviceID string
V no A_ARG_TYPE_Result int
V yes AuthorizationGrantedUpdateID ui4
V yes AuthorizationDeniedUpdateID ui4
V yes ValidationSucceededUpdateID ui4
V yes ValidationRevokedUpdateID ui4
)";

// No variable here is evented, unlike in the other tables, which have at least one "yes" each. The
// update ID is typed by A_ARG_TYPE_UpdateID, where the ScheduledRecording table uses
// StateUpdateID.
const char kScheduledRecordingExt[] = R"(
A X_CreateRecordSchedule Elements:A_ARG_TYPE_RecordScheduleParts >RecordScheduleID:A_ARG_TYPE_ObjectID >Result:A_ARG_TYPE_RecordSchedule >UpdateID:A_ARG_TYPE_UpdateID
A X_DeleteRecordSchedule RecordScheduleID:A_ARG_TYPE_ObjectID
A X_GetRecordScheduleList SearchCriteria:A_ARG_TYPE_SearchCriteria Filter:A_ARG_TYPE_Filter StartingIndex:A_ARG_TYPE_Index RequestedCount:A_ARG_TYPE_Count SortCriteria:A_ARG_TYPE_SortCriteria >Result:A_ARG_TYPE_Result >NumberReturned:A_ARG_TYPE_Count >TotalMatches:A_ARG_TYPE_Count >UpdateID:A_ARG_TYPE_UpdateID
V no A_ARG_TYPE_SearchCriteria string
V no A_ARG_TYPE_Filter string
V no A_ARG_TYPE_Index ui4
V no A_ARG_TYPE_SortCriteria string
V no A_ARG_TYPE_Result string
V no A_ARG_TYPE_UpdateID ui4
V no A_ARG_TYPE_Count ui4
V no A_ARG_TYPE_RecordScheduleParts string
V no A_ARG_TYPE_RecordSchedule string
V no A_ARG_TYPE_ObjectID string
)";

// GetProperty calls its arguments Property and Parameters, while SetProperty says PropertyID and
// Parameter for the same variables. Argument names are part of the control messages, so evening
// them out would change the interface of the service.
const char kServiceManager[] = R"(
A GetProperty ServiceID:ARG_ServiceManagerServiceID Property:ARG_ServiceManagerProperty Parameters:ARG_ServiceManagerParameters >Value:ARG_ServiceManagerValue
A PerformAction ServiceID:ARG_ServiceManagerServiceID ActionID:ARG_ServiceManagerAction Parameter:ARG_ServiceManagerParameters
A SetProperty ServiceID:ARG_ServiceManagerServiceID PropertyID:ARG_ServiceManagerProperty Parameter:ARG_ServiceManagerParameters PropertyValue:ARG_ServiceManagerValue
V no ARG_ServiceManagerServiceID string
V no ARG_ServiceManagerProperty string
V no ARG_ServiceManagerParameters string
V no ARG_ServiceManagerAction string
V no ARG_ServiceManagerValue string
V yes ServiceManagerInfo string
)";

// One row of input for BuildSCPD. It holds plain pointers to string literals and owns nothing,
// which lets kServices be constexpr.
struct ServiceSource {
  // Becomes the key in Templates::mServices, so it is the exact, case-sensitive name a caller has
  // to ask for.
  const char* mName;
  // A service table in the line syntax described at the top, parsed once by BuildSCPD.
  const char* mTable;
  // Copied as it stands into the XML declaration. XML reads encoding names without regard to case,
  // so "UTF-8" and "utf-8" mean the same and differ just in the bytes sent.
  const char* mEncoding;
};
// The order of rows has no effect on lookups, since the results go into a map. A name listed twice
// would leave just the later template, because the second assignment replaces the first.
constexpr ServiceSource kServices[] = {
    {"BasicManagement", kBasicManagement, "UTF-8"},
    {"ConfigurationManagement", kConfigurationManagement, "UTF-8"},
    {"ConnectionManager", kConnectionManager, "utf-8"},
    {"ContentDirectory", kContentDirectory, "utf-8"},
    {"EnergyManagement", kEnergyManagement, "utf-8"},
    {"ScheduledRecording", kScheduledRecording, "utf-8"},
    {"X_MS_MediaReceiverRegistrar", kMediaReceiverRegistrar, "utf-8"},
    {"X_ScheduledRecordingExt", kScheduledRecordingExt, "utf-8"},
    {"X_ServiceManager", kServiceManager, "utf-8"},
};

// A template with owned texts behind the plain record.
struct BuiltTemplate {
  // The full text with its "%@" markers. It has to be complete before Seal, which stores a pointer
  // into it; a later append could move the characters.
  std::string mText;
  // The optional fragments in the order of their markers. They own the characters that
  // mBlockPointers refers to.
  std::vector<std::string> mBlocks;
  // The tag of each fragment with its leading colon, such as ":search", parallel to mBlocks.
  // Several fragments may carry the same tag.
  std::vector<std::string> mTags;
  // Filled by Seal with one pointer per fragment and a closing null, so it is one longer than
  // mBlocks.
  std::vector<const char*> mBlockPointers;
  // Same layout as mBlockPointers, for the tags.
  std::vector<const char*> mTagPointers;
  // Byte lengths of the fragments without their terminators, closed by a 0.
  std::vector<int> mLengths;
  // The view handed to callers. Its pointers lead into the members above, some possibly into the
  // object itself when a string is short, so a sealed template must not be copied or moved; it is
  // passed around by unique_ptr instead.
  UPnPMediaServerTemplate mRecord{};

  // Writes the marker and records its fragment in one step, which keeps the n-th "%@" and the n-th
  // entry together. aSection may be mText itself, as in the device description, or a separate
  // buffer that is joined in later, as in BuildSCPD; in both cases calls have to come in the order
  // the markers take in the final text.
  void AddSlot(std::string& aSection, const std::string& aTag, const std::string& aBlock) {
    aSection += "%@";
    mTags.push_back(aTag);
    mBlocks.push_back(aBlock);
  }
  // Turns the owned strings into the plain arrays of mRecord. It has to be the last step and run
  // once: a slot added afterwards could reallocate the vectors and leave the stored pointers
  // dangling, and a second run would append its entries behind the closing null.
  void Seal() {
    // The pointers are taken here and not in AddSlot, because mBlocks and mTags may still grow
    // there and move their strings.
    for (size_t i = 0; i < mBlocks.size(); ++i) {
      mBlockPointers.push_back(mBlocks[i].c_str());
      mTagPointers.push_back(mTags[i].c_str());
      mLengths.push_back((int)mBlocks[i].size());
    }
    // The closing entry is written even when there is no fragment, so a template without slots
    // still gives arrays whose first element can be read.
    mBlockPointers.push_back(nullptr);
    mTagPointers.push_back(nullptr);
    mLengths.push_back(0);
    mRecord.mText = mText.c_str();
    // Counts bytes without the terminator, and it includes the two characters of each "%@", so the
    // length of a filled text differs from it.
    mRecord.mLength = (int)mText.size();
    mRecord.mOptional = mBlockPointers.data();
    mRecord.mOptionalName = mTagPointers.data();
    mRecord.mOptionalLength = mLengths.data();
    // Taken from mBlocks and not from the pointer arrays, so the closing entry is left out:
    // ContentDirectory has a count of 24 and arrays of 25.
    mRecord.mOptionalCount = (int)mBlocks.size();
  }
};

// Expects a stream from which the kind and the name were already read, so that what is left is
// arguments alone. Their order in the line is kept, as it is the order of the arguments in the
// action.
std::string ActionXML(std::istringstream& aWords, const std::string& aName) {
  std::string theArguments;
  std::string theWord;
  // Reading by word skips any run of blanks and does not yield an empty word, so looking at the
  // first character is valid.
  while (aWords >> theWord) {
    // A leading ">" marks an output. ">RcsID:A_ARG_TYPE_RcsID" becomes the name RcsID, the
    // direction out and the related variable A_ARG_TYPE_RcsID.
    const bool theOut = theWord[0] == '>';
    const std::string theSpec = theOut ? theWord.substr(1) : theWord;
    // Without a colon, find gives npos: the name is then the whole word, and npos + 1 wraps to 0,
    // so the variable is the whole word as well.
    const size_t theColon = theSpec.find(':');
    // The parts are inserted without XML escaping, so table words must not contain characters such
    // as "&" or "<".
    theArguments += "<argument><name>" + theSpec.substr(0, theColon) + "</name><direction>" + (theOut ? "out" : "in") +
                    "</direction><relatedStateVariable>" + theSpec.substr(theColon + 1) +
                    "</relatedStateVariable></argument>";
  }
  // The arguments were gathered first because the list element around them depends on whether
  // there are any.
  std::string theXML = "<action><name>" + aName + "</name>";
  // An action without arguments gets no empty list element: "A:extra Reboot" gives just an action
  // with its name.
  if (!theArguments.empty()) theXML += "<argumentList>" + theArguments + "</argumentList>";
  return theXML + "</action>";
}

// Reads the three fixed words and then any options. The options may come in any order in the
// table, but the output order is fixed as default, allowed values, range; an option that is absent
// contributes an empty string.
std::string VariableXML(std::istringstream& aWords) {
  std::string theEvented, theName, theType, theWord;
  aWords >> theEvented >> theName >> theType;
  std::string theDefault, theAllowed, theRange;
  while (aWords >> theWord) {
    // The first character tells the options apart. A word that starts with none of the three marks
    // is passed over without a message.
    if (theWord[0] == '~') {
      theDefault = "<defaultValue>" + theWord.substr(1) + "</defaultValue>";
    } else if (theWord[0] == '=') {
      // "=Input,Output" is cut after the "=" and split at commas into two values. A value can hold
      // neither a comma nor a blank, since a blank would already have ended the word.
      std::istringstream theValues(theWord.substr(1));
      std::string theValue;
      // Assigned and not appended, so a second "=" word on the same line would replace the first
      // list.
      theAllowed = "<allowedValueList>";
      while (std::getline(theValues, theValue, ',')) theAllowed += "<allowedValue>" + theValue + "</allowedValue>";
      theAllowed += "</allowedValueList>";
    } else if (theWord[0] == '[') {
      // For "[0,63]" the word has 6 characters and the comma is at 2: the minimum is one character
      // from position 1, "0", and the maximum is 6 - 2 - 2 = 2 characters from position 3, "63". A
      // blank inside the brackets would split the word and break this.
      const size_t theComma = theWord.find(',');
      theRange = "<allowedValueRange><minimum>" + theWord.substr(1, theComma - 1) + "</minimum><maximum>" +
                 theWord.substr(theComma + 1, theWord.size() - theComma - 2) + "</maximum></allowedValueRange>";
    }
  }
  // The "yes" or "no" of the table goes straight into the sendEvents attribute, so no other
  // spelling may be used there.
  return "<stateVariable sendEvents=\"" + theEvented + "\"><name>" + theName + "</name><dataType>" + theType +
         "</dataType>" + theDefault + theAllowed + theRange + "</stateVariable>";
}

// Parses a table line by line into an action part and a variable part, then joins them between the
// fixed XML and seals the result. The caller owns the template.
std::unique_ptr<BuiltTemplate> BuildSCPD(const ServiceSource& aSource) {
  std::unique_ptr<BuiltTemplate> theTemplate(new BuiltTemplate());
  // Two buffers, because the XML keeps actions and variables in separate lists. A tagged action
  // placed below a tagged variable would have its marker earlier in the text but its entry later
  // in the list, and the fragments would land in the wrong slots.
  std::string theActions, theVariables;
  std::istringstream theLines(aSource.mTable);
  std::string theLine;
  while (std::getline(theLines, theLine)) {
    // Without this the empty first line would fall into the variable branch and add a state
    // variable without a name.
    if (theLine.empty()) continue;
    std::istringstream theWords(theLine);
    std::string theKind;
    theWords >> theKind;
    // The tag is whatever follows the kind letter, colon included: "A:search" gives ":search" and
    // a plain "A" gives an empty string.
    const std::string theTag = theKind.size() > 1 ? theKind.substr(1) : std::string();
    std::string theXML;
    std::string* theSection;
    // Any kind that does not start with "A" is taken as a variable, so a mistyped letter is not
    // reported.
    if (theKind[0] == 'A') {
      std::string theName;
      // The name is consumed here, since ActionXML would otherwise take it for the first argument.
      theWords >> theName;
      theXML = ActionXML(theWords, theName);
      theSection = &theActions;
    } else {
      theXML = VariableXML(theWords);
      theSection = &theVariables;
    }
    // An untagged entry goes directly into its list. A tagged one leaves just "%@" there, and its
    // XML is kept as a separate fragment.
    if (theTag.empty())
      *theSection += theXML;
    else
      theTemplate->AddSlot(*theSection, theTag, theXML);
  }
  // Every table lists its actions before its state variables, so the fragments are already in the
  // order of their "%@" in the text.
  theTemplate->mText = std::string("<?xml version=\"1.0\" encoding=\"") + aSource.mEncoding +
                       "\"?><scpd xmlns=\"urn:schemas-upnp-org:service-1-0\"><specVersion><major>1</major><minor>0"
                       "</minor></specVersion><actionList>" +
                       theActions + "</actionList><serviceStateTable>" + theVariables + "</serviceStateTable></scpd>";
  // Sealing waits until mText is joined, as the record stores its address and length.
  theTemplate->Seal();
  return theTemplate;
}

// One service entry of the description (the same shape for fixed and optional services).
std::string ServiceEntry(const char* aType, const char* aName) {
  // The "%descriptionPrefixSlash%" field stays in the text for filling per request. All three
  // addresses share this base, so ContentDirectory gets "MediaServer_ContentDirectory/scpd.xml",
  // "/control" and "/event" behind the same prefix.
  const std::string theBase = std::string("%descriptionPrefixSlash%MediaServer_") + aName;
  // The service ID uses the upnp-org form for every service, even where the type belongs to
  // another domain: X_ServiceManager has a urn:schemas-yarro-com type but the ID
  // "urn:upnp-org:serviceId:X_ServiceManager".
  return std::string("<service><serviceType>") + aType + "</serviceType><serviceId>urn:upnp-org:serviceId:" + aName +
         "</serviceId><SCPDURL>" + theBase + "/scpd.xml</SCPDURL><controlURL>" + theBase +
         "/control</controlURL><eventSubURL>" + theBase + "/event</eventSubURL></service>";
}

// One size serves as width and height, so just square icons can be described, and the depth is
// fixed at 24. The values have to agree with the picture behind the address, which is not opened
// here.
std::string Icon(const char* aType, int aSize, const char* anURL) {
  const std::string theSize = std::to_string(aSize);
  return std::string("<icon>\r\n<mimetype>") + aType + "</mimetype>\r\n<width>" + theSize + "</width>\r\n<height>" +
         theSize + "</height>\r\n<depth>24</depth>\r\n<url>" + anURL + "</url>\r\n</icon>";
}

// Writes the text from front to back, so slots and fixed services can be mixed freely as long as
// each AddSlot call stands where its marker belongs.
std::unique_ptr<BuiltTemplate> BuildDeviceDescription() {
  std::unique_ptr<BuiltTemplate> theTemplate(new BuiltTemplate());
  // A reference, so the appends below go into the template itself and no copy back is needed
  // before Seal.
  std::string& theText = theTemplate->mText;
  // The %key% fields are left as they are. Fields such as %PNPX% and %presentationURLEntry% stand
  // between elements and not inside one, so what fills them has to be whole elements or nothing.
  theText =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\" "
      "xmlns:ms=\"urn:microsoft-com:wmc-1-0\" xmlns:dlna=\"urn:schemas-dlna-org:device-1-0\"><specVersion><major>1"
      "</major><minor>0</minor></specVersion><device><deviceType>urn:schemas-upnp-org:device:MediaServer:1"
      "</deviceType>%X_DLNACAP%%X_DLNADOC%%X_JLABSCAP%%X_JLABSDOC%%X_HDLNKDOC%%PNPX%<friendlyName>%friendlyName%"
      "</friendlyName><manufacturer>%manufacturer%</manufacturer><manufacturerURL>%manufacturerURL%</manufacturerURL>"
      "<modelDescription>%modelDescription%</modelDescription><modelName>%modelName%</modelName><modelNumber>"
      "%modelNumber%</modelNumber><modelURL>%modelURL%</modelURL><serialNumber>%serialNumber%</serialNumber><UDN>"
      "uuid:%UDN%</UDN><UPC>%UPC%</UPC>%presentationURLEntry%<iconList>";
  // Two sizes in two formats, with the JPEG versions first.
  theText += Icon("image/jpeg", 48, "/web/file/smallIco.jpg");
  theText += Icon("image/jpeg", 120, "/web/file/largeIco.jpg");
  theText += Icon("image/png", 48, "/web/file/smallIco.png");
  theText += Icon("image/png", 120, "/web/file/largeIco.png");
  theText += "\r\n</iconList><serviceList>";
  // First of the six slots. The optional services carry their own tags, so each can be left out
  // without touching its neighbours.
  theTemplate->AddSlot(theText, ":basicmanagement",
                       ServiceEntry("urn:schemas-upnp-org:service:BasicManagement:2", "BasicManagement"));
  theTemplate->AddSlot(
      theText, ":configurationmanagement",
      ServiceEntry("urn:schemas-upnp-org:service:ConfigurationManagement:2", "ConfigurationManagement"));
  // ConnectionManager and ContentDirectory are written directly, as is X_ServiceManager further
  // down; these three are in the description whatever slots are filled.
  theText += ServiceEntry("urn:schemas-upnp-org:service:ConnectionManager:1", "ConnectionManager");
  theText += ServiceEntry("urn:schemas-upnp-org:service:ContentDirectory:1", "ContentDirectory");
  // Third entry of the optional list, although it is the fifth service in the text: fixed services
  // do not count as slots.
  theTemplate->AddSlot(theText, ":energymanagement",
                       ServiceEntry("urn:schemas-upnp-org:service:EnergyManagement:1", "EnergyManagement"));
  theTemplate->AddSlot(theText, ":srs",
                       ServiceEntry("urn:schemas-upnp-org:service:ScheduledRecording:1", "ScheduledRecording"));
  theTemplate->AddSlot(
      theText, ":msregistrar",
      ServiceEntry("urn:microsoft.com:service:X_MS_MediaReceiverRegistrar:1", "X_MS_MediaReceiverRegistrar"));
  theTemplate->AddSlot(
      theText, ":srsext",
      ServiceEntry("urn:schemas-xsrs-org:service:X_ScheduledRecordingExt:1", "X_ScheduledRecordingExt"));
  theText += ServiceEntry("urn:schemas-yarro-com:service:X_ServiceManager:1", "X_ServiceManager");
  theText += "</serviceList></device></root>";
  // The text is complete here, so the record can point into it.
  theTemplate->Seal();
  return theTemplate;
}

// Holds all built templates. The unique_ptr members keep each template at a fixed address, which
// the pointers inside the records and those given to callers depend on.
struct Templates {
  std::unique_ptr<BuiltTemplate> mDevice;
  // Keyed by the short service name from kServices.
  std::map<std::string, std::unique_ptr<BuiltTemplate>> mServices;
};

// Builds the device description and all nine service descriptions on the first call. The
// initialisation of a local static runs once even when several threads arrive together, and later
// calls just read.
const Templates& GetTemplates() {
  static const Templates* sTemplates = [] {
    Templates* theTemplates = new Templates();
    theTemplates->mDevice = BuildDeviceDescription();
    // Nothing is deleted again, so a record obtained from here stays valid until the process ends,
    // also during the teardown of other static objects.
    for (const ServiceSource& theSource : kServices) theTemplates->mServices[theSource.mName] = BuildSCPD(theSource);
    return theTemplates;
  }();
  return *sTemplates;
}

}  // namespace

// The record belongs to the template store; callers must not free it or anything it points to. The
// first call pays for building all templates.
const UPnPMediaServerTemplate* UPnPMediaServer_GetDeviceDescriptionTemplate() {
  return &GetTemplates().mDevice->mRecord;
}

const UPnPMediaServerTemplate* UPnPMediaServer_GetServiceDescription(const char* aServiceName) {
  // Has to come before the lookup, since making a std::string key from a null pointer is
  // undefined.
  if (aServiceName == nullptr) return nullptr;
  const Templates& theTemplates = GetTemplates();
  // find leaves the map unchanged for an unknown name, where operator[] would add an empty entry
  // and is not available on a const map.
  auto theIt = theTemplates.mServices.find(aServiceName);
  return theIt != theTemplates.mServices.end() ? &theIt->second->mRecord : nullptr;
}
