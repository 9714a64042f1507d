// What a shared-folder scan offers every file and folder it meets, beside the configured exclusion
// lists: a filter that may leave it out. The basic filter leaves nothing out; the iTunes library filter
// (when that import is on and the folder is the library's music folder) keeps only the library's tracks.
#pragma once

#include "yrCString.h"
#include "yrPathName.h"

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

class FilterSharedFolderFactory {
public:
  // A new filter (the caller deletes it) for a scan of aFolder.
  static FilterSharedFolder* GetFilterSharedFolder(bool afiTunesEnabled, const char* aFolder);
  static FilterSharedFolder* GetDefaultFilter() { return new BasicSharedFolderFilter(); }
};
