// A media GET end to end: the server program with the content plug-in shares a fixture folder, a
// Browse gives the res URLs, and these answer GET, HEAD, byte ranges and time seeks over HTTP; the
// redirect agent answers 302 for a test plug-in; players (ffprobe, ffmpeg, VLC) read the URLs when they
// are installed. Runs inside a private network namespace.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "HelmaroE2E.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using e2e::Browse;
using e2e::Clock;
using e2e::Exchange;
using e2e::HelmaroDeviceTest;
using e2e::kTimeOut;
using e2e::ReadFile;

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

Answer Request(unsigned short aPort, const std::string& aMethod, const std::string& aPath, const std::string& aFields = "") {
  const std::string theText = Exchange(aPort, aMethod + " " + aPath + " HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: e2e\r\n" + aFields + "\r\n");
  Answer theAnswer;
  const size_t theEnd = theText.find("\r\n\r\n");
  if (theEnd == std::string::npos) return theAnswer;
  theAnswer.mHead = theText.substr(0, theEnd + 2);
  theAnswer.mStatus = theAnswer.mHead.substr(0, theAnswer.mHead.find("\r\n"));
  theAnswer.mBody = theText.substr(theEnd + 4);
  return theAnswer;
}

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

struct Resource {
  std::string mURL;
  std::string mProtocolInfo;
};

class MediaGetE2ETest : public HelmaroDeviceTest {
protected:
  // Starts the server over copies of the given files and waits until "All Media" lists them all; the
  // res URLs and their protocolInfo by file extension.
  std::map<std::string, Resource> StartAndBrowse(const std::vector<fs::path>& aFiles,
                                                 const fs::path& aPlugins = DMS_PLUGIN_DIR) {
    mShared = mRoot / "media";
    fs::create_directories(mShared / "Album");
    for (const fs::path& theFile : aFiles) fs::copy_file(theFile, mShared / "Album" / theFile.filename());
    WriteConfig(0, aPlugins, mShared);
    Start();
    mPort = WaitForPort();
    std::map<std::string, Resource> theResources;
    if (mPort == 0) return theResources;
    const std::regex theRes("&lt;res ((?:(?!&gt;).)*)&gt;(http://[^&<]+/tmr/I/[^&<]+\\.([a-z0-9]+))&lt;/res&gt;");
    const std::regex theProtocolInfo("protocolInfo=&quot;([^&]*)&quot;");
    for (const auto theEnd = Clock::now() + kTimeOut; Clock::now() < theEnd && theResources.size() < aFiles.size();) {
      const std::string theItems = Browse(mPort, "tmr/C/BI2");
      theResources.clear();
      for (std::sregex_iterator it(theItems.begin(), theItems.end(), theRes), theLast; it != theLast; ++it) {
        const std::string theAttributes = (*it)[1];
        std::smatch theMatch;
        theResources[(*it)[3]] = Resource{(*it)[2], std::regex_search(theAttributes, theMatch, theProtocolInfo)
                                                        ? std::string(theMatch[1]) : std::string()};
      }
      if (theResources.size() < aFiles.size()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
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
  std::string FileBytes(const char* aName) { return ReadFile(mShared / "Album" / aName); }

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

  // Every thumbnail the server publishes (those a thumbnail provider can make) answers as a picture.
  const std::string theItems = Browse(mPort, "tmr/C/BI2");
  const std::regex theThumbnail("&gt;http://[^&<]+(/th([jp])_tmr/I/[^&<]+)&lt;/res&gt;");
  for (std::sregex_iterator it(theItems.begin(), theItems.end(), theThumbnail), theLast; it != theLast; ++it) {
    const bool fJPEG = (*it)[2] == "j";
    const Answer thePicture = Request(mPort, "GET", (*it)[1]);
    EXPECT_NE(std::string::npos, thePicture.mStatus.find(" 200 ")) << (*it)[1] << thePicture.mHead;
    EXPECT_EQ(fJPEG ? "image/jpeg" : "image/png", thePicture.Field("Content-Type")) << thePicture.mHead;
    EXPECT_NE(std::string::npos, thePicture.Field("contentFeatures.dlna.org").find(fJPEG ? "JPEG_TN" : "PNG_TN"))
        << thePicture.mHead;
    EXPECT_FALSE(thePicture.mBody.empty());
  }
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
  if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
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

// The redirect agent with a plug-in that gives a target, next to the content plug-in that gives none.
TEST_F(MediaGetE2ETest, RedirectAgentAnswers302) {
  const fs::path thePlugins = mRoot / "redirect-plugins";
  fs::create_directories(thePlugins);
  for (const fs::directory_entry& theEntry : fs::directory_iterator(DMS_PLUGIN_DIR))
    fs::create_symlink(theEntry.path(), thePlugins / theEntry.path().filename());
  fs::create_symlink(CDS_TEST_PLUGIN_A, thePlugins / fs::path(CDS_TEST_PLUGIN_A).filename());
  mExtraEnv.push_back("DMS_TEST_PLUGIN_A_REDIRECT=http://192.0.2.7/media/");
  StartAndBrowse({}, thePlugins);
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

TEST_F(MediaGetE2ETest, PlayersReadServedFiles) {
  const bool fFFprobe = HaveProgram("ffprobe");
  const bool fVLC = HaveProgram("cvlc") && (geteuid() != 0 || HaveProgram("setpriv"));
  if (!fFFprobe && !fVLC) GTEST_SKIP() << "neither ffprobe nor cvlc is installed";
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
