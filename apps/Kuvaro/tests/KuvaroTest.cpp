/*
 * Tests the console's helpers without a server or a message bus. The text checks run tables of
 * inputs against expected answers, and the configuration checks write small ini files into a
 * scratch directory before loading them. The request loop tests run the real loop thread against a
 * fake source, whose count of waits tells the test how far the loop has come. A record counts as
 * handled once a later wait has begun, so the tests wait for that count before reading results.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "KuvaroRequestLoop.h"
#include "KuvaroTexts.h"
#include "yrKuvaroConfig.h"
#include "yrQuery.h"

namespace fs = std::filesystem;

namespace {

// ---- texts and input checks

TEST(KuvaroTextsTest, StatusNamesAndMediaTypeSentences) {
  // Codes 0 to 5 have names of their own; 6 is the first past them, and negative codes share the
  // same fallback.
  const struct {
    int mCode;
    const char* mName;
  } kNames[] = {{0, "Success"},           {1, "Error Cannot Connect"},  {2, "Error Timeout"},
                {3, "Error Invalid Value"}, {4, "Error Not Implemented"}, {5, "Error Not Found"},
                {6, "Error, unknown"},    {9, "Error, unknown"},        {-1, "Error, unknown"}};
  for (const auto& theCase : kNames) EXPECT_STREQ(Kuvaro_StatusName(theCase.mCode), theCase.mName) << theCase.mCode;

  // The whole value picks the sentence: 5 is 1 + 4, so Video and Picture. -2 also has the bits for
  // 2 and 4 set, yet must give the "No media type" sentence, so testing single bits is not enough.
  // -1 is the failure value.
  const struct {
    int mMask;
    const char* mSentence;
  } kSentences[] = {{1, "Video are shared\n"},
                    {2, "Music are shared\n"},
                    {3, "Video and Music are shared\n"},
                    {4, "Picture are shared\n"},
                    {5, "Video and Picture are shared\n"},
                    {6, "Music and Picture are shared\n"},
                    {7, "Video, Music and Picture are shared\n"},
                    {-1, "DMS doesn't succeed to have the media type of media shared\n"},
                    {0, "No media type are shared\n"},
                    {8, "No media type are shared\n"},
                    {-2, "No media type are shared\n"}};
  for (const auto& theCase : kSentences) {
    EXPECT_STREQ(Kuvaro_MediaTypeSentence(theCase.mMask), theCase.mSentence) << theCase.mMask;
  }
}

TEST(KuvaroTextsTest, IntervalsAndMediaTypeWords) {
  // Digits only, up to 2147483647 (2^31 - 1), with "-1" as the one signed text accepted; it is
  // stored as the largest 32-bit unsigned value. A leading blank, a plus sign or trailing letters
  // refuse the whole text.
  const struct {
    const char* mText;
    bool mOk;
    unsigned mSeconds;
  } kIntervals[] = {{"900", true, 900},
                    {"0", true, 0},
                    {"-1", true, 4294967295U},
                    {"2147483647", true, 2147483647U},
                    {"2147483648", false, 0},
                    {"4294967295", false, 0},  // "never" is -1 only
                    {"99999999999", false, 0},
                    {"-5", false, 0},
                    {"abc", false, 0},
                    {"12abc", false, 0},
                    {" 12", false, 0},
                    {"+12", false, 0},
                    {"", false, 0}};
  for (const auto& theCase : kIntervals) {
    // 7 is a marker no accepted row yields: finding it again shows that a refused text leaves the
    // output untouched.
    unsigned theSeconds = 7;
    EXPECT_EQ(Kuvaro_ParseInterval(theCase.mText, &theSeconds), theCase.mOk) << theCase.mText;
    EXPECT_EQ(theSeconds, theCase.mOk ? theCase.mSeconds : 7u) << theCase.mText;
  }
  EXPECT_EQ(Kuvaro_MediaTypeBit("Video"), 1);
  EXPECT_EQ(Kuvaro_MediaTypeBit("Music"), 2);
  EXPECT_EQ(Kuvaro_MediaTypeBit("Picture"), 4);
  // Words match exactly, including case and blanks; 0 sets no bit, so it can stand for an unknown
  // word.
  for (const char* theWord : {"video", "Vidoe", "Pictures", "", " Video"}) {
    EXPECT_EQ(Kuvaro_MediaTypeBit(theWord), 0) << theWord;
  }
}

TEST(KuvaroTextsTest, PathsTheServerCannotBeGiven) {
  // Balanced parentheses pass, while a closing one without its opener, as in "1) intro", does not.
  const struct {
    const char* mPath;
    KuvaroPathProblem mProblem;
  } kCases[] = {
      {"/x/My Music/", KuvaroPathProblem::kNone},
      {"/x/(live) set/", KuvaroPathProblem::kNone},
      {"/x/a|b", KuvaroPathProblem::kPipe},
      {"/x/a\nb", KuvaroPathProblem::kControl},
      {"/x/a\tb", KuvaroPathProblem::kControl},
      {"/x/1) intro", KuvaroPathProblem::kNotCarried},
      {"/x/(open", KuvaroPathProblem::kNotCarried},
      {"/x/a\"b", KuvaroPathProblem::kNotCarried},
  };
  for (const auto& theCase : kCases) EXPECT_EQ(Kuvaro_CheckPath(theCase.mPath), theCase.mProblem) << theCase.mPath;
  // The tilde is replaced only at the start, and only when it stands alone or before a slash;
  // without a home directory the path stays as typed.
  EXPECT_EQ(Kuvaro_ExpandHome("~/Music", "/home/me"), "/home/me/Music");
  EXPECT_EQ(Kuvaro_ExpandHome("~", "/home/me"), "/home/me");
  EXPECT_EQ(Kuvaro_ExpandHome("~other/Music", "/home/me"), "~other/Music");
  EXPECT_EQ(Kuvaro_ExpandHome("a/~/b", "/home/me"), "a/~/b");
  EXPECT_EQ(Kuvaro_ExpandHome("~/Music", nullptr), "~/Music");
  EXPECT_EQ(Kuvaro_PathProblemText("/x/a|b", KuvaroPathProblem::kPipe), "Folder paths containing '|' cannot be shared.\n");
  EXPECT_EQ(Kuvaro_PathProblemText("/x/1) intro", KuvaroPathProblem::kNotCarried),
            "Folder '/x/1) intro' cannot be sent to the server (unbalanced parentheses or quotes).\n");
}

// ---- configuration

class KuvaroConfigTest : public ::testing::Test {
protected:
  void SetUp() override {
    mRoot = fs::temp_directory_path() / ("KuvaroConfigTest." + std::to_string(getpid()));
    // A run that was killed may have left a directory under the same process id, so it is emptied
    // first.
    fs::remove_all(mRoot);
    fs::create_directories(mRoot / "ro");
    fs::create_directories(mRoot / "rw");
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // test loads it.
    std::ofstream(mRoot / "ConfigPath.ini") << "[Paths]\nReadOnly=" << (mRoot / "ro").string()
                                            << "\nReadWrite=" << (mRoot / "rw").string() << "\n";
  }
  void TearDown() override { fs::remove_all(mRoot); }
  fs::path mRoot;
};

TEST_F(KuvaroConfigTest, MissingFileGivesDefaults) {
  yrKuvaroConfig theConfig;
  ASSERT_TRUE(theConfig.Load((mRoot / "ConfigPath.ini").c_str()));
  EXPECT_STREQ(theConfig.GetDMSFilename().c_str(), "Helmaro");
  EXPECT_STREQ(theConfig.GetDMSPath().c_str(), ".");
  // The default "." must vanish from the full path instead of leaving "/./" in it.
  EXPECT_EQ(std::string(theConfig.GetServerProgramPath().c_str()), (fs::current_path() / "Helmaro").string());
}

// The copies merge key by key: the name comes from the read-write file and the directory from the
// read-only one. Section and key names match in any case, and the trailing slash of the directory
// is not doubled.
TEST_F(KuvaroConfigTest, ReadWriteCopyWinsAndEmptyValuesFallBack) {
  std::ofstream(mRoot / "ro" / "Kuvaro.ini") << "[Kuvaro]\nDMSFilename=Other\nDMSPath=/opt/dms/bin/\n";
  std::ofstream(mRoot / "rw" / "Kuvaro.ini") << "[kuvaro]\ndmsfilename=Mine\n";
  yrKuvaroConfig theConfig;
  ASSERT_TRUE(theConfig.Load((mRoot / "ConfigPath.ini").c_str()));
  EXPECT_STREQ(theConfig.GetDMSFilename().c_str(), "Mine");
  EXPECT_STREQ(theConfig.GetServerProgramPath().c_str(), "/opt/dms/bin/Mine");

  // An empty value in the read-write copy still hides "Other" from the read-only one, so the
  // result is the built-in default.
  std::ofstream(mRoot / "rw" / "Kuvaro.ini") << "[Kuvaro]\nDMSFilename=\nDMSPath=bin/../sbin\n";
  yrKuvaroConfig theSecond;
  ASSERT_TRUE(theSecond.Load((mRoot / "ConfigPath.ini").c_str()));
  EXPECT_STREQ(theSecond.GetDMSFilename().c_str(), "Helmaro");
  EXPECT_EQ(std::string(theSecond.GetServerProgramPath().c_str()), (fs::current_path() / "sbin" / "Helmaro").string());
}

TEST_F(KuvaroConfigTest, NoPathFileFailsTheLoad) {
  yrKuvaroConfig theConfig;
  EXPECT_FALSE(theConfig.Load((mRoot / "nosuch.ini").c_str()));
  // Here the path file itself is readable, but the read-only directory it names does not exist.
  std::ofstream(mRoot / "Broken.ini") << "[Paths]\nReadOnly=" << (mRoot / "missing").string() << "\nReadWrite=x\n";
  EXPECT_FALSE(theConfig.Load((mRoot / "Broken.ini").c_str()));
}

// ---- request loop

// A posted record that notes whether it was answered or deleted.
struct Outcome {
  // Atomic because the loop's thread may count while the test reads.
  std::atomic<int> mAnswered{0};
  std::atomic<int> mDeleted{0};
};

class FakeRequest : public yrQuery {
public:
  FakeRequest(Outcome& anOutcome, bool afRequest) : mOutcome(anOutcome), mfRequest(afRequest) {}
  ~FakeRequest() override { ++mOutcome.mDeleted; }
  // Counts first and calls the base last, so this object is not touched after the base has run.
  void Done() override {
    ++mOutcome.mAnswered;
    yrQuery::Done();
  }
  Outcome& mOutcome;
  const bool mfRequest;
};

// Posts its queue one per wait after a given number of quiet turns; counts the waits.
class FakeSource : public KuvaroRequestSource {
public:
  // A quiet turn uses up one of mQuietTurns even when records are queued. The timed wait releases
  // the mutex, letting the test post or read the count meanwhile.
  yrQuery* WaitRequest(int aMs) override {
    std::unique_lock<std::mutex> theLock(mMutex);
    ++mWaits;
    mChanged.notify_all();
    if (mQuietTurns > 0 || mQueue.empty()) {
      if (mQuietTurns > 0) --mQuietTurns;
      mChanged.wait_for(theLock, std::chrono::milliseconds(aMs));
      return nullptr;
    }
    yrQuery* theQuery = mQueue.front();
    mQueue.pop_front();
    return theQuery;
  }
  // The unchecked cast holds because the tests post nothing but FakeRequest objects.
  bool IsRequest(const yrQuery* aQuery) const override { return static_cast<const FakeRequest*>(aQuery)->mfRequest; }

  // Does not wake a wait in progress: the record is picked up on a later turn.
  void Post(yrQuery* aQuery) {
    std::lock_guard<std::mutex> theLock(mMutex);
    mQueue.push_back(aQuery);
  }
  // Waits (bounded) until the loop has asked aCount times.
  bool WaitForWaits(unsigned aCount) {
    std::unique_lock<std::mutex> theLock(mMutex);
    return mChanged.wait_for(theLock, std::chrono::seconds(10), [&] { return mWaits >= aCount; });
  }
  ~FakeSource() override {
    // Records never handed out still belong to the source.
    for (yrQuery* theQuery : mQueue) delete theQuery;
  }

  std::mutex mMutex;
  std::condition_variable mChanged;
  std::deque<yrQuery*> mQueue;
  unsigned mQuietTurns = 0;
  unsigned mWaits = 0;
};

TEST(KuvaroRequestLoopTest, AnswersRequestsAfterQuietTurnsAndDropsTheRest) {
  FakeSource theSource;
  // Set before Start, while no other thread can be reading it.
  theSource.mQuietTurns = 3;  // the loop must not end at the first empty wait
  Outcome theRequest, theEvent, theOther;
  theSource.Post(new FakeRequest(theRequest, true));
  theSource.Post(new FakeRequest(theEvent, false));
  theSource.Post(new FakeRequest(theOther, false));
  KuvaroRequestLoop theLoop(theSource);
  ASSERT_EQ(theLoop.Start(), 0);
  // The seventh wait begins only after the sixth one's record has been dealt with, so all three
  // outcomes are final.
  ASSERT_TRUE(theSource.WaitForWaits(7));  // 3 quiet, 3 posted, one more
  EXPECT_EQ(theRequest.mAnswered, 1);
  EXPECT_EQ(theRequest.mDeleted, 1);
  EXPECT_EQ(theEvent.mAnswered, 0);
  EXPECT_EQ(theEvent.mDeleted, 1);
  EXPECT_EQ(theOther.mAnswered, 0);
  EXPECT_EQ(theOther.mDeleted, 1);
  EXPECT_EQ(theLoop.GetAnsweredCount(), 1u);
  EXPECT_EQ(theLoop.GetDroppedCount(), 2u);

  // Still running after many quiet turns: a late request is answered.
  Outcome theLate;
  theSource.Post(new FakeRequest(theLate, true));
  // If wait 8 takes the late record, the start of wait 9 shows it handled; 10 leaves a turn to
  // spare.
  ASSERT_TRUE(theSource.WaitForWaits(10));
  EXPECT_EQ(theLate.mAnswered, 1);
  theLoop.Stop();
}

TEST(KuvaroRequestLoopTest, StopEndsItWithinOneTurn) {
  FakeSource theSource;
  KuvaroRequestLoop theLoop(theSource);
  ASSERT_EQ(theLoop.Start(), 0);
  ASSERT_TRUE(theSource.WaitForWaits(2));
  unsigned theWaitsAtStop;
  {
    std::lock_guard<std::mutex> theLock(theSource.mMutex);
    theWaitsAtStop = theSource.mWaits;
  }
  theLoop.Stop();
  EXPECT_FALSE(theLoop.ThreadIsRunning());
  // One extra wait is allowed, since the loop may already be entering its next turn when Stop is
  // called. The count is read without the lock because the thread has ended.
  EXPECT_LE(theSource.mWaits, theWaitsAtStop + 1);
}

}  // namespace
