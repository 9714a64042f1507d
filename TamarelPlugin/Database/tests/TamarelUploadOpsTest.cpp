// What happens to uploads after their bytes: the announcement of a new file, uploaded PCM keeping its
// uploader's metadata, objects whose file went away, and idle uploads destroyed by the updater.
#include "CDSPackedDIDLTags.h"
#include "TamarelUploadFixture.h"
#include "yrMediaInfo.h"

namespace {

// Raw PCM as a PCM parser reports it: a type and a profile, nothing about the recording.
class FakePCMParser : public yrMediaParser {
public:
  FakePCMParser() : yrMediaParser("FakePCM", nullptr, false) {
    AddExtensions("pcm");
    AddMimeTypes("audio/L16");
  }
  yrMediaInfo* Parse(yrMediaParserStream& aStream) override {
    yrMediaInfo* theInfo = NewInfo(aStream);
    theInfo->SetString("mt", "audio/L16");
    theInfo->SetString("fe", "pcm");
    theInfo->SetString("dl", "DLNA.ORG_PN=LPCM");
    theInfo->SetUInt64("fs", 4096);
    theInfo->SetTitle("Parsed title");
    return theInfo;
  }
};

std::atomic<uint64_t> sUploadNow{1000};
uint64_t UploadNow() { return sUploadNow.load(); }

class UploadOpsTest : public UploadFixture {
protected:
  // Uploads created (nothing sent) on the updater's thread, which is then replaced by one the test runs
  // burst by burst; the upload clock stands at 1000 s.
  std::vector<yrCString> CreateIdleUploads(size_t aCount) {
    sUploadNow = 1000;
    EXPECT_TRUE(mDB->SetUploadClock(&UploadNow));
    ShareAndScan();
    StartUpdater();
    std::vector<yrCString> theIDs;
    for (size_t i = 0; i < aCount; i++) {
      yrCString theID, thePath;
      EXPECT_TRUE(CreateMP3(("Idle " + std::to_string(i)).c_str(), 100, &theID, &thePath).IsSuccess());
      EXPECT_TRUE(fs::exists(thePath.c_str()));
      theIDs.push_back(theID);
    }
    MakeUpdater(TamarelUpdaterSettings());
    return theIDs;
  }
  std::vector<fs::path> UploadFiles() {
    std::vector<fs::path> theFiles;
    for (const fs::directory_entry& theEntry : fs::directory_iterator(mMedia))
      if (theEntry.path().extension() == ".upload") theFiles.push_back(theEntry.path());
    return theFiles;
  }
};

TEST_F(UploadOpsTest, CompletedUploadIsAnnounced) {
  ShareAndScan();
  StartUpdater();
  const std::string theBytes = ReadAll(Fixture("song.mp3"));
  yrCString theID, thePath;
  ASSERT_TRUE(CreateMP3("Half", theBytes.size(), &theID, &thePath).IsSuccess());
  ASSERT_TRUE(Send(theID.c_str(), theBytes.substr(0, 100), theBytes.size()).IsSuccess());
  ASSERT_TRUE(CreateMP3("Whole", theBytes.size(), &theID, &thePath).IsSuccess());
  ASSERT_TRUE(Send(theID.c_str(), theBytes, theBytes.size()).IsSuccess());

  // Only the complete one is new: its final file and type.
  std::vector<FakeEvent> theNew;
  for (const FakeEvent& theEvent : FakeEventsSnapshot())
    if (theEvent.mCode == 1006) theNew.push_back(theEvent);
  ASSERT_EQ(1u, theNew.size());
  EXPECT_EQ((std::vector<std::string>{(mMedia / "Whole.mp3").string(), "audio/mpeg"}), theNew[0].mTexts);
  EXPECT_TRUE(fs::exists(mMedia / "Whole.mp3"));
}

TEST_F(UploadOpsTest, UploadedPCMKeepsTheUploadersMetadata) {
  mParsers->Add(new FakePCMParser());
  ShareAndScan();
  StartUpdater("LPCM");
  yrPackedData theItem, theRes;
  Item(&theItem, &theRes, "Live take", "object.item.audioItem.musicTrack",
       "http-get:*:audio/L16;rate=44100;channels=2:DLNA.ORG_PN=LPCM", 0);
  theItem.SetString(0, kItem_Creator, "The Band");
  theRes.SetUInt32(0, kRes_ResumeUpload, 1);
  yrCString theID, theIFO, theParent, thePath;
  const yrError theCreated =
      mDB->GetUploadInfo(&theItem, &theRes, "DLNA.ORG_AnyContainer", &theID, &theIFO, &theParent, &thePath);
  ASSERT_TRUE(theCreated.IsSuccess()) << theCreated.GetTextPtr();
  EXPECT_EQ(SharedPath() + "Live take.pcm.upload", thePath.str());
  bool theInvalid = false;
  ASSERT_TRUE(mDB->StartUpload(0, theID.c_str(), "", "", 0, &theInvalid).IsSuccess());
  const std::string theBytes(4096, '\x11');
  ASSERT_TRUE(mDB->Upload(theID.c_str(), theBytes.data(), theBytes.size()).IsSuccess());
  ASSERT_TRUE(mDB->StopUpload(theID.c_str(), 0).IsSuccess());

  ASSERT_EQ(1u, Items().count("Live take.pcm"));
  const ItemRow theRow = Items()["Live take.pcm"];
  EXPECT_EQ("Live take", theRow.mTitle);
  EXPECT_EQ("0", Uploading("Live take.pcm"));
  yrMediaInfo theInfo;
  ASSERT_TRUE(theInfo.Deserialize(theRow.mMetaData.c_str())) << theRow.mMetaData;
  EXPECT_STREQ("The Band", theInfo.GetString("cr").c_str());
  EXPECT_STREQ("item.audioItem", theInfo.GetString("cn").c_str());
  EXPECT_STREQ("pcm", theInfo.GetString("fe").c_str());
  EXPECT_EQ(4096u, theInfo.GetUInt64("fs"));
  EXPECT_FALSE(theInfo.Has("ocm.title"));
  EXPECT_FALSE(theInfo.Has("ru"));
}

// The file went away behind the server's back: destroying the object still succeeds, its row goes, and
// an upload in flight leaves the upload statuses. Once the row is gone too, so is the object: 701.
TEST_F(UploadOpsTest, DestroyObjectWhoseFileIsGone) {
  ShareAndScan();
  StartUpdater();
  const std::string theBytes = ReadAll(Fixture("song.mp3"));
  yrCString theTrack, theTrackPath, thePending, thePendingPath;
  ASSERT_TRUE(CreateMP3("Track", theBytes.size(), &theTrack, &theTrackPath).IsSuccess());
  ASSERT_TRUE(Send(theTrack.c_str(), theBytes, theBytes.size()).IsSuccess());
  ASSERT_TRUE(CreateMP3("Pending", theBytes.size(), &thePending, &thePendingPath).IsSuccess());
  ASSERT_TRUE(fs::remove(mMedia / "Track.mp3"));
  ASSERT_TRUE(fs::remove(thePendingPath.c_str()));

  for (const yrCString& theID : {theTrack, thePending}) {
    const yrError theError = mDB->DestroyObject(theID.c_str());
    EXPECT_TRUE(theError.IsSuccess()) << theID.c_str() << " " << theError.GetTextPtr();
  }
  EXPECT_TRUE(ItemNames().empty());
  EXPECT_EQ(-1, mDB->GetUploadStatusTable()->GetState(thePending.c_str()));
  EXPECT_EQ(0u, mDB->GetUploadStatusTable()->GetCount());
  for (const yrCString& theID : {theTrack, thePending}) {
    const yrError theError = mDB->DestroyObject(theID.c_str());
    EXPECT_EQ(701, theError.GetCode()) << theID.c_str() << " " << theError.GetTextPtr();
  }
}

// An upload never started is destroyed once idle for 30 s: the check hands it to the updater as a
// "DestroyItem" of priority 3 that nobody waits for.
TEST_F(UploadOpsTest, IdleUploadIsDestroyedAtPriorityThree) {
  const std::vector<yrCString> theIDs = CreateIdleUploads(1);
  ASSERT_EQ(1u, theIDs.size());
  EXPECT_EQ(30u, mDB->CheckAutoDestroy());
  EXPECT_EQ(0, Number("SELECT COUNT(*) FROM SpecialOperation;"));

  sUploadNow = 1000 + 31;
  EXPECT_EQ(0u, mDB->CheckAutoDestroy());
  EXPECT_EQ("DestroyItem|" + theIDs[0].str() + "|1|3",
            Text("SELECT Name || '|' || ParameterStr1 || '|' || ParameterInt1 || '|' || Priority FROM SpecialOperation;"));
  EXPECT_EQ(kTamarelUploadStatusMode_AutoDestroying, mDB->GetUploadStatusTable()->GetState(theIDs[0].c_str()));

  mUpdater->RunBurst();
  EXPECT_TRUE(ItemNames().empty());
  EXPECT_TRUE(UploadFiles().empty());
  EXPECT_EQ(0u, mDB->GetUploadStatusTable()->GetCount());
  EXPECT_EQ(kTamarelUploadNever, mDB->CheckAutoDestroy());
}

// A check that finds an upload due keeps the burst going with an empty queue, so one burst destroys
// every upload that is due.
// A file copied in meanwhile under the name one of them would have taken is not theirs: it stays.
TEST_F(UploadOpsTest, OneBurstDestroysEveryIdleUpload) {
  ASSERT_EQ(3u, CreateIdleUploads(3).size());
  ASSERT_EQ(3u, UploadFiles().size());
  Write("Idle 1.mp3", "a copy");
  sUploadNow = 1000 + 31;
  mUpdater->RunBurst();
  EXPECT_TRUE(ItemNames().empty());
  EXPECT_TRUE(UploadFiles().empty());
  EXPECT_EQ(0u, mDB->GetUploadStatusTable()->GetCount());
  EXPECT_EQ("a copy", ReadAll(mMedia / "Idle 1.mp3"));
}

// DVD videos whose IFO file has not come when the video is destroyed, before its bytes (both receiving
// files go at once) or after them. Once idle, each IFO upload goes too, with the file it was receiving,
// though its object went with the video.
TEST_F(UploadOpsTest, IdleCompanionOfADestroyedVideoGoes) {
  sUploadNow = 1000;
  ASSERT_TRUE(mDB->SetUploadClock(&UploadNow));
  ShareAndScan();
  StartUpdater("MPEG_PS_PAL");
  const std::string theBytes = ReadAll(Fixture("pal.mpg"));
  const auto CreateDVD = [&](const char* aTitle, yrCString* anID, yrCString* anIFO) {
    yrPackedData theItem, theRes;
    Item(&theItem, &theRes, aTitle, "object.item.videoItem", "http-get:*:video/mpeg:DLNA.ORG_PN=MPEG_PS_PAL",
         theBytes.size());
    theRes.SetString(0, kRes_IFOFileURI, "");
    yrCString theParent, thePath;
    ASSERT_TRUE(mDB->GetUploadInfo(&theItem, &theRes, "DLNA.ORG_AnyContainer", anID, anIFO, &theParent, &thePath)
                    .IsSuccess());
    ASSERT_FALSE(anIFO->IsEmpty());
  };
  yrCString theUnsent, theUnsentIFO, theSent, theSentIFO;
  CreateDVD("Unsent", &theUnsent, &theUnsentIFO);
  ASSERT_TRUE(fs::exists(mMedia / "Unsent.ifo.upload"));
  ASSERT_TRUE(mDB->DestroyObject(theUnsent.c_str()).IsSuccess());
  EXPECT_FALSE(fs::exists(mMedia / "Unsent.mpg.upload"));
  EXPECT_FALSE(fs::exists(mMedia / "Unsent.ifo.upload"));

  CreateDVD("Holiday", &theSent, &theSentIFO);
  ASSERT_TRUE(Send(theSent.c_str(), theBytes, theBytes.size()).IsSuccess());
  ASSERT_TRUE(fs::exists(mMedia / "Holiday.ifo.upload"));
  // The finished video's status is dropped by the next check; then the video is destroyed.
  mDB->CheckAutoDestroy();
  ASSERT_TRUE(mDB->DestroyObject(theSent.c_str()).IsSuccess());
  MakeUpdater(TamarelUpdaterSettings());
  for (const yrCString& theIFO : {theUnsentIFO, theSentIFO})
    EXPECT_EQ(kTamarelUploadStatusMode_Initialized, mDB->GetUploadStatusTable()->GetState(theIFO.c_str()));

  sUploadNow = 1000 + 31;
  mUpdater->RunBurst();
  EXPECT_EQ(0u, mDB->GetUploadStatusTable()->GetCount());
  EXPECT_TRUE(UploadFiles().empty());
  EXPECT_TRUE(ItemNames().empty());
}

}  // namespace
