// ScanBench DIR [--journal MODE] [--sync N] [--keep]
//   Scans DIR as a shared folder into a fresh database (in a new temporary folder) with the plug-in's
//   parser list and default database settings (journal WAL, synchronous 1), then rescans it unchanged.
//   Prints files per second of the first scan, the rescan time and the peak RSS.
//   Make a library with: tests/tools/mklib DIR 200
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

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

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s DIR [--journal MODE] [--sync N] [--keep]\n", argv[0]);
    return 2;
  }
  BenchConfig theConfig;
  bool fKeep = false;
  for (int i = 2; i < argc; ++i) {
    if ((strcmp(argv[i], "--journal") == 0) && (i + 1 < argc)) theConfig.mJournalMode = argv[++i];
    else if ((strcmp(argv[i], "--sync") == 0) && (i + 1 < argc)) theConfig.mSynchronous = static_cast<uint32_t>(atoi(argv[++i]));
    else if (strcmp(argv[i], "--keep") == 0) fKeep = true;
  }
  yrLog_SetLevel(kyrLog_Warning);
  const std::filesystem::path theDBDir =
      std::filesystem::temp_directory_path() / ("ScanBench-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::remove_all(theDBDir);
  theConfig.mDataBasePath = theDBDir.c_str();
  const std::string theFolder = std::filesystem::absolute(argv[1]).string();

  long theBefore = 0;
  {
    TamarelDataBase theDB(&theConfig, nullptr, nullptr, false);
    if (!theDB.Open()) {
      fprintf(stderr, "cannot open the database in %s\n", theDBDir.c_str());
      return 1;
    }
    auto theParsers = Dovrane_NewParserManager(0);
    const TamarelUpdaterSettings theSettings;  // the configuration's defaults
    TamarelDataBaseUpdater theUpdater(&theDB, theParsers.get(), nullptr, &theConfig, nullptr, &theSettings);
    theDB.SetHelpers(&theUpdater, nullptr);
    theBefore = PeakRSSKiB();

    auto theStart = std::chrono::steady_clock::now();
    theDB.AddSharedFolder(theFolder.c_str());
    theUpdater.RunBurst();
    const double theFirst = Seconds(theStart);
    yruint64 theItems = 0, theFolders = 0;
    theDB.GetUInt64At(&theItems, 0, "SELECT COUNT(*) FROM MediaItem;");
    theDB.GetUInt64At(&theFolders, 0, "SELECT COUNT(*) FROM ContainerItem WHERE RootKey != 0;");
    printf("first scan: %llu items, %llu folders in %.2f s: %.0f files/s\n", static_cast<unsigned long long>(theItems),
           static_cast<unsigned long long>(theFolders), theFirst, theItems / theFirst);

    theStart = std::chrono::steady_clock::now();
    theDB.ForceUpdate();
    theUpdater.RunBurst();
    yruint64 theAfter = 0;
    theDB.GetUInt64At(&theAfter, 0, "SELECT COUNT(*) FROM MediaItem;");
    printf("rescan of the unchanged library: %.3f s (%llu items)\n", Seconds(theStart),
           static_cast<unsigned long long>(theAfter));
    theDB.SetHelpers(nullptr, nullptr);
  }
  printf("peak RSS %ld KiB (%ld KiB before scanning); journal %s, synchronous %u\n", PeakRSSKiB(), theBefore,
         theConfig.mJournalMode.c_str(), theConfig.mSynchronous);
  if (!fKeep) std::filesystem::remove_all(theDBDir);
  return 0;
}
