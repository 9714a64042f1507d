// A DLNA upload end to end: the server program with the content plug-in and uploads on; CreateObject
// over SOAP gives an import URI, a POST of an MP3's bytes there makes the file, Browse lists the new
// item and GET serves the same bytes; DestroyObject removes it again. Runs inside a private network
// namespace.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "UploadE2EFixture.h"

namespace {

namespace fs = std::filesystem;
using e2e::Body;
using e2e::Browse;
using e2e::Exchange;
using e2e::ReadBytes;
using e2e::ReadFile;
using e2e::StatusOf;

std::string Action(unsigned short aPort, const std::string& anAction, const std::string& anArguments) {
  return e2e::ContentDirectoryAction(aPort, anAction, anArguments);
}

class UploadE2ETest : public e2e::UploadE2EFixture {};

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
                                            e2e::EscapeXML(theDIDL) + "</Elements>");
  ASSERT_NE(std::string::npos, StatusOf(theCreated).find(" 200 ")) << theCreated << mServer->Err();
  std::smatch theMatch;
  const std::string theBody = Body(theCreated);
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
  EXPECT_TRUE(Body(theGet) == theBytes) << Body(theGet).size() << " bytes";

  const std::string theDestroyed = Action(mPort, "DestroyObject", "<ObjectID>" + theObjectID + "</ObjectID>");
  EXPECT_NE(std::string::npos, StatusOf(theDestroyed).find(" 200 ")) << theDestroyed;
  EXPECT_FALSE(fs::exists(theShared / "Uploaded song.mp3"));
  EXPECT_TRUE(WaitForResource("Song Title", true).empty());
  EXPECT_FALSE(WaitForResource("old").empty());
  EXPECT_EQ(0, Stop());
}

// A destruction that fails (a folder stands where the upload's file was, so it cannot be removed) leaves
// the upload where it was, never stuck "being destroyed": once the file can go, a second DestroyObject
// removes it; another upload, after its failed destruction, still takes its bytes and becomes a track.
TEST_F(UploadE2ETest, FailedDestroyLeavesTheUploadUsable) {
  ASSERT_TRUE(StartWithOldSong()) << Browse(mPort, "tmr/C/BI2") << ReadFile(mRoot / "err.txt");
  const std::string theBytes = ReadBytes(fs::path(DMS_MEDIA_FIXTURES) / "song.mp3");

  for (const bool fResume : {false, true}) {
    SCOPED_TRACE(fResume ? "resumed" : "destroyed again");
    const std::string theTitle = fResume ? "Resumed song" : "Destroyed song";
    const std::pair<std::string, std::string> theUpload = Created(CreateTrack(theTitle, theBytes.size()));
    ASSERT_FALSE(theUpload.first.empty()) << mServer->Err();
    const std::vector<fs::path> theFiles = FilesEndingWith(theTitle + ".mp3.upload");
    ASSERT_EQ(1u, theFiles.size());
    const fs::path theFile = theFiles[0];

    // The file cannot be removed: the destruction fails and says so.
    fs::remove(theFile);
    fs::create_directories(theFile / "held");
    const std::string theRefused = Action(mPort, "DestroyObject", "<ObjectID>" + theUpload.first + "</ObjectID>");
    EXPECT_NE(std::string::npos, StatusOf(theRefused).find(" 500 ")) << theRefused;
    EXPECT_TRUE(fs::is_directory(theFile));
    fs::remove_all(theFile);
    std::ofstream(theFile, std::ios::binary).flush();

    if (!fResume) {
      const std::string theDestroyed = Action(mPort, "DestroyObject", "<ObjectID>" + theUpload.first + "</ObjectID>");
      EXPECT_NE(std::string::npos, StatusOf(theDestroyed).find(" 200 ")) << theDestroyed << mServer->Err();
      EXPECT_FALSE(fs::exists(theFile));
    } else {
      const std::string theSent = Post(theUpload.second, "Content-Type: audio/mpeg\r\nExpect: 100-continue\r\n", theBytes);
      EXPECT_NE(std::string::npos, theSent.find(" 200 ")) << theSent << mServer->Err();
      EXPECT_FALSE(WaitForResource("Song Title").empty()) << Browse(mPort, "tmr/C/BI2");
      EXPECT_EQ(theBytes, ReadBytes(theFile.parent_path() / (theTitle + ".mp3")));
    }
  }
  EXPECT_EQ(0, Stop());
}

// Texts from clients that are not valid UTF-8 (or hold characters XML cannot carry) are kept repaired:
// the CreateObject answer, every later Browse and the item's edited title all read as well-formed XML.
TEST_F(UploadE2ETest, InvalidUTF8FromClientsIsKeptValid) {
  mfUpdateObject = true;
  ASSERT_TRUE(StartWithOldSong()) << Browse(mPort, "tmr/C/BI2") << ReadFile(mRoot / "err.txt");
  const std::string kRepl = "\xEF\xBF\xBD";

  // CreateObject: its answer shows the title it keeps.
  const std::string theBytes = ReadBytes(fs::path(DMS_MEDIA_FIXTURES) / "notag.mp3");
  const std::string theCreated = CreateTrack("Caf\xE9 \xC3\x28 end", theBytes.size());
  ASSERT_NE(std::string::npos, StatusOf(theCreated).find(" 200 ")) << theCreated << mServer->Err();
  std::string theResult;
  ASSERT_TRUE(e2e::ElementText(Body(theCreated), "Result", &theResult)) << theCreated;
  const std::vector<e2e::DIDLObject> theAnswered = e2e::ObjectsOf(theResult);
  ASSERT_EQ(1u, theAnswered.size()) << theResult;
  EXPECT_EQ("Caf" + kRepl + " " + kRepl + "( end", theAnswered[0].mTitle);

  // The upload becomes a track named after its file, which was named after the title.
  const std::pair<std::string, std::string> theUpload = Created(theCreated);
  ASSERT_FALSE(theUpload.first.empty());
  const std::string theSent = Post(theUpload.second, "Content-Type: audio/mpeg\r\nExpect: 100-continue\r\n", theBytes);
  EXPECT_NE(std::string::npos, theSent.find(" 200 ")) << theSent;
  std::vector<e2e::DIDLObject> theItems;
  e2e::WaitUntil([&] {
    theItems = e2e::BrowseObjects(mPort, "tmr/C/BI2");
    return theItems.size() == 2;
  }, std::chrono::milliseconds(100));
  ASSERT_EQ(2u, theItems.size()) << Browse(mPort, "tmr/C/BI2");
  const auto theTrack = std::find_if(theItems.begin(), theItems.end(), [](const e2e::DIDLObject& anItem) { return anItem.mTitle != "old"; });
  ASSERT_NE(theItems.end(), theTrack);

  // UpdateObject: a new title with raw bad bytes, control characters and references to them.
  const std::string theCurrent = "<dc:title>" + e2e::EscapeXML(theTrack->mTitle) + "</dc:title>";
  const std::string theNew = "<dc:title>Bad \xFF\xFE bytes\x01 &#2; done</dc:title>";
  const std::string theUpdated =
      Action(mPort, "UpdateObject", "<ObjectID>" + theTrack->mID + "</ObjectID><CurrentTagValue>" +
                                        e2e::EscapeXML(theCurrent) + "</CurrentTagValue><NewTagValue>" + e2e::EscapeXML(theNew) +
                                        "</NewTagValue>");
  EXPECT_NE(std::string::npos, StatusOf(theUpdated).find(" 200 ")) << theUpdated << mServer->Err();
  std::string theTitle;
  e2e::WaitUntil([&] {
    for (const e2e::DIDLObject& theItem : e2e::BrowseObjects(mPort, "tmr/C/BI2"))
      if (theItem.mID == theTrack->mID) theTitle = theItem.mTitle;
    return theTitle.rfind("Bad", 0) == 0;
  }, std::chrono::milliseconds(100));
  EXPECT_EQ("Bad " + kRepl + kRepl + " bytes" + kRepl + " " + kRepl + " done", theTitle) << Browse(mPort, "tmr/C/BI2");
  EXPECT_EQ(0, Stop());
}

// A resumable upload sent in two halves, each POST naming its bytes with Content-Range (the only place
// the whole size is given): the first half is answered 200 and kept as an upload in progress (not
// listed, still under its ".upload" name); a resume where the stored bytes do not end is refused with
// 409 and a multipart range with 400, neither touching the file; the second half completes the track,
// listed with its whole size and served byte for byte.
TEST_F(UploadE2ETest, ResumedUploadInTwoHalvesCompletes) {
  ASSERT_TRUE(StartWithOldSong()) << Browse(mPort, "tmr/C/BI2") << ReadFile(mRoot / "err.txt");
  const std::string theBytes = ReadBytes(fs::path(DMS_MEDIA_FIXTURES) / "song.mp3");
  const size_t N = theBytes.size();
  const size_t h = N / 2;
  ASSERT_GT(h, 2u);
  // Offered as part of a container (play-container flag set): the answer describes the track alone.
  const std::string theCreated =
      CreateTrack("Halves", 0, true,
                  "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_FLAGS=10100000000000000000000000000000");
  ASSERT_NE(std::string::npos, StatusOf(theCreated).find(" 200 ")) << theCreated << mServer->Err();
  std::string theResult;
  ASSERT_TRUE(e2e::ElementText(Body(theCreated), "Result", &theResult)) << theCreated;
  const std::vector<e2e::DIDLObject> theAnswered = e2e::ObjectsOf(theResult);
  ASSERT_EQ(1u, theAnswered.size()) << theResult;
  ASSERT_EQ(1u, theAnswered[0].mResources.size()) << theResult;
  EXPECT_EQ("http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_FLAGS=00100000000000000000000000000000",
            theAnswered[0].mResources[0].mProtocolInfo);
  const std::pair<std::string, std::string> theUpload = Created(theCreated);
  ASSERT_FALSE(theUpload.first.empty()) << theCreated;
  const std::vector<fs::path> theFiles = FilesEndingWith("Halves.mp3.upload");
  ASSERT_EQ(1u, theFiles.size());
  const fs::path theFile = theFiles[0];
  const fs::path theFinal = theFile.parent_path() / "Halves.mp3";
  auto Send = [&](size_t aStart, size_t anEnd, const std::string& aRange) {
    const std::string theRange = aRange.empty() ? "bytes " + std::to_string(aStart) + "-" + std::to_string(anEnd - 1) +
                                                      "/" + std::to_string(N)
                                                : aRange;
    return Post(theUpload.second,
                "Content-Type: audio/mpeg\r\nExpect: 100-continue\r\nContent-Range: " + theRange + "\r\n",
                theBytes.substr(aStart, anEnd - aStart));
  };

  const std::string theFirst = Send(0, h, "");
  EXPECT_NE(std::string::npos, theFirst.find(" 200 ")) << theFirst << mServer->Err();
  EXPECT_EQ(theBytes.substr(0, h), ReadBytes(theFile));
  EXPECT_FALSE(fs::exists(theFinal));
  EXPECT_TRUE(ResourceOf("Song Title").empty()) << Browse(mPort, "tmr/C/BI2");

  const struct {
    size_t mStart;
    std::string mRange;
    const char* mStatus;
  } kRefused[] = {
      {h + 1, "", " 409 "},  // past where the stored bytes end
      {0, "", " 409 "},      // over them again
      {h, "bytes " + std::to_string(h) + "-" + std::to_string(h + 1) + "," + std::to_string(h + 3) + "-" +
              std::to_string(N - 1) + "/" + std::to_string(N),
       " 400 "},  // a multipart range
  };
  for (const auto& r : kRefused) {
    const std::string theAnswer = Send(r.mStart, N, r.mRange);
    SCOPED_TRACE(r.mRange.empty() ? "start " + std::to_string(r.mStart) : r.mRange);
    EXPECT_NE(std::string::npos, StatusOf(theAnswer).find(r.mStatus)) << theAnswer;
    EXPECT_EQ(std::string::npos, theAnswer.find(" 100 ")) << theAnswer;
    EXPECT_EQ(theBytes.substr(0, h), ReadBytes(theFile));
    EXPECT_FALSE(fs::exists(theFinal));
  }

  const std::string theSecond = Send(h, N, "");
  EXPECT_NE(std::string::npos, theSecond.find(" 200 ")) << theSecond << mServer->Err();
  EXPECT_FALSE(fs::exists(theFile));
  EXPECT_EQ(theBytes, ReadBytes(theFinal));
  const std::string theURL = WaitForResource("Song Title");
  ASSERT_FALSE(theURL.empty()) << Browse(mPort, "tmr/C/BI2") << mServer->Err();
  EXPECT_EQ(std::to_string(N), ResourceAttribute("Song Title", "size")) << Browse(mPort, "tmr/C/BI2");
  const std::string theGet = Exchange(mPort, "GET " + theURL.substr(theURL.find('/', 7)) +
                                                 " HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: e2e\r\n\r\n");
  EXPECT_NE(std::string::npos, StatusOf(theGet).find(" 200 ")) << StatusOf(theGet);
  EXPECT_TRUE(Body(theGet) == theBytes) << Body(theGet).size() << " bytes";
  EXPECT_EQ(0, Stop());
}

// Uploads cut by a restart of the server. A resumable one keeps what it received and takes the rest after
// the start, whether its first part ended with its POST (named with Content-Range) or was cut in the
// middle of its body by the stop: the client reads the size the server holds (dlna:uploadedSize) and
// sends from there, and the track is listed with its URL. One that did not ask to be resumable can never
// complete: at the start it is gone with its partial file, never listed.
TEST_F(UploadE2ETest, UploadsCutByARestartTakeTheirRestOrAreGone) {
  ASSERT_TRUE(StartWithOldSong()) << Browse(mPort, "tmr/C/BI2") << ReadFile(mRoot / "err.txt");
  const std::string theBytes = ReadBytes(fs::path(DMS_MEDIA_FIXTURES) / "song.mp3");
  const size_t N = theBytes.size();
  const size_t h = N / 2;
  ASSERT_GT(h, 2u);
  const auto Range = [N](size_t aStart, size_t anEnd) {
    return "bytes " + std::to_string(aStart) + "-" + std::to_string(anEnd - 1) + "/" + std::to_string(N);
  };
  const struct Cut {
    const char* mTitle;
    bool mfResume;
    bool mfInFlight;  // its POST still sending when the server stops
  } kCuts[] = {{"Halved", true, false}, {"In flight", true, true}, {"Plain", false, false}};
  std::vector<std::string> theImports;
  std::unique_ptr<e2e::PostInFlight> theInFlight;
  for (const Cut& c : kCuts) {
    SCOPED_TRACE(c.mTitle);
    const std::pair<std::string, std::string> theUpload = Created(CreateTrack(c.mTitle, 0, c.mfResume));
    ASSERT_FALSE(theUpload.first.empty()) << mServer->Err();
    theImports.push_back(theUpload.second);
    const fs::path theFile = mShared / (std::string(c.mTitle) + ".mp3.upload");
    ASSERT_TRUE(fs::exists(theFile));
    if (!c.mfInFlight) {
      const std::string theFirst = Post(theUpload.second, "Content-Type: audio/mpeg\r\nExpect: 100-continue\r\n"
                                        "Content-Range: " + Range(0, h) + "\r\n", theBytes.substr(0, h));
      ASSERT_NE(std::string::npos, theFirst.find(" 200 ")) << theFirst << mServer->Err();
      continue;
    }
    // The whole file announced, half of it sent: the server stops while the client still sends.
    theInFlight = std::make_unique<e2e::PostInFlight>(mPort, theUpload.second,
                                                      "Content-Type: audio/mpeg\r\nExpect: 100-continue\r\n", N,
                                                      theBytes.substr(0, h));
    ASSERT_TRUE(theInFlight->Sent());
    ASSERT_TRUE(e2e::WaitUntil([&] { return fs::file_size(theFile) == h; })) << fs::file_size(theFile);
  }
  const int theStopped = Stop();
  const std::string theLog = ReadFile(mRoot / "err.txt");
  EXPECT_EQ(0, theStopped) << theLog.substr(theLog.size() > 8000 ? theLog.size() - 8000 : 0);
  theInFlight.reset();

  Start();
  mPort = WaitForPort();
  ASSERT_NE(0, mPort) << ReadFile(mRoot / "err.txt");
  ASSERT_FALSE(WaitForResource("old").empty()) << ReadFile(mRoot / "err.txt");
  // The one that cannot complete is gone before the library is served: no item, no partial file.
  for (const e2e::DIDLObject& theItem : e2e::BrowseObjects(mPort, "tmr/C/BI2")) EXPECT_NE("Plain", theItem.mTitle);
  EXPECT_TRUE(FilesEndingWith("Plain.mp3.upload").empty());
  EXPECT_TRUE(FilesEndingWith("Plain.mp3").empty());

  for (size_t i = 0; i < 2; i++) {
    const Cut& c = kCuts[i];
    SCOPED_TRACE(c.mTitle);
    // What the client reads to know where to go on, then the rest from there.
    ASSERT_EQ(std::to_string(h), ResourceAttribute(c.mTitle, "dlna:uploadedSize")) << Browse(mPort, "tmr/C/BI2");
    const std::string theRest = Post(theImports[i], "Content-Type: audio/mpeg\r\nExpect: 100-continue\r\n"
                                     "Content-Range: " + Range(h, N) + "\r\n", theBytes.substr(h));
    EXPECT_NE(std::string::npos, theRest.find(" 200 ")) << theRest << mServer->Err();
    EXPECT_TRUE(theBytes == ReadBytes(mShared / (std::string(c.mTitle) + ".mp3")));
  }
  EXPECT_TRUE(FilesEndingWith(".upload").empty());
  // Both are tracks now, listed under their tags' title with their URLs; nothing is listed without one.
  std::vector<e2e::DIDLObject> theItems;
  EXPECT_TRUE(e2e::WaitUntil([&] {
    theItems = e2e::BrowseObjects(mPort, "tmr/C/BI2");
    return std::count_if(theItems.begin(), theItems.end(),
                         [](const e2e::DIDLObject& o) { return o.mTitle == "Song Title"; }) == 2;
  }, std::chrono::milliseconds(100))) << Browse(mPort, "tmr/C/BI2");
  EXPECT_EQ(3u, theItems.size());
  for (const e2e::DIDLObject& theItem : theItems) {
    ASSERT_FALSE(theItem.mResources.empty()) << theItem.mTitle;
    EXPECT_EQ(0u, theItem.mResources[0].mURL.find("http://")) << theItem.mTitle;
  }
  EXPECT_EQ(0, Stop());
}

// A folder whose name on disk would differ from the conformance test's container title is refused
// rather than made under another name; any other title, cleaned for the disk, is made.
TEST_F(UploadE2ETest, ContainerNamedForTheConformanceTestIsRefusedWhenRenamed) {
  ASSERT_TRUE(StartWithOldSong()) << Browse(mPort, "tmr/C/BI2") << ReadFile(mRoot / "err.txt");
  const struct {
    const char* mTitle;
    const char* mFolder;
    bool mfMade;
  } kCases[] = {
      {"cttContainer-AV-CD:1-6.1", "cttContainer-AV-CD_1-6.1", false},
      {"Live: 2020", "Live_ 2020", true},
      {"cttContainer-AV-CD-1-6.1", "cttContainer-AV-CD-1-6.1", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mTitle);
    const std::string theAnswer = CreateFolder(c.mTitle);
    if (c.mfMade) {
      EXPECT_NE(std::string::npos, StatusOf(theAnswer).find(" 200 ")) << theAnswer << mServer->Err();
      EXPECT_NE(std::string::npos, Body(theAnswer).find("<ObjectID>tmr/")) << theAnswer;
    } else {
      EXPECT_NE(std::string::npos, theAnswer.find("<errorCode>501</errorCode>")) << theAnswer;
      EXPECT_NE(std::string::npos,
                theAnswer.find("<errorDescription>Action failed (CreateContainer: cannot create requested container "
                               "name)</errorDescription>"))
          << theAnswer;
    }
    EXPECT_EQ(c.mfMade, fs::is_directory(mShared / c.mFolder));
  }
  EXPECT_EQ(0, Stop());
}

}  // namespace
