/*
 * Runs a whole MediaServer through the module interface, from yrDMS_New and yrModule_Start to
 * yrModule_Loop and yrModule_Delete, with its collaborators replaced by recording doubles.
 * TestParts is the factory that the server asks for them; the doubles write short lines into one
 * shared Journal, from which the tests read calls, arguments and order. Module events and log text
 * arrive separately, through Events and LogCapture, each guarded by its own mutex. Commands go the
 * other way, from TestBusEngine::Deliver into the server. The factory has to be installed before
 * the start, since that is when the doubles are made.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "ContentDirectoryServer.h"
#include "MediaServer.h"
#include "fixtures/FakeServiceBus.h"
#include "ServerTestFiles.h"
#include "TestJournal.h"
#include "UPnPConfig.h"
#include "yrAsyncTask.h"
#include "yrAsyncTaskManager.h"
#include "yrCommandLineParser.h"
#include "yrConfig.h"
#include "yrDMS.h"
#include "yrLog.h"
#include "yrPropertyList.h"
#include "yrSocket.h"
#include "yrUUID.h"

namespace {

// Building a std::string from a null pointer is undefined, so null arguments are given a readable
// form for the journal.
std::string Text(const char* aText) { return aText != nullptr ? aText : "(null)"; }

class TestBusEngine : public DMSBusEngine {
public:
  TestBusEngine(Journal& aJournal, int aSetupResult) : mJournal(aJournal), mSetupResult(aSetupResult) {}
  void AttachSBusManager(DMSServiceBus*) override { mJournal.Add("bus.AttachSBus"); }
  void AttachEndPoint(DMSBusEndPoint* anEndPoint) override {
    mEndPoint = anEndPoint;
    mJournal.Add("bus.Attach");
  }
  void DetachEndPoint(DMSBusEndPoint*) override {
    // Once detached, the end point may no longer be called; clearing the pointer turns a later
    // Deliver into a no-op.
    mEndPoint = nullptr;
    mJournal.Add("bus.Detach");
  }
  void RegisterAddress(DMSBusEndPoint*, const char* anAddress, bool afAdmin) override {
    mJournal.Add("bus.Register " + Text(anAddress) + (afAdmin ? " admin" : ""));
  }
  void Send(DMSBusEndPoint*, const char* aDestination, const char* aCommand, const char* anArgs) override {
    // Tests compare this line as text, for example "send abc:mediaserver:listener updating start",
    // so its wording and single blanks are part of their expectations.
    mJournal.Add("send " + Text(aDestination) + " " + Text(aCommand) + " " + Text(anArgs));
  }
  int Setup() override {
    mJournal.Add("bus.Setup");
    // Chosen by the test through TestParts::mBusSetupResult; 0 lets the start go on and any other
    // value is meant to make it fail.
    return mSetupResult;
  }
  void Go(int aPriority) override { mJournal.Add("bus.Go " + std::to_string(aPriority)); }
  void Terminate() override { mJournal.Add("bus.Terminate"); }

  // A command arriving on the bus thread.
  void Deliver(const char* aSource, const char* aCommand, const char* anArgs) {
    // Calls the handler directly on the test's own thread, so a test can look at the journal as
    // soon as Deliver returns.
    if (mEndPoint != nullptr) mEndPoint->HandleMBusCommand(aSource, aCommand, anArgs, "abc:mediaserver");
  }

private:
  Journal& mJournal;
  int mSetupResult;
  DMSBusEndPoint* mEndPoint = nullptr;
};

class TestServiceBus : public FakeServiceBus {
public:
  explicit TestServiceBus(Journal& aJournal) : mJournal(aJournal) {}
  void UnlockMediaServerService(DMSMediaServerServiceState* aState, bool afChanged) override {
    // Records the resolved name, then the unresolved one, and " changed" if the flag is set. The
    // call is then passed on, so the fake's own handling of the state still takes place.
    mJournal.Add("sbus.Publish " + std::string(aState->mFriendlyName.c_str()) + " | " +
                 aState->mFriendlyNameUnresolved.c_str() + (afChanged ? " changed" : ""));
    FakeServiceBus::UnlockMediaServerService(aState, afChanged);
  }
  void ListenToEventService() override { mJournal.Add("sbus.ListenToEventService"); }
  void Shutdown() override { mJournal.Add("sbus.Shutdown"); }

private:
  Journal& mJournal;
};

class TestCommandHandler : public DMSCommandHandler {
public:
  TestCommandHandler(Journal& aJournal, MediaServer* aServer) : mJournal(aJournal), mServer(aServer) {}
  void SetRunning(bool afRunning) override { mJournal.Add(afRunning ? "cmd.Running" : "cmd.Stopped"); }
  void SetCDS(ContentDirectoryServer*) override { mJournal.Add("cmd.SetCDS"); }
  bool HandleCommand(const char* aCommand, const char*) override {
    // False means the command was not taken. "restart" is the one command accepted here, and it
    // calls back into the server while the server is still delivering it.
    if (std::string(aCommand) != "restart") return false;
    mServer->RequestRestart();
    return true;
  }
  const char* HandleRequest(const char* aCommand, const char*, yrCString& aResult) override {
    // Null means that this is no known request. Otherwise the returned name becomes the reply
    // command and aResult its argument, so get_scan_interval leads to "scan_interval 600" on the
    // bus. The name is a literal, so it stays valid after the return.
    if (std::string(aCommand) != "get_scan_interval") return nullptr;
    aResult = "600";
    return "scan_interval";
  }
  // The task passed in is the handler's to free; this double drops it without performing it.
  void HandleAsyncCommand(yrAsyncTask* aTask) override { delete aTask; }

private:
  Journal& mJournal;
  MediaServer* mServer;
};

class TestScheduledRecording : public DMSScheduledRecording {
public:
  explicit TestScheduledRecording(Journal& aJournal) : mJournal(aJournal) {}
  void SetRunning(bool afRunning) override { mJournal.Add(afRunning ? "srs.Running" : "srs.Stopped"); }
  void SetCDS(ContentDirectoryServer*) override { mJournal.Add("srs.SetCDS"); }

private:
  Journal& mJournal;
};

// The real server's interface, with set-up, start and stop only recorded.
class TestContentDirectory : public ContentDirectoryServer {
public:
  // The base class gets four null pointers. That is enough because Setup, Execute and Terminate
  // are replaced below by versions that touch only the journal and the stored result.
  TestContentDirectory(Journal& aJournal, int aSetupResult)
      : ContentDirectoryServer(nullptr, nullptr, nullptr, nullptr), mJournal(aJournal), mSetupResult(aSetupResult) {}
  int Setup() override {
    mJournal.Add("cds.Setup");
    return mSetupResult;
  }
  void Execute() override { mJournal.Add("cds.Execute"); }
  void Terminate() override { mJournal.Add("cds.Terminate"); }

private:
  Journal& mJournal;
  int mSetupResult;
};

// The doubles are made with new and never deleted here, so they belong to the receiver, and
// mBusEngine is only a borrowed pointer to one of them. They hold references to mJournal, so a
// TestParts must outlive the module that was started with it.
class TestParts : public MediaServerParts {
public:
  DMSBusEngine* NewBusEngine() override {
    mBusEngine = new TestBusEngine(mJournal, mBusSetupResult);
    return mBusEngine;
  }
  DMSServiceBus* NewServiceBus() override { return new TestServiceBus(mJournal); }
  DMSCommandHandler* NewCommandHandler(MediaServer* aServer, MediaServerConfig*, yrAsyncTaskManager* aTaskManager,
                                       DMSServiceBus*) override {
    // Kept so that a test can compare it with the server's own manager and add a task to it.
    mTaskManager = aTaskManager;
    return new TestCommandHandler(mJournal, aServer);
  }
  DMSScheduledRecording* NewScheduledRecording(MediaServer*, MediaServerConfig*, yrModule_t*, yrAsyncTaskManager*,
                                               DMSServiceBus*, SRSRequest_API*) override {
    mJournal.Add("srs.New");
    return new TestScheduledRecording(mJournal);
  }
  ContentDirectoryServer* NewContentDirectory(MediaServer*, DMSServiceBus*, MediaServerConfig*,
                                           yrPropertyList* anEnvironment) override {
    mJournal.Add("cds.New");
    // Remembered to show that the content directory is given the server's own list and not another
    // one.
    mCDSEnvironment = anEnvironment;
    return new TestContentDirectory(mJournal, mCDSSetupResult);
  }

  Journal mJournal;
  // The two set-up results are copied into the doubles when these are made, so a test must set
  // them before the start.
  int mBusSetupResult = 0;
  int mCDSSetupResult = 0;
  TestBusEngine* mBusEngine = nullptr;
  yrPropertyList* mCDSEnvironment = nullptr;
  yrAsyncTaskManager* mTaskManager = nullptr;
};

// A request still waiting at shut-down.
class WaitingTask : public yrAsyncTask {
public:
  WaitingTask(yrAsyncTaskManager* aManager, Journal& aJournal) : yrAsyncTask(aManager, 30000), mJournal(aJournal) {}
  bool Perform() override { return true; }
  void TimeOut() override { mJournal.Add("task.TimeOut"); }

private:
  Journal& mJournal;
};

// What the program's callback received.
struct Events {
  std::mutex mLock;
  std::vector<std::vector<uintptr_t>> mEvents;
  static void Callback(yrModule_t*, yrData* anEvent, void* aUserData) {
    Events* theEvents = static_cast<Events*>(aUserData);
    std::vector<uintptr_t> theValues;
    // The bound is inclusive because element 0 holds the event code and the parts follow it: an
    // event with one part gives two values, the code and the part.
    for (unsigned i = 0; i <= yrData_EventPartCount(anEvent); ++i) theValues.push_back(anEvent[i].value);
    // Taken only after the values are copied, so the lock is held just for the push.
    std::lock_guard<std::mutex> theLock(theEvents->mLock);
    theEvents->mEvents.push_back(theValues);
  }
  size_t Count(uint32_t aCode) {
    std::lock_guard<std::mutex> theLock(mLock);
    size_t theCount = 0;
    // The low eight bits are masked off before comparing, so a code of 0x1203 would count as
    // 0x1200. aCode itself must therefore have a zero low byte to match anything.
    for (const auto& theEvent : mEvents)
      if ((theEvent[0] & ~uintptr_t(0xFF)) == aCode) ++theCount;
    return theCount;
  }
  // The result value of the last result event.
  int Result() {
    std::lock_guard<std::mutex> theLock(mLock);
    // Searches from the newest event back and skips a result event that carries no value. The
    // stored value is unsigned, so the cast through intptr_t brings back negative codes such as
    // -104.
    for (auto it = mEvents.rbegin(); it != mEvents.rend(); ++it)
      if (((*it)[0] & ~uintptr_t(0xFF)) == kyrModuleEvent_Result && it->size() > 1)
        return static_cast<int>(static_cast<intptr_t>((*it)[1]));
    // Returned when there is no result event; no test expects this number, so a missing event
    // makes the comparison fail.
    return 12345;
  }
};

struct LogCapture {
  std::mutex mLock;
  std::vector<std::string> mLines;
  static void Sink(int, int, const char*, int, const char* aText, void* aUserData) {
    LogCapture* theCapture = static_cast<LogCapture*>(aUserData);
    std::lock_guard<std::mutex> theLock(theCapture->mLock);
    // The text is copied into a string, so the line stays valid after the logger's buffer is gone.
    theCapture->mLines.push_back(aText);
  }
  bool Contains(const std::string& aText) {
    std::lock_guard<std::mutex> theLock(mLock);
    for (const std::string& theLine : mLines)
      if (theLine.find(aText) != std::string::npos) return true;
    return false;
  }
};

// The entry of type None without a name ends the table, so further switches belong before it.
const yrCommandLineDescription kTestCommandLine[] = {
    {yrCommandLineEntryType_Switch, "rebuild_database", "rebuild database", yrCommandLineParameterType_None,
     yrCommandLineFlags_ParameterOptional},
    {yrCommandLineEntryType_None, nullptr, nullptr, yrCommandLineParameterType_None, yrCommandLineFlags_None},
};

class MediaServerTest : public ::testing::Test {
protected:
  void SetUp() override {
    MediaServerParts_Set(&mParts);
    yrLog_SetSink(&LogCapture::Sink, &mLog);
  }
  void TearDown() override {
    // The module goes first, while the factory, the journal and the log sink are still in place,
    // because its tear-down calls the doubles and may log. The process-wide hooks are reset
    // afterwards, so nothing set here reaches the next test.
    if (mModule != nullptr) yrModule_Delete(mModule);
    yrLog_SetSink(nullptr, nullptr);
    MediaServerParts_Set(nullptr);
    yrSocket_SetInitFailureForTest(0);
  }

  int Start(yrDMSInfo* anInfo = nullptr) {
    mModule = yrDMS_New(&Events::Callback, &mEvents, anInfo);
    EXPECT_NE(nullptr, mModule);
    // Has to come between creation and start: the server puts this parser into its environment
    // list while it starts.
    yrModule_SetUserData(mModule, ".commandLineParser", &mParser);
    return yrModule_Start(mModule, 0, nullptr);
  }
  // Stops the module the way the program does and runs the loop to its end.
  void StopAndLoop() {
    // The stop is requested before the loop is entered, so the loop finds the request waiting and
    // returns instead of blocking the test.
    yrModule_Stop(mModule);
    EXPECT_EQ(0, yrModule_Loop(mModule));
  }
  // Relies on the record from yrDMS_New being a yrDMSModule that begins with its yrModule_t. Use
  // it only after a start that succeeded.
  MediaServer* Server() { return reinterpret_cast<yrDMSModule*>(mModule)->mDMS; }

  ServerTestFiles mFiles;
  TestParts mParts;
  Events mEvents;
  LogCapture mLog;
  const char* mArgv[2] = {"Helmaro", "-rebuild_database"};
  // Initialised from mArgv, so it must stay declared after it; the 2 is the number of entries in
  // that array.
  yrCommandLineParser mParser{kTestCommandLine, 2, mArgv};
  yrModule_t* mModule = nullptr;
};

TEST_F(MediaServerTest, BrandGivesAddressesAndStartStopMessagesInOrder) {
  mFiles.WriteReadOnly(kMediaServerConfig_ServerIniName, "");
  ASSERT_EQ(0, Start());
  EXPECT_EQ(yrCString("abc:mediaserver"), Server()->GetServerMBusAddress());
  EXPECT_EQ(yrCString("abc:mediaserver:listener"), Server()->GetServerListenerMBusAddress());
  StopAndLoop();
  EXPECT_EQ(0, mEvents.Result());

  // The order carries the rules: the content directory is set up before the bus is attached,
  // app_started is sent only once the bus runs, and app_stopped is sent before the end point is
  // detached, while there is still something to send from.
  const std::vector<std::string> theOrder = {
      "sbus.ListenToEventService", "cds.New", "cds.Setup", "bus.AttachSBus", "bus.Attach",
      "bus.Register abc:mediaserver", "cmd.SetCDS", "bus.Setup", "cmd.Running", "cds.Execute", "bus.Go 3",
      "send abc:mediaserver:listener app_started abc:mediaserver",
      // shut-down
      "cmd.Stopped", "cds.Terminate", "send abc:mediaserver:listener app_stopped abc:mediaserver,0", "bus.Detach",
      "sbus.Shutdown", "bus.Terminate"};
  // Starting at -1 lets the first call sit at index 0. Each index only has to be larger than the
  // one before, so other journal lines may lie in between.
  int thePrevious = -1;
  for (const std::string& theCall : theOrder) {
    const int theIndex = mParts.mJournal.IndexOf(theCall);
    EXPECT_GT(theIndex, thePrevious) << theCall;
    thePrevious = theIndex;
  }
  // No recorder interface: no scheduled recording anywhere.
  EXPECT_FALSE(mParts.mJournal.Has("srs.New"));
}

TEST_F(MediaServerTest, EnvironmentKeysInOrderWithTheirValues) {
  mFiles.WriteReadOnly(kMediaServerConfig_ServerIniName,
                       "[Special]\nDLNA=2\nUpload=1\nGoldenDMS=1\nCVP2RDQE=0\nUpdateObject=1\n"
                       "[Playspeed]\nOptions=3\n");
  ASSERT_EQ(0, Start());
  yrPropertyList* theEnv = Server()->GetEnvironmentInfo();
  ASSERT_NE(nullptr, theEnv);
  EXPECT_EQ(theEnv, mParts.mCDSEnvironment);

  const char* const theKeys[] = {"Variant",         "ReadOnlyConfigPath", "ReadWriteConfigPath", "CTTContext",
                                 "Upload",          "MediaServerUDN",     "MultiMBusEngine",     "SBusManager",
                                 "GoldenDMS",       "CVP2RDQE",           "UpdateObject",        "DLNAMediaMapper",
                                 "PinCode",         "CommandLineParser",  "PlaySpeedOptions"};
  // ASSERT, because the loop below reads 15 keys by index.
  ASSERT_EQ(15u, yrPropertyList_GetCount(theEnv));
  for (uint32_t i = 0; i < 15; ++i) EXPECT_STREQ(theKeys[i], yrPropertyList_GetKeyAt(theEnv, i)) << i;

  EXPECT_STREQ("YarroBlack", yrPropertyList_GetString(theEnv, "Variant"));
  EXPECT_STREQ(mFiles.ReadOnly().c_str(), yrPropertyList_GetString(theEnv, "ReadOnlyConfigPath"));
  EXPECT_STREQ(mFiles.ReadWrite().c_str(), yrPropertyList_GetString(theEnv, "ReadWriteConfigPath"));
  struct U32 {
    const char* mKey;
    uint32_t mValue;
  };
  for (const U32& theCase : {U32{"CTTContext", 2}, U32{"Upload", 1}, U32{"GoldenDMS", 1}, U32{"CVP2RDQE", 0},
                             U32{"UpdateObject", 1}, U32{"PlaySpeedOptions", 3}}) {
    // None of the expected values is 99, so a getter that reports success without writing is
    // noticed.
    uint32_t theValue = 99;
    EXPECT_TRUE(yrPropertyList_GetUInt32(theEnv, theCase.mKey, &theValue)) << theCase.mKey;
    EXPECT_EQ(theCase.mValue, theValue) << theCase.mKey;
  }
  const char* theUDN = yrPropertyList_GetString(theEnv, "MediaServerUDN");
  ASSERT_NE(nullptr, theUDN);
  EXPECT_TRUE(yrUUID_IsValid(theUDN));
  // Made on this first start and saved, with no previous UDN written by the early read.
  yrConfig theServerIni(mFiles.ReadOnly().c_str(), mFiles.ReadWrite().c_str(), kMediaServerConfig_ServerIniName);
  EXPECT_EQ(yrCString(theUDN), theServerIni.GetString("UPnP", "UDN"));
  EXPECT_FALSE(theServerIni.HasKey("UPnP", "PreviousUDN"));

  void* thePointer = nullptr;
  EXPECT_TRUE(yrPropertyList_GetPointer(theEnv, "MultiMBusEngine", &thePointer));
  // The library objects themselves, not the server's adapters (the test's stand-ins have none).
  EXPECT_EQ(static_cast<void*>(mParts.mBusEngine->GetMultiMBusEngine()), thePointer);
  EXPECT_TRUE(yrPropertyList_GetPointer(theEnv, "SBusManager", &thePointer));
  EXPECT_EQ(static_cast<void*>(Server()->GetSBusManager()->GetSBusManager()), thePointer);
  EXPECT_TRUE(yrPropertyList_GetPointer(theEnv, "CommandLineParser", &thePointer));
  EXPECT_EQ(static_cast<void*>(&mParser), thePointer);
  // Parsing must come before the query, and the && guarantees that order. The switch is found
  // because mArgv carries -rebuild_database after the program name.
  EXPECT_TRUE(static_cast<yrCommandLineParser*>(thePointer)->Parse(0) == 0 &&
              static_cast<yrCommandLineParser*>(thePointer)->IsSet("rebuild_database"));
  // No "MediaMapper.txt": the key is there and null, and the start went on.
  thePointer = &thePointer;
  // thePointer was just aimed at itself, so the null checked next can only have been written by
  // this call.
  EXPECT_TRUE(yrPropertyList_GetPointer(theEnv, "DLNAMediaMapper", &thePointer));
  EXPECT_EQ(nullptr, thePointer);
  EXPECT_TRUE(mLog.Contains("Unable to load media mapper configuration '" + mFiles.ReadOnly().string() + "/'"));
  EXPECT_STREQ("7315", yrPropertyList_GetString(theEnv, "PinCode"));
}

TEST_F(MediaServerTest, MediaMapperFileGivesAMapper) {
  mFiles.WriteReadOnly("MediaMapper.txt", "");
  ASSERT_EQ(0, Start());
  void* thePointer = nullptr;
  EXPECT_TRUE(yrPropertyList_GetPointer(Server()->GetEnvironmentInfo(), "DLNAMediaMapper", &thePointer));
  EXPECT_NE(nullptr, thePointer);
  EXPECT_FALSE(mLog.Contains("Unable to load media mapper configuration"));
}

TEST_F(MediaServerTest, SetupFailuresGiveTheirCodes) {
  enum class Fault { Sockets, PathFile, BusEngine, ContentDirectory };
  struct Case {
    Fault mFault;
    int mCode;
    bool mfStopMessage;  // the listener address existed when it failed
  };
  // Only the bus engine case sends a stop message. The bus is attached and its address registered
  // before bus.Setup runs, so a listener address exists by then; the content directory is set up
  // before the attach, and sockets and path file fail earlier still.
  const Case theCases[] = {
      {Fault::Sockets, -104, false},
      {Fault::PathFile, -106, false},
      {Fault::BusEngine, -103, true},
      {Fault::ContentDirectory, -102, false},
  };
  for (const Case& theCase : theCases) {
    SCOPED_TRACE(theCase.mCode);
    // Each case gets its own factory, and with it an empty journal. It is declared before the
    // module is made and outlives it, since the module is deleted inside the same round.
    TestParts theParts;
    MediaServerParts_Set(&theParts);
    Events theEvents;
    // Set in every round, to 0 as well, so that the fault of one case does not carry over to the
    // next; the path variable below is handled in the same way.
    yrSocket_SetInitFailureForTest(theCase.mFault == Fault::Sockets ? 1 : 0);
    yrEnvironment_Set(kyrConfigConfig_EnvVar, theCase.mFault == Fault::PathFile
                                                  ? (mFiles.ReadOnly() / "none.ini").c_str()
                                                  : mFiles.PathFile().c_str());
    // The engine's own 7 is not passed on: the start reports -103 for it. The content directory's
    // -102 is the same number that the start returns.
    theParts.mBusSetupResult = theCase.mFault == Fault::BusEngine ? 7 : 0;
    theParts.mCDSSetupResult = theCase.mFault == Fault::ContentDirectory ? -102 : 0;

    // Taken before the module exists and compared after its deletion, which shows that a failed
    // start gives back each socket initialisation it made.
    const int theSocketCount = yrSocket_GetInitCount();
    yrModule_t* theModule = yrDMS_New(&Events::Callback, &theEvents, nullptr);
    EXPECT_EQ(theCase.mCode, yrModule_Start(theModule, 0, nullptr));
    // The framework has already torn the half-built server down and told the program.
    EXPECT_EQ(theCase.mCode, theEvents.Result());
    EXPECT_EQ(1u, theEvents.Count(kyrModuleEvent_WakeUp));
    // No stop is requested here: after a failed start the loop must end by itself.
    EXPECT_EQ(0, yrModule_Loop(theModule));
    EXPECT_FALSE(theParts.mJournal.Has("send abc:mediaserver:listener app_started abc:mediaserver"));
    EXPECT_EQ(theCase.mfStopMessage,
              theParts.mJournal.Has("send abc:mediaserver:listener app_stopped abc:mediaserver,0"));
    yrModule_Delete(theModule);
    EXPECT_EQ(theSocketCount, yrSocket_GetInitCount());
    MediaServerParts_Set(&mParts);
  }
}

TEST_F(MediaServerTest, SecondStartOnTheSameRecordBuildsNothing) {
  ASSERT_EQ(0, Start());
  MediaServer* theFirst = Server();
  const unsigned theAsserts = yrAssert_GetCount();
  // Calls the record's own start function and not yrModule_Start, so the refusal has to come from
  // the server's code. It is expected to raise exactly one assertion and leave the first server in
  // place.
  EXPECT_EQ(kyrDMS_AlreadyStarted, mModule->mStart(mModule, 0, nullptr));
  EXPECT_EQ(theAsserts + 1, yrAssert_GetCount());
  EXPECT_EQ(theFirst, Server());
  // Adds up the comparisons as 0 or 1 under the journal's lock; a second "cds.New" would mean that
  // another server had been built.
  EXPECT_EQ(1, [&] {
    int theCount = 0;
    std::lock_guard<std::mutex> theLock(mParts.mJournal.mLock);
    for (const std::string& theCall : mParts.mJournal.mCalls) theCount += theCall == "cds.New";
    return theCount;
  }());
}

TEST_F(MediaServerTest, TerminateAndDeleteOfANeverStartedRecord) {
  mModule = yrDMS_New(&Events::Callback, &mEvents, nullptr);
  ASSERT_NE(nullptr, mModule);
  EXPECT_EQ(0, mModule->mTerminate(mModule));
  yrModule_Delete(mModule);
  // Cleared because TearDown deletes any module that is still set, which would free this one
  // twice.
  mModule = nullptr;
  EXPECT_TRUE(mParts.mJournal.mCalls.empty());
}

TEST_F(MediaServerTest, BusCommandsReachTheHandlerAndRepliesGoToTheListener) {
  ASSERT_EQ(0, Start());
  mParts.mBusEngine->Deliver("someone:else", "get_scan_interval", "");
  // The answer goes to the listener address, not back to the sender someone:else.
  EXPECT_TRUE(mParts.mJournal.Has("send abc:mediaserver:listener scan_interval 600"));
  // The handler refuses this name both as a command and as a request; the server must simply carry
  // on.
  mParts.mBusEngine->Deliver("someone:else", "unknown_thing", "");

  Server()->ReportUpdateState(true);
  Server()->ReportUpdateState(false);
  EXPECT_TRUE(mParts.mJournal.Has("send abc:mediaserver:listener updating start"));
  EXPECT_TRUE(mParts.mJournal.Has("send abc:mediaserver:listener updating stop"));

  // A restart: one restart event to the program, then the module stops.
  EXPECT_EQ(0u, mEvents.Count(kyrModuleEvent_Restart));
  // The event count is checked right after this call, so the restart event has to be sent before
  // Deliver returns.
  mParts.mBusEngine->Deliver("someone:else", "restart", "");
  EXPECT_EQ(1u, mEvents.Count(kyrModuleEvent_Restart));
  EXPECT_TRUE(yrModule_IsStopRequested(mModule));
  // StopAndLoop is not needed, since the restart has already requested the stop and the loop runs
  // straight to its end.
  EXPECT_EQ(0, yrModule_Loop(mModule));
}

TEST_F(MediaServerTest, FriendlyNameIsSavedAndPublished) {
  ASSERT_EQ(0, Start());
  // The whole text of the saved ini is kept, so any write caused by a refused name would show,
  // whichever key it touched.
  const std::string theIniBefore = mFiles.ReadReadWrite(kMediaServerConfig_ServerIniName);
  Server()->SetFriendlyName("");
  Server()->SetFriendlyName(nullptr);
  EXPECT_EQ(theIniBefore, mFiles.ReadReadWrite(kMediaServerConfig_ServerIniName));
  EXPECT_FALSE(mParts.mJournal.HasPrefix("sbus.Publish"));

  Server()->SetFriendlyName("Den of %hostname%");
  yrConfig theServerIni(mFiles.ReadOnly().c_str(), mFiles.ReadWrite().c_str(), kMediaServerConfig_ServerIniName);
  // The file keeps the placeholder and only the published name has it replaced: on a host called
  // box, the journal shows "Den of box | Den of %hostname% changed". A later change of host name
  // can thus still take effect.
  EXPECT_EQ(yrCString("Den of %hostname%"), theServerIni.GetString("UPnP", "FriendlyName"));
  const std::string theHost = UPnPConfig_GetHostName().c_str();
  EXPECT_TRUE(mParts.mJournal.Has("sbus.Publish Den of " + theHost + " | Den of %hostname% changed"));
}

TEST_F(MediaServerTest, FriendlyNameWithControlBytesOrInvalidUTF8IsRefused) {
  ASSERT_EQ(0, Start());
  const std::string theIniBefore = mFiles.ReadReadWrite(kMediaServerConfig_ServerIniName);
  // Two separate rules refuse these names. A tab or line feed is well-formed UTF-8 but is a
  // control character; the other group breaks the encoding itself, by a cut sequence, an overlong
  // form or a stray byte.
  constexpr const char* kRefused[] = {
      "Tab\there",           "Line\nfeed",       "Carriage\rreturn", "Escape\x1b[31m", "\x01",
      "Delete\x7f",          "Lone \x80 byte",   "Cut \xc3",         "Cut \xe2\x82",   "Overlong \xc0\xaf",
      "Overlong \xe0\x80\xaf", "Surrogate \xed\xa0\x80", "Beyond \xf4\x90\x80\x80", "Bad lead \xf8\x88\x80\x80\x80",
      "Latin-1 caf\xe9",      "Continuation \xc3\x28",
  };
  for (const char* theName : kRefused) {
    // Both the check and the setter are tried, since the setter must refuse on its own without the
    // caller having asked first.
    EXPECT_FALSE(MediaServer::IsValidFriendlyName(theName)) << theName;
    Server()->SetFriendlyName(theName);
  }
  EXPECT_EQ(theIniBefore, mFiles.ReadReadWrite(kMediaServerConfig_ServerIniName));
  EXPECT_FALSE(mParts.mJournal.HasPrefix("sbus.Publish"));

  // Characters with a meaning in markup or in addresses are accepted and must be stored exactly as
  // given, without escaping.
  constexpr const char* kAccepted[] = {"Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5", "Tom & Jerry <%25 #1 =>"};
  for (const char* theName : kAccepted) {
    EXPECT_TRUE(MediaServer::IsValidFriendlyName(theName)) << theName;
    Server()->SetFriendlyName(theName);
    // Made anew in each round, so the name is read from the file just written.
    yrConfig theServerIni(mFiles.ReadOnly().c_str(), mFiles.ReadWrite().c_str(), kMediaServerConfig_ServerIniName);
    EXPECT_EQ(yrCString(theName), theServerIni.GetString("UPnP", "FriendlyName"));
  }
}

TEST_F(MediaServerTest, RecorderInterfaceBringsScheduledRecording) {
  // Only the address matters: it gives a recorder interface that is not null. It points at a plain
  // int, so nothing may call through it; TestParts ignores the argument.
  int theFakeAPI = 0;
  yrDMSInfo theInfo = {reinterpret_cast<SRSRequest_API*>(&theFakeAPI)};
  ASSERT_EQ(0, Start(&theInfo));
  EXPECT_NE(nullptr, Server()->GetScheduledRecording());
  // The task manager the handlers got is the server's; what still waits at shut-down times out after
  // both stopped and before the content directory takes the chain down.
  ASSERT_NE(nullptr, mParts.mTaskManager);
  EXPECT_EQ(Server()->GetAsyncTaskManager(), mParts.mTaskManager);
  // The task is not deleted here; the manager takes it over and is expected to time it out at
  // shut-down.
  mParts.mTaskManager->AddTask(new WaitingTask(mParts.mTaskManager, mParts.mJournal));
  StopAndLoop();
  for (const char* theCall : {"srs.New", "srs.SetCDS", "srs.Running", "srs.Stopped"})
    EXPECT_TRUE(mParts.mJournal.Has(theCall)) << theCall;
  // This order keeps late work away from stopped parts: both handlers stop taking requests first,
  // then the waiting task ends, and only then does the content directory go.
  const int theTimeOut = mParts.mJournal.IndexOf("task.TimeOut");
  EXPECT_GT(theTimeOut, mParts.mJournal.IndexOf("cmd.Stopped"));
  EXPECT_GT(theTimeOut, mParts.mJournal.IndexOf("srs.Stopped"));
  EXPECT_LT(theTimeOut, mParts.mJournal.IndexOf("cds.Terminate"));
}

}  // namespace
