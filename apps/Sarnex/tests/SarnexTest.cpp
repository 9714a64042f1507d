// The bus command tool end to end, inside the private network namespace: the built program sends to and
// listens for a bus connection held by the test, and refuses bad command lines.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "yrClock.h"
#include "yrMBus.h"

extern char** environ;

namespace {

struct Received {
  std::string mSource, mCommand, mArgs, mDest;
};

std::string ReadFile(const std::string& aPath) {
  std::ifstream theFile(aPath);
  std::stringstream theText;
  theText << theFile.rdbuf();
  return theText.str();
}

// The program with stdout and stderr in temporary files; killed when still running after its time.
// aWrapper (a program found on PATH, with its arguments) runs first and ends by executing the tool with
// the same process id, as "unshare" does.
class Sarnex {
public:
  explicit Sarnex(const std::vector<std::string>& anArgs, const std::vector<std::string>& aWrapper = {}) {
    static int sCount = 0;
    const std::string theBase = "/tmp/SarnexTest-" + std::to_string(getpid()) + "-" + std::to_string(sCount++);
    mOut = theBase + ".out";
    mErr = theBase + ".err";
    std::vector<std::string> theArgs(aWrapper);
    theArgs.push_back(SARNEX_PATH);
    theArgs.insert(theArgs.end(), anArgs.begin(), anArgs.end());
    std::vector<char*> theArgv;
    for (std::string& theArg : theArgs) theArgv.push_back(&theArg[0]);
    theArgv.push_back(nullptr);
    posix_spawn_file_actions_t theActions;
    posix_spawn_file_actions_init(&theActions);
    posix_spawn_file_actions_addopen(&theActions, 1, mOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&theActions, 2, mErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawnp(&mPid, theArgv[0], &theActions, nullptr, theArgv.data(), environ) != 0) mPid = -1;
    posix_spawn_file_actions_destroy(&theActions);
  }
  ~Sarnex() {
    if (mPid > 0 && !mfEnded) {
      kill(mPid, SIGKILL);
      waitpid(mPid, nullptr, 0);
    }
    unlink(mOut.c_str());
    unlink(mErr.c_str());
  }
  // Whether it has ended (then mStatus holds its wait status).
  bool Ended() {
    if (mfEnded || mPid <= 0) return true;
    if (waitpid(mPid, &mStatus, WNOHANG) == mPid) mfEnded = true;
    return mfEnded;
  }
  void Signal(int aSignal) {
    if (mPid > 0 && !mfEnded) kill(mPid, aSignal);
  }
  // Its exit code, or -1 when it did not end normally.
  int ExitCode() const { return mfEnded && WIFEXITED(mStatus) ? WEXITSTATUS(mStatus) : -1; }
  std::string Out() const { return ReadFile(mOut); }
  std::string Err() const { return ReadFile(mErr); }

private:
  pid_t mPid = -1;
  int mStatus = 0;
  bool mfEnded = false;
  std::string mOut, mErr;
};

// The test's own end of the bus, on the loop-back interface like the program's.
class SarnexTest : public ::testing::Test {
protected:
  void SetUp() override {
    mBus = yrMBus_New(sOnCommand, sOnError, "test:side", this, "127.0.0.1", "224.255.222.239", 47000);
    ASSERT_NE(nullptr, mBus);
  }
  void TearDown() override { yrMBus_Delete(mBus); }

  static void sOnCommand(void* aUserData, const char* aSource, const char* aCommand, const char* anArgs,
                         const char* aDest) {
    static_cast<SarnexTest*>(aUserData)->mCommands.push_back(Received{aSource, aCommand, anArgs, aDest});
  }
  static void sOnError(void*, int, int) {}

  // Serves the bus (receives, sends what is queued) until aDone holds or aMs have passed.
  bool Serve(const std::function<bool()>& aDone, uint64_t aMs = 8000) {
    const uint64_t theEnd = yrClock_GetMonotonicMs() + aMs;
    while (true) {
      yrMBus_Receive(mBus);
      yrMBus_Send(mBus);
      if (aDone()) return true;
      if (yrClock_GetMonotonicMs() >= theEnd) return false;
      yrClock_SleepMs(5);
    }
  }
  const Received* Find(const std::string& aCommand) const {
    for (const Received& r : mCommands)
      if (r.mCommand == aCommand) return &r;
    return nullptr;
  }

  yrMBus* mBus = nullptr;
  std::vector<Received> mCommands;
};

}  // namespace

TEST_F(SarnexTest, SendsOneCommandAndExits) {
  Sarnex theTool({"-s", "tool:send", "-d", "test:side", "-c", "add_shared_folder", "-a", "\"/media/my\\ music\" 7"});
  ASSERT_TRUE(Serve([&] { return theTool.Ended() && Find("add_shared_folder") != nullptr; }));
  EXPECT_EQ(0, theTool.ExitCode()) << theTool.Err();
  const Received* theCommand = Find("add_shared_folder");
  EXPECT_EQ("\"/media/my\\ music\" 7", theCommand->mArgs);
  EXPECT_NE(std::string::npos, theCommand->mSource.find(" tool:send)"));
  EXPECT_EQ("test:side", theCommand->mDest);
  EXPECT_EQ("", theTool.Out());
}

TEST_F(SarnexTest, ReliableSendIsAcknowledgedOrWarnsWhenNobodyOwnsTheAddress) {
  // The test side acknowledges: the program ends well before its flush limit (2 s from the send), without
  // a "lost" error. Timed from the command's arrival, so a slow start of the program does not count.
  {
    Sarnex theTool({"-v", "-r", "-d", "test:side", "-c", "sure"});
    uint64_t theArrival = 0;
    ASSERT_TRUE(Serve([&] {
      if (theArrival == 0 && Find("sure") != nullptr) theArrival = yrClock_GetMonotonicMs();
      return theTool.Ended();
    }));
    EXPECT_EQ(0, theTool.ExitCode());
    ASSERT_NE(0u, theArrival);
    EXPECT_LT(yrClock_GetMonotonicMs() - theArrival, 1500u);
    ASSERT_NE(nullptr, Find("sure"));
    EXPECT_EQ(std::string::npos, theTool.Err().find("Message lost"));
    EXPECT_NE(std::string::npos, theTool.Out().find("MBus address is (id:"));
  }
  // Nobody owns the destination: a warning in verbose mode, and still a bounded, successful end.
  {
    const uint64_t theStart = yrClock_GetMonotonicMs();
    Sarnex theTool({"-v", "-r", "-d", "nobody:here", "-c", "lost"});
    ASSERT_TRUE(Serve([&] { return theTool.Ended(); }));
    EXPECT_EQ(0, theTool.ExitCode());
    EXPECT_LT(yrClock_GetMonotonicMs() - theStart, 6000u);
    EXPECT_NE(std::string::npos,
              theTool.Err().find("Warning: Trying to send reliably to an unknown address (seq="));
  }
}

TEST_F(SarnexTest, ListensUntilExitAndPrintsInVerboseMode) {
  Sarnex theTool({"-l", "-v", "-s", "tool:listener"});
  ASSERT_TRUE(Serve([&] { return theTool.Out().find("Now listening...") != std::string::npos || theTool.Ended(); }));
  ASSERT_FALSE(theTool.Ended()) << theTool.Err();
  yrMBus_QueueMessage(mBus, "tool:listener", "greet", "\"a\\ b\" 2", false);
  yrMBus_QueueMessage(mBus, "tool:other", "not_for_it", "", false);
  ASSERT_TRUE(Serve([&] { return theTool.Out().find("greet") != std::string::npos; }));
  EXPECT_FALSE(theTool.Ended());
  yrMBus_QueueMessage(mBus, "tool:listener", "exit", "", false);
  ASSERT_TRUE(Serve([&] { return theTool.Ended(); }, 5000));
  EXPECT_EQ(0, theTool.ExitCode());
  const std::string theOut = theTool.Out();
  const std::string theExpected = std::string("Received command 'greet' from source (") + yrMBus_GetAddress(mBus) +
                                  "), dest is (tool:listener), data = '\"a\\ b\" 2'\n";
  EXPECT_NE(std::string::npos, theOut.find(theExpected)) << theOut;
  EXPECT_EQ(std::string::npos, theOut.find("not_for_it"));
  EXPECT_NE(std::string::npos, theOut.find("Received command 'exit'"));
}

TEST_F(SarnexTest, ListensSilentlyWithoutVerbose) {
  Sarnex theTool({"-l", "-s", "tool:quiet"});
  // Until it has announced itself, a command could arrive before it listens.
  ASSERT_TRUE(Serve([&] { return yrMBus_GetPeerCount(mBus) > 0 || theTool.Ended(); }));
  yrMBus_QueueMessage(mBus, "tool:quiet", "exit", "", false);
  ASSERT_TRUE(Serve([&] { return theTool.Ended(); }, 5000));
  EXPECT_EQ(0, theTool.ExitCode());
  EXPECT_EQ("", theTool.Out());
  EXPECT_EQ("", theTool.Err());
}

TEST_F(SarnexTest, AStopSignalEndsListeningCleanly) {
  Sarnex theTool({"-l", "-s", "tool:stopped"});
  ASSERT_TRUE(Serve([&] { return yrMBus_GetPeerCount(mBus) > 0 || theTool.Ended(); }));
  ASSERT_FALSE(theTool.Ended());
  theTool.Signal(SIGTERM);
  // It says goodbye on the bus, so the test side forgets it.
  ASSERT_TRUE(Serve([&] { return theTool.Ended() && yrMBus_GetPeerCount(mBus) == 0; }, 5000));
  EXPECT_EQ(0, theTool.ExitCode());
}

// -z hands the bus's own administrative traffic to the tool as well: in verbose mode it shows a peer's
// "mbus.hello" beside the commands, without -z only the commands.
TEST_F(SarnexTest, AdminCommandsAreReportedOnlyWithZ) {
  struct Case {
    const char* mName;
    std::vector<std::string> mArgs;
    bool mfAdminShown;
  };
  const Case kCases[] = {
      {"with -z", {"-l", "-v", "-z", "-s", "tool:admin"}, true},
      {"without", {"-l", "-v", "-s", "tool:admin"}, false},
  };
  const std::string theHello =
      std::string("Received command 'mbus.hello' from source (") + yrMBus_GetAddress(mBus) + "), dest is ()";
  for (const Case& theCase : kCases) {
    SCOPED_TRACE(theCase.mName);
    Sarnex theTool(theCase.mArgs);
    ASSERT_TRUE(Serve([&] { return theTool.Out().find("Now listening...") != std::string::npos || theTool.Ended(); }));
    ASSERT_FALSE(theTool.Ended()) << theTool.Err();
    // The beat first, then a command: once the command is shown, so is the beat if it is to be.
    yrMBus_HeartBeat(mBus, 0);
    yrMBus_QueueMessage(mBus, "tool:admin", "after_beat", "", false);
    ASSERT_TRUE(Serve([&] { return theTool.Out().find("after_beat") != std::string::npos; }));
    const std::string theOut = theTool.Out();
    EXPECT_EQ(theCase.mfAdminShown, theOut.find(theHello) != std::string::npos) << theOut;
    EXPECT_EQ(theCase.mfAdminShown, theOut.find("'mbus.") != std::string::npos) << theOut;
    yrMBus_QueueMessage(mBus, "tool:admin", "exit", "", false);
    ASSERT_TRUE(Serve([&] { return theTool.Ended(); }, 5000));
    EXPECT_EQ(0, theTool.ExitCode());
  }
}

// Without -b the tool stays on the loop-back interface; with it, it speaks on the local link, and its
// unique word carries the link's address.
TEST_F(SarnexTest, BroadcastSendsFromTheLocalLink) {
  struct Case {
    const char* mName;
    std::vector<std::string> mArgs;
    const char* mAddressPart;
  };
  const Case kCases[] = {
      {"loop-back", {"-s", "tool:near", "-d", "test:side", "-c", "from_near"}, "@127.0.0.1 tool:near)"},
      {"-b", {"-b", "-s", "tool:wide", "-d", "test:side", "-c", "from_wide"}, "@10.231.0."},
  };
  for (const Case& theCase : kCases) {
    SCOPED_TRACE(theCase.mName);
    const std::string theCommand = theCase.mArgs[theCase.mArgs.size() - 1];
    Sarnex theTool(theCase.mArgs);
    ASSERT_TRUE(Serve([&] { return theTool.Ended() && Find(theCommand) != nullptr; })) << theTool.Err();
    EXPECT_EQ(0, theTool.ExitCode()) << theTool.Err();
    EXPECT_NE(std::string::npos, Find(theCommand)->mSource.find(theCase.mAddressPart)) << Find(theCommand)->mSource;
  }
}

// A machine on which the bus cannot be opened: the tool says so and ends with 4, having printed nothing
// on its standard output, verbose or not. Each case runs in a network namespace of its own.
TEST_F(SarnexTest, ABusThatCannotBeSetUpEndsWithFour) {
  struct Case {
    const char* mName;
    std::vector<std::string> mWrapper;
    std::vector<std::string> mArgs;
  };
  const Case kCases[] = {
      {"loop-back interface down", {"unshare", "--net"}, {"-v", "-d", "test:side", "-c", "never"}},
      {"-b with no interface but the loop-back",
       {"unshare", "--net", "sh", "-c", "ip link set lo up && exec \"$0\" \"$@\""},
       {"-v", "-b", "-l"}},
  };
  for (const Case& theCase : kCases) {
    SCOPED_TRACE(theCase.mName);
    Sarnex theTool(theCase.mArgs, theCase.mWrapper);
    ASSERT_TRUE(Serve([&] { return theTool.Ended(); }, 10000));
    EXPECT_EQ(4, theTool.ExitCode()) << theTool.Err();
    EXPECT_NE(std::string::npos, theTool.Err().find("cannot set up the message bus")) << theTool.Err();
    EXPECT_EQ("", theTool.Out());
  }
  EXPECT_EQ(nullptr, Find("never"));
}

TEST_F(SarnexTest, BadCommandLinesAreRefusedBeforeAnythingIsSent) {
  const std::vector<std::vector<std::string>> theLines = {
      {"-x"},                                            // unknown option
      {"-d", "test:side", "-c"},                         // option without its value
      {"stray"},                                         // positional argument
      {},                                                // nothing to send, not listening
      {"-d", "test:side"},                               // no command
      {"-c", "bad"},                                     // no destination
      {"-d", "test:side", "-c", ""},                     // empty command
      {"-d", "test:side", "-c", "two words"},            // command of two words
      {"-d", "test:side", "-c", "x(y"},                  // parenthesis in the command
      {"-d", "test:side)", "-c", "bad"},                 // destination that closes a list
      {"-d", "(test:side", "-c", "bad"},                 // destination that opens one
      {"-d", "test:side", "-c", "bad", "-a", "1) evil (2"},  // arguments that would end the list
      {"-d", "test:side", "-c", "bad", "-a", "\"open"},  // unterminated quoted string
      {"-d", "test:side", "-c", "bad", "-a", "(1"},      // unbalanced list
      {"-d", "test:side", "-c", "bad", "-a", std::string(40000, 'x')},  // too long for a message
      {"-s", "bad(word", "-l"},                          // own words that break the address
  };
  std::vector<Sarnex*> theTools;
  for (const std::vector<std::string>& theLine : theLines) theTools.push_back(new Sarnex(theLine));
  for (size_t i = 0; i < theTools.size(); i++) {
    Sarnex* theTool = theTools[i];
    EXPECT_TRUE(Serve([&] { return theTool->Ended(); }, 5000)) << "line " << i;
    EXPECT_EQ(2, theTool->ExitCode()) << "line " << i;
    EXPECT_NE("", theTool->Err()) << "line " << i;
  }
  for (Sarnex* theTool : theTools) delete theTool;
  Serve([] { return false; }, 300);
  EXPECT_EQ(nullptr, Find("bad"));

  Sarnex theHelp({"-h"});
  ASSERT_TRUE(Serve([&] { return theHelp.Ended(); }, 5000));
  EXPECT_EQ(0, theHelp.ExitCode());
  EXPECT_NE(std::string::npos, theHelp.Out().find("require receipt delivery"));
}
