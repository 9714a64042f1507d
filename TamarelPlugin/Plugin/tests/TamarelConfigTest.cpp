// The plug-in's settings over an ini fixture: defaults, clamps, conversions and the writers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "TamarelConfig.h"
#include "yrPropertyList.h"

namespace {

namespace fs = std::filesystem;

// Each test gets its own directory, named in ReadWriteConfigPath. Load writes an ini file there
// and builds a new TamarelConfig from it, and File returns the text that the writers left on disk.
class TamarelConfigTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The process ID keeps the same test running in two processes from sharing one ini file.
    // Whatever an earlier process with the same ID left behind is removed before the directory is
    // made.
    mDir = fs::temp_directory_path() / ("tamarelconfig-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" + std::to_string(getpid()));
    fs::remove_all(mDir);
    fs::create_directories(mDir);
    yrPropertyList_SetString(mEnvironment, "ReadWriteConfigPath", mDir.c_str());
  }
  void TearDown() override {
    yrPropertyList_Delete(mEnvironment);
    fs::remove_all(mDir);
  }
  std::unique_ptr<TamarelConfig> Load(const std::string& anIni) {
    // The stream is a temporary, so the text is flushed and the file closed at the end of this
    // statement, before the constructor below reads it. Opening truncates the file, so a second
    // Load in one test replaces the first text.
    std::ofstream(mDir / kTamarelConfig_FileName) << anIni;
    return std::make_unique<TamarelConfig>(mEnvironment);
  }
  std::string File() {
    std::ifstream theFile(mDir / kTamarelConfig_FileName);
    std::stringstream theText;
    theText << theFile.rdbuf();
    return theText.str();
  }

  fs::path mDir;
  yrPropertyList* mEnvironment = yrPropertyList_New();
};

TEST_F(TamarelConfigTest, ValuesClampsAndConversions) {
  struct Case {
    // Signed, boolean and 64-bit getters share one table because every result is widened to
    // uint64_t.
    std::string mIni;
    std::function<uint64_t(const TamarelConfig&)> mRead;
    uint64_t mExpected;
  };
  // The step through int64_t keeps the sign: -1 becomes the largest uint64_t, the same value that
  // the table writes as static_cast<uint64_t>(-1).
  const auto Scan = [](const TamarelConfig& c) { return static_cast<uint64_t>(static_cast<int64_t>(c.GetScanInterval())); };
  // Limits apply before units are converted. UpdateIDInterval=5 is raised to 10 seconds and read
  // as 10000 ms, and 4000 is cut to 3600 seconds. SQLiteCacheSize=100 is raised to 512 KB, 524288
  // bytes. For the album search time, the [Tamarel] key wins over [Thumbnails]: its 100 is raised
  // to 500 although the other section says 700. The two ParseOptions names match in either letter
  // case and add up to 10.
  const Case theCases[] = {
      {"", Scan, static_cast<uint64_t>(-1)},
      // Below 1 is never, as the console's "setUpdateInterval 0" stores it; up to 299 count as 300.
      {"[Tamarel]\nScanInterval=0\n", Scan, static_cast<uint64_t>(-1)},
      {"[Tamarel]\nScanInterval=-1\n", Scan, static_cast<uint64_t>(-1)},
      {"[Tamarel]\nScanInterval=-5\n", Scan, static_cast<uint64_t>(-1)},
      {"[Tamarel]\nScanInterval=1\n", Scan, 300},
      {"[Tamarel]\nScanInterval=299\n", Scan, 300},
      {"[Tamarel]\nUpdateIDInterval=5\n", [](const TamarelConfig& c) { return c.GetUpdateIDInterval(); }, 10000},
      {"[Tamarel]\nUpdateIDInterval=4000\n", [](const TamarelConfig& c) { return c.GetUpdateIDInterval(); }, 3600000},
      {"[Tamarel]\nCacheSize=0\n", [](const TamarelConfig& c) { return c.GetCacheSizeInKB(); }, 256},
      {"[Tamarel]\nCacheSize=600000\n", [](const TamarelConfig& c) { return c.GetCacheSizeInKB(); }, 512000},
      {"[Tamarel]\nSQLiteCacheSize=100\n", [](const TamarelConfig& c) { return c.GetSQLiteCacheSize(); }, 524288},
      {"[Tamarel]\nSQLiteSoftHeapLimit=3000000\n", [](const TamarelConfig& c) { return c.GetSQLiteSoftHeapLimit(); },
       3072000000ull},
      {"[Tamarel]\nSQLiteSoftHeapLimit=2147483647\n", [](const TamarelConfig& c) { return c.SQLiteSoftHeapLimit(); },
       0xFFFFFFFFull},
      {"[Tamarel]\nSQLiteSoftHeapLimit=-5\n", [](const TamarelConfig& c) { return c.GetSQLiteSoftHeapLimit(); }, 0},
      {"[Content]\nParserSpecsLevel=advanced\n", [](const TamarelConfig& c) { return c.GetParserSpecsLevel(); }, 2},
      {"[Content]\nParserSpecsLevel=strict\n", [](const TamarelConfig& c) { return c.GetParserSpecsLevel(); }, 0},
      {"[Content]\nParseOptions=allparsersiffailed, PARSEFULLFILEIFVBR\n",
       [](const TamarelConfig& c) { return c.GetParseOptions(); }, 10},
      {"[Thumbnails]\nAlbumSearchMaxTimeMS=700\n",
       [](const TamarelConfig& c) { return c.GetThumbnailAlbumSearchMaxDurationMS(); }, 700},
      {"[Thumbnails]\nAlbumSearchMaxTimeMS=700\n[Tamarel]\nAlbumSearchMaxTimeMS=100\n",
       [](const TamarelConfig& c) { return c.GetThumbnailAlbumSearchMaxDurationMS(); }, 500},
      {"[Tamarel]\nByIndexClusterSize=3\n", [](const TamarelConfig& c) { return c.GetByIndexClusterSize(); }, 10},
      {"[Thumbnails]\nEnable=0\n", [](const TamarelConfig& c) { return c.GetThumbnailEnable(); }, 0},
      {"[Thumbnails]\nDoNotUseDefault=yes\n", [](const TamarelConfig& c) { return c.GetThumbnailUseDefaultProvider(); }, 0},
      {"[Content]\nPlaylistFormat=didlv\n",
       [](const TamarelConfig& c) { return (c.GenerateM3U() ? 1 : 0) | (c.GenerateDIDLV() ? 2 : 0); }, 2},
      {"[Content]\nMusic=0\n", [](const TamarelConfig& c) { return c.MusicEnabled(); }, 0},
      // A write-ahead log synced at its checkpoints: a kill never costs the database.
      {"", [](const TamarelConfig& c) { return c.GetSQLiteSynchronousMode(); }, 1},
      {"[Tamarel]\nSQLiteSynchronousMode=7\n", [](const TamarelConfig& c) { return c.GetSQLiteSynchronousMode(); }, 2},
  };
  for (const Case& theCase : theCases) {
    // The object from Load lives until the end of the whole expression, so the reference given to
    // mRead stays valid.
    EXPECT_EQ(theCase.mExpected, theCase.mRead(*Load(theCase.mIni))) << theCase.mIni;
  }
  EXPECT_STREQ("WAL", Load("")->GetSQLiteJournalMode().c_str());
  EXPECT_STREQ(mDir.c_str(), Load("")->GetDataBasePath().c_str());
  EXPECT_STREQ("a/b/", Load("[Special]\nLivePrefix=a\\b\\\n")->GetLivePrefix().c_str());
  EXPECT_STREQ("/", Load("")->GetUploadMusicFolder().c_str());
}

TEST_F(TamarelConfigTest, WritersSaveAtOnce) {
  auto theConfig = Load("[Tamarel]\nDefaultFolders=Music, /srv\n");
  // This setter changes the running object as well as the file, unlike SetAllMedia below.
  EXPECT_TRUE(theConfig->SetMusic(false));
  EXPECT_FALSE(theConfig->MusicEnabled());
  EXPECT_TRUE(theConfig->SetScanInterval(-1));
  EXPECT_TRUE(theConfig->RemoveDefaultFolders());
  EXPECT_TRUE(theConfig->SetAllMedia(false));
  EXPECT_TRUE(theConfig->AllMediaEnabled());  // cached until the next start
  // The file is read while theConfig is still alive, so the text must have been written by the
  // setters themselves and not when the object is destroyed.
  const std::string theFile = File();
  EXPECT_NE(std::string::npos, theFile.find("Music=0")) << theFile;
  EXPECT_NE(std::string::npos, theFile.find("ScanInterval=-1")) << theFile;
  // A second object reads the saved text, which brings out the all-media value that the first
  // object still hid.
  auto theReloaded = Load(theFile);
  EXPECT_FALSE(theReloaded->MusicEnabled());
  EXPECT_FALSE(theReloaded->AllMediaEnabled());
  EXPECT_TRUE(theReloaded->GetDefaultFolders().IsEmpty());
}

}  // namespace
