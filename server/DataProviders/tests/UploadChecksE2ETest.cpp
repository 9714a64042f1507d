// Uploads through the server program, on the roads a client takes when something is wrong or unusual:
// the metadata checks of CreateObject, UpdateObject while it is not offered, bytes the database cannot
// keep, and a DVD video with its IFO companion. Runs inside a private network namespace.
#include <string>
#include <utility>
#include <vector>

#include "UploadE2EFixture.h"

namespace {

namespace fs = std::filesystem;
using e2e::Body;
using e2e::DIDLLite;
using e2e::ReadBytes;
using e2e::ReadFile;
using e2e::StatusOf;

// Adds nothing to the fixture; it only gives these tests their own suite name. The port, the root
// directory, the server handle and helpers such as StartWithOldSong, Post and Stop are inherited.
class UploadChecksE2ETest : public e2e::UploadE2EFixture {};

// These are char arrays, so two of them cannot be joined with + directly. That is why the cases
// below wrap one operand in std::string.
const char kTitle[] = "<dc:title>T</dc:title>";
const char kClass[] = "<upnp:class>object.item.audioItem.musicTrack</upnp:class>";
const char kMP3[] = "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3";

// anAttributes is pasted straight after the closing quote of protocolInfo, so it has to begin with
// a space, as in " size=\"10\"". Nothing is escaped here: the caller passes text that is already
// valid inside an XML attribute.
std::string Res(const std::string& aProtocolInfo, const std::string& anAttributes = "") {
  return "<res protocolInfo=\"" + aProtocolInfo + "\"" + anAttributes + "></res>";
}
// As with Res, anAttributes needs its own leading space. The children are inserted as given, so a
// case can leave out, repeat or replace one element and keep the rest of the item acceptable.
std::string Item(const std::string& anAttributes, const std::string& aChildren) {
  return DIDLLite("<item parentID=\"DLNA.ORG_AnyContainer\"" + anAttributes + ">" + aChildren + "</item>");
}

// Each request differs from an acceptable one (the last case) in one thing only, so it fails one check.
TEST_F(UploadChecksE2ETest, CreateObjectMetadataChecks) {
  ASSERT_TRUE(StartWithOldSong()) << e2e::Browse(mPort, "tmr/C/BI2") << ReadFile(mRoot / "err.txt");
  const std::string kRes = Res(kMP3);
  // The text is compared whole, so rewording a server message means changing it here too. Code 0
  // with an empty text stands for an answer without a fault.
  const struct {
    std::string mDIDL;
    int mCode;
    std::string mText;
  } kCases[] = {
      {"<DIDL-Lite><item><dc:title>T</dc:title>", 712, "Bad metadata (CreateObject: unable to parse DIDL)"},
      {Item("", std::string(kTitle) + kClass), 712, "Bad metadata (CreateMedia: a resource is not specified)"},
      {Item("", kTitle + std::string(kClass) + kRes + kRes), 712,
       "Bad metadata (CreateMedia: a resource is not specified)"},
      {Item("", kTitle + std::string(kClass) + Res("http-get:*:audio/mpeg:DLNA.ORG_PN=NO_SUCH_PROFILE")), 712,
       "Bad metadata (CreateMedia: unsupported (or unspecified) DLNA profile)"},
      {Item("", kTitle + std::string(kClass) + Res("http-get:*::DLNA.ORG_PN=MP3")), 712,
       "Bad metadata (CreateMedia: invalid DLNA protocol info: 'http-get:*::DLNA.ORG_PN=MP3')"},
      {Item("", "<dc:title> </dc:title>" + std::string(kClass) + kRes), 712, "Bad metadata (CreateMedia: title is empty)"},
      {Item("", kTitle + std::string("<dc:date></dc:date>") + kClass + kRes), 712,
       "Bad metadata (CreateMedia: invalid date)"},
      {Item("", kTitle + std::string(kClass) + "<upnp:storageMedium>HDD</upnp:storageMedium>" + kRes), 712,
       "Bad metadata (CreateMedia: storage medium must not be specified)"},
      {Item(" dlna:dlnaManaged=\"00000002\"", kTitle + std::string(kClass) + kRes), 712,
       "Bad metadata (CreateMedia: invalid DLNA flags)"},
      {Item(" restricted=\"1\"", kTitle + std::string(kClass) + kRes), 712,
       "Bad metadata (CreateMedia: restricted flag should not be set)"},
      {Item(" id=\"tmr/I/MY2/1\"", kTitle + std::string(kClass) + kRes), 712,
       "Bad metadata (CreateMedia: objectID must not be specified)"},
      {Item("", kTitle + kRes), 712, "Bad metadata (CreateMedia: media class is empty)"},
      {Item("", kTitle + std::string("<upnp:class>object.container.storageFolder</upnp:class>") + kRes), 712,
       "Bad metadata (CreateMedia: unsupported media class)"},
      {Item("", kTitle + std::string(kClass) + "<upnp:createClass>object.item.audioItem</upnp:createClass>" + kRes),
       712, "Bad metadata (CreateMedia: create class must not be specified)"},
      {Item("", kTitle + std::string(kClass) + Res(kMP3, " dlna:ifoFileURI=\"\"")), 712,
       "Bad metadata (CreateMedia: IFO URI must not be specified)"},
      {DIDLLite("<container parentID=\"DLNA.ORG_AnyContainer\" dlna:dlnaManaged=\"00000004\"><dc:title>F</dc:title>"
                "<upnp:class>object.container.storageFolder</upnp:class></container>"),
       712, "Bad metadata (CreateContainer: DLNAManaged flags has DestroyItem attribute)"},
      // A profile the server serves (thumbnails) but does not take in uploads: the database refuses it.
      {Item("", kTitle + std::string("<upnp:class>object.item.imageItem.photo</upnp:class>") +
                    Res("http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_TN")),
       712, "Bad metadata (CreateItem: unsupported DLNA profile)"},
      {Item("", kTitle + std::string(kClass) + kRes), 0, ""},
  };
  // All cases run against the same server, so what one leaves behind is seen by the next. The
  // accepted case has to stay last: its receiving file and its object remain, and a refused case
  // after it would count 1 and 2 instead of 0 and 1.
  for (const auto& c : kCases) {
    // The expectations below are the same for every case, so the trace is what tells which DIDL
    // failed.
    SCOPED_TRACE(c.mDIDL);
    const std::string theAnswer = CreateObject(c.mDIDL);
    const std::pair<int, std::string> theFault = FaultOf(theAnswer);
    EXPECT_EQ(c.mCode, theFault.first) << theAnswer;
    EXPECT_EQ(c.mText, theFault.second);
    // Nothing refused leaves an object or a file behind.
    EXPECT_EQ(c.mCode == 0 ? 1u : 0u, FilesEndingWith(".upload").size());
    // The old song is the one object present from the start. The accepted item is listed as the
    // second although none of its bytes have been posted.
    EXPECT_EQ(c.mCode == 0 ? 2u : 1u, e2e::BrowseObjects(mPort, "tmr/C/BI2").size());
  }
  EXPECT_EQ(0, Stop());
}

// Without the "UpdateObject" option the action is not offered: 602, and the item keeps its title.
TEST_F(UploadChecksE2ETest, UpdateObjectNotOffered) {
  ASSERT_TRUE(StartWithOldSong()) << e2e::Browse(mPort, "tmr/C/BI2") << ReadFile(mRoot / "err.txt");
  // The object ID is taken from the server's own listing, so the request names an item that exists
  // and the refusal cannot come from a wrong ID.
  const std::vector<e2e::DIDLObject> theItems = e2e::BrowseObjects(mPort, "tmr/C/BI2");
  ASSERT_EQ(1u, theItems.size());
  // The tag values are XML fragments carried as text. Without EscapeXML they would become child
  // elements of the SOAP arguments.
  const std::string theAnswer =
      e2e::ContentDirectoryAction(mPort, "UpdateObject", "<ObjectID>" + theItems[0].mID + "</ObjectID><CurrentTagValue>" +
                                 e2e::EscapeXML("<dc:title>old</dc:title>") + "</CurrentTagValue><NewTagValue>" +
                                 e2e::EscapeXML("<dc:title>new</dc:title>") + "</NewTagValue>");
  EXPECT_EQ(std::make_pair(602, std::string("Optional action not implemented")), FaultOf(theAnswer)) << theAnswer;
  const std::vector<e2e::DIDLObject> theAfter = e2e::BrowseObjects(mPort, "tmr/C/BI2");
  ASSERT_EQ(1u, theAfter.size());
  EXPECT_EQ("old", theAfter[0].mTitle);
  EXPECT_TRUE(FilesEndingWith(".mtdt").empty());
  EXPECT_EQ(0, Stop());
}

// The database cannot keep the bytes (its disk is full): the POST is answered 507, and neither the
// receiving file nor anything else is left.
TEST_F(UploadChecksE2ETest, BytesTheDiskRefusesAnswer507) {
  // On Linux every write to /dev/full fails with "no space left on device", which gives a full
  // disk without filling one. The check comes first because a symlink can be created even when its
  // target is missing.
  ASSERT_TRUE(fs::exists("/dev/full")) << "a full device is needed to refuse the bytes";
  ASSERT_TRUE(StartWithOldSong()) << e2e::Browse(mPort, "tmr/C/BI2") << ReadFile(mRoot / "err.txt");
  const std::string theBytes = ReadBytes(fs::path(DMS_MEDIA_FIXTURES) / "song.mp3");
  const std::pair<std::string, std::string> theUpload = Created(CreateTrack("Full disk", theBytes.size()));
  ASSERT_FALSE(theUpload.first.empty()) << mServer->Err();
  // The receiving file already exists once CreateObject has answered, before the POST. Exactly one
  // match is required because that path is replaced next.
  const std::vector<fs::path> theFiles = FilesEndingWith("Full disk.mp3.upload");
  ASSERT_EQ(1u, theFiles.size());
  // create_symlink fails if the name is taken, so the real file goes first. The swap has to happen
  // between CreateObject and the POST, so that the bytes written under this name reach the full
  // device.
  fs::remove(theFiles[0]);
  fs::create_symlink("/dev/full", theFiles[0]);

  const std::string theSent = Post(theUpload.second, "Content-Type: audio/mpeg\r\nExpect: 100-continue\r\n", theBytes);
  // The whole reply is searched, not just its first line, because Expect: 100-continue allows an
  // interim 100 response ahead of the final status.
  EXPECT_NE(std::string::npos, theSent.find(" 507 Insufficient Storage\r\n")) << theSent;
  EXPECT_EQ(std::string::npos, theSent.find(" 200 ")) << theSent;
  // A name ending in ".mp3.upload" does not end in ".mp3", so the finished and the receiving file
  // need separate checks.
  EXPECT_TRUE(FilesEndingWith("Full disk.mp3").empty());
  EXPECT_TRUE(FilesEndingWith("Full disk.mp3.upload").empty());
  EXPECT_TRUE(ResourceOf("Full disk").empty());
  EXPECT_TRUE(ResourceOf("Song Title").empty());
  EXPECT_EQ(0, Stop());
}

// A DVD video asks for a place for its IFO file too: the answer names a second import URI, which takes
// the IFO bytes (whole, never a range) beside the video's.
TEST_F(UploadChecksE2ETest, VideoWithItsIFOCompanion) {
  ASSERT_TRUE(StartWithOldSong()) << e2e::Browse(mPort, "tmr/C/BI2") << ReadFile(mRoot / "err.txt");
  const std::string theVideo = ReadBytes(fs::path(DMS_MEDIA_FIXTURES) / "pal.mpg");
  // The content is plain filler, as it is only compared byte for byte later. The length matters:
  // it has to agree with the total of 2048 in the Content-Range below.
  const std::string theIFO(2048, '\x42');
  // The empty ifoFileURI attribute is the request for a second import URI. The same attribute on
  // an MP3 resource is refused in CreateObjectMetadataChecks.
  const std::string theCreated = CreateObject(
      Item("", "<dc:title>Holiday</dc:title><upnp:class>object.item.videoItem</upnp:class>" +
                   Res("http-get:*:video/mpeg:DLNA.ORG_PN=MPEG_PS_PAL",
                       " size=\"" + std::to_string(theVideo.size()) + "\" dlna:ifoFileURI=\"\"")));
  ASSERT_NE(std::string::npos, StatusOf(theCreated).find(" 200 ")) << theCreated << mServer->Err();
  const std::pair<std::string, std::string> theUpload = Created(theCreated);
  ASSERT_FALSE(theUpload.first.empty()) << theCreated;
  std::smatch theMatch;
  // The match results point into the searched string, so the body needs a named variable that
  // outlives them.
  const std::string theBody = Body(theCreated);
  // The DIDL is escaped inside the SOAP answer, hence &quot; around the value. The group starts at
  // /upload/, leaving out host and port, and [^&]+ stops before the closing &quot;.
  ASSERT_TRUE(std::regex_search(theBody, theMatch, std::regex("ifoFileURI=&quot;http://[0-9.]+:[0-9]+(/upload/[^&]+)&quot;")))
      << theBody;
  const std::string theIFOPath = theMatch[1];
  EXPECT_EQ("/upload/" + theUpload.first + "?ifo", theIFOPath);

  // The range is consistent in itself: 0-9 is ten bytes, ten are sent, and the total is right. The
  // 400 is therefore about using a range at all.
  const std::string theRange = Post(theIFOPath, "Content-Type: application/octet-stream\r\nExpect: 100-continue\r\n"
                                                "Content-Range: bytes 0-9/2048\r\n", theIFO.substr(0, 10));
  EXPECT_NE(std::string::npos, StatusOf(theRange).find(" 400 ")) << theRange;

  // Sent to the same URI as the refused range, so this also shows that the refusal did not use up
  // the place for the IFO.
  const std::string theSentIFO =
      Post(theIFOPath, "Content-Type: application/octet-stream\r\nExpect: 100-continue\r\n", theIFO);
  EXPECT_NE(std::string::npos, theSentIFO.find(" 200 ")) << theSentIFO << mServer->Err();
  const std::string theSentVideo =
      Post(theUpload.second, "Content-Type: video/mpeg\r\nExpect: 100-continue\r\n", theVideo);
  EXPECT_NE(std::string::npos, theSentVideo.find(" 200 ")) << theSentVideo << mServer->Err();

  // Both transfers are complete, so no receiving file may remain for either of them.
  EXPECT_TRUE(FilesEndingWith(".upload").empty());
  const std::vector<fs::path> theIFOFiles = FilesEndingWith(".ifo");
  ASSERT_EQ(1u, theIFOFiles.size());
  EXPECT_EQ("Holiday", theIFOFiles[0].stem().string());
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing the binary contents, as EXPECT_EQ
  // would.
  EXPECT_TRUE(ReadBytes(theIFOFiles[0]) == theIFO);
  std::vector<fs::path> theVideos;
  // The video is found by its stem, so the test does not depend on its extension; the IFO shares
  // that stem and has to be excluded. The stem drops only the last extension: "Holiday.mpg" would
  // match, "Holiday.mpg.upload" would not.
  for (const fs::path& thePath : FilesEndingWith(""))
    if (thePath.stem().string() == "Holiday" && thePath.extension() != ".ifo") theVideos.push_back(thePath);
  ASSERT_EQ(1u, theVideos.size());
  EXPECT_TRUE(ReadBytes(theVideos[0]) == theVideo) << theVideos[0];
  EXPECT_EQ(0, Stop());
}

}  // namespace
