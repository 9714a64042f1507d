// A shared folder on storage that hangs (a share whose server stops answering, a disk retrying a bad
// sector) holds up only the transfers of its own files: while one film's read blocks, another film
// streams to its end, and the server answers searches, its description and Browse at once; the blocked
// transfer goes on once its read returns, and a stop with a read still blocked ends cleanly. The folder is
// a FUSE file system of the test's own (tests/tools/blockfs) that holds a file's reads on demand.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "BlockFS.h"
#include "DIDLE2E.h"
#include "HelmaroE2E.h"

namespace {

using e2e::Clock;
namespace fs = std::filesystem;

constexpr auto kAnswerBound = std::chrono::seconds(1);
constexpr size_t kFilmSize = 8u << 20;

// A film of about kFilmSize bytes: the fixture's transport stream again and again (packets stay whole).
void MakeFilm(const fs::path& aPath) {
  const std::string theClip = e2e::ReadFile(fs::path(DMS_MEDIA_FIXTURES) / "clip.ts");
  ASSERT_FALSE(theClip.empty());
  std::ofstream theFile(aPath, std::ios::binary);
  for (size_t theWritten = 0; theWritten < kFilmSize; theWritten += theClip.size()) theFile << theClip;
}

// A GET whose body a thread reads until the server closes or aBound passes; the bytes it got.
class Download {
public:
  Download(unsigned short aPort, const std::string& aPath) {
    mSocket = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in theAddress = {};
    theAddress.sin_family = AF_INET;
    theAddress.sin_port = htons(aPort);
    theAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(mSocket, reinterpret_cast<sockaddr*>(&theAddress), sizeof theAddress) != 0) return;
    const std::string theRequest = "GET " + aPath + " HTTP/1.0\r\n\r\n";
    if (send(mSocket, theRequest.data(), theRequest.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(theRequest.size()))
      return;
    mThread = std::thread([this] { Run(); });
  }
  ~Download() {
    mfStop = true;
    if (mThread.joinable()) mThread.join();
    if (mSocket >= 0) close(mSocket);
  }
  size_t Received() const { return mReceived.load(); }
  bool Ended() const { return mfEnded.load(); }
  // The body's size as its answer said ("Content-Length"), 0 before the head arrived.
  size_t BodyLength() const { return mBodyLength.load(); }
  size_t HeadLength() const { return mHeadLength.load(); }

private:
  void Run() {
    std::string theHead;
    const auto theEnd = Clock::now() + std::chrono::seconds(60);
    while (!mfStop && Clock::now() < theEnd) {
      struct pollfd theWatch = {mSocket, POLLIN, 0};
      if (poll(&theWatch, 1, 50) <= 0) continue;
      char theBuffer[65536];
      const ssize_t theRead = recv(mSocket, theBuffer, sizeof theBuffer, 0);
      if (theRead <= 0) break;
      if (mHeadLength == 0 && theHead.size() < 4096) {
        theHead.append(theBuffer, static_cast<size_t>(std::min<ssize_t>(theRead, 4096)));
        const size_t theBlank = theHead.find("\r\n\r\n");
        if (theBlank != std::string::npos) {
          const size_t theLength = theHead.find("Content-Length: ");
          if (theLength != std::string::npos && theLength < theBlank)
            mBodyLength = std::stoull(theHead.substr(theLength + 16));
          mHeadLength = theBlank + 4;
        }
      }
      mReceived += static_cast<size_t>(theRead);
    }
    mfEnded = true;
  }

  int mSocket = -1;
  std::thread mThread;
  std::atomic<bool> mfStop{false};
  std::atomic<bool> mfEnded{false};
  std::atomic<size_t> mReceived{0};
  std::atomic<size_t> mBodyLength{0};
  std::atomic<size_t> mHeadLength{0};
};

// Whether an M-SEARCH sent to the group from loopback is answered within aBound.
bool SearchAnswered(std::chrono::milliseconds aBound) {
  const int theSocket = socket(AF_INET, SOCK_DGRAM, 0);
  struct sockaddr_in theLocal = {};
  theLocal.sin_family = AF_INET;
  theLocal.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  struct in_addr theInterface = theLocal.sin_addr;
  bool thefAnswered = false;
  if (theSocket >= 0 && bind(theSocket, reinterpret_cast<sockaddr*>(&theLocal), sizeof theLocal) == 0 &&
      setsockopt(theSocket, IPPROTO_IP, IP_MULTICAST_IF, &theInterface, sizeof theInterface) == 0) {
    const std::string theSearch =
        "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\nST: "
        "upnp:rootdevice\r\n\r\n";
    struct sockaddr_in theGroup = {};
    theGroup.sin_family = AF_INET;
    theGroup.sin_port = htons(1900);
    inet_pton(AF_INET, "239.255.255.250", &theGroup.sin_addr);
    if (sendto(theSocket, theSearch.data(), theSearch.size(), 0, reinterpret_cast<sockaddr*>(&theGroup),
               sizeof theGroup) == static_cast<ssize_t>(theSearch.size())) {
      struct pollfd theWatch = {theSocket, POLLIN, 0};
      char theBuffer[2048];
      thefAnswered = poll(&theWatch, 1, static_cast<int>(aBound.count())) > 0 &&
                     recv(theSocket, theBuffer, sizeof theBuffer, 0) > 0;
    }
  }
  if (theSocket >= 0) close(theSocket);
  return thefAnswered;
}

class SlowDiskTest : public e2e::HelmaroDeviceTest {
protected:
  void SetUp() override {
    e2e::HelmaroDeviceTest::SetUp();
    const std::string theMounts = blockfs::MakePrivateMounts();
    ASSERT_EQ("", theMounts);
    mFS = std::make_unique<blockfs::Mount>(mRoot / "blockfs");
    MakeFilm(mFS->Backing() / "film-a.ts");
    MakeFilm(mFS->Backing() / "film-b.ts");
    mFilmSize = fs::file_size(mFS->Backing() / "film-a.ts");
    const std::string theStarted = mFS->Start();
    ASSERT_EQ("", theStarted);
    WriteConfig(0, DMS_PLUGIN_DIR, mFS->MountPoint());
    // The sanitized build's leak check at exit stops every thread, and a thread in a read the file system
    // holds cannot be stopped: where the server ends with such a read, the check is left out.
    if (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()).find("Blocked") !=
        std::string::npos)
      mExtraEnv.push_back("ASAN_OPTIONS=detect_leaks=0:abort_on_error=1");
    Start();
    mPort = WaitForPort();
    ASSERT_NE(0, mPort) << e2e::ReadFile(mRoot / "err.txt");
    // Both films scanned: their media paths.
    std::string theLast;
    ASSERT_TRUE(e2e::WaitUntil([&] {
      const std::string theAnswer = e2e::ContentDirectoryAction(
          mPort, "Search",
          "<ContainerID>0</ContainerID><SearchCriteria>upnp:class derivedfrom &quot;object.item.videoItem&quot;"
          "</SearchCriteria><Filter>*</Filter><StartingIndex>0</StartingIndex><RequestedCount>0</RequestedCount>"
          "<SortCriteria>+dc:title</SortCriteria>");
      theLast = theAnswer;
      std::string theResult;
      if (!e2e::ElementText(e2e::Body(theAnswer), "Result", &theResult)) return false;
      mFilmA.clear();
      mFilmB.clear();
      for (const e2e::DIDLObject& theObject : e2e::ObjectsOf(theResult)) {
        if (theObject.mResources.empty()) continue;
        if (theObject.mTitle == "film-a") mFilmA = PathOf(theObject.mResources[0].mURL);
        if (theObject.mTitle == "film-b") mFilmB = PathOf(theObject.mResources[0].mURL);
      }
      if (mFilmA.empty() || mFilmB.empty()) return false;
      return true;
    }, std::chrono::milliseconds(100), std::chrono::seconds(60))) << theLast;
  }
  void TearDown() override {
    // The server first: a read it still waits on ends with the file system.
    mServer.reset();
    mFS.reset();
    e2e::HelmaroDeviceTest::TearDown();
  }

  static std::string PathOf(const std::string& anURL) {
    const size_t thePath = anURL.find('/', 7);
    return thePath == std::string::npos ? std::string() : anURL.substr(thePath);
  }

  // Starts film A, lets its first bytes arrive, then blocks its reads until the server waits on one.
  std::unique_ptr<Download> StartBlockedFilmA() {
    auto theDownload = std::make_unique<Download>(mPort, mFilmA);
    EXPECT_TRUE(e2e::WaitUntil([&] { return theDownload->Received() > 0; }));
    mFS->Hold(blockfs::Call::Read, "film-a.ts");
    EXPECT_TRUE(mFS->WaitHeld(blockfs::Call::Read, "film-a.ts")) << "the server never read film A past its start";
    return theDownload;
  }

  std::unique_ptr<blockfs::Mount> mFS;
  unsigned short mPort = 0;
  std::string mFilmA;
  std::string mFilmB;
  size_t mFilmSize = 0;
};

template <typename F>
std::chrono::milliseconds Timed(F aCall) {
  const auto theStart = Clock::now();
  aCall();
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - theStart);
}

TEST_F(SlowDiskTest, AReadThatHangsHoldsUpOnlyItsOwnTransfer) {
  std::unique_ptr<Download> theFilmA = StartBlockedFilmA();
  ASSERT_FALSE(HasFailure());

  // Meanwhile the device answers at once, and another film streams to its end.
  EXPECT_TRUE(SearchAnswered(kAnswerBound));
  std::string theDescription;
  EXPECT_LE(Timed([&] { theDescription = e2e::HTTPGet(mPort, "/yr"); }), kAnswerBound);
  EXPECT_NE(std::string::npos, theDescription.find("</root>"));
  std::string theBrowse;
  EXPECT_LE(Timed([&] { theBrowse = e2e::Browse(mPort, "0"); }), kAnswerBound);
  EXPECT_NE(std::string::npos, theBrowse.find("</s:Envelope>"));
  Download theFilmB(mPort, mFilmB);
  EXPECT_TRUE(e2e::WaitUntil([&] { return theFilmB.Ended(); }, std::chrono::milliseconds(10), std::chrono::seconds(10)));
  EXPECT_EQ(mFilmSize, theFilmB.BodyLength());
  EXPECT_EQ(mFilmSize + theFilmB.HeadLength(), theFilmB.Received());
  EXPECT_FALSE(theFilmA->Ended());

  // Once the read returns, film A goes on to its end.
  mFS->Release(blockfs::Call::Read, "film-a.ts");
  EXPECT_TRUE(e2e::WaitUntil([&] { return theFilmA->Ended(); }, std::chrono::milliseconds(10), std::chrono::seconds(20)));
  EXPECT_EQ(mFilmSize + theFilmA->HeadLength(), theFilmA->Received());
  EXPECT_EQ(0, Stop());
}

TEST_F(SlowDiskTest, AStopWithAReadStillBlockedEndsCleanly) {
  std::unique_ptr<Download> theFilmA = StartBlockedFilmA();
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(0, Stop()) << e2e::ReadFile(mRoot / "err.txt").substr(0, 4000);
}

}  // namespace
