// The content plug-in end to end: the server core loads CDS_Tamarel from its plug-in directory,
// installs it over a fixture database made before the start, and browses it through the query thread.
#include <gtest/gtest.h>

#include <elf.h>
#include <link.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CDSCallbacks.h"
#include "fixtures/CDSTestParts.h"
#include "ContentDirectoryServer.h"
#include "MediaServerConfig.h"
#include "fixtures/FakeServiceBus.h"
#include "ServerTestFiles.h"
#include "TamarelConfig.h"
#include "TamarelDataBase.h"
#include "yrEnvironment.h"
#include "yrLog.h"
#include "yrPropertyList.h"

namespace {

// One folder with two tracks, the second without artist, genre or album so that it shows up as
// unknown. TrackNumber holds the disc in the upper 16 bits: 131077 is 2 * 65536 + 5, disc 2 track
// 5. The 65535 of the other track is read as no track number, 0.
const char* const kFixture[] = {
    "INSERT INTO ContainerItem(ContainerKey, ParentKey, RootKey, Name, CPath, Shared) VALUES (23, NULL, 1, 'm', ',23,', 1);",
    "INSERT INTO MediaItem(MediaKey, Name, Title, MediaType, RootKey, ParentKey, CPath, Shared, TrackNumber) VALUES "
    "(1, 'b.mp3', 'Beta', 2, 1, 23, ',23,', 1, 131077), (2, 'a.mp3', 'Alpha', 2, 1, 23, ',23,', 1, 65535);",
    "INSERT INTO MediaAttribute(MediaKey, RootKey, MediaType, Creator, Genre, Album) VALUES "
    "(1, 1, 2, 'Abba', 'Pop', 'Gold'), (2, 1, 2, NULL, NULL, NULL);",
};

// A copy of the fields the tests compare, so they stay valid after the browse response is deleted.
struct Object {
  std::string mID, mParent, mTitle, mClass;
  uint32_t mFlags = 0, mChildCount = 0, mTrack = 0, mDisc = 0;
};

// The result of one Browse. It starts as error 0 with no objects, so a test that expects entries
// should check the count before it indexes.
struct Answer {
  int mError = 0;
  uint32_t mTotal = 0;
  std::vector<Object> mObjects;
  // Keeps the order of the answer, so comparing the result also checks sorting and paging.
  std::vector<std::string> IDs() const {
    std::vector<std::string> theIDs;
    for (const Object& theObject : mObjects) theIDs.push_back(theObject.mID);
    return theIDs;
  }
};

// The server core gets its hook set and UPnP device from here, so a test runs the real core with
// recording versions of both.
struct TestParts : ContentDirectoryParts {
  DMSHookSet* NewHookSet() override { return new RecordingHookSet(); }
  DMSUPnPDevice* NewUPnPDevice(ContentDirectoryServer*, DMSHookSet*) override { return new RecordingUPnPDevice(); }
};

// The symbols of a shared object's tables (static and dynamic) whose names hold aText.
struct SymbolUse {
  // Filled from both tables, so a symbol may be listed twice, told apart by the table in front of
  // its name.
  std::vector<std::string> mDefined;  // "table: name" of each definition
  size_t mDynamicUndefined = 0;       // names the object asks the process for when it is loaded
};

// Reads the ELF section headers straight from the file, without loading the library. Returns false
// if the file is cut short, is not ELF with this process's word size, or has no symbol table, so
// that a bad path cannot pass for "no such symbol". Results are added to aUse, which the caller
// must hand in empty.
bool ReadSymbols(const std::string& aPath, const char* aText, SymbolUse* aUse) {
  std::ifstream theFile(aPath, std::ios::binary);
  const std::vector<char> theBytes((std::istreambuf_iterator<char>(theFile)), std::istreambuf_iterator<char>());
  // Gives a pointer into the file only if the whole range lies inside it. The size is compared
  // with what remains after the offset, because offset + size could wrap: with 100 bytes, offset
  // 90 and size 20 fail since only 10 remain.
  const auto theAt = [&theBytes](uint64_t anOffset, uint64_t aSize) -> const char* {
    return anOffset <= theBytes.size() && aSize <= theBytes.size() - anOffset ? theBytes.data() + anOffset : nullptr;
  };
  ElfW(Ehdr) theHeader;
  const char* theHeaderBytes = theAt(0, sizeof(theHeader));
  if (theHeaderBytes == nullptr) return false;
  // Headers and symbols are copied out, since the bytes at a file offset need not be aligned for
  // the structures.
  memcpy(&theHeader, theHeaderBytes, sizeof(theHeader));
  // The entry size must match too, because the whole section table is copied below as one array of
  // this type.
  if (memcmp(theHeader.e_ident, ELFMAG, SELFMAG) != 0 || theHeader.e_shentsize != sizeof(ElfW(Shdr))) return false;
  std::vector<ElfW(Shdr)> theSections(theHeader.e_shnum);
  const char* theTable = theAt(theHeader.e_shoff, uint64_t(theHeader.e_shnum) * sizeof(ElfW(Shdr)));
  if (theTable == nullptr) return false;
  memcpy(theSections.data(), theTable, theSections.size() * sizeof(ElfW(Shdr)));
  bool thefFound = false;
  for (const ElfW(Shdr)& theSection : theSections) {
    // sh_link is the index of the section with the symbols' names, so it has to be a valid index
    // before it is used.
    if ((theSection.sh_type != SHT_SYMTAB && theSection.sh_type != SHT_DYNSYM) || theSection.sh_link >= theSections.size())
      continue;
    thefFound = true;
    const ElfW(Shdr)& theNames = theSections[theSection.sh_link];
    const char* theSymbols = theAt(theSection.sh_offset, theSection.sh_size);
    const char* theText = theAt(theNames.sh_offset, theNames.sh_size);
    if (theSymbols == nullptr || theText == nullptr) return false;
    // The division drops an incomplete entry at the end, so each read stays inside the range
    // checked above.
    for (uint64_t i = 0; i < theSection.sh_size / sizeof(ElfW(Sym)); ++i) {
      ElfW(Sym) theSymbol;
      memcpy(&theSymbol, theSymbols + i * sizeof(ElfW(Sym)), sizeof(theSymbol));
      // A name offset beyond the string table is skipped. The strnlen below stops at the table's
      // end, in case the last name has no terminator.
      if (theSymbol.st_name >= theNames.sh_size) continue;
      const std::string theName(theText + theSymbol.st_name, strnlen(theText + theSymbol.st_name,
                                                                     theNames.sh_size - theSymbol.st_name));
      if (theName.find(aText) == std::string::npos) continue;
      // A symbol without a section is one the object uses but does not define. Such entries count
      // only in the dynamic table, the one the loader works from.
      if (theSymbol.st_shndx != SHN_UNDEF)
        aUse->mDefined.push_back((theSection.sh_type == SHT_DYNSYM ? "dynamic: " : "static: ") + theName);
      else if (theSection.sh_type == SHT_DYNSYM)
        ++aUse->mDynamicUndefined;
    }
  }
  return thefFound;
}

// The search criteria parser comes from the server library when the plug-in is loaded: the plug-in's
// object defines none of it, not even hidden, and asks for it by name.
TEST(TamarelPluginLibraryTest, BindsToTheServersSearchParser) {
  SymbolUse theUse;
  // Mangled C++ names carry the length in front of the identifier, and UPnPSearchCriteriaParser
  // has 24 characters. Searching for both together finds the class's members and tables whatever
  // else their mangled names contain.
  ASSERT_TRUE(ReadSymbols(std::string(TAMAREL_PLUGIN_DIR) + "/CDS_Tamarel.so", "24UPnPSearchCriteriaParser", &theUse));
  EXPECT_EQ(std::vector<std::string>(), theUse.mDefined);
  // At least one reference must be found; otherwise the empty list above could simply mean that
  // the plug-in has no use for the parser.
  EXPECT_LT(0u, theUse.mDynamicUndefined);
}

// Runs the real server core on temporary configuration directories. MakeFixture writes the
// plug-in's ini file and fills the database, Start loads the plug-in from its directory, and
// Browse sends a request and copies the answer. The server's log is collected through Sink so that
// Logged can search it.
class TamarelPluginTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Set before Start builds the server and taken back in TearDown only after the server is gone.
    ContentDirectoryParts_Set(&mParts);
    yrLog_SetSink(&TamarelPluginTest::Sink, this);
    yrPropertyList_SetString(mEnvironment, "ReadOnlyConfigPath", mFiles.ReadOnly().c_str());
    yrPropertyList_SetString(mEnvironment, "ReadWriteConfigPath", mFiles.ReadWrite().c_str());
    // The failed set-up test relies on this value: it is part of the name of the file cache's
    // directory.
    yrPropertyList_SetString(mEnvironment, "MediaServerUDN", "uuid:tamarel-test");
    yrPropertyList_SetUInt32(mEnvironment, "Upload", 0);
  }
  void TearDown() override {
    // The server goes first, since it may still log and use the parts and the environment until it
    // is destroyed.
    mCDS.reset();
    yrLog_SetSink(nullptr, nullptr);
    ContentDirectoryParts_Set(nullptr);
    yrPropertyList_Delete(mEnvironment);
  }
  // Static, because the log takes a plain function; the test object comes back through aUser. The
  // lock is needed as the server's threads log while the test reads. Texts are appended just as
  // they come, so Logged can only look for a piece of text.
  static void Sink(int, int, const char*, int, const char* aText, void* aUser) {
    auto* theTest = static_cast<TamarelPluginTest*>(aUser);
    std::lock_guard<std::mutex> theLock(theTest->mLogLock);
    theTest->mLog += aText;
  }
  bool Logged(const std::string& aText) {
    std::lock_guard<std::mutex> theLock(mLogLock);
    return mLog.find(aText) != std::string::npos;
  }

  void MakeFixture(const std::string& anIni = "") {
    // The ini file comes first because the configuration on the next line reads it. It stays in
    // place and is the one the plug-in finds in Start.
    mFiles.WriteReadWrite(kTamarelConfig_FileName, anIni);
    TamarelConfig theConfig(mEnvironment);
    // Configuration and database are locals, so the database is closed again before the server
    // opens it. The resource path is relative, which ties the tests to their working directory.
    TamarelDataBase theDB(&theConfig, nullptr, nullptr, false, "./Resources");
    ASSERT_TRUE(theDB.Open());
    // The statement is passed as an argument to "%s", so a percent sign in its text would not be
    // taken as a format.
    for (const char* theSQL : kFixture) ASSERT_TRUE(yrSQLiteQuery::Execute(&theDB, nullptr, "%s", theSQL));
  }
  // Returns the result of Setup and calls Execute only if that is 0. It uses EXPECT because
  // gtest's ASSERT macros work only in functions that return void.
  int Start() {
    mFiles.WriteReadOnly(kMediaServerConfig_ServerIniName, std::string("[Plugins]\nPath=") + TAMAREL_PLUGIN_DIR + "\n");
    EXPECT_TRUE(mConfig.Load());
    // The new server is built before reset deletes an old one, so a test that starts more than
    // once must drop mCDS itself first.
    mCDS.reset(new ContentDirectoryServer(nullptr, &mSBus, &mConfig, mEnvironment));
    const int theResult = mCDS->Setup();
    if (theResult == 0) mCDS->Execute();
    return theResult;
  }
  // afMetadata asks for the object itself instead of its children. The default count of 0 sets no
  // limit, so plain calls return the complete list.
  Answer Browse(const char* anObjectID, bool afMetadata, const char* aSort = "", uint32_t aStart = 0,
                uint32_t aCount = 0) {
    Answer theAnswer;
    CDSLocalBrowseQueryResponse* theResponse =
        CDS_Browse(mCDS.get(), nullptr, anObjectID, afMetadata ? 1 : 0, "*", aStart, aCount, aSort);
    if (theResponse == nullptr) return theAnswer;
    theAnswer.mError = theResponse->mErrorCode;
    theAnswer.mTotal = theResponse->mTotalMatches;
    // The array may be null, for example with an error, and then the answer holds only the code
    // and the total.
    for (uint32_t i = 0; theResponse->mResponseArray != nullptr && i < yrArray_GetCount(theResponse->mResponseArray); ++i) {
      const CDSObject* o = static_cast<const CDSObject*>(yrArray_Get(theResponse->mResponseArray, i));
      // Filled by position, so the order must match the members of Object.
      theAnswer.mObjects.push_back({CDSTag_GetString(o->mPropertyList, kCDSTag_ID),
                                    CDSTag_GetString(o->mPropertyList, kCDSTag_ParentID),
                                    CDSTag_GetString(o->mPropertyList, kCDSTag_Title),
                                    CDSTag_GetString(o->mPropertyList, kCDSTag_MediaClass), o->mFlags, o->mChildCount,
                                    CDSTag_GetUInt32(o->mPropertyList, kCDSTag_TrackNumber),
                                    CDSTag_GetUInt32(o->mPropertyList, kCDSTag_DiscNumber)});
    }
    // Only now may the response go: the texts were copied into strings above.
    CDSLocalBrowseQueryResponse_Delete(theResponse);
    return theAnswer;
  }

  ServerTestFiles mFiles;
  MediaServerConfig mConfig;
  yrPropertyList* mEnvironment = yrPropertyList_New();
  FakeServiceBus mSBus;
  TestParts mParts;
  // Guards mLog, which Sink fills and Logged reads.
  std::mutex mLogLock;
  std::string mLog;
  // Declared last and so destroyed first, before the configuration, the bus and the parts it was
  // built with.
  std::unique_ptr<ContentDirectoryServer> mCDS;
};

TEST_F(TamarelPluginTest, InstalledAndBrowsedThroughTheQueryThread) {
  // The database must exist before Start, because the plug-in opens it during set-up.
  MakeFixture();
  ASSERT_EQ(0, Start());
  ASSERT_NE(nullptr, CDS_GetBrowser(mCDS.get(), "tmr", nullptr));
  ASSERT_NE(nullptr, CDS_GetResourceProvider(mCDS.get(), "tmr", nullptr));

  // The enabled top containers in title order.
  const Answer theRoot = Browse("0", false);
  EXPECT_EQ((std::vector<std::string>{"tmr/C/BI2", "tmr/C/BI3", "tmr/C/BI12", "tmr/C/BI15", "tmr/C/BI9"}), theRoot.IDs());
  for (const Object& theObject : theRoot.mObjects) EXPECT_EQ("0", theObject.mParent) << theObject.mID;

  const Answer theMusic = Browse("tmr/C/BI3", false);
  std::vector<std::string> theIDs = theMusic.IDs();
  // Only the set of views matters here, so both sides are sorted. The order is by text, which puts
  // BI20 before BI4.
  std::sort(theIDs.begin(), theIDs.end());
  EXPECT_EQ((std::vector<std::string>{"tmr/C/BI20", "tmr/C/BI21", "tmr/C/BI22", "tmr/C/BI4", "tmr/C/BI5", "tmr/C/BI6",
                                      "tmr/C/BI7", "tmr/C/BI8"}),
            theIDs);
  for (const Object& theObject : theMusic.mObjects) {
    EXPECT_EQ("tmr/C/BI3", theObject.mParent) << theObject.mID;
    // Masked, so that other flags on the container do not matter.
    EXPECT_EQ(kCDSObjectFlag_Restricted, theObject.mFlags & kCDSObjectFlag_Restricted);
  }

  // Metadata of each fixed container names its table parent.
  struct Meta {
    const char* mID;
    const char* mParent;
    const char* mClass;
  };
  for (const Meta& theCase : {Meta{"tmr/C/BI4", "tmr/C/BI3", "container"}, Meta{"tmr/C/BI3", "0", "container"},
                              Meta{"tmr/C/BI19", "tmr/C/BI12", "container.album.photoAlbum"},
                              Meta{"tmr/C/BI14", "tmr/C/BI12", "container.storageFolder"}}) {
    // Metadata of one container is a list with a single entry, which is why the count is asserted
    // before the entry is used.
    const Answer theAnswer = Browse(theCase.mID, true);
    ASSERT_EQ(1u, theAnswer.mObjects.size()) << theCase.mID;
    EXPECT_EQ(theCase.mID, theAnswer.mObjects[0].mID);
    EXPECT_EQ(theCase.mParent, theAnswer.mObjects[0].mParent);
    EXPECT_EQ(theCase.mClass, theAnswer.mObjects[0].mClass);
  }

  // Items of All Music: IDs, class and the track/disc split.
  const Answer theAll = Browse("tmr/C/BI4", false);
  ASSERT_EQ(2u, theAll.mObjects.size());
  // Title order puts Alpha before Beta, so the item with key 2 comes first. The ID joins the view,
  // 4, and the media key, 2.
  EXPECT_EQ("tmr/I/AL4/2", theAll.mObjects[0].mID);
  EXPECT_EQ("tmr/C/BI4", theAll.mObjects[0].mParent);
  EXPECT_EQ("item.audioItem.musicTrack", theAll.mObjects[0].mClass);
  EXPECT_EQ(0u, theAll.mObjects[0].mTrack);
  // Beta's stored 131077 is split into track 5 and disc 2, while Alpha's 65535 above gave 0.
  EXPECT_EQ(5u, theAll.mObjects[1].mTrack);
  EXPECT_EQ(2u, theAll.mObjects[1].mDisc);

  // An artist's items carry their attribute-value identifiers.
  const Answer theArtist = Browse("tmr/C/MM7/Abba", false);
  // The item's ID repeats the view and the artist from the container's ID and ends with the media
  // key. Alpha has no artist and is not listed.
  EXPECT_EQ((std::vector<std::string>{"tmr/I/MM7/Abba/1"}), theArtist.IDs());

  // 701 is UPnP's "no such object". A container with key 23 exists in the fixture, but BI numbers
  // name fixed views and not database keys. On the next line the digits are followed by a letter,
  // and the ID is refused instead of being read as 5.
  EXPECT_EQ(701, Browse("tmr/C/BI23", false).mError);
  EXPECT_EQ(701, Browse("tmr/I/AL4/5x", true).mError);
}

// "By Artist/Index": the letter ranges, a range's values, a value's items, with their parents, paging
// and child counts; range names that are no entry answer 701, values with quotes match nothing.
TEST_F(TamarelPluginTest, LetterIndexThroughTheServer) {
  MakeFixture();
  ASSERT_EQ(0, Start());
  const Answer theRanges = Browse("tmr/C/BI21", false);
  EXPECT_EQ((std::vector<std::string>{"tmr/C/MI21/A-U"}), theRanges.IDs());  // "Abba" and no artist ("U")
  ASSERT_EQ(1u, theRanges.mObjects.size());
  EXPECT_EQ("tmr/C/BI21", theRanges.mObjects[0].mParent);
  EXPECT_EQ("A-U", theRanges.mObjects[0].mTitle);
  EXPECT_EQ("container.person.musicArtist", theRanges.mObjects[0].mClass);
  // A range counts the values in it, here Abba and Unknown; the index below counts its ranges, and
  // a value counts its items.
  EXPECT_EQ(2u, theRanges.mObjects[0].mChildCount);

  const Answer theIndex = Browse("tmr/C/BI21", true);
  ASSERT_EQ(1u, theIndex.mObjects.size());
  EXPECT_EQ(1u, theIndex.mObjects[0].mChildCount);
  EXPECT_EQ("tmr/C/BI3", theIndex.mObjects[0].mParent);

  const Answer theValues = Browse("tmr/C/MI21/A-U", false);
  EXPECT_EQ((std::vector<std::string>{"tmr/C/MI21/A-U/Abba", "tmr/C/MI21/A-U/Unknown"}), theValues.IDs());
  EXPECT_EQ(2u, theValues.mTotal);
  for (const Object& theObject : theValues.mObjects) {
    EXPECT_EQ("tmr/C/MI21/A-U", theObject.mParent);
    EXPECT_EQ(1u, theObject.mChildCount) << theObject.mID;
  }
  // Starts at the second entry and asks for one. The total still gives all the values in the
  // range, not the size of the page.
  const Answer thePage = Browse("tmr/C/MI21/A-U", false, "", 1, 1);
  EXPECT_EQ((std::vector<std::string>{"tmr/C/MI21/A-U/Unknown"}), thePage.IDs());
  EXPECT_EQ(2u, thePage.mTotal);

  const Answer theItems = Browse("tmr/C/MI21/A-U/Abba", false);
  EXPECT_EQ((std::vector<std::string>{"tmr/I/MI21/A-U/Abba/1"}), theItems.IDs());
  ASSERT_EQ(1u, theItems.mObjects.size());
  EXPECT_EQ("tmr/C/MI21/A-U/Abba", theItems.mObjects[0].mParent);
  EXPECT_EQ("Beta", theItems.mObjects[0].mTitle);
  // The track without an artist is reached through the name Unknown, although its database column
  // is NULL.
  EXPECT_EQ((std::vector<std::string>{"tmr/I/MI21/A-U/Unknown/2"}), Browse("tmr/C/MI21/A-U/Unknown", false).IDs());
  const Answer theRange = Browse("tmr/C/MI21/A-U", true);
  ASSERT_EQ(1u, theRange.mObjects.size());
  EXPECT_EQ("tmr/C/BI21", theRange.mObjects[0].mParent);

  // The ranges come from the data, so a plausible one such as A-Z is refused when only A-U exists.
  // The quote and the wildcards must be compared as plain text, or they would match a range.
  for (const char* theID : {"tmr/C/MI21/A' OR '1'='1", "tmr/C/MI21/A-Z", "tmr/C/MI21/%", "tmr/C/MI21/*"})
    EXPECT_EQ(701, Browse(theID, false).mError) << theID;
  // The range is valid here, so an unknown value is an empty container and not an error. As
  // patterns, "%" and "[A]*" would have found Abba.
  for (const char* theID : {"tmr/C/MI21/A-U/x'y", "tmr/C/MI21/A-U/%", "tmr/C/MI21/A-U/[A]*"}) {
    const Answer theAnswer = Browse(theID, false);
    EXPECT_EQ(0, theAnswer.mError) << theID;
    EXPECT_TRUE(theAnswer.mObjects.empty()) << theID;
  }
  // Sink collected the log of the whole test, so this covers the quoted names above as well.
  EXPECT_FALSE(Logged("Error '"));  // no SQL error on the way
}

TEST_F(TamarelPluginTest, MusicOffRemovesItsViews) {
  MakeFixture("[Content]\nMusic=0\n");
  ASSERT_EQ(0, Start());
  const Answer theRoot = Browse("0", false);
  // Only the music container, BI3, is missing; the others keep their order.
  EXPECT_EQ((std::vector<std::string>{"tmr/C/BI2", "tmr/C/BI12", "tmr/C/BI15", "tmr/C/BI9"}), theRoot.IDs());
}

// The source protocol info the plug-in announces: every parser profile less the excluded ones, or only
// pictures for a printer server.
TEST_F(TamarelPluginTest, ProtocolInfoFollowsExcludedProfilesAndPrinterMode) {
  // Excluded names match in either letter case: aac_iso_320 removes AAC_ISO_320. Excluding two
  // profiles leaves other audio entries in the list, whereas printer mode leaves none.
  struct Case {
    const char* mIni;
    bool mfMP3, mfAAC, mfJPEG, mfAudio;
  } const kCases[] = {
      {"", true, true, true, true},
      {"[Content]\nExcludeDLNAProfile=MP3, aac_iso_320\n", false, false, true, true},
      {"[Special]\nPrinterServerMode=1\n", false, false, true, false},
  };
  // The database is made once and kept; only the ini file changes from case to case, and it must
  // be written before each Start.
  MakeFixture();
  for (const Case& theCase : kCases) {
    SCOPED_TRACE(theCase.mIni);
    mFiles.WriteReadWrite(kTamarelConfig_FileName, theCase.mIni);
    ASSERT_EQ(0, Start());
    EXPECT_EQ(theCase.mfMP3, mCDS->SourceProtocolInfoListHasPN("MP3"));
    EXPECT_EQ(theCase.mfAAC, mCDS->SourceProtocolInfoListHasPN("AAC_ISO_320"));
    EXPECT_EQ(theCase.mfJPEG, mCDS->SourceProtocolInfoListHasPN("JPEG_SM"));
    EXPECT_EQ(theCase.mfAudio, mCDS->GetSourceProtocolInfo().Find("audio/") != yrCString::npos)
        << mCDS->GetSourceProtocolInfo().c_str();
    // The server has to be gone before the next round, since Start would otherwise build the new
    // one while the old one still holds the database.
    mCDS.reset();
  }
}

// Files served without a DLNA profile (FLAC, Matroska, a High-profile MP4, playlists) and subtitle
// files are announced too, so that a control point finds every resource's protocolInfo in the list.
TEST_F(TamarelPluginTest, SourceProtocolInfoCoversWhatIsServed) {
  MakeFixture();
  ASSERT_EQ(0, Start());
  const yrCString theSource = mCDS->GetSourceProtocolInfo();
  // An entry without a profile: "<mime>:" followed by the DLNA operations, no DLNA.ORG_PN.
  constexpr const char* kServed[] = {
      "http-get:*:audio/x-flac:DLNA.ORG_OP=",       "http-get:*:video/x-matroska:DLNA.ORG_OP=",
      "http-get:*:video/mp4:DLNA.ORG_OP=",          "http-get:*:audio/x-mpegurl:DLNA.ORG_OP=",
      "http-get:*:text/srt:DLNA.ORG_PN=SUBRIP;",    "http-get:*:smi/caption:DLNA.ORG_PN=SAMI;",
      "http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_TN;",
      "http-get:*:video/mp4:DLNA.ORG_PN=AVC_MP4_MP_SD_AAC_MULT5;",
  };
  // Looks for parts of the list. Where DLNA.ORG_OP follows the MIME type directly, the entry has
  // no profile; the semicolon after a profile ends its name, so a longer name with the same
  // beginning does not count.
  for (const char* theEntry : kServed) EXPECT_NE(yrCString::npos, theSource.Find(theEntry)) << theEntry;
}

TEST_F(TamarelPluginTest, FailedSetupDropsTheLibrary) {
  // An ordinary file that stands where a directory is needed: first as the temporary directory
  // itself, later as the parent of the database path.
  const std::string theBlocker = (mFiles.ReadWrite() / "not-a-dir").string();
  std::ofstream(theBlocker) << "x";
  struct Case {
    int mCode;
    // Null when only the error code in the install message is checked.
    const char* mLogLine;
  };
  // The file cache's directory is taken by a file.
  const std::filesystem::path theTemp = mFiles.ReadWrite() / "tmp";
  std::filesystem::create_directories(theTemp / "Yarro/Server");
  std::ofstream(theTemp / "Yarro/Server/MS_uuid:tamarel-test") << "x";
  // The codes tell the stages apart: 21765 when the temporary directory cannot be created, 21761
  // when the file cache's own directory is blocked, and 21763 when the database path lies below a
  // file.
  for (const Case& theCase : {Case{21765, "Unable to create temp directory"}, Case{21761, nullptr}, Case{21763, nullptr}}) {
    SCOPED_TRACE(theCase.mCode);
    // Without this, a message from an earlier case could satisfy the checks. The earlier server is
    // already gone, so nothing of it is logging.
    mLog.clear();
    if (theCase.mCode == 21765) {
      yrEnvironment_Set("TMPDIR", theBlocker.c_str());
    } else if (theCase.mCode == 21761) {
      // This directory is usable itself; the failure comes one step later, at the entry below it
      // that a file occupies.
      yrEnvironment_Set("TMPDIR", theTemp.c_str());
    } else {
      yrEnvironment_Unset("TMPDIR");
      mFiles.WriteReadWrite(kTamarelConfig_FileName, "[Tamarel]\nDataBasePath=" + theBlocker + "/db\n");
    }
    // The result is not checked: a plug-in that fails to install shows up in the log and in the
    // missing browser, whatever the server itself returns.
    Start();
    EXPECT_TRUE(Logged("Cannot install plugin '" + std::string(TAMAREL_PLUGIN_DIR) + "/CDS_Tamarel.so' (error = " +
                       std::to_string(theCase.mCode) + ")"));
    if (theCase.mLogLine != nullptr) {
      EXPECT_TRUE(Logged(theCase.mLogLine));
    }
    // The server object exists even now, so it can be asked, and no browser may be left registered
    // for the plug-in's prefix.
    EXPECT_EQ(nullptr, CDS_GetBrowser(mCDS.get(), "tmr", nullptr));
    mCDS.reset();
  }
  yrEnvironment_Unset("TMPDIR");
}

}  // namespace
