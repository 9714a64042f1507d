// Media answers that players hold (a paused TV, a phone gone out of reach, a player that opens a connection
// per buffer and never closes the old ones) never take the server from everyone else: the server program
// runs under a descriptor limit the test sets, one client asks a large file 300 times and never reads, and
// still a Browse, the description and another file's GET are answered on new connections within a second;
// once the client leaves, the server's descriptors are back where they were. Runs inside a private network
// namespace (the device multicasts).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "HelmaroE2E.h"

namespace {

namespace fs = std::filesystem;
using e2e::Clock;
using e2e::ReadFile;

// How long a request of another kind may take while the held answers are there.
constexpr std::chrono::seconds kPrompt(1);
// The media answers the client asks and never reads.
constexpr int kHeldAsked = 300;
// What the server held before, whatever its limit, and must hold at least.
constexpr int kHeldAtLeast = 200;

struct Limit {
  const char* mName;
  const char* mNoFile;   // prlimit's --nofile: soft:hard
  int mMaxSessions;      // [WebServer] MaxSessions
  int mHeld;             // the answers held at least
  bool mfPast1024;       // sockets numbered 1024 or more are expected
};

// The descriptors of a process: number to what it names ("socket:[...]", "pipe:[...]", a path).
std::map<int, std::string> DescriptorsOf(pid_t aPid) {
  std::map<int, std::string> theDescriptors;
  std::error_code theError;
  const fs::path theFolder = "/proc/" + std::to_string(aPid) + "/fd";
  for (const fs::directory_entry& theEntry : fs::directory_iterator(theFolder, theError)) {
    std::error_code theLinkError;
    const fs::path theTarget = fs::read_symlink(theEntry.path(), theLinkError);
    if (!theLinkError) theDescriptors[std::stoi(theEntry.path().filename().string())] = theTarget.string();
  }
  return theDescriptors;
}

// Pipes the process holds (each counted once, whatever the ends and copies it holds of it).
size_t PipesOf(pid_t aPid) {
  std::set<std::string> thePipes;
  for (const auto& theDescriptor : DescriptorsOf(aPid))
    if (theDescriptor.second.rfind("pipe:", 0) == 0) thePipes.insert(theDescriptor.second);
  return thePipes.size();
}

// A client connection that asks one GET and never reads what comes (its receive buffer kept small, so
// that the server's side fills soon).
class StalledClient {
public:
  StalledClient(unsigned short aPort, const std::string& aPath) {
    mSocket = socket(AF_INET, SOCK_STREAM, 0);
    const int theSmall = 4096;
    setsockopt(mSocket, SOL_SOCKET, SO_RCVBUF, &theSmall, sizeof(theSmall));
    struct sockaddr_in theAddress = {};
    theAddress.sin_family = AF_INET;
    theAddress.sin_port = htons(aPort);
    theAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string theText = "GET " + aPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: e2e\r\n\r\n";
    mfSent = mSocket >= 0 && connect(mSocket, reinterpret_cast<sockaddr*>(&theAddress), sizeof(theAddress)) == 0 &&
             send(mSocket, theText.data(), theText.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(theText.size());
  }
  ~StalledClient() {
    if (mSocket >= 0) close(mSocket);
  }
  StalledClient(const StalledClient&) = delete;
  StalledClient& operator=(const StalledClient&) = delete;
  bool Sent() const { return mfSent; }
  // Whether an answer's first bytes come within a second.
  bool Answered() {
    struct pollfd theWatch = {mSocket, POLLIN, 0};
    return poll(&theWatch, 1, 1000) == 1 && (theWatch.revents & POLLIN) != 0;
  }

private:
  int mSocket = -1;
  bool mfSent = false;
};

// The seconds an answer took and its text.
template <class Ask>
std::pair<double, std::string> Timed(Ask anAsk) {
  const auto theStart = Clock::now();
  std::string theAnswer = anAsk();
  return {std::chrono::duration<double>(Clock::now() - theStart).count(), theAnswer};
}

class HeldAnswersE2ETest : public e2e::HelmaroDeviceTest, public ::testing::WithParamInterface<Limit> {
protected:
  // The server under the limit, sharing a large song (which a client cannot take in one socket buffer) and
  // a small one; their paths.
  std::pair<std::string, std::string> StartUnderLimit(const char* aNoFile, int aMaxSessions) {
    const fs::path theShared = mRoot / "media";
    fs::create_directories(theShared);
    const std::string theSong = ReadFile(fs::path(DMS_MEDIA_FIXTURES) / "song.mp3");
    {
      // MP3 frames follow each other: the song again and again is still one song to a player.
      std::ofstream theLarge(theShared / "large.mp3", std::ios::binary);
      for (size_t theSize = 0; theSize < (4u << 20); theSize += theSong.size()) theLarge << theSong;
    }
    fs::copy_file(fs::path(DMS_MEDIA_FIXTURES) / "notag.mp3", theShared / "small.mp3");
    WriteConfig(0, DMS_PLUGIN_DIR, theShared);
    std::string theIni = ReadFile(mRoot / "config" / "SorvaneServer.ini");
    theIni.replace(theIni.find("[WebServer]\n"), 12, "[WebServer]\nMaxSessions=" + std::to_string(aMaxSessions) + "\n");
    std::ofstream(mRoot / "config" / "SorvaneServer.ini") << theIni;
    std::vector<std::string> theOwn = {"YR_CONFIG_PATH_FILE=" + (mRoot / "ConfigPath.ini").string(),
                                       "XDG_RUNTIME_DIR=" + mRoot.string(), "YR_LOG_LEVEL=3", "YR_LOG_FILE="};
    mServer = std::make_unique<e2e::HelmaroProcess>(std::vector<std::string>(), e2e::ServerEnvironment(theOwn),
                                                    mRoot / "out.txt", mRoot / "err.txt",
                                                    std::vector<std::string>{"prlimit", std::string("--nofile=") + aNoFile, "--"});
    if (mServer->SpawnResult() != 0) return {};
    mPort = WaitForPort();
    if (mPort == 0) return {};
    const std::regex theRes("&lt;res ((?:(?!&gt;).)*)&gt;http://[^&<]+(/tmr/I/[^&<]+\\.mp3)&lt;/res&gt;");
    const std::regex theSize("size=&quot;([0-9]+)&quot;");
    std::string theLarge, theSmall;
    e2e::WaitUntil([&] {
      const std::string theItems = e2e::Browse(mPort, "tmr/C/BI2");
      theLarge.clear();
      theSmall.clear();
      for (std::sregex_iterator it(theItems.begin(), theItems.end(), theRes), theLast; it != theLast; ++it) {
        const std::string theAttributes = (*it)[1];
        std::smatch theMatch;
        const bool thefLarge = std::regex_search(theAttributes, theMatch, theSize) && std::stoull(theMatch[1]) > (1u << 20);
        (thefLarge ? theLarge : theSmall) = (*it)[2];
      }
      return !theLarge.empty() && !theSmall.empty();
    }, std::chrono::milliseconds(100));
    return {theLarge, theSmall};
  }

  unsigned short mPort = 0;
};

TEST_P(HeldAnswersE2ETest, HeldMediaAnswersLeaveRoomForEveryoneElse) {
  const std::pair<std::string, std::string> thePaths = StartUnderLimit(GetParam().mNoFile, GetParam().mMaxSessions);
  ASSERT_FALSE(thePaths.first.empty()) << ReadFile(mRoot / "err.txt");
  const pid_t thePid = mServer->Pid();
  // Once settled: what a request leaves behind is back by then.
  ASSERT_NE(std::string::npos, e2e::HTTPGet(mPort, "/yr").find(" 200 "));
  const size_t theDescriptors = DescriptorsOf(thePid).size();
  const size_t thePipes = PipesOf(thePid);

  std::vector<std::unique_ptr<StalledClient>> theClients;
  for (int i = 0; i < kHeldAsked; ++i) {
    theClients.push_back(std::make_unique<StalledClient>(mPort, thePaths.first));
    ASSERT_TRUE(theClients.back()->Sent()) << i;
  }
  // Each answer under way holds a pipe of its own while its client does not read.
  size_t theHeld = 0;
  e2e::WaitUntil([&] {
    theHeld = PipesOf(thePid) - thePipes;
    return theHeld >= static_cast<size_t>(GetParam().mHeld);
  }, std::chrono::milliseconds(50));
  EXPECT_GE(theHeld, static_cast<size_t>(GetParam().mHeld)) << ReadFile(mRoot / "err.txt").substr(0, 4000);

  if (GetParam().mfPast1024) {
    // A connection kept open after its answer: the server's socket for it is the one it did not have before.
    const std::map<int, std::string> theBefore = DescriptorsOf(thePid);
    StalledClient theKept(mPort, "/yr");
    ASSERT_TRUE(theKept.Sent());
    std::vector<int> theNew;
    EXPECT_TRUE(e2e::WaitUntil([&] {
      theNew.clear();
      for (const auto& theDescriptor : DescriptorsOf(thePid))
        if (theDescriptor.second.rfind("socket:", 0) == 0 && theBefore.count(theDescriptor.first) == 0)
          theNew.push_back(theDescriptor.first);
      return !theNew.empty();
    }));
    ASSERT_EQ(1u, theNew.size());
    EXPECT_GE(theNew[0], 1024) << "the new connection's socket";
    EXPECT_TRUE(theKept.Answered()) << "the description on a socket numbered " << theNew[0];
  }

  // Everyone else is answered at once, on new connections.
  const auto theBrowse = Timed([&] { return e2e::Browse(mPort, "0"); });
  EXPECT_NE(std::string::npos, theBrowse.second.find("BrowseResponse")) << theBrowse.second.substr(0, 200);
  EXPECT_LE(theBrowse.first, kPrompt.count());
  const auto theDescription = Timed([&] { return e2e::HTTPGet(mPort, "/yr"); });
  EXPECT_NE(std::string::npos, theDescription.second.find("<friendlyName>")) << theDescription.second.substr(0, 200);
  EXPECT_LE(theDescription.first, kPrompt.count());
  // Events: a subscription is answered, and its first event reaches its subscriber.
  e2e::NotifyListener theListener;
  ASSERT_NE(0, theListener.Port());
  const auto theSubscribe = Timed([&] {
    return e2e::RequestHead(mPort, "SUBSCRIBE /yr/MediaServer_ContentDirectory/event HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                   "CALLBACK: <http://127.0.0.1:" + std::to_string(theListener.Port()) +
                                   "/notify>\r\nNT: upnp:event\r\nTIMEOUT: Second-300\r\n\r\n");
  });
  EXPECT_EQ(0u, theSubscribe.second.rfind("HTTP/1.1 200", 0)) << theSubscribe.second;
  EXPECT_LE(theSubscribe.first, kPrompt.count());
  EXPECT_TRUE(e2e::WaitUntil([&] { return !theListener.Notifies().empty(); }, std::chrono::milliseconds(10),
                             std::chrono::seconds(5))) << "no event";

  // Another file: served in the place of the answer stalled longest, or, while none has been stalled long
  // enough, refused at once with the time to ask again, as a player then does.
  std::string theStatus;
  for (int theTry = 0; theTry < 4; ++theTry) {
    const auto theOther = Timed([&] {
      return e2e::RequestHead(mPort, "GET " + thePaths.second + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    });
    EXPECT_LE(theOther.first, kPrompt.count()) << theOther.second;
    theStatus = theOther.second.substr(0, theOther.second.find("\r\n"));
    if (theStatus.find(" 503 ") == std::string::npos) break;
    std::smatch theAfter;
    ASSERT_TRUE(std::regex_search(theOther.second, theAfter, std::regex("\r\nRetry-After: ([0-9]+)\r\n"))) << theOther.second;
    const int theSeconds = std::stoi(theAfter[1]);
    ASSERT_TRUE(theSeconds >= 1 && theSeconds <= 30) << theOther.second;
    // The time the server named is the event itself: a stalled answer gives way only once stalled that long.
    std::this_thread::sleep_for(std::chrono::seconds(theSeconds));
  }
  EXPECT_NE(std::string::npos, theStatus.find(" 200 ")) << theStatus;

  // The client leaves: every descriptor the answers held is given back.
  theClients.clear();
  size_t theAfter = 0;
  const bool thefBack = e2e::WaitUntil([&] {
    theAfter = DescriptorsOf(thePid).size();
    return theAfter <= theDescriptors && PipesOf(thePid) <= thePipes;
  }, std::chrono::milliseconds(50));
  EXPECT_TRUE(thefBack) << theAfter << " descriptors, " << theDescriptors << " before";
  EXPECT_EQ(0, Stop());
}

INSTANTIATE_TEST_SUITE_P(Limits, HeldAnswersE2ETest,
                         ::testing::Values(Limit{"At1024", "1024:1024", 256, kHeldAtLeast, false},
                                           // Room for every answer asked.
                                           Limit{"At20000", "1024:20000", 512, kHeldAsked, true}),
                         [](const ::testing::TestParamInfo<Limit>& anInfo) { return std::string(anInfo.param.mName); });

}  // namespace
