/*
 * Checks directory listing and file metadata calls against a real tree in the system's temporary
 * directory, rebuilt for each test. The fixture lays down one file, one subdirectory and three
 * symbolic links: to the file, to the subdirectory and to nothing. Listings are gathered into a
 * set, so the order in which entries arrive does not matter. The metadata test compares what is
 * read through a link with what is read from its target, and checks that a failed call leaves the
 * output variables alone.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "yrDir.h"

namespace fs = std::filesystem;

namespace {

class DirTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The test's name is part of the path, so two tests of this fixture never work on the same
    // tree.
    mRoot = fs::temp_directory_path() / ("yrDirTest-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(mRoot);
    fs::create_directories(mRoot / "sub");
    std::ofstream(mRoot / "a.txt") << "x";
    fs::create_directory_symlink(mRoot / "sub", mRoot / "linkdir");
    fs::create_symlink(mRoot / "a.txt", mRoot / "linkfile");
    fs::create_symlink(mRoot / "missing", mRoot / "dangling");
  }
  void TearDown() override { fs::remove_all(mRoot); }

  // Lists the fixture's root in the given mode. A directory gets a trailing slash, so "sub" comes
  // back as "sub/" and the kind is compared along with the name.
  std::set<std::string> List(uint32_t aMode) {
    yrDir theDir;
    EXPECT_TRUE(theDir.Open(mRoot.c_str()));
    std::set<std::string> theNames;
    yrDirEntry theEntry;
    // The bound of 100 ends the loop even if GetNext kept returning true.
    for (int i = 0; (i < 100) && theDir.GetNext(&theEntry, aMode); i++)
      theNames.insert(theEntry.mName + (theEntry.mfDirectory ? "/" : ""));
    return theNames;
  }

  fs::path mRoot;
};

TEST_F(DirTest, ListsByKindFollowingLinks) {
  // "dangling" is expected in none of the three modes, since it has no target to take a kind from;
  // "." and ".." are not expected either.
  EXPECT_EQ((std::set<std::string>{"a.txt", "linkfile", "sub/", "linkdir/"}), List(yrDir::kModeAll));
  EXPECT_EQ((std::set<std::string>{"sub/", "linkdir/"}), List(yrDir::kModeDirectories));
  EXPECT_EQ((std::set<std::string>{"a.txt", "linkfile"}), List(yrDir::kModeFiles));
  yrDir theDir;
  EXPECT_FALSE(theDir.Open((mRoot / "nothere").c_str()));
  yrDirEntry theEntry;
  EXPECT_FALSE(theDir.GetNext(&theEntry));
}

TEST_F(DirTest, TimesAndIdentity) {
  const auto theTime = fs::file_time_type::clock::now() - std::chrono::hours(1000);
  // An old time makes the later touch show up as a clear jump forward.
  fs::last_write_time(mRoot / "a.txt", theTime);
  int64_t theModified = 0;
  ASSERT_TRUE(yrDir::GetTimes((mRoot / "linkfile").c_str(), nullptr, &theModified, nullptr));
  int64_t theDirect = 0;
  ASSERT_TRUE(yrDir::GetTimes((mRoot / "a.txt").c_str(), nullptr, &theDirect, nullptr));
  EXPECT_EQ(theDirect, theModified);
  int64_t theUntouched = 7;
  EXPECT_FALSE(yrDir::GetTimes((mRoot / "dangling").c_str(), nullptr, &theUntouched, nullptr));
  EXPECT_EQ(7, theUntouched);
  // The time and the size from one look, through a link too.
  int64_t theBoth = 0;
  uint64_t theSize = 0;
  ASSERT_TRUE(yrDir::GetModifiedTimeAndSize((mRoot / "linkfile").c_str(), &theBoth, &theSize));
  EXPECT_EQ(theDirect, theBoth);
  // The target holds the single character "x"; the link's own size would be the length of the path
  // it stores.
  EXPECT_EQ(1u, theSize);
  theSize = 9;
  EXPECT_FALSE(yrDir::GetModifiedTimeAndSize((mRoot / "dangling").c_str(), &theBoth, &theSize));
  EXPECT_EQ(9u, theSize);
  // Touching moves the modification time to now, through a link too; the access time stays.
  int64_t theAccessed = 0, theAccessedAfter = 0;
  ASSERT_TRUE(yrDir::GetTimes((mRoot / "a.txt").c_str(), nullptr, nullptr, &theAccessed));
  ASSERT_TRUE(yrDir::SetModifiedTimeToNow((mRoot / "linkfile").c_str()));
  ASSERT_TRUE(yrDir::GetTimes((mRoot / "a.txt").c_str(), nullptr, &theModified, &theAccessedAfter));
  EXPECT_GT(theModified, theDirect + 3600 * 1000);
  EXPECT_EQ(theAccessed, theAccessedAfter);
  EXPECT_FALSE(yrDir::SetModifiedTimeToNow((mRoot / "dangling").c_str()));

  uint64_t theDev1 = 0, theIno1 = 0, theDev2 = 0, theIno2 = 0;
  ASSERT_TRUE(yrDir::GetIdentity((mRoot / "sub").c_str(), &theDev1, &theIno1));
  ASSERT_TRUE(yrDir::GetIdentity((mRoot / "linkdir").c_str(), &theDev2, &theIno2));
  EXPECT_EQ(theDev1, theDev2);
  EXPECT_EQ(theIno1, theIno2);
  // Reuses theDev2 and theIno2 for the root, a different directory, so its inode must differ from
  // that of "sub".
  ASSERT_TRUE(yrDir::GetIdentity(mRoot.c_str(), &theDev2, &theIno2));
  EXPECT_NE(theIno1, theIno2);
}

}  // namespace
