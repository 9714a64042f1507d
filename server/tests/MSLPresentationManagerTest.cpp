// The admin page's query reader: the raw request target, decoded once; which requests come from another
// site's page; the presentation registry's
// look-up by handler and index, its removal by the handler that added a handle, and what it logs.
#include "MSLPresentationManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ILibPacket.h"
#include "yrLog.h"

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
// What a browser sends for a page of another site (images, forms, scripts), what the server's own pages and
// tools send, and spellings that must not pass for the server's own origin.
TEST(MSLPresentationManagerTest, OtherSiteOfTellsAnotherSitesRequestsFromTheServersOwn) {
  struct Case {
    const char* mFields;  // header lines after the request line
    const char* mOtherSite;  // the field that tells, or null for the server's own
  } const kCases[] = {
      // Tools and typed addresses.
      {"Host: 192.168.1.5:8200\r\n", nullptr},
      {"", nullptr},
      {"Host: 192.168.1.5:8200\r\nSec-Fetch-Site: none\r\n", nullptr},
      // The server's own pages.
      {"Host: 192.168.1.5:8200\r\nSec-Fetch-Site: same-origin\r\nReferer: http://192.168.1.5:8200/web/\r\n", nullptr},
      {"Host: 192.168.1.5:8200\r\nOrigin: http://192.168.1.5:8200\r\n", nullptr},
      {"Host: Media-Box\r\nOrigin: HTTP://media-box:80\r\nReferer: http://media-box./web/?x=1#y\r\n", nullptr},
      {"Host: 192.168.1.5:80\r\nReferer: http://192.168.1.5\r\n", nullptr},
      {"Host: 192.168.1.5:8200\r\nSec-Fetch-Site: Same-Origin\r\n", nullptr},
      // Other sites.
      {"Host: 192.168.1.5:8200\r\nSec-Fetch-Site: cross-site\r\n", "Sec-Fetch-Site"},
      {"Host: 192.168.1.5:8200\r\nSec-Fetch-Site: same-site\r\n", "Sec-Fetch-Site"},
      {"Host: 192.168.1.5:8200\r\nSec-Fetch-Site: \r\n", "Sec-Fetch-Site"},
      {"Host: 192.168.1.5:8200\r\nOrigin: null\r\n", "Origin"},
      {"Host: 192.168.1.5:8200\r\nOrigin: \r\n", "Origin"},
      {"Host: 192.168.1.5:8200\r\nOrigin: http://192.168.1.6:8200\r\n", "Origin"},
      {"Host: 192.168.1.5:8200\r\nOrigin: http://192.168.1.5:8201\r\n", "Origin"},
      {"Host: 192.168.1.5:8200\r\nOrigin: http://192.168.1.5\r\n", "Origin"},
      {"Host: 192.168.1.5:8200\r\nOrigin: https://192.168.1.5:8200\r\n", "Origin"},
      {"Host: 192.168.1.5:8200\r\nOrigin: http://192.168.1.5:8200.evil.example\r\n", "Origin"},
      {"Host: 192.168.1.5:8200\r\nOrigin: http://user@192.168.1.5:8200\r\n", "Origin"},
      {"Host: 192.168.1.5:8200\r\nReferer: http://evil.example/page.html\r\n", "Referer"},
      {"Host: 192.168.1.5:8200\r\nReferer: /web/\r\n", "Referer"},
      {"Host: 192.168.1.5:8200\r\nSec-Fetch-Site: same-origin\r\nReferer: http://evil.example/\r\n", "Referer"},
      // No Host to compare with: whatever the origin, it is not the one requested.
      {"Origin: http://192.168.1.5:8200\r\n", "Origin"},
      {"Host: \r\nReferer: http://192.168.1.5:8200/web/\r\n", "Referer"},
  };
  for (const Case& theCase : kCases) {
    SCOPED_TRACE(theCase.mFields);
    const std::string theText = std::string("GET /web/admin/forceUpdate HTTP/1.1\r\n") + theCase.mFields + "\r\n";
    packetheader* theRequest = ILibParsePacketHeader(theText.data(), 0, static_cast<int>(theText.size()));
    ASSERT_NE(nullptr, theRequest);
    const char* theOtherSite = MSLPresentationManager::OtherSiteOf(theRequest);
    EXPECT_STREQ(theCase.mOtherSite, theOtherSite);
    ILibDestructPacket(theRequest);
  }
  EXPECT_EQ(nullptr, MSLPresentationManager::OtherSiteOf(nullptr));
}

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

// Collects the registry's logged texts while it exists.
class LogCapture {
public:
  LogCapture() { yrLog_SetSink(&Sink, &mLines); }
  ~LogCapture() { yrLog_SetSink(nullptr, nullptr); }
  std::vector<std::string> Take() {
    std::vector<std::string> theLines;
    for (std::string& theLine : mLines)
      if (theLine.rfind("CDSPresentationManager", 0) == 0) theLines.push_back(std::move(theLine));
    mLines.clear();
    return theLines;
  }

private:
  static void Sink(int, int, const char*, int, const char* aText, void* aLines) {
    static_cast<std::vector<std::string>*>(aLines)->push_back(aText);
  }
  std::vector<std::string> mLines;
};

const char kNotRemoved[] = "CDSPresentationManager: Unable to remove a Presentation plugin";
const char kLeftInstalled[] = "CDSPresentationManager: a Presentation Plugin has not been uninstalled";

// A handle is removed only by the handler that added it; any other leaves it in place and logs the
// error, and a handle still there when the registry goes is reported.
TEST(MSLPresentationManagerTest, RemoveTakesOnlyTheAddersHandleAndLogsTheRest) {
  int theHandlerA = 0, theHandlerB = 0, theHandles[2] = {};
  CDSPluginHandler* a = reinterpret_cast<CDSPluginHandler*>(&theHandlerA);
  CDSPluginHandler* b = reinterpret_cast<CDSPluginHandler*>(&theHandlerB);
  LogCapture theLog;
  {
    MSLPresentationManager theManager(nullptr);
    DMSPresentationManager& theRegistry = theManager;
    theRegistry.Add(a, &theHandles[0]);
    theRegistry.Add(b, &theHandles[1]);
    theLog.Take();

    theRegistry.Remove(b, &theHandles[0]);
    EXPECT_EQ(std::vector<std::string>{kNotRemoved}, theLog.Take());
    EXPECT_EQ(&theHandles[0], theRegistry.GetFor(a, 0));
    EXPECT_EQ(&theHandles[1], theRegistry.GetFor(b, 0));
    EXPECT_EQ(nullptr, theRegistry.GetFor(b, 1));

    theRegistry.Remove(a, &theHandles[0]);
    EXPECT_EQ(std::vector<std::string>(), theLog.Take());
    EXPECT_EQ(nullptr, theRegistry.GetFor(a, 0));
  }
  // b's handle was never removed.
  EXPECT_EQ(std::vector<std::string>{kLeftInstalled}, theLog.Take());

  // Nothing left: nothing to report.
  {
    MSLPresentationManager theManager(nullptr);
    theManager.Add(a, &theHandles[0]);
    theManager.Remove(a, &theHandles[0]);
  }
  EXPECT_EQ(std::vector<std::string>(), theLog.Take());
}

}  // namespace
