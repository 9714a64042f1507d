// A file whose open hangs (a disk spinning up, a share gone away) holds only the requests for that file:
// the server program shares a folder on a blockfs mount whose opens are held on demand, and while one
// file's open hangs, other files are served at once; the held request is answered once the open returns;
// players that retry the hanging file do not use the server up; and the server stops as usual with an
// open still hanging. Runs inside a private network namespace (the device multicasts), the mount in a
// mount namespace of the test's own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "BlockFS.h"
#include "HelmaroE2E.h"

namespace {

namespace fs = std::filesystem;
using blockfs::Call;
using e2e::Browse;
using e2e::Clock;
using e2e::kTimeOut;
using e2e::ReadFile;

// How long a request for a file whose disk answers may take while another file's open hangs.
constexpr std::chrono::seconds kPrompt(1);

// One request on a connection of its own, whose answer is read later (or never).
class Request {
public:
  // A GET of aPath in HTTP version aVersion, then aMore (further requests on the same connection).
  Request(unsigned short aPort, const std::string& aPath, const std::string& aVersion = "HTTP/1.0",
          const std::string& aMore = "\r\n") {
    mSocket = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in theAddress = {};
    theAddress.sin_family = AF_INET;
    theAddress.sin_port = htons(aPort);
    theAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string theText = "GET " + aPath + " " + aVersion + "\r\nHost: 127.0.0.1\r\nUser-Agent: e2e\r\n" + aMore;
    mfSent = mSocket >= 0 && connect(mSocket, reinterpret_cast<sockaddr*>(&theAddress), sizeof(theAddress)) == 0 &&
             send(mSocket, theText.data(), theText.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(theText.size());
    mStart = Clock::now();
  }
  ~Request() {
    if (mSocket >= 0) close(mSocket);
  }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  // The whole answer (the server closes after it), read within aBound; what came when the bound ended.
  std::string Answer(std::chrono::milliseconds aBound = kTimeOut) {
    std::vector<char> theBuffer(65536);
    for (const auto theEnd = Clock::now() + aBound; mfSent && !mfEnded && Clock::now() < theEnd;) {
      struct pollfd theWatch = {mSocket, POLLIN, 0};
      if (poll(&theWatch, 1, 10) <= 0) continue;
      const ssize_t theCount = recv(mSocket, theBuffer.data(), theBuffer.size(), 0);
      if (theCount <= 0) {
        mfEnded = true;
        mElapsed = Clock::now() - mStart;
      } else {
        mAnswer.append(theBuffer.data(), static_cast<size_t>(theCount));
      }
    }
    return mAnswer;
  }
  // Whether the answer ended (the connection closed), and how long after the request it did.
  bool Ended() const { return mfEnded; }
  Clock::duration Elapsed() const { return mElapsed; }

private:
  int mSocket = -1;
  bool mfSent = false;
  bool mfEnded = false;
  std::string mAnswer;
  Clock::time_point mStart;
  Clock::duration mElapsed{};
};

std::string StatusOf(const std::string& anAnswer) { return anAnswer.substr(0, anAnswer.find("\r\n")); }

class BlockedOpenE2ETest : public e2e::HelmaroDeviceTest {
protected:
  void SetUp() override {
    HelmaroDeviceTest::SetUp();
    const std::string theUnusable = blockfs::Unusable();
    ASSERT_TRUE(theUnusable.empty()) << theUnusable;
    const std::string theMounts = blockfs::MakePrivateMounts();
    ASSERT_TRUE(theMounts.empty()) << theMounts;
    mDisk = std::make_unique<blockfs::Mount>(mRoot / "disk");
    fs::create_directories(mDisk->Backing() / "Album");
    for (const char* theName : {"song.mp3", "track.flac"})
      fs::copy_file(fs::path(DMS_MEDIA_FIXTURES) / theName, mDisk->Backing() / "Album" / theName);
    {
      // More than a socket and its pipe take: its answer waits for its client. MP3 frames follow each other, so
      // the song again and again is still one song.
      const std::string theSong = ReadFile(fs::path(DMS_MEDIA_FIXTURES) / "song.mp3");
      std::ofstream theLong(mDisk->Backing() / "Album" / "long.mp3", std::ios::binary);
      for (size_t theSize = 0; theSize < (4u << 20); theSize += theSong.size()) theLong << theSong;
    }
    const std::string theStart = mDisk->Start();
    ASSERT_TRUE(theStart.empty()) << theStart;
    WriteConfig(0, DMS_PLUGIN_DIR, mDisk->MountPoint());
    Start();
    mPort = WaitForPort();
    ASSERT_NE(0, mPort) << ReadFile(mRoot / "err.txt");
    // The paths of the items' media, by file extension, once the scan has listed both.
    const std::regex theRes("&lt;res ([^&]*(?:&(?!gt;)[^&]*)*)&gt;http://[^/&<]+(/tmr/I/[^&<]+\\.([a-z0-9]+))&lt;/res&gt;");
    const std::regex theSize("size=&quot;([0-9]+)&quot;");
    ASSERT_TRUE(e2e::WaitUntil(
        [&] {
          const std::string theItems = Browse(mPort, "tmr/C/BI2");
          mPaths.clear();
          for (std::sregex_iterator it(theItems.begin(), theItems.end(), theRes), theLast; it != theLast; ++it) {
            const std::string theAttributes = (*it)[1];
            std::smatch theMatch;
            const bool thefLong = std::regex_search(theAttributes, theMatch, theSize) && std::stoull(theMatch[1]) > (1u << 20);
            mPaths[thefLong ? std::string("long") : std::string((*it)[3])] = (*it)[2];
          }
          return mPaths.count("mp3") == 1 && mPaths.count("flac") == 1 && mPaths.count("long") == 1;
        },
        std::chrono::milliseconds(100)))
        << ReadFile(mRoot / "err.txt");
  }
  void TearDown() override {
    // The tool first: whatever the server still waits for on the disk ends, so that it can end too.
    if (mDisk) {
      mDisk->Stop();
      EXPECT_FALSE(blockfs::IsMounted(mDisk->MountPoint()));
    }
    HelmaroDeviceTest::TearDown();
  }

  // A GET of another file while the song's open hangs: answered whole, within kPrompt.
  void ExpectTheTrackPromptly() {
    Request theTrack(mPort, mPaths["flac"]);
    const std::string theAnswer = theTrack.Answer(kPrompt + std::chrono::seconds(4));
    EXPECT_TRUE(theTrack.Ended());
    EXPECT_EQ("HTTP/1.0 200 OK", StatusOf(theAnswer));
    EXPECT_EQ(fs::file_size(mDisk->Backing() / "Album" / "track.flac"), e2e::Body(theAnswer).size());
    EXPECT_LE(std::chrono::duration_cast<std::chrono::milliseconds>(theTrack.Elapsed()).count(),
              std::chrono::milliseconds(kPrompt).count()) << "ms for the track";
  }

  // How many descriptors the server holds on files of the disk.
  size_t OpenFilesOfTheDisk() const {
    size_t theCount = 0;
    std::error_code theError;
    for (const fs::directory_entry& theEntry :
         fs::directory_iterator("/proc/" + std::to_string(mServer->Pid()) + "/fd", theError)) {
      const fs::path theTarget = fs::read_symlink(theEntry.path(), theError);
      if (!theError && theTarget.string().rfind(mDisk->MountPoint().string() + "/", 0) == 0) ++theCount;
    }
    return theCount;
  }

  std::unique_ptr<blockfs::Mount> mDisk;
  unsigned short mPort = 0;
  std::map<std::string, std::string> mPaths;  // media paths by extension, the long song's as "long"
};

// The open, or the look-up of the file's facts that comes with it.
TEST_F(BlockedOpenE2ETest, AnOpenThatHangsHoldsOnlyItsOwnRequest) {
  for (const Call theCall : {Call::Open, Call::Stat}) {
    SCOPED_TRACE(blockfs::NameOf(theCall));
    mDisk->Hold(theCall, "song.mp3");
    Request theSong(mPort, mPaths["mp3"]);
    ASSERT_TRUE(mDisk->WaitHeld(theCall, "song.mp3"));
    ExpectTheTrackPromptly();
    EXPECT_FALSE(theSong.Ended());

    mDisk->Release(theCall, "song.mp3");
    const std::string theAnswer = theSong.Answer();
    EXPECT_EQ("HTTP/1.0 200 OK", StatusOf(theAnswer));
    EXPECT_EQ(ReadFile(mDisk->Backing() / "Album" / "song.mp3"), e2e::Body(theAnswer));
  }
  EXPECT_EQ(0, Stop());
}

// Requests of one kept-alive connection are answered in their order: the one after the request whose
// open hangs waits for it, though its own file answers.
TEST_F(BlockedOpenE2ETest, AKeptConnectionIsAnsweredInOrder) {
  mDisk->Hold(Call::Open, "song.mp3");
  Request theBoth(mPort, mPaths["mp3"], "HTTP/1.1",
                  "\r\nGET " + mPaths["flac"] + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(mDisk->WaitHeld(Call::Open, "song.mp3"));
  ExpectTheTrackPromptly();
  mDisk->Release(Call::Open, "song.mp3");
  std::string theAnswers = theBoth.Answer();
  std::vector<std::string> theBodies;
  const std::regex theLength("\r\nContent-Length: *([0-9]+)\r\n", std::regex::icase);
  for (int i = 0; i < 2; ++i) {
    const size_t theHeadEnd = theAnswers.find("\r\n\r\n");
    std::smatch theMatch;
    const std::string theHead = theAnswers.substr(0, theHeadEnd + 2);
    ASSERT_NE(std::string::npos, theHeadEnd) << theAnswers.substr(0, 200);
    EXPECT_EQ("HTTP/1.1 200 OK", StatusOf(theHead));
    ASSERT_TRUE(std::regex_search(theHead, theMatch, theLength)) << theHead;
    const size_t theSize = std::stoul(theMatch[1]);
    theBodies.push_back(theAnswers.substr(theHeadEnd + 4, theSize));
    theAnswers.erase(0, std::min(theAnswers.size(), theHeadEnd + 4 + theSize));
  }
  EXPECT_EQ(ReadFile(mDisk->Backing() / "Album" / "song.mp3"), theBodies[0]);
  EXPECT_EQ(ReadFile(mDisk->Backing() / "Album" / "track.flac"), theBodies[1]);
  EXPECT_EQ(0, Stop());
}

// Players that ask again and again for the file that hangs, more of them than requests are handled at
// once: they wait for the one open under way, not each with a handler of its own, so other files are still
// served; once the open returns, those still connected are answered.
TEST_F(BlockedOpenE2ETest, RetriesOfAFileThatHangsDoNotUseTheServerUp) {
  mDisk->Hold(Call::Open, "song.mp3");
  std::vector<std::unique_ptr<Request>> theRetries;
  for (int i = 0; i < 60; ++i) {
    theRetries.push_back(std::make_unique<Request>(mPort, mPaths["mp3"]));
    if (i == 0) {
      ASSERT_TRUE(mDisk->WaitHeld(Call::Open, "song.mp3"));
    }
    // Some give up, the one whose open hangs among them.
    if (i % 4 == 0) theRetries.back().reset();
  }
  ExpectTheTrackPromptly();

  mDisk->Release(Call::Open, "song.mp3");
  const std::string theSong = ReadFile(mDisk->Backing() / "Album" / "song.mp3");
  for (const std::unique_ptr<Request>& theRetry : theRetries) {
    if (!theRetry) continue;
    const std::string theAnswer = theRetry->Answer();
    EXPECT_EQ("HTTP/1.0 200 OK", StatusOf(theAnswer));
    EXPECT_EQ(theSong.size(), e2e::Body(theAnswer).size());
  }
  // Nothing stays open of the disk once every answer is out, for those that gave up neither.
  EXPECT_TRUE(e2e::WaitUntil([&] { return OpenFilesOfTheDisk() == 0; })) << OpenFilesOfTheDisk() << " open";
  EXPECT_EQ(0, Stop());
}

// A client that pauses and then reads on while the next read of its file hangs: the web server's thread only
// tells the answer's own thread that it may send on (the one that waits for the disk); it never reads the
// file itself, so other files, Browse and descriptions are still served at once.
TEST_F(BlockedOpenE2ETest, AReadThatHangsHoldsOnlyItsOwnAnswer) {
  const std::string theLong = ReadFile(mDisk->Backing() / "Album" / "long.mp3");
  const int theSocket = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(theSocket, 0);
  const int theSmall = 16384;
  setsockopt(theSocket, SOL_SOCKET, SO_RCVBUF, &theSmall, sizeof(theSmall));
  struct sockaddr_in theAddress = {};
  theAddress.sin_family = AF_INET;
  theAddress.sin_port = htons(mPort);
  theAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string theRequest = "GET " + mPaths["long"] + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(0, connect(theSocket, reinterpret_cast<sockaddr*>(&theAddress), sizeof(theAddress)));
  ASSERT_EQ(static_cast<ssize_t>(theRequest.size()), send(theSocket, theRequest.data(), theRequest.size(), MSG_NOSIGNAL));
  std::string theAnswer;
  std::vector<char> theBuffer(65536);
  // Reads what comes within aWait ms; false at the end of the answer.
  auto theRead = [&](int aWait) {
    struct pollfd theWatch = {theSocket, POLLIN, 0};
    if (poll(&theWatch, 1, aWait) <= 0) return true;
    const ssize_t theCount = recv(theSocket, theBuffer.data(), theBuffer.size(), 0);
    if (theCount <= 0) return false;
    theAnswer.append(theBuffer.data(), static_cast<size_t>(theCount));
    return true;
  };
  // The answer begins; the client pauses (reads nothing) while the file's reads are held from now on.
  for (const auto theEnd = Clock::now() + kTimeOut; theAnswer.find("\r\n\r\n") == std::string::npos && Clock::now() < theEnd;)
    ASSERT_TRUE(theRead(10));
  mDisk->Hold(Call::Read, "long.mp3");
  // It reads on: the web server sends what it holds, says so, and the answer's next read hangs.
  for (const auto theEnd = Clock::now() + kTimeOut; !mDisk->IsHeld(Call::Read, "long.mp3") && Clock::now() < theEnd;)
    ASSERT_TRUE(theRead(10)) << theAnswer.size() << " bytes, the whole answer before any read was held";
  ASSERT_TRUE(mDisk->IsHeld(Call::Read, "long.mp3"));
  ExpectTheTrackPromptly();
  const auto theStart = Clock::now();
  EXPECT_NE(std::string::npos, Browse(mPort, "0").find("BrowseResponse"));
  EXPECT_NE(std::string::npos, e2e::HTTPGet(mPort, "/yr").find("<friendlyName>"));
  EXPECT_LE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - theStart).count(),
            std::chrono::milliseconds(2 * kPrompt).count()) << "ms for a Browse and the description";

  mDisk->Release(Call::Read, "long.mp3");
  for (const auto theEnd = Clock::now() + kTimeOut; theRead(100) && Clock::now() < theEnd;) {
  }
  close(theSocket);
  EXPECT_EQ("HTTP/1.0 200 OK", StatusOf(theAnswer));
  EXPECT_TRUE(e2e::Body(theAnswer) == theLong) << e2e::Body(theAnswer).size() << " bytes of " << theLong.size();
  EXPECT_EQ(0, Stop());
}

// The provider opens the file and asks its length itself before the plug-in does: a disk that hangs then
// hangs in the provider's own code (which a stop can leave behind), not in the plug-in's, and the plug-in's
// own open then finds the file ready. Seen from the disk: the open that hangs, then the plug-in's.
TEST_F(BlockedOpenE2ETest, TheProviderOpensTheFileBeforeThePlugin) {
  const int theBefore = mDisk->Opens("song.mp3");
  mDisk->Hold(Call::Open, "song.mp3");
  Request theSong(mPort, mPaths["mp3"]);
  ASSERT_TRUE(mDisk->WaitHeld(Call::Open, "song.mp3"));
  EXPECT_EQ(theBefore, mDisk->Opens("song.mp3"));
  mDisk->Release(Call::Open, "song.mp3");
  const std::string theAnswer = theSong.Answer();
  EXPECT_EQ("HTTP/1.0 200 OK", StatusOf(theAnswer));
  EXPECT_EQ(ReadFile(mDisk->Backing() / "Album" / "song.mp3"), e2e::Body(theAnswer));
  EXPECT_EQ(theBefore + 2, mDisk->Opens("song.mp3")) << "the provider's open, then the plug-in's";
  EXPECT_EQ(0, Stop());
}

// The server of a test that ends with an open hanging. A sanitized build's leak check at the end stops
// every thread, which a thread in an open that hangs cannot do until the open returns: that server ends
// without the check.
class BlockedOpenAtStopE2ETest : public BlockedOpenE2ETest {
protected:
  BlockedOpenAtStopE2ETest() {
    const char* theOptions = getenv("ASAN_OPTIONS");
    mExtraEnv.push_back(std::string("ASAN_OPTIONS=") + (theOptions != nullptr ? theOptions : "") + ":detect_leaks=0");
  }
};

// A stop while an open hangs ends as any stop does, in the usual time; the hanging open is left behind.
TEST_F(BlockedOpenAtStopE2ETest, StopsWithAnOpenHanging) {
  mDisk->Hold(Call::Open, "song.mp3");
  Request theSong(mPort, mPaths["mp3"]);
  ASSERT_TRUE(mDisk->WaitHeld(Call::Open, "song.mp3"));
  const auto theStart = Clock::now();
  EXPECT_EQ(0, Stop()) << ReadFile(mRoot / "err.txt");
  const auto theStop = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - theStart);
  EXPECT_LE(theStop.count(), 10000) << "ms to stop";
}

}  // namespace
