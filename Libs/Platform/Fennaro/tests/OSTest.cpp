/*
 * Exercises the platform services on the running system: the single-instance check, clocks, socket
 * start-up counting, environment variables, host limits, back-traces and unique file names. Where
 * the machine decides the answer, the expected value is read from the system at run time; the
 * control group limits are also checked against small made-up trees of files. Tests that need
 * files work in a TempDir of their own. The environment and the socket count belong to the whole
 * process, so the tests that change them put them back.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "yrClock.h"
#include "yrDebug.h"
#include "yrEnvironment.h"
#include "yrFile.h"
#include "yrHost.h"
#include "yrSingleInstanceChecker.h"
#include "yrSocket.h"

namespace {

// A directory of its own for one test, removed with its contents at the end of the scope. Declare
// it before the objects that use it: locals are destroyed in reverse order, so a checker declared
// later lets go of its lock file before the directory is deleted.
class TempDir {
public:
  TempDir() {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char theTemplate[] = "/tmp/fennaro-XXXXXX";
    const char* thePath = mkdtemp(theTemplate);
    // An empty path records that no directory could be made; the destructor then has nothing to
    // remove.
    mPath = thePath != nullptr ? thePath : "";
  }
  ~TempDir() {
    const std::string theCommand = "rm -rf '" + mPath + "'";
    if (!mPath.empty()) (void)system(theCommand.c_str());
  }
  const std::string& Path() const { return mPath; }

private:
  std::string mPath;
};

}  // namespace

// A brand of this test run: the socket names are shared by every process of the network namespace.
std::string TestBrand(const char* aName) { return std::string(aName) + std::to_string(getpid()); }

// A checker holds its claim for as long as the object lives, so the inner block decides when the
// first holder ends.
TEST(yrSingleInstanceChecker, SecondHolderSeesAlreadyRunningUntilFirstEnds) {
  TempDir theDir;
  const char* theID = "beab8045-b05f-4afb-9b62-0e52efd3e3b7";
  const std::string theBrand = TestBrand("abc");
  {
    yrSingleInstanceChecker theFirst(theID, theBrand.c_str(), theDir.Path().c_str());
    EXPECT_EQ(theFirst.GetState(), yrSingleInstanceState_Ok);
    // The lock file is "<directory>/<id>-<brand>.lock" and the socket name
    // "yr.instance.<id>-<brand>", so both change with the ID and with the brand.
    EXPECT_EQ(std::string(theFirst.GetLockFilePath()), theDir.Path() + "/" + theID + "-" + theBrand + ".lock");
    EXPECT_EQ(std::string(theFirst.GetSocketName()), "yr.instance." + std::string(theID) + "-" + theBrand);

    // Same ID, brand and directory while theFirst is alive. Being second is a normal outcome with
    // a state of its own, not an error.
    yrSingleInstanceChecker theSecond(theID, theBrand.c_str(), theDir.Path().c_str());
    EXPECT_TRUE(theSecond.IsAnotherInstanceRunning());
    EXPECT_FALSE(theSecond.HasError());

    // Another brand is another instance.
    yrSingleInstanceChecker theOtherBrand(theID, TestBrand("xyz").c_str(), theDir.Path().c_str());
    EXPECT_EQ(theOtherBrand.GetState(), yrSingleInstanceState_Ok);
  }
  // The first one is gone: its lock went with it although the file stays.
  yrSingleInstanceChecker theThird(theID, theBrand.c_str(), theDir.Path().c_str());
  EXPECT_EQ(theThird.GetState(), yrSingleInstanceState_Ok);
}

// Two holders that see different lock directories (another XDG_RUNTIME_DIR) on one network still meet
// on the socket name; once the first has gone the name is free again.
TEST(yrSingleInstanceChecker, HoldsAcrossLockDirectoriesOnOneNetwork) {
  TempDir theDir;
  // With separate directories the two lock files can never collide, which leaves the socket name
  // as the only place where the holders can meet.
  TempDir theOtherDir;
  const std::string theBrand = TestBrand("net");
  {
    yrSingleInstanceChecker theFirst("id", theBrand.c_str(), theDir.Path().c_str());
    EXPECT_EQ(theFirst.GetState(), yrSingleInstanceState_Ok);
    yrSingleInstanceChecker theSecond("id", theBrand.c_str(), theOtherDir.Path().c_str());
    EXPECT_EQ(theSecond.GetState(), yrSingleInstanceState_AlreadyRunning);
    // The refused one did not keep the other directory's lock file locked.
    yrSingleInstanceChecker theOtherID("other-id", theBrand.c_str(), theOtherDir.Path().c_str());
    EXPECT_EQ(theOtherID.GetState(), yrSingleInstanceState_Ok);
  }
  // Takes the directory of the refused holder and gets through, so neither that holder's lock file
  // nor the first one's socket name is still held.
  yrSingleInstanceChecker theThird("id", theBrand.c_str(), theOtherDir.Path().c_str());
  EXPECT_EQ(theThird.GetState(), yrSingleInstanceState_Ok);

  // A brand too long for a socket address is cut and told apart by a hash.
  const std::string theLong(200, 'b');
  // Both brands begin with the same 200 letters and the same run brand and differ only in their
  // last character, so cutting alone would give both the same socket name and the second would be
  // refused.
  yrSingleInstanceChecker theLongFirst("id", (theLong + theBrand + "1").c_str(), theDir.Path().c_str());
  yrSingleInstanceChecker theLongSecond("id", (theLong + theBrand + "2").c_str(), theDir.Path().c_str());
  EXPECT_EQ(theLongFirst.GetState(), yrSingleInstanceState_Ok);
  EXPECT_EQ(theLongSecond.GetState(), yrSingleInstanceState_Ok);
  // 108 bytes is the size of the path field in a Linux Unix-domain socket address.
  EXPECT_LT(strlen(theLongFirst.GetSocketName()), 108u);
  EXPECT_STRNE(theLongFirst.GetSocketName(), theLongSecond.GetSocketName());
}

TEST(yrSingleInstanceChecker, BrandCannotEscapeTheDirectoryAndMissingDirectoryIsAnError) {
  TempDir theDir;
  yrSingleInstanceChecker theChecker("id", TestBrand("../../etc/x").c_str(), theDir.Path().c_str());
  EXPECT_EQ(theChecker.GetState(), yrSingleInstanceState_Ok);
  // Each slash in the brand becomes an underscore while the dots stay: "../../etc/x" turns into
  // ".._.._etc_x". Without slashes it is part of a single file name, and the lock file stays
  // directly in the given directory.
  EXPECT_EQ(std::string(theChecker.GetLockFilePath()), theDir.Path() + "/id-" + TestBrand(".._.._etc_x") + ".lock");
  EXPECT_EQ(std::string(theChecker.GetSocketName()), "yr.instance.id-" + TestBrand(".._.._etc_x"));

  // The checker does not create a missing lock directory; it reports an error, which is distinct
  // from another instance running.
  yrSingleInstanceChecker theBroken("id", TestBrand("").c_str(), (theDir.Path() + "/missing").c_str());
  EXPECT_TRUE(theBroken.HasError());
}

TEST(yrSingleInstanceChecker, UsesRuntimeDirectoryFromEnvironment) {
  TempDir theDir;
  const char* theOld = getenv("XDG_RUNTIME_DIR");
  // Copied before the variable is changed, because the pointer from getenv may no longer show the
  // old value afterwards.
  const std::string theSaved = theOld != nullptr ? theOld : "";
  ASSERT_EQ(yrEnvironment_Set("XDG_RUNTIME_DIR", theDir.Path().c_str()), 0);
  {
    // No directory is passed here, so the lock file's place comes from XDG_RUNTIME_DIR.
    yrSingleInstanceChecker theChecker("id", TestBrand("b").c_str());
    EXPECT_EQ(std::string(theChecker.GetLockFilePath()), theDir.Path() + "/id-" + TestBrand("b") + ".lock");
    EXPECT_EQ(theChecker.GetState(), yrSingleInstanceState_Ok);
  }
  // A variable that was not set before is removed again instead of being left empty, so later
  // tests see the environment as it was.
  if (theOld != nullptr) {
    yrEnvironment_Set("XDG_RUNTIME_DIR", theSaved.c_str());
  } else {
    yrEnvironment_Unset("XDG_RUNTIME_DIR");
  }
}

TEST(yrClock, MonotonicAdvancesAndWallMatchesSystemTime) {
  const uint64_t theStartUs = yrClock_GetMonotonicUs();
  yrClock_SleepMs(20);
  // Only a lower bound is checked: 20 ms are 20000 us, and a busy system may wake the thread much
  // later.
  EXPECT_GE(yrClock_GetMonotonicUs() - theStartUs, 20000u);
  const int64_t theNow = static_cast<int64_t>(time(nullptr));
  // The two clocks are read one after the other, so a second may tick over in between; a
  // difference of up to two seconds is accepted.
  EXPECT_LE(llabs(yrClock_GetWallSeconds() - theNow), 2);
  EXPECT_LE(llabs(static_cast<long long>(yrClock_GetWallMs() / 1000) - theNow), 2);
  // 64-bit: the microsecond wall clock is far beyond 32 bits today.
  EXPECT_GT(yrClock_GetWallUs(), 0xFFFFFFFFull);
}

TEST(yrSocket, InitIsCountedAndCanBeMadeToFail) {
  // Counts are compared with this starting value and not with zero, since other code in the
  // process may have initialised sockets already.
  const int theBase = yrSocket_GetInitCount();
  EXPECT_EQ(yrSocket_Init(), 0);
  EXPECT_EQ(yrSocket_GetInitCount(), theBase + 1);
  yrSocket_SetInitFailureForTest(1);
  EXPECT_LT(yrSocket_Init(), 0);
  // A failed Init is not counted and so needs no matching Uninit. The single Uninit below pairs
  // with the one Init that succeeded.
  EXPECT_EQ(yrSocket_GetInitCount(), theBase + 1);
  // The forced failure must be switched off again, or later tests in this process would find Init
  // failing.
  yrSocket_SetInitFailureForTest(0);
  yrSocket_Uninit();
  EXPECT_EQ(yrSocket_GetInitCount(), theBase);
}

TEST(yrEnvironment, SetGetAndRejectBadNames) {
  char theText[40];
  // An address printed as text serves as the value; it must come back from the environment
  // character for character.
  snprintf(theText, sizeof(theText), "%p", static_cast<void*>(theText));
  EXPECT_EQ(yrEnvironment_Set("gCDSHandler", theText), 0);
  ASSERT_NE(yrEnvironment_Get("gCDSHandler"), nullptr);
  EXPECT_STREQ(yrEnvironment_Get("gCDSHandler"), theText);
  EXPECT_EQ(yrEnvironment_Unset("gCDSHandler"), 0);
  // A removed variable reads as null, which differs from one set to an empty text.
  EXPECT_EQ(yrEnvironment_Get("gCDSHandler"), nullptr);
  // "=" separates name and value in an environment entry, so a name cannot contain it. Empty and
  // null names are refused in the same way.
  EXPECT_EQ(yrEnvironment_Set("A=B", "x"), -1);
  EXPECT_EQ(yrEnvironment_Set("", "x"), -1);
  EXPECT_EQ(yrEnvironment_Set(nullptr, "x"), -1);
}

TEST(yrHost, NameIsCutToTheBufferAndAlwaysTerminated) {
  char theFull[256];
  ASSERT_EQ(yrHost_GetName(theFull, sizeof(theFull)), 0);
  EXPECT_GT(strlen(theFull), 0u);
  // Filled with 'x' so that a missing terminator would show up in the comparison.
  char theShort[3] = {'x', 'x', 'x'};
  EXPECT_EQ(yrHost_GetName(theShort, sizeof(theShort)), 0);
  // Three bytes hold two characters and the terminator: a host called "server" would come back as
  // "se". Cutting the name still counts as success.
  EXPECT_EQ(std::string(theFull).substr(0, 2), theShort);
  // A size of zero leaves no room even for the terminator, so the call fails.
  EXPECT_EQ(yrHost_GetName(theShort, 0), -1);
}

// The processors this process may use (as taskset or a container bounds it), and the machine's memory as
// /proc/meminfo states it (in kB; the system counts it in whole pages).
TEST(yrHost, ProcessorsAndMemory) {
  cpu_set_t theSet;
  CPU_ZERO(&theSet);
  ASSERT_EQ(0, sched_getaffinity(0, sizeof(theSet), &theSet));
  // The argument is put in front of the /proc and /sys paths; an empty one reads the real files of
  // this process.
  const unsigned theQuota = yrHost_GetGroupProcessorQuota("");
  const unsigned theAffinity = static_cast<unsigned>(CPU_COUNT(&theSet));
  // A quota of 0 means that there is none. With 8 processors in the affinity mask, a quota of 2
  // gives 2, while a quota of 16 or 0 gives 8.
  EXPECT_EQ(theQuota != 0 && theQuota < theAffinity ? theQuota : theAffinity, yrHost_GetProcessorCount());
  std::ifstream theInfo("/proc/meminfo");
  std::string theName;
  unsigned long long theKB = 0;
  // The first line has the form "MemTotal: <number> kB"; the stream splits it at the blanks, and
  // the unit is not read.
  ASSERT_TRUE(theInfo >> theName >> theKB);
  ASSERT_EQ("MemTotal:", theName);
  const unsigned long long theMemory = yrHost_GetMemorySize();
  // Together the two checks allow the reported size to lie at most 4096 bytes below the /proc
  // figure, and never above it.
  EXPECT_LE(theKB * 1024, theMemory + 4096);
  EXPECT_GE(theKB * 1024, theMemory);
}

// The memory group's limit and the CPU quota, read from a tree of files laid out as /proc and /sys show them:
// cgroup v2 and v1, a container's view (its group is the mount's root), limits on a group above, and the ways
// each says "no limit".
TEST(yrHost, GroupLimitsFromTheControlGroupFiles) {
  // In v1 the controllers have mounts of their own. In each line the fourth field is the group
  // that the mount shows as its root, the fifth is the mount point, and the file system type
  // follows the lone dash.
  const std::string kV1Mounts =
      "32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
      "33 32 0:30 / /sys/fs/cgroup/cpu,cpuacct rw,relatime shared:9 - cgroup cgroup rw,cpu,cpuacct\n"
      "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n";
  // Each line is "<number>:<controllers>:<group path>". The memory controller's path "/box/server"
  // is appended to its mount point, which gives /sys/fs/cgroup/memory/box/server.
  const std::string kV1Groups = "9:name=systemd:/\n4:memory:/box/server\n2:cpu,cpuacct:/box/server\n0::/\n";
  // In v2 a single mount serves all controllers, and the group line names none: it starts with
  // "0::".
  const std::string kV2Mounts = "30 23 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";
  const std::string kV2Groups = "0::/system.slice/server.service\n";
  struct File {
    // Relative to the root of the case, so without a leading slash.
    const char* mPath;
    std::string mText;
  };
  struct Case {
    const char* mName;
    std::vector<File> mFiles;
    // In bytes; 0 stands for no limit.
    unsigned long long mMemory;
    // Quota divided by period, rounded up to whole processors: 150000/100000 gives 2, 50000/100000
    // gives 1 and 400000/100000 gives 4. 0 stands for no limit.
    unsigned mProcessors;
  };
  // No limit is written as a huge number or -1 in v1 and as "max" in v2. In the container case the
  // group path equals the mount's root, so the files lie right at the mount point. With two levels
  // the tighter one wins: 512 MB and 256 MB give 256 MB. Without a mount table /sys/fs/cgroup is
  // assumed. A value with trailing text ("12 kB") or a quota without its period counts as no
  // limit.
  const std::vector<Case> kCases = {
      {"v1 limits", {{"proc/self/mountinfo", kV1Mounts}, {"proc/self/cgroup", kV1Groups},
                     {"sys/fs/cgroup/memory/box/server/memory.limit_in_bytes", "268435456\n"},
                     {"sys/fs/cgroup/cpu,cpuacct/box/server/cpu.cfs_quota_us", "150000\n"},
                     {"sys/fs/cgroup/cpu,cpuacct/box/server/cpu.cfs_period_us", "100000\n"}}, 256ull << 20, 2},
      {"v1 no limits", {{"proc/self/mountinfo", kV1Mounts}, {"proc/self/cgroup", kV1Groups},
                        {"sys/fs/cgroup/memory/box/server/memory.limit_in_bytes", "9223372036854771712\n"},
                        {"sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"},
                        {"sys/fs/cgroup/cpu,cpuacct/box/server/cpu.cfs_quota_us", "-1\n"},
                        {"sys/fs/cgroup/cpu,cpuacct/box/server/cpu.cfs_period_us", "100000\n"}}, 0, 0},
      {"v1 limit of the group above", {{"proc/self/mountinfo", kV1Mounts}, {"proc/self/cgroup", kV1Groups},
                                       {"sys/fs/cgroup/memory/box/server/memory.limit_in_bytes", "9223372036854771712\n"},
                                       {"sys/fs/cgroup/memory/box/memory.limit_in_bytes", "536870912\n"}}, 512ull << 20, 0},
      {"v1 in a container", {{"proc/self/mountinfo",
                              "36 32 0:33 /docker/abc /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory\n"
                              "33 32 0:30 /docker/abc /sys/fs/cgroup/cpu ro - cgroup cgroup rw,cpu\n"},
                             {"proc/self/cgroup", "4:memory:/docker/abc\n2:cpu:/docker/abc\n"},
                             {"sys/fs/cgroup/memory/memory.limit_in_bytes", "1073741824"},
                             {"sys/fs/cgroup/cpu/cpu.cfs_quota_us", "400000"},
                             {"sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000"}}, 1ull << 30, 4},
      {"v2 limits", {{"proc/self/mountinfo", kV2Mounts}, {"proc/self/cgroup", kV2Groups},
                     {"sys/fs/cgroup/system.slice/server.service/memory.max", "536870912\n"},
                     {"sys/fs/cgroup/system.slice/server.service/cpu.max", "50000 100000\n"}}, 512ull << 20, 1},
      {"v2 max", {{"proc/self/mountinfo", kV2Mounts}, {"proc/self/cgroup", kV2Groups},
                  {"sys/fs/cgroup/system.slice/server.service/memory.max", "max\n"},
                  {"sys/fs/cgroup/system.slice/memory.max", "max\n"},
                  {"sys/fs/cgroup/system.slice/server.service/cpu.max", "max 100000\n"}}, 0, 0},
      {"v2 the smaller of two levels", {{"proc/self/mountinfo", kV2Mounts}, {"proc/self/cgroup", kV2Groups},
                                        {"sys/fs/cgroup/system.slice/server.service/memory.max", "536870912\n"},
                                        {"sys/fs/cgroup/system.slice/memory.max", "268435456\n"},
                                        {"sys/fs/cgroup/system.slice/cpu.max", "300000 100000\n"},
                                        {"sys/fs/cgroup/system.slice/server.service/cpu.max", "max 100000\n"}}, 256ull << 20, 3},
      {"v2 without a mount table", {{"proc/self/cgroup", kV2Groups},
                                    {"sys/fs/cgroup/system.slice/server.service/memory.max", "1048576000\n"}}, 1048576000ull, 0},
      {"no groups", {}, 0, 0},
      {"unreadable values", {{"proc/self/mountinfo", kV2Mounts}, {"proc/self/cgroup", kV2Groups},
                             {"sys/fs/cgroup/system.slice/server.service/memory.max", "12 kB\n"},
                             {"sys/fs/cgroup/system.slice/server.service/cpu.max", "100000\n"}}, 0, 0},
      {"a group path that climbs out", {{"proc/self/mountinfo", kV2Mounts}, {"proc/self/cgroup", "0::/../../etc\n"}}, 0, 0},
  };
  for (const Case& theCase : kCases) {
    SCOPED_TRACE(theCase.mName);
    // A new root for each case, so no file of an earlier case can supply a limit.
    TempDir theRoot;
    for (const File& theFile : theCase.mFiles) {
      const std::string thePath = theRoot.Path() + "/" + theFile.mPath;
      // Everything before the last slash is the file's directory; the stream below creates files
      // but no directories.
      std::filesystem::create_directories(thePath.substr(0, thePath.rfind('/')));
      std::ofstream(thePath) << theFile.mText;
    }
    EXPECT_EQ(theCase.mMemory, yrHost_GetGroupMemoryLimit(theRoot.Path().c_str()));
    EXPECT_EQ(theCase.mProcessors, yrHost_GetGroupProcessorQuota(theRoot.Path().c_str()));
  }
}

// This process's own bound: never more than the machine has, and the one the bound names.
TEST(yrHost, MemoryLimitIsTheSmallestBound) {
  int theBound = -1;
  const unsigned long long theLimit = yrHost_GetMemoryLimit(&theBound);
  EXPECT_GT(theLimit, 0u);
  EXPECT_LE(theLimit, yrHost_GetMemorySize());
  const unsigned long long theGroup = yrHost_GetGroupMemoryLimit("");
  // 0 means that the group sets no limit, so it must not be compared as if it were a bound of zero
  // bytes.
  if (theGroup != 0) {
    EXPECT_LE(theLimit, theGroup);
  }
  EXPECT_TRUE(theBound == yrHostMemory_Machine || theBound == yrHostMemory_Group || theBound == yrHostMemory_AddressSpace);
  // Callers that do not care which bound applied may pass null and get the same limit.
  EXPECT_EQ(theLimit, yrHost_GetMemoryLimit(nullptr));
}

TEST(yrDebug, BackTraceWritesFrames) {
  TempDir theDir;
  const std::string thePath = theDir.Path() + "/trace.txt";
  const int theFd = open(thePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(theFd, 0);
  yrDebug_BackTraceToFd(theFd);
  // Closed before the file is read back through a stream of its own.
  close(theFd);
  std::ifstream theFile(thePath);
  std::string theFirst, theSecond;
  std::getline(theFile, theFirst);
  std::getline(theFile, theSecond);
  EXPECT_EQ(theFirst, "Back-trace:");
  // At least one line must follow the heading; its text depends on the build and is not compared.
  EXPECT_FALSE(theSecond.empty());
}

TEST(yrFile, CreateUniqueNeverHandsOutANameTwice) {
  TempDir theDir;
  const std::string theFirst = yrFile::CreateUnique(theDir.Path().c_str(), "thumb-");
  // The directory is given with a trailing slash this time; both forms are accepted.
  const std::string theSecond = yrFile::CreateUnique((theDir.Path() + "/").c_str(), "thumb-");
  ASSERT_FALSE(theFirst.empty());
  EXPECT_NE(theFirst, theSecond);
  // rfind with position 0 can match only at the very start, so this is a prefix test. It also
  // shows that the missing slash was put in.
  EXPECT_EQ(0u, theFirst.rfind(theDir.Path() + "/thumb-", 0));
  // The file exists as soon as the name is returned, which keeps the next call from choosing it
  // again.
  EXPECT_TRUE(yrFile::Exists(theFirst.c_str()));
  EXPECT_TRUE(yrFile::Exists(theSecond.c_str()));
  // Failure is reported as an empty name, both for a missing directory and for an empty one.
  EXPECT_EQ("", yrFile::CreateUnique((theDir.Path() + "/missing").c_str(), "thumb-"));
  EXPECT_EQ("", yrFile::CreateUnique("", "thumb-"));
}
