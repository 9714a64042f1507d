// SearchBench [--items N] [--runs N] [--only TEXT] [--no-child-count] [--keep]
//   Fills a fresh database (in a new temporary folder) with N generated items (default 50,000: 70 %
//   music over 2,000 albums, 800 artists and 40 genres, 15 % videos, 15 % pictures, dates over 20 years,
//   folders of 20-50 items, serialised media information as the scanner writes it, a few playlists and
//   subtitles), then times Search requests through the plug-in's browser and the core's answer window:
//   each known form (a page of 50 with its count), then generic searches matching nothing, matching
//   often (a page of 50), "*", and free-text searches by title, by artist and matching nothing (a page
//   of 100, unsorted and by title) (--only: the searches whose name holds TEXT), with the filter "*"
//   (--no-child-count: without the containers' child counts). Prints the best and first time of each
//   in milliseconds (and the best processor time, steadier on a busy machine), the total matched, the
//   time of the letter indexes and of the generic query alone, the time of opening the database again
//   (which checks it) and of its quick check alone, and the peak RSS.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "BenchPeakRSS.h"
#include "CDSPluginRecords.h"
#include "TamarelBrowserView.h"
#include "TamarelConfig.h"
#include "TamarelContainerTable.h"
#include "TamarelDataBase.h"
#include "TamarelDataBaseCalls.h"
#include "TamarelHelper.h"
#include "TamarelRP.h"
#include "TamarelRPHelper.h"
#include "TamarelSearch.h"
#include "yrLog.h"
#include "yrMediaInfo.h"
#include "yrPropertyList.h"

namespace {

// Measures how long searches take on a generated library. main opens a database through this
// configuration, Fill writes its rows with plain SQL, and each Case then goes to the browser's
// HandleQuery several times, timed by wall clock and by processor time. The same database
// afterwards serves to time the letter indexes, the bare generic query, a second Open and the
// quick check. Fill must come first, and mDataBasePath must be set before Open. The configuration
// asks for no journal and no syncing, which suits a database that can be generated again.
class BenchConfig : public TamarelConfig {
public:
  explicit BenchConfig(yrPropertyList* anEnvironment) : TamarelConfig(anEnvironment) {}
  yrCString mDataBasePath;
  yrCString DataBasePath() const override { return mDataBasePath; }
  bool SQLiteDatabaseInRAM() const override { return false; }
  yrCString SQLiteJournalMode() const override { return "OFF"; }
  uint32_t SQLiteSynchronousMode() const override { return 0; }
  bool MusicEnabled() const override { return true; }
  bool VideoEnabled() const override { return true; }
  bool PictureEnabled() const override { return true; }
  bool AllMediaEnabled() const override { return true; }
  bool PlaylistEnabled() const override { return true; }
};

// The server's resource builder: resources are made and dropped.
class NullRPHelper : public TamarelRPHelper {
public:
  void DoBuildResourceList(CDSResourceList*, CDSRPResourceInfo*) override {}
  // The object ID of the case "form 7 (album entry)" begins with this same text.
  yrCString DoGetID() override { return yrCString("tmr"); }
  yrCString DoGetURIStr(CDSRPResourceInfo*) override { return yrCString(); }
  yrCString DoGetDIDL(CDSRPRequestInfo*, CDSObject*) override { return yrCString(); }
};

// The statement goes in through "%s", so a percent sign in it is not taken as a format. A failure
// prints at most its first 200 characters.
bool Exec(yrSQLiteDB* aDB, const std::string& aSQL) {
  if (yrSQLiteQuery::Execute(aDB, nullptr, "%s", aSQL.c_str())) return true;
  fprintf(stderr, "failed: %.200s\n", aSQL.c_str());
  return false;
}

// Returns a complete SQL literal, so callers add no quotes: %Q wraps the text in single quotes and
// doubles those inside, making it's into 'it''s'. A null pointer gives the bare word NULL. The
// buffer comes from SQLite's allocator and has to go back through sqlite3_free.
std::string Quoted(const char* aText) {
  char* theText = sqlite3_mprintf("%Q", aText);
  std::string theResult(theText != nullptr ? theText : "NULL");
  sqlite3_free(theText);
  return theResult;
}

// Builds the serialised text for the MetaData column. A null aProfile leaves the "dl" key out
// altogether, as the playlists need.
std::string MetaData(const char* anExtension, const char* aMime, const char* aProfile, uint32_t aDuration) {
  yrMediaInfo theInfo;
  theInfo.SetString("fe", anExtension);
  theInfo.SetString("mt", aMime);
  if (aProfile != nullptr) theInfo.SetString("dl", aProfile);
  theInfo.SetUInt32("du", aDuration);
  theInfo.SetUInt32("th", 3);
  return theInfo.Serialize().c_str();
}

// Rows as the scanner writes them: one folder tree per kind, folders of 20-50 items.
bool Fill(yrSQLiteDB* aDB, uint32_t anItems) {
  static const char* const kWords[] = {"Love", "Night", "River", "Blue", "Home", "Fire", "Rain", "Moon",
                                       "Road", "Gold",  "Heart", "Light", "Sky",  "Dream", "Stone", "Wind"};
  // Integer division rounds down and pictures take what is left: 50,000 items give 35,000 tracks,
  // 7,500 videos and 7,500 pictures, while 101 give 70, 15 and 16.
  const uint32_t theMusic = anItems * 70 / 100, theVideo = anItems * 15 / 100;
  // Serialised and quoted once per kind, since all rows of a kind share the same text.
  const std::string theAudioMeta = Quoted(MetaData("mp3", "audio/mpeg", "DLNA.ORG_PN=MP3", 215).c_str());
  const std::string theVideoMeta = Quoted(MetaData("mp4", "video/mp4", "DLNA.ORG_PN=AVC_MP4_MP_SD_AAC_MULT5", 1800).c_str());
  const std::string thePictureMeta = Quoted(MetaData("jpg", "image/jpeg", "DLNA.ORG_PN=JPEG_LRG", 0).c_str());
  const std::string theSubtitleMeta = Quoted(MetaData("srt", "text/srt", "YARRO.COM_SUB=SRT", 0).c_str());
  const std::string thePlaylistMeta = Quoted(MetaData("m3u", "audio/mpegurl", nullptr, 0).c_str());
  // One transaction spans the whole fill, which spares a commit for every row.
  if (!Exec(aDB, "BEGIN;")) return false;
  const int64_t theTop = 100;
  Exec(aDB, "INSERT INTO SharedFolderMaintenance(RootKey, Path, State, ParentalLock) VALUES (1, '/bench/', 2, 0);");
  // The root container has key 100. CPath lists the keys from the root down with a comma at each
  // end, so the first folder below it gets ',100,101,'.
  Exec(aDB, "INSERT INTO ContainerItem(ContainerKey, ParentKey, RootKey, Name, DateTime, CPath, Shared, ContainerUpdateID) "
            "VALUES (100, NULL, 1, 'bench', 1300000000000, ',100,', 1, 1);");
  // The first folder made takes key 101, which the playlist and subtitle rows further down name
  // literally.
  int64_t theFolder = theTop, theNextFolder = theTop + 1;
  uint32_t theLeft = 0;  // items still to put in the current folder
  uint32_t theFolders = 0;
  const double theFirstDay = 2451545.0;  // 2000-01-01
  for (uint32_t i = 0; i < anItems; ++i) {
    // A new folder starts when the current one is full and also at the first video and the first
    // picture, so the counted items of a folder are of one kind. The last folder of a kind can
    // therefore hold fewer than 20.
    if (theLeft == 0 || i == theMusic || i == theMusic + theVideo) {
      theFolder = theNextFolder++;
      // Gives 20 to 50: the folder begun at item 0 holds 20, the next, begun at item 20, holds 20
      // + 140 % 31 = 36.
      theLeft = 20 + (i * 7u) % 31u;
      ++theFolders;
      char theSQL[400];
      // ContainerUpdateID is the folder's number, counted from 1, so every folder satisfies the
      // "form 12" search for values above 0.
      snprintf(theSQL, sizeof(theSQL),
               "INSERT INTO ContainerItem(ContainerKey, ParentKey, RootKey, Name, DateTime, CPath, Shared, "
               "ContainerUpdateID) VALUES (%lld, %lld, 1, 'Folder %u', 1300000000000, ',%lld,%lld,', 1, %u);",
               static_cast<long long>(theFolder), static_cast<long long>(theTop), theFolders,
               static_cast<long long>(theTop), static_cast<long long>(theFolder), theFolders);
      if (!Exec(aDB, theSQL)) return false;
    }
    --theLeft;
    // MediaType is 2 for music, 3 for video and 1 for pictures; the rows after this loop use 4 for
    // playlists and 5 for subtitles.
    const int theType = i < theMusic ? 2 : (i < theMusic + theVideo ? 3 : 1);
    const std::string& theMeta = theType == 2 ? theAudioMeta : (theType == 3 ? theVideoMeta : thePictureMeta);
    const char* theExtension = theType == 2 ? "mp3" : (theType == 3 ? "mp4" : "jpg");
    char theTitle[96];
    // 13 and 5 are odd, so each word comes up once in every 16 items, both as first and as second
    // word. Item 0 is "Love Blue 0" and item 1 "Dream Road 1". "Love" stands in 2 of 16 titles,
    // and "Night 1" matches where Night is the second word and the number starts with 1, as in
    // "Stone Night 102".
    snprintf(theTitle, sizeof(theTitle), "%s %s %u", kWords[(i * 13u) % 16u], kWords[(i * 5u + 3u) % 16u], i);
    // The unsigned product wraps, which is well defined, and scatters the dates in a way that is
    // the same on each run. The remainder covers 7300 days, 20 times 365. Julian days begin at
    // noon, so the added 0.5 lands on midnight: item 0 gets 2451545.5, the start of 2000-01-02.
    const double theDay = theFirstDay + static_cast<double>((i * 2654435761u) % 7300u) + 0.5;
    // Keys run from 1 to anItems, which lets the playlists take the keys just above.
    const uint64_t theKey = i + 1;
    char theSQL[512];
    // DateTime is in milliseconds since 1970, whose first midnight is Julian day 2440587.5: day
    // 2451545.5 is 10958 days later, or 946771200000. PublishedDate keeps the Julian day itself.
    // ObjectUpdateID is i + 1, so "form 11", which asks for values above 40000, matches 10,000 of
    // the default 50,000 items and none of these when there are 40,000 or fewer.
    snprintf(theSQL, sizeof(theSQL),
             "INSERT INTO MediaItem(MediaKey, Name, Title, MediaType, RootKey, ParentKey, ObjectUpdateID, DateTime, "
             "PublishedDate, MetaData, CPath, Shared, TrackNumber) VALUES (%llu, 'file%u.%s', '%s', %d, 1, %lld, %u, "
             "%lld, %.1f, ",
             static_cast<unsigned long long>(theKey), i, theExtension, theTitle, theType,
             static_cast<long long>(theFolder), i + 1, static_cast<long long>((theDay - 2440587.5) * 86400000.0),
             theDay);
    // The metadata has no fixed length, so it is joined on here instead of going through the fixed
    // buffer. It is already quoted. Track numbers run from 1 to 20.
    if (!Exec(aDB, std::string(theSQL) + theMeta + ", ',100," + std::to_string(theFolder) + ",', 1, " +
                       std::to_string(i % 20 + 1) + ");"))
      return false;
    // A few tracks carry no tag at all ("Unknown" entries).
    std::string theAttributes = "NULL, NULL, NULL";
    // Every 50th track (i % 50 equal to 49) keeps the NULLs, as do all videos and pictures.
    if (theType == 2 && i % 50 != 49) {
      // Runs of 17 consecutive tracks share an album, so 2,000 albums take 34,000 tracks; with
      // 35,000 the last 1,000 go to albums 0 to 58 again. An album has one artist, its number
      // modulo 800: "Artist 7" owns albums 7, 807 and 1607. The genre changes with each track, so
      // an album spans several.
      const uint32_t theAlbum = (i / 17u) % 2000u;
      theAttributes = "'Artist " + std::to_string(theAlbum % 800u) + "', 'Genre " + std::to_string(i % 40u) +
                      "', 'Album " + std::to_string(theAlbum) + "'";
    }
    // Every counted item gets an attribute row, even when all three values are NULL.
    if (!Exec(aDB, "INSERT INTO MediaAttribute(MediaKey, RootKey, MediaType, Creator, Genre, Album) VALUES (" +
                       std::to_string(theKey) + ", 1, " + std::to_string(theType) + ", " + theAttributes + ");"))
      return false;
  }
  // Playlists of 20 tracks and subtitles, beside the counted items.
  for (uint32_t p = 0; p < 50; ++p) {
    const uint64_t theKey = anItems + 1 + p;
    if (!Exec(aDB, "INSERT INTO MediaItem(MediaKey, Name, Title, MediaType, RootKey, ParentKey, ObjectUpdateID, "
                   "PublishedDate, MetaData, CPath, Shared) VALUES (" +
                       std::to_string(theKey) + ", 'list" + std::to_string(p) + ".m3u', 'List " + std::to_string(p) +
                       "', 4, 1, 101, 1, 2455000.5, " + thePlaylistMeta + ", ',100,101,', 1);"))
      return false;
    // The remainder plus 1 stays within 1 to theMusic, the keys of the tracks, so an entry cannot
    // point to a video or picture. With the default size, entry 2 of playlist 1 is 1 + 97 + 26 =
    // 124. theMusic must not be 0, which main ensures by refusing fewer than 100 items.
    for (uint32_t e = 0; e < 20; ++e)
      if (!Exec(aDB, "INSERT INTO Playlist(PlaylistKey, RootKey, MediaKey, MediaIndex) VALUES (" + std::to_string(theKey) +
                         ", 1, " + std::to_string(1 + (p * 97u + e * 13u) % theMusic) + ", " + std::to_string(e) + ");"))
        return false;
  }
  // These rows leave MediaKey out, unlike the ones above, so the database has to supply it.
  for (uint32_t s = 0; s < 200; ++s)
    if (!Exec(aDB, "INSERT INTO MediaItem(Name, Title, MediaType, RootKey, ParentKey, ObjectUpdateID, PublishedDate, "
                   "MetaData, CPath, Shared) VALUES ('sub" + std::to_string(s) + ".srt', 'sub" + std::to_string(s) +
                       "', 5, 1, 101, 1, 2455000.5, " + theSubtitleMeta + ", ',100,101,', 1);"))
      return false;
  // ANALYZE runs only after the commit succeeded and gives SQLite's planner statistics on the
  // finished tables, which influence how the timed queries run.
  return Exec(aDB, "COMMIT;") && Exec(aDB, "ANALYZE;");
}

// Processor time of this process (one thread searches): steadier than the clock on a busy machine.
double CPUMs() {
  timespec theTime{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &theTime);
  // Seconds and nanoseconds both become milliseconds: 2 s and 500000000 ns make 2500. Only the
  // difference of two calls is of use.
  return static_cast<double>(theTime.tv_sec) * 1000.0 + static_cast<double>(theTime.tv_nsec) / 1e6;
}

// One search to time. mName is both the printed label and the text --only looks in. Without
// further values a case is unsorted and asks for 50 results.
struct Case {
  const char* mName;
  const char* mCriteria;
  const char* mObjectID;
  const char* mSort = "";
  uint32_t mCount = 50;
};

}  // namespace

// Returns 2 for bad arguments, 1 when the database cannot be opened or filled or a search reports
// an error, and 0 otherwise.
int main(int argc, char** argv) {
  uint32_t theItems = 50000, theRuns = 3;
  bool fKeep = false;
  const char* theOnly = nullptr;
  uint32_t theFilter = 0xFFFFFFFFu;  // Filter "*": child counts of containers included
  // An unknown option, or one whose value is absent, is passed over silently. --no-child-count
  // clears the single bit 0x100 of the filter and leaves the others set.
  for (int i = 1; i < argc; ++i) {
    if ((strcmp(argv[i], "--items") == 0) && (i + 1 < argc)) theItems = static_cast<uint32_t>(atol(argv[++i]));
    else if ((strcmp(argv[i], "--runs") == 0) && (i + 1 < argc)) theRuns = static_cast<uint32_t>(atol(argv[++i]));
    else if ((strcmp(argv[i], "--only") == 0) && (i + 1 < argc)) theOnly = argv[++i];
    else if (strcmp(argv[i], "--keep") == 0) fKeep = true;
    else if (strcmp(argv[i], "--no-child-count") == 0) theFilter &= ~0x100u;
  }
  if (theItems < 100 || theRuns == 0) {
    fprintf(stderr, "usage: %s [--items N (>= 100)] [--runs N] [--only TEXT] [--no-child-count] [--keep]\n", argv[0]);
    return 2;
  }
  yrLog_SetLevel(kyrLog_Warning);
  // The clock's tick count in the name keeps runs apart, so each starts without an earlier run's
  // database.
  const std::filesystem::path theDir =
      std::filesystem::temp_directory_path() /
      ("SearchBench-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(theDir);
  yrPropertyList* theEnvironment = yrPropertyList_New();
  yrPropertyList_SetString(theEnvironment, "ReadWriteConfigPath", theDir.c_str());
  // The objects in the block below were given theEnvironment or use files in theDir. The block
  // ends before either is disposed of, and that order has to stay.
  int theResult = 0;
  {
    BenchConfig theConfig(theEnvironment);
    theConfig.mDataBasePath = (theDir / "db").c_str();
    std::unique_ptr<TamarelDataBaseCalls> theDB(TamarelDataBaseCalls_New(&theConfig, nullptr, nullptr, false));
    if (!theDB->Open()) {
      fprintf(stderr, "cannot open the database in %s\n", theDir.c_str());
      return 1;
    }
    auto theStart = std::chrono::steady_clock::now();
    if (!Fill(theDB->GetDB(), theItems)) return 1;
    printf("database: %u items generated in %.1f s\n", theItems,
           std::chrono::duration<double>(std::chrono::steady_clock::now() - theStart).count());
    NullRPHelper theHelper;
    TamarelRP theRP(nullptr, theEnvironment, &theHelper);
    std::unique_ptr<TamarelBrowser> theBrowser(TamarelBrowser::New(theDB.get(), &theRP));
    // The browser was built with a pointer to theRP, and theRP now gets the browser in return, so
    // this can only follow the browser's creation. The database learns of the browser last and
    // gets no updater.
    theRP.Setup(theDB.get(), &theConfig, theBrowser.get(), nullptr, nullptr);
    theDB->SetHelpers(nullptr, theBrowser.get());

    // The generated rows decide what can match. With the default size "Artist 7" and "Artist 1"
    // each have 68 tracks, four runs of 17, and "zzzz" is in no title.
    const Case kCases[] = {
        {"form 0", "upnp:class derivedfrom \"object.item.audioItem\" and @refID exists false", "0"},
        {"form 1", "upnp:class derivedfrom \"object.item.videoItem\" and @refID exists false", "0"},
        {"form 2", "upnp:class derivedfrom \"object.item.imageItem\" and @refID exists false", "0"},
        {"form 3", "(upnp:class = \"object.container.album.musicAlbum\")", "0"},
        {"form 4", "(upnp:class = \"object.container.person.musicArtist\")", "0"},
        {"form 5", "(upnp:class = \"object.container.genre.musicGenre\")", "0"},
        {"form 6", "(upnp:class = \"object.container.playlistContainer\")", "0"},
        {"form 7", "(upnp:class derivedfrom \"object.item.audioItem\")", "0"},
        {"form 7 (album entry)", "(upnp:class derivedfrom \"object.item.audioItem\")", "tmr/C/MM6/Album 7"},
        {"form 8", "(upnp:class = \"object.container.album.musicAlbum\") and (upnp:artist = \"Artist 7\")", "0"},
        {"form 9", "(upnp:class derivedfrom \"object.item.audioItem\") and (upnp:artist = \"Artist 7\")", "0"},
        {"form 10", "upnp:class derivedfrom \"object.container.playlistContainer\" and @refID exists false", "0"},
        {"form 11", "upnp:class derivedfrom \"object.item\" and upnp:objectUpdateID > \"40000\" and @refID exists false",
         "0"},
        {"form 12", "upnp:containerUpdateID > \"0\"", "0"},
        {"generic, nothing", "dc:title contains \"zzzz\"", "0"},
        {"generic, often", "upnp:class derivedfrom \"object.item.audioItem\" and dc:title contains \"love\"", "0"},
        {"generic, *", "*", "0"},
        // Free text outside the known forms, a page of 100, unsorted and by title.
        {"text, title", "dc:title contains \"Night 1\"", "0", "", 100},
        {"text, title +title", "dc:title contains \"Night 1\"", "0", "+dc:title", 100},
        {"text, artist", "upnp:artist = \"Artist 1\"", "0", "", 100},
        {"text, artist +title", "upnp:artist = \"Artist 1\"", "0", "+dc:title", 100},
        {"text, none", "dc:title contains \"zzzz\"", "0", "", 100},
        {"text, none +title", "dc:title contains \"zzzz\"", "0", "+dc:title", 100},
    };
    printf("%-22s %10s %10s %10s %10s\n", "search (page of 50/100)", "best ms", "first ms", "best CPU", "total");
    for (const Case& c : kCases) {
      // A plain substring test: "form 1" also selects forms 10, 11 and 12, and "generic" selects
      // the three generic searches here as well as the bare query below.
      if (theOnly != nullptr && strstr(c.mName, theOnly) == nullptr) continue;
      // The best times start far above any real one, so the first run always replaces them.
      double theBest = 1e30, theFirst = 0, theBestCPU = 1e30;
      uint32_t theTotal = 0;
      int theError = 0;
      for (uint32_t r = 0; r < theRuns; ++r) {
        // Query and response are zeroed anew for each run, so nothing carries over from the run
        // before.
        CDSQueryInfo theQuery{};
        theQuery.mQueryType = 0;
        // The fields take char*, but the texts are string literals: nothing may write through
        // these pointers.
        theQuery.mObjectID = const_cast<char*>(c.mObjectID);
        theQuery.mSearchCriteria = const_cast<char*>(c.mCriteria);
        theQuery.mSortCriteria = const_cast<char*>(c.mSort);
        theQuery.mUserAgent = const_cast<char*>("Xbox/2.0.4552.0 UPnP/1.0");
        theQuery.mFilterInfo = theFilter;
        theQuery.mStartingIndex = 0;
        theQuery.mRequestedCount = c.mCount;
        CDSPluginResponse theResponse{};
        // Processor time is read outside the wall-clock span on both sides, so reading it does not
        // add to theMs.
        const double theCPUBegin = CPUMs();
        const auto theBegin = std::chrono::steady_clock::now();
        theError = theBrowser->HandleQuery(&theQuery, &theResponse);
        const double theMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - theBegin).count();
        theBestCPU = std::min(theBestCPU, CPUMs() - theCPUBegin);
        // Kept apart because the first run may have to fill caches that later runs find warm.
        if (r == 0) theFirst = theMs;
        theBest = std::min(theBest, theMs);
        theTotal = theResponse.mTotalMatched;
      }
      // A search that fails makes the exit code 1, but the remaining ones are still timed.
      if (theError != 0) {
        printf("%-22s error %d\n", c.mName, theError);
        theResult = 1;
        continue;
      }
      printf("%-22s %10.2f %10.2f %10.2f %10u\n", c.mName, theBest, theFirst, theBestCPU, theTotal);
    }
    // The letter indexes every generic search builds first (part of the generic query's time below).
    if (theOnly == nullptr || strstr("letter indexes", theOnly) != nullptr) {
      double theBest = 1e30;
      for (uint32_t r = 0; r < theRuns; ++r) {
        const auto theBegin = std::chrono::steady_clock::now();
        // Building the set is the work being timed. The clock is read while theSet still exists,
        // so releasing it is not counted.
        yrRef<TamarelByInfoSet> theSet(
            new TamarelByInfoSet(theDB->GetDB(), kContainer_Music_ID, theDB->GetDataBase()->GetByIndexClusterSize()));
        theBest = std::min(
            theBest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - theBegin).count());
      }
      printf("%-22s %10.2f\n", "letter indexes alone", theBest);
    }
    // The generic query alone, stepped to its end: what the row tests add comes on top of it.
    if (theOnly == nullptr || strstr("generic query", theOnly) != nullptr) {
      // The clock starts before the query text is made, so the set that the call hands back
      // through theSet is part of this figure.
      const auto theBegin = std::chrono::steady_clock::now();
      yrRef<TamarelByInfoSet> theSet;
      char* theQuery = TamarelSearch_GetGenericSearchQuery(theDB->GetDataBase(), yrCString(" ORDER BY Title"), &theSet);
      uint32_t theRows = 0;
      // Rows are only counted, none of their columns is read. If the query cannot start, the
      // cursor is null and the count stays 0.
      auto theCursor = yrSQLiteQuery::ExecuteCursor(theDB->GetDB(), nullptr, "%s", theQuery);
      while (theCursor && theCursor->Next()) ++theRows;
      // The text is SQLite's allocation, hence sqlite3_free, and it is released only once the rows
      // have been stepped through.
      sqlite3_free(theQuery);
      printf("%-22s %10.2f %10s %10u rows\n", "generic query alone",
             std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - theBegin).count(), "", theRows);
    }
    // The browser is declared after the database and is destroyed before it, so the database must
    // let go of its pointer first.
    theDB->SetHelpers(nullptr, nullptr);
    // The open of a library this size: the whole sequence (its quick check included, logged with its
    // time at info level), then the check alone.
    yrLog_SetLevel(kyrLog_Info);
    // The log level is raised for this one call only, so the check's own time appears without info
    // lines from the searches.
    const auto theOpenBegin = std::chrono::steady_clock::now();
    const bool theOpened = theDB->Open();
    yrLog_SetLevel(kyrLog_Warning);
    if (!theOpened) {
      fprintf(stderr, "cannot open the database again\n");
      return 1;
    }
    printf("%-22s %10.2f\n", "open again (checked)",
           std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - theOpenBegin).count());
    // SQLite answers with the single row "ok" when it finds nothing wrong, and that text is
    // printed beside the time.
    const auto theCheckBegin = std::chrono::steady_clock::now();
    yrCString theVerdict;
    theDB->GetDB()->GetStringAt(&theVerdict, 0, "PRAGMA quick_check;");
    printf("%-22s %10.2f %10s\n", "quick_check alone",
           std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - theCheckBegin).count(),
           theVerdict.c_str());
  }
  // The peak is for the whole process, so generating the rows counts towards it as well as the
  // searches.
  printf("peak RSS %ld KiB\n", PeakRSSKiB());
  yrPropertyList_Delete(theEnvironment);
  if (!fKeep) std::filesystem::remove_all(theDir);
  return theResult;
}
