// The server program announces its UPnP device: started with a configuration like the one "./dms run"
// writes, it serves its device description on the web-server port it reports. Runs inside a private
// network namespace (the device opens multicast sockets).
#include <gtest/gtest.h>

#include "HelmaroE2E.h"
#include "LoopbackClient.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <regex>
#include <set>
#include <string>
#include <thread>

namespace {

using e2e::Browse;
using e2e::Clock;
using e2e::HelmaroDeviceTest;
using e2e::kTimeOut;
using e2e::Occurrences;
using e2e::ReadFile;
namespace fs = std::filesystem;

// A ContentDirectory Search of the whole tree (ContainerID "0"), every match; aCriteria is written raw
// and escaped here.
std::string Search(unsigned short aPort, const std::string& aCriteria) {
  std::string theCriteria;
  for (char c : aCriteria) {
    switch (c) {
      case '"': theCriteria += "&quot;"; break;
      case '&': theCriteria += "&amp;"; break;
      case '<': theCriteria += "&lt;"; break;
      case '>': theCriteria += "&gt;"; break;
      default: theCriteria += c;
    }
  }
  const std::string theBody =
      std::string("<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                  "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:Search xmlns:u=\"") +
      e2e::kContentDirectory + "\"><ContainerID>0</ContainerID><SearchCriteria>" + theCriteria +
      "</SearchCriteria><Filter>*</Filter><StartingIndex>0</StartingIndex><RequestedCount>0</RequestedCount>"
      "<SortCriteria></SortCriteria></u:Search></s:Body></s:Envelope>";
  return e2e::SOAPPost(aPort, e2e::kControlPath, std::string(e2e::kContentDirectory) + "#Search", theBody);
}

// TotalMatches of an answer, -1 when there is none.
int TotalMatches(const std::string& anAnswer) {
  std::smatch theMatch;
  if (!std::regex_search(anAnswer, theMatch, std::regex("<TotalMatches>([0-9]+)</TotalMatches>"))) return -1;
  return std::stoi(theMatch[1]);
}

// The dc:title of every object in an answer's (escaped) DIDL-Lite result, in order.
std::vector<std::string> Titles(const std::string& anAnswer) {
  static const std::regex thePattern("&lt;dc:title&gt;(.*?)&lt;/dc:title&gt;");
  std::vector<std::string> theTitles;
  for (std::sregex_iterator i(anAnswer.begin(), anAnswer.end(), thePattern), e; i != e; ++i)
    theTitles.push_back((*i)[1]);
  return theTitles;
}

// The descriptors a process holds (its entries in /proc/PID/fd); -1 when they cannot be read.
int OpenDescriptors(pid_t aPid) {
  std::error_code theError;
  int theCount = 0;
  for (fs::directory_iterator i("/proc/" + std::to_string(aPid) + "/fd", theError), e; !theError && i != e;
       i.increment(theError))
    ++theCount;
  return theError ? -1 : theCount;
}

// A UDP socket bound to anAddress that sends its multicast out on that address's interface; -1 on failure.
int SSDPSocket(const char* anAddress) {
  const int theSocket = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  struct sockaddr_in theLocal = {};
  theLocal.sin_family = AF_INET;
  theLocal.sin_addr.s_addr = e2e::IPv4(anAddress);
  struct in_addr theInterface = theLocal.sin_addr;
  if (theSocket < 0 || bind(theSocket, reinterpret_cast<sockaddr*>(&theLocal), sizeof theLocal) != 0 ||
      setsockopt(theSocket, IPPROTO_IP, IP_MULTICAST_IF, &theInterface, sizeof theInterface) != 0) {
    if (theSocket >= 0) close(theSocket);
    return -1;
  }
  return theSocket;
}

bool SendToGroup(int aSocket, const std::string& aMessage) {
  struct sockaddr_in theGroup = {};
  theGroup.sin_family = AF_INET;
  theGroup.sin_port = htons(1900);
  theGroup.sin_addr.s_addr = e2e::IPv4("239.255.255.250");
  return sendto(aSocket, aMessage.data(), aMessage.size(), 0, reinterpret_cast<sockaddr*>(&theGroup),
                sizeof theGroup) == static_cast<ssize_t>(aMessage.size());
}

std::string SearchFor(const std::string& anST) {
  return "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\nST: " + anST +
         "\r\n\r\n";
}

// Port 0 lets the system choose; a fixed port must be the one used.
TEST_F(HelmaroDeviceTest, ServesItsDescriptionOnTheReportedPort) {
  for (unsigned short theConfigured : {static_cast<unsigned short>(0), static_cast<unsigned short>(50123)}) {
    SCOPED_TRACE(theConfigured);
    WriteConfig(theConfigured);
    Start();
    const unsigned short thePort = WaitForPort();
    ASSERT_NE(0, thePort) << ReadFile(mRoot / "err.txt");
    if (theConfigured != 0) {
      EXPECT_EQ(theConfigured, thePort);
    }

    // The description lives under the default description prefix.
    const std::string theAnswer = e2e::HTTPGet(thePort, "/yr");
    EXPECT_EQ(0u, theAnswer.rfind("HTTP/1.0 200", 0)) << theAnswer;
    EXPECT_NE(std::string::npos, theAnswer.find("<deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>"))
        << theAnswer;
    EXPECT_NE(std::string::npos, theAnswer.find("<friendlyName>E2E Server</friendlyName>")) << theAnswer;
    EXPECT_NE(std::string::npos, theAnswer.find("urn:schemas-upnp-org:service:ContentDirectory:1")) << theAnswer;
    EXPECT_EQ(0, Stop());
  }
}

// One host of the network sends "ssdp:all" searches far faster than a device answers (6,000 a second for
// 4 s): the server keeps answering HTTP and SOAP from another address, holds no more descriptors than
// before, answers the flood with a bounded number of answers, still answers a search from another address,
// and counts the searches it drops in at most a line a second.
TEST_F(HelmaroDeviceTest, SearchFloodLeavesTheServerServing) {
  WriteConfig(0);
  Start();
  const unsigned short thePort = WaitForPort();
  ASSERT_NE(0, thePort) << ReadFile(mRoot / "err.txt");
  ASSERT_NE(std::string::npos, e2e::HTTPGet(thePort, "/yr").find("</root>"));
  const pid_t thePid = mServer->Pid();
  const int theBefore = OpenDescriptors(thePid);
  ASSERT_GT(theBefore, 0);
  const size_t theLogBefore = ReadFile(mRoot / "err.txt").size();

  const int theFlooder = SSDPSocket("10.231.0.2");
  ASSERT_GE(theFlooder, 0);
  constexpr int kSeconds = 4;
  constexpr int kPerTenMs = 60;
  std::atomic<bool> thefFlooding{true};
  std::atomic<int> theSent{0};
  std::atomic<int> theAnswers{0};
  std::thread theFlood([&] {
    const std::string theSearch = SearchFor("ssdp:all");
    const auto theEnd = Clock::now() + std::chrono::seconds(kSeconds);
    for (auto theNext = Clock::now(); theNext < theEnd; theNext += std::chrono::milliseconds(10)) {
      for (int i = 0; i < kPerTenMs; ++i)
        if (SendToGroup(theFlooder, theSearch)) ++theSent;
      char theBuffer[2048];
      while (recv(theFlooder, theBuffer, sizeof theBuffer, 0) > 0) ++theAnswers;
      std::this_thread::sleep_until(theNext + std::chrono::milliseconds(10));
    }
    thefFlooding = false;
  });

  int theRequests = 0;
  int theFailures = 0;
  int thePeak = theBefore;
  bool thefSearchAnswered = false;
  const int theSearcher = SSDPSocket("127.0.0.1");
  while (thefFlooding) {
    const std::string theDescription = e2e::Exchange(thePort, "GET /yr HTTP/1.0\r\n\r\n", "10.231.0.1");
    const std::string theBrowse = Browse(thePort, "0", "10.231.0.1");
    theRequests += 2;
    if (theDescription.rfind("HTTP/1.0 200", 0) != 0 || theDescription.find("</root>") == std::string::npos)
      ++theFailures;
    if (theBrowse.rfind("HTTP/1.0 200", 0) != 0 || theBrowse.find("</s:Envelope>") == std::string::npos)
      ++theFailures;
    thePeak = std::max(thePeak, OpenDescriptors(thePid));
    if (!thefSearchAnswered && theSearcher >= 0 && SendToGroup(theSearcher, SearchFor("upnp:rootdevice"))) {
      struct pollfd theWatch = {theSearcher, POLLIN, 0};
      char theBuffer[2048];
      thefSearchAnswered = poll(&theWatch, 1, 1500) > 0 && recv(theSearcher, theBuffer, sizeof theBuffer, 0) > 0;
    }
  }
  theFlood.join();
  close(theFlooder);
  if (theSearcher >= 0) close(theSearcher);

  EXPECT_GT(theSent.load(), kSeconds * 1000 * kPerTenMs / 10 / 2);
  EXPECT_EQ(0, theFailures) << "of " << theRequests << " requests";
  EXPECT_LT(thePeak, theBefore + 16);
  EXPECT_TRUE(thefSearchAnswered);
  EXPECT_GT(theAnswers.load(), 0);
  // At most 200 answers a second, each from both addresses of the namespace's pair.
  EXPECT_LT(theAnswers.load(), 2 * 200 * (kSeconds + 1)) << "answers to " << theSent.load() << " searches";

  // The last held-back count is written once its second has passed.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::string theLog = ReadFile(mRoot / "err.txt").substr(theLogBefore);
  const size_t theLines = Occurrences(theLog, "dropped a search");
  EXPECT_GE(theLines, 1u);
  EXPECT_LE(theLines, static_cast<size_t>(kSeconds + 2));
  EXPECT_LT(theLog.size(), 16384u) << theLog.substr(0, 2000);
  EXPECT_EQ(0, Stop());
}

// With the content plug-in and a shared folder: the folder is scanned and its media are browsed over SOAP.
TEST_F(HelmaroDeviceTest, BrowsesTheScannedFolderOverSOAP) {
  const fs::path theShared = mRoot / "media";
  fs::create_directories(theShared / "Album");
  for (const char* theName : {"song.mp3", "track.flac", "clip.mp4", "cover.jpg"})
    fs::copy_file(fs::path(DMS_MEDIA_FIXTURES) / theName, theShared / "Album" / theName);
  WriteConfig(0, DMS_PLUGIN_DIR, theShared);
  Start();
  const unsigned short thePort = WaitForPort();
  ASSERT_NE(0, thePort) << ReadFile(mRoot / "err.txt");

  // The root lists the plug-in's top containers; "All Media" fills once the scan is through.
  const std::regex theAllMedia("id=&quot;tmr/C/BI2&quot;[^\\n]*childCount=&quot;([0-9]+)");
  std::string theRoot;
  int theCount = 0;
  for (const auto theEnd = Clock::now() + kTimeOut; Clock::now() < theEnd && theCount < 4;) {
    theRoot = Browse(thePort, "0");
    std::smatch theMatch;
    if (std::regex_search(theRoot, theMatch, theAllMedia)) theCount = std::stoi(theMatch[1]);
    if (theCount < 4) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(0u, theRoot.rfind("HTTP/1.0 200", 0)) << theRoot;
  EXPECT_NE(std::string::npos, theRoot.find("<NumberReturned>")) << theRoot;
  EXPECT_EQ(4, theCount) << theRoot;

  const std::string theItems = Browse(thePort, "tmr/C/BI2");
  EXPECT_NE(std::string::npos, theItems.find("<TotalMatches>4</TotalMatches>")) << theItems;
  EXPECT_NE(std::string::npos, theItems.find("object.item.audioItem")) << theItems;
  EXPECT_NE(std::string::npos, theItems.find("object.item.videoItem")) << theItems;
  EXPECT_NE(std::string::npos, theItems.find("object.item.imageItem")) << theItems;

  // A bad object ID is a SOAP fault.
  const std::string theFault = Browse(thePort, "tmr/X/'");
  EXPECT_EQ(0u, theFault.rfind("HTTP/1.0 500", 0)) << theFault;
  EXPECT_NE(std::string::npos, theFault.find("<errorCode>701</errorCode>")) << theFault;
  EXPECT_EQ(0, Stop());
}

// A real control point (GUPnP) subscribes, unsubscribes and subscribes again to the ContentDirectory
// and the ConnectionManager, five times each: every subscription gets its initial event within 3 s.
TEST_F(HelmaroDeviceTest, GUPnPGetsEveryInitialEvent) {
  const fs::path theShared = mRoot / "media";
  fs::create_directories(theShared);
  fs::copy_file(fs::path(DMS_MEDIA_FIXTURES) / "song.mp3", theShared / "song.mp3");
  WriteConfig(0, DMS_PLUGIN_DIR, theShared);
  Start();
  ASSERT_NE(0, WaitForPort()) << ReadFile(mRoot / "err.txt");
  const fs::path theOutput = mRoot / "gena.txt";
  const std::string theCommand = std::string("timeout 90 /usr/bin/python3 '") + GENA_INITIAL_SCRIPT + "' 60 >'" +
                                 theOutput.string() + "' 2>&1";
  const int theStatus = std::system(theCommand.c_str());
  const int theCode = WIFEXITED(theStatus) ? WEXITSTATUS(theStatus) : -1;
  if (theCode == 77) {
    EXPECT_EQ(0, Stop());
    FAIL() << "GUPnP for python3 is not installed (./dms test installs it)";
  }
  EXPECT_EQ(0, theCode) << ReadFile(theOutput);
  EXPECT_EQ("ContentDirectory 5\nConnectionManager 5\n", ReadFile(theOutput));
  EXPECT_EQ(0, Stop());
}

// GENA callbacks: a subscriber can have NOTIFYs sent to itself or, from another host of the network,
// to a host of the network the request came in on other than the server; on loopback only to its own
// address. A refused CALLBACK is answered 412 and nothing ever reaches it. The namespace has lo
// (127.0.0.0/8) and 10.231.0.1/24 <-> 10.231.0.2/24, both the server's own; a subscriber from 10.231.0.2
// stands for another host of the network, and 127.0.0.5 for a stranger.
TEST_F(HelmaroDeviceTest, EventCallbacksStayWithTheSubscriber) {
  WriteConfig(0);
  Start();
  const unsigned short thePort = WaitForPort();
  ASSERT_NE(0, thePort) << ReadFile(mRoot / "err.txt");
  e2e::NotifyListener theStranger("127.0.0.5");
  e2e::NotifyListener theNeighbour("10.231.0.2");
  e2e::NotifyListener theLocal("127.0.0.1");
  e2e::NotifyListener theServerSide("10.231.0.1");
  ASSERT_NE(0, theStranger.Port());
  ASSERT_NE(0, theNeighbour.Port());
  ASSERT_NE(0, theLocal.Port());
  ASSERT_NE(0, theServerSide.Port());
  const auto URL = [](const char* aHost, unsigned short aPort) {
    return "<http://" + std::string(aHost) + ":" + std::to_string(aPort) + "/notify>";
  };
  const auto Subscribe = [&](const char* aFrom, const char* aTo, const std::string& aCallback) {
    return e2e::RequestHead(thePort,
                            std::string("SUBSCRIBE /yr/MediaServer_ContentDirectory/event HTTP/1.1\r\nHost: ") + aTo +
                                "\r\nCALLBACK: " + aCallback + "\r\nNT: upnp:event\r\nTIMEOUT: Second-300\r\n\r\n",
                            aTo, aFrom);
  };
  const std::string kStranger = URL("127.0.0.5", theStranger.Port());
  const std::string kServer = URL("10.231.0.1", theServerSide.Port());
  const std::string kNeighbour = URL("10.231.0.2", theNeighbour.Port());
  const struct {
    const char* mName;
    const char* mFrom;
    const char* mTo;
    std::string mCallback;
    const char* mStatus;
  } kCases[] = {
      {"another network", "10.231.0.1", "10.231.0.1", kStranger, "HTTP/1.1 412 "},
      {"loopback, another address", "127.0.0.1", "127.0.0.1", kStranger, "HTTP/1.1 412 "},
      {"loopback, a neighbour", "127.0.0.1", "127.0.0.1", kNeighbour, "HTTP/1.1 412 "},
      {"stranger only with a bad URL", "10.231.0.2", "10.231.0.1", "<https://10.231.0.2/>" + kStranger,
       "HTTP/1.1 412 "},
      {"the server", "10.231.0.2", "10.231.0.1", kServer, "HTTP/1.1 412 "},
      {"the server it was asked on", "10.231.0.1", "10.231.0.2", kNeighbour, "HTTP/1.1 412 "},
      {"another of the server's addresses", "10.231.0.1", "10.231.0.1", kNeighbour, "HTTP/1.1 412 "},
      {"the network, itself", "10.231.0.2", "10.231.0.1", kNeighbour, "HTTP/1.1 200 "},
      {"the server passed over", "10.231.0.2", "10.231.0.1", kServer + kNeighbour, "HTTP/1.1 200 "},
      {"stranger passed over", "10.231.0.2", "10.231.0.1", kStranger + kNeighbour, "HTTP/1.1 200 "},
      {"loopback, itself", "127.0.0.1", "127.0.0.1", URL("127.0.0.1", theLocal.Port()), "HTTP/1.1 200 "},
  };
  std::string theLocalSID;
  for (const auto& theCase : kCases) {
    const std::string theHead = Subscribe(theCase.mFrom, theCase.mTo, theCase.mCallback);
    EXPECT_EQ(0u, theHead.rfind(theCase.mStatus, 0)) << theCase.mName << ": " << theHead;
    std::smatch theSID;
    if (std::regex_search(theHead, theSID, std::regex("SID: (uuid:[^\r]+)"))) theLocalSID = theSID[1];
  }
  // Initial events leave in the order of the subscriptions: once the last has arrived, any to the
  // stranger would have come too.
  ASSERT_TRUE(e2e::WaitUntil([&] { return theLocal.Notifies().size() == 1 && theNeighbour.Notifies().size() == 3; }))
      << theLocal.Notifies().size() << " " << theNeighbour.Notifies().size() << "\n" << ReadFile(mRoot / "err.txt");

  // A renewal keeps the callback that was checked (one cannot be given with it), whoever sends it.
  const auto Renew = [&](const char* aFrom, const std::string& aMore) {
    return e2e::RequestHead(thePort,
                            "SUBSCRIBE /yr/MediaServer_ContentDirectory/event HTTP/1.1\r\nHost: 10.231.0.1\r\nSID: " +
                                theLocalSID + "\r\n" + aMore + "TIMEOUT: Second-600\r\n\r\n",
                            "10.231.0.1", aFrom);
  };
  EXPECT_EQ(0u, Renew("10.231.0.2", "CALLBACK: " + kStranger + "\r\n").rfind("HTTP/1.1 400 ", 0));
  EXPECT_EQ(0u, Renew("10.231.0.2", "").rfind("HTTP/1.1 200 ", 0));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(0, theStranger.Connections()) << ReadFile(mRoot / "err.txt");
  EXPECT_EQ(0, theServerSide.Connections()) << ReadFile(mRoot / "err.txt");
  EXPECT_EQ(1u, theLocal.Notifies().size());
  EXPECT_EQ(3u, theNeighbour.Notifies().size());
  EXPECT_EQ(0, Stop());
}

// One host of the network that subscribes again and again (an app that subscribes at each launch and is
// killed without unsubscribing, or one that means harm, with a callback where nobody listens, for a day)
// takes only its share of each service's places: another control point still subscribes and gets its
// events. The host is 10.231.0.2, the other control point on loopback.
TEST_F(HelmaroDeviceTest, OneHostCannotTakeEveryEventSlot) {
  WriteConfig(0);
  Start();
  const unsigned short thePort = WaitForPort();
  ASSERT_NE(0, thePort) << ReadFile(mRoot / "err.txt");
  e2e::NotifyListener theLocal("127.0.0.1");
  ASSERT_NE(0, theLocal.Port());
  // A port of the host where nobody listens.
  const int theSocket = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in theAddress = {};
  theAddress.sin_family = AF_INET;
  theAddress.sin_addr.s_addr = e2e::IPv4("10.231.0.2");
  socklen_t theLength = sizeof(theAddress);
  ASSERT_EQ(0, bind(theSocket, reinterpret_cast<sockaddr*>(&theAddress), sizeof(theAddress)));
  ASSERT_EQ(0, getsockname(theSocket, reinterpret_cast<sockaddr*>(&theAddress), &theLength));
  close(theSocket);
  const std::string theClosed = "<http://10.231.0.2:" + std::to_string(ntohs(theAddress.sin_port)) + "/>";
  const auto Subscribe = [&](const char* aPath, const char* aFrom, const char* aTo, const std::string& aCallback) {
    return e2e::RequestHead(thePort,
                            std::string("SUBSCRIBE ") + aPath + " HTTP/1.1\r\nHost: " + aTo + "\r\nCALLBACK: " +
                                aCallback + "\r\nNT: upnp:event\r\nTIMEOUT: Second-86400\r\n\r\n",
                            aTo, aFrom);
  };
  for (const char* thePath : {"/yr/MediaServer_ContentDirectory/event", "/yr/MediaServer_ConnectionManager/event"}) {
    SCOPED_TRACE(thePath);
    int theAccepted = 0;
    for (int i = 0; i < 20; ++i) {
      const std::string theHead = Subscribe(thePath, "10.231.0.2", "10.231.0.1", theClosed);
      if (theHead.rfind("HTTP/1.1 200 ", 0) == 0)
        ++theAccepted;
      else
        EXPECT_EQ(0u, theHead.rfind("HTTP/1.1 412 Too Many Subscribers\r\n", 0)) << theHead;
    }
    EXPECT_EQ(5, theAccepted);  // a quarter of the 20 places
    const std::string theHead = Subscribe(thePath, "127.0.0.1", "127.0.0.1",
                                          "<http://127.0.0.1:" + std::to_string(theLocal.Port()) + "/notify>");
    EXPECT_EQ(0u, theHead.rfind("HTTP/1.1 200 ", 0)) << theHead;
  }
  EXPECT_TRUE(e2e::WaitUntil([&] { return theLocal.Notifies().size() == 2; })) << theLocal.Notifies().size();
  EXPECT_EQ(0, Stop());
}

// A header line that is not a field is answered 400 and ends the connection: the request behind it is
// not read.
TEST_F(HelmaroDeviceTest, MalformedHeaderLinesAreAnswered400AndTheConnectionCloses) {
  WriteConfig(0);
  Start();
  const unsigned short thePort = WaitForPort();
  ASSERT_NE(0, thePort) << ReadFile(mRoot / "err.txt");
  const std::string kNext = "GET /yr HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  EXPECT_EQ(0u, e2e::RequestHead(thePort, kNext).rfind("HTTP/1.1 200 ", 0));
  for (const std::string& theHeader :
       {std::string("GET /yr HTTP/1.1\r\nHost: 127.0.0.1\r\nno colon here\r\n\r\n"),
        std::string("GET /yr HTTP/1.1\r\nHost : 127.0.0.1\r\n\r\n"),
        std::string("GET /yr HTTP/1.1\r\nX\x01Y: 1\r\nHost: 127.0.0.1\r\n\r\n"),
        std::string("GET /yr HTTP/1.1\r\nHost: 127.0.0.1\rX-Other: 1\r\n\r\n")}) {
    const auto theStart = Clock::now();
    const std::string theAnswer = e2e::Exchange(thePort, theHeader + kNext);
    EXPECT_EQ(0u, theAnswer.rfind("HTTP/1.1 400 ", 0)) << theHeader << " -> " << theAnswer;
    EXPECT_EQ(std::string::npos, theAnswer.find("HTTP/1.1", 1)) << theAnswer;  // one answer only
    EXPECT_LT(Clock::now() - theStart, kTimeOut / 2) << "the connection stayed open";
  }
  EXPECT_EQ(0, Stop());
}

// A library made at test time by the project's library maker (2 groups), scanned, then searched over SOAP:
// the optimized forms, the generic road and a refused operator.
// The database switches of the command line, each on a server started again over the database of the
// run before: "-rebuild_database" scans every shared folder again from scratch (a file added while the
// server was down is found, though no rescan is due), and "-clear_database <folder>" leaves that folder
// the only one shared, also when "-rebuild_database" is given with it.
TEST_F(HelmaroDeviceTest, CommandLineRebuildsOrClearsTheDatabase) {
  const fs::path theA = mRoot / "a";
  const fs::path theB = mRoot / "b";
  fs::create_directories(theA);
  fs::create_directories(theB);
  fs::copy_file(fs::path(DMS_MEDIA_FIXTURES) / "song.mp3", theA / "song.mp3");
  fs::copy_file(fs::path(DMS_MEDIA_FIXTURES) / "clip.mp4", theB / "clip.mp4");
  WriteConfig(0, DMS_PLUGIN_DIR, theA);
  std::ofstream(mRoot / "config" / "TamarelDataBase.ini", std::ios::app) << "\n[Tamarel]\nScanInterval=-1\n";

  struct Run {
    std::vector<std::string> mArgs;
    const char* mAddedToA;  // a file put into the first folder before the run, or null
    int mItems;             // "All Media" once the run's work is through
    std::vector<const char*> mClasses;
    std::vector<const char*> mNotClasses;
  };
  const Run kRuns[] = {
      {{}, nullptr, 1, {"object.item.audioItem"}, {"object.item.imageItem", "object.item.videoItem"}},
      {{"-rebuild_database"}, "cover.jpg", 2, {"object.item.audioItem", "object.item.imageItem"}, {"object.item.videoItem"}},
      {{"-rebuild_database", "-clear_database", theB.string()}, nullptr, 1, {"object.item.videoItem"},
       {"object.item.audioItem", "object.item.imageItem"}},
  };
  for (const Run& theRun : kRuns) {
    SCOPED_TRACE(theRun.mArgs.empty() ? std::string("no switch") : theRun.mArgs[0] + " " + std::to_string(theRun.mArgs.size()));
    if (theRun.mAddedToA != nullptr) fs::copy_file(fs::path(DMS_MEDIA_FIXTURES) / theRun.mAddedToA, theA / theRun.mAddedToA);
    mServerArgs = theRun.mArgs;
    Start();
    const unsigned short thePort = WaitForPort();
    ASSERT_NE(0, thePort) << ReadFile(mRoot / "err.txt");
    std::string theItems;
    auto Done = [&] {
      if (TotalMatches(theItems) != theRun.mItems) return false;
      for (const char* theClass : theRun.mClasses)
        if (theItems.find(theClass) == std::string::npos) return false;
      for (const char* theClass : theRun.mNotClasses)
        if (theItems.find(theClass) != std::string::npos) return false;
      return true;
    };
    for (const auto theEnd = Clock::now() + kTimeOut; Clock::now() < theEnd && !Done();) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      theItems = Browse(thePort, "tmr/C/BI2");
    }
    EXPECT_TRUE(Done()) << theItems << ReadFile(mRoot / "err.txt");
    EXPECT_EQ(0, Stop());
  }
}

TEST_F(HelmaroDeviceTest, SearchesTheScannedLibraryOverSOAP) {
  const fs::path theShared = mRoot / "media";
  const std::string theCommand =
      std::string("bash '") + DMS_MKLIB + "' '" + theShared.string() + "' 2 >'" + (mRoot / "mklib.txt").string() + "' 2>&1";
  ASSERT_EQ(0, std::system(theCommand.c_str())) << ReadFile(mRoot / "mklib.txt");
  // The maker's seed files stay out of the shared folder: only the groups are the library.
  fs::remove_all(theShared / ".seed");

  WriteConfig(0, DMS_PLUGIN_DIR, theShared);
  Start();
  const unsigned short thePort = WaitForPort();
  ASSERT_NE(0, thePort) << ReadFile(mRoot / "err.txt");

  // Each group has 20 MP3 and 10 FLAC files: 60 audio items once the scan is through (bounded wait).
  const std::string theAudio = "upnp:class derivedfrom \"object.item.audioItem\" and @refID exists false";
  std::string theAnswer;
  for (const auto theEnd = Clock::now() + 3 * kTimeOut; Clock::now() < theEnd && TotalMatches(theAnswer) < 60;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    theAnswer = Search(thePort, theAudio);
  }
  ASSERT_EQ(60, TotalMatches(theAnswer)) << theAnswer << ReadFile(mRoot / "err.txt");
  EXPECT_EQ(60u, Titles(theAnswer).size());

  // MP3 albums "Album 0".."Album 3", FLAC albums "Lossless 0" and "Lossless 1".
  theAnswer = Search(thePort, "upnp:class = \"object.container.album.musicAlbum\"");
  const std::vector<std::string> theAlbums = Titles(theAnswer);
  EXPECT_EQ(std::set<std::string>({"Album 0", "Album 1", "Album 2", "Album 3", "Lossless 0", "Lossless 1"}),
            std::set<std::string>(theAlbums.begin(), theAlbums.end()))
      << theAnswer;
  EXPECT_EQ(6, TotalMatches(theAnswer)) << theAnswer;

  // Generic road: "Song 1" and "Song 10".."Song 19" in each group.
  theAnswer = Search(thePort, theAudio + " and dc:title contains \"Song 1\"");
  EXPECT_EQ(22, TotalMatches(theAnswer)) << theAnswer;
  const std::vector<std::string> theSongs = Titles(theAnswer);
  EXPECT_EQ(22u, theSongs.size()) << theAnswer;
  for (const std::string& theTitle : theSongs) EXPECT_EQ(0u, theTitle.rfind("Song 1", 0)) << theTitle;

  // Counted without references, a class answers at least what its subclasses answer, each file once.
  struct ClassCount {
    const char* mCriteria;
    int mCount;
  };
  constexpr ClassCount kClasses[] = {
      {"upnp:class derivedfrom \"object.item\" and @refID exists false", 130},
      {"upnp:class derivedfrom \"object.item.audioItem\" and @refID exists false", 60},
      {"upnp:class = \"object.item.audioItem.musicTrack\" and @refID exists false", 60},
      {"upnp:class derivedfrom \"object.item.videoItem\" and @refID exists false", 30},
      {"upnp:class derivedfrom \"object.item.imageItem\" and @refID exists false", 40},
      // All audio items asked of the root: the files themselves, as a music view lists them.
      {"(upnp:class derivedfrom \"object.item.audioItem\")", 60},
  };
  for (const ClassCount& theClass : kClasses) EXPECT_EQ(theClass.mCount, TotalMatches(Search(thePort, theClass.mCriteria))) << theClass.mCriteria;

  // A media file of known size is answered with its length, to HTTP/1.1 clients too, GET and HEAD.
  std::smatch theRes;
  const std::string theVideos = e2e::UnescapeXML(Search(thePort, "upnp:class derivedfrom \"object.item.videoItem\" and @refID exists false"));
  ASSERT_TRUE(std::regex_search(theVideos, theRes, std::regex("<res [^>]*size=\"([0-9]+)\"[^>]*>http://[^/]+(/[^<]+)</res>")))
      << theVideos;
  for (const char* theMethod : {"HEAD", "GET"}) {
    const std::string theMedia = e2e::Exchange(thePort, std::string(theMethod) + " " + theRes[2].str() +
                                                           " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(0u, theMedia.rfind("HTTP/1.1 200", 0)) << theMedia.substr(0, 300);
    EXPECT_NE(std::string::npos, theMedia.find("Content-Length: " + theRes[1].str() + "\r\n")) << theMedia.substr(0, 300);
    EXPECT_EQ(std::string::npos, theMedia.find("chunked")) << theMedia.substr(0, 300);
  }

  theAnswer = Search(thePort, "dc:title like \"a\"");
  EXPECT_EQ(0u, theAnswer.rfind("HTTP/1.0 500", 0)) << theAnswer;
  EXPECT_NE(std::string::npos, theAnswer.find("<errorCode>708</errorCode>")) << theAnswer;
  EXPECT_EQ(0, Stop());
}

// Bytes the process has read so far (read, pread, sendfile: a file's bytes and the database's), -1 when
// unknown.
long long ReadBytes(pid_t aProcess) {
  std::smatch theMatch;
  const std::string theIO = ReadFile("/proc/" + std::to_string(aProcess) + "/io");
  if (!std::regex_search(theIO, theMatch, std::regex("rchar: ([0-9]+)"))) return -1;
  return std::stoll(theMatch[1]);
}

// Warnings and errors in a log text.
std::vector<std::string> WarningLines(const std::string& aLog) {
  static const std::regex thePattern("[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} [WE] [^\\n]*");
  std::vector<std::string> theLines;
  for (std::sregex_iterator i(aLog.begin(), aLog.end(), thePattern), e; i != e; ++i) theLines.push_back(i->str());
  return theLines;
}

// A renderer HEADs an MP3 and then GETs it, a control point HEADs it and then Browses, each on one kept-alive
// connection, at once or after a pause: every second request is answered whole on that connection. The
// HEADs read nothing of the file, and the server logs no warning all along.
TEST_F(HelmaroDeviceTest, RequestsAfterAHeadOnOneKeptAliveConnectionAreAnswered) {
  const fs::path theShared = mRoot / "media";
  fs::create_directories(theShared);
  // Longer than the server reads ahead at once: a HEAD that read the file would show in the process's reads.
  const long long kPadding = 2 << 20;
  std::ofstream(theShared / "long.mp3", std::ios::binary)
      << ReadFile(fs::path(DMS_MEDIA_FIXTURES) / "song.mp3") << std::string(kPadding, '\0');
  WriteConfig(0, DMS_PLUGIN_DIR, theShared);
  Start();
  const unsigned short thePort = WaitForPort();
  ASSERT_NE(0, thePort) << ReadFile(mRoot / "err.txt");
  std::string theItems;
  ASSERT_TRUE(e2e::WaitUntil([&] {
    theItems = e2e::UnescapeXML(Browse(thePort, "tmr/C/BI2"));
    return theItems.find("<TotalMatches>1</TotalMatches>") != std::string::npos;
  })) << theItems;
  std::smatch theRes;
  ASSERT_TRUE(std::regex_search(theItems, theRes, std::regex("<res [^>]*size=\"([0-9]+)\"[^>]*>http://[^/]+(/[^<]+)</res>")))
      << theItems;
  const std::string theSize = theRes[1];
  const std::string thePath = theRes[2];
  ASSERT_LT(kPadding, std::stoll(theSize));
  const std::string theHead = "HEAD " + thePath + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: e2e\r\n\r\n";
  const size_t theLogStart = ReadFile(mRoot / "err.txt").size();

  // HEADs alone: together they read less than one block of the file would be.
  {
    LoopbackClient theClient(thePort);
    const long long theBefore = ReadBytes(mServer->Pid());
    ASSERT_LE(0, theBefore);
    for (int i = 0; i < 20; ++i) {
      ASSERT_TRUE(theClient.Send(theHead));
      const LoopbackClient::Response theAnswer = theClient.ReadResponse(true);
      ASSERT_TRUE(theAnswer.mfOK) << i;
      EXPECT_NE(std::string::npos, theAnswer.mHead.find("Content-Length: " + theSize + "\r\n")) << theAnswer.mHead;
    }
    EXPECT_GT(64 * 1024, ReadBytes(mServer->Pid()) - theBefore);
  }

  struct Second {
    const char* mName;
    std::string mRequest;
    const char* mExpected;  // in the answer's body
  };
  const Second kSeconds[] = {
      {"GET of the file", "GET " + thePath + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: e2e\r\n\r\n", "ID3"},
      {"Browse",
       e2e::SOAPRequest(e2e::kControlPath, std::string(e2e::kContentDirectory) + "#Browse",
                        e2e::BrowseEnvelope("tmr/C/BI2"), "127.0.0.1", "1.1"),
       "<TotalMatches>1</TotalMatches>"},
  };
  for (const Second& theSecond : kSeconds) {
    SCOPED_TRACE(theSecond.mName);
    LoopbackClient theClient(thePort);
    for (int i = 0; i < 100; ++i) {
      SCOPED_TRACE(i);
      ASSERT_TRUE(theClient.Send(theHead));
      ASSERT_TRUE(theClient.ReadResponse(true).mfOK);
      if (i % 2 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ASSERT_TRUE(theClient.Send(theSecond.mRequest));
      const LoopbackClient::Response theAnswer = theClient.ReadResponse();
      ASSERT_TRUE(theAnswer.mfOK) << theAnswer.mHead << ReadFile(mRoot / "err.txt").substr(theLogStart);
      EXPECT_EQ(0u, theAnswer.mHead.rfind("HTTP/1.1 200 OK", 0)) << theAnswer.mHead;
      EXPECT_EQ(std::string::npos, theAnswer.mHead.find("Connection: close")) << theAnswer.mHead;
      EXPECT_NE(std::string::npos, theAnswer.mBody.find(theSecond.mExpected));
      if (theSecond.mRequest.rfind("GET", 0) == 0) {
        EXPECT_EQ(std::stoull(theSize), theAnswer.mBody.size());
      }
    }
  }
  EXPECT_EQ(std::vector<std::string>(), WarningLines(ReadFile(mRoot / "err.txt").substr(theLogStart)));
  EXPECT_EQ(0, Stop());
}

}  // namespace
