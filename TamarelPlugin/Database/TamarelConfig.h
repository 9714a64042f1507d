// The content plug-in's settings: "TamarelDataBase.ini" (sections Content, Tamarel, Thumbnails, Special,
// Upload) and two flags of the server's environment. This class is the only reader of that file: the
// database, the updater and the resource logic all ask it.
//
// Flags and lists marked "cached" are read once at construction (a restart sees a file change); every
// other value is read at each call, so what a writer stores is seen at once. Writers save the file at once.
#pragma once

#include <stdint.h>

#include <memory>

#include "yrCString.h"
#include "yrStringList.h"

class yrConfig;
typedef struct yrPropertyList yrPropertyList;

constexpr const char kTamarelConfig_FileName[] = "TamarelDataBase.ini";

// Parser option bits of [Content] ParseOptions.
enum : uint32_t {
  kTamarelParseOption_AllParsersIfNoExtension = 1,
  kTamarelParseOption_AllParsersIfFailed = 2,
  kTamarelParseOption_AllParsersEverytime = 4,
  kTamarelParseOption_ParseFullFileIfVBR = 8,
};

class TamarelConfig {
public:
  // Reads "ReadOnlyConfigPath" and "ReadWriteConfigPath" of the environment (null: no file, defaults).
  explicit TamarelConfig(yrPropertyList* anEnvironmentInfo);
  virtual ~TamarelConfig();
  TamarelConfig(const TamarelConfig&) = delete;
  TamarelConfig& operator=(const TamarelConfig&) = delete;

  // Environment flags.
  bool GoldenDMSMode() const { return mfGoldenDMS; }
  bool SupportUpdateObject() const { return mfSupportUpdateObject; }

  // [Content] (lists and flags cached).
  const yrCSVStringList* GetExcludeFileList() const { return &mExcludeFileList; }
  const yrCSVStringList* GetExcludeFolderList() const { return &mExcludeFolderList; }
  const yrCSVStringList* GetExcludeFolderContainingList() const { return &mExcludeFolderContainingList; }
  const yrCSVStringList* GetExcludeDLNAProfileList() const { return &mExcludeDLNAProfileList; }
  virtual bool PlaylistEnabled() const { return mfPlaylistEnabled; }
  virtual bool AllMediaEnabled() const { return mfAllMediaEnabled; }
  virtual bool MusicEnabled() const { return mfMusicEnabled; }
  virtual bool VideoEnabled() const { return mfVideoEnabled; }
  virtual bool PictureEnabled() const { return mfPictureEnabled; }
  bool iTunesEnabled() const { return mfiTunesEnabled; }
  bool GenerateM3U() const { return mfGenerateM3U; }
  bool GenerateDIDLV() const { return mfGenerateDIDLV; }
  uint32_t GetParserSpecsLevel() const;  // 0 Normal, 1 CVP2, 2 Advanced, 3 Development
  uint32_t GetParseOptions() const;      // kTamarelParseOption_* bits

  // [Tamarel].
  yrCString GetDataBasePath() const;  // the read-write configuration directory when not set
  bool GetSQLiteDatabaseInRAM() const;
  yrCString GetSQLiteJournalMode() const;
  uint32_t GetSQLiteSynchronousMode() const;
  uint32_t GetSQLiteTempStoreMode() const;
  uint64_t GetSQLiteCacheSize() const;      // bytes
  uint64_t GetSQLiteSoftHeapLimit() const;  // bytes, 0 = none
  bool GetExplainQueryPlan() const;
  int32_t GetScanInterval() const;          // seconds, -1 = never
  uint32_t GetUpdateIDInterval() const;     // milliseconds
  uint32_t GetCommandCacheSize() const;     // bytes
  uint32_t GetByIndexClusterSize() const;
  uint32_t GetThumbnailAlbumSearchMaxDurationMS() const;
  bool DirModificationDateReliable() const;
  uint32_t GetCacheSizeInKB() const;
  yrCString GetDefaultFolders() const;

  // [Thumbnails].
  bool GetThumbnailEnable() const;
  bool GetThumbnailPictureProvider() const;
  bool GetThumbnailEmbeddedProvider() const;
  bool GetThumbnailSameNameProvider() const;
  bool GetThumbnailIPCProvider() const;
  uint32_t GetThumbnailIPCProviderTimeout() const;
  bool GetThumbnailUseDefaultProvider() const;
  bool GetThumbnailFastRescale() const;

  // [Special].
  bool PrinterServerMode() const { return mfPrinterServerMode; }
  virtual bool SpecialOptionIsSet(const char* aKey) const;
  bool BenchMarkEnabled() const { return mfBenchMarkEnabled; }
  yrCString GetLivePrefix() const;

  // [Upload].
  yrCString GetUploadVideoFolder() const;
  yrCString GetUploadMusicFolder() const;
  yrCString GetUploadPictureFolder() const;

  // Writers: each stores the value and saves the file.
  bool SetScanInterval(int32_t aSeconds);
  bool SetMusic(bool afEnabled);
  bool SetVideo(bool afEnabled);
  bool SetPicture(bool afEnabled);
  bool SetiTunes(bool afEnabled);
  bool SetAllMedia(bool afEnabled);  // the cached flag keeps its value until the next start
  bool RemoveDefaultFolders();
  // Writes [Tamarel] DefaultFolders and saves the file.
  bool SetDefaultFolders(const char* aFolders);

  // What the media database reads (test doubles of the database override these).
  virtual yrCString DataBasePath() const { return GetDataBasePath(); }
  virtual bool SQLiteDatabaseInRAM() const { return GetSQLiteDatabaseInRAM(); }
  virtual yrCString SQLiteJournalMode() const { return GetSQLiteJournalMode(); }
  virtual uint32_t SQLiteSynchronousMode() const { return GetSQLiteSynchronousMode(); }
  virtual uint32_t SQLiteTempStoreMode() const { return GetSQLiteTempStoreMode(); }
  virtual uint64_t SQLiteCacheSize() const { return GetSQLiteCacheSize(); }
  virtual uint32_t SQLiteSoftHeapLimit() const;  // bytes, capped at 0xFFFFFFFF
  virtual bool SQLiteExplainQueryPlan() const { return GetExplainQueryPlan(); }
  virtual uint32_t ByIndexClusterSize() const { return GetByIndexClusterSize(); }

  yrConfig* GetConfigFile() const { return mConfig.get(); }

protected:
  // For test doubles: no file, every value its default.
  TamarelConfig() : TamarelConfig(nullptr) {}

private:
  bool WriteContentFlag(const char* aKey, bool afEnabled, bool* afCached);

  std::unique_ptr<yrConfig> mConfig;
  yrCString mReadWritePath;
  bool mfGoldenDMS = false;
  bool mfPrinterServerMode = false;
  bool mfPlaylistEnabled = true;
  bool mfAllMediaEnabled = true;
  bool mfMusicEnabled = true;
  bool mfVideoEnabled = true;
  bool mfPictureEnabled = true;
  bool mfiTunesEnabled = false;
  yrCSVStringList mExcludeFileList;
  yrCSVStringList mExcludeFolderList;
  yrCSVStringList mExcludeFolderContainingList;
  yrCSVStringList mExcludeDLNAProfileList;
  bool mfGenerateM3U = false;
  bool mfGenerateDIDLV = false;
  bool mfSupportUpdateObject = false;
  bool mfBenchMarkEnabled = false;
};
