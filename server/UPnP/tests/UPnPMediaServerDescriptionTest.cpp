/*
 * Checks the UPnP service and device description templates against tables written out here by
 * hand. A template is text with "%@" markers, plus parallel arrays that hold the optional part for
 * each marker. One test fills every marker, parses the result as XML into sets of actions,
 * arguments and state variables, and compares these with the parsed action table. The other counts
 * the markers, checks how the arrays end, and parses the text with the markers removed. The
 * helpers share no state, so the tests can run in either order.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ILibXML.h"
#include "UPnPMediaServerDescriptions.h"

namespace {

// Every action the device dispatches, by service, with its in-arguments in order.
const std::map<std::string, std::string> kDispatchedActions = {
    {"BasicManagement",
     "BaselineReset; GetACLData; GetActiveTestIDs; GetBandwidthTestInfo; GetDeviceStatus; GetLogURIs; "
     "GetSequenceMode; GetTestIDs; Reboot; SelfTest; "
     "BandwidthTest BandwidthTestSpec TestEndpoint TestSchedule TestSessID; CancelTest TestID; "
     "GetBandwidthTestResult TestID; GetInterfaceResetResult TestID; GetLogInfo LogURI; GetNSLookupResult TestID; "
     "GetPingResult TestID; GetSelfTestResult TestID; GetTestInfo TestID; GetTracerouteResult TestID; "
     "InterfaceReset Interfaces; NSLookup HostName DNSServer NumberOfRepetitions Timeout; "
     "Ping Host NumberOfRepetitions Timeout DataBlockSize DSCP; SetLogInfo LogURI Enabled LogLevel; "
     "SetSequenceMode NewSequenceMode; Traceroute Host Timeout DataBlockSize MaxHopCount DSCP"},
    {"ConfigurationManagement",
     "GetAlarmsEnabled; GetAttributeValuesUpdate; GetConfigurationUpdate; GetCurrentConfigurationVersion; "
     "GetInconsistentStatus; GetSupportedDataModels; GetSupportedDataModelsUpdate; GetSupportedParametersUpdate; "
     "CreateInstance MultiInstanceName ChildrenInitialization; DeleteInstance InstanceIdentifier; "
     "GetACLData StartingNodes; GetAttributes Parameters; GetInstances StartingNode SearchDepth; "
     "GetSelectedValues StartingNode Filter; GetSupportedParameters StartingNode SearchDepth; GetValues Parameters; "
     "SetAlarmsEnabled StateVariableValue; SetAttributes NodeAttributeValueList; SetValues ParameterValueList"},
    {"ConnectionManager",
     "GetCurrentConnectionIDs; GetProtocolInfo; ConnectionComplete ConnectionID; GetCurrentConnectionInfo "
     "ConnectionID; PrepareForConnection RemoteProtocolInfo PeerConnectionManager PeerConnectionID Direction"},
    {"ContentDirectory",
     "GetFeatureList; GetFreeFormQueryCapabilities; GetSearchCapabilities; GetSortCapabilities; GetSystemUpdateID; "
     "X_HDLnkGetRecordDestinations; "
     "Browse ObjectID BrowseFlag Filter StartingIndex RequestedCount SortCriteria; CreateObject ContainerID Elements; "
     "DestroyObject ObjectID; FreeFormQuery ContainerID CDSView QueryRequest; "
     "Search ContainerID SearchCriteria Filter StartingIndex RequestedCount SortCriteria; "
     "UpdateObject ObjectID CurrentTagValue NewTagValue; X_GetDLNAUploadProfiles UploadProfiles; "
     "X_HDLnkGetRecordContainerID RecordDestinationID Elements; X_HDLnkGetRecordDestinationInfo RecordDestinationID"},
    {"EnergyManagement",
     "GetInterfaceInfo; ServiceRelease ServiceSubscriptionID; ServiceRenewal DurationRequest ServiceSubscriptionID; "
     "ServiceSubscription UniqueServiceName ResourceURI DurationRequest"},
    {"ScheduledRecording",
     "GetSortCapabilities; GetStateUpdateID; BrowseRecordSchedules Filter StartingIndex RequestedCount SortCriteria; "
     "BrowseRecordTasks RecordScheduleID Filter StartingIndex RequestedCount SortCriteria; "
     "CreateRecordSchedule Elements; DeleteRecordSchedule RecordScheduleID; DeleteRecordTask RecordTaskID; "
     "DisableRecordSchedule RecordScheduleID; DisableRecordTask RecordTaskID; EnableRecordSchedule RecordScheduleID; "
     "EnableRecordTask RecordTaskID; GetAllowedValues DataTypeID Filter; GetPropertyList DataTypeID; "
     "GetRecordSchedule RecordScheduleID Filter; GetRecordScheduleConflicts RecordScheduleID; "
     "GetRecordTask RecordTaskID Filter; GetRecordTaskConflicts RecordTaskID; ResetRecordTask RecordTaskID"},
    {"X_MS_MediaReceiverRegistrar", "IsAuthorized DeviceID; IsValidated DeviceID"},
    {"X_ScheduledRecordingExt",
     "X_CreateRecordSchedule Elements; X_DeleteRecordSchedule RecordScheduleID; "
     "X_GetRecordScheduleList SearchCriteria Filter StartingIndex RequestedCount SortCriteria"},
    {"X_ServiceManager",
     "GetProperty ServiceID Property Parameters; PerformAction ServiceID ActionID Parameter; "
     "SetProperty ServiceID PropertyID Parameter PropertyValue"},
};

// Splits one table entry at ';' and then at white space: the first word is the action, the rest
// are its in-arguments joined by single blanks. "CancelTest TestID" gives "CancelTest" ->
// "TestID", and "GetLogURIs" gives an empty string. Because >> skips leading blanks, the space
// after each ';' does no harm.
std::map<std::string, std::string> ParseDispatched(const std::string& aList) {
  std::map<std::string, std::string> theActions;
  std::istringstream theEntries(aList);
  std::string theEntry;
  while (std::getline(theEntries, theEntry, ';')) {
    std::istringstream theWords(theEntry);
    std::string theName, theWord, theArguments;
    theWords >> theName;
    while (theWords >> theWord) theArguments += (theArguments.empty() ? "" : " ") + theWord;
    // A name listed twice within a service would keep its last arguments only, so each action
    // belongs in its list once.
    theActions[theName] = theArguments;
  }
  return theActions;
}

// The template with every optional part in its slot.
std::string FillAll(const UPnPMediaServerTemplate* aTemplate) {
  std::string theText;
  // Counts the markers passed so far. The n-th "%@" takes the n-th optional part, so the order of
  // the arrays must be the order of the markers in the text.
  int theSlot = 0;
  for (int i = 0; i < aTemplate->mLength; ++i) {
    if (aTemplate->mText[i] == '%' && aTemplate->mText[i + 1] == '@') {
      theText.append(aTemplate->mOptional[theSlot], (size_t)aTemplate->mOptionalLength[theSlot]);
      ++theSlot;
      // Steps over the '@'; the loop's own increment has then dealt with the '%'.
      ++i;
    } else {
      theText += aTemplate->mText[i];
    }
  }
  return theText;
}

// Counts the markers in the text itself, independently of mOptionalCount, so that the two can be
// compared. The search goes on two characters after each hit, just past the marker.
int CountSlots(const UPnPMediaServerTemplate* aTemplate) {
  int theCount = 0;
  for (const char* theAt = strstr(aTemplate->mText, "%@"); theAt != nullptr; theAt = strstr(theAt + 2, "%@"))
    ++theCount;
  return theCount;
}

// Returns a copy, so the text stays usable after the node list has been destructed. If the reader
// sets no start pointer, the result is empty.
std::string Inner(ILibXMLNode* aNode) {
  char* theStart = nullptr;
  const int theLength = ILibReadInnerXML(aNode, &theStart);
  return theStart != nullptr ? std::string(theStart, (size_t)theLength) : std::string();
}

// Finds a direct child by name. The node after a start tag is its first child, or an end tag when
// there is none, which ends the loop at once; Peer then leads from sibling to sibling. Names are
// compared by length first, so "name" doesn't match a longer tag that begins with it. aNode must
// not be null.
ILibXMLNode* Child(ILibXMLNode* aNode, const char* aName) {
  for (ILibXMLNode* theChild = aNode->Next; theChild != nullptr && theChild->StartTag; theChild = theChild->Peer)
    if ((size_t)theChild->NameLength == strlen(aName) && memcmp(theChild->Name, aName, strlen(aName)) == 0)
      return theChild;
  return nullptr;
}

// What one service description says, in the form ParseDispatched gives for the table, so that the
// two action maps compare directly.
struct SCPDContent {
  std::map<std::string, std::string> mActions;  // name -> in-arguments
  std::set<std::string> mRelated;               // every related state variable
  std::set<std::string> mVariables;
  // Stays false on the early return of ReadSCPD, where the other members are empty too.
  bool mfWellFormed = false;
};

// Takes the text by value because the parser gets a writable pointer into it; this copy also lives
// until the nodes are destructed.
SCPDContent ReadSCPD(std::string aText) {
  SCPDContent theContent;
  ILibXMLNode* theNodes = ILibParseXML(&aText[0], 0, (int)aText.size());
  if (theNodes == nullptr || ILibProcessXMLNodeList(theNodes) != 0) {
    ILibDestructXMLNodeList(theNodes);
    return theContent;
  }
  theContent.mfWellFormed = true;
  // The first node is taken as the root element, so the action list and the state table are looked
  // up right below it.
  ILibXMLNode* theActionList = Child(theNodes, "actionList");
  for (ILibXMLNode* theAction = theActionList != nullptr ? theActionList->Next : nullptr;
       theAction != nullptr && theAction->StartTag; theAction = theAction->Peer) {
    std::string theArguments;
    ILibXMLNode* theList = Child(theAction, "argumentList");
    for (ILibXMLNode* theArgument = theList != nullptr ? theList->Next : nullptr;
         theArgument != nullptr && theArgument->StartTag; theArgument = theArgument->Peer) {
      // Collected before the direction is looked at, so the state variables of out-arguments are
      // checked as well.
      theContent.mRelated.insert(Inner(Child(theArgument, "relatedStateVariable")));
      if (Inner(Child(theArgument, "direction")) == "in")
        theArguments += (theArguments.empty() ? "" : " ") + Inner(Child(theArgument, "name"));
    }
    // An action with no in-arguments is still entered, with an empty string, just as the table
    // parser does it.
    theContent.mActions[Inner(Child(theAction, "name"))] = theArguments;
  }
  ILibXMLNode* theTable = Child(theNodes, "serviceStateTable");
  for (ILibXMLNode* theVariable = theTable != nullptr ? theTable->Next : nullptr;
       theVariable != nullptr && theVariable->StartTag; theVariable = theVariable->Peer)
    theContent.mVariables.insert(Inner(Child(theVariable, "name")));
  // By now all names have been copied into theContent, so nothing in it refers to the nodes.
  ILibDestructXMLNodeList(theNodes);
  return theContent;
}

}  // namespace

// Compares whole maps, so an action described but missing from the table fails just like one that
// is dispatched but not described. Argument order counts; the order of the actions doesn't.
TEST(UPnPMediaServerDescriptionTest, EveryDispatchedActionIsDescribedWithItsArguments) {
  for (const auto& theService : kDispatchedActions) {
    SCOPED_TRACE(theService.first);
    const UPnPMediaServerTemplate* theTemplate = UPnPMediaServer_GetServiceDescription(theService.first.c_str());
    ASSERT_NE(nullptr, theTemplate);
    // All optional parts are filled in, since the table lists the optional actions too.
    const SCPDContent theContent = ReadSCPD(FillAll(theTemplate));
    ASSERT_TRUE(theContent.mfWellFormed);
    EXPECT_EQ(ParseDispatched(theService.second), theContent.mActions);
    // Every argument names a state variable of the same description.
    for (const std::string& theRelated : theContent.mRelated)
      EXPECT_EQ(1u, theContent.mVariables.count(theRelated)) << theRelated;
  }
}

TEST(UPnPMediaServerDescriptionTest, OptionalPartsLineUpWithTheirSlots) {
  // The number of optional parts for each service. It is checked against both the count field and
  // the markers in the text; adding an optional part to a template means raising its number here.
  const std::map<std::string, int> kSlots = {
      {"BasicManagement", 61},
      {"ConfigurationManagement", 15},
      {"ConnectionManager", 2},
      {"ContentDirectory", 24},
      {"EnergyManagement", 0},
      {"ScheduledRecording", 0},
      {"X_MS_MediaReceiverRegistrar", 0},
      {"X_ScheduledRecordingExt", 0},
      {"X_ServiceManager", 0},
  };
  for (const auto& theService : kSlots) {
    SCOPED_TRACE(theService.first);
    const UPnPMediaServerTemplate* theTemplate = UPnPMediaServer_GetServiceDescription(theService.first.c_str());
    EXPECT_EQ(theService.second, theTemplate->mOptionalCount);
    EXPECT_EQ(theService.second, CountSlots(theTemplate));
    // Each of the three arrays has one entry beyond the count that ends it: null, null and 0.
    EXPECT_EQ(nullptr, theTemplate->mOptional[theTemplate->mOptionalCount]);
    EXPECT_EQ(nullptr, theTemplate->mOptionalName[theTemplate->mOptionalCount]);
    EXPECT_EQ(0, theTemplate->mOptionalLength[theTemplate->mOptionalCount]);
    // The template alone (no optional part) is a description of its own.
    std::string theBare = theTemplate->mText;
    // Takes out the markers one at a time until none is left. The remainder must still parse, so
    // an optional part can't hold one half of an element whose other half is fixed text.
    for (size_t theAt; (theAt = theBare.find("%@")) != std::string::npos;) theBare.erase(theAt, 2);
    EXPECT_TRUE(ReadSCPD(theBare).mfWellFormed);
  }
  // A service the device doesn't have gives null rather than an empty template.
  EXPECT_EQ(nullptr, UPnPMediaServer_GetServiceDescription("AVTransport"));
  // The XML declaration must be the very start of the text (position 0), and its letter case
  // differs: "UTF-8" in this template, "utf-8" in the ContentDirectory one.
  const std::string theEncoding = UPnPMediaServer_GetServiceDescription("BasicManagement")->mText;
  EXPECT_EQ(0u, theEncoding.find("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
  EXPECT_EQ(0u, std::string(UPnPMediaServer_GetServiceDescription("ContentDirectory")->mText)
                    .find("<?xml version=\"1.0\" encoding=\"utf-8\"?>"));

  const UPnPMediaServerTemplate* theDevice = UPnPMediaServer_GetDeviceDescriptionTemplate();
  EXPECT_EQ(6, CountSlots(theDevice));
  // The optional parts of the device template are found by index, so their names are checked in
  // slot order.
  const char* const kTags[] = {
      ":basicmanagement", ":configurationmanagement", ":energymanagement", ":srs", ":msregistrar", ":srsext"};
  for (int i = 0; i < 6; ++i) EXPECT_STREQ(kTags[i], theDevice->mOptionalName[i]);
  EXPECT_EQ(nullptr, theDevice->mOptional[6]);
}
