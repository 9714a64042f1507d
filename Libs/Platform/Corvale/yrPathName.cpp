// File paths: parts, joining and resolving.
#include "yrPathName.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <vector>

// Splits path text into directory, name and extension, resolves it to absolute form and asks the
// disk what is there. The Make... functions that accept placeholders expand them first; these and
// MakeCombinedFilePath then run the text through MakeFullPath, which is purely textual, and hand
// the result to SetFullPath for splitting. A trailing "/" is the only mark of a directory path, so
// the steps in between take care to keep or add it. Bracketed folder names go a separate way,
// through the user's XDG settings, and must exist on disk.
void yrPathName::SetFullPath(const char* aPath) {
  yrCString thePath(aPath);
  size_t theSlash = thePath.ReverseFind('/');
  yrCString theFile;
  if (theSlash == yrCString::npos) {
    mDirectory.Empty();
    theFile = thePath;
  } else {
    // The slash stays with the directory, so GetFullPath can rebuild the path by plain
    // concatenation.
    mDirectory = thePath.Left(theSlash + 1);
    theFile = thePath.SubString(theSlash + 1);
  }
  size_t theDot = theFile.ReverseFind('.');
  // No extension for ".profile" nor for "name." (the full path must come back unchanged).
  if (theDot == yrCString::npos || theDot == 0 || theDot + 1 == theFile.GetLength()) {
    mName = theFile;
    mExtension.Empty();
  } else {
    // "archive.tar.gz" gives name "archive.tar" and extension "gz".
    mName = theFile.Left(theDot);
    mExtension = theFile.SubString(theDot + 1);
  }
}

void yrPathName::SetDirectory(const char* aDirectory) {
  mDirectory = aDirectory;
  // An empty directory stays empty; adding "/" to it would turn a relative path into an absolute
  // one.
  if (!mDirectory.IsEmpty() && !mDirectory.EndsWith("/")) mDirectory += '/';
}

void yrPathName::SetExtension(const char* anExtension) {
  mExtension = anExtension;
  if (mExtension.StartsWith(".")) mExtension.Erase(0, 1);
}

bool yrPathName::Exists() const {
  // stat follows links, so a dangling link counts as absent, as does a path that cannot be
  // reached.
  struct stat theInfo;
  return stat(GetFullPath().c_str(), &theInfo) == 0;
}

bool yrPathName::IsExistingDirectory() const { return DirectoryExists(GetFullPath().c_str()); }

bool yrPathName::IsExistingFile() const { return FileExists(GetFullPath().c_str()); }

namespace {

struct Placeholder {
  const char* mText;
  const char* mBelowHome;
};
constexpr Placeholder sPlaceholders[] = {
    {"<Home>", ""},
    {"<MyMusic>", "/Music"},
    {"<MyVideos>", "/Videos"},
    {"<MyPictures>", "/Pictures"},
};

// Expands one placeholder at the start; other text comes back unchanged. With HOME "/home/u",
// "<MyMusic>/a.mp3" becomes "/home/u/Music/a.mp3". Without HOME the base is "/", which gives
// "//Music/a.mp3"; the callers pass the result to MakeFullPath, which removes the doubled slash.
yrCString ReplacePlaceholder(const char* aText) {
  yrCString theText(aText);
  for (const Placeholder& thePlaceholder : sPlaceholders) {
    if (theText.StartsWith(thePlaceholder.mText)) {
      const char* theHome = getenv("HOME");
      yrCString theResult(theHome != nullptr && theHome[0] != '\0' ? theHome : "/");
      theResult += thePlaceholder.mBelowHome;
      theResult += theText.SubString(strlen(thePlaceholder.mText));
      return theResult;
    }
  }
  return theText;
}

}  // namespace

yrPathName yrPathName::MakeFilePath(const char* aText) {
  return yrPathName(MakeFullPath(ReplacePlaceholder(aText).c_str()));
}

yrPathName yrPathName::MakeDirectoryPath(const char* aText) {
  yrCString theFull = MakeFullPath(ReplacePlaceholder(aText).c_str());
  // Without the slash, SetFullPath would split "/data/v1.2" into name "v1" and extension "2".
  if (!theFull.EndsWith("/")) theFull += '/';
  return yrPathName(theFull);
}

yrPathName yrPathName::MakeExistingPath(const char* aText) {
  yrCString theFull = MakeFullPath(ReplacePlaceholder(aText).c_str());
  if (DirectoryExists(theFull.c_str()) && !theFull.EndsWith("/")) theFull += '/';
  return yrPathName(theFull);
}

yrPathName yrPathName::MakeCombinedFilePath(const char* aRoot, const char* aRelative) {
  // Placeholders are not expanded here, and a null or empty aRoot means the working directory.
  return yrPathName(MakeFullPath(aRelative, aRoot));
}

yrCString yrPathName::Join(const char* aDirectory, const char* aRelative) {
  yrCString theRelative(aRelative);
  if (theRelative.StartsWith("/")) return theRelative;
  yrCString theResult(aDirectory);
  // Returning the relative part alone keeps it relative; a "/" put in front would make it
  // absolute.
  if (theResult.IsEmpty()) return theRelative;
  if (theRelative.IsEmpty()) return theResult;
  if (!theResult.EndsWith("/")) theResult += '/';
  theResult += theRelative;
  return theResult;
}

yrCString yrPathName::MakeFullPath(const char* aPath, const char* aBase) {
  yrCString thePath(aPath);
  yrCString theCombined;
  if (thePath.StartsWith("/")) {
    theCombined = thePath;
  } else {
    yrCString theBase;
    if (aBase != nullptr && aBase[0] != '\0') {
      // A relative base is itself anchored at the working directory, so the combined text is
      // absolute.
      theBase = aBase[0] == '/' ? yrCString(aBase) : Join(GetWorkingDirectory().c_str(), aBase);
    } else {
      theBase = GetWorkingDirectory();
    }
    theCombined = Join(theBase.c_str(), thePath.c_str());
    // An empty path means the base itself, as a directory: "" against "/data" gives "/data/".
    if (thePath.IsEmpty() && !theCombined.EndsWith("/")) theCombined += '/';
  }
  // Must be noted before the split, which drops empty segments and with them the trailing slash.
  bool theTrailingSlash = theCombined.EndsWith("/");

  // Used as a stack: a name is pushed and ".." pops the last one. "/data/./music//../x/" leaves
  // "data" and "x", giving "/data/x/".
  std::vector<std::string> theSegments;
  const std::string& theText = theCombined.str();
  size_t thePos = 0;
  while (thePos <= theText.size()) {
    size_t theEnd = theText.find('/', thePos);
    if (theEnd == std::string::npos) theEnd = theText.size();
    std::string theSegment = theText.substr(thePos, theEnd - thePos);
    if (theSegment == "..") {
      // At the root there is nothing to pop, so an extra ".." is ignored.
      if (!theSegments.empty()) theSegments.pop_back();
    } else if (!theSegment.empty() && theSegment != ".") {
      theSegments.push_back(theSegment);
    }
    thePos = theEnd + 1;
  }
  yrCString theResult;
  for (const std::string& theSegment : theSegments) {
    theResult += '/';
    theResult.Append(theSegment.c_str(), theSegment.size());
  }
  // When no segment is left, as for "/..", the result is the root and not an empty text.
  if (theResult.IsEmpty() || theTrailingSlash) theResult += '/';
  return theResult;
}

yrCString yrPathName::GetWorkingDirectory() {
  std::vector<char> theBuffer(PATH_MAX + 1);
  if (getcwd(theBuffer.data(), theBuffer.size()) == nullptr) return yrCString("/");
  return yrCString(theBuffer.data());
}

yrCString yrPathName::GetExecutableDirectory() {
  std::vector<char> theBuffer(PATH_MAX + 1);
  // readlink does not end its result with a NUL, so the returned length is what delimits the path
  // below.
  ssize_t theLength = readlink("/proc/self/exe", theBuffer.data(), theBuffer.size() - 1);
  if (theLength <= 0) return yrCString();
  yrCString thePath(theBuffer.data(), static_cast<size_t>(theLength));
  size_t theSlash = thePath.ReverseFind('/');
  if (theSlash == yrCString::npos) return yrCString();
  // For a program directly in "/", Left(0) would give "", which callers take as not found.
  return theSlash == 0 ? yrCString("/") : thePath.Left(theSlash);
}

bool yrPathName::CreateDirectories(const char* aPath) {
  if (aPath == nullptr || aPath[0] == '\0') return false;
  std::string thePath(aPath);
  // Starts at 1 to skip a leading "/". "/a/b" makes "/a" at position 2 and "/a/b" at position 4.
  // Parents made before a failure stay on disk.
  for (size_t thePos = 1; thePos <= thePath.size(); ++thePos) {
    if (thePos == thePath.size() || thePath[thePos] == '/') {
      std::string thePart = thePath.substr(0, thePos);
      if (mkdir(thePart.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
  }
  // EEXIST is also reported when a regular file has that name, so the final check decides.
  return DirectoryExists(aPath);
}

bool yrPathName::DirectoryExists(const char* aPath) {
  struct stat theInfo;
  return aPath != nullptr && stat(aPath, &theInfo) == 0 && S_ISDIR(theInfo.st_mode);
}

bool yrPathName::FileExists(const char* aPath) {
  struct stat theInfo;
  return aPath != nullptr && stat(aPath, &theInfo) == 0 && S_ISREG(theInfo.st_mode);
}

namespace {

// "$HOME/..." and "..." values of ~/.config/user-dirs.dirs ("XDG_MUSIC_DIR=\"$HOME/Music\"").
yrCString ReadXDGUserDir(const char* aKey, const char* aHome) {
  const char* theConfigHome = getenv("XDG_CONFIG_HOME");
  // Only an absolute XDG_CONFIG_HOME is used; otherwise the file is looked for under aHome.
  std::string theFile = (theConfigHome != nullptr && theConfigHome[0] == '/') ? std::string(theConfigHome)
                                                                              : std::string(aHome) + "/.config";
  theFile += "/user-dirs.dirs";
  FILE* theStream = fopen(theFile.c_str(), "r");
  if (theStream == nullptr) return yrCString();
  yrCString theResult;
  char theLine[1024];
  const size_t theKeyLength = strlen(aKey);
  while (fgets(theLine, sizeof(theLine), theStream) != nullptr) {
    yrCString theText(theLine);
    theText.Trim();
    // The "=" right after the key rejects longer keys that merely begin with aKey.
    if (!theText.StartsWith(aKey) || theText.GetAt(theKeyLength) != '=') continue;
    yrCString theValue = theText.SubString(theKeyLength + 1);
    if (theValue.GetLength() >= 2 && theValue[0] == '"' && theValue[theValue.GetLength() - 1] == '"')
      theValue = theValue.SubString(1, theValue.GetLength() - 2);
    // 5 is the length of "$HOME": "$HOME/Music" becomes aHome followed by "/Music".
    if (theValue.StartsWith("$HOME")) theValue = yrCString(aHome) + theValue.SubString(5);
    // The loop reads on, so the last absolute value for the key wins; a relative one leaves the
    // earlier result alone.
    if (theValue.StartsWith("/")) theResult = theValue;
  }
  fclose(theStream);
  return theResult;
}

}  // namespace

yrCString yrPath_RealPath(const char* aText) {
  if (aText == nullptr) return yrCString();
  const size_t theLength = strlen(aText);
  // Three characters are the least that leave a name between the brackets.
  if (theLength < 3 || aText[0] != '<' || aText[theLength - 1] != '>') return yrCString();
  yrCString theName(aText + 1, theLength - 2);
  yrCString thePath;
  if (theName.StartsWith("/")) {
    thePath = yrPathName::MakeFullPath(theName.c_str());
  } else {
    struct WellKnown {
      const char* mName;
      const char* mXDGKey;
      const char* mDefault;
    };
    static const WellKnown kWellKnown[] = {
        {"Home", nullptr, ""},
        {"Music", "XDG_MUSIC_DIR", "/Music"},
        {"MyMusic", "XDG_MUSIC_DIR", "/Music"},
        {"Videos", "XDG_VIDEOS_DIR", "/Videos"},
        {"MyVideos", "XDG_VIDEOS_DIR", "/Videos"},
        {"Pictures", "XDG_PICTURES_DIR", "/Pictures"},
        {"MyPictures", "XDG_PICTURES_DIR", "/Pictures"},
        {"Documents", "XDG_DOCUMENTS_DIR", "/Documents"},
        {"Downloads", "XDG_DOWNLOAD_DIR", "/Downloads"},
        {"Desktop", "XDG_DESKTOP_DIR", "/Desktop"},
    };
    const char* theHome = getenv("HOME");
    if (theHome == nullptr || theHome[0] != '/') return yrCString();
    for (const WellKnown& theEntry : kWellKnown) {
      if (!theName.Equals(theEntry.mName, true)) continue;
      if (theEntry.mXDGKey != nullptr) thePath = ReadXDGUserDir(theEntry.mXDGKey, theHome);
      // Reached by "Home", which has no XDG key, and by folders without a usable setting. A
      // configured folder that is missing on disk does not fall back to the default; the check at
      // the end answers "" for it.
      if (thePath.IsEmpty()) thePath = yrCString(theHome) + theEntry.mDefault;
      break;
    }
  }
  while (thePath.GetLength() > 1 && thePath.EndsWith("/")) thePath.Truncate(thePath.GetLength() - 1);
  if (thePath.IsEmpty() || !yrPathName::DirectoryExists(thePath.c_str())) return yrCString();
  return thePath;
}
