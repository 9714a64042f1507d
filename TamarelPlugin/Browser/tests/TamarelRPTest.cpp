// Resources of items and containers as the server's resource builder receives them (a recording
// TamarelRPHelper), filled through the plug-in's browser over a fixture database; the database's
// GetInfo, which hands out the browser's item info of one object; and the streams and local paths that
// HTTP requests for those resources get, over real files, with a thumbnail provider that writes known
// bytes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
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
#include "yrFile.h"
#include "yrFileCacheManager.h"
#include "yrMediaInfo.h"
#include "yrPropertyList.h"
#include "yrSQLiteDB.h"
#include "yrStream.h"
#include "yrThumbnailProviderManager.h"
#include "yrURI.h"

namespace {

namespace fs = std::filesystem;

// One resource as handed to the server: its generate-URI mode and the tags the resource logic writes.
struct Resource {
  uint32_t mMode = 0;
  int mfListToLastResource = 0;  // the server was let take the info's list
  // Holds just the tags that were present in the property list, so a missing tag can be told from
  // one with an empty text.
  std::map<std::string, std::string> mTags;
  std::string operator[](const char* aTag) const {
    auto theIt = mTags.find(aTag);
    return theIt != mTags.end() ? theIt->second : std::string("<none>");
  }
};

// Stands in for the server: each resource that the plug-in builds is copied into mResources in the
// order of the calls, which is also the order in which a client would get them listed.
class RecordingRPHelper : public TamarelRPHelper {
public:
  std::vector<Resource> mResources;
  // The values are copied out during the call because the info belongs to the caller, which may
  // fill it again for the next resource.
  void DoBuildResourceList(CDSResourceList*, CDSRPResourceInfo* anInfo) override {
    // The "?n" and "?v" tags are numbered pairs of a name and a value. Subtitles use them: pair 0
    // carries the label and pair 1 the type.
    static const char* const kTexts[] = {kCDSTag_URI,      kCDSTag_MimeType, kCDSTag_DLNAInfo, kCDSTag_Protection,
                                         kCDSTag_ImportURI, kCDSTag_IFOURI,  kCDSTag_FileName, kCDSTag_ObjectID,
                                         "?n0",            "?v0",            "?n1",            "?v1"};
    static const char* const kNumbers[] = {kCDSTag_ColorDepth, kCDSTag_Width, kCDSTag_Height, kCDSTag_Transcoded,
                                           kCDSTag_DLNATrackTotal, kCDSTag_OwnMedia};
    // Sizes are read as 64 bits, separately from the 32-bit numbers above. Both kinds are kept as
    // decimal text so that one map holds everything.
    static const char* const kWide[] = {kCDSTag_UploadedSize, kCDSTag_MediaSize};
    Resource theResource;
    theResource.mMode = static_cast<uint32_t>(anInfo->mGenerateURIMode);
    theResource.mfListToLastResource = anInfo->mfListToLastResource;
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
  // The result is the base followed by the info's URI tag, which lets the IFO and M3U tests check
  // what the plug-in had put in that tag.
  yrCString DoGetURIStr(CDSRPResourceInfo* anInfo) override {
    return yrCString("http://192.0.2.1:8200/") + CDSTag_GetString(anInfo->mPropertyList, kCDSTag_URI);
  }
  yrCString DoGetDIDL(CDSRPRequestInfo*, CDSObject*) override { return yrCString(); }
};

// Texts and numbers come in two lists because yrMediaInfo stores a type with each value, and a
// number given as text would not be read back as a number.
std::string MetaData(std::initializer_list<std::pair<const char*, const char*>> aTexts,
                     std::initializer_list<std::pair<const char*, uint32_t>> aNumbers) {
  yrMediaInfo theInfo;
  for (const auto& theText : aTexts) theInfo.SetString(theText.first, theText.second);
  for (const auto& theNumber : aNumbers) theInfo.SetUInt32(theNumber.first, theNumber.second);
  return theInfo.Serialize().c_str();
}

// Writes "<kind> <unique ID> <call>" for every request, and keeps what it was asked.
class RecordingThumbnailProvider : public yrThumbnailProvider {
public:
  RecordingThumbnailProvider() : yrThumbnailProvider("Recording") {}
  // The answer is a set of kinds, 1 for JPEG and 2 for PNG, so 3 offers both and 0 declines the
  // item.
  uint32_t GetPossibleThumbnailFor(const ThumbnailInfo*) override { return mfDecline ? 0 : 3; }
  bool BuildThumbnail(const ThumbnailInfo* anInfo, yrFile* aFile) override {
    // The running number makes each picture unique: the first JPEG of item 1 reads "JPEG 1 0" and
    // the next "JPEG 1 1". A body therefore tells which call produced it.
    const std::string theText = (anInfo->mThumbnailID == 1 ? "JPEG " : "PNG ") + std::string(anInfo->mUniqueID.c_str()) +
                                " " + std::to_string(mCalls.fetch_add(1)) + "\n";
    // The vector has no lock, so a test that asks from several threads has to clear mfRecord
    // first. The call counter is atomic and needs no such care.
    if (mfRecord) mAsked.push_back(*anInfo);
    if (aFile->Write(theText.data(), theText.size()) != static_cast<int64_t>(theText.size())) return false;
    // A picture's worth of bytes, written piecewise like a real encoder does.
    const std::string thePiece(4096, '.');
    // The pieces follow the text line in separate writes, which gives a reader the chance to catch
    // a half-written file if one were ever served.
    for (int i = 0; i < mPadding; ++i)
      if (aFile->Write(thePiece.data(), thePiece.size()) != static_cast<int64_t>(thePiece.size())) return false;
    return true;
  }
  int mPadding = 0;  // pieces of 4 KiB after the text
  std::atomic<int> mCalls{0};
  bool mfDecline = false;
  bool mfRecord = true;
  std::vector<ThumbnailInfo> mAsked;
};

// One MediaItem row. The meta data is already serialized, and mRelations tells whether the item
// has rows in MediaRelation.
struct Row {
  int mKey;
  const char* mName;
  int mType;
  std::string mMetaData;
  int mUploading, mLocked, mRelations;
};

// SetUp prepares a directory and an environment and nothing else. Each test calls Start itself, so
// it can choose the settings or put other files in the directory before the config is read.
class RPTest : public ::testing::Test {
protected:
  void SetUp() override {
    yrLog_SetLevel(0);
    // The process ID is part of the name besides the test's, so two runs of the same test at one
    // time keep to separate directories.
    mDir = fs::temp_directory_path() / ("tamarelrp-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" + std::to_string(getpid()));
    fs::remove_all(mDir);
    fs::create_directories(mDir);
    yrPropertyList_SetString(mEnvironment, "ReadWriteConfigPath", mDir.c_str());
  }
  void TearDown() override {
    // Torn down from the users to the used: the browser and the resource logic hold pointers to
    // the thumbnail manager, the cache and the database, and the thumbnail manager holds one to
    // the cache.
    mBrowser.reset();
    mRP.reset();
    mThumbnails.reset();
    // The cache is a raw pointer owned by the fixture. It is still null when Start was not
    // reached, which delete accepts.
    delete mFileCache;
    if (mDataBase != nullptr) mDataBase->SetHelpers(nullptr, nullptr);
    mDataBase.reset();
    mConfig.reset();
    yrPropertyList_Delete(mEnvironment);
    yrLog_SetLevel(3);
    fs::remove_all(mDir);
  }

  // The text becomes the content of the config file, so it must be complete before TamarelConfig
  // is made. The default is an empty file.
  void Start(const std::string& anIni = "") {
    // The stream is a temporary, so the file is closed at the end of this statement, before the
    // config opens it.
    std::ofstream(mDir / kTamarelConfig_FileName) << anIni;
    mConfig = std::make_unique<TamarelConfig>(mEnvironment);
    mDataBase.reset(TamarelDataBaseCalls_New(mConfig.get(), nullptr, nullptr, false));
    ASSERT_TRUE(mDataBase->Open());
    mRP = std::make_unique<TamarelRP>(nullptr, mEnvironment, &mHelper);
    mBrowser.reset(TamarelBrowser::New(mDataBase.get(), mRP.get()));
    mFileCache = yrFileCacheManager::New(0, mDir.c_str(), "cache", "test");
    ASSERT_NE(nullptr, mFileCache);
    // Built on the cache, which has to exist first and be deleted later. The provider set next is
    // the fallback that answers when no other provider does.
    mThumbnails = std::make_unique<yrThumbnailProviderManager>(mFileCache, nullptr);
    mThumbnails->SetDefaultProvider(mProvider = new RecordingThumbnailProvider());
    mRP->Setup(mDataBase.get(), mConfig.get(), mBrowser.get(), mThumbnails.get(), mFileCache);
    mDataBase->SetHelpers(nullptr, mBrowser.get());

    // "th" is a set of thumbnail kinds, 1 for JPEG and 2 for PNG. The audio items offer both, the
    // videos below just the JPEG.
    const std::string theAudio = MetaData({{"fe", "mp3"}, {"mt", "audio/mpeg"}, {"dl", "DLNA.ORG_PN=MP3"}}, {{"th", 3}});
    const std::string theVideo = MetaData({{"fe", "avi"}, {"mt", "video/avi"}}, {{"th", 1}});
    // The rows cover one special case each: 3 is still uploading, 4 and 5 are play-single items
    // ("ps"), 6 is locked, 7 has relations, 11 is live ("lv"), 12 has an IFO file beside it
    // ("hi"), and 13 carries line breaks in its name and header texts.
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
        {11, "live.ts", 3, MetaData({{"fe", "ts"}, {"mt", "video/mpeg"}}, {{"th", 1}, {"lv", 1}}), 0, 0, 0},
        {12, "dvd.vob", 3, MetaData({{"fe", "vob"}, {"mt", "video/mpeg"}}, {{"hi", 1}}), 0, 0, 0},
        {13, "evil\r\nX-Evil: 1.mp3", 2,
         MetaData({{"fe", "mp3"}, {"mt", "audio/mpeg\r\nX-Evil: 1"}, {"dl", "DLNA.ORG_PN=MP3\nX-Evil: 2"}}, {}), 0, 0, 0},
    };
    // The shared folder and the files of the items that are served.
    mMedia = mDir / "media";
    fs::create_directories(mMedia);
    Exec(TamarelHelper::FormatCString("INSERT INTO SharedFolderMaintenance(RootKey, Path, State, ParentalLock) "
                                      "VALUES (1, %Q, 3, 0);",
                                      (mMedia.string() + "/").c_str())
             .c_str());
    // up.mp3 and clip are written too, although requests for them are refused in one test. With
    // the files in place, the refusal has to come from the uploading or the shared state and not
    // from a missing file.
    for (const char* theName : {"song.mp3", "locked.mp3", "live.ts", "dvd.vob", "dvd.IFO", "up.mp3", "clip",
                                "evil\r\nX-Evil: 1.mp3"})
      std::ofstream(mMedia / theName, std::ios::binary) << "bytes of " << theName;
    Exec("INSERT INTO ContainerItem(ContainerKey, ParentKey, RootKey, Name, CPath, Shared) VALUES "
         "(23, NULL, 1, 'm', ',23,', 1);");
    for (const Row& r : kRows) {
      // The titles are the names with "T " in front, so a test can tell whether a value was taken
      // from the title or from the name.
      Exec(TamarelHelper::FormatCString(
               "INSERT INTO MediaItem(MediaKey, Name, Title, MediaType, RootKey, ParentKey, CPath, Shared, MetaData, "
               "Uploading, ParentalLock, Relations) VALUES (%d, %Q, %Q, %d, 1, 23, ',23,', 1, %Q, %d, %d, %d);",
               r.mKey, r.mName, (std::string("T ") + r.mName).c_str(), r.mType, r.mMetaData.c_str(), r.mUploading,
               r.mLocked, r.mRelations)
               .c_str());
      // Every item gets the same album and artist, whatever its type. Lookups for album "Gold"
      // therefore have to go by media type as well to find music only.
      Exec(TamarelHelper::FormatCString("INSERT INTO MediaAttribute(MediaKey, RootKey, MediaType, Album, Creator) "
                                        "VALUES (%d, 1, %d, 'Gold', 'Abba');",
                                        r.mKey, r.mType)
               .c_str());
    }
    // Type 5 is a subtitle. The third relation has type 4 and points to a song, so the subtitle
    // listing must leave it out.
    Exec("INSERT INTO MediaRelation(MediaKey, RelatedKey, RelatedType) VALUES (7, 8, 5), (7, 9, 5), (7, 1, 4);");
  }
  // Hands the finished statement over as the argument of "%s", so percent signs in names or meta
  // data are not read as formats.
  void Exec(const char* aSQL) { ASSERT_TRUE(yrSQLiteQuery::Execute(mDataBase->GetDB(), nullptr, "%s", aSQL)); }

  // The resources of one object's metadata answer, with a filter asking for resources.
  std::vector<Resource> Resources(const char* anObjectID, uint32_t aFilter = 0x1000) {
    // The helper collects across calls, so it is emptied first and the result belongs to this
    // object alone.
    mHelper.mResources.clear();
    TamarelBrowsedObjectLocator theLocator;
    EXPECT_TRUE(TamarelHelper::ParseObjectID(mDataBase->GetDataBase(), anObjectID, &theLocator, 2)) << anObjectID;
    auto theCursor = mDataBase->GetDataBase()->PerformGetInfo(&theLocator.mBrowsed);
    EXPECT_TRUE(theCursor && theCursor->Next()) << anObjectID;
    // The EXPECT above records a failure but does not leave the function, so a null cursor has to
    // be caught before it is used below.
    if (!theCursor) return {};
    CDSQueryInfo theQuery{};
    theQuery.mFilterInfo = aFilter;
    CDSObject* theObject = CDSObject_New();
    // The resources reach the helper during this call, through mRP. The object itself receives the
    // other fields and is thrown away.
    mBrowser->SetBrowseMetaDataFields(theObject, &theQuery, &theLocator.mBrowsed, theCursor.get(), false, nullptr,
                                      nullptr);
    CDSObject_Delete(theObject);
    return mHelper.mResources;
  }

  // One HTTP request for a path (no leading "/") with a query.
  struct Request {
    // mInfo.mOriginalURI points to this member, so a Request has to stay where it was made: a copy
    // would still point into the first one.
    yrURI mURI;
    CDSRPRequestInfo mInfo;
    // The same path is given twice in different forms: mURI has the leading slash and the query,
    // as sent by a client, while mRequestURI has neither.
    Request(const std::string& aPath, const std::string& aQuery = "") : mURI(("/" + aPath + (aQuery.empty() ? "" : "?" + aQuery)).c_str()) {
      mInfo.mRequestURI = aPath.c_str();
      mInfo.mOriginalURI = &mURI;
      // Set for every request, also for those that a locked item must refuse. In these tests the
      // lock key in the query is what makes the difference.
      mInfo.mfUnlocked = true;
    }
  };
  // The request is taken by reference because GetStream writes its answers (MIME type, DLNA text,
  // size, path) into mInfo, where the tests read them.
  std::unique_ptr<yrStream> Get(Request& aRequest) { return std::unique_ptr<yrStream>(mRP->GetStream(&aRequest.mInfo)); }
  std::string Path(const char* aName) const { return (mMedia / aName).string(); }
  // Repeats the text that Start writes into each file, so a body shows which file was served.
  std::string Bytes(const char* aName) const { return std::string("bytes of ") + aName; }
  // What is left in the cache directory by name. The thumbnail tests expect nothing here, even
  // while a stream is open.
  std::vector<std::string> CacheFiles() const {
    std::vector<std::string> theNames;
    for (const auto& theEntry : fs::directory_iterator(mFileCache->GetDirectory().c_str()))
      // The cache's own hidden working folder is not a served file.
      if (theEntry.path().filename().string()[0] != '.') theNames.push_back(theEntry.path().filename().string());
    return theNames;
  }

  fs::path mDir;
  fs::path mMedia;
  yrFileCacheManager* mFileCache = nullptr;
  std::unique_ptr<yrThumbnailProviderManager> mThumbnails;
  // Kept to steer and question the provider. The pointer is good as long as mThumbnails exists.
  RecordingThumbnailProvider* mProvider = nullptr;  // the manager's
  yrPropertyList* mEnvironment = yrPropertyList_New();
  RecordingRPHelper mHelper;
  std::unique_ptr<TamarelConfig> mConfig;
  std::unique_ptr<TamarelDataBaseCalls> mDataBase;
  std::unique_ptr<TamarelRP> mRP;
  std::unique_ptr<TamarelBrowser> mBrowser;
};

// The last path segment without its extension (a media key).
std::string Segment(const std::string& aPath) {
  // For "thj_tmr/I/AL4/1.jpg" the last segment is "1.jpg" and the result "1". Without a slash,
  // npos + 1 is 0 and the whole text is used.
  const std::string theLast = aPath.substr(aPath.rfind('/') + 1);
  return theLast.substr(0, theLast.find('.'));
}

std::vector<std::string> URIs(const std::vector<Resource>& aResources) {
  std::vector<std::string> theURIs;
  for (const Resource& r : aResources) theURIs.push_back(r[kCDSTag_URI]);
  return theURIs;
}

TEST_F(RPTest, ItemResourcesByKind) {
  Start();
  // Audio: the main resource (HTTP and RTSP), then the JPEG and PNG thumbnails.
  std::vector<Resource> theAudio = Resources("tmr/I/AL4/1");
  // The prefixes tell the kinds apart: none for the file itself, "thj_" for the JPEG and "thp_"
  // for the PNG thumbnail. The extension follows the kind of the thumbnail, not that of the item.
  ASSERT_EQ((std::vector<std::string>{"tmr/I/AL4/1.mp3", "thj_tmr/I/AL4/1.jpg", "thp_tmr/I/AL4/1.png"}),
            URIs(theAudio));
  // 18 is 16 + 2. The 2 stands alone on the HTTP-only resources below, so 16 is the RTSP part.
  EXPECT_EQ(18u, theAudio[0].mMode);
  EXPECT_EQ("audio/mpeg", theAudio[0][kCDSTag_MimeType]);
  EXPECT_EQ("DLNA.ORG_PN=MP3", theAudio[0][kCDSTag_DLNAInfo]);
  EXPECT_EQ("song.mp3", theAudio[0][kCDSTag_FileName]);
  // An unlocked main resource has no protection tag at all, whereas a thumbnail has one with an
  // empty text. The two must not be mixed up when the tags are changed.
  EXPECT_EQ("<none>", theAudio[0][kCDSTag_Protection]);
  // The item's own file is marked as such (listed first whatever its type); its thumbnails are not.
  EXPECT_EQ("1", theAudio[0][kCDSTag_OwnMedia]);
  struct Thumbnail {
    const char* mMime;
    const char* mProfile;
    const char* mDepth;
  } const kThumbnails[] = {{"image/jpeg", "DLNA.ORG_PN=JPEG_TN", "24"}, {"image/png", "DLNA.ORG_PN=PNG_TN", "32"}};
  // The thumbnails follow the main resource, hence the offset of 1.
  for (size_t i = 0; i < 2; ++i) {
    const Resource& r = theAudio[i + 1];
    EXPECT_EQ(2u, r.mMode);
    EXPECT_EQ(kThumbnails[i].mMime, r[kCDSTag_MimeType]);
    EXPECT_EQ(kThumbnails[i].mProfile, r[kCDSTag_DLNAInfo]);
    EXPECT_EQ(kThumbnails[i].mDepth, r[kCDSTag_ColorDepth]);
    // 160 is the size served when a request names none, as the test of thumbnail sizes shows, so
    // the listing agrees with what a plain request gets.
    EXPECT_EQ("160", r[kCDSTag_Width]);
    EXPECT_EQ("160", r[kCDSTag_Height]);
    EXPECT_EQ("1", r[kCDSTag_Transcoded]);
    EXPECT_EQ("", r[kCDSTag_Protection]);
    EXPECT_EQ("<none>", r[kCDSTag_MediaSize]);
    EXPECT_EQ("<none>", r[kCDSTag_OwnMedia]);
  }

  // A picture: HTTP only; its PNG thumbnail alone (flag 2).
  std::vector<Resource> thePicture = Resources("tmr/I/AL13/2");
  ASSERT_EQ((std::vector<std::string>{"tmr/I/AL13/2.jpg", "thp_tmr/I/AL13/2.png"}), URIs(thePicture));
  EXPECT_EQ(2u, thePicture[0].mMode);

  // Being uploaded: one resource, no URI, the uploaded size; no thumbnails or subtitles.
  std::vector<Resource> theUpload = Resources("tmr/I/AL4/3");
  ASSERT_EQ(1u, theUpload.size());
  EXPECT_EQ("<none>", theUpload[0][kCDSTag_URI]);
  // The upload target is the object ID without an extension, and it takes the place of the URI
  // that the resource lacks.
  EXPECT_EQ("tmr/I/AL4/3", theUpload[0][kCDSTag_ImportURI]);
  EXPECT_EQ("100", theUpload[0][kCDSTag_UploadedSize]);
  // The row stores "fs" 50 and "us" 100. While the upload runs, the media size follows the
  // uploaded size, so both tags read 100.
  EXPECT_EQ("100", theUpload[0][kCDSTag_MediaSize]);
  // The row does have "hi" set, but no IFO address is offered before the upload is complete.
  EXPECT_EQ("", theUpload[0][kCDSTag_IFOURI]);
  EXPECT_EQ("1", theUpload[0][kCDSTag_OwnMedia]);

  // Play single: the resource of the same-named item, with its object ID; nothing more.
  std::vector<Resource> thePlaySingle = Resources("tmr/I/AL10/4");
  // Item 4 is "clip.ps", so the item named "clip" is its target: key 10. The key comes from the
  // target and the extension from item 4 itself, whose "fe" is "vob" while item 10 has "avi".
  ASSERT_EQ((std::vector<std::string>{"tmr/I/AL10/10.vob"}), URIs(thePlaySingle));
  EXPECT_EQ(32u, thePlaySingle[0].mMode);
  EXPECT_EQ("tmr/I/AL10/10", thePlaySingle[0][kCDSTag_ObjectID]);
  EXPECT_EQ("1", thePlaySingle[0][kCDSTag_OwnMedia]);
  // "lost.ps" would need an item named "lost". Without it the list stays empty instead of naming
  // the .ps item itself.
  EXPECT_TRUE(Resources("tmr/I/AL10/5").empty());  // its target is missing

  // A locked item carries the lock marker on its main resource only.
  std::vector<Resource> theLocked = Resources("tmr/I/AL4/6");
  ASSERT_EQ(3u, theLocked.size());
  EXPECT_EQ(kCDSResource_MD5LockMarker, theLocked[0][kCDSTag_Protection]);
  EXPECT_EQ("", theLocked[1][kCDSTag_Protection]);

  // A video with two subtitles (a relation of another type is no subtitle).
  std::vector<Resource> theVideo = Resources("tmr/I/AL10/7");
  // "th" is 1 for this video, so there is a JPEG and no PNG. The subtitles are addressed by their
  // own keys, 8 and 9, not through the video.
  ASSERT_EQ((std::vector<std::string>{"tmr/I/AL10/7.avi", "thj_tmr/I/AL10/7.jpg", "tmr/I/AL10/8.srt",
                                      "tmr/I/AL10/9.smi"}),
            URIs(theVideo));
  EXPECT_EQ("1", theVideo[0][kCDSTag_OwnMedia]);
  EXPECT_EQ("<none>", theVideo[1][kCDSTag_OwnMedia]);
  struct Subtitle {
    const char* mLabel;
    const char* mType;
    const char* mMime;
  } const kSubtitles[] = {{"T movie.en.srt", "SUBRIP", "text/srt"}, {"T movie.fr.smi", "SAMI", "application/smil"}};
  for (size_t i = 0; i < 2; ++i) {
    // Two resources come before the subtitles, the video and its one thumbnail, hence the offset
    // of 2.
    const Resource& r = theVideo[i + 2];
    EXPECT_EQ("subtitleLabel", r["?n0"]);
    EXPECT_EQ(kSubtitles[i].mLabel, r["?v0"]);
    EXPECT_EQ("subtitleType", r["?n1"]);
    EXPECT_EQ(kSubtitles[i].mType, r["?v1"]);
    // SAMI is listed as application/smil here because that type was stored for the file. A generic
    // stored type is replaced instead, as a later test shows.
    EXPECT_EQ(kSubtitles[i].mMime, r[kCDSTag_MimeType]);
    EXPECT_EQ("<none>", r[kCDSTag_MediaSize]);
    EXPECT_EQ("<none>", r[kCDSTag_OwnMedia]);
    EXPECT_EQ(2u, r.mMode);
  }

  // A filter without resource bits: none; album-art bits alone are enough.
  EXPECT_TRUE(Resources("tmr/I/AL4/1", 0x2).empty());
  EXPECT_EQ(3u, Resources("tmr/I/AL4/1", 0x2000000).size());
}

TEST_F(RPTest, AlbumArtOfContainers) {
  Start();
  // An album has no file of its own, so its thumbnails are the whole list. The address is the
  // album's object ID with the thumbnail prefix and extension.
  EXPECT_EQ((std::vector<std::string>{"thj_tmr/C/MM6/Gold.jpg", "thp_tmr/C/MM6/Gold.png"}),
            URIs(Resources("tmr/C/MM6/Gold")));
  EXPECT_TRUE(Resources("tmr/C/BI6").empty());     // an album view, not one album
  EXPECT_TRUE(Resources("tmr/C/MM7/Abba").empty());  // an artist
  EXPECT_TRUE(Resources("tmr/C/MY5/23").empty());    // no playlist tracks yet, no art
}

TEST_F(RPTest, ThumbnailsDisabled) {
  Start("[Thumbnails]\nEnable=0\n");
  // The item's "th" flags still allow both kinds, but the setting overrules them.
  EXPECT_EQ((std::vector<std::string>{"tmr/I/AL4/1.mp3"}), URIs(Resources("tmr/I/AL4/1")));
  EXPECT_EQ(1, Resources("tmr/I/AL4/1")[0].mfListToLastResource);  // nothing is made from the info after
  EXPECT_TRUE(Resources("tmr/C/MM6/Gold").empty());
}

// An item's main resource may take its info's list only when nothing made after it reads the info:
// thumbnails built from it (none copied here: no answer to copy from) or subtitles. Infos used again
// are never given.
TEST_F(RPTest, InfoListGoesToTheResourceWhenNothingReadsItAfter) {
  Start();
  // Item 12 has neither thumbnail flags nor relations, so it makes one resource, the last reader
  // of its info.
  struct Case {
    const char* mID;
    std::vector<int> mGiven;
  } const kCases[] = {
      {"tmr/I/AL4/1", {0, 0, 0}},     // thumbnails from the info
      {"tmr/I/AL4/3", {1}},           // being uploaded: nothing after
      {"tmr/I/AL10/4", {1}},          // play single: nothing after
      {"tmr/I/AL10/7", {0, 0, 0, 0}}, // a thumbnail and subtitles
      {"tmr/I/AL10/12", {1}},         // neither
  };
  for (const Case& c : kCases) {
    std::vector<int> theGiven;
    // One flag per resource, in the order of building. The length of the list is compared as well,
    // so an extra or missing resource also fails the case.
    for (const Resource& r : Resources(c.mID)) theGiven.push_back(r.mfListToLastResource);
    EXPECT_EQ(c.mGiven, theGiven) << c.mID;
  }
}

TEST_F(RPTest, GetInfoHandsOutTheItemInfo) {
  Start();
  TamarelDataBase* theDB = mDataBase->GetDataBase();
  CDSObject* theObject = nullptr;
  // With a second argument the caller also receives the object and has to delete it, as done
  // below. With null, as for the album further down, just the info is returned.
  std::unique_ptr<yrMediaInfo> theInfo = theDB->GetInfo("tmr/I/AL4/1", &theObject);
  ASSERT_TRUE(theInfo);
  ASSERT_NE(nullptr, theObject);
  EXPECT_EQ("mp3", std::string(theInfo->GetString("fe").c_str()));
  // The info handed out is a TamarelItemInfo behind its base class. The cast is how the key is
  // reached.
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
    // A pointer that is neither null nor usable: if it reads null afterwards, GetInfo has cleared
    // it on the failing path. It must not be followed or deleted.
    theObject = reinterpret_cast<CDSObject*>(1);
    EXPECT_FALSE(theDB->GetInfo(c.mID, &theObject)) << c.mWhy;
    EXPECT_EQ(nullptr, theObject) << c.mWhy;
  }
}

// The media values a resource starts from: every known key in one fixed order, read with the getters'
// conversions, a missing or mistyped one as 0 or "", other keys left out.
TEST(ItemInfoTest, FillWritesTheKnownValuesInTheirOrder) {
  yrMediaInfo theMedia;
  // The types used here are partly wrong on purpose. Each line pairs with one line of kEntries,
  // which gives the value that comes out.
  theMedia.SetString("mt", "audio/mpeg");
  // 3 has two bits set, and the result in the kCDSTag_NoByteSeek entry is 2.
  theMedia.SetUInt32("hr", 3);                  // only the no-byte-seek bit counts
  theMedia.SetUInt64("fs", 5000000000ull);
  // Read as unsigned 32 bits, -1 becomes 0xFFFFFFFF, and that is the value passed on.
  theMedia.SetInt32("wi", -1);                  // "unknown" by its bits
  theMedia.SetUInt64("he", 4294967296ull);      // too large for 32 bits
  // The result for the duration is 0 and not 12: a text is not converted to a number.
  theMedia.SetString("du", "12");               // text is no number
  theMedia.SetUInt32("br", 128000);
  // Stored as 64 bits but small enough for 32, so it is read as 24. The height above does not fit
  // and gives 0.
  theMedia.SetUInt64("cd", 24);
  // These two keys resemble "wi" but differ in case or in length. They must not disturb the width
  // and do not appear in the result.
  theMedia.SetString("WI", "x");
  theMedia.SetString("wid", "x");
  theMedia.SetString("fe", "mp3");
  // Stored as 32 bits and asked for as 64, which the getter accepts.
  theMedia.SetUInt32("ns", 7);                  // widened
  theMedia.SetUInt32("dl", 5);                  // a number is no text
  theMedia.SetUInt32("th", 3);
  theMedia.SetString("hi", "1");                // text is no number
  theMedia.SetUInt64("us", 9);
  theMedia.SetTitle("Song");
  yrSQLiteDB theDB(false);
  ASSERT_TRUE(theDB.Open(":memory:"));
  // A query without tables plays the part of a stored row. It has no Uploading column, and the
  // info is expected to say "not uploading" then.
  auto theCursor = yrSQLiteQuery::ExecuteCursor(&theDB, nullptr, "SELECT %Q AS MetaData, 42 AS MediaKey, 1 AS ParentalLock",
                                                theMedia.Serialize().c_str());
  ASSERT_TRUE(theCursor && theCursor->Next());
  // A whole info and one that reads the values only fill the same; the caller's tags follow.
  for (const bool fValuesOnly : {false, true}) {
    SCOPED_TRACE(fValuesOnly ? "values only" : "whole");
    // The first two arguments are null because nothing checked here needs the browser or the
    // database.
    TamarelItemInfo theItem(nullptr, nullptr, theCursor.get(), fValuesOnly);
    EXPECT_EQ(theItem.GetKey(), 42);
    EXPECT_TRUE(theItem.IsParentalLocked());
    EXPECT_FALSE(theItem.IsUploading());
    // The title is the one visible difference between the two kinds of info. A values-only info
    // leaves it empty even though the stored text has one.
    EXPECT_EQ(theItem.GetTitle(), fValuesOnly ? "" : "Song");
    EXPECT_EQ(theItem.GetThumbnailFlags(), 3u);
    EXPECT_FALSE(theItem.IsPlaySingle());
    // "hi" was stored as the text "1", so it counts as not set.
    EXPECT_FALSE(theItem.HasIFO());
    EXPECT_EQ(theItem.GetUploadedSize(), 9u);
    EXPECT_STREQ(theItem.GetExtension(), "mp3");

    // The record comes from a C-style pair of functions, so the deleter is named explicitly and
    // frees it when an ASSERT leaves the test early.
    std::unique_ptr<CDSRPResourceInfo, void (*)(CDSRPResourceInfo*)> theInfo(CDSRPResourceInfo_New(nullptr),
                                                                            CDSRPResourceInfo_Delete);
    ASSERT_TRUE(theInfo);
    // The caller's own tags. They are expected after the sixteen fixed ones and in the order given
    // here.
    const yrPropertyEntry kMore[] = {{kCDSTag_URI, "1.mp3", 0, kyrProperty_String},
                                     {kCDSTag_FileName, "a.mp3", 0, kyrProperty_String}};
    // Receives the few values that decide how the resource is offered, so the caller need not
    // search the list for them. A missing or mistyped DLNA text arrives as "" and not as null.
    TamarelResourceSource theSource;
    ASSERT_TRUE(theItem.Fill(theInfo.get(), &theSource, kMore, 2));
    EXPECT_STREQ(theSource.mMimeType, "audio/mpeg");
    EXPECT_STREQ(theSource.mDLNAInfo, "");
    EXPECT_FALSE(theSource.mfLive);
    // False because the no-byte-seek bit of "hr" is set.
    EXPECT_FALSE(theSource.mfByteSeek);
    // A number has a null mText and is compared by mValue. A text is compared by mText, and its
    // mValue is not looked at.
    struct Entry {
      const char* mKey;
      yrPropertyType mType;
      const char* mText;
      uint64_t mValue;
    } const kEntries[] = {
        {kCDSTag_Width, kyrProperty_UInt32, nullptr, 0xFFFFFFFFu},
        {kCDSTag_Height, kyrProperty_UInt32, nullptr, 0},
        {kCDSTag_Duration, kyrProperty_UInt32, nullptr, 0},
        {kCDSTag_Bitrate, kyrProperty_UInt32, nullptr, 128000},
        {kCDSTag_ColorDepth, kyrProperty_UInt32, nullptr, 24},
        {kCDSTag_BitsPerSample, kyrProperty_UInt32, nullptr, 0},
        {kCDSTag_SampleFrequency, kyrProperty_UInt32, nullptr, 0},
        {kCDSTag_AudioChannels, kyrProperty_UInt32, nullptr, 0},
        {kCDSTag_MediaSize, kyrProperty_UInt64, nullptr, 5000000000ull},
        {"ntsi", kyrProperty_UInt64, nullptr, 7},
        {"ext ", kyrProperty_String, "mp3", 0},
        {kCDSTag_MimeType, kyrProperty_String, "audio/mpeg", 0},
        {kCDSTag_DLNAInfo, kyrProperty_String, "", 0},
        {kCDSTag_ResumeUpload, kyrProperty_UInt32, nullptr, 0},
        {kCDSTag_Live, kyrProperty_UInt32, nullptr, 0},
        {kCDSTag_NoByteSeek, kyrProperty_UInt32, nullptr, 2},
        {kCDSTag_URI, kyrProperty_String, "1.mp3", 0},
        {kCDSTag_FileName, kyrProperty_String, "a.mp3", 0},
    };
    const yrPropertyList* theList = theInfo->mPropertyList;
    // Sixteen fixed entries and two from the caller make 18. This has to be an ASSERT, as the loop
    // below uses the list's count to index kEntries.
    ASSERT_EQ(yrPropertyList_GetCount(theList), sizeof(kEntries) / sizeof(kEntries[0]));
    for (uint32_t i = 0; i < yrPropertyList_GetCount(theList); ++i) {
      const char* theKey = nullptr;
      yrPropertyType theType = kyrProperty_None;
      const char* theText = nullptr;
      uint64_t theValue = 0;
      ASSERT_TRUE(yrPropertyList_GetEntryAt(theList, i, &theKey, &theType, &theText, &theValue));
      // The position is part of the check: the same entries in another order fail.
      const Entry& e = kEntries[i];
      EXPECT_STREQ(theKey, e.mKey);
      EXPECT_EQ(theType, e.mType) << e.mKey;
      if (e.mText != nullptr) EXPECT_STREQ(theText, e.mText) << e.mKey;
      else EXPECT_EQ(theValue, e.mValue) << e.mKey;
    }
  }
}

// A stored text the media info refuses gives no values to either kind of info.
TEST(ItemInfoTest, ARefusedTextGivesNoValues) {
  yrSQLiteDB theDB(false);
  ASSERT_TRUE(theDB.Open(":memory:"));
  // Each line after the first is a type letter, a key and a value: "smt" is the text "mt" and
  // "uth" the number "th". The last line claims a number for "du" but holds a letter, which makes
  // the whole text unacceptable.
  auto theCursor = yrSQLiteQuery::ExecuteCursor(&theDB, nullptr, "SELECT %Q AS MetaData, 1 AS MediaKey",
                                                "yrMI1\nsmt=audio/mpeg\nuth=3\nudu=x\n");
  ASSERT_TRUE(theCursor && theCursor->Next());
  for (const bool fValuesOnly : {false, true}) {
    TamarelItemInfo theItem(nullptr, nullptr, theCursor.get(), fValuesOnly);
    // "uth=3" stands before the bad line, so a result of 0 shows that nothing read up to there is
    // kept.
    EXPECT_EQ(theItem.GetThumbnailFlags(), 0u);
    std::unique_ptr<CDSRPResourceInfo, void (*)(CDSRPResourceInfo*)> theInfo(CDSRPResourceInfo_New(nullptr),
                                                                            CDSRPResourceInfo_Delete);
    // Fill still succeeds. The record then has its entries with empty values, as for an item
    // without meta data.
    ASSERT_TRUE(theInfo && theItem.Fill(theInfo.get()));
    EXPECT_STREQ(CDSTag_GetString(theInfo->mPropertyList, kCDSTag_MimeType), "") << fValuesOnly;
  }
}

}  // namespace

namespace {

// Everything a stream gives up to a limit, in bounded reads.
std::string ReadAll(yrStream* aStream, size_t aLimit = 1 << 20) {
  std::string theBytes;
  uint8_t theBuffer[4096];
  // The limit is what ends the reading of a live stream, which repeats its file and has no end of
  // its own.
  while (theBytes.size() < aLimit) {
    // The last read is cut to what is left, so the result never exceeds the limit and can be
    // compared whole with an expected text.
    uint32_t theSize = static_cast<uint32_t>(std::min<size_t>(sizeof(theBuffer), aLimit - theBytes.size()));
    // A read that succeeds but gives nothing also ends the loop, which would otherwise go round
    // without progress.
    if (aStream->PullGet(theBuffer, &theSize, false) != kyrStreamingStatus_NoError || theSize == 0) break;
    theBytes.append(reinterpret_cast<char*>(theBuffer), theSize);
  }
  return theBytes;
}

TEST_F(RPTest, ItemStreamsAndWhatIsRefused) {
  Start();
  Request theSong("tmr/I/AL4/1.mp3");
  std::unique_ptr<yrStream> theStream = Get(theSong);
  ASSERT_TRUE(theStream);
  EXPECT_STREQ("yrFile", theStream->GetID());
  EXPECT_FALSE(theStream->IsLive());
  EXPECT_EQ(Bytes("song.mp3"), ReadAll(theStream.get()));
  // The stream carries the item's media info along, so code that has just the stream can still ask
  // for the extension or the stored type.
  ASSERT_NE(nullptr, theStream->GetInfo());
  EXPECT_STREQ("mp3", theStream->GetInfo()->GetString("fe").c_str());
  EXPECT_STREQ("audio/mpeg", theSong.mInfo.mMimeType.c_str());
  EXPECT_STREQ("DLNA.ORG_PN=MP3", theSong.mInfo.mDLNAInfo.c_str());
  // The request receives the size of the file on disk. No "fs" was stored for this song, so it
  // cannot have come from the meta data.
  EXPECT_EQ(Bytes("song.mp3").size(), theSong.mInfo.mFileSize);
  EXPECT_EQ(Path("song.mp3"), theSong.mInfo.mFilePath.c_str());
  EXPECT_FALSE(theSong.mInfo.mfThumbnailOrTranscoded);
  EXPECT_STREQ("", theSong.mInfo.mIFOURI.c_str());

  // An entry of a served playlist is the item of its media key, in the All Media form.
  Request theEntry("pla_tmr/1/x.mp3");
  theStream = Get(theEntry);
  ASSERT_TRUE(theStream);
  EXPECT_EQ(Bytes("song.mp3"), ReadAll(theStream.get()));
  // The request URI is rewritten in place: key 1 becomes an object ID with an empty extension
  // after the dot. Code that needs the client's own path after GetStream has to take it from
  // mOriginalURI.
  EXPECT_STREQ("tmr/I/AM2/1.", theEntry.mInfo.mRequestURI.c_str());

  // A locked item goes to a request that carried a lock key (the server has verified it by then).
  Request theUnlocked("tmr/I/AL4/6.mp3", "lock=AAAAAAAAAAAAAAAAAAAAAA==");
  theStream = Get(theUnlocked);
  ASSERT_TRUE(theStream);
  // The same path without the query is the first of the refused cases below.
  EXPECT_EQ(Bytes("locked.mp3"), ReadAll(theStream.get()));

  // Item 10 has its file on disk and its row in the table, so the shared flag is the single reason
  // for the refusal below.
  Exec("UPDATE MediaItem SET Shared = 0 WHERE MediaKey = 10;");
  // The key beyond 64 bits is 2^64 + 1. Arithmetic that wraps would turn it into 1 and serve
  // song.mp3, so the overflow has to be noticed while the digits are read. "1x" would likewise
  // give item 1 if reading simply stopped at the first letter.
  struct Case {
    const char* mPath;
    const char* mWhy;
  } const kNone[] = {{"tmr/I/AL4/6.mp3", "locked, no lock key"},
                     {"tmr/I/AL4/3.mp3", "still uploading"},
                     {"tmr/I/AL10/10.vob", "not shared"},
                     {"tmr/I/AL4/99.mp3", "unknown object"},
                     {"pla_tmr/0/x.mp3", "playlist entry 0"},
                     {"pla_tmr/-1/x.mp3", "signed key"},
                     {"pla_tmr/1x/x.mp3", "junk after the key"},
                     {"pla_tmr/18446744073709551617/x.mp3", "key beyond 64 bits"},
                     {"pla_tmr", "no key"},
                     {"tmr/C/BI3.m3u", "built-in containers have no playlist"},
                     {"tmr/C/BI2.jpg", "a container is no file"},
                     {"thj_tmr/C/MM7/Abba.jpg", "only albums have art"},
                     {"thj_tmr/C/MY5/23.jpg", "folders have no art"},
                     {"tmr/I/AL4/1' OR '1'='1.mp3", "does not parse"},
                     {"tmr/../../etc/passwd", "not an object"},
                     {"tmr/I/AL4/1.ifo", "no IFO beside the item"},
                     {"", "nothing"}};
  for (const Case& c : kNone) {
    // A new request for each case, since GetStream may rewrite the URI and the answers of the one
    // it gets.
    Request theRequest(c.mPath);
    EXPECT_FALSE(Get(theRequest)) << c.mWhy;
  }
}

TEST_F(RPTest, ThumbnailsComeFromTheProvidersInPrivateFiles) {
  Start();
  struct Case {
    const char* mPath;
    // 1 for JPEG and 2 for PNG, the same numbers the provider sees as mThumbnailID.
    uint32_t mKind;
    const char* mMime;
    const char* mProfile;
    const char* mFile;
    const char* mItemMime;
    bool mfLocked;
  } const kCases[] = {
      {"thj_tmr/I/AL4/1.jpg", 1, "image/jpeg", "DLNA.ORG_PN=JPEG_TN", "song.mp3", "audio/mpeg", false},
      {"thp_tmr/I/AL4/1.png", 2, "image/png", "DLNA.ORG_PN=PNG_TN", "song.mp3", "audio/mpeg", false},
      {"thj_tmr/I/AL4/6.jpg", 1, "image/jpeg", "DLNA.ORG_PN=JPEG_TN", "locked.mp3", "audio/mpeg", true},
      {"thj_tmr/I/AL10/11.jpg", 1, "image/jpeg", "DLNA.ORG_PN=JPEG_TN", "live.ts", "video/mpeg", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mPath);
    // Emptied for each case, so that exactly one call to the provider can be checked below.
    mProvider->mAsked.clear();
    Request theRequest(c.mPath);
    std::unique_ptr<yrStream> theStream = Get(theRequest);
    ASSERT_TRUE(theStream);
    // The open stream can still be read after its directory entry is removed, and the file
    // vanishes when the stream is closed. No later request can come upon it by name.
    EXPECT_TRUE(CacheFiles().empty());  // the name is gone while the file is served
    EXPECT_STREQ("yrFile", theStream->GetID());
    EXPECT_FALSE(theStream->IsLive());  // the live item's thumbnail too
    const std::string theBody = ReadAll(theStream.get());
    // Searching backwards from position 0 tests for a prefix. The running number behind it is left
    // out of the comparison because it depends on the cases before.
    EXPECT_EQ(0u, theBody.rfind((c.mKind == 1 ? "JPEG " : "PNG ") + Segment(c.mPath) + " ", 0)) << theBody;
    EXPECT_EQ(theBody.size(), theRequest.mInfo.mFileSize);
    EXPECT_STREQ(c.mMime, theRequest.mInfo.mMimeType.c_str());
    EXPECT_STREQ(c.mProfile, theRequest.mInfo.mDLNAInfo.c_str());
    // Marks the body as made from the item. The size, type and profile in the request describe the
    // picture, not the song or the video.
    EXPECT_TRUE(theRequest.mInfo.mfThumbnailOrTranscoded);
    // Item 11 is live, but its thumbnail is an ordinary finite file, so the flag must not be
    // carried over.
    EXPECT_EQ(0u, theRequest.mInfo.mLive);
    ASSERT_EQ(1u, mProvider->mAsked.size());
    const ThumbnailInfo& theAsked = mProvider->mAsked[0];
    EXPECT_EQ(c.mKind, theAsked.mThumbnailID);
    // A locked item still gets a thumbnail without a lock key. The provider is told of the lock
    // and can choose the picture accordingly.
    EXPECT_EQ(c.mfLocked, theAsked.mfParentalLocked);
    // The provider is given the type and the path of the item's file, as that is what it makes the
    // picture from.
    EXPECT_STREQ(c.mItemMime, theAsked.mMimeType.c_str());
    EXPECT_EQ(Path(c.mFile), theAsked.mFilePath.GetFullPath().c_str());
    EXPECT_FALSE(theAsked.mfFastRescale);
  }

  // The default provider answers only when allowed; a request no provider answers leaves nothing behind.
  Request theNoDefault("thj_tmr/I/AL4/1.jpg");
  // With just the default provider installed, ruling it out leaves nobody to ask, so there is no
  // stream.
  theNoDefault.mInfo.mfDoNotUseDefaultThumbnail = true;
  EXPECT_FALSE(Get(theNoDefault));
  mProvider->mfDecline = true;
  Request theDeclined("thj_tmr/I/AL4/1.jpg");
  EXPECT_FALSE(Get(theDeclined));
  // A cache file may have been created before the provider declined, so this checks that it was
  // removed again.
  EXPECT_TRUE(CacheFiles().empty());
}

TEST_F(RPTest, ThumbnailSizesFromTheQuery) {
  Start();
  // A valid size is brought into 16 to 1024: w=5000 gives 1024 and w=8 gives 16. Missing, zero or
  // malformed values count as not given, which means 0 for the width and height and 160 for the
  // maxima. 4294967296 no longer fits 32 bits and is ignored, while 4294967295 fits and is cut to
  // 1024.
  struct Case {
    const char* mQuery;
    // These replace the 160 when the query gives no maximum. A maximum in the query wins: wmax=8
    // over a default of 300 gives 16. The defaults are limited too, so 2000 becomes 1024.
    uint32_t mDefaultWidthMax, mDefaultHeightMax;  // the client's, set by the server
    // The pixel ratio is stored with the height first. pxh=2 and pxw=3 arrive as 2 and 3 in this
    // order, and without valid values both are 1.
    uint32_t mWidth, mHeight, mWidthMax, mHeightMax, mPixelRatioHeight, mPixelRatioWidth;
  } const kCases[] = {
      {"", 0, 0, 0, 0, 160, 160, 1, 1},
      {"w=5000&h=100", 0, 0, 1024, 100, 160, 160, 1, 1},
      {"w=8&wmax=8&hmax=2000", 0, 0, 16, 0, 16, 1024, 1, 1},
      {"wmax=0&hmax=16&pxh=2&pxw=3", 0, 0, 0, 0, 160, 16, 2, 3},
      {"w=4294967296&h=99999999999999999999&wmax=4294967295", 0, 0, 0, 0, 1024, 160, 1, 1},
      {"w=-5&h=+5&wmax=5x&hmax=%2032&pxh=0x10&pxw=", 0, 0, 0, 0, 160, 160, 1, 1},
      {"w&h=", 0, 0, 0, 0, 160, 160, 1, 1},
      {"", 300, 0, 0, 0, 300, 160, 1, 1},
      {"wmax=8", 300, 2000, 0, 0, 16, 1024, 1, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mQuery);
    mProvider->mAsked.clear();
    Request theRequest("thj_tmr/I/AL4/1.jpg", c.mQuery);
    // Set after the request is built and before Get, the point at which the server would have
    // filled them in for a known client.
    theRequest.mInfo.mThumbnailWidthMax = c.mDefaultWidthMax;
    theRequest.mInfo.mThumbnailHeightMax = c.mDefaultHeightMax;
    // Malformed sizes do not refuse the request: the picture is still made, with the defaults.
    ASSERT_TRUE(Get(theRequest));
    ASSERT_EQ(1u, mProvider->mAsked.size());
    const ThumbnailInfo& a = mProvider->mAsked[0];
    EXPECT_EQ(c.mWidth, a.mWidth);
    EXPECT_EQ(c.mHeight, a.mHeight);
    EXPECT_EQ(c.mWidthMax, a.mWidthMax);
    EXPECT_EQ(c.mHeightMax, a.mHeightMax);
    EXPECT_EQ(c.mPixelRatioHeight, a.mPixelRatioHeight);
    EXPECT_EQ(c.mPixelRatioWidth, a.mPixelRatioWidth);
  }
}

TEST_F(RPTest, ConcurrentThumbnailRequestsNeverShareAFile) {
  Start();
  // mAsked is an unguarded vector, so recording is switched off before the threads start.
  mProvider->mfRecord = false;
  // 16 pieces of 4096 bytes, so 65536 bytes follow the text line. That is large enough for writes
  // and reads of different requests to overlap.
  mProvider->mPadding = 16;
  constexpr int kThreads = 8, kRequests = 25;
  // One list per thread, made before the threads start, so each thread writes to its own and no
  // lock is needed.
  std::vector<std::vector<std::string>> theBodies(kThreads);
  std::vector<std::thread> theThreads;
  for (int t = 0; t < kThreads; ++t)
    theThreads.emplace_back([this, t, &theBodies] {
      for (int i = 0; i < kRequests; ++i) {
        Request theRequest("thj_tmr/I/AL4/1.jpg");
        std::unique_ptr<yrStream> theStream = Get(theRequest);
        theBodies[t].push_back(theStream ? ReadAll(theStream.get()) : std::string("<none>"));
      }
    });
  for (std::thread& theThread : theThreads) theThread.join();
  // Each request reads whole the one picture made for it.
  std::set<std::string> theDistinct;
  for (const auto& theList : theBodies)
    for (const std::string& theBody : theList) {
      // The padding consists of dots, so the first line end closes the text line.
      const size_t theEnd = theBody.find('\n');
      // For "JPEG 1 0" the line end is at 8 and the body must have 8 + 1 + 65536 = 65545 bytes. A
      // shorter body would be a file read before it was finished, and a longer one two pictures in
      // one file.
      EXPECT_TRUE(theEnd != std::string::npos && std::regex_match(theBody.substr(0, theEnd), std::regex("JPEG 1 [0-9]+")) &&
                  theBody.size() == theEnd + 1 + 16 * 4096)
          << theBody.substr(0, 40) << " (" << theBody.size() << " bytes)";
      theDistinct.insert(theBody.substr(0, theEnd));
    }
  // 8 threads with 25 requests make 200 different numbers. Two requests served from one file would
  // give the same number twice and a smaller set.
  EXPECT_EQ(static_cast<size_t>(kThreads * kRequests), theDistinct.size());
  EXPECT_TRUE(CacheFiles().empty());
}

TEST_F(RPTest, IFOFilesAndTheirURI) {
  Start();
  for (const char* theExtension : {"ifo", "IFO"}) {
    SCOPED_TRACE(theExtension);
    // Either spelling in the request leads to the one file on disk, dvd.IFO, which is found by
    // replacing the extension of the item's own name, dvd.vob.
    Request theRequest(std::string("tmr/I/AL10/12.") + theExtension);
    std::unique_ptr<yrStream> theStream = Get(theRequest);
    ASSERT_TRUE(theStream);
    EXPECT_EQ(Bytes("dvd.IFO"), ReadAll(theStream.get()));
    EXPECT_STREQ("application/octet-stream", theRequest.mInfo.mMimeType.c_str());
    // The item's DLNA text describes the media and would be wrong for the IFO file, so none is
    // given.
    EXPECT_STREQ("", theRequest.mInfo.mDLNAInfo.c_str());
    // Tells the server that the body is the IFO file and not the media, although both requests
    // name the same item.
    EXPECT_TRUE(theRequest.mInfo.mfStreamingIFOURI);
  }

  // The media itself, with the IFO URI the client asked for; none without the ask or without an IFO.
  struct Case {
    const char* mPath;
    bool mfAsk;
    const char* mIFOURI;
  } const kCases[] = {{"tmr/I/AL10/12.vob", true, "http://192.0.2.1:8200/tmr/I/AL10/12.ifo"},
                      {"tmr/I/AL10/12.vob", false, ""},
                      {"tmr/I/AL4/1.mp3", true, ""}};
  for (const Case& c : kCases) {
    Request theRequest(c.mPath);
    // The address costs extra work and is made on request only. It takes the item's path with
    // "ifo" as the extension, in lower case whatever the file is called.
    theRequest.mInfo.mfGetIFOURI = c.mfAsk;
    ASSERT_TRUE(Get(theRequest)) << c.mPath;
    EXPECT_STREQ(c.mIFOURI, theRequest.mInfo.mIFOURI.c_str()) << c.mPath;
    EXPECT_FALSE(theRequest.mInfo.mfStreamingIFOURI);
  }
}

TEST_F(RPTest, LiveItemsLoopTheirFile) {
  Start();
  Request theRequest("tmr/I/AL10/11.ts");
  std::unique_ptr<yrStream> theStream = Get(theRequest);
  ASSERT_TRUE(theStream);
  EXPECT_STREQ("yrFakeLive", theStream->GetID());
  EXPECT_TRUE(theStream->IsLive());
  // The largest value means "no known end". The 16 bytes of the file must not be reported as the
  // size, or a client would stop after the first round.
  EXPECT_EQ(kyruint64_max, theStream->GetStreamSize());
  EXPECT_FALSE(theStream->Support(kyrStreamSupport_ByteSeekAllowed));
  EXPECT_EQ(1u, theRequest.mInfo.mLive);
  const std::string theFile = Bytes("live.ts");
  // The text is no transport stream, so the bytes are repeated as they are. The limit of three
  // file lengths ends the read at a known point.
  EXPECT_EQ(theFile + theFile + theFile, ReadAll(theStream.get(), 3 * theFile.size()));

  // A file that is a transport stream has its clocks carried on across the loops.
  std::string thePackets;
  // A transport stream packet is 188 bytes and starts with 0x47. The 0xFF bytes behind it make
  // these null packets without a clock, so there is nothing to adjust and the output can be
  // compared byte for byte.
  for (int i = 0; i < 5; ++i) thePackets += std::string(1, '\x47') + std::string(187, '\xFF');
  std::ofstream(mMedia / "live.ts", std::ios::binary | std::ios::trunc) << thePackets;
  Request theTSRequest("tmr/I/AL10/11.ts");
  theStream = Get(theTSRequest);
  ASSERT_TRUE(theStream);
  // The kind of live stream is chosen from the content of the file: the name, the row and the
  // request are the same as before.
  EXPECT_STREQ("yrFakeLiveTransportStream", theStream->GetID());
  EXPECT_TRUE(theStream->IsLive());
  EXPECT_EQ(thePackets + thePackets, ReadAll(theStream.get(), 2 * thePackets.size()));
}

TEST_F(RPTest, HeaderTextsKeepTheirFirstLineOnly) {
  Start();
  // The stored type of item 13 is "audio/mpeg", a line break and a further header line. What
  // follows the break must not reach the HTTP response, where it would count as a header of its
  // own.
  Request theRequest("tmr/I/AL4/13.mp3");
  theRequest.mInfo.mfGetIFOURI = true;
  std::unique_ptr<yrStream> theStream = Get(theRequest);
  ASSERT_TRUE(theStream);
  // The name on disk really contains the line break and is used unchanged to open the file. The
  // cut applies to the texts meant for headers.
  EXPECT_EQ(Bytes("evil\r\nX-Evil: 1.mp3"), ReadAll(theStream.get()));
  EXPECT_STREQ("audio/mpeg", theRequest.mInfo.mMimeType.c_str());
  EXPECT_STREQ("DLNA.ORG_PN=MP3", theRequest.mInfo.mDLNAInfo.c_str());
  // The stream gives its type through a second path, which has to be cut in the same way.
  EXPECT_STREQ("audio/mpeg", theStream->GetMimeType().c_str());
}

// A subtitle is announced and served with the type players take for its format, also when its row was
// stored by an older version with the generic "text/plain"; a type stored for the file itself stays.
TEST_F(RPTest, SubtitlesCarryTheTypeOfTheirFormat) {
  Start();
  const std::string theOldSubRip = MetaData({{"fe", "srt"}, {"mt", "text/plain"}, {"su", "SUBRIP"},
                                             {"dl", "YARRO.COM_SUB=SUBRIP"}}, {});
  const std::string theOldSAMI = MetaData({{"fe", "smi"}, {"mt", "text/plain"}, {"su", "SAMI"},
                                           {"dl", "YARRO.COM_SUB=SAMI"}}, {});
  // The rows stand for old ones, so they are inserted as stored text and do not pass through a
  // parser that would already choose the newer type.
  Exec(TamarelHelper::FormatCString("INSERT INTO MediaItem(MediaKey, Name, Title, MediaType, RootKey, ParentKey, CPath, "
                                    "Shared, MetaData) VALUES (14, 'clip.srt', 'clip', 5, 1, 23, ',23,', 1, %Q), "
                                    "(15, 'clip.smi', 'clip', 5, 1, 23, ',23,', 1, %Q);",
                                    theOldSubRip.c_str(), theOldSAMI.c_str())
           .c_str());
  Exec("INSERT INTO MediaRelation(MediaKey, RelatedKey, RelatedType) VALUES (10, 14, 5), (10, 15, 5);");
  // Start stored item 10 with Relations 0. The new relation rows need this mark on the item, as
  // item 7 has it from the beginning.
  Exec("UPDATE MediaItem SET Relations = 1 WHERE MediaKey = 10;");
  // movie.en.srt has had a row since Start but no file, and it is served below.
  for (const char* theName : {"clip.srt", "clip.smi", "movie.en.srt"})
    std::ofstream(mMedia / theName, std::ios::binary) << "bytes of " << theName;
  const std::vector<Resource> theClip = Resources("tmr/I/AL10/10");
  ASSERT_EQ((std::vector<std::string>{"tmr/I/AL10/10.avi", "thj_tmr/I/AL10/10.jpg", "tmr/I/AL10/14.srt",
                                      "tmr/I/AL10/15.smi"}),
            URIs(theClip));
  // The subtitle format in "su" decides: SUBRIP gives text/srt and SAMI gives smi/caption, both in
  // place of the stored text/plain.
  EXPECT_EQ("text/srt", theClip[2][kCDSTag_MimeType]);
  EXPECT_EQ("smi/caption", theClip[3][kCDSTag_MimeType]);
  // The file itself answers with the type its resource named.
  struct Case {
    const char* mPath;
    const char* mFile;
    const char* mMimeType;
  } const kServed[] = {{"tmr/I/AL10/14.srt", "clip.srt", "text/srt"},
                       {"tmr/I/AL10/15.smi", "clip.smi", "smi/caption"},
                       {"tmr/I/AL10/8.srt", "movie.en.srt", "text/srt"}};
  for (const Case& c : kServed) {
    Request theRequest(c.mPath);
    std::unique_ptr<yrStream> theStream = Get(theRequest);
    ASSERT_TRUE(theStream) << c.mPath;
    EXPECT_EQ(Bytes(c.mFile), ReadAll(theStream.get())) << c.mPath;
    EXPECT_STREQ(c.mMimeType, theRequest.mInfo.mMimeType.c_str()) << c.mPath;
  }
}

// An item is listed and served with the type renderers take: one that older versions stored and no
// renderer lists (audio/x-ogg) under its registered name, and the user's MimeTypes.ini line for its
// extension, on rows stored before the line was written (no rescan). The stream's own description keeps
// the stored type, which its seeker goes by.
TEST_F(RPTest, StoredTypesAreServedAsRenderersAndTheUserNameThem) {
  // A type that would break a protocolInfo is not taken.
  std::ofstream(mDir / "MimeTypes.ini") << "[MimeTypes]\nwav=audio/x-wav\nmp3=audio/x:mp3\nogv=video/a,b\n";
  // Called after MimeTypes.ini is written, so the lines are there when the plug-in reads its
  // settings. The wav line is taken. The colon in the mp3 type and the comma in the ogv type would
  // split a protocolInfo, so those two items keep their stored types.
  Start();
  struct Case {
    int mKey;
    const char* mName;
    int mType;
    const char* mExtension;
    // The type in the row, and the one that resource, request and stream must show. They differ
    // for .ogg, through the registered name, and for .wav, through the user's line. The others
    // check that a type is left alone.
    const char* mStored;
    const char* mPath;
    const char* mServed;
  } const kCases[] = {
      {14, "tone.ogg", 2, "ogg", "audio/x-ogg", "tmr/I/AL4/14.ogg", "audio/ogg"},
      {15, "tone.oga", 2, "oga", "audio/ogg", "tmr/I/AL4/15.oga", "audio/ogg"},
      {16, "tone.wav", 2, "wav", "audio/wav", "tmr/I/AL4/16.wav", "audio/x-wav"},
      {17, "clip.ogv", 3, "ogv", "video/ogg", "tmr/I/AL10/17.ogv", "video/ogg"},
      {1, "song.mp3", 2, "mp3", "audio/mpeg", "tmr/I/AL4/1.mp3", "audio/mpeg"},
  };
  for (const Case& c : kCases) {
    if (c.mKey == 1) continue;  // stored by Start
    Exec(TamarelHelper::FormatCString("INSERT INTO MediaItem(MediaKey, Name, Title, MediaType, RootKey, ParentKey, "
                                      "CPath, Shared, MetaData) VALUES (%d, %Q, %Q, %d, 1, 23, ',23,', 1, %Q);",
                                      c.mKey, c.mName, c.mName, c.mType,
                                      MetaData({{"fe", c.mExtension}, {"mt", c.mStored}}, {}).c_str())
             .c_str());
    // The name doubles as the title in these rows, and the content follows the pattern that Bytes
    // expects.
    std::ofstream(mMedia / c.mName, std::ios::binary) << "bytes of " << c.mName;
  }
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    // Cuts the extension off the path, as the listing is asked for by object ID:
    // "tmr/I/AL4/14.ogg" becomes "tmr/I/AL4/14".
    const std::string theID = std::string(c.mPath).substr(0, std::string(c.mPath).rfind('.'));
    const std::vector<Resource> theResources = Resources(theID.c_str());
    ASSERT_FALSE(theResources.empty());
    // The main resource is the first in the list.
    EXPECT_EQ(c.mServed, theResources[0][kCDSTag_MimeType]);
    Request theRequest(c.mPath);
    std::unique_ptr<yrStream> theStream = Get(theRequest);
    ASSERT_TRUE(theStream);
    EXPECT_EQ(Bytes(c.mName), ReadAll(theStream.get()));
    EXPECT_STREQ(c.mServed, theRequest.mInfo.mMimeType.c_str());
    EXPECT_STREQ(c.mServed, theStream->GetMimeType().c_str());
    ASSERT_NE(nullptr, theStream->GetInfo());
    // Replacing the type here as well would mislead the code that picks a way to seek, so the
    // translation stays out of the info.
    EXPECT_STREQ(c.mStored, theStream->GetInfo()->GetString("mt").c_str());
    // The server asks for the local path first, with the same request.
    Request theLocal(c.mPath);
    EXPECT_EQ(Path(c.mName), mRP->GetLocalFileFullPath(&theLocal.mInfo).c_str());
    // The path lookup fills in the type too, because the server may answer from the local file and
    // not ask for a stream.
    EXPECT_STREQ(c.mServed, theLocal.mInfo.mMimeType.c_str());
  }
}

TEST_F(RPTest, LocalFilePaths) {
  Start();
  struct Case {
    const char* mPath;
    const char* mQuery;
    const char* mFile;  // null: none
  } const kCases[] = {{"tmr/I/AL4/1.mp3", "", "song.mp3"},
                      {"tmr/I/AL10/12.IFO", "", "dvd.IFO"},
                      {"tmr/I/AL4/1.ifo", "", nullptr},
                      {"thj_tmr/I/AL4/1.jpg", "", nullptr},  // made on request: no file to point at
                      {"tmr/I/AL4/6.mp3", "", nullptr},
                      {"tmr/I/AL4/6.mp3", "lock=AAAAAAAAAAAAAAAAAAAAAA==", "locked.mp3"},
                      {"tmr/I/AL4/3.mp3", "", nullptr},
                      {"tmr/I/AL4/99.mp3", "", nullptr},
                      {"tmr/C/MM6/Gold.jpg", "", nullptr}};
  // The same rules apply as for a stream: locked without a key, still uploading and unknown items
  // give an empty path, although up.mp3 and locked.mp3 are on disk.
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.mPath) + "?" + c.mQuery);
    Request theRequest(c.mPath, c.mQuery);
    EXPECT_EQ(c.mFile != nullptr ? Path(c.mFile) : std::string(), mRP->GetLocalFileFullPath(&theRequest.mInfo).c_str());
    // The server may ask for the stream of the same request after its path.
    if (c.mFile != nullptr) {
      // Uses the same request object again, so the path lookup must leave the request in a state
      // that GetStream still understands, including the lock key in its query.
      EXPECT_TRUE(Get(theRequest));
    }
  }
}

// Makes a thumbnail for one item only, as a cover art provider would.
class OneItemThumbnailProvider : public yrThumbnailProvider {
public:
  explicit OneItemThumbnailProvider(const char* aKey) : yrThumbnailProvider("OneItem"), mKey(aKey) {}
  // Answers 3, so JPEG and PNG, for the one key and 0 for others. This is how the manager can tell
  // a track with art from one without.
  uint32_t GetPossibleThumbnailFor(const ThumbnailInfo* anInfo) override { return anInfo->mUniqueID.Equals(mKey.c_str()) ? 3 : 0; }
  bool BuildThumbnail(const ThumbnailInfo* anInfo, yrFile* aFile) override {
    // Checked again here, as a request may reach this step for an item that the first answer had
    // declined.
    if (!anInfo->mUniqueID.Equals(mKey.c_str())) return false;
    const std::string theText = "COVER " + mKey + "\n";
    return aFile->Write(theText.data(), theText.size()) == static_cast<int64_t>(theText.size());
  }
  // A copy of the text, compared with the item's unique ID, which in these tests is its media key
  // in decimal.
  std::string mKey;
};

TEST_F(RPTest, PlaylistRequestsAndAlbumArtThroughGetStream) {
  Start();
  {
    Request theRequest("tmr/C/MM6/Gold.m3u");
    std::unique_ptr<yrStream> theStream = Get(theRequest);
    ASSERT_TRUE(theStream);
    EXPECT_EQ("audio/x-mpegurl", theStream->GetMimeType());
    // The address in the lines is the helper's base with "pla_tmr/" behind it, the form that
    // GetStream takes back as a playlist entry.
    const std::string theText = ReadAll(theStream.get());
    EXPECT_EQ(0u, theText.find("#EXTM3U\r\n")) << theText;
    EXPECT_NE(std::string::npos, theText.find("http://192.0.2.1:8200/pla_tmr/")) << theText;
  }
  // A built-in container has no playlist, a container without a thumbnail prefix is no file, and
  // an artist has no art. The three fail for different reasons.
  for (const char* thePath : {"tmr/C/BI3.m3u", "tmr/C/MM6/Gold.jpg", "thj_tmr/C/MM7/Abba.jpg"}) {
    Request theRequest(thePath);
    EXPECT_FALSE(Get(theRequest)) << thePath;
  }
  // Only the default provider: the album's first track (by title) gets the default thumbnail.
  {
    Request theRequest("thj_tmr/C/MM6/Gold.jpg");
    std::unique_ptr<yrStream> theStream = Get(theRequest);
    ASSERT_TRUE(theStream);
    // The titles of the album's music begin "T evil", "T locked", "T song" and "T up", so item 13
    // comes first. The running number behind it is not compared.
    EXPECT_EQ(0u, ReadAll(theStream.get()).rfind("JPEG 13 ", 0));
    EXPECT_STREQ("image/jpeg", theRequest.mInfo.mMimeType.c_str());
  }
  // A track with its own art wins over the default thumbnail of the first one.
  mThumbnails->AddProvider(new OneItemThumbnailProvider("1"));
  {
    // Item 1 is not the first track, so the answer shows that the tracks are searched for art of
    // their own before the default provider is tried on item 13.
    Request theRequest("thp_tmr/C/MM6/Gold.png");
    std::unique_ptr<yrStream> theStream = Get(theRequest);
    ASSERT_TRUE(theStream);
    // The provider writes the same text for either kind, so the picture's source shows in the
    // body, and the kind asked for shows in the MIME type below.
    EXPECT_EQ("COVER 1\n", ReadAll(theStream.get()));
    EXPECT_STREQ("image/png", theRequest.mInfo.mMimeType.c_str());
  }
}

}  // namespace
