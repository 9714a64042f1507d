// The plug-in's settings over "TamarelDataBase.ini".
#include "TamarelConfig.h"

#include "yrConfig.h"
#include "yrPropertyList.h"

namespace {

// A number of the file: read as a signed 32-bit value, then brought into range. Where mfNeverBelowOne, a
// value below 1 is -1 (never), as the console and the bus set it; otherwise a value below mLow becomes
// mLowValue, a value above mHigh becomes mHigh; the result is multiplied by mScale (computed in 64 bits).
struct NumberKey {
  const char* mSection;
  const char* mKey;
  int32_t mDefault;
  int64_t mLow;
  // Replaces a value below mLow and can differ from it: with mLow 1 and mLowValue 256, as in the
  // CacheSize row, 0 becomes 256 while 5 stays 5.
  int64_t mLowValue;
  int64_t mHigh;
  int64_t mScale;
  // Tested before the range, so for ScanInterval 0 gives -1, whereas 100 is a real interval and is
  // raised to 300.
  bool mfNeverBelowOne;
};

// For rows without an upper bound. The value read has 32 bits, so even its maximum multiplied by
// 1024 (about 2.2e12) still fits in 64 bits.
constexpr int64_t kNoLimit = INT64_MAX;

// Each enumerator is the index of its row in kNumbers, so both lists must keep the same order; a
// row inserted in only one of them makes the getters after it read another setting.
enum NumberID {
  kSynchronousMode,
  kTempStoreMode,
  kSQLiteCacheSize,
  kSQLiteSoftHeapLimit,
  kScanInterval,
  kUpdateIDInterval,
  kCommandCacheSize,
  kByIndexClusterSize,
  kAlbumSearchMaxTimeMS,
  kCacheSize,
};

// Columns follow NumberKey: section, key, default, low, low value, high, scale, never-below-one.
// Limits and defaults are in the unit of the file, before scaling: SQLiteCacheSize 512 is returned
// as 524288, and UpdateIDInterval 300 as 300000.
constexpr NumberKey kNumbers[] = {
    {"Tamarel", "SQLiteSynchronousMode", 1, 0, 0, 2, 1, false},
    {"Tamarel", "SQLiteTempStoreMode", 0, 0, 0, 2, 1, false},
    {"Tamarel", "SQLiteCacheSize", 512, 512, 512, 20480, 1024, false},
    {"Tamarel", "SQLiteSoftHeapLimit", 0, 0, 0, kNoLimit, 1024, false},
    {"Tamarel", "ScanInterval", -1, 300, 300, kNoLimit, 1, true},
    {"Tamarel", "UpdateIDInterval", 300, 10, 10, 3600, 1000, false},
    {"Tamarel", "CommandCacheSize", 128, 1, 1, 1024, 1024, false},
    {"Tamarel", "ByIndexClusterSize", 30, 10, 10, 10000, 1, false},
    {"Tamarel", "AlbumSearchMaxTimeMS", 3000, 500, 500, 15000, 1, false},
    {"Tamarel", "CacheSize", 256, 1, 256, 512000, 1, false},
};

// [Thumbnails] switches kept as numbers (non-zero on, default 1).
constexpr const char* kThumbnailNumberSwitches[] = {"Enable", "PictureProvider", "EmbeddedProvider", "SameNameProvider"};

// The position in this array is the number GetParserSpecsLevel returns, so reordering the names
// changes the meaning of existing settings.
constexpr const char* kParserSpecsLevels[] = {"Normal", "CVP2", "Advanced", "Development"};

// Ties a name accepted in the ParseOptions list to the bit it sets in the mask.
struct ParseOptionName {
  const char* mName;
  uint32_t mBit;
};
constexpr ParseOptionName kParseOptions[] = {
    {"AllParsersIfNoExtension", kTamarelParseOption_AllParsersIfNoExtension},
    {"AllParsersIfFailed", kTamarelParseOption_AllParsersIfFailed},
    {"AllParsersEverytime", kTamarelParseOption_AllParsersEverytime},
    {"ParseFullFileIfVBR", kTamarelParseOption_ParseFullFileIfVBR},
};

// The -1 for "never" returns before the multiplication, so it is never scaled. For the other
// values the range comes first and the scale last: SQLiteCacheSize 30000 is cut to 20480, then
// becomes 20971520.
int64_t Clamp(const NumberKey& aKey, int64_t aValue) {
  if (aKey.mfNeverBelowOne && aValue < 1) return -1;
  if (aValue < aKey.mLow) aValue = aKey.mLowValue;
  if (aValue > aKey.mHigh) aValue = aKey.mHigh;
  return aValue * aKey.mScale;
}

// The default takes the same path as a value from the file, so it is ranged and scaled too:
// ScanInterval's default of -1 comes out as -1 through the never rule.
int64_t ReadNumber(const yrConfig& aConfig, NumberID anID) {
  const NumberKey& theKey = kNumbers[anID];
  return Clamp(theKey, aConfig.GetInt32(theKey.mSection, theKey.mKey, theKey.mDefault));
}

// Saturates instead of wrapping: a negative value gives 0 and one above 32 bits gives UINT32_MAX.
uint32_t ToUInt32(int64_t aValue) {
  if (aValue < 0) return 0;
  return aValue > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(aValue);
}

// True only when the call reports success and the number is non-zero, so a flag that can't be read
// counts as off.
bool EnvironmentFlag(yrPropertyList* anEnvironment, const char* aKey) {
  uint32_t theValue = 0;
  return yrPropertyList_GetUInt32(anEnvironment, aKey, &theValue) != 0 && theValue != 0;
}

// A null text becomes an empty string, so the callers can use c_str() without a test.
yrCString EnvironmentText(yrPropertyList* anEnvironment, const char* aKey) {
  const char* theText = yrPropertyList_GetString(anEnvironment, aKey);
  return yrCString(theText != nullptr ? theText : "");
}

}  // namespace

// Opens the settings first, since everything after the environment flags reads through mConfig.
// The [Content] lists and switches are read here once and kept in members, while most other
// getters ask mConfig at each call.
TamarelConfig::TamarelConfig(yrPropertyList* anEnvironmentInfo) {
  const yrCString theReadOnly = EnvironmentText(anEnvironmentInfo, "ReadOnlyConfigPath");
  // Kept as a member because GetDataBasePath falls back on it later; it must be set before the
  // next line passes it to yrConfig.
  mReadWritePath = EnvironmentText(anEnvironmentInfo, "ReadWriteConfigPath");
  mConfig = std::make_unique<yrConfig>(theReadOnly.c_str(), mReadWritePath.c_str(), kTamarelConfig_FileName);
  mfGoldenDMS = EnvironmentFlag(anEnvironmentInfo, "GoldenDMS");
  mfSupportUpdateObject = EnvironmentFlag(anEnvironmentInfo, "UpdateObject");

  mExcludeFileList.SetFromCSV(mConfig->GetString("Content", "ExcludeFile").c_str());
  mExcludeFolderList.SetFromCSV(mConfig->GetString("Content", "ExcludeFolder").c_str());
  mExcludeFolderContainingList.SetFromCSV(mConfig->GetString("Content", "ExcludeFolderContaining").c_str());
  mExcludeDLNAProfileList.SetFromCSV(mConfig->GetString("Content", "ExcludeDLNAProfile").c_str());

  mfPlaylistEnabled = mConfig->OptionIsSet("Content", "Playlist", true);
  mfAllMediaEnabled = mConfig->OptionIsSet("Content", "AllMedia", true);
  mfMusicEnabled = mConfig->OptionIsSet("Content", "Music", true);
  mfVideoEnabled = mConfig->OptionIsSet("Content", "Video", true);
  mfPictureEnabled = mConfig->OptionIsSet("Content", "Picture", true);
  mfiTunesEnabled = mConfig->OptionIsSet("Content", "iTunes", false);
  mfBenchMarkEnabled = SpecialOptionIsSet("BenchMark");

  // Both formats may be on together: "m3u, didlv" sets both flags, as the blank is trimmed from
  // each entry. Other names are ignored.
  const yrCSVStringList theFormats(mConfig->GetString("Content", "PlaylistFormat").c_str());
  for (const yrCString& theFormat : theFormats) {
    // The list's entries are const and Trim changes the string in place, hence the copy.
    yrCString theName(theFormat);
    theName.Trim();
    if (theName.Equals("m3u", true)) mfGenerateM3U = true;
    if (theName.Equals("didlv", true)) mfGenerateDIDLV = true;
  }
  mfPrinterServerMode = SpecialOptionIsSet("PrinterServerMode");
}

TamarelConfig::~TamarelConfig() = default;

// Returns the index of the matching name, so "CVP2" gives 1 and "Development" gives 3. An unknown
// name gives 0, the same as "Normal".
uint32_t TamarelConfig::GetParserSpecsLevel() const {
  const yrCString theLevel = mConfig->GetString("Content", "ParserSpecsLevel", "Normal");
  for (uint32_t i = 0; i < sizeof(kParserSpecsLevels) / sizeof(kParserSpecsLevels[0]); ++i)
    if (theLevel.Equals(kParserSpecsLevels[i], true)) return i;
  return 0;
}

// Combines the bits of all known names in the comma-separated list; unknown names add nothing and
// a repeated name changes nothing.
uint32_t TamarelConfig::GetParseOptions() const {
  uint32_t theOptions = 0;
  const yrCSVStringList theNames(mConfig->GetString("Content", "ParseOptions").c_str());
  for (const yrCString& theEntry : theNames) {
    yrCString theName(theEntry);
    // The entry is lower-cased but the table's names are in mixed case, so the match below relies
    // on Equals ignoring case.
    theName.Trim().ToLower();
    for (const ParseOptionName& theOption : kParseOptions)
      if (theName.Equals(theOption.mName, true)) theOptions |= theOption.mBit;
  }
  return theOptions;
}

// Without a configured path the database goes to the folder of the read-write configuration.
yrCString TamarelConfig::GetDataBasePath() const {
  const yrCString thePath = mConfig->GetString("Tamarel", "DataBasePath");
  return thePath.IsEmpty() ? mReadWritePath : thePath;
}

bool TamarelConfig::GetSQLiteDatabaseInRAM() const { return mConfig->OptionIsSet("Tamarel", "SQLiteDatabaseInRAM", false); }
yrCString TamarelConfig::GetSQLiteJournalMode() const { return mConfig->GetString("Tamarel", "SQLiteJournalMode", "WAL"); }
uint32_t TamarelConfig::GetSQLiteSynchronousMode() const { return ToUInt32(ReadNumber(*mConfig, kSynchronousMode)); }
uint32_t TamarelConfig::GetSQLiteTempStoreMode() const { return ToUInt32(ReadNumber(*mConfig, kTempStoreMode)); }
// The cast can't meet a negative number: anything below 512, negative values included, is raised
// to 512 before scaling.
uint64_t TamarelConfig::GetSQLiteCacheSize() const { return static_cast<uint64_t>(ReadNumber(*mConfig, kSQLiteCacheSize)); }
uint64_t TamarelConfig::GetSQLiteSoftHeapLimit() const {
  return static_cast<uint64_t>(ReadNumber(*mConfig, kSQLiteSoftHeapLimit));
}
// The 32-bit form of the limit, capped rather than truncated: 4194304 in the file is 4294967296
// after scaling, which a plain cast would turn into 0.
uint32_t TamarelConfig::SQLiteSoftHeapLimit() const {
  const uint64_t theLimit = GetSQLiteSoftHeapLimit();
  return theLimit > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(theLimit);
}
bool TamarelConfig::GetExplainQueryPlan() const { return mConfig->OptionIsSet("Tamarel", "SQLiteExplainQueryPlan", false); }
// Stays signed, unlike its neighbours, because -1 (never) must reach the caller; ToUInt32 would
// turn it into 0.
int32_t TamarelConfig::GetScanInterval() const {
  const int64_t theValue = ReadNumber(*mConfig, kScanInterval);
  return theValue > INT32_MAX ? INT32_MAX : static_cast<int32_t>(theValue);
}
uint32_t TamarelConfig::GetUpdateIDInterval() const { return ToUInt32(ReadNumber(*mConfig, kUpdateIDInterval)); }
uint32_t TamarelConfig::GetCommandCacheSize() const { return ToUInt32(ReadNumber(*mConfig, kCommandCacheSize)); }
uint32_t TamarelConfig::GetByIndexClusterSize() const { return ToUInt32(ReadNumber(*mConfig, kByIndexClusterSize)); }

uint32_t TamarelConfig::GetThumbnailAlbumSearchMaxDurationMS() const {
  // Older files keep the setting under [Thumbnails]; [Tamarel] wins when both have it.
  const NumberKey& theKey = kNumbers[kAlbumSearchMaxTimeMS];
  // The old section is used only when it alone has the key; when neither has it, [Tamarel] is read
  // and yields the default of 3000.
  const char* theSection =
      (!mConfig->HasKey("Tamarel", theKey.mKey) && mConfig->HasKey("Thumbnails", theKey.mKey)) ? "Thumbnails"
                                                                                                : "Tamarel";
  // Calls Clamp directly because ReadNumber is bound to the section in the table. Both sections
  // thus get the same range: 200 becomes 500 and 20000 becomes 15000.
  return ToUInt32(Clamp(theKey, mConfig->GetInt32(theSection, theKey.mKey, theKey.mDefault)));
}

bool TamarelConfig::DirModificationDateReliable() const {
  return mConfig->OptionIsSet("Tamarel", "DirModificationDateReliable", false);
}
uint32_t TamarelConfig::GetCacheSizeInKB() const { return ToUInt32(ReadNumber(*mConfig, kCacheSize)); }
yrCString TamarelConfig::GetDefaultFolders() const { return mConfig->GetString("Tamarel", "DefaultFolders"); }

// This getter and the three provider getters below pick their key by position in
// kThumbnailNumberSwitches, so its order must not change. Any non-zero number, even a negative
// one, means on.
bool TamarelConfig::GetThumbnailEnable() const { return mConfig->GetInt32("Thumbnails", kThumbnailNumberSwitches[0], 1) != 0; }
bool TamarelConfig::GetThumbnailPictureProvider() const {
  return mConfig->GetInt32("Thumbnails", kThumbnailNumberSwitches[1], 1) != 0;
}
bool TamarelConfig::GetThumbnailEmbeddedProvider() const {
  return mConfig->GetInt32("Thumbnails", kThumbnailNumberSwitches[2], 1) != 0;
}
bool TamarelConfig::GetThumbnailSameNameProvider() const {
  return mConfig->GetInt32("Thumbnails", kThumbnailNumberSwitches[3], 1) != 0;
}
bool TamarelConfig::GetThumbnailIPCProvider() const { return mConfig->OptionIsSet("Thumbnails", "IPCProvider", false); }
// Read outside kNumbers, so no range is applied to the value.
uint32_t TamarelConfig::GetThumbnailIPCProviderTimeout() const {
  return mConfig->GetUInt32("Thumbnails", "IPCProviderTimeout", 2000);
}
// The stored switch is negative, so the result is inverted: without the key the default provider
// is used.
bool TamarelConfig::GetThumbnailUseDefaultProvider() const {
  return !mConfig->OptionIsSet("Thumbnails", "DoNotUseDefault", false);
}
bool TamarelConfig::GetThumbnailFastRescale() const { return mConfig->OptionIsSet("Thumbnails", "FastRescale", false); }

bool TamarelConfig::SpecialOptionIsSet(const char* aKey) const { return mConfig->OptionIsSet("Special", aKey, false); }

// Only the returned copy gets forward slashes; the stored setting keeps its text.
yrCString TamarelConfig::GetLivePrefix() const {
  yrCString thePrefix = mConfig->GetString("Special", "LivePrefix");
  thePrefix.Replace("\\", "/");
  return thePrefix;
}

yrCString TamarelConfig::GetUploadVideoFolder() const { return mConfig->GetString("Upload", "VideoFolder", "/"); }
yrCString TamarelConfig::GetUploadMusicFolder() const { return mConfig->GetString("Upload", "MusicFolder", "/"); }
yrCString TamarelConfig::GetUploadPictureFolder() const { return mConfig->GetString("Upload", "PictureFolder", "/"); }

// Stores the number as given; the range is applied when GetScanInterval reads it. After setting 60
// the getter returns 300, and after 0 it returns -1.
bool TamarelConfig::SetScanInterval(int32_t aSeconds) {
  return mConfig->SetInt32("Tamarel", "ScanInterval", aSeconds) && mConfig->Save();
}

// The cached member changes before the write, so after a false result the running program already
// uses the new value although it may not have reached the file. Save runs only when the value was
// set.
bool TamarelConfig::WriteContentFlag(const char* aKey, bool afEnabled, bool* afCached) {
  if (afCached != nullptr) *afCached = afEnabled;
  return mConfig->SetUInt32("Content", aKey, afEnabled ? 1 : 0) && mConfig->Save();
}

bool TamarelConfig::SetMusic(bool afEnabled) { return WriteContentFlag("Music", afEnabled, &mfMusicEnabled); }
bool TamarelConfig::SetVideo(bool afEnabled) { return WriteContentFlag("Video", afEnabled, &mfVideoEnabled); }
bool TamarelConfig::SetPicture(bool afEnabled) { return WriteContentFlag("Picture", afEnabled, &mfPictureEnabled); }
bool TamarelConfig::SetiTunes(bool afEnabled) { return WriteContentFlag("iTunes", afEnabled, &mfiTunesEnabled); }
bool TamarelConfig::SetAllMedia(bool afEnabled) { return WriteContentFlag("AllMedia", afEnabled, nullptr); }

bool TamarelConfig::RemoveDefaultFolders() { return SetDefaultFolders(""); }

// There is no cached member to refresh here, since GetDefaultFolders reads mConfig at each call.
// False means that setting or saving failed.
bool TamarelConfig::SetDefaultFolders(const char* aFolders) {
  return mConfig->SetString("Tamarel", "DefaultFolders", aFolders) && mConfig->Save();
}
