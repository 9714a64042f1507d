// Object editing and uploads through the database: where a new object goes, the names of the files
// that receive uploads, and the transfer's checks on the upload statuses.
#include "TamarelHelper.h"
#include "TamarelUploadFixture.h"

namespace {

class UploadTest : public UploadFixture {};

TEST_F(UploadTest, ParentOfANewObject) {
  uint64_t theKey = 0;
  yrCString theParent;
  EXPECT_EQ(720, mDB->GetParentIDToUploadItem(2, "DLNA.ORG_AnyContainer", &theKey, &theParent).GetCode());
  Put("song.mp3", "sub/a.mp3");
  ShareAndScan();
  const uint64_t theRoot = RootKey();
  ASSERT_NE(0u, theRoot);
  ASSERT_TRUE(mDB->GetParentIDToUploadItem(2, "DLNA.ORG_AnyContainer", &theKey, &theParent).IsSuccess());
  EXPECT_EQ(theRoot, theKey);
  EXPECT_EQ(TamarelHelper::GetParentObjectIDForUpload(theRoot, 2), theParent);

  const uint64_t theSub = static_cast<uint64_t>(Number("SELECT ContainerKey FROM ContainerItem WHERE Name = 'sub';"));
  const yrCString theSubID = TamarelHelper::GetContainerObjectIDForUpload(2, theSub);
  ASSERT_TRUE(mDB->GetParentIDToUploadItem(2, theSubID.c_str(), &theKey, &theParent).IsSuccess());
  EXPECT_EQ(theSub, theKey);

  const yrCString theItemID = TamarelHelper::GetObjectIDForUpload(2, Number("SELECT MediaKey FROM MediaItem;"), false);
  const struct {
    const char* mID;
    int mCode;
  } kRefused[] = {{"0", 713}, {"nonsense", 720}, {"tmr/C/MY5/99999x", 720}, {theItemID.c_str(), 720}};
  for (const auto& r : kRefused)
    EXPECT_EQ(r.mCode, mDB->GetParentIDToUploadItem(2, r.mID, &theKey, &theParent).GetCode()) << r.mID;

  uint64_t theRootOfParent = 0;
  yrCString theCPath;
  bool theLock = true, theShared = false;
  ASSERT_TRUE(mDB->FetchInfoFromParent(theSub, &theRootOfParent, &theCPath, &theLock, &theShared));
  EXPECT_NE(0u, theRootOfParent);
  EXPECT_EQ(Number("SELECT RootKey FROM ContainerItem WHERE Name = 'sub';"), static_cast<int64_t>(theRootOfParent));
  EXPECT_EQ(Text("SELECT CPath FROM ContainerItem WHERE Name = 'sub';"), theCPath.str());
  EXPECT_FALSE(theLock);
  EXPECT_TRUE(theShared);
  EXPECT_FALSE(mDB->FetchInfoFromParent(999999, &theRootOfParent, &theCPath, &theLock, &theShared));
}

TEST_F(UploadTest, ClientNamesStayInsideTheFolder) {
  ShareAndScan();
  const uint64_t theRoot = RootKey();
  const std::string theFolder = SharedPath();
  const struct {
    const char* mName;
    const char* mMime;
    const char* mExpected;  // "" refused
  } kCases[] = {
      {"Song", "audio/mpeg", "Song.mp3.upload"},
      {"Song.mp3", "audio/mpeg", "Song.mp3.mp3.upload"},
      {"clip", "video/mp4", "clip.mp4.upload"},
      {"clip", "audio/3gpp", "clip.3gp.upload"},
      {"take", "audio/mpeg; layer=3", "take.mp3.upload"},
      {"clip", "video/mp4;codecs=avc1", "clip.mp4.upload"},
      {"../../etc/passwd", "audio/mpeg", ".._.._etc_passwd.mp3.upload"},
      {"a\nb\tc", "image/jpeg", "a_b_c.jpg.upload"},
      {"..", "audio/mpeg", ""},
      {".", "audio/mpeg", ""},
      {"  ", "audio/mpeg", ""},
      {"", "audio/mpeg", ""},
      {"Song", "application/x-unknown", ""},
      {"Song", "", ""},
  };
  for (const auto& c : kCases) {
    const yrPathName thePath = mDB->GetFilePathUpload(theRoot, c.mName, mParsers.get(), c.mMime);
    if (c.mExpected[0] == '\0') {
      EXPECT_TRUE(thePath.IsEmpty()) << c.mName << " " << c.mMime;
    } else {
      EXPECT_EQ(theFolder + c.mExpected, thePath.GetFullPath().str()) << c.mName;
    }
  }
  EXPECT_TRUE(mDB->GetFilePathUpload(theRoot, std::string(300, 'x').c_str(), mParsers.get(), "audio/mpeg").IsEmpty());
  EXPECT_TRUE(mDB->GetFilePathUpload(999999, "Song", mParsers.get(), "audio/mpeg").IsEmpty());
  EXPECT_EQ(theFolder + "New/", mDB->GetContainerPathUpload(theRoot, "New").GetFullPath().str());
  EXPECT_EQ(theFolder + "a_b/", mDB->GetContainerPathUpload(theRoot, "a/b").GetFullPath().str());
  EXPECT_TRUE(mDB->GetContainerPathUpload(theRoot, "..").IsEmpty());
}

TEST_F(UploadTest, TransferChecksPositionAndAnnouncedSize) {
  ShareAndScan();
  Created("tmr/I/MY5/1", "a.mp3.upload", 10);
  bool theInvalid = false;
  yruint64 theSize = 99;
  EXPECT_FALSE(mDB->FetchUploadedSize("tmr/I/MY5/404", &theSize));
  EXPECT_EQ(501, mDB->Upload("tmr/I/MY5/404", "x", 1).GetCode());
  EXPECT_EQ(501, mDB->StartUpload(0, "tmr/I/MY5/404", "", "", 0, &theInvalid).GetCode());

  // Past what the file holds, or past the announced size: refused as a bad position.
  EXPECT_EQ(501, mDB->StartUpload(4, "tmr/I/MY5/1", "audio/mpeg", "MP3", 10, &theInvalid).GetCode());
  EXPECT_TRUE(theInvalid);
  EXPECT_EQ(501, mDB->StartUpload(11, "tmr/I/MY5/1", "audio/mpeg", "MP3", 10, &theInvalid).GetCode());
  EXPECT_TRUE(theInvalid);

  ASSERT_TRUE(mDB->StartUpload(0, "tmr/I/MY5/1", "audio/mpeg", "MP3", 10, &theInvalid).IsSuccess());
  EXPECT_FALSE(theInvalid);
  EXPECT_TRUE(mDB->Upload("tmr/I/MY5/1", "123456", 6).IsSuccess());
  // A chunk that would run past the 10 announced bytes is refused whole.
  EXPECT_EQ(501, mDB->Upload("tmr/I/MY5/1", "78901", 5).GetCode());
  EXPECT_TRUE(mDB->Upload("tmr/I/MY5/1", "7890", 4).IsSuccess());
  EXPECT_EQ(501, mDB->Upload("tmr/I/MY5/1", "x", 1).GetCode());
  ASSERT_TRUE(mDB->FetchUploadedSize("tmr/I/MY5/1", &theSize));
  EXPECT_EQ(10u, theSize);
  // An upload receiving bytes is not destroyed under its writer.
  EXPECT_EQ(720, mDB->DestroyObject("tmr/I/MY5/1").GetCode());
}

TEST_F(UploadTest, MetadataRefusedBeforeAnyWork) {
  ShareAndScan();
  yrCString theID, theIFO, theParent, thePath;
  // No title, no class: nothing is queued.
  yrPackedData theEmpty;
  EXPECT_EQ(712, mDB->GetUploadInfo(&theEmpty, nullptr, "DLNA.ORG_AnyContainer", &theID, &theIFO, &theParent, &thePath)
                     .GetCode());
  EXPECT_EQ(712, mDB->CreateContainer(&theEmpty, nullptr, "DLNA.ORG_AnyContainer", &theID, &theParent).GetCode());
  // Tag lists of different lengths.
  EXPECT_NE(0, mDB->UpdateObject("tmr/I/MY5/1", "<dc:title>a</dc:title>,<dc:creator>b</dc:creator>",
                                 "<dc:title>c</dc:title>")
                   .GetCode());
  EXPECT_EQ(0, Number("SELECT COUNT(*) FROM SpecialOperation;"));
}

TEST_F(UploadTest, UploadedItemBecomesAMediaItem) {
  Put("song.mp3", "old.mp3");
  ShareAndScan();
  StartUpdater();
  const std::string theBytes = ReadAll(Fixture("song.mp3"));
  yrCString theID, thePath;
  ASSERT_TRUE(CreateMP3("New song", theBytes.size(), &theID, &thePath).IsSuccess());
  EXPECT_EQ(SharedPath() + "New song.mp3.upload", thePath.str());
  EXPECT_TRUE(fs::exists(thePath.c_str()));
  EXPECT_EQ("1", Uploading("New song.mp3"));  // not complete yet

  ASSERT_TRUE(Send(theID.c_str(), theBytes, theBytes.size()).IsSuccess());
  EXPECT_FALSE(fs::exists(thePath.c_str()));
  EXPECT_EQ(theBytes, ReadAll(mMedia / "New song.mp3"));
  EXPECT_EQ("0", Uploading("New song.mp3"));
  EXPECT_NE(std::string::npos, Items()["New song.mp3"].mMetaData.find("audio/mpeg"));

  // Destroyed: file and row gone, the other item untouched.
  ASSERT_TRUE(mDB->DestroyObject(theID.c_str()).IsSuccess());
  EXPECT_FALSE(fs::exists(mMedia / "New song.mp3"));
  EXPECT_EQ((std::vector<std::string>{"old.mp3"}), ItemNames());
  // Gone already: nothing to destroy.
  EXPECT_NE(0, mDB->DestroyObject(theID.c_str()).GetCode());
}

// A destroyed track counts as a deleted child of All Music, which takes a new update ID; an upload whose
// bytes never came was never listed and counts for nothing.
TEST_F(UploadTest, DestroyedTrackCountsAsADeletedChild) {
  Put("song.mp3", "old.mp3");
  ShareAndScan();
  StartUpdater();
  const char* const kUpdateID = "SELECT ContainerUpdateID FROM ContainerItem WHERE ContainerKey = 4;";
  const char* const kDeleted = "SELECT TotalDeletedChildCount FROM ContainerItem WHERE ContainerKey = 4;";
  const int64_t theUpdateID = Number(kUpdateID);
  EXPECT_EQ(0, Number(kDeleted));
  yrCString theUploadID, thePath;
  ASSERT_TRUE(CreateMP3("Never sent", 100, &theUploadID, &thePath).IsSuccess());
  ASSERT_TRUE(mDB->DestroyObject(theUploadID.c_str()).IsSuccess());
  const yrCString theOldID =
      TamarelHelper::GetObjectIDForUpload(2, Number("SELECT MediaKey FROM MediaItem WHERE Name = 'old.mp3';"), false);
  ASSERT_TRUE(mDB->DestroyObject(theOldID.c_str()).IsSuccess());
  EXPECT_TRUE(ItemNames().empty());
  // The counts are written as the updater's burst ends: stopping it waits for that.
  mUpdater->Terminate();
  EXPECT_EQ(1, Number(kDeleted));
  EXPECT_LT(theUpdateID, Number(kUpdateID));
}

TEST_F(UploadTest, UploadNeverOverwritesAFile) {
  Put("notag.mp3", "Song.mp3");
  const std::string theOld = ReadAll(mMedia / "Song.mp3");
  ShareAndScan();
  StartUpdater();
  const std::string theBytes = ReadAll(Fixture("song.mp3"));
  yrCString theID, thePath;
  ASSERT_TRUE(CreateMP3("Song", theBytes.size(), &theID, &thePath).IsSuccess());
  ASSERT_TRUE(Send(theID.c_str(), theBytes, theBytes.size()).IsSuccess());
  EXPECT_EQ(theOld, ReadAll(mMedia / "Song.mp3"));
  EXPECT_EQ(theBytes, ReadAll(mMedia / "Song(0).mp3"));
  EXPECT_EQ((std::vector<std::string>{"Song(0).mp3", "Song.mp3"}), ItemNames());
  EXPECT_EQ("0", Uploading("Song(0).mp3"));
}

// An upload writes, and its destruction removes, only its own receiving file: one named as a file that is
// there (a user's "<name>.upload" among them) takes a name of its own, and a file copied in later under the
// name it would have taken stays when it is destroyed.
TEST_F(UploadTest, AnUploadRemovesOnlyWhatItWrote) {
  ShareAndScan();
  StartUpdater();
  Write("Foreign.mp3.upload", "a user's file");
  const struct {
    const char* mTitle;
    const char* mReceiving;    // its file, in the shared folder
    const char* mCopiedLater;  // a file copied in while it waits, or null
  } kCases[] = {{"Foreign", "Foreign(0).mp3.upload", nullptr}, {"Late", "Late.mp3.upload", "Late.mp3"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mTitle);
    yrCString theID, thePath;
    ASSERT_TRUE(CreateMP3(c.mTitle, 100, &theID, &thePath).IsSuccess());
    EXPECT_EQ(SharedPath() + c.mReceiving, thePath.str());
    if (c.mCopiedLater != nullptr) Write(c.mCopiedLater, "a copy");
    ASSERT_TRUE(mDB->DestroyObject(theID.c_str()).IsSuccess());
    EXPECT_FALSE(fs::exists(thePath.c_str()));
    if (c.mCopiedLater != nullptr) {
      EXPECT_EQ("a copy", ReadAll(mMedia / c.mCopiedLater));
    }
  }
  EXPECT_EQ("a user's file", ReadAll(mMedia / "Foreign.mp3.upload"));
  EXPECT_TRUE(ItemNames().empty());
}

// An upload ends under a name nothing else holds: not a file copied in under its own meanwhile, nor the
// name another upload of the same title is receiving under.
TEST_F(UploadTest, AnUploadEndsUnderANameNoOtherHolds) {
  ShareAndScan();
  StartUpdater();
  const std::string theFirst = ReadAll(Fixture("song.mp3"));
  const std::string theSecond = ReadAll(Fixture("notag.mp3"));
  yrCString theA, theAPath, theB, theBPath;
  ASSERT_TRUE(CreateMP3("Take", theFirst.size(), &theA, &theAPath).IsSuccess());
  Write("Take.mp3", "a copy");
  ASSERT_TRUE(CreateMP3("Take", theSecond.size(), &theB, &theBPath).IsSuccess());
  EXPECT_EQ(SharedPath() + "Take(0).mp3.upload", theBPath.str());
  ASSERT_TRUE(Send(theA.c_str(), theFirst, theFirst.size()).IsSuccess());
  ASSERT_TRUE(Send(theB.c_str(), theSecond, theSecond.size()).IsSuccess());
  EXPECT_EQ("a copy", ReadAll(mMedia / "Take.mp3"));
  EXPECT_TRUE(theSecond == ReadAll(mMedia / "Take(0).mp3"));
  EXPECT_TRUE(theFirst == ReadAll(mMedia / "Take(1).mp3"));
  EXPECT_EQ((std::vector<std::string>{"Take(0).mp3", "Take(1).mp3"}), ItemNames());
}

TEST_F(UploadTest, IncompleteUploadStaysAnUpload) {
  ShareAndScan();
  StartUpdater();
  const std::string theBytes = ReadAll(Fixture("song.mp3"));
  const struct {
    const char* mTitle;
    size_t mSent;
    int mStopCode;
  } kCases[] = {{"short", theBytes.size() / 2, 0}, {"broken", theBytes.size(), 400}};
  for (const auto& c : kCases) {
    yrCString theID, thePath;
    ASSERT_TRUE(CreateMP3(c.mTitle, theBytes.size(), &theID, &thePath).IsSuccess()) << c.mTitle;
    const std::string theName = std::string(c.mTitle) + ".mp3";
    EXPECT_TRUE(Send(theID.c_str(), theBytes.substr(0, c.mSent), theBytes.size(), c.mStopCode).IsSuccess());
    // Never shown as complete: the row still uploads and the bytes keep their upload name.
    EXPECT_EQ("1", Uploading(theName.c_str())) << c.mTitle;
    EXPECT_TRUE(fs::exists(thePath.c_str())) << c.mTitle;
    EXPECT_FALSE(fs::exists(mMedia / theName)) << c.mTitle;
    EXPECT_NE(std::string::npos, Items()[theName].mMetaData.find(std::to_string(c.mSent))) << c.mTitle;
    // A new CreateObject of the same title (another phone) takes a name of its own: the idle upload
    // stays as it was, and each destruction removes only its own file.
    yrCString theNewID, theNewPath;
    ASSERT_TRUE(CreateMP3(c.mTitle, theBytes.size(), &theNewID, &theNewPath).IsSuccess()) << c.mTitle;
    EXPECT_NE(theID, theNewID);
    EXPECT_EQ(SharedPath() + c.mTitle + "(0).mp3.upload", theNewPath.str());
    EXPECT_EQ(kTamarelUploadStatusMode_Paused, mDB->GetUploadStatusTable()->GetState(theID.c_str()));
    ASSERT_TRUE(mDB->DestroyObject(theNewID.c_str()).IsSuccess());
    EXPECT_FALSE(fs::exists(theNewPath.c_str()));
    EXPECT_TRUE(theBytes.substr(0, c.mSent) == ReadAll(thePath.c_str()));
    ASSERT_TRUE(mDB->DestroyObject(theID.c_str()).IsSuccess());
    EXPECT_FALSE(fs::exists(thePath.c_str()));
  }
  EXPECT_TRUE(ItemNames().empty());
}

TEST_F(UploadTest, ContainersAndTheirEdits) {
  Put("song.mp3", "a.mp3");
  ShareAndScan();
  StartUpdater();
  yrPackedData theItem, theRes;
  Item(&theItem, &theRes, "Album", "object.container.storageFolder", nullptr, 0);
  yrCString theID, theParent;
  ASSERT_TRUE(mDB->CreateContainer(&theItem, &theRes, "DLNA.ORG_AnyContainer", &theID, &theParent).IsSuccess());
  EXPECT_TRUE(fs::is_directory(mMedia / "Album"));
  EXPECT_EQ(1u, Containers().count("Album"));
  // The same name again is not taken over; nor is a name that climbs out.
  yrCString theOther;
  EXPECT_EQ(501, mDB->CreateContainer(&theItem, &theRes, "DLNA.ORG_AnyContainer", &theOther, &theParent).GetCode());
  yrPackedData theUp, theUpRes;
  Item(&theUp, &theUpRes, "..", "object.container.storageFolder", nullptr, 0);
  EXPECT_EQ(501, mDB->CreateContainer(&theUp, &theUpRes, "DLNA.ORG_AnyContainer", &theOther, &theParent).GetCode());

  // An item in the new folder keeps the folder from being destroyed.
  const std::string theBytes = ReadAll(Fixture("song.mp3"));
  yrPackedData theSong, theSongRes;
  Item(&theSong, &theSongRes, "inside", "object.item.audioItem", "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3", 0);
  yrCString theSongID, theIFO, theSongParent, theSongPath;
  ASSERT_TRUE(mDB->GetUploadInfo(&theSong, &theSongRes, theID.c_str(), &theSongID, &theIFO, &theSongParent,
                                 &theSongPath)
                  .IsSuccess());
  EXPECT_EQ((mMedia / "Album" / "inside.mp3.upload").string(), theSongPath.str());
  ASSERT_TRUE(Send(theSongID.c_str(), theBytes, 0).IsSuccess());  // size unknown: complete at the stop
  EXPECT_EQ(theBytes, ReadAll(mMedia / "Album" / "inside.mp3"));
  EXPECT_EQ(501, mDB->DestroyObject(theID.c_str()).GetCode());
  EXPECT_TRUE(fs::is_directory(mMedia / "Album"));

  // A container cannot be updated; nothing is written.
  EXPECT_EQ(501, mDB->UpdateObject(theID.c_str(), "<dc:title>Album</dc:title>", "<dc:title>B</dc:title>").GetCode());
  ASSERT_TRUE(mDB->DestroyObject(theSongID.c_str()).IsSuccess());
  ASSERT_TRUE(mDB->DestroyObject(theID.c_str()).IsSuccess());
  EXPECT_FALSE(fs::exists(mMedia / "Album"));
  EXPECT_EQ(0u, Containers().count("Album"));
  // The fixed views are not the client's to destroy.
  EXPECT_EQ(711, mDB->DestroyObject("tmr/C/BI5").GetCode());
  EXPECT_EQ(501, mDB->DestroyObject("nonsense").GetCode());
}

}  // namespace
