/*
 * Reads and writes the server's settings, most of them through a table that gives each setting its
 * section, key, kind, default and limits. Load finds the two configuration paths, opens the
 * server's file and caches a few values; before that, the table getters answer with defaults and
 * the setters of that file fail. The typed getters look up the row, check its kind, read the value
 * and apply the row's rule where it is a number. The PIN code lives in a separate settings file,
 * which is opened for each access under a lock. Thumbnail limits are matched against the words of
 * a client's user agent.
 */
#include "MediaServerConfig.h"

#include <string.h>

#include "UPnPUtil.h"
#include "yrConfig.h"
#include "yrConfigConfig.h"
#include "yrLog.h"
#include "yrObfuscate.h"
#include "yrPathName.h"
#include "yrPlatform.h"

namespace {

using K = MediaServerSettingKind;
using R = MediaServerSettingRule;
using S = MediaServerSetting;

// The columns are setting, section, key, kind, default text, default number, rule, minimum and
// maximum. Text rows use the default text and the other kinds the default number. The enum value
// is the index into this table, so a new setting needs its row at the same position as in the
// enum.
constexpr MediaServerSettingInfo kSettings[] = {
    {S::DLNALifeTime, "UPnP", "DLNALifeTime", K::Unsigned, nullptr, 5, R::RangeOrDefault, 5, 15},
    {S::ObjectUpdateID, "UPnP", "ObjectUpdateID", K::Option, nullptr, 0, R::None, 0, 0},
    {S::ProvideDuration, "UPnP", "ProvideDuration", K::Option, nullptr, 1, R::None, 0, 0},
    {S::ProvideSize, "UPnP", "ProvideSize", K::Option, nullptr, 1, R::None, 0, 0},
    {S::ResourceSortPolicy, "UPnP", "ResourceSortPolicy", K::Text, "default", 0, R::None, 0, 0},
    {S::SortCapabilities, "UPnP", "SortCapabilities", K::Text, "dc:title,dc:creator,dc:date,upnp:album,upnp:genre", 0,
     R::None, 0, 0},
    {S::SearchCapabilities, "UPnP", "SearchCapabilities", K::Text,
     "dc:title,dc:creator,upnp:album,upnp:genre,dc:date,upnp:class,@refID", 0, R::None, 0, 0},
    {S::VideoAlbumArtURI, "UPnP", "VideoAlbumArtURI", K::Option, nullptr, 0, R::None, 0, 0},
    {S::FriendlyNameXBoxSuffix, "UPnP", "FriendlyNameXBoxSuffix", K::Text, "Yarro", 0, R::None, 0, 0},
    {S::CTTContext, "Special", "DLNA", K::Signed, nullptr, 0, R::RangeOrDefault, 0, 2},
    {S::AuthorizationEnable, "Authorization", "Enable", K::Option, nullptr, 0, R::None, 0, 0},
    {S::AuthorizationDefault, "Authorization", "Default", K::Text, "allow", 0, R::None, 0, 0},
    {S::AuthorizationTimeout, "Authorization", "Timeout", K::Unsigned, nullptr, 10, R::None, 0, 0},
    {S::UploadNotify, "Upload", "Notify", K::Option, nullptr, 0, R::None, 0, 0},
    {S::HTTPAllowCache, "HTTPStreaming", "AllowCache", K::Option, nullptr, 0, R::None, 0, 0},
    {S::HTTPStallingTimeOut, "HTTPStreaming", "StallingTimeOut", K::Unsigned, nullptr, 30, R::AtLeast, 5, 0},
    {S::HTTPPreferredReadSize, "HTTPStreaming", "PreferredReadSize", K::Unsigned, nullptr, 0x8000, R::None, 0, 0},
    {S::HTTPSendBufferSize, "HTTPStreaming", "SendBufferSize", K::Unsigned, nullptr, 0x40000, R::None, 0, 0},
    {S::HTTPDoNotChunkForUserAgent, "HTTPStreaming", "DoNotChunkForUserAgent", K::Text,
     "Xbox/,XBMC/,Windows-Media-Player/", 0, R::None, 0, 0},
    {S::HTTPForceStreamAtBitRate, "HTTPStreaming", "ForceStreamAtBitRate", K::Option, nullptr, 0, R::None, 0, 0},
    {S::PresentationPath, "Presentation", "Path", K::Text, "./Resources/WebFiles/DMS/", 0, R::None, 0, 0},
    {S::RecordDisplayName, "Record", "DisplayName", K::Text, "Internal Storage", 0, R::None, 0, 0},
    {S::PlayspeedOptions, "Playspeed", "Options", K::Unsigned, nullptr, 0, R::None, 0, 0},
    {S::MediaMapperReadPath, "MediaMapper", "ReadPath", K::Text, "./", 0, R::None, 0, 0},
    {S::MediaMapperWritePath, "MediaMapper", "WritePath", K::Text, "./", 0, R::None, 0, 0},
    {S::SRSConflictResolution, "SRS", "ConflictResolution", K::Option, nullptr, 0, R::None, 0, 0},
};

// Catches a setting added to the enum without a row, or a row without a setting.
static_assert(sizeof(kSettings) / sizeof(kSettings[0]) == static_cast<size_t>(S::Count),
              "one row per setting");

// Runs at compile time. The count alone would not notice two swapped rows, and the getters would
// then read the wrong key without any error.
constexpr bool RowsInOrder() {
  for (size_t i = 0; i < sizeof(kSettings) / sizeof(kSettings[0]); ++i)
    if (static_cast<size_t>(kSettings[i].mSetting) != i) return false;
  return true;
}
static_assert(RowsInOrder(), "rows in the order of MediaServerSetting");

// Names that GetSearchCapabilities adds when object update IDs are supported.
const char* const kObjectUpdateIDNames[] = {"upnp:objectUpdateID", "upnp:containerUpdateID"};

bool IsBlank(char aChar) { return aChar == ' ' || aChar == '\t'; }

}  // namespace

// Null for a value outside the table, S::Count included. A negative value becomes a huge size_t
// and fails the same test.
const MediaServerSettingInfo* MediaServerConfig_GetSettingInfo(MediaServerSetting aSetting) {
  const size_t theIndex = static_cast<size_t>(aSetting);
  return theIndex < static_cast<size_t>(S::Count) ? &kSettings[theIndex] : nullptr;
}

// The lifetime starts at the default of its table row, so the object holds a usable value even
// before Load.
MediaServerConfig::MediaServerConfig()
    : mDLNALifeTime(5), mfHasThumbnailSize(false), mfSupportAuthorization(false), mfSupportObjectUpdateID(false) {}

MediaServerConfig::~MediaServerConfig() = default;

bool MediaServerConfig::Load() {
  {
    // The inner block closes the path file before the server's own configuration is opened.
    yrConfigConfig thePathFile;
    if (!thePathFile.GetAndCheckPaths(mReadOnlyPath, mReadWritePath)) return false;
  }
  mConfig.reset(new yrConfig(mReadOnlyPath.c_str(), mReadWritePath.c_str(), kMediaServerConfig_ServerIniName));
  // The arguments are value, default, minimum and maximum, the order ApplyRule uses too. The
  // numbers repeat the DLNALifeTime row, so a change has to be made in both places.
  mDLNALifeTime = UPnPUtil_CheckRange(mConfig->GetUInt32("UPnP", "DLNALifeTime", 5), 5, 5, 15);
  // This and the two flags below are fixed at Load; a later change to the configuration does not
  // reach them. IsOn reads through mConfig, so the flags must be set after it is created.
  mfHasThumbnailSize = mConfig->GetKeyCount("ThumbnailSize") > 0;
  mfSupportAuthorization = IsOn(S::AuthorizationEnable);
  mfSupportObjectUpdateID = IsOn(S::ObjectUpdateID);
  return true;
}

void MediaServerConfig::GetPaths(yrCString& aReadOnly, yrCString& aReadWrite) const {
  aReadOnly = mReadOnlyPath;
  aReadWrite = mReadWritePath;
}

// Each configured path is joined to its own base, the read-only or the read-write folder, and then
// made a full path. With the default "./" that is the base folder itself.
void MediaServerConfig::GetMediaMapperPaths(yrCString& aReadOnly, yrCString& aReadWrite) const {
  const yrCString theRead = GetText(S::MediaMapperReadPath);
  const yrCString theWrite = GetText(S::MediaMapperWritePath);
  aReadOnly = yrPathName::MakeFullPath(yrPathName::Join(mReadOnlyPath.c_str(), theRead.c_str()).c_str());
  aReadWrite = yrPathName::MakeFullPath(yrPathName::Join(mReadWritePath.c_str(), theWrite.c_str()).c_str());
}

// The value travels as 64 bits so that both the unsigned and the signed 32-bit settings fit
// without changing sign.
int64_t MediaServerConfig::ApplyRule(const MediaServerSettingInfo& anInfo, int64_t aValue) const {
  switch (anInfo.mRule) {
    case R::RangeOrDefault:
      if (anInfo.mKind == K::Unsigned) {
        return UPnPUtil_CheckRange(static_cast<unsigned>(aValue), static_cast<unsigned>(anInfo.mDefault),
                                   static_cast<unsigned>(anInfo.mMinimum), static_cast<unsigned>(anInfo.mMaximum));
      }
      // Out of range gives the default, not the nearest limit: with the DLNA row (default 0, range
      // 0 to 2) a configured 7 becomes 0.
      return aValue < anInfo.mMinimum || aValue > anInfo.mMaximum ? anInfo.mDefault : aValue;
    case R::AtLeast:
      // Here the value is raised to the limit: a StallingTimeOut of 3 becomes 5, while 30 stays.
      // The row's maximum is not looked at.
      return aValue < anInfo.mMinimum ? anInfo.mMinimum : aValue;
    case R::None:
      break;
  }
  return aValue;
}

// A setting of another kind answers false, whatever its default. The numeric and text getters do
// likewise with 0 or an empty string, so a wrong getter shows as a missing value.
bool MediaServerConfig::IsOn(MediaServerSetting aSetting) const {
  const MediaServerSettingInfo* theInfo = MediaServerConfig_GetSettingInfo(aSetting);
  if (theInfo == nullptr || theInfo->mKind != K::Option) return false;
  return OptionIsSet(theInfo->mSection, theInfo->mKey, theInfo->mDefault != 0);
}

uint32_t MediaServerConfig::GetUnsigned(MediaServerSetting aSetting) const {
  const MediaServerSettingInfo* theInfo = MediaServerConfig_GetSettingInfo(aSetting);
  if (theInfo == nullptr || theInfo->mKind != K::Unsigned) return 0;
  const uint32_t theDefault = static_cast<uint32_t>(theInfo->mDefault);
  // Before Load the default stands in for the stored value and still passes through the rule.
  const uint32_t theValue = mConfig ? mConfig->GetUInt32(theInfo->mSection, theInfo->mKey, theDefault) : theDefault;
  return static_cast<uint32_t>(ApplyRule(*theInfo, theValue));
}

int32_t MediaServerConfig::GetSigned(MediaServerSetting aSetting) const {
  const MediaServerSettingInfo* theInfo = MediaServerConfig_GetSettingInfo(aSetting);
  if (theInfo == nullptr || theInfo->mKind != K::Signed) return 0;
  const int32_t theDefault = static_cast<int32_t>(theInfo->mDefault);
  const int32_t theValue = mConfig ? mConfig->GetInt32(theInfo->mSection, theInfo->mKey, theDefault) : theDefault;
  return static_cast<int32_t>(ApplyRule(*theInfo, theValue));
}

yrCString MediaServerConfig::GetText(MediaServerSetting aSetting) const {
  const MediaServerSettingInfo* theInfo = MediaServerConfig_GetSettingInfo(aSetting);
  if (theInfo == nullptr || theInfo->mKind != K::Text) return yrCString();
  return mConfig ? mConfig->GetString(theInfo->mSection, theInfo->mKey, theInfo->mDefaultText)
                 : yrCString(theInfo->mDefaultText);
}

// Takes any section and key, so it also serves options without a row in the table, such as the
// plug-in switches.
bool MediaServerConfig::OptionIsSet(const char* aSection, const char* aKey, bool afDefault) const {
  return mConfig ? mConfig->OptionIsSet(aSection, aKey, afDefault) : afDefault;
}

// The configured list comes first, and a name it already contains is not added twice. With the
// default list of seven names and object update IDs supported, the result has nine.
yrCSVStringList MediaServerConfig::GetSearchCapabilities() const {
  yrCSVStringList theList(GetText(S::SearchCapabilities).c_str());
  if (mfSupportObjectUpdateID) {
    for (const char* theName : kObjectUpdateIDNames)
      if (!theList.Contains(theName)) theList.Append(theName);
  }
  return theList;
}

bool MediaServerConfig::SetPlaySpeedOptions(uint32_t aBits) {
  if (!mConfig) return false;
  return mConfig->SetUInt32("Playspeed", "Options", aBits) && mConfig->Save();
}

bool MediaServerConfig::SetFriendlyName(const char* aName) {
  if (!mConfig || aName == nullptr) return false;
  // Remembers whether the key existed at all, since the text alone cannot tell a missing key from
  // an empty one. Undoing a failed save must remove a key that was not there before.
  const bool fHad = mConfig->HasKey("UPnP", "FriendlyName");
  const yrCString thePrevious = mConfig->GetString("UPnP", "FriendlyName");
  if (mConfig->SetString("UPnP", "FriendlyName", aName) && mConfig->Save()) return true;
  // A name that cannot be saved is not taken: the description keeps the name the server restarts with.
  if (fHad)
    mConfig->SetString("UPnP", "FriendlyName", thePrevious.c_str());
  else
    mConfig->RemoveKey("UPnP", "FriendlyName");
  return false;
}

// A stored PIN that is missing, cannot be decoded or decodes to nothing gives the default PIN.
yrCString MediaServerConfig::GetPinCode() const {
  yrCString theStored;
  {
    // The lock is shared with SetPinCode and covers just the file access, so a read does not fall
    // into the middle of this object's own write. Decoding works on a local copy and needs no
    // lock.
    std::lock_guard<std::mutex> theLock(mSettingsLock);
    yrConfig theSettings(mReadOnlyPath.c_str(), mReadWritePath.c_str(), kMediaServerConfig_SettingsIniName);
    theStored = theSettings.GetString("Config", "PinCode", "");
  }
  yrCString thePin;
  // Emptying drops whatever a failed decode may have left, so the default is chosen below.
  if (!theStored.IsEmpty() && !yrObfuscate_Decode(theStored.c_str(), thePin)) thePin.Empty();
  return thePin.IsEmpty() ? yrCString(kMediaServerConfig_DefaultPinCode) : thePin;
}

bool MediaServerConfig::SetPinCode(const yrCString& aPinCode) {
  const yrCString theStored = yrObfuscate_Encode(aPinCode.c_str(), kyrObfuscate_Key);
  // Held from opening the file to saving it, so two callers cannot interleave their changes.
  std::lock_guard<std::mutex> theLock(mSettingsLock);
  yrConfig theSettings(mReadOnlyPath.c_str(), mReadWritePath.c_str(), kMediaServerConfig_SettingsIniName);
  return theSettings.SetString("Config", "PinCode", theStored.c_str()) && theSettings.Save();
}

yrCString MediaServerConfig::GetPluginsPath(const char* aDefaultPath) const {
  const char* theDefault = aDefaultPath != nullptr ? aDefaultPath : "";
  return mConfig ? mConfig->GetString("Plugins", "Path", theDefault) : yrCString(theDefault);
}

// Turns a library's file name into its key in the "Plugins" section. A plug-in without an entry
// there counts as active.
bool MediaServerConfig::GetPluginActive(const char* aPrefix, const char* aFileName) const {
  yrCString theName(aFileName);
  // With prefix "lib", extension ".so" and suffix "_d", "libFoo_d.so" becomes "Foo_d.so", then
  // "Foo_d", then "Foo". The extension must go before the suffix, which is at the end only after
  // that.
  if (aPrefix != nullptr && aPrefix[0] != '\0' && theName.StartsWith(aPrefix)) theName.Erase(0, strlen(aPrefix));
  const char* theExtension = yrPlatform_GetLibraryExtension();
  if (theExtension != nullptr && theExtension[0] != '\0' && theName.EndsWith(theExtension, true)) {
    theName.Truncate(theName.GetLength() - strlen(theExtension));
  }
  const char* theSuffix = yrPlatform_GetLibrarySuffix();
  if (theSuffix != nullptr && theSuffix[0] != '\0' && theName.EndsWith(theSuffix)) {
    theName.Truncate(theName.GetLength() - strlen(theSuffix));
  }
  return OptionIsSet("Plugins", theName.c_str(), true);
}

// Without a ThumbnailSize section the outputs are left untouched; otherwise they are reset and
// then grow to the largest size found. For "Foo/1.0 (x) Bar/2" the keys tried are "Foo/1.0",
// "Foo", "Bar/2" and "Bar"; with Foo=160 and Bar=320 both outputs become 320.
bool MediaServerConfig::GetMaxThumbnailDimensions(const char* aUserAgent, uint32_t& aMaxHeight,
                                                  uint32_t& aMaxWidth) const {
  if (!mfHasThumbnailSize) return false;

  // One blank between words, whatever the client sent.
  yrCString theText;
  bool thefBlank = false;
  for (const char* p = aUserAgent != nullptr ? aUserAgent : ""; *p != '\0'; ++p) {
    if (IsBlank(*p)) {
      thefBlank = true;
      continue;
    }
    // A blank is written only once another character follows, so blanks at either end vanish and a
    // run of them shrinks to one.
    if (thefBlank && !theText.IsEmpty()) theText += ' ';
    thefBlank = false;
    theText += *p;
  }

  // The lookups below only ever raise these values, so they have to start at zero.
  aMaxHeight = 0;
  aMaxWidth = 0;
  bool thefFound = false;
  // Every round removes at least one character, so the loop ends on any input.
  while (!theText.IsEmpty()) {
    theText.TrimLeft();
    // Text in brackets at the start of a word is skipped whole, so the words inside it are not
    // looked up.
    if (theText.StartsWith("(")) {
      const size_t theClose = theText.Find(')');
      if (theClose == yrCString::npos) break;  // an unclosed comment runs to the end
      theText.Erase(0, theClose + 1);
      continue;
    }
    const size_t theBlank = theText.Find(' ');
    yrCString theToken = theBlank == yrCString::npos ? theText : theText.Left(theBlank);
    // The separating blank goes with the word. After the last word the text is empty, which ends
    // the loop.
    theText = theBlank == yrCString::npos ? yrCString() : theText.SubString(theBlank + 1);
    if (theToken.IsEmpty()) continue;

    if (GetUserAgentMaxThumbnailDimensions(theToken.c_str(), aMaxHeight, aMaxWidth)) thefFound = true;
    // The name before the slash is tried as well, so one entry can cover all versions of a client.
    // A slash in first place would leave an empty name and is passed over.
    const size_t theSlash = theToken.Find('/');
    if (theSlash != yrCString::npos && theSlash > 0 &&
        GetUserAgentMaxThumbnailDimensions(theToken.Left(theSlash).c_str(), aMaxHeight, aMaxWidth)) {
      thefFound = true;
    }
  }
  return thefFound;
}

// True when the token has a size of its own. A missing entry and a configured 0 both mean no limit
// here and leave the outputs alone.
bool MediaServerConfig::GetUserAgentMaxThumbnailDimensions(const char* aToken, uint32_t& aMaxHeight,
                                                           uint32_t& aMaxWidth) const {
  if (!mConfig || aToken == nullptr || aToken[0] == '\0') return false;
  const uint32_t theSize = mConfig->GetUInt32("ThumbnailSize", aToken, 0);
  if (theSize == 0) return false;
  // The one number serves as height and width. A smaller size than one found earlier still counts
  // as a match but changes nothing.
  if (theSize > aMaxHeight) aMaxHeight = theSize;
  if (theSize > aMaxWidth) aMaxWidth = theSize;
  return true;
}
