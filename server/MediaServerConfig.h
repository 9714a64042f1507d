// The server's view of its configuration files:
//   "ConfigPath.ini"       where the read-only and read-write configuration directories are,
//   "SorvaneServer.ini"    every server setting (read through yrConfig over both directories),
//   "SorvaneSettings.ini"  the PIN code, obfuscated.
// Filled once by Load() on the main thread, then read from every thread. The writers (friendly name,
// play-speed options, PIN) come from the bus thread; yrConfig serialises itself.
#pragma once

#include <stdint.h>

#include <memory>
#include <mutex>

#include "yrCString.h"
#include "yrStringList.h"

class yrConfig;

// Settings of the server ini that have a fixed default (and maybe a rule); one row each in the table
// of MediaServerConfig.cpp, in the same order.
enum class MediaServerSetting : uint32_t {
  DLNALifeTime,
  ObjectUpdateID,
  ProvideDuration,
  ProvideSize,
  ResourceSortPolicy,
  SortCapabilities,
  SearchCapabilities,
  VideoAlbumArtURI,
  FriendlyNameXBoxSuffix,
  CTTContext,
  AuthorizationEnable,
  AuthorizationDefault,
  AuthorizationTimeout,
  UploadNotify,
  HTTPAllowCache,
  HTTPStallingTimeOut,
  HTTPPreferredReadSize,
  HTTPSendBufferSize,
  HTTPDoNotChunkForUserAgent,
  HTTPForceStreamAtBitRate,
  PresentationPath,
  RecordDisplayName,
  PlayspeedOptions,
  MediaMapperReadPath,
  MediaMapperWritePath,
  SRSConflictResolution,
  Count
};

enum class MediaServerSettingKind : uint8_t { Option, Unsigned, Signed, Text };

// How a read value is corrected.
enum class MediaServerSettingRule : uint8_t {
  None,
  RangeOrDefault,  // outside mMinimum..mMaximum gives the default
  AtLeast,         // below mMinimum gives mMinimum
};

struct MediaServerSettingInfo {
  MediaServerSetting mSetting;
  const char* mSection;
  const char* mKey;
  MediaServerSettingKind mKind;
  const char* mDefaultText;  // Text settings
  int64_t mDefault;          // Option (0/1), Unsigned and Signed settings
  MediaServerSettingRule mRule;
  int64_t mMinimum;
  int64_t mMaximum;
};

// The row of a setting (never null for a setting below Count).
const MediaServerSettingInfo* MediaServerConfig_GetSettingInfo(MediaServerSetting aSetting);

#define kMediaServerConfig_ServerIniName "SorvaneServer.ini"
#define kMediaServerConfig_SettingsIniName "SorvaneSettings.ini"
#define kMediaServerConfig_DefaultPinCode "7315"

class MediaServerConfig {
public:
  MediaServerConfig();
  virtual ~MediaServerConfig();
  MediaServerConfig(const MediaServerConfig&) = delete;
  MediaServerConfig& operator=(const MediaServerConfig&) = delete;

  // Reads the path file and opens the server ini. False when the path file is missing or unusable.
  bool Load();

  // The server ini, for the UPnP configuration readers; null before Load.
  yrConfig* GetConfigFile() const { return mConfig.get(); }
  void GetPaths(yrCString& aReadOnly, yrCString& aReadWrite) const;
  // [MediaMapper] ReadPath against the read-only directory and WritePath against the read-write one.
  void GetMediaMapperPaths(yrCString& aReadOnly, yrCString& aReadWrite) const;

  // Generic access to the table (defaults and rules applied).
  bool IsOn(MediaServerSetting aSetting) const;
  uint32_t GetUnsigned(MediaServerSetting aSetting) const;
  int32_t GetSigned(MediaServerSetting aSetting) const;
  yrCString GetText(MediaServerSetting aSetting) const;

  bool SpecialOptionIsSet(const char* aKey) const { return OptionIsSet("Special", aKey, false); }
  bool OptionIsSet(const char* aSection, const char* aKey, bool afDefault) const;

  uint32_t GetDLNALifeTime() const { return mDLNALifeTime; }
  bool HasThumbnailSize() const { return mfHasThumbnailSize; }
  bool SupportAuthorization() const { return mfSupportAuthorization; }
  bool SupportObjectUpdateID() const { return mfSupportObjectUpdateID; }

  bool ProvideDuration() const { return IsOn(MediaServerSetting::ProvideDuration); }
  bool ProvideSize() const { return IsOn(MediaServerSetting::ProvideSize); }
  bool HasVideoAlbumArtURI() const { return IsOn(MediaServerSetting::VideoAlbumArtURI); }
  bool SupportUploadNotification() const { return IsOn(MediaServerSetting::UploadNotify); }
  bool AllowHTTPStreamingCache() const { return IsOn(MediaServerSetting::HTTPAllowCache); }
  bool ForceStreamAtBitRate() const { return IsOn(MediaServerSetting::HTTPForceStreamAtBitRate); }
  bool SupportSRSConflictResolution() const { return IsOn(MediaServerSetting::SRSConflictResolution); }

  yrCString GetResourceSortPolicy() const { return GetText(MediaServerSetting::ResourceSortPolicy); }
  yrCString GetSortCapabilities() const { return GetText(MediaServerSetting::SortCapabilities); }
  // The configured list; with ObjectUpdateID on, the two update-ID names are added when missing.
  yrCSVStringList GetSearchCapabilities() const;
  yrCString GetFriendlyNameXBoxSuffix() const { return GetText(MediaServerSetting::FriendlyNameXBoxSuffix); }
  // [Special] DLNA: 0..2, anything else 0.
  uint32_t GetCTTContext() const { return static_cast<uint32_t>(GetSigned(MediaServerSetting::CTTContext)); }

  yrCString GetAuthorizationDefault() const { return GetText(MediaServerSetting::AuthorizationDefault); }
  uint32_t GetAuthorizationTimeout() const { return GetUnsigned(MediaServerSetting::AuthorizationTimeout); }

  uint32_t GetHTTPStallingTimeOut() const { return GetUnsigned(MediaServerSetting::HTTPStallingTimeOut); }
  uint32_t GetPreferredReadSize() const { return GetUnsigned(MediaServerSetting::HTTPPreferredReadSize); }
  uint32_t GetSendBufferSize() const { return GetUnsigned(MediaServerSetting::HTTPSendBufferSize); }
  yrCString GetDoNotChunkUserAgentList() const { return GetText(MediaServerSetting::HTTPDoNotChunkForUserAgent); }

  yrCString GetPresentationFilesPath() const { return GetText(MediaServerSetting::PresentationPath); }
  yrCString GetRecordDisplayName() const { return GetText(MediaServerSetting::RecordDisplayName); }

  uint32_t GetPlaySpeedOptions() const { return GetUnsigned(MediaServerSetting::PlayspeedOptions); }
  bool SetPlaySpeedOptions(uint32_t aBits);

  // Writes [UPnP] FriendlyName and saves the server ini; the result of the save. A name that cannot be
  // saved is taken back (the name stays as it was).
  bool SetFriendlyName(const char* aName);

  // Reads the settings ini afresh on every call; "7315" when no PIN is stored.
  yrCString GetPinCode() const;
  bool SetPinCode(const yrCString& aPinCode);

  yrCString GetPluginsPath(const char* aDefaultPath) const;
  // Whether the plug-in library aFileName (e.g. "CDS_Example.so" with prefix "CDS_") may be loaded:
  // [Plugins] <name without prefix, extension and build suffix>, default on.
  bool GetPluginActive(const char* aPrefix, const char* aFileName) const;

  // Largest [ThumbnailSize] edge for the tokens of a User-Agent text. False (outputs untouched) when the
  // section is empty; otherwise both outputs are set (0 when no token matched).
  bool GetMaxThumbnailDimensions(const char* aUserAgent, uint32_t& aMaxHeight, uint32_t& aMaxWidth) const;
  bool GetUserAgentMaxThumbnailDimensions(const char* aToken, uint32_t& aMaxHeight, uint32_t& aMaxWidth) const;

private:
  int64_t ApplyRule(const MediaServerSettingInfo& anInfo, int64_t aValue) const;

  std::unique_ptr<yrConfig> mConfig;
  yrCString mReadOnlyPath;
  yrCString mReadWritePath;
  uint32_t mDLNALifeTime;
  bool mfHasThumbnailSize;
  bool mfSupportAuthorization;
  bool mfSupportObjectUpdateID;
  // Serialises the read-modify-write of the settings ini.
  mutable std::mutex mSettingsLock;
};
