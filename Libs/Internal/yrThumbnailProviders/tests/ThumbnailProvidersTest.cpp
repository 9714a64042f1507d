// The default, same-name and embedded thumbnail providers with the FreeImage generator over real files.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DefaultThumbnailProvider.h"
#include "DovraneParsers.h"
#include "EmbeddedThumbnailProvider.h"
#include "FreeImageThumbnailGenerator.h"
#include "SameNameThumbnailProvider.h"
#include "yrFile.h"
#include "yrMediaParserManager.h"
#include "yrThumbnailProviderManager.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, so callers check the result for emptiness.
std::string ReadBytes(const fs::path& aPath) {
  std::ifstream theFile(aPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(theFile), {});
}
// Makes missing parent directories and replaces an existing file, which lets a test rewrite
// ConfigPath.ini.
void WriteBytes(const fs::path& aPath, const std::string& aBytes) {
  fs::create_directories(aPath.parent_path());
  std::ofstream(aPath, std::ios::binary) << aBytes;
}

// A picture whose width tells which one was used.
std::string Picture(unsigned aWidth, FREE_IMAGE_FORMAT aFormat = FIF_JPEG) {
  FIBITMAP* theBitmap = FreeImage_Allocate(aWidth, 10, 24);
  FIMEMORY* theMemory = FreeImage_OpenMemory();
  EXPECT_TRUE(FreeImage_SaveToMemory(aFormat, theBitmap, theMemory, 0));
  BYTE* theData = nullptr;
  DWORD theSize = 0;
  FreeImage_AcquireMemory(theMemory, &theData, &theSize);
  // The acquired bytes belong to the memory stream, so they are copied before it is closed.
  std::string theBytes(reinterpret_cast<char*>(theData), theSize);
  FreeImage_CloseMemory(theMemory);
  FreeImage_Unload(theBitmap);
  return theBytes;
}

// Gives each test its own directory tree and a path configuration pointing into it. Tests put
// pictures under mReadOnly or beside media files, then compare thumbnail widths to learn which
// picture a provider used.
class ProvidersTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id and test name keep test runs going on at the same time out of each other's
    // directories.
    mDir = fs::temp_directory_path() / ("thumbprov_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run with the same name may have left behind.
    fs::remove_all(mDir);
    mReadOnly = mDir / "ro";
    fs::create_directories(mReadOnly);
    WriteBytes(mDir / "ConfigPath.ini",
               "[Paths]\nReadOnly=" + mReadOnly.string() + "\nReadWrite=" + (mDir / "rw").string() + "\n");
    // Must be set before a DefaultThumbnailProvider is made, because its constructor looks up the
    // directory once and keeps it.
    setenv("YR_CONFIG_PATH_FILE", (mDir / "ConfigPath.ini").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("YR_CONFIG_PATH_FILE");
    fs::remove_all(mDir);
  }

  // The default path need not exist: the default provider chooses by MIME type and does not open
  // the item.
  static ThumbnailInfo Request(const char* aMimeType, const fs::path& aFile = "/nowhere/x") {
    ThumbnailInfo theInfo;
    theInfo.mMimeType = aMimeType;
    theInfo.mFilePath = yrPathName(aFile.c_str());
    theInfo.mThumbnailID = 2;
    return theInfo;
  }
  // Width of the thumbnail the provider makes; 0 when it makes none.
  unsigned BuiltWidth(yrThumbnailProvider& aProvider, const ThumbnailInfo& anInfo) {
    const fs::path theOut = mDir / "thumb.png";
    // Removes the output of an earlier call, so an old thumbnail cannot be measured by mistake.
    fs::remove(theOut);
    unsigned theWidth = 0;
    {
      // This inner scope ends the life of theFile before FreeImage opens the same path for
      // reading.
      yrFile theFile;
      EXPECT_TRUE(theFile.Create(theOut.c_str()) && theFile.Open(theOut.c_str(), yrFile::kOpenRead | yrFile::kOpenWrite));
      if (!aProvider.BuildThumbnail(&anInfo, &theFile)) return 0;
    }
    FIBITMAP* theBitmap = FreeImage_Load(FIF_PNG, theOut.c_str());
    // FreeImage_Load gives null for a file it cannot read, and the width then stays 0, as for a
    // thumbnail not made.
    if (theBitmap != nullptr) theWidth = FreeImage_GetWidth(theBitmap);
    FreeImage_Unload(theBitmap);
    return theWidth;
  }

  fs::path mDir;
  fs::path mReadOnly;
  FreeImageThumbnailGenerator mGenerator;
};

TEST_F(ProvidersTest, DefaultPicturePerMediaClass) {
  const fs::path theThumbnails = mReadOnly / "Resources" / "Thumbnails";
  WriteBytes(theThumbnails / "DefaultThumbnail.jpg", Picture(20));
  WriteBytes(theThumbnails / "DefaultImageThumbnail.jpg", Picture(40));
  WriteBytes(theThumbnails / "DefaultMusicThumbnail.jpg", Picture(30));
  // No video picture: videos get the general one. The list has no trailing comma.
  DefaultThumbnailProvider theProvider("image,audio,video,x-musicalbum", &mGenerator);
  EXPECT_EQ("Default", theProvider.GetName());
  EXPECT_EQ(theThumbnails.string(), theProvider.GetDirectory().str());
  // mWidth tells the picture used: 20 is the general one, 30 music, 40 image. "IMAGE/png" checks
  // that the class is matched in lower case, and "x-musicalbum" that a type without "/" counts as
  // a class.
  struct Case {
    const char* mMimeType;
    uint32_t mKinds;
    unsigned mWidth;
  } const kCases[] = {
      {"video/mp4", 3, 20}, {"audio/mpeg", 3, 30}, {"IMAGE/png", 3, 40}, {"x-musicalbum", 3, 20},
      {"text/plain", 0, 0}, {"", 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mMimeType);
    ThumbnailInfo theInfo = Request(c.mMimeType);
    EXPECT_EQ(c.mKinds, theProvider.GetPossibleThumbnailFor(&theInfo));
    // The width is compared only for classes on the list, since BuildThumbnail itself does not
    // look at the list.
    if (c.mKinds != 0) {
      EXPECT_EQ(c.mWidth, BuiltWidth(theProvider, theInfo));
    }
  }

  // Entries are whole classes.
  DefaultThumbnailProvider theVideoOnly("audio,video", &mGenerator);
  // The class of "o/x" is "o". It ends "audio" and "video", so a plain search for "o," would find
  // it, while the search for ",o," in ",audio,video," does not.
  ThumbnailInfo theVideo = Request("video/x-msvideo"), theOdd = Request("o/x");
  EXPECT_EQ(3u, theVideoOnly.GetPossibleThumbnailFor(&theVideo));
  EXPECT_EQ(0u, theVideoOnly.GetPossibleThumbnailFor(&theOdd));
}

TEST_F(ProvidersTest, DefaultPicturesMissing) {
  // Pictures straight in the read-only directory when it has no Resources/Thumbnails; every class but
  // the general one: a class without its own picture gets none.
  for (const char* theName : {"DefaultImageThumbnail.jpg", "DefaultVideoThumbnail.jpg", "DefaultMusicThumbnail.jpg"})
    WriteBytes(mReadOnly / theName, Picture(24));
  // Without a Resources/Thumbnails directory the provider settles on mReadOnly itself.
  DefaultThumbnailProvider theProvider("image,audio,video,x-musicalbum", &mGenerator);
  EXPECT_EQ(mReadOnly.string(), theProvider.GetDirectory().str());
  ThumbnailInfo theVideo = Request("video/mp4"), theAlbum = Request("x-musicalbum");
  EXPECT_EQ(3u, theProvider.GetPossibleThumbnailFor(&theVideo));
  EXPECT_EQ(24u, BuiltWidth(theProvider, theVideo));
  // The three class pictures make the provider usable as a whole, but "x-musicalbum" needs the
  // general picture, which is missing, so PickSource returns null.
  EXPECT_EQ(0u, theProvider.GetPossibleThumbnailFor(&theAlbum));
  EXPECT_EQ(0u, BuiltWidth(theProvider, theAlbum));

  // Only two of the three: nothing is offered.
  fs::remove(mReadOnly / "DefaultMusicThumbnail.jpg");
  // A new provider is needed because the note of which pictures exist is taken in the constructor.
  DefaultThumbnailProvider theIncomplete("image,audio,video", &mGenerator);
  // The video picture is still there. The offer is withdrawn because, without the general picture,
  // all three class pictures must exist.
  EXPECT_EQ(0u, theIncomplete.GetPossibleThumbnailFor(&theVideo));
}

// The pictures the build draws, laid out as in the read-only configuration directory.
TEST_F(ProvidersTest, BuiltDefaultPicturesServeEveryClass) {
  // Two steps up from <share>/Resources/Thumbnails gives <share>, the directory the provider joins
  // that path to. A trailing slash on the macro would use up one of the steps.
  const fs::path theShare = fs::path(DEFAULT_THUMBNAILS_DIR).parent_path().parent_path();
  // Replaces the file written by SetUp. The environment variable already names it, so it needs no
  // change.
  WriteBytes(mDir / "ConfigPath.ini", "[Paths]\nReadOnly=" + theShare.string() + "\nReadWrite=" + (mDir / "rw").string() + "\n");
  DefaultThumbnailProvider theProvider("image,audio,video,x-musicalbum", &mGenerator);
  for (const char* theMimeType : {"image/jpeg", "audio/mpeg", "video/mp4", "x-musicalbum"}) {
    SCOPED_TRACE(theMimeType);
    ThumbnailInfo theInfo = Request(theMimeType);
    EXPECT_EQ(3u, theProvider.GetPossibleThumbnailFor(&theInfo));
    EXPECT_EQ(160u, BuiltWidth(theProvider, theInfo));
  }
}

// Records every candidate the provider points at.
class RecordingSameName : public SameNameThumbnailProvider {
public:
  using SameNameThumbnailProvider::SameNameThumbnailProvider;
  // Drives the walk by hand, without looking for the files, and notes the path and MIME type of
  // each candidate until mSource is null.
  std::vector<std::string> Candidates(const ThumbnailInfo& anInfo) {
    std::vector<std::string> thePaths;
    GetFirstPath(&anInfo);
    // The limit of 20 is well above the eight candidates expected, so a walk that never ends fails
    // the comparison instead of hanging.
    for (int i = 0; mSource != nullptr && i < 20; ++i) {
      thePaths.push_back(std::string(mSource->GetPath().GetFullPath().c_str()) + " " + mSource->GetMimeType().c_str());
      GetNextPath(&anInfo);
    }
    return thePaths;
  }
};

TEST_F(ProvidersTest, SameNameCandidatesInOrder) {
  RecordingSameName theProvider("audio,video", &mGenerator);
  EXPECT_EQ("SameName", theProvider.GetName());
  const std::vector<std::string> theExpected = {
      "/music/Album/.track.jpg image/jpeg", "/music/Album/.track.jpeg image/jpeg", "/music/Album/.track.png image/png",
      "/music/Album/.track.bmp image/bmp",  "/music/Album/.Album.jpg image/jpeg",  "/music/Album/.Album.jpeg image/jpeg",
      "/music/Album/.Album.png image/png",  "/music/Album/.Album.bmp image/bmp"};
  EXPECT_EQ(theExpected, theProvider.Candidates(Request("audio/mpeg", "/music/Album/track.mp3")));
  // "image" is not on the list, so GetFirstPath ends the tries before a single candidate is set.
  EXPECT_TRUE(theProvider.Candidates(Request("image/jpeg", "/music/Album/track.jpg")).empty());
}

TEST_F(ProvidersTest, SameNameFindsHiddenPictures) {
  SameNameThumbnailProvider theProvider("audio,video", &mGenerator);
  const fs::path theFolder = mDir / "Films";
  // The content does not matter, as this provider goes by the file's name and the MIME type given.
  WriteBytes(theFolder / "MOVIE.AVI", "not really a film");
  ThumbnailInfo theMovie = Request("video/x-msvideo", theFolder / "MOVIE.AVI");
  EXPECT_EQ(0u, theProvider.GetPossibleThumbnailFor(&theMovie));

  // This is the seventh of the eight candidates, so finding it shows that the search goes on past
  // missing files and over to the folder's name.
  WriteBytes(theFolder / ".Films.png", Picture(33, FIF_PNG));
  EXPECT_EQ(3u, theProvider.GetPossibleThumbnailFor(&theMovie));
  EXPECT_EQ(33u, BuiltWidth(theProvider, theMovie));
  WriteBytes(theFolder / ".MOVIE.jpg", Picture(44));  // the file's own picture comes first
  EXPECT_EQ(44u, BuiltWidth(theProvider, theMovie));

  // Pictures are not in the list: a picture beside one is not its thumbnail.
  WriteBytes(theFolder / "still.jpg", Picture(50));
  // This would be the first candidate for still.jpg, so only the class list can keep it from being
  // used.
  WriteBytes(theFolder / ".still.jpg", Picture(51));
  ThumbnailInfo theStill = Request("image/jpeg", theFolder / "still.jpg");
  EXPECT_EQ(0u, theProvider.GetPossibleThumbnailFor(&theStill));
  EXPECT_EQ(0u, BuiltWidth(theProvider, theStill));
}

// An MP3 file: an ID3v2.3 tag with one APIC frame holding the picture, then MPEG audio frames.
std::string MP3WithCover(const std::string& aPicture, const std::string& anAudio) {
  // The length is given because the text holds zero bytes: 1 for the text encoding, 11 for the
  // MIME type with its end, 1 for the picture type (3, front cover) and 1 for an empty description
  // make 14.
  std::string theBody = std::string("\0image/jpeg\0\x03\0", 14) + aPicture;
  auto theBigEndian = [](uint32_t aValue) {
    return std::string{static_cast<char>(aValue >> 24), static_cast<char>(aValue >> 16), static_cast<char>(aValue >> 8),
                       static_cast<char>(aValue)};
  };
  // An ID3v2.3 frame size is a plain big-endian number that leaves out the frame's own ten-byte
  // header; the two zero bytes are the frame flags.
  std::string theFrame = "APIC" + theBigEndian(static_cast<uint32_t>(theBody.size())) + std::string(2, '\0') + theBody;
  // The tag size counts the whole frame with its header, but not the ten bytes of the tag header.
  const uint32_t theSize = static_cast<uint32_t>(theFrame.size());
  std::string theHeader = std::string("ID3\x03\0\0", 6);
  // The tag size is stored seven bits to a byte, with the top bit clear. A size of 300 is written
  // as 0, 0, 2, 44, because 2 * 128 + 44 = 300.
  for (int theShift = 21; theShift >= 0; theShift -= 7) theHeader += static_cast<char>((theSize >> theShift) & 0x7F);
  return theHeader + theFrame + anAudio;
}

TEST_F(ProvidersTest, EmbeddedCoverArt) {
  const std::string theAudio = ReadBytes(std::string(HALVEST_FIXTURES) + "/notag.mp3");
  ASSERT_FALSE(theAudio.empty());
  WriteBytes(mDir / "cover.mp3", MP3WithCover(Picture(37), theAudio));
  // The same audio without the tag, so the cover is the only difference between the two files.
  WriteBytes(mDir / "plain.mp3", theAudio);
  yrMediaParserManager theParsers(nullptr);
  theParsers.Add(new MP3Parser(nullptr));
  EmbeddedThumbnailProvider theProvider(&theParsers, &mGenerator);
  EXPECT_EQ("Embedded", theProvider.GetName());

  ThumbnailInfo theCover = Request("audio/mpeg", mDir / "cover.mp3");
  EXPECT_EQ(3u, theProvider.GetPossibleThumbnailFor(&theCover));
  EXPECT_EQ(37u, BuiltWidth(theProvider, theCover));
  // The two names fail at different points of ParseForPicture: plain.mp3 has no embedded picture,
  // and missing.mp3 cannot be opened as a stream.
  for (const char* theName : {"plain.mp3", "missing.mp3"}) {
    SCOPED_TRACE(theName);
    ThumbnailInfo theInfo = Request("audio/mpeg", mDir / theName);
    EXPECT_EQ(0u, theProvider.GetPossibleThumbnailFor(&theInfo));
    EXPECT_EQ(0u, BuiltWidth(theProvider, theInfo));
  }
}


// A generator that makes a thumbnail only once all the ones asked together are being made at once.
class MeetingGenerator : public yrThumbnailGenerator {
public:
  // aTogether is the number of calls that must be inside BuildThumbnail before one can succeed.
  // Arrivals are never counted down, so a generator serves for one meeting only.
  explicit MeetingGenerator(uint32_t aTogether) : yrThumbnailGenerator("Meeting"), mTogether(aTogether) {}
  uint32_t CanConvert(const yrCString& aMimeType) override {
    return yrThumbnail_GetMediaClass(aMimeType.c_str()) == "image" ? (kThumbnailJPEG | kThumbnailPNG) : 0;
  }
  bool BuildThumbnail(const ThumbnailInfo*, const yrThumbnailSource* aSource, yrFile* aFile) override {
    std::unique_lock<std::mutex> theLock(mMutex);
    ++mArrived;
    mChanged.notify_all();
    // Waiting releases the mutex, which lets the other calls in. If a provider lets only one call
    // through at a time, the count stays short and the wait gives up after 20 seconds, so the test
    // fails rather than hangs.
    const bool fMet = mChanged.wait_for(theLock, std::chrono::seconds(20), [this] { return mArrived >= mTogether; });
    // One byte stands for the thumbnail. The source is checked as well, so a provider that hands
    // over a missing picture fails.
    return fMet && aSource != nullptr && aSource->Exists() && aFile->Write("x", 1) == 1;
  }

private:
  // mMutex guards mArrived, and mChanged is notified at each arrival.
  const uint32_t mTogether;
  std::mutex mMutex;
  std::condition_variable mChanged;
  uint32_t mArrived = 0;
};

// Each provider makes the thumbnails asked of it at once side by side: none holds a lock of its own while
// the picture is made.
TEST_F(ProvidersTest, ThumbnailsAskedAtOnceAreMadeAtOnce) {
  constexpr uint32_t kTogether = 3;
  const std::string theAudio = ReadBytes(std::string(HALVEST_FIXTURES) + "/notag.mp3");
  ASSERT_FALSE(theAudio.empty());
  // Only the general picture is written, which is enough for the "Default" case: its videos fall
  // back to it. It must be there before that provider is constructed.
  WriteBytes(mReadOnly / "Resources" / "Thumbnails" / "DefaultThumbnail.jpg", Picture(20));
  yrMediaParserManager theParsers(nullptr);
  theParsers.Add(new MP3Parser(nullptr));
  struct Case {
    const char* mName;
    const char* mMimeType;
    // Takes the generator as an argument because each case gets a fresh MeetingGenerator.
    std::function<yrThumbnailProvider*(yrThumbnailGenerator*)> mMake;
    std::function<void(const fs::path&)> mItem;  // writes item i
  } const kCases[] = {
      {"Picture", "image/jpeg", [](yrThumbnailGenerator* g) { return new yrPictureThumbnailProvider(g); },
       [](const fs::path& aPath) { WriteBytes(aPath, Picture(30)); }},
      {"SameName", "audio/mpeg", [](yrThumbnailGenerator* g) { return new SameNameThumbnailProvider("audio,video", g); },
       [&](const fs::path& aPath) {
         WriteBytes(aPath, theAudio);
         // For item0.x this writes .item0.jpg, the first candidate of the same-name provider.
         WriteBytes(aPath.parent_path() / ("." + aPath.stem().string() + ".jpg"), Picture(30));
       }},
      {"Embedded", "audio/mpeg", [&](yrThumbnailGenerator* g) { return new EmbeddedThumbnailProvider(&theParsers, g); },
       [&](const fs::path& aPath) { WriteBytes(aPath, MP3WithCover(Picture(30), theAudio)); }},
      {"Default", "video/mp4", [](yrThumbnailGenerator* g) { return new DefaultThumbnailProvider("video", g); },
       [](const fs::path& aPath) { WriteBytes(aPath, "a film"); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    // Declared before the manager and so destroyed after it, since the manager and the provider
    // hold a pointer to it.
    MeetingGenerator theGenerator(kTogether);
    yrThumbnailProviderManager theManager(nullptr, &theGenerator);
    theManager.AddProvider(c.mMake(&theGenerator));
    std::vector<std::thread> theThreads;
    // int and not bool: std::vector<bool> packs its elements into shared bits, which threads could
    // not write side by side without a data race.
    std::vector<int> theBuilt(kTogether, 0);
    for (uint32_t i = 0; i < kTogether; ++i) {
      const fs::path theItem = mDir / c.mName / ("item" + std::to_string(i) + ".x");
      c.mItem(theItem);
      // i and theItem are copied because they change or end with each round of the loop, while the
      // thread may run later. The rest is captured by reference and outlives the threads, which
      // are joined below.
      theThreads.emplace_back([&, i, theItem] {
        ThumbnailInfo theInfo = Request(c.mMimeType, theItem);
        const fs::path theOut = mDir / c.mName / ("thumb" + std::to_string(i));
        yrFile theFile;
        // Each thread writes to its own output file and its own element of theBuilt, so the
        // threads share only the manager and what lies behind it.
        theBuilt[i] = theFile.Create(theOut.c_str()) && theFile.Open(theOut.c_str(), yrFile::kOpenRead | yrFile::kOpenWrite) &&
                      theManager.BuildThumbnail(&theInfo, &theFile, false);
      });
    }
    // The joins come before theBuilt is read and before the manager and generator go out of scope.
    for (std::thread& theThread : theThreads) theThread.join();
    EXPECT_EQ(std::vector<int>(kTogether, 1), theBuilt);
  }
}

}  // namespace
