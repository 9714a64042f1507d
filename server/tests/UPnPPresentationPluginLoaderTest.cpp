// The presentation library loader: the built-in file server when no "UPnPPresentation_*" library is
// there, the library's object when one is, and the web directory from "UPnPPresentation.ini".
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "ContentDirectoryServer.h"
#include "UPnPPresentation.h"
#include "UPnPPresentationPluginLoader.h"

namespace {

namespace fs = std::filesystem;

// Runs the presentation loader against a temporary tree and checks which presentation its handler
// ends up with. SetUp makes the directories and points the configuration variable at a path file,
// which exists only once a test calls WriteConfig. The first test loads from an empty plug-in
// directory, the second from the directory of the test library. That library reports what it was
// given through environment variables, so its checks depend on these being cleared at the right
// moments.
class UPnPPresentationPluginLoaderTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::random_device theRandom;
    mRoot = fs::temp_directory_path() / ("presentation-loader-" + std::to_string(theRandom()));
    fs::create_directories(mRoot / "config");
    fs::create_directories(mRoot / "data");
    fs::create_directories(mRoot / "empty");
    // The environment outlives a test, and one of the tests leaves the FAIL variable set, so the
    // library's variables are cleared before each test rather than after it.
    for (const char* theName : {"UPNP_PRESENTATION_TEST_DIR", "UPNP_PRESENTATION_TEST_FAIL",
                                "UPNP_PRESENTATION_TEST_FINALIZED", "UPNP_PRESENTATION_TEST_MIME",
                                "UPNP_PRESENTATION_TEST_CDS"})
      unsetenv(theName);
    setenv("YR_CONFIG_PATH_FILE", (mRoot / "ConfigPath.ini").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("YR_CONFIG_PATH_FILE");
    fs::remove_all(mRoot);
  }
  // An empty directory writes the path file alone and leaves out the ini, which is how a test gets
  // the configured case without a web directory.
  void WriteConfig(const std::string& aWebDirectory) {
    std::ofstream(mRoot / "ConfigPath.ini") << "[Paths]\nReadOnly=" << (mRoot / "config").string()
                                            << "\nReadWrite=" << (mRoot / "data").string() << "\n";
    if (!aWebDirectory.empty())
      std::ofstream(mRoot / "config" / "UPnPPresentation.ini") << "[Config]\nWebDirectory=" << aWebDirectory << "\n";
  }
  fs::path mRoot;
};

TEST_F(UPnPPresentationPluginLoaderTest, WithoutLibraryServesTheBuiltInPresentation) {
  // Without configuration paths, and with them but without the ini, the default directory.
  for (bool thefConfigured : {false, true}) {
    // The first pass runs while the path file does not exist yet; the second has the path file but
    // no ini.
    if (thefConfigured) WriteConfig("");
    UPnPPresentationPluginLoader theLoader(nullptr);
    theLoader.SetPluginsPath((mRoot / "empty").c_str());
    theLoader.LoadPlugin();
    // Loading again must not add a second built-in handler: the count below stays 1.
    theLoader.LoadPlugin();
    // One handler, without library, in the loader's list like a library's.
    ASSERT_EQ(1u, theLoader.GetPluginCount());
    UPnPPresentationPluginHandler* theHandler = theLoader.GetPluginHandler();
    ASSERT_NE(nullptr, theHandler);
    // The typed getter and the base class's indexed one must give the same object; the casts reach
    // the base version and make the two pointers comparable.
    EXPECT_EQ(static_cast<yrPluginHandler*>(theHandler), static_cast<yrPluginLoader&>(theLoader).GetPluginHandler(0));
    EXPECT_FALSE(theHandler->IsLoaded());
    ASSERT_TRUE(theHandler->Initialize(nullptr, nullptr));
    // Only the end is compared, as the leading part of the default path is not fixed here.
    EXPECT_TRUE(theHandler->GetUPnPPresentation()->GetRootFilePath().GetFullPath().EndsWith("/Resources/WebFiles/DMS/"));
  }

  WriteConfig((mRoot / "web").string());
  UPnPPresentationPluginLoader theLoader(nullptr);
  theLoader.SetPluginsPath((mRoot / "empty").c_str());
  theLoader.LoadPlugin();
  ASSERT_TRUE(theLoader.GetPluginHandler()->Initialize(nullptr, nullptr));
  // The built-in presentation adds a closing slash to the configured directory: ".../web" is
  // expected back as ".../web/".
  EXPECT_EQ(yrCString((mRoot / "web").string().c_str()) + "/",
            theLoader.GetPluginHandler()->GetUPnPPresentation()->GetRootFilePath().GetFullPath());
}

TEST_F(UPnPPresentationPluginLoaderTest, UsesTheLibrarysPresentationAndGivesItBack) {
  WriteConfig((mRoot / "web").string());
  {
    // The inner scope destroys the loader before the check on FINALIZED that follows it.
    UPnPPresentationPluginLoader theLoader(nullptr);
    theLoader.SetPluginsPath(UPNP_PRESENTATION_TEST_PLUGIN_DIR);
    theLoader.LoadPlugin();
    ASSERT_EQ(1u, theLoader.GetPluginCount());
    UPnPPresentationPluginHandler* theHandler = theLoader.GetPluginHandler();
    ASSERT_TRUE(theHandler->IsLoaded());
    ASSERT_TRUE(theHandler->Initialize(nullptr, nullptr));
    // The library exports a function whose result is compared with the handler's presentation,
    // which shows that the handler passes on the library's own object and not a built-in one.
    auto theToken = reinterpret_cast<void* (*)()>(theHandler->GetSymbol("UPnPPresentationTestToken"));
    ASSERT_NE(nullptr, theToken);
    EXPECT_EQ(theToken(), static_cast<void*>(theHandler->GetUPnPPresentation()));
    // Here the directory is expected just as configured, without the closing slash that the
    // built-in presentation adds.
    EXPECT_STREQ((mRoot / "web").c_str(), getenv("UPNP_PRESENTATION_TEST_DIR"));
    EXPECT_STREQ("1", getenv("UPNP_PRESENTATION_TEST_MIME"));
  }
  // Finalize is only called with the server it was initialized with; none here.
  EXPECT_EQ(nullptr, getenv("UPNP_PRESENTATION_TEST_FINALIZED"));

  // With a server: the library is given it at both ends, and finalized once, also when the handler was
  // finalized before it goes.
  {
    ContentDirectoryServer theCDS(nullptr, nullptr, nullptr, nullptr);
    // Environment variables hold text, so the server's identity is compared as its printed
    // address; with 64-bit pointers that is "0x" and at most 16 digits, well within 32 characters.
    char theAddress[32];
    snprintf(theAddress, sizeof(theAddress), "%p", static_cast<void*>(&theCDS));
    // In the first pass the loader's destruction alone has to finalize the library; in the second
    // the handler is finalized explicitly and the destruction must not do it again.
    for (bool thefFinalizeFirst : {false, true}) {
      // Cleared in each pass, or the record of the first would satisfy or spoil the checks of the
      // second.
      unsetenv("UPNP_PRESENTATION_TEST_FINALIZED");
      {
        UPnPPresentationPluginLoader theLoader(nullptr);
        theLoader.SetPluginsPath(UPNP_PRESENTATION_TEST_PLUGIN_DIR);
        theLoader.LoadPlugin();
        UPnPPresentationPluginHandler* theHandler = theLoader.GetPluginHandler();
        ASSERT_TRUE(theHandler->Initialize(&theCDS, nullptr));
        EXPECT_STREQ(theAddress, getenv("UPNP_PRESENTATION_TEST_CDS"));
        EXPECT_EQ(nullptr, getenv("UPNP_PRESENTATION_TEST_FINALIZED"));
        if (thefFinalizeFirst) theHandler->Finalize();
      }
      // Exactly one address with its separator is expected. An unset variable is turned into an
      // empty string, because building a std::string from null is undefined, and so shows up as a
      // plain mismatch.
      EXPECT_EQ(std::string(theAddress) + ";", std::string(getenv("UPNP_PRESENTATION_TEST_FINALIZED") != nullptr
                                                                ? getenv("UPNP_PRESENTATION_TEST_FINALIZED")
                                                                : ""))
          << thefFinalizeFirst;
    }
  }

  // A library that gives no presentation makes Initialize false.
  setenv("UPNP_PRESENTATION_TEST_FAIL", "1", 1);
  UPnPPresentationPluginLoader theLoader(nullptr);
  theLoader.SetPluginsPath(UPNP_PRESENTATION_TEST_PLUGIN_DIR);
  theLoader.LoadPlugin();
  EXPECT_FALSE(theLoader.GetPluginHandler()->Initialize(nullptr, nullptr));
}

}  // namespace
