// The MIME table over "MimeTypes.ini" of the two configuration directories.
#include "yrMimeTypesDotIniParser.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <string>

#include "yrPropertyList.h"

namespace {

// Gives each test its own pair of empty directories and a property list that names them.
// googletest builds a new fixture object for each test, so no file or setting carries over from
// one to the next.
class yrMimeTypesDotIniParserTest : public ::testing::Test {
protected:
  void SetUp() override {
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X
    // characters.
    char thePath[] = "/tmp/yrMimeTypesTestXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(thePath));
    mRoot = thePath;
    mReadOnly = mRoot + "/ro";
    mReadWrite = mRoot + "/rw";
    ASSERT_EQ(0, mkdir(mReadOnly.c_str(), 0755));
    ASSERT_EQ(0, mkdir(mReadWrite.c_str(), 0755));
    // These two keys are how the parser learns the directories when it is given an environment.
    yrPropertyList_SetString(mEnvironment, "ReadOnlyConfigPath", mReadOnly.c_str());
    yrPropertyList_SetString(mEnvironment, "ReadWriteConfigPath", mReadWrite.c_str());
  }
  void TearDown() override {
    yrPropertyList_Delete(mEnvironment);
    (void)system(("rm -rf '" + mRoot + "'").c_str());
  }
  static void Write(const std::string& aDir, const std::string& aText) {
    // Binary mode keeps control and zero bytes as given, and truncation replaces the text of an
    // earlier call.
    std::ofstream theFile(aDir + "/MimeTypes.ini", std::ios::binary | std::ios::trunc);
    theFile << aText;
  }
  // An empty result means that the extension has no type.
  std::string TypeOf(const yrMimeTypesDotIniParser& aParser, const char* anExtension) {
    return aParser.FileExtensionToMimeType(anExtension).c_str();
  }

  std::string mRoot, mReadOnly, mReadWrite;
  yrPropertyList* mEnvironment = yrPropertyList_New();
};

TEST_F(yrMimeTypesDotIniParserTest, NoFileOrNoEnvironmentKeepsTheBuiltInTable) {
  const yrMimeTypesDotIniParser theFromDirs(mEnvironment, 0);
  // Names a file that does not exist, so the parser without an environment finds no directories
  // and does not depend on a setting of the machine running the test.
  setenv("YR_CONFIG_PATH_FILE", (mRoot + "/none/ConfigPath.ini").c_str(), 1);
  const yrMimeTypesDotIniParser theWithoutEnvironment(nullptr, 0);
  unsetenv("YR_CONFIG_PATH_FILE");
  for (const yrMimeTypesDotIniParser* theParser : {&theFromDirs, &theWithoutEnvironment}) {
    EXPECT_EQ("image/png", TypeOf(*theParser, "png"));
    // The leading dot and the case of the extension do not matter for the lookup.
    EXPECT_EQ("image/jpeg", TypeOf(*theParser, ".JPG"));
    // Shows that "flac" is not built in, so in the tests below its type must come from a file.
    EXPECT_EQ("", TypeOf(*theParser, "flac"));
  }
}

TEST_F(yrMimeTypesDotIniParserTest, ReadWriteFileOverridesReadOnlyFileWhichOverridesTheTable) {
  Write(mReadOnly, "[MimeTypes]\nflac=audio/x-flac\npng=image/x-ro-png\nogg=audio/ogg\n");
  Write(mReadWrite, "[MimeTypes]\nflac=audio/flac\n.WebP = image/webp\n");
  const yrMimeTypesDotIniParser theParser(mEnvironment, 0);
  // Both files define "flac" and the read-write one wins. "png" stands only in the read-only file,
  // which still replaces the built-in type.
  EXPECT_EQ("audio/flac", TypeOf(theParser, "flac"));
  EXPECT_EQ("image/x-ro-png", TypeOf(theParser, "png"));
  EXPECT_EQ("audio/ogg", TypeOf(theParser, "OGG"));
  // Written as ".WebP = image/webp" in the file: the dot, the case and the blanks around "=" are
  // removed when it is read.
  EXPECT_EQ("image/webp", TypeOf(theParser, "webp"));
  EXPECT_EQ("text/html", TypeOf(theParser, "htm"));
  // The files' own entries apart from the built-in table: what media files are served with.
  EXPECT_EQ((std::map<std::string, std::string>{
                {"flac", "audio/flac"}, {"ogg", "audio/ogg"}, {"png", "image/x-ro-png"}, {"webp", "image/webp"}}),
            theParser.GetFileEntries());
}

TEST_F(yrMimeTypesDotIniParserTest, WithoutEnvironmentKeysThePathFileNamesTheDirectories) {
  Write(mReadOnly, "[MimeTypes]\nflac=audio/x-flac\n");
  Write(mReadWrite, "[MimeTypes]\nflac=audio/flac\n");
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the parser opens it.
  std::ofstream(mRoot + "/ConfigPath.ini") << "[Paths]\nReadOnly=" << mReadOnly << "\nReadWrite=" << mReadWrite << "\n";
  setenv("YR_CONFIG_PATH_FILE", (mRoot + "/ConfigPath.ini").c_str(), 1);
  // A list without the two keys, not a null pointer; the parser has to fall back to the path file
  // here as well.
  yrPropertyList* theEmpty = yrPropertyList_New();
  const yrMimeTypesDotIniParser theParser(theEmpty, 0);
  unsetenv("YR_CONFIG_PATH_FILE");
  yrPropertyList_Delete(theEmpty);
  // Both the variable and the list are gone by now, so the constructor must have read all it
  // needs.
  EXPECT_EQ("audio/flac", TypeOf(theParser, "flac"));
}

TEST_F(yrMimeTypesDotIniParserTest, MalformedEntriesAreSkipped) {
  // Anything that could not go into a Content-Type header unchanged stays out of the table.
  Write(mReadOnly, std::string("garbage line without equals\n"
                               "flac=audio/flac\n"  // before any section: not a [MimeTypes] entry
                               "[MimeTypes\n"
                               "[MimeTypes]\n"
                               "=image/none\n"
                               "a=\n"
                               "b=noslash\n"
                               "c=/nomajor\n"
                               "d=nominor/\n"
                               "e=text/has blank\n"
                               "f=text/\x01" "ctl\n"
                               "g=text/\xc3\xa9t\xc3\xa9\n"
                               "h/i=text/plain\n"
                               "j.k=text/plain\n"
                               "png=" + std::string(300, 'x') + "/y\n"
                               "ext" + std::string(40, 'e') + "=text/plain\n"
                               "mid=audio/midi\n") +
                   std::string("nul=te\0xt/plain\n", 16));
  const yrMimeTypesDotIniParser theParser(mEnvironment, 0);
  // "i" and "k" are asked for as well, in case "h/i" or "j.k" was stored under its last part.
  for (const char* theExtension : {"a", "b", "c", "d", "e", "f", "g", "h/i", "i", "j.k", "k", "flac", "nul"})
    EXPECT_EQ("", TypeOf(theParser, theExtension)) << theExtension;
  // The 300-character type for "png" is dropped and the built-in one stays, so a bad entry does
  // not erase a good one.
  EXPECT_EQ("image/png", TypeOf(theParser, "png"));
  // This entry comes after most of the bad lines, which shows that they are skipped one by one and
  // do not end the reading.
  EXPECT_EQ("audio/midi", TypeOf(theParser, "mid"));
}

}  // namespace
