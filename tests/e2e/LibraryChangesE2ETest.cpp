// Changes of the shared folders as users make them, seen through the real server: files still being
// copied when a rescan passes, files rewritten in place, changes made while the server was stopped, and
// the SystemUpdateID that control points cache by, across rescans and restarts. Rescans are asked by the
// web page's link; the timed rescan is off, so only the start and those links look at the disk. Runs
// inside a private network namespace (the device opens multicast sockets).
#include <gtest/gtest.h>

#include "HelmaroE2E.h"

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <thread>

namespace {

using e2e::Clock;
using e2e::ReadFile;
namespace fs = std::filesystem;

// One item of "All Media": its title and the size of its resource.
struct Item {
  std::string mTitle;
  unsigned long long mSize = 0;
  bool operator==(const Item& o) const { return mTitle == o.mTitle && mSize == o.mSize; }
};
std::ostream& operator<<(std::ostream& aStream, const Item& anItem) {
  return aStream << anItem.mTitle << " (" << anItem.mSize << " B)";
}

// The items of a Browse answer (escaped DIDL-Lite), by title.
std::map<std::string, Item> Items(const std::string& anAnswer) {
  static const std::regex theItem("&lt;item [\\s\\S]*?&lt;/item&gt;");
  static const std::regex theTitle("&lt;dc:title&gt;(.*?)&lt;/dc:title&gt;");
  static const std::regex theSize("&lt;res [^\\n]*?size=&quot;([0-9]+)&quot;");
  std::map<std::string, Item> theItems;
  for (std::sregex_iterator i(anAnswer.begin(), anAnswer.end(), theItem), e; i != e; ++i) {
    const std::string theText = (*i)[0];
    std::smatch theMatch;
    Item theEntry;
    if (std::regex_search(theText, theMatch, theTitle)) theEntry.mTitle = theMatch[1];
    if (std::regex_search(theText, theMatch, theSize)) theEntry.mSize = std::stoull(theMatch[1]);
    theItems[theEntry.mTitle] = theEntry;
  }
  return theItems;
}

// The number in <aTag> of an answer, -1 when there is none.
long long Number(const std::string& anAnswer, const std::string& aTag) {
  std::smatch theMatch;
  if (!std::regex_search(anAnswer, theMatch, std::regex("<" + aTag + ">([0-9]+)</" + aTag + ">"))) return -1;
  return std::stoll(theMatch[1]);
}

std::string Fixture(const char* aName) { return ReadFile(fs::path(DMS_MEDIA_FIXTURES) / aName); }

void WriteBytes(const fs::path& aPath, const std::string& aBytes, std::ios::openmode aMode = std::ios::trunc) {
  std::ofstream(aPath, std::ios::binary | std::ios::out | aMode) << aBytes;
}

// Moves a file's modification time by aSeconds, as a copy taking that long would (no sleeping).
void Shift(const fs::path& aPath, int aSeconds) {
  fs::last_write_time(aPath, fs::last_write_time(aPath) + std::chrono::seconds(aSeconds));
}

class LibraryChangesE2ETest : public e2e::HelmaroDeviceTest {
protected:
  void SetUp() override {
    HelmaroDeviceTest::SetUp();
    mShared = mRoot / "media";
    fs::create_directories(mShared / "Album");
    WriteBytes(mShared / "Album" / "song.mp3", Fixture("song.mp3"));
  }

  // The configuration "./dms run" writes (its web pages with the rescan link too) with the shared folder,
  // no timed rescan, and aTamarel added.
  void Configure(const std::string& aTamarel = "") {
    mServerIniExtra = std::string("\n[Presentation]\nPath=") + DMS_WEB_FILES_DIR + "\n";
    WriteConfig(0, DMS_PLUGIN_DIR, mShared);
    std::ofstream(mRoot / "config" / "TamarelDataBase.ini", std::ios::app)
        << "\n[Tamarel]\nScanInterval=-1\n" << aTamarel;
  }

  // Starts the server; its port, 0 (with a failure) when it never listened.
  unsigned short StartServer() {
    mRescans = 0;
    Start();
    mPort = WaitForPort();
    EXPECT_NE(0, mPort) << ReadFile(mRoot / "err.txt");
    return mPort;
  }

  std::map<std::string, Item> Listing() { return Items(e2e::Browse(mPort, "tmr/C/BI2")); }

  // Bounded wait until the listing is aWanted; whether it was.
  ::testing::AssertionResult WaitForListing(const std::map<std::string, Item>& aWanted) {
    if (e2e::WaitUntil([&] { return Listing() == aWanted; }, std::chrono::milliseconds(100)))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "listed: " << ::testing::PrintToString(Listing())
                                         << "\nwanted: " << ::testing::PrintToString(aWanted) << "\n"
                                         << e2e::Browse(mPort, "tmr/C/BI2");
  }

  // How often aText is in the server's log (since its start).
  int Logged(const std::string& aText) const {
    const std::string theLog = ReadFile(mRoot / "err.txt");
    int theCount = 0;
    for (size_t p = theLog.find(aText); p != std::string::npos; p = theLog.find(aText, p + 1)) theCount++;
    return theCount;
  }

  // The web page's rescan link, then a bounded wait until the round that answers this very request is
  // through: a round already under way when it was asked may not have seen what changed just before.
  void Rescan() {
    const int theRequest = ++mRescans;  // the server numbers them from 1 at each start
    const std::string theAnswer = e2e::HTTPGet(mPort, "/web/admin/forceUpdate");
    ASSERT_EQ(0u, theAnswer.rfind("HTTP/1.0 200", 0)) << theAnswer;
    EXPECT_TRUE(e2e::WaitUntil([&] { return Answered() >= theRequest; }))
        << "waiting for the answer to rescan request " << theRequest << "\n" << ReadFile(mRoot / "err.txt");
    e2e::Browse(mPort, "0");  // its events are handled too
  }

  // The last rescan request answered by a round of the updater (since the server's start), 0 for none.
  int Answered() const {
    static const std::regex theLine("Rescan requests up to ([0-9]+) answered");
    const std::string theLog = ReadFile(mRoot / "err.txt");
    int theLast = 0;
    for (std::sregex_iterator i(theLog.begin(), theLog.end(), theLine), e; i != e; ++i)
      theLast = std::max(theLast, std::stoi((*i)[1]));
    return theLast;
  }

  // Waits until aCount bursts of the updater have ended and the server has taken their events (a Browse
  // queued behind the events answers only once they are handled).
  void WaitForBursts(int aCount) {
    EXPECT_TRUE(e2e::WaitUntil([&] { return Logged(kBurstEnd) >= aCount; }))
        << "waiting for " << aCount << " updates\n" << ReadFile(mRoot / "err.txt");
    e2e::Browse(mPort, "0");
  }

  static constexpr const char* kBurstEnd = "Database update finished";

  long long SystemUpdateID() {
    return Number(e2e::ContentDirectoryAction(mPort, "GetSystemUpdateID", ""), "Id");
  }

  fs::path mShared;
  unsigned short mPort = 0;
  int mRescans = 0;  // asked of the running server
};

// A copy half done when a rescan passes is listed whole once a later rescan has seen it finished: the
// MP3 (readable when cut) with its full size, the MP4 (unreadable until its index, at its end, is there)
// at all.
TEST_F(LibraryChangesE2ETest, FilesCopiedAcrossARescanAreListedWhole) {
  Configure();
  ASSERT_NE(0, StartServer());
  ASSERT_TRUE(WaitForListing({{"Song Title", {"Song Title", Fixture("song.mp3").size()}}}));

  struct Copy {
    const char* mFixture;
    const char* mName;
    size_t mCut;  // bytes written before the rescan
  };
  const std::string kMP3 = Fixture("notag.mp3");
  const std::string kMP4 = Fixture("clip.mp4");
  const Copy kCopies[] = {{"notag.mp3", "copied.mp3", kMP3.size() / 2}, {"clip.mp4", "film.mp4", kMP4.size() / 3}};
  fs::create_directories(mShared / "New");
  for (const Copy& c : kCopies) WriteBytes(mShared / "New" / c.mName, Fixture(c.mFixture).substr(0, c.mCut));
  Rescan();
  for (const Copy& c : kCopies) {
    WriteBytes(mShared / "New" / c.mName, Fixture(c.mFixture).substr(c.mCut), std::ios::app);
    Shift(mShared / "New" / c.mName, 3);  // the copy took a few seconds
  }
  Rescan();
  const std::map<std::string, Item> kWhole = {{"Song Title", {"Song Title", Fixture("song.mp3").size()}},
                                              {"copied", {"copied", kMP3.size()}},
                                              {"Clip Title", {"Clip Title", kMP4.size()}}};
  const auto theListing = Listing();
  EXPECT_EQ(kWhole.size(), theListing.size());
  for (const auto& theWanted : kWhole) {
    const auto theFound = theListing.find(theWanted.first);
    if (theFound == theListing.end())
      ADD_FAILURE() << theWanted.second << " is not listed";
    else
      EXPECT_EQ(theWanted.second, theFound->second);
  }
  EXPECT_EQ(0, Stop());
}

// A file rewritten in place, in a folder where nothing was added, removed or renamed, shows its new
// title and size after a rescan: with a new date, and with its old date kept (as "cp -p" of an older
// file would leave it).
TEST_F(LibraryChangesE2ETest, FilesRewrittenInPlaceShowTheirNewTitleAndSize) {
  Configure();
  WriteBytes(mShared / "Album" / "other.mp3", Fixture("notag.mp3"));
  ASSERT_NE(0, StartServer());
  const size_t kTagged = Fixture("song.mp3").size(), kUntagged = Fixture("notag.mp3").size();
  ASSERT_TRUE(WaitForListing({{"Song Title", {"Song Title", kTagged}}, {"other", {"other", kUntagged}}}))
      << ReadFile(mRoot / "err.txt");

  const struct {
    const char* mName;
    const char* mNewContent;
    bool mfKeepDate;
    std::map<std::string, Item> mListed;
  } kCases[] = {
      {"song.mp3", "notag.mp3", false, {{"song", {"song", kUntagged}}, {"other", {"other", kUntagged}}}},
      {"other.mp3", "song.mp3", true, {{"song", {"song", kUntagged}}, {"Song Title", {"Song Title", kTagged}}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mName);
    const fs::path thePath = mShared / "Album" / c.mName;
    const auto theFolderDate = fs::last_write_time(mShared / "Album");
    const auto theDate = fs::last_write_time(thePath);
    WriteBytes(thePath, Fixture(c.mNewContent));
    fs::last_write_time(thePath, c.mfKeepDate ? theDate : theDate + std::chrono::seconds(10));
    ASSERT_EQ(theFolderDate, fs::last_write_time(mShared / "Album"));
    Rescan();
    EXPECT_EQ(c.mListed, Listing());
  }
  EXPECT_EQ(0, Stop());
}

// What changed while the server was stopped is listed within seconds of its start, with the timed
// rescan off: new files present, deleted ones gone. The start rescan honours reliable folder dates as a
// timed rescan does, and still finds a copy finished while the server was down.
TEST_F(LibraryChangesE2ETest, ChangesWhileStoppedAreListedSoonAfterTheStart) {
  Configure("DirModificationDateReliable=1\n");
  for (int i = 0; i < 6; i++) WriteBytes(mShared / "Album" / ("old" + std::to_string(i) + ".jpg"), Fixture("cover.jpg"));
  fs::create_directories(mShared / "Copy");
  const std::string kMP3 = Fixture("notag.mp3");
  WriteBytes(mShared / "Copy" / "half.mp3", kMP3.substr(0, kMP3.size() / 2));
  ASSERT_NE(0, StartServer());
  ASSERT_TRUE(e2e::WaitUntil([&] { return Listing().size() == 8; }));
  EXPECT_EQ(kMP3.size() / 2, Listing().at("half").mSize);
  EXPECT_EQ(0, Stop());

  WriteBytes(mShared / "Copy" / "half.mp3", kMP3.substr(kMP3.size() / 2), std::ios::app);
  Shift(mShared / "Copy" / "half.mp3", 3);
  for (int i = 0; i < 4; i++) fs::remove(mShared / "Album" / ("old" + std::to_string(i) + ".jpg"));
  fs::create_directories(mShared / "Added");
  for (int i = 0; i < 5; i++) WriteBytes(mShared / "Added" / ("new" + std::to_string(i) + ".jpg"), Fixture("exif.jpg"));
  WriteBytes(mShared / "Album" / "added.mp3", Fixture("notag.mp3"));

  std::map<std::string, Item> theWanted = {{"Song Title", {"Song Title", Fixture("song.mp3").size()}},
                                           {"half", {"half", kMP3.size()}},
                                           {"added", {"added", kMP3.size()}}};
  for (int i = 4; i < 6; i++) theWanted["old" + std::to_string(i)] = {"old" + std::to_string(i), Fixture("cover.jpg").size()};
  for (int i = 0; i < 5; i++) theWanted["new" + std::to_string(i)] = {"new" + std::to_string(i), Fixture("exif.jpg").size()};
  ASSERT_NE(0, StartServer());
  const auto theStart = Clock::now();  // listening
  const bool theEqual = WaitForListing(theWanted);
  EXPECT_TRUE(theEqual) << ReadFile(mRoot / "err.txt");
  if (theEqual) {
    EXPECT_LT(Clock::now() - theStart, std::chrono::seconds(10));
  }
  EXPECT_EQ(0, Stop());
}

// The SystemUpdateID never goes back: after a restart GetSystemUpdateID, Browse's UpdateID and the
// first event carry at least the value published before; a rescan that finds nothing leaves it as it
// was, one that finds a change raises it.
TEST_F(LibraryChangesE2ETest, SystemUpdateIDSurvivesRestartsAndMovesOnlyWithContent) {
  Configure();
  ASSERT_NE(0, StartServer());
  ASSERT_TRUE(WaitForListing({{"Song Title", {"Song Title", Fixture("song.mp3").size()}}}));
  for (const char* theName : {"a.jpg", "b.jpg"}) {
    WriteBytes(mShared / "Album" / theName, Fixture("cover.jpg"));
    Rescan();
  }
  const long long theBefore = SystemUpdateID();
  ASSERT_GE(theBefore, 2) << ReadFile(mRoot / "err.txt");
  Rescan();
  EXPECT_EQ(theBefore, SystemUpdateID()) << "a rescan that found nothing";
  EXPECT_EQ(0, Stop());

  ASSERT_NE(0, StartServer());
  e2e::NotifyListener theListener;
  ASSERT_NE(0, theListener.Port());
  WaitForBursts(1);  // the start's rescan
  const long long theAfter = SystemUpdateID();
  EXPECT_GE(theAfter, theBefore) << ReadFile(mRoot / "err.txt");
  EXPECT_GE(Number(e2e::Browse(mPort, "0"), "UpdateID"), theBefore);
  const std::string theHead = e2e::RequestHead(
      mPort, "SUBSCRIBE /yr/MediaServer_ContentDirectory/event HTTP/1.1\r\nHost: 127.0.0.1\r\nCALLBACK: <http://127.0.0.1:" +
                 std::to_string(theListener.Port()) + "/notify>\r\nNT: upnp:event\r\nTIMEOUT: Second-300\r\n\r\n");
  ASSERT_EQ(0u, theHead.rfind("HTTP/1.1 200", 0)) << theHead;
  ASSERT_TRUE(e2e::WaitUntil([&] { return !theListener.Notifies().empty(); }));
  EXPECT_GE(Number(theListener.Notifies()[0].mBody, "SystemUpdateID"), theBefore) << theListener.Notifies()[0].mBody;

  Rescan();
  EXPECT_EQ(theAfter, SystemUpdateID()) << "a rescan that found nothing";
  WriteBytes(mShared / "Album" / "c.jpg", Fixture("cover.jpg"));
  Rescan();
  EXPECT_EQ(theAfter + 1, SystemUpdateID());
  EXPECT_EQ(0, Stop());
}

}  // namespace
