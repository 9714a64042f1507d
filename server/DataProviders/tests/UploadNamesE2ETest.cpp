// Uploads through the server program that share a name with a file already there, or with each other: an
// upload that does not finish (its POST cut, cancelled by DestroyObject, cut by a stop of the server) takes
// away only the partial file it wrote, never the file already under its title; two uploads of one title
// each end as their own file, served under their own item. Runs inside a private network namespace.
#include <chrono>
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

const char kExpect[] = "Content-Type: audio/mpeg\r\nExpect: 100-continue\r\n";

class UploadNamesE2ETest : public e2e::UploadE2EFixture {
protected:
  // The server over a shared folder with the song "old.mp3" and the photo "Trip 1/IMG_0003.jpg" that the
  // scan finds, and the track "Kept.mp3" uploaded whole; false when something of it failed.
  bool StartWithFilesOfThreeOrigins() {
    mShared = mRoot / "media";
    fs::create_directories(mShared / "Trip 1");
    fs::copy_file(fs::path(DMS_MEDIA_FIXTURES) / "exif.jpg", mShared / "Trip 1" / "IMG_0003.jpg");
    if (!StartWithOldSong()) return false;
    mKept = ReadBytes(fs::path(DMS_MEDIA_FIXTURES) / "notag.mp3");
    const std::pair<std::string, std::string> theKept = Created(CreateTrack("Kept", mKept.size()));
    if (theKept.first.empty() || Post(theKept.second, kExpect, mKept).find(" 200 ") == std::string::npos ||
        WaitForResource("Kept").empty())
      return false;
    // The photo's folder, as a client finds it: the first folder of that name, walking down from the root.
    std::vector<std::string> theLevel = {"0"};
    for (int theDepth = 0; theDepth < 4 && mTrip.empty(); theDepth++) {
      std::vector<std::string> theNext;
      for (const std::string& theID : theLevel)
        for (const e2e::DIDLObject& theObject : e2e::BrowseObjects(mPort, theID))
          if (theObject.mfContainer && theObject.mTitle == "Trip 1" && mTrip.empty()) mTrip = theObject.mID;
          else if (theObject.mfContainer) theNext.push_back(theObject.mID);
      theLevel.swap(theNext);
    }
    return !mTrip.empty() && !ServedBytes(mTrip, "IMG_0003").empty();
  }
  // The bytes served for the item titled aTitle among the children of aContainer ("" when it is not listed
  // with a resource).
  std::string ServedBytes(const std::string& aContainer, const std::string& aTitle) {
    for (const e2e::DIDLObject& theObject : e2e::BrowseObjects(mPort, aContainer))
      if (!theObject.mfContainer && theObject.mTitle == aTitle && !theObject.mResources.empty()) return Get(theObject);
    return std::string();
  }
  // The bytes served for the object anID ("" when it has no resource).
  std::string ServedBytesOf(const std::string& anID) {
    const std::vector<e2e::DIDLObject> theObjects = e2e::BrowseObjects(mPort, anID, "BrowseMetadata", "");
    return theObjects.size() == 1 && !theObjects[0].mResources.empty() ? Get(theObjects[0]) : std::string();
  }
  std::string Get(const e2e::DIDLObject& anItem) {
    const std::string& theURL = anItem.mResources[0].mURL;
    const size_t thePath = theURL.find('/', 7);
    if (thePath == std::string::npos) return std::string();
    const std::string theAnswer = e2e::HTTPGet(mPort, theURL.substr(thePath));
    return StatusOf(theAnswer).find(" 200 ") == std::string::npos ? std::string() : Body(theAnswer);
  }
  // CreateObject of a photo titled aTitle in the folder aContainer.
  std::pair<std::string, std::string> CreatePhoto(const std::string& aTitle, const std::string& aContainer) {
    return Created(CreateObject(
        DIDLLite("<item id=\"\" parentID=\"" + aContainer + "\" restricted=\"0\"><dc:title>" + aTitle +
                 "</dc:title><upnp:class>object.item.imageItem.photo</upnp:class><res protocolInfo=\"http-get:*:"
                 "image/jpeg:DLNA.ORG_PN=JPEG_LRG\"></res></item>"),
        aContainer));
  }
  // Every file already there is whole and listed, served byte for byte.
  void ExpectTheFilesThereWhole() {
    EXPECT_TRUE(ReadBytes(mShared / "old.mp3") == ReadBytes(fs::path(DMS_MEDIA_FIXTURES) / "notag.mp3"));
    EXPECT_TRUE(ReadBytes(mShared / "Kept.mp3") == mKept);
    const std::string thePhoto = ReadBytes(fs::path(DMS_MEDIA_FIXTURES) / "exif.jpg");
    EXPECT_TRUE(ReadBytes(mShared / "Trip 1" / "IMG_0003.jpg") == thePhoto);
    EXPECT_TRUE(ServedBytes("tmr/C/BI2", "old") == ReadBytes(mShared / "old.mp3")) << e2e::Browse(mPort, "tmr/C/BI2");
    EXPECT_TRUE(ServedBytes("tmr/C/BI2", "Kept") == mKept) << e2e::Browse(mPort, "tmr/C/BI2");
    EXPECT_TRUE(ServedBytes(mTrip, "IMG_0003") == thePhoto) << e2e::Browse(mPort, mTrip);
  }

  // The uploads titled as the three files: their object IDs and import paths, and half of their bytes.
  struct Unfinished {
    std::pair<std::string, std::string> mUpload;
    std::string mHalf;
  };
  std::vector<Unfinished> CreateUploadsNamedAsTheFiles() {
    const std::string theSong = ReadBytes(fs::path(DMS_MEDIA_FIXTURES) / "song.mp3");
    const std::string thePhoto = ReadBytes(fs::path(DMS_MEDIA_FIXTURES) / "cover.jpg");
    const std::string theHalfSong = theSong.substr(0, theSong.size() / 2);
    std::vector<Unfinished> theUploads = {{Created(CreateTrack("old", theSong.size())), theHalfSong},
                                          {Created(CreateTrack("Kept", theSong.size())), theHalfSong},
                                          {CreatePhoto("IMG_0003", mTrip), thePhoto.substr(0, thePhoto.size() / 2)}};
    for (const Unfinished& theUpload : theUploads) EXPECT_FALSE(theUpload.mUpload.first.empty()) << mServer->Err();
    EXPECT_EQ(3u, FilesEndingWith(".upload").size());
    return theUploads;
  }

  std::string mKept;  // the bytes of the finished upload "Kept"
  std::string mTrip;  // the folder "Trip 1"
};

// Each POST is cut halfway (the client goes away): 30 s later the idle uploads are destroyed with their
// partial files, and the files already under their titles stay.
TEST_F(UploadNamesE2ETest, CutUploadsLeaveTheFileOfTheirTitle) {
  ASSERT_TRUE(StartWithFilesOfThreeOrigins()) << e2e::Browse(mPort, "tmr/C/BI2") << ReadFile(mRoot / "err.txt");
  uintmax_t theReceived = 0;
  for (const Unfinished& theUpload : CreateUploadsNamedAsTheFiles()) {
    e2e::PostInFlight thePost(mPort, theUpload.mUpload.second, kExpect, theUpload.mHalf.size() * 2, theUpload.mHalf);
    ASSERT_TRUE(thePost.Sent());
    // Cut once its half is on disk.
    theReceived += theUpload.mHalf.size();
    ASSERT_TRUE(e2e::WaitUntil([&] {
      uintmax_t theSize = 0;
      for (const fs::path& thePath : FilesEndingWith(".upload")) theSize += fs::file_size(thePath);
      return theSize == theReceived;
    })) << mServer->Err();
  }
  // The idle time of an upload (30 s) and the updater's turn: the event is its partial files going.
  EXPECT_TRUE(e2e::WaitUntil([&] { return FilesEndingWith(".upload").empty(); }, std::chrono::milliseconds(200),
                             std::chrono::seconds(75)))
      << ReadFile(mRoot / "err.txt");
  ASSERT_TRUE(e2e::WaitUntil([&] { return e2e::Occurrences(mServer->Err(), "DestroyObject: succeeded") >= 3; }))
      << mServer->Err();
  ExpectTheFilesThereWhole();
  EXPECT_EQ(0, Stop());
}

// The client cancels each upload (DestroyObject of its item) before or after half of its bytes.
TEST_F(UploadNamesE2ETest, CancelledUploadsLeaveTheFileOfTheirTitle) {
  ASSERT_TRUE(StartWithFilesOfThreeOrigins()) << e2e::Browse(mPort, "tmr/C/BI2") << ReadFile(mRoot / "err.txt");
  bool fSendHalf = false;
  for (const Unfinished& theUpload : CreateUploadsNamedAsTheFiles()) {
    SCOPED_TRACE(theUpload.mUpload.first);
    if (fSendHalf) {
      const std::string theRange = "Content-Range: bytes 0-" + std::to_string(theUpload.mHalf.size() - 1) + "/" +
                                   std::to_string(theUpload.mHalf.size() * 2) + "\r\n";
      EXPECT_NE(std::string::npos, Post(theUpload.mUpload.second, kExpect + theRange, theUpload.mHalf).find(" 200 "));
    }
    fSendHalf = !fSendHalf;
    const std::string theAnswer =
        e2e::ContentDirectoryAction(mPort, "DestroyObject", "<ObjectID>" + theUpload.mUpload.first + "</ObjectID>");
    EXPECT_NE(std::string::npos, StatusOf(theAnswer).find(" 200 ")) << theAnswer;
  }
  EXPECT_TRUE(FilesEndingWith(".upload").empty());
  ExpectTheFilesThereWhole();
  EXPECT_EQ(0, Stop());
}

// The server stops with the uploads half done; they cannot be resumed, so the start removes them.
TEST_F(UploadNamesE2ETest, UploadsCutByAStopLeaveTheFileOfTheirTitle) {
  ASSERT_TRUE(StartWithFilesOfThreeOrigins()) << e2e::Browse(mPort, "tmr/C/BI2") << ReadFile(mRoot / "err.txt");
  for (const Unfinished& theUpload : CreateUploadsNamedAsTheFiles()) {
    const std::string theRange = "Content-Range: bytes 0-" + std::to_string(theUpload.mHalf.size() - 1) + "/" +
                                 std::to_string(theUpload.mHalf.size() * 2) + "\r\n";
    EXPECT_NE(std::string::npos, Post(theUpload.mUpload.second, kExpect + theRange, theUpload.mHalf).find(" 200 "));
  }
  ASSERT_EQ(0, Stop()) << ReadFile(mRoot / "err.txt");
  Start();
  mPort = WaitForPort();
  ASSERT_NE(0, mPort) << ReadFile(mRoot / "err.txt");
  EXPECT_FALSE(WaitForResource("old").empty()) << ReadFile(mRoot / "err.txt");
  EXPECT_TRUE(FilesEndingWith(".upload").empty());
  ExpectTheFilesThereWhole();
  EXPECT_EQ(0, Stop());
}

// Two phones upload under one title: both created before either posts, or the second created (and sent
// whole) while the first is being received. Each is answered 200, each item serves its own bytes, and
// both files are there whole.
TEST_F(UploadNamesE2ETest, TwoUploadsOfOneTitleKeepTheirOwnFiles) {
  ASSERT_TRUE(StartWithOldSong()) << e2e::Browse(mPort, "tmr/C/BI2") << ReadFile(mRoot / "err.txt");
  const std::string theFirst = ReadBytes(fs::path(DMS_MEDIA_FIXTURES) / "song.mp3");
  const std::string theSecond = ReadBytes(fs::path(DMS_MEDIA_FIXTURES) / "notag.mp3");
  const size_t h = theFirst.size() / 2;
  for (const bool fWhileReceiving : {false, true}) {
    const std::string theTitle = fWhileReceiving ? "While" : "Before";
    SCOPED_TRACE(theTitle);
    const std::pair<std::string, std::string> theA = Created(CreateTrack(theTitle, theFirst.size()));
    ASSERT_FALSE(theA.first.empty()) << mServer->Err();
    std::string theAnswerA, theAnswerB;
    if (fWhileReceiving) {
      e2e::PostInFlight thePost(mPort, theA.second, kExpect, theFirst.size(), theFirst.substr(0, h));
      ASSERT_TRUE(thePost.Sent());
      ASSERT_TRUE(e2e::WaitUntil([&] {
        const std::vector<fs::path> theFiles = FilesEndingWith(".upload");
        return theFiles.size() == 1 && fs::file_size(theFiles[0]) == h;
      })) << mServer->Err();
      const std::pair<std::string, std::string> theB = Created(CreateTrack(theTitle, theSecond.size()));
      ASSERT_FALSE(theB.first.empty()) << mServer->Err();
      theAnswerB = Post(theB.second, kExpect, theSecond);
      theAnswerA = thePost.Finish(theFirst.substr(h));
      EXPECT_TRUE(ServedBytesOf(theB.first) == theSecond) << e2e::Browse(mPort, "tmr/C/BI2");
    } else {
      const std::pair<std::string, std::string> theB = Created(CreateTrack(theTitle, theSecond.size()));
      ASSERT_FALSE(theB.first.empty()) << mServer->Err();
      theAnswerA = Post(theA.second, kExpect, theFirst);
      theAnswerB = Post(theB.second, kExpect, theSecond);
      EXPECT_TRUE(ServedBytesOf(theB.first) == theSecond) << e2e::Browse(mPort, "tmr/C/BI2");
    }
    EXPECT_NE(std::string::npos, theAnswerA.find(" 200 ")) << theAnswerA << mServer->Err();
    EXPECT_NE(std::string::npos, theAnswerB.find(" 200 ")) << theAnswerB << mServer->Err();
    EXPECT_TRUE(ServedBytesOf(theA.first) == theFirst) << e2e::Browse(mPort, "tmr/C/BI2");
    std::vector<std::string> theFiles;
    for (const fs::path& thePath : FilesEndingWith(".mp3"))
      if (thePath.filename().string().rfind(theTitle, 0) == 0) theFiles.push_back(ReadBytes(thePath));
    EXPECT_TRUE(theFiles.size() == 2 && ((theFiles[0] == theFirst && theFiles[1] == theSecond) ||
                                         (theFiles[0] == theSecond && theFiles[1] == theFirst)))
        << theFiles.size() << " files";
  }
  EXPECT_TRUE(FilesEndingWith(".upload").empty());
  EXPECT_EQ(0, Stop());
}

}  // namespace
