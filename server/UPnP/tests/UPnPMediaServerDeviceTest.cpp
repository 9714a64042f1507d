// The device on its own "UPnP Stack" thread inside a private network namespace: SSDP on loopback,
// the descriptions over HTTP, and a real control point when GUPnP is installed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "GenericDevice.h"
#include "GenericDeviceHook.h"
#include "ILibNetwork.h"
#include "UPnPIPAddressListManager.h"
#include "UPnPMediaServer.h"
#include "UPnPMediaServerDevice.h"
#include "UPnPTestDevice.h"
#include "yrConfig.h"

namespace fs = std::filesystem;

namespace {

using upnptest::Address;
using upnptest::Body;
using upnptest::HTTP;
using upnptest::RunPython;
using upnptest::StatusLine;

// Start writes this to the ini file, and the expected messages carry it after "uuid:" in their
// USN.
const char kUDN[] = "11111111-2222-3333-4444-555555555555";
// Differs from kUDN in its first group, so a withdrawal sent under the wrong one doesn't compare
// equal.
const char kOldUDN[] = "00000000-2222-3333-4444-555555555555";
const char kServer[] = "Test/1.0 UPnP/1.1 Sorvane/2.1";
const char kDeviceType[] = "urn:schemas-upnp-org:device:MediaServer:1";
// The SSDP port unless a test gives Start another one. It isn't 1900, which makes it visible where
// a message names the configured port and where it names the standard one.
const uint16_t kPort = 19000;

// The multicast group for SSDP, in the network byte order that sin_addr takes.
uint32_t Group() { return Address("239.255.255.250"); }

// Stands in for the device's random numbers by returning the lower bound, so that random waits are
// as short as they can be and the same in each run.
uint32_t Smallest(uint32_t aMinimum, uint32_t) { return aMinimum; }

// Waits for one datagram on aSocket (at most aMilliseconds); "" when none came.
std::string Receive(int aSocket, int aMilliseconds, struct sockaddr_in* aFrom = nullptr) {
  struct pollfd theWatch = {aSocket, POLLIN, 0};
  // A timeout (0) and an error (negative) both end here, so the caller can't tell them apart.
  // *aFrom is left as it was.
  if (poll(&theWatch, 1, aMilliseconds) <= 0) return std::string();
  char theBuffer[8192];
  const int theCount = ILibUDP_RecvFrom(aSocket, theBuffer, sizeof theBuffer, aFrom);
  return theCount > 0 ? std::string(theBuffer, (size_t)theCount) : std::string();
}

// The next NOTIFY on the group (searches that other sockets send to the group are skipped).
std::string ReceiveNotify(int aSocket, int aMilliseconds) {
  // The deadline is set once, so skipped searches don't lengthen the wait: with 2000 ms to go and
  // a search arriving after 500 ms, the next Receive gets about 1500 ms.
  const auto theEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(aMilliseconds);
  for (;;) {
    const int theLeft =
        (int)std::chrono::duration_cast<std::chrono::milliseconds>(theEnd - std::chrono::steady_clock::now()).count();
    if (theLeft <= 0) return std::string();
    std::string theText = Receive(aSocket, theLeft);
    // An empty text means that Receive heard nothing in the time left, and is passed on as "no
    // message".
    if (theText.compare(0, 6, "NOTIFY") == 0 || theText.empty()) return theText;
  }
}

// One thing the device announces: its NT value, and what follows "uuid:<UDN>" in the USN. For the
// UDN itself the suffix is empty, since there the USN is just the NT.
struct Kind {
  std::string mNT;
  std::string mUSNSuffix;
};
// Lists the kinds in the order the device sends them: root device, UDN, device type, then the
// services. The tests compare message by message, so this order is part of what they check.
std::vector<Kind> Kinds(const std::string& aUDN, const std::vector<std::string>& aServices) {
  std::vector<Kind> theKinds = {
      {"upnp:rootdevice", "::upnp:rootdevice"}, {"uuid:" + aUDN, ""}, {kDeviceType, std::string("::") + kDeviceType}};
  for (const std::string& theType : aServices) theKinds.push_back({theType, "::" + theType});
  return theKinds;
}
// What the device offers when no feature has been turned on. With the three fixed kinds this makes
// six messages for a full set.
const std::vector<std::string> kDefaultServices = {"urn:schemas-upnp-org:service:ConnectionManager:1",
                                                   "urn:schemas-upnp-org:service:ContentDirectory:1",
                                                   "urn:schemas-yarro-com:service:X_ServiceManager:1"};


}  // namespace

// Runs a real server with a config file of its own. The hooks exist from SetUp on, so a test turns
// on features first, then calls Start, and from there talks to the device through mListener,
// mSearcher and HTTP. Stop may be called by the test or left to TearDown; a test that calls Start
// twice must call Stop and close both sockets in between.
class UPnPMediaServerDeviceTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Process ID and test name keep tests that run at the same time out of each other's
    // directories.
    mRoot = fs::temp_directory_path() / ("UPnPMediaServerDeviceTest-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run with the same process ID may have left; a missing directory
    // is no error here.
    fs::remove_all(mRoot);
    fs::create_directories(mRoot / "ro");
    fs::create_directories(mRoot / "rw");
    GenericDevice_SetRandomForTest(Smallest);
    const uint32_t theLoopback = Address("127.0.0.1");
    // Fixes the address list to loopback, so the LOCATION lines don't depend on the interfaces of
    // the machine.
    ILibSetLocalIPAddressListForTest(&theLoopback, 1);
    mHooks = UPnPHook_New();
  }

  void TearDown() override {
    // The server goes first, because it was given the hooks and the config and must not outlive
    // them.
    Stop();
    for (int theSocket : {mListener, mSearcher}) ILibCloseSocket(theSocket);
    UPnPHook_Delete(mHooks);
    // These two overrides belong to the process and not to the fixture, so they would carry over
    // into the next test.
    ILibSetLocalIPAddressListForTest(nullptr, -1);
    GenericDevice_SetRandomForTest(nullptr);
    fs::remove_all(mRoot);
  }

  // Starts the device with the ini text added to the test's settings.
  void Start(const std::string& anIni, uint16_t aPort = kPort) {
    // Kept for SearchRequest, Search and ByeBye, which name or use the configured port.
    mSSDPPort = aPort;
    // anIni lands inside the [UPnP] section. A test that needs an SSDP setting opens its own
    // [SSDP] section in that text, and the reader then meets the section a second time with the
    // lines below. The stream is a temporary, so the file is flushed and closed before yrConfig
    // reads it.
    std::ofstream(mRoot / "ro" / "SorvaneServer.ini")
        << "[UPnP]\nUDN=" << kUDN << "\n"
        << anIni << "\n[SSDP]\nPort=" << aPort << "\nUserAgent=" << kServer
        << "\nSendDelayMs=20\nNotifyCycleSeconds=1800\n";
    mConfig.reset(new yrConfig((mRoot / "ro").c_str(), (mRoot / "rw").c_str(), "SorvaneServer.ini"));

    // The listener joins the group before the server exists, so even the first message the device
    // sends is caught.
    mListener = ILibUDP_NewSocket();
    // The device listens on the same port, so sharing must be allowed, and it has to be set before
    // the bind.
    ASSERT_EQ(0, ILibUDP_SetReuseAddress(mListener));
    ASSERT_EQ(0, ILibUDP_Bind(mListener, 0, aPort));
    ASSERT_EQ(0, ILibUDP_AddMembership(mListener, Group(), Address("127.0.0.1")));
    // Searches leave from this socket on a port the system picks, and the answers come back to it
    // directly. Announcements to the group don't arrive here, so the two kinds of traffic stay
    // apart.
    mSearcher = ILibUDP_NewSocket();
    ASSERT_EQ(0, ILibUDP_Bind(mSearcher, Address("127.0.0.1"), 0));
    ASSERT_EQ(0, ILibUDP_SetMulticastInterface(mSearcher, Address("127.0.0.1")));

    UPnPMediaServerParams theParams;
    theParams.mConfigFile = mConfig.get();
    // Only lent: the fixture keeps the hooks and deletes them in TearDown.
    theParams.mHooks = mHooks;
    mServer.reset(new UPnPMediaServer(nullptr, theParams));
    ASSERT_EQ(0, mServer->Setup());
    mDevice = mServer->GetUPnPDevice();
    ASSERT_NE(nullptr, mDevice);
    // Both ports are known after Setup and are read before Go, while the stack isn't running yet.
    mWebPort = mDevice->mWebServerPortNumber;
    mSearchPort = mDevice->mUnicastReceiveSocketPortNumber;
    ASSERT_NE(0, mWebPort);
    // Registered between Setup and Go: the manager exists from Setup on, and no change can slip by
    // before the callback is in place.
    if (mfRegisterListener)
      UPnPIPAddressListManager::Get()->RegisterCallBackOnChange(
          [](UPnPIPAddressListManager*, void* aCount) { ++*static_cast<std::atomic<int>*>(aCount); }, &mChanges);
    ASSERT_EQ(0, mServer->Go(3));
  }

  // Does nothing when no server is there, so TearDown can call it after a test that stopped the
  // server itself.
  void Stop() {
    if (mServer) {
      mServer->Terminate();
      mServer.reset();
    }
  }

  // The whole announcement, byte for byte, so the order of the headers counts as well. CONFIGID
  // holds the web port, and HOST says 1900 whatever port is configured.
  std::string Alive(const Kind& aKind, const char* anAddress, uint32_t aBootID) const {
    return "NOTIFY * HTTP/1.1\r\nCONFIGID.UPNP.ORG: " + std::to_string(mWebPort) +
           "\r\nSEARCHPORT.UPNP.ORG: " + std::to_string(mSearchPort) +
           "\r\nBOOTID.UPNP.ORG: " + std::to_string(aBootID) + "\r\nMAXVERSION.UPNP.ORG: 1\r\nLOCATION: http://" +
           anAddress + ":" + std::to_string(mWebPort) + "/yr\r\nHOST: 239.255.255.250:1900\r\nSERVER: " + kServer + "\r\nNTS: ssdp:alive\r\nUSN: uuid:" + kUDN + aKind.mUSNSuffix +
           "\r\nCACHE-CONTROL: max-age=1800\r\nNT: " + aKind.mNT + "\r\n\r\n";
  }
  // Unlike an announcement, a withdrawal has no SEARCHPORT, LOCATION, SERVER or CACHE-CONTROL
  // line, and its HOST names the configured port. The UDN is a parameter because the device also
  // withdraws a previous one.
  std::string ByeBye(const Kind& aKind, const std::string& aUDN, uint32_t aBootID) const {
    return "NOTIFY * HTTP/1.1\r\nCONFIGID.UPNP.ORG: " + std::to_string(mWebPort) +
           "\r\nBOOTID.UPNP.ORG: " + std::to_string(aBootID) +
           "\r\nMAXVERSION.UPNP.ORG: 1\r\nHOST: 239.255.255.250:" + std::to_string(mSSDPPort) +
           "\r\nNTS: ssdp:byebye\r\nUSN: uuid:" + aUDN + aKind.mUSNSuffix + "\r\nNT: " + aKind.mNT + "\r\n\r\n";
  }
  // The answer with its DATE line taken out (checked for its form).
  std::string Answer(const std::string& aUSNSuffix, const std::string& anST) const {
    return "HTTP/1.1 200 OK\r\nCONFIGID.UPNP.ORG: " + std::to_string(mWebPort) +
           "\r\nSEARCHPORT.UPNP.ORG: " + std::to_string(mSearchPort) +
           "\r\nBOOTID.UPNP.ORG: 0\r\nMAXVERSION.UPNP.ORG: 1\r\nLOCATION: http://127.0.0.1:" +
           std::to_string(mWebPort) + "/yr\r\nEXT:\r\nSERVER: " + kServer + "\r\nUSN: uuid:" + kUDN + aUSNSuffix +
           "\r\nCACHE-CONTROL: max-age=1800\r\nST: " + anST + "\r\n\r\n";
  }
  static std::string WithoutDate(const std::string& anAnswer) {
    // Removes one DATE line, and only if it has the exact form. A badly formed or a second DATE
    // line stays in the text and makes the comparison with Answer fail.
    static const std::regex kDate(
        "DATE: [A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} GMT\r\n");
    return std::regex_replace(anAnswer, kDate, "", std::regex_constants::format_first_only);
  }

  void Search(const std::string& aRequest) {
    ASSERT_EQ((int)aRequest.size(),
              ILibUDP_SendTo(mSearcher, aRequest.data(), (int)aRequest.size(), Group(), mSSDPPort));
  }
  // aMX and aMAN are complete header lines with their line ends, so passing "" leaves the header
  // out altogether.
  std::string SearchRequest(const std::string& anST, const char* aMX = "MX: 1\r\n",
                            const char* aMAN = "MAN: \"ssdp:discover\"\r\n") const {
    return "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:" + std::to_string(mSSDPPort) + "\r\n" + aMAN + aMX +
           "ST: " + anST + "\r\n\r\n";
  }
  // aMore holds complete header lines, each with its own line end, or nothing.
  std::string Get(const std::string& aPath, const std::string& aMore = "", const char* aMethod = "GET") {
    return HTTP(mWebPort, std::string(aMethod) + " " + aPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + aMore +
                              "Connection: close\r\n\r\n");
  }

  fs::path mRoot;
  std::unique_ptr<yrConfig> mConfig;
  UPnPHook* mHooks = nullptr;
  std::unique_ptr<UPnPMediaServer> mServer;
  // Belongs to mServer; not to be used after Stop until the next Start has set it again.
  UPnPDeviceObject* mDevice = nullptr;
  // -1 stands for no socket, as before the first Start.
  int mListener = -1;
  int mSearcher = -1;
  uint16_t mSSDPPort = kPort;
  // This and the search port are chosen by the device, and the expected messages are built from
  // them, so those can't be made before Start.
  uint16_t mWebPort = 0;
  uint16_t mSearchPort = 0;
  // Has to be set before Start, which looks at it once.
  bool mfRegisterListener = false;
  // Atomic because the callback counts on the stack's thread while the test thread polls the
  // value.
  std::atomic<int> mChanges{0};
};

TEST_F(UPnPMediaServerDeviceTest, StartWithdrawsThePreviousUDNThenAnnounces) {
  // Each withdrawal round is the full set, so the six kinds come once in order and then once more,
  // twelve messages in all. The announcements get a longer wait because services that aren't
  // offered leave gaps in the timing.
  Start(std::string("PreviousUDN=") + kOldUDN + "\n", 19001);
  // Sent to the configured port, the withdrawals name it in their HOST line; the announcements name 1900.
  for (int theRound = 0; theRound < 2; ++theRound)
    for (const Kind& theKind : Kinds(kOldUDN, kDefaultServices))
      EXPECT_EQ(ByeBye(theKind, kOldUDN, 0), ReceiveNotify(mListener, 2000));
  // The first burst: kinds 1, 2, 3 and the present services, 384 ms apart by kind number.
  for (const Kind& theKind : Kinds(kUDN, kDefaultServices))
    EXPECT_EQ(Alive(theKind, "127.0.0.1", 0), ReceiveNotify(mListener, 6000));
}

TEST_F(UPnPMediaServerDeviceTest, NoInitialByeByeWhenDisabledAndByeByeAtStop) {
  Start("DisableInitByeBye=1\n");
  // The listener was there before the device, so an announcement as the first message shows that
  // no withdrawal came before it.
  EXPECT_EQ(Alive(Kinds(kUDN, kDefaultServices)[0], "127.0.0.1", 0), ReceiveNotify(mListener, 2000));
  // What was sent before the stop waits in the listener's socket, so it can be read with the
  // server gone.
  Stop();
  // Whatever announcements were still under way, the withdrawal set follows, twice.
  std::vector<std::string> theByeByes;
  // Reads until the group has been silent for a second, so surplus withdrawals are collected too
  // and fail the comparison below.
  for (std::string theText; !(theText = ReceiveNotify(mListener, 1000)).empty();)
    if (theText.find("ssdp:byebye") != std::string::npos) theByeByes.push_back(theText);
  std::vector<std::string> theExpected;
  for (int theRound = 0; theRound < 2; ++theRound)
    for (const Kind& theKind : Kinds(kUDN, kDefaultServices)) theExpected.push_back(ByeBye(theKind, kUDN, 0));
  EXPECT_EQ(theExpected, theByeByes);
}

TEST_F(UPnPMediaServerDeviceTest, SearchesAreAnsweredByTarget) {
  Start("");
  // One search target and its answer. The ST repeats the version asked for, while the USN carries
  // the version offered: ConnectionManager:0 is answered with ST ":0" and USN ":1".
  struct Case {
    std::string mST;
    std::string mUSNSuffix;  // "-" for no answer
    std::string mAnswerST;
  };
  const std::string theDeviceUSN = std::string("::") + kDeviceType;
  // A version up to the offered one is answered and a higher one is not, hence the 0, 1 and 2
  // variants. The last two cases show that neither a foreign UUID nor a near miss of "ssdp:all"
  // matches.
  const std::vector<Case> kCases = {
      {"upnp:rootdevice", "::upnp:rootdevice", "upnp:rootdevice"},
      {std::string("uuid:") + kUDN, "", std::string("uuid:") + kUDN},
      {kDeviceType, theDeviceUSN, kDeviceType},
      {"urn:schemas-upnp-org:device:MediaServer:0", theDeviceUSN, "urn:schemas-upnp-org:device:MediaServer:0"},
      {"urn:schemas-upnp-org:device:MediaServer:2", "-", ""},
      {"urn:schemas-upnp-org:service:ContentDirectory:1", "::urn:schemas-upnp-org:service:ContentDirectory:1",
       "urn:schemas-upnp-org:service:ContentDirectory:1"},
      {"urn:schemas-upnp-org:service:ContentDirectory:2", "-", ""},
      {"urn:schemas-upnp-org:service:ConnectionManager:0", "::urn:schemas-upnp-org:service:ConnectionManager:1",
       "urn:schemas-upnp-org:service:ConnectionManager:0"},
      {"urn:schemas-yarro-com:service:X_ServiceManager:1", "::urn:schemas-yarro-com:service:X_ServiceManager:1",
       "urn:schemas-yarro-com:service:X_ServiceManager:1"},
      {"urn:schemas-upnp-org:service:ScheduledRecording:1", "-", ""},  // not offered without its feature
      {"urn:schemas-upnp-org:service:BasicManagement:1", "-", ""},
      {"uuid:someone-else", "-", ""},
      {"ssdp:alll", "-", ""},
  };
  for (const Case& theCase : kCases) {
    SCOPED_TRACE(theCase.mST);
    Search(SearchRequest(theCase.mST));
    // Silence can't be told from a slow answer without a long wait, so a second search with a
    // known answer follows; a wrong answer to the first would arrive in its place.
    if (theCase.mUSNSuffix == "-") {
      // Answers come in the order the searches were made: the next one must be the root device's.
      Search(SearchRequest("upnp:rootdevice"));
      EXPECT_EQ(Answer("::upnp:rootdevice", "upnp:rootdevice"), WithoutDate(Receive(mSearcher, 2000)));
    } else {
      EXPECT_EQ(Answer(theCase.mUSNSuffix, theCase.mAnswerST), WithoutDate(Receive(mSearcher, 2000)));
    }
  }

  // ssdp:all: root, UDN, device type and each present service, spaced by the send delay.
  Search(SearchRequest("ssdp:all"));
  const auto theStart = std::chrono::steady_clock::now();
  std::vector<std::string> theAnswers;
  for (int i = 0; i < 6; ++i) theAnswers.push_back(WithoutDate(Receive(mSearcher, 2000)));
  const auto theElapsed = std::chrono::steady_clock::now() - theStart;
  std::vector<std::string> theExpected;
  for (const Kind& theKind : Kinds(kUDN, kDefaultServices)) {
    const std::string theST = theKind.mUSNSuffix.empty() ? theKind.mNT : theKind.mNT;
    theExpected.push_back(Answer(theKind.mUSNSuffix, theST));
  }
  EXPECT_EQ(theExpected, theAnswers);
  // Six answers have five gaps of 20 ms, the SendDelayMs that Start writes. 5 ms are allowed off
  // because the clock starts after the search was sent, so 95 ms is the least accepted.
  EXPECT_GE(theElapsed, std::chrono::milliseconds(5 * 20 - 5));
}

TEST_F(UPnPMediaServerDeviceTest, BadSearchesGetNoAnswer) {
  Start("");
  // Each of the first entries spoils one point of a good search: unquoted MAN, no MX, MX not a
  // number, no ST, lower-case method, a target other than "*", HTTP/1.0. The rest aren't searches
  // at all.
  const std::vector<std::string> kBad = {
      SearchRequest("upnp:rootdevice", "MX: 1\r\n", "MAN: ssdp:discover\r\n"),
      SearchRequest("upnp:rootdevice", ""),
      SearchRequest("upnp:rootdevice", "MX: soon\r\n"),
      "M-SEARCH * HTTP/1.1\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\n\r\n",  // no ST
      "m-search * HTTP/1.1\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\nST: upnp:rootdevice\r\n\r\n",
      "M-SEARCH / HTTP/1.1\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\nST: upnp:rootdevice\r\n\r\n",
      "M-SEARCH * HTTP/1.0\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\nST: upnp:rootdevice\r\n\r\n",
      "NOTIFY * HTTP/1.1\r\nNT: upnp:rootdevice\r\nNTS: ssdp:alive\r\n\r\n",
      "garbage",
      std::string(5000, 'M'),
  };
  for (const std::string& theRequest : kBad) Search(theRequest);
  // Asks for the device type where the bad ones that name a target ask for the root device. An
  // answer to one of those would come first and differ, so this single Receive covers the whole
  // list.
  Search(SearchRequest(kDeviceType, "MX: 4294967295\r\n"));  // above the ceiling: still answered
  EXPECT_EQ(Answer(std::string("::") + kDeviceType, kDeviceType), WithoutDate(Receive(mSearcher, 2000)));
}

// A burst of searches from one address: as many as that address may have waiting are answered whole, the
// rest are dropped and counted in log lines (the first at once, the others together once their second has
// passed); another address searching meanwhile is answered, and so is the first once its answers are out.
TEST_F(UPnPMediaServerDeviceTest, SearchBurstIsBoundedPerAddressAndCountedInALine) {
  // Created before Start, so it is in place when the first search is dropped.
  upnptest::LogCapture theLog;
  Start("DisableInitByeBye=1\n");
  const int kBurst = 40;
  // Each search asks for six answers sent 20 ms apart, while the requests go out at once, so they
  // pile up far faster than they are served.
  for (int i = 0; i < kBurst; ++i) Search(SearchRequest("ssdp:all"));
  const int theOther = ILibUDP_NewSocket();
  // The limit counts by sender address, so the second searcher needs another address, not just
  // another port. Its packets still go to the group through 127.0.0.1.
  ASSERT_EQ(0, ILibUDP_Bind(theOther, Address("127.0.0.2"), 0));
  ASSERT_EQ(0, ILibUDP_SetMulticastInterface(theOther, Address("127.0.0.1")));
  const std::string theRequest = SearchRequest("upnp:rootdevice");
  ASSERT_EQ((int)theRequest.size(),
            ILibUDP_SendTo(theOther, theRequest.data(), (int)theRequest.size(), Group(), mSSDPPort));
  EXPECT_EQ(Answer("::upnp:rootdevice", "upnp:rootdevice"), WithoutDate(Receive(theOther, 3000)));
  ILibCloseSocket(theOther);

  int theAnswers = 0;
  while (!Receive(mSearcher, 1000).empty()) ++theAnswers;
  // A search that was accepted gets its full set of six answers, so the total must be an exact
  // multiple of the limit. A search cut short or one too many accepted would change it.
  EXPECT_EQ(kGenericDevice_MaxPendingSearchesPerSender * (int)Kinds(kUDN, kDefaultServices).size(), theAnswers);

  const char kDropped[] = "DEVICESTACK: dropped a search: too many wait for their answers";
  // The line with the count is written later than the first one, so it is waited for, up to 300
  // times 10 ms.
  for (int i = 0; i < 300 && theLog.Lines(kDropped).size() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::vector<std::string> theLines = theLog.Lines(kDropped);
  ASSERT_EQ(2u, theLines.size());
  EXPECT_EQ(kDropped, theLines[0]);
  // The first dropped search has a line of its own and isn't counted again. With a limit of 10,
  // for example, 40 searches would leave 30 dropped and 29 in the second line.
  const std::string theHeldBack = std::to_string(kBurst - kGenericDevice_MaxPendingSearchesPerSender - 1);
  // The message goes into the pattern unescaped, which works as long as it has no characters with
  // a meaning in a regular expression. The duration isn't fixed, so just its form is checked.
  EXPECT_TRUE(std::regex_match(theLines[1], std::regex(std::string(kDropped) + " \\(" + theHeldBack +
                                                        " times in [0-9]+\\.[0-9] s\\)")))
      << theLines[1];

  // By now the answers of the burst are out, so the same address must be served again.
  Search(SearchRequest("upnp:rootdevice"));
  EXPECT_EQ(Answer("::upnp:rootdevice", "upnp:rootdevice"), WithoutDate(Receive(mSearcher, 2000)));
}

TEST_F(UPnPMediaServerDeviceTest, EveryServiceWithItsFeatures) {
  // Turns on all the optional services before Start, so they are part of the device from its first
  // message.
  for (int theFeature :
       {kUPnPHookFeature_SRSConflictResolution, kUPnPHookFeature_MSRegistrar, kUPnPHookFeature_SRSExt,
        kUPnPHookFeature_BasicManagement, kUPnPHookFeature_EnergyManagement, kUPnPHookFeature_ConfigurationManagement})
    UPnPHook_SetSupportFeature(mHooks, theFeature, 1);
  Start("");
  Search(SearchRequest("urn:schemas-upnp-org:service:BasicManagement:1"));
  EXPECT_EQ(
      Answer("::urn:schemas-upnp-org:service:BasicManagement:2", "urn:schemas-upnp-org:service:BasicManagement:1"),
      WithoutDate(Receive(mSearcher, 2000)));
  // Version 3 is above the version 2 offered and must stay unanswered. An answer to it would come
  // before those to "ssdp:all" and shift the list below.
  Search(SearchRequest("urn:schemas-upnp-org:service:BasicManagement:3"));
  Search(SearchRequest("ssdp:all"));
  std::vector<std::string> theSTs;
  // Twelve answers: the three fixed kinds and nine services.
  for (int i = 0; i < 12; ++i) {
    const std::string theAnswer = Receive(mSearcher, 2000);
    // The offset 6 below is the length of the line end plus "ST: ". An answer without that header
    // is kept whole, so the failure output shows what did arrive.
    const size_t theST = theAnswer.find("\r\nST: ");
    theSTs.push_back(theST == std::string::npos
                         ? theAnswer
                         : theAnswer.substr(theST + 6, theAnswer.find("\r\n", theST + 6) - theST - 6));
  }
  std::vector<std::string> theExpected = {"upnp:rootdevice", std::string("uuid:") + kUDN, kDeviceType};
  // The services must be answered in the order of the table, not just be present.
  for (const UPnPMediaServerService& theService : kUPnPMediaServerServices) theExpected.push_back(theService.mType);
  EXPECT_EQ(theExpected, theSTs);

  // The description lists every service as well.
  const std::string theDescription = Body(Get("/yr"));
  for (const UPnPMediaServerService& theService : kUPnPMediaServerServices)
    EXPECT_NE(std::string::npos,
              theDescription.find(std::string("<serviceType>") + theService.mType + "</serviceType>"))
        << theService.mName;
}

TEST_F(UPnPMediaServerDeviceTest, AddressChangeRaisesTheBootID) {
  mfRegisterListener = true;
  Start("DisableInitByeBye=1\n");
  UPnPIPAddressListManager* theManager = UPnPIPAddressListManager::Get();
  ASSERT_NE(nullptr, theManager);
  EXPECT_TRUE(theManager->IsLocalAddress(Address("127.0.0.1")));
  EXPECT_FALSE(theManager->IsLocalAddress(Address("10.9.8.7")));

  // Adds an address in front and keeps the old one. Nothing is gone, so this changes the boot ID
  // without the withdrawals that the next test is about.
  const uint32_t theNewList[] = {Address("127.0.0.2"), Address("127.0.0.1")};
  ILibSetLocalIPAddressListForTest(theNewList, 2);
  theManager->CheckNow();
  // The callback comes from the other thread, so the test polls for it, for up to 500 times 10 ms.
  for (int i = 0; i < 500 && mChanges.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The one changed list must be reported once, not once for each address.
  EXPECT_EQ(1, mChanges.load());
  IPAddressList theList;
  theManager->Fill(&theList);
  ASSERT_EQ(2u, theList.mIPAddressCount);
  EXPECT_EQ(Address("127.0.0.2"), theList.mIPAddressList[0]);
  // Fill hands over an allocated array, which the caller has to free.
  free(theList.mIPAddressList);
  EXPECT_TRUE(theManager->IsLocalAddress(Address("127.0.0.2")));

  // Every announcement after the change carries the next boot ID; the root device is among them.
  bool theRootSeen = false;
  for (int i = 0; i < 40 && !theRootSeen; ++i) {
    const std::string theText = ReceiveNotify(mListener, 3000);
    ASSERT_FALSE(theText.empty());
    // Messages already queued or on their way still have boot ID 0; the count of 40 in the loop
    // keeps this from going on for ever.
    if (theText.find("BOOTID.UPNP.ORG: 0\r\n") != std::string::npos) continue;  // sent before the change
    EXPECT_NE(std::string::npos, theText.find("BOOTID.UPNP.ORG: 1\r\n"));
    theRootSeen = theText == Alive(Kinds(kUDN, kDefaultServices)[0], "127.0.0.1", 1);
  }
  EXPECT_TRUE(theRootSeen);
  Search(SearchRequest("upnp:rootdevice"));
  EXPECT_NE(std::string::npos, Receive(mSearcher, 2000).find("BOOTID.UPNP.ORG: 1\r\n"));
}

// An address gone from the list: control points that hold its LOCATION let go of the device when the
// withdrawal set (under the boot ID of what it withdraws) goes out from the addresses left, before any
// announcement under the next boot ID.
TEST_F(UPnPMediaServerDeviceTest, AddressGoneIsWithdrawnBeforeTheNextAnnouncements) {
  const uint32_t theFirstList[] = {Address("127.0.0.2"), Address("127.0.0.1")};
  ILibSetLocalIPAddressListForTest(theFirstList, 2);
  Start("DisableInitByeBye=1\n");
  // The first address in the list is announced first, which shows that the device has given out
  // the address that is about to go.
  ASSERT_EQ(Alive(Kinds(kUDN, kDefaultServices)[0], "127.0.0.2", 0), ReceiveNotify(mListener, 2000));
  const uint32_t theLeft = Address("127.0.0.1");
  ILibSetLocalIPAddressListForTest(&theLeft, 1);
  UPnPIPAddressListManager::Get()->CheckNow();

  std::vector<std::string> theByeByes;
  std::vector<std::string> theExpected;
  for (int theRound = 0; theRound < 2; ++theRound)
    for (const Kind& theKind : Kinds(kUDN, kDefaultServices)) theExpected.push_back(ByeBye(theKind, kUDN, 0));
  // Twelve withdrawals are due, two rounds of six. The limit of 60 leaves room for announcements
  // under the old boot ID that are still in between.
  for (int i = 0; i < 60 && theByeByes.size() < theExpected.size(); ++i) {
    const std::string theText = ReceiveNotify(mListener, 3000);
    ASSERT_FALSE(theText.empty()) << theByeByes.size() << " withdrawals heard";
    if (theText.find("ssdp:byebye") != std::string::npos) {
      theByeByes.push_back(theText);
    } else {
      // Until the withdrawals are complete, announcements are accepted under the old boot ID but
      // not under the new one.
      EXPECT_EQ(std::string::npos, theText.find("BOOTID.UPNP.ORG: 1\r\n")) << "announced before the withdrawal";
    }
  }
  EXPECT_EQ(theExpected, theByeByes);
  std::string theText;
  // Skips what is left of the old boot ID. The first message under the new one must name the
  // address that remains.
  for (int i = 0; i < 60 && theText.find("BOOTID.UPNP.ORG: 1\r\n") == std::string::npos; ++i)
    theText = ReceiveNotify(mListener, 3000);
  EXPECT_NE(std::string::npos, theText.find("LOCATION: http://127.0.0.1:")) << theText;
}

TEST_F(UPnPMediaServerDeviceTest, DescriptionsByGetAndHead) {
  UPnPHook_SetSupportFeature(mHooks, kUPnPHookFeature_Search, 1);
  // Scheduled recording without conflict resolution is not offered.
  UPnPHook_SetSupportFeature(mHooks, kUPnPHookFeature_SRS, 1);
  // The names hold '&' and '<' on purpose: they must be escaped in the XML, or the parser at the
  // end of this test would refuse the document.
  Start("FriendlyName=Den & Co\nFriendlyNameXBoxSuffix=A<B\nManufacturer=M&M\n");
  const std::string theAnswer = Get("/yr");
  EXPECT_EQ("HTTP/1.1 200 OK", StatusLine(theAnswer));
  const std::string theDescription = Body(theAnswer);
  EXPECT_EQ(theDescription, Body(Get("/yr/")));
  for (const char* thePart :
       {"<friendlyName>Den &amp; Co</friendlyName>", "<manufacturer>M&amp;M</manufacturer>",
        "<modelName>Sorvane</modelName>", "<UDN>uuid:11111111-2222-3333-4444-555555555555</UDN>",
        "<presentationURL>/web</presentationURL>",
        "<dlna:X_DLNADOC xmlns:dlna=\"urn:schemas-dlna-org:device-1-0\">DMS-1.50</dlna:X_DLNADOC>",
        "<SCPDURL>/yr/MediaServer_ContentDirectory/scpd.xml</SCPDURL>",
        "<controlURL>/yr/MediaServer_X_ServiceManager/control</controlURL>"})
    EXPECT_NE(std::string::npos, theDescription.find(thePart)) << thePart;
  EXPECT_EQ(std::string::npos, theDescription.find("ScheduledRecording"));
  // A '%' in the finished text would be a placeholder that wasn't filled in.
  EXPECT_EQ(std::string::npos, theDescription.find('%'));
  EXPECT_EQ(std::string::npos, theDescription.find("X_DLNACAP"));
  const fs::path theFile = mRoot / "description.xml";
  std::ofstream(theFile) << theDescription;

  // A game console gets its own names, the next client the configured ones again.
  const std::string theXbox = Body(Get("/yr", "User-Agent: Xbox/2.0.4548.0 UPnP/1.0 Xbox/2.0.4548.0\r\n"));
  EXPECT_NE(std::string::npos, theXbox.find("<friendlyName>Den &amp; Co: A&lt;B</friendlyName>"));
  EXPECT_NE(std::string::npos, theXbox.find("<modelName>Windows Media Connect Compatible (Yarro)</modelName>"));
  EXPECT_EQ(theDescription, Body(Get("/yr", "User-Agent: SomePlayer/1.0\r\n")));

  const std::string theHead = Get("/yr", "", "HEAD");
  EXPECT_EQ("HTTP/1.1 200 OK", StatusLine(theHead));
  EXPECT_EQ("", Body(theHead));

  // Every SCPD, also of services not offered, by GET (one trailing '/' allowed) and HEAD.
  std::vector<std::string> theFiles = {theFile.string()};
  for (const UPnPMediaServerService& theService : kUPnPMediaServerServices) {
    const std::string thePath = std::string("/yr/MediaServer_") + theService.mName + "/scpd.xml";
    const std::string theSCPD = Get(thePath);
    EXPECT_EQ("HTTP/1.1 200 OK", StatusLine(theSCPD)) << thePath;
    EXPECT_NE(std::string::npos, Body(theSCPD).find("<scpd xmlns=\"urn:schemas-upnp-org:service-1-0\">"));
    EXPECT_EQ(Body(theSCPD), Body(Get(thePath + "/")));
    EXPECT_EQ("HTTP/1.1 200 OK", StatusLine(Get(thePath, "", "HEAD")));
    theFiles.push_back((mRoot / (std::string(theService.mName) + ".xml")).string());
    std::ofstream(theFiles.back()) << Body(theSCPD);
  }
  const std::string theCDS = Body(Get("/yr/MediaServer_ContentDirectory/scpd.xml"));
  // The search feature was turned on above and upload wasn't, so one optional action is in the
  // description and the other is left out. No marker may remain in either case.
  EXPECT_NE(std::string::npos, theCDS.find("<name>Search</name>"));
  EXPECT_EQ(std::string::npos, theCDS.find("<name>CreateObject</name>"));  // upload is off
  EXPECT_EQ(std::string::npos, theCDS.find("%@"));

  // Pins the exact status line. Method names are case-sensitive, so "get" is refused like an
  // unsupported method, and a second trailing '/' is one too many. The reason text tells a missing
  // presentation page ("File Not Found") from a path the device doesn't know.
  struct Case {
    const char* mMethod;
    const char* mPath;
    const char* mStatus;
  } const kCases[] = {
      {"GET", "/yr/nothing", "HTTP/1.1 404 Not Found"},
      {"HEAD", "/yr/nothing", "HTTP/1.1 404 Not Found"},
      {"GET", "/yr/MediaServer_ContentDirectory/scpd.xml//", "HTTP/1.1 404 Not Found"},
      {"HEAD", "/", "HTTP/1.1 404 Not Found"},
      {"get", "/yr", "HTTP/1.1 400 Bad Request"},
      {"PUT", "/yr", "HTTP/1.1 400 Bad Request"},
      {"GET", "/webx", "HTTP/1.1 404 File Not Found"},  // presentation pages (none in this test)
      {"GET", "/", "HTTP/1.1 200 OK"},             // the root page
  };
  for (const Case& theCase : kCases)
    EXPECT_EQ(theCase.mStatus, StatusLine(Get(theCase.mPath, "", theCase.mMethod))) << theCase.mMethod << theCase.mPath;

  // A standard XML parser reads every document.
  std::string theArguments = (fs::path(DMS_TEST_FIXTURES) / "check_xml.py").string();
  // All files go to a single run, separated by blanks, so the paths must not contain any.
  for (const std::string& theName : theFiles) theArguments += " " + theName;
  const int theResult = RunPython(theArguments);
  EXPECT_EQ(0, theResult);
}

TEST_F(UPnPMediaServerDeviceTest, ContinueOnlyWhenAskedFor) {
  Start("");
  struct Case {
    const char* mVersion;
    const char* mExpect;
    bool mfContinue;
  } const kCases[] = {
      {"HTTP/1.1", "Expect: 100-continue\r\n", true},
      {"HTTP/1.1", "", false},
      {"HTTP/1.0", "Expect: 100-continue\r\n", false},
  };
  for (const Case& theCase : kCases) {
    SCOPED_TRACE(std::string(theCase.mVersion) + theCase.mExpect);
    // Uses a plain socket, because the test has to decide when each half of the body is sent.
    const int theSocket = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in theAddress = {};
    theAddress.sin_family = AF_INET;
    theAddress.sin_port = htons(mWebPort);
    theAddress.sin_addr.s_addr = Address("127.0.0.1");
    ASSERT_EQ(0, connect(theSocket, reinterpret_cast<sockaddr*>(&theAddress), sizeof theAddress));
    // Content-Length is 10, and the body goes out as two pieces of 5 bytes, so the request stays
    // incomplete while the test looks for the interim answer.
    const std::string theHead = std::string("POST /yr/MediaServer_ContentDirectory/control ") + theCase.mVersion +
                                "\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\nConnection: close\r\n" + theCase.mExpect +
                                "SOAPACTION: \"urn:schemas-upnp-org:service:ContentDirectory:1#Nothing\"\r\n\r\n";
    // With MSG_NOSIGNAL a connection closed by the server gives an error here instead of a signal
    // that would end the test program.
    send(theSocket, theHead.data(), theHead.size(), MSG_NOSIGNAL);
    send(theSocket, "01234", 5, MSG_NOSIGNAL);
    if (theCase.mfContinue) {
      char theBuffer[64] = {};
      struct pollfd theWatch = {theSocket, POLLIN, 0};
      ASSERT_GT(poll(&theWatch, 1, 3000), 0);
      // 25 is the exact length of the interim answer with its empty line, so nothing of the final
      // answer is taken here.
      const ssize_t theCount = recv(theSocket, theBuffer, 25, 0);
      EXPECT_EQ("HTTP/1.1 100 Continue\r\n\r\n", std::string(theBuffer, theCount > 0 ? (size_t)theCount : 0));
    }
    send(theSocket, "56789", 5, MSG_NOSIGNAL);
    std::string theRest;
    for (int i = 0; i < 100; ++i) {
      struct pollfd theWatch = {theSocket, POLLIN, 0};
      char theBuffer[4096];
      ssize_t theCount;
      // Ends when the server closes the connection, on an error, or after three seconds of
      // silence.
      if (poll(&theWatch, 1, 3000) <= 0 || (theCount = recv(theSocket, theBuffer, sizeof theBuffer, 0)) <= 0) break;
      theRest.append(theBuffer, (size_t)theCount);
    }
    close(theSocket);
    // Where the interim answer was due it has been read already, so this also shows that it isn't
    // sent twice.
    EXPECT_EQ(std::string::npos, theRest.find("100 Continue"));
    // The service has no such action: fault 401.
    EXPECT_NE(std::string::npos, theRest.find("<errorCode>401</errorCode>")) << theRest;
  }
}

TEST_F(UPnPMediaServerDeviceTest, RealControlPointFindsTheServer) {
  // Uses port 1900, since a real control point searches on the standard port and not on kPort.
  Start("FriendlyName=Living Room\n", 1900);
  const fs::path theOutput = mRoot / "found.txt";
  const int theResult =
      RunPython((fs::path(DMS_TEST_FIXTURES) / "find_media_server.py").string() + " lo 10 > " + theOutput.string());
  // 77 is the script's exit code for a missing GUPnP. It is tested before the general check so
  // that the failure says what to install.
  if (theResult == 77) FAIL() << "GUPnP for python3 is not installed (./dms test installs it)";
  ASSERT_EQ(0, theResult);
  std::string theLine;
  std::getline(std::ifstream(theOutput), theLine);
  EXPECT_EQ(std::string("FOUND uuid:") + kUDN +
                " | Living Room | Sorvane | "
                "urn:schemas-upnp-org:service:ConnectionManager:1,urn:schemas-upnp-org:service:ContentDirectory:1,"
                "urn:schemas-yarro-com:service:X_ServiceManager:1",
            theLine);
}

TEST_F(UPnPMediaServerDeviceTest, StrictSearchPortAndRootPrefix) {
  // The text opens an [SSDP] section of its own, because MSEARCHPortStrict would otherwise end up
  // under [UPnP].
  Start("DescriptionPrefix=!\n[SSDP]\nMSEARCHPortStrict=1\n");
  // The prefix "/" matches with length 0 while LOCATION still ends in "/".
  EXPECT_NE(std::string::npos, Body(HTTP(mWebPort, "GET / HTTP/1.1\r\nConnection: close\r\n\r\n")).find("<UDN>"));
  EXPECT_NE(std::string::npos,
            Body(HTTP(mWebPort, "GET /MediaServer_ContentDirectory/scpd.xml HTTP/1.1\r\nConnection: close\r\n\r\n"))
                .find("<scpd"));
  // The ports a search is sent from. The boundary lies between 1024, which is ignored, and 1025,
  // which is answered.
  struct Case {
    uint16_t mPort;
    bool mfAnswered;
  } const kCases[] = {{80, false}, {1900, false}, {1024, false}, {1025, true}};
  for (const Case& theCase : kCases) {
    SCOPED_TRACE(theCase.mPort);
    const int theSocket = ILibUDP_NewSocket();
    ASSERT_EQ(0, ILibUDP_Bind(theSocket, Address("127.0.0.1"), theCase.mPort));
    ILibUDP_SetMulticastInterface(theSocket, Address("127.0.0.1"));
    const std::string theRequest = SearchRequest("upnp:rootdevice");
    ILibUDP_SendTo(theSocket, theRequest.data(), (int)theRequest.size(), Group(), mSSDPPort);
    Search(theRequest);  // from the searcher's own (high) port: always answered, and after the one above
    // Where no answer is due, this waits for the one to the searcher's later request. Once that is
    // in, the device has passed the first request too.
    const std::string theFirst = Receive(theCase.mfAnswered ? theSocket : mSearcher, 2000);
    EXPECT_NE(std::string::npos, theFirst.find("LOCATION: http://127.0.0.1:" + std::to_string(mWebPort) + "/\r\n"));
    // So the silence can be checked with no further wait. In the other case the searcher's answer
    // is read and dropped, or the next round would take it for its own.
    if (!theCase.mfAnswered)
      EXPECT_EQ("", Receive(theSocket, 0));
    else
      Receive(mSearcher, 2000);
    ILibCloseSocket(theSocket);
  }
}

// The value of a header line of an SSDP message ("" when it has none).
std::string HeaderValue(const std::string& aMessage, const std::string& aName) {
  // Looks for the name right after a line end, so "ST" isn't found inside "HOST: ". The start line
  // can't match for the same reason.
  const size_t theStart = aMessage.find("\r\n" + aName + ": ");
  if (theStart == std::string::npos) return std::string();
  // The 4 is the line end before the name plus the colon and blank after it: for "LOCATION" the
  // value starts 8 + 4 = 12 characters on.
  const size_t theValue = theStart + aName.size() + 4;
  return aMessage.substr(theValue, aMessage.find("\r\n", theValue) - theValue);
}

// Two local addresses: a search is answered from the address that routes to the searcher, or with the
// answer-on-all-interfaces flag from each address in list order, each naming itself in LOCATION.
TEST_F(UPnPMediaServerDeviceTest, SearchAnsweredFromItsOwnAddressOrFromEveryAddress) {
  const uint32_t theAddresses[] = {Address("10.231.0.1"), Address("127.0.0.1")};
  ILibSetLocalIPAddressListForTest(theAddresses, 2);
  struct Case {
    const char* mIni;
    const char* mSearcher;
    std::vector<std::string> mAnswering;
  };
  // The address in mSearcher is also the one the request is sent to. Without the flag there is one
  // answer for each search; with it there are two, in list order, wherever the search came from.
  const Case kCases[] = {
      {"", "127.0.0.1", {"127.0.0.1"}},
      {"", "10.231.0.1", {"10.231.0.1"}},
      {"[SSDP]\nMSEARCHResponseMulti=1\n", "127.0.0.1", {"10.231.0.1", "127.0.0.1"}},
      {"[SSDP]\nMSEARCHResponseMulti=1\n", "10.231.0.1", {"10.231.0.1", "127.0.0.1"}},
  };
  for (const Case& theCase : kCases) {
    SCOPED_TRACE(std::string(theCase.mIni[0] != '\0' ? "every address" : "own address") + ", from " + theCase.mSearcher);
    Start(std::string("DisableInitByeBye=1\n") + theCase.mIni);
    const int theSearcher = ILibUDP_NewSocket();
    ASSERT_EQ(0, ILibUDP_Bind(theSearcher, Address(theCase.mSearcher), 0));
    // Straight to the device's search port on the searcher's own address; a second search follows the
    // first, so every answer to the first comes before any answer to the second.
    const std::vector<std::string> theSTs = {"upnp:rootdevice", std::string("uuid:") + kUDN};
    for (const std::string& theST : theSTs) {
      const std::string theRequest = SearchRequest(theST);
      ASSERT_EQ((int)theRequest.size(), ILibUDP_SendTo(theSearcher, theRequest.data(), (int)theRequest.size(),
                                                       Address(theCase.mSearcher), mSearchPort));
    }
    std::vector<std::string> theExpected, theAnswers;
    for (const std::string& theST : theSTs) {
      // Reads exactly as many answers as are expected, up to two searches times two addresses. A
      // surplus answer to the first search would take the place of one to the second and show up
      // as a wrong ST.
      for (const std::string& theAddress : theCase.mAnswering) {
        theExpected.push_back(theST + " from " + theAddress + " at http://" + theAddress + ":" +
                              std::to_string(mWebPort) + "/yr");
        struct sockaddr_in theFrom = {};
        const std::string theAnswer = Receive(theSearcher, 5000, &theFrom);
        char theSource[INET_ADDRSTRLEN] = {};
        // The sender address comes from the datagram itself, so it is checked against LOCATION and
        // not derived from it.
        inet_ntop(AF_INET, &theFrom.sin_addr, theSource, sizeof theSource);
        theAnswers.push_back(HeaderValue(theAnswer, "ST") + " from " + theSource + " at " +
                             HeaderValue(theAnswer, "LOCATION"));
      }
    }
    EXPECT_EQ(theExpected, theAnswers);
    ILibCloseSocket(theSearcher);
    // The next round's Start opens new sockets into the same fields, so the old ones are closed
    // here. The -1 keeps TearDown from closing those numbers again.
    Stop();
    for (int theSocket : {mListener, mSearcher}) ILibCloseSocket(theSocket);
    mListener = mSearcher = -1;
  }
}

// The description's presentationURL element: the configured URL, the default one, or none at all.
TEST_F(UPnPMediaServerDeviceTest, PresentationURLAsConfiguredOrNone) {
  struct Case {
    const char* mIni;
    const char* mBetweenUPCAndIcons;
  };
  // The last case sets both keys: NoPresentationURL wins over a configured URL.
  const Case kCases[] = {
      {"", "<presentationURL>/web</presentationURL>"},
      {"PresentationURL=http://10.231.0.1:8080/setup\n", "<presentationURL>http://10.231.0.1:8080/setup</presentationURL>"},
      {"NoPresentationURL=1\nPresentationURL=/elsewhere\n", ""},
  };
  for (const Case& theCase : kCases) {
    SCOPED_TRACE(theCase.mIni);
    Start(theCase.mIni);
    const std::string theDescription = Body(Get("/yr"));
    const size_t theUPC = theDescription.find("</UPC>");
    const size_t theIcons = theDescription.find("<iconList>");
    ASSERT_NE(std::string::npos, theUPC) << theDescription;
    ASSERT_NE(std::string::npos, theIcons) << theDescription;
    // Compares everything between the two neighbours, with 6 being the length of "</UPC>". That
    // checks the element's place too, and in the last case that not even an empty element is left.
    EXPECT_EQ(theCase.mBetweenUPCAndIcons, theDescription.substr(theUPC + 6, theIcons - theUPC - 6));
    Stop();
    for (int theSocket : {mListener, mSearcher}) ILibCloseSocket(theSocket);
    mListener = mSearcher = -1;
  }
}

// Without its thread there is no device: Setup says 2 and leaves nothing behind.
TEST_F(UPnPMediaServerDeviceTest, SetupWithoutAThreadGivesTwo) {
  // Writes the config by hand, because Start expects Setup to succeed and would go on to Go.
  std::ofstream(mRoot / "ro" / "SorvaneServer.ini") << "[UPnP]\nUDN=" << kUDN << "\n[SSDP]\nPort=" << kPort << "\n";
  mConfig.reset(new yrConfig((mRoot / "ro").c_str(), (mRoot / "rw").c_str(), "SorvaneServer.ini"));
  UPnPMediaServerParams theParams;
  theParams.mConfigFile = mConfig.get();
  UPnPMediaServer theServer(nullptr, theParams);
  ASSERT_EQ(0, theServer.ThreadCreate());  // the server's own create then fails
  EXPECT_EQ(2, theServer.Setup());
  // A Setup that failed must not leave a half-built stack that can still be reached through the
  // getters.
  EXPECT_EQ(nullptr, theServer.GetUPnPDevice());
  EXPECT_EQ(nullptr, theServer.GetUPnPBaseChain());
  EXPECT_EQ(nullptr, theServer.GetLifeTimeMonitor());
  theServer.Terminate();
}

TEST_F(UPnPMediaServerDeviceTest, TerminateWithoutGoTakesTheStackDown) {
  std::ofstream(mRoot / "ro" / "SorvaneServer.ini") << "[UPnP]\nUDN=" << kUDN << "\n[SSDP]\nPort=" << kPort << "\n";
  mConfig.reset(new yrConfig((mRoot / "ro").c_str(), (mRoot / "rw").c_str(), "SorvaneServer.ini"));
  UPnPMediaServerParams theParams;
  theParams.mConfigFile = mConfig.get();
  // A local server, so the fixture's Stop has nothing to do and the test alone decides when
  // Terminate is called.
  UPnPMediaServer theServer(nullptr, theParams);
  theServer.Terminate();  // before Setup: nothing to do
  ASSERT_EQ(0, theServer.Setup());
  // Shows that Setup did build the stack, so the Terminate below has something to take down even
  // though Go was never called.
  ASSERT_NE(nullptr, UPnPIPAddressListManager::Get());
  theServer.Terminate();  // the chain never ran: freed here (the sanitizer build checks for leaks)
  EXPECT_EQ(nullptr, theServer.GetUPnPBaseChain());
  EXPECT_EQ(nullptr, theServer.GetUPnPDevice());
  theServer.Terminate();  // and again: harmless
}
