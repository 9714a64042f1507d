/*
 * Tests path matching, URNs, subscription callbacks, vendor elements and the reading of SSDP
 * searches, without a network. Most tests run a table of cases through one function, with a trace
 * or message naming the case that failed. Two helper structs set up state in their constructor and
 * undo it in their destructor, so a test that stops early still cleans up. The vendor test works
 * differently: it turns on features and adds description values step by step, and each expectation
 * rests on the steps before it.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "GenericDevice.h"
#include "GenericDeviceHook.h"
#include "ILibNetwork.h"

namespace {

// A device record with just what path matching, URNs and services read.
struct TestDevice {
  // Zeroed memory leaves the pointers null, which the service test relies on: it starts without a
  // table of disabled services.
  UPnPDeviceObject* mDevice = static_cast<UPnPDeviceObject*>(calloc(1, sizeof(UPnPDeviceObject)));
  explicit TestDevice(const char* aPrefix) {
    mDevice->mDescriptionPrefix = strdup(aPrefix);
    // The prefix "/" gets length 0, so the path "/MediaServer_ContentDirectory/control" is
    // compared with its route from the first character. For "/yr" the length is 3.
    mDevice->mDescriptionPrefixLength = strcmp(aPrefix, "/") == 0 ? 0 : strlen(aPrefix);
  }
  ~TestDevice() {
    // calloc left 0 here, which is a valid descriptor number. -1 is set before closing so the
    // record does not seem to own a socket.
    mDevice->mNOTIFYReceiveSocket = -1;
    // Closing works on the record's contents. The record was allocated here, so it is freed here,
    // and only after the close.
    GenericDevice_Close(mDevice);
    free(mDevice);
  }
};

// Takes over a malloc'd result and frees it, so it can be used inside an expectation without a
// leak. Null becomes "(null)", which keeps it apart from an empty text.
std::string Take(char* aText) {
  std::string theText = aText != nullptr ? aText : "(null)";
  free(aText);
  return theText;
}

}  // namespace

// The route is what must remain after the prefix. "/yr/" matches the empty route, but "/yr//"
// still has a '/' left over. Other rows show that case counts and that a path one character short
// ("scpd.xm") does not match.
TEST(GenericDeviceTest, PathMatchingUnderThePrefix) {
  struct Case {
    const char* mPrefix;
    const char* mPath;
    const char* mRoute;
    int mMatch;
  } const kCases[] = {
      {"/yr", "/yr", "", 1},
      {"/yr", "/yr/", "", 1},
      {"/yr", "/yr//", "", 0},  // only one trailing '/' is dropped
      {"/yr", "/yr/MediaServer_ContentDirectory/scpd.xml", "/MediaServer_ContentDirectory/scpd.xml", 1},
      {"/yr", "/yr/MediaServer_ContentDirectory/scpd.xml/", "/MediaServer_ContentDirectory/scpd.xml", 1},
      {"/yr", "/YR/MediaServer_ContentDirectory/scpd.xml", "/MediaServer_ContentDirectory/scpd.xml", 0},
      {"/yr", "/xx/MediaServer_ContentDirectory/scpd.xml", "/MediaServer_ContentDirectory/scpd.xml", 0},
      {"/", "/", "", 1},  // the prefix "/" counts as length 0
      {"/", "/MediaServer_ContentDirectory/control", "/MediaServer_ContentDirectory/control", 1},
      {"", "/", "", 1},
      {"", "", "", 1},
      {"/yr", "/yr/MediaServer_ContentDirectory/scpd.xm", "/MediaServer_ContentDirectory/scpd.xml", 0},
  };
  for (const Case& theCase : kCases) {
    // A new record for each case, because the prefix is set in the constructor.
    TestDevice theDevice(theCase.mPrefix);
    SCOPED_TRACE(std::string(theCase.mPrefix) + " " + theCase.mPath);
    EXPECT_EQ(theCase.mMatch,
              GenericDevice_PathIs(theDevice.mDevice, theCase.mPath, (int)strlen(theCase.mPath), theCase.mRoute));
  }
}

// Form 0 is the full URN, 1 puts "::" before it, 2 drops the version but keeps the last colon, and
// any other form, tried here with 3, is expected to give null.
TEST(GenericDeviceTest, URNFormsAndServices) {
  TestDevice theDevice("/yr");
  GenericDevice_InitURN(theDevice.mDevice, "urn:schemas-upnp-org:device:MediaServer:1");
  EXPECT_STREQ("urn:schemas-upnp-org:device:MediaServer:1", GenericDevice_GetDeviceURNVariantEx(theDevice.mDevice, 0));
  EXPECT_STREQ("::urn:schemas-upnp-org:device:MediaServer:1",
               GenericDevice_GetDeviceURNVariantEx(theDevice.mDevice, 1));
  EXPECT_STREQ("urn:schemas-upnp-org:device:MediaServer:", GenericDevice_GetDeviceURNVariantEx(theDevice.mDevice, 2));
  EXPECT_EQ(nullptr, GenericDevice_GetDeviceURNVariantEx(theDevice.mDevice, 3));

  EXPECT_EQ(1, GenericDevice_HasService(theDevice.mDevice, "ScheduledRecording"));  // no table: everything
  theDevice.mDevice->mDisabledServices = new UPnPStringTable();
  // Naming one service turns off that one alone, so ContentDirectory must still be reported below.
  theDevice.mDevice->mDisabledServices->Set("ScheduledRecording", "");
  EXPECT_EQ(0, GenericDevice_HasService(theDevice.mDevice, "ScheduledRecording"));
  EXPECT_EQ(1, GenericDevice_HasService(theDevice.mDevice, "ContentDirectory"));
}

// Gives the address in network byte order, the form the callback functions are passed. EXPECT is
// used because a gtest ASSERT cannot stand in a function that returns a value.
uint32_t Address(const char* aText) {
  struct in_addr theAddress;
  EXPECT_EQ(1, inet_pton(AF_INET, aText, &theAddress)) << aText;
  return theAddress.s_addr;
}

// The device's interfaces for the callback tests: 10.0.0.1/24 and loopback.
struct TestInterfaces {
  TestInterfaces() {
    const uint32_t theAddresses[] = {Address("10.0.0.1"), Address("127.0.0.1")};
    const uint32_t theMasks[] = {Address("255.255.255.0"), Address("255.0.0.0")};
    ILibSetLocalIPAddressListForTest(theAddresses, 2, theMasks);
  }
  // The list lives outside this object, so it is withdrawn here to keep it from reaching later
  // tests.
  ~TestInterfaces() { ILibSetLocalIPAddressListForTest(nullptr, -1); }
};

TEST(GenericDeviceTest, CallbackAddressesStayWithTheSubscriber) {
  TestInterfaces theInterfaces;
  struct Case {
    const char* mLocal;
    const char* mRemote;
    const char* mCallback;
    int mAllowed;
  } const kCases[] = {
      {"10.0.0.1", "10.0.0.7", "10.0.0.7", 1},       // the subscriber itself
      {"10.0.0.1", "10.0.0.7", "10.0.0.200", 1},     // another host of the interface's network
      {"10.0.0.1", "10.0.0.7", "10.0.0.1", 0},       // the server itself
      {"10.0.0.1", "10.0.0.1", "10.0.0.1", 1},       // ... unless the subscriber is the server's host
      {"10.0.0.1", "10.0.0.7", "10.0.1.7", 0},       // next network
      {"10.0.0.1", "10.0.0.7", "127.0.0.5", 0},      // the server's loopback
      {"10.0.0.1", "10.0.0.7", "8.8.8.8", 0},        // anywhere
      {"10.0.0.1", "10.0.0.7", "0.0.0.0", 0},
      {"10.0.0.1", "192.168.9.9", "192.168.9.9", 1},  // a routed subscriber: only itself
      {"10.0.0.1", "192.168.9.9", "10.0.0.8", 1},
      {"10.0.0.1", "192.168.9.9", "192.168.9.10", 0},
      {"127.0.0.1", "127.0.0.1", "127.0.0.1", 1},    // on loopback: only the subscriber's address
      {"127.0.0.1", "127.0.0.1", "127.0.0.5", 0},
      {"127.0.0.1", "127.0.0.1", "10.0.0.1", 0},
      {"127.0.0.1", "127.0.0.1", "10.0.0.7", 0},
      {"127.0.0.1", "127.0.0.9", "127.0.0.9", 1},
      {"10.0.0.1", "127.0.0.1", "10.0.0.9", 0},
      {"192.168.5.1", "192.168.5.7", "192.168.5.8", 0},  // interface unknown: network unknown
      {"192.168.5.1", "192.168.5.7", "192.168.5.7", 1},
  };
  for (const Case& theCase : kCases) {
    SCOPED_TRACE(std::string(theCase.mRemote) + " -> " + theCase.mLocal + ", callback " + theCase.mCallback);
    // The three addresses have the same type, so swapping them would still compile: local, remote,
    // callback.
    EXPECT_EQ(theCase.mAllowed, GenericDevice_CallbackAddressAllowed(Address(theCase.mLocal), Address(theCase.mRemote),
                                                                     Address(theCase.mCallback)));
  }
}

TEST(GenericDeviceTest, CallbackURLs) {
  TestInterfaces theInterfaces;
  struct Case {
    const char* mValue;
    int mResult;
    const char* mAddress;
    uint16_t mPort;
    const char* mPath;
  } const kCases[] = {
      {"<http://10.0.0.9:4000>", 1, "10.0.0.9", 4000, "/"},
      {"  <http://10.0.0.2:5000/notify/x>\r\n", 1, "10.0.0.2", 5000, "/notify/x"},
      {"<https://a/><http://10.0.0.7:5/x>", 1, "10.0.0.7", 5, "/x"},
      {"<http://host.example:80/a><http://10.0.0.250/b?c=d>", 1, "10.0.0.250", 80, "/b?c=d"},
      {"<http://10.0.0.7:6/a b>", 1, "10.0.0.7", 6, "/a%20b"},
      // A URL the subscriber may not name is passed over like an unusable one.
      {"<http://192.168.1.9/x><http://127.0.0.1:7/y><http://10.0.0.3:7/z>", 1, "10.0.0.3", 7, "/z"},
      {"<http://10.0.0.1:8/x><http://10.0.0.7:9/y>", 1, "10.0.0.7", 9, "/y"},
      {"<http://10.0.0.1:8/x>", 0, nullptr, 0, nullptr},
      {"<http://192.168.1.9/x>", 0, nullptr, 0, nullptr},
      {"<http://127.0.0.1:4000/>", 0, nullptr, 0, nullptr},
      {"http://10.0.0.7:4000/", 0, nullptr, 0, nullptr},
      {"<>", 0, nullptr, 0, nullptr},
      {"<http://256.0.0.1:1/>", 0, nullptr, 0, nullptr},
      {"<http://1.2.3/>", 0, nullptr, 0, nullptr},
      {"", 0, nullptr, 0, nullptr},
  };
  for (const Case& theCase : kCases) {
    SCOPED_TRACE(theCase.mValue);
    // A new subscriber for each case, so an address or path from an earlier row cannot make a
    // later one pass.
    SubscriberInfo* theSubscriber = GenericDevice_NewSubscriberInfo();
    // Subscriber 10.0.0.7, request to 10.0.0.1.
    EXPECT_EQ(theCase.mResult, GenericDevice_ReadCallbackURL(theSubscriber, theCase.mValue, (int)strlen(theCase.mValue),
                                                             Address("10.0.0.1"), Address("10.0.0.7")));
    // The rows that expect 0 hold null texts, so the fields are compared only after a success.
    if (theCase.mResult == 1) {
      struct in_addr theAddress;
      // The stored address is already in network order and goes in unchanged, while the port is
      // compared as a plain number such as 4000.
      theAddress.s_addr = theSubscriber->mAddress;
      EXPECT_STREQ(theCase.mAddress, inet_ntoa(theAddress));
      EXPECT_EQ(theCase.mPort, theSubscriber->mPort);
      EXPECT_STREQ(theCase.mPath, theSubscriber->mPath);
    }
    GenericDevice_ReleaseSubscriberInfo(theSubscriber);
  }
  // Without a session there is no subscriber address: nothing is allowed (and the refusal goes nowhere).
  SubscriberInfo* theSubscriber = GenericDevice_NewSubscriberInfo();
  // 20 is the exact length of the value, brackets included.
  EXPECT_EQ(0, GenericDevice_GetCallbackURL(nullptr, theSubscriber, "<http://10.0.0.9:1/>", 20));
  GenericDevice_ReleaseSubscriberInfo(theSubscriber);
}

// Features and table entries are only added, never taken back, so moving a step changes what the
// later expectations see.
TEST(GenericDeviceTest, VendorElementsFollowFeaturesAndDescription) {
  UPnPHook* theHooks = UPnPHook_New();
  UPnPDeviceInfo theInfo;
  // Only the description is filled in afterwards. The other fields stay zero.
  memset(&theInfo, 0, sizeof theInfo);
  theInfo.mDeviceDescription = UPnPConfig_AllocateDeviceDescription();
  // Points into the description, so it must not be used once the description is freed at the end.
  UPnPStringTable* theTable = theInfo.mDeviceDescription->mInfo;

  // With no feature on, the result is null and not an empty element.
  EXPECT_EQ("(null)", Take(GenericDevice_GetX_DLNACapStr(&theInfo, theHooks)));
  UPnPHook_SetSupportFeature(theHooks, kUPnPHookFeature_ConfigurationManagement, 1);
  EXPECT_EQ("<dlna:X_DLNACAP xmlns:dlna=\"urn:schemas-dlna-org:device-1-0\">CMS-minimum</dlna:X_DLNACAP>",
            Take(GenericDevice_GetX_DLNACapStr(&theInfo, theHooks)));
  // Upload is turned on after ConfigurationManagement but is expected before it, which shows that
  // the order comes from the capability table.
  UPnPHook_SetSupportFeature(theHooks, kUPnPHookFeature_Upload, 1);
  UPnPHook_SetSupportFeature(theHooks, kUPnPHookFeature_CVP2Server, 1);
  EXPECT_EQ(
      "<dlna:X_DLNACAP xmlns:dlna=\"urn:schemas-dlna-org:device-1-0\">av-upload,image-upload,audio-upload,"
      "create-child-container,CMS-minimum,CVP-2_Server</dlna:X_DLNACAP>",
      Take(GenericDevice_GetX_DLNACapStr(&theInfo, theHooks)));

  // Two profiles give two complete elements, each with its own namespace declaration.
  theTable->Set("HNDProfile", "DMS-1.50");
  theTable->Set("MHDProfile", "M-DMS-1.50");
  EXPECT_EQ(
      "<dlna:X_DLNADOC xmlns:dlna=\"urn:schemas-dlna-org:device-1-0\">DMS-1.50</dlna:X_DLNADOC>"
      "<dlna:X_DLNADOC xmlns:dlna=\"urn:schemas-dlna-org:device-1-0\">M-DMS-1.50</dlna:X_DLNADOC>",
      Take(GenericDevice_GetX_DLNADocStr(&theInfo, theHooks, 0)));

  // Still null although three other features are on by now: these two elements wait for JLabs and
  // HDLnk.
  EXPECT_EQ("(null)", Take(GenericDevice_GetX_JLABSCapStr(&theInfo, theHooks)));
  EXPECT_EQ("(null)", Take(GenericDevice_GetX_HDLNKDocStr(&theInfo, theHooks)));
  UPnPHook_SetSupportFeature(theHooks, kUPnPHookFeature_JLabs, 1);
  EXPECT_EQ("<jlabs:X_JLABSCAP xmlns:jlabs=\"urn:schemas-jlabs-or-jp:device-1-0\">serve-1.0</jlabs:X_JLABSCAP>",
            Take(GenericDevice_GetX_JLABSCapStr(&theInfo, theHooks)));
  // This one feature has two effects: it adds an entry to the JLabs capability list and makes the
  // HDLNK element below appear.
  UPnPHook_SetSupportFeature(theHooks, kUPnPHookFeature_HDLnk, 1);
  EXPECT_EQ(
      "<jlabs:X_JLABSCAP xmlns:jlabs=\"urn:schemas-jlabs-or-jp:device-1-0\">serve-1.0,upload_dub_sink-1.0"
      "</jlabs:X_JLABSCAP>",
      Take(GenericDevice_GetX_JLABSCapStr(&theInfo, theHooks)));
  EXPECT_EQ("<jlabs:X_JLABSDOC xmlns:jlabs=\"urn:schemas-jlabs-or-jp:device-1-0\">SERVER-1.0</jlabs:X_JLABSDOC>",
            Take(GenericDevice_GetX_JLABSDocStr(&theInfo, theHooks)));
  EXPECT_EQ("<hdlnk:X_HDLNKDOC xmlns:hdlnk=\"urn:schemas-hdlnk-org:device-1-0\">REC-1.00</hdlnk:X_HDLNKDOC>",
            Take(GenericDevice_GetX_HDLNKDocStr(&theInfo, theHooks)));

  // The profiles set earlier do not count here, since this function reads other keys.
  EXPECT_EQ("(null)", Take(GenericDevice_GetPNPXStr(&theInfo, theHooks, 0)));
  // Already escaped, and expected unchanged below. Escaping it again would give "&amp;amp;".
  theTable->Set("X_hardwareId", "VEN_0000&amp;DEV_0001");
  // Blanks around the items and the comma at the end are on purpose. Splitting gives three pieces,
  // the last one empty, and two elements are expected. X_compatibleId is never set, so no element
  // for it may show up.
  theTable->Set("X_deviceCategory", " MediaDevices , Multimedia.DMS,");
  theTable->Set("DF_X_deviceCategory", "Multimedia.DMS");
  EXPECT_EQ(
      "<pnpx:X_hardwareId xmlns:pnpx=\"http://schemas.microsoft.com/windows/pnpx/2005/11\">VEN_0000&amp;DEV_0001"
      "</pnpx:X_hardwareId>"
      "<pnpx:X_deviceCategory xmlns:pnpx=\"http://schemas.microsoft.com/windows/pnpx/2005/11\">MediaDevices"
      "</pnpx:X_deviceCategory>"
      "<pnpx:X_deviceCategory xmlns:pnpx=\"http://schemas.microsoft.com/windows/pnpx/2005/11\">Multimedia.DMS"
      "</pnpx:X_deviceCategory>"
      "<df:X_deviceCategory xmlns:df=\"http://schemas.microsoft.com/windows/2008/09/devicefoundation\">"
      "Multimedia.DMS</df:X_deviceCategory>",
      Take(GenericDevice_GetPNPXStr(&theInfo, theHooks, 0)));
  // Only the send key is set, so the wake element must be missing from the result.
  theTable->Set("X_magicPacketSendSupported", "1");
  EXPECT_EQ(
      "<microsoft:X_magicPacketSendSupported xmlns:microsoft=\"urn:schemas-microsoft:WMPNSS-1-0\">1"
      "</microsoft:X_magicPacketSendSupported>",
      Take(GenericDevice_GetMicrosoftMagicPacketStr(&theInfo, theHooks, 0)));

  UPnPConfig_FreeDeviceDescription(theInfo.mDeviceDescription);
  UPnPHook_Delete(theHooks);
}

// Which SSDP datagrams are searches to answer, with what target and wait.
TEST(GenericDeviceMSEARCHTest, ReadsOnlySearchesToAnswer) {
  // The target and wait are expectations that count only where mfSearch is true.
  struct Case {
    const char* mName;
    const char* mText;
    bool mfSearch;
    const char* mST;  // null: none
    uint32_t mMX;
  };
  const char kMAN[] = "MAN: \"ssdp:discover\"\r\n";
  const std::string theHead = "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n";
  // Each text follows a valid request line and MAN header, so only ST and MX differ. A wait of 120
  // is cut to the limit of 5, while 3 and 0 stay as they are. A missing target is still a search,
  // with a null mST, but a missing or unreadable wait is not.
  const Case kCases[] = {
      {"plain", "ST: upnp:rootdevice\r\nMX: 3\r\n", true, "upnp:rootdevice", 3},
      {"wait capped", "ST: ssdp:all\r\nMX: 120\r\n", true, "ssdp:all", 5},
      {"no target", "MX: 0\r\n", true, nullptr, 0},
      {"wait not a number", "ST: ssdp:all\r\nMX: soon\r\n", false, nullptr, 0},
      {"no wait", "ST: ssdp:all\r\n", false, nullptr, 0},
  };
  for (const Case& c : kCases) {
    // The added line break makes the empty line that ends the headers.
    const std::string theText = theHead + kMAN + c.mText + "\r\n";
    packetheader* thePacket = ILibParsePacketHeader(theText.data(), 0, (int)theText.size());
    // ASSERT leaves the test at once, so a null packet is never passed on to the reader.
    ASSERT_NE(nullptr, thePacket) << c.mName;
    GenericDevice_MSEARCHRequest theRequest;
    // 5 is the longest wait the reader may report.
    EXPECT_EQ(c.mfSearch, GenericDevice_MSEARCH_Read(thePacket, 5, &theRequest)) << c.mName;
    if (c.mfSearch) {
      // The target comes as pointer and length, so it is copied by length and not read up to a
      // terminator. "(none)" stands for null on both sides, which lets one comparison cover both
      // cases.
      EXPECT_EQ(c.mST != nullptr ? c.mST : "(none)",
                theRequest.mST != nullptr ? std::string(theRequest.mST, (size_t)theRequest.mSTLength) : "(none)")
          << c.mName;
      EXPECT_EQ(c.mMX, theRequest.mMX) << c.mName;
    }
    ILibDestructPacket(thePacket);
  }
  // Anything but "M-SEARCH * HTTP/1.1" with the discover MAN is not a search.
  for (const std::string& theText :
       {std::string("NOTIFY * HTTP/1.1\r\n") + kMAN + "MX: 1\r\n\r\n", std::string("M-SEARCH / HTTP/1.1\r\n") + kMAN + "MX: 1\r\n\r\n",
        std::string("M-SEARCH * HTTP/1.0\r\n") + kMAN + "MX: 1\r\n\r\n",
        std::string("M-SEARCH * HTTP/1.1\r\nMAN: ssdp:discover\r\nMX: 1\r\n\r\n")}) {
    // Each text breaks a different part: the method, the "*" target, the HTTP version, and the
    // quotes around the MAN value. MX is a valid 1 in all four, so the wait is not the reason for
    // the refusal.
    packetheader* thePacket = ILibParsePacketHeader(theText.data(), 0, (int)theText.size());
    ASSERT_NE(nullptr, thePacket) << theText;
    GenericDevice_MSEARCHRequest theRequest;
    EXPECT_FALSE(GenericDevice_MSEARCH_Read(thePacket, 5, &theRequest)) << theText;
    ILibDestructPacket(thePacket);
  }
}
