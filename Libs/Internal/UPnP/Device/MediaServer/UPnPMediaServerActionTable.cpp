// The 96 actions of the device's nine services: in-arguments in order (their bit in the presence
// mask, their conversion order and their order in the handler call), kinds, allowed values and the
// handler each one reaches.
#include "UPnPMediaServerControl.h"
#include "UPnPMediaServerHandlers.h"

namespace {

// Accepted texts for TestEndpoint of BandwidthTest. Convert walks such a list until it meets the
// null pointer, so the closing nullptr must stay. It compares with strcmp, so "Client" passes
// while "client" is answered with fault 402.
const char* const kTestEndpoints[] = {"Client", "Server", nullptr};
// Choices for InterfaceReset. The list is applied before the handler runs, so another text gets
// fault 402 and a listed one goes on to NotAuthorized.
const char* const kInterfaces[] = {"AllInterfaces", "NorthboundInterfaces", "RequestInterface", nullptr};
// LogLevel texts of SetLogInfo. Their order has no effect, because the search goes on until it
// finds a match or the end.
const char* const kLogLevels[] = {"Alert", "Critical", "Debug", "Emergency", "Error", "Informational", "Notice",
                                  "Warning", nullptr};
// Direction texts of PrepareForConnection, whose handler therefore receives one of these two exact
// spellings in a[3].mText.
const char* const kDirections[] = {"Input", "Output", nullptr};
// BrowseFlag has to equal one of these after XML unescaping, so the Browse handler is not called
// with a third value.
const char* const kBrowseFlags[] = {"BrowseDirectChildren", "BrowseMetadata", nullptr};
// Shared by GetAllowedValues and GetPropertyList, so a type added here is let through to the
// recording handler for both.
const char* const kDataTypeIDs[] = {"A_ARG_TYPE_RecordSchedule", "A_ARG_TYPE_RecordScheduleParts",
                                    "A_ARG_TYPE_RecordTask", nullptr};

// These initialisers fill UPnPActionArg by position: name, kind, allowed list, alternative name,
// maximum. Plain text has no rule for its content, so once its element has been found the
// conversion cannot fail.
#define TXT(name) {name, kUPnPArg_Text, nullptr, nullptr, 0}
// Still a text argument: the handler reads mText, and the list merely adds a check. Only the
// pointer to the list is stored, so the list must live as long as the table.
#define ONE_OF(name, list) {name, kUPnPArg_Text, list, nullptr, 0}
// The converted value lands in mUInt, and the maximum of 0 switches the range check off.
#define U32(name) {name, kUPnPArg_UInt32, nullptr, nullptr, 0}
// Signed values land in mInt. The maximum has to stay 0 here, because the range check looks at
// mUInt, which this kind leaves at zero.
#define I32(name) {name, kUPnPArg_Int32, nullptr, nullptr, 0}
// Converted through a 16-bit variable and then widened, so a handler finds it in mUInt just like a
// 32-bit value.
#define U16(name) {name, kUPnPArg_UInt16, nullptr, nullptr, 0}
// The DSCP field of an IP header has six bits, hence the maximum of 63. The 8-bit kind alone would
// let 64 through; with the maximum, 63 passes and 64 is answered with fault 402.
#define DSCP {"DSCP", kUPnPArg_UInt8, nullptr, nullptr, 63}
// Reaches the handler as exactly 0 or 1 in mUInt, since Convert turns a nonzero result into 1.
#define BOOL(name) {name, kUPnPArg_Bool, nullptr, nullptr, 0}

// A handler thunk: s the session, a the converted arguments.
#define CALL(expr) [](ILibWebServer_Session* s, const UPnPAction&, const UPnPArgValue* a) { (void)a; expr; }

// Has the signature of UPnPActionHandler so that it can stand in a table row directly. The
// dispatcher checks the arguments first, so a Ping without its Host gets fault 402 and does not
// come here.
void NotAuthorized(ILibWebServer_Session* aSession, const UPnPAction&, const UPnPArgValue*) {
  UpnpMediaServer_NotAuthorized(aSession);
}
// Differs from NotAuthorized only in the answer it sends; the arguments have been checked and
// converted by then too.
void NotSupported(ILibWebServer_Session* aSession, const UPnPAction&, const UPnPArgValue*) {
  UpnpMediaServer_NotSupported(aSession);
}
// Passes the action on, because one function serves the whole recording table and needs it to tell
// the calls apart. anArgs is null for the actions without arguments.
void Recording(ILibWebServer_Session* aSession, const UPnPAction& anAction, const UPnPArgValue* anArgs) {
  UpnpMediaServer_ScheduledRecording(aSession, anAction, anArgs);
}

// The management services are offered only to say that nothing may be done through them.
const UPnPAction kBasicManagement[] = {
    {"BaselineReset", 0, {}, NotAuthorized},
    {"GetACLData", 0, {}, NotAuthorized},
    {"GetActiveTestIDs", 0, {}, NotAuthorized},
    {"GetBandwidthTestInfo", 0, {}, NotAuthorized},
    {"GetDeviceStatus", 0, {}, NotAuthorized},
    {"GetLogURIs", 0, {}, NotAuthorized},
    {"GetSequenceMode", 0, {}, NotAuthorized},
    {"GetTestIDs", 0, {}, NotAuthorized},
    {"Reboot", 0, {}, NotAuthorized},
    {"SelfTest", 0, {}, NotAuthorized},
    {"BandwidthTest", 4,
     {TXT("BandwidthTestSpec"), ONE_OF("TestEndpoint", kTestEndpoints), TXT("TestSchedule"), TXT("TestSessID")},
     NotAuthorized},
    {"CancelTest", 1, {U32("TestID")}, NotAuthorized},
    {"GetBandwidthTestResult", 1, {U32("TestID")}, NotAuthorized},
    {"GetInterfaceResetResult", 1, {U32("TestID")}, NotAuthorized},
    {"GetLogInfo", 1, {TXT("LogURI")}, NotAuthorized},
    {"GetNSLookupResult", 1, {U32("TestID")}, NotAuthorized},
    {"GetPingResult", 1, {U32("TestID")}, NotAuthorized},
    {"GetSelfTestResult", 1, {U32("TestID")}, NotAuthorized},
    {"GetTestInfo", 1, {U32("TestID")}, NotAuthorized},
    {"GetTracerouteResult", 1, {U32("TestID")}, NotAuthorized},
    {"InterfaceReset", 1, {ONE_OF("Interfaces", kInterfaces)}, NotAuthorized},
    {"NSLookup", 4, {TXT("HostName"), TXT("DNSServer"), U32("NumberOfRepetitions"), U32("Timeout")}, NotAuthorized},
    {"Ping", 5, {TXT("Host"), U32("NumberOfRepetitions"), U32("Timeout"), U16("DataBlockSize"), DSCP},
     NotAuthorized},
    {"SetLogInfo", 3, {TXT("LogURI"), BOOL("Enabled"), ONE_OF("LogLevel", kLogLevels)}, NotAuthorized},
    {"SetSequenceMode", 1, {BOOL("NewSequenceMode")}, NotAuthorized},
    {"Traceroute", 5, {TXT("Host"), U32("Timeout"), U16("DataBlockSize"), U32("MaxHopCount"), DSCP}, NotAuthorized},
};

// GetACLData also stands in the table above, there without arguments and here with StartingNodes.
// That is no conflict, since the service is selected before the action; a name has to be unique
// only within its own table.
const UPnPAction kConfigurationManagement[] = {
    {"GetAlarmsEnabled", 0, {}, NotAuthorized},
    {"GetAttributeValuesUpdate", 0, {}, NotAuthorized},
    {"GetConfigurationUpdate", 0, {}, NotAuthorized},
    {"GetCurrentConfigurationVersion", 0, {}, NotAuthorized},
    {"GetInconsistentStatus", 0, {}, NotAuthorized},
    {"GetSupportedDataModels", 0, {}, NotAuthorized},
    {"GetSupportedDataModelsUpdate", 0, {}, NotAuthorized},
    {"GetSupportedParametersUpdate", 0, {}, NotAuthorized},
    {"CreateInstance", 2, {TXT("MultiInstanceName"), TXT("ChildrenInitialization")}, NotAuthorized},
    {"DeleteInstance", 1, {TXT("InstanceIdentifier")}, NotAuthorized},
    {"GetACLData", 1, {TXT("StartingNodes")}, NotAuthorized},
    {"GetAttributes", 1, {TXT("Parameters")}, NotAuthorized},
    {"GetInstances", 2, {TXT("StartingNode"), U32("SearchDepth")}, NotAuthorized},
    {"GetSelectedValues", 2, {TXT("StartingNode"), TXT("Filter")}, NotAuthorized},
    {"GetSupportedParameters", 2, {TXT("StartingNode"), U32("SearchDepth")}, NotAuthorized},
    {"GetValues", 1, {TXT("Parameters")}, NotAuthorized},
    {"SetAlarmsEnabled", 1, {BOOL("StateVariableValue")}, NotAuthorized},
    {"SetAttributes", 1, {TXT("NodeAttributeValueList")}, NotAuthorized},
    {"SetValues", 1, {TXT("ParameterValueList")}, NotAuthorized},
};

// The CALL lambdas capture nothing, which lets them convert to the plain function pointer in the
// row. Rows without arguments must not index a, because the dispatcher passes null there.
// Connection IDs are declared with I32, so their calls read mInt; taking mUInt instead would yield
// 0.
const UPnPAction kConnectionManager[] = {
    {"GetCurrentConnectionIDs", 0, {}, CALL(UpnpMediaServer_ConnectionManager_GetCurrentConnectionIDs(s))},
    {"GetProtocolInfo", 0, {}, CALL(UpnpMediaServer_ConnectionManager_GetProtocolInfo(s))},
    {"ConnectionComplete", 1, {I32("ConnectionID")},
     CALL(UpnpMediaServer_ConnectionManager_ConnectionComplete(s, a[0].mInt))},
    {"GetCurrentConnectionInfo", 1, {I32("ConnectionID")},
     CALL(UpnpMediaServer_ConnectionManager_GetCurrentConnectionInfo(s, a[0].mInt))},
    {"PrepareForConnection", 4,
     {TXT("RemoteProtocolInfo"), TXT("PeerConnectionManager"), I32("PeerConnectionID"),
      ONE_OF("Direction", kDirections)},
     CALL(UpnpMediaServer_ConnectionManager_PrepareForConnection(s, a[0].mText, a[1].mText, a[2].mInt, a[3].mText))},
};

// The index in each call is the argument's position in its row, so moving an argument means
// changing the call too. Browse takes its first argument as ObjectID or ContainerID; if a request
// holds both, the later element wins, since both fill slot 0. Browse and Search use all six slots
// that kUPnPMaxActionArgs allows, so a seventh argument needs that limit raised.
const UPnPAction kContentDirectory[] = {
    {"GetFeatureList", 0, {}, CALL(UpnpMediaServer_ContentDirectory_GetFeatureList(s))},
    {"GetFreeFormQueryCapabilities", 0, {}, CALL(UpnpMediaServer_ContentDirectory_GetFreeFormQueryCapabilities(s))},
    {"GetSearchCapabilities", 0, {}, CALL(UpnpMediaServer_ContentDirectory_GetSearchCapabilities(s))},
    {"GetSortCapabilities", 0, {}, CALL(UpnpMediaServer_ContentDirectory_GetSortCapabilities(s))},
    {"GetSystemUpdateID", 0, {}, CALL(UpnpMediaServer_ContentDirectory_GetSystemUpdateID(s))},
    {"X_HDLnkGetRecordDestinations", 0, {}, CALL(UpnpMediaServer_ContentDirectory_X_HDLnkGetRecordDestinations(s))},
    {"Browse", 6,
     {{"ObjectID", kUPnPArg_Text, nullptr, "ContainerID", 0}, ONE_OF("BrowseFlag", kBrowseFlags), TXT("Filter"),
      U32("StartingIndex"), U32("RequestedCount"), TXT("SortCriteria")},
     CALL(UpnpMediaServer_ContentDirectory_Browse(s, a[0].mText, a[1].mText, a[2].mText, a[3].mUInt, a[4].mUInt,
                                                  a[5].mText))},
    {"CreateObject", 2, {TXT("ContainerID"), TXT("Elements")},
     CALL(UpnpMediaServer_ContentDirectory_CreateObject(s, a[0].mText, a[1].mText))},
    {"DestroyObject", 1, {TXT("ObjectID")}, CALL(UpnpMediaServer_ContentDirectory_DestroyObject(s, a[0].mText))},
    {"FreeFormQuery", 3, {TXT("ContainerID"), U32("CDSView"), TXT("QueryRequest")},
     CALL(UpnpMediaServer_ContentDirectory_FreeFormQuery(s, a[0].mText, a[1].mUInt, a[2].mText))},
    {"GetSortCapabilitiesSpec", 1, {TXT("SortCapsSpec")},
     CALL(UpnpMediaServer_ContentDirectory_GetSortCapabilitiesSpec(s, a[0].mText))},
    {"Search", 6,
     {TXT("ContainerID"), TXT("SearchCriteria"), TXT("Filter"), U32("StartingIndex"), U32("RequestedCount"),
      TXT("SortCriteria")},
     CALL(UpnpMediaServer_ContentDirectory_Search(s, a[0].mText, a[1].mText, a[2].mText, a[3].mUInt, a[4].mUInt,
                                                  a[5].mText))},
    {"UpdateObject", 3, {TXT("ObjectID"), TXT("CurrentTagValue"), TXT("NewTagValue")},
     CALL(UpnpMediaServer_ContentDirectory_UpdateObject(s, a[0].mText, a[1].mText, a[2].mText))},
    {"X_GetDLNAUploadProfiles", 1, {TXT("UploadProfiles")},
     CALL(UpnpMediaServer_ContentDirectory_X_GetDLNAUploadProfiles(s, a[0].mText))},
    {"X_HDLnkGetRecordContainerID", 2, {TXT("RecordDestinationID"), TXT("Elements")},
     CALL(UpnpMediaServer_ContentDirectory_X_HDLnkGetRecordContainerID(s, a[0].mText, a[1].mText))},
    {"X_HDLnkGetRecordDestinationInfo", 1, {TXT("RecordDestinationID")},
     CALL(UpnpMediaServer_ContentDirectory_X_HDLnkGetRecordDestinationInfo(s, a[0].mText))},
};

// DurationRequest is plain text and passes with whatever content it has, whereas
// ServiceSubscriptionID must convert to a number or the request ends with fault 402 before
// NotAuthorized is reached.
const UPnPAction kEnergyManagement[] = {
    {"GetInterfaceInfo", 0, {}, NotAuthorized},
    {"ServiceRelease", 1, {U32("ServiceSubscriptionID")}, NotAuthorized},
    {"ServiceRenewal", 2, {TXT("DurationRequest"), U32("ServiceSubscriptionID")}, NotAuthorized},
    {"ServiceSubscription", 3, {TXT("UniqueServiceName"), TXT("ResourceURI"), TXT("DurationRequest")}, NotAuthorized},
};

// All rows share one handler, which gets the values by position. The same name can sit at
// different positions: StartingIndex is value 1 in BrowseRecordSchedules but value 2 in
// BrowseRecordTasks, where RecordScheduleID comes first. Reordering a row therefore changes what
// the recording code reads.
const UPnPAction kScheduledRecording[] = {
    {"GetSortCapabilities", 0, {}, Recording},
    {"GetStateUpdateID", 0, {}, Recording},
    {"BrowseRecordSchedules", 4,
     {TXT("Filter"), U32("StartingIndex"), U32("RequestedCount"), TXT("SortCriteria")}, Recording},
    {"BrowseRecordTasks", 5,
     {TXT("RecordScheduleID"), TXT("Filter"), U32("StartingIndex"), U32("RequestedCount"), TXT("SortCriteria")},
     Recording},
    {"CreateRecordSchedule", 1, {TXT("Elements")}, Recording},
    {"DeleteRecordSchedule", 1, {TXT("RecordScheduleID")}, Recording},
    {"DeleteRecordTask", 1, {TXT("RecordTaskID")}, Recording},
    {"DisableRecordSchedule", 1, {TXT("RecordScheduleID")}, Recording},
    {"DisableRecordTask", 1, {TXT("RecordTaskID")}, Recording},
    {"EnableRecordSchedule", 1, {TXT("RecordScheduleID")}, Recording},
    {"EnableRecordTask", 1, {TXT("RecordTaskID")}, Recording},
    {"GetAllowedValues", 2, {ONE_OF("DataTypeID", kDataTypeIDs), TXT("Filter")}, Recording},
    {"GetPropertyList", 1, {ONE_OF("DataTypeID", kDataTypeIDs)}, Recording},
    {"GetRecordSchedule", 2, {TXT("RecordScheduleID"), TXT("Filter")}, Recording},
    {"GetRecordScheduleConflicts", 1, {TXT("RecordScheduleID")}, Recording},
    {"GetRecordTask", 2, {TXT("RecordTaskID"), TXT("Filter")}, Recording},
    {"GetRecordTaskConflicts", 1, {TXT("RecordTaskID")}, Recording},
    {"ResetRecordTask", 1, {TXT("RecordTaskID")}, Recording},
};

// DeviceID is handed over as unescaped text without a format check, so judging its content is left
// to the two handlers.
const UPnPAction kMediaReceiverRegistrar[] = {
    {"IsAuthorized", 1, {TXT("DeviceID")},
     CALL(UpnpMediaServer_X_MS_MediaReceiverRegistrar_IsAuthorized(s, a[0].mText))},
    {"IsValidated", 1, {TXT("DeviceID")},
     CALL(UpnpMediaServer_X_MS_MediaReceiverRegistrar_IsValidated(s, a[0].mText))},
};

// Argument rules still apply to these refused actions. X_GetRecordScheduleList has five arguments
// and needs mask 31; without StartingIndex, which is bit 2, the mask is 27 and the answer is fault
// 402 instead of NotSupported.
const UPnPAction kScheduledRecordingExt[] = {
    {"X_CreateRecordSchedule", 1, {TXT("Elements")}, NotSupported},
    {"X_DeleteRecordSchedule", 1, {TXT("RecordScheduleID")}, NotSupported},
    {"X_GetRecordScheduleList", 5,
     {TXT("SearchCriteria"), TXT("Filter"), U32("StartingIndex"), U32("RequestedCount"), TXT("SortCriteria")},
     NotSupported},
};

// Element names are matched exactly and differ between the rows: GetProperty wants Property and
// Parameters, SetProperty wants PropertyID and Parameter. Harmonising them here would turn
// requests that use the present names into fault 402.
const UPnPAction kServiceManager[] = {
    {"GetProperty", 3, {TXT("ServiceID"), TXT("Property"), TXT("Parameters")},
     CALL(UpnpMediaServer_X_ServiceManager_GetProperty(s, a[0].mText, a[1].mText, a[2].mText))},
    {"PerformAction", 3, {TXT("ServiceID"), TXT("ActionID"), TXT("Parameter")},
     CALL(UpnpMediaServer_X_ServiceManager_PerformAction(s, a[0].mText, a[1].mText, a[2].mText))},
    {"SetProperty", 4, {TXT("ServiceID"), TXT("PropertyID"), TXT("Parameter"), TXT("PropertyValue")},
     CALL(UpnpMediaServer_X_ServiceManager_SetProperty(s, a[0].mText, a[1].mText, a[2].mText, a[3].mText))},
};

// Builds name and route from one token: ContentDirectory gives "ContentDirectory" and
// "/MediaServer_ContentDirectory/control". The row count comes from sizeof, so it follows the
// table by itself, but the argument must be a true array and not a pointer.
#define SERVICE(name, table) {#name, "/MediaServer_" #name "/control", table, (int)(sizeof table / sizeof table[0])}

}  // namespace

// Defined outside the unnamed namespace because the header declares it extern for other sources.
// Entries and kUPnPControlServiceCount must change together: one entry too many does not compile,
// and one too few leaves a null name that the lookups would pass to strcmp. Routes must differ,
// since POST processing stops at the first service that matches.
const UPnPControlService kUPnPControlServices[kUPnPControlServiceCount] = {
    SERVICE(BasicManagement, kBasicManagement),
    SERVICE(ConfigurationManagement, kConfigurationManagement),
    SERVICE(ConnectionManager, kConnectionManager),
    SERVICE(ContentDirectory, kContentDirectory),
    SERVICE(EnergyManagement, kEnergyManagement),
    SERVICE(ScheduledRecording, kScheduledRecording),
    SERVICE(X_MS_MediaReceiverRegistrar, kMediaReceiverRegistrar),
    SERVICE(X_ScheduledRecordingExt, kScheduledRecordingExt),
    SERVICE(X_ServiceManager, kServiceManager),
};
