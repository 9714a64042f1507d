// Protocol info as the content directory server publishes and completes it: the source and upload lists
// that the test content plug-in registers at install, shaped by the DLNA media mapper and by the client
// families the configuration names (the environment's "GoldenDMS" and "CVP2RDQE"), and the protocol info
// of single resources. The server is set up for real (plug-in loaded and installed), without a network.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "CDSCallbacks.h"
#include "CDSPluginRecords.h"
#include "ContentDirectoryServer.h"
#include "DLNAMediaMapper.h"
#include "MediaServerConfig.h"
#include "ServerTestFiles.h"
#include "fixtures/CDSProtocolInfoCases.h"
#include "fixtures/CDSTestParts.h"
#include "fixtures/FakeServiceBus.h"
#include "yrDLNAProtocolInfo.h"
#include "yrPropertyList.h"

namespace {

namespace fs = std::filesystem;
using namespace protocolinfo;

struct TestParts : ContentDirectoryParts {
  DMSHookSet* NewHookSet() override { return mHooks = new RecordingHookSet(); }
  DMSUPnPDevice* NewUPnPDevice(ContentDirectoryServer*, DMSHookSet*) override {
    return mDevice = new RecordingUPnPDevice();
  }
  DMSUploadManager* NewUploadManager(ContentDirectoryServer*) override { return new RefusingUploadManager(); }

  RecordingHookSet* mHooks = nullptr;
  RecordingUPnPDevice* mDevice = nullptr;
};

class CDSProtocolInfoTest : public ::testing::Test {
protected:
  void SetUp() override {
    ContentDirectoryParts_Set(&mParts);
    // Library A alone: B would register its own default list.
    mPlugins = mFiles.ReadOnly() / "plugins";
    fs::create_directories(mPlugins);
    fs::create_symlink(fs::path(CDS_TEST_PLUGIN_DIR) / "CDS_TestA.so", mPlugins / "CDS_TestA.so");
    mFiles.WriteReadOnly("MediaMapper.txt", kMapperText);
    mMapper.reset(new DLNAMediaMapper(nullptr, mFiles.ReadOnly().c_str(), "", "MediaMapper", "MediaMapper.txt"));
    ASSERT_FALSE(mMapper->Load().IsError());
    yrPropertyList_SetString(mEnvironment, "TestPlugin.A.Browsers", "tst:1");
    yrPropertyList_SetString(mEnvironment, "TestPlugin.A.SourceProtocolInfo", kSourceList);
    yrPropertyList_SetString(mEnvironment, "TestPlugin.A.UploadProtocolInfo", kUploadList);
  }
  void TearDown() override {
    mCDS.reset();
    ContentDirectoryParts_Set(nullptr);
    yrPropertyList_Delete(mEnvironment);
  }

  // A server set up with or without the mapper and with the switches as the media server puts them into
  // the environment.
  void Start(bool afMapper, bool afGoldenDMS, bool afCVP2RDQE, bool afUpload = true) {
    mCDS.reset();
    yrPropertyList_SetPointer(mEnvironment, "DLNAMediaMapper", afMapper ? mMapper.get() : nullptr);
    yrPropertyList_SetUInt32(mEnvironment, "GoldenDMS", afGoldenDMS ? 1 : 0);
    yrPropertyList_SetUInt32(mEnvironment, "CVP2RDQE", afCVP2RDQE ? 1 : 0);
    mFiles.WriteReadOnly(kMediaServerConfig_ServerIniName, "[Plugins]\nPath=" + mPlugins.string() +
                                                               "\n[Special]\nUpload=" + (afUpload ? "1" : "0") + "\n");
    ASSERT_TRUE(mConfig.Load());
    mCDS.reset(new ContentDirectoryServer(nullptr, &mSBus, &mConfig, mEnvironment));
    ASSERT_EQ(0, mCDS->Setup());
  }

  ServerTestFiles mFiles;
  fs::path mPlugins;
  MediaServerConfig mConfig;
  FakeServiceBus mSBus;
  TestParts mParts;
  std::unique_ptr<DLNAMediaMapper> mMapper;
  yrPropertyList* mEnvironment = yrPropertyList_New();
  std::unique_ptr<ContentDirectoryServer> mCDS;
};

// Only GoldenDMS with a mapper drops what the mapper switches off; a mapper's own announcement of a
// profile wins over every adjustment; CVP2RDQE gives streamed media (not pictures) time seek, play speeds
// and the streaming flags, and switches the hook features 30 and 37 on; DASH is never made DLNA 1.5.
TEST_F(CDSProtocolInfoTest, PublishedListsFollowTheMapperAndTheClientFamily) {
  struct Case {
    bool mfMapper;
    bool mfGoldenDMS;
    bool mfCVP2RDQE;
    std::string mSource;
    const char* mUpload;           // the whole upload protocol info
    const char* mRequestedUpload;  // the answer to "JPEG_LRG,MPEG_PS_NTSC,AVC_TS_HD"
  };
  const Case theCases[] = {
      {false, false, false, Join({kMP3, kNTSC, kAVC, kJPEG, kDASH}), kUploadList, "MPEG_PS_NTSC,JPEG_LRG"},
      {false, true, false, Join({kMP3, kNTSC, kAVC, kJPEG, kDASH}), kUploadList, "MPEG_PS_NTSC,JPEG_LRG"},
      {false, false, true, Join({kMP3CVP2, kNTSCCVP2, kAVCCVP2, kJPEG, kDASH}), kUploadList, "MPEG_PS_NTSC,JPEG_LRG"},
      {true, false, false, Join({kMP3, kNTSC, kAVCMapped, kJPEG, kDASH}), kUploadList, "MPEG_PS_NTSC,JPEG_LRG"},
      {true, true, false, Join({kMP3, kAVCMapped, kJPEG, kDASH}), "MP3,JPEG_LRG", "JPEG_LRG"},
      {true, true, true, Join({kMP3CVP2, kAVCMapped, kJPEG, kDASH}), "MP3,JPEG_LRG", "JPEG_LRG"},
  };
  for (const Case& theCase : theCases) {
    SCOPED_TRACE(std::string("mapper ") + (theCase.mfMapper ? "1" : "0") + " GoldenDMS " +
                 (theCase.mfGoldenDMS ? "1" : "0") + " CVP2RDQE " + (theCase.mfCVP2RDQE ? "1" : "0"));
    Start(theCase.mfMapper, theCase.mfGoldenDMS, theCase.mfCVP2RDQE);
    EXPECT_EQ(theCase.mSource, mCDS->GetSourceProtocolInfo().str());
    EXPECT_EQ(theCase.mSource, mParts.mDevice->GetState(DMSStateVariable::CM_SourceProtocolInfo).str());
    EXPECT_EQ(theCase.mfGoldenDMS && theCase.mfMapper, !mCDS->SourceProtocolInfoListHasPN("MPEG_PS_NTSC"));
    EXPECT_EQ(theCase.mUpload, mCDS->GetSupportedUploadProfiles("").str());
    EXPECT_EQ(theCase.mUpload, mCDS->GetSupportedUploadProfiles(nullptr).str());
    EXPECT_EQ(theCase.mRequestedUpload, mCDS->GetSupportedUploadProfiles("JPEG_LRG,MPEG_PS_NTSC,AVC_TS_HD").str());
    EXPECT_EQ("", mCDS->GetSupportedUploadProfiles("AVC_TS_HD").str());
    EXPECT_EQ(theCase.mfCVP2RDQE, mParts.mHooks->HasFeature(kCDSHookFeature_CVP2RDQE_1));
    EXPECT_EQ(theCase.mfCVP2RDQE, mParts.mHooks->HasFeature(kCDSHookFeature_CVP2RDQE_2));
    mCDS->Terminate();
  }
  // Without uploads nothing is announced as the whole list.
  Start(false, false, false, false);
  EXPECT_EQ("", mCDS->GetSupportedUploadProfiles("").str());
}

// A resource's protocol info: with a mapper a pinned file (".playsingle" or not) takes the pinned text
// whole, and time seek is left alone; without one, a seeker or registered play speeds give time seek.
// A live stream is sender-paced with limited operations and no play speeds, unless transcoded.
TEST_F(CDSProtocolInfoTest, ResourceProtocolInfo) {
#define F_STALL "DLNA.ORG_FLAGS=00200000000000000000000000000000"
  struct Case {
    bool mfMapper;
    const char* mFileName;
    const char* mProtocol;
    const char* mMimeType;
    const char* mDLNAInfo;
    bool mfTranscoded;
    bool mfByteSeek;
    bool mfLive;
    const char* mExpected;
  };
  constexpr const char* kAVCInfo = "DLNA.ORG_PN=AVC_MP4_MP_SD_AAC_MULT5";
  constexpr const char* kBuilt = "http-get:*:video/mp4:DLNA.ORG_PN=AVC_MP4_MP_SD_AAC_MULT5;DLNA.ORG_OP=01;DLNA.ORG_CI=0;" F_STALL;
  const Case theCases[] = {
      {true, "pinned.mp4", "", "video/mp4", kAVCInfo, false, true, false,
       "http-get:*:video/mp4:DLNA.ORG_PN=AVC_MP4_MP_HD_720p_AAC;DLNA.ORG_OP=01;DLNA.ORG_CI=0"},
      {true, "pinned.mp4.playsingle", "", "video/mp4", kAVCInfo, false, true, false,
       "http-get:*:video/mp4:DLNA.ORG_PN=AVC_MP4_MP_HD_720p_AAC;DLNA.ORG_OP=01;DLNA.ORG_CI=0"},
      {true, "pinned.mp4", "", "video/mp4", kAVCInfo, false, true, true,
       "http-get:*:video/mp4:DLNA.ORG_PN=AVC_MP4_MP_HD_720p_AAC;DLNA.ORG_OP=01;DLNA.ORG_CI=0;"
       "DLNA.ORG_FLAGS=EC000000000000000000000000000000"},
      // Transcoded, not pinned, or pinned with no protocolInfo: built, and no time seek although video
      // has a seeker.
      {true, "pinned.mp4", "", "video/mp4", kAVCInfo, true, true, false,
       "http-get:*:video/mp4:DLNA.ORG_PN=AVC_MP4_MP_SD_AAC_MULT5;DLNA.ORG_OP=01;DLNA.ORG_CI=1;" F_STALL},
      {true, "other.mp4", "", "video/mp4", kAVCInfo, false, true, false, kBuilt},
      {true, "broken.mp4", "", "video/mp4", kAVCInfo, false, true, false, kBuilt},
      // Without a mapper the file name does not count.
      {false, "pinned.mp4", "", "video/vnd.dlna.mpeg-tts", "DLNA.ORG_PN=AVC_TS_HD;DLNA.ORG_OP=01", false, true, false,
       "http-get:*:video/vnd.dlna.mpeg-tts:DLNA.ORG_PN=AVC_TS_HD;DLNA.ORG_OP=11;DLNA.ORG_PS=1/2,2,4;DLNA.ORG_CI=0;" F_STALL},
      {false, "", "rtsp-rtp-udp", "video/mpeg", "DLNA.ORG_PN=MPEG_PS_NTSC", false, true, false,
       "rtsp-rtp-udp:*:video/mpeg:DLNA.ORG_PN=MPEG_PS_NTSC;DLNA.ORG_OP=11;DLNA.ORG_CI=0;" F_STALL},
      {false, "", "", "application/x-tst", "DLNA.ORG_PN=TST_PS", false, true, false,
       "http-get:*:application/x-tst:DLNA.ORG_PN=TST_PS;DLNA.ORG_OP=11;DLNA.ORG_PS=2,4;DLNA.ORG_CI=0;" F_STALL},
      {false, "", "", "image/jpeg", "DLNA.ORG_PN=JPEG_LRG", false, false, false,
       "http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_LRG;DLNA.ORG_OP=00;DLNA.ORG_CI=0;" F_STALL},
      {false, "", "", "audio/wav", "", false, true, false,
       "http-get:*:audio/wav:DLNA.ORG_OP=11;DLNA.ORG_CI=0;" F_STALL},
      {false, "", "", "video/vnd.dlna.mpeg-tts", "DLNA.ORG_PN=AVC_TS_HD", false, true, true,
       "http-get:*:video/vnd.dlna.mpeg-tts:DLNA.ORG_PN=AVC_TS_HD;DLNA.ORG_OP=11;DLNA.ORG_CI=0;"
       "DLNA.ORG_FLAGS=EC200000000000000000000000000000"},
      {false, "", "", "video/vnd.dlna.mpeg-tts", "DLNA.ORG_PN=AVC_TS_HD", false, false, true,
       "http-get:*:video/vnd.dlna.mpeg-tts:DLNA.ORG_PN=AVC_TS_HD;DLNA.ORG_OP=10;DLNA.ORG_CI=0;"
       "DLNA.ORG_FLAGS=CC200000000000000000000000000000"},
      {false, "", "", "video/vnd.dlna.mpeg-tts", "DLNA.ORG_PN=AVC_TS_HD", true, true, true,
       "http-get:*:video/vnd.dlna.mpeg-tts:DLNA.ORG_PN=AVC_TS_HD;DLNA.ORG_OP=11;DLNA.ORG_PS=1/2,2,4;DLNA.ORG_CI=1;" F_STALL},
  };
#undef F_STALL
  for (bool fMapper : {false, true}) {
    Start(fMapper, false, false);
    CDS_RegisterPluginPlaySpeedCapabilities(mCDS.get(), "tst", "AVC_TS_HD", "1/2,2,4");
    CDS_RegisterPluginPlaySpeedCapabilities(mCDS.get(), "tst", "TST_PS", "2,4");
    for (const Case& theCase : theCases) {
      if (theCase.mfMapper != fMapper) continue;
      SCOPED_TRACE(std::string(theCase.mFileName) + " " + theCase.mMimeType + " " + theCase.mDLNAInfo +
                   (theCase.mfTranscoded ? " transcoded" : "") + (theCase.mfLive ? " live" : ""));
      yrProtocolInfoBuilder theBuilder;
      theBuilder.mFileName = theCase.mFileName;
      theBuilder.mProtocol = theCase.mProtocol;
      theBuilder.mMimeType = theCase.mMimeType;
      theBuilder.mDLNAInfo = theCase.mDLNAInfo;
      theBuilder.mfTranscoded = theCase.mfTranscoded;
      theBuilder.mfSupportByteSeek = theCase.mfByteSeek;
      theBuilder.mLive = theCase.mfLive;
      yrDLNAProtocolInfo* theInfo = CDS_GetDLNAProtocolInfo(mCDS.get(), &theBuilder, 1);
      ASSERT_NE(nullptr, theInfo);
      EXPECT_EQ(theCase.mExpected, yrDLNAProtocolInfo_GetString(theInfo).str());
      yrDLNAProtocolInfo_Delete(theInfo);
    }
    mCDS->Terminate();
  }
}

// A plug-in's object reaches the mapper through its file-name property, and only with a mapper.
TEST_F(CDSProtocolInfoTest, ObjectPropertiesReachThePinnedEntry) {
  for (bool fMapper : {false, true}) {
    SCOPED_TRACE(fMapper);
    Start(fMapper, false, false);
    yrPropertyList* theProperties = yrPropertyList_New();
    yrPropertyList_SetString(theProperties, kCDSTag_FileName, "pinned.mp4.playsingle");
    yrPropertyList_SetString(theProperties, kCDSTag_MimeType, "video/mp4");
    yrPropertyList_SetString(theProperties, kCDSTag_DLNAInfo, "DLNA.ORG_PN=AVC_MP4_MP_SD_AAC_MULT5");
    CDS_FetchDLNAProtocolInfoEx(mCDS.get(), nullptr, theProperties, 1);
    const yrDLNAProtocolInfo* theInfo = CDSTag_GetProtocolInfo(theProperties);
    ASSERT_NE(nullptr, theInfo);
    EXPECT_EQ(fMapper ? "AVC_MP4_MP_HD_720p_AAC" : "AVC_MP4_MP_SD_AAC_MULT5",
              yrDLNAProtocolInfo_GetProfileName(theInfo).str());
    yrPropertyList_Delete(theProperties);
    mCDS->Terminate();
  }
}

}  // namespace
