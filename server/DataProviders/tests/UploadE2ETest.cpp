// A DLNA upload end to end: the server program with the content plug-in and uploads on; CreateObject
// over SOAP gives an import URI, a POST of an MP3's bytes there makes the file, Browse lists the new
// item and GET serves the same bytes; DestroyObject removes it again. Runs inside a private network
// namespace.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "HelmaroE2E.h"

namespace {

namespace fs = std::filesystem;
using e2e::Browse;
using e2e::Clock;
using e2e::Exchange;
using e2e::HelmaroDeviceTest;
using e2e::kTimeOut;
using e2e::ReadFile;

std::string ReadBytes(const fs::path& aPath) {
  std::ifstream theFile(aPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(theFile), std::istreambuf_iterator<char>());
}

std::string XMLEscape(const std::string& aText) {
  std::string theOut;
  for (char c : aText) {
    switch (c) {
      case '<': theOut += "&lt;"; break;
      case '>': theOut += "&gt;"; break;
      case '&': theOut += "&amp;"; break;
      case '"': theOut += "&quot;"; break;
      default: theOut += c;
    }
  }
  return theOut;
}

// The answer's body without its status line and header.
std::string BodyOf(const std::string& anAnswer) {
  const size_t theEnd = anAnswer.find("\r\n\r\n");
  return theEnd == std::string::npos ? std::string() : anAnswer.substr(theEnd + 4);
}

std::string StatusOf(const std::string& anAnswer) { return anAnswer.substr(0, anAnswer.find("\r\n")); }

std::string Action(unsigned short aPort, const std::string& anAction, const std::string& anArguments) {
  const std::string theBody =
      std::string("<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                  "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:") +
      anAction + " xmlns:u=\"" + e2e::kContentDirectory + "\">" + anArguments + "</u:" + anAction +
      "></s:Body></s:Envelope>";
  return e2e::SOAPPost(aPort, e2e::kControlPath, std::string(e2e::kContentDirectory) + "#" + anAction, theBody);
}

class UploadE2ETest : public HelmaroDeviceTest {
protected:
  // The res URL of the item titled aTitle among all music ("" when it is not listed).
  std::string ResourceOf(const std::string& aTitle) {
    const std::string theItems = Browse(mPort, "tmr/C/BI2");
    const std::regex thePattern("&lt;dc:title&gt;" + aTitle +
                                "&lt;/dc:title&gt;(?:(?!&lt;/item&gt;)[\\s\\S])*?&gt;(http://[^&<]+)&lt;/res&gt;");
    std::smatch theMatch;
    return std::regex_search(theItems, theMatch, thePattern) ? std::string(theMatch[1]) : std::string();
  }
  // Bounded wait until the item is listed (or, with afGone, no longer).
  std::string WaitForResource(const std::string& aTitle, bool afGone = false) {
    std::string theURL;
    e2e::WaitUntil([&] {
      theURL = ResourceOf(aTitle);
      return theURL.empty() == afGone;
    }, std::chrono::milliseconds(100));
    return theURL;
  }
  // A POST to an import URI with the given fields; the whole answer.
  std::string Post(const std::string& aPath, const std::string& aFields, const std::string& aBytes) {
    return Exchange(mPort, "POST " + aPath + " HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: e2e\r\n" + aFields +
                               "Content-Length: " + std::to_string(aBytes.size()) + "\r\n\r\n" + aBytes);
  }

  unsigned short mPort = 0;
};

TEST_F(UploadE2ETest, CreateUploadBrowseGetDestroy) {
  const fs::path theShared = mRoot / "media";
  fs::create_directories(theShared);
  fs::copy_file(fs::path(DMS_MEDIA_FIXTURES) / "notag.mp3", theShared / "old.mp3");
  mfUpload = true;
  WriteConfig(0, DMS_PLUGIN_DIR, theShared);
  Start();
  mPort = WaitForPort();
  ASSERT_NE(0, mPort);
  ASSERT_FALSE(WaitForResource("old").empty()) << Browse(mPort, "tmr/C/BI2");

  const std::string theBytes = ReadBytes(fs::path(DMS_MEDIA_FIXTURES) / "song.mp3");
  const std::string theDIDL =
      "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
      "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\"><item id=\"\" parentID=\"DLNA.ORG_AnyContainer\" "
      "restricted=\"0\"><dc:title>Uploaded song</dc:title><upnp:class>object.item.audioItem.musicTrack</upnp:class>"
      "<res protocolInfo=\"http-get:*:audio/mpeg:DLNA.ORG_PN=MP3\" size=\"" +
      std::to_string(theBytes.size()) + "\"></res></item></DIDL-Lite>";
  const std::string theCreated = Action(mPort, "CreateObject",
                                        "<ContainerID>DLNA.ORG_AnyContainer</ContainerID><Elements>" +
                                            XMLEscape(theDIDL) + "</Elements>");
  ASSERT_NE(std::string::npos, StatusOf(theCreated).find(" 200 ")) << theCreated << mServer->Err();
  std::smatch theMatch;
  const std::string theBody = BodyOf(theCreated);
  ASSERT_TRUE(std::regex_search(theBody, theMatch, std::regex("<ObjectID>([^<]+)</ObjectID>"))) << theBody;
  const std::string theObjectID = theMatch[1];
  ASSERT_TRUE(std::regex_search(theBody, theMatch, std::regex("importUri=&quot;http://[0-9.]+:[0-9]+(/upload/[^&]+)&quot;")))
      << theBody;
  const std::string theImportPath = theMatch[1];
  EXPECT_EQ("/upload/" + theObjectID, theImportPath);
  // Not served while nothing has arrived.
  EXPECT_TRUE(ResourceOf("Uploaded song").empty());
  EXPECT_TRUE(ResourceOf("Song Title").empty());

  // A POST that does not ask for 100-continue is refused, and changes nothing.
  const std::string theRefused = Post(theImportPath, "Content-Type: audio/mpeg\r\n", theBytes);
  EXPECT_NE(std::string::npos, StatusOf(theRefused).find(" 400 ")) << theRefused;

  const std::string theUpload =
      Post(theImportPath, "Content-Type: audio/mpeg\r\nExpect: 100-continue\r\n", theBytes);
  EXPECT_NE(std::string::npos, theUpload.find(" 200 ")) << theUpload << mServer->Err();
  EXPECT_EQ(theBytes, ReadBytes(theShared / "Uploaded song.mp3"));

  // Listed under the title its own tags give.
  const std::string theURL = WaitForResource("Song Title");
  ASSERT_FALSE(theURL.empty()) << Browse(mPort, "tmr/C/BI2");
  const std::string theGet = Exchange(mPort, "GET " + theURL.substr(theURL.find('/', 7)) +
                                                 " HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: e2e\r\n\r\n");
  EXPECT_NE(std::string::npos, StatusOf(theGet).find(" 200 ")) << StatusOf(theGet);
  EXPECT_TRUE(BodyOf(theGet) == theBytes) << BodyOf(theGet).size() << " bytes";

  const std::string theDestroyed = Action(mPort, "DestroyObject", "<ObjectID>" + theObjectID + "</ObjectID>");
  EXPECT_NE(std::string::npos, StatusOf(theDestroyed).find(" 200 ")) << theDestroyed;
  EXPECT_FALSE(fs::exists(theShared / "Uploaded song.mp3"));
  EXPECT_TRUE(WaitForResource("Song Title", true).empty());
  EXPECT_FALSE(WaitForResource("old").empty());
  EXPECT_EQ(0, Stop());
}

}  // namespace
