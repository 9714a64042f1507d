// What one DIDL-Lite object of a Browse answer costs the server, measured inside its own process.
//
// Runs the server program in this process on a library (made by tests/tools/mklib) with its own settings and bus
// brand, waits until the scan is through, then asks for the first 100 music tracks with filter "*"
// over loopback, again and again, and reads the processor time of the query thread: the plug-in's
// query, the item's metadata and resources, the DIDL-Lite converter and the bytes written to the
// socket. Prints the time per object (and the wall time of a page as this client sees it).
//
// Sends multicast like the program: run it inside tests/tools/netns-run. The program logs to stderr.
// Usage: BrowseCPUBench BUILD_DIR LIBRARY_DIR [pages]   (default 400 pages of 100)
// BROWSE_CPU_OBJECT and BROWSE_CPU_START (environment) page another container from another index, to see
// what other kinds of object cost (say tmr/C/BI2 from 551 for the videos of All Media).
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "yrApplication.h"
#include "yrDMSMain.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char kMusic[] = "tmr/C/BI4";
const char kAllMedia[] = "tmr/C/BI2";

// A free port on loopback, for the server's web server.
unsigned short FreePort() {
  const int theSocket = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in theAddress = {};
  theAddress.sin_family = AF_INET;
  theAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(theSocket, reinterpret_cast<sockaddr*>(&theAddress), sizeof(theAddress));
  socklen_t theLength = sizeof(theAddress);
  getsockname(theSocket, reinterpret_cast<sockaddr*>(&theAddress), &theLength);
  close(theSocket);
  return ntohs(theAddress.sin_port);
}

// One kept-alive connection; Browse answers read whole (chunked or with a length).
class Client {
public:
  explicit Client(unsigned short aPort) : mPort(aPort) {}
  ~Client() { Close(); }

  std::string Browse(const char* anObjectID, unsigned aStart, unsigned aCount) {
    const std::string theBody =
        std::string("<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                    "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:Browse "
                    "xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\"><ObjectID>") +
        anObjectID + "</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag><Filter>*</Filter><StartingIndex>" +
        std::to_string(aStart) + "</StartingIndex><RequestedCount>" + std::to_string(aCount) +
        "</RequestedCount><SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>";
    const std::string theRequest =
        "POST /yr/MediaServer_ContentDirectory/control HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Content-Type: text/xml; charset=\"utf-8\"\r\n"
        "SOAPACTION: \"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"\r\nUser-Agent: browse-cpu-bench\r\n"
        "Content-Length: " + std::to_string(theBody.size()) + "\r\n\r\n" + theBody;
    for (int theAttempt = 0; theAttempt < 2; ++theAttempt) {
      if (mSocket < 0 && !Connect()) continue;
      if (send(mSocket, theRequest.data(), theRequest.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(theRequest.size())) {
        std::string theAnswer;
        if (Read(theAnswer)) return theAnswer;
      }
      Close();
    }
    return std::string();
  }

private:
  bool Connect() {
    mSocket = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in theAddress = {};
    theAddress.sin_family = AF_INET;
    theAddress.sin_port = htons(mPort);
    theAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int theOne = 1;
    setsockopt(mSocket, IPPROTO_TCP, TCP_NODELAY, &theOne, sizeof(theOne));
    struct timeval theTimeOut = {10, 0};
    setsockopt(mSocket, SOL_SOCKET, SO_RCVTIMEO, &theTimeOut, sizeof(theTimeOut));
    if (connect(mSocket, reinterpret_cast<sockaddr*>(&theAddress), sizeof(theAddress)) == 0) return true;
    Close();
    return false;
  }
  void Close() {
    if (mSocket >= 0) close(mSocket);
    mSocket = -1;
    mPending.clear();
  }
  bool More() {
    char theBuffer[65536];
    const ssize_t theCount = recv(mSocket, theBuffer, sizeof(theBuffer), 0);
    if (theCount <= 0) return false;
    mPending.append(theBuffer, static_cast<size_t>(theCount));
    return true;
  }
  // The body of one answer; the connection is closed when the server said so.
  bool Read(std::string& aBody) {
    size_t theEnd;
    while ((theEnd = mPending.find("\r\n\r\n")) == std::string::npos)
      if (!More()) return false;
    std::string theHead = mPending.substr(0, theEnd);
    mPending.erase(0, theEnd + 4);
    std::transform(theHead.begin(), theHead.end(), theHead.begin(), [](char c) { return static_cast<char>(tolower(c)); });
    const bool thefClose = theHead.find("connection: close") != std::string::npos;
    const size_t theLength = theHead.find("content-length:");
    if (theLength != std::string::npos) {
      const size_t theSize = strtoul(theHead.c_str() + theLength + 15, nullptr, 10);
      while (mPending.size() < theSize)
        if (!More()) return false;
      aBody = mPending.substr(0, theSize);
      mPending.erase(0, theSize);
    } else if (theHead.find("chunked") != std::string::npos) {
      for (;;) {
        size_t theLine;
        while ((theLine = mPending.find("\r\n")) == std::string::npos)
          if (!More()) return false;
        const size_t theSize = strtoul(mPending.c_str(), nullptr, 16);
        while (mPending.size() < theLine + 2 + theSize + 2)
          if (!More()) return false;
        aBody.append(mPending, theLine + 2, theSize);
        mPending.erase(0, theLine + 2 + theSize + 2);
        if (theSize == 0) break;
      }
    } else {
      while (More()) {
      }
      aBody.swap(mPending);
      Close();
      return true;
    }
    if (thefClose) Close();
    return true;
  }

  unsigned short mPort;
  int mSocket = -1;
  std::string mPending;
};

long Number(const std::string& anAnswer, const std::string& aTag) {
  const size_t theAt = anAnswer.find("<" + aTag + ">");
  return theAt == std::string::npos ? -1 : strtol(anAnswer.c_str() + theAt + aTag.size() + 2, nullptr, 10);
}

// Processor time (ns) of this process's thread of that name; -1 when there is none.
long long ThreadCPU(const char* aName) {
  DIR* theTasks = opendir("/proc/self/task");
  long long theTime = -1;
  while (struct dirent* theEntry = theTasks != nullptr ? readdir(theTasks) : nullptr) {
    if (theEntry->d_name[0] == '.') continue;
    const std::string theTask = std::string("/proc/self/task/") + theEntry->d_name;
    std::string theName;
    std::getline(std::ifstream(theTask + "/comm"), theName);
    if (theName != aName) continue;
    std::ifstream(theTask + "/schedstat") >> theTime;
    break;
  }
  if (theTasks != nullptr) closedir(theTasks);
  return theTime;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s BUILD_DIR LIBRARY_DIR [pages]\n", argv[0]);
    return 2;
  }
  const fs::path theBuild = fs::absolute(argv[1]);
  const fs::path theLibrary = fs::absolute(argv[2]);
  const int thePages = argc > 3 ? std::max(1, atoi(argv[3])) : 400;
  char theTemplate[] = "/tmp/browse-cpu-bench-XXXXXX";
  const fs::path theRoot = mkdtemp(theTemplate);
  fs::create_directories(theRoot / "config");
  fs::create_directories(theRoot / "data");
  const unsigned short thePort = FreePort();
  std::ofstream(theRoot / "ConfigPath.ini") << "[Paths]\nReadOnly=" << (theRoot / "config").string()
                                            << "\nReadWrite=" << (theRoot / "data").string()
                                            << "\n\n[MBus]\nBrand=browse-cpu-bench-" << getpid() << "\n";
  std::ofstream(theRoot / "config" / "SorvaneServer.ini")
      << "[UPnP]\nFriendlyName=Browse CPU Bench\n\n[WebServer]\nPort=" << thePort
      << "\n\n[Special]\nSearch=1\nSortSpec=1\n\n[Plugins]\nPath=" << (theBuild / "lib" / "plugins").string() << "\n";
  std::ofstream(theRoot / "config" / "TamarelDataBase.ini") << "[Tamarel]\nDefaultFolders=" << theLibrary.string() << "\n";
  std::error_code theError;
  fs::copy(theBuild / "share" / "Resources" / "Thumbnails", theRoot / "config" / "Resources" / "Thumbnails",
           fs::copy_options::recursive, theError);
  setenv("YR_CONFIG_PATH_FILE", (theRoot / "ConfigPath.ini").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", theRoot.c_str(), 1);
  setenv("YR_LOG_LEVEL", "3", 1);
  setenv("YR_LOG_FILE", "", 1);

  int theResult = 0;
  std::thread theServer([&theResult] {
    char theName[] = "Helmaro";
    char* theArguments[] = {theName, nullptr};
    theResult = yrApplication_main(1, theArguments);
  });

  Client theClient(thePort);
  // Through the scan: the count of "All Media" stays the same for 3 s.
  long theLast = -1;
  auto theStable = Clock::now();
  const auto theDeadline = Clock::now() + std::chrono::minutes(15);
  while (Clock::now() < theDeadline) {
    const long theTotal = Number(theClient.Browse(kAllMedia, 0, 1), "TotalMatches");
    if (theTotal != theLast) {
      theLast = theTotal;
      theStable = Clock::now();
    } else if (theTotal > 0 && Clock::now() - theStable >= std::chrono::seconds(3)) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const char* const theObject = getenv("BROWSE_CPU_OBJECT") != nullptr ? getenv("BROWSE_CPU_OBJECT") : kMusic;
  const unsigned theFrom = getenv("BROWSE_CPU_START") != nullptr ? static_cast<unsigned>(atoi(getenv("BROWSE_CPU_START"))) : 0;
  const long theTracks = Number(theClient.Browse(theObject, 0, 1), "TotalMatches") - theFrom;
  int theCode = 0;
  if (theTracks < 100) {
    fprintf(stderr, "%s has %ld objects from %u, 100 are needed\n", theObject, theTracks, theFrom);
    theCode = 1;
  } else {
    size_t theBytes = 0;
    for (int i = 0; i < 20; ++i) theBytes = theClient.Browse(theObject, theFrom, 100).size();
    const long long theBefore = ThreadCPU("ContentDirector");
    const auto theStart = Clock::now();
    long theObjects = 0;
    for (int i = 0; i < thePages; ++i) theObjects += Number(theClient.Browse(theObject, theFrom, 100), "NumberReturned");
    const double theWall = std::chrono::duration<double, std::micro>(Clock::now() - theStart).count();
    const long long theAfter = ThreadCPU("ContentDirector");
    if (theBefore < 0 || theAfter < 0 || theObjects == 0) {
      fprintf(stderr, "no query thread or no objects\n");
      theCode = 1;
    } else {
      printf("library %s: %ld children in All Media, %ld music tracks\n", theLibrary.c_str(), theLast, theTracks);
      printf("a page of 100 %s from %u, filter \"*\" (%zu bytes): query thread %.2f us per object; "
             "%.3f ms a page wall (%d pages)\n",
             theObject == kMusic ? "music tracks" : theObject, theFrom, theBytes, (theAfter - theBefore) / 1000.0 / theObjects, theWall / 1000.0 / thePages, thePages);
    }
  }
  yrApplication_Callback(0, nullptr);
  theServer.join();
  fs::remove_all(theRoot, theError);
  return theCode != 0 ? theCode : theResult;
}
