// A media database with a real updater (run burst by burst on the test's thread, or as its thread), real
// parsers, and a shared folder in a temporary directory filled from the media parser fixtures.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DLNAMediaMapper.h"
#include "DovraneParsers.h"
#include "TamarelDataBaseUpdater.h"
#include "TamarelFakes.h"
#include "TamarelTestDB.h"
#include "yrLog.h"
#include "yrMediaParserManager.h"
#include "yrThumbnailProviderManager.h"

namespace fs = std::filesystem;

// Subtitle files as the plug-in's own subtitle parser reports them.
class FakeSubtitleParser : public yrMediaParser {
public:
  FakeSubtitleParser() : yrMediaParser("FakeSubtitle", nullptr, false) { AddExtensions("srt"); }
  yrMediaInfo* Parse(yrMediaParserStream& aStream) override {
    yrMediaInfo* theInfo = NewInfo(aStream);
    theInfo->SetString("mt", "text/srt");
    theInfo->SetString("fe", "srt");
    theInfo->SetString("dl", "YARRO.COM_SUB=SRT");
    return theInfo;
  }
};

// Files named "*.stop" ask for a priority operation the first time one is parsed (a request that comes
// in the middle of a walk); mOnFire, when set, queues that request first.
class InterruptingParser : public yrMediaParser {
public:
  InterruptingParser() : yrMediaParser("Interrupting", nullptr, false) { AddExtensions("stop"); }
  yrMediaInfo* Parse(yrMediaParserStream&) override {
    if ((mUpdater != nullptr) && !mfFired.exchange(true)) {
      if (mOnFire) mOnFire();
      mUpdater->OperationPending(true);
    }
    return nullptr;
  }
  TamarelDataBaseUpdater* mUpdater = nullptr;
  std::atomic<bool> mfFired{false};
  std::function<void()> mOnFire;
};

struct ItemRow {
  int64_t mKey = 0;
  int mType = 0;
  std::string mTitle;
  int64_t mDateTime = 0;
  std::string mCPath;
  int64_t mParentKey = 0;
  int64_t mObjectUpdateID = 0;
  std::string mMetaData;
  int mShared = 0;
  int mRelations = 0;
};

class UpdaterFixture : public ::testing::Test {
protected:
  void SetUp() override {
    yrLog_SetLevel(4);
    yrLog_SetSink(&UpdaterFixture::Sink, this);
    gFakeEvents.clear();
    mDir = FreshTestFolder("tamarelupd");
    mMedia = mDir / "media";
    fs::create_directories(mMedia);
    mConfig.mDataBasePath = (mDir / "db").c_str();
    // Faster files for tests: the real settings come from the plug-in's configuration.
    mConfig.mSynchronous = 0;
    mConfig.mJournalMode = "MEMORY";
    mDB = std::make_unique<TamarelDataBase>(&mConfig, nullptr, nullptr, mfSupportUpload, (mDir / "Resources").c_str());
    ASSERT_TRUE(mDB->Open());
    mParsers = std::make_unique<yrMediaParserManager>(nullptr);
    mParsers->AddStandardParsers(0);
    mParsers->Add(new JPEGParser(nullptr));
    mParsers->Add(new PNGParser(nullptr));
    mParsers->Add(new MP3Parser(nullptr));
    mParsers->Add(new MPEGPSParser2(nullptr));
    mParsers->Add(new MP4Parser(nullptr));
    mParsers->Add(new MKVParser(nullptr));
    mParsers->Add(new FakeSubtitleParser());
    mInterrupting = new InterruptingParser();
    mParsers->Add(mInterrupting);
    MakeUpdater(TamarelUpdaterSettings());
  }
  void TearDown() override {
    if (mUpdater) mUpdater->Terminate();
    mDB->SetHelpers(nullptr, nullptr);
    mUpdater.reset();
    mDB.reset();
    yrLog_SetSink(nullptr, nullptr);
    fs::remove_all(mDir);
  }
  void MakeUpdater(const TamarelUpdaterSettings& aSettings) {
    if (mUpdater) mUpdater->Terminate();
    mDB->SetHelpers(nullptr, nullptr);
    mUpdater = std::make_unique<TamarelDataBaseUpdater>(mDB.get(), mParsers.get(), mThumbnails.get(), &mConfig,
                                                        mMapper.get(), &aSettings);
    mDB->SetHelpers(mUpdater.get(), nullptr);
    mInterrupting->mUpdater = mUpdater.get();
  }

  static void Sink(int aLevel, int, const char*, int, const char* aText, void* aUser) {
    auto* theTest = static_cast<UpdaterFixture*>(aUser);
    {
      std::lock_guard<std::mutex> theLock(theTest->mLogMutex);
      theTest->mLog.push_back(std::to_string(aLevel) + " " + aText);
    }
    theTest->mLogged.notify_all();
  }
  int CountLogged(const std::string& aPart) {
    std::lock_guard<std::mutex> theLock(mLogMutex);
    int theCount = 0;
    for (const auto& l : mLog)
      if (l.find(aPart) != std::string::npos) theCount++;
    return theCount;
  }
  // Bounded wait until aTimes log lines hold aPart (the updater's thread writes them).
  bool WaitLogged(const std::string& aPart, int aTimeOutMs, int aTimes = 1) {
    std::unique_lock<std::mutex> theLock(mLogMutex);
    return mLogged.wait_for(theLock, std::chrono::milliseconds(aTimeOutMs), [&] {
      int theCount = 0;
      for (const auto& l : mLog)
        if ((l.find(aPart) != std::string::npos) && (++theCount >= aTimes)) return true;
      return false;
    });
  }

  // Files.
  static std::string Fixture(const char* aName) { return std::string(TAMAREL_MEDIA_FIXTURES) + "/" + aName; }
  fs::path Put(const char* aFixture, const std::string& aRelative) {
    const fs::path thePath = mMedia / aRelative;
    fs::create_directories(thePath.parent_path());
    fs::copy_file(Fixture(aFixture), thePath, fs::copy_options::overwrite_existing);
    return thePath;
  }
  fs::path Write(const std::string& aRelative, const std::string& aText) {
    const fs::path thePath = mMedia / aRelative;
    fs::create_directories(thePath.parent_path());
    std::ofstream(thePath) << aText;
    return thePath;
  }
  static std::string ReadBytes(const std::string& aPath) {
    std::ifstream theFile(aPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(theFile), std::istreambuf_iterator<char>());
  }
  // Writes (or with std::ios::app adds) bytes to a file, as a copy does.
  static void WriteBytes(const fs::path& aPath, const std::string& aBytes, std::ios::openmode aMode = std::ios::trunc) {
    fs::create_directories(aPath.parent_path());
    std::ofstream(aPath, std::ios::binary | std::ios::out | aMode) << aBytes;
  }
  // Moves a file or folder's modification time by whole seconds (folders change by their content too).
  static void Touch(const fs::path& aPath, int aSeconds) {
    fs::last_write_time(aPath, fs::last_write_time(aPath) + std::chrono::seconds(aSeconds));
  }
  // Dates every file and folder of the media folder 15 minutes back: copies long finished.
  void AgeAll() {
    const auto theLongAgo = fs::file_time_type::clock::now() - std::chrono::minutes(15);
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(mMedia)) fs::last_write_time(e.path(), theLongAgo);
    fs::last_write_time(mMedia, theLongAgo);
  }
  std::string SharedPath() const { return mMedia.string() + "/"; }

  // Registers the media folder and runs bursts until no work is left.
  void ShareAndScan() {
    ASSERT_TRUE(mDB->AddSharedFolder(SharedPath().c_str()));
    Scan();
  }
  void Rescan() {
    mDB->ForceUpdate();
    Scan();
  }
  void Scan() {
    // Each burst empties the queue; a second one must find nothing to do.
    mUpdater->RunBurst();
  }

  // Rows.
  template <class... T> bool Exec(const char* aFormat, T... anArgs) {
    return yrSQLiteQuery::Execute(mDB.get(), nullptr, aFormat, anArgs...);
  }
  std::map<std::string, ItemRow> Items() {
    std::map<std::string, ItemRow> theRows;
    auto theCursor = yrSQLiteQuery::ExecuteCursor(
        mDB.get(), nullptr,
        "SELECT Name, MediaKey, MediaType, Title, DateTime, CPath, ParentKey, ObjectUpdateID, MetaData, Shared, "
        "Relations FROM MediaItem;");
    while (theCursor && theCursor->Next()) {
      ItemRow r;
      r.mKey = theCursor->GetField_RowID(1);
      r.mType = static_cast<int>(theCursor->GetField_UInt32(2));
      r.mTitle = theCursor->GetField(3) ? theCursor->GetField(3) : "";
      r.mDateTime = theCursor->GetField_RowID(4);
      r.mCPath = theCursor->GetField(5) ? theCursor->GetField(5) : "";
      r.mParentKey = theCursor->GetField_RowID(6);
      r.mObjectUpdateID = theCursor->GetField_RowID(7);
      r.mMetaData = theCursor->GetField(8) ? theCursor->GetField(8) : "";
      r.mShared = static_cast<int>(theCursor->GetField_UInt32(9));
      r.mRelations = static_cast<int>(theCursor->GetField_UInt32(10));
      const std::string theName = theCursor->GetField(0) ? theCursor->GetField(0) : "";
      EXPECT_EQ(0u, theRows.count(theName)) << "two rows named " << theName;
      theRows[theName] = r;
    }
    return theRows;
  }
  std::vector<std::string> ItemNames() {
    std::vector<std::string> theNames;
    for (const auto& r : Items()) theNames.push_back(r.first);
    return theNames;
  }
  // Name -> "key:parent:cpath" of the folder rows.
  std::map<std::string, std::string> Containers() {
    std::map<std::string, std::string> theRows;
    auto theCursor = yrSQLiteQuery::ExecuteCursor(
        mDB.get(), nullptr, "SELECT Name, ContainerKey, ParentKey, CPath FROM ContainerItem WHERE RootKey != 0;");
    while (theCursor && theCursor->Next())
      theRows[theCursor->GetField(0)] = std::string(theCursor->GetField(1)) + ":" +
                                        (theCursor->GetField(2) ? theCursor->GetField(2) : "NULL") + ":" +
                                        (theCursor->GetField(3) ? theCursor->GetField(3) : "NULL");
    return theRows;
  }
  int64_t Number(const char* aSQL) {
    yruint64 theValue = 0;
    mDB->GetUInt64At(&theValue, 0, "%s", aSQL);
    return static_cast<int64_t>(theValue);
  }
  std::string Text(const char* aSQL) { return QueryText(mDB.get(), aSQL); }

  bool mfSupportUpload = false;  // set before SetUp
  fs::path mDir;
  fs::path mMedia;
  FakeConfig mConfig;
  std::unique_ptr<TamarelDataBase> mDB;
  std::unique_ptr<yrMediaParserManager> mParsers;
  InterruptingParser* mInterrupting = nullptr;
  // None unless a test sets them before MakeUpdater.
  std::unique_ptr<yrThumbnailGenerator> mThumbnailGenerator;
  std::unique_ptr<yrThumbnailProviderManager> mThumbnails;
  std::unique_ptr<DLNAMediaMapper> mMapper;
  std::unique_ptr<TamarelDataBaseUpdater> mUpdater;
  std::mutex mLogMutex;
  std::condition_variable mLogged;
  std::vector<std::string> mLog;
};
