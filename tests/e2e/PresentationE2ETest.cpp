// The server program's presentation pages and HDLnk record destinations, over loopback through the
// real device: files of the presentation folder with their types, the error page, requests that try
// to leave the folder, a content plug-in's own pages, and the three HDLnk actions. Runs inside a
// private network namespace (the device opens multicast sockets).
#include <gtest/gtest.h>

#include "HelmaroE2E.h"

#include <string>
#include <vector>

namespace {

using e2e::HelmaroDeviceTest;
using e2e::ReadFile;
namespace fs = std::filesystem;
using e2e::Body;
using e2e::EscapeXML;
using e2e::UnescapeXML;

std::string StatusLine(const std::string& anAnswer) { return anAnswer.substr(0, anAnswer.find("\r\n")); }

std::string Headers(const std::string& anAnswer) { return anAnswer.substr(0, anAnswer.find("\r\n\r\n") + 2); }

std::string Request(unsigned short aPort, const std::string& aMethod, const std::string& aPath) {
  return e2e::Exchange(aPort, aMethod + " " + aPath + " HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: e2e\r\n\r\n");
}

// A ContentDirectory action with its (unescaped) arguments.
std::string Action(unsigned short aPort, const std::string& anAction,
                   const std::vector<std::pair<std::string, std::string>>& anArguments) {
  std::string theBody = std::string("<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                                    "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:") +
                        anAction + " xmlns:u=\"" + e2e::kContentDirectory + "\">";
  for (const auto& theArgument : anArguments)
    theBody += "<" + theArgument.first + ">" + EscapeXML(theArgument.second) + "</" + theArgument.first + ">";
  theBody += "</u:" + anAction + "></s:Body></s:Envelope>";
  return e2e::SOAPPost(aPort, e2e::kControlPath, std::string(e2e::kContentDirectory) + "#" + anAction, theBody);
}

class PresentationE2ETest : public HelmaroDeviceTest {
protected:
  // The server's ini with the presentation folder, the HDLnk option and the plug-in folder.
  void WriteServerIni(bool afHDLnk, const fs::path& aPlugins, bool afNoWebAdmin = false) {
    WriteConfig(0, aPlugins);
    std::ofstream(mRoot / "config" / "SorvaneServer.ini")
        << "[UPnP]\nFriendlyName=E2E Server\n\n[WebServer]\nPort=0\n\n[Special]\nSearch=1\nUpload=0\nHDLnk="
        << (afHDLnk ? 1 : 0) << "\n\n[Record]\nDisplayName=Disk & <Co>\n\n[Presentation]\nNoWebAdmin=" << (afNoWebAdmin ? 1 : 0)
        << "\nPath=" << (mRoot / "web").string()
        << "\n\n[Plugins]\nPath=" << aPlugins.string() << "\n";
  }

  // The pages and icons the build made, as "./dms run" installs them.
  void InstallDefaultWebFiles() {
    fs::create_directories(mRoot / "web");
    for (const fs::directory_entry& theEntry : fs::directory_iterator(DMS_WEB_FILES_DIR))
      fs::copy_file(theEntry.path(), mRoot / "web" / theEntry.path().filename(), fs::copy_options::overwrite_existing);
  }
  std::string WebFile(const char* aName) const { return ReadFile(mRoot / "web" / aName); }
  // The friendly name in the server's saved settings.
  std::string SavedIni() const { return ReadFile(mRoot / "data" / "SorvaneServer.ini"); }

  unsigned short StartServer() {
    Start();
    const unsigned short thePort = WaitForPort();
    EXPECT_NE(0, thePort) << ReadFile(mRoot / "err.txt");
    return thePort;
  }
};

TEST_F(PresentationE2ETest, ServesPagesIconsPluginPagesAndNothingOutsideItsFolder) {
  fs::create_directories(mRoot / "web" / "sub");
  std::ofstream(mRoot / "web" / "index.htm") << "<html>index</html>";
  std::ofstream(mRoot / "web" / "sub" / "page.html") << "<html>sub</html>";
  const std::string theIcon("\x89PNG\r\n\x1a\n\0\0icon", 14);
  std::ofstream(mRoot / "web" / "icon.png", std::ios::binary) << theIcon;
  std::ofstream(mRoot / "secret.txt") << "TOPSECRET";
  fs::create_symlink(mRoot / "secret.txt", mRoot / "web" / "link.txt");
  fs::create_symlink(mRoot, mRoot / "web" / "up");
  mExtraEnv.push_back("DMS_TEST_PLUGIN_A_PRESENTATION=demo");
  WriteServerIni(false, CDS_TEST_PLUGIN_DIR);
  const unsigned short thePort = StartServer();
  ASSERT_NE(0, thePort);

  // The index page, at "/web" and "/web/", and a page in a sub-folder.
  for (const char* thePath : {"/web", "/web/", "/web/file/index.htm"}) {
    const std::string theAnswer = Request(thePort, "GET", thePath);
    EXPECT_EQ("HTTP/1.0 200 OK", StatusLine(theAnswer)) << thePath;
    EXPECT_NE(std::string::npos, Headers(theAnswer).find("Content-Type: text/html")) << theAnswer;
    EXPECT_EQ("<html>index</html>", Body(theAnswer)) << thePath;
  }
  EXPECT_EQ("<html>sub</html>", Body(Request(thePort, "GET", "/web/file/sub/page.html")));

  // The icon with its picture type, whole; HEAD gives the headers alone.
  std::string theAnswer = Request(thePort, "GET", "/web/file/icon.png");
  EXPECT_EQ("HTTP/1.0 200 OK", StatusLine(theAnswer));
  EXPECT_NE(std::string::npos, Headers(theAnswer).find("Content-Type: image/png")) << theAnswer;
  EXPECT_EQ(theIcon, Body(theAnswer));
  theAnswer = Request(thePort, "HEAD", "/web/file/icon.png");
  EXPECT_EQ("HTTP/1.0 200 OK", StatusLine(theAnswer));
  EXPECT_NE(std::string::npos, Headers(theAnswer).find("Content-Type: image/png")) << theAnswer;
  EXPECT_EQ("", Body(theAnswer));

  // The version text, under "file/" only.
  EXPECT_EQ(0u, Body(Request(thePort, "GET", "/web/file/VERSION")).rfind("revision=", 0));
  EXPECT_EQ("HTTP/1.0 404 File Not Found", StatusLine(Request(thePort, "GET", "/web/version")));

  // A content plug-in's presentation answers its own pages.
  theAnswer = Request(thePort, "GET", "/web/demo/hello%20there");
  EXPECT_EQ("HTTP/1.0 200 OK", StatusLine(theAnswer));
  EXPECT_NE(std::string::npos, Headers(theAnswer).find("Content-Type: text/plain")) << theAnswer;
  EXPECT_EQ("presentation demo: GET hello there", Body(theAnswer));
  EXPECT_EQ("presentation demo: POST x", Body(Request(thePort, "POST", "/web/demo/x")));
  // Its redirect is served in its place.
  EXPECT_EQ("<html>index</html>", Body(Request(thePort, "GET", "/web/demo/home")));

  // Unknown files, methods and plug-ins, a type that would split the header, and every way out of
  // the folder: 404, and never a byte from outside.
  const char* const kRefused[] = {
      "/web/file/nothere.htm", "/web/nothere", "/webx", "/web/admin/other", "/web/demo/bad-type",
      "/web/demo/loop",
      "/web/file/../secret.txt", "/web/file/../../../../etc/passwd", "/web/file/..%2fsecret.txt",
      "/web/file/%2e%2e/secret.txt", "/web/file/%2E%2E%2Fsecret.txt", "/web/file/sub/../../secret.txt",
      "/web/file/sub/..%2f..%2fsecret.txt", "/web/..%2fsecret.txt", "/web/file//etc/passwd",
      "/web/file/%2fetc%2fpasswd", "/web/file/index.htm%00.png", "/web/file/%00", "/web/file/link.txt",
      "/web/file/up/secret.txt", "/web/file/sub", "/web/file/sub/", "/web/file/.", "/web/file/..",
      "/web/file/..\\secret.txt", "/web/file/+..%2fsecret.txt"};
  for (const char* thePath : kRefused) {
    theAnswer = Request(thePort, "GET", thePath);
    EXPECT_EQ("HTTP/1.0 404 File Not Found", StatusLine(theAnswer)) << thePath;
    EXPECT_EQ(std::string::npos, theAnswer.find("TOPSECRET")) << thePath;
    EXPECT_EQ(std::string::npos, theAnswer.find("root:")) << thePath;
    EXPECT_EQ(std::string::npos, theAnswer.find("X-Injected")) << thePath;
  }
  EXPECT_EQ("HTTP/1.0 404 File Not Found", StatusLine(Request(thePort, "POST", "/web/file/index.htm")));
  EXPECT_EQ("HTTP/1.0 404 File Not Found", StatusLine(Request(thePort, "GET", "/web/file/" + std::string(4000, 'a'))));

  // With an error page, what is not found gets it, still as not found: for a HEAD its headers alone.
  std::ofstream(mRoot / "web" / "error.htm") << "<html>error</html>";
  for (const char* theMethod : {"GET", "HEAD", "POST"}) {
    for (const char* thePath : {"/web/file/../secret.txt", "/web/nothere", "/web/file/nothere.htm", "/webx"}) {
      theAnswer = Request(thePort, theMethod, thePath);
      EXPECT_EQ("HTTP/1.0 404 File Not Found", StatusLine(theAnswer)) << theMethod << " " << thePath;
      EXPECT_NE(std::string::npos, Headers(theAnswer).find("Content-Type: text/html")) << theAnswer;
      EXPECT_NE(std::string::npos, Headers(theAnswer).find("Content-Length: 18\r\n")) << theAnswer;
      EXPECT_EQ(std::string(theMethod) == "HEAD" ? "" : "<html>error</html>", Body(theAnswer))
          << theMethod << " " << thePath;
    }
  }
  EXPECT_EQ(0, Stop());
  // The plug-in's presentation was given back at the end.
  const std::string theLog = ReadFile(mRoot / "err.txt");
  EXPECT_EQ(std::string::npos, theLog.find("Unable to remove a Presentation plugin")) << theLog;
  EXPECT_EQ(std::string::npos, theLog.find("a Presentation Plugin has not been uninstalled")) << theLog;
}

// Width, height and bits per pixel of a PNG (IHDR) or baseline JPEG (SOF0); zeros when unreadable.
struct PictureSize {
  unsigned mWidth = 0, mHeight = 0, mDepth = 0;
};

PictureSize SizeOf(const std::string& aData) {
  PictureSize theSize;
  auto U16 = [&](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(aData[i]) << 8 | static_cast<unsigned char>(aData[i + 1])); };
  if (aData.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0 && aData.size() >= 26) {
    theSize.mWidth = U16(18);
    theSize.mHeight = U16(22);
    // Colour type 2 is RGB: three samples of the bit depth.
    theSize.mDepth = aData[25] == 2 ? 3u * static_cast<unsigned char>(aData[24]) : 0;
    return theSize;
  }
  for (size_t i = 2; i + 9 < aData.size();) {
    if (static_cast<unsigned char>(aData[i]) != 0xff) break;
    const unsigned char theMarker = static_cast<unsigned char>(aData[i + 1]);
    if (theMarker == 0xc0) {
      theSize.mHeight = U16(i + 5);
      theSize.mWidth = U16(i + 7);
      theSize.mDepth = static_cast<unsigned char>(aData[i + 4]) * static_cast<unsigned>(static_cast<unsigned char>(aData[i + 9]));
      break;
    }
    i += 2 + U16(i + 2);
  }
  return theSize;
}

TEST_F(PresentationE2ETest, DefaultPagesIconsAndAdminCommands) {
  InstallDefaultWebFiles();
  WriteServerIni(false, CDS_TEST_PLUGIN_DIR);
  const unsigned short thePort = StartServer();
  ASSERT_NE(0, thePort);

  // The start page offers the friendly-name form and the two commands.
  const std::string theIndex = Body(Request(thePort, "GET", "/web/"));
  EXPECT_EQ(WebFile("index.htm"), theIndex);
  for (const char* theText : {"action=\"/web/admin/setFriendlyName\"", "name=\"name\"", "href=\"/web/admin/forceUpdate\"",
                              "href=\"/web/admin/restartService\""})
    EXPECT_NE(std::string::npos, theIndex.find(theText)) << theText;

  // The icons of the device description, with their types, sizes and depth.
  struct Icon {
    const char* mPath;
    const char* mType;
    unsigned mSize;
  } const kIcons[] = {{"/web/file/smallIco.png", "image/png", 48},
                      {"/web/file/largeIco.png", "image/png", 120},
                      {"/web/file/smallIco.jpg", "image/jpeg", 48},
                      {"/web/file/largeIco.jpg", "image/jpeg", 120}};
  for (const Icon& theIcon : kIcons) {
    const std::string theAnswer = Request(thePort, "GET", theIcon.mPath);
    EXPECT_EQ("HTTP/1.0 200 OK", StatusLine(theAnswer)) << theIcon.mPath;
    EXPECT_NE(std::string::npos, Headers(theAnswer).find(std::string("Content-Type: ") + theIcon.mType)) << theIcon.mPath;
    const PictureSize theSize = SizeOf(Body(theAnswer));
    EXPECT_EQ(theIcon.mSize, theSize.mWidth) << theIcon.mPath;
    EXPECT_EQ(theIcon.mSize, theSize.mHeight) << theIcon.mPath;
    EXPECT_EQ(24u, theSize.mDepth) << theIcon.mPath;
  }

  // A command answers what became of it: here no media database plug-in is loaded, so a rescan says it
  // did not start. What is not a command gets the error page.
  std::string theAnswer = Request(thePort, "GET", "/web/admin/forceUpdate");
  EXPECT_EQ("HTTP/1.0 500 Internal Server Error", StatusLine(theAnswer));
  EXPECT_NE(std::string::npos, Body(theAnswer).find("No content plug-in is loaded")) << theAnswer;
  for (const char* thePath : {"/web/admin", "/web/admin/", "/web/admin/other", "/web/admin/forceupdate"}) {
    theAnswer = Request(thePort, "GET", thePath);
    EXPECT_EQ("HTTP/1.0 404 File Not Found", StatusLine(theAnswer)) << thePath;
    EXPECT_EQ(WebFile("error.htm"), Body(theAnswer)) << thePath;
  }
  EXPECT_EQ(0, Stop());
  // Only the one command ran.
  const std::string theLog = ReadFile(mRoot / "err.txt");
  EXPECT_NE(std::string::npos, theLog.find("Web admin: forceUpdate"));
  EXPECT_EQ(theLog.find("Web admin:"), theLog.rfind("Web admin:")) << theLog;
}

TEST_F(PresentationE2ETest, NoWebAdminRunsNoCommand) {
  InstallDefaultWebFiles();
  WriteServerIni(false, CDS_TEST_PLUGIN_DIR, true);
  const unsigned short thePort = StartServer();
  ASSERT_NE(0, thePort);
  // Switched off is not there: a scheduled "curl -f" of a command fails instead of reporting success.
  for (const char* theMethod : {"GET", "HEAD", "POST"}) {
    for (const char* thePath : {"/web/admin", "/web/admin/other", "/web/admin/forceUpdate",
                                "/web/admin/setFriendlyName?name=Refused", "/web/admin/restartService",
                                "/web/no-such-page.htm"}) {
      const std::string theAnswer = Request(thePort, theMethod, thePath);
      EXPECT_EQ("HTTP/1.0 404 File Not Found", StatusLine(theAnswer)) << theMethod << " " << thePath;
      EXPECT_EQ(std::string(theMethod) == "HEAD" ? "" : WebFile("error.htm"), Body(theAnswer))
          << theMethod << " " << thePath;
    }
  }
  // Nothing was saved, and the same server still answers.
  EXPECT_EQ(std::string::npos, SavedIni().find("Refused"));
  EXPECT_EQ(WebFile("index.htm"), Body(Request(thePort, "GET", "/web/")));
  EXPECT_EQ(0, Stop());
  EXPECT_EQ(std::string::npos, ReadFile(mRoot / "err.txt").find("Web admin:"));
}

// Needs the server's command handler: the name is saved, then the server restarts.
TEST_F(PresentationE2ETest, AdminSetFriendlyNameSavesTheNameAsTyped) {
  InstallDefaultWebFiles();
  WriteServerIni(false, CDS_TEST_PLUGIN_DIR);
  const unsigned short thePort = StartServer();
  ASSERT_NE(0, thePort);
  // What a browser sends for "Tom & Jerry =#25%".
  const std::string theAnswer = Request(thePort, "GET", "/web/admin/setFriendlyName?name=Tom+%26+Jerry+%3D%2325%25");
  EXPECT_EQ("HTTP/1.0 200 OK", StatusLine(theAnswer));
  EXPECT_EQ(WebFile("inprogress.htm"), Body(theAnswer));
  EXPECT_TRUE(e2e::WaitUntil([&] { return SavedIni().find("FriendlyName=Tom & Jerry =#25%\n") != std::string::npos; }))
      << SavedIni();
  EXPECT_EQ(0, Stop());
}

// A name the server would refuse answers so and leaves the server as it was: no restart a second later,
// nothing saved, the same name announced. A good name still renames and restarts.
TEST_F(PresentationE2ETest, AdminRenameWithARefusedNameDoesNotRestart) {
  InstallDefaultWebFiles();
  WriteServerIni(false, CDS_TEST_PLUGIN_DIR);
  const unsigned short thePort = StartServer();
  ASSERT_NE(0, thePort);
  // Each start of the server, the first one and every restart, sets it up once.
  auto SetUps = [&] {
    const std::string theLog = ReadFile(mRoot / "err.txt");
    size_t theCount = 0;
    for (size_t p = theLog.find("Media server set-up took"); p != std::string::npos;
         p = theLog.find("Media server set-up took", p + 1))
      ++theCount;
    return theCount;
  };
  ASSERT_TRUE(e2e::WaitUntil([&] { return SetUps() == 1u; })) << ReadFile(mRoot / "err.txt");
  const std::string theSaved = SavedIni();

  // Query values as a browser would send them: control bytes, broken UTF-8, nothing.
  const char* const kRefused[] = {"Bad%01Name", "Tab%09Name", "Line%0ABreak", "Del%7F", "%C3A", "%FF%FE", "Cut%E2%82", ""};
  for (const char* theName : kRefused) {
    SCOPED_TRACE(theName);
    const std::string theAnswer = Request(thePort, "GET", std::string("/web/admin/setFriendlyName?name=") + theName);
    EXPECT_EQ("HTTP/1.0 200 OK", StatusLine(theAnswer));
    EXPECT_EQ(WebFile("refused.htm"), Body(theAnswer));
  }
  // A restart would come a second after its page: wait well beyond that.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(1u, SetUps()) << ReadFile(mRoot / "err.txt");
  EXPECT_EQ(theSaved, SavedIni());
  EXPECT_NE(std::string::npos, e2e::HTTPGet(thePort, "/yr").find("<friendlyName>E2E Server</friendlyName>"));

  const std::string theAnswer = Request(thePort, "GET", "/web/admin/setFriendlyName?name=Den");
  EXPECT_EQ(WebFile("inprogress.htm"), Body(theAnswer));
  EXPECT_TRUE(e2e::WaitUntil([&] { return SetUps() == 2u; })) << ReadFile(mRoot / "err.txt");
  EXPECT_NE(std::string::npos, SavedIni().find("FriendlyName=Den\n")) << SavedIni();
  EXPECT_EQ(0, Stop());
}

TEST_F(PresentationE2ETest, AnswersTheHDLnkActions) {
  fs::create_directories(mRoot / "web");
  mExtraEnv.push_back("DMS_TEST_PLUGIN_A_BROWSERS=rec:1");
  WriteServerIni(true, CDS_TEST_PLUGIN_DIR);
  const unsigned short thePort = StartServer();
  ASSERT_NE(0, thePort);

  std::string theAnswer = Action(thePort, "X_HDLnkGetRecordDestinations", {});
  EXPECT_EQ("HTTP/1.0 200 OK", StatusLine(theAnswer)) << theAnswer;
  EXPECT_NE(std::string::npos,
            theAnswer.find("&lt;RecordDestination destID=&quot;0&quot; version=&quot;1&quot;&gt;\t\t\t\tDisk &amp;amp; "
                           "&amp;lt;Co&amp;gt;\t\t\t\t&lt;/RecordDestination&gt;"))
      << theAnswer;

  theAnswer = Action(thePort, "X_HDLnkGetRecordDestinationInfo", {{"RecordDestinationID", "0"}});
  EXPECT_NE(std::string::npos, theAnswer.find("allowedTypes=&quot;HDD&quot; recordable=&quot;1&quot;&gt;")) << theAnswer;
  theAnswer = Action(thePort, "X_HDLnkGetRecordDestinationInfo", {{"RecordDestinationID", "1"}});
  EXPECT_NE(std::string::npos, theAnswer.find("<errorCode>600</errorCode>")) << theAnswer;

  // The item's class picks the upload container; the answer is that container's parent.
  auto ContainerOf = [&](const std::string& anElements) {
    const std::string theReply = Action(thePort, "X_HDLnkGetRecordContainerID",
                                        {{"RecordDestinationID", "0"}, {"Elements", anElements}});
    EXPECT_EQ("HTTP/1.0 200 OK", StatusLine(theReply)) << theReply;
    const size_t theStart = theReply.find("<ContainerID>");
    const size_t theEnd = theReply.find("</ContainerID>");
    return theStart != std::string::npos && theEnd != std::string::npos ? theReply.substr(theStart + 13, theEnd - theStart - 13)
                                                                         : std::string("(none)");
  };
  const std::string kItem =
      "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\">"
      "<item id=\"\" parentID=\"\" restricted=\"0\"><upnp:class>object.item.%s</upnp:class></item></DIDL-Lite>";
  auto Item = [&](const std::string& aClass) {
    std::string theText = kItem;
    return theText.replace(theText.find("%s"), 2, aClass);
  };
  const std::string theVideo = ContainerOf(Item("videoItem"));
  EXPECT_EQ("folder-uploadvideo", theVideo);
  EXPECT_EQ("folder-uploadpicture", ContainerOf(Item("imageItem.photo")));
  EXPECT_EQ("folder-uploadmusic", ContainerOf(Item("audioItem.musicTrack")));

  // Whatever cannot be read selects the video container, and the server goes on.
  const std::string kBad[] = {"", "not xml", "<DIDL-Lite><item><upnp:class>object.item.imageItem", "<item/>",
                              "<!DOCTYPE d [<!ENTITY a \"imageItem\">]><DIDL-Lite><item><upnp:class>&a;</upnp:class></item></DIDL-Lite>",
                              "<DIDL-Lite>" + std::string(200000, 'x') + "<item><upnp:class>imageItem</upnp:class></item></DIDL-Lite>",
                              std::string(3000, '<')};
  for (const std::string& theElements : kBad) EXPECT_EQ(theVideo, ContainerOf(theElements)) << theElements.substr(0, 80);
  EXPECT_EQ(0, Stop());

  // Without the option every action is refused with 602.
  WriteServerIni(false, CDS_TEST_PLUGIN_DIR);
  ASSERT_NE(0, StartServer());
  const unsigned short theOtherPort = WaitForPort();
  EXPECT_NE(std::string::npos, Action(theOtherPort, "X_HDLnkGetRecordDestinations", {}).find("<errorCode>602</errorCode>"));
  EXPECT_NE(std::string::npos, Action(theOtherPort, "X_HDLnkGetRecordDestinationInfo", {{"RecordDestinationID", "0"}})
                                   .find("<errorCode>602</errorCode>"));
  EXPECT_NE(std::string::npos,
            Action(theOtherPort, "X_HDLnkGetRecordContainerID", {{"RecordDestinationID", "0"}, {"Elements", Item("videoItem")}})
                .find("<errorCode>602</errorCode>"));
  EXPECT_EQ(0, Stop());
}

}  // namespace
