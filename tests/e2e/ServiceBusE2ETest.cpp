// The server program on the service bus, seen from a peer process (this test): its MediaServerService
// state, its two commands and three requests, the upload events and request-events of its content
// plug-ins on the peer's EventService, and thumbnails made by the peer over the request channel. The
// server runs Zandrel and the test plug-in A (browser "aaa"). Runs inside a private network namespace
// (the device and the bus multicast).
#include <gtest/gtest.h>

#include "HelmaroE2E.h"
#include "ServiceBusPeer.h"

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using e2e::Clock;
using e2e::HelmaroDeviceTest;
using e2e::PendingRequest;
using e2e::ReadFile;
using e2e::ServiceBusPeer;
namespace fs = std::filesystem;
using e2e::Body;
using e2e::EscapeXML;
using e2e::UnescapeXML;
using std::chrono::milliseconds;

constexpr const char* kBrand = "sbe2e";
constexpr const char* kXSMControl = "/yr/MediaServer_X_ServiceManager/control";
constexpr const char* kXSM = "urn:schemas-yarro-com:service:X_ServiceManager:1";
constexpr uint32_t kRequestMs = 10000;
constexpr unsigned kThumbnailTimeOutMs = 1500;

// An X_ServiceManager action with its arguments in order; the whole answer.
std::string XSMAction(unsigned short aPort, const std::string& anAction,
                      const std::vector<std::pair<std::string, std::string>>& anArguments) {
  std::string theBody = std::string("<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                                    "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:") +
                        anAction + " xmlns:u=\"" + kXSM + "\">";
  for (const auto& theArgument : anArguments)
    theBody += "<" + theArgument.first + ">" + EscapeXML(theArgument.second) + "</" + theArgument.first + ">";
  theBody += "</u:" + anAction + "></s:Body></s:Envelope>";
  return e2e::SOAPPost(aPort, kXSMControl, std::string(kXSM) + "#" + anAction, theBody);
}

std::string GetProperty(unsigned short aPort, const std::string& aService, const std::string& aProperty) {
  const std::string theAnswer =
      XSMAction(aPort, "GetProperty", {{"ServiceID", aService}, {"Property", aProperty}, {"Parameters", ""}});
  std::smatch theMatch;
  if (!std::regex_search(theAnswer, theMatch, std::regex("<Value>([^<]*)</Value>"))) return "<no value>";
  return UnescapeXML(theMatch[1]);
}

bool IsOK(const std::string& anAnswer) { return anAnswer.rfind("HTTP/1.0 200", 0) == 0 || anAnswer.rfind("HTTP/1.1 200", 0) == 0; }

// "file://" and the path with every byte outside A-Z a-z 0-9 - . _ ~ / percent-encoded.
std::string FileURI(const std::string& aPath) {
  std::string theURI = "file://";
  for (unsigned char c : aPath) {
    if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      theURI += static_cast<char>(c);
    } else {
      char theEscape[4];
      snprintf(theEscape, sizeof(theEscape), "%%%02X", c);
      theURI += theEscape;
    }
  }
  return theURI;
}

class ServiceBusE2ETest : public HelmaroDeviceTest {
protected:
  void SetUp() override {
    HelmaroDeviceTest::SetUp();
    mShared = mRoot / "media";
    fs::create_directories(mShared);
    const fs::path theFixtures(DMS_MEDIA_FIXTURES);
    // Files no other thumbnail provider makes a picture of: the peer is asked for each by its name.
    fs::copy_file(theFixtures / "ntsc.mpg", mShared / "raw.mpg");
    fs::copy_file(theFixtures / "notag.mp3", mShared / "path.mp3");
    fs::copy_file(theFixtures / "pal.mpg", mShared / "silent one.mpg");
    fs::copy_file(theFixtures / "song.mp3", mShared / "song.mp3");
    fs::copy_file(theFixtures / "cover.jpg", mShared / "cover.jpg");
    // Zandrel and the test plug-in side by side.
    mPlugins = mRoot / "sbus-plugins";
    fs::create_directories(mPlugins);
    for (const fs::directory_entry& theEntry : fs::directory_iterator(DMS_PLUGIN_DIR))
      fs::create_symlink(theEntry.path(), mPlugins / theEntry.path().filename());
    fs::create_symlink(CDS_TEST_PLUGIN_A, mPlugins / fs::path(CDS_TEST_PLUGIN_A).filename());
    mExtraEnv.push_back("DMS_TEST_PLUGIN_A_BROWSERS=aaa:2");
    mExtraEnv.push_back("DMS_TEST_PLUGIN_A_JOURNAL=" + (mRoot / "journal.txt").string());
  }
  void TearDown() override {
    mPeer.reset();
    HelmaroDeviceTest::TearDown();
    unsetenv("YR_CONFIG_PATH_FILE");
  }

  // The configuration with the test's brand (also this process's, for the peer), upload notification
  // on or off and the request channel for thumbnails.
  void Configure(bool afUploadNotify) {
    WriteConfig(0, mPlugins, mShared);
    std::ofstream(mRoot / "ConfigPath.ini") << "[Paths]\nReadOnly=" << (mRoot / "config").string()
                                            << "\nReadWrite=" << (mRoot / "data").string() << "\n\n[MBus]\nBrand="
                                            << kBrand << "\n";
    std::ofstream(mRoot / "config" / "SorvaneServer.ini")
        << "[UPnP]\nFriendlyName=E2E Server\n\n[WebServer]\nPort=0\n\n[Special]\nSearch=1\nUpload=0\n\n[Upload]\nNotify="
        << (afUploadNotify ? 1 : 0) << "\n\n[Plugins]\nPath=" << mPlugins.string() << "\n";
    std::ofstream(mRoot / "config" / "TamarelDataBase.ini")
        << "[Tamarel]\nDefaultFolders=" << mShared.string() << "\n\n[Thumbnails]\nIPCProvider=1\nIPCProviderTimeout="
        << kThumbnailTimeOutMs << "\n";
    setenv("YR_CONFIG_PATH_FILE", (mRoot / "ConfigPath.ini").c_str(), 1);
  }

  void StartPeer(bool afEventService = true) {
    mPeer.reset(new ServiceBusPeer(std::string(kBrand) + ":mediaserver:listener " + kBrand + ":testpeer", afEventService));
    ASSERT_TRUE(mPeer->Start());
  }

  unsigned short StartServer() {
    Start();
    const unsigned short thePort = WaitForPort();
    EXPECT_NE(0, thePort) << ReadFile(mRoot / "err.txt");
    return thePort;
  }

  // "quit" on the bus: "app_stopped" and exit code 0.
  void Quit() {
    ASSERT_TRUE(mPeer->SendBusCommand(std::string(kBrand) + ":mediaserver", "quit", ""));
    EXPECT_EQ(0, mServer->Wait()) << ReadFile(mRoot / "err.txt");
  }

  // Whether the peer saw the server's state added (true) or removed (false) last.
  bool ServerStateKnown() {
    for (auto it = mPeer->mRemoteStates.rbegin(); it != mPeer->mRemoteStates.rend(); ++it)
      if (it->first == std::string(kMediaServerService_Name) + "$") return it->second;
    return false;
  }

  // Sends one request to the server (aSend(bus, callback, user) gives its ID or null) and waits, bounded, for
  // its answer; afSucceeded says whether one came.
  template <class Record, class Send>
  Record Ask(Send aSend, bool& afSucceeded) {
    auto* theRequest = PendingRequest<Record>::New();
    char* theID = aSend(mPeer->SBus(), &theRequest->sCallback, theRequest);
    Record theResult;
    bool thefAnswered = false;
    if (theID == nullptr) {
      theRequest->NotSent();
      afSucceeded = false;
      return theResult;
    }
    free(theID);
    afSucceeded = theRequest->Wait(milliseconds(kRequestMs + 5000), theResult, thefAnswered);
    EXPECT_TRUE(thefAnswered) << "the callback never ran";
    theRequest->Release();
    return theResult;
  }

  MediaServer_SharedMediaCountInformation SharedMediaCount(const std::string& aPath, bool& afSucceeded) {
    return Ask<MediaServer_SharedMediaCountInformation>(
        [&aPath](yrSBusManager* aBus, MediaServerService_SharedMediaCountCallback aCallback, void* aUser) {
          return MediaServerService_GetSharedMediaCount(aBus, "", aPath.c_str(), kRequestMs, aCallback, aUser);
        },
        afSucceeded);
  }

  MediaServer_LocalFileInformation LocalFile(const std::string& anURI, bool& afSucceeded) {
    return Ask<MediaServer_LocalFileInformation>(
        [&anURI](yrSBusManager* aBus, MediaServerService_LocalFileCallback aCallback, void* aUser) {
          return MediaServerService_GetLocalFileNameForURI(aBus, "", anURI.c_str(), kRequestMs, aCallback, aUser);
        },
        afSucceeded);
  }

  // Seconds of inactivity, -1 when the request failed.
  long long InactivitySeconds() {
    auto* theRequest = PendingRequest<MediaServer_InactivityDuration>::New();
    char* theID =
        MediaServerService_GetInactivityDuration(mPeer->SBus(), "", kRequestMs, &theRequest->sCallback, theRequest);
    if (theID == nullptr) {
      theRequest->NotSent();
      return -1;
    }
    free(theID);
    MediaServer_InactivityDuration theResult;
    bool thefAnswered = false;
    const bool thefSucceeded = theRequest->Wait(milliseconds(kRequestMs + 5000), theResult, thefAnswered);
    theRequest->Release();
    return thefSucceeded ? static_cast<long long>(theResult.mSeconds) : -1;
  }

  // Waits (bounded) until the scan counted the five fixture files: 1 picture, 2 music, 2 video.
  bool WaitForScan() {
    for (const auto theEnd = Clock::now() + e2e::kTimeOut; Clock::now() < theEnd;) {
      bool thefSucceeded = false;
      const MediaServer_SharedMediaCountInformation theCount = SharedMediaCount("", thefSucceeded);
      if (thefSucceeded && theCount.mfValid && theCount.mPictureMediaCount == 1 && theCount.mAudioMediaCount == 2 &&
          theCount.mVideoMediaCount == 2)
        return true;
      std::this_thread::sleep_for(milliseconds(100));
    }
    return false;
  }

  // The res URL of the item titled aTitle in "All Media" whose path starts with aPrefix ("/tmr/I/",
  // "/thj_tmr/I/"); "" when there is none.
  static std::string ResourceOf(unsigned short aPort, const std::string& aTitle, const std::string& aPrefix) {
    const std::string theAnswer = e2e::Browse(aPort, "tmr/C/BI2");
    const std::string theTitle = "&lt;dc:title&gt;" + aTitle + "&lt;/dc:title&gt;";
    for (size_t theStart = theAnswer.find("&lt;item "); theStart != std::string::npos;) {
      const size_t theEnd = theAnswer.find("&lt;/item&gt;", theStart);
      if (theEnd == std::string::npos) break;
      const std::string theItem = theAnswer.substr(theStart, theEnd - theStart);
      if (theItem.find(theTitle) != std::string::npos) {
        const std::regex theRes("&gt;(http://[0-9.]+:[0-9]+" + aPrefix + "[^&<]+)&lt;/res&gt;");
        std::smatch theMatch;
        if (std::regex_search(theItem, theMatch, theRes)) return theMatch[1];
      }
      theStart = theAnswer.find("&lt;item ", theEnd);
    }
    return std::string();
  }

  static std::string PathOf(const std::string& anURL) { return anURL.substr(anURL.find('/', 7)); }

  // One action of the test plug-in's browser "aaa" through X_ServiceManager.
  void PluginAction(unsigned short aPort, const std::string& anAction, const std::string& aParameter) {
    const std::string theAnswer =
        XSMAction(aPort, "PerformAction", {{"ServiceID", "aaa"}, {"ActionID", anAction}, {"Parameter", aParameter}});
    EXPECT_TRUE(IsOK(theAnswer)) << theAnswer;
  }
  void PluginSet(unsigned short aPort, const std::string& aProperty, const std::string& aValue) {
    const std::string theAnswer = XSMAction(
        aPort, "SetProperty", {{"ServiceID", "aaa"}, {"PropertyID", aProperty}, {"Parameter", ""}, {"PropertyValue", aValue}});
    EXPECT_TRUE(IsOK(theAnswer)) << theAnswer;
  }
  // LAST_ANSWER once it is no longer aNot (bounded); the last value read.
  std::string LastAnswerOtherThan(unsigned short aPort, const std::string& aNot) {
    std::string theValue;
    for (const auto theEnd = Clock::now() + e2e::kTimeOut; Clock::now() < theEnd;) {
      theValue = GetProperty(aPort, "aaa", "LAST_ANSWER");
      if (theValue != aNot) break;
      std::this_thread::sleep_for(milliseconds(50));
    }
    return theValue;
  }

  fs::path mShared;
  fs::path mPlugins;
  std::unique_ptr<ServiceBusPeer> mPeer;
};

// The published state follows the server's life and its friendly name; the three requests answer.
TEST_F(ServiceBusE2ETest, StateCommandsAndRequests) {
  Configure(false);
  StartPeer();
  const unsigned short thePort = StartServer();
  ASSERT_NE(0, thePort);

  // Added, with the web server's port and both names.
  ASSERT_TRUE(mPeer->WaitFor([&] { return ServerStateKnown() && !mPeer->mServerStates.empty(); }))
      << ReadFile(mRoot / "err.txt");
  const ServiceBusPeer::ServerState theFirst =
      mPeer->Read<ServiceBusPeer::ServerState>([&] { return mPeer->mServerStates.back(); });
  EXPECT_EQ(thePort, theFirst.mPort);
  EXPECT_EQ("E2E Server", theFirst.mFriendlyName);
  EXPECT_FALSE(theFirst.mFriendlyNameUnresolved.empty());

  // The name changes by service-bus command, then by bus command; each is republished and saved.
  ASSERT_TRUE(MediaServerService_setfriendlyname(mPeer->SBus(), "", "Attic"));
  EXPECT_TRUE(mPeer->WaitFor([&] { return mPeer->mServerStates.back().mFriendlyName == "Attic"; }));
  ASSERT_TRUE(mPeer->SendBusCommand(std::string(kBrand) + ":mediaserver", "setfriendlyname", "Den & Co"));
  EXPECT_TRUE(mPeer->WaitFor([&] { return mPeer->mServerStates.back().mFriendlyName == "Den & Co"; }));
  EXPECT_EQ(thePort, mPeer->Read<unsigned>([&] { return mPeer->mServerStates.back().mPort; }));
  // Saved in the server's own copy of its settings (the device takes it at its next start).
  std::string theSaved;
  for (const fs::directory_entry& theEntry : fs::directory_iterator(mRoot / "data"))
    if (theEntry.path().extension() == ".ini") theSaved += ReadFile(theEntry.path());
  EXPECT_NE(std::string::npos, theSaved.find("FriendlyName=Den & Co")) << theSaved;

  // Counts of the whole database; an unknown folder is invalid.
  ASSERT_TRUE(WaitForScan()) << ReadFile(mRoot / "err.txt");
  bool thefSucceeded = false;
  MediaServer_SharedMediaCountInformation theCount = SharedMediaCount("", thefSucceeded);
  EXPECT_TRUE(thefSucceeded && theCount.mfValid);
  EXPECT_EQ(0u, theCount.mPlaylistCount);
  theCount = SharedMediaCount("/nowhere/", thefSucceeded);
  EXPECT_TRUE(thefSucceeded);
  EXPECT_FALSE(theCount.mfValid);

  // Local files: the test plug-in's own answer with its type, a Zandrel item with a blank in its file
  // name, and URIs that resolve to nothing.
  const std::string theBlankItem = ResourceOf(thePort, "silent one", "/tmr/I/");
  ASSERT_FALSE(theBlankItem.empty()) << e2e::Browse(thePort, "tmr/C/BI2");
  struct LocalCase {
    std::string mURI;
    std::string mFileURI;
    std::string mMimeType;
    std::string mDLNAPart;
  };
  const std::string theBase = "http://127.0.0.1:" + std::to_string(thePort);
  const LocalCase theCases[] = {
      {theBase + "/aaa/music/a.mp3", "file:///media/music/a.mp3", "audio/mpeg", "DLNA.ORG_PN=MP3"},
      {theBlankItem, FileURI((mShared / "silent one.mpg").string()), "video/mpeg", ""},
      {theBase + "/zzz/none.mp3", "", "", ""},
      {"", "", "", ""},
      {"not a uri", "", "", ""},
  };
  for (const LocalCase& theCase : theCases) {
    SCOPED_TRACE(theCase.mURI);
    const MediaServer_LocalFileInformation theInfo = LocalFile(theCase.mURI, thefSucceeded);
    EXPECT_TRUE(thefSucceeded);
    EXPECT_EQ(theCase.mFileURI, theInfo.mURI.c_str());
    if (theCase.mFileURI.empty()) {
      EXPECT_STREQ("", theInfo.mMimeType.c_str());
      EXPECT_STREQ("", theInfo.mDLNAInfo.c_str());
    } else {
      EXPECT_EQ(0u, std::string(theInfo.mMimeType.c_str()).rfind(theCase.mMimeType, 0)) << theInfo.mMimeType.c_str();
      EXPECT_NE(std::string::npos, std::string(theInfo.mDLNAInfo.c_str()).find(theCase.mDLNAPart))
          << theInfo.mDLNAInfo.c_str();
    }
  }

  // Inactivity: idle for 3 s, then right after a Browse.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_GE(InactivitySeconds(), 2);
  EXPECT_TRUE(IsOK(e2e::Browse(thePort, "0")));
  const long long theAfterBrowse = InactivitySeconds();
  EXPECT_GE(theAfterBrowse, 0);
  EXPECT_LE(theAfterBrowse, 1);

  // "quit": the state is removed and the server ends.
  Quit();
  EXPECT_TRUE(mPeer->WaitFor([&] { return !ServerStateKnown(); }));
  EXPECT_TRUE(mPeer->WaitFor([&] {
    for (const ServiceBusPeer::BusCommand& theCommand : mPeer->mBusCommands)
      if (theCommand.mCommand == "app_stopped") return true;
    return false;
  }));
}

// A plug-in's upload event reaches the peer's EventService only with [Upload] Notify=1.
TEST_F(ServiceBusE2ETest, UploadEventReachesThePeerOnlyWhenNotifyIsOn) {
  for (const bool thefNotify : {true, false}) {
    SCOPED_TRACE(thefNotify ? "Notify=1" : "Notify=0");
    Configure(thefNotify);
    StartPeer();
    const unsigned short thePort = StartServer();
    ASSERT_NE(0, thePort);
    ASSERT_TRUE(mPeer->WaitFor([&] { return ServerStateKnown(); })) << ReadFile(mRoot / "err.txt");

    if (thefNotify) {
      // The server learns that the peer owns an EventService over the bus, a moment after the peer has
      // its state: an upload before that has no one to tell. Once it knows, every upload is told.
      bool thefTold = false;
      for (int i = 0; i < 20 && !thefTold; ++i) {
        PluginAction(thePort, "POST_UPLOAD", "/media/new upload.jpg");
        thefTold = mPeer->WaitFor([&] { return !mPeer->mEvents.empty(); }, milliseconds(1000));
      }
      ASSERT_TRUE(thefTold) << ReadFile(mRoot / "err.txt");
      const ServiceBusPeer::Event theEvent = mPeer->Read<ServiceBusPeer::Event>([&] { return mPeer->mEvents[0]; });
      EXPECT_EQ("Server", theEvent.mSender);
      yrJSONMessageBuilder theJSON;
      ASSERT_TRUE(theJSON.LoadFromJSON(theEvent.mJSON.c_str())) << theEvent.mJSON;
      EXPECT_STREQ("ServerUploadNew", theJSON.GetFunctionName().c_str());
      EXPECT_STREQ("/media/new upload.jpg", theJSON.GetStringParameter("FilePath").c_str());
    } else {
      // The event goes through the query thread: once a Browse queued after it is answered, an event
      // would have been sent.
      PluginAction(thePort, "POST_UPLOAD", "/media/new upload.jpg");
      EXPECT_TRUE(IsOK(e2e::Browse(thePort, "0")));
      EXPECT_FALSE(mPeer->WaitFor([&] { return !mPeer->mEvents.empty(); }, milliseconds(1500)));
    }
    Quit();
    mPeer.reset();
  }
}

// A plug-in's request: not sent without an EventService owner; answered by the peer; failed at its
// time-out when the peer stays silent; failed once, before the plug-in is unloaded, at a stop.
TEST_F(ServiceBusE2ETest, PluginRequestsOverTheRequestChannel) {
  Configure(false);
  const unsigned short thePort = StartServer();
  ASSERT_NE(0, thePort);

  // No peer yet.
  PluginSet(thePort, "TIMEOUT", "3000");
  PluginAction(thePort, "SEND_REQUEST", "nobody");
  EXPECT_EQ("unsent", GetProperty(thePort, "aaa", "LAST_ANSWER"));

  // The peer comes: once the server knows it, the request is answered.
  StartPeer();
  ASSERT_TRUE(mPeer->WaitFor([&] { return ServerStateKnown(); })) << ReadFile(mRoot / "err.txt");
  std::string theAnswer;
  for (const auto theEnd = Clock::now() + e2e::kTimeOut; Clock::now() < theEnd;) {
    PluginAction(thePort, "SEND_REQUEST", "hello");
    theAnswer = LastAnswerOtherThan(thePort, "pending");
    if (theAnswer != "unsent") break;
    std::this_thread::sleep_for(milliseconds(100));
  }
  ASSERT_EQ(0u, theAnswer.rfind("1|", 0)) << theAnswer;
  EXPECT_NE(std::string::npos, theAnswer.find("pong")) << theAnswer;
  {
    const ServiceBusPeer::Event theRequest = mPeer->Read<ServiceBusPeer::Event>([&] { return mPeer->mRequests.back(); });
    yrJSONMessageBuilder theJSON;
    ASSERT_TRUE(theJSON.LoadFromJSON(theRequest.mJSON.c_str())) << theRequest.mJSON;
    EXPECT_STREQ("TestRequest", theJSON.GetFunctionName().c_str());
    EXPECT_STREQ("hello", theJSON.GetStringParameter("Text").c_str());
  }

  // A silent peer: failure after the time-out.
  mPeer->SetSilent(true);
  PluginSet(thePort, "TIMEOUT", "1000");
  const auto theStart = Clock::now();
  PluginAction(thePort, "SEND_REQUEST", "quiet");
  EXPECT_EQ("pending", GetProperty(thePort, "aaa", "LAST_ANSWER"));
  theAnswer = LastAnswerOtherThan(thePort, "pending");
  const auto theElapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - theStart).count();
  EXPECT_EQ(0u, theAnswer.rfind("0|", 0)) << theAnswer;
  EXPECT_GE(theElapsed, 900);
  EXPECT_LT(theElapsed, 6000);

  // Pending at the stop: one failure, before the plug-in is unloaded, and nothing after.
  PluginSet(thePort, "TIMEOUT", "60000");
  PluginAction(thePort, "SEND_REQUEST", "forever");
  EXPECT_EQ("pending", GetProperty(thePort, "aaa", "LAST_ANSWER"));
  Quit();
  std::vector<std::string> theLines;
  {
    std::istringstream theJournal(ReadFile(mRoot / "journal.txt"));
    for (std::string theLine; std::getline(theJournal, theLine);) theLines.push_back(theLine);
  }
  ASSERT_EQ(4u, theLines.size()) << ReadFile(mRoot / "journal.txt");
  EXPECT_EQ(0u, theLines[0].rfind("answer 1|", 0)) << theLines[0];
  EXPECT_EQ(0u, theLines[1].rfind("answer 0|", 0)) << theLines[1];
  EXPECT_EQ(0u, theLines[2].rfind("answer 0|", 0)) << theLines[2];
  EXPECT_EQ("Uninstall", theLines[3]);
}

// Thumbnails the other providers decline are asked of the peer: its raw JPEG, a file it names, and
// with no answer the default picture after the time-out.
TEST_F(ServiceBusE2ETest, ThumbnailsFromThePeer) {
  Configure(false);
  const std::string theRaw = ReadFile(fs::path(DMS_MEDIA_FIXTURES) / "cover.jpg");
  const std::string theNamed = ReadFile(fs::path(DMS_MEDIA_FIXTURES) / "exif.jpg");
  const fs::path theAnswerFile = mRoot / "peer thumbnail.jpg";
  std::ofstream(theAnswerFile, std::ios::binary) << theNamed;
  StartPeer();
  mPeer->SetThumbnailAnswers(theRaw, theAnswerFile.string());
  const unsigned short thePort = StartServer();
  ASSERT_NE(0, thePort);
  ASSERT_TRUE(mPeer->WaitFor([&] { return ServerStateKnown(); })) << ReadFile(mRoot / "err.txt");
  ASSERT_TRUE(WaitForScan()) << ReadFile(mRoot / "err.txt");

  struct Case {
    const char* mTitle;
    const std::string* mExpected;  // null: the default picture
  };
  for (const Case& theCase : {Case{"raw", &theRaw}, Case{"path", &theNamed}, Case{"silent one", nullptr}}) {
    SCOPED_TRACE(theCase.mTitle);
    const std::string theURL = ResourceOf(thePort, theCase.mTitle, "/thj_tmr/I/");
    ASSERT_FALSE(theURL.empty()) << e2e::Browse(thePort, "tmr/C/BI2");
    const size_t theAsked = mPeer->Read<size_t>([&] { return mPeer->mRequests.size(); });
    const auto theStart = Clock::now();
    const std::string theAnswer = e2e::HTTPGet(thePort, PathOf(theURL));
    const auto theElapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - theStart).count();
    ASSERT_TRUE(IsOK(theAnswer)) << theAnswer.substr(0, 300);
    const std::string thePicture = Body(theAnswer);
    if (theCase.mExpected != nullptr) {
      EXPECT_TRUE(thePicture == *theCase.mExpected) << thePicture.size() << " bytes";
    } else {
      EXPECT_EQ(0u, thePicture.rfind("\xFF\xD8\xFF", 0));
      EXPECT_FALSE(thePicture == theRaw || thePicture == theNamed);
      EXPECT_GE(theElapsed, static_cast<long long>(kThumbnailTimeOutMs) - 200);
      EXPECT_LT(theElapsed, static_cast<long long>(kThumbnailTimeOutMs) + 5000);
    }
    // The peer was asked about that very file.
    const ServiceBusPeer::Event theRequest = mPeer->Read<ServiceBusPeer::Event>(
        [&] { return mPeer->mRequests.size() > theAsked ? mPeer->mRequests.back() : ServiceBusPeer::Event(); });
    yrJSONMessageBuilder theJSON;
    ASSERT_TRUE(theJSON.LoadFromJSON(theRequest.mJSON.c_str())) << theRequest.mJSON;
    EXPECT_STREQ("ThumbnailGenerate", theJSON.GetFunctionName().c_str());
    EXPECT_EQ(0u, std::string(theJSON.GetStringParameter("FilePath").c_str()).rfind((mShared / theCase.mTitle).string(), 0))
        << theJSON.GetStringParameter("FilePath").c_str();
  }
  Quit();
}

}  // namespace

// The server stops in the middle of bus commands, service-bus requests and malformed service-bus traffic:
// it ends with code 0 and no failed check, and every request the peer sent ends exactly once.
TEST_F(ServiceBusE2ETest, StoppingAmidTrafficIsClean) {
  struct Tally {
    std::atomic<int> mSent{0};
    std::atomic<int> mEnded{0};
    static void sOnCount(yrSBusManager*, const char*, bool, const char*, void* aUserData,
                         const MediaServer_SharedMediaCountInformation*) {
      static_cast<Tally*>(aUserData)->mEnded++;
    }
    static void sOnInactivity(yrSBusManager*, const char*, bool, const char*, void* aUserData,
                              const MediaServer_InactivityDuration*) {
      static_cast<Tally*>(aUserData)->mEnded++;
    }
    static void sOnLocalFile(yrSBusManager*, const char*, bool, const char*, void* aUserData,
                             const MediaServer_LocalFileInformation*) {
      static_cast<Tally*>(aUserData)->mEnded++;
    }
  };
  Tally theTally;
  Configure(false);
  StartPeer();
  const unsigned short thePort = StartServer();
  ASSERT_NE(0, thePort);
  ASSERT_TRUE(mPeer->WaitFor([&] { return ServerStateKnown(); })) << ReadFile(mRoot / "err.txt");

  const std::string theServer = std::string(kBrand) + ":mediaserver";
  const std::string theSBus = std::string(kBrand) + ":sbus";
  const std::string theURI = "http://127.0.0.1:" + std::to_string(thePort) + "/aaa/music/a.mp3";
  auto Send = [&](char* anID) {
    if (anID == nullptr) return;
    theTally.mSent++;
    free(anID);
  };
  // A bounded stream, paced to what the bus carries, with "exit" over the service bus in its middle.
  for (int i = 0; i < 80; ++i) {
    if (i == 40) {
      ASSERT_TRUE(MediaServerService_exit(mPeer->SBus(), ""));
    }
    mPeer->SendBusCommand(theServer, "get_scan_interval", "");
    mPeer->SendBusCommand(theSBus, "sbus.req", i % 2 == 0 ? "MediaServerService \"\" GetSharedMediaCount" : "(");
    Send(MediaServerService_GetSharedMediaCount(mPeer->SBus(), "", "", 2000, &Tally::sOnCount, &theTally));
    Send(MediaServerService_GetInactivityDuration(mPeer->SBus(), "", 2000, &Tally::sOnInactivity, &theTally));
    Send(MediaServerService_GetLocalFileNameForURI(mPeer->SBus(), "", theURI.c_str(), 2000, &Tally::sOnLocalFile,
                                                   &theTally));
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_EQ(0, mServer->Wait()) << ReadFile(mRoot / "err.txt");
  const std::string theLog = ReadFile(mRoot / "err.txt");
  EXPECT_EQ(std::string::npos, theLog.find("Assertion failed")) << theLog;
  EXPECT_EQ(std::string::npos, theLog.find("fault signal")) << theLog;
  // Answered, failed at their time-out, or failed when the peer leaves: each once.
  EXPECT_TRUE(e2e::WaitUntil([&] { return theTally.mEnded.load() == theTally.mSent.load(); }))
      << theTally.mEnded.load() << " of " << theTally.mSent.load();
  mPeer->Stop();
  EXPECT_EQ(theTally.mSent.load(), theTally.mEnded.load());
  EXPECT_GT(theTally.mSent.load(), 0);
}

// A name given on the admin page is saved as typed and, after the restart the page asks for, the new
// server publishes it.
TEST_F(ServiceBusE2ETest, AdminPageNameReachesThePeer) {
  Configure(false);
  StartPeer();
  const unsigned short thePort = StartServer();
  ASSERT_NE(0, thePort);
  ASSERT_TRUE(mPeer->WaitFor([&] { return ServerStateKnown(); })) << ReadFile(mRoot / "err.txt");
  e2e::HTTPGet(thePort, "/web/admin/setFriendlyName?name=Tom+%26+50%25");
  EXPECT_TRUE(mPeer->WaitFor([&] {
    return !mPeer->mServerStates.empty() && mPeer->mServerStates.back().mFriendlyName == "Tom & 50%";
  })) << ReadFile(mRoot / "err.txt");
  Quit();
}
