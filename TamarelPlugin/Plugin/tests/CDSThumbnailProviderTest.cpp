// The thumbnail provider over the server's request channel, through the server's own CDS_SendRequest
// with a service bus that answers as the test says: what it asks, which answers give a picture, and
// that refused, timed-out and lost requests end without touching the finished request's data.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CDSThumbnailProvider.h"
#include "ContentDirectoryServer.h"
#include "MediaServerConfig.h"
#include "fixtures/FakeServiceBus.h"
#include "yrBase64.h"
#include "yrFile.h"
#include "yrJSONMessageBuilder.h"
#include "yrPropertyList.h"

namespace {

using Clock = std::chrono::steady_clock;

// A service bus whose request answers are scripted.
class ScriptedBus : public FakeServiceBus {
public:
  // kRefuse returns false and never calls back. The other modes accept the request and owe one
  // callback: inside the call, from a thread after the time-out, or when AnswerLate runs.
  enum Mode { kRefuse, kAnswerAtOnce, kTimeOut, kNeverAnswer };

  bool RequestEvent(const char*, const char*, const char* aJSON, uint32_t aTimeOutMs, DMSSBusRequestCallback aCallback,
                    void* aUserData) override {
    // Recorded before the mode is looked at, so refused requests are kept too.
    mRequests.push_back(aJSON);
    mTimeOuts.push_back(aTimeOutMs);
    switch (mMode) {
      case kRefuse:
        return false;
      case kAnswerAtOnce:  // before the requester starts waiting
        // The completion signals before BuildThumbnail reaches its Wait, so the picture arrives
        // only if the condition remembers an early signal.
        aCallback(aUserData, mfSucceeded, mAnswer.c_str());
        return true;
      case kTimeOut:
        // Captured by value, since this call has returned and its parameters are gone when the
        // thread wakes.
        mThreads.emplace_back([=] {
          std::this_thread::sleep_for(std::chrono::milliseconds(aTimeOutMs));
          aCallback(aUserData, false, nullptr);
        });
        return true;
      case kNeverAnswer:
        mLost.push_back({aCallback, aUserData});
        return true;
    }
    return false;
  }
  // Delivers the answers held back, late.
  void AnswerLate() {
    // Every held request gets mAnswer as it stands now, not as it was when the request was made.
    for (const auto& theLost : mLost) theLost.first(theLost.second, true, mAnswer.c_str());
    // Each user data pointer may be delivered once only, because the completion frees it; clearing
    // the list keeps the destructor from delivering it again.
    mLost.clear();
  }
  ~ScriptedBus() override {
    // Joined first: destroying a thread that is still joinable would end the whole program.
    for (std::thread& theThread : mThreads) theThread.join();
    AnswerLate();
  }

  Mode mMode = kAnswerAtOnce;
  bool mfSucceeded = true;
  std::string mAnswer;
  std::vector<std::string> mRequests;
  std::vector<uint32_t> mTimeOuts;
  std::vector<std::thread> mThreads;
  std::vector<std::pair<DMSSBusRequestCallback, void*>> mLost;
};

class CDSThumbnailProviderTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::random_device theRandom;
    // The random suffix keeps test runs that share the temporary folder apart.
    mFolder = std::filesystem::temp_directory_path() / ("cds-thumbnail-" + std::to_string(theRandom()));
    std::filesystem::create_directories(mFolder);
    // The movie is never created, since the provider only sends its path and does not open it.
    mInfo.mFilePath = yrPathName((mFolder / "movie.ts").string().c_str());
  }
  void TearDown() override {
    // The server was given the environment list, so it goes before the list is deleted; left to
    // the member's destructor, it would outlive it.
    mCDS.reset();
    yrPropertyList_Delete(mEnvironment);
    std::filesystem::remove_all(mFolder);
  }

  std::string PathOf(const char* aName) const { return (mFolder / aName).string(); }
  void WriteFile(const char* aName, const std::string& aContent) const {
    std::ofstream(PathOf(aName), std::ios::binary) << aContent;
  }
  // Builds into a fresh output file; the result and what the file holds afterwards.
  std::pair<bool, std::string> Build(CDSThumbnailProvider& aProvider) {
    const std::string thePath = PathOf("out.jpg");
    // Removes the previous result, so an old picture cannot pass for this call's output.
    std::filesystem::remove(thePath);
    bool fBuilt = false;
    {
      // Has a block of its own so that it is destroyed before the file is read back below.
      yrFile theFile;
      EXPECT_TRUE(theFile.Create(thePath.c_str()));
      EXPECT_TRUE(theFile.Open(thePath.c_str(), yrFile::kOpenRead | yrFile::kOpenWrite));
      fBuilt = aProvider.BuildThumbnail(&mInfo, &theFile);
    }
    std::ifstream theFile(thePath, std::ios::binary);
    std::stringstream theText;
    theText << theFile.rdbuf();
    return {fBuilt, theText.str()};
  }
  // The status is inserted as bare JSON, so "true" becomes a boolean, and null leaves the key out.
  // Answer("true", {{"Other", "x"}}) gives
  // {"function":"ThumbnailGenerate","status":true,"parameters":{"Other":"x"}}. Values are escaped,
  // names are not.
  static std::string Answer(const char* aStatus, const std::vector<std::pair<const char*, std::string>>& aParameters) {
    std::string theText = "{\"function\":\"ThumbnailGenerate\"";
    if (aStatus != nullptr) theText += std::string(",\"status\":") + aStatus;
    theText += ",\"parameters\":{";
    for (size_t i = 0; i < aParameters.size(); ++i)
      theText += (i > 0 ? ",\"" : "\"") + std::string(aParameters[i].first) + "\":\"" +
                 yrJSONMessageBuilder::EscapeJSON(aParameters[i].second.c_str()).c_str() + "\"";
    return theText + "}}";
  }

  std::filesystem::path mFolder;
  MediaServerConfig mConfig;
  yrPropertyList* mEnvironment = yrPropertyList_New();
  ScriptedBus mBus;
  // Must stay below the bus, configuration and environment: members are initialised in order of
  // declaration, and this one uses all three.
  std::unique_ptr<ContentDirectoryServer> mCDS{new ContentDirectoryServer(nullptr, &mBus, &mConfig, mEnvironment)};
  ThumbnailInfo mInfo;
};

// The explicit length keeps the zero byte and what follows it; built from the bare literal, the
// string would end after 13 bytes.
const std::string kPicture("\xFF\xD8\xFF\xE0 picture \x00\x01\xFF\xD9", 18);

TEST_F(CDSThumbnailProviderTest, AsksForTheMediaFileAndWritesTheAnswer) {
  std::string theBigPicture;
  // 3000 bytes exceed the provider's 1024-byte chunk, so full reads copy 1024, 1024 and then 952
  // bytes. The pattern contains zero bytes as well.
  for (int i = 0; i < 3000; ++i) theBigPicture += static_cast<char>(i * 7);
  WriteFile("answer.jpg", theBigPicture);
  WriteFile("empty.jpg", "");
  // 18 bytes encode to 24 characters without padding, so the row that drops the last character
  // leaves 23, which is not a multiple of four.
  const std::string theRaw = yrBase64_Encode(kPicture.data(), kPicture.size()).c_str();
  // mfSucceeded is what the bus reports for the request, apart from the status inside the answer;
  // both must be true for a picture.
  struct Case {
    const char* mName;
    bool mfSucceeded;
    std::string mAnswer;
    bool mfBuilt;
    std::string mWritten;
  };
  // Every failing row also expects an empty output file, so nothing may be written before an
  // answer is accepted. The empty picture file counts as built, because copying zero bytes is no
  // error.
  const Case kCases[] = {
      {"raw data", true, Answer("true", {{"RawData", theRaw}}), true, kPicture},
      {"raw data wins over a file", true, Answer("true", {{"FilePath", PathOf("answer.jpg")}, {"RawData", theRaw}}),
       true, kPicture},
      {"a file, copied in chunks", true, Answer("true", {{"FilePath", PathOf("answer.jpg")}}), true, theBigPicture},
      {"an empty file", true, Answer("true", {{"FilePath", PathOf("empty.jpg")}}), true, ""},
      {"a missing file", true, Answer("true", {{"FilePath", PathOf("gone.jpg")}}), false, ""},
      {"status false", true, Answer("false", {{"RawData", theRaw}}), false, ""},
      {"no status", true, Answer(nullptr, {{"RawData", theRaw}}), false, ""},
      {"failed request", false, Answer("true", {{"RawData", theRaw}}), false, ""},
      {"neither parameter", true, Answer("true", {{"Other", "x"}}), false, ""},
      {"bad Base64", true, Answer("true", {{"RawData", "/9j*"}}), false, ""},
      {"Base64 cut short", true, Answer("true", {{"RawData", theRaw.substr(0, theRaw.size() - 1)}}), false, ""},
      {"not JSON", true, "{\"status\":true,\"parameters\":{\"RawData\":", false, ""},
  };
  // One provider serves all rows, which also shows that no answer leaks into the next request.
  CDSThumbnailProvider theProvider(mCDS.get(), 2000);
  EXPECT_EQ("CDSThumbnailProvider", theProvider.GetName());
  EXPECT_NE(0u, theProvider.GetPossibleThumbnailFor(&mInfo));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    mBus.mfSucceeded = c.mfSucceeded;
    mBus.mAnswer = c.mAnswer;
    const auto theResult = Build(theProvider);
    EXPECT_EQ(c.mfBuilt, theResult.first);
    EXPECT_EQ(c.mWritten, theResult.second);
  }
  // The other process's file stays.
  EXPECT_TRUE(std::filesystem::exists(PathOf("answer.jpg")));

  ASSERT_FALSE(mBus.mRequests.empty());
  yrJSONMessageBuilder theRequest;
  ASSERT_TRUE(theRequest.LoadFromJSON(mBus.mRequests[0].c_str()));
  EXPECT_EQ("ThumbnailGenerate", theRequest.GetFunctionName());
  EXPECT_EQ(PathOf("movie.ts"), theRequest.GetStringParameter("FilePath").c_str());
  // The media path is the only parameter sent.
  EXPECT_EQ(1u, theRequest.GetParameterCount());
  EXPECT_FALSE(theRequest.HasStatus());
  EXPECT_EQ(2000u, mBus.mTimeOuts[0]);

  // Never opened: the null info is rejected before the file is used.
  yrFile theFile;
  EXPECT_FALSE(theProvider.BuildThumbnail(nullptr, &theFile));
}

TEST_F(CDSThumbnailProviderTest, RefusedAndTimedOutRequestsFail) {
  CDSThumbnailProvider theProvider(mCDS.get(), 150);
  mBus.mAnswer = Answer("true", {{"RawData", yrBase64_Encode("x", 1).c_str()}});

  // Not sent: at once, with no completion to wait for.
  mBus.mMode = ScriptedBus::kRefuse;
  Clock::time_point theStart = Clock::now();
  EXPECT_EQ(std::make_pair(false, std::string()), Build(theProvider));
  // 100 ms is below the 150 ms time-out, so a provider that waited after a refusal would fail
  // here.
  EXPECT_LT(Clock::now() - theStart, std::chrono::milliseconds(100));
  // With no server handle the request cannot be sent at all.
  CDSThumbnailProvider theUnbound(nullptr, 150);
  EXPECT_FALSE(Build(theUnbound).first);

  // The channel's time-out: failure after about the request's time-out.
  mBus.mMode = ScriptedBus::kTimeOut;
  theStart = Clock::now();
  EXPECT_EQ(std::make_pair(false, std::string()), Build(theProvider));
  const auto theElapsed = Clock::now() - theStart;
  // The lower bound shows that the provider waited for the channel; the upper one, 150 + 1000 =
  // 1150 ms, shows that the channel's failure ended the wait and not the provider's own limit.
  EXPECT_GE(theElapsed, std::chrono::milliseconds(150));
  EXPECT_LT(theElapsed, std::chrono::milliseconds(150 + CDSThumbnailProvider::kAnswerGraceMS));
}

TEST_F(CDSThumbnailProviderTest, ALostAnswerEndsTheWaitAndMayStillComeLate) {
  CDSThumbnailProvider theProvider(mCDS.get(), 100);
  mBus.mMode = ScriptedBus::kNeverAnswer;
  mBus.mAnswer = Answer("true", {{"RawData", yrBase64_Encode(kPicture.data(), kPicture.size()).c_str()}});
  const Clock::time_point theStart = Clock::now();
  EXPECT_EQ(std::make_pair(false, std::string()), Build(theProvider));
  // With no callback only the provider's own limit ends the wait, after 100 + 1000 = 1100 ms.
  EXPECT_GE(Clock::now() - theStart, std::chrono::milliseconds(100 + CDSThumbnailProvider::kAnswerGraceMS));
  ASSERT_EQ(1u, mBus.mLost.size());
  // The requester is gone; its answer arrives now and must find live data (the sanitizer build checks).
  mBus.AnswerLate();
  // A later request is not disturbed by it.
  mBus.mMode = ScriptedBus::kAnswerAtOnce;
  // Each request has its own rendezvous, so the late answer went to the abandoned one and this
  // build gets its own picture.
  EXPECT_EQ(std::make_pair(true, kPicture), Build(theProvider));
}

}  // namespace
