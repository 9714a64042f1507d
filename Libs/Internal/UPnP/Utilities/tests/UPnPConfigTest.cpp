#include <gtest/gtest.h>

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
    mRoot = fs::temp_directory_path() /
            ("UPnPConfigTest-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(mRoot);
    fs::create_directories(mRoot / "ro");
    fs::create_directories(mRoot / "rw");
  }
  void TearDown() override { fs::remove_all(mRoot); }

  void WriteReadOnly(const std::string& aText) { std::ofstream(mRoot / "ro" / "SorvaneServer.ini") << aText; }
  yrConfig* Open() {
    mConfig.reset(new yrConfig((mRoot / "ro").c_str(), (mRoot / "rw").c_str(), "SorvaneServer.ini"));
    return mConfig.get();
  }

  fs::path mRoot;
  std::unique_ptr<yrConfig> mConfig;
};

TEST_F(UPnPConfigTest, MissingUDNIsMadeAndSavedWithoutPreviousUDN) {
  const yrCString theUDN = UPnPConfig_GetUDN(Open(), "UPnP");
  EXPECT_TRUE(yrUUID_IsValid(theUDN.c_str())) << theUDN.c_str();
  EXPECT_FALSE(theUDN.StartsWith("uuid:"));

  // A fresh read of the saved file gives the same UDN, and the previous UDN is left to the device set-up.
  yrConfig* theAgain = Open();
  EXPECT_EQ(theUDN, theAgain->GetString("UPnP", "UDN"));
  EXPECT_FALSE(theAgain->HasKey("UPnP", "PreviousUDN"));
  EXPECT_EQ(theUDN, UPnPConfig_GetUDN(theAgain, "UPnP"));
}

TEST_F(UPnPConfigTest, ConfiguredUDNIsKeptAndPreviousUDNUntouched) {
  WriteReadOnly("[UPnP]\nUDN=11111111-2222-3333-4444-555555555555\nPreviousUDN=old\n");
  EXPECT_EQ(yrCString("11111111-2222-3333-4444-555555555555"), UPnPConfig_GetUDN(Open(), "UPnP"));
  EXPECT_EQ(yrCString("old"), mConfig->GetString("UPnP", "PreviousUDN"));
  EXPECT_FALSE(fs::exists(mRoot / "rw" / "SorvaneServer.ini"));  // nothing to save
}

TEST_F(UPnPConfigTest, FriendlyNameResolvedAndRaw) {
  const yrCString theHost = UPnPConfig_GetHostName();
  ASSERT_FALSE(theHost.IsEmpty());

  yrConfig* theConfig = Open();
  EXPECT_EQ(yrCString("Yarro Media Server (%hostname%)"),
            UPnPConfig_GetFriendlyName(theConfig, "UPnP", "Media Server", false));
  EXPECT_EQ("Yarro Media Server (" + theHost + ")", UPnPConfig_GetFriendlyName(theConfig, "UPnP", "Media Server", true));

  WriteReadOnly("[UPnP]\nFriendlyName=Den %hostname% at 100% %unknown%\n");
  theConfig = Open();
  EXPECT_EQ(yrCString("Den %hostname% at 100% %unknown%"),
            UPnPConfig_GetFriendlyName(theConfig, "UPnP", "Media Server", false));
  EXPECT_EQ("Den " + theHost + " at 100% %unknown%",
            UPnPConfig_GetFriendlyName(theConfig, "UPnP", "Media Server", true));
}
