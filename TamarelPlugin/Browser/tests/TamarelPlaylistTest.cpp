// Playlists over a fixture database: the stored and dynamic parsers (entries, counts, what they leave
// out), the DIDL-V listing, and the plug-in's M3U and DIDL-V streams with the file cache.
#include <expat.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "CDSPluginRecords.h"
#include "DovraneParsers.h"
#include "ILibXML.h"
#include "TamarelBrowserView.h"
#include "TamarelConfig.h"
#include "TamarelDataBase.h"
#include "TamarelDataBaseCalls.h"
#include "TamarelDataBaseUpdater.h"
#include "TamarelHelper.h"
#include "TamarelItemInfo.h"
#include "TamarelPlaylistParser.h"
#include "TamarelRP.h"
#include "TamarelRPHelper.h"
#include "yrFile.h"
#include "yrFileCacheManager.h"
#include "yrLog.h"
#include "yrMediaInfo.h"
#include "yrMediaParserManager.h"
#include "yrPropertyList.h"
#include "yrStream.h"

namespace {

namespace fs = std::filesystem;

// Cut to 32 bits this key would become 705032704 (5000000000 - 4294967296), which no row uses, so
// a narrowing step anywhere between the database and a stream shows up as a missing or wrong
// entry.
constexpr int64_t kBigKey = 5000000000LL;  // above 32 bits
// The same number is the MediaKey of list.m3u and the PlaylistKey of its Playlist rows, and the
// tests spell it out in the object ID tmr/P/AL16/100. The three have to change together.
constexpr int64_t kPlaylistKey = 100;

// ILibXmlEscapeLength sizes the buffer, with one byte more for the terminator, and the count
// returned by ILibXmlEscape then trims the string. Without the trim a trailing NUL would end up
// inside the XML text.
std::string Escaped(const char* aText) {
  std::string theText(static_cast<size_t>(ILibXmlEscapeLength(aText)) + 1, '\0');
  theText.resize(static_cast<size_t>(ILibXmlEscape(&theText[0], aText)));
  return theText;
}

// The server side of the resource logic: the base URL of this server and a small DIDL-Lite item per
// object (the server's converter is not part of these tests).
class TestRPHelper : public TamarelRPHelper {
public:
  void DoBuildResourceList(CDSResourceList*, CDSRPResourceInfo*) override {}
  yrCString DoGetID() override { return yrCString("tmr"); }
  // The base ends in a slash because the playlist writer puts "pla_tmr/" straight after it. The
  // prefix in ServedKeys repeats both parts and has to follow a change here.
  yrCString DoGetURIStr(CDSRPResourceInfo*) override { return yrCString("http://192.168.1.20:9000/"); }
  // ID and title are escaped because one goes into an attribute and the other into element text.
  // An album such as "Rock & Roll" puts an ampersand in the ID, and the strict parser in ParseDIDL
  // would refuse it raw.
  yrCString DoGetDIDL(CDSRPRequestInfo*, CDSObject* anObject) override {
    const std::string theID = Escaped(CDSTag_GetString(anObject->mPropertyList, kCDSTag_ID));
    const std::string theTitle = Escaped(CDSTag_GetString(anObject->mPropertyList, kCDSTag_Title));
    return yrCString(("<item id=\"" + theID + "\"><dc:title>" + theTitle + "</dc:title></item>").c_str());
  }
};

// Gives the serialized form that the MetaData column holds. "fe" is the extension without its dot,
// which the parsers later hand back as an entry's mURI and the M3U lines end with.
std::string MetaData(const char* anExtension) {
  yrMediaInfo theInfo;
  theInfo.SetString("fe", anExtension);
  return theInfo.Serialize().c_str();
}

// One fixture item, spread by SetUp over MediaItem and MediaAttribute. Texts go in through %Q,
// which writes a null pointer as SQL NULL, so "no album" is stored as NULL and not as an empty
// name.
struct Row {
  int64_t mKey;
  const char* mName;
  const char* mTitle;
  // In these rows 2 is music, 3 is video and 4 is a playlist file.
  int mType;
  // Also decides where the file is written: 24 puts it in media/sub, 23 in media itself.
  int mParent;
  int mShared, mUploading, mLocked;
  const char* mAlbum;  // null: none
  const char* mCreator;
  const char* mGenre;
  const char* mPublished;  // null: none
};

// Music in folder 23 (and one in 24), two videos with dates, a playlist file.
const Row kRows[] = {
    {1, "b.mp3", "B", 2, 23, 1, 0, 0, "Gold", "Abba", "Pop", nullptr},
    {2, "a.mp3", "A", 2, 23, 1, 0, 0, "Gold", "Abba", "Pop", nullptr},
    {3, "c.mp3", "C", 2, 23, 1, 0, 0, nullptr, "Abba", nullptr, nullptr},
    {4, "locked.mp3", "D", 2, 23, 1, 0, 1, "Gold", "Abba", "Pop", nullptr},
    {5, "hidden.mp3", "E", 2, 23, 0, 0, 0, "Gold", "Abba", "Pop", nullptr},
    {6, "up.mp3", "F", 2, 23, 1, 1, 0, "Gold", "Abba", "Pop", nullptr},
    {7, "v.avi", "V", 3, 23, 1, 0, 0, nullptr, nullptr, nullptr, "2011-05-10"},
    {8, "x.mp3", "X", 2, 24, 1, 0, 0, "Rock & Roll", "Queen", "Rock", nullptr},
    {9, "w.avi", "W", 3, 23, 1, 0, 0, nullptr, nullptr, nullptr, "2012-01-01"},
    {kBigKey, "big.mp3", "G", 2, 23, 1, 0, 0, "Gold", "Abba", "Pop", nullptr},
    {kPlaylistKey, "list.m3u", "List", 4, 23, 1, 0, 0, nullptr, nullptr, nullptr, nullptr},
};
// The stored playlist: a locked and a hidden entry among visible ones.
const int64_t kPlaylistEntries[] = {8, 4, 1, 5, kBigKey};

// Builds the whole chain of config, database, resource logic, browser and file cache in a
// directory of its own, then fills the tables by SQL. No scan runs in SetUp, so the tests know
// each key beforehand.
class PlaylistTest : public ::testing::Test {
protected:
  void SetUp() override {
    yrLog_SetLevel(0);
    // The test's name is part of the path, so two different tests running side by side do not
    // share a database or a cache.
    mDir = fs::temp_directory_path() /
           ("tamarelpl-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears what an aborted earlier run of the same test may have left, as an old database would
    // already hold the keys inserted below.
    fs::remove_all(mDir);
    fs::create_directories(mDir / "media" / "sub");
    yrPropertyList_SetString(mEnvironment, "ReadWriteConfigPath", mDir.c_str());
    std::ofstream(mDir / kTamarelConfig_FileName) << "";
    mConfig = std::make_unique<TamarelConfig>(mEnvironment);
    mDataBase.reset(TamarelDataBaseCalls_New(mConfig.get(), nullptr, nullptr, false));
    ASSERT_TRUE(mDataBase->Open());
    // The resource logic and the browser need each other. The browser takes mRP when it is made,
    // so mRP comes first and learns of the browser, the database and the cache through Setup.
    mRP = std::make_unique<TamarelRP>(nullptr, mEnvironment, &mHelper);
    mBrowser.reset(TamarelBrowser::New(mDataBase.get(), mRP.get()));
    mCache.reset(yrFileCacheManager::New(1 << 20, mDir.c_str(), "cache", "test"));
    ASSERT_TRUE(mCache != nullptr);
    mRP->Setup(mDataBase.get(), mConfig.get(), mBrowser.get(), nullptr, mCache.get());
    mDataBase->SetHelpers(nullptr, mBrowser.get());

    // State 3 and a path with a closing slash describe the folder as the rows below expect it.
    // Their RootKey 1 points here, and file paths are put together from this path, the container
    // names and the item name.
    Exec(TamarelHelper::FormatCString("INSERT INTO SharedFolderMaintenance(RootKey, Path, State, ParentalLock) "
                                      "VALUES (1, %Q, 3, 0);",
                                      ((mDir / "media").string() + "/").c_str()));
    // CPath lists the container keys from the top down to the container itself, between commas:
    // ',23,' for media and ',23,24,' for media/sub. The commas keep 23 from matching inside a
    // longer number.
    Exec("INSERT INTO ContainerItem(ContainerKey, ParentKey, RootKey, Name, CPath, Shared) VALUES "
         "(23, NULL, 1, 'media', ',23,', 1), (24, 23, 1, 'sub', ',23,24,', 1);");
    for (const Row& r : kRows) {
      // A null mPublished reaches julianday as NULL and gives NULL, so undated items fall under no
      // year or month.
      Exec(TamarelHelper::FormatCString(
          "INSERT INTO MediaItem(MediaKey, Name, Title, MediaType, RootKey, ParentKey, CPath, Shared, MetaData, "
          "Uploading, ParentalLock, PublishedDate) VALUES (%lld, %Q, %Q, %d, 1, %d, ',23,', %d, %Q, %d, %d, "
          "julianday(%Q));",
          static_cast<long long>(r.mKey), r.mName, r.mTitle, r.mType, r.mParent, r.mShared,
          MetaData(yrPathName(r.mName).GetExtension().c_str()).c_str(), r.mUploading, r.mLocked, r.mPublished));
      // Album, creator and genre live in a table of their own. Each item gets a row there even
      // when the three are NULL, which is what puts c.mp3 under the "unknown" album.
      Exec(TamarelHelper::FormatCString("INSERT INTO MediaAttribute(MediaKey, RootKey, MediaType, Album, Creator, "
                                        "Genre) VALUES (%lld, 1, %d, %Q, %Q, %Q);",
                                        static_cast<long long>(r.mKey), r.mType, r.mAlbum, r.mCreator, r.mGenre));
      // The files hold dummy bytes, but they must exist: the dynamic playlist test checks that the
      // path of an item info leads to a real file.
      std::ofstream(mDir / "media" / (r.mParent == 24 ? "sub" : "") / r.mName) << "data";
    }
    // MediaIndex is the position in the array. The keys are deliberately not in rising order (8
    // before 1), so a listing sorted by key or by title instead of by MediaIndex would differ from
    // the expected one.
    for (size_t i = 0; i < sizeof(kPlaylistEntries) / sizeof(kPlaylistEntries[0]); ++i)
      Exec(TamarelHelper::FormatCString("INSERT INTO Playlist(PlaylistKey, RootKey, MediaKey, MediaIndex) VALUES "
                                        "(%lld, 1, %lld, %d);",
                                        static_cast<long long>(kPlaylistKey),
                                        static_cast<long long>(kPlaylistEntries[i]), static_cast<int>(i)));
  }
  void TearDown() override {
    // The browser and the resource logic were built on the database pointer, so they go first. The
    // database then drops its helper pointers and is destroyed before the cache and the config it
    // was made with.
    mBrowser.reset();
    mRP.reset();
    if (mDataBase != nullptr) mDataBase->SetHelpers(nullptr, nullptr);
    mDataBase.reset();
    mCache.reset();
    mConfig.reset();
    yrPropertyList_Delete(mEnvironment);
    yrLog_SetLevel(3);
    fs::remove_all(mDir);
  }
  // The finished SQL passes through "%s", so a percent sign in it is not read as a format again.
  // The ASSERT leaves Exec alone: a failing statement marks the test as failed, but the caller
  // carries on.
  void Exec(const yrCString& aSQL) { ASSERT_TRUE(yrSQLiteQuery::Execute(mDataBase->GetDB(), nullptr, "%s", aSQL.c_str())); }

  // An ID that does not parse is reported with its text, and the locator is returned regardless,
  // so the calling test goes on with whatever was filled in.
  TamarelBrowsedObjectLocator Parse(const std::string& anObjectID) {
    TamarelBrowsedObjectLocator theLocator;
    EXPECT_TRUE(TamarelHelper::ParseObjectID(mDataBase->GetDataBase(), anObjectID.c_str(), &theLocator, 2)) << anObjectID;
    return theLocator;
  }
  // The name shown for items without an album comes from the database and may hold characters that
  // an object ID reserves, hence the escaping before it is joined to one.
  std::string Unknown() { return TamarelHelper::EscapeID(mDataBase->GetUnknownEntryName().c_str()).c_str(); }

  // Keys of every entry by index, checking each entry's fields and the end.
  static std::vector<int64_t> Entries(PlaylistParser* aParser) {
    std::vector<int64_t> theKeys;
    PlaylistParserEntry theEntry;
    // The limit of 20, above the longest expected list, ends the test with a wrong list instead of
    // a hang should a parser never report its end.
    for (uint32_t i = 0; i < 20 && aParser->FetchEntryAtIndex(i, &theEntry); ++i) {
      EXPECT_EQ(i, theEntry.mRelativeEntryIndex);
      // These parsers work by index and have no byte position for the following entry, which they
      // state with the largest 64-bit value.
      EXPECT_EQ(kyruint64_max, theEntry.mNextEntryStreamPos);
      EXPECT_FALSE(theEntry.mTitle.IsEmpty());
      // mStreamPos carries the media key of the entry here, not an offset in a stream.
      theKeys.push_back(static_cast<int64_t>(theEntry.mStreamPos));
    }
    // Walking with FetchNextEntry gives the same.
    std::vector<int64_t> theWalk;
    // FetchNextEntry goes on from the entry fetched last, so the walk first has to place the
    // parser on entry 0. With an empty playlist that fetch fails and both lists stay empty.
    if (aParser->FetchEntryAtIndex(0, &theEntry)) {
      theWalk.push_back(static_cast<int64_t>(theEntry.mStreamPos));
      while (theWalk.size() < 20 && aParser->FetchNextEntry(&theEntry))
        theWalk.push_back(static_cast<int64_t>(theEntry.mStreamPos));
    }
    EXPECT_EQ(theKeys, theWalk);
    return theKeys;
  }

  std::unique_ptr<yrStream> Request(const std::string& anObjectID, const std::string& anExtension, bool afPlaylist,
                                    bool afMyFolder = false, CDSRPRequestInfo* aRequest = nullptr) {
    // The locator comes from the bare ID, while the request URI also carries the extension, and
    // the extension decides between M3U, DIDL-V and no stream at all.
    TamarelBrowsedObjectLocator theLocator = Parse(anObjectID);
    CDSRPRequestInfo theOwnRequest;
    // A caller passes its own request to read the MIME type and DLNA text that the call writes
    // into it. Otherwise a local one serves, and it is gone once this function returns.
    CDSRPRequestInfo* theRequest = aRequest != nullptr ? aRequest : &theOwnRequest;
    theRequest->mRequestURI = (anObjectID + anExtension).c_str();
    return std::unique_ptr<yrStream>(afPlaylist ? mRP->GetPlaylistStream(&theLocator, theRequest)
                                                : mRP->GetDynamicContentPlaylistStream(&theLocator, theRequest, afMyFolder));
  }

  static std::string ReadAll(yrStream* aStream) {
    std::string theText;
    uint8_t theBuffer[100];
    // At most 1000 reads of 100 bytes, so 100000 bytes in total. The small buffer makes longer
    // documents cross several reads, and the bound ends a stream that never reports its end.
    for (int i = 0; i < 1000; ++i) {
      // The size goes in as the room in the buffer and comes back as the number of bytes given, so
      // it has to be set anew before each read.
      uint32_t theSize = sizeof(theBuffer);
      if (aStream->PullGet(theBuffer, &theSize, false) != kyrStreamingStatus_NoError) break;
      theText.append(reinterpret_cast<char*>(theBuffer), theSize);
    }
    return theText;
  }

  // The item keys of the lines of a served M3U playlist (all of them MP3 files).
  static std::vector<int64_t> ServedKeys(yrStream* aStream) {
    const std::string theText = ReadAll(aStream);
    EXPECT_EQ(0u, theText.find("#EXTM3U\r\n"));
    const std::string thePrefix = "http://192.168.1.20:9000/pla_tmr/";
    std::vector<int64_t> theKeys;
    // 9 is the length of the "#EXTM3U" line with its CR LF, checked just above.
    for (size_t theStart = 9; theStart < theText.size();) {
      const size_t theEnd = theText.find("\r\n", theStart);
      // Without the break, npos + 2 would wrap to 1 and the loop would start over near the
      // beginning of the text.
      if (theEnd == std::string::npos) {
        ADD_FAILURE() << "unterminated line";
        break;
      }
      const std::string theLine = theText.substr(theStart, theEnd - theStart);
      EXPECT_EQ(0u, theLine.find(thePrefix)) << theLine;
      // The key stands between the prefix and the next slash: a line that goes on with "2/" and a
      // file name after the prefix gives 2. Reading it as 64 bits keeps kBigKey whole.
      theKeys.push_back(std::stoll(theLine.substr(thePrefix.size(), theLine.find('/', thePrefix.size()) - thePrefix.size())));
      EXPECT_EQ(".mp3", theLine.substr(theLine.size() - 4));
      theStart = theEnd + 2;
    }
    return theKeys;
  }

  fs::path mDir;
  // Made with the fixture object, not in SetUp, so TearDown has a list to delete however far SetUp
  // got.
  yrPropertyList* mEnvironment = yrPropertyList_New();
  // mRP keeps a pointer to this helper, which lives as long as the fixture and so outlasts it.
  TestRPHelper mHelper;
  std::unique_ptr<TamarelConfig> mConfig;
  std::unique_ptr<TamarelDataBaseCalls> mDataBase;
  std::unique_ptr<TamarelRP> mRP;
  std::unique_ptr<TamarelBrowser> mBrowser;
  std::unique_ptr<yrFileCacheManager> mCache;
};

TEST_F(PlaylistTest, StoredPlaylistListsVisibleEntriesInOrder) {
  TamarelPlaylistItemParser theParser(mDataBase.get(), kPlaylistKey);
  EXPECT_EQ("audio/x-mpegurl", theParser.GetMimeType());
  // The locked (4) and hidden (5) entries are left out, and the count agrees.
  EXPECT_EQ((std::vector<int64_t>{8, 1, kBigKey}), Entries(&theParser));
  // With a playlist key the count ignores the kind of container: container 0, media type 0,
  // attribute -1 and an empty name are the values for "not used".
  EXPECT_EQ(3u, TamarelDynamicContentPlaylistParser::GetTrackCount(mDataBase.get(), kPlaylistKey, 0, 0, -1, ""));
  PlaylistParserEntry theEntry;
  ASSERT_TRUE(theParser.FetchEntryAtIndex(2, &theEntry));
  // An entry's mURI is just the extension. The full address is put together later by the code that
  // writes the M3U.
  EXPECT_EQ("mp3", theEntry.mURI);
  EXPECT_EQ("G", theEntry.mTitle);
  // Three entries are visible, so index 3 is the first one past the end although the table holds
  // five rows.
  EXPECT_FALSE(theParser.FetchEntryAtIndex(3, &theEntry));
  EXPECT_FALSE(TamarelPlaylistItemParser(mDataBase.get(), 999).FetchEntryAtIndex(0, &theEntry));

  // Reading the whole playlist is not how these parsers work.
  const unsigned theAsserts = yrAssert_GetCount();
  EXPECT_FALSE(theParser.ParseAll(nullptr, nullptr));
  EXPECT_FALSE(theParser.SeekBytes(0));
  EXPECT_FALSE(theParser.FetchEntryAtPos(0, &theEntry));
  // Each of the three refused calls raises one assertion besides returning false, so the counter
  // moves by exactly 3.
  EXPECT_EQ(theAsserts + 3, yrAssert_GetCount());
}

TEST_F(PlaylistTest, DynamicPlaylistsByContainerKind) {
  struct Case {
    std::string mObjectID;
    // True for the folder views, where the items are picked by container key; false where they are
    // picked by attribute and name.
    bool mfMyFolder;
    std::vector<int64_t> mKeys;
  };
  // Results come by title. Album "Gold" has rows 1, 2, 4, 5, 6 and kBigKey; 4 is locked, 5 not
  // shared and 6 uploading, which leaves titles A (2), B (1) and G (kBigKey). Month 2012-02 is
  // empty because w.avi is dated 2012-01-01.
  const Case kCases[] = {
      {"tmr/C/MY5/23", true, {2, 1, 3, kBigKey}},  // audio of the folder, by title; not the video
      {"tmr/C/MY11/23", true, {7, 9}},             // the folder's videos
      {"tmr/C/MM6/Gold", false, {2, 1, kBigKey}},  // an album: locked, hidden, uploading left out
      {"tmr/C/MM6/" + Unknown(), false, {3}},      // the "unknown" album: no album at all
      {"tmr/C/MM7/Abba", false, {2, 1, 3, kBigKey}},
      {"tmr/C/MM8/Rock", false, {8}},
      {"tmr/C/MM6/Rock & Roll", false, {8}},
      {"tmr/C/MM6/Nothing", false, {}},
      {"tmr/C/YD18/2011", false, {7}},  // dates: a year, a month
      {"tmr/C/YD18/2011-05", false, {7}},
      {"tmr/C/YD18/2012-02", false, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mObjectID);
    const TamarelBrowsedObjectLocator theLocator = Parse(c.mObjectID);
    // Container 0 tells the parser and the count to go by media type, attribute and name instead
    // of by folder.
    const int64_t theContainer = c.mfMyFolder ? theLocator.mBrowsed.mID : 0;
    TamarelDynamicContentPlaylistParser theParser(mDataBase.get(), &theLocator, theContainer);
    EXPECT_EQ(c.mKeys, Entries(&theParser));
    EXPECT_EQ(c.mKeys.size(), TamarelDynamicContentPlaylistParser::GetTrackCount(
                                  mDataBase.get(), 0, theContainer, theLocator.mBrowsed.mMediaType,
                                  theLocator.mBrowsed.mMediaAttribute, theLocator.mBrowsed.mName.c_str()));
    // The item info of the last entry, with its file.
    TamarelItemInfo* theInfo = nullptr;
    // The index equal to the size is the first one past the end. The call must leave the pointer
    // null there, since the caller owns whatever it receives.
    EXPECT_FALSE(theParser.FetchInfoAtIndex(static_cast<uint32_t>(c.mKeys.size()), &theInfo));
    EXPECT_EQ(nullptr, theInfo);
    // For an empty list size() - 1 would wrap to a huge index, so the last-entry checks are
    // skipped.
    if (c.mKeys.empty()) continue;
    ASSERT_TRUE(theParser.FetchInfoAtIndex(static_cast<uint32_t>(c.mKeys.size() - 1), &theInfo));
    std::unique_ptr<TamarelItemInfo> theOwned(theInfo);
    EXPECT_EQ(c.mKeys.back(), theInfo->GetKey());
    EXPECT_TRUE(fs::exists(theInfo->GetPath(nullptr).c_str()));
  }
  // An attribute that is none names nothing.
  EXPECT_EQ(0u, TamarelDynamicContentPlaylistParser::GetTrackCount(mDataBase.get(), 0, 0, 2, 9, "Gold"));
  // -1 is also what the stored playlist's count passes, but there a playlist key does the
  // selecting. With key and container both 0 nothing selects, and the result must be 0 and not the
  // whole library.
  EXPECT_EQ(0u, TamarelDynamicContentPlaylistParser::GetTrackCount(mDataBase.get(), 0, 0, 2, -1, "Gold"));
}

// The DIDL-V document as an XML parser reads it: the root, the container's id and the items' ids.
struct DIDL {
  std::vector<std::string> mElements;
  std::string mContainerID;
  std::vector<std::string> mItemIDs;
  // Stays false unless the DIDL-Lite element declares the expected default namespace.
  bool mfRootNamespaces = false;
};

DIDL ParseDIDL(const std::string& aText, bool* afWellFormed) {
  DIDL theDIDL;
  // A parser made without namespace processing reports xmlns as an ordinary attribute and names as
  // they are written, such as "dc:title". The handler below counts on both.
  XML_Parser theParser = XML_ParserCreate("UTF-8");
  XML_SetUserData(theParser, &theDIDL);
  // The lambda captures nothing, as it has to convert to a C function pointer. The result
  // structure travels through the user data instead.
  XML_SetStartElementHandler(theParser, [](void* aData, const XML_Char* aName, const XML_Char** anAttributes) {
    DIDL* d = static_cast<DIDL*>(aData);
    d->mElements.push_back(aName);
    // Expat passes attributes as name, value, name, value and a closing null, hence the step of 2.
    // The values arrive with their entities decoded, so they compare with plain object IDs.
    for (int i = 0; anAttributes[i] != nullptr; i += 2) {
      const std::string theName = anAttributes[i];
      if (theName == "id" && std::string(aName) == "container") d->mContainerID = anAttributes[i + 1];
      if (theName == "id" && std::string(aName) == "item") d->mItemIDs.push_back(anAttributes[i + 1]);
      if (theName == "xmlns" && std::string(aName) == "DIDL-Lite")
        d->mfRootNamespaces = std::string(anAttributes[i + 1]) == "urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/";
    }
  });
  *afWellFormed = XML_Parse(theParser, aText.data(), static_cast<int>(aText.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(theParser);
  return theDIDL;
}

TEST_F(PlaylistTest, FillWithEntriesWritesADIDLLiteContainer) {
  const std::string theID = "tmr/C/MM6/Rock & Roll";
  const TamarelBrowsedObjectLocator theLocator = Parse(theID);
  TamarelDynamicContentPlaylistParser theParser(mDataBase.get(), &theLocator, 0);
  const std::string thePath = (mDir / "doc.xml").string();
  CDSRPRequestInfo theRequest;
  {
    // The inner block destroys the file object before the document is read back, so nothing is
    // left in a buffer.
    yrFile theFile;
    ASSERT_TRUE(theFile.Open(thePath.c_str(), yrFile::kOpenWrite));
    // The locator names an album while kPlaylistKey picks the entries. That is why the stored
    // playlist's items come out with IDs under "tmr/I/MM6/Rock & Roll/", and it shows that the two
    // arguments are independent.
    ASSERT_TRUE(theParser.FillWithEntries(&theFile, &theLocator, &theRequest, mBrowser.get(), &mHelper, kPlaylistKey, 0));
  }
  std::ifstream theIn(thePath, std::ios::binary);
  // The extra parentheses round the first argument keep this from being read as the declaration of
  // a function.
  const std::string theText((std::istreambuf_iterator<char>(theIn)), std::istreambuf_iterator<char>());
  bool theWellFormed = false;
  const DIDL theDIDL = ParseDIDL(theText, &theWellFormed);
  ASSERT_TRUE(theWellFormed) << theText;
  EXPECT_EQ(0u, theText.find("<DIDL-Lite xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "));
  EXPECT_TRUE(theDIDL.mfRootNamespaces);
  EXPECT_EQ("DIDL-Lite", theDIDL.mElements.front());
  EXPECT_EQ(theID, theDIDL.mContainerID);
  // The stored playlist's visible entries, as items of that container.
  EXPECT_EQ((std::vector<std::string>{"tmr/I/MM6/Rock & Roll/8", "tmr/I/MM6/Rock & Roll/1",
                                      "tmr/I/MM6/Rock & Roll/5000000000"}),
            theDIDL.mItemIDs);
  // 28 is 2 + 12 + 2 + 12 for the two line ends and the two closing tags. The size test comes
  // first because size() - 28 would wrap on a shorter text.
  EXPECT_TRUE(theText.size() > 28 && theText.compare(theText.size() - 28, 28, "\r\n</container>\r\n</DIDL-Lite>") == 0);

  // A file that takes no writes: false.
  yrFile theClosed;
  EXPECT_FALSE(theParser.FillWithEntries(&theClosed, &theLocator, &theRequest, mBrowser.get(), &mHelper, 0, 0));
}

TEST_F(PlaylistTest, M3UStreamsNameItemsWithWholeKeys) {
  struct Case {
    std::string mObjectID;
    bool mfPlaylist;
    std::vector<int64_t> mKeys;
  };
  const Case kCases[] = {{"tmr/C/MM6/Gold", false, {2, 1, kBigKey}}, {"tmr/P/AL16/100", true, {8, 1, kBigKey}}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mObjectID);
    // Both kinds go through the same checks; mfPlaylist selects the stored-playlist call or the
    // dynamic one.
    std::unique_ptr<yrStream> theStream = Request(c.mObjectID, ".m3u", c.mfPlaylist);
    ASSERT_TRUE(theStream);
    EXPECT_EQ("audio/x-mpegurl", theStream->GetMimeType());
    EXPECT_EQ(c.mKeys, ServedKeys(theStream.get()));
  }

  // The line that comes back as a request names the same item.
  std::unique_ptr<yrStream> theStream = Request("tmr/C/MM6/Gold", ".m3u", false);
  const std::string theText = ReadAll(theStream.get());
  const size_t theLast = theText.rfind("pla_tmr/");
  CDSRPRequestInfo theRequest;
  // Takes the last line from "pla_tmr/" on, without the server's base and without the closing CR
  // LF (the 2). It is the entry of kBigKey, because title G sorts after A and B.
  theRequest.mRequestURI = theText.substr(theLast, theText.size() - 2 - theLast).c_str();
  std::unique_ptr<yrStream> theEntry(mRP->GetStream(&theRequest));
  ASSERT_TRUE(theEntry);
  EXPECT_EQ((mDir / "media" / "big.mp3").string(), theRequest.mFilePath.c_str());
}

// A folder scanned by the real updater beside the fixture's rows: the entries of its playlist file that
// name indexed files are linked, then listed and served like any stored playlist.
TEST_F(PlaylistTest, ScannedPlaylistFileIsListedAndServed) {
  // The folder lies beside media, not in it, so the scan gets a shared root of its own and leaves
  // the fixture's rows alone.
  const fs::path theFolder = mDir / "scanned";
  fs::create_directories(theFolder / "lists");
  // Names the fixture's rows do not use.
  for (const char* theName : {"sa.mp3", "sc.mp3"})
    fs::copy_file(std::string(TAMAREL_MEDIA_FIXTURES) + "/song.mp3", theFolder / theName);
  // The entries are relative to the playlist's own folder, so "../" leads from lists back to
  // scanned. sb.mp3 does not exist and the web address is no indexed file, so sa.mp3 and sc.mp3
  // are what remains, in that order.
  std::ofstream(theFolder / "lists" / "mix.m3u") << "#EXTM3U\n#EXTINF:1,First\n../sa.mp3\n../sb.mp3\nhttp://h/x.mp3\n"
                                                    "../sc.mp3\n";
  yrMediaParserManager theParsers(nullptr);
  theParsers.AddStandardParsers(0);
  theParsers.Add(new MP3Parser(nullptr));
  const TamarelUpdaterSettings theSettings;
  TamarelDataBaseUpdater theUpdater(mDataBase->GetDataBase(), &theParsers, nullptr, mConfig.get(), nullptr,
                                    &theSettings);
  // The updater is attached just for the scan. It is a local object, so it is detached again
  // below, before the test ends and destroys it.
  mDataBase->SetHelpers(&theUpdater, mBrowser.get());
  ASSERT_TRUE(mDataBase->GetDataBase()->AddSharedFolder((theFolder.string() + "/").c_str()));
  theUpdater.RunBurst();
  mDataBase->SetHelpers(nullptr, mBrowser.get());

  // The scan assigns the keys, so they are looked up by name. That works because the names differ
  // from those of the fixture's rows.
  auto KeyOf = [this](const char* aName) {
    yruint64 theKey = 0;
    EXPECT_TRUE(mDataBase->GetDB()->GetUInt64At(&theKey, 0, "SELECT MediaKey FROM MediaItem WHERE Name = '%s';", aName));
    return static_cast<int64_t>(theKey);
  };
  const int64_t thePlaylist = KeyOf("mix.m3u");
  const std::vector<int64_t> theExpected = {KeyOf("sa.mp3"), KeyOf("sc.mp3")};
  TamarelPlaylistItemParser theParser(mDataBase.get(), thePlaylist);
  EXPECT_EQ(theExpected, Entries(&theParser));
  EXPECT_EQ(2u, TamarelDynamicContentPlaylistParser::GetTrackCount(mDataBase.get(), thePlaylist, 0, 0, -1, ""));
  std::unique_ptr<yrStream> theStream = Request("tmr/P/AL16/" + std::to_string(thePlaylist), ".m3u", true);
  ASSERT_TRUE(theStream);
  EXPECT_EQ(theExpected, ServedKeys(theStream.get()));
}

TEST_F(PlaylistTest, DIDLVDocumentsComeFromTheCacheUntilTheContentChanges) {
  // Passed in so that the MIME type and the DLNA text written by the call can be read afterwards.
  CDSRPRequestInfo theRequest;
  std::unique_ptr<yrStream> theFirst = Request("tmr/C/MM6/Gold", ".didlv", false, false, &theRequest);
  ASSERT_TRUE(theFirst);
  EXPECT_EQ("text/xml", theRequest.mMimeType);
  EXPECT_EQ("DLNA.ORG_PN=DIDL_V", theRequest.mDLNAInfo);
  const std::string theText = ReadAll(theFirst.get());
  bool theWellFormed = false;
  EXPECT_EQ(3u, ParseDIDL(theText, &theWellFormed).mItemIDs.size());
  EXPECT_TRUE(theWellFormed);
  // The cache name holds no "/" whatever the request path.
  const fs::path theCached = theFirst->GetFilePath().c_str();
  EXPECT_EQ(mCache->GetDirectory().c_str(), theCached.parent_path().string());
  EXPECT_TRUE(yrFileCacheManager::IsValidName(theCached.filename().c_str()));

  // Served again from the same file: a changed row does not show until the content's update ID moves.
  Exec("UPDATE MediaItem SET Shared = 0 WHERE MediaKey = 1;");
  std::unique_ptr<yrStream> theSecond = Request("tmr/C/MM6/Gold", ".didlv", false);
  ASSERT_TRUE(theSecond);
  EXPECT_EQ(theFirst->GetFilePath(), theSecond->GetFilePath());
  EXPECT_EQ(theText, ReadAll(theSecond.get()));

  // The cached file belongs to one update ID, so a new ID leads to a new file. Item 1 is no longer
  // shared by now, which leaves items 2 and kBigKey.
  ASSERT_TRUE(mDataBase->GetDataBase()->IncSystemUpdateID());
  std::unique_ptr<yrStream> theThird = Request("tmr/C/MM6/Gold", ".didlv", false);
  ASSERT_TRUE(theThird);
  EXPECT_NE(theFirst->GetFilePath(), theThird->GetFilePath());
  EXPECT_EQ(2u, ParseDIDL(ReadAll(theThird.get()), &theWellFormed).mItemIDs.size());

  // Stored playlists and folders too; a long request path still makes a valid name.
  EXPECT_TRUE(Request("tmr/P/AL16/100", ".didlv", true));
  EXPECT_TRUE(Request("tmr/C/MY5/23", ".didlv", false, true));
  // No album has this name, yet an empty document is still a stream. The 300 letters would be too
  // long for a file name on common file systems if the path were used as it stands.
  EXPECT_TRUE(Request("tmr/C/MM6/" + std::string(300, 'Z'), ".didlv", false));
}

TEST_F(PlaylistTest, OtherRequestsGiveNoStream) {
  // ".m3u8" and ".didl" show that the extension is compared whole: one is longer than a served
  // extension and the other shorter.
  for (const char* theExtension : {".mp3", ".jpg", "", ".m3u8", ".didl"}) {
    EXPECT_FALSE(Request("tmr/C/MM6/Gold", theExtension, false)) << theExtension;
    EXPECT_FALSE(Request("tmr/P/AL16/100", theExtension, true)) << theExtension;
  }
  // Not a playlist, not a playlist container.
  EXPECT_FALSE(Request("tmr/C/MM6/Gold", ".m3u", true));
  EXPECT_FALSE(Request("tmr/I/AL4/1", ".m3u", true));
  EXPECT_FALSE(Request("tmr/C/BI3", ".m3u", false));
  // The playlist exists, but this call goes through the dynamic-content path, which does not take
  // stored playlists.
  EXPECT_FALSE(Request("tmr/P/AL16/100", ".m3u", false));
  // Without the cache there is no DIDL-V document.
  mRP->Setup(mDataBase.get(), mConfig.get(), mBrowser.get(), nullptr, nullptr);
  // The M3U case needs no such check here; a DIDL-V document is written to a cache file first, and
  // with a null cache there is nowhere to put it.
  EXPECT_FALSE(Request("tmr/C/MM6/Gold", ".didlv", false));
}

}  // namespace
