// File paths split into directory, name and extension.
//
// For "/data/music/song.mp3": directory "/data/music/" (always ending in "/" when present), name "song",
// extension "mp3" (without the dot), file name "song.mp3". A path ending in "/" is a directory path: its
// name and extension are empty. Only the last dot of the last segment starts the extension, and a leading
// dot does not (".profile" is a name without extension).
#pragma once

#include "yrCString.h"

class yrPathName {
public:
  yrPathName() = default;
  explicit yrPathName(const char* aPath) { SetFullPath(aPath); }
  explicit yrPathName(const yrCString& aPath) { SetFullPath(aPath.c_str()); }

  void SetFullPath(const char* aPath);
  yrCString GetFullPath() const { return mDirectory + mName + (mExtension.IsEmpty() ? yrCString() : "." + mExtension); }
  const yrCString& GetDirectory() const { return mDirectory; }
  const yrCString& GetName() const { return mName; }
  const yrCString& GetExtension() const { return mExtension; }
  yrCString GetFileName() const { return mName + (mExtension.IsEmpty() ? yrCString() : "." + mExtension); }
  void SetDirectory(const char* aDirectory);  // a "/" is added when missing
  void SetName(const char* aName) { mName = aName; }
  void SetExtension(const char* anExtension);  // a leading dot is dropped
  bool IsEmpty() const { return mDirectory.IsEmpty() && mName.IsEmpty() && mExtension.IsEmpty(); }
  bool IsDirectoryPath() const { return mName.IsEmpty() && mExtension.IsEmpty() && !mDirectory.IsEmpty(); }
  bool IsAbsolute() const { return mDirectory.StartsWith("/"); }

  // What is on disk at the full path.
  bool Exists() const;
  bool IsExistingDirectory() const;
  bool IsExistingFile() const;

  // "<Home>" and "<MyMusic>", "<MyVideos>", "<MyPictures>" at the start are replaced by $HOME,
  // $HOME/Music, $HOME/Videos and $HOME/Pictures; the result is made full (against the working directory).
  static yrPathName MakeFilePath(const char* aText);
  // A directory path (trailing "/" added), made full.
  static yrPathName MakeDirectoryPath(const char* aText);
  // Made full; a directory path when the text names an existing directory, otherwise a file path.
  static yrPathName MakeExistingPath(const char* aText);
  // aRelative against aRoot (an absolute aRelative stands alone), made full; ".." cannot climb above "/".
  static yrPathName MakeCombinedFilePath(const char* aRoot, const char* aRelative);

  // Text helpers.
  // aRelative appended to aDirectory with one "/" between; an absolute aRelative is returned alone.
  static yrCString Join(const char* aDirectory, const char* aRelative);
  // Absolute, with "." and ".." segments and doubled "/" removed (purely textual, links are not
  // resolved). A relative path is taken against aBase, or the working directory when aBase is null/"".
  // A trailing "/" is kept.
  static yrCString MakeFullPath(const char* aPath, const char* aBase = nullptr);
  static yrCString GetWorkingDirectory();
  // Directory of the running program (no trailing "/"); "" when it cannot be found.
  static yrCString GetExecutableDirectory();
  // Creates the directory and its missing parents; true when it exists afterwards.
  static bool CreateDirectories(const char* aPath);
  static bool DirectoryExists(const char* aPath);
  static bool FileExists(const char* aPath);  // a regular file

private:
  yrCString mDirectory;
  yrCString mName;
  yrCString mExtension;
};

// A bracketed folder name made real: "<Music>", "<Videos>", "<Pictures>", "<Documents>", "<Downloads>",
// "<Desktop>" (also "<MyMusic>", "<MyVideos>", "<MyPictures>") through the XDG user directories, "<Home>"
// the home directory, and "<" + an absolute path + ">" that path. Only an existing directory is given,
// without a trailing "/"; anything else (unknown name, missing folder, no brackets) gives "".
yrCString yrPath_RealPath(const char* aText);
