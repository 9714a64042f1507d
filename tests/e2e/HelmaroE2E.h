// What the end-to-end tests of the server program share: starting it with the test's own settings,
// bounded waits on its log and its exit, plain HTTP/1.0 requests on loopback, and the fixture that
// runs it as a UPnP device. Header only: the test that includes it defines HELMARO_PATH.
#pragma once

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

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace e2e {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kTimeOut(20);
constexpr const char* kContentDirectory = "urn:schemas-upnp-org:service:ContentDirectory:1";
constexpr const char* kControlPath = "/yr/MediaServer_ContentDirectory/control";

inline std::string ReadFile(const fs::path& aPath) {
  std::ifstream theFile(aPath);
  std::stringstream theText;
  theText << theFile.rdbuf();
  return theText.str();
}

// How many times aText occurs in aLog.
inline size_t Occurrences(const std::string& aLog, const std::string& aText) {
  size_t theCount = 0;
  for (size_t i = aLog.find(aText); i != std::string::npos; i = aLog.find(aText, i + aText.size())) ++theCount;
  return theCount;
}

// Polls aDone until it holds or aBound (kTimeOut) has passed; whether it held.
template <class Done>
bool WaitUntil(Done aDone, std::chrono::milliseconds aStep = std::chrono::milliseconds(10),
               std::chrono::seconds aBound = kTimeOut) {
  const auto theEnd = Clock::now() + aBound;
  while (Clock::now() < theEnd) {
    if (aDone()) return true;
    std::this_thread::sleep_for(aStep);
  }
  return false;
}

// anOwn first, then the test's own environment without any YR_ setting or XDG_RUNTIME_DIR: only the
// test's settings reach the server.
inline std::vector<std::string> ServerEnvironment(const std::vector<std::string>& anOwn) {
  std::vector<std::string> theEnv(anOwn);
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string theEntry(*e);
    if (theEntry.rfind("YR_", 0) != 0 && theEntry.rfind("XDG_RUNTIME_DIR=", 0) != 0) theEnv.push_back(theEntry);
  }
  return theEnv;
}

// The server program with its stdout and stderr in files; killed if still running when dropped.
// aWrapper (a program found on PATH, with its arguments) runs first and ends by executing the server
// with the same process id, as "unshare" or "env" do.
class HelmaroProcess {
public:
  HelmaroProcess(const std::vector<std::string>& anArgs, const std::vector<std::string>& anEnvironment,
                 const fs::path& anOut, const fs::path& anErr, const std::vector<std::string>& aWrapper = {})
      : mOut(anOut), mErr(anErr) {
    std::vector<std::string> theArgs(aWrapper);
    theArgs.push_back(HELMARO_PATH);
    theArgs.insert(theArgs.end(), anArgs.begin(), anArgs.end());
    std::vector<char*> theArgv;
    for (std::string& theArg : theArgs) theArgv.push_back(&theArg[0]);
    theArgv.push_back(nullptr);
    std::vector<std::string> theEnv(anEnvironment);
    std::vector<char*> theEnvp;
    for (std::string& theEntry : theEnv) theEnvp.push_back(&theEntry[0]);
    theEnvp.push_back(nullptr);

    posix_spawn_file_actions_t theActions;
    posix_spawn_file_actions_init(&theActions);
    posix_spawn_file_actions_addopen(&theActions, 1, mOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&theActions, 2, mErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    mSpawnResult = posix_spawnp(&mPid, theArgv[0], &theActions, nullptr, theArgv.data(), theEnvp.data());
    posix_spawn_file_actions_destroy(&theActions);
    if (mSpawnResult != 0) mPid = -1;
  }
  ~HelmaroProcess() {
    if (mPid > 0 && !mfEnded) {
      kill(mPid, SIGKILL);
      waitpid(mPid, nullptr, 0);
    }
  }
  HelmaroProcess(const HelmaroProcess&) = delete;
  HelmaroProcess& operator=(const HelmaroProcess&) = delete;

  // posix_spawn's result: 0 when the program was started.
  int SpawnResult() const { return mSpawnResult; }

  // The exit code as the shell sees it (0..255); -1 on time-out or death by a signal.
  int Wait() {
    if (mPid <= 0) return -1;
    int theCode = -1;
    const bool thefEnded = WaitUntil([&] {
      int theStatus = 0;
      if (waitpid(mPid, &theStatus, WNOHANG) != mPid) return false;
      theCode = WIFEXITED(theStatus) ? WEXITSTATUS(theStatus) : -1;
      return true;
    });
    if (!thefEnded) {
      ADD_FAILURE() << "Helmaro did not end in time";
      return -1;
    }
    mfEnded = true;
    return theCode;
  }

  // Waits until stderr holds aText (bounded).
  bool WaitForOutput(const std::string& aText) const {
    return WaitUntil([&] { return ReadFile(mErr).find(aText) != std::string::npos; });
  }

  void Signal(int aSignal) {
    if (mPid > 0 && !mfEnded) kill(mPid, aSignal);
  }
  pid_t Pid() const { return mPid; }
  std::string Out() const { return ReadFile(mOut); }
  std::string Err() const { return ReadFile(mErr); }

private:
  pid_t mPid = -1;
  int mSpawnResult = -1;
  bool mfEnded = false;
  fs::path mOut;
  fs::path mErr;
};

// The body of an HTTP answer ("" when it has none).
inline std::string Body(const std::string& anAnswer) {
  const size_t theEnd = anAnswer.find("\r\n\r\n");
  return theEnd == std::string::npos ? std::string() : anAnswer.substr(theEnd + 4);
}

// Text for an XML element or attribute value, and back.
inline std::string EscapeXML(const std::string& aText) {
  std::string theResult;
  for (char c : aText) {
    switch (c) {
      case '"': theResult += "&quot;"; break;
      case '&': theResult += "&amp;"; break;
      case '<': theResult += "&lt;"; break;
      case '>': theResult += "&gt;"; break;
      default: theResult += c;
    }
  }
  return theResult;
}

inline std::string UnescapeXML(std::string aText) {
  for (const auto& theEntity : std::vector<std::pair<std::string, std::string>>{
           {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}}) {
    for (size_t i = aText.find(theEntity.first); i != std::string::npos; i = aText.find(theEntity.first, i + 1))
      aText.replace(i, theEntity.first.size(), theEntity.second);
  }
  return aText;
}

// One raw request to an IPv4 address (loopback unless given), sent from the local address aSource when
// given; the whole answer (the server closes after it), or only its head with afHeadOnly (for answers on
// a connection the server keeps); "" when an address is not one, the source cannot be bound or the
// exchange fails.
inline std::string Exchange(unsigned short aPort, const std::string& aRequest, const char* aHost = "127.0.0.1",
                            const char* aSource = nullptr, bool afHeadOnly = false) {
  struct sockaddr_in theAddress = {};
  theAddress.sin_family = AF_INET;
  theAddress.sin_port = htons(aPort);
  if (inet_pton(AF_INET, aHost, &theAddress.sin_addr) != 1) return "";
  struct sockaddr_in theSource = {};
  theSource.sin_family = AF_INET;
  if (aSource != nullptr && inet_pton(AF_INET, aSource, &theSource.sin_addr) != 1) return "";
  const int theSocket = socket(AF_INET, SOCK_STREAM, 0);
  if (theSocket < 0) return "";
  std::string theAnswer;
  if ((aSource == nullptr || bind(theSocket, reinterpret_cast<sockaddr*>(&theSource), sizeof(theSource)) == 0) &&
      connect(theSocket, reinterpret_cast<sockaddr*>(&theAddress), sizeof(theAddress)) == 0 &&
      send(theSocket, aRequest.data(), aRequest.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(aRequest.size())) {
    const auto theEnd = Clock::now() + kTimeOut;
    std::vector<char> theBuffer(65536);
    while (Clock::now() < theEnd) {
      struct pollfd theWatch = {theSocket, POLLIN, 0};
      if (poll(&theWatch, 1, 200) <= 0) continue;
      const ssize_t theCount = recv(theSocket, theBuffer.data(), theBuffer.size(), 0);
      if (theCount <= 0) break;
      theAnswer.append(theBuffer.data(), static_cast<size_t>(theCount));
      if (afHeadOnly && theAnswer.find("\r\n\r\n") != std::string::npos) break;
    }
  }
  close(theSocket);
  return theAnswer;
}

// One HTTP/1.0 GET on loopback; the whole answer, or "" on failure.
inline std::string HTTPGet(unsigned short aPort, const std::string& aPath) {
  return Exchange(aPort, "GET " + aPath + " HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: e2e\r\n\r\n");
}

// The text of a SOAP POST to aHost in HTTP version aVersion ("1.0": the server closes after the answer;
// "1.1": the connection stays).
inline std::string SOAPRequest(const std::string& aPath, const std::string& anAction, const std::string& aBody,
                               const char* aHost = "127.0.0.1", const char* aVersion = "1.0") {
  return "POST " + aPath + " HTTP/" + aVersion + "\r\nHost: " + aHost + "\r\nUser-Agent: e2e\r\n" +
         "Content-Type: text/xml; charset=\"utf-8\"\r\nSOAPACTION: \"" + anAction +
         "\"\r\nContent-Length: " + std::to_string(aBody.size()) + "\r\n\r\n" + aBody;
}

// One HTTP/1.0 SOAP POST (on loopback unless given); the whole answer, or "" on failure.
inline std::string SOAPPost(unsigned short aPort, const std::string& aPath, const std::string& anAction,
                            const std::string& aBody, const char* aHost = "127.0.0.1") {
  return Exchange(aPort, SOAPRequest(aPath, anAction, aBody, aHost), aHost);
}

// The SOAP envelope of a ContentDirectory Browse of all the children of anObjectID.
inline std::string BrowseEnvelope(const std::string& anObjectID) {
  return std::string("<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                     "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:Browse xmlns:u=\"") +
         kContentDirectory + "\"><ObjectID>" + anObjectID +
         "</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag><Filter>*</Filter><StartingIndex>0</StartingIndex>"
         "<RequestedCount>0</RequestedCount><SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>";
}

// The children of anObjectID, all of them, through a ContentDirectory Browse (of the server at aHost).
inline std::string Browse(unsigned short aPort, const std::string& anObjectID, const char* aHost = "127.0.0.1") {
  return SOAPPost(aPort, kControlPath, std::string(kContentDirectory) + "#Browse", BrowseEnvelope(anObjectID), aHost);
}

// A ContentDirectory action with its arguments (XML text, written as given) of the server at aHost.
inline std::string ContentDirectoryAction(unsigned short aPort, const std::string& anAction,
                                          const std::string& anArguments, const char* aHost = "127.0.0.1") {
  const std::string theBody =
      std::string("<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                  "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:") +
      anAction + " xmlns:u=\"" + kContentDirectory + "\">" + anArguments + "</u:" + anAction +
      "></s:Body></s:Envelope>";
  return SOAPPost(aPort, kControlPath, std::string(kContentDirectory) + "#" + anAction, theBody, aHost);
}

// A program with its standard output (and error) in a file; its exit code, -1 when it could not run or
// did not end within the bound (aBound, kTimeOut unless given).
inline int RunProgram(const std::vector<std::string>& anArgs, const fs::path& anOutput,
                      std::chrono::seconds aBound = kTimeOut) {
  std::vector<std::string> theArgs(anArgs);
  std::vector<char*> theArgv;
  for (std::string& theArg : theArgs) theArgv.push_back(&theArg[0]);
  theArgv.push_back(nullptr);
  posix_spawn_file_actions_t theActions;
  posix_spawn_file_actions_init(&theActions);
  posix_spawn_file_actions_addopen(&theActions, 1, anOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&theActions, 1, 2);
  pid_t thePid = -1;
  const int theSpawn = posix_spawnp(&thePid, theArgv[0], &theActions, nullptr, theArgv.data(), environ);
  posix_spawn_file_actions_destroy(&theActions);
  if (theSpawn != 0) return -1;
  int theCode = -1;
  const bool thefEnded = WaitUntil([&] {
    int theStatus = 0;
    if (waitpid(thePid, &theStatus, WNOHANG) != thePid) return false;
    theCode = WIFEXITED(theStatus) ? WEXITSTATUS(theStatus) : -1;
    return true;
  }, std::chrono::milliseconds(10), aBound);
  if (!thefEnded) {
    kill(thePid, SIGKILL);
    waitpid(thePid, nullptr, 0);
  }
  return theCode;
}

// An IPv4 address in network order from its dotted text (0 when it is not one).
inline uint32_t IPv4(const char* aText) {
  struct in_addr theAddress = {};
  return inet_pton(AF_INET, aText, &theAddress) == 1 ? theAddress.s_addr : 0;
}

// The GENA NOTIFY requests that reach a callback address (loopback unless given), in arrival order
// (SEQ and body).
class NotifyListener {
public:
  struct Notify {
    unsigned mSeq;
    std::string mBody;
    Clock::time_point mTime;  // when it arrived
  };
  explicit NotifyListener(const char* anAddress = "127.0.0.1") {
    mSocket = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in theAddress = {};
    theAddress.sin_family = AF_INET;
    theAddress.sin_addr.s_addr = IPv4(anAddress);
    socklen_t theLength = sizeof(theAddress);
    if (mSocket < 0 || bind(mSocket, reinterpret_cast<sockaddr*>(&theAddress), sizeof(theAddress)) != 0 ||
        listen(mSocket, 8) != 0 || getsockname(mSocket, reinterpret_cast<sockaddr*>(&theAddress), &theLength) != 0)
      return;
    mPort = ntohs(theAddress.sin_port);
    mThread = std::thread([this] { Run(); });
  }
  ~NotifyListener() {
    mfStop = true;
    if (mThread.joinable()) mThread.join();
    if (mSocket >= 0) close(mSocket);
  }
  unsigned short Port() const { return mPort; }
  std::vector<Notify> Notifies() {
    std::lock_guard<std::mutex> theLock(mLock);
    return mNotifies;
  }
  // Connections accepted, whatever they carried.
  int Connections() const { return mConnections; }

private:
  void Run() {
    while (!mfStop) {
      struct pollfd theWatch = {mSocket, POLLIN, 0};
      if (poll(&theWatch, 1, 100) <= 0) continue;
      const int theClient = accept(mSocket, nullptr, nullptr);
      if (theClient < 0) continue;
      ++mConnections;
      std::string theRequest;
      size_t theWanted = std::string::npos;
      std::vector<char> theBuffer(65536);
      for (const auto theEnd = Clock::now() + std::chrono::seconds(5); Clock::now() < theEnd && !mfStop;) {
        struct pollfd theRead = {theClient, POLLIN, 0};
        if (poll(&theRead, 1, 100) <= 0) continue;
        const ssize_t theCount = recv(theClient, theBuffer.data(), theBuffer.size(), 0);
        if (theCount <= 0) break;
        theRequest.append(theBuffer.data(), static_cast<size_t>(theCount));
        const size_t theHeadEnd = theRequest.find("\r\n\r\n");
        if (theHeadEnd != std::string::npos && theWanted == std::string::npos) {
          std::smatch theMatch;
          const std::string theHead = theRequest.substr(0, theHeadEnd);
          theWanted = theHeadEnd + 4 +
                      (std::regex_search(theHead, theMatch, std::regex("Content-Length: *([0-9]+)", std::regex::icase))
                           ? std::stoul(theMatch[1]) : 0);
        }
        if (theWanted != std::string::npos && theRequest.size() >= theWanted) break;
      }
      const char theReply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      send(theClient, theReply, sizeof(theReply) - 1, MSG_NOSIGNAL);
      close(theClient);
      std::smatch theSeq;
      const unsigned theNumber =
          std::regex_search(theRequest, theSeq, std::regex("SEQ: *([0-9]+)", std::regex::icase)) ? std::stoul(theSeq[1]) : 0;
      const size_t theBody = theRequest.find("\r\n\r\n");
      std::lock_guard<std::mutex> theLock(mLock);
      mNotifies.push_back(
          {theNumber, theBody == std::string::npos ? std::string() : theRequest.substr(theBody + 4), Clock::now()});
    }
  }

  int mSocket = -1;
  unsigned short mPort = 0;
  std::atomic<bool> mfStop{false};
  std::atomic<int> mConnections{0};
  std::thread mThread;
  std::mutex mLock;
  std::vector<Notify> mNotifies;
};

// The head of the answer to a raw request to aHost (loopback unless given), sent from the local
// address aSource when given, read until its blank line (the connection may stay open).
inline std::string RequestHead(unsigned short aPort, const std::string& aRequest, const char* aHost = "127.0.0.1",
                               const char* aSource = nullptr) {
  return Exchange(aPort, aRequest, aHost, aSource, true);
}

// The server run as a UPnP device in a temporary root, with the configuration "./dms run" writes.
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
    mServer.reset();
    fs::remove_all(mRoot);
  }

  // The files "./dms run" writes, with the given web-server port. The server's saved settings (its
  // read-write copy of the ini) are removed, since they would win over the port written here.
  void WriteConfig(unsigned short aPort, const fs::path& aPlugins = fs::path(), const fs::path& aShared = fs::path()) {
    fs::remove_all(mRoot / "data");
    fs::create_directories(mRoot / "data");
    if (!mSavedIni.empty()) std::ofstream(mRoot / "data" / "SorvaneServer.ini") << mSavedIni;
    std::ofstream(mRoot / "ConfigPath.ini") << "[Paths]\nReadOnly=" << (mRoot / "config").string()
                                            << "\nReadWrite=" << (mRoot / "data").string() << "\n\n[MBus]\nBrand=e2e\n";
    std::ofstream(mRoot / "config" / "SorvaneServer.ini")
        << "[UPnP]\nFriendlyName=E2E Server\n\n[WebServer]\nPort=" << aPort
        << "\n\n[Special]\nSearch=1\nSortSpec=1\nUpload=" << (mfUpload ? 1 : 0)
        << "\nUpdateObject=" << (mfUpdateObject ? 1 : 0) << "\n\n[Plugins]\nPath=" << (aPlugins.empty() ? mRoot / "plugins" : aPlugins).string() << "\n"
        << mServerIniExtra;
    if (!aShared.empty())
      std::ofstream(mRoot / "config" / "TamarelDataBase.ini")
          << "[Tamarel]\nDefaultFolders=" << aShared.string() << "\n\n[Content]\nPlaylistFormat=" << mPlaylistFormat
          << "\n";
#ifdef DMS_DEFAULT_THUMBNAILS_DIR
    // The default thumbnail pictures the build drew, where the server looks for them.
    const fs::path theThumbnails = mRoot / "config" / "Resources" / "Thumbnails";
    fs::create_directories(theThumbnails);
    std::error_code theError;  // not drawn yet (a build of the server alone): the server goes without
    for (const fs::directory_entry& theEntry : fs::directory_iterator(DMS_DEFAULT_THUMBNAILS_DIR, theError))
      if (theEntry.path().extension() == ".jpg")
        fs::copy_file(theEntry.path(), theThumbnails / theEntry.path().filename(), fs::copy_options::overwrite_existing);
#endif
  }

  void Start() {
    std::vector<std::string> theOwn = {"YR_CONFIG_PATH_FILE=" + (mRoot / "ConfigPath.ini").string(),
                                       "XDG_RUNTIME_DIR=" + mRoot.string(), "YR_LOG_LEVEL=3", "YR_LOG_FILE="};
    theOwn.insert(theOwn.end(), mExtraEnv.begin(), mExtraEnv.end());
    mServer = std::make_unique<HelmaroProcess>(mServerArgs, ServerEnvironment(theOwn),
                                               mRoot / "out.txt", mRoot / "err.txt");
    ASSERT_EQ(0, mServer->SpawnResult());
  }

  // The port the server reports in its log (bounded wait); 0 when it never did.
  unsigned short WaitForPort() {
    const std::regex thePattern("UPnP web server listening on port ([0-9]+)");
    unsigned short thePort = 0;
    WaitUntil([&] {
      std::smatch theMatch;
      const std::string theLog = ReadFile(mRoot / "err.txt");
      if (!std::regex_search(theLog, theMatch, thePattern)) return false;
      thePort = static_cast<unsigned short>(std::stoi(theMatch[1]));
      return true;
    });
    return thePort;
  }

  // Exit code after SIGTERM (bounded), -1 on time-out.
  int Stop() {
    if (!mServer) return -1;
    mServer->Signal(SIGTERM);
    return mServer->Wait();
  }

  fs::path mRoot;
  std::unique_ptr<HelmaroProcess> mServer;
  std::vector<std::string> mExtraEnv;  // "NAME=value" entries for the server's environment
  std::vector<std::string> mServerArgs;  // the server's command line
  std::string mPlaylistFormat = "m3u";  // the playlist renderings containers publish
  bool mfUpload = false;                // the "Upload" special option (CreateObject and uploads)
  bool mfUpdateObject = false;          // the "UpdateObject" special option (side-file edits)
  std::string mServerIniExtra;          // further sections of the server's ini file
  std::string mSavedIni;                // the server's saved settings (its read-write ini), when not empty
};

}  // namespace e2e
