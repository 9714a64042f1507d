// A media database with its updater and uploads on: the packed records of a CreateObject request, an MP3
// created and sent through the database's upload calls, and the rows they leave.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "TamarelUpdaterFixture.h"
#include "yrDLNAProtocolInfo.h"
#include "yrPackedData.h"

inline std::string ReadAll(const fs::path& aPath) {
  std::ifstream theFile(aPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(theFile), std::istreambuf_iterator<char>());
}

class UploadFixture : public UpdaterFixture {
protected:
  UploadFixture() { mfSupportUpload = true; }
  void TearDown() override {
    UpdaterFixture::TearDown();
    if (mProfiles != nullptr) yrDLNAProfileList_Delete(mProfiles);
  }
  // The updater as its thread, the given profiles accepted for uploads. Its work of the start (the rescan
  // of every shared folder) ends first, each round of work ending with the plan of the next timed rescan:
  // a test then sees what its own requests did, never a rescan that comes between them.
  void StartUpdater(const char* aProfiles = "MP3,JPEG_LRG") {
    mProfiles = yrDLNAProfileList_New();
    yrDLNAProfileList_Merge(mProfiles, aProfiles);
    mDB->SetUploadProfileList(mProfiles);
    const int theRounds = CountLogged(kRoundEnded);
    ASSERT_EQ(0, mUpdater->Setup());
    ASSERT_EQ(0, mUpdater->Go());
    ASSERT_TRUE(WaitLogged(kRoundEnded, 20000, theRounds + 1));
  }
  static constexpr const char* kRoundEnded = "update planned";
  // The packed records of a CreateObject request.
  static void Item(yrPackedData* anItem, yrPackedData* aRes, const char* aTitle, const char* aClass,
                   const char* aProtocolInfo, uint64_t aSize) {
    anItem->AddEntry();
    anItem->SetString(0, 0, aTitle);
    anItem->SetString(0, 10, aClass);
    if (aProtocolInfo != nullptr) {
      aRes->AddEntry();
      aRes->SetString(0, 1, aProtocolInfo);
      if (aSize != 0) aRes->SetUInt64(0, 6, aSize);
    }
  }
  // CreateObject of an MP3 item in the shared folder: the object ID and the receiving file.
  yrError CreateMP3(const char* aTitle, uint64_t aSize, yrCString* anID, yrCString* aPath) {
    yrPackedData theItem, theRes;
    Item(&theItem, &theRes, aTitle, "object.item.audioItem.musicTrack", "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3", aSize);
    yrCString theIFO, theParent;
    return mDB->GetUploadInfo(&theItem, &theRes, "DLNA.ORG_AnyContainer", anID, &theIFO, &theParent, aPath);
  }
  // Start, the bytes in two chunks, stop.
  yrError Send(const char* anID, const std::string& aBytes, uint64_t anAnnounced, int aStopCode = 0) {
    bool theInvalid = false;
    yrError theError = mDB->StartUpload(0, anID, "audio/mpeg", "MP3", anAnnounced, &theInvalid);
    const size_t theHalf = aBytes.size() / 2;
    if (theError.IsSuccess()) theError = mDB->Upload(anID, aBytes.data(), theHalf);
    if (theError.IsSuccess()) theError = mDB->Upload(anID, aBytes.data() + theHalf, aBytes.size() - theHalf);
    const yrError theStop = mDB->StopUpload(anID, aStopCode);
    return theError.IsError() ? theError : theStop;
  }
  std::string Uploading(const char* aName) {
    return Text((std::string("SELECT Uploading FROM MediaItem WHERE Name = '") + aName + "';").c_str());
  }

  yrDLNAProfileList* mProfiles = nullptr;
  uint64_t RootKey() { return static_cast<uint64_t>(Number("SELECT ContainerKey FROM ContainerItem WHERE ParentKey ISNULL;")); }
  // An upload in flight for a file in the shared folder, announced with aSize bytes.
  void Created(const char* anID, const char* aName, uint64_t aSize) {
    ASSERT_TRUE(mDB->UploadCreated(anID, yrPathName((mMedia / aName).c_str()), "audio/mpeg", "MP3", aSize, false,
                                   false, false, nullptr));
  }
};
