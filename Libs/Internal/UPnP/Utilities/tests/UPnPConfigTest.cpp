/*
 * Checks the configuration readers against real ini files in a temporary directory. A test writes
 * the "ro" file, opens a yrConfig over the "ro" and "rw" directories, calls a reader and compares
 * the result. Readers that save put their copy into "rw", and a later Open reads it back, which is
 * how a second server run is imitated. The fixture owns the one open yrConfig, so WriteReadOnly
 * comes before Open and a pointer from an earlier Open is dead after the next one. The table tests
 * rewrite the file for each row, which keeps the rows independent.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "UPnPConfig.h"
#include "yrConfig.h"
#include "yrUUID.h"

namespace fs = std::filesystem;

class UPnPConfigTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The test name in the path gives each test of the fixture its own directory.
    mRoot = fs::temp_directory_path() /
            ("UPnPConfigTest-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // An aborted run may have left a directory of the same name; its saved ini would otherwise be
    // read as this test's configuration.
    fs::remove_all(mRoot);
    fs::create_directories(mRoot / "ro");
    fs::create_directories(mRoot / "rw");
  }
  void TearDown() override { fs::remove_all(mRoot); }

  // A fresh read-only file; the saved read-write copy of an earlier case goes.
  void WriteReadOnly(const std::string& aText) {
    // Removing a file that does not exist is no error, so the first call of a test may come before
    // any save. A copy left here could hide the text written below.
    fs::remove(mRoot / "rw" / "SorvaneServer.ini");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // Open reads the file.
    std::ofstream(mRoot / "ro" / "SorvaneServer.ini") << aText;
  }
  // The fixture keeps ownership of the returned object. The new yrConfig is built before reset
  // destroys the old one, so what an earlier reader saved must already be on disk by then: the
  // readers save before they return.
  yrConfig* Open() {
    mConfig.reset(new yrConfig((mRoot / "ro").c_str(), (mRoot / "rw").c_str(), "SorvaneServer.ini"));
    return mConfig.get();
  }

  fs::path mRoot;
  std::unique_ptr<yrConfig> mConfig;
};

// No ini file is written at all here, so the UDN can only come from the reader itself.
TEST_F(UPnPConfigTest, MissingUDNIsMadeAndSavedWithoutPreviousUDN) {
  const yrCString theUDN = UPnPConfig_GetUDN(Open(), "UPnP");
  EXPECT_TRUE(yrUUID_IsValid(theUDN.c_str())) << theUDN.c_str();
  EXPECT_FALSE(theUDN.StartsWith("uuid:"));

  // A fresh read of the saved file gives the same UDN, and the previous UDN is left to the device set-up.
  yrConfig* theAgain = Open();
  EXPECT_EQ(theUDN, theAgain->GetString("UPnP", "UDN"));
  EXPECT_FALSE(theAgain->HasKey("UPnP", "PreviousUDN"));
  // The second call has to find the stored UDN; making another UUID would give the device a new
  // identity at every start.
  EXPECT_EQ(theUDN, UPnPConfig_GetUDN(theAgain, "UPnP"));
}

TEST_F(UPnPConfigTest, ConfiguredUDNIsKeptAndPreviousUDNUntouched) {
  WriteReadOnly("[UPnP]\nUDN=11111111-2222-3333-4444-555555555555\nPreviousUDN=old\n");
  EXPECT_EQ(yrCString("11111111-2222-3333-4444-555555555555"), UPnPConfig_GetUDN(Open(), "UPnP"));
  // Open stored its object in mConfig, so this looks at the same configuration the reader has just
  // used.
  EXPECT_EQ(yrCString("old"), mConfig->GetString("UPnP", "PreviousUDN"));
  EXPECT_FALSE(fs::exists(mRoot / "rw" / "SorvaneServer.ini"));  // nothing to save
}

TEST_F(UPnPConfigTest, FriendlyNameResolvedAndRaw) {
  const yrCString theHost = UPnPConfig_GetHostName();
  // With an empty host name the comparisons below would no longer show that a real name was put
  // in, so the test stops here.
  ASSERT_FALSE(theHost.IsEmpty());

  yrConfig* theConfig = Open();
  EXPECT_EQ(yrCString("Yarro Media Server (%hostname%)"),
            UPnPConfig_GetFriendlyName(theConfig, "UPnP", "Media Server", false));
  EXPECT_EQ("Yarro Media Server (" + theHost + ")",
            UPnPConfig_GetFriendlyName(theConfig, "UPnP", "Media Server", true));

  // The sign after 100 opens no known field, and %unknown% has no replacement, so both must come
  // through unchanged while %hostname% in the same text is replaced.
  WriteReadOnly("[UPnP]\nFriendlyName=Den %hostname% at 100% %unknown%\n");
  theConfig = Open();
  EXPECT_EQ(yrCString("Den %hostname% at 100% %unknown%"),
            UPnPConfig_GetFriendlyName(theConfig, "UPnP", "Media Server", false));
  EXPECT_EQ("Den " + theHost + " at 100% %unknown%",
            UPnPConfig_GetFriendlyName(theConfig, "UPnP", "Media Server", true));
}

namespace {

// Frees the description when the test leaves its scope, also when a failed ASSERT returns early. A
// holder is not to be copied, since each destructor frees the record it points to.
struct DescriptionHolder {
  UPnPDeviceDescription* mDescription = UPnPConfig_AllocateDeviceDescription();
  ~DescriptionHolder() { UPnPConfig_FreeDeviceDescription(mDescription); }
  // An absent key gives null, not "", and the tests use that to tell a text left out from an empty
  // one. The pointer belongs to the table and dies with the holder.
  const char* operator[](const char* aKey) const { return mDescription->mInfo->Get(aKey); }
};

}  // namespace

TEST_F(UPnPConfigTest, EmptyConfigurationGivesTheDefaults) {
  DescriptionHolder theDescription;
  UPnPConfig_FetchDeviceDescription(theDescription.mDescription, Open(), "UPnP", "DMS", "Media Server");
  const std::string theHost = UPnPConfig_GetHostName().c_str();
  // The fixed part of the name takes 21 bytes, so a host name of more than 43 bytes goes over the
  // limit of 64. The expected text is therefore escaped first and cut afterwards.
  EXPECT_STREQ(UPnPConfig_XmlEscape(("Yarro Media Server (" + theHost + ")").c_str()).Left(64).c_str(),
               theDescription["friendlyName"]);
  EXPECT_STREQ("/yr", theDescription["descriptionPrefix"]);
  EXPECT_STREQ("/yr/", theDescription["descriptionPrefixSlash"]);
  EXPECT_STREQ("DMS-1.50", theDescription["HNDProfile"]);
  EXPECT_EQ(nullptr, theDescription["MHDProfile"]);
  EXPECT_STREQ("/web", theDescription["presentationURL"]);
  EXPECT_STREQ("Yarro Media Server 2.1", theDescription["modelDescription"]);
  EXPECT_STREQ("Sorvane", theDescription["modelName"]);
  EXPECT_STREQ("000000000000", theDescription["UPC"]);
  EXPECT_STREQ("0000001", theDescription["serialNumber"]);
  EXPECT_EQ(nullptr, theDescription["X_hardwareId"]);
  EXPECT_EQ(nullptr, theDescription.mDescription->mDisabledServices);

  // A new UDN is saved together with an equal PreviousUDN; this run had no previous UDN.
  ASSERT_NE(nullptr, theDescription.mDescription->mUDN);
  EXPECT_TRUE(yrUUID_IsValid(theDescription.mDescription->mUDN));
  EXPECT_EQ(nullptr, theDescription.mDescription->mPreviousUDN);
  yrConfig* theAgain = Open();
  EXPECT_EQ(yrCString(theDescription.mDescription->mUDN), theAgain->GetString("UPnP", "UDN"));
  // Storing the new UDN as the previous one too means that the next run sees no change of
  // identity.
  EXPECT_EQ(yrCString(theDescription.mDescription->mUDN), theAgain->GetString("UPnP", "PreviousUDN"));

  UPnPDeviceConfig theConfig;
  // The saved file holds UDNs but no limits, so the values come from the defaults. The record
  // needs no initial values because the reader zeroes it first.
  UPnPConfig_FetchDeviceConfig(&theConfig, theAgain, "UPnP");
  EXPECT_EQ(20u, theConfig.mMaxEventSubscribers);
  EXPECT_EQ(300u, theConfig.mDefaultEventTimeOut);
  EXPECT_EQ(0, theConfig.mfDisableInitByeBye);
}

// The first call hands out old-udn and stores new-udn under both keys; the second one, on a
// reopened file, therefore reads new-udn twice. WriteReadOnly must not be called in between, since
// it would delete the saved copy that carries this over.
TEST_F(UPnPConfigTest, ChangedUDNKeepsThePreviousOneForOneRun) {
  WriteReadOnly("[UPnP]\nUDN=new-udn\nPreviousUDN=old-udn\n");
  char* theUDN = nullptr;
  char* thePrevious = nullptr;
  UPnPConfig_GetUDNs(Open(), "UPnP", &theUDN, &thePrevious);
  EXPECT_STREQ("new-udn", theUDN);
  EXPECT_STREQ("old-udn", thePrevious);
  // Both strings are malloc'd and belong to the caller, and the second call overwrites the
  // pointers, so they are freed before it.
  free(theUDN);
  free(thePrevious);
  UPnPConfig_GetUDNs(Open(), "UPnP", &theUDN, &thePrevious);
  EXPECT_STREQ("new-udn", theUDN);
  EXPECT_STREQ("new-udn", thePrevious);
  free(theUDN);
  free(thePrevious);
}

// MHD=1 adds the M- profile beside the default one, and HND=0 drops the default only when MHD is
// on: with both at 0 the HND profile is still there. DLNAVersion replaces the 1.50 at the end of
// the text.
TEST_F(UPnPConfigTest, ProfilesFollowMHDAndHND) {
  struct Case {
    const char* mKeys;
    const char* mHND;
    const char* mMHD;
  } const kCases[] = {
      {"", "DMS-1.50", nullptr},
      {"MHD=1\nHND=0\n", nullptr, "M-DMS-1.50"},
      {"MHD=1\n", "DMS-1.50", "M-DMS-1.50"},
      {"MHD=0\nHND=0\n", "DMS-1.50", nullptr},
      {"DLNAVersion=2.0\n", "DMS-2.0", nullptr},
  };
  for (const Case& theCase : kCases) {
    // Fetching a description saves the file, so each row needs the "rw" copy of the row before it
    // gone. The given UDN spares making a new UUID per row.
    WriteReadOnly(std::string("[UPnP]\nUDN=u\n") + theCase.mKeys);
    DescriptionHolder theDescription;
    UPnPConfig_FetchDeviceDescription(theDescription.mDescription, Open(), "UPnP", "DMS", "Media Server");
    SCOPED_TRACE(theCase.mKeys);
    // EXPECT_STREQ takes two nulls as equal and a null as different from any text, so a null in
    // the table means that the key must be absent.
    EXPECT_STREQ(theCase.mHND, theDescription["HNDProfile"]);
    EXPECT_STREQ(theCase.mMHD, theDescription["MHDProfile"]);
  }
}

// "a/b/" loses its last slash and gains a leading one, giving "/a/b"; "/" is stripped down to ""
// and so ends up the same as an empty setting.
TEST_F(UPnPConfigTest, DescriptionPrefixForms) {
  struct Case {
    const char* mConfigured;
    const char* mPrefix;
    const char* mSlash;  // null: no value
  } const kCases[] = {
      {"/media///", "/media", "/media/"},
      {"media", "/media", "/media/"},
      {"/", "", "/"},
      {"", "", "/"},
      {"!", "/", nullptr},
      {"a/b/", "/a/b", "/a/b/"},
  };
  for (const Case& theCase : kCases) {
    WriteReadOnly(std::string("[UPnP]\nDescriptionPrefix=") + theCase.mConfigured + "\n");
    DescriptionHolder theDescription;
    UPnPConfig_FetchDeviceDescriptionPrefix(theDescription.mDescription, Open(), "UPnP");
    SCOPED_TRACE(theCase.mConfigured);
    EXPECT_STREQ(theCase.mPrefix, theDescription["descriptionPrefix"]);
    // For "!" the slash form must be missing from the table, not present with an empty text.
    EXPECT_STREQ(theCase.mSlash, theDescription["descriptionPrefixSlash"]);
  }
}

// A bad limit is replaced, not clamped: 500 subscribers give 20, not 200, and 30 seconds give 300,
// not 60. The upper bounds 200 and 86400 themselves are still accepted, text that is no number
// ends at the default, and any switch value such as 7 is stored as 1.
TEST_F(UPnPConfigTest, LimitsOutsideTheirRangeTakeTheirDefaults) {
  struct Case {
    const char* mKeys;
    uint32_t mSubscribers;
    uint32_t mTimeOut;
    int mNoByeBye;
  } const kCases[] = {
      {"MaxEventSubscribers=0\n", 20, 300, 0},       {"MaxEventSubscribers=500\n", 20, 300, 0},
      {"MaxEventSubscribers=200\n", 200, 300, 0},    {"DefaultEventTimeOut=30\n", 20, 300, 0},
      {"DefaultEventTimeOut=86400\n", 20, 86400, 0}, {"DisableInitByeBye=7\n", 20, 300, 1},
      {"MaxEventSubscribers=junk\n", 20, 300, 0},
  };
  for (const Case& theCase : kCases) {
    WriteReadOnly(std::string("[UPnP]\n") + theCase.mKeys);
    UPnPDeviceConfig theConfig;
    UPnPConfig_FetchDeviceConfig(&theConfig, Open(), "UPnP");
    SCOPED_TRACE(theCase.mKeys);
    EXPECT_EQ(theCase.mSubscribers, theConfig.mMaxEventSubscribers);
    EXPECT_EQ(theCase.mTimeOut, theConfig.mDefaultEventTimeOut);
    EXPECT_EQ(theCase.mNoByeBye, theConfig.mfDisableInitByeBye);
  }
}

// The quotes around Q are part of the value and must be escaped, not stripped by the ini reader.
// The serial number has 80 digits, of which 64 are kept.
TEST_F(UPnPConfigTest, EveryConfiguredTextIsEscapedAndOptionalKeysStayOut) {
  WriteReadOnly(
      "[UPnP]\nUDN=u\nNoPresentationURL=1\nManufacturer=A&B <Co>\nModelName=\"Q\" 'R'\nModelURL=http://x/?a=1&b=2\n"
      "PNPX_DeviceCategory=Multimedia.DMS, MediaDevices\nSerialNumber=12345678901234567890123456789012345678901234"
      "567890123456789012345678901234567890\n");
  DescriptionHolder theDescription;
  UPnPConfig_FetchDeviceDescription(theDescription.mDescription, Open(), "UPnP", "DMS", "Media Server");
  // NoPresentationURL removes the key, although "/web" would be its default.
  EXPECT_EQ(nullptr, theDescription["presentationURL"]);
  EXPECT_STREQ("A&amp;B &lt;Co&gt;", theDescription["manufacturer"]);
  EXPECT_STREQ("&quot;Q&quot; &apos;R&apos;", theDescription["modelName"]);
  EXPECT_STREQ("http://x/?a=1&amp;b=2", theDescription["modelURL"]);
  EXPECT_STREQ("Multimedia.DMS, MediaDevices", theDescription["X_deviceCategory"]);
  EXPECT_EQ(64u, strlen(theDescription["serialNumber"]));
  EXPECT_EQ(nullptr, theDescription["X_compatibleId"]);
}

// The limit applies after escaping, where "&" counts as the five bytes of "&amp;". 59 letters and
// "&" make exactly 64 and stay whole; 62 letters and a three-byte character make 65, so the
// character goes as a whole.
TEST_F(UPnPConfigTest, FriendlyNameCutCountsEscapedBytesAndSplitsNothing) {
  // 60 letters then "&": the entity would end at byte 65, so the whole entity goes.
  const std::string theSixty(60, 'a');
  struct Case {
    std::string mName;
    std::string mStored;
  } const kCases[] = {
      {theSixty + "&", theSixty},
      {std::string(59, 'a') + "&", std::string(59, 'a') + "&amp;"},
      {std::string(63, 'a') + "\xC3\xA9", std::string(63, 'a')},               // two-byte character at 63..64
      {std::string(62, 'a') + "\xC3\xA9", std::string(62, 'a') + "\xC3\xA9"},  // fits exactly
      {std::string(62, 'a') + "\xE2\x82\xAC", std::string(62, 'a')},           // three bytes do not fit
      {"Den & Co", "Den &amp; Co"},
  };
  for (const Case& theCase : kCases) {
    WriteReadOnly("[UPnP]\nUDN=u\nFriendlyName=" + theCase.mName + "\n");
    DescriptionHolder theDescription;
    UPnPConfig_FetchDeviceDescription(theDescription.mDescription, Open(), "UPnP", "DMS", "Media Server");
    SCOPED_TRACE(theCase.mName);
    EXPECT_EQ(theCase.mStored, std::string(theDescription["friendlyName"]));
    // Checked apart from the text, so a wrong expected value in the table cannot hide an overlong
    // name.
    EXPECT_LE(strlen(theDescription["friendlyName"]), 64u);
  }
}

// The table pointer doubles as the sign that nothing is disabled, so code that reads it must allow
// for null. The second call has to add to the table made by the first, not replace it.
TEST_F(UPnPConfigTest, DisabledServicesTableIsMadeOnFirstUse) {
  DescriptionHolder theDescription;
  EXPECT_EQ(nullptr, theDescription.mDescription->mDisabledServices);
  UPnPConfig_DisableDeviceService(theDescription.mDescription, "ScheduledRecording");
  UPnPConfig_DisableDeviceService(theDescription.mDescription, "BasicManagement");
  ASSERT_NE(nullptr, theDescription.mDescription->mDisabledServices);
  EXPECT_TRUE(theDescription.mDescription->mDisabledServices->Has("ScheduledRecording"));
  EXPECT_FALSE(theDescription.mDescription->mDisabledServices->Has("ContentDirectory"));
}
