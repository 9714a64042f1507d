// Resources of items and containers as the server's resource builder receives them (a recording
// TamarelRPHelper), filled through the plug-in's browser over a fixture database; and the database's
// GetInfo, which hands out the browser's item info of one object.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CDSPluginBases.h"
#include "CDSPluginRecords.h"
#include "TamarelBrowserView.h"
#include "TamarelConfig.h"
#include "TamarelDataBase.h"
#include "TamarelDataBaseCalls.h"
#include "TamarelHelper.h"
#include "TamarelItemInfo.h"
#include "TamarelRP.h"
#include "TamarelRPHelper.h"
#include "yrLog.h"
#include "yrMediaInfo.h"
#include "yrPropertyList.h"

namespace {

namespace fs = std::filesystem;

// One resource as handed to the server: its generate-URI mode and the tags the resource logic writes.
struct Resource {
  uint32_t mMode = 0;
  std::map<std::string, std::string> mTags;
  std::string operator[](const char* aTag) const {
    auto theIt = mTags.find(aTag);
    return theIt != mTags.end() ? theIt->second : std::string("<none>");
  }
};

class RecordingRPHelper : public TamarelRPHelper {
public:
  std::vector<Resource> mResources;
  void DoBuildResourceList(CDSResourceList*, CDSRPResourceInfo* anInfo) override {
    static const char* const kTexts[] = {kCDSTag_URI,      kCDSTag_MimeType, kCDSTag_DLNAInfo, kCDSTag_Protection,
                                         kCDSTag_ImportURI, kCDSTag_IFOURI,  kCDSTag_FileName, kCDSTag_ObjectID,
                                         "?n0",            "?v0",            "?n1",            "?v1"};
    static const char* const kNumbers[] = {kCDSTag_ColorDepth, kCDSTag_Width, kCDSTag_Height, kCDSTag_Transcoded,
                                           kCDSTag_DLNATrackTotal};
    static const char* const kWide[] = {kCDSTag_UploadedSize, kCDSTag_MediaSize};
    Resource theResource;
    theResource.mMode = static_cast<uint32_t>(anInfo->mGenerateURIMode);
    yrPropertyList* theList = anInfo->mPropertyList;
    for (const char* theTag : kTexts)
      if (yrPropertyList_Has(theList, theTag)) theResource.mTags[theTag] = CDSTag_GetString(theList, theTag);
    for (const char* theTag : kNumbers)
      if (yrPropertyList_Has(theList, theTag)) theResource.mTags[theTag] = std::to_string(CDSTag_GetUInt32(theList, theTag));
    for (const char* theTag : kWide)
      if (yrPropertyList_Has(theList, theTag))
        theResource.mTags[theTag] = std::to_string(static_cast<unsigned long long>(CDSTag_GetUInt64(theList, theTag)));
    mResources.push_back(theResource);
  }
  yrCString DoGetID() override { return yrCString("tmr"); }
  yrCString DoGetURIStr(CDSRPResourceInfo*) override { return yrCString(); }
  yrCString DoGetDIDL(CDSRPRequestInfo*, CDSObject*) override { return yrCString(); }
};

std::string MetaData(std::initializer_list<std::pair<const char*, const char*>> aTexts,
                     std::initializer_list<std::pair<const char*, uint32_t>> aNumbers) {
  yrMediaInfo theInfo;
  for (const auto& theText : aTexts) theInfo.SetString(theText.first, theText.second);
  for (const auto& theNumber : aNumbers) theInfo.SetUInt32(theNumber.first, theNumber.second);
  return theInfo.Serialize().c_str();
}

struct Row {
  int mKey;
  const char* mName;
  int mType;
  std::string mMetaData;
  int mUploading, mLocked, mRelations;
};

class RPTest : public ::testing::Test {
protected:
  void SetUp() override {
    yrLog_SetLevel(0);
    mDir = fs::temp_directory_path() / ("tamarelrp-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(mDir);
    fs::create_directories(mDir);
    yrPropertyList_SetString(mEnvironment, "ReadWriteConfigPath", mDir.c_str());
  }
  void TearDown() override {
    mBrowser.reset();
    mRP.reset();
    if (mDataBase != nullptr) mDataBase->SetHelpers(nullptr, nullptr);
    mDataBase.reset();
    mConfig.reset();
    yrPropertyList_Delete(mEnvironment);
    yrLog_SetLevel(3);
    fs::remove_all(mDir);
  }

  void Start(const std::string& anIni = "") {
    std::ofstream(mDir / kTamarelConfig_FileName) << anIni;
    mConfig = std::make_unique<TamarelConfig>(mEnvironment);
    mDataBase.reset(TamarelDataBaseCalls_New(mConfig.get(), nullptr, nullptr, false));
    ASSERT_TRUE(mDataBase->Open());
    mRP = std::make_unique<TamarelRP>(nullptr, mEnvironment, &mHelper);
    mBrowser.reset(TamarelBrowser::New(mDataBase.get(), mRP.get()));
    mRP->Setup(mDataBase.get(), mConfig.get(), mBrowser.get(), nullptr, nullptr);
    mDataBase->SetHelpers(nullptr, mBrowser.get());

    const std::string theAudio = MetaData({{"fe", "mp3"}, {"mt", "audio/mpeg"}, {"dl", "DLNA.ORG_PN=MP3"}}, {{"th", 3}});
    const std::string theVideo = MetaData({{"fe", "avi"}, {"mt", "video/avi"}}, {{"th", 1}});
    const Row kRows[] = {
        {1, "song.mp3", 2, theAudio, 0, 0, 0},
        {2, "pic.jpg", 1, MetaData({{"fe", "jpg"}, {"mt", "image/jpeg"}}, {{"th", 2}}), 0, 0, 0},
        {3, "up.mp3", 2, MetaData({{"fe", "mp3"}, {"mt", "audio/mpeg"}}, {{"th", 3}, {"us", 100}, {"fs", 50}, {"hi", 1}}),
         1, 0, 0},
        {4, "clip.ps", 3, MetaData({{"fe", "vob"}, {"mt", "video/mpeg"}}, {{"th", 3}, {"ps", 1}}), 0, 0, 0},
        {5, "lost.ps", 3, MetaData({{"fe", "vob"}, {"mt", "video/mpeg"}}, {{"th", 3}, {"ps", 1}}), 0, 0, 0},
        {6, "locked.mp3", 2, theAudio, 0, 1, 0},
        {7, "movie.avi", 3, theVideo, 0, 0, 1},
        {8, "movie.en.srt", 5, MetaData({{"fe", "srt"}, {"mt", "text/srt"}, {"su", "SUBRIP"}}, {}), 0, 0, 0},
        {9, "movie.fr.smi", 5, MetaData({{"fe", "smi"}, {"mt", "application/smil"}, {"su", "SAMI"}}, {}), 0, 0, 0},
        {10, "clip", 3, theVideo, 0, 0, 0},
    };
    Exec("INSERT INTO ContainerItem(ContainerKey, ParentKey, RootKey, Name, CPath, Shared) VALUES "
         "(23, NULL, 1, 'm', ',23,', 1);");
    for (const Row& r : kRows) {
      Exec(TamarelHelper::FormatCString(
               "INSERT INTO MediaItem(MediaKey, Name, Title, MediaType, RootKey, ParentKey, CPath, Shared, MetaData, "
               "Uploading, ParentalLock, Relations) VALUES (%d, %Q, %Q, %d, 1, 23, ',23,', 1, %Q, %d, %d, %d);",
               r.mKey, r.mName, (std::string("T ") + r.mName).c_str(), r.mType, r.mMetaData.c_str(), r.mUploading,
               r.mLocked, r.mRelations)
               .c_str());
      Exec(TamarelHelper::FormatCString("INSERT INTO MediaAttribute(MediaKey, RootKey, MediaType, Album, Creator) "
                                        "VALUES (%d, 1, %d, 'Gold', 'Abba');",
                                        r.mKey, r.mType)
               .c_str());
    }
    Exec("INSERT INTO MediaRelation(MediaKey, RelatedKey, RelatedType) VALUES (7, 8, 5), (7, 9, 5), (7, 1, 4);");
  }
  void Exec(const char* aSQL) { ASSERT_TRUE(yrSQLiteQuery::Execute(mDataBase->GetDB(), nullptr, "%s", aSQL)); }

  // The resources of one object's metadata answer, with a filter asking for resources.
  std::vector<Resource> Resources(const char* anObjectID, uint32_t aFilter = 0x1000) {
    mHelper.mResources.clear();
    TamarelBrowsedObjectLocator theLocator;
    EXPECT_TRUE(TamarelHelper::ParseObjectID(mDataBase->GetDataBase(), anObjectID, &theLocator, 2)) << anObjectID;
    auto theCursor = mDataBase->GetDataBase()->PerformGetInfo(&theLocator.mBrowsed);
    EXPECT_TRUE(theCursor && theCursor->Next()) << anObjectID;
    if (!theCursor) return {};
    CDSQueryInfo theQuery{};
    theQuery.mFilterInfo = aFilter;
    CDSObject* theObject = CDSObject_New();
    mBrowser->SetBrowseMetaDataFields(theObject, &theQuery, &theLocator.mBrowsed, theCursor.get(), false, nullptr,
                                      nullptr);
    CDSObject_Delete(theObject);
    return mHelper.mResources;
  }

  fs::path mDir;
  yrPropertyList* mEnvironment = yrPropertyList_New();
  RecordingRPHelper mHelper;
  std::unique_ptr<TamarelConfig> mConfig;
  std::unique_ptr<TamarelDataBaseCalls> mDataBase;
  std::unique_ptr<TamarelRP> mRP;
  std::unique_ptr<TamarelBrowser> mBrowser;
};

std::vector<std::string> URIs(const std::vector<Resource>& aResources) {
  std::vector<std::string> theURIs;
  for (const Resource& r : aResources) theURIs.push_back(r[kCDSTag_URI]);
  return theURIs;
}

TEST_F(RPTest, ItemResourcesByKind) {
  Start();
  // Audio: the main resource (HTTP and RTSP), then the JPEG and PNG thumbnails.
  std::vector<Resource> theAudio = Resources("tmr/I/AL4/1");
  ASSERT_EQ((std::vector<std::string>{"tmr/I/AL4/1.mp3", "thj_tmr/I/AL4/1.jpg", "thp_tmr/I/AL4/1.png"}),
            URIs(theAudio));
  EXPECT_EQ(18u, theAudio[0].mMode);
  EXPECT_EQ("audio/mpeg", theAudio[0][kCDSTag_MimeType]);
  EXPECT_EQ("DLNA.ORG_PN=MP3", theAudio[0][kCDSTag_DLNAInfo]);
  EXPECT_EQ("song.mp3", theAudio[0][kCDSTag_FileName]);
  EXPECT_EQ("<none>", theAudio[0][kCDSTag_Protection]);
  struct Thumbnail {
    const char* mMime;
    const char* mProfile;
    const char* mDepth;
  } const kThumbnails[] = {{"image/jpeg", "DLNA.ORG_PN=JPEG_TN", "24"}, {"image/png", "DLNA.ORG_PN=PNG_TN", "32"}};
  for (size_t i = 0; i < 2; ++i) {
    const Resource& r = theAudio[i + 1];
    EXPECT_EQ(2u, r.mMode);
    EXPECT_EQ(kThumbnails[i].mMime, r[kCDSTag_MimeType]);
    EXPECT_EQ(kThumbnails[i].mProfile, r[kCDSTag_DLNAInfo]);
    EXPECT_EQ(kThumbnails[i].mDepth, r[kCDSTag_ColorDepth]);
    EXPECT_EQ("160", r[kCDSTag_Width]);
    EXPECT_EQ("160", r[kCDSTag_Height]);
    EXPECT_EQ("1", r[kCDSTag_Transcoded]);
    EXPECT_EQ("", r[kCDSTag_Protection]);
    EXPECT_EQ("<none>", r[kCDSTag_MediaSize]);
  }

  // A picture: HTTP only; its PNG thumbnail alone (flag 2).
  std::vector<Resource> thePicture = Resources("tmr/I/AL13/2");
  ASSERT_EQ((std::vector<std::string>{"tmr/I/AL13/2.jpg", "thp_tmr/I/AL13/2.png"}), URIs(thePicture));
  EXPECT_EQ(2u, thePicture[0].mMode);

  // Being uploaded: one resource, no URI, the uploaded size; no thumbnails or subtitles.
  std::vector<Resource> theUpload = Resources("tmr/I/AL4/3");
  ASSERT_EQ(1u, theUpload.size());
  EXPECT_EQ("<none>", theUpload[0][kCDSTag_URI]);
  EXPECT_EQ("tmr/I/AL4/3", theUpload[0][kCDSTag_ImportURI]);
  EXPECT_EQ("100", theUpload[0][kCDSTag_UploadedSize]);
  EXPECT_EQ("100", theUpload[0][kCDSTag_MediaSize]);
  EXPECT_EQ("", theUpload[0][kCDSTag_IFOURI]);

  // Play single: the resource of the same-named item, with its object ID; nothing more.
  std::vector<Resource> thePlaySingle = Resources("tmr/I/AL10/4");
  ASSERT_EQ((std::vector<std::string>{"tmr/I/AL10/10.vob"}), URIs(thePlaySingle));
  EXPECT_EQ(32u, thePlaySingle[0].mMode);
  EXPECT_EQ("tmr/I/AL10/10", thePlaySingle[0][kCDSTag_ObjectID]);
  EXPECT_TRUE(Resources("tmr/I/AL10/5").empty());  // its target is missing

  // A locked item carries the lock marker on its main resource only.
  std::vector<Resource> theLocked = Resources("tmr/I/AL4/6");
  ASSERT_EQ(3u, theLocked.size());
  EXPECT_EQ(kCDSResource_MD5LockMarker, theLocked[0][kCDSTag_Protection]);
  EXPECT_EQ("", theLocked[1][kCDSTag_Protection]);

  // A video with two subtitles (a relation of another type is no subtitle).
  std::vector<Resource> theVideo = Resources("tmr/I/AL10/7");
  ASSERT_EQ((std::vector<std::string>{"tmr/I/AL10/7.avi", "thj_tmr/I/AL10/7.jpg", "tmr/I/AL10/8.srt",
                                      "tmr/I/AL10/9.smi"}),
            URIs(theVideo));
  struct Subtitle {
    const char* mLabel;
    const char* mType;
    const char* mMime;
  } const kSubtitles[] = {{"T movie.en.srt", "SUBRIP", "text/srt"}, {"T movie.fr.smi", "SAMI", "application/smil"}};
  for (size_t i = 0; i < 2; ++i) {
    const Resource& r = theVideo[i + 2];
    EXPECT_EQ("subtitleLabel", r["?n0"]);
    EXPECT_EQ(kSubtitles[i].mLabel, r["?v0"]);
    EXPECT_EQ("subtitleType", r["?n1"]);
    EXPECT_EQ(kSubtitles[i].mType, r["?v1"]);
    EXPECT_EQ(kSubtitles[i].mMime, r[kCDSTag_MimeType]);
    EXPECT_EQ("<none>", r[kCDSTag_MediaSize]);
    EXPECT_EQ(2u, r.mMode);
  }

  // A filter without resource bits: none; album-art bits alone are enough.
  EXPECT_TRUE(Resources("tmr/I/AL4/1", 0x2).empty());
  EXPECT_EQ(3u, Resources("tmr/I/AL4/1", 0x2000000).size());
}

TEST_F(RPTest, AlbumArtOfContainers) {
  Start();
  EXPECT_EQ((std::vector<std::string>{"thj_tmr/C/MM6/Gold.jpg", "thp_tmr/C/MM6/Gold.png"}),
            URIs(Resources("tmr/C/MM6/Gold")));
  EXPECT_TRUE(Resources("tmr/C/BI6").empty());     // an album view, not one album
  EXPECT_TRUE(Resources("tmr/C/MM7/Abba").empty());  // an artist
  EXPECT_TRUE(Resources("tmr/C/MY5/23").empty());    // no playlist tracks yet, no art
}

TEST_F(RPTest, ThumbnailsDisabled) {
  Start("[Thumbnails]\nEnable=0\n");
  EXPECT_EQ((std::vector<std::string>{"tmr/I/AL4/1.mp3"}), URIs(Resources("tmr/I/AL4/1")));
  EXPECT_TRUE(Resources("tmr/C/MM6/Gold").empty());
}

TEST_F(RPTest, GetInfoHandsOutTheItemInfo) {
  Start();
  TamarelDataBase* theDB = mDataBase->GetDataBase();
  CDSObject* theObject = nullptr;
  std::unique_ptr<yrMediaInfo> theInfo = theDB->GetInfo("tmr/I/AL4/1", &theObject);
  ASSERT_TRUE(theInfo);
  ASSERT_NE(nullptr, theObject);
  EXPECT_EQ("mp3", std::string(theInfo->GetString("fe").c_str()));
  EXPECT_EQ(1, static_cast<TamarelItemInfo*>(theInfo.get())->GetKey());
  EXPECT_STREQ("T song.mp3", CDSTag_GetString(theObject->mPropertyList, kCDSTag_Title));
  EXPECT_STREQ("tmr/I/AL4/1", CDSTag_GetString(theObject->mPropertyList, kCDSTag_ID));
  CDSObject_Delete(theObject);

  // A music album: its record says so, for the album art.
  theInfo = theDB->GetInfo("tmr/C/MM6/Gold", nullptr);
  ASSERT_TRUE(theInfo);
  EXPECT_EQ("x-musicalbum", std::string(theInfo->GetString("mt").c_str()));

  struct Case {
    const char* mID;
    const char* mWhy;
  } const kNone[] = {{"tmr/C/BI4", "a container that is no album"},
                     {"tmr/C/MY5/23", "a folder"},
                     {"tmr/I/AL4/99", "no such item"},
                     {"tmr/I/AL4/1'", "does not parse"},
                     {"tmr/C/MM6/x' OR '1'='1", "no such album"}};
  for (const Case& c : kNone) {
    theObject = reinterpret_cast<CDSObject*>(1);
    EXPECT_FALSE(theDB->GetInfo(c.mID, &theObject)) << c.mWhy;
    EXPECT_EQ(nullptr, theObject) << c.mWhy;
  }
}

}  // namespace
