// Choosing the filter of a shared-folder scan.
#include "FilterSharedFolder.h"

FilterSharedFolder* FilterSharedFolderFactory::GetFilterSharedFolder(bool afiTunesEnabled, const char* aFolder) {
  // The iTunes library filter joins here with the library import; until then every folder is scanned
  // whole, which is also what a folder outside the library gets.
  (void)afiTunesEnabled;
  (void)aFolder;
  return GetDefaultFilter();
}
