// ScanBench DIR [--journal MODE] [--sync N] [--keep] [--restart]
//   Scans DIR as a shared folder into a fresh database (in a new temporary folder) with the plug-in's
//   parser list and default database settings (journal WAL, synchronous 1), then rescans it unchanged: as
//   the timed rescan does, and as a rescan a user asks for (every file compared with its row).
//   Prints files per second of the first scan, the rescan times and the peak RSS.
//   --restart: then stops, adds a folder "ScanBench-added" of 50 hard links to a file of DIR, starts again
//   over the same database and times the start until the library equals the disk (open and the start's
//   rescan); then the same after removing that folder again.
//   --one-added: then, with the updater of the first scan (as the server keeps one for its life), times a
//   rescan with nothing changed, one after a file is added to a folder that holds a playlist, and one after
//   it is removed again, with the playlist files each one read.
//   Make a library with: tests/tools/mklib DIR 200 (MKLIB_LINK=1 for a large one)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

#include "BenchPeakRSS.h"
#include "DovraneParsers.h"
#include "TamarelDataBaseUpdater.h"
#include "yrLog.h"
#include "yrMediaParserManager.h"

// The server's callbacks, which the database calls: nobody listens here.
extern "C" {
void CDS_AddAndDeleteCDSObject(CDSQueryInfo*, CDSObject* anObject, CDSPluginResponseHandler) { CDSObject_Delete(anObject); }
uint32_t CDS_AdjustTotalMatched(CDSPluginResponseHandler, uint32_t) { return 0; }
void CDS_PostPluginEvent(CDSHandler, const yrData*) {}
}

namespace {

class BenchConfig : public TamarelConfig {
public:
  yrCString mDataBasePath;
  yrCString mJournalMode = "WAL";
  uint32_t mSynchronous = 1;

  yrCString DataBasePath() const override { return mDataBasePath; }
  bool SQLiteDatabaseInRAM() const override { return false; }
  yrCString SQLiteJournalMode() const override { return mJournalMode; }
  uint32_t SQLiteSynchronousMode() const override { return mSynchronous; }
  uint32_t SQLiteTempStoreMode() const override { return 0; }
  uint64_t SQLiteCacheSize() const override { return 512 * 1024; }
  uint32_t SQLiteSoftHeapLimit() const override { return 0; }
  bool SQLiteExplainQueryPlan() const override { return false; }
  uint32_t ByIndexClusterSize() const override { return 10; }
  bool SpecialOptionIsSet(const char*) const override { return false; }
  bool MusicEnabled() const override { return true; }
  bool VideoEnabled() const override { return true; }
  bool PictureEnabled() const override { return true; }
  bool AllMediaEnabled() const override { return true; }
  bool PlaylistEnabled() const override { return true; }
};

double Seconds(std::chrono::steady_clock::time_point aStart) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - aStart).count();
}

}  // namespace

namespace {

yruint64 CountOf(TamarelDataBase& aDB, const char* aSQL) {
  yruint64 theCount = 0;
  aDB.GetUInt64At(&theCount, 0, aSQL);
  return theCount;
}

// A start over the database of the run before: open, then the start's rescan, as the plug-in does.
// Prints the time until the library equals the disk (aWanted items).
bool TimedStart(BenchConfig& aConfig, const char* aWhat, yruint64 aWanted) {
  const auto theStart = std::chrono::steady_clock::now();
  TamarelDataBase theDB(&aConfig, nullptr, nullptr, false);
  if (!theDB.Open()) return false;
  auto theParsers = Dovrane_NewParserManager(0);
  const TamarelUpdaterSettings theSettings;
  TamarelDataBaseUpdater theUpdater(&theDB, theParsers.get(), nullptr, &aConfig, nullptr, &theSettings);
  theDB.SetHelpers(&theUpdater, nullptr);
  theDB.ForceUpdate();
  theUpdater.RunBurst();
  const yruint64 theItems = CountOf(theDB, "SELECT COUNT(*) FROM MediaItem;");
  printf("start after %s: library equal to the disk in %.3f s (%llu items, %llu wanted)\n", aWhat, Seconds(theStart),
         static_cast<unsigned long long>(theItems), static_cast<unsigned long long>(aWanted));
  theDB.SetHelpers(nullptr, nullptr);
  return theItems == aWanted;
}

// The first regular file of the library with that extension (not under a folder whose name begins with '.').
std::filesystem::path AnyFile(const std::filesystem::path& aFolder, const char* anExtension) {
  std::error_code theError;
  for (auto i = std::filesystem::recursive_directory_iterator(aFolder, theError);
       i != std::filesystem::recursive_directory_iterator(); i.increment(theError)) {
    if (theError) break;
    if (i->path().filename().string()[0] == '.') {
      if (i->is_directory()) i.disable_recursion_pending();
      continue;
    }
    if (i->is_regular_file() && (i->path().extension() == anExtension)) return i->path();
  }
  return std::filesystem::path();
}

// Rescans with the updater that made the library: nothing changed, one file added beside a playlist,
// that file removed. Each line gives the time, the items and the playlist files read.
bool OneFileAdded(TamarelDataBase& aDB, TamarelDataBaseUpdater& anUpdater, const std::string& aFolder) {
  const std::filesystem::path theSource = AnyFile(aFolder, ".mp3");
  const std::filesystem::path theTarget = AnyFile(aFolder, ".m3u").parent_path() / "ScanBench-one-added.mp3";
  if (theSource.empty() || (theTarget.parent_path().empty())) {
    fprintf(stderr, "no music file or no playlist under %s\n", aFolder.c_str());
    return false;
  }
  aDB.SetHelpers(&anUpdater, nullptr);
  // The updater's own timing of the step after a changed burst (subtitle links, playlist links, vacuum).
  std::string theStep;
  yrLog_SetLevel(kyrLog_Info);
  yrLog_SetSink(
      [](int, int, const char*, int, const char* aText, void* aStep) {
        if (strstr(aText, "Update subtitles and playlists") != nullptr) *static_cast<std::string*>(aStep) = aText;
      },
      &theStep);
  bool theResult = true;
  for (const char* theName : {"nothing changed", "one file added", "that file removed"}) {
    std::error_code theError;
    if (strcmp(theName, "one file added") == 0) std::filesystem::create_hard_link(theSource, theTarget, theError);
    if (strcmp(theName, "that file removed") == 0) std::filesystem::remove(theTarget, theError);
    if (theError) {
      fprintf(stderr, "cannot change %s: %s\n", theTarget.c_str(), theError.message().c_str());
      theResult = false;
      break;
    }
    const uint64_t theParses = anUpdater.GetPlaylistParseCount();
    theStep.clear();
    const auto theStart = std::chrono::steady_clock::now();
    aDB.ForceUpdate();
    anUpdater.RunBurst();
    const double theSeconds = Seconds(theStart);
    // "<label> took <ms> ms": the figure only.
    const size_t theTook = theStep.rfind(" took ");
    const size_t theEnd = (theTook == std::string::npos) ? theTook : theStep.find(" ms", theTook);
    const std::string theLinks =
        (theEnd == std::string::npos) ? std::string("not run") : theStep.substr(theTook + 6, theEnd - theTook - 6) + " ms";
    printf("rescan by the same updater, %s: %.3f s (%llu items, %llu playlist files read, links step %s)\n", theName,
           theSeconds, static_cast<unsigned long long>(CountOf(aDB, "SELECT COUNT(*) FROM MediaItem;")),
           static_cast<unsigned long long>(anUpdater.GetPlaylistParseCount() - theParses), theLinks.c_str());
  }
  yrLog_SetSink(nullptr, nullptr);
  yrLog_SetLevel(kyrLog_Warning);
  std::error_code theError;
  std::filesystem::remove(theTarget, theError);
  aDB.SetHelpers(nullptr, nullptr);
  return theResult;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s DIR [--journal MODE] [--sync N] [--keep] [--restart] [--one-added]\n", argv[0]);
    return 2;
  }
  BenchConfig theConfig;
  bool fKeep = false;
  bool fRestart = false;
  bool fOneAdded = false;
  for (int i = 2; i < argc; ++i) {
    if ((strcmp(argv[i], "--journal") == 0) && (i + 1 < argc)) theConfig.mJournalMode = argv[++i];
    else if ((strcmp(argv[i], "--sync") == 0) && (i + 1 < argc)) theConfig.mSynchronous = static_cast<uint32_t>(atoi(argv[++i]));
    else if (strcmp(argv[i], "--keep") == 0) fKeep = true;
    else if (strcmp(argv[i], "--restart") == 0) fRestart = true;
    else if (strcmp(argv[i], "--one-added") == 0) fOneAdded = true;
  }
  yrLog_SetLevel(kyrLog_Warning);
  const std::filesystem::path theDBDir =
      std::filesystem::temp_directory_path() / ("ScanBench-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::remove_all(theDBDir);
  theConfig.mDataBasePath = theDBDir.c_str();
  const std::string theFolder = std::filesystem::absolute(argv[1]).string();

  long theBefore = 0;
  yruint64 theItems = 0;
  int theResult = 0;
  {
    TamarelDataBase theDB(&theConfig, nullptr, nullptr, false);
    if (!theDB.Open()) {
      fprintf(stderr, "cannot open the database in %s\n", theDBDir.c_str());
      return 1;
    }
    auto theParsers = Dovrane_NewParserManager(0);
    TamarelUpdaterSettings theSettings;  // the configuration's defaults
    theSettings.mfBenchMark = fOneAdded;  // the updater times its steps (read by OneFileAdded)
    TamarelDataBaseUpdater theUpdater(&theDB, theParsers.get(), nullptr, &theConfig, nullptr, &theSettings);
    theDB.SetHelpers(&theUpdater, nullptr);
    theBefore = PeakRSSKiB();

    auto theStart = std::chrono::steady_clock::now();
    theDB.AddSharedFolder(theFolder.c_str());
    theUpdater.RunBurst();
    const double theFirst = Seconds(theStart);
    theItems = CountOf(theDB, "SELECT COUNT(*) FROM MediaItem;");
    const yruint64 theFolders = CountOf(theDB, "SELECT COUNT(*) FROM ContainerItem WHERE RootKey != 0;");
    printf("first scan: %llu items, %llu folders in %.2f s: %.0f files/s\n", static_cast<unsigned long long>(theItems),
           static_cast<unsigned long long>(theFolders), theFirst, theItems / theFirst);

    // As the timed rescan (and the start) runs it, with either setting of DirModificationDateReliable,
    // then as a user's rescan (every file compared whatever the setting).
    const struct {
      const char* mName;
      bool mfReliable;
      bool mfAsked;
    } kRescans[] = {{"timed rescan of the unchanged library, reliable folder dates", true, false},
                    {"timed rescan of the unchanged library, every file compared (default)", false, false},
                    {"rescan asked by a user, nothing changed", true, true}};
    for (const auto& r : kRescans) {
      TamarelUpdaterSettings theRescanSettings;
      theRescanSettings.mfDirModificationDateReliable = r.mfReliable;
      TamarelDataBaseUpdater theRescanner(&theDB, theParsers.get(), nullptr, &theConfig, nullptr, &theRescanSettings);
      theDB.SetHelpers(&theRescanner, nullptr);
      const int64_t theID = theDB.GetSystemUpdateID();
      theStart = std::chrono::steady_clock::now();
      if (r.mfAsked) theRescanner.ForceUpdate();
      else theDB.ForceUpdate();
      theRescanner.RunBurst();
      printf("%s: %.3f s (%llu items, SystemUpdateID %+lld)\n", r.mName, Seconds(theStart),
             static_cast<unsigned long long>(CountOf(theDB, "SELECT COUNT(*) FROM MediaItem;")),
             static_cast<long long>(theDB.GetSystemUpdateID() - theID));
      theDB.SetHelpers(nullptr, nullptr);
    }
    if (fOneAdded && !OneFileAdded(theDB, theUpdater, theFolder)) theResult = 1;
    theDB.SetHelpers(nullptr, nullptr);
  }
  if (fRestart) {
    const std::filesystem::path theAdded = std::filesystem::path(theFolder) / "ScanBench-added";
    const std::filesystem::path theSource = AnyFile(theFolder, ".mp3");
    std::error_code theError;
    std::filesystem::create_directory(theAdded, theError);
    constexpr int kAdded = 50;
    for (int i = 0; !theSource.empty() && !theError && (i < kAdded); i++)
      std::filesystem::create_hard_link(theSource, theAdded / ("added" + std::to_string(i) + ".mp3"), theError);
    if (theSource.empty() || theError) {
      fprintf(stderr, "cannot add files under %s: %s\n", theAdded.c_str(), theError.message().c_str());
      theResult = 1;
    } else if (!TimedStart(theConfig, "50 files added", theItems + kAdded)) {
      theResult = 1;
    }
    std::filesystem::remove_all(theAdded, theError);
    if ((theResult == 0) && !TimedStart(theConfig, "those 50 files removed", theItems)) theResult = 1;
  }
  printf("peak RSS %ld KiB (%ld KiB before scanning); journal %s, synchronous %u\n", PeakRSSKiB(), theBefore,
         theConfig.mJournalMode.c_str(), theConfig.mSynchronous);
  if (!fKeep) std::filesystem::remove_all(theDBDir);
  return theResult;
}
