// The blocking file system the end-to-end tests use for slow and hanging disks: it mirrors its folder,
// holds exactly the calls its control files name, says when one is held, lets it go, reads reach it
// every time, and a stop takes the mount down even with a call held.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "BlockFS.h"

namespace {

namespace fs = std::filesystem;
using blockfs::Call;

constexpr size_t kFileSize = 256 * 1024;

// The bytes of the test file: each position's own value, so a region read from the wrong place shows.
std::string Pattern(size_t aSize, char aSeed) {
  std::string theBytes(aSize, '\0');
  for (size_t i = 0; i < aSize; ++i) theBytes[i] = static_cast<char>((i * 7 + static_cast<size_t>(aSeed)) & 0xFF);
  return theBytes;
}

// What a call on the mount gave: the bytes read, or the error number.
struct Outcome {
  int mError = 0;
  std::string mBytes;
};

// Opens aPath and reads aLength bytes at anOffset.
Outcome ReadAt(const fs::path& aPath, off_t anOffset, size_t aLength) {
  Outcome theOutcome;
  const int theFile = open(aPath.c_str(), O_RDONLY);
  if (theFile < 0) {
    theOutcome.mError = errno;
    return theOutcome;
  }
  std::string theBytes(aLength, '\0');
  const ssize_t theCount = pread(theFile, &theBytes[0], aLength, anOffset);
  if (theCount < 0) theOutcome.mError = errno;
  else theOutcome.mBytes = theBytes.substr(0, static_cast<size_t>(theCount));
  close(theFile);
  return theOutcome;
}

class BlockFSTest : public ::testing::Test {
protected:
  void SetUp() override {
    const std::string theUnusable = blockfs::Unusable();
    ASSERT_TRUE(theUnusable.empty()) << theUnusable;
    const std::string theMounts = blockfs::MakePrivateMounts();
    ASSERT_TRUE(theMounts.empty()) << theMounts;
    std::random_device theRandom;
    mRoot = fs::temp_directory_path() / ("blockfs-test-" + std::to_string(theRandom()));
    mMount = std::make_unique<blockfs::Mount>(mRoot);
    fs::create_directories(mMount->Backing() / "deep" / "er");
    std::ofstream(mMount->Backing() / "deep" / "er" / "held.bin", std::ios::binary) << Pattern(kFileSize, 1);
    std::ofstream(mMount->Backing() / "free.bin", std::ios::binary) << Pattern(kFileSize, 2);
    const std::string theStart = mMount->Start();
    ASSERT_TRUE(theStart.empty()) << theStart;
    mHeld = mMount->MountPoint() / "deep" / "er" / "held.bin";
    mFree = mMount->MountPoint() / "free.bin";
  }
  void TearDown() override {
    if (mMount) {
      mMount->Stop();
      EXPECT_FALSE(blockfs::IsMounted(mMount->MountPoint()));
      mMount.reset();
    }
    std::error_code theError;
    fs::remove_all(mRoot, theError);
  }

  fs::path mRoot;
  std::unique_ptr<blockfs::Mount> mMount;
  fs::path mHeld;
  fs::path mFree;
};

TEST_F(BlockFSTest, MirrorsTheFolderReadOnly) {
  std::vector<std::string> theNames;
  for (const fs::directory_entry& theEntry : fs::recursive_directory_iterator(mMount->MountPoint()))
    theNames.push_back(fs::relative(theEntry.path(), mMount->MountPoint()).string());
  std::sort(theNames.begin(), theNames.end());
  EXPECT_EQ((std::vector<std::string>{"deep", "deep/er", "deep/er/held.bin", "free.bin"}), theNames);
  EXPECT_EQ(kFileSize, fs::file_size(mHeld));
  EXPECT_EQ(0, mMount->Opens("free.bin"));
  EXPECT_EQ(Pattern(kFileSize, 2), ReadAt(mFree, 0, kFileSize).mBytes);
  EXPECT_EQ(Pattern(kFileSize, 2).substr(0, 10), ReadAt(mFree, 0, 10).mBytes);
  EXPECT_EQ(2, mMount->Opens("free.bin"));  // each open that went through is counted
  struct statvfs theStat;
  EXPECT_EQ(0, statvfs(mMount->MountPoint().c_str(), &theStat));
  EXPECT_EQ(-1, open(mFree.c_str(), O_WRONLY));
  EXPECT_EQ(EROFS, errno);
}

// Each kind of call is held on the named file only, wherever it lies, and goes on once let go.
TEST_F(BlockFSTest, HoldsTheNamedCallUntilLetGo) {
  for (const Call theCall : {Call::Open, Call::Read, Call::Stat}) {
    SCOPED_TRACE(blockfs::NameOf(theCall));
    mMount->Hold(theCall, "held.bin");
    auto theHeld = std::async(std::launch::async, [&] {
      if (theCall != Call::Stat) return ReadAt(mHeld, 4096, 4096);
      struct stat theStat;
      Outcome theOutcome;
      if (stat(mHeld.c_str(), &theStat) != 0) theOutcome.mError = errno;
      else theOutcome.mBytes = std::to_string(theStat.st_size);
      return theOutcome;
    });
    ASSERT_TRUE(mMount->WaitHeld(theCall, "held.bin"));
    // Another file meanwhile: every call answered.
    EXPECT_EQ(Pattern(kFileSize, 2).substr(8192, 4096), ReadAt(mFree, 8192, 4096).mBytes);
    EXPECT_EQ(std::future_status::timeout, theHeld.wait_for(std::chrono::milliseconds(0)));
    mMount->Release(theCall, "held.bin");
    ASSERT_EQ(std::future_status::ready, theHeld.wait_for(std::chrono::seconds(20)));
    const Outcome theOutcome = theHeld.get();
    EXPECT_EQ(0, theOutcome.mError);
    EXPECT_EQ(theCall == Call::Stat ? std::to_string(kFileSize) : Pattern(kFileSize, 1).substr(4096, 4096),
              theOutcome.mBytes);
    EXPECT_TRUE(mMount->WaitHeld(theCall, "held.bin", false));
  }
}

// Regions read before are no answer for a region read for the first time, nor for any region after a new
// open: each such read reaches the tool, so a held read holds.
TEST_F(BlockFSTest, EveryFirstReadReachesTheTool) {
  const int theFile = open(mHeld.c_str(), O_RDONLY);
  ASSERT_GE(theFile, 0);
  char theByte = 0;
  ASSERT_EQ(1, pread(theFile, &theByte, 1, 0));
  mMount->Hold(Call::Read, "held.bin");
  struct Case {
    const char* mWhat;
    bool mfReopen;
    off_t mOffset;
  };
  for (const Case& theCase : {Case{"next page, same open", false, 4096}, Case{"far region", false, 200 * 1024},
                              Case{"first page again, new open", true, 0}}) {
    SCOPED_TRACE(theCase.mWhat);
    auto theRead = std::async(std::launch::async, [&] {
      if (theCase.mfReopen) return ReadAt(mHeld, theCase.mOffset, 1);
      Outcome theOutcome;
      char theValue = 0;
      if (pread(theFile, &theValue, 1, theCase.mOffset) != 1) theOutcome.mError = errno;
      else theOutcome.mBytes.assign(1, theValue);
      return theOutcome;
    });
    EXPECT_TRUE(mMount->WaitHeld(Call::Read, "held.bin"));
    mMount->Release(Call::Read, "held.bin");
    ASSERT_EQ(std::future_status::ready, theRead.wait_for(std::chrono::seconds(20)));
    EXPECT_EQ(Pattern(kFileSize, 1).substr(static_cast<size_t>(theCase.mOffset), 1), theRead.get().mBytes);
    ASSERT_TRUE(mMount->WaitHeld(Call::Read, "held.bin", false));
    mMount->Hold(Call::Read, "held.bin");
  }
  mMount->Release(Call::Read, "held.bin");
  close(theFile);
}

// A caller killed while held ends at once (a process that ends is not held up), and the mount goes on.
TEST_F(BlockFSTest, LetsGoOfACallerThatIsKilled) {
  mMount->Hold(Call::Open, "held.bin");
  const pid_t theChild = fork();
  ASSERT_GE(theChild, 0);
  if (theChild == 0) {
    open(mHeld.c_str(), O_RDONLY);
    _exit(0);
  }
  ASSERT_TRUE(mMount->WaitHeld(Call::Open, "held.bin"));
  kill(theChild, SIGKILL);
  bool thefEnded = false;
  const auto theEnd = blockfs::Clock::now() + std::chrono::seconds(20);
  while (!thefEnded && blockfs::Clock::now() < theEnd) {
    thefEnded = waitpid(theChild, nullptr, WNOHANG) == theChild;
    if (!thefEnded) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(thefEnded);
  EXPECT_TRUE(mMount->WaitHeld(Call::Open, "held.bin", false));
  if (!thefEnded) {
    mMount->Release(Call::Open, "held.bin");
    waitpid(theChild, nullptr, 0);
  }
  EXPECT_EQ(Pattern(kFileSize, 2).substr(0, 16), ReadAt(mFree, 0, 16).mBytes);
}

// A stop with a read held: the read fails, the tool ends as for any stop, the mount is gone.
TEST_F(BlockFSTest, StopsWithACallHeld) {
  mMount->Hold(Call::Read, "held.bin");
  auto theRead = std::async(std::launch::async, [&] { return ReadAt(mHeld, 0, 4096); });
  ASSERT_TRUE(mMount->WaitHeld(Call::Read, "held.bin"));
  EXPECT_EQ(0, mMount->Stop());
  ASSERT_EQ(std::future_status::ready, theRead.wait_for(std::chrono::seconds(20)));
  EXPECT_EQ(EIO, theRead.get().mError);
  EXPECT_FALSE(blockfs::IsMounted(mMount->MountPoint()));
}

}  // namespace
