// The file cache: names that stay inside it, fills that become visible only when they succeed, and
// the size bound that removes the oldest files.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "yrFile.h"
#include "yrFileCacheManager.h"
#include "yrLog.h"

namespace {

namespace fs = std::filesystem;

class FileCacheTest : public ::testing::Test {
protected:
  void SetUp() override {
    yrLog_SetLevel(0);
    mDir = fs::temp_directory_path() /
           ("filecache-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(mDir);
  }
  void TearDown() override {
    mCache.reset();
    fs::remove_all(mDir);
    yrLog_SetLevel(3);
  }
  void Make(uint64_t aSize) { mCache.reset(yrFileCacheManager::New(aSize, mDir.c_str(), "MS_x", "test")); }

  // Opens, fills with aText and ends the fill; the file that comes back (or null).
  std::unique_ptr<yrFile> Fill(const char* aName, const std::string& aText, bool afSuccess = true) {
    bool theCreated = false;
    yrFile* theFile = mCache->OpenFile(aName, &theCreated);
    EXPECT_TRUE(theFile != nullptr && theCreated) << aName;
    if (theFile == nullptr) return nullptr;
    EXPECT_EQ(static_cast<int64_t>(aText.size()), theFile->Write(aText.data(), aText.size()));
    return std::unique_ptr<yrFile>(mCache->SetFilled(theFile, afSuccess));
  }
  static std::string ReadAll(yrFile* aFile) {
    std::string theText;
    char theBuffer[64];
    int64_t theCount;
    while ((theCount = aFile->Read(theBuffer, sizeof(theBuffer))) > 0) theText.append(theBuffer, theCount);
    return theText;
  }
  size_t FileCount() const {
    size_t theCount = 0;
    for (const auto& theEntry : fs::directory_iterator(mDir / "MS_x"))
      if (theEntry.is_regular_file()) ++theCount;
    return theCount;
  }

  fs::path mDir;
  std::unique_ptr<yrFileCacheManager> mCache;
};

TEST_F(FileCacheTest, NamesStayInsideTheCache) {
  Make(1 << 20);
  ASSERT_TRUE(mCache != nullptr);
  EXPECT_EQ((mDir / "MS_x").string(), mCache->GetDirectory().c_str());
  EXPECT_EQ((mDir / "MS_x" / "a-B_9.xml").string(), mCache->GetFullPath("a-B_9.xml").c_str());
  const std::string theLong(yrFileCacheManager::kMaxNameLength + 1, 'a');
  for (const char* theName : {"", "../x", "a/b", ".hidden", "..", "/etc/passwd", "a b", "a\\b", "a%2F", theLong.c_str()}) {
    bool theCreated = true;
    EXPECT_FALSE(yrFileCacheManager::IsValidName(theName)) << theName;
    EXPECT_TRUE(mCache->GetFullPath(theName).IsEmpty()) << theName;
    EXPECT_EQ(nullptr, mCache->OpenFile(theName, &theCreated)) << theName;
    EXPECT_FALSE(theCreated);
  }
  EXPECT_TRUE(yrFileCacheManager::IsValidName(theLong.substr(1).c_str()));
  EXPECT_EQ(0u, FileCount());
}

TEST_F(FileCacheTest, FilledFileIsFoundAgainAndFailedFillLeavesNothing) {
  Make(1 << 20);
  // Until its fill ends, the name finds nothing: a second opener gets a fill of its own.
  bool theCreated = false;
  std::unique_ptr<yrFile> theFirst(mCache->OpenFile("doc.xml", &theCreated));
  ASSERT_TRUE(theFirst && theCreated);
  theFirst->Write("half", 4);
  std::unique_ptr<yrFile> theSecond(mCache->OpenFile("doc.xml", &theCreated));
  ASSERT_TRUE(theSecond && theCreated);
  EXPECT_FALSE(fs::exists(mDir / "MS_x" / "doc.xml"));
  EXPECT_EQ(nullptr, mCache->SetFilled(theFirst.release(), false));
  EXPECT_FALSE(fs::exists(mDir / "MS_x" / "doc.xml"));
  theSecond->Write("whole", 5);
  std::unique_ptr<yrFile> theDone(mCache->SetFilled(theSecond.release(), true));
  ASSERT_TRUE(theDone);
  EXPECT_EQ("whole", ReadAll(theDone.get()));

  std::unique_ptr<yrFile> theAgain(mCache->OpenFile("doc.xml", &theCreated));
  ASSERT_TRUE(theAgain);
  EXPECT_FALSE(theCreated);
  EXPECT_EQ("whole", ReadAll(theAgain.get()));
  EXPECT_EQ(1u, FileCount());
  EXPECT_TRUE(fs::is_empty(mDir / "MS_x" / ".filling"));

  // A file the cache did not hand out for filling is refused (and freed).
  std::unique_ptr<yrFile> theStranger(new yrFile());
  EXPECT_EQ(nullptr, mCache->SetFilled(theStranger.release(), true));
}

TEST_F(FileCacheTest, OldestFilesGoWhenTheCacheIsFull) {
  Make(25);
  const std::string theTen(10, 'x');
  auto theTime = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const char* theName : {"a", "b"}) {
    ASSERT_TRUE(Fill(theName, theTen));
    fs::last_write_time(mDir / "MS_x" / theName, theTime);
    theTime += std::chrono::minutes(1);
  }
  ASSERT_TRUE(Fill("c", theTen));  // 30 bytes: "a", the oldest, goes
  EXPECT_FALSE(fs::exists(mDir / "MS_x" / "a"));
  EXPECT_TRUE(fs::exists(mDir / "MS_x" / "b"));
  EXPECT_TRUE(fs::exists(mDir / "MS_x" / "c"));
  // A file larger than the whole cache is still served, at the cost of all the others.
  std::unique_ptr<yrFile> theBig = Fill("big", std::string(40, 'y'));
  ASSERT_TRUE(theBig);
  EXPECT_EQ(40u, ReadAll(theBig.get()).size());
  EXPECT_EQ(1u, FileCount());
}

TEST_F(FileCacheTest, StartDropsHalfFilledFilesOfAnEarlierRun) {
  Make(1 << 20);
  bool theCreated = false;
  std::unique_ptr<yrFile> theFile(mCache->OpenFile("doc.xml", &theCreated));
  ASSERT_TRUE(theFile && theCreated);
  theFile.reset();  // the run ends before the fill does
  EXPECT_FALSE(fs::is_empty(mDir / "MS_x" / ".filling"));
  Make(1 << 20);
  ASSERT_TRUE(mCache != nullptr);
  EXPECT_TRUE(fs::is_empty(mDir / "MS_x" / ".filling"));
  std::unique_ptr<yrFile> theAgain(mCache->OpenFile("doc.xml", &theCreated));
  EXPECT_TRUE(theAgain && theCreated);
}

}  // namespace
