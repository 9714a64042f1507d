// A media GET end to end: the server program with the content plug-in shares a fixture folder, a
// Browse gives the res URLs, and these answer GET, HEAD, byte ranges and time seeks over HTTP; the
// redirect agent answers 302 for a test plug-in; players (ffprobe, ffmpeg, VLC) read the URLs when they
// are installed. Runs inside a private network namespace.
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

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "DIDLE2E.h"
#include "HelmaroE2E.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using e2e::Browse;
using e2e::BrowseObjects;
using e2e::Clock;
using e2e::DIDLObject;
using e2e::Element;
using e2e::Exchange;
using e2e::HelmaroDeviceTest;
using e2e::kTimeOut;
using e2e::MimeTypeOf;
using e2e::ObjectsOf;
using e2e::ReadFile;
using e2e::ReadXML;
using e2e::Resource;

struct Answer {
  std::string mStatus;  // "HTTP/1.x 206 ..." line
  std::string mHead;
  std::string mBody;
  std::string Field(const std::string& aName) const {
    const std::regex thePattern("\r\n" + aName + ": ([^\r]*)\r\n", std::regex::icase);
    std::smatch theMatch;
    return std::regex_search(mHead, theMatch, thePattern) ? std::string(theMatch[1]) : std::string("<none>");
  }
};

// A connected TCP socket to the server on loopback, for a test that drives the connection itself; -1 when
// it could not connect.
int ConnectLoopback(unsigned short aPort) {
  struct sockaddr_in theAddress = {};
  theAddress.sin_family = AF_INET;
  theAddress.sin_port = htons(aPort);
  theAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int theSocket = socket(AF_INET, SOCK_STREAM, 0);
  if (theSocket >= 0 && connect(theSocket, reinterpret_cast<sockaddr*>(&theAddress), sizeof(theAddress)) != 0) {
    close(theSocket);
    return -1;
  }
  return theSocket;
}

Answer Request(unsigned short aPort, const std::string& aMethod, const std::string& aPath, const std::string& aFields = "",
               const std::string& aHost = "127.0.0.1") {
  const std::string theText = Exchange(
      aPort, aMethod + " " + aPath + " HTTP/1.0\r\nHost: " + aHost + "\r\nUser-Agent: e2e\r\n" + aFields + "\r\n",
      aHost.c_str());
  Answer theAnswer;
  const size_t theEnd = theText.find("\r\n\r\n");
  if (theEnd == std::string::npos) return theAnswer;
  theAnswer.mHead = theText.substr(0, theEnd + 2);
  theAnswer.mStatus = theAnswer.mHead.substr(0, theAnswer.mHead.find("\r\n"));
  theAnswer.mBody = theText.substr(theEnd + 4);
  return theAnswer;
}

// A request as a client makes it from a published URL ("http://<IPv4 address>:<port>/path").
Answer Fetch(const std::string& aMethod, const std::string& anURL, const std::string& aFields = "") {
  std::smatch theMatch;
  if (!std::regex_match(anURL, theMatch, std::regex("http://([0-9.]+):([0-9]+)(/.*)"))) {
    ADD_FAILURE() << "not a server URL: " << anURL;
    return Answer();
  }
  return Request(static_cast<unsigned short>(std::stoi(theMatch[2])), aMethod, theMatch[3], aFields, theMatch[1]);
}

// "http://host:port" of an URL.
std::string OriginOf(const std::string& anURL) { return anURL.substr(0, anURL.find('/', 7)); }

// Runs a command with a time limit; its exit code, or -1.
int RunProgram(const std::vector<std::string>& anArgs, const fs::path& anOutput) {
  std::vector<std::string> theArgs(anArgs);
  std::vector<char*> theArgv;
  for (std::string& theArg : theArgs) theArgv.push_back(&theArg[0]);
  theArgv.push_back(nullptr);
  posix_spawn_file_actions_t theActions;
  posix_spawn_file_actions_init(&theActions);
  posix_spawn_file_actions_addopen(&theActions, 1, anOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&theActions, 2, anOutput.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  pid_t thePid = -1;
  const int theSpawn = posix_spawnp(&thePid, theArgv[0], &theActions, nullptr, theArgv.data(), environ);
  posix_spawn_file_actions_destroy(&theActions);
  if (theSpawn != 0) return -1;
  const auto theEnd = Clock::now() + kTimeOut;
  while (Clock::now() < theEnd) {
    int theStatus = 0;
    if (waitpid(thePid, &theStatus, WNOHANG) == thePid) return WIFEXITED(theStatus) ? WEXITSTATUS(theStatus) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(thePid, SIGKILL);
  waitpid(thePid, nullptr, 0);
  return -1;
}

bool HaveProgram(const char* aName) {
  for (const char* theDir : {"/usr/bin/", "/usr/local/bin/", "/bin/"})
    if (access((std::string(theDir) + aName).c_str(), X_OK) == 0) return true;
  return false;
}

// Runs VLC headless on an URL until it ends; its exit code. VLC refuses to run as root, so it runs as
// "nobody" then, with a home folder of its own.
int RunVLC(const std::string& anURL, const fs::path& aHome, const fs::path& anOutput) {
  fs::create_directories(aHome);
  fs::permissions(aHome, fs::perms::all);
  std::vector<std::string> theArgs;
  if (geteuid() == 0) theArgs = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  for (const char* theArg : {"env", "DISPLAY=", "DBUS_SESSION_BUS_ADDRESS="}) theArgs.push_back(theArg);
  theArgs.push_back("HOME=" + aHome.string());
  for (const char* theArg : {"cvlc", "-vv", "--play-and-exit", "--no-loop", "--no-repeat", "--aout", "dummy", "--vout", "dummy"})
    theArgs.push_back(theArg);
  theArgs.push_back(anURL);
  return RunProgram(theArgs, anOutput);
}

class MediaGetE2ETest : public HelmaroDeviceTest {
protected:
  // Starts the server over copies of the given files (and of companion files under names of their own,
  // which are no items) and waits until "All Media" lists them all; the res URLs and their protocolInfo
  // by file extension.
  std::map<std::string, Resource> StartAndBrowse(const std::vector<fs::path>& aFiles,
                                                 const fs::path& aPlugins = DMS_PLUGIN_DIR,
                                                 const std::vector<std::pair<std::string, fs::path>>& aCompanions = {}) {
    mShared = mRoot / "media";
    fs::create_directories(mShared / "Album");
    for (const fs::path& theFile : aFiles) fs::copy_file(theFile, mShared / "Album" / theFile.filename());
    for (const auto& theCompanion : aCompanions) fs::copy_file(theCompanion.second, mShared / "Album" / theCompanion.first);
    WriteConfig(0, aPlugins, mShared);
    Start();
    mPort = WaitForPort();
    std::map<std::string, Resource> theResources;
    if (mPort == 0) return theResources;
    const std::regex theRes("&lt;res ((?:(?!&gt;).)*)&gt;(http://[^&<]+/tmr/I/[^&<]+\\.([a-z0-9]+))&lt;/res&gt;");
    const std::regex theProtocolInfo("protocolInfo=&quot;([^&]*)&quot;");
    const auto theEnd = Clock::now() + kTimeOut;
    for (size_t theCount = 0, theRound = 0; theCount < aFiles.size() && Clock::now() < theEnd; ++theRound) {
      if (theRound != 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const std::string theItems = Browse(mPort, "tmr/C/BI2");
      theResources.clear();
      theCount = 0;
      for (std::sregex_iterator it(theItems.begin(), theItems.end(), theRes), theLast; it != theLast; ++it, ++theCount) {
        const std::string theAttributes = (*it)[1];
        std::smatch theMatch;
        theResources[(*it)[3]] = Resource{(*it)[2],
                                          std::regex_search(theAttributes, theMatch, theProtocolInfo)
                                              ? std::string(theMatch[1]) : std::string(),
                                          std::string()};
      }
    }
    return theResources;
  }
  static std::vector<fs::path> Fixtures() {
    std::vector<fs::path> theFiles;
    for (const char* theName : {"song.mp3", "track.flac", "clip.mp4", "cover.jpg"})
      theFiles.push_back(fs::path(DMS_MEDIA_FIXTURES) / theName);
    return theFiles;
  }
  static std::string PathOf(const std::string& anURL) { return anURL.substr(anURL.find('/', 7)); }
  // Starts the server with the test plug-in A beside the usual plug-ins, set up by its environment
  // settings ("DMS_TEST_PLUGIN_A_...=..."), over copies of the given files.
  std::map<std::string, Resource> StartWithTestPlugin(const std::vector<std::string>& aSettings,
                                                      const std::vector<fs::path>& aFiles = {}) {
    const fs::path thePlugins = mRoot / "test-plugins";
    fs::create_directories(thePlugins);
    for (const fs::directory_entry& theEntry : fs::directory_iterator(DMS_PLUGIN_DIR))
      fs::create_symlink(theEntry.path(), thePlugins / theEntry.path().filename());
    fs::create_symlink(CDS_TEST_PLUGIN_A, thePlugins / fs::path(CDS_TEST_PLUGIN_A).filename());
    mExtraEnv.insert(mExtraEnv.end(), aSettings.begin(), aSettings.end());
    return StartAndBrowse(aFiles, thePlugins);
  }
  // The test plug-in's streamer provider "stA"; its end points journal to aJournal.
  void StartWithStreamers(const fs::path& aJournal) {
    StartWithTestPlugin({"DMS_TEST_PLUGIN_A_STREAMER=1", "DMS_TEST_PLUGIN_A_JOURNAL=" + aJournal.string()});
  }
  std::string FileBytes(const char* aName) { return ReadFile(mShared / "Album" / aName); }

  // Width and height of a picture as ffprobe decodes it; 0 x 0 when it does not.
  std::pair<int, int> DecodedSize(const std::string& aBytes) {
    const fs::path thePicture = mRoot / ("picture-" + std::to_string(mPictureCount++));
    std::ofstream(thePicture, std::ios::binary) << aBytes;
    const fs::path theOutput = thePicture.string() + ".txt";
    std::smatch theMatch;
    const std::string theText = RunProgram({"ffprobe", "-v", "error", "-show_entries", "stream=width,height", "-of",
                                            "csv=p=0", thePicture.string()}, theOutput) == 0 ? ReadFile(theOutput) : "";
    if (!std::regex_search(theText, theMatch, std::regex("^([0-9]+),([0-9]+)"))) return {0, 0};
    return {std::stoi(theMatch[1]), std::stoi(theMatch[2])};
  }

  // Fetches a thumbnail (".../thj_..." a JPEG, ".../thp_..." a PNG) and checks that it answers as one;
  // its decoded size, 0 x 0 when ffprobe is missing or cannot decode it.
  std::pair<int, int> FetchThumbnail(const std::string& anURL) {
    SCOPED_TRACE(anURL);
    const bool fJPEG = PathOf(anURL).rfind("/thj_", 0) == 0;
    const Answer thePicture = Fetch("GET", anURL, "getcontentFeatures.dlna.org: 1\r\n");
    EXPECT_NE(std::string::npos, thePicture.mStatus.find(" 200 ")) << thePicture.mHead;
    EXPECT_EQ(fJPEG ? "image/jpeg" : "image/png", thePicture.Field("Content-Type")) << thePicture.mHead;
    EXPECT_NE(std::string::npos, thePicture.Field("contentFeatures.dlna.org").find(fJPEG ? "DLNA.ORG_PN=JPEG_TN" : "DLNA.ORG_PN=PNG_TN"))
        << thePicture.mHead;
    EXPECT_EQ(0u, thePicture.mBody.rfind(fJPEG ? std::string("\xFF\xD8\xFF") : std::string("\x89PNG\r\n\x1A\n"), 0))
        << thePicture.mBody.size() << " bytes";
    // None of its source's metadata: no EXIF block (whose orientation would have a viewer turn the upright
    // thumbnail again), no XMP, no comment.
    for (size_t p = 2; fJPEG && p + 4 <= thePicture.mBody.size() && thePicture.mBody[p] == '\xFF';) {
      const unsigned char theMarker = static_cast<unsigned char>(thePicture.mBody[p + 1]);
      if (theMarker == 0xDA) break;
      EXPECT_TRUE(theMarker != 0xE1 && theMarker != 0xFE) << "segment " << std::hex << static_cast<int>(theMarker);
      p += 2 + (static_cast<unsigned char>(thePicture.mBody[p + 2]) << 8) + static_cast<unsigned char>(thePicture.mBody[p + 3]);
    }
    if (thePicture.Field("Content-Length") != "<none>") {
      EXPECT_EQ(std::to_string(thePicture.mBody.size()), thePicture.Field("Content-Length"));
    }
    const Answer theHead = Fetch("HEAD", anURL);
    EXPECT_NE(std::string::npos, theHead.mStatus.find(" 200 ")) << theHead.mHead;
    EXPECT_EQ(thePicture.Field("Content-Type"), theHead.Field("Content-Type")) << theHead.mHead;
    EXPECT_TRUE(theHead.mBody.empty());
    // Made again for a range of it: the same picture.
    const Answer thePart = Fetch("GET", anURL, "Range: bytes=2-9\r\n");
    EXPECT_NE(std::string::npos, thePart.mStatus.find(" 206 ")) << thePart.mHead;
    EXPECT_TRUE(thePart.mBody == thePicture.mBody.substr(2, 8)) << thePart.mHead;
    if (!HaveProgram("ffprobe")) return {0, 0};
    const std::pair<int, int> theSize = DecodedSize(thePicture.mBody);
    EXPECT_NE(0, theSize.first) << "ffprobe does not decode it";
    return theSize;
  }

  // Fetches an M3U rendering and checks it the way players read it: "#EXTM3U", then one URL line per
  // track, all lines of one length, each naming this server as the client reached it, so that HEAD and
  // byte ranges (which land anywhere in a line) agree with the whole. Its URLs.
  std::vector<std::string> FetchM3U(const std::string& anURL) {
    SCOPED_TRACE(anURL);
    const Answer theWhole = Fetch("GET", anURL);
    EXPECT_NE(std::string::npos, theWhole.mStatus.find(" 200 ")) << theWhole.mHead;
    EXPECT_EQ("audio/x-mpegurl", theWhole.Field("Content-Type")) << theWhole.mHead;
    const std::string& theText = theWhole.mBody;
    std::vector<std::string> theURLs;
    if (theText.rfind("#EXTM3U\r\n", 0) != 0 || theText.size() < 11 || theText.compare(theText.size() - 2, 2, "\r\n") != 0) {
      ADD_FAILURE() << "not an M3U document: " << theText;
      return theURLs;
    }
    size_t theLineLength = 0;
    for (size_t theStart = 9; theStart < theText.size();) {
      const size_t theEnd = theText.find("\r\n", theStart);
      if (theLineLength == 0) theLineLength = theEnd + 2 - theStart;
      EXPECT_EQ(theLineLength, theEnd + 2 - theStart) << "line " << theURLs.size() << " of " << theText;
      std::string theURL = theText.substr(theStart, theEnd - theStart);
      theURLs.push_back(theURL.substr(0, theURL.find_last_not_of(' ') + 1));
      EXPECT_EQ(OriginOf(anURL), OriginOf(theURLs.back()));
      theStart = theEnd + 2;
    }

    const Answer theHead = Fetch("HEAD", anURL);
    EXPECT_NE(std::string::npos, theHead.mStatus.find(" 200 ")) << theHead.mHead;
    EXPECT_EQ("audio/x-mpegurl", theHead.Field("Content-Type")) << theHead.mHead;
    EXPECT_TRUE(theHead.mBody.empty());
    if (theHead.Field("Content-Length") != "<none>") {
      EXPECT_EQ(std::to_string(theText.size()), theHead.Field("Content-Length")) << theHead.mHead;
    }

    // Ranges inside the header, across a line end and to the end.
    const size_t theLast = theText.size() - 1;
    for (const std::pair<size_t, size_t>& theRange : std::vector<std::pair<size_t, size_t>>{
             {0, 8}, {3, 9 + theLineLength / 2}, {9 + theLineLength / 2, theLast}, {theLast - 2, theLast}}) {
      const std::string theField = "bytes=" + std::to_string(theRange.first) + "-" + std::to_string(theRange.second);
      SCOPED_TRACE(theField);
      const Answer thePart = Fetch("GET", anURL, "Range: " + theField + "\r\n");
      EXPECT_NE(std::string::npos, thePart.mStatus.find(" 206 ")) << thePart.mHead;
      EXPECT_EQ(theText.substr(theRange.first, theRange.second - theRange.first + 1), thePart.mBody);
      EXPECT_EQ(0u, thePart.Field("Content-Range").rfind("bytes " + theField.substr(6) + "/", 0)) << thePart.mHead;
    }
    return theURLs;
  }

  size_t mPictureCount = 0;

  fs::path mShared;
  unsigned short mPort = 0;
};

TEST_F(MediaGetE2ETest, BrowsedResourcesAnswerGetHeadAndRanges) {
  const std::map<std::string, Resource> theURLs = StartAndBrowse(Fixtures());
  ASSERT_NE(0, mPort) << ReadFile(mRoot / "err.txt");
  ASSERT_EQ(4u, theURLs.size()) << ReadFile(mRoot / "err.txt");

  struct Case {
    const char* mExtension;
    const char* mFile;
    const char* mMime;
  };
  for (const Case& theCase : {Case{"mp3", "song.mp3", "audio/mpeg"}, Case{"flac", "track.flac", "audio/"},
                              Case{"mp4", "clip.mp4", "video/mp4"}, Case{"jpg", "cover.jpg", "image/jpeg"}}) {
    SCOPED_TRACE(theCase.mFile);
    const std::string thePath = PathOf(theURLs.at(theCase.mExtension).mURL);
    const std::string theBytes = FileBytes(theCase.mFile);

    const Answer theHead = Request(mPort, "HEAD", thePath, "getcontentFeatures.dlna.org: 1\r\n");
    EXPECT_NE(std::string::npos, theHead.mStatus.find(" 200 ")) << theHead.mHead;
    EXPECT_EQ(std::to_string(theBytes.size()), theHead.Field("Content-Length")) << theHead.mHead;
    EXPECT_EQ(0u, theHead.Field("Content-Type").rfind(theCase.mMime, 0)) << theHead.mHead;
    EXPECT_NE("<none>", theHead.Field("contentFeatures.dlna.org")) << theHead.mHead;
    EXPECT_NE("<none>", theHead.Field("transferMode.dlna.org")) << theHead.mHead;
    EXPECT_TRUE(theHead.mBody.empty());

    const Answer theWhole = Request(mPort, "GET", thePath);
    EXPECT_NE(std::string::npos, theWhole.mStatus.find(" 200 ")) << theWhole.mHead;
    EXPECT_TRUE(theWhole.mBody == theBytes) << theWhole.mBody.size() << " of " << theBytes.size();

    const Answer theRange = Request(mPort, "GET", thePath, "Range: bytes=10-109\r\n");
    EXPECT_NE(std::string::npos, theRange.mStatus.find(" 206 ")) << theRange.mHead;
    EXPECT_EQ("bytes 10-109/" + std::to_string(theBytes.size()), theRange.Field("Content-Range")) << theRange.mHead;
    EXPECT_TRUE(theRange.mBody == theBytes.substr(10, 100));

    // The vendor key asks for the same range; a time seek in the same request is dropped.
    const Answer theVendor = Request(mPort, "GET", thePath + "?com.yarro.range=10-109", "TimeSeekRange.dlna.org: npt=1-\r\n");
    EXPECT_NE(std::string::npos, theVendor.mStatus.find(" 206 ")) << theVendor.mHead;
    EXPECT_TRUE(theVendor.mBody == theBytes.substr(10, 100));

    // Refused before the plug-in is asked.
    EXPECT_EQ("HTTP/1.0 400 Not Supported", Request(mPort, "GET", thePath, "getcontentFeatures.dlna.org: 0\r\n").mStatus);
    EXPECT_EQ("HTTP/1.0 400 Not Supported", Request(mPort, "GET", thePath, "PlaySpeed.dlna.org: speed=x\r\n").mStatus);
    EXPECT_EQ("HTTP/1.0 400 Not Supported", Request(mPort, "PUT", thePath).mStatus);
    EXPECT_EQ("HTTP/1.0 401 Unauthorized", Request(mPort, "GET", thePath + "?lock=AAAAAAAAAAAAAAAAAAAAAA==").mStatus);
  }

  // A picture has no seeker, and no converter or trick-mode file is installed for play speeds.
  EXPECT_EQ("HTTP/1.0 406 Not Acceptable",
            Request(mPort, "GET", PathOf(theURLs.at("jpg").mURL), "TimeSeekRange.dlna.org: npt=0-\r\n").mStatus);
  EXPECT_EQ("HTTP/1.0 406 Not Acceptable",
            Request(mPort, "GET", PathOf(theURLs.at("mp4").mURL), "PlaySpeed.dlna.org: speed=2\r\n").mStatus);

  // Unknown objects, paths that leave the items, and the redirect agent without a target.
  for (const char* thePath : {"/tmr/I/AL4/999999.mp3", "/tmr/I/AL4/x.mp3", "/tmr/C/BI2.m3u", "/tmr/../../etc/passwd",
                              "/pla_tmr/0/x.mp3"})
    EXPECT_EQ("HTTP/1.0 404 File Not Found or File Is Locked", Request(mPort, "GET", thePath).mStatus) << thePath;
  EXPECT_EQ("HTTP/1.0 404 File Not Found or File is Locked", Request(mPort, "GET", "/red/x").mStatus);

  EXPECT_EQ(0, Stop());
}

// An ID3v2.3 text frame.
std::string ID3Frame(const char* anID, const std::string& aText) {
  const std::string theData = std::string(1, '\0') + aText;  // ISO-8859-1
  std::string theFrame(anID);
  for (int theShift : {24, 16, 8, 0}) theFrame += static_cast<char>((theData.size() >> theShift) & 0xFF);
  return theFrame + std::string(2, '\0') + theData;
}

// Thumbnails and playlist renderings as renderers and players fetch them. The folder holds a picture, an
// MP3 and a FLAC with cover art, a video with a hidden picture of its name beside it, a video without
// any art, and an MP3 of an album of its own without art.
TEST_F(MediaGetE2ETest, ThumbnailsAndPlaylistsAnswerClients) {
  const fs::path theFixtures(DMS_MEDIA_FIXTURES);
  const fs::path theBare = mRoot / "bare.mp3";
  {
    const std::string theFrames = ID3Frame("TIT2", "Bare") + ID3Frame("TALB", "Bare Album");
    std::string theTag = std::string("ID3\x03\0\0", 6);
    for (int theShift : {21, 14, 7, 0}) theTag += static_cast<char>((theFrames.size() >> theShift) & 0x7F);
    std::ofstream(theBare, std::ios::binary) << theTag << theFrames << ReadFile(theFixtures / "notag.mp3");
  }
  mPlaylistFormat = "m3u,didlv";
  const std::map<std::string, Resource> theURLs =
      StartAndBrowse({theFixtures / "song.mp3", theFixtures / "track.flac", theFixtures / "clip.mp4",
                      theFixtures / "big.jpg", theFixtures / "ntsc.mpg", theBare},
                     DMS_PLUGIN_DIR, {{".clip.jpg", theFixtures / "big.jpg"}});
  ASSERT_NE(0, mPort) << ReadFile(mRoot / "err.txt");
  ASSERT_EQ(5u, theURLs.size()) << ReadFile(mRoot / "err.txt");  // by extension: two MP3s

  // The items of "All Media" by the extension of their media, and the MIME type of each media key.
  std::map<std::string, DIDLObject> theItems;
  std::map<std::string, std::string> theMimeTypes;
  for (const DIDLObject& theObject : BrowseObjects(mPort, "tmr/C/BI2")) {
    const Resource* theMedia = theObject.Find("/tmr/I/AM2/");
    if (theMedia == nullptr) continue;
    const std::string theName = theMedia->mURL.substr(theMedia->mURL.rfind('/') + 1);
    theItems[theObject.mTitle == "Bare" ? "bare" : theName.substr(theName.rfind('.') + 1)] = theObject;
    theMimeTypes[theName.substr(0, theName.rfind('.'))] = MimeTypeOf(theMedia->mProtocolInfo);
  }
  ASSERT_EQ(6u, theItems.size());

  // Each published thumbnail, JPEG and PNG, at the default size (within 160 x 160) and at the sizes a
  // request asks for; a small picture is never blown up.
  using Sizes = std::vector<std::pair<int, int>>;
  const std::vector<std::string> theQueries = {"", "?w=64", "?wmax=32&hmax=32"};
  struct Case {
    const char* mExtension;
    const char* mSource;
    Sizes mSizes;  // by query
  };
  for (const Case& theCase : {Case{"jpg", "the picture itself, 800 x 600", Sizes{{160, 120}, {64, 48}, {32, 24}}},
                              Case{"mp4", "its hidden same-name picture", Sizes{{160, 120}, {64, 48}, {32, 24}}},
                              Case{"mp3", "its cover art, 16 x 16", Sizes{{16, 16}, {16, 16}, {16, 16}}},
                              Case{"flac", "its cover art, 16 x 16", Sizes{{16, 16}, {16, 16}, {16, 16}}},
                              Case{"bare", "the default music picture", Sizes{{160, 160}, {64, 64}, {32, 32}}},
                              Case{"mpg", "the default video picture", Sizes{{160, 160}, {64, 64}, {32, 32}}}}) {
    SCOPED_TRACE(std::string(theCase.mExtension) + ": " + theCase.mSource);
    const DIDLObject& theItem = theItems.at(theCase.mExtension);
    for (const char* thePrefix : {"/thj_tmr/I/", "/thp_tmr/I/"}) {
      const Resource* theThumbnail = theItem.Find(thePrefix);
      ASSERT_NE(nullptr, theThumbnail) << thePrefix << " not published";
      EXPECT_NE(std::string::npos, theThumbnail->mProtocolInfo.find(thePrefix[3] == 'j' ? "JPEG_TN" : "PNG_TN"))
          << theThumbnail->mProtocolInfo;
      for (size_t i = 0; i < theQueries.size(); ++i) {
        const std::pair<int, int> theSize = FetchThumbnail(theThumbnail->mURL + theQueries[i]);
        if (theSize.first != 0) {
          EXPECT_EQ(theCase.mSizes[i], theSize) << theQueries[i];
        }
      }
    }
  }

  // An M3U entry answers like the track it names, and a player reads it.
  const auto ExpectTracks = [&](const std::vector<std::string>& anURLs) {
    for (const std::string& theURL : anURLs) {
      SCOPED_TRACE(theURL);
      const std::string thePath = PathOf(theURL);
      std::smatch theKey;
      ASSERT_TRUE(std::regex_search(thePath, theKey, std::regex("^/pla_tmr/([0-9]+)/")));
      const std::string theMimeType = theMimeTypes[std::to_string(std::stoull(theKey[1]))];
      EXPECT_EQ(0u, theMimeType.rfind("audio/", 0)) << theMimeType;
      for (const char* theMethod : {"GET", "HEAD"}) {
        const Answer theTrack = Fetch(theMethod, theURL);
        EXPECT_NE(std::string::npos, theTrack.mStatus.find(" 200 ")) << theMethod << theTrack.mHead;
        EXPECT_EQ(theMimeType, theTrack.Field("Content-Type")) << theMethod << theTrack.mHead;
      }
    }
    if (anURLs.empty() || !HaveProgram("ffprobe")) return;
    const fs::path theOutput = mRoot / "ffprobe-entry.txt";
    EXPECT_EQ(0, RunProgram({"ffprobe", "-v", "error", "-show_format", anURLs[0]}, theOutput))
        << anURLs[0] << "\n" << ReadFile(theOutput);
  };

  // A DIDL-V rendering (published, as configured) is an XML document of the tracks, served again unchanged.
  const auto ExpectDIDLV = [&](const DIDLObject& aContainer, size_t aTrackCount) {
    const Resource* theDIDLV = aContainer.Find("/", ".didlv");
    ASSERT_NE(nullptr, theDIDLV) << aContainer.mID;
    SCOPED_TRACE(theDIDLV->mURL);
    EXPECT_EQ("text/xml", MimeTypeOf(theDIDLV->mProtocolInfo));
    const Answer theDocument = Fetch("GET", theDIDLV->mURL);
    EXPECT_NE(std::string::npos, theDocument.mStatus.find(" 200 ")) << theDocument.mHead;
    EXPECT_EQ("text/xml", theDocument.Field("Content-Type")) << theDocument.mHead;
    std::vector<Element> theElements;
    EXPECT_TRUE(ReadXML(theDocument.mBody, &theElements)) << theDocument.mBody;
    size_t theTrackCount = 0;
    for (const DIDLObject& theTrack : ObjectsOf(theDocument.mBody)) {
      if (theTrack.mfContainer) continue;
      ++theTrackCount;
      // Its media answers where it says, on this server.
      ASSERT_FALSE(theTrack.mResources.empty()) << theDocument.mBody;
      EXPECT_EQ(OriginOf(theDIDLV->mURL), OriginOf(theTrack.mResources[0].mURL));
      EXPECT_NE(std::string::npos, Fetch("HEAD", theTrack.mResources[0].mURL).mStatus.find(" 200 "))
          << theTrack.mResources[0].mURL;
    }
    EXPECT_EQ(aTrackCount, theTrackCount) << theDocument.mBody;
    EXPECT_TRUE(Fetch("GET", theDIDLV->mURL).mBody == theDocument.mBody);
  };

  // Album art: the cover art of the album's track, or the default picture when no track has any.
  const std::vector<DIDLObject> theAlbums = BrowseObjects(mPort, "tmr/C/BI6");
  const auto AlbumNamed = [&](const char* aTitle) {
    return std::find_if(theAlbums.begin(), theAlbums.end(), [&](const DIDLObject& anAlbum) { return anAlbum.mTitle == aTitle; });
  };
  for (const auto& theArtCase : {std::make_pair("The Album", std::make_pair(16, 16)),
                                 std::make_pair("Bare Album", std::make_pair(160, 160))}) {
    SCOPED_TRACE(theArtCase.first);
    const auto theArtAlbum = AlbumNamed(theArtCase.first);
    ASSERT_NE(theAlbums.end(), theArtAlbum) << theAlbums.size() << " albums";
    for (const char* thePrefix : {"/thj_tmr/C/MM6/", "/thp_tmr/C/MM6/"}) {
      const Resource* theArt = theArtAlbum->Find(thePrefix);
      ASSERT_NE(nullptr, theArt) << thePrefix << " not published";
      const std::pair<int, int> theSize = FetchThumbnail(theArt->mURL);
      if (theSize.first != 0) {
        EXPECT_EQ(theArtCase.second, theSize);
      }
    }
  }

  // The album of the MP3 with art ("The Album", a name the URL must escape): its M3U names the track.
  const auto theAlbum = AlbumNamed("The Album");
  const Resource* theAlbumList = theAlbum->Find("/tmr/C/MM6/", ".m3u");
  ASSERT_NE(nullptr, theAlbumList);
  EXPECT_EQ("audio/x-mpegurl", MimeTypeOf(theAlbumList->mProtocolInfo));
  const std::vector<std::string> theAlbumURLs = FetchM3U(theAlbumList->mURL);
  EXPECT_EQ(1u, theAlbumURLs.size());
  ExpectTracks(theAlbumURLs);
  ExpectDIDLV(*theAlbum, 1);
  // VLC plays the album from its M3U: it opens the entry and reads the track to its end.
  if (!theAlbumURLs.empty() && HaveProgram("cvlc") && (geteuid() != 0 || HaveProgram("setpriv"))) {
    const fs::path theOutput = mRoot / "vlc-m3u.txt";
    EXPECT_EQ(0, RunVLC(theAlbumList->mURL, mRoot / "vlc-home", theOutput)) << ReadFile(theOutput);
    const std::string theLog = ReadFile(theOutput);
    const size_t theEntry = theLog.find("Creating an input for '" + theAlbumURLs[0] + "'");
    ASSERT_NE(std::string::npos, theEntry) << theLog;
    EXPECT_NE(std::string::npos, theLog.find("EOF reached", theEntry)) << theLog;
  }

  // The shared folder under "My Music", found within a few levels: its M3U names its three tracks.
  std::vector<DIDLObject> theLevel = BrowseObjects(mPort, "tmr/C/BI5");
  std::vector<DIDLObject>::const_iterator theFolder = theLevel.end();
  for (int theDepth = 0; theDepth < 4 && !theLevel.empty(); ++theDepth) {
    theFolder = std::find_if(theLevel.begin(), theLevel.end(),
                             [](const DIDLObject& anObject) { return anObject.mfContainer && anObject.mTitle == "Album"; });
    if (theFolder != theLevel.end()) break;
    const auto theChild = std::find_if(theLevel.begin(), theLevel.end(), [](const DIDLObject& anObject) { return anObject.mfContainer; });
    if (theChild == theLevel.end()) break;
    theLevel = BrowseObjects(mPort, theChild->mID);
    theFolder = theLevel.end();
  }
  ASSERT_NE(theLevel.end(), theFolder) << "no \"Album\" folder under My Music";
  const Resource* theFolderList = theFolder->Find("/tmr/C/MY5/", ".m3u");
  ASSERT_NE(nullptr, theFolderList);
  const std::vector<std::string> theFolderURLs = FetchM3U(theFolderList->mURL);
  EXPECT_EQ(3u, theFolderURLs.size());
  ExpectTracks(theFolderURLs);
  ExpectDIDLV(*theFolder, 3);
  EXPECT_EQ(0, Stop());
}

// Ten-second media made at test time (the committed fixtures last a second at most): MP3 audio and an
// MPEG-2 transport stream with video and audio. Empty when ffmpeg fails.
std::vector<fs::path> MakeLongMedia(const fs::path& aFolder) {
  fs::create_directories(aFolder);
  const std::vector<std::vector<std::string>> theCommands = {
      {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=10", "-c:a", "libmp3lame",
       "-b:a", "64k", (aFolder / "long.mp3").string()},
      {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=10", "-f", "lavfi",
       "-i", "sine=frequency=440:duration=10", "-c:v", "mpeg2video", "-b:v", "300k", "-c:a", "mp2", "-b:a", "64k",
       "-shortest", (aFolder / "long.ts").string()},
  };
  std::vector<fs::path> theFiles;
  for (const std::vector<std::string>& theCommand : theCommands) {
    if (RunProgram(theCommand, aFolder / "ffmpeg.txt") != 0) return {};
    theFiles.push_back(theCommand.back());
  }
  return theFiles;
}

TEST_F(MediaGetE2ETest, TimeSeekAnswersForAudioAndVideo) {
  ASSERT_TRUE(HaveProgram("ffmpeg")) << "needs ffmpeg (./dms test installs it)";
  const std::vector<fs::path> theFiles = MakeLongMedia(mRoot / "made");
  ASSERT_EQ(2u, theFiles.size()) << ReadFile(mRoot / "made" / "ffmpeg.txt");
  const std::map<std::string, Resource> theResources = StartAndBrowse(theFiles);
  ASSERT_NE(0, mPort) << ReadFile(mRoot / "err.txt");
  ASSERT_EQ(2u, theResources.size()) << ReadFile(mRoot / "err.txt");

  struct Case {
    const char* mExtension;
    const char* mFile;
    uint64_t mPacketSize;
  };
  for (const Case& theCase : {Case{"mp3", "long.mp3", 1}, Case{"ts", "long.ts", 188}}) {
    SCOPED_TRACE(theCase.mFile);
    const Resource& theResource = theResources.at(theCase.mExtension);
    EXPECT_NE(std::string::npos, theResource.mProtocolInfo.find("DLNA.ORG_OP=11")) << theResource.mProtocolInfo;
    const std::string thePath = PathOf(theResource.mURL);
    const std::string theBytes = FileBytes(theCase.mFile);

    // An open end runs to the end of the file; the vendor key asks the same.
    for (const std::string& theQuery : {std::string(), std::string("?com.yarro.npt=5-")}) {
      const Answer theSeek = Request(mPort, "GET", thePath + theQuery,
                                     theQuery.empty() ? "TimeSeekRange.dlna.org: npt=5-\r\n" : "");
      EXPECT_NE(std::string::npos, theSeek.mStatus.find(" 200 ")) << theSeek.mHead;
      const std::string theValue = theSeek.Field("TimeSeekRange.DLNA.org");
      std::smatch theMatch;
      ASSERT_TRUE(std::regex_match(theValue, theMatch, std::regex("npt=5-10/10 bytes=([0-9]+)-([0-9]+)/([0-9]+)")))
          << theSeek.mHead;
      const uint64_t theStart = std::stoull(theMatch[1]);
      EXPECT_EQ(theBytes.size() - 1, std::stoull(theMatch[2]));
      EXPECT_EQ(theBytes.size(), std::stoull(theMatch[3]));
      EXPECT_EQ(0u, theStart % theCase.mPacketSize);
      EXPECT_NEAR(0.5, static_cast<double>(theStart) / static_cast<double>(theBytes.size()), 0.05);
      EXPECT_TRUE(theSeek.mBody == theBytes.substr(theStart)) << theSeek.mBody.size();
    }

    // A closed range is served to its end byte.
    const Answer theRange = Request(mPort, "GET", thePath, "TimeSeekRange.dlna.org: npt=2-4\r\n");
    std::smatch theMatch;
    const std::string theValue = theRange.Field("TimeSeekRange.DLNA.org");
    ASSERT_TRUE(std::regex_match(theValue, theMatch, std::regex("npt=2-4/10 bytes=([0-9]+)-([0-9]+)/[0-9]+")))
        << theRange.mHead;
    const uint64_t theStart = std::stoull(theMatch[1]), theEnd = std::stoull(theMatch[2]);
    EXPECT_TRUE(theRange.mBody == theBytes.substr(theStart, theEnd - theStart + 1)) << theRange.mBody.size();

    EXPECT_NE(std::string::npos,
              Request(mPort, "GET", thePath, "TimeSeekRange.dlna.org: npt=5-30\r\n").mStatus.find(" 416 "));
    EXPECT_NE(std::string::npos,
              Request(mPort, "GET", thePath, "TimeSeekRange.dlna.org: npt=x-\r\n").mStatus.find(" 400 "));
  }

  // A player seeks five seconds into the served video and decodes the rest.
  const fs::path theOutput = mRoot / "ffmpeg-seek.txt";
  EXPECT_EQ(0, RunProgram({"ffmpeg", "-v", "error", "-ss", "5", "-i", theResources.at("ts").mURL, "-f", "null", "-"},
                          theOutput))
      << ReadFile(theOutput);
  EXPECT_EQ(0, Stop());
}

// A thumbnail answers as the picture it is, not as the media it shows: its own length (never the
// media's), no time-based seek in its contentFeatures, a time seek refused, and no pacing at the media's
// bit rate when streams are paced, for audio and video alike (ten-second media, so that the media's
// figures would allow a seek; and a slow MP3, at 1000 bytes a second, whose pace would hold a picture
// of a few kilobytes for seconds).
TEST_F(MediaGetE2ETest, ThumbnailsAnswerAsPicturesOfTheirOwn) {
  ASSERT_TRUE(HaveProgram("ffmpeg")) << "needs ffmpeg (./dms test installs it)";
  std::vector<fs::path> theFiles = MakeLongMedia(mRoot / "made");
  ASSERT_EQ(2u, theFiles.size()) << ReadFile(mRoot / "made" / "ffmpeg.txt");
  theFiles.push_back(mRoot / "made" / "long.slow.mp3");
  ASSERT_EQ(0, RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=30", "-ac", "1",
                           "-ar", "8000", "-c:a", "libmp3lame", "-b:a", "8k", theFiles.back().string()},
                          mRoot / "made" / "ffmpeg.txt"))
      << ReadFile(mRoot / "made" / "ffmpeg.txt");
  mServerIniExtra = "\n[HTTPStreaming]\nForceStreamAtBitRate=1\n";
  StartAndBrowse(theFiles);
  ASSERT_NE(0, mPort) << ReadFile(mRoot / "err.txt");
  std::set<std::string> theMediaSizes;
  for (const fs::path& theFile : theFiles) theMediaSizes.insert(std::to_string(fs::file_size(theFile)));

  size_t theCount = 0;
  for (const DIDLObject& theItem : BrowseObjects(mPort, "tmr/C/BI2")) {
    const Resource* theMedia = theItem.Find("/tmr/I/");
    ASSERT_NE(nullptr, theMedia);
    SCOPED_TRACE(theMedia->mURL);
    // The media itself may be sought by time.
    EXPECT_NE(std::string::npos, theMedia->mProtocolInfo.find("DLNA.ORG_OP=11")) << theMedia->mProtocolInfo;
    for (const char* thePrefix : {"/thj_tmr/I/", "/thp_tmr/I/"}) {
      const Resource* theThumbnail = theItem.Find(thePrefix);
      ASSERT_NE(nullptr, theThumbnail) << thePrefix;
      SCOPED_TRACE(theThumbnail->mURL);
      ++theCount;
      const auto theStart = Clock::now();
      const Answer thePicture = Fetch("GET", theThumbnail->mURL, "getcontentFeatures.dlna.org: 1\r\n");
      EXPECT_GT(std::chrono::milliseconds(4000), Clock::now() - theStart) << thePicture.mBody.size() << " bytes paced";
      EXPECT_NE(std::string::npos, thePicture.mStatus.find(" 200 ")) << thePicture.mHead;
      EXPECT_FALSE(thePicture.mBody.empty());
      const Answer theHead = Fetch("HEAD", theThumbnail->mURL, "getcontentFeatures.dlna.org: 1\r\n");
      EXPECT_NE(std::string::npos, theHead.mStatus.find(" 200 ")) << theHead.mHead;
      for (const Answer* theAnswer : {&thePicture, &theHead}) {
        EXPECT_EQ(std::to_string(thePicture.mBody.size()), theAnswer->Field("Content-Length")) << theAnswer->mHead;
        EXPECT_EQ(0u, theMediaSizes.count(theAnswer->Field("Content-Length"))) << theAnswer->mHead;
        EXPECT_EQ(std::string::npos, theAnswer->Field("contentFeatures.dlna.org").find("DLNA.ORG_OP=1"))
            << theAnswer->mHead;
      }
      // A time seek is refused, by header or by the vendor key, and never answered with a range.
      for (const std::pair<const char*, const char*>& theSeek :
           {std::make_pair("", "TimeSeekRange.dlna.org: npt=5-\r\n"), std::make_pair("?com.yarro.npt=5-", "")}) {
        const Answer theAnswer = Fetch("GET", theThumbnail->mURL + theSeek.first, theSeek.second);
        EXPECT_NE(std::string::npos, theAnswer.mStatus.find(" 406 ")) << theAnswer.mHead;
        EXPECT_EQ("<none>", theAnswer.Field("TimeSeekRange.dlna.org")) << theAnswer.mHead;
      }
    }
  }
  EXPECT_EQ(6u, theCount);
  EXPECT_EQ(0, Stop());
}

// The commands that make "covered.mp3" in aDir: 90 s of tone behind a 1000x1000 cover of noise (a picture
// that does not compress, so the tag holds most of a megabyte).
std::vector<std::vector<std::string>> CoveredSongCommands(const fs::path& aDir) {
  return {
      {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "nullsrc=s=1000x1000,geq=random(1)*255:128:128",
       "-frames:v", "1", "-q:v", "1", (aDir / "cover.jpg").string()},
      {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=90", "-i",
       (aDir / "cover.jpg").string(), "-map", "0", "-map", "1", "-c:a", "libmp3lame", "-b:a", "128k", "-c:v", "copy",
       "-id3v2_version", "3", "-metadata:s:v", "comment=Cover (front)", (aDir / "covered.mp3").string()},
  };
}

// A time seek into an MP3 file answers from the frame that plays at that time: in a song whose tag
// holds a 730 kB cover (where a share of the whole file lands inside the picture), in a one-hour
// podcast (where a share of the whole file and whole seconds land seconds early) and in a variable-rate
// file without a header, a minute of silence then half a minute of noise (where only the seek table the
// parser stored from its frames finds the time: a share of the file lands half a minute late). What a
// decoder reads from the answer lasts the file's length less the time asked, within a second, and the
// answer starts with a frame header.
TEST_F(MediaGetE2ETest, MP3TimeSeekLandsOnTheFrameOfThatTime) {
  ASSERT_TRUE(HaveProgram("ffmpeg") && HaveProgram("ffprobe")) << "needs ffmpeg (./dms test installs it)";
  const fs::path theMade = mRoot / "made";
  fs::create_directories(theMade);
  const fs::path theLog = theMade / "ffmpeg.txt";
  const std::vector<std::vector<std::string>> theCommands = {
      {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=300:sample_rate=8000:duration=3660",
       "-ac", "1", "-c:a", "libmp3lame", "-b:a", "8k", "-metadata", "comment=" + std::string(12000, 'c'),
       "-write_xing", "0", (theMade / "podcast.mp3").string()},
      {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "anullsrc=r=44100:cl=mono:d=60", "-f", "lavfi",
       "-i", "anoisesrc=r=44100:d=30:a=0.5", "-filter_complex", "[0][1]concat=n=2:v=0:a=1", "-c:a", "libmp3lame",
       "-q:a", "0", "-write_xing", "0", (theMade / "vbr.mp3").string()},
  };
  std::vector<std::vector<std::string>> theAll = CoveredSongCommands(theMade);
  theAll.insert(theAll.end(), theCommands.begin(), theCommands.end());
  for (const std::vector<std::string>& theCommand : theAll)
    ASSERT_EQ(0, RunProgram(theCommand, theLog)) << ReadFile(theLog);
  const std::map<std::string, Resource> theResources =
      StartAndBrowse({theMade / "covered.mp3", theMade / "podcast.mp3", theMade / "vbr.mp3"});
  ASSERT_NE(0, mPort) << ReadFile(mRoot / "err.txt");

  // Decoded seconds of an MP3 file: its frames times the samples of a frame (Layer III).
  const auto theSeconds = [&](const fs::path& aFile) {
    const fs::path theOutput = aFile.string() + ".txt";
    if (RunProgram({"ffprobe", "-v", "error", "-count_packets", "-show_entries", "stream=sample_rate,nb_read_packets",
                    "-of", "csv=p=0", aFile.string()}, theOutput) != 0)
      return 0.0;
    unsigned long theRate = 0, thePackets = 0;
    if (sscanf(ReadFile(theOutput).c_str(), "%lu,%lu", &theRate, &thePackets) != 2 || theRate == 0) return 0.0;
    return thePackets * (theRate >= 32000 ? 1152.0 : 576.0) / theRate;
  };
  size_t theCount = 0;
  for (const DIDLObject& theItem : BrowseObjects(mPort, "tmr/C/BI2")) {
    const Resource* theMedia = theItem.Find("/tmr/I/");
    ASSERT_NE(nullptr, theMedia);
    SCOPED_TRACE(theMedia->mURL);
    ++theCount;
    const fs::path theFile = mShared / "Album" / (theItem.mTitle + ".mp3");
    const std::string theBytes = ReadFile(theFile);
    ASSERT_FALSE(theBytes.empty()) << theFile;
    const double theTotal = theSeconds(theFile);
    ASSERT_GT(theTotal, 80.0);
    const Answer theSeek = Fetch("GET", theMedia->mURL, "TimeSeekRange.dlna.org: npt=30-\r\n");
    EXPECT_NE(std::string::npos, theSeek.mStatus.find(" 200 ")) << theSeek.mHead;
    std::smatch theMatch;
    const std::string theValue = theSeek.Field("TimeSeekRange.DLNA.org");
    ASSERT_TRUE(std::regex_match(theValue, theMatch, std::regex("npt=30-[0-9.]+/[0-9.]+ bytes=([0-9]+)-([0-9]+)/([0-9]+)")))
        << theSeek.mHead;
    const uint64_t theStart = std::stoull(theMatch[1]);
    ASSERT_LT(theStart + 4, theBytes.size());
    ASSERT_TRUE(theSeek.mBody == theBytes.substr(theStart)) << theSeek.mBody.size();
    // A frame header of the file's own kind (the first frame after the tag tells it).
    const size_t theFirst = theBytes.find("\xFF", 10 + ((static_cast<size_t>(theBytes[6]) << 21) | (static_cast<size_t>(theBytes[7]) << 14) |
                                                         (static_cast<size_t>(theBytes[8]) << 7) | static_cast<size_t>(theBytes[9])));
    ASSERT_NE(std::string::npos, theFirst);
    EXPECT_EQ(theBytes.substr(theFirst, 2), theSeek.mBody.substr(0, 2)) << "byte " << theStart;
    const fs::path theRest = mRoot / "rest.mp3";
    std::ofstream(theRest, std::ios::binary) << theSeek.mBody;
    EXPECT_NEAR(theTotal - 30.0, theSeconds(theRest), 1.0) << "byte " << theStart << " of " << theBytes.size();
  }
  EXPECT_EQ(3u, theCount);
  EXPECT_EQ(0, Stop());
}

// A library read by the release before MP3 lengths were exact, opened by today's: a variable-rate MP3
// without a header that counts its frames (then listed with the length its first frame's rate gives, so
// that a time seek past that length was refused) and one behind a large cover (then without the audio's
// span, so that a time seek landed inside the cover's share of the file). At the first start both are
// read again in place: the same ObjectIDs, and the lengths and time seeks of a fresh scan.
TEST_F(MediaGetE2ETest, MP3FactsOfAnEarlierReaderAreReadAgainAtTheStart) {
  ASSERT_TRUE(HaveProgram("ffmpeg")) << "needs ffmpeg (./dms test installs it)";
  const fs::path theMade = mRoot / "made";
  fs::create_directories(theMade);
  const fs::path theLog = theMade / "ffmpeg.txt";
  const std::vector<std::vector<std::string>> theCommands = {
      // Quiet then loud: the first frames are far below the average rate.
      {"ffmpeg", "-nostdin", "-v", "error", "-y", "-filter_complex",
       "sine=frequency=440:duration=35,volume=0.05[a];anoisesrc=duration=60:amplitude=0.5[b];[a][b]concat=n=2:v=0:a=1",
       "-c:a", "libmp3lame", "-q:a", "2", "-write_xing", "0", (theMade / "varying.mp3").string()},
  };
  std::vector<std::vector<std::string>> theAll = CoveredSongCommands(theMade);
  theAll.insert(theAll.end(), theCommands.begin(), theCommands.end());
  for (const std::vector<std::string>& theCommand : theAll)
    ASSERT_EQ(0, RunProgram(theCommand, theLog)) << ReadFile(theLog);
  StartAndBrowse({theMade / "covered.mp3", theMade / "varying.mp3"});
  ASSERT_NE(0, mPort) << ReadFile(mRoot / "err.txt");

  // Title -> what a player learns of the item: its ObjectID, its length, and the answers to time seeks.
  const auto theFacts = [&] {
    std::map<std::string, std::string> theItems;
    std::string theResult;
    std::vector<Element> theElements;
    if (!e2e::ElementText(e2e::Body(Browse(mPort, "tmr/C/BI2")), "Result", &theResult) ||
        !ReadXML(theResult, &theElements))
      return theItems;
    std::string* theItem = nullptr;
    std::string theID;
    for (const Element& e : theElements) {
      if (e.mName == "item") {
        theID = e.mAttributes.count("id") ? e.mAttributes.at("id") : "";
      } else if (e.mName == "dc:title") {
        theItem = &theItems[e.mText];
        *theItem = "id " + theID;
      } else if (e.mName == "res" && theItem != nullptr && e.mText.find("/tmr/I/") != std::string::npos) {
        *theItem += ", duration " + (e.mAttributes.count("duration") ? e.mAttributes.at("duration") : "none");
        for (const char* theTime : {"30", "60"}) {
          const Answer theSeek = Fetch("GET", e.mText, std::string("TimeSeekRange.dlna.org: npt=") + theTime + "-\r\n");
          *theItem += std::string(", ") + theTime + " s: " + theSeek.mStatus.substr(0, theSeek.mStatus.find(' ', 9)) +
                      " " + theSeek.Field("TimeSeekRange.dlna.org");
        }
        theItem = nullptr;
      }
    }
    return theItems;
  };
  const std::map<std::string, std::string> theFresh = theFacts();
  ASSERT_EQ(2u, theFresh.size());
  for (const auto& theItem : theFresh)
    EXPECT_NE(std::string::npos, theItem.second.find(" 200 npt=60-")) << theItem.second;
  ASSERT_EQ(0, Stop());

  // The rows as the earlier reader wrote them: no exact length, audio span or seek table, a length
  // from the first frame's rate, and no record of which readers read them.
  {
    sqlite3* theDB = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open((mRoot / "data" / "TamarelDB.yrdb").c_str(), &theDB));
    sqlite3_busy_timeout(theDB, 2000);
    std::vector<std::pair<std::string, std::string>> theRows;
    sqlite3_stmt* theStatement = nullptr;
    ASSERT_EQ(SQLITE_OK,
              sqlite3_prepare_v2(theDB, "SELECT MediaKey, MetaData FROM MediaItem;", -1, &theStatement, nullptr));
    while (sqlite3_step(theStatement) == SQLITE_ROW)
      theRows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(theStatement, 0)),
                           reinterpret_cast<const char*>(sqlite3_column_text(theStatement, 1)));
    sqlite3_finalize(theStatement);
    ASSERT_EQ(2u, theRows.size());
    for (const auto& theRow : theRows) {
      std::string theText = std::regex_replace(theRow.second, std::regex("(^|\n)(udm|Uao|Uae|stc)=[^\n]*"), "");
      std::smatch theMatch;
      ASSERT_TRUE(std::regex_search(theText, theMatch, std::regex("\nudu=([0-9]+)\n"))) << theText;
      theText.replace(theMatch.position(1), theMatch.length(1), std::to_string(std::stoul(theMatch[1]) * 36 / 100));
      char* theSQL = sqlite3_mprintf("UPDATE MediaItem SET MetaData = %Q WHERE MediaKey = %s;", theText.c_str(),
                                     theRow.first.c_str());
      EXPECT_EQ(SQLITE_OK, sqlite3_exec(theDB, theSQL, nullptr, nullptr, nullptr)) << sqlite3_errmsg(theDB);
      sqlite3_free(theSQL);
    }
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(theDB, "DROP TABLE IF EXISTS MediaReader;", nullptr, nullptr, nullptr));
    sqlite3_close(theDB);
  }

  Start();
  mPort = WaitForPort();
  ASSERT_NE(0, mPort) << ReadFile(mRoot / "err.txt");
  std::map<std::string, std::string> theStarted;
  e2e::WaitUntil([&] { return (theStarted = theFacts()) == theFresh; }, std::chrono::milliseconds(200));
  EXPECT_EQ(theFresh, theStarted);
  EXPECT_EQ(0, Stop());
}

// Each picture's thumbnail resources say the size of the picture they serve (a shape of its own,
// within 160 x 160, never blown up, upright), as a control point lays them out before it fetches them.
TEST_F(MediaGetE2ETest, PictureThumbnailsSayTheSizeServed) {
  ASSERT_TRUE(HaveProgram("ffmpeg") && HaveProgram("ffprobe")) << "needs ffmpeg (./dms test installs it)";
  const fs::path theMade = mRoot / "made";
  fs::create_directories(theMade);
  std::vector<fs::path> theFiles;
  for (const char* theSize : {"640x480", "480x640", "600x400", "120x90", "800x400", "300x300"}) {
    for (const char* theKind : {".jpg", ".png"}) {
      theFiles.push_back(theMade / (std::string("p") + theSize + theKind));
      ASSERT_EQ(0, RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                               std::string("testsrc=size=") + theSize, "-frames:v", "1", theFiles.back().string()},
                              theMade / "ffmpeg.txt"))
          << ReadFile(theMade / "ffmpeg.txt");
    }
  }
  // A photo a camera took on its side (EXIF orientation 6): its thumbnail stands upright.
  theFiles.push_back(fs::path(DMS_MEDIA_FIXTURES) / "exif.jpg");
  StartAndBrowse(theFiles);
  ASSERT_NE(0, mPort) << ReadFile(mRoot / "err.txt");
  size_t theCount = 0;
  for (const DIDLObject& theItem : BrowseObjects(mPort, "tmr/C/BI2")) {
    SCOPED_TRACE(theItem.mTitle);
    for (const char* thePrefix : {"/thj_tmr/I/", "/thp_tmr/I/"}) {
      const Resource* theThumbnail = theItem.Find(thePrefix);
      ASSERT_NE(nullptr, theThumbnail) << thePrefix;
      ++theCount;
      const std::pair<int, int> theSize = FetchThumbnail(theThumbnail->mURL);
      EXPECT_EQ(std::to_string(theSize.first) + "x" + std::to_string(theSize.second), theThumbnail->mResolution)
          << theThumbnail->mURL;
    }
  }
  EXPECT_EQ(2 * theFiles.size(), theCount);
  EXPECT_EQ(0, Stop());
}

// One server address for each requester: whichever address a client reached the server on (loopback,
// or either end of the namespace's link), its Browse results, an album's M3U and DIDL-V renderings, an
// upload's import URI and the description's URLs all name that address. The DIDL-V document is asked
// through each address in turn: the one made for an earlier requester is never served to the next.
TEST_F(MediaGetE2ETest, EveryAnswerNamesTheAddressTheClientReached) {
  mfUpload = true;
  mPlaylistFormat = "m3u,didlv";
  const fs::path theFixtures(DMS_MEDIA_FIXTURES);
  ASSERT_EQ(2u, StartAndBrowse({theFixtures / "song.mp3", theFixtures / "track.flac"}).size())
      << ReadFile(mRoot / "err.txt");

  const std::string theUpload =
      "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
      "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\"><item id=\"\" parentID=\"DLNA.ORG_AnyContainer\" "
      "restricted=\"0\"><dc:title>Sent through HOST</dc:title><upnp:class>object.item.audioItem.musicTrack</upnp:class>"
      "<res protocolInfo=\"http-get:*:audio/mpeg:DLNA.ORG_PN=MP3\" size=\"1000\"></res></item></DIDL-Lite>";
  for (const char* theHost : {"10.231.0.1", "127.0.0.1", "10.231.0.2"}) {
    SCOPED_TRACE(theHost);
    // Every res of every item: media and thumbnails.
    const std::vector<DIDLObject> theItems = BrowseObjects(mPort, "tmr/C/BI2", theHost);
    EXPECT_EQ(2u, theItems.size());
    for (const DIDLObject& theItem : theItems) {
      EXPECT_FALSE(theItem.mResources.empty());
      for (const Resource& theResource : theItem.mResources) EXPECT_EQ(theHost, e2e::HostOf(theResource.mURL)) << theResource.mURL;
    }

    // The album's renderings, and the URLs inside them.
    const std::vector<DIDLObject> theAlbums = BrowseObjects(mPort, "tmr/C/BI6", theHost);
    const auto theAlbum = std::find_if(theAlbums.begin(), theAlbums.end(),
                                       [](const DIDLObject& anAlbum) { return anAlbum.Find("/", ".didlv") != nullptr; });
    ASSERT_NE(theAlbums.end(), theAlbum);
    const Resource* theM3U = theAlbum->Find("/", ".m3u");
    const Resource* theDIDLV = theAlbum->Find("/", ".didlv");
    ASSERT_NE(nullptr, theM3U);
    EXPECT_EQ("http://" + std::string(theHost) + ":" + std::to_string(mPort), OriginOf(theM3U->mURL));
    EXPECT_EQ(theHost, e2e::HostOf(theDIDLV->mURL));
    for (const std::string& theURL : FetchM3U(theM3U->mURL)) EXPECT_EQ(theHost, e2e::HostOf(theURL)) << theURL;
    const Answer theDocument = Fetch("GET", theDIDLV->mURL);
    const std::vector<DIDLObject> theTracks = ObjectsOf(theDocument.mBody);
    EXPECT_FALSE(theTracks.empty()) << theDocument.mHead << theDocument.mBody;
    for (const DIDLObject& theTrack : theTracks)
      for (const Resource& theResource : theTrack.mResources) EXPECT_EQ(theHost, e2e::HostOf(theResource.mURL)) << theResource.mURL;

    // The description's URLs: relative (to the address the description was asked of), or on it.
    const Answer theDescription = Request(mPort, "GET", "/yr", "", theHost);
    std::vector<Element> theElements;
    ASSERT_TRUE(ReadXML(theDescription.mBody, &theElements)) << theDescription.mBody;
    size_t theURLCount = 0;
    const std::set<std::string> kServerURLs = {"URLBase", "SCPDURL", "controlURL", "eventSubURL", "presentationURL", "url"};
    for (const Element& theElement : theElements) {
      if (kServerURLs.count(theElement.mName) == 0) continue;
      ++theURLCount;
      if (theElement.mText.rfind("/", 0) != 0) {
        EXPECT_EQ(theHost, e2e::HostOf(theElement.mText)) << theElement.mName;
      }
    }
    EXPECT_LT(8u, theURLCount) << theDescription.mBody;
  }

  // An upload's import URI (after the Browse checks above: a pending upload is listed too).
  for (const char* theHost : {"10.231.0.1", "127.0.0.1", "10.231.0.2"}) {
    SCOPED_TRACE(theHost);
    std::string theDIDL = theUpload;
    theDIDL.replace(theDIDL.find("HOST"), 4, theHost);
    const std::string theCreated = e2e::ContentDirectoryAction(
        mPort, "CreateObject", "<ContainerID>DLNA.ORG_AnyContainer</ContainerID><Elements>" + e2e::EscapeXML(theDIDL) + "</Elements>",
        theHost);
    std::string theResult;
    ASSERT_TRUE(e2e::ElementText(e2e::Body(theCreated), "Result", &theResult)) << theCreated;
    std::vector<Element> theElements;
    ASSERT_TRUE(ReadXML(theResult, &theElements)) << theResult;
    const auto theRes = std::find_if(theElements.begin(), theElements.end(), [](const Element& anElement) { return anElement.mName == "res"; });
    ASSERT_NE(theElements.end(), theRes) << theResult;
    EXPECT_EQ("http://" + std::string(theHost) + ":" + std::to_string(mPort), OriginOf(theRes->mAttributes.at("importUri")))
        << theResult;
  }
  EXPECT_EQ(0, Stop());
}

// Media files as clients on the server's own machine and players with trick modes ask for them: a HEAD
// for the local location of a file is answered with a local redirect to it (a GET of it is refused); a
// play speed on a file with its trick-mode file beside it (".trickmodes/<name>.d/<speed>_decim.<ext>") is
// served from that file; a video with an IFO file beside it names that file's URI in a Pragma field to a
// client that asks.
TEST_F(MediaGetE2ETest, LocalFilesTrickModesAndIFOFiles) {
  const fs::path theFixtures(DMS_MEDIA_FIXTURES);
  const std::map<std::string, Resource> theURLs =
      StartAndBrowse({theFixtures / "song.mp3", theFixtures / "clip.mp4", theFixtures / "pal.mpg"}, DMS_PLUGIN_DIR,
                     {{"pal.ifo", theFixtures / "cover.jpg"}});
  ASSERT_NE(0, mPort) << ReadFile(mRoot / "err.txt");
  ASSERT_EQ(3u, theURLs.size()) << ReadFile(mRoot / "err.txt");
  const std::string theSong = PathOf(theURLs.at("mp3").mURL);
  const std::string theClip = PathOf(theURLs.at("mp4").mURL);
  const std::string theDVD = PathOf(theURLs.at("mpg").mURL);

  for (const char* theHost : {"127.0.0.1", "10.231.0.1"}) {
    SCOPED_TRACE(theHost);
    const Answer theHead = Request(mPort, "HEAD", theSong, "getLocalLocation: 1\r\n", theHost);
    EXPECT_EQ("HTTP/1.0 307 Temporary Redirect", theHead.mStatus) << theHead.mHead;
    EXPECT_EQ("file://" + (mShared / "Album" / "song.mp3").string(), theHead.Field("Location")) << theHead.mHead;
    EXPECT_EQ("HTTP/1.0 403 Forbidden", Request(mPort, "GET", theSong, "getLocalLocation: 1\r\n", theHost).mStatus);
  }

  // The trick-mode file of speed 2 only.
  const fs::path theTrickModes = mShared / "Album" / ".trickmodes" / "clip.mp4.d";
  fs::create_directories(theTrickModes);
  const std::string theTrickMode = "the frames of clip.mp4 at twice its speed";
  std::ofstream(theTrickModes / "2.000000_decim.mp4", std::ios::binary) << theTrickMode;
  struct Speed {
    std::string mQuery;
    const char* mField;
    const char* mStatus;
  };
  const Speed kSpeeds[] = {
      {"", "PlaySpeed.dlna.org: speed=2\r\n", "200 OK"},
      {"?com.yarro.speed=2", "", "200 OK"},
      {"", "PlaySpeed.dlna.org: speed=4\r\n", "406 Not Acceptable"},
      {"", "PlaySpeed.dlna.org: speed=-2\r\n", "406 Not Acceptable"},
  };
  for (const Speed& theSpeed : kSpeeds) {
    SCOPED_TRACE(theSpeed.mQuery + theSpeed.mField);
    const Answer theAnswer = Request(mPort, "GET", theClip + theSpeed.mQuery, theSpeed.mField);
    EXPECT_EQ(std::string("HTTP/1.0 ") + theSpeed.mStatus, theAnswer.mStatus) << theAnswer.mHead;
    if (theAnswer.mStatus.find(" 200 ") == std::string::npos) continue;
    EXPECT_EQ(theTrickMode, theAnswer.mBody);
    EXPECT_EQ("video/mp4", theAnswer.Field("Content-Type")) << theAnswer.mHead;
  }

  // The IFO file's URI, for a client that asks, and the file at that URI.
  const Answer theVideo = Request(mPort, "GET", theDVD, "Pragma: getIfoFileURI.dlna.org\r\n");
  EXPECT_EQ("HTTP/1.0 200 OK", theVideo.mStatus) << theVideo.mHead;
  EXPECT_TRUE(theVideo.mBody == FileBytes("pal.mpg")) << theVideo.mBody.size() << " bytes";
  const std::string theIFOURL = theURLs.at("mpg").mURL.substr(0, theURLs.at("mpg").mURL.size() - 3) + "ifo";
  EXPECT_NE(std::string::npos, theVideo.mHead.find("\r\nPragma: ifoFileURI.dlna.org=\"" + theIFOURL + "\"\r\n")) << theVideo.mHead;
  const Answer theIFO = Fetch("GET", theIFOURL);
  EXPECT_EQ("HTTP/1.0 200 OK", theIFO.mStatus) << theIFO.mHead;
  EXPECT_TRUE(theIFO.mBody == ReadFile(theFixtures / "cover.jpg")) << theIFO.mBody.size() << " bytes";
  // Nothing for a client that does not ask, nor for a file without an IFO file.
  for (const Answer& theAnswer : {Request(mPort, "GET", theDVD), Request(mPort, "HEAD", theClip, "Pragma: getIfoFileURI.dlna.org\r\n")})
    EXPECT_EQ(std::string::npos, theAnswer.mHead.find("ifoFileURI")) << theAnswer.mHead;
  EXPECT_EQ(0, Stop());
}

// The redirect agent with a plug-in that gives a target, next to the content plug-in that gives none.
TEST_F(MediaGetE2ETest, RedirectAgentAnswers302) {
  StartWithTestPlugin({"DMS_TEST_PLUGIN_A_REDIRECT=http://192.0.2.7/media/"});
  ASSERT_NE(0, mPort) << ReadFile(mRoot / "err.txt");

  for (const char* theMethod : {"GET", "HEAD"}) {
    const Answer theAnswer = Request(mPort, theMethod, "/rdA/a/song.mp3");
    EXPECT_EQ("HTTP/1.0 302 Redirect", theAnswer.mStatus) << theAnswer.mHead;
    EXPECT_EQ("http://192.0.2.7/media/a/song.mp3", theAnswer.Field("Location")) << theAnswer.mHead;
    EXPECT_EQ("audio/mpeg", theAnswer.Field("Content-Type")) << theAnswer.mHead;
    EXPECT_TRUE(theAnswer.mBody.empty());
  }
  EXPECT_EQ("HTTP/1.0 404 Not Supported", Request(mPort, "POST", "/rdA/a/song.mp3").mStatus);
  EXPECT_EQ("HTTP/1.0 401 Unauthorized", Request(mPort, "GET", "/rdA/a/song.mp3?lock=AAAAAAAAAAAAAAAAAAAAAA==").mStatus);
  EXPECT_EQ("HTTP/1.0 404 File Not Found or File is Locked", Request(mPort, "GET", "/red/a/song.mp3").mStatus);
  EXPECT_EQ(0, Stop());
}

// The byte the test plug-in's streamer end points send at a position of their body.
char StreamerByte(size_t anIndex) { return static_cast<char>('a' + (anIndex * 7 + anIndex / 26) % 26); }

// The lines of the test plug-in's journal that begin with aPrefix.
size_t JournalCount(const fs::path& aJournal, const std::string& aPrefix) {
  std::istringstream theLines(ReadFile(aJournal));
  size_t theCount = 0;
  for (std::string theLine; std::getline(theLines, theLine);)
    if (theLine.rfind(aPrefix, 0) == 0) ++theCount;
  return theCount;
}

// A resource transcoder (the test plug-in's "trA") adds its resources to every object of the content
// plug-in, one per generation mode, each with the URI and protocolInfo of its mode for a requester on the
// server's own machine (file URIs included). A GET of the content plug-in's URI naming the transcoder in
// its query is answered by the transcoder, which reads the original stream through the server; its own
// paths and the URIs it redirects are answered with 302. At the end it is unregistered.
TEST_F(MediaGetE2ETest, TranscoderResourcesAndStreams) {
  const fs::path theJournal = mRoot / "journal.txt";
  StartWithTestPlugin({"DMS_TEST_PLUGIN_A_TRANSCODER=1", "DMS_TEST_PLUGIN_A_JOURNAL=" + theJournal.string()},
                      {fs::path(DMS_MEDIA_FIXTURES) / "song.mp3"});
  ASSERT_NE(0, mPort) << ReadFile(mRoot / "err.txt");
  const std::string theBytes = FileBytes("song.mp3");
  const std::string theOrigin = "http://127.0.0.1:" + std::to_string(mPort);

  const std::vector<DIDLObject> theItems = BrowseObjects(mPort, "tmr/C/BI2");
  ASSERT_EQ(1u, theItems.size());
  const Resource* theOriginal = theItems[0].Find("/tmr/I/", ".mp3");
  ASSERT_NE(nullptr, theOriginal);
  const std::string thePath = PathOf(theOriginal->mURL).substr(1);  // "tmr/I/.../<n>.mp3"
  std::map<std::string, Resource> theTranscoded;  // by MIME type
  for (const Resource& theResource : theItems[0].mResources)
    if (MimeTypeOf(theResource.mProtocolInfo).rfind("audio/x-tr-", 0) == 0)
      theTranscoded[MimeTypeOf(theResource.mProtocolInfo)] = theResource;
  struct Mode {
    const char* mMime;
    std::string mURL;
    const char* mProtocol;
  };
  const Mode kModes[] = {
      {"audio/x-tr-1", theOrigin + "/" + thePath + "?com.yarro.transcode=1&plugin=trA", "http-get"},
      {"audio/x-tr-2", theOrigin + "/trA/" + thePath, "http-get"},
      {"audio/x-tr-4", "file:///srv/trA/" + thePath, "file"},
      {"audio/x-tr-8", "file:///srv/trA/" + thePath, "file"},
      {"audio/x-tr-32", "", "playsingle-http-get"},
  };
  EXPECT_EQ(std::size(kModes), theTranscoded.size());
  for (const Mode& theMode : kModes) {
    SCOPED_TRACE(theMode.mMime);
    const auto theFound = theTranscoded.find(theMode.mMime);
    ASSERT_NE(theTranscoded.end(), theFound);
    const Resource& theResource = theFound->second;
    if (theMode.mURL.empty()) {
      EXPECT_TRUE(std::regex_match(theResource.mURL,
                                   std::regex("dlna-playsingle://uuid:[^?]+\\?sid=urn:upnp-org:serviceId:ContentDirectory&iid=" +
                                              thePath)))
          << theResource.mURL;
    } else {
      EXPECT_EQ(theMode.mURL, theResource.mURL);
    }
    // Transcoded: the conversion indicator, and no text of the original's profile.
    EXPECT_EQ(std::string(theMode.mProtocol) + ":*:" + theMode.mMime + ":DLNA.ORG_CI=1", theResource.mProtocolInfo);
  }

  // The transcoder answers the content plug-in's URI that names it, from the original stream.
  const Answer theStream = Fetch("GET", theTranscoded["audio/x-tr-1"].mURL, "getcontentFeatures.dlna.org: 1\r\n");
  EXPECT_EQ("HTTP/1.0 200 OK", theStream.mStatus) << theStream.mHead;
  EXPECT_EQ("trA transcoded " + thePath + " from " + std::to_string(theBytes.size()) + " bytes of audio/mpeg", theStream.mBody);
  EXPECT_EQ("audio/x-tr-1", theStream.Field("Content-Type")) << theStream.mHead;
  EXPECT_NE(std::string::npos, theStream.Field("contentFeatures.dlna.org").find("DLNA.ORG_CI=1")) << theStream.mHead;

  struct Case {
    std::string mPath;
    const char* mStatus;
    std::string mLocation;  // empty: the original bytes
  };
  const Case kCases[] = {
      // A transcoder it does not name, or no transcode key: the content plug-in's own answer.
      {"/" + thePath + "?com.yarro.transcode=1&plugin=trB", "200 OK", ""},
      {"/" + thePath + "?plugin=trA", "200 OK", ""},
      // The transcoder's redirect for a URI of the content plug-in.
      {"/tmr/redirect/x.mp3?com.yarro.transcode=1&plugin=trA", "302 Found", "http://192.0.2.7/transcoded/tmr/redirect/x.mp3"},
      // Its own paths take the usual road, which hands its redirect URI to the agent.
      {"/trA/" + thePath, "302 Found", "http://192.0.2.7/" + thePath},
      {"/trA/" + thePath + "?com.yarro.transcode=1&plugin=trA", "302 Found", "http://192.0.2.7/" + thePath},
  };
  for (const Case& theCase : kCases) {
    SCOPED_TRACE(theCase.mPath);
    const Answer theAnswer = Request(mPort, "GET", theCase.mPath);
    EXPECT_EQ(std::string("HTTP/1.0 ") + theCase.mStatus, theAnswer.mStatus) << theAnswer.mHead;
    if (theCase.mLocation.empty()) {
      EXPECT_TRUE(theAnswer.mBody == theBytes) << theAnswer.mBody.size() << " bytes";
    } else {
      EXPECT_EQ(theCase.mLocation, theAnswer.Field("Location")) << theAnswer.mHead;
    }
  }
  EXPECT_EQ(0, Stop());
  EXPECT_EQ(1u, JournalCount(theJournal, "transcoder trA unregistered, then gone")) << ReadFile(theJournal);
  const std::string theLog = ReadFile(mRoot / "err.txt");
  EXPECT_EQ(std::string::npos, theLog.find("a Resource Transcoder Plugin has not been uninstalled")) << theLog;
  EXPECT_EQ(std::string::npos, theLog.find("Unable to remove a Resource Transcoder plugin")) << theLog;
}

// A plug-in's streamer end point answers through the file agent, writing its own header and body: the
// whole body in pieces with a pause in the middle, byte ranges, HEAD, its error answer, a refused range;
// clients that leave in the middle of an answer (or right after asking) end their end points.
TEST_F(MediaGetE2ETest, StreamerEndPointAnswersThroughTheFileAgent) {
  const fs::path theJournal = mRoot / "journal.txt";
  StartWithStreamers(theJournal);
  ASSERT_NE(0, mPort) << ReadFile(mRoot / "err.txt");

  const size_t kSize = 200000;
  std::string theBody(kSize, '\0');
  for (size_t i = 0; i < kSize; ++i) theBody[i] = StreamerByte(i);

  // The whole body, held for 150 ms after its first piece.
  const auto theStart = Clock::now();
  const Answer theWhole = Request(mPort, "GET", "/stA/body");
  EXPECT_LE(150, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - theStart).count());
  EXPECT_EQ("HTTP/1.0 200 OK", theWhole.mStatus) << theWhole.mHead;
  EXPECT_EQ("text/plain", theWhole.Field("Content-Type")) << theWhole.mHead;
  EXPECT_EQ(std::to_string(kSize), theWhole.Field("Content-Length")) << theWhole.mHead;
  EXPECT_TRUE(theWhole.mBody == theBody) << theWhole.mBody.size() << " bytes";
  EXPECT_TRUE(e2e::WaitUntil([&] { return JournalCount(theJournal, "streamer body deleted") == 1; }));
  for (const char* theLine : {"streamer body header 200", "streamer body paused", "streamer body resumed",
                              "streamer body sent 200000"})
    EXPECT_EQ(1u, JournalCount(theJournal, theLine)) << theLine << "\n" << ReadFile(theJournal);

  struct Range {
    const char* mItem;
    const char* mField;
    size_t mFirst;
    size_t mLast;
  };
  for (const Range& theRange : {Range{"body", "bytes=0-99", 0, 99}, Range{"body", "bytes=150000-", 150000, kSize - 1},
                                Range{"body", "bytes=199999-199999", 199999, 199999},
                                Range{"body", "bytes=10000-20000,30000-30010", 10000, 20000},
                                Range{"slow", "bytes=1000-2999", 1000, 2999}}) {
    SCOPED_TRACE(theRange.mField);
    const Answer thePart = Request(mPort, "GET", std::string("/stA/") + theRange.mItem, std::string("Range: ") + theRange.mField + "\r\n");
    EXPECT_EQ("HTTP/1.0 206 Partial Content", thePart.mStatus) << thePart.mHead;
    EXPECT_EQ("bytes " + std::to_string(theRange.mFirst) + "-" + std::to_string(theRange.mLast) + "/" + std::to_string(kSize),
              thePart.Field("Content-Range")) << thePart.mHead;
    EXPECT_EQ(std::to_string(theRange.mLast - theRange.mFirst + 1), thePart.Field("Content-Length")) << thePart.mHead;
    EXPECT_TRUE(thePart.mBody == theBody.substr(theRange.mFirst, theRange.mLast - theRange.mFirst + 1))
        << thePart.mBody.size() << " bytes";
  }
  // Ranges the end point refuses with an error answer of its own: beyond the end, and suffix ranges.
  for (const char* theField : {"bytes=300000-", "bytes=-100"}) {
    const Answer theRefused = Request(mPort, "GET", "/stA/body", std::string("Range: ") + theField + "\r\n");
    EXPECT_EQ(0u, theRefused.mStatus.rfind("HTTP/1.0 4", 0)) << theField << "\n" << theRefused.mHead;
  }

  const Answer theHead = Request(mPort, "HEAD", "/stA/body");
  EXPECT_EQ("HTTP/1.0 200 OK", theHead.mStatus) << theHead.mHead;
  EXPECT_EQ(std::to_string(kSize), theHead.Field("Content-Length")) << theHead.mHead;
  EXPECT_TRUE(theHead.mBody.empty());

  const Answer theError = Request(mPort, "GET", "/stA/error");
  EXPECT_EQ("HTTP/1.0 503 Streamer Busy", theError.mStatus) << theError.mHead;
  EXPECT_NE(std::string::npos, theError.mBody.find("503 Streamer Busy")) << theError.mBody;
  EXPECT_EQ("HTTP/1.0 404 File Not Found or File Is Locked", Request(mPort, "GET", "/stA/other").mStatus);

  // Clients that leave: in the middle of the slow body, and right after asking (before or while the
  // end point is made).
  for (int theRound = 0; theRound < 6; ++theRound) {
    SCOPED_TRACE(theRound);
    const int theSocket = ConnectLoopback(mPort);
    ASSERT_LE(0, theSocket) << strerror(errno);
    const std::string theRequest = "GET /stA/slow HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(static_cast<ssize_t>(theRequest.size()), send(theSocket, theRequest.data(), theRequest.size(), MSG_NOSIGNAL));
    if (theRound % 2 == 0) {
      // Some pieces of the body first.
      std::string theAnswer;
      char theBuffer[4096];
      const auto theEnd = Clock::now() + kTimeOut;
      while (theAnswer.size() < 5000 && Clock::now() < theEnd) {
        struct pollfd theWatch = {theSocket, POLLIN, 0};
        if (poll(&theWatch, 1, 200) <= 0) continue;
        const ssize_t theCount = recv(theSocket, theBuffer, sizeof(theBuffer), 0);
        if (theCount <= 0) break;
        theAnswer.append(theBuffer, static_cast<size_t>(theCount));
      }
      EXPECT_LE(5000u, theAnswer.size());
      EXPECT_EQ(0u, theAnswer.find("HTTP/1.0 200 OK\r\n")) << theAnswer.substr(0, 200);
    } else if (theRound == 3) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    close(theSocket);
  }
  // Every end point made is deleted, none sent the whole slow body, and the server still answers.
  EXPECT_TRUE(e2e::WaitUntil([&] {
    return JournalCount(theJournal, "streamer slow made") == JournalCount(theJournal, "streamer slow deleted");
  })) << ReadFile(theJournal);
  EXPECT_LE(3u, JournalCount(theJournal, "streamer slow peer left")) << ReadFile(theJournal);
  EXPECT_EQ(0u, JournalCount(theJournal, "streamer slow sent 200000")) << ReadFile(theJournal);
  EXPECT_TRUE(Request(mPort, "GET", "/stA/body").mBody == theBody);
  EXPECT_EQ(0, Stop());
  // Each end point the server ever made was deleted by the time it stopped.
  for (const char* theItem : {"body", "slow", "error"}) {
    const std::string thePrefix = std::string("streamer ") + theItem;
    EXPECT_EQ(JournalCount(theJournal, thePrefix + " made"), JournalCount(theJournal, thePrefix + " deleted")) << theItem;
  }
}

// Time seeks and play speeds on a plug-in's own streams. The seeker the plug-in registered places a
// time seek on the one item type it takes (at 150 bytes a second, where the library's seekers would
// take size / duration). Other requests go to the
// plug-in's converters by their type bits (1 time seek, 2 play speed): the first whose bits hold the
// request's answers with its end point, which gets the stream; a converter without a provider is passed
// over; a request no converter covers is refused with 406.
TEST_F(MediaGetE2ETest, PluginSeekerAndConvertersAnswerTimeSeekAndPlaySpeed) {
  StartWithTestPlugin({"DMS_TEST_PLUGIN_A_CONVERTERS=!cxA:3,cvA:1,cwA:2", "DMS_TEST_PLUGIN_A_SEEKER=1"});
  ASSERT_NE(0, mPort) << ReadFile(mRoot / "err.txt");

  const size_t kSize = 20000;
  std::string theItem(kSize, '\0');
  for (size_t i = 0; i < kSize; ++i) theItem[i] = StreamerByte(i);

  // Without a seek or a speed: the plug-in's stream itself.
  for (const char* thePath : {"/cvA/item", "/cvA/item.seek"}) {
    const Answer theWhole = Request(mPort, "GET", thePath);
    EXPECT_EQ("HTTP/1.0 200 OK", theWhole.mStatus) << thePath << "\n" << theWhole.mHead;
    EXPECT_TRUE(theWhole.mBody == theItem) << thePath << ": " << theWhole.mBody.substr(0, 100);
  }

  // The seeker's item: second 10 at byte 1500, second 20 at byte 3000.
  struct Seek {
    const char* mQuery;
    const char* mField;
    const char* mRange;
    size_t mFirst;
    size_t mLast;
  };
  constexpr Seek kSeeks[] = {
      {"", "TimeSeekRange.dlna.org: npt=10-\r\n", "npt=10-100/100 bytes=1500-19999/20000", 1500, kSize - 1},
      {"?com.yarro.npt=10-", "", "npt=10-100/100 bytes=1500-19999/20000", 1500, kSize - 1},
      {"", "TimeSeekRange.dlna.org: npt=10-20\r\n", "npt=10-20/100 bytes=1500-3000/20000", 1500, 3000},
  };
  for (const Seek& theCase : kSeeks) {
    SCOPED_TRACE(std::string(theCase.mQuery) + theCase.mField);
    const Answer theSeek = Request(mPort, "GET", std::string("/cvA/item.seek") + theCase.mQuery, theCase.mField);
    EXPECT_EQ("HTTP/1.0 200 OK", theSeek.mStatus) << theSeek.mHead;
    EXPECT_EQ(theCase.mRange, theSeek.Field("TimeSeekRange.dlna.org")) << theSeek.mHead;
    EXPECT_TRUE(theSeek.mBody == theItem.substr(theCase.mFirst, theCase.mLast - theCase.mFirst + 1))
        << theSeek.mBody.size() << " bytes: " << theSeek.mBody.substr(0, 100);
  }

  struct Case {
    const char* mPath;
    const char* mFields;
    const char* mStatus;
    const char* mBody;
  };
  constexpr Case kCases[] = {
      {"/cvA/item", "TimeSeekRange.dlna.org: npt=10-\r\n", "200 OK", "cvA converted cvA/item for 1: 20000 bytes in"},
      {"/cvA/item?com.yarro.npt=10-", "", "200 OK", "cvA converted cvA/item for 1: 20000 bytes in"},
      {"/cvA/item", "PlaySpeed.dlna.org: speed=2\r\n", "200 OK", "cwA converted cvA/item for 2: 20000 bytes in"},
      // The seeker places time seeks only.
      {"/cvA/item.seek", "PlaySpeed.dlna.org: speed=2\r\n", "200 OK", "cwA converted cvA/item.seek for 2: 20000 bytes in"},
      {"/cvA/item.seek", "TimeSeekRange.dlna.org: npt=10-\r\nPlaySpeed.dlna.org: speed=2\r\n", "406 Not Acceptable", ""},
      {"/cvA/item", "TimeSeekRange.dlna.org: npt=10-\r\nPlaySpeed.dlna.org: speed=1/2\r\n", "406 Not Acceptable", ""},
      // A byte range wins over both.
      {"/cvA/item", "Range: bytes=0-19999\r\nPlaySpeed.dlna.org: speed=2\r\n", "206 Partial Content", nullptr},
  };
  for (const Case& theCase : kCases) {
    SCOPED_TRACE(std::string(theCase.mPath) + " " + theCase.mFields);
    const Answer theAnswer = Request(mPort, "GET", theCase.mPath, theCase.mFields);
    EXPECT_EQ(std::string("HTTP/1.0 ") + theCase.mStatus, theAnswer.mStatus) << theAnswer.mHead;
    if (theCase.mBody == nullptr) {
      EXPECT_TRUE(theAnswer.mBody == theItem) << theAnswer.mBody.substr(0, 100);
    } else if (*theCase.mBody != '\0') {
      EXPECT_EQ(theCase.mBody, theAnswer.mBody);
      EXPECT_EQ("text/plain", theAnswer.Field("Content-Type")) << theAnswer.mHead;
    }
  }
  EXPECT_EQ(0, Stop());
}

// The body of a chunked answer and whether its last chunk came; stops at the first malformed chunk.
std::pair<std::string, bool> Unchunk(const std::string& aText) {
  std::string theBody;
  size_t thePosition = 0;
  for (;;) {
    const size_t theLineEnd = aText.find("\r\n", thePosition);
    if (theLineEnd == std::string::npos || theLineEnd == thePosition) return {theBody, false};
    size_t theSize = 0;
    try {
      theSize = std::stoul(aText.substr(thePosition, theLineEnd - thePosition), nullptr, 16);
    } catch (const std::exception&) {
      return {theBody, false};
    }
    if (theSize == 0) return {theBody, aText.compare(theLineEnd, 4, "\r\n\r\n") == 0};
    if (aText.size() < theLineEnd + 2 + theSize + 2) return {theBody + aText.substr(theLineEnd + 2), false};
    theBody += aText.substr(theLineEnd + 2, theSize);
    thePosition = theLineEnd + 2 + theSize + 2;
  }
}

// An end point that fails once its header and some body have gone out can no longer answer with an
// error: its error page must not land in the body. The connection closes with the body short of its
// Content-Length, or (chunked) without the last chunk, so that the client sees an answer cut short.
TEST_F(MediaGetE2ETest, AnErrorAfterTheHeaderCutsTheAnswerShort) {
  const fs::path theJournal = mRoot / "journal.txt";
  StartWithStreamers(theJournal);
  ASSERT_NE(0, mPort) << ReadFile(mRoot / "err.txt");
  const size_t kSize = 200000;
  const size_t kSent = 16384;  // the end point's one piece before it fails
  std::string theSent(kSent, '\0');
  for (size_t i = 0; i < kSent; ++i) theSent[i] = StreamerByte(i);

  // Each asks to be kept alive, so that only the cut can close the connection.
  const struct {
    const char* mItem;
    const char* mVersion;
    bool mfChunked;
  } kCases[] = {
      {"broken", "HTTP/1.0", false},
      {"broken", "HTTP/1.1", false},
      {"broken-unsized", "HTTP/1.1", true},
  };
  for (const auto& theCase : kCases) {
    SCOPED_TRACE(std::string(theCase.mItem) + " " + theCase.mVersion);
    const int theSocket = ConnectLoopback(mPort);
    ASSERT_LE(0, theSocket) << strerror(errno);
    const std::string theRequest = std::string("GET /stA/") + theCase.mItem + " " + theCase.mVersion +
                                   "\r\nHost: 127.0.0.1\r\nUser-Agent: e2e\r\nConnection: keep-alive\r\n\r\n";
    ASSERT_EQ(static_cast<ssize_t>(theRequest.size()), send(theSocket, theRequest.data(), theRequest.size(), MSG_NOSIGNAL));
    // Read until the server closes; a connection still open after 10 s is kept alive wrongly.
    std::string theText;
    bool fClosed = false;
    char theBuffer[65536];
    const auto theEnd = Clock::now() + std::chrono::seconds(10);
    while (!fClosed && Clock::now() < theEnd) {
      struct pollfd theWatch = {theSocket, POLLIN, 0};
      if (poll(&theWatch, 1, 200) <= 0) continue;
      const ssize_t theCount = recv(theSocket, theBuffer, sizeof(theBuffer), 0);
      if (theCount <= 0)
        fClosed = true;
      else
        theText.append(theBuffer, static_cast<size_t>(theCount));
    }
    close(theSocket);
    EXPECT_TRUE(fClosed);

    const size_t theHeadEnd = theText.find("\r\n\r\n");
    ASSERT_NE(std::string::npos, theHeadEnd) << theText.substr(0, 300);
    Answer theAnswer;
    theAnswer.mHead = theText.substr(0, theHeadEnd + 2);
    theAnswer.mStatus = theAnswer.mHead.substr(0, theAnswer.mHead.find("\r\n"));
    EXPECT_EQ(std::string(theCase.mVersion) + " 200 OK", theAnswer.mStatus) << theAnswer.mHead;
    const std::string theRaw = theText.substr(theHeadEnd + 4);
    EXPECT_EQ(std::string::npos, theRaw.find("Streamer Failed")) << theRaw.substr(theRaw.size() > 200 ? theRaw.size() - 200 : 0);
    EXPECT_EQ(std::string::npos, theRaw.find("<html>"));
    if (theCase.mfChunked) {
      EXPECT_EQ("chunked", theAnswer.Field("Transfer-Encoding")) << theAnswer.mHead;
      const std::pair<std::string, bool> theBody = Unchunk(theRaw);
      EXPECT_FALSE(theBody.second) << "the answer ends as if complete";
      EXPECT_TRUE(theBody.first == theSent) << theBody.first.size() << " bytes";
    } else {
      EXPECT_EQ(std::to_string(kSize), theAnswer.Field("Content-Length")) << theAnswer.mHead;
      EXPECT_TRUE(theRaw == theSent) << theRaw.size() << " bytes";
    }
  }
  EXPECT_TRUE(e2e::WaitUntil([&] {
    return JournalCount(theJournal, "streamer broken deleted") + JournalCount(theJournal, "streamer broken-unsized deleted") == 3;
  })) << ReadFile(theJournal);
  EXPECT_EQ(2u, JournalCount(theJournal, "streamer broken error 500 after 16384")) << ReadFile(theJournal);
  EXPECT_EQ(1u, JournalCount(theJournal, "streamer broken-unsized error 500 after 16384")) << ReadFile(theJournal);
  // The server goes on answering.
  EXPECT_EQ("HTTP/1.0 503 Streamer Busy", Request(mPort, "GET", "/stA/error").mStatus);
  EXPECT_EQ(0, Stop());
}

TEST_F(MediaGetE2ETest, PlayersReadServedFiles) {
  const bool fFFprobe = HaveProgram("ffprobe");
  const bool fVLC = HaveProgram("cvlc") && (geteuid() != 0 || HaveProgram("setpriv"));
  ASSERT_TRUE(fFFprobe || fVLC) << "needs ffprobe or cvlc (./dms test installs both)";
  const std::map<std::string, Resource> theURLs = StartAndBrowse(Fixtures());
  ASSERT_NE(0, mPort) << ReadFile(mRoot / "err.txt");
  ASSERT_EQ(4u, theURLs.size());
  for (const auto& theURL : theURLs) {
    if (!fFFprobe) break;
    const fs::path theOutput = mRoot / ("ffprobe-" + theURL.first + ".txt");
    EXPECT_EQ(0, RunProgram({"ffprobe", "-v", "error", "-show_format", theURL.second.mURL}, theOutput))
        << theURL.second.mURL << "\n" << ReadFile(theOutput);
  }
  // VLC plays the audio and the video from start to end: its input reaches the end of the stream.
  for (const char* theExtension : {"mp3", "mp4"}) {
    if (!fVLC) break;
    const fs::path theOutput = mRoot / (std::string("vlc-") + theExtension + ".txt");
    EXPECT_EQ(0, RunVLC(theURLs.at(theExtension).mURL, mRoot / "vlc-home", theOutput)) << ReadFile(theOutput);
    const std::string theLog = ReadFile(theOutput);
    EXPECT_NE(std::string::npos, theLog.find("EOF reached")) << theLog;
  }
  EXPECT_EQ(0, Stop());
}

}  // namespace
