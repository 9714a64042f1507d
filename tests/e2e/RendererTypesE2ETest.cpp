// What renderers are told of a file and how a refused range is answered: Ogg audio is listed and served
// as audio/ogg (the type renderers list; Ogg video stays video/ogg), a [MimeTypes] line of MimeTypes.ini
// changes the type its files are listed and served with, and a range past the end of a file gets 416
// with "Content-Range: bytes */SIZE" on a connection that answers the next request. Runs inside a private
// network namespace.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "DIDLE2E.h"
#include "HelmaroE2E.h"
#include "LoopbackClient.h"

namespace {

namespace fs = std::filesystem;
using e2e::BrowseObjects;
using e2e::DIDLObject;
using e2e::HelmaroDeviceTest;
using e2e::ReadFile;

constexpr const char* kChildren = "BrowseDirectChildren";
constexpr const char* kAllMusic = "tmr/C/BI4";
constexpr const char* kAllVideos = "tmr/C/BI10";

// The value of a header field of an answer's head ("" when absent); names compare without case.
std::string Field(const std::string& aHead, const std::string& aName) {
  std::string theLower = aHead, theName = "\r\n" + aName + ":";
  for (char& c : theLower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  for (char& c : theName) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  const size_t theStart = theLower.find(theName);
  if (theStart == std::string::npos) return std::string();
  size_t theValue = theStart + theName.size();
  while (theValue < aHead.size() && aHead[theValue] == ' ') ++theValue;
  return aHead.substr(theValue, aHead.find("\r\n", theValue) - theValue);
}

class RendererTypesE2ETest : public HelmaroDeviceTest {
protected:
  // A file made by ffmpeg from lavfi sources into the shared folder.
  void Make(const std::string& anInput, const std::string& aCodec, const std::string& aName) {
    const std::string theMake = "ffmpeg -nostdin -hide_banner -loglevel error " + anInput + " " + aCodec + " '" +
                                (mShared / aName).string() + "' >'" + (mRoot / "ffmpeg.txt").string() + "' 2>&1";
    ASSERT_EQ(0, std::system(theMake.c_str())) << aName << ": " << ReadFile(mRoot / "ffmpeg.txt");
  }
  // The items of a container by title, once there are aCount of them (bounded wait).
  std::map<std::string, DIDLObject> ItemsOnce(const char* aContainer, size_t aCount) {
    std::map<std::string, DIDLObject> theItems;
    e2e::WaitUntil(
        [&] {
          theItems.clear();
          for (const DIDLObject& theItem : BrowseObjects(mPort, aContainer, kChildren, ""))
            theItems.emplace(theItem.mTitle, theItem);
          return theItems.size() >= aCount;
        },
        std::chrono::milliseconds(200), 6 * e2e::kTimeOut);
    return theItems;
  }
  // The path of a resource's URL on the server.
  static std::string PathOf(const e2e::Resource& aResource) { return aResource.mURL.substr(aResource.mURL.find('/', 7)); }

  fs::path mShared;
  unsigned short mPort = 0;
};

TEST_F(RendererTypesE2ETest, OggAudioIsAudioOggAndAMimeTypesLineChangesAType) {
  mShared = mRoot / "media";
  fs::create_directories(mShared);
  const std::string theTone = "-f lavfi -i sine=frequency=440:duration=3";
  Make(theTone + " -metadata title=Vorbis", "-c:a libvorbis", "vorbis.ogg");
  Make(theTone + " -metadata title=Opus", "-c:a libopus", "opus.opus");
  Make(theTone + " -metadata title=Oga", "-c:a libvorbis -f ogg", "oga.oga");
  Make(theTone + " -metadata title=Wave", "-c:a pcm_s16le", "wave.wav");
  Make("-f lavfi -i testsrc=size=64x48:rate=5:duration=2", "-c:v libtheora", "theora.ogv");  // titled by its name
  // The user's own type for WAV files.
  WriteConfig(0, DMS_PLUGIN_DIR, mShared);
  std::ofstream(mRoot / "config" / "MimeTypes.ini") << "[MimeTypes]\nwav=audio/x-wav\n";
  Start();
  mPort = WaitForPort();
  ASSERT_NE(0, mPort) << ReadFile(mRoot / "err.txt");

  const std::map<std::string, DIDLObject> theMusic = ItemsOnce(kAllMusic, 4);
  const std::map<std::string, DIDLObject> theVideos = ItemsOnce(kAllVideos, 1);
  const struct {
    const std::map<std::string, DIDLObject>* mItems;
    const char* mTitle;
    const char* mType;
  } kCases[] = {{&theMusic, "Vorbis", "audio/ogg"},
                {&theMusic, "Opus", "audio/ogg"},
                {&theMusic, "Oga", "audio/ogg"},
                {&theMusic, "Wave", "audio/x-wav"},
                {&theVideos, "theora", "video/ogg"}};
  for (const auto& theCase : kCases) {
    const auto theFound = theCase.mItems->find(theCase.mTitle);
    ASSERT_NE(theCase.mItems->end(), theFound) << theCase.mTitle << " not listed:\n" << ReadFile(mRoot / "err.txt");
    const e2e::Resource* theResource = theFound->second.Find("/tmr/");
    ASSERT_NE(nullptr, theResource) << theCase.mTitle;
    EXPECT_EQ(theCase.mType, e2e::MimeTypeOf(theResource->mProtocolInfo))
        << theCase.mTitle << " listed as " << theResource->mProtocolInfo;
    for (const char* theMethod : {"GET", "HEAD"}) {
      const std::string theAnswer = e2e::RequestHead(
          mPort, std::string(theMethod) + " " + PathOf(*theResource) + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
      EXPECT_EQ(theCase.mType, Field(theAnswer, "Content-Type"))
          << theCase.mTitle << " " << theMethod << ":\n" << theAnswer.substr(0, theAnswer.find("\r\n\r\n"));
    }
  }

  // The source list names the type served, and still the older one for clients that match on it.
  std::string theSource;
  ASSERT_TRUE(e2e::ElementText(
      e2e::Body(e2e::SOAPPost(mPort, "/yr/MediaServer_ConnectionManager/control",
                              "urn:schemas-upnp-org:service:ConnectionManager:1#GetProtocolInfo",
                              "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                              "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:GetProtocolInfo "
                              "xmlns:u=\"urn:schemas-upnp-org:service:ConnectionManager:1\"/></s:Body></s:Envelope>")),
      "Source", &theSource));
  for (const char* theType : {"audio/ogg", "audio/x-ogg", "video/ogg", "audio/x-wav"})
    EXPECT_NE(std::string::npos, ("," + theSource).find(std::string(",http-get:*:") + theType + ":"))
        << theType << " not in the source list (" << theSource.size() << " characters)";
  EXPECT_EQ(0, Stop());
}

// A control point hands a renderer the first res it takes: an item's own file comes first whatever type
// MimeTypes.ini gives it, its thumbnails after it.
TEST_F(RendererTypesE2ETest, TheItemsOwnFileIsItsFirstResourceWhateverItsType) {
  mShared = mRoot / "media";
  fs::create_directories(mShared);
  Make("-f lavfi -i sine=frequency=440:duration=3 -metadata title=Vorbis", "-c:a libvorbis", "vorbis.ogg");
  Make("-f lavfi -i sine=frequency=440:duration=3 -metadata title=Wave", "-c:a pcm_s16le", "wave.wav");
  Make("-f lavfi -i testsrc=size=64x48:rate=5:duration=2", "-c:v libtheora", "theora.ogv");
  WriteConfig(0, DMS_PLUGIN_DIR, mShared);
  std::ofstream(mRoot / "config" / "MimeTypes.ini")
      << "[MimeTypes]\nogg=application/ogg\nogv=application/octet-stream\n";
  Start();
  mPort = WaitForPort();
  ASSERT_NE(0, mPort) << ReadFile(mRoot / "err.txt");

  const std::map<std::string, DIDLObject> theMusic = ItemsOnce(kAllMusic, 2);
  const std::map<std::string, DIDLObject> theVideos = ItemsOnce(kAllVideos, 1);
  const struct {
    const std::map<std::string, DIDLObject>* mItems;
    const char* mTitle;
    const char* mType;
  } kCases[] = {{&theMusic, "Vorbis", "application/ogg"},
                {&theVideos, "theora", "application/octet-stream"},
                {&theMusic, "Wave", "audio/"}};  // the built-in type, as before
  for (const auto& theCase : kCases) {
    const auto theFound = theCase.mItems->find(theCase.mTitle);
    ASSERT_NE(theCase.mItems->end(), theFound) << theCase.mTitle << " not listed:\n" << ReadFile(mRoot / "err.txt");
    std::vector<std::string> theOrder;
    for (const e2e::Resource& theResource : theFound->second.mResources)
      theOrder.push_back(e2e::MimeTypeOf(theResource.mProtocolInfo) + " " + PathOf(theResource));
    ASSERT_LE(3u, theOrder.size()) << theCase.mTitle << ": the file and its two thumbnails";
    EXPECT_EQ(0u, theOrder[0].rfind(theCase.mType, 0)) << theCase.mTitle << ": " << theOrder[0];
    EXPECT_NE(std::string::npos, theOrder[0].find(" /tmr/")) << theCase.mTitle << ": " << theOrder[0];
    EXPECT_EQ(0u, theOrder[1].rfind("image/jpeg /thj_tmr/", 0)) << theCase.mTitle << ": " << theOrder[1];
    EXPECT_EQ(0u, theOrder[2].rfind("image/png /thp_tmr/", 0)) << theCase.mTitle << ": " << theOrder[2];
  }
  EXPECT_EQ(0, Stop());
}

TEST_F(RendererTypesE2ETest, ARangePastTheEndIsRefusedWithTheSizeAndTheConnectionAnswersOn) {
  mShared = mRoot / "media";
  fs::create_directories(mShared);
  Make("-f lavfi -i sine=frequency=440:duration=3 -metadata title=Wave", "-c:a pcm_s16le", "wave.wav");
  const std::string theSize = std::to_string(fs::file_size(mShared / "wave.wav"));
  WriteConfig(0, DMS_PLUGIN_DIR, mShared);
  Start();
  mPort = WaitForPort();
  ASSERT_NE(0, mPort) << ReadFile(mRoot / "err.txt");
  const std::map<std::string, DIDLObject> theMusic = ItemsOnce(kAllMusic, 1);
  ASSERT_EQ(1u, theMusic.count("Wave")) << ReadFile(mRoot / "err.txt");
  const e2e::Resource* theResource = theMusic.at("Wave").Find("/tmr/");
  ASSERT_NE(nullptr, theResource);

  // As a player asks at the end of a file: the range starts at its size, then the next request follows
  // on the same connection.
  for (const char* theRange : {"bytes=SIZE-", "bytes=SIZE-SIZE"}) {
    std::string theValue(theRange);
    for (size_t i; (i = theValue.find("SIZE")) != std::string::npos;) theValue.replace(i, 4, theSize);
    LoopbackClient theClient(mPort);
    ASSERT_TRUE(theClient.Connected());
    ASSERT_TRUE(theClient.Send("GET " + PathOf(*theResource) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: " + theValue +
                               "\r\n\r\n"));
    const LoopbackClient::Response theRefused = theClient.ReadResponse();
    ASSERT_TRUE(theRefused.mfOK) << theValue;
    EXPECT_EQ(0u, theRefused.mHead.find("HTTP/1.1 416 ")) << theValue << ":\n" << theRefused.mHead;
    EXPECT_EQ("bytes */" + theSize, Field(theRefused.mHead, "Content-Range")) << theValue << ":\n" << theRefused.mHead;
    EXPECT_EQ("", theRefused.mBody) << theValue;
    if (Field(theRefused.mHead, "Connection") == "close") continue;  // said so: the client opens another
    ASSERT_TRUE(theClient.Send("HEAD " + PathOf(*theResource) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    const LoopbackClient::Response theNext = theClient.ReadResponse(true);
    EXPECT_TRUE(theNext.mfOK) << theValue << ": the next request on the connection went unanswered after\n"
                              << theRefused.mHead;
    EXPECT_EQ(0u, theNext.mHead.find("HTTP/1.1 200 ")) << theNext.mHead;
    EXPECT_EQ(theSize, Field(theNext.mHead, "Content-Length")) << theNext.mHead;
  }
  EXPECT_EQ(0, Stop());
}

}  // namespace
