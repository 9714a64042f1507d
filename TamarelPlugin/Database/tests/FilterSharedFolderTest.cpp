// The iTunes library filter: a scan of the library's music folder shows only the library's tracks; a
// library that cannot be trusted leaves the folder whole; locations and folders compare as exact paths.
#include <stdlib.h>

#include "FilterSharedFolder.h"
#include "TamarelUpdaterFixture.h"

namespace {

using Names = std::vector<std::string>;

// "/a b/" as a file URI path: blanks and percent signs escaped as iTunes does.
std::string FileURI(const std::string& aPath) {
  std::string theURI = "file://localhost";
  for (char c : aPath) {
    if (c == ' ')
      theURI += "%20";
    else if (c == '%')
      theURI += "%25";
    else
      theURI += c;
  }
  return theURI;
}

// The location goes into the XML as it is, so the caller must have escaped it already. Each entry
// opens with its number as a key, which the "cut short" case searches for to find where the second
// track begins.
std::string Track(int anID, const std::string& aLocation) {
  return "<key>" + std::to_string(anID) + "</key>\n<dict>\n<key>Track ID</key><integer>" + std::to_string(anID) +
         "</integer>\n<key>Name</key><string>Rock &amp; Roll</string>\n<key>Location</key><string>" + aLocation +
         "</string>\n<key>Artist</key><string>Band</string>\n</dict>\n";
}

std::string Library(const std::string& aMusicFolder, const std::string& aTracks) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n<dict>\n<key>Major Version</key><integer>1</integer>\n"
         "<key>Application Version</key><string>12.1</string>\n<!-- a comment -->\n"
         "<key>Music Folder</key><string>" +
         aMusicFolder + "</string>\n<key>Tracks</key>\n<dict>\n" + aTracks +
         "</dict>\n<key>Playlists</key>\n<array>\n<dict><key>Name</key><string>Library</string></dict>\n</array>\n"
         "</dict>\n</plist>\n";
}

// Points HOME at the test's own folder for the length of a test, because the scans are never told
// the library's path: it is found below HOME.
class iTunesFilterTest : public UpdaterFixture {
protected:
  void SetUp() override {
    UpdaterFixture::SetUp();
    const char* theHome = getenv("HOME");
    // An unset HOME and an empty one are kept apart, so that TearDown can bring back either state.
    // The value is copied, since the pointer from getenv need not survive the setenv below.
    mfHadHome = theHome != nullptr;
    if (mfHadHome) mHome = theHome;
    setenv("HOME", mDir.c_str(), 1);
    mLibrary = mDir / "Music/iTunes/iTunes Music Library.xml";
    fs::create_directories(mLibrary.parent_path());
    Put("song.mp3", "a.mp3");
    Put("song.mp3", "b c%.mp3");
    Put("song.mp3", "other.mp3");
    Put("song.mp3", "sub/d.mp3");
  }
  // The environment belongs to the whole process, so a HOME left pointing here would reach the
  // tests that run afterwards.
  void TearDown() override {
    if (mfHadHome)
      setenv("HOME", mHome.c_str(), 1);
    else
      unsetenv("HOME");
    UpdaterFixture::TearDown();
  }
  // Lists every file that SetUp puts in the folder except other.mp3, whose absence from a scan
  // shows that the filter was at work.
  std::string GoodTracks() {
    return Track(1, FileURI(SharedPath() + "a.mp3")) + Track(2, FileURI(SharedPath() + "b c%.mp3")) +
           Track(3, FileURI(SharedPath() + "sub/d.mp3"));
  }
  // The temporary stream is closed at the end of the statement, so the text is on disk before a
  // scan reads it.
  void WriteLibrary(const std::string& aText) { std::ofstream(mLibrary, std::ios::binary) << aText; }
  // Can be called repeatedly in one test: the first call shares the folder, later ones rebuild the
  // database, so that each answer comes from a new scan under the current setting and library. The
  // checks are EXPECT because ASSERT cannot be used in a function that returns a value.
  Names ScanWith(bool afiTunes) {
    TamarelUpdaterSettings theSettings;
    theSettings.mfiTunesEnabled = afiTunes;
    MakeUpdater(theSettings);
    if (!mfShared) {
      EXPECT_TRUE(mDB->AddSharedFolder(SharedPath().c_str()));
      mfShared = true;
    } else {
      EXPECT_TRUE(mDB->RebuildDatabase(false, ""));
    }
    Scan();
    return ItemNames();
  }

  fs::path mLibrary;
  std::string mHome;
  bool mfHadHome = false;
  bool mfShared = false;
};

TEST_F(iTunesFilterTest, OnlyTheLibrarysTracksAreIndexed) {
  WriteLibrary(Library(FileURI(SharedPath()), GoodTracks()));
  const Names kAll{"a.mp3", "b c%.mp3", "d.mp3", "other.mp3"};
  EXPECT_EQ((Names{"a.mp3", "b c%.mp3", "d.mp3"}), ScanWith(true));
  EXPECT_EQ(kAll, ScanWith(false));
  EXPECT_EQ((Names{"a.mp3", "b c%.mp3", "d.mp3"}), ScanWith(true));

  // A rescan of a subfolder leaves out what the scan of the whole folder leaves out.
  Put("song.mp3", "sub/stray.mp3");
  Touch(mMedia / "sub", 10);
  ASSERT_TRUE(mDB->UpdatePath((mMedia / "sub").c_str()));
  Scan();
  EXPECT_EQ((Names{"a.mp3", "b c%.mp3", "d.mp3"}), ItemNames());

  // Another folder than the library's is scanned whole.
  WriteLibrary(Library(FileURI(mDir.string() + "/elsewhere/"), GoodTracks()));
  // The tracks still lie in the shared folder; only the Music Folder entry differs. That alone
  // turns the filter off, so other.mp3 and stray.mp3 both appear.
  EXPECT_EQ((Names{"a.mp3", "b c%.mp3", "d.mp3", "other.mp3", "stray.mp3"}), ScanWith(true));
}

// A library that cannot be trusted hides nothing; a sound one whose track list is empty lists no file.
TEST_F(iTunesFilterTest, BrokenLibrariesLeaveTheFolderWhole) {
  const Names kAll{"a.mp3", "b c%.mp3", "d.mp3", "other.mp3"};
  const std::string theGood = Library(FileURI(SharedPath()), GoodTracks());
  struct Case {
    const char* mWhat;
    // Empty means that no library file is written at all.
    std::string mLibrary;
    // Damage inside one track costs only that track: in the case with unpaired keys and values,
    // track 1 has a Location without a value and names no file, while track 2's stray integer is
    // skipped and its a.mp3 still counts.
    Names mIndexed;
  } const kCases[] = {
      {"missing", "", kAll},
      {"cut short", theGood.substr(0, theGood.find("<key>2</key>")), kAll},
      {"not XML", "\x01\xFF garbage <plist", kAll},
      {"junk after the end", theGood + "<plist/>", kAll},
      {"entity declaration",
       "<!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]>" +
           theGood.substr(theGood.find("<plist")),
       kAll},
      {"no music folder", Library("", GoodTracks()), kAll},
      {"music folder is the root", Library("file://localhost/", GoodTracks()), kAll},
      {"no track list",
       "<plist><dict><key>Music Folder</key><string>" + FileURI(SharedPath()) + "</string></dict></plist>", kAll},
      {"value without key, key without value",
       "<plist><dict><string>x</string><key>Music Folder</key><string>" + FileURI(SharedPath()) +
           "</string><key>Tracks</key><dict><key>1</key><dict><key>Location</key></dict><key>2</key><dict>"
           "<integer>5</integer><key>Location</key><string>" +
           FileURI(SharedPath() + "a.mp3") + "</string></dict></dict></dict></plist>",
       {"a.mp3"}},
      {"empty track list", Library(FileURI(SharedPath()), ""), {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mWhat);
    // Without this the "missing" case, or any later one with an empty text, would find a library
    // left from before.
    fs::remove(mLibrary);
    if (!c.mLibrary.empty()) WriteLibrary(c.mLibrary);
    EXPECT_EQ(c.mIndexed, ScanWith(true));
  }
  // Too big to hold in memory: not read at all.
  WriteLibrary(theGood);
  // Growing the file appends zero bytes up to one byte past the limit.
  fs::resize_file(mLibrary, iTunesMediaInfoFilter::kMaxLibrarySize + 1);
  EXPECT_EQ(kAll, ScanWith(true));
}

TEST(iTunesLocation, DecodedAndComparedAsExactPaths) {
  struct Case {
    const char* mValue;
    const char* mPath;
  } const kCases[] = {
      {"file://localhost/home/u/My%20Music/", "/home/u/My Music/"},
      {"file://localhost/home/u/%C3%A9t%C3%A9.mp3", "/home/u/\xC3\xA9t\xC3\xA9.mp3"},
      {"file://localhost/C:/Users/u/a.mp3", "C:/Users/u/a.mp3"},
      {"file:///home/u/a.mp3", "/home/u/a.mp3"},
      {"/plain/a%2Fb.mp3", "/plain/a/b.mp3"},
      {"file://localhost/a%zzb%2", "/a%zzb%2"},
      {"file://localhost/a%00b.mp3", ""},
      {"", ""},
  };
  // Malformed escapes stay as they are ("%zz", a final "%2"), the slash before a drive letter is
  // dropped, and "%00" empties the whole result, as a zero byte would end a C path early.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mValue);
    EXPECT_EQ(c.mPath, iTunesMediaInfoFilter::CreateDecodedString(c.mValue).str());
  }

  const fs::path theDir = FreshTestFolder("itunesfolders");
  fs::create_directories(theDir);
  const std::string theLibrary = (theDir / "lib.xml").string();
  // The folder is written without a final slash, yet must match with and without one.
  std::ofstream(theLibrary) << Library("file://localhost/m/My%20Music", Track(1, "file://localhost/m/My%20Music/A.mp3"));
  iTunesMediaInfoFilter theFilter(theLibrary.c_str());
  EXPECT_EQ(1u, theFilter.GetRootFolders().GetCount());
  struct Folder {
    const char* mPath;
    bool mfManaged;
  } const kFolders[] = {
      {"/m/My Music", true},  {"/m/My Music/", true},   {"/m/My Music/sub/", true}, {"/m/My Music/../My Music/", true},
      {"/m/My Musical/", false}, {"/m/my music/", false}, {"/m/", false},           {"m/My Music/", false},
      {"", false},
  };
  // "/m/My Musical/" begins with the same characters as the managed folder, so a bare prefix
  // comparison would wrongly accept it; the ".." path matches only once it is resolved.
  for (const Folder& f : kFolders) EXPECT_EQ(f.mfManaged, theFilter.IsManagedFolder(f.mPath)) << f.mPath;
  ASSERT_TRUE(theFilter.ParseMediaItems());
  EXPECT_FALSE(theFilter.IsFileExcluded("A.mp3"));
  EXPECT_TRUE(theFilter.IsFileExcluded("a.mp3"));
  EXPECT_TRUE(theFilter.IsFileExcluded("A.mp3 "));
  EXPECT_FALSE(theFilter.IsFolderExcluded(yrPathName("/m/other/")));

  // Every cut of a library loads nothing, however far it got.
  const std::string theText = Library("file://localhost/m/", Track(1, "file://localhost/m/A.mp3"));
  const std::string theCut = (theDir / "cut.xml").string();
  // The bound keeps the last two characters before the closing plist tag out of every cut, so even
  // the longest one ends inside the outer dict's closing tag. The first cut is an empty file.
  for (size_t i = 0; i + 1 < theText.rfind("</plist>"); i += 3) {
    std::ofstream(theCut, std::ios::binary | std::ios::trunc) << theText.substr(0, i);
    iTunesMediaInfoFilter theCutFilter(theCut.c_str());
    // Holds even for cuts that already contain the complete Music Folder entry.
    EXPECT_EQ(0u, theCutFilter.GetRootFolders().GetCount()) << i;
    EXPECT_FALSE(theCutFilter.ParseMediaItems()) << i;
  }
  fs::remove_all(theDir);
}

}  // namespace
