// Device authorization of browsing, end to end: the server program with the test plug-in, SOAP Browse
// from several loopback addresses (each a device without a readable MAC), and a service-bus peer in this
// process that answers the server's "Authorization" question as each step scripts. Runs inside a private
// network namespace (the device and the bus multicast).
#include <gtest/gtest.h>

#include "HelmaroE2E.h"
#include "LoopbackFrom.h"
#include "ServiceBusPeer.h"

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using e2e::Clock;
using e2e::HelmaroDeviceTest;
using e2e::ReadFile;
using e2e::ServiceBusPeer;
namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr const char* kBrand = "authe2e";
constexpr const char* kQuestion = "Authorization";
constexpr const char* kRefusedText = "Cannot access the specified resource: You are not autorized";
// The address of the warm-up browse, which no step uses.
constexpr const char* kWarmUpSource = "127.0.0.254";

std::string Answer(const char* anAllowed, bool afStatus = true) {
  return std::string("{\"function\":\"Authorization\",\"status\":") + (afStatus ? "true" : "false") +
         ",\"parameters\":{\"Allowed\":\"" + anAllowed + "\"}}";
}
const std::string kNoAllowed = "{\"function\":\"Authorization\",\"status\":true,\"parameters\":{}}";
const std::string kSilent;  // no answer at all

long long MillisecondsSince(Clock::time_point aStart) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - aStart).count();
}

class AuthorizationE2ETest : public HelmaroDeviceTest {
protected:
  void SetUp() override {
    HelmaroDeviceTest::SetUp();
    mPlugins = mRoot / "auth-plugins";
    fs::create_directories(mPlugins);
    fs::create_symlink(CDS_TEST_PLUGIN_A, mPlugins / fs::path(CDS_TEST_PLUGIN_A).filename());
    mExtraEnv.push_back("DMS_TEST_PLUGIN_A_BROWSERS=aaa:2");
  }
  void TearDown() override {
    mPeer.reset();
    HelmaroDeviceTest::TearDown();
    unsetenv("YR_CONFIG_PATH_FILE");
  }

  // The server's settings with these [Authorization] and [Special] lines; the peer uses the same brand.
  void Configure(const std::string& anAuthorization, const std::string& aSpecial = "") {
    WriteConfig(0, mPlugins);
    std::ofstream(mRoot / "ConfigPath.ini") << "[Paths]\nReadOnly=" << (mRoot / "config").string()
                                            << "\nReadWrite=" << (mRoot / "data").string() << "\n\n[MBus]\nBrand="
                                            << kBrand << "\n";
    std::ofstream(mRoot / "config" / "SorvaneServer.ini")
        << "[UPnP]\nFriendlyName=Auth E2E\n\n[WebServer]\nPort=0\n\n[Plugins]\nPath=" << mPlugins.string()
        << "\n\n[Special]\nSearch=1\n" << aSpecial << "\n\n[Authorization]\n" << anAuthorization << "\n";
    setenv("YR_CONFIG_PATH_FILE", (mRoot / "ConfigPath.ini").c_str(), 1);
  }

  // The peer, then the server; the server's port (0 on failure).
  unsigned short StartAll() {
    mPeer.reset(new ServiceBusPeer(std::string(kBrand) + ":mediaserver:listener " + kBrand + ":testpeer", true));
    EXPECT_TRUE(mPeer->Start());
    Start();
    const unsigned short thePort = WaitForPort();
    EXPECT_NE(0, thePort) << ReadFile(mRoot / "err.txt");
    return thePort;
  }

  // Until the server knows the peer, its question cannot be sent (the default answers and nothing is
  // remembered): browses from an address of its own until the peer has been asked once.
  bool WarmUp(unsigned short aPort) {
    mPeer->SetAnswer(kQuestion, Answer("1"));
    for (const auto theEnd = Clock::now() + e2e::kTimeOut; Clock::now() < theEnd;) {
      e2e::BrowseFrom(kWarmUpSource, aPort, "0");
      if (mPeer->RequestCount(kQuestion) > 0) return true;
      std::this_thread::sleep_for(milliseconds(100));
    }
    return false;
  }

  // The last question's JSON.
  yrJSONMessageBuilder LastQuestion() {
    const ServiceBusPeer::Event theRequest = mPeer->Read<ServiceBusPeer::Event>(
        [&] { return mPeer->mRequests.empty() ? ServiceBusPeer::Event() : mPeer->mRequests.back(); });
    yrJSONMessageBuilder theJSON;
    EXPECT_TRUE(theJSON.LoadFromJSON(theRequest.mJSON.c_str())) << theRequest.mJSON;
    return theJSON;
  }

  static std::string SearchFrom(const char* aSource, unsigned short aPort) {
    return e2e::SOAPActionFrom(aSource, aPort, e2e::kControlPath, e2e::kContentDirectory, "Search",
                               {{"ContainerID", "0"},
                                {"SearchCriteria", "*"},
                                {"Filter", "*"},
                                {"StartingIndex", "0"},
                                {"RequestedCount", "0"},
                                {"SortCriteria", ""}});
  }

  // Whether a Browse answer is the full answer (true) or the 715 fault with its text (false); anything
  // else fails the test.
  static bool Served(const std::string& anAnswer) {
    if (e2e::StatusOf(anAnswer) == 200) {
      EXPECT_NE(std::string::npos, anAnswer.find("</u:BrowseResponse>")) << anAnswer;
      return true;
    }
    EXPECT_EQ(500, e2e::StatusOf(anAnswer)) << anAnswer;
    EXPECT_EQ(715, e2e::UPnPErrorOf(anAnswer)) << anAnswer;
    const std::string theDescription = std::string("<errorDescription>") + kRefusedText + "</errorDescription>";
    EXPECT_NE(std::string::npos, anAnswer.find(theDescription)) << anAnswer;
    return false;
  }

  fs::path mPlugins;
  std::unique_ptr<ServiceBusPeer> mPeer;
};

// --- the table -------------------------------------------------------------------------------------------

struct Step {
  const char* mSource;
  std::string mAnswer;  // the peer's answer to a question of this step (kSilent: none)
  bool mfServed;        // the Browse is answered (else 715)
  size_t mAsked;        // questions of this row so far, after the step
  bool mfSearch = false;  // a Search in place of the Browse
};

struct AuthorizationRow {
  const char* mName;
  const char* mSettings;
  std::vector<Step> mSteps;
};

const AuthorizationRow kRows[] = {
    {"Off", "Enable=0\nTimeout=1\n", {{"127.0.0.1", Answer("0"), true, 0}, {"127.0.0.2", Answer("0"), true, 0}}},
    {"AllowedIsRemembered", "Enable=1\nTimeout=1\n",
     {{"127.0.0.1", Answer("1"), true, 1}, {"127.0.0.1", Answer("0"), true, 1}}},
    {"RefusedIsRemembered", "Enable=1\nTimeout=1\n",
     {{"127.0.0.1", Answer("0"), false, 1},
      {"127.0.0.1", Answer("1"), false, 1},
      {"127.0.0.1", Answer("1"), false, 1, true}}},
    {"OtherAnswerRefuses", "Enable=1\nTimeout=1\n",
     {{"127.0.0.1", Answer("yes"), false, 1}, {"127.0.0.1", Answer("1"), false, 1}}},
    // Without an answer the default decides and the device is asked again.
    {"SilenceDefaultAllow", "Enable=1\nTimeout=1\n",
     {{"127.0.0.1", kSilent, true, 1}, {"127.0.0.1", kSilent, true, 2}}},
    {"EmptyAnswerDefaultAllow", "Enable=1\nTimeout=1\nDefault=allow\n",
     {{"127.0.0.1", Answer(""), true, 1}, {"127.0.0.1", kNoAllowed, true, 2}}},
    {"FalseStatusDefaultAllow", "Enable=1\nTimeout=1\n",
     {{"127.0.0.1", Answer("1", false), true, 1}, {"127.0.0.1", Answer("0", false), true, 2}}},
    {"SilenceDefaultDeny", "Enable=1\nTimeout=1\nDefault=deny\n",
     {{"127.0.0.1", kSilent, false, 1}, {"127.0.0.1", kSilent, false, 2}}},
    {"SilenceDefaultAllowIsExact", "Enable=1\nTimeout=1\nDefault=Allow\n",
     {{"127.0.0.1", kSilent, false, 1}, {"127.0.0.1", Answer(""), false, 2}}},
    // Devices without a MAC are told apart by their address: one's answer decides for it alone.
    {"EachAddressIsAsked", "Enable=1\nTimeout=1\n",
     {{"127.0.0.1", Answer("1"), true, 1},
      {"127.0.0.2", Answer("0"), false, 2},
      {"127.0.0.1", Answer("0"), true, 2},
      {"127.0.0.2", Answer("1"), false, 2}}},
};

class AuthorizationTableTest : public AuthorizationE2ETest, public ::testing::WithParamInterface<AuthorizationRow> {};

TEST_P(AuthorizationTableTest, Browse) {
  const AuthorizationRow& theRow = GetParam();
  Configure(theRow.mSettings);
  const unsigned short thePort = StartAll();
  ASSERT_NE(0, thePort);
  const bool thefEnabled = std::string(theRow.mSettings).find("Enable=1") != std::string::npos;
  if (thefEnabled) {
    ASSERT_TRUE(WarmUp(thePort)) << ReadFile(mRoot / "err.txt");
  }
  const size_t theBase = mPeer->RequestCount(kQuestion);
  for (size_t i = 0; i < theRow.mSteps.size(); ++i) {
    const Step& theStep = theRow.mSteps[i];
    SCOPED_TRACE("step " + std::to_string(i) + " from " + theStep.mSource);
    mPeer->SetAnswer(kQuestion, theStep.mAnswer, theStep.mAnswer.empty());
    EXPECT_EQ(theStep.mfServed, Served(theStep.mfSearch ? SearchFrom(theStep.mSource, thePort)
                                                        : e2e::BrowseFrom(theStep.mSource, thePort, "0")));
    EXPECT_EQ(theStep.mAsked, mPeer->RequestCount(kQuestion) - theBase);
  }
  if (!thefEnabled) {
    EXPECT_EQ(0u, mPeer->RequestCount(kQuestion));
  }
  EXPECT_EQ(0, Stop()) << ReadFile(mRoot / "err.txt");
}

INSTANTIATE_TEST_SUITE_P(Rows, AuthorizationTableTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<AuthorizationRow>& anInfo) { return anInfo.param.mName; });

// --- single cases ------------------------------------------------------------------------------------------

// A peer without a readable MAC is named by the all-zero MAC; the User-Agent goes byte for byte.
TEST_F(AuthorizationE2ETest, QuestionCarriesTheMACAndTheUserAgent) {
  Configure("Enable=1\nTimeout=1\n");
  const unsigned short thePort = StartAll();
  ASSERT_NE(0, thePort);
  ASSERT_TRUE(WarmUp(thePort)) << ReadFile(mRoot / "err.txt");
  const std::string theUserAgent = "Player/2.0 (\"quoted\"; back\\slash \\\\ two) UPnP/1.0 {x}";
  EXPECT_TRUE(Served(e2e::BrowseFrom("127.0.0.3", thePort, "0", theUserAgent)));
  const yrJSONMessageBuilder theQuestion = LastQuestion();
  EXPECT_STREQ(kQuestion, theQuestion.GetFunctionName().c_str());
  EXPECT_STREQ("00:00:00:00:00:00", theQuestion.GetStringParameter("MAC").c_str());
  EXPECT_EQ(theUserAgent, theQuestion.GetStringParameter("UserAgent").c_str());
  EXPECT_EQ(0, Stop());
}

// Without [Authorization] Timeout the question is given 10 s.
TEST_F(AuthorizationE2ETest, SilenceLastsTheDefaultTenSeconds) {
  Configure("Enable=1\n");
  const unsigned short thePort = StartAll();
  ASSERT_NE(0, thePort);
  ASSERT_TRUE(WarmUp(thePort)) << ReadFile(mRoot / "err.txt");
  mPeer->SetAnswer(kQuestion, kSilent, true);
  const auto theStart = Clock::now();
  EXPECT_TRUE(Served(e2e::BrowseFrom("127.0.0.1", thePort, "0")));
  const long long theElapsed = MillisecondsSince(theStart);
  EXPECT_GE(theElapsed, 9500);
  EXPECT_LT(theElapsed, 14500);
  EXPECT_EQ(0, Stop());
}

// A stop while the user is asked does not wait for the question's time-out.
TEST_F(AuthorizationE2ETest, StoppingDuringAQuestionEndsPromptly) {
  Configure("Enable=1\nTimeout=120\n");
  const unsigned short thePort = StartAll();
  ASSERT_NE(0, thePort);
  ASSERT_TRUE(WarmUp(thePort)) << ReadFile(mRoot / "err.txt");
  mPeer->SetAnswer(kQuestion, kSilent, true);
  const size_t theAsked = mPeer->RequestCount(kQuestion);
  std::thread theBrowser([&] { e2e::BrowseFrom("127.0.0.1", thePort, "0"); });
  EXPECT_TRUE(e2e::WaitUntil([&] { return mPeer->RequestCount(kQuestion) > theAsked; }));
  const auto theStart = Clock::now();
  EXPECT_EQ(0, Stop()) << ReadFile(mRoot / "err.txt");
  EXPECT_LT(MillisecondsSince(theStart), 10000);
  theBrowser.join();
  const std::string theLog = ReadFile(mRoot / "err.txt");
  EXPECT_EQ(std::string::npos, theLog.find("Assertion failed")) << theLog;
}

// The server's own look-up for a record destination is no device's browse: it asks nobody and does not
// wait for a silent peer.
TEST_F(AuthorizationE2ETest, RecordContainerLookUpIsNotHeldUp) {
  Configure("Enable=1\nTimeout=120\n", "HDLnk=1\n");
  const unsigned short thePort = StartAll();
  ASSERT_NE(0, thePort);
  ASSERT_TRUE(WarmUp(thePort)) << ReadFile(mRoot / "err.txt");
  mPeer->SetAnswer(kQuestion, kSilent, true);
  const size_t theAsked = mPeer->RequestCount(kQuestion);
  const auto theStart = Clock::now();
  const std::string theAnswer = e2e::SOAPActionFrom(
      kWarmUpSource, thePort, e2e::kControlPath, e2e::kContentDirectory, "X_HDLnkGetRecordContainerID",
      {{"RecordDestinationID", "0"},
       {"Elements", "<DIDL-Lite><item><upnp:class>object.item.videoItem</upnp:class></item></DIDL-Lite>"}});
  EXPECT_LT(MillisecondsSince(theStart), 3000);
  EXPECT_EQ(200, e2e::StatusOf(theAnswer)) << theAnswer;
  EXPECT_NE(std::string::npos, theAnswer.find("X_HDLnkGetRecordContainerIDResponse")) << theAnswer;
  EXPECT_EQ(theAsked, mPeer->RequestCount(kQuestion));
  EXPECT_EQ(0, Stop());
}

}  // namespace
