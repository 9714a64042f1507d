// The feature list: registration rules, the exact Features document, the EPG containers, and the
// road from a plug-in's registration to the document and the free-form query check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CDSCallbacks.h"
#include "fixtures/CDSTestParts.h"
#include "ContentDirectoryServer.h"
#include "MSLFeatureManager.h"
#include "MediaServerConfig.h"
#include "fixtures/FakeServiceBus.h"
#include "ServerTestFiles.h"
#include "TestJournal.h"
#include "yrLog.h"
#include "yrPropertyList.h"
#include "yrXMLDocument.h"

namespace {

// Registers features and EPG object IDs with an MSLFeatureManager and compares the whole resulting
// XML text, so element order, escaping and spacing count as much as content. The expected texts
// start with kHead, the fixed opening up to the Features start tag, and add the Feature elements
// and the end tag. The fixture tests drive the manager directly and read its decisions back from
// log lines caught by LogSink. The last test lets a plug-in do the registering inside a running
// ContentDirectoryServer, whose parts and environment have to be in place before it is built and
// have to outlive it.
const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Features xmlns=\"urn:schemas-upnp-org:av:avs\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:schemaLocation=\"urn:schemas-upnp-org:av:avs "
    "http://www.upnp.org/schemas/av/avs.xsd\">";

// Puts the level in front of the text, so one string comparison checks both: a refusal for bad XML
// reads "1 Unable to ...", a duplicate "2 Cannot add ...", a normal registration "3 Adding ...".
void LogSink(int aLevel, int, const char*, int, const char* aText, void* aUserData) {
  static_cast<Journal*>(aUserData)->Add(std::to_string(aLevel) + " " + aText);
}

class MSLFeatureManagerTest : public ::testing::Test {
protected:
  // The sink gets a plain pointer to mLog, so TearDown has to take it out again before the fixture
  // and its journal are destroyed.
  void SetUp() override { yrLog_SetSink(&LogSink, &mLog); }
  void TearDown() override { yrLog_SetSink(nullptr, nullptr); }
  std::string Document() { return mFeatures.GetFeatureListAsXML().c_str(); }

  Journal mLog;
  MSLFeatureManager mFeatures{nullptr};
};

// With nothing registered the document is still complete XML, lookups answer false, and asking for
// the info of an unknown name gives a null pointer instead of an empty document.
TEST_F(MSLFeatureManagerTest, AnEmptyListIsTheHeadAndTheEnd) {
  EXPECT_EQ(kHead + "</Features>", Document());
  EXPECT_FALSE(mFeatures.HasFeature("EPG", 1));
  EXPECT_FALSE(mFeatures.IsEPGFFQObjectID("aaa/ffq"));
  EXPECT_EQ(nullptr, mFeatures.GetXMLForFeatureList("X"));
}

TEST_F(MSLFeatureManagerTest, VersionsKeepTheHigherOneInItsPlace) {
  mFeatures.AddFeature("X", 3, "<a/>");
  mFeatures.AddFeature("Y", 1, "");
  // Version 2 is below the registered 3, so it is refused and <a/> stays. The equal version 3
  // further down is refused as well: only a strictly higher version replaces.
  mFeatures.AddFeature("X", 2, "<b/>");
  EXPECT_EQ("2 Cannot add feature 'X' (already added)", mLog.Get().back());
  mFeatures.AddFeature("X", 3, "<b/>");
  EXPECT_EQ("2 Cannot add feature 'X' (already added)", mLog.Get().back());
  EXPECT_EQ(kHead + "<Feature name=\"X\" version=\"3\"><a/></Feature><Feature name=\"Y\" version=\"1\"></Feature>"
                    "</Features>",
            Document());

  // A higher version replaces the info where the feature stood.
  mFeatures.AddFeature("X", 4294967295u, "<c n=\"1\">t</c>");
  // 4294967295 is the largest 32-bit unsigned value. It has to come out unsigned in both the log
  // and the document, not as -1.
  EXPECT_EQ("3 Replacing feature 'X' with version 3 by version 4294967295", mLog.Get().back());
  EXPECT_EQ(kHead + "<Feature name=\"X\" version=\"4294967295\"><c n=\"1\">t</c></Feature>"
                    "<Feature name=\"Y\" version=\"1\"></Feature></Features>",
            Document());
  EXPECT_TRUE(mLog.Has("3 Adding feature 'X'"));
  EXPECT_TRUE(mLog.Has("3 Adding feature 'Y'"));

  // HasFeature asks for at least the given version: Y is registered with 1, so 0 is met and 2 is
  // not. Names are compared with case, so "x" does not find "X".
  EXPECT_TRUE(mFeatures.HasFeature("X", 4294967295u));
  EXPECT_TRUE(mFeatures.HasFeature("Y", 0));
  EXPECT_FALSE(mFeatures.HasFeature("Y", 2));
  EXPECT_FALSE(mFeatures.HasFeature("x", 1));
  // The stored info comes back parsed, with its elements as children of a root element. That is
  // why <c> is looked up below GetRoot() and is not the root itself.
  std::unique_ptr<yrXMLDocument> theInfo = mFeatures.GetXMLForFeatureList("X");
  ASSERT_NE(nullptr, theInfo);
  ASSERT_NE(nullptr, theInfo->GetRoot()->GetFirstChild("c"));
  EXPECT_EQ(yrCString("1"), theInfo->GetRoot()->GetFirstChild("c")->GetProperty("n"));
}

// A fragment has to be well formed by itself. "</Feature><Feature>" is the case to keep in mind:
// pasted between the tags of a Feature element it would balance, yet it would break out of that
// element. A zero version, a missing name and a null info get the same refusal, whereas an empty
// info string is accepted, as feature Y shows in the version test.
TEST_F(MSLFeatureManagerTest, InvalidFeaturesAreRefused) {
  struct Case {
    const char* mName;
    unsigned mVersion;
    const char* mInfo;
  };
  const Case kCases[] = {
      {"A", 1, "<a>"},          {"A", 1, "</Feature><Feature>"}, {"A", 1, "<a></b>"}, {"A", 1, "a<"},
      {"A", 0, "<a/>"},         {"", 1, "<a/>"},                 {nullptr, 1, "<a/>"}, {"A", 1, nullptr},
      {"A", 1, "<a/><!-- x"},
  };
  for (const Case& theCase : kCases) {
    // A std::string must not be built from a null pointer, so null names and infos are replaced
    // before joining. The expected log text below shows a null name as ''.
    SCOPED_TRACE(std::string(theCase.mName != nullptr ? theCase.mName : "(null)") + " " +
                 std::to_string(theCase.mVersion) + " " + (theCase.mInfo != nullptr ? theCase.mInfo : "(null)"));
    mFeatures.AddFeature(theCase.mName, theCase.mVersion, theCase.mInfo);
    EXPECT_EQ("1 Unable to validate XML provided for feature '" +
                  std::string(theCase.mName != nullptr ? theCase.mName : "") + "'",
              mLog.Get().back());
  }
  EXPECT_EQ(kHead + "</Features>", Document());
}

TEST_F(MSLFeatureManagerTest, NamesIDsAndLevelsAreEscaped) {
  // The info is already XML and goes in unchanged: "&amp;" stays "&amp;" and does not become
  // "&amp;amp;". Names, object IDs and levels are plain text and are escaped when the document is
  // written.
  mFeatures.AddFeature("a&b\"c'<d>", 1, "&amp;");
  mFeatures.AddEPGObjectID("x\"&<y>", "1\"2");
  EXPECT_EQ(kHead +
                "<Feature name=\"a&amp;b&quot;c&apos;&lt;d&gt;\" version=\"1\">&amp;</Feature>"
                "<Feature name=\"EPG\" version=\"1\"><objectIDs>x&quot;&amp;&lt;y&gt;</objectIDs></Feature>"
                "<Feature name=\"FFQ\" version=\"1\"><objectID level = \"1&quot;2\">x&quot;&amp;&lt;y&gt;</objectID>"
                "</Feature></Features>",
            Document());
  // Escaping belongs to the output only; the lookup takes the ID as it was registered.
  EXPECT_TRUE(mFeatures.IsEPGFFQObjectID("x\"&<y>"));
}

TEST_F(MSLFeatureManagerTest, EPGObjectIDsMakeTheEPGAndFFQBlocks) {
  mFeatures.AddFeature("EPG", 5, "<mine/>");
  mFeatures.AddFeature("FFQ", 5, "<mine/>");
  mFeatures.AddFeature("T", 2, "<x/>");
  // Without EPG object IDs, registered EPG and FFQ features are listed as they are.
  EXPECT_EQ(kHead + "<Feature name=\"EPG\" version=\"5\"><mine/></Feature><Feature name=\"FFQ\" version=\"5\">"
                    "<mine/></Feature><Feature name=\"T\" version=\"2\"><x/></Feature></Features>",
            Document());

  // From the first object ID on, the generated EPG and FFQ elements, both version 1, take the
  // place of the registered version 5 ones and stand after the other features, here after T.
  mFeatures.AddEPGObjectID("a", "1");
  mFeatures.AddEPGObjectID("b", "2");
  mFeatures.AddEPGObjectID("a", "3");  // keeps its place, takes the new level
  // Empty and null IDs are dropped. The objectIDs text stays "a,b" with no empty part, and looking
  // up "" or null answers false.
  mFeatures.AddEPGObjectID("", "9");
  mFeatures.AddEPGObjectID(nullptr, "9");
  EXPECT_EQ(kHead + "<Feature name=\"T\" version=\"2\"><x/></Feature>"
                    "<Feature name=\"EPG\" version=\"1\"><objectIDs>a,b</objectIDs></Feature>"
                    "<Feature name=\"FFQ\" version=\"1\"><objectID level = \"3\">a</objectID>"
                    "<objectID level = \"2\">b</objectID></Feature></Features>",
            Document());
  EXPECT_TRUE(mFeatures.IsEPGFFQObjectID("a"));
  EXPECT_TRUE(mFeatures.IsEPGFFQObjectID("b"));
  EXPECT_FALSE(mFeatures.IsEPGFFQObjectID("A"));
  EXPECT_FALSE(mFeatures.IsEPGFFQObjectID(""));
  EXPECT_FALSE(mFeatures.IsEPGFFQObjectID(nullptr));
}

// No AddFeature call is involved: a single object ID makes both names known to HasFeature, and a
// name outside the two stays unknown.
TEST_F(MSLFeatureManagerTest, EPGAndFFQAreFeaturesExactlyWhenEPGObjectIDsExist) {
  EXPECT_FALSE(mFeatures.HasFeature("EPG", 1));
  EXPECT_FALSE(mFeatures.HasFeature("FFQ", 1));
  mFeatures.AddEPGObjectID("c", "1");
  EXPECT_TRUE(mFeatures.HasFeature("EPG", 1));
  EXPECT_TRUE(mFeatures.HasFeature("FFQ", 1));
  EXPECT_FALSE(mFeatures.HasFeature("TST", 1));
}

// A plug-in's registrations through the server's callbacks, as GetFeatureList answers them.
TEST(MSLFeatureManagerServerTest, PluginRegistrationsGiveTheDocument) {
  ServerTestFiles theFiles;
  theFiles.WriteReadOnly(kMediaServerConfig_ServerIniName, std::string("[Plugins]\nPath=") + CDS_TEST_PLUGIN_DIR + "\n");
  MediaServerConfig theConfig;
  ASSERT_TRUE(theConfig.Load());
  struct Parts : ContentDirectoryParts {
    DMSHookSet* NewHookSet() override { return new RecordingHookSet(); }
    DMSUPnPDevice* NewUPnPDevice(ContentDirectoryServer*, DMSHookSet*) override { return new RecordingUPnPDevice(); }
  } theParts;
  // Has to come before the server is constructed, so that it gets the recording hook set and
  // device from theParts.
  ContentDirectoryParts_Set(&theParts);
  yrPropertyList* theEnvironment = yrPropertyList_New();
  // Library A provides the browser "aaa" with level 1, and its feature switch makes it register
  // TST as well as the object ID "aaa/ffq". Library B gets an empty browser list and adds nothing
  // to the document.
  yrPropertyList_SetString(theEnvironment, "TestPlugin.A.Browsers", "aaa:1");
  yrPropertyList_SetString(theEnvironment, "TestPlugin.B.Browsers", "");
  yrPropertyList_SetUInt32(theEnvironment, "TestPlugin.A.Features", 1);
  FakeServiceBus theSBus;
  {
    // The inner scope destroys the server before the parts are unset and the environment is
    // deleted.
    ContentDirectoryServer theCDS(nullptr, &theSBus, &theConfig, theEnvironment);
    ASSERT_EQ(0, theCDS.Setup());
    EXPECT_EQ(kHead + "<Feature name=\"TST\" version=\"2\"><x/></Feature><Feature name=\"EPG\" version=\"1\">"
                      "<objectIDs>aaa/ffq</objectIDs></Feature><Feature name=\"FFQ\" version=\"1\"><objectID "
                      "level = \"1\">aaa/ffq</objectID></Feature></Features>",
              std::string(theCDS.GetFeatureManager()->GetFeatureListAsXML().c_str()));
    EXPECT_TRUE(theCDS.GetFeatureManager()->IsEPGFFQObjectID("aaa/ffq"));
    // "aaa/1" lies under the same plug-in prefix but was not registered: the check compares whole
    // IDs, not prefixes.
    EXPECT_FALSE(theCDS.GetFeatureManager()->IsEPGFFQObjectID("aaa/1"));
  }
  ContentDirectoryParts_Set(nullptr);
  yrPropertyList_Delete(theEnvironment);
}

}  // namespace
