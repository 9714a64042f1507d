// Metadata side files: their names, the checks of an UpdateObject, values that must read back exactly,
// and the scan that overlays them.
#include <string.h>

#include "CDSMetadataFile.h"
#include "TamarelUpdaterFixture.h"
#include "yrDir.h"
#include "yrMediaInfo.h"
#include "yrPropertyList.h"

namespace {

std::string ReadAll(const fs::path& aPath) {
  std::ifstream theStream(aPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(theStream), std::istreambuf_iterator<char>());
}

TEST(CDSMetadataFileName, BesideTheFileWithoutItsExtension) {
  struct Case {
    const char* mMedia;
    const char* mSideFile;
  } const kCases[] = {
      {"/m/song.mp3", "/m/.song.mtdt"},
      {"/m/song.flac", "/m/.song.mtdt"},  // shared by files that differ only in extension
      {"/m/a.b.mp3", "/m/.a.b.mtdt"},
      {"/m/.hidden.mp3", "/m/..hidden.mtdt"},
      {"/m/noext", "/m/.noext.mtdt"},
      {"/m/x.mp3.playsingle", "/m/.x.mp3.mtdt"},
      {"/m/dir/", ""},  // no file: no side file
      {"song.mp3", ""},  // no folder to put it in
      {"", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mMedia);
    yrPathName thePath(yrCString("/left/over"));
    EXPECT_FALSE(CDSMetadataFile::GetMetadataFilePath(c.mMedia, &thePath));
    EXPECT_EQ(c.mSideFile, thePath.GetFullPath().str());
  }
  const fs::path theDir = FreshTestFolder("mtdtname");
  fs::create_directories(theDir);
  std::ofstream(theDir / ".song.mtdt") << "";
  yrPathName thePath;
  EXPECT_TRUE(CDSMetadataFile::GetMetadataFilePath((theDir / "song.mp3").c_str(), &thePath));
  EXPECT_EQ((theDir / ".song.mtdt").string(), thePath.GetFullPath().str());
  fs::remove_all(theDir);
}

// What the file holds reads back exactly, whatever the text; a hand-written file is read with care.
TEST(CDSMetadataFileValues, HostileValuesRoundTrip) {
  const fs::path theDir = FreshTestFolder("mtdtvalues");
  fs::create_directories(theDir);
  const std::string theMedia = (theDir / "song.mp3").string();
  const char* const kValues[] = {
      "two\nlines",         " blanks around\t",   "\\n is not a line end", "x=y; [metadata] #c",
      "a\\,b,c",            "tab\there\r\nthere", "\xC3\xA9t\xC3\xA9",     "\\",
      "\\s",                " ",
  };
  for (const char* theValue : kValues) {
    SCOPED_TRACE(theValue);
    {
      CDSMetadataFile theFile(yrPathName(yrCString((theDir / ".song.mtdt").string())));
      ASSERT_TRUE(theFile.Set("dc:title", theValue));
      ASSERT_TRUE(theFile.Set("upnp:album", "kept"));
      ASSERT_TRUE(theFile.Save());
    }
    yrMediaInfo theInfo;
    CDSMetadataFile::Update(theMedia.c_str(), &theInfo);
    EXPECT_EQ(theValue, theInfo.GetTitle().str());
    EXPECT_EQ("kept", theInfo.GetAlbum().str());
    // One line per key whatever the value: nothing the value holds can start a key of its own.
    const std::string theText = ReadAll(theDir / ".song.mtdt");
    EXPECT_EQ(4, std::count(theText.begin(), theText.end(), '\n')) << theText;
  }

  // Written by hand: unknown keys ignored, tag names in any case, an empty title is not a title, an
  // empty album is, an over-long title is cut to 255 characters without splitting one, binary junk.
  std::string theLong;
  for (int i = 0; i < 300; i++) theLong += "\xC3\xA9";
  std::ofstream(theDir / ".song.mtdt") << "garbage\x01\xFF\n[metadata]\nDC:TITLE=" << theLong
                                        << "\nupnp:album=\nupnp:rating=5\ndc:creator=Me\n[other]\nupnp:genre=No\n";
  yrMediaInfo theInfo;
  theInfo.SetAlbum("Old Album");
  theInfo.SetGenre("Old Genre");
  CDSMetadataFile::Update(theMedia.c_str(), &theInfo);
  EXPECT_EQ(510u, theInfo.GetTitle().GetLength());
  EXPECT_EQ("", theInfo.GetAlbum().str());
  EXPECT_EQ("Me", theInfo.GetCreator().str());
  EXPECT_EQ("Old Genre", theInfo.GetGenre().str());
  std::ofstream(theDir / ".song.mtdt") << "[metadata]\ndc:title=\n";
  theInfo.SetTitle("Kept");
  CDSMetadataFile::Update(theMedia.c_str(), &theInfo);
  EXPECT_EQ("Kept", theInfo.GetTitle().str());
  fs::remove_all(theDir);
}

TEST(CDSMetadataFileFragments, OneElementOrNothing) {
  struct Case {
    const char* mXML;
    int mResult;
    const char* mTag;
    const char* mValue;
  } const kCases[] = {
      {"", 0, "", ""},
      {"  \n", 0, "", ""},
      {"<dc:title>Old</dc:title>", 0, "dc:title", "Old"},
      {" <upnp:album a=\"1\">Rock &amp; Roll &#233;</upnp:album>\n", 0, "upnp:album", "Rock & Roll \xC3\xA9"},
      {"<upnp:album/>", 0, "upnp:album", ""},
      {"<title>x</title>", 0, "title", "x"},
      {"<dc:title>Old", -3, "", ""},
      {"<dc:title>Old</upnp:album>", -3, "", ""},
      {"</dc:title>", -3, "", ""},
      {"Old", -3, "", ""},
      {"junk<dc:title>Old</dc:title>", -3, "", ""},
      {"<dc:title>A</dc:title><upnp:album>B</upnp:album>", -3, "", ""},
      {"<dc:title>A</dc:title>junk", -3, "", ""},
      {"<", -3, "", ""},
      {"<!-- <dc:title>x</dc:title>", -3, "", ""},
      // A value is kept as valid UTF-8 that XML may carry, whether its bytes came raw or as references.
      {"<dc:title>Caf\xE9 \xC3\x28</dc:title>", 0, "dc:title", "Caf\xEF\xBF\xBD \xEF\xBF\xBD("},
      {"<dc:title>A&#1;B&#xFFFE;C</dc:title>", 0, "dc:title", "A\xEF\xBF\xBD" "B\xEF\xBF\xBD" "C"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mXML);
    yrCString theTag("x"), theValue("x");
    EXPECT_EQ(c.mResult, CDSMetadataFile::FetchXML(c.mXML, &theTag, &theValue));
    EXPECT_EQ(c.mTag, theTag.str());
    EXPECT_EQ(c.mValue, theValue.str());
  }
  // Every cut of a fragment is read or refused, never read past.
  const std::string theWhole = "<dc:title a='1'>x &amp; <b>y</b> &#233;</dc:title>";
  for (size_t i = 1; i < theWhole.size(); i++) {
    yrCString theTag, theValue;
    EXPECT_EQ(-3, CDSMetadataFile::FetchXML(theWhole.substr(0, i).c_str(), &theTag, &theValue)) << i;
  }
}

// The checks of one UpdateObject, from the request's two lists to what the side file holds.
class CDSMetadataFileSetTest : public ::testing::Test {
protected:
  void SetUp() override {
    mDir = FreshTestFolder("mtdtset");
    fs::create_directories(mDir);
    mMedia = mDir / "song.mp3";
    std::ofstream(mMedia) << "media";
    mObject = CDSObject_New();
    yrPropertyList_SetString(mObject->mPropertyList, kCDSTag_Title, "Old");
    yrPropertyList_SetString(mObject->mPropertyList, kCDSTag_Creator, "Ann, Bob");
    yrPropertyList_SetString(mObject->mPropertyList, kCDSTag_Album, "Blue");
  }
  void TearDown() override {
    CDSObject_Delete(mObject);
    fs::remove_all(mDir);
  }
  // The side file's "metadata" keys as "key=value;..." in file order; "-" when there is none.
  std::string SideFile() {
    yrPathName thePath;
    if (!CDSMetadataFile::GetMetadataFilePath(mMedia.c_str(), &thePath)) return "-";
    yrConfigFile* theFile = yrConfigFile_New(thePath.GetFullPath().c_str());
    std::string theText;
    for (uint32_t i = 0; i < yrConfigFile_GetKeyCount(theFile, "metadata"); i++) {
      char* theName = yrConfigFile_GetKeyName(theFile, "metadata", i);
      char* theValue = yrConfigFile_GetString(theFile, "metadata", theName, "");
      theText += std::string(theName) + "=" + CDSMetadataFile::DecodeValue(theValue).str() + ";";
      free(theName);
      free(theValue);
    }
    yrConfigFile_Delete(theFile);
    return theText;
  }

  fs::path mDir;
  fs::path mMedia;
  CDSObject* mObject = nullptr;
};

TEST_F(CDSMetadataFileSetTest, ChecksOfAnUpdateObject) {
  const std::string theLong(300, 'x');
  const std::string theLongNew = "<dc:title>" + theLong + "</dc:title>";
  struct Case {
    const char* mCurrent;
    const char* mNew;
    int mCode;
    const char* mText;
    std::string mSideFile;
  } const kCases[] = {
      {"<dc:title>Old</dc:title>", "<dc:title>New</dc:title>", 0, "", "dc:title=New;"},
      {"<DC:Title>Old</DC:Title>", "<dc:title>New</dc:title>", 0, "", "dc:title=New;"},
      {"<dc:title>Other</dc:title>", "<dc:title>New</dc:title>", 702, "Invalid curent tag value", "-"},
      {"<dc:title>Old</dc:title>", "<dc:title></dc:title>", 704, "Invalid new tag value", "-"},
      {"<dc:title>Old</dc:title>", "", 704, "Invalid new tag value", "-"},
      {"", "<dc:title>New</dc:title>", 702, "Invalid curent tag value", "-"},
      {"<upnp:album>Blue</upnp:album>", "<upnp:album></upnp:album>", 0, "", "upnp:album=;"},
      {"<upnp:album>Blue</upnp:album>", "", 0, "", "upnp:album=;"},
      {"", "<upnp:genre>Jazz</upnp:genre>", 0, "", "upnp:genre=Jazz;"},
      {"<upnp:genre></upnp:genre>", "<upnp:genre>Jazz</upnp:genre>", 0, "", "upnp:genre=Jazz;"},
      // The creator holds a comma: escaped in the request, one value all the same.
      {"<dc:creator>Ann\\, Bob</dc:creator>", "<dc:creator>A\\\\B\\, C</dc:creator>", 0, "", "dc:creator=A\\B, C;"},
      {"<dc:title>Old</dc:title>,<upnp:album>Blue</upnp:album>", "<dc:title>New</dc:title>", 706,
       "UpdateObject (current and new tag count is different)", "-"},
      {"<dc:title>Old</dc:title>", "<upnp:album>New</upnp:album>", 600, "UpdateObject (tag mismatch)", "-"},
      {"<dc:title>Old", "<dc:title>New</dc:title>", 600, "UpdateObject (Unable to parse parameters)", "-"},
      {"<res@dlna:resumeUpload>0</res@dlna:resumeUpload>", "", 702, "UpdateObject (Invalid current tag value)", "-"},
      {"", "<res@dlna:resumeUpload>1</res@dlna:resumeUpload>", 702, "UpdateObject (Invalid current tag value)", "-"},
      // Tags the side file does not hold are passed over.
      {"<upnp:rating>1</upnp:rating>", "<upnp:rating>5</upnp:rating>", 0, "", ""},
      {"<dc:title>Old</dc:title>", theLongNew.c_str(), 0, "", "dc:title=" + theLong.substr(0, 255) + ";"},
      // A later pair fails: the earlier one is not saved either.
      {"<upnp:album>Blue</upnp:album>,<dc:title>Other</dc:title>", "<upnp:album>Red</upnp:album>,<dc:title>New</dc:title>",
       702, "Invalid curent tag value", "-"},
      {"<upnp:album>Blue</upnp:album>,<dc:title>Old</dc:title>", "<upnp:album>Red</upnp:album>,<dc:title>New</dc:title>",
       0, "", "upnp:album=Red;dc:title=New;"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.mCurrent) + " -> " + c.mNew);
    fs::remove(mDir / ".song.mtdt");
    fs::last_write_time(mMedia, fs::file_time_type::clock::now() - std::chrono::hours(24));
    int64_t theBefore = 0, theAfter = 0;
    ASSERT_TRUE(yrDir::GetTimes(mMedia.c_str(), nullptr, &theBefore, nullptr));
    yrCString theSerialized;
    yrError theError = CDSMetadataFile::Serialize(c.mCurrent, c.mNew, &theSerialized);
    if (theError.IsSuccess()) theError = CDSMetadataFile::Set(mMedia.c_str(), mObject, theSerialized.c_str());
    EXPECT_EQ(c.mCode, theError.GetCode());
    EXPECT_EQ(c.mText, theError.GetText().str());
    EXPECT_EQ(c.mSideFile, SideFile());
    ASSERT_TRUE(yrDir::GetTimes(mMedia.c_str(), nullptr, &theAfter, nullptr));
    // Only a saved change makes the next scan look at the file again.
    if (c.mCode == 0)
      EXPECT_GT(theAfter, theBefore + 3600 * 1000);
    else
      EXPECT_EQ(theBefore, theAfter);
  }

  // Changes add up in one side file, and a failed save is reported.
  yrCString theSerialized;
  ASSERT_TRUE(CDSMetadataFile::Serialize("<dc:title>Old</dc:title>", "<dc:title>New</dc:title>", &theSerialized)
                  .IsSuccess());
  ASSERT_EQ(0, CDSMetadataFile::Set(mMedia.c_str(), mObject, theSerialized.c_str()).GetCode());
  ASSERT_TRUE(CDSMetadataFile::Serialize("", "<upnp:genre>Jazz</upnp:genre>", &theSerialized).IsSuccess());
  ASSERT_EQ(0, CDSMetadataFile::Set(mMedia.c_str(), mObject, theSerialized.c_str()).GetCode());
  EXPECT_EQ("upnp:album=Red;dc:title=New;upnp:genre=Jazz;", SideFile());
  // A media file that is gone leaves no side file (nor folder) behind.
  for (const char* theGone : {"nothere.mp3", "gone/song.mp3"}) {
    const yrError theTouch = CDSMetadataFile::Set((mDir / theGone).c_str(), mObject, theSerialized.c_str());
    EXPECT_EQ(501, theTouch.GetCode());
    EXPECT_EQ("Action failed (Error changing modification file)", theTouch.GetText().str());
  }
  EXPECT_FALSE(fs::exists(mDir / ".nothere.mtdt"));
  EXPECT_FALSE(fs::exists(mDir / "gone"));
  // Not made by Serialize: an odd count is not a list of pairs.
  EXPECT_EQ(600, CDSMetadataFile::Set(mMedia.c_str(), mObject, "<dc:title>Old</dc:title>").GetCode());
}

// The scan overlays the side file when the option is on, and ignores it when off; an UpdateObject's
// change shows after the next rescan.
class MetadataScanTest : public UpdaterFixture {
protected:
  struct Attributes {
    std::string mTitle, mCreator, mGenre, mAlbum;
  };
  Attributes Of(const char* aName) {
    Attributes a;
    a.mTitle = Items()[aName].mTitle;
    const std::string theKey = std::to_string(Items()[aName].mKey);
    a.mCreator = Text(("SELECT Creator FROM MediaAttribute WHERE MediaKey = " + theKey + ";").c_str());
    a.mGenre = Text(("SELECT Genre FROM MediaAttribute WHERE MediaKey = " + theKey + ";").c_str());
    a.mAlbum = Text(("SELECT Album FROM MediaAttribute WHERE MediaKey = " + theKey + ";").c_str());
    return a;
  }
};

TEST_F(MetadataScanTest, SideFileOverlaysTheParsedTags) {
  Put("song.mp3", "a.mp3");
  Touch(Put("song.mp3", "b.mp3"), -100);
  Write(".a.mtdt", "[metadata]\ndc:title=New\\nTitle\ndc:creator=Someone\nupnp:genre=Jazz\nupnp:album=\\sBlue\n");
  ShareAndScan();
  const Attributes theParsed = Of("b.mp3");
  ASSERT_EQ("Song Title", theParsed.mTitle);
  Attributes theOff = Of("a.mp3");
  EXPECT_EQ(theParsed.mTitle, theOff.mTitle);
  EXPECT_EQ(theParsed.mCreator, theOff.mCreator);
  EXPECT_EQ(theParsed.mAlbum, theOff.mAlbum);

  TamarelUpdaterSettings theSettings;
  theSettings.mfSupportUpdateObject = true;
  MakeUpdater(theSettings);
  ASSERT_TRUE(mDB->RebuildDatabase(false, ""));
  Scan();
  Attributes theOn = Of("a.mp3");
  EXPECT_EQ("New\nTitle", theOn.mTitle);
  EXPECT_EQ("Someone", theOn.mCreator);
  EXPECT_EQ("Jazz", theOn.mGenre);
  EXPECT_EQ(" Blue", theOn.mAlbum);
  EXPECT_EQ(theParsed.mTitle, Of("b.mp3").mTitle);

  // An UpdateObject on b.mp3 as it is served: written, the file touched, seen by the next rescan.
  CDSObject* theObject = CDSObject_New();
  yrPropertyList_SetString(theObject->mPropertyList, kCDSTag_Title, theParsed.mTitle.c_str());
  yrCString theSerialized;
  ASSERT_TRUE(CDSMetadataFile::Serialize("<dc:title>Song Title</dc:title>", "<dc:title>Edited\\, again</dc:title>",
                                         &theSerialized)
                  .IsSuccess());
  EXPECT_EQ(0, CDSMetadataFile::Set((mMedia / "b.mp3").c_str(), theObject, theSerialized.c_str()).GetCode());
  CDSObject_Delete(theObject);
  Touch(mMedia, 10);  // the folder's date moved by the new side file, whatever the clock's grain
  Rescan();
  EXPECT_EQ("Edited, again", Of("b.mp3").mTitle);
  EXPECT_EQ(0u, Items().count(".b.mtdt"));
}

}  // namespace
