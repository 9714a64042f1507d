// The server program on a network that changes under it, seen from another host: a new address after a
// lost lease, an address that moves to another card of the same network, and the hang-up signal of a
// closed terminal. Runs inside the private network namespace; the test makes a second namespace in it
// for the client host:
//
//   server side (the runner's namespace)        client host (made here)
//     dms0 10.231.0.1/24  ------------------------  dms1 --+
//     dms2 (no address)   ------------------------  dms3 --+-- bridge dmsbr 10.231.0.2/24
//
// so that the server's second card is on the same network as its first, and the client's sockets see
// only what reaches them over the wire.
#include <gtest/gtest.h>

#include "HelmaroE2E.h"

#include <fcntl.h>
#include <sched.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using e2e::Clock;

// What the server logs when it sees its address list change.
constexpr const char* kListChanged = "local addresses changed";
using e2e::ReadFile;
namespace fs = std::filesystem;

// One SSDP datagram as the client heard it.
struct Heard {
  std::string mNTS;       // "ssdp:alive", "ssdp:byebye", "" for a search answer
  std::string mNT;        // NT, or ST of a search answer
  std::string mLocation;  // "" for a withdrawal
  Clock::time_point mTime;
};

std::string Header(const std::string& aMessage, const std::string& aName) {
  std::smatch theMatch;
  if (!std::regex_search(aMessage, theMatch, std::regex("\r\n" + aName + ": *([^\r]*)\r\n", std::regex::icase)))
    return std::string();
  return theMatch[1];
}

class NetworkChangeTest : public e2e::HelmaroDeviceTest {
protected:
  void SetUp() override {
    HelmaroDeviceTest::SetUp();
    mClient = "dms-" + std::to_string(getpid()) + "-" + std::to_string(std::random_device()() % 100000);
    const std::string C = " -n " + mClient + " ";
    ASSERT_EQ(0, Shell("ip netns add " + mClient + " && ip link set dms1 netns " + mClient +
                       " && ip link add dms2 type veth peer name dms3 netns " + mClient + " && ip" + C +
                       "link add dmsbr type bridge mcast_snooping 0 && ip" + C + "link set dms1 master dmsbr && ip" +
                       C + "link set dms3 master dmsbr && ip" + C + "addr add 10.231.0.2/24 dev dmsbr && ip" + C +
                       "link set lo up && ip" + C + "link set dms1 up && ip" + C + "link set dms3 up && ip" + C +
                       "link set dmsbr up && ip" + C + "route add 224.0.0.0/4 dev dmsbr && ip link set dms2 up"))
        << ReadFile(mRoot / "shell.txt");
    // The client's SSDP socket: on the group port, joined on the bridge, searches sent out of it.
    InClient([&] {
      mSSDP = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
      const int theOne = 1;
      setsockopt(mSSDP, SOL_SOCKET, SO_REUSEADDR, &theOne, sizeof theOne);
      struct sockaddr_in theLocal = {};
      theLocal.sin_family = AF_INET;
      theLocal.sin_port = htons(1900);
      struct ip_mreq theJoin = {};
      theJoin.imr_multiaddr.s_addr = e2e::IPv4("239.255.255.250");
      theJoin.imr_interface.s_addr = e2e::IPv4("10.231.0.2");
      struct in_addr theInterface = theJoin.imr_interface;
      if (bind(mSSDP, reinterpret_cast<sockaddr*>(&theLocal), sizeof theLocal) != 0 ||
          setsockopt(mSSDP, IPPROTO_IP, IP_ADD_MEMBERSHIP, &theJoin, sizeof theJoin) != 0 ||
          setsockopt(mSSDP, IPPROTO_IP, IP_MULTICAST_IF, &theInterface, sizeof theInterface) != 0) {
        close(mSSDP);
        mSSDP = -1;
      }
    });
    ASSERT_GE(mSSDP, 0);
  }
  void TearDown() override {
    mServer.reset();
    if (mSSDP >= 0) close(mSSDP);
    // The namespace as the runner made it, for the next test: dms1 back beside dms0 (the pair would die
    // with the client host), the first address on dms0.
    if (!mClient.empty())
      Shell("ip -n " + mClient + " link set dms1 nomaster; ip -n " + mClient + " link set dms1 netns " +
            std::to_string(getpid()) + "; ip netns del " + mClient +
            "; ip link del dms2; ip addr flush dev dms0; ip addr add 10.231.0.1/24 dev dms0; ip link set dms0 up; "
            "ip addr add 10.231.0.2/24 dev dms1; ip link set dms1 up; ip route replace 224.0.0.0/4 dev dms0");
    HelmaroDeviceTest::TearDown();
  }

  // A shell command (bounded); its exit code, its output in shell.txt.
  int Shell(const std::string& aCommand) { return e2e::RunProgram({"sh", "-c", aCommand}, mRoot / "shell.txt"); }

  // Runs aWork on a thread of its own inside the client host: the sockets it opens belong to that host.
  template <class Work>
  void InClient(Work aWork) {
    std::thread theThread([&] {
      const int theNamespace = open(("/run/netns/" + mClient).c_str(), O_RDONLY | O_CLOEXEC);
      const bool thefIn = theNamespace >= 0 && setns(theNamespace, CLONE_NEWNET) == 0;
      if (theNamespace >= 0) close(theNamespace);
      if (thefIn) aWork();
      else ADD_FAILURE() << "cannot enter the client host " << mClient;
    });
    theThread.join();
  }

  // Takes in what reached the client's SSDP socket.
  void Drain() {
    char theBuffer[5000];
    for (int i = 0; i < 10000; ++i) {
      const ssize_t theCount = recv(mSSDP, theBuffer, sizeof theBuffer, 0);
      if (theCount <= 0) return;
      const std::string theText(theBuffer, static_cast<size_t>(theCount));
      if (theText.rfind("M-SEARCH", 0) == 0) continue;
      const bool thefAnswer = theText.rfind("HTTP/1.1 200", 0) == 0;
      mHeard.push_back({Header(theText, "NTS"), Header(theText, thefAnswer ? "ST" : "NT"), Header(theText, "LOCATION"),
                        Clock::now()});
    }
  }

  // Waits (bounded) until aDone holds for what was heard.
  template <class Done>
  bool WaitHeard(Done aDone, std::chrono::seconds aBound = e2e::kTimeOut) {
    return e2e::WaitUntil([&] {
      Drain();
      return aDone();
    }, std::chrono::milliseconds(20), aBound);
  }

  // Every NT the device announces: root, UDN, device type and each service of its description.
  std::set<std::string> Kinds(unsigned short aPort) {
    const std::string theDescription = e2e::HTTPGet(aPort, "/yr");
    std::set<std::string> theKinds = {"upnp:rootdevice", "urn:schemas-upnp-org:device:MediaServer:1"};
    std::smatch theMatch;
    if (std::regex_search(theDescription, theMatch, std::regex("<UDN>([^<]+)</UDN>"))) theKinds.insert(theMatch[1]);
    static const std::regex theService("<serviceType>([^<]+)</serviceType>");
    for (std::sregex_iterator i(theDescription.begin(), theDescription.end(), theService), e; i != e; ++i)
      theKinds.insert((*i)[1]);
    return theKinds;
  }

  // The kinds heard from index aFrom on, of aNTS (and, when given, with aLocation).
  std::set<std::string> KindsHeard(size_t aFrom, const std::string& aNTS, const std::string& aLocation = "") {
    std::set<std::string> theKinds;
    for (size_t i = aFrom; i < mHeard.size(); ++i)
      if (mHeard[i].mNTS == aNTS && (aLocation.empty() || mHeard[i].mLocation == aLocation))
        theKinds.insert(mHeard[i].mNT);
    return theKinds;
  }

  // The server started on its first card; every kind announced there heard by the client, twice: the
  // announcements of the start are through.
  unsigned short StartAndHearAll(std::set<std::string>& aKinds) {
    WriteConfig(0, DMS_PLUGIN_DIR, mRoot / "media");
    fs::create_directories(mRoot / "media");
    Start();
    const unsigned short thePort = WaitForPort();
    if (thePort == 0) return 0;
    aKinds = Kinds(thePort);
    EXPECT_LT(3u, aKinds.size());
    const std::string theLocation = Location("10.231.0.1", thePort);
    EXPECT_TRUE(WaitHeard([&] {
      std::map<std::string, int> theCounts;
      for (const Heard& theHeard : mHeard)
        if (theHeard.mNTS == "ssdp:alive" && theHeard.mLocation == theLocation) ++theCounts[theHeard.mNT];
      for (const std::string& theKind : aKinds)
        if (theCounts[theKind] < 2) return false;
      return true;
    })) << ReadFile(mRoot / "err.txt");
    return thePort;
  }

  static std::string Location(const char* anAddress, unsigned short aPort) {
    return "http://" + std::string(anAddress) + ":" + std::to_string(aPort) + "/yr";
  }

  // Searches for the root device from the client, one search a half second, until an answer names
  // aLocation; whether one did within aBound.
  bool SearchAnswered(const std::string& aLocation, std::chrono::seconds aBound) {
    struct sockaddr_in theGroup = {};
    theGroup.sin_family = AF_INET;
    theGroup.sin_port = htons(1900);
    theGroup.sin_addr.s_addr = e2e::IPv4("239.255.255.250");
    const std::string theSearch =
        "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 0\r\n"
        "ST: upnp:rootdevice\r\n\r\n";
    const auto theEnd = Clock::now() + aBound;
    const size_t theFrom = mHeard.size();
    while (Clock::now() < theEnd) {
      sendto(mSSDP, theSearch.data(), theSearch.size(), 0, reinterpret_cast<sockaddr*>(&theGroup), sizeof theGroup);
      if (WaitHeard([&] { return KindsHeard(theFrom, "", aLocation).count("upnp:rootdevice") > 0; },
                    std::chrono::seconds(1)))
        return true;
    }
    return false;
  }

  std::string mClient;  // the client host's namespace
  int mSSDP = -1;
  std::vector<Heard> mHeard;
};

// A new lease: the old address goes, a new one comes, with a gap between (the server sees an address
// list of loopback alone for a moment) or in one batch. The client hears the whole withdrawal before any
// announcement of the new address (so it lets go of the old LOCATION), then every kind announced at the
// new address, again a few seconds later; a search is answered from there.
TEST_F(NetworkChangeTest, NewAddressIsAnnouncedAfterTheOldIsWithdrawn) {
  const struct {
    const char* mName;
    std::vector<std::string> mSteps;  // the server sees each step before the next is taken
  } kCases[] = {
      {"with a gap", {"ip addr del 10.231.0.1/24 dev dms0", "ip addr add 10.231.0.77/24 dev dms0"}},
      {"in one batch",
       {"printf 'addr del 10.231.0.1/24 dev dms0\\naddr add 10.231.0.77/24 dev dms0\\n' | ip -batch -"}},
  };
  for (const auto& theCase : kCases) {
    SCOPED_TRACE(theCase.mName);
    std::set<std::string> theKinds;
    const unsigned short thePort = StartAndHearAll(theKinds);
    ASSERT_NE(0, thePort) << ReadFile(mRoot / "err.txt");
    Drain();
    const size_t theFrom = mHeard.size();
    for (const std::string& theStep : theCase.mSteps) {
      const size_t theSeen = e2e::Occurrences(ReadFile(mRoot / "err.txt"), kListChanged);
      ASSERT_EQ(0, Shell(theStep)) << ReadFile(mRoot / "shell.txt");
      ASSERT_TRUE(e2e::WaitUntil([&] { return e2e::Occurrences(ReadFile(mRoot / "err.txt"), kListChanged) > theSeen; }))
          << theStep;
    }
    const Clock::time_point theChange = Clock::now();
    const std::string theNew = Location("10.231.0.77", thePort);
    EXPECT_TRUE(WaitHeard([&] {
      return KindsHeard(theFrom, "ssdp:byebye") == theKinds && KindsHeard(theFrom, "ssdp:alive", theNew) == theKinds;
    })) << "withdrawn: " << KindsHeard(theFrom, "ssdp:byebye").size() << " of " << theKinds.size()
        << ", announced at the new address: " << KindsHeard(theFrom, "ssdp:alive", theNew).size();

    // Nothing names the old address once its withdrawal began.
    size_t theFirstByeBye = mHeard.size();
    size_t theLastByeBye = theFrom;
    size_t theFirstNew = mHeard.size();
    for (size_t i = theFrom; i < mHeard.size(); ++i) {
      if (mHeard[i].mNTS == "ssdp:byebye") theLastByeBye = i;
      if (mHeard[i].mNTS == "ssdp:byebye" && theFirstByeBye == mHeard.size()) theFirstByeBye = i;
      if (mHeard[i].mNTS == "ssdp:alive" && mHeard[i].mLocation == theNew && theFirstNew == mHeard.size())
        theFirstNew = i;
      if (i > theFirstByeBye) {
        EXPECT_NE(Location("10.231.0.1", thePort), mHeard[i].mLocation);
      }
    }
    EXPECT_LT(theLastByeBye, theFirstNew);

    // Every kind announced again at the new address, a few seconds after it was first.
    std::map<std::string, std::vector<Clock::time_point>> theTimes;
    const auto Spread = [&](const std::string& aKind) {
      const std::vector<Clock::time_point>& theKindTimes = theTimes[aKind];
      return theKindTimes.empty() ? Clock::duration::zero() : theKindTimes.back() - theKindTimes.front();
    };
    EXPECT_TRUE(WaitHeard([&] {
      theTimes.clear();
      for (size_t i = theFrom; i < mHeard.size(); ++i)
        if (mHeard[i].mNTS == "ssdp:alive" && mHeard[i].mLocation == theNew)
          theTimes[mHeard[i].mNT].push_back(mHeard[i].mTime);
      for (const std::string& theKind : theKinds)
        if (Spread(theKind) < std::chrono::seconds(3)) return false;
      return true;
    }, std::chrono::seconds(15)));
    const auto Milliseconds = [](Clock::duration aDuration) {
      return std::chrono::duration_cast<std::chrono::milliseconds>(aDuration).count();
    };
    for (const std::string& theKind : theKinds) {
      ASSERT_FALSE(theTimes[theKind].empty()) << theKind;
      EXPECT_GT(2000, Milliseconds(theTimes[theKind].front() - theChange)) << theKind;
      EXPECT_LT(3000, Milliseconds(Spread(theKind))) << theKind;
    }
    EXPECT_TRUE(SearchAnswered(theNew, std::chrono::seconds(5)));
    EXPECT_EQ(0, Stop());
    // The first address back for the next case.
    ASSERT_EQ(0, Shell("ip addr flush dev dms0 && ip addr add 10.231.0.1/24 dev dms0 && "
                       "ip route replace 224.0.0.0/4 dev dms0"))
        << ReadFile(mRoot / "shell.txt");
    mHeard.clear();
  }
}

// A real control point (GUPnP) on the client host holds the server at its first address; after a new
// lease it holds it at the new address only and browses it there.
TEST_F(NetworkChangeTest, RealControlPointBrowsesTheServerAtItsNewAddress) {
  std::set<std::string> theKinds;
  ASSERT_NE(0, StartAndHearAll(theKinds)) << ReadFile(mRoot / "err.txt");
  const fs::path theOutput = mRoot / "client.txt";
  int theCode = -1;
  std::thread theClient([&] {
    theCode = e2e::RunProgram({"ip", "netns", "exec", mClient, "/usr/bin/python3", ADDRESS_CHANGE_CLIENT_SCRIPT,
                               "dmsbr", "10.231.0.1", "10.231.0.77", "40"},
                              theOutput, std::chrono::seconds(60));
  });
  const bool thefSeen =
      e2e::WaitUntil([&] { return ReadFile(theOutput).find("seen 10.231.0.1") != std::string::npos; });
  if (thefSeen) {
    EXPECT_EQ(0, Shell("ip addr del 10.231.0.1/24 dev dms0 && ip addr add 10.231.0.77/24 dev dms0"))
        << ReadFile(mRoot / "shell.txt");
  }
  theClient.join();
  ASSERT_NE(77, theCode) << "GUPnP for python3 (python3-gi, gir1.2-gupnp-1.6) is not installed";
  EXPECT_TRUE(thefSeen) << ReadFile(theOutput);
  EXPECT_EQ(0, theCode) << ReadFile(theOutput);
  EXPECT_NE(std::string::npos, ReadFile(theOutput).find("browsed http://10.231.0.77:")) << ReadFile(theOutput);
  EXPECT_EQ(0, Stop());
}

// The same address moves to the server's second card on the same network (cable to Wi-Fi with a fixed
// address): on both for a moment, then off the first, which goes down; or all of it in one batch. A
// search from the client is answered within a few seconds of the move, and the client browses there.
TEST_F(NetworkChangeTest, AddressMovedToAnotherCardIsAnswered) {
  const struct {
    const char* mName;
    std::vector<std::string> mSteps;
  } kCases[] = {
      {"in steps",
       {"ip addr add 10.231.0.1/24 dev dms2", "ip addr del 10.231.0.1/24 dev dms0 && ip link set dms0 down"}},
      {"in one batch",
       {"printf 'addr add 10.231.0.1/24 dev dms2\\naddr del 10.231.0.1/24 dev dms0\\nlink set dms0 down\\n' | "
        "ip -batch -"}},
  };
  for (const auto& theCase : kCases) {
    SCOPED_TRACE(theCase.mName);
    std::set<std::string> theKinds;
    const unsigned short thePort = StartAndHearAll(theKinds);
    ASSERT_NE(0, thePort) << ReadFile(mRoot / "err.txt");
    const std::string theLocation = Location("10.231.0.1", thePort);
    ASSERT_TRUE(SearchAnswered(theLocation, std::chrono::seconds(5)));
    for (const std::string& theStep : theCase.mSteps) {
      ASSERT_EQ(0, Shell(theStep)) << ReadFile(mRoot / "shell.txt");
      // Each step is answered (on both cards, then on the second alone).
      EXPECT_TRUE(SearchAnswered(theLocation, std::chrono::seconds(5))) << theStep;
    }
    std::string theBrowse;
    InClient([&] { theBrowse = e2e::Browse(thePort, "0", "10.231.0.1"); });
    EXPECT_NE(std::string::npos, theBrowse.find("<TotalMatches>")) << theBrowse;
    EXPECT_EQ(0, Stop());
    // Back to the first card for the next case.
    ASSERT_EQ(0, Shell("ip addr flush dev dms2 && ip link set dms0 up && ip addr replace 10.231.0.1/24 dev dms0 && "
                       "ip route replace 224.0.0.0/4 dev dms0"))
        << ReadFile(mRoot / "shell.txt");
    mHeard.clear();
  }
}

// Closing the terminal of "./dms run" (or losing its SSH session) sends SIGHUP: the server withdraws
// every kind it announced, closes its database (no log file left beside it) and exits with 0.
TEST_F(NetworkChangeTest, HangUpWithdrawsTheDeviceAndEndsCleanly) {
  std::set<std::string> theKinds;
  const unsigned short thePort = StartAndHearAll(theKinds);
  ASSERT_NE(0, thePort) << ReadFile(mRoot / "err.txt");
  Drain();
  const size_t theFrom = mHeard.size();
  mServer->Signal(SIGHUP);
  EXPECT_EQ(0, mServer->Wait());
  EXPECT_TRUE(WaitHeard([&] { return KindsHeard(theFrom, "ssdp:byebye") == theKinds; }, std::chrono::seconds(5)))
      << KindsHeard(theFrom, "ssdp:byebye").size() << " of " << theKinds.size() << " kinds withdrawn";
  EXPECT_TRUE(fs::exists(mRoot / "data" / "TamarelDB.yrdb"));
  EXPECT_FALSE(fs::exists(mRoot / "data" / "TamarelDB.yrdb-wal"));
  EXPECT_NE(std::string::npos, ReadFile(mRoot / "err.txt").find("Exiting Helmaro with code: 0"));
}

}  // namespace
