// The thumbnail providers of a server, asked in the order added, the default provider last.
//
// GetPossibleThumbnailFor answers with the first provider that can make a thumbnail (the kinds it can
// make, kThumbnailJPEG / kThumbnailPNG bits). BuildThumbnail asks the providers in the same order until
// one writes the thumbnail; GetThumbnailFile does that into a file of the caller's choosing and gives
// it back opened for reading.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "yrCString.h"
#include "yrThumbnail.h"
#include "yrThumbnailProvider.h"

class yrFile;
class yrFileCacheManager;

class yrThumbnailProviderManager {
public:
  // Neither is owned. The file cache is kept for the callers that store thumbnails in it.
  yrThumbnailProviderManager(yrFileCacheManager* aFileCache, yrThumbnailGenerator* aGenerator);
  ~yrThumbnailProviderManager();
  yrThumbnailProviderManager(const yrThumbnailProviderManager&) = delete;
  yrThumbnailProviderManager& operator=(const yrThumbnailProviderManager&) = delete;

  // Both take ownership (null is ignored; a second default provider replaces the first).
  void SetDefaultProvider(yrThumbnailProvider* aProvider);
  void AddProvider(yrThumbnailProvider* aProvider);

  uint32_t GetPossibleThumbnailFor(const ThumbnailInfo* anInfo, bool afUseDefault = true);
  // Writes into the open file; a provider that fails may have written part of it (the file is
  // truncated before the next provider tries). False when no provider made one.
  bool BuildThumbnail(const ThumbnailInfo* anInfo, yrFile* aFile, bool afUseDefault = true);
  // Builds into aPath (created or replaced) and returns it opened for reading (the caller deletes it);
  // null, and no file left behind, when no provider made one.
  yrFile* GetThumbnailFile(const ThumbnailInfo* anInfo, const char* aPath, bool afUseDefault = true);

  // What the thumbnails are, for the server's protocol-info list.
  yrCString GetThumbnailDLNAProfiles() const;

  yrFileCacheManager* GetFileCache() const { return mFileCache; }
  yrThumbnailGenerator* GetGenerator() const { return mGenerator; }
  size_t GetProviderCount() const { return mProviders.size(); }

private:
  yrFileCacheManager* mFileCache;
  yrThumbnailGenerator* mGenerator;
  std::vector<std::unique_ptr<yrThumbnailProvider>> mProviders;
  std::unique_ptr<yrThumbnailProvider> mDefaultProvider;
};
