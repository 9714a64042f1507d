// What a shared-folder scan offers every file and folder it meets, beside the configured exclusion
// lists: a filter that may leave it out. The basic filter leaves nothing out; the iTunes library filter
// (when that import is on and the folder is the library's music folder) keeps only the library's tracks.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <unordered_map>

#include "yrCString.h"
#include "yrPathName.h"
#include "yrStringList.h"

class GorvaneXMLDocument;
class yrMediaInfo;
class yrXMLNode;

class FilterSharedFolder {
public:
  virtual ~FilterSharedFolder() = default;
  // aFileName: name and extension, no folder.
  virtual bool IsFileExcluded(const yrCString& aFileName) = 0;
  virtual bool IsFolderExcluded(const yrPathName& aPath) = 0;
};

class BasicSharedFolderFilter : public FilterSharedFolder {
public:
  bool IsFileExcluded(const yrCString&) override { return false; }
  bool IsFolderExcluded(const yrPathName&) override { return false; }
};

// The iTunes music library, "<MyMusic>/iTunes/iTunes Music Library.xml" (an XML property list): its music
// folders, and its tracks by file name. Construction reads the music folders; ParseMediaItems the tracks.
//
// The library is outside input. A file that is missing, larger than kMaxLibrarySize, not well-formed,
// cut short, or without music folders gives no music folder, so nothing is managed and nothing left
// out; a library without its tracks dictionary reads no tracks (ParseMediaItems is false).
class iTunesMediaInfoFilter : public FilterSharedFolder {
public:
  static constexpr uint64_t kMaxLibrarySize = 64u * 1024u * 1024u;

  // The user's library.
  iTunesMediaInfoFilter();
  // The library at that path (tools and tests).
  explicit iTunesMediaInfoFilter(const char* aLibraryPath);
  ~iTunesMediaInfoFilter() override;

  // Whether the path is one of the library's music folders, or lies below one (a rescan of a subfolder
  // must leave out what the scan of the whole folder leaves out). Paths compare exactly, "/" at the end
  // or not.
  bool IsManagedFolder(const char* aPath) const;
  // Reads the tracks; false when the library has no tracks dictionary.
  bool ParseMediaItems();
  // Only files the library lists, by name and extension.
  bool IsFileExcluded(const yrCString& aFileName) override;
  // Every subfolder is walked.
  bool IsFolderExcluded(const yrPathName&) override { return false; }

  size_t GetTrackCount() const { return mMapFileInfo.size(); }
  const yrStringList& GetRootFolders() const { return mRootFolders; }

  // A library location as a local path: the percent-decoded path of a "file://localhost/" URI (or the
  // whole value without that prefix); "" when it decodes to something that is not a path.
  static yrCString CreateDecodedString(const yrCString& aValue);

private:
  using Functor = void (iTunesMediaInfoFilter::*)(const yrCString&);

  void Load(const yrCString& aLibraryPath);
  // The key/value pairs of a "dict" element, each value handed to the function registered for its key.
  void ParseChildren(const yrXMLNode* aDictionary);
  void RetrieveGlobalInfo(const yrXMLNode* aDictionary);
  void AssignRootDirectory(const yrCString& aValue);
  void AssignTrackID(const yrCString& aValue);
  void AssignFilePath(const yrCString& aValue);
  void AssignTitle(const yrCString& aValue);
  void AssignArtist(const yrCString& aValue);
  void AssignAlbumName(const yrCString& aValue);
  void AssignGenre(const yrCString& aValue);
  bool HasCurrentInfo() const;

  yrCString mTrackID;
  yrStringList mRootFolders;  // each with a final "/"
  yrMediaInfo* mCurrentInfo = nullptr;
  yrCString mCurrentFileName;
  std::unordered_map<std::string, std::unique_ptr<yrMediaInfo>> mMapFileInfo;
  std::unique_ptr<GorvaneXMLDocument> mDocument;
  std::unordered_map<std::string, Functor> mMapFunctors;
};

class FilterSharedFolderFactory {
public:
  // A new filter (the caller deletes it) for a scan of aFolder.
  static FilterSharedFolder* GetFilterSharedFolder(bool afiTunesEnabled, const char* aFolder);
  static FilterSharedFolder* GetDefaultFilter() { return new BasicSharedFolderFilter(); }
  // The iTunes library filter with its tracks read, whatever the folder.
  static FilterSharedFolder* GetMediaProviderFilter();
};
