// The rebuild of the Playlist table after a scan: which entries of a playlist file are linked with
// indexed items (and at which index), and which are skipped.
#include "TamarelUpdaterFixture.h"

namespace {

using Names = std::vector<std::string>;

class UpdaterPlaylistTest : public UpdaterFixture {
protected:
  // "name:index" of the linked entries of a playlist file, in their order, with the root key checked.
  Names Linked(const char* aPlaylistName) {
    const int64_t thePlaylist = Items()[aPlaylistName].mKey;
    Names theRows;
    auto theCursor = yrSQLiteQuery::ExecuteCursor(
        mDB.get(), nullptr,
        "SELECT MediaItem.Name, Playlist.MediaIndex, Playlist.RootKey = (SELECT RootKey FROM MediaItem WHERE "
        "MediaKey = %lld) FROM Playlist, MediaItem WHERE (Playlist.PlaylistKey = %lld) AND (MediaItem.MediaKey = "
        "Playlist.MediaKey) ORDER BY Playlist.MediaIndex;",
        static_cast<long long>(thePlaylist), static_cast<long long>(thePlaylist));
    while (theCursor && theCursor->Next()) {
      EXPECT_STREQ("1", theCursor->GetField(2));
      theRows.push_back(std::string(theCursor->GetField(0)) + ":" + theCursor->GetField(1));
    }
    return theRows;
  }
};

TEST_F(UpdaterPlaylistTest, EntriesAreLinkedWithSharedMediaItems) {
  Put("song.mp3", "a.mp3");
  Put("song.mp3", "c.mp3");
  Put("song.mp3", "it's.mp3");
  Put("song.mp3", "sub/d.mp3");
  Put("exif.jpg", "pic.jpg");
  Put("clip.srt", "a.srt");
  Write("notes.txt", "not media");
  Write("other.m3u", "a.mp3\n");
  std::ofstream(mDir / "outside.mp3") << std::ifstream(Fixture("song.mp3"), std::ios::binary).rdbuf();
  const std::string theShared = mMedia.string();
  Write("lists/mix.m3u", "#EXTM3U\r\n"
                         "#EXTINF:10,First\r\n../a.mp3\r\n"
                         "../b.mp3\r\n"                      // missing: takes no index
                         "../c.mp3\r\n"
                         "http://host/a.mp3\r\n"             // not a local file
                         "file://otherhost" + theShared + "/a.mp3\r\n"
                         "../../outside.mp3\r\n"             // exists, outside the shared folder
                         "/etc/hostname\r\n"
                         "../sub\r\n"                        // a folder
                         "../notes.txt\r\n"                  // not indexed
                         "../a.srt\r\n"                      // a subtitle
                         "mix.m3u\r\n../other.m3u\r\n"       // playlists, itself included
                         "../it's.mp3\r\n"
                         "../lists/../sub/./d.mp3\r\n"
                         "file://" + theShared + "/pic%2Ejpg\r\n"
                         "file://" + theShared + "/a.mp3%00.txt\r\n");  // an escaped NUL
  ShareAndScan();
  EXPECT_EQ((Names{"a.mp3:0", "c.mp3:1", "it's.mp3:2", "d.mp3:3", "pic.jpg:4"}), Linked("mix.m3u"));
  EXPECT_EQ((Names{"a.mp3:0"}), Linked("other.m3u"));

  // The table is rebuilt after the next content change: a removed item leaves, the others close up.
  fs::remove(mMedia / "c.mp3");
  Touch(mMedia, 5);
  Rescan();
  EXPECT_EQ((Names{"a.mp3:0", "it's.mp3:1", "d.mp3:2", "pic.jpg:3"}), Linked("mix.m3u"));
}

TEST_F(UpdaterPlaylistTest, EveryFormatIsRead) {
  Put("song.mp3", "a.mp3");
  Put("song.mp3", "b.mp3");
  const struct {
    const char* mName;
    const char* mText;
  } kPlaylists[] = {
      {"l.pls", "[playlist]\nFile1=b.mp3\nFile2=a.mp3\n"},
      {"l.asx", "<asx><entry><ref href=\"b.mp3\"/></entry><entry><ref href=\"a.mp3\"/></entry></asx>"},
      {"l.wpl", "<?wpl version=\"1.0\"?><smil><body><seq><media src=\"b.mp3\"/><media src=\"a.mp3\"/></seq></body></smil>"},
      {"l.m3u", "b.mp3\na.mp3\n"},
  };
  for (const auto& p : kPlaylists) Write(p.mName, p.mText);
  ShareAndScan();
  for (const auto& p : kPlaylists) EXPECT_EQ((Names{"b.mp3:0", "a.mp3:1"}), Linked(p.mName)) << p.mName;
}

// A change re-reads only the playlists it can reach: those whose entries name a folder that changed,
// those that changed themselves, and those that linked an item that went. What they link stays what a
// re-link of every playlist gives.
struct RelinkCase {
  const char* mName;
  enum Change { kNothing, kAddSong, kRemove, kWrite, kRename } mChange;
  const char* mPath;  // below the shared folder
  const char* mText;  // kWrite: the new content; kRename: the new name
  int mParses;        // playlist files read by the rescan
  Names mListA;       // what A/listA.m3u links after it
};

void PrintTo(const RelinkCase& aCase, std::ostream* aStream) { *aStream << aCase.mName; }

class PlaylistRelinkTest : public UpdaterPlaylistTest, public ::testing::WithParamInterface<RelinkCase> {
protected:
  // Every row of the Playlist table, by the names of its playlist and item, in table order.
  Names AllRows() {
    Names theRows;
    auto theCursor = yrSQLiteQuery::ExecuteCursor(
        mDB.get(), nullptr,
        "SELECT IFNULL(P.Name, '?') || ' ' || IFNULL(M.Name, '?') || ':' || L.MediaIndex || ' root ' || L.RootKey "
        "FROM Playlist L LEFT JOIN MediaItem P ON P.MediaKey = L.PlaylistKey LEFT JOIN MediaItem M ON M.MediaKey = "
        "L.MediaKey ORDER BY L.PlaylistKey, L.MediaIndex, L.MediaKey;");
    while (theCursor && theCursor->Next()) theRows.push_back(theCursor->GetField(0));
    return theRows;
  }
};

TEST_P(PlaylistRelinkTest, AChangeRereadsOnlyThePlaylistsItReaches) {
  const RelinkCase& c = GetParam();
  for (const char* theName : {"A/a1.mp3", "A/a2.mp3", "B/b1.mp3", "B/b2.mp3", "C/c1.mp3", "E/e1.mp3"})
    Put("song.mp3", theName);
  Write("A/listA.m3u", "a1.mp3\n../B/b1.mp3\n../B/new.mp3\n../C/c1.mp3\na2.mp3\n");
  Write("B/listB.m3u", "b2.mp3\nb1.mp3\n");
  Write("C/listC.m3u", "c1.mp3\n../A/a1.mp3\n");
  Write("D/listD.m3u", "../A/a2.mp3\n");
  AgeAll();
  ShareAndScan();
  ASSERT_EQ(4u, mUpdater->GetPlaylistParseCount());
  ASSERT_EQ((Names{"a1.mp3:0", "b1.mp3:1", "c1.mp3:2", "a2.mp3:3"}), Linked("listA.m3u"));

  switch (c.mChange) {
    case RelinkCase::kNothing: break;
    case RelinkCase::kAddSong: Put("song.mp3", c.mPath); break;
    case RelinkCase::kRemove: fs::remove(mMedia / c.mPath); break;
    case RelinkCase::kWrite: Write(c.mPath, c.mText); break;
    case RelinkCase::kRename: fs::rename(mMedia / c.mPath, mMedia / c.mText); break;
  }
  const uint64_t theBefore = mUpdater->GetPlaylistParseCount();
  Rescan();
  EXPECT_EQ(c.mParses, static_cast<int>(mUpdater->GetPlaylistParseCount() - theBefore));
  EXPECT_EQ(c.mListA, Linked("listA.m3u"));
  const Names theRows = AllRows();

  // A new updater links every playlist again, as at a start.
  MakeUpdater(TamarelUpdaterSettings());
  EXPECT_TRUE(mUpdater->UpdatePlaylists());
  EXPECT_EQ(theRows, AllRows());
}

const RelinkCase kRelinkCases[] = {
    {"NothingChanged", RelinkCase::kNothing, "", "", 0, {"a1.mp3:0", "b1.mp3:1", "c1.mp3:2", "a2.mp3:3"}},
    // Read: listA (names B) and listB (in B).
    {"FileAddedThatAnotherFolderNames", RelinkCase::kAddSong, "B/new.mp3", "", 2,
     {"a1.mp3:0", "b1.mp3:1", "new.mp3:2", "c1.mp3:3", "a2.mp3:4"}},
    // Read: listA and listC, which linked it.
    {"LinkedFileRemoved", RelinkCase::kRemove, "C/c1.mp3", "", 2, {"a1.mp3:0", "b1.mp3:1", "a2.mp3:2"}},
    {"PlaylistRewritten", RelinkCase::kWrite, "D/listD.m3u", "../E/e1.mp3\n../A/a1.mp3\n", 1,
     {"a1.mp3:0", "b1.mp3:1", "c1.mp3:2", "a2.mp3:3"}},
    // Read: listA (linked C/c1.mp3) and listC, a new item in its new folder.
    {"FolderRenamed", RelinkCase::kRename, "C", "C2", 2, {"a1.mp3:0", "b1.mp3:1", "a2.mp3:2"}},
    {"FileAddedThatNoPlaylistNames", RelinkCase::kAddSong, "E/e2.mp3", "", 0,
     {"a1.mp3:0", "b1.mp3:1", "c1.mp3:2", "a2.mp3:3"}},
    {"PlaylistRemoved", RelinkCase::kRemove, "B/listB.m3u", "", 0, {"a1.mp3:0", "b1.mp3:1", "c1.mp3:2", "a2.mp3:3"}},
};

INSTANTIATE_TEST_SUITE_P(Changes, PlaylistRelinkTest, ::testing::ValuesIn(kRelinkCases),
                         [](const ::testing::TestParamInfo<RelinkCase>& anInfo) { return anInfo.param.mName; });

}  // namespace
