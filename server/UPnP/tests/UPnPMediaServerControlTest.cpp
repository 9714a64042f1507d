// SOAP control over real loopback HTTP: action selection, argument parsing and checking, the exact
// envelopes and faults, the handlers of every service, and a real control point when one is installed.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "GenericDeviceSOAP.h"
#include "UPnPHook.h"
#include "UPnPMediaServerControl.h"
#include "UPnPTestDevice.h"

using namespace upnptest;

namespace {

// This type is the default for Envelope, goes into the hand-built SOAPACTION values, and is
// compared with the type that answers carry.
const char kCDSType[] = "urn:schemas-upnp-org:service:ContentDirectory:1";
const char kCDSControl[] = "/yr/MediaServer_ContentDirectory/control";

// A SOAP body for one action; anArgs is the inner XML of the action element.
std::string Envelope(const std::string& anAction, const std::string& anArgs, const std::string& aType = kCDSType,
                     const std::string& aPrefix = "s") {
  // Both aPrefix and anArgs go in unescaped, so a caller must pass well-formed XML with its
  // entities already written out. The prefix can vary because elements have to be recognised
  // whatever prefix the client picked; one case sends SOAP-ENV instead of s.
  return "<?xml version=\"1.0\"?><" + aPrefix + ":Envelope xmlns:" + aPrefix +
         "=\"http://schemas.xmlsoap.org/soap/envelope/\" " + aPrefix +
         ":encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><" + aPrefix + ":Body><u:" + anAction +
         " xmlns:u=\"" + aType + "\">" + anArgs + "</u:" + anAction + "></" + aPrefix + ":Body></" + aPrefix +
         ":Envelope>";
}

// The defaults make a complete, valid Browse, and each case spoils or swaps one piece of it.
// anObjectID and aSort are whole elements, so a case can rename them, write them self-closed or
// leave them out. aFlag and aStart are only the text inside fixed elements.
std::string BrowseArgs(const std::string& anObjectID = "<ObjectID>0</ObjectID>",
                       const std::string& aFlag = "BrowseDirectChildren", const std::string& aStart = "0",
                       const std::string& aSort = "<SortCriteria></SortCriteria>") {
  return anObjectID + "<BrowseFlag>" + aFlag + "</BrowseFlag><Filter>*</Filter><StartingIndex>" + aStart +
         "</StartingIndex><RequestedCount>10</RequestedCount>" + aSort;
}

// The expected fault is compared byte for byte, including the line break inside the Envelope tag
// and the absence of an XML declaration, which successful answers do have. aText is pasted in as
// is, so the caller writes it already escaped, as in "Bad &lt;metadata&gt;".
std::string Fault(int aCode, const std::string& aText) {
  return "<s:Envelope\r\n xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><s:Fault><faultcode>s:Client"
         "</faultcode><faultstring>UPnPError</faultstring><detail><UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\">"
         "<errorCode>" +
         std::to_string(aCode) + "</errorCode><errorDescription>" + aText +
         "</errorDescription></UPnPError></detail></s:Fault></s:Body></s:Envelope>";
}

// aParams is the exact XML of the out-arguments, in order and already escaped; an empty string
// stands for an action that returns nothing. The response element is still expected then, with an
// opening and a closing tag rather than a self-closed one.
std::string Success(const std::string& anAction, const std::string& aType, const std::string& aParams) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<s:Envelope "
         "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
         "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><u:" +
         anAction + "Response xmlns:u=\"" + aType + "\">" + aParams + "</u:" + anAction +
         "Response></s:Body></s:Envelope>";
}

// Reduces an answer to its UPnP error code so that table rows can hold just a number. Without an
// errorCode element it returns the status line, so an unexpected success shows up in the failure
// message as "HTTP/1.1 200 OK".
std::string ErrorCode(const std::string& anAnswer) {
  const std::string theBody = Body(anAnswer);
  const size_t theStart = theBody.find("<errorCode>");
  if (theStart == std::string::npos) return StatusLine(anAnswer);
  // 11 is the length of "<errorCode>", so the substring starts at the first digit and stops before
  // the closing tag.
  return theBody.substr(theStart + 11, theBody.find("</errorCode>") - theStart - 11);
}

}  // namespace

class UPnPMediaServerControlTest : public DeviceFixture {
protected:
  // aSOAPAction is sent exactly as given, so the caller supplies the quotes or deliberately omits
  // them. Changing aHeaderName tests another letter case, or sends a request that has no
  // SOAPACTION header at all.
  std::string Post(const std::string& aPath, const std::string& aSOAPAction, const std::string& aBody,
                   const char* aHeaderName = "SOAPACTION") {
    return Request("POST", aPath, std::string(aHeaderName) + ": " + aSOAPAction + "\r\n", aBody);
  }
  // Builds path, header and envelope from the service name alone. X_ServiceManager is also asked
  // with a schemas-upnp-org type although its answers carry a schemas-yarro-com one. That works
  // because the control path selects the service and the type before the # is not compared with
  // it.
  std::string Action(const std::string& aService, const std::string& anAction, const std::string& anArgs = "") {
    const std::string theType = aService == "X_MS_MediaReceiverRegistrar"
                                    ? "urn:microsoft.com:service:X_MS_MediaReceiverRegistrar:1"
                                    : "urn:schemas-upnp-org:service:" + aService + ":1";
    return Post("/yr/MediaServer_" + aService + "/control", "\"" + theType + "#" + anAction + "\"",
                Envelope(anAction, anArgs, theType));
  }
};

TEST_F(UPnPMediaServerControlTest, ExactEnvelopesAndFaults) {
  mCDS.mSystemUpdateID = 0;
  Start();
  const std::string theAnswer = Action("ContentDirectory", "GetSystemUpdateID");
  EXPECT_EQ("HTTP/1.1 200 OK", StatusLine(theAnswer));
  EXPECT_EQ(Success("GetSystemUpdateID", "urn:schemas-upnp-org:service:ContentDirectory:1", "<Id>0</Id>"),
            Body(theAnswer));
  // The body length is counted after escaping and encoding, so this catches a Content-Length
  // computed from anything other than the bytes sent.
  EXPECT_EQ(std::to_string(Body(theAnswer).size()), Field(theAnswer, "Content-Length"));

  const std::string theFault = Action("ContentDirectory", "NoSuchAction");
  // The status line stays the same whichever UPnP error occurred; the code itself is only in the
  // fault body.
  EXPECT_EQ("HTTP/1.1 500 Internal", StatusLine(theFault));
  EXPECT_EQ(Fault(401, "Invalid Action"), Body(theFault));

  // Out-arguments and fault descriptions are escaped.
  mCDS.mSortCaps = "dc:title,<&>";
  // The fields of mCDS are changed while the server is running and take effect with the next
  // request, so each assignment has to come before the request it is meant for.
  EXPECT_EQ(Success("GetSortCapabilities", "urn:schemas-upnp-org:service:ContentDirectory:1",
                    "<SortCaps>dc:title,&lt;&amp;&gt;</SortCaps>"),
            Body(Action("ContentDirectory", "GetSortCapabilities")));
  mCDS.mError = yrError(712, "Bad <metadata> & more");
  EXPECT_EQ(Fault(712, "Bad &lt;metadata&gt; &amp; more"),
            Body(Action("ContentDirectory", "DestroyObject", "<ObjectID>7</ObjectID>")));
  // A default yrError means success. Without this reset the 712 would stay in force, and the same
  // DestroyObject call could not be shown to succeed with an empty response.
  mCDS.mError = yrError();
  EXPECT_EQ(Success("DestroyObject", "urn:schemas-upnp-org:service:ContentDirectory:1", ""),
            Body(Action("ContentDirectory", "DestroyObject", "<ObjectID>7</ObjectID>")));
  EXPECT_EQ(Success("GetCurrentConnectionIDs", "urn:schemas-upnp-org:service:ConnectionManager:1",
                    "<ConnectionIDs>0</ConnectionIDs>"),
            Body(Action("ConnectionManager", "GetCurrentConnectionIDs")));
}

TEST_F(UPnPMediaServerControlTest, ActionSelectionAndArguments) {
  // Scheduled recording, the registrar and basic management are offered; configuration management
  // is not.
  for (int theFeature : {kUPnPHookFeature_SRSConflictResolution, kUPnPHookFeature_MSRegistrar,
                         kUPnPHookFeature_BasicManagement})
    UPnPHook_SetSupportFeature(mHooks, theFeature, 1);
  Start();
  // The Browse header in its accepted form: both quotes, and the action name after the #.
  const std::string theBrowse = std::string("\"") + kCDSType + "#Browse\"";
  // The log line that a default Browse leaves in mCDS: action, object, flag, filter, start and
  // count, then the sort criteria. It ends in a bar because the sort criteria are empty.
  const std::string theCall = "Browse|0|BrowseDirectChildren|*|0|10|";
  struct Case {
    const char* mName;
    // The path chooses the service whose actions are searched. A ConnectionManager type posted to
    // the ContentDirectory path still browses, whereas IsAuthorized posted there gets 401. A
    // disabled service and an unknown path give 401 too.
    std::string mPath;
    // A value without a closing quote, or with nothing between the # and that quote, yields no
    // action and gives 401, the same answer as for a missing header.
    std::string mSOAPAction;
    // The action element must match the action in the header: a Search element under a Browse
    // header gives 402. Browse ignores elements it does not know and takes ContainerID in place of
    // ObjectID, but an action without in-arguments answers 402 if it is given one. XML that cannot
    // be parsed, or no body at all, gives 501.
    std::string mBody;
    std::string mExpected;  // error code, or "200"
    // This is independent of mExpected: the ScheduledRecording rows expect a 501 and also a logged
    // call, because there the request passes the argument check and reaches the server before it
    // fails.
    std::string mCall;      // what reached the server ("" for nothing)
    const char* mHeaderName;
  };
  // Rows at a limit come in pairs. DSCP 63 with block size 65535 passes the argument check and
  // only then meets the service's refusal, 606; DSCP 64 or block size 65536 stops at the check
  // with 402. Likewise 4294967296 is 2 to the power of 32, one more than an unsigned 32-bit index
  // can hold. Direction "Sideways" gives 402 while "Input" gets as far as the handler's 500, and
  // DataTypeID must match a known name in full, so one extra letter gives 402.
  const std::vector<Case> kCases = {
      {"quoted", kCDSControl, theBrowse, Envelope("Browse", BrowseArgs()), "200", theCall, "SOAPACTION"},
      {"lower-case header", kCDSControl, theBrowse, Envelope("Browse", BrowseArgs()), "200", theCall, "soapaction"},
      {"other service type", kCDSControl, "\"urn:schemas-upnp-org:service:ConnectionManager:1#Browse\"",
       Envelope("Browse", BrowseArgs()), "200", theCall, "SOAPACTION"},
      {"trailing slash", std::string(kCDSControl) + "/", theBrowse, Envelope("Browse", BrowseArgs()), "200", theCall,
       "SOAPACTION"},
      {"ContainerID", kCDSControl, theBrowse, Envelope("Browse", BrowseArgs("<ContainerID>0</ContainerID>")), "200",
       theCall, "SOAPACTION"},
      {"unknown element", kCDSControl, theBrowse, Envelope("Browse", BrowseArgs() + "<Extra>1</Extra>"), "200",
       theCall, "SOAPACTION"},
      {"SOAP-ENV prefix", kCDSControl, theBrowse, Envelope("Browse", BrowseArgs(), kCDSType, "SOAP-ENV"), "200",
       theCall, "SOAPACTION"},
      {"entity", kCDSControl, theBrowse, Envelope("Browse", BrowseArgs("<ObjectID>a&amp;b</ObjectID>")), "200",
       "Browse|a&b|BrowseDirectChildren|*|0|10|", "SOAPACTION"},
      {"empty element", kCDSControl, theBrowse,
       Envelope("Browse", BrowseArgs("<ObjectID>0</ObjectID>", "BrowseMetadata", "3", "<SortCriteria/>")), "200",
       "Browse|0|BrowseMetadata|*|3|10|", "SOAPACTION"},
      {"unquoted", kCDSControl, std::string(kCDSType) + "#Browse", Envelope("Browse", BrowseArgs()), "401", "",
       "SOAPACTION"},
      {"no closing quote", kCDSControl, std::string("\"") + kCDSType + "#Browse", Envelope("Browse", BrowseArgs()),
       "401", "", "SOAPACTION"},
      {"ends with #", kCDSControl, std::string(kCDSType) + "#", Envelope("Browse", BrowseArgs()), "401", "",
       "SOAPACTION"},
      {"ends with #\"", kCDSControl, std::string("\"") + kCDSType + "#\"", Envelope("Browse", BrowseArgs()), "401",
       "", "SOAPACTION"},
      {"empty", kCDSControl, "", Envelope("Browse", BrowseArgs()), "401", "", "SOAPACTION"},
      {"no SOAPACTION", kCDSControl, "x", Envelope("Browse", BrowseArgs()), "401", "", "X-Other"},
      {"other service's action", kCDSControl, "\"urn:x#IsAuthorized\"",
       Envelope("IsAuthorized", "<DeviceID>d</DeviceID>"), "401", "", "SOAPACTION"},
      {"disabled service", "/yr/MediaServer_ConfigurationManagement/control", "\"urn:x#GetValues\"",
       Envelope("GetValues", "<Parameters>p</Parameters>"), "401", "", "SOAPACTION"},
      {"unknown path", "/yr/MediaServer_Nothing/control", theBrowse, Envelope("Browse", BrowseArgs()), "401", "",
       "SOAPACTION"},
      {"missing SortCriteria", kCDSControl, theBrowse, Envelope("Browse", BrowseArgs("<ObjectID>0</ObjectID>",
                                                                                     "BrowseMetadata", "0", "")),
       "402", "", "SOAPACTION"},
      {"flag in lower case", kCDSControl, theBrowse, Envelope("Browse", BrowseArgs("<ObjectID>0</ObjectID>",
                                                                                   "browsemetadata")),
       "402", "", "SOAPACTION"},
      {"index not a number", kCDSControl, theBrowse,
       Envelope("Browse", BrowseArgs("<ObjectID>0</ObjectID>", "BrowseMetadata", "abc")), "402", "", "SOAPACTION"},
      {"index too large", kCDSControl, theBrowse,
       Envelope("Browse", BrowseArgs("<ObjectID>0</ObjectID>", "BrowseMetadata", "4294967296")), "402", "",
       "SOAPACTION"},
      {"Search element", kCDSControl, theBrowse, Envelope("Search", BrowseArgs()), "402", "", "SOAPACTION"},
      {"malformed", kCDSControl, theBrowse, "<s:Envelope><s:Body><u:Browse></s:Body>", "501", "", "SOAPACTION"},
      {"no body", kCDSControl, theBrowse, "", "501", "", "SOAPACTION"},
      {"argument-less with argument", kCDSControl, std::string("\"") + kCDSType + "#GetSystemUpdateID\"",
       Envelope("GetSystemUpdateID", "<Id>1</Id>"), "402", "", "SOAPACTION"},
      {"same name, other service", "/yr/MediaServer_ScheduledRecording/control", "\"x#GetSortCapabilities\"",
       Envelope("GetSortCapabilities", ""), "501", "ScheduledRecording|GetSortCapabilities|0", "SOAPACTION"},
      {"DSCP 63", "/yr/MediaServer_BasicManagement/control", "\"x#Ping\"",
       Envelope("Ping", "<Host>h</Host><NumberOfRepetitions>1</NumberOfRepetitions><Timeout>1</Timeout>"
                        "<DataBlockSize>65535</DataBlockSize><DSCP>63</DSCP>"),
       "606", "", "SOAPACTION"},
      {"DSCP 64", "/yr/MediaServer_BasicManagement/control", "\"x#Ping\"",
       Envelope("Ping", "<Host>h</Host><NumberOfRepetitions>1</NumberOfRepetitions><Timeout>1</Timeout>"
                        "<DataBlockSize>1</DataBlockSize><DSCP>64</DSCP>"),
       "402", "", "SOAPACTION"},
      {"block size beyond 16 bits", "/yr/MediaServer_BasicManagement/control", "\"x#Ping\"",
       Envelope("Ping", "<Host>h</Host><NumberOfRepetitions>1</NumberOfRepetitions><Timeout>1</Timeout>"
                        "<DataBlockSize>65536</DataBlockSize><DSCP>1</DSCP>"),
       "402", "", "SOAPACTION"},
      {"GetACLData without arguments", "/yr/MediaServer_BasicManagement/control", "\"x#GetACLData\"",
       Envelope("GetACLData", ""), "606", "", "SOAPACTION"},
      {"SetSequenceMode without value", "/yr/MediaServer_BasicManagement/control", "\"x#SetSequenceMode\"",
       Envelope("SetSequenceMode", ""), "402", "", "SOAPACTION"},
      {"Reboot", "/yr/MediaServer_BasicManagement/control", "\"x#Reboot\"", Envelope("Reboot", ""), "606", "",
       "SOAPACTION"},
      {"Direction", "/yr/MediaServer_ConnectionManager/control", "\"x#PrepareForConnection\"",
       Envelope("PrepareForConnection", "<RemoteProtocolInfo>r</RemoteProtocolInfo><PeerConnectionManager>p"
                                        "</PeerConnectionManager><PeerConnectionID>-1</PeerConnectionID>"
                                        "<Direction>Sideways</Direction>"),
       "402", "", "SOAPACTION"},
      {"Direction Input", "/yr/MediaServer_ConnectionManager/control", "\"x#PrepareForConnection\"",
       Envelope("PrepareForConnection", "<RemoteProtocolInfo>r</RemoteProtocolInfo><PeerConnectionManager>p"
                                        "</PeerConnectionManager><PeerConnectionID>-1</PeerConnectionID>"
                                        "<Direction>Input</Direction>"),
       "500", "", "SOAPACTION"},
      {"DataTypeID", "/yr/MediaServer_ScheduledRecording/control", "\"x#GetPropertyList\"",
       Envelope("GetPropertyList", "<DataTypeID>A_ARG_TYPE_RecordTaskX</DataTypeID>"), "402", "", "SOAPACTION"},
      {"DataTypeID exact", "/yr/MediaServer_ScheduledRecording/control", "\"x#GetPropertyList\"",
       Envelope("GetPropertyList", "<DataTypeID>A_ARG_TYPE_RecordTask</DataTypeID>"), "501",
       "ScheduledRecording|GetPropertyList|1", "SOAPACTION"},
  };
  for (const Case& theCase : kCases) {
    SCOPED_TRACE(theCase.mName);
    // All rows share one server and one growing log, so a row is judged by how much the log grew
    // and not by its total size.
    const size_t theCallsBefore = mCDS.Calls().size();
    const std::string theAnswer = Post(theCase.mPath, theCase.mSOAPAction, theCase.mBody, theCase.mHeaderName);
    if (theCase.mExpected == "200")
      EXPECT_EQ("HTTP/1.1 200 OK", StatusLine(theAnswer));
    else
      EXPECT_EQ(theCase.mExpected, ErrorCode(theAnswer)) << theAnswer;
    const std::vector<std::string> theCalls = mCDS.Calls();
    if (theCase.mCall.empty()) {
      // An unchanged log shows that the request was turned away before it reached the content
      // server, which the error code alone would not prove.
      EXPECT_EQ(theCallsBefore, theCalls.size());
    } else {
      // This has to be an ASSERT: it leaves the test before back() can be called on an empty
      // vector.
      ASSERT_EQ(theCallsBefore + 1, theCalls.size());
      EXPECT_EQ(theCase.mCall, theCalls.back());
    }
  }
}

TEST_F(UPnPMediaServerControlTest, HandlersOfEveryService) {
  for (int theFeature : {kUPnPHookFeature_MSRegistrar, kUPnPHookFeature_SRSExt, kUPnPHookFeature_BasicManagement,
                         kUPnPHookFeature_ConfigurationManagement, kUPnPHookFeature_EnergyManagement})
    UPnPHook_SetSupportFeature(mHooks, theFeature, 1);
  mCDS.mSource = "http-get:*:audio/mpeg:*";
  mCDS.mSink = "";
  Start();
  const std::string kCM = "urn:schemas-upnp-org:service:ConnectionManager:1";
  const std::string kMSRR = "urn:microsoft.com:service:X_MS_MediaReceiverRegistrar:1";
  const std::string kXSM = "urn:schemas-yarro-com:service:X_ServiceManager:1";

  // Connection 0 is the one that exists, matching the "0" that GetCurrentConnectionIDs returns.
  // The -1 values and empty strings are its fixed answer for everything that is not tracked.
  EXPECT_EQ(Success("GetCurrentConnectionInfo", kCM,
                    "<RcsID>-1</RcsID><AVTransportID>-1</AVTransportID><ProtocolInfo></ProtocolInfo>"
                    "<PeerConnectionManager></PeerConnectionManager><PeerConnectionID>-1</PeerConnectionID>"
                    "<Direction>Output</Direction><Status>OK</Status>"),
            Body(Action("ConnectionManager", "GetCurrentConnectionInfo", "<ConnectionID>0</ConnectionID>")));
  // Here -1 is a well-formed number, so it passes the argument check and is refused by the handler
  // with 706 rather than 402.
  for (const char* theID : {"1", "-1"})
    EXPECT_EQ(Fault(706, "Invalid Connection Reference"),
              Body(Action("ConnectionManager", "GetCurrentConnectionInfo",
                          std::string("<ConnectionID>") + theID + "</ConnectionID>")));
  EXPECT_EQ(Success("GetProtocolInfo", kCM, "<Source>http-get:*:audio/mpeg:*</Source><Sink></Sink>"),
            Body(Action("ConnectionManager", "GetProtocolInfo")));
  // Some refusals carry code 500 with an empty description; the recording extension at the end of
  // this test expects the same body.
  const std::string theNoDescription = Fault(500, "");
  EXPECT_EQ(theNoDescription, Body(Action("ConnectionManager", "ConnectionComplete", "<ConnectionID>0</ConnectionID>")));

  // Search capabilities with and without the sort-specification hook.
  const std::string theCaps = "GetSearchCapabilities";
  EXPECT_EQ(Success(theCaps, kCDSType, "<SearchCaps></SearchCaps>"), Body(Action("ContentDirectory", theCaps)));
  // The feature is switched on after Start, so the answer must consult the hook at the time of the
  // request. With no other capabilities the token stands alone; with "dc:title,upnp:class" it is
  // appended after a comma.
  UPnPHook_SetSupportFeature(mHooks, kUPnPHookFeature_SortSpec, 1);
  EXPECT_EQ(Success(theCaps, kCDSType, "<SearchCaps>yarro:sortspec</SearchCaps>"),
            Body(Action("ContentDirectory", theCaps)));
  mCDS.mSearchCaps = "dc:title,upnp:class";
  EXPECT_EQ(Success(theCaps, kCDSType, "<SearchCaps>dc:title,upnp:class,yarro:sortspec</SearchCaps>"),
            Body(Action("ContentDirectory", theCaps)));

  // FreeFormQuery with a view other than 0 never reaches the server.
  EXPECT_EQ(Fault(724, "Unsupported or invalid CDS View"),
            Body(Action("ContentDirectory", "FreeFormQuery",
                        "<ContainerID>0</ContainerID><CDSView>1</CDSView><QueryRequest>q</QueryRequest>")));
  // This covers every request made so far in the test, not just FreeFormQuery. A request that
  // leaves a log entry must therefore not be added above this line.
  EXPECT_TRUE(mCDS.Calls().empty());
  EXPECT_EQ(Success("GetSortCapabilitiesSpec", kCDSType, "<SortCaps></SortCaps>"),
            Body(Action("ContentDirectory", "GetSortCapabilitiesSpec", "<SortCapsSpec>x</SortCapsSpec>")));
  EXPECT_EQ(Success("GetFreeFormQueryCapabilities", kCDSType, "<FFQCapabilities></FFQCapabilities>"),
            Body(Action("ContentDirectory", "GetFreeFormQueryCapabilities")));
  // The feature list is an XML document carried as a string argument, so its own angle brackets
  // arrive escaped.
  EXPECT_EQ(Success("GetFeatureList", kCDSType, "<FeatureList>&lt;Features/&gt;</FeatureList>"),
            Body(Action("ContentDirectory", "GetFeatureList")));
  mCDS.mReply = "dest";
  EXPECT_EQ(Success("X_HDLnkGetRecordContainerID", kCDSType, "<ContainerID>dest</ContainerID>"),
            Body(Action("ContentDirectory", "X_HDLnkGetRecordContainerID",
                        "<RecordDestinationID>any</RecordDestinationID><Elements>e</Elements>")));
  // Only the Elements value shows up in the log; the RecordDestinationID "any" is not part of the
  // entry.
  EXPECT_EQ("GetRecordContainerID|e", mCDS.Calls().back());

  // X_ServiceManager and the registrar.
  mCDS.mReply = "v<1>";
  EXPECT_EQ(Success("GetProperty", kXSM, "<Value>v&lt;1&gt;</Value>"),
            Body(Action("X_ServiceManager", "GetProperty",
                        "<ServiceID>tmr</ServiceID><Property>p</Property><Parameters></Parameters>")));
  EXPECT_EQ(Success("SetProperty", kXSM, ""),
            Body(Action("X_ServiceManager", "SetProperty",
                        "<ServiceID>tmr</ServiceID><PropertyID>p</PropertyID><Parameter/>"
                        "<PropertyValue>1</PropertyValue>")));
  // The two bars in a row are the self-closed Parameter element, which arrives as an empty string
  // and is not treated as missing.
  EXPECT_EQ("SetProperty|tmr|p||1", mCDS.Calls().back());
  EXPECT_EQ(Success("IsAuthorized", kMSRR, "<Result>1</Result>"),
            Body(Action("X_MS_MediaReceiverRegistrar", "IsAuthorized", "<DeviceID>uuid:x</DeviceID>")));
  // A device that is not approved still gets a successful answer, with Result 0. This is separate
  // from mApproved below, which makes the server refuse the peer's requests with a fault.
  mCDS.mDeviceApproved = 0;
  EXPECT_EQ(Success("IsAuthorized", kMSRR, "<Result>0</Result>"),
            Body(Action("X_MS_MediaReceiverRegistrar", "IsAuthorized", "<DeviceID>uuid:x</DeviceID>")));
  EXPECT_EQ("IsDeviceApproved|uuid:x", mCDS.Calls().back());
  mCDS.mApproved = 0;
  // A refused peer gets 801 for every POST; descriptions are still served.
  EXPECT_EQ("801", ErrorCode(Action("ContentDirectory", "GetSystemUpdateID")));
  EXPECT_EQ("HTTP/1.1 200 OK", StatusLine(Request("GET", "/yr", "")));
  // Must be restored before the loop below, or its requests would get 801 instead of the 606 they
  // look for.
  mCDS.mApproved = 1;

  // Every action of the management services is refused; the recording extension is not supported.
  for (const char* theService : {"BasicManagement", "ConfigurationManagement", "EnergyManagement"}) {
    // The first action is taken from the table and posted without arguments. Since a missing
    // argument can be answered with 402 before the refusal, as SetSequenceMode shows, putting an
    // action that needs one at the front of a table could change the result.
    const UPnPAction* theFirst = nullptr;
    for (const UPnPControlService& theEntry : kUPnPControlServices)
      if (std::string(theEntry.mName) == theService) theFirst = theEntry.mActions;
    // Stops the test if the name is not in the table, because theFirst is dereferenced next.
    ASSERT_NE(nullptr, theFirst);
    EXPECT_EQ(Fault(606, "The action was not authorized"), Body(Action(theService, theFirst->mName)));
  }
  EXPECT_EQ(theNoDescription, Body(Post("/yr/MediaServer_X_ScheduledRecordingExt/control", "\"x#X_DeleteRecordSchedule\"",
                                        Envelope("X_DeleteRecordSchedule", "<RecordScheduleID>1</RecordScheduleID>"))));
}

TEST_F(UPnPMediaServerControlTest, TheActionTable) {
  // 96 actions, 29 of them without in-arguments, the counts per service in the service order.
  const int kCounts[] = {26, 19, 5, 16, 4, 18, 2, 3, 3};
  int theTotal = 0;
  int theArgless = 0;
  // kCounts is read with the same index as the service table, so adding, removing or reordering
  // services means changing it in step. Its entries add up to the 96 checked below.
  for (int i = 0; i < kUPnPControlServiceCount; ++i) {
    const UPnPControlService& theService = kUPnPControlServices[i];
    EXPECT_EQ(kCounts[i], theService.mActionCount) << theService.mName;
    std::set<std::string> theNames;
    for (int j = 0; j < theService.mActionCount; ++j) {
      // insert reports false for a name already present, so a duplicate fails here. The set is new
      // for each service because two services may share a name: GetSortCapabilities exists in both
      // ContentDirectory and ScheduledRecording.
      EXPECT_TRUE(theNames.insert(theService.mActions[j].mName).second) << theService.mActions[j].mName;
      theArgless += theService.mActions[j].mArgCount == 0 ? 1 : 0;
    }
    theTotal += theService.mActionCount;
  }
  EXPECT_EQ(96, theTotal);
  EXPECT_EQ(29, theArgless);

  // The name runs from after the last # to the closing quote, so "a#b#Search" in quotes gives
  // Search. Without any # the text is still accepted but keeps its opening quote, and the result
  // is then a name that matches no action.
  struct Case {
    const char* mValue;
    const char* mName;  // null: no action
  } const kCases[] = {
      {"\"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"", "Browse"},
      {"\"a#b#Search\"", "Search"},
      {"\"Browse\"", "\"Browse"},
      {"\"x#\"", nullptr},
      {"x#Browse", nullptr},
      {"x#", nullptr},
      {"\"", nullptr},
      {"", nullptr},
  };
  for (const Case& theCase : kCases) {
    const char* theName = nullptr;
    int theLength = 0;
    // The name comes back as a pointer and a length, so it is compared through a string built from
    // both and not as a terminated string.
    const int theResult = UPnPMediaServer_ParseSOAPAction(theCase.mValue, (int)strlen(theCase.mValue), &theName,
                                                          &theLength);
    if (theCase.mName == nullptr) {
      EXPECT_EQ(-1, theResult) << theCase.mValue;
    } else {
      // Ends the test on failure, because theName would still be null when the string is built
      // from it.
      ASSERT_EQ(0, theResult) << theCase.mValue;
      EXPECT_EQ(theCase.mName, std::string(theName, (size_t)theLength));
    }
  }
  EXPECT_STREQ("Action failed. Internal error encountered", CDSError_GetString(12345));
  // An unknown code falls back to the text of 501, while 0, meaning no error, gives an empty
  // string.
  EXPECT_STREQ(CDSError_GetString(501), CDSError_GetString(12345));
  EXPECT_STREQ("", CDSError_GetString(0));
  // Matched letter for letter, so a change to the wording in the error table has to be made here
  // as well.
  EXPECT_STREQ("Cannot access the specified resource: You are not autorized", CDSError_GetString(715));
}

TEST_F(UPnPMediaServerControlTest, RealControlPointBrowses) {
  // The title is escaped once inside the DIDL document, and the document is escaped again as an
  // out-argument of the SOAP answer. The control point has to undo both layers to print "Music &
  // Co".
  mCDS.mDIDL =
      "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
      "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\"><container id=\"1\" parentID=\"0\" restricted=\"1\">"
      "<dc:title>Music &amp; Co</dc:title><upnp:class>object.container</upnp:class></container></DIDL-Lite>";
  mCDS.mNumberReturned = 1;
  mCDS.mTotalMatches = 1;
  // Has to be set before Start, as the device is discovered over SSDP and not addressed directly.
  mSSDPPort = 1900;  // where control points look
  Start("FriendlyName=Living Room\n");
  const int theResult = RunPython((std::filesystem::path(DMS_TEST_FIXTURES) / "browse_media_server.py").string() +
                                  " 10 > " + (mRoot / "out.txt").string());
  // Exit code 77 is the script's way of saying that its library is missing. It is tested first so
  // that the failure names the cause and not just a non-zero result.
  if (theResult == 77) FAIL() << "GUPnP for python3 is not installed (./dms test installs it)";
  ASSERT_EQ(0, theResult);
  std::string theLine;
  // Only the first line is read. If the output file is missing or empty, theLine stays empty and
  // the comparison below fails.
  std::getline(std::ifstream(mRoot / "out.txt"), theLine);
  // The two numbers are mNumberReturned and mTotalMatches as the client received them, followed by
  // the id, class and unescaped title of the one container.
  EXPECT_EQ("BROWSED 1 1 | 1 object.container Music & Co", theLine);
  ASSERT_FALSE(mCDS.Calls().empty());
  // The client asks with a RequestedCount of 0, which in ContentDirectory means all entries,
  // unlike the 10 used by BrowseArgs. Only the last call is checked, so earlier ones from the
  // control point do no harm.
  EXPECT_EQ("Browse|0|BrowseDirectChildren|*|0|0|", mCDS.Calls().back());
}
