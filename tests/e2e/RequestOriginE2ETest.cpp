// Requests that web pages make: the server answers only requests that name it (its addresses, localhost,
// its host name), so that a name of another site pointed at its address reads nothing; its admin
// commands run only for its own pages, tools and typed addresses, never for another site's page (checked
// with curl-like requests and in a real browser); a command that fails says so. Runs inside a private
// network namespace: the server is reached on 10.231.0.1, another site lives on 10.231.0.2.
#include <gtest/gtest.h>

#include "HelmaroE2E.h"
#include "LoopbackFrom.h"

#include <unistd.h>

#include <set>
#include <string>
#include <vector>

namespace {

using e2e::Body;
using e2e::Clock;
using e2e::HelmaroDeviceTest;
using e2e::ReadFile;
using e2e::StatusOf;
namespace fs = std::filesystem;

constexpr const char* kServer = "10.231.0.1";  // the server's own address on the namespace's network
constexpr const char* kOtherSite = "10.231.0.2";
// A browser's start on a busy machine takes long: the script bounds its own run within this.
constexpr std::chrono::seconds kBrowserBound(90);

std::string HostName() {
  char theName[256] = {};
  gethostname(theName, sizeof(theName) - 1);
  return theName;
}

std::string Upper(std::string aText) {
  for (char& c : aText) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return aText;
}

// How many times aText is in aLog.
size_t Count(const std::string& aLog, const std::string& aText) {
  size_t theCount = 0;
  for (size_t p = aLog.find(aText); p != std::string::npos; p = aLog.find(aText, p + 1)) ++theCount;
  return theCount;
}

class RequestOriginE2ETest : public HelmaroDeviceTest {
protected:
  // The content plug-in on a folder with a song and a picture, the default pages, and the server's ini
  // written by WriteConfig with the presentation folder added.
  void WriteSetUp(bool afWithPlugin) {
    const fs::path theShared = mRoot / "media";
    fs::create_directories(theShared);
    for (const char* theName : {"song.mp3", "cover.jpg"})
      fs::copy_file(fs::path(DMS_MEDIA_FIXTURES) / theName, theShared / theName, fs::copy_options::overwrite_existing);
    fs::create_directories(mRoot / "web");
    for (const fs::directory_entry& theEntry : fs::directory_iterator(DMS_WEB_FILES_DIR))
      fs::copy_file(theEntry.path(), mRoot / "web" / theEntry.path().filename(), fs::copy_options::overwrite_existing);
    mServerIniExtra = "\n[Presentation]\nPath=" + (mRoot / "web").string() + "\n";
    if (afWithPlugin)
      WriteConfig(0, DMS_PLUGIN_DIR, theShared);
    else
      WriteConfig(0);
  }

  unsigned short StartServer() {
    Start();
    const unsigned short thePort = WaitForPort();
    EXPECT_NE(0, thePort) << Log();
    return thePort;
  }

  std::string Log() const { return ReadFile(mRoot / "err.txt"); }
  std::string SavedIni() const { return ReadFile(mRoot / "data" / "SorvaneServer.ini"); }
  std::string WebFile(const char* aName) const { return ReadFile(mRoot / "web" / aName); }
  // Each start of the server, the first one and every restart, sets it up once.
  size_t SetUps() const { return Count(Log(), "Media server set-up took"); }
  size_t Rescans() const { return Count(Log(), "TamarelDataBase: Forcing update"); }
  std::string FriendlyName(unsigned short aPort) const {
    const std::string theDescription = e2e::HTTPGet(aPort, "/yr");
    const size_t theStart = theDescription.find("<friendlyName>");
    const size_t theEnd = theDescription.find("</friendlyName>");
    return theStart == std::string::npos || theEnd == std::string::npos ? std::string("(none)")
                                                                         : theDescription.substr(theStart + 14, theEnd - theStart - 14);
  }

  // The path of the first res URL whose path starts with aPrefix of the item titled aTitle, once the scan
  // has listed it ("" if it never did).
  std::string ResourcePathOf(unsigned short aPort, const std::string& aTitle, const std::string& aPrefix = "/tmr/") {
    const std::string theTitle = "&lt;dc:title&gt;" + aTitle + "&lt;/dc:title&gt;";
    const std::regex theRes("&gt;http://[0-9.]+:[0-9]+(" + aPrefix + "[^&<]+)&lt;/res&gt;");
    std::string thePath;
    e2e::WaitUntil(
        [&] {
          const std::string theAnswer = e2e::Browse(aPort, "tmr/C/BI2");
          for (size_t theStart = theAnswer.find("&lt;item "); theStart != std::string::npos;) {
            const size_t theEnd = theAnswer.find("&lt;/item&gt;", theStart);
            if (theEnd == std::string::npos) break;
            const std::string theItem = theAnswer.substr(theStart, theEnd - theStart);
            std::smatch theURL;
            if (theItem.find(theTitle) != std::string::npos && std::regex_search(theItem, theURL, theRes)) {
              thePath = theURL[1];
              return true;
            }
            theStart = theAnswer.find("&lt;item ", theEnd);
          }
          return false;
        },
        std::chrono::milliseconds(100));
    return thePath;
  }
};

// A request with that Host line (none when null) to the server at anAddress.
std::string WithHost(const std::string& aRequestLine, const char* aHost, const std::string& aMore = "") {
  return aRequestLine + " HTTP/1.0\r\n" + (aHost != nullptr ? std::string("Host: ") + aHost + "\r\n" : "") +
         "User-Agent: e2e\r\n" + aMore + "\r\n";
}

// The server answers what names it, and nothing else, on every road of its web server.
TEST_F(RequestOriginE2ETest, ServesOnlyRequestsThatNameTheServer) {
  WriteSetUp(true);
  const unsigned short thePort = StartServer();
  ASSERT_NE(0, thePort);
  const std::string theMedia = ResourcePathOf(thePort, "Song Title");
  ASSERT_FALSE(theMedia.empty()) << e2e::Browse(thePort, "tmr/C/BI2");
  const std::string theThumbnail = ResourcePathOf(thePort, "Song Title", "/thj_tmr/");
  ASSERT_FALSE(theThumbnail.empty()) << e2e::Browse(thePort, "tmr/C/BI2");
  const std::string thePort_ = std::to_string(thePort);

  const std::string theBrowseBody =
      std::string("<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                  "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:Browse xmlns:u=\"") +
      e2e::kContentDirectory +
      "\"><ObjectID>0</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag><Filter>*</Filter>"
      "<StartingIndex>0</StartingIndex><RequestedCount>0</RequestedCount><SortCriteria></SortCriteria></u:Browse>"
      "</s:Body></s:Envelope>";
  // Each road with what only its served answer holds.
  struct Road {
    const char* mName;
    std::string mRequestLine;
    std::string mMore;  // further header lines and the body
    std::string mServedHolds;
  } const kRoads[] = {
      {"description", "GET /yr", "", "<friendlyName>E2E Server</friendlyName>"},
      {"Browse", std::string("POST ") + e2e::kControlPath,
       "Content-Type: text/xml; charset=\"utf-8\"\r\nSOAPACTION: \"" + std::string(e2e::kContentDirectory) +
           "#Browse\"\r\nContent-Length: " + std::to_string(theBrowseBody.size()) + "\r\n\r\n" + theBrowseBody,
       "<NumberReturned>"},
      {"media", "GET " + theMedia, "", "ID3"},
      {"thumbnail", "GET " + theThumbnail, "", "\xFF\xD8\xFF"},
      {"pages", "GET /web/", "", "setFriendlyName"},
      {"events", "SUBSCRIBE /yr/MediaServer_ContentDirectory/event",
       // The call-back names the subscriber's own address ("{to}": the one it connects to, and so from).
       "NT: upnp:event\r\nCALLBACK: <http://{to}:9/>\r\nTIMEOUT: Second-300\r\n", "SID: uuid:"},
  };
  // A road's request: its header lines after the Host line (WithHost ends the header), then its body.
  auto Request = [&](const Road& aRoad, const char* aHost, const std::string& aTo) {
    std::string theMore = aRoad.mMore;
    const size_t theTo = theMore.find("{to}");
    if (theTo != std::string::npos) theMore.replace(theTo, 4, aTo);
    const size_t theSplit = theMore.find("\r\n\r\n");
    const std::string theLines = theSplit == std::string::npos ? theMore : theMore.substr(0, theSplit + 2);
    const std::string theBody = theSplit == std::string::npos ? std::string() : theMore.substr(theSplit + 4);
    return WithHost(aRoad.mRequestLine, aHost, theLines) + theBody;
  };

  const std::string theHost = HostName();
  ASSERT_FALSE(theHost.empty());
  struct Case {
    std::string mHost;  // "-" for no Host line at all
    const char* mTo;    // the address the request goes to
    bool mfServed;
  } const kCases[] = {
      // What names the server.
      {"-", kServer, true},
      {"", kServer, true},
      {kServer, kServer, true},
      {std::string(kServer) + ":" + thePort_, kServer, true},
      {std::string(kServer) + ".:" + thePort_, kServer, true},
      {"0xa.0347.0.1:" + thePort_, kServer, true},   // 10.231.0.1 written in hex and octal parts
      {"182910977:" + thePort_, kServer, true},      // 10.231.0.1 as one number
      {std::string(kOtherSite) + ":" + thePort_, kServer, true},  // another address of the server's own
      {"127.0.0.1:" + thePort_, "127.0.0.1", true},
      {"localhost:" + thePort_, "127.0.0.1", true},
      {"LocalHost.", kServer, true},
      {theHost, kServer, true},
      {Upper(theHost) + ":" + thePort_, kServer, true},
      {theHost + ".local:" + thePort_, kServer, true},
      {theHost + ".LOCAL.", kServer, true},
      // What names another host.
      {"rebind.example:" + thePort_, kServer, false},
      {"rebind.example", "127.0.0.1", false},
      {"10.231.0.9:" + thePort_, kServer, false},
      {"192.168.1.20", kServer, false},
      {std::string(kServer) + ".rebind.example:" + thePort_, kServer, false},
      {"localhost.rebind.example", kServer, false},
      {theHost + ".rebind.example", kServer, false},
      {"x" + theHost + ".local", kServer, false},
      {"10.231.0.1.9", kServer, false},
      {"10.231.0.256", kServer, false},
      {"0x10000000000", kServer, false},
      {"[::1]:" + thePort_, "127.0.0.1", false},
      {std::string(kServer) + ":port", kServer, false},
      {std::string(kServer) + ":99999", kServer, false},
      {std::string(kServer) + " rebind.example", kServer, false},
      {"rebind.example@" + std::string(kServer), kServer, false},
  };
  size_t theRefused = 0;
  const auto theStart = Clock::now();
  for (const Case& theCase : kCases) {
    for (const Road& theRoad : kRoads) {
      SCOPED_TRACE(std::string(theRoad.mName) + " Host: " + theCase.mHost + " to " + theCase.mTo);
      const std::string theAnswer =
          e2e::Exchange(thePort, Request(theRoad, theCase.mHost == "-" ? nullptr : theCase.mHost.c_str(), theCase.mTo), theCase.mTo);
      if (theCase.mfServed) {
        EXPECT_EQ(200, StatusOf(theAnswer)) << theAnswer.substr(0, 300);
        EXPECT_NE(std::string::npos, theAnswer.find(theRoad.mServedHolds)) << theAnswer.substr(0, 300);
        // One address holds only its share of a service's event places: each subscription gives its place back.
        const size_t theSID = theAnswer.find("SID: ");
        if (theSID != std::string::npos) {
          const size_t theEnd = theAnswer.find("\r\n", theSID);
          const std::string theUnsubscribe =
              WithHost("UNSUBSCRIBE /yr/MediaServer_ContentDirectory/event", theCase.mTo,
                       theAnswer.substr(theSID, theEnd - theSID) + "\r\n");
          EXPECT_EQ(200, StatusOf(e2e::Exchange(thePort, theUnsubscribe, theCase.mTo)));
        }
      } else {
        EXPECT_EQ(400, StatusOf(theAnswer)) << theAnswer.substr(0, 300);
        EXPECT_EQ(std::string::npos, theAnswer.find(theRoad.mServedHolds)) << theAnswer.substr(0, 300);
        ++theRefused;
      }
    }
  }
  const double theSeconds = std::chrono::duration<double>(Clock::now() - theStart).count();

  // An HTTP/1.1 connection kept alive ends with the refusal: nothing more of it is read.
  const std::string theKept = e2e::Exchange(
      thePort, "GET /yr HTTP/1.1\r\nHost: rebind.example\r\n\r\nGET /yr HTTP/1.1\r\nHost: " + std::string(kServer) + "\r\n\r\n",
      kServer);
  EXPECT_EQ(400, StatusOf(theKept)) << theKept;
  EXPECT_EQ(1u, Count(theKept, "HTTP/1.1 ")) << theKept;
  ++theRefused;

  // The log says so at most once a second, with how many it stands for; the server goes on.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ("E2E Server", FriendlyName(thePort));
  const std::string theLog = Log();
  const size_t theLines = Count(theLog, "refused a request for another host");
  EXPECT_GE(theLines, 1u) << theLog;
  EXPECT_LE(theLines, static_cast<size_t>(theSeconds) + 3) << theRefused << " refused in " << theSeconds << " s\n" << theLog;
  EXPECT_NE(std::string::npos, theLog.find(" times in ")) << theLog;
  EXPECT_EQ(0, Stop());
}

// Admin commands from other sites' requests are refused and change nothing; the same commands without
// those signs, and from the server's own page, run.
TEST_F(RequestOriginE2ETest, AdminCommandsRunOnlyForTheServersOwnPages) {
  WriteSetUp(true);
  const unsigned short thePort = StartServer();
  ASSERT_NE(0, thePort);
  ASSERT_FALSE(ResourcePathOf(thePort, "Song Title").empty());
  ASSERT_TRUE(e2e::WaitUntil([&] { return SetUps() == 1u; })) << Log();
  const std::string theOwn = std::string(kServer) + ":" + std::to_string(thePort);
  const std::string theSaved = SavedIni();
  const size_t theRescans = Rescans();

  const char* const kCommands[] = {"/web/admin/forceUpdate", "/web/admin/setFriendlyName?name=Evil",
                                   "/web/admin/restartService"};
  const std::string kForeign[] = {
      "Origin: http://rebind.example:" + std::to_string(thePort) + "\r\n",
      "Origin: http://" + std::string(kOtherSite) + ":8080\r\n",
      "Origin: http://" + std::string(kServer) + ":1\r\n",  // the server's address, another port
      "Origin: null\r\n",
      "Referer: http://" + std::string(kOtherSite) + ":8080/attack.html\r\n",
      "Referer: https://" + theOwn + "/web/\r\n",  // another scheme
      "Referer: http://" + theOwn + ".rebind.example/web/\r\n",
      "Sec-Fetch-Site: cross-site\r\n",
      "Sec-Fetch-Site: same-site\r\n",
      "Sec-Fetch-Site: same-origin\r\nOrigin: http://rebind.example\r\n",
  };
  for (const char* theCommand : kCommands) {
    for (const std::string& theSign : kForeign) {
      for (const char* theMethod : {"GET", "POST"}) {
        SCOPED_TRACE(std::string(theMethod) + " " + theCommand + " with " + theSign);
        const std::string theAnswer =
            e2e::Exchange(thePort, WithHost(std::string(theMethod) + " " + theCommand, theOwn.c_str(), theSign), kServer);
        EXPECT_EQ(403, StatusOf(theAnswer)) << theAnswer;
        EXPECT_NE(std::string::npos, Body(theAnswer).find("another site")) << theAnswer;
      }
    }
    // A HEAD asks about the page: it runs nothing, whoever asks.
    const std::string theHead = e2e::Exchange(thePort, WithHost(std::string("HEAD ") + theCommand, theOwn.c_str()), kServer);
    EXPECT_NE(0, StatusOf(theHead)) << theHead;
    EXPECT_EQ("", Body(theHead)) << theHead;
  }
  // A restart comes a second after its page: wait well beyond that. Nothing ran.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(1u, SetUps()) << Log();
  EXPECT_EQ(theRescans, Rescans()) << Log();
  EXPECT_EQ(theSaved, SavedIni());
  EXPECT_EQ("E2E Server", FriendlyName(thePort));

  // A tool or a typed address (no sign at all), and the server's own pages, run the rescan.
  const std::string kOwn[] = {
      "",
      "Sec-Fetch-Site: none\r\n",
      "Sec-Fetch-Site: same-origin\r\nReferer: http://" + theOwn + "/web/\r\n",
      "Origin: http://" + theOwn + "\r\nSec-Fetch-Site: same-origin\r\n",
      "Origin: HTTP://" + Upper(theOwn) + "\r\n",
  };
  size_t theExpected = theRescans;
  for (const std::string& theSign : kOwn) {
    for (const char* theMethod : {"GET", "POST"}) {
      SCOPED_TRACE(std::string(theMethod) + " with " + theSign);
      const std::string theAnswer =
          e2e::Exchange(thePort, WithHost(std::string(theMethod) + " /web/admin/forceUpdate", theOwn.c_str(), theSign), kServer);
      if (std::string(theMethod) == "GET") {
        EXPECT_EQ(200, StatusOf(theAnswer)) << theAnswer;
        EXPECT_EQ(WebFile("inprogress.htm"), Body(theAnswer));
      } else {
        // A form's POST is sent on to the progress page.
        EXPECT_EQ(303, StatusOf(theAnswer)) << theAnswer;
        EXPECT_NE(std::string::npos, theAnswer.find("\r\nLocation: /web/file/inprogress.htm\r\n")) << theAnswer;
      }
      ++theExpected;
      EXPECT_TRUE(e2e::WaitUntil([&] { return Rescans() == theExpected; })) << Log();
    }
  }
  // The rename from the server's own page is saved, then the server restarts under it.
  const std::string theAnswer = e2e::Exchange(
      thePort,
      WithHost("GET /web/admin/setFriendlyName?name=Own+Name", theOwn.c_str(),
               "Sec-Fetch-Site: same-origin\r\nReferer: http://" + theOwn + "/web/\r\n"),
      kServer);
  EXPECT_EQ(WebFile("inprogress.htm"), Body(theAnswer)) << theAnswer;
  EXPECT_TRUE(e2e::WaitUntil([&] { return SetUps() == 2u; })) << Log();
  EXPECT_NE(std::string::npos, SavedIni().find("FriendlyName=Own Name\n")) << SavedIni();
  EXPECT_EQ(0, Stop());
}

// A command that cannot be carried out answers a page that says so, with an error status, and the server
// neither restarts nor claims it did: a rename whose settings cannot be saved (the state folder read-only),
// a rescan with no content plug-in.
TEST_F(RequestOriginE2ETest, AFailedCommandSaysSoAndDoesNotRestart) {
  WriteSetUp(false);
  const unsigned short thePort = StartServer();
  ASSERT_NE(0, thePort);
  ASSERT_TRUE(e2e::WaitUntil([&] { return SetUps() == 1u; })) << Log();

  std::string theAnswer = e2e::HTTPGet(thePort, "/web/admin/forceUpdate");
  EXPECT_EQ(500, StatusOf(theAnswer)) << theAnswer;
  EXPECT_NE(std::string::npos, Body(theAnswer).find("No content plug-in")) << theAnswer;

  // The state folder read-only under the running server (a mount of this namespace only).
  const fs::path theData = mRoot / "data";
  ASSERT_EQ(0, e2e::RunProgram({"mount", "--bind", theData.string(), theData.string()}, mRoot / "mount.txt"))
      << ReadFile(mRoot / "mount.txt");
  ASSERT_EQ(0, e2e::RunProgram({"mount", "-o", "remount,bind,ro", theData.string()}, mRoot / "mount.txt"))
      << ReadFile(mRoot / "mount.txt");
  theAnswer = e2e::HTTPGet(thePort, "/web/admin/setFriendlyName?name=Renamed");
  EXPECT_EQ(500, StatusOf(theAnswer)) << theAnswer;
  EXPECT_NE(std::string::npos, Body(theAnswer).find("could not be saved")) << theAnswer;
  EXPECT_NE(std::string::npos, Log().find("Unable to save configuration file")) << Log();
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(1u, SetUps()) << Log();
  EXPECT_EQ("E2E Server", FriendlyName(thePort));

  // With the folder writable again the same rename is saved and the server restarts under it.
  ASSERT_EQ(0, e2e::RunProgram({"umount", theData.string()}, mRoot / "mount.txt")) << ReadFile(mRoot / "mount.txt");
  theAnswer = e2e::HTTPGet(thePort, "/web/admin/setFriendlyName?name=Renamed");
  EXPECT_EQ(WebFile("inprogress.htm"), Body(theAnswer)) << theAnswer;
  EXPECT_TRUE(e2e::WaitUntil([&] { return SetUps() == 2u; })) << Log();
  EXPECT_NE(std::string::npos, SavedIni().find("FriendlyName=Renamed\n")) << SavedIni();
  EXPECT_EQ(0, Stop());
}

// Headless Chromium: a page of another site on the network with images and a form aimed at the admin
// commands changes nothing; the server's own start page renames the server.
TEST_F(RequestOriginE2ETest, BrowserOnAnotherSiteCannotRunAdminCommands) {
  WriteSetUp(true);
  const unsigned short thePort = StartServer();
  ASSERT_NE(0, thePort);
  ASSERT_FALSE(ResourcePathOf(thePort, "Song Title").empty());
  ASSERT_TRUE(e2e::WaitUntil([&] { return SetUps() == 1u; })) << Log();
  const std::string theSaved = SavedIni();
  const size_t theRescans = Rescans();

  const std::string theServer = "http://" + std::string(kServer) + ":" + std::to_string(thePort);
  std::ofstream(mRoot / "attack.html")
      << "<!DOCTYPE html><html><head><title>Cat pictures</title></head><body>\n"
      << "<img src=\"" << theServer << "/web/admin/setFriendlyName?name=Evil\">\n"
      << "<img src=\"" << theServer << "/web/admin/forceUpdate\">\n"
      << "<img src=\"" << theServer << "/web/admin/restartService\">\n"
      << "<iframe name=\"sink\" style=\"display:none\"></iframe>\n"
      << "<form id=\"f\" method=\"post\" target=\"sink\" action=\"" << theServer
      << "/web/admin/setFriendlyName?name=EvilForm\"></form>\n"
      << "<script>document.getElementById('f').submit();</script>\n"
      << "</body></html>\n";
  const fs::path theOutput = mRoot / "browser.txt";
  ASSERT_EQ(0, e2e::RunProgram({"python3", BROWSER_ADMIN_SCRIPT, "visit-from", kOtherSite, (mRoot / "attack.html").string()},
                               theOutput, kBrowserBound))
      << "headless Chromium must run for this test: " << ReadFile(theOutput);
  // The browser did ask: the server saw the requests (and the form's answer had its time).
  EXPECT_TRUE(e2e::WaitUntil([&] { return Count(Log(), "Web admin:") >= 4u; })) << ReadFile(theOutput) << Log();
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(1u, SetUps()) << Log();
  EXPECT_EQ(theRescans, Rescans()) << Log();
  EXPECT_EQ(theSaved, SavedIni());
  EXPECT_EQ("E2E Server", FriendlyName(thePort));

  ASSERT_EQ(0, e2e::RunProgram({"python3", BROWSER_ADMIN_SCRIPT, "rename", theServer + "/web/", "Named in a browser"},
                               theOutput, kBrowserBound))
      << ReadFile(theOutput);
  EXPECT_NE(std::string::npos, ReadFile(theOutput).find("Request in progress")) << ReadFile(theOutput);
  EXPECT_TRUE(e2e::WaitUntil([&] { return SetUps() == 2u; })) << Log();
  EXPECT_NE(std::string::npos, SavedIni().find("FriendlyName=Named in a browser\n")) << SavedIni();
  EXPECT_EQ(0, Stop());
}

}  // namespace
