// Object editing and uploads through the database: where a new object goes, the names of the files
// that receive uploads, and the transfer's checks on the upload statuses.
#include "TamarelHelper.h"
#include "TamarelUpdaterFixture.h"
#include "yrPackedData.h"

namespace {

class UploadTest : public UpdaterFixture {
protected:
  UploadTest() { mfSupportUpload = true; }
  uint64_t RootKey() { return static_cast<uint64_t>(Number("SELECT ContainerKey FROM ContainerItem WHERE ParentKey ISNULL;")); }
  // An upload in flight for a file in the shared folder, announced with aSize bytes.
  void Created(const char* anID, const char* aName, uint64_t aSize) {
    ASSERT_TRUE(mDB->UploadCreated(anID, yrPathName((mMedia / aName).c_str()), "audio/mpeg", "MP3", aSize, false,
                                   false, false, nullptr));
  }
};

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

}  // namespace
