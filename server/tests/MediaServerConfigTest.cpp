/*
 * Checks how MediaServerConfig turns ini text into settings: defaults, corrected ranges, list
 * building, the stored PIN, plug-in switches, thumbnail limits and saved changes. A test usually
 * hands ini text to Load, which writes the server ini, builds a new object from it and returns a
 * reference; the expectations then go through the getters. Table-driven tests call Load once for
 * each case, so one test can see many configurations in turn. The PIN test also rewrites the
 * separate settings ini under a live object, because the PIN is expected to follow that file
 * without another load.
 */
#include <gtest/gtest.h>

#include <string>

#include "MediaServerConfig.h"
#include "ServerTestFiles.h"
#include "yrConfig.h"
#include "yrObfuscate.h"

namespace {

class MediaServerConfigTest : public ::testing::Test {
protected:
  // Writes the server ini into the read-only directory and loads a fresh configuration.
  MediaServerConfig& Load(const std::string& aServerIni = "") {
    mFiles.WriteReadOnly(kMediaServerConfig_ServerIniName, aServerIni);
    // The reset destroys the object of the previous call, so a reference returned by an earlier
    // Load must not be used after a later one.
    mConfig.reset(new MediaServerConfig());
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and this method
    // has to return a reference.
    EXPECT_TRUE(mConfig->Load());
    return *mConfig;
  }

  // Declared before mConfig and therefore destroyed after it, so the files outlive the
  // configuration that was read from them.
  ServerTestFiles mFiles;
  std::unique_ptr<MediaServerConfig> mConfig;
};

TEST_F(MediaServerConfigTest, EmptyIniGivesEveryDefault) {
  MediaServerConfig& theConfig = Load();
  // Walks the enum by number, which relies on the settings running from 0 without gaps and on
  // Count coming last. A newly added setting is then covered here without an edit.
  for (uint32_t i = 0; i < static_cast<uint32_t>(MediaServerSetting::Count); ++i) {
    // The result is dereferenced at once, so each value below Count needs a row of its own.
    const MediaServerSettingInfo& theInfo = *MediaServerConfig_GetSettingInfo(static_cast<MediaServerSetting>(i));
    SCOPED_TRACE(std::string(theInfo.mSection) + "/" + theInfo.mKey);
    // One integer field, mDefault, serves three kinds, so it is cast to the type of the getter it
    // is compared with; an option counts as on for any value but 0. Text rows use mDefaultText
    // instead.
    switch (theInfo.mKind) {
      case MediaServerSettingKind::Option:
        EXPECT_EQ(theInfo.mDefault != 0, theConfig.IsOn(theInfo.mSetting));
        break;
      case MediaServerSettingKind::Unsigned:
        EXPECT_EQ(static_cast<uint32_t>(theInfo.mDefault), theConfig.GetUnsigned(theInfo.mSetting));
        break;
      case MediaServerSettingKind::Signed:
        EXPECT_EQ(static_cast<int32_t>(theInfo.mDefault), theConfig.GetSigned(theInfo.mSetting));
        break;
      case MediaServerSettingKind::Text:
        EXPECT_STREQ(theInfo.mDefaultText, theConfig.GetText(theInfo.mSetting).c_str());
        break;
    }
  }
  // The named getters read the same rows.
  EXPECT_EQ(5u, theConfig.GetDLNALifeTime());
  EXPECT_TRUE(theConfig.ProvideDuration());
  EXPECT_TRUE(theConfig.ProvideSize());
  EXPECT_FALSE(theConfig.SupportAuthorization());
  EXPECT_FALSE(theConfig.SupportObjectUpdateID());
  EXPECT_EQ(30u, theConfig.GetHTTPStallingTimeOut());
  EXPECT_EQ(0x8000u, theConfig.GetPreferredReadSize());
  EXPECT_EQ(0x40000u, theConfig.GetSendBufferSize());
  EXPECT_EQ(10u, theConfig.GetAuthorizationTimeout());
  EXPECT_EQ(yrCString("allow"), theConfig.GetAuthorizationDefault());
  EXPECT_EQ(yrCString("Xbox/,XBMC/,Windows-Media-Player/"), theConfig.GetDoNotChunkUserAgentList());
  EXPECT_EQ(yrCString("./Resources/WebFiles/DMS/"), theConfig.GetPresentationFilesPath());
  EXPECT_EQ(yrCString("Internal Storage"), theConfig.GetRecordDisplayName());
  EXPECT_EQ(yrCString("Yarro"), theConfig.GetFriendlyNameXBoxSuffix());
  EXPECT_EQ(0u, theConfig.GetCTTContext());
  // With no path configured the argument itself comes back, so it acts as the fallback.
  EXPECT_EQ(yrCString("/plug"), theConfig.GetPluginsPath("/plug"));
  EXPECT_FALSE(theConfig.SpecialOptionIsSet("Upload"));
  EXPECT_EQ(yrCString("dc:title,dc:creator,upnp:album,upnp:genre,dc:date,upnp:class,@refID"),
            theConfig.GetSearchCapabilities().GetCSV());

  yrCString theReadOnly, theReadWrite;
  theConfig.GetPaths(theReadOnly, theReadWrite);
  EXPECT_EQ(yrCString(mFiles.ReadOnly().c_str()), theReadOnly);
  EXPECT_EQ(yrCString(mFiles.ReadWrite().c_str()), theReadWrite);
  // The mapper paths are the same two directories with a closing slash: "/a/ro" from GetPaths
  // would be "/a/ro/" here.
  yrCString theMapperRead, theMapperWrite;
  theConfig.GetMediaMapperPaths(theMapperRead, theMapperWrite);
  EXPECT_EQ(theReadOnly + "/", theMapperRead);
  EXPECT_EQ(theReadWrite + "/", theMapperWrite);
}

TEST_F(MediaServerConfigTest, OutOfRangeValuesAreCorrected) {
  struct Case {
    const char* mIni;
    MediaServerSetting mSetting;
    int64_t mExpected;
  };
  // The corrections differ by setting. A life time outside 5 to 15 falls back to the default, so
  // 16 gives 5 and not the nearer bound 15. A stalling time-out below 5 is raised to 5, so 3 gives
  // 5 and not the default 30. A CTT context of 3 or -1 becomes 0, while 2 is kept.
  const Case theCases[] = {
      {"[UPnP]\nDLNALifeTime=15\n", MediaServerSetting::DLNALifeTime, 15},
      {"[UPnP]\nDLNALifeTime=4\n", MediaServerSetting::DLNALifeTime, 5},
      {"[UPnP]\nDLNALifeTime=16\n", MediaServerSetting::DLNALifeTime, 5},
      {"[UPnP]\nDLNALifeTime=junk\n", MediaServerSetting::DLNALifeTime, 5},
      {"[HTTPStreaming]\nStallingTimeOut=3\n", MediaServerSetting::HTTPStallingTimeOut, 5},
      {"[HTTPStreaming]\nStallingTimeOut=5\n", MediaServerSetting::HTTPStallingTimeOut, 5},
      {"[HTTPStreaming]\nStallingTimeOut=0\n", MediaServerSetting::HTTPStallingTimeOut, 5},
      {"[HTTPStreaming]\nStallingTimeOut=90\n", MediaServerSetting::HTTPStallingTimeOut, 90},
      {"[Special]\nDLNA=3\n", MediaServerSetting::CTTContext, 0},
      {"[Special]\nDLNA=2\n", MediaServerSetting::CTTContext, 2},
      {"[Special]\nDLNA=-1\n", MediaServerSetting::CTTContext, 0},
  };
  for (const Case& theCase : theCases) {
    SCOPED_TRACE(theCase.mIni);
    MediaServerConfig& theConfig = Load(theCase.mIni);
    // The CTT context goes through its named getter and the rest through GetUnsigned, so the
    // corrected number must already be there in the generic getter. Both are widened to int64_t to
    // compare with mExpected in one type.
    const int64_t theValue = theCase.mSetting == MediaServerSetting::CTTContext
                                 ? static_cast<int64_t>(theConfig.GetCTTContext())
                                 : static_cast<int64_t>(theConfig.GetUnsigned(theCase.mSetting));
    EXPECT_EQ(theCase.mExpected, theValue);
    if (theCase.mSetting == MediaServerSetting::DLNALifeTime) {
      EXPECT_EQ(theCase.mExpected, theConfig.GetDLNALifeTime());
    }
  }
}

TEST_F(MediaServerConfigTest, ObjectUpdateIDAddsEachSearchNameOnce) {
  // One of the two names that the option adds is already in the list, so only
  // upnp:containerUpdateID is appended, after the configured names and without changing their
  // order.
  MediaServerConfig& theConfig =
      Load("[UPnP]\nObjectUpdateID=1\nSearchCapabilities=dc:title,upnp:objectUpdateID\n");
  EXPECT_TRUE(theConfig.SupportObjectUpdateID());
  EXPECT_EQ(yrCString("dc:title,upnp:objectUpdateID,upnp:containerUpdateID"),
            theConfig.GetSearchCapabilities().GetCSV());

  // Off: the configured list as it is.
  EXPECT_EQ(yrCString("dc:title"), Load("[UPnP]\nSearchCapabilities=dc:title\n").GetSearchCapabilities().GetCSV());
}

TEST_F(MediaServerConfigTest, PinCodeIsStoredObfuscatedAndReadAfresh) {
  MediaServerConfig& theConfig = Load();
  EXPECT_EQ(yrCString("7315"), theConfig.GetPinCode());
  mFiles.WriteReadWrite(kMediaServerConfig_SettingsIniName, "[Config]\nPinCode=\n");
  EXPECT_EQ(yrCString("7315"), theConfig.GetPinCode());

  ASSERT_TRUE(theConfig.SetPinCode("1234"));
  // Base64(RC4("1234")) under the settings key, worked out once by hand.
  yrConfig theSettings(mFiles.ReadOnly().c_str(), mFiles.ReadWrite().c_str(), kMediaServerConfig_SettingsIniName);
  // Read through a separate yrConfig to see what was really stored. Four digits make four RC4
  // bytes, which Base64 writes as eight characters ending in "==".
  EXPECT_EQ(yrCString("2O42yg=="), theSettings.GetString("Config", "PinCode"));
  EXPECT_EQ(yrCString("1234"), theConfig.GetPinCode());

  // Another writer of the settings file is seen on the next read.
  mFiles.WriteReadWrite(kMediaServerConfig_SettingsIniName, "[Config]\nPinCode=3u80yw==\n");
  EXPECT_EQ(yrCString("7315"), theConfig.GetPinCode());
  // A PIN other than the default 7315 shows that the value came from the file and not from the
  // fallback. The leading zeros of 0042 survive because the PIN is handled as text.
  mFiles.WriteReadWrite(kMediaServerConfig_SettingsIniName,
                        std::string("[Config]\nPinCode=") + yrObfuscate_Encode("0042").c_str() + "\n");
  EXPECT_EQ(yrCString("0042"), theConfig.GetPinCode());
  // Junk in the file is no PIN.
  mFiles.WriteReadWrite(kMediaServerConfig_SettingsIniName, "[Config]\nPinCode=!!not base64\n");
  EXPECT_EQ(yrCString("7315"), theConfig.GetPinCode());
}

TEST_F(MediaServerConfigTest, PluginSwitchUsesTheBareLibraryName) {
  MediaServerConfig& theConfig = Load("[Plugins]\nExample=0\nOther=1\n");
  struct Case {
    const char* mFile;
    bool mfActive;
  };
  // The prefix and the extension, in either letter case, are removed before the lookup, so
  // CDS_Example.so, CDS_Example and Example.so all meet the key Example. The match is on the whole
  // name: CDS_Examples.so is not switched off by it. A name without a key, such as Tamarel, counts
  // as active.
  const Case theCases[] = {
      {"CDS_Example.so", false}, {"CDS_Example.SO", false}, {"CDS_Other.so", true},
      {"CDS_Tamarel.so", true},  {"CDS_Example", false},    {"Example.so", false},
      {"CDS_Examples.so", true}, {"", true},
  };
  for (const Case& theCase : theCases)
    EXPECT_EQ(theCase.mfActive, theConfig.GetPluginActive("CDS_", theCase.mFile)) << theCase.mFile;
}

TEST_F(MediaServerConfigTest, ThumbnailSizeFollowsUserAgentTokens) {
  struct Case {
    const char* mIni;
    const char* mUserAgent;
    bool mfFound;
    uint32_t mSize;
  };
  // In the first row both Foo and Other match, and the result is Other's 320, not the 160 of the
  // token that comes first in the user agent. In the last row the key matches but a size of 0
  // counts as not found.
  const Case theCases[] = {
      {"Foo=160\nOther=320\n", "Foo/1.0 (bar; baz) Other/2", true, 320},
      {"Foo/1.0=100\n", "Foo/1.0 (bar; baz) Other/2", true, 100},      // whole token
      {"Other=50\n", "Foo/1.0 (bar; baz) Other/2", true, 50},          // token up to "/"
      {"Other/2=70\n", "  Foo/1.0   (bar;   baz)   Other/2  ", true, 70},  // blanks collapsed
      {"Bar=70\n", "Foo/1.0 (Bar/1) Baz", false, 0},                    // comments are skipped
      {"Other=320\n", "Foo/1.0 (bar; Other/2", false, 0},               // unclosed comment runs to the end
      {"Other=320\n", "((((", false, 0},
      {"Foo=0\n", "Foo/1", false, 0},
  };
  for (const Case& theCase : theCases) {
    SCOPED_TRACE(theCase.mUserAgent);
    MediaServerConfig& theConfig = Load(std::string("[ThumbnailSize]\n") + theCase.mIni);
    // Starting from 7 makes a write of 0 visible: when the section exists but nothing matches,
    // both outputs are expected to be set to 0.
    uint32_t theHeight = 7, theWidth = 7;
    EXPECT_EQ(theCase.mfFound, theConfig.GetMaxThumbnailDimensions(theCase.mUserAgent, theHeight, theWidth));
    EXPECT_EQ(theCase.mSize, theHeight);
    EXPECT_EQ(theCase.mSize, theWidth);
  }

  // Without the section nothing is looked at and the outputs stay as they were.
  MediaServerConfig& theConfig = Load("[UPnP]\n");
  // Two different start values, so that an exchange of height and width would show as well as an
  // overwrite.
  uint32_t theHeight = 7, theWidth = 9;
  EXPECT_FALSE(theConfig.GetMaxThumbnailDimensions("Foo/1.0", theHeight, theWidth));
  EXPECT_EQ(7u, theHeight);
  EXPECT_EQ(9u, theWidth);
}

TEST_F(MediaServerConfigTest, WritersSaveToTheReadWriteCopy) {
  MediaServerConfig& theConfig = Load("[UPnP]\nFriendlyName=Old\n");
  ASSERT_TRUE(theConfig.SetFriendlyName("New name"));
  ASSERT_TRUE(theConfig.SetPlaySpeedOptions(6));
  // A second object has to read the files again, so values kept only in the memory of the first
  // would not pass.
  MediaServerConfig theAgain;
  ASSERT_TRUE(theAgain.Load());
  // The read-only ini still says Old, so this also shows that the saved copy wins over it.
  EXPECT_EQ(yrCString("New name"), theAgain.GetConfigFile()->GetString("UPnP", "FriendlyName"));
  EXPECT_EQ(6u, theAgain.GetPlaySpeedOptions());
}

TEST_F(MediaServerConfigTest, LoadFailsWithoutAPathFile) {
  yrEnvironment_Set(kyrConfigConfig_EnvVar, (mFiles.ReadOnly() / "missing.ini").c_str());
  // Built directly, because the fixture's Load expects success.
  MediaServerConfig theConfig;
  EXPECT_FALSE(theConfig.Load());
  // Before a load every getter still answers its default.
  EXPECT_EQ(5u, theConfig.GetDLNALifeTime());
  EXPECT_EQ(30u, theConfig.GetHTTPStallingTimeOut());
  EXPECT_EQ(yrCString("7315"), theConfig.GetPinCode());
}

}  // namespace
