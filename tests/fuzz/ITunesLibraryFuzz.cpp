// The iTunes library (an XML property list) as the shared-folder scan reads it: its music folders and
// tracks, then the questions the scan asks.
#include "FilterSharedFolder.h"
#include "FuzzCommon.h"
#include "yrPathName.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  fuzz::Quiet();
  fuzz::AssertWatch theWatch;
  if (aSize > 262144) return 0;
  const std::string thePath = fuzz::Folder() + "/iTunes Music Library.xml";
  fuzz::WriteFile(thePath, aData, aSize);
  iTunesMediaInfoFilter theFilter(thePath.c_str());
  theFilter.ParseMediaItems();
  theFilter.IsManagedFolder("/Users/me/Music/iTunes/iTunes Media/Music");
  theFilter.IsManagedFolder("/");
  theFilter.IsFileExcluded(yrCString("/Users/me/Music/iTunes/iTunes Media/Music/Artist/Album/01 Song.mp3"));
  theFilter.IsFileExcluded(yrCString("/music/a.mp3"));
  theFilter.IsFolderExcluded(yrPathName("/music"));
  return 0;
}
