// Path parts, joining and resolving.
#include "yrPathName.h"
#include "yrPlatform.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

TEST(yrPathNameTest, SplitsIntoPartsAndBackUnchanged) {
  struct Case {
    const char* mPath;
    const char* mDirectory;
    const char* mName;
    const char* mExtension;
  };
  // The split is at the last dot of the file name, so "song.tar.gz" gives "song.tar" and "gz". A
  // dot that starts or ends the name stays in it, and dots in the directory don't count.
  const Case theCases[] = {
      {"/data/music/song.mp3", "/data/music/", "song", "mp3"},
      {"/data/music/", "/data/music/", "", ""},
      {"song.tar.gz", "", "song.tar", "gz"},
      {"/home/.profile", "/home/", ".profile", ""},
      {"/x/name.", "/x/", "name.", ""},
      {"/a.b/c", "/a.b/", "c", ""},
      {"", "", "", ""},
  };
  for (const Case& theCase : theCases) {
    yrPathName thePath(theCase.mPath);
    EXPECT_EQ(theCase.mDirectory, thePath.GetDirectory()) << theCase.mPath;
    EXPECT_EQ(theCase.mName, thePath.GetName()) << theCase.mPath;
    EXPECT_EQ(theCase.mExtension, thePath.GetExtension()) << theCase.mPath;
    EXPECT_EQ(theCase.mPath, thePath.GetFullPath()) << theCase.mPath;
  }
  yrPathName thePath("/a/b.txt");
  // The extension is given with its dot and the directory without its final slash; the full path
  // must still come out with one of each.
  thePath.SetExtension(".jpg");
  thePath.SetDirectory("/c");
  EXPECT_EQ("/c/b.jpg", thePath.GetFullPath());
  EXPECT_EQ("b.jpg", thePath.GetFileName());
}

TEST(yrPathNameTest, JoinAndMakeFullPath) {
  // Join adds a slash only where one is missing and leaves "./" unresolved. An absolute second
  // part replaces the first.
  EXPECT_EQ("/ro/./", yrPathName::Join("/ro", "./"));
  EXPECT_EQ("/ro/x", yrPathName::Join("/ro/", "x"));
  EXPECT_EQ("/abs", yrPathName::Join("/ro", "/abs"));
  EXPECT_EQ("x", yrPathName::Join("", "x"));

  struct Case {
    const char* mPath;
    const char* mBase;
    const char* mFull;
  };
  // Climbing stops at the root: from "/a/b" two of the four ".." reach "/", the other two do
  // nothing, and "/x" is left. Results that name a directory, as for "./" or an empty path, end in
  // a slash.
  const Case theCases[] = {
      {"./", "/ro", "/ro/"},
      {"sub/../file", "/base/dir", "/base/dir/file"},
      {"../../../../x", "/a/b", "/x"},
      {"/abs//./p/", "/ignored", "/abs/p/"},
      {"", "/base", "/base/"},
      {"..", "/", "/"},
      {"rel", "other", nullptr},  // relative base: against the working directory
  };
  yrCString theCwd = yrPathName::GetWorkingDirectory();
  for (const Case& theCase : theCases) {
    yrCString theExpected = theCase.mFull != nullptr ? yrCString(theCase.mFull) : theCwd + "/other/rel";
    EXPECT_EQ(theExpected, yrPathName::MakeFullPath(theCase.mPath, theCase.mBase)) << theCase.mPath;
  }
  EXPECT_EQ(theCwd + "/f", yrPathName::MakeFullPath("f"));
  EXPECT_EQ("/r/m/x.jpg", yrPathName::MakeCombinedFilePath("/r/m", "x.jpg").GetFullPath());
}

TEST(yrPathNameTest, DiskChecksAndDirectoryCreation) {
  // A writable array, because mkdtemp replaces the X characters in place.
  char theDir[] = "/tmp/yrPathNameTestXXXXXX";
  ASSERT_NE(nullptr, mkdtemp(theDir));
  yrCString theDeep = yrCString(theDir) + "/a/b/c";
  EXPECT_TRUE(yrPathName::CreateDirectories(theDeep.c_str()));
  EXPECT_TRUE(yrPathName::DirectoryExists(theDeep.c_str()));
  // No trailing slash is passed, so the answer has to come from the disk.
  EXPECT_TRUE(yrPathName::MakeExistingPath(theDeep.c_str()).IsDirectoryPath());
  EXPECT_FALSE(yrPathName::MakeExistingPath((theDeep + "/none").c_str()).IsDirectoryPath());
  EXPECT_TRUE(yrPathName(theDeep + "/").IsExistingDirectory());
  EXPECT_FALSE(yrPathName::FileExists(theDeep.c_str()));
  EXPECT_FALSE(yrPathName::CreateDirectories(""));
  EXPECT_FALSE(yrPathName::GetExecutableDirectory().IsEmpty());
  // rmdir removes only empty directories, hence deepest first; the empty suffix removes the
  // temporary directory itself.
  for (const char* theSub : {"/a/b/c", "/a/b", "/a", ""}) rmdir((yrCString(theDir) + theSub).c_str());

  // Fixes what <MyMusic> expands to, whatever account runs the test. The change lasts for the rest
  // of the process.
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ("/home/u/Music/iTunes/x.xml", yrPathName::MakeFilePath("<MyMusic>/iTunes/x.xml").GetFullPath());
  EXPECT_STREQ(".so", yrPlatform_GetLibraryExtension());
  EXPECT_STREQ("", yrPlatform_GetLibrarySuffix());
}

}  // namespace
