// The admin page's query reader: the raw request target, decoded once; the presentation registry's
// look-up by handler and index.
#include "MSLPresentationManager.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct QueryCase {
  const char* mTarget;
  const char* mExpected;
};

constexpr QueryCase kQueryCases[] = {
    {"/web/admin/setFriendlyName?name=Tom+%26+Jerry", "Tom & Jerry"},
    // Every character the decoded directive would lose or decode twice stays as typed.
    {"/web/admin/setFriendlyName?name=a%3Db%23c%2525d%26e", "a=b#c%25d&e"},
    {"/web/admin/setFriendlyName?other=1&name=Den&name=Attic", "Den"},
    {"/web/admin/setFriendlyName?na%6De=Encoded+key", "Encoded key"},
    {"/web/admin/setFriendlyName?name=Caf%C3%A9", "Caf\xc3\xa9"},
    {"/web/admin/setFriendlyName?name=cut#name=fragment", "cut"},
    {"/web/admin/setFriendlyName?name=%zz%4", "%zz%4"},
    {"/web/admin/setFriendlyName?name=", ""},
    {"/web/admin/setFriendlyName?name", ""},
    {"/web/admin/setFriendlyName?names=x&nam=y", ""},
    {"/web/admin/setFriendlyName", ""},
    {"/web/admin/setFriendlyName#?name=x", ""},
    {"/web/admin/setFriendlyName?#name=x", ""},
    {"/web/admin/setFriendlyName?&&name=x&&", "x"},
    // A decoded NUL would cut the name short unseen: no name at all.
    {"/web/admin/setFriendlyName?name=a%00b", ""},
    {"", ""},
};

TEST(MSLPresentationManagerTest, QueryValueIsReadFromTheRawTargetAndDecodedOnce) {
  for (const QueryCase& theCase : kQueryCases) {
    // The target as the packet holds it: not NUL-terminated at its length.
    const std::string theBuffer = std::string(theCase.mTarget) + "&name=beyond";
    const yrCString theValue =
        MSLPresentationManager::GetQueryValue(theBuffer.data(), strlen(theCase.mTarget), "name");
    EXPECT_EQ(std::string(theCase.mExpected), std::string(theValue.c_str(), theValue.GetLength())) << theCase.mTarget;
  }
  EXPECT_EQ(yrCString(), MSLPresentationManager::GetQueryValue(nullptr, 10, "name"));
}

// The handlers and handles are only compared, never used.
TEST(MSLPresentationManagerTest, GetForCountsOneHandlersPresentationsInOrder) {
  int theHandlerA = 0, theHandlerB = 0, theHandles[3] = {};
  CDSPluginHandler* a = reinterpret_cast<CDSPluginHandler*>(&theHandlerA);
  CDSPluginHandler* b = reinterpret_cast<CDSPluginHandler*>(&theHandlerB);
  MSLPresentationManager theManager(nullptr);
  DMSPresentationManager& theRegistry = theManager;
  theRegistry.Add(a, &theHandles[0]);
  theRegistry.Add(b, &theHandles[1]);
  theRegistry.Add(a, &theHandles[2]);
  EXPECT_EQ(&theHandles[0], theRegistry.GetFor(a, 0));
  EXPECT_EQ(&theHandles[2], theRegistry.GetFor(a, 1));
  EXPECT_EQ(nullptr, theRegistry.GetFor(a, 2));
  EXPECT_EQ(&theHandles[1], theRegistry.GetFor(b, 0));
  EXPECT_EQ(nullptr, theRegistry.GetFor(b, 1));
  EXPECT_EQ(nullptr, theRegistry.GetFor(nullptr, 0));
  theRegistry.RemoveAll(a);
  EXPECT_EQ(nullptr, theRegistry.GetFor(a, 0));
  theRegistry.RemoveAll(b);
}

}  // namespace
