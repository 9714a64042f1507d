// Ini files over two directories; the path file; the single-file C functions.
#include "yrConfig.h"
#include "yrConfigConfig.h"
#include "yrConfigFile.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// A temporary folder removed with its content at the end.
class TempDir {
public:
  // mkdtemp replaces the X characters in place, so the template must be a writable array. If it
  // fails, the path stays empty, which SetUp of the fixture checks for.
  TempDir() {
    char thePath[] = "/tmp/yrConfigTestXXXXXX";
    if (mkdtemp(thePath) != nullptr) mPath = thePath;
  }
  // With an empty path no folder was made, so there is nothing to remove.
  ~TempDir() {
    if (!mPath.empty()) (void)system(("rm -rf '" + mPath + "'").c_str());
  }
  const std::string& Path() const { return mPath; }
  std::string Sub(const std::string& aName) const { return mPath + "/" + aName; }

private:
  std::string mPath;
};

// Replaces the whole file. Binary mode keeps line ends as given, which matters for the tests with
// "\r\n". The folder must exist already.
void WriteFile(const std::string& aPath, const std::string& aText) {
  std::ofstream theFile(aPath, std::ios::binary | std::ios::trunc);
  theFile << aText;
}

// A file that cannot be opened reads as empty text.
std::string ReadFile(const std::string& aPath) {
  std::ifstream theFile(aPath, std::ios::binary);
  std::stringstream theText;
  theText << theFile.rdbuf();
  return theText.str();
}

// Names come in the order readdir gives them, so a caller that expects more than one has to sort.
// Names that begin with a dot are left out, and with them "." and "..". A folder that cannot be
// opened gives an empty list.
std::vector<std::string> ListDir(const std::string& aPath) {
  std::vector<std::string> theNames;
  if (DIR* theDir = opendir(aPath.c_str())) {
    while (dirent* theEntry = readdir(theDir))
      if (theEntry->d_name[0] != '.') theNames.push_back(theEntry->d_name);
    closedir(theDir);
  }
  return theNames;
}

// Gives each test its own temporary folder with an empty "ro" and "rw" inside, the read-only and
// the read-write layer of a yrConfig.
class yrConfigTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Stops the setup when there is no folder; the paths below would otherwise start at the root
    // directory.
    ASSERT_FALSE(mDir.Path().empty());
    mkdir(mDir.Sub("ro").c_str(), 0755);
    mkdir(mDir.Sub("rw").c_str(), 0755);
  }
  std::string RO() const { return mDir.Sub("ro"); }
  std::string RW() const { return mDir.Sub("rw"); }
  TempDir mDir;
};

TEST_F(yrConfigTest, ReadWriteCopyOverridesKeyByKey) {
  // One file with the forms a reader must cope with: a byte order mark, a key before the first
  // section, "\r\n" line ends, blanks around names and values, and a line that is no entry. A
  // semicolon starts a comment only at the beginning of a line, so the one in UserAgent belongs to
  // the value.
  WriteFile(RO() + "/S.ini",
            "\xEF\xBB\xBF; vendor defaults\n"
            "top=level\n"
            "[UPnP]\r\n"
            "  FriendlyName = Vendor Name  \r\n"
            "DLNALifeTime=7\n"
            "# comment\n"
            "junk line without equals\n"
            "UserAgent=Mozilla/5.0 (X11; Linux) ; not a comment\n"
            "[ThumbnailSize]\nFoo=160\nOther=320\n");
  // The section and key are spelled in lower case here and must still override [UPnP]
  // FriendlyName. [Extra] has no keys but exists as a section.
  WriteFile(RW() + "/S.ini", "[upnp]\nfriendlyname=User Name\nNew=1\nNew=2\n[Extra]\n");
  yrConfig theConfig(RO().c_str(), RW().c_str(), "S.ini");
  EXPECT_TRUE(theConfig.WasRead());
  EXPECT_EQ("User Name", theConfig.GetString("UPnP", "FriendlyName", "x"));
  EXPECT_EQ("User Name", theConfig.GetString("UPNP", "FRIENDLYNAME", "x"));  // names ignore case
  EXPECT_EQ(7u, theConfig.GetUInt32("UPnP", "DLNALifeTime", 5));              // only in the read-only file
  EXPECT_EQ("2", theConfig.GetString("UPnP", "New"));                         // last one in a file wins
  EXPECT_EQ("Mozilla/5.0 (X11; Linux) ; not a comment", theConfig.GetString("UPnP", "UserAgent"));
  // Keys that stand before the first section header belong to the section with the empty name.
  EXPECT_EQ("level", theConfig.GetString("", "top"));
  EXPECT_EQ("dflt", theConfig.GetString("UPnP", "Missing", "dflt"));
  // FriendlyName, DLNALifeTime, UserAgent and New: a key found in both files counts once, and so
  // does one given twice in a file.
  EXPECT_EQ(4u, theConfig.GetKeyCount("upnp"));
  EXPECT_EQ(2u, theConfig.GetKeyCount("ThumbnailSize"));
  // Keys are numbered from 0 in the order of the file, so Foo is 0 and Other is 1; an index past
  // the last one gives empty text.
  EXPECT_EQ("Other", theConfig.GetKeyName("ThumbnailSize", 1));
  EXPECT_EQ("", theConfig.GetKeyName("ThumbnailSize", 2));
  EXPECT_EQ(0u, theConfig.GetKeyCount("Nothing"));
  EXPECT_TRUE(theConfig.HasSection("extra"));
  EXPECT_EQ(&theConfig, theConfig.GetConfigFile());
}

// Missing files are no error: the object can be used, WasRead tells the difference, and each
// getter returns the default it was given.
TEST_F(yrConfigTest, MissingFilesGiveDefaults) {
  yrConfig theConfig(RO().c_str(), RW().c_str(), "None.ini");
  EXPECT_FALSE(theConfig.WasRead());
  EXPECT_EQ(30u, theConfig.GetUInt32("HTTPStreaming", "StallingTimeOut", 30));
  EXPECT_TRUE(theConfig.OptionIsSet("UPnP", "ProvideSize", true));
  EXPECT_EQ("allow", theConfig.GetString("Authorization", "Default", "allow"));
}

TEST_F(yrConfigTest, OptionSyntax) {
  struct Case {
    const char* mText;
    int mExpected;  // 1 on, 0 off, -1 default
  };
  const Case theCases[] = {
      {"1", 1},      {"yes", 1},  {"TRUE", 1},  {"On", 1},  {" on ", 1}, {"0", 0},   {"no", 0},
      {"False", 0},  {"OFF", 0},  {"", -1},     {"2", -1},  {"y", -1},   {"01", -1}, {"enabled", -1},
  };
  std::string theText = "[O]\n";
  // Keys are numbered because the texts under test include an empty one and could not serve as
  // names.
  for (size_t i = 0; i < sizeof theCases / sizeof theCases[0]; ++i)
    theText += "k" + std::to_string(i) + "=" + theCases[i].mText + "\n";
  WriteFile(RO() + "/O.ini", theText);
  yrConfig theConfig(RO().c_str(), RW().c_str(), "O.ini");
  for (size_t i = 0; i < sizeof theCases / sizeof theCases[0]; ++i) {
    std::string theKey = "k" + std::to_string(i);
    bool theOn = theCases[i].mExpected == 1;
    bool theOff = theCases[i].mExpected == 0;
    // Asking with both defaults tells the three outcomes apart: "on" gives true twice, "off" gives
    // false twice, and an unrecognised text such as "2" follows the default.
    EXPECT_EQ(!theOff, theConfig.OptionIsSet("O", theKey.c_str(), true)) << theCases[i].mText;
    EXPECT_EQ(theOn, theConfig.OptionIsSet("O", theKey.c_str(), false)) << theCases[i].mText;
  }
  EXPECT_FALSE(theConfig.OptionIsSet("O", "missing", false));
  EXPECT_TRUE(theConfig.OptionIsSet("O", "missing", true));
}

TEST_F(yrConfigTest, NumbersRejectJunk) {
  WriteFile(RO() + "/N.ini",
            "[N]\nok=15\nhex=0x40000\nneg=-3\njunk=12abc\nempty=\nhuge=99999999999\nspace= 8 \n");
  yrConfig theConfig(RO().c_str(), RW().c_str(), "N.ini");
  struct Case {
    const char* mKey;
    uint32_t mUInt32;
    int32_t mInt32;
  };
  // The defaults 77 and -77 differ, so a fallback is visible for each type. "neg" is a valid
  // signed number but falls back to 77 when read as unsigned; "huge" does not fit 32 bits in
  // either.
  const Case theCases[] = {{"ok", 15, 15},     {"hex", 0x40000, 0x40000}, {"neg", 77, -3}, {"junk", 77, -77},
                           {"empty", 77, -77}, {"huge", 77, -77},         {"space", 8, 8}, {"missing", 77, -77}};
  for (const Case& theCase : theCases) {
    EXPECT_EQ(theCase.mUInt32, theConfig.GetUInt32("N", theCase.mKey, 77)) << theCase.mKey;
    EXPECT_EQ(theCase.mInt32, theConfig.GetInt32("N", theCase.mKey, -77)) << theCase.mKey;
  }
}

TEST_F(yrConfigTest, SaveWritesMergedContentToReadWriteDirectoryAndReloads) {
  WriteFile(RO() + "/S.ini", "[UPnP]\nFriendlyName=Vendor\nKeep=ro\n[Plugins]\nExample=0\n");
  // Kept to prove later that saving has not touched the read-only file.
  const std::string theReadOnlyText = ReadFile(RO() + "/S.ini");
  std::string theNewDir = mDir.Sub("rw-new/deeper");  // made by Save
  {
    // This object ends with the block, so what is checked below comes from the files and not from
    // its memory.
    yrConfig theConfig(RO().c_str(), theNewDir.c_str(), "S.ini");
    EXPECT_TRUE(theConfig.SetString("UPnP", "FriendlyName", "Mine"));
    EXPECT_TRUE(theConfig.SetUInt32("Playspeed", "Options", 3));
    EXPECT_TRUE(theConfig.SetString("", "global", "g"));
    EXPECT_TRUE(theConfig.SetOption("Plugins", "Other", false));
    EXPECT_TRUE(theConfig.RemoveKey("plugins", "EXAMPLE"));
    // The key is already gone, and removing a missing key reports false.
    EXPECT_FALSE(theConfig.RemoveKey("plugins", "EXAMPLE"));
    EXPECT_TRUE(theConfig.Save());
  }
  EXPECT_EQ(theReadOnlyText, ReadFile(RO() + "/S.ini"));  // never written
  EXPECT_EQ(std::vector<std::string>{"S.ini"}, ListDir(theNewDir));  // no temporary file left

  yrConfig theAgain(RO().c_str(), theNewDir.c_str(), "S.ini");
  EXPECT_EQ("Mine", theAgain.GetString("UPnP", "FriendlyName"));
  EXPECT_EQ("ro", theAgain.GetString("UPnP", "Keep"));
  EXPECT_EQ(3u, theAgain.GetUInt32("Playspeed", "Options"));
  EXPECT_EQ("g", theAgain.GetString("", "global"));
  EXPECT_FALSE(theAgain.OptionIsSet("Plugins", "Other", true));
  // A removed key that the read-only file holds comes back from it.
  EXPECT_EQ("0", theAgain.GetString("Plugins", "Example"));

  // Unsaved changes go on Reload.
  theAgain.SetString("UPnP", "FriendlyName", "Unsaved");
  EXPECT_TRUE(theAgain.Reload());
  EXPECT_EQ("Mine", theAgain.GetString("UPnP", "FriendlyName"));
}

TEST_F(yrConfigTest, SaveKeepsOnlyWhatDiffersFromTheReadOnlyFile) {
  WriteFile(RO() + "/S.ini", "[WebServer]\nPort=0\n[UPnP]\nFriendlyName=Den\n");
  {
    yrConfig theConfig(RO().c_str(), RW().c_str(), "S.ini");
    EXPECT_TRUE(theConfig.SetString("UPnP", "UDN", "1234"));
    EXPECT_TRUE(theConfig.SetString("UPnP", "FriendlyName", "Den"));  // the read-only value: no override
    EXPECT_TRUE(theConfig.Save());
  }
  // Only the key that differs is written: Port was never set, and FriendlyName was set to the
  // value the read-only file has. The blank line ends the section.
  EXPECT_EQ("[UPnP]\nUDN=1234\n\n", ReadFile(RW() + "/S.ini"));

  // The read-only file changes later: its new values show, the saved key stays.
  WriteFile(RO() + "/S.ini", "[WebServer]\nPort=8200\n[UPnP]\nFriendlyName=Attic\n");
  yrConfig theAgain(RO().c_str(), RW().c_str(), "S.ini");
  // Port was not copied into the saved file, so the new 8200 shows through. A copied 0 would have
  // hidden it.
  EXPECT_EQ(8200u, theAgain.GetUInt32("WebServer", "Port", 0));
  EXPECT_EQ("Attic", theAgain.GetString("UPnP", "FriendlyName"));
  EXPECT_EQ("1234", theAgain.GetString("UPnP", "UDN"));
}

TEST_F(yrConfigTest, SettersCannotAddLinesOrBadNames) {
  yrConfig theConfig(RO().c_str(), RW().c_str(), "W.ini");
  // The set succeeds, but line breaks in the value become blanks, so the text stays on one line
  // and cannot open a section of its own.
  EXPECT_TRUE(theConfig.SetString("UPnP", "FriendlyName", "evil\n[Paths]\nReadOnly=/etc"));
  // Names are refused rather than changed. An equals sign would end the key early, a line break
  // would start a new line, and a leading semicolon would turn the entry into a comment.
  EXPECT_FALSE(theConfig.SetString("UPnP", "a=b", "x"));
  EXPECT_FALSE(theConfig.SetString("UPnP", "a\nb", "x"));
  EXPECT_FALSE(theConfig.SetString("UPnP", ";c", "x"));
  EXPECT_FALSE(theConfig.SetString("UPnP", "", "x"));
  // The bracket would close the section header too early.
  EXPECT_FALSE(theConfig.SetString("Bad]Section", "k", "x"));
  ASSERT_TRUE(theConfig.Save());
  yrConfig theAgain(RO().c_str(), RW().c_str(), "W.ini");
  EXPECT_EQ("evil [Paths] ReadOnly=/etc", theAgain.GetString("UPnP", "FriendlyName"));
  EXPECT_FALSE(theAgain.HasSection("Paths"));
  // Refused calls leave no empty section behind, so UPnP is the only one.
  EXPECT_EQ(1u, theAgain.GetSectionCount());
}

TEST_F(yrConfigTest, FailedSaveReportsFalseAndLeavesNoTemporary) {
  // The target name is taken by a directory: the rename cannot happen.
  yrConfig theBlocked(RO().c_str(), RW().c_str(), "Blocked.ini");
  theBlocked.SetString("A", "k", "v");
  // Made after the object was created, so that it is the save that meets the directory.
  mkdir((RW() + "/Blocked.ini").c_str(), 0755);
  EXPECT_FALSE(theBlocked.Save());
  // The directory is still there and nothing else is: the temporary file was removed after the
  // rename failed.
  EXPECT_EQ(std::vector<std::string>{"Blocked.ini"}, ListDir(RW()));
  // The read-write directory cannot be made (a file is in the way).
  WriteFile(mDir.Sub("afile"), "x");
  // "afile" is a plain file, so no directory can be made below it.
  yrConfig theNoDir(RO().c_str(), mDir.Sub("afile/rw").c_str(), "F.ini");
  EXPECT_FALSE(theNoDir.Save());
  // No read-write layer: nothing to save to.
  yrConfig theNoLayer(RO().c_str(), "", "F.ini");
  EXPECT_FALSE(theNoLayer.Save());
}

// A writer killed at any moment leaves the file whole, the old or the new version, never a part of one;
// the temporary copy a killed writer leaves behind goes at the next save.
TEST_F(yrConfigTest, KilledWriterLeavesTheFileWhole) {
  const std::string theFile = RW() + "/K.ini";
  const std::string theFiller(200, 'x');
  // Every save writes one version number into the first and the last section, with 100 KB between.
  auto SaveVersion = [&](yrConfig& aConfig, unsigned aVersion) {
    // With the version at both ends of the file, a cut or mixed file shows as two different
    // numbers or a missing one.
    aConfig.SetUInt32("First", "Version", aVersion);
    for (int k = 0; k < 500; ++k) aConfig.SetString("Body", ("k" + std::to_string(k)).c_str(), theFiller.c_str());
    aConfig.SetUInt32("Last", "Version", aVersion);
    return aConfig.Save();
  };
  // The fixed seed repeats the same waiting times in each run, though where the kill lands still
  // depends on scheduling.
  std::mt19937 theRandom(1234);
  pid_t theLastChild = 0;
  for (int theRound = 0; theRound < 20; ++theRound) {
    SCOPED_TRACE(theRound);
    int thePipe[2];
    // The child uses the pipe to report its first finished save. Killed before that, it might
    // leave no file at all to check.
    ASSERT_EQ(0, pipe(thePipe));
    const pid_t theChild = fork();
    ASSERT_GE(theChild, 0);
    if (theChild == 0) {
      close(thePipe[0]);
      yrConfig theConfig(RO().c_str(), RW().c_str(), "K.ini");
      // Versions start at 1, so the default 0 used when reading means that no version was found.
      for (unsigned v = 1; v < 100000; ++v) {
        SaveVersion(theConfig, v);
        // _exit leaves without running destructors or exit handlers. With a normal exit the child
        // could remove the temporary folder that the parent still uses.
        if (v == 1 && write(thePipe[1], "s", 1) != 1) _exit(1);  // saving in a loop from now on
      }
      _exit(0);
    }
    // The parent must close its copy of the write end, or the read below would wait forever if the
    // child died without writing.
    close(thePipe[1]);
    char theByte = 0;
    ASSERT_EQ(1, read(thePipe[0], &theByte, 1));  // bounded: the child writes it or dies
    close(thePipe[0]);
    // A wait of 0 to 4999 microseconds lets the kill hit different stages of a save.
    std::this_thread::sleep_for(std::chrono::microseconds(theRandom() % 5000));
    kill(theChild, SIGKILL);
    int theStatus = 0;
    // Collecting the child frees its process id. Until then it would still exist as a zombie and
    // could pass for a running writer.
    ASSERT_EQ(theChild, waitpid(theChild, &theStatus, 0));
    yrConfig theRead(RO().c_str(), RW().c_str(), "K.ini");
    const uint32_t theFirst = theRead.GetUInt32("First", "Version", 0);
    EXPECT_NE(0u, theFirst);
    // The defaults 0 and 1 differ on purpose: if both versions were missing, equal defaults would
    // make the comparison pass.
    EXPECT_EQ(theFirst, theRead.GetUInt32("Last", "Version", 1));
    EXPECT_EQ(500u, theRead.GetKeyCount("Body"));
    // The next save clears what the killed writer left.
    yrConfig theWriter(RO().c_str(), RW().c_str(), "K.ini");
    ASSERT_TRUE(SaveVersion(theWriter, 7));
    // The temporary file of the killed writer is gone, and so is the one this save used.
    EXPECT_EQ(std::vector<std::string>{"K.ini"}, ListDir(RW()));
    theLastChild = theChild;
  }
  // A temporary of a writer that is gone goes at the next save; one of a running writer stays.
  const std::string theDead = "K.ini.tmp-" + std::to_string(theLastChild) + "-3";
  // The parent of the test process serves as a writer that is running and is not this process. The
  // name holds the process id and then a number.
  const std::string theLive = "K.ini.tmp-" + std::to_string(getppid()) + "-0";
  WriteFile(RW() + "/" + theDead, "[First]\nVersion=1\n");
  WriteFile(RW() + "/" + theLive, "[First]\nVersion=2\n");
  yrConfig theWriter(RO().c_str(), RW().c_str(), "K.ini");
  ASSERT_TRUE(SaveVersion(theWriter, 8));
  std::vector<std::string> theLeft = ListDir(RW());
  // The directory order is not fixed, so the names are sorted before comparing; "K.ini" comes
  // before the longer name that starts with it.
  std::sort(theLeft.begin(), theLeft.end());
  EXPECT_EQ((std::vector<std::string>{"K.ini", theLive}), theLeft);
}

TEST_F(yrConfigTest, ConcurrentReadersAndWriters) {
  yrConfig theConfig(RO().c_str(), RW().c_str(), "C.ini");
  std::vector<std::thread> theThreads;
  for (int t = 0; t < 4; ++t)
    theThreads.emplace_back([&theConfig, t] {
      // Each thread has its own key in the shared section, so the threads contend for the object
      // and the file but do not overwrite each other's values.
      std::string theKey = "k" + std::to_string(t);
      for (uint32_t i = 0; i < 200; ++i) {
        theConfig.SetUInt32("S", theKey.c_str(), i);
        // No other thread writes this key, so nothing above i can be found there.
        EXPECT_LE(theConfig.GetUInt32("S", theKey.c_str(), 0), i);
        // Saves happen at 0, 50, 100 and 150, while other threads may be setting values or saving
        // too.
        if (i % 50 == 0) {
          EXPECT_TRUE(theConfig.Save());
        }
        (void)theConfig.GetKeyCount("S");
      }
    });
  for (std::thread& theThread : theThreads) theThread.join();
  // The last save inside a thread is at 150, so this one is needed to store the final 199 of each
  // key.
  ASSERT_TRUE(theConfig.Save());
  yrConfig theAgain(RO().c_str(), RW().c_str(), "C.ini");
  EXPECT_EQ(4u, theAgain.GetKeyCount("S"));
  for (int t = 0; t < 4; ++t) EXPECT_EQ(199u, theAgain.GetUInt32("S", ("k" + std::to_string(t)).c_str(), 0));
}

TEST_F(yrConfigTest, SingleFileFunctions) {
  // The "media" folder does not exist yet; the save has to make it.
  std::string thePath = mDir.Sub("media/.song.mtdt");
  yrConfigFile* theFile = yrConfigFile_New(thePath.c_str());
  ASSERT_NE(nullptr, theFile);
  EXPECT_EQ(0u, yrConfigFile_GetKeyCount(theFile, "metadata"));
  EXPECT_EQ(1, yrConfigFile_SetString(theFile, "metadata", "dc:title", "A Title"));
  EXPECT_EQ(1, yrConfigFile_SetString(theFile, "metadata", "upnp:genre", "Jazz"));
  EXPECT_EQ(1, yrConfigFile_Save(theFile));
  yrConfigFile_Delete(theFile);

  theFile = yrConfigFile_New(thePath.c_str());
  ASSERT_EQ(2u, yrConfigFile_GetKeyCount(theFile, "metadata"));
  // The C functions return text the caller owns and must release with free. An index past the last
  // key gives null instead of empty text.
  char* theName = yrConfigFile_GetKeyName(theFile, "metadata", 1);
  ASSERT_NE(nullptr, theName);
  EXPECT_STREQ("upnp:genre", theName);
  free(theName);
  EXPECT_EQ(nullptr, yrConfigFile_GetKeyName(theFile, "metadata", 2));
  char* theValue = yrConfigFile_GetString(theFile, "metadata", "dc:title", nullptr);
  ASSERT_NE(nullptr, theValue);
  EXPECT_STREQ("A Title", theValue);
  free(theValue);
  // A null default is passed through, so the caller can tell a missing key from an empty value.
  EXPECT_EQ(nullptr, yrConfigFile_GetString(theFile, "metadata", "missing", nullptr));
  // A later save keeps the keys it did not change.
  EXPECT_EQ(1, yrConfigFile_SetString(theFile, "metadata", "upnp:album", "Blue"));
  EXPECT_EQ(1, yrConfigFile_Save(theFile));
  yrConfigFile_Delete(theFile);
  theFile = yrConfigFile_New(thePath.c_str());
  // The file was opened again, one key was added and saved, and the two earlier keys are still
  // there: 2 + 1 = 3.
  EXPECT_EQ(3u, yrConfigFile_GetKeyCount(theFile, "metadata"));
  theValue = yrConfigFile_GetString(theFile, "metadata", "dc:title", nullptr);
  EXPECT_STREQ("A Title", theValue);
  free(theValue);
  yrConfigFile_Delete(theFile);
  // An empty path gives no object, so the result of New has to be checked before use.
  EXPECT_EQ(nullptr, yrConfigFile_New(""));
}

// The path file.
class yrConfigConfigTest : public yrConfigTest {
protected:
  // The folders of the base fixture come first. The variable is then cleared, because one set
  // outside the test would decide which path file is found.
  void SetUp() override {
    yrConfigTest::SetUp();
    unsetenv(kyrConfigConfig_EnvVar);
  }
  // The environment belongs to the whole process, so a variable left set would reach the tests
  // that follow.
  void TearDown() override { unsetenv(kyrConfigConfig_EnvVar); }
};

TEST_F(yrConfigConfigTest, RelativeDirectoriesAreTakenAgainstThePathFile) {
  std::string thePathFile = mDir.Sub("ConfigPath.ini");
  // Both directories are relative to the folder of this file and not to the working directory. The
  // slash after "ro" is dropped in the result.
  WriteFile(thePathFile, "[Paths]\nReadOnly=ro/\nReadWrite=state/rw\n[MBus]\nBrand=abc\n");
  setenv(kyrConfigConfig_EnvVar, thePathFile.c_str(), 1);
  yrConfigConfig thePaths;
  EXPECT_EQ(thePathFile.c_str(), thePaths.GetFilePath());
  yrCString theReadOnly, theReadWrite;
  ASSERT_TRUE(thePaths.GetAndCheckPaths(theReadOnly, theReadWrite));
  EXPECT_EQ(RO().c_str(), theReadOnly);
  EXPECT_EQ(mDir.Sub("state/rw").c_str(), theReadWrite);
  struct stat theInfo;
  EXPECT_EQ(0, stat(theReadWrite.c_str(), &theInfo));  // made when missing

  yrCString theBrand;
  // Called on the class, so it finds the file by itself through the variable set above.
  EXPECT_TRUE(yrConfigConfig::GetBrandInfo(theBrand, "MBus", "ConfigPath.ini"));
  EXPECT_EQ("abc", theBrand);
}

TEST_F(yrConfigConfigTest, FailuresOfThePathFile) {
  struct Case {
    const char* mName;
    const char* mText;  // null: no file
  };
  const Case theCases[] = {
      {"no file", nullptr},
      {"no ReadWrite", "[Paths]\nReadOnly=ro\n"},
      {"no ReadOnly", "[Paths]\nReadWrite=rw\n"},
      {"empty ReadOnly", "[Paths]\nReadOnly=\nReadWrite=rw\n"},
      {"read-only missing", "[Paths]\nReadOnly=nowhere\nReadWrite=rw\n"},
      {"read-write cannot be made", "[Paths]\nReadOnly=ro\nReadWrite=afile/rw\n"},
  };
  WriteFile(mDir.Sub("afile"), "x");
  // The path file lies in its own folder "cp", so relative entries would point below that folder
  // and not at the "ro" and "rw" made by the fixture.
  std::string thePathFile = mDir.Sub("cp/ConfigPath.ini");
  mkdir(mDir.Sub("cp").c_str(), 0755);
  for (const Case& theCase : theCases) {
    // Removes the file of the previous case, so each case starts without one.
    unlink(thePathFile.c_str());
    if (theCase.mText != nullptr) {
      std::string theText = theCase.mText;
      // Turns the short names into full paths, so that a case fails for the reason it names.
      // "=afile/rw" becomes the full path of "afile" followed by "/rw"; an empty entry matches no
      // name and stays empty.
      for (std::string theDir : {"ro", "rw", "afile", "nowhere"}) {
        size_t thePos = theText.find("=" + theDir);
        if (thePos != std::string::npos) theText.replace(thePos + 1, theDir.size(), mDir.Sub(theDir));
      }
      WriteFile(thePathFile, theText);
    }
    yrConfigConfig thePaths(thePathFile.c_str());
    // The start value shows that a failed check does not write to the read-only output.
    yrCString theReadOnly("unchanged"), theReadWrite("unchanged");
    EXPECT_FALSE(thePaths.GetAndCheckPaths(theReadOnly, theReadWrite)) << theCase.mName;
    EXPECT_EQ("unchanged", theReadOnly) << theCase.mName;
  }
}

TEST_F(yrConfigConfigTest, LookupOrderAndBrandDefaults) {
  // The variable names a missing file: nothing else is looked at.
  setenv(kyrConfigConfig_EnvVar, mDir.Sub("missing.ini").c_str(), 1);
  EXPECT_EQ("", yrConfigConfig::FindPathFile());
  yrCString theBrand("x");
  // The result tells whether a brand was found, but the output is set either way: the "x" is
  // replaced by the default "dms".
  EXPECT_FALSE(yrConfigConfig::GetBrandInfo(theBrand));
  EXPECT_EQ("dms", theBrand);
  unsetenv(kyrConfigConfig_EnvVar);

  // Then the working directory.
  char theOld[4096];
  // The working directory is shared by the whole process, so it is kept here and restored at the
  // end.
  ASSERT_NE(nullptr, getcwd(theOld, sizeof theOld));
  ASSERT_EQ(0, chdir(mDir.Path().c_str()));
  WriteFile("ConfigPath.ini", "[MBus]\nBrand=bad:brand\n");
  EXPECT_EQ(mDir.Sub("ConfigPath.ini").c_str(), yrConfigConfig::FindPathFile());
  // The file is found, but a brand with a colon is refused and counts as missing.
  EXPECT_FALSE(yrConfigConfig::GetBrandInfo(theBrand));
  EXPECT_EQ("dms", theBrand);
  WriteFile("ConfigPath.ini", "[Bus]\nBrand=other-1\n");
  EXPECT_TRUE(yrConfigConfig::GetBrandInfo(theBrand, "Bus"));
  EXPECT_EQ("other-1", theBrand);
  // This file has only [Bus], so asking for [MBus] fails and puts the default over the "other-1"
  // from the call before.
  EXPECT_FALSE(yrConfigConfig::GetBrandInfo(theBrand, "MBus"));
  EXPECT_EQ("dms", theBrand);
  unlink("ConfigPath.ini");
  // Later tests expect the old directory, and this one is removed together with the fixture.
  ASSERT_EQ(0, chdir(theOld));
}

}  // namespace
