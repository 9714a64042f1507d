// The service bus over an in-memory bus with a test clock: records, announcements, leases, commands,
// requests, shut-down and malformed traffic.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "yrBase64.h"
#include "yrLog.h"
#include "yrSBusManager.h"
#include "yrSBusTestEngine.h"

namespace {

// Holds one field of each kind used in these tests, with defaults that show up when a decoded text
// leaves a field out.
struct TestState : yrSBusRecord {
  TestState();
  uint16_t mPort = 0;
  uint32_t mCount = 0;
  bool mfOn = false;
  yrCString mName;
};
// The order here is the order in the encoded text: mPort, mCount, mfOn, mName. Moving an entry
// changes the text expected for an empty record.
const yrSBusField kTestFields[] = {
    YR_SBUS_FIELD(TestState, mPort, kyrSBusField_UInt16),
    YR_SBUS_FIELD(TestState, mCount, kyrSBusField_UInt32),
    YR_SBUS_FIELD(TestState, mfOn, kyrSBusField_Bool),
    YR_SBUS_FIELD(TestState, mName, kyrSBusField_Text),
};
// The 4 has to match the length of kTestFields. The factory gives the decoder a fresh record with
// default values to fill.
const yrSBusTemplate kTestTemplate = {"TestState", kTestFields, 4, []() -> yrSBusRecord* { return new TestState(); }};
TestState::TestState() : yrSBusRecord(&kTestTemplate) {}

struct Answer : yrSBusRecord {
  Answer();
  yrCString mText;
};
const yrSBusField kAnswerFields[] = {YR_SBUS_FIELD(Answer, mText, kyrSBusField_Text)};
const yrSBusTemplate kAnswerTemplate = {"Answer", kAnswerFields, 1, []() -> yrSBusRecord* { return new Answer(); }};
Answer::Answer() : yrSBusRecord(&kAnswerTemplate) {}

// Log lines of level warning and above, counted.
struct LogCapture {
  LogCapture() { yrLog_SetSink(sSink, this); }
  // The sink holds a pointer to this object, so it must be unset before the object goes.
  ~LogCapture() { yrLog_SetSink(nullptr, nullptr); }
  static void sSink(int aLevel, int, const char*, int, const char* aText, void* aUserData) {
    // Lower numbers are more severe, so "<=" keeps warnings and errors and drops the rest.
    if (aLevel <= kyrLog_Warning) static_cast<LogCapture*>(aUserData)->mLines.push_back(aText);
  }
  std::vector<std::string> mLines;
};

// The brand the managers read, from a path file of their own.
class BrandFile {
public:
  BrandFile() {
    // mkdtemp writes the chosen name over the X's, so it needs a writable array and not a string
    // literal.
    char theTemplate[] = "/tmp/sbustestXXXXXX";
    mDir = mkdtemp(theTemplate);
    mPath = mDir + "/ConfigPath.ini";
    std::ofstream(mPath) << "[MBus]\nBrand=tst\n";
    setenv("YR_CONFIG_PATH_FILE", mPath.c_str(), 1);
  }
  ~BrandFile() {
    unsetenv("YR_CONFIG_PATH_FILE");
    // The file goes first because rmdir removes only an empty directory.
    unlink(mPath.c_str());
    rmdir(mDir.c_str());
  }

private:
  std::string mDir, mPath;
};

// One process on the in-memory bus: an engine and a manager, with what reached it.
struct Peer {
  // Clock, templates and callback are set before the engine can deliver anything. Attaching is
  // done here and Setup left to Start, so a test can own or listen in between.
  Peer(yrSBusTestBus& aBus, const char* aUnique) : mBus(aBus), mEngine(aBus, aUnique) {
    mManager.SetClockForTest(yrSBusTestBus::sNow, &aBus);
    mManager.RegisterTemplate(&kTestTemplate);
    mManager.RegisterTemplate(&kAnswerTemplate);
    mManager.SetRemoteStateCallback(sRemote, this);
    EXPECT_TRUE(mManager.AttachToEngine(&mEngine));
  }
  void Start() { ASSERT_EQ(0, mEngine.Setup()); }

  // A state "Svc" of that instance whose sinks record and answer with mAnswer (unless mfSilent).
  bool Own(const char* anInstance, const char* aService = "Svc") {
    // The table tells the two kinds apart by which callback is set: "poke" takes commands only,
    // "ask" takes requests only. Both get this peer as user data.
    static const yrSBusSink kSinks[] = {{"poke", sCommand, nullptr}, {"ask", nullptr, sRequest}};
    return mManager.RegisterState(aService, anInstance, &kTestTemplate, kSinks, 2, this);
  }
  // With afPublish true the change goes out at once; with false it waits for the next keep-alive,
  // or for the first announcement if the peer has not started.
  void SetName(const char* anInstance, const char* aName, bool afPublish) {
    TestState* theState = static_cast<TestState*>(mManager.Lock("Svc", anInstance));
    ASSERT_NE(nullptr, theState);
    theState->mName = aName;
    mManager.Unlock(theState, afPublish);
  }
  // Registering reports a state that is already known before it returns, so the name can be read
  // back without pumping the bus.
  std::string Follow(const char* anInstance) {
    mManager.RegisterToStateChange("Svc", anInstance, sChange, this);
    return mStates.empty() ? std::string() : mStates.back();
  }
  // Returns the request id, which the caller frees, or null when the request is refused; a refused
  // one never reaches sAnswer.
  char* Ask(const char* anInstance, const char* aText, uint32_t aMs, const char* aService = "Svc") {
    return mManager.SendRequest(aService, anInstance, "ask", aText, nullptr, aMs, sAnswer, this);
  }

  static void sRemote(yrSBusManager*, const char* aState, bool afAdded, void* aUser) {
    // An instance "one" of "Svc" is noted as "+Svc$one" when it appears and "-Svc$one" when it
    // goes.
    static_cast<Peer*>(aUser)->mRemote.push_back((afAdded ? "+" : "-") + std::string(aState));
  }
  static void sChange(yrSBusManager*, const char*, const yrSBusRecord* aState, void* aUser) {
    static_cast<Peer*>(aUser)->mStates.push_back(static_cast<const TestState*>(aState)->mName.c_str());
  }
  static void sCommand(yrSBusManager*, const char* anInstance, const char* aText, const yrSBusRecord*, void* aUser) {
    // Notes "one:hi" for a text and "one:-" when there is none, which includes a command that
    // carries only a record.
    static_cast<Peer*>(aUser)->mCommands.push_back(std::string(anInstance) + ":" + (aText != nullptr ? aText : "-"));
  }
  static void sRequest(yrSBusManager* aManager, const char*, const char* anId, const char* aText, const yrSBusRecord*,
                       void* aUser) {
    Peer* thePeer = static_cast<Peer*>(aUser);
    // Noted before the silent check, so a test can tell a request that arrived unanswered from one
    // that never arrived.
    thePeer->mRequests.push_back(aText != nullptr ? aText : "-");
    if (thePeer->mfSilent) return;
    Answer theAnswer;
    theAnswer.mText = thePeer->mAnswer.c_str();
    EXPECT_TRUE(aManager->SendResponse(anId, &theAnswer));
  }
  static void sAnswer(yrSBusManager*, const char*, bool afOk, const char* anId, void* aUser, const yrSBusRecord* aResult) {
    Peer* thePeer = static_cast<Peer*>(aUser);
    // A result comes with success and only then; the line below relies on this when it reads the
    // record.
    EXPECT_EQ(afOk, aResult != nullptr);
    thePeer->mAnswers.push_back(std::string(anId) + "=" +
                                (afOk ? static_cast<const Answer*>(aResult)->mText.c_str() : "failed"));
  }

  yrSBusTestBus& mBus;
  yrSBusTestEngine mEngine;
  yrSBusManager mManager;
  std::vector<std::string> mRemote, mStates, mCommands, mRequests, mAnswers;
  std::string mAnswer = "yes";
  bool mfSilent = false;
};

// The member order matters: the brand file must exist before the managers are made, and the bus
// before the peers that refer to it. Destruction runs the other way round.
class SBusTest : public ::testing::Test {
protected:
  BrandFile mBrand;
  yrSBusTestBus mBus;
  Peer mOwner{mBus, "id:owner"};
  Peer mUser{mBus, "id:user"};

  // Brings up an owner of "Svc", instance "one", and a listener that has seen it. Owning and
  // listening come before the start, and one pump without any passing of time is enough for the
  // news to arrive.
  void StartBoth() {
    mOwner.Own("one");
    mUser.mManager.ListenTo("Svc");
    mOwner.Start();
    mUser.Start();
    mBus.Pump();
    ASSERT_EQ(std::vector<std::string>{"+Svc$one"}, mUser.mRemote);
  }
};

// --- records ------------------------------------------------------------------------------------------------

TEST(SBusRecord, EveryFieldTypeRoundTrips) {
  // The literal is split after \x9F because a hex escape takes in every hex digit that follows,
  // and the "e" is one. The other texts hold characters that have a meaning in the message syntax,
  // such as blanks, quotes, brackets and "=".
  static const char* const kTexts[] = {"", ("Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5"), "two  blanks ", "\"quoted\"",
                                       "(paren) )(", "back\\slash\\", "x=y z", "-", "\t\r\n"};
  std::vector<std::string> theTexts(std::begin(kTexts), std::end(kTexts));
  theTexts.push_back(std::string(4096, 'k'));
  for (const std::string& theText : theTexts) {
    TestState theState;
    // Both numbers are the largest their fields hold, 2^16 - 1 and 2^32 - 1, so a narrowing or
    // signed step on the way would show.
    theState.mPort = 65535;
    theState.mCount = 4294967295u;
    theState.mfOn = true;
    theState.mName = theText.c_str();
    const yrCString theEncoded = yrSBusRecord_Encode(&theState);
    // The decoder refuses double blanks, so even the text "two  blanks " must not put one into the
    // encoded line.
    EXPECT_EQ(std::string::npos, theEncoded.str().find("  ")) << theText;
    std::unique_ptr<yrSBusRecord> theCopy(yrSBusRecord_Decode(&kTestTemplate, theEncoded.c_str()));
    ASSERT_NE(nullptr, theCopy) << theEncoded.c_str();
    const TestState* theBack = static_cast<const TestState*>(theCopy.get());
    EXPECT_EQ(65535, theBack->mPort);
    EXPECT_EQ(4294967295u, theBack->mCount);
    EXPECT_TRUE(theBack->mfOn);
    EXPECT_EQ(theText, theBack->mName.c_str());
    std::unique_ptr<yrSBusRecord> theClone(yrSBusRecord_Clone(theBack));
    // Comparing the encodings covers all four fields of the clone at once.
    EXPECT_EQ(theEncoded.str(), yrSBusRecord_Encode(theClone.get()).str());
  }
  TestState theEmpty;
  EXPECT_EQ("TestState mPort=0 mCount=0 mfOn=0 mName=\"\"", yrSBusRecord_Encode(&theEmpty).str());
  EXPECT_TRUE(yrSBusRecord_SetText(&theEmpty, "mName", "set"));
  // Only text fields can be set this way: a number field is refused even for a valid number, just
  // like an unknown name.
  EXPECT_FALSE(yrSBusRecord_SetText(&theEmpty, "mPort", "1"));
  EXPECT_FALSE(yrSBusRecord_SetText(&theEmpty, "mNone", "1"));
  EXPECT_EQ(nullptr, yrSBusRecord_Clone(nullptr));
}

TEST(SBusRecord, DecodingTakesMissingAndUnknownFieldsAndRefusesMalformedOnes) {
  // The unknown mNewer is skipped and the missing mPort keeps its default 0, so records with more
  // or fewer fields can still be read.
  std::unique_ptr<yrSBusRecord> theRecord(yrSBusRecord_Decode(&kTestTemplate, "TestState mCount=7 mNewer=\"eA==\""));
  ASSERT_NE(nullptr, theRecord);
  EXPECT_EQ(7u, static_cast<TestState*>(theRecord.get())->mCount);
  EXPECT_EQ(0, static_cast<TestState*>(theRecord.get())->mPort);

  // Each text breaks one rule. 65536 and 4294967296 are one past the field's range, "eA=" lacks a
  // padding sign, and "AA==" decodes to a zero byte, which a text may not hold. Signs, hex, words
  // for a bool, and leading, doubled or trailing blanks are refused as well.
  static const char* const kBad[] = {
      "",                          "Answer mText=\"\"",          "TestState mPort=65536",
      "TestState mPort=-1",        "TestState mCount=4294967296", "TestState mCount=+1",
      "TestState mCount= 1",       "TestState mCount=0x10",       "TestState mCount=",
      "TestState mfOn=2",          "TestState mfOn=true",         "TestState mName=abc",
      "TestState mName=\"@@@@\"",  "TestState mName=\"eA=\"",     "TestState mName=\"AA==\"",
      "TestState mName=\"",        "TestState mPort",             "TestState =1",
      "TestState  mPort=1",        "TestState mPort=1 ",          " TestState",
  };
  for (const char* theText : kBad) EXPECT_EQ(nullptr, yrSBusRecord_Decode(&kTestTemplate, theText)) << theText;
}

// --- announcements and leases -------------------------------------------------------------------------------

TEST_F(SBusTest, AListenerLearnsTheStateWhicheverStartsFirst) {
  // Each pass has its own bus and peers, so nothing carries over. The clock is not advanced, so
  // the state has to arrive without waiting for a keep-alive.
  for (bool fOwnerFirst : {true, false}) {
    SCOPED_TRACE(fOwnerFirst);
    yrSBusTestBus theBus;
    Peer theOwner(theBus, "id:o");
    Peer theUser(theBus, "id:u");
    ASSERT_TRUE(theOwner.Own("a"));
    // Not published, yet the first announcement must already carry this name.
    theOwner.SetName("a", "first", false);
    ASSERT_TRUE(theUser.mManager.ListenTo("Svc"));
    (fOwnerFirst ? theOwner : theUser).Start();
    theBus.Pump();
    (fOwnerFirst ? theUser : theOwner).Start();
    theBus.Pump();
    EXPECT_EQ(std::vector<std::string>{"+Svc$a"}, theUser.mRemote);
    EXPECT_EQ("first", theUser.Follow("a"));
    // The owner never sees its own state as remote.
    EXPECT_TRUE(theOwner.mRemote.empty());
  }
}

TEST_F(SBusTest, APublishedStateGoesAtOnceAnUnpublishedOneWithTheNextKeepAlive) {
  StartBoth();
  EXPECT_EQ("", mUser.Follow("one"));
  mOwner.SetName("one", "quiet", false);
  mBus.Pump();
  // The one entry is the empty name reported when the follower registered; "quiet" has not been
  // sent yet.
  EXPECT_EQ(1u, mUser.mStates.size());
  // One millisecond short of the keep-alive nothing may go out; the single millisecond added below
  // completes the period.
  mBus.Advance(kyrSBus_KeepAliveMs - 1);
  mBus.Pump();
  EXPECT_EQ(1u, mUser.mStates.size());
  mBus.Advance(1);
  mBus.Pump();
  ASSERT_EQ(2u, mUser.mStates.size());
  EXPECT_EQ("quiet", mUser.mStates.back());

  mOwner.SetName("one", "loud", true);
  mBus.Pump();
  ASSERT_EQ(3u, mUser.mStates.size());
  EXPECT_EQ("loud", mUser.mStates.back());
  // Unchanged content keeps its version: keep-alives and republishing tell the follower nothing new.
  mOwner.SetName("one", "loud", true);
  mBus.Advance(kyrSBus_KeepAliveMs);
  mBus.Pump();
  EXPECT_EQ(3u, mUser.mStates.size());

  mUser.mManager.UnregisterToStateChange("Svc", "one", Peer::sChange);
  // Published, so it does travel, but the follower removed above must not hear of it.
  mOwner.SetName("one", "unheard", true);
  mBus.Pump();
  EXPECT_EQ(3u, mUser.mStates.size());
}

TEST_F(SBusTest, AnOwnerSilentFor15SecondsIsRemovedNotBefore) {
  StartBoth();
  mBus.Silence(&mOwner.mEngine);
  // The steps end at 1000 ms before the lease runs out, 1 ms before it and exactly on it; only the
  // last may remove the instance.
  mBus.Advance(kyrSBus_LeaseMs - 1000);
  mBus.Pump();
  EXPECT_EQ(std::vector<std::string>{"+Svc$one"}, mUser.mRemote);
  // "two" was never announced, so it is refused while the lease on "one" still holds.
  EXPECT_FALSE(mUser.mManager.ExecuteCommand("Svc", "two", "poke", nullptr, nullptr));
  mBus.Advance(999);
  mBus.Pump();
  EXPECT_EQ(1u, mUser.mRemote.size());
  mBus.Advance(1);
  mBus.Pump();
  EXPECT_EQ((std::vector<std::string>{"+Svc$one", "-Svc$one"}), mUser.mRemote);
  EXPECT_FALSE(mUser.mManager.ExecuteCommand("Svc", "one", "poke", nullptr, nullptr));
}

TEST_F(SBusTest, KeepAlivesHoldTheLeaseAndGoneEndsIt) {
  StartBoth();
  // The owner is heard in each of the eight periods, so the single "+" stays the only entry:
  // neither a removal nor a second "added" may come.
  for (int i = 0; i < 8; ++i) {
    mBus.Advance(kyrSBus_KeepAliveMs);
    mBus.Pump();
  }
  EXPECT_EQ(1u, mUser.mRemote.size());
  mOwner.mManager.Shutdown();
  // No time passes here, so the removal comes from the owner's leaving message and not from the
  // lease.
  mBus.Pump();
  EXPECT_EQ((std::vector<std::string>{"+Svc$one", "-Svc$one"}), mUser.mRemote);
  // Calls after shut-down are refused.
  EXPECT_FALSE(mOwner.Own("later"));
  EXPECT_EQ(nullptr, mOwner.mManager.Lock("Svc", "one"));
  EXPECT_FALSE(mOwner.mManager.ListenTo("Svc"));
  // A second shutdown has to be harmless for the caller.
  mOwner.mManager.Shutdown();
}

// --- commands and requests ----------------------------------------------------------------------------------

TEST_F(SBusTest, CommandsAndRequestsCarryEveryKindOfParameter) {
  StartBoth();
  EXPECT_TRUE(mUser.mManager.ExecuteCommand("Svc", "one", "poke", "a \"b\" (c)", nullptr));
  EXPECT_TRUE(mUser.mManager.ExecuteCommand("Svc", "one", "poke", nullptr, nullptr));
  TestState theRecord;
  // The owner notes "-" for this one as well, because its text is null and only the record is set.
  EXPECT_TRUE(mUser.mManager.ExecuteCommand("Svc", "one", "poke", nullptr, &theRecord));
  mBus.Pump();
  EXPECT_EQ((std::vector<std::string>{"one:a \"b\" (c)", "one:-", "one:-"}), mOwner.mCommands);

  mOwner.mAnswer = "\xC3\xA9t\xC3\xA9 ok";
  char* theId = mUser.Ask("one", "question", 1000);
  ASSERT_NE(nullptr, theId);
  // The id starts with the requester's unique name and "#", eight characters here.
  EXPECT_EQ(0, strncmp(theId, "id:user#", 8));
  mBus.Pump();
  EXPECT_EQ(std::vector<std::string>{"question"}, mOwner.mRequests);
  EXPECT_EQ(std::vector<std::string>{std::string(theId) + "=" + mOwner.mAnswer}, mUser.mAnswers);
  // Responses are addressed to the requester alone.
  bool fFound = false;
  for (const auto& theMessage : mBus.TakeSent())
    if (theMessage.mCommand == "sbus.rsp") {
      EXPECT_EQ("(id:user tst:sbus)", theMessage.mDest);
      fFound = true;
    }
  // Without this check the loop would also pass if no response had been sent at all.
  EXPECT_TRUE(fFound);
  free(theId);

  // Nothing goes to an unknown instance, with no time-out, or too large.
  EXPECT_EQ(nullptr, mUser.Ask("two", "q", 1000));
  EXPECT_EQ(nullptr, mUser.Ask("one", "q", 0));
  // The text alone is as long as the limit, so the service, instance and encoding around it push
  // the message over.
  const std::string theHuge(kyrSBus_MaxCommandBytes, 'h');
  EXPECT_EQ(nullptr, mUser.Ask("one", theHuge.c_str(), 1000));
  EXPECT_FALSE(mUser.mManager.ExecuteCommand("Svc", "one", "poke", theHuge.c_str(), nullptr));
  mBus.Pump();
  // Still the one answer from before: refused requests return null and do not call back with a
  // failure.
  EXPECT_EQ(1u, mUser.mAnswers.size());
  EXPECT_EQ(1u, mOwner.mRequests.size());
}

TEST_F(SBusTest, TwoOwnersBothTakeACommandAndTheFirstAnswerEndsARequest) {
  Peer theSecond(mBus, "id:second");
  // Both own the same empty instance, so the listener gets one "+EventService$" and not one for
  // each owner.
  mOwner.Own("", "EventService");
  theSecond.Own("", "EventService");
  mOwner.mAnswer = "first";
  theSecond.mAnswer = "second";
  mUser.mManager.ListenTo("EventService");
  mOwner.Start();
  theSecond.Start();
  mUser.Start();
  mBus.Pump();
  EXPECT_EQ(std::vector<std::string>{"+EventService$"}, mUser.mRemote);

  EXPECT_TRUE(mUser.mManager.ExecuteCommand("EventService", "", "poke", "x", nullptr));
  char* theId = mUser.Ask("", "q", 1000, "EventService");
  ASSERT_NE(nullptr, theId);
  mBus.Pump();
  EXPECT_EQ(std::vector<std::string>{":x"}, mOwner.mCommands);
  EXPECT_EQ(std::vector<std::string>{":x"}, theSecond.mCommands);
  EXPECT_EQ(1u, mOwner.mRequests.size());
  EXPECT_EQ(1u, theSecond.mRequests.size());
  // Both owners answer, but the first answer ends the request and the second finds nothing
  // pending.
  ASSERT_EQ(1u, mUser.mAnswers.size());
  EXPECT_EQ(std::string(theId) + "=first", mUser.mAnswers[0]);
  // Well past the 1000 ms time-out, so an answered request that was still waiting would now be
  // reported as failed.
  mBus.Advance(5000);
  mBus.Pump();
  EXPECT_EQ(1u, mUser.mAnswers.size());
  free(theId);

  // One owner leaving keeps the instance; the last one removes it.
  theSecond.mManager.Shutdown();
  mBus.Pump();
  EXPECT_EQ(1u, mUser.mRemote.size());
  mOwner.mManager.Shutdown();
  mBus.Pump();
  EXPECT_EQ((std::vector<std::string>{"+EventService$", "-EventService$"}), mUser.mRemote);
}

TEST_F(SBusTest, AnUnansweredRequestFailsAtItsTimeOutOnce) {
  StartBoth();
  mOwner.mfSilent = true;
  char* theId = mUser.Ask("one", "q", 2000);
  ASSERT_NE(nullptr, theId);
  mBus.Pump();
  // 1999 ms of the 2000 must change nothing; the next millisecond reaches the time-out and the
  // request fails.
  mBus.Advance(1999);
  mBus.Pump();
  EXPECT_TRUE(mUser.mAnswers.empty());
  mBus.Advance(1);
  mBus.Pump();
  EXPECT_EQ(std::vector<std::string>{std::string(theId) + "=failed"}, mUser.mAnswers);
  // A late answer is dropped.
  Answer theLate;
  // Sending succeeds because the owner cannot tell that the request has ended; the requester is
  // the one that drops the answer.
  EXPECT_TRUE(mOwner.mManager.SendResponse(theId, &theLate));
  mBus.Advance(10000);
  mBus.Pump();
  EXPECT_EQ(1u, mUser.mAnswers.size());
  free(theId);
}

TEST_F(SBusTest, ShutdownFailsPendingRequestsExactlyOnce) {
  StartBoth();
  mOwner.mfSilent = true;
  char* theFirst = mUser.Ask("one", "1", 60000);
  char* theSecond = mUser.Ask("one", "2", 60000);
  ASSERT_NE(nullptr, theFirst);
  ASSERT_NE(nullptr, theSecond);
  EXPECT_STRNE(theFirst, theSecond);
  mBus.Pump();
  mUser.mManager.Shutdown();
  // The bus is not pumped after the shutdown, so the failures are reported from within Shutdown
  // itself, in the order the requests were made.
  EXPECT_EQ((std::vector<std::string>{std::string(theFirst) + "=failed", std::string(theSecond) + "=failed"}),
            mUser.mAnswers);
  Answer theLate;
  mOwner.mManager.SendResponse(theFirst, &theLate);
  // Passes both 60000 ms time-outs, so a request still kept after the shutdown would fail a second
  // time here.
  mBus.Advance(70000);
  mBus.Pump();
  mUser.mManager.Shutdown();
  EXPECT_EQ(2u, mUser.mAnswers.size());
  EXPECT_EQ(nullptr, mUser.Ask("one", "3", 1000));
  EXPECT_FALSE(mUser.mManager.ExecuteCommand("Svc", "one", "poke", nullptr, nullptr));
  free(theFirst);
  free(theSecond);
}

TEST_F(SBusTest, AttachingAfterTheEngineIsSetUpIsRefused) {
  yrSBusManager theLate;
  mOwner.Start();
  // This manager was never attached, so the refusal comes from the engine being set up already.
  EXPECT_FALSE(theLate.AttachToEngine(&mOwner.mEngine));
  EXPECT_FALSE(mOwner.mManager.AttachToEngine(&mOwner.mEngine));
  // The blank makes the service name invalid, since blanks separate the parts of a message.
  EXPECT_FALSE(mOwner.Own("x", "bad service"));
  // Unlike attaching, registering a state is still allowed on a running engine, but each instance
  // only once, as the next line shows.
  EXPECT_TRUE(mOwner.Own("x"));
  EXPECT_FALSE(mOwner.Own("x"));
}

// A manager is attached once, even before its engine is set up; a request without a time-out is refused
// at once and never reaches an owner or the callback.
TEST_F(SBusTest, AttachingTwiceAndAZeroTimeOutAreRefused) {
  LogCapture theLog;
  yrSBusTestEngine theEngine(mBus, "id:third");
  yrSBusManager theManager;
  EXPECT_TRUE(theManager.AttachToEngine(&theEngine));
  EXPECT_FALSE(theManager.AttachToEngine(&theEngine));
  // Exactly one line in the log also shows that the first, accepted attach gave no warning.
  EXPECT_EQ(std::vector<std::string>{"Service bus: attach refused (already attached or shut down)"}, theLog.mLines);

  StartBoth();
  EXPECT_EQ(nullptr, mUser.Ask("one", "never", 0));
  mBus.Pump();
  // A minute passes to show that the refused request is not merely delayed and does not time out
  // either.
  mBus.Advance(60000);
  mBus.Pump();
  EXPECT_TRUE(mOwner.mRequests.empty());
  EXPECT_TRUE(mUser.mAnswers.empty());
  // 1 ms is the smallest time-out accepted. The clock stands still during the pump, so the request
  // reaches the owner before it can run out.
  char* theId = mUser.Ask("one", "soon", 1);
  ASSERT_NE(nullptr, theId);
  mBus.Pump();
  EXPECT_EQ(std::vector<std::string>{"soon"}, mOwner.mRequests);
  free(theId);
}

// --- malformed traffic --------------------------------------------------------------------------------------

TEST_F(SBusTest, MalformedMessagesAreDroppedWithOneLogLineEach) {
  StartBoth();
  // Instances travel as quoted Base64, so "one" becomes "b25l" with the quotes around it.
  const std::string theQuoted = "\"" + std::string(yrBase64_Encode("one", 3).c_str()) + "\"";
  const std::string theHuge = "Svc " + theQuoted + " 1 TestState mName=\"" + std::string(30000, 'A') + "\"";
  struct Case {
    const char* mCommand;
    std::string mArgs;
    // Lists the peers that must log the message, and the default is both. An empty string means
    // that neither may log it.
    const char* mLoggedBy = "ou";  // o: the owner of "one", u: the listener to "Svc"
  };
  // Faults in the basic shape are logged by both peers, while a bad parameter is logged only by
  // the peer it concerns. For example, a command to "one" with an unknown record is logged by its
  // owner alone. The id "id:other#1" is refused by both because it does not begin with the sender
  // id:evil, while "id:evil#1" passes that check and fails on its record. "dHdv" is "two", which
  // nobody here owns.
  const Case kCases[] = {
      {"sbus.state", ""},
      {"sbus.state", "Svc " + theQuoted + " 1"},
      {"sbus.state", "Svc \"@@\" 1 TestState"},
      {"sbus.state", "Svc one 1 TestState"},
      {"sbus.state", "Svc " + theQuoted + " x TestState"},
      {"sbus.state", "Svc " + theQuoted + " -1 TestState"},
      {"sbus.state", "Svc " + theQuoted + " 1 Unknown", "u"},
      {"sbus.state", "Svc " + theQuoted + " 1 TestState mPort=70000"},
      {"sbus.state", "Svc " + theQuoted + " 1 TestState mfOn=yes"},
      {"sbus.state", "Svc " + theQuoted + " 1 TestState mName=plain"},
      {"sbus.state", "Svc  " + theQuoted + " 1 TestState"},
      {"sbus.state", theHuge},
      {"sbus.gone", "Svc"},
      {"sbus.gone", "Svc " + theQuoted + " extra"},
      {"sbus.query", ""},
      {"sbus.query", "Svc$x"},
      {"sbus.cmd", "Svc " + theQuoted + " poke"},
      {"sbus.cmd", "Svc " + theQuoted + " poke \"!!\"", "o"},
      {"sbus.cmd", "Svc " + theQuoted + " poke Unknown", "o"},
      {"sbus.cmd", "Svc " + theQuoted + " poke \"eA==\" extra", "o"},
      {"sbus.req", "Svc " + theQuoted + " ask \"" + std::string(yrBase64_Encode("id:other#1", 10).c_str()) + "\" -"},
      {"sbus.req", "Svc " + theQuoted + " ask -"},
      {"sbus.rsp", "\"AAAA\""},
      {"sbus.rsp", "nonquoted Answer"},
      {"sbus.rsp", "\"eA==\" Answer mText=1"},
      {"sbus.req", "Svc " + theQuoted + " ask \"" + std::string(yrBase64_Encode("id:evil#1", 9).c_str()) + "\" Unknown",
       "o"},
      {"sbus.bogus", "Svc"},
      // Someone else's service: a record of a template nobody here knows is not an error.
      {"sbus.state", "Other " + theQuoted + " 1 OtherRecord a=1", ""},
      {"sbus.cmd", "Svc \"dHdv\" poke Unknown", ""},
  };
  for (const Case& theCase : kCases) {
    // The arguments are cut to 80 characters so that the 30000-character case does not flood a
    // failure report.
    SCOPED_TRACE(theCase.mCommand + (" " + theCase.mArgs.substr(0, 80)));
    LogCapture theLog;
    // The owner takes commands and requests for "one"; the user takes states and answers.
    for (Peer* thePeer : {&mOwner, &mUser}) {
      theLog.mLines.clear();
      // Handed straight to the engine, so each peer is tested alone and no pump is needed.
      thePeer->mEngine.HandleCommandReceived("(id:evil tst:sbus)", theCase.mCommand, theCase.mArgs.c_str(),
                                             "(tst:sbus)");
      // strchr finds nothing in an empty mLoggedBy, so such a case expects no line from either
      // peer.
      const bool fLogs = strchr(theCase.mLoggedBy, thePeer == &mOwner ? 'o' : 'u') != nullptr;
      EXPECT_EQ(fLogs ? 1u : 0u, theLog.mLines.size()) << (thePeer == &mOwner ? "owner" : "user");
    }
  }
  // A dropped message must leave no trace beyond its log line: no new instance, no command and no
  // request.
  EXPECT_EQ(std::vector<std::string>{"+Svc$one"}, mUser.mRemote);
  EXPECT_TRUE(mOwner.mCommands.empty());
  EXPECT_TRUE(mOwner.mRequests.empty());

  {
    // An answer to no pending request is normal (a second owner's) and not worth a warning.
    LogCapture theLog;
    // "eA==" is the id "x", which this manager never gave out. The message itself is well formed,
    // so it is dropped quietly.
    mUser.mEngine.HandleCommandReceived("(id:evil tst:sbus)", "sbus.rsp", "\"eA==\" Answer mText=\"\"", "(tst:sbus)");
    // A message from the manager's own connection is not for it.
    mUser.mEngine.HandleCommandReceived("(id:user tst:sbus)", "sbus.bogus", "", "(tst:sbus)");
    EXPECT_TRUE(theLog.mLines.empty());
  }

  // Both keep working.
  char* theId = mUser.Ask("one", "still", 1000);
  ASSERT_NE(nullptr, theId);
  mBus.Pump();
  EXPECT_EQ(std::vector<std::string>{std::string(theId) + "=yes"}, mUser.mAnswers);
  free(theId);
  // The first character of theQuoted is just the opening quote, so the instance reads "dHdv",
  // which is "two". A well-formed state from the same sender is still taken after all its
  // malformed ones.
  mUser.mEngine.HandleCommandReceived("(id:evil tst:sbus)", "sbus.state",
                                      ("Svc " + theQuoted.substr(0, 1) + "dHdv\" 3 TestState mName=\"\"").c_str(),
                                      "(tst:sbus)");
  EXPECT_EQ((std::vector<std::string>{"+Svc$one", "+Svc$two"}), mUser.mRemote);
}

}  // namespace
