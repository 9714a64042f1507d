// The server's bus pieces without a bus: what the MediaServerService makes of the handler's texts and of
// local paths, and how the bus engine routes commands to the server's end points.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MSLBusEngine.h"
#include "MSLMediaServerService.h"
#include "MediaServerService.h"

namespace {

// Checks two static conversions of MSLMediaServerService from tables, the shared media count text
// to a record and a local path to a file URI, and then the command routing of MSLBusEngine. A
// CountCase row holds one text, whether it is valid and the four counts expected from it. The
// routing test attaches recording end points, registers an address for each and feeds commands
// straight into the engine's yrMultiMBusEngine, so no bus connection is needed.
struct CountCase {
  const char* mText;
  bool mfValid;
  uint32_t mPicture, mAudio, mVideo, mPlaylist;
};

// Valid means exactly four plain decimal numbers that fit 32 bits: 4294967295 is accepted and
// 4294967296, one more, is not. Signs, blanks and empty parts make the whole text invalid.
constexpr CountCase kCountCases[] = {
    {"1,2,3,4", true, 1, 2, 3, 4},
    {"0,0,0,0", true, 0, 0, 0, 0},
    {"4294967295,0,7,12", true, 4294967295u, 0, 7, 12},
    {"1,2,3", false, 0, 0, 0, 0},
    {"1,2,3,4,5", false, 0, 0, 0, 0},
    {"1,x,3,4", false, 0, 0, 0, 0},
    {"-1,2,3,4", false, 0, 0, 0, 0},
    {"+1,2,3,4", false, 0, 0, 0, 0},
    {" 1,2,3,4", false, 0, 0, 0, 0},
    {"1,2,3,4 ", false, 0, 0, 0, 0},
    {"4294967296,0,0,0", false, 0, 0, 0, 0},
    {"99999999999,0,0,0", false, 0, 0, 0, 0},
    {"1,,3,4", false, 0, 0, 0, 0},
    {"1\\,2,3,4", false, 0, 0, 0, 0},  // an escaped comma joins two values into one that is no number
    {"", false, 0, 0, 0, 0},
};

TEST(MSLMediaServerServiceTest, SharedMediaCountTextIsFourPlainCountsOrInvalid) {
  for (const CountCase& theCase : kCountCases) {
    MediaServer_SharedMediaCountInformation theRecord;
    MSLMediaServerService::ParseSharedMediaCount(theCase.mText, &theRecord);
    EXPECT_EQ(theCase.mfValid, theRecord.mfValid) << theCase.mText;
    // The counts of an invalid record are not compared, so the zeros in those rows only fill the
    // columns.
    if (!theCase.mfValid) continue;
    EXPECT_EQ(theCase.mPicture, theRecord.mPictureMediaCount) << theCase.mText;
    EXPECT_EQ(theCase.mAudio, theRecord.mAudioMediaCount) << theCase.mText;
    EXPECT_EQ(theCase.mVideo, theRecord.mVideoMediaCount) << theCase.mText;
    EXPECT_EQ(theCase.mPlaylist, theRecord.mPlaylistCount) << theCase.mText;
  }
  MediaServer_SharedMediaCountInformation theRecord;
  // A null text has to give an invalid record just as the empty text does.
  MSLMediaServerService::ParseSharedMediaCount(nullptr, &theRecord);
  EXPECT_FALSE(theRecord.mfValid);
}

// Escaping works byte by byte: the two UTF-8 bytes C3 A9 of one letter become "%C3%A9". Slashes
// stay, since they separate the path parts, and a percent sign becomes "%25", so a path is never
// taken as already escaped. Paths that do not start with a slash, the empty one and null give an
// empty URI.
TEST(MSLMediaServerServiceTest, FileURIEscapesEverythingButUnreservedBytes) {
  const struct {
    const char* mPath;
    const char* mURI;
  } kCases[] = {
      {"/media/a.mp3", "file:///media/a.mp3"},
      {"/media/My Song (live).mp3", "file:///media/My%20Song%20%28live%29.mp3"},
      {"/m/\xC3\xA9t\xC3\xA9~_-.x", "file:///m/%C3%A9t%C3%A9~_-.x"},
      {"/m/100%#?&.jpg", "file:///m/100%25%23%3F%26.jpg"},
      {"relative/a.mp3", ""},
      {"", ""},
  };
  for (const auto& theCase : kCases)
    EXPECT_STREQ(theCase.mURI, MSLMediaServerService::FileURIFromPath(theCase.mPath).c_str()) << theCase.mPath;
  EXPECT_STREQ("", MSLMediaServerService::FileURIFromPath(nullptr).c_str());
}

// Keeps source and arguments joined by "|", enough to tell which command arrived; the command name
// and the last parameter are ignored.
class RecordingEndPoint : public DMSBusEndPoint {
public:
  void HandleMBusCommand(const char* aSource, const char*, const char* anArgs, const char*) override {
    mReceived.push_back(std::string(aSource) + "|" + anArgs);
  }
  std::vector<std::string> mReceived;
};

TEST(MSLBusEngineTest, CommandsReachTheAttachedEndPointOfTheirAddressOnly) {
  MSLBusEngine theEngine;
  RecordingEndPoint theServer, theOther;
  theEngine.AttachEndPoint(&theServer);
  theEngine.AttachEndPoint(&theOther);
  // If the end point were held twice, the command "a" below would arrive twice and the count of 1
  // would fail.
  theEngine.AttachEndPoint(&theServer);  // a second attach changes nothing
  theEngine.RegisterAddress(&theServer, "t:mediaserver", false);
  theEngine.RegisterAddress(&theOther, "t:other", false);
  yrMultiMBusEngine* theBus = theEngine.GetMultiMBusEngine();
  ASSERT_NE(nullptr, theBus);
  EXPECT_STREQ("t:mediaserver t:other", theBus->GetRegisteredWords().c_str());

  theBus->HandleCommandReceived("(id:1 t:dormath)", "get_scan_interval", "a", "(t:mediaserver)");
  // No end point registered "t:nobody", so "b" must not reach either of them, not even as a
  // fallback.
  theBus->HandleCommandReceived("(id:1 t:dormath)", "get_scan_interval", "b", "(t:nobody)");
  ASSERT_EQ(1u, theServer.mReceived.size());
  EXPECT_EQ("(id:1 t:dormath)|a", theServer.mReceived[0]);
  EXPECT_TRUE(theOther.mReceived.empty());

  // Detaching also withdraws the address: command "c" is not delivered, the count stays at 1, and
  // only "t:other" is left in the registered words.
  theEngine.DetachEndPoint(&theServer);
  theBus->HandleCommandReceived("(id:1 t:dormath)", "get_scan_interval", "c", "(t:mediaserver)");
  EXPECT_EQ(1u, theServer.mReceived.size());
  EXPECT_STREQ("t:other", theBus->GetRegisteredWords().c_str());
}

}  // namespace
