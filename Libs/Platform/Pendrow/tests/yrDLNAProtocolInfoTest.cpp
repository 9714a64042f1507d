// protocolInfo parse and format, flags, lists and profile lists; seekers that map time to bytes.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "yrDLNAProtocolInfo.h"
#include "yrFileStream.h"
#include "yrMediaInfo.h"
#include "yrMemory.h"
#include "yrSeeker.h"

namespace {

// Feeds protocolInfo text through parsing, editing and formatting, and asks seekers for byte
// positions on streams held in memory, comparing the results with literals. The protocolInfo
// objects and lists are handles that the tests return to the matching Delete function, while media
// info goes to a stream through SetInfo and stays reachable by its pointer. For seeking, a manager
// picks a seeker from media info or from MIME type and profile, and that seeker turns milliseconds
// into a byte using the size and media info of the stream it is given.
struct Case {
  const char* mText;
  const char* mFormatted;  // null: does not parse
  const char* mProfile;
  // The two digits of DLNA.ORG_OP, time first: "01" gives 0 here and 1 in mByteSeek, "11" gives 1
  // in both.
  int mTimeSeek;
  int mByteSeek;
  // The number of entries in DLNA.ORG_PS, so "-2,2" counts as 2.
  int mPlaySpeeds;
  // The first eight hex digits of DLNA.ORG_FLAGS; the 24 digits after them are zeros in these
  // rows.
  uint32_t mFlags;
};

// Formatting writes a fixed order instead of echoing the input: the second row arrives as FLAGS,
// CI, PS, OP, PN, MAXSP and leaves as PN, OP, PS, CI, FLAGS, MAXSP, with its hex digits in upper
// case. A fourth field without DLNA parameters, such as "vendor", comes back unchanged.
TEST(DLNAProtocolInfo, ParseAndFormatTable) {
  const Case kCases[] = {
      {"http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_FLAGS=01700000000000000000000000000000",
       "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_FLAGS=01700000000000000000000000000000", "MP3", 0, 1, 0,
       0x01700000},
      {"http-get:*:video/mpeg:DLNA.ORG_FLAGS=8d100000000000000000000000000000;DLNA.ORG_CI=1;DLNA.ORG_PS=-2,2;DLNA.ORG_OP=11;DLNA.ORG_PN=MPEG_PS_PAL;DLNA.ORG_MAXSP=2",
       "http-get:*:video/mpeg:DLNA.ORG_PN=MPEG_PS_PAL;DLNA.ORG_OP=11;DLNA.ORG_PS=-2,2;DLNA.ORG_CI=1;DLNA.ORG_FLAGS=8D100000000000000000000000000000;DLNA.ORG_MAXSP=2",
       "MPEG_PS_PAL", 1, 1, 2, 0x8D100000},
      {"http-get:*:image/jpeg:*", "http-get:*:image/jpeg:*", "", 0, 0, 0, 0},
      {"rtsp-rtp-udp:*:video/mp4:vendor", "rtsp-rtp-udp:*:video/mp4:vendor", "", 0, 0, 0, 0},
      {"http-get:*:audio/mpeg", nullptr, "", 0, 0, 0, 0},
      {"", nullptr, "", 0, 0, 0, 0},
  };
  for (const Case& theCase : kCases) {
    SCOPED_TRACE(theCase.mText);
    yrDLNAProtocolInfo* theInfo = yrDLNAProtocolInfo_New(theCase.mText, strlen(theCase.mText), 0);
    // A text with three fields or none yields null, so there is nothing to query or delete and the
    // row ends here.
    if (theCase.mFormatted == nullptr) {
      EXPECT_EQ(theInfo, nullptr);
      continue;
    }
    ASSERT_NE(theInfo, nullptr);
    EXPECT_STREQ(yrDLNAProtocolInfo_GetString(theInfo).c_str(), theCase.mFormatted);
    EXPECT_STREQ(yrDLNAProtocolInfo_GetProfileName(theInfo).c_str(), theCase.mProfile);
    // These compare as integers, so a getter has to return exactly 1 for a set digit, not just
    // something nonzero.
    EXPECT_EQ(yrDLNAProtocolInfo_GetTimeBasedSeek(theInfo), theCase.mTimeSeek);
    EXPECT_EQ(yrDLNAProtocolInfo_GetByteBasedSeek(theInfo), theCase.mByteSeek);
    EXPECT_EQ(yrDLNAProtocolInfo_GetPlaySpeedCount(theInfo), theCase.mPlaySpeeds);
    EXPECT_EQ(yrDLNAProtocolInfo_GetFlags(theInfo), theCase.mFlags);
    yrDLNAProtocolInfo_Delete(theInfo);
  }
  // The length bounds the parse.
  const char theLonger[] = "http-get:*:audio/mpeg:*GARBAGE";
  // 23 is the length of "http-get:*:audio/mpeg:*", so parsing has to stop at the count and not at
  // the terminating NUL further on.
  yrDLNAProtocolInfo* theBounded = yrDLNAProtocolInfo_New(theLonger, 23, 0);
  ASSERT_NE(theBounded, nullptr);
  EXPECT_STREQ(yrDLNAProtocolInfo_GetString(theBounded).c_str(), "http-get:*:audio/mpeg:*");
  yrDLNAProtocolInfo_Delete(theBounded);
}

// Builds an object through setters alone, then strips a duplicate step by step to show which parts
// of the text each removal takes away.
TEST(DLNAProtocolInfo, FlagsAndEdits) {
  yrDLNAProtocolInfo* theInfo = yrDLNAProtocolInfo_NewEmpty(2);
  yrDLNAProtocolInfo_SetMimeType(theInfo, "video/mpeg");
  yrDLNAProtocolInfo_SetProfileName(theInfo, "MPEG_TS_HD_NA");
  yrDLNAProtocolInfo_SetByteBasedSeek(theInfo, 1);
  yrDLNAProtocolInfo_SetSNIncreasing(theInfo, 1, 1);
  yrDLNAProtocolInfo_SetFlag(theInfo, kyrDLNAFlag_StreamingTransfer, 1);
  yrDLNAProtocolInfo_SetConversionIndicator(theInfo, 1);
  yrDLNAProtocolInfo_SetPlaySpeeds(theInfo, "-2,2");
  EXPECT_TRUE(yrDLNAProtocolInfo_IsDLNA_1_5(theInfo));
  EXPECT_TRUE(yrDLNAProtocolInfo_GetTransmitStreaming(theInfo));
  EXPECT_FALSE(yrDLNAProtocolInfo_GetTransmitInteractive(theInfo));
  // This returns the fourth field alone, without protocol and MIME type. The flags 05100000 are
  // the sum of 04000000 (sN increasing), 01000000 (streaming transfer) and 00100000 (DLNA 1.5);
  // the last is present although no setter here names a version.
  EXPECT_STREQ(yrDLNAProtocolInfo_GetDLNAInfoStr(theInfo, 1, 0).c_str(),
               "DLNA.ORG_PN=MPEG_TS_HD_NA;DLNA.ORG_OP=01;DLNA.ORG_PS=-2,2;DLNA.ORG_CI=1;"
               "DLNA.ORG_FLAGS=05100000000000000000000000000000");
  yrDLNAProtocolInfo* theCopy = yrDLNAProtocolInfo_Duplicate(theInfo);
  yrDLNAProtocolInfo_RemovePlaySpeeds(theCopy);
  // Version 0,0 makes the whole FLAGS field vanish from the text, including the streaming and sN
  // bits set earlier, while PN, OP and CI stay.
  yrDLNAProtocolInfo_SetDLNAVersion(theCopy, 0, 0);
  EXPECT_STREQ(yrDLNAProtocolInfo_GetString(theCopy).c_str(),
               "http-get:*:video/mpeg:DLNA.ORG_PN=MPEG_TS_HD_NA;DLNA.ORG_OP=01;DLNA.ORG_CI=1");
  // With the DLNA parameters gone the fourth field becomes "*", since the text needs four fields
  // to parse; the MIME type survives.
  yrDLNAProtocolInfo_RemoveDLNAInfo(theCopy);
  EXPECT_STREQ(yrDLNAProtocolInfo_GetString(theCopy).c_str(), "http-get:*:video/mpeg:*");
  yrDLNAProtocolInfo_Delete(theCopy);
  yrDLNAProtocolInfo_Delete(theInfo);
}

TEST(DLNAProtocolInfoList, ProfileInfoMergeAndText) {
  yrDLNAProtocolInfoList* theList =
      yrDLNAProtocolInfoList_NewFromProfileInfo("audio/mpeg:DLNA.ORG_PN=MP3,image/jpeg:DLNA.ORG_PN=JPEG_SM", 1);
  ASSERT_EQ(yrDLNAProtocolInfoList_GetCount(theList), 2u);
  // Profile names match as a whole: "JPEG" is not found although "JPEG_SM" begins with it.
  EXPECT_TRUE(yrDLNAProtocolInfoList_HasPN(theList, "JPEG_SM"));
  EXPECT_FALSE(yrDLNAProtocolInfoList_HasPN(theList, "JPEG"));
  // Get returns the list's own entry, so this edit shows up in the list's text below.
  yrDLNAProtocolInfo_SetPlaySpeeds(yrDLNAProtocolInfoList_Get(theList, 0), "-2,2");
  // Commas separate list entries, so the comma inside the play speeds is written with a backslash
  // before it. The entries were given without a protocol and come out with "http-get:*:" in front.
  yrCString theText = yrDLNAProtocolInfoList_ToString(theList, 4);
  EXPECT_STREQ(theText.c_str(),
               "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_PS=-2\\,2,http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_SM");
  // The way back has to honour that backslash: splitting at the escaped comma would cut the first
  // entry in two and lose its second speed.
  yrDLNAProtocolInfoList* theParsed = yrDLNAProtocolInfoList_NewFromString(theText.c_str());
  ASSERT_EQ(yrDLNAProtocolInfoList_GetCount(theParsed), 2u);
  EXPECT_EQ(yrDLNAProtocolInfo_GetPlaySpeedCount(yrDLNAProtocolInfoList_Get(theParsed, 0)), 2);
  // Both lists hold the same two entries, so merging adds nothing and the count stays 2 instead of
  // becoming 4.
  yrDLNAProtocolInfoList_Merge(theList, theParsed);
  EXPECT_EQ(yrDLNAProtocolInfoList_GetCount(theList), 2u);
  yrDLNAProtocolInfoList_Delete(theParsed);
  yrDLNAProtocolInfoList_Delete(theList);

  yrDLNAProfileList* theProfiles = yrDLNAProfileList_New();
  // Three spellings are mixed here: MIME type with parameters, full protocolInfo, and bare profile
  // name. MP3 occurs twice but is listed once, and the result keeps the order of first appearance.
  yrDLNAProfileList_Merge(theProfiles, "audio/mpeg:DLNA.ORG_PN=MP3,http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_LRG;DLNA.ORG_OP=01,MP3,AVC_TS");
  EXPECT_TRUE(yrDLNAProfileList_HasProfile(theProfiles, "JPEG_LRG"));
  EXPECT_TRUE(yrDLNAProfileList_HasProfile(theProfiles, "AVC_TS"));
  EXPECT_STREQ(yrDLNAProfileList_ToString(theProfiles).c_str(), "MP3,JPEG_LRG,AVC_TS");
  yrDLNAProfileList_Delete(theProfiles);
}

// 188000 bytes over 100 seconds are 1880 bytes a second, which makes the expected positions easy
// to work out by hand.
TEST(Seeker, LinearMappingAlignsToPackets) {
  const size_t kSize = 188 * 1000;
  uint8_t* theBytes = static_cast<uint8_t*>(yrCalloc(kSize, 1));
  yrMemoryStream theStream(theBytes, kSize, "video/mpeg");
  yrMediaInfo* theInfo = new yrMediaInfo();
  theInfo->SetString("mt", "video/vnd.dlna.mpeg-tts");
  theInfo->SetString("dl", "DLNA.ORG_PN=AVC_TS_HD_NA");
  theInfo->SetUInt32("du", 100);
  theStream.SetInfo(theInfo);

  // This one matches by profile and thePlain by MIME type. The media info above fits both, so the
  // lookup below also shows that the seeker registered first wins.
  yrLinearSeeker theTS("", "AVC_TS*,MPEG_TS*", 188);
  yrLinearSeeker thePlain("video/*", "", 0);
  // Declared after the two seekers, so it is destroyed before them and its pointers to these stack
  // objects do not outlive them.
  yrSeekerManager theManager;
  theManager.RegisterSeeker(&theTS);
  theManager.RegisterSeeker(&thePlain);
  EXPECT_EQ(theManager.GetSeeker(theInfo), &theTS);
  EXPECT_EQ(theManager.GetSeeker("video/mp4", ""), &thePlain);
  EXPECT_EQ(theManager.GetSeeker("audio/mpeg", "MP3"), nullptr);
  EXPECT_EQ(theManager.GetSeeker(static_cast<const yrMediaInfo*>(nullptr)), nullptr);

  yruint64 theByte = 0;
  // 33333 ms falls at byte 62666, which is inside a packet; rounding down to a multiple of 188
  // gives 333 packets, or byte 62604.
  ASSERT_TRUE(theTS.GetBytePosition(&theStream, 33333, &theByte));
  EXPECT_EQ(theByte % 188, 0u);
  EXPECT_EQ(theByte, 188u * 333);
  // The full duration would map to byte 188000, one past the last, so it is held to 187999. One
  // millisecond more is refused instead of being held too.
  ASSERT_TRUE(thePlain.GetBytePosition(&theStream, 100000, &theByte));
  EXPECT_EQ(theByte, kSize - 1);
  EXPECT_FALSE(thePlain.GetBytePosition(&theStream, 100001, &theByte));
  // A stream that can already seek comes back as itself, with no wrapper around it.
  EXPECT_EQ(theTS.GetSeekableStream(&theStream, 0, 0, 10), &theStream);
  theManager.UnregisterSeeker(&theTS);
  EXPECT_EQ(theManager.GetSeeker(theInfo), &thePlain);

  // The library's own seekers answer only for what no registered seeker takes.
  theManager.AddStandardSeekers();
  theManager.AddStandardSeekers();
  // Calling twice adds nothing the second time, and the count covers registered seekers alone:
  // thePlain is the one left after theTS was removed.
  EXPECT_EQ(theManager.GetSeekerCount(), 1u);
  EXPECT_EQ(theManager.GetSeeker(theInfo), &thePlain);
  yrSeekerManager theStandard;
  EXPECT_EQ(theStandard.GetSeeker("audio/mpeg", "MP3"), nullptr);
  theStandard.AddStandardSeekers();
  yrSeeker* theMP3 = theStandard.GetSeeker("audio/mpeg", "MP3");
  ASSERT_NE(theMP3, nullptr);
  // Audio types share one seeker, and the MIME type is compared without regard to case.
  EXPECT_EQ(theManager.GetSeeker("audio/mpeg", "MP3"), theManager.GetSeeker("AUDIO/x-flac", ""));
  EXPECT_EQ(theStandard.GetSeeker("video/mp4", ""), theMP3);
  // Types under "audio/" are not enough by themselves: playlists are text and get no seeker in
  // either spelling, nor does "video" without a subtype.
  for (const char* theMime : {"audio/x-mpegurl", "Audio/X-MpegURL", "image/jpeg", "text/xml", "video", ""})
    EXPECT_EQ(theStandard.GetSeeker(theMime, ""), nullptr) << theMime;
  // Transport streams are cut on packet boundaries, by MIME type or by profile.
  yrSeeker* theTransport = theStandard.GetSeeker("video/vnd.dlna.mpeg-tts", "");
  ASSERT_NE(theTransport, nullptr);
  EXPECT_NE(theTransport, theMP3);
  EXPECT_EQ(theStandard.GetSeeker("video/mpeg", "MPEG_TS_SD_EU_ISO"), theTransport);
  ASSERT_TRUE(theTransport->GetBytePosition(&theStream, 33333, &theByte));
  EXPECT_EQ(theByte, 188u * 333);
  ASSERT_TRUE(theMP3->GetBytePosition(&theStream, 33333, &theByte));
  EXPECT_EQ(theByte, kSize * 33333 / 100000);
  // No duration, no position: such media is never time-sought.
  theInfo->SetUInt32("du", 0);
  // The duration was changed through the pointer kept from before SetInfo, so the stream sees
  // later edits to that object. Even time 0 is refused.
  EXPECT_FALSE(theMP3->GetBytePosition(&theStream, 0, &theByte));
}

// An MP3 file as the parser describes it: a tag of 50000 bytes that looks like frames throughout (as
// cover art may), then 1000 frames of 417 bytes (MPEG-1 Layer III, 128 kbit/s, 44.1 kHz: 26.122 s), then
// an ID3v1 tag. A time maps into the audio alone, with milliseconds, onto a frame header: straight in
// proportion, or through a seek table (the Xing header's, or the one the parser stored) where one is.
TEST(Seeker, MP3TimeMapsOntoTheFrameOfThatTime) {
  // A frame is 144 * 128000 / 44100 bytes, 417 after rounding down, and holds 1152 samples.
  constexpr size_t kTag = 50000, kFrame = 417, kFrames = 1000;
  const unsigned char kHeader[4] = {0xFF, 0xFB, 0x90, 0x00};
  unsigned char theTable[100];
  // Entry i says which 256th of the audio bytes is reached after i percent of the time. Entry 50
  // is 64, so half the time lies at a quarter of the bytes; entry 99 is 250 and still fits a byte.
  for (int i = 0; i < 100; ++i) theTable[i] = static_cast<unsigned char>(i * i * 256 / 10000);  // slow start
  std::string theTableText;
  for (unsigned char c : theTable) theTableText += yrCString::MakeFormat("%02x", c).c_str();
  struct Case {
    const char* mName;
    bool mfXing;           // the first frame holds a Xing header with the table
    bool mfStoredTable;    // the info holds the table
    yruint64 mTimeMs;
    double mFraction;      // of the audio bytes the time lands at
  };
  // 13061 ms is half of 26122, so the table rows use entry 50 and expect 64/256 of 417000 bytes:
  // 104250, the start of frame 250. Proportional mapping would land near frame 500. Dropping the
  // 250 ms of the second row would miss by over nine frames, well outside the tolerance.
  const Case kCases[] = {
      {"proportional", false, false, 13000, 13000.0 / 26122},
      {"proportional, milliseconds", false, false, 20250, 20250.0 / 26122},
      {"xing table", true, false, 13061, 64.0 / 256},
      {"stored table", false, true, 13061, 64.0 / 256},
  };
  for (const Case& theCase : kCases) {
    SCOPED_TRACE(theCase.mName);
    std::string theFile = "ID3\x03";
    theFile.resize(kTag, '\0');
    // Frame headers fill the tag from byte 10 on, so a search for the first header from the start
    // of the file would stop inside the tag.
    for (size_t i = 10; i + 4 <= kTag; i += 4) theFile.replace(i, 4, reinterpret_cast<const char*>(kHeader), 4);
    const size_t theAudio = theFile.size();
    for (size_t k = 0; k < kFrames; ++k) {
      std::string theFrame(kFrame, '\0');
      theFrame.replace(0, 4, reinterpret_cast<const char*>(kHeader), 4);
      if (k == 0 && theCase.mfXing) {
        // Offset 36 is the 4 header bytes plus 32 bytes of side information of an MPEG-1 stereo
        // frame. Flag 4 announces the table alone, so it follows directly at 44. The explicit
        // length 8 keeps the NUL bytes in the string.
        theFrame.replace(36, 8, std::string("Xing\0\0\0\x04", 8));
        theFrame.replace(44, 100, reinterpret_cast<const char*>(theTable), 100);
      }
      theFile += theFrame;
    }
    const size_t theAudioEnd = theFile.size();
    theFile += "TAG" + std::string(125, ' ');
    uint8_t* theBytes = static_cast<uint8_t*>(yrMalloc(theFile.size()));
    memcpy(theBytes, theFile.data(), theFile.size());
    yrMemoryStream theStream(theBytes, theFile.size(), "audio/mpeg");
    yrMediaInfo* theInfo = new yrMediaInfo();
    theInfo->SetString("mt", "audio/mpeg");
    theInfo->SetString("dl", "DLNA.ORG_PN=MP3");
    theInfo->SetUInt32("du", 26);
    // The whole-second value above would end at 26000 ms; the check at 26122 below passes because
    // the exact value is used.
    theInfo->SetUInt32("dm", 26122);
    theInfo->SetUInt64("ao", theAudio);
    theInfo->SetUInt64("ae", theAudioEnd);
    // In the Xing row nothing is stored here, so the seeker has to read the table from the stream
    // itself.
    if (theCase.mfStoredTable) theInfo->SetString("tc", theTableText.c_str());
    theStream.SetInfo(theInfo);
    yrSeekerManager theManager;
    theManager.AddStandardSeekers();
    yrSeeker* theSeeker = theManager.GetSeeker(theInfo);
    ASSERT_NE(nullptr, theSeeker);
    // A position other than 0 makes it visible if the seeker reads from the stream and does not go
    // back.
    ASSERT_EQ(kyrStreamingStatus_NoError, theStream.SeekBytes(123));
    yruint64 theByte = 0;
    ASSERT_TRUE(theSeeker->GetBytePosition(&theStream, theCase.mTimeMs, &theByte));
    EXPECT_EQ(123u, theStream.GetStreamPosition());  // the stream is left where it was
    // Checked first because the subtraction on the next line is unsigned and would wrap for a byte
    // inside the tag.
    ASSERT_GE(theByte, theAudio);
    EXPECT_EQ(0u, (theByte - theAudio) % kFrame) << theByte;
    const double theWanted = theAudio + theCase.mFraction * (theAudioEnd - theAudio);
    // Moving to a frame header shifts the exact position by less than a frame, hence the tolerance
    // of 417 bytes.
    EXPECT_NEAR(theWanted, static_cast<double>(theByte), kFrame) << theByte;
    // The last millisecond still maps into the audio; past it nothing does.
    ASSERT_TRUE(theSeeker->GetBytePosition(&theStream, 26122, &theByte));
    // Pure proportion would give the end of the audio, where the ID3v1 tag starts, so the result
    // has to stay below it.
    EXPECT_LT(theByte, theAudioEnd);
    EXPECT_FALSE(theSeeker->GetBytePosition(&theStream, 26123, &theByte));
  }
}

// Permission follows the first digit of DLNA.ORG_OP in the text set last: 11 grants it, and
// replacing that with 01 takes it away again. No text, or one that does not parse, grants nothing.
TEST(Stream, TimeSeekAllowedFollowsThePublishedProtocolInfo) {
  yrMemoryStream theStream(static_cast<uint8_t*>(yrCalloc(16, 1)), 16, "audio/mpeg");
  EXPECT_FALSE(theStream.Support(kyrStreamSupport_TimeSeekAllowed));
  theStream.SetProtocolInfo("http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=11;DLNA.ORG_FLAGS=01700000000000000000000000000000");
  EXPECT_TRUE(theStream.Support(kyrStreamSupport_TimeSeekAllowed));
  theStream.SetProtocolInfo("http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01");
  EXPECT_FALSE(theStream.Support(kyrStreamSupport_TimeSeekAllowed));
  theStream.SetProtocolInfo("not a protocolInfo");
  EXPECT_FALSE(theStream.Support(kyrStreamSupport_TimeSeekAllowed));
}

}  // namespace
