/*
 * Loads a real shared library through the plugin loader and through the plain library calls. The
 * fixture copies the test library into a temporary directory under various names, so that file
 * names alone decide what is picked up. TestLoader overrides the loader's hooks: files that match
 * the pattern are offered to IsPluginActive, and those that pass and load reach OnPluginLoaded,
 * which may refuse them. It records these calls for the tests to compare.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "yrDynamicLibrary.h"
#include "yrPluginLoader.h"

#ifndef FENNARO_TEST_PLUGIN
#error "FENNARO_TEST_PLUGIN must name the test library"
#endif

namespace {

// The position in this table is the index for GetFunction. The closing null ends the table and is
// not counted; the second name is one the library lacks.
const char* const kNames[] = {"TestPlugin_Answer", "TestPlugin_Missing", nullptr};

class TestLoader : public yrPluginLoader {
public:
  std::vector<std::string> mAsked;
  // The one file name to be refused; empty, it matches no file and leaves all of them active.
  std::string mSwitchedOff;
  int mLoadedCalls = 0;

protected:
  yrPluginHandler* NewPluginHandler() override { return new yrPluginHandler(kNames); }
  bool IsPluginActive(const char* aFileName) override {
    // Recorded before the decision, so files that are switched off appear in the list too.
    mAsked.push_back(aFileName);
    return mSwitchedOff != aFileName;
  }
  int OnPluginLoaded(yrPluginHandler* aHandler) override {
    ++mLoadedCalls;
    // Refuse a library without the entry this loader needs.
    return aHandler->GetSymbol("TestPlugin_Answer") != nullptr ? 0 : -1;
  }
};

class PluginLoaderTest : public ::testing::Test {
protected:
  void SetUp() override {
    char theTemplate[] = "/tmp/fennaro-plugins-XXXXXX";
    ASSERT_NE(mkdtemp(theTemplate), nullptr);
    mDir = theTemplate;
  }
  void TearDown() override {
    const std::string theCommand = "rm -rf '" + mDir + "'";
    (void)system(theCommand.c_str());
  }
  // Makes a full copy, so each name is a file of its own and not another path to the same one.
  void CopyLibrary(const std::string& aName) {
    std::ifstream theIn(FENNARO_TEST_PLUGIN, std::ios::binary);
    std::ofstream theOut(mDir + "/" + aName, std::ios::binary);
    theOut << theIn.rdbuf();
  }
  void WriteText(const std::string& aName, const char* aText) { std::ofstream(mDir + "/" + aName) << aText; }
  std::string mDir;
};

}  // namespace

TEST_F(PluginLoaderTest, LoadsOnlyMatchingActiveLibrariesInNameOrder) {
  // Beta is created before Alpha, so the order expected below comes from sorting by name and not
  // from creation.
  CopyLibrary("CDS_Beta.so");
  CopyLibrary("CDS_Alpha.so");
  CopyLibrary("CDS_Off.so");
  CopyLibrary("Other.so");
  // Matches the pattern but is a directory, so it must not be offered as a plugin.
  mkdir((mDir + "/CDS_Folder").c_str(), 0700);
  TestLoader theLoader;
  theLoader.mSwitchedOff = "CDS_Off.so";
  // Three files match and one is switched off, which leaves 2. A plugin that is switched off is
  // not a failure, even with the last argument true.
  EXPECT_EQ(theLoader.LoadPluginsFrom(mDir.c_str(), "CDS_*", false, true), 2);
  EXPECT_EQ(theLoader.mAsked, (std::vector<std::string>{"CDS_Alpha.so", "CDS_Beta.so", "CDS_Off.so"}));
  EXPECT_EQ(theLoader.mLoadedCalls, 2);
  ASSERT_EQ(theLoader.GetPluginCount(), 2u);
  yrPluginHandler* theFirst = theLoader.GetPluginHandler(0);
  EXPECT_EQ(std::string(theFirst->GetPath()), mDir + "/CDS_Alpha.so");
  EXPECT_TRUE(theFirst->IsLoaded());
  ASSERT_EQ(theFirst->GetFunctionCount(), 2u);
  auto theAnswer = reinterpret_cast<int (*)(void)>(theFirst->GetFunction(0));
  ASSERT_NE(theAnswer, nullptr);
  EXPECT_EQ(theAnswer(), 42);
  EXPECT_EQ(theFirst->GetFunction(1), nullptr);  // missing name reads as null
  EXPECT_EQ(theFirst->GetFunction(2), nullptr);  // beyond the table

  // The handlers behind the removed one move down, so Beta goes from index 1 to index 0.
  theLoader.RemovePluginHandler(0);
  ASSERT_EQ(theLoader.GetPluginCount(), 1u);
  EXPECT_EQ(std::string(theLoader.GetPluginHandler(0)->GetPath()), mDir + "/CDS_Beta.so");
  theLoader.UnloadPlugins();
  EXPECT_EQ(theLoader.GetPluginCount(), 0u);
}

TEST_F(PluginLoaderTest, BrokenLibraryFailsOnlyWhenAllAreRequired) {
  CopyLibrary("CDS_Good.so");
  WriteText("CDS_Broken.so", "not a library");
  {
    TestLoader theLoader;
    // The broken file sorts before the good one, yet the good one is loaded: the scan goes on
    // after a failure and reports it at the end through a negative result.
    EXPECT_LT(theLoader.LoadPluginsFrom(mDir.c_str(), "CDS_*", false, true), 0);
    EXPECT_EQ(theLoader.GetPluginCount(), 1u);  // the good one stays for UnloadPlugins
  }
  TestLoader theLenient;
  // With the last argument false the broken file is skipped, and only the good one is counted.
  EXPECT_EQ(theLenient.LoadPluginsFrom(mDir.c_str(), "CDS_*", false, false), 1);
}

TEST_F(PluginLoaderTest, RecursiveScanAndDefaultPath) {
  mkdir((mDir + "/sub").c_str(), 0700);
  std::ifstream theIn(FENNARO_TEST_PLUGIN, std::ios::binary);
  std::ofstream(mDir + "/sub/CDS_Deep.so", std::ios::binary) << theIn.rdbuf();
  TestLoader theFlat;
  theFlat.SetPluginsPath(mDir.c_str());
  // Finding no match is not an error: without recursion the library in "sub" is not seen, and the
  // result is 0.
  EXPECT_EQ(theFlat.LoadPlugins("CDS_*", false, true), 0);
  TestLoader theDeep;
  theDeep.SetPluginsPath(mDir.c_str());
  EXPECT_EQ(theDeep.LoadPlugins("CDS_*", true, true), 1);

  TestLoader theMissing;
  theMissing.SetPluginsPath((mDir + "/none").c_str());
  // A directory that cannot be found has its own negative result, distinct from the 0 of an empty
  // match.
  EXPECT_EQ(theMissing.LoadPlugins("CDS_*", false, true), -2);
}

TEST(yrDynamicLibrary, ReportsErrorsAndFindsSymbols) {
  const char* theError = nullptr;
  EXPECT_EQ(yrDynamicLibrary_Open("/nonexistent/lib.so", &theError), nullptr);
  EXPECT_NE(theError, nullptr);
  void* theLibrary = yrDynamicLibrary_Open(FENNARO_TEST_PLUGIN, nullptr);
  ASSERT_NE(theLibrary, nullptr);
  EXPECT_NE(yrDynamicLibrary_GetSymbol(theLibrary, "TestPlugin_Answer"), nullptr);
  EXPECT_EQ(yrDynamicLibrary_GetSymbol(theLibrary, "Nope"), nullptr);
  yrDynamicLibrary_Close(theLibrary);
}

TEST(yrDynamicLibrary, KeptLibraryOutlivesItsClose) {
  EXPECT_FALSE(yrDynamicLibrary_KeepLoaded(nullptr));
  int theLocal = 0;
  // The address of a local variable lies on the stack and belongs to no library, so there is
  // nothing to keep.
  EXPECT_FALSE(yrDynamicLibrary_KeepLoaded(&theLocal));
  void* theLibrary = yrDynamicLibrary_Open(FENNARO_TEST_PLUGIN, nullptr);
  ASSERT_NE(theLibrary, nullptr);
  auto theAnswer = reinterpret_cast<int (*)()>(yrDynamicLibrary_GetSymbol(theLibrary, "TestPlugin_Answer"));
  ASSERT_NE(theAnswer, nullptr);
  // An address inside the library is enough to identify it; the handle is not needed.
  EXPECT_TRUE(yrDynamicLibrary_KeepLoaded(reinterpret_cast<const void*>(theAnswer)));
  yrDynamicLibrary_Close(theLibrary);
  // Had the close unmapped the library, this call would jump to an address that no longer holds
  // code.
  EXPECT_EQ(42, theAnswer());  // still mapped
}
