// Bus connections talking over real multicast. Runs inside the private network namespace: lo 127.0.0.1
// and dms0 10.231.0.1. Two connections in one process need two interfaces, or their unique words (seeded
// with the interface address and the process ID) would be the same.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "yrClock.h"
#include "yrMBus.h"
#include "yrMBusSocket.h"
#include "yrMBusWire.h"

namespace {

const char kGroup[] = "224.255.222.239";
constexpr uint16_t kPort = 47000;

struct Received {
  std::string mSource, mCommand, mArgs, mDest;
};

struct Endpoint {
  std::vector<Received> mCommands;
  std::vector<std::pair<int, int>> mErrors;  // seq, error
  uint64_t mNowMs = 1000000;
  yrMBus* mBus = nullptr;

  static void sOnCommand(void* aUserData, const char* aSource, const char* aCommand, const char* anArgs,
                         const char* aDest)
  {
    static_cast<Endpoint*>(aUserData)->mCommands.push_back(Received{aSource, aCommand, anArgs, aDest});
  }
  static void sOnError(void* aUserData, int aSeq, int anError)
  {
    static_cast<Endpoint*>(aUserData)->mErrors.push_back({aSeq, anError});
  }
  static uint64_t sClock(void* aContext) { return static_cast<Endpoint*>(aContext)->mNowMs; }

  void Open(const char* aWords, const char* anInterface)
  {
    mBus = yrMBus_New(sOnCommand, sOnError, aWords, this, anInterface, kGroup, kPort);
    ASSERT_NE(nullptr, mBus);
    yrMBus_SetClockForTest(mBus, sClock, this);
  }
  size_t Count(const char* aCommand) const
  {
    size_t theCount = 0;
    for (const Received& r : mCommands)
      theCount += r.mCommand == aCommand ? 1 : 0;
    return theCount;
  }
  bool HasPeer(const char* aWord) const
  {
    for (size_t i = 0; i < yrMBus_GetPeerCount(mBus); i++)
      if (strstr(yrMBus_GetPeer(mBus, i), aWord) != nullptr)
        return true;
    return false;
  }
};

class MBusTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    mA.Open("app:a", "127.0.0.1");
    mB.Open("app:b srv:listener", "10.231.0.1");
    mInjector = yrMBusSocket_New("127.0.0.1", kGroup, kPort);
    ASSERT_TRUE(yrMBusSocket_IsValid(mInjector));
    mKeyLength = yrMBus_SetupHashKey(mKey, sizeof(mKey));
  }
  void TearDown() override
  {
    yrMBus_Delete(mA.mBus);
    yrMBus_Delete(mB.mBus);
    yrMBusSocket_Delete(mInjector);
  }

  // Receives on every connection until aDone holds or 3 s have passed.
  bool Pump(const std::function<bool()>& aDone)
  {
    uint64_t theDeadline = yrClock_GetMonotonicMs() + 3000;
    char theSink[kyrMBus_BufferSize];
    while (true) {
      yrMBus_Receive(mA.mBus);
      yrMBus_Receive(mB.mBus);
      while (yrMBusSocket_Recv(mInjector, theSink, sizeof(theSink)) > 0) {
      }
      if (aDone())
        return true;
      if (yrClock_GetMonotonicMs() >= theDeadline)
        return false;
      yrClock_SleepMs(2);
    }
  }
  // Lets datagrams in flight arrive, so that "nothing more came" can be checked.
  void Settle()
  {
    int theRounds = 0;
    Pump([&] { return ++theRounds >= 25; });
  }

  void Inject(const char* aSource, uint32_t aSeq, char aReliable, const char* aDest, const char* aCommand,
              const char* anArgs)
  {
    std::string theText;
    struct timeval theTime {};
    theTime.tv_sec = 1700000000;
    yrMBusWire_SetupHeader(theText, aSeq, theTime, aReliable, aSource, aDest, -1);
    if (aCommand != nullptr)
      yrMBusWire_AddCommand(theText, aCommand, anArgs);
    yrMBusWire_Sign(theText, mKey, mKeyLength);
    ASSERT_EQ((int)theText.size(), yrMBusSocket_Send(mInjector, theText.data(), (int)theText.size()));
  }

  Endpoint mA, mB;
  yrMBusSocket* mInjector = nullptr;
  char mKey[23];
  size_t mKeyLength = 0;
};

}  // namespace

TEST(MBusSocket, SharesThePortAndNeverBlocks)
{
  yrMBusSocket* theFirst = yrMBusSocket_New("127.0.0.1", kGroup, kPort);
  yrMBusSocket* theSecond = yrMBusSocket_New("10.231.0.1", kGroup, kPort);
  ASSERT_TRUE(yrMBusSocket_IsValid(theFirst));
  ASSERT_TRUE(yrMBusSocket_IsValid(theSecond));
  char theBuffer[64];
  uint64_t theStart = yrClock_GetMonotonicMs();
  EXPECT_EQ(0, yrMBusSocket_Recv(theSecond, theBuffer, sizeof(theBuffer)));
  EXPECT_LT(yrClock_GetMonotonicMs() - theStart, 100u);
  ASSERT_EQ(5, yrMBusSocket_Send(theFirst, "hello", 5));
  int theLength = 0;
  for (int i = 0; i < 500 && theLength == 0; i++) {
    theLength = yrMBusSocket_Recv(theSecond, theBuffer, sizeof(theBuffer));
    if (theLength == 0)
      yrClock_SleepMs(2);
  }
  ASSERT_EQ(5, theLength);
  EXPECT_EQ(0, memcmp("hello", theBuffer, 5));

  yrMBusSocket* theBadGroup = yrMBusSocket_New("127.0.0.1", "not an address", kPort);
  EXPECT_FALSE(yrMBusSocket_IsValid(theBadGroup));
  yrMBusSocket* theBadInterface = yrMBusSocket_New("10.9.9.9", kGroup, kPort);
  EXPECT_FALSE(yrMBusSocket_IsValid(theBadInterface));
  for (yrMBusSocket* s : {theFirst, theSecond, theBadGroup, theBadInterface})
    yrMBusSocket_Delete(s);
  EXPECT_EQ(nullptr, yrMBus_New(Endpoint::sOnCommand, Endpoint::sOnError, "x", nullptr, "10.9.9.9", kGroup, kPort));
}

TEST_F(MBusTest, OwnAddressHasItsUniqueWordFirst)
{
  std::string theAddress = yrMBus_GetAddress(mB.mBus);
  EXPECT_EQ(0u, theAddress.find("id:"));
  EXPECT_NE(std::string::npos, theAddress.find("@10.231.0.1 app:b srv:listener"));
  Endpoint theBare;
  theBare.Open("", "10.231.0.1");
  std::string theBareAddress = yrMBus_GetAddress(theBare.mBus);
  EXPECT_EQ(0u, theBareAddress.find("id:"));
  EXPECT_EQ(std::string::npos, theBareAddress.find(' '));
  yrMBus_Delete(theBare.mBus);
  // Words that break the address list are refused.
  for (const char* theWords : {"a) b", "(a", "x \"y"})
    EXPECT_EQ(nullptr, yrMBus_New(Endpoint::sOnCommand, Endpoint::sOnError, theWords, nullptr, "10.231.0.1", kGroup,
                                  kPort))
        << theWords;
}

TEST_F(MBusTest, QueuedCommandsArePackedAndDelivered)
{
  uint32_t theSeqs[7];
  for (int i = 0; i < 6; i++)
    theSeqs[i] = yrMBus_QueueMessagef(mA.mBus, "(app:b)", false, "t.cmd", "%d \"x\\ y\"", i);
  // Five commands share a message; the sixth opens the next one.
  for (int i = 1; i < 5; i++)
    EXPECT_EQ(theSeqs[0], theSeqs[i]);
  EXPECT_NE(theSeqs[0], theSeqs[5]);
  // Another destination closes the open message, even when the first destination comes back.
  theSeqs[6] = yrMBus_QueueMessage(mA.mBus, "(app:other)", "t.other", "", false);
  EXPECT_NE(theSeqs[5], theSeqs[6]);
  EXPECT_NE(theSeqs[6], yrMBus_QueueMessage(mA.mBus, "(app:b)", "t.cmd", "6 \"x\\ y\"", false));
  EXPECT_EQ(0u, yrMBus_QueueMessage(mA.mBus, "(app:b)", "t.huge", std::string(40000, 'h').c_str(), false));

  for (int i = 0; i < 10 && yrMBus_Send(mA.mBus); i++) {
  }
  EXPECT_TRUE(yrMBus_IsAllSent(mA.mBus));
  ASSERT_TRUE(Pump([&] { return mB.Count("t.cmd") == 7; }));
  Settle();
  ASSERT_EQ(7u, mB.mCommands.size());
  for (int i = 0; i < 7; i++) {
    EXPECT_EQ(std::to_string(i) + " \"x\\ y\"", mB.mCommands[i].mArgs);
    EXPECT_EQ("app:b", mB.mCommands[i].mDest);
    EXPECT_EQ(std::string("(") + yrMBus_GetAddress(mA.mBus) + ")", mB.mCommands[i].mSource);
  }
  // Its own datagrams came back to A: the source is learnt, the commands are not handed on.
  EXPECT_TRUE(mA.mCommands.empty());
  EXPECT_TRUE(mA.HasPeer("app:a"));
}

// Arguments that would not read back as one list are refused; the commands packed beside them still arrive.
TEST_F(MBusTest, ArgumentsThatBreakTheListAreRefused)
{
  EXPECT_NE(0u, yrMBus_QueueMessage(mA.mBus, "(app:b)", "t.cmd", "before", false));
  for (const char* theArgs : {"a (b", "a) (b", ")", "\"open", "x \"y"})
    EXPECT_EQ(0u, yrMBus_QueueMessage(mA.mBus, "(app:b)", "t.bad", theArgs, false)) << theArgs;
  EXPECT_NE(0u, yrMBus_QueueMessage(mA.mBus, "(app:b)", "t.cmd", "(a (b)) \"c)\"", false));
  for (int i = 0; i < 10 && yrMBus_Send(mA.mBus); i++) {
  }
  ASSERT_TRUE(Pump([&] { return mB.Count("t.cmd") == 2; }));
  Settle();
  ASSERT_EQ(2u, mB.mCommands.size());
  EXPECT_EQ("before", mB.mCommands[0].mArgs);
  EXPECT_EQ("(a (b)) \"c)\"", mB.mCommands[1].mArgs);
}

TEST_F(MBusTest, ReliableMessageIsRetransmittedAfterALossAndAcknowledged)
{
  yrMBus_HeartBeat(mB.mBus, 0);
  ASSERT_TRUE(Pump([&] { return mA.HasPeer("app:b"); }));

  uint32_t theSeq = yrMBus_QueueMessage(mA.mBus, "(app:b)", "t.sure", "1", true);
  yrMBus_QueueMessage(mA.mBus, "(app:other)", "t.later", "", false);
  yrMBus_LoseDatagramsForTest(mA.mBus, 1);
  EXPECT_FALSE(yrMBus_Send(mA.mBus));
  EXPECT_TRUE(yrMBus_WaitingAck(mA.mBus));
  EXPECT_TRUE(mA.mErrors.empty());
  // Nothing else goes out while the acknowledgement is awaited.
  EXPECT_FALSE(yrMBus_Send(mA.mBus));
  Settle();
  EXPECT_EQ(0u, mB.Count("t.sure"));

  mA.mNowMs += 200;
  yrMBus_Retransmit(mA.mBus);  // not due yet
  Settle();
  EXPECT_EQ(0u, mB.Count("t.sure"));
  mA.mNowMs += 51;
  yrMBus_Retransmit(mA.mBus);
  ASSERT_TRUE(Pump([&] { return mB.Count("t.sure") == 1 && !yrMBus_WaitingAck(mA.mBus); }));
  EXPECT_TRUE(mA.mErrors.empty());
  EXPECT_FALSE(yrMBus_Send(mA.mBus));
  EXPECT_TRUE(yrMBus_IsAllSent(mA.mBus));
  (void)theSeq;
}

TEST_F(MBusTest, DuplicateIsAcknowledgedButHandedOnOnce)
{
  yrMBus_HeartBeat(mB.mBus, 0);
  ASSERT_TRUE(Pump([&] { return mA.HasPeer("app:b"); }));
  yrMBus_QueueMessage(mA.mBus, "(app:b)", "t.once", "", true);
  // B's first acknowledgement is lost: A sends the message again, B acknowledges again.
  yrMBus_LoseDatagramsForTest(mB.mBus, 1);
  yrMBus_Send(mA.mBus);
  ASSERT_TRUE(Pump([&] { return mB.Count("t.once") == 1; }));
  Settle();
  EXPECT_TRUE(yrMBus_WaitingAck(mA.mBus));
  mA.mNowMs += 251;
  yrMBus_Retransmit(mA.mBus);
  ASSERT_TRUE(Pump([&] { return !yrMBus_WaitingAck(mA.mBus); }));
  Settle();
  EXPECT_EQ(1u, mB.Count("t.once"));
}

TEST_F(MBusTest, ReliableProblemsGoToTheErrorHandler)
{
  uint32_t theSeq = yrMBus_QueueMessage(mA.mBus, "(app:nobody)", "t.lost", "", true);
  yrMBus_Send(mA.mBus);
  // No peer matches: unknown, and not exactly one either. It is sent all the same.
  ASSERT_EQ(2u, mA.mErrors.size());
  EXPECT_EQ(std::make_pair((int)theSeq, kyrMBus_ErrorUnknownDest), mA.mErrors[0]);
  EXPECT_EQ(std::make_pair((int)theSeq, kyrMBus_ErrorDestNotUnique), mA.mErrors[1]);
  // A flush gives up at its time limit while the acknowledgement never comes.
  uint64_t theStart = yrClock_GetMonotonicMs();
  EXPECT_FALSE(yrMBus_Flush(mA.mBus, 300));
  EXPECT_LT(yrClock_GetMonotonicMs() - theStart, 2000u);
  // Three retransmissions at most, then the failure after 10 s.
  for (int i = 0; i < 40; i++) {
    mA.mNowMs += 250;
    yrMBus_Retransmit(mA.mBus);
  }
  EXPECT_TRUE(yrMBus_WaitingAck(mA.mBus));
  mA.mNowMs += 1;
  yrMBus_Retransmit(mA.mBus);
  ASSERT_EQ(3u, mA.mErrors.size());
  EXPECT_EQ(std::make_pair((int)theSeq, kyrMBus_ErrorNoAck), mA.mErrors[2]);
  EXPECT_TRUE(yrMBus_IsAllSent(mA.mBus));
  // The flush returns within its time when nothing is left.
  EXPECT_TRUE(yrMBus_Flush(mA.mBus, 1000));
}

TEST_F(MBusTest, PeersComeAndGoAndSilentOnesAreDropped)
{
  Inject("id:7 x:one", 1, 'U', "()", "mbus.hello", "");
  ASSERT_TRUE(Pump([&] { return mB.HasPeer("x:one"); }));
  EXPECT_EQ(0u, mB.Count("mbus.hello"));
  Inject("id:7 x:one", 2, 'U', "()", "mbus.bye", "");
  ASSERT_TRUE(Pump([&] { return !mB.HasPeer("x:one"); }));

  yrMBus_SetReportAdminCommand(mB.mBus, true);
  Inject("id:8 x:old", 3, 'U', "()", "mbus.hello", "");
  ASSERT_TRUE(Pump([&] { return mB.HasPeer("x:old"); }));
  EXPECT_EQ(1u, mB.Count("mbus.hello"));
  mB.mNowMs += 1000;
  Inject("id:9 x:new", 4, 'U', "()", "mbus.hello", "");
  ASSERT_TRUE(Pump([&] { return mB.HasPeer("x:new"); }));
  // 51 s after the first, 50 s after the second: with an interval of 10 s only the first is gone.
  mB.mNowMs += 50000;
  EXPECT_EQ(10u, yrMBus_HeartBeat(mB.mBus, 10));
  EXPECT_FALSE(mB.HasPeer("x:old"));
  EXPECT_TRUE(mB.HasPeer("x:new"));
  EXPECT_EQ(10u, yrMBus_HeartBeat(mB.mBus, 10));
  mB.mNowMs += 3000;
  EXPECT_EQ(7u, yrMBus_HeartBeat(mB.mBus, 10));

  // A ping is answered by a hello; a pim by a pam.
  yrMBus_SetReportAdminCommand(mA.mBus, true);
  Inject("id:9 x:new", 5, 'U', "(app:b)", "mbus.ping", "");
  Inject("id:9 x:new", 6, 'U', "(app:b)", "mbus.pim", "");
  ASSERT_TRUE(Pump([&] { return mA.Count("mbus.hello") >= 1 && mA.Count("mbus.pam") >= 1; }));
}

TEST_F(MBusTest, OwnMessagesOnlyWhenAskedFor)
{
  yrMBus_QueueMessage(mA.mBus, "()", "t.echo", "1", false);
  yrMBus_Send(mA.mBus);
  ASSERT_TRUE(Pump([&] { return mB.Count("t.echo") == 1; }));
  Settle();
  EXPECT_EQ(0u, mA.Count("t.echo"));
  yrMBus_SetReceiveOwnMessages(mA.mBus, true);
  yrMBus_QueueMessage(mA.mBus, "()", "t.echo", "2", false);
  yrMBus_Send(mA.mBus);
  ASSERT_TRUE(Pump([&] { return mA.Count("t.echo") == 1; }));
}

// Garbage on the wire, signed so that it reaches the parser, changes nothing for the receiver.
TEST_F(MBusTest, MutatedDatagramsLeaveTheConnectionWorking)
{
  const std::string kSeed = "mbus/1.0     42 1700000000007 R (id:5 x:fuzz) (app:b) (    41)\n"
                            "t.fuzz (\"a\\ b\" (1 (2)) \"(\" 3.5)\nmbus.hello ()\n";
  const char kAlphabet[] = "()\"\\ \n0123456789R U";
  std::mt19937 theRandom(777);
  for (int theRound = 0; theRound < 400; theRound++) {
    std::string theBody = kSeed;
    for (int e = 0; e < 3; e++) {
      size_t thePos = theRandom() % theBody.size();
      if (theRandom() % 2 == 0)
        theBody[thePos] = kAlphabet[theRandom() % (sizeof(kAlphabet) - 1)];
      else
        theBody.resize(thePos + 1);
    }
    std::string theText = std::string(16, ' ') + "\n" + theBody;
    yrMBusWire_Sign(theText, mKey, mKeyLength);
    yrMBusSocket_Send(mInjector, theText.data(), (int)theText.size());
    if (theRound % 20 == 19)
      Settle();
  }
  Settle();
  size_t theBefore = mB.Count("t.after");
  yrMBus_QueueMessage(mA.mBus, "(app:b)", "t.after", "", false);
  yrMBus_Send(mA.mBus);
  ASSERT_TRUE(Pump([&] { return mB.Count("t.after") == theBefore + 1; }));
}

// Every authenticated source is remembered; a flood of made-up sources must not grow the table for ever.
TEST_F(MBusTest, PeerTableStaysBounded)
{
  for (int i = 0; i < 1100; i++) {
    mB.mNowMs++;
    std::string theSource = "id:flood x:" + std::to_string(i);
    Inject(theSource.c_str(), (uint32_t)i + 1, 'R', "()", "mbus.hello", "");
    if (i % 40 == 39)
      Settle();
  }
  Inject("id:last x:last", 5000, 'U', "()", "mbus.hello", "");
  ASSERT_TRUE(Pump([&] { return mB.HasPeer("x:last"); }));
  EXPECT_LE(yrMBus_GetPeerCount(mB.mBus), 1024u);
  EXPECT_GT(yrMBus_GetPeerCount(mB.mBus), 900u);
  // The oldest were forgotten first.
  for (size_t i = 0; i < yrMBus_GetPeerCount(mB.mBus); i++)
    EXPECT_STRNE("id:flood x:0", yrMBus_GetPeer(mB.mBus, i));
}
