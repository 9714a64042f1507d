// The server program announces its UPnP device: started with a configuration like the one "./dms run"
// writes, it serves its device description on the web-server port it reports. Runs inside a private
// network namespace (the device opens multicast sockets).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::chrono::seconds kTimeOut(20);

std::string ReadFile(const fs::path& aPath) {
  std::ifstream theFile(aPath);
  std::stringstream theText;
  theText << theFile.rdbuf();
  return theText.str();
}

// One HTTP/1.0 GET on loopback; the whole answer (the server closes after it), or "" on failure.
std::string HTTPGet(unsigned short aPort, const std::string& aPath) {
  const int theSocket = socket(AF_INET, SOCK_STREAM, 0);
  if (theSocket < 0) return "";
  struct sockaddr_in theAddress = {};
  theAddress.sin_family = AF_INET;
  theAddress.sin_port = htons(aPort);
  theAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string theAnswer;
  if (connect(theSocket, reinterpret_cast<sockaddr*>(&theAddress), sizeof(theAddress)) == 0) {
    const std::string theRequest = "GET " + aPath + " HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: e2e\r\n\r\n";
    if (send(theSocket, theRequest.data(), theRequest.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(theRequest.size())) {
      const auto theEnd = Clock::now() + kTimeOut;
      char theBuffer[8192];
      while (Clock::now() < theEnd) {
        struct pollfd theWatch = {theSocket, POLLIN, 0};
        if (poll(&theWatch, 1, 200) <= 0) continue;
        const ssize_t theCount = recv(theSocket, theBuffer, sizeof(theBuffer), 0);
        if (theCount <= 0) break;
        theAnswer.append(theBuffer, static_cast<size_t>(theCount));
      }
    }
  }
  close(theSocket);
  return theAnswer;
}

// One HTTP/1.0 SOAP POST on loopback; the whole answer, or "" on failure.
std::string SOAPPost(unsigned short aPort, const std::string& aPath, const std::string& anAction,
                     const std::string& aBody) {
  const int theSocket = socket(AF_INET, SOCK_STREAM, 0);
  if (theSocket < 0) return "";
  struct sockaddr_in theAddress = {};
  theAddress.sin_family = AF_INET;
  theAddress.sin_port = htons(aPort);
  theAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string theAnswer;
  if (connect(theSocket, reinterpret_cast<sockaddr*>(&theAddress), sizeof(theAddress)) == 0) {
    const std::string theRequest = "POST " + aPath + " HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: e2e\r\n" +
                                   "Content-Type: text/xml; charset=\"utf-8\"\r\nSOAPACTION: \"" + anAction +
                                   "\"\r\nContent-Length: " + std::to_string(aBody.size()) + "\r\n\r\n" + aBody;
    if (send(theSocket, theRequest.data(), theRequest.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(theRequest.size())) {
      const auto theEnd = Clock::now() + kTimeOut;
      char theBuffer[8192];
      while (Clock::now() < theEnd) {
        struct pollfd theWatch = {theSocket, POLLIN, 0};
        if (poll(&theWatch, 1, 200) <= 0) continue;
        const ssize_t theCount = recv(theSocket, theBuffer, sizeof(theBuffer), 0);
        if (theCount <= 0) break;
        theAnswer.append(theBuffer, static_cast<size_t>(theCount));
      }
    }
  }
  close(theSocket);
  return theAnswer;
}

const char* const kContentDirectory = "urn:schemas-upnp-org:service:ContentDirectory:1";
const char* const kControlPath = "/yr/MediaServer_ContentDirectory/control";

std::string Browse(unsigned short aPort, const std::string& anObjectID) {
  const std::string theBody =
      std::string("<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                  "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:Browse xmlns:u=\"") +
      kContentDirectory + "\"><ObjectID>" + anObjectID +
      "</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag><Filter>*</Filter><StartingIndex>0</StartingIndex>"
      "<RequestedCount>0</RequestedCount><SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>";
  return SOAPPost(aPort, kControlPath, std::string(kContentDirectory) + "#Browse", theBody);
}

class HelmaroDeviceTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::random_device theRandom;
    mRoot = fs::temp_directory_path() / ("helmaro-device-" + std::to_string(theRandom()));
    fs::create_directories(mRoot / "config");
    fs::create_directories(mRoot / "data");
    fs::create_directories(mRoot / "plugins");
  }
  void TearDown() override {
    if (mPid > 0) {
      kill(mPid, SIGKILL);
      waitpid(mPid, nullptr, 0);
    }
    fs::remove_all(mRoot);
  }

  // The files "./dms run" writes, with the given web-server port. The server's saved settings (its
  // read-write copy of the ini) are removed, since they would win over the port written here.
  void WriteConfig(unsigned short aPort, const fs::path& aPlugins = fs::path(), const fs::path& aShared = fs::path()) {
    fs::remove_all(mRoot / "data");
    fs::create_directories(mRoot / "data");
    std::ofstream(mRoot / "ConfigPath.ini") << "[Paths]\nReadOnly=" << (mRoot / "config").string()
                                            << "\nReadWrite=" << (mRoot / "data").string() << "\n\n[MBus]\nBrand=e2e\n";
    std::ofstream(mRoot / "config" / "SorvaneServer.ini")
        << "[UPnP]\nFriendlyName=E2E Server\n\n[WebServer]\nPort=" << aPort
        << "\n\n[Special]\nSearch=1\nSortSpec=1\nUpload=0\n\n[Plugins]\nPath=" << (aPlugins.empty() ? mRoot / "plugins" : aPlugins).string() << "\n";
    if (!aShared.empty())
      std::ofstream(mRoot / "config" / "TamarelDataBase.ini") << "[Tamarel]\nDefaultFolders=" << aShared.string() << "\n";
  }

  void Start() {
    std::vector<std::string> theEnv = {"YR_CONFIG_PATH_FILE=" + (mRoot / "ConfigPath.ini").string(),
                                       "XDG_RUNTIME_DIR=" + mRoot.string(), "YR_LOG_LEVEL=3", "YR_LOG_FILE="};
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string theEntry(*e);
      if (theEntry.rfind("YR_", 0) != 0 && theEntry.rfind("XDG_RUNTIME_DIR=", 0) != 0) theEnv.push_back(theEntry);
    }
    std::vector<char*> theEnvp;
    for (std::string& theEntry : theEnv) theEnvp.push_back(&theEntry[0]);
    theEnvp.push_back(nullptr);
    std::string thePath = HELMARO_PATH;
    char* theArgv[] = {&thePath[0], nullptr};
    posix_spawn_file_actions_t theActions;
    posix_spawn_file_actions_init(&theActions);
    posix_spawn_file_actions_addopen(&theActions, 1, (mRoot / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&theActions, 2, (mRoot / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_EQ(0, posix_spawn(&mPid, theArgv[0], &theActions, nullptr, theArgv, theEnvp.data()));
    posix_spawn_file_actions_destroy(&theActions);
  }

  // The port the server reports in its log (bounded wait); 0 when it never did.
  unsigned short WaitForPort() {
    const std::regex thePattern("UPnP web server listening on port ([0-9]+)");
    const auto theEnd = Clock::now() + kTimeOut;
    while (Clock::now() < theEnd) {
      std::smatch theMatch;
      const std::string theLog = ReadFile(mRoot / "err.txt");
      if (std::regex_search(theLog, theMatch, thePattern)) return static_cast<unsigned short>(std::stoi(theMatch[1]));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
  }

  // Exit code after SIGTERM (bounded), -1 on time-out.
  int Stop() {
    kill(mPid, SIGTERM);
    const auto theEnd = Clock::now() + kTimeOut;
    while (Clock::now() < theEnd) {
      int theStatus = 0;
      if (waitpid(mPid, &theStatus, WNOHANG) == mPid) {
        mPid = -1;
        return WIFEXITED(theStatus) ? WEXITSTATUS(theStatus) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  fs::path mRoot;
  pid_t mPid = -1;
};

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
    const std::string theAnswer = HTTPGet(thePort, "/yr");
    EXPECT_EQ(0u, theAnswer.rfind("HTTP/1.0 200", 0)) << theAnswer;
    EXPECT_NE(std::string::npos, theAnswer.find("<deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>"))
        << theAnswer;
    EXPECT_NE(std::string::npos, theAnswer.find("<friendlyName>E2E Server</friendlyName>")) << theAnswer;
    EXPECT_NE(std::string::npos, theAnswer.find("urn:schemas-upnp-org:service:ContentDirectory:1")) << theAnswer;
    EXPECT_EQ(0, Stop());
  }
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

}  // namespace
